/*
 * kivNamesp.cpp --
 *
 *	Namespaces: the tree of command and variable name spaces rooted at
 *	the global namespace, and the lookup of command names in it.
 *
 *	Interim: only the global namespace exists. Names are either simple or
 *	qualified by a leading "::"; any other qualifier names a namespace
 *	that cannot exist yet. Child namespaces, export and import, namespace
 *	paths, resolvers and ensembles arrive with the namespace subsystem.
 */

#include "kivInt.h"

/* Per-thread counter of namespace ids. */
static thread_local long numNsCreated = 0;

static char *
CopyString(const char *s)
{
    size_t n = strlen(s) + 1;
    char *copy = Kiv_Alloc((unsigned) n);

    memcpy(copy, s, n);
    return copy;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_CreateNamespace --
 *
 *	Interim: creates the global namespace of an interpreter that has
 *	none yet (the name must be empty); any other request returns NULL
 *	with a message.
 *
 *----------------------------------------------------------------------
 */

extern "C" Kiv_Namespace *
Kiv_CreateNamespace(Kiv_Interp *interp, const char *name,
	ClientData clientData, Kiv_NamespaceDeleteProc *deleteProc)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr->globalNs != NULL && *name == '\0') {
	Kiv_SetObjResult(interp, Kiv_NewStringObj("can't create namespace "
		"\"\": only global namespace can have empty name", -1));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "NAMESPACE",
		"CREATEGLOBAL", (char *) NULL);
	return NULL;
    }
    if (*name != '\0') {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("can't create namespace "
		"\"%s\": only the global namespace exists yet", name));
	return NULL;
    }
    Namespace *nsPtr = (Namespace *) Kiv_Alloc(sizeof(Namespace));
    memset(nsPtr, 0, sizeof(Namespace));
    nsPtr->name = CopyString("");
    nsPtr->fullName = CopyString("::");
    nsPtr->clientData = clientData;
    nsPtr->deleteProc = deleteProc;
    nsPtr->nsId = ++numNsCreated;
    nsPtr->interp = iPtr;
    Kiv_InitHashTable(&nsPtr->cmdTable, KIV_STRING_KEYS);
    Kiv_InitHashTable(&nsPtr->varTable, KIV_STRING_KEYS);
    return (Kiv_Namespace *) nsPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivTeardownNamespace --
 *
 *	Deletes every variable and then every command of a namespace; the
 *	record itself stays for Kiv_DeleteNamespace. Commands are taken one
 *	at a time from the table, because a delete procedure may delete or
 *	create others.
 *
 *----------------------------------------------------------------------
 */

void
KivTeardownNamespace(Namespace *nsPtr)
{
    Kiv_HashSearch search;
    Kiv_HashEntry *hPtr;

    nsPtr->flags |= NS_KILLED;
    KivDeleteNamespaceVars(nsPtr);
    while ((hPtr = Kiv_FirstHashEntry(&nsPtr->cmdTable, &search)) != NULL) {
	Kiv_DeleteCommandFromToken((Kiv_Interp *) nsPtr->interp,
		(Kiv_Command) Kiv_GetHashValue(hPtr));
    }
    if (nsPtr->unknownHandler != NULL) {
	Kiv_DecrRefCount(nsPtr->unknownHandler);
	nsPtr->unknownHandler = NULL;
    }
    if (nsPtr->deleteProc != NULL) {
	nsPtr->deleteProc(nsPtr->clientData);
	nsPtr->deleteProc = NULL;
    }
    nsPtr->flags |= NS_DEAD;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DeleteNamespace --
 *
 *	Interim: tears the namespace down if that has not happened and frees
 *	the record. Only the interpreter's deletion deletes the global
 *	namespace.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_DeleteNamespace(Kiv_Namespace *namespacePtr)
{
    Namespace *nsPtr = (Namespace *) namespacePtr;

    if (!(nsPtr->flags & NS_DEAD)) {
	KivTeardownNamespace(nsPtr);
    }
    KivDeleteNamespaceVars(nsPtr);
    Kiv_DeleteHashTable(&nsPtr->cmdTable);
    Kiv_DeleteHashTable(&nsPtr->varTable);
    Kiv_Free(nsPtr->name);
    Kiv_Free(nsPtr->fullName);
    Kiv_Free((char *) nsPtr);
}

extern "C" Kiv_Namespace *
Kiv_GetCurrentNamespace(Kiv_Interp *interp)
{
    return (Kiv_Namespace *) ((Interp *) interp)->varFrame->ns;
}

extern "C" Kiv_Namespace *
Kiv_GetGlobalNamespace(Kiv_Interp *interp)
{
    return (Kiv_Namespace *) ((Interp *) interp)->globalNs;
}

/*
 *----------------------------------------------------------------------
 *
 * KivGetNamespaceForCommand --
 *
 *	Interim: splits a command name into its namespace and simple name.
 *	Returns the global namespace for a simple name or one qualified by a
 *	leading "::", with *tailPtr the simple name; NULL for any other
 *	qualifier or an empty simple name.
 *
 *----------------------------------------------------------------------
 */

Namespace *
KivGetNamespaceForCommand(Interp *iPtr, const char *name,
	const char **tailPtr)
{
    while (*name == ':') {
	name++;
    }
    if (*name == '\0' || strstr(name, "::") != NULL) {
	return NULL;
    }
    *tailPtr = name;
    return iPtr->globalNs;
}

/*
 *----------------------------------------------------------------------
 *
 * KivGetNamespaceFromObj --
 *
 *	Interim: resolves a namespace name; only "::" and "" (the global
 *	namespace) resolve.
 *
 *----------------------------------------------------------------------
 */

int
KivGetNamespaceFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
	Namespace **nsPtrPtr)
{
    const char *name = Kiv_GetString(objPtr);

    if (strcmp(name, "::") == 0 || *name == '\0') {
	*nsPtrPtr = ((Interp *) interp)->globalNs;
	return KIV_OK;
    }
    Kiv_SetObjResult(interp, Kiv_ObjPrintf(
	    "namespace \"%s\" not found", name));
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "NAMESPACE", name,
	    (char *) NULL);
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_FindCommand --
 *
 *	Looks a command name up. Interim: every name is looked up in the
 *	global namespace; the context and flags make no difference yet.
 *
 *----------------------------------------------------------------------
 */

extern "C" Kiv_Command
Kiv_FindCommand(Kiv_Interp *interp, const char *name, Kiv_Namespace *,
	int)
{
    const char *tail;
    Namespace *nsPtr = KivGetNamespaceForCommand((Interp *) interp, name,
	    &tail);

    if (nsPtr == NULL) {
	return NULL;
    }
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&nsPtr->cmdTable, tail);
    return hPtr ? (Kiv_Command) Kiv_GetHashValue(hPtr) : NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetNamespaceUnknownHandler / Kiv_SetNamespaceUnknownHandler --
 *
 *	The command prefix invoked for unknown commands in a namespace. The
 *	global namespace falls back to "::unknown" when none is set. Setting
 *	an empty list removes a namespace's handler; the global namespace
 *	then falls back again.
 *
 *----------------------------------------------------------------------
 */

extern "C" Kiv_Obj *
Kiv_GetNamespaceUnknownHandler(Kiv_Interp *interp, Kiv_Namespace *namespacePtr)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr = namespacePtr ? (Namespace *) namespacePtr
	    : iPtr->varFrame->ns;

    if (nsPtr->unknownHandler == NULL && nsPtr == iPtr->globalNs) {
	nsPtr->unknownHandler = Kiv_NewStringObj("::unknown", -1);
	Kiv_IncrRefCount(nsPtr->unknownHandler);
    }
    return nsPtr->unknownHandler;
}

extern "C" int
Kiv_SetNamespaceUnknownHandler(Kiv_Interp *interp, Kiv_Namespace *namespacePtr,
	Kiv_Obj *handlerPtr)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr = namespacePtr ? (Namespace *) namespacePtr
	    : iPtr->varFrame->ns;
    int length = 0;

    if (handlerPtr != NULL
	    && Kiv_ListObjLength(interp, handlerPtr, &length) != KIV_OK) {
	return KIV_ERROR;
    }
    if (length > 0) {
	Kiv_IncrRefCount(handlerPtr);
    } else {
	handlerPtr = NULL;
    }
    if (nsPtr->unknownHandler != NULL) {
	Kiv_DecrRefCount(nsPtr->unknownHandler);
    }
    nsPtr->unknownHandler = handlerPtr;
    return KIV_OK;
}
