/*
 * kivCompCmdsGR.cpp --
 *
 *	Compile procedures of the commands from "global" to "return": global,
 *	if, incr, the info and namespace subcommands, the list commands,
 *	regexp/regsub and return. Each emits inline code that behaves exactly
 *	like invoking the command, or declines so that a plain invocation is
 *	compiled.
 */

#include "kivInt.h"
#include "kivCompile.h"

#include <limits.h>
#include <string.h>

/*
 *----------------------------------------------------------------------
 *
 * Helpers shared by the compilers of this file.
 *
 *----------------------------------------------------------------------
 */

/* Whether a word is the literal text `text`. */
static bool
IsLiteral(const Kiv_Token *tokenPtr, const char *text)
{
    size_t length = strlen(text);

    return KivIsSimpleWord(tokenPtr) && (size_t) tokenPtr[1].size == length
	    && memcmp(tokenPtr[1].start, text, length) == 0;
}

/* A new value holding the text of a simple word, with one reference. */
static Kiv_Obj *
NewWordValue(const Kiv_Token *tokenPtr)
{
    Kiv_Obj *objPtr = Kiv_NewStringObj(tokenPtr[1].start, tokenPtr[1].size);

    Kiv_IncrRefCount(objPtr);
    return objPtr;
}

/*
 * The IDX4 encoding of a literal index word, if it has one: a
 * non-negative integer, or "end" less a non-negative offset. The index is
 * evaluated as the commands evaluate it, against two different ends: an
 * index that does not move with the end is absolute.
 */

static bool
EncodeIndexWord(const Kiv_Token *tokenPtr, int *encodedPtr)
{
    if (!KivIsSimpleWord(tokenPtr)) {
	return false;
    }
    Kiv_Obj *indexObj = NewWordValue(tokenPtr);
    int atEnd0, atEnd1;
    bool valid = KivGetIntForIndex(NULL, indexObj, 0, &atEnd0) == KIV_OK
	    && KivGetIntForIndex(NULL, indexObj, 1, &atEnd1) == KIV_OK;
    Kiv_DecrRefCount(indexObj);
    if (!valid) {
	return false;
    }
    if (atEnd0 == atEnd1) {
	*encodedPtr = atEnd0;
	return atEnd0 >= 0;
    }
    if (atEnd1 - atEnd0 != 1 || atEnd0 > 0 || atEnd0 < INT_MIN / 2) {
	return false;
    }
    *encodedPtr = KIV_END_INDEX + atEnd0;
    return true;
}

/* Adds a forward-jump record to an array, growing it when full. */
static int
AddJumpFixup(JumpFixupArray *arrayPtr)
{
    if (arrayPtr->next > arrayPtr->end) {
	KivExpandJumpFixupArray(arrayPtr);
    }
    return arrayPtr->next++;
}

/* Patches a short forward jump to the emission point. */
static void
FixupJumpToHere(CompileEnv *envPtr, JumpFixup *fixupPtr)
{
    KivFixupForwardJump(envPtr, fixupPtr,
	    KivCurrentOffset(envPtr) - (int) fixupPtr->codeOffset, 127);
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileIfCmd --
 *
 *	`if cond ?then? body ?elseif cond ?then? body ...? ?else? ?body?`,
 *	every word literal. Constant conditions select their bodies at
 *	compile time; each real test jumps over its body when false, and
 *	each body it guards jumps to the end.
 *
 *----------------------------------------------------------------------
 */

/*
 * IfState --
 *
 *	The jumps of one `if` still to patch: the jumpFalse of every clause
 *	with a real test and the end jump after its body, both indexed by
 *	the clause's position among the tested clauses.
 */

struct IfState {
    JumpFixupArray jumpFalse;		/* After each real test. */
    JumpFixupArray jumpEnd;		/* After each tested body. */
    bool compileScripts;		/* No constant-true clause yet: later
					 * clauses are still compiled. */
};

/* Compiles one "if"/"elseif" clause: its test (unless constant) and body. */
static void
CompileIfClause(Kiv_Interp *interp, IfState *statePtr, Kiv_Token *testPtr,
	int testIdx, Kiv_Token *bodyPtr, int bodyIdx, CompileEnv *envPtr)
{
    Kiv_Obj *testObj = NewWordValue(testPtr);
    int boolVal;
    bool isConstant = (Kiv_GetBooleanFromObj(NULL, testObj, &boolVal)
	    == KIV_OK);

    Kiv_DecrRefCount(testObj);
    if (isConstant) {
	if (boolVal) {
	    KivCompileBodyWord(interp, bodyPtr, envPtr, bodyIdx);
	    statePtr->compileScripts = false;
	}
	return;
    }

    Kiv_ResetResult(interp);
    KivSetLineInformation(envPtr, testIdx);
    KivCompileExprWords(interp, testPtr, 1, envPtr);
    int jumpIndex = AddJumpFixup(&statePtr->jumpFalse);
    KivEmitForwardJump(envPtr, KIV_FALSE_JUMP,
	    &statePtr->jumpFalse.fixup[jumpIndex]);

    KivCompileBodyWord(interp, bodyPtr, envPtr, bodyIdx);
    AddJumpFixup(&statePtr->jumpEnd);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP,
	    &statePtr->jumpEnd.fixup[jumpIndex]);
    KivAdjustStackDepth(-1, envPtr);

    /*
     * 120 rather than 127: widening the end jump later moves this jump's
     * target by 3 more bytes, which must still fit in one byte.
     */

    JumpFixup *falsePtr = &statePtr->jumpFalse.fixup[jumpIndex];
    if (KivFixupForwardJump(envPtr, falsePtr,
	    KivCurrentOffset(envPtr) - (int) falsePtr->codeOffset, 120)) {
	statePtr->jumpEnd.fixup[jumpIndex].codeOffset += 3;
    }
}

/* Adds 3 to the distance of a clause's jumpFalse, in either form. */
static void
MoveJumpFalseTarget(CompileEnv *envPtr, const JumpFixup *fixupPtr)
{
    unsigned char *pc = envPtr->codeStart + fixupPtr->codeOffset;

    switch (*pc) {
    case INST_JUMP_FALSE1:
	KivStoreInt1AtPtr(KivGetInt1AtPtr(pc + 1) + 3, pc + 1);
	break;
    case INST_JUMP_FALSE4:
	KivStoreInt4AtPtr(KivGetInt4AtPtr(pc + 1) + 3, pc + 1);
	break;
    default:
	Kiv_Panic("KivCompileIfCmd: unexpected opcode \"%d\" updating "
		"ifFalse jump", (int) *pc);
    }
}

/*
 * Reads the clauses and the else part, compiling what is to be compiled.
 * Returns KIV_ERROR when the words do not form an `if` command.
 */

static int
CompileIfClauses(Kiv_Interp *interp, Kiv_Parse *parsePtr, IfState *statePtr,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount;
    int wordIdx = 1;
    Kiv_Token *tokenPtr = KivTokenAfter(parsePtr->tokens);

    for (;;) {
	if (wordIdx >= numWords) {
	    return KIV_ERROR;
	}
	Kiv_Token *testPtr = tokenPtr;
	int testIdx = wordIdx++;
	tokenPtr = KivTokenAfter(tokenPtr);
	if (wordIdx < numWords && IsLiteral(tokenPtr, "then")) {
	    wordIdx++;
	    tokenPtr = KivTokenAfter(tokenPtr);
	}
	if (wordIdx >= numWords) {
	    return KIV_ERROR;
	}
	if (statePtr->compileScripts) {
	    CompileIfClause(interp, statePtr, testPtr, testIdx, tokenPtr,
		    wordIdx, envPtr);
	}
	wordIdx++;
	tokenPtr = KivTokenAfter(tokenPtr);
	if (wordIdx >= numWords || !IsLiteral(tokenPtr, "elseif")) {
	    break;
	}
	wordIdx++;
	tokenPtr = KivTokenAfter(tokenPtr);
    }

    if (wordIdx < numWords) {
	if (IsLiteral(tokenPtr, "else")) {
	    wordIdx++;
	    tokenPtr = KivTokenAfter(tokenPtr);
	}
	if (wordIdx != numWords - 1) {
	    return KIV_ERROR;
	}
	if (statePtr->compileScripts) {
	    KivCompileBodyWord(interp, tokenPtr, envPtr, wordIdx);
	    statePtr->compileScripts = false;
	}
    }
    if (statePtr->compileScripts) {
	KivPushLiteral(envPtr, "", 0);
    }
    return KIV_OK;
}

int
KivCompileIfCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    Kiv_Token *tokenPtr = parsePtr->tokens;

    for (int i = 1; i < parsePtr->wordCount; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	if (!KivIsSimpleWord(tokenPtr)) {
	    return KIV_ERROR;
	}
    }

    IfState state;
    KivInitJumpFixupArray(&state.jumpFalse);
    KivInitJumpFixupArray(&state.jumpEnd);
    state.compileScripts = true;
    int code = CompileIfClauses(interp, parsePtr, &state, envPtr);

    /*
     * The end jumps, nearest first. Widening one moves the target of the
     * jumpFalse just before it (the start of the next clause).
     */

    for (int j = state.jumpEnd.next - 1; code == KIV_OK && j >= 0; j--) {
	JumpFixup *endPtr = &state.jumpEnd.fixup[j];
	if (KivFixupForwardJump(envPtr, endPtr,
		KivCurrentOffset(envPtr) - (int) endPtr->codeOffset, 127)) {
	    MoveJumpFalseTarget(envPtr, &state.jumpFalse.fixup[j]);
	}
    }
    KivFreeJumpFixupArray(&state.jumpFalse);
    KivFreeJumpFixupArray(&state.jumpEnd);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileIncrCmd --
 *
 *	`incr varName ?increment?`: a literal increment from -127 to 127 (1
 *	when omitted) is an immediate operand; any other is pushed.
 *
 *----------------------------------------------------------------------
 */

/* Whether the word is a literal integer that fits an INT1 operand. */
static bool
ImmediateIncrement(const Kiv_Token *tokenPtr, int *valuePtr)
{
    if (!KivIsSimpleWord(tokenPtr)) {
	return false;
    }
    Kiv_Obj *valueObj = NewWordValue(tokenPtr);
    bool isInt = (Kiv_GetIntFromObj(NULL, valueObj, valuePtr) == KIV_OK);
    Kiv_DecrRefCount(valueObj);
    return isInt && *valuePtr >= -127 && *valuePtr <= 127;
}

int
KivCompileIncrCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int localIndex, isScalar, increment = 1;

    if (parsePtr->wordCount != 2 && parsePtr->wordCount != 3) {
	return KIV_ERROR;
    }
    Kiv_Token *varTokenPtr = KivWordToken(parsePtr, 1);
    KivSetLineInformation(envPtr, 1);
    KivPushVarName(interp, varTokenPtr, envPtr, KIV_PUSH_VAR_SMALL_INDEX,
	    &localIndex, &isScalar);
    KivAssert(localIndex <= 255);
    if (parsePtr->wordCount == 3) {
	Kiv_Token *incrTokenPtr = KivTokenAfter(varTokenPtr);
	if (!ImmediateIncrement(incrTokenPtr, &increment)) {
	    KivCompileWord(interp, incrTokenPtr, envPtr, 2);
	    KivEmitVarInst(envPtr, &kivIncrOps, localIndex, isScalar, 0);
	    return KIV_OK;
	}
    }
    KivEmitVarInst(envPtr, &kivIncrImmOps, localIndex, isScalar, increment);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileLappendCmd --
 *
 *	`lappend varName ?value ...?` in a procedure body. One value uses
 *	the lappend instructions; no value or several values need a local
 *	scalar: the values are gathered into a list and joined after the
 *	variable's value, if it has one. An array is not read: storing into
 *	it fails as the command fails.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileLappendCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount, localIndex, isScalar;

    if (numWords < 2 || envPtr->procPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    KivSetLineInformation(envPtr, 1);
    KivPushVarName(interp, tokenPtr, envPtr, 0, &localIndex, &isScalar);
    if (numWords == 3) {
	KivCompileWord(interp, KivTokenAfter(tokenPtr), envPtr, 2);
	KivEmitVarInst(envPtr, &kivLappendOps, localIndex, isScalar, 0);
	return KIV_OK;
    }
    if (localIndex < 0 || !isScalar) {
	return KIV_ERROR;
    }

    for (int i = 2; i < numWords; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	KivCompileWord(interp, tokenPtr, envPtr, i);
    }
    KivEmitInstruction(envPtr, INST_LIST, numWords - 2, 0);
    KivEmitInstruction(envPtr, INST_EXIST_SCALAR, localIndex, 0);
    JumpFixup unsetFixup, arrayFixup;
    KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &unsetFixup);
    KivEmitInstruction(envPtr, INST_ARRAY_EXISTS_IMM, localIndex, 0);
    KivEmitForwardJump(envPtr, KIV_TRUE_JUMP, &arrayFixup);
    KivEmitLocalInst(envPtr, INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, localIndex);
    KivEmitInstruction(envPtr, INST_REVERSE, 2, 0);
    KivEmitInstruction(envPtr, INST_LIST_CONCAT, 0, 0);
    FixupJumpToHere(envPtr, &arrayFixup);
    FixupJumpToHere(envPtr, &unsetFixup);
    KivEmitLocalInst(envPtr, INST_STORE_SCALAR1, INST_STORE_SCALAR4, localIndex);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileListCmd --
 *
 *	`list ?value ...?`: a list of known words is built once, as a
 *	literal; otherwise runs of ordinary words are gathered with `list`
 *	and expanded words ({*}) joined in with `listConcat`.
 *
 *----------------------------------------------------------------------
 */

/* The list of the argument words when all are known, else NULL. */
static Kiv_Obj *
KnownList(Kiv_Parse *parsePtr)
{
    Kiv_Obj *listObj = Kiv_NewObj();
    Kiv_Token *tokenPtr = parsePtr->tokens;

    Kiv_IncrRefCount(listObj);
    for (int i = 1; i < parsePtr->wordCount; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	Kiv_Obj *valueObj = Kiv_NewObj();
	if (!KivWordKnownAtCompileTime(tokenPtr, valueObj)) {
	    Kiv_DecrRefCount(valueObj);
	    Kiv_DecrRefCount(listObj);
	    return NULL;
	}
	Kiv_ListObjAppendElement(NULL, listObj, valueObj);
    }
    return listObj;
}

/*
 * Joins the value on the stack to the list accumulated below it, when
 * there is one; reports that there is one now.
 */

static bool
JoinToList(CompileEnv *envPtr, bool haveList)
{
    if (haveList) {
	KivEmitInstruction(envPtr, INST_LIST_CONCAT, 0, 0);
    }
    return true;
}

int
KivCompileListCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount == 1) {
	KivPushLiteral(envPtr, "", 0);
	return KIV_OK;
    }
    Kiv_Obj *listObj = KnownList(parsePtr);
    if (listObj != NULL) {
	KivEmitPush(KivAddLiteralObj(envPtr, listObj, NULL), envPtr);
	Kiv_DecrRefCount(listObj);
	return KIV_OK;
    }

    /*
     * An expanded value goes through listRangeImm 0 end, which rebuilds
     * it as a list, so that the result has the canonical string of its
     * elements even when listConcat passes one side through.
     */

    Kiv_Token *tokenPtr = parsePtr->tokens;
    int pending = 0;
    bool haveList = false;
    for (int i = 1; i < parsePtr->wordCount; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	if (tokenPtr->type != KIV_TOK_EXPAND_WORD) {
	    KivCompileWord(interp, tokenPtr, envPtr, i);
	    pending++;
	    continue;
	}
	if (pending > 0) {
	    KivEmitInstruction(envPtr, INST_LIST, pending, 0);
	    haveList = JoinToList(envPtr, haveList);
	    pending = 0;
	}
	KivCompileWord(interp, tokenPtr, envPtr, i);
	KivEmitInstruction(envPtr, INST_LIST_RANGE_IMM, 0, KIV_END_INDEX);
	haveList = JoinToList(envPtr, haveList);
    }
    if (pending > 0) {
	KivEmitInstruction(envPtr, INST_LIST, pending, 0);
	JoinToList(envPtr, haveList);
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileLlengthCmd, KivCompileLindexCmd, KivCompileLrangeCmd,
 * KivCompileLreplaceCmd --
 *
 *	The list readers. Literal indexes that have an IDX4 encoding become
 *	immediate operands.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileLlengthCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 2) {
	return KIV_ERROR;
    }
    KivCompileWord(interp, KivWordToken(parsePtr, 1), envPtr, 1);
    KivEmitInstruction(envPtr, INST_LIST_LENGTH, 0, 0);
    return KIV_OK;
}

int
KivCompileLindexCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount, encoded;

    if (numWords < 2) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    if (numWords == 3 && EncodeIndexWord(KivTokenAfter(tokenPtr), &encoded)) {
	KivCompileWord(interp, tokenPtr, envPtr, 1);
	KivEmitInstruction(envPtr, INST_LIST_INDEX_IMM, encoded, 0);
	return KIV_OK;
    }
    for (int i = 1; i < numWords; i++, tokenPtr = KivTokenAfter(tokenPtr)) {
	KivCompileWord(interp, tokenPtr, envPtr, i);
    }
    if (numWords == 3) {
	KivEmitInstruction(envPtr, INST_LIST_INDEX, 0, 0);
    } else if (numWords > 3) {
	KivEmitInstruction(envPtr, INST_LINDEX_MULTI, numWords - 1, 0);
    }
    return KIV_OK;
}

int
KivCompileLrangeCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int first, last;

    if (parsePtr->wordCount != 4) {
	return KIV_ERROR;
    }
    Kiv_Token *listTokenPtr = KivWordToken(parsePtr, 1);
    Kiv_Token *firstTokenPtr = KivTokenAfter(listTokenPtr);
    if (!EncodeIndexWord(firstTokenPtr, &first)
	    || !EncodeIndexWord(KivTokenAfter(firstTokenPtr), &last)) {
	return KIV_ERROR;
    }
    KivCompileWord(interp, listTokenPtr, envPtr, 1);
    KivEmitInstruction(envPtr, INST_LIST_RANGE_IMM, first, last);
    return KIV_OK;
}

/*
 * `lreplace list first last` with no new elements: what is kept is a
 * range. A first index other than 0 is compiled only when it is relative
 * to the end, since an absolute one beyond the list is an error the range
 * would not raise.
 */

int
KivCompileLreplaceCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int first, last;

    if (parsePtr->wordCount != 4) {
	return KIV_ERROR;
    }
    Kiv_Token *listTokenPtr = KivWordToken(parsePtr, 1);
    Kiv_Token *firstTokenPtr = KivTokenAfter(listTokenPtr);
    if (!EncodeIndexWord(firstTokenPtr, &first)
	    || !EncodeIndexWord(KivTokenAfter(firstTokenPtr), &last)) {
	return KIV_ERROR;
    }
    if (first != 0 && (first > KIV_END_INDEX || last != KIV_END_INDEX)) {
	return KIV_ERROR;
    }
    if (first == 0 && last >= INT_MAX - 1) {
	return KIV_ERROR;
    }

    KivCompileWord(interp, listTokenPtr, envPtr, 1);
    if (first != 0) {
	KivEmitInstruction(envPtr, INST_LIST_RANGE_IMM, 0, first - 1);
    } else if (last == KIV_END_INDEX) {
	KivEmitInstruction(envPtr, INST_LIST_LENGTH, 0, 0);
	KivEmitInstruction(envPtr, INST_POP, 0, 0);
	KivPushLiteral(envPtr, "", 0);
    } else {
	KivEmitInstruction(envPtr, INST_LIST_RANGE_IMM, last + 1,
		KIV_END_INDEX);
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileLassignCmd, KivCompileLsetCmd --
 *
 *	The list commands that write variables.
 *
 *----------------------------------------------------------------------
 */

/*
 * `lassign list varName ?varName ...?`: the list stays on the stack while
 * each variable gets its element; the elements left over are the result.
 */

int
KivCompileLassignCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numVars = parsePtr->wordCount - 2, localIndex, isScalar;

    if (numVars < 1) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    KivCompileWord(interp, tokenPtr, envPtr, 1);
    for (int i = 0; i < numVars; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	int depth = envPtr->currStackDepth;
	KivSetLineInformation(envPtr, i + 2);
	KivPushVarName(interp, tokenPtr, envPtr, 0, &localIndex, &isScalar);
	int pushed = envPtr->currStackDepth - depth;
	if (pushed == 0) {
	    KivEmitInstruction(envPtr, INST_DUP, 0, 0);
	} else {
	    KivEmitInstruction(envPtr, INST_OVER, pushed, 0);
	}
	KivEmitInstruction(envPtr, INST_LIST_INDEX_IMM, i, 0);
	KivEmitVarInst(envPtr, &kivStoreOps, localIndex, isScalar, 0);
	KivEmitInstruction(envPtr, INST_POP, 0, 0);
    }
    KivEmitInstruction(envPtr, INST_LIST_RANGE_IMM, numVars, KIV_END_INDEX);
    return KIV_OK;
}

/*
 * `lset varName ?index ...? value`. The words are evaluated before the
 * variable is read, as the command does: the variable's value is read
 * above them and rotated below (reverse of all, then of the words), then
 * the new list is stored back.
 */

int
KivCompileLsetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount, localIndex, isScalar;

    if (numWords < 3) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    int depth = envPtr->currStackDepth;
    KivSetLineInformation(envPtr, 1);
    KivPushVarName(interp, tokenPtr, envPtr, 0, &localIndex, &isScalar);
    int namePushed = envPtr->currStackDepth - depth;
    for (int i = 2; i < numWords; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	KivCompileWord(interp, tokenPtr, envPtr, i);
    }

    int numValues = numWords - 2;
    for (int i = 0; i < namePushed; i++) {
	KivEmitInstruction(envPtr, INST_OVER, numValues + namePushed - 1, 0);
    }
    KivEmitVarInst(envPtr, &kivLoadOps, localIndex, isScalar, 0);
    KivEmitInstruction(envPtr, INST_REVERSE, numValues + 1, 0);
    if (numValues > 1) {
	KivEmitInstruction(envPtr, INST_REVERSE, numValues, 0);
    }
    if (numValues == 2) {
	KivEmitInstruction(envPtr, INST_LSET_LIST, 0, 0);
    } else {
	KivEmitInstruction(envPtr, INST_LSET_FLAT, numValues + 1, 0);
    }
    KivEmitVarInst(envPtr, &kivStoreOps, localIndex, isScalar, 0);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileReturnCmd --
 *
 *	`return ?option value ...? ?result?`. Known options are merged at
 *	compile time; a plain return from a procedure body outside any open
 *	catch ends the code directly.
 *
 *----------------------------------------------------------------------
 */

/* Whether the emission point lies inside a catch whose body is open. */
static bool
InsideOpenCatch(CompileEnv *envPtr)
{
    for (int i = 0; i < envPtr->exceptArrayNext; i++) {
	ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[i];
	if (rangePtr->type == CATCH_EXCEPTION_RANGE
		&& rangePtr->catchOffset == -1) {
	    return true;
	}
    }
    return false;
}

/* Pushes the result word, or the empty string when there is none. */
static void
PushReturnResult(Kiv_Interp *interp, Kiv_Parse *parsePtr, bool explicitResult,
	CompileEnv *envPtr)
{
    int last = parsePtr->wordCount - 1;

    if (explicitResult) {
	KivCompileWord(interp, KivWordToken(parsePtr, last), envPtr, last);
    } else {
	KivPushLiteral(envPtr, "", 0);
    }
}

/*
 * Options not all known: the option words become a list at run time and
 * returnStk applies them (the options go on top, the result below; the
 * words are still evaluated in order).
 */

static void
CompileReturnStk(Kiv_Interp *interp, Kiv_Parse *parsePtr, int numOptionWords,
	bool explicitResult, CompileEnv *envPtr)
{
    Kiv_Token *tokenPtr = parsePtr->tokens;

    for (int i = 1; i <= numOptionWords; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	KivCompileWord(interp, tokenPtr, envPtr, i);
    }
    KivEmitInstruction(envPtr, INST_LIST, numOptionWords, 0);
    PushReturnResult(interp, parsePtr, explicitResult, envPtr);
    KivEmitInstruction(envPtr, INST_REVERSE, 2, 0);
    KivEmitInstruction(envPtr, INST_RETURN_STK, 0, 0);
}

/*
 * The values of the option words when all are known at compile time
 * (each with a reference), else NULL. The array has room for one more.
 */

static Kiv_Obj **
KnownOptionWords(Kiv_Parse *parsePtr, int numOptionWords)
{
    Kiv_Obj **objv = (Kiv_Obj **) Kiv_Alloc((unsigned)
	    ((numOptionWords + 1) * sizeof(Kiv_Obj *)));
    Kiv_Token *tokenPtr = parsePtr->tokens;

    for (int i = 0; i < numOptionWords; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	objv[i] = Kiv_NewObj();
	Kiv_IncrRefCount(objv[i]);
	if (!KivWordKnownAtCompileTime(tokenPtr, objv[i])) {
	    for (int j = 0; j <= i; j++) {
		Kiv_DecrRefCount(objv[j]);
	    }
	    Kiv_Free((char *) objv);
	    return NULL;
	}
    }
    return objv;
}

/* Pushes merged options and raises them with returnImm. */
static void
CompileReturnInternal(CompileEnv *envPtr, int code, int level,
	Kiv_Obj *returnOpts)
{
    KivEmitPush(KivAddLiteralObj(envPtr, returnOpts, NULL), envPtr);
    KivEmitInstruction(envPtr, INST_RETURN_IMM, code, level);
}

int
KivCompileReturnCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount;
    bool explicitResult = (numWords % 2 == 0);
    int numOptionWords = numWords - 1 - (explicitResult ? 1 : 0);

    /*
     * Options known only at run time, `-options dict` among them: they
     * are merged at run time as the command merges its words.
     */

    Kiv_Obj **objv = KnownOptionWords(parsePtr, numOptionWords);
    if (objv == NULL) {
	CompileReturnStk(interp, parsePtr, numOptionWords, explicitResult,
		envPtr);
	return KIV_OK;
    }

    /* Known options are merged now. */
    Kiv_Obj *returnOpts;
    int code, level;
    int status = KivMergeReturnOptions(interp, numOptionWords, objv,
	    &returnOpts, &code, &level);
    for (int i = 0; i < numOptionWords; i++) {
	Kiv_DecrRefCount(objv[i]);
    }
    Kiv_Free((char *) objv);
    if (status != KIV_OK) {
	Kiv_ResetResult(interp);
	return KIV_ERROR;
    }

    PushReturnResult(interp, parsePtr, explicitResult, envPtr);
    int size;
    Kiv_DictObjSize(NULL, returnOpts, &size);
    if (numOptionWords == 0 && envPtr->procPtr != NULL
	    && !InsideOpenCatch(envPtr)) {
	KivEmitInstruction(envPtr, INST_DONE, 0, 0);
	KivAdjustStackDepth(1, envPtr);
    } else if (code != KIV_OK || level != 0 || size != 0) {
	CompileReturnInternal(envPtr, code, level, returnOpts);
    }
    Kiv_DecrRefCount(returnOpts);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileGlobalCmd, KivCompileNamespaceUpvarCmd --
 *
 *	Links of compiled locals to namespace variables, through nsupvar:
 *	the namespace stays on the stack below each other name, and is
 *	dropped at the end.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileGlobalCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount < 2 || envPtr->procPtr == NULL) {
	return KIV_ERROR;
    }
    KivPushLiteral(envPtr, "::", 2);
    Kiv_Token *tokenPtr = parsePtr->tokens;
    for (int i = 1; i < parsePtr->wordCount; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	int localIndex = IndexTailVarIfKnown(interp, tokenPtr, envPtr);
	if (localIndex < 0) {
	    return KIV_ERROR;
	}
	KivCompileWord(interp, tokenPtr, envPtr, i);
	KivEmitInstruction(envPtr, INST_NSUPVAR, localIndex, 0);
    }
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    KivPushLiteral(envPtr, "", 0);
    return KIV_OK;
}

/*
 * `namespace upvar ns otherVar myVar ?...?`: at least one pair, so that
 * the namespace is looked up as the command looks it up; each local name
 * must be a compiled local scalar.
 */

int
KivCompileNamespaceUpvarCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *, CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount, localIndex, isScalar;

    if (numWords < 4 || numWords % 2 != 0 || envPtr->procPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    KivCompileWord(interp, tokenPtr, envPtr, 1);
    for (int i = 2; i < numWords; i += 2) {
	tokenPtr = KivTokenAfter(tokenPtr);
	KivCompileWord(interp, tokenPtr, envPtr, i);
	tokenPtr = KivTokenAfter(tokenPtr);
	int depth = envPtr->currStackDepth;
	KivSetLineInformation(envPtr, i + 1);
	KivPushVarName(interp, tokenPtr, envPtr, 0, &localIndex, &isScalar);
	if (localIndex < 0 || !isScalar || envPtr->currStackDepth != depth) {
	    return KIV_ERROR;
	}
	KivEmitInstruction(envPtr, INST_NSUPVAR, localIndex, 0);
    }
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    KivPushLiteral(envPtr, "", 0);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * The `info` subcommands: commands, coroutine, exists, level. As for all
 * ensemble subcommands, word 0 is the subcommand word.
 *
 *----------------------------------------------------------------------
 */

/* Whether a known pattern names one command: qualified, no glob chars. */
static bool
IsExactCommandPattern(Kiv_Obj *patternObj)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(patternObj, &length);

    if (length < 2 || bytes[0] != ':' || bytes[1] != ':') {
	return false;
    }
    for (int i = 0; i < length; i++) {
	if (memchr("*[?\\", bytes[i], 4) != NULL) {
	    return false;
	}
    }
    return true;
}

int
KivCompileInfoCommandsCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 2) {
	return KivCompileBasic0Or1ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    Kiv_Obj *patternObj = Kiv_NewObj();
    Kiv_IncrRefCount(patternObj);
    bool exact = KivWordKnownAtCompileTime(tokenPtr, patternObj)
	    && IsExactCommandPattern(patternObj);
    Kiv_DecrRefCount(patternObj);
    if (!exact) {
	return KivCompileBasic0Or1ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }

    /* The resolved name; an empty one is the empty list as it stands. */
    KivCompileWord(interp, tokenPtr, envPtr, 1);
    KivEmitInstruction(envPtr, INST_RESOLVE_COMMAND, 0, 0);
    KivEmitInstruction(envPtr, INST_DUP, 0, 0);
    KivEmitInstruction(envPtr, INST_STRLEN, 0, 0);
    JumpFixup jumpFixup;
    KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &jumpFixup);
    KivEmitInstruction(envPtr, INST_LIST, 1, 0);
    FixupJumpToHere(envPtr, &jumpFixup);
    return KIV_OK;
}

int
KivCompileInfoCoroutineCmd(Kiv_Interp *, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 1) {
	return KIV_ERROR;
    }
    KivEmitInstruction(envPtr, INST_CORO_NAME, 0, 0);
    return KIV_OK;
}

int
KivCompileInfoExistsCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int localIndex, isScalar;

    if (parsePtr->wordCount != 2) {
	return KIV_ERROR;
    }
    KivSetLineInformation(envPtr, 1);
    KivPushVarName(interp, KivWordToken(parsePtr, 1), envPtr, 0, &localIndex,
	    &isScalar);
    KivEmitVarInst(envPtr, &kivExistOps, localIndex, isScalar, 0);
    return KIV_OK;
}

/*
 * `info level ?number?`. A literal level that is no integer is left to
 * the command, whose message for it differs from a missing level's.
 */

int
KivCompileInfoLevelCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount == 1) {
	KivEmitInstruction(envPtr, INST_INFO_LEVEL_NUM, 0, 0);
	return KIV_OK;
    }
    if (parsePtr->wordCount != 2) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    if (KivIsSimpleWord(tokenPtr)) {
	Kiv_Obj *levelObj = NewWordValue(tokenPtr);
	int level;
	bool isInt = (Kiv_GetIntFromObj(NULL, levelObj, &level) == KIV_OK);
	Kiv_DecrRefCount(levelObj);
	if (!isInt) {
	    return KIV_ERROR;
	}
    }
    KivCompileWord(interp, tokenPtr, envPtr, 1);
    KivEmitInstruction(envPtr, INST_INFO_LEVEL_ARGS, 0, 0);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * The `namespace` subcommands: current, code, which, qualifiers, tail.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileNamespaceCurrentCmd(Kiv_Interp *, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 1) {
	return KIV_ERROR;
    }
    KivEmitInstruction(envPtr, INST_NS_CURRENT, 0, 0);
    return KIV_OK;
}

int
KivCompileNamespaceCodeCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    static const char prefix[] = "::namespace inscope ";

    if (parsePtr->wordCount != 2) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    if (!KivIsSimpleWord(tokenPtr) || (tokenPtr[1].size >= (int) sizeof(prefix)
	    - 1 && memcmp(tokenPtr[1].start, prefix, sizeof(prefix) - 1) == 0)) {
	return KIV_ERROR;
    }
    KivPushLiteral(envPtr, "::namespace", 11);
    KivPushLiteral(envPtr, "inscope", 7);
    KivEmitInstruction(envPtr, INST_NS_CURRENT, 0, 0);
    KivCompileWord(interp, tokenPtr, envPtr, 1);
    KivEmitInstruction(envPtr, INST_LIST, 4, 0);
    return KIV_OK;
}

int
KivCompileNamespaceWhichCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *, CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount;

    if (numWords != 2 && numWords != 3) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    if (numWords == 3) {
	int length = tokenPtr[1].size;
	if (!KivIsSimpleWord(tokenPtr) || length < 2 || length > 8
		|| strncmp(tokenPtr[1].start, "-command", (size_t) length)
		!= 0) {
	    return KIV_ERROR;
	}
	tokenPtr = KivTokenAfter(tokenPtr);
    }
    KivCompileWord(interp, tokenPtr, envPtr, numWords - 1);
    KivEmitInstruction(envPtr, INST_RESOLVE_COMMAND, 0, 0);
    return KIV_OK;
}

/*
 * `namespace qualifiers string`: the text before the last "::", less the
 * colons that run into it. k steps back from the last "::" while the
 * character at k is a colon; the result is the range 0..k.
 */

int
KivCompileNamespaceQualifiersCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *, CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 2) {
	return KIV_ERROR;
    }
    KivCompileWord(interp, KivWordToken(parsePtr, 1), envPtr, 1);
    KivPushLiteral(envPtr, "0", 1);
    KivPushLiteral(envPtr, "::", 2);
    KivEmitInstruction(envPtr, INST_OVER, 2, 0);
    KivEmitInstruction(envPtr, INST_STRRFIND, 0, 0);

    int loopStart = KivCurrentOffset(envPtr);
    KivPushLiteral(envPtr, "1", 1);
    KivEmitInstruction(envPtr, INST_SUB, 0, 0);
    KivEmitInstruction(envPtr, INST_OVER, 2, 0);
    KivEmitInstruction(envPtr, INST_OVER, 1, 0);
    KivEmitInstruction(envPtr, INST_STRINDEX, 0, 0);
    KivPushLiteral(envPtr, ":", 1);
    KivEmitInstruction(envPtr, INST_STREQ, 0, 0);
    KivEmitInstruction(envPtr, INST_JUMP_TRUE1,
	    loopStart - KivCurrentOffset(envPtr), 0);

    KivEmitInstruction(envPtr, INST_STRRANGE, 0, 0);
    return KIV_OK;
}

/*
 * `namespace tail string`: the text after the last "::". Its first
 * character is at position p + 1 + (p >= 0), p being the position of the
 * last "::" or -1.
 */

int
KivCompileNamespaceTailCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *, CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 2) {
	return KIV_ERROR;
    }
    KivCompileWord(interp, KivWordToken(parsePtr, 1), envPtr, 1);
    KivPushLiteral(envPtr, "::", 2);
    KivEmitInstruction(envPtr, INST_OVER, 1, 0);
    KivEmitInstruction(envPtr, INST_STRRFIND, 0, 0);
    KivEmitInstruction(envPtr, INST_DUP, 0, 0);
    KivPushLiteral(envPtr, "0", 1);
    KivEmitInstruction(envPtr, INST_GE, 0, 0);
    KivEmitInstruction(envPtr, INST_ADD, 0, 0);
    KivPushLiteral(envPtr, "1", 1);
    KivEmitInstruction(envPtr, INST_ADD, 0, 0);
    KivPushLiteral(envPtr, "end", 3);
    KivEmitInstruction(envPtr, INST_STRRANGE, 0, 0);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileRegexpCmd --
 *
 *	`regexp ?-nocase? ?--? exp string`. An expression that is a plain or
 *	anchored text, or close enough to a glob pattern, is matched with
 *	string instructions; any other with the regexp instruction.
 *
 *	The command reads its switches exactly, and reads any expression
 *	beginning with "-" as a switch unless "--" came first: so only
 *	"-nocase" itself is taken, and an expression whose value is not
 *	known without "--" is left to the command.
 *
 *----------------------------------------------------------------------
 */

/*
 * RegexpSwitches --
 *
 *	What the switch words of one `regexp` command said.
 */

struct RegexpSwitches {
    bool nocase;			/* "-nocase" was given. */
    bool sawEnd;			/* "--" ended the switches. */
    int exprIdx;			/* Word of the expression. */
};

/* Reads the switch words; KIV_ERROR when they are not compilable. */
static int
ReadRegexpSwitches(Kiv_Parse *parsePtr, RegexpSwitches *swPtr)
{
    Kiv_Token *tokenPtr = parsePtr->tokens;
    int i;

    *swPtr = RegexpSwitches{false, false, 0};
    for (i = 1; i < parsePtr->wordCount - 2; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	if (IsLiteral(tokenPtr, "--")) {
	    swPtr->sawEnd = true;
	    i++;
	    break;
	}
	if (!IsLiteral(tokenPtr, "-nocase")) {
	    return KIV_ERROR;
	}
	swPtr->nocase = true;
    }
    if (parsePtr->wordCount - i != 2) {
	return KIV_ERROR;
    }
    swPtr->exprIdx = i;
    return KIV_OK;
}

/* Emits the match of a known expression; KIV_ERROR declines. */
static int
CompileKnownRegexp(Kiv_Interp *interp, Kiv_Obj *exprObj,
	const RegexpSwitches *swPtr, Kiv_Token *stringTokenPtr,
	CompileEnv *envPtr)
{
    int length, exact;
    const char *bytes = Kiv_GetStringFromObj(exprObj, &length);
    Kiv_DString pattern;

    if (bytes[0] == '-' && !swPtr->sawEnd) {
	return KIV_ERROR;
    }
    if (length == 0) {
	KivCompileWord(interp, stringTokenPtr, envPtr, swPtr->exprIdx + 1);
	KivEmitInstruction(envPtr, INST_POP, 0, 0);
	KivPushLiteral(envPtr, "1", 1);
	return KIV_OK;
    }
    if (KivReToGlob(NULL, bytes, length, &pattern, &exact) != KIV_OK) {
	KivPushLiteral(envPtr, bytes, length);
	KivCompileWord(interp, stringTokenPtr, envPtr, swPtr->exprIdx + 1);
	KivEmitInstruction(envPtr, INST_REGEXP,
		RX_ADVANCED | (swPtr->nocase ? RX_NOCASE : 0), 0);
	return KIV_OK;
    }
    KivPushLiteral(envPtr, Kiv_DStringValue(&pattern),
	    Kiv_DStringLength(&pattern));
    Kiv_DStringFree(&pattern);
    KivCompileWord(interp, stringTokenPtr, envPtr, swPtr->exprIdx + 1);
    if (exact && !swPtr->nocase) {
	KivEmitInstruction(envPtr, INST_STREQ, 0, 0);
    } else {
	KivEmitInstruction(envPtr, INST_STRMATCH, swPtr->nocase ? 1 : 0, 0);
    }
    return KIV_OK;
}

int
KivCompileRegexpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    RegexpSwitches sw;

    if (parsePtr->wordCount < 3 || ReadRegexpSwitches(parsePtr, &sw)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_Token *exprTokenPtr = KivWordToken(parsePtr, sw.exprIdx);
    Kiv_Token *stringTokenPtr = KivTokenAfter(exprTokenPtr);
    Kiv_Obj *exprObj = Kiv_NewObj();
    Kiv_IncrRefCount(exprObj);

    int result;
    if (KivWordKnownAtCompileTime(exprTokenPtr, exprObj)) {
	result = CompileKnownRegexp(interp, exprObj, &sw, stringTokenPtr,
		envPtr);
    } else if (!sw.sawEnd) {
	result = KIV_ERROR;
    } else {
	KivCompileWord(interp, exprTokenPtr, envPtr, sw.exprIdx);
	KivCompileWord(interp, stringTokenPtr, envPtr, sw.exprIdx + 1);
	KivEmitInstruction(envPtr, INST_REGEXP,
		RX_ADVANCED | (sw.nocase ? RX_NOCASE : 0), 0);
	result = KIV_OK;
    }
    Kiv_DecrRefCount(exprObj);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileRegsubCmd --
 *
 *	`regsub -all ?--? exp string subSpec` where the expression is a
 *	plain text found anywhere and subSpec has no "&" or backslash: every
 *	occurrence of the text is replaced, which is what strmap does.
 *
 *----------------------------------------------------------------------
 */

/*
 * The text a known expression matches anywhere ("*text*" as a glob with
 * no glob characters in text), in *textPtr (initialised here).
 */

static bool
PlainRegsubText(Kiv_Obj *exprObj, Kiv_DString *textPtr)
{
    int length, exact;
    const char *bytes = Kiv_GetStringFromObj(exprObj, &length);
    Kiv_DString pattern;

    Kiv_DStringInit(textPtr);
    if (KivReToGlob(NULL, bytes, length, &pattern, &exact) != KIV_OK) {
	return false;
    }
    const char *glob = Kiv_DStringValue(&pattern);
    int globLen = Kiv_DStringLength(&pattern);
    bool plain = !exact && globLen > 2 && glob[0] == '*'
	    && glob[globLen - 1] == '*';
    for (int i = 1; plain && i < globLen - 1; i++) {
	plain = (memchr("*?[\\", glob[i], 4) == NULL);
    }
    if (plain) {
	Kiv_DStringAppend(textPtr, glob + 1, globLen - 2);
    }
    Kiv_DStringFree(&pattern);
    return plain;
}

/* Whether a known subSpec is free of "&" and backslashes. */
static bool
IsPlainSubSpec(Kiv_Obj *subSpecObj)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(subSpecObj, &length);

    return memchr(bytes, '&', (size_t) length) == NULL
	    && memchr(bytes, '\\', (size_t) length) == NULL;
}

int
KivCompileRegsubCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount;

    if (numWords < 5 || numWords > 6) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    if (!IsLiteral(tokenPtr, "-all")) {
	return KIV_ERROR;
    }
    tokenPtr = KivTokenAfter(tokenPtr);
    if (numWords == 6) {
	if (!IsLiteral(tokenPtr, "--")) {
	    return KIV_ERROR;
	}
	tokenPtr = KivTokenAfter(tokenPtr);
    }
    Kiv_Token *stringTokenPtr = KivTokenAfter(tokenPtr);
    Kiv_Obj *exprObj = Kiv_NewObj(), *subSpecObj = Kiv_NewObj();
    Kiv_IncrRefCount(exprObj);
    Kiv_IncrRefCount(subSpecObj);

    Kiv_DString text;
    bool compilable = KivWordKnownAtCompileTime(tokenPtr, exprObj)
	    && KivWordKnownAtCompileTime(KivTokenAfter(stringTokenPtr),
		    subSpecObj)
	    && (numWords == 6 || Kiv_GetString(exprObj)[0] != '-')
	    && IsPlainSubSpec(subSpecObj)
	    && PlainRegsubText(exprObj, &text);
    if (compilable) {
	KivPushLiteral(envPtr, Kiv_DStringValue(&text),
		Kiv_DStringLength(&text));
	int length;
	const char *bytes = Kiv_GetStringFromObj(subSpecObj, &length);
	KivPushLiteral(envPtr, bytes, length);
	KivCompileWord(interp, stringTokenPtr, envPtr, numWords - 2);
	KivEmitInstruction(envPtr, INST_STRMAP, 0, 0);
	Kiv_DStringFree(&text);
    }
    Kiv_DecrRefCount(exprObj);
    Kiv_DecrRefCount(subSpecObj);
    return compilable ? KIV_OK : KIV_ERROR;
}
