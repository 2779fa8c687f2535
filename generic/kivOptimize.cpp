/*
 * kivOptimize.cpp --
 *
 *	The peephole optimiser run on every finished compilation. It turns
 *	instruction pairs that have no net effect into nops, threads jumps
 *	through nops and other jumps, and drops code that no path reaches
 *	after a done. None of it moves code, so offsets recorded elsewhere
 *	(the command map, exception ranges, auxiliary jump tables) stay
 *	valid; an instruction that something jumps to is never touched.
 */

#include "kivCompile.h"

/*
 * TargetSet --
 *
 *	The code offsets that some jump, command start or exception range may
 *	transfer control to, one flag per offset up to and including the end
 *	of the code.
 */

struct TargetSet {
    unsigned char *isTarget;		/* One flag per offset. */
    int size;				/* Offsets covered. */
};

static void
AddTarget(TargetSet *setPtr, long offset)
{
    if (offset >= 0 && offset < setPtr->size) {
	setPtr->isTarget[offset] = 1;
    }
}

static bool
IsTarget(const TargetSet *setPtr, long offset)
{
    return offset >= setPtr->size || offset < 0 || setPtr->isTarget[offset];
}

static int
InstLength(const unsigned char *pc)
{
    return kivInstructionTable[*pc].numBytes;
}

static void
LocateTargetAddresses(CompileEnv *envPtr, TargetSet *setPtr)
{
    unsigned char *codeStart = envPtr->codeStart;
    long codeBytes = envPtr->codeNext - codeStart;

    setPtr->size = (int) codeBytes + 1;
    setPtr->isTarget = (unsigned char *) Kiv_Alloc((unsigned) setPtr->size);
    memset(setPtr->isTarget, 0, setPtr->size);
    for (int i = 0; i < envPtr->numCommands; i++) {
	AddTarget(setPtr, envPtr->cmdMapPtr[i].codeOffset);
    }
    for (unsigned char *pc = codeStart; pc < envPtr->codeNext;
	    pc += InstLength(pc)) {
	long offset = pc - codeStart;
	switch (*pc) {
	case INST_JUMP1: case INST_JUMP_TRUE1: case INST_JUMP_FALSE1:
	    AddTarget(setPtr, offset + KivGetInt1AtPtr(pc + 1));
	    break;
	case INST_JUMP4: case INST_JUMP_TRUE4: case INST_JUMP_FALSE4:
	case INST_START_COMMAND:
	    AddTarget(setPtr, offset + KivGetInt4AtPtr(pc + 1));
	    break;
	case INST_BEGIN_CATCH4:
	    AddTarget(setPtr, envPtr->exceptArrayPtr[
		    KivGetUInt4AtPtr(pc + 1)].codeOffset);
	    break;
	case INST_JUMP_TABLE: {
	    JumptableInfo *jtPtr = (JumptableInfo *) envPtr->auxDataArrayPtr[
		    KivGetUInt4AtPtr(pc + 1)].clientData;
	    Kiv_HashSearch search;
	    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&jtPtr->hashTable,
		    &search); hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
		AddTarget(setPtr, offset + PTR2INT(Kiv_GetHashValue(hPtr)));
	    }
	    break;
	}
	case INST_RETURN_CODE_BRANCH:
	    for (int code = KIV_ERROR; code <= KIV_CONTINUE; code++) {
		AddTarget(setPtr, offset + 2 * code - 1);
	    }
	    break;
	default:
	    break;
	}
    }
    AddTarget(setPtr, codeBytes);
    for (int i = 0; i < envPtr->exceptArrayNext; i++) {
	ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[i];
	if (rangePtr->type == CATCH_EXCEPTION_RANGE) {
	    AddTarget(setPtr, rangePtr->catchOffset);
	} else {
	    AddTarget(setPtr, rangePtr->breakOffset);
	    if (rangePtr->continueOffset >= 0) {
		AddTarget(setPtr, rangePtr->continueOffset);
	    }
	}
    }
}

static void
FreeTargetAddresses(TargetSet *setPtr)
{
    Kiv_Free((char *) setPtr->isTarget);
}

static bool
IsEmptyLiteral(CompileEnv *envPtr, unsigned int index)
{
    int numBytes;

    Kiv_GetStringFromObj(KivFetchLiteral(envPtr, index), &numBytes);
    return numBytes == 0;
}

/*
 * What part of the instruction at pc and its successor (size bytes on,
 * past any nops) has no effect: the number of bytes to blank, 0 if none.
 * A not before a conditional jump inverts the jump instead.
 */

static int
ZeroEffectBytes(CompileEnv *envPtr, unsigned char *pc, int size)
{
    unsigned char *nextPc = pc + size;
    int nextInst = *nextPc;

    switch (*pc) {
    case INST_PUSH1:
    case INST_PUSH4: {
	unsigned int index = (*pc == INST_PUSH1) ? KivGetUInt1AtPtr(pc + 1)
		: KivGetUInt4AtPtr(pc + 1);
	if (nextInst == INST_POP || (nextInst == INST_CONCAT1
		&& KivGetUInt1AtPtr(nextPc + 1) == 2
		&& IsEmptyLiteral(envPtr, index))) {
	    return size + InstLength(nextPc);
	}
	return 0;
    }
    case INST_NOT:
	switch (nextInst) {
	case INST_JUMP_TRUE1: *nextPc = INST_JUMP_FALSE1; return size;
	case INST_JUMP_FALSE1: *nextPc = INST_JUMP_TRUE1; return size;
	case INST_JUMP_TRUE4: *nextPc = INST_JUMP_FALSE4; return size;
	case INST_JUMP_FALSE4: *nextPc = INST_JUMP_TRUE4; return size;
	default: return 0;
	}
    case INST_TRY_CVT_TO_NUMERIC:
	if ((nextInst >= INST_JUMP_TRUE1 && nextInst <= INST_NOT)
		|| nextInst == INST_INCR_SCALAR1
		|| nextInst == INST_INCR_SCALAR_STK
		|| nextInst == INST_INCR_ARRAY1
		|| nextInst == INST_INCR_ARRAY_STK
		|| nextInst == INST_INCR_STK
		|| nextInst == INST_TRY_CVT_TO_NUMERIC
		|| nextInst == INST_EXPON) {
	    return size;
	}
	return 0;
    default:
	return 0;
    }
}

static void
ConvertZeroEffectToNOP(CompileEnv *envPtr)
{
    TargetSet targets;
    unsigned char *codeStart = envPtr->codeStart;
    int size;

    LocateTargetAddresses(envPtr, &targets);
    for (unsigned char *pc = codeStart; pc < envPtr->codeNext; pc += size) {
	size = InstLength(pc);
	while (!IsTarget(&targets, pc + size - codeStart)
		&& pc[size] == INST_NOP) {
	    size++;
	}
	if (IsTarget(&targets, pc + size - codeStart)) {
	    continue;
	}
	int blank = ZeroEffectBytes(envPtr, pc, size);
	if (blank > 0) {
	    memset(pc, INST_NOP, blank);
	    size = blank;
	}
    }
    FreeTargetAddresses(&targets);
}

/*
 * The offset a jump at pc with the given offset really lands on: followed
 * through nops and unconditional jumps, no further than a one-byte offset
 * reaches when short is set. A cycle of jumps leaves the offset as it is.
 */

static int
ThreadedOffset(CompileEnv *envPtr, unsigned char *pc, int offset, bool isShort)
{
    int original = offset;
    long limit = envPtr->codeNext - envPtr->codeStart;

    for (long steps = 0; offset != 0; steps++) {
	unsigned char *targetPc = pc + offset;
	int delta;
	if (steps > limit) {
	    return original;
	}
	switch (*targetPc) {
	case INST_NOP: delta = 1; break;
	case INST_JUMP1: delta = KivGetInt1AtPtr(targetPc + 1); break;
	case INST_JUMP4: delta = KivGetInt4AtPtr(targetPc + 1); break;
	default: return offset;
	}
	if (isShort && (offset + delta < -128 || offset + delta > 127)) {
	    return offset;
	}
	offset += delta;
    }
    return offset;
}

static void
AdvanceJumps(CompileEnv *envPtr)
{
    for (unsigned char *pc = envPtr->codeStart; pc < envPtr->codeNext;
	    pc += InstLength(pc)) {
	switch (*pc) {
	case INST_JUMP1: case INST_JUMP_TRUE1: case INST_JUMP_FALSE1:
	    KivStoreInt1AtPtr(ThreadedOffset(envPtr, pc,
		    KivGetInt1AtPtr(pc + 1), true), pc + 1);
	    break;
	case INST_JUMP4: case INST_JUMP_TRUE4: case INST_JUMP_FALSE4:
	    KivStoreInt4AtPtr(ThreadedOffset(envPtr, pc,
		    KivGetInt4AtPtr(pc + 1), false), pc + 1);
	    break;
	default:
	    break;
	}
    }
}

/*
 * Code after a done that nothing jumps to is unreachable: cut off at the
 * end of the code, blanked otherwise.
 */

static void
TrimUnreachable(CompileEnv *envPtr)
{
    TargetSet targets;
    unsigned char *codeStart = envPtr->codeStart;

    LocateTargetAddresses(envPtr, &targets);
    for (unsigned char *pc = codeStart; pc < envPtr->codeNext - 1;
	    pc += InstLength(pc)) {
	if (*pc != INST_DONE) {
	    continue;
	}
	int clear = 0;
	while (!IsTarget(&targets, pc + 1 + clear - codeStart)) {
	    clear += InstLength(pc + 1 + clear);
	}
	if (pc + 1 + clear >= envPtr->codeNext) {
	    envPtr->codeNext = pc + 1;
	} else {
	    memset(pc + 1, INST_NOP, clear);
	}
    }
    FreeTargetAddresses(&targets);
}

void
KivOptimizeBytecode(CompileEnv *envPtr)
{
    ConvertZeroEffectToNOP(envPtr);
    AdvanceJumps(envPtr);
    TrimUnreachable(envPtr);
}
