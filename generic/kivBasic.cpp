/*
 * kivBasic.cpp --
 *
 *	Interpreters and the evaluation of scripts.
 *
 *	Interim: this unit holds a minimal interpreter that the shell and the
 *	early test suites run on: a result, error information, global
 *	variables (with native links), a flat command table with a handful of
 *	commands, and direct evaluation of scripts through the parser. The
 *	dispatcher with its callback stack, frames and namespaces replaces it.
 */

#include "kivInt.h"

#include <stdio.h>

#include <string>

/*
 * InterimVar --
 *
 *	A global scalar, or a link to a native variable.
 */

struct InterimVar {
    Kiv_Obj *value;			/* The value (one reference), or NULL. */
    char *linkAddr;			/* Native variable, or NULL. */
    int linkType;			/* KIV_LINK_* of linkAddr. */
};

/*
 * InterimCommand --
 *
 *	One entry of the flat command table.
 */

struct InterimCommand {
    Kiv_ObjCmdProc *proc;		/* Implementation. */
    ClientData clientData;		/* Its first argument. */
    Kiv_CmdDeleteProc *deleteProc;	/* Called when the command goes. */
};

/*
 * Interp --
 *
 *	Interim interpreter record behind the opaque Kiv_Interp handle.
 */

struct Kiv_Interp {
    Kiv_Obj *objResultPtr;		/* The result (one reference). */
    Kiv_Obj *errorInfo;			/* Error information, or NULL. */
    Kiv_Obj *errorCode;			/* Error code, or NULL. */
    int deleted;			/* Kiv_DeleteInterp has been called. */
    int numLevels;			/* Nesting depth of evaluations. */
    int errorLogged;			/* errorInfo already has its first
					 * "while executing" block. */
    Kiv_HashTable vars;			/* Name -> InterimVar. */
    Kiv_HashTable commands;		/* Name -> InterimCommand. */
    Kiv_HashTable assocData;		/* Name -> InterimAssoc. */
};

/*
 * InterimAssoc --
 *
 *	Data associated with an interpreter under a name.
 */

struct InterimAssoc {
    Kiv_InterpDeleteProc *proc;		/* Called when the interp goes. */
    ClientData clientData;		/* The data. */
};

#define MAX_NESTING 1000

static void RegisterInterimCommands(Kiv_Interp *interp);

/*
 *----------------------------------------------------------------------
 *
 * Kiv_CreateInterp / Kiv_DeleteInterp / Kiv_InterpDeleted --
 *
 *----------------------------------------------------------------------
 */

extern "C" Kiv_Interp *
Kiv_CreateInterp(void)
{
    KivInitSubsystems();
    Kiv_Interp *interp = (Kiv_Interp *) Kiv_Alloc(sizeof(Kiv_Interp));

    memset(interp, 0, sizeof(Kiv_Interp));
    interp->objResultPtr = Kiv_NewObj();
    Kiv_IncrRefCount(interp->objResultPtr);
    Kiv_InitHashTable(&interp->vars, KIV_STRING_KEYS);
    Kiv_InitHashTable(&interp->commands, KIV_STRING_KEYS);
    Kiv_InitHashTable(&interp->assocData, KIV_STRING_KEYS);
    RegisterInterimCommands(interp);
    return interp;
}

extern "C" void
Kiv_DeleteInterp(Kiv_Interp *interp)
{
    Kiv_HashSearch search;

    if (interp->deleted) {
	return;
    }
    interp->deleted = 1;
    for (Kiv_HashEntry *h = Kiv_FirstHashEntry(&interp->commands, &search);
	    h != NULL; h = Kiv_NextHashEntry(&search)) {
	InterimCommand *cmdPtr = (InterimCommand *) Kiv_GetHashValue(h);
	if (cmdPtr->deleteProc != NULL) {
	    cmdPtr->deleteProc(cmdPtr->clientData);
	}
	Kiv_Free((char *) cmdPtr);
    }
    Kiv_DeleteHashTable(&interp->commands);
    for (Kiv_HashEntry *h = Kiv_FirstHashEntry(&interp->vars, &search);
	    h != NULL; h = Kiv_NextHashEntry(&search)) {
	InterimVar *varPtr = (InterimVar *) Kiv_GetHashValue(h);
	if (varPtr->value != NULL) {
	    Kiv_DecrRefCount(varPtr->value);
	}
	Kiv_Free((char *) varPtr);
    }
    Kiv_DeleteHashTable(&interp->vars);
    for (Kiv_HashEntry *h = Kiv_FirstHashEntry(&interp->assocData, &search);
	    h != NULL; h = Kiv_NextHashEntry(&search)) {
	InterimAssoc *dPtr = (InterimAssoc *) Kiv_GetHashValue(h);
	if (dPtr->proc != NULL) {
	    dPtr->proc(dPtr->clientData, interp);
	}
	Kiv_Free((char *) dPtr);
    }
    Kiv_DeleteHashTable(&interp->assocData);
    Kiv_DecrRefCount(interp->objResultPtr);
    if (interp->errorInfo != NULL) {
	Kiv_DecrRefCount(interp->errorInfo);
    }
    if (interp->errorCode != NULL) {
	Kiv_DecrRefCount(interp->errorCode);
    }
    Kiv_Free((char *) interp);
}

extern "C" int
Kiv_InterpDeleted(Kiv_Interp *interp)
{
    return interp->deleted;
}

extern "C" void
Kiv_SetAssocData(Kiv_Interp *interp, const char *name,
	Kiv_InterpDeleteProc *proc, ClientData clientData)
{
    int isNew;
    Kiv_HashEntry *h = Kiv_CreateHashEntry(&interp->assocData, name, &isNew);

    if (isNew) {
	Kiv_SetHashValue(h, Kiv_Alloc(sizeof(InterimAssoc)));
    }
    InterimAssoc *dPtr = (InterimAssoc *) Kiv_GetHashValue(h);
    dPtr->proc = proc;
    dPtr->clientData = clientData;
}

extern "C" ClientData
Kiv_GetAssocData(Kiv_Interp *interp, const char *name,
	Kiv_InterpDeleteProc **procPtr)
{
    Kiv_HashEntry *h = Kiv_FindHashEntry(&interp->assocData, name);

    if (h == NULL) {
	return NULL;
    }
    InterimAssoc *dPtr = (InterimAssoc *) Kiv_GetHashValue(h);
    if (procPtr != NULL) {
	*procPtr = dPtr->proc;
    }
    return dPtr->clientData;
}

/* Interim: the interpreter is freed only by Kiv_DeleteInterp. */
extern "C" void
Kiv_Preserve(ClientData)
{
}

extern "C" void
Kiv_Release(ClientData)
{
}

/* Interim: resource limits arrive with child interpreters. */
extern "C" int
Kiv_LimitExceeded(Kiv_Interp *)
{
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * Results and error information.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_SetObjResult(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    Kiv_Obj *oldPtr = interp->objResultPtr;

    interp->objResultPtr = objPtr;
    Kiv_IncrRefCount(objPtr);
    Kiv_DecrRefCount(oldPtr);
}

extern "C" Kiv_Obj *
Kiv_GetObjResult(Kiv_Interp *interp)
{
    if (Kiv_IsShared(interp->objResultPtr)) {
	Kiv_Obj *copy = Kiv_DuplicateObj(interp->objResultPtr);
	Kiv_SetObjResult(interp, copy);
    }
    return interp->objResultPtr;
}

extern "C" void
Kiv_ResetResult(Kiv_Interp *interp)
{
    Kiv_SetObjResult(interp, Kiv_NewObj());
    if (interp->errorCode != NULL) {
	Kiv_DecrRefCount(interp->errorCode);
	interp->errorCode = NULL;
    }
    interp->errorLogged = 0;
}

extern "C" const char *
Kiv_GetStringResult(Kiv_Interp *interp)
{
    return Kiv_GetString(interp->objResultPtr);
}

extern "C" void
Kiv_AppendResult(Kiv_Interp *interp, ...)
{
    va_list ap;
    Kiv_Obj *resultPtr = Kiv_GetObjResult(interp);

    va_start(ap, interp);
    for (const char *s = va_arg(ap, const char *); s != NULL;
	    s = va_arg(ap, const char *)) {
	Kiv_AppendToObj(resultPtr, s, -1);
    }
    va_end(ap);
}

extern "C" void
Kiv_SetObjErrorCode(Kiv_Interp *interp, Kiv_Obj *errorObjPtr)
{
    Kiv_IncrRefCount(errorObjPtr);
    if (interp->errorCode != NULL) {
	Kiv_DecrRefCount(interp->errorCode);
    }
    interp->errorCode = errorObjPtr;
}

extern "C" void
Kiv_SetErrorCode(Kiv_Interp *interp, ...)
{
    va_list ap;
    Kiv_Obj *codePtr = Kiv_NewObj();

    va_start(ap, interp);
    for (const char *s = va_arg(ap, const char *); s != NULL;
	    s = va_arg(ap, const char *)) {
	Kiv_ListObjAppendElement(NULL, codePtr, Kiv_NewStringObj(s, -1));
    }
    va_end(ap);
    Kiv_SetObjErrorCode(interp, codePtr);
}

extern "C" void
Kiv_AppendObjToErrorInfo(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    Kiv_IncrRefCount(objPtr);
    if (interp->errorInfo == NULL || !interp->errorLogged) {
	if (interp->errorInfo != NULL) {
	    Kiv_DecrRefCount(interp->errorInfo);
	}
	interp->errorInfo = Kiv_DuplicateObj(interp->objResultPtr);
	Kiv_IncrRefCount(interp->errorInfo);
	interp->errorLogged = 1;
    } else if (Kiv_IsShared(interp->errorInfo)) {
	Kiv_Obj *copy = Kiv_DuplicateObj(interp->errorInfo);
	Kiv_DecrRefCount(interp->errorInfo);
	interp->errorInfo = copy;
	Kiv_IncrRefCount(copy);
    }
    Kiv_AppendObjToObj(interp->errorInfo, objPtr);
    Kiv_DecrRefCount(objPtr);
}

extern "C" void
Kiv_AddErrorInfo(Kiv_Interp *interp, const char *message)
{
    Kiv_AppendObjToErrorInfo(interp, Kiv_NewStringObj(message, -1));
}

extern "C" Kiv_Obj *
Kiv_GetReturnOptions(Kiv_Interp *interp, int result)
{
    Kiv_Obj *options = Kiv_NewDictObj();

    Kiv_DictObjPut(NULL, options, Kiv_NewStringObj("-code", -1),
	    Kiv_NewIntObj(result));
    Kiv_DictObjPut(NULL, options, Kiv_NewStringObj("-level", -1),
	    Kiv_NewIntObj(0));
    if (result == KIV_ERROR) {
	Kiv_DictObjPut(NULL, options, Kiv_NewStringObj("-errorinfo", -1),
		interp->errorInfo ? interp->errorInfo
		: Kiv_DuplicateObj(interp->objResultPtr));
	Kiv_DictObjPut(NULL, options, Kiv_NewStringObj("-errorcode", -1),
		interp->errorCode ? interp->errorCode
		: Kiv_NewStringObj("NONE", -1));
    }
    return options;
}

/*
 *----------------------------------------------------------------------
 *
 * Variables: global scalars and native links.
 *
 *----------------------------------------------------------------------
 */

static InterimVar *
LookupVar(Kiv_Interp *interp, const char *name, bool create)
{
    if (name[0] == ':' && name[1] == ':') {
	name += 2;
    }
    if (!create) {
	Kiv_HashEntry *h = Kiv_FindHashEntry(&interp->vars, name);
	return h ? (InterimVar *) Kiv_GetHashValue(h) : NULL;
    }
    int isNew;
    Kiv_HashEntry *h = Kiv_CreateHashEntry(&interp->vars, name, &isNew);
    if (isNew) {
	InterimVar *varPtr = (InterimVar *) Kiv_Alloc(sizeof(InterimVar));
	varPtr->value = NULL;
	varPtr->linkAddr = NULL;
	varPtr->linkType = 0;
	Kiv_SetHashValue(h, varPtr);
    }
    return (InterimVar *) Kiv_GetHashValue(h);
}

static Kiv_Obj *
LinkedValue(InterimVar *varPtr)
{
    switch (varPtr->linkType & ~KIV_LINK_READ_ONLY) {
    case KIV_LINK_INT:
	return Kiv_NewIntObj(*(int *) varPtr->linkAddr);
    case KIV_LINK_BOOLEAN:
	return Kiv_NewBooleanObj(*(int *) varPtr->linkAddr != 0);
    case KIV_LINK_DOUBLE:
	return Kiv_NewDoubleObj(*(double *) varPtr->linkAddr);
    default:
	return Kiv_NewStringObj(*(char **) varPtr->linkAddr, -1);
    }
}

static std::string
VarName(const char *part1, const char *part2)
{
    std::string name(part1);
    if (part2 != NULL) {
	name += '(';
	name += part2;
	name += ')';
    }
    return name;
}

extern "C" Kiv_Obj *
Kiv_GetVar2Ex(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags)
{
    std::string name = VarName(part1, part2);
    InterimVar *varPtr = LookupVar(interp, name.c_str(), false);

    if (varPtr != NULL && varPtr->linkAddr != NULL) {
	Kiv_Obj *valuePtr = LinkedValue(varPtr);
	Kiv_IncrRefCount(valuePtr);
	if (varPtr->value != NULL) {
	    Kiv_DecrRefCount(varPtr->value);
	}
	varPtr->value = valuePtr;
    }
    if (varPtr == NULL || varPtr->value == NULL) {
	if (flags & KIV_LEAVE_ERR_MSG) {
	    Kiv_ResetResult(interp);
	    Kiv_AppendResult(interp, "can't read \"", name.c_str(),
		    "\": no such variable", (char *) NULL);
	    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "VARNAME",
		    name.c_str(), (char *) NULL);
	}
	return NULL;
    }
    return varPtr->value;
}

extern "C" Kiv_Obj *
Kiv_SetVar2Ex(Kiv_Interp *interp, const char *part1, const char *part2,
	Kiv_Obj *newValuePtr, int flags)
{
    std::string name = VarName(part1, part2);
    InterimVar *varPtr = LookupVar(interp, name.c_str(), true);

    Kiv_IncrRefCount(newValuePtr);
    if (varPtr->linkAddr != NULL) {
	int intValue;
	if (varPtr->linkType & KIV_LINK_READ_ONLY) {
	    Kiv_DecrRefCount(newValuePtr);
	    if (flags & KIV_LEAVE_ERR_MSG) {
		Kiv_ResetResult(interp);
		Kiv_AppendResult(interp, "can't set \"", name.c_str(),
			"\": linked variable is read-only", (char *) NULL);
	    }
	    return NULL;
	}
	if (Kiv_GetBooleanFromObj(NULL, newValuePtr, &intValue) == KIV_OK) {
	    *(int *) varPtr->linkAddr = intValue;
	}
    }
    if (varPtr->value != NULL) {
	Kiv_DecrRefCount(varPtr->value);
    }
    varPtr->value = newValuePtr;
    return newValuePtr;
}

extern "C" const char *
Kiv_SetVar(Kiv_Interp *interp, const char *varName, const char *newValue,
	int flags)
{
    Kiv_Obj *valuePtr = Kiv_SetVar2Ex(interp, varName, NULL,
	    Kiv_NewStringObj(newValue, -1), flags);
    return valuePtr ? Kiv_GetString(valuePtr) : NULL;
}

extern "C" const char *
Kiv_GetVar(Kiv_Interp *interp, const char *varName, int flags)
{
    Kiv_Obj *valuePtr = Kiv_GetVar2Ex(interp, varName, NULL, flags);
    return valuePtr ? Kiv_GetString(valuePtr) : NULL;
}

extern "C" int
Kiv_LinkVar(Kiv_Interp *interp, const char *varName, char *addr, int type)
{
    InterimVar *varPtr = LookupVar(interp, varName, true);

    varPtr->linkAddr = addr;
    varPtr->linkType = type;
    return KIV_OK;
}

extern "C" void
Kiv_UnlinkVar(Kiv_Interp *interp, const char *varName)
{
    InterimVar *varPtr = LookupVar(interp, varName, false);

    if (varPtr != NULL) {
	varPtr->linkAddr = NULL;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Commands and evaluation.
 *
 *----------------------------------------------------------------------
 */

extern "C" Kiv_Command
Kiv_CreateObjCommand(Kiv_Interp *interp, const char *cmdName,
	Kiv_ObjCmdProc *proc, ClientData clientData,
	Kiv_CmdDeleteProc *deleteProc)
{
    int isNew;

    if (cmdName[0] == ':' && cmdName[1] == ':') {
	cmdName += 2;
    }
    Kiv_HashEntry *h = Kiv_CreateHashEntry(&interp->commands, cmdName,
	    &isNew);
    InterimCommand *cmdPtr;
    if (isNew) {
	cmdPtr = (InterimCommand *) Kiv_Alloc(sizeof(InterimCommand));
	Kiv_SetHashValue(h, cmdPtr);
    } else {
	cmdPtr = (InterimCommand *) Kiv_GetHashValue(h);
	if (cmdPtr->deleteProc != NULL) {
	    cmdPtr->deleteProc(cmdPtr->clientData);
	}
    }
    cmdPtr->proc = proc;
    cmdPtr->clientData = clientData;
    cmdPtr->deleteProc = deleteProc;
    return (Kiv_Command) cmdPtr;
}

static int
InvokeWords(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    const char *name = Kiv_GetString(objv[0]);

    if (name[0] == ':' && name[1] == ':') {
	name += 2;
    }
    Kiv_HashEntry *h = Kiv_FindHashEntry(&interp->commands, name);
    if (h == NULL) {
	Kiv_ResetResult(interp);
	Kiv_AppendResult(interp, "invalid command name \"",
		Kiv_GetString(objv[0]), "\"", (char *) NULL);
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "COMMAND",
		Kiv_GetString(objv[0]), (char *) NULL);
	return KIV_ERROR;
    }
    InterimCommand *cmdPtr = (InterimCommand *) Kiv_GetHashValue(h);
    return cmdPtr->proc(cmdPtr->clientData, interp, objc, objv);
}

/*
 * Substitutes the words of one parsed command into values; expanded words
 * contribute their list elements.
 */

static int
SubstWords(Kiv_Interp *interp, Kiv_Parse *parsePtr, Kiv_Obj *listPtr)
{
    Kiv_Token *tokenPtr = parsePtr->tokens;

    for (int i = 0; i < parsePtr->wordCount; i++) {
	int code = KivSubstTokens(interp, tokenPtr + 1,
		tokenPtr->componentCount, NULL, 1, NULL, NULL);
	if (code != KIV_OK) {
	    return code;
	}
	Kiv_Obj *wordPtr = Kiv_GetObjResult(interp);
	if (tokenPtr->type == KIV_TOK_EXPAND_WORD) {
	    int count;
	    Kiv_Obj **elems;
	    if (Kiv_ListObjGetElements(interp, wordPtr, &count, &elems)
		    != KIV_OK) {
		return KIV_ERROR;
	    }
	    for (int j = 0; j < count; j++) {
		Kiv_ListObjAppendElement(NULL, listPtr, elems[j]);
	    }
	} else {
	    Kiv_ListObjAppendElement(NULL, listPtr, wordPtr);
	}
	tokenPtr += tokenPtr->componentCount + 1;
    }
    return KIV_OK;
}

static void
LogCommandInfo(Kiv_Interp *interp, const char *command, int length)
{
    Kiv_Obj *msgPtr = Kiv_NewStringObj(interp->errorLogged
	    ? "\n    invoked from within\n\"" : "\n    while executing\n\"", -1);

    Kiv_AppendLimitedToObj(msgPtr, command, length, 150, NULL);
    Kiv_AppendToObj(msgPtr, "\"", 1);
    Kiv_AppendObjToErrorInfo(interp, msgPtr);
}

extern "C" int
Kiv_EvalEx(Kiv_Interp *interp, const char *script, int numBytes, int)
{
    Kiv_Parse parse;
    int code = KIV_OK;

    if (numBytes < 0) {
	numBytes = (int) strlen(script);
    }
    if (++interp->numLevels > MAX_NESTING) {
	interp->numLevels--;
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"too many nested evaluations (infinite loop?)", -1));
	return KIV_ERROR;
    }
    Kiv_ResetResult(interp);
    const char *p = script, *end = script + numBytes;
    while (p < end && code == KIV_OK) {
	if (Kiv_ParseCommand(interp, p, (int) (end - p), 0, &parse)
		!= KIV_OK) {
	    code = KIV_ERROR;
	    break;
	}
	if (parse.wordCount > 0) {
	    Kiv_Obj *listPtr = Kiv_NewObj();
	    Kiv_IncrRefCount(listPtr);
	    code = SubstWords(interp, &parse, listPtr);
	    if (code == KIV_OK) {
		int objc;
		Kiv_Obj **objv;
		Kiv_ListObjGetElements(NULL, listPtr, &objc, &objv);
		if (objc > 0) {
		    Kiv_ResetResult(interp);
		    code = InvokeWords(interp, objc, objv);
		}
	    }
	    Kiv_DecrRefCount(listPtr);
	    if (code == KIV_ERROR) {
		int length = parse.commandLength;
		const char *last = parse.commandBegin + length - 1;
		if (length > 0 && (*last == '\n' || *last == ';')) {
		    length--;
		}
		LogCommandInfo(interp, parse.commandBegin, length);
	    }
	}
	p = parse.commandBegin + parse.commandLength;
	Kiv_FreeParse(&parse);
    }
    interp->numLevels--;
    return code;
}

extern "C" int
Kiv_EvalObjv(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], int)
{
    Kiv_ResetResult(interp);
    return InvokeWords(interp, objc, objv);
}

extern "C" int
Kiv_Eval(Kiv_Interp *interp, const char *script)
{
    return Kiv_EvalEx(interp, script, -1, 0);
}

extern "C" int
Kiv_EvalObjEx(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags)
{
    int length;
    Kiv_IncrRefCount(objPtr);
    const char *script = Kiv_GetStringFromObj(objPtr, &length);
    int code = Kiv_EvalEx(interp, script, length, flags);
    Kiv_DecrRefCount(objPtr);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Interim commands: just enough for the shell and its tests.
 *
 *----------------------------------------------------------------------
 */

static int
WrongArgs(Kiv_Interp *interp, const char *usage)
{
    Kiv_ResetResult(interp);
    Kiv_AppendResult(interp, "wrong # args: should be \"", usage, "\"",
	    (char *) NULL);
    Kiv_SetErrorCode(interp, "KIV", "WRONGARGS", (char *) NULL);
    return KIV_ERROR;
}

static int
SetCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr;

    if (objc == 2) {
	valuePtr = Kiv_GetVar2Ex(interp, Kiv_GetString(objv[1]), NULL,
		KIV_LEAVE_ERR_MSG);
    } else if (objc == 3) {
	valuePtr = Kiv_SetVar2Ex(interp, Kiv_GetString(objv[1]), NULL,
		objv[2], KIV_LEAVE_ERR_MSG);
    } else {
	return WrongArgs(interp, "set varName ?newValue?");
    }
    if (valuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}

static int
PutsCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    int i = 1;
    bool newline = true;
    Kiv_Channel chan = Kiv_GetStdChannel(KIV_STDOUT);

    if (i < objc - 1 && strcmp(Kiv_GetString(objv[i]), "-nonewline") == 0) {
	newline = false;
	i++;
    }
    if (i == objc - 2) {
	const char *name = Kiv_GetString(objv[i++]);
	chan = Kiv_GetStdChannel(strcmp(name, "stderr") == 0 ? KIV_STDERR
		: KIV_STDOUT);
    }
    if (i != objc - 1) {
	return WrongArgs(interp, "puts ?-nonewline? ?channelId? string");
    }
    Kiv_WriteObj(chan, objv[i]);
    if (newline) {
	Kiv_WriteChars(chan, "\n", 1);
    }
    return KIV_OK;
}

static int
ExitCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    int status = 0;

    if (objc > 2) {
	return WrongArgs(interp, "exit ?returnCode?");
    }
    if (objc == 2 && Kiv_GetIntFromObj(interp, objv[1], &status) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_Exit(status);
}

static int
ErrorCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    if (objc != 2) {
	return WrongArgs(interp, "error message");
    }
    Kiv_SetObjResult(interp, objv[1]);
    return KIV_ERROR;
}

static void
RegisterInterimCommands(Kiv_Interp *interp)
{
    Kiv_CreateObjCommand(interp, "set", SetCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "puts", PutsCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "exit", ExitCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "error", ErrorCmd, NULL, NULL);
}
