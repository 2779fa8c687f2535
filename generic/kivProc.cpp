/*
 * kivProc.cpp --
 *
 *	Procedures and call frames: the `proc` command and the procedure
 *	record with its formal arguments, the push and pop of call frames,
 *	the binding of actual arguments into a new frame, invocation through
 *	the callback stack (so that deep recursion does not grow the machine
 *	stack), level arguments, `uplevel`, anonymous procedures
 *	(`apply` and "lambdaExpr" values), and the `info` subcommands that
 *	look at procedures and frames.
 *
 *	A body is compiled as a procedure body: the compiler gives every
 *	local variable it sees a slot after the formal arguments, and the
 *	frame of each call holds those slots on the execution stack, so the
 *	common call allocates nothing on the heap. The `info` ensemble is
 *	created here, from these subcommands and those of kivCmdIL.cpp.
 */

#include "kivInt.h"
#include "kivCompile.h"

#include <ctype.h>
#include <limits.h>
#include <stddef.h>

#define NAME_LIMIT	60		/* Bytes of a name in error lines. */

static_assert(sizeof(Kiv_CallFrame) >= sizeof(CallFrame),
	"Kiv_CallFrame must have room for a CallFrame");

/*
 *----------------------------------------------------------------------
 *
 * Value types: "procbody" (a body value that carries its procedure, for
 * precompiled bodies), "lambdaExpr" (a lambda expression caching its
 * procedure and namespace name) and "levelReference" (a parsed "#N"
 * level argument).
 *
 *----------------------------------------------------------------------
 */

static void
FreeProcBody(Kiv_Obj *objPtr)
{
    Proc *procPtr = (Proc *) objPtr->internalRep.twoPtrValue.ptr1;

    if (--procPtr->refCount <= 0) {
	KivProcCleanupProc(procPtr);
    }
    objPtr->typePtr = NULL;
}

static void
DupProcBody(Kiv_Obj *srcPtr, Kiv_Obj *dupPtr)
{
    Proc *procPtr = (Proc *) srcPtr->internalRep.twoPtrValue.ptr1;

    procPtr->refCount++;
    dupPtr->internalRep.twoPtrValue.ptr1 = procPtr;
    dupPtr->typePtr = srcPtr->typePtr;
}

const Kiv_ObjType kivProcBodyType = {
    "procbody", FreeProcBody, DupProcBody, NULL, NULL
};

static void
FreeLambda(Kiv_Obj *objPtr)
{
    Proc *procPtr = (Proc *) objPtr->internalRep.twoPtrValue.ptr1;

    if (--procPtr->refCount <= 0) {
	KivProcCleanupProc(procPtr);
    }
    Kiv_DecrRefCount((Kiv_Obj *) objPtr->internalRep.twoPtrValue.ptr2);
    objPtr->typePtr = NULL;
}

static void
DupLambda(Kiv_Obj *srcPtr, Kiv_Obj *dupPtr)
{
    Proc *procPtr = (Proc *) srcPtr->internalRep.twoPtrValue.ptr1;
    Kiv_Obj *nsObjPtr = (Kiv_Obj *) srcPtr->internalRep.twoPtrValue.ptr2;

    procPtr->refCount++;
    Kiv_IncrRefCount(nsObjPtr);
    dupPtr->internalRep.twoPtrValue.ptr1 = procPtr;
    dupPtr->internalRep.twoPtrValue.ptr2 = nsObjPtr;
    dupPtr->typePtr = srcPtr->typePtr;
}

static const Kiv_ObjType lambdaType = {
    "lambdaExpr", FreeLambda, DupLambda, NULL, NULL
};

/* ptrAndLongRep: ptr non-NULL for a relative level, value the number. */
static const Kiv_ObjType levelReferenceType = {
    "levelReference", NULL, NULL, NULL, NULL
};

Kiv_Obj *
KivNewProcBodyObj(Proc *procPtr)
{
    int length;
    const char *body = Kiv_GetStringFromObj(procPtr->body, &length);
    Kiv_Obj *objPtr = Kiv_NewStringObj(body, length);

    procPtr->refCount++;
    objPtr->internalRep.twoPtrValue.ptr1 = procPtr;
    objPtr->typePtr = &kivProcBodyType;
    return objPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCreateProc --
 *
 *	Makes a procedure from its argument list and body, or checks the
 *	argument list against the procedure of a precompiled body.
 *
 *----------------------------------------------------------------------
 */

static void
FreeCompiledLocals(CompiledLocal *localPtr)
{
    while (localPtr != NULL) {
	CompiledLocal *nextPtr = localPtr->next;
	if (localPtr->defaultValue != NULL) {
	    Kiv_DecrRefCount(localPtr->defaultValue);
	}
	Kiv_Free((char *) localPtr);
	localPtr = nextPtr;
    }
}

static int
FormalError(Kiv_Interp *interp, Kiv_Obj *messagePtr, const char *code)
{
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", "OPERATION", "PROC", code,
	    (char *) NULL);
    return KIV_ERROR;
}

/* Checks one argument specifier's form; its name and default go out. */
static int
CheckSpecifier(Kiv_Interp *interp, Kiv_Obj *specPtr, Kiv_Obj **namePtrPtr,
	Kiv_Obj **defaultPtrPtr)
{
    Kiv_Obj **fields;
    int fieldCount, nameLength;

    if (Kiv_ListObjGetElements(interp, specPtr, &fieldCount, &fields)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    if (fieldCount > 2) {
	return FormalError(interp, Kiv_ObjPrintf("too many fields in argument "
		"specifier \"%s\"", Kiv_GetString(specPtr)),
		"FORMALARGUMENTFORMAT");
    }
    nameLength = 0;
    if (fieldCount > 0) {
	Kiv_GetStringFromObj(fields[0], &nameLength);
    }
    if (nameLength == 0) {
	return FormalError(interp, Kiv_NewStringObj("argument with no name",
		-1), "FORMALARGUMENTFORMAT");
    }
    const char *name = Kiv_GetString(fields[0]);
    if (name[nameLength - 1] == ')' && strchr(name, '(') != NULL) {
	return FormalError(interp, Kiv_ObjPrintf("formal parameter \"%s\" is "
		"an array element", name), "FORMALARGUMENTFORMAT");
    }
    if (strstr(name, "::") != NULL) {
	return FormalError(interp, Kiv_ObjPrintf("formal parameter \"%s\" is "
		"not a simple name", name), "FORMALARGUMENTFORMAT");
    }
    *namePtrPtr = fields[0];
    *defaultPtrPtr = fieldCount == 2 ? fields[1] : NULL;
    return KIV_OK;
}

/* Checks one formal against the same slot of a precompiled procedure. */
static int
CheckPrecompiled(Kiv_Interp *interp, const char *procName,
	CompiledLocal *localPtr, int i, Kiv_Obj *namePtr, Kiv_Obj *defaultPtr)
{
    int nameLength;
    const char *name = Kiv_GetStringFromObj(namePtr, &nameLength);

    if (localPtr->nameLength != nameLength || localPtr->frameIndex != i
	    || !(localPtr->flags & VF_ARGUMENT)
	    || memcmp(localPtr->name, name, (size_t) nameLength) != 0) {
	return FormalError(interp, Kiv_ObjPrintf("procedure \"%s\": formal "
		"parameter %d is inconsistent with precompiled body",
		procName, i), "BYTECODELIES");
    }
    bool same = (defaultPtr == NULL) == (localPtr->defaultValue == NULL);
    if (same && defaultPtr != NULL) {
	same = strcmp(Kiv_GetString(defaultPtr),
		Kiv_GetString(localPtr->defaultValue)) == 0;
    }
    if (!same) {
	return FormalError(interp, Kiv_ObjPrintf("procedure \"%s\": formal "
		"parameter \"%s\" has default value inconsistent with "
		"precompiled body", procName, name), "BYTECODELIES");
    }
    return KIV_OK;
}

static CompiledLocal *
NewFormal(Kiv_Obj *namePtr, Kiv_Obj *defaultPtr, int index, bool isLast)
{
    int nameLength;
    const char *name = Kiv_GetStringFromObj(namePtr, &nameLength);
    CompiledLocal *localPtr = (CompiledLocal *) Kiv_Alloc((unsigned)
	    (offsetof(CompiledLocal, name) + nameLength + 1));

    localPtr->next = NULL;
    localPtr->nameLength = nameLength;
    localPtr->frameIndex = index;
    localPtr->flags = VF_ARGUMENT;
    if (isLast && nameLength == 4 && memcmp(name, "args", 4) == 0) {
	localPtr->flags |= VF_IS_ARGS;
    }
    localPtr->defaultValue = defaultPtr;
    if (defaultPtr != NULL) {
	Kiv_IncrRefCount(defaultPtr);
    }
    localPtr->resolveInfo = NULL;
    memcpy(localPtr->name, name, (size_t) nameLength + 1);
    return localPtr;
}

/* A new procedure around a body of its own. */
static Proc *
NewProc(Interp *iPtr, Kiv_Obj *bodyPtr)
{
    Proc *procPtr = (Proc *) Kiv_Alloc(sizeof(Proc));

    memset(procPtr, 0, sizeof(Proc));
    if (Kiv_IsShared(bodyPtr)) {
	int length;
	const char *body = Kiv_GetStringFromObj(bodyPtr, &length);
	Kiv_Obj *copyPtr = Kiv_NewStringObj(body, length);
	KivContLineDerive(copyPtr, bodyPtr, 0);
	bodyPtr = copyPtr;
    }
    Kiv_IncrRefCount(bodyPtr);
    procPtr->interp = iPtr;
    procPtr->refCount = 1;
    procPtr->body = bodyPtr;
    return procPtr;
}

int
KivCreateProc(Kiv_Interp *interp, Namespace *, const char *procName,
	Kiv_Obj *argsPtr, Kiv_Obj *bodyPtr, Proc **procPtrPtr)
{
    Interp *iPtr = (Interp *) interp;
    bool precompiled = bodyPtr->typePtr == &kivProcBodyType;
    Proc *procPtr;
    Kiv_Obj **specs;
    int numArgs;

    if (precompiled) {
	procPtr = (Proc *) bodyPtr->internalRep.twoPtrValue.ptr1;
	procPtr->refCount++;
    } else {
	procPtr = NewProc(iPtr, bodyPtr);
    }
    if (Kiv_ListObjGetElements(interp, argsPtr, &numArgs, &specs) != KIV_OK) {
	goto procError;
    }
    if (precompiled && numArgs > procPtr->numArgs) {
	FormalError(interp, Kiv_ObjPrintf("procedure \"%s\": arg list "
		"contains %d entries, precompiled header expects %d",
		procName, numArgs, procPtr->numArgs), "BYTECODELIES");
	goto procError;
    }
    {
	CompiledLocal *localPtr = procPtr->firstLocal;
	for (int i = 0; i < numArgs; i++) {
	    Kiv_Obj *namePtr, *defaultPtr;
	    if (CheckSpecifier(interp, specs[i], &namePtr, &defaultPtr)
		    != KIV_OK) {
		goto procError;
	    }
	    if (precompiled) {
		if (CheckPrecompiled(interp, procName, localPtr, i, namePtr,
			defaultPtr) != KIV_OK) {
		    goto procError;
		}
		localPtr = localPtr->next;
		continue;
	    }
	    localPtr = NewFormal(namePtr, defaultPtr, i, i == numArgs - 1);
	    if (procPtr->firstLocal == NULL) {
		procPtr->firstLocal = localPtr;
	    } else {
		procPtr->lastLocal->next = localPtr;
	    }
	    procPtr->lastLocal = localPtr;
	    procPtr->numArgs = procPtr->numCompiledLocals = i + 1;
	}
    }
    *procPtrPtr = procPtr;
    return KIV_OK;

  procError:
    if (--procPtr->refCount <= 0) {
	KivProcCleanupProc(procPtr);
    }
    return KIV_ERROR;
}

/* Drops one reference to a local cache, freeing it with the last. */
void
KivReleaseLocalCache(LocalCache *cachePtr)
{
    if (--cachePtr->refCount > 0) {
	return;
    }
    Kiv_Obj **names = &cachePtr->varName0;
    for (int i = 0; i < cachePtr->numVars; i++) {
	if (names[i] != NULL) {
	    Kiv_DecrRefCount(names[i]);
	}
    }
    Kiv_Free((char *) cachePtr);
}

/*
 * Frees a procedure. Its body value may outlive it (`info body` hands it
 * out), so compiled code that names this procedure is dropped first.
 */

void
KivProcCleanupProc(Proc *procPtr)
{
    ByteCode *codePtr = KivFetchByteCode(procPtr->body);

    if (codePtr != NULL && codePtr->procPtr == procPtr) {
	KivFreeIntRep(procPtr->body);
    }
    Kiv_DecrRefCount(procPtr->body);
    FreeCompiledLocals(procPtr->firstLocal);
    if (procPtr->bodyFile != NULL) {
	Kiv_DecrRefCount(procPtr->bodyFile);
    }
    Kiv_Free((char *) procPtr);
}

void
KivProcDeleteProc(ClientData clientData)
{
    Proc *procPtr = (Proc *) clientData;

    procPtr->cmd = NULL;
    if (--procPtr->refCount <= 0) {
	KivProcCleanupProc(procPtr);
    }
}

Proc *
KivIsProc(Command *cmdPtr)
{
    if (cmdPtr != NULL && cmdPtr->deleteProc == KivProcDeleteProc) {
	return (Proc *) cmdPtr->deleteData;
    }
    return NULL;
}

Proc *
KivFindProc(Interp *iPtr, const char *procName)
{
    return KivIsProc((Command *) Kiv_FindCommand((Kiv_Interp *) iPtr,
	    procName, NULL, 0));
}

Kiv_ObjCmdProc *
KivGetObjInterpProc(void)
{
    return KivObjInterpProc;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ProcObjCmd --
 *
 *	`proc name args body`.
 *
 *----------------------------------------------------------------------
 */

/*
 * Splits a procedure name into its namespace (relative to the current
 * one, never created; NULL when it does not exist) and simple name.
 */

static Namespace *
ProcNamespace(Interp *iPtr, const char *name, const char **tailPtr)
{
    Namespace *nsPtr, *dummyPtr;

    KivGetNamespaceForQualName((Kiv_Interp *) iPtr, name, NULL, 0, &nsPtr,
	    &dummyPtr, &dummyPtr, tailPtr);
    return nsPtr;
}

static int
ProcNameError(Kiv_Interp *interp, const char *name, const char *reason)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("can't create procedure \"%s\"%s",
	    name, reason));
    Kiv_SetErrorCode(interp, "KIV", "VALUE", "COMMAND", (char *) NULL);
    return KIV_ERROR;
}

/*
 * Remembers where the body of a procedure defined in a sourced file
 * starts, when the body word was literal text of the `proc` command
 * being run there.
 */

static void
RememberBodyLocation(Interp *iPtr, Proc *procPtr, int objc, int bodyWord)
{
    if (iPtr->locationFrame == NULL) {
	return;
    }

    /* A command run from compiled code finds its words' lines first. */
    LocationFrame ctx = *iPtr->locationFrame;
    if (ctx.type == LOC_BC) {
	KivGetSrcInfoForPc(&ctx);
    }
    if (ctx.type == LOC_SOURCE && ctx.nline == objc && ctx.line != NULL
	    && ctx.line[bodyWord] >= 0 && ctx.path != NULL) {
	if (procPtr->bodyFile != NULL) {
	    Kiv_DecrRefCount(procPtr->bodyFile);
	}
	procPtr->bodyFile = ctx.path;
	Kiv_IncrRefCount(procPtr->bodyFile);
	procPtr->bodyLine = ctx.line[bodyWord];
    }
    if (iPtr->locationFrame->type == LOC_BC && ctx.type == LOC_SOURCE) {
	Kiv_DecrRefCount(ctx.path);
    }
}

/*
 * A procedure defined as `proc name args {}` (argument list "args" with
 * only spaces around it, a body of blanks and newlines) does nothing,
 * so its calls compile to nothing but their substitutions.
 */

static bool
IsArgsOnly(Kiv_Obj *argsPtr)
{
    const char *p = Kiv_GetString(argsPtr);

    while (*p == ' ') {
	p++;
    }
    if (strncmp(p, "args", 4) != 0) {
	return false;
    }
    for (p += 4; *p == ' '; p++) {
    }
    return *p == '\0';
}

static bool
IsBlank(Kiv_Obj *bodyPtr)
{
    int length;
    const char *p = Kiv_GetStringFromObj(bodyPtr, &length);

    for (int i = 0; i < length; i++) {
	if (p[i] != ' ' && p[i] != '\t' && p[i] != '\n') {
	    return false;
	}
    }
    return true;
}

extern "C" int
Kiv_ProcObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    const char *tail;
    Proc *procPtr;

    if (objc != 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "name args body");
	return KIV_ERROR;
    }
    const char *name = Kiv_GetString(objv[1]);
    Namespace *nsPtr = ProcNamespace(iPtr, name, &tail);
    if (nsPtr == NULL) {
	return ProcNameError(interp, name, ": unknown namespace");
    }
    if (*tail == '\0') {
	return ProcNameError(interp, name, ": bad procedure name");
    }
    if (nsPtr != iPtr->globalNs && *tail == ':') {
	return ProcNameError(interp, name,
		" in non-global namespace with name starting with \":\"");
    }
    if (KivCreateProc(interp, nsPtr, tail, objv[2], objv[3], &procPtr)
	    != KIV_OK) {
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (creating proc \"%s\")", tail));
	return KIV_ERROR;
    }

    Kiv_DString fullName;
    Kiv_DStringInit(&fullName);
    Kiv_DStringAppend(&fullName, nsPtr->fullName, -1);
    if (nsPtr != iPtr->globalNs) {
	Kiv_DStringAppend(&fullName, "::", 2);
    }
    Kiv_DStringAppend(&fullName, tail, -1);
    procPtr->cmd = (Command *) Kiv_NRCreateCommand(interp,
	    Kiv_DStringValue(&fullName), KivObjInterpProc, KivNRInterpProc,
	    procPtr, KivProcDeleteProc);
    Kiv_DStringFree(&fullName);
    RememberBodyLocation(iPtr, procPtr, objc, 3);
    if (objv[3]->typePtr != &kivProcBodyType && IsArgsOnly(objv[2])
	    && IsBlank(objv[3])) {
	procPtr->cmd->compileProc = KivCompileNoOp;
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Call frames: Kiv_PushCallFrame / Kiv_PopCallFrame and the stack
 * allocator forms KivPushStackFrame / KivPopStackFrame.
 *
 *----------------------------------------------------------------------
 */

static KIV_FLATTEN void
PushCallFrame(Interp *iPtr, CallFrame *framePtr, Namespace *nsPtr,
	int isProcCallFrame)
{
    if (nsPtr->flags & NS_DEAD) {
	Kiv_Panic("Trying to push call frame for dead namespace");
    }
    nsPtr->activationCount++;

    /*
     * Field by field: a block fill would start slowly on every call.
     */

    static_assert(sizeof(CallFrame) == 104,
	    "a new CallFrame field must be set here");

    framePtr->ns = nsPtr;
    framePtr->frameFlags = isProcCallFrame;
    framePtr->objc = 0;
    framePtr->objv = NULL;
    framePtr->caller = iPtr->frame;
    framePtr->callerVar = iPtr->varFrame;
    framePtr->level = iPtr->varFrame ? iPtr->varFrame->level + 1 : 0;
    framePtr->proc = NULL;
    framePtr->varTable = NULL;
    framePtr->numCompiledLocals = 0;
    framePtr->compiledLocals = NULL;
    framePtr->frameData = NULL;
    framePtr->localCache = NULL;
    framePtr->tailcall = NULL;
    iPtr->frame = iPtr->varFrame = framePtr;
}

extern "C" int
Kiv_PushCallFrame(Kiv_Interp *interp, Kiv_CallFrame *callFramePtr,
	Kiv_Namespace *namespacePtr, int isProcCallFrame)
{
    Interp *iPtr = (Interp *) interp;

    PushCallFrame(iPtr, (CallFrame *) callFramePtr, namespacePtr
	    ? (Namespace *) namespacePtr : iPtr->varFrame->ns,
	    isProcCallFrame);
    return KIV_OK;
}

static KIV_FLATTEN void
PopCallFrame(Interp *iPtr)
{
    CallFrame *framePtr = iPtr->frame;

    if (framePtr->caller != NULL) {
	iPtr->frame = framePtr->caller;
	iPtr->varFrame = framePtr->callerVar;
    } else {
	iPtr->frame = NULL;
    }
    if (framePtr->varTable != NULL) {
	KivDeleteVars(iPtr, framePtr->varTable);
	Kiv_Free((char *) framePtr->varTable);
	framePtr->varTable = NULL;
    }
    if (framePtr->numCompiledLocals > 0) {
	if (KivDropPlainLocals(framePtr) < framePtr->numCompiledLocals) {
	    KivDeleteCompiledLocalVars(iPtr, framePtr);
	}
	framePtr->numCompiledLocals = 0;
    }
    if (framePtr->localCache != NULL) {
	KivReleaseLocalCache(framePtr->localCache);
	framePtr->localCache = NULL;
    }
    Namespace *nsPtr = framePtr->ns;
    nsPtr->activationCount--;
    if ((nsPtr->flags & NS_DYING)
	    && nsPtr->activationCount == (nsPtr == iPtr->globalNs)) {
	Kiv_DeleteNamespace((Kiv_Namespace *) nsPtr);
    }
    framePtr->ns = NULL;
    if (framePtr->tailcall != NULL) {
	KivSetTailcall((Kiv_Interp *) iPtr, framePtr->tailcall);
	framePtr->tailcall = NULL;
    }
}

extern "C" void
Kiv_PopCallFrame(Kiv_Interp *interp)
{
    PopCallFrame((Interp *) interp);
}

int
KivPushStackFrame(Kiv_Interp *interp, CallFrame **framePtrPtr,
	Namespace *nsPtr, int isProcCallFrame)
{
    CallFrame *framePtr = (CallFrame *) KivStackAlloc(interp,
	    (int) sizeof(CallFrame));

    *framePtrPtr = framePtr;
    return Kiv_PushCallFrame(interp, (Kiv_CallFrame *) framePtr,
	    (Kiv_Namespace *) nsPtr, isProcCallFrame);
}

void
KivPopStackFrame(Kiv_Interp *interp)
{
    CallFrame *framePtr = ((Interp *) interp)->frame;

    Kiv_PopCallFrame(interp);
    KivStackFree(interp, framePtr);
}

/* Pops a procedure frame and frees it with its local slots. */
static KIV_FLATTEN void
FreeProcFrame(Kiv_Interp *interp)
{
    CallFrame *framePtr = ((Interp *) interp)->frame;

    PopCallFrame((Interp *) interp);
    KivStackFree(interp, framePtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Argument binding: InitArgsAndLocals and the usage message of a
 * procedure.
 *
 *----------------------------------------------------------------------
 */

static inline ArgDefault *
ArgDefaults(LocalCache *cachePtr)
{
    return (ArgDefault *) (&cachePtr->varName0 + cachePtr->numVars);
}

/*
 * Builds the local cache of a procedure body's bytecode (the names of its
 * slots and the defaults of its formals) on its first call; the bytecode
 * holds it from then on.
 */

static LocalCache *
InitLocalCache(Proc *procPtr, ByteCode *codePtr)
{
    int numVars = procPtr->numCompiledLocals;
    LocalCache *cachePtr = (LocalCache *) Kiv_Alloc((unsigned)
	    (offsetof(LocalCache, varName0) + numVars * sizeof(Kiv_Obj *)
	    + procPtr->numArgs * sizeof(ArgDefault)));
    Kiv_Obj **names = &cachePtr->varName0;
    int i = 0;

    cachePtr->refCount = 1;
    cachePtr->numVars = numVars;
    ArgDefault *defaults = ArgDefaults(cachePtr);
    for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != NULL;
	    localPtr = localPtr->next, i++) {
	names[i] = NULL;
	if (!(localPtr->flags & VF_TEMPORARY)) {
	    names[i] = Kiv_NewStringObj(localPtr->name, localPtr->nameLength);
	    Kiv_IncrRefCount(names[i]);
	}
	if (i < procPtr->numArgs) {
	    defaults[i].defaultValue = localPtr->defaultValue;
	    defaults[i].isArgs = (localPtr->flags & VF_IS_ARGS) != 0;
	}
    }
    codePtr->localCachePtr = cachePtr;
    return cachePtr;
}

/*
 * The usage message of a procedure: its invocation words ("lambdaExpr"
 * for a lambda), then one word per formal, "?name?" for one with a
 * default and "?arg ...?" for a trailing "args". Words that an ensemble
 * (or `apply`) removed from the invocation as written come first.
 */

static void
ProcWrongNumArgs(Kiv_Interp *interp, int skip)
{
    Interp *iPtr = (Interp *) interp;
    CallFrame *framePtr = iPtr->frame;
    Proc *procPtr = framePtr->proc;
    EnsembleRewrite rewrite = iPtr->ensembleRewrite;
    ArgDefault *defaults = ArgDefaults(framePtr->localCache);
    const char *final = NULL;

    Kiv_Obj *desiredPtr = Kiv_NewListObj(0, NULL);
    Kiv_IncrRefCount(desiredPtr);
    if (framePtr->frameFlags & FRAME_IS_LAMBDA) {
	Kiv_ListObjAppendElement(NULL, desiredPtr,
		Kiv_NewStringObj("lambdaExpr", -1));
    } else {
	Kiv_ListObjAppendElement(NULL, desiredPtr,
		Kiv_NewListObj(skip, framePtr->objv));
    }
    for (int i = 0; i < procPtr->numArgs; i++) {
	Kiv_Obj *namePtr = localName(framePtr, i);
	if (defaults[i].defaultValue != NULL) {
	    namePtr = Kiv_ObjPrintf("?%s?", Kiv_GetString(namePtr));
	} else if (defaults[i].isArgs) {
	    final = "?arg ...?";
	    break;
	}
	Kiv_ListObjAppendElement(NULL, desiredPtr, namePtr);
    }

    /*
     * Words an ensemble removed replace those it inserted; the rewrite is
     * then done, so it is hidden from the usage formatter.
     */

    Kiv_Obj **words;
    int count;
    Kiv_ListObjGetElements(NULL, desiredPtr, &count, &words);
    if (rewrite.sourceObjs != NULL) {
	int skipped = rewrite.numInsertedObjs < count
		? rewrite.numInsertedObjs : count;
	Kiv_Obj *listPtr = Kiv_NewListObj(rewrite.numRemovedObjs,
		rewrite.sourceObjs);
	Kiv_ListObjReplace(NULL, listPtr, rewrite.numRemovedObjs, 0,
		count - skipped, words + skipped);
	Kiv_IncrRefCount(listPtr);
	Kiv_DecrRefCount(desiredPtr);
	desiredPtr = listPtr;
	Kiv_ListObjGetElements(NULL, desiredPtr, &count, &words);
    }
    iPtr->ensembleRewrite.sourceObjs = NULL;
    Kiv_ResetResult(interp);
    Kiv_WrongNumArgs(interp, count, words, final);
    iPtr->ensembleRewrite = rewrite;
    Kiv_DecrRefCount(desiredPtr);
}

/* Makes the local slots from..to-1 plain undefined scalars. */
static KIV_FLATTEN void
ClearSlots(Var *varPtr, int from, int to)
{
    for (int i = from; i < to; i++) {
	varPtr[i].flags = 0;
	varPtr[i].value.objPtr = NULL;
    }
}

/*
 * Binds the invocation words after the first `skip` to the formals of
 * the procedure of the current frame, whose body's bytecode is codePtr;
 * the other slots start undefined.
 */

static KIV_FLATTEN int
InitArgsAndLocals(Kiv_Interp *interp, ByteCode *codePtr, int skip)
{
    CallFrame *framePtr = ((Interp *) interp)->frame;
    Proc *procPtr = framePtr->proc;
    LocalCache *cachePtr = codePtr->localCachePtr ? codePtr->localCachePtr
	    : InitLocalCache(procPtr, codePtr);
    int numArgs = procPtr->numArgs, localCt = cachePtr->numVars;
    int argCt = framePtr->objc - skip;
    Kiv_Obj *const *argObjs = framePtr->objv + skip;
    ArgDefault *defaults = ArgDefaults(cachePtr);

    cachePtr->refCount++;
    framePtr->localCache = cachePtr;
    Var *varPtr = (Var *) (framePtr + 1);
    framePtr->compiledLocals = varPtr;
    framePtr->numCompiledLocals = localCt;
    ClearSlots(varPtr, numArgs, localCt);

    /*
     * Every formal gets a value: the word, its default, or for a final
     * "args" the list of the rest.
     */

    if (numArgs == 0) {
	if (argCt != 0) {
	    goto incorrectArgs;
	}
	return KIV_OK;
    }
    {
	int last = numArgs - 1;
	int bound = argCt < last ? argCt : last;
	for (int i = 0; i < bound; i++) {
	    varPtr[i].flags = 0;
	    varPtr[i].value.objPtr = argObjs[i];
	    Kiv_IncrRefCount(argObjs[i]);
	}
	for (int i = bound; i < last; i++) {
	    if (defaults[i].defaultValue == NULL) {
		ClearSlots(varPtr, i, numArgs);
		goto incorrectArgs;
	    }
	    varPtr[i].flags = 0;
	    varPtr[i].value.objPtr = defaults[i].defaultValue;
	    Kiv_IncrRefCount(defaults[i].defaultValue);
	}
	Kiv_Obj *lastPtr;
	if (argCt == numArgs && !defaults[last].isArgs) {
	    lastPtr = argObjs[last];
	} else if (defaults[last].isArgs) {
	    int rest = argCt - last;
	    lastPtr = Kiv_NewListObj(rest > 0 ? rest : 0, argObjs + last);
	} else if (argCt < numArgs && defaults[last].defaultValue != NULL) {
	    lastPtr = defaults[last].defaultValue;
	} else {
	    ClearSlots(varPtr, last, numArgs);
	    goto incorrectArgs;
	}
	varPtr[last].flags = 0;
	varPtr[last].value.objPtr = lastPtr;
	Kiv_IncrRefCount(lastPtr);
    }
    return KIV_OK;

    /*
     * The formals bound so far keep their values: the frame's end
     * releases them.
     */

  incorrectArgs:
    ProcWrongNumArgs(interp, skip);
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * KivProcCompileProc --
 *
 *	Makes sure a procedure's body holds bytecode compiled as the body of
 *	that procedure for this interpreter, its compile epoch and the
 *	namespace it runs in. Code of another interpreter is discarded (an
 *	error for precompiled code); precompiled code is re-stamped rather
 *	than recompiled, and so is code whose namespace only changed its
 *	resolver epoch, which is marked so that its variables are resolved
 *	again. The compiler is handed the procedure and runs in a frame of
 *	the procedure's namespace, with the body's line in its file when the
 *	body was written in one. Compilation itself reports no errors, so
 *	the description and name serve only the interface.
 *
 *----------------------------------------------------------------------
 */

/* Whether bytecode can run as the body of procPtr in nsPtr as it is. */
static KIV_FLATTEN bool
ProcCodeIsCurrent(Interp *iPtr, Proc *procPtr, ByteCode *codePtr,
	Namespace *nsPtr)
{
    return codePtr != NULL && codePtr->procPtr == procPtr
	    && (Interp *) KivHandleGet(codePtr->interpHandle) == iPtr
	    && codePtr->compileEpoch == iPtr->compileEpoch
	    && codePtr->nsPtr == nsPtr
	    && codePtr->nsEpoch == nsPtr->resolverEpoch;
}

/* Drops the compiled locals after the formals; the compiler remakes them. */
static void
TrimCompiledLocals(Proc *procPtr)
{
    CompiledLocal *lastArgPtr = NULL, *localPtr = procPtr->firstLocal;

    for (int i = 0; i < procPtr->numArgs; i++) {
	lastArgPtr = localPtr;
	localPtr = localPtr->next;
    }
    FreeCompiledLocals(localPtr);
    if (lastArgPtr != NULL) {
	lastArgPtr->next = NULL;
    } else {
	procPtr->firstLocal = NULL;
    }
    procPtr->lastLocal = lastArgPtr;
    procPtr->numCompiledLocals = procPtr->numArgs;
}

int
KivProcCompileProc(Kiv_Interp *interp, Proc *procPtr, Kiv_Obj *bodyPtr,
	Namespace *nsPtr, const char *, const char *)
{
    Interp *iPtr = (Interp *) interp;
    ByteCode *codePtr = KivFetchByteCode(bodyPtr);

    if (codePtr != NULL) {
	bool sameInterp = (Interp *) KivHandleGet(codePtr->interpHandle)
		== iPtr;
	if (codePtr->flags & KIV_BYTECODE_PRECOMPILED) {
	    if (!sameInterp) {
		Kiv_SetObjResult(interp, Kiv_NewStringObj(
			"a precompiled script jumped interps", -1));
		Kiv_SetErrorCode(interp, "KIV", "OPERATION", "PROC",
			"CROSSINTERPBYTECODE", (char *) NULL);
		return KIV_ERROR;
	    }
	    codePtr->compileEpoch = iPtr->compileEpoch;
	    codePtr->nsPtr = nsPtr;
	}
	/*
	 * A change of the namespace's resolver epoch also recompiles: it
	 * may mean that a new command shadows one the code compiled
	 * inline, which re-stamping would keep running.
	 */
	if (sameInterp && codePtr->procPtr == procPtr
		&& codePtr->compileEpoch == iPtr->compileEpoch
		&& codePtr->nsPtr == nsPtr
		&& ((codePtr->flags & KIV_BYTECODE_PRECOMPILED)
		    || codePtr->nsEpoch == nsPtr->resolverEpoch)) {
	    if (codePtr->nsEpoch != nsPtr->resolverEpoch) {
		codePtr->nsEpoch = nsPtr->resolverEpoch;
		codePtr->flags |= KIV_BYTECODE_RESOLVE_VARS;
	    }
	    return KIV_OK;
	}
    }

    CallFrame *framePtr;
    LocationFrame bodyLocation;
    memset(&bodyLocation, 0, sizeof(bodyLocation));
    bodyLocation.type = LOC_SOURCE;
    bodyLocation.path = procPtr->bodyFile;
    bodyLocation.nline = 1;
    bodyLocation.line = &procPtr->bodyLine;

    TrimCompiledLocals(procPtr);
    KivPushStackFrame(interp, &framePtr, nsPtr, 0);
    iPtr->compiledProc = procPtr;
    iPtr->invokeCmdFramePtr = procPtr->bodyFile ? &bodyLocation : NULL;
    iPtr->invokeWord = 0;
    KivSetByteCodeFromAny(interp, bodyPtr, NULL, NULL);
    iPtr->invokeCmdFramePtr = NULL;
    KivPopStackFrame(interp);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Invocation: KivNRInterpProc, KivNRInterpProcCore and the completion
 * callback InterpProcNR2; KivPushProcCall and KivPopProcCall for calls
 * the engine makes itself. The body runs on the callback stack or in the
 * engine's own loop, so a procedure calling itself grows the
 * heap-allocated stacks, not the machine stack.
 *
 *----------------------------------------------------------------------
 */

/*
 * The code a call of procPtr runs: its body's bytecode, compiled first
 * when missing or stale. NULL, with the message, when it cannot be.
 */

static KIV_FLATTEN ByteCode *
ProcCallCode(Kiv_Interp *interp, Proc *procPtr, Kiv_Obj *nameObj,
	bool isLambda)
{
    Namespace *nsPtr = procPtr->cmd->ns;
    ByteCode *codePtr = KivFetchByteCode(procPtr->body);

    if (ProcCodeIsCurrent((Interp *) interp, procPtr, codePtr, nsPtr)) {
	return codePtr;
    }
    if (KivProcCompileProc(interp, procPtr, procPtr->body, nsPtr,
	    isLambda ? "body of lambda term" : "body of proc",
	    Kiv_GetString(nameObj)) != KIV_OK) {
	return NULL;
    }
    return KivFetchByteCode(procPtr->body);
}

/*
 * The frame of a call and its compiled-local slots are one block (see
 * InitArgsAndLocals and FreeProcFrame), which may hold extra bytes for
 * the caller after them, at a 16-byte boundary.
 */

static KIV_FLATTEN size_t
ProcFrameBytes(Proc *procPtr, ByteCode *codePtr)
{
    int localCt = codePtr->localCachePtr ? codePtr->localCachePtr->numVars
	    : procPtr->numCompiledLocals;
    size_t bytes = sizeof(CallFrame) + (localCt > 0 ? localCt : 1)
	    * sizeof(Var);

    return (bytes + 15) & ~(size_t) 15;
}

/* Pushes the frame of a call of procPtr running codePtr in its namespace. */
static KIV_FLATTEN CallFrame *
PushProcFrame(Kiv_Interp *interp, Proc *procPtr, ByteCode *codePtr,
	int objc, Kiv_Obj *const objv[], bool isLambda, size_t extraBytes)
{
    CallFrame *framePtr = (CallFrame *) KivStackAlloc(interp, (int)
	    (ProcFrameBytes(procPtr, codePtr) + extraBytes));

    PushCallFrame((Interp *) interp, framePtr, procPtr->cmd->ns,
	    isLambda ? FRAME_IS_PROC | FRAME_IS_LAMBDA : FRAME_IS_PROC);
    framePtr->objc = objc;
    framePtr->objv = objv;
    framePtr->proc = procPtr;
    return framePtr;
}

/*
 * Pushes the frame of a procedure call, first compiling the body when its
 * code is missing or stale.
 */

static int
PushProcCallFrame(Proc *procPtr, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[], bool isLambda)
{
    ByteCode *codePtr = ProcCallCode(interp, procPtr,
	    objv[isLambda ? 1 : 0], isLambda);

    if (codePtr == NULL) {
	return KIV_ERROR;
    }
    PushProcFrame(interp, procPtr, codePtr, objc, objv, isLambda, 0);
    return KIV_OK;
}

/* Appends the procedure line of a failed body to the error information. */
static void
MakeProcError(Kiv_Interp *interp, Kiv_Obj *procNameObj)
{
    int length;
    const char *name = Kiv_GetStringFromObj(procNameObj, &length);
    bool overflow = length > NAME_LIMIT;

    Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
	    "\n    (procedure \"%.*s%s\" line %d)",
	    overflow ? NAME_LIMIT : length, name, overflow ? "..." : "",
	    Kiv_GetErrorLine(interp)));
}

/*
 * Binds the invocation words after the first `skip` to the formals of the
 * procedure whose frame was just pushed and takes the invocation's hold
 * on the procedure; on failure the frame goes again.
 */

static KIV_FLATTEN int
BindProcCall(Kiv_Interp *interp, int skip, ByteCode **codePtrPtr)
{
    Proc *procPtr = ((Interp *) interp)->frame->proc;
    ByteCode *codePtr = KivFetchByteCode(procPtr->body);

    if (InitArgsAndLocals(interp, codePtr, skip) != KIV_OK) {
	FreeProcFrame(interp);
	return KIV_ERROR;
    }
    procPtr->refCount++;
    *codePtrPtr = codePtr;
    return KIV_OK;
}

/*
 * After the body: the return-level rule for `return`, break and continue
 * made errors, the procedure line of an error; then the frame goes and the
 * invocation's hold on the procedure is released.
 */

static KIV_FLATTEN int
FinishProcCall(Kiv_Interp *interp, int result, Kiv_Obj *procNameObj,
	ProcErrorProc *errorProc)
{
    Interp *iPtr = (Interp *) interp;
    Proc *procPtr = iPtr->frame->proc;

    switch (result) {
    case KIV_RETURN:
	result = KivUpdateReturnInfo(iPtr);
	break;
    case KIV_BREAK:
    case KIV_CONTINUE:
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"invoked \"%s\" outside of a loop",
		result == KIV_BREAK ? "break" : "continue"));
	Kiv_SetErrorCode(interp, "KIV", "RESULT", "UNEXPECTED",
		(char *) NULL);
	result = KIV_ERROR;
	[[fallthrough]];
    case KIV_ERROR:
	errorProc(interp, procNameObj);
	break;
    }
    FreeProcFrame(interp);
    if (--procPtr->refCount <= 0) {
	KivProcCleanupProc(procPtr);
    }
    return result;
}

static int
InterpProcNR2(ClientData data[], Kiv_Interp *interp, int result)
{
    return FinishProcCall(interp, result, (Kiv_Obj *) data[0],
	    (ProcErrorProc *) data[1]);
}

int
KivNRInterpProcCore(Kiv_Interp *interp, Kiv_Obj *procNameObj, int skip,
	ProcErrorProc *errorProc)
{
    ByteCode *codePtr;

    if (BindProcCall(interp, skip, &codePtr) != KIV_OK) {
	return KIV_ERROR;
    }
    KivNRAddCallback(interp, InterpProcNR2, procNameObj, (ClientData)
	    errorProc, NULL, NULL);
    return KivNRExecuteByteCode(interp, codePtr);
}

int
KivNRInterpProc(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (PushProcCallFrame((Proc *) clientData, interp, objc, objv, false)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    return KivNRInterpProcCore(interp, objv[0], 1, MakeProcError);
}

/*
 * A call of a procedure made by the engine itself, with no callback
 * records. KivPushProcCall compiles the body when needed, pushes the frame
 * with extraBytes(code) more bytes in its block and binds the arguments;
 * it returns the code and the extra bytes, or NULL with nothing left and
 * the message in the result. The engine runs the code in those bytes, and
 * KivPopProcCall ends the call as InterpProcNR2 does (freeing the block),
 * handing back the tail call the body left instead of splicing it.
 */

ByteCode *
KivPushProcCall(Kiv_Interp *interp, Proc *procPtr, int objc,
	Kiv_Obj *const objv[], size_t (*extraBytes)(ByteCode *codePtr),
	void **extraPtrPtr)
{
    ByteCode *codePtr = ProcCallCode(interp, procPtr, objv[0], false);

    if (codePtr == NULL) {
	return NULL;
    }
    size_t frameBytes = ProcFrameBytes(procPtr, codePtr);
    CallFrame *framePtr = PushProcFrame(interp, procPtr, codePtr, objc,
	    objv, false, extraBytes(codePtr));
    if (BindProcCall(interp, 1, &codePtr) != KIV_OK) {
	return NULL;
    }
    *extraPtrPtr = (char *) framePtr + frameBytes;
    return codePtr;
}

int
KivPopProcCall(Kiv_Interp *interp, int result, Kiv_Obj **tailcallPtr)
{
    CallFrame *framePtr = ((Interp *) interp)->frame;

    *tailcallPtr = framePtr->tailcall;
    framePtr->tailcall = NULL;
    return FinishProcCall(interp, result, framePtr->objv[0], MakeProcError);
}

int
KivObjInterpProc(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRInterpProc, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * KivObjGetFrame / KivGetFrame --
 *
 *	Finds the frame a level argument names, relative to the
 *	current variable frame: "#N" is absolute, a number is relative, and
 *	anything else is no level (the frame one up is used). Returns 1 for
 *	a level, 0 for no level, -1 (with a message) when no such frame
 *	exists. A NULL value means the default level 1.
 *
 *----------------------------------------------------------------------
 */

int
KivObjGetFrame(Kiv_Interp *interp, Kiv_Obj *objPtr, CallFrame **framePtrPtr)
{
    Interp *iPtr = (Interp *) interp;
    int curLevel = iPtr->varFrame->level, level = curLevel - 1, result = 0;
    const char *name = "1";

    if (objPtr != NULL) {
	name = Kiv_GetString(objPtr);
	if (objPtr->typePtr == &levelReferenceType) {
	    int number = (int) objPtr->internalRep.ptrAndLongRep.value;
	    level = objPtr->internalRep.ptrAndLongRep.ptr ? curLevel - number
		    : number;
	    result = 1;
	} else if (objPtr->typePtr == &kivIntType || isdigit(
		(unsigned char) name[0])) {
	    if (Kiv_GetIntFromObj(NULL, objPtr, &level) != KIV_OK
		    || level < 0) {
		goto badLevel;
	    }
	    level = curLevel - level;
	    result = 1;
	} else if (name[0] == '#') {
	    Kiv_Obj *numberPtr = Kiv_NewStringObj(name + 1, -1);
	    Kiv_IncrRefCount(numberPtr);
	    int code = Kiv_GetIntFromObj(NULL, numberPtr, &level);
	    Kiv_DecrRefCount(numberPtr);
	    if (code != KIV_OK || level < 0) {
		goto badLevel;
	    }
	    KivFreeIntRep(objPtr);
	    objPtr->internalRep.ptrAndLongRep.ptr = NULL;
	    objPtr->internalRep.ptrAndLongRep.value = (unsigned long) level;
	    objPtr->typePtr = &levelReferenceType;
	    result = 1;
	} else {
	    name = "1";
	}
    }
    for (CallFrame *framePtr = iPtr->varFrame; framePtr != NULL && level >= 0;
	    framePtr = framePtr->callerVar) {
	if (framePtr->level == level) {
	    *framePtrPtr = framePtr;
	    return result;
	}
    }

  badLevel:
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("bad level \"%s\"", name));
    Kiv_SetErrorCode(interp, "KIV", "VALUE", "STACKLEVEL", (char *) NULL);
    return -1;
}

int
KivGetFrame(Kiv_Interp *interp, const char *name, CallFrame **framePtrPtr)
{
    Kiv_Obj *objPtr = Kiv_NewStringObj(name, -1);

    Kiv_IncrRefCount(objPtr);
    int result = KivObjGetFrame(interp, objPtr, framePtrPtr);
    Kiv_DecrRefCount(objPtr);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * `uplevel ?level? command ?arg ...?`.
 *
 *----------------------------------------------------------------------
 */

static int
UplevelCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    ((Interp *) interp)->varFrame = (CallFrame *) data[0];
    if (result == KIV_ERROR) {
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"uplevel\" body line %d)", Kiv_GetErrorLine(interp)));
    }
    return result;
}

int
KivNRUplevelObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    CallFrame *framePtr;
    int isLevel = 0;

    if (objc >= 2) {
	isLevel = KivObjGetFrame(interp, objv[1], &framePtr);
	if (isLevel == -1) {
	    return KIV_ERROR;
	}
    }
    int numWords = objc - 1 - isLevel;
    if (numWords <= 0) {
	Kiv_WrongNumArgs(interp, 1, objv, "?level? command ?arg ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *const *words = objv + 1 + isLevel;
    KivNRAddCallback(interp, UplevelCallback, iPtr->varFrame, NULL, NULL,
	    NULL);
    iPtr->varFrame = framePtr;
    return KivNREvalObjEx(interp, numWords == 1 ? words[0]
	    : Kiv_ConcatObj(numWords, words), 0, NULL, 0);
}

int
Kiv_UplevelObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRUplevelObjCmd, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * `apply lambdaExpr ?arg ...?`: a lambda expression (argument list,
 * body, optional namespace) runs as a procedure whose command is a
 * temporary record standing in for the duration of the call.
 *
 *----------------------------------------------------------------------
 */

/*
 * ApplyExtra --
 *
 *	The state of one `apply`, on the stack allocator. The temporary
 *	command's objClientData is the lambda expression, for `info frame`.
 */

struct ApplyExtra {
    Command cmd;			/* The stand-in command. */
    Proc *procPtr;			/* The lambda's procedure (held). */
    Command *savedCmd;			/* procPtr->cmd before this call. */
    bool isRootRewrite;			/* This call recorded the rewrite. */
};

static int
LambdaError(Kiv_Interp *interp, Kiv_Obj *lambdaPtr)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf(
	    "can't interpret \"%s\" as a lambda expression",
	    Kiv_GetString(lambdaPtr)));
    Kiv_SetErrorCode(interp, "KIV", "VALUE", "LAMBDA", (char *) NULL);
    return KIV_ERROR;
}

/*
 * The line, within a sourced file, where the body element of a literal
 * lambda expression word starts, or -1.
 */

static int
LambdaBodyLine(Interp *iPtr, Kiv_Obj *lambdaPtr)
{
    LocationFrame *locPtr = iPtr->locationFrame;
    const char *element, *next, *second;
    int length, size, literal;

    if (locPtr == NULL || locPtr->type != LOC_SOURCE || locPtr->nline < 2
	    || locPtr->line == NULL || locPtr->line[1] < 0) {
	return -1;
    }
    const char *list = Kiv_GetStringFromObj(lambdaPtr, &length);
    if (KivFindElement(NULL, list, length, &element, &next, &size, &literal)
	    != KIV_OK || KivFindElement(NULL, next, (int) (list + length
	    - next), &second, &next, &size, &literal) != KIV_OK) {
	return -1;
    }
    int line = locPtr->line[1];
    for (const char *p = list; p < second; p++) {
	line += *p == '\n';
    }
    return line;
}

static int
SetLambdaFromAny(Kiv_Interp *interp, Kiv_Obj *lambdaPtr)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_Obj **elems;
    int count;
    Proc *procPtr;

    if (Kiv_ListObjGetElements(NULL, lambdaPtr, &count, &elems) != KIV_OK
	    || count < 2 || count > 3) {
	return LambdaError(interp, lambdaPtr);
    }
    if (KivCreateProc(interp, NULL, "lambda", elems[0], elems[1], &procPtr)
	    != KIV_OK) {
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (parsing lambda expression \"%s\")",
		Kiv_GetString(lambdaPtr)));
	return KIV_ERROR;
    }
    Kiv_Obj *nsObjPtr;
    if (count == 2) {
	nsObjPtr = Kiv_NewStringObj("::", 2);
    } else {
	const char *nsName = Kiv_GetString(elems[2]);
	nsObjPtr = (nsName[0] == ':' && nsName[1] == ':') ? elems[2]
		: Kiv_ObjPrintf("::%s", nsName);
    }
    Kiv_IncrRefCount(nsObjPtr);
    int bodyLine = LambdaBodyLine(iPtr, lambdaPtr);
    if (bodyLine >= 0) {
	procPtr->bodyFile = iPtr->locationFrame->path;
	Kiv_IncrRefCount(procPtr->bodyFile);
	procPtr->bodyLine = bodyLine;
    }
    /* The lambda form cannot regenerate the string: make sure it exists. */
    Kiv_GetString(lambdaPtr);
    KivFreeIntRep(lambdaPtr);
    lambdaPtr->internalRep.twoPtrValue.ptr1 = procPtr;
    lambdaPtr->internalRep.twoPtrValue.ptr2 = nsObjPtr;
    lambdaPtr->typePtr = &lambdaType;
    return KIV_OK;
}

static void
MakeLambdaError(Kiv_Interp *interp, Kiv_Obj *lambdaPtr)
{
    int length;
    const char *text = Kiv_GetStringFromObj(lambdaPtr, &length);
    bool overflow = length > NAME_LIMIT;

    Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
	    "\n    (lambda term \"%.*s%s\" line %d)",
	    overflow ? NAME_LIMIT : length, text, overflow ? "..." : "",
	    Kiv_GetErrorLine(interp)));
}

static int
ApplyNR2(ClientData data[], Kiv_Interp *interp, int result)
{
    Interp *iPtr = (Interp *) interp;
    ApplyExtra *extraPtr = (ApplyExtra *) data[0];
    Proc *procPtr = extraPtr->procPtr;

    procPtr->cmd = extraPtr->savedCmd;
    if (--procPtr->refCount <= 0) {
	KivProcCleanupProc(procPtr);
    }
    if (extraPtr->isRootRewrite) {
	iPtr->ensembleRewrite.sourceObjs = NULL;
	iPtr->ensembleRewrite.numRemovedObjs = 0;
	iPtr->ensembleRewrite.numInsertedObjs = 0;
    }
    KivStackFree(interp, extraPtr);
    return result;
}

int
KivNRApplyObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "lambdaExpr ?arg ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *lambdaPtr = objv[1];
    if ((lambdaPtr->typePtr != &lambdaType || ((Proc *)
	    lambdaPtr->internalRep.twoPtrValue.ptr1)->interp != iPtr)
	    && SetLambdaFromAny(interp, lambdaPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    Proc *procPtr = (Proc *) lambdaPtr->internalRep.twoPtrValue.ptr1;
    if (KivGetNamespaceFromObj(interp, (Kiv_Obj *)
	    lambdaPtr->internalRep.twoPtrValue.ptr2, &nsPtr) != KIV_OK) {
	return KIV_ERROR;
    }

    ApplyExtra *extraPtr = (ApplyExtra *) KivStackAlloc(interp,
	    (int) sizeof(ApplyExtra));
    memset(&extraPtr->cmd, 0, sizeof(Command));
    extraPtr->cmd.ns = nsPtr;
    extraPtr->cmd.objClientData = lambdaPtr;
    extraPtr->procPtr = procPtr;
    extraPtr->savedCmd = procPtr->cmd;
    procPtr->refCount++;
    procPtr->cmd = &extraPtr->cmd;
    extraPtr->isRootRewrite = iPtr->ensembleRewrite.sourceObjs == NULL;
    if (extraPtr->isRootRewrite) {
	iPtr->ensembleRewrite.sourceObjs = objv;
	iPtr->ensembleRewrite.numRemovedObjs = 1;
	iPtr->ensembleRewrite.numInsertedObjs = 0;
    } else {
	iPtr->ensembleRewrite.numInsertedObjs -= 1;
    }
    KivNRAddCallback(interp, ApplyNR2, extraPtr, NULL, NULL, NULL);
    if (PushProcCallFrame(procPtr, interp, objc, objv, true) != KIV_OK) {
	return KIV_ERROR;
    }
    return KivNRInterpProcCore(interp, lambdaPtr, 2, MakeLambdaError);
}

int
Kiv_ApplyObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRApplyObjCmd, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * The `info` subcommands of procedures and frames: args, body, default,
 * frame, level, procs.
 *
 *----------------------------------------------------------------------
 */

/* The procedure named by a word, or NULL with the message. */
static Proc *
ProcOrError(Kiv_Interp *interp, Kiv_Obj *namePtr)
{
    const char *name = Kiv_GetString(namePtr);
    Proc *procPtr = KivFindProc((Interp *) interp, name);

    if (procPtr == NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("\"%s\" isn't a procedure",
		name));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "PROCEDURE", name,
		(char *) NULL);
    }
    return procPtr;
}

static int
InfoArgsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "procname");
	return KIV_ERROR;
    }
    Proc *procPtr = ProcOrError(interp, objv[1]);
    if (procPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != NULL;
	    localPtr = localPtr->next) {
	if (localPtr->flags & VF_ARGUMENT) {
	    Kiv_ListObjAppendElement(NULL, listPtr, Kiv_NewStringObj(
		    localPtr->name, localPtr->nameLength));
	}
    }
    Kiv_SetObjResult(interp, listPtr);
    return KIV_OK;
}

static int
InfoBodyCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "procname");
	return KIV_ERROR;
    }
    Proc *procPtr = ProcOrError(interp, objv[1]);
    if (procPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *bodyPtr = procPtr->body;
    if (bodyPtr->bytes == NULL) {
	int length;
	const char *body = Kiv_GetStringFromObj(bodyPtr, &length);
	bodyPtr = Kiv_NewStringObj(body, length);
    }
    Kiv_SetObjResult(interp, bodyPtr);
    return KIV_OK;
}

static int
InfoDefaultCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "procname arg varname");
	return KIV_ERROR;
    }
    Proc *procPtr = ProcOrError(interp, objv[1]);
    if (procPtr == NULL) {
	return KIV_ERROR;
    }
    const char *argName = Kiv_GetString(objv[2]);
    for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != NULL;
	    localPtr = localPtr->next) {
	if (!(localPtr->flags & VF_ARGUMENT)
		|| strcmp(argName, localPtr->name) != 0) {
	    continue;
	}
	Kiv_Obj *valuePtr = localPtr->defaultValue;
	if (Kiv_ObjSetVar2(interp, objv[3], NULL, valuePtr ? valuePtr
		: Kiv_NewObj(), KIV_LEAVE_ERR_MSG) == NULL) {
	    return KIV_ERROR;
	}
	Kiv_SetObjResult(interp, Kiv_NewBooleanObj(valuePtr != NULL));
	return KIV_OK;
    }
    Kiv_SetObjResult(interp, Kiv_ObjPrintf(
	    "procedure \"%s\" doesn't have an argument \"%s\"",
	    Kiv_GetString(objv[1]), argName));
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "ARGUMENT", argName,
	    (char *) NULL);
    return KIV_ERROR;
}

static int
LevelError(Kiv_Interp *interp, Kiv_Obj *levelPtr, const char *code)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("bad level \"%s\"",
	    Kiv_GetString(levelPtr)));
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", code, Kiv_GetString(levelPtr),
	    (char *) NULL);
    return KIV_ERROR;
}

static int
InfoLevelCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    int level;

    if (objc == 1) {
	Kiv_SetObjResult(interp, Kiv_NewIntObj(iPtr->varFrame->level));
	return KIV_OK;
    }
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?number?");
	return KIV_ERROR;
    }
    if (Kiv_GetIntFromObj(interp, objv[1], &level) != KIV_OK) {
	return KIV_ERROR;
    }
    if (level <= 0) {
	if (iPtr->varFrame == iPtr->rootFrame) {
	    return LevelError(interp, objv[1], "STACK_LEVEL");
	}
	level += iPtr->varFrame->level;
    }
    for (CallFrame *framePtr = iPtr->varFrame; framePtr != iPtr->rootFrame;
	    framePtr = framePtr->callerVar) {
	if (framePtr->level == level) {
	    Kiv_SetObjResult(interp, Kiv_NewListObj(framePtr->objc,
		    framePtr->objv));
	    return KIV_OK;
	}
    }
    return LevelError(interp, objv[1], "STACK_LEVEL");
}

static void
AddPair(Kiv_Obj *listPtr, const char *key, Kiv_Obj *valuePtr)
{
    Kiv_ListObjAppendElement(NULL, listPtr, Kiv_NewStringObj(key, -1));
    Kiv_ListObjAppendElement(NULL, listPtr, valuePtr);
}

/*
 * The type and line of a location record: a command of a procedure body
 * is reported at its line in the body, or in the file the body was
 * written in.
 */

static void
AddTypeAndLine(Kiv_Obj *listPtr, LocationFrame *locPtr, Proc *procPtr)
{
    int line = (locPtr->nline > 0 && locPtr->line != NULL
	    && locPtr->line[0] >= 0) ? locPtr->line[0] : 1;

    if (locPtr->type == LOC_SOURCE) {
	AddPair(listPtr, "type", Kiv_NewStringObj("source", -1));
	AddPair(listPtr, "line", Kiv_NewIntObj(line));
	AddPair(listPtr, "file", locPtr->path);
	return;
    }
    if (procPtr != NULL && locPtr->cmd != NULL) {
	int length;
	const char *body = Kiv_GetStringFromObj(procPtr->body, &length);
	if (locPtr->cmd >= body && locPtr->cmd < body + length) {
	    line = 1;
	    for (const char *p = body; p < locPtr->cmd; p++) {
		line += *p == '\n';
	    }
	    if (procPtr->bodyFile != NULL) {
		AddPair(listPtr, "type", Kiv_NewStringObj("source", -1));
		AddPair(listPtr, "line", Kiv_NewIntObj(procPtr->bodyLine
			+ line - 1));
		AddPair(listPtr, "file", procPtr->bodyFile);
	    } else {
		AddPair(listPtr, "type", Kiv_NewStringObj("proc", -1));
		AddPair(listPtr, "line", Kiv_NewIntObj(line));
	    }
	    return;
	}
    }
    AddPair(listPtr, "type", Kiv_NewStringObj(
	    locPtr->type == LOC_PREBC ? "precompiled" : "eval", -1));
    AddPair(listPtr, "line", Kiv_NewIntObj(line));
}

/* Whether a frame is the current variable frame or one of its callers. */
static bool
FrameIsVisible(Interp *iPtr, CallFrame *targetPtr)
{
    for (CallFrame *framePtr = iPtr->varFrame; framePtr != NULL;
	    framePtr = framePtr->callerVar) {
	if (framePtr == targetPtr) {
	    return true;
	}
    }
    return false;
}

/*
 * The dictionary of one location record; a bytecode record is first
 * resolved to the source of the command it is executing.
 */

static Kiv_Obj *
InfoFrameDict(Interp *iPtr, LocationFrame *recordPtr)
{
    LocationFrame location = *recordPtr;
    LocationFrame *locPtr = &location;
    CallFrame *framePtr = locPtr->frame;
    Proc *procPtr = (framePtr != NULL && (framePtr->frameFlags
	    & FRAME_IS_PROC)) ? framePtr->proc : NULL;
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);

    if (locPtr->type == LOC_PROC) {
	Kiv_Panic("KIV_LOCATION_PROC found in standard frame");
    }
    if (locPtr->type == LOC_BC) {
	KivGetSrcInfoForPc(locPtr);
    }
    AddTypeAndLine(listPtr, locPtr, procPtr);
    if (recordPtr->type == LOC_BC && locPtr->type == LOC_SOURCE) {
	Kiv_DecrRefCount(locPtr->path);
    }
    AddPair(listPtr, "cmd", locPtr->cmdObj ? locPtr->cmdObj
	    : Kiv_NewStringObj(locPtr->cmd ? locPtr->cmd : "", locPtr->len));
    if (procPtr != NULL && procPtr->cmd != NULL) {
	if (procPtr->cmd->entry != NULL) {
	    Kiv_Obj *namePtr = Kiv_NewObj();
	    Kiv_GetCommandFullName((Kiv_Interp *) iPtr,
		    (Kiv_Command) procPtr->cmd, namePtr);
	    AddPair(listPtr, "proc", namePtr);
	} else if (framePtr->frameFlags & FRAME_IS_LAMBDA) {
	    AddPair(listPtr, "lambda",
		    (Kiv_Obj *) procPtr->cmd->objClientData);
	}
    }
    if (procPtr != NULL && FrameIsVisible(iPtr, framePtr)) {
	AddPair(listPtr, "level", Kiv_NewIntObj(iPtr->varFrame->level
		- framePtr->level));
    }
    return listPtr;
}

static int
InfoFrameCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    int topLevel = iPtr->locationFrame ? iPtr->locationFrame->level : 0;
    int level;

    if (objc == 1) {
	Kiv_SetObjResult(interp, Kiv_NewIntObj(topLevel));
	return KIV_OK;
    }
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?number?");
	return KIV_ERROR;
    }
    if (Kiv_GetIntFromObj(interp, objv[1], &level) != KIV_OK) {
	return KIV_ERROR;
    }
    if (level <= 0) {
	level += topLevel;
    }
    if (level <= 0 || level > topLevel) {
	return LevelError(interp, objv[1], "STACK_FRAME");
    }
    LocationFrame *locPtr = iPtr->locationFrame;
    while (locPtr->level != level) {
	locPtr = locPtr->next;
    }
    Kiv_SetObjResult(interp, InfoFrameDict(iPtr, locPtr));
    return KIV_OK;
}

/* `info procs ?pattern?`: the procedures visible from here. */
static int
InfoProcsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc > 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?pattern?");
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, KivListVisibleCommands(interp,
	    objc == 2 ? objv[1] : NULL, 1));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivInitInfoCmd --
 *
 *	Creates the `info` ensemble.
 *
 *----------------------------------------------------------------------
 */

static const EnsembleImplMap infoImplMap[] = {
    {"args",		InfoArgsCmd,		KivCompileBasic1ArgCmd, NULL, NULL},
    {"body",		InfoBodyCmd,		KivCompileBasic1ArgCmd, NULL, NULL},
    {"cmdcount",	KivInfoCmdCountCmd,	KivCompileBasic0ArgCmd, NULL, NULL},
    {"commands",	KivInfoCommandsCmd,	KivCompileInfoCommandsCmd, NULL, NULL},
    {"complete",	KivInfoCompleteCmd,	KivCompileBasic1ArgCmd, NULL, NULL},
    {"coroutine",	KivInfoCoroutineCmd,	KivCompileInfoCoroutineCmd, NULL, NULL},
    {"default",		InfoDefaultCmd,		KivCompileBasic3ArgCmd, NULL, NULL},
    {"errorstack",	KivInfoErrorStackCmd,	KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"exists",		KivInfoExistsCmd,	KivCompileInfoExistsCmd, NULL, NULL},
    {"frame",		InfoFrameCmd,		KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"functions",	KivInfoFunctionsCmd,	KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"globals",		KivInfoGlobalsCmd,	KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"hostname",	KivInfoHostnameCmd,	KivCompileBasic0ArgCmd, NULL, NULL},
    {"level",		InfoLevelCmd,		KivCompileInfoLevelCmd, NULL, NULL},
    {"library",		KivInfoLibraryCmd,	KivCompileBasic0ArgCmd, NULL, NULL},
    {"locals",		KivInfoLocalsCmd,	KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"nameofexecutable", KivInfoNameOfExecutableCmd, KivCompileBasic0ArgCmd, NULL, NULL},
    {"patchlevel",	KivInfoPatchLevelCmd,	KivCompileBasic0ArgCmd, NULL, NULL},
    {"procs",		InfoProcsCmd,		KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"script",		KivInfoScriptCmd,	KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {"sharedlibextension", KivInfoSharedlibCmd, KivCompileBasic0ArgCmd, NULL, NULL},
    {"kivversion",	KivInfoKivVersionCmd,	KivCompileBasic0ArgCmd, NULL, NULL},
    {"vars",		KivInfoVarsCmd,		KivCompileBasic0Or1ArgCmd, NULL, NULL},
    {NULL,		NULL,			NULL, NULL, NULL}
};

void
KivInitInfoCmd(Kiv_Interp *interp)
{
    KivMakeEnsemble(interp, "info", infoImplMap);
}
