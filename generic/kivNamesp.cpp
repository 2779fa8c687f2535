/*
 * kivNamesp.cpp --
 *
 *	Namespaces: the tree of command and variable name spaces rooted at
 *	the global namespace "::". This unit owns the namespace record, its
 *	creation and two-phase deletion, the resolution of qualified names,
 *	the command lookup order (current namespace, its command path, the
 *	global namespace), the namespace variable search, name resolvers,
 *	export, import and forget, the unknown-command handler setting, the
 *	"nsName" value type and the `namespace` command family. Ensembles
 *	are in kivEnsemble.cpp.
 *
 *	Lookups made through cached values stay sound because every change
 *	that could redirect them bumps an epoch: a command's cmdEpoch when it
 *	is deleted or moved, a namespace's cmdRefEpoch when relative names
 *	resolved there may now find another command, its resolverEpoch when
 *	code compiled there must be compiled again, its exportLookupEpoch
 *	when the set of exported commands may have changed.
 */

#include "kivInt.h"

#include <vector>

#include <stddef.h>

/* Per-thread counter of namespace ids; the first namespace gets 1. */
static thread_local long numNsCreated = 0;

/*
 * ResolverScheme --
 *
 *	One interpreter-wide set of name resolvers, asked after the context
 *	namespace's own.
 */

struct ResolverScheme {
    // The record owns this string, a copy made by CopyString. Kiv_RemoveInterpResolvers and
    // DeleteInterpResolvers free it just before the record itself.
    char *name;				/* The scheme's name. */
    Kiv_ResolveCmdProc *cmdResProc;	/* Its resolvers; any may be NULL. */
    Kiv_ResolveVarProc *varResProc;
    Kiv_ResolveCompiledVarProc *compiledVarResProc;
    // New schemes go in at the head of iPtr->resolvers, so the scheme added last is asked first.
    ResolverScheme *nextPtr;		/* The next scheme, or NULL. */
};

static void	DeleteInterpResolvers(Interp *iPtr);

// The copy includes the terminating NUL and belongs to the caller, who releases it with Kiv_Free.
// A NULL argument is not accepted, since strlen reads it at once.
static char *
CopyString(const char *s)
{
    size_t n = strlen(s) + 1;
    char *copy = Kiv_Alloc((unsigned) n);

    memcpy(copy, s, n);
    return copy;
}

// Goes through the namespace's own interpreter, so helpers such as AppendQualifiedName need no
// interpreter argument.
static Namespace *
GlobalNs(Namespace *nsPtr)
{
    return nsPtr->interp->globalNs;
}

/* Appends the fully qualified name of a command of nsPtr. */
static void
AppendQualifiedName(Kiv_Obj *objPtr, Namespace *nsPtr, const char *tail)
{
    // The full name of the global namespace is "::" and so already ends in a separator. A command
    // x gives "::x" there and "::a::x" in ::a; without the test below the first would come out as
    // "::::x".
    Kiv_AppendToObj(objPtr, nsPtr->fullName, -1);
    if (nsPtr != GlobalNs(nsPtr)) {
	Kiv_AppendToObj(objPtr, "::", 2);
    }
    Kiv_AppendToObj(objPtr, tail, -1);
}

// The backslash counts as a pattern character because an escaped name has to go through
// Kiv_StringMatch. Kiv_Import and Kiv_ForgetImport use a false answer to replace the table scan by
// one direct lookup, which would search for the backslash literally.
static bool
HasGlobChars(const char *pattern)
{
    return strpbrk(pattern, "*?[\\") != NULL;
}

/*
 * A command created, deleted or moved in nsPtr may change the exported
 * set, and what relative names looked up along its command path find.
 */

void
KivInvalidateNsCmdLookup(Namespace *nsPtr)
{
    // Without patterns IsExported is false for every name, so the exported set cannot change and
    // the epoch may stay. A caller about to empty the pattern list must therefore come here while
    // the count is still positive.
    if (nsPtr->numExportPatterns > 0) {
	nsPtr->exportLookupEpoch++;
    }
    // This covers the lookups made in nsPtr itself. Namespaces that have nsPtr on their own path
    // are reached by KivInvalidateNsPath instead.
    if (nsPtr->commandPathLength > 0) {
	nsPtr->cmdRefEpoch++;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_CreateNamespace --
 *
 *	Creates a namespace, and the missing namespaces on the way to it. An
 *	empty simple name ("::a::") gives the parent itself. The first
 *	namespace of an interpreter is its global namespace.
 *
 *----------------------------------------------------------------------
 */

static Namespace *
NewNamespace(Interp *iPtr, Namespace *parentPtr, const char *simpleName,
	ClientData clientData, Kiv_NamespaceDeleteProc *deleteProc)
{
    Namespace *nsPtr = (Namespace *) Kiv_Alloc(sizeof(Namespace));
    int isNew;

    // Zeroing gives the new namespace no command path, no export patterns, no resolvers and counts
    // and epochs of 0. The assignments that follow set what differs from that, so a new field
    // needs code here only when zero is not its right start.
    memset(nsPtr, 0, sizeof(Namespace));
    nsPtr->name = CopyString(simpleName);
    nsPtr->clientData = clientData;
    nsPtr->deleteProc = deleteProc;
    nsPtr->parent = parentPtr;
    Kiv_InitHashTable(&nsPtr->children, KIV_STRING_KEYS);
    // The counter is raised before it is stored, so no new namespace has id 0, the value
    // KivTeardownNamespace leaves behind. NsNameHolds relies on ids to tell two namespaces apart
    // that had the same address at different times.
    nsPtr->nsId = ++numNsCreated;
    nsPtr->interp = iPtr;
    Kiv_InitHashTable(&nsPtr->cmdTable, KIV_STRING_KEYS);
    KivInitVarHashTable(&nsPtr->varTable, nsPtr);
    // The global namespace has no parent to register with. Nothing here stores it in
    // iPtr->globalNs, the field Kiv_CreateNamespace tests; that is left to whoever created the
    // first namespace.
    if (parentPtr == NULL) {
	nsPtr->fullName = CopyString("::");
	return nsPtr;
    }
    // The flag is copied once, at creation. Changing it later in the parent does not reach
    // children that already exist.
    nsPtr->flags = parentPtr->flags & NS_SUPPRESS_COMPILATION;
    // Setting the value would replace a child already held under this name. Both callers that pass
    // a parent have just looked the name up and found nothing.
    Kiv_SetHashValue(Kiv_CreateHashEntry(&parentPtr->children, simpleName,
	    &isNew), nsPtr);

    Kiv_DString buffer;
    Kiv_DStringInit(&buffer);
    Kiv_DStringAppend(&buffer, parentPtr->fullName, -1);
    // The separator is left out under the global namespace, whose name supplies it. Child a of
    // "::" becomes "::a", and child b of that becomes "::a::b".
    if (parentPtr->parent != NULL) {
	Kiv_DStringAppend(&buffer, "::", 2);
    }
    Kiv_DStringAppend(&buffer, simpleName, -1);
    nsPtr->fullName = CopyString(Kiv_DStringValue(&buffer));
    Kiv_DStringFree(&buffer);
    return nsPtr;
}

extern "C" Kiv_Namespace *
Kiv_CreateNamespace(Kiv_Interp *interp, const char *name,
	ClientData clientData, Kiv_NamespaceDeleteProc *deleteProc)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *parentPtr, *dummyPtr;
    const char *simpleName;

    // The name argument is not looked at in this case: the first namespace gets the simple name ""
    // and the full name "::".
    if (iPtr->globalNs == NULL) {
	return (Kiv_Namespace *) NewNamespace(iPtr, NULL, "", clientData,
		deleteProc);
    }
    if (*name == '\0') {
	Kiv_SetObjResult(interp, Kiv_NewStringObj("can't create namespace "
		"\"\": only global namespace can have empty name", -1));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "NAMESPACE",
		"CREATEGLOBAL", (char *) NULL);
	return NULL;
    }
    // With LOOKUP_CREATE_NS the search creates what it misses, so parentPtr is never NULL here.
    // For "a::b::c" it supplies a and a::b, without client data or delete procedure, and leaves
    // "c" as the simple name. dummyPtr takes two results that are not needed.
    KivGetNamespaceForQualName(interp, name, NULL, LOOKUP_CREATE_NS,
	    &parentPtr, &dummyPtr, &dummyPtr, &simpleName);
    if (*simpleName == '\0') {
	return (Kiv_Namespace *) parentPtr;
    }
    // Only the last component can raise this error. Existing namespaces on the way to it are
    // simply passed through.
    if (Kiv_FindHashEntry(&parentPtr->children, simpleName) != NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"can't create namespace \"%s\": already exists", name));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "NAMESPACE",
		"CREATEEXISTING", (char *) NULL);
	return NULL;
    }
    return (Kiv_Namespace *) NewNamespace(iPtr, parentPtr, simpleName,
	    clientData, deleteProc);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DeleteNamespace / KivTeardownNamespace --
 *
 *	Deletion in two phases: a namespace with frames still running in it
 *	only becomes unreachable (dying), and the last frame to leave
 *	completes the deletion; otherwise it is torn down at once and freed,
 *	or kept dead while references remain. The global namespace of a
 *	live interpreter survives its deletion empty.
 *
 *----------------------------------------------------------------------
 */

static void
NamespaceFree(Namespace *nsPtr)
{
    // Releases just the two names and the record. The tables, the command path and the export
    // patterns must be gone by now, which Kiv_DeleteNamespace sees to before it frees the
    // namespace or marks it NS_DEAD.
    Kiv_Free(nsPtr->name);
    Kiv_Free(nsPtr->fullName);
    Kiv_Free((char *) nsPtr);
}

// A live namespace may well have a count of 0, so the count alone does not free it. NS_DEAD is set
// when deletion finished while references remained, and then the last holder frees the record. The
// caller must not use nsPtr afterwards.
void
KivNsDecrRefCount(Namespace *nsPtr)
{
    if (--nsPtr->refCount <= 0 && (nsPtr->flags & NS_DEAD)) {
	NamespaceFree(nsPtr);
    }
}

/* Takes the namespace out of its parent's table of children. */
static void
LeaveParent(Namespace *nsPtr)
{
    Namespace *parentPtr = nsPtr->parent;

    // Clearing the parent makes a second call do nothing. That happens when a namespace first
    // became dying, which detached it, and is torn down later.
    if (parentPtr != NULL) {
	Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&parentPtr->children,
		nsPtr->name);
	// The entry goes only if it still leads to this very namespace, so another one registered
	// under the same name keeps its place.
	if (hPtr != NULL && Kiv_GetHashValue(hPtr) == nsPtr) {
	    Kiv_DeleteHashEntry(hPtr);
	}
	nsPtr->parent = NULL;
    }
}

/* Unlinks and frees the namespace's own command path. */
static void
UnlinkNsPath(Namespace *nsPtr)
{
    for (int i = 0; i < nsPtr->commandPathLength; i++) {
	NamespacePathEntry *entryPtr = &nsPtr->commandPath[i];
	// The target was torn down earlier and KivTeardownNamespace cleared the pointer. Its list of
	// sources no longer exists, so the neighbour links of this entry must not be followed.
	if (entryPtr->nsPtr == NULL) {
	    continue;
	}
	// An entry without a predecessor is the head of the target's commandPathSources, so the head
	// pointer moves instead of a neighbour's link.
	if (entryPtr->prevPtr != NULL) {
	    entryPtr->prevPtr->nextPtr = entryPtr->nextPtr;
	} else {
	    entryPtr->nsPtr->commandPathSources = entryPtr->nextPtr;
	}
	if (entryPtr->nextPtr != NULL) {
	    entryPtr->nextPtr->prevPtr = entryPtr->prevPtr;
	}
    }
    Kiv_Free((char *) nsPtr->commandPath);
    nsPtr->commandPath = NULL;
    nsPtr->commandPathLength = 0;
}

/*
 * Deletes the commands of a namespace until its table is empty (delete
 * procedures may create and delete others).
 */

static void
DeleteAllCommands(Namespace *nsPtr)
{
    Kiv_HashSearch search;
    Kiv_HashEntry *hPtr;

    // The search starts over at the first entry each time, because a delete procedure may change
    // the table and leave a running search pointing at a removed entry. The loop ends because
    // deleting a command takes its entry out.
    while ((hPtr = Kiv_FirstHashEntry(&nsPtr->cmdTable, &search)) != NULL) {
	Kiv_DeleteCommandFromToken((Kiv_Interp *) nsPtr->interp,
		(Kiv_Command) Kiv_GetHashValue(hPtr));
    }
}

/*
 * Deletes the namespace's coroutine commands, before anything else goes:
 * deleting one unwinds its suspended evaluation, which may still need the
 * namespace's commands and variables.
 */

static void
DeleteCoroutines(Namespace *nsPtr)
{
    Kiv_HashSearch search;
    std::vector<Command *> coroutines;

    // The commands are collected first and deleted afterwards, since a deletion during the scan
    // would change the table being searched. The extra reference keeps each record readable until
    // its turn comes.
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&nsPtr->cmdTable, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	Command *cmdPtr = (Command *) Kiv_GetHashValue(hPtr);
	if (cmdPtr->nreProc == KivNRInterpCoroutine) {
	    cmdPtr->refCount++;
	    coroutines.push_back(cmdPtr);
	}
    }
    for (Command *cmdPtr : coroutines) {
	// Unwinding one coroutine may have deleted another one in the list. The flag is readable
	// because of the reference taken above, which KivCleanupCommand then gives back.
	if (!(cmdPtr->flags & CMD_DELETED)) {
	    Kiv_DeleteCommandFromToken((Kiv_Interp *) nsPtr->interp,
		    (Kiv_Command) cmdPtr);
	}
	KivCleanupCommand(cmdPtr);
    }
}

/*
 * Deletes the children. A child whose teardown is already under way
 * (a delete procedure deleting an ancestor) is only detached.
 */

static void
DeleteChildren(Namespace *nsPtr)
{
    Kiv_HashSearch search;
    Kiv_HashEntry *hPtr;

    while ((hPtr = Kiv_FirstHashEntry(&nsPtr->children, &search)) != NULL) {
	Namespace *childPtr = (Namespace *) Kiv_GetHashValue(hPtr);
	if (childPtr->flags & NS_KILLED) {
	    Kiv_DeleteHashEntry(hPtr);
	    childPtr->parent = NULL;
	    continue;
	}
	// Whether the child only becomes dying or is torn down at once, Kiv_DeleteNamespace passes
	// through LeaveParent, which removes the entry from this table. Without that the loop would
	// meet the same child forever.
	Kiv_DeleteNamespace((Kiv_Namespace *) childPtr);
    }
}

// Empties a namespace but does not free it, so that the global namespace can go on being used
// afterwards. The delete procedure runs last, when variables, commands, path links, children and
// export patterns are already gone.
void
KivTeardownNamespace(Namespace *nsPtr)
{
    Interp *iPtr = nsPtr->interp;

    KivDeleteNamespaceVars(nsPtr);
    DeleteAllCommands(nsPtr);
    // The table is made afresh rather than just deleted, because delete procedures that run later
    // may still look up or create commands here, and a surviving global namespace needs a working
    // table.
    Kiv_DeleteHashTable(&nsPtr->cmdTable);
    Kiv_InitHashTable(&nsPtr->cmdTable, KIV_STRING_KEYS);
    LeaveParent(nsPtr);
    // If the namespace is on its own path, this also takes that entry out of commandPathSources,
    // so the loop below meets entries created by other namespaces.
    UnlinkNsPath(nsPtr);
    // These entries lie inside the path arrays of their creators and are not freed here. A NULL
    // nsPtr makes path lookups skip them, and raising the creator's epoch drops commands it had
    // found through this namespace.
    for (NamespacePathEntry *entryPtr = nsPtr->commandPathSources;
	    entryPtr != NULL; entryPtr = entryPtr->nextPtr) {
	entryPtr->nsPtr = NULL;
	entryPtr->creatorNsPtr->cmdRefEpoch++;
    }
    nsPtr->commandPathSources = NULL;
    DeleteChildren(nsPtr);
    for (int i = 0; i < nsPtr->numExportPatterns; i++) {
	Kiv_Free(nsPtr->exportPatterns[i]);
    }
    Kiv_Free((char *) nsPtr->exportPatterns);
    nsPtr->exportPatterns = NULL;
    nsPtr->numExportPatterns = nsPtr->maxExportPatterns = 0;
    // The procedure is cleared before it is called, so it runs once even if it leads back into
    // deletion, or if the global namespace is torn down again later.
    if (nsPtr->deleteProc != NULL) {
	Kiv_NamespaceDeleteProc *deleteProc = nsPtr->deleteProc;
	nsPtr->deleteProc = NULL;
	deleteProc(nsPtr->clientData);
    }
    nsPtr->clientData = NULL;
    // With id 0 a relative name cached while this namespace was current no longer passes the id
    // test in NsNameHolds.
    nsPtr->nsId = 0;

    /*
     * Compiled code remembers the namespace it was compiled in by
     * address; a later namespace at the same address must not match.
     */

    iPtr->compileEpoch++;
}

// May be called more than once for one namespace: first while frames are running in it, then again
// to complete the deletion. The steps before the activation test therefore clear what they have
// used, such as earlyDeleteProc and unknownHandler.
extern "C" void
Kiv_DeleteNamespace(Kiv_Namespace *namespacePtr)
{
    Namespace *nsPtr = (Namespace *) namespacePtr;
    Interp *iPtr = nsPtr->interp;
    bool isGlobal = nsPtr == iPtr->globalNs;

    if (nsPtr->earlyDeleteProc != NULL) {
	Kiv_NamespaceDeleteProc *earlyDeleteProc = nsPtr->earlyDeleteProc;
	nsPtr->earlyDeleteProc = NULL;
	// Counting the callback as an activation means that a nested deletion of the same namespace
	// from inside it only marks the namespace dying. Otherwise the record could be freed while
	// this call still uses it.
	nsPtr->activationCount++;
	earlyDeleteProc(nsPtr->clientData);
	nsPtr->activationCount--;
    }
    DeleteCoroutines(nsPtr);
    KivDeleteNamespaceEnsembles(nsPtr);
    if (nsPtr->unknownHandler != NULL) {
	Kiv_DecrRefCount(nsPtr->unknownHandler);
	nsPtr->unknownHandler = NULL;
    }
    // One activation is allowed for the global namespace, so it becomes dying only from the second
    // on. For other namespaces a single running frame is enough to put the teardown off.
    if (nsPtr->activationCount > (isGlobal ? 1 : 0)) {
	nsPtr->flags |= NS_DYING;
	LeaveParent(nsPtr);
	return;
    }
    // A delete procedure running inside the teardown may delete the same namespace again. The
    // flag, set before the teardown starts, turns that nested call into a return.
    if (nsPtr->flags & NS_KILLED) {
	return;
    }
    nsPtr->flags |= NS_DYING | NS_KILLED;
    KivTeardownNamespace(nsPtr);
    // The global namespace of a live interpreter has just been emptied and goes back into service.
    // Both flags are cleared so that lookups accept it and a later deletion is not stopped by
    // NS_KILLED.
    if (isGlobal && !(iPtr->flags & INTERP_DELETED)) {
	KivTraceErrorVars((Kiv_Interp *) iPtr);
	nsPtr->flags &= ~(NS_DYING | NS_KILLED);
	return;
    }
    if (isGlobal) {
	DeleteInterpResolvers(iPtr);
    }
    // Delete procedures and traces that ran during the teardown may have put new commands or
    // variables into the tables, which were kept usable for that purpose. This second pass removes
    // them before the tables go.
    DeleteAllCommands(nsPtr);
    KivDeleteVars(iPtr, &nsPtr->varTable);
    Kiv_DeleteHashTable(&nsPtr->children);
    Kiv_DeleteHashTable(&nsPtr->cmdTable);
    // Holders such as cached "nsName" values still point at the record, so it stays as a dead
    // shell and KivNsDecrRefCount frees it with the last reference.
    if (nsPtr->refCount > 0) {
	nsPtr->flags |= NS_DEAD;
    } else {
	NamespaceFree(nsPtr);
    }
}

// The answer comes from the variable frame, so it follows both a pushed namespace frame and the
// short switch of varFrame->ns in NamespaceUpvarCmd.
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
 * KivGetNamespaceForQualName --
 *
 *	Resolves a qualified name: the namespace the simple name lives in
 *	(*nsPtrPtr, relative to the context), the alternative one (relative
 *	to the global namespace, *altNsPtrPtr), the context actually used
 *	and the simple name. Separators are runs of two or more colons. Both
 *	namespaces are NULL (and the simple name too) when the qualifiers
 *	lead nowhere. With LOOKUP_FIND_ONLY_NS the whole name names a
 *	namespace and the simple name is NULL; with LOOKUP_CREATE_NS missing
 *	namespaces of the primary search are created. Always KIV_OK.
 *
 *----------------------------------------------------------------------
 */

/* The child of nsPtr named by the component, or NULL. */
static Namespace *
FindChild(Namespace *nsPtr, const char *component)
{
    // Passing NULL through lets one of the two parallel searches in KivGetNamespaceForQualName go
    // on after the other has failed, without a test at each step.
    if (nsPtr == NULL) {
	return NULL;
    }
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&nsPtr->children, component);
    return hPtr ? (Namespace *) Kiv_GetHashValue(hPtr) : NULL;
}

/* The end of the component starting at start: the next "::" or the NUL. */
static const char *
ComponentEnd(const char *start)
{
    const char *end = start;

    // A single colon is part of the component. In "a:b::c" the end is at index 3, which gives the
    // component "a:b".
    while (*end != '\0' && !(end[0] == ':' && end[1] == ':')) {
	end++;
    }
    return end;
}

// The simple name handed back points into qualName and is not a copy. It lives as long as the
// caller's string, and callers may compare the two addresses: they are equal exactly when nothing
// was skipped in front, which is how Kiv_Import and Kiv_ForgetImport recognize an unqualified
// pattern.
int
KivGetNamespaceForQualName(Kiv_Interp *interp, const char *qualName,
	Namespace *cxtNsPtr, int flags, Namespace **nsPtrPtr,
	Namespace **altNsPtrPtr, Namespace **actualCxtPtrPtr,
	const char **simpleNamePtr)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *globalNsPtr = iPtr->globalNs;
    Namespace *nsPtr = cxtNsPtr ? cxtNsPtr : iPtr->varFrame->ns;
    Namespace *altNsPtr = globalNsPtr;
    const char *start = qualName;

    // The start of the search is settled in rising priority: the current namespace, a context
    // given by the caller, LOOKUP_GLOBAL_ONLY, and a leading "::" in the name. The last two both
    // lead to the global namespace.
    if (flags & LOOKUP_GLOBAL_ONLY) {
	nsPtr = globalNsPtr;
    }
    if (qualName[0] == ':' && qualName[1] == ':') {
	nsPtr = globalNsPtr;
	while (*start == ':') {
	    start++;
	}
    }
    // An alternative search from the global namespace would repeat the primary one, or is ruled
    // out by the flags. With altNsPtr NULL, FindChild keeps it NULL for the rest of the walk.
    if (nsPtr == globalNsPtr
	    || (flags & (LOOKUP_NAMESPACE_ONLY | LOOKUP_FIND_ONLY_NS))) {
	altNsPtr = NULL;
    }
    *actualCxtPtrPtr = nsPtr;

    /*
     * The components are looked up as NUL-terminated keys cut out of one
     * copy of the rest of the name.
     */

    const char *const rest = start;
    // Each separator's first colon is overwritten with a NUL in the copy, so every component
    // becomes a key in place. Offsets in the copy equal offsets in rest, and qualName itself is
    // never written to.
    Kiv_DString copy;
    Kiv_DStringInit(&copy);
    Kiv_DStringAppend(&copy, rest, -1);
    // For "a::b::x" the first round moves to child a and start to "b::x", the second to child b
    // and start to "x". The third round finds no further separator and stops, leaving "x" as the
    // simple name, or looks x up as a namespace under LOOKUP_FIND_ONLY_NS.
    while (*start != '\0') {
	const char *end = ComponentEnd(start);
	if (*end == '\0' && !(flags & LOOKUP_FIND_ONLY_NS)) {
	    break;
	}
	char *name = Kiv_DStringValue(&copy) + (start - rest);
	name[end - start] = '\0';
	Namespace *childPtr = FindChild(nsPtr, name);
	// Missing namespaces are made on the primary side only. The alternative search just looks, so
	// creating a::b from inside ::n never adds anything directly under the global namespace.
	if (childPtr == NULL && nsPtr != NULL && (flags & LOOKUP_CREATE_NS)) {
	    childPtr = NewNamespace(iPtr, nsPtr, name, NULL, NULL);
	}
	nsPtr = childPtr;
	altNsPtr = FindChild(altNsPtr, name);
	// The walk goes on while either side is alive, so one result may be NULL at the end and the
	// other not. Callers that ask for both have to accept that.
	if (nsPtr == NULL && altNsPtr == NULL) {
	    Kiv_DStringFree(&copy);
	    *nsPtrPtr = *altNsPtrPtr = NULL;
	    *simpleNamePtr = NULL;
	    return KIV_OK;
	}
	// The whole run of colons is skipped, so "a:::b" means the same as "a::b". A name ending in a
	// separator, such as "a::", leaves an empty simple name.
	for (start = end; *start == ':'; start++) {
	}
    }
    Kiv_DStringFree(&copy);
    // An empty name passes through the loop untouched and would name the starting namespace. It is
    // accepted only when that is the global one; asked from ::a, the name "" finds nothing.
    if ((flags & LOOKUP_FIND_ONLY_NS) && *qualName == '\0'
	    && nsPtr != globalNsPtr) {
	nsPtr = NULL;
    }
    *nsPtrPtr = nsPtr;
    *altNsPtrPtr = altNsPtr;
    *simpleNamePtr = (flags & LOOKUP_FIND_ONLY_NS) ? NULL : start;
    return KIV_OK;
}

Namespace *
KivGetNamespaceForCommand(Interp *iPtr, const char *name,
	const char **tailPtr)
{
    Namespace *nsPtr, *dummyPtr;
    const char *tail;

    // A name without a separator goes to the global namespace, whatever namespace is current. An
    // empty name gives NULL.
    if (strstr(name, "::") == NULL) {
	*tailPtr = name;
	return *name ? iPtr->globalNs : NULL;
    }
    KivGetNamespaceForQualName((Kiv_Interp *) iPtr, name, NULL,
	    LOOKUP_CREATE_NS, &nsPtr, &dummyPtr, &dummyPtr, &tail);
    // A name ending in a separator, like "a::", has no command part and is refused. The namespaces
    // on the way have been created by then, and *tailPtr is left unset.
    if (nsPtr == NULL || *tail == '\0') {
	return NULL;
    }
    *tailPtr = tail;
    return nsPtr;
}

extern "C" Kiv_Namespace *
Kiv_FindNamespace(Kiv_Interp *interp, const char *name,
	Kiv_Namespace *contextNsPtr, int flags)
{
    Namespace *nsPtr, *dummyPtr;
    const char *dummy;

    // LOOKUP_FIND_ONLY_NS rules out the alternative search, so a relative name is tried from the
    // context alone and does not fall back to the global namespace.
    KivGetNamespaceForQualName(interp, name, (Namespace *) contextNsPtr,
	    flags | LOOKUP_FIND_ONLY_NS, &nsPtr, &dummyPtr, &dummyPtr, &dummy);
    if (nsPtr == NULL && (flags & LEAVE_ERR_MSG)) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("unknown namespace \"%s\"",
		name));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "NAMESPACE", name,
		(char *) NULL);
    }
    return (Kiv_Namespace *) nsPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * The "nsName" type --
 *
 *	Caches the namespace a name resolved to (holding a reference on it)
 *	and, for a relative name, the current namespace at that time. The
 *	cache holds while the namespace is not dying, belongs to the asking
 *	interpreter, and the name was absolute or the current namespace is
 *	the same one.
 *
 *----------------------------------------------------------------------
 */

struct ResolvedNsName {
    // The reference keeps the record readable after the namespace has been deleted, which is what
    // allows NsNameHolds to look at its flags.
    Namespace *nsPtr;			/* The namespace (one reference). */
    // No reference is held on this one, so it may point to memory that has been freed. It may be
    // compared with the current namespace but must never be followed.
    Namespace *refNsPtr;		/* Current namespace for a relative
					 * name, or NULL; */
    long refNsId;			/* and its nsId then. */
    // Counts values, not namespaces: DupNsNameInternalRep raises it, and the record with its one
    // namespace reference goes when the last value lets go.
    int refCount;			/* Values sharing the record. */
};

static void
FreeNsNameInternalRep(Kiv_Obj *objPtr)
{
    ResolvedNsName *resPtr = (ResolvedNsName *)
	    objPtr->internalRep.twoPtrValue.ptr1;

    if (--resPtr->refCount == 0) {
	KivNsDecrRefCount(resPtr->nsPtr);
	Kiv_Free((char *) resPtr);
    }
    objPtr->typePtr = NULL;
}

static void
DupNsNameInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr)
{
    ResolvedNsName *resPtr = (ResolvedNsName *)
	    srcPtr->internalRep.twoPtrValue.ptr1;

    // Copies share one record, so duplicating a value takes no further reference on the namespace.
    // This works because the record is not changed once SetNsNameFromAny has filled it in.
    resPtr->refCount++;
    copyPtr->internalRep.twoPtrValue.ptr1 = resPtr;
    copyPtr->internalRep.twoPtrValue.ptr2 = NULL;
    copyPtr->typePtr = srcPtr->typePtr;
}

// Declared ahead because the type record below names this function, while the function stores the
// address of that record.
static int SetNsNameFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);

static const Kiv_ObjType nsNameType = {
    "nsName", FreeNsNameInternalRep, DupNsNameInternalRep, NULL,
    SetNsNameFromAny
};

static int
SetNsNameFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    Namespace *nsPtr, *dummyPtr;
    const char *dummy;

    // Without an interpreter there is no namespace tree to search and no current namespace to
    // start from.
    if (interp == NULL) {
	return KIV_ERROR;
    }
    const char *name = Kiv_GetString(objPtr);
    KivGetNamespaceForQualName(interp, name, NULL, LOOKUP_FIND_ONLY_NS,
	    &nsPtr, &dummyPtr, &dummyPtr, &dummy);
    // A failure leaves the value with the representation it had, since nothing has been freed yet.
    if (nsPtr == NULL || (nsPtr->flags & NS_DYING)) {
	return KIV_ERROR;
    }
    ResolvedNsName *resPtr = (ResolvedNsName *)
	    Kiv_Alloc(sizeof(ResolvedNsName));
    // The new reference is taken before KivFreeIntRep drops the old representation. If that held
    // the last reference on the same dead or dying namespace record, the opposite order could free
    // it in between.
    nsPtr->refCount++;
    resPtr->nsPtr = nsPtr;
    resPtr->refNsPtr = NULL;
    resPtr->refNsId = 0;
    // A name starting with "::" leads to the same place from anywhere and needs no context. A
    // relative one is tied to the namespace that was current during this lookup.
    if (!(name[0] == ':' && name[1] == ':')) {
	resPtr->refNsPtr = ((Interp *) interp)->varFrame->ns;
	resPtr->refNsId = resPtr->refNsPtr->nsId;
    }
    resPtr->refCount = 1;
    KivFreeIntRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = resPtr;
    objPtr->internalRep.twoPtrValue.ptr2 = NULL;
    objPtr->typePtr = &nsNameType;
    return KIV_OK;
}

// The address of the current namespace is not enough to accept a relative name, because a new
// namespace may have been allocated where a freed one was. The stored id settles it, and it is
// compared through currentPtr, never through refNsPtr.
static bool
NsNameHolds(Interp *iPtr, const ResolvedNsName *resPtr)
{
    const Namespace *nsPtr = resPtr->nsPtr;

    if ((nsPtr->flags & NS_DYING) || nsPtr->interp != iPtr) {
	return false;
    }
    if (resPtr->refNsPtr == NULL) {
	return true;
    }
    const Namespace *currentPtr = iPtr->varFrame->ns;
    return currentPtr == resPtr->refNsPtr
	    && currentPtr->nsId == resPtr->refNsId;
}

/* The namespace a value names, or KIV_ERROR without a message. */
static int
GetNamespaceFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
	Namespace **nsPtrPtr)
{
    // A cached record that no longer holds is not an error: the name is resolved again from its
    // string, and the new record replaces the old one.
    if (objPtr->typePtr == &nsNameType) {
	ResolvedNsName *resPtr = (ResolvedNsName *)
		objPtr->internalRep.twoPtrValue.ptr1;
	if (NsNameHolds((Interp *) interp, resPtr)) {
	    *nsPtrPtr = resPtr->nsPtr;
	    return KIV_OK;
	}
    }
    if (SetNsNameFromAny(interp, objPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    *nsPtrPtr = ((ResolvedNsName *) objPtr->internalRep.twoPtrValue.ptr1)
	    ->nsPtr;
    return KIV_OK;
}

// Adds the message and error code to the silent lookup. For a relative name the message includes
// the current namespace, since that is where the search began.
int
KivGetNamespaceFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
	Namespace **nsPtrPtr)
{
    if (GetNamespaceFromObj(interp, objPtr, nsPtrPtr) == KIV_OK) {
	return KIV_OK;
    }
    const char *name = Kiv_GetString(objPtr);
    if (name[0] == ':' && name[1] == ':') {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"namespace \"%s\" not found", name));
    } else {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"namespace \"%s\" not found in \"%s\"", name,
		((Interp *) interp)->varFrame->ns->fullName));
    }
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "NAMESPACE", name,
	    (char *) NULL);
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * Name resolvers: those of a namespace and the interpreter-wide
 * schemes. Changing them invalidates the cached lookups and compiled
 * code they could affect.
 *
 *----------------------------------------------------------------------
 */

/* Invalidates the lookups and compiled code of a namespace subtree. */
static void
BumpEpochs(Namespace *nsPtr)
{
    // An interpreter-wide scheme is asked for every context namespace, so a change there has to
    // reach the whole tree. Callers start this recursion at the global namespace.
    Kiv_HashSearch search;

    nsPtr->cmdRefEpoch++;
    nsPtr->resolverEpoch++;
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&nsPtr->children, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	BumpEpochs((Namespace *) Kiv_GetHashValue(hPtr));
    }
}

// Replaces all three resolvers at once; passing NULL removes one. Only this namespace's epochs
// move, as its resolvers are asked when it is the context itself and not when one of its children
// is.
extern "C" void
Kiv_SetNamespaceResolvers(Kiv_Namespace *namespacePtr,
	Kiv_ResolveCmdProc *cmdProc, Kiv_ResolveVarProc *varProc,
	Kiv_ResolveCompiledVarProc *compiledVarProc)
{
    Namespace *nsPtr = (Namespace *) namespacePtr;

    nsPtr->cmdResProc = cmdProc;
    nsPtr->varResProc = varProc;
    nsPtr->compiledVarResProc = compiledVarProc;
    nsPtr->cmdRefEpoch++;
    nsPtr->resolverEpoch++;
    nsPtr->interp->compileEpoch++;
}

extern "C" int
Kiv_GetNamespaceResolvers(Kiv_Namespace *namespacePtr,
	Kiv_ResolverInfo *resInfoPtr)
{
    // The three pointers are filled in whether or not any is set. The return value tells if at
    // least one resolver exists.
    Namespace *nsPtr = (Namespace *) namespacePtr;

    resInfoPtr->cmdResProc = nsPtr->cmdResProc;
    resInfoPtr->varResProc = nsPtr->varResProc;
    resInfoPtr->compiledVarResProc = nsPtr->compiledVarResProc;
    return nsPtr->cmdResProc || nsPtr->varResProc
	    || nsPtr->compiledVarResProc;
}

// Returns the address of the link that leads to the scheme rather than the scheme itself. A
// removal can then write through it without treating the head of the list specially, and a link
// holding NULL means the name was not found.
static ResolverScheme **
FindScheme(Interp *iPtr, const char *name)
{
    ResolverScheme **linkPtr = &iPtr->resolvers;

    while (*linkPtr != NULL && strcmp((*linkPtr)->name, name) != 0) {
	linkPtr = &(*linkPtr)->nextPtr;
    }
    return linkPtr;
}

extern "C" void
Kiv_AddInterpResolvers(Kiv_Interp *interp, const char *name,
	Kiv_ResolveCmdProc *cmdProc, Kiv_ResolveVarProc *varProc,
	Kiv_ResolveCompiledVarProc *compiledVarProc)
{
    Interp *iPtr = (Interp *) interp;
    ResolverScheme **linkPtr = FindScheme(iPtr, name);
    ResolverScheme *schemePtr = *linkPtr;

    // An existing scheme has its resolvers replaced in place and so keeps its position in the
    // asking order. A new one goes to the front.
    if (schemePtr == NULL) {
	schemePtr = (ResolverScheme *) Kiv_Alloc(sizeof(ResolverScheme));
	schemePtr->name = CopyString(name);
	schemePtr->nextPtr = iPtr->resolvers;
	iPtr->resolvers = schemePtr;
    }
    schemePtr->cmdResProc = cmdProc;
    schemePtr->varResProc = varProc;
    schemePtr->compiledVarResProc = compiledVarProc;
    BumpEpochs(iPtr->globalNs);
    iPtr->compileEpoch++;
}

extern "C" int
Kiv_GetInterpResolvers(Kiv_Interp *interp, const char *name,
	Kiv_ResolverInfo *resInfoPtr)
{
    ResolverScheme *schemePtr = *FindScheme((Interp *) interp, name);

    if (schemePtr == NULL) {
	return 0;
    }
    resInfoPtr->cmdResProc = schemePtr->cmdResProc;
    resInfoPtr->varResProc = schemePtr->varResProc;
    resInfoPtr->compiledVarResProc = schemePtr->compiledVarResProc;
    return 1;
}

extern "C" int
Kiv_RemoveInterpResolvers(Kiv_Interp *interp, const char *name)
{
    Interp *iPtr = (Interp *) interp;
    ResolverScheme **linkPtr = FindScheme(iPtr, name);
    ResolverScheme *schemePtr = *linkPtr;

    // An unknown name changes nothing, so no cached lookup is invalidated and 0 is returned.
    if (schemePtr == NULL) {
	return 0;
    }
    *linkPtr = schemePtr->nextPtr;
    Kiv_Free(schemePtr->name);
    Kiv_Free((char *) schemePtr);
    BumpEpochs(iPtr->globalNs);
    iPtr->compileEpoch++;
    return 1;
}

/* Frees the schemes of a deleted interpreter. */
static void
DeleteInterpResolvers(Interp *iPtr)
{
    // No epochs are raised here, unlike in Kiv_RemoveInterpResolvers: this is called while the
    // global namespace of a deleted interpreter is going away, when no lookups remain to be
    // redone.
    while (iPtr->resolvers != NULL) {
	ResolverScheme *schemePtr = iPtr->resolvers;
	iPtr->resolvers = schemePtr->nextPtr;
	Kiv_Free(schemePtr->name);
	Kiv_Free((char *) schemePtr);
    }
}

// The namespace's own resolver comes first, then the schemes in list order. KIV_CONTINUE passes
// the question on; any other result, including an error, ends the search and is returned.
// *varPtrPtr is NULL unless a resolver set it.
int
KivResolveVarName(Interp *iPtr, const char *name, Namespace *cxtNsPtr,
	int flags, Var **varPtrPtr)
{
    Kiv_Interp *interp = (Kiv_Interp *) iPtr;
    Kiv_Var var = NULL;
    int result = KIV_CONTINUE;

    if (cxtNsPtr->varResProc != NULL) {
	result = cxtNsPtr->varResProc(interp, name,
		(Kiv_Namespace *) cxtNsPtr, flags, &var);
    }
    for (ResolverScheme *schemePtr = iPtr->resolvers;
	    schemePtr != NULL && result == KIV_CONTINUE;
	    schemePtr = schemePtr->nextPtr) {
	if (schemePtr->varResProc != NULL) {
	    result = schemePtr->varResProc(interp, name,
		    (Kiv_Namespace *) cxtNsPtr, flags, &var);
	}
    }
    *varPtrPtr = (Var *) var;
    return result;
}

/* Asks the command resolvers; KIV_CONTINUE when none decided. */
static int
ResolveCmdName(Interp *iPtr, const char *name, Namespace *cxtNsPtr,
	int flags, Kiv_Command *cmdPtr)
{
    Kiv_Interp *interp = (Kiv_Interp *) iPtr;
    int result = KIV_CONTINUE;

    // Asks in the same order, and stops on the same condition, as KivResolveVarName.
    if (cxtNsPtr->cmdResProc != NULL) {
	result = cxtNsPtr->cmdResProc(interp, name,
		(Kiv_Namespace *) cxtNsPtr, flags, cmdPtr);
    }
    for (ResolverScheme *schemePtr = iPtr->resolvers;
	    schemePtr != NULL && result == KIV_CONTINUE;
	    schemePtr = schemePtr->nextPtr) {
	if (schemePtr->cmdResProc != NULL) {
	    result = schemePtr->cmdResProc(interp, name,
		    (Kiv_Namespace *) cxtNsPtr, flags, cmdPtr);
	}
    }
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_FindCommand --
 *
 *	Looks a command name up: resolvers first; then, without a command
 *	path (or for an absolute name, or namespace-only), relative to the
 *	context and then the global namespace; with a path, relative to the
 *	context, to each live path entry, and last to the global namespace.
 *
 *----------------------------------------------------------------------
 */

static Command *
FindInTable(Namespace *nsPtr, const char *simpleName)
{
    // Accepting NULL lets callers hand over the results of KivGetNamespaceForQualName untested.
    // When that function gives a NULL simple name both namespaces are NULL too, so the name is not
    // read.
    if (nsPtr == NULL) {
	return NULL;
    }
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&nsPtr->cmdTable, simpleName);
    return hPtr ? (Command *) Kiv_GetHashValue(hPtr) : NULL;
}

/* The command the name designates relative to nsPtr, namespace-only. */
static Command *
FindRelative(Interp *iPtr, const char *name, Namespace *nsPtr, int flags,
	Namespace *allowDyingPtr)
{
    Namespace *realNsPtr, *dummyPtr;
    const char *simpleName;

    KivGetNamespaceForQualName((Kiv_Interp *) iPtr, name, nsPtr,
	    flags | LOOKUP_NAMESPACE_ONLY, &realNsPtr, &dummyPtr, &dummyPtr,
	    &simpleName);
    // Commands of a dying namespace are hidden, except when the lookup comes from that very
    // namespace: code still running there must go on finding its own commands.
    if (realNsPtr == NULL || ((realNsPtr->flags & NS_DYING)
	    && realNsPtr != allowDyingPtr)) {
	return NULL;
    }
    return FindInTable(realNsPtr, simpleName);
}

static Command *
FindAlongPath(Interp *iPtr, const char *name, Namespace *cxtNsPtr)
{
    // With name x, context ::a and path {::b ::c}, this tries ::a::x, ::b::x, ::c::x and then ::x,
    // and the first hit wins. A qualified relative name such as "n::x" is tried in the same order,
    // under each of these namespaces.
    Command *cmdPtr = FindRelative(iPtr, name, cxtNsPtr, 0, cxtNsPtr);

    for (int i = 0; cmdPtr == NULL && i < cxtNsPtr->commandPathLength;
	    i++) {
	Namespace *pathNsPtr = cxtNsPtr->commandPath[i].nsPtr;
	// NULL marks an entry whose namespace has been torn down. A dying one is passed over too,
	// although its entry is still linked.
	if (pathNsPtr != NULL && !(pathNsPtr->flags & NS_DYING)) {
	    cmdPtr = FindRelative(iPtr, name, pathNsPtr, 0, NULL);
	}
    }
    if (cmdPtr == NULL) {
	cmdPtr = FindRelative(iPtr, name, iPtr->globalNs, LOOKUP_GLOBAL_ONLY,
		NULL);
    }
    return cmdPtr;
}

// The result may come from a resolver, from the plain two-step search or from the path search. On
// failure NULL is returned, and a message is left only with LEAVE_ERR_MSG.
extern "C" Kiv_Command
Kiv_FindCommand(Kiv_Interp *interp, const char *name,
	Kiv_Namespace *contextNsPtr, int flags)
{
    Interp *iPtr = (Interp *) interp;
    bool absolute = name[0] == ':' && name[1] == ':';
    Namespace *cxtNsPtr = (Namespace *) contextNsPtr;
    Command *cmdPtr = NULL;

    // An absolute name makes the global namespace the context, so a resolver belonging to the
    // current namespace is not asked about it.
    if ((flags & LOOKUP_GLOBAL_ONLY) || absolute) {
	cxtNsPtr = iPtr->globalNs;
    } else if (cxtNsPtr == NULL) {
	cxtNsPtr = iPtr->varFrame->ns;
    }
    if (cxtNsPtr->cmdResProc != NULL || iPtr->resolvers != NULL) {
	Kiv_Command resolved = NULL;
	int result = ResolveCmdName(iPtr, name, cxtNsPtr, flags, &resolved);
	// A resolver that answers KIV_OK is final and its command is returned without a table lookup.
	// Any result other than KIV_OK or KIV_CONTINUE means "not found", and the tables are not
	// searched either.
	if (result == KIV_OK) {
	    return resolved;
	}
	if (result != KIV_CONTINUE) {
	    goto notFound;
	}
    }
    if (cxtNsPtr->commandPathLength == 0 || absolute
	    || (flags & LOOKUP_NAMESPACE_ONLY)) {
	Namespace *realNsPtr, *altNsPtr, *dummyPtr;
	const char *simpleName;
	// Only the two scope flags are passed on. Others, such as LEAVE_ERR_MSG, concern this function
	// and not the name resolution.
	KivGetNamespaceForQualName(interp, name, cxtNsPtr,
		flags & (LOOKUP_GLOBAL_ONLY | LOOKUP_NAMESPACE_ONLY),
		&realNsPtr, &altNsPtr, &dummyPtr, &simpleName);
	// From ::a, the name "b::x" is looked up as ::a::b::x first and as ::b::x second. altNsPtr is
	// NULL when the second search was ruled out, and FindInTable then finds nothing.
	cmdPtr = FindInTable(realNsPtr, simpleName);
	if (cmdPtr == NULL) {
	    cmdPtr = FindInTable(altNsPtr, simpleName);
	}
    } else {
	cmdPtr = FindAlongPath(iPtr, name, cxtNsPtr);
    }
    if (cmdPtr != NULL) {
	return (Kiv_Command) cmdPtr;
    }

  notFound:
    if (flags & LEAVE_ERR_MSG) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("unknown command \"%s\"",
		name));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "COMMAND", name,
		(char *) NULL);
    }
    return NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_FindNamespaceVar --
 *
 *	The variable a name designates in the namespace tables: resolvers
 *	first (unless avoided), then the name relative to the context and,
 *	failing that, relative to the global namespace.
 *
 *----------------------------------------------------------------------
 */

static Var *
FindVarInTable(Namespace *nsPtr, const char *simpleName)
{
    if (nsPtr == NULL) {
	return NULL;
    }
    // The variable table is keyed by values and not by strings, so a temporary key is built. It is
    // needed for the lookup alone and is released right after it.
    Kiv_Obj *keyPtr = Kiv_NewStringObj(simpleName, -1);
    Kiv_IncrRefCount(keyPtr);
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&nsPtr->varTable, keyPtr);
    Kiv_DecrRefCount(keyPtr);
    if (hPtr == NULL) {
	return NULL;
    }
    // The hash entry is embedded in a VarInHash record, so stepping back by its offset gives the
    // enclosing record and with it the variable.
    return &((VarInHash *) ((char *) hPtr - offsetof(VarInHash, entry)))->var;
}

extern "C" Kiv_Var
Kiv_FindNamespaceVar(Kiv_Interp *interp, const char *name,
	Kiv_Namespace *contextNsPtr, int flags)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *cxtNsPtr = (Namespace *) contextNsPtr;
    Var *varPtr = NULL;

    if (flags & LOOKUP_GLOBAL_ONLY) {
	cxtNsPtr = iPtr->globalNs;
    } else if (cxtNsPtr == NULL) {
	cxtNsPtr = iPtr->varFrame->ns;
    }
    int result = KIV_CONTINUE;
    // AVOID_RESOLVERS skips this step, result stays KIV_CONTINUE, and the tables are searched
    // directly.
    if (!(flags & AVOID_RESOLVERS) && (cxtNsPtr->varResProc != NULL
	    || iPtr->resolvers != NULL)) {
	result = KivResolveVarName(iPtr, name, cxtNsPtr, flags, &varPtr);
    }
    // The tables are consulted only if no resolver decided. After KIV_OK the resolver's variable
    // stands, even when it is NULL; after an error the branch below drops whatever the resolver
    // may have stored.
    if (result == KIV_CONTINUE) {
	Namespace *nsPtr, *altNsPtr, *dummyPtr;
	const char *simpleName;
	KivGetNamespaceForQualName(interp, name, cxtNsPtr,
		flags & (LOOKUP_GLOBAL_ONLY | LOOKUP_NAMESPACE_ONLY), &nsPtr,
		&altNsPtr, &dummyPtr, &simpleName);
	varPtr = FindVarInTable(nsPtr, simpleName);
	if (varPtr == NULL) {
	    varPtr = FindVarInTable(altNsPtr, simpleName);
	}
    } else if (result != KIV_OK) {
	varPtr = NULL;
    }
    if (varPtr == NULL && (flags & LEAVE_ERR_MSG)) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("unknown variable \"%s\"",
		name));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "VARIABLE", name,
		(char *) NULL);
    }
    return (Kiv_Var) varPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivResetShadowedCmdRefs --
 *
 *	A new command N::x may hide a command that code in N, or in an
 *	ancestor A of N, found before: for each such A, the trail of names
 *	from A down to N is followed from the global namespace; when it
 *	leads to a namespace holding an "x", A's cached lookups (and, if
 *	that "x" compiles inline, A's compiled code) are invalidated.
 *
 *----------------------------------------------------------------------
 */

#define NUM_TRAIL_ELEMS 5

void
KivResetShadowedCmdRefs(Kiv_Interp *interp, Command *newCmdPtr)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *globalNsPtr = iPtr->globalNs;
    Namespace *trailStorage[NUM_TRAIL_ELEMS];
    Namespace **trailPtr = trailStorage;
    int trailSize = NUM_TRAIL_ELEMS;
    int trailLength = 0;
    const char *cmdName = Kiv_GetCommandName(interp,
	    (Kiv_Command) newCmdPtr);

    // Take a new ::a::b::x. The first round has nsPtr at b with an empty trail and looks for ::x.
    // The second has nsPtr at a and b in the trail, and looks for ::b::x, which code in ::a could
    // have reached as "b::x" through the global namespace. The walk stops at the global namespace.
    for (Namespace *nsPtr = newCmdPtr->ns;
	    nsPtr != NULL && nsPtr != globalNsPtr; nsPtr = nsPtr->parent) {
	Namespace *shadowNsPtr = globalNsPtr;
	// The trail was filled from the inside outwards, so it is read backwards to go down from the
	// outermost name to the innermost.
	for (int i = trailLength - 1; shadowNsPtr != NULL && i >= 0; i--) {
	    shadowNsPtr = FindChild(shadowNsPtr, trailPtr[i]->name);
	}
	Command *shadowedPtr = FindInTable(shadowNsPtr, cmdName);
	if (shadowedPtr != NULL) {
	    nsPtr->cmdRefEpoch++;
	    // Namespaces with nsPtr on their command path may have found the hidden command as well,
	    // so their lookups are invalidated along with those of nsPtr.
	    KivInvalidateNsPath(nsPtr);
	    if (shadowedPtr->compileProc != NULL) {
		nsPtr->resolverEpoch++;
	    }
	}
	// The local array serves five levels of nesting. At the sixth the trail moves to an allocated
	// block of 10, which doubles again when full. Only an allocated block may be freed, hence the
	// comparison with trailStorage here and after the loop.
	if (trailLength == trailSize) {
	    Namespace **newPtr = (Namespace **) Kiv_Alloc(
		    2 * trailSize * (unsigned) sizeof(Namespace *));
	    memcpy(newPtr, trailPtr, trailSize * sizeof(Namespace *));
	    if (trailPtr != trailStorage) {
		Kiv_Free((char *) trailPtr);
	    }
	    trailPtr = newPtr;
	    trailSize *= 2;
	}
	trailPtr[trailLength++] = nsPtr;
    }
    if (trailPtr != trailStorage) {
	Kiv_Free((char *) trailPtr);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Command paths: KivSetNsPath, KivInvalidateNsPath.
 *
 *----------------------------------------------------------------------
 */

void
KivSetNsPath(Namespace *nsPtr, int pathLength, Kiv_Namespace *pathAry[])
{
    // The pointers in pathAry must not be NULL, as each target's source list is read. The array
    // itself stays with the caller; a length of 0 removes the path.
    NamespacePathEntry *newPath = NULL;

    if (pathLength > 0) {
	newPath = (NamespacePathEntry *) Kiv_Alloc(
		pathLength * (unsigned) sizeof(NamespacePathEntry));
	for (int i = 0; i < pathLength; i++) {
	    Namespace *targetPtr = (Namespace *) pathAry[i];
	    NamespacePathEntry *entryPtr = &newPath[i];
	    entryPtr->nsPtr = targetPtr;
	    entryPtr->creatorNsPtr = nsPtr;
	    entryPtr->prevPtr = NULL;
	    // Each entry goes in at the head of its target's list of sources. A namespace named twice
	    // in the path simply has two entries there, each unlinked on its own later.
	    entryPtr->nextPtr = targetPtr->commandPathSources;
	    if (entryPtr->nextPtr != NULL) {
		entryPtr->nextPtr->prevPtr = entryPtr;
	    }
	    targetPtr->commandPathSources = entryPtr;
	}
    }
    // The old entries are unlinked through the nsPtr fields they still hold, after the new ones
    // have been linked. Since the lists are doubly linked, old and new entries for the same target
    // can be present together for this moment.
    UnlinkNsPath(nsPtr);
    nsPtr->commandPath = newPath;
    nsPtr->commandPathLength = pathLength;
    // The path decides which command a relative name finds, so cached lookups in nsPtr and code
    // compiled there are both out of date, even if the new path equals the old one.
    nsPtr->cmdRefEpoch++;
    nsPtr->resolverEpoch++;
}

/*
 * The commands of nsPtr changed: namespaces whose path leads here must
 * look their names up again, and recompile, since their code may have
 * inlined a command the change now hides.
 */

void
KivInvalidateNsPath(Namespace *nsPtr)
{
    for (NamespacePathEntry *entryPtr = nsPtr->commandPathSources;
	    entryPtr != NULL; entryPtr = entryPtr->nextPtr) {
	entryPtr->creatorNsPtr->cmdRefEpoch++;
	entryPtr->creatorNsPtr->resolverEpoch++;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Export patterns: Kiv_Export, Kiv_AppendExportList.
 *
 *----------------------------------------------------------------------
 */

static Namespace *
ContextNs(Kiv_Interp *interp, Kiv_Namespace *namespacePtr)
{
    // NULL stands for the current namespace throughout the export, import, forget and
    // unknown-handler functions.
    return namespacePtr ? (Namespace *) namespacePtr
	    : ((Interp *) interp)->varFrame->ns;
}

static bool
IsExported(Namespace *nsPtr, const char *cmdName)
{
    // The patterns are matched when asked, not when they are added, so a command created after the
    // export was declared counts as exported too.
    for (int i = 0; i < nsPtr->numExportPatterns; i++) {
	if (Kiv_StringMatch(cmdName, nsPtr->exportPatterns[i])) {
	    return true;
	}
    }
    return false;
}

static void
DropExportPatterns(Namespace *nsPtr)
{
    if (nsPtr->numExportPatterns == 0) {
	return;
    }
    // This must come before the count is set to 0: KivInvalidateNsCmdLookup raises the export
    // epoch only while there are patterns.
    KivInvalidateNsCmdLookup(nsPtr);
    for (int i = 0; i < nsPtr->numExportPatterns; i++) {
	Kiv_Free(nsPtr->exportPatterns[i]);
    }
    // The array and maxExportPatterns are kept, so patterns added later reuse the space.
    // KivTeardownNamespace frees the array.
    nsPtr->numExportPatterns = 0;
}

extern "C" int
Kiv_Export(Kiv_Interp *interp, Kiv_Namespace *namespacePtr,
	const char *pattern, int resetListFirst)
{
    Namespace *nsPtr = ContextNs(interp, namespacePtr);
    Namespace *exportNsPtr, *dummyPtr;
    const char *simplePattern;

    if (resetListFirst) {
	DropExportPatterns(nsPtr);
    }
    KivGetNamespaceForQualName(interp, pattern, nsPtr, LOOKUP_NAMESPACE_ONLY,
	    &exportNsPtr, &dummyPtr, &dummyPtr, &simplePattern);
    // The pattern must come back unchanged as the simple name in the same namespace: "foo*"
    // passes, while "a::foo" and "::foo" do not. If the qualifiers led nowhere exportNsPtr is
    // NULL, the first test already fails, and strcmp never sees the NULL simple name.
    if (exportNsPtr != nsPtr || strcmp(pattern, simplePattern) != 0) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("invalid export pattern"
		" \"%s\": pattern can't specify a namespace", pattern));
	Kiv_SetErrorCode(interp, "KIV", "EXPORT", "INVALID", (char *) NULL);
	return KIV_ERROR;
    }
    // A pattern already in the list is accepted silently. It is not stored twice and no epoch is
    // raised.
    for (int i = 0; i < nsPtr->numExportPatterns; i++) {
	if (strcmp(pattern, nsPtr->exportPatterns[i]) == 0) {
	    return KIV_OK;
	}
    }
    // The capacity goes 5, 10, 20 and so on. The count equals the capacity at the start too, when
    // both are 0.
    if (nsPtr->numExportPatterns == nsPtr->maxExportPatterns) {
	nsPtr->maxExportPatterns = nsPtr->maxExportPatterns
		? 2 * nsPtr->maxExportPatterns : 5;
	nsPtr->exportPatterns = (char **) Kiv_Realloc(
		(char *) nsPtr->exportPatterns,
		nsPtr->maxExportPatterns * (unsigned) sizeof(char *));
    }
    nsPtr->exportPatterns[nsPtr->numExportPatterns++] = CopyString(pattern);
    KivInvalidateNsCmdLookup(nsPtr);
    return KIV_OK;
}

extern "C" int
Kiv_AppendExportList(Kiv_Interp *interp, Kiv_Namespace *namespacePtr,
	Kiv_Obj *objPtr)
{
    Namespace *nsPtr = ContextNs(interp, namespacePtr);

    for (int i = 0; i < nsPtr->numExportPatterns; i++) {
	if (Kiv_ListObjAppendElement(interp, objPtr, Kiv_NewStringObj(
		nsPtr->exportPatterns[i], -1)) != KIV_OK) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Imported commands: Kiv_Import, Kiv_ForgetImport and the procedures of
 * an imported command, which hand the invocation to the real command.
 *
 *----------------------------------------------------------------------
 */

static int
InvokeImportedNRCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    ImportedCmdData *dataPtr = (ImportedCmdData *) clientData;

    KivSkipTailcall(interp);
    // The target is read from the shared data at call time. An import therefore follows its
    // command when KivReattachImportRefs points the data at a replacement.
    return KivNREvalObjv(interp, objc, objv, EVAL_NOERR,
	    dataPtr->realCmdPtr);
}

static int
InvokeImportedCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, InvokeImportedNRCmd, clientData, objc,
	    objv);
}

// The delete procedure of an import. It removes the import's entry from the real command's
// importRefs, matching on selfPtr, and then frees the data. The real command's record must still
// exist, and a missing entry means the two sides disagree, which is treated as fatal.
static void
DeleteImportedCmd(ClientData clientData)
{
    ImportedCmdData *dataPtr = (ImportedCmdData *) clientData;
    ImportRef **linkPtr = &dataPtr->realCmdPtr->importRefs;

    while (*linkPtr != NULL && (*linkPtr)->importedCmdPtr != dataPtr->selfPtr) {
	linkPtr = &(*linkPtr)->next;
    }
    if (*linkPtr == NULL) {
	Kiv_Panic("DeleteImportedCmd: did not find cmd in real cmd's list "
		"of import references");
    }
    ImportRef *refPtr = *linkPtr;
    *linkPtr = refPtr->next;
    Kiv_Free((char *) refPtr);
    Kiv_Free((char *) dataPtr);
}

// An import is recognized by its delete procedure, so this test and the arguments of
// Kiv_NRCreateCommand in DoImport belong together. For any other command the result is NULL.
static ImportedCmdData *
ImportData(Command *cmdPtr)
{
    return cmdPtr->deleteProc == DeleteImportedCmd
	    ? (ImportedCmdData *) cmdPtr->objClientData : NULL;
}

// Follows an import of an import to the end of the chain. It returns NULL, not the command itself,
// when the command is no import, and callers depend on that difference. The walk ends because
// DoImport refuses to build loops.
extern "C" Kiv_Command
KivGetOriginalCommand(Kiv_Command command)
{
    Command *cmdPtr = (Command *) command;
    ImportedCmdData *dataPtr = ImportData(cmdPtr);

    if (dataPtr == NULL) {
	return NULL;
    }
    while (dataPtr != NULL) {
	cmdPtr = dataPtr->realCmdPtr;
	dataPtr = ImportData(cmdPtr);
    }
    return (Kiv_Command) cmdPtr;
}

void
KivReattachImportRefs(Command *cmdPtr, ImportRef *refPtr)
{
    // One of the two lists has to be empty, since the assignment below replaces cmdPtr's list and
    // would lose its entries.
    KivAssert(cmdPtr->importRefs == NULL || refPtr == NULL);
    cmdPtr->importRefs = refPtr;
    for (; refPtr != NULL; refPtr = refPtr->next) {
	ImportData(refPtr->importedCmdPtr)->realCmdPtr = cmdPtr;
    }
}

void
KivDeleteImportedCmds(Kiv_Interp *interp, Command *cmdPtr)
{
    ImportRef *nextPtr;

    // The successor is read first, because deleting the import runs DeleteImportedCmd, which
    // unlinks and frees refPtr.
    for (ImportRef *refPtr = cmdPtr->importRefs; refPtr != NULL;
	    refPtr = nextPtr) {
	nextPtr = refPtr->next;
	Kiv_DeleteCommandFromToken(interp,
		(Kiv_Command) refPtr->importedCmdPtr);
    }
}

static int
ImportError(Kiv_Interp *interp, Kiv_Obj *messagePtr, const char *code,
	const char *extra)
{
    // Always returns KIV_ERROR so that callers can report and return in one statement. With extra
    // NULL the argument list of the error code ends there.
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", "IMPORT", code, extra, (char *) NULL);
    return KIV_ERROR;
}

/*
 * Imports one command of the source namespace under its simple name, if
 * the source exports it.
 */

static int
DoImport(Kiv_Interp *interp, Namespace *nsPtr, Command *realPtr,
	const char *cmdName, const char *pattern, Namespace *importNsPtr,
	int allowOverwrite)
{
    // A name that is not exported is skipped without an error, for a literal pattern as much as
    // for a glob pattern.
    if (!IsExported(importNsPtr, cmdName)) {
	return KIV_OK;
    }
    Command *existingPtr = FindInTable(nsPtr, cmdName);
    // Importing the same command again is accepted and changes nothing. A different command of
    // that name is an error unless overwriting is allowed.
    if (existingPtr != NULL && !allowOverwrite) {
	ImportedCmdData *dataPtr = ImportData(existingPtr);
	if (dataPtr != NULL && dataPtr->realCmdPtr == realPtr) {
	    return KIV_OK;
	}
	return ImportError(interp, Kiv_ObjPrintf(
		"can't import command \"%s\": already exists", cmdName),
		"OVERWRITE", NULL);
    }

    Kiv_Obj *fullNamePtr = Kiv_NewObj();
    Kiv_IncrRefCount(fullNamePtr);
    AppendQualifiedName(fullNamePtr, nsPtr, cmdName);
    // Suppose ::b::x is an import of ::a::x, and ::b::x is now forced into ::a. The chain from
    // ::b::x reaches the existing ::a::x, so replacing it would leave two imports pointing at each
    // other, and KivGetOriginalCommand would never end.
    if (existingPtr != NULL) {
	for (Command *linkPtr = realPtr; ImportData(linkPtr) != NULL; ) {
	    linkPtr = ImportData(linkPtr)->realCmdPtr;
	    if (linkPtr == existingPtr) {
		int code = ImportError(interp, Kiv_ObjPrintf(
			"import pattern \"%s\" would create a loop "
			"containing command \"%s\"", pattern,
			Kiv_GetString(fullNamePtr)), "LOOP", NULL);
		Kiv_DecrRefCount(fullNamePtr);
		return code;
	    }
	}
    }
    ImportedCmdData *dataPtr = (ImportedCmdData *)
	    Kiv_Alloc(sizeof(ImportedCmdData));
    Command *importedPtr = (Command *) Kiv_NRCreateCommand(interp,
	    Kiv_GetString(fullNamePtr), InvokeImportedCmd, InvokeImportedNRCmd,
	    dataPtr, DeleteImportedCmd);
    Kiv_DecrRefCount(fullNamePtr);
    if (importedPtr == NULL) {
	Kiv_Free((char *) dataPtr);
	return KIV_ERROR;
    }
    // The data can be completed only now, because selfPtr is the command that was just created.
    dataPtr->realCmdPtr = realPtr;
    dataPtr->selfPtr = importedPtr;
    // Taking over the compile procedure lets calls through the import be compiled in the same way
    // as calls to the real command.
    importedPtr->compileProc = realPtr->compileProc;
    ImportRef *refPtr = (ImportRef *) Kiv_Alloc(sizeof(ImportRef));
    refPtr->importedCmdPtr = importedPtr;
    // The back reference lets the real command delete its imports, or hand them on, and
    // DeleteImportedCmd panics if it does not find it. It goes in at the head of the list.
    refPtr->next = realPtr->importRefs;
    realPtr->importRefs = refPtr;
    return KIV_OK;
}

/* Gives a global "auto_import" the chance to load what the pattern names. */
static int
CallAutoImport(Kiv_Interp *interp, const char *pattern)
{
    // Without such a command there is nothing to load and the import goes on with what exists.
    if (Kiv_FindCommand(interp, "auto_import", NULL, LOOKUP_GLOBAL_ONLY)
	    == NULL) {
	return KIV_OK;
    }
    Kiv_Obj *objv[2] = {Kiv_NewStringObj("::auto_import", -1),
	    Kiv_NewStringObj(pattern, -1)};
    // The two new values are held across the call and released whatever its outcome. On success
    // the result is cleared, so that output of "auto_import" does not show as the result of the
    // import; on an error it stays as the message.
    Kiv_IncrRefCount(objv[0]);
    Kiv_IncrRefCount(objv[1]);
    int result = Kiv_EvalObjv(interp, 2, objv, 0);
    Kiv_DecrRefCount(objv[0]);
    Kiv_DecrRefCount(objv[1]);
    if (result == KIV_OK) {
	Kiv_ResetResult(interp);
    }
    return result;
}

extern "C" int
Kiv_Import(Kiv_Interp *interp, Kiv_Namespace *namespacePtr,
	const char *pattern, int allowOverwrite)
{
    Namespace *nsPtr = ContextNs(interp, namespacePtr);
    Namespace *importNsPtr, *dummyPtr;
    const char *simplePattern;

    if (CallAutoImport(interp, pattern) != KIV_OK) {
	return KIV_ERROR;
    }
    if (*pattern == '\0') {
	Kiv_SetObjResult(interp, Kiv_NewStringObj("empty import pattern",
		-1));
	Kiv_SetErrorCode(interp, "KIV", "IMPORT", "EMPTY", (char *) NULL);
	return KIV_ERROR;
    }
    KivGetNamespaceForQualName(interp, pattern, nsPtr, LOOKUP_NAMESPACE_ONLY,
	    &importNsPtr, &dummyPtr, &dummyPtr, &simplePattern);
    if (importNsPtr == NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"unknown namespace in import pattern \"%s\"", pattern));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "NAMESPACE", pattern,
		(char *) NULL);
	return KIV_ERROR;
    }
    if (importNsPtr == nsPtr) {
	// Equal addresses mean that the pattern had no qualifier at all, such as "foo". Otherwise a
	// qualifier led back to the importing namespace. The two cases differ only in message and
	// code.
	if (pattern == simplePattern) {
	    return ImportError(interp, Kiv_ObjPrintf("no namespace specified "
		    "in import pattern \"%s\"", pattern), "ORIGIN", NULL);
	}
	return ImportError(interp, Kiv_ObjPrintf("import pattern \"%s\" tries "
		"to import from namespace \"%s\" into itself", pattern,
		importNsPtr->name), "SELF", NULL);
    }
    // A literal name needs a single lookup. If the source has no such command the import succeeds
    // without doing anything.
    if (!HasGlobChars(simplePattern)) {
	Command *cmdPtr = FindInTable(importNsPtr, simplePattern);
	return cmdPtr == NULL ? KIV_OK : DoImport(interp, nsPtr, cmdPtr,
		simplePattern, pattern, importNsPtr, allowOverwrite);
    }

    /*
     * Importing may create commands in the source (an import of an
     * import deletes nothing there), but never deletes any, so the names
     * are collected first and imported one at a time.
     */

    Kiv_Obj *namesPtr = Kiv_NewListObj(0, NULL);
    Kiv_IncrRefCount(namesPtr);
    Kiv_HashSearch search;
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&importNsPtr->cmdTable,
	    &search); hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	const char *cmdName = (const char *) Kiv_GetHashKey(
		&importNsPtr->cmdTable, hPtr);
	if (Kiv_StringMatch(cmdName, simplePattern)) {
	    Kiv_ListObjAppendElement(NULL, namesPtr,
		    Kiv_NewStringObj(cmdName, -1));
	}
    }
    Kiv_Obj **names;
    int numNames, result = KIV_OK;
    // The names are held by namesPtr, whose reference lasts until after the loop. The first import
    // that fails ends the loop; those made before it stay.
    Kiv_ListObjGetElements(NULL, namesPtr, &numNames, &names);
    for (int i = 0; i < numNames && result == KIV_OK; i++) {
	const char *cmdName = Kiv_GetString(names[i]);
	// The name is looked up again rather than a command pointer being kept from the scan, since an
	// import in between may have changed the table.
	Command *cmdPtr = FindInTable(importNsPtr, cmdName);
	if (cmdPtr != NULL) {
	    result = DoImport(interp, nsPtr, cmdPtr, cmdName, pattern,
		    importNsPtr, allowOverwrite);
	}
    }
    Kiv_DecrRefCount(namesPtr);
    return result;
}

/*
 * Whether Kiv_ForgetImport with a qualified pattern removes the imported
 * command: its origin, or failing that the command it was imported from,
 * lies in the source namespace under a name matching the pattern.
 */

static bool
ForgetsQualified(Command *cmdPtr, Namespace *sourceNsPtr,
	const char *simplePattern)
{
    ImportedCmdData *dataPtr = ImportData(cmdPtr);

    if (dataPtr == NULL) {
	return false;
    }
    // With c::x imported from b::x, itself imported from a::x, the pattern "a::x" matches through
    // the origin and "b::x" through the direct source. The name compared is that of the matching
    // command, not the name of the import. originPtr cannot be NULL, as cmdPtr has just been shown
    // to be an import.
    Command *originPtr = (Command *) KivGetOriginalCommand(
	    (Kiv_Command) cmdPtr);
    if (originPtr->ns != sourceNsPtr) {
	originPtr = dataPtr->realCmdPtr;
	if (originPtr->ns != sourceNsPtr) {
	    return false;
	}
    }
    return Kiv_StringMatch(Kiv_GetCommandName(NULL, (Kiv_Command) originPtr),
	    simplePattern);
}

static bool
ForgetsUnqualified(Namespace *nsPtr, Kiv_HashEntry *hPtr,
	const char *simplePattern)
{
    // Here the name the import has in nsPtr is matched. Commands that are not imports are never
    // selected, so "forget *" leaves the namespace's own commands alone.
    return ImportData((Command *) Kiv_GetHashValue(hPtr)) != NULL
	    && Kiv_StringMatch((const char *) Kiv_GetHashKey(&nsPtr->cmdTable,
		    hPtr), simplePattern);
}

extern "C" int
Kiv_ForgetImport(Kiv_Interp *interp, Kiv_Namespace *namespacePtr,
	const char *pattern)
{
    Namespace *nsPtr = ContextNs(interp, namespacePtr);
    Namespace *sourceNsPtr, *dummyPtr;
    const char *simplePattern;

    KivGetNamespaceForQualName(interp, pattern, nsPtr, LOOKUP_NAMESPACE_ONLY,
	    &sourceNsPtr, &dummyPtr, &dummyPtr, &simplePattern);
    if (sourceNsPtr == NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"unknown namespace in namespace forget pattern \"%s\"",
		pattern));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "NAMESPACE", pattern,
		(char *) NULL);
	return KIV_ERROR;
    }
    // The simple name points into the pattern, so different addresses mean that qualifiers or a
    // leading "::" were present.
    bool qualified = pattern != simplePattern;
    // A plain name is deleted directly if it is an import. A command that is not one, or a missing
    // name, is passed over without an error.
    if (!qualified && !HasGlobChars(simplePattern)) {
	Command *cmdPtr = FindInTable(nsPtr, simplePattern);
	if (cmdPtr != NULL && ImportData(cmdPtr) != NULL) {
	    Kiv_DeleteCommandFromToken(interp, (Kiv_Command) cmdPtr);
	}
	return KIV_OK;
    }

    /*
     * Deleting a command may delete others (its own imports), so the scan
     * starts over after each deletion.
     */

    bool deleted;
    do {
	Kiv_HashSearch search;
	deleted = false;
	for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&nsPtr->cmdTable,
		&search); hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	    // The search cannot continue once a command has been deleted, so cmdPtr is not used after
	    // that and the inner loop is left at once. The outer loop ends with the first scan that
	    // deletes nothing.
	    Command *cmdPtr = (Command *) Kiv_GetHashValue(hPtr);
	    if (qualified ? ForgetsQualified(cmdPtr, sourceNsPtr,
		    simplePattern)
		    : ForgetsUnqualified(nsPtr, hPtr, simplePattern)) {
		Kiv_DeleteCommandFromToken(interp, (Kiv_Command) cmdPtr);
		deleted = true;
		break;
	    }
	}
    } while (deleted);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetNamespaceUnknownHandler / Kiv_SetNamespaceUnknownHandler --
 *
 *	The command prefix invoked for unknown commands in a namespace. The
 *	global namespace falls back to "::unknown" when none is set. Setting
 *	an empty list (or NULL) removes a namespace's handler.
 *
 *----------------------------------------------------------------------
 */

extern "C" Kiv_Obj *
Kiv_GetNamespaceUnknownHandler(Kiv_Interp *interp, Kiv_Namespace *namespacePtr)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr = ContextNs(interp, namespacePtr);

    // The default is created on first request and then stored like a handler that was set, so the
    // namespace owns the reference. For other namespaces NULL is returned, meaning that no handler
    // was set.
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
    Namespace *nsPtr = ContextNs(interp, namespacePtr);
    int length = 0;

    // The value is checked to be a list before anything changes, so an invalid handler leaves the
    // old one in force.
    if (handlerPtr != NULL
	    && Kiv_ListObjLength(interp, handlerPtr, &length) != KIV_OK) {
	return KIV_ERROR;
    }
    if (length > 0) {
	// The new handler gains its reference before the old one loses its own. If both are the same
	// value, the opposite order could free it.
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

/*
 *----------------------------------------------------------------------
 *
 * KivListVisibleCommands --
 *
 *	The commands (or procedures only) whose names match a pattern: with
 *	qualifiers, those of the namespace the pattern names, fully
 *	qualified; without, those of the current namespace, then those of
 *	its command path and of the global namespace that are not shadowed.
 *
 *----------------------------------------------------------------------
 */

static void
AppendMatches(Kiv_Obj *listPtr, Kiv_Obj *seenPtr, Namespace *nsPtr,
	const char *pattern, int procsOnly, bool qualify)
{
    Kiv_HashSearch search;

    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&nsPtr->cmdTable, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	const char *name = (const char *) Kiv_GetHashKey(&nsPtr->cmdTable,
		hPtr);
	Command *cmdPtr = (Command *) Kiv_GetHashValue(hPtr);
	// The filters come before the value is created, and a NULL pattern matches every name.
	if ((pattern != NULL && !Kiv_StringMatch(name, pattern))
		|| (procsOnly && KivIsProc(cmdPtr) == NULL)) {
	    continue;
	}
	Kiv_Obj *namePtr = Kiv_NewStringObj(name, -1);
	Kiv_Obj *seenValuePtr = NULL;
	Kiv_IncrRefCount(namePtr);
	// The dictionary serves as a set shared by successive calls for one listing: the first
	// namespace to offer a name wins, and later ones are left out. A NULL seenPtr means that no
	// duplicates can occur and skips this.
	if (seenPtr != NULL) {
	    Kiv_DictObjGet(NULL, seenPtr, namePtr, &seenValuePtr);
	    if (seenValuePtr == NULL) {
		Kiv_DictObjPut(NULL, seenPtr, namePtr, namePtr);
	    }
	}
	// The list and the dictionary take their own references, so the one held here can be given up
	// at the end. If the name was a duplicate or the qualified form was listed instead, that frees
	// namePtr.
	if (seenValuePtr == NULL) {
	    Kiv_Obj *resultPtr = namePtr;
	    if (qualify) {
		resultPtr = Kiv_NewObj();
		AppendQualifiedName(resultPtr, nsPtr, name);
	    }
	    Kiv_ListObjAppendElement(NULL, listPtr, resultPtr);
	}
	Kiv_DecrRefCount(namePtr);
    }
}

Kiv_Obj *
KivListVisibleCommands(Kiv_Interp *interp, Kiv_Obj *patternPtr,
	int procsOnly)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *cxtNsPtr = iPtr->varFrame->ns;
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    const char *pattern = patternPtr ? Kiv_GetString(patternPtr) : NULL;

    // For "::a::f*" the names are matched against "f*" in ::a and listed in full, as in
    // "::a::foo". Qualifiers that lead nowhere give an empty list, not an error.
    if (pattern != NULL && strstr(pattern, "::") != NULL) {
	Namespace *nsPtr, *dummyPtr;
	const char *simplePattern;
	KivGetNamespaceForQualName(interp, pattern, NULL, LOOKUP_NAMESPACE_ONLY,
		&nsPtr, &dummyPtr, &dummyPtr, &simplePattern);
	if (nsPtr != NULL) {
	    AppendMatches(listPtr, NULL, nsPtr, simplePattern, procsOnly,
		    true);
	}
	return listPtr;
    }
    if (cxtNsPtr == iPtr->globalNs) {
	AppendMatches(listPtr, NULL, cxtNsPtr, pattern, procsOnly, false);
	return listPtr;
    }
    // The order of the calls below follows the lookup order of commands. With a command foo in
    // both the current and the global namespace, the name is listed once.
    Kiv_Obj *seenPtr = Kiv_NewDictObj();
    Kiv_IncrRefCount(seenPtr);
    AppendMatches(listPtr, seenPtr, cxtNsPtr, pattern, procsOnly, false);
    for (int i = 0; i < cxtNsPtr->commandPathLength; i++) {
	Namespace *pathNsPtr = cxtNsPtr->commandPath[i].nsPtr;
	if (pathNsPtr != NULL) {
	    AppendMatches(listPtr, seenPtr, pathNsPtr, pattern, procsOnly,
		    false);
	}
    }
    AppendMatches(listPtr, seenPtr, iPtr->globalNs, pattern, procsOnly,
	    false);
    Kiv_DecrRefCount(seenPtr);
    return listPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * The `namespace` ensemble. Each subcommand is written as the command
 * the ensemble calls: objv[0] stands for "namespace subcommand".
 *
 *----------------------------------------------------------------------
 */

static Namespace *
CurrentNs(Kiv_Interp *interp)
{
    return ((Interp *) interp)->varFrame->ns;
}

/* `namespace children ?name? ?pattern?` */
static int
NamespaceChildrenCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Namespace *nsPtr = CurrentNs(interp);
    Kiv_HashSearch search;

    if (objc > 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "?name? ?pattern?");
	return KIV_ERROR;
    }
    if (objc >= 2 && KivGetNamespaceFromObj(interp, objv[1], &nsPtr)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_Obj *patternPtr = NULL;
    // Children are compared by full name, so a relative pattern is first qualified with the
    // parent: "b*" for ::a becomes "::a::b*". An absolute pattern is used as it stands.
    if (objc == 3) {
	const char *pattern = Kiv_GetString(objv[2]);
	if (pattern[0] == ':' && pattern[1] == ':') {
	    patternPtr = Kiv_NewStringObj(pattern, -1);
	} else {
	    patternPtr = Kiv_NewObj();
	    AppendQualifiedName(patternPtr, nsPtr, pattern);
	}
	Kiv_IncrRefCount(patternPtr);
    }
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&nsPtr->children, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	Namespace *childPtr = (Namespace *) Kiv_GetHashValue(hPtr);
	if (patternPtr == NULL || Kiv_StringMatch(childPtr->fullName,
		Kiv_GetString(patternPtr))) {
	    Kiv_ListObjAppendElement(NULL, listPtr,
		    Kiv_NewStringObj(childPtr->fullName, -1));
	}
    }
    if (patternPtr != NULL) {
	Kiv_DecrRefCount(patternPtr);
    }
    Kiv_SetObjResult(interp, listPtr);
    return KIV_OK;
}

/* `namespace code arg`: a script that runs arg in the current namespace. */
static int
NamespaceCodeCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    static const char prefix[] = "::namespace inscope ";
    int length;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "arg");
	return KIV_ERROR;
    }
    const char *arg = Kiv_GetStringFromObj(objv[1], &length);
    // The prefix is 20 characters long, and an argument that starts with it and goes on has been
    // wrapped before. It is returned unchanged, so applying the command twice does not nest the
    // wrapping or change the namespace.
    if (length > (int) sizeof(prefix) - 1
	    && strncmp(arg, prefix, sizeof(prefix) - 1) == 0) {
	Kiv_SetObjResult(interp, objv[1]);
	return KIV_OK;
    }
    // In ::a the argument "foo x" gives the list "::namespace inscope ::a {foo x}". Building it as
    // a list does the quoting, so the argument stays one word.
    Kiv_Obj *words[4] = {
	Kiv_NewStringObj("::namespace", -1), Kiv_NewStringObj("inscope", -1),
	Kiv_NewStringObj(CurrentNs(interp)->fullName, -1), objv[1]
    };
    Kiv_SetObjResult(interp, Kiv_NewListObj(4, words));
    return KIV_OK;
}

static int
NamespaceCurrentCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 1) {
	Kiv_WrongNumArgs(interp, 1, objv, NULL);
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewStringObj(CurrentNs(interp)->fullName,
	    -1));
    return KIV_OK;
}

/*
 * `namespace delete ?name name ...?`: every name is checked before any
 * namespace is deleted.
 */

static int
NamespaceDeleteCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    // NS_KILLED marks a namespace already being torn down, which counts as unknown here.
    for (int i = 1; i < objc; i++) {
	const char *name = Kiv_GetString(objv[i]);
	Namespace *nsPtr = (Namespace *) Kiv_FindNamespace(interp, name, NULL,
		0);
	if (nsPtr == NULL || (nsPtr->flags & NS_KILLED)) {
	    Kiv_SetObjResult(interp, Kiv_ObjPrintf("unknown namespace \"%s\" "
		    "in namespace delete command", name));
	    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "NAMESPACE", name,
		    (char *) NULL);
	    return KIV_ERROR;
	}
    }
    for (int i = 1; i < objc; i++) {
	// The name is looked up again, because an earlier deletion may have taken this namespace with
	// it. In "namespace delete ::a ::a::b" the second is gone by its turn and is skipped.
	Kiv_Namespace *nsPtr = Kiv_FindNamespace(interp,
		Kiv_GetString(objv[i]), NULL, 0);
	if (nsPtr != NULL) {
	    Kiv_DeleteNamespace(nsPtr);
	}
    }
    return KIV_OK;
}

/*
 * After the script of `namespace eval` or `namespace inscope`: the error
 * line, and the frame popped.
 */

static int
NsEvalCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Namespace *nsPtr = (Namespace *) data[0];

    if (result == KIV_ERROR) {
	// At most 200 bytes of the full name go into the message, followed by "..." if it was longer.
	int length = (int) strlen(nsPtr->fullName);
	int limit = 200;
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (in namespace %s \"%.*s%s\" script line %d)",
		(const char *) data[1], length > limit ? limit : length,
		nsPtr->fullName, length > limit ? "..." : "",
		Kiv_GetErrorLine(interp)));
    }
    // The frame is popped for every result, not just for errors, and after the name has been read,
    // since leaving the last frame of a dying namespace may complete its deletion.
    KivPopStackFrame(interp);
    return result;
}

/* Pushes a plain frame in nsPtr for the invocation. */
static void
PushNsFrame(Kiv_Interp *interp, Namespace *nsPtr, int objc,
	Kiv_Obj *const objv[], const char *what)
{
    CallFrame *framePtr;

    // The matching pop is in NsEvalCallback, so callers go straight on to evaluate their script
    // and do not pop the frame themselves. The text in what is kept as a bare pointer until then;
    // both callers pass string literals.
    KivPushStackFrame(interp, &framePtr, nsPtr, 0);
    framePtr->objc = objc;
    framePtr->objv = objv;
    KivNRAddCallback(interp, NsEvalCallback, nsPtr, (ClientData) what,
	    NULL, NULL);
}

/*
 * The index of a word of the invocation as written: an ensemble that
 * rewrote the invocation moved its words.
 */

static int
WrittenWord(Kiv_Interp *interp, int index)
{
    const EnsembleRewrite *rewritePtr = &((Interp *) interp)->ensembleRewrite;

    if (rewritePtr->sourceObjs == NULL) {
	return index;
    }
    // If the ensemble took away 2 words, "namespace eval", and put 1 in their place, then index 2
    // gives 2 + 2 - 1 = 3, the position of arg in "namespace eval name arg".
    return index + rewritePtr->numRemovedObjs - rewritePtr->numInsertedObjs;
}

/* `namespace eval name arg ?arg ...?` */
static int
NamespaceEvalNRCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Namespace *nsPtr;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "name arg ?arg...?");
	return KIV_ERROR;
    }
    // The silent lookup is used because a missing namespace is not an error here but is created,
    // along with any missing parents. Creation can still fail, for instance for an empty name
    // outside the global namespace.
    if (GetNamespaceFromObj(interp, objv[1], &nsPtr) != KIV_OK) {
	nsPtr = (Namespace *) Kiv_CreateNamespace(interp,
		Kiv_GetString(objv[1]), NULL, NULL);
	if (nsPtr == NULL) {
	    return KIV_ERROR;
	}
    }
    // Taken before the frame is pushed and the script starts, while the rewrite information still
    // describes this invocation.
    int word = WrittenWord(interp, 2);
    PushNsFrame(interp, nsPtr, objc, objv, "eval");
    // A single script is evaluated as the value given, with its place in the calling command, so
    // line information can be traced back. Several arguments are joined into a new string that has
    // no such place.
    if (objc == 3) {
	return KivNREvalObjEx(interp, objv[2], 0,
		((Interp *) interp)->locationFrame, word);
    }
    return KivNREvalObjEx(interp, Kiv_ConcatObj(objc - 2, objv + 2), 0,
	    NULL, 0);
}

static int
NamespaceEvalCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, NamespaceEvalNRCmd, clientData, objc,
	    objv);
}

static int
NamespaceExistsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Namespace *nsPtr;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "name");
	return KIV_ERROR;
    }
    // The lookup leaves no message, so a missing namespace is simply reported as false. A success
    // also caches the namespace in the argument.
    Kiv_SetObjResult(interp, Kiv_NewBooleanObj(
	    GetNamespaceFromObj(interp, objv[1], &nsPtr) == KIV_OK));
    return KIV_OK;
}

/* `namespace export ?-clear? ?pattern pattern ...?` */
static int
NamespaceExportCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int firstArg = 1;

    if (objc == 1) {
	Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
	Kiv_AppendExportList(interp, NULL, listPtr);
	Kiv_SetObjResult(interp, listPtr);
	return KIV_OK;
    }
    // The patterns are cleared before any new one is checked, so "-clear" alone empties the list,
    // and an invalid pattern later in the call does not bring the old ones back.
    if (strcmp(Kiv_GetString(objv[1]), "-clear") == 0) {
	DropExportPatterns(CurrentNs(interp));
	firstArg = 2;
    }
    for (int i = firstArg; i < objc; i++) {
	if (Kiv_Export(interp, NULL, Kiv_GetString(objv[i]), 0) != KIV_OK) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

static int
NamespaceForgetCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    // Patterns are handled from left to right, and the first one that fails ends the command.
    // Imports removed by earlier patterns stay removed.
    for (int i = 1; i < objc; i++) {
	if (Kiv_ForgetImport(interp, NULL, Kiv_GetString(objv[i]))
		!= KIV_OK) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

/* `namespace import ?-force? ?pattern pattern ...?` */
static int
NamespaceImportCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Namespace *nsPtr = CurrentNs(interp);
    int firstArg = 1, allowOverwrite = 0;

    // Without arguments the command is a query: it lists the simple names of the imports in the
    // current namespace.
    if (objc == 1) {
	Kiv_HashSearch search;
	Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
	for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&nsPtr->cmdTable,
		&search); hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	    if (ImportData((Command *) Kiv_GetHashValue(hPtr)) != NULL) {
		Kiv_ListObjAppendElement(NULL, listPtr, Kiv_NewStringObj(
			(const char *) Kiv_GetHashKey(&nsPtr->cmdTable, hPtr),
			-1));
	    }
	}
	Kiv_SetObjResult(interp, listPtr);
	return KIV_OK;
    }
    // "-force" is recognized as the first argument only. Given alone, it leaves the loop nothing
    // to do and succeeds.
    if (strcmp(Kiv_GetString(objv[1]), "-force") == 0) {
	allowOverwrite = 1;
	firstArg = 2;
    }
    for (int i = firstArg; i < objc; i++) {
	if (Kiv_Import(interp, NULL, Kiv_GetString(objv[i]), allowOverwrite)
		!= KIV_OK) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

/*
 * `namespace inscope name arg ?arg ...?`: further arguments are appended
 * to the first as list elements.
 */

static int
NamespaceInscopeNRCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Namespace *nsPtr;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "name arg ?arg...?");
	return KIV_ERROR;
    }
    // Unlike "namespace eval", a missing namespace is an error here and is not created.
    if (KivGetNamespaceFromObj(interp, objv[1], &nsPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_Obj *scriptPtr = objv[2];
    // The extra arguments are turned into a list first, so each stays one word. With the script
    // "foo x" and the argument "b c", the result is "foo x {b c}"; joining them directly would
    // give foo three arguments.
    if (objc > 3) {
	Kiv_Obj *words[2] = {objv[2], Kiv_NewListObj(objc - 3, objv + 3)};
	Kiv_IncrRefCount(words[1]);
	scriptPtr = Kiv_ConcatObj(2, words);
	Kiv_DecrRefCount(words[1]);
    }
    PushNsFrame(interp, nsPtr, objc, objv, "inscope");
    return KivNREvalObjEx(interp, scriptPtr, 0, NULL, 0);
}

static int
NamespaceInscopeCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, NamespaceInscopeNRCmd, clientData, objc,
	    objv);
}

/* `namespace origin name`: the command an import chain leads to. */
static int
NamespaceOriginCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "name");
	return KIV_ERROR;
    }
    Kiv_Command command = Kiv_GetCommandFromObj(interp, objv[1]);
    if (command == NULL) {
	const char *name = Kiv_GetString(objv[1]);
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("invalid command name \"%s\"",
		name));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "COMMAND", name,
		(char *) NULL);
	return KIV_ERROR;
    }
    // NULL means that the command is not an import. It is then its own origin, and its own full
    // name is returned.
    Kiv_Command originPtr = KivGetOriginalCommand(command);
    Kiv_Obj *resultPtr = Kiv_NewObj();
    Kiv_GetCommandFullName(interp, originPtr ? originPtr : command,
	    resultPtr);
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

static int
NamespaceParentCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Namespace *nsPtr = CurrentNs(interp);

    if (objc > 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?name?");
	return KIV_ERROR;
    }
    if (objc == 2 && KivGetNamespaceFromObj(interp, objv[1], &nsPtr)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    // The global namespace has no parent, so the result is left as it was and the command still
    // succeeds.
    if (nsPtr->parent != NULL) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(nsPtr->parent->fullName,
		-1));
    }
    return KIV_OK;
}

/* `namespace path ?pathList?` */
static int
NamespacePathCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Namespace *nsPtr = CurrentNs(interp);
    Kiv_Obj **words;
    int numWords;

    if (objc > 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?pathList?");
	return KIV_ERROR;
    }
    if (objc == 1) {
	Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
	for (int i = 0; i < nsPtr->commandPathLength; i++) {
	    Namespace *pathNsPtr = nsPtr->commandPath[i].nsPtr;
	    // Entries of namespaces deleted since the path was set are left out, so the list can be
	    // shorter than commandPathLength.
	    if (pathNsPtr != NULL) {
		Kiv_ListObjAppendElement(NULL, listPtr,
			Kiv_NewStringObj(pathNsPtr->fullName, -1));
	    }
	}
	Kiv_SetObjResult(interp, listPtr);
	return KIV_OK;
    }
    if (Kiv_ListObjGetElements(interp, objv[1], &numWords, &words)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    // The extra element keeps the size above zero for an empty list, which is a valid argument and
    // removes the path.
    Kiv_Namespace **pathAry = (Kiv_Namespace **) Kiv_Alloc(
	    (numWords + 1) * (unsigned) sizeof(Kiv_Namespace *));
    int result = KIV_OK;
    // All names are resolved before the path is touched. If one is unknown, the loop stops with
    // its message in place and the old path remains.
    for (int i = 0; i < numWords && result == KIV_OK; i++) {
	result = KivGetNamespaceFromObj(interp, words[i],
		(Namespace **) &pathAry[i]);
    }
    if (result == KIV_OK) {
	KivSetNsPath(nsPtr, numWords, pathAry);
    }
    Kiv_Free((char *) pathAry);
    return result;
}

/* `namespace qualifiers string`: the text before the last separator. */
static int
NamespaceQualifiersCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int length;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "string");
	return KIV_ERROR;
    }
    const char *name = Kiv_GetStringFromObj(objv[1], &length);
    const char *p = name + length;
    while (--p >= name) {
	// In "a::b::c" the last separator ends at index 5. p moves to index 3, the "b", and the result
	// is the first 4 characters, "a::b". The inner loop skips further colons, so "a:::b" gives
	// "a".
	if (*p == ':' && p > name && p[-1] == ':') {
	    for (p -= 2; p >= name && *p == ':'; p--) {
	    }
	    break;
	}
    }
    // p lies before the start when there is no separator, or when nothing precedes it, as in
    // "::a". The result is then left untouched.
    if (p >= name) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(name, (int) (p - name) + 1));
    }
    return KIV_OK;
}

/* `namespace tail string`: the text after the last separator. */
static int
NamespaceTailCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int length;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "string");
	return KIV_ERROR;
    }
    const char *name = Kiv_GetStringFromObj(objv[1], &length);
    const char *tail = name;
    // Searching from the end, "a::b::c" stops at index 5 and gives "c", and "a::" gives an empty
    // string. Stopping above name keeps p[-1] inside the string; without a separator the whole
    // string is the tail.
    for (const char *p = name + length - 1; p > name; p--) {
	if (p[0] == ':' && p[-1] == ':') {
	    tail = p + 1;
	    break;
	}
    }
    Kiv_SetObjResult(interp, Kiv_NewStringObj(tail, -1));
    return KIV_OK;
}

/* `namespace unknown ?script?` */
static int
NamespaceUnknownCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc > 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?script?");
	return KIV_ERROR;
    }
    if (objc == 2 && Kiv_SetNamespaceUnknownHandler(interp, NULL, objv[1])
	    != KIV_OK) {
	return KIV_ERROR;
    }
    // The handler is read back after setting it, so clearing it in the global namespace returns
    // the default "::unknown". In other namespaces a cleared handler gives no result.
    Kiv_Obj *handlerPtr = Kiv_GetNamespaceUnknownHandler(interp, NULL);
    if (handlerPtr != NULL) {
	Kiv_SetObjResult(interp, handlerPtr);
    }
    return KIV_OK;
}

/* `namespace upvar ns ?otherVar myVar ...?` */
static int
NamespaceUpvarCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr;

    // The count includes the command word and ns, so complete pairs make it even: one pair gives
    // 4. A count of 2 is allowed and links nothing.
    if (objc < 2 || objc % 2 != 0) {
	Kiv_WrongNumArgs(interp, 1, objv, "ns ?otherVar myVar ...?");
	return KIV_ERROR;
    }
    if (KivGetNamespaceFromObj(interp, objv[1], &nsPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    for (int i = 2; i < objc; i += 2) {
	// The other variable is looked up as if ns were the current namespace, by switching the
	// frame's namespace for the length of this one call. It must be restored before anything else,
	// including the error return, because the link is made in the caller's own frame.
	Namespace *savedNsPtr = iPtr->varFrame->ns;
	Var *arrayPtr;
	iPtr->varFrame->ns = nsPtr;
	Var *otherPtr = KivObjLookupVarEx(interp, objv[i], NULL,
		KIV_NAMESPACE_ONLY | KIV_LEAVE_ERR_MSG | AVOID_RESOLVERS,
		"access", 1, 1, &arrayPtr);
	iPtr->varFrame->ns = savedNsPtr;
	// Pairs are linked one after the other, so links made before a failing pair remain.
	if (otherPtr == NULL || KivPtrObjMakeUpvar(interp, otherPtr,
		objv[i + 1], 0, -1) != KIV_OK) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

/* `namespace which ?-command? ?-variable? name` */
static int
NamespaceWhichCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    static const char *const options[] = {"-command", "-variable", NULL};
    int lookVariable = 0;

    // lookVariable receives the index in options, 0 for "-command" and 1 for "-variable". It stays
    // 0 when no option is given, which makes commands the default. An unknown option is reported
    // as wrong arguments.
    if (objc < 2 || objc > 3 || (objc == 3 && Kiv_GetIndexFromObj(NULL,
	    objv[1], options, "option", 0, &lookVariable) != KIV_OK)) {
	Kiv_WrongNumArgs(interp, 1, objv, "?-command? ?-variable? name");
	return KIV_ERROR;
    }
    Kiv_Obj *resultPtr = Kiv_NewObj();
    // A name that is not found leaves the new value empty, and the command succeeds with an empty
    // result.
    if (lookVariable) {
	Kiv_Var var = Kiv_FindNamespaceVar(interp,
		Kiv_GetString(objv[objc - 1]), NULL, 0);
	if (var != NULL) {
	    Kiv_GetVariableFullName(interp, var, resultPtr);
	}
    } else {
	Kiv_Command command = Kiv_GetCommandFromObj(interp, objv[objc - 1]);
	if (command != NULL) {
	    Kiv_GetCommandFullName(interp, command, resultPtr);
	}
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

// "eval" and "inscope" run scripts, so they have a second procedure besides the ordinary one,
// which wraps it through Kiv_NRCallObjProc, and they have no compile procedure. The row of NULLs
// ends the table and must stay last.
static const EnsembleImplMap namespaceImplMap[] = {
    {"children",	NamespaceChildrenCmd,	KivCompileBasic0To2ArgCmd, NULL, NULL},
    {"code",		NamespaceCodeCmd,	KivCompileNamespaceCodeCmd, NULL, NULL},
    {"current",		NamespaceCurrentCmd,	KivCompileNamespaceCurrentCmd, NULL, NULL},
    {"delete",		NamespaceDeleteCmd,	KivCompileBasicMin0ArgCmd, NULL, NULL},
    {"ensemble",	KivNamespaceEnsembleCmd, NULL, NULL, NULL},
    {"eval",		NamespaceEvalCmd,	NULL, NamespaceEvalNRCmd, NULL},
    {"exists",		NamespaceExistsCmd,	KivCompileBasic1ArgCmd, NULL, NULL},
    {"export",		NamespaceExportCmd,	KivCompileBasicMin0ArgCmd, NULL, NULL},
    {"forget",		NamespaceForgetCmd,	KivCompileBasicMin0ArgCmd, NULL, NULL},
    {"import",		NamespaceImportCmd,	KivCompileBasicMin0ArgCmd, NULL, NULL},
    {"inscope",		NamespaceInscopeCmd,	NULL, NamespaceInscopeNRCmd,
							NULL},
    {"origin",		NamespaceOriginCmd,	KivCompileBasic1ArgCmd, NULL, NULL},
    {"parent",		NamespaceParentCmd,	KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"path",		NamespacePathCmd,	KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"qualifiers",	NamespaceQualifiersCmd,	KivCompileNamespaceQualifiersCmd, NULL, NULL},
    {"tail",		NamespaceTailCmd,	KivCompileNamespaceTailCmd, NULL, NULL},
    {"unknown",		NamespaceUnknownCmd,	KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"upvar",		NamespaceUpvarCmd,	KivCompileNamespaceUpvarCmd, NULL, NULL},
    {"which",		NamespaceWhichCmd,	KivCompileNamespaceWhichCmd, NULL, NULL},
    {NULL,		NULL,			NULL, NULL, NULL}
};

// Creates the "namespace" command of an interpreter from the table above; a new subcommand needs
// only a row there.
void
KivInitNamespaceCmd(Kiv_Interp *interp)
{
    KivMakeEnsemble(interp, "namespace", namespaceImplMap);
}
