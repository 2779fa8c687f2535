/*
 * kivExecute.cpp --
 *
 *	The execution engine: runs a ByteCode on an operand stack kept in the
 *	interpreter's execution stack. The engine is a callback of the
 *	non-recursive evaluation machinery: to invoke a command it saves its
 *	state in its activation record, pushes a callback that resumes it,
 *	and returns to the trampoline, so nested evaluation never grows the
 *	machine stack. This file also maps a program counter back to the
 *	source command it belongs to, for error reporting and frame
 *	introspection. Its last section holds the arithmetic of the
 *	operators beyond 64-bit integers, and the math functions.
 */

#include "kivCompile.h"

#include <stddef.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <ctime>

/*
 * The arithmetic beyond the main loop's 64-bit fast paths, in the last
 * section of this file.
 */

/*
 * Drops the string form of an unshared number about to change in place;
 * results of arithmetic mostly have none.
 */

static inline void
DropStringRep(Kiv_Obj *objPtr)
{
    if (objPtr->bytes != NULL) {
	Kiv_InvalidateStringRep(objPtr);
    }
}

/*
 * The value of an integer result of arithmetic whose operands must stay:
 * small ones come from the interpreter's table of shared values (never
 * changed in place, being shared), others are new.
 */

static Kiv_Obj *
NewSmallInt(Interp *iPtr, Kiv_WideInt w)
{
    if (iPtr->smallInts == NULL) {
	iPtr->smallInts = (Kiv_Obj **) Kiv_Alloc(KIV_SMALL_INTS
		* sizeof(Kiv_Obj *));
	memset(iPtr->smallInts, 0, KIV_SMALL_INTS * sizeof(Kiv_Obj *));
    }
    Kiv_Obj *objPtr = Kiv_NewWideIntObj(w);
    Kiv_IncrRefCount(objPtr);
    iPtr->smallInts[w] = objPtr;
    return objPtr;
}

static inline Kiv_Obj *
IntResult(Interp *iPtr, Kiv_WideInt w)
{
    if ((Kiv_WideUInt) w >= KIV_SMALL_INTS) {
	return Kiv_NewWideIntObj(w);
    }
    if (iPtr->smallInts == NULL || iPtr->smallInts[w] == NULL) {
	return NewSmallInt(iPtr, w);
    }
    return iPtr->smallInts[w];
}

static KIV_FLATTEN bool	IntOperand(Kiv_Obj *objPtr, Kiv_WideInt *widePtr);
static KIV_FLATTEN bool	DoubleOperand(Kiv_Obj *objPtr, double *doublePtr);
static KIV_FLATTEN void	SetWideInPlace(Kiv_Obj *objPtr, Kiv_WideInt w);
static KIV_FLATTEN bool	WideArith(int opcode, Kiv_WideInt a,
			    Kiv_WideInt b, Kiv_WideInt *resultPtr);
static KIV_FLATTEN int	ComparisonHolds(int opcode, int cmp);
static int		CompareWides(Kiv_WideInt a, Kiv_WideInt b);
static int		CompareDoubles(double a, double b);
static int		CompareOperands(int opcode, Kiv_Obj *valuePtr,
			    Kiv_Obj *value2Ptr);
static inline int	LogicalOperand(Kiv_Interp *interp, int opcode,
			    Kiv_Obj *valuePtr, int *truthPtr);
static Kiv_Obj *	ExecuteExtendedBinaryMathOp(Kiv_Interp *interp,
			    int opcode, Kiv_Obj **constants, Kiv_Obj *valuePtr,
			    Kiv_Obj *value2Ptr);
static Kiv_Obj *	ExecuteExtendedUnaryMathOp(Kiv_Interp *interp,
			    int opcode, Kiv_Obj *valuePtr);
static Kiv_Obj *	ConvertToNumeric(Kiv_Interp *interp, int opcode,
			    Kiv_Obj *valuePtr);
static int		BuiltinFuncArgs(int index, Kiv_Obj **namePtrPtr);
static Kiv_Obj *	MathFuncCommandName(const char *name, int length);

/*
 *----------------------------------------------------------------------
 *
 * From a program counter to its source command.
 *
 *----------------------------------------------------------------------
 */

/*
 * The source of the innermost command whose code contains pc (the one
 * whose code starts closest before pc; the later one on a tie), or NULL
 * for a pc outside every command. Optionally the command's length and
 * index, and the start of the instruction that contains pc.
 */

static const char *
GetSrcInfoForPc(const unsigned char *pc, ByteCode *codePtr, int *lengthPtr,
	const unsigned char **pcBegPtr, int *cmdIdxPtr)
{
    int pcOffset = (int) (pc - codePtr->codeStart);
    const unsigned char *codeDeltaNext = codePtr->codeDeltaStart;
    const unsigned char *codeLengthNext = codePtr->codeLengthStart;
    const unsigned char *srcDeltaNext = codePtr->srcDeltaStart;
    const unsigned char *srcLengthNext = codePtr->srcLengthStart;
    int codeOffset = 0, srcOffset = 0;
    int bestDist = INT_MAX, bestSrcOffset = -1, bestSrcLength = -1;
    int bestCmdIdx = -1;

    if (pcOffset < 0 || pcOffset >= codePtr->numCodeBytes) {
	return NULL;
    }
    for (int i = 0; i < codePtr->numCommands; i++) {
	codeOffset += KivDecodeCmdLocValue(&codeDeltaNext);
	int codeLen = KivDecodeCmdLocValue(&codeLengthNext);
	srcOffset += KivDecodeCmdLocValue(&srcDeltaNext);
	int srcLen = KivDecodeCmdLocValue(&srcLengthNext);
	if (pcOffset < codeOffset || pcOffset > codeOffset + codeLen - 1) {
	    continue;
	}
	int dist = pcOffset - codeOffset;
	if (dist <= bestDist) {
	    bestDist = dist;
	    bestSrcOffset = srcOffset;
	    bestSrcLength = srcLen;
	    bestCmdIdx = i;
	}
    }
    if (pcBegPtr != NULL) {
	const unsigned char *curr = (bestDist == INT_MAX)
		? codePtr->codeStart : pc - bestDist;
	const unsigned char *prev = curr;
	while (curr <= pc) {
	    prev = curr;
	    curr += kivInstructionTable[*curr].numBytes;
	}
	*pcBegPtr = prev;
    }
    if (bestDist == INT_MAX) {
	return NULL;
    }
    if (lengthPtr != NULL) {
	*lengthPtr = bestSrcLength;
    }
    if (cmdIdxPtr != NULL) {
	*cmdIdxPtr = bestCmdIdx;
    }
    return codePtr->source + bestSrcOffset;
}

/*
 *----------------------------------------------------------------------
 *
 * KivGetSrcInfoForPc --
 *
 *	Resolves a bytecode location record to its source: the command's
 *	text, and from the ByteCode's line record the lines of its words and
 *	the kind of location (with a reference to the file's path for a
 *	sourced file).
 *
 *----------------------------------------------------------------------
 */

void
KivGetSrcInfoForPc(LocationFrame *cfPtr)
{
    ByteCode *codePtr = cfPtr->codePtr;

    if (cfPtr->cmd == NULL) {
	cfPtr->cmd = GetSrcInfoForPc(cfPtr->pc, codePtr, &cfPtr->len, NULL,
		NULL);
    }
    if (cfPtr->cmd == NULL) {
	return;
    }
    Interp *iPtr = (Interp *) KivHandleGet(codePtr->interpHandle);
    Kiv_HashEntry *hPtr = (iPtr && iPtr->lineBCPtr)
	    ? Kiv_FindHashEntry(iPtr->lineBCPtr, (char *) codePtr) : NULL;
    if (hPtr == NULL) {
	return;
    }
    WordLineRecord *eclPtr = (WordLineRecord *) Kiv_GetHashValue(hPtr);
    int srcOffset = (int) (cfPtr->cmd - codePtr->source);
    WordLineEntry *locPtr = NULL;
    for (int i = 0; i < eclPtr->nloc; i++) {
	if (eclPtr->loc[i].srcOffset == srcOffset) {
	    locPtr = &eclPtr->loc[i];
	    break;
	}
    }
    if (locPtr == NULL) {
	Kiv_Panic("LocSearch failure");
    }
    cfPtr->line = locPtr->line;
    cfPtr->nline = locPtr->nline;
    cfPtr->type = eclPtr->type;
    if (eclPtr->type == LOC_SOURCE) {
	cfPtr->path = eclPtr->path;
	Kiv_IncrRefCount(cfPtr->path);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivGetSourceFromFrame --
 *
 *	The command a location record describes, as a value: the words as
 *	a list without a record, else the record's command value, made from
 *	its text (found from the pc for bytecode) on first use and kept in
 *	the record.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
KivGetSourceFromFrame(LocationFrame *cfPtr, int objc, Kiv_Obj *const objv[])
{
    if (cfPtr == NULL) {
	return Kiv_NewListObj(objc, objv);
    }
    if (cfPtr->cmdObj == NULL) {
	if (cfPtr->cmd == NULL && cfPtr->codePtr != NULL) {
	    cfPtr->cmd = GetSrcInfoForPc(cfPtr->pc, cfPtr->codePtr, &cfPtr->len,
		    NULL, NULL);
	}
	cfPtr->cmdObj = Kiv_NewStringObj(cfPtr->cmd, cfPtr->len);
	Kiv_IncrRefCount(cfPtr->cmdObj);
    }
    return cfPtr->cmdObj;
}

/*
 *----------------------------------------------------------------------
 *
 * The execution environment and the segments of its stack allocator (the
 * frames within a segment are handed out by the inline functions of
 * kivInt.h).
 *
 *----------------------------------------------------------------------
 */

#define STACK_BASE(esPtr) ((esPtr)->stackWords - 1)


static ExecStack *
NewExecStack(int words)
{
    ExecStack *esPtr = (ExecStack *) Kiv_Alloc((unsigned)
	    (offsetof(ExecStack, stackWords) + words * sizeof(void *)));

    esPtr->prevPtr = NULL;
    esPtr->nextPtr = NULL;
    esPtr->markerPtr = NULL;
    esPtr->endPtr = &esPtr->stackWords[words - 1];
    esPtr->tosPtr = STACK_BASE(esPtr);
    return esPtr;
}

static int
StackWords(ExecStack *esPtr)
{
    return (int) (esPtr->endPtr - STACK_BASE(esPtr));
}

/*
 * The first environment of the process also creates the table of
 * auxiliary data types.
 */

ExecEnv *
KivCreateExecEnv(Kiv_Interp *interp, int size)
{
    ExecEnv *eePtr = (ExecEnv *) Kiv_Alloc(sizeof(ExecEnv));

    KivInitAuxDataTypeTable();
    eePtr->execStackPtr = NewExecStack(size);
    eePtr->interp = (Interp *) interp;
    eePtr->callbackPtr = NULL;
    eePtr->corPtr = NULL;
    eePtr->rewind = 0;
    for (int i = 0; i < 2; i++) {
	eePtr->constants[i] = Kiv_NewIntObj(i);
	Kiv_IncrRefCount(eePtr->constants[i]);
    }
    return eePtr;
}

void
KivDeleteExecEnv(ExecEnv *eePtr)
{
    if (eePtr->callbackPtr != NULL) {
	Kiv_Panic("Deleting execEnv with pending TEOV callbacks!");
    }
    if (eePtr->corPtr != NULL) {
	Kiv_Panic("Deleting execEnv with existing coroutine");
    }
    ExecStack *esPtr = eePtr->execStackPtr;
    while (esPtr->prevPtr != NULL) {
	esPtr = esPtr->prevPtr;
    }
    while (esPtr != NULL) {
	ExecStack *nextPtr = esPtr->nextPtr;
	if (esPtr->markerPtr != NULL) {
	    Kiv_Panic("freeing an execStack which is still in use");
	}
	Kiv_Free((char *) esPtr);
	esPtr = nextPtr;
    }
    Kiv_DecrRefCount(eePtr->constants[0]);
    Kiv_DecrRefCount(eePtr->constants[1]);
    Kiv_Free((char *) eePtr);
}

void
KivFinalizeExecution(void)
{
    KivFinalizeAuxDataTypeTable();
}

void *
KivStackNewSegment(ExecEnv *eePtr, int words)
{
    ExecStack *esPtr = eePtr->execStackPtr;
    int needed = words + 2;
    ExecStack *newPtr = esPtr->nextPtr;
    if (newPtr != NULL) {
	if (newPtr->markerPtr != NULL) {
	    Kiv_Panic("STACK: Stack after current is in use");
	}
	if (newPtr->nextPtr != NULL) {
	    Kiv_Panic("STACK: Stack after current is not last");
	}
	if (StackWords(newPtr) < needed) {
	    Kiv_Free((char *) newPtr);
	    esPtr->nextPtr = newPtr = NULL;
	}
    }
    if (newPtr == NULL) {
	int newWords = 2 * StackWords(esPtr);
	while (newWords < needed) {
	    newWords *= 2;
	}
	newPtr = NewExecStack(newWords);
	newPtr->prevPtr = esPtr;
	esPtr->nextPtr = newPtr;
    }
    eePtr->execStackPtr = newPtr;
    return KivStackPushWords(newPtr, words);
}

/*
 * Grows the most recent frame: in place when its segment has room, else
 * by moving its words to a newer segment; a segment the move leaves
 * without frames is deleted.
 */

void *
KivStackRealloc(Kiv_Interp *interp, void *ptr, int numBytes)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr == NULL || iPtr->execEnv == NULL) {
	return Kiv_Realloc((char *) ptr, (unsigned) numBytes);
    }
    ExecEnv *eePtr = iPtr->execEnv;
    ExecStack *esPtr = eePtr->execStackPtr;
    void **markerPtr = esPtr->markerPtr;
    if (markerPtr == NULL || KivStackFrameStart(markerPtr) != ptr) {
	Kiv_Panic("KivStackRealloc: incorrect ptr. Call out of sequence?");
    }
    int words = KivStackWords(numBytes);
    void **frameStart = KivStackFrameStart(markerPtr);
    if (frameStart + words - 1 <= esPtr->endPtr) {
	esPtr->tosPtr = frameStart + words - 1;
	return ptr;
    }
    long oldWords = esPtr->tosPtr - frameStart + 1;
    esPtr->tosPtr = markerPtr - 1;
    esPtr->markerPtr = (void **) *markerPtr;
    void *newPtr = KivStackPushFrame(eePtr, words);
    memcpy(newPtr, ptr, oldWords * sizeof(void *));
    if (esPtr->markerPtr == NULL) {
	ExecStack *newSegPtr = eePtr->execStackPtr;
	newSegPtr->prevPtr = esPtr->prevPtr;
	if (esPtr->prevPtr != NULL) {
	    esPtr->prevPtr->nextPtr = newSegPtr;
	}
	Kiv_Free((char *) esPtr);
    }
    return newPtr;
}

/*
 * Frees the most recent frame. A segment left empty hands over to the
 * most recent older segment that still holds frames; empty segments in
 * between are deleted and the newest one stays as a spare.
 */

void
KivStackReleaseSegments(ExecEnv *eePtr, ExecStack *esPtr)
{
    ExecStack *newest = esPtr;
    while (newest->nextPtr != NULL) {
	newest = newest->nextPtr;
    }
    ExecStack *olderPtr = newest->prevPtr;
    while (olderPtr != NULL && olderPtr->markerPtr == NULL) {
	ExecStack *prevPtr = olderPtr->prevPtr;
	Kiv_Free((char *) olderPtr);
	olderPtr = prevPtr;
    }
    newest->prevPtr = olderPtr;
    if (olderPtr != NULL) {
	olderPtr->nextPtr = newest;
    }
    eePtr->execStackPtr = olderPtr ? olderPtr : newest;
}

/*
 *----------------------------------------------------------------------
 *
 * The engine.
 *
 *----------------------------------------------------------------------
 */

/*
 * BytecodeFrame --
 *
 *	The activation record of one execution, on the execution stack: the
 *	state saved while a command it invoked runs, the location record of
 *	that command, then the catch stack (one operand depth per open
 *	catch) and the operand stack. The record may move when an expansion
 *	outgrows the operand stack; nothing points into it while it runs
 *	(the record of a procedure the engine called itself points only to
 *	its caller's, which cannot move meanwhile).
 */

struct BytecodeFrame {
    ByteCode *codePtr;			/* The code (one reference held). */
    const unsigned char *pc;		/* The instruction that invoked the
					 * command running now. */
    int pcAdjustment;			/* Its length. */
    int cleanup;			/* Operands it consumes. */
    int stackTop;			/* Operand depth when it left. */
    int catchTop;			/* Catch stack entries in use. */
    int catchWords;			/* Room for catch entries. */
    int stackWords;			/* Room for operands. */
    int checkInterp;			/* The next startCommand checks whether
					 * the code is still valid. */
    Kiv_Obj *auxObjList;		/* Open expansion markers, innermost
					 * first. */
    struct BytecodeFrame *callerPtr;	/* The execution whose invocation of a
					 * procedure the engine made itself
					 * and returns to; NULL when the
					 * callback stack returns. */
    int embedded;			/* The record lives in the block of its
					 * procedure's frame and goes with it
					 * (only when callerPtr is set). */
    LocationFrame cmdFrame;		/* Where the invoked command comes
					 * from. */
    void *stack[1];			/* Catch stack, then operands. */
};

static KIV_FLATTEN Kiv_Obj **
OperandBase(BytecodeFrame *bcFramePtr)
{
    return (Kiv_Obj **) &bcFramePtr->stack[bcFramePtr->catchWords];
}

static KIV_FLATTEN size_t
BytecodeFrameSize(int words)
{
    return offsetof(BytecodeFrame, stack) + words * sizeof(void *);
}

/*
 * Expansion markers: values with no string, holding the next marker and
 * the operand depth at which their expansion began.
 */

static void
PushExpansionMarker(BytecodeFrame *bcFramePtr, int depth)
{
    Kiv_Obj *markerPtr;

    KivNewObj(markerPtr);
    Kiv_IncrRefCount(markerPtr);
    markerPtr->internalRep.twoPtrValue.ptr1 = bcFramePtr->auxObjList;
    markerPtr->internalRep.twoPtrValue.ptr2 = INT2PTR(depth);
    bcFramePtr->auxObjList = markerPtr;
}

static int
MarkerDepth(Kiv_Obj *markerPtr)
{
    return PTR2INT(markerPtr->internalRep.twoPtrValue.ptr2);
}

static void
PopExpansionMarker(BytecodeFrame *bcFramePtr)
{
    Kiv_Obj *markerPtr = bcFramePtr->auxObjList;

    bcFramePtr->auxObjList = (Kiv_Obj *) markerPtr->internalRep.twoPtrValue.ptr1;
    Kiv_DecrRefCount(markerPtr);
}

static int TEBCresume(ClientData data[], Kiv_Interp *interp, int result);

/* Callbacks of invokeReplace: the end of its usage rewriting, and the
 * release of the command it built. */

static int
ResetRewrite(ClientData[], Kiv_Interp *interp, int result)
{
    KivResetRewriteEnsemble(interp, 1);
    return result;
}

static int
ReleaseInvokedCommand(ClientData data[], Kiv_Interp *, int result)
{
    Kiv_DecrRefCount((Kiv_Obj *) data[0]);
    return result;
}

/*
 * Makes the frame's location record describe the command that the
 * instruction at pc invokes, dropping what it cached for the last one,
 * and makes it the interpreter's current record.
 */

static KIV_FLATTEN void
EnterInvocation(Interp *iPtr, BytecodeFrame *bcFramePtr,
	const unsigned char *pc)
{
    LocationFrame *cfPtr = &bcFramePtr->cmdFrame;

    cfPtr->pc = pc;
    cfPtr->cmd = NULL;
    cfPtr->len = 0;
    if (cfPtr->cmdObj != NULL) {
	Kiv_DecrRefCount(cfPtr->cmdObj);
	cfPtr->cmdObj = NULL;
    }
    iPtr->locationFrame = cfPtr;
}

/* The catch entries and operands an execution of codePtr has room for. */
static inline int
CodeCatchWords(ByteCode *codePtr)
{
    return codePtr->maxExceptDepth > 0 ? codePtr->maxExceptDepth : 0;
}

static inline int
CodeStackWords(ByteCode *codePtr)
{
    return codePtr->maxStackDepth > 0 ? codePtr->maxStackDepth : 1;
}

/* The bytes of the record of an execution of codePtr. */
static KIV_FLATTEN size_t
BytecodeRecordBytes(ByteCode *codePtr)
{
    return BytecodeFrameSize(CodeCatchWords(codePtr) + CodeStackWords(codePtr));
}

/*
 * Makes memPtr (BytecodeRecordBytes(codePtr) bytes) the record of an
 * execution of codePtr, holding the code, with a location record one level
 * inside the current one.
 */

static KIV_FLATTEN BytecodeFrame *
InitBytecodeFrame(Interp *iPtr, void *memPtr, ByteCode *codePtr)
{
    BytecodeFrame *bcFramePtr = (BytecodeFrame *) memPtr;

    codePtr->refCount++;
    bcFramePtr->codePtr = codePtr;
    bcFramePtr->pc = codePtr->codeStart;
    bcFramePtr->pcAdjustment = 0;
    bcFramePtr->cleanup = 0;
    bcFramePtr->stackTop = 0;
    bcFramePtr->catchTop = 0;
    bcFramePtr->catchWords = CodeCatchWords(codePtr);
    bcFramePtr->stackWords = CodeStackWords(codePtr);
    bcFramePtr->checkInterp = 0;
    bcFramePtr->auxObjList = NULL;
    bcFramePtr->callerPtr = NULL;
    bcFramePtr->embedded = 0;

    static_assert(sizeof(LocationFrame) == 80,
	    "a new LocationFrame field must be set here");
    LocationFrame *cfPtr = &bcFramePtr->cmdFrame;
    cfPtr->type = (codePtr->flags & KIV_BYTECODE_PRECOMPILED) ? LOC_PREBC
	    : LOC_BC;
    cfPtr->level = iPtr->locationFrame ? iPtr->locationFrame->level + 1 : 1;
    cfPtr->frame = iPtr->frame;
    cfPtr->next = iPtr->locationFrame;
    cfPtr->path = NULL;
    cfPtr->codePtr = codePtr;
    cfPtr->pc = NULL;
    cfPtr->cmd = NULL;
    cfPtr->len = 0;
    cfPtr->nline = 0;
    cfPtr->line = NULL;
    cfPtr->cmdObj = NULL;
    return bcFramePtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRExecuteByteCode --
 *
 *	Prepares an execution of a ByteCode and pushes the engine's
 *	callback; the trampoline runs it.
 *
 *----------------------------------------------------------------------
 */

int
KivNRExecuteByteCode(Kiv_Interp *interp, ByteCode *codePtr)
{
    if (((Interp *) interp)->execEnv->rewind) {
	return KIV_ERROR;
    }
    void *memPtr = KivStackAlloc(interp, (int) BytecodeRecordBytes(codePtr));
    KivNRAddCallback(interp, TEBCresume, InitBytecodeFrame((Interp *) interp,
	    memPtr, codePtr), NULL, NULL, NULL);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Exception ranges at run time and the inner context of an error.
 *
 *----------------------------------------------------------------------
 */

static ExceptionRange *
GetExceptRangeForPc(const unsigned char *pc, int catchOnly, ByteCode *codePtr)
{
    int pcOffset = (int) (pc - codePtr->codeStart);

    for (int i = codePtr->numExceptRanges - 1; i >= 0; i--) {
	ExceptionRange *rangePtr = &codePtr->exceptArrayPtr[i];
	if (pcOffset >= rangePtr->codeOffset
		&& pcOffset < rangePtr->codeOffset + rangePtr->numCodeBytes
		&& (!catchOnly || rangePtr->type == CATCH_EXCEPTION_RANGE)) {
	    return rangePtr;
	}
    }
    return NULL;
}

/* How many stack operands the failing instruction's context shows. */
static int
InnerContextOperands(const unsigned char *pc)
{
    switch (*pc) {
    case INST_INVOKE_STK1:
	return (int) KivGetUInt1AtPtr(pc + 1);
    case INST_INVOKE_STK4:
	return (int) KivGetUInt4AtPtr(pc + 1);
    case INST_EXPR_STK: case INST_UPLUS: case INST_UMINUS: case INST_BITNOT:
    case INST_NOT: case INST_TRY_CVT_TO_NUMERIC: case INST_STRLEN:
    case INST_EXPAND_STK_TOP: case INST_RETURN_STK:
	return 1;
    case INST_STREQ: case INST_STRNEQ: case INST_STRCMP: case INST_STRINDEX:
    case INST_STRMATCH: case INST_RETURN_IMM: case INST_EXPON:
    case INST_LIST_IN: case INST_LIST_NOT_IN: case INST_SYNTAX:
    case INST_REGEXP:
	return 2;
    default:
	if (*pc >= INST_BITOR && *pc <= INST_MOD) {
	    return 2;
	}
	return 0;
    }
}

/*
 * Fills the interpreter's inner-context list with the failing
 * instruction's name and the operands it takes from the stack, deepest
 * first.
 */

static void
KivGetInnerContext(Kiv_Interp *interp, const unsigned char *pc,
	Kiv_Obj **tosPtr)
{
    Interp *iPtr = (Interp *) interp;
    int objc = InnerContextOperands(pc);
    Kiv_Obj *resultPtr = iPtr->innerContext;

    if (Kiv_IsShared(resultPtr)) {
	Kiv_DecrRefCount(resultPtr);
	resultPtr = iPtr->innerContext = Kiv_NewListObj(0, NULL);
	Kiv_IncrRefCount(resultPtr);
    } else {
	int len;
	Kiv_ListObjLength(NULL, resultPtr, &len);
	Kiv_ListObjReplace(NULL, resultPtr, 0, len, 0, NULL);
    }
    Kiv_ListObjAppendElement(NULL, resultPtr, KivNewInstNameObj(*pc));
    for (int i = objc - 1; i >= 0; i--) {
	Kiv_Obj *objPtr = tosPtr[-i];
	if (objPtr == NULL) {
	    Kiv_Panic("InnerContext: bad tos -- appending null object");
	}
	if (objPtr->refCount <= 0 || objPtr->length < 0) {
	    Kiv_Panic("InnerContext: bad tos -- appending freed object %p",
		    (void *) objPtr);
	}
	Kiv_ListObjAppendElement(NULL, resultPtr, objPtr);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Instruction helpers. Each takes its operands from the stack without
 * changing it and returns the result value (new or shared, not yet
 * referenced by the stack) or NULL with an error in the interpreter.
 *
 *----------------------------------------------------------------------
 */

/* The string, or bytes, of a value as the string instructions see it. */
static bool
BothPureBytes(Kiv_Obj *a, Kiv_Obj *b)
{
    return KivIsPureByteArray(a) && KivIsPureByteArray(b);
}

/*
 * concat1: the string forms joined; byte arrays stay byte arrays when all
 * are (an empty string counts as one); an unshared first value that is a
 * string is extended in place (then the result is that value).
 */

static Kiv_Obj *
ConcatValues(int objc, Kiv_Obj **objv)
{
    long long total = 0;
    bool allBytes = true, anyBytes = false;

    for (int i = 0; i < objc; i++) {
	if (KivIsPureByteArray(objv[i])) {
	    int length;
	    Kiv_GetByteArrayFromObj(objv[i], &length);
	    total += length;
	    anyBytes = true;
	} else {
	    int length;
	    Kiv_GetStringFromObj(objv[i], &length);
	    total += length;
	    if (length > 0) {
		allBytes = false;
	    }
	}
    }
    if (total > INT_MAX) {
	Kiv_Panic("max size for a Kiv value (%d bytes) exceeded", INT_MAX);
    }
    if (allBytes && anyBytes) {
	Kiv_Obj *resultPtr = objv[0];
	int start = 1;
	if (Kiv_IsShared(resultPtr) || !KivIsPureByteArray(resultPtr)) {
	    resultPtr = Kiv_NewByteArrayObj(NULL, 0);
	    start = 0;
	}
	for (int i = start; i < objc; i++) {
	    if (KivIsPureByteArray(objv[i])) {
		int length;
		unsigned char *bytes = Kiv_GetByteArrayFromObj(objv[i], &length);
		KivAppendBytesToByteArray(resultPtr, bytes, length);
	    }
	}
	return resultPtr;
    }
    Kiv_Obj *resultPtr = objv[0];
    int start = 1;
    if (Kiv_IsShared(resultPtr) || KivIsPureByteArray(resultPtr)) {
	char *bytes = Kiv_Alloc((unsigned) total + 1);
	char *p = bytes;
	for (int i = 0; i < objc; i++) {
	    int length;
	    const char *src = Kiv_GetStringFromObj(objv[i], &length);
	    memcpy(p, src, length);
	    p += length;
	}
	*p = '\0';
	KivNewObj(resultPtr);
	resultPtr->bytes = bytes;
	resultPtr->length = (int) total;
	return resultPtr;
    }
    for (int i = start; i < objc; i++) {
	int length;
	const char *src = Kiv_GetStringFromObj(objv[i], &length);
	if (length > 0) {
	    Kiv_AppendToObj(resultPtr, src, length);
	}
    }
    return resultPtr;
}

/* String equality, by bytes for two pure byte arrays. */
static bool
ValuesEqualAsStrings(Kiv_Obj *a, Kiv_Obj *b)
{
    if (a == b) {
	return true;
    }
    int la, lb;
    const char *sa, *sb;
    if (BothPureBytes(a, b)) {
	sa = (const char *) Kiv_GetByteArrayFromObj(a, &la);
	sb = (const char *) Kiv_GetByteArrayFromObj(b, &lb);
    } else {
	sa = Kiv_GetStringFromObj(a, &la);
	sb = Kiv_GetStringFromObj(b, &lb);
    }
    return la == lb && memcmp(sa, sb, la) == 0;
}

/*
 * Orders two values as strings: by code point (the internal UTF-8 keeps
 * that order byte by byte, the NUL encoding aside) or by bytes for two
 * byte arrays; a prefix comes first.
 */

static int
CompareAsStrings(Kiv_Obj *a, Kiv_Obj *b)
{
    if (a == b) {
	return 0;
    }
    int la, lb;
    if (BothPureBytes(a, b)) {
	const unsigned char *sa = Kiv_GetByteArrayFromObj(a, &la);
	const unsigned char *sb = Kiv_GetByteArrayFromObj(b, &lb);
	int cmp = memcmp(sa, sb, la < lb ? la : lb);
	return cmp ? (cmp < 0 ? -1 : 1) : (la < lb ? -1 : la > lb);
    }
    const char *sa = Kiv_GetStringFromObj(a, &la);
    const char *sb = Kiv_GetStringFromObj(b, &lb);
    int cmp = KivpUtfNcmp2(sa, sb, (unsigned long) (la < lb ? la : lb));
    return cmp ? (cmp < 0 ? -1 : 1) : (la < lb ? -1 : la > lb);
}

/* strindex: the character at an index (end-relative allowed), or "". */
static Kiv_Obj *
StringIndex(Kiv_Interp *interp, Kiv_Obj *valuePtr, Kiv_Obj *indexPtr)
{
    int index;

    if (KivIsPureByteArray(valuePtr)) {
	int length;
	unsigned char *bytes = Kiv_GetByteArrayFromObj(valuePtr, &length);
	if (KivGetIntForIndex(interp, indexPtr, length - 1, &index) != KIV_OK) {
	    return NULL;
	}
	if (index < 0 || index >= length) {
	    return Kiv_NewObj();
	}
	return Kiv_NewByteArrayObj(bytes + index, 1);
    }
    int length = Kiv_GetCharLength(valuePtr);
    if (KivGetIntForIndex(interp, indexPtr, length - 1, &index) != KIV_OK) {
	return NULL;
    }
    if (index < 0 || index >= length) {
	return Kiv_NewObj();
    }
    return Kiv_GetRange(valuePtr, index, index);
}

/* strrange, strrangeImm: the characters from first to last, or "". */
static Kiv_Obj *
StringRange(Kiv_Obj *valuePtr, int first, int last)
{
    int length = Kiv_GetCharLength(valuePtr);

    if (first < 0) {
	first = 0;
    }
    if (last >= length) {
	last = length - 1;
    }
    if (first > last) {
	return Kiv_NewObj();
    }
    return Kiv_GetRange(valuePtr, first, last);
}

/* An immediate end-relative index made absolute against endValue. */
static int
ImmediateIndex(int encoded, int endValue)
{
    if (encoded >= KIV_BEFORE_FIRST_INDEX) {
	return encoded;
    }
    return endValue + (encoded - KIV_END_INDEX);
}

/*
 * The byte offset of the first (or last) occurrence of needle in haystack,
 * or -1; for an empty needle -1.
 */

static long
FindBytes(const char *haystack, int hayLen, const char *needle, int needleLen,
	bool last)
{
    if (needleLen == 0 || needleLen > hayLen) {
	return -1;
    }
    if (last) {
	for (long i = hayLen - needleLen; i >= 0; i--) {
	    if (memcmp(haystack + i, needle, needleLen) == 0) {
		return i;
	    }
	}
	return -1;
    }
    for (long i = 0; i + needleLen <= hayLen; i++) {
	if (memcmp(haystack + i, needle, needleLen) == 0) {
	    return i;
	}
    }
    return -1;
}

/* strfind, strrfind: the character index of needle in haystack, or -1. */
static Kiv_Obj *
StringFind(Kiv_Obj *needlePtr, Kiv_Obj *haystackPtr, bool last)
{
    int needleLen, hayLen;
    const char *needle = Kiv_GetStringFromObj(needlePtr, &needleLen);
    const char *haystack = Kiv_GetStringFromObj(haystackPtr, &hayLen);
    long offset = FindBytes(haystack, hayLen, needle, needleLen, last);

    return Kiv_NewIntObj(offset < 0 ? -1
	    : Kiv_NumUtfChars(haystack, (int) offset));
}

/* strmap: every occurrence of fromPtr in the value replaced by toPtr. */
static Kiv_Obj *
StringMap(Kiv_Obj *fromPtr, Kiv_Obj *toPtr, Kiv_Obj *valuePtr)
{
    int fromLen, toLen, length;
    const char *from = Kiv_GetStringFromObj(fromPtr, &fromLen);
    const char *to = Kiv_GetStringFromObj(toPtr, &toLen);
    const char *bytes = Kiv_GetStringFromObj(valuePtr, &length);

    if (fromLen == 0 || fromLen > length) {
	return valuePtr;
    }
    Kiv_Obj *resultPtr = Kiv_NewObj();
    const char *p = bytes, *end = bytes + length, *run = bytes;
    while (p + fromLen <= end) {
	if (memcmp(p, from, fromLen) == 0) {
	    Kiv_AppendToObj(resultPtr, run, (int) (p - run));
	    Kiv_AppendToObj(resultPtr, to, toLen);
	    p += fromLen;
	    run = p;
	} else {
	    p++;
	}
    }
    Kiv_AppendToObj(resultPtr, run, (int) (end - run));
    return resultPtr;
}

/* listIn, listNotIn: whether the value is an element (string equality). */
static int
ListContains(Kiv_Interp *interp, Kiv_Obj *valuePtr, Kiv_Obj *listPtr,
	bool *foundPtr)
{
    int objc;
    Kiv_Obj **objv;

    if (Kiv_ListObjGetElements(interp, listPtr, &objc, &objv) != KIV_OK) {
	return KIV_ERROR;
    }
    *foundPtr = false;
    for (int i = 0; i < objc; i++) {
	if (ValuesEqualAsStrings(valuePtr, objv[i])) {
	    *foundPtr = true;
	    break;
	}
    }
    return KIV_OK;
}

/*
 * listRangeImm: the elements from first to last (immediate indexes). An
 * unshared list whose range starts at 0 is truncated in place.
 */

static Kiv_Obj *
ListRange(Kiv_Interp *interp, Kiv_Obj *listPtr, int fromIdx, int toIdx)
{
    int objc;
    Kiv_Obj **objv;

    if (Kiv_ListObjGetElements(interp, listPtr, &objc, &objv) != KIV_OK) {
	return NULL;
    }
    int first = ImmediateIndex(fromIdx, objc - 1);
    int last = ImmediateIndex(toIdx, objc - 1);
    if (first < 0) {
	first = 0;
    }
    if (last >= objc) {
	last = objc - 1;
    }
    if (first > last) {
	return Kiv_NewObj();
    }
    if (first == 0 && !Kiv_IsShared(listPtr)) {
	Kiv_ListObjReplace(NULL, listPtr, last + 1, objc - last - 1, 0, NULL);
	return listPtr;
    }
    return Kiv_NewListObj(last - first + 1, objv + first);
}

/* listIndexImm: the element at an immediate index, or "". */
static Kiv_Obj *
ListIndexImmediate(Kiv_Interp *interp, Kiv_Obj *listPtr, int encoded)
{
    int objc;
    Kiv_Obj **objv;

    if (Kiv_ListObjGetElements(interp, listPtr, &objc, &objv) != KIV_OK) {
	return NULL;
    }
    int index = ImmediateIndex(encoded, objc - 1);
    if (index < 0 || index >= objc) {
	return Kiv_NewObj();
    }
    return objv[index];
}

/* listConcat: the elements of two lists. */
static Kiv_Obj *
ListConcat(Kiv_Interp *interp, Kiv_Obj *list1Ptr, Kiv_Obj *list2Ptr)
{
    int objc1, objc2;
    Kiv_Obj **objv1, **objv2;

    if (Kiv_ListObjGetElements(interp, list1Ptr, &objc1, &objv1) != KIV_OK
	    || Kiv_ListObjGetElements(interp, list2Ptr, &objc2, &objv2)
	    != KIV_OK) {
	return NULL;
    }
    if (objc2 == 0) {
	return list1Ptr;
    }
    if (objc1 == 0) {
	return list2Ptr;
    }
    Kiv_Obj *resultPtr = Kiv_IsShared(list1Ptr)
	    ? Kiv_NewListObj(objc1, objv1) : list1Ptr;
    Kiv_ListObjReplace(NULL, resultPtr, objc1, 0, objc2, objv2);
    return resultPtr;
}

/*
 * dictGet, dictExists: the value under a key path in a dictionary. For
 * dictGet a missing key is an error; for dictExists, or any failure to
 * read a dictionary there, the result is NULL without an error.
 */

static Kiv_Obj *
DictPathGet(Kiv_Interp *interp, Kiv_Obj *dictPtr, int keyc,
	Kiv_Obj *const keyv[], bool exists)
{
    Kiv_Obj *valuePtr = NULL;

    if (exists) {
	Kiv_Obj *innerPtr = KivTraceDictPath(NULL, dictPtr, keyc - 1, keyv,
		DICT_PATH_EXISTS);
	if (innerPtr == NULL || innerPtr == DICT_PATH_NON_EXISTENT
		|| Kiv_DictObjGet(NULL, innerPtr, keyv[keyc - 1], &valuePtr)
		!= KIV_OK) {
	    return NULL;
	}
	return valuePtr;
    }
    Kiv_Obj *innerPtr = KivTraceDictPath(interp, dictPtr, keyc - 1, keyv,
	    DICT_PATH_READ);
    if (innerPtr == NULL
	    || Kiv_DictObjGet(interp, innerPtr, keyv[keyc - 1], &valuePtr)
	    != KIV_OK) {
	return NULL;
    }
    if (valuePtr == NULL) {
	const char *key = Kiv_GetString(keyv[keyc - 1]);
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"key \"%s\" not known in dictionary", key));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "DICT", key, (char *) NULL);
    }
    return valuePtr;
}

/*
 * The compiled local at an index, its links followed.
 */

static Var *
LocalVar(Interp *iPtr, unsigned int index)
{
    Var *varPtr = &iPtr->varFrame->compiledLocals[index];

    while (KivIsVarLink(varPtr)) {
	varPtr = varPtr->value.linkPtr;
    }
    return varPtr;
}

/* A variable that can be read or written without the variable layer. */
static KIV_FLATTEN bool
IsDirectScalar(Var *varPtr)
{
    return !(varPtr->flags & (VF_ARRAY | VF_LINK | VF_ALL_TRACES
	    | VF_DEAD_HASH));
}

/*
 * Stores a value in a compiled local (no element) or an element of it:
 * plain scalars directly, everything else through the variable layer.
 * flags add KIV_APPEND_VALUE or KIV_LIST_ELEMENT for append and lappend.
 */

static Kiv_Obj *
StoreLocal(Kiv_Interp *interp, unsigned int index, Kiv_Obj *part2Ptr,
	Kiv_Obj *valuePtr, int flags)
{
    Interp *iPtr = (Interp *) interp;
    Var *varPtr = LocalVar(iPtr, index);

    if (part2Ptr == NULL && flags == 0 && IsDirectScalar(varPtr)) {
	Kiv_Obj *oldPtr = varPtr->value.objPtr;
	if (oldPtr != valuePtr) {
	    Kiv_IncrRefCount(valuePtr);
	    varPtr->value.objPtr = valuePtr;
	    if (oldPtr != NULL) {
		Kiv_DecrRefCount(oldPtr);
	    }
	}
	return valuePtr;
    }
    Var *arrayPtr = NULL;
    if (part2Ptr != NULL) {
	arrayPtr = varPtr;
	varPtr = KivLookupArrayElement(interp, NULL, part2Ptr,
		KIV_LEAVE_ERR_MSG, "set", 1, 1, arrayPtr, (int) index);
	if (varPtr == NULL) {
	    return NULL;
	}
    }
    return KivPtrSetVar(interp, varPtr, arrayPtr, NULL, part2Ptr, valuePtr,
	    flags | KIV_LEAVE_ERR_MSG, (int) index);
}

static Kiv_Obj *
LoadLocal(Kiv_Interp *interp, unsigned int index, Kiv_Obj *part2Ptr)
{
    Interp *iPtr = (Interp *) interp;
    Var *varPtr = LocalVar(iPtr, index);

    if (part2Ptr == NULL && IsDirectScalar(varPtr)
	    && varPtr->value.objPtr != NULL) {
	return varPtr->value.objPtr;
    }
    Var *arrayPtr = NULL;
    if (part2Ptr != NULL) {
	arrayPtr = varPtr;
	varPtr = KivLookupArrayElement(interp, NULL, part2Ptr,
		KIV_LEAVE_ERR_MSG, "read", 0, 1, arrayPtr, (int) index);
	if (varPtr == NULL) {
	    return NULL;
	}
    }
    return KivPtrGetVar(interp, varPtr, arrayPtr, NULL, part2Ptr,
	    KIV_LEAVE_ERR_MSG, (int) index);
}

static Kiv_Obj *
IncrLocal(Kiv_Interp *interp, unsigned int index, Kiv_Obj *part2Ptr,
	Kiv_Obj *incrPtr)
{
    Interp *iPtr = (Interp *) interp;
    Var *varPtr = LocalVar(iPtr, index);
    Var *arrayPtr = NULL;

    if (part2Ptr != NULL) {
	arrayPtr = varPtr;
	varPtr = KivLookupArrayElement(interp, NULL, part2Ptr,
		KIV_LEAVE_ERR_MSG, "read", 1, 1, arrayPtr, (int) index);
	if (varPtr == NULL) {
	    return NULL;
	}
    }
    return KivPtrIncrObjVar(interp, varPtr, arrayPtr, NULL, part2Ptr, incrPtr,
	    KIV_LEAVE_ERR_MSG, (int) index);
}

/* existScalar, existArray, existStk, existArrayStk. */
static bool
VarExists(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr, Kiv_Obj *part1Ptr,
	Kiv_Obj *part2Ptr, int index)
{
    if (varPtr == NULL) {
	return false;
    }
    if ((varPtr->flags & VF_TRACED_READ)
	    && !(varPtr->flags & VF_TRACE_ACTIVE)) {
	KivObjCallVarTraces((Interp *) interp, arrayPtr, varPtr, part1Ptr,
		part2Ptr, KIV_TRACE_READS, 0, index);
    }
    if (KivIsVarUndefined(varPtr)) {
	KivCleanupVar(varPtr, arrayPtr);
	return false;
    }
    return true;
}

static bool
LocalExists(Kiv_Interp *interp, unsigned int index, Kiv_Obj *part2Ptr)
{
    Var *varPtr = LocalVar((Interp *) interp, index);
    Var *arrayPtr = NULL;

    if (part2Ptr != NULL) {
	if (!KivIsVarArray(varPtr)) {
	    return false;
	}
	arrayPtr = varPtr;
	varPtr = KivLookupArrayElement(interp, NULL, part2Ptr, 0, "access", 0,
		1, arrayPtr, (int) index);
    }
    return VarExists(interp, varPtr, arrayPtr, NULL, part2Ptr, (int) index);
}

static bool
NamedExists(Kiv_Interp *interp, Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr)
{
    Var *arrayPtr;
    Var *varPtr = KivObjLookupVarEx(interp, part1Ptr, part2Ptr, 0, "access",
	    0, 1, &arrayPtr);

    return VarExists(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, -1);
}

static int
UnsetLocal(Kiv_Interp *interp, unsigned int index, Kiv_Obj *part2Ptr,
	int flags)
{
    Var *varPtr = LocalVar((Interp *) interp, index);
    Var *arrayPtr = NULL;

    if (part2Ptr != NULL) {
	arrayPtr = varPtr;
	varPtr = KivLookupArrayElement(interp, NULL, part2Ptr, flags, "unset",
		0, 0, arrayPtr, (int) index);
	if (varPtr == NULL) {
	    return (flags & KIV_LEAVE_ERR_MSG) ? KIV_ERROR : KIV_OK;
	}
    }
    if (KivPtrUnsetVar(interp, varPtr, arrayPtr, NULL, part2Ptr, flags,
	    (int) index) != KIV_OK && (flags & KIV_LEAVE_ERR_MSG)) {
	return KIV_ERROR;
    }
    return KIV_OK;
}

/* The current namespace's full name. */
static Kiv_Obj *
CurrentNamespaceName(Interp *iPtr)
{
    return Kiv_NewStringObj(iPtr->varFrame->ns->fullName, -1);
}

/*
 * foreach_step4: advances the loop counter and, while some value list
 * still has values for this round, assigns every variable of every list
 * (an empty string past a list's end). Returns 1 to go on, 0 to stop, -1
 * on error.
 */

static int
ForeachStep(Kiv_Interp *interp, ForeachInfo *infoPtr)
{
    Interp *iPtr = (Interp *) interp;
    Var *counterPtr = LocalVar(iPtr, infoPtr->loopCtTemp);
    Kiv_WideInt iteration;

    if (Kiv_GetWideIntFromObj(interp, counterPtr->value.objPtr, &iteration)
	    != KIV_OK) {
	return -1;
    }
    iteration++;
    if (IsDirectScalar(counterPtr) && !Kiv_IsShared(counterPtr->value.objPtr)
	    && counterPtr->value.objPtr->typePtr == &kivIntType) {
	SetWideInPlace(counterPtr->value.objPtr, iteration);
    } else if (StoreLocal(interp, infoPtr->loopCtTemp, NULL,
	    Kiv_NewWideIntObj(iteration), 0) == NULL) {
	return -1;
    }
    bool goOn = false;
    for (int i = 0; i < infoPtr->numLists; i++) {
	int listLen;
	Kiv_Obj *listPtr = LocalVar(iPtr, infoPtr->firstValueTemp + i)
		->value.objPtr;
	if (Kiv_ListObjLength(interp, listPtr, &listLen) != KIV_OK) {
	    return -1;
	}
	if (iteration * infoPtr->varLists[i]->numVars < listLen) {
	    goOn = true;
	}
    }
    if (!goOn) {
	return 0;
    }
    for (int i = 0; i < infoPtr->numLists; i++) {
	ForeachVarList *varListPtr = infoPtr->varLists[i];
	int listLen;
	Kiv_Obj **elements;
	Kiv_Obj *listPtr = LocalVar(iPtr, infoPtr->firstValueTemp + i)
		->value.objPtr;
	Kiv_ListObjGetElements(NULL, listPtr, &listLen, &elements);
	for (int j = 0; j < varListPtr->numVars; j++) {
	    Kiv_WideInt index = iteration * varListPtr->numVars + j;
	    Kiv_Obj *valuePtr = index < listLen ? elements[index]
		    : iPtr->emptyValue;
	    if (StoreLocal(interp, varListPtr->varIndexes[j], NULL, valuePtr,
		    0) == NULL) {
		return -1;
	    }
	}
    }
    return 1;
}

/*
 * infoLevelArgs: the words of the frame at a level (0 or less counts back
 * from the current frame).
 */

static Kiv_Obj *
FrameWords(Kiv_Interp *interp, Kiv_Obj *levelPtr)
{
    Interp *iPtr = (Interp *) interp;
    int level;

    if (Kiv_GetIntFromObj(NULL, levelPtr, &level) == KIV_OK) {
	if (level <= 0) {
	    level += iPtr->varFrame->level;
	}
	for (CallFrame *framePtr = iPtr->varFrame; framePtr != NULL;
		framePtr = framePtr->callerVar) {
	    if (framePtr->level == level && level > 0) {
		return Kiv_NewListObj(framePtr->objc, framePtr->objv);
	    }
	}
    }
    const char *text = Kiv_GetString(levelPtr);
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("bad level \"%s\"", text));
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "STACK_LEVEL", text,
	    (char *) NULL);
    return NULL;
}

/*
 * upvar, nsupvar, variable: links compiled local `index` to otherPtr, found
 * by the caller (arrayPtr its array or NULL); a failed link releases what
 * the lookup created.
 */

static int
LinkLocal(Kiv_Interp *interp, Var *otherPtr, Var *arrayPtr,
	unsigned int index)
{
    if (KivPtrObjMakeUpvar(interp, otherPtr, NULL, 0, (int) index)
	    != KIV_OK) {
	KivCleanupVar(otherPtr, arrayPtr);
	return KIV_ERROR;
    }
    return KIV_OK;
}

/*
 * nsupvar: links compiled local `index` to the variable otherNamePtr of
 * the namespace nsNamePtr names, created if missing, as `namespace upvar`
 * and `global` link it.
 */

static int
LinkNamespaceVar(Kiv_Interp *interp, Kiv_Obj *nsNamePtr,
	Kiv_Obj *otherNamePtr, unsigned int index)
{
    Interp *iPtr = (Interp *) interp;
    Namespace *nsPtr;
    Var *arrayPtr;

    if (KivGetNamespaceFromObj(interp, nsNamePtr, &nsPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    Namespace *savedNsPtr = iPtr->varFrame->ns;
    iPtr->varFrame->ns = nsPtr;
    Var *otherPtr = KivObjLookupVarEx(interp, otherNamePtr, NULL,
	    KIV_NAMESPACE_ONLY | KIV_LEAVE_ERR_MSG | AVOID_RESOLVERS, "access",
	    1, 1, &arrayPtr);
    iPtr->varFrame->ns = savedNsPtr;
    if (otherPtr == NULL) {
	return KIV_ERROR;
    }
    return LinkLocal(interp, otherPtr, arrayPtr, index);
}

/*
 * upvar: links compiled local `index` to the variable otherNamePtr as
 * seen from the frame the level levelPtr names, created if missing.
 */

static int
LinkFrameVar(Kiv_Interp *interp, Kiv_Obj *levelPtr, Kiv_Obj *otherNamePtr,
	unsigned int index)
{
    Interp *iPtr = (Interp *) interp;
    CallFrame *framePtr;
    Var *arrayPtr;

    if (KivObjGetFrame(interp, levelPtr, &framePtr) == -1) {
	return KIV_ERROR;
    }
    CallFrame *savedFramePtr = iPtr->varFrame;
    iPtr->varFrame = framePtr;
    Var *otherPtr = KivObjLookupVar(interp, otherNamePtr, NULL,
	    KIV_LEAVE_ERR_MSG, "access", 1, 1, &arrayPtr);
    iPtr->varFrame = savedFramePtr;
    if (otherPtr == NULL) {
	return KIV_ERROR;
    }
    return LinkLocal(interp, otherPtr, arrayPtr, index);
}

/*
 * variable: links compiled local `index` to the variable of the current
 * namespace that namePtr names, created if missing and marked as a
 * namespace variable, as the `variable` command defines it.
 */

static int
LinkVariable(Kiv_Interp *interp, Kiv_Obj *namePtr, unsigned int index)
{
    Var *arrayPtr;
    Var *varPtr = KivObjLookupVarEx(interp, namePtr, NULL,
	    KIV_NAMESPACE_ONLY | KIV_LEAVE_ERR_MSG, "define", 1, 0, &arrayPtr);

    if (arrayPtr != NULL) {
	KivCleanupVar(varPtr ? varPtr : arrayPtr, varPtr ? arrayPtr : NULL);
	KivVarErrMsg(interp, Kiv_GetString(namePtr), NULL, "define",
		"name refers to an element in an array");
	Kiv_SetErrorCode(interp, "KIV", "UPVAR", "LOCAL_ELEMENT",
		(char *) NULL);
	return KIV_ERROR;
    }
    if (varPtr == NULL) {
	return KIV_ERROR;
    }
    if (!(varPtr->flags & VF_NAMESPACE_VAR)) {
	varPtr->flags |= VF_NAMESPACE_VAR;
	VarHashRefCount(varPtr)++;
    }
    return LinkLocal(interp, varPtr, NULL, index);
}

/* resolveCmd: the full name of the command named by the value, or "". */
static Kiv_Obj *
ResolvedCommandName(Kiv_Interp *interp, Kiv_Obj *namePtr)
{
    Kiv_Obj *resultPtr = Kiv_NewObj();
    Kiv_Command cmd = Kiv_GetCommandFromObj(interp, namePtr);

    if (cmd != NULL) {
	Kiv_GetCommandFullName(interp, cmd, resultPtr);
    }
    return resultPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Arrays and dictionaries held in variables: the instructions that make
 * arrays and test for them, change a dictionary in a compiled local,
 * walk a dictionary, and copy keys into variables and back (`dict
 * update`, `dict with`).
 *
 *----------------------------------------------------------------------
 */

/*
 * arrayExistsImm, arrayExistsStk: whether the variable is an array, once
 * its array traces ran; 1 or 0, -1 when a trace failed.
 */

static int
VarIsArray(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr, Kiv_Obj *namePtr,
	int index)
{
    if (varPtr != NULL && (varPtr->flags & VF_TRACED_ARRAY)
	    && (KivIsVarArray(varPtr) || KivIsVarUndefined(varPtr))
	    && KivObjCallVarTraces((Interp *) interp, arrayPtr, varPtr, namePtr,
	    NULL, KIV_GLOBAL_ONLY | KIV_NAMESPACE_ONLY | KIV_TRACE_ARRAY, 1,
	    index) != KIV_OK) {
	return -1;
    }
    return varPtr != NULL && arrayPtr == NULL && KivIsVarArray(varPtr);
}

/*
 * arrayMakeImm, arrayMakeStk: an unset variable becomes an empty array;
 * a scalar or an array element is the error of `array set`.
 */

static int
MakeVarArray(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
	Kiv_Obj *namePtr, int index)
{
    if (KivIsVarArray(varPtr)) {
	return KIV_OK;
    }
    if (arrayPtr != NULL || (varPtr->flags & VF_ARRAY_ELEMENT)
	    || !KivIsVarUndefined(varPtr)) {
	if (namePtr == NULL) {
	    namePtr = localName(((Interp *) interp)->varFrame, index);
	}
	KivVarErrMsg(interp, Kiv_GetString(namePtr), NULL, "array set",
		"variable isn't array");
	Kiv_SetErrorCode(interp, "KIV", "WRITE", "ARRAY", (char *) NULL);
	return KIV_ERROR;
    }
    VarHashTable *tablePtr = (VarHashTable *) Kiv_Alloc(sizeof(VarHashTable));
    KivInitVarHashTable(tablePtr, KivGetVarNsPtr(varPtr));
    varPtr->flags |= VF_ARRAY;
    varPtr->value.tablePtr = tablePtr;
    return KIV_OK;
}

/* Frees a value nothing took a reference to. */
static void
DiscardIfUnheld(Kiv_Obj *objPtr)
{
    if (objPtr->refCount == 0) {
	Kiv_IncrRefCount(objPtr);
	Kiv_DecrRefCount(objPtr);
    }
}

/* A compiled local's value, NULL when unset (without a message). */
static Kiv_Obj *
PeekLocal(Kiv_Interp *interp, unsigned int index)
{
    Var *varPtr = LocalVar((Interp *) interp, index);

    if (IsDirectScalar(varPtr)) {
	return varPtr->value.objPtr;
    }
    return KivPtrGetVar(interp, varPtr, NULL, NULL, NULL, 0, (int) index);
}

/*
 * A change of the dictionary in a local: the arguments the instruction
 * took from the stack, and the change itself.
 */

typedef int (DictChangeProc)(Kiv_Interp *interp, Kiv_Obj *dictPtr,
	int objc, Kiv_Obj *const objv[]);

/*
 * dictSet, dictUnset, dictIncrImm, dictAppend, dictLappend: the
 * dictionary in the local (a new one when it is unset, a copy when it is
 * shared) is changed and stored back; the stored value, or NULL with the
 * message in interp.
 */

static Kiv_Obj *
ChangeLocalDict(Kiv_Interp *interp, unsigned int index,
	DictChangeProc *changeProc, int objc, Kiv_Obj *const objv[])
{
    Kiv_Obj *dictPtr = PeekLocal(interp, index);
    int size;

    if (dictPtr == NULL) {
	dictPtr = Kiv_NewDictObj();
    } else if (Kiv_DictObjSize(interp, dictPtr, &size) != KIV_OK) {
	return NULL;
    } else if (Kiv_IsShared(dictPtr)) {
	dictPtr = Kiv_DuplicateObj(dictPtr);
    }
    if (changeProc(interp, dictPtr, objc, objv) != KIV_OK) {
	DiscardIfUnheld(dictPtr);
	return NULL;
    }
    return StoreLocal(interp, index, NULL, dictPtr, 0);
}

/* dictSet: keys then the value. */
static int
SetDictPath(Kiv_Interp *interp, Kiv_Obj *dictPtr, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_DictObjPutKeyList(interp, dictPtr, objc - 1, objv,
	    objv[objc - 1]);
}

/* dictUnset: the keys. */
static int
UnsetDictPath(Kiv_Interp *interp, Kiv_Obj *dictPtr, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_DictObjRemoveKeyList(interp, dictPtr, objc, objv);
}

/* The value under a key, unshared, or NULL when the key is absent. */
static Kiv_Obj *
UnsharedEntry(Kiv_Obj *dictPtr, Kiv_Obj *keyPtr)
{
    Kiv_Obj *valuePtr;

    Kiv_DictObjGet(NULL, dictPtr, keyPtr, &valuePtr);
    if (valuePtr != NULL && Kiv_IsShared(valuePtr)) {
	valuePtr = Kiv_DuplicateObj(valuePtr);
    }
    return valuePtr;
}

/* dictIncrImm: the key and the increment; an absent key takes it. */
static int
IncrDictKey(Kiv_Interp *interp, Kiv_Obj *dictPtr, int, Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr = UnsharedEntry(dictPtr, objv[0]);

    if (valuePtr == NULL) {
	valuePtr = objv[1];
    } else if (KivIncrObj(interp, valuePtr, objv[1]) != KIV_OK) {
	DiscardIfUnheld(valuePtr);
	return KIV_ERROR;
    }
    return Kiv_DictObjPut(NULL, dictPtr, objv[0], valuePtr);
}

/* dictAppend: the key and the text appended to its value. */
static int
AppendDictKey(Kiv_Interp *, Kiv_Obj *dictPtr, int, Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr = UnsharedEntry(dictPtr, objv[0]);

    if (valuePtr == NULL) {
	valuePtr = Kiv_NewObj();
    }
    Kiv_AppendObjToObj(valuePtr, objv[1]);
    return Kiv_DictObjPut(NULL, dictPtr, objv[0], valuePtr);
}

/* dictLappend: the key and the element appended to its list. */
static int
LappendDictKey(Kiv_Interp *interp, Kiv_Obj *dictPtr, int,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr = UnsharedEntry(dictPtr, objv[0]);

    if (valuePtr == NULL) {
	valuePtr = Kiv_NewListObj(1, &objv[1]);
    } else if (Kiv_ListObjAppendElement(interp, valuePtr, objv[1])
	    != KIV_OK) {
	DiscardIfUnheld(valuePtr);
	return KIV_ERROR;
    }
    return Kiv_DictObjPut(NULL, dictPtr, objv[0], valuePtr);
}

/*
 * The "dictIterator" value of dictFirst and dictNext, kept in a
 * temporary: an ongoing search (ptr1, allocated) over a dictionary (ptr2,
 * held). Freeing the value ends the search. It has no string form of its
 * own (it is created with the empty string) and a copy is a plain empty
 * value.
 */

static void
FreeDictIterator(Kiv_Obj *objPtr)
{
    Kiv_DictSearch *searchPtr = (Kiv_DictSearch *)
	    objPtr->internalRep.twoPtrValue.ptr1;

    Kiv_DictObjDone(searchPtr);
    Kiv_Free((char *) searchPtr);
    Kiv_DecrRefCount((Kiv_Obj *) objPtr->internalRep.twoPtrValue.ptr2);
    objPtr->typePtr = NULL;
}

static void
DupDictIterator(Kiv_Obj *, Kiv_Obj *)
{
}

static const Kiv_ObjType dictIteratorType = {
    "dictIterator", FreeDictIterator, DupDictIterator, NULL, NULL
};

/* The search of the iteration in a local; a misuse is fatal. */
static Kiv_DictSearch *
LocalDictSearch(Interp *iPtr, unsigned int index, const char *misuse)
{
    Kiv_Obj *statePtr = LocalVar(iPtr, index)->value.objPtr;

    if (statePtr == NULL || statePtr->typePtr != &dictIteratorType) {
	Kiv_Panic(misuse);
    }
    return (Kiv_DictSearch *) statePtr->internalRep.twoPtrValue.ptr1;
}

/*
 * dictFirst: starts a search over the dictionary into the local (which
 * must not hold one), reporting the first entry as Kiv_DictObjFirst does.
 */

static int
StartDictIteration(Kiv_Interp *interp, unsigned int index, Kiv_Obj *dictPtr,
	Kiv_Obj **keyPtrPtr, Kiv_Obj **valuePtrPtr, int *donePtr)
{
    Kiv_DictSearch *searchPtr = (Kiv_DictSearch *)
	    Kiv_Alloc(sizeof(Kiv_DictSearch));

    if (Kiv_DictObjFirst(interp, dictPtr, searchPtr, keyPtrPtr, valuePtrPtr,
	    donePtr) != KIV_OK) {
	Kiv_Free((char *) searchPtr);
	return KIV_ERROR;
    }
    Var *varPtr = LocalVar((Interp *) interp, index);
    Kiv_Obj *oldPtr = varPtr->value.objPtr;
    if (oldPtr != NULL && oldPtr->typePtr == &dictIteratorType) {
	Kiv_Panic("mis-issued dictFirst!");
    }
    Kiv_Obj *statePtr;
    KivNewObj(statePtr);
    statePtr->internalRep.twoPtrValue.ptr1 = searchPtr;
    statePtr->internalRep.twoPtrValue.ptr2 = dictPtr;
    statePtr->typePtr = &dictIteratorType;
    Kiv_IncrRefCount(dictPtr);
    Kiv_IncrRefCount(statePtr);
    varPtr->value.objPtr = statePtr;
    if (oldPtr != NULL) {
	Kiv_DecrRefCount(oldPtr);
    }
    return KIV_OK;
}

/* dictDone: the local's iteration ends and the local is unset. */
static void
EndDictIteration(Interp *iPtr, unsigned int index)
{
    Var *varPtr = LocalVar(iPtr, index);
    Kiv_Obj *statePtr = varPtr->value.objPtr;

    varPtr->value.objPtr = NULL;
    if (statePtr != NULL) {
	Kiv_DecrRefCount(statePtr);
    }
}

/*
 * dictUpdateStart: each local of the DictUpdateInfo gets the value of its
 * key in the dictionary held by the local `index`, or is unset when the
 * key is absent. keysPtr is the list of the keys.
 */

static int
StartDictUpdate(Kiv_Interp *interp, unsigned int index,
	DictUpdateInfo *infoPtr, Kiv_Obj *keysPtr)
{
    Kiv_Obj **keyv, *valuePtr;
    int keyc, size;

    Kiv_ListObjGetElements(NULL, keysPtr, &keyc, &keyv);
    if (keyc != infoPtr->length) {
	Kiv_Panic("dictUpdateStart argument length mismatch");
    }
    Kiv_Obj *dictPtr = LoadLocal(interp, index, NULL);
    if (dictPtr == NULL || Kiv_DictObjSize(interp, dictPtr, &size)
	    != KIV_OK) {
	return KIV_ERROR;
    }

    /* A trace on a variable set here may replace the dictionary. */
    Kiv_IncrRefCount(dictPtr);
    int code = KIV_OK;
    for (int i = 0; i < keyc && code == KIV_OK; i++) {
	Kiv_DictObjGet(NULL, dictPtr, keyv[i], &valuePtr);
	if (valuePtr == NULL) {
	    UnsetLocal(interp, (unsigned) infoPtr->varIndices[i], NULL, 0);
	} else if (StoreLocal(interp, (unsigned) infoPtr->varIndices[i], NULL,
		valuePtr, 0) == NULL) {
	    code = KIV_ERROR;
	}
    }
    Kiv_DecrRefCount(dictPtr);
    return code;
}

/*
 * dictUpdateEnd: the locals' values go back under their keys (a key
 * whose local is unset is removed) in the dictionary, read again; nothing
 * happens when the dictionary variable is gone. The values are all read
 * (and held) before the dictionary is touched.
 */

static int
FinishDictUpdate(Kiv_Interp *interp, unsigned int index,
	DictUpdateInfo *infoPtr, Kiv_Obj *keysPtr)
{
    Kiv_Obj **keyv;
    int keyc, size, code = KIV_OK;

    Kiv_ListObjGetElements(NULL, keysPtr, &keyc, &keyv);
    KivAssert(keyc == infoPtr->length);
    Kiv_Obj **values = (Kiv_Obj **) KivStackAlloc(interp,
	    keyc * (int) sizeof(Kiv_Obj *));
    for (int i = 0; i < keyc; i++) {
	values[i] = PeekLocal(interp, (unsigned) infoPtr->varIndices[i]);
	if (values[i] != NULL) {
	    Kiv_IncrRefCount(values[i]);
	}
    }
    Kiv_Obj *dictPtr = PeekLocal(interp, index);
    if (dictPtr != NULL) {
	if (Kiv_DictObjSize(interp, dictPtr, &size) != KIV_OK) {
	    code = KIV_ERROR;
	} else {
	    if (Kiv_IsShared(dictPtr)) {
		dictPtr = Kiv_DuplicateObj(dictPtr);
	    }
	    for (int i = 0; i < keyc; i++) {
		if (values[i] == NULL) {
		    Kiv_DictObjRemove(NULL, dictPtr, keyv[i]);
		} else {
		    Kiv_DictObjPut(NULL, dictPtr, keyv[i], values[i]);
		}
	    }
	    if (StoreLocal(interp, index, NULL, dictPtr, 0) == NULL) {
		code = KIV_ERROR;
	    }
	}
    }
    for (int i = 0; i < keyc; i++) {
	if (values[i] != NULL) {
	    Kiv_DecrRefCount(values[i]);
	}
    }
    KivStackFree(interp, values);
    return code;
}

/*
 * dictExpand: the key path on top, the dictionary below; the variables
 * are set and the list of their keys returned, or NULL on error.
 */

static Kiv_Obj *
ExpandDict(Kiv_Interp *interp, Kiv_Obj *dictPtr, Kiv_Obj *pathPtr)
{
    Kiv_Obj **pathv;
    int pathc;

    if (Kiv_ListObjGetElements(interp, pathPtr, &pathc, &pathv) != KIV_OK) {
	return NULL;
    }
    return KivDictWithInit(interp, dictPtr, pathc, pathv);
}

/*
 * dictRecombineStk, dictRecombineImm: the variables of the keys go back
 * into the dictionary at the end of the path, in the variable named by
 * namePtr or in the local `index` (namePtr NULL).
 */

static int
RecombineDict(Kiv_Interp *interp, Kiv_Obj *namePtr, unsigned int index,
	Kiv_Obj *pathPtr, Kiv_Obj *keysPtr)
{
    Kiv_Obj **pathv;
    int pathc;

    if (Kiv_ListObjGetElements(interp, pathPtr, &pathc, &pathv) != KIV_OK) {
	return KIV_ERROR;
    }
    if (namePtr != NULL) {
	return KivDictWithFinish(interp, NULL, NULL, namePtr, NULL, -1, pathc,
		pathv, keysPtr);
    }
    return KivDictWithFinish(interp, LocalVar((Interp *) interp, index), NULL,
	    NULL, NULL, (int) index, pathc, pathv, keysPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * TEBCresume --
 *
 *	The engine: entered first with no resume marker, then again after
 *	every command it started, with that command's result code. Most
 *	instructions end at the common continuation (instructionDone): drop
 *	the operands they consumed, push their result, advance; every 64th
 *	pass there also runs asynchronous handlers and checks cancellation.
 *
 *----------------------------------------------------------------------
 */

#define TOS		(*tosPtr)
#define NOS		(tosPtr[-1])
#define OBJ_AT_DEPTH(n)	(tosPtr[-(n)])
#define CURR_DEPTH	((int) (tosPtr - initTosPtr))
#define PUSH_OBJECT(objPtr) \
    do { \
	Kiv_Obj *pushPtr_ = (objPtr); \
	Kiv_IncrRefCount(pushPtr_); \
	*++tosPtr = pushPtr_; \
    } while (0)

/*
 * Ends an instruction: advance pc, drop nCleanup operands, push
 * objResultPtr when resultHandling is 1 (taking a reference) or -1 (the
 * reference is already owned), push nothing when 0.
 */

/*
 * The next instruction: through the dispatch table, or in debug builds
 * through the loop's head, which checks the operand depth first. Each
 * case of the main switch also carries the table's label for it.
 */

#ifdef NDEBUG
#define DISPATCH()	goto *dispatchTable[*pc]
#else
#define DISPATCH()	goto nextInstruction
#endif
#define CASE(op)	case op: op_##op
#define UNKNOWN10(tens) \
    [tens##0] = &&op_default, [tens##1] = &&op_default, \
    [tens##2] = &&op_default, [tens##3] = &&op_default, \
    [tens##4] = &&op_default, [tens##5] = &&op_default, \
    [tens##6] = &&op_default, [tens##7] = &&op_default, \
    [tens##8] = &&op_default, [tens##9] = &&op_default

#define NEXT_INST(pcAdj, nCleanup, resultHandling) \
    do { \
	int pcAdj_ = (pcAdj), cleanup_ = (nCleanup); \
	const int mode_ = (resultHandling); \
	pc += pcAdj_; \
	if (mode_ == 1) { \
	    Kiv_IncrRefCount(objResultPtr); \
	} \
	for (; cleanup_ > 0; cleanup_--) { \
	    Kiv_Obj *dropPtr_ = *tosPtr--; \
	    Kiv_DecrRefCount(dropPtr_); \
	} \
	if (mode_ != 0) { \
	    *++tosPtr = objResultPtr; \
	} \
	if ((++passCount & 63) != 0) { \
	    DISPATCH(); \
	} \
	goto periodicChecks; \
    } while (0)

#define CONST_OBJ(b)	(eePtr->constants[(b) ? 1 : 0])

/* The operands of a store-like instruction and whether a pop follows. */
#define NEXT_INST_STORE(pcAdj, nCleanup) \
    do { \
	if (pc[(pcAdj)] == INST_POP) { \
	    NEXT_INST((pcAdj) + 1, (nCleanup), 0); \
	} \
	NEXT_INST((pcAdj), (nCleanup), 1); \
    } while (0)

/*
 * A truth value: jumped on directly when a conditional jump follows,
 * else pushed as one of the shared constants.
 */

#define JUMP_PEEPHOLE(condition, pcAdj, nCleanup) \
    do { \
	bool cond_ = (condition); \
	const unsigned char *nextPc_ = pc + (pcAdj); \
	switch (*nextPc_) { \
	case INST_JUMP_FALSE1: \
	    NEXT_INST(cond_ ? (pcAdj) + 2 \
		    : (pcAdj) + KivGetInt1AtPtr(nextPc_ + 1), (nCleanup), 0); \
	case INST_JUMP_TRUE1: \
	    NEXT_INST(cond_ ? (pcAdj) + KivGetInt1AtPtr(nextPc_ + 1) \
		    : (pcAdj) + 2, (nCleanup), 0); \
	case INST_JUMP_FALSE4: \
	    NEXT_INST(cond_ ? (pcAdj) + 5 \
		    : (pcAdj) + KivGetInt4AtPtr(nextPc_ + 1), (nCleanup), 0); \
	case INST_JUMP_TRUE4: \
	    NEXT_INST(cond_ ? (pcAdj) + KivGetInt4AtPtr(nextPc_ + 1) \
		    : (pcAdj) + 5, (nCleanup), 0); \
	default: \
	    objResultPtr = CONST_OBJ(cond_); \
	    NEXT_INST((pcAdj), (nCleanup), 1); \
	} \
    } while (0)

#define CHECK_OR_ERROR(objPtr) \
    do { if ((objPtr) == NULL) { goto gotError; } } while (0)

/*
 * Releases the operands above downTo; returns the new stack top. (The
 * engine's stack top is passed by value so that it can stay in a
 * register.)
 */

static Kiv_Obj **
DropOperands(Kiv_Obj **tosPtr, Kiv_Obj **downTo)
{
    while (tosPtr > downTo) {
	Kiv_Obj *objPtr = *tosPtr--;
	Kiv_DecrRefCount(objPtr);
    }
    return tosPtr;
}

/* The boolean value of a jump's or a logical operator's operand. */
static int
TruthValue(Kiv_Interp *interp, Kiv_Obj *valuePtr, int *truthPtr)
{
    if (valuePtr->typePtr == &kivIntType) {
	*truthPtr = valuePtr->internalRep.wideValue != 0;
	return KIV_OK;
    }
    if (valuePtr->typePtr == &kivDoubleType) {
	*truthPtr = valuePtr->internalRep.doubleValue != 0.0;
	return KIV_OK;
    }
    return Kiv_GetBooleanFromObj(interp, valuePtr, truthPtr);
}

static int
TEBCresume(ClientData data[], Kiv_Interp *interp, int result)
{
    Interp *iPtr = (Interp *) interp;
    ExecEnv *eePtr = iPtr->execEnv;
    BytecodeFrame *bcFramePtr = (BytecodeFrame *) data[0];
    ByteCode *codePtr = bcFramePtr->codePtr;
    Kiv_Obj **initTosPtr = OperandBase(bcFramePtr) - 1;
    Kiv_Obj **tosPtr = initTosPtr + bcFramePtr->stackTop;
    const unsigned char *pc = bcFramePtr->pc;
    Kiv_Obj *objResultPtr = NULL;
    Kiv_Obj *returnedPtr = NULL;	/* Value a procedure called here ended
					 * with, on its way to the caller. */
    int pcAdjustment = 0, cleanup = 0;
    unsigned int passCount = 0;
    int opnd, objc;
    Kiv_Obj **objv;
    Kiv_Obj *valuePtr;

    /*
     * Each instruction ends by jumping straight to the code of the next
     * one through this table (a jump per instruction site predicts better
     * than one shared switch); the designators keep it in opcode order.
     * Bytes that are no instruction go to the switch's default.
     */

    static void *const dispatchTable[256] = {
	[INST_DONE] = &&op_INST_DONE, [INST_PUSH1] = &&op_INST_PUSH1,
	[INST_PUSH4] = &&op_INST_PUSH4, [INST_POP] = &&op_INST_POP,
	[INST_DUP] = &&op_INST_DUP, [INST_CONCAT1] = &&op_INST_CONCAT1,
	[INST_INVOKE_STK1] = &&op_INST_INVOKE_STK1,
	[INST_INVOKE_STK4] = &&op_INST_INVOKE_STK4,
	[INST_EVAL_STK] = &&op_INST_EVAL_STK,
	[INST_EXPR_STK] = &&op_INST_EXPR_STK,
	[INST_LOAD_SCALAR1] = &&op_INST_LOAD_SCALAR1,
	[INST_LOAD_SCALAR4] = &&op_INST_LOAD_SCALAR4,
	[INST_LOAD_SCALAR_STK] = &&op_INST_LOAD_SCALAR_STK,
	[INST_LOAD_ARRAY1] = &&op_INST_LOAD_ARRAY1,
	[INST_LOAD_ARRAY4] = &&op_INST_LOAD_ARRAY4,
	[INST_LOAD_ARRAY_STK] = &&op_INST_LOAD_ARRAY_STK,
	[INST_LOAD_STK] = &&op_INST_LOAD_STK,
	[INST_STORE_SCALAR1] = &&op_INST_STORE_SCALAR1,
	[INST_STORE_SCALAR4] = &&op_INST_STORE_SCALAR4,
	[INST_STORE_SCALAR_STK] = &&op_INST_STORE_SCALAR_STK,
	[INST_STORE_ARRAY1] = &&op_INST_STORE_ARRAY1,
	[INST_STORE_ARRAY4] = &&op_INST_STORE_ARRAY4,
	[INST_STORE_ARRAY_STK] = &&op_INST_STORE_ARRAY_STK,
	[INST_STORE_STK] = &&op_INST_STORE_STK,
	[INST_INCR_SCALAR1] = &&op_INST_INCR_SCALAR1,
	[INST_INCR_SCALAR_STK] = &&op_INST_INCR_SCALAR_STK,
	[INST_INCR_ARRAY1] = &&op_INST_INCR_ARRAY1,
	[INST_INCR_ARRAY_STK] = &&op_INST_INCR_ARRAY_STK,
	[INST_INCR_STK] = &&op_INST_INCR_STK,
	[INST_INCR_SCALAR1_IMM] = &&op_INST_INCR_SCALAR1_IMM,
	[INST_INCR_SCALAR_STK_IMM] = &&op_INST_INCR_SCALAR_STK_IMM,
	[INST_INCR_ARRAY1_IMM] = &&op_INST_INCR_ARRAY1_IMM,
	[INST_INCR_ARRAY_STK_IMM] = &&op_INST_INCR_ARRAY_STK_IMM,
	[INST_INCR_STK_IMM] = &&op_INST_INCR_STK_IMM,
	[INST_JUMP1] = &&op_INST_JUMP1, [INST_JUMP4] = &&op_INST_JUMP4,
	[INST_JUMP_TRUE1] = &&op_INST_JUMP_TRUE1,
	[INST_JUMP_TRUE4] = &&op_INST_JUMP_TRUE4,
	[INST_JUMP_FALSE1] = &&op_INST_JUMP_FALSE1,
	[INST_JUMP_FALSE4] = &&op_INST_JUMP_FALSE4,
	[INST_LOR] = &&op_INST_LOR, [INST_LAND] = &&op_INST_LAND,
	[INST_BITOR] = &&op_INST_BITOR, [INST_BITXOR] = &&op_INST_BITXOR,
	[INST_BITAND] = &&op_INST_BITAND, [INST_EQ] = &&op_INST_EQ,
	[INST_NEQ] = &&op_INST_NEQ, [INST_LT] = &&op_INST_LT,
	[INST_GT] = &&op_INST_GT, [INST_LE] = &&op_INST_LE,
	[INST_GE] = &&op_INST_GE, [INST_LSHIFT] = &&op_INST_LSHIFT,
	[INST_RSHIFT] = &&op_INST_RSHIFT, [INST_ADD] = &&op_INST_ADD,
	[INST_SUB] = &&op_INST_SUB, [INST_MULT] = &&op_INST_MULT,
	[INST_DIV] = &&op_INST_DIV, [INST_MOD] = &&op_INST_MOD,
	[INST_UPLUS] = &&op_INST_UPLUS, [INST_UMINUS] = &&op_INST_UMINUS,
	[INST_BITNOT] = &&op_INST_BITNOT, [INST_NOT] = &&op_INST_NOT,
	[INST_CALL_BUILTIN_FUNC1] = &&op_INST_CALL_BUILTIN_FUNC1,
	[INST_CALL_FUNC1] = &&op_INST_CALL_FUNC1,
	[INST_TRY_CVT_TO_NUMERIC] = &&op_INST_TRY_CVT_TO_NUMERIC,
	[INST_BREAK] = &&op_INST_BREAK, [INST_CONTINUE] = &&op_INST_CONTINUE,
	[INST_FOREACH_START4] = &&op_INST_FOREACH_START4,
	[INST_FOREACH_STEP4] = &&op_INST_FOREACH_STEP4,
	[INST_BEGIN_CATCH4] = &&op_INST_BEGIN_CATCH4,
	[INST_END_CATCH] = &&op_INST_END_CATCH,
	[INST_PUSH_RESULT] = &&op_INST_PUSH_RESULT,
	[INST_PUSH_RETURN_CODE] = &&op_INST_PUSH_RETURN_CODE,
	[INST_STREQ] = &&op_INST_STREQ, [INST_STRNEQ] = &&op_INST_STRNEQ,
	[INST_STRCMP] = &&op_INST_STRCMP, [INST_STRLEN] = &&op_INST_STRLEN,
	[INST_STRINDEX] = &&op_INST_STRINDEX,
	[INST_STRMATCH] = &&op_INST_STRMATCH, [INST_LIST] = &&op_INST_LIST,
	[INST_LIST_INDEX] = &&op_INST_LIST_INDEX,
	[INST_LIST_LENGTH] = &&op_INST_LIST_LENGTH,
	[INST_APPEND_SCALAR1] = &&op_INST_APPEND_SCALAR1,
	[INST_APPEND_SCALAR4] = &&op_INST_APPEND_SCALAR4,
	[INST_APPEND_ARRAY1] = &&op_INST_APPEND_ARRAY1,
	[INST_APPEND_ARRAY4] = &&op_INST_APPEND_ARRAY4,
	[INST_APPEND_ARRAY_STK] = &&op_INST_APPEND_ARRAY_STK,
	[INST_APPEND_STK] = &&op_INST_APPEND_STK,
	[INST_LAPPEND_SCALAR1] = &&op_INST_LAPPEND_SCALAR1,
	[INST_LAPPEND_SCALAR4] = &&op_INST_LAPPEND_SCALAR4,
	[INST_LAPPEND_ARRAY1] = &&op_INST_LAPPEND_ARRAY1,
	[INST_LAPPEND_ARRAY4] = &&op_INST_LAPPEND_ARRAY4,
	[INST_LAPPEND_ARRAY_STK] = &&op_INST_LAPPEND_ARRAY_STK,
	[INST_LAPPEND_STK] = &&op_INST_LAPPEND_STK,
	[INST_LINDEX_MULTI] = &&op_INST_LINDEX_MULTI,
	[INST_OVER] = &&op_INST_OVER, [INST_LSET_LIST] = &&op_INST_LSET_LIST,
	[INST_LSET_FLAT] = &&op_INST_LSET_FLAT,
	[INST_RETURN_IMM] = &&op_INST_RETURN_IMM,
	[INST_EXPON] = &&op_INST_EXPON,
	[INST_EXPAND_START] = &&op_INST_EXPAND_START,
	[INST_EXPAND_STK_TOP] = &&op_INST_EXPAND_STK_TOP,
	[INST_INVOKE_EXPANDED] = &&op_INST_INVOKE_EXPANDED,
	[INST_LIST_INDEX_IMM] = &&op_INST_LIST_INDEX_IMM,
	[INST_LIST_RANGE_IMM] = &&op_INST_LIST_RANGE_IMM,
	[INST_START_COMMAND] = &&op_INST_START_COMMAND,
	[INST_LIST_IN] = &&op_INST_LIST_IN,
	[INST_LIST_NOT_IN] = &&op_INST_LIST_NOT_IN,
	[INST_PUSH_RETURN_OPTS] = &&op_INST_PUSH_RETURN_OPTS,
	[INST_RETURN_STK] = &&op_INST_RETURN_STK,
	[INST_DICT_GET] = &&op_INST_DICT_GET,
	[INST_DICT_SET] = &&op_INST_DICT_SET,
	[INST_DICT_UNSET] = &&op_INST_DICT_UNSET,
	[INST_DICT_INCR_IMM] = &&op_INST_DICT_INCR_IMM,
	[INST_DICT_APPEND] = &&op_INST_DICT_APPEND,
	[INST_DICT_LAPPEND] = &&op_INST_DICT_LAPPEND,
	[INST_DICT_FIRST] = &&op_INST_DICT_FIRST,
	[INST_DICT_NEXT] = &&op_INST_DICT_NEXT,
	[INST_DICT_DONE] = &&op_INST_DICT_DONE,
	[INST_DICT_UPDATE_START] = &&op_INST_DICT_UPDATE_START,
	[INST_DICT_UPDATE_END] = &&op_INST_DICT_UPDATE_END,
	[INST_JUMP_TABLE] = &&op_INST_JUMP_TABLE,
	[INST_UPVAR] = &&op_INST_UPVAR, [INST_NSUPVAR] = &&op_INST_NSUPVAR,
	[INST_VARIABLE] = &&op_INST_VARIABLE,
	[INST_SYNTAX] = &&op_INST_SYNTAX, [INST_REVERSE] = &&op_INST_REVERSE,
	[INST_REGEXP] = &&op_INST_REGEXP,
	[INST_EXIST_SCALAR] = &&op_INST_EXIST_SCALAR,
	[INST_EXIST_ARRAY] = &&op_INST_EXIST_ARRAY,
	[INST_EXIST_ARRAY_STK] = &&op_INST_EXIST_ARRAY_STK,
	[INST_EXIST_STK] = &&op_INST_EXIST_STK, [INST_NOP] = &&op_INST_NOP,
	[INST_RETURN_CODE_BRANCH] = &&op_INST_RETURN_CODE_BRANCH,
	[INST_UNSET_SCALAR] = &&op_INST_UNSET_SCALAR,
	[INST_UNSET_ARRAY] = &&op_INST_UNSET_ARRAY,
	[INST_UNSET_ARRAY_STK] = &&op_INST_UNSET_ARRAY_STK,
	[INST_UNSET_STK] = &&op_INST_UNSET_STK,
	[INST_DICT_EXPAND] = &&op_INST_DICT_EXPAND,
	[INST_DICT_RECOMBINE_STK] = &&op_INST_DICT_RECOMBINE_STK,
	[INST_DICT_RECOMBINE_IMM] = &&op_INST_DICT_RECOMBINE_IMM,
	[INST_DICT_EXISTS] = &&op_INST_DICT_EXISTS,
	[INST_VERIFY_DICT] = &&op_INST_VERIFY_DICT,
	[INST_STRMAP] = &&op_INST_STRMAP, [INST_STRFIND] = &&op_INST_STRFIND,
	[INST_STRRFIND] = &&op_INST_STRRFIND,
	[INST_STRRANGE_IMM] = &&op_INST_STRRANGE_IMM,
	[INST_STRRANGE] = &&op_INST_STRRANGE, [INST_YIELD] = &&op_INST_YIELD,
	[INST_CORO_NAME] = &&op_INST_CORO_NAME,
	[INST_TAILCALL] = &&op_INST_TAILCALL,
	[INST_NS_CURRENT] = &&op_INST_NS_CURRENT,
	[INST_INFO_LEVEL_NUM] = &&op_INST_INFO_LEVEL_NUM,
	[INST_INFO_LEVEL_ARGS] = &&op_INST_INFO_LEVEL_ARGS,
	[INST_RESOLVE_COMMAND] = &&op_INST_RESOLVE_COMMAND,
	[INST_KIVOO_SELF] = &&op_INST_KIVOO_SELF,
	[INST_KIVOO_CLASS] = &&op_default, [INST_KIVOO_NS] = &&op_default,
	[INST_KIVOO_IS_OBJECT] = &&op_INST_KIVOO_IS_OBJECT,
	[INST_ARRAY_EXISTS_STK] = &&op_INST_ARRAY_EXISTS_STK,
	[INST_ARRAY_EXISTS_IMM] = &&op_INST_ARRAY_EXISTS_IMM,
	[INST_ARRAY_MAKE_STK] = &&op_INST_ARRAY_MAKE_STK,
	[INST_ARRAY_MAKE_IMM] = &&op_INST_ARRAY_MAKE_IMM,
	[INST_INVOKE_REPLACE] = &&op_INST_INVOKE_REPLACE,
	[INST_LIST_CONCAT] = &&op_INST_LIST_CONCAT,
	[INST_EXPAND_DROP] = &&op_INST_EXPAND_DROP,
	[166] = &&op_default, [167] = &&op_default, [168] = &&op_default,
	[169] = &&op_default, UNKNOWN10(17), UNKNOWN10(18), UNKNOWN10(19),
	UNKNOWN10(20), UNKNOWN10(21), UNKNOWN10(22), UNKNOWN10(23),
	UNKNOWN10(24), [250] = &&op_default, [251] = &&op_default,
	[252] = &&op_default, [253] = &&op_default, [254] = &&op_default,
	[255] = &&op_default
    };

    if (data[1] == NULL) {
	/*
	 * Every start of a code checks the resource limits, so that a loop
	 * whose body is too short for the periodic checks still stops.
	 */

	result = KIV_OK;
	if (iPtr->limits.active && Kiv_LimitReady(interp)
		&& Kiv_LimitCheck(interp) != KIV_OK) {
	    goto gotError;
	}
    } else {
	/*
	 * Back from a command: its result becomes the instruction's.
	 */
    commandReturned:
	iPtr->locationFrame = bcFramePtr->cmdFrame.next;
	bcFramePtr->checkInterp = 1;
	cleanup = bcFramePtr->cleanup;
	if (codePtr->flags & KIV_BYTECODE_RECOMPILE) {
	    if (result == KIV_ERROR) {
		iPtr->flags |= ERROR_LOGGED;
	    }
	    codePtr->flags &= ~KIV_BYTECODE_RECOMPILE;
	}
	if (result != KIV_OK || eePtr->rewind) {
	    goto processExceptionReturn;
	}
	pcAdjustment = bcFramePtr->pcAdjustment;
	if (pc[pcAdjustment] == INST_POP) {
	    NEXT_INST(pcAdjustment + 1, cleanup, 0);
	}
	objResultPtr = iPtr->objResult;
	if (iPtr->spareResult != NULL) {
	    iPtr->objResult = iPtr->spareResult;
	    iPtr->spareResult = NULL;
	} else {
	    KivNewObj(iPtr->objResult);
	    Kiv_IncrRefCount(iPtr->objResult);
	}
	NEXT_INST(pcAdjustment, cleanup, -1);
    }


    for (;;) {
    nextInstruction:
	/*
	 * The compiler's stack-depth bookkeeping sized the operand stack:
	 * debug builds check at every instruction that the real depth
	 * stays within it.
	 */

	KivAssert(CURR_DEPTH >= 0 && CURR_DEPTH <= bcFramePtr->stackWords);
	goto *dispatchTable[*pc];
	switch (*pc) {
	CASE(INST_PUSH1):
	    PUSH_OBJECT(codePtr->objArrayPtr[KivGetUInt1AtPtr(pc + 1)]);
	    pc += 2;
	    DISPATCH();
	CASE(INST_NOP):
	    while (*++pc == INST_NOP) {
	    }
	    continue;
	CASE(INST_PUSH4):
	    objResultPtr = codePtr->objArrayPtr[KivGetUInt4AtPtr(pc + 1)];
	    NEXT_INST(5, 0, 1);
	CASE(INST_POP):
	    NEXT_INST(1, 1, 0);
	CASE(INST_DUP):
	    objResultPtr = TOS;
	    NEXT_INST(1, 0, 1);
	CASE(INST_OVER):
	    objResultPtr = OBJ_AT_DEPTH((int) KivGetUInt4AtPtr(pc + 1));
	    NEXT_INST(5, 0, 1);
	CASE(INST_REVERSE): {
	    opnd = (int) KivGetUInt4AtPtr(pc + 1);
	    Kiv_Obj **a = tosPtr - (opnd - 1), **b = tosPtr;
	    while (a < b) {
		Kiv_Obj *tmpPtr = *a;
		*a++ = *b;
		*b-- = tmpPtr;
	    }
	    NEXT_INST(5, 0, 0);
	}
	CASE(INST_CONCAT1):
	    opnd = (int) KivGetUInt1AtPtr(pc + 1);
	    objResultPtr = ConcatValues(opnd, &OBJ_AT_DEPTH(opnd - 1));
	    if (objResultPtr == OBJ_AT_DEPTH(opnd - 1)) {
		NEXT_INST(2, opnd - 1, 0);
	    }
	    NEXT_INST(2, opnd, 1);
	CASE(INST_DONE):
	    if (tosPtr > initTosPtr) {
		if (bcFramePtr->callerPtr != NULL && !*iPtr->asyncReady) {
		    returnedPtr = *tosPtr--;
		} else {
		    Kiv_SetObjResult(interp, TOS);
		    tosPtr = DropOperands(tosPtr, tosPtr - 1);
		}
	    }
	    goto abnormalReturn;

	CASE(INST_START_COMMAND):
	    iPtr->cmdCount += (int) KivGetUInt4AtPtr(pc + 5);
	    if (!bcFramePtr->checkInterp) {
		NEXT_INST(9, 0, 0);
	    }
	    bcFramePtr->checkInterp = 0;
	    if ((codePtr->flags & KIV_BYTECODE_PRECOMPILED)
		    || (codePtr->compileEpoch == iPtr->compileEpoch
		    && codePtr->nsEpoch == iPtr->varFrame->ns->resolverEpoch)) {
		NEXT_INST(9, 0, 0);
	    }
	    /*
	     * The code is stale: evaluate this command's text directly and
	     * go on after it; the whole code is recompiled next time.
	     */
	    if (KivInterpReady(interp) != KIV_OK) {
		goto gotError;
	    } else {
		int length;
		const char *bytes = GetSrcInfoForPc(pc, codePtr, &length, NULL,
			NULL);
		codePtr->flags |= KIV_BYTECODE_RECOMPILE;
		pc += KivGetInt4AtPtr(pc + 1) - 1;
		PUSH_OBJECT(Kiv_NewStringObj(bytes, length));
	    }
	    goto instEvalStk;

	CASE(INST_INVOKE_STK4):
	    objc = (int) KivGetUInt4AtPtr(pc + 1);
	    pcAdjustment = 5;
	    goto doInvocation;
	CASE(INST_INVOKE_STK1):
	    objc = (int) KivGetUInt1AtPtr(pc + 1);
	    pcAdjustment = 2;
	doInvocation:
	    objv = &OBJ_AT_DEPTH(objc - 1);
	    cleanup = objc;
	    EnterInvocation(iPtr, bcFramePtr, pc);
	    bcFramePtr->pc = pc;
	    bcFramePtr->pcAdjustment = pcAdjustment;
	    bcFramePtr->cleanup = cleanup;
	    bcFramePtr->stackTop = CURR_DEPTH;
	    if (Proc *procPtr = KivBeginDirectCall(interp, objv[0])) {
		/*
		 * A procedure runs in this loop: its execution record
		 * remembers this one, which goes on when it ends.
		 */

		void *memPtr;
		ByteCode *newCodePtr = KivPushProcCall(interp, procPtr, objc,
			objv, BytecodeRecordBytes, &memPtr);
		if (newCodePtr == NULL) {
		    result = KivCommandFinished(interp, KIV_ERROR);
		    goto commandReturned;
		}
		BytecodeFrame *calleePtr = InitBytecodeFrame(iPtr, memPtr,
			newCodePtr);
		calleePtr->callerPtr = bcFramePtr;
		calleePtr->embedded = 1;
		bcFramePtr = calleePtr;
		codePtr = newCodePtr;
		initTosPtr = OperandBase(bcFramePtr) - 1;
		tosPtr = initTosPtr;
		pc = codePtr->codeStart;
		goto nextInstruction;
	    }
	    KivNRAddCallback(interp, TEBCresume, bcFramePtr, INT2PTR(1), NULL,
		    NULL);
	    return KivNREvalObjv(interp, objc, objv,
		    EVAL_NOERR | EVAL_SOURCE_IN_FRAME, NULL);

	CASE(INST_INVOKE_REPLACE): {
	    /*
	     * The top value names the command; it runs on the n words below
	     * it less their first m, while usage messages show the words as
	     * written.
	     */

	    objc = (int) KivGetUInt4AtPtr(pc + 1);
	    int numRemoved = (int) KivGetUInt1AtPtr(pc + 5);
	    objv = &OBJ_AT_DEPTH(objc);
	    Kiv_Obj *cmdObj = Kiv_NewListObj(1, &TOS);
	    Kiv_ListObjReplace(NULL, cmdObj, 1, 0, objc - numRemoved,
		    objv + numRemoved);
	    Kiv_IncrRefCount(cmdObj);
	    EnterInvocation(iPtr, bcFramePtr, pc);
	    bcFramePtr->pc = pc;
	    bcFramePtr->pcAdjustment = 6;
	    bcFramePtr->cleanup = objc + 1;
	    bcFramePtr->stackTop = CURR_DEPTH;
	    KivNRAddCallback(interp, TEBCresume, bcFramePtr, INT2PTR(1), NULL,
		    NULL);
	    if (KivInitRewriteEnsemble(interp, numRemoved, 1, objv)) {
		KivNRAddCallback(interp, ResetRewrite, NULL, NULL, NULL,
			NULL);
	    }
	    KivNRAddCallback(interp, ReleaseInvokedCommand, cmdObj, NULL,
		    NULL, NULL);
	    Kiv_Obj **cmdObjv;
	    Kiv_ListObjGetElements(NULL, cmdObj, &objc, &cmdObjv);
	    return KivNREvalObjv(interp, objc, cmdObjv, EVAL_INVOKE, NULL);
	}

	CASE(INST_EVAL_STK):
	instEvalStk:
	    EnterInvocation(iPtr, bcFramePtr, pc);
	    bcFramePtr->pc = pc;
	    bcFramePtr->pcAdjustment = 1;
	    bcFramePtr->cleanup = 1;
	    bcFramePtr->stackTop = CURR_DEPTH;
	    KivNRAddCallback(interp, TEBCresume, bcFramePtr, INT2PTR(1), NULL,
		    NULL);
	    return KivNREvalObjEx(interp, TOS, 0, NULL, 0);

	CASE(INST_EXPR_STK): {
	    ByteCode *exprCodePtr = KivCompileExprObj(interp, TOS);
	    EnterInvocation(iPtr, bcFramePtr, pc);
	    bcFramePtr->pc = pc;
	    bcFramePtr->pcAdjustment = 1;
	    bcFramePtr->cleanup = 1;
	    bcFramePtr->stackTop = CURR_DEPTH;
	    KivNRAddCallback(interp, TEBCresume, bcFramePtr, INT2PTR(1), NULL,
		    NULL);
	    return KivNRExecuteByteCode(interp, exprCodePtr);
	}

	CASE(INST_EXPAND_START):
	    PushExpansionMarker(bcFramePtr, CURR_DEPTH);
	    NEXT_INST(1, 0, 0);
	CASE(INST_EXPAND_STK_TOP): {
	    valuePtr = TOS;
	    if (Kiv_ListObjGetElements(interp, valuePtr, &objc, &objv)
		    != KIV_OK) {
		goto gotError;
	    }
	    int needed = CURR_DEPTH + objc - 1 + codePtr->maxStackDepth
		    - KivGetInt4AtPtr(pc + 1);
	    if (needed > bcFramePtr->stackWords) {
		/*
		 * A record in its procedure frame's block moves to a block
		 * of its own, the others grow where they are.
		 */

		int depth = CURR_DEPTH;
		int bytes = (int) BytecodeFrameSize(bcFramePtr->catchWords
			+ needed);
		if (bcFramePtr->embedded) {
		    void *memPtr = KivStackAlloc(interp, bytes);
		    memcpy(memPtr, bcFramePtr, BytecodeFrameSize(
			    bcFramePtr->catchWords + bcFramePtr->stackWords));
		    bcFramePtr = (BytecodeFrame *) memPtr;
		    bcFramePtr->embedded = 0;
		} else {
		    bcFramePtr = (BytecodeFrame *) KivStackRealloc(interp,
			    bcFramePtr, bytes);
		}
		bcFramePtr->stackWords = needed;
		initTosPtr = OperandBase(bcFramePtr) - 1;
		tosPtr = initTosPtr + depth;
	    }
	    tosPtr--;
	    for (int i = 0; i < objc; i++) {
		PUSH_OBJECT(objv[i]);
	    }
	    Kiv_DecrRefCount(valuePtr);
	    NEXT_INST(5, 0, 0);
	}
	CASE(INST_INVOKE_EXPANDED):
	    objc = CURR_DEPTH - MarkerDepth(bcFramePtr->auxObjList);
	    PopExpansionMarker(bcFramePtr);
	    if (objc == 0) {
		objResultPtr = iPtr->emptyValue;
		NEXT_INST(1, 0, 1);
	    }
	    pcAdjustment = 1;
	    goto doInvocation;
	CASE(INST_EXPAND_DROP):
	    tosPtr = DropOperands(tosPtr, initTosPtr
		    + MarkerDepth(bcFramePtr->auxObjList));
	    PopExpansionMarker(bcFramePtr);
	    NEXT_INST(1, 0, 0);

	CASE(INST_PUSH_RESULT):
	    objResultPtr = Kiv_GetObjResult(interp);
	    NEXT_INST(1, 0, 1);
	CASE(INST_PUSH_RETURN_CODE):
	    objResultPtr = Kiv_NewIntObj(result);
	    NEXT_INST(1, 0, 1);
	CASE(INST_PUSH_RETURN_OPTS):
	    objResultPtr = Kiv_GetReturnOptions(interp, result);
	    NEXT_INST(1, 0, 1);

	CASE(INST_BREAK):
	    result = KIV_BREAK;
	    cleanup = 0;
	    goto processExceptionReturn;
	CASE(INST_CONTINUE):
	    result = KIV_CONTINUE;
	    cleanup = 0;
	    goto processExceptionReturn;
	CASE(INST_BEGIN_CATCH4):
	    KivAssert(bcFramePtr->catchTop < bcFramePtr->catchWords);
	    bcFramePtr->stack[bcFramePtr->catchTop++] = INT2PTR(CURR_DEPTH);
	    NEXT_INST(5, 0, 0);
	CASE(INST_END_CATCH):
	    bcFramePtr->catchTop--;
	    Kiv_ResetResult(interp);
	    result = KIV_OK;
	    NEXT_INST(1, 0, 0);

	CASE(INST_RETURN_IMM):
	CASE(INST_SYNTAX):
	    result = KivProcessReturn(interp, KivGetInt4AtPtr(pc + 1),
		    (int) KivGetUInt4AtPtr(pc + 5), TOS);
	    if (result == KIV_OK) {
		NEXT_INST(9, 1, 0);
	    }
	    Kiv_SetObjResult(interp, NOS);
	    if (*pc == INST_SYNTAX) {
		iPtr->flags &= ~ERROR_LOGGED;
	    }
	    cleanup = 2;
	    goto processExceptionReturn;
	CASE(INST_RETURN_STK):
	    result = Kiv_SetReturnOptions(interp, TOS);
	    if (result == KIV_OK) {
		NEXT_INST(1, 1, 0);
	    }
	    Kiv_SetObjResult(interp, NOS);
	    if (result == KIV_ERROR) {
		Kiv_SetReturnOptions(interp, TOS);
	    }
	    cleanup = 2;
	    goto processExceptionReturn;

	CASE(INST_JUMP1):
	    NEXT_INST(KivGetInt1AtPtr(pc + 1), 0, 0);
	CASE(INST_JUMP4):
	    NEXT_INST(KivGetInt4AtPtr(pc + 1), 0, 0);
	CASE(INST_JUMP_TRUE1): CASE(INST_JUMP_FALSE1):
	CASE(INST_JUMP_TRUE4): CASE(INST_JUMP_FALSE4): {
	    int truth;
	    if (TruthValue(interp, TOS, &truth) != KIV_OK) {
		goto gotError;
	    }
	    bool isShort = (*pc == INST_JUMP_TRUE1 || *pc == INST_JUMP_FALSE1);
	    bool onTrue = (*pc == INST_JUMP_TRUE1 || *pc == INST_JUMP_TRUE4);
	    int jumpOffset = isShort ? KivGetInt1AtPtr(pc + 1)
		    : KivGetInt4AtPtr(pc + 1);
	    NEXT_INST((truth != 0) == onTrue ? jumpOffset : (isShort ? 2 : 5),
		    1, 0);
	}
	CASE(INST_JUMP_TABLE): {
	    JumptableInfo *jtPtr = (JumptableInfo *) codePtr->auxDataArrayPtr[
		    KivGetUInt4AtPtr(pc + 1)].clientData;
	    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&jtPtr->hashTable,
		    Kiv_GetString(TOS));
	    if (hPtr != NULL) {
		NEXT_INST(PTR2INT(Kiv_GetHashValue(hPtr)), 1, 0);
	    }
	    NEXT_INST(5, 1, 0);
	}
	CASE(INST_RETURN_CODE_BRANCH): {
	    int code;
	    if (Kiv_GetIntFromObj(NULL, TOS, &code) != KIV_OK) {
		Kiv_Panic("INST_RETURN_CODE_BRANCH: TOS not a return code!");
	    }
	    if (code == KIV_OK) {
		Kiv_Panic("INST_RETURN_CODE_BRANCH: TOS is KIV_OK!");
	    }
	    if (code < KIV_ERROR || code > KIV_CONTINUE) {
		code = KIV_CONTINUE + 1;
	    }
	    NEXT_INST(2 * code - 1, 1, 0);
	}

	/*
	 * The commonest variable accesses, on plain local scalars, are done
	 * here without the variable layer; anything else (links, arrays,
	 * traces, undefined variables) takes the general path.
	 */

	CASE(INST_LOAD_SCALAR1): {
	    Var *varPtr = &iPtr->varFrame->compiledLocals[
		    KivGetUInt1AtPtr(pc + 1)];
	    if (IsDirectScalar(varPtr) && varPtr->value.objPtr != NULL) {
		PUSH_OBJECT(varPtr->value.objPtr);
		pc += 2;
		continue;
	    }
	    objResultPtr = LoadLocal(interp, KivGetUInt1AtPtr(pc + 1), NULL);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(2, 0, 1);
	}
	CASE(INST_STORE_SCALAR1): {
	    Var *varPtr = &iPtr->varFrame->compiledLocals[
		    KivGetUInt1AtPtr(pc + 1)];
	    if (IsDirectScalar(varPtr)) {
		Kiv_Obj *oldPtr = varPtr->value.objPtr;
		if (pc[2] == INST_POP) {
		    varPtr->value.objPtr = *tosPtr--;
		    pc += 3;
		} else {
		    Kiv_IncrRefCount(TOS);
		    varPtr->value.objPtr = TOS;
		    pc += 2;
		}
		if (oldPtr != NULL) {
		    Kiv_DecrRefCount(oldPtr);
		}
		continue;
	    }
	    objResultPtr = StoreLocal(interp, KivGetUInt1AtPtr(pc + 1), NULL,
		    TOS, 0);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(2, 1);
	}
	CASE(INST_INCR_SCALAR1_IMM): {
	    Var *varPtr = &iPtr->varFrame->compiledLocals[
		    KivGetUInt1AtPtr(pc + 1)];
	    valuePtr = varPtr->value.objPtr;
	    Kiv_WideInt sum;
	    if (IsDirectScalar(varPtr) && valuePtr != NULL
		    && valuePtr->typePtr == &kivIntType
		    && !__builtin_add_overflow(valuePtr->internalRep.wideValue,
			    (Kiv_WideInt) KivGetInt1AtPtr(pc + 2), &sum)) {
		if (Kiv_IsShared(valuePtr)) {
		    Kiv_DecrRefCount(valuePtr);
		    valuePtr = Kiv_NewWideIntObj(sum);
		    Kiv_IncrRefCount(valuePtr);
		    varPtr->value.objPtr = valuePtr;
		} else {
		    SetWideInPlace(valuePtr, sum);
		}
		objResultPtr = valuePtr;
		NEXT_INST_STORE(3, 0);
	    }
	    valuePtr = Kiv_NewIntObj(KivGetInt1AtPtr(pc + 2));
	    Kiv_IncrRefCount(valuePtr);
	    objResultPtr = IncrLocal(interp, KivGetUInt1AtPtr(pc + 1), NULL,
		    valuePtr);
	    Kiv_DecrRefCount(valuePtr);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(3, 0);
	}
	CASE(INST_LOAD_SCALAR4):
	    objResultPtr = LoadLocal(interp, KivGetUInt4AtPtr(pc + 1), NULL);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(5, 0, 1);
	CASE(INST_LOAD_ARRAY1):
	    objResultPtr = LoadLocal(interp, KivGetUInt1AtPtr(pc + 1), TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(2, 1, 1);
	CASE(INST_LOAD_ARRAY4):
	    objResultPtr = LoadLocal(interp, KivGetUInt4AtPtr(pc + 1), TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(5, 1, 1);
	CASE(INST_LOAD_SCALAR_STK):
	CASE(INST_LOAD_STK):
	    objResultPtr = Kiv_ObjGetVar2(interp, TOS, NULL, KIV_LEAVE_ERR_MSG);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(1, 1, 1);
	CASE(INST_LOAD_ARRAY_STK):
	    objResultPtr = Kiv_ObjGetVar2(interp, NOS, TOS, KIV_LEAVE_ERR_MSG);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(1, 2, 1);

	CASE(INST_APPEND_SCALAR1):
	CASE(INST_LAPPEND_SCALAR1): CASE(INST_STORE_SCALAR4):
	CASE(INST_APPEND_SCALAR4): CASE(INST_LAPPEND_SCALAR4):
	CASE(INST_STORE_ARRAY1): CASE(INST_APPEND_ARRAY1):
	CASE(INST_LAPPEND_ARRAY1): CASE(INST_STORE_ARRAY4):
	CASE(INST_APPEND_ARRAY4): CASE(INST_LAPPEND_ARRAY4): {
	    int op = *pc, flags = 0;
	    bool wide = (op == INST_STORE_SCALAR4 || op == INST_APPEND_SCALAR4
		    || op == INST_LAPPEND_SCALAR4 || op == INST_STORE_ARRAY4
		    || op == INST_APPEND_ARRAY4 || op == INST_LAPPEND_ARRAY4);
	    bool isArray = (op >= INST_STORE_ARRAY1 && op <= INST_STORE_ARRAY4)
		    || (op >= INST_APPEND_ARRAY1 && op <= INST_APPEND_ARRAY4)
		    || (op >= INST_LAPPEND_ARRAY1 && op <= INST_LAPPEND_ARRAY4);
	    if (op >= INST_APPEND_SCALAR1 && op <= INST_APPEND_ARRAY4) {
		flags = KIV_APPEND_VALUE;
	    } else if (op >= INST_LAPPEND_SCALAR1 && op <= INST_LAPPEND_ARRAY4) {
		flags = KIV_APPEND_VALUE | KIV_LIST_ELEMENT;
	    }
	    unsigned int index = wide ? KivGetUInt4AtPtr(pc + 1)
		    : KivGetUInt1AtPtr(pc + 1);
	    objResultPtr = StoreLocal(interp, index, isArray ? NOS : NULL, TOS,
		    flags);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(wide ? 5 : 2, isArray ? 2 : 1);
	}
	CASE(INST_STORE_SCALAR_STK): CASE(INST_STORE_STK):
	CASE(INST_APPEND_STK): CASE(INST_LAPPEND_STK): {
	    int flags = (*pc == INST_APPEND_STK) ? KIV_APPEND_VALUE
		    : (*pc == INST_LAPPEND_STK)
		    ? KIV_APPEND_VALUE | KIV_LIST_ELEMENT : 0;
	    objResultPtr = Kiv_ObjSetVar2(interp, NOS, NULL, TOS,
		    flags | KIV_LEAVE_ERR_MSG);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(1, 2);
	}
	CASE(INST_STORE_ARRAY_STK): CASE(INST_APPEND_ARRAY_STK):
	CASE(INST_LAPPEND_ARRAY_STK): {
	    int flags = (*pc == INST_APPEND_ARRAY_STK) ? KIV_APPEND_VALUE
		    : (*pc == INST_LAPPEND_ARRAY_STK)
		    ? KIV_APPEND_VALUE | KIV_LIST_ELEMENT : 0;
	    objResultPtr = Kiv_ObjSetVar2(interp, OBJ_AT_DEPTH(2), NOS, TOS,
		    flags | KIV_LEAVE_ERR_MSG);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(1, 3);
	}

	CASE(INST_INCR_SCALAR1): {
	    Var *varPtr = &iPtr->varFrame->compiledLocals[
		    KivGetUInt1AtPtr(pc + 1)];
	    valuePtr = varPtr->value.objPtr;
	    Kiv_WideInt sum;
	    if (IsDirectScalar(varPtr) && valuePtr != NULL
		    && valuePtr->typePtr == &kivIntType
		    && TOS->typePtr == &kivIntType
		    && !__builtin_add_overflow(valuePtr->internalRep.wideValue,
			    TOS->internalRep.wideValue, &sum)) {
		if (Kiv_IsShared(valuePtr)) {
		    Kiv_DecrRefCount(valuePtr);
		    valuePtr = Kiv_NewWideIntObj(sum);
		    Kiv_IncrRefCount(valuePtr);
		    varPtr->value.objPtr = valuePtr;
		} else {
		    SetWideInPlace(valuePtr, sum);
		}
		objResultPtr = valuePtr;
		NEXT_INST_STORE(2, 1);
	    }
	    objResultPtr = IncrLocal(interp, KivGetUInt1AtPtr(pc + 1), NULL,
		    TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(2, 1);
	}
	CASE(INST_INCR_ARRAY1):
	    objResultPtr = IncrLocal(interp, KivGetUInt1AtPtr(pc + 1), NOS,
		    TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(2, 2);
	CASE(INST_INCR_ARRAY1_IMM):
	    valuePtr = Kiv_NewIntObj(KivGetInt1AtPtr(pc + 2));
	    Kiv_IncrRefCount(valuePtr);
	    objResultPtr = IncrLocal(interp, KivGetUInt1AtPtr(pc + 1), TOS,
		    valuePtr);
	    Kiv_DecrRefCount(valuePtr);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(3, 1);
	CASE(INST_INCR_SCALAR_STK): CASE(INST_INCR_STK):
	    objResultPtr = KivIncrObjVar2(interp, NOS, NULL, TOS,
		    KIV_LEAVE_ERR_MSG);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(1, 2);
	CASE(INST_INCR_ARRAY_STK):
	    objResultPtr = KivIncrObjVar2(interp, OBJ_AT_DEPTH(2), NOS, TOS,
		    KIV_LEAVE_ERR_MSG);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(1, 3);
	CASE(INST_INCR_SCALAR_STK_IMM): CASE(INST_INCR_STK_IMM):
	CASE(INST_INCR_ARRAY_STK_IMM): {
	    bool isArray = (*pc == INST_INCR_ARRAY_STK_IMM);
	    valuePtr = Kiv_NewIntObj(KivGetInt1AtPtr(pc + 1));
	    Kiv_IncrRefCount(valuePtr);
	    objResultPtr = KivIncrObjVar2(interp, isArray ? NOS : TOS,
		    isArray ? TOS : NULL, valuePtr, KIV_LEAVE_ERR_MSG);
	    Kiv_DecrRefCount(valuePtr);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST_STORE(2, isArray ? 2 : 1);
	}

	CASE(INST_EXIST_SCALAR):
	    objResultPtr = CONST_OBJ(LocalExists(interp,
		    KivGetUInt4AtPtr(pc + 1), NULL));
	    NEXT_INST(5, 0, 1);
	CASE(INST_EXIST_ARRAY):
	    objResultPtr = CONST_OBJ(LocalExists(interp,
		    KivGetUInt4AtPtr(pc + 1), TOS));
	    NEXT_INST(5, 1, 1);
	CASE(INST_EXIST_STK):
	    objResultPtr = CONST_OBJ(NamedExists(interp, TOS, NULL));
	    NEXT_INST(1, 1, 1);
	CASE(INST_EXIST_ARRAY_STK):
	    objResultPtr = CONST_OBJ(NamedExists(interp, NOS, TOS));
	    NEXT_INST(1, 2, 1);

	CASE(INST_UNSET_SCALAR):
	CASE(INST_UNSET_ARRAY): {
	    bool isArray = (*pc == INST_UNSET_ARRAY);
	    int flags = KivGetUInt1AtPtr(pc + 1) ? KIV_LEAVE_ERR_MSG : 0;
	    if (UnsetLocal(interp, KivGetUInt4AtPtr(pc + 2),
		    isArray ? TOS : NULL, flags) != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(6, isArray ? 1 : 0, 0);
	}
	CASE(INST_UNSET_STK):
	CASE(INST_UNSET_ARRAY_STK): {
	    bool isArray = (*pc == INST_UNSET_ARRAY_STK);
	    int flags = KivGetUInt1AtPtr(pc + 1) ? KIV_LEAVE_ERR_MSG : 0;
	    if (KivObjUnsetVar2(interp, isArray ? NOS : TOS,
		    isArray ? TOS : NULL, flags) != KIV_OK && flags) {
		goto gotError;
	    }
	    NEXT_INST(2, isArray ? 2 : 1, 0);
	}

	/*
	 * Arithmetic, bitwise and logical operators: two 64-bit integers are
	 * handled here; everything else goes to the routines at the end of
	 * this file.
	 */

	CASE(INST_ADD): CASE(INST_SUB): CASE(INST_MULT): CASE(INST_DIV):
	CASE(INST_MOD): CASE(INST_EXPON): CASE(INST_LSHIFT): CASE(INST_RSHIFT):
	CASE(INST_BITOR): CASE(INST_BITXOR): CASE(INST_BITAND): {
	    Kiv_WideInt w1, w2, wResult;
	    if (IntOperand(NOS, &w1) && IntOperand(TOS, &w2)
		    && WideArith(*pc, w1, w2, &wResult)) {
		if (!Kiv_IsShared(NOS)) {
		    SetWideInPlace(NOS, wResult);
		    NEXT_INST(1, 1, 0);
		}
		objResultPtr = IntResult(iPtr, wResult);
		NEXT_INST(1, 2, 1);
	    }
	    double d1, d2;
	    if (*pc <= INST_DIV && (NOS->typePtr == &kivDoubleType
		    || TOS->typePtr == &kivDoubleType)
		    && DoubleOperand(NOS, &d1) && DoubleOperand(TOS, &d2)) {
		double r = (*pc == INST_ADD) ? d1 + d2 : (*pc == INST_SUB)
			? d1 - d2 : (*pc == INST_MULT) ? d1 * d2 : d1 / d2;
		if (!std::isnan(r)) {
		    if (!Kiv_IsShared(NOS) && NOS->typePtr == &kivDoubleType) {
			DropStringRep(NOS);
			NOS->internalRep.doubleValue = r;
			NEXT_INST(1, 1, 0);
		    }
		    objResultPtr = Kiv_NewDoubleObj(r);
		    NEXT_INST(1, 2, 1);
		}
	    }
	    objResultPtr = ExecuteExtendedBinaryMathOp(interp, *pc,
		    eePtr->constants, NOS, TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    if (objResultPtr == NOS) {
		NEXT_INST(1, 1, 0);
	    }
	    NEXT_INST(1, 2, 1);
	}
	CASE(INST_EQ): CASE(INST_NEQ): CASE(INST_LT): CASE(INST_GT):
	CASE(INST_LE): CASE(INST_GE): {
	    Kiv_WideInt w1, w2;
	    int holds;
	    if (IntOperand(NOS, &w1) && IntOperand(TOS, &w2)) {
		holds = ComparisonHolds(*pc, CompareWides(w1, w2));
	    } else if (NOS->typePtr == &kivDoubleType
		    && TOS->typePtr == &kivDoubleType) {
		double d1 = NOS->internalRep.doubleValue;
		double d2 = TOS->internalRep.doubleValue;
		holds = (std::isnan(d1) || std::isnan(d2)) ? *pc == INST_NEQ
			: ComparisonHolds(*pc, CompareDoubles(d1, d2));
	    } else {
		holds = CompareOperands(*pc, NOS, TOS);
	    }
	    JUMP_PEEPHOLE(holds, 1, 2);
	}
	CASE(INST_LOR): CASE(INST_LAND): {
	    int truth1, truth2;
	    if (LogicalOperand(interp, *pc, NOS, &truth1) != KIV_OK
		    || LogicalOperand(interp, *pc, TOS, &truth2) != KIV_OK) {
		goto gotError;
	    }
	    JUMP_PEEPHOLE((*pc == INST_LOR) ? (truth1 || truth2)
		    : (truth1 && truth2), 1, 2);
	}
	CASE(INST_NOT): {
	    int truth;
	    if (LogicalOperand(interp, *pc, TOS, &truth) != KIV_OK) {
		goto gotError;
	    }
	    JUMP_PEEPHOLE(!truth, 1, 1);
	}
	CASE(INST_UMINUS): CASE(INST_BITNOT): {
	    Kiv_WideInt w;
	    if (IntOperand(TOS, &w) && (*pc == INST_BITNOT || w != INT64_MIN)) {
		w = (*pc == INST_UMINUS) ? -w : ~w;
		if (!Kiv_IsShared(TOS)) {
		    SetWideInPlace(TOS, w);
		    NEXT_INST(1, 0, 0);
		}
		objResultPtr = Kiv_NewWideIntObj(w);
		NEXT_INST(1, 1, 1);
	    }
	    objResultPtr = ExecuteExtendedUnaryMathOp(interp, *pc, TOS);
	    goto unaryResult;
	}
	CASE(INST_UPLUS): CASE(INST_TRY_CVT_TO_NUMERIC):
	    if (TOS->bytes == NULL && (TOS->typePtr == &kivIntType
		    || TOS->typePtr == &kivDoubleType)) {
		NEXT_INST(1, 0, 0);
	    }
	    objResultPtr = ConvertToNumeric(interp, *pc, TOS);
	unaryResult:
	    CHECK_OR_ERROR(objResultPtr);
	    if (objResultPtr == TOS) {
		NEXT_INST(1, 0, 0);
	    }
	    NEXT_INST(1, 1, 1);

	/*
	 * Math functions: the command of the function in ::kiv::mathfunc
	 * is invoked with the arguments on the stack.
	 */

	CASE(INST_CALL_BUILTIN_FUNC1):
	    objc = BuiltinFuncArgs((int) KivGetUInt1AtPtr(pc + 1), &valuePtr);
	    for (int i = 0; i < objc; i++) {
		tosPtr[1 - i] = tosPtr[-i];
	    }
	    tosPtr++;
	    Kiv_IncrRefCount(valuePtr);
	    OBJ_AT_DEPTH(objc) = valuePtr;
	    objc++;
	    pcAdjustment = 2;
	    goto doInvocation;
	CASE(INST_CALL_FUNC1): {
	    objc = (int) KivGetUInt1AtPtr(pc + 1);
	    int length;
	    const char *name = Kiv_GetStringFromObj(OBJ_AT_DEPTH(objc - 1),
		    &length);
	    valuePtr = MathFuncCommandName(name, length);
	    Kiv_IncrRefCount(valuePtr);
	    Kiv_DecrRefCount(OBJ_AT_DEPTH(objc - 1));
	    OBJ_AT_DEPTH(objc - 1) = valuePtr;
	    pcAdjustment = 2;
	    goto doInvocation;
	}

	CASE(INST_STREQ): CASE(INST_STRNEQ):
	    JUMP_PEEPHOLE(ValuesEqualAsStrings(NOS, TOS) == (*pc == INST_STREQ),
		    1, 2);
	CASE(INST_STRCMP):
	    objResultPtr = Kiv_NewIntObj(CompareAsStrings(NOS, TOS));
	    NEXT_INST(1, 2, 1);
	CASE(INST_STRLEN):
	    if (KivIsPureByteArray(TOS)) {
		int length;
		Kiv_GetByteArrayFromObj(TOS, &length);
		objResultPtr = Kiv_NewIntObj(length);
	    } else {
		objResultPtr = Kiv_NewIntObj(Kiv_GetCharLength(TOS));
	    }
	    NEXT_INST(1, 1, 1);
	CASE(INST_STRINDEX):
	    objResultPtr = StringIndex(interp, NOS, TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(1, 2, 1);
	CASE(INST_STRMATCH):
	    JUMP_PEEPHOLE(KivStringMatchObj(TOS, NOS, KivGetInt1AtPtr(pc + 1)),
		    2, 2);
	CASE(INST_STRMAP):
	    objResultPtr = StringMap(OBJ_AT_DEPTH(2), NOS, TOS);
	    NEXT_INST(1, 3, 1);
	CASE(INST_STRFIND):
	CASE(INST_STRRFIND):
	    objResultPtr = StringFind(NOS, TOS, *pc == INST_STRRFIND);
	    NEXT_INST(1, 2, 1);
	CASE(INST_STRRANGE_IMM): {
	    int end = Kiv_GetCharLength(TOS) - 1;
	    objResultPtr = StringRange(TOS,
		    ImmediateIndex(KivGetInt4AtPtr(pc + 1), end),
		    ImmediateIndex(KivGetInt4AtPtr(pc + 5), end));
	    NEXT_INST(9, 1, 1);
	}
	CASE(INST_STRRANGE): {
	    int first, last, end = Kiv_GetCharLength(OBJ_AT_DEPTH(2)) - 1;
	    if (KivGetIntForIndex(interp, NOS, end, &first) != KIV_OK
		    || KivGetIntForIndex(interp, TOS, end, &last) != KIV_OK) {
		goto gotError;
	    }
	    objResultPtr = StringRange(OBJ_AT_DEPTH(2), first, last);
	    NEXT_INST(1, 3, 1);
	}

	CASE(INST_LIST):
	    opnd = (int) KivGetUInt4AtPtr(pc + 1);
	    objResultPtr = Kiv_NewListObj(opnd, &OBJ_AT_DEPTH(opnd - 1));
	    NEXT_INST(5, opnd, 1);
	CASE(INST_LIST_LENGTH):
	    if (Kiv_ListObjLength(interp, TOS, &opnd) != KIV_OK) {
		goto gotError;
	    }
	    objResultPtr = Kiv_NewIntObj(opnd);
	    NEXT_INST(1, 1, 1);
	CASE(INST_LIST_INDEX):
	    objResultPtr = KivLindexList(interp, NOS, TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(1, 2, -1);
	CASE(INST_LIST_INDEX_IMM):
	    objResultPtr = ListIndexImmediate(interp, TOS,
		    KivGetInt4AtPtr(pc + 1));
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(5, 1, 1);
	CASE(INST_LINDEX_MULTI):
	    opnd = (int) KivGetUInt4AtPtr(pc + 1);
	    objResultPtr = KivLindexFlat(interp, OBJ_AT_DEPTH(opnd - 1),
		    opnd - 1, &OBJ_AT_DEPTH(opnd - 2));
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(5, opnd, -1);
	CASE(INST_LIST_RANGE_IMM):
	    objResultPtr = ListRange(interp, TOS, KivGetInt4AtPtr(pc + 1),
		    KivGetInt4AtPtr(pc + 5));
	    CHECK_OR_ERROR(objResultPtr);
	    if (objResultPtr == TOS) {
		NEXT_INST(9, 0, 0);
	    }
	    NEXT_INST(9, 1, 1);
	CASE(INST_LIST_IN):
	CASE(INST_LIST_NOT_IN): {
	    bool found;
	    if (ListContains(interp, NOS, TOS, &found) != KIV_OK) {
		goto gotError;
	    }
	    JUMP_PEEPHOLE(found == (*pc == INST_LIST_IN), 1, 2);
	}
	CASE(INST_LIST_CONCAT):
	    objResultPtr = ListConcat(interp, NOS, TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    if (objResultPtr == NOS) {
		NEXT_INST(1, 1, 0);
	    }
	    NEXT_INST(1, 2, 1);
	CASE(INST_LSET_LIST):
	    objResultPtr = KivLsetList(interp, OBJ_AT_DEPTH(2), NOS, TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(1, 3, -1);
	CASE(INST_LSET_FLAT):
	    opnd = (int) KivGetUInt4AtPtr(pc + 1);
	    objResultPtr = KivLsetFlat(interp, OBJ_AT_DEPTH(opnd - 1),
		    opnd - 2, &OBJ_AT_DEPTH(opnd - 2), TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(5, opnd, -1);

	CASE(INST_DICT_GET):
	CASE(INST_DICT_EXISTS):
	    opnd = (int) KivGetUInt4AtPtr(pc + 1);
	    objResultPtr = DictPathGet(interp, OBJ_AT_DEPTH(opnd), opnd,
		    &OBJ_AT_DEPTH(opnd - 1), *pc == INST_DICT_EXISTS);
	    if (*pc == INST_DICT_EXISTS) {
		JUMP_PEEPHOLE(objResultPtr != NULL, 5, opnd + 1);
	    }
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(5, opnd + 1, 1);
	CASE(INST_VERIFY_DICT):
	    if (Kiv_DictObjSize(interp, TOS, &opnd) != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(1, 1, 0);

	CASE(INST_NS_CURRENT):
	    objResultPtr = CurrentNamespaceName(iPtr);
	    NEXT_INST(1, 0, 1);
	CASE(INST_RESOLVE_COMMAND):
	    objResultPtr = ResolvedCommandName(interp, TOS);
	    NEXT_INST(1, 1, 1);
	CASE(INST_INFO_LEVEL_NUM):
	    objResultPtr = Kiv_NewIntObj(iPtr->varFrame->level);
	    NEXT_INST(1, 0, 1);
	CASE(INST_INFO_LEVEL_ARGS):
	    objResultPtr = FrameWords(interp, TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(1, 1, 1);

	CASE(INST_REGEXP): {
	    Kiv_RegExp regExpr = Kiv_GetRegExpFromObj(interp, NOS,
		    KivGetInt1AtPtr(pc + 1));
	    int match = regExpr ? Kiv_RegExpExecObj(interp, regExpr, TOS, 0, 0,
		    0) : -1;
	    if (match < 0) {
		goto gotError;
	    }
	    JUMP_PEEPHOLE(match != 0, 2, 2);
	}

	CASE(INST_FOREACH_START4): {
	    ForeachInfo *infoPtr = (ForeachInfo *) codePtr->auxDataArrayPtr[
		    KivGetUInt4AtPtr(pc + 1)].clientData;
	    CHECK_OR_ERROR(StoreLocal(interp, infoPtr->loopCtTemp, NULL,
		    Kiv_NewIntObj(-1), 0));
	    NEXT_INST(5, 0, 0);
	}
	CASE(INST_FOREACH_STEP4): {
	    int goOn = ForeachStep(interp, (ForeachInfo *)
		    codePtr->auxDataArrayPtr[KivGetUInt4AtPtr(pc + 1)].clientData);
	    if (goOn < 0) {
		goto gotError;
	    }
	    JUMP_PEEPHOLE(goOn != 0, 5, 0);
	}

	CASE(INST_TAILCALL):
	    opnd = (int) KivGetUInt1AtPtr(pc + 1);
	    result = KivNRTailcallObjCmd(NULL, interp, opnd,
		    &OBJ_AT_DEPTH(opnd - 1));
	    cleanup = opnd;
	    goto processExceptionReturn;
	CASE(INST_CORO_NAME):
	    objResultPtr = KivCoroutineName(interp);
	    NEXT_INST(1, 0, 1);
	CASE(INST_YIELD):
	    if (eePtr->corPtr == NULL) {
		Kiv_SetObjResult(interp, Kiv_NewStringObj(
			"yield can only be called in a coroutine", -1));
		Kiv_SetErrorCode(interp, "KIV", "COROUTINE", "ILLEGAL_YIELD",
			(char *) NULL);
		goto gotError;
	    }

	    /*
	     * The value becomes the result and the coroutine is set aside
	     * with this execution; the next resumption's words come back
	     * as the instruction's result.
	     */

	    Kiv_SetObjResult(interp, TOS);
	    EnterInvocation(iPtr, bcFramePtr, pc);
	    bcFramePtr->pc = pc;
	    bcFramePtr->pcAdjustment = 1;
	    bcFramePtr->cleanup = 1;
	    bcFramePtr->stackTop = CURR_DEPTH;
	    KivNRAddCallback(interp, TEBCresume, bcFramePtr, INT2PTR(1), NULL,
		    NULL);
	    KivNRAddCallback(interp, KivNRCoroutineActivateCallback,
		    eePtr->corPtr, INT2PTR(CORO_YIELD), NULL, NULL);
	    return KIV_OK;

	/*
	 * Interim: the object system does not exist yet, so no code ever
	 * runs in a method and no value names an object.
	 */
	CASE(INST_KIVOO_SELF):
	    Kiv_SetObjResult(interp, Kiv_NewStringObj(
		    "self may only be called from inside a method", -1));
	    Kiv_SetErrorCode(interp, "KIV", "OO", "CONTEXT_REQUIRED",
		    (char *) NULL);
	    goto gotError;
	CASE(INST_KIVOO_IS_OBJECT):
	    objResultPtr = CONST_OBJ(0);
	    NEXT_INST(1, 1, 1);

	/*
	 * The namespace stays on the stack, for the next name to link
	 * (`global` and `namespace upvar` link several in a row).
	 */
	CASE(INST_NSUPVAR):
	    if (LinkNamespaceVar(interp, NOS, TOS, KivGetUInt4AtPtr(pc + 1))
		    != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(5, 1, 0);
	CASE(INST_UPVAR):
	    if (LinkFrameVar(interp, NOS, TOS, KivGetUInt4AtPtr(pc + 1))
		    != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(5, 1, 0);
	CASE(INST_VARIABLE):
	    if (LinkVariable(interp, TOS, KivGetUInt4AtPtr(pc + 1)) != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(5, 1, 0);

	/*
	 * Arrays and dictionaries in variables (the helpers above
	 * TEBCresume).
	 */

	CASE(INST_ARRAY_EXISTS_IMM): {
	    unsigned int index = KivGetUInt4AtPtr(pc + 1);
	    int isArray = VarIsArray(interp, LocalVar(iPtr, index), NULL,
		    NULL, (int) index);
	    if (isArray < 0) {
		goto gotError;
	    }
	    objResultPtr = CONST_OBJ(isArray);
	    NEXT_INST(5, 0, 1);
	}
	CASE(INST_ARRAY_EXISTS_STK): {
	    Var *arrayPtr;
	    Var *varPtr = KivObjLookupVarEx(interp, TOS, NULL, 0, NULL, 0, 0,
		    &arrayPtr);
	    int isArray = VarIsArray(interp, varPtr, arrayPtr, TOS, -1);
	    if (isArray < 0) {
		goto gotError;
	    }
	    objResultPtr = CONST_OBJ(isArray);
	    NEXT_INST(1, 1, 1);
	}
	CASE(INST_ARRAY_MAKE_IMM): {
	    unsigned int index = KivGetUInt4AtPtr(pc + 1);
	    if (MakeVarArray(interp, LocalVar(iPtr, index), NULL, NULL,
		    (int) index) != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(5, 0, 0);
	}
	CASE(INST_ARRAY_MAKE_STK): {
	    Var *arrayPtr;
	    Var *varPtr = KivObjLookupVarEx(interp, TOS, NULL,
		    KIV_LEAVE_ERR_MSG, "set", 1, 1, &arrayPtr);
	    if (varPtr == NULL || MakeVarArray(interp, varPtr, arrayPtr, TOS,
		    -1) != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(1, 1, 0);
	}

	CASE(INST_DICT_SET):
	    opnd = (int) KivGetUInt4AtPtr(pc + 1);
	    objResultPtr = ChangeLocalDict(interp, KivGetUInt4AtPtr(pc + 5),
		    SetDictPath, opnd + 1, &OBJ_AT_DEPTH(opnd));
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(9, opnd + 1, 1);
	CASE(INST_DICT_UNSET):
	    opnd = (int) KivGetUInt4AtPtr(pc + 1);
	    objResultPtr = ChangeLocalDict(interp, KivGetUInt4AtPtr(pc + 5),
		    UnsetDictPath, opnd, &OBJ_AT_DEPTH(opnd - 1));
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(9, opnd, 1);
	CASE(INST_DICT_INCR_IMM): {
	    Kiv_Obj *args[2] = {TOS, Kiv_NewIntObj(KivGetInt4AtPtr(pc + 1))};
	    Kiv_IncrRefCount(args[1]);
	    objResultPtr = ChangeLocalDict(interp, KivGetUInt4AtPtr(pc + 5),
		    IncrDictKey, 2, args);
	    Kiv_DecrRefCount(args[1]);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(9, 1, 1);
	}
	CASE(INST_DICT_APPEND):
	CASE(INST_DICT_LAPPEND):
	    objResultPtr = ChangeLocalDict(interp, KivGetUInt4AtPtr(pc + 1),
		    (*pc == INST_DICT_APPEND) ? AppendDictKey : LappendDictKey,
		    2, &NOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(5, 2, 1);

	/*
	 * dictFirst and dictNext push the key, the value and whether the
	 * walk is done (an empty key and value then).
	 */
	CASE(INST_DICT_FIRST): {
	    Kiv_Obj *keyPtr, *dictValuePtr;
	    int done;
	    if (StartDictIteration(interp, KivGetUInt4AtPtr(pc + 1), TOS,
		    &keyPtr, &dictValuePtr, &done) != KIV_OK) {
		goto gotError;
	    }
	    tosPtr = DropOperands(tosPtr, tosPtr - 1);
	    PUSH_OBJECT(done ? iPtr->emptyValue : keyPtr);
	    PUSH_OBJECT(done ? iPtr->emptyValue : dictValuePtr);
	    JUMP_PEEPHOLE(done, 5, 0);
	}
	CASE(INST_DICT_NEXT): {
	    Kiv_Obj *keyPtr, *dictValuePtr;
	    int done;
	    Kiv_DictObjNext(LocalDictSearch(iPtr, KivGetUInt4AtPtr(pc + 1),
		    "mis-issued dictNext!"), &keyPtr, &dictValuePtr, &done);
	    PUSH_OBJECT(done ? iPtr->emptyValue : keyPtr);
	    PUSH_OBJECT(done ? iPtr->emptyValue : dictValuePtr);
	    JUMP_PEEPHOLE(done, 5, 0);
	}
	CASE(INST_DICT_DONE):
	    EndDictIteration(iPtr, KivGetUInt4AtPtr(pc + 1));
	    NEXT_INST(5, 0, 0);

	CASE(INST_DICT_UPDATE_START):
	CASE(INST_DICT_UPDATE_END): {
	    DictUpdateInfo *infoPtr = (DictUpdateInfo *)
		    codePtr->auxDataArrayPtr[KivGetUInt4AtPtr(pc + 5)].clientData;
	    bool start = (*pc == INST_DICT_UPDATE_START);
	    if ((start ? StartDictUpdate : FinishDictUpdate)(interp,
		    KivGetUInt4AtPtr(pc + 1), infoPtr, TOS) != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(9, start ? 0 : 1, 0);
	}
	CASE(INST_DICT_EXPAND):
	    objResultPtr = ExpandDict(interp, NOS, TOS);
	    CHECK_OR_ERROR(objResultPtr);
	    NEXT_INST(1, 2, 1);
	CASE(INST_DICT_RECOMBINE_STK):
	    if (RecombineDict(interp, OBJ_AT_DEPTH(2), 0, NOS, TOS) != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(1, 3, 0);
	CASE(INST_DICT_RECOMBINE_IMM):
	    if (RecombineDict(interp, NULL, KivGetUInt4AtPtr(pc + 1), NOS, TOS)
		    != KIV_OK) {
		goto gotError;
	    }
	    NEXT_INST(5, 2, 0);

	default:
	op_default:
	    if (*pc >= INST_LAST) {
		Kiv_Panic("KivNRExecuteByteCode: unrecognized opCode %u",
			(unsigned) *pc);
	    }
	    /*
	     * Interim: the object system's introspection instructions
	     * (kivooClass, kivooNamespace) run once that system exists;
	     * nothing emits them yet.
	     */
	    Kiv_Panic("KivNRExecuteByteCode: instruction %s is not available",
		    kivInstructionTable[*pc].name);
	}

    periodicChecks:
	bcFramePtr->checkInterp = 1;
	if (*iPtr->asyncReady) {
	    result = Kiv_AsyncInvoke(interp, KIV_OK);
	    if (result == KIV_ERROR) {
		goto gotError;
	    }
	}
	if ((iPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING))
		&& Kiv_Canceled(interp, KIV_LEAVE_ERR_MSG) == KIV_ERROR) {
	    goto gotError;
	}
	if (iPtr->limits.active && Kiv_LimitReady(interp)
		&& Kiv_LimitCheck(interp) != KIV_OK) {
	    goto gotError;
	}
	continue;

    gotError:
	result = KIV_ERROR;
	cleanup = 0;

	/*
	 * Exception processing: break and continue go to the innermost loop
	 * range; errors are logged once; a catch range takes any code.
	 */

    processExceptionReturn:
	if (eePtr->rewind) {
	    result = KIV_ERROR;
	    goto abnormalReturn;
	}
	if (result == KIV_BREAK || result == KIV_CONTINUE) {
	    ExceptionRange *rangePtr = GetExceptRangeForPc(pc, 0, codePtr);
	    if (rangePtr == NULL) {
		goto abnormalReturn;
	    }
	    if (rangePtr->type == LOOP_EXCEPTION_RANGE && (result == KIV_BREAK
		    || rangePtr->continueOffset != -1)) {
		/*
		 * Besides the words of the command that raised it, values
		 * of the commands around it may be on the stack: the loop
		 * continues at most at the depth where the range started.
		 */

		Kiv_Obj **downTo = initTosPtr + codePtr->exceptDepthArrayPtr[
			rangePtr - codePtr->exceptArrayPtr];
		tosPtr = DropOperands(tosPtr, std::min(downTo, tosPtr - cleanup));
		pc = codePtr->codeStart + (result == KIV_BREAK
			? rangePtr->breakOffset : rangePtr->continueOffset);
		result = KIV_OK;
		continue;
	    }
	}
	if (result == KIV_ERROR && !(iPtr->flags & ERROR_LOGGED)) {
	    int length;
	    const unsigned char *pcBeg;
	    const char *bytes = GetSrcInfoForPc(pc, codePtr, &length, &pcBeg,
		    NULL);
	    if (bytes != NULL) {
		KivGetInnerContext(interp, pcBeg, tosPtr);
		KivLogCommandInfo(interp, codePtr->source, bytes, length,
			pcBeg, tosPtr);
	    }
	    bcFramePtr->checkInterp = 1;
	}
	iPtr->flags &= ~ERROR_LOGGED;
	while (bcFramePtr->auxObjList != NULL && (bcFramePtr->catchTop == 0
		|| PTR2INT(bcFramePtr->stack[bcFramePtr->catchTop - 1])
		<= MarkerDepth(bcFramePtr->auxObjList))) {
	    PopExpansionMarker(bcFramePtr);
	}
	if (bcFramePtr->catchTop > 0
		&& !(iPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING))
		&& !Kiv_LimitExceeded(interp)) {
	    ExceptionRange *rangePtr = GetExceptRangeForPc(pc, 1, codePtr);
	    if (rangePtr != NULL) {
		tosPtr = DropOperands(tosPtr, initTosPtr
			+ PTR2INT(bcFramePtr->stack[bcFramePtr->catchTop - 1]));
		pc = codePtr->codeStart + rangePtr->catchOffset;
		continue;
	    }
	}

    abnormalReturn:
	while (bcFramePtr->auxObjList != NULL) {
	    PopExpansionMarker(bcFramePtr);
	}
	tosPtr = DropOperands(tosPtr, initTosPtr);
	if (tosPtr < initTosPtr) {
	    fprintf(stderr, "\nKivNRExecuteByteCode: abnormal return at pc %u: "
		    "stack top %d < entry stack top %d\n",
		    (unsigned) (pc - codePtr->codeStart), CURR_DEPTH, 0);
	    Kiv_Panic("KivNRExecuteByteCode execution failure: end stack top "
		    "< start stack top");
	}
	iPtr->locationFrame = bcFramePtr->cmdFrame.next;
	if (bcFramePtr->cmdFrame.cmdObj != NULL) {
	    Kiv_DecrRefCount(bcFramePtr->cmdFrame.cmdObj);
	}
	KivReleaseByteCode(codePtr);
	{
	    BytecodeFrame *callerPtr = bcFramePtr->callerPtr;
	    if (!bcFramePtr->embedded) {
		KivStackFree(interp, bcFramePtr);
	    }
	    if (callerPtr == NULL) {
		return result;
	    }

	    /*
	     * The end of a procedure the engine called: its caller goes on
	     * with the result, through the callback stack when the body
	     * left a tail call to run first.
	     */

	    Kiv_Obj *tailcallPtr;
	    result = KivCommandFinished(interp, KivPopProcCall(interp, result,
		    &tailcallPtr));
	    bcFramePtr = callerPtr;
	    codePtr = bcFramePtr->codePtr;
	    initTosPtr = OperandBase(bcFramePtr) - 1;
	    tosPtr = initTosPtr + bcFramePtr->stackTop;
	    pc = bcFramePtr->pc;
	    if (returnedPtr != NULL) {
		/*
		 * The value the body ended with goes straight onto the
		 * caller's stack when nothing else is to see it as the
		 * interpreter's result; the result is then empty, as after
		 * any command.
		 */

		Kiv_Obj *valuePtr = returnedPtr;
		returnedPtr = NULL;
		if (result == KIV_OK && tailcallPtr == NULL && !eePtr->rewind
			&& pc[bcFramePtr->pcAdjustment] != INST_POP
			&& KivIsFreshEmpty(iPtr->objResult)) {
		    iPtr->locationFrame = bcFramePtr->cmdFrame.next;
		    bcFramePtr->checkInterp = 1;
		    codePtr->flags &= ~KIV_BYTECODE_RECOMPILE;
		    objResultPtr = valuePtr;
		    NEXT_INST(bcFramePtr->pcAdjustment, bcFramePtr->cleanup, -1);
		}
		if (result == KIV_OK) {
		    Kiv_SetObjResult(interp, valuePtr);
		}
		Kiv_DecrRefCount(valuePtr);
	    }
	    if (tailcallPtr != NULL) {
		KivNRAddCallback(interp, TEBCresume, bcFramePtr, INT2PTR(1),
			NULL, NULL);
		KivNRAddCallback(interp, KivNRTailcallEval, tailcallPtr, NULL,
			NULL, NULL);
		return result;
	    }
	    goto commandReturned;
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Arithmetic.
 *
 *	What the logical, bitwise, arithmetic and comparison instructions
 *	compute when their operands are not both 64-bit integers (those are
 *	done in the main loop): big integers, doubles, promotion between
 *	them, the rarer integer cases (overflow, division by zero, big
 *	shifts and powers), numeric and string comparison, and the messages
 *	of arithmetic errors. Then the math functions of ::kiv::mathfunc.
 *
 *----------------------------------------------------------------------
 */

#define BIG_EXPONENT_LIMIT	268435456	/* Powers of big integers need
						 * a smaller exponent. */
#define TWO_TO_THE_63		9223372036854775808.0

static void
MpCheck(mp_err err)
{
    if (err != MP_OKAY) {
	Kiv_Panic("out of memory in big integer arithmetic");
    }
}

/* The number kind of a value (KIV_NUMBER_*), or 0 when it is no number. */
static int
NumberKind(Kiv_Obj *objPtr)
{
    ClientData ptr;
    int kind;

    return KivGetNumberFromObj(NULL, objPtr, &ptr, &kind) == KIV_OK ? kind : 0;
}

static double
OperandDouble(Kiv_Obj *objPtr, int kind)
{
    if (kind == KIV_NUMBER_INT) {
	return (double) objPtr->internalRep.wideValue;
    }
    if (kind == KIV_NUMBER_BIG) {
	mp_int view;

	KivUnpackBignum(objPtr, &view);
	return KivBignumToDouble(&view);
    }
    return objPtr->internalRep.doubleValue;
}

/* A new big integer holding an integer operand; the caller clears it. */
static void
OperandBignum(Kiv_Obj *objPtr, int kind, mp_int *bigPtr)
{
    if (kind == KIV_NUMBER_INT) {
	MpCheck(mp_init_i64(bigPtr, objPtr->internalRep.wideValue));
    } else {
	mp_int view;

	KivUnpackBignum(objPtr, &view);
	MpCheck(mp_init_copy(bigPtr, &view));
    }
}

/*
 * Room for a 64-bit magnitude in big-integer digits, and a read-only view of
 * an integer operand: a big integer's own digits, or a 64-bit value spelt
 * out in the caller's digit array. Nothing is allocated, nothing to clear.
 */

#define WIDE_DIGITS ((64 + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT)

static void
OperandView(Kiv_Obj *objPtr, int kind, mp_int *viewPtr, mp_digit *digits)
{
    if (kind == KIV_NUMBER_BIG) {
	KivUnpackBignum(objPtr, viewPtr);
	return;
    }
    Kiv_WideInt w = objPtr->internalRep.wideValue;
    Kiv_WideUInt magnitude = w < 0 ? 0 - (Kiv_WideUInt) w : (Kiv_WideUInt) w;

    viewPtr->used = 0;
    for (; magnitude != 0; magnitude >>= MP_DIGIT_BIT) {
	digits[viewPtr->used++] = (mp_digit) magnitude & MP_MASK;
    }
    viewPtr->dp = digits;
    viewPtr->alloc = WIDE_DIGITS;
    viewPtr->sign = w < 0 ? MP_NEG : MP_ZPOS;
}

/*
 * The product of two big integers; a one-digit factor (the common case of a
 * big number times a small one) takes one pass with no scratch number, the
 * product having the other factor's sign until the small one's is applied.
 */

static void
BigMultiply(const mp_int *b1, const mp_int *b2, mp_int *r)
{
    if (b1->used == 1 || b2->used == 1) {
	const mp_int *big = b2->used == 1 ? b1 : b2;
	const mp_int *small = b2->used == 1 ? b2 : b1;

	MpCheck(mp_mul_d(big, small->dp[0], r));
	if (small->sign == MP_NEG) {
	    MpCheck(mp_neg(r, r));
	}
	return;
    }
    MpCheck(mp_mul(b1, b2, r));
}

static bool
OperandIsNegative(Kiv_Obj *objPtr, int kind)
{
    if (kind == KIV_NUMBER_INT) {
	return objPtr->internalRep.wideValue < 0;
    }
    mp_int view;

    KivUnpackBignum(objPtr, &view);
    return mp_isneg(&view);
}

/*
 * Results: written into the left operand when nothing else holds it (the
 * caller then keeps it on the stack), else a new value.
 */

static Kiv_Obj *
WideResult(Kiv_Obj *valuePtr, Kiv_WideInt w)
{
    if (Kiv_IsShared(valuePtr)) {
	return Kiv_NewWideIntObj(w);
    }
    Kiv_SetWideIntObj(valuePtr, w);
    return valuePtr;
}

static Kiv_Obj *
DoubleResult(Kiv_Obj *valuePtr, double d)
{
    if (Kiv_IsShared(valuePtr)) {
	return Kiv_NewDoubleObj(d);
    }
    Kiv_SetDoubleObj(valuePtr, d);
    return valuePtr;
}

/* Takes over the big integer, which is normalised to "int" if it fits. */
static Kiv_Obj *
BigResult(Kiv_Obj *valuePtr, mp_int *bigPtr)
{
    if (Kiv_IsShared(valuePtr)) {
	return Kiv_NewBignumObj(bigPtr);
    }
    Kiv_SetBignumObj(valuePtr, bigPtr);
    return valuePtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Error messages.
 *
 *----------------------------------------------------------------------
 */

static const char *
OperatorName(int opcode)
{
    static const char *const names[] = {
	"||", "&&", "|", "^", "&", "==", "!=", "<", ">", "<=", ">=", "<<",
	">>", "+", "-", "*", "/", "%", "+", "-", "~", "!"
    };

    if (opcode == INST_EXPON) {
	return "**";
    }
    KivAssert(opcode >= INST_LOR && opcode <= INST_NOT);
    return names[opcode - INST_LOR];
}

/* "can't use ... as operand of ...": always returns NULL. */
static Kiv_Obj *
IllegalOperand(Kiv_Interp *interp, int opcode, Kiv_Obj *opndPtr)
{
    int kind = NumberKind(opndPtr);
    const char *description;

    if (kind == KIV_NUMBER_NAN) {
	description = "non-numeric floating-point value";
    } else if (kind == KIV_NUMBER_DOUBLE) {
	description = "floating-point value";
    } else if (kind != 0) {
	description = "(big) integer";
    } else {
	int length;
	const char *bytes = Kiv_GetStringFromObj(opndPtr, &length);

	description = (length == 0) ? "empty string"
		: KivCheckBadOctal(NULL, bytes) ? "invalid octal number"
		: "non-numeric string";
    }
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("can't use %s as operand of "
	    "\"%s\"", description, OperatorName(opcode)));
    Kiv_SetErrorCode(interp, "ARITH", "DOMAIN", description, (char *) NULL);
    return NULL;
}

static Kiv_Obj *
ArithError(Kiv_Interp *interp, const char *message, const char *errorClass)
{
    Kiv_SetObjResult(interp, Kiv_NewStringObj(message, -1));
    if (errorClass != NULL) {
	Kiv_SetErrorCode(interp, "ARITH", errorClass, message, (char *) NULL);
    }
    return NULL;
}

static Kiv_Obj *
DivideByZero(Kiv_Interp *interp)
{
    return ArithError(interp, "divide by zero", "DIVZERO");
}

static Kiv_Obj *
ZeroToNegativePower(Kiv_Interp *interp)
{
    return ArithError(interp, "exponentiation of zero by negative power",
	    "DOMAIN");
}

/*
 * KivExprFloatError --
 *
 *	The error for a floating-point result that is not a number or that
 *	the platform's error indicator flags.
 */

static void
KivExprFloatError(Kiv_Interp *interp, double value)
{
    if (errno == EDOM || std::isnan(value)) {
	ArithError(interp, "domain error: argument not in valid range",
		"DOMAIN");
    } else if (errno == ERANGE || std::isinf(value)) {
	if (value == 0.0) {
	    ArithError(interp, "floating-point value too small to represent",
		    "UNDERFLOW");
	} else {
	    ArithError(interp, "floating-point value too large to represent",
		    "OVERFLOW");
	}
    } else {
	Kiv_Obj *msg = Kiv_ObjPrintf("unknown floating-point error, "
		"errno = %d", errno);

	Kiv_SetObjResult(interp, msg);
	Kiv_SetErrorCode(interp, "ARITH", "UNKNOWN", Kiv_GetString(msg),
		(char *) NULL);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * 64-bit integers. The main loop computes with these directly; each
 * returns false when the exact result needs more (overflow) or is an
 * error, and the extended routines then take over.
 *
 *----------------------------------------------------------------------
 */

/* An operand that is (or reads as) a 64-bit integer. */
static KIV_FLATTEN bool
IntOperand(Kiv_Obj *objPtr, Kiv_WideInt *widePtr)
{
    if (objPtr->typePtr != &kivIntType) {
	if (objPtr->typePtr == &kivDoubleType
		|| objPtr->typePtr == &kivBignumType
		|| NumberKind(objPtr) != KIV_NUMBER_INT) {
	    return false;
	}
    }
    *widePtr = objPtr->internalRep.wideValue;
    return true;
}

/*
 * The value of an operand that already holds a double or a 64-bit integer,
 * for the quick path of the four arithmetic operators when at least one
 * operand is a double (two integers follow the integer rules); false
 * sends everything else to the general routines.
 */

static KIV_FLATTEN bool
DoubleOperand(Kiv_Obj *objPtr, double *doublePtr)
{
    if (objPtr->typePtr == &kivDoubleType) {
	*doublePtr = objPtr->internalRep.doubleValue;
	return true;
    }
    if (objPtr->typePtr == &kivIntType) {
	*doublePtr = (double) objPtr->internalRep.wideValue;
	return true;
    }
    return false;
}

static KIV_FLATTEN void
SetWideInPlace(Kiv_Obj *objPtr, Kiv_WideInt w)
{
    KivAssert(!Kiv_IsShared(objPtr) && objPtr->typePtr == &kivIntType);
    DropStringRep(objPtr);
    objPtr->internalRep.wideValue = w;
}

static inline bool
WideExpon(Kiv_WideInt base, Kiv_WideInt exponent, Kiv_WideInt *resultPtr)
{
    if (exponent < 0) {
	if (base == 0) {
	    return false;
	}
	*resultPtr = (base == 1) ? 1 : (base == -1) ? ((exponent & 1) ? -1 : 1)
		: 0;
	return true;
    }
    if (base == 0 || base == 1 || exponent == 0 || exponent == 1) {
	*resultPtr = (exponent == 0) ? 1 : base;
	return true;
    }
    if (base == -1) {
	*resultPtr = (exponent & 1) ? -1 : 1;
	return true;
    }
    if (exponent > 63) {
	return false;
    }
    Kiv_WideInt result = 1, square = base;
    for (;;) {
	if ((exponent & 1) && __builtin_mul_overflow(result, square, &result)) {
	    return false;
	}
	exponent >>= 1;
	if (exponent == 0) {
	    break;
	}
	if (__builtin_mul_overflow(square, square, &square)) {
	    return false;
	}
    }
    *resultPtr = result;
    return true;
}

static KIV_FLATTEN bool
WideArith(int opcode, Kiv_WideInt a, Kiv_WideInt b, Kiv_WideInt *resultPtr)
{
    switch (opcode) {
    case INST_ADD:
	return !__builtin_add_overflow(a, b, resultPtr);
    case INST_SUB:
	return !__builtin_sub_overflow(a, b, resultPtr);
    case INST_MULT:
	return !__builtin_mul_overflow(a, b, resultPtr);
    case INST_DIV:
	if (b == 0 || (a == INT64_MIN && b == -1)) {
	    return false;
	}
	*resultPtr = a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
	return true;
    case INST_MOD:
	if (b == 0) {
	    return false;
	}
	if (b == 1 || b == -1) {
	    *resultPtr = 0;
	} else {
	    Kiv_WideInt r = a % b;
	    *resultPtr = (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
	}
	return true;
    case INST_LSHIFT:
	if (b < 0 || (a != 0 && b > 62)) {
	    return false;
	}
	if (a == 0) {
	    *resultPtr = 0;
	    return true;
	}
	*resultPtr = (Kiv_WideInt) ((Kiv_WideUInt) a << b);
	return (*resultPtr >> b) == a;
    case INST_RSHIFT:
	if (b < 0) {
	    return false;
	}
	*resultPtr = (b > 63) ? (a < 0 ? -1 : 0) : a >> b;
	return true;
    case INST_BITOR:
	*resultPtr = a | b;
	return true;
    case INST_BITXOR:
	*resultPtr = a ^ b;
	return true;
    case INST_BITAND:
	*resultPtr = a & b;
	return true;
    case INST_EXPON:
	return WideExpon(a, b, resultPtr);
    default:
	Kiv_Panic("unexpected opcode");
    }
}

/* The truth of a comparison whose operands compared as cmp (-1, 0, 1). */
static KIV_FLATTEN int
ComparisonHolds(int opcode, int cmp)
{
    switch (opcode) {
    case INST_EQ:
	return cmp == 0;
    case INST_NEQ:
	return cmp != 0;
    case INST_LT:
	return cmp < 0;
    case INST_GT:
	return cmp > 0;
    case INST_LE:
	return cmp <= 0;
    case INST_GE:
	return cmp >= 0;
    default:
	Kiv_Panic("unexpected opcode");
    }
}

/*
 *----------------------------------------------------------------------
 *
 * ExecuteExtendedBinaryMathOp --
 *
 *	Every binary arithmetic and bitwise operator for operands the main
 *	loop did not handle. Returns the left operand when the result was
 *	written into it, another value (new or one of the shared constants)
 *	for the stack, or NULL with an error in the interpreter.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Obj *
ArithOp(Kiv_Interp *interp, int opcode, Kiv_Obj *valuePtr, int kind1,
	Kiv_Obj *value2Ptr, int kind2)
{
    if (kind1 == KIV_NUMBER_DOUBLE || kind2 == KIV_NUMBER_DOUBLE) {
	double d1 = OperandDouble(valuePtr, kind1);
	double d2 = OperandDouble(value2Ptr, kind2);
	double r = (opcode == INST_ADD) ? d1 + d2 : (opcode == INST_SUB)
		? d1 - d2 : (opcode == INST_MULT) ? d1 * d2 : d1 / d2;

	if (std::isnan(r)) {
	    KivExprFloatError(interp, r);
	    return NULL;
	}
	return DoubleResult(valuePtr, r);
    }
    if (opcode == INST_DIV && kind2 == KIV_NUMBER_INT
	    && value2Ptr->internalRep.wideValue == 0) {
	return DivideByZero(interp);
    }

    mp_int b1, b2, r;
    mp_digit digits1[WIDE_DIGITS], digits2[WIDE_DIGITS];
    OperandView(valuePtr, kind1, &b1, digits1);
    OperandView(value2Ptr, kind2, &b2, digits2);
    MpCheck(mp_init_size(&r, std::max(b1.used, b2.used) + 1));
    switch (opcode) {
    case INST_ADD:
	MpCheck(mp_add(&b1, &b2, &r));
	break;
    case INST_SUB:
	MpCheck(mp_sub(&b1, &b2, &r));
	break;
    case INST_MULT:
	BigMultiply(&b1, &b2, &r);
	break;
    default: {
	mp_int rem;
	MpCheck(mp_init(&rem));
	MpCheck(mp_div(&b1, &b2, &r, &rem));
	if (!mp_iszero(&rem) && mp_isneg(&rem) != mp_isneg(&b2)) {
	    MpCheck(mp_decr(&r));
	}
	mp_clear(&rem);
    }
    }
    return BigResult(valuePtr, &r);
}

static Kiv_Obj *
ModOp(Kiv_Interp *interp, Kiv_Obj **constants, Kiv_Obj *valuePtr, int kind1,
	Kiv_Obj *value2Ptr, int kind2)
{
    if (kind2 == KIV_NUMBER_INT) {
	Kiv_WideInt w2 = value2Ptr->internalRep.wideValue;
	if (w2 == 0) {
	    return DivideByZero(interp);
	}
	if (w2 == 1 || w2 == -1) {
	    return constants[0];
	}
    }
    if (kind1 == KIV_NUMBER_INT && valuePtr->internalRep.wideValue == 0) {
	return constants[0];
    }

    mp_int b1, b2, r;
    OperandBignum(valuePtr, kind1, &b1);
    OperandBignum(value2Ptr, kind2, &b2);
    MpCheck(mp_init(&r));
    MpCheck(mp_div(&b1, &b2, NULL, &r));
    if (!mp_iszero(&r) && mp_isneg(&r) != mp_isneg(&b2)) {
	MpCheck(mp_add(&r, &b2, &r));
    }
    mp_clear_multi(&b1, &b2, NULL);
    return BigResult(valuePtr, &r);
}

static Kiv_Obj *
ShiftOp(Kiv_Interp *interp, int opcode, Kiv_Obj **constants,
	Kiv_Obj *valuePtr, int kind1, Kiv_Obj *value2Ptr, int kind2)
{
    if (OperandIsNegative(value2Ptr, kind2)) {
	return ArithError(interp, "negative shift argument", NULL);
    }
    if (kind1 == KIV_NUMBER_INT && valuePtr->internalRep.wideValue == 0) {
	return constants[0];
    }
    bool hugeCount = (kind2 == KIV_NUMBER_BIG
	    || value2Ptr->internalRep.wideValue > INT_MAX);
    if (opcode == INST_LSHIFT && hugeCount) {
	return ArithError(interp, "integer value too large to represent", NULL);
    }
    if (hugeCount) {
	return OperandIsNegative(valuePtr, kind1) ? WideResult(valuePtr, -1)
		: constants[0];
    }

    int count = (int) value2Ptr->internalRep.wideValue;
    Kiv_WideInt w;
    if (kind1 == KIV_NUMBER_INT && WideArith(opcode,
	    valuePtr->internalRep.wideValue, count, &w)) {
	return WideResult(valuePtr, w);
    }
    mp_int b1, r;
    OperandBignum(valuePtr, kind1, &b1);
    MpCheck(mp_init(&r));
    if (opcode == INST_LSHIFT) {
	MpCheck(mp_mul_2d(&b1, count, &r));
    } else {
	MpCheck(mp_signed_rsh(&b1, count, &r));
    }
    mp_clear(&b1);
    return BigResult(valuePtr, &r);
}

static Kiv_Obj *
BitwiseOp(int opcode, Kiv_Obj *valuePtr, int kind1, Kiv_Obj *value2Ptr,
	int kind2)
{
    mp_int b1, b2, r;

    OperandBignum(valuePtr, kind1, &b1);
    OperandBignum(value2Ptr, kind2, &b2);
    MpCheck(mp_init(&r));
    switch (opcode) {
    case INST_BITOR:
	MpCheck(mp_or(&b1, &b2, &r));
	break;
    case INST_BITXOR:
	MpCheck(mp_xor(&b1, &b2, &r));
	break;
    default:
	MpCheck(mp_and(&b1, &b2, &r));
    }
    mp_clear_multi(&b1, &b2, NULL);
    return BigResult(valuePtr, &r);
}

static Kiv_Obj *
ExponOp(Kiv_Interp *interp, Kiv_Obj **constants, Kiv_Obj *valuePtr,
	int kind1, Kiv_Obj *value2Ptr, int kind2)
{
    if (kind1 == KIV_NUMBER_DOUBLE || kind2 == KIV_NUMBER_DOUBLE) {
	double d1 = OperandDouble(valuePtr, kind1);
	double d2 = OperandDouble(value2Ptr, kind2);

	if (d1 == 0.0 && d2 < 0.0) {
	    return ZeroToNegativePower(interp);
	}
	errno = 0;
	double r = pow(d1, d2);
	if (std::isnan(r)) {
	    KivExprFloatError(interp, r);
	    return NULL;
	}
	return DoubleResult(valuePtr, r);
    }

    bool negative = OperandIsNegative(value2Ptr, kind2);
    bool odd;
    if (kind2 == KIV_NUMBER_INT) {
	Kiv_WideInt w2 = value2Ptr->internalRep.wideValue;
	if (w2 == 0) {
	    return constants[1];
	}
	if (w2 == 1) {
	    return valuePtr;
	}
	odd = (w2 & 1) != 0;
    } else {
	mp_int view;
	KivUnpackBignum(value2Ptr, &view);
	odd = mp_isodd(&view);
    }
    if (kind1 == KIV_NUMBER_INT) {
	switch (valuePtr->internalRep.wideValue) {
	case 0:
	    return negative ? ZeroToNegativePower(interp) : constants[0];
	case 1:
	    return constants[1];
	case -1:
	    return odd ? WideResult(valuePtr, -1) : constants[1];
	}
    }
    if (negative) {
	return constants[0];
    }
    if (kind2 == KIV_NUMBER_BIG
	    || value2Ptr->internalRep.wideValue >= BIG_EXPONENT_LIMIT) {
	return ArithError(interp, "exponent too large", NULL);
    }

    mp_int b1, r;
    OperandBignum(valuePtr, kind1, &b1);
    MpCheck(mp_init(&r));
    MpCheck(mp_expt_u32(&b1, (uint32_t) value2Ptr->internalRep.wideValue,
	    &r));
    mp_clear(&b1);
    return BigResult(valuePtr, &r);
}

static Kiv_Obj *
ExecuteExtendedBinaryMathOp(Kiv_Interp *interp, int opcode,
	Kiv_Obj **constants, Kiv_Obj *valuePtr, Kiv_Obj *value2Ptr)
{
    bool integersOnly = (opcode == INST_MOD || opcode == INST_LSHIFT
	    || opcode == INST_RSHIFT || opcode == INST_BITOR
	    || opcode == INST_BITXOR || opcode == INST_BITAND);
    int kind1 = NumberKind(valuePtr);

    if (kind1 == 0 || kind1 == KIV_NUMBER_NAN
	    || (integersOnly && kind1 == KIV_NUMBER_DOUBLE)) {
	return IllegalOperand(interp, opcode, valuePtr);
    }
    int kind2 = NumberKind(value2Ptr);
    if (kind2 == 0 || kind2 == KIV_NUMBER_NAN
	    || (integersOnly && kind2 == KIV_NUMBER_DOUBLE)) {
	return IllegalOperand(interp, opcode, value2Ptr);
    }

    switch (opcode) {
    case INST_MOD:
	return ModOp(interp, constants, valuePtr, kind1, value2Ptr, kind2);
    case INST_LSHIFT: case INST_RSHIFT:
	return ShiftOp(interp, opcode, constants, valuePtr, kind1, value2Ptr,
		kind2);
    case INST_BITOR: case INST_BITXOR: case INST_BITAND:
	return BitwiseOp(opcode, valuePtr, kind1, value2Ptr, kind2);
    case INST_EXPON:
	return ExponOp(interp, constants, valuePtr, kind1, value2Ptr, kind2);
    case INST_ADD: case INST_SUB: case INST_MULT: case INST_DIV:
	return ArithOp(interp, opcode, valuePtr, kind1, value2Ptr, kind2);
    default:
	Kiv_Panic("unexpected opcode");
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompareTwoNumbers --
 *
 *	Orders two numbers (neither NaN) exactly, whatever their kinds:
 *	-1, 0 or 1.
 *
 *----------------------------------------------------------------------
 */

static int
Sign(bool negative)
{
    return negative ? -1 : 1;
}

static int
CompareWides(Kiv_WideInt a, Kiv_WideInt b)
{
    return (a < b) ? -1 : (a > b);
}

static int
CompareDoubles(double a, double b)
{
    return (a < b) ? -1 : (a > b);
}

/* An integer against a double, without losing either's precision. */
static int
CompareWideDouble(Kiv_WideInt w, double d)
{
    double wd = (double) w;
    double intPart;

    if ((wd != TWO_TO_THE_63 && (Kiv_WideInt) wd == w)
	    || modf(d, &intPart) != 0.0) {
	return CompareDoubles(wd, d);
    }
    if (d < -TWO_TO_THE_63) {
	return 1;
    }
    if (d >= TWO_TO_THE_63) {
	return -1;
    }
    return CompareWides(w, (Kiv_WideInt) d);
}

/* A big integer (beyond the 64-bit range) against a double. */
static int
CompareBigDouble(const mp_int *bigPtr, double d)
{
    if (std::isinf(d) || (d > -TWO_TO_THE_63 && d < TWO_TO_THE_63)) {
	return std::isinf(d) ? -Sign(d < 0) : Sign(mp_isneg(bigPtr));
    }
    mp_int dBig;
    Kiv_InitBignumFromDouble(NULL, d, &dBig);
    mp_ord ord = mp_cmp(bigPtr, &dBig);
    mp_clear(&dBig);
    return (ord == MP_LT) ? -1 : (ord == MP_GT);
}

int
KivCompareTwoNumbers(Kiv_Obj *valuePtr, Kiv_Obj *value2Ptr)
{
    int kind1 = NumberKind(valuePtr), kind2 = NumberKind(value2Ptr);
    mp_int big1, big2;

    switch (kind1 * 8 + kind2) {
    case KIV_NUMBER_INT * 8 + KIV_NUMBER_INT:
	return CompareWides(valuePtr->internalRep.wideValue,
		value2Ptr->internalRep.wideValue);
    case KIV_NUMBER_INT * 8 + KIV_NUMBER_DOUBLE:
	return CompareWideDouble(valuePtr->internalRep.wideValue,
		value2Ptr->internalRep.doubleValue);
    case KIV_NUMBER_DOUBLE * 8 + KIV_NUMBER_INT:
	return -CompareWideDouble(value2Ptr->internalRep.wideValue,
		valuePtr->internalRep.doubleValue);
    case KIV_NUMBER_DOUBLE * 8 + KIV_NUMBER_DOUBLE:
	return CompareDoubles(valuePtr->internalRep.doubleValue,
		value2Ptr->internalRep.doubleValue);
    case KIV_NUMBER_INT * 8 + KIV_NUMBER_BIG:
	return -Sign(OperandIsNegative(value2Ptr, kind2));
    case KIV_NUMBER_BIG * 8 + KIV_NUMBER_INT:
	return Sign(OperandIsNegative(valuePtr, kind1));
    case KIV_NUMBER_BIG * 8 + KIV_NUMBER_DOUBLE:
	KivUnpackBignum(valuePtr, &big1);
	return CompareBigDouble(&big1, value2Ptr->internalRep.doubleValue);
    case KIV_NUMBER_DOUBLE * 8 + KIV_NUMBER_BIG:
	KivUnpackBignum(value2Ptr, &big2);
	return -CompareBigDouble(&big2, valuePtr->internalRep.doubleValue);
    case KIV_NUMBER_BIG * 8 + KIV_NUMBER_BIG: {
	KivUnpackBignum(valuePtr, &big1);
	KivUnpackBignum(value2Ptr, &big2);
	mp_ord ord = mp_cmp(&big1, &big2);
	return (ord == MP_LT) ? -1 : (ord == MP_GT);
    }
    default:
	Kiv_Panic("unexpected number type");
    }
}

/*
 * The truth of eq, neq, lt, gt, le or ge: numeric when both operands are
 * numbers (NaN is unequal to everything), else by string.
 */

static int
CompareOperands(int opcode, Kiv_Obj *valuePtr, Kiv_Obj *value2Ptr)
{
    int kind1 = NumberKind(valuePtr);
    int kind2 = kind1 ? NumberKind(value2Ptr) : 0;
    int cmp;

    if (kind1 != 0 && kind2 != 0) {
	if (kind1 == KIV_NUMBER_NAN || kind2 == KIV_NUMBER_NAN) {
	    return opcode == INST_NEQ;
	}
	cmp = KivCompareTwoNumbers(valuePtr, value2Ptr);
    } else if (opcode == INST_EQ || opcode == INST_NEQ) {
	cmp = !ValuesEqualAsStrings(valuePtr, value2Ptr);
    } else {
	cmp = CompareAsStrings(valuePtr, value2Ptr);
    }
    return ComparisonHolds(opcode, cmp);
}

/* The truth value of an operand of lor, land or not. */
static inline int
LogicalOperand(Kiv_Interp *interp, int opcode, Kiv_Obj *valuePtr,
	int *truthPtr)
{
    if (valuePtr->typePtr == &kivIntType
	    || valuePtr->typePtr == &kivBooleanStringType) {
	*truthPtr = valuePtr->internalRep.wideValue != 0;
	return KIV_OK;
    }
    if (Kiv_GetBooleanFromObj(NULL, valuePtr, truthPtr) == KIV_OK) {
	return KIV_OK;
    }
    IllegalOperand(interp, opcode, valuePtr);
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * ExecuteExtendedUnaryMathOp / ConvertToNumeric --
 *
 *	uminus and bitnot beyond the 64-bit fast path; uplus and
 *	tryCvtToNumeric, which give a number without its string form.
 *	Results as for ExecuteExtendedBinaryMathOp.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Obj *
ExecuteExtendedUnaryMathOp(Kiv_Interp *interp, int opcode, Kiv_Obj *valuePtr)
{
    int kind = NumberKind(valuePtr);

    if (kind == 0 || kind == KIV_NUMBER_NAN
	    || (opcode == INST_BITNOT && kind == KIV_NUMBER_DOUBLE)) {
	return IllegalOperand(interp, opcode, valuePtr);
    }
    if (kind == KIV_NUMBER_DOUBLE) {
	return DoubleResult(valuePtr, -valuePtr->internalRep.doubleValue);
    }
    if (kind == KIV_NUMBER_INT && opcode == INST_BITNOT) {
	return WideResult(valuePtr, ~valuePtr->internalRep.wideValue);
    }

    mp_int big;
    OperandBignum(valuePtr, kind, &big);
    if (opcode == INST_BITNOT) {
	MpCheck(mp_complement(&big, &big));
    } else {
	MpCheck(mp_neg(&big, &big));
    }
    return BigResult(valuePtr, &big);
}

static Kiv_Obj *
ConvertToNumeric(Kiv_Interp *interp, int opcode, Kiv_Obj *valuePtr)
{
    int kind = NumberKind(valuePtr);

    if (kind == 0 || kind == KIV_NUMBER_NAN) {
	if (opcode == INST_UPLUS) {
	    return IllegalOperand(interp, opcode, valuePtr);
	}
	if (kind == KIV_NUMBER_NAN) {
	    KivExprFloatError(interp, valuePtr->internalRep.doubleValue);
	    return NULL;
	}
	return valuePtr;
    }
    if (valuePtr->bytes == NULL) {
	return valuePtr;
    }
    if (Kiv_IsShared(valuePtr)) {
	valuePtr = Kiv_DuplicateObj(valuePtr);
    }
    Kiv_InvalidateStringRep(valuePtr);
    return valuePtr;
}

/*
 *----------------------------------------------------------------------
 *
 * The math functions: the commands of ::kiv::mathfunc. Each checks its
 * argument count, reads its arguments as numbers and leaves its result
 * in the interpreter.
 *
 *----------------------------------------------------------------------
 */

static int
MathFuncArgs(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], int wanted)
{
    if (objc == wanted + 1) {
	return KIV_OK;
    }
    const char *name = Kiv_GetString(objv[0]);
    for (const char *p = name; *p != '\0'; p++) {
	if (p[0] == ':' && p[1] == ':') {
	    name = p + 2;
	}
    }
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("too %s arguments for math "
	    "function \"%s\"", (objc <= wanted) ? "few" : "many", name));
    Kiv_SetErrorCode(interp, "KIV", "WRONGARGS", (char *) NULL);
    return KIV_ERROR;
}

/* An argument as a number of a known kind; NaN refused with its message. */
static int
NumberArg(Kiv_Interp *interp, Kiv_Obj *objPtr, int *kindPtr)
{
    ClientData ptr;

    if (KivGetNumberFromObj(interp, objPtr, &ptr, kindPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    if (*kindPtr == KIV_NUMBER_NAN) {
	double d;
	return Kiv_GetDoubleFromObj(interp, objPtr, &d);
    }
    return KIV_OK;
}

/*
 * A library function's double result: NaN or an error indicator is an
 * error, except that overflow to an infinity and underflow towards zero
 * are results.
 */

static int
DoubleFuncResult(Kiv_Interp *interp, double d)
{
    if (std::isnan(d) || (errno != 0 && !(errno == ERANGE
	    && (std::isinf(d) || fabs(d) < DBL_MIN)))) {
	KivExprFloatError(interp, d);
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewDoubleObj(d));
    return KIV_OK;
}

static int
ExprUnaryFunc(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    const KivMathFunc *funcPtr = (const KivMathFunc *) clientData;
    double d;

    if (MathFuncArgs(interp, objc, objv, 1) != KIV_OK
	    || Kiv_GetDoubleFromObj(interp, objv[1], &d) != KIV_OK) {
	return KIV_ERROR;
    }
    errno = 0;
    return DoubleFuncResult(interp, funcPtr->unaryFn(d));
}

static int
ExprBinaryFunc(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    const KivMathFunc *funcPtr = (const KivMathFunc *) clientData;
    double d1, d2;

    if (MathFuncArgs(interp, objc, objv, 2) != KIV_OK
	    || Kiv_GetDoubleFromObj(interp, objv[1], &d1) != KIV_OK
	    || Kiv_GetDoubleFromObj(interp, objv[2], &d2) != KIV_OK) {
	return KIV_ERROR;
    }
    errno = 0;
    return DoubleFuncResult(interp, funcPtr->binaryFn(d1, d2));
}

static int
ExprAbsFunc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr = objv[1];
    int kind;

    if (MathFuncArgs(interp, objc, objv, 1) != KIV_OK
	    || NumberArg(interp, valuePtr, &kind) != KIV_OK) {
	return KIV_ERROR;
    }
    if (kind == KIV_NUMBER_DOUBLE) {
	double d = valuePtr->internalRep.doubleValue;
	if (d < 0.0 || (d == 0.0 && std::signbit(d))) {
	    valuePtr = Kiv_NewDoubleObj(-d);
	}
    } else if (kind == KIV_NUMBER_INT) {
	Kiv_WideInt w = valuePtr->internalRep.wideValue;
	if (w == INT64_MIN) {
	    mp_int big;
	    MpCheck(mp_init_u64(&big, (uint64_t) INT64_MAX + 1));
	    valuePtr = Kiv_NewBignumObj(&big);
	} else if (w < 0 || (w == 0 && valuePtr->bytes != NULL
		&& memchr(valuePtr->bytes, '-', valuePtr->length) != NULL)) {
	    valuePtr = Kiv_NewWideIntObj(-w);
	}
    } else if (OperandIsNegative(valuePtr, kind)) {
	mp_int big;
	OperandBignum(valuePtr, kind, &big);
	MpCheck(mp_neg(&big, &big));
	valuePtr = Kiv_NewBignumObj(&big);
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}

static int
ExprBoolFunc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    int value;

    if (MathFuncArgs(interp, objc, objv, 1) != KIV_OK
	    || Kiv_GetBooleanFromObj(interp, objv[1], &value) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewBooleanObj(value));
    return KIV_OK;
}

/* ceil and floor: an integer of any size is rounded to a double upwards
 * (ceil) or downwards (floor). */
static int
ExprCeilFloor(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], bool up)
{
    int kind;

    if (MathFuncArgs(interp, objc, objv, 1) != KIV_OK
	    || NumberArg(interp, objv[1], &kind) != KIV_OK) {
	return KIV_ERROR;
    }
    double d;
    if (kind == KIV_NUMBER_DOUBLE) {
	d = objv[1]->internalRep.doubleValue;
	d = up ? ceil(d) : floor(d);
    } else {
	mp_int big;
	OperandBignum(objv[1], kind, &big);
	d = up ? KivCeil(&big) : KivFloor(&big);
	mp_clear(&big);
    }
    Kiv_SetObjResult(interp, Kiv_NewDoubleObj(d));
    return KIV_OK;
}

static int
ExprCeilFunc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    return ExprCeilFloor(interp, objc, objv, true);
}

static int
ExprFloorFunc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    return ExprCeilFloor(interp, objc, objv, false);
}

static int
ExprDoubleFunc(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    double d;

    if (MathFuncArgs(interp, objc, objv, 1) != KIV_OK
	    || Kiv_GetDoubleFromObj(interp, objv[1], &d) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewDoubleObj(d));
    return KIV_OK;
}

/* The integer part of a finite double, as an integer of any size. */
static Kiv_Obj *
DoubleToInteger(Kiv_Interp *interp, double d)
{
    if (fabs(d) < TWO_TO_THE_63) {
	return Kiv_NewWideIntObj((Kiv_WideInt) d);
    }
    mp_int big;
    if (Kiv_InitBignumFromDouble(interp, d, &big) != KIV_OK) {
	return NULL;
    }
    return Kiv_NewBignumObj(&big);
}

/* The argument of entier, int and wide as an integer of any size. */
static Kiv_Obj *
IntegerPart(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    int kind;

    if (MathFuncArgs(interp, objc, objv, 1) != KIV_OK
	    || NumberArg(interp, objv[1], &kind) != KIV_OK) {
	return NULL;
    }
    if (kind == KIV_NUMBER_DOUBLE) {
	return DoubleToInteger(interp, objv[1]->internalRep.doubleValue);
    }
    return objv[1];
}

static int
ExprEntierFunc(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *resultPtr = IntegerPart(interp, objc, objv);

    if (resultPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/* int and wide: the integer part reduced to its low 64 bits, signed. */
static int
ExprWideFunc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr = IntegerPart(interp, objc, objv);

    if (valuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *holdPtr = valuePtr;
    Kiv_IncrRefCount(holdPtr);
    Kiv_WideInt w;
    if (NumberKind(valuePtr) == KIV_NUMBER_BIG) {
	mp_int view;
	KivUnpackBignum(valuePtr, &view);
	w = mp_get_i64(&view);
    } else {
	w = valuePtr->internalRep.wideValue;
    }
    Kiv_DecrRefCount(holdPtr);
    Kiv_SetObjResult(interp, Kiv_NewWideIntObj(w));
    return KIV_OK;
}

/* The integer square root of a 64-bit integer, exactly. */
static Kiv_WideInt
WideSqrt(Kiv_WideInt n)
{
    Kiv_WideUInt r = (Kiv_WideUInt) sqrt((double) n);

    while (r * r > (Kiv_WideUInt) n) {
	r--;
    }
    while ((r + 1) * (r + 1) <= (Kiv_WideUInt) n) {
	r++;
    }
    return (Kiv_WideInt) r;
}

static int
ExprIsqrtFunc(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr = IntegerPart(interp, objc, objv);

    if (valuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_IncrRefCount(valuePtr);
    int kind = NumberKind(valuePtr);
    int code = KIV_OK;
    if (OperandIsNegative(valuePtr, kind)) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"square root of negative argument", -1));
	Kiv_SetErrorCode(interp, "ARITH", "DOMAIN",
		"domain error: argument not in valid range", (char *) NULL);
	code = KIV_ERROR;
    } else if (kind == KIV_NUMBER_INT) {
	Kiv_SetObjResult(interp, Kiv_NewWideIntObj(
		WideSqrt(valuePtr->internalRep.wideValue)));
    } else {
	mp_int big;
	OperandBignum(valuePtr, kind, &big);
	MpCheck(mp_sqrt(&big, &big));
	Kiv_SetObjResult(interp, Kiv_NewBignumObj(&big));
    }
    Kiv_DecrRefCount(valuePtr);
    return code;
}

static int
ExprSqrtFunc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    int kind;

    if (MathFuncArgs(interp, objc, objv, 1) != KIV_OK
	    || NumberArg(interp, objv[1], &kind) != KIV_OK) {
	return KIV_ERROR;
    }
    double d = OperandDouble(objv[1], kind);
    if (kind == KIV_NUMBER_BIG && std::isinf(d) && d > 0) {
	mp_int big;
	OperandBignum(objv[1], kind, &big);
	MpCheck(mp_sqrt(&big, &big));
	d = KivBignumToDouble(&big);
	mp_clear(&big);
	Kiv_SetObjResult(interp, Kiv_NewDoubleObj(d));
	return KIV_OK;
    }
    errno = 0;
    return DoubleFuncResult(interp, sqrt(d));
}

/* round: half away from zero; integers unchanged. */
static int
ExprRoundFunc(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int kind;

    if (MathFuncArgs(interp, objc, objv, 1) != KIV_OK
	    || NumberArg(interp, objv[1], &kind) != KIV_OK) {
	return KIV_ERROR;
    }
    if (kind != KIV_NUMBER_DOUBLE) {
	Kiv_SetObjResult(interp, objv[1]);
	return KIV_OK;
    }
    double d = objv[1]->internalRep.doubleValue;
    double magnitude = fabs(d);
    double whole = floor(magnitude);
    if (magnitude - whole >= 0.5) {
	whole += 1.0;
    }
    Kiv_Obj *resultPtr = DoubleToInteger(interp, std::signbit(d) ? -whole
	    : whole);
    if (resultPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/* min and max: the first of the smallest (largest) of one or more numbers. */
static int
ExprMinMax(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], int wantCmp)
{
    int kind;

    if (objc < 2) {
	return MathFuncArgs(interp, objc, objv, 1);
    }
    Kiv_Obj *bestPtr = objv[1];
    for (int i = 1; i < objc; i++) {
	if (NumberArg(interp, objv[i], &kind) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (KivCompareTwoNumbers(objv[i], bestPtr) == wantCmp) {
	    bestPtr = objv[i];
	}
    }
    Kiv_SetObjResult(interp, bestPtr);
    return KIV_OK;
}

static int
ExprMinFunc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    return ExprMinMax(interp, objc, objv, -1);
}

static int
ExprMaxFunc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    return ExprMinMax(interp, objc, objv, 1);
}

/*
 * Random numbers: a 31-bit Park-Miller minimal standard generator per
 * interpreter (multiplier 16807, modulus 2^31 - 1, by Schrage's method).
 */

#define RAND_IA		16807
#define RAND_IM		2147483647
#define RAND_IQ		127773
#define RAND_IR		2836
#define RAND_MASK	123459876

static void
SeedRandom(Interp *iPtr, Kiv_WideInt seed)
{
    iPtr->randSeed = (long) (seed & RAND_IM);
    if (iPtr->randSeed == 0 || iPtr->randSeed == RAND_IM) {
	iPtr->randSeed ^= RAND_MASK;
    }
    iPtr->flags |= RAND_SEED_INITIALIZED;
}

static double
NextRandom(Interp *iPtr)
{
    long tmp = iPtr->randSeed / RAND_IQ;

    iPtr->randSeed = RAND_IA * (iPtr->randSeed - tmp * RAND_IQ)
	    - RAND_IR * tmp;
    if (iPtr->randSeed < 0) {
	iPtr->randSeed += RAND_IM;
    }
    return (double) iPtr->randSeed / (double) RAND_IM;
}

static int
ExprRandFunc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;

    if (MathFuncArgs(interp, objc, objv, 0) != KIV_OK) {
	return KIV_ERROR;
    }
    if (!(iPtr->flags & RAND_SEED_INITIALIZED)) {
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	Kiv_WideInt clicks = (Kiv_WideInt) now.tv_sec * 1000000000
		+ now.tv_nsec;
	Kiv_WideInt thread = (Kiv_WideInt) (intptr_t) Kiv_GetCurrentThread()
		& RAND_IM;
	SeedRandom(iPtr, clicks + (thread << 12));
    }
    Kiv_SetObjResult(interp, Kiv_NewDoubleObj(NextRandom(iPtr)));
    return KIV_OK;
}

static int
ExprSrandFunc(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    Kiv_WideInt seed;

    if (MathFuncArgs(interp, objc, objv, 1) != KIV_OK) {
	return KIV_ERROR;
    }
    if (NumberKind(objv[1]) == KIV_NUMBER_BIG) {
	mp_int view;
	KivUnpackBignum(objv[1], &view);
	seed = mp_get_i64(&view);
    } else if (Kiv_GetWideIntFromObj(interp, objv[1], &seed) != KIV_OK) {
	return KIV_ERROR;
    }
    SeedRandom(iPtr, seed);
    Kiv_SetObjResult(interp, Kiv_NewDoubleObj(NextRandom(iPtr)));
    return KIV_OK;
}

#define UNARY(fn)	ExprUnaryFunc, static_cast<double (*)(double)>(fn), NULL
#define BINARY(fn)	ExprBinaryFunc, NULL, \
			static_cast<double (*)(double, double)>(fn)

const KivMathFunc kivMathFuncs[] = {
    {"abs",	ExprAbsFunc,	NULL,	NULL},
    {"acos",	UNARY(acos)},
    {"asin",	UNARY(asin)},
    {"atan",	UNARY(atan)},
    {"atan2",	BINARY(atan2)},
    {"bool",	ExprBoolFunc,	NULL,	NULL},
    {"ceil",	ExprCeilFunc,	NULL,	NULL},
    {"cos",	UNARY(cos)},
    {"cosh",	UNARY(cosh)},
    {"double",	ExprDoubleFunc,	NULL,	NULL},
    {"entier",	ExprEntierFunc,	NULL,	NULL},
    {"exp",	UNARY(exp)},
    {"floor",	ExprFloorFunc,	NULL,	NULL},
    {"fmod",	BINARY(fmod)},
    {"hypot",	BINARY(hypot)},
    {"int",	ExprWideFunc,	NULL,	NULL},
    {"isqrt",	ExprIsqrtFunc,	NULL,	NULL},
    {"log",	UNARY(log)},
    {"log10",	UNARY(log10)},
    {"max",	ExprMaxFunc,	NULL,	NULL},
    {"min",	ExprMinFunc,	NULL,	NULL},
    {"pow",	BINARY(pow)},
    {"rand",	ExprRandFunc,	NULL,	NULL},
    {"round",	ExprRoundFunc,	NULL,	NULL},
    {"sin",	UNARY(sin)},
    {"sinh",	UNARY(sinh)},
    {"sqrt",	ExprSqrtFunc,	NULL,	NULL},
    {"srand",	ExprSrandFunc,	NULL,	NULL},
    {"tan",	UNARY(tan)},
    {"tanh",	UNARY(tanh)},
    {"wide",	ExprWideFunc,	NULL,	NULL},
    {NULL,	NULL,		NULL,	NULL}
};

#undef UNARY
#undef BINARY

/*
 * The functions of callBuiltinFunc1, by index, with their argument
 * counts.
 */

static const struct {
    const char *name;			/* Function name. */
    int numArgs;			/* Arguments it takes from the stack. */
} builtinFuncTable[] = {
    {"acos", 1}, {"asin", 1}, {"atan", 1}, {"atan2", 2}, {"ceil", 1},
    {"cos", 1}, {"cosh", 1}, {"exp", 1}, {"floor", 1}, {"fmod", 2},
    {"hypot", 2}, {"log", 1}, {"log10", 1}, {"pow", 2}, {"sin", 1},
    {"sinh", 1}, {"sqrt", 1}, {"tan", 1}, {"tanh", 1}, {"abs", 1},
    {"double", 1}, {"int", 1}, {"rand", 0}, {"round", 1}, {"srand", 1},
    {"wide", 1}
};

/* The command name of a math function, for the function-call instructions. */
static Kiv_Obj *
MathFuncCommandName(const char *name, int length)
{
    Kiv_Obj *objPtr = Kiv_NewStringObj("::kiv::mathfunc::", -1);

    Kiv_AppendToObj(objPtr, name, length);
    return objPtr;
}

static int
BuiltinFuncArgs(int index, Kiv_Obj **namePtrPtr)
{
    if (index < 0 || index >= (int) (sizeof(builtinFuncTable)
	    / sizeof(builtinFuncTable[0]))) {
	Kiv_Panic("KivNRExecuteByteCode: unrecognized builtin function code "
		"%d", index);
    }
    *namePtrPtr = MathFuncCommandName(builtinFuncTable[index].name, -1);
    return builtinFuncTable[index].numArgs;
}
