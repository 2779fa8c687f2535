/*
 * kivInterp.cpp --
 *
 *	Interpreters that live inside other interpreters, and the links
 *	between them: the `interp` command and the command that stands for
 *	each child in its parent; aliases, commands that run a command prefix
 *	in another interpreter or the same one, kept free of loops; hidden
 *	commands, which only a parent can invoke; safe interpreters, whose
 *	dangerous commands are hidden; and the command-count and time limits
 *	that the dispatcher and the engine check, so that a parent can stop
 *	a child that runs too long. Everything an interpreter knows about its
 *	children, its aliases and its own parent is in its InterpInfo.
 */

#include "kivInt.h"
#include "kivCompile.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>

struct Target;

/*
 * Alias --
 *
 *	One alias: a command in its owning interpreter that runs the prefix,
 *	followed by its own words after the first, in the target.
 */

typedef struct Alias {
    Kiv_Obj *token;			/* Key in the owner's alias table
					 * (held). */
    Kiv_Interp *targetInterp;		/* Where the prefix runs. */
    Kiv_Command aliasCmd;		/* The alias command in the owner. */
    Kiv_HashEntry *aliasEntry;		/* Its entry in the owner's alias
					 * table, or NULL before it is
					 * registered. */
    struct Target *targetPtr;		/* Its record in the target's list, or
					 * NULL once unlinked. */
    int objc;				/* Words of the prefix: the target */
    Kiv_Obj **objv;			/* command name, then the extra words
					 * (each held). */
} Alias;

/*
 * Target --
 *
 *	An alias elsewhere whose target is this interpreter, in a doubly
 *	linked list of the target, so that deleting the target deletes it.
 */

typedef struct Target {
    Kiv_Interp *ownerInterp;		/* Interpreter holding the alias. */
    Kiv_Command aliasCmd;		/* The alias command. */
    struct Target *prevPtr;		/* Neighbours in the target's list. */
    struct Target *nextPtr;
} Target;

/*
 * ParentRecord / ChildRecord / InterpInfo --
 *
 *	An interpreter as a parent (its children and the aliases aiming at
 *	it) and as a child (its place under its parent and its own aliases).
 *	A child is attached to its parent while interpCmd is set; childEntry
 *	and parentInterp are set and cleared together with it.
 */

typedef struct ParentRecord {
    Kiv_HashTable childTable;		/* Child name -> its ChildRecord. */
    Target *targetsPtr;			/* Aliases aiming here, or NULL. */
} ParentRecord;

typedef struct ChildRecord {
    Kiv_Interp *parentInterp;		/* The parent, or NULL. */
    Kiv_HashEntry *childEntry;		/* Entry in the parent's child table,
					 * or NULL. */
    Kiv_Interp *childInterp;		/* This interpreter. */
    Kiv_Command interpCmd;		/* The child command in the parent, or
					 * NULL. */
    Kiv_HashTable aliasTable;		/* Alias name -> Alias. */
} ChildRecord;

struct InterpInfo {
    ParentRecord parent;		/* This interpreter as a parent. */
    ChildRecord child;			/* This interpreter as a child. */
};

/*
 * LimitHandler --
 *
 *	A procedure called when a limit is found exceeded, in the limit's
 *	doubly linked list, newest first. Legal flags: 0, LIMIT_HANDLER_ACTIVE
 *	(running now), or both (removed while running: freed once it
 *	returns).
 */

#define LIMIT_HANDLER_ACTIVE	0x1
#define LIMIT_HANDLER_DELETED	0x2

struct LimitHandler {
    int flags;				/* LIMIT_HANDLER_* bits. */
    Kiv_LimitHandlerProc *handlerProc;	/* Called with clientData. */
    ClientData clientData;		/* Its data. */
    Kiv_LimitHandlerDeleteProc *deleteProc;
					/* Releases clientData; KIV_DYNAMIC's
					 * code means Kiv_Free; or NULL. */
    LimitHandler *prevPtr;		/* Neighbours in the list. */
    LimitHandler *nextPtr;
};

/*
 * ScriptLimitKey / ScriptLimitCallback --
 *
 *	A script that an interpreter installed as a limit handler on another
 *	one (the "-command" option), kept in the installer's callbacks table
 *	under the limited interpreter and the limit type.
 */

typedef struct ScriptLimitKey {
    Kiv_Interp *limitedInterp;		/* The limited interpreter. */
    long type;				/* LIMIT_COMMANDS or LIMIT_TIME. */
} ScriptLimitKey;

#define SCRIPT_LIMIT_KEY_WORDS ((int) (sizeof(ScriptLimitKey) / sizeof(int)))

typedef struct ScriptLimitCallback {
    Kiv_Interp *interp;			/* The installer, where it runs. */
    Kiv_Obj *scriptObj;			/* The script (held). */
    Kiv_HashEntry *entryPtr;		/* Entry in the installer's table, or
					 * NULL once taken out. */
} ScriptLimitCallback;

/* Words of an alias invocation kept on the machine stack. */
#define ALIAS_STATIC_WORDS 10

static int	AliasObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
static void	AliasCmdDeleteProc(ClientData clientData);
static int	AliasCreate(Kiv_Interp *interp, Kiv_Interp *childInterp,
		    Kiv_Interp *targetInterp, Kiv_Obj *namePtr,
		    Kiv_Obj *targetNamePtr, int objc, Kiv_Obj *const objv[]);

static inline InterpInfo *
InfoOf(Kiv_Interp *interp)
{
    return ((Interp *) interp)->childInfo;
}

/* Sets an error message and the error code words (NULL-terminated). */
static int
ErrorResult(Kiv_Interp *interp, Kiv_Obj *messagePtr, ...)
{
    va_list argList;

    Kiv_SetObjResult(interp, messagePtr);
    va_start(argList, messagePtr);
    Kiv_SetErrorCodeVA(interp, argList);
    va_end(argList);
    return KIV_ERROR;
}

static int
Unsafe(Kiv_Interp *interp, const char *message)
{
    return ErrorResult(interp, Kiv_NewStringObj(message, -1), "KIV",
	    "OPERATION", "INTERP", "UNSAFE", (char *) NULL);
}

static bool
IsEmpty(Kiv_Obj *objPtr)
{
    int length;

    Kiv_GetStringFromObj(objPtr, &length);
    return length == 0;
}

/* The names of a table's entries as a list. */
static Kiv_Obj *
TableKeys(Kiv_HashTable *tablePtr)
{
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    Kiv_HashSearch search;

    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(tablePtr, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	Kiv_ListObjAppendElement(NULL, listPtr, Kiv_NewStringObj(
		(const char *) Kiv_GetHashKey(tablePtr, hPtr), -1));
    }
    return listPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Paths: a list of child names, each looked up in the child table of the
 * interpreter reached so far; the empty list is the interpreter itself.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Interp *
GetInterp(Kiv_Interp *interp, Kiv_Obj *pathPtr)
{
    Kiv_Interp *searchInterp = interp;
    Kiv_Obj **objv;
    int objc;

    if (Kiv_ListObjGetElements(NULL, pathPtr, &objc, &objv) != KIV_OK) {
	searchInterp = NULL;
    }
    for (int i = 0; searchInterp != NULL && i < objc; i++) {
	Kiv_HashEntry *hPtr = Kiv_FindHashEntry(
		&InfoOf(searchInterp)->parent.childTable,
		Kiv_GetString(objv[i]));
	searchInterp = hPtr
		? ((ChildRecord *) Kiv_GetHashValue(hPtr))->childInterp : NULL;
    }
    if (searchInterp == NULL) {
	const char *path = Kiv_GetString(pathPtr);
	ErrorResult(interp, Kiv_ObjPrintf("could not find interpreter \"%s\"",
		path), "KIV", "LOOKUP", "INTERP", path, (char *) NULL);
    }
    return searchInterp;
}

extern "C" Kiv_Interp *
Kiv_GetSlave(Kiv_Interp *interp, const char *slaveName)
{
    Kiv_Obj *pathPtr = Kiv_NewStringObj(slaveName, -1);

    Kiv_IncrRefCount(pathPtr);
    Kiv_Interp *childInterp = GetInterp(interp, pathPtr);
    Kiv_DecrRefCount(pathPtr);
    return childInterp;
}

extern "C" Kiv_Interp *
Kiv_GetMaster(Kiv_Interp *interp)
{
    return interp ? InfoOf(interp)->child.parentInterp : NULL;
}

/* Appends the path from askingInterp down to targetInterp. */
static int
AppendPath(Kiv_Interp *askingInterp, Kiv_Interp *targetInterp,
	Kiv_Obj *pathPtr)
{
    if (targetInterp == askingInterp) {
	return KIV_OK;
    }
    ChildRecord *childPtr = &InfoOf(targetInterp)->child;
    if (childPtr->parentInterp == NULL || AppendPath(askingInterp,
	    childPtr->parentInterp, pathPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_HashTable *tablePtr = &InfoOf(childPtr->parentInterp)->parent.childTable;
    return Kiv_ListObjAppendElement(NULL, pathPtr, Kiv_NewStringObj(
	    (const char *) Kiv_GetHashKey(tablePtr, childPtr->childEntry), -1));
}

extern "C" int
Kiv_GetInterpPath(Kiv_Interp *askingInterp, Kiv_Interp *targetInterp)
{
    Kiv_Obj *pathPtr = Kiv_NewListObj(0, NULL);

    Kiv_IncrRefCount(pathPtr);
    int code = AppendPath(askingInterp, targetInterp, pathPtr);
    if (code == KIV_OK) {
	Kiv_SetObjResult(askingInterp, pathPtr);
    }
    Kiv_DecrRefCount(pathPtr);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Creating and deleting children.
 *
 *----------------------------------------------------------------------
 */

static int	ChildObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
static int	NRChildCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);

/*
 * The child command went away: the child leaves its parent (so its name
 * can be used again at once) and is deleted, unless that already began.
 */

static void
ChildCmdDeleteProc(ClientData clientData)
{
    ChildRecord *childPtr = (ChildRecord *) clientData;
    Kiv_Interp *childInterp = childPtr->childInterp;

    childPtr->interpCmd = NULL;
    Kiv_DeleteHashEntry(childPtr->childEntry);
    childPtr->childEntry = NULL;
    childPtr->parentInterp = NULL;
    if (!Kiv_InterpDeleted(childInterp)) {
	Kiv_DeleteInterp(childInterp);
    }
}

/*
 * A child of a limited parent is limited too: a command limit starts
 * exhausted (value 0), a time limit has the parent's deadline.
 */

static void
InheritLimits(Kiv_Interp *childInterp, Kiv_Interp *parentInterp)
{
    Limits *parentPtr = &((Interp *) parentInterp)->limits;
    Limits *childPtr = &((Interp *) childInterp)->limits;

    if (parentPtr->active & LIMIT_COMMANDS) {
	childPtr->active |= LIMIT_COMMANDS;
	childPtr->cmdCount = 0;
	childPtr->cmdGranularity = parentPtr->cmdGranularity;
    }
    if (parentPtr->active & LIMIT_TIME) {
	Kiv_LimitSetTime(childInterp, &parentPtr->time);
	childPtr->active |= LIMIT_TIME;
	childPtr->timeGranularity = parentPtr->timeGranularity;
    }
}

/* Makes the new child safe or initialises its library, then its limits. */
static int
InitChild(Kiv_Interp *childInterp, Kiv_Interp *parentInterp, int safe)
{
    Kiv_SetVar2Ex(childInterp, "kiv_interactive", NULL,
	    Kiv_NewStringObj("0", -1), KIV_GLOBAL_ONLY);
    Kiv_SetRecursionLimit(childInterp, Kiv_SetRecursionLimit(parentInterp,
	    0));
    if (!safe) {
	if (Kiv_Init(childInterp) != KIV_OK) {
	    return KIV_ERROR;
	}
	InheritLimits(childInterp, parentInterp);
	return KIV_OK;
    }
    if (Kiv_MakeSafe(childInterp) != KIV_OK) {
	return KIV_ERROR;
    }
    InheritLimits(childInterp, parentInterp);
    if (Kiv_CreateAlias(childInterp, "clock", parentInterp, "clock", 0,
	    NULL) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_ResetResult(childInterp);
    return KIV_OK;
}

/*
 * Creates the child at pathPtr: the leading names find the parent, the
 * last names the child. A failure of the child moves its error here.
 */

static Kiv_Interp *
CreateChild(Kiv_Interp *interp, Kiv_Obj *pathPtr, int safe)
{
    Kiv_Interp *parentInterp = interp;
    Kiv_Obj **objv;
    int objc, isNew;

    if (Kiv_ListObjGetElements(interp, pathPtr, &objc, &objv) != KIV_OK) {
	return NULL;
    }
    if (objc > 1) {
	Kiv_Obj *parentPathPtr = Kiv_NewListObj(objc - 1, objv);
	Kiv_IncrRefCount(parentPathPtr);
	parentInterp = GetInterp(interp, parentPathPtr);
	Kiv_DecrRefCount(parentPathPtr);
	if (parentInterp == NULL) {
	    return NULL;
	}
    }
    const char *name = objc > 0 ? Kiv_GetString(objv[objc - 1]) : "";
    Kiv_HashEntry *hPtr = objc == 0 ? NULL : Kiv_CreateHashEntry(
	    &InfoOf(parentInterp)->parent.childTable, name, &isNew);
    if (hPtr == NULL || !isNew) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"interpreter named \"%s\" already exists, cannot create",
		name));
	return NULL;
    }
    safe |= Kiv_IsSafe(parentInterp);

    Kiv_Interp *childInterp = Kiv_CreateInterp();
    ChildRecord *childPtr = &InfoOf(childInterp)->child;
    childPtr->parentInterp = parentInterp;
    childPtr->childEntry = hPtr;
    Kiv_SetHashValue(hPtr, childPtr);
    childPtr->interpCmd = Kiv_NRCreateCommand(parentInterp, name, ChildObjCmd,
	    NRChildCmd, childPtr, ChildCmdDeleteProc);
    if (childPtr->interpCmd == NULL) {
	Kiv_DeleteHashEntry(hPtr);
	childPtr->childEntry = NULL;
	childPtr->parentInterp = NULL;
	Kiv_DeleteInterp(childInterp);
	ErrorResult(interp, Kiv_ObjPrintf(
		"can't create interpreter command \"%s\"", name),
		"KIV", "VALUE", "COMMAND", (char *) NULL);
	return NULL;
    }
    if (InitChild(childInterp, parentInterp, safe) != KIV_OK) {
	Kiv_TransferResult(childInterp, KIV_ERROR, interp);
	Kiv_DeleteInterp(childInterp);
	return NULL;
    }
    return childInterp;
}

extern "C" Kiv_Interp *
Kiv_CreateSlave(Kiv_Interp *interp, const char *slaveName, int isSafe)
{
    Kiv_Obj *pathPtr = Kiv_NewStringObj(slaveName, -1);

    Kiv_IncrRefCount(pathPtr);
    Kiv_Interp *childInterp = CreateChild(interp, pathPtr, isSafe);
    Kiv_DecrRefCount(pathPtr);
    return childInterp;
}

/*
 * The bookkeeping goes with its interpreter: the aliases aiming at it are
 * deleted, then its child command. Its children and aliases went with its
 * commands before.
 */

static void
InterpInfoDeleteProc(ClientData clientData, Kiv_Interp *interp)
{
    InterpInfo *infoPtr = (InterpInfo *) clientData;

    while (infoPtr->parent.targetsPtr != NULL) {
	Target *targetPtr = infoPtr->parent.targetsPtr;
	Alias *aliasPtr = (Alias *) ((Command *)
		targetPtr->aliasCmd)->deleteData;
	infoPtr->parent.targetsPtr = targetPtr->nextPtr;
	if (targetPtr->nextPtr != NULL) {
	    targetPtr->nextPtr->prevPtr = NULL;
	}
	aliasPtr->targetPtr = NULL;
	Kiv_DeleteCommandFromToken(targetPtr->ownerInterp, targetPtr->aliasCmd);
	Kiv_Free((char *) targetPtr);
    }
    if (infoPtr->child.interpCmd != NULL) {
	Kiv_DeleteCommandFromToken(infoPtr->child.parentInterp,
		infoPtr->child.interpCmd);
    }
    if (infoPtr->parent.childTable.entryCount > 0) {
	Kiv_Panic("InterpInfoDeleteProc: still exist commands");
    }
    if (infoPtr->child.aliasTable.entryCount > 0) {
	Kiv_Panic("InterpInfoDeleteProc: still exist aliases");
    }
    Kiv_DeleteHashTable(&infoPtr->parent.childTable);
    Kiv_DeleteHashTable(&infoPtr->child.aliasTable);
    ((Interp *) interp)->childInfo = NULL;
    Kiv_Free((char *) infoPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Aliases.
 *
 *----------------------------------------------------------------------
 */

static inline bool
IsAlias(Kiv_Command cmd)
{
    return ((Command *) cmd)->deleteProc == AliasCmdDeleteProc;
}

static void
FreeAlias(Alias *aliasPtr)
{
    for (int i = 0; i < aliasPtr->objc; i++) {
	Kiv_DecrRefCount(aliasPtr->objv[i]);
    }
    if (aliasPtr->token != NULL) {
	Kiv_DecrRefCount(aliasPtr->token);
    }
    Kiv_Free((char *) aliasPtr->objv);
    Kiv_Free((char *) aliasPtr);
}

/*
 * Deleting the alias command takes the alias out of its owner's table and
 * out of its target's list.
 */

static void
AliasCmdDeleteProc(ClientData clientData)
{
    Alias *aliasPtr = (Alias *) clientData;
    Target *targetPtr = aliasPtr->targetPtr;

    if (targetPtr != NULL) {
	if (targetPtr->prevPtr != NULL) {
	    targetPtr->prevPtr->nextPtr = targetPtr->nextPtr;
	} else {
	    InfoOf(aliasPtr->targetInterp)->parent.targetsPtr =
		    targetPtr->nextPtr;
	}
	if (targetPtr->nextPtr != NULL) {
	    targetPtr->nextPtr->prevPtr = targetPtr->prevPtr;
	}
	Kiv_Free((char *) targetPtr);
    }
    Kiv_DeleteHashEntry(aliasPtr->aliasEntry);
    FreeAlias(aliasPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivPreventAliasLoop --
 *
 *	Follows the chain of aliases starting at cmd (a command of
 *	cmdInterp): each target command is looked up from the global
 *	namespace of its interpreter. Reaching cmd again is a loop; reaching
 *	a command that is not an alias, or none, is not.
 *
 *----------------------------------------------------------------------
 */

int
KivPreventAliasLoop(Kiv_Interp *interp, Kiv_Interp *cmdInterp,
	Kiv_Command cmd)
{
    if (!IsAlias(cmd)) {
	return KIV_OK;
    }
    Alias *nextPtr = (Alias *) ((Command *) cmd)->deleteData;
    while (true) {
	Kiv_Interp *targetInterp = nextPtr->targetInterp;
	if (Kiv_InterpDeleted(targetInterp)) {
	    Kiv_SetObjResult(interp, Kiv_ObjPrintf("cannot define or rename "
		    "alias \"%s\": interpreter deleted",
		    Kiv_GetCommandName(cmdInterp, cmd)));
	    return KIV_ERROR;
	}
	Kiv_Command aliasCmd = Kiv_FindCommand(targetInterp,
		Kiv_GetString(nextPtr->objv[0]),
		Kiv_GetGlobalNamespace(targetInterp), 0);
	if (aliasCmd == NULL || !IsAlias(aliasCmd)) {
	    return KIV_OK;
	}
	if (aliasCmd == cmd) {
	    return ErrorResult(interp, Kiv_ObjPrintf("cannot define or rename "
		    "alias \"%s\": would create a loop",
		    Kiv_GetCommandName(cmdInterp, cmd)), "KIV", "OPERATION",
		    "INTERP", "ALIASLOOP", (char *) NULL);
	}
	nextPtr = (Alias *) ((Command *) aliasCmd)->deleteData;
    }
}

/*
 * Enters a new alias in its owner's table, under its name or, while that
 * key is taken, the name with "::" prepended; links it into the target's
 * list.
 */

static void
RegisterAlias(Kiv_Interp *childInterp, Alias *aliasPtr, Kiv_Obj *namePtr)
{
    Kiv_HashTable *tablePtr = &InfoOf(childInterp)->child.aliasTable;
    Kiv_Obj *tokenPtr = namePtr;
    Kiv_HashEntry *hPtr;
    int isNew;

    Kiv_IncrRefCount(tokenPtr);
    while (hPtr = Kiv_CreateHashEntry(tablePtr, Kiv_GetString(tokenPtr),
	    &isNew), !isNew) {
	Kiv_Obj *longerPtr = Kiv_NewStringObj("::", 2);
	Kiv_AppendObjToObj(longerPtr, tokenPtr);
	Kiv_IncrRefCount(longerPtr);
	Kiv_DecrRefCount(tokenPtr);
	tokenPtr = longerPtr;
    }
    Kiv_SetHashValue(hPtr, aliasPtr);
    aliasPtr->aliasEntry = hPtr;
    aliasPtr->token = tokenPtr;

    ParentRecord *targetRecPtr = &InfoOf(aliasPtr->targetInterp)->parent;
    Target *targetPtr = (Target *) Kiv_Alloc(sizeof(Target));
    targetPtr->ownerInterp = childInterp;
    targetPtr->aliasCmd = aliasPtr->aliasCmd;
    targetPtr->prevPtr = NULL;
    targetPtr->nextPtr = targetRecPtr->targetsPtr;
    if (targetPtr->nextPtr != NULL) {
	targetPtr->nextPtr->prevPtr = targetPtr;
    }
    targetRecPtr->targetsPtr = targetPtr;
    aliasPtr->targetPtr = targetPtr;
}

static int	AliasNRCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);

static int
AliasNRObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, AliasNRCmd, clientData, objc, objv);
}

/*
 *----------------------------------------------------------------------
 *
 * AliasCreate --
 *
 *	Creates the alias namePtr in childInterp running targetNamePtr and
 *	the words objv in targetInterp; errors are left in interp. The
 *	result is the name the alias is registered under.
 *
 *----------------------------------------------------------------------
 */

static int
AliasCreate(Kiv_Interp *interp, Kiv_Interp *childInterp,
	Kiv_Interp *targetInterp, Kiv_Obj *namePtr, Kiv_Obj *targetNamePtr,
	int objc, Kiv_Obj *const objv[])
{
    Alias *aliasPtr = (Alias *) Kiv_Alloc(sizeof(Alias));
    const char *name = Kiv_GetString(namePtr);
    int code = KIV_OK;

    aliasPtr->token = NULL;
    aliasPtr->targetInterp = targetInterp;
    aliasPtr->aliasEntry = NULL;
    aliasPtr->targetPtr = NULL;
    aliasPtr->objc = objc + 1;
    aliasPtr->objv = (Kiv_Obj **) Kiv_Alloc((unsigned) (objc + 1)
	    * sizeof(Kiv_Obj *));
    aliasPtr->objv[0] = targetNamePtr;
    memcpy(aliasPtr->objv + 1, objv, (size_t) objc * sizeof(Kiv_Obj *));
    for (int i = 0; i <= objc; i++) {
	Kiv_IncrRefCount(aliasPtr->objv[i]);
    }

    Kiv_Preserve(childInterp);
    Kiv_Preserve(targetInterp);
    aliasPtr->aliasCmd = childInterp == targetInterp
	    ? Kiv_NRCreateCommand(childInterp, name, AliasNRObjCmd, AliasNRCmd,
		    aliasPtr, AliasCmdDeleteProc)
	    : Kiv_CreateObjCommand(childInterp, name, AliasObjCmd, aliasPtr,
		    AliasCmdDeleteProc);
    if (aliasPtr->aliasCmd == NULL) {
	FreeAlias(aliasPtr);
	code = ErrorResult(interp, Kiv_ObjPrintf(
		"can't create alias \"%s\": bad command name", name),
		"KIV", "VALUE", "COMMAND", (char *) NULL);
    } else if (KivPreventAliasLoop(interp, childInterp, aliasPtr->aliasCmd)
	    != KIV_OK) {
	((Command *) aliasPtr->aliasCmd)->deleteProc = NULL;
	Kiv_DeleteCommandFromToken(childInterp, aliasPtr->aliasCmd);
	FreeAlias(aliasPtr);
	code = KIV_ERROR;
    } else {
	RegisterAlias(childInterp, aliasPtr, namePtr);
	Kiv_SetObjResult(interp, aliasPtr->token);
    }
    Kiv_Release(targetInterp);
    Kiv_Release(childInterp);
    return code;
}

/* The alias registered under a name, or NULL. */
static Alias *
FindAlias(Kiv_Interp *childInterp, Kiv_Obj *namePtr)
{
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(
	    &InfoOf(childInterp)->child.aliasTable, Kiv_GetString(namePtr));

    return hPtr ? (Alias *) Kiv_GetHashValue(hPtr) : NULL;
}

static int
AliasNotFound(Kiv_Interp *interp, const char *name)
{
    return ErrorResult(interp, Kiv_ObjPrintf("alias \"%s\" not found", name),
	    "KIV", "LOOKUP", "ALIAS", name, (char *) NULL);
}

static int
AliasDelete(Kiv_Interp *interp, Kiv_Interp *childInterp, Kiv_Obj *namePtr)
{
    Alias *aliasPtr = FindAlias(childInterp, namePtr);

    if (aliasPtr == NULL) {
	return AliasNotFound(interp, Kiv_GetString(namePtr));
    }
    Kiv_DeleteCommandFromToken(childInterp, aliasPtr->aliasCmd);
    return KIV_OK;
}

/* The prefix of an alias as a list; nothing for an unknown name. */
static int
AliasDescribe(Kiv_Interp *interp, Kiv_Interp *childInterp, Kiv_Obj *namePtr)
{
    Alias *aliasPtr = FindAlias(childInterp, namePtr);

    if (aliasPtr != NULL) {
	Kiv_SetObjResult(interp, Kiv_NewListObj(aliasPtr->objc,
		aliasPtr->objv));
    }
    return KIV_OK;
}

extern "C" int
Kiv_CreateAliasObj(Kiv_Interp *slaveInterp, const char *slaveCmd,
	Kiv_Interp *targetInterp, const char *targetCmd, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *namePtr = Kiv_NewStringObj(slaveCmd, -1);
    Kiv_Obj *targetNamePtr = Kiv_NewStringObj(targetCmd, -1);

    Kiv_IncrRefCount(namePtr);
    Kiv_IncrRefCount(targetNamePtr);
    int code = AliasCreate(slaveInterp, slaveInterp, targetInterp, namePtr,
	    targetNamePtr, objc, objv);
    Kiv_DecrRefCount(namePtr);
    Kiv_DecrRefCount(targetNamePtr);
    return code;
}

extern "C" int
Kiv_CreateAlias(Kiv_Interp *slaveInterp, const char *slaveCmd,
	Kiv_Interp *targetInterp, const char *targetCmd, int argc,
	const char *const *argv)
{
    Kiv_Obj **objv = (Kiv_Obj **) Kiv_Alloc((unsigned) (argc + 1)
	    * sizeof(Kiv_Obj *));

    for (int i = 0; i < argc; i++) {
	objv[i] = Kiv_NewStringObj(argv[i], -1);
	Kiv_IncrRefCount(objv[i]);
    }
    int code = Kiv_CreateAliasObj(slaveInterp, slaveCmd, targetInterp,
	    targetCmd, argc, objv);
    for (int i = 0; i < argc; i++) {
	Kiv_DecrRefCount(objv[i]);
    }
    Kiv_Free((char *) objv);
    return code;
}

/*
 * Describe an alias of interp for the host: the words after the target
 * command name stay owned by the alias.
 */

extern "C" int
Kiv_GetAliasObj(Kiv_Interp *interp, const char *slaveCmd,
	Kiv_Interp **targetInterpPtr, const char **targetCmdPtr,
	int *objcPtr, Kiv_Obj ***objvPtr)
{
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(
	    &InfoOf(interp)->child.aliasTable, slaveCmd);

    if (hPtr == NULL) {
	return AliasNotFound(interp, slaveCmd);
    }
    Alias *aliasPtr = (Alias *) Kiv_GetHashValue(hPtr);
    if (targetInterpPtr != NULL) {
	*targetInterpPtr = aliasPtr->targetInterp;
    }
    if (targetCmdPtr != NULL) {
	*targetCmdPtr = Kiv_GetString(aliasPtr->objv[0]);
    }
    if (objcPtr != NULL) {
	*objcPtr = aliasPtr->objc - 1;
    }
    if (objvPtr != NULL) {
	*objvPtr = aliasPtr->objv + 1;
    }
    return KIV_OK;
}

/*
 * The string form: *argvPtr is a block from Kiv_Alloc that the caller
 * frees; its strings stay owned by the alias.
 */

extern "C" int
Kiv_GetAlias(Kiv_Interp *interp, const char *slaveCmd,
	Kiv_Interp **targetInterpPtr, const char **targetCmdPtr,
	int *argcPtr, const char ***argvPtr)
{
    Kiv_Obj **objv;
    int objc;

    if (Kiv_GetAliasObj(interp, slaveCmd, targetInterpPtr, targetCmdPtr,
	    &objc, &objv) != KIV_OK) {
	return KIV_ERROR;
    }
    if (argcPtr != NULL) {
	*argcPtr = objc;
    }
    if (argvPtr != NULL) {
	*argvPtr = (const char **) Kiv_Alloc((unsigned) (objc + 1)
		* sizeof(const char *));
	for (int i = 0; i < objc; i++) {
	    (*argvPtr)[i] = Kiv_GetString(objv[i]);
	}
	(*argvPtr)[objc] = NULL;
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Alias invocation: the prefix, then the words after the alias name.
 * Usage messages of the target show the words as the caller wrote them.
 *
 *----------------------------------------------------------------------
 */

/* Fills cmdv with the prefix and the caller's words, each held. */
static void
AssembleWords(Alias *aliasPtr, int objc, Kiv_Obj *const objv[],
	Kiv_Obj **cmdv)
{
    memcpy(cmdv, aliasPtr->objv, (size_t) aliasPtr->objc * sizeof(Kiv_Obj *));
    memcpy(cmdv + aliasPtr->objc, objv + 1, (size_t) (objc - 1)
	    * sizeof(Kiv_Obj *));
    for (int i = 0; i < aliasPtr->objc + objc - 1; i++) {
	Kiv_IncrRefCount(cmdv[i]);
    }
}

static int
AliasNRCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_Obj **cmdv = (Kiv_Obj **) data[0];
    int cmdc = PTR2INT(data[1]);

    KivResetRewriteEnsemble(interp, PTR2INT(data[2]));
    for (int i = 0; i < cmdc; i++) {
	Kiv_DecrRefCount(cmdv[i]);
    }
    KivStackFree(interp, cmdv);
    return result;
}

/* An alias whose target is its own interpreter runs without recursion. */
static int
AliasNRCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Alias *aliasPtr = (Alias *) clientData;
    int cmdc = aliasPtr->objc + objc - 1;
    Kiv_Obj **cmdv = (Kiv_Obj **) KivStackAlloc(interp,
	    cmdc * (int) sizeof(Kiv_Obj *));

    AssembleWords(aliasPtr, objc, objv, cmdv);
    int isRootEnsemble = KivInitRewriteEnsemble(interp, 1, aliasPtr->objc,
	    objv);
    KivNRAddCallback(interp, AliasNRCallback, cmdv, INT2PTR(cmdc),
	    INT2PTR(isRootEnsemble), NULL);
    return KivNREvalObjv(interp, cmdc, cmdv, EVAL_INVOKE, NULL);
}

/* An alias into another interpreter evaluates there and brings back the
 * result with its return options. */
static int
AliasObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Alias *aliasPtr = (Alias *) clientData;
    Kiv_Interp *targetInterp = aliasPtr->targetInterp;
    Kiv_Obj *staticWords[ALIAS_STATIC_WORDS];
    int cmdc = aliasPtr->objc + objc - 1;
    Kiv_Obj **cmdv = cmdc <= ALIAS_STATIC_WORDS ? staticWords
	    : (Kiv_Obj **) Kiv_Alloc((unsigned) cmdc * sizeof(Kiv_Obj *));

    AssembleWords(aliasPtr, objc, objv, cmdv);
    Kiv_Preserve(targetInterp);
    int isRootEnsemble = KivInitRewriteEnsemble(targetInterp, 1,
	    aliasPtr->objc, objv);
    int code = Kiv_EvalObjv(targetInterp, cmdc, cmdv, EVAL_INVOKE);
    Kiv_TransferResult(targetInterp, code, interp);
    KivResetRewriteEnsemble(targetInterp, isRootEnsemble);
    Kiv_Release(targetInterp);
    for (int i = 0; i < cmdc; i++) {
	Kiv_DecrRefCount(cmdv[i]);
    }
    if (cmdv != staticWords) {
	Kiv_Free((char *) cmdv);
    }
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Hidden commands: global commands moved into the interpreter's
 * hiddenCommands table, where no lookup finds them.
 *
 *----------------------------------------------------------------------
 */

/*
 * A global command arrived or left: cached lookups and code compiled
 * against the old set must look again.
 */

static void
CommandMoved(Interp *iPtr, Command *cmdPtr)
{
    Namespace *nsPtr = cmdPtr->ns;

    cmdPtr->cmdEpoch++;
    nsPtr->cmdRefEpoch++;
    if (nsPtr->cmdResProc != NULL) {
	nsPtr->resolverEpoch++;
    }
    KivInvalidateNsPath(nsPtr);
    KivInvalidateNsCmdLookup(nsPtr);
    if (cmdPtr->compileProc != NULL) {
	iPtr->compileEpoch++;
    }
}

extern "C" int
Kiv_HideCommand(Kiv_Interp *interp, const char *cmdName,
	const char *hiddenCmdToken)
{
    Interp *iPtr = (Interp *) interp;
    int isNew;

    if (iPtr->flags & INTERP_DELETED) {
	return KIV_ERROR;
    }
    if (strstr(hiddenCmdToken, "::") != NULL) {
	return ErrorResult(interp, Kiv_NewStringObj("cannot use namespace "
		"qualifiers in hidden command token (rename)", -1), "KIV",
		"VALUE", "HIDDENTOKEN", (char *) NULL);
    }
    Command *cmdPtr = (Command *) Kiv_FindCommand(interp, cmdName, NULL,
	    KIV_GLOBAL_ONLY | KIV_LEAVE_ERR_MSG);
    if (cmdPtr == NULL) {
	return KIV_ERROR;
    }
    if (cmdPtr->ns != iPtr->globalNs) {
	return ErrorResult(interp, Kiv_NewStringObj("can only hide global "
		"namespace commands (use rename then hide)", -1), "KIV", "HIDE",
		"NON_GLOBAL", (char *) NULL);
    }
    if (iPtr->hiddenCommands == NULL) {
	iPtr->hiddenCommands = (Kiv_HashTable *) Kiv_Alloc(
		sizeof(Kiv_HashTable));
	Kiv_InitHashTable(iPtr->hiddenCommands, KIV_STRING_KEYS);
    }
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(iPtr->hiddenCommands,
	    hiddenCmdToken, &isNew);
    if (!isNew) {
	return ErrorResult(interp, Kiv_ObjPrintf(
		"hidden command named \"%s\" already exists", hiddenCmdToken),
		"KIV", "HIDE", "ALREADY_HIDDEN", (char *) NULL);
    }
    Kiv_DeleteHashEntry(cmdPtr->entry);
    cmdPtr->entry = hPtr;
    Kiv_SetHashValue(hPtr, cmdPtr);
    CommandMoved(iPtr, cmdPtr);
    return KIV_OK;
}

extern "C" int
Kiv_ExposeCommand(Kiv_Interp *interp, const char *hiddenCmdToken,
	const char *cmdName)
{
    Interp *iPtr = (Interp *) interp;
    int isNew;

    if (iPtr->flags & INTERP_DELETED) {
	return KIV_ERROR;
    }
    if (strstr(cmdName, "::") != NULL) {
	return ErrorResult(interp, Kiv_NewStringObj("cannot expose to a "
		"namespace (use expose to toplevel, then rename)", -1), "KIV",
		"EXPOSE", "NON_GLOBAL", (char *) NULL);
    }
    Kiv_HashEntry *hPtr = iPtr->hiddenCommands == NULL ? NULL
	    : Kiv_FindHashEntry(iPtr->hiddenCommands, hiddenCmdToken);
    if (hPtr == NULL) {
	return ErrorResult(interp, Kiv_ObjPrintf(
		"unknown hidden command \"%s\"", hiddenCmdToken), "KIV",
		"LOOKUP", "HIDDENTOKEN", hiddenCmdToken, (char *) NULL);
    }
    Command *cmdPtr = (Command *) Kiv_GetHashValue(hPtr);
    if (cmdPtr->ns != iPtr->globalNs) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"trying to expose a non-global command namespace command", -1));
	return KIV_ERROR;
    }
    Kiv_HashEntry *newPtr = Kiv_CreateHashEntry(&iPtr->globalNs->cmdTable,
	    cmdName, &isNew);
    if (!isNew) {
	return ErrorResult(interp, Kiv_ObjPrintf(
		"exposed command \"%s\" already exists", cmdName), "KIV",
		"EXPOSE", "COMMAND_EXISTS", (char *) NULL);
    }
    KivInvalidateCmdLiteral(interp, cmdName, iPtr->globalNs);
    Kiv_DeleteHashEntry(hPtr);
    cmdPtr->entry = newPtr;
    Kiv_SetHashValue(newPtr, cmdPtr);
    CommandMoved(iPtr, cmdPtr);
    KivResetShadowedCmdRefs(interp, cmdPtr);
    return KIV_OK;
}

/* Every hidden command goes with its interpreter. */
void
KivDeleteHiddenCommands(Interp *iPtr)
{
    Kiv_HashSearch search;
    Kiv_HashEntry *hPtr;

    if (iPtr->hiddenCommands == NULL) {
	return;
    }
    while ((hPtr = Kiv_FirstHashEntry(iPtr->hiddenCommands, &search))
	    != NULL) {
	Kiv_DeleteCommandFromToken((Kiv_Interp *) iPtr,
		(Kiv_Command) Kiv_GetHashValue(hPtr));
    }
    Kiv_DeleteHashTable(iPtr->hiddenCommands);
    Kiv_Free((char *) iPtr->hiddenCommands);
    iPtr->hiddenCommands = NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * Safe interpreters.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Kiv_IsSafe(Kiv_Interp *interp)
{
    return interp != NULL && (((Interp *) interp)->flags & SAFE_INTERP) != 0;
}

/*
 * The `file` subcommands that touch the filesystem: in a safe interpreter
 * each is hidden as "kiv:file:NAME" and replaced by a refusal. The others
 * (channels, join, pathtype, separator, split, system) stay.
 */

static const char *const unsafeFileSubcommands[] = {
    "atime", "attributes", "copy", "delete", "dirname", "executable",
    "exists", "extension", "isdirectory", "isfile", "link", "lstat",
    "mtime", "mkdir", "nativename", "normalize", "owned", "readable",
    "readlink", "rename", "rootname", "size", "stat", "tail", "tempfile",
    "type", "volumes", "writable", NULL
};

static int
BadFileSubcommand(ClientData clientData, Kiv_Interp *interp, int,
	Kiv_Obj *const[])
{
    return ErrorResult(interp, Kiv_ObjPrintf(
	    "not allowed to invoke subcommand %s of file",
	    (const char *) clientData), "KIV", "SAFE", "SUBCOMMAND",
	    (char *) NULL);
}

/* Hides one unsafe subcommand, leaving a refusal in its place. */
static void
HideFileSubcommand(Kiv_Interp *interp, const char *name)
{
    Kiv_Obj *oldNamePtr = Kiv_ObjPrintf("::kiv::file::%s", name);
    Kiv_Obj *hiddenNamePtr = Kiv_ObjPrintf("kiv:file:%s", name);

    Kiv_IncrRefCount(oldNamePtr);
    Kiv_IncrRefCount(hiddenNamePtr);
    if (KivRenameCommand(interp, Kiv_GetString(oldNamePtr), "___tmp")
	    != KIV_OK || Kiv_HideCommand(interp, "___tmp",
	    Kiv_GetString(hiddenNamePtr)) != KIV_OK) {
	Kiv_Panic("problem making 'file %s' safe: %s", name,
		Kiv_GetString(Kiv_GetObjResult(interp)));
    }
    Kiv_CreateObjCommand(interp, Kiv_GetString(oldNamePtr),
	    BadFileSubcommand, (ClientData) name, NULL);
    Kiv_DecrRefCount(oldNamePtr);
    Kiv_DecrRefCount(hiddenNamePtr);
}

/*
 * Interim: the filesystem layer has not created `file` yet; until it does
 * there is nothing to hide.
 */

void
KivMakeFileCommandSafe(Kiv_Interp *interp)
{
    if (Kiv_FindCommand(interp, "file", NULL, KIV_GLOBAL_ONLY) == NULL) {
	return;
    }
    for (const char *const *namePtr = unsafeFileSubcommands; *namePtr;
	    namePtr++) {
	HideFileSubcommand(interp, *namePtr);
    }
    if (Kiv_HideCommand(interp, "file", "file") != KIV_OK) {
	Kiv_Panic("problem making 'file' safe: %s",
		Kiv_GetString(Kiv_GetObjResult(interp)));
    }
}

static const char *const unsafeVariables[] = {
    "env", "kivDefaultLibrary", "kiv_library", "kiv_pkgPath", NULL
};
static const char *const unsafePlatformKeys[] = {
    "os", "osVersion", "machine", "user", NULL
};

/* A child gets its math functions min and max from its parent. */
static int
ShareMinMax(Kiv_Interp *interp, Kiv_Interp *parentInterp)
{
    if (Kiv_Eval(interp, "namespace eval ::kiv {namespace eval mathfunc {}}")
	    != KIV_OK
	    || Kiv_CreateAlias(interp, "::kiv::mathfunc::min", parentInterp,
		    "::kiv::mathfunc::min", 0, NULL) != KIV_OK
	    || Kiv_CreateAlias(interp, "::kiv::mathfunc::max", parentInterp,
		    "::kiv::mathfunc::max", 0, NULL) != KIV_OK) {
	return KIV_ERROR;
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_MakeSafe --
 *
 *	Hides the unsafe commands, takes min and max from the parent, marks
 *	the interpreter safe and removes the variables that tell about the
 *	installation and the host. Interim: the standard channels are not yet
 *	registered per interpreter, so there is none to unregister.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Kiv_MakeSafe(Kiv_Interp *interp)
{
    Kiv_Interp *parentInterp = Kiv_GetMaster(interp);

    KivHideUnsafeCommands(interp);
    if (parentInterp != NULL && ShareMinMax(interp, parentInterp) != KIV_OK) {
	return KIV_ERROR;
    }
    ((Interp *) interp)->flags |= SAFE_INTERP;
    for (const char *const *namePtr = unsafeVariables; *namePtr; namePtr++) {
	Kiv_UnsetVar2(interp, *namePtr, NULL, KIV_GLOBAL_ONLY);
    }
    for (const char *const *keyPtr = unsafePlatformKeys; *keyPtr; keyPtr++) {
	Kiv_UnsetVar2(interp, "kiv_platform", *keyPtr, KIV_GLOBAL_ONLY);
    }
    Kiv_ResetResult(interp);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Resource limits.
 *
 *----------------------------------------------------------------------
 */

/* Interim: the event loop's Kiv_GetTime, with its time hooks, replaces
 * this direct reading of the clock. */
static void
GetTime(Kiv_SecUsec *timePtr)
{
    struct timeval now;

    gettimeofday(&now, NULL);
    timePtr->sec = now.tv_sec;
    timePtr->usec = now.tv_usec;
}

static inline bool
TickDue(unsigned ticker, int granularity)
{
    return granularity == 1 || ticker % (unsigned) granularity == 0;
}

static LimitHandler **
HandlerList(Limits *limitsPtr, int type)
{
    switch (type) {
    case LIMIT_COMMANDS:
	return &limitsPtr->cmdHandlers;
    case LIMIT_TIME:
	return &limitsPtr->timeHandlers;
    }
    Kiv_Panic("unknown type of resource limit");
}

void
KivInitLimits(Kiv_Interp *interp)
{
    Limits *limitsPtr = &((Interp *) interp)->limits;

    limitsPtr->cmdGranularity = 1;
    limitsPtr->timeGranularity = 10;
    Kiv_InitHashTable(&limitsPtr->callbacks, SCRIPT_LIMIT_KEY_WORDS);
}

extern "C" int
Kiv_LimitReady(Kiv_Interp *interp)
{
    Limits *limitsPtr = &((Interp *) interp)->limits;

    if (limitsPtr->active == 0) {
	return 0;
    }
    unsigned ticker = ++limitsPtr->granularityTicker;
    return ((limitsPtr->active & LIMIT_COMMANDS)
	    && TickDue(ticker, limitsPtr->cmdGranularity))
	    || ((limitsPtr->active & LIMIT_TIME)
	    && TickDue(ticker, limitsPtr->timeGranularity));
}

/* Whether the limit is beyond its bound now. */
static bool
OverLimit(Interp *iPtr, int type)
{
    if (type == LIMIT_COMMANDS) {
	return iPtr->cmdCount > iPtr->limits.cmdCount;
    }
    Kiv_SecUsec now;
    GetTime(&now);
    return now.sec > iPtr->limits.time.sec || (now.sec
	    == iPtr->limits.time.sec && now.usec > iPtr->limits.time.usec);
}

int
KivLimitExceededError(Kiv_Interp *interp)
{
    if (((Interp *) interp)->limits.exceeded & LIMIT_COMMANDS) {
	return ErrorResult(interp, Kiv_NewStringObj(
		"command count limit exceeded", -1), "KIV", "LIMIT",
		"COMMANDS", (char *) NULL);
    }
    return ErrorResult(interp, Kiv_NewStringObj("time limit exceeded", -1),
	    "KIV", "LIMIT", "TIME", (char *) NULL);
}

static void
FreeHandler(LimitHandler *handlerPtr)
{
    if (handlerPtr->deleteProc == (Kiv_LimitHandlerDeleteProc *) KIV_DYNAMIC) {
	Kiv_Free((char *) handlerPtr->clientData);
    } else if (handlerPtr->deleteProc != NULL) {
	handlerPtr->deleteProc(handlerPtr->clientData);
    }
    Kiv_Free((char *) handlerPtr);
}

static void
UnlinkHandler(LimitHandler **headPtr, LimitHandler *handlerPtr)
{
    if (handlerPtr->prevPtr != NULL) {
	handlerPtr->prevPtr->nextPtr = handlerPtr->nextPtr;
    } else {
	*headPtr = handlerPtr->nextPtr;
    }
    if (handlerPtr->nextPtr != NULL) {
	handlerPtr->nextPtr->prevPtr = handlerPtr->prevPtr;
    }
}

/*
 * Calls the handlers of a limit in list order. One that is running (a
 * check from inside it) is skipped; one removed while running is freed
 * when it returns, while it is still linked, so the walk can go on.
 */

static void
RunLimitHandlers(LimitHandler **headPtr, Kiv_Interp *interp)
{
    LimitHandler *handlerPtr = *headPtr;

    while (handlerPtr != NULL) {
	if (handlerPtr->flags & (LIMIT_HANDLER_ACTIVE | LIMIT_HANDLER_DELETED)) {
	    handlerPtr = handlerPtr->nextPtr;
	    continue;
	}
	handlerPtr->flags |= LIMIT_HANDLER_ACTIVE;
	handlerPtr->handlerProc(handlerPtr->clientData, interp);
	handlerPtr->flags &= ~LIMIT_HANDLER_ACTIVE;
	LimitHandler *nextPtr = handlerPtr->nextPtr;
	if (handlerPtr->flags & LIMIT_HANDLER_DELETED) {
	    UnlinkHandler(headPtr, handlerPtr);
	    FreeHandler(handlerPtr);
	}
	handlerPtr = nextPtr;
    }
}

/*
 * A limit is beyond its bound: the handlers may raise it; if they do not,
 * it stays exceeded and the check fails.
 */

static int
LimitFired(Kiv_Interp *interp, int type)
{
    Interp *iPtr = (Interp *) interp;
    int code = KIV_OK;

    iPtr->limits.exceeded |= type;
    Kiv_Preserve(interp);
    RunLimitHandlers(HandlerList(&iPtr->limits, type), interp);
    if (!OverLimit(iPtr, type)) {
	iPtr->limits.exceeded &= ~type;
    } else if (iPtr->limits.exceeded & type) {
	code = KivLimitExceededError(interp);
    }
    Kiv_Release(interp);
    return code;
}

extern "C" int
Kiv_LimitCheck(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;
    Limits *limitsPtr = &iPtr->limits;
    unsigned ticker = limitsPtr->granularityTicker;

    if (iPtr->flags & INTERP_DELETED) {
	return KIV_OK;
    }
    if ((limitsPtr->active & LIMIT_COMMANDS)
	    && TickDue(ticker, limitsPtr->cmdGranularity)
	    && OverLimit(iPtr, LIMIT_COMMANDS)
	    && LimitFired(interp, LIMIT_COMMANDS) != KIV_OK) {
	return KIV_ERROR;
    }
    if ((limitsPtr->active & LIMIT_TIME)
	    && TickDue(ticker, limitsPtr->timeGranularity)
	    && OverLimit(iPtr, LIMIT_TIME)
	    && LimitFired(interp, LIMIT_TIME) != KIV_OK) {
	return KIV_ERROR;
    }
    return KIV_OK;
}

extern "C" int
Kiv_LimitExceeded(Kiv_Interp *interp)
{
    return ((Interp *) interp)->limits.exceeded != 0;
}

extern "C" void
Kiv_LimitAddHandler(Kiv_Interp *interp, int type,
	Kiv_LimitHandlerProc *handlerProc, ClientData clientData,
	Kiv_LimitHandlerDeleteProc *deleteProc)
{
    LimitHandler **headPtr = HandlerList(&((Interp *) interp)->limits, type);
    LimitHandler *handlerPtr = (LimitHandler *) Kiv_Alloc(
	    sizeof(LimitHandler));

    handlerPtr->flags = 0;
    handlerPtr->handlerProc = handlerProc;
    handlerPtr->clientData = clientData;
    handlerPtr->deleteProc = deleteProc;
    handlerPtr->prevPtr = NULL;
    handlerPtr->nextPtr = *headPtr;
    if (*headPtr != NULL) {
	(*headPtr)->prevPtr = handlerPtr;
    }
    *headPtr = handlerPtr;
}

extern "C" void
Kiv_LimitRemoveHandler(Kiv_Interp *interp, int type,
	Kiv_LimitHandlerProc *handlerProc, ClientData clientData)
{
    LimitHandler **headPtr = HandlerList(&((Interp *) interp)->limits, type);

    for (LimitHandler *handlerPtr = *headPtr; handlerPtr != NULL;
	    handlerPtr = handlerPtr->nextPtr) {
	if (handlerPtr->handlerProc != handlerProc
		|| handlerPtr->clientData != clientData
		|| (handlerPtr->flags & LIMIT_HANDLER_DELETED)) {
	    continue;
	}
	if (handlerPtr->flags & LIMIT_HANDLER_ACTIVE) {
	    handlerPtr->flags |= LIMIT_HANDLER_DELETED;
	} else {
	    UnlinkHandler(headPtr, handlerPtr);
	    FreeHandler(handlerPtr);
	}
	return;
    }
}

extern "C" int
Kiv_LimitTypeEnabled(Kiv_Interp *interp, int type)
{
    return (((Interp *) interp)->limits.active & type) != 0;
}

extern "C" int
Kiv_LimitTypeExceeded(Kiv_Interp *interp, int type)
{
    return (((Interp *) interp)->limits.exceeded & type) != 0;
}

extern "C" void
Kiv_LimitTypeSet(Kiv_Interp *interp, int type)
{
    ((Interp *) interp)->limits.active |= type;
}

extern "C" void
Kiv_LimitTypeReset(Kiv_Interp *interp, int type)
{
    Limits *limitsPtr = &((Interp *) interp)->limits;

    limitsPtr->active &= ~type;
    limitsPtr->exceeded &= ~type;
}

extern "C" void
Kiv_LimitSetCommands(Kiv_Interp *interp, int commandLimit)
{
    Limits *limitsPtr = &((Interp *) interp)->limits;

    limitsPtr->cmdCount = commandLimit;
    limitsPtr->exceeded &= ~LIMIT_COMMANDS;
}

extern "C" int
Kiv_LimitGetCommands(Kiv_Interp *interp)
{
    return ((Interp *) interp)->limits.cmdCount;
}

/*
 * Interim: without the event loop's timers the deadline is noticed only by
 * the checks of the dispatcher and the engine, not while the interpreter
 * waits for events.
 */

extern "C" void
Kiv_LimitSetTime(Kiv_Interp *interp, Kiv_SecUsec *timeLimitPtr)
{
    Limits *limitsPtr = &((Interp *) interp)->limits;

    limitsPtr->time = *timeLimitPtr;
    limitsPtr->exceeded &= ~LIMIT_TIME;
}

extern "C" void
Kiv_LimitGetTime(Kiv_Interp *interp, Kiv_SecUsec *timeLimitPtr)
{
    *timeLimitPtr = ((Interp *) interp)->limits.time;
}

extern "C" void
Kiv_LimitSetGranularity(Kiv_Interp *interp, int type, int granularity)
{
    Limits *limitsPtr = &((Interp *) interp)->limits;

    if (granularity < 1) {
	Kiv_Panic("limit granularity must be positive");
    }
    HandlerList(limitsPtr, type);
    if (type == LIMIT_COMMANDS) {
	limitsPtr->cmdGranularity = granularity;
    } else {
	limitsPtr->timeGranularity = granularity;
    }
}

extern "C" int
Kiv_LimitGetGranularity(Kiv_Interp *interp, int type)
{
    Limits *limitsPtr = &((Interp *) interp)->limits;

    HandlerList(limitsPtr, type);
    return type == LIMIT_COMMANDS ? limitsPtr->cmdGranularity
	    : limitsPtr->timeGranularity;
}

/*
 *----------------------------------------------------------------------
 *
 * Script limit handlers: the "-command" option of `interp limit`. The
 * script runs at global level in the interpreter that installed it.
 *
 *----------------------------------------------------------------------
 */

/*
 * Interim: background errors arrive with the event loop; until then a
 * failing handler script's error is dropped.
 */

static void
CallScriptLimitCallback(ClientData clientData, Kiv_Interp *)
{
    ScriptLimitCallback *cbPtr = (ScriptLimitCallback *) clientData;
    Kiv_Interp *interp = cbPtr->interp;
    Kiv_Obj *scriptObj = cbPtr->scriptObj;

    if (Kiv_InterpDeleted(interp)) {
	return;
    }
    Kiv_Preserve(interp);
    Kiv_IncrRefCount(scriptObj);
    if (Kiv_GlobalEvalObj(interp, scriptObj) != KIV_OK) {
	Kiv_ResetResult(interp);
    }
    Kiv_DecrRefCount(scriptObj);
    Kiv_Release(interp);
}

static void
DeleteScriptLimitCallback(ClientData clientData)
{
    ScriptLimitCallback *cbPtr = (ScriptLimitCallback *) clientData;

    if (cbPtr->entryPtr != NULL) {
	Kiv_DeleteHashEntry(cbPtr->entryPtr);
    }
    Kiv_DecrRefCount(cbPtr->scriptObj);
    Kiv_Free((char *) cbPtr);
}

/* Takes a script handler out of its installer's table and removes it. */
static void
RemoveScriptLimitCallback(Kiv_HashEntry *hPtr, Kiv_Interp *limitedInterp,
	int type)
{
    ScriptLimitCallback *cbPtr = (ScriptLimitCallback *) Kiv_GetHashValue(
	    hPtr);

    Kiv_DeleteHashEntry(hPtr);
    cbPtr->entryPtr = NULL;
    Kiv_LimitRemoveHandler(limitedInterp, type, CallScriptLimitCallback,
	    cbPtr);
}

/* The script interp installed on targetInterp for a limit, or NULL. */
static Kiv_Obj *
GetScriptLimitCallback(Kiv_Interp *interp, int type, Kiv_Interp *targetInterp)
{
    ScriptLimitKey key = {targetInterp, type};
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(
	    &((Interp *) interp)->limits.callbacks, &key);

    return hPtr ? ((ScriptLimitCallback *) Kiv_GetHashValue(hPtr))->scriptObj
	    : NULL;
}

static void
SetScriptLimitCallback(Kiv_Interp *interp, int type,
	Kiv_Interp *targetInterp, Kiv_Obj *scriptObj)
{
    Kiv_HashTable *tablePtr = &((Interp *) interp)->limits.callbacks;
    ScriptLimitKey key = {targetInterp, type};
    int isNew;

    if (interp == targetInterp) {
	Kiv_Panic("installing limit callback to the limited interpreter");
    }
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(tablePtr, &key);
    if (hPtr != NULL) {
	RemoveScriptLimitCallback(hPtr, targetInterp, type);
    }
    if (IsEmpty(scriptObj)) {
	return;
    }
    ScriptLimitCallback *cbPtr = (ScriptLimitCallback *) Kiv_Alloc(
	    sizeof(ScriptLimitCallback));
    cbPtr->interp = interp;
    cbPtr->scriptObj = scriptObj;
    Kiv_IncrRefCount(scriptObj);
    cbPtr->entryPtr = Kiv_CreateHashEntry(tablePtr, &key, &isNew);
    Kiv_SetHashValue(cbPtr->entryPtr, cbPtr);
    Kiv_LimitAddHandler(targetInterp, type, CallScriptLimitCallback, cbPtr,
	    DeleteScriptLimitCallback);
}

/*
 * At deletion: the handlers installed on this interpreter, then the
 * script handlers it installed on others.
 */

void
KivLimitRemoveAllHandlers(Kiv_Interp *interp)
{
    Limits *limitsPtr = &((Interp *) interp)->limits;
    Kiv_HashSearch search;
    Kiv_HashEntry *hPtr;

    for (int type = LIMIT_COMMANDS; type <= LIMIT_TIME; type <<= 1) {
	LimitHandler **headPtr = HandlerList(limitsPtr, type);
	while (*headPtr != NULL) {
	    LimitHandler *handlerPtr = *headPtr;
	    UnlinkHandler(headPtr, handlerPtr);
	    FreeHandler(handlerPtr);
	}
    }
    while ((hPtr = Kiv_FirstHashEntry(&limitsPtr->callbacks, &search))
	    != NULL) {
	ScriptLimitKey *keyPtr = (ScriptLimitKey *) Kiv_GetHashKey(
		&limitsPtr->callbacks, hPtr);
	RemoveScriptLimitCallback(hPtr, keyPtr->limitedInterp,
		(int) keyPtr->type);
    }
    Kiv_DeleteHashTable(&limitsPtr->callbacks);
}

/*
 *----------------------------------------------------------------------
 *
 * The subcommands shared by `interp` and the child commands. Each works
 * on childInterp with the words objv[first..objc-1] that follow the path
 * (or the subcommand of a child command); the arguments were counted.
 *
 *----------------------------------------------------------------------
 */

/*
 * Interim: background errors and their handler arrive with the event loop
 * (KivSetBgErrorHandler, KivGetBgErrorHandler); until then the handler
 * prefix is only kept, as associated data.
 */

static const char bgHandlerKey[] = "kivInterimBgHandler";

static void
FreeBgHandler(ClientData clientData, Kiv_Interp *)
{
    Kiv_DecrRefCount((Kiv_Obj *) clientData);
}

static void
SetBgHandler(Kiv_Interp *interp, Kiv_Obj *prefixPtr)
{
    Kiv_IncrRefCount(prefixPtr);
    Kiv_DeleteAssocData(interp, bgHandlerKey);
    Kiv_SetAssocData(interp, bgHandlerKey, FreeBgHandler, prefixPtr);
}

static Kiv_Obj *
GetBgHandler(Kiv_Interp *interp)
{
    Kiv_Obj *prefixPtr = (Kiv_Obj *) Kiv_GetAssocData(interp, bgHandlerKey,
	    NULL);

    if (prefixPtr == NULL) {
	prefixPtr = Kiv_NewStringObj("::kiv::Bgerror", -1);
	SetBgHandler(interp, prefixPtr);
    }
    return prefixPtr;
}

static int
ChildBgerror(Kiv_Interp *interp, Kiv_Interp *childInterp, int first,
	int objc, Kiv_Obj *const objv[])
{
    int length;

    if (objc > first) {
	if (Kiv_ListObjLength(NULL, objv[first], &length) != KIV_OK
		|| length < 1) {
	    return ErrorResult(interp, Kiv_NewStringObj(
		    "cmdPrefix must be list of length >= 1", -1), "KIV",
		    "OPERATION", "INTERP", "BGERRORFORMAT", (char *) NULL);
	}
	SetBgHandler(childInterp, objv[first]);
    }
    Kiv_SetObjResult(interp, GetBgHandler(childInterp));
    return KIV_OK;
}

static int
ChildDebug(Kiv_Interp *interp, Kiv_Interp *childInterp, int first, int objc,
	Kiv_Obj *const objv[])
{
    static const char *const debugOptions[] = {"-frame", NULL};
    Interp *childPtr = (Interp *) childInterp;
    int index, on;

    if (objc == first) {
	Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
	Kiv_ListObjAppendElement(NULL, listPtr, Kiv_NewStringObj("-frame",
		-1));
	Kiv_ListObjAppendElement(NULL, listPtr, Kiv_NewIntObj(
		(childPtr->flags & DEBUG_FRAME) != 0));
	Kiv_SetObjResult(interp, listPtr);
	return KIV_OK;
    }
    if (Kiv_GetIndexFromObj(interp, objv[first], debugOptions, "debug option",
	    0, &index) != KIV_OK) {
	return KIV_ERROR;
    }
    if (objc == first + 2) {
	if (Kiv_GetBooleanFromObj(interp, objv[first + 1], &on) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (on) {
	    childPtr->flags |= DEBUG_FRAME;
	}
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj((childPtr->flags & DEBUG_FRAME)
	    != 0));
    return KIV_OK;
}

/*
 * One word is evaluated as it is, keeping its source location; several
 * are concatenated first. The outcome, exceptions included, is the
 * command's. Evaluating in the interpreter itself needs no recursion.
 */

static int
ChildEval(Kiv_Interp *interp, Kiv_Interp *childInterp, int first, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *scriptPtr = objv[first];
    LocationFrame *invoker = ((Interp *) interp)->locationFrame;
    int word = first;

    if (objc - first > 1) {
	scriptPtr = Kiv_ConcatObj(objc - first, objv + first);
	invoker = NULL;
	word = 0;
    }
    if (childInterp == interp) {
	return KivNREvalObjEx(interp, scriptPtr, 0, invoker, word);
    }
    KivResetCancellation(childInterp, 0);
    Kiv_Preserve(childInterp);
    Kiv_AllowExceptions(childInterp);
    Kiv_IncrRefCount(scriptPtr);
    int code = KivEvalObjEx(childInterp, scriptPtr, 0, invoker, word);
    Kiv_DecrRefCount(scriptPtr);
    Kiv_TransferResult(childInterp, code, interp);
    Kiv_Release(childInterp);
    return code;
}

static int
ChildExpose(Kiv_Interp *interp, Kiv_Interp *childInterp, int first, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *namePtr = objv[objc > first + 1 ? first + 1 : first];

    if (Kiv_IsSafe(interp)) {
	return Unsafe(interp,
		"permission denied: safe interpreter cannot expose commands");
    }
    if (Kiv_ExposeCommand(childInterp, Kiv_GetString(objv[first]),
	    Kiv_GetString(namePtr)) != KIV_OK) {
	Kiv_TransferResult(childInterp, KIV_ERROR, interp);
	return KIV_ERROR;
    }
    return KIV_OK;
}

static int
ChildHide(Kiv_Interp *interp, Kiv_Interp *childInterp, int first, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *hiddenNamePtr = objv[objc > first + 1 ? first + 1 : first];

    if (Kiv_IsSafe(interp)) {
	return Unsafe(interp,
		"permission denied: safe interpreter cannot hide commands");
    }
    if (Kiv_HideCommand(childInterp, Kiv_GetString(objv[first]),
	    Kiv_GetString(hiddenNamePtr)) != KIV_OK) {
	Kiv_TransferResult(childInterp, KIV_ERROR, interp);
	return KIV_ERROR;
    }
    return KIV_OK;
}

/*
 * After a hidden command invoked through the callback stack: a child's
 * own callbacks run down to where they stood, and its outcome comes here.
 */

static int
PostInvokeHidden(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_Interp *childInterp = (Kiv_Interp *) data[0];

    if (childInterp != interp) {
	result = KivNRRunCallbacks(childInterp, result,
		(NRCallback *) data[1]);
	Kiv_TransferResult(childInterp, result, interp);
    }
    Kiv_Release(childInterp);
    return result;
}

/*
 * Runs the hidden command objv[0] of childInterp: at the current level,
 * or in a frame of the namespace given (created when missing).
 */

static int
InvokeHidden(Kiv_Interp *interp, Kiv_Interp *childInterp,
	const char *namespaceName, int objc, Kiv_Obj *const objv[])
{
    Interp *childPtr = (Interp *) childInterp;
    const char *name = Kiv_GetString(objv[0]);
    Kiv_HashEntry *hPtr = childPtr->hiddenCommands == NULL ? NULL
	    : Kiv_FindHashEntry(childPtr->hiddenCommands, name);

    if (hPtr == NULL) {
	return ErrorResult(interp, Kiv_ObjPrintf(
		"invalid hidden command name \"%s\"", name), "KIV", "LOOKUP",
		"HIDDENTOKEN", name, (char *) NULL);
    }
    Command *cmdPtr = (Command *) Kiv_GetHashValue(hPtr);
    Kiv_Preserve(childInterp);
    Kiv_AllowExceptions(childInterp);
    if (namespaceName == NULL) {
	KivNRAddCallback(interp, PostInvokeHidden, childInterp,
		TOP_CB(childInterp), NULL, NULL);
	return KivNREvalObjv(childInterp, objc, objv, EVAL_NORESOLVE,
		cmdPtr);
    }

    int code = KIV_ERROR;
    Kiv_Namespace *nsPtr = Kiv_FindNamespace(childInterp, namespaceName,
	    NULL, KIV_GLOBAL_ONLY);
    if (nsPtr == NULL) {
	nsPtr = Kiv_CreateNamespace(childInterp, namespaceName, NULL, NULL);
    }
    if (nsPtr != NULL) {
	CallFrame *framePtr;
	NRCallback *rootPtr = TOP_CB(childInterp);
	KivPushStackFrame(childInterp, &framePtr, (Namespace *) nsPtr, 0);
	code = KivNRRunCallbacks(childInterp, KivNREvalObjv(childInterp, objc,
		objv, EVAL_NORESOLVE, cmdPtr), rootPtr);
	KivPopStackFrame(childInterp);
    }
    Kiv_TransferResult(childInterp, code, interp);
    Kiv_Release(childInterp);
    return code;
}

static int
ChildInvokeHidden(Kiv_Interp *interp, Kiv_Interp *childInterp, int first,
	int objc, Kiv_Obj *const objv[])
{
    static const char *const hiddenOptions[] = {
	"-global", "-namespace", "--", NULL
    };
    enum { OPT_GLOBAL, OPT_NAMESPACE, OPT_LAST };
    const char *namespaceName = NULL;
    int i, index;

    if (Kiv_IsSafe(interp)) {
	return Unsafe(interp,
		"not allowed to invoke hidden commands from safe interpreter");
    }
    for (i = first; i < objc && Kiv_GetString(objv[i])[0] == '-'; i++) {
	if (Kiv_GetIndexFromObj(interp, objv[i], hiddenOptions, "option", 0,
		&index) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (index == OPT_LAST) {
	    i++;
	    break;
	}
	if (index == OPT_GLOBAL) {
	    namespaceName = "::";
	} else if (++i < objc) {
	    namespaceName = Kiv_GetString(objv[i]);
	}
    }
    if (i >= objc) {
	const char *usage = "?-namespace ns? ?-global? ?--? cmd ?arg ..?";
	if (first == 3) {
	    Kiv_Obj *messagePtr = Kiv_ObjPrintf("path %s", usage);
	    Kiv_IncrRefCount(messagePtr);
	    Kiv_WrongNumArgs(interp, 2, objv, Kiv_GetString(messagePtr));
	    Kiv_DecrRefCount(messagePtr);
	} else {
	    Kiv_WrongNumArgs(interp, first, objv, usage);
	}
	return KIV_ERROR;
    }
    return InvokeHidden(interp, childInterp, namespaceName, objc - i,
	    objv + i);
}

/*
 * `limit`: reading gives every option as a dictionary, or one option's
 * value; setting validates every option before any takes effect.
 */

static int
BadLimitValue(Kiv_Interp *interp, const char *message)
{
    return ErrorResult(interp, Kiv_NewStringObj(message, -1), "KIV",
	    "OPERATION", "INTERP", "BADVALUE", (char *) NULL);
}

static int
BadLimitUsage(Kiv_Interp *interp, const char *message)
{
    return ErrorResult(interp, Kiv_NewStringObj(message, -1), "KIV",
	    "OPERATION", "INTERP", "BADUSAGE", (char *) NULL);
}

static int
GetGranularity(Kiv_Interp *interp, Kiv_Obj *objPtr, int *granularityPtr)
{
    if (Kiv_GetIntFromObj(interp, objPtr, granularityPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    if (*granularityPtr < 1) {
	return BadLimitValue(interp, "granularity must be at least 1");
    }
    return KIV_OK;
}

/* The "-command" value: the script interp installed, or empty. */
static Kiv_Obj *
LimitScript(Kiv_Interp *interp, int type, Kiv_Interp *childInterp)
{
    Kiv_Obj *scriptObj = GetScriptLimitCallback(interp, type, childInterp);

    return scriptObj ? scriptObj : Kiv_NewObj();
}

/* Reads a limit's options: all of them as a dictionary, or the one given. */
static int
ReadLimitOptions(Kiv_Interp *interp, const char *const options[],
	Kiv_Obj *(*valueProc)(Kiv_Interp *, Kiv_Interp *, int),
	Kiv_Interp *childInterp, int first, int objc, Kiv_Obj *const objv[])
{
    int index;

    if (objc == first + 1) {
	if (Kiv_GetIndexFromObj(interp, objv[first], options, "option", 0,
		&index) != KIV_OK) {
	    return KIV_ERROR;
	}
	Kiv_SetObjResult(interp, valueProc(interp, childInterp, index));
	return KIV_OK;
    }
    Kiv_Obj *dictPtr = Kiv_NewDictObj();
    for (index = 0; options[index] != NULL; index++) {
	Kiv_DictObjPut(NULL, dictPtr, Kiv_NewStringObj(options[index], -1),
		valueProc(interp, childInterp, index));
    }
    Kiv_SetObjResult(interp, dictPtr);
    return KIV_OK;
}

static const char *const commandLimitOptions[] = {
    "-command", "-granularity", "-value", NULL
};
enum { CMDLIMIT_COMMAND, CMDLIMIT_GRANULARITY, CMDLIMIT_VALUE };

static Kiv_Obj *
CommandLimitValue(Kiv_Interp *interp, Kiv_Interp *childInterp, int index)
{
    switch (index) {
    case CMDLIMIT_COMMAND:
	return LimitScript(interp, LIMIT_COMMANDS, childInterp);
    case CMDLIMIT_GRANULARITY:
	return Kiv_NewIntObj(Kiv_LimitGetGranularity(childInterp,
		LIMIT_COMMANDS));
    }
    return Kiv_LimitTypeEnabled(childInterp, LIMIT_COMMANDS)
	    ? Kiv_NewIntObj(Kiv_LimitGetCommands(childInterp)) : Kiv_NewObj();
}

static int
CommandLimit(Kiv_Interp *interp, Kiv_Interp *childInterp, int first, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *scriptObj = NULL, *granularityObj = NULL, *valueObj = NULL;
    int granularity = 1, limit = 0, index;

    if (objc - first < 2) {
	return ReadLimitOptions(interp, commandLimitOptions,
		CommandLimitValue, childInterp, first, objc, objv);
    }
    if ((objc - first) % 2 != 0) {
	Kiv_WrongNumArgs(interp, first, objv, "?-option value ...?");
	return KIV_ERROR;
    }
    for (int i = first; i < objc; i += 2) {
	if (Kiv_GetIndexFromObj(interp, objv[i], commandLimitOptions,
		"option", 0, &index) != KIV_OK) {
	    return KIV_ERROR;
	}
	Kiv_Obj *argPtr = objv[i + 1];
	if (index == CMDLIMIT_COMMAND) {
	    scriptObj = argPtr;
	} else if (index == CMDLIMIT_GRANULARITY) {
	    granularityObj = argPtr;
	    if (GetGranularity(interp, argPtr, &granularity) != KIV_OK) {
		return KIV_ERROR;
	    }
	} else {
	    valueObj = argPtr;
	    if (IsEmpty(argPtr)) {
		continue;
	    }
	    if (Kiv_GetIntFromObj(interp, argPtr, &limit) != KIV_OK) {
		return KIV_ERROR;
	    }
	    if (limit < 0) {
		return BadLimitValue(interp,
			"command limit value must be at least 0");
	    }
	}
    }
    if (scriptObj != NULL) {
	SetScriptLimitCallback(interp, LIMIT_COMMANDS, childInterp, scriptObj);
    }
    if (granularityObj != NULL) {
	Kiv_LimitSetGranularity(childInterp, LIMIT_COMMANDS, granularity);
    }
    if (valueObj != NULL && IsEmpty(valueObj)) {
	Kiv_LimitTypeReset(childInterp, LIMIT_COMMANDS);
    } else if (valueObj != NULL) {
	Kiv_LimitSetCommands(childInterp, limit);
	Kiv_LimitTypeSet(childInterp, LIMIT_COMMANDS);
    }
    Kiv_ResetResult(interp);
    return KIV_OK;
}

static const char *const timeLimitOptions[] = {
    "-command", "-granularity", "-milliseconds", "-seconds", NULL
};
enum { TIMELIMIT_COMMAND, TIMELIMIT_GRANULARITY, TIMELIMIT_MILLI,
    TIMELIMIT_SECONDS };

static Kiv_Obj *
TimeLimitValue(Kiv_Interp *interp, Kiv_Interp *childInterp, int index)
{
    Kiv_SecUsec deadline;

    switch (index) {
    case TIMELIMIT_COMMAND:
	return LimitScript(interp, LIMIT_TIME, childInterp);
    case TIMELIMIT_GRANULARITY:
	return Kiv_NewIntObj(Kiv_LimitGetGranularity(childInterp,
		LIMIT_TIME));
    }
    if (!Kiv_LimitTypeEnabled(childInterp, LIMIT_TIME)) {
	return Kiv_NewObj();
    }
    Kiv_LimitGetTime(childInterp, &deadline);
    return Kiv_NewWideIntObj(index == TIMELIMIT_MILLI ? deadline.usec / 1000
	    : deadline.sec);
}

/*
 * Moves the deadline: "-seconds" replaces the seconds, "-milliseconds" the
 * part below a second, with whole seconds carried over.
 */

static void
SetDeadline(Kiv_Interp *childInterp, Kiv_Obj *milliObj, int milli,
	Kiv_Obj *secObj, Kiv_WideInt sec)
{
    Kiv_SecUsec deadline;

    Kiv_LimitGetTime(childInterp, &deadline);
    if (secObj != NULL) {
	deadline.sec = sec;
    }
    if (milliObj != NULL) {
	Kiv_WideInt carry = milli / 1000;
	deadline.usec = (Kiv_WideInt) (milli % 1000) * 1000;
	deadline.sec = deadline.sec > INT64_MAX - carry ? INT64_MAX
		: deadline.sec + carry;
    }
    Kiv_LimitSetTime(childInterp, &deadline);
    Kiv_LimitTypeSet(childInterp, LIMIT_TIME);
}

static int
TimeLimit(Kiv_Interp *interp, Kiv_Interp *childInterp, int first, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *scriptObj = NULL, *granularityObj = NULL;
    Kiv_Obj *milliObj = NULL, *secObj = NULL;
    int granularity = 1, milli = 0, index;
    Kiv_WideInt sec = 0;

    if (objc - first < 2) {
	return ReadLimitOptions(interp, timeLimitOptions, TimeLimitValue,
		childInterp, first, objc, objv);
    }
    if ((objc - first) % 2 != 0) {
	Kiv_WrongNumArgs(interp, first, objv, "?-option value ...?");
	return KIV_ERROR;
    }
    for (int i = first; i < objc; i += 2) {
	if (Kiv_GetIndexFromObj(interp, objv[i], timeLimitOptions, "option",
		0, &index) != KIV_OK) {
	    return KIV_ERROR;
	}
	Kiv_Obj *argPtr = objv[i + 1];
	switch (index) {
	case TIMELIMIT_COMMAND:
	    scriptObj = argPtr;
	    break;
	case TIMELIMIT_GRANULARITY:
	    granularityObj = argPtr;
	    if (GetGranularity(interp, argPtr, &granularity) != KIV_OK) {
		return KIV_ERROR;
	    }
	    break;
	case TIMELIMIT_MILLI:
	    milliObj = argPtr;
	    if (!IsEmpty(argPtr) && Kiv_GetIntFromObj(interp, argPtr, &milli)
		    != KIV_OK) {
		return KIV_ERROR;
	    }
	    if (milli < 0) {
		return BadLimitValue(interp, "milliseconds must be at least 0");
	    }
	    break;
	case TIMELIMIT_SECONDS:
	    secObj = argPtr;
	    if (!IsEmpty(argPtr) && Kiv_GetWideIntFromObj(interp, argPtr, &sec)
		    != KIV_OK) {
		return KIV_ERROR;
	    }
	    if (sec < 0) {
		return BadLimitValue(interp, "seconds must be at least 0");
	    }
	    break;
	}
    }
    bool milliReset = milliObj != NULL && IsEmpty(milliObj);
    bool secReset = secObj != NULL && IsEmpty(secObj);
    if (milliObj != NULL && !milliReset && secReset) {
	return BadLimitUsage(interp,
		"may only set -milliseconds if -seconds is not also being reset");
    }
    if (milliReset && !secReset) {
	return BadLimitUsage(interp,
		"may only reset -milliseconds if -seconds is also being reset");
    }
    if (secReset) {
	Kiv_LimitTypeReset(childInterp, LIMIT_TIME);
    } else if (milliObj != NULL || secObj != NULL) {
	SetDeadline(childInterp, milliObj, milli, secObj, sec);
    }
    if (scriptObj != NULL) {
	SetScriptLimitCallback(interp, LIMIT_TIME, childInterp, scriptObj);
    }
    if (granularityObj != NULL) {
	Kiv_LimitSetGranularity(childInterp, LIMIT_TIME, granularity);
    }
    Kiv_ResetResult(interp);
    return KIV_OK;
}

static int
ChildLimit(Kiv_Interp *interp, Kiv_Interp *childInterp, int first, int objc,
	Kiv_Obj *const objv[])
{
    static const char *const limitTypes[] = {"commands", "time", NULL};
    int index;

    if (Kiv_GetIndexFromObj(interp, objv[first], limitTypes, "limit type", 0,
	    &index) != KIV_OK) {
	return KIV_ERROR;
    }
    if (childInterp == interp) {
	return ErrorResult(interp, Kiv_NewStringObj(
		"limits on current interpreter inaccessible", -1), "KIV",
		"OPERATION", "INTERP", "SELF", (char *) NULL);
    }
    return index == 0 ? CommandLimit(interp, childInterp, first + 1, objc, objv)
	    : TimeLimit(interp, childInterp, first + 1, objc, objv);
}

static int
ChildMarkTrusted(Kiv_Interp *interp, Kiv_Interp *childInterp)
{
    if (Kiv_IsSafe(interp)) {
	return Unsafe(interp,
		"permission denied: safe interpreter cannot mark trusted");
    }
    ((Interp *) childInterp)->flags &= ~SAFE_INTERP;
    return KIV_OK;
}

static int
ChildRecursionLimit(Kiv_Interp *interp, Kiv_Interp *childInterp, int first,
	int objc, Kiv_Obj *const objv[])
{
    int limit;

    if (objc == first) {
	Kiv_SetObjResult(interp, Kiv_NewIntObj(Kiv_SetRecursionLimit(
		childInterp, 0)));
	return KIV_OK;
    }
    if (Kiv_IsSafe(interp)) {
	return Unsafe(interp, "permission denied: safe interpreters cannot "
		"change recursion limit");
    }
    if (Kiv_GetIntFromObj(interp, objv[first], &limit) != KIV_OK) {
	return KIV_ERROR;
    }
    if (limit <= 0) {
	return ErrorResult(interp, Kiv_NewStringObj(
		"recursion limit must be > 0", -1), "KIV", "OPERATION",
		"INTERP", "BADLIMIT", (char *) NULL);
    }
    Kiv_SetRecursionLimit(childInterp, limit);
    if (childInterp == interp && ((Interp *) interp)->numLevels > limit) {
	return ErrorResult(interp, Kiv_NewStringObj(
		"falling back due to new recursion limit", -1), "KIV",
		"RECURSION", (char *) NULL);
    }
    Kiv_SetObjResult(interp, objv[first]);
    return KIV_OK;
}

/* The child command's alias subcommand: the target is the caller. */
static int
ChildAlias(Kiv_Interp *interp, Kiv_Interp *childInterp, int first, int objc,
	Kiv_Obj *const objv[])
{
    if (objc == first + 1) {
	return AliasDescribe(interp, childInterp, objv[first]);
    }
    if (objc == first + 2 && IsEmpty(objv[first + 1])) {
	return AliasDelete(interp, childInterp, objv[first]);
    }
    return AliasCreate(interp, childInterp, interp, objv[first],
	    objv[first + 1], objc - first - 2, objv + first + 2);
}

/*
 * The operations of the subcommands: the child commands have the first
 * thirteen, `interp` all of them.
 */

enum SubcommandOp {
    OP_ALIAS, OP_ALIASES, OP_BGERROR, OP_DEBUG, OP_EVAL, OP_EXPOSE, OP_HIDE,
    OP_HIDDEN, OP_ISSAFE, OP_INVOKEHIDDEN, OP_LIMIT, OP_MARKTRUSTED,
    OP_RECURSIONLIMIT, OP_CANCEL, OP_CREATE, OP_DELETE, OP_EXISTS,
    OP_SLAVES, OP_SHARE, OP_TARGET, OP_TRANSFER
};

static int
RunChildSubcommand(int op, Kiv_Interp *interp, Kiv_Interp *childInterp,
	int first, int objc, Kiv_Obj *const objv[])
{
    Interp *childPtr = (Interp *) childInterp;

    switch (op) {
    case OP_ALIAS:
	return ChildAlias(interp, childInterp, first, objc, objv);
    case OP_ALIASES:
	Kiv_SetObjResult(interp, TableKeys(
		&InfoOf(childInterp)->child.aliasTable));
	return KIV_OK;
    case OP_BGERROR:
	return ChildBgerror(interp, childInterp, first, objc, objv);
    case OP_DEBUG:
	return ChildDebug(interp, childInterp, first, objc, objv);
    case OP_EVAL:
	return ChildEval(interp, childInterp, first, objc, objv);
    case OP_EXPOSE:
	return ChildExpose(interp, childInterp, first, objc, objv);
    case OP_HIDE:
	return ChildHide(interp, childInterp, first, objc, objv);
    case OP_HIDDEN:
	Kiv_SetObjResult(interp, childPtr->hiddenCommands
		? TableKeys(childPtr->hiddenCommands) : Kiv_NewObj());
	return KIV_OK;
    case OP_ISSAFE:
	Kiv_SetObjResult(interp, Kiv_NewIntObj(Kiv_IsSafe(childInterp)));
	return KIV_OK;
    case OP_INVOKEHIDDEN:
	return ChildInvokeHidden(interp, childInterp, first, objc, objv);
    case OP_LIMIT:
	return ChildLimit(interp, childInterp, first, objc, objv);
    case OP_MARKTRUSTED:
	return ChildMarkTrusted(interp, childInterp);
    case OP_RECURSIONLIMIT:
	return ChildRecursionLimit(interp, childInterp, first, objc, objv);
    }
    KivAssert(op == OP_SLAVES);
    Kiv_SetObjResult(interp, TableKeys(
	    &InfoOf(childInterp)->parent.childTable));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * The subcommands of `interp` alone.
 *
 *----------------------------------------------------------------------
 */

/*
 * `interp alias slavePath slaveCmd ?masterPath masterCmd? ?arg ...?`:
 * describe, delete (an empty third word or an empty target command), or
 * create.
 */

static int
InterpAlias(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Kiv_Interp *childInterp = GetInterp(interp, objv[2]);

    if (childInterp == NULL) {
	return KIV_ERROR;
    }
    if (objc == 4) {
	return AliasDescribe(interp, childInterp, objv[3]);
    }
    if (objc == 5 && IsEmpty(objv[4])) {
	return AliasDelete(interp, childInterp, objv[3]);
    }
    if (objc == 5) {
	Kiv_WrongNumArgs(interp, 2, objv,
		"slavePath slaveCmd ?masterPath masterCmd? ?arg ...?");
	return KIV_ERROR;
    }
    Kiv_Interp *targetInterp = GetInterp(interp, objv[4]);
    if (targetInterp == NULL) {
	return KIV_ERROR;
    }
    if (IsEmpty(objv[5])) {
	return AliasDelete(interp, childInterp, objv[3]);
    }
    return AliasCreate(interp, childInterp, targetInterp, objv[3], objv[5],
	    objc - 6, objv + 6);
}

static int
InterpCancel(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    static const char *const cancelOptions[] = {"-unwind", "--", NULL};
    Kiv_Interp *targetInterp = interp;
    int flags = 0, i, index;

    for (i = 2; i < objc && Kiv_GetString(objv[i])[0] == '-'; i++) {
	if (Kiv_GetIndexFromObj(interp, objv[i], cancelOptions, "option", 0,
		&index) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (index == 1) {
	    i++;
	    break;
	}
	flags |= KIV_CANCEL_UNWIND;
    }
    if (objc - i > 2) {
	Kiv_WrongNumArgs(interp, 2, objv, "?-unwind? ?--? ?path? ?result?");
	return KIV_ERROR;
    }
    if (i < objc && (targetInterp = GetInterp(interp, objv[i])) == NULL) {
	return KIV_ERROR;
    }
    return Kiv_CancelEval(targetInterp, objc - i == 2 ? objv[i + 1] : NULL,
	    NULL, flags);
}

/* The name "interpN" with the smallest N that names no command. */
static Kiv_Obj *
NewChildName(Kiv_Interp *interp)
{
    char name[32];

    for (int i = 0; ; i++) {
	snprintf(name, sizeof(name), "interp%d", i);
	if (Kiv_FindCommand(interp, name, NULL, KIV_GLOBAL_ONLY) == NULL) {
	    return Kiv_NewStringObj(name, -1);
	}
    }
}

static int
InterpCreate(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    static const char *const createOptions[] = {"-safe", "--", NULL};
    int safe = 0, i, index;

    for (i = 2; i < objc && Kiv_GetString(objv[i])[0] == '-'; i++) {
	if (Kiv_GetIndexFromObj(interp, objv[i], createOptions, "option", 0,
		&index) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (index == 1) {
	    i++;
	    break;
	}
	safe = 1;
    }
    if (objc - i > 1) {
	Kiv_WrongNumArgs(interp, 2, objv, "?-safe? ?--? ?path?");
	return KIV_ERROR;
    }
    Kiv_Obj *pathPtr = i < objc ? objv[i] : NewChildName(interp);
    Kiv_IncrRefCount(pathPtr);
    int code = CreateChild(interp, pathPtr, safe) ? KIV_OK : KIV_ERROR;
    if (code == KIV_OK) {
	Kiv_SetObjResult(interp, pathPtr);
    }
    Kiv_DecrRefCount(pathPtr);
    return code;
}

static int
InterpDelete(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    for (int i = 2; i < objc; i++) {
	Kiv_Interp *childInterp = GetInterp(interp, objv[i]);
	if (childInterp == NULL) {
	    return KIV_ERROR;
	}
	if (childInterp == interp) {
	    return ErrorResult(interp, Kiv_NewStringObj(
		    "cannot delete the current interpreter", -1), "KIV",
		    "OPERATION", "INTERP", "DELETESELF", (char *) NULL);
	}
	ChildRecord *childPtr = &InfoOf(childInterp)->child;
	Kiv_DeleteCommandFromToken(childPtr->parentInterp, childPtr->interpCmd);
    }
    return KIV_OK;
}

static int
InterpExists(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    bool exists = objc == 2 || GetInterp(interp, objv[2]) != NULL;

    Kiv_ResetResult(interp);
    Kiv_SetObjResult(interp, Kiv_NewIntObj(exists));
    return KIV_OK;
}

/*
 * `interp share` and `interp transfer`. Interim: only the standard
 * channels exist, and every interpreter has them without registering, so
 * once one is found there is nothing to register or unregister.
 */

static bool
IsStandardChannelName(const char *name)
{
    return strcmp(name, "stdin") == 0 || strcmp(name, "stdout") == 0
	    || strcmp(name, "stderr") == 0;
}

static int
InterpChannel(Kiv_Interp *interp, Kiv_Obj *const objv[])
{
    Kiv_Interp *srcInterp = GetInterp(interp, objv[2]);

    if (srcInterp == NULL || GetInterp(interp, objv[4]) == NULL) {
	return KIV_ERROR;
    }
    const char *name = Kiv_GetString(objv[3]);
    if (!IsStandardChannelName(name)) {
	ErrorResult(srcInterp, Kiv_ObjPrintf("can not find channel named "
		"\"%s\"", name), "KIV", "LOOKUP", "CHANNEL", name,
		(char *) NULL);
	Kiv_TransferResult(srcInterp, KIV_ERROR, interp);
	return KIV_ERROR;
    }
    return KIV_OK;
}

static int
InterpTarget(Kiv_Interp *interp, Kiv_Obj *const objv[])
{
    Kiv_Interp *childInterp = GetInterp(interp, objv[2]);

    if (childInterp == NULL) {
	return KIV_ERROR;
    }
    const char *aliasName = Kiv_GetString(objv[3]);
    const char *path = Kiv_GetString(objv[2]);
    Alias *aliasPtr = FindAlias(childInterp, objv[3]);
    if (aliasPtr == NULL) {
	return ErrorResult(interp, Kiv_ObjPrintf(
		"alias \"%s\" in path \"%s\" not found", aliasName, path),
		"KIV", "LOOKUP", "ALIAS", aliasName, (char *) NULL);
    }
    if (Kiv_GetInterpPath(interp, aliasPtr->targetInterp) != KIV_OK) {
	return ErrorResult(interp, Kiv_ObjPrintf("target interpreter for "
		"alias \"%s\" in path \"%s\" is not my descendant", aliasName,
		path), "KIV", "OPERATION", "INTERP", "TARGETSHROUDED",
		(char *) NULL);
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * The `interp` command and the child commands. Both take their
 * subcommand from a table that also gives the accepted word counts.
 *
 *----------------------------------------------------------------------
 */

/*
 * SubcommandInfo --
 *
 *	One subcommand: its operation, the word counts it accepts (maxObjc -1:
 *	any), its usage text, and for `interp` whether objv[2] is the path of
 *	the interpreter it works on (the invoking one when absent).
 */

typedef struct SubcommandInfo {
    const char *name;			/* Subcommand name; NULL ends. */
    int op;				/* A SubcommandOp. */
    int minObjc;			/* Fewest words of the command. */
    int maxObjc;			/* Most words, or -1. */
    int takesPath;			/* objv[2] names the interpreter. */
    const char *usage;			/* After the first two words. */
} SubcommandInfo;

static const SubcommandInfo interpSubcommands[] = {
    {"alias", OP_ALIAS, 4, -1, 0,
	"slavePath slaveCmd ?masterPath masterCmd? ?arg ...?"},
    {"aliases", OP_ALIASES, 2, 3, 1, "?path?"},
    {"bgerror", OP_BGERROR, 3, 4, 1, "path ?cmdPrefix?"},
    {"cancel", OP_CANCEL, 2, -1, 0, "?-unwind? ?--? ?path? ?result?"},
    {"create", OP_CREATE, 2, -1, 0, "?-safe? ?--? ?path?"},
    {"debug", OP_DEBUG, 3, 5, 1, "path ?-frame ?bool??"},
    {"delete", OP_DELETE, 2, -1, 0, "?path ...?"},
    {"eval", OP_EVAL, 4, -1, 1, "path arg ?arg ...?"},
    {"exists", OP_EXISTS, 2, 3, 0, "?path?"},
    {"expose", OP_EXPOSE, 4, 5, 1, "path hiddenCmdName ?cmdName?"},
    {"hide", OP_HIDE, 4, 5, 1, "path cmdName ?hiddenCmdName?"},
    {"hidden", OP_HIDDEN, 2, 3, 1, "?path?"},
    {"issafe", OP_ISSAFE, 2, 3, 1, "?path?"},
    {"invokehidden", OP_INVOKEHIDDEN, 4, -1, 1,
	"path ?-namespace ns? ?-global? ?--? cmd ?arg ..?"},
    {"limit", OP_LIMIT, 4, -1, 1, "path limitType ?-option value ...?"},
    {"marktrusted", OP_MARKTRUSTED, 3, 3, 1, "path"},
    {"recursionlimit", OP_RECURSIONLIMIT, 3, 4, 1, "path ?newlimit?"},
    {"slaves", OP_SLAVES, 2, 3, 1, "?path?"},
    {"share", OP_SHARE, 5, 5, 0, "srcPath channelId destPath"},
    {"target", OP_TARGET, 4, 4, 0, "path alias"},
    {"transfer", OP_TRANSFER, 5, 5, 0, "srcPath channelId destPath"},
    {NULL, 0, 0, 0, 0, NULL}
};

static const SubcommandInfo childSubcommands[] = {
    {"alias", OP_ALIAS, 3, -1, 0, "aliasName ?targetName? ?arg ...?"},
    {"aliases", OP_ALIASES, 2, 2, 0, NULL},
    {"bgerror", OP_BGERROR, 2, 3, 0, "?cmdPrefix?"},
    {"debug", OP_DEBUG, 2, 4, 0, "?-frame ?bool??"},
    {"eval", OP_EVAL, 3, -1, 0, "arg ?arg ...?"},
    {"expose", OP_EXPOSE, 3, 4, 0, "hiddenCmdName ?cmdName?"},
    {"hide", OP_HIDE, 3, 4, 0, "cmdName ?hiddenCmdName?"},
    {"hidden", OP_HIDDEN, 2, 2, 0, NULL},
    {"issafe", OP_ISSAFE, 2, 2, 0, NULL},
    {"invokehidden", OP_INVOKEHIDDEN, 3, -1, 0,
	"?-namespace ns? ?-global? ?--? cmd ?arg ..?"},
    {"limit", OP_LIMIT, 3, -1, 0, "limitType ?-option value ...?"},
    {"marktrusted", OP_MARKTRUSTED, 2, 2, 0, NULL},
    {"recursionlimit", OP_RECURSIONLIMIT, 2, 3, 0, "?newlimit?"},
    {NULL, 0, 0, 0, 0, NULL}
};

/* The subcommand of objv[1] from a table, with its word count checked. */
static const SubcommandInfo *
GetSubcommand(Kiv_Interp *interp, const SubcommandInfo *table, int objc,
	Kiv_Obj *const objv[])
{
    int index;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "cmd ?arg ...?");
	return NULL;
    }
    if (Kiv_GetIndexFromObjStruct(interp, objv[1], table,
	    (int) sizeof(SubcommandInfo), "option", 0, &index) != KIV_OK) {
	return NULL;
    }
    const SubcommandInfo *infoPtr = &table[index];
    if (objc < infoPtr->minObjc || (infoPtr->maxObjc >= 0
	    && objc > infoPtr->maxObjc)) {
	Kiv_WrongNumArgs(interp, 2, objv, infoPtr->usage);
	return NULL;
    }
    return infoPtr;
}

static int
NRInterpCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    const SubcommandInfo *infoPtr = GetSubcommand(interp, interpSubcommands,
	    objc, objv);

    if (infoPtr == NULL) {
	return KIV_ERROR;
    }
    if (infoPtr->takesPath) {
	Kiv_Interp *childInterp = objc > 2 ? GetInterp(interp, objv[2])
		: interp;
	if (childInterp == NULL) {
	    return KIV_ERROR;
	}
	return RunChildSubcommand(infoPtr->op, interp, childInterp, 3, objc,
		objv);
    }
    switch (infoPtr->op) {
    case OP_ALIAS:
	return InterpAlias(interp, objc, objv);
    case OP_CANCEL:
	return InterpCancel(interp, objc, objv);
    case OP_CREATE:
	return InterpCreate(interp, objc, objv);
    case OP_DELETE:
	return InterpDelete(interp, objc, objv);
    case OP_EXISTS:
	return InterpExists(interp, objc, objv);
    case OP_TARGET:
	return InterpTarget(interp, objv);
    }
    KivAssert(infoPtr->op == OP_SHARE || infoPtr->op == OP_TRANSFER);
    return InterpChannel(interp, objv);
}

static int
InterpObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, NRInterpCmd, clientData, objc, objv);
}

static int
NRChildCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    const SubcommandInfo *infoPtr = GetSubcommand(interp, childSubcommands,
	    objc, objv);

    if (infoPtr == NULL) {
	return KIV_ERROR;
    }
    return RunChildSubcommand(infoPtr->op, interp,
	    ((ChildRecord *) clientData)->childInterp, 2, objc, objv);
}

static int
ChildObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, NRChildCmd, clientData, objc, objv);
}

/*
 *----------------------------------------------------------------------
 *
 * KivSetSlaveCancelFlags --
 *
 *	Passes a cancellation on to every descendant: without cancel flags
 *	their cancellation is reset, with KIV_CANCEL_UNWIND they are
 *	canceled and unwinding, otherwise only canceled.
 *
 *----------------------------------------------------------------------
 */

void
KivSetSlaveCancelFlags(Kiv_Interp *interp, int flags, int force)
{
    InterpInfo *infoPtr = InfoOf(interp);
    Kiv_HashSearch search;

    flags &= INTERP_CANCELED | KIV_CANCEL_UNWIND;
    if (infoPtr == NULL) {
	return;
    }
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(
	    &infoPtr->parent.childTable, &search); hPtr != NULL;
	    hPtr = Kiv_NextHashEntry(&search)) {
	Kiv_Interp *childInterp = ((ChildRecord *)
		Kiv_GetHashValue(hPtr))->childInterp;
	if (flags == 0) {
	    KivResetCancellation(childInterp, force);
	} else {
	    ((Interp *) childInterp)->flags |= INTERP_CANCELED
		    | ((flags & KIV_CANCEL_UNWIND) ? INTERP_UNWINDING : 0);
	}
	KivSetSlaveCancelFlags(childInterp, flags, force);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivInterpInit --
 *
 *	Gives a new interpreter its bookkeeping, kept as associated data so
 *	that it goes after the commands, and the `interp` command.
 *
 *----------------------------------------------------------------------
 */

void
KivInterpInit(Kiv_Interp *interp)
{
    InterpInfo *infoPtr = (InterpInfo *) Kiv_Alloc(sizeof(InterpInfo));

    Kiv_InitHashTable(&infoPtr->parent.childTable, KIV_STRING_KEYS);
    infoPtr->parent.targetsPtr = NULL;
    infoPtr->child.parentInterp = NULL;
    infoPtr->child.childEntry = NULL;
    infoPtr->child.childInterp = interp;
    infoPtr->child.interpCmd = NULL;
    Kiv_InitHashTable(&infoPtr->child.aliasTable, KIV_STRING_KEYS);
    ((Interp *) interp)->childInfo = infoPtr;
    Kiv_SetAssocData(interp, "kivInterp", InterpInfoDeleteProc, infoPtr);
    Kiv_NRCreateCommand(interp, "interp", InterpObjCmd, NRInterpCmd, NULL,
	    NULL);
}
