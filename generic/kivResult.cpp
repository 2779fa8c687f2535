/*
 * kivResult.cpp --
 *
 *	Results, return options and error information. Every command leaves
 *	a result in its interpreter and returns a completion code; this unit
 *	holds the result, carries a KIV_RETURN's code and level outwards
 *	through procedure frames, and accumulates the error information
 *	(message, errorCode, errorInfo, errorLine, errorStack) while an error
 *	travels outwards. The commands made of these operations, `return`,
 *	`error`, `throw` and `catch`, live here too.
 */

#include "kivInt.h"

#include <stdio.h>

/*
 * The return-option keys: per-thread shared values, created on first use
 * and released when the thread ends.
 */

enum {
    KEY_CODE, KEY_ERRORCODE, KEY_ERRORINFO, KEY_ERRORLINE, KEY_LEVEL,
    KEY_OPTIONS, KEY_ERRORSTACK, KEY_LAST
};

static const char *const keyNames[KEY_LAST] = {
    "-code", "-errorcode", "-errorinfo", "-errorline", "-level",
    "-options", "-errorstack"
};

/*
 * ReturnKeys --
 *
 *	The calling thread's key values; the destructor runs at thread exit.
 */

struct ReturnKeys {
    Kiv_Obj *keys[KEY_LAST] = {};	/* The key values (held), or NULL
					 * before first use. */
    ~ReturnKeys() {
	for (Kiv_Obj *keyPtr : keys) {
	    if (keyPtr != NULL) {
		Kiv_DecrRefCount(keyPtr);
	    }
	}
    }
};

static thread_local ReturnKeys returnKeys;

static Kiv_Obj *const *
GetKeys(void)
{
    if (returnKeys.keys[0] == NULL) {
	for (int i = 0; i < KEY_LAST; i++) {
	    returnKeys.keys[i] = Kiv_NewStringObj(keyNames[i], -1);
	    Kiv_IncrRefCount(returnKeys.keys[i]);
	}
    }
    return returnKeys.keys;
}

/*
 * Kiv_InterpState_ --
 *
 *	What Kiv_SaveInterpState puts aside: copies of the Interp fields of
 *	the same names, every value held (or NULL).
 */

struct Kiv_InterpState_ {
    int status;				/* The code to give back. */
    int flags;				/* The ERROR_LOGGED bit. */
    int returnLevel;			/* Levels a KIV_RETURN still crosses. */
    int returnCode;			/* Code it carries. */
    Kiv_Obj *errorInfo;			/* Stack trace. */
    Kiv_Obj *errorCode;			/* Error code list. */
    Kiv_Obj *returnOpts;		/* Options of the last return. */
    Kiv_Obj *objResult;			/* The result. */
    Kiv_Obj *errorStack;		/* Error stack list. */
    int resetErrorStack;		/* The next error starts a new stack. */
};

static KIV_FLATTEN void
SetHeld(Kiv_Obj **fieldPtr, Kiv_Obj *valuePtr)
{
    if (valuePtr != NULL) {
	Kiv_IncrRefCount(valuePtr);
    }
    if (*fieldPtr != NULL) {
	Kiv_DecrRefCount(*fieldPtr);
    }
    *fieldPtr = valuePtr;
}

/*
 *----------------------------------------------------------------------
 *
 * The legacy string result: freed by the code or procedure it was set
 * with; an empty one points at the interpreter's inline buffer.
 *
 *----------------------------------------------------------------------
 */

static void
FreeLegacyResult(Interp *iPtr)
{
    Kiv_FreeProc *freeProc = iPtr->legacyFreeProc;

    if (freeProc == KIV_DYNAMIC) {
	Kiv_Free(iPtr->legacyResult);
    } else if (freeProc != KIV_STATIC && freeProc != KIV_VOLATILE) {
	freeProc(iPtr->legacyResult);
    }
    iPtr->legacyFreeProc = KIV_STATIC;
    iPtr->legacyResult = iPtr->resultSpace;
    iPtr->resultSpace[0] = '\0';
}

/* Empties the value result: in place when unshared, else a new value. */
static KIV_FLATTEN void
ResetObjResult(Interp *iPtr)
{
    Kiv_Obj *objResultPtr = iPtr->objResult;

    if (Kiv_IsShared(objResultPtr)) {
	Kiv_DecrRefCount(objResultPtr);
	KivNewObj(objResultPtr);
	Kiv_IncrRefCount(objResultPtr);
	iPtr->objResult = objResultPtr;
	return;
    }
    if (objResultPtr->bytes != kivEmptyStringRep) {
	if (objResultPtr->bytes != NULL) {
	    Kiv_Free(objResultPtr->bytes);
	}
	objResultPtr->bytes = kivEmptyStringRep;
	objResultPtr->length = 0;
    }
    KivFreeIntRep(objResultPtr);
}

extern "C" void
Kiv_SetObjResult(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_Obj *oldPtr = iPtr->objResult;

    iPtr->objResult = objPtr;
    Kiv_IncrRefCount(objPtr);
    if (iPtr->spareResult == NULL && KivIsFreshEmpty(oldPtr)) {
	/* The empty result being replaced serves as the next fresh one. */
	iPtr->spareResult = oldPtr;
    } else {
	Kiv_DecrRefCount(oldPtr);
    }
    if (*iPtr->legacyResult != '\0' || iPtr->legacyFreeProc != KIV_STATIC) {
	FreeLegacyResult(iPtr);
    }
}

extern "C" Kiv_Obj *
Kiv_GetObjResult(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;

    if (*iPtr->legacyResult != '\0') {
	ResetObjResult(iPtr);
	Kiv_SetStringObj(iPtr->objResult, iPtr->legacyResult, -1);
	FreeLegacyResult(iPtr);
    }
    return iPtr->objResult;
}

extern "C" void
Kiv_SetResult(Kiv_Interp *interp, char *result, Kiv_FreeProc *freeProc)
{
    Interp *iPtr = (Interp *) interp;
    char *oldResult = iPtr->legacyResult;
    Kiv_FreeProc *oldFreeProc = iPtr->legacyFreeProc;

    if (result == NULL) {
	iPtr->legacyResult = iPtr->resultSpace;
	iPtr->legacyFreeProc = KIV_STATIC;
	iPtr->resultSpace[0] = '\0';
    } else if (freeProc == KIV_VOLATILE) {
	size_t length = strlen(result);
	if (length > KIV_RESULT_SIZE) {
	    iPtr->legacyResult = Kiv_Alloc((unsigned) length + 1);
	    iPtr->legacyFreeProc = KIV_DYNAMIC;
	} else {
	    iPtr->legacyResult = iPtr->resultSpace;
	    iPtr->legacyFreeProc = KIV_STATIC;
	}
	memmove(iPtr->legacyResult, result, length + 1);
    } else {
	iPtr->legacyResult = result;
	iPtr->legacyFreeProc = freeProc;
    }
    if (oldResult != iPtr->legacyResult) {
	if (oldFreeProc == KIV_DYNAMIC) {
	    Kiv_Free(oldResult);
	} else if (oldFreeProc != KIV_STATIC && oldFreeProc != KIV_VOLATILE) {
	    oldFreeProc(oldResult);
	}
    }
    ResetObjResult(iPtr);
}

extern "C" const char *
Kiv_GetStringResult(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;

    if (*iPtr->legacyResult == '\0') {
	Kiv_SetResult(interp, Kiv_GetString(iPtr->objResult), KIV_VOLATILE);
    }
    return iPtr->legacyResult;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ResetResult --
 *
 *	Empties the result and ends the error information of the previous
 *	evaluation, copying errorCode and errorInfo into their global
 *	variables first when those must reflect them.
 *
 *----------------------------------------------------------------------
 */

static KIV_FLATTEN void
ReleaseErrorField(Interp *iPtr, Kiv_Obj **fieldPtr, Kiv_Obj *varNamePtr)
{
    if (*fieldPtr == NULL) {
	return;
    }
    if (iPtr->flags & ERROR_LEGACY_COPY) {
	Kiv_SetVar2Ex((Kiv_Interp *) iPtr, Kiv_GetString(varNamePtr), NULL,
		*fieldPtr, KIV_GLOBAL_ONLY);
    }
    SetHeld(fieldPtr, NULL);
}

/* Whether the result is already as a reset leaves it (the usual case). */
static KIV_FLATTEN bool
ResultIsClear(Interp *iPtr)
{
    return KivIsFreshEmpty(iPtr->objResult)
	    && iPtr->legacyFreeProc == KIV_STATIC && *iPtr->legacyResult == '\0'
	    && iPtr->errorCode == NULL && iPtr->errorInfo == NULL
	    && iPtr->returnOpts == NULL && iPtr->resetErrorStack
	    && iPtr->returnLevel == 1 && iPtr->returnCode == KIV_OK
	    && !(iPtr->flags & (ERROR_LOGGED | ERROR_LEGACY_COPY));
}

extern "C" void
Kiv_ResetResult(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;

    if (ResultIsClear(iPtr)) {
	return;
    }
    ResetObjResult(iPtr);
    if (iPtr->legacyFreeProc != KIV_STATIC || *iPtr->legacyResult != '\0') {
	FreeLegacyResult(iPtr);
    }
    ReleaseErrorField(iPtr, &iPtr->errorCode, iPtr->errorCodeVarName);
    ReleaseErrorField(iPtr, &iPtr->errorInfo, iPtr->errorInfoVarName);
    iPtr->resetErrorStack = 1;
    iPtr->returnLevel = 1;
    iPtr->returnCode = KIV_OK;
    SetHeld(&iPtr->returnOpts, NULL);
    iPtr->flags &= ~(ERROR_LOGGED | ERROR_LEGACY_COPY);
}

extern "C" void
Kiv_FreeResult(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;

    FreeLegacyResult(iPtr);
    ResetObjResult(iPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_AppendResult / Kiv_AppendResultVA / Kiv_AppendElement --
 *
 *	Append strings, or one list element, to the value result.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Obj *
UnsharedResult(Kiv_Interp *interp)
{
    Kiv_Obj *objResultPtr = Kiv_GetObjResult(interp);

    if (Kiv_IsShared(objResultPtr)) {
	objResultPtr = Kiv_DuplicateObj(objResultPtr);
	Kiv_SetObjResult(interp, objResultPtr);
    }
    return objResultPtr;
}

extern "C" void
Kiv_AppendResultVA(Kiv_Interp *interp, va_list argList)
{
    Kiv_Obj *objResultPtr = UnsharedResult(interp);

    for (const char *s = va_arg(argList, const char *); s != NULL;
	    s = va_arg(argList, const char *)) {
	Kiv_AppendToObj(objResultPtr, s, -1);
    }
}

extern "C" void
Kiv_AppendResult(Kiv_Interp *interp, ...)
{
    va_list argList;

    va_start(argList, interp);
    Kiv_AppendResultVA(interp, argList);
    va_end(argList);
}

/*
 * Whether an element appended to this text needs a separating space: not
 * after nothing, an unescaped white-space character, or an opening brace
 * that starts an element.
 */

static bool
NeedSpace(const char *start, const char *end)
{
    if (end == start) {
	return false;
    }
    const char *last = end - 1;
    if (*last == '{') {
	return last != start && !KivIsSpaceProc(last[-1]);
    }
    if (!KivIsSpaceProc(*last)) {
	return true;
    }
    int backslashes = 0;
    for (const char *p = last - 1; p >= start && *p == '\\'; p--) {
	backslashes++;
    }
    return backslashes % 2 == 1;
}

extern "C" void
Kiv_AppendElement(Kiv_Interp *interp, const char *element)
{
    Kiv_Obj *objResultPtr = UnsharedResult(interp);
    int length, flags;
    const char *bytes = Kiv_GetStringFromObj(objResultPtr, &length);
    bool space = NeedSpace(bytes, bytes + length);
    Kiv_DString ds;

    Kiv_DStringInit(&ds);
    Kiv_DStringSetLength(&ds, Kiv_ScanElement(element, &flags));
    if (length > 0) {
	flags |= KIV_DONT_QUOTE_HASH;
    }
    int converted = Kiv_ConvertElement(element, Kiv_DStringValue(&ds), flags);
    if (space) {
	Kiv_AppendToObj(objResultPtr, " ", 1);
    }
    Kiv_AppendToObj(objResultPtr, Kiv_DStringValue(&ds), converted);
    Kiv_DStringFree(&ds);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_TransferResult --
 *
 *	Moves the result and, for an exceptional code or when the source has
 *	return options, the return options from one interpreter to another.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_TransferResult(Kiv_Interp *sourceInterp, int code,
	Kiv_Interp *targetInterp)
{
    Interp *targetPtr = (Interp *) targetInterp;

    if (sourceInterp == targetInterp) {
	return;
    }
    if (code != KIV_OK || ((Interp *) sourceInterp)->returnOpts != NULL) {
	Kiv_Obj *optionsPtr = Kiv_GetReturnOptions(sourceInterp, code);
	Kiv_IncrRefCount(optionsPtr);
	Kiv_SetReturnOptions(targetInterp, optionsPtr);
	Kiv_DecrRefCount(optionsPtr);
	targetPtr->flags &= ~ERROR_LOGGED;
    } else {
	SetHeld(&targetPtr->returnOpts, NULL);
    }
    Kiv_SetObjResult(targetInterp, Kiv_GetObjResult(sourceInterp));
    Kiv_ResetResult(sourceInterp);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SaveInterpState / Kiv_RestoreInterpState / Kiv_DiscardInterpState --
 *
 *	Put aside, and later bring back, a code with the whole result and
 *	return state, so that an evaluation can run in between.
 *
 *----------------------------------------------------------------------
 */

extern "C" Kiv_InterpState
Kiv_SaveInterpState(Kiv_Interp *interp, int status)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_InterpState statePtr = (Kiv_InterpState)
	    Kiv_Alloc(sizeof(struct Kiv_InterpState_));

    memset(statePtr, 0, sizeof(struct Kiv_InterpState_));
    statePtr->status = status;
    statePtr->flags = iPtr->flags & ERROR_LOGGED;
    statePtr->returnLevel = iPtr->returnLevel;
    statePtr->returnCode = iPtr->returnCode;
    SetHeld(&statePtr->errorInfo, iPtr->errorInfo);
    SetHeld(&statePtr->errorCode, iPtr->errorCode);
    SetHeld(&statePtr->returnOpts, iPtr->returnOpts);
    SetHeld(&statePtr->objResult, Kiv_GetObjResult(interp));
    SetHeld(&statePtr->errorStack, iPtr->errorStack);
    statePtr->resetErrorStack = iPtr->resetErrorStack;
    return statePtr;
}

extern "C" int
Kiv_RestoreInterpState(Kiv_Interp *interp, Kiv_InterpState statePtr)
{
    Interp *iPtr = (Interp *) interp;
    int status = statePtr->status;

    iPtr->flags = (iPtr->flags & ~ERROR_LOGGED) | statePtr->flags;
    iPtr->returnLevel = statePtr->returnLevel;
    iPtr->returnCode = statePtr->returnCode;
    SetHeld(&iPtr->errorInfo, statePtr->errorInfo);
    SetHeld(&iPtr->errorCode, statePtr->errorCode);
    SetHeld(&iPtr->returnOpts, statePtr->returnOpts);
    SetHeld(&iPtr->errorStack, statePtr->errorStack);
    iPtr->resetErrorStack = statePtr->resetErrorStack;
    Kiv_SetObjResult(interp, statePtr->objResult);
    Kiv_DiscardInterpState(statePtr);
    return status;
}

extern "C" void
Kiv_DiscardInterpState(Kiv_InterpState statePtr)
{
    SetHeld(&statePtr->errorInfo, NULL);
    SetHeld(&statePtr->errorCode, NULL);
    SetHeld(&statePtr->returnOpts, NULL);
    SetHeld(&statePtr->objResult, NULL);
    SetHeld(&statePtr->errorStack, NULL);
    Kiv_Free((char *) statePtr);
}

/*
 * The older interface for putting the result alone aside.
 */

extern "C" void
Kiv_SaveResult(Kiv_Interp *interp, Kiv_SavedResult *statePtr)
{
    Interp *iPtr = (Interp *) interp;

    statePtr->objResultPtr = Kiv_GetObjResult(interp);
    KivNewObj(iPtr->objResult);
    Kiv_IncrRefCount(iPtr->objResult);
}

extern "C" void
Kiv_RestoreResult(Kiv_Interp *interp, Kiv_SavedResult *statePtr)
{
    Kiv_SetObjResult(interp, statePtr->objResultPtr);
    Kiv_DecrRefCount(statePtr->objResultPtr);
}

extern "C" void
Kiv_DiscardResult(Kiv_SavedResult *statePtr)
{
    Kiv_DecrRefCount(statePtr->objResultPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Error codes and error information.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_SetObjErrorCode(Kiv_Interp *interp, Kiv_Obj *errorObjPtr)
{
    SetHeld(&((Interp *) interp)->errorCode, errorObjPtr);
}

extern "C" void
Kiv_SetErrorCodeVA(Kiv_Interp *interp, va_list argList)
{
    Kiv_Obj *codePtr = Kiv_NewObj();

    for (const char *s = va_arg(argList, const char *); s != NULL;
	    s = va_arg(argList, const char *)) {
	Kiv_ListObjAppendElement(NULL, codePtr, Kiv_NewStringObj(s, -1));
    }
    Kiv_SetObjErrorCode(interp, codePtr);
}

extern "C" void
Kiv_SetErrorCode(Kiv_Interp *interp, ...)
{
    va_list argList;

    va_start(argList, interp);
    Kiv_SetErrorCodeVA(interp, argList);
    va_end(argList);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_AddObjErrorInfo --
 *
 *	Appends text to the error information, which starts as the error
 *	message (with "NONE" as error code when none was set). A negative
 *	length appends the whole text, 0 only makes sure errorInfo exists.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_AddObjErrorInfo(Kiv_Interp *interp, const char *message, int length)
{
    Interp *iPtr = (Interp *) interp;

    iPtr->flags |= ERROR_LEGACY_COPY;
    if (iPtr->errorInfo == NULL) {
	if (*iPtr->legacyResult != '\0') {
	    SetHeld(&iPtr->errorInfo, Kiv_NewStringObj(iPtr->legacyResult, -1));
	} else {
	    SetHeld(&iPtr->errorInfo, iPtr->objResult);
	}
	if (iPtr->errorCode == NULL) {
	    Kiv_SetErrorCode(interp, "NONE", (char *) NULL);
	}
    }
    if (length != 0) {
	if (Kiv_IsShared(iPtr->errorInfo)) {
	    SetHeld(&iPtr->errorInfo, Kiv_DuplicateObj(iPtr->errorInfo));
	}
	Kiv_AppendToObj(iPtr->errorInfo, message, length);
    }
}

extern "C" void
Kiv_AddErrorInfo(Kiv_Interp *interp, const char *message)
{
    Kiv_AddObjErrorInfo(interp, message, -1);
}

extern "C" void
Kiv_AppendObjToErrorInfo(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    int length;

    Kiv_IncrRefCount(objPtr);
    const char *message = Kiv_GetStringFromObj(objPtr, &length);
    Kiv_AddObjErrorInfo(interp, message, length);
    Kiv_DecrRefCount(objPtr);
}

extern "C" int
Kiv_GetErrorLine(Kiv_Interp *interp)
{
    return ((Interp *) interp)->errorLine;
}

extern "C" void
Kiv_SetErrorLine(Kiv_Interp *interp, int lineNum)
{
    ((Interp *) interp)->errorLine = lineNum;
}

/* Makes the error stack unshared, so that it can be changed in place. */
static Kiv_Obj *
UnsharedErrorStack(Interp *iPtr)
{
    if (Kiv_IsShared(iPtr->errorStack)) {
	SetHeld(&iPtr->errorStack, Kiv_DuplicateObj(iPtr->errorStack));
    }
    return iPtr->errorStack;
}

static void
ClearList(Kiv_Obj *listPtr)
{
    int length;

    Kiv_ListObjLength(NULL, listPtr, &length);
    Kiv_ListObjReplace(NULL, listPtr, 0, length, 0, NULL);
}

/*
 *----------------------------------------------------------------------
 *
 * KivLogCommandInfo / Kiv_LogCommandInfo --
 *
 *	Records a failing command in the error information, unless this
 *	error was already logged at this level: its line within the script,
 *	a "while executing" or "invoked from within" block quoting at most
 *	150 bytes of it, and the error stack entries of this level. Inside
 *	bytecode (pc given) the engine has left the failing instruction's
 *	name and operands in innerContext.
 *
 *----------------------------------------------------------------------
 */

#define LOG_LIMIT 150

void
KivLogCommandInfo(Kiv_Interp *interp, const char *script, const char *command,
	int length, const unsigned char *pc, Kiv_Obj **)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr->flags & ERROR_LOGGED) {
	return;
    }
    if (command != NULL) {
	iPtr->errorLine = 1;
	for (const char *p = script; p < command; p++) {
	    if (*p == '\n') {
		iPtr->errorLine++;
	    }
	}
	if (length < 0) {
	    length = (int) strlen(command);
	}
	bool overflow = length > LOG_LIMIT;
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf("\n    %s\n\"%.*s%s\"",
		iPtr->errorInfo == NULL ? "while executing"
		: "invoked from within", overflow ? LOG_LIMIT : length,
		command, overflow ? "..." : ""));
    }

    Kiv_Obj *stackPtr = UnsharedErrorStack(iPtr);
    if (iPtr->resetErrorStack) {
	iPtr->resetErrorStack = 0;
	ClearList(stackPtr);
	Kiv_ListObjAppendElement(NULL, stackPtr, iPtr->innerLiteral);
	Kiv_ListObjAppendElement(NULL, stackPtr, pc != NULL
		? iPtr->innerContext : command != NULL
		? Kiv_NewStringObj(command, length) : Kiv_NewObj());
    }
    CallFrame *framePtr = iPtr->frame;
    if (framePtr->objc > 0) {
	if (iPtr->varFrame != framePtr) {
	    Kiv_ListObjAppendElement(NULL, stackPtr, iPtr->upLiteral);
	    Kiv_ListObjAppendElement(NULL, stackPtr,
		    Kiv_NewIntObj(framePtr->level - iPtr->varFrame->level));
	} else if (framePtr != iPtr->rootFrame) {
	    Kiv_ListObjAppendElement(NULL, stackPtr, iPtr->callLiteral);
	    Kiv_ListObjAppendElement(NULL, stackPtr,
		    Kiv_NewListObj(framePtr->objc, framePtr->objv));
	}
    }
}

extern "C" void
Kiv_LogCommandInfo(Kiv_Interp *interp, const char *script,
	const char *command, int length)
{
    KivLogCommandInfo(interp, script, command, length, NULL, NULL);
}

/*
 *----------------------------------------------------------------------
 *
 * KivErrorStackResetIf --
 *
 *	Starts a new error stack holding "INNER" and the message, if the
 *	error stack is due for a reset.
 *
 *----------------------------------------------------------------------
 */

void
KivErrorStackResetIf(Kiv_Interp *interp, const char *msg, int length)
{
    Interp *iPtr = (Interp *) interp;

    if (!iPtr->resetErrorStack) {
	return;
    }
    iPtr->resetErrorStack = 0;
    Kiv_Obj *stackPtr = UnsharedErrorStack(iPtr);
    ClearList(stackPtr);
    Kiv_ListObjAppendElement(NULL, stackPtr, iPtr->innerLiteral);
    Kiv_ListObjAppendElement(NULL, stackPtr, Kiv_NewStringObj(msg, length));
}

/*
 *----------------------------------------------------------------------
 *
 * KivProcessUnexpectedResult --
 *
 *	Turns a code that must not leave the top level into an error.
 *
 *----------------------------------------------------------------------
 */

void
KivProcessUnexpectedResult(Kiv_Interp *interp, int code)
{
    char buf[24];

    Kiv_ResetResult(interp);
    if (code == KIV_BREAK) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"invoked \"break\" outside of a loop", -1));
    } else if (code == KIV_CONTINUE) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"invoked \"continue\" outside of a loop", -1));
    } else {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"command returned bad code: %d", code));
    }
    snprintf(buf, sizeof(buf), "%d", code);
    Kiv_SetErrorCode(interp, "KIV", "UNEXPECTED_RESULT_CODE", buf,
	    (char *) NULL);
}

/*
 *----------------------------------------------------------------------
 *
 * Return options.
 *
 *----------------------------------------------------------------------
 */

/*
 * KivGetCompletionCodeFromObj --
 *
 *	A completion code given as "ok", "error", "return", "break",
 *	"continue" (exactly) or an integer.
 */

int
KivGetCompletionCodeFromObj(Kiv_Interp *interp, Kiv_Obj *value, int *codePtr)
{
    static const char *const codeNames[] = {
	"ok", "error", "return", "break", "continue"
    };
    const char *name = Kiv_GetString(value);

    for (int i = 0; i < 5; i++) {
	if (strcmp(name, codeNames[i]) == 0) {
	    *codePtr = i;
	    return KIV_OK;
	}
    }
    if (Kiv_GetIntFromObj(NULL, value, codePtr) == KIV_OK) {
	return KIV_OK;
    }
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("bad completion code \"%s\": "
	    "must be ok, error, return, break, continue, or an integer", name));
    Kiv_SetErrorCode(interp, "KIV", "RESULT", "ILLEGAL_CODE", (char *) NULL);
    return KIV_ERROR;
}

static int
OptionError(Kiv_Interp *interp, Kiv_Obj *messagePtr, const char *code)
{
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", "RESULT", code, (char *) NULL);
    return KIV_ERROR;
}

/*
 * Puts every entry of an "-options" value into the options being merged;
 * the value must be a dictionary.
 */

static int
MergeOptionsValue(Kiv_Interp *interp, Kiv_Obj *returnOpts, Kiv_Obj *valuePtr)
{
    Kiv_DictSearch search;
    Kiv_Obj *keyPtr, *entryPtr;
    int size, done;

    if (Kiv_DictObjSize(NULL, valuePtr, &size) != KIV_OK) {
	return OptionError(interp, Kiv_ObjPrintf("bad %s value: expected "
		"dictionary but got \"%s\"", keyNames[KEY_OPTIONS],
		Kiv_GetString(valuePtr)), "ILLEGAL_OPTIONS");
    }
    Kiv_DictObjFirst(NULL, valuePtr, &search, &keyPtr, &entryPtr, &done);
    for (; !done; Kiv_DictObjNext(&search, &keyPtr, &entryPtr, &done)) {
	Kiv_DictObjPut(NULL, returnOpts, keyPtr, entryPtr);
    }
    return KIV_OK;
}

/* Merges an "-options" value, then any "-options" entry it brought in. */
static int
MergeNestedOptions(Kiv_Interp *interp, Kiv_Obj *returnOpts,
	Kiv_Obj *valuePtr)
{
    Kiv_Obj *const *keys = GetKeys();

    Kiv_IncrRefCount(valuePtr);
    while (valuePtr != NULL) {
	int code = MergeOptionsValue(interp, returnOpts, valuePtr);
	Kiv_DecrRefCount(valuePtr);
	if (code != KIV_OK) {
	    return code;
	}
	Kiv_DictObjGet(NULL, returnOpts, keys[KEY_OPTIONS], &valuePtr);
	if (valuePtr != NULL) {
	    Kiv_IncrRefCount(valuePtr);
	    Kiv_DictObjRemove(NULL, returnOpts, keys[KEY_OPTIONS]);
	}
    }
    return KIV_OK;
}

/* Checks the options that must be lists. */
static int
CheckListOptions(Kiv_Interp *interp, Kiv_Obj *returnOpts)
{
    Kiv_Obj *const *keys = GetKeys();
    Kiv_Obj *valuePtr;
    int length;

    Kiv_DictObjGet(NULL, returnOpts, keys[KEY_ERRORCODE], &valuePtr);
    if (valuePtr != NULL
	    && Kiv_ListObjLength(NULL, valuePtr, &length) != KIV_OK) {
	return OptionError(interp, Kiv_ObjPrintf("bad -errorcode value: "
		"expected a list but got \"%s\"", Kiv_GetString(valuePtr)),
		"ILLEGAL_ERRORCODE");
    }
    Kiv_DictObjGet(NULL, returnOpts, keys[KEY_ERRORSTACK], &valuePtr);
    if (valuePtr != NULL) {
	if (Kiv_ListObjLength(NULL, valuePtr, &length) != KIV_OK) {
	    return OptionError(interp, Kiv_ObjPrintf("bad -errorstack value: "
		    "expected a list but got \"%s\"", Kiv_GetString(valuePtr)),
		    "NONLIST_ERRORSTACK");
	}
	if (length % 2) {
	    return OptionError(interp, Kiv_ObjPrintf("forbidden odd-sized "
		    "list for -errorstack: \"%s\"", Kiv_GetString(valuePtr)),
		    "ODDSIZEDLIST_ERRORSTACK");
	}
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivMergeReturnOptions --
 *
 *	Merges option words (pairs; a single trailing word is ignored) into
 *	a dictionary and takes the code and level out of it. On success the
 *	dictionary is handed out with one reference that the caller releases
 *	(or released here when optionsPtrPtr is NULL). On failure the message
 *	is the result and nothing else changes.
 *
 *----------------------------------------------------------------------
 */

int
KivMergeReturnOptions(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	Kiv_Obj **optionsPtrPtr, int *codePtr, int *levelPtr)
{
    Kiv_Obj *const *keys = GetKeys();
    Kiv_Obj *returnOpts = Kiv_NewDictObj();
    Kiv_Obj *valuePtr;
    int code = KIV_OK, level = 1;

    Kiv_IncrRefCount(returnOpts);
    for (; objc > 1; objv += 2, objc -= 2) {
	if (strcmp(Kiv_GetString(objv[0]), keyNames[KEY_OPTIONS]) != 0) {
	    Kiv_DictObjPut(NULL, returnOpts, objv[0], objv[1]);
	} else if (MergeNestedOptions(interp, returnOpts, objv[1]) != KIV_OK) {
	    goto error;
	}
    }

    Kiv_DictObjGet(NULL, returnOpts, keys[KEY_CODE], &valuePtr);
    if (valuePtr != NULL) {
	if (KivGetCompletionCodeFromObj(interp, valuePtr, &code) != KIV_OK) {
	    goto error;
	}
	Kiv_DictObjRemove(NULL, returnOpts, keys[KEY_CODE]);
    }
    Kiv_DictObjGet(NULL, returnOpts, keys[KEY_LEVEL], &valuePtr);
    if (valuePtr != NULL) {
	if (Kiv_GetIntFromObj(NULL, valuePtr, &level) != KIV_OK || level < 0) {
	    OptionError(interp, Kiv_ObjPrintf("bad -level value: expected "
		    "non-negative integer but got \"%s\"",
		    Kiv_GetString(valuePtr)), "ILLEGAL_LEVEL");
	    goto error;
	}
	Kiv_DictObjRemove(NULL, returnOpts, keys[KEY_LEVEL]);
    }
    if (CheckListOptions(interp, returnOpts) != KIV_OK) {
	goto error;
    }
    if (code == KIV_RETURN) {
	level++;
	code = KIV_OK;
    }

    *codePtr = code;
    *levelPtr = level;
    if (optionsPtrPtr != NULL) {
	*optionsPtrPtr = returnOpts;
    } else {
	Kiv_DecrRefCount(returnOpts);
    }
    return KIV_OK;

  error:
    Kiv_DecrRefCount(returnOpts);
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * KivProcessReturn --
 *
 *	Installs merged return options. For an error they set the error
 *	information (an "-errorinfo" given counts as already logged). With
 *	level 0 the code itself comes back; otherwise KIV_RETURN, carrying
 *	code and level in returnCode and returnLevel.
 *
 *----------------------------------------------------------------------
 */

static void
ProcessErrorOptions(Interp *iPtr, Kiv_Obj *returnOpts)
{
    Kiv_Interp *interp = (Kiv_Interp *) iPtr;
    Kiv_Obj *const *keys = GetKeys();
    Kiv_Obj *valuePtr;

    SetHeld(&iPtr->errorInfo, NULL);
    Kiv_DictObjGet(NULL, returnOpts, keys[KEY_ERRORINFO], &valuePtr);
    if (valuePtr != NULL) {
	int length;
	Kiv_GetStringFromObj(valuePtr, &length);
	if (length > 0) {
	    SetHeld(&iPtr->errorInfo, valuePtr);
	    iPtr->flags |= ERROR_LOGGED;
	}
    }
    Kiv_DictObjGet(NULL, returnOpts, keys[KEY_ERRORSTACK], &valuePtr);
    if (valuePtr != NULL) {
	int count;
	Kiv_Obj **elements;
	Kiv_Obj *stackPtr = UnsharedErrorStack(iPtr);
	Kiv_ListObjGetElements(NULL, valuePtr, &count, &elements);
	ClearList(stackPtr);
	Kiv_ListObjReplace(NULL, stackPtr, 0, 0, count, elements);
	iPtr->resetErrorStack = 0;
    }
    Kiv_DictObjGet(NULL, returnOpts, keys[KEY_ERRORCODE], &valuePtr);
    if (valuePtr != NULL) {
	Kiv_SetObjErrorCode(interp, valuePtr);
    } else {
	Kiv_SetErrorCode(interp, "NONE", (char *) NULL);
    }
    Kiv_DictObjGet(NULL, returnOpts, keys[KEY_ERRORLINE], &valuePtr);
    if (valuePtr != NULL) {
	Kiv_GetIntFromObj(NULL, valuePtr, &iPtr->errorLine);
    }
}

int
KivProcessReturn(Kiv_Interp *interp, int code, int level, Kiv_Obj *returnOpts)
{
    Interp *iPtr = (Interp *) interp;

    SetHeld(&iPtr->returnOpts, returnOpts);
    if (code == KIV_ERROR) {
	ProcessErrorOptions(iPtr, returnOpts);
	if (level == 0) {
	    iPtr->flags |= ERROR_LEGACY_COPY;
	}
    }
    if (level == 0) {
	return code;
    }
    iPtr->returnLevel = level;
    iPtr->returnCode = code;
    return KIV_RETURN;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SetReturnOptions --
 *
 *	Applies a return option dictionary as `return` would and returns
 *	the resulting code.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Kiv_SetReturnOptions(Kiv_Interp *interp, Kiv_Obj *options)
{
    int objc, code, level;
    Kiv_Obj **objv, *mergedOpts;

    Kiv_IncrRefCount(options);
    if (Kiv_ListObjGetElements(NULL, options, &objc, &objv) != KIV_OK
	    || (objc % 2)) {
	code = OptionError(interp, Kiv_ObjPrintf("expected dict but got "
		"\"%s\"", Kiv_GetString(options)), "ILLEGAL_OPTIONS");
    } else if (KivMergeReturnOptions(interp, objc, objv, &mergedOpts, &code,
	    &level) != KIV_OK) {
	code = KIV_ERROR;
    } else {
	code = KivProcessReturn(interp, code, level, mergedOpts);
	Kiv_DecrRefCount(mergedOpts);
    }
    Kiv_DecrRefCount(options);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetReturnOptions --
 *
 *	The return options of a code, as a new dictionary: those of the last
 *	return first, then "-code", "-level", and for errors "-errorstack",
 *	"-errorcode", "-errorinfo" and "-errorline".
 *
 *----------------------------------------------------------------------
 */

extern "C" Kiv_Obj *
Kiv_GetReturnOptions(Kiv_Interp *interp, int result)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_Obj *const *keys = GetKeys();
    Kiv_Obj *options = iPtr->returnOpts != NULL
	    ? Kiv_DuplicateObj(iPtr->returnOpts) : Kiv_NewDictObj();

    if (result == KIV_RETURN) {
	Kiv_DictObjPut(NULL, options, keys[KEY_CODE],
		Kiv_NewIntObj(iPtr->returnCode));
	Kiv_DictObjPut(NULL, options, keys[KEY_LEVEL],
		Kiv_NewIntObj(iPtr->returnLevel));
    } else {
	Kiv_DictObjPut(NULL, options, keys[KEY_CODE], Kiv_NewIntObj(result));
	Kiv_DictObjPut(NULL, options, keys[KEY_LEVEL], Kiv_NewIntObj(0));
    }
    if (result == KIV_ERROR) {
	Kiv_AddObjErrorInfo(interp, "", 0);
	Kiv_DictObjPut(NULL, options, keys[KEY_ERRORSTACK], iPtr->errorStack);
    }
    if (iPtr->errorCode != NULL) {
	Kiv_DictObjPut(NULL, options, keys[KEY_ERRORCODE], iPtr->errorCode);
    }
    if (iPtr->errorInfo != NULL) {
	Kiv_DictObjPut(NULL, options, keys[KEY_ERRORINFO], iPtr->errorInfo);
	Kiv_DictObjPut(NULL, options, keys[KEY_ERRORLINE],
		Kiv_NewIntObj(iPtr->errorLine));
    }
    return options;
}

/*
 *----------------------------------------------------------------------
 *
 * KivUpdateReturnInfo --
 *
 *	A KIV_RETURN crosses a procedure boundary: one level fewer to go; at
 *	0 it becomes the code it carries.
 *
 *----------------------------------------------------------------------
 */

int
KivUpdateReturnInfo(Interp *iPtr)
{
    int code = KIV_RETURN;

    iPtr->returnLevel--;
    if (iPtr->returnLevel < 0) {
	Kiv_Panic("KivUpdateReturnInfo: negative return level");
    }
    if (iPtr->returnLevel == 0) {
	code = iPtr->returnCode;
	iPtr->returnLevel = 1;
	iPtr->returnCode = KIV_OK;
	if (code == KIV_ERROR) {
	    iPtr->flags |= ERROR_LEGACY_COPY;
	}
    }
    return code;
}

/* Removes "-errorstack" from an unshared options dictionary. */
void
KivNoErrorStack(Kiv_Interp *, Kiv_Obj *options)
{
    Kiv_DictObjRemove(NULL, options, GetKeys()[KEY_ERRORSTACK]);
}

/*
 *----------------------------------------------------------------------
 *
 * The commands `return`, `error`, `throw` and `catch`.
 *
 *----------------------------------------------------------------------
 */

/* Merges and processes option words; the code the command returns. */
static int
ApplyOptions(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Kiv_Obj *returnOpts;
    int code, level;

    if (KivMergeReturnOptions(interp, objc, objv, &returnOpts, &code, &level)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    code = KivProcessReturn(interp, code, level, returnOpts);
    Kiv_DecrRefCount(returnOpts);
    return code;
}

/*
 * `return ?-option value ...? ?result?`: with an even number of words after
 * "return" there is no result word.
 */

int
Kiv_ReturnObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int explicitResult = (objc % 2 == 0);
    Kiv_Obj *returnOpts;
    int code, level;

    if (KivMergeReturnOptions(interp, objc - 1 - explicitResult, objv + 1,
	    &returnOpts, &code, &level) != KIV_OK) {
	return KIV_ERROR;
    }
    code = KivProcessReturn(interp, code, level, returnOpts);
    Kiv_DecrRefCount(returnOpts);
    if (explicitResult) {
	Kiv_SetObjResult(interp, objv[objc - 1]);
    }
    return code;
}

/*
 * Builds "-code error -level 0" followed by the extra option pairs in a
 * word array of the caller and applies them, the message being the result.
 */

static int
RaiseError(Kiv_Interp *interp, Kiv_Obj *messagePtr, int extrac,
	Kiv_Obj *extrav[])
{
    Kiv_Obj *const *keys = GetKeys();
    Kiv_Obj *words[8];
    Kiv_Obj *errorWord = Kiv_NewStringObj("error", -1);
    Kiv_Obj *zeroWord = Kiv_NewIntObj(0);

    Kiv_IncrRefCount(errorWord);
    Kiv_IncrRefCount(zeroWord);
    words[0] = keys[KEY_CODE];
    words[1] = errorWord;
    words[2] = keys[KEY_LEVEL];
    words[3] = zeroWord;
    KivAssert(extrac <= 4);
    memcpy(words + 4, extrav, sizeof(Kiv_Obj *) * extrac);
    Kiv_SetObjResult(interp, messagePtr);
    int code = ApplyOptions(interp, 4 + extrac, words);
    Kiv_DecrRefCount(errorWord);
    Kiv_DecrRefCount(zeroWord);
    return code;
}

/*
 * `error message ?errorInfo? ?errorCode?`: an empty errorInfo counts as
 * absent.
 */

int
Kiv_ErrorObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *const *keys = GetKeys();
    Kiv_Obj *extrav[4];
    int extrac = 0, length;

    if (objc < 2 || objc > 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "message ?errorInfo? ?errorCode?");
	return KIV_ERROR;
    }
    if (objc >= 3) {
	Kiv_GetStringFromObj(objv[2], &length);
	if (length > 0) {
	    extrav[extrac++] = keys[KEY_ERRORINFO];
	    extrav[extrac++] = objv[2];
	}
    }
    if (objc == 4) {
	extrav[extrac++] = keys[KEY_ERRORCODE];
	extrav[extrac++] = objv[3];
    }
    return RaiseError(interp, objv[1], extrac, extrav);
}

/* `throw type message`: the type is a non-empty list, the error code. */
int
Kiv_ThrowObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *extrav[2];
    int length;

    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "type message");
	return KIV_ERROR;
    }
    if (Kiv_ListObjLength(interp, objv[1], &length) != KIV_OK) {
	return KIV_ERROR;
    }
    if (length < 1) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"type must be non-empty list", -1));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "THROW", "BADEXCEPTION",
		(char *) NULL);
	return KIV_ERROR;
    }
    extrav[0] = GetKeys()[KEY_ERRORCODE];
    extrav[1] = objv[1];
    return RaiseError(interp, objv[2], 2, extrav);
}

/*
 * `catch script ?resultVarName? ?optionVarName?`: evaluates the script and
 * gives its code as the result; the callback below runs once the script is
 * done. An evaluation cut short by a coroutine rewind or an exceeded limit
 * is not caught.
 */

static int
CatchObjCmdCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Interp *iPtr = (Interp *) interp;
    int objc = PTR2INT(data[0]);
    Kiv_Obj *varNamePtr = (Kiv_Obj *) data[1];
    Kiv_Obj *optionVarNamePtr = (Kiv_Obj *) data[2];

    if (iPtr->execEnv->rewind || Kiv_LimitExceeded(interp)) {
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"catch\" body line %d)", iPtr->errorLine));
	return result;
    }
    if (objc >= 3 && Kiv_SetVar2Ex(interp, Kiv_GetString(varNamePtr), NULL,
	    Kiv_GetObjResult(interp), KIV_LEAVE_ERR_MSG) == NULL) {
	return KIV_ERROR;
    }
    if (objc == 4) {
	Kiv_Obj *optionsPtr = Kiv_GetReturnOptions(interp, result);
	Kiv_IncrRefCount(optionsPtr);
	Kiv_Obj *setPtr = Kiv_SetVar2Ex(interp,
		Kiv_GetString(optionVarNamePtr), NULL, optionsPtr,
		KIV_LEAVE_ERR_MSG);
	Kiv_DecrRefCount(optionsPtr);
	if (setPtr == NULL) {
	    return KIV_ERROR;
	}
    }
    Kiv_ResetResult(interp);
    Kiv_SetObjResult(interp, Kiv_NewIntObj(result));
    return KIV_OK;
}

int
KivNRCatchObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 2 || objc > 4) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"script ?resultVarName? ?optionVarName?");
	return KIV_ERROR;
    }
    KivNRAddCallback(interp, CatchObjCmdCallback, INT2PTR(objc),
	    objc >= 3 ? objv[2] : NULL, objc == 4 ? objv[3] : NULL, NULL);
    return KivNREvalObjEx(interp, objv[1], 0,
	    ((Interp *) interp)->locationFrame, 1);
}

int
Kiv_CatchObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRCatchObjCmd, clientData, objc,
	    objv);
}
