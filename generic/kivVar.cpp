/*
 * kivVar.cpp --
 *
 *	Variables: scalars, arrays, links to native variables, and the
 *	commands that read and write them.
 *
 *	Interim: global scalars only, kept by name in the global namespace's
 *	variable table ("a(b)" is simply a name), with native links and the
 *	`set` command. Call frames, arrays, upvar links and traces arrive
 *	with the variable subsystem; until then the global errorInfo and
 *	errorCode variables are brought up to date on read by a direct call
 *	where their read traces will be.
 */

#include "kivInt.h"

#include <string>

/*
 * InterimVar --
 *
 *	A global scalar, or a link to a native variable.
 */

struct InterimVar {
    Kiv_Obj *value;			/* The value (held), or NULL. */
    char *linkAddr;			/* Native variable, or NULL. */
    int linkType;			/* KIV_LINK_* of linkAddr. */
};

static std::string
VarName(const char *part1, const char *part2)
{
    if (part1[0] == ':' && part1[1] == ':') {
	part1 += 2;
    }
    std::string name(part1);
    if (part2 != NULL) {
	name += '(';
	name += part2;
	name += ')';
    }
    return name;
}

static InterimVar *
LookupVar(Kiv_Interp *interp, const std::string &name, bool create)
{
    Kiv_HashTable *tablePtr = &((Interp *) interp)->globalNs->varTable;

    if (!create) {
	Kiv_HashEntry *hPtr = Kiv_FindHashEntry(tablePtr, name.c_str());
	return hPtr ? (InterimVar *) Kiv_GetHashValue(hPtr) : NULL;
    }
    int isNew;
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(tablePtr, name.c_str(), &isNew);
    if (isNew) {
	InterimVar *varPtr = (InterimVar *) Kiv_Alloc(sizeof(InterimVar));
	varPtr->value = NULL;
	varPtr->linkAddr = NULL;
	varPtr->linkType = 0;
	Kiv_SetHashValue(hPtr, varPtr);
    }
    return (InterimVar *) Kiv_GetHashValue(hPtr);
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

static void
ReplaceValue(InterimVar *varPtr, Kiv_Obj *valuePtr)
{
    Kiv_IncrRefCount(valuePtr);
    if (varPtr->value != NULL) {
	Kiv_DecrRefCount(varPtr->value);
    }
    varPtr->value = valuePtr;
}

static void
VarError(Kiv_Interp *interp, const char *operation, const std::string &name,
	const char *reason)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("can't %s \"%s\": %s", operation,
	    name.c_str(), reason));
}

/*
 * Interim stand-in for the read traces of the global errorInfo and
 * errorCode: while ERROR_LEGACY_COPY is set the variable takes the field's
 * value, or is created empty when the field is NULL and it does not exist.
 */

static void
SyncErrorVariable(Kiv_Interp *interp, const std::string &name, bool isCode)
{
    Interp *iPtr = (Interp *) interp;

    if (!(iPtr->flags & ERROR_LEGACY_COPY) || (iPtr->flags & INTERP_DELETED)) {
	return;
    }
    Kiv_Obj *fieldPtr = isCode ? iPtr->errorCode : iPtr->errorInfo;
    if (fieldPtr != NULL) {
	ReplaceValue(LookupVar(interp, name, true), fieldPtr);
    } else if (LookupVar(interp, name, false) == NULL) {
	ReplaceValue(LookupVar(interp, name, true), Kiv_NewObj());
    }
}

extern "C" Kiv_Obj *
Kiv_GetVar2Ex(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags)
{
    std::string name = VarName(part1, part2);

    if (name == "errorInfo" || name == "errorCode") {
	SyncErrorVariable(interp, name, name == "errorCode");
    }
    InterimVar *varPtr = LookupVar(interp, name, false);
    if (varPtr != NULL && varPtr->linkAddr != NULL) {
	ReplaceValue(varPtr, LinkedValue(varPtr));
    }
    if (varPtr == NULL || varPtr->value == NULL) {
	if (flags & KIV_LEAVE_ERR_MSG) {
	    VarError(interp, "read", name, "no such variable");
	    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "VARNAME", name.c_str(),
		    (char *) NULL);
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
    InterimVar *varPtr = LookupVar(interp, name, true);

    if (varPtr->linkAddr != NULL) {
	int intValue;
	if (varPtr->linkType & KIV_LINK_READ_ONLY) {
	    Kiv_IncrRefCount(newValuePtr);
	    Kiv_DecrRefCount(newValuePtr);
	    if (flags & KIV_LEAVE_ERR_MSG) {
		VarError(interp, "set", name, "linked variable is read-only");
	    }
	    return NULL;
	}
	if (Kiv_GetBooleanFromObj(NULL, newValuePtr, &intValue) == KIV_OK) {
	    *(int *) varPtr->linkAddr = intValue;
	}
    }
    ReplaceValue(varPtr, newValuePtr);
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
    InterimVar *varPtr = LookupVar(interp, VarName(varName, NULL), true);

    varPtr->linkAddr = addr;
    varPtr->linkType = type;
    return KIV_OK;
}

extern "C" void
Kiv_UnlinkVar(Kiv_Interp *interp, const char *varName)
{
    InterimVar *varPtr = LookupVar(interp, VarName(varName, NULL), false);

    if (varPtr != NULL) {
	varPtr->linkAddr = NULL;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivDeleteNamespaceVars --
 *
 *	Deletes every variable of a namespace's table.
 *
 *----------------------------------------------------------------------
 */

void
KivDeleteNamespaceVars(Namespace *nsPtr)
{
    Kiv_HashSearch search;

    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&nsPtr->varTable, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	InterimVar *varPtr = (InterimVar *) Kiv_GetHashValue(hPtr);
	if (varPtr->value != NULL) {
	    Kiv_DecrRefCount(varPtr->value);
	}
	Kiv_Free((char *) varPtr);
    }
    Kiv_DeleteHashTable(&nsPtr->varTable);
    Kiv_InitHashTable(&nsPtr->varTable, KIV_STRING_KEYS);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SetObjCmd --
 *
 *	Interim `set varName ?newValue?` over the global scalars.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_SetObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr;

    if (objc == 2) {
	valuePtr = Kiv_GetVar2Ex(interp, Kiv_GetString(objv[1]), NULL,
		KIV_LEAVE_ERR_MSG);
    } else if (objc == 3) {
	valuePtr = Kiv_SetVar2Ex(interp, Kiv_GetString(objv[1]), NULL,
		objv[2], KIV_LEAVE_ERR_MSG);
    } else {
	Kiv_WrongNumArgs(interp, 1, objv, "varName ?newValue?");
	return KIV_ERROR;
    }
    if (valuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}
