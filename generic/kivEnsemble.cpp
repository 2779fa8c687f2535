/*
 * kivEnsemble.cpp --
 *
 *	Ensembles: commands whose first argument (after any parameters)
 *	selects a subcommand that is mapped to a target command prefix.
 *	This unit owns the ensemble configuration and its lazily built
 *	subcommand table, the dispatcher with unique-prefix matching and
 *	the unknown-subcommand handler, the "ensembleCommand" value type
 *	that caches a subcommand word's target, the rewriting of usage
 *	messages so that they show the words as the user wrote them, the
 *	`namespace ensemble` command and KivMakeEnsemble, which builds the
 *	core ensembles (`string`, `array`, `info`, ...).
 *
 *	A subcommand table belongs to the configuration's namespace's
 *	export-lookup epoch: any change of the configuration bumps that
 *	epoch, and so does any change of the namespace's exported commands,
 *	so the next call rebuilds the table and every cached word whose
 *	epoch differs is looked up again.
 */

#include "kivInt.h"

#include <algorithm>

static int	NsEnsembleImplementationCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
static int	NsEnsembleImplementationCmdNR(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
// Besides cleaning up, this function's address marks a command as an ensemble: Kiv_IsEnsemble
// compares a command's deleteProc with it. It may therefore be registered only with an
// EnsembleConfig as the command's client data.
static void	DeleteEnsembleConfig(ClientData clientData);

/*
 *----------------------------------------------------------------------
 *
 * The "ensembleCommand" type --
 *
 *	A subcommand word's match: the ensemble (namespace, table epoch and
 *	command, each compared on use), the full subcommand name and the
 *	target prefix. The namespace and the command are held so that their
 *	addresses cannot be reused while the cache exists. The string form
 *	is the word as written and is never dropped.
 *
 *----------------------------------------------------------------------
 */

struct EnsembleCmdRep {
    Namespace *nsPtr;			/* The ensemble's namespace (held). */
    int epoch;				/* Its table epoch then. */
    // Several ensembles can share one namespace, and so one epoch, while mapping the same word
    // differently. The command tells their matches apart.
    Command *token;			/* The ensemble command (held). */
    Kiv_Obj *fullSubcmdName;		/* The subcommand matched (held). */
    Kiv_Obj *realPrefixObj;		/* Its target prefix (held). */
};

static EnsembleCmdRep *
CmdRep(Kiv_Obj *objPtr)
{
    return (EnsembleCmdRep *) objPtr->internalRep.twoPtrValue.ptr1;
}

// Gives back the four references that SetCmdRep took, then the block itself. The name and prefix
// are values, while the command and the namespace each have their own release routine that matches
// the plain refCount++ used to hold them.
static void
FreeEnsembleCmdRep(Kiv_Obj *objPtr)
{
    EnsembleCmdRep *repPtr = CmdRep(objPtr);

    Kiv_DecrRefCount(repPtr->fullSubcmdName);
    Kiv_DecrRefCount(repPtr->realPrefixObj);
    KivCleanupCommand(repPtr->token);
    KivNsDecrRefCount(repPtr->nsPtr);
    Kiv_Free((char *) repPtr);
    objPtr->typePtr = NULL;
}

// Fills in the internal representation but leaves typePtr alone, so each caller has to set the
// type afterwards. It overwrites twoPtrValue without looking at it, so any earlier representation
// must have been freed first.
static void
SetCmdRep(Kiv_Obj *objPtr, Namespace *nsPtr, int epoch, Command *token,
	Kiv_Obj *fullSubcmdName, Kiv_Obj *realPrefixObj)
{
    EnsembleCmdRep *repPtr = (EnsembleCmdRep *)
	    Kiv_Alloc(sizeof(EnsembleCmdRep));

    nsPtr->refCount++;
    token->refCount++;
    Kiv_IncrRefCount(fullSubcmdName);
    Kiv_IncrRefCount(realPrefixObj);
    repPtr->nsPtr = nsPtr;
    repPtr->epoch = epoch;
    repPtr->token = token;
    repPtr->fullSubcmdName = fullSubcmdName;
    repPtr->realPrefixObj = realPrefixObj;
    objPtr->internalRep.twoPtrValue.ptr1 = repPtr;
    objPtr->internalRep.twoPtrValue.ptr2 = NULL;
}

// The copy gets its own block with its own references, so the original and the copy can be freed
// in either order. Nothing is revalidated here, because FindSubcommand compares the epoch whenever
// a cached match is used.
static void
DupEnsembleCmdRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr)
{
    EnsembleCmdRep *repPtr = CmdRep(srcPtr);

    SetCmdRep(copyPtr, repPtr->nsPtr, repPtr->epoch, repPtr->token,
	    repPtr->fullSubcmdName, repPtr->realPrefixObj);
    copyPtr->typePtr = srcPtr->typePtr;
}

static const Kiv_ObjType ensembleCmdType = {
    "ensembleCommand", FreeEnsembleCmdRep, DupEnsembleCmdRep, NULL, NULL
};

/* Caches a match on the word (whose string form is already there). */
static void
CacheMatch(Kiv_Obj *wordPtr, EnsembleConfig *ensemblePtr,
	const char *fullName, Kiv_Obj *prefixObj)
{
    Kiv_Obj *namePtr = Kiv_NewStringObj(fullName, -1);

    Kiv_IncrRefCount(namePtr);
    // The old representation has to go before SetCmdRep writes over the same fields, or whatever
    // it owned would be lost. The type is set last, once the new fields are complete.
    KivFreeIntRep(wordPtr);
    SetCmdRep(wordPtr, ensemblePtr->nsPtr, ensemblePtr->epoch,
	    (Command *) ensemblePtr->token, namePtr, prefixObj);
    wordPtr->typePtr = &ensembleCmdType;
    Kiv_DecrRefCount(namePtr);
}

// Gives the full name behind a word that was matched earlier, for example "length" for a word
// written "le", or NULL if the word carries no match. The epoch is not compared, so the name is
// the one found at the last lookup. The string belongs to the cached name object and must not be
// freed by the caller.
const char *
KivEnsembleSubcommandName(Kiv_Obj *objPtr)
{
    if (objPtr->typePtr != &ensembleCmdType) {
	return NULL;
    }
    return Kiv_GetString(CmdRep(objPtr)->fullSubcmdName);
}

/*
 *----------------------------------------------------------------------
 *
 * The configuration: creation, the setters and getters, and the
 * subcommand table.
 *
 *----------------------------------------------------------------------
 */

/* Forces a rebuild of the tables of the namespace's ensembles. */
static void
MarkStale(EnsembleConfig *ensemblePtr)
{
    ensemblePtr->nsPtr->exportLookupEpoch++;
}

/*
 * With the compile flag the ensemble command's calls are compiled by
 * resolving literal subcommands; without it they are plain invocations.
 */
static void
SetEnsembleCompiler(EnsembleConfig *ensemblePtr)
{
    Command *cmdPtr = (Command *) ensemblePtr->token;

    cmdPtr->compileProc = (ensemblePtr->flags & ENSEMBLE_COMPILE)
	    ? KivCompileEnsemble : NULL;
}

// Stores a new value in a configuration slot, where NULL means "not set". The new value is held
// before the old one is released, so storing the value a slot already contains cannot free it on
// the way.
static void
ReplaceObj(Kiv_Obj **slotPtr, Kiv_Obj *newPtr)
{
    if (newPtr != NULL) {
	Kiv_IncrRefCount(newPtr);
    }
    if (*slotPtr != NULL) {
	Kiv_DecrRefCount(*slotPtr);
    }
    *slotPtr = newPtr;
}

// Empties the table but leaves it initialised, so it can be refilled at once or deleted later by
// FreeEnsembleConfig. The array's strings are the hash table's own keys, not copies, so the two
// must be discarded together. A NULL array also tells FindSubcommand that a build is needed.
static void
ClearTable(EnsembleConfig *ensemblePtr)
{
    Kiv_HashSearch search;

    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(
	    &ensemblePtr->subcommandTable, &search); hPtr != NULL;
	    hPtr = Kiv_NextHashEntry(&search)) {
	Kiv_DecrRefCount((Kiv_Obj *) Kiv_GetHashValue(hPtr));
    }
    Kiv_DeleteHashTable(&ensemblePtr->subcommandTable);
    Kiv_InitHashTable(&ensemblePtr->subcommandTable, KIV_STRING_KEYS);
    Kiv_Free((char *) ensemblePtr->subcommandArray);
    ensemblePtr->subcommandArray = NULL;
}

// Creates the configuration and its command, using the current namespace when none is given. Only
// the prefix and compile flags are accepted from the caller. Returns NULL without leaving a
// message if the command cannot be created, and EnsembleCreate then supplies one.
extern "C" Kiv_Command
Kiv_CreateEnsemble(Kiv_Interp *interp, const char *name,
	Kiv_Namespace *namespacePtr, int flags)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr = namespacePtr ? (Namespace *) namespacePtr
	    : iPtr->varFrame->ns;
    Kiv_Obj *namePtr = Kiv_NewObj();

    Kiv_IncrRefCount(namePtr);
    // A name starting with "::" is used as it stands and any other is placed in the namespace:
    // "foo" becomes "::a::foo" in "::a". The global namespace's full name already ends in "::", so
    // there no separator is added and the result is "::foo".
    if (name[0] == ':' && name[1] == ':') {
	Kiv_AppendToObj(namePtr, name, -1);
    } else {
	Kiv_AppendToObj(namePtr, nsPtr->fullName, -1);
	if (nsPtr != iPtr->globalNs) {
	    Kiv_AppendToObj(namePtr, "::", 2);
	}
	Kiv_AppendToObj(namePtr, name, -1);
    }
    EnsembleConfig *ensemblePtr = (EnsembleConfig *)
	    Kiv_Alloc(sizeof(EnsembleConfig));
    // Zeroing gives every optional value its unset state: NULL lists, map and handler, no
    // parameters and no subcommand array.
    memset(ensemblePtr, 0, sizeof(EnsembleConfig));
    ensemblePtr->nsPtr = nsPtr;
    Kiv_InitHashTable(&ensemblePtr->subcommandTable, KIV_STRING_KEYS);
    ensemblePtr->flags = flags & (ENSEMBLE_PREFIX | ENSEMBLE_COMPILE);
    ensemblePtr->epoch = nsPtr->exportLookupEpoch;
    ensemblePtr->next = nsPtr->ensembles;
    nsPtr->ensembles = ensemblePtr;
    ensemblePtr->token = Kiv_NRCreateCommand(interp, Kiv_GetString(namePtr),
	    NsEnsembleImplementationCmd, NsEnsembleImplementationCmdNR,
	    ensemblePtr, DeleteEnsembleConfig);
    Kiv_DecrRefCount(namePtr);
    // The configuration is already on the namespace's list at this point, so the normal delete
    // procedure is run by hand to unlink and free it. That procedure does not use the token, which
    // is NULL here.
    if (ensemblePtr->token == NULL) {
	DeleteEnsembleConfig(ensemblePtr);
	return NULL;
    }
    SetEnsembleCompiler(ensemblePtr);
    // The epoch was copied from the namespace above, so this bump makes the two differ and the
    // first call builds the table.
    MarkStale(ensemblePtr);
    return ensemblePtr->token;
}

// An imported ensemble command is not recognised here, since its delete procedure is a different
// one; Kiv_FindEnsemble follows the import to the original first. A command already marked as
// deleted does not count, as its configuration may be gone.
extern "C" int
Kiv_IsEnsemble(Kiv_Command token)
{
    Command *cmdPtr = (Command *) token;

    return cmdPtr->deleteProc == DeleteEnsembleConfig
	    && !(cmdPtr->flags & CMD_DELETED);
}

/* The configuration of an ensemble command, or NULL with a message. */
static EnsembleConfig *
GetEnsemble(Kiv_Interp *interp, Kiv_Command token)
{
    if (!Kiv_IsEnsemble(token)) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"command is not an ensemble", -1));
	Kiv_SetErrorCode(interp, "KIV", "ENSEMBLE", "NOT_ENSEMBLE",
		(char *) NULL);
	return NULL;
    }
    return (EnsembleConfig *) ((Command *) token)->deleteData;
}

/* A list value, or NULL for an empty one; KIV_ERROR when not a list. */
static int
NonEmptyList(Kiv_Interp *interp, Kiv_Obj *objPtr, Kiv_Obj **resultPtr,
	int *lengthPtr)
{
    int length = 0;

    if (objPtr != NULL
	    && Kiv_ListObjLength(interp, objPtr, &length) != KIV_OK) {
	return KIV_ERROR;
    }
    *resultPtr = length > 0 ? objPtr : NULL;
    *lengthPtr = length;
    return KIV_OK;
}

// Replaces the list that limits and names the subcommands. The value is checked before the slot
// changes, so a malformed list leaves the ensemble as it was. The same check, replace and
// mark-stale order is used by the other setters.
extern "C" int
Kiv_SetEnsembleSubcommandList(Kiv_Interp *interp, Kiv_Command token,
	Kiv_Obj *subcmdList)
{
    EnsembleConfig *ensemblePtr = GetEnsemble(interp, token);
    int length;

    if (ensemblePtr == NULL || NonEmptyList(interp, subcmdList, &subcmdList,
	    &length) != KIV_OK) {
	return KIV_ERROR;
    }
    ReplaceObj(&ensemblePtr->subcommandList, subcmdList);
    MarkStale(ensemblePtr);
    return KIV_OK;
}

extern "C" int
Kiv_SetEnsembleParameterList(Kiv_Interp *interp, Kiv_Command token,
	Kiv_Obj *paramList)
{
    EnsembleConfig *ensemblePtr = GetEnsemble(interp, token);
    int length;

    if (ensemblePtr == NULL || NonEmptyList(interp, paramList, &paramList,
	    &length) != KIV_OK) {
	return KIV_ERROR;
    }
    ReplaceObj(&ensemblePtr->parameterList, paramList);
    // The dispatcher finds the subcommand by this count while the usage message prints the list,
    // so both must change together. With parameters {a b} the count is 2 and the subcommand is
    // word 3 of the call.
    ensemblePtr->numParameters = length;
    MarkStale(ensemblePtr);
    return KIV_OK;
}

/* Every target of a mapping dictionary must begin with "::". */
static int
CheckMapTargets(Kiv_Interp *interp, Kiv_Obj *mapDict)
{
    Kiv_DictSearch search;
    Kiv_Obj *keyPtr, *valuePtr;
    int done;

    if (Kiv_DictObjFirst(interp, mapDict, &search, &keyPtr, &valuePtr,
	    &done) != KIV_OK) {
	return KIV_ERROR;
    }
    for (; !done; Kiv_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
	Kiv_Obj *cmdPtr = NULL;
	// An empty target gives no first element, so cmdPtr stays NULL and is treated as an empty
	// string, which the check below rejects. Leaving the loop early requires Kiv_DictObjDone,
	// since the search has not run to its end.
	if (Kiv_ListObjIndex(interp, valuePtr, 0, &cmdPtr) != KIV_OK) {
	    Kiv_DictObjDone(&search);
	    return KIV_ERROR;
	}
	const char *cmd = cmdPtr ? Kiv_GetString(cmdPtr) : "";
	if (cmd[0] != ':' || cmd[1] != ':') {
	    Kiv_DictObjDone(&search);
	    Kiv_SetObjResult(interp, Kiv_NewStringObj(
		    "ensemble target is not a fully-qualified command", -1));
	    Kiv_SetErrorCode(interp, "KIV", "ENSEMBLE", "UNQUALIFIED_TARGET",
		    (char *) NULL);
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

// Takes only absolute targets; the script command makes relative ones absolute with QualifyMap
// beforehand. An empty dictionary is stored as NULL, which sends the table build back to the
// namespace's exports when there is no subcommand list either.
extern "C" int
Kiv_SetEnsembleMappingDict(Kiv_Interp *interp, Kiv_Command token,
	Kiv_Obj *mapDict)
{
    EnsembleConfig *ensemblePtr = GetEnsemble(interp, token);
    int size = 0;

    if (ensemblePtr == NULL) {
	return KIV_ERROR;
    }
    if (mapDict != NULL) {
	if (Kiv_DictObjSize(interp, mapDict, &size) != KIV_OK
		|| CheckMapTargets(interp, mapDict) != KIV_OK) {
	    return KIV_ERROR;
	}
    }
    ReplaceObj(&ensemblePtr->subcommandDict, size > 0 ? mapDict : NULL);
    MarkStale(ensemblePtr);
    return KIV_OK;
}

extern "C" int
Kiv_SetEnsembleUnknownHandler(Kiv_Interp *interp, Kiv_Command token,
	Kiv_Obj *unknownList)
{
    EnsembleConfig *ensemblePtr = GetEnsemble(interp, token);
    int length;

    if (ensemblePtr == NULL || NonEmptyList(interp, unknownList,
	    &unknownList, &length) != KIV_OK) {
	return KIV_ERROR;
    }
    ReplaceObj(&ensemblePtr->unknownHandler, unknownList);
    MarkStale(ensemblePtr);
    return KIV_OK;
}

extern "C" int
Kiv_SetEnsembleFlags(Kiv_Interp *interp, Kiv_Command token, int flags)
{
    EnsembleConfig *ensemblePtr = GetEnsemble(interp, token);

    if (ensemblePtr == NULL) {
	return KIV_ERROR;
    }
    int newFlags = flags & (ENSEMBLE_PREFIX | ENSEMBLE_COMPILE);
    // The exclusive or picks out a compile flag that really changes. Only then is the
    // interpreter's compile epoch raised, since calls compiled under the old setting no longer
    // suit the command; switching prefixes alone does not raise it.
    if ((newFlags ^ ensemblePtr->flags) & ENSEMBLE_COMPILE) {
	((Interp *) interp)->compileEpoch++;
    }
    // ENSEMBLE_DEAD is internal state and is carried over, because the masked caller flags can
    // neither set nor clear it. Kiv_GetEnsembleFlags hides it in the same way.
    ensemblePtr->flags = (ensemblePtr->flags & ENSEMBLE_DEAD) | newFlags;
    SetEnsembleCompiler(ensemblePtr);
    // A cached match is returned before the prefix flag is looked at. Without a new epoch, a word
    // such as "le" that once matched "length" would go on matching after prefixes had been turned
    // off.
    MarkStale(ensemblePtr);
    return KIV_OK;
}

// Shared body of the getters, with the field chosen by a pointer to member. The value handed out
// is borrowed from the configuration and is NULL when the option is unset, so a caller that keeps
// it beyond the next change must take its own reference.
static int
GetField(Kiv_Interp *interp, Kiv_Command token, Kiv_Obj *EnsembleConfig::*field,
	Kiv_Obj **resultPtr)
{
    EnsembleConfig *ensemblePtr = GetEnsemble(interp, token);

    if (ensemblePtr == NULL) {
	return KIV_ERROR;
    }
    *resultPtr = ensemblePtr->*field;
    return KIV_OK;
}

extern "C" int
Kiv_GetEnsembleSubcommandList(Kiv_Interp *interp, Kiv_Command token,
	Kiv_Obj **subcmdListPtr)
{
    return GetField(interp, token, &EnsembleConfig::subcommandList,
	    subcmdListPtr);
}

extern "C" int
Kiv_GetEnsembleParameterList(Kiv_Interp *interp, Kiv_Command token,
	Kiv_Obj **paramListPtr)
{
    return GetField(interp, token, &EnsembleConfig::parameterList,
	    paramListPtr);
}

extern "C" int
Kiv_GetEnsembleMappingDict(Kiv_Interp *interp, Kiv_Command token,
	Kiv_Obj **mapDictPtr)
{
    return GetField(interp, token, &EnsembleConfig::subcommandDict,
	    mapDictPtr);
}

extern "C" int
Kiv_GetEnsembleUnknownHandler(Kiv_Interp *interp, Kiv_Command token,
	Kiv_Obj **unknownListPtr)
{
    return GetField(interp, token, &EnsembleConfig::unknownHandler,
	    unknownListPtr);
}

extern "C" int
Kiv_GetEnsembleFlags(Kiv_Interp *interp, Kiv_Command token, int *flagsPtr)
{
    EnsembleConfig *ensemblePtr = GetEnsemble(interp, token);

    if (ensemblePtr == NULL) {
	return KIV_ERROR;
    }
    *flagsPtr = ensemblePtr->flags & ~ENSEMBLE_DEAD;
    return KIV_OK;
}

extern "C" int
Kiv_GetEnsembleNamespace(Kiv_Interp *interp, Kiv_Command token,
	Kiv_Namespace **nsPtrPtr)
{
    EnsembleConfig *ensemblePtr = GetEnsemble(interp, token);

    if (ensemblePtr == NULL) {
	return KIV_ERROR;
    }
    *nsPtrPtr = (Kiv_Namespace *) ensemblePtr->nsPtr;
    return KIV_OK;
}

// Accepts the ensemble command itself or an import of it, and returns the original's token in both
// cases, so that the configuration can be reached through it. Messages are left only with
// LEAVE_ERR_MSG; `namespace ensemble exists` passes 0 to get a silent answer.
extern "C" Kiv_Command
Kiv_FindEnsemble(Kiv_Interp *interp, Kiv_Obj *cmdNameObj, int flags)
{
    const char *name = Kiv_GetString(cmdNameObj);
    Kiv_Command token = Kiv_FindCommand(interp, name, NULL,
	    flags & (LOOKUP_GLOBAL_ONLY | LOOKUP_NAMESPACE_ONLY));

    if (token == NULL) {
	if (flags & LEAVE_ERR_MSG) {
	    Kiv_SetObjResult(interp, Kiv_ObjPrintf("unknown command \"%s\"",
		    name));
	    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "COMMAND", name,
		    (char *) NULL);
	}
	return NULL;
    }
    if (!Kiv_IsEnsemble(token)) {
	Kiv_Command originPtr = KivGetOriginalCommand(token);
	if (originPtr == NULL || !Kiv_IsEnsemble(originPtr)) {
	    if (flags & LEAVE_ERR_MSG) {
		Kiv_SetObjResult(interp, Kiv_ObjPrintf(
			"\"%s\" is not an ensemble command", name));
		Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "ENSEMBLE", name,
			(char *) NULL);
	    }
	    return NULL;
	}
	token = originPtr;
    }
    return token;
}

/*
 * The marked configuration stays allocated while a call into an unknown
 * handler holds it; it is taken off its namespace's list at once.
 */

static void
FreeEnsembleConfig(char *blockPtr)
{
    EnsembleConfig *ensemblePtr = (EnsembleConfig *) blockPtr;

    Kiv_DeleteHashTable(&ensemblePtr->subcommandTable);
    Kiv_Free(blockPtr);
}

static void
UnlinkEnsemble(EnsembleConfig *ensemblePtr)
{
    EnsembleConfig **linkPtr = &ensemblePtr->nsPtr->ensembles;

    // A configuration whose next pointer refers to itself is off the list. The mark lets deletion
    // reach this function after KivDeleteNamespaceEnsembles has already unlinked the entry,
    // without walking the list for something that is not there.
    if (ensemblePtr->next == ensemblePtr) {
	return;
    }
    while (*linkPtr != NULL && *linkPtr != ensemblePtr) {
	linkPtr = &(*linkPtr)->next;
    }
    if (*linkPtr != NULL) {
	*linkPtr = ensemblePtr->next;
    }
    ensemblePtr->next = ensemblePtr;
}

// Runs when the ensemble command is deleted. The dead flag is set first, and the block is only
// handed to Kiv_EventuallyFree, so a dispatcher waiting for an unknown handler can still read the
// flag afterwards. The values are released at once, so such a dispatcher may use nothing but the
// flags.
static void
DeleteEnsembleConfig(ClientData clientData)
{
    EnsembleConfig *ensemblePtr = (EnsembleConfig *) clientData;

    ensemblePtr->flags |= ENSEMBLE_DEAD;
    UnlinkEnsemble(ensemblePtr);
    ClearTable(ensemblePtr);
    ReplaceObj(&ensemblePtr->subcommandDict, NULL);
    ReplaceObj(&ensemblePtr->subcommandList, NULL);
    ReplaceObj(&ensemblePtr->unknownHandler, NULL);
    ReplaceObj(&ensemblePtr->parameterList, NULL);
    Kiv_EventuallyFree(ensemblePtr, FreeEnsembleConfig);
}

void
KivDeleteNamespaceEnsembles(Namespace *nsPtr)
{
    // Deleting a command changes the list, so the loop takes the head afresh each time instead of
    // keeping a position. Each entry is unlinked and marked before its command is deleted, which
    // guarantees progress even if the delete procedure does nothing more to the list.
    while (nsPtr->ensembles != NULL) {
	EnsembleConfig *ensemblePtr = nsPtr->ensembles;
	nsPtr->ensembles = ensemblePtr->next;
	ensemblePtr->next = ensemblePtr;
	Kiv_DeleteCommandFromToken((Kiv_Interp *) nsPtr->interp,
		ensemblePtr->token);
    }
}

/* A one-word target prefix: the fully qualified name of nsPtr's cmd. */
static Kiv_Obj *
QualifiedPrefix(Namespace *nsPtr, const char *name)
{
    Kiv_Obj *namePtr = Kiv_NewStringObj(nsPtr->fullName, -1);

    if (nsPtr != nsPtr->interp->globalNs) {
	Kiv_AppendToObj(namePtr, "::", 2);
    }
    Kiv_AppendToObj(namePtr, name, -1);
    return Kiv_NewListObj(1, &namePtr);
}

// The first entry for a name wins: a subcommand list {a b a} gives two entries, and the second "a"
// is ignored. The prefix is held before the test so that a newly built one is freed, and not
// leaked, when its name is a duplicate.
static void
AddSubcommand(EnsembleConfig *ensemblePtr, const char *name,
	Kiv_Obj *prefixObj)
{
    int isNew;
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&ensemblePtr->subcommandTable,
	    name, &isNew);

    Kiv_IncrRefCount(prefixObj);
    if (isNew) {
	Kiv_SetHashValue(hPtr, prefixObj);
    } else {
	Kiv_DecrRefCount(prefixObj);
    }
}

/* The table from the subcommand list (targets from the map if given). */
static void
BuildFromList(EnsembleConfig *ensemblePtr)
{
    Kiv_Obj **names;
    int numNames;

    Kiv_ListObjGetElements(NULL, ensemblePtr->subcommandList, &numNames,
	    &names);
    for (int i = 0; i < numNames; i++) {
	const char *name = Kiv_GetString(names[i]);
	Kiv_Obj *targetPtr = NULL;
	if (ensemblePtr->subcommandDict != NULL) {
	    Kiv_DictObjGet(NULL, ensemblePtr->subcommandDict, names[i],
		    &targetPtr);
	}
	if (targetPtr == NULL) {
	    targetPtr = QualifiedPrefix(ensemblePtr->nsPtr, name);
	}
	AddSubcommand(ensemblePtr, name, targetPtr);
    }
}

static void
BuildFromDict(EnsembleConfig *ensemblePtr)
{
    Kiv_DictSearch search;
    Kiv_Obj *keyPtr, *valuePtr;
    int done;

    Kiv_DictObjFirst(NULL, ensemblePtr->subcommandDict, &search, &keyPtr,
	    &valuePtr, &done);
    for (; !done; Kiv_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
	AddSubcommand(ensemblePtr, Kiv_GetString(keyPtr), valuePtr);
    }
}

static void
BuildFromExports(EnsembleConfig *ensemblePtr)
{
    Namespace *nsPtr = ensemblePtr->nsPtr;
    Kiv_HashSearch search;

    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&nsPtr->cmdTable, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	const char *name = (const char *) Kiv_GetHashKey(&nsPtr->cmdTable,
		hPtr);
	for (int i = 0; i < nsPtr->numExportPatterns; i++) {
	    if (Kiv_StringMatch(name, nsPtr->exportPatterns[i])) {
		AddSubcommand(ensemblePtr, name, QualifiedPrefix(nsPtr, name));
		// One matching pattern is enough. Stopping here avoids building another prefix for a name
		// that is already in the table.
		break;
	    }
	}
    }
}

// Refills the table from the first source that is set, in the order list, map, exports, then makes
// a sorted array of the names that ends in NULL. The epoch is recorded last, and from then on
// FindSubcommand takes the table as current until the namespace's epoch moves again.
static void
BuildEnsembleConfig(EnsembleConfig *ensemblePtr)
{
    Kiv_HashSearch search;
    int i = 0;

    ClearTable(ensemblePtr);
    if (ensemblePtr->subcommandList != NULL) {
	BuildFromList(ensemblePtr);
    } else if (ensemblePtr->subcommandDict != NULL) {
	BuildFromDict(ensemblePtr);
    } else {
	BuildFromExports(ensemblePtr);
    }
    Kiv_HashTable *tablePtr = &ensemblePtr->subcommandTable;
    // One slot more than there are entries, for the NULL that ends the array. An ensemble without
    // subcommands thus gets an array holding just that NULL, which UnknownSubcommand tests for.
    ensemblePtr->subcommandArray = (char **) Kiv_Alloc(
	    (tablePtr->entryCount + 1) * (unsigned) sizeof(char *));
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(tablePtr, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	ensemblePtr->subcommandArray[i++] = (char *) Kiv_GetHashKey(tablePtr,
		hPtr);
    }
    // The order is needed by the prefix search, which stops at the first name beyond the word, and
    // it also fixes the order in which names appear in the error message.
    std::sort(ensemblePtr->subcommandArray,
	    ensemblePtr->subcommandArray + i, [](const char *a, const char *b) {
		return strcmp(a, b) < 0;
	    });
    ensemblePtr->subcommandArray[i] = NULL;
    ensemblePtr->epoch = ensemblePtr->nsPtr->exportLookupEpoch;
}

/*
 *----------------------------------------------------------------------
 *
 * Usage-message rewriting: while an ensemble's target runs, the usage
 * formatter shows the words the ensemble removed from the invocation as
 * written in place of the ones it inserted.
 *
 *----------------------------------------------------------------------
 */

int
KivInitRewriteEnsemble(Kiv_Interp *interp, int numRemoved, int numInserted,
	Kiv_Obj *const *objv)
{
    EnsembleRewrite *rewritePtr = &((Interp *) interp)->ensembleRewrite;

    if (rewritePtr->sourceObjs == NULL) {
	rewritePtr->sourceObjs = objv;
	rewritePtr->numRemovedObjs = numRemoved;
	rewritePtr->numInsertedObjs = numInserted;
	return 1;
    }

    /*
     * A nested ensemble removes words of the outer one's rewritten
     * invocation: those beyond what the outer one inserted were written
     * by the user, and count as removed from the original.
     */

    int numOuterInserted = rewritePtr->numInsertedObjs;
    // For "info class call X", the outer ensemble removes 2 words and inserts 1; the nested one
    // removes 2 and inserts 1. One of the removed words was the user's, so the record becomes 3
    // removed and 1 inserted. If the outer one had inserted 3 words, the nested one would only
    // remove inserted words, giving 3 + 1 - 2 = 2 inserted and no change to the removed count.
    if (numRemoved > numOuterInserted) {
	rewritePtr->numRemovedObjs += numRemoved - numOuterInserted;
	rewritePtr->numInsertedObjs = numInserted;
    } else {
	rewritePtr->numInsertedObjs += numInserted - numRemoved;
    }
    return 0;
}

// The flag is the result of KivInitRewriteEnsemble. A nested ensemble passes 0 and leaves the
// record alone, because the outer invocation it describes is still running.
void
KivResetRewriteEnsemble(Kiv_Interp *interp, int isRootEnsemble)
{
    if (isRootEnsemble) {
	EnsembleRewrite *rewritePtr = &((Interp *) interp)->ensembleRewrite;
	rewritePtr->sourceObjs = NULL;
	rewritePtr->numRemovedObjs = 0;
	rewritePtr->numInsertedObjs = 0;
    }
}

static int
FreeER(ClientData[], Kiv_Interp *interp, int result)
{
    KivResetRewriteEnsemble(interp, 1);
    return result;
}

/* Releases the words of the command an ensemble ran in its place. */
static int
ReleaseCommand(ClientData data[], Kiv_Interp *, int result)
{
    Kiv_DecrRefCount((Kiv_Obj *) data[0]);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * NsEnsembleImplementationCmdNR --
 *
 *	The ensemble dispatcher: W0 (the ensemble), W1..Wp (parameters),
 *	Wp+1 (the subcommand), the rest. The target prefix found for the
 *	subcommand, then W1..Wp, then the rest, is evaluated as the command
 *	in the ensemble's place.
 *
 *----------------------------------------------------------------------
 */

static int
NsEnsembleImplementationCmd(ClientData clientData, Kiv_Interp *interp,
	int objc, Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, NsEnsembleImplementationCmdNR,
	    clientData, objc, objv);
}

// Reports a call that is too short to contain a subcommand. With the parameter list {a b} the text
// after the command name reads "a b subcommand ?arg ...?".
static int
EnsembleUsage(Kiv_Interp *interp, EnsembleConfig *ensemblePtr,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *usagePtr = Kiv_NewObj();

    Kiv_IncrRefCount(usagePtr);
    if (ensemblePtr->parameterList != NULL) {
	Kiv_AppendObjToObj(usagePtr, ensemblePtr->parameterList);
	Kiv_AppendToObj(usagePtr, " ", 1);
    }
    Kiv_AppendToObj(usagePtr, "subcommand ?arg ...?", -1);
    Kiv_WrongNumArgs(interp, 1, objv, Kiv_GetString(usagePtr));
    Kiv_DecrRefCount(usagePtr);
    return KIV_ERROR;
}

/*
 * The target prefix of a subcommand word (held for the caller), or NULL:
 * the cached match if it is still valid, else an exact match, else with
 * prefixes allowed the one name the word begins (ambiguity is no match).
 */

static Kiv_Obj *
FindSubcommand(EnsembleConfig *ensemblePtr, Kiv_Obj *wordPtr)
{
    // This test covers a first call as well as any change of configuration or exports. After a
    // rebuild the cache need not be tried, since matches made with the old table carry an older
    // epoch. Otherwise a cached match counts only if namespace, epoch and command all agree.
    if (ensemblePtr->epoch != ensemblePtr->nsPtr->exportLookupEpoch
	    || ensemblePtr->subcommandArray == NULL) {
	BuildEnsembleConfig(ensemblePtr);
    } else if (wordPtr->typePtr == &ensembleCmdType) {
	EnsembleCmdRep *repPtr = CmdRep(wordPtr);
	if (repPtr->nsPtr == ensemblePtr->nsPtr
		&& repPtr->epoch == ensemblePtr->epoch
		&& repPtr->token == (Command *) ensemblePtr->token) {
	    // The caller gets a reference of its own, because the table's or the cached word's
	    // reference can disappear when either is changed.
	    Kiv_IncrRefCount(repPtr->realPrefixObj);
	    return repPtr->realPrefixObj;
	}
    }

    int length;
    const char *word = Kiv_GetStringFromObj(wordPtr, &length);
    const char *fullName = NULL;
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&ensemblePtr->subcommandTable,
	    word);
    if (hPtr != NULL) {
	fullName = (const char *) Kiv_GetHashKey(
		&ensemblePtr->subcommandTable, hPtr);
    } else if (ensemblePtr->flags & ENSEMBLE_PREFIX) {
	// With the names index, length and range, the word "le" passes index, matches length, and ends
	// the loop at range, which sorts after it. An empty word compares equal to every name, so it
	// matches only when the ensemble has exactly one subcommand.
	for (char **namePtr = ensemblePtr->subcommandArray; *namePtr != NULL;
		namePtr++) {
	    int cmp = strncmp(word, *namePtr, (size_t) length);
	    if (cmp < 0) {
		break;
	    }
	    if (cmp == 0) {
		// A second match means that the word is ambiguous, as "in" is for index and insert. A word
		// that is a complete name never gets this far, so "in" would be found if it were itself a
		// subcommand.
		if (fullName != NULL) {
		    return NULL;
		}
		fullName = *namePtr;
	    }
	}
	if (fullName == NULL) {
	    return NULL;
	}
	hPtr = Kiv_FindHashEntry(&ensemblePtr->subcommandTable, fullName);
    } else {
	return NULL;
    }
    Kiv_Obj *prefixObj = (Kiv_Obj *) Kiv_GetHashValue(hPtr);
    CacheMatch(wordPtr, ensemblePtr, fullName, prefixObj);
    Kiv_IncrRefCount(prefixObj);
    return prefixObj;
}

// Expects the array to have been built, which the FindSubcommand call just before it ensures.
// Names are joined as "a, or b" for two and "a, b, or c" for three, and a single name stands
// alone.
static int
UnknownSubcommand(Kiv_Interp *interp, EnsembleConfig *ensemblePtr,
	Kiv_Obj *wordPtr)
{
    const char *word = Kiv_GetString(wordPtr);
    char **names = ensemblePtr->subcommandArray;
    Kiv_Obj *messagePtr;

    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "SUBCOMMAND", word,
	    (char *) NULL);
    if (names[0] == NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("unknown subcommand \"%s\": "
		"namespace %s does not export any commands", word,
		ensemblePtr->nsPtr->fullName));
	return KIV_ERROR;
    }
    messagePtr = Kiv_ObjPrintf("unknown%s subcommand \"%s\": must be ",
	    (ensemblePtr->flags & ENSEMBLE_PREFIX) ? " or ambiguous" : "",
	    word);
    if (names[1] == NULL) {
	Kiv_AppendToObj(messagePtr, names[0], -1);
    } else {
	for (int i = 0; names[i] != NULL; i++) {
	    if (names[i + 1] == NULL) {
		Kiv_AppendPrintfToObj(messagePtr, "or %s", names[i]);
	    } else {
		Kiv_AppendStringsToObj(messagePtr, names[i], ", ",
			(char *) NULL);
	    }
	}
    }
    Kiv_SetObjResult(interp, messagePtr);
    return KIV_ERROR;
}

/*
 * Calls the unknown-subcommand handler: its words, the ensemble's full
 * name, then the words after W0. KIV_OK with *prefixPtr (held) to use as
 * the target, KIV_CONTINUE to look the subcommand up again, or an error.
 */

static int
CallUnknownHandler(Kiv_Interp *interp, EnsembleConfig *ensemblePtr,
	int objc, Kiv_Obj *const objv[], Kiv_Obj **prefixPtr)
{
    Interp *iPtr = (Interp *) interp;
    // The handler's words are appended to a copy, so the configured list is not changed. Holding
    // the copy keeps the word array valid for the whole evaluation, even if the handler replaces
    // itself in the configuration.
    Kiv_Obj *cmdPtr = Kiv_DuplicateObj(ensemblePtr->unknownHandler);
    Kiv_Obj *namePtr = Kiv_NewObj();
    Kiv_Obj **words;
    int numWords;

    Kiv_GetCommandFullName(interp, ensemblePtr->token, namePtr);
    Kiv_ListObjAppendElement(NULL, cmdPtr, namePtr);
    for (int i = 1; i < objc; i++) {
	Kiv_ListObjAppendElement(NULL, cmdPtr, objv[i]);
    }
    Kiv_IncrRefCount(cmdPtr);
    Kiv_ListObjGetElements(NULL, cmdPtr, &numWords, &words);

    // The handler may run ensembles of its own, so the rewrite record of the present call is saved
    // and put back. Kiv_Preserve keeps the configuration allocated if the handler deletes the
    // ensemble, and the dead flag must be read before Kiv_Release, which may free it.
    EnsembleRewrite savedRewrite = iPtr->ensembleRewrite;
    Kiv_Preserve(ensemblePtr);
    int result = Kiv_EvalObjv(interp, numWords, words, 0);
    bool dead = (ensemblePtr->flags & ENSEMBLE_DEAD) != 0;
    Kiv_Release(ensemblePtr);
    iPtr->ensembleRewrite = savedRewrite;

    // Deletion overrides whatever the handler returned, since there is no longer an ensemble to
    // dispatch through. If the handler failed by itself, its own message is kept.
    if (dead) {
	if (result != KIV_ERROR) {
	    Kiv_SetObjResult(interp, Kiv_NewStringObj(
		    "unknown subcommand handler deleted its ensemble", -1));
	    Kiv_SetErrorCode(interp, "KIV", "ENSEMBLE", "UNKNOWN_DELETED",
		    (char *) NULL);
	}
	Kiv_AddErrorInfo(interp, "\n    (ensemble unknown subcommand handler)");
	result = KIV_ERROR;
    } else if (result == KIV_OK) {
	Kiv_Obj *resultPtr = Kiv_GetObjResult(interp);
	int length;
	if (Kiv_ListObjLength(interp, resultPtr, &length) != KIV_OK) {
	    Kiv_AddErrorInfo(interp, "\n    while parsing result of "
		    "ensemble unknown subcommand handler");
	    result = KIV_ERROR;
	} else if (length > 0) {
	    // The result is held before the interpreter's result is reset, which would otherwise drop
	    // it. The reference passes to the caller through prefixPtr.
	    Kiv_IncrRefCount(resultPtr);
	    *prefixPtr = resultPtr;
	    Kiv_ResetResult(interp);
	} else {
	    Kiv_ResetResult(interp);
	    // An empty result means that the handler may have changed the ensemble, so the word is to
	    // be looked up again. This is the only way KIV_CONTINUE leaves the function; a handler
	    // that itself ends with "continue" is turned into an error below.
	    result = KIV_CONTINUE;
	}
    } else if (result == KIV_ERROR) {
	Kiv_AddErrorInfo(interp, "\n    (ensemble unknown subcommand handler)");
    } else {
	static const char *const codeNames[] = {
	    NULL, NULL, "return", "break", "continue"
	};
	Kiv_Obj *messagePtr = Kiv_NewStringObj(
		"unknown subcommand handler returned bad code: ", -1);
	if (result >= KIV_RETURN && result <= KIV_CONTINUE) {
	    Kiv_AppendToObj(messagePtr, codeNames[result], -1);
	} else {
	    Kiv_AppendPrintfToObj(messagePtr, "%d", result);
	}
	Kiv_SetObjResult(interp, messagePtr);
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf("\n    result of "
		"ensemble unknown subcommand handler: %s",
		Kiv_GetString(cmdPtr)));
	Kiv_SetErrorCode(interp, "KIV", "ENSEMBLE", "UNKNOWN_RESULT",
		(char *) NULL);
	result = KIV_ERROR;
    }
    Kiv_DecrRefCount(cmdPtr);
    return result;
}

// Leaves no message when the whole interpreter is being deleted, but the call fails in either
// case.
static int
EnsembleDead(Kiv_Interp *interp)
{
    if (!Kiv_InterpDeleted(interp)) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"ensemble activated for deleted namespace", -1));
	Kiv_SetErrorCode(interp, "KIV", "ENSEMBLE", "DEAD", (char *) NULL);
    }
    return KIV_ERROR;
}

static int
NsEnsembleImplementationCmdNR(ClientData clientData, Kiv_Interp *interp,
	int objc, Kiv_Obj *const objv[])
{
    EnsembleConfig *ensemblePtr = (EnsembleConfig *) clientData;
    // The count is read once, before any handler runs. If the handler changes -parameters, this
    // call still uses the positions it started with.
    int paramc = ensemblePtr->numParameters;
    int subIdx = paramc + 1;

    // Two words are needed besides the parameters: the ensemble and the subcommand. Without
    // parameters the smallest valid call has objc 2, and with one parameter it has 3.
    if (objc < paramc + 2) {
	return EnsembleUsage(interp, ensemblePtr, objv);
    }
    if (ensemblePtr->nsPtr->flags & NS_DYING) {
	return EnsembleDead(interp);
    }
    Kiv_Obj *prefixObj = FindSubcommand(ensemblePtr, objv[subIdx]);
    if (prefixObj == NULL && ensemblePtr->unknownHandler != NULL) {
	int result = CallUnknownHandler(interp, ensemblePtr, objc, objv,
		&prefixObj);
	// The handler is asked only once per call. If the second lookup also fails, the ordinary
	// unknown-subcommand error follows. The namespace is checked again because the handler could
	// have started its deletion.
	if (result == KIV_CONTINUE) {
	    if (ensemblePtr->nsPtr->flags & NS_DYING) {
		return EnsembleDead(interp);
	    }
	    prefixObj = FindSubcommand(ensemblePtr, objv[subIdx]);
	} else if (result != KIV_OK) {
	    return result;
	}
    }
    if (prefixObj == NULL) {
	return UnknownSubcommand(interp, ensemblePtr, objv[subIdx]);
    }

    /*
     * The new command: the target prefix, the parameters, the words after
     * the subcommand.
     */

    int prefixObjc;
    Kiv_Obj **prefixObjv;
    Kiv_ListObjGetElements(NULL, prefixObj, &prefixObjc, &prefixObjv);
    // The new list takes its own references to the prefix words, so the prefix can be released
    // right after it. With one parameter, "ens p sub x" and the target {::t a} become "::t a p x".
    Kiv_Obj *cmdPtr = Kiv_NewListObj(prefixObjc, prefixObjv);
    Kiv_DecrRefCount(prefixObj);
    for (int i = 1; i < subIdx; i++) {
	Kiv_ListObjAppendElement(NULL, cmdPtr, objv[i]);
    }
    for (int i = subIdx + 1; i < objc; i++) {
	Kiv_ListObjAppendElement(NULL, cmdPtr, objv[i]);
    }
    // The removed words are the ensemble, the parameters and the subcommand; the inserted ones are
    // the prefix and the parameters again. Without parameters and with a one-word target, that is
    // 2 removed and 1 inserted.
    if (KivInitRewriteEnsemble(interp, paramc + 2, prefixObjc + paramc,
	    objv)) {
	KivNRAddCallback(interp, FreeER, NULL, NULL, NULL, NULL);
    }
    Kiv_Obj **cmdObjv;
    int cmdObjc;
    // The words passed on lie in this list's storage, and the target may still be running after
    // this function has returned. The list is therefore released by the callback and not here.
    Kiv_IncrRefCount(cmdPtr);
    Kiv_ListObjGetElements(NULL, cmdPtr, &cmdObjc, &cmdObjv);
    KivSkipTailcall(interp);
    KivNRAddCallback(interp, ReleaseCommand, cmdPtr, NULL, NULL, NULL);
    return KivNREvalObjv(interp, cmdObjc, cmdObjv, EVAL_INVOKE, NULL);
}

/*
 *----------------------------------------------------------------------
 *
 * KivMakeEnsemble --
 *
 *	A built-in ensemble: for "x", the subcommands are the commands
 *	"::kiv::x::sub" and the ensemble is "::x"; for "x y" (a nested
 *	ensemble) or a qualified name "::kiv::x", the subcommands live in
 *	the namespace of that name and the ensemble is the command of that
 *	name, one namespace up.
 *
 *----------------------------------------------------------------------
 */

/* The namespace of a built-in ensemble's subcommands, as a new value. */
static Kiv_Obj *
EnsembleNsName(const char *name, bool *nestedPtr)
{
    if (name[0] == ':' && name[1] == ':') {
	*nestedPtr = true;
	return Kiv_NewStringObj(name, -1);
    }
    Kiv_Obj *nameListPtr = Kiv_NewStringObj(name, -1);
    Kiv_Obj *nsNamePtr = Kiv_NewStringObj("::kiv", -1);
    Kiv_Obj **words;
    int numWords;

    Kiv_IncrRefCount(nameListPtr);
    if (Kiv_ListObjGetElements(NULL, nameListPtr, &numWords, &words)
	    != KIV_OK || numWords == 0) {
	Kiv_Panic("unable to find or create %s namespace!", name);
    }
    for (int i = 0; i < numWords; i++) {
	Kiv_AppendStringsToObj(nsNamePtr, "::", Kiv_GetString(words[i]),
		(char *) NULL);
    }
    Kiv_DecrRefCount(nameListPtr);
    *nestedPtr = numWords > 1;
    return nsNamePtr;
}

Kiv_Command
KivMakeEnsemble(Kiv_Interp *interp, const char *name,
	const EnsembleImplMap map[])
{
    bool nested;
    Kiv_Obj *nsNamePtr = EnsembleNsName(name, &nested);

    Kiv_IncrRefCount(nsNamePtr);
    const char *nsName = Kiv_GetString(nsNamePtr);
    Kiv_Namespace *nsPtr = Kiv_FindNamespace(interp, nsName, NULL, 0);
    if (nsPtr == NULL) {
	nsPtr = Kiv_CreateNamespace(interp, nsName, NULL, NULL);
    }
    if (nsPtr == NULL) {
	Kiv_Panic("unable to find or create %s namespace!", nsName);
    }

    /*
     * Each target is the namespace's name, "::" and the subcommand, built
     * in one buffer whose prefix stays in place from row to row.
     */

    Kiv_DString target;
    Kiv_DStringInit(&target);
    Kiv_DStringAppend(&target, nsName, -1);
    Kiv_DStringAppend(&target, "::", 2);
    int prefixLength = Kiv_DStringLength(&target);
    Kiv_Obj *mapDict = Kiv_NewDictObj();
    for (int i = 0; map[i].name != NULL; i++) {
	// Cutting back to the prefix removes the previous row's name. For "::kiv::string::" the prefix
	// length is 15, and appending "length" gives "::kiv::string::length".
	Kiv_DStringSetLength(&target, prefixLength);
	Kiv_DStringAppend(&target, map[i].name, -1);
	Kiv_Obj *targetPtr = Kiv_NewStringObj(Kiv_DStringValue(&target),
		Kiv_DStringLength(&target));
	Kiv_DictObjPut(NULL, mapDict, Kiv_NewStringObj(map[i].name, -1),
		Kiv_NewListObj(1, &targetPtr));
	// A row without procedures still gets its map entry but no command here. This lets it name a
	// command made elsewhere, such as a nested ensemble, whose command has exactly the name the
	// row maps to.
	if (map[i].proc != NULL || map[i].nreProc != NULL) {
	    Command *cmdPtr = (Command *) Kiv_NRCreateCommand(interp,
		    Kiv_DStringValue(&target), map[i].proc, map[i].nreProc,
		    map[i].clientData, NULL);
	    cmdPtr->compileProc = map[i].compileProc;
	}
    }
    Kiv_DStringFree(&target);
    // For a nested name both variables refer to one object, which is then held twice and released
    // twice below. For a plain name a separate object such as "::string" is made.
    Kiv_Obj *cmdNamePtr = nsNamePtr;
    if (!nested) {
	cmdNamePtr = Kiv_NewStringObj("::", 2);
	Kiv_AppendToObj(cmdNamePtr, name, -1);
    }
    Kiv_IncrRefCount(cmdNamePtr);
    Kiv_Command token = Kiv_CreateEnsemble(interp, Kiv_GetString(cmdNamePtr),
	    nsPtr, ENSEMBLE_PREFIX | ENSEMBLE_COMPILE);
    Kiv_SetEnsembleMappingDict(interp, token, mapDict);
    Kiv_DecrRefCount(cmdNamePtr);
    Kiv_DecrRefCount(nsNamePtr);
    return token;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNamespaceEnsembleCmd --
 *
 *	`namespace ensemble create ?option value ...?`, `namespace ensemble
 *	configure cmdname ?-option value ...?`, `namespace ensemble exists
 *	cmdname`.
 *
 *----------------------------------------------------------------------
 */

static const char *const createOptions[] = {
    "-command", "-map", "-parameters", "-prefixes", "-subcommands",
    "-unknown", NULL
};
// The values index createOptions and, in EnsembleCreate, the asConfig table, so all three must be
// kept in the same order.
enum { CRT_CMD, CRT_MAP, CRT_PARAM, CRT_PREFIX, CRT_SUBCMDS, CRT_UNKNOWN };

static const char *const configOptions[] = {
    "-map", "-namespace", "-parameters", "-prefixes", "-subcommands",
    "-unknown", NULL
};
// These follow configOptions one for one. EnsembleConfigure passes the loop index or the looked-up
// index straight to ConfigValue and ParseOption.
enum { CONF_MAP, CONF_NAMESPACE, CONF_PARAM, CONF_PREFIX, CONF_SUBCMDS,
	CONF_UNKNOWN };

/*
 * EnsembleOptions --
 *
 *	The options of a create or configure, parsed and checked before any
 *	is applied. Each value is NULL when not given.
 */

struct EnsembleOptions {
    Kiv_Obj *map;			/* The map, relative targets made
					 * absolute (held), */
    Kiv_Obj *parameters;		/* -parameters, */
    Kiv_Obj *subcommands;		/* -subcommands, */
    Kiv_Obj *unknown;			/* -unknown (not held). */
    int prefixes;			/* -prefixes, or -1 when not given. */
};

/*
 * A map with each target whose first word is not qualified prefixed by
 * the current namespace's name (a new value, held), or NULL on error.
 */

static Kiv_Obj *
QualifyMap(Kiv_Interp *interp, Kiv_Obj *mapPtr)
{
    // Relative targets are resolved against the namespace in which the command is executed, which
    // on a configure can differ from the ensemble's own namespace.
    Namespace *nsPtr = ((Interp *) interp)->varFrame->ns;
    Kiv_DictSearch search;
    Kiv_Obj *keyPtr, *valuePtr;
    int done;

    if (Kiv_DictObjFirst(interp, mapPtr, &search, &keyPtr, &valuePtr, &done)
	    != KIV_OK) {
	return NULL;
    }
    Kiv_Obj *resultPtr = Kiv_NewDictObj();
    Kiv_IncrRefCount(resultPtr);
    for (; !done; Kiv_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
	Kiv_Obj **words;
	int numWords;
	if (Kiv_ListObjGetElements(interp, valuePtr, &numWords, &words)
		!= KIV_OK || numWords == 0) {
	    if (numWords == 0) {
		Kiv_SetObjResult(interp, Kiv_NewStringObj("ensemble "
			"subcommand implementations must be non-empty lists",
			-1));
		Kiv_SetErrorCode(interp, "KIV", "ENSEMBLE", "EMPTY_TARGET",
			(char *) NULL);
	    }
	    Kiv_DictObjDone(&search);
	    Kiv_DecrRefCount(resultPtr);
	    return NULL;
	}
	const char *cmd = Kiv_GetString(words[0]);
	if (cmd[0] != ':' || cmd[1] != ':') {
	    // The replacement is made in a new list, so the map value the user passed keeps its
	    // relative target. In namespace "::a", the target {foo x} is stored as {::a::foo x}, with
	    // the extra words unchanged.
	    Kiv_Obj *newListPtr = Kiv_NewListObj(numWords, words);
	    Kiv_Obj *qualifiedPtr = Kiv_NewStringObj(nsPtr->fullName, -1);
	    if (nsPtr != nsPtr->interp->globalNs) {
		Kiv_AppendToObj(qualifiedPtr, "::", 2);
	    }
	    Kiv_AppendObjToObj(qualifiedPtr, words[0]);
	    Kiv_ListObjReplace(NULL, newListPtr, 0, 1, 1, &qualifiedPtr);
	    valuePtr = newListPtr;
	}
	Kiv_DictObjPut(NULL, resultPtr, keyPtr, valuePtr);
    }
    return resultPtr;
}

static void
ReleaseOptions(EnsembleOptions *optsPtr)
{
    if (optsPtr->map != NULL) {
	Kiv_DecrRefCount(optsPtr->map);
    }
}

/*
 * Checks one option value and records it; -command (create only) is
 * handled by the caller.
 */

static int
ParseOption(Kiv_Interp *interp, int option, Kiv_Obj *valuePtr,
	EnsembleOptions *optsPtr)
{
    int length;

    switch (option) {
    case CONF_MAP:
	// The map is the only option value with a reference of its own, so when -map is repeated the
	// earlier result must be released. The other values are borrowed from objv, and a later one
	// simply replaces an earlier one.
	if (optsPtr->map != NULL) {
	    Kiv_DecrRefCount(optsPtr->map);
	}
	optsPtr->map = QualifyMap(interp, valuePtr);
	return optsPtr->map != NULL ? KIV_OK : KIV_ERROR;
    case CONF_PARAM:
	optsPtr->parameters = valuePtr;
	return Kiv_ListObjLength(interp, valuePtr, &length);
    case CONF_PREFIX:
	return Kiv_GetBooleanFromObj(interp, valuePtr, &optsPtr->prefixes);
    case CONF_SUBCMDS:
	optsPtr->subcommands = valuePtr;
	return Kiv_ListObjLength(interp, valuePtr, &length);
    // This branch is meant for -unknown. CONF_NAMESPACE would end up here too, so
    // EnsembleConfigure rejects it before calling.
    default:
	optsPtr->unknown = valuePtr;
	return Kiv_ListObjLength(interp, valuePtr, &length);
    }
}

/* Applies the options given to an ensemble. */
static int
ApplyOptions(Kiv_Interp *interp, Kiv_Command token, EnsembleOptions *optsPtr)
{
    if (optsPtr->subcommands != NULL && Kiv_SetEnsembleSubcommandList(interp,
	    token, optsPtr->subcommands) != KIV_OK) {
	return KIV_ERROR;
    }
    if (optsPtr->map != NULL && Kiv_SetEnsembleMappingDict(interp, token,
	    optsPtr->map) != KIV_OK) {
	return KIV_ERROR;
    }
    if (optsPtr->parameters != NULL && Kiv_SetEnsembleParameterList(interp,
	    token, optsPtr->parameters) != KIV_OK) {
	return KIV_ERROR;
    }
    if (optsPtr->unknown != NULL && Kiv_SetEnsembleUnknownHandler(interp,
	    token, optsPtr->unknown) != KIV_OK) {
	return KIV_ERROR;
    }
    // The current flags are read first so that only the prefix bit changes and the compile setting
    // survives. A value of -1 means that the option was not given.
    if (optsPtr->prefixes >= 0) {
	int flags = 0;
	Kiv_GetEnsembleFlags(interp, token, &flags);
	flags = optsPtr->prefixes ? (flags | ENSEMBLE_PREFIX)
		: (flags & ~ENSEMBLE_PREFIX);
	return Kiv_SetEnsembleFlags(interp, token, flags);
    }
    return KIV_OK;
}

// Parses all options before creating anything, so a bad option leaves no ensemble behind. If
// applying them fails afterwards, the new command is deleted again.
static int
EnsembleCreate(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Namespace *nsPtr = ((Interp *) interp)->varFrame->ns;
    EnsembleOptions opts = {NULL, NULL, NULL, NULL, 1};
    // Without -command the ensemble takes the full name of the current namespace, so one created
    // inside "::a::b" becomes the command b in "::a".
    const char *name = nsPtr->fullName;
    int index;

    // The count includes the words "ensemble" and "create", so complete option and value pairs
    // always make it even.
    if (objc % 2 != 0) {
	Kiv_WrongNumArgs(interp, 2, objv, "?option value ...?");
	return KIV_ERROR;
    }
    for (int i = 2; i < objc; i += 2) {
	if (Kiv_GetIndexFromObj(interp, objv[i], createOptions, "option", 0,
		&index) != KIV_OK) {
	    ReleaseOptions(&opts);
	    return KIV_ERROR;
	}
	if (index == CRT_CMD) {
	    name = Kiv_GetString(objv[i + 1]);
	    continue;
	}
	static const int asConfig[] = {
	    -1, CONF_MAP, CONF_PARAM, CONF_PREFIX, CONF_SUBCMDS, CONF_UNKNOWN
	};
	if (ParseOption(interp, asConfig[index], objv[i + 1], &opts)
		!= KIV_OK) {
	    ReleaseOptions(&opts);
	    return KIV_ERROR;
	}
    }
    Kiv_Command token = Kiv_CreateEnsemble(interp, name, NULL,
	    opts.prefixes ? ENSEMBLE_PREFIX : 0);
    if (token == NULL) {
	ReleaseOptions(&opts);
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"can't create ensemble \"%s\"", name));
	Kiv_SetErrorCode(interp, "KIV", "ENSEMBLE", "CREATE", (char *) NULL);
	return KIV_ERROR;
    }
    // The prefix setting was already passed to Kiv_CreateEnsemble, so it is marked as not given to
    // keep ApplyOptions from setting it a second time.
    opts.prefixes = -1;
    int result = ApplyOptions(interp, token, &opts);
    ReleaseOptions(&opts);
    if (result != KIV_OK) {
	Kiv_DeleteCommandFromToken(interp, token);
	return KIV_ERROR;
    }
    Kiv_Obj *fullNamePtr = Kiv_NewObj();
    Kiv_GetCommandFullName(interp, token, fullNamePtr);
    Kiv_SetObjResult(interp, fullNamePtr);
    return KIV_OK;
}

// Unset options are stored as NULL but reported to scripts as an empty value, which the setters in
// turn read as unset.
static Kiv_Obj *
OrEmpty(Kiv_Obj *objPtr)
{
    return objPtr ? objPtr : Kiv_NewObj();
}

/* The value of one configuration option. */
static Kiv_Obj *
ConfigValue(EnsembleConfig *ensemblePtr, int option)
{
    switch (option) {
    case CONF_MAP:
	return OrEmpty(ensemblePtr->subcommandDict);
    case CONF_NAMESPACE:
	return Kiv_NewStringObj(ensemblePtr->nsPtr->fullName, -1);
    case CONF_PARAM:
	return OrEmpty(ensemblePtr->parameterList);
    case CONF_PREFIX:
	return Kiv_NewBooleanObj((ensemblePtr->flags & ENSEMBLE_PREFIX) != 0);
    case CONF_SUBCMDS:
	return OrEmpty(ensemblePtr->subcommandList);
    default:
	return OrEmpty(ensemblePtr->unknownHandler);
    }
}

static int
EnsembleConfigure(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    int index;

    // Three words ask for all options, four for one, and an odd count from five upwards sets
    // pairs. Six words would leave an option without its value and are refused.
    if (objc < 3 || (objc != 4 && objc % 2 == 0)) {
	Kiv_WrongNumArgs(interp, 2, objv, "cmdname ?-option value ...? "
		"?arg ...?");
	return KIV_ERROR;
    }
    Kiv_Command token = Kiv_FindEnsemble(interp, objv[2], LEAVE_ERR_MSG);
    if (token == NULL) {
	return KIV_ERROR;
    }
    EnsembleConfig *ensemblePtr = GetEnsemble(interp, token);
    if (objc == 3) {
	Kiv_Obj *dictPtr = Kiv_NewDictObj();
	for (int i = 0; configOptions[i] != NULL; i++) {
	    Kiv_DictObjPut(NULL, dictPtr, Kiv_NewStringObj(configOptions[i],
		    -1), ConfigValue(ensemblePtr, i));
	}
	Kiv_SetObjResult(interp, dictPtr);
	return KIV_OK;
    }
    if (objc == 4) {
	if (Kiv_GetIndexFromObj(interp, objv[3], configOptions, "option", 0,
		&index) != KIV_OK) {
	    return KIV_ERROR;
	}
	Kiv_SetObjResult(interp, ConfigValue(ensemblePtr, index));
	return KIV_OK;
    }
    // Here -1 for the prefixes leaves the present setting alone, whereas a create starts from 1.
    // All pairs are checked before the first is applied, so a bad value late in the command
    // changes nothing.
    EnsembleOptions opts = {NULL, NULL, NULL, NULL, -1};
    for (int i = 3; i < objc; i += 2) {
	if (Kiv_GetIndexFromObj(interp, objv[i], configOptions, "option", 0,
		&index) != KIV_OK) {
	    ReleaseOptions(&opts);
	    return KIV_ERROR;
	}
	if (index == CONF_NAMESPACE) {
	    ReleaseOptions(&opts);
	    Kiv_SetObjResult(interp, Kiv_NewStringObj(
		    "option -namespace is read-only", -1));
	    Kiv_SetErrorCode(interp, "KIV", "ENSEMBLE", "READ_ONLY",
		    (char *) NULL);
	    return KIV_ERROR;
	}
	if (ParseOption(interp, index, objv[i + 1], &opts) != KIV_OK) {
	    ReleaseOptions(&opts);
	    return KIV_ERROR;
	}
    }
    int result = ApplyOptions(interp, token, &opts);
    ReleaseOptions(&opts);
    if (result == KIV_OK) {
	Kiv_ResetResult(interp);
    }
    return result;
}

int
KivNamespaceEnsembleCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    static const char *const subcommands[] = {
	"configure", "create", "exists", NULL
    };
    // The order must match the subcommands array, because the index found there is used directly
    // in the switch.
    enum { ENS_CONFIG, ENS_CREATE, ENS_EXISTS };
    int index;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
	return KIV_ERROR;
    }
    if (((Interp *) interp)->varFrame->ns->flags & NS_DYING) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"tried to manipulate ensemble of deleted namespace", -1));
	Kiv_SetErrorCode(interp, "KIV", "ENSEMBLE", "DEAD", (char *) NULL);
	return KIV_ERROR;
    }
    if (Kiv_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0,
	    &index) != KIV_OK) {
	return KIV_ERROR;
    }
    switch (index) {
    case ENS_CREATE:
	return EnsembleCreate(interp, objc, objv);
    case ENS_CONFIG:
	return EnsembleConfigure(interp, objc, objv);
    default:
	if (objc != 3) {
	    Kiv_WrongNumArgs(interp, 2, objv, "cmdname");
	    return KIV_ERROR;
	}
	// Gives false both for an unknown command and for one that is not an ensemble, and true for an
	// imported ensemble.
	Kiv_SetObjResult(interp, Kiv_NewBooleanObj(
		Kiv_FindEnsemble(interp, objv[2], 0) != NULL));
	return KIV_OK;
    }
}
