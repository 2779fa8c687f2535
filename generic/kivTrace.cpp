/*
 * kivTrace.cpp --
 *
 *	Traces: the ways code observes the interpreter. This unit owns the
 *	records of variable traces (their dispatch during variable access
 *	lives with the variables), command traces that fire when a command
 *	is renamed or deleted, execution traces that fire when a command is
 *	entered or left (and, with the step operations, for every command
 *	run inside it), interpreter traces that fire for every command the
 *	interpreter dispatches, the calls the dispatcher makes to run the
 *	latter two, and the `trace` command with its script callbacks.
 *
 *	Every walk over a trace list registers an active-iteration record
 *	on the interpreter holding the next element to visit, so that a
 *	trace procedure may delete any trace, the traced command or the
 *	traced variable while the walk goes on. Records that a running call
 *	may still use are reference-counted or preserved.
 */

#include "kivInt.h"

#include <stddef.h>
#include <string.h>

#define SCOPE_FLAGS (KIV_GLOBAL_ONLY | KIV_NAMESPACE_ONLY)

/* The execution events of a command trace, direct and step. */
#define TRACE_ANY_EXEC (KIV_TRACE_ENTER_EXEC | KIV_TRACE_LEAVE_EXEC \
	| TRACE_ENTER_DURING_EXEC | TRACE_LEAVE_DURING_EXEC)

/* The bits a command trace record keeps. */
#define COMMAND_TRACE_FLAGS (TRACE_ANY_EXEC | KIV_TRACE_RENAME \
	| KIV_TRACE_DELETE)

/* The bits a variable trace record keeps. */
#define VAR_TRACE_FLAGS (KIV_TRACE_EVENTS | KIV_TRACE_RESULT_DYNAMIC \
	| KIV_TRACE_RESULT_OBJECT | TRACE_OLD_STYLE)

/* The element of a singly linked list just before elemPtr (the last one
 * when elemPtr is NULL), or NULL when elemPtr is the first. */
template <typename T>
static T *
Before(T *listPtr, T *elemPtr)
{
    T *prevPtr = NULL;

    for (; listPtr != elemPtr; listPtr = listPtr->nextPtr) {
	prevPtr = listPtr;
    }
    return prevPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Variable traces: adding, removing and listing the records that
 * KivCallVarTraces calls. A variable's VF_TRACED_* bits are the union of
 * the events of its traces (the event bits equal the VF_TRACED_* bits).
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Kiv_TraceVar2(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags, Kiv_VarTraceProc *proc, ClientData clientData)
{
    Interp *iPtr = (Interp *) interp;
    Var *arrayPtr;
    int isNew;

    if ((flags & KIV_TRACE_RESULT_DYNAMIC)
	    && (flags & KIV_TRACE_RESULT_OBJECT)) {
	Kiv_Panic("bad result flag combination");
    }
    Var *varPtr = KivLookupVar(interp, part1, part2,
	    (flags & SCOPE_FLAGS) | KIV_LEAVE_ERR_MSG, "trace", 1, 1,
	    &arrayPtr);
    if (varPtr == NULL) {
	return KIV_ERROR;
    }
    VarTrace *tracePtr = (VarTrace *) Kiv_Alloc(sizeof(VarTrace));
    tracePtr->traceProc = proc;
    tracePtr->clientData = clientData;
    tracePtr->flags = flags & VAR_TRACE_FLAGS;
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(iPtr->varTraces, varPtr,
	    &isNew);
    tracePtr->nextPtr = isNew ? NULL : (VarTrace *) Kiv_GetHashValue(hPtr);
    Kiv_SetHashValue(hPtr, tracePtr);
    varPtr->flags |= tracePtr->flags & KIV_TRACE_EVENTS;
    return KIV_OK;
}

extern "C" int
Kiv_TraceVar(Kiv_Interp *interp, const char *varName, int flags,
	Kiv_VarTraceProc *proc, ClientData clientData)
{
    return Kiv_TraceVar2(interp, varName, NULL, flags, proc, clientData);
}

/* Moves walks that would visit tracePtr next on to the trace after it. */
static void
SkipActiveVarTrace(Interp *iPtr, VarTrace *tracePtr)
{
    for (ActiveVarTrace *activePtr = iPtr->activeVarTraces; activePtr;
	    activePtr = activePtr->nextPtr) {
	if (activePtr->nextTracePtr == tracePtr) {
	    activePtr->nextTracePtr = tracePtr->nextPtr;
	}
    }
}

extern "C" void
Kiv_UntraceVar2(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags, Kiv_VarTraceProc *proc, ClientData clientData)
{
    Interp *iPtr = (Interp *) interp;
    Var *arrayPtr;

    Var *varPtr = KivLookupVar(interp, part1, part2, flags & SCOPE_FLAGS,
	    NULL, 0, 0, &arrayPtr);
    if (varPtr == NULL || !KivIsVarTraced(varPtr)) {
	return;
    }
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(iPtr->varTraces, varPtr);
    VarTrace *headPtr = (VarTrace *) Kiv_GetHashValue(hPtr);
    VarTrace *tracePtr = headPtr;
    while (tracePtr != NULL && !(tracePtr->traceProc == proc
	    && tracePtr->clientData == clientData
	    && tracePtr->flags == (flags & VAR_TRACE_FLAGS))) {
	tracePtr = tracePtr->nextPtr;
    }
    if (tracePtr == NULL) {
	return;
    }
    SkipActiveVarTrace(iPtr, tracePtr);
    VarTrace *prevPtr = Before(headPtr, tracePtr);
    if (prevPtr == NULL) {
	headPtr = tracePtr->nextPtr;
	Kiv_SetHashValue(hPtr, headPtr);
    } else {
	prevPtr->nextPtr = tracePtr->nextPtr;
    }
    Kiv_EventuallyFree(tracePtr, KIV_DYNAMIC);

    int events = 0;
    for (VarTrace *restPtr = headPtr; restPtr; restPtr = restPtr->nextPtr) {
	events |= restPtr->flags & KIV_TRACE_EVENTS;
    }
    varPtr->flags = (varPtr->flags & ~VF_ALL_TRACES) | events;
    if (headPtr == NULL) {
	Kiv_DeleteHashEntry(hPtr);
    }
    if (KivIsVarUndefined(varPtr)) {
	KivCleanupVar(varPtr, arrayPtr);
    }
}

extern "C" void
Kiv_UntraceVar(Kiv_Interp *interp, const char *varName, int flags,
	Kiv_VarTraceProc *proc, ClientData clientData)
{
    Kiv_UntraceVar2(interp, varName, NULL, flags, proc, clientData);
}

/*
 * The client data of the variable's first trace with the given procedure
 * after the one whose client data is prevClientData (from the start when
 * that is NULL); NULL when there is none.
 */

extern "C" ClientData
Kiv_VarTraceInfo2(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags, Kiv_VarTraceProc *proc, ClientData prevClientData)
{
    Var *arrayPtr;
    Var *varPtr = KivLookupVar(interp, part1, part2, flags & SCOPE_FLAGS,
	    NULL, 0, 0, &arrayPtr);

    if (varPtr == NULL) {
	return NULL;
    }
    VarTrace *tracePtr = KivVarTraceList((Interp *) interp, varPtr);
    if (prevClientData != NULL) {
	while (tracePtr != NULL && !(tracePtr->traceProc == proc
		&& tracePtr->clientData == prevClientData)) {
	    tracePtr = tracePtr->nextPtr;
	}
	if (tracePtr == NULL) {
	    return NULL;
	}
	tracePtr = tracePtr->nextPtr;
    }
    for (; tracePtr != NULL; tracePtr = tracePtr->nextPtr) {
	if (tracePtr->traceProc == proc) {
	    return tracePtr->clientData;
	}
    }
    return NULL;
}

extern "C" ClientData
Kiv_VarTraceInfo(Kiv_Interp *interp, const char *varName, int flags,
	Kiv_VarTraceProc *proc, ClientData prevClientData)
{
    return Kiv_VarTraceInfo2(interp, varName, NULL, flags, proc,
	    prevClientData);
}

/*
 *----------------------------------------------------------------------
 *
 * Command traces: the records in a command's `traces` list, newest
 * first. Rename and delete traces are called by KivCommandRenamed and
 * KivCommandDeleted; execution traces by KivCheckExecutionTraces.
 *
 *----------------------------------------------------------------------
 */

/*
 * CommandTrace --
 *
 *	One trace on a command. Legal flags: any of the bits of
 *	COMMAND_TRACE_FLAGS. The record is freed when refCount drops to 0:
 *	the command's list holds one reference and every call in progress
 *	another, so that a trace removed while it runs lives until its call
 *	ends.
 */

struct CommandTrace {
    Kiv_CommandTraceProc *traceProc;	/* Its procedure. */
    ClientData clientData;		/* Its first argument. */
    int flags;				/* Events it is registered for. */
    CommandTrace *nextPtr;		/* Next trace of the command. */
    int refCount;			/* The list's hold plus calls. */
};

/*
 * ActiveCommandTrace --
 *
 *	A walk over a command's traces in progress: forward for enter,
 *	rename and delete events, backward for leave events.
 */

struct ActiveCommandTrace {
    Command *cmdPtr;			/* The command being walked. */
    ActiveCommandTrace *nextPtr;	/* The walk outside this one. */
    CommandTrace *nextTracePtr;		/* The trace to call next. */
    bool reverseScan;			/* Walking towards the head. */
};

static void
ReleaseCommandTrace(CommandTrace *tracePtr)
{
    if (--tracePtr->refCount <= 0) {
	Kiv_Free((char *) tracePtr);
    }
}

/* Whether any trace of the command has execution events. */
static bool
HasExecTraces(Command *cmdPtr)
{
    for (CommandTrace *tracePtr = cmdPtr->traces; tracePtr;
	    tracePtr = tracePtr->nextPtr) {
	if (tracePtr->flags & TRACE_ANY_EXEC) {
	    return true;
	}
    }
    return false;
}

/*
 * Brings CMD_EXEC_TRACED in line with the command's traces. Code that
 * compiled the command inline cannot see execution traces, so a change
 * of the mark makes compiled code stale.
 */

static void
UpdateExecTraced(Interp *iPtr, Command *cmdPtr)
{
    int traced = HasExecTraces(cmdPtr) ? CMD_EXEC_TRACED : 0;

    if ((cmdPtr->flags & CMD_EXEC_TRACED) == traced) {
	return;
    }
    cmdPtr->flags ^= CMD_EXEC_TRACED;
    if (cmdPtr->compileProc != NULL) {
	iPtr->compileEpoch++;
    }
}

/* Takes a trace out of its command's list and drops the list's hold. */
static void
UnlinkCommandTrace(Interp *iPtr, Command *cmdPtr, CommandTrace *tracePtr)
{
    CommandTrace *prevPtr = Before(cmdPtr->traces, tracePtr);

    for (ActiveCommandTrace *activePtr = iPtr->activeCmdTraces; activePtr;
	    activePtr = activePtr->nextPtr) {
	if (activePtr->cmdPtr == cmdPtr
		&& activePtr->nextTracePtr == tracePtr) {
	    activePtr->nextTracePtr = activePtr->reverseScan ? prevPtr
		    : tracePtr->nextPtr;
	}
    }
    if (prevPtr == NULL) {
	cmdPtr->traces = tracePtr->nextPtr;
    } else {
	prevPtr->nextPtr = tracePtr->nextPtr;
    }
    tracePtr->nextPtr = NULL;
    ReleaseCommandTrace(tracePtr);
}

extern "C" int
Kiv_TraceCommand(Kiv_Interp *interp, const char *cmdName, int flags,
	Kiv_CommandTraceProc *proc, ClientData clientData)
{
    Command *cmdPtr = (Command *) Kiv_FindCommand(interp, cmdName, NULL,
	    KIV_LEAVE_ERR_MSG);

    if (cmdPtr == NULL) {
	return KIV_ERROR;
    }
    CommandTrace *tracePtr = (CommandTrace *) Kiv_Alloc(sizeof(CommandTrace));
    tracePtr->traceProc = proc;
    tracePtr->clientData = clientData;
    tracePtr->flags = flags & COMMAND_TRACE_FLAGS;
    tracePtr->nextPtr = cmdPtr->traces;
    tracePtr->refCount = 1;
    cmdPtr->traces = tracePtr;
    UpdateExecTraced((Interp *) interp, cmdPtr);
    return KIV_OK;
}

extern "C" void
Kiv_UntraceCommand(Kiv_Interp *interp, const char *cmdName, int flags,
	Kiv_CommandTraceProc *proc, ClientData clientData)
{
    Command *cmdPtr = (Command *) Kiv_FindCommand(interp, cmdName, NULL, 0);

    if (cmdPtr == NULL) {
	return;
    }
    for (CommandTrace *tracePtr = cmdPtr->traces; tracePtr;
	    tracePtr = tracePtr->nextPtr) {
	if (tracePtr->traceProc == proc && tracePtr->clientData == clientData
		&& tracePtr->flags == (flags & COMMAND_TRACE_FLAGS)) {
	    UnlinkCommandTrace((Interp *) interp, cmdPtr, tracePtr);
	    UpdateExecTraced((Interp *) interp, cmdPtr);
	    return;
	}
    }
}

/*
 * The client data of the command's first trace with the given procedure
 * after the one whose client data is prevClientData (from the start when
 * that is NULL); NULL when there is none or no such command.
 */

extern "C" ClientData
Kiv_CommandTraceInfo(Kiv_Interp *interp, const char *cmdName, int,
	Kiv_CommandTraceProc *proc, ClientData prevClientData)
{
    Command *cmdPtr = (Command *) Kiv_FindCommand(interp, cmdName, NULL,
	    KIV_LEAVE_ERR_MSG);

    if (cmdPtr == NULL) {
	return NULL;
    }
    CommandTrace *tracePtr = cmdPtr->traces;
    if (prevClientData != NULL) {
	while (tracePtr != NULL && !(tracePtr->traceProc == proc
		&& tracePtr->clientData == prevClientData)) {
	    tracePtr = tracePtr->nextPtr;
	}
	if (tracePtr == NULL) {
	    return NULL;
	}
	tracePtr = tracePtr->nextPtr;
    }
    for (; tracePtr != NULL; tracePtr = tracePtr->nextPtr) {
	if (tracePtr->traceProc == proc) {
	    return tracePtr->clientData;
	}
    }
    return NULL;
}

/*
 * Calls the command's traces for a rename or delete event, in list order.
 * While they run the command carries CMD_TRACING: renames made by the
 * traces fire no rename traces (no recursion); a deletion does fire its
 * delete traces, which the owners of the traces rely on to let go. The
 * interpreter state is kept, so the traces' outcome is ignored.
 */

static void
CallCommandTraces(Interp *iPtr, Command *cmdPtr, const char *oldName,
	const char *newName, int flags)
{
    Kiv_Interp *interp = (Kiv_Interp *) iPtr;
    ActiveCommandTrace active;

    if ((cmdPtr->flags & CMD_TRACING) && (flags & KIV_TRACE_RENAME)) {
	return;
    }
    if (iPtr->flags & INTERP_DELETED) {
	flags |= KIV_TRACE_DESTROYED | KIV_INTERP_DESTROYED;
    }
    int wasTracing = cmdPtr->flags & CMD_TRACING;
    cmdPtr->flags |= CMD_TRACING;
    cmdPtr->refCount++;
    Kiv_Preserve(interp);
    Kiv_InterpState state = Kiv_SaveInterpState(interp, KIV_OK);
    active.cmdPtr = cmdPtr;
    active.reverseScan = false;
    active.nextTracePtr = cmdPtr->traces;
    active.nextPtr = iPtr->activeCmdTraces;
    iPtr->activeCmdTraces = &active;
    while (active.nextTracePtr != NULL) {
	CommandTrace *tracePtr = active.nextTracePtr;
	active.nextTracePtr = tracePtr->nextPtr;
	if (!(tracePtr->flags & flags)) {
	    continue;
	}
	tracePtr->refCount++;
	tracePtr->traceProc(tracePtr->clientData, interp, oldName, newName,
		flags);
	ReleaseCommandTrace(tracePtr);
    }
    iPtr->activeCmdTraces = active.nextPtr;
    Kiv_RestoreInterpState(interp, state);
    cmdPtr->flags = (cmdPtr->flags & ~CMD_TRACING) | wasTracing;
    KivCleanupCommand(cmdPtr);
    Kiv_Release(interp);
}

/*
 * A command was moved; oldNamePtr holds its former fully qualified name.
 * Runs its rename traces with the old and the new name.
 */

void
KivCommandRenamed(Interp *iPtr, Command *cmdPtr, Kiv_Obj *oldNamePtr)
{
    Kiv_Obj *newNamePtr = Kiv_NewObj();

    Kiv_IncrRefCount(newNamePtr);
    Kiv_GetCommandFullName((Kiv_Interp *) iPtr, (Kiv_Command) cmdPtr,
	    newNamePtr);
    CallCommandTraces(iPtr, cmdPtr, Kiv_GetString(oldNamePtr),
	    Kiv_GetString(newNamePtr), KIV_TRACE_RENAME);
    Kiv_DecrRefCount(newNamePtr);
}

/*
 * A command is being deleted: runs its delete traces with its fully
 * qualified name, then releases all its trace records.
 */

void
KivCommandDeleted(Interp *iPtr, Command *cmdPtr)
{
    Kiv_Obj *namePtr = Kiv_NewObj();

    Kiv_IncrRefCount(namePtr);
    Kiv_GetCommandFullName((Kiv_Interp *) iPtr, (Kiv_Command) cmdPtr,
	    namePtr);
    CallCommandTraces(iPtr, cmdPtr, Kiv_GetString(namePtr), NULL,
	    KIV_TRACE_DELETE);
    Kiv_DecrRefCount(namePtr);
    while (cmdPtr->traces != NULL) {
	UnlinkCommandTrace(iPtr, cmdPtr, cmdPtr->traces);
    }
    UpdateExecTraced(iPtr, cmdPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Interpreter traces: the interpreter's `traces` list, newest first,
 * called by KivCheckInterpTraces for every command dispatched.
 *
 *----------------------------------------------------------------------
 */

/*
 * Trace --
 *
 *	One interpreter trace. Legal flags: KIV_TRACE_ENTER_EXEC and
 *	KIV_TRACE_LEAVE_EXEC in any combination, with or without
 *	KIV_ALLOW_INLINE_COMPILATION; INTERP_TRACE_RUNNING only while its
 *	procedure runs. Records are preserved during calls and freed through
 *	Kiv_EventuallyFree, which then calls the delete procedure.
 */

#define INTERP_TRACE_RUNNING 0x10

struct Trace {
    int level;				/* Deepest nesting level it sees; 0:
					 * all levels. */
    Kiv_CmdObjTraceProc *proc;		/* Its procedure. */
    ClientData clientData;		/* Its first argument. */
    Kiv_CmdObjTraceDeleteProc *delProc;	/* Called with clientData when the
					 * record goes, or NULL. */
    int flags;				/* See above. */
    Trace *nextPtr;			/* Next trace of the interpreter. */
};

/*
 * ActiveInterpTrace --
 *
 *	A walk over the interpreter's traces in progress: forward for enter
 *	events, backward for leave events.
 */

struct ActiveInterpTrace {
    ActiveInterpTrace *nextPtr;		/* The walk outside this one. */
    Trace *nextTracePtr;		/* The trace to call next. */
    bool reverseScan;			/* Walking towards the head. */
};

/*
 * StringTrace --
 *
 *	The client data of a trace made by Kiv_CreateTrace: the string-based
 *	procedure it wraps.
 */

struct StringTrace {
    Kiv_CmdTraceProc *proc;		/* The wrapped procedure. */
    ClientData clientData;		/* Its first argument. */
};

/* Whether some trace keeps the compiler from inlining commands. */
static bool
AnyTraceForbidsInline(Interp *iPtr)
{
    for (Trace *tracePtr = iPtr->traces; tracePtr;
	    tracePtr = tracePtr->nextPtr) {
	if (!(tracePtr->flags & KIV_ALLOW_INLINE_COMPILATION)) {
	    return true;
	}
    }
    return false;
}

/*
 * Inline compilation stays off while some trace forbids it; turning it on
 * or off makes compiled code stale, so that it is recompiled with the
 * commands as plain invocations that the traces can see, or inline again.
 */

static void
SetInlineCompilation(Interp *iPtr, bool allowed)
{
    iPtr->compileEpoch++;
    if (allowed) {
	iPtr->flags &= ~DONT_COMPILE_CMDS_INLINE;
    } else {
	iPtr->flags |= DONT_COMPILE_CMDS_INLINE;
    }
}

extern "C" Kiv_Trace
Kiv_CreateObjTrace(Kiv_Interp *interp, int level, int flags,
	Kiv_CmdObjTraceProc *objProc, ClientData clientData,
	Kiv_CmdObjTraceDeleteProc *delProc)
{
    Interp *iPtr = (Interp *) interp;
    Trace *tracePtr = (Trace *) Kiv_Alloc(sizeof(Trace));

    flags &= KIV_TRACE_ENTER_EXEC | KIV_TRACE_LEAVE_EXEC
	    | KIV_ALLOW_INLINE_COMPILATION;
    if (!(flags & KIV_ALLOW_INLINE_COMPILATION)
	    && !AnyTraceForbidsInline(iPtr)) {
	SetInlineCompilation(iPtr, false);
    }
    tracePtr->level = level;
    tracePtr->proc = objProc;
    tracePtr->clientData = clientData;
    tracePtr->delProc = delProc;
    tracePtr->flags = flags;
    tracePtr->nextPtr = iPtr->traces;
    iPtr->traces = tracePtr;
    return (Kiv_Trace) tracePtr;
}

/* Calls a string-based trace procedure with the words as strings. */
static int
StringTraceProc(ClientData clientData, Kiv_Interp *interp, int level,
	const char *command, Kiv_Command commandToken, int objc,
	Kiv_Obj *const objv[])
{
    StringTrace *dataPtr = (StringTrace *) clientData;
    Command *cmdPtr = (Command *) commandToken;
    Kiv_DString commandCopy;
    const char **argv = (const char **) KivStackAlloc(interp,
	    (objc + 1) * (int) sizeof(char *));

    for (int i = 0; i < objc; i++) {
	argv[i] = Kiv_GetString(objv[i]);
    }
    argv[objc] = NULL;
    Kiv_DStringInit(&commandCopy);
    Kiv_DStringAppend(&commandCopy, command, -1);
    dataPtr->proc(dataPtr->clientData, interp, level,
	    Kiv_DStringValue(&commandCopy), cmdPtr->strProc,
	    cmdPtr->strClientData, objc, argv);
    Kiv_DStringFree(&commandCopy);
    KivStackFree(interp, (void *) argv);
    return KIV_OK;
}

static void
StringTraceDeleted(ClientData clientData)
{
    Kiv_Free((char *) clientData);
}

extern "C" Kiv_Trace
Kiv_CreateTrace(Kiv_Interp *interp, int level, Kiv_CmdTraceProc *proc,
	ClientData clientData)
{
    StringTrace *dataPtr = (StringTrace *) Kiv_Alloc(sizeof(StringTrace));

    dataPtr->proc = proc;
    dataPtr->clientData = clientData;
    return Kiv_CreateObjTrace(interp, level, KIV_TRACE_ENTER_EXEC,
	    StringTraceProc, dataPtr, StringTraceDeleted);
}

static void
FreeInterpTrace(char *blockPtr)
{
    Trace *tracePtr = (Trace *) blockPtr;

    if (tracePtr->delProc != NULL) {
	tracePtr->delProc(tracePtr->clientData);
    }
    Kiv_Free(blockPtr);
}

extern "C" void
Kiv_DeleteTrace(Kiv_Interp *interp, Kiv_Trace trace)
{
    Interp *iPtr = (Interp *) interp;
    Trace *tracePtr = (Trace *) trace;
    Trace *prevPtr = NULL;
    Trace *scanPtr = iPtr->traces;

    while (scanPtr != NULL && scanPtr != tracePtr) {
	prevPtr = scanPtr;
	scanPtr = scanPtr->nextPtr;
    }
    if (scanPtr == NULL) {
	return;
    }
    for (ActiveInterpTrace *activePtr = iPtr->activeInterpTraces; activePtr;
	    activePtr = activePtr->nextPtr) {
	if (activePtr->nextTracePtr == tracePtr) {
	    activePtr->nextTracePtr = activePtr->reverseScan ? prevPtr
		    : tracePtr->nextPtr;
	}
    }
    if (prevPtr == NULL) {
	iPtr->traces = tracePtr->nextPtr;
    } else {
	prevPtr->nextPtr = tracePtr->nextPtr;
    }
    tracePtr->nextPtr = NULL;
    if (!(tracePtr->flags & KIV_ALLOW_INLINE_COMPILATION)
	    && !AnyTraceForbidsInline(iPtr)) {
	SetInlineCompilation(iPtr, true);
    }
    Kiv_EventuallyFree(tracePtr, FreeInterpTrace);
}

/* Deletes every interpreter trace of an interpreter being torn down. */
void
KivDeleteInterpTraces(Interp *iPtr)
{
    while (iPtr->traces != NULL) {
	Kiv_DeleteTrace((Kiv_Interp *) iPtr, (Kiv_Trace) iPtr->traces);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Script command traces: the client data of command and execution traces
 * made by the `trace` command.
 *
 *----------------------------------------------------------------------
 */

/*
 * ScriptCommandTrace --
 *
 *	A script called on rename and delete events, or on execution
 *	events. Legal flags: KIV_TRACE_RENAME and KIV_TRACE_DELETE in any
 *	combination (a command trace), or any of the bits of TRACE_ANY_EXEC
 *	(an execution trace). While a step trace is active, startLevel and
 *	startCmd tell which dispatch of the command started it. refCount
 *	counts the registration, the step trace and the calls in progress.
 */

struct ScriptCommandTrace {
    int flags;				/* Operations chosen. */
    int length;				/* Bytes of the script. */
    Kiv_Trace stepTrace;		/* Step trace while active, or NULL. */
    int startLevel;			/* Nesting level that started it. */
    char *startCmd;			/* Command text that started it
					 * (owned), or NULL. */
    int curFlags;			/* Event of the current call, with
					 * TRACE_EXEC_DIRECT for a direct one. */
    int curCode;			/* Completion code of the current
					 * call. */
    int refCount;			/* Holders, see above. */
    char command[1];			/* The script, NUL-terminated (more
					 * bytes follow). */
};

static int TraceExecutionProc(ClientData clientData, Kiv_Interp *interp,
	int level, const char *command, Kiv_Command commandToken, int objc,
	Kiv_Obj *const objv[]);
static void TraceCommandProc(ClientData clientData, Kiv_Interp *interp,
	const char *oldName, const char *newName, int flags);

static ScriptCommandTrace *
NewScriptCommandTrace(int flags, Kiv_Obj *scriptPtr)
{
    int length;
    const char *script = Kiv_GetStringFromObj(scriptPtr, &length);
    ScriptCommandTrace *tcmdPtr = (ScriptCommandTrace *) Kiv_Alloc(
	    (unsigned) (offsetof(ScriptCommandTrace, command) + length + 1));

    tcmdPtr->flags = flags;
    tcmdPtr->length = length;
    tcmdPtr->stepTrace = NULL;
    tcmdPtr->startLevel = 0;
    tcmdPtr->startCmd = NULL;
    tcmdPtr->curFlags = 0;
    tcmdPtr->curCode = KIV_OK;
    tcmdPtr->refCount = 1;
    memcpy(tcmdPtr->command, script, (size_t) length + 1);
    return tcmdPtr;
}

static void
ReleaseScriptCommandTrace(ScriptCommandTrace *tcmdPtr)
{
    if (--tcmdPtr->refCount <= 0) {
	KivAssert(tcmdPtr->stepTrace == NULL);
	Kiv_Free(tcmdPtr->startCmd);
	Kiv_Free((char *) tcmdPtr);
    }
}

/* The flags a script trace is registered with on its command. */
static int
RegisteredFlags(const ScriptCommandTrace *tcmdPtr)
{
    int flags = tcmdPtr->flags | KIV_TRACE_DELETE;

    if (flags & (TRACE_ENTER_DURING_EXEC | TRACE_LEAVE_DURING_EXEC)) {
	flags |= KIV_TRACE_ENTER_EXEC | KIV_TRACE_LEAVE_EXEC;
    }
    return flags;
}

static void
StepTraceDeleted(ClientData clientData)
{
    ReleaseScriptCommandTrace((ScriptCommandTrace *) clientData);
}

/*
 * Starts the step trace of a direct enter: an interpreter trace that sees
 * every command until the traced command leaves. It is called on both
 * events, so that it notices when the traced command ended without its
 * leave traces (see TraceExecutionProc).
 */

static void
StartStepTrace(Kiv_Interp *interp, ScriptCommandTrace *tcmdPtr, int level,
	const char *command)
{
    size_t length = strlen(command);

    tcmdPtr->startLevel = level;
    tcmdPtr->startCmd = (char *) Kiv_Alloc((unsigned) length + 1);
    memcpy(tcmdPtr->startCmd, command, length + 1);
    tcmdPtr->refCount++;
    tcmdPtr->stepTrace = Kiv_CreateObjTrace(interp, 0,
	    KIV_TRACE_ENTER_EXEC | KIV_TRACE_LEAVE_EXEC, TraceExecutionProc,
	    tcmdPtr, StepTraceDeleted);
}

static void
EndStepTrace(Kiv_Interp *interp, ScriptCommandTrace *tcmdPtr)
{
    Kiv_Trace stepTrace = tcmdPtr->stepTrace;

    if (stepTrace == NULL) {
	return;
    }
    tcmdPtr->stepTrace = NULL;
    Kiv_Free(tcmdPtr->startCmd);
    tcmdPtr->startCmd = NULL;
    Kiv_DeleteTrace(interp, stepTrace);
}

/*
 * The script of an execution trace call: the trace's script, the words of
 * the command as one list element, then "enter" or "enterstep", or the
 * code, the result and "leave" or "leavestep".
 */

static void
BuildExecutionScript(Kiv_Interp *interp, ScriptCommandTrace *tcmdPtr,
	int flags, int code, int objc, Kiv_Obj *const objv[],
	Kiv_DString *scriptPtr)
{
    bool direct = (flags & TRACE_EXEC_DIRECT) != 0;
    Kiv_Obj *wordsPtr = Kiv_NewListObj(objc, objv);

    Kiv_IncrRefCount(wordsPtr);
    Kiv_DStringAppend(scriptPtr, tcmdPtr->command, tcmdPtr->length);
    Kiv_DStringAppendElement(scriptPtr, Kiv_GetString(wordsPtr));
    Kiv_DecrRefCount(wordsPtr);
    if (flags & KIV_TRACE_ENTER_EXEC) {
	Kiv_DStringAppendElement(scriptPtr, direct ? "enter" : "enterstep");
	return;
    }
    Kiv_Obj *codePtr = Kiv_NewIntObj(code);
    Kiv_IncrRefCount(codePtr);
    Kiv_DStringAppendElement(scriptPtr, Kiv_GetString(codePtr));
    Kiv_DecrRefCount(codePtr);
    Kiv_DStringAppendElement(scriptPtr,
	    Kiv_GetString(Kiv_GetObjResult(interp)));
    Kiv_DStringAppendElement(scriptPtr, direct ? "leave" : "leavestep");
}

/*
 *----------------------------------------------------------------------
 *
 * TraceExecutionProc --
 *
 *	Runs a script execution trace, called directly for the traced
 *	command (curFlags has TRACE_EXEC_DIRECT) or as the step trace for a
 *	command run inside it. A direct leave at the level and command text
 *	that started the step trace ends it; a direct enter with a step
 *	operation starts it. A step call at the traced command's level or
 *	further out means the traced command ended without its leave traces
 *	(an enter or leave trace failed, or the command was renamed or
 *	redefined meanwhile): the step trace ends then, without a call.
 *	Returns the script's code; its error is the trace's error.
 *
 *----------------------------------------------------------------------
 */

static int
TraceExecutionProc(ClientData clientData, Kiv_Interp *interp, int level,
	const char *command, Kiv_Command, int objc, Kiv_Obj *const objv[])
{
    ScriptCommandTrace *tcmdPtr = (ScriptCommandTrace *) clientData;
    int flags = tcmdPtr->curFlags;
    int code = tcmdPtr->curCode;
    int traceCode = KIV_OK;
    bool fire;

    if (Kiv_InterpDeleted(interp) || Kiv_LimitExceeded(interp)) {
	return KIV_OK;
    }
    tcmdPtr->refCount++;
    if (flags & TRACE_EXEC_DIRECT) {
	if ((flags & KIV_TRACE_LEAVE_EXEC) && tcmdPtr->stepTrace != NULL
		&& level == tcmdPtr->startLevel
		&& strcmp(command, tcmdPtr->startCmd) == 0) {
	    EndStepTrace(interp, tcmdPtr);
	}
	fire = (tcmdPtr->flags & flags
		& (KIV_TRACE_ENTER_EXEC | KIV_TRACE_LEAVE_EXEC)) != 0;
    } else if (level <= tcmdPtr->startLevel) {
	EndStepTrace(interp, tcmdPtr);
	fire = false;
    } else {
	fire = (tcmdPtr->flags & ((flags & KIV_TRACE_ENTER_EXEC)
		? TRACE_ENTER_DURING_EXEC : TRACE_LEAVE_DURING_EXEC)) != 0;
    }
    if (fire) {
	Kiv_DString script;
	Kiv_DStringInit(&script);
	BuildExecutionScript(interp, tcmdPtr, flags, code, objc, objv,
		&script);
	traceCode = Kiv_EvalEx(interp, Kiv_DStringValue(&script),
		Kiv_DStringLength(&script), 0);
	Kiv_DStringFree(&script);
    }
    if (traceCode == KIV_OK && (flags & TRACE_EXEC_DIRECT)
	    && (flags & KIV_TRACE_ENTER_EXEC) && tcmdPtr->stepTrace == NULL
	    && (tcmdPtr->flags & (TRACE_ENTER_DURING_EXEC
	    | TRACE_LEAVE_DURING_EXEC))) {
	StartStepTrace(interp, tcmdPtr, level, command);
    }
    ReleaseScriptCommandTrace(tcmdPtr);
    return traceCode;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCheckExecutionTraces / KivCheckInterpTraces --
 *
 *	Run by the dispatcher before (traceFlags KIV_TRACE_ENTER_EXEC) and
 *	after (KIV_TRACE_LEAVE_EXEC, with the command's code) a command: the
 *	command's script execution traces, and the interpreter traces. Enter
 *	traces run in list order, leave traces in reverse. Each trace sees
 *	the interpreter state of the command (the state is saved before and
 *	restored after every call), so traces never change the result; the
 *	first trace that fails ends the walk, and its code is returned with
 *	its result left in place. KIV_OK when all traces succeeded.
 *
 *----------------------------------------------------------------------
 */

int
KivCheckExecutionTraces(Kiv_Interp *interp, const char *command, int,
	Command *cmdPtr, int code, int traceFlags, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    ActiveCommandTrace active;
    int traceCode = KIV_OK;

    if (cmdPtr->traces == NULL) {
	return KIV_OK;
    }
    int level = iPtr->numLevels;
    Kiv_Preserve(interp);
    active.cmdPtr = cmdPtr;
    active.reverseScan = (traceFlags & KIV_TRACE_LEAVE_EXEC) != 0;
    active.nextTracePtr = active.reverseScan ? Before(cmdPtr->traces,
	    (CommandTrace *) NULL) : cmdPtr->traces;
    active.nextPtr = iPtr->activeCmdTraces;
    iPtr->activeCmdTraces = &active;
    while (active.nextTracePtr != NULL && traceCode == KIV_OK) {
	CommandTrace *tracePtr = active.nextTracePtr;
	active.nextTracePtr = active.reverseScan
		? Before(cmdPtr->traces, tracePtr) : tracePtr->nextPtr;
	if (tracePtr->traceProc != TraceCommandProc
		|| !(tracePtr->flags & TRACE_ANY_EXEC)) {
	    continue;
	}
	ScriptCommandTrace *tcmdPtr = (ScriptCommandTrace *)
		tracePtr->clientData;
	tracePtr->refCount++;
	tcmdPtr->curFlags = traceFlags | TRACE_EXEC_DIRECT;
	tcmdPtr->curCode = code;
	Kiv_InterpState state = Kiv_SaveInterpState(interp, code);
	traceCode = TraceExecutionProc(tcmdPtr, interp, level, command,
		(Kiv_Command) cmdPtr, objc, objv);
	if (traceCode == KIV_OK) {
	    Kiv_RestoreInterpState(interp, state);
	} else {
	    Kiv_DiscardInterpState(state);
	}
	ReleaseCommandTrace(tracePtr);
    }
    iPtr->activeCmdTraces = active.nextPtr;
    Kiv_Release(interp);
    return traceCode;
}

int
KivCheckInterpTraces(Kiv_Interp *interp, const char *command, int,
	Command *cmdPtr, int code, int traceFlags, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    ActiveInterpTrace active;
    int traceCode = KIV_OK;

    if (iPtr->traces == NULL || iPtr->activeInterpTraces != NULL) {
	return KIV_OK;
    }
    int level = iPtr->numLevels;
    Kiv_Preserve(interp);
    active.reverseScan = (traceFlags & KIV_TRACE_LEAVE_EXEC) != 0;
    active.nextTracePtr = active.reverseScan ? Before(iPtr->traces,
	    (Trace *) NULL) : iPtr->traces;
    active.nextPtr = NULL;
    iPtr->activeInterpTraces = &active;
    while (active.nextTracePtr != NULL && traceCode == KIV_OK) {
	Trace *tracePtr = active.nextTracePtr;
	active.nextTracePtr = active.reverseScan
		? Before(iPtr->traces, tracePtr) : tracePtr->nextPtr;
	if ((tracePtr->level > 0 && level > tracePtr->level)
		|| (tracePtr->flags & INTERP_TRACE_RUNNING)
		|| !(tracePtr->flags & traceFlags)) {
	    continue;
	}
	if (tracePtr->proc == TraceExecutionProc) {
	    ScriptCommandTrace *tcmdPtr = (ScriptCommandTrace *)
		    tracePtr->clientData;
	    tcmdPtr->curFlags = traceFlags;
	    tcmdPtr->curCode = code;
	}
	Kiv_Preserve(tracePtr);
	tracePtr->flags |= INTERP_TRACE_RUNNING;
	Kiv_InterpState state = Kiv_SaveInterpState(interp, code);
	traceCode = tracePtr->proc(tracePtr->clientData, interp, level,
		command, (Kiv_Command) cmdPtr, objc, objv);
	if (traceCode == KIV_OK) {
	    Kiv_RestoreInterpState(interp, state);
	} else {
	    Kiv_DiscardInterpState(state);
	}
	tracePtr->flags &= ~INTERP_TRACE_RUNNING;
	Kiv_Release(tracePtr);
    }
    iPtr->activeInterpTraces = NULL;
    Kiv_Release(interp);
    return traceCode;
}

/*
 *----------------------------------------------------------------------
 *
 * KivRunEnterTraces / KivRunLeaveTraces --
 *
 *	The dispatcher's calls around a command that has execution traces
 *	or runs while interpreter traces exist. commandPtr is the command's
 *	text. Enter: the interpreter traces, then the command's own. Leave
 *	(a callback pushed before the command runs, with the text and the
 *	command held): the command's own, then the interpreter traces. A
 *	failing trace's code and result replace the command's; an error
 *	notes which trace it came from in the error information.
 *
 *----------------------------------------------------------------------
 */

static void
LogTraceError(Kiv_Interp *interp, const char *when, const char *command,
	int length)
{
    Kiv_Obj *infoPtr = Kiv_ObjPrintf("\n    (%s trace on \"", when);

    Kiv_AppendLimitedToObj(infoPtr, command, length, 55, "...");
    Kiv_AppendToObj(infoPtr, "\")", 2);
    Kiv_AppendObjToErrorInfo(interp, infoPtr);
    ((Interp *) interp)->flags |= ERROR_LOGGED;
}

int
KivRunEnterTraces(Kiv_Interp *interp, Command *cmdPtr, Kiv_Obj *commandPtr,
	int objc, Kiv_Obj *const objv[])
{
    int length;
    const char *command = Kiv_GetStringFromObj(commandPtr, &length);
    int code = KivCheckInterpTraces(interp, command, length, cmdPtr, KIV_OK,
	    KIV_TRACE_ENTER_EXEC, objc, objv);

    if (code == KIV_OK && (cmdPtr->flags & CMD_EXEC_TRACED)) {
	code = KivCheckExecutionTraces(interp, command, length, cmdPtr,
		KIV_OK, KIV_TRACE_ENTER_EXEC, objc, objv);
    }
    if (code == KIV_ERROR) {
	LogTraceError(interp, "enter", command, length);
    }
    return code;
}

int
KivRunLeaveTraces(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_Obj *commandPtr = (Kiv_Obj *) data[0];
    Command *cmdPtr = (Command *) data[1];
    int objc = PTR2INT(data[2]);
    Kiv_Obj **objv = (Kiv_Obj **) data[3];
    int length;
    const char *command = Kiv_GetStringFromObj(commandPtr, &length);
    int code = KIV_OK;

    if (cmdPtr->flags & CMD_EXEC_TRACED) {
	code = KivCheckExecutionTraces(interp, command, length, cmdPtr,
		result, KIV_TRACE_LEAVE_EXEC, objc, objv);
    }
    if (code == KIV_OK) {
	code = KivCheckInterpTraces(interp, command, length, cmdPtr, result,
		KIV_TRACE_LEAVE_EXEC, objc, objv);
    }
    if (code != KIV_OK) {
	if (code == KIV_ERROR) {
	    LogTraceError(interp, "leave", command, length);
	}
	result = code;
    }
    KivCleanupCommand(cmdPtr);
    Kiv_DecrRefCount(commandPtr);
    return result;
}

/*
 * Runs a script command trace on a rename or delete event: the script
 * with the old and new names (empty for a deletion) and the event's name;
 * its outcome is ignored. On a deletion the trace lets go of itself: it
 * ends any step trace, unregisters itself and drops the registration's
 * reference.
 */

static void
TraceCommandProc(ClientData clientData, Kiv_Interp *interp,
	const char *oldName, const char *newName, int flags)
{
    ScriptCommandTrace *tcmdPtr = (ScriptCommandTrace *) clientData;

    tcmdPtr->refCount++;
    if ((tcmdPtr->flags & flags & (KIV_TRACE_RENAME | KIV_TRACE_DELETE))
	    && !Kiv_InterpDeleted(interp) && !Kiv_LimitExceeded(interp)) {
	Kiv_DString script;
	Kiv_DStringInit(&script);
	Kiv_DStringAppend(&script, tcmdPtr->command, tcmdPtr->length);
	Kiv_DStringAppendElement(&script, oldName);
	Kiv_DStringAppendElement(&script, newName ? newName : "");
	Kiv_DStringAppend(&script,
		(flags & KIV_TRACE_RENAME) ? " rename" : " delete", -1);
	Kiv_EvalEx(interp, Kiv_DStringValue(&script),
		Kiv_DStringLength(&script), 0);
	Kiv_DStringFree(&script);
    }
    if (flags & (KIV_TRACE_DELETE | KIV_TRACE_DESTROYED)) {
	EndStepTrace(interp, tcmdPtr);
	Kiv_InterpState state = Kiv_SaveInterpState(interp, KIV_OK);
	Kiv_UntraceCommand(interp, oldName, RegisteredFlags(tcmdPtr),
		TraceCommandProc, tcmdPtr);
	Kiv_RestoreInterpState(interp, state);
	ReleaseScriptCommandTrace(tcmdPtr);
    }
    ReleaseScriptCommandTrace(tcmdPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Script variable traces: the client data of variable traces made by the
 * `trace` command.
 *
 *----------------------------------------------------------------------
 */

/*
 * ScriptVarTrace --
 *
 *	A script called on variable events. Legal flags: any of the
 *	KIV_TRACE_EVENTS bits, with TRACE_OLD_STYLE for a trace made by
 *	`trace variable`. The record is preserved while its script runs and
 *	freed when its variable is destroyed or the trace removed.
 */

struct ScriptVarTrace {
    int flags;				/* Operations chosen. */
    int length;				/* Bytes of the script. */
    char command[1];			/* The script, NUL-terminated (more
					 * bytes follow). */
};

static ScriptVarTrace *
NewScriptVarTrace(int flags, Kiv_Obj *scriptPtr)
{
    int length;
    const char *script = Kiv_GetStringFromObj(scriptPtr, &length);
    ScriptVarTrace *tvarPtr = (ScriptVarTrace *) Kiv_Alloc(
	    (unsigned) (offsetof(ScriptVarTrace, command) + length + 1));

    tvarPtr->flags = flags;
    tvarPtr->length = length;
    memcpy(tvarPtr->command, script, (size_t) length + 1);
    return tvarPtr;
}

/* The flags a script variable trace is registered with: unsets always,
 * so that the record is freed with its variable. */
static int
VarRegisteredFlags(const ScriptVarTrace *tvarPtr)
{
    return tvarPtr->flags | KIV_TRACE_UNSETS | KIV_TRACE_RESULT_OBJECT;
}

/* The word naming the event at the end of a variable trace's script. */
static const char *
VarEventWord(int traceFlags, int flags)
{
    static const struct {
	int flag;			/* The event. */
	const char *word;		/* Its word. */
	const char *oldWord;		/* Its word for TRACE_OLD_STYLE. */
    } events[] = {
	{KIV_TRACE_ARRAY,	" array",	" a"},
	{KIV_TRACE_READS,	" read",	" r"},
	{KIV_TRACE_WRITES,	" write",	" w"},
	{KIV_TRACE_UNSETS,	" unset",	" u"},
    };

    for (const auto &event : events) {
	if (flags & event.flag) {
	    return (traceFlags & TRACE_OLD_STYLE) ? event.oldWord : event.word;
	}
    }
    return "";
}

/*
 * Evaluates a variable trace's script with the variable's names and the
 * event. Unset traces also run while a coroutine is being torn down.
 * Returns NULL, or the error as a value the caller owns.
 */

static char *
RunVarTraceScript(Kiv_Interp *interp, ScriptVarTrace *tvarPtr,
	const char *name1, const char *name2, int flags)
{
    ExecEnv *eePtr = ((Interp *) interp)->execEnv;
    int rewind = eePtr->rewind;
    Kiv_DString script;

    Kiv_DStringInit(&script);
    Kiv_DStringAppend(&script, tvarPtr->command, tvarPtr->length);
    Kiv_DStringAppendElement(&script, name1);
    Kiv_DStringAppendElement(&script, name2 ? name2 : "");
    Kiv_DStringAppend(&script, VarEventWord(tvarPtr->flags, flags), -1);
    if (flags & KIV_TRACE_UNSETS) {
	eePtr->rewind = 0;
    }
    int code = Kiv_EvalEx(interp, Kiv_DStringValue(&script),
	    Kiv_DStringLength(&script), 0);
    eePtr->rewind = rewind;
    Kiv_DStringFree(&script);
    if (code == KIV_OK) {
	return NULL;
    }
    Kiv_Obj *errorPtr = Kiv_GetObjResult(interp);
    Kiv_IncrRefCount(errorPtr);
    return (char *) errorPtr;
}

/*
 * The procedure of script variable traces. The record goes with the
 * variable's destruction even when the script does not run for unsets.
 */

static char *
TraceVarProc(ClientData clientData, Kiv_Interp *interp, const char *name1,
	const char *name2, int flags)
{
    ScriptVarTrace *tvarPtr = (ScriptVarTrace *) clientData;
    char *result = NULL;

    Kiv_Preserve(tvarPtr);
    if ((tvarPtr->flags & flags & KIV_TRACE_EVENTS)
	    && !(flags & KIV_INTERP_DESTROYED) && !Kiv_InterpDeleted(interp)
	    && !Kiv_LimitExceeded(interp)) {
	result = RunVarTraceScript(interp, tvarPtr, name1, name2, flags);
    }
    if (flags & KIV_TRACE_DESTROYED) {
	Kiv_EventuallyFree(tvarPtr, KIV_DYNAMIC);
    }
    Kiv_Release(tvarPtr);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * The `trace` command.
 *
 *----------------------------------------------------------------------
 */

/*
 * OpName / TraceKind --
 *
 *	An operation word with its flag; the operations of one kind of
 *	trace, in the order they are matched and in the order listings
 *	show them.
 */

struct OpName {
    const char *name;			/* The word; NULL ends a table. */
    int flag;				/* Its flag. */
};

struct TraceKind {
    const OpName *ops;			/* Matching order. */
    const OpName *infoOps;		/* Listing order. */
    const char *choices;		/* The operations, for messages. */
    int listedFlags;			/* Traces listed by `trace info`
					 * have one of these. */
};

static const OpName execOps[] = {
    {"enter", KIV_TRACE_ENTER_EXEC}, {"leave", KIV_TRACE_LEAVE_EXEC},
    {"enterstep", TRACE_ENTER_DURING_EXEC},
    {"leavestep", TRACE_LEAVE_DURING_EXEC}, {NULL, 0}
};
static const OpName commandOps[] = {
    {"delete", KIV_TRACE_DELETE}, {"rename", KIV_TRACE_RENAME}, {NULL, 0}
};
static const OpName commandInfoOps[] = {
    {"rename", KIV_TRACE_RENAME}, {"delete", KIV_TRACE_DELETE}, {NULL, 0}
};
static const OpName varOps[] = {
    {"array", KIV_TRACE_ARRAY}, {"read", KIV_TRACE_READS},
    {"unset", KIV_TRACE_UNSETS}, {"write", KIV_TRACE_WRITES}, {NULL, 0}
};
static const OpName varInfoOps[] = {
    {"array", KIV_TRACE_ARRAY}, {"read", KIV_TRACE_READS},
    {"write", KIV_TRACE_WRITES}, {"unset", KIV_TRACE_UNSETS}, {NULL, 0}
};
static const OpName oldStyleOps[] = {
    {"r", KIV_TRACE_READS}, {"w", KIV_TRACE_WRITES},
    {"u", KIV_TRACE_UNSETS}, {"a", KIV_TRACE_ARRAY}, {NULL, 0}
};

enum TraceKindIndex { KIND_EXECUTION, KIND_COMMAND, KIND_VARIABLE };

static const char *const traceKindNames[] = {
    "execution", "command", "variable", NULL
};

static const TraceKind traceKinds[] = {
    {execOps, execOps, "enter, leave, enterstep, or leavestep",
	    TRACE_ANY_EXEC},
    {commandOps, commandInfoOps, "delete or rename",
	    KIV_TRACE_RENAME | KIV_TRACE_DELETE},
    {varOps, varInfoOps, "array, read, unset, or write", KIV_TRACE_EVENTS},
};

/* The flags of an operation list; each operation is matched exactly. */
static int
ParseOpList(Kiv_Interp *interp, const TraceKind *kindPtr, Kiv_Obj *listPtr,
	int *flagsPtr)
{
    int objc, index;
    Kiv_Obj **objv;

    if (Kiv_ListObjGetElements(interp, listPtr, &objc, &objv) != KIV_OK) {
	return KIV_ERROR;
    }
    if (objc == 0) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("bad operation list \"\": "
		"must be one or more of %s", kindPtr->choices));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "TRACE", "NOOPS",
		(char *) NULL);
	return KIV_ERROR;
    }
    *flagsPtr = 0;
    for (int i = 0; i < objc; i++) {
	if (Kiv_GetIndexFromObjStruct(interp, objv[i], kindPtr->ops,
		sizeof(OpName), "operation", KIV_EXACT, &index) != KIV_OK) {
	    return KIV_ERROR;
	}
	*flagsPtr |= kindPtr->ops[index].flag;
    }
    return KIV_OK;
}

/* The flags of a string of the letters r, w, u and a. */
static int
ParseOldStyleOps(Kiv_Interp *interp, Kiv_Obj *opsPtr, int *flagsPtr)
{
    const char *ops = Kiv_GetString(opsPtr);

    *flagsPtr = 0;
    for (const char *p = ops; *p != '\0'; p++) {
	const OpName *opPtr = oldStyleOps;
	while (opPtr->name != NULL && opPtr->name[0] != *p) {
	    opPtr++;
	}
	if (opPtr->name == NULL) {
	    *flagsPtr = 0;
	    break;
	}
	*flagsPtr |= opPtr->flag;
    }
    if (*flagsPtr == 0) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("bad operations \"%s\": "
		"should be one or more of rwua", ops));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "TRACE", "BADOPS",
		(char *) NULL);
	return KIV_ERROR;
    }
    *flagsPtr |= TRACE_OLD_STYLE;
    return KIV_OK;
}

static bool
SameScript(const char *command, int length, Kiv_Obj *scriptPtr)
{
    int scriptLength;
    const char *script = Kiv_GetStringFromObj(scriptPtr, &scriptLength);

    return length == scriptLength
	    && memcmp(command, script, (size_t) length) == 0;
}

static int
AddScriptTrace(Kiv_Interp *interp, int kind, const char *name, int flags,
	Kiv_Obj *scriptPtr)
{
    if (kind == KIND_VARIABLE) {
	ScriptVarTrace *tvarPtr = NewScriptVarTrace(flags, scriptPtr);
	if (Kiv_TraceVar2(interp, name, NULL, VarRegisteredFlags(tvarPtr),
		TraceVarProc, tvarPtr) != KIV_OK) {
	    Kiv_Free((char *) tvarPtr);
	    return KIV_ERROR;
	}
	return KIV_OK;
    }
    ScriptCommandTrace *tcmdPtr = NewScriptCommandTrace(flags, scriptPtr);
    if (Kiv_TraceCommand(interp, name, RegisteredFlags(tcmdPtr),
	    TraceCommandProc, tcmdPtr) != KIV_OK) {
	ReleaseScriptCommandTrace(tcmdPtr);
	return KIV_ERROR;
    }
    return KIV_OK;
}

/* Removes the first script trace with these operations and script. */
static int
RemoveScriptTrace(Kiv_Interp *interp, int kind, const char *name, int flags,
	Kiv_Obj *scriptPtr)
{
    ClientData clientData = NULL;

    if (kind == KIND_VARIABLE) {
	while ((clientData = Kiv_VarTraceInfo2(interp, name, NULL, 0,
		TraceVarProc, clientData)) != NULL) {
	    ScriptVarTrace *tvarPtr = (ScriptVarTrace *) clientData;
	    if (tvarPtr->flags == flags
		    && SameScript(tvarPtr->command, tvarPtr->length,
		    scriptPtr)) {
		Kiv_UntraceVar2(interp, name, NULL,
			VarRegisteredFlags(tvarPtr), TraceVarProc, tvarPtr);
		Kiv_EventuallyFree(tvarPtr, KIV_DYNAMIC);
		break;
	    }
	}
	return KIV_OK;
    }
    if (Kiv_FindCommand(interp, name, NULL, KIV_LEAVE_ERR_MSG) == NULL) {
	return KIV_ERROR;
    }
    while ((clientData = Kiv_CommandTraceInfo(interp, name, 0,
	    TraceCommandProc, clientData)) != NULL) {
	ScriptCommandTrace *tcmdPtr = (ScriptCommandTrace *) clientData;
	if (tcmdPtr->flags == flags
		&& SameScript(tcmdPtr->command, tcmdPtr->length, scriptPtr)) {
	    EndStepTrace(interp, tcmdPtr);
	    Kiv_UntraceCommand(interp, name, RegisteredFlags(tcmdPtr),
		    TraceCommandProc, tcmdPtr);
	    ReleaseScriptCommandTrace(tcmdPtr);
	    break;
	}
    }
    return KIV_OK;
}

/* The names of the operations in flags, as a list in listing order. */
static Kiv_Obj *
OpListOf(const OpName *ops, int flags)
{
    Kiv_Obj *listPtr = Kiv_NewObj();

    for (const OpName *opPtr = ops; opPtr->name != NULL; opPtr++) {
	if (flags & opPtr->flag) {
	    Kiv_ListObjAppendElement(NULL, listPtr,
		    Kiv_NewStringObj(opPtr->name, -1));
	}
    }
    return listPtr;
}

/* The letters of the operations in flags, in the order r, w, u, a. */
static Kiv_Obj *
OldStyleOpsOf(int flags)
{
    Kiv_Obj *lettersPtr = Kiv_NewObj();

    for (const OpName *opPtr = oldStyleOps; opPtr->name != NULL; opPtr++) {
	if (flags & opPtr->flag) {
	    Kiv_AppendToObj(lettersPtr, opPtr->name, 1);
	}
    }
    return lettersPtr;
}

static void
AppendPair(Kiv_Obj *resultPtr, Kiv_Obj *opsPtr, const char *command,
	int length)
{
    Kiv_Obj *pair[2] = {opsPtr, Kiv_NewStringObj(command, length)};

    Kiv_ListObjAppendElement(NULL, resultPtr, Kiv_NewListObj(2, pair));
}

/*
 * The script traces of a variable or command as a list of pairs: the
 * operations (as a list, or as letters for `trace vinfo`) and the script.
 */

static int
ListScriptTraces(Kiv_Interp *interp, int kind, const char *name,
	bool letters)
{
    const TraceKind *kindPtr = &traceKinds[kind];
    ClientData clientData = NULL;

    if (kind != KIND_VARIABLE
	    && Kiv_FindCommand(interp, name, NULL, KIV_LEAVE_ERR_MSG) == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *resultPtr = Kiv_NewObj();
    if (kind == KIND_VARIABLE) {
	while ((clientData = Kiv_VarTraceInfo2(interp, name, NULL, 0,
		TraceVarProc, clientData)) != NULL) {
	    ScriptVarTrace *tvarPtr = (ScriptVarTrace *) clientData;
	    AppendPair(resultPtr, letters ? OldStyleOpsOf(tvarPtr->flags)
		    : OpListOf(kindPtr->infoOps, tvarPtr->flags),
		    tvarPtr->command, tvarPtr->length);
	}
	Kiv_SetObjResult(interp, resultPtr);
	return KIV_OK;
    }
    while ((clientData = Kiv_CommandTraceInfo(interp, name, 0,
	    TraceCommandProc, clientData)) != NULL) {
	ScriptCommandTrace *tcmdPtr = (ScriptCommandTrace *) clientData;
	if (tcmdPtr->flags & kindPtr->listedFlags) {
	    AppendPair(resultPtr, OpListOf(kindPtr->infoOps, tcmdPtr->flags),
		    tcmdPtr->command, tcmdPtr->length);
	}
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/* trace add|remove type name opList command */
static int
TraceAddOrRemove(Kiv_Interp *interp, bool add, int objc,
	Kiv_Obj *const objv[])
{
    int kind, flags;

    if (objc < 4) {
	Kiv_WrongNumArgs(interp, 2, objv, "type ?arg ...?");
	return KIV_ERROR;
    }
    if (Kiv_GetIndexFromObj(interp, objv[2], traceKindNames, "option", 0,
	    &kind) != KIV_OK) {
	return KIV_ERROR;
    }
    if (objc != 6) {
	Kiv_WrongNumArgs(interp, 3, objv, "name opList command");
	return KIV_ERROR;
    }
    if (ParseOpList(interp, &traceKinds[kind], objv[4], &flags) != KIV_OK) {
	return KIV_ERROR;
    }
    const char *name = Kiv_GetString(objv[3]);
    return add ? AddScriptTrace(interp, kind, name, flags, objv[5])
	    : RemoveScriptTrace(interp, kind, name, flags, objv[5]);
}

/* trace info type name */
static int
TraceInfo(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    int kind;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 2, objv, "type name");
	return KIV_ERROR;
    }
    if (Kiv_GetIndexFromObj(interp, objv[2], traceKindNames, "option", 0,
	    &kind) != KIV_OK) {
	return KIV_ERROR;
    }
    if (objc != 4) {
	Kiv_WrongNumArgs(interp, 3, objv, "name");
	return KIV_ERROR;
    }
    return ListScriptTraces(interp, kind, Kiv_GetString(objv[3]), false);
}

/* trace variable|vdelete name ops command */
static int
TraceOldStyle(Kiv_Interp *interp, bool add, int objc, Kiv_Obj *const objv[])
{
    int flags;

    if (objc != 5) {
	Kiv_WrongNumArgs(interp, 2, objv, "name ops command");
	return KIV_ERROR;
    }
    if (ParseOldStyleOps(interp, objv[3], &flags) != KIV_OK) {
	return KIV_ERROR;
    }
    const char *name = Kiv_GetString(objv[2]);
    return add ? AddScriptTrace(interp, KIND_VARIABLE, name, flags, objv[4])
	    : RemoveScriptTrace(interp, KIND_VARIABLE, name, flags, objv[4]);
}

int
Kiv_TraceObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    static const char *const options[] = {
	"add", "info", "remove", "variable", "vdelete", "vinfo", NULL
    };
    enum { OPT_ADD, OPT_INFO, OPT_REMOVE, OPT_VARIABLE, OPT_VDELETE,
	    OPT_VINFO };
    int index;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
	return KIV_ERROR;
    }
    if (Kiv_GetIndexFromObj(interp, objv[1], options, "option", 0,
	    &index) != KIV_OK) {
	return KIV_ERROR;
    }
    switch (index) {
    case OPT_ADD:
    case OPT_REMOVE:
	return TraceAddOrRemove(interp, index == OPT_ADD, objc, objv);
    case OPT_INFO:
	return TraceInfo(interp, objc, objv);
    case OPT_VARIABLE:
    case OPT_VDELETE:
	return TraceOldStyle(interp, index == OPT_VARIABLE, objc, objv);
    default:
	if (objc != 3) {
	    Kiv_WrongNumArgs(interp, 2, objv, "name");
	    return KIV_ERROR;
	}
	return ListScriptTraces(interp, KIND_VARIABLE,
		Kiv_GetString(objv[2]), true);
    }
}
