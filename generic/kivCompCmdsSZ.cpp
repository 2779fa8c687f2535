/*
 * kivCompCmdsSZ.cpp --
 *
 *	Compile procedures of the commands from "set" to "while": set, the
 *	string subcommands, subst, switch, throw, try, unset, upvar, variable
 *	and while. Each emits inline code that behaves exactly like invoking
 *	the command, or declines so that a plain invocation is compiled.
 */

#include "kivInt.h"
#include "kivCompile.h"

#include <stdio.h>
#include <string.h>

/*
 *----------------------------------------------------------------------
 *
 * Small helpers shared by the compilers of this file.
 *
 *----------------------------------------------------------------------
 */

static void
PushString(CompileEnv *envPtr, const char *text)
{
    KivPushLiteral(envPtr, text, (int) strlen(text));
}

/*
 * Moves the recorded stack depth to what it really is where the code
 * continues after a jump, an exception target or a raise.
 */
static void
SetStackDepth(CompileEnv *envPtr, int depth)
{
    KivAdjustStackDepth(depth - envPtr->currStackDepth, envPtr);
}

/* Writes the distance from a four-byte jump at `from` to here. */
static void
FixJump4ToHere(CompileEnv *envPtr, int from)
{
    KivStoreInt4AtPtr(KivCurrentOffset(envPtr) - from, envPtr->codeStart + from + 1);
}

/* A backward jump to `target`, in one byte when it fits. */
static void
EmitBackwardJump(CompileEnv *envPtr, int shortOp, int longOp, int target)
{
    int distance = KivCurrentOffset(envPtr) - target;

    KivEmitInstruction(envPtr, distance <= 127 ? shortOp : longOp, -distance,
	    0);
}

/* Pushes the variable named by word `index`, with its line. */
static void
PushVarWord(Kiv_Interp *interp, Kiv_Parse *parsePtr, CompileEnv *envPtr,
	int index, int flags, int *localIndexPtr, int *isScalarPtr)
{
    KivSetLineInformation(envPtr, index);
    KivPushVarName(interp, KivWordToken(parsePtr, index), envPtr, flags,
	    localIndexPtr, isScalarPtr);
}

/*
 * The value of a word known at compile time, as a new value with one
 * reference; NULL when the word is not known.
 */
static Kiv_Obj *
KnownWordValue(Kiv_Token *tokenPtr)
{
    Kiv_Obj *valuePtr = Kiv_NewObj();

    Kiv_IncrRefCount(valuePtr);
    if (!KivWordKnownAtCompileTime(tokenPtr, valuePtr)) {
	Kiv_DecrRefCount(valuePtr);
	return NULL;
    }
    return valuePtr;
}

/* Whether a word is known at compile time with exactly the given value. */
static bool
KnownWordIs(Kiv_Token *tokenPtr, const char *text)
{
    Kiv_Obj *valuePtr = KnownWordValue(tokenPtr);
    bool match = valuePtr != NULL && strcmp(Kiv_GetString(valuePtr), text) == 0;

    if (valuePtr != NULL) {
	Kiv_DecrRefCount(valuePtr);
    }
    return match;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileSetCmd --
 *
 *	set varName ?value?: a load or a store of the variable.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileSetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int localIndex, isScalar;

    if (parsePtr->wordCount != 2 && parsePtr->wordCount != 3) {
	return KIV_ERROR;
    }
    PushVarWord(interp, parsePtr, envPtr, 1, 0, &localIndex, &isScalar);
    if (parsePtr->wordCount == 3) {
	KivPushWords(interp, parsePtr, envPtr, 2, 2);
	KivEmitVarInst(envPtr, &kivStoreOps, localIndex, isScalar, 0);
    } else {
	KivEmitVarInst(envPtr, &kivLoadOps, localIndex, isScalar, 0);
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileWhileCmd --
 *
 *	while test body: a loop range around the body, the test after it.
 *	A constant test needs no test code: false compiles to nothing, true
 *	to an endless loop.
 *
 *----------------------------------------------------------------------
 */

/* 1 or 0 for a test that is a boolean constant, -1 otherwise. */
static int
ConstantTest(Kiv_Token *testTokenPtr)
{
    int value;
    Kiv_Obj *testObj = Kiv_NewStringObj(testTokenPtr[1].start,
	    testTokenPtr[1].size);

    Kiv_IncrRefCount(testObj);
    int known = Kiv_GetBooleanFromObj(NULL, testObj, &value) == KIV_OK;
    Kiv_DecrRefCount(testObj);
    return known ? (value != 0) : -1;
}

int
KivCompileWhileCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 3) {
	return KIV_ERROR;
    }
    Kiv_Token *testTokenPtr = KivWordToken(parsePtr, 1);
    Kiv_Token *bodyTokenPtr = KivTokenAfter(testTokenPtr);
    if (!KivIsSimpleWord(testTokenPtr) || !KivIsSimpleWord(bodyTokenPtr)) {
	return KIV_ERROR;
    }
    int constant = ConstantTest(testTokenPtr);
    if (constant == 0) {
	PushString(envPtr, "");
	return KIV_OK;
    }

    int range = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, envPtr);
    ExceptionRange *rangePtr;
    JumpFixup jumpToTest;
    if (constant == 1) {
	if (envPtr->atCmdStart == 1) {
	    envPtr->atCmdStart = 0;
	}
    } else {
	KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &jumpToTest);
    }

    int bodyOffset = KivCurrentOffset(envPtr);
    KivExceptionRangeStarts(envPtr, range);
    KivCompileBodyWord(interp, bodyTokenPtr, envPtr, 2);
    KivExceptionRangeEnds(envPtr, range);
    KivEmitInstruction(envPtr, INST_POP, 0, 0);

    int testOffset = bodyOffset;
    if (constant == 1) {
	EmitBackwardJump(envPtr, INST_JUMP1, INST_JUMP4, bodyOffset);
    } else {
	testOffset = KivCurrentOffset(envPtr);
	if (KivFixupForwardJump(envPtr, &jumpToTest,
		testOffset - (int) jumpToTest.codeOffset, 127)) {
	    bodyOffset += 3;
	    testOffset += 3;
	}
	KivSetLineInformation(envPtr, 1);
	KivCompileExprWords(interp, testTokenPtr, 1, envPtr);
	EmitBackwardJump(envPtr, INST_JUMP_TRUE1, INST_JUMP_TRUE4, bodyOffset);
    }

    rangePtr = &envPtr->exceptArrayPtr[range];
    rangePtr->codeOffset = bodyOffset;
    rangePtr->continueOffset = testOffset;
    rangePtr->breakOffset = KivCurrentOffset(envPtr);
    KivFinalizeLoopExceptionRange(envPtr, range);
    PushString(envPtr, "");
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileUnsetCmd --
 *
 *	unset ?-nocomplain? ?--? ?name ...?: one unset instruction per
 *	variable, all names known at compile time.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileUnsetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int flags = 1, first = 1;
    Kiv_Token *tokenPtr = parsePtr->tokens;

    for (int i = 1; i < parsePtr->wordCount; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	if (!KivWordKnownAtCompileTime(tokenPtr, NULL)) {
	    return KIV_ERROR;
	}
    }

    /* The options, read the way the command reads them. */
    if (first < parsePtr->wordCount
	    && KnownWordIs(KivWordToken(parsePtr, first), "-nocomplain")) {
	flags = 0;
	first++;
    }
    if (first < parsePtr->wordCount
	    && KnownWordIs(KivWordToken(parsePtr, first), "--")) {
	first++;
    }

    for (int i = first; i < parsePtr->wordCount; i++) {
	int localIndex, isScalar;
	PushVarWord(interp, parsePtr, envPtr, i, 0, &localIndex, &isScalar);
	if (localIndex >= 0) {
	    KivEmitInstruction(envPtr, isScalar ? INST_UNSET_SCALAR
		    : INST_UNSET_ARRAY, flags, localIndex);
	} else {
	    KivEmitInstruction(envPtr, isScalar ? INST_UNSET_STK
		    : INST_UNSET_ARRAY_STK, flags, 0);
	}
    }
    PushString(envPtr, "");
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * The string subcommands. Ensemble subcommand compilers see the
 * subcommand as word 0.
 *
 *----------------------------------------------------------------------
 */

/* Pushes the numArgs arguments and applies one instruction to them. */
static int
CompileStringOp(Kiv_Interp *interp, Kiv_Parse *parsePtr, CompileEnv *envPtr,
	int numArgs, int opcode)
{
    if (parsePtr->wordCount != numArgs + 1) {
	return KIV_ERROR;
    }
    KivPushWords(interp, parsePtr, envPtr, 1, numArgs);
    KivEmitInstruction(envPtr, opcode, 0, 0);
    return KIV_OK;
}

int
KivCompileStringLenCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileStringOp(interp, parsePtr, envPtr, 1, INST_STRLEN);
}

int
KivCompileStringCmpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileStringOp(interp, parsePtr, envPtr, 2, INST_STRCMP);
}

int
KivCompileStringEqualCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileStringOp(interp, parsePtr, envPtr, 2, INST_STREQ);
}

int
KivCompileStringFirstCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileStringOp(interp, parsePtr, envPtr, 2, INST_STRFIND);
}

int
KivCompileStringLastCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileStringOp(interp, parsePtr, envPtr, 2, INST_STRRFIND);
}

int
KivCompileStringIndexCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileStringOp(interp, parsePtr, envPtr, 2, INST_STRINDEX);
}

/*
 * The immediate (IDX4) form of a literal index, as string range reads it:
 * every index before the start acts as -1, and "end" with an offset of
 * zero or less is end-relative. False when the word is not literal, not
 * an index, or "end" plus a positive offset.
 */
static bool
ImmediateRangeIndex(Kiv_Token *tokenPtr, int *encodedPtr)
{
    if (!KivIsSimpleWord(tokenPtr)) {
	return false;
    }
    Kiv_Obj *indexObj = Kiv_NewStringObj(tokenPtr[1].start, tokenPtr[1].size);
    int atEndZero, atEndOne;

    Kiv_IncrRefCount(indexObj);
    bool valid = KivGetIntForIndex(NULL, indexObj, 0, &atEndZero) == KIV_OK
	    && KivGetIntForIndex(NULL, indexObj, 1, &atEndOne) == KIV_OK;
    Kiv_DecrRefCount(indexObj);
    if (!valid) {
	return false;
    }
    if (atEndZero == atEndOne) {
	*encodedPtr = atEndZero < 0 ? KIV_BEFORE_FIRST_INDEX : atEndZero;
	return true;
    }
    if (atEndZero > 0 || atEndZero < INT_MIN - KIV_END_INDEX) {
	return false;
    }
    *encodedPtr = KIV_END_INDEX + atEndZero;
    return true;
}

int
KivCompileStringRangeCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int first, last;

    if (parsePtr->wordCount != 4) {
	return KIV_ERROR;
    }
    Kiv_Token *firstTokenPtr = KivWordToken(parsePtr, 2);
    if (ImmediateRangeIndex(firstTokenPtr, &first)
	    && ImmediateRangeIndex(KivTokenAfter(firstTokenPtr), &last)) {
	KivPushWords(interp, parsePtr, envPtr, 1, 1);
	KivEmitInstruction(envPtr, INST_STRRANGE_IMM, first, last);
	return KIV_OK;
    }
    return CompileStringOp(interp, parsePtr, envPtr, 3, INST_STRRANGE);
}

/*
 * string map map string: a map known at compile time with one key and
 * value is done by strmap; any other map by the subcommand itself.
 */
int
KivCompileStringMapCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    Kiv_Obj **elements;
    int numElements;

    if (parsePtr->wordCount != 3) {
	return KIV_ERROR;
    }
    Kiv_Obj *mapObj = KnownWordValue(KivWordToken(parsePtr, 1));
    if (mapObj == NULL) {
	return KivCompileBasic2ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    if (Kiv_ListObjGetElements(NULL, mapObj, &numElements, &elements)
	    != KIV_OK || numElements != 2) {
	Kiv_DecrRefCount(mapObj);
	return KivCompileBasic2ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    for (int i = 0; i < 2; i++) {
	int length;
	const char *bytes = Kiv_GetStringFromObj(elements[i], &length);
	KivPushLiteral(envPtr, bytes, length);
    }
    Kiv_DecrRefCount(mapObj);
    KivPushWords(interp, parsePtr, envPtr, 2, 2);
    KivEmitInstruction(envPtr, INST_STRMAP, 0, 0);
    return KIV_OK;
}

/* Whether a literal word is a prefix of at least two bytes of option. */
static bool
IsOptionPrefixWord(Kiv_Token *tokenPtr, const char *option)
{
    int size = tokenPtr[1].size;

    return KivIsSimpleWord(tokenPtr) && size >= 2
	    && (size_t) size <= strlen(option)
	    && memcmp(tokenPtr[1].start, option, (size_t) size) == 0;
}

/* Whether a literal glob pattern matches only itself. */
static bool
IsPlainPattern(Kiv_Token *tokenPtr)
{
    if (!KivIsSimpleWord(tokenPtr)) {
	return false;
    }
    for (int i = 0; i < tokenPtr[1].size; i++) {
	if (strchr("*[?\\", tokenPtr[1].start[i]) != NULL) {
	    return false;
	}
    }
    return true;
}

/*
 * string match ?-nocase? pattern string: a string equality for a literal
 * pattern without glob characters, strmatch otherwise.
 */
int
KivCompileStringMatchCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    int noCase = 0, first = 1;

    if (parsePtr->wordCount == 4) {
	if (!IsOptionPrefixWord(KivWordToken(parsePtr, 1), "-nocase")) {
	    return KivCompileBasic3ArgCmd(interp, parsePtr, cmdPtr, envPtr);
	}
	noCase = 1;
	first = 2;
    } else if (parsePtr->wordCount != 3) {
	return KIV_ERROR;
    }
    bool exact = !noCase && IsPlainPattern(KivWordToken(parsePtr, first));
    KivPushWords(interp, parsePtr, envPtr, first, first + 1);
    if (exact) {
	KivEmitInstruction(envPtr, INST_STREQ, 0, 0);
    } else {
	KivEmitInstruction(envPtr, INST_STRMATCH, noCase, 0);
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileThrowCmd --
 *
 *	throw type message: an error raised with returnImm. A type known at
 *	compile time gives the options as a literal; an empty one raises
 *	the command's own error; an unknown one is checked when it runs.
 *
 *----------------------------------------------------------------------
 */

static const char badThrowTypeMsg[] = "type must be non-empty list";
static const char badThrowTypeOptions[] =
	"-errorcode {KIV OPERATION THROW BADEXCEPTION}";

/* Raises the error of an empty type. */
static void
EmitBadThrowType(CompileEnv *envPtr)
{
    PushString(envPtr, badThrowTypeMsg);
    PushString(envPtr, badThrowTypeOptions);
    KivEmitInstruction(envPtr, INST_RETURN_IMM, KIV_ERROR, 0);
}

int
KivCompileThrowCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int length;

    if (parsePtr->wordCount != 3) {
	return KIV_ERROR;
    }
    Kiv_Obj *typeObj = KnownWordValue(KivWordToken(parsePtr, 1));
    if (typeObj == NULL) {
	int base = envPtr->currStackDepth;
	JumpFixup emptyType;

	KivPushWords(interp, parsePtr, envPtr, 1, 1);
	PushString(envPtr, "-errorcode");
	KivPushWords(interp, parsePtr, envPtr, 2, 2);
	KivEmitInstruction(envPtr, INST_REVERSE, 3, 0);
	KivEmitInstruction(envPtr, INST_DUP, 0, 0);
	KivEmitInstruction(envPtr, INST_LIST_LENGTH, 0, 0);
	KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &emptyType);
	KivEmitInstruction(envPtr, INST_LIST, 2, 0);
	KivEmitInstruction(envPtr, INST_RETURN_IMM, KIV_ERROR, 0);
	SetStackDepth(envPtr, base + 3);
	KivFixupForwardJump(envPtr, &emptyType,
		KivCurrentOffset(envPtr) - (int) emptyType.codeOffset, 127);
	for (int i = 0; i < 3; i++) {
	    KivEmitInstruction(envPtr, INST_POP, 0, 0);
	}
	EmitBadThrowType(envPtr);
	return KIV_OK;
    }

    /*
     * A type that is not a list fails in the command with the list's own
     * message, which is left to it.
     */

    if (Kiv_ListObjLength(NULL, typeObj, &length) != KIV_OK) {
	Kiv_DecrRefCount(typeObj);
	return KIV_ERROR;
    }
    KivPushWords(interp, parsePtr, envPtr, 2, 2);
    if (length == 0) {
	Kiv_DecrRefCount(typeObj);
	KivEmitInstruction(envPtr, INST_POP, 0, 0);
	EmitBadThrowType(envPtr);
	return KIV_OK;
    }
    Kiv_Obj *optionsObj = Kiv_NewListObj(0, NULL);
    Kiv_IncrRefCount(optionsObj);
    Kiv_ListObjAppendElement(NULL, optionsObj,
	    Kiv_NewStringObj("-errorcode", -1));
    Kiv_ListObjAppendElement(NULL, optionsObj, typeObj);
    Kiv_DecrRefCount(typeObj);
    const char *bytes = Kiv_GetStringFromObj(optionsObj, &length);
    KivPushLiteral(envPtr, bytes, length);
    Kiv_DecrRefCount(optionsObj);
    KivEmitInstruction(envPtr, INST_RETURN_IMM, KIV_ERROR, 0);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileVariableCmd --
 *
 *	variable ?name value ...? name ?value?, in a procedure body: each
 *	name is linked to the compiled local of its tail, then given its
 *	value through the link.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileVariableCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount < 2 || envPtr->procPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    for (int i = 1; i < parsePtr->wordCount; i += 2) {
	int localIndex = IndexTailVarIfKnown(interp, tokenPtr, envPtr);
	if (localIndex < 0) {
	    return KIV_ERROR;
	}
	KivCompileWord(interp, tokenPtr, envPtr, i);
	KivEmitInstruction(envPtr, INST_VARIABLE, localIndex, 0);
	tokenPtr = KivTokenAfter(tokenPtr);
	if (i + 1 < parsePtr->wordCount) {
	    KivCompileWord(interp, tokenPtr, envPtr, i + 1);
	    KivEmitLocalInst(envPtr, INST_STORE_SCALAR1, INST_STORE_SCALAR4,
		    localIndex);
	    KivEmitInstruction(envPtr, INST_POP, 0, 0);
	    tokenPtr = KivTokenAfter(tokenPtr);
	}
    }
    PushString(envPtr, "");
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileUpvarCmd --
 *
 *	upvar ?level? otherVar localVar ?otherVar localVar ...?, in a
 *	procedure body: the level stays on the stack while each local is
 *	linked to the other variable.
 *
 *----------------------------------------------------------------------
 */

/*
 * Whether a value reads as a level argument (the frame it names need not
 * exist while compiling).
 */
static bool
IsLevelWord(Kiv_Interp *interp, Kiv_Obj *valuePtr)
{
    CallFrame *framePtr;
    int isLevel = KivObjGetFrame(interp, valuePtr, &framePtr);

    if (isLevel < 0) {
	Kiv_ResetResult(interp);
    }
    return isLevel != 0;
}

int
KivCompileUpvarCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount, first;

    if (numWords < 3 || envPtr->procPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *levelObj = KnownWordValue(KivWordToken(parsePtr, 1));
    if (levelObj == NULL) {
	return KIV_ERROR;
    }
    bool hasLevel = IsLevelWord(interp, levelObj);
    Kiv_DecrRefCount(levelObj);
    if (hasLevel) {
	KivPushWords(interp, parsePtr, envPtr, 1, 1);
	first = 2;
    } else {
	PushString(envPtr, "1");
	first = 1;
    }
    if ((numWords - first) % 2 != 0) {
	return KIV_ERROR;
    }
    for (int i = first; i < numWords; i += 2) {
	int localIndex, isScalar;
	KivPushWords(interp, parsePtr, envPtr, i, i);
	PushVarWord(interp, parsePtr, envPtr, i + 1, 0, &localIndex,
		&isScalar);
	if (localIndex < 0 || !isScalar) {
	    return KIV_ERROR;
	}
	KivEmitInstruction(envPtr, INST_UPVAR, localIndex, 0);
    }
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    PushString(envPtr, "");
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileSwitchCmd --
 *
 *	switch ?options --? string pattern body ?pattern body ...? (or the
 *	pairs as one literal list): exact matching through one jump table,
 *	glob and regexp matching as a chain of tests.
 *
 *----------------------------------------------------------------------
 */

enum SwitchMode { SWITCH_EXACT = 0, SWITCH_GLOB = 1, SWITCH_REGEXP = 2 };

/*
 * SwitchArm --
 *
 *	One pattern or body of the arms, as a text token with the line and
 *	continuation position it starts at.
 */

struct SwitchArm {
    Kiv_Token token;			/* KIV_TOK_TEXT over its text. */
    int line;				/* Line it starts on. */
    int *clNext;			/* Continuation position there. */
};

/*
 * SwitchArms --
 *
 *	The patterns and bodies in order: even entries patterns, odd ones
 *	bodies.
 */

struct SwitchArms {
    int count;				/* Entries in use (even). */
    SwitchArm *arms;			/* The entries (owned). */
};

static bool
IsFallThrough(const SwitchArm *armPtr)
{
    return armPtr->token.size == 1 && armPtr->token.start[0] == '-';
}

static bool
IsDefaultPattern(const SwitchArms *armsPtr, int i)
{
    const Kiv_Token *tokenPtr = &armsPtr->arms[i].token;

    return i == armsPtr->count - 2 && tokenPtr->size == 7
	    && memcmp(tokenPtr->start, "default", 7) == 0;
}

/*
 * Reads the options of a command of four or more words: literal options,
 * ending with "--". Returns the index of the value word, or -1 to decline.
 */
static int
SwitchOptions(Kiv_Parse *parsePtr, int *modePtr, int *noCasePtr)
{
    static const char *const modes[] = {"-exact", "-glob", "-regexp"};
    bool foundMode = false;
    Kiv_Token *tokenPtr = parsePtr->tokens;

    for (int i = 1; i < parsePtr->wordCount - 2; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	if (!KivIsSimpleWord(tokenPtr) || tokenPtr[1].size < 2) {
	    return -1;
	}
	if (tokenPtr[1].size == 2 && memcmp(tokenPtr[1].start, "--", 2) == 0) {
	    return (*noCasePtr && *modePtr == SWITCH_EXACT) ? -1 : i + 1;
	}
	if (IsOptionPrefixWord(tokenPtr, "-nocase")) {
	    *noCasePtr = 1;
	    continue;
	}
	int mode = 0;
	while (mode < 3 && !IsOptionPrefixWord(tokenPtr, modes[mode])) {
	    mode++;
	}
	if (mode == 3 || foundMode) {
	    return -1;
	}
	foundMode = true;
	*modePtr = mode;
    }
    return -1;
}

/*
 * Splits the literal list word `word` into arms, each with its own line.
 * False (nothing allocated) when an element needs substitution or the
 * elements do not come in pairs.
 */
static bool
SplitSwitchList(Kiv_Token *tokenPtr, CompileEnv *envPtr, int word,
	SwitchArms *armsPtr)
{
    const char *bytes = tokenPtr[1].start;
    const char *end = bytes + tokenPtr[1].size;
    WordLineEntry *entryPtr = &envPtr->extCmdMapPtr->loc[envPtr->wordLineIndex];
    int line = entryPtr->line[word];
    int *clNext = entryPtr->next[word];
    int capacity = tokenPtr[1].size / 2 + 2;

    armsPtr->count = 0;
    armsPtr->arms = (SwitchArm *) Kiv_Alloc((unsigned)
	    (capacity * sizeof(SwitchArm)));
    while (bytes < end) {
	const char *element, *next;
	int size, literal;
	if (KivFindElement(NULL, bytes, (int) (end - bytes), &element, &next,
		&size, &literal) != KIV_OK || !literal) {
	    break;
	}
	if (element == end) {
	    bytes = end;
	    break;
	}
	SwitchArm *armPtr = &armsPtr->arms[armsPtr->count++];
	line += KivCountLines(bytes, element, &clNext, envPtr->source);
	armPtr->token = {KIV_TOK_TEXT, element, size, 0};
	armPtr->line = line;
	armPtr->clNext = clNext;
	line += KivCountLines(element, next, &clNext, envPtr->source);
	bytes = next;
    }
    if (bytes < end || armsPtr->count < 2 || armsPtr->count % 2 != 0) {
	Kiv_Free((char *) armsPtr->arms);
	return false;
    }
    return true;
}

/* The pattern and body words from `word` on, which must be literal. */
static bool
CollectSwitchWords(Kiv_Parse *parsePtr, CompileEnv *envPtr, int word,
	SwitchArms *armsPtr)
{
    WordLineEntry *entryPtr = &envPtr->extCmdMapPtr->loc[envPtr->wordLineIndex];
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, word);

    armsPtr->count = parsePtr->wordCount - word;
    armsPtr->arms = (SwitchArm *) Kiv_Alloc((unsigned)
	    (armsPtr->count * sizeof(SwitchArm)));
    for (int i = 0; i < armsPtr->count; i++) {
	if (!KivIsSimpleWord(tokenPtr)) {
	    Kiv_Free((char *) armsPtr->arms);
	    return false;
	}
	armsPtr->arms[i].token = tokenPtr[1];
	armsPtr->arms[i].line = entryPtr->line[word + i];
	armsPtr->arms[i].clNext = entryPtr->next[word + i];
	tokenPtr = KivTokenAfter(tokenPtr);
    }
    return true;
}

/* Compiles the body of an arm as a script, at its own line. */
static void
CompileArmBody(Kiv_Interp *interp, SwitchArm *armPtr, CompileEnv *envPtr)
{
    envPtr->line = armPtr->line;
    envPtr->clNext = armPtr->clNext;
    KivCompileCmdWord(interp, &armPtr->token, 1, envPtr);
}

/*
 * Exact matching: jumpTable looks the value up; each pattern's entry holds
 * the offset of its body (a "-" body leads to the next one), the first arm
 * of a pattern winning; a miss goes to the default arm or to the empty
 * result.
 */
static void
IssueSwitchJumpTable(Kiv_Interp *interp, CompileEnv *envPtr,
	SwitchArms *armsPtr)
{
    JumptableInfo *jtPtr = (JumptableInfo *) Kiv_Alloc(sizeof(JumptableInfo));
    Kiv_InitHashTable(&jtPtr->hashTable, KIV_STRING_KEYS);
    int infoIndex = KivCreateAuxData(jtPtr, &kivJumptableInfoType, envPtr);
    int jumpTableOffset = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_JUMP_TABLE, infoIndex, 0);
    int missOffset = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_JUMP4, 0, 0);

    int *endJumps = (int *) Kiv_Alloc((unsigned)
	    (armsPtr->count / 2 * sizeof(int)));
    int numEndJumps = 0;
    bool foundDefault = false;
    Kiv_DString pattern;
    for (int i = 0; i < armsPtr->count; i += 2) {
	if (IsDefaultPattern(armsPtr, i)) {
	    foundDefault = true;
	    FixJump4ToHere(envPtr, missOffset);
	} else {
	    int isNew;
	    Kiv_DStringInit(&pattern);
	    Kiv_DStringAppend(&pattern, armsPtr->arms[i].token.start,
		    armsPtr->arms[i].token.size);
	    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&jtPtr->hashTable,
		    Kiv_DStringValue(&pattern), &isNew);
	    if (isNew) {
		Kiv_SetHashValue(hPtr, INT2PTR(KivCurrentOffset(envPtr)
			- jumpTableOffset));
	    }
	    Kiv_DStringFree(&pattern);
	}
	if (IsFallThrough(&armsPtr->arms[i + 1])) {
	    continue;
	}
	CompileArmBody(interp, &armsPtr->arms[i + 1], envPtr);
	if (!foundDefault) {
	    endJumps[numEndJumps++] = KivCurrentOffset(envPtr);
	    KivEmitInstruction(envPtr, INST_JUMP4, 0, 0);
	    KivAdjustStackDepth(-1, envPtr);
	}
    }
    if (!foundDefault) {
	FixJump4ToHere(envPtr, missOffset);
	PushString(envPtr, "");
    }
    for (int i = 0; i < numEndJumps; i++) {
	FixJump4ToHere(envPtr, endJumps[i]);
    }
    Kiv_Free((char *) endJumps);
}

/*
 * Pushes the test of one glob or regexp pattern against the value (kept
 * below it): 1 when it matches.
 */
static void
EmitSwitchTest(CompileEnv *envPtr, int mode, int noCase,
	const Kiv_Token *patternPtr)
{
    Kiv_DString glob;
    int exact;

    switch (mode) {
    case SWITCH_GLOB:
	KivPushLiteral(envPtr, patternPtr->start, patternPtr->size);
	KivEmitInstruction(envPtr, INST_OVER, 1, 0);
	KivEmitInstruction(envPtr, INST_STRMATCH, noCase, 0);
	return;
    case SWITCH_REGEXP:
	if (patternPtr->size == 0) {
	    PushString(envPtr, "1");
	    return;
	}
	if (KivReToGlob(NULL, patternPtr->start, patternPtr->size, &glob,
		&exact) != KIV_OK) {
	    KivPushLiteral(envPtr, patternPtr->start, patternPtr->size);
	    KivEmitInstruction(envPtr, INST_OVER, 1, 0);
	    KivEmitInstruction(envPtr, INST_REGEXP, 3 | (noCase ? 8 : 0), 0);
	    return;
	}
	KivPushLiteral(envPtr, Kiv_DStringValue(&glob),
		Kiv_DStringLength(&glob));
	Kiv_DStringFree(&glob);
	KivEmitInstruction(envPtr, INST_OVER, 1, 0);
	if (exact && !noCase) {
	    KivEmitInstruction(envPtr, INST_STREQ, 0, 0);
	} else {
	    KivEmitInstruction(envPtr, INST_STRMATCH, noCase, 0);
	}
	return;
    default:
	Kiv_Panic("unknown switch mode: %d", mode);
    }
}

/* Adds 3 to the offset of the jump at `offset`, in either form. */
static void
LengthenJump(CompileEnv *envPtr, unsigned int offset)
{
    unsigned char *pc = envPtr->codeStart + offset;

    if (*pc == INST_JUMP_FALSE1) {
	KivStoreInt1AtPtr(KivGetInt1AtPtr(pc + 1) + 3, pc + 1);
    } else {
	KivStoreInt4AtPtr(KivGetInt4AtPtr(pc + 1) + 3, pc + 1);
    }
}

/*
 * SwitchChain --
 *
 *	The forward jumps of the chained tests not yet patched: the "-"
 *	arms' jumps to the next body, and per compiled body its end jump
 *	with the failed-test jump that skips over it.
 */

struct SwitchChain {
    JumpFixupArray fallThrough;		/* Jumps to the next body. */
    JumpFixupArray ends;		/* Jumps to the end. */
    int *skipOffsets;			/* Per end jump: the jump over it, or
					 * -1 (owned). */
};

/*
 * Patches a short forward jump to here. When it grows, the jumps still to
 * be patched that lie after it move with the code.
 */
static int
FixChainJumpToHere(CompileEnv *envPtr, JumpFixup *fixupPtr, int threshold,
	SwitchChain *chainPtr)
{
    unsigned int offset = fixupPtr->codeOffset;

    if (!KivFixupForwardJump(envPtr, fixupPtr, KivCurrentOffset(envPtr)
	    - (int) offset, threshold)) {
	return 0;
    }
    JumpFixupArray *arrays[] = {&chainPtr->fallThrough, &chainPtr->ends};
    for (JumpFixupArray *arrayPtr : arrays) {
	for (int i = 0; i < arrayPtr->next; i++) {
	    if (arrayPtr->fixup[i].codeOffset > offset) {
		arrayPtr->fixup[i].codeOffset += 3;
	    }
	}
    }
    for (int i = 0; i < chainPtr->ends.next; i++) {
	if (chainPtr->skipOffsets[i] > (int) offset) {
	    chainPtr->skipOffsets[i] += 3;
	}
    }
    return 1;
}

static JumpFixup *
NextFixup(JumpFixupArray *arrayPtr)
{
    if (arrayPtr->next > arrayPtr->end) {
	KivExpandJumpFixupArray(arrayPtr);
    }
    return &arrayPtr->fixup[arrayPtr->next++];
}

/*
 * Glob and regexp matching: the value stays on the stack while each arm
 * tests a copy; a match pops it and runs the body (a "-" arm jumps ahead
 * to the next body instead).
 */
static void
IssueSwitchChainedTests(Kiv_Interp *interp, CompileEnv *envPtr, int mode,
	int noCase, SwitchArms *armsPtr)
{
    SwitchChain chain;
    bool foundDefault = false;

    KivInitJumpFixupArray(&chain.fallThrough);
    KivInitJumpFixupArray(&chain.ends);
    chain.skipOffsets = (int *) Kiv_Alloc((unsigned)
	    (armsPtr->count / 2 * sizeof(int)));
    for (int i = 0; i < armsPtr->count; i += 2) {
	JumpFixup nextTest;
	bool tested = !IsDefaultPattern(armsPtr, i);
	if (tested) {
	    EmitSwitchTest(envPtr, mode, noCase, &armsPtr->arms[i].token);
	    if (IsFallThrough(&armsPtr->arms[i + 1])) {
		KivEmitForwardJump(envPtr, KIV_TRUE_JUMP,
			NextFixup(&chain.fallThrough));
		continue;
	    }
	    KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &nextTest);
	} else {
	    foundDefault = true;
	}
	while (chain.fallThrough.next > 0) {
	    FixChainJumpToHere(envPtr,
		    &chain.fallThrough.fixup[--chain.fallThrough.next], 127,
		    &chain);
	}
	KivEmitInstruction(envPtr, INST_POP, 0, 0);
	CompileArmBody(interp, &armsPtr->arms[i + 1], envPtr);
	if (!tested) {
	    break;
	}
	chain.skipOffsets[chain.ends.next] = (int) nextTest.codeOffset;
	KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP,
		NextFixup(&chain.ends));
	FixChainJumpToHere(envPtr, &nextTest, 120, &chain);
    }
    if (!foundDefault) {
	KivEmitInstruction(envPtr, INST_POP, 0, 0);
	PushString(envPtr, "");
    }

    /*
     * The end jumps, last first: when one grows, the failed-test jump
     * over it (already patched) gets longer too.
     */

    while (chain.ends.next > 0) {
	int k = --chain.ends.next;
	if (FixChainJumpToHere(envPtr, &chain.ends.fixup[k], 127, &chain)) {
	    LengthenJump(envPtr, (unsigned) chain.skipOffsets[k]);
	}
    }
    KivFreeJumpFixupArray(&chain.fallThrough);
    KivFreeJumpFixupArray(&chain.ends);
    Kiv_Free((char *) chain.skipOffsets);
}

int
KivCompileSwitchCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int mode = SWITCH_EXACT, noCase = 0, valueWord = 1;
    SwitchArms arms;

    if (parsePtr->wordCount < 3) {
	return KIV_ERROR;
    }
    if (parsePtr->wordCount > 3) {
	valueWord = SwitchOptions(parsePtr, &mode, &noCase);
	if (valueWord < 0) {
	    return KIV_ERROR;
	}
    }
    Kiv_Token *valueTokenPtr = KivWordToken(parsePtr, valueWord);
    if (valueWord + 2 == parsePtr->wordCount) {
	Kiv_Token *listTokenPtr = KivTokenAfter(valueTokenPtr);
	if (!KivIsSimpleWord(listTokenPtr) || !SplitSwitchList(listTokenPtr,
		envPtr, valueWord + 1, &arms)) {
	    return KIV_ERROR;
	}
    } else if ((parsePtr->wordCount - valueWord - 1) % 2 != 0
	    || !CollectSwitchWords(parsePtr, envPtr, valueWord + 1, &arms)) {
	return KIV_ERROR;
    }
    if (IsFallThrough(&arms.arms[arms.count - 1])) {
	Kiv_Free((char *) arms.arms);
	return KIV_ERROR;
    }

    KivCompileWord(interp, valueTokenPtr, envPtr, valueWord);
    if (mode == SWITCH_EXACT) {
	IssueSwitchJumpTable(interp, envPtr, &arms);
    } else {
	IssueSwitchChainedTests(interp, envPtr, mode, noCase, &arms);
    }
    Kiv_Free((char *) arms.arms);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileTryCmd --
 *
 *	try body ?handler ...? ?finally script?: the body runs in a catch
 *	range whose outcome (result and options) is kept in two temporaries;
 *	each handler tests the code (and for trap the error code prefix)
 *	and runs in its own catch range; the finally script runs last in a
 *	third kind of range. An outcome that replaces another gets "-during"
 *	with the options of the one it replaces, and the outcome that stands
 *	is raised again with returnStk. The temporaries are released before
 *	the try is left.
 *
 *----------------------------------------------------------------------
 */

/*
 * TryClause --
 *
 *	One on or trap handler as compiled.
 */

struct TryClause {
    int code;				/* The completion code it takes. */
    Kiv_Obj *patternObj;		/* trap: the error code prefix in its
					 * canonical list form (held); NULL for
					 * on. */
    int patternLength;			/* Elements of the prefix. */
    int resultVar;			/* Local for the result, or -1. */
    int optionsVar;			/* Local for the options, or -1. */
    Kiv_Token *scriptTokenPtr;		/* The script, NULL for "-". */
    int scriptWord;			/* Its word index. */
};

/*
 * TryCode --
 *
 *	What the code emission of one try needs besides the clauses.
 */

struct TryCode {
    int resultVar;			/* Temporary holding the result. */
    int optionsVar;			/* Temporary holding the options. */
    int baseDepth;			/* Stack depth at the start. */
    int *endJumps;			/* jump4 offsets to the end, */
    int numEndJumps;
    int *finallyJumps;			/* and to the finally script (both
					 * owned). */
    int numFinallyJumps;
};

/* Reads the variable list of a handler: at most two local scalars. */
static bool
TryClauseVars(Kiv_Token *tokenPtr, CompileEnv *envPtr, TryClause *clausePtr)
{
    Kiv_Obj **names;
    int numNames;
    int *vars[] = {&clausePtr->resultVar, &clausePtr->optionsVar};
    Kiv_Obj *listObj = KnownWordValue(tokenPtr);
    bool valid = listObj != NULL && Kiv_ListObjGetElements(NULL, listObj,
	    &numNames, &names) == KIV_OK && numNames <= 2;

    for (int i = 0; i < 2; i++) {
	*vars[i] = -1;
	if (!valid || i >= numNames) {
	    continue;
	}
	int length;
	const char *name = Kiv_GetStringFromObj(names[i], &length);
	*vars[i] = KivIsLocalScalar(name, length)
		? KivFindCompiledLocal(name, length, 1, envPtr) : -1;
	valid = *vars[i] >= 0;
    }
    if (listObj != NULL) {
	Kiv_DecrRefCount(listObj);
    }
    return valid;
}

/* Reads the code or pattern word of a handler. */
static bool
TryClauseMatch(Kiv_Interp *interp, Kiv_Token *tokenPtr, bool isTrap,
	TryClause *clausePtr)
{
    Kiv_Obj *valueObj = KnownWordValue(tokenPtr);
    Kiv_Obj **elements;
    bool valid = valueObj != NULL;

    clausePtr->patternObj = NULL;
    if (valid && isTrap) {
	clausePtr->code = KIV_ERROR;
	valid = Kiv_ListObjGetElements(NULL, valueObj,
		&clausePtr->patternLength, &elements) == KIV_OK;
	if (valid) {
	    clausePtr->patternObj = Kiv_NewListObj(clausePtr->patternLength,
		    elements);
	    Kiv_IncrRefCount(clausePtr->patternObj);
	}
    } else if (valid) {
	valid = KivGetCompletionCodeFromObj(interp, valueObj,
		&clausePtr->code) == KIV_OK;
	if (!valid) {
	    Kiv_ResetResult(interp);
	}
    }
    if (valueObj != NULL) {
	Kiv_DecrRefCount(valueObj);
    }
    return valid;
}

static void
FreeTryClauses(TryClause *clauses, int numClauses)
{
    for (int i = 0; i < numClauses; i++) {
	if (clauses[i].patternObj != NULL) {
	    Kiv_DecrRefCount(clauses[i].patternObj);
	}
    }
    Kiv_Free((char *) clauses);
}

/*
 * Reads the handlers from word 2 on and the finally script; the number of
 * handlers, or -1 to decline.
 */
static int
ParseTryClauses(Kiv_Interp *interp, Kiv_Parse *parsePtr, CompileEnv *envPtr,
	TryClause *clauses, int *finallyWordPtr)
{
    int numClauses = 0, i = 2;
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 2);

    *finallyWordPtr = -1;
    while (i < parsePtr->wordCount) {
	if (KivIsSimpleWord(tokenPtr) && tokenPtr[1].size == 7
		&& memcmp(tokenPtr[1].start, "finally", 7) == 0) {
	    if (i + 2 != parsePtr->wordCount
		    || !KivIsSimpleWord(KivTokenAfter(tokenPtr))) {
		return -1;
	    }
	    *finallyWordPtr = i + 1;
	    break;
	}
	bool isOn = KivIsSimpleWord(tokenPtr) && tokenPtr[1].size == 2
		&& memcmp(tokenPtr[1].start, "on", 2) == 0;
	bool isTrap = KivIsSimpleWord(tokenPtr) && tokenPtr[1].size == 4
		&& memcmp(tokenPtr[1].start, "trap", 4) == 0;
	if ((!isOn && !isTrap) || i + 4 > parsePtr->wordCount) {
	    return -1;
	}
	TryClause *clausePtr = &clauses[numClauses++];
	Kiv_Token *matchTokenPtr = KivTokenAfter(tokenPtr);
	Kiv_Token *varsTokenPtr = KivTokenAfter(matchTokenPtr);
	Kiv_Token *scriptTokenPtr = KivTokenAfter(varsTokenPtr);
	if (!TryClauseMatch(interp, matchTokenPtr, isTrap, clausePtr)
		|| !TryClauseVars(varsTokenPtr, envPtr, clausePtr)
		|| !KivIsSimpleWord(scriptTokenPtr)) {
	    return -1;
	}
	bool fallsThrough = scriptTokenPtr[1].size == 1
		&& scriptTokenPtr[1].start[0] == '-';
	clausePtr->scriptTokenPtr = fallsThrough ? NULL : scriptTokenPtr;
	clausePtr->scriptWord = i + 3;
	i += 4;
	tokenPtr = KivTokenAfter(scriptTokenPtr);
    }
    if (numClauses > 0 && clauses[numClauses - 1].scriptTokenPtr == NULL) {
	return -1;
    }
    return numClauses;
}

/* Emits a jump4 to be patched later, recording its offset. */
static void
EmitPendingJump(CompileEnv *envPtr, int *offsets, int *countPtr)
{
    offsets[(*countPtr)++] = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_JUMP4, 0, 0);
}

static void
FixJumpsToHere(CompileEnv *envPtr, const int *offsets, int count)
{
    for (int i = 0; i < count; i++) {
	FixJump4ToHere(envPtr, offsets[i]);
    }
}

/* Stores the value on the stack into a local and drops it. */
static void
StoreAndPop(CompileEnv *envPtr, int localIndex)
{
    KivEmitLocalInst(envPtr, INST_STORE_SCALAR1, INST_STORE_SCALAR4, localIndex);
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
}

static void
LoadLocal(CompileEnv *envPtr, int localIndex)
{
    KivEmitLocalInst(envPtr, INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, localIndex);
}

/* Releases the two temporaries. */
static void
ReleaseTryTemps(CompileEnv *envPtr, TryCode *tcPtr)
{
    KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, tcPtr->resultVar);
    KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, tcPtr->optionsVar);
}

/* Raises the kept outcome again and goes to the end. */
static void
EmitTryReraise(CompileEnv *envPtr, TryCode *tcPtr)
{
    LoadLocal(envPtr, tcPtr->resultVar);
    LoadLocal(envPtr, tcPtr->optionsVar);
    ReleaseTryTemps(envPtr, tcPtr);
    KivEmitInstruction(envPtr, INST_RETURN_STK, 0, 0);
}

/*
 * At a catch target: the caught result and options, the options given
 * "-during" with the kept options.
 */
static void
EmitCaughtWithDuring(CompileEnv *envPtr, TryCode *tcPtr)
{
    KivEmitInstruction(envPtr, INST_PUSH_RESULT, 0, 0);
    KivEmitInstruction(envPtr, INST_PUSH_RETURN_OPTS, 0, 0);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    LoadLocal(envPtr, tcPtr->optionsVar);
    KivEmitInstruction(envPtr, INST_REVERSE, 2, 0);
    StoreAndPop(envPtr, tcPtr->optionsVar);
    PushString(envPtr, "-during");
    KivEmitInstruction(envPtr, INST_REVERSE, 2, 0);
    KivEmitInstruction(envPtr, INST_DICT_SET, 1, tcPtr->optionsVar);
    KivAdjustStackDepth(-1, envPtr);
}

/*
 * A handler's outcome (result and options on the stack) replaces the
 * kept one: with a finally script it is kept for it, else raised.
 */
static void
EmitHandlerOutcome(CompileEnv *envPtr, TryCode *tcPtr, bool hasFinally)
{
    if (hasFinally) {
	StoreAndPop(envPtr, tcPtr->optionsVar);
	StoreAndPop(envPtr, tcPtr->resultVar);
	EmitPendingJump(envPtr, tcPtr->finallyJumps, &tcPtr->numFinallyJumps);
    } else {
	ReleaseTryTemps(envPtr, tcPtr);
	KivEmitInstruction(envPtr, INST_RETURN_STK, 0, 0);
	EmitPendingJump(envPtr, tcPtr->endJumps, &tcPtr->numEndJumps);
    }
}

/* The test of one handler; returns the offsets of its failure jumps. */
static void
EmitTryClauseTest(CompileEnv *envPtr, TryCode *tcPtr, TryClause *clausePtr,
	int *notCodePtr, int *notErrorCodePtr)
{
    char buffer[16];

    KivEmitInstruction(envPtr, INST_DUP, 0, 0);
    snprintf(buffer, sizeof(buffer), "%d", clausePtr->code);
    PushString(envPtr, buffer);
    KivEmitInstruction(envPtr, INST_EQ, 0, 0);
    *notCodePtr = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_JUMP_FALSE4, 0, 0);
    *notErrorCodePtr = -1;
    if (clausePtr->patternObj != NULL) {
	int length;
	const char *pattern = Kiv_GetStringFromObj(clausePtr->patternObj,
		&length);
	LoadLocal(envPtr, tcPtr->optionsVar);
	PushString(envPtr, "-errorcode");
	KivEmitInstruction(envPtr, INST_DICT_GET, 1, 0);
	KivAdjustStackDepth(-1, envPtr);
	KivEmitInstruction(envPtr, INST_LIST_RANGE_IMM, 0,
		clausePtr->patternLength - 1);
	KivPushLiteral(envPtr, pattern, length);
	KivEmitInstruction(envPtr, INST_STREQ, 0, 0);
	*notErrorCodePtr = KivCurrentOffset(envPtr);
	KivEmitInstruction(envPtr, INST_JUMP_FALSE4, 0, 0);
    }
}

/*
 * The handlers, with the body's code on the stack. A matching handler
 * sets its variables and runs its script inside its own catch range; a
 * "-" handler sets its variables and jumps into the range of the next
 * handler with a script, past the place where that one sets its own.
 */
static void
IssueTryHandlers(Kiv_Interp *interp, CompileEnv *envPtr, TryCode *tcPtr,
	TryClause *clauses, int numClauses, bool hasFinally)
{
    int *fallThroughs = (int *) Kiv_Alloc((unsigned)
	    ((numClauses + 1) * sizeof(int)));
    int numFallThroughs = 0;

    for (int h = 0; h < numClauses; h++) {
	TryClause *clausePtr = &clauses[h];
	int notCode, notErrorCode;
	EmitTryClauseTest(envPtr, tcPtr, clausePtr, &notCode, &notErrorCode);
	KivEmitInstruction(envPtr, INST_POP, 0, 0);

	int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
	KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, range, 0);
	KivExceptionRangeStarts(envPtr, range);
	if (clausePtr->resultVar >= 0) {
	    LoadLocal(envPtr, tcPtr->resultVar);
	    StoreAndPop(envPtr, clausePtr->resultVar);
	}
	if (clausePtr->optionsVar >= 0) {
	    LoadLocal(envPtr, tcPtr->optionsVar);
	    StoreAndPop(envPtr, clausePtr->optionsVar);
	}
	if (clausePtr->scriptTokenPtr == NULL) {
	    KivExceptionRangeEnds(envPtr, range);
	    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
	    EmitPendingJump(envPtr, fallThroughs, &numFallThroughs);
	} else {
	    if (numFallThroughs > 0) {
		KivEmitInstruction(envPtr, INST_JUMP1, 7, 0);
		FixJumpsToHere(envPtr, fallThroughs, numFallThroughs);
		numFallThroughs = 0;
		KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, range, 0);
	    }
	    KivCompileBodyWord(interp, clausePtr->scriptTokenPtr, envPtr,
		    clausePtr->scriptWord);
	    KivExceptionRangeEnds(envPtr, range);
	    if (hasFinally) {
		KivEmitInstruction(envPtr, INST_PUSH_RETURN_OPTS, 0, 0);
	    }
	    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
	    if (hasFinally) {
		EmitHandlerOutcome(envPtr, tcPtr, true);
	    } else {
		ReleaseTryTemps(envPtr, tcPtr);
		EmitPendingJump(envPtr, tcPtr->endJumps, &tcPtr->numEndJumps);
	    }
	}

	SetStackDepth(envPtr, tcPtr->baseDepth);
	envPtr->exceptArrayPtr[range].catchOffset = KivCurrentOffset(envPtr);
	EmitCaughtWithDuring(envPtr, tcPtr);
	EmitHandlerOutcome(envPtr, tcPtr, hasFinally);

	SetStackDepth(envPtr, tcPtr->baseDepth + 1);
	FixJump4ToHere(envPtr, notCode);
	if (notErrorCode >= 0) {
	    FixJump4ToHere(envPtr, notErrorCode);
	}
    }
    Kiv_Free((char *) fallThroughs);
}

/*
 * The finally script, with the outcome to stand in the temporaries: a
 * normal completion raises that outcome again, any other replaces it.
 */
static void
IssueTryFinally(Kiv_Interp *interp, CompileEnv *envPtr, TryCode *tcPtr,
	Kiv_Parse *parsePtr, int finallyWord)
{
    FixJumpsToHere(envPtr, tcPtr->finallyJumps, tcPtr->numFinallyJumps);
    int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, range, 0);
    KivExceptionRangeStarts(envPtr, range);
    KivCompileBodyWord(interp, KivWordToken(parsePtr, finallyWord), envPtr,
	    finallyWord);
    KivExceptionRangeEnds(envPtr, range);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    EmitTryReraise(envPtr, tcPtr);
    EmitPendingJump(envPtr, tcPtr->endJumps, &tcPtr->numEndJumps);

    SetStackDepth(envPtr, tcPtr->baseDepth);
    envPtr->exceptArrayPtr[range].catchOffset = KivCurrentOffset(envPtr);
    EmitCaughtWithDuring(envPtr, tcPtr);
    ReleaseTryTemps(envPtr, tcPtr);
    KivEmitInstruction(envPtr, INST_RETURN_STK, 0, 0);
}

/*
 * The body in its catch range, leaving its code on the stack and its
 * result and options in the temporaries. Without a handler for a normal
 * completion and without finally, a normal completion ends the try at
 * once with the body's result.
 */
static void
IssueTryBody(Kiv_Interp *interp, CompileEnv *envPtr, TryCode *tcPtr,
	Kiv_Parse *parsePtr, bool directOk)
{
    int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    int joinJump = -1;

    KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, range, 0);
    KivExceptionRangeStarts(envPtr, range);
    KivCompileBodyWord(interp, KivWordToken(parsePtr, 1), envPtr, 1);
    KivExceptionRangeEnds(envPtr, range);
    if (directOk) {
	KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
	EmitPendingJump(envPtr, tcPtr->endJumps, &tcPtr->numEndJumps);
    } else {
	KivEmitInstruction(envPtr, INST_PUSH_RETURN_OPTS, 0, 0);
	PushString(envPtr, "0");
	joinJump = KivCurrentOffset(envPtr);
	KivEmitInstruction(envPtr, INST_JUMP4, 0, 0);
    }
    SetStackDepth(envPtr, tcPtr->baseDepth);
    envPtr->exceptArrayPtr[range].catchOffset = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_PUSH_RESULT, 0, 0);
    KivEmitInstruction(envPtr, INST_PUSH_RETURN_OPTS, 0, 0);
    KivEmitInstruction(envPtr, INST_PUSH_RETURN_CODE, 0, 0);
    if (joinJump >= 0) {
	FixJump4ToHere(envPtr, joinJump);
    }
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    KivEmitInstruction(envPtr, INST_REVERSE, 3, 0);
    StoreAndPop(envPtr, tcPtr->resultVar);
    StoreAndPop(envPtr, tcPtr->optionsVar);
}

int
KivCompileTryCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int finallyWord;

    if (parsePtr->wordCount < 2) {
	return KIV_ERROR;
    }
    if (parsePtr->wordCount == 2) {
	KivCompileBodyWord(interp, KivWordToken(parsePtr, 1), envPtr, 1);
	return KIV_OK;
    }
    if (envPtr->procPtr == NULL) {
	return KIV_ERROR;
    }
    int maxClauses = (parsePtr->wordCount - 2) / 4;
    TryClause *clauses = (TryClause *) Kiv_Alloc((unsigned)
	    ((maxClauses + 1) * sizeof(TryClause)));
    memset(clauses, 0, (maxClauses + 1) * sizeof(TryClause));
    int numClauses = ParseTryClauses(interp, parsePtr, envPtr, clauses,
	    &finallyWord);
    if (numClauses < 0) {
	FreeTryClauses(clauses, maxClauses + 1);
	return KIV_ERROR;
    }

    bool hasFinally = finallyWord >= 0, trapsOk = false;
    for (int h = 0; h < numClauses; h++) {
	trapsOk = trapsOk || clauses[h].code == KIV_OK;
    }
    TryCode tc;
    tc.resultVar = KivFindCompiledLocal(NULL, 0, 1, envPtr);
    tc.optionsVar = KivFindCompiledLocal(NULL, 0, 1, envPtr);
    tc.baseDepth = envPtr->currStackDepth;
    tc.endJumps = (int *) Kiv_Alloc((unsigned)
	    ((2 * numClauses + 2) * sizeof(int)));
    tc.finallyJumps = (int *) Kiv_Alloc((unsigned)
	    ((2 * numClauses + 1) * sizeof(int)));
    tc.numEndJumps = tc.numFinallyJumps = 0;

    IssueTryBody(interp, envPtr, &tc, parsePtr, !trapsOk && !hasFinally);
    IssueTryHandlers(interp, envPtr, &tc, clauses, numClauses, hasFinally);
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    if (hasFinally) {
	IssueTryFinally(interp, envPtr, &tc, parsePtr, finallyWord);
    } else {
	EmitTryReraise(envPtr, &tc);
    }
    FixJumpsToHere(envPtr, tc.endJumps, tc.numEndJumps);
    SetStackDepth(envPtr, tc.baseDepth + 1);

    Kiv_Free((char *) tc.endJumps);
    Kiv_Free((char *) tc.finallyJumps);
    FreeTryClauses(clauses, maxClauses + 1);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivSubstCompile / KivCompileSubstCmd --
 *
 *	subst ?-nobackslashes? ?-nocommands? ?-novariables? string, and the
 *	compiled substitution templates: the text is pushed in pieces and
 *	joined; each command or variable substitution runs in a catch range
 *	whose exceptions are sorted by returnCodeBranch. An error is raised
 *	again; a break ends the substitution with the text so far (through
 *	one shared exit); a continue substitutes nothing; return and other
 *	codes substitute their result. A syntax error in the template is
 *	raised after what comes before it has been substituted.
 *
 *----------------------------------------------------------------------
 */

/* Joins the top numParts values into one, 255 at a time. */
static void
JoinParts(CompileEnv *envPtr, int numParts)
{
    while (numParts > 255) {
	KivEmitInstruction(envPtr, INST_CONCAT1, 255, 0);
	numParts -= 254;
    }
    if (numParts > 1) {
	KivEmitInstruction(envPtr, INST_CONCAT1, numParts, 0);
    }
}

/* Patches a jump of the substitution code, which must stay short. */
static void
FixShortSubstJump(CompileEnv *envPtr, JumpFixup *fixupPtr, const char *which)
{
    int distance = KivCurrentOffset(envPtr) - (int) fixupPtr->codeOffset;

    if (KivFixupForwardJump(envPtr, fixupPtr, distance, 127)) {
	Kiv_Panic("KivCompileSubstCmd: bad %s jump distance %d", which,
		distance);
    }
}

/*
 * One command or variable substitution, with numParts parts already on
 * the stack; all of them and the substitution end up joined into one.
 * The first substitution also lays down the shared break exit, a jump4
 * to the end of the template patched by the caller.
 */
static void
CompileSubstitution(Kiv_Interp *interp, CompileEnv *envPtr,
	Kiv_Token *tokenPtr, int numParts, int *breakOffsetPtr)
{
    JumpFixup okJump, returnJump, breakJump, continueJump, otherJump;
    JumpFixup endJump;

    if (*breakOffsetPtr < 0) {
	JumpFixup startJump;
	KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &startJump);
	*breakOffsetPtr = KivCurrentOffset(envPtr);
	KivEmitInstruction(envPtr, INST_JUMP4, 0, 0);
	FixShortSubstJump(envPtr, &startJump, "start");
    }
    int depth = envPtr->currStackDepth;
    int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, range, 0);
    KivExceptionRangeStarts(envPtr, range);
    if (tokenPtr->type == KIV_TOK_COMMAND) {
	KivCompileScript(interp, tokenPtr->start + 1, tokenPtr->size - 2,
		envPtr);
    } else {
	KivCompileVarSubst(interp, tokenPtr, envPtr);
    }
    KivExceptionRangeEnds(envPtr, range);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &okJump);

    /* The exceptions: result and options on the stack, sorted by code. */
    SetStackDepth(envPtr, depth);
    envPtr->exceptArrayPtr[range].catchOffset = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_PUSH_RESULT, 0, 0);
    KivEmitInstruction(envPtr, INST_PUSH_RETURN_OPTS, 0, 0);
    KivEmitInstruction(envPtr, INST_PUSH_RETURN_CODE, 0, 0);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    KivEmitInstruction(envPtr, INST_RETURN_CODE_BRANCH, 0, 0);
    KivEmitInstruction(envPtr, INST_RETURN_STK, 0, 0);
    KivEmitInstruction(envPtr, INST_NOP, 0, 0);
    SetStackDepth(envPtr, depth + 2);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &returnJump);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &breakJump);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &continueJump);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &otherJump);

    /* Break: the text so far, joined, leaves through the shared exit. */
    FixShortSubstJump(envPtr, &breakJump, "break");
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    JoinParts(envPtr, numParts);
    EmitBackwardJump(envPtr, INST_JUMP1, INST_JUMP4, *breakOffsetPtr);

    /* Continue: the text so far, joined, without this substitution. */
    SetStackDepth(envPtr, depth + 2);
    FixShortSubstJump(envPtr, &continueJump, "continue");
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    JoinParts(envPtr, numParts);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &endJump);

    /* Return and other codes: their result is the substitution. */
    SetStackDepth(envPtr, depth + 2);
    FixShortSubstJump(envPtr, &returnJump, "return");
    FixShortSubstJump(envPtr, &otherJump, "other");
    KivEmitInstruction(envPtr, INST_POP, 0, 0);

    FixShortSubstJump(envPtr, &okJump, "ok");
    JoinParts(envPtr, numParts + 1);
    FixShortSubstJump(envPtr, &endJump, "end");
}

void
KivSubstCompile(Kiv_Interp *interp, const char *bytes, int numBytes,
	int flags, int line, CompileEnv *envPtr)
{
    Kiv_Parse parse;
    void *parseState;
    Kiv_InterpState errorState = NULL;
    int numParts = 0, breakOffset = -1;
    int *noContinuations = NULL;

    KivSubstParse(interp, bytes, numBytes, flags, &parse, &parseState);
    if (parseState != NULL) {
	/*
	 * Interim: KivSubstParse hands its syntax error back as the message
	 * value (one reference held); the error itself is still in the
	 * interpreter, where it is saved until its code is compiled.
	 */
	errorState = Kiv_SaveInterpState(interp, KIV_ERROR);
	Kiv_DecrRefCount((Kiv_Obj *) parseState);
	Kiv_ResetResult(interp);
    }

    envPtr->line = line;
    Kiv_Token *tokenPtr = parse.tokens;
    Kiv_Token *endPtr = parse.tokens + parse.tokenCount;
    if (tokenPtr == endPtr || (tokenPtr->type != KIV_TOK_TEXT
	    && tokenPtr->type != KIV_TOK_BS)) {
	PushString(envPtr, "");
	numParts++;
    }
    for (; tokenPtr < endPtr; tokenPtr = KivTokenAfter(tokenPtr)) {
	char buffer[8];
	int length;

	switch (tokenPtr->type) {
	case KIV_TOK_TEXT:
	    KivPushLiteral(envPtr, tokenPtr->start, tokenPtr->size);
	    envPtr->line += KivCountLines(tokenPtr->start,
		    tokenPtr->start + tokenPtr->size, &noContinuations,
		    envPtr->source);
	    numParts++;
	    break;
	case KIV_TOK_BS:
	    length = KivParseBackslash(tokenPtr->start, tokenPtr->size, NULL,
		    buffer);
	    KivPushLiteral(envPtr, buffer, length);
	    numParts++;
	    break;
	case KIV_TOK_COMMAND:
	case KIV_TOK_VARIABLE:
	    while (numParts > 254) {
		KivEmitInstruction(envPtr, INST_CONCAT1, 255, 0);
		numParts -= 254;
	    }
	    CompileSubstitution(interp, envPtr, tokenPtr, numParts,
		    &breakOffset);
	    numParts = 1;
	    break;
	default:
	    Kiv_Panic("unexpected token type in KivCompileSubstCmd: %d",
		    tokenPtr->type);
	}
    }
    JoinParts(envPtr, numParts);
    Kiv_FreeParse(&parse);
    if (errorState != NULL) {
	Kiv_RestoreInterpState(interp, errorState);
	KivCompileSyntaxError(interp, envPtr);
	KivAdjustStackDepth(-1, envPtr);
    }
    if (breakOffset >= 0) {
	FixJump4ToHere(envPtr, breakOffset);
    }
}

int
KivCompileSubstCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numOptions = parsePtr->wordCount - 2, flags = SUBST_ALL;

    if (numOptions < 0) {
	return KIV_ERROR;
    }
    Kiv_Obj **options = (Kiv_Obj **) Kiv_Alloc((unsigned)
	    ((numOptions + 1) * sizeof(Kiv_Obj *)));
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    int numKnown = 0;
    while (numKnown < numOptions
	    && (options[numKnown] = KnownWordValue(tokenPtr)) != NULL) {
	numKnown++;
	tokenPtr = KivTokenAfter(tokenPtr);
    }
    bool valid = numKnown == numOptions && KivIsSimpleWord(tokenPtr);
    if (valid && KivSubstOptions(interp, numOptions, options, &flags)
	    != KIV_OK) {
	Kiv_ResetResult(interp);
	valid = false;
    }
    for (int i = 0; i < numKnown; i++) {
	Kiv_DecrRefCount(options[i]);
    }
    Kiv_Free((char *) options);
    if (!valid) {
	return KIV_ERROR;
    }

    /*
     * The template must be the word's own text, so that the tokens of its
     * substitutions point into the source being compiled.
     */

    KivSetLineInformation(envPtr, parsePtr->wordCount - 1);
    KivSubstCompile(interp, tokenPtr[1].start, tokenPtr[1].size, flags,
	    envPtr->line, envPtr);
    return KIV_OK;
}
