/*
 * kivAssembly.cpp --
 *
 *	The assembler: turns a text of bytecode instructions, one per line,
 *	into executable code. The command ::kiv::unsupported::assemble runs
 *	such a text (caching the result as the "assemblecode" form of its
 *	argument); compiled with a literal argument, the instructions are
 *	emitted inline into the enclosing compilation.
 *
 *	The code is checked as a whole before it may run: every label must
 *	exist, every path must see the same stack depth and the same
 *	exception context at each instruction, nothing may pop below what
 *	it pushed or below an open catch, a caught exception may not be
 *	replaced by a new one before it is disposed of, and the code must
 *	leave exactly one result. The engine runs what passes without
 *	further checks.
 *
 *	The text is split into basic blocks: straight runs of instructions
 *	that end at a label, a jump, a jump table, a catch boundary or an
 *	embedded script. The checks walk the flow graph of the blocks.
 */

#include "kivInt.h"
#include "kivCompile.h"

/*
 * Operand syntax classes of the assembler's instructions. ASSEM_NONE and
 * ASSEM_END_CATCH take no operand; the others are described in the
 * classSyntax table below.
 */

enum TalOperandClass {
    ASSEM_NONE,				/* No operand. */
    ASSEM_BEGIN_CATCH,			/* Label of the catch's handler. */
    ASSEM_BOOL,				/* Boolean flag, one byte. */
    ASSEM_BOOL_LVT4,			/* Boolean flag and a local. */
    ASSEM_CONCAT1,			/* Count 1 to 255. */
    ASSEM_COUNT,			/* Positive count, four bytes. */
    ASSEM_DICT_SET,			/* Positive count and a local. */
    ASSEM_END_CATCH,			/* No operand; ends a catch. */
    ASSEM_EVAL,				/* Script or expression, inline. */
    ASSEM_INDEX,			/* List index, end-relative encoded. */
    ASSEM_INVOKE,			/* Positive count, one or four
					 * bytes. */
    ASSEM_JUMP,				/* Label; short jump, widened when
					 * needed. */
    ASSEM_JUMP4,			/* Label; four-byte jump. */
    ASSEM_JUMPTABLE,			/* List of key/label pairs. */
    ASSEM_LABEL,			/* Defines a label. */
    ASSEM_LIST,				/* Non-negative count. */
    ASSEM_LSET_FLAT,			/* Count of at least 2. */
    ASSEM_LVT,				/* Local, one- or four-byte form. */
    ASSEM_LVT1,				/* Local with a one-byte index. */
    ASSEM_LVT1_SINT1,			/* One-byte local and increment. */
    ASSEM_LVT4,				/* Local, four-byte index. */
    ASSEM_PUSH,				/* Literal value. */
    ASSEM_REGEXP,			/* Boolean: match without case. */
    ASSEM_SINT1,			/* Signed one-byte increment. */
    ASSEM_SINT4_LVT4			/* Integer increment and a local. */
};

/*
 * ClassSyntax --
 *
 *	What a line of a syntax class looks like: the words it has, the
 *	instruction name included, and the operand text of its usage
 *	message (NULL for no operands).
 */

typedef struct ClassSyntax {
    int numWords;			/* Words of a line. */
    const char *operands;		/* Usage text of the operands. */
} ClassSyntax;

static const ClassSyntax classSyntax[] = {
    {1, NULL},				/* ASSEM_NONE */
    {2, "label"},			/* ASSEM_BEGIN_CATCH */
    {2, "boolean"},			/* ASSEM_BOOL */
    {3, "boolean varName"},		/* ASSEM_BOOL_LVT4 */
    {2, "imm8"},			/* ASSEM_CONCAT1 */
    {2, "count"},			/* ASSEM_COUNT */
    {3, "count varName"},		/* ASSEM_DICT_SET */
    {1, NULL},				/* ASSEM_END_CATCH */
    {2, "script"},			/* ASSEM_EVAL (expr: "expression") */
    {2, "count"},			/* ASSEM_INDEX */
    {2, "count"},			/* ASSEM_INVOKE */
    {2, "label"},			/* ASSEM_JUMP */
    {2, "label"},			/* ASSEM_JUMP4 */
    {2, "table"},			/* ASSEM_JUMPTABLE */
    {2, "name"},			/* ASSEM_LABEL */
    {2, "count"},			/* ASSEM_LIST */
    {2, "count"},			/* ASSEM_LSET_FLAT */
    {2, "varname"},			/* ASSEM_LVT */
    {2, "varname"},			/* ASSEM_LVT1 */
    {3, "varName imm8"},		/* ASSEM_LVT1_SINT1 */
    {2, "varname"},			/* ASSEM_LVT4 */
    {2, "value"},			/* ASSEM_PUSH */
    {2, "boolean"},			/* ASSEM_REGEXP */
    {2, "imm8"},			/* ASSEM_SINT1 */
    {3, "count varName"}		/* ASSEM_SINT4_LVT4 */
};

/*
 * TalInstDesc --
 *
 *	One instruction of the assembler: its name, its operand class, the
 *	engine instruction it emits (with the four-byte form for classes
 *	that choose one by the operand's size; otherwise the same), and the
 *	values it takes from the stack and leaves there. A count below zero
 *	depends on the operand n: OPND_PLUS(k) stands for n + k.
 */

#define OPND_PLUS(k)	(-1 - (k))

typedef struct TalInstDesc {
    const char *name;			/* Instruction name; NULL ends. */
    TalOperandClass operandClass;	/* Syntax of its operands. */
    int inst;				/* Engine instruction, */
    int inst4;				/* and its four-byte form. */
    int consumed;			/* Values popped, */
    int produced;			/* and pushed. */
} TalInstDesc;

#define TAL_INST(name, cls, inst, in, out) \
    {name, cls, inst, inst, in, out}
#define TAL_INST2(name, cls, inst, inst4, in, out) \
    {name, cls, inst, inst4, in, out}

static const TalInstDesc TalInstructionTable[] = {
    TAL_INST("add", ASSEM_NONE, INST_ADD, 2, 1),
    TAL_INST2("append", ASSEM_LVT, INST_APPEND_SCALAR1, INST_APPEND_SCALAR4,
	    1, 1),
    TAL_INST2("appendArray", ASSEM_LVT, INST_APPEND_ARRAY1,
	    INST_APPEND_ARRAY4, 2, 1),
    TAL_INST("appendArrayStk", ASSEM_NONE, INST_APPEND_ARRAY_STK, 3, 1),
    TAL_INST("appendStk", ASSEM_NONE, INST_APPEND_STK, 2, 1),
    TAL_INST("arrayExistsImm", ASSEM_LVT4, INST_ARRAY_EXISTS_IMM, 0, 1),
    TAL_INST("arrayExistsStk", ASSEM_NONE, INST_ARRAY_EXISTS_STK, 1, 1),
    TAL_INST("arrayMakeImm", ASSEM_LVT4, INST_ARRAY_MAKE_IMM, 0, 0),
    TAL_INST("arrayMakeStk", ASSEM_NONE, INST_ARRAY_MAKE_STK, 1, 0),
    TAL_INST("beginCatch", ASSEM_BEGIN_CATCH, INST_BEGIN_CATCH4, 0, 0),
    TAL_INST("bitand", ASSEM_NONE, INST_BITAND, 2, 1),
    TAL_INST("bitnot", ASSEM_NONE, INST_BITNOT, 1, 1),
    TAL_INST("bitor", ASSEM_NONE, INST_BITOR, 2, 1),
    TAL_INST("bitxor", ASSEM_NONE, INST_BITXOR, 2, 1),
    TAL_INST("concat", ASSEM_CONCAT1, INST_CONCAT1, OPND_PLUS(0), 1),
    TAL_INST("coroName", ASSEM_NONE, INST_CORO_NAME, 0, 1),
    TAL_INST("currentNamespace", ASSEM_NONE, INST_NS_CURRENT, 0, 1),
    TAL_INST("dictAppend", ASSEM_LVT4, INST_DICT_APPEND, 2, 1),
    TAL_INST("dictExists", ASSEM_COUNT, INST_DICT_EXISTS, OPND_PLUS(1), 1),
    TAL_INST("dictExpand", ASSEM_NONE, INST_DICT_EXPAND, 2, 1),
    TAL_INST("dictGet", ASSEM_COUNT, INST_DICT_GET, OPND_PLUS(1), 1),
    TAL_INST("dictIncrImm", ASSEM_SINT4_LVT4, INST_DICT_INCR_IMM, 1, 1),
    TAL_INST("dictLappend", ASSEM_LVT4, INST_DICT_LAPPEND, 2, 1),
    TAL_INST("dictRecombineImm", ASSEM_LVT4, INST_DICT_RECOMBINE_IMM, 2, 0),
    TAL_INST("dictRecombineStk", ASSEM_NONE, INST_DICT_RECOMBINE_STK, 3, 0),
    TAL_INST("dictSet", ASSEM_DICT_SET, INST_DICT_SET, OPND_PLUS(1), 1),
    TAL_INST("dictUnset", ASSEM_DICT_SET, INST_DICT_UNSET, OPND_PLUS(0), 1),
    TAL_INST("div", ASSEM_NONE, INST_DIV, 2, 1),
    TAL_INST("dup", ASSEM_NONE, INST_DUP, 1, 2),
    TAL_INST("endCatch", ASSEM_END_CATCH, INST_END_CATCH, 0, 0),
    TAL_INST("eq", ASSEM_NONE, INST_EQ, 2, 1),
    TAL_INST("eval", ASSEM_EVAL, INST_EVAL_STK, 1, 1),
    TAL_INST("evalStk", ASSEM_NONE, INST_EVAL_STK, 1, 1),
    TAL_INST("exist", ASSEM_LVT4, INST_EXIST_SCALAR, 0, 1),
    TAL_INST("existArray", ASSEM_LVT4, INST_EXIST_ARRAY, 1, 1),
    TAL_INST("existArrayStk", ASSEM_NONE, INST_EXIST_ARRAY_STK, 2, 1),
    TAL_INST("existStk", ASSEM_NONE, INST_EXIST_STK, 1, 1),
    TAL_INST("expon", ASSEM_NONE, INST_EXPON, 2, 1),
    TAL_INST("expr", ASSEM_EVAL, INST_EXPR_STK, 1, 1),
    TAL_INST("exprStk", ASSEM_NONE, INST_EXPR_STK, 1, 1),
    TAL_INST("ge", ASSEM_NONE, INST_GE, 2, 1),
    TAL_INST("gt", ASSEM_NONE, INST_GT, 2, 1),
    TAL_INST("incr", ASSEM_LVT1, INST_INCR_SCALAR1, 1, 1),
    TAL_INST("incrArray", ASSEM_LVT1, INST_INCR_ARRAY1, 2, 1),
    TAL_INST("incrArrayImm", ASSEM_LVT1_SINT1, INST_INCR_ARRAY1_IMM, 1, 1),
    TAL_INST("incrArrayStk", ASSEM_NONE, INST_INCR_ARRAY_STK, 3, 1),
    TAL_INST("incrArrayStkImm", ASSEM_SINT1, INST_INCR_ARRAY_STK_IMM, 2, 1),
    TAL_INST("incrImm", ASSEM_LVT1_SINT1, INST_INCR_SCALAR1_IMM, 0, 1),
    TAL_INST("incrStk", ASSEM_NONE, INST_INCR_STK, 2, 1),
    TAL_INST("incrStkImm", ASSEM_SINT1, INST_INCR_STK_IMM, 1, 1),
    TAL_INST("infoLevelArgs", ASSEM_NONE, INST_INFO_LEVEL_ARGS, 1, 1),
    TAL_INST("infoLevelNumber", ASSEM_NONE, INST_INFO_LEVEL_NUM, 0, 1),
    TAL_INST2("invokeStk", ASSEM_INVOKE, INST_INVOKE_STK1, INST_INVOKE_STK4,
	    OPND_PLUS(0), 1),
    TAL_INST2("jump", ASSEM_JUMP, INST_JUMP1, INST_JUMP4, 0, 0),
    TAL_INST("jump4", ASSEM_JUMP4, INST_JUMP4, 0, 0),
    TAL_INST2("jumpFalse", ASSEM_JUMP, INST_JUMP_FALSE1, INST_JUMP_FALSE4,
	    1, 0),
    TAL_INST("jumpFalse4", ASSEM_JUMP4, INST_JUMP_FALSE4, 1, 0),
    TAL_INST("jumpTable", ASSEM_JUMPTABLE, INST_JUMP_TABLE, 1, 0),
    TAL_INST2("jumpTrue", ASSEM_JUMP, INST_JUMP_TRUE1, INST_JUMP_TRUE4,
	    1, 0),
    TAL_INST("jumpTrue4", ASSEM_JUMP4, INST_JUMP_TRUE4, 1, 0),
    TAL_INST("kivooClass", ASSEM_NONE, INST_KIVOO_CLASS, 1, 1),
    TAL_INST("kivooIsObject", ASSEM_NONE, INST_KIVOO_IS_OBJECT, 1, 1),
    TAL_INST("kivooNamespace", ASSEM_NONE, INST_KIVOO_NS, 1, 1),
    TAL_INST("kivooSelf", ASSEM_NONE, INST_KIVOO_SELF, 0, 1),
    TAL_INST("label", ASSEM_LABEL, INST_NOP, 0, 0),
    TAL_INST("land", ASSEM_NONE, INST_LAND, 2, 1),
    TAL_INST2("lappend", ASSEM_LVT, INST_LAPPEND_SCALAR1,
	    INST_LAPPEND_SCALAR4, 1, 1),
    TAL_INST2("lappendArray", ASSEM_LVT, INST_LAPPEND_ARRAY1,
	    INST_LAPPEND_ARRAY4, 2, 1),
    TAL_INST("lappendArrayStk", ASSEM_NONE, INST_LAPPEND_ARRAY_STK, 3, 1),
    TAL_INST("lappendStk", ASSEM_NONE, INST_LAPPEND_STK, 2, 1),
    TAL_INST("le", ASSEM_NONE, INST_LE, 2, 1),
    TAL_INST("lindexMulti", ASSEM_COUNT, INST_LINDEX_MULTI, OPND_PLUS(0), 1),
    TAL_INST("list", ASSEM_LIST, INST_LIST, OPND_PLUS(0), 1),
    TAL_INST("listConcat", ASSEM_NONE, INST_LIST_CONCAT, 2, 1),
    TAL_INST("listIn", ASSEM_NONE, INST_LIST_IN, 2, 1),
    TAL_INST("listIndex", ASSEM_NONE, INST_LIST_INDEX, 2, 1),
    TAL_INST("listIndexImm", ASSEM_INDEX, INST_LIST_INDEX_IMM, 1, 1),
    TAL_INST("listLength", ASSEM_NONE, INST_LIST_LENGTH, 1, 1),
    TAL_INST("listNotIn", ASSEM_NONE, INST_LIST_NOT_IN, 2, 1),
    TAL_INST2("load", ASSEM_LVT, INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, 0, 1),
    TAL_INST2("loadArray", ASSEM_LVT, INST_LOAD_ARRAY1, INST_LOAD_ARRAY4,
	    1, 1),
    TAL_INST("loadArrayStk", ASSEM_NONE, INST_LOAD_ARRAY_STK, 2, 1),
    TAL_INST("loadStk", ASSEM_NONE, INST_LOAD_STK, 1, 1),
    TAL_INST("lor", ASSEM_NONE, INST_LOR, 2, 1),
    TAL_INST("lsetFlat", ASSEM_LSET_FLAT, INST_LSET_FLAT, OPND_PLUS(0), 1),
    TAL_INST("lsetList", ASSEM_NONE, INST_LSET_LIST, 3, 1),
    TAL_INST("lshift", ASSEM_NONE, INST_LSHIFT, 2, 1),
    TAL_INST("lt", ASSEM_NONE, INST_LT, 2, 1),
    TAL_INST("mod", ASSEM_NONE, INST_MOD, 2, 1),
    TAL_INST("mult", ASSEM_NONE, INST_MULT, 2, 1),
    TAL_INST("neq", ASSEM_NONE, INST_NEQ, 2, 1),
    TAL_INST("nop", ASSEM_NONE, INST_NOP, 0, 0),
    TAL_INST("not", ASSEM_NONE, INST_NOT, 1, 1),
    TAL_INST("nsupvar", ASSEM_LVT4, INST_NSUPVAR, 2, 1),
    TAL_INST("over", ASSEM_LIST, INST_OVER, OPND_PLUS(1), OPND_PLUS(2)),
    TAL_INST("pop", ASSEM_NONE, INST_POP, 1, 0),
    TAL_INST2("push", ASSEM_PUSH, INST_PUSH1, INST_PUSH4, 0, 1),
    TAL_INST("pushResult", ASSEM_NONE, INST_PUSH_RESULT, 0, 1),
    TAL_INST("pushReturnCode", ASSEM_NONE, INST_PUSH_RETURN_CODE, 0, 1),
    TAL_INST("pushReturnOpts", ASSEM_NONE, INST_PUSH_RETURN_OPTS, 0, 1),
    TAL_INST("regexp", ASSEM_REGEXP, INST_REGEXP, 2, 1),
    TAL_INST("resolveCmd", ASSEM_NONE, INST_RESOLVE_COMMAND, 1, 1),
    TAL_INST("reverse", ASSEM_LIST, INST_REVERSE, OPND_PLUS(0), OPND_PLUS(0)),
    TAL_INST("rshift", ASSEM_NONE, INST_RSHIFT, 2, 1),
    TAL_INST2("store", ASSEM_LVT, INST_STORE_SCALAR1, INST_STORE_SCALAR4,
	    1, 1),
    TAL_INST2("storeArray", ASSEM_LVT, INST_STORE_ARRAY1, INST_STORE_ARRAY4,
	    2, 1),
    TAL_INST("storeArrayStk", ASSEM_NONE, INST_STORE_ARRAY_STK, 3, 1),
    TAL_INST("storeStk", ASSEM_NONE, INST_STORE_STK, 2, 1),
    TAL_INST("strcmp", ASSEM_NONE, INST_STRCMP, 2, 1),
    TAL_INST("streq", ASSEM_NONE, INST_STREQ, 2, 1),
    TAL_INST("strfind", ASSEM_NONE, INST_STRFIND, 2, 1),
    TAL_INST("strindex", ASSEM_NONE, INST_STRINDEX, 2, 1),
    TAL_INST("strlen", ASSEM_NONE, INST_STRLEN, 1, 1),
    TAL_INST("strmap", ASSEM_NONE, INST_STRMAP, 3, 1),
    TAL_INST("strmatch", ASSEM_BOOL, INST_STRMATCH, 2, 1),
    TAL_INST("strneq", ASSEM_NONE, INST_STRNEQ, 2, 1),
    TAL_INST("strrange", ASSEM_NONE, INST_STRRANGE, 3, 1),
    TAL_INST("strrfind", ASSEM_NONE, INST_STRRFIND, 2, 1),
    TAL_INST("sub", ASSEM_NONE, INST_SUB, 2, 1),
    TAL_INST("tryCvtToNumeric", ASSEM_NONE, INST_TRY_CVT_TO_NUMERIC, 1, 1),
    TAL_INST("uminus", ASSEM_NONE, INST_UMINUS, 1, 1),
    TAL_INST("unset", ASSEM_BOOL_LVT4, INST_UNSET_SCALAR, 0, 0),
    TAL_INST("unsetArray", ASSEM_BOOL_LVT4, INST_UNSET_ARRAY, 1, 0),
    TAL_INST("unsetArrayStk", ASSEM_BOOL, INST_UNSET_ARRAY_STK, 2, 0),
    TAL_INST("unsetStk", ASSEM_BOOL, INST_UNSET_STK, 1, 0),
    TAL_INST("uplus", ASSEM_NONE, INST_UPLUS, 1, 1),
    TAL_INST("upvar", ASSEM_LVT4, INST_UPVAR, 2, 1),
    TAL_INST("variable", ASSEM_LVT4, INST_VARIABLE, 1, 0),
    TAL_INST("verifyDict", ASSEM_NONE, INST_VERIFY_DICT, 1, 0),
    TAL_INST("yield", ASSEM_NONE, INST_YIELD, 1, 1),
    {NULL, ASSEM_NONE, 0, 0, 0, 0}
};

static_assert(sizeof(TalInstructionTable) / sizeof(TalInstDesc) == 131,
	"130 instructions and the end marker");
static_assert(sizeof(classSyntax) / sizeof(ClassSyntax)
	== ASSEM_SINT4_LVT4 + 1, "one syntax per operand class");

/* The values an instruction pops or pushes, given its operand. */
static int
StackCount(int spec, int operand)
{
    return spec >= 0 ? spec : operand + (-1 - spec);
}

/*
 * Exception contexts of a basic block, in the order in which a block's
 * context may only rise: not reached yet, outside every catch, inside a
 * catch, in a catch's handler before its endCatch (an exception is held).
 */

enum CatchState {
    CATCH_UNKNOWN,
    CATCH_NONE,
    CATCH_INCATCH,
    CATCH_CAUGHT
};

/*
 * BasicBlock --
 *
 *	A straight run of instructions. Depths are relative to the block's
 *	entry: minStackDepth is the lowest point reached (0 or below),
 *	maxStackDepth the highest, finalStackDepth the depth at its end.
 *	Offsets are code offsets in the compilation.
 *
 *	Flags: BB_VISITED (reached by the stack check); BB_FALLTHRU (control
 *	passes on to the next block); BB_JUMP1 (ends in a one-byte jump that
 *	still fits) or BB_WIDENED (ends in such a jump turned into its
 *	four-byte form), never both; BB_JUMPTABLE, BB_BEGINCATCH,
 *	BB_ENDCATCH (ends in that instruction), at most one of these, and
 *	none of them together with BB_JUMP1 or BB_WIDENED. BB_VISITED and
 *	BB_FALLTHRU combine with any of the others.
 */

#define BB_VISITED	0x1
#define BB_FALLTHRU	0x2
#define BB_JUMP1	0x4
#define BB_WIDENED	0x8
#define BB_JUMPTABLE	0x10
#define BB_BEGINCATCH	0x20
#define BB_ENDCATCH	0x40

typedef struct BasicBlock {
    int originalStartOffset;		/* Where its code was emitted. */
    int startOffset;			/* Where its code lies after the jumps
					 * were widened. */
    int startLine;			/* Line of its first instruction, or -1
					 * while it has none. */
    int jumpOffset;			/* Original offset of the jump, jump
					 * table or beginCatch ending it. */
    Kiv_Obj *jumpTarget;		/* Label of that jump or of the catch's
					 * handler (held), or NULL. */
    Kiv_Obj *jumpTable;			/* Key/label list of the jump table
					 * ending it (held), or NULL. */
    int initialStackDepth;		/* Depth on entry, once visited. */
    int minStackDepth;			/* Lowest depth reached, */
    int maxStackDepth;			/* highest, */
    int finalStackDepth;		/* and the depth at the end. */
    int catchState;			/* CatchState of its context. */
    int catchDepth;			/* Catches open around it. */
    struct BasicBlock *enclosingCatch;	/* Block beginning the innermost of
					 * them, or NULL. */
    int catchRange;			/* For a catch-beginning block: the
					 * first range made for it, or -1. */
    int numForeignRanges;		/* Exception ranges of a script */
    ExceptionRange *foreignRanges;	/* compiled into it, or NULL, */
    int *foreignDepths;			/* and the stack depth at each one's
					 * start. */
    int flags;				/* BB_* bits. */
    struct BasicBlock *nextPtr;		/* The next block in code order. */
    struct BasicBlock *prevPtr;		/* The previous one. */
} BasicBlock;

/*
 * AssemblyEnv --
 *
 *	The state of one assembly, on the execution stack. Lines count
 *	from 1 at the start of the assembled text.
 */

typedef struct AssemblyEnv {
    CompileEnv *envPtr;			/* The compilation getting the code. */
    Kiv_Parse parse;			/* Parse of the current line. */
    Kiv_HashTable labelHash;		/* Label name -> BasicBlock. */
    BasicBlock *headPtr;		/* First block. */
    BasicBlock *currPtr;		/* Block being filled; the last one. */
    int cmdLine;			/* Line of the current line. */
    int *clNext;			/* Next continuation-line offset of the
					 * compiled source, or NULL. */
    int baseLine;			/* Line of the text's first line in the
					 * compiled source. */
    int baseStackDepth;			/* Compilation's depth when assembly
					 * began. */
    int firstCommand;			/* Commands in the map before it. */
    int flags;				/* KIV_EVAL_DIRECT: report errors. */
} AssemblyEnv;

/*
 *----------------------------------------------------------------------
 *
 * Reporting errors. Nothing is reported unless the assembly was asked to
 * (KIV_EVAL_DIRECT).
 *
 *----------------------------------------------------------------------
 */

static Kiv_Interp *
ReportInterp(AssemblyEnv *assemEnvPtr)
{
    return (assemEnvPtr->flags & KIV_EVAL_DIRECT)
	    ? (Kiv_Interp *) assemEnvPtr->envPtr->iPtr : NULL;
}

/* Sets the message (a new value) and "KIV ASSEM code ?detail?". */
static void
ReportError(AssemblyEnv *assemEnvPtr, Kiv_Obj *msgObj, const char *code,
	const char *detail)
{
    Kiv_Interp *interp = ReportInterp(assemEnvPtr);

    Kiv_IncrRefCount(msgObj);
    if (interp != NULL) {
	Kiv_SetObjResult(interp, msgObj);
	Kiv_SetErrorCode(interp, "KIV", "ASSEM", code, detail, (char *) NULL);
    }
    Kiv_DecrRefCount(msgObj);
}

static void
ReportMessage(AssemblyEnv *assemEnvPtr, const char *message,
	const char *code)
{
    ReportError(assemEnvPtr, Kiv_NewStringObj(message, -1), code, NULL);
}

/*
 * An error found by the analysis of the whole code: the error information
 * and the error line name the lines of the offending block.
 */

static void
ReportBlockError(AssemblyEnv *assemEnvPtr, BasicBlock *bbPtr,
	Kiv_Obj *msgObj, const char *code, const char *detail)
{
    Kiv_Interp *interp = ReportInterp(assemEnvPtr);

    ReportError(assemEnvPtr, msgObj, code, detail);
    if (interp == NULL) {
	return;
    }
    Kiv_Obj *infoObj = Kiv_ObjPrintf(
	    "\n    in assembly code between lines %d and ", bbPtr->startLine);
    if (bbPtr->nextPtr != NULL) {
	Kiv_AppendPrintfToObj(infoObj, "%d", bbPtr->nextPtr->startLine);
    } else {
	Kiv_AppendToObj(infoObj, "end of assembly code", -1);
    }
    Kiv_AppendObjToErrorInfo(interp, infoObj);
    Kiv_SetErrorLine(interp, bbPtr->startLine);
}

/*
 *----------------------------------------------------------------------
 *
 * Basic blocks and emission.
 *
 *----------------------------------------------------------------------
 */

static int
CodeOffset(CompileEnv *envPtr)
{
    return (int) (envPtr->codeNext - envPtr->codeStart);
}

static BasicBlock *
NewBasicBlock(AssemblyEnv *assemEnvPtr, int startLine)
{
    BasicBlock *bbPtr = (BasicBlock *) Kiv_Alloc(sizeof(BasicBlock));

    bbPtr->originalStartOffset = CodeOffset(assemEnvPtr->envPtr);
    bbPtr->startOffset = bbPtr->originalStartOffset;
    bbPtr->startLine = startLine;
    bbPtr->jumpOffset = -1;
    bbPtr->jumpTarget = NULL;
    bbPtr->jumpTable = NULL;
    bbPtr->initialStackDepth = 0;
    bbPtr->minStackDepth = 0;
    bbPtr->maxStackDepth = 0;
    bbPtr->finalStackDepth = 0;
    bbPtr->catchState = CATCH_UNKNOWN;
    bbPtr->catchDepth = 0;
    bbPtr->enclosingCatch = NULL;
    bbPtr->catchRange = -1;
    bbPtr->numForeignRanges = 0;
    bbPtr->foreignRanges = NULL;
    bbPtr->foreignDepths = NULL;
    bbPtr->flags = 0;
    bbPtr->nextPtr = NULL;
    bbPtr->prevPtr = assemEnvPtr->currPtr;
    return bbPtr;
}

/*
 * Ends the current block (noting whether control falls through to the
 * next) and starts a new one at the emission point. Its first line is not
 * known until an instruction arrives.
 */

static void
StartBasicBlock(AssemblyEnv *assemEnvPtr, bool fallsThrough)
{
    BasicBlock *bbPtr = NewBasicBlock(assemEnvPtr, -1);

    if (fallsThrough) {
	assemEnvPtr->currPtr->flags |= BB_FALLTHRU;
    }
    assemEnvPtr->currPtr->nextPtr = bbPtr;
    assemEnvPtr->currPtr = bbPtr;
}

/* Notes what an instruction takes from and leaves on the stack. */
static void
UpdateStackReqs(BasicBlock *bbPtr, int consumed, int produced)
{
    int depth = bbPtr->finalStackDepth - consumed;

    if (depth < bbPtr->minStackDepth) {
	bbPtr->minStackDepth = depth;
    }
    depth += produced;
    if (depth > bbPtr->maxStackDepth) {
	bbPtr->maxStackDepth = depth;
    }
    bbPtr->finalStackDepth = depth;
}

/* Writes one instruction with its operands, as the instruction table
 * gives their widths. */
static void
EmitBytes(CompileEnv *envPtr, int opcode, int op1, int op2)
{
    const InstructionDesc *descPtr = &kivInstructionTable[opcode];
    int operands[2] = {op1, op2};

    while (envPtr->codeNext + descPtr->numBytes > envPtr->codeEnd) {
	KivExpandCodeArray(envPtr);
    }
    *envPtr->codeNext++ = (unsigned char) opcode;
    for (int i = 0; i < descPtr->numOperands; i++) {
	switch (descPtr->opTypes[i]) {
	case OPERAND_INT1: case OPERAND_UINT1: case OPERAND_LVT1:
	    KivStoreInt1AtPtr(operands[i], envPtr->codeNext);
	    envPtr->codeNext += 1;
	    break;
	default:
	    KivStoreInt4AtPtr(operands[i], envPtr->codeNext);
	    envPtr->codeNext += 4;
	    break;
	}
    }
    if (envPtr->atCmdStart < 2) {
	envPtr->atCmdStart = 0;
    }
}

/*
 * Emits an instruction of the assembler into the current block: the
 * engine opcode chosen for it, its operands, and its stack effect for the
 * operand count `count`.
 */

static void
BBEmitInstruction(AssemblyEnv *assemEnvPtr, const TalInstDesc *instPtr,
	int opcode, int count, int op1, int op2)
{
    int consumed = StackCount(instPtr->consumed, count);
    int produced = StackCount(instPtr->produced, count);

    KivAssert(instPtr->consumed < 0 || instPtr->produced < 0
	    || kivInstructionTable[opcode].stackEffect == KIV_STACK_VARIABLE
	    || kivInstructionTable[opcode].stackEffect
	    == produced - consumed);
    EmitBytes(assemEnvPtr->envPtr, opcode, op1, op2);
    UpdateStackReqs(assemEnvPtr->currPtr, consumed, produced);
}

/* Pushes a literal with the short or the long push. */
static void
BBEmitPush(AssemblyEnv *assemEnvPtr, const char *bytes, int length)
{
    int index = KivRegisterLiteral(assemEnvPtr->envPtr, (char *) bytes,
	    length, 0);

    EmitBytes(assemEnvPtr->envPtr, index < 256 ? INST_PUSH1 : INST_PUSH4,
	    index, 0);
    UpdateStackReqs(assemEnvPtr->currPtr, 0, 1);
}

/*
 *----------------------------------------------------------------------
 *
 * Operands. Each is a word known at compile time; a value taken from a
 * word is a new value the caller releases.
 *
 *----------------------------------------------------------------------
 */

static int
GetNextOperand(AssemblyEnv *assemEnvPtr, Kiv_Token **tokenPtrPtr,
	Kiv_Obj **operandPtr)
{
    Kiv_Token *tokenPtr = *tokenPtrPtr;

    if (!KivWordKnownAtCompileTime(tokenPtr, NULL)) {
	ReportMessage(assemEnvPtr,
		"assembly code may not contain substitutions", "NOSUBST");
	return KIV_ERROR;
    }
    Kiv_Obj *operandObj = Kiv_NewObj();
    KivWordKnownAtCompileTime(tokenPtr, operandObj);
    Kiv_IncrRefCount(operandObj);
    *operandPtr = operandObj;
    *tokenPtrPtr = KivTokenAfter(tokenPtr);
    return KIV_OK;
}

static int
GetBooleanOperand(AssemblyEnv *assemEnvPtr, Kiv_Token **tokenPtrPtr,
	int *resultPtr)
{
    Kiv_Obj *operandObj;

    if (GetNextOperand(assemEnvPtr, tokenPtrPtr, &operandObj) != KIV_OK) {
	return KIV_ERROR;
    }
    int status = Kiv_GetBooleanFromObj(ReportInterp(assemEnvPtr), operandObj,
	    resultPtr);
    Kiv_DecrRefCount(operandObj);
    return status;
}

static int
GetIntegerOperand(AssemblyEnv *assemEnvPtr, Kiv_Token **tokenPtrPtr,
	int *resultPtr)
{
    Kiv_Obj *operandObj;

    if (GetNextOperand(assemEnvPtr, tokenPtrPtr, &operandObj) != KIV_OK) {
	return KIV_ERROR;
    }
    int status = Kiv_GetIntFromObj(ReportInterp(assemEnvPtr), operandObj,
	    resultPtr);
    Kiv_DecrRefCount(operandObj);
    return status;
}

/*
 * A list index in the end-relative encoding of immediate index operands.
 * The index is resolved against two different ends: a result that moves
 * with the end is end-relative. Positions outside every list (before the
 * first element, after the end) all encode as "before the first".
 */

static int
EncodeListIndex(int atEnd0, int atEnd1)
{
    if (atEnd0 == atEnd1) {
	return atEnd0 >= 0 ? atEnd0 : KIV_BEFORE_FIRST_INDEX;
    }
    if (atEnd0 > 0 || atEnd0 < INT_MIN - KIV_END_INDEX) {
	return KIV_BEFORE_FIRST_INDEX;
    }
    return KIV_END_INDEX + atEnd0;
}

static int
GetListIndexOperand(AssemblyEnv *assemEnvPtr, Kiv_Token **tokenPtrPtr,
	int *resultPtr)
{
    Kiv_Obj *operandObj;
    int atEnd0, atEnd1;

    if (GetNextOperand(assemEnvPtr, tokenPtrPtr, &operandObj) != KIV_OK) {
	return KIV_ERROR;
    }
    int status = KivGetIntForIndex(ReportInterp(assemEnvPtr), operandObj, 0,
	    &atEnd0);
    if (status == KIV_OK) {
	KivGetIntForIndex(NULL, operandObj, 1, &atEnd1);
	*resultPtr = EncodeListIndex(atEnd0, atEnd1);
    }
    Kiv_DecrRefCount(operandObj);
    return status;
}

static int
CheckOneByte(AssemblyEnv *assemEnvPtr, int value, int min)
{
    if (value < min || value > min + 255) {
	ReportMessage(assemEnvPtr, "operand does not fit in one byte",
		"1BYTE");
	return KIV_ERROR;
    }
    return KIV_OK;
}

static int
CheckSignedOneByte(AssemblyEnv *assemEnvPtr, int value)
{
    return CheckOneByte(assemEnvPtr, value, -128);
}

static int
CheckNonNegative(AssemblyEnv *assemEnvPtr, int value)
{
    if (value < 0) {
	ReportMessage(assemEnvPtr, "operand must be nonnegative",
		"NONNEGATIVE");
	return KIV_ERROR;
    }
    return KIV_OK;
}

static int
CheckStrictlyPositive(AssemblyEnv *assemEnvPtr, int value)
{
    if (value <= 0) {
	ReportMessage(assemEnvPtr, "operand must be positive", "POSITIVE");
	return KIV_ERROR;
    }
    return KIV_OK;
}

static int
GetCountOperand(AssemblyEnv *assemEnvPtr, Kiv_Token **tokenPtrPtr,
	int *resultPtr)
{
    if (GetIntegerOperand(assemEnvPtr, tokenPtrPtr, resultPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    return CheckStrictlyPositive(assemEnvPtr, *resultPtr);
}

/*
 * The compiled local named by the next operand. Only a local name will
 * do, and the local must exist or be creatable: in a procedure body, or
 * in a frame with a local cache.
 */

static int
FindLocalVar(AssemblyEnv *assemEnvPtr, Kiv_Token **tokenPtrPtr,
	int *indexPtr)
{
    Kiv_Obj *nameObj;
    int nameLen;

    if (GetNextOperand(assemEnvPtr, tokenPtrPtr, &nameObj) != KIV_OK) {
	return KIV_ERROR;
    }
    const char *name = Kiv_GetStringFromObj(nameObj, &nameLen);
    int status = KIV_OK;
    if (strstr(name, "::") != NULL) {
	ReportError(assemEnvPtr, Kiv_ObjPrintf("variable \"%s\" is not local",
		name), "NONLOCAL", name);
	status = KIV_ERROR;
    } else if ((*indexPtr = KivFindCompiledLocal(name, nameLen, 1,
	    assemEnvPtr->envPtr)) < 0) {
	ReportMessage(assemEnvPtr, "cannot use this instruction to create a "
		"variable in a non-proc context", "LVT");
	status = KIV_ERROR;
    }
    Kiv_DecrRefCount(nameObj);
    return status;
}

static int
FindOneByteLocalVar(AssemblyEnv *assemEnvPtr, Kiv_Token **tokenPtrPtr,
	int *indexPtr)
{
    if (FindLocalVar(assemEnvPtr, tokenPtrPtr, indexPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    return CheckOneByte(assemEnvPtr, *indexPtr, 0);
}

/*
 *----------------------------------------------------------------------
 *
 * Lines. Each class's assembler reads the operands after the instruction
 * name and emits the code.
 *
 *----------------------------------------------------------------------
 */

static int
AssemblePush(AssemblyEnv *assemEnvPtr, Kiv_Token *tokenPtr)
{
    Kiv_Obj *valueObj;
    int length;

    if (GetNextOperand(assemEnvPtr, &tokenPtr, &valueObj) != KIV_OK) {
	return KIV_ERROR;
    }
    const char *bytes = Kiv_GetStringFromObj(valueObj, &length);
    BBEmitPush(assemEnvPtr, bytes, length);
    Kiv_DecrRefCount(valueObj);
    return KIV_OK;
}

/*
 * A jump or a beginCatch: the block ends here, noting the label it
 * refers to. Unconditional jumps do not fall through.
 */

static int
AssembleJump(AssemblyEnv *assemEnvPtr, const TalInstDesc *instPtr,
	Kiv_Token *tokenPtr)
{
    BasicBlock *bbPtr = assemEnvPtr->currPtr;
    Kiv_Obj *labelObj;

    if (GetNextOperand(assemEnvPtr, &tokenPtr, &labelObj) != KIV_OK) {
	return KIV_ERROR;
    }
    bbPtr->jumpOffset = CodeOffset(assemEnvPtr->envPtr);
    bbPtr->jumpTarget = labelObj;
    BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, 0, 0);
    switch (instPtr->operandClass) {
    case ASSEM_BEGIN_CATCH:
	bbPtr->flags |= BB_BEGINCATCH;
	break;
    case ASSEM_JUMP:
	bbPtr->flags |= BB_JUMP1;
	break;
    default:
	break;
    }
    StartBasicBlock(assemEnvPtr,
	    instPtr->inst != INST_JUMP1 && instPtr->inst != INST_JUMP4);
    return KIV_OK;
}

/*
 * A jump table: the keys must be distinct; the targets are filled in
 * once the code has its final layout, from the key/label list kept in
 * the block.
 */

static int
AssembleJumpTable(AssemblyEnv *assemEnvPtr, const TalInstDesc *instPtr,
	Kiv_Token *tokenPtr)
{
    Kiv_Obj *tableObj;
    Kiv_Obj **objv;
    int objc, isNew;

    if (GetNextOperand(assemEnvPtr, &tokenPtr, &tableObj) != KIV_OK) {
	return KIV_ERROR;
    }
    if (Kiv_ListObjGetElements(ReportInterp(assemEnvPtr), tableObj, &objc,
	    &objv) != KIV_OK) {
	Kiv_DecrRefCount(tableObj);
	return KIV_ERROR;
    }
    if (objc % 2 != 0) {
	ReportMessage(assemEnvPtr,
		"jump table must have an even number of list elements",
		"BADJUMPTABLE");
	Kiv_DecrRefCount(tableObj);
	return KIV_ERROR;
    }
    JumptableInfo *jtPtr = (JumptableInfo *) Kiv_Alloc(sizeof(JumptableInfo));
    Kiv_InitHashTable(&jtPtr->hashTable, KIV_STRING_KEYS);
    for (int i = 0; i < objc; i += 2) {
	const char *key = Kiv_GetString(objv[i]);
	Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&jtPtr->hashTable, key,
		&isNew);
	if (!isNew) {
	    ReportError(assemEnvPtr, Kiv_ObjPrintf(
		    "duplicate entry in jump table for \"%s\"", key),
		    "DUPJUMPTABLEENTRY", NULL);
	    kivJumptableInfoType.freeProc(jtPtr);
	    Kiv_DecrRefCount(tableObj);
	    return KIV_ERROR;
	}
	Kiv_SetHashValue(hPtr, INT2PTR(0));
    }

    BasicBlock *bbPtr = assemEnvPtr->currPtr;
    int auxIndex = KivCreateAuxData(jtPtr, &kivJumptableInfoType,
	    assemEnvPtr->envPtr);
    bbPtr->jumpOffset = CodeOffset(assemEnvPtr->envPtr);
    bbPtr->jumpTable = tableObj;
    bbPtr->flags |= BB_JUMPTABLE;
    BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, auxIndex, 0);
    StartBasicBlock(assemEnvPtr, true);
    return KIV_OK;
}

static int
AssembleLabel(AssemblyEnv *assemEnvPtr, Kiv_Token *tokenPtr)
{
    Kiv_Obj *nameObj;
    int isNew;

    if (GetNextOperand(assemEnvPtr, &tokenPtr, &nameObj) != KIV_OK) {
	return KIV_ERROR;
    }
    const char *name = Kiv_GetString(nameObj);
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&assemEnvPtr->labelHash, name,
	    &isNew);
    if (!isNew) {
	ReportError(assemEnvPtr, Kiv_ObjPrintf(
		"duplicate definition of label \"%s\"", name), "DUPLABEL",
		name);
	Kiv_DecrRefCount(nameObj);
	return KIV_ERROR;
    }
    StartBasicBlock(assemEnvPtr, true);
    assemEnvPtr->currPtr->startLine = assemEnvPtr->cmdLine;
    Kiv_SetHashValue(hPtr, assemEnvPtr->currPtr);
    Kiv_DecrRefCount(nameObj);
    return KIV_OK;
}

/* Lines of `word` counted from the start of the current line. */
static int
LineOfWord(AssemblyEnv *assemEnvPtr, Kiv_Token *tokenPtr)
{
    int *noContinuations = NULL;

    return assemEnvPtr->cmdLine + KivCountLines(
	    assemEnvPtr->parse.commandBegin, tokenPtr->start,
	    &noContinuations, NULL);
}

/*
 * RangeArrays --
 *
 *	The exception range arrays of a compilation, set aside while an
 *	embedded script is compiled.
 */

typedef struct RangeArrays {
    ExceptionRange *rangesPtr;		/* The ranges, */
    ExceptionAux *auxPtr;		/* their extras, */
    int next;				/* the next free index, */
    int end;				/* the size, */
    int malloced;			/* and whether on the heap. */
} RangeArrays;

/*
 * An embedded script sees none of the exception ranges around the
 * assembly: a break or continue in it that would jump to a loop outside
 * the assembly instead raises its code when it runs, which passes the
 * assembly's catches and leaves the stack to exception processing. It
 * gets arrays of its own; what it creates there goes to its block.
 */

static void
HideEnclosingRanges(CompileEnv *envPtr, RangeArrays *savedPtr)
{
    savedPtr->rangesPtr = envPtr->exceptArrayPtr;
    savedPtr->auxPtr = envPtr->exceptAuxArrayPtr;
    savedPtr->next = envPtr->exceptArrayNext;
    savedPtr->end = envPtr->exceptArrayEnd;
    savedPtr->malloced = envPtr->mallocedExceptArray;
    envPtr->exceptArrayEnd = COMPILEENV_INIT_EXCEPT_RANGES;
    envPtr->exceptArrayPtr = (ExceptionRange *) Kiv_Alloc((unsigned)
	    (envPtr->exceptArrayEnd * sizeof(ExceptionRange)));
    envPtr->exceptAuxArrayPtr = (ExceptionAux *) Kiv_Alloc((unsigned)
	    (envPtr->exceptArrayEnd * sizeof(ExceptionAux)));
    envPtr->exceptArrayNext = 0;
    envPtr->mallocedExceptArray = 1;
}

static void
RestoreEnclosingRanges(CompileEnv *envPtr, const RangeArrays *savedPtr,
	BasicBlock *bbPtr)
{
    int numRanges = envPtr->exceptArrayNext;

    if (numRanges > 0) {
	size_t size = numRanges * sizeof(ExceptionRange);
	bbPtr->foreignRanges = (ExceptionRange *) Kiv_Alloc((unsigned) size);
	memcpy(bbPtr->foreignRanges, envPtr->exceptArrayPtr, size);
	bbPtr->foreignDepths = (int *) Kiv_Alloc((unsigned)
		(numRanges * sizeof(int)));
	for (int i = 0; i < numRanges; i++) {
	    bbPtr->foreignDepths[i] = envPtr->exceptAuxArrayPtr[i].stackDepth;
	}
	bbPtr->numForeignRanges = numRanges;
    }
    for (int i = 0; i < numRanges; i++) {
	KivAssert(envPtr->exceptAuxArrayPtr[i].breakTargets == NULL
		&& envPtr->exceptAuxArrayPtr[i].continueTargets == NULL);
    }
    Kiv_Free((char *) envPtr->exceptArrayPtr);
    Kiv_Free((char *) envPtr->exceptAuxArrayPtr);
    envPtr->exceptArrayPtr = savedPtr->rangesPtr;
    envPtr->exceptAuxArrayPtr = savedPtr->auxPtr;
    envPtr->exceptArrayNext = savedPtr->next;
    envPtr->exceptArrayEnd = savedPtr->end;
    envPtr->mallocedExceptArray = savedPtr->malloced;
}

/*
 * Compiles an embedded script or expression with the ordinary compiler,
 * in a block of its own. The compiler counts depths from zero here; its
 * exception ranges stay with the block until the catch depth around it is
 * known.
 */

static void
CompileEmbeddedScript(AssemblyEnv *assemEnvPtr, const TalInstDesc *instPtr,
	Kiv_Token *wordPtr)
{
    CompileEnv *envPtr = assemEnvPtr->envPtr;
    Kiv_Interp *interp = (Kiv_Interp *) envPtr->iPtr;
    Kiv_Token *textPtr = wordPtr + 1;
    int savedStackDepth = envPtr->currStackDepth;
    int savedMaxStackDepth = envPtr->maxStackDepth;
    int savedLine = envPtr->line;
    int *savedClNext = envPtr->clNext;
    RangeArrays savedRanges;

    StartBasicBlock(assemEnvPtr, true);
    BasicBlock *bbPtr = assemEnvPtr->currPtr;
    bbPtr->startLine = assemEnvPtr->cmdLine;
    envPtr->currStackDepth = 0;
    envPtr->maxStackDepth = 0;
    envPtr->line = assemEnvPtr->baseLine + LineOfWord(assemEnvPtr, wordPtr)
	    - 1;
    envPtr->clNext = assemEnvPtr->clNext;
    HideEnclosingRanges(envPtr, &savedRanges);
    switch (instPtr->inst) {
    case INST_EVAL_STK:
	KivCompileScript(interp, textPtr->start, textPtr->size, envPtr);
	break;
    case INST_EXPR_STK:
	KivCompileExpr(interp, textPtr->start, textPtr->size, envPtr, 1);
	break;
    default:
	Kiv_Panic("no ASSEM_EVAL case for %s (%d), can't happen",
		instPtr->name, instPtr->inst);
    }
    RestoreEnclosingRanges(envPtr, &savedRanges, bbPtr);

    if (bbPtr->maxStackDepth < envPtr->maxStackDepth) {
	bbPtr->maxStackDepth = envPtr->maxStackDepth;
    }
    if (bbPtr->maxStackDepth < envPtr->currStackDepth) {
	bbPtr->maxStackDepth = envPtr->currStackDepth;
    }
    bbPtr->finalStackDepth = envPtr->currStackDepth;
    envPtr->currStackDepth = savedStackDepth;
    envPtr->maxStackDepth = savedMaxStackDepth;
    envPtr->line = savedLine;
    envPtr->clNext = savedClNext;
    StartBasicBlock(assemEnvPtr, true);
}

/*
 * `eval` and `expr`. A braced or bare word is compiled inline; a word
 * with backslash sequences has no text in the source to compile from, so
 * its value is pushed and evaluated at run time.
 */

static int
AssembleEval(AssemblyEnv *assemEnvPtr, const TalInstDesc *instPtr,
	Kiv_Token *tokenPtr)
{
    Kiv_Obj *textObj;
    int length;

    if (tokenPtr->type == KIV_TOK_SIMPLE_WORD) {
	CompileEmbeddedScript(assemEnvPtr, instPtr, tokenPtr);
	return KIV_OK;
    }
    if (GetNextOperand(assemEnvPtr, &tokenPtr, &textObj) != KIV_OK) {
	return KIV_ERROR;
    }
    const char *bytes = Kiv_GetStringFromObj(textObj, &length);
    BBEmitPush(assemEnvPtr, bytes, length);
    BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, 0, 0);
    Kiv_DecrRefCount(textObj);
    return KIV_OK;
}

/* Instructions whose operands are counts, flags and increments. */
static int
AssembleImmediate(AssemblyEnv *assemEnvPtr, const TalInstDesc *instPtr,
	Kiv_Token *tokenPtr)
{
    int opnd;

    switch (instPtr->operandClass) {
    case ASSEM_BOOL:
	if (GetBooleanOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, opnd, 0);
	return KIV_OK;
    case ASSEM_REGEXP:
	if (GetBooleanOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0,
		opnd ? 11 : 3, 0);
	return KIV_OK;
    case ASSEM_CONCAT1:
	if (GetCountOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK
		|| CheckOneByte(assemEnvPtr, opnd, 0) != KIV_OK) {
	    return KIV_ERROR;
	}
	break;
    case ASSEM_SINT1:
	if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK
		|| CheckSignedOneByte(assemEnvPtr, opnd) != KIV_OK) {
	    return KIV_ERROR;
	}
	break;
    case ASSEM_COUNT:
	if (GetCountOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK) {
	    return KIV_ERROR;
	}
	break;
    case ASSEM_INVOKE:
	if (GetCountOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr,
		opnd < 256 ? instPtr->inst : instPtr->inst4, opnd, opnd, 0);
	return KIV_OK;
    case ASSEM_LIST:
	if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK
		|| CheckNonNegative(assemEnvPtr, opnd) != KIV_OK) {
	    return KIV_ERROR;
	}
	break;
    case ASSEM_LSET_FLAT:
	if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (opnd < 2) {
	    ReportMessage(assemEnvPtr, "operand must be >=2", "OPERAND>=2");
	    return KIV_ERROR;
	}
	break;
    case ASSEM_INDEX:
	if (GetListIndexOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, opnd, 0);
	return KIV_OK;
    default:
	Kiv_Panic("Instruction \"%s\" could not be found, can't happen\n",
		instPtr->name);
    }
    BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, opnd, opnd, 0);
    return KIV_OK;
}

/* Instructions that name a compiled local. */
static int
AssembleLocal(AssemblyEnv *assemEnvPtr, const TalInstDesc *instPtr,
	Kiv_Token *tokenPtr)
{
    int index, opnd;

    switch (instPtr->operandClass) {
    case ASSEM_LVT:
	if (FindLocalVar(assemEnvPtr, &tokenPtr, &index) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr,
		index < 256 ? instPtr->inst : instPtr->inst4, 0, index, 0);
	return KIV_OK;
    case ASSEM_LVT1:
	if (FindOneByteLocalVar(assemEnvPtr, &tokenPtr, &index) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, index, 0);
	return KIV_OK;
    case ASSEM_LVT4:
	if (FindLocalVar(assemEnvPtr, &tokenPtr, &index) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, index, 0);
	return KIV_OK;
    case ASSEM_LVT1_SINT1:
	if (FindOneByteLocalVar(assemEnvPtr, &tokenPtr, &index) != KIV_OK
		|| GetIntegerOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK
		|| CheckSignedOneByte(assemEnvPtr, opnd) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, index, opnd);
	return KIV_OK;
    case ASSEM_BOOL_LVT4:
	if (GetBooleanOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK
		|| FindLocalVar(assemEnvPtr, &tokenPtr, &index) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, opnd, index);
	return KIV_OK;
    case ASSEM_DICT_SET:
	if (GetCountOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK
		|| FindLocalVar(assemEnvPtr, &tokenPtr, &index) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, opnd, opnd,
		index);
	return KIV_OK;
    case ASSEM_SINT4_LVT4:
	if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &opnd) != KIV_OK
		|| FindLocalVar(assemEnvPtr, &tokenPtr, &index) != KIV_OK) {
	    return KIV_ERROR;
	}
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, opnd, index);
	return KIV_OK;
    default:
	Kiv_Panic("Instruction \"%s\" could not be found, can't happen\n",
		instPtr->name);
    }
    return KIV_ERROR;
}

static int
AssembleOperands(AssemblyEnv *assemEnvPtr, const TalInstDesc *instPtr,
	Kiv_Token *tokenPtr)
{
    BasicBlock *bbPtr = assemEnvPtr->currPtr;

    switch (instPtr->operandClass) {
    case ASSEM_NONE:
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, 0, 0);
	return KIV_OK;
    case ASSEM_END_CATCH:
	BBEmitInstruction(assemEnvPtr, instPtr, instPtr->inst, 0, 0, 0);
	bbPtr->flags |= BB_ENDCATCH;
	StartBasicBlock(assemEnvPtr, true);
	return KIV_OK;
    case ASSEM_PUSH:
	return AssemblePush(assemEnvPtr, tokenPtr);
    case ASSEM_BEGIN_CATCH: case ASSEM_JUMP: case ASSEM_JUMP4:
	return AssembleJump(assemEnvPtr, instPtr, tokenPtr);
    case ASSEM_JUMPTABLE:
	return AssembleJumpTable(assemEnvPtr, instPtr, tokenPtr);
    case ASSEM_LABEL:
	return AssembleLabel(assemEnvPtr, tokenPtr);
    case ASSEM_EVAL:
	return AssembleEval(assemEnvPtr, instPtr, tokenPtr);
    case ASSEM_BOOL: case ASSEM_REGEXP: case ASSEM_CONCAT1: case ASSEM_SINT1:
    case ASSEM_COUNT: case ASSEM_INVOKE: case ASSEM_LIST:
    case ASSEM_LSET_FLAT: case ASSEM_INDEX:
	return AssembleImmediate(assemEnvPtr, instPtr, tokenPtr);
    case ASSEM_LVT: case ASSEM_LVT1: case ASSEM_LVT4: case ASSEM_LVT1_SINT1:
    case ASSEM_BOOL_LVT4: case ASSEM_DICT_SET: case ASSEM_SINT4_LVT4:
	return AssembleLocal(assemEnvPtr, instPtr, tokenPtr);
    default:
	Kiv_Panic("Instruction \"%s\" could not be found, can't happen\n",
		instPtr->name);
    }
    return KIV_ERROR;
}

/* The usage error of a line with the wrong number of operands. */
static void
ReportWrongOperands(AssemblyEnv *assemEnvPtr, const TalInstDesc *instPtr,
	Kiv_Obj *instNameObj)
{
    Kiv_Interp *interp = ReportInterp(assemEnvPtr);
    const char *operands = classSyntax[instPtr->operandClass].operands;

    if (instPtr->operandClass == ASSEM_EVAL
	    && instPtr->inst == INST_EXPR_STK) {
	operands = "expression";
    }
    if (interp != NULL) {
	Kiv_WrongNumArgs(interp, 1, &instNameObj, operands);
    }
}

/*
 * One line: the instruction name, looked up exactly, the operand count
 * its class wants, then the operands.
 */

static int
AssembleOneLine(AssemblyEnv *assemEnvPtr)
{
    Kiv_Parse *parsePtr = &assemEnvPtr->parse;
    Kiv_Token *tokenPtr = parsePtr->tokens;
    Kiv_Obj *instNameObj;
    int tblIdx;

    if (assemEnvPtr->currPtr->startLine < 0) {
	assemEnvPtr->currPtr->startLine = assemEnvPtr->cmdLine;
    }
    if (GetNextOperand(assemEnvPtr, &tokenPtr, &instNameObj) != KIV_OK) {
	return KIV_ERROR;
    }
    int status = Kiv_GetIndexFromObjStruct(ReportInterp(assemEnvPtr),
	    instNameObj, TalInstructionTable, sizeof(TalInstDesc),
	    "instruction", KIV_EXACT, &tblIdx);
    if (status == KIV_OK) {
	const TalInstDesc *instPtr = &TalInstructionTable[tblIdx];
	const ClassSyntax *syntaxPtr = &classSyntax[instPtr->operandClass];
	if (parsePtr->wordCount == syntaxPtr->numWords) {
	    status = AssembleOperands(assemEnvPtr, instPtr, tokenPtr);
	} else {
	    ReportWrongOperands(assemEnvPtr, instPtr, instNameObj);
	    status = KIV_ERROR;
	}
    }
    Kiv_DecrRefCount(instNameObj);
    return status;
}

/*
 * Logs the text of a failing line (up to its last word) or of a command
 * that did not parse (up to where parsing stopped).
 */

static void
LogFailingLine(AssemblyEnv *assemEnvPtr, const char *text, const char *end)
{
    Kiv_Interp *interp = ReportInterp(assemEnvPtr);

    if (interp != NULL) {
	Kiv_LogCommandInfo(interp, text, assemEnvPtr->parse.commandBegin,
		(int) (end - assemEnvPtr->parse.commandBegin));
    }
}

/* The end of the last word of a parsed line. */
static const char *
EndOfWords(Kiv_Parse *parsePtr)
{
    Kiv_Token *tokenPtr = parsePtr->tokens;

    for (int i = 1; i < parsePtr->wordCount; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
    }
    return tokenPtr->start + tokenPtr->size;
}

/* Assembles the lines of the text, one command at a time. */
static int
AssembleLines(AssemblyEnv *assemEnvPtr, const char *text, int length)
{
    Kiv_Parse *parsePtr = &assemEnvPtr->parse;
    const char *source = assemEnvPtr->envPtr->source;
    const char *end = text + length;

    for (const char *p = text; p < end; ) {
	if (Kiv_ParseCommand(ReportInterp(assemEnvPtr), p, (int) (end - p), 0,
		parsePtr) != KIV_OK) {
	    LogFailingLine(assemEnvPtr, text, parsePtr->termPos < end
		    ? parsePtr->termPos + 1 : end);
	    return KIV_ERROR;
	}
	const char *next = parsePtr->commandBegin + parsePtr->commandLength;
	assemEnvPtr->cmdLine += KivCountLines(p, parsePtr->commandBegin,
		&assemEnvPtr->clNext, source);
	if (parsePtr->wordCount > 0
		&& AssembleOneLine(assemEnvPtr) != KIV_OK) {
	    LogFailingLine(assemEnvPtr, text, EndOfWords(parsePtr));
	    Kiv_FreeParse(parsePtr);
	    return KIV_ERROR;
	}
	assemEnvPtr->cmdLine += KivCountLines(parsePtr->commandBegin, next,
		&assemEnvPtr->clNext, source);
	Kiv_FreeParse(parsePtr);
	p = next;
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * The analysis of the whole code.
 *
 *----------------------------------------------------------------------
 */

static BasicBlock *
LookupLabel(AssemblyEnv *assemEnvPtr, Kiv_Obj *labelObj)
{
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&assemEnvPtr->labelHash,
	    Kiv_GetString(labelObj));

    return hPtr ? (BasicBlock *) Kiv_GetHashValue(hPtr) : NULL;
}

/* The key/label pairs of a block's jump table. */
static void
GetJumpTablePairs(BasicBlock *bbPtr, int *objcPtr, Kiv_Obj ***objvPtr)
{
    Kiv_ListObjGetElements(NULL, bbPtr->jumpTable, objcPtr, objvPtr);
}

static int
CheckLabel(AssemblyEnv *assemEnvPtr, BasicBlock *bbPtr, Kiv_Obj *labelObj)
{
    if (LookupLabel(assemEnvPtr, labelObj) != NULL) {
	return KIV_OK;
    }
    const char *name = Kiv_GetString(labelObj);
    ReportBlockError(assemEnvPtr, bbPtr, Kiv_ObjPrintf(
	    "undefined label \"%s\"", name), "NOLABEL", name);
    return KIV_ERROR;
}

/* Every label that a jump, a catch or a jump table names must exist. */
static int
CheckLabels(AssemblyEnv *assemEnvPtr)
{
    for (BasicBlock *bbPtr = assemEnvPtr->headPtr; bbPtr != NULL;
	    bbPtr = bbPtr->nextPtr) {
	if (bbPtr->jumpTarget != NULL && CheckLabel(assemEnvPtr, bbPtr,
		bbPtr->jumpTarget) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (bbPtr->flags & BB_JUMPTABLE) {
	    int objc;
	    Kiv_Obj **objv;
	    GetJumpTablePairs(bbPtr, &objc, &objv);
	    for (int i = 1; i < objc; i += 2) {
		if (CheckLabel(assemEnvPtr, bbPtr, objv[i]) != KIV_OK) {
		    return KIV_ERROR;
		}
	    }
	}
    }
    return KIV_OK;
}

/* Where a block's ending instruction lies after relocation. */
static int
NewJumpOffset(BasicBlock *bbPtr)
{
    return bbPtr->jumpOffset + bbPtr->startOffset - bbPtr->originalStartOffset;
}

/*
 * Jump relocation: every short jump whose target lies outside -128..127
 * bytes becomes its four-byte form (the next opcode), which moves all
 * later blocks by 3 bytes. Widening only ever lengthens distances, so
 * this is repeated until no jump changes. Returns the bytes added.
 */

static int
RelocateJumps(AssemblyEnv *assemEnvPtr)
{
    unsigned char *codeStart = assemEnvPtr->envPtr->codeStart;
    bool widened;
    int motion;

    do {
	motion = 0;
	for (BasicBlock *bbPtr = assemEnvPtr->headPtr; bbPtr != NULL;
		bbPtr = bbPtr->nextPtr) {
	    bbPtr->startOffset = bbPtr->originalStartOffset + motion;
	    if (bbPtr->flags & BB_WIDENED) {
		motion += 3;
	    }
	}
	widened = false;
	for (BasicBlock *bbPtr = assemEnvPtr->headPtr; bbPtr != NULL;
		bbPtr = bbPtr->nextPtr) {
	    if (!(bbPtr->flags & BB_JUMP1)) {
		continue;
	    }
	    int distance = LookupLabel(assemEnvPtr, bbPtr->jumpTarget)
		    ->startOffset - NewJumpOffset(bbPtr);
	    if (distance < -128 || distance > 127) {
		bbPtr->flags ^= BB_JUMP1 | BB_WIDENED;
		codeStart[bbPtr->jumpOffset]++;
		widened = true;
	    }
	}
    } while (widened);
    return motion;
}

/*
 * Moves the code of every block to its new offset, last block first, and
 * the commands of embedded scripts with it.
 */

static void
MoveCode(AssemblyEnv *assemEnvPtr, int motion)
{
    CompileEnv *envPtr = assemEnvPtr->envPtr;
    int end = CodeOffset(envPtr);

    while (envPtr->codeEnd - envPtr->codeStart < end + motion) {
	KivExpandCodeArray(envPtr);
    }
    for (BasicBlock *bbPtr = assemEnvPtr->currPtr; bbPtr != NULL;
	    bbPtr = bbPtr->prevPtr) {
	memmove(envPtr->codeStart + bbPtr->startOffset,
		envPtr->codeStart + bbPtr->originalStartOffset,
		end - bbPtr->originalStartOffset);
	end = bbPtr->originalStartOffset;
    }
    envPtr->codeNext += motion;

    BasicBlock *bbPtr = assemEnvPtr->headPtr;
    for (int i = assemEnvPtr->firstCommand; i < envPtr->numCommands; i++) {
	CmdLocation *locPtr = &envPtr->cmdMapPtr[i];
	while (bbPtr->nextPtr != NULL
		&& locPtr->codeOffset >= bbPtr->nextPtr->originalStartOffset) {
	    bbPtr = bbPtr->nextPtr;
	}
	locPtr->codeOffset += bbPtr->startOffset - bbPtr->originalStartOffset;
    }
}

/* Writes the offsets of the jumps and the targets of the jump tables. */
static void
FillInJumpOffsets(AssemblyEnv *assemEnvPtr)
{
    CompileEnv *envPtr = assemEnvPtr->envPtr;

    for (BasicBlock *bbPtr = assemEnvPtr->headPtr; bbPtr != NULL;
	    bbPtr = bbPtr->nextPtr) {
	if (bbPtr->jumpOffset < 0) {
	    continue;
	}
	int jumpOffset = NewJumpOffset(bbPtr);
	unsigned char *pc = envPtr->codeStart + jumpOffset;
	if (bbPtr->jumpTarget != NULL && !(bbPtr->flags & BB_BEGINCATCH)) {
	    int distance = LookupLabel(assemEnvPtr, bbPtr->jumpTarget)
		    ->startOffset - jumpOffset;
	    if (kivInstructionTable[*pc].numBytes == 5) {
		KivStoreInt4AtPtr(distance, pc + 1);
	    } else {
		KivStoreInt1AtPtr(distance, pc + 1);
	    }
	}
	if (bbPtr->flags & BB_JUMPTABLE) {
	    JumptableInfo *jtPtr = (JumptableInfo *) envPtr->auxDataArrayPtr[
		    KivGetUInt4AtPtr(pc + 1)].clientData;
	    int objc;
	    Kiv_Obj **objv;
	    GetJumpTablePairs(bbPtr, &objc, &objv);
	    for (int i = 0; i < objc; i += 2) {
		Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&jtPtr->hashTable,
			Kiv_GetString(objv[i]));
		Kiv_SetHashValue(hPtr, INT2PTR(LookupLabel(assemEnvPtr,
			objv[i + 1])->startOffset - jumpOffset));
	    }
	}
    }
}

/*
 * FlowItem / FlowList --
 *
 *	A block to visit in a walk of the flow graph, with the context it is
 *	reached in; and the walk's stack of such items. Walking with an
 *	explicit stack keeps long code from exhausting the machine stack;
 *	the order of visits is that of a depth-first walk that follows the
 *	fall-through before the jump and the jump before a jump table's
 *	targets.
 */

typedef struct FlowItem {
    BasicBlock *bbPtr;			/* The block. */
    BasicBlock *enclosingCatch;		/* Catch walk: innermost open catch, */
    int catchState;			/* the context's CatchState, */
    int depth;				/* and catch depth; stack walk: the
					 * stack depth. */
} FlowItem;

typedef struct FlowList {
    FlowItem *items;			/* The stack, */
    int numItems;			/* its items in use, */
    int numAlloc;			/* and its room. */
} FlowList;

static void
PushFlow(FlowList *listPtr, BasicBlock *bbPtr, const FlowItem *ctxPtr)
{
    if (listPtr->numItems >= listPtr->numAlloc) {
	listPtr->numAlloc = 2 * listPtr->numAlloc + 8;
	listPtr->items = (FlowItem *) Kiv_Realloc((char *) listPtr->items,
		(unsigned) (listPtr->numAlloc * sizeof(FlowItem)));
    }
    FlowItem *itemPtr = &listPtr->items[listPtr->numItems++];
    *itemPtr = *ctxPtr;
    itemPtr->bbPtr = bbPtr;
}

/*
 * Queues a block's successors: those reached by falling through get the
 * context *fallPtr, jump and jump table targets *jumpPtr.
 */

static void
PushSuccessors(AssemblyEnv *assemEnvPtr, FlowList *listPtr,
	BasicBlock *bbPtr, const FlowItem *fallPtr, const FlowItem *jumpPtr)
{
    if (bbPtr->flags & BB_JUMPTABLE) {
	int objc;
	Kiv_Obj **objv;
	GetJumpTablePairs(bbPtr, &objc, &objv);
	for (int i = objc - 1; i > 0; i -= 2) {
	    PushFlow(listPtr, LookupLabel(assemEnvPtr, objv[i]), jumpPtr);
	}
    }
    if (bbPtr->jumpTarget != NULL) {
	PushFlow(listPtr, LookupLabel(assemEnvPtr, bbPtr->jumpTarget),
		jumpPtr);
    }
    if (bbPtr->flags & BB_FALLTHRU) {
	PushFlow(listPtr, bbPtr->nextPtr, fallPtr);
    }
}

/*
 * Gives a block the exception context it is reached in; a block may be
 * reached only inside one catch, though the handler's "caught" state
 * overrides "in catch". Queues the successors when the context rose.
 */

static int
VisitCatchContext(AssemblyEnv *assemEnvPtr, FlowList *listPtr,
	const FlowItem *itemPtr)
{
    BasicBlock *bbPtr = itemPtr->bbPtr;

    if (bbPtr->catchState == CATCH_UNKNOWN) {
	bbPtr->enclosingCatch = itemPtr->enclosingCatch;
    } else if (bbPtr->enclosingCatch != itemPtr->enclosingCatch) {
	ReportBlockError(assemEnvPtr, bbPtr, Kiv_NewStringObj(
		"execution reaches an instruction in inconsistent exception "
		"contexts", -1), "BADCATCH", NULL);
	return KIV_ERROR;
    }
    if (itemPtr->catchState <= bbPtr->catchState) {
	return KIV_OK;
    }
    bbPtr->catchState = itemPtr->catchState;
    bbPtr->catchDepth = itemPtr->depth;

    FlowItem fall = *itemPtr, jump = *itemPtr;
    if (bbPtr->flags & BB_BEGINCATCH) {
	fall.enclosingCatch = jump.enclosingCatch = bbPtr;
	fall.catchState = CATCH_INCATCH;
	jump.catchState = CATCH_CAUGHT;
	fall.depth = jump.depth = itemPtr->depth + 1;
    }
    if (bbPtr->flags & BB_ENDCATCH) {
	BasicBlock *catchPtr = itemPtr->enclosingCatch;
	if (catchPtr == NULL) {
	    ReportBlockError(assemEnvPtr, bbPtr, Kiv_NewStringObj(
		    "endCatch without a corresponding beginCatch", -1),
		    "BADENDCATCH", NULL);
	    return KIV_ERROR;
	}
	fall.enclosingCatch = catchPtr->enclosingCatch;
	fall.catchState = catchPtr->catchState;
	fall.depth = itemPtr->depth - 1;
    }
    PushSuccessors(assemEnvPtr, listPtr, bbPtr, &fall, &jump);
    return KIV_OK;
}

/* Finds the exception context of every block reached from the start. */
static int
FindCatchContexts(AssemblyEnv *assemEnvPtr)
{
    FlowList list = {NULL, 0, 0};
    FlowItem start = {NULL, NULL, CATCH_NONE, 0};
    int status = KIV_OK;

    PushFlow(&list, assemEnvPtr->headPtr, &start);
    while (status == KIV_OK && list.numItems > 0) {
	FlowItem item = list.items[--list.numItems];
	status = VisitCatchContext(assemEnvPtr, &list, &item);
    }
    Kiv_Free((char *) list.items);
    return status;
}

/* Opens a catch range for the catch begun by catchPtr at a block. */
static int
OpenCatchRange(AssemblyEnv *assemEnvPtr, BasicBlock *catchPtr, int level,
	int codeOffset)
{
    CompileEnv *envPtr = assemEnvPtr->envPtr;
    BasicBlock *handlerPtr = LookupLabel(assemEnvPtr, catchPtr->jumpTarget);

    if (handlerPtr == NULL) {
	Kiv_Panic("undefined label in kivAssembly:BuildExceptionRanges, "
		"can't happen");
    }
    int index = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[index];
    rangePtr->nestingLevel = envPtr->exceptDepth + level;
    rangePtr->codeOffset = codeOffset;
    rangePtr->numCodeBytes = 0;
    rangePtr->catchOffset = handlerPtr->startOffset;
    if (envPtr->maxExceptDepth < rangePtr->nestingLevel + 1) {
	envPtr->maxExceptDepth = rangePtr->nestingLevel + 1;
    }
    if (catchPtr->catchRange < 0) {
	catchPtr->catchRange = index;
	KivStoreInt4AtPtr(index, envPtr->codeStart + NewJumpOffset(catchPtr)
		+ 1);
    }
    return index;
}

/*
 * The catch ranges. Walking the blocks in code order, the catches around
 * each block (outermost first) are compared with the ranges open so far:
 * ranges of catches that no longer enclose the code are closed, ranges of
 * catches that newly do are opened. A catch whose blocks are not
 * contiguous so gets one range per run, and ranges always nest, inner
 * ones after outer ones. An unreachable beginCatch still names a range,
 * an empty one.
 */

static void
BuildCatchRanges(AssemblyEnv *assemEnvPtr)
{
    CompileEnv *envPtr = assemEnvPtr->envPtr;
    int maxDepth = 0;

    for (BasicBlock *bbPtr = assemEnvPtr->headPtr; bbPtr != NULL;
	    bbPtr = bbPtr->nextPtr) {
	if (maxDepth < bbPtr->catchDepth) {
	    maxDepth = bbPtr->catchDepth;
	}
    }
    BasicBlock **chain = (BasicBlock **) Kiv_Alloc((unsigned)
	    (2 * maxDepth + 1) * sizeof(BasicBlock *));
    BasicBlock **openCatches = chain + maxDepth;
    int *openRanges = (int *) Kiv_Alloc((unsigned) (maxDepth + 1)
	    * sizeof(int));
    int numOpen = 0;

    for (BasicBlock *bbPtr = assemEnvPtr->headPtr; bbPtr != NULL;
	    bbPtr = bbPtr->nextPtr) {
	int offset = bbPtr->startOffset;
	if (bbPtr->nextPtr != NULL && bbPtr->nextPtr->startOffset == offset) {
	    continue;
	}
	BasicBlock *catchPtr = bbPtr->enclosingCatch;
	for (int level = bbPtr->catchDepth - 1; level >= 0; level--) {
	    chain[level] = catchPtr;
	    catchPtr = catchPtr->enclosingCatch;
	}
	int keep = 0;
	while (keep < numOpen && keep < bbPtr->catchDepth
		&& openCatches[keep] == chain[keep]) {
	    keep++;
	}
	while (numOpen > keep) {
	    ExceptionRange *rangePtr =
		    &envPtr->exceptArrayPtr[openRanges[--numOpen]];
	    rangePtr->numCodeBytes = offset - rangePtr->codeOffset;
	}
	for (; numOpen < bbPtr->catchDepth; numOpen++) {
	    openCatches[numOpen] = chain[numOpen];
	    openRanges[numOpen] = OpenCatchRange(assemEnvPtr, chain[numOpen],
		    numOpen, offset);
	}
    }
    if (numOpen != 0) {
	Kiv_Panic("unclosed catch at end of code in "
		"kivAssembly:BuildExceptionRanges, can't happen");
    }
    for (BasicBlock *bbPtr = assemEnvPtr->headPtr; bbPtr != NULL;
	    bbPtr = bbPtr->nextPtr) {
	if ((bbPtr->flags & BB_BEGINCATCH) && bbPtr->catchRange < 0) {
	    OpenCatchRange(assemEnvPtr, bbPtr, 0, bbPtr->nextPtr->startOffset);
	}
    }
    Kiv_Free((char *) openRanges);
    Kiv_Free((char *) chain);
}

/* A code offset moved by delta, unless it is unset. */
static int
MovedOffset(int offset, int delta)
{
    return offset < 0 ? offset : offset + delta;
}

/*
 * The ranges of embedded scripts go back into the compilation, moved with
 * their block and nested inside the catches around it.
 */

static void
RestoreEmbeddedRanges(AssemblyEnv *assemEnvPtr)
{
    CompileEnv *envPtr = assemEnvPtr->envPtr;

    for (BasicBlock *bbPtr = assemEnvPtr->headPtr; bbPtr != NULL;
	    bbPtr = bbPtr->nextPtr) {
	int delta = bbPtr->startOffset - bbPtr->originalStartOffset;
	for (int i = 0; i < bbPtr->numForeignRanges; i++) {
	    ExceptionRange *srcPtr = &bbPtr->foreignRanges[i];
	    int index = KivCreateExceptRange(srcPtr->type, envPtr);
	    ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[index];
	    *rangePtr = *srcPtr;
	    envPtr->exceptAuxArrayPtr[index].stackDepth =
		    bbPtr->foreignDepths[i];
	    rangePtr->nestingLevel += bbPtr->catchDepth;
	    rangePtr->codeOffset += delta;
	    rangePtr->breakOffset = MovedOffset(rangePtr->breakOffset, delta);
	    rangePtr->continueOffset = MovedOffset(rangePtr->continueOffset,
		    delta);
	    rangePtr->catchOffset = MovedOffset(rangePtr->catchOffset, delta);
	    if (envPtr->maxExceptDepth < rangePtr->nestingLevel + 1) {
		envPtr->maxExceptDepth = rangePtr->nestingLevel + 1;
	    }
	}
    }
}

/*
 * Exception contexts: every block gets its context, the code may not end
 * inside a catch, and the exception ranges are built.
 */

static int
ProcessCatches(AssemblyEnv *assemEnvPtr)
{
    if (FindCatchContexts(assemEnvPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    if (assemEnvPtr->currPtr->catchState >= CATCH_INCATCH) {
	ReportBlockError(assemEnvPtr, assemEnvPtr->currPtr, Kiv_NewStringObj(
		"catch still active on exit from assembly code", -1),
		"UNCLOSEDCATCH", NULL);
	return KIV_ERROR;
    }
    BuildCatchRanges(assemEnvPtr);
    RestoreEmbeddedRanges(assemEnvPtr);
    return KIV_OK;
}

/* Instructions that cannot raise an exception. */
static bool
IsNonThrowing(int opcode)
{
    switch (opcode) {
    case INST_PUSH1: case INST_PUSH4: case INST_POP: case INST_DUP:
    case INST_JUMP1: case INST_JUMP4: case INST_END_CATCH:
    case INST_PUSH_RESULT: case INST_PUSH_RETURN_CODE: case INST_OVER:
    case INST_PUSH_RETURN_OPTS: case INST_REVERSE: case INST_NOP:
    case INST_STRMAP: case INST_STRFIND: case INST_CORO_NAME:
    case INST_NS_CURRENT: case INST_INFO_LEVEL_NUM: case INST_RESOLVE_COMMAND:
	return true;
    default:
	return false;
    }
}

/*
 * The code between a catch's handler entry and its endCatch holds a
 * caught exception that has not been disposed of: nothing there may
 * raise another.
 */

static int
CheckForThrowInWrongContext(AssemblyEnv *assemEnvPtr)
{
    CompileEnv *envPtr = assemEnvPtr->envPtr;

    for (BasicBlock *bbPtr = assemEnvPtr->headPtr; bbPtr != NULL;
	    bbPtr = bbPtr->nextPtr) {
	if (bbPtr->catchState != CATCH_CAUGHT) {
	    continue;
	}
	int end = bbPtr->nextPtr ? bbPtr->nextPtr->startOffset
		: CodeOffset(envPtr);
	for (int pc = bbPtr->startOffset; pc < end;
		pc += kivInstructionTable[envPtr->codeStart[pc]].numBytes) {
	    int opcode = envPtr->codeStart[pc];
	    if (!IsNonThrowing(opcode)) {
		ReportBlockError(assemEnvPtr, bbPtr, Kiv_ObjPrintf(
			"\"%s\" instruction may not appear in a context where "
			"an exception has been caught and not disposed of.",
			kivInstructionTable[opcode].name), "BADTHROW", NULL);
		return KIV_ERROR;
	    }
	}
    }
    return KIV_OK;
}

/*
 * Checks one block reached at a stack depth: the same depth on every path
 * that reaches it, no underflow, nothing popped below the level of the
 * enclosing catch. Queues the successors on its first visit.
 */

static int
VisitStackDepth(AssemblyEnv *assemEnvPtr, FlowList *listPtr,
	const FlowItem *itemPtr, int *maxDepthPtr)
{
    BasicBlock *bbPtr = itemPtr->bbPtr;
    int depth = itemPtr->depth;

    if (bbPtr->flags & BB_VISITED) {
	if (bbPtr->initialStackDepth == depth) {
	    return KIV_OK;
	}
	ReportBlockError(assemEnvPtr, bbPtr, Kiv_NewStringObj(
		"inconsistent stack depths on two execution paths", -1),
		"BADSTACK", NULL);
	return KIV_ERROR;
    }
    bbPtr->flags |= BB_VISITED;
    bbPtr->initialStackDepth = depth;
    if (depth + bbPtr->minStackDepth < 0) {
	ReportBlockError(assemEnvPtr, bbPtr, Kiv_NewStringObj(
		"stack underflow", -1), "BADSTACK", NULL);
	return KIV_ERROR;
    }
    BasicBlock *catchPtr = bbPtr->enclosingCatch;
    if (catchPtr != NULL && depth + bbPtr->minStackDepth
	    < catchPtr->initialStackDepth + catchPtr->finalStackDepth) {
	ReportBlockError(assemEnvPtr, bbPtr, Kiv_NewStringObj(
		"code pops stack below level of enclosing catch", -1),
		"BADSTACKINCATCH", NULL);
	return KIV_ERROR;
    }
    if (*maxDepthPtr < depth + bbPtr->maxStackDepth) {
	*maxDepthPtr = depth + bbPtr->maxStackDepth;
    }
    FlowItem next = *itemPtr;
    next.depth = depth + bbPtr->finalStackDepth;
    PushSuccessors(assemEnvPtr, listPtr, bbPtr, &next, &next);
    return KIV_OK;
}

/*
 * The exit, if reachable, must leave one value: an empty stack gets the
 * empty string as the result, more is an error.
 */

static int
CheckExitDepth(AssemblyEnv *assemEnvPtr)
{
    BasicBlock *lastPtr = assemEnvPtr->currPtr;

    if (!(lastPtr->flags & BB_VISITED)) {
	return KIV_OK;
    }
    int depth = lastPtr->initialStackDepth + lastPtr->finalStackDepth;
    if (depth == 0) {
	BBEmitPush(assemEnvPtr, "", 0);
	depth = 1;
    }
    if (depth != 1) {
	ReportBlockError(assemEnvPtr, lastPtr, Kiv_ObjPrintf(
		"stack is unbalanced on exit from the code (depth=%d)", depth),
		"BADSTACK", NULL);
	return KIV_ERROR;
    }
    return KIV_OK;
}

/*
 * The stack check, from the first block at depth 0. The compilation's
 * depths become those of the code: its maximum grows by the highest depth
 * reached, and the code leaves one value.
 */

static int
CheckStack(AssemblyEnv *assemEnvPtr)
{
    CompileEnv *envPtr = assemEnvPtr->envPtr;
    FlowList list = {NULL, 0, 0};
    FlowItem start = {NULL, NULL, CATCH_UNKNOWN, 0};
    int maxDepth = 1, status = KIV_OK;

    PushFlow(&list, assemEnvPtr->headPtr, &start);
    while (status == KIV_OK && list.numItems > 0) {
	FlowItem item = list.items[--list.numItems];
	status = VisitStackDepth(assemEnvPtr, &list, &item, &maxDepth);
    }
    Kiv_Free((char *) list.items);
    if (status != KIV_OK || CheckExitDepth(assemEnvPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    int base = assemEnvPtr->baseStackDepth;
    if (envPtr->maxStackDepth < base + maxDepth) {
	envPtr->maxStackDepth = base + maxDepth;
    }
    envPtr->currStackDepth = base + 1;
    return KIV_OK;
}

/*
 * After the last line: labels, jump relocation, exception contexts and
 * ranges, the caught-exception check and the stack check, in that order.
 */

static int
FinishAssembly(AssemblyEnv *assemEnvPtr)
{
    if (assemEnvPtr->currPtr->startLine < 0) {
	assemEnvPtr->currPtr->startLine = assemEnvPtr->cmdLine;
    }
    if (CheckLabels(assemEnvPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    MoveCode(assemEnvPtr, RelocateJumps(assemEnvPtr));
    FillInJumpOffsets(assemEnvPtr);
    if (ProcessCatches(assemEnvPtr) != KIV_OK
	    || CheckForThrowInWrongContext(assemEnvPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    return CheckStack(assemEnvPtr);
}

static void
FreeAssemblyEnv(AssemblyEnv *assemEnvPtr)
{
    BasicBlock *bbPtr = assemEnvPtr->headPtr;

    while (bbPtr != NULL) {
	BasicBlock *nextPtr = bbPtr->nextPtr;
	if (bbPtr->jumpTarget != NULL) {
	    Kiv_DecrRefCount(bbPtr->jumpTarget);
	}
	if (bbPtr->jumpTable != NULL) {
	    Kiv_DecrRefCount(bbPtr->jumpTable);
	}
	if (bbPtr->foreignRanges != NULL) {
	    Kiv_Free((char *) bbPtr->foreignDepths);
	    Kiv_Free((char *) bbPtr->foreignRanges);
	}
	Kiv_Free((char *) bbPtr);
	bbPtr = nextPtr;
    }
    Kiv_DeleteHashTable(&assemEnvPtr->labelHash);
}

/*
 *----------------------------------------------------------------------
 *
 * KivAssembleCode --
 *
 *	Assembles a text into the compilation at its emission point. On
 *	success the code leaves one value on the stack; on failure the
 *	interpreter holds the error (when flags has KIV_EVAL_DIRECT) and
 *	the caller discards what was emitted.
 *
 *----------------------------------------------------------------------
 */

int
KivAssembleCode(CompileEnv *envPtr, const char *text, int length, int flags)
{
    Kiv_Interp *interp = (Kiv_Interp *) envPtr->iPtr;
    AssemblyEnv *assemEnvPtr = (AssemblyEnv *) KivStackAlloc(interp,
	    sizeof(AssemblyEnv));

    if (length < 0) {
	length = (int) strlen(text);
    }
    assemEnvPtr->envPtr = envPtr;
    Kiv_InitHashTable(&assemEnvPtr->labelHash, KIV_STRING_KEYS);
    assemEnvPtr->currPtr = NULL;
    assemEnvPtr->cmdLine = 1;
    assemEnvPtr->headPtr = assemEnvPtr->currPtr =
	    NewBasicBlock(assemEnvPtr, 1);
    assemEnvPtr->clNext = envPtr->clNext;
    assemEnvPtr->baseLine = envPtr->line;
    assemEnvPtr->baseStackDepth = envPtr->currStackDepth;
    assemEnvPtr->firstCommand = envPtr->numCommands;
    assemEnvPtr->flags = flags;

    int status = AssembleLines(assemEnvPtr, text, length);
    if (status == KIV_OK) {
	status = FinishAssembly(assemEnvPtr);
    }
    FreeAssemblyEnv(assemEnvPtr);
    KivStackFree(interp, assemEnvPtr);
    return status;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileAssembleCmd --
 *
 *	Compile procedure of ::kiv::unsupported::assemble: a literal text is
 *	assembled inline. Code that fails to assemble is replaced by code
 *	that raises the error when it runs. Everything the failed attempt
 *	left in the compilation goes, embedded scripts' commands included,
 *	so that the command map stays in code order.
 *
 *----------------------------------------------------------------------
 */

/*
 * AssemblyMark --
 *
 *	What the compilation held before an attempt to assemble.
 */

typedef struct AssemblyMark {
    int codeOffset;			/* Emission point. */
    int stackDepth;			/* Current stack depth. */
    int exceptArrayNext;		/* Exception ranges. */
    int auxDataArrayNext;		/* Auxiliary items. */
    int numCommands;			/* Commands in the map and line
					 * record. */
} AssemblyMark;

static void
SetAssemblyMark(CompileEnv *envPtr, AssemblyMark *markPtr)
{
    markPtr->codeOffset = CodeOffset(envPtr);
    markPtr->stackDepth = envPtr->currStackDepth;
    markPtr->exceptArrayNext = envPtr->exceptArrayNext;
    markPtr->auxDataArrayNext = envPtr->auxDataArrayNext;
    markPtr->numCommands = envPtr->numCommands;
}

static void
ResetToAssemblyMark(CompileEnv *envPtr, const AssemblyMark *markPtr)
{
    WordLineRecord *eclPtr = envPtr->extCmdMapPtr;

    envPtr->codeNext = envPtr->codeStart + markPtr->codeOffset;
    envPtr->currStackDepth = markPtr->stackDepth;
    envPtr->exceptArrayNext = markPtr->exceptArrayNext;
    for (int i = markPtr->auxDataArrayNext; i < envPtr->auxDataArrayNext;
	    i++) {
	AuxData *auxPtr = &envPtr->auxDataArrayPtr[i];
	if (auxPtr->type->freeProc != NULL) {
	    auxPtr->type->freeProc(auxPtr->clientData);
	}
    }
    envPtr->auxDataArrayNext = markPtr->auxDataArrayNext;
    while (eclPtr->nloc > markPtr->numCommands) {
	WordLineEntry *ePtr = &eclPtr->loc[--eclPtr->nloc];
	Kiv_Free((char *) ePtr->line);
	if (ePtr->next != NULL) {
	    Kiv_Free((char *) ePtr->next);
	}
    }
    envPtr->numCommands = markPtr->numCommands;
}

int
KivCompileAssembleCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    AssemblyMark mark;

    if (parsePtr->wordCount != 2) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = KivTokenAfter(parsePtr->tokens);
    if (tokenPtr->type != KIV_TOK_SIMPLE_WORD) {
	return KIV_ERROR;
    }
    SetAssemblyMark(envPtr, &mark);
    KivSetLineInformation(envPtr, 1);
    if (KivAssembleCode(envPtr, tokenPtr[1].start, tokenPtr[1].size,
	    KIV_EVAL_DIRECT) != KIV_OK) {
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"%.*s\" body, line %d)", parsePtr->tokens[0].size,
		parsePtr->tokens[0].start, Kiv_GetErrorLine(interp)));
	ResetToAssemblyMark(envPtr, &mark);
	KivCompileSyntaxError(interp, envPtr);
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * The "assemblecode" value type: the assembled code of a text, held as
 * its internal form. It is reused while the interpreter, its compile
 * epoch, the current namespace and its resolver epoch and the frame's
 * local cache are those it was assembled under.
 *
 *----------------------------------------------------------------------
 */

static void
FreeAssembleCodeInternalRep(Kiv_Obj *objPtr)
{
    ByteCode *codePtr = (ByteCode *) objPtr->internalRep.twoPtrValue.ptr1;

    objPtr->typePtr = NULL;
    KivReleaseByteCode(codePtr);
}

/* A duplicate does not share the code. */
static void
DupAssembleCodeInternalRep(Kiv_Obj *, Kiv_Obj *)
{
}

static const Kiv_ObjType assembleCodeType = {
    "assemblecode", FreeAssembleCodeInternalRep, DupAssembleCodeInternalRep,
    NULL, NULL
};

static bool
AssembleCodeHolds(Interp *iPtr, ByteCode *codePtr)
{
    CallFrame *framePtr = iPtr->varFrame;

    return KivHandleGet(codePtr->interpHandle) == iPtr
	    && codePtr->compileEpoch == iPtr->compileEpoch
	    && codePtr->nsPtr == framePtr->ns
	    && codePtr->nsEpoch == framePtr->ns->resolverEpoch
	    && codePtr->localCachePtr == framePtr->localCache;
}

/* The value's assembled code, assembled now if needed; NULL on error. */
static ByteCode *
CompileAssembleObj(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    Interp *iPtr = (Interp *) interp;

    if (objPtr->typePtr == &assembleCodeType) {
	ByteCode *codePtr = (ByteCode *) objPtr->internalRep.twoPtrValue.ptr1;
	if (AssembleCodeHolds(iPtr, codePtr)) {
	    return codePtr;
	}
	KivFreeIntRep(objPtr);
    }

    int length;
    const char *source = Kiv_GetStringFromObj(objPtr, &length);
    int *clLocPtr = KivContLineFind(objPtr);
    ByteCode *codePtr = NULL;
    CompileEnv *envPtr = (CompileEnv *) KivStackAlloc(interp,
	    sizeof(CompileEnv));

    KivInitCompileEnv(interp, envPtr, source, length, NULL, 0);
    if (clLocPtr != NULL) {
	envPtr->clNext = &clLocPtr[1];
    }
    if (KivAssembleCode(envPtr, source, length, KIV_EVAL_DIRECT) == KIV_OK) {
	KivEmitInstruction(envPtr, INST_DONE, 0, 0);
	KivInitByteCodeObj(objPtr, envPtr);
	objPtr->typePtr = &assembleCodeType;
	codePtr = (ByteCode *) objPtr->internalRep.twoPtrValue.ptr1;
    }
    KivFreeCompileEnv(envPtr);
    KivStackFree(interp, envPtr);
    return codePtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRAssembleObjCmd / Kiv_AssembleObjCmd --
 *
 *	::kiv::unsupported::assemble bytecodeList: assembles the text (or
 *	reuses its cached code) and runs it in the caller's frame.
 *
 *----------------------------------------------------------------------
 */

int
KivNRAssembleObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "bytecodeList");
	return KIV_ERROR;
    }
    ByteCode *codePtr = CompileAssembleObj(interp, objv[1]);
    if (codePtr == NULL) {
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"%s\" body, line %d)", Kiv_GetString(objv[0]),
		Kiv_GetErrorLine(interp)));
	return KIV_ERROR;
    }
    return KivNRExecuteByteCode(interp, codePtr);
}

int
Kiv_AssembleObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRAssembleObjCmd, clientData, objc,
	    objv);
}
