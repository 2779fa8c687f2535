/*
 * kivCompCmds.cpp --
 *
 *	Compile procedures of the commands from "append" to "format": the
 *	variable appends, the array subcommands, break/continue, catch,
 *	error, the dictionary subcommands, the for/foreach/lmap loops and
 *	format. Each emits inline code that behaves exactly like invoking the
 *	command, or declines so that a plain invocation is compiled.
 */

#include "kivInt.h"
#include "kivCompile.h"

#include <stddef.h>
#include <stdio.h>

/*
 *----------------------------------------------------------------------
 *
 * Helpers shared by the compilers of this file.
 *
 *----------------------------------------------------------------------
 */

static void
EmitStoreLocal(CompileEnv *envPtr, int index)
{
    KivEmitLocalInst(envPtr, INST_STORE_SCALAR1, INST_STORE_SCALAR4, index);
}

static void
EmitLoadLocal(CompileEnv *envPtr, int index)
{
    KivEmitLocalInst(envPtr, INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, index);
}

static void
EmitPop(CompileEnv *envPtr)
{
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
}

/*
 * The compiled local of a word that names a plain local scalar: literal,
 * acceptable to KivIsLocalScalar, and in a procedure body. -1 otherwise.
 */

static int
LocalScalarOfWord(Kiv_Token *tokenPtr, CompileEnv *envPtr)
{
    if (!KivIsSimpleWord(tokenPtr)
	    || !KivIsLocalScalar(tokenPtr[1].start, tokenPtr[1].size)) {
	return -1;
    }
    return KivFindCompiledLocal(tokenPtr[1].start, tokenPtr[1].size, 1,
	    envPtr);
}

/* A new anonymous temporary, or -1 outside a procedure body. */
static int
AnonymousLocal(CompileEnv *envPtr)
{
    return KivFindCompiledLocal(NULL, 0, 1, envPtr);
}

/*
 * Raises an error with fixed message and return options when executed:
 * message and options literals, then returnImm with code 1, level 0. The
 * code after it is not reached from here, so the depth is put back.
 */

static void
EmitRaiseError(CompileEnv *envPtr, const char *message, const char *options)
{
    int savedDepth = envPtr->currStackDepth;

    KivPushLiteral(envPtr, message, -1);
    KivPushLiteral(envPtr, options, -1);
    KivEmitInstruction(envPtr, INST_RETURN_IMM, KIV_ERROR, 0);
    envPtr->currStackDepth = savedDepth;
}

/*
 * Patches a short forward jump whose target is here; such jumps span a
 * few fixed instructions, so growing is an internal error.
 */

static void
FixShortJumpHere(CompileEnv *envPtr, JumpFixup *fixupPtr, const char *what)
{
    int distance = KivCurrentOffset(envPtr) - (int) fixupPtr->codeOffset;

    if (KivFixupForwardJump(envPtr, fixupPtr, distance, 127)) {
	Kiv_Panic(what, distance);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileAppendCmd --
 *
 *	`append varName ?value ...?`: with no value a read of the variable;
 *	with one value the append instruction that fits the variable; with
 *	several, a local scalar only, appended to once per value.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileAppendCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numValues = parsePtr->wordCount - 2;
    int localIndex, isScalar;

    if (numValues < 0) {
	return KIV_ERROR;
    }
    Kiv_Token *varTokenPtr = KivWordToken(parsePtr, 1);
    if (numValues > 1) {
	localIndex = LocalScalarOfWord(varTokenPtr, envPtr);
	if (localIndex < 0) {
	    return KIV_ERROR;
	}
	Kiv_Token *tokenPtr = varTokenPtr;
	for (int i = 0; i < numValues; i++) {
	    tokenPtr = KivTokenAfter(tokenPtr);
	    KivCompileWord(interp, tokenPtr, envPtr, i + 2);
	}
	KivEmitInstruction(envPtr, INST_REVERSE, numValues, 0);
	for (int i = 0; i < numValues; i++) {
	    if (i > 0) {
		EmitPop(envPtr);
	    }
	    KivEmitLocalInst(envPtr, INST_APPEND_SCALAR1, INST_APPEND_SCALAR4,
		    localIndex);
	}
	return KIV_OK;
    }

    KivSetLineInformation(envPtr, 1);
    KivPushVarName(interp, varTokenPtr, envPtr, 0, &localIndex, &isScalar);
    if (numValues == 0) {
	KivEmitVarInst(envPtr, &kivLoadOps, localIndex, isScalar, 0);
	return KIV_OK;
    }
    KivCompileWord(interp, KivTokenAfter(varTokenPtr), envPtr, 2);
    KivEmitVarInst(envPtr, &kivAppendOps, localIndex, isScalar, 0);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileBreakCmd / KivCompileContinueCmd --
 *
 *	Inside a loop compiled in this code: a jump to the loop's break or
 *	continue target, after dropping what the loop body pushed. Anywhere
 *	else the code is raised with returnImm, so that it leaves the
 *	compiled code as the command would.
 *
 *----------------------------------------------------------------------
 */

static int
CompileLoopExit(Kiv_Parse *parsePtr, CompileEnv *envPtr, int code)
{
    ExceptionAux *auxPtr;

    if (parsePtr->wordCount != 1) {
	return KIV_ERROR;
    }
    ExceptionRange *rangePtr = KivGetInnermostExceptionRange(envPtr, code,
	    &auxPtr);
    if (rangePtr != NULL && rangePtr->type == LOOP_EXCEPTION_RANGE) {
	KivCleanupStackForBreakContinue(envPtr, auxPtr);
	if (code == KIV_BREAK) {
	    KivAddLoopBreakFixup(envPtr, auxPtr);
	} else {
	    KivAddLoopContinueFixup(envPtr, auxPtr);
	}
	/* The jump never falls through; count the command's result. */
	KivAdjustStackDepth(1, envPtr);
	return KIV_OK;
    }
    KivPushLiteral(envPtr, "", 0);
    KivEmitInstruction(envPtr, INST_DUP, 0, 0);
    KivEmitInstruction(envPtr, INST_RETURN_IMM, code, 0);
    return KIV_OK;
}

int
KivCompileBreakCmd(Kiv_Interp *, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileLoopExit(parsePtr, envPtr, KIV_BREAK);
}

int
KivCompileContinueCmd(Kiv_Interp *, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileLoopExit(parsePtr, envPtr, KIV_CONTINUE);
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileErrorCmd --
 *
 *	`error message`: the message raised with the options "-code error
 *	-level 0" through returnStk. The forms with error information or an
 *	error code are invoked.
 *
 *	returnStk takes the options on the top of the stack and the value
 *	below them, so the message is pushed first.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileErrorCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 2) {
	return KIV_ERROR;
    }
    KivCompileWord(interp, KivWordToken(parsePtr, 1), envPtr, 1);
    KivPushLiteral(envPtr, "-code error -level 0", -1);
    KivEmitInstruction(envPtr, INST_RETURN_STK, 0, 0);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileForCmd --
 *
 *	`for start test next body`: the start script, a jump to the test,
 *	the body and the next script each in a loop range (continue in the
 *	body goes to the next script; the next script's range passes
 *	continue outwards), then the test jumping back to the body.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileForCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    JumpFixup jumpToTest;

    if (parsePtr->wordCount != 5) {
	return KIV_ERROR;
    }
    Kiv_Token *startTokenPtr = KivWordToken(parsePtr, 1);
    Kiv_Token *testTokenPtr = KivTokenAfter(startTokenPtr);
    Kiv_Token *nextTokenPtr = KivTokenAfter(testTokenPtr);
    Kiv_Token *bodyTokenPtr = KivTokenAfter(nextTokenPtr);
    if (!KivIsSimpleWord(testTokenPtr) || !KivIsSimpleWord(nextTokenPtr)
	    || !KivIsSimpleWord(bodyTokenPtr)) {
	return KIV_ERROR;
    }

    /* Steps 1 and 2: the start script, the jump to the test. */
    KivCompileBodyWord(interp, startTokenPtr, envPtr, 1);
    EmitPop(envPtr);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &jumpToTest);

    /* Step 3: the body. */
    int bodyRange = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, envPtr);
    KivExceptionRangeStarts(envPtr, bodyRange);
    KivCompileBodyWord(interp, bodyTokenPtr, envPtr, 4);
    KivExceptionRangeEnds(envPtr, bodyRange);
    EmitPop(envPtr);

    /* Step 4: the next script. */
    int nextRange = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, envPtr);
    envPtr->exceptAuxArrayPtr[nextRange].supportsContinue = 0;
    KivExceptionRangeStarts(envPtr, nextRange);
    KivCompileBodyWord(interp, nextTokenPtr, envPtr, 3);
    KivExceptionRangeEnds(envPtr, nextRange);
    EmitPop(envPtr);

    /*
     * Steps 5 and 6: the test. Both ranges were created after the jump,
     * so widening it moves their offsets with the code.
     */

    KivFixupForwardJump(envPtr, &jumpToTest,
	    KivCurrentOffset(envPtr) - (int) jumpToTest.codeOffset, 127);
    KivSetLineInformation(envPtr, 2);
    KivCompileExprWords(interp, testTokenPtr, 1, envPtr);
    int bodyStart = envPtr->exceptArrayPtr[bodyRange].codeOffset;
    int jumpDist = KivCurrentOffset(envPtr) - bodyStart;
    if (jumpDist > 127) {
	KivEmitInstruction(envPtr, INST_JUMP_TRUE4, -jumpDist, 0);
    } else {
	KivEmitInstruction(envPtr, INST_JUMP_TRUE1, -jumpDist, 0);
    }

    /* Step 7: the targets of break and continue. */
    ExceptionRange *bodyPtr = &envPtr->exceptArrayPtr[bodyRange];
    ExceptionRange *nextPtr = &envPtr->exceptArrayPtr[nextRange];
    bodyPtr->continueOffset = nextPtr->codeOffset;
    bodyPtr->breakOffset = nextPtr->breakOffset = KivCurrentOffset(envPtr);
    KivFinalizeLoopExceptionRange(envPtr, bodyRange);
    KivFinalizeLoopExceptionRange(envPtr, nextRange);
    KivPushLiteral(envPtr, "", 0);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileForeachCmd / KivCompileLmapCmd --
 *
 *	`foreach varList list ?varList list ...? body` and `lmap`, in a
 *	procedure body with literal variable lists of plain local names: the
 *	value lists are kept in temporaries, foreach_step4 assigns the loop
 *	variables of each round, and lmap appends each result of the body to
 *	a temporary that becomes the command's value.
 *
 *----------------------------------------------------------------------
 */

/*
 * The variable names of a literal variable-list word, as a held list
 * value, when it is a non-empty list of plain local names; else NULL.
 */

static Kiv_Obj *
LocalNameList(Kiv_Token *tokenPtr)
{
    Kiv_Obj **names;
    int numNames;

    if (!KivIsSimpleWord(tokenPtr)) {
	return NULL;
    }
    Kiv_Obj *listPtr = Kiv_NewStringObj(tokenPtr[1].start, tokenPtr[1].size);
    Kiv_IncrRefCount(listPtr);
    bool usable = Kiv_ListObjGetElements(NULL, listPtr, &numNames, &names)
	    == KIV_OK && numNames > 0;
    for (int i = 0; usable && i < numNames; i++) {
	int length;
	const char *name = Kiv_GetStringFromObj(names[i], &length);
	usable = KivIsLocalScalar(name, length);
    }
    if (!usable) {
	Kiv_DecrRefCount(listPtr);
	return NULL;
    }
    return listPtr;
}

/* Whether every variable-list word of the loop is usable. */
static bool
UsableVarLists(Kiv_Parse *parsePtr, int numLists)
{
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);

    for (int i = 0; i < numLists; i++) {
	Kiv_Obj *namesPtr = LocalNameList(tokenPtr);
	if (namesPtr == NULL) {
	    return false;
	}
	Kiv_DecrRefCount(namesPtr);
	tokenPtr = KivTokenAfter(KivTokenAfter(tokenPtr));
    }
    return true;
}

/*
 * Builds the ForeachInfo of a loop whose variable lists are usable: the
 * value-list temporaries and the loop counter are created first (so that
 * the value-list temporaries are consecutive), then the named variables.
 */

static ForeachInfo *
BuildForeachInfo(Kiv_Parse *parsePtr, CompileEnv *envPtr, int numLists)
{
    ForeachInfo *infoPtr = (ForeachInfo *) Kiv_Alloc((unsigned)
	    (offsetof(ForeachInfo, varLists)
	    + numLists * sizeof(ForeachVarList *)));

    infoPtr->numLists = numLists;
    infoPtr->firstValueTemp = (unsigned) AnonymousLocal(envPtr);
    for (int i = 1; i < numLists; i++) {
	AnonymousLocal(envPtr);
    }
    infoPtr->loopCtTemp = (unsigned) AnonymousLocal(envPtr);

    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 1);
    for (int i = 0; i < numLists; i++) {
	Kiv_Obj *namesPtr = LocalNameList(tokenPtr);
	Kiv_Obj **names;
	int numVars;
	Kiv_ListObjGetElements(NULL, namesPtr, &numVars, &names);
	ForeachVarList *varListPtr = (ForeachVarList *) Kiv_Alloc((unsigned)
		(offsetof(ForeachVarList, varIndexes) + numVars * sizeof(int)));
	varListPtr->numVars = numVars;
	for (int j = 0; j < numVars; j++) {
	    int length;
	    const char *name = Kiv_GetStringFromObj(names[j], &length);
	    varListPtr->varIndexes[j] = KivFindCompiledLocal(name, length, 1,
		    envPtr);
	}
	Kiv_DecrRefCount(namesPtr);
	infoPtr->varLists[i] = varListPtr;
	tokenPtr = KivTokenAfter(KivTokenAfter(tokenPtr));
    }
    return infoPtr;
}

/* Rewrites a backward jump at `offset` to reach `distance` bytes back. */
static void
SetBackwardJump(CompileEnv *envPtr, int offset, int distance)
{
    unsigned char *pc = envPtr->codeStart + offset;

    if (*pc == INST_JUMP1) {
	KivStoreInt1AtPtr(-distance, pc + 1);
    } else {
	KivStoreInt4AtPtr(-distance, pc + 1);
    }
}

static int
CompileEachloopCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	CompileEnv *envPtr, bool collect)
{
    int numWords = parsePtr->wordCount;
    JumpFixup jumpToEnd;

    if (envPtr->procPtr == NULL || numWords < 4 || (numWords % 2) != 0) {
	return KIV_ERROR;
    }
    Kiv_Token *bodyTokenPtr = KivWordToken(parsePtr, numWords - 1);
    int numLists = (numWords - 2) / 2;
    if (!KivIsSimpleWord(bodyTokenPtr) || !UsableVarLists(parsePtr, numLists)) {
	return KIV_ERROR;
    }

    /* Steps 1 and 2: the temporaries, the loop data, the loop range. */
    int collectVar = collect ? AnonymousLocal(envPtr) : -1;
    ForeachInfo *infoPtr = BuildForeachInfo(parsePtr, envPtr, numLists);
    int firstValueTemp = (int) infoPtr->firstValueTemp;
    int infoIndex = KivCreateAuxData(infoPtr, &kivForeachInfoType, envPtr);
    int range = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, envPtr);

    /* Step 3: the value lists into their temporaries. */
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 2);
    for (int i = 0; i < numLists; i++) {
	KivCompileWord(interp, tokenPtr, envPtr, 2 + 2 * i);
	EmitStoreLocal(envPtr, firstValueTemp + i);
	EmitPop(envPtr);
	tokenPtr = KivTokenAfter(KivTokenAfter(tokenPtr));
    }

    /* Steps 4 to 6: the collected list, the loop start and its test. */
    if (collect) {
	KivPushLiteral(envPtr, "", 0);
	EmitStoreLocal(envPtr, collectVar);
	EmitPop(envPtr);
    }
    KivEmitInstruction(envPtr, INST_FOREACH_START4, infoIndex, 0);
    int continueOffset = KivCurrentOffset(envPtr);
    envPtr->exceptArrayPtr[range].continueOffset = continueOffset;
    KivEmitInstruction(envPtr, INST_FOREACH_STEP4, infoIndex, 0);
    KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &jumpToEnd);

    /* Steps 7 and 8: the body, and its result collected. */
    KivExceptionRangeStarts(envPtr, range);
    KivCompileBodyWord(interp, bodyTokenPtr, envPtr, numWords - 1);
    KivExceptionRangeEnds(envPtr, range);
    if (collect) {
	KivEmitLocalInst(envPtr, INST_LAPPEND_SCALAR1, INST_LAPPEND_SCALAR4,
		collectVar);
    }

    /*
     * Steps 9 and 10: back to the test. The jump to the end lies between
     * the two, so when it widens the backward jump is rewritten 3 bytes
     * longer; the short form is only used where that still fits.
     */

    EmitPop(envPtr);
    int jumpBackOffset = KivCurrentOffset(envPtr);
    int jumpBackDist = jumpBackOffset - continueOffset;
    if (jumpBackDist > 120) {
	KivEmitInstruction(envPtr, INST_JUMP4, -jumpBackDist, 0);
    } else {
	KivEmitInstruction(envPtr, INST_JUMP1, -jumpBackDist, 0);
    }
    if (KivFixupForwardJump(envPtr, &jumpToEnd,
	    KivCurrentOffset(envPtr) - (int) jumpToEnd.codeOffset, 127)) {
	envPtr->exceptArrayPtr[range].codeOffset += 3;
	SetBackwardJump(envPtr, jumpBackOffset + 3, jumpBackDist + 3);
    }

    /* Steps 11 and 12: the break target and the command's value. */
    envPtr->exceptArrayPtr[range].breakOffset = KivCurrentOffset(envPtr);
    KivFinalizeLoopExceptionRange(envPtr, range);
    if (collect) {
	EmitLoadLocal(envPtr, collectVar);
	KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, collectVar);
    } else {
	KivPushLiteral(envPtr, "", 0);
    }
    return KIV_OK;
}

int
KivCompileForeachCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileEachloopCmd(interp, parsePtr, envPtr, false);
}

int
KivCompileLmapCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileEachloopCmd(interp, parsePtr, envPtr, true);
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileCatchCmd --
 *
 *	`catch script ?resultVarName? ?optionVarName?`: the script in a
 *	catch range (inline when literal, else evaluated from the stack);
 *	normal completion yields 0, the catch target the return code, and
 *	the result and options go to their compiled locals.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileCatchCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount;
    int resultIndex = -1, optsIndex = -1;

    if (numWords < 2 || numWords > 4) {
	return KIV_ERROR;
    }
    Kiv_Token *cmdTokenPtr = KivWordToken(parsePtr, 1);
    if (numWords >= 3) {
	resultIndex = LocalScalarOfWord(KivTokenAfter(cmdTokenPtr), envPtr);
	if (resultIndex < 0) {
	    return KIV_ERROR;
	}
    }
    if (numWords == 4) {
	optsIndex = LocalScalarOfWord(KivWordToken(parsePtr, 3), envPtr);
	if (optsIndex < 0) {
	    return KIV_ERROR;
	}
    }

    /* Steps 1 and 2: the range and the script. */
    int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    bool literalScript = KivIsSimpleWord(cmdTokenPtr);
    if (!literalScript) {
	KivCompileWord(interp, cmdTokenPtr, envPtr, 1);
    }
    int catchDepth = envPtr->currStackDepth;
    KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, range, 0);
    KivExceptionRangeStarts(envPtr, range);
    if (literalScript) {
	KivCompileBodyWord(interp, cmdTokenPtr, envPtr, 1);
    } else {
	KivEmitInstruction(envPtr, INST_DUP, 0, 0);
	KivEmitInstruction(envPtr, INST_EVAL_STK, 0, 0);
    }

    /* Steps 3 and 4: normal completion, and the catch target. */
    JumpFixup jumpFixup;
    if (resultIndex >= 0) {
	KivPushLiteral(envPtr, "0", 1);
	KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &jumpFixup);
    } else {
	EmitPop(envPtr);
	KivPushLiteral(envPtr, "0", 1);
	KivEmitInstruction(envPtr, INST_JUMP1, 3, 0);
    }
    envPtr->currStackDepth = catchDepth;
    envPtr->exceptArrayPtr[range].catchOffset = KivCurrentOffset(envPtr);
    if (resultIndex >= 0) {
	KivEmitInstruction(envPtr, INST_PUSH_RESULT, 0, 0);
    }
    KivEmitInstruction(envPtr, INST_PUSH_RETURN_CODE, 0, 0);

    /* Step 5: the join. */
    if (resultIndex >= 0) {
	FixShortJumpHere(envPtr, &jumpFixup,
		"KivCompileCatchCmd: bad jump distance %d");
    }
    if (optsIndex >= 0) {
	KivEmitInstruction(envPtr, INST_PUSH_RETURN_OPTS, 0, 0);
    }
    KivExceptionRangeEnds(envPtr, range);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);

    /* Step 6: result, code, options -> the variables; the code stays. */
    if (optsIndex >= 0) {
	KivEmitInstruction(envPtr, INST_REVERSE, 3, 0);
	EmitStoreLocal(envPtr, resultIndex);
	EmitPop(envPtr);
	KivEmitInstruction(envPtr, INST_REVERSE, 2, 0);
	EmitStoreLocal(envPtr, optsIndex);
	EmitPop(envPtr);
    } else if (resultIndex >= 0) {
	KivEmitInstruction(envPtr, INST_REVERSE, 2, 0);
	EmitStoreLocal(envPtr, resultIndex);
	EmitPop(envPtr);
    }

    /* Step 7: drop the script value of a non-literal script. */
    if (!literalScript) {
	KivEmitInstruction(envPtr, INST_REVERSE, 2, 0);
	EmitPop(envPtr);
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileFormatCmd --
 *
 *	`format formatString ?arg ...?`: with everything known at compile
 *	time the formatted text is pushed as a literal; a known format whose
 *	only directives are %s and %% becomes a concatenation of its pieces
 *	and the arguments.
 *
 *----------------------------------------------------------------------
 */

#define FORMAT_MAX_ARGS	125		/* Pieces then fit in one concat1. */

/*
 * The formatted text, when the format and every argument are known at
 * compile time and formatting succeeds; otherwise NULL (and the
 * interpreter result is left empty).
 */

static Kiv_Obj *
FormatAtCompileTime(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Kiv_Obj *formatPtr)
{
    int numArgs = parsePtr->wordCount - 2;
    Kiv_Obj **argv = (Kiv_Obj **) KivStackAlloc(interp,
	    (numArgs + 1) * (int) sizeof(Kiv_Obj *));
    Kiv_Obj *resultPtr = NULL;
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 2);
    int known = 0;

    for (; known < numArgs; known++, tokenPtr = KivTokenAfter(tokenPtr)) {
	argv[known] = Kiv_NewObj();
	Kiv_IncrRefCount(argv[known]);
	if (!KivWordKnownAtCompileTime(tokenPtr, argv[known])) {
	    Kiv_DecrRefCount(argv[known]);
	    break;
	}
    }
    if (known == numArgs) {
	resultPtr = Kiv_Format(interp, Kiv_GetString(formatPtr), numArgs,
		argv);
	Kiv_ResetResult(interp);
    }
    for (int i = 0; i < known; i++) {
	Kiv_DecrRefCount(argv[i]);
    }
    KivStackFree(interp, argv);
    return resultPtr;
}

/* Pushes the text gathered so far, if any, and empties it; 1 if pushed. */
static int
PushTextPiece(CompileEnv *envPtr, Kiv_Obj *textPtr)
{
    int length;
    const char *text = Kiv_GetStringFromObj(textPtr, &length);

    if (length == 0) {
	return 0;
    }
    KivPushLiteral(envPtr, text, length);
    Kiv_SetObjLength(textPtr, 0);
    return 1;
}

/*
 * Splits a format of %s and %% directives into its pieces, pushing the
 * text pieces and the arguments in order; the number of values pushed,
 * or -1 (nothing pushed) for any other format or argument count.
 */

static int
PushFormatPieces(Kiv_Interp *interp, Kiv_Parse *parsePtr, Kiv_Obj *formatPtr,
	CompileEnv *envPtr)
{
    int length, numArgs = parsePtr->wordCount - 2, numDirectives = 0;
    const char *bytes = Kiv_GetStringFromObj(formatPtr, &length);
    const char *end = bytes + length;

    for (const char *p = bytes; p < end; p++) {
	if (*p != '%') {
	    continue;
	}
	if (p + 1 == end || (p[1] != 's' && p[1] != '%')) {
	    return -1;
	}
	numDirectives += (*++p == 's');
    }
    if (numDirectives != numArgs || numArgs > FORMAT_MAX_ARGS) {
	return -1;
    }

    Kiv_Obj *textPtr = Kiv_NewObj();
    Kiv_Token *argTokenPtr = KivWordToken(parsePtr, 2);
    const char *start = bytes;
    int numPieces = 0, arg = 0;
    Kiv_IncrRefCount(textPtr);
    for (const char *p = bytes; p < end; p++) {
	if (*p != '%') {
	    continue;
	}
	Kiv_AppendToObj(textPtr, start, (int) (p - start));
	start = p + 2;
	if (*++p == '%') {
	    Kiv_AppendToObj(textPtr, "%", 1);
	    continue;
	}
	numPieces += PushTextPiece(envPtr, textPtr);
	KivCompileWord(interp, argTokenPtr, envPtr, 2 + arg++);
	argTokenPtr = KivTokenAfter(argTokenPtr);
	numPieces++;
    }
    Kiv_AppendToObj(textPtr, start, (int) (end - start));
    numPieces += PushTextPiece(envPtr, textPtr);
    Kiv_DecrRefCount(textPtr);
    return numPieces;
}

int
KivCompileFormatCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount < 2) {
	return KIV_ERROR;
    }
    Kiv_Obj *formatPtr = Kiv_NewObj();
    Kiv_IncrRefCount(formatPtr);
    int result = KIV_ERROR;
    if (KivWordKnownAtCompileTime(KivWordToken(parsePtr, 1), formatPtr)) {
	Kiv_Obj *textPtr = FormatAtCompileTime(interp, parsePtr, formatPtr);
	if (textPtr != NULL) {
	    KivEmitPush(KivAddLiteralObj(envPtr, textPtr, NULL), envPtr);
	    result = KIV_OK;
	} else {
	    int numPieces = PushFormatPieces(interp, parsePtr, formatPtr,
		    envPtr);
	    if (numPieces == 0) {
		KivPushLiteral(envPtr, "", 0);
	    } else if (numPieces > 1) {
		KivEmitInstruction(envPtr, INST_CONCAT1, numPieces, 0);
	    }
	    result = (numPieces >= 0) ? KIV_OK : KIV_ERROR;
	}
    }
    Kiv_DecrRefCount(formatPtr);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * The `array` subcommands with compilers: exists, set, unset. The
 * variable must not be named as an array element.
 *
 *----------------------------------------------------------------------
 */

/* Pushes what the array instructions need for the variable word. */
static bool
PushArrayName(Kiv_Interp *interp, Kiv_Token *tokenPtr, CompileEnv *envPtr,
	int *localIndexPtr)
{
    int isScalar;

    KivSetLineInformation(envPtr, 1);
    KivPushVarName(interp, tokenPtr, envPtr, KIV_PUSH_VAR_NO_ELEMENT,
	    localIndexPtr, &isScalar);
    return isScalar;
}

int
KivCompileArrayExistsCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int localIndex;

    if (parsePtr->wordCount != 2
	    || !PushArrayName(interp, KivWordToken(parsePtr, 1), envPtr,
	    &localIndex)) {
	return KIV_ERROR;
    }
    if (localIndex >= 0) {
	KivEmitInstruction(envPtr, INST_ARRAY_EXISTS_IMM, localIndex, 0);
    } else {
	KivEmitInstruction(envPtr, INST_ARRAY_EXISTS_STK, 0, 0);
    }
    return KIV_OK;
}

/*
 * Makes the variable an array unless it is one; for a name on the stack
 * the name stays, `depth` places below the top.
 */

static void
EmitEnsureArray(CompileEnv *envPtr, int localIndex, int depth)
{
    JumpFixup isArray;

    if (localIndex >= 0) {
	KivEmitInstruction(envPtr, INST_ARRAY_EXISTS_IMM, localIndex, 0);
	KivEmitForwardJump(envPtr, KIV_TRUE_JUMP, &isArray);
	KivEmitInstruction(envPtr, INST_ARRAY_MAKE_IMM, localIndex, 0);
    } else {
	KivEmitInstruction(envPtr, INST_OVER, depth, 0);
	KivEmitInstruction(envPtr, INST_ARRAY_EXISTS_STK, 0, 0);
	KivEmitForwardJump(envPtr, KIV_TRUE_JUMP, &isArray);
	KivEmitInstruction(envPtr, INST_OVER, depth, 0);
	KivEmitInstruction(envPtr, INST_ARRAY_MAKE_STK, 0, 0);
    }
    FixShortJumpHere(envPtr, &isArray, "KivCompileArraySetCmd: bad jump "
	    "distance %d");
}

/*
 * The list of a compile-time known `array set` word: 1 when it is a list
 * (its length in *lengthPtr), 0 when it is not known or not a list.
 */

static int
KnownListLength(Kiv_Token *tokenPtr, int *lengthPtr)
{
    Kiv_Obj *valuePtr = Kiv_NewObj();

    Kiv_IncrRefCount(valuePtr);
    int known = KivWordKnownAtCompileTime(tokenPtr, valuePtr)
	    && Kiv_ListObjLength(NULL, valuePtr, lengthPtr) == KIV_OK;
    Kiv_DecrRefCount(valuePtr);
    return known;
}

/*
 * The run-time checks of an unknown `array set` list on the stack: an odd
 * length is the command's error; an empty list only makes sure the
 * variable is an array (the element stores make it one otherwise, with
 * the messages of the command).
 */

static void
EmitArraySetChecks(CompileEnv *envPtr, int localIndex)
{
    JumpFixup isEven, notEmpty;

    KivEmitInstruction(envPtr, INST_DUP, 0, 0);
    KivEmitInstruction(envPtr, INST_LIST_LENGTH, 0, 0);
    KivEmitInstruction(envPtr, INST_DUP, 0, 0);
    KivPushLiteral(envPtr, "1", 1);
    KivEmitInstruction(envPtr, INST_BITAND, 0, 0);
    KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &isEven);
    EmitRaiseError(envPtr, "list must have an even number of elements",
	    "-errorcode {KIV ARGUMENT FORMAT}");
    FixShortJumpHere(envPtr, &isEven, "KivCompileArraySetCmd: bad jump "
	    "distance %d");
    KivEmitForwardJump(envPtr, KIV_TRUE_JUMP, &notEmpty);
    EmitEnsureArray(envPtr, localIndex, 1);
    FixShortJumpHere(envPtr, &notEmpty, "KivCompileArraySetCmd: bad jump "
	    "distance %d");
}

/*
 * Stores the pairs of the list on the stack as elements: a one-list
 * foreach loop over two temporaries, the list in a third. For a name on
 * the stack the name lies below the list.
 */

static void
EmitArraySetLoop(CompileEnv *envPtr, int localIndex)
{
    ForeachInfo *infoPtr = (ForeachInfo *) Kiv_Alloc((unsigned)
	    (offsetof(ForeachInfo, varLists) + sizeof(ForeachVarList *)));
    ForeachVarList *varListPtr = (ForeachVarList *) Kiv_Alloc((unsigned)
	    (offsetof(ForeachVarList, varIndexes) + 2 * sizeof(int)));
    JumpFixup jumpToEnd;

    infoPtr->numLists = 1;
    infoPtr->firstValueTemp = (unsigned) AnonymousLocal(envPtr);
    infoPtr->loopCtTemp = (unsigned) AnonymousLocal(envPtr);
    varListPtr->numVars = 2;
    varListPtr->varIndexes[0] = AnonymousLocal(envPtr);
    varListPtr->varIndexes[1] = AnonymousLocal(envPtr);
    infoPtr->varLists[0] = varListPtr;
    int listTemp = (int) infoPtr->firstValueTemp;
    int infoIndex = KivCreateAuxData(infoPtr, &kivForeachInfoType, envPtr);

    EmitStoreLocal(envPtr, listTemp);
    EmitPop(envPtr);
    KivEmitInstruction(envPtr, INST_FOREACH_START4, infoIndex, 0);
    int loopStart = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_FOREACH_STEP4, infoIndex, 0);
    KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &jumpToEnd);
    if (localIndex < 0) {
	KivEmitInstruction(envPtr, INST_DUP, 0, 0);
    }
    EmitLoadLocal(envPtr, varListPtr->varIndexes[0]);
    EmitLoadLocal(envPtr, varListPtr->varIndexes[1]);
    if (localIndex < 0) {
	KivEmitInstruction(envPtr, INST_STORE_ARRAY_STK, 0, 0);
    } else {
	KivEmitLocalInst(envPtr, INST_STORE_ARRAY1, INST_STORE_ARRAY4,
		localIndex);
    }
    EmitPop(envPtr);
    KivEmitInstruction(envPtr, INST_JUMP1, loopStart - KivCurrentOffset(envPtr),
	    0);
    FixShortJumpHere(envPtr, &jumpToEnd, "KivCompileArraySetCmd: bad jump "
	    "distance %d");
    KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, listTemp);
}

int
KivCompileArraySetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int localIndex, length;

    if (parsePtr->wordCount != 3) {
	return KIV_ERROR;
    }
    Kiv_Token *varTokenPtr = KivWordToken(parsePtr, 1);
    Kiv_Token *listTokenPtr = KivTokenAfter(varTokenPtr);
    bool knownList = KnownListLength(listTokenPtr, &length);

    /*
     * A known odd list is always the command's error, once the variable
     * can be looked up as a plain local (anything else may fail first).
     */

    if (knownList && (length & 1)) {
	if (LocalScalarOfWord(varTokenPtr, envPtr) < 0) {
	    return KIV_ERROR;
	}
	EmitRaiseError(envPtr, "list must have an even number of elements",
		"-errorcode {KIV ARGUMENT FORMAT}");
	KivAdjustStackDepth(1, envPtr);
	return KIV_OK;
    }
    bool onlyEnsure = knownList && length == 0;
    if (envPtr->procPtr == NULL && !onlyEnsure) {
	return KIV_ERROR;
    }
    if (!PushArrayName(interp, varTokenPtr, envPtr, &localIndex)) {
	return KIV_ERROR;
    }
    if (onlyEnsure) {
	EmitEnsureArray(envPtr, localIndex, 0);
    } else {
	KivCompileWord(interp, listTokenPtr, envPtr, 2);
	if (!knownList) {
	    EmitArraySetChecks(envPtr, localIndex);
	}
	EmitArraySetLoop(envPtr, localIndex);
    }
    if (localIndex < 0) {
	EmitPop(envPtr);
    }
    KivPushLiteral(envPtr, "", 0);
    return KIV_OK;
}

int
KivCompileArrayUnsetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    int localIndex;
    JumpFixup notArray, done;

    if (parsePtr->wordCount == 3) {
	return KivCompileBasic2ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    if (parsePtr->wordCount != 2
	    || !PushArrayName(interp, KivWordToken(parsePtr, 1), envPtr,
	    &localIndex)) {
	return KIV_ERROR;
    }
    if (localIndex >= 0) {
	KivEmitInstruction(envPtr, INST_ARRAY_EXISTS_IMM, localIndex, 0);
	KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &notArray);
	KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, localIndex);
	FixShortJumpHere(envPtr, &notArray, "KivCompileArrayUnsetCmd: bad "
		"jump distance %d");
    } else {
	KivEmitInstruction(envPtr, INST_DUP, 0, 0);
	KivEmitInstruction(envPtr, INST_ARRAY_EXISTS_STK, 0, 0);
	KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &notArray);
	KivEmitInstruction(envPtr, INST_UNSET_STK, 0, 0);
	KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &done);
	FixShortJumpHere(envPtr, &notArray, "KivCompileArrayUnsetCmd: bad "
		"jump distance %d");
	KivAdjustStackDepth(1, envPtr);
	EmitPop(envPtr);
	FixShortJumpHere(envPtr, &done, "KivCompileArrayUnsetCmd: bad jump "
		"distance %d");
    }
    KivPushLiteral(envPtr, "", 0);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * The `dict` subcommands. The parse starts at the subcommand word (word
 * 0). A dictionary variable must be a plain local named by a literal;
 * where the compiler cannot use the instructions it falls back to the
 * invocation form the subcommand's argument counts allow.
 *
 *----------------------------------------------------------------------
 */

/* dict get / dict exists: the dictionary and the key path. */
static int
CompileDictLookup(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	CompileEnv *envPtr, int opcode)
{
    int numKeys = parsePtr->wordCount - 2;

    if (numKeys < 1) {
	return KIV_ERROR;
    }
    KivPushWords(interp, parsePtr, envPtr, 1, numKeys + 1);
    KivEmitInstruction(envPtr, opcode, numKeys, 0);
    /* The dictionary below the keys is consumed too. */
    KivAdjustStackDepth(-1, envPtr);
    return KIV_OK;
}

int
KivCompileDictGetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileDictLookup(interp, parsePtr, envPtr, INST_DICT_GET);
}

int
KivCompileDictExistsCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return CompileDictLookup(interp, parsePtr, envPtr, INST_DICT_EXISTS);
}

int
KivCompileDictSetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numKeys = parsePtr->wordCount - 3;

    if (numKeys < 1) {
	return KIV_ERROR;
    }
    int dictVar = LocalScalarOfWord(KivWordToken(parsePtr, 1), envPtr);
    if (dictVar < 0) {
	return KIV_ERROR;
    }
    KivPushWords(interp, parsePtr, envPtr, 2, numKeys + 2);
    KivEmitInstruction(envPtr, INST_DICT_SET, numKeys, dictVar);
    /* The value above the keys is consumed too. */
    KivAdjustStackDepth(-1, envPtr);
    return KIV_OK;
}

int
KivCompileDictUnsetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    int numKeys = parsePtr->wordCount - 2;
    int dictVar = -1;

    if (numKeys >= 1) {
	dictVar = LocalScalarOfWord(KivWordToken(parsePtr, 1), envPtr);
    }
    if (dictVar < 0) {
	return KivCompileBasicMin2ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    KivPushWords(interp, parsePtr, envPtr, 2, numKeys + 1);
    KivEmitInstruction(envPtr, INST_DICT_UNSET, numKeys, dictVar);
    return KIV_OK;
}

/*
 * The increment of `dict incr` as an immediate operand: a literal
 * integer written in its canonical form (the command stores the word
 * itself as the value of a new key, so "0x10" must stay invoked).
 */

static bool
ImmediateIncrement(Kiv_Token *tokenPtr, int *incrPtr)
{
    char canonical[16];

    if (!KivIsSimpleWord(tokenPtr) || tokenPtr[1].size >= 12) {
	return false;
    }
    Kiv_Obj *valuePtr = Kiv_NewStringObj(tokenPtr[1].start, tokenPtr[1].size);
    Kiv_IncrRefCount(valuePtr);
    bool isInt = Kiv_GetIntFromObj(NULL, valuePtr, incrPtr) == KIV_OK;
    Kiv_DecrRefCount(valuePtr);
    if (!isInt) {
	return false;
    }
    int length = snprintf(canonical, sizeof(canonical), "%d", *incrPtr);
    return length == tokenPtr[1].size
	    && memcmp(canonical, tokenPtr[1].start, length) == 0;
}

int
KivCompileDictIncrCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount, increment = 1, dictVar = -1;

    if (numWords == 3 || numWords == 4) {
	dictVar = LocalScalarOfWord(KivWordToken(parsePtr, 1), envPtr);
    }
    if (dictVar < 0 || (numWords == 4
	    && !ImmediateIncrement(KivWordToken(parsePtr, 3), &increment))) {
	return KivCompileBasic2Or3ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    KivPushWords(interp, parsePtr, envPtr, 2, 2);
    KivEmitInstruction(envPtr, INST_DICT_INCR_IMM, increment, dictVar);
    return KIV_OK;
}

#define DICT_APPEND_MAX_VALUES	97	/* Values joined by one concat1. */

int
KivCompileDictAppendCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    int numValues = parsePtr->wordCount - 3, dictVar = -1;

    if (numValues >= 1 && numValues <= DICT_APPEND_MAX_VALUES) {
	dictVar = LocalScalarOfWord(KivWordToken(parsePtr, 1), envPtr);
    }
    if (dictVar < 0) {
	return KivCompileBasicMin2ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    KivPushWords(interp, parsePtr, envPtr, 2, numValues + 2);
    if (numValues > 1) {
	KivEmitInstruction(envPtr, INST_CONCAT1, numValues, 0);
    }
    KivEmitInstruction(envPtr, INST_DICT_APPEND, dictVar, 0);
    return KIV_OK;
}

int
KivCompileDictLappendCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 4) {
	return KIV_ERROR;
    }
    int dictVar = LocalScalarOfWord(KivWordToken(parsePtr, 1), envPtr);
    if (dictVar < 0) {
	return KivCompileBasic3ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    KivPushWords(interp, parsePtr, envPtr, 2, 3);
    KivEmitInstruction(envPtr, INST_DICT_LAPPEND, dictVar, 0);
    return KIV_OK;
}

/*
 * The dictionary of `dict create` when every word is known at compile
 * time, else NULL.
 */

static Kiv_Obj *
KnownDict(Kiv_Parse *parsePtr)
{
    Kiv_Obj *dictPtr = Kiv_NewDictObj();
    Kiv_Token *tokenPtr = parsePtr->tokens;

    Kiv_IncrRefCount(dictPtr);
    for (int i = 1; i < parsePtr->wordCount; i += 2) {
	Kiv_Obj *keyPtr = Kiv_NewObj(), *valuePtr = Kiv_NewObj();
	Kiv_IncrRefCount(keyPtr);
	Kiv_IncrRefCount(valuePtr);
	tokenPtr = KivTokenAfter(tokenPtr);
	bool known = KivWordKnownAtCompileTime(tokenPtr, keyPtr);
	tokenPtr = KivTokenAfter(tokenPtr);
	known = known && KivWordKnownAtCompileTime(tokenPtr, valuePtr);
	if (known) {
	    Kiv_DictObjPut(NULL, dictPtr, keyPtr, valuePtr);
	}
	Kiv_DecrRefCount(keyPtr);
	Kiv_DecrRefCount(valuePtr);
	if (!known) {
	    Kiv_DecrRefCount(dictPtr);
	    return NULL;
	}
    }
    return dictPtr;
}

int
KivCompileDictCreateCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if ((parsePtr->wordCount & 1) == 0) {
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = KnownDict(parsePtr);
    if (dictPtr != NULL) {
	KivEmitPush(KivAddLiteralObj(envPtr, dictPtr, NULL), envPtr);
	Kiv_DecrRefCount(dictPtr);
	return KIV_OK;
    }
    int tmp = AnonymousLocal(envPtr);
    if (tmp < 0) {
	return KIV_ERROR;
    }
    KivPushLiteral(envPtr, "", 0);
    EmitStoreLocal(envPtr, tmp);
    EmitPop(envPtr);
    for (int i = 1; i < parsePtr->wordCount; i += 2) {
	KivPushWords(interp, parsePtr, envPtr, i, i + 1);
	KivEmitInstruction(envPtr, INST_DICT_SET, 1, tmp);
	KivAdjustStackDepth(-1, envPtr);
	EmitPop(envPtr);
    }
    EmitLoadLocal(envPtr, tmp);
    KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, tmp);
    return KIV_OK;
}

/*
 * Re-raises the outcome caught by a catch range after releasing the
 * temporaries of the command: result and options captured, the catch
 * ended, the temporaries unset, returnStk (options on top).
 */

static void
EmitReraiseAfterUnset(CompileEnv *envPtr, int tmp1, int tmp2)
{
    KivEmitInstruction(envPtr, INST_PUSH_RESULT, 0, 0);
    KivEmitInstruction(envPtr, INST_PUSH_RETURN_OPTS, 0, 0);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, tmp1);
    if (tmp2 >= 0) {
	KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, tmp2);
    }
    KivEmitInstruction(envPtr, INST_RETURN_STK, 0, 0);
}

/*
 * `dict merge ?dictionary ...?`: the first dictionary verified and kept in
 * a temporary, the pairs of each later one put into it while another
 * temporary walks them; an error releases both and passes on.
 */

int
KivCompileDictMergeCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    int numDicts = parsePtr->wordCount - 1;
    JumpFixup jumpOverHandler;

    if (numDicts == 0) {
	KivPushLiteral(envPtr, "", 0);
	return KIV_OK;
    }
    if (numDicts == 1) {
	KivPushWords(interp, parsePtr, envPtr, 1, 1);
	KivEmitInstruction(envPtr, INST_DUP, 0, 0);
	KivEmitInstruction(envPtr, INST_VERIFY_DICT, 0, 0);
	return KIV_OK;
    }
    int targetTemp = AnonymousLocal(envPtr);
    int iterTemp = AnonymousLocal(envPtr);
    if (targetTemp < 0) {
	return KivCompileBasicMin2ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    int baseDepth = envPtr->currStackDepth;

    KivPushWords(interp, parsePtr, envPtr, 1, 1);
    KivEmitInstruction(envPtr, INST_DUP, 0, 0);
    KivEmitInstruction(envPtr, INST_VERIFY_DICT, 0, 0);
    EmitStoreLocal(envPtr, targetTemp);
    EmitPop(envPtr);

    int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, range, 0);
    KivExceptionRangeStarts(envPtr, range);
    for (int i = 2; i <= numDicts; i++) {
	KivPushWords(interp, parsePtr, envPtr, i, i);
	KivEmitInstruction(envPtr, INST_DICT_FIRST, iterTemp, 0);
	int firstOffset = KivCurrentOffset(envPtr);
	KivEmitInstruction(envPtr, INST_JUMP_TRUE4, 0, 0);
	int loopStart = KivCurrentOffset(envPtr);
	KivEmitInstruction(envPtr, INST_DICT_SET, 1, targetTemp);
	KivAdjustStackDepth(-1, envPtr);
	EmitPop(envPtr);
	KivEmitInstruction(envPtr, INST_DICT_NEXT, iterTemp, 0);
	KivEmitInstruction(envPtr, INST_JUMP_FALSE4,
		loopStart - KivCurrentOffset(envPtr), 0);
	KivStoreInt4AtPtr(KivCurrentOffset(envPtr) - firstOffset,
		envPtr->codeStart + firstOffset + 1);
	/* Both ways here leave the (empty) key and value of the end. */
	EmitPop(envPtr);
	EmitPop(envPtr);
	KivEmitInstruction(envPtr, INST_DICT_DONE, iterTemp, 0);
    }
    KivExceptionRangeEnds(envPtr, range);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    EmitLoadLocal(envPtr, targetTemp);
    KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, targetTemp);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &jumpOverHandler);

    envPtr->currStackDepth = baseDepth;
    envPtr->exceptArrayPtr[range].catchOffset = KivCurrentOffset(envPtr);
    EmitReraiseAfterUnset(envPtr, targetTemp, iterTemp);
    envPtr->currStackDepth = baseDepth + 1;
    FixShortJumpHere(envPtr, &jumpOverHandler, "KivCompileDictMergeCmd: "
	    "bad jump distance %d");
    return KIV_OK;
}

/*
 * `dict for {keyVar valueVar} dictionary body` and `dict map`: a temporary
 * holds the iteration, walked with dictFirst/dictNext inside a catch range
 * that releases it (and the collected dictionary of map) on any exception
 * before passing the exception on. A break out of map yields the empty
 * string, as the command does.
 */

static int
CompileDictEachCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr, bool collect)
{
    Kiv_Obj **names;
    int numNames;
    JumpFixup jumpToJoin, jumpOverHandler;

    if (parsePtr->wordCount != 4 || envPtr->procPtr == NULL) {
	return KivCompileBasic3ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    Kiv_Token *varsTokenPtr = KivWordToken(parsePtr, 1);
    Kiv_Token *bodyTokenPtr = KivWordToken(parsePtr, 3);
    Kiv_Obj *namesPtr = LocalNameList(varsTokenPtr);
    if (namesPtr == NULL || !KivIsSimpleWord(bodyTokenPtr)
	    || Kiv_ListObjGetElements(NULL, namesPtr, &numNames, &names)
	    != KIV_OK || numNames != 2) {
	if (namesPtr != NULL) {
	    Kiv_DecrRefCount(namesPtr);
	}
	return KivCompileBasic3ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    int length;
    const char *name = Kiv_GetStringFromObj(names[0], &length);
    int keyVar = KivFindCompiledLocal(name, length, 1, envPtr);
    name = Kiv_GetStringFromObj(names[1], &length);
    int valueVar = KivFindCompiledLocal(name, length, 1, envPtr);
    Kiv_DecrRefCount(namesPtr);
    int stateTemp = AnonymousLocal(envPtr);
    int collectTemp = collect ? AnonymousLocal(envPtr) : -1;
    int baseDepth = envPtr->currStackDepth;

    if (collect) {
	KivPushLiteral(envPtr, "", 0);
	EmitStoreLocal(envPtr, collectTemp);
	EmitPop(envPtr);
    }
    int catchRange = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, catchRange, 0);
    KivExceptionRangeStarts(envPtr, catchRange);
    KivPushWords(interp, parsePtr, envPtr, 2, 2);
    KivEmitInstruction(envPtr, INST_DICT_FIRST, stateTemp, 0);
    int firstJumpOffset = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_JUMP_TRUE4, 0, 0);

    /* The loop: the variables, the body, the next entry. */
    int bodyStart = KivCurrentOffset(envPtr);
    EmitStoreLocal(envPtr, valueVar);
    EmitPop(envPtr);
    EmitStoreLocal(envPtr, keyVar);
    EmitPop(envPtr);
    int loopRange = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, envPtr);
    KivExceptionRangeStarts(envPtr, loopRange);
    KivCompileBodyWord(interp, bodyTokenPtr, envPtr, 3);
    KivExceptionRangeEnds(envPtr, loopRange);
    if (collect) {
	EmitLoadLocal(envPtr, keyVar);
	KivEmitInstruction(envPtr, INST_OVER, 1, 0);
	KivEmitInstruction(envPtr, INST_DICT_SET, 1, collectTemp);
	KivAdjustStackDepth(-1, envPtr);
	EmitPop(envPtr);
    }
    EmitPop(envPtr);
    envPtr->exceptArrayPtr[loopRange].continueOffset = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_DICT_NEXT, stateTemp, 0);
    KivEmitInstruction(envPtr, INST_JUMP_FALSE4,
	    bodyStart - KivCurrentOffset(envPtr), 0);

    /* The end: the key and value of the finished walk are dropped. */
    KivStoreInt4AtPtr(KivCurrentOffset(envPtr) - firstJumpOffset,
	    envPtr->codeStart + firstJumpOffset + 1);
    EmitPop(envPtr);
    EmitPop(envPtr);
    if (collect) {
	EmitLoadLocal(envPtr, collectTemp);
	KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &jumpToJoin);
	envPtr->currStackDepth = baseDepth;
    }
    envPtr->exceptArrayPtr[loopRange].breakOffset = KivCurrentOffset(envPtr);
    KivFinalizeLoopExceptionRange(envPtr, loopRange);
    if (collect) {
	KivPushLiteral(envPtr, "", 0);
	FixShortJumpHere(envPtr, &jumpToJoin, "CompileDictEachCmd: bad jump "
		"distance %d");
    }
    KivExceptionRangeEnds(envPtr, catchRange);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, stateTemp);
    if (collect) {
	KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, collectTemp);
    } else {
	KivPushLiteral(envPtr, "", 0);
    }
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &jumpOverHandler);

    /* Any exception: release the temporaries, pass it on. */
    envPtr->currStackDepth = baseDepth;
    envPtr->exceptArrayPtr[catchRange].catchOffset = KivCurrentOffset(envPtr);
    EmitReraiseAfterUnset(envPtr, stateTemp, collectTemp);
    envPtr->currStackDepth = baseDepth + 1;
    FixShortJumpHere(envPtr, &jumpOverHandler, "CompileDictEachCmd: bad "
	    "jump distance %d");
    return KIV_OK;
}

int
KivCompileDictForCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    return CompileDictEachCmd(interp, parsePtr, cmdPtr, envPtr, false);
}

int
KivCompileDictMapCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    return CompileDictEachCmd(interp, parsePtr, cmdPtr, envPtr, true);
}

/*
 * `dict update varName key varName ?key varName ...? body`: the keys'
 * values copied into the locals, the body in a catch range, and the
 * locals written back on both the normal and the exceptional path.
 */

int
KivCompileDictUpdateCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount;
    JumpFixup jumpOverHandler;

    if (numWords < 5 || (numWords & 1) == 0) {
	return KIV_ERROR;
    }
    Kiv_Token *bodyTokenPtr = KivWordToken(parsePtr, numWords - 1);
    int dictVar = LocalScalarOfWord(KivWordToken(parsePtr, 1), envPtr);
    if (dictVar < 0 || !KivIsSimpleWord(bodyTokenPtr)) {
	return KIV_ERROR;
    }
    int numPairs = (numWords - 3) / 2;
    DictUpdateInfo *infoPtr = (DictUpdateInfo *) Kiv_Alloc((unsigned)
	    (offsetof(DictUpdateInfo, varIndices) + numPairs * sizeof(int)));
    infoPtr->length = numPairs;
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, 3);
    for (int i = 0; i < numPairs; i++) {
	infoPtr->varIndices[i] = LocalScalarOfWord(tokenPtr, envPtr);
	if (infoPtr->varIndices[i] < 0) {
	    Kiv_Free((char *) infoPtr);
	    return KIV_ERROR;
	}
	tokenPtr = KivTokenAfter(KivTokenAfter(tokenPtr));
    }
    int infoIndex = KivCreateAuxData(infoPtr, &kivDictUpdateInfoType, envPtr);

    tokenPtr = KivWordToken(parsePtr, 2);
    for (int i = 0; i < numPairs; i++) {
	KivCompileWord(interp, tokenPtr, envPtr, 2 + 2 * i);
	tokenPtr = KivTokenAfter(KivTokenAfter(tokenPtr));
    }
    KivEmitInstruction(envPtr, INST_LIST, numPairs, 0);
    KivEmitInstruction(envPtr, INST_DICT_UPDATE_START, dictVar, infoIndex);
    int keysDepth = envPtr->currStackDepth;

    int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, range, 0);
    KivExceptionRangeStarts(envPtr, range);
    KivCompileBodyWord(interp, bodyTokenPtr, envPtr, numWords - 1);
    KivExceptionRangeEnds(envPtr, range);

    /* Normal path: key list below the body's result. */
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    KivEmitInstruction(envPtr, INST_REVERSE, 2, 0);
    KivEmitInstruction(envPtr, INST_DICT_UPDATE_END, dictVar, infoIndex);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &jumpOverHandler);

    /*
     * Exceptional path: the result and the options kept below the key
     * list while the locals are written back, the options on top as
     * returnStk takes them.
     */

    envPtr->currStackDepth = keysDepth;
    envPtr->exceptArrayPtr[range].catchOffset = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_PUSH_RETURN_OPTS, 0, 0);
    KivEmitInstruction(envPtr, INST_PUSH_RESULT, 0, 0);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    KivEmitInstruction(envPtr, INST_REVERSE, 3, 0);
    KivEmitInstruction(envPtr, INST_DICT_UPDATE_END, dictVar, infoIndex);
    KivEmitInstruction(envPtr, INST_RETURN_STK, 0, 0);
    FixShortJumpHere(envPtr, &jumpOverHandler,
	    "KivCompileDictCmd(update): bad jump distance %d");
    return KIV_OK;
}

/*
 * `dict with dictVarName ?key ...? body`: dictExpand sets a variable per
 * key of the dictionary at the end of the path and yields the keys; after
 * the body (in a catch range unless it is empty) the variables are put
 * back with dictRecombineImm (a local dictionary variable) or
 * dictRecombineStk (one named at run time). The temporaries holding the
 * name, the path and the keys are released on every way out.
 */

struct DictWithTemps {
    int dictVar;			/* Local of the dictionary, or -1. */
    int nameTemp;			/* Its name when not local, or -1. */
    int pathTemp;			/* The key path, or -1 without one. */
    int keysTemp;			/* The keys dictExpand yielded. */
};

static bool
IsBlankScript(Kiv_Token *tokenPtr)
{
    for (int i = 0; i < tokenPtr[1].size; i++) {
	char c = tokenPtr[1].start[i];
	if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
	    return false;
	}
    }
    return true;
}

/* Pushes the key path of the command as one list. */
static void
PushKeyPath(Kiv_Interp *interp, Kiv_Parse *parsePtr, CompileEnv *envPtr)
{
    int numPath = parsePtr->wordCount - 3;

    if (numPath == 0) {
	KivPushLiteral(envPtr, "", 0);
	return;
    }
    KivPushWords(interp, parsePtr, envPtr, 2, numPath + 1);
    KivEmitInstruction(envPtr, INST_LIST, numPath, 0);
}

/* The write-back after a non-empty body, then the temporaries released. */
static void
EmitRecombineFromTemps(CompileEnv *envPtr, const DictWithTemps *tPtr)
{
    if (tPtr->nameTemp >= 0) {
	EmitLoadLocal(envPtr, tPtr->nameTemp);
    }
    if (tPtr->pathTemp >= 0) {
	EmitLoadLocal(envPtr, tPtr->pathTemp);
    } else {
	KivPushLiteral(envPtr, "", 0);
    }
    EmitLoadLocal(envPtr, tPtr->keysTemp);
    if (tPtr->dictVar >= 0) {
	KivEmitInstruction(envPtr, INST_DICT_RECOMBINE_IMM, tPtr->dictVar, 0);
    } else {
	KivEmitInstruction(envPtr, INST_DICT_RECOMBINE_STK, 0, 0);
    }
    const int temps[3] = {tPtr->nameTemp, tPtr->pathTemp, tPtr->keysTemp};
    for (int temp : temps) {
	if (temp >= 0) {
	    KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, temp);
	}
    }
}

/* An empty body: expand and write back at once, no temporaries. */
static void
CompileDictWithEmptyBody(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	CompileEnv *envPtr, int dictVar)
{
    if (dictVar >= 0) {
	PushKeyPath(interp, parsePtr, envPtr);
	EmitLoadLocal(envPtr, dictVar);
	KivEmitInstruction(envPtr, INST_OVER, 1, 0);
	KivEmitInstruction(envPtr, INST_DICT_EXPAND, 0, 0);
	KivEmitInstruction(envPtr, INST_DICT_RECOMBINE_IMM, dictVar, 0);
    } else {
	KivPushWords(interp, parsePtr, envPtr, 1, 1);
	PushKeyPath(interp, parsePtr, envPtr);
	KivEmitInstruction(envPtr, INST_OVER, 1, 0);
	KivEmitInstruction(envPtr, INST_LOAD_STK, 0, 0);
	KivEmitInstruction(envPtr, INST_OVER, 1, 0);
	KivEmitInstruction(envPtr, INST_DICT_EXPAND, 0, 0);
	KivEmitInstruction(envPtr, INST_DICT_RECOMBINE_STK, 0, 0);
    }
    KivPushLiteral(envPtr, "", 0);
}

int
KivCompileDictWithCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount;
    JumpFixup jumpOverHandler;

    if (numWords < 3) {
	return KIV_ERROR;
    }
    Kiv_Token *bodyTokenPtr = KivWordToken(parsePtr, numWords - 1);
    if (!KivIsSimpleWord(bodyTokenPtr)) {
	return KivCompileBasicMin2ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    DictWithTemps temps;
    temps.dictVar = LocalScalarOfWord(KivWordToken(parsePtr, 1), envPtr);
    if (IsBlankScript(bodyTokenPtr)) {
	CompileDictWithEmptyBody(interp, parsePtr, envPtr, temps.dictVar);
	return KIV_OK;
    }
    if (envPtr->procPtr == NULL) {
	return KivCompileBasicMin2ArgCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    temps.keysTemp = AnonymousLocal(envPtr);
    temps.nameTemp = (temps.dictVar < 0) ? AnonymousLocal(envPtr) : -1;
    temps.pathTemp = (numWords > 3) ? AnonymousLocal(envPtr) : -1;

    /* The variables of the keys, and the keys kept. */
    if (temps.nameTemp >= 0) {
	KivPushWords(interp, parsePtr, envPtr, 1, 1);
	EmitStoreLocal(envPtr, temps.nameTemp);
    }
    if (temps.pathTemp >= 0) {
	PushKeyPath(interp, parsePtr, envPtr);
	EmitStoreLocal(envPtr, temps.pathTemp);
	EmitPop(envPtr);
    }
    if (temps.nameTemp >= 0) {
	KivEmitInstruction(envPtr, INST_LOAD_STK, 0, 0);
    } else {
	EmitLoadLocal(envPtr, temps.dictVar);
    }
    if (temps.pathTemp >= 0) {
	EmitLoadLocal(envPtr, temps.pathTemp);
    } else {
	KivPushLiteral(envPtr, "", 0);
    }
    KivEmitInstruction(envPtr, INST_DICT_EXPAND, 0, 0);
    EmitStoreLocal(envPtr, temps.keysTemp);
    EmitPop(envPtr);
    int baseDepth = envPtr->currStackDepth;

    /* The body, and the write-back after it. */
    int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    KivEmitInstruction(envPtr, INST_BEGIN_CATCH4, range, 0);
    KivExceptionRangeStarts(envPtr, range);
    KivCompileBodyWord(interp, bodyTokenPtr, envPtr, numWords - 1);
    KivExceptionRangeEnds(envPtr, range);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    EmitRecombineFromTemps(envPtr, &temps);
    KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP, &jumpOverHandler);

    /* Any exception: the write-back, then the exception passed on. */
    envPtr->currStackDepth = baseDepth;
    envPtr->exceptArrayPtr[range].catchOffset = KivCurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_PUSH_RESULT, 0, 0);
    KivEmitInstruction(envPtr, INST_PUSH_RETURN_OPTS, 0, 0);
    KivEmitInstruction(envPtr, INST_END_CATCH, 0, 0);
    EmitRecombineFromTemps(envPtr, &temps);
    KivEmitInstruction(envPtr, INST_RETURN_STK, 0, 0);
    envPtr->currStackDepth = baseDepth + 1;
    FixShortJumpHere(envPtr, &jumpOverHandler, "KivCompileDictWithCmd: bad "
	    "jump distance %d");
    return KIV_OK;
}
