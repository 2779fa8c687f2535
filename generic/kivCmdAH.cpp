/*
 * kivCmdAH.cpp --
 *
 *	Built-in commands A to H: `break`, `case`, `concat`, `continue`,
 *	`eval`, `exit`, `for`, `foreach` and `format`, and `if`. `catch` and
 *	`error` live with the result machinery they are made of, in
 *	kivResult.cpp. The loop of `for` is shared with `while`, and the
 *	loop of `foreach` with `lmap`; both run on the callback stack, one
 *	round per callback, so that a loop of any length and any nesting of
 *	loops keeps the machine stack flat.
 */

#include "kivInt.h"

/*
 *----------------------------------------------------------------------
 *
 * Kiv_BreakObjCmd / Kiv_ContinueObjCmd --
 *
 *	`break` and `continue`: no arguments; the code is the command.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_BreakObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 1) {
	Kiv_WrongNumArgs(interp, 1, objv, NULL);
	return KIV_ERROR;
    }
    return KIV_BREAK;
}

int
Kiv_ContinueObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 1) {
	Kiv_WrongNumArgs(interp, 1, objv, NULL);
	return KIV_ERROR;
    }
    return KIV_CONTINUE;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNREvalObjCmd / Kiv_EvalObjCmd --
 *
 *	`eval arg ?arg ...?`: one argument is evaluated as it is (so it keeps
 *	its source location); several are joined as by concat first. An
 *	error adds the body line.
 *
 *----------------------------------------------------------------------
 */

static int
EvalCmdErrMsg(ClientData[], Kiv_Interp *interp, int result)
{
    if (result == KIV_ERROR) {
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"eval\" body line %d)", Kiv_GetErrorLine(interp)));
    }
    return result;
}

int
KivNREvalObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "arg ?arg ...?");
	return KIV_ERROR;
    }
    KivNRAddCallback(interp, EvalCmdErrMsg, NULL, NULL, NULL, NULL);
    if (objc == 2) {
	return KivNREvalObjEx(interp, objv[1], 0,
		((Interp *) interp)->locationFrame, 1);
    }
    return KivNREvalObjEx(interp, Kiv_ConcatObj(objc - 1, objv + 1), 0,
	    NULL, 0);
}

int
Kiv_EvalObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNREvalObjCmd, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ExitObjCmd --
 *
 *	`exit ?returnCode?`: ends the process through the library's exit
 *	path with the integer code (default 0).
 *
 *----------------------------------------------------------------------
 */

int
Kiv_ExitObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int value = 0;

    if (objc > 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?returnCode?");
	return KIV_ERROR;
    }
    if (objc == 2 && Kiv_GetIntFromObj(interp, objv[1], &value) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_Exit(value);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_CaseObjCmd --
 *
 *	`case string ?in? ?pattern body ...? ?default body?`: the older form
 *	of glob switching. Each pattern word is a list of glob patterns; the
 *	word "default" matches anything. A single word after the string (or
 *	after "in") holds all the patterns and bodies.
 *
 *----------------------------------------------------------------------
 */

/* Whether any glob pattern of the list in patternPtr matches the string. */
static int
CaseArmMatches(Kiv_Interp *interp, Kiv_Obj *patternPtr, const char *string,
	int *matchPtr)
{
    Kiv_Obj **patv;
    int patc;

    if (strcmp(Kiv_GetString(patternPtr), "default") == 0) {
	*matchPtr = 1;
	return KIV_OK;
    }
    if (Kiv_ListObjGetElements(interp, patternPtr, &patc, &patv) != KIV_OK) {
	return KIV_ERROR;
    }
    *matchPtr = 0;
    for (int j = 0; j < patc && !*matchPtr; j++) {
	*matchPtr = Kiv_StringMatch(string, Kiv_GetString(patv[j]));
    }
    return KIV_OK;
}

int
Kiv_CaseObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *const *armv;
    Kiv_Obj **listv;
    int armc;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"string ?in? ?pattern body ...? ?default body?");
	return KIV_ERROR;
    }
    int first = strcmp(Kiv_GetString(objv[2]), "in") == 0 ? 3 : 2;
    armc = objc - first;
    armv = objv + first;
    Kiv_Obj *listPtr = NULL;
    if (armc == 1) {
	listPtr = armv[0];
	Kiv_IncrRefCount(listPtr);
	if (Kiv_ListObjGetElements(interp, listPtr, &armc, &listv)
		!= KIV_OK) {
	    Kiv_DecrRefCount(listPtr);
	    return KIV_ERROR;
	}
	armv = listv;
    }

    int code = KIV_OK;
    if (armc % 2) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"extra case pattern with no body", -1));
	code = KIV_ERROR;
    }
    const char *string = Kiv_GetString(objv[1]);
    for (int i = 0; code == KIV_OK && i < armc; i += 2) {
	int match;
	code = CaseArmMatches(interp, armv[i], string, &match);
	if (code != KIV_OK || !match) {
	    continue;
	}
	Kiv_Obj *patternPtr = armv[i];
	Kiv_IncrRefCount(patternPtr);
	code = Kiv_EvalObjEx(interp, armv[i + 1], 0);
	if (code == KIV_ERROR) {
	    Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		    "\n    (\"%.50s\" arm line %d)", Kiv_GetString(patternPtr),
		    Kiv_GetErrorLine(interp)));
	}
	Kiv_DecrRefCount(patternPtr);
	if (listPtr != NULL) {
	    Kiv_DecrRefCount(listPtr);
	}
	return code;
    }
    if (listPtr != NULL) {
	Kiv_DecrRefCount(listPtr);
    }
    if (code == KIV_OK) {
	Kiv_ResetResult(interp);
    }
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ConcatObjCmd --
 *
 *	`concat ?arg ...?`: the arguments joined as lists are.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_ConcatObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc >= 2) {
	Kiv_SetObjResult(interp, Kiv_ConcatObj(objc - 1, objv + 1));
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRForLoop / KivNRForObjCmd / Kiv_ForObjCmd --
 *
 *	The loop of `for` and `while`. Each round evaluates the test as an
 *	expression; a true test runs the body and then, for `for`, the
 *	loop-end command, each through the callback stack. A break ends the
 *	loop with an empty result; an error adds the line of the part that
 *	failed; any other code leaves the loop as it is.
 *
 *----------------------------------------------------------------------
 */

/*
 * ForLoop --
 *
 *	One running loop. The words are those of the invoking command, which
 *	holds them until it is done.
 */

struct ForLoop {
    Kiv_Obj *testPtr;			/* The test expression. */
    Kiv_Obj *nextPtr;			/* Loop-end command, NULL for while. */
    Kiv_Obj *bodyPtr;			/* The body. */
    int bodyWord;			/* Index of the body among the words. */
    const char *cmdName;		/* "for" or "while", for messages. */
    LocationFrame *invoker;		/* Where the command was invoked. */
};

static int LoopBodyDone(ClientData data[], Kiv_Interp *interp, int result);

/* Ends a loop with its outcome, an empty result for a loop that ran out. */
static int
LoopEnd(Kiv_Interp *interp, ForLoop *loopPtr, int result)
{
    if (result == KIV_OK) {
	Kiv_ResetResult(interp);
    }
    Kiv_Free((char *) loopPtr);
    return result;
}

/* One round: the test, then the body with the callback that follows it. */
static int
LoopRound(Kiv_Interp *interp, ForLoop *loopPtr)
{
    int value;

    if (Kiv_ExprBooleanObj(interp, loopPtr->testPtr, &value) != KIV_OK) {
	return LoopEnd(interp, loopPtr, KIV_ERROR);
    }
    if (!value) {
	return LoopEnd(interp, loopPtr, KIV_OK);
    }
    KivNRAddCallback(interp, LoopBodyDone, loopPtr, NULL, NULL, NULL);
    return KivNREvalObjEx(interp, loopPtr->bodyPtr, 0, loopPtr->invoker,
	    loopPtr->bodyWord);
}

static int
LoopNextDone(ClientData data[], Kiv_Interp *interp, int result)
{
    ForLoop *loopPtr = (ForLoop *) data[0];

    switch (result) {
    case KIV_OK:
	return LoopRound(interp, loopPtr);
    case KIV_BREAK:
	return LoopEnd(interp, loopPtr, KIV_OK);
    case KIV_ERROR:
	Kiv_AddErrorInfo(interp, "\n    (\"for\" loop-end command)");
	break;
    }
    return LoopEnd(interp, loopPtr, result);
}

static int
LoopBodyDone(ClientData data[], Kiv_Interp *interp, int result)
{
    ForLoop *loopPtr = (ForLoop *) data[0];

    switch (result) {
    case KIV_OK:
    case KIV_CONTINUE:
	if (loopPtr->nextPtr == NULL) {
	    return LoopRound(interp, loopPtr);
	}
	KivNRAddCallback(interp, LoopNextDone, loopPtr, NULL, NULL, NULL);
	return KivNREvalObjEx(interp, loopPtr->nextPtr, 0, loopPtr->invoker,
		3);
    case KIV_BREAK:
	return LoopEnd(interp, loopPtr, KIV_OK);
    case KIV_ERROR:
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"%s\" body line %d)", loopPtr->cmdName,
		Kiv_GetErrorLine(interp)));
	break;
    }
    return LoopEnd(interp, loopPtr, result);
}

/* Runs the initial command of `for`, then the loop. */
static int
LoopStartDone(ClientData data[], Kiv_Interp *interp, int result)
{
    ForLoop *loopPtr = (ForLoop *) data[0];

    if (result != KIV_OK) {
	if (result == KIV_ERROR) {
	    Kiv_AddErrorInfo(interp, "\n    (\"for\" initial command)");
	}
	Kiv_Free((char *) loopPtr);
	return result;
    }
    return LoopRound(interp, loopPtr);
}

static ForLoop *
NewForLoop(Kiv_Interp *interp, Kiv_Obj *testPtr, Kiv_Obj *nextPtr,
	Kiv_Obj *bodyPtr, int bodyWord, const char *cmdName)
{
    ForLoop *loopPtr = (ForLoop *) Kiv_Alloc(sizeof(ForLoop));

    loopPtr->testPtr = testPtr;
    loopPtr->nextPtr = nextPtr;
    loopPtr->bodyPtr = bodyPtr;
    loopPtr->bodyWord = bodyWord;
    loopPtr->cmdName = cmdName;
    loopPtr->invoker = ((Interp *) interp)->locationFrame;
    return loopPtr;
}

int
KivNRWhileLoop(Kiv_Interp *interp, Kiv_Obj *testPtr, Kiv_Obj *bodyPtr)
{
    return LoopRound(interp, NewForLoop(interp, testPtr, NULL, bodyPtr, 2,
	    "while"));
}

int
KivNRForObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 5) {
	Kiv_WrongNumArgs(interp, 1, objv, "start test next command");
	return KIV_ERROR;
    }
    ForLoop *loopPtr = NewForLoop(interp, objv[2], objv[3], objv[4], 4,
	    "for");
    KivNRAddCallback(interp, LoopStartDone, loopPtr, NULL, NULL, NULL);
    return KivNREvalObjEx(interp, objv[1], 0, loopPtr->invoker, 1);
}

int
Kiv_ForObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRForObjCmd, clientData, objc, objv);
}

/*
 *----------------------------------------------------------------------
 *
 * KivNREachLoop / KivNRForeachObjCmd / Kiv_ForeachObjCmd --
 *
 *	The loop of `foreach` and `lmap`: `foreach varList list ?varList
 *	list ...? command`. Every variable list and value list is copied
 *	first, so the body may change the originals. The loop runs as many
 *	rounds as the longest value list needs; each round assigns every
 *	variable its next value (or the empty string once its list is
 *	exhausted) and runs the body. `lmap` collects the results of the
 *	rounds that ended normally.
 *
 *----------------------------------------------------------------------
 */

/*
 * EachLoop --
 *
 *	One running loop: the copied lists of each pair, followed in the same
 *	block by the arrays below.
 */

struct EachLoop {
    int numPairs;			/* Pairs of variable and value lists. */
    int numRounds;			/* Rounds the loop runs. */
    int round;				/* The round being run. */
    Kiv_Obj *bodyPtr;			/* The body (a word of the command). */
    int bodyWord;			/* Its index among the words. */
    LocationFrame *invoker;		/* Where the command was invoked. */
    Kiv_Obj *resultList;		/* lmap: results so far (held); NULL
					 * for foreach. */
    Kiv_Obj **varLists;			/* Copied variable lists (held). */
    Kiv_Obj **valueLists;		/* Copied value lists (held). */
};

static void
FreeEachLoop(EachLoop *loopPtr)
{
    for (int i = 0; i < loopPtr->numPairs; i++) {
	if (loopPtr->varLists[i] != NULL) {
	    Kiv_DecrRefCount(loopPtr->varLists[i]);
	}
	if (loopPtr->valueLists[i] != NULL) {
	    Kiv_DecrRefCount(loopPtr->valueLists[i]);
	}
    }
    if (loopPtr->resultList != NULL) {
	Kiv_DecrRefCount(loopPtr->resultList);
    }
    Kiv_Free((char *) loopPtr);
}

static const char *
EachName(EachLoop *loopPtr)
{
    return loopPtr->resultList != NULL ? "lmap" : "foreach";
}

/*
 * A copy of a list word, held, or NULL after an error. An empty variable
 * list is refused.
 */
static Kiv_Obj *
CopyEachList(Kiv_Interp *interp, EachLoop *loopPtr, Kiv_Obj *listPtr,
	bool isVarList)
{
    Kiv_Obj *copyPtr = KivListObjCopy(interp, listPtr);
    int length;

    if (copyPtr == NULL) {
	return NULL;
    }
    Kiv_IncrRefCount(copyPtr);
    Kiv_ListObjLength(NULL, copyPtr, &length);
    if (isVarList && length == 0) {
	Kiv_DecrRefCount(copyPtr);
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("%s varlist is empty",
		EachName(loopPtr)));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION",
		loopPtr->resultList != NULL ? "LMAP" : "FOREACH", "NEEDVARS",
		(char *) NULL);
	return NULL;
    }
    return copyPtr;
}

/* Assigns the variables of the current round. */
static int
EachAssign(Kiv_Interp *interp, EachLoop *loopPtr)
{
    for (int i = 0; i < loopPtr->numPairs; i++) {
	Kiv_Obj **varv, **valuev;
	int varc, valuec;

	Kiv_ListObjGetElements(NULL, loopPtr->varLists[i], &varc, &varv);
	Kiv_ListObjGetElements(NULL, loopPtr->valueLists[i], &valuec,
		&valuev);
	for (int v = 0; v < varc; v++) {
	    int k = loopPtr->round * varc + v;
	    Kiv_Obj *valuePtr = k < valuec ? valuev[k] : Kiv_NewObj();
	    if (Kiv_ObjSetVar2(interp, varv[v], NULL, valuePtr,
		    KIV_LEAVE_ERR_MSG) == NULL) {
		Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
			"\n    (setting %s loop variable \"%s\")",
			EachName(loopPtr), Kiv_GetString(varv[v])));
		return KIV_ERROR;
	    }
	}
    }
    return KIV_OK;
}

static int EachBodyDone(ClientData data[], Kiv_Interp *interp, int result);

/* Runs the next round, or ends the loop with its result. */
static int
EachRound(Kiv_Interp *interp, EachLoop *loopPtr)
{
    if (loopPtr->round >= loopPtr->numRounds) {
	if (loopPtr->resultList != NULL) {
	    Kiv_SetObjResult(interp, loopPtr->resultList);
	} else {
	    Kiv_ResetResult(interp);
	}
	FreeEachLoop(loopPtr);
	return KIV_OK;
    }
    if (EachAssign(interp, loopPtr) != KIV_OK) {
	FreeEachLoop(loopPtr);
	return KIV_ERROR;
    }
    loopPtr->round++;
    KivNRAddCallback(interp, EachBodyDone, loopPtr, NULL, NULL, NULL);
    return KivNREvalObjEx(interp, loopPtr->bodyPtr, 0, loopPtr->invoker,
	    loopPtr->bodyWord);
}

static int
EachBodyDone(ClientData data[], Kiv_Interp *interp, int result)
{
    EachLoop *loopPtr = (EachLoop *) data[0];

    switch (result) {
    case KIV_OK:
	if (loopPtr->resultList != NULL && Kiv_ListObjAppendElement(interp,
		loopPtr->resultList, Kiv_GetObjResult(interp)) != KIV_OK) {
	    break;
	}
	return EachRound(interp, loopPtr);
    case KIV_CONTINUE:
	return EachRound(interp, loopPtr);
    case KIV_BREAK:
	loopPtr->numRounds = loopPtr->round;
	return EachRound(interp, loopPtr);
    case KIV_ERROR:
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"%s\" body line %d)", EachName(loopPtr),
		Kiv_GetErrorLine(interp)));
	break;
    }
    FreeEachLoop(loopPtr);
    return result;
}

int
KivNREachLoop(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	int collect)
{
    if (objc < 4 || (objc % 2) != 0) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"varList list ?varList list ...? command");
	return KIV_ERROR;
    }
    int numPairs = (objc - 2) / 2;
    size_t size = sizeof(EachLoop) + 2 * (size_t) numPairs * sizeof(Kiv_Obj *);
    EachLoop *loopPtr = (EachLoop *) Kiv_Alloc((unsigned) size);

    memset(loopPtr, 0, size);
    loopPtr->numPairs = numPairs;
    loopPtr->varLists = (Kiv_Obj **) (loopPtr + 1);
    loopPtr->valueLists = loopPtr->varLists + numPairs;
    loopPtr->bodyPtr = objv[objc - 1];
    loopPtr->bodyWord = objc - 1;
    loopPtr->invoker = ((Interp *) interp)->locationFrame;
    if (collect) {
	loopPtr->resultList = Kiv_NewListObj(0, NULL);
	Kiv_IncrRefCount(loopPtr->resultList);
    }
    for (int i = 0; i < numPairs; i++) {
	int varc, valuec;
	loopPtr->varLists[i] = CopyEachList(interp, loopPtr, objv[1 + 2 * i],
		true);
	if (loopPtr->varLists[i] == NULL) {
	    FreeEachLoop(loopPtr);
	    return KIV_ERROR;
	}
	loopPtr->valueLists[i] = CopyEachList(interp, loopPtr,
		objv[2 + 2 * i], false);
	if (loopPtr->valueLists[i] == NULL) {
	    FreeEachLoop(loopPtr);
	    return KIV_ERROR;
	}
	Kiv_ListObjLength(NULL, loopPtr->varLists[i], &varc);
	Kiv_ListObjLength(NULL, loopPtr->valueLists[i], &valuec);
	int rounds = (valuec + varc - 1) / varc;
	if (rounds > loopPtr->numRounds) {
	    loopPtr->numRounds = rounds;
	}
    }
    return EachRound(interp, loopPtr);
}

int
KivNRForeachObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return KivNREachLoop(interp, objc, objv, 0);
}

int
Kiv_ForeachObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRForeachObjCmd, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_FormatObjCmd --
 *
 *	`format formatString ?arg ...?`: the formatting engine over the
 *	arguments.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_FormatObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "formatString ?arg ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *resultPtr = Kiv_Format(interp, Kiv_GetString(objv[1]),
	    objc - 2, objv + 2);
    if (resultPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRIfObjCmd / Kiv_IfObjCmd --
 *
 *	`if expr1 ?then? body1 elseif expr2 ?then? body2 ... ?else? ?bodyN?`.
 *	Conditions are evaluated until one is true; the clauses after it are
 *	still checked for form (without evaluating their conditions) before
 *	the chosen body runs, so a malformed command evaluates no body.
 *
 *----------------------------------------------------------------------
 */

static int
IfWrongArgs(Kiv_Interp *interp, const char *format, Kiv_Obj *wordPtr)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf(format,
	    wordPtr ? Kiv_GetString(wordPtr) : ""));
    Kiv_SetErrorCode(interp, "KIV", "WRONGARGS", (char *) NULL);
    return KIV_ERROR;
}

static bool
WordIs(Kiv_Obj *objPtr, const char *word)
{
    return strcmp(Kiv_GetString(objPtr), word) == 0;
}

int
KivNRIfObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    static const char noExpression[] =
	    "wrong # args: no expression after \"%s\" argument";
    static const char noScript[] =
	    "wrong # args: no script following \"%s\" argument";
    int chosen = 0, i = 1;

    for (;;) {
	int value = 0;
	if (i >= objc) {
	    return IfWrongArgs(interp, noExpression, objv[i - 1]);
	}
	if (chosen == 0 && Kiv_ExprBooleanObj(interp, objv[i], &value)
		!= KIV_OK) {
	    return KIV_ERROR;
	}
	if (++i >= objc) {
	    return IfWrongArgs(interp, noScript, objv[i - 1]);
	}
	if (WordIs(objv[i], "then") && ++i >= objc) {
	    return IfWrongArgs(interp, noScript, objv[i - 1]);
	}
	if (value) {
	    chosen = i;
	}
	if (++i >= objc || !WordIs(objv[i], "elseif")) {
	    break;
	}
	i++;
    }

    if (i < objc) {
	if (WordIs(objv[i], "else") && ++i >= objc) {
	    return IfWrongArgs(interp, noScript, objv[i - 1]);
	}
	if (i < objc - 1) {
	    return IfWrongArgs(interp,
		    "wrong # args: extra words after \"else\" clause in "
		    "\"if\" command", NULL);
	}
	if (chosen == 0) {
	    chosen = i;
	}
    }
    if (chosen == 0) {
	Kiv_ResetResult(interp);
	return KIV_OK;
    }
    return KivNREvalObjEx(interp, objv[chosen], 0,
	    ((Interp *) interp)->locationFrame, chosen);
}

int
Kiv_IfObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRIfObjCmd, clientData, objc, objv);
}
