/*
 * kivBasic.cpp --
 *
 *	Interpreters and command dispatch: creating and deleting an
 *	interpreter, its associated data, the command table operations, the
 *	single dispatch path that every command invocation takes, the
 *	non-recursive evaluation machinery built on a stack of callbacks
 *	(a command that evaluates more script pushes callbacks and returns to
 *	the trampoline instead of recursing), direct evaluation of script
 *	text, asynchronous handlers, cancellation and deferred freeing.
 */

#include "kivCompile.h"

#include <limits.h>
#include <stdio.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>

#define MAX_NESTING_DEPTH	1000	/* Default of maxNestingDepth. */
#define EXEC_STACK_WORDS	2000	/* Initial words of the stack. */
#define NUM_STATIC_WORDS	20	/* Words of a command kept inline. */

static_assert(sizeof(NRCallback) <= sizeof(Kiv_Obj),
	"callback records are taken from the value-record cache");

/*
 *----------------------------------------------------------------------
 *
 * Deferred freeing: Kiv_Preserve / Kiv_Release / Kiv_EventuallyFree.
 *
 *----------------------------------------------------------------------
 */

/*
 * Reference --
 *
 *	One preserved pointer in the process-wide array.
 */

struct Reference {
    ClientData clientData;		/* The preserved pointer. */
    int refCount;			/* Preserves not yet released. */
    int mustFree;			/* Kiv_EventuallyFree was called. */
    Kiv_FreeProc *freeProc;		/* How to free it then. */
};

static Reference *refArray = NULL;	/* The preserved pointers. */
static int refSpace = 0;		/* Slots allocated in refArray. */
static int refInUse = 0;		/* Slots used. */
static pthread_mutex_t preserveLock = PTHREAD_MUTEX_INITIALIZER;

static void
FreeWithProc(ClientData clientData, Kiv_FreeProc *freeProc)
{
    if (freeProc == KIV_DYNAMIC) {
	Kiv_Free((char *) clientData);
    } else if (freeProc != KIV_STATIC) {
	freeProc((char *) clientData);
    }
}

static Reference *
FindReference(ClientData clientData)
{
    for (int i = 0; i < refInUse; i++) {
	if (refArray[i].clientData == clientData) {
	    return &refArray[i];
	}
    }
    return NULL;
}

extern "C" void
Kiv_Preserve(ClientData clientData)
{
    pthread_mutex_lock(&preserveLock);
    Reference *refPtr = FindReference(clientData);
    if (refPtr == NULL) {
	if (refInUse == refSpace) {
	    refSpace = refSpace ? 2 * refSpace : 2;
	    refArray = (Reference *) Kiv_Realloc((char *) refArray,
		    refSpace * sizeof(Reference));
	}
	refPtr = &refArray[refInUse++];
	refPtr->clientData = clientData;
	refPtr->refCount = 0;
	refPtr->mustFree = 0;
	refPtr->freeProc = NULL;
    }
    refPtr->refCount++;
    pthread_mutex_unlock(&preserveLock);
}

extern "C" void
Kiv_Release(ClientData clientData)
{
    pthread_mutex_lock(&preserveLock);
    Reference *refPtr = FindReference(clientData);
    if (refPtr == NULL) {
	pthread_mutex_unlock(&preserveLock);
	Kiv_Panic("Kiv_Release couldn't find reference for %p", clientData);
    }
    if (--refPtr->refCount > 0) {
	pthread_mutex_unlock(&preserveLock);
	return;
    }
    int mustFree = refPtr->mustFree;
    Kiv_FreeProc *freeProc = refPtr->freeProc;
    *refPtr = refArray[--refInUse];
    pthread_mutex_unlock(&preserveLock);
    if (mustFree) {
	FreeWithProc(clientData, freeProc);
    }
}

extern "C" void
Kiv_EventuallyFree(ClientData clientData, Kiv_FreeProc *freeProc)
{
    pthread_mutex_lock(&preserveLock);
    Reference *refPtr = FindReference(clientData);
    if (refPtr != NULL) {
	if (refPtr->mustFree) {
	    pthread_mutex_unlock(&preserveLock);
	    Kiv_Panic("Kiv_EventuallyFree called twice for %p", clientData);
	}
	refPtr->mustFree = 1;
	refPtr->freeProc = freeProc;
	pthread_mutex_unlock(&preserveLock);
	return;
    }
    pthread_mutex_unlock(&preserveLock);
    FreeWithProc(clientData, freeProc);
}

/*
 * KivHandleRecord --
 *
 *	A counted record naming a pointer that may go away first.
 */

struct KivHandleRecord {
    void *ptr;				/* The pointer, NULL once freed. */
    int refCount;			/* Holders of the handle. */
};

KivHandle
KivHandleCreate(void *ptr)
{
    KivHandle handle = (KivHandle) Kiv_Alloc(sizeof(KivHandleRecord));

    handle->ptr = ptr;
    handle->refCount = 0;
    return handle;
}

void
KivHandleFree(KivHandle handle)
{
    handle->ptr = NULL;
    if (handle->refCount == 0) {
	Kiv_Free((char *) handle);
    }
}

KivHandle
KivHandlePreserve(KivHandle handle)
{
    handle->refCount++;
    return handle;
}

void
KivHandleRelease(KivHandle handle)
{
    if (--handle->refCount == 0 && handle->ptr == NULL) {
	Kiv_Free((char *) handle);
    }
}

void *
KivHandleGet(KivHandle handle)
{
    return handle->ptr;
}

/*
 *----------------------------------------------------------------------
 *
 * Asynchronous handlers: marked from any thread (or a signal handler),
 * run later in the creating thread by Kiv_AsyncInvoke.
 *
 *----------------------------------------------------------------------
 */

struct AsyncThreadData;

/*
 * Kiv_AsyncHandler_ --
 *
 *	One handler in its thread's list.
 */

struct Kiv_AsyncHandler_ {
    int ready;				/* Marked and not yet run. */
    Kiv_AsyncHandler nextPtr;		/* Next in the thread's list. */
    Kiv_AsyncProc *proc;		/* Called with clientData, interp and
					 * the current code. */
    ClientData clientData;		/* Its first argument. */
    AsyncThreadData *originTsd;		/* The creating thread's list. */
    Kiv_ThreadId originThrdId;		/* The creating thread. */
};

/*
 * AsyncThreadData --
 *
 *	A thread's handlers and flags; the lock guards all of it, since
 *	marking happens in other threads.
 */

struct AsyncThreadData {
    Kiv_AsyncHandler firstHandler = NULL;/* The handlers, oldest first. */
    Kiv_AsyncHandler lastHandler = NULL;/* The newest one. */
    int asyncReady = 0;			/* Some handler is marked. */
    int asyncActive = 0;		/* Kiv_AsyncInvoke is running them. */
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
					/* Guards all of the above. */
};

static thread_local AsyncThreadData asyncData;

extern "C" Kiv_AsyncHandler
Kiv_AsyncCreate(Kiv_AsyncProc *proc, ClientData clientData)
{
    AsyncThreadData *tsdPtr = &asyncData;
    Kiv_AsyncHandler asyncPtr = (Kiv_AsyncHandler)
	    Kiv_Alloc(sizeof(struct Kiv_AsyncHandler_));

    asyncPtr->ready = 0;
    asyncPtr->nextPtr = NULL;
    asyncPtr->proc = proc;
    asyncPtr->clientData = clientData;
    asyncPtr->originTsd = tsdPtr;
    asyncPtr->originThrdId = Kiv_GetCurrentThread();
    pthread_mutex_lock(&tsdPtr->lock);
    if (tsdPtr->firstHandler == NULL) {
	tsdPtr->firstHandler = asyncPtr;
    } else {
	tsdPtr->lastHandler->nextPtr = asyncPtr;
    }
    tsdPtr->lastHandler = asyncPtr;
    pthread_mutex_unlock(&tsdPtr->lock);
    return asyncPtr;
}

/*
 * Interim: waking the creating thread's notifier arrives with the event
 * loop; a thread blocked in an event wait notices the mark only on its next
 * wake-up.
 */

extern "C" void
Kiv_AsyncMark(Kiv_AsyncHandler async)
{
    AsyncThreadData *tsdPtr = async->originTsd;

    pthread_mutex_lock(&tsdPtr->lock);
    async->ready = 1;
    if (!tsdPtr->asyncActive) {
	tsdPtr->asyncReady = 1;
    }
    pthread_mutex_unlock(&tsdPtr->lock);
}

extern "C" int
Kiv_AsyncInvoke(Kiv_Interp *interp, int code)
{
    AsyncThreadData *tsdPtr = &asyncData;

    pthread_mutex_lock(&tsdPtr->lock);
    if (!tsdPtr->asyncReady) {
	pthread_mutex_unlock(&tsdPtr->lock);
	return code;
    }
    tsdPtr->asyncReady = 0;
    tsdPtr->asyncActive = 1;
    if (interp == NULL) {
	code = KIV_OK;
    }
    for (;;) {
	Kiv_AsyncHandler asyncPtr = tsdPtr->firstHandler;
	while (asyncPtr != NULL && !asyncPtr->ready) {
	    asyncPtr = asyncPtr->nextPtr;
	}
	if (asyncPtr == NULL) {
	    break;
	}
	asyncPtr->ready = 0;
	pthread_mutex_unlock(&tsdPtr->lock);
	code = asyncPtr->proc(asyncPtr->clientData, interp, code);
	pthread_mutex_lock(&tsdPtr->lock);
    }
    tsdPtr->asyncActive = 0;
    pthread_mutex_unlock(&tsdPtr->lock);
    return code;
}

extern "C" void
Kiv_AsyncDelete(Kiv_AsyncHandler async)
{
    AsyncThreadData *tsdPtr = async->originTsd;

    if (async->originThrdId != Kiv_GetCurrentThread()) {
	Kiv_Panic("Kiv_AsyncDelete: async handler deleted by the wrong thread");
    }
    pthread_mutex_lock(&tsdPtr->lock);
    Kiv_AsyncHandler prevPtr = NULL, asyncPtr = tsdPtr->firstHandler;
    while (asyncPtr != NULL && asyncPtr != async) {
	prevPtr = asyncPtr;
	asyncPtr = asyncPtr->nextPtr;
    }
    if (asyncPtr == NULL) {
	pthread_mutex_unlock(&tsdPtr->lock);
	Kiv_Panic("Kiv_AsyncDelete: cannot find async handler");
    }
    if (prevPtr == NULL) {
	tsdPtr->firstHandler = asyncPtr->nextPtr;
    } else {
	prevPtr->nextPtr = asyncPtr->nextPtr;
    }
    if (tsdPtr->lastHandler == asyncPtr) {
	tsdPtr->lastHandler = prevPtr;
    }
    pthread_mutex_unlock(&tsdPtr->lock);
    Kiv_Free((char *) asyncPtr);
}

extern "C" int
Kiv_AsyncReady(void)
{
    return asyncData.asyncReady;
}

/*
 *----------------------------------------------------------------------
 *
 * Cancellation: Kiv_CancelEval may be called from any thread; it marks the
 * interpreter's asynchronous handler, which sets the cancel flags in the
 * interpreter's own thread.
 *
 *----------------------------------------------------------------------
 */

/*
 * CancelInfo --
 *
 *	The cancellation request of one interpreter, in the process-wide
 *	table under cancelLock.
 */

struct CancelInfo {
    Interp *interp;			/* The interpreter. */
    Kiv_AsyncHandler async;		/* Its handler (CancelEvalProc). */
    char *result;			/* Copy of the message, or NULL. */
    int length;				/* Its bytes. */
    ClientData clientData;		/* Caller's data of the request. */
    int flags;				/* KIV_CANCEL_UNWIND, ... */
};

static Kiv_HashTable cancelTable;	/* Interp -> CancelInfo. */
static int cancelTableInitialized = 0;
static pthread_mutex_t cancelLock = PTHREAD_MUTEX_INITIALIZER;

static int
CancelEvalProc(ClientData clientData, Kiv_Interp *, int code)
{
    CancelInfo *cancelInfo = (CancelInfo *) clientData;

    pthread_mutex_lock(&cancelLock);
    Interp *iPtr = cancelInfo->interp;
    if (iPtr != NULL) {
	iPtr->flags |= INTERP_CANCELED;
	if (cancelInfo->flags & KIV_CANCEL_UNWIND) {
	    iPtr->flags |= INTERP_UNWINDING;
	}
	KivSetSlaveCancelFlags((Kiv_Interp *) iPtr,
		cancelInfo->flags | INTERP_CANCELED, 0);
	Kiv_SetStringObj(iPtr->asyncCancelMsg,
		cancelInfo->result ? cancelInfo->result : "",
		cancelInfo->length);
	if (cancelInfo->result != NULL) {
	    Kiv_Free(cancelInfo->result);
	    cancelInfo->result = NULL;
	    cancelInfo->length = 0;
	}
    }
    pthread_mutex_unlock(&cancelLock);
    return code;
}

static void
RegisterCancellation(Interp *iPtr)
{
    int isNew;
    CancelInfo *cancelInfo = (CancelInfo *) Kiv_Alloc(sizeof(CancelInfo));

    cancelInfo->interp = iPtr;
    cancelInfo->async = Kiv_AsyncCreate(CancelEvalProc, cancelInfo);
    cancelInfo->result = NULL;
    cancelInfo->length = 0;
    cancelInfo->clientData = NULL;
    cancelInfo->flags = 0;
    iPtr->asyncCancel = cancelInfo->async;
    iPtr->asyncCancelMsg = Kiv_NewObj();
    Kiv_IncrRefCount(iPtr->asyncCancelMsg);
    pthread_mutex_lock(&cancelLock);
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&cancelTable, (char *) iPtr,
	    &isNew);
    Kiv_SetHashValue(hPtr, cancelInfo);
    pthread_mutex_unlock(&cancelLock);
}

static void
UnregisterCancellation(Interp *iPtr)
{
    pthread_mutex_lock(&cancelLock);
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&cancelTable, (char *) iPtr);
    CancelInfo *cancelInfo = (CancelInfo *) Kiv_GetHashValue(hPtr);
    if (cancelInfo->result != NULL) {
	Kiv_Free(cancelInfo->result);
    }
    Kiv_Free((char *) cancelInfo);
    Kiv_DeleteHashEntry(hPtr);
    pthread_mutex_unlock(&cancelLock);
    Kiv_AsyncDelete(iPtr->asyncCancel);
    iPtr->asyncCancel = NULL;
    Kiv_DecrRefCount(iPtr->asyncCancelMsg);
    iPtr->asyncCancelMsg = NULL;
}

extern "C" int
Kiv_CancelEval(Kiv_Interp *interp, Kiv_Obj *resultObjPtr,
	ClientData clientData, int flags)
{
    if (interp == NULL) {
	return KIV_ERROR;
    }
    pthread_mutex_lock(&cancelLock);
    Kiv_HashEntry *hPtr = cancelTableInitialized
	    ? Kiv_FindHashEntry(&cancelTable, (char *) interp) : NULL;
    if (hPtr == NULL) {
	pthread_mutex_unlock(&cancelLock);
	return KIV_ERROR;
    }
    CancelInfo *cancelInfo = (CancelInfo *) Kiv_GetHashValue(hPtr);
    if (cancelInfo->result != NULL) {
	Kiv_Free(cancelInfo->result);
	cancelInfo->result = NULL;
	cancelInfo->length = 0;
    }
    if (resultObjPtr != NULL) {
	int length;
	Kiv_IncrRefCount(resultObjPtr);
	const char *bytes = Kiv_GetStringFromObj(resultObjPtr, &length);
	cancelInfo->result = Kiv_Alloc((unsigned) length + 1);
	memcpy(cancelInfo->result, bytes, (size_t) length + 1);
	cancelInfo->length = length;
	Kiv_DecrRefCount(resultObjPtr);
    }
    cancelInfo->clientData = clientData;
    cancelInfo->flags = flags;
    Kiv_AsyncMark(cancelInfo->async);
    pthread_mutex_unlock(&cancelLock);
    return KIV_OK;
}

extern "C" int
Kiv_Canceled(Kiv_Interp *interp, int flags)
{
    Interp *iPtr = (Interp *) interp;

    if (!(iPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING))) {
	return KIV_OK;
    }
    iPtr->flags &= ~INTERP_CANCELED;
    bool unwinding = (iPtr->flags & INTERP_UNWINDING) != 0;
    if ((flags & KIV_CANCEL_UNWIND) && !unwinding) {
	return KIV_OK;
    }
    if (flags & KIV_LEAVE_ERR_MSG) {
	int length;
	const char *message = Kiv_GetStringFromObj(iPtr->asyncCancelMsg,
		&length);
	if (length == 0) {
	    message = unwinding ? "eval unwound" : "eval canceled";
	}
	Kiv_SetObjResult(interp, Kiv_NewStringObj(message, -1));
	Kiv_SetErrorCode(interp, "KIV", "CANCEL",
		unwinding ? "IUNWIND" : "ICANCEL", message, (char *) NULL);
    }
    return KIV_ERROR;
}

void
KivResetCancellation(Kiv_Interp *interp, int force)
{
    Interp *iPtr = (Interp *) interp;

    if (force || iPtr->numLevels == 0) {
	iPtr->flags &= ~(INTERP_CANCELED | INTERP_UNWINDING);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * The built-in command table. A row without a value procedure, a compiler
 * and an NRE procedure is a fatal table error.
 *
 *----------------------------------------------------------------------
 */

#define CMD_IS_SAFE 1			/* Stays visible in safe interps. */

/*
 * CmdInfo --
 *
 *	One row of the built-in table. Legal flags: 0, CMD_IS_SAFE,
 *	CMD_COMPILES_EXPANSION, or both.
 */

struct CmdInfo {
    const char *name;			/* Command name. */
    Kiv_ObjCmdProc *objProc;		/* Value procedure, or NULL. */
    KivCompileProc *compileProc;	/* Inline compiler, or NULL. */
    Kiv_ObjCmdProc *nreProc;		/* NRE procedure, or NULL. */
    int flags;				/* CMD_* bits as above. */
};

static const CmdInfo builtInCmds[] = {
    {"append",		Kiv_AppendObjCmd,	KivCompileAppendCmd,
						NULL, CMD_IS_SAFE},
    {"apply",		Kiv_ApplyObjCmd,	NULL,
						KivNRApplyObjCmd, CMD_IS_SAFE},
    {"break",		Kiv_BreakObjCmd,	KivCompileBreakCmd,
						NULL, CMD_IS_SAFE},
    {"case",		Kiv_CaseObjCmd,		NULL,	NULL, CMD_IS_SAFE},
    {"catch",		Kiv_CatchObjCmd,	KivCompileCatchCmd,
						KivNRCatchObjCmd, CMD_IS_SAFE},
    {"concat",		Kiv_ConcatObjCmd,	NULL,	NULL, CMD_IS_SAFE},
    {"continue",	Kiv_ContinueObjCmd,	KivCompileContinueCmd,
						NULL, CMD_IS_SAFE},
    {"coroutine",	NULL,			NULL,
						KivNRCoroutineObjCmd, CMD_IS_SAFE},
    {"error",		Kiv_ErrorObjCmd,	KivCompileErrorCmd,
						NULL, CMD_IS_SAFE},
    {"eval",		Kiv_EvalObjCmd,		NULL,
						KivNREvalObjCmd, CMD_IS_SAFE},
    {"expr",		Kiv_ExprObjCmd,		KivCompileExprCmd,
						KivNRExprObjCmd, CMD_IS_SAFE},
    {"for",		Kiv_ForObjCmd,		KivCompileForCmd,
						KivNRForObjCmd, CMD_IS_SAFE},
    {"foreach",		Kiv_ForeachObjCmd,	KivCompileForeachCmd,
						KivNRForeachObjCmd, CMD_IS_SAFE},
    {"format",		Kiv_FormatObjCmd,	KivCompileFormatCmd,
						NULL, CMD_IS_SAFE},
    {"global",		Kiv_GlobalObjCmd,	KivCompileGlobalCmd,
						NULL, CMD_IS_SAFE},
    {"if",		Kiv_IfObjCmd,		KivCompileIfCmd,
						KivNRIfObjCmd, CMD_IS_SAFE},
    {"incr",		Kiv_IncrObjCmd,		KivCompileIncrCmd,
						NULL, CMD_IS_SAFE},
    {"join",		Kiv_JoinObjCmd,		NULL,	NULL, CMD_IS_SAFE},
    {"lappend",		Kiv_LappendObjCmd,	KivCompileLappendCmd,
						NULL, CMD_IS_SAFE},
    {"lassign",		Kiv_LassignObjCmd,	KivCompileLassignCmd,
						NULL, CMD_IS_SAFE},
    {"lindex",		Kiv_LindexObjCmd,	KivCompileLindexCmd,
						NULL, CMD_IS_SAFE},
    {"linsert",		Kiv_LinsertObjCmd,	NULL,	NULL, CMD_IS_SAFE},
    {"list",		Kiv_ListObjCmd,		KivCompileListCmd,
						NULL, CMD_IS_SAFE | CMD_COMPILES_EXPANSION},
    {"llength",		Kiv_LlengthObjCmd,	KivCompileLlengthCmd,
						NULL, CMD_IS_SAFE},
    {"lmap",		Kiv_LmapObjCmd,		KivCompileLmapCmd,
						KivNRLmapObjCmd, CMD_IS_SAFE},
    {"lrange",		Kiv_LrangeObjCmd,	KivCompileLrangeCmd,
						NULL, CMD_IS_SAFE},
    {"lrepeat",		Kiv_LrepeatObjCmd,	NULL,	NULL, CMD_IS_SAFE},
    {"lreplace",	Kiv_LreplaceObjCmd,	KivCompileLreplaceCmd,
						NULL, CMD_IS_SAFE},
    {"lreverse",	Kiv_LreverseObjCmd,	NULL,	NULL, CMD_IS_SAFE},
    {"lsearch",		Kiv_LsearchObjCmd,	NULL,	NULL, CMD_IS_SAFE},
    {"lset",		Kiv_LsetObjCmd,		KivCompileLsetCmd,
						NULL, CMD_IS_SAFE},
    {"lsort",		Kiv_LsortObjCmd,	NULL,	NULL, CMD_IS_SAFE},
    {"proc",		Kiv_ProcObjCmd,		NULL,	NULL, CMD_IS_SAFE},
    {"regexp",		Kiv_RegexpObjCmd,	KivCompileRegexpCmd,
						NULL, CMD_IS_SAFE},
    {"regsub",		Kiv_RegsubObjCmd,	KivCompileRegsubCmd,
						NULL, CMD_IS_SAFE},
    {"rename",		Kiv_RenameObjCmd,	NULL,	NULL, CMD_IS_SAFE},
    {"return",		Kiv_ReturnObjCmd,	KivCompileReturnCmd,
						NULL, CMD_IS_SAFE},
    {"scan",		Kiv_ScanObjCmd,		NULL,	NULL, CMD_IS_SAFE},
    {"set",		Kiv_SetObjCmd,		KivCompileSetCmd,
						NULL, CMD_IS_SAFE},
    {"split",		Kiv_SplitObjCmd,	NULL,	NULL, CMD_IS_SAFE},
    {"subst",		Kiv_SubstObjCmd,	KivCompileSubstCmd,
						KivNRSubstObjCmd, CMD_IS_SAFE},
    {"switch",		Kiv_SwitchObjCmd,	KivCompileSwitchCmd,
						KivNRSwitchObjCmd, CMD_IS_SAFE},
    {"tailcall",	NULL,			KivCompileTailcallCmd,
						KivNRTailcallObjCmd, CMD_IS_SAFE},
    {"throw",		Kiv_ThrowObjCmd,	KivCompileThrowCmd,
						NULL, CMD_IS_SAFE},
    {"trace",		Kiv_TraceObjCmd,	NULL,	NULL, CMD_IS_SAFE},
    {"try",		Kiv_TryObjCmd,		KivCompileTryCmd,
						KivNRTryObjCmd, CMD_IS_SAFE},
    {"unset",		Kiv_UnsetObjCmd,	KivCompileUnsetCmd,
						NULL, CMD_IS_SAFE},
    {"uplevel",		Kiv_UplevelObjCmd,	NULL,
						KivNRUplevelObjCmd, CMD_IS_SAFE},
    {"upvar",		Kiv_UpvarObjCmd,	KivCompileUpvarCmd,
						NULL, CMD_IS_SAFE},
    {"variable",	Kiv_VariableObjCmd,	KivCompileVariableCmd,
						NULL, CMD_IS_SAFE},
    {"while",		Kiv_WhileObjCmd,	KivCompileWhileCmd,
						KivNRWhileObjCmd, CMD_IS_SAFE},
    {"yield",		NULL,			KivCompileYieldCmd,
						KivNRYieldObjCmd, CMD_IS_SAFE},
    {"yieldto",		NULL,			NULL,
						KivNRYieldToObjCmd, CMD_IS_SAFE},
    {"exit",		Kiv_ExitObjCmd,		NULL,	NULL, 0},
    {"puts",		Kiv_PutsObjCmd,		NULL,	NULL, CMD_IS_SAFE},
    {"source",		Kiv_SourceObjCmd,	NULL,	NULL, 0},
    {"time",		Kiv_TimeObjCmd,		NULL,	NULL, CMD_IS_SAFE},
    {NULL,		NULL,			NULL,	NULL, 0},
};

/* A new command record in an entry of its namespace's table. */
static Command *
NewCommand(Namespace *nsPtr, Kiv_HashEntry *hPtr)
{
    Command *cmdPtr = (Command *) Kiv_Alloc(sizeof(Command));

    memset(cmdPtr, 0, sizeof(Command));
    cmdPtr->entry = hPtr;
    cmdPtr->ns = nsPtr;
    cmdPtr->refCount = 1;
    Kiv_SetHashValue(hPtr, cmdPtr);
    return cmdPtr;
}

static void
CreateBuiltInCommands(Interp *iPtr)
{
    Kiv_HashTable *tablePtr = &iPtr->globalNs->cmdTable;

    for (const CmdInfo *infoPtr = builtInCmds; infoPtr->name; infoPtr++) {
	int isNew;
	if (!infoPtr->objProc && !infoPtr->compileProc && !infoPtr->nreProc) {
	    Kiv_Panic("builtin command with NULL object command proc and a "
		    "NULL compile proc");
	}
	Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(tablePtr, infoPtr->name,
		&isNew);
	if (!isNew) {
	    continue;
	}
	Command *cmdPtr = NewCommand(iPtr->globalNs, hPtr);
	cmdPtr->compileProc = infoPtr->compileProc;
	cmdPtr->objProc = infoPtr->objProc;
	cmdPtr->strProc = KivInvokeObjectCommand;
	cmdPtr->strClientData = cmdPtr;
	cmdPtr->nreProc = infoPtr->nreProc;
	cmdPtr->flags = infoPtr->flags & CMD_COMPILES_EXPANSION;
    }
}

/*
 * A safe interpreter keeps only the safe built-in commands visible: the
 * others are hidden under their own names (one already gone is skipped),
 * then the unsafe `file` subcommands.
 */

int
KivHideUnsafeCommands(Kiv_Interp *interp)
{
    for (const CmdInfo *infoPtr = builtInCmds; infoPtr->name; infoPtr++) {
	if (!(infoPtr->flags & CMD_IS_SAFE)) {
	    Kiv_HideCommand(interp, infoPtr->name, infoPtr->name);
	}
    }
    KivMakeFileCommandSafe(interp);
    Kiv_ResetResult(interp);
    return KIV_OK;
}

/*
 * The commands of ::kiv::unsupported and the ::kiv::prefix ensemble.
 */

static const EnsembleImplMap prefixImplMap[] = {
    {"all",		KivPrefixAllCmd,	KivCompileBasic2ArgCmd, NULL, NULL},
    {"longest",		KivPrefixLongestCmd,	KivCompileBasic2ArgCmd, NULL, NULL},
    {"match",		KivPrefixMatchCmd,	KivCompileBasicMin2ArgCmd, NULL, NULL},
    {NULL,		NULL,			NULL, NULL, NULL}
};

static int		NRCoroInjectObjCmd(ClientData clientData,
			    Kiv_Interp *interp, int objc,
			    Kiv_Obj *const objv[]);

static void
CreateUnsupportedCommands(Kiv_Interp *interp)
{
    Kiv_CreateObjCommand(interp, "::kiv::unsupported::disassemble",
	    Kiv_DisassembleObjCmd, NULL, NULL);
    Command *assemblePtr = (Command *) Kiv_NRCreateCommand(interp,
	    "::kiv::unsupported::assemble", Kiv_AssembleObjCmd,
	    KivNRAssembleObjCmd, NULL, NULL);
    assemblePtr->compileProc = KivCompileAssembleCmd;
    Kiv_NRCreateCommand(interp, "::kiv::unsupported::inject", NULL,
	    NRCoroInjectObjCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "::kiv::unsupported::representation",
	    KivRepresentationObjCmd, NULL, NULL);
    KivMakeEnsemble(interp, "::kiv::prefix", prefixImplMap);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_CreateInterp --
 *
 *	Creates an interpreter in the order the pieces depend on each other:
 *	the record with its results and error state, the global namespace
 *	and root frame, the execution environment, cancellation handler and
 *	limits, the built-in commands, ensembles and math commands, the
 *	`interp` command, the platform variables. Interim: the environment
 *	array, packages and the object system are created by their
 *	subsystems once they exist.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Obj *
NewHeldString(const char *s)
{
    Kiv_Obj *objPtr = Kiv_NewStringObj(s, -1);

    Kiv_IncrRefCount(objPtr);
    return objPtr;
}

static void
InitResultState(Interp *iPtr)
{
    iPtr->legacyResult = iPtr->resultSpace;
    iPtr->legacyFreeProc = KIV_STATIC;
    iPtr->objResult = Kiv_NewObj();
    Kiv_IncrRefCount(iPtr->objResult);
    iPtr->errorInfoVarName = NewHeldString("::errorInfo");
    iPtr->errorCodeVarName = NewHeldString("::errorCode");
    iPtr->errorStack = Kiv_NewListObj(0, NULL);
    Kiv_IncrRefCount(iPtr->errorStack);
    iPtr->resetErrorStack = 1;
    iPtr->upLiteral = NewHeldString("UP");
    iPtr->callLiteral = NewHeldString("CALL");
    iPtr->innerLiteral = NewHeldString("INNER");
    iPtr->innerContext = Kiv_NewListObj(0, NULL);
    Kiv_IncrRefCount(iPtr->innerContext);
    iPtr->returnLevel = 1;
    iPtr->returnCode = KIV_OK;
}

static void
PushRootFrame(Interp *iPtr)
{
    CallFrame *framePtr = (CallFrame *) Kiv_Alloc(sizeof(CallFrame));

    memset(framePtr, 0, sizeof(CallFrame));
    framePtr->ns = iPtr->globalNs;
    iPtr->globalNs->activationCount++;
    iPtr->frame = iPtr->varFrame = iPtr->rootFrame = framePtr;
}

static void
SetPlatformVariables(Kiv_Interp *interp)
{
    const union { int i; char c; } order = {1};

    Kiv_SetVar2Ex(interp, "kiv_platform", "byteOrder", Kiv_NewStringObj(
	    order.c ? "littleEndian" : "bigEndian", -1), KIV_GLOBAL_ONLY);
    Kiv_SetVar2Ex(interp, "kiv_platform", "wordSize",
	    Kiv_NewLongObj((long) sizeof(long)), KIV_GLOBAL_ONLY);
    Kiv_SetVar2Ex(interp, "kiv_platform", "pointerSize",
	    Kiv_NewLongObj((long) sizeof(void *)), KIV_GLOBAL_ONLY);
    Kiv_SetVar2Ex(interp, "kiv_patchLevel", NULL,
	    Kiv_NewStringObj(KIV_PATCH_LEVEL, -1), KIV_GLOBAL_ONLY);
    Kiv_SetVar2Ex(interp, "kiv_version", NULL,
	    Kiv_NewStringObj(KIV_VERSION, -1), KIV_GLOBAL_ONLY);
    Kiv_SetVar2Ex(interp, "kiv_platform", "threaded",
	    Kiv_NewStringObj("1", -1), KIV_GLOBAL_ONLY);
}

extern "C" Kiv_Interp *
Kiv_CreateInterp(void)
{
    KivInitSubsystems();
    pthread_mutex_lock(&cancelLock);
    if (!cancelTableInitialized) {
	Kiv_InitHashTable(&cancelTable, KIV_ONE_WORD_KEYS);
	cancelTableInitialized = 1;
    }
    pthread_mutex_unlock(&cancelLock);

    Interp *iPtr = (Interp *) Kiv_Alloc(sizeof(Interp));
    Kiv_Interp *interp = (Kiv_Interp *) iPtr;
    memset(iPtr, 0, sizeof(Interp));
    InitResultState(iPtr);
    iPtr->handle = KivHandleCreate(iPtr);
    iPtr->maxNestingDepth = MAX_NESTING_DEPTH;
    iPtr->packagePrefer = getenv("KIV_PKG_PREFER_LATEST") ? 0 : 1;
    iPtr->emptyValue = Kiv_NewObj();
    Kiv_IncrRefCount(iPtr->emptyValue);
    iPtr->threadId = Kiv_GetCurrentThread();
    KivInitLiteralTable(&iPtr->literalTable);
    iPtr->lineBCPtr = (Kiv_HashTable *) Kiv_Alloc(sizeof(Kiv_HashTable));
    Kiv_InitHashTable(iPtr->lineBCPtr, KIV_ONE_WORD_KEYS);
    if (getenv("KIV_INTERP_DEBUG_FRAME") != NULL) {
	iPtr->flags |= DEBUG_FRAME;
    }

    iPtr->globalNs = (Namespace *) Kiv_CreateNamespace(interp, "", NULL,
	    NULL);
    if (iPtr->globalNs == NULL) {
	Kiv_Panic("Kiv_CreateInterp: can't create global namespace");
    }
    PushRootFrame(iPtr);

    iPtr->execEnv = KivCreateExecEnv(interp, EXEC_STACK_WORDS);
    RegisterCancellation(iPtr);
    KivInitLimits(interp);
    iPtr->asyncReady = &asyncData.asyncReady;

    CreateBuiltInCommands(iPtr);
    KivInitBinaryCmd(interp);
    KivInitNamespaceCmd(interp);
    CreateUnsupportedCommands(interp);
    KivCreateMathCommands(interp);
    KivInitVarProcCmds(interp);
    KivInitListStringCmds(interp);
    KivInitDictCmd(interp);
    KivInterpInit(interp);
    SetPlatformVariables(interp);
    Kiv_ResetResult(interp);
    return interp;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DeleteInterp / DeleteInterpProc --
 *
 *	Marks the interpreter deleted; it is torn down when the last
 *	Kiv_Preserve holder releases it (at once if there is none).
 *
 *----------------------------------------------------------------------
 */

/*
 * AssocData --
 *
 *	Data associated with an interpreter under a name.
 */

struct AssocData {
    Kiv_InterpDeleteProc *proc;		/* Called at deletion, or NULL. */
    ClientData clientData;		/* The data. */
};

/*
 * Deletes all associated data; repeated while delete procedures add more.
 */

static void
DeleteAssocData(Interp *iPtr)
{
    Kiv_HashSearch search;
    Kiv_HashEntry *hPtr;

    while (iPtr->assocData != NULL) {
	Kiv_HashTable *tablePtr = iPtr->assocData;
	iPtr->assocData = NULL;
	while ((hPtr = Kiv_FirstHashEntry(tablePtr, &search)) != NULL) {
	    AssocData *dPtr = (AssocData *) Kiv_GetHashValue(hPtr);
	    Kiv_DeleteHashEntry(hPtr);
	    if (dPtr->proc != NULL) {
		dPtr->proc(dPtr->clientData, (Kiv_Interp *) iPtr);
	    }
	    Kiv_Free((char *) dPtr);
	}
	Kiv_DeleteHashTable(tablePtr);
	Kiv_Free((char *) tablePtr);
    }
}

static void
ReleaseValue(Kiv_Obj **objPtrPtr)
{
    if (*objPtrPtr != NULL) {
	Kiv_DecrRefCount(*objPtrPtr);
	*objPtrPtr = NULL;
    }
}

static void
ReleaseResultState(Interp *iPtr)
{
    Kiv_FreeResult((Kiv_Interp *) iPtr);
    ReleaseValue(&iPtr->objResult);
    ReleaseValue(&iPtr->spareResult);
    if (iPtr->smallInts != NULL) {
	for (int i = 0; i < KIV_SMALL_INTS; i++) {
	    ReleaseValue(&iPtr->smallInts[i]);
	}
	Kiv_Free((char *) iPtr->smallInts);
	iPtr->smallInts = NULL;
    }
    ReleaseValue(&iPtr->errorInfo);
    ReleaseValue(&iPtr->errorCode);
    ReleaseValue(&iPtr->errorInfoVarName);
    ReleaseValue(&iPtr->errorCodeVarName);
    ReleaseValue(&iPtr->errorStack);
    ReleaseValue(&iPtr->upLiteral);
    ReleaseValue(&iPtr->callLiteral);
    ReleaseValue(&iPtr->innerLiteral);
    ReleaseValue(&iPtr->innerContext);
    ReleaseValue(&iPtr->returnOpts);
}

static void
DeleteInterpProc(char *blockPtr)
{
    Interp *iPtr = (Interp *) blockPtr;

    if (iPtr->numLevels > 0) {
	Kiv_Panic("DeleteInterpProc called with active evals");
    }
    if (!(iPtr->flags & INTERP_DELETED)) {
	Kiv_Panic("DeleteInterpProc called on interpreter not marked deleted");
    }
    UnregisterCancellation(iPtr);
    KivLimitRemoveAllHandlers((Kiv_Interp *) iPtr);
    KivHandleFree(iPtr->handle);
    iPtr->handle = NULL;
    KivTeardownNamespace(iPtr->globalNs);
    KivDeleteHiddenCommands(iPtr);
    DeleteAssocData(iPtr);
    if (iPtr->frame != iPtr->rootFrame) {
	Kiv_Panic("DeleteInterpProc: popping rootCallFrame with other frames "
		"on top");
    }
    iPtr->globalNs->activationCount--;
    Kiv_Free((char *) iPtr->rootFrame);
    iPtr->frame = iPtr->varFrame = iPtr->rootFrame = NULL;
    Kiv_DeleteNamespace((Kiv_Namespace *) iPtr->globalNs);
    iPtr->globalNs = NULL;
    ReleaseResultState(iPtr);
    KivDeleteInterpTraces(iPtr);
    KivDeleteExecEnv(iPtr->execEnv);
    ReleaseValue(&iPtr->scriptFile);
    ReleaseValue(&iPtr->emptyValue);
    KivDeleteLiteralTable((Kiv_Interp *) iPtr, &iPtr->literalTable);
    KivDeleteLineRecords(iPtr);
    while (iPtr->spareCallbacks != NULL) {
	NRCallback *cbPtr = iPtr->spareCallbacks;
	iPtr->spareCallbacks = cbPtr->nextPtr;
	KivThreadFreeObj((Kiv_Obj *) cbPtr);
    }
    Kiv_Free((char *) iPtr);
}

extern "C" void
Kiv_DeleteInterp(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr->flags & INTERP_DELETED) {
	return;
    }
    iPtr->flags |= INTERP_DELETED;
    iPtr->compileEpoch++;
    Kiv_EventuallyFree(interp, DeleteInterpProc);
}

extern "C" int
Kiv_InterpDeleted(Kiv_Interp *interp)
{
    return (((Interp *) interp)->flags & INTERP_DELETED) != 0;
}

extern "C" int
Kiv_InterpActive(Kiv_Interp *interp)
{
    return ((Interp *) interp)->numLevels > 0;
}

extern "C" int
Kiv_SetRecursionLimit(Kiv_Interp *interp, int depth)
{
    Interp *iPtr = (Interp *) interp;
    int old = iPtr->maxNestingDepth;

    if (depth > 0) {
	iPtr->maxNestingDepth = depth;
    }
    return old;
}

extern "C" void
Kiv_AllowExceptions(Kiv_Interp *interp)
{
    ((Interp *) interp)->evalFlags |= EVALF_ALLOW_EXCEPTIONS;
}

extern "C" void
Kiv_GetVersion(int *majorV, int *minorV, int *patchLevelV, int *typePtr)
{
    if (majorV != NULL) {
	*majorV = KIV_MAJOR_VERSION;
    }
    if (minorV != NULL) {
	*minorV = KIV_MINOR_VERSION;
    }
    if (patchLevelV != NULL) {
	*patchLevelV = KIV_RELEASE_SERIAL;
    }
    if (typePtr != NULL) {
	*typePtr = 2;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Associated data.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_SetAssocData(Kiv_Interp *interp, const char *name,
	Kiv_InterpDeleteProc *proc, ClientData clientData)
{
    Interp *iPtr = (Interp *) interp;
    int isNew;

    if (iPtr->assocData == NULL) {
	iPtr->assocData = (Kiv_HashTable *) Kiv_Alloc(sizeof(Kiv_HashTable));
	Kiv_InitHashTable(iPtr->assocData, KIV_STRING_KEYS);
    }
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(iPtr->assocData, name, &isNew);
    if (isNew) {
	Kiv_SetHashValue(hPtr, Kiv_Alloc(sizeof(AssocData)));
    }
    AssocData *dPtr = (AssocData *) Kiv_GetHashValue(hPtr);
    dPtr->proc = proc;
    dPtr->clientData = clientData;
}

static Kiv_HashEntry *
FindAssocData(Interp *iPtr, const char *name)
{
    return iPtr->assocData ? Kiv_FindHashEntry(iPtr->assocData, name) : NULL;
}

extern "C" ClientData
Kiv_GetAssocData(Kiv_Interp *interp, const char *name,
	Kiv_InterpDeleteProc **procPtr)
{
    Kiv_HashEntry *hPtr = FindAssocData((Interp *) interp, name);

    if (hPtr == NULL) {
	return NULL;
    }
    AssocData *dPtr = (AssocData *) Kiv_GetHashValue(hPtr);
    if (procPtr != NULL) {
	*procPtr = dPtr->proc;
    }
    return dPtr->clientData;
}

extern "C" void
Kiv_DeleteAssocData(Kiv_Interp *interp, const char *name)
{
    Kiv_HashEntry *hPtr = FindAssocData((Interp *) interp, name);

    if (hPtr == NULL) {
	return;
    }
    AssocData *dPtr = (AssocData *) Kiv_GetHashValue(hPtr);
    Kiv_DeleteHashEntry(hPtr);
    if (dPtr->proc != NULL) {
	dPtr->proc(dPtr->clientData, interp);
    }
    Kiv_Free((char *) dPtr);
}

static thread_local int assocDataCounter = 0;

extern "C" void
Kiv_CallWhenDeleted(Kiv_Interp *interp, Kiv_InterpDeleteProc *proc,
	ClientData clientData)
{
    char buffer[48];

    snprintf(buffer, sizeof(buffer), "Assoc Data Key #%d",
	    assocDataCounter++);
    Kiv_SetAssocData(interp, buffer, proc, clientData);
}

extern "C" void
Kiv_DontCallWhenDeleted(Kiv_Interp *interp, Kiv_InterpDeleteProc *proc,
	ClientData clientData)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_HashSearch search;

    if (iPtr->assocData == NULL) {
	return;
    }
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(iPtr->assocData, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	AssocData *dPtr = (AssocData *) Kiv_GetHashValue(hPtr);
	if (dPtr->proc == proc && dPtr->clientData == clientData) {
	    Kiv_DeleteHashEntry(hPtr);
	    Kiv_Free((char *) dPtr);
	    return;
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Commands: creation, deletion, renaming and their information.
 *
 *----------------------------------------------------------------------
 */

void
KivCleanupCommand(Command *cmdPtr)
{
    if (--cmdPtr->refCount <= 0) {
	Kiv_Free((char *) cmdPtr);
    }
}

/*
 * A command entering or leaving a namespace may change what its exports
 * are and what relative names looked up along command paths to it find.
 */

static void
ResetCmdRefs(Namespace *nsPtr)
{
    KivInvalidateNsPath(nsPtr);
    KivInvalidateNsCmdLookup(nsPtr);
}

/*
 * The entry for a new command of the given name: any command there is
 * deleted first (its imports are kept in *importRefsPtr for the new
 * command); one that a deletion callback recreated meanwhile is discarded
 * (taken out of the table without its delete procedure, so the callback
 * cannot make the deletion loop). NULL when the name has no namespace or
 * simple name.
 */

static Kiv_HashEntry *
EntryForNewCommand(Interp *iPtr, const char *cmdName, Namespace **nsPtrPtr,
	ImportRef **importRefsPtr)
{
    const char *tail;
    int isNew;
    Namespace *nsPtr = KivGetNamespaceForCommand(iPtr, cmdName, &tail);

    *importRefsPtr = NULL;
    if (nsPtr == NULL) {
	return NULL;
    }
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&nsPtr->cmdTable, tail, &isNew);
    if (!isNew) {
	Command *oldPtr = (Command *) Kiv_GetHashValue(hPtr);
	*importRefsPtr = oldPtr->importRefs;
	oldPtr->importRefs = NULL;
	Kiv_DeleteCommandFromToken((Kiv_Interp *) iPtr, (Kiv_Command) oldPtr);
	hPtr = Kiv_CreateHashEntry(&nsPtr->cmdTable, tail, &isNew);
	if (!isNew) {
	    Command *recreatedPtr = (Command *) Kiv_GetHashValue(hPtr);
	    recreatedPtr->entry = NULL;
	    recreatedPtr->flags |= CMD_DELETED;
	    recreatedPtr->cmdEpoch++;
	    recreatedPtr->objProc = NULL;
	    KivCleanupCommand(recreatedPtr);
	}
    }
    ResetCmdRefs(nsPtr);
    *nsPtrPtr = nsPtr;
    return hPtr;
}

/*
 * A new command takes over the imports of the one it replaced; commands
 * further out that lookups may have found before it are now shadowed.
 */

static void
FinishNewCommand(Kiv_Interp *interp, Command *cmdPtr, ImportRef *importRefs)
{
    KivReattachImportRefs(cmdPtr, importRefs);
    KivResetShadowedCmdRefs(interp, cmdPtr);
}

/* The command that creating cmdName would replace, or NULL. */
static Command *
ExistingCommand(Interp *iPtr, const char *cmdName)
{
    const char *tail;
    Namespace *nsPtr = KivGetNamespaceForCommand(iPtr, cmdName, &tail);
    Kiv_HashEntry *hPtr = nsPtr ? Kiv_FindHashEntry(&nsPtr->cmdTable, tail)
	    : NULL;

    return hPtr ? (Command *) Kiv_GetHashValue(hPtr) : NULL;
}

extern "C" Kiv_Command
Kiv_CreateObjCommand(Kiv_Interp *interp, const char *cmdName,
	Kiv_ObjCmdProc *proc, ClientData clientData,
	Kiv_CmdDeleteProc *deleteProc)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr;
    ImportRef *importRefs;

    if (iPtr->flags & INTERP_DELETED) {
	return NULL;
    }
    Command *oldPtr = ExistingCommand(iPtr, cmdName);
    if (oldPtr != NULL && oldPtr->objProc == KivInvokeStringCommand
	    && oldPtr->strClientData == clientData
	    && oldPtr->deleteData == clientData
	    && oldPtr->deleteProc == deleteProc) {
	oldPtr->objProc = proc;
	oldPtr->objClientData = clientData;
	return (Kiv_Command) oldPtr;
    }
    Kiv_HashEntry *hPtr = EntryForNewCommand(iPtr, cmdName, &nsPtr,
	    &importRefs);
    if (hPtr == NULL) {
	return NULL;
    }
    Command *cmdPtr = NewCommand(nsPtr, hPtr);
    cmdPtr->objProc = proc;
    cmdPtr->objClientData = clientData;
    cmdPtr->strProc = KivInvokeObjectCommand;
    cmdPtr->strClientData = cmdPtr;
    cmdPtr->deleteProc = deleteProc;
    cmdPtr->deleteData = clientData;
    FinishNewCommand(interp, cmdPtr, importRefs);
    return (Kiv_Command) cmdPtr;
}

extern "C" Kiv_Command
Kiv_CreateCommand(Kiv_Interp *interp, const char *cmdName, Kiv_CmdProc *proc,
	ClientData clientData, Kiv_CmdDeleteProc *deleteProc)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr;
    ImportRef *importRefs;

    if (iPtr->flags & INTERP_DELETED) {
	return NULL;
    }
    Kiv_HashEntry *hPtr = EntryForNewCommand(iPtr, cmdName, &nsPtr,
	    &importRefs);
    if (hPtr == NULL) {
	return NULL;
    }
    Command *cmdPtr = NewCommand(nsPtr, hPtr);
    cmdPtr->objProc = KivInvokeStringCommand;
    cmdPtr->objClientData = cmdPtr;
    cmdPtr->strProc = proc;
    cmdPtr->strClientData = clientData;
    cmdPtr->deleteProc = deleteProc;
    cmdPtr->deleteData = clientData;
    FinishNewCommand(interp, cmdPtr, importRefs);
    return (Kiv_Command) cmdPtr;
}

extern "C" Kiv_Command
Kiv_NRCreateCommand(Kiv_Interp *interp, const char *cmdName,
	Kiv_ObjCmdProc *proc, Kiv_ObjCmdProc *nreProc, ClientData clientData,
	Kiv_CmdDeleteProc *deleteProc)
{
    Command *cmdPtr = (Command *) Kiv_CreateObjCommand(interp, cmdName, proc,
	    clientData, deleteProc);

    if (cmdPtr != NULL) {
	cmdPtr->nreProc = nreProc;
    }
    return (Kiv_Command) cmdPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DeleteCommandFromToken --
 *
 *	Deletes a command. A deletion already in progress (a delete procedure
 *	deleting its own command) only takes the command out of its table.
 *	The record stays allocated while cached references hold it.
 *
 *----------------------------------------------------------------------
 */

static void
RemoveFromTable(Command *cmdPtr)
{
    if (cmdPtr->entry != NULL) {
	Kiv_DeleteHashEntry(cmdPtr->entry);
	cmdPtr->entry = NULL;
    }
}

extern "C" int
Kiv_DeleteCommandFromToken(Kiv_Interp *interp, Kiv_Command command)
{
    Command *cmdPtr = (Command *) command;

    cmdPtr->cmdEpoch++;
    if (cmdPtr->flags & CMD_DELETED) {
	RemoveFromTable(cmdPtr);
	return 0;
    }
    cmdPtr->flags |= CMD_DELETED;
    if (cmdPtr->traces != NULL) {
	KivCommandDeleted((Interp *) interp, cmdPtr);
    }
    ResetCmdRefs(cmdPtr->ns);
    if (cmdPtr->compileProc != NULL) {
	((Interp *) interp)->compileEpoch++;
    }
    if (cmdPtr->deleteProc != NULL) {
	cmdPtr->deleteProc(cmdPtr->deleteData);
    }
    KivDeleteImportedCmds(interp, cmdPtr);
    RemoveFromTable(cmdPtr);
    cmdPtr->objProc = NULL;
    KivCleanupCommand(cmdPtr);
    return 0;
}

extern "C" int
Kiv_DeleteCommand(Kiv_Interp *interp, const char *cmdName)
{
    Kiv_Command command = Kiv_FindCommand(interp, cmdName, NULL, 0);

    if (command == NULL) {
	return -1;
    }
    return Kiv_DeleteCommandFromToken(interp, command);
}

/*
 *----------------------------------------------------------------------
 *
 * KivRenameCommand --
 *
 *	Renames a command; an empty new name deletes it. A failed rename
 *	changes nothing. Rename traces run once the move is complete.
 *
 *----------------------------------------------------------------------
 */

int
KivRenameCommand(Kiv_Interp *interp, const char *oldName, const char *newName)
{
    Interp *iPtr = (Interp *) interp;
    Command *cmdPtr = (Command *) Kiv_FindCommand(interp, oldName, NULL, 0);
    const char *newTail;
    int isNew;

    if (cmdPtr == NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"can't %s \"%s\": command doesn't exist",
		*newName ? "rename" : "delete", oldName));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "COMMAND", oldName,
		(char *) NULL);
	return KIV_ERROR;
    }
    if (*newName == '\0') {
	Kiv_DeleteCommandFromToken(interp, (Kiv_Command) cmdPtr);
	return KIV_OK;
    }
    Namespace *newNs, *dummyPtr;
    KivGetNamespaceForQualName(interp, newName, NULL, LOOKUP_CREATE_NS,
	    &newNs, &dummyPtr, &dummyPtr, &newTail);
    if (newNs == NULL || *newTail == '\0') {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"can't rename to \"%s\": bad command name", newName));
	Kiv_SetErrorCode(interp, "KIV", "VALUE", "COMMAND", (char *) NULL);
	return KIV_ERROR;
    }
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&newNs->cmdTable, newTail,
	    &isNew);
    if (!isNew) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"can't rename to \"%s\": command already exists", newName));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "RENAME",
		"TARGET_EXISTS", (char *) NULL);
	return KIV_ERROR;
    }
    Kiv_Obj *oldFullName = NULL;
    if (cmdPtr->traces != NULL) {
	oldFullName = Kiv_NewObj();
	Kiv_IncrRefCount(oldFullName);
	Kiv_GetCommandFullName(interp, (Kiv_Command) cmdPtr, oldFullName);
    }
    Kiv_HashEntry *oldHPtr = cmdPtr->entry;
    Namespace *oldNs = cmdPtr->ns;
    Kiv_SetHashValue(hPtr, cmdPtr);
    cmdPtr->entry = hPtr;
    cmdPtr->ns = newNs;
    KivResetShadowedCmdRefs(interp, cmdPtr);
    if (KivPreventAliasLoop(interp, interp, (Kiv_Command) cmdPtr) != KIV_OK) {
	cmdPtr->entry = oldHPtr;
	cmdPtr->ns = oldNs;
	Kiv_DeleteHashEntry(hPtr);
	if (oldFullName != NULL) {
	    Kiv_DecrRefCount(oldFullName);
	}
	return KIV_ERROR;
    }
    ResetCmdRefs(oldNs);
    ResetCmdRefs(newNs);
    Kiv_DeleteHashEntry(oldHPtr);
    cmdPtr->cmdEpoch++;
    if (cmdPtr->compileProc != NULL) {
	iPtr->compileEpoch++;
    }
    if (oldFullName != NULL) {
	KivCommandRenamed(iPtr, cmdPtr, oldFullName);
	Kiv_DecrRefCount(oldFullName);
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Command information.
 *
 *----------------------------------------------------------------------
 */

/*
 * The value procedure reported for a command that has only a non-recursive
 * one: it runs that procedure to completion. Its client data is the command.
 */

static int
NRObjProcAdapter(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Command *cmdPtr = (Command *) clientData;

    return Kiv_NRCallObjProc(interp, cmdPtr->nreProc, cmdPtr->objClientData,
	    objc, objv);
}

extern "C" int
Kiv_GetCommandInfoFromToken(Kiv_Command command, Kiv_CommandInfo *infoPtr)
{
    Command *cmdPtr = (Command *) command;

    if (cmdPtr == NULL) {
	return 0;
    }
    infoPtr->isNativeObjectProc = cmdPtr->objProc != KivInvokeStringCommand;
    if (cmdPtr->objProc == NULL) {
	infoPtr->objProc = NRObjProcAdapter;
	infoPtr->objClientData = cmdPtr;
    } else {
	infoPtr->objProc = cmdPtr->objProc;
	infoPtr->objClientData = cmdPtr->objClientData;
    }
    infoPtr->proc = cmdPtr->strProc;
    infoPtr->clientData = cmdPtr->strClientData;
    infoPtr->deleteProc = cmdPtr->deleteProc;
    infoPtr->deleteData = cmdPtr->deleteData;
    infoPtr->namespacePtr = (Kiv_Namespace *) cmdPtr->ns;
    return 1;
}

extern "C" int
Kiv_GetCommandInfo(Kiv_Interp *interp, const char *cmdName,
	Kiv_CommandInfo *infoPtr)
{
    return Kiv_GetCommandInfoFromToken(
	    Kiv_FindCommand(interp, cmdName, NULL, 0), infoPtr);
}

/*
 * A null procedure in the information installs the adapter to the other
 * entry point, so that neither entry point is ever left null.
 */

extern "C" int
Kiv_SetCommandInfoFromToken(Kiv_Command command,
	const Kiv_CommandInfo *infoPtr)
{
    Command *cmdPtr = (Command *) command;

    if (cmdPtr == NULL) {
	return 0;
    }
    if (infoPtr->proc == NULL) {
	cmdPtr->strProc = KivInvokeObjectCommand;
	cmdPtr->strClientData = cmdPtr;
    } else {
	cmdPtr->strProc = infoPtr->proc;
	cmdPtr->strClientData = infoPtr->clientData;
    }
    if (infoPtr->objProc == NULL) {
	cmdPtr->objProc = KivInvokeStringCommand;
	cmdPtr->objClientData = cmdPtr;
	cmdPtr->nreProc = NULL;
    } else if (infoPtr->objProc == NRObjProcAdapter
	    && infoPtr->objClientData == cmdPtr) {
	/* Information read back unchanged: keep the non-recursive form. */
    } else {
	if (infoPtr->objProc != cmdPtr->objProc) {
	    cmdPtr->nreProc = NULL;
	    cmdPtr->objProc = infoPtr->objProc;
	}
	cmdPtr->objClientData = infoPtr->objClientData;
    }
    cmdPtr->deleteProc = infoPtr->deleteProc;
    cmdPtr->deleteData = infoPtr->deleteData;
    return 1;
}

extern "C" int
Kiv_SetCommandInfo(Kiv_Interp *interp, const char *cmdName,
	const Kiv_CommandInfo *infoPtr)
{
    return Kiv_SetCommandInfoFromToken(
	    Kiv_FindCommand(interp, cmdName, NULL, 0), infoPtr);
}

extern "C" const char *
Kiv_GetCommandName(Kiv_Interp *, Kiv_Command command)
{
    Command *cmdPtr = (Command *) command;

    if (cmdPtr == NULL || cmdPtr->entry == NULL) {
	return "";
    }
    return (const char *) Kiv_GetHashKey(&cmdPtr->ns->cmdTable, cmdPtr->entry);
}

extern "C" void
Kiv_GetCommandFullName(Kiv_Interp *interp, Kiv_Command command,
	Kiv_Obj *objPtr)
{
    Command *cmdPtr = (Command *) command;

    if (cmdPtr == NULL || cmdPtr->entry == NULL) {
	return;
    }
    Kiv_AppendToObj(objPtr, cmdPtr->ns->fullName, -1);
    if (cmdPtr->ns != ((Interp *) interp)->globalNs) {
	Kiv_AppendToObj(objPtr, "::", 2);
    }
    Kiv_AppendToObj(objPtr, Kiv_GetCommandName(interp, command), -1);
}

/*
 *----------------------------------------------------------------------
 *
 * KivInvokeStringCommand / KivInvokeObjectCommand --
 *
 *	The adapters that give every command both entry points.
 *
 *----------------------------------------------------------------------
 */

int
KivInvokeStringCommand(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Command *cmdPtr = (Command *) clientData;
    const char **argv = (const char **) KivStackAlloc(interp,
	    (objc + 1) * (int) sizeof(char *));

    for (int i = 0; i < objc; i++) {
	argv[i] = Kiv_GetString(objv[i]);
    }
    argv[objc] = NULL;
    int result = cmdPtr->strProc(cmdPtr->strClientData, interp, objc, argv);
    KivStackFree(interp, (void *) argv);
    return result;
}

int
KivInvokeObjectCommand(ClientData clientData, Kiv_Interp *interp, int argc,
	const char **argv)
{
    Command *cmdPtr = (Command *) clientData;
    Kiv_Obj **objv = (Kiv_Obj **) KivStackAlloc(interp,
	    argc * (int) sizeof(Kiv_Obj *));
    int result;

    for (int i = 0; i < argc; i++) {
	if (*argv[i] == '\0') {
	    KivNewObj(objv[i]);
	} else {
	    objv[i] = Kiv_NewStringObj(argv[i], -1);
	}
	Kiv_IncrRefCount(objv[i]);
    }
    if (cmdPtr->objProc != NULL) {
	result = cmdPtr->objProc(cmdPtr->objClientData, interp, argc, objv);
    } else {
	result = Kiv_NRCallObjProc(interp, cmdPtr->nreProc,
		cmdPtr->objClientData, argc, objv);
    }
    Kiv_GetStringResult(interp);
    for (int i = 0; i < argc; i++) {
	Kiv_DecrRefCount(objv[i]);
    }
    KivStackFree(interp, objv);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * The callback stack.
 *
 *----------------------------------------------------------------------
 */

/*
 * Callback records are taken from the interpreter's spares when it has
 * some: every command pushes and runs several, so reusing a handful keeps
 * the allocator off that path. Beyond NR_SPARE_CALLBACKS they go back to
 * the allocator, so that a deep recursion does not keep its records.
 */

#define NR_SPARE_CALLBACKS 64

void
KivNRAddCallback(Kiv_Interp *interp, Kiv_NRPostProc *procPtr, ClientData d0,
	ClientData d1, ClientData d2, ClientData d3)
{
    Interp *iPtr = (Interp *) interp;
    NRCallback *cbPtr = iPtr->spareCallbacks;

    if (cbPtr != NULL) {
	iPtr->spareCallbacks = cbPtr->nextPtr;
	iPtr->numSpareCallbacks--;
    } else {
	cbPtr = (NRCallback *) KivThreadAllocObj();
    }

    cbPtr->procPtr = procPtr;
    cbPtr->data[0] = d0;
    cbPtr->data[1] = d1;
    cbPtr->data[2] = d2;
    cbPtr->data[3] = d3;
    cbPtr->nextPtr = TOP_CB(interp);
    TOP_CB(interp) = cbPtr;
}

extern "C" void
Kiv_NRAddCallback(Kiv_Interp *interp, Kiv_NRPostProc *postProcPtr,
	ClientData data0, ClientData data1, ClientData data2,
	ClientData data3)
{
    if (postProcPtr == NULL) {
	Kiv_Panic("Adding a callback without an objProc?!");
    }
    KivNRAddCallback(interp, postProcPtr, data0, data1, data2, data3);
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRRunCallbacks --
 *
 *	The trampoline: runs callbacks from the top of the stack down to
 *	rootPtr, each taking the previous one's result. Callbacks pushed by a
 *	running callback run before those below it.
 *
 *----------------------------------------------------------------------
 */

int
KivNRRunCallbacks(Kiv_Interp *interp, int result, NRCallback *rootPtr)
{
    Interp *iPtr = (Interp *) interp;

    if (*iPtr->legacyResult != '\0') {
	Kiv_GetObjResult(interp);
    }
    while (TOP_CB(interp) != rootPtr) {
	NRCallback *cbPtr = TOP_CB(interp);
	TOP_CB(interp) = cbPtr->nextPtr;
	result = cbPtr->procPtr(cbPtr->data, interp, result);
	if (iPtr->numSpareCallbacks < NR_SPARE_CALLBACKS) {
	    cbPtr->nextPtr = iPtr->spareCallbacks;
	    iPtr->spareCallbacks = cbPtr;
	    iPtr->numSpareCallbacks++;
	} else {
	    KivThreadFreeObj((Kiv_Obj *) cbPtr);
	}
    }
    return result;
}

/* Calls a command procedure; the last step of every dispatch. */
static int
Dispatch(ClientData data[], Kiv_Interp *interp, int)
{
    Kiv_ObjCmdProc *objProc = (Kiv_ObjCmdProc *) data[0];

    ((Interp *) interp)->cmdCount++;
    return objProc(data[1], interp, PTR2INT(data[2]), (Kiv_Obj **) data[3]);
}

extern "C" int
Kiv_NRCallObjProc(Kiv_Interp *interp, Kiv_ObjCmdProc *objProc,
	ClientData clientData, int objc, Kiv_Obj *const objv[])
{
    NRCallback *rootPtr = TOP_CB(interp);

    KivNRAddCallback(interp, Dispatch, (ClientData) objProc, clientData,
	    INT2PTR(objc), (ClientData) objv);
    return KivNRRunCallbacks(interp, KIV_OK, rootPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Tail calls: the machinery that lets a command's last act replace it.
 *
 *----------------------------------------------------------------------
 */

/* An NRCommand record so marked passes tail calls on further out. */
#define TAILCALL_SKIP INT2PTR(1)

static int NRCommand(ClientData data[], Kiv_Interp *interp, int result);

void
KivMarkTailcall(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr->deferredCallbacks == NULL) {
	KivNRAddCallback(interp, NRCommand, NULL, NULL, NULL, NULL);
	iPtr->deferredCallbacks = TOP_CB(interp);
    }
}

void
KivSkipTailcall(Kiv_Interp *interp)
{
    KivMarkTailcall(interp);
    ((Interp *) interp)->deferredCallbacks->data[1] = TAILCALL_SKIP;
}

void
KivPushTailcallPoint(Kiv_Interp *interp)
{
    KivNRAddCallback(interp, NRCommand, NULL, NULL, NULL, NULL);
    ((Interp *) interp)->numLevels++;
}

void
KivSetTailcall(Kiv_Interp *interp, Kiv_Obj *listPtr)
{
    NRCallback *runPtr = TOP_CB(interp);

    while (runPtr != NULL
	    && (runPtr->procPtr != NRCommand || runPtr->data[1] != NULL)) {
	runPtr = runPtr->nextPtr;
    }
    if (runPtr == NULL) {
	Kiv_Panic("tailcall cannot find the right splicing spot: should not "
		"happen!");
    }
    runPtr->data[1] = listPtr;
}

static int
ReleaseValueCallback(ClientData data[], Kiv_Interp *, int result)
{
    Kiv_DecrRefCount((Kiv_Obj *) data[0]);
    return result;
}

int
KivNRTailcallEval(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_Obj *listPtr = (Kiv_Obj *) data[0];
    Namespace *nsPtr;
    Kiv_Obj **objv;
    int objc;

    if (result == KIV_OK) {
	Kiv_ListObjGetElements(NULL, listPtr, &objc, &objv);
	result = KivGetNamespaceFromObj(interp, objv[0], &nsPtr);
	if (result == KIV_OK) {
	    KivMarkTailcall(interp);
	    KivNRAddCallback(interp, ReleaseValueCallback, listPtr, NULL, NULL,
		    NULL);
	    ((Interp *) interp)->lookupNs = nsPtr;
	    return KivNREvalObjv(interp, objc - 1, objv + 1, 0, NULL);
	}
    }
    Kiv_DecrRefCount(listPtr);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * Dispatch. Every invocation pushes an NRCommand record (which runs after
 * the command) and an EvalObjvCore record, so that the command starts only
 * when the trampoline gets to it (callers set up around it first); that
 * one pushes the exception handlers and calls the command procedure:
 * whatever the procedure pushes runs first, then the handlers and the
 * NRCommand record. An interpreter whose resource limit is exceeded is not
 * ready for anything, not even code compiled inline, until the limit is
 * raised or reset.
 *
 *----------------------------------------------------------------------
 */

int
KivInterpReady(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;

    Kiv_ResetResult(interp);
    if (iPtr->flags & INTERP_DELETED) {
	const char *message = "attempt to call eval in deleted interpreter";
	Kiv_SetObjResult(interp, Kiv_NewStringObj(message, -1));
	Kiv_SetErrorCode(interp, "KIV", "IDELETE", message, (char *) NULL);
	return KIV_ERROR;
    }
    if (iPtr->execEnv->rewind) {
	return KIV_ERROR;
    }
    if ((iPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING))
	    && Kiv_Canceled(interp, KIV_LEAVE_ERR_MSG) == KIV_ERROR) {
	return KIV_ERROR;
    }
    if (iPtr->numLevels > iPtr->maxNestingDepth) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"too many nested evaluations (infinite loop?)", -1));
	Kiv_SetErrorCode(interp, "KIV", "LIMIT", "STACK", (char *) NULL);
	return KIV_ERROR;
    }
    if (iPtr->limits.exceeded != 0) {
	return KivLimitExceededError(interp);
    }
    return KIV_OK;
}

/*
 * Runs after the command: one level less; a recorded tail call, pending
 * asynchronous handlers and cancellation come next, then the resource
 * limits, whatever the command's code (a loop whose every round fails and
 * catches the failure must still reach a limit check), unless one is
 * already exceeded and this is its error travelling out.
 */

static int
NRCommand(ClientData data[], Kiv_Interp *interp, int result)
{
    if (data[1] != NULL && data[1] != TAILCALL_SKIP) {
	KivNRAddCallback(interp, KivNRTailcallEval, data[1], NULL, NULL,
		NULL);
    }
    return KivCommandFinished(interp, result);
}

int
KivCommandFinished(Kiv_Interp *interp, int result)
{
    Interp *iPtr = (Interp *) interp;

    iPtr->numLevels--;
    if (*iPtr->asyncReady) {
	result = Kiv_AsyncInvoke(interp, result);
    }
    if (result == KIV_OK && (iPtr->flags & (INTERP_CANCELED
	    | INTERP_UNWINDING))) {
	result = Kiv_Canceled(interp, KIV_LEAVE_ERR_MSG);
    }
    if (iPtr->limits.active && !iPtr->limits.exceeded
	    && Kiv_LimitReady(interp) && Kiv_LimitCheck(interp) != KIV_OK) {
	result = KIV_ERROR;
    }
    return result;
}

/* Logs a failed command, its words joined as a list. */
static int
TEOV_Error(ClientData data[], Kiv_Interp *interp, int result)
{
    Interp *iPtr = (Interp *) interp;

    if (result == KIV_ERROR && !(iPtr->flags & ERROR_LOGGED)) {
	int length;
	Kiv_Obj *listPtr = Kiv_NewListObj(PTR2INT(data[0]),
		(Kiv_Obj **) data[1]);
	Kiv_IncrRefCount(listPtr);
	const char *cmdString = Kiv_GetStringFromObj(listPtr, &length);
	KivLogCommandInfo(interp, cmdString, cmdString, length, NULL, NULL);
	Kiv_DecrRefCount(listPtr);
    }
    iPtr->flags &= ~ERROR_LOGGED;
    return result;
}

/* The top level: return-level conversion and codes that may not leave it. */
static int
TEOV_Exception(ClientData data[], Kiv_Interp *interp, int result)
{
    Interp *iPtr = (Interp *) interp;
    int allowExceptions = PTR2INT(data[0]) & EVALF_ALLOW_EXCEPTIONS;

    if (result == KIV_RETURN) {
	result = KivUpdateReturnInfo(iPtr);
    }
    if (result != KIV_OK && result != KIV_ERROR && !allowExceptions) {
	KivProcessUnexpectedResult(interp, result);
	result = KIV_ERROR;
    }
    KivResetCancellation(interp, 1);
    return result;
}

static int
RestoreVarFrame(ClientData data[], Kiv_Interp *interp, int result)
{
    ((Interp *) interp)->varFrame = (CallFrame *) data[0];
    return result;
}

/*
 * Looks a command name up with a namespace installed as the current one,
 * through the resolution cached in the name's value.
 */
static Command *
LookupCommand(Interp *iPtr, Kiv_Obj *nameObj, Namespace *lookupNs)
{
    Namespace *savedNs = iPtr->varFrame->ns;

    if (lookupNs != NULL) {
	iPtr->varFrame->ns = lookupNs;
    }
    Command *cmdPtr = (Command *) Kiv_GetCommandFromObj((Kiv_Interp *) iPtr,
	    nameObj);
    iPtr->varFrame->ns = savedNs;
    return cmdPtr;
}

static void
ReleaseWordArray(Kiv_Interp *interp, int objc, Kiv_Obj **objv)
{
    for (int i = 0; i < objc; i++) {
	Kiv_DecrRefCount(objv[i]);
    }
    KivStackFree(interp, objv);
}

static int
TEOV_NotFoundCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Namespace *savedNs = (Namespace *) data[2];

    if (savedNs != NULL) {
	((Interp *) interp)->varFrame->ns = savedNs;
    }
    ReleaseWordArray(interp, PTR2INT(data[0]), (Kiv_Obj **) data[1]);
    return result;
}

/*
 * An unknown command: the words go to the unknown handler of the current
 * namespace, or of the global namespace ("::unknown" by default), with the
 * handler's own words in front.
 */

static int
TEOV_NotFound(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	Namespace *lookupNs)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_Obj *handlerPtr = iPtr->varFrame->ns->unknownHandler;
    Kiv_Obj **handlerObjv;
    int handlerObjc;

    if (handlerPtr == NULL) {
	handlerPtr = Kiv_GetNamespaceUnknownHandler(interp,
		(Kiv_Namespace *) iPtr->globalNs);
    }
    Kiv_ListObjGetElements(NULL, handlerPtr, &handlerObjc, &handlerObjv);
    int newObjc = handlerObjc + objc;
    Kiv_Obj **newObjv = (Kiv_Obj **) KivStackAlloc(interp,
	    newObjc * (int) sizeof(Kiv_Obj *));
    memcpy(newObjv, handlerObjv, handlerObjc * sizeof(Kiv_Obj *));
    memcpy(newObjv + handlerObjc, objv, objc * sizeof(Kiv_Obj *));
    for (int i = 0; i < newObjc; i++) {
	Kiv_IncrRefCount(newObjv[i]);
    }
    Namespace *savedNs = NULL;
    if (lookupNs != NULL) {
	savedNs = iPtr->varFrame->ns;
	iPtr->varFrame->ns = lookupNs;
    }
    if (LookupCommand(iPtr, newObjv[0], NULL) == NULL) {
	if (savedNs != NULL) {
	    iPtr->varFrame->ns = savedNs;
	}
	const char *name = Kiv_GetString(objv[0]);
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("invalid command name \"%s\"",
		name));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "COMMAND", name,
		(char *) NULL);
	ReleaseWordArray(interp, newObjc, newObjv);
	return KIV_ERROR;
    }
    KivSkipTailcall(interp);
    KivNRAddCallback(interp, TEOV_NotFoundCallback, INT2PTR(newObjc),
	    newObjv, savedNs, NULL);
    return KivNREvalObjv(interp, newObjc, newObjv, EVAL_NOERR, NULL);
}

/* A dispatch not made by an ensemble starts with no usage rewriting. */
static inline void
ForgetEnsembleRewrite(Interp *iPtr)
{
    iPtr->ensembleRewrite.sourceObjs = NULL;
    iPtr->ensembleRewrite.numRemovedObjs = 0;
    iPtr->ensembleRewrite.numInsertedObjs = 0;
}

/*
 * Chooses the namespace the command is looked up in and installs the
 * global frame for EVAL_GLOBAL.
 */

static Namespace *
ChooseLookupNamespace(Kiv_Interp *interp, int flags)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *lookupNs = iPtr->lookupNs;

    if (lookupNs != NULL) {
	iPtr->lookupNs = NULL;
	return lookupNs;
    }
    if (flags & EVAL_INVOKE) {
	return iPtr->globalNs;
    }
    ForgetEnsembleRewrite(iPtr);
    if (flags & EVAL_GLOBAL) {
	KivNRAddCallback(interp, RestoreVarFrame, iPtr->varFrame, NULL, NULL,
		NULL);
	iPtr->varFrame = iPtr->rootFrame;
	return iPtr->globalNs;
    }
    return NULL;
}

/* The text of the command being dispatched, for traces. */
static Kiv_Obj *
DispatchedCommandText(Interp *iPtr, int flags, int objc, Kiv_Obj **objv)
{
    LocationFrame *locPtr = (flags & EVAL_SOURCE_IN_FRAME)
	    ? iPtr->locationFrame : NULL;

    /*
     * The record of evaluated text is reused for each of its commands, so
     * its cached command value would outlive this one.
     */

    if (locPtr != NULL && locPtr->codePtr == NULL && locPtr->cmdObj == NULL
	    && locPtr->cmd != NULL) {
	return Kiv_NewStringObj(locPtr->cmd, locPtr->len);
    }
    return KivGetSourceFromFrame(locPtr, objc, objv);
}

/*
 * Runs the enter traces of a command about to be dispatched and pushes
 * its leave traces, which run after the command with its result. Traces
 * that deleted, renamed or redefined the command make the lookup happen
 * again (without enter traces this time). *cmdPtrPtr is NULL when the
 * dispatch ends here with the code returned.
 */

static int
TraceDispatch(Kiv_Interp *interp, Command **cmdPtrPtr, Namespace *lookupNs,
	int flags, int objc, Kiv_Obj **objv)
{
    Interp *iPtr = (Interp *) interp;
    Command *cmdPtr = *cmdPtrPtr;
    Kiv_Obj *commandPtr = DispatchedCommandText(iPtr, flags, objc, objv);
    int cmdEpoch = cmdPtr->cmdEpoch;

    Kiv_IncrRefCount(commandPtr);
    cmdPtr->refCount++;
    int code = KivRunEnterTraces(interp, cmdPtr, commandPtr, objc, objv);
    bool changed = cmdPtr->cmdEpoch != cmdEpoch;
    KivCleanupCommand(cmdPtr);
    *cmdPtrPtr = NULL;
    if (code == KIV_OK && changed) {
	cmdPtr = LookupCommand(iPtr, objv[0], lookupNs);
	if (cmdPtr == NULL) {
	    Kiv_DecrRefCount(commandPtr);
	    return TEOV_NotFound(interp, objc, objv, lookupNs);
	}
    }
    if (code != KIV_OK) {
	Kiv_DecrRefCount(commandPtr);
	return code;
    }
    cmdPtr->refCount++;
    KivNRAddCallback(interp, KivRunLeaveTraces, commandPtr, cmdPtr,
	    INT2PTR(objc), objv);
    *cmdPtrPtr = cmdPtr;
    return KIV_OK;
}

/*
 * The body of a dispatch: readiness, the command lookup, the traces and
 * the call of the command procedure.
 */

static int
EvalObjvCore(ClientData data[], Kiv_Interp *interp, int)
{
    Interp *iPtr = (Interp *) interp;
    Command *cmdPtr = (Command *) data[0];
    int flags = PTR2INT(data[1]);
    int objc = PTR2INT(data[2]);
    Kiv_Obj **objv = (Kiv_Obj **) data[3];

    if (!(flags & EVAL_NOERR)) {
	if (!(flags & EVAL_INVOKE)) {
	    KivNRAddCallback(interp, TEOV_Error, INT2PTR(objc), objv, NULL,
		    NULL);
	}
	if (iPtr->numLevels == 1) {
	    KivNRAddCallback(interp, TEOV_Exception, INT2PTR(iPtr->evalFlags),
		    NULL, NULL, NULL);
	}
    }
    if (KivInterpReady(interp) != KIV_OK) {
	return KIV_ERROR;
    }
    if (objc == 0) {
	return KIV_OK;
    }
    Namespace *lookupNs = ChooseLookupNamespace(interp, flags);
    if (cmdPtr != NULL && (cmdPtr->flags & CMD_DELETED)) {
	if (flags & EVAL_NORESOLVE) {
	    Kiv_SetObjResult(interp, Kiv_NewStringObj(
		    "attempt to invoke a deleted command", -1));
	    Kiv_SetErrorCode(interp, "KIV", "EVAL", "DELETEDCOMMAND",
		    (char *) NULL);
	    return KIV_ERROR;
	}
	cmdPtr = NULL;
    }
    if (cmdPtr == NULL) {
	cmdPtr = LookupCommand(iPtr, objv[0], lookupNs);
	if (cmdPtr == NULL) {
	    return TEOV_NotFound(interp, objc, objv, lookupNs);
	}
    }
    if (iPtr->traces != NULL || (cmdPtr->flags & CMD_EXEC_TRACED)) {
	int code = TraceDispatch(interp, &cmdPtr, lookupNs, flags, objc,
		objv);
	if (cmdPtr == NULL) {
	    return code;
	}
    }
    iPtr->cmdCount++;
    return (cmdPtr->nreProc ? cmdPtr->nreProc : cmdPtr->objProc)(
	    cmdPtr->objClientData, interp, objc, objv);
}

/*
 * A dispatch from bytecode that the engine can make itself: the command is
 * a procedure, and nothing that needs the callback records is in the way
 * (traces, a tail call being marked, a one-shot lookup namespace, resource
 * limits, deletion, cancellation, the nesting limit). Returns the
 * procedure with the dispatch begun as EvalObjvCore begins it (one more
 * level, the result reset, the command counted), to be ended with
 * KivCommandFinished; NULL when the general dispatch must run.
 */

Proc *
KivBeginDirectCall(Kiv_Interp *interp, Kiv_Obj *nameObj)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr->traces != NULL || iPtr->deferredCallbacks != NULL
	    || iPtr->lookupNs != NULL || iPtr->limits.active
	    || iPtr->limits.exceeded != 0 || iPtr->execEnv->rewind
	    || (iPtr->flags & (INTERP_DELETED | INTERP_CANCELED
	    | INTERP_UNWINDING))
	    || iPtr->numLevels >= iPtr->maxNestingDepth) {
	return NULL;
    }
    Command *cmdPtr = (Command *) Kiv_GetCommandFromObj(interp, nameObj);
    if (cmdPtr == NULL || cmdPtr->nreProc != KivNRInterpProc
	    || (cmdPtr->flags & CMD_EXEC_TRACED)) {
	return NULL;
    }
    iPtr->numLevels++;
    Kiv_ResetResult(interp);
    ForgetEnsembleRewrite(iPtr);
    iPtr->cmdCount++;
    return (Proc *) cmdPtr->objClientData;
}

int
KivNREvalObjv(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], int flags,
	Command *cmdPtr)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr->deferredCallbacks != NULL) {
	iPtr->deferredCallbacks = NULL;
    } else {
	KivNRAddCallback(interp, NRCommand, NULL, NULL, NULL, NULL);
    }
    iPtr->numLevels++;
    KivNRAddCallback(interp, EvalObjvCore, cmdPtr, INT2PTR(flags),
	    INT2PTR(objc), (ClientData) objv);
    return KIV_OK;
}

/*
 * A top-level evaluation holds its interpreter, so that a deletion from
 * inside it (a command deleting its own interpreter, or an exit that
 * finalises everything) takes effect only once the evaluation is over.
 */

static bool
HoldIfTopLevel(Kiv_Interp *interp)
{
    if (((Interp *) interp)->numLevels != 0) {
	return false;
    }
    Kiv_Preserve(interp);
    return true;
}

extern "C" int
Kiv_EvalObjv(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], int flags)
{
    NRCallback *rootPtr = TOP_CB(interp);
    bool held = HoldIfTopLevel(interp);
    int code = KivNRRunCallbacks(interp,
	    KivNREvalObjv(interp, objc, objv, flags, NULL), rootPtr);

    if (held) {
	Kiv_Release(interp);
    }
    return code;
}

extern "C" int
Kiv_NREvalObjv(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], int flags)
{
    return KivNREvalObjv(interp, objc, objv, flags, NULL);
}

extern "C" int
Kiv_NRCmdSwap(Kiv_Interp *interp, Kiv_Command cmd, int objc,
	Kiv_Obj *const objv[], int flags)
{
    return KivNREvalObjv(interp, objc, objv, flags | EVAL_NOERR,
	    (Command *) cmd);
}

/*
 *----------------------------------------------------------------------
 *
 * The words of one parsed command: substituted, expanded, each held.
 * Commands of up to NUM_STATIC_WORDS words use the inline arrays.
 *
 *----------------------------------------------------------------------
 */

/*
 * WordSet --
 *
 *	The words of the command being evaluated, with their line numbers.
 */

struct WordSet {
    int objc;				/* Words in objv. */
    Kiv_Obj **objv;			/* The words, each held. */
    int *lines;				/* Their lines (-1: not literal). */
    Kiv_Obj *staticObjv[NUM_STATIC_WORDS];/* Inline arrays of the words as */
    int staticLines[NUM_STATIC_WORDS];	/* parsed, */
    int staticExpand[NUM_STATIC_WORDS];
    Kiv_Obj *expandObjv[NUM_STATIC_WORDS];/* and after expansion. */
    int expandLines[NUM_STATIC_WORDS];
};

static void *
ArrayOf(int count, void *staticArray, size_t elemSize)
{
    return count > NUM_STATIC_WORDS ? Kiv_Alloc((unsigned) (count * elemSize))
	    : staticArray;
}

static void
FreeArray(void *array, void *staticArray)
{
    if (array != staticArray) {
	Kiv_Free((char *) array);
    }
}

static void
ReleaseWords(WordSet *wsPtr)
{
    for (int i = 0; i < wsPtr->objc; i++) {
	Kiv_DecrRefCount(wsPtr->objv[i]);
    }
    if (wsPtr->objv != wsPtr->expandObjv) {
	FreeArray(wsPtr->objv, wsPtr->staticObjv);
    }
    if (wsPtr->lines != wsPtr->expandLines) {
	FreeArray(wsPtr->lines, wsPtr->staticLines);
    }
    wsPtr->objc = 0;
}

/* Splices the elements of the expanded words into the final arrays. */
static void
ExpandWords(WordSet *wsPtr, int numWords, int *expand, int objectsNeeded)
{
    Kiv_Obj **srcObjv = wsPtr->objv;
    int *srcLines = wsPtr->lines;
    Kiv_Obj **objv = (Kiv_Obj **) ArrayOf(objectsNeeded, wsPtr->expandObjv,
	    sizeof(Kiv_Obj *));
    int *lines = (int *) ArrayOf(objectsNeeded, wsPtr->expandLines,
	    sizeof(int));
    int k = 0;

    for (int i = 0; i < numWords; i++) {
	if (!expand[i]) {
	    objv[k] = srcObjv[i];
	    lines[k++] = srcLines[i];
	    continue;
	}
	int count;
	Kiv_Obj **elements;
	Kiv_ListObjGetElements(NULL, srcObjv[i], &count, &elements);
	for (int j = 0; j < count; j++) {
	    objv[k] = elements[j];
	    Kiv_IncrRefCount(objv[k]);
	    lines[k++] = -1;
	}
	Kiv_DecrRefCount(srcObjv[i]);
    }
    FreeArray(srcObjv, wsPtr->staticObjv);
    FreeArray(srcLines, wsPtr->staticLines);
    wsPtr->objv = objv;
    wsPtr->lines = lines;
    wsPtr->objc = k;
}

/*
 * Substitutes the words of a parsed command. A word "{*}" followed by a
 * list contributes the list's elements. On failure nothing is held. In a
 * sourced file the substitutions see EVALF_FILE; the command itself does
 * not, nor does whatever is evaluated after it. Simple words get the
 * continuation lines that fall inside them.
 */

static int
SubstWords(Kiv_Interp *interp, Kiv_Parse *parsePtr, int line, int *clNext,
	bool isFile, WordSet *wsPtr, const char *outerScript)
{
    Interp *iPtr = (Interp *) interp;
    int numWords = parsePtr->wordCount;
    int *expand = (int *) ArrayOf(numWords, wsPtr->staticExpand, sizeof(int));
    const char *wordStart = parsePtr->commandBegin;
    Kiv_Token *tokenPtr = parsePtr->tokens;
    int objectsNeeded = 0, code = KIV_OK;
    bool expandRequested = false;

    wsPtr->objv = (Kiv_Obj **) ArrayOf(numWords, wsPtr->staticObjv,
	    sizeof(Kiv_Obj *));
    wsPtr->lines = (int *) ArrayOf(numWords, wsPtr->staticLines, sizeof(int));
    wsPtr->objc = 0;
    for (int i = 0; i < numWords; i++,
	    tokenPtr += tokenPtr->componentCount + 1) {
	line += KivCountLines(wordStart, tokenPtr->start, &clNext,
		outerScript);
	wordStart = tokenPtr->start;
	wsPtr->lines[i] = tokenPtr->type == KIV_TOK_SIMPLE_WORD ? line : -1;
	if (isFile) {
	    iPtr->evalFlags |= EVALF_FILE;
	}
	code = KivSubstTokens(interp, tokenPtr + 1, tokenPtr->componentCount,
		NULL, line, clNext, outerScript);
	if (code != KIV_OK) {
	    break;
	}
	Kiv_Obj *wordPtr = Kiv_GetObjResult(interp);
	Kiv_IncrRefCount(wordPtr);
	wsPtr->objv[wsPtr->objc++] = wordPtr;
	if (clNext != NULL && tokenPtr->type == KIV_TOK_SIMPLE_WORD) {
	    KivContLineEnterDerived(wordPtr, clNext,
		    (int) (tokenPtr[1].start - outerScript));
	}
	expand[i] = tokenPtr->type == KIV_TOK_EXPAND_WORD;
	if (!expand[i]) {
	    objectsNeeded++;
	    continue;
	}
	int numElements;
	code = Kiv_ListObjLength(interp, wordPtr, &numElements);
	if (code != KIV_OK) {
	    Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		    "\n    (expanding word %d)", i));
	    break;
	}
	expandRequested = true;
	objectsNeeded += numElements ? numElements : 1;
    }
    iPtr->evalFlags &= ~EVALF_FILE;
    if (code != KIV_OK) {
	ReleaseWords(wsPtr);
    } else if (expandRequested) {
	ExpandWords(wsPtr, numWords, expand, objectsNeeded);
    }
    FreeArray(expand, wsPtr->staticExpand);
    return code;
}

/* Length of a command's text without its terminator. */
static int
CommandLength(Kiv_Parse *parsePtr)
{
    int length = parsePtr->commandLength;

    if (parsePtr->termPos == parsePtr->commandBegin + length - 1) {
	length--;
    }
    return length;
}

/*
 * Pushes a location record. Interim: a sourced file's path is recorded as
 * given, not normalised, until the filesystem layer can normalise paths.
 */

static void
PushLocation(Interp *iPtr, LocationFrame *locPtr, int type)
{
    memset(locPtr, 0, sizeof(LocationFrame));
    locPtr->type = type;
    locPtr->level = iPtr->locationFrame ? iPtr->locationFrame->level + 1 : 1;
    locPtr->frame = iPtr->frame;
    locPtr->next = iPtr->locationFrame;
    if (type == LOC_SOURCE) {
	locPtr->path = iPtr->scriptFile ? iPtr->scriptFile : iPtr->emptyValue;
	Kiv_IncrRefCount(locPtr->path);
    }
    iPtr->locationFrame = locPtr;
}

static void
PopLocation(Interp *iPtr, LocationFrame *locPtr)
{
    iPtr->locationFrame = locPtr->next;
    ReleaseValue(&locPtr->path);
}

/* Top-level treatment of the code a script ended with. */
static int
TopLevelCode(Interp *iPtr, int code, int allowExceptions)
{
    if (iPtr->numLevels != 0) {
	return code;
    }
    if (code == KIV_RETURN) {
	code = KivUpdateReturnInfo(iPtr);
    }
    if (code != KIV_OK && code != KIV_ERROR && !allowExceptions) {
	KivProcessUnexpectedResult((Kiv_Interp *) iPtr, code);
	code = KIV_ERROR;
    }
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * KivEvalEx --
 *
 *	Evaluates script text directly, one command after another, each
 *	through Kiv_EvalObjv. The parse record, location record and word
 *	arrays come from the stack allocator. Line numbers count newlines
 *	and the continuation lines that were collapsed out of the text:
 *	clNextOuter points at the next of those (offsets from outerScript)
 *	in a nested evaluation; otherwise the array installed in
 *	scriptContinuations for this text is taken (and cleared, so that
 *	evaluations nested in this one do not take it too).
 *
 *----------------------------------------------------------------------
 */

static int *
ContinuationStart(Interp *iPtr, int *clNextOuter)
{
    int *installed = (int *) iPtr->scriptContinuations;

    iPtr->scriptContinuations = NULL;
    if (clNextOuter != NULL) {
	return clNextOuter;
    }
    return installed ? installed + 1 : NULL;
}

/*
 * DirectEval --
 *
 *	The working state of one KivEvalEx.
 */

struct DirectEval {
    Kiv_Parse parse;			/* The command being evaluated. */
    LocationFrame loc;			/* Where it comes from. */
    WordSet words;			/* Its words. */
};

int
KivEvalEx(Kiv_Interp *interp, const char *script, int numBytes, int flags,
	int line, int *clNextOuter, const char *outerScript)
{
    Interp *iPtr = (Interp *) interp;
    CallFrame *savedVarFrame = iPtr->varFrame;
    int allowExceptions = iPtr->evalFlags & EVALF_ALLOW_EXCEPTIONS;
    bool isFile = (iPtr->evalFlags & EVALF_FILE) != 0;
    int *clNext = ContinuationStart(iPtr, clNextOuter);
    const char *cmdStart = NULL;
    int cmdLength = 0, code = KIV_OK;

    if (numBytes < 0) {
	numBytes = (int) strlen(script);
    }
    bool held = HoldIfTopLevel(interp);
    Kiv_ResetResult(interp);
    if (flags & EVAL_GLOBAL) {
	iPtr->varFrame = iPtr->rootFrame;
    }
    DirectEval *ePtr = (DirectEval *) KivStackAlloc(interp,
	    sizeof(DirectEval));
    Kiv_Parse *parsePtr = &ePtr->parse;
    LocationFrame *locPtr = &ePtr->loc;
    PushLocation(iPtr, locPtr, isFile ? LOC_SOURCE : LOC_EVAL);
    iPtr->evalFlags = 0;

    const char *p = script, *end = script + numBytes;
    while (p < end) {
	if (Kiv_ParseCommand(interp, p, (int) (end - p), 0, parsePtr)
		!= KIV_OK) {
	    cmdStart = parsePtr->commandBegin;
	    cmdLength = (int) (parsePtr->termPos - cmdStart);
	    code = KIV_ERROR;
	    break;
	}
	line += KivCountLines(p, parsePtr->commandBegin, &clNext, outerScript);
	cmdStart = parsePtr->commandBegin;
	cmdLength = CommandLength(parsePtr);
	p = cmdStart + parsePtr->commandLength;
	if (parsePtr->wordCount > 0) {
	    iPtr->locationFrame = locPtr->next;
	    code = SubstWords(interp, parsePtr, line, clNext, isFile,
		    &ePtr->words, outerScript);
	    iPtr->locationFrame = locPtr;
	    if (code == KIV_OK) {
		locPtr->cmd = cmdStart;
		locPtr->len = cmdLength;
		locPtr->nline = ePtr->words.objc;
		locPtr->line = ePtr->words.lines;
		code = Kiv_EvalObjv(interp, ePtr->words.objc, ePtr->words.objv,
			EVAL_NOERR | EVAL_SOURCE_IN_FRAME);
		ReleaseWords(&ePtr->words);
	    }
	}
	line += KivCountLines(cmdStart, p, &clNext, outerScript);
	Kiv_FreeParse(parsePtr);
	if (code != KIV_OK) {
	    break;
	}
    }

    code = TopLevelCode(iPtr, code, allowExceptions);
    if (code == KIV_ERROR && !(iPtr->flags & ERROR_LOGGED)
	    && cmdStart != NULL) {
	KivLogCommandInfo(interp, script, cmdStart, cmdLength, NULL, NULL);
    }
    iPtr->flags &= ~ERROR_LOGGED;
    if (flags & EVAL_GLOBAL) {
	iPtr->varFrame = savedVarFrame;
    }
    PopLocation(iPtr, locPtr);
    KivStackFree(interp, ePtr);
    if (held) {
	Kiv_Release(interp);
    }
    return code;
}

extern "C" int
Kiv_EvalEx(Kiv_Interp *interp, const char *script, int numBytes, int flags)
{
    return KivEvalEx(interp, script, numBytes, flags, 1, NULL, script);
}

extern "C" int
Kiv_Eval(Kiv_Interp *interp, const char *script)
{
    return Kiv_EvalEx(interp, script, -1, 0);
}

extern "C" int
Kiv_GlobalEval(Kiv_Interp *interp, const char *script)
{
    Interp *iPtr = (Interp *) interp;
    CallFrame *savedVarFrame = iPtr->varFrame;

    iPtr->varFrame = iPtr->rootFrame;
    int code = Kiv_EvalEx(interp, script, -1, 0);
    iPtr->varFrame = savedVarFrame;
    return code;
}

extern "C" int
Kiv_VarEvalVA(Kiv_Interp *interp, va_list argList)
{
    Kiv_DString buf;

    Kiv_DStringInit(&buf);
    for (const char *s = va_arg(argList, const char *); s != NULL;
	    s = va_arg(argList, const char *)) {
	Kiv_DStringAppend(&buf, s, -1);
    }
    int code = Kiv_Eval(interp, Kiv_DStringValue(&buf));
    Kiv_DStringFree(&buf);
    return code;
}

extern "C" int
Kiv_VarEval(Kiv_Interp *interp, ...)
{
    va_list argList;

    va_start(argList, interp);
    int code = Kiv_VarEvalVA(interp, argList);
    va_end(argList);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNREvalObjEx --
 *
 *	Evaluates a value: a pure list as one command of its elements,
 *	with EVAL_DIRECT its text directly, otherwise compiled to bytecode
 *	(reusing the value's compiled code while valid) and run by the
 *	engine on the callback stack.
 *	The caller's reference is not consumed; a value without holders is
 *	freed once done.
 *
 *----------------------------------------------------------------------
 */

static int
ListEvalCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    LocationFrame *locPtr = (LocationFrame *) data[0];

    if (locPtr != NULL) {
	PopLocation((Interp *) interp, locPtr);
	KivStackFree(interp, locPtr);
    }
    Kiv_DecrRefCount((Kiv_Obj *) data[1]);
    return result;
}

static int
EvalListObj(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags, int word)
{
    Interp *iPtr = (Interp *) interp;
    LocationFrame *locPtr = NULL;
    Kiv_Obj **objv;
    int objc;

    Kiv_IncrRefCount(objPtr);
    Kiv_Obj *listPtr = KivListObjCopy(NULL, objPtr);
    Kiv_IncrRefCount(listPtr);
    Kiv_DecrRefCount(objPtr);
    if (word != INT_MIN) {
	locPtr = (LocationFrame *) KivStackAlloc(interp,
		sizeof(LocationFrame));
	PushLocation(iPtr, locPtr, LOC_EVAL);
	locPtr->cmdObj = listPtr;
	flags |= EVAL_SOURCE_IN_FRAME;
    }
    KivMarkTailcall(interp);
    KivNRAddCallback(interp, ListEvalCallback, locPtr, listPtr, NULL, NULL);
    Kiv_ListObjGetElements(NULL, listPtr, &objc, &objv);
    return KivNREvalObjv(interp, objc, objv, flags, NULL);
}

/*
 * After a script value: top-level code treatment (an unexpected code is
 * logged against the whole script), then the state restored.
 */

static int
EvalObjExCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_Obj *objPtr = (Kiv_Obj *) data[0];
    int allowExceptions = PTR2INT(data[1]);

    if (iPtr->numLevels == 0) {
	if (result == KIV_RETURN) {
	    result = KivUpdateReturnInfo(iPtr);
	}
	if (result != KIV_OK && result != KIV_ERROR && !allowExceptions) {
	    int length;
	    KivProcessUnexpectedResult(interp, result);
	    result = KIV_ERROR;
	    const char *script = Kiv_GetStringFromObj(objPtr, &length);
	    KivLogCommandInfo(interp, script, script, length, NULL, NULL);
	}
	KivResetCancellation(interp, 0);
    }
    iPtr->evalFlags = 0;
    iPtr->varFrame = (CallFrame *) data[2];
    Kiv_DecrRefCount(objPtr);
    return result;
}

/*
 * A value's text evaluated directly, with the value's continuation lines
 * installed for the evaluation to take.
 */

static int
EvalDirect(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags)
{
    Interp *iPtr = (Interp *) interp;
    void *savedContinuations = iPtr->scriptContinuations;
    int length;
    const char *script = Kiv_GetStringFromObj(objPtr, &length);

    iPtr->scriptContinuations = KivContLineFind(objPtr);
    int code = Kiv_EvalEx(interp, script, length, flags);
    iPtr->scriptContinuations = savedContinuations;
    return code;
}

int
KivNREvalObjEx(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags,
	LocationFrame *invoker, int word)
{
    Interp *iPtr = (Interp *) interp;

    if (KivListObjIsCanonical(objPtr)) {
	return EvalListObj(interp, objPtr, flags, word);
    }
    Kiv_IncrRefCount(objPtr);
    if (flags & EVAL_DIRECT) {
	int code = EvalDirect(interp, objPtr, flags);
	Kiv_DecrRefCount(objPtr);
	return code;
    }
    if (KivInterpReady(interp) != KIV_OK) {
	Kiv_DecrRefCount(objPtr);
	return KIV_ERROR;
    }
    CallFrame *savedVarFrame = iPtr->varFrame;
    if (flags & EVAL_GLOBAL) {
	iPtr->varFrame = iPtr->rootFrame;
    }
    KivNRAddCallback(interp, EvalObjExCallback, objPtr,
	    INT2PTR(iPtr->evalFlags & EVALF_ALLOW_EXCEPTIONS), savedVarFrame,
	    NULL);
    return KivNRExecuteByteCode(interp,
	    KivCompileObj(interp, objPtr, invoker, word));
}

int
KivEvalObjEx(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags,
	LocationFrame *invoker, int word)
{
    NRCallback *rootPtr = TOP_CB(interp);
    bool held = HoldIfTopLevel(interp);
    int code = KivNRRunCallbacks(interp,
	    KivNREvalObjEx(interp, objPtr, flags, invoker, word), rootPtr);

    if (held) {
	Kiv_Release(interp);
    }
    return code;
}

extern "C" int
Kiv_EvalObjEx(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags)
{
    return KivEvalObjEx(interp, objPtr, flags, NULL, 0);
}

extern "C" int
Kiv_EvalObj(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    return Kiv_EvalObjEx(interp, objPtr, 0);
}

extern "C" int
Kiv_GlobalEvalObj(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    return Kiv_EvalObjEx(interp, objPtr, EVAL_GLOBAL);
}

extern "C" int
Kiv_NREvalObj(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags)
{
    return KivNREvalObjEx(interp, objPtr, flags, NULL, INT_MIN);
}

/*
 *======================================================================
 *
 * Coroutines and tail calls.
 *
 *	A tail call replaces a procedure by another command that runs in
 *	the procedure's caller: the words wait in the procedure's frame
 *	until the frame is popped, then in the NRCommand record of the
 *	procedure's invocation, which dispatches them (KivNRTailcallEval).
 *
 *	A coroutine is a command whose evaluation runs on an execution
 *	environment of its own. Every pending evaluation lives on that
 *	environment's callback and execution stacks, not on the machine
 *	stack, so switching environments suspends the coroutine with all it
 *	has pending and switching back resumes it. While the coroutine runs,
 *	the chain of its command location records hangs below the resumer's
 *	innermost record, its levels counted on from that record's, so that
 *	`info frame` and error lines see one chain; suspending takes the
 *	chain off again.
 *
 *======================================================================
 */

#define CORO_STACK_WORDS	200	/* Initial words of a coroutine's
					 * execution stack. */

/*
 * The words as a tail-call list: the first replaced by the full name of
 * the namespace, which must lead back to that namespace. A namespace
 * already being deleted has no name to lead back: the caller reports
 * that instead.
 */

static Kiv_Obj *
TailcallList(Kiv_Interp *interp, Namespace *nsPtr, int objc,
	Kiv_Obj *const objv[], const char *failure)
{
    Kiv_Obj *nsNamePtr = Kiv_NewStringObj(nsPtr->fullName, -1);
    Namespace *foundPtr;

    Kiv_IncrRefCount(nsNamePtr);
    if (KivGetNamespaceFromObj(interp, nsNamePtr, &foundPtr) != KIV_OK
	    || foundPtr != nsPtr) {
	Kiv_Panic("%s", failure);
    }
    Kiv_Obj *listPtr = Kiv_NewListObj(objc, objv);
    KivListObjSetElement(NULL, listPtr, 0, nsNamePtr);
    Kiv_DecrRefCount(nsNamePtr);
    Kiv_IncrRefCount(listPtr);
    return listPtr;
}

static int
DeletedNamespaceError(Kiv_Interp *interp, const char *command,
	const char *errorClass, const char *detail)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("%s called in deleted namespace",
	    command));
    Kiv_SetErrorCode(interp, "KIV", errorClass, detail, (char *) NULL);
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRTailcallObjCmd --
 *
 *	`tailcall ?command? ?arg ...?`, and the engine's tailcall
 *	instruction: replaces any tail call pending on the current
 *	procedure frame by the words (none: only clears it) and returns
 *	KIV_RETURN, which the procedure's completion turns into its end.
 *
 *----------------------------------------------------------------------
 */

int
KivNRTailcallObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    CallFrame *framePtr = ((Interp *) interp)->varFrame;

    if (!(framePtr->frameFlags & FRAME_IS_PROC)) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"tailcall can only be called from a proc or lambda", -1));
	Kiv_SetErrorCode(interp, "KIV", "TAILCALL", "ILLEGAL", (char *) NULL);
	return KIV_ERROR;
    }
    if (framePtr->tailcall != NULL) {
	Kiv_DecrRefCount(framePtr->tailcall);
	framePtr->tailcall = NULL;
    }
    if (objc > 1) {
	if (framePtr->ns->flags & NS_DYING) {
	    return DeletedNamespaceError(interp, "tailcall", "TAILCALL",
		    "ILLEGAL");
	}
	framePtr->tailcall = TailcallList(interp, framePtr->ns, objc, objv,
		"Tailcall failed to find the proper namespace");
    }
    return KIV_RETURN;
}

/*
 *----------------------------------------------------------------------
 *
 * Switching between a coroutine and whoever resumes it.
 *
 *----------------------------------------------------------------------
 */

/*
 * Hangs the coroutine's own location records (innermost first, levels
 * from 1) below the resumer's innermost record; returns the new
 * innermost record.
 */

static LocationFrame *
HangLocations(LocationFrame *ownPtr, LocationFrame *callerPtr)
{
    if (ownPtr == NULL) {
	return callerPtr;
    }
    int offset = callerPtr ? callerPtr->level : 0;
    LocationFrame *locPtr = ownPtr;
    for (;;) {
	locPtr->level += offset;
	if (locPtr->next == NULL) {
	    break;
	}
	locPtr = locPtr->next;
    }
    locPtr->next = callerPtr;
    return ownPtr;
}

/*
 * Takes the coroutine's records (those above the resumer's innermost
 * record) off the chain again; returns the innermost of them, or NULL.
 */

static LocationFrame *
UnhangLocations(LocationFrame *topPtr, LocationFrame *callerPtr)
{
    if (topPtr == callerPtr) {
	return NULL;
    }
    int offset = callerPtr ? callerPtr->level : 0;
    LocationFrame *locPtr = topPtr;
    for (;;) {
	locPtr->level -= offset;
	KivAssert(locPtr->next != NULL || callerPtr == NULL);
	if (locPtr->next == callerPtr) {
	    break;
	}
	locPtr = locPtr->next;
    }
    locPtr->next = NULL;
    return topPtr;
}

/* Saves the resumer's state and installs the coroutine's. */
static void
EnterCoroutine(Interp *iPtr, CoroutineRecord *corPtr)
{
    corPtr->caller.frame = iPtr->frame;
    corPtr->caller.varFrame = iPtr->varFrame;
    corPtr->caller.locationFrame = iPtr->locationFrame;
    corPtr->callerExecEnv = iPtr->execEnv;
    iPtr->frame = corPtr->running.frame;
    iPtr->varFrame = corPtr->running.varFrame;
    iPtr->locationFrame = HangLocations(corPtr->running.locationFrame,
	    corPtr->caller.locationFrame);
    iPtr->execEnv = corPtr->execEnv;
}

/* Saves the coroutine's state and puts the resumer's back. */
static void
SaveRunningState(Interp *iPtr, CoroutineRecord *corPtr)
{
    corPtr->running.frame = iPtr->frame;
    corPtr->running.varFrame = iPtr->varFrame;
    corPtr->running.locationFrame = UnhangLocations(iPtr->locationFrame,
	    corPtr->caller.locationFrame);
    iPtr->frame = corPtr->caller.frame;
    iPtr->varFrame = corPtr->caller.varFrame;
    iPtr->locationFrame = corPtr->caller.locationFrame;
}

/*
 * A yieldto that cannot yield takes back the tail call it left with the
 * resumer.
 */

static void
DropYieldToList(CoroutineRecord *corPtr)
{
    for (NRCallback *cbPtr = corPtr->callerExecEnv->callbackPtr;
	    cbPtr != NULL; cbPtr = cbPtr->nextPtr) {
	if (cbPtr->procPtr == NRCommand
		&& cbPtr->data[1] == corPtr->yieldToList) {
	    Kiv_DecrRefCount(corPtr->yieldToList);
	    cbPtr->data[1] = NULL;
	    break;
	}
    }
    corPtr->yieldToList = NULL;
}

/*
 * Suspends the running coroutine: only from the machine-stack position
 * it was resumed at, for a nested evaluation cannot be set aside.
 */

static int
SuspendCoroutine(Interp *iPtr, CoroutineRecord *corPtr, int mode,
	void *stackMarker)
{
    if (stackMarker != corPtr->stackMarker) {
	if (corPtr->yieldToList != NULL) {
	    DropYieldToList(corPtr);
	}
	Kiv_SetObjResult((Kiv_Interp *) iPtr, Kiv_NewStringObj(
		"cannot yield: C stack busy", -1));
	Kiv_SetErrorCode((Kiv_Interp *) iPtr, "KIV", "COROUTINE",
		"CANT_YIELD", (char *) NULL);
	return KIV_ERROR;
    }
    switch (mode) {
    case CORO_YIELD:
	corPtr->resumeArgs = CORO_RESUME_OPTIONAL;
	break;
    case CORO_YIELD_TO:
	corPtr->resumeArgs = CORO_RESUME_ANY;
	break;
    default:
	Kiv_Panic("Yield received an option which is not implemented");
    }
    corPtr->yieldToList = NULL;
    corPtr->stackMarker = NULL;
    int numLevels = iPtr->numLevels;
    iPtr->numLevels = corPtr->levelOffset;
    corPtr->levelOffset = numLevels - corPtr->levelOffset;
    iPtr->execEnv = corPtr->callerExecEnv;
    return KIV_OK;
}

static int RewindCoroutine(CoroutineRecord *corPtr, int result);

/*
 * Runs in the resumer once the coroutine gives control back: the
 * coroutine's state is put aside (a coroutine whose command went away
 * meanwhile is rewound at once); after the body ended, the record goes.
 */

static int
NRCoroutineCallerCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    CoroutineRecord *corPtr = (CoroutineRecord *) data[0];

    if (corPtr->execEnv == NULL) {
	Kiv_Free((char *) corPtr);
	return result;
    }
    SaveRunningState((Interp *) interp, corPtr);
    if (corPtr->command->flags & CMD_DELETED) {
	return RewindCoroutine(corPtr, result);
    }
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRCoroutineActivateCallback --
 *
 *	Resumes a suspended coroutine (data[0]), or suspends the running
 *	one with the activation mode data[1].
 *
 *----------------------------------------------------------------------
 */

int
KivNRCoroutineActivateCallback(ClientData data[], Kiv_Interp *interp, int)
{
    Interp *iPtr = (Interp *) interp;
    CoroutineRecord *corPtr = (CoroutineRecord *) data[0];
    void *stackMarker = __builtin_frame_address(0);

    if (corPtr->stackMarker != NULL) {
	return SuspendCoroutine(iPtr, corPtr, PTR2INT(data[1]), stackMarker);
    }
    KivNRAddCallback(interp, NRCoroutineCallerCallback, corPtr, NULL, NULL,
	    NULL);
    corPtr->stackMarker = stackMarker;
    int ownDepth = corPtr->levelOffset;
    corPtr->levelOffset = iPtr->numLevels;
    EnterCoroutine(iPtr, corPtr);
    iPtr->numLevels += ownDepth;
    return KIV_OK;
}

static void
PushActivation(Kiv_Interp *interp, CoroutineRecord *corPtr, int mode)
{
    KivNRAddCallback(interp, KivNRCoroutineActivateCallback, corPtr,
	    INT2PTR(mode), NULL, NULL);
}

/*
 * The bottom of a coroutine's callback stack, run with the body's code:
 * the command, the environment and the coroutine's state go, the
 * resumer's state comes back (the resumer's callback frees the record).
 */

static int
NRCoroutineExitCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Interp *iPtr = (Interp *) interp;
    CoroutineRecord *corPtr = (CoroutineRecord *) data[0];
    Command *cmdPtr = corPtr->command;

    cmdPtr->deleteProc = NULL;
    Kiv_DeleteCommandFromToken(interp, (Kiv_Command) cmdPtr);
    KivCleanupCommand(cmdPtr);
    corPtr->execEnv->corPtr = NULL;
    KivDeleteExecEnv(corPtr->execEnv);
    corPtr->execEnv = NULL;
    corPtr->stackMarker = NULL;
    KivAssert(iPtr->locationFrame == corPtr->caller.locationFrame);
    iPtr->frame = corPtr->caller.frame;
    iPtr->varFrame = corPtr->caller.varFrame;
    iPtr->execEnv = corPtr->callerExecEnv;
    iPtr->numLevels++;
    return result;
}

/*
 * Winds a suspended coroutine down: resumed with its environment marked
 * rewinding, every evaluation in it fails silently, so all it has
 * pending unwinds down to the exit callback; the interpreter's result
 * and return options are put back afterwards.
 */

static int
RestoreStateCallback(ClientData data[], Kiv_Interp *interp, int)
{
    return Kiv_RestoreInterpState(interp, (Kiv_InterpState) data[0]);
}

static int
RewindCoroutine(CoroutineRecord *corPtr, int result)
{
    Kiv_Interp *interp = (Kiv_Interp *) corPtr->execEnv->interp;

    KivAssert(corPtr->stackMarker == NULL);
    corPtr->execEnv->rewind = 1;
    KivNRAddCallback(interp, RestoreStateCallback,
	    Kiv_SaveInterpState(interp, result), NULL, NULL, NULL);
    PushActivation(interp, corPtr, CORO_YIELD);
    return KIV_OK;
}

/*
 * The delete procedure of a coroutine command. A running coroutine is
 * rewound by its resumer's callback once it gives control back.
 */

static void
DeleteCoroutine(ClientData clientData)
{
    CoroutineRecord *corPtr = (CoroutineRecord *) clientData;

    if (corPtr->stackMarker != NULL) {
	return;
    }
    Kiv_Interp *interp = (Kiv_Interp *) corPtr->execEnv->interp;
    NRCallback *rootPtr = TOP_CB(interp);
    KivNRRunCallbacks(interp, RewindCoroutine(corPtr, KIV_OK), rootPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRCoroutineObjCmd --
 *
 *	`coroutine name cmd ?arg ...?`: creates the coroutine command and
 *	its environment, pushes the evaluation of "cmd ?arg ...?" there and
 *	starts it; the result is the first value it yields, or the body's
 *	result if it ends first.
 *
 *----------------------------------------------------------------------
 */

static int
CoroutineNameError(Kiv_Interp *interp, const char *name, const char *reason,
	const char *errorClass, const char *detail, const char *word)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("can't create procedure \"%s\"%s",
	    name, reason));
    Kiv_SetErrorCode(interp, "KIV", errorClass, detail, word, (char *) NULL);
    return KIV_ERROR;
}

/*
 * The full name of the command to create: the name resolved relative to
 * the current namespace like a procedure name.
 */

static int
CoroutineCommandName(Kiv_Interp *interp, const char *name,
	Kiv_DString *fullNamePtr)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr, *dummyPtr;
    const char *tail;

    KivGetNamespaceForQualName(interp, name, NULL, 0, &nsPtr, &dummyPtr,
	    &dummyPtr, &tail);
    if (nsPtr == NULL) {
	return CoroutineNameError(interp, name, ": unknown namespace",
		"LOOKUP", "NAMESPACE", NULL);
    }
    if (tail == NULL || *tail == '\0') {
	return CoroutineNameError(interp, name, ": bad procedure name",
		"VALUE", "COMMAND", name);
    }
    if (nsPtr != iPtr->globalNs && *tail == ':') {
	return CoroutineNameError(interp, name,
		" in non-global namespace with name starting with \":\"",
		"VALUE", "COMMAND", tail);
    }
    if (nsPtr != iPtr->globalNs) {
	Kiv_DStringAppend(fullNamePtr, nsPtr->fullName, -1);
	Kiv_DStringAppend(fullNamePtr, "::", 2);
    }
    Kiv_DStringAppend(fullNamePtr, tail, -1);
    return KIV_OK;
}

static CoroutineRecord *
NewCoroutine(Kiv_Interp *interp, const char *fullName)
{
    Interp *iPtr = (Interp *) interp;
    CoroutineRecord *corPtr = (CoroutineRecord *)
	    Kiv_Alloc(sizeof(CoroutineRecord));

    memset(corPtr, 0, sizeof(CoroutineRecord));
    corPtr->command = (Command *) Kiv_NRCreateCommand(interp, fullName, NULL,
	    KivNRInterpCoroutine, corPtr, DeleteCoroutine);
    KivAssert(corPtr->command != NULL);
    corPtr->command->refCount++;
    corPtr->running.frame = iPtr->rootFrame;
    corPtr->running.varFrame = iPtr->rootFrame;
    corPtr->resumeArgs = CORO_RESUME_OPTIONAL;
    corPtr->execEnv = KivCreateExecEnv(interp, CORO_STACK_WORDS);
    corPtr->execEnv->corPtr = corPtr;
    return corPtr;
}

int
KivNRCoroutineObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    Kiv_DString fullName;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "name cmd ?arg ...?");
	return KIV_ERROR;
    }
    Kiv_DStringInit(&fullName);
    if (CoroutineCommandName(interp, Kiv_GetString(objv[1]), &fullName)
	    != KIV_OK) {
	Kiv_DStringFree(&fullName);
	return KIV_ERROR;
    }
    CoroutineRecord *corPtr = NewCoroutine(interp,
	    Kiv_DStringValue(&fullName));
    Kiv_DStringFree(&fullName);

    /*
     * The body's evaluation waits on the coroutine's own stack, above the
     * exit callback; its level is counted inside the coroutine.
     */

    Namespace *lookupNs = iPtr->varFrame->ns;
    EnterCoroutine(iPtr, corPtr);
    KivNRAddCallback(interp, NRCoroutineExitCallback, corPtr, NULL, NULL,
	    NULL);
    iPtr->lookupNs = lookupNs;
    KivNREvalObjEx(interp, Kiv_NewListObj(objc - 2, objv + 2), 0, NULL, 0);
    iPtr->numLevels--;
    SaveRunningState(iPtr, corPtr);
    iPtr->execEnv = corPtr->callerExecEnv;
    PushActivation(interp, corPtr, CORO_YIELD);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRInterpCoroutine --
 *
 *	The coroutine command: resumes the coroutine, whose suspended
 *	`yield` (or `yieldto`) returns the words given here.
 *
 *----------------------------------------------------------------------
 */

static int
TakeResumeArgs(Kiv_Interp *interp, CoroutineRecord *corPtr, int objc,
	Kiv_Obj *const objv[])
{
    switch (corPtr->resumeArgs) {
    case CORO_RESUME_OPTIONAL:
	if (objc > 2) {
	    Kiv_WrongNumArgs(interp, 1, objv, "?arg?");
	    return KIV_ERROR;
	}
	if (objc == 2) {
	    Kiv_SetObjResult(interp, objv[1]);
	}
	return KIV_OK;
    case CORO_RESUME_ANY:
	break;
    default:
	if (corPtr->resumeArgs + 1 != objc) {
	    Kiv_SetObjResult(interp, Kiv_NewStringObj(
		    "wrong coro nargs; how did we get here? not implemented!",
		    -1));
	    Kiv_SetErrorCode(interp, "KIV", "WRONGARGS", (char *) NULL);
	    return KIV_ERROR;
	}
    }
    if (objc > 1) {
	Kiv_SetObjResult(interp, Kiv_NewListObj(objc - 1, objv + 1));
    }
    return KIV_OK;
}

int
KivNRInterpCoroutine(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    CoroutineRecord *corPtr = (CoroutineRecord *) clientData;

    if (corPtr->stackMarker != NULL) {
	const char *name = Kiv_GetString(objv[0]);
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"coroutine \"%s\" is already running", name));
	Kiv_SetErrorCode(interp, "KIV", "COROUTINE", "BUSY", (char *) NULL);
	return KIV_ERROR;
    }
    if (TakeResumeArgs(interp, corPtr, objc, objv) != KIV_OK) {
	return KIV_ERROR;
    }
    PushActivation(interp, corPtr, CORO_YIELD);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRYieldObjCmd / KivNRYieldToObjCmd --
 *
 *	`yield ?returnValue?` and `yieldto command ?arg ...?`. yieldto
 *	leaves the command with the resumer as a tail call of the command
 *	that resumed the coroutine, and lets the next resumption take any
 *	words.
 *
 *----------------------------------------------------------------------
 */

static CoroutineRecord *
CurrentCoroutine(Kiv_Interp *interp, const char *command)
{
    CoroutineRecord *corPtr = ((Interp *) interp)->execEnv->corPtr;

    if (corPtr == NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"%s can only be called in a coroutine", command));
	Kiv_SetErrorCode(interp, "KIV", "COROUTINE", "ILLEGAL_YIELD",
		(char *) NULL);
    }
    return corPtr;
}

int
KivNRYieldObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    CoroutineRecord *corPtr = CurrentCoroutine(interp, "yield");

    if (corPtr == NULL) {
	return KIV_ERROR;
    }
    if (objc > 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?returnValue?");
	return KIV_ERROR;
    }
    if (objc == 2) {
	Kiv_SetObjResult(interp, objv[1]);
    }
    PushActivation(interp, corPtr, CORO_YIELD);
    return KIV_OK;
}

int
KivNRYieldToObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    CoroutineRecord *corPtr = CurrentCoroutine(interp, "yieldto");

    if (corPtr == NULL) {
	return KIV_ERROR;
    }
    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "command ?arg ...?");
	return KIV_ERROR;
    }
    Namespace *nsPtr = iPtr->varFrame->ns;
    if (nsPtr->flags & NS_DYING) {
	return DeletedNamespaceError(interp, "yieldto", "COROUTINE",
		"YIELDTO_IN_DELETED");
    }
    Kiv_Obj *listPtr = TailcallList(interp, nsPtr, objc, objv,
	    "yieldto failed to find the proper namespace");
    iPtr->execEnv = corPtr->callerExecEnv;
    KivSetTailcall(interp, listPtr);
    iPtr->execEnv = corPtr->execEnv;
    corPtr->yieldToList = listPtr;
    PushActivation(interp, corPtr, CORO_YIELD_TO);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivInfoCoroutineCmd / KivCoroutineName --
 *
 *	`info coroutine`: the full name of the running coroutine's command,
 *	or an empty value outside a coroutine or once the command is gone.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
KivCoroutineName(Kiv_Interp *interp)
{
    CoroutineRecord *corPtr = ((Interp *) interp)->execEnv->corPtr;
    Kiv_Obj *namePtr = Kiv_NewObj();

    if (corPtr != NULL && !(corPtr->command->flags & CMD_DELETED)) {
	Kiv_GetCommandFullName(interp, (Kiv_Command) corPtr->command,
		namePtr);
    }
    return namePtr;
}

int
KivInfoCoroutineCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 1) {
	Kiv_WrongNumArgs(interp, 1, objv, NULL);
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, KivCoroutineName(interp));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * NRCoroInjectObjCmd --
 *
 *	`::kiv::unsupported::inject coroName cmd ?arg1 arg2 ...?`: pushes
 *	the evaluation of "cmd ?arg ...?" onto a suspended coroutine's own
 *	stack, so that it runs first when the coroutine is next resumed,
 *	one level inside the coroutine's suspended command.
 *
 *----------------------------------------------------------------------
 */

static int
NRCoroInjectObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "coroName cmd ?arg1 arg2 ...?");
	return KIV_ERROR;
    }
    Command *cmdPtr = (Command *) Kiv_GetCommandFromObj(interp, objv[1]);
    if (cmdPtr == NULL || cmdPtr->nreProc != KivNRInterpCoroutine) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"can only inject a command into a coroutine", -1));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "COROUTINE",
		Kiv_GetString(objv[1]), (char *) NULL);
	return KIV_ERROR;
    }
    CoroutineRecord *corPtr = (CoroutineRecord *) cmdPtr->objClientData;
    if (corPtr->stackMarker != NULL) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"can only inject a command into a suspended coroutine", -1));
	Kiv_SetErrorCode(interp, "KIV", "COROUTINE", "ACTIVE", (char *) NULL);
	return KIV_ERROR;
    }
    ExecEnv *savedEnvPtr = iPtr->execEnv;
    iPtr->execEnv = corPtr->execEnv;
    KivNREvalObjEx(interp, Kiv_NewListObj(objc - 2, objv + 2), 0, NULL,
	    INT_MIN);
    iPtr->execEnv = savedEnvPtr;
    iPtr->numLevels--;
    corPtr->levelOffset++;
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileTailcallCmd / KivCompileYieldCmd --
 *
 *	Inline forms: `tailcall` in a procedure body with 1 to 254
 *	arguments pushes all its words (the first stands for the namespace)
 *	and emits `tailcall n`; `yield` with at most one argument pushes it
 *	(or an empty literal) and emits `yield`.
 *
 *----------------------------------------------------------------------
 */

int
KivCompileTailcallCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int numWords = parsePtr->wordCount;
    Kiv_Token *tokenPtr = parsePtr->tokens;

    if (numWords < 2 || numWords > 255 || envPtr->procPtr == NULL) {
	return KIV_ERROR;
    }
    for (int i = 0; i < numWords; i++, tokenPtr = KivTokenAfter(tokenPtr)) {
	KivCompileWord(interp, tokenPtr, envPtr, i);
    }
    KivEmitInstruction(envPtr, INST_TAILCALL, numWords, 0);
    return KIV_OK;
}

int
KivCompileYieldCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount > 2) {
	return KIV_ERROR;
    }
    if (parsePtr->wordCount == 2) {
	KivCompileWord(interp, KivTokenAfter(parsePtr->tokens), envPtr, 1);
    } else {
	KivPushLiteral(envPtr, "", 0);
    }
    KivEmitInstruction(envPtr, INST_YIELD, 0, 0);
    return KIV_OK;
}
