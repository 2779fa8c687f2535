/*
 * kivCompile.h --
 *
 *	The records shared by the compiler, the optimiser, the literal table
 *	and the execution engine: the instruction set and its operand
 *	encodings, the ByteCode block, exception ranges, auxiliary data, the
 *	command location map, the line records of compiled scripts and the
 *	CompileEnv in which one compilation accumulates.
 */

#ifndef KIV_COMPILE_H
#define KIV_COMPILE_H

#include "kivInt.h"

#include <limits.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * The instruction set. The numbers are part of the stored format of
 * compiled code: an opcode keeps its number for ever.
 */

enum KivOpcode {
    INST_DONE = 0, INST_PUSH1 = 1, INST_PUSH4 = 2, INST_POP = 3,
    INST_DUP = 4, INST_CONCAT1 = 5, INST_INVOKE_STK1 = 6,
    INST_INVOKE_STK4 = 7, INST_EVAL_STK = 8, INST_EXPR_STK = 9,
    INST_LOAD_SCALAR1 = 10, INST_LOAD_SCALAR4 = 11,
    INST_LOAD_SCALAR_STK = 12, INST_LOAD_ARRAY1 = 13, INST_LOAD_ARRAY4 = 14,
    INST_LOAD_ARRAY_STK = 15, INST_LOAD_STK = 16, INST_STORE_SCALAR1 = 17,
    INST_STORE_SCALAR4 = 18, INST_STORE_SCALAR_STK = 19,
    INST_STORE_ARRAY1 = 20, INST_STORE_ARRAY4 = 21,
    INST_STORE_ARRAY_STK = 22, INST_STORE_STK = 23, INST_INCR_SCALAR1 = 24,
    INST_INCR_SCALAR_STK = 25, INST_INCR_ARRAY1 = 26,
    INST_INCR_ARRAY_STK = 27, INST_INCR_STK = 28, INST_INCR_SCALAR1_IMM = 29,
    INST_INCR_SCALAR_STK_IMM = 30, INST_INCR_ARRAY1_IMM = 31,
    INST_INCR_ARRAY_STK_IMM = 32, INST_INCR_STK_IMM = 33, INST_JUMP1 = 34,
    INST_JUMP4 = 35, INST_JUMP_TRUE1 = 36, INST_JUMP_TRUE4 = 37,
    INST_JUMP_FALSE1 = 38, INST_JUMP_FALSE4 = 39, INST_LOR = 40,
    INST_LAND = 41, INST_BITOR = 42, INST_BITXOR = 43, INST_BITAND = 44,
    INST_EQ = 45, INST_NEQ = 46, INST_LT = 47, INST_GT = 48, INST_LE = 49,
    INST_GE = 50, INST_LSHIFT = 51, INST_RSHIFT = 52, INST_ADD = 53,
    INST_SUB = 54, INST_MULT = 55, INST_DIV = 56, INST_MOD = 57,
    INST_UPLUS = 58, INST_UMINUS = 59, INST_BITNOT = 60, INST_NOT = 61,
    INST_CALL_BUILTIN_FUNC1 = 62, INST_CALL_FUNC1 = 63,
    INST_TRY_CVT_TO_NUMERIC = 64, INST_BREAK = 65, INST_CONTINUE = 66,
    INST_FOREACH_START4 = 67, INST_FOREACH_STEP4 = 68,
    INST_BEGIN_CATCH4 = 69, INST_END_CATCH = 70, INST_PUSH_RESULT = 71,
    INST_PUSH_RETURN_CODE = 72, INST_STREQ = 73, INST_STRNEQ = 74,
    INST_STRCMP = 75, INST_STRLEN = 76, INST_STRINDEX = 77,
    INST_STRMATCH = 78, INST_LIST = 79, INST_LIST_INDEX = 80,
    INST_LIST_LENGTH = 81, INST_APPEND_SCALAR1 = 82,
    INST_APPEND_SCALAR4 = 83, INST_APPEND_ARRAY1 = 84,
    INST_APPEND_ARRAY4 = 85, INST_APPEND_ARRAY_STK = 86,
    INST_APPEND_STK = 87, INST_LAPPEND_SCALAR1 = 88,
    INST_LAPPEND_SCALAR4 = 89, INST_LAPPEND_ARRAY1 = 90,
    INST_LAPPEND_ARRAY4 = 91, INST_LAPPEND_ARRAY_STK = 92,
    INST_LAPPEND_STK = 93, INST_LINDEX_MULTI = 94, INST_OVER = 95,
    INST_LSET_LIST = 96, INST_LSET_FLAT = 97, INST_RETURN_IMM = 98,
    INST_EXPON = 99, INST_EXPAND_START = 100, INST_EXPAND_STK_TOP = 101,
    INST_INVOKE_EXPANDED = 102, INST_LIST_INDEX_IMM = 103,
    INST_LIST_RANGE_IMM = 104, INST_START_COMMAND = 105, INST_LIST_IN = 106,
    INST_LIST_NOT_IN = 107, INST_PUSH_RETURN_OPTS = 108,
    INST_RETURN_STK = 109, INST_DICT_GET = 110, INST_DICT_SET = 111,
    INST_DICT_UNSET = 112, INST_DICT_INCR_IMM = 113, INST_DICT_APPEND = 114,
    INST_DICT_LAPPEND = 115, INST_DICT_FIRST = 116, INST_DICT_NEXT = 117,
    INST_DICT_DONE = 118, INST_DICT_UPDATE_START = 119,
    INST_DICT_UPDATE_END = 120, INST_JUMP_TABLE = 121, INST_UPVAR = 122,
    INST_NSUPVAR = 123, INST_VARIABLE = 124, INST_SYNTAX = 125,
    INST_REVERSE = 126, INST_REGEXP = 127, INST_EXIST_SCALAR = 128,
    INST_EXIST_ARRAY = 129, INST_EXIST_ARRAY_STK = 130, INST_EXIST_STK = 131,
    INST_NOP = 132, INST_RETURN_CODE_BRANCH = 133, INST_UNSET_SCALAR = 134,
    INST_UNSET_ARRAY = 135, INST_UNSET_ARRAY_STK = 136, INST_UNSET_STK = 137,
    INST_DICT_EXPAND = 138, INST_DICT_RECOMBINE_STK = 139,
    INST_DICT_RECOMBINE_IMM = 140, INST_DICT_EXISTS = 141,
    INST_VERIFY_DICT = 142, INST_STRMAP = 143, INST_STRFIND = 144,
    INST_STRRFIND = 145, INST_STRRANGE_IMM = 146, INST_STRRANGE = 147,
    INST_YIELD = 148, INST_CORO_NAME = 149, INST_TAILCALL = 150,
    INST_NS_CURRENT = 151, INST_INFO_LEVEL_NUM = 152,
    INST_INFO_LEVEL_ARGS = 153, INST_RESOLVE_COMMAND = 154,
    INST_KIVOO_SELF = 155, INST_KIVOO_CLASS = 156, INST_KIVOO_NS = 157,
    INST_KIVOO_IS_OBJECT = 158, INST_ARRAY_EXISTS_STK = 159,
    INST_ARRAY_EXISTS_IMM = 160, INST_ARRAY_MAKE_STK = 161,
    INST_ARRAY_MAKE_IMM = 162, INST_INVOKE_REPLACE = 163,
    INST_LIST_CONCAT = 164, INST_EXPAND_DROP = 165,
    INST_LAST = 166
};

/*
 * Operand kinds, numbered as the instruction table stores them. Multi-byte
 * operands are big-endian. IDX4 is an end-relative index: >= 0 from the
 * start, -1 before the first element, -2 "end", below that end-(-v-2).
 */

enum InstOperandType {
    OPERAND_NONE = 0,			/* No operand. */
    OPERAND_INT1 = 1,			/* Signed byte; short jump offset. */
    OPERAND_INT4 = 2,			/* Signed word; long jump offset. */
    OPERAND_UINT1 = 3,			/* Unsigned byte: count or index. */
    OPERAND_UINT4 = 4,			/* Unsigned word: count or index. */
    OPERAND_IDX4 = 5,			/* End-relative index. */
    OPERAND_LVT1 = 6,			/* Local variable index, one byte. */
    OPERAND_LVT4 = 7,			/* The same, four bytes. */
    OPERAND_AUX4 = 8			/* Auxiliary data index. */
};

/* Stack effect "pops the first operand's count and pushes one". */
#define KIV_STACK_VARIABLE INT_MIN

#define KIV_END_INDEX		(-2)	/* IDX4 encoding of "end". */
#define KIV_BEFORE_FIRST_INDEX	(-1)	/* IDX4: before the first element. */

/*
 * InstructionDesc --
 *
 *	One row of the instruction table, indexed by opcode.
 */

typedef struct InstructionDesc {
    const char *name;			/* Name; NULL ends the table. */
    int numBytes;			/* Length including operands. */
    int stackEffect;			/* Net change, or KIV_STACK_VARIABLE. */
    int numOperands;			/* 0, 1 or 2. */
    InstOperandType opTypes[2];		/* Kinds of the operands. */
} InstructionDesc;

extern const InstructionDesc kivInstructionTable[];

const InstructionDesc *KivGetInstructionTable(void);

/*
 * Operand access: big-endian reads and writes at a code position.
 */

static inline int
KivGetInt1AtPtr(const unsigned char *p)
{
    return (int) (signed char) p[0];
}

static inline unsigned int
KivGetUInt1AtPtr(const unsigned char *p)
{
    return p[0];
}

static inline unsigned int
KivGetUInt4AtPtr(const unsigned char *p)
{
    return ((unsigned int) p[0] << 24) | ((unsigned int) p[1] << 16)
	    | ((unsigned int) p[2] << 8) | p[3];
}

static inline int
KivGetInt4AtPtr(const unsigned char *p)
{
    return (int) KivGetUInt4AtPtr(p);
}

static inline void
KivStoreInt1AtPtr(int i, unsigned char *p)
{
    p[0] = (unsigned char) i;
}

static inline void
KivStoreInt4AtPtr(int i, unsigned char *p)
{
    unsigned int u = (unsigned int) i;

    p[0] = (unsigned char) (u >> 24);
    p[1] = (unsigned char) (u >> 16);
    p[2] = (unsigned char) (u >> 8);
    p[3] = (unsigned char) u;
}

/* ------------------------------------------------------------------------
 * Exception ranges: where break, continue and caught errors go.
 */

#define LOOP_EXCEPTION_RANGE	0
#define CATCH_EXCEPTION_RANGE	1

/*
 * ExceptionRange --
 *
 *	Seven 32-bit integers, stored as such in the ByteCode block. Offsets
 *	are absolute code offsets, -1 when unset. A loop range has a break
 *	offset and may have a continue offset; a catch range has a catch
 *	offset.
 */

typedef struct ExceptionRange {
    int type;				/* LOOP_ or CATCH_EXCEPTION_RANGE. */
    int nestingLevel;			/* Ranges enclosing it at compile time. */
    int codeOffset;			/* First instruction it covers. */
    int numCodeBytes;			/* Bytes covered; -1 while open. */
    int breakOffset;			/* Loop: where break goes. */
    int continueOffset;			/* Loop: where continue goes, or -1. */
    int catchOffset;			/* Catch: where errors go. */
} ExceptionRange;

/*
 * ExceptionAux --
 *
 *	Compile-time companion of one exception range: the stack state at
 *	its creation and the jumps of break and continue still to patch.
 */

typedef struct ExceptionAux {
    int supportsContinue;		/* 1 unless continue passes outwards. */
    int stackDepth;			/* Stack depth at creation. */
    int expandTarget;			/* Expansions open at creation. */
    int expandTargetDepth;		/* Stack depth at which an expansion
					 * begun inside began, or -1. */
    int numBreakTargets;		/* Break jumps to patch: count, */
    int allocBreakTargets;		/* room, */
    unsigned int *breakTargets;		/* and their code offsets. */
    int numContinueTargets;		/* The same for continue. */
    int allocContinueTargets;
    unsigned int *continueTargets;
} ExceptionAux;

/* ------------------------------------------------------------------------
 * Auxiliary data: what an instruction needs beyond its operands.
 */

typedef ClientData (AuxDataDupProc)(ClientData clientData);
typedef void (AuxDataFreeProc)(ClientData clientData);
typedef void (AuxDataPrintProc)(ClientData clientData, Kiv_Obj *appendObj,
	struct ByteCode *codePtr, unsigned int pcOffset);

/*
 * AuxDataType --
 *
 *	A kind of auxiliary data, registered by name process-wide.
 */

typedef struct AuxDataType {
    const char *name;			/* Registry key. */
    AuxDataDupProc *dupProc;		/* Deep copy. */
    AuxDataFreeProc *freeProc;		/* Release. */
    AuxDataPrintProc *printProc;	/* Disassembly text, or NULL. */
} AuxDataType;

/*
 * AuxData --
 *
 *	One item, 16 bytes in the ByteCode block.
 */

typedef struct AuxData {
    const AuxDataType *type;		/* Its kind. */
    ClientData clientData;		/* Its data, owned by the item. */
} AuxData;

/*
 * ForeachInfo --
 *
 *	The "ForeachInfo" client data: the temporaries holding the value
 *	lists and the loop counter, and the variables of each list.
 */

typedef struct ForeachVarList {
    int numVars;			/* Variables of this list, */
    int varIndexes[1];			/* their local indexes (more follow). */
} ForeachVarList;

typedef struct ForeachInfo {
    int numLists;			/* Value lists. */
    unsigned int firstValueTemp;	/* Temporary of the first value list;
					 * the others follow. */
    unsigned int loopCtTemp;		/* Temporary of the loop counter. */
    ForeachVarList *varLists[1];	/* One per value list (more follow),
					 * each allocated separately. */
} ForeachInfo;

/*
 * JumptableInfo --
 *
 *	The "JumptableInfo" client data: match string -> jump offset
 *	relative to the jumpTable instruction (stored as the entry's value).
 */

typedef struct JumptableInfo {
    Kiv_HashTable hashTable;		/* String keys. */
} JumptableInfo;

/*
 * DictUpdateInfo --
 *
 *	The "DictUpdateInfo" client data: the locals that receive the keys.
 */

typedef struct DictUpdateInfo {
    int length;				/* Locals, */
    int varIndices[1];			/* their indexes (more follow). */
} DictUpdateInfo;

extern const AuxDataType kivForeachInfoType;
extern const AuxDataType kivJumptableInfoType;
extern const AuxDataType kivDictUpdateInfoType;

void		KivRegisterAuxDataType(const AuxDataType *typePtr);
const AuxDataType *KivGetAuxDataType(const char *typeName);
void		KivInitAuxDataTypeTable(void);
void		KivFinalizeAuxDataTypeTable(void);

/* ------------------------------------------------------------------------
 * Command locations and line records.
 */

/*
 * CmdLocation --
 *
 *	Where one command's code and source lie, while compiling. The
 *	ByteCode keeps the same information packed into four byte streams.
 */

typedef struct CmdLocation {
    int codeOffset;			/* First byte of its code. */
    int numCodeBytes;			/* Bytes of code; -1 until finished. */
    int srcOffset;			/* First byte of its source. */
    int numSrcBytes;			/* Bytes of source; -1 until finished. */
} CmdLocation;

/*
 * WordLineEntry / WordLineRecord --
 *
 *	The line of every word of every compiled command, for error lines
 *	and frame introspection. While a command is compiled, next holds for
 *	each word its position in the continuation-line list; once it is
 *	done the lines of words that were not literal become -1 and next is
 *	dropped. The record type is LOC_BC, LOC_SOURCE or LOC_PROC.
 */

typedef struct WordLineEntry {
    int srcOffset;			/* The command's source offset. */
    int nline;				/* Its words. */
    int *line;				/* Line of each word, or -1. */
    int **next;				/* Continuation position of each word,
					 * or NULL once finished. */
} WordLineEntry;

typedef struct WordLineRecord {
    int type;				/* LOC_BC, LOC_SOURCE or LOC_PROC. */
    Kiv_Obj *path;			/* LOC_SOURCE: the file (held). */
    int start;				/* Line where the compiled text starts. */
    int nloc;				/* Entries in use. */
    int nuloc;				/* Entries allocated. */
    WordLineEntry *loc;			/* One per compiled command. */
} WordLineRecord;

void		KivFreeWordLineRecord(WordLineRecord *eclPtr);

/* ------------------------------------------------------------------------
 * ByteCode --
 *
 *	Compiled code, in one block: this record, the instructions padded to
 *	8 bytes, the literal references, the exception ranges padded to 8,
 *	the auxiliary items and the encoded command location map. Legal
 *	flags: any combination of KIV_BYTECODE_PRECOMPILED,
 *	KIV_BYTECODE_RESOLVE_VARS and KIV_BYTECODE_RECOMPILE.
 */

#define KIV_BYTECODE_PRECOMPILED	0x1	/* Loaded, never recompiled. */
#define KIV_BYTECODE_RESOLVE_VARS	0x2	/* Variable resolvers apply. */
#define KIV_BYTECODE_RECOMPILE		0x4	/* Found stale while running. */

typedef struct ByteCode {
    KivHandle interpHandle;		/* The compiling interpreter (held). */
    int compileEpoch;			/* Its compile epoch then. */
    Namespace *nsPtr;			/* The namespace current then. */
    int nsEpoch;			/* Its resolver epoch then. */
    int refCount;			/* The owning value plus running
					 * activations; freed at 0. */
    unsigned int flags;			/* KIV_BYTECODE_* bits. */
    const char *source;			/* The compiled text (not owned). */
    struct Proc *procPtr;		/* Procedure whose body this is, or NULL
					 * (not owned). */
    int numCommands;			/* Entries of the command map. */
    int numSrcBytes;			/* Bytes of source. */
    int numCodeBytes;			/* Bytes of code. */
    int numLitObjects;			/* Literals. */
    int numExceptRanges;		/* Exception ranges. */
    int numAuxDataItems;		/* Auxiliary items. */
    int numCmdLocBytes;			/* Bytes of the encoded command map. */
    int maxExceptDepth;			/* Deepest range nesting, -1 if none. */
    int maxStackDepth;			/* Stack slots the code needs. */
    unsigned char *codeStart;		/* First instruction byte. */
    Kiv_Obj **objArrayPtr;		/* The literals (each held). */
    ExceptionRange *exceptArrayPtr;	/* The ranges, or NULL. */
    int *exceptDepthArrayPtr;		/* Per range, the operand-stack depth
					 * at its start: where a loop range's
					 * break and continue leave it. */
    AuxData *auxDataArrayPtr;		/* The auxiliary items, or NULL. */
    unsigned char *codeDeltaStart;	/* The four streams of the command */
    unsigned char *codeLengthStart;	/* map. */
    unsigned char *srcDeltaStart;
    unsigned char *srcLengthStart;
    struct LocalCache *localCachePtr;	/* Local names shared with the frames
					 * running it, or NULL. */
} ByteCode;

extern const Kiv_ObjType kivByteCodeType;
extern const Kiv_ObjType kivInstNameType;

/* ------------------------------------------------------------------------
 * CompileEnv --
 *
 *	One compilation in progress. Every growable array starts in the
 *	inline storage at the end and moves to a heap block of twice the
 *	size when full. atCmdStart is 1 at the start and right after a
 *	startCommand, 0 after any other instruction, and 2 for a whole
 *	compilation that emits no startCommand.
 */

#define COMPILEENV_INIT_CODE_BYTES	250
#define COMPILEENV_INIT_NUM_OBJECTS	60
#define COMPILEENV_INIT_EXCEPT_RANGES	5
#define COMPILEENV_INIT_CMD_MAP_SIZE	40
#define COMPILEENV_INIT_AUX_DATA_SIZE	5

typedef struct CompileEnv {
    Interp *iPtr;			/* The compiling interpreter; NULL once
					 * packed. */
    const char *source;			/* The script (not owned), */
    int numSrcBytes;			/* and its length. */
    struct Proc *procPtr;		/* Procedure being compiled, or NULL. */
    int numCommands;			/* Commands in the command map. */
    int exceptDepth;			/* Current range nesting. */
    int maxExceptDepth;			/* Deepest nesting reached. */
    int maxStackDepth;			/* Highest stack depth reached. */
    int currStackDepth;			/* Depth at the emission point. */
    LiteralTable localLitTable;		/* This compilation's literals. */
    unsigned char *codeStart;		/* The instruction buffer, */
    unsigned char *codeNext;		/* the emission point, */
    unsigned char *codeEnd;		/* and one past the buffer. */
    int mallocedCodeArray;		/* The buffer is on the heap. */
    LiteralEntry *literalArrayPtr;	/* The local literal array, */
    int literalArrayNext;		/* its next free index, */
    int literalArrayEnd;		/* its size, */
    int mallocedLiteralArray;		/* and whether it is on the heap. */
    ExceptionRange *exceptArrayPtr;	/* The exception ranges, */
    int exceptArrayNext;		/* the next free index, */
    int exceptArrayEnd;			/* the size, */
    int mallocedExceptArray;		/* whether on the heap; */
    ExceptionAux *exceptAuxArrayPtr;	/* one extras record per range. */
    CmdLocation *cmdMapPtr;		/* The command map, */
    int cmdMapEnd;			/* its size, */
    int mallocedCmdMap;			/* whether on the heap. */
    AuxData *auxDataArrayPtr;		/* The auxiliary items, */
    int auxDataArrayNext;		/* the next free index, */
    int auxDataArrayEnd;		/* the size, */
    int mallocedAuxDataArray;		/* whether on the heap. */
    unsigned char staticCodeSpace[COMPILEENV_INIT_CODE_BYTES];
    LiteralEntry staticLiteralSpace[COMPILEENV_INIT_NUM_OBJECTS];
    ExceptionRange staticExceptArraySpace[COMPILEENV_INIT_EXCEPT_RANGES];
    ExceptionAux staticExAuxArraySpace[COMPILEENV_INIT_EXCEPT_RANGES];
    CmdLocation staticCmdMapSpace[COMPILEENV_INIT_CMD_MAP_SIZE];
    AuxData staticAuxDataArraySpace[COMPILEENV_INIT_AUX_DATA_SIZE];
					/* The inline storage. */
    WordLineRecord *extCmdMapPtr;	/* Word lines of the compiled commands
					 * (owned until packed). */
    int line;				/* Line at the parse position. */
    int atCmdStart;			/* 0, 1 or 2 as above. */
    int expandCount;			/* {*} expansions open. */
    int *clNext;			/* Next continuation-line offset of the
					 * source, or NULL. */
    int wordLineIndex;			/* Line record entry of the command
					 * being compiled, or -1. */
} CompileEnv;

/*
 * JumpFixup / JumpFixupArray --
 *
 *	A short forward jump not yet patched, with the state needed to widen
 *	it; and a growable array of them.
 */

#define KIV_UNCONDITIONAL_JUMP	0
#define KIV_TRUE_JUMP		1
#define KIV_FALSE_JUMP		2

#define JUMPFIXUP_INIT_ENTRIES	10

typedef struct JumpFixup {
    int jumpType;			/* KIV_*_JUMP. */
    unsigned int codeOffset;		/* Where the jump starts. */
    int cmdIndex;			/* Commands entered when emitted. */
    int exceptIndex;			/* Ranges created when emitted. */
} JumpFixup;

typedef struct JumpFixupArray {
    JumpFixup *fixup;			/* The entries, */
    int next;				/* the next free index, */
    int end;				/* the last usable index, */
    int mallocedArray;			/* whether on the heap. */
    JumpFixup staticFixupSpace[JUMPFIXUP_INIT_ENTRIES];
} JumpFixupArray;

/* Flags of KivRegisterLiteral. Legal: 0, either, or both. */
#define LITERAL_ON_HEAP		0x1	/* The bytes pass to the table. */
#define LITERAL_CMD_NAME	0x2	/* A command name, bound to its
					 * namespace. */

/* ------------------------------------------------------------------------
 * The literal table (kivLiteral.cpp).
 */

unsigned int	KivHashLiteral(const char *bytes, int length);
Kiv_Obj *	KivCreateLiteral(Interp *iPtr, char *bytes, int length,
		    unsigned int hash, int *newPtr, Namespace *nsPtr,
		    int flags, LiteralEntry **globalPtrPtr);
int		KivRegisterLiteral(CompileEnv *envPtr, char *bytes,
		    int length, int flags);
int		KivAddLiteralObj(CompileEnv *envPtr, Kiv_Obj *objPtr,
		    LiteralEntry **litPtrPtr);
Kiv_Obj *	KivFetchLiteral(CompileEnv *envPtr, unsigned int index);
void		KivHideLiteral(Kiv_Interp *interp, CompileEnv *envPtr,
		    int index);
void		KivReleaseLiteral(Kiv_Interp *interp, Kiv_Obj *objPtr);
void		KivInvalidateCmdLiteral(Kiv_Interp *interp,
		    const char *name, Namespace *nsPtr);

/* ------------------------------------------------------------------------
 * Compiled code and compilation (kivCompile.cpp).
 */

void		KivInitCompileEnv(Kiv_Interp *interp, CompileEnv *envPtr,
		    const char *string, int numBytes,
		    const LocationFrame *invoker, int word);
void		KivFreeCompileEnv(CompileEnv *envPtr);
void		KivInitByteCodeObj(Kiv_Obj *objPtr, CompileEnv *envPtr);
void		KivCleanupByteCode(ByteCode *codePtr);
void		KivReleaseByteCode(ByteCode *codePtr);
ByteCode *	KivFetchByteCode(Kiv_Obj *objPtr);
int		KivSetByteCodeFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr,
		    int (*hookProc)(Kiv_Interp *interp, CompileEnv *envPtr,
			    ClientData clientData),
		    ClientData clientData);
ByteCode *	KivCompileObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
		    const LocationFrame *invoker, int word);
Kiv_Obj *	KivNewInstNameObj(unsigned char inst);

void		KivCompileScript(Kiv_Interp *interp, const char *script,
		    int numBytes, CompileEnv *envPtr);
void		KivCompileTokens(Kiv_Interp *interp, Kiv_Token *tokenPtr,
		    int count, CompileEnv *envPtr);
void		KivCompileCmdWord(Kiv_Interp *interp, Kiv_Token *tokenPtr,
		    int count, CompileEnv *envPtr);
void		KivCompileVarSubst(Kiv_Interp *interp, Kiv_Token *tokenPtr,
		    CompileEnv *envPtr);
void		KivCompileInvocation(Kiv_Interp *interp, Kiv_Token *tokenPtr,
		    Kiv_Obj *cmdObj, int numWords, CompileEnv *envPtr);
void		KivCompileWord(Kiv_Interp *interp, Kiv_Token *tokenPtr,
		    CompileEnv *envPtr, int word);
void		KivSetLineInformation(CompileEnv *envPtr, int word);
void		KivPushLiteral(CompileEnv *envPtr, const char *bytes,
		    int length);
int		KivCompileNoOp(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, CompileEnv *envPtr);
void		KivCompileSyntaxError(Kiv_Interp *interp, CompileEnv *envPtr);
int		KivAttemptCompileProc(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    int depth, Command *cmdPtr, CompileEnv *envPtr);
int		KivFindCompiledLocal(const char *name, int nameBytes,
		    int create, CompileEnv *envPtr);
int		KivWordKnownAtCompileTime(Kiv_Token *tokenPtr,
		    Kiv_Obj *valuePtr);

void		KivExpandCodeArray(CompileEnv *envPtr);
void		KivEmitInstruction(CompileEnv *envPtr, int opcode, int op1,
		    int op2);
void		KivEmitPush(int litIndex, CompileEnv *envPtr);
void		KivAdjustStackDepth(int delta, CompileEnv *envPtr);
int		KivCreateAuxData(ClientData clientData,
		    const AuxDataType *typePtr, CompileEnv *envPtr);

int		KivCreateExceptRange(int type, CompileEnv *envPtr);
void		KivExceptionRangeStarts(CompileEnv *envPtr, int range);
void		KivExceptionRangeEnds(CompileEnv *envPtr, int range);
ExceptionRange *KivGetInnermostExceptionRange(CompileEnv *envPtr,
		    int returnCode, ExceptionAux **auxPtrPtr);
void		KivAddLoopBreakFixup(CompileEnv *envPtr,
		    ExceptionAux *auxPtr);
void		KivAddLoopContinueFixup(CompileEnv *envPtr,
		    ExceptionAux *auxPtr);
void		KivFinalizeLoopExceptionRange(CompileEnv *envPtr, int range);
void		KivCleanupStackForBreakContinue(CompileEnv *envPtr,
		    ExceptionAux *auxPtr);

void		KivInitJumpFixupArray(JumpFixupArray *fixupArrayPtr);
void		KivExpandJumpFixupArray(JumpFixupArray *fixupArrayPtr);
void		KivFreeJumpFixupArray(JumpFixupArray *fixupArrayPtr);
void		KivEmitForwardJump(CompileEnv *envPtr, int jumpType,
		    JumpFixup *jumpFixupPtr);
int		KivFixupForwardJump(CompileEnv *envPtr,
		    JumpFixup *jumpFixupPtr, int jumpDist, int distThreshold);

/* The token that follows a word or token with all its components. */
static inline Kiv_Token *
KivTokenAfter(Kiv_Token *tokenPtr)
{
    return tokenPtr + tokenPtr->componentCount + 1;
}

/*
 * Helpers of the command compilers (kivCompile.cpp). KivPushVarName
 * flags: 1 = no local index above 255 (one-byte instruction forms only);
 * 2 = do not push the element part of an array reference. Either or both.
 */

#define KIV_PUSH_VAR_SMALL_INDEX	1
#define KIV_PUSH_VAR_NO_ELEMENT		2

/* The emission point as an offset from the start of the code. */
static inline int
KivCurrentOffset(const CompileEnv *envPtr)
{
    return (int) (envPtr->codeNext - envPtr->codeStart);
}

/* Whether a word is a single text token (a literal). */
static inline bool
KivIsSimpleWord(const Kiv_Token *tokenPtr)
{
    return tokenPtr->type == KIV_TOK_SIMPLE_WORD;
}

/*
 * VarOpcodes --
 *
 *	The six forms of one variable operation, chosen by how
 *	KivPushVarName reaches the variable: a compiled local scalar or
 *	array element (one-byte and four-byte index forms), or a name on
 *	the stack naming a scalar or an element. Where an operation has only
 *	one local form, both slots hold it.
 */

typedef struct VarOpcodes {
    int scalar1, scalar4;		/* Local scalar. */
    int array1, array4;			/* Element of a local array. */
    int stk;				/* Scalar named on the stack. */
    int arrayStk;			/* Element named on the stack. */
} VarOpcodes;

extern const VarOpcodes kivLoadOps, kivStoreOps, kivAppendOps,
	kivLappendOps, kivExistOps, kivIncrOps, kivIncrImmOps;

Kiv_Token *	KivWordToken(Kiv_Parse *parsePtr, int word);
void		KivEmitLocalInst(CompileEnv *envPtr, int shortOp, int longOp,
		    int index);
void		KivEmitVarInst(CompileEnv *envPtr, const VarOpcodes *opsPtr,
		    int localIndex, int isScalar, int extra);
void		KivCompileBodyWord(Kiv_Interp *interp, Kiv_Token *tokenPtr,
		    CompileEnv *envPtr, int word);
void		KivPushWords(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    CompileEnv *envPtr, int first, int last);
void		KivPushVarName(Kiv_Interp *interp, Kiv_Token *varTokenPtr,
		    CompileEnv *envPtr, int flags, int *localIndexPtr,
		    int *isScalarPtr);
int		IndexTailVarIfKnown(Kiv_Interp *interp,
		    Kiv_Token *varTokenPtr, CompileEnv *envPtr);
void		KivSubstCompile(Kiv_Interp *interp, const char *bytes,
		    int numBytes, int flags, int line, CompileEnv *envPtr);

/*
 * The command location map: its encoded size, and the decoding of one
 * value from a stream.
 */

int		KivGetCmdLocEncodingSize(CompileEnv *envPtr);
int		KivDecodeCmdLocValue(const unsigned char **pPtr);

Kiv_Obj *	KivDisassembleByteCodeObj(Kiv_Obj *objPtr);

/* ------------------------------------------------------------------------
 * Expressions (kivCompExpr.cpp): compiling expression text, optionally
 * folding constant subexpressions; compiling words that form an
 * expression; and the compiled code of an expression value, cached as its
 * "exprcode" internal form.
 */

void		KivCompileExpr(Kiv_Interp *interp, const char *script,
		    int numBytes, CompileEnv *envPtr, int optimize);
void		KivCompileExprWords(Kiv_Interp *interp, Kiv_Token *tokenPtr,
		    int numWords, CompileEnv *envPtr);
ByteCode *	KivCompileExprObj(Kiv_Interp *interp, Kiv_Obj *objPtr);

/* ------------------------------------------------------------------------
 * The optimiser (kivOptimize.cpp).
 */

void		KivOptimizeBytecode(CompileEnv *envPtr);

/* ------------------------------------------------------------------------
 * The execution engine (kivExecute.cpp).
 */

int		KivNRExecuteByteCode(Kiv_Interp *interp, ByteCode *codePtr);
void		KivGetSrcInfoForPc(LocationFrame *cfPtr);

#ifdef __cplusplus
}
#endif

#endif /* KIV_COMPILE_H */
