/*
 * kivCompile.cpp --
 *
 *	The script compiler and the compiled-code record it produces. A
 *	script value is compiled once into a ByteCode (one block holding the
 *	instructions, literals, exception ranges, auxiliary data and a packed
 *	map from instructions back to source commands) and keeps it as its
 *	"bytecode" internal form for as long as nothing it depended on has
 *	changed. This file owns the instruction table, the auxiliary data
 *	types, the CompileEnv a compilation accumulates in, the compiler of
 *	scripts, words and substitutions, the packing of a finished
 *	compilation, the rules for reusing compiled code, and the
 *	disassembler.
 */

#include "kivCompile.h"

#include <inttypes.h>
#include <stdlib.h>
#include <pthread.h>
#include <stddef.h>

/*
 *----------------------------------------------------------------------
 *
 * The instruction table, indexed by opcode.
 *
 *----------------------------------------------------------------------
 */

const InstructionDesc kivInstructionTable[] = {
    {"done", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"push1", 2, 1, 1, {OPERAND_UINT1, OPERAND_NONE}},
    {"push4", 5, 1, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"pop", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"dup", 1, 1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"concat1", 2, KIV_STACK_VARIABLE, 1, {OPERAND_UINT1, OPERAND_NONE}},
    {"invokeStk1", 2, KIV_STACK_VARIABLE, 1, {OPERAND_UINT1, OPERAND_NONE}},
    {"invokeStk4", 5, KIV_STACK_VARIABLE, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"evalStk", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"exprStk", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"loadScalar1", 2, 1, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"loadScalar4", 5, 1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"loadScalarStk", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"loadArray1", 2, 0, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"loadArray4", 5, 0, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"loadArrayStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"loadStk", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"storeScalar1", 2, 0, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"storeScalar4", 5, 0, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"storeScalarStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"storeArray1", 2, -1, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"storeArray4", 5, -1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"storeArrayStk", 1, -2, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"storeStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"incrScalar1", 2, 0, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"incrScalarStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"incrArray1", 2, -1, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"incrArrayStk", 1, -2, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"incrStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"incrScalar1Imm", 3, 1, 2, {OPERAND_LVT1, OPERAND_INT1}},
    {"incrScalarStkImm", 2, 0, 1, {OPERAND_INT1, OPERAND_NONE}},
    {"incrArray1Imm", 3, 0, 2, {OPERAND_LVT1, OPERAND_INT1}},
    {"incrArrayStkImm", 2, -1, 1, {OPERAND_INT1, OPERAND_NONE}},
    {"incrStkImm", 2, 0, 1, {OPERAND_INT1, OPERAND_NONE}},
    {"jump1", 2, 0, 1, {OPERAND_INT1, OPERAND_NONE}},
    {"jump4", 5, 0, 1, {OPERAND_INT4, OPERAND_NONE}},
    {"jumpTrue1", 2, -1, 1, {OPERAND_INT1, OPERAND_NONE}},
    {"jumpTrue4", 5, -1, 1, {OPERAND_INT4, OPERAND_NONE}},
    {"jumpFalse1", 2, -1, 1, {OPERAND_INT1, OPERAND_NONE}},
    {"jumpFalse4", 5, -1, 1, {OPERAND_INT4, OPERAND_NONE}},
    {"lor", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"land", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"bitor", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"bitxor", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"bitand", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"eq", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"neq", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"lt", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"gt", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"le", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"ge", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"lshift", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"rshift", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"add", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"sub", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"mult", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"div", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"mod", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"uplus", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"uminus", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"bitnot", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"not", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"callBuiltinFunc1", 2, 1, 1, {OPERAND_UINT1, OPERAND_NONE}},
    {"callFunc1", 2, KIV_STACK_VARIABLE, 1, {OPERAND_UINT1, OPERAND_NONE}},
    {"tryCvtToNumeric", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"break", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"continue", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"foreach_start4", 5, 0, 1, {OPERAND_AUX4, OPERAND_NONE}},
    {"foreach_step4", 5, 1, 1, {OPERAND_AUX4, OPERAND_NONE}},
    {"beginCatch4", 5, 0, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"endCatch", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"pushResult", 1, 1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"pushReturnCode", 1, 1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"streq", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"strneq", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"strcmp", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"strlen", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"strindex", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"strmatch", 2, -1, 1, {OPERAND_INT1, OPERAND_NONE}},
    {"list", 5, KIV_STACK_VARIABLE, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"listIndex", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"listLength", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"appendScalar1", 2, 0, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"appendScalar4", 5, 0, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"appendArray1", 2, -1, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"appendArray4", 5, -1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"appendArrayStk", 1, -2, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"appendStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"lappendScalar1", 2, 0, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"lappendScalar4", 5, 0, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"lappendArray1", 2, -1, 1, {OPERAND_LVT1, OPERAND_NONE}},
    {"lappendArray4", 5, -1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"lappendArrayStk", 1, -2, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"lappendStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"lindexMulti", 5, KIV_STACK_VARIABLE, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"over", 5, 1, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"lsetList", 1, -2, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"lsetFlat", 5, KIV_STACK_VARIABLE, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"returnImm", 9, -1, 2, {OPERAND_INT4, OPERAND_UINT4}},
    {"expon", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"expandStart", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"expandStkTop", 5, 0, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"invokeExpanded", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"listIndexImm", 5, 0, 1, {OPERAND_IDX4, OPERAND_NONE}},
    {"listRangeImm", 9, 0, 2, {OPERAND_IDX4, OPERAND_IDX4}},
    {"startCommand", 9, 0, 2, {OPERAND_INT4, OPERAND_UINT4}},
    {"listIn", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"listNotIn", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"pushReturnOpts", 1, 1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"returnStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"dictGet", 5, KIV_STACK_VARIABLE, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"dictSet", 9, KIV_STACK_VARIABLE, 2, {OPERAND_UINT4, OPERAND_LVT4}},
    {"dictUnset", 9, KIV_STACK_VARIABLE, 2, {OPERAND_UINT4, OPERAND_LVT4}},
    {"dictIncrImm", 9, 0, 2, {OPERAND_INT4, OPERAND_LVT4}},
    {"dictAppend", 5, -1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"dictLappend", 5, -1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"dictFirst", 5, 2, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"dictNext", 5, 3, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"dictDone", 5, 0, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"dictUpdateStart", 9, 0, 2, {OPERAND_LVT4, OPERAND_AUX4}},
    {"dictUpdateEnd", 9, -1, 2, {OPERAND_LVT4, OPERAND_AUX4}},
    {"jumpTable", 5, -1, 1, {OPERAND_AUX4, OPERAND_NONE}},
    {"upvar", 5, -1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"nsupvar", 5, -1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"variable", 5, -1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"syntax", 9, -1, 2, {OPERAND_INT4, OPERAND_UINT4}},
    {"reverse", 5, 0, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"regexp", 2, -1, 1, {OPERAND_INT1, OPERAND_NONE}},
    {"existScalar", 5, 1, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"existArray", 5, 0, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"existArrayStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"existStk", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"nop", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"returnCodeBranch", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"unsetScalar", 6, 0, 2, {OPERAND_UINT1, OPERAND_LVT4}},
    {"unsetArray", 6, -1, 2, {OPERAND_UINT1, OPERAND_LVT4}},
    {"unsetArrayStk", 2, -2, 1, {OPERAND_UINT1, OPERAND_NONE}},
    {"unsetStk", 2, -1, 1, {OPERAND_UINT1, OPERAND_NONE}},
    {"dictExpand", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"dictRecombineStk", 1, -3, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"dictRecombineImm", 5, -2, 1, {OPERAND_LVT4, OPERAND_NONE}},
    {"dictExists", 5, KIV_STACK_VARIABLE, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"verifyDict", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"strmap", 1, -2, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"strfind", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"strrfind", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"strrangeImm", 9, 0, 2, {OPERAND_IDX4, OPERAND_IDX4}},
    {"strrange", 1, -2, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"yield", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"coroName", 1, 1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"tailcall", 2, KIV_STACK_VARIABLE, 1, {OPERAND_UINT1, OPERAND_NONE}},
    {"currentNamespace", 1, 1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"infoLevelNumber", 1, 1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"infoLevelArgs", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"resolveCmd", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"kivooSelf", 1, 1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"kivooClass", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"kivooNamespace", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"kivooIsObject", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"arrayExistsStk", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"arrayExistsImm", 5, 1, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"arrayMakeStk", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"arrayMakeImm", 5, 0, 1, {OPERAND_UINT4, OPERAND_NONE}},
    {"invokeReplace", 6, KIV_STACK_VARIABLE, 2,
	{OPERAND_UINT4, OPERAND_UINT1}},
    {"listConcat", 1, -1, 0, {OPERAND_NONE, OPERAND_NONE}},
    {"expandDrop", 1, 0, 0, {OPERAND_NONE, OPERAND_NONE}},
    {NULL, 0, 0, 0, {OPERAND_NONE, OPERAND_NONE}}
};

// Row order has to follow the opcode numbering, because an opcode is used directly as an index,
// both when code is emitted and when it is walked or listed. This check counts rows, so it catches
// a missing or extra row, but two rows in the wrong order would pass it. The final row has a NULL
// name and stands at index INST_LAST.
static_assert(sizeof(kivInstructionTable) / sizeof(InstructionDesc)
	== INST_LAST + 1, "one table row per opcode and the terminator");

// The table ends with a row whose name is NULL, so a caller can walk it without knowing the number
// of opcodes.
const InstructionDesc *
KivGetInstructionTable(void)
{
    return kivInstructionTable;
}

/*
 * The "instname" type: an opcode number whose string is the instruction's
 * name, or "inst_%d" beyond the table.
 */

static void
UpdateStringOfInstName(Kiv_Obj *objPtr)
{
    // The number is held as a long, so it is checked against both ends of the table before it is
    // used as an index.
    long inst = objPtr->internalRep.longValue;
    char buf[32];
    const char *name = buf;

    // INST_LAST is the index of the terminator row, whose name is NULL. The test has to be "less
    // than", or that row would hand a NULL pointer to strlen below.
    if (inst >= 0 && inst < INST_LAST) {
	name = kivInstructionTable[inst].name;
    } else {
	// The name pointer was aimed at this buffer from the start, so filling it is enough. A value
	// of 250, which lies past the table, comes out as "inst_250".
	snprintf(buf, sizeof(buf), "inst_%ld", inst);
    }
    size_t length = strlen(name);
    // One byte more than the length is allocated and copied, so that the closing NUL goes along.
    // The length field leaves it out.
    objPtr->bytes = Kiv_Alloc((unsigned) length + 1);
    memcpy(objPtr->bytes, name, length + 1);
    objPtr->length = (int) length;
}

// There is no free or duplicate procedure, since the internal form is a plain number that owns
// nothing. There is no conversion from a string either, so such values are made by
// KivNewInstNameObj alone.
const Kiv_ObjType kivInstNameType = {
    "instname", NULL, NULL, UpdateStringOfInstName, NULL
};

// Makes a value that holds just the opcode number. Its string is dropped at once, and
// UpdateStringOfInstName rebuilds it from the number when somebody asks for it.
Kiv_Obj *
KivNewInstNameObj(unsigned char inst)
{
    Kiv_Obj *objPtr = Kiv_NewObj();

    Kiv_InvalidateStringRep(objPtr);
    objPtr->internalRep.longValue = inst;
    objPtr->typePtr = &kivInstNameType;
    return objPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Auxiliary data types and their process-wide registry.
 *
 *----------------------------------------------------------------------
 */

static size_t
ForeachInfoSize(int numLists)
{
    // The size is taken from the offset of the trailing array and not from the size of the
    // structure, so that exactly numLists pointers are counted. Two lists give the offset plus two
    // pointers.
    return offsetof(ForeachInfo, varLists) + numLists * sizeof(ForeachVarList *);
}

// Works like ForeachInfoSize, for the integer slot numbers at the end of one variable list.
static size_t
ForeachVarListSize(int numVars)
{
    return offsetof(ForeachVarList, varIndexes) + numVars * sizeof(int);
}

// Makes a deep copy. Each variable list gets a block of its own, because FreeForeachInfo frees the
// lists along with the record, and two records that shared a list would free it twice.
static ClientData
DupForeachInfo(ClientData clientData)
{
    ForeachInfo *srcPtr = (ForeachInfo *) clientData;
    ForeachInfo *dupPtr = (ForeachInfo *) Kiv_Alloc((unsigned)
	    ForeachInfoSize(srcPtr->numLists));

    dupPtr->numLists = srcPtr->numLists;
    dupPtr->firstValueTemp = srcPtr->firstValueTemp;
    dupPtr->loopCtTemp = srcPtr->loopCtTemp;
    for (int i = 0; i < srcPtr->numLists; i++) {
	size_t size = ForeachVarListSize(srcPtr->varLists[i]->numVars);
	dupPtr->varLists[i] = (ForeachVarList *) Kiv_Alloc((unsigned) size);
	// The size counts from the start of the structure, so this one copy brings over numVars
	// together with the indexes.
	memcpy(dupPtr->varLists[i], srcPtr->varLists[i], size);
    }
    return dupPtr;
}

// The lists are freed before the record, because the pointers to them are stored inside it.
static void
FreeForeachInfo(ClientData clientData)
{
    ForeachInfo *infoPtr = (ForeachInfo *) clientData;

    for (int i = 0; i < infoPtr->numLists; i++) {
	Kiv_Free((char *) infoPtr->varLists[i]);
    }
    Kiv_Free((char *) infoPtr);
}

// Prints the slots used by a foreach. List i keeps its value in slot firstValueTemp + i. With
// firstValueTemp 3, loopCtTemp 5 and two lists, the first part reads "data=[%v3, %v4], loop=%v5",
// and then one line per list shows the variables that are filled from it.
static void
PrintForeachInfo(ClientData clientData, Kiv_Obj *appendObj, ByteCode *,
	unsigned int)
{
    ForeachInfo *infoPtr = (ForeachInfo *) clientData;

    Kiv_AppendToObj(appendObj, "data=[", -1);
    for (int i = 0; i < infoPtr->numLists; i++) {
	if (i) {
	    Kiv_AppendToObj(appendObj, ", ", -1);
	}
	// The doubled percent sign yields a literal one, so that slots appear as %v3, the same
	// notation FormatInstruction uses for local operands.
	Kiv_AppendPrintfToObj(appendObj, "%%v%u",
		(unsigned) (infoPtr->firstValueTemp + i));
    }
    Kiv_AppendPrintfToObj(appendObj, "], loop=%%v%u",
	    (unsigned) infoPtr->loopCtTemp);
    for (int i = 0; i < infoPtr->numLists; i++) {
	ForeachVarList *varsPtr = infoPtr->varLists[i];
	Kiv_AppendPrintfToObj(appendObj, ",\n\t\t it%%v%u\t[",
		(unsigned) (infoPtr->firstValueTemp + i));
	for (int j = 0; j < varsPtr->numVars; j++) {
	    if (j) {
		Kiv_AppendToObj(appendObj, ", ", -1);
	    }
	    Kiv_AppendPrintfToObj(appendObj, "%%v%u",
		    (unsigned) varsPtr->varIndexes[j]);
	}
	Kiv_AppendToObj(appendObj, "]", -1);
    }
}

const AuxDataType kivForeachInfoType = {
    "ForeachInfo", DupForeachInfo, FreeForeachInfo, PrintForeachInfo
};

// Rebuilds the table entry by entry. The values are jump distances stored in the pointer itself,
// so copying the pointer copies the distance and nothing is shared between the two tables.
static ClientData
DupJumptableInfo(ClientData clientData)
{
    JumptableInfo *srcPtr = (JumptableInfo *) clientData;
    JumptableInfo *dupPtr = (JumptableInfo *) Kiv_Alloc(sizeof(JumptableInfo));
    Kiv_HashSearch search;
    int isNew;

    Kiv_InitHashTable(&dupPtr->hashTable, KIV_STRING_KEYS);
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&srcPtr->hashTable,
	    &search); hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	Kiv_HashEntry *newPtr = Kiv_CreateHashEntry(&dupPtr->hashTable,
		Kiv_GetHashKey(&srcPtr->hashTable, hPtr), &isNew);
	Kiv_SetHashValue(newPtr, Kiv_GetHashValue(hPtr));
    }
    return dupPtr;
}

// Deleting the table is enough for its contents, since the values are numbers and not blocks. The
// record that embeds the table goes after it.
static void
FreeJumptableInfo(ClientData clientData)
{
    JumptableInfo *jtPtr = (JumptableInfo *) clientData;

    Kiv_DeleteHashTable(&jtPtr->hashTable);
    Kiv_Free((char *) jtPtr);
}

// Prints the targets as absolute offsets. The stored distances count from the jumpTable
// instruction, so its own offset is added: a stored 25 in an instruction at 10 is shown as pc 35.
// The entries come out in hash order, not in source order.
static void
PrintJumptableInfo(ClientData clientData, Kiv_Obj *appendObj, ByteCode *,
	unsigned int pcOffset)
{
    JumptableInfo *jtPtr = (JumptableInfo *) clientData;
    Kiv_HashSearch search;
    int i = 0;

    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&jtPtr->hashTable,
	    &search); hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	const char *keyPtr = (const char *)
		Kiv_GetHashKey(&jtPtr->hashTable, hPtr);
	int offset = PTR2INT(Kiv_GetHashValue(hPtr));
	// The counter is tested before it is raised, so the first entry gets no separator. By the time
	// the modulus is taken it holds the entry's one-based number, so the line break falls before
	// entries 4, 8, 12 and so on: three entries on the first line and four on each later one.
	if (i++) {
	    Kiv_AppendToObj(appendObj, ", ", -1);
	    if (i % 4 == 0) {
		Kiv_AppendToObj(appendObj, "\n\t\t", -1);
	    }
	}
	Kiv_AppendPrintfToObj(appendObj, "\"%s\"->pc %d", keyPtr,
		(int) pcOffset + offset);
    }
}

const AuxDataType kivJumptableInfoType = {
    "JumptableInfo", DupJumptableInfo, FreeJumptableInfo, PrintJumptableInfo
};

// Counts the header up to the trailing array plus one integer for each of the length variables.
static size_t
DictUpdateInfoSize(int length)
{
    return offsetof(DictUpdateInfo, varIndices) + length * sizeof(int);
}

// The record holds no pointers to other blocks, so one flat copy of its full size is a complete
// duplicate.
static ClientData
DupDictUpdateInfo(ClientData clientData)
{
    DictUpdateInfo *srcPtr = (DictUpdateInfo *) clientData;
    size_t size = DictUpdateInfoSize(srcPtr->length);
    DictUpdateInfo *dupPtr = (DictUpdateInfo *) Kiv_Alloc((unsigned) size);

    memcpy(dupPtr, srcPtr, size);
    return dupPtr;
}

static void
FreeDictUpdateInfo(ClientData clientData)
{
    Kiv_Free((char *) clientData);
}

// Lists the slots in array order, in the %v notation of the instruction operands.
static void
PrintDictUpdateInfo(ClientData clientData, Kiv_Obj *appendObj, ByteCode *,
	unsigned int)
{
    DictUpdateInfo *duiPtr = (DictUpdateInfo *) clientData;

    for (int i = 0; i < duiPtr->length; i++) {
	if (i) {
	    Kiv_AppendToObj(appendObj, ", ", -1);
	}
	Kiv_AppendPrintfToObj(appendObj, "%%v%u",
		(unsigned) duiPtr->varIndices[i]);
    }
}

const AuxDataType kivDictUpdateInfoType = {
    "DictUpdateInfo", DupDictUpdateInfo, FreeDictUpdateInfo,
    PrintDictUpdateInfo
};

static Kiv_HashTable auxDataTypeTable;	/* Name -> AuxDataType. */
// Tells whether the table above exists. It is cleared again by KivFinalizeAuxDataTypeTable, so the
// table can be built more than once in a process.
static int auxDataTypeTableInitialized = 0;
static pthread_mutex_t auxDataTypeLock = PTHREAD_MUTEX_INITIALIZER;
					/* Guards the two above. */

/* Creates the table with the built-in types; the lock is held. */
static void
InitAuxDataTypeTableLocked(void)
{
    // Each public entry point below except the finalizer calls this function first, so a second
    // call has to do nothing; otherwise it would reinitialise a table in use and lose the
    // registered types.
    if (auxDataTypeTableInitialized) {
	return;
    }
    Kiv_InitHashTable(&auxDataTypeTable, KIV_STRING_KEYS);
    auxDataTypeTableInitialized = 1;
    const AuxDataType *builtIns[] = {
	&kivForeachInfoType, &kivJumptableInfoType, &kivDictUpdateInfoType
    };
    for (const AuxDataType *typePtr : builtIns) {
	int isNew;
	Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&auxDataTypeTable,
		typePtr->name, &isNew);
	// Hash values are untyped and not const, so the const is cast away here. KivGetAuxDataType
	// puts it back.
	Kiv_SetHashValue(hPtr, (ClientData) typePtr);
    }
}

void
KivInitAuxDataTypeTable(void)
{
    pthread_mutex_lock(&auxDataTypeLock);
    InitAuxDataTypeTableLocked();
    pthread_mutex_unlock(&auxDataTypeLock);
}

// Adds a type under its name. When the name is already present the entry is found instead of
// created and its value is replaced, so the last registration wins, even over a built-in type. The
// table keeps the pointer, so the record has to stay in place for as long as it is registered.
void
KivRegisterAuxDataType(const AuxDataType *typePtr)
{
    int isNew;

    pthread_mutex_lock(&auxDataTypeLock);
    InitAuxDataTypeTableLocked();
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&auxDataTypeTable,
	    typePtr->name, &isNew);
    Kiv_SetHashValue(hPtr, (ClientData) typePtr);
    pthread_mutex_unlock(&auxDataTypeLock);
}

// Returns the type registered under a name, or NULL. The table is created first if need be, so the
// built-in types are found even when KivInitAuxDataTypeTable has not run. The result is the type
// record itself and not a table entry, so it can be used after the lock is released.
const AuxDataType *
KivGetAuxDataType(const char *typeName)
{
    pthread_mutex_lock(&auxDataTypeLock);
    InitAuxDataTypeTableLocked();
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&auxDataTypeTable, typeName);
    const AuxDataType *typePtr = hPtr
	    ? (const AuxDataType *) Kiv_GetHashValue(hPtr) : NULL;
    pthread_mutex_unlock(&auxDataTypeLock);
    return typePtr;
}

// Deletes the table but leaves the lock usable. A later lookup or registration builds a new table
// that holds just the built-in types; the others have to be registered again.
void
KivFinalizeAuxDataTypeTable(void)
{
    pthread_mutex_lock(&auxDataTypeLock);
    if (auxDataTypeTableInitialized) {
	Kiv_DeleteHashTable(&auxDataTypeTable);
	auxDataTypeTableInitialized = 0;
    }
    pthread_mutex_unlock(&auxDataTypeLock);
}

/*
 *----------------------------------------------------------------------
 *
 * The command location map: four byte streams (code deltas, code lengths,
 * source deltas, source lengths), one value per command. A value is one
 * byte when it fits (0..127; for source deltas -127..127 except -1, which
 * would read as the escape), else the byte 0xFF and four big-endian bytes.
 *
 *----------------------------------------------------------------------
 */

#define CMD_LOC_ESCAPE 0xFF

// The limit is 127 and not 255 because the decoder reads a single byte as a signed number. So 127
// takes one byte and 128 takes five. Negative values also get five, though the callers panic
// before they would encode one.
static int
UnsignedLocSize(int value)
{
    return (value >= 0 && value <= 127) ? 1 : 5;
}

// Source offsets may go backwards from one command to the next, so negative deltas are allowed
// here. -127 is stored as the single byte 0x81, while -1 would be 0xFF, the escape, and therefore
// takes the five-byte form.
static int
SignedLocSize(int value)
{
    return (value >= -127 && value <= 127 && value != -1) ? 1 : 5;
}

// Computes how many bytes EncodeCmdLocMap will write. KivInitByteCodeObj needs the number before
// it allocates the block, so both functions must pick the same size for the same value; if they
// drift apart, the encoder writes past the block or leaves a gap at its end.
int
KivGetCmdLocEncodingSize(CompileEnv *envPtr)
{
    CmdLocation *mapPtr = envPtr->cmdMapPtr;
    int codeDeltaNext = 0, codeLengthNext = 0;
    int srcDeltaNext = 0, srcLengthNext = 0;
    int prevCodeOffset = 0, prevSrcOffset = 0;

    for (int i = 0; i < envPtr->numCommands; i++) {
	// Deltas are taken from the previous command, and for the first one from 0. Code offsets 0, 10
	// and 200 give the deltas 0, 10 and 190, which need 1 + 1 + 5 = 7 bytes.
	int codeDelta = mapPtr[i].codeOffset - prevCodeOffset;
	if (codeDelta < 0) {
	    Kiv_Panic("GetCmdLocEncodingSize: bad code offset");
	}
	codeDeltaNext += UnsignedLocSize(codeDelta);
	prevCodeOffset = mapPtr[i].codeOffset;

	// EnterCmdStartData sets both lengths to -1, so a command whose extent was not entered is
	// caught here and not written out as garbage.
	if (mapPtr[i].numCodeBytes < 0) {
	    Kiv_Panic("GetCmdLocEncodingSize: bad code length");
	}
	codeLengthNext += UnsignedLocSize(mapPtr[i].numCodeBytes);

	// There is no check for a negative delta here, since the signed encoding can hold one.
	srcDeltaNext += SignedLocSize(mapPtr[i].srcOffset - prevSrcOffset);
	prevSrcOffset = mapPtr[i].srcOffset;

	if (mapPtr[i].numSrcBytes < 0) {
	    Kiv_Panic("GetCmdLocEncodingSize: bad source length");
	}
	srcLengthNext += UnsignedLocSize(mapPtr[i].numSrcBytes);
    }
    return codeDeltaNext + codeLengthNext + srcDeltaNext + srcLengthNext;
}

// Writes one value and returns the position after it. The size must come from the size function
// that fits the stream, applied to the same value, since nothing is checked again here. A source
// delta of -5 with size 1 becomes the byte 0xFB, which the decoder reads back as -5.
static unsigned char *
EncodeLocValue(unsigned char *p, int value, int size)
{
    if (size == 1) {
	*p = (unsigned char) value;
	return p + 1;
    }
    *p = CMD_LOC_ESCAPE;
    KivStoreInt4AtPtr(value, p + 1);
    return p + 5;
}

// Reads one value and moves the caller's pointer past it, by one byte or by five. The same routine
// serves all four streams, because the one-byte values of the unsigned streams stay below 128 and
// read the same with or without a sign. There is no end mark, so the caller has to count the
// commands.
int
KivDecodeCmdLocValue(const unsigned char **pPtr)
{
    const unsigned char *p = *pPtr;

    if (*p == CMD_LOC_ESCAPE) {
	*pPtr = p + 5;
	return KivGetInt4AtPtr(p + 1);
    }
    *pPtr = p + 1;
    return KivGetInt1AtPtr(p);
}

/* Writes the four streams at startPtr and records where each begins. */
static unsigned char *
EncodeCmdLocMap(CompileEnv *envPtr, ByteCode *codePtr, unsigned char *startPtr)
{
    // The streams are written one behind the other, and each start is stored in the ByteCode
    // before its first value goes out. The disassembler later walks them in parallel, one value
    // from each per command.
    CmdLocation *mapPtr = envPtr->cmdMapPtr;
    int numCmds = envPtr->numCommands;
    unsigned char *p = startPtr;
    int prevOffset = 0;

    codePtr->codeDeltaStart = p;
    for (int i = 0; i < numCmds; i++) {
	int codeDelta = mapPtr[i].codeOffset - prevOffset;
	if (codeDelta < 0) {
	    Kiv_Panic("EncodeCmdLocMap: bad code offset");
	}
	p = EncodeLocValue(p, codeDelta, UnsignedLocSize(codeDelta));
	prevOffset = mapPtr[i].codeOffset;
    }
    codePtr->codeLengthStart = p;
    for (int i = 0; i < numCmds; i++) {
	int codeLen = mapPtr[i].numCodeBytes;
	if (codeLen < 0) {
	    Kiv_Panic("EncodeCmdLocMap: bad code length");
	}
	p = EncodeLocValue(p, codeLen, UnsignedLocSize(codeLen));
    }
    codePtr->srcDeltaStart = p;
    // The source deltas start again from 0, so the previous offset left over from the code stream
    // must not carry over.
    prevOffset = 0;
    for (int i = 0; i < numCmds; i++) {
	int srcDelta = mapPtr[i].srcOffset - prevOffset;
	p = EncodeLocValue(p, srcDelta, SignedLocSize(srcDelta));
	prevOffset = mapPtr[i].srcOffset;
    }
    codePtr->srcLengthStart = p;
    for (int i = 0; i < numCmds; i++) {
	int srcLen = mapPtr[i].numSrcBytes;
	if (srcLen < 0) {
	    Kiv_Panic("EncodeCmdLocMap: bad source length");
	}
	p = EncodeLocValue(p, srcLen, UnsignedLocSize(srcLen));
    }
    return p;
}

/*
 *----------------------------------------------------------------------
 *
 * Line records: the lines of every compiled command's words, kept in the
 * interpreter under the ByteCode they describe.
 *
 *----------------------------------------------------------------------
 */

void
KivFreeWordLineRecord(WordLineRecord *eclPtr)
{
    // The path is set, with a reference of its own, just for records of type LOC_SOURCE (see
    // InitLineRecord), so the reference is given back under the same condition.
    if (eclPtr->type == LOC_SOURCE && eclPtr->path != NULL) {
	Kiv_DecrRefCount(eclPtr->path);
    }
    for (int i = 0; i < eclPtr->nloc; i++) {
	Kiv_Free((char *) eclPtr->loc[i].line);
	// The continuation array is there while a command is being compiled. CompileCommandTokens
	// drops it when it reduces the entry to its final lines, so finished entries have NULL here.
	if (eclPtr->loc[i].next != NULL) {
	    Kiv_Free((char *) eclPtr->loc[i].next);
	}
    }
    if (eclPtr->loc != NULL) {
	Kiv_Free((char *) eclPtr->loc);
    }
    Kiv_Free((char *) eclPtr);
}

/* Frees the records of ByteCodes still alive, then the table. */
void
KivDeleteLineRecords(Interp *iPtr)
{
    // The interpreter's pointer ends up NULL. KivCleanupByteCode tests for that, so a ByteCode
    // that outlives this table does not look for its record in it.
    Kiv_HashSearch search;

    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(iPtr->lineBCPtr, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	KivFreeWordLineRecord((WordLineRecord *) Kiv_GetHashValue(hPtr));
    }
    Kiv_DeleteHashTable(iPtr->lineBCPtr);
    Kiv_Free((char *) iPtr->lineBCPtr);
    iPtr->lineBCPtr = NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * The "bytecode" value type. Freeing the internal form drops one
 * reference to the ByteCode; a duplicate gets no internal form, so that
 * compiled code is never shared between values.
 *
 *----------------------------------------------------------------------
 */

static void
FreeByteCodeInternalRep(Kiv_Obj *objPtr)
{
    ByteCode *codePtr = (ByteCode *) objPtr->internalRep.twoPtrValue.ptr1;

    // The type is cleared before the reference is dropped, so that the value no longer claims a
    // bytecode form while KivCleanupByteCode may be taking the block apart.
    objPtr->typePtr = NULL;
    KivReleaseByteCode(codePtr);
}

static void
DupByteCodeInternalRep(Kiv_Obj *, Kiv_Obj *)
{
}

static int
SetByteCodeFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    // Compiling needs an interpreter for the parser, the literals and the command lookup, so a
    // conversion asked for without one fails at once.
    if (interp == NULL) {
	return KIV_ERROR;
    }
    return KivSetByteCodeFromAny(interp, objPtr, NULL, NULL);
}

const Kiv_ObjType kivByteCodeType = {
    "bytecode", FreeByteCodeInternalRep, DupByteCodeInternalRep, NULL,
    SetByteCodeFromAny
};

// Returns the ByteCode of a value, or NULL when its internal form is something else. The reference
// count is left alone: the pointer is borrowed from the value and may dangle once the value loses
// this form, so a caller that needs the code for longer has to add a reference.
ByteCode *
KivFetchByteCode(Kiv_Obj *objPtr)
{
    if (objPtr->typePtr != &kivByteCodeType) {
	return NULL;
    }
    return (ByteCode *) objPtr->internalRep.twoPtrValue.ptr1;
}

// Gives back one reference. The last one destroys the block, so the pointer must not be used after
// this call unless the caller holds a further reference.
void
KivReleaseByteCode(ByteCode *codePtr)
{
    if (--codePtr->refCount <= 0) {
	KivCleanupByteCode(codePtr);
    }
}

// Rounds up to the next multiple of 8 and leaves exact multiples as they are: 13 becomes 16, and
// 16 stays 16.
static size_t
RoundUp8(size_t size)
{
    return (size + 7) & ~(size_t) 7;
}

/*
 *----------------------------------------------------------------------
 *
 * KivInitByteCodeObj --
 *
 *	Packs a finished compilation into one ByteCode block and installs it
 *	as the value's "bytecode" internal form. The compilation's literals,
 *	auxiliary items and line record pass to the ByteCode.
 *
 *----------------------------------------------------------------------
 */

void
KivInitByteCodeObj(Kiv_Obj *objPtr, CompileEnv *envPtr)
{
    // A NULL interpreter marks a CompileEnv that was already packed or freed. Packing it twice
    // would give the same literals and auxiliary items to two owners.
    Interp *iPtr = envPtr->iPtr;

    if (iPtr == NULL) {
	Kiv_Panic("KivInitByteCodeObj() called on uninitialized CompileEnv");
    }
    int codeBytes = (int) (envPtr->codeNext - envPtr->codeStart);
    int numLitObjects = envPtr->literalArrayNext;
    int numExceptRanges = envPtr->exceptArrayNext;
    int numAuxDataItems = envPtr->auxDataArrayNext;
    int cmdLocBytes = KivGetCmdLocEncodingSize(envPtr);
    // The block is laid out as header, code, literal pointers, exception ranges, auxiliary items,
    // range depths and command map. The code and the ranges are rounded up so that the
    // pointer-bearing array behind each of them starts 8-aligned: three ranges of 28 bytes take 84
    // bytes and occupy 88. The depths need just 4-byte alignment and the map none, so they come
    // last and are not padded.
    size_t codeSpace = RoundUp8(codeBytes);
    size_t objArraySpace = numLitObjects * sizeof(Kiv_Obj *);
    size_t exceptArraySpace = RoundUp8(numExceptRanges
	    * sizeof(ExceptionRange));
    size_t auxDataArraySpace = numAuxDataItems * sizeof(AuxData);
    size_t exceptDepthSpace = numExceptRanges * sizeof(int);
    size_t structureSize = sizeof(ByteCode) + codeSpace + objArraySpace
	    + exceptArraySpace + auxDataArraySpace + exceptDepthSpace
	    + cmdLocBytes;
    ByteCode *codePtr = (ByteCode *) Kiv_Alloc((unsigned) structureSize);
    // Without a variable frame the code counts as compiled in the global namespace.
    // ByteCodeIsStale later compares this namespace and its resolver epoch with those of the frame
    // the code is to run in.
    Namespace *nsPtr = iPtr->varFrame ? iPtr->varFrame->ns : iPtr->globalNs;

    static_assert(sizeof(ByteCode) % 8 == 0, "arrays start 8-aligned");
    static_assert(sizeof(ExceptionRange) == 28, "stored format");
    static_assert(sizeof(AuxData) == 16, "stored format");

    // The ByteCode may outlive its interpreter, so it holds the interpreter's handle and not a
    // bare pointer. KivCleanupByteCode releases the handle.
    codePtr->interpHandle = KivHandlePreserve(iPtr->handle);
    codePtr->compileEpoch = iPtr->compileEpoch;
    codePtr->nsPtr = nsPtr;
    codePtr->nsEpoch = nsPtr->resolverEpoch;
    // This one reference belongs to the value's internal form and is dropped by
    // FreeByteCodeInternalRep.
    codePtr->refCount = 1;
    codePtr->flags = (iPtr->resolvers != NULL) ? KIV_BYTECODE_RESOLVE_VARS : 0;
    // Just the pointer is kept. The command map's source offsets count from it and the
    // disassembler reads through it, so the text has to stay where it is for as long as it is used
    // that way.
    codePtr->source = envPtr->source;
    codePtr->procPtr = envPtr->procPtr;
    codePtr->numCommands = envPtr->numCommands;
    codePtr->numSrcBytes = envPtr->numSrcBytes;
    codePtr->numCodeBytes = codeBytes;
    codePtr->numLitObjects = numLitObjects;
    codePtr->numExceptRanges = numExceptRanges;
    codePtr->numAuxDataItems = numAuxDataItems;
    codePtr->numCmdLocBytes = cmdLocBytes;
    codePtr->maxExceptDepth = envPtr->maxExceptDepth;
    codePtr->maxStackDepth = envPtr->maxStackDepth;

    /*
     * Code compiled outside a procedure body may address the compiled
     * locals of the frame it was compiled in (KivFindCompiledLocal): it
     * keeps that frame's local cache and is only reused under it.
     */

    LocalCache *cachePtr = (envPtr->procPtr == NULL && iPtr->varFrame)
	    ? iPtr->varFrame->localCache : NULL;
    codePtr->localCachePtr = cachePtr;
    // The ByteCode takes its own reference, which KivCleanupByteCode gives back. KivCompileObj
    // compares this pointer with the running frame's cache, and while the reference is held no
    // other cache can turn up at the same address.
    if (cachePtr != NULL) {
	cachePtr->refCount++;
    }

    unsigned char *p = (unsigned char *) codePtr + sizeof(ByteCode);
    codePtr->codeStart = p;
    // The arrays in the CompileEnv may still be its inline ones, so their contents are copied and
    // not taken over. The instructions hold relative jumps and indexes, not addresses, which is
    // why a plain copy works.
    memcpy(p, envPtr->codeStart, codeBytes);

    p += codeSpace;
    codePtr->objArrayPtr = (Kiv_Obj **) p;
    for (int i = 0; i < numLitObjects; i++) {
	Kiv_Obj *litPtr = envPtr->literalArrayPtr[i].objPtr;
	if (litPtr == objPtr) {
	    /*
	     * The script is its own literal: keep a private copy of the
	     * string, or the value's internal form would hold the value.
	     */
	    Kiv_Obj *copyPtr = Kiv_NewStringObj(objPtr->bytes, objPtr->length);
	    Kiv_IncrRefCount(copyPtr);
	    KivReleaseLiteral((Kiv_Interp *) iPtr, litPtr);
	    envPtr->literalArrayPtr[i].objPtr = litPtr = copyPtr;
	}
	// The reference the compilation held on the literal moves along with the pointer, so no count
	// is raised. Clearing the interpreter pointer at the end keeps KivFreeCompileEnv from
	// releasing it as well.
	codePtr->objArrayPtr[i] = litPtr;
    }

    p += objArraySpace;
    // With no ranges the pointer is NULL, and the space for them is 0 bytes, so the position does
    // not move and the next array starts in the right place. The auxiliary array is treated the
    // same way.
    codePtr->exceptArrayPtr = numExceptRanges ? (ExceptionRange *) p : NULL;
    memcpy(p, envPtr->exceptArrayPtr, numExceptRanges
	    * sizeof(ExceptionRange));

    p += exceptArraySpace;
    codePtr->auxDataArrayPtr = numAuxDataItems ? (AuxData *) p : NULL;
    // The client data pointers are copied as they stand, and with them goes the duty to call
    // freeProc on them.
    memcpy(p, envPtr->auxDataArrayPtr, auxDataArraySpace);

    p += auxDataArraySpace;
    codePtr->exceptDepthArrayPtr = numExceptRanges ? (int *) p : NULL;
    for (int i = 0; i < numExceptRanges; i++) {
	// The stack depth is the one part of the compile-time range record that is kept. The jump
	// lists and expansion levels have done their work by now.
	codePtr->exceptDepthArrayPtr[i] =
		envPtr->exceptAuxArrayPtr[i].stackDepth;
    }

    p += exceptDepthSpace;
    // This fills exactly the cmdLocBytes computed above, as long as the command map has not
    // changed in between.
    EncodeCmdLocMap(envPtr, codePtr, p);

    // Whatever internal form the value had goes here, including the stale ByteCode when a script
    // is recompiled. The new block is complete by then and owns its own references.
    KivFreeIntRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = codePtr;
    objPtr->typePtr = &kivByteCodeType;

    int isNew;
    // The record is filed under the address of the ByteCode. KivCleanupByteCode has to remove the
    // entry, or a later ByteCode allocated at the same address would find the lines of the old
    // one.
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(iPtr->lineBCPtr,
	    (char *) codePtr, &isNew);
    Kiv_SetHashValue(hPtr, envPtr->extCmdMapPtr);
    // These two settings tell KivFreeCompileEnv that the contents were handed over. It must still
    // be called, for the arrays that grew onto the heap and for the local literal table.
    envPtr->extCmdMapPtr = NULL;
    envPtr->iPtr = NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCleanupByteCode --
 *
 *	Frees a ByteCode whose last reference went: its literals, auxiliary
 *	items and line record, its hold on the interpreter, and the block.
 *
 *----------------------------------------------------------------------
 */

void
KivCleanupByteCode(ByteCode *codePtr)
{
    // The handle yields NULL once the interpreter is gone, so the interpreter is checked before
    // its line table is touched.
    Interp *iPtr = (Interp *) KivHandleGet(codePtr->interpHandle);

    // Precompiled code holds its literals by ordinary references. Compiled code got them through
    // the literal table, and its users are counted there too, so it has to return them through
    // KivReleaseLiteral.
    if (codePtr->flags & KIV_BYTECODE_PRECOMPILED) {
	for (int i = 0; i < codePtr->numLitObjects; i++) {
	    Kiv_DecrRefCount(codePtr->objArrayPtr[i]);
	}
    } else {
	for (int i = 0; i < codePtr->numLitObjects; i++) {
	    KivReleaseLiteral((Kiv_Interp *) iPtr, codePtr->objArrayPtr[i]);
	}
    }
    for (int i = 0; i < codePtr->numAuxDataItems; i++) {
	AuxData *auxPtr = &codePtr->auxDataArrayPtr[i];
	if (auxPtr->type->freeProc != NULL) {
	    auxPtr->type->freeProc(auxPtr->clientData);
	}
    }
    if (iPtr != NULL && iPtr->lineBCPtr != NULL) {
	Kiv_HashEntry *hPtr = Kiv_FindHashEntry(iPtr->lineBCPtr,
		(char *) codePtr);
	// There may be no entry, for instance when the code did not come from KivInitByteCodeObj, so a
	// miss is not an error.
	if (hPtr != NULL) {
	    KivFreeWordLineRecord((WordLineRecord *) Kiv_GetHashValue(hPtr));
	    Kiv_DeleteHashEntry(hPtr);
	}
    }
    if (codePtr->localCachePtr != NULL) {
	KivReleaseLocalCache(codePtr->localCachePtr);
    }
    // The handle goes after the last use of the interpreter above. A single free then takes the
    // header and all the packed arrays, since they are one block.
    KivHandleRelease(codePtr->interpHandle);
    Kiv_Free((char *) codePtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivSetByteCodeFromAny --
 *
 *	Compiles a value's string as a script and installs the result. When
 *	the code can run without startCommand checks it is compiled again
 *	without them. An optional hook sees the finished compilation first;
 *	its non-zero result abandons the compilation and is returned.
 *
 *----------------------------------------------------------------------
 */

/*
 * Code may lose its startCommand instructions when nothing it does can
 * make the interpreter's compile epoch move under it: no invocation, no
 * run-time evaluation, no variable linking. The bodies of procedures of
 * the "::kiv" namespaces are trusted to behave.
 */

static bool
IsCompactibleCompileEnv(CompileEnv *envPtr)
{
    // This decides whether KivSetByteCodeFromAny runs its second pass. The answer comes from the
    // finished code of the first pass and not from the source, so it also sees the invocations
    // that compile procedures emitted.
    Proc *procPtr = envPtr->procPtr;
    int size;

    if (procPtr != NULL && procPtr->cmd != NULL && procPtr->cmd->ns != NULL) {
	const char *nsName = procPtr->cmd->ns->fullName;
	// The exact name is matched separately from the prefix, which includes the closing "::". So
	// "::kiv" and "::kiv::x" qualify, but "::kivfoo" does not.
	if (strcmp(nsName, "::kiv") == 0 || strncmp(nsName, "::kiv::", 7) == 0) {
	    return true;
	}
    }

    // The walk moves by whole instructions, so an operand byte that happens to equal one of the
    // listed opcodes is not taken for one. The listed cases return at once, which is why the step
    // size is set in the default case alone.
    for (unsigned char *pc = envPtr->codeStart; pc < envPtr->codeNext;
	    pc += size) {
	switch (*pc) {
	case INST_INVOKE_STK1: case INST_INVOKE_STK4: case INST_INVOKE_EXPANDED:
	case INST_INVOKE_REPLACE:
	case INST_EVAL_STK: case INST_EXPR_STK: case INST_YIELD:
	case INST_UPVAR: case INST_NSUPVAR: case INST_VARIABLE:
	    return false;
	default:
	    size = kivInstructionTable[*pc].numBytes;
	    break;
	}
    }
    return true;
}

/*
 * Drops the compiled locals a first compilation pass added beyond the
 * first numLocals, so that the second pass does not add its own again.
 */

static void
TrimCompiledLocals(Proc *procPtr, int numLocals)
{
    // The link pointer ends on the link behind the last local to keep, so cutting the list there
    // also works for zero locals, where that link is firstLocal itself. With numLocals 2 and four
    // locals in the list, the third and fourth are freed and the second becomes the last. The list
    // must hold at least numLocals entries.
    CompiledLocal **linkPtr = &procPtr->firstLocal;
    CompiledLocal *lastPtr = NULL;

    // Trimming matters most for temporaries. A named local would be found again in the second
    // pass, but a request with a null name appends a new slot each time, so the temporaries of the
    // first pass would stay as unused slots in the procedure's frames.
    for (int i = 0; i < numLocals; i++) {
	lastPtr = *linkPtr;
	linkPtr = &lastPtr->next;
    }
    for (CompiledLocal *localPtr = *linkPtr; localPtr != NULL;) {
	CompiledLocal *nextPtr = localPtr->next;
	// KivFindCompiledLocal leaves both fields NULL in the locals it adds, so one free per local is
	// enough.
	KivAssert(localPtr->defaultValue == NULL
		&& localPtr->resolveInfo == NULL);
	Kiv_Free((char *) localPtr);
	localPtr = nextPtr;
    }
    *linkPtr = NULL;
    // With nothing kept this is NULL, in step with the empty firstLocal. KivFindCompiledLocal
    // tests firstLocal before it appends through lastLocal.
    procPtr->lastLocal = lastPtr;
    procPtr->numCompiledLocals = numLocals;
}

static void
CompileScriptValue(Interp *iPtr, Kiv_Obj *objPtr, CompileEnv *envPtr,
	int atCmdStart)
{
    // One compilation pass over the value's string. The text is not copied: the CompileEnv, and
    // later the ByteCode, point into the value's own bytes.
    int length;
    const char *script = Kiv_GetStringFromObj(objPtr, &length);
    int *clLocPtr = KivContLineFind(objPtr);

    KivInitCompileEnv((Kiv_Interp *) iPtr, envPtr, script, length,
	    iPtr->invokeCmdFramePtr, iPtr->invokeWord);
    // KivInitCompileEnv sets this field to 1, so the caller's choice can be stored just after it.
    // 0 means that the emission point is not at the start of a command, 1 that it is, and 2 that
    // no startCommand is to be emitted at all.
    envPtr->atCmdStart = atCmdStart;
    if (clLocPtr != NULL) {
	// The first integer of the block is not a position. The positions start at index 1 and end
	// with -1, which is what AdvanceContinuations expects.
	envPtr->clNext = &clLocPtr[1];
    }
    KivCompileScript((Kiv_Interp *) iPtr, script, length, envPtr);
    // The closing instruction takes the script's result off the stack. Its negative stack effect
    // also makes KivAdjustStackDepth record the last peak depth.
    KivEmitInstruction(envPtr, INST_DONE, 0, 0);
}

int
KivSetByteCodeFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr,
	int (*hookProc)(Kiv_Interp *interp, CompileEnv *envPtr,
		ClientData clientData),
	ClientData clientData)
{
    Interp *iPtr = (Interp *) interp;
    CompileEnv compEnv;
    int result = KIV_OK;

    /*
     * Code that needs no startCommand is compiled again without: not in a
     * child interpreter or under a command or time limit, whose checks
     * the startCommand instructions carry.
     */
    Proc *procPtr = (Proc *) iPtr->compiledProc;
    // The number is taken before the first pass, since that pass may append locals to the
    // procedure. It is the length TrimCompiledLocals goes back to.
    int numLocals = procPtr ? procPtr->numCompiledLocals : 0;
    CompileScriptValue(iPtr, objPtr, &compEnv, 1);
    if (Kiv_GetMaster(interp) == NULL && !(iPtr->limits.active
	    & (LIMIT_COMMANDS | LIMIT_TIME))
	    && IsCompactibleCompileEnv(&compEnv)) {
	// KivInitCompileEnv took the procedure out of the interpreter during the first pass. It has to
	// be put back before the second one, or the body would be compiled as an ordinary script
	// without compiled locals.
	iPtr->compiledProc = compEnv.procPtr;
	KivFreeCompileEnv(&compEnv);
	if (procPtr != NULL) {
	    TrimCompiledLocals(procPtr, numLocals);
	}
	// The value 2 sticks, because KivEmitInstruction changes the field only while it is below 2.
	// So CompileCmdCompileProc takes its default branch throughout this pass.
	CompileScriptValue(iPtr, objPtr, &compEnv, 2);
    }
    // The optimiser runs on the CompileEnv, before the hook sees the code and before it is packed.
    KivOptimizeBytecode(&compEnv);
    if (hookProc != NULL) {
	result = hookProc(interp, &compEnv, clientData);
    }
    if (result == KIV_OK) {
	KivInitByteCodeObj(objPtr, &compEnv);
    }
    // This is needed on both paths. After packing it frees just the heap arrays, while after a
    // refusal by the hook it also releases the literals, auxiliary items and line record, which
    // still belong to the compilation. A syntax error in the script does not come out as an error
    // here, since it is compiled into code that raises it.
    KivFreeCompileEnv(&compEnv);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileObj --
 *
 *	The value's ByteCode, compiled or recompiled when the cached code is
 *	stale: another interpreter, compile epoch, namespace or resolver
 *	epoch, or (when the invoker says where the script came from) a line
 *	position the recorded lines no longer match.
 *
 *----------------------------------------------------------------------
 */

static bool
ByteCodeIsStale(Interp *iPtr, ByteCode *codePtr)
{
    // Reads the current variable frame without a test, so a frame has to exist when cached code is
    // looked at.
    Namespace *nsPtr = iPtr->varFrame->ns;

    // The recorded namespace pointer is compared and not followed, so it does no harm if that
    // namespace no longer exists. The epoch is compared last, when the namespace is already known
    // to be the current one.
    return (Interp *) KivHandleGet(codePtr->interpHandle) != iPtr
	    || codePtr->compileEpoch != iPtr->compileEpoch
	    || codePtr->nsPtr != nsPtr
	    || codePtr->nsEpoch != nsPtr->resolverEpoch;
}

/* Whether the script moved to a line its recorded lines do not match. */
static bool
InvokerMovedScript(Interp *iPtr, ByteCode *codePtr,
	const LocationFrame *invoker, int word)
{
    Kiv_HashEntry *hPtr = iPtr->lineBCPtr
	    ? Kiv_FindHashEntry(iPtr->lineBCPtr, (char *) codePtr) : NULL;

    // Without a line record there is nothing to compare with, so the code counts as being in its
    // place.
    if (hPtr == NULL) {
	return false;
    }
    WordLineRecord *eclPtr = (WordLineRecord *) Kiv_GetHashValue(hPtr);
    // KivGetSrcInfoForPc rewrites the frame it is given, from a bytecode position to a source
    // position when it can. It works on a copy so that the invoker's own frame stays as it was.
    LocationFrame ctx = *invoker;
    bool moved = false;

    if (ctx.type == LOC_BC) {
	KivGetSrcInfoForPc(&ctx);
    }
    if (word < ctx.nline) {
	moved = (eclPtr->type == LOC_SOURCE && eclPtr->start != ctx.line[word])
		|| (eclPtr->type == LOC_BC && ctx.type == LOC_SOURCE);
    }
    // When the lookup turned the copy into a source position it also gave the copy a reference to
    // the path. That reference is dropped here. A frame that was of type LOC_SOURCE from the start
    // keeps its own.
    if (invoker->type == LOC_BC && ctx.type == LOC_SOURCE) {
	Kiv_DecrRefCount(ctx.path);
    }
    return moved;
}

ByteCode *
KivCompileObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
	const LocationFrame *invoker, int word)
{
    Interp *iPtr = (Interp *) interp;
    // Returns code that is fit to run in the current frame, borrowed from the value. The checks
    // run from the cached code's owner, through its epochs and local cache, to its line position;
    // the first one that fails leads to the compilation at the end.
    ByteCode *codePtr = KivFetchByteCode(objPtr);

    if (codePtr != NULL) {
	/*
	 * A procedure body's code addresses the slots of that procedure's
	 * frames: evaluated as an ordinary script it is compiled afresh.
	 */
	bool recompile = codePtr->procPtr != NULL;
	if (!recompile && ByteCodeIsStale(iPtr, codePtr)) {
	    // Precompiled code is not compiled again. In its own interpreter it is brought up to the
	    // current epoch and used as it is; in another one its literals and epochs would make no
	    // sense, hence the panic.
	    if (!(codePtr->flags & KIV_BYTECODE_PRECOMPILED)) {
		recompile = true;
	    } else if ((Interp *) KivHandleGet(codePtr->interpHandle)
		    != iPtr) {
		Kiv_Panic("Kiv_EvalObj: compiled script jumped interps");
	    } else {
		codePtr->compileEpoch = iPtr->compileEpoch;
	    }
	}
	// Code compiled outside a procedure may address slots by the names in one particular local
	// cache. Under another cache the same slot number could mean another variable, so the pointers
	// have to be identical.
	if (!recompile && !(codePtr->flags & KIV_BYTECODE_PRECOMPILED)
		&& codePtr->localCachePtr != iPtr->varFrame->localCache) {
	    recompile = true;
	}
	// Without an invoker there is no position to compare, and the cached code is used whatever
	// lines it recorded.
	if (!recompile && (invoker == NULL
		|| !InvokerMovedScript(iPtr, codePtr, invoker, word))) {
	    return codePtr;
	}
    }

    // These two fields carry the position down to KivInitCompileEnv, through CompileScriptValue.
    // The frame pointer is cleared after the compilation so that a later one does not take its
    // lines from a frame that may be gone.
    iPtr->invokeCmdFramePtr = (LocationFrame *) invoker;
    iPtr->invokeWord = word;
    // The result is not tested: with no hook the compilation ends in KIV_OK, and a faulty script
    // still leaves a ByteCode, one that raises the error when it runs.
    KivSetByteCodeFromAny(interp, objPtr, NULL, NULL);
    iPtr->invokeCmdFramePtr = NULL;
    return KivFetchByteCode(objPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * CompileEnv: initialisation, the arrays and their growth.
 *
 *----------------------------------------------------------------------
 */

/*
 * The line record of a new compilation: where its text starts and what
 * kind of location it is, from the invoker's word when that is known,
 * else from the file being sourced, else line 1 of a script or body.
 */

static void
InitLineRecord(Interp *iPtr, CompileEnv *envPtr, const LocationFrame *invoker,
	int word)
{
    WordLineRecord *eclPtr = (WordLineRecord *)
	    Kiv_Alloc(sizeof(WordLineRecord));

    // nloc counts the entries in use and nuloc those allocated. Both start at 0 with no array, and
    // EnterCmdWordData makes the first one.
    eclPtr->type = envPtr->procPtr ? LOC_PROC : LOC_BC;
    eclPtr->path = NULL;
    eclPtr->start = 1;
    eclPtr->nloc = 0;
    eclPtr->nuloc = 0;
    eclPtr->loc = NULL;
    envPtr->extCmdMapPtr = eclPtr;
    envPtr->line = 1;

    if (invoker == NULL) {
	if (iPtr->evalFlags & EVALF_FILE) {
	    /*
	     * Interim: the path is taken as recorded until the filesystem
	     * layer can normalise it.
	     */
	    iPtr->evalFlags &= ~EVALF_FILE;
	    eclPtr->type = LOC_SOURCE;
	    // An unknown file name becomes an empty value, so that a LOC_SOURCE record has a path to
	    // refer to and to release.
	    eclPtr->path = iPtr->scriptFile ? iPtr->scriptFile
		    : Kiv_NewObj();
	    Kiv_IncrRefCount(eclPtr->path);
	}
	return;
    }
    LocationFrame ctx = *invoker;
    if (ctx.type == LOC_BC) {
	KivGetSrcInfoForPc(&ctx);
    }
    if (word < ctx.nline && ctx.line[word] >= 0) {
	envPtr->line = eclPtr->start = ctx.line[word];
	if (ctx.type == LOC_SOURCE) {
	    eclPtr->type = LOC_SOURCE;
	    eclPtr->path = ctx.path;
	    // The record takes its own reference, because the one that came with the looked-up frame
	    // is dropped just below.
	    Kiv_IncrRefCount(eclPtr->path);
	}
    }
    if (invoker->type == LOC_BC && ctx.type == LOC_SOURCE) {
	Kiv_DecrRefCount(ctx.path);
    }
}

void
KivInitCompileEnv(Kiv_Interp *interp, CompileEnv *envPtr, const char *string,
	int numBytes, const LocationFrame *invoker, int word)
{
    // Sets up an empty compilation in memory the caller provides. The array pointers aim at inline
    // space within the structure itself, so a CompileEnv must not be copied or moved once it is
    // initialised.
    Interp *iPtr = (Interp *) interp;

    envPtr->iPtr = iPtr;
    envPtr->source = string;
    envPtr->numSrcBytes = numBytes;
    envPtr->procPtr = (struct Proc *) iPtr->compiledProc;
    // The procedure is taken over and cleared at once, so that another script compiled while this
    // one is in progress is not mistaken for the same procedure's body.
    iPtr->compiledProc = NULL;
    envPtr->numCommands = 0;
    envPtr->exceptDepth = 0;
    envPtr->maxExceptDepth = -1;
    envPtr->maxStackDepth = 0;
    envPtr->currStackDepth = 0;
    KivInitLiteralTable(&envPtr->localLitTable);

    envPtr->codeStart = envPtr->staticCodeSpace;
    envPtr->codeNext = envPtr->codeStart;
    // The end pointer lies just past the last usable byte. The other arrays keep their end as a
    // count of elements instead.
    envPtr->codeEnd = envPtr->codeStart + COMPILEENV_INIT_CODE_BYTES;
    // While this is 0 the array is the inline one and must not be freed. GrowArray sets it when
    // the array moves to the heap. The other arrays follow the same scheme.
    envPtr->mallocedCodeArray = 0;

    envPtr->literalArrayPtr = envPtr->staticLiteralSpace;
    envPtr->literalArrayNext = 0;
    envPtr->literalArrayEnd = COMPILEENV_INIT_NUM_OBJECTS;
    envPtr->mallocedLiteralArray = 0;

    envPtr->exceptArrayPtr = envPtr->staticExceptArraySpace;
    envPtr->exceptAuxArrayPtr = envPtr->staticExAuxArraySpace;
    envPtr->exceptArrayNext = 0;
    envPtr->exceptArrayEnd = COMPILEENV_INIT_EXCEPT_RANGES;
    envPtr->mallocedExceptArray = 0;

    envPtr->cmdMapPtr = envPtr->staticCmdMapSpace;
    envPtr->cmdMapEnd = COMPILEENV_INIT_CMD_MAP_SIZE;
    envPtr->mallocedCmdMap = 0;

    envPtr->auxDataArrayPtr = envPtr->staticAuxDataArraySpace;
    envPtr->auxDataArrayNext = 0;
    envPtr->auxDataArrayEnd = COMPILEENV_INIT_AUX_DATA_SIZE;
    envPtr->mallocedAuxDataArray = 0;

    envPtr->atCmdStart = 1;
    envPtr->expandCount = 0;
    // -1 means that no command is being compiled. KivSetLineInformation asserts against it.
    envPtr->wordLineIndex = -1;
    envPtr->clNext = NULL;
    // This runs last because it reads the procedure pointer set above to choose the record's type,
    // and sets the starting line.
    InitLineRecord(iPtr, envPtr, invoker, word);
}

/*
 *----------------------------------------------------------------------
 *
 * KivFreeCompileEnv --
 *
 *	Frees a compilation's heap arrays. One that was never packed also
 *	releases its literals, auxiliary items and line record.
 *
 *----------------------------------------------------------------------
 */

void
KivFreeCompileEnv(CompileEnv *envPtr)
{
    // The local literal table starts with buckets inside the structure, so they are freed just
    // when it has grown out of them.
    if (envPtr->localLitTable.buckets != envPtr->localLitTable.staticBuckets) {
	Kiv_Free((char *) envPtr->localLitTable.buckets);
    }
    // A non-NULL interpreter means that KivInitByteCodeObj did not take the contents over, so they
    // are released here. Clearing it afterwards marks the CompileEnv as dead.
    if (envPtr->iPtr != NULL) {
	for (int i = 0; i < envPtr->literalArrayNext; i++) {
	    KivReleaseLiteral((Kiv_Interp *) envPtr->iPtr,
		    envPtr->literalArrayPtr[i].objPtr);
	}
	for (int i = 0; i < envPtr->auxDataArrayNext; i++) {
	    AuxData *auxPtr = &envPtr->auxDataArrayPtr[i];
	    if (auxPtr->type->freeProc != NULL) {
		auxPtr->type->freeProc(auxPtr->clientData);
	    }
	}
	envPtr->iPtr = NULL;
    }
    // The jump lists belong to the compilation whether it was packed or not.
    // KivFinalizeLoopExceptionRange has already freed and cleared them for the loops it completed,
    // so this finds the ranges that were not finalized.
    for (int i = 0; i < envPtr->exceptArrayNext; i++) {
	ExceptionAux *auxPtr = &envPtr->exceptAuxArrayPtr[i];
	if (auxPtr->breakTargets != NULL) {
	    Kiv_Free((char *) auxPtr->breakTargets);
	}
	if (auxPtr->continueTargets != NULL) {
	    Kiv_Free((char *) auxPtr->continueTargets);
	}
    }
    if (envPtr->mallocedCodeArray) {
	Kiv_Free((char *) envPtr->codeStart);
    }
    if (envPtr->mallocedLiteralArray) {
	Kiv_Free((char *) envPtr->literalArrayPtr);
    }
    // One flag covers both range arrays, since KivCreateExceptRange grows them together.
    if (envPtr->mallocedExceptArray) {
	Kiv_Free((char *) envPtr->exceptArrayPtr);
	Kiv_Free((char *) envPtr->exceptAuxArrayPtr);
    }
    if (envPtr->mallocedCmdMap) {
	Kiv_Free((char *) envPtr->cmdMapPtr);
    }
    if (envPtr->mallocedAuxDataArray) {
	Kiv_Free((char *) envPtr->auxDataArrayPtr);
    }
    if (envPtr->extCmdMapPtr != NULL) {
	KivFreeWordLineRecord(envPtr->extCmdMapPtr);
	envPtr->extCmdMapPtr = NULL;
    }
}

/*
 * Moves an inline array to the heap, or a heap array to a bigger block:
 * newBytes are allocated and the used oldBytes copied.
 */

static void *
GrowArray(void *array, int *mallocedPtr, size_t usedBytes, size_t newBytes)
{
    // The old block is freed only if it came from the heap; the inline array is part of its owner.
    // Pointers into the old array are invalid after this, so callers either hold indexes or
    // compute their pointers anew.
    void *newArray = Kiv_Alloc((unsigned) newBytes);

    memcpy(newArray, array, usedBytes);
    if (*mallocedPtr) {
	Kiv_Free((char *) array);
    }
    *mallocedPtr = 1;
    return newArray;
}

void
KivExpandCodeArray(CompileEnv *envPtr)
{
    // The fill level is saved as a byte count before the array moves, because codeNext points into
    // the old block and has to be rebuilt from the new start.
    size_t currBytes = envPtr->codeNext - envPtr->codeStart;
    size_t newBytes = 2 * (envPtr->codeEnd - envPtr->codeStart);

    envPtr->codeStart = (unsigned char *) GrowArray(envPtr->codeStart,
	    &envPtr->mallocedCodeArray, currBytes, newBytes);
    envPtr->codeNext = envPtr->codeStart + currBytes;
    envPtr->codeEnd = envPtr->codeStart + newBytes;
}

/*
 *----------------------------------------------------------------------
 *
 * Emission. Every instruction goes through KivEmitInstruction, which
 * writes the opcode and its operands, tracks whether the emission point
 * is at the start of a command, and applies the stack effect.
 *
 *----------------------------------------------------------------------
 */

void
KivAdjustStackDepth(int delta, CompileEnv *envPtr)
{
    // The maximum is brought up to date just before the depth falls, since a peak is followed by a
    // fall. At depth 3 a change of -2 first records 3 and then leaves 1. A last peak with no fall
    // after it would be missed, but the closing "done" instruction lowers the depth once more.
    if (delta < 0 && envPtr->maxStackDepth < envPtr->currStackDepth) {
	envPtr->maxStackDepth = envPtr->currStackDepth;
    }
    envPtr->currStackDepth += delta;
}

// Gives the number of bytes an operand takes in the code. The default covers the four-byte kinds,
// so a new one-byte kind has to be added to the first case, or KivEmitInstruction would write four
// bytes where the table's numBytes allows one.
static int
OperandWidth(InstOperandType type)
{
    switch (type) {
    case OPERAND_INT1: case OPERAND_UINT1: case OPERAND_LVT1:
	return 1;
    case OPERAND_NONE:
	return 0;
    default:
	return 4;
    }
}

void
KivEmitInstruction(CompileEnv *envPtr, int opcode, int op1, int op2)
{
    // The number and width of the operands come from the table, so callers pass 0 for operands the
    // instruction does not have and these are not written.
    const InstructionDesc *descPtr = &kivInstructionTable[opcode];
    int operands[2] = {op1, op2};

    // The loop tests the full instruction length up front, so the writes below need no checks of
    // their own. The array may move here, and code pointers held by the caller are then invalid.
    while (envPtr->codeNext + descPtr->numBytes > envPtr->codeEnd) {
	KivExpandCodeArray(envPtr);
    }
    *envPtr->codeNext++ = (unsigned char) opcode;
    for (int i = 0; i < descPtr->numOperands; i++) {
	if (OperandWidth(descPtr->opTypes[i]) == 1) {
	    KivStoreInt1AtPtr(operands[i], envPtr->codeNext);
	    envPtr->codeNext += 1;
	} else {
	    KivStoreInt4AtPtr(operands[i], envPtr->codeNext);
	    envPtr->codeNext += 4;
	}
    }
    if (envPtr->atCmdStart < 2) {
	// After a startCommand the emission point counts as the start of a command, so a nested
	// command that begins right there can share it. The next instruction of another kind ends
	// that.
	envPtr->atCmdStart = (opcode == INST_START_COMMAND);
    }
    // For instructions with a variable effect the first operand is the number of values taken, and
    // one result is pushed. An invokeStk1 with three words changes the depth by 1 - 3 = -2. Where
    // an instruction takes more than its first operand says, the caller makes up the difference,
    // as CompileToInvokedCommand does.
    KivAdjustStackDepth(descPtr->stackEffect == KIV_STACK_VARIABLE
	    ? 1 - op1 : descPtr->stackEffect, envPtr);
}

void
KivEmitPush(int litIndex, CompileEnv *envPtr)
{
    // The short form has an unsigned one-byte operand, so literal 255 is the last that fits and
    // 256 takes push4.
    KivEmitInstruction(envPtr, litIndex < 256 ? INST_PUSH1 : INST_PUSH4,
	    litIndex, 0);
}

/* Registers the bytes as an ordinary literal and pushes it. */
void
KivPushLiteral(CompileEnv *envPtr, const char *bytes, int length)
{
    KivEmitPush(KivRegisterLiteral(envPtr, (char *) bytes, length, 0),
	    envPtr);
}

// Stores an item and returns its index, the number that an instruction with an auxiliary operand
// carries. The compilation owns the client data from here on: it is released through the type's
// freeProc, either by KivFreeCompileEnv, when an attempt is discarded, or by the ByteCode it ends
// up in.
int
KivCreateAuxData(ClientData clientData, const AuxDataType *typePtr,
	CompileEnv *envPtr)
{
    if (envPtr->auxDataArrayNext >= envPtr->auxDataArrayEnd) {
	envPtr->auxDataArrayEnd *= 2;
	envPtr->auxDataArrayPtr = (AuxData *) GrowArray(
		envPtr->auxDataArrayPtr, &envPtr->mallocedAuxDataArray,
		envPtr->auxDataArrayNext * sizeof(AuxData),
		envPtr->auxDataArrayEnd * sizeof(AuxData));
    }
    int index = envPtr->auxDataArrayNext++;
    envPtr->auxDataArrayPtr[index].type = typePtr;
    envPtr->auxDataArrayPtr[index].clientData = clientData;
    return index;
}

/*
 *----------------------------------------------------------------------
 *
 * Exception ranges.
 *
 *----------------------------------------------------------------------
 */


int
KivCreateExceptRange(int type, CompileEnv *envPtr)
{
    if (envPtr->exceptArrayNext >= envPtr->exceptArrayEnd) {
	int used = envPtr->exceptArrayNext;
	// GrowArray sets the flag it is given. The second call therefore works on a copy taken
	// beforehand; with the shared flag it would see 1 after the first growth and try to free the
	// inline auxiliary array.
	int malloced = envPtr->mallocedExceptArray;
	envPtr->exceptArrayEnd *= 2;
	envPtr->exceptArrayPtr = (ExceptionRange *) GrowArray(
		envPtr->exceptArrayPtr, &envPtr->mallocedExceptArray,
		used * sizeof(ExceptionRange),
		envPtr->exceptArrayEnd * sizeof(ExceptionRange));
	envPtr->exceptAuxArrayPtr = (ExceptionAux *) GrowArray(
		envPtr->exceptAuxArrayPtr, &malloced,
		used * sizeof(ExceptionAux),
		envPtr->exceptArrayEnd * sizeof(ExceptionAux));
    }
    // Both arrays use the same index, and other code relies on that to get from a range to its
    // auxiliary record and back.
    int index = envPtr->exceptArrayNext++;
    ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[index];
    ExceptionAux *auxPtr = &envPtr->exceptAuxArrayPtr[index];

    rangePtr->type = type;
    rangePtr->nestingLevel = envPtr->exceptDepth;
    // -1 stands for a position that is not known yet. ShiftIfSet leaves such fields alone when
    // code moves, and KivFinalizeLoopExceptionRange takes a continueOffset of -1 to mean that the
    // loop has no place to continue at.
    rangePtr->codeOffset = -1;
    rangePtr->numCodeBytes = -1;
    rangePtr->breakOffset = -1;
    rangePtr->continueOffset = -1;
    rangePtr->catchOffset = -1;
    auxPtr->supportsContinue = 1;
    // The next three fields remember the state outside the range: the stack depth, the number of
    // expansions open, and the depth at which the first expansion inside it starts, which
    // StartExpanding fills in. KivCleanupStackForBreakContinue unwinds to them.
    auxPtr->stackDepth = envPtr->currStackDepth;
    auxPtr->expandTarget = envPtr->expandCount;
    auxPtr->expandTargetDepth = -1;
    auxPtr->numBreakTargets = 0;
    auxPtr->allocBreakTargets = 0;
    auxPtr->breakTargets = NULL;
    auxPtr->numContinueTargets = 0;
    auxPtr->allocContinueTargets = 0;
    auxPtr->continueTargets = NULL;
    return index;
}

void
KivExceptionRangeStarts(CompileEnv *envPtr, int index)
{
    // Opens the range at the current offset. Calls have to pair up with KivExceptionRangeEnds,
    // because both move the shared nesting depth, which is also what new ranges record as their
    // level.
    envPtr->exceptDepth++;
    if (envPtr->maxExceptDepth < envPtr->exceptDepth) {
	envPtr->maxExceptDepth = envPtr->exceptDepth;
    }
    envPtr->exceptArrayPtr[index].codeOffset = KivCurrentOffset(envPtr);
}

void
KivExceptionRangeEnds(CompileEnv *envPtr, int index)
{
    envPtr->exceptDepth--;
    // As long as this length is -1 the range counts as open. Storing the real length closes it: a
    // range that started at 20 and ends at 50 covers the 30 bytes from 20 to 49.
    envPtr->exceptArrayPtr[index].numCodeBytes = KivCurrentOffset(envPtr)
	    - envPtr->exceptArrayPtr[index].codeOffset;
}

ExceptionRange *
KivGetInnermostExceptionRange(CompileEnv *envPtr, int returnCode,
	ExceptionAux **auxPtrPtr)
{
    // The search keeps the last match and not the first. Ranges are created from the outside in,
    // so among those that cover the current offset the one with the highest index is the
    // innermost. For a continue, ranges that do not support it are passed over and an outer one is
    // used.
    int offset = KivCurrentOffset(envPtr), found = -1;

    for (int i = 0; i < envPtr->exceptArrayNext; i++) {
	ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[i];
	if (offset >= rangePtr->codeOffset && (rangePtr->numCodeBytes == -1
		|| offset < rangePtr->codeOffset + rangePtr->numCodeBytes)
		&& (returnCode != KIV_CONTINUE
		|| envPtr->exceptAuxArrayPtr[i].supportsContinue)) {
	    found = i;
	}
    }
    if (found < 0) {
	return NULL;
    }
    if (auxPtrPtr != NULL) {
	*auxPtrPtr = &envPtr->exceptAuxArrayPtr[found];
    }
    // Returns pointers into the range arrays. Creating another range may move those arrays, so the
    // pointers should not be kept across that.
    return &envPtr->exceptArrayPtr[found];
}

/* Records the current offset in a target list, growing it as needed. */
static void
AddTarget(int *numPtr, int *allocPtr, unsigned int **targetsPtr,
	unsigned int offset)
{
    // Starting from an empty list the room grows to 2, 6 and 14 entries, each time twice the old
    // size plus two. The added two is what gets it away from zero.
    if (*numPtr >= *allocPtr) {
	*allocPtr = 2 * *allocPtr + 2;
	*targetsPtr = (unsigned int *) Kiv_Realloc((char *) *targetsPtr,
		(unsigned) (*allocPtr * sizeof(unsigned int)));
    }
    (*targetsPtr)[(*numPtr)++] = offset;
}

void
KivAddLoopBreakFixup(CompileEnv *envPtr, ExceptionAux *auxPtr)
{
    // The auxiliary record leads back to its range by its position in the array, so the pointer
    // has to come from this CompileEnv's present array.
    int range = (int) (auxPtr - envPtr->exceptAuxArrayPtr);

    if (envPtr->exceptArrayPtr[range].type != LOOP_EXCEPTION_RANGE) {
	Kiv_Panic("trying to add 'break' fixup to full exception range");
    }
    // The offset is noted before the jump is emitted, so it points at the jump's opcode. The
    // distance stays 0 until KivFinalizeLoopExceptionRange fills it in. The four-byte form is used
    // from the start, so these jumps need no widening later.
    AddTarget(&auxPtr->numBreakTargets, &auxPtr->allocBreakTargets,
	    &auxPtr->breakTargets, (unsigned) KivCurrentOffset(envPtr));
    KivEmitInstruction(envPtr, INST_JUMP4, 0, 0);
}

void
KivAddLoopContinueFixup(CompileEnv *envPtr, ExceptionAux *auxPtr)
{
    // Same scheme as for break. What is emitted here need not stay a jump: if the loop turns out
    // to have no continue offset, it is rewritten when the range is finalized.
    int range = (int) (auxPtr - envPtr->exceptAuxArrayPtr);

    if (envPtr->exceptArrayPtr[range].type != LOOP_EXCEPTION_RANGE) {
	Kiv_Panic("trying to add 'continue' fixup to full exception range");
    }
    AddTarget(&auxPtr->numContinueTargets, &auxPtr->allocContinueTargets,
	    &auxPtr->continueTargets, (unsigned) KivCurrentOffset(envPtr));
    KivEmitInstruction(envPtr, INST_JUMP4, 0, 0);
}

/*
 * Before a jump out of a range: drop the expansions opened inside it and
 * the values pushed since it began. The code after the jump is reached by
 * another path, so the recorded depth is put back.
 */

void
KivCleanupStackForBreakContinue(CompileEnv *envPtr, ExceptionAux *auxPtr)
{
    int savedStackDepth = envPtr->currStackDepth;
    // Counts the expansions begun since the range was created. Those that were already open
    // outside it must survive the jump.
    int toPop = envPtr->expandCount - auxPtr->expandTarget;

    if (toPop > 0) {
	while (toPop-- > 0) {
	    KivEmitInstruction(envPtr, INST_EXPAND_DROP, 0, 0);
	}
	// Dropping an expansion also discards what was pushed since it began. Once the last one is
	// dropped, the stack is as deep as when the first expansion inside the range started, which is
	// the depth StartExpanding recorded.
	KivAdjustStackDepth(auxPtr->expandTargetDepth
		- envPtr->currStackDepth, envPtr);
    }
    // What is left above the range's own depth is popped value by value: at depth 5, in a range
    // created at depth 3, two pops are emitted.
    toPop = envPtr->currStackDepth - auxPtr->stackDepth;
    while (toPop-- > 0) {
	KivEmitInstruction(envPtr, INST_POP, 0, 0);
    }
    // The field is set directly and not through KivAdjustStackDepth, as this is no stack effect of
    // an instruction. It just returns the bookkeeping to the state of the code that follows.
    envPtr->currStackDepth = savedStackDepth;
}

void
KivFinalizeLoopExceptionRange(CompileEnv *envPtr, int range)
{
    // Fills in the break and continue jumps of a loop. The range's breakOffset, and its
    // continueOffset if it has one, must be set before this is called, and the recorded sites must
    // still be where the code says.
    ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[range];
    ExceptionAux *auxPtr = &envPtr->exceptAuxArrayPtr[range];

    if (rangePtr->type != LOOP_EXCEPTION_RANGE) {
	Kiv_Panic("trying to finalize a loop exception range");
    }
    for (int i = 0; i < auxPtr->numBreakTargets; i++) {
	unsigned char *site = envPtr->codeStart + auxPtr->breakTargets[i];
	// Distances count from the jump's opcode, and the operand starts one byte behind it. A break
	// at 40 in a loop with break offset 100 gets the distance 60.
	KivStoreInt4AtPtr(rangePtr->breakOffset
		- (int) auxPtr->breakTargets[i], site + 1);
    }
    for (int i = 0; i < auxPtr->numContinueTargets; i++) {
	unsigned char *site = envPtr->codeStart + auxPtr->continueTargets[i];
	if (rangePtr->continueOffset == -1) {
	    // The five bytes of the jump become a one-byte continue instruction and four nops. Keeping
	    // the length means that no offset, jump or command entry behind this place has to change.
	    site[0] = INST_CONTINUE;
	    memset(site + 1, INST_NOP, 4);
	} else {
	    KivStoreInt4AtPtr(rangePtr->continueOffset
		    - (int) auxPtr->continueTargets[i], site + 1);
	}
    }
    Kiv_Free((char *) auxPtr->breakTargets);
    Kiv_Free((char *) auxPtr->continueTargets);
    // The pointers are cleared because KivFreeCompileEnv and DiscardFailedAttempt free these lists
    // too, and would otherwise do it a second time.
    auxPtr->breakTargets = auxPtr->continueTargets = NULL;
    auxPtr->numBreakTargets = auxPtr->allocBreakTargets = 0;
    auxPtr->numContinueTargets = auxPtr->allocContinueTargets = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * Forward jumps: emitted short, widened when the distance turns out too
 * large for one byte.
 *
 *----------------------------------------------------------------------
 */

void
KivInitJumpFixupArray(JumpFixupArray *fixupArrayPtr)
{
    fixupArrayPtr->fixup = fixupArrayPtr->staticFixupSpace;
    fixupArrayPtr->next = 0;
    // This is the index of the last usable entry, not the number of entries, which is why the
    // growth code adds one and takes it off again.
    fixupArrayPtr->end = JUMPFIXUP_INIT_ENTRIES - 1;
    fixupArrayPtr->mallocedArray = 0;
}

void
KivExpandJumpFixupArray(JumpFixupArray *fixupArrayPtr)
{
    // From an end of 9, which means 10 entries, the array grows to 20 and the new end is 19.
    int newElems = 2 * (fixupArrayPtr->end + 1);

    fixupArrayPtr->fixup = (JumpFixup *) GrowArray(fixupArrayPtr->fixup,
	    &fixupArrayPtr->mallocedArray,
	    fixupArrayPtr->next * sizeof(JumpFixup),
	    newElems * sizeof(JumpFixup));
    fixupArrayPtr->end = newElems - 1;
}

void
KivFreeJumpFixupArray(JumpFixupArray *fixupArrayPtr)
{
    if (fixupArrayPtr->mallocedArray) {
	Kiv_Free((char *) fixupArrayPtr->fixup);
    }
}

// The two tables are indexed by jump type and must list the jumps in the same order:
// unconditional, if true, if false. KivFixupForwardJump uses the second one to find the long form
// of what the first one emitted.
static const unsigned char shortJumps[3] = {
    INST_JUMP1, INST_JUMP_TRUE1, INST_JUMP_FALSE1
};
static const unsigned char longJumps[3] = {
    INST_JUMP4, INST_JUMP_TRUE4, INST_JUMP_FALSE4
};

void
KivEmitForwardJump(CompileEnv *envPtr, int jumpType, JumpFixup *jumpFixupPtr)
{
    // Emits a two-byte jump with distance 0 and notes where it is. KivFixupForwardJump completes
    // it once the target is known.
    jumpFixupPtr->jumpType = jumpType;
    jumpFixupPtr->codeOffset = (unsigned) KivCurrentOffset(envPtr);
    // These are the indexes the next command and the next range will get. Whatever was created
    // before the jump starts before it, so a later widening has to move just the entries from here
    // on.
    jumpFixupPtr->cmdIndex = envPtr->numCommands;
    jumpFixupPtr->exceptIndex = envPtr->exceptArrayNext;
    KivEmitInstruction(envPtr, shortJumps[jumpType], 0, 0);
}

/* Moves a recorded code offset that lies after the widened jump. */
static void
ShiftIfSet(int *offsetPtr)
{
    // Three is the difference between the long jump's five bytes and the short jump's two.
    if (*offsetPtr != -1) {
	*offsetPtr += 3;
    }
}

int
KivFixupForwardJump(CompileEnv *envPtr, JumpFixup *jumpFixupPtr,
	int jumpDist, int distThreshold)
{
    // Completes a forward jump. The distance is measured from the jump's opcode to the target. The
    // result is 0 when the short form was enough and 1 when the code behind the jump moved by
    // three bytes; in that case the caller has to correct any offsets of its own that lie behind
    // the jump.
    unsigned int offset = jumpFixupPtr->codeOffset;

    // The one-byte distance is signed, so a threshold above 127 would let through distances that
    // read back as negative.
    if (jumpDist <= distThreshold) {
	KivStoreInt1AtPtr(jumpDist, envPtr->codeStart + offset + 1);
	return 0;
    }

    if (envPtr->codeNext + 3 > envPtr->codeEnd) {
	KivExpandCodeArray(envPtr);
    }
    // The address is worked out after the possible growth, since that may move the code.
    unsigned char *jumpPc = envPtr->codeStart + offset;
    // The block moves up over itself, so memmove is needed. It starts right behind the two-byte
    // short jump and makes room for the three extra operand bytes.
    memmove(jumpPc + 5, jumpPc + 2, envPtr->codeNext - (jumpPc + 2));
    envPtr->codeNext += 3;
    jumpPc[0] = longJumps[jumpFixupPtr->jumpType];
    // The target moved along with the code behind the jump, so the distance grows by three as
    // well: 200 is stored as 203.
    KivStoreInt4AtPtr(jumpDist + 3, jumpPc + 1);

    for (int k = jumpFixupPtr->cmdIndex; k < envPtr->numCommands; k++) {
	envPtr->cmdMapPtr[k].codeOffset += 3;
    }
    for (int k = jumpFixupPtr->exceptIndex; k < envPtr->exceptArrayNext;
	    k++) {
	ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[k];
	ShiftIfSet(&rangePtr->codeOffset);
	// Which targets mean something depends on the kind of range. The others stay at -1.
	switch (rangePtr->type) {
	case LOOP_EXCEPTION_RANGE:
	    ShiftIfSet(&rangePtr->breakOffset);
	    ShiftIfSet(&rangePtr->continueOffset);
	    break;
	case CATCH_EXCEPTION_RANGE:
	    ShiftIfSet(&rangePtr->catchOffset);
	    break;
	default:
	    Kiv_Panic("KivFixupForwardJump: bad ExceptionRange type %d",
		    rangePtr->type);
	}
    }
    // Break and continue jumps that wait for their target can belong to ranges opened before this
    // jump and still stand behind it, so all ranges are gone through here and the sites are
    // compared by offset.
    for (int k = 0; k < envPtr->exceptArrayNext; k++) {
	ExceptionAux *auxPtr = &envPtr->exceptAuxArrayPtr[k];
	for (int i = 0; i < auxPtr->numBreakTargets; i++) {
	    if (auxPtr->breakTargets[i] > offset) {
		auxPtr->breakTargets[i] += 3;
	    }
	}
	for (int i = 0; i < auxPtr->numContinueTargets; i++) {
	    if (auxPtr->continueTargets[i] > offset) {
		auxPtr->continueTargets[i] += 3;
	    }
	}
    }
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * The command map and the line record of the command being compiled.
 *
 *----------------------------------------------------------------------
 */

static void
EnterCmdStartData(CompileEnv *envPtr, int cmdIndex, int srcOffset,
	int codeOffset)
{
    // The command count must already include this command, so the caller raises it first.
    if (cmdIndex < 0 || cmdIndex >= envPtr->numCommands) {
	Kiv_Panic("EnterCmdStartData: bad command index %d", cmdIndex);
    }
    if (cmdIndex >= envPtr->cmdMapEnd) {
	// Commands are entered one at a time with rising indexes, so doubling once makes enough room.
	// The entries below the index are the ones in use and are copied.
	envPtr->cmdMapEnd *= 2;
	envPtr->cmdMapPtr = (CmdLocation *) GrowArray(envPtr->cmdMapPtr,
		&envPtr->mallocedCmdMap, cmdIndex * sizeof(CmdLocation),
		envPtr->cmdMapEnd * sizeof(CmdLocation));
    }
    // The map stores code offsets as unsigned deltas, so they must not fall from one command to
    // the next. Equal offsets are fine, as when a command starts with a nested one.
    if (cmdIndex > 0
	    && codeOffset < envPtr->cmdMapPtr[cmdIndex - 1].codeOffset) {
	Kiv_Panic("EnterCmdStartData: cmd map not sorted by code offset");
    }
    CmdLocation *cmdLocPtr = &envPtr->cmdMapPtr[cmdIndex];
    cmdLocPtr->codeOffset = codeOffset;
    cmdLocPtr->srcOffset = srcOffset;
    // The lengths are not known until the command is compiled. If EnterCmdExtentData is not called
    // for it, KivGetCmdLocEncodingSize panics on the -1.
    cmdLocPtr->numSrcBytes = -1;
    cmdLocPtr->numCodeBytes = -1;
}

static void
EnterCmdExtentData(CompileEnv *envPtr, int cmdIndex, int numSrcBytes,
	int numCodeBytes)
{
    if (cmdIndex < 0 || cmdIndex >= envPtr->numCommands) {
	Kiv_Panic("EnterCmdExtentData: bad command index %d", cmdIndex);
    }
    if (cmdIndex >= envPtr->cmdMapEnd) {
	Kiv_Panic("EnterCmdExtentData: missing start data for command %d",
		cmdIndex);
    }
    envPtr->cmdMapPtr[cmdIndex].numSrcBytes = numSrcBytes;
    envPtr->cmdMapPtr[cmdIndex].numCodeBytes = numCodeBytes;
}

static void
AdvanceLines(int *linePtr, const char *start, const char *end)
{
    // Counts the newlines from start up to but not including end. Nothing is counted when end does
    // not lie behind start.
    for (const char *p = start; p < end; p++) {
	if (*p == '\n') {
	    (*linePtr)++;
	}
    }
}

/*
 * Counts the collapsed backslash-newlines before source offset loc, which
 * left no newline in the text but still end a line.
 */

static void
AdvanceContinuations(int *linePtr, int **clNextPtrPtr, int loc)
{
    if (*clNextPtrPtr == NULL) {
	return;
    }
    // The list ends with -1, which has to be tested first. With positions 10 and 30 and a loc of
    // 25, the line goes up by one and the cursor stops at 30, ready for the next call. As the
    // cursor moves forward only, calls have to come in order of rising offset.
    while (**clNextPtrPtr != -1 && loc >= **clNextPtrPtr) {
	(*linePtr)++;
	(*clNextPtrPtr)++;
    }
}

/*
 * Adds the line record entry of a command: every word's line and
 * continuation position. *wlinesPtr receives the reduced form kept once
 * the command is compiled: lines of the words known at compile time (and
 * of the command word), -1 for the others.
 */

static void
EnterCmdWordData(CompileEnv *envPtr, int srcOffset, Kiv_Parse *parsePtr,
	int line, int *clNext, int **wlinesPtr)
{
    WordLineRecord *eclPtr = envPtr->extCmdMapPtr;
    int numWords = parsePtr->wordCount;

    if (eclPtr->nloc >= eclPtr->nuloc) {
	// The room goes 0, 1, 2, 4 and so on. The array may move here, so an entry is remembered
	// across nested compilations by its index and not by its address.
	eclPtr->nuloc = eclPtr->nuloc ? 2 * eclPtr->nuloc : 1;
	eclPtr->loc = (WordLineEntry *) Kiv_Realloc((char *) eclPtr->loc,
		(unsigned) (eclPtr->nuloc * sizeof(WordLineEntry)));
    }
    WordLineEntry *ePtr = &eclPtr->loc[eclPtr->nloc++];
    ePtr->srcOffset = srcOffset;
    ePtr->nline = numWords;
    ePtr->line = (int *) Kiv_Alloc((unsigned) (numWords * sizeof(int)));
    ePtr->next = (int **) Kiv_Alloc((unsigned) (numWords * sizeof(int *)));
    // This array belongs to the caller until CompileCommandTokens stores it in the entry. The two
    // arrays in the entry serve just while the command is being compiled.
    int *wlines = (int *) Kiv_Alloc((unsigned) (numWords * sizeof(int)));

    const char *last = parsePtr->commandBegin;
    Kiv_Token *tokenPtr = parsePtr->tokens;
    for (int i = 0; i < numWords; i++, tokenPtr = KivTokenAfter(tokenPtr)) {
	// Counting runs from the start of the previous word to the start of this one, so newlines
	// inside the previous word count as well as those between the two.
	AdvanceLines(&line, last, tokenPtr->start);
	AdvanceContinuations(&line, &clNext,
		(int) (tokenPtr->start - envPtr->source));
	wlines[i] = (i == 0 || KivWordKnownAtCompileTime(tokenPtr, NULL))
		? line : -1;
	ePtr->line[i] = line;
	// The cursor is stored per word, so that a compile procedure can take the words in any order
	// and still start each one with the right continuation lines.
	ePtr->next[i] = clNext;
	last = tokenPtr->start;
    }
    *wlinesPtr = wlines;
}

/* Sets the line counter to that of a word of the current command. */
static void
SetLineInformation(CompileEnv *envPtr, int eclIndex, int word)
{
    // The word index counts from where the entry's arrays point at the moment.
    // KivAttemptCompileProc moves them forward while an ensemble's subcommand is compiled.
    WordLineEntry *ePtr = &envPtr->extCmdMapPtr->loc[eclIndex];

    envPtr->line = ePtr->line[word];
    envPtr->clNext = ePtr->next[word];
}

// Frees the two arrays and leaves the entry itself in the record. They are cleared because
// CompileCommandTokens goes on to put the reduced lines into the same entry.
static void
FreeLineEntry(WordLineEntry *ePtr)
{
    Kiv_Free((char *) ePtr->line);
    ePtr->line = NULL;
    if (ePtr->next != NULL) {
	Kiv_Free((char *) ePtr->next);
	ePtr->next = NULL;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivWordKnownAtCompileTime --
 *
 *	Whether a word is made of text and backslash sequences only; if so
 *	its value is appended to valuePtr (when given).
 *
 *----------------------------------------------------------------------
 */

int
KivWordKnownAtCompileTime(Kiv_Token *tokenPtr, Kiv_Obj *valuePtr)
{
    // A simple word has a single text component, held in the token after the word token.
    if (tokenPtr->type == KIV_TOK_SIMPLE_WORD) {
	if (valuePtr != NULL) {
	    Kiv_AppendToObj(valuePtr, tokenPtr[1].start, tokenPtr[1].size);
	}
	return 1;
    }
    // Words marked for expansion are turned down here too, even if their text is literal, since
    // they may stand for several words.
    if (tokenPtr->type != KIV_TOK_WORD) {
	return 0;
    }
    int numComponents = tokenPtr->componentCount;
    // The components are checked in a first round before the second appends them, so valuePtr is
    // untouched when the answer is 0.
    for (int i = 1; i <= numComponents; i++) {
	if (tokenPtr[i].type != KIV_TOK_TEXT && tokenPtr[i].type != KIV_TOK_BS) {
	    return 0;
	}
    }
    if (valuePtr == NULL) {
	return 1;
    }
    for (int i = 1; i <= numComponents; i++) {
	if (tokenPtr[i].type == KIV_TOK_TEXT) {
	    Kiv_AppendToObj(valuePtr, tokenPtr[i].start, tokenPtr[i].size);
	} else {
	    char utfBuf[8];
	    // A backslash sequence turns into at most a few bytes of UTF-8, which the small buffer
	    // holds. Its value is added and not its spelling, so the result equals the word as it
	    // would be at run time.
	    int length = KivParseBackslash(tokenPtr[i].start, tokenPtr[i].size,
		    NULL, utfBuf);
	    Kiv_AppendToObj(valuePtr, utfBuf, length);
	}
    }
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileScript --
 *
 *	Compiles the commands of a script, one after another, leaving the
 *	last command's result on the stack (the empty string when there is
 *	no command). A parse error compiles into code that raises it.
 *
 *----------------------------------------------------------------------
 */

static void CompileCommandTokens(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	CompileEnv *envPtr);

void
KivCompileScript(Kiv_Interp *interp, const char *script, int numBytes,
	CompileEnv *envPtr)
{
    int lastCmdIdx = -1;
    // The commands run from left to right, and the source position, the line counter and the
    // continuation cursor in the CompileEnv move forward together with it.
    const char *p = script;

    if (envPtr->iPtr == NULL) {
	Kiv_Panic("KivCompileScript() called on uninitialized CompileEnv");
    }
    if (numBytes < 0) {
	numBytes = (int) strlen(script);
    }
    if (numBytes > 0) {
	Kiv_Parse *parsePtr = (Kiv_Parse *) KivStackAlloc(interp,
		sizeof(Kiv_Parse));
	const char *end = script + numBytes;
	while (p < end) {
	    if (Kiv_ParseCommand(interp, p, (int) (end - p), 0, parsePtr)
		    != KIV_OK) {
		// The logged command includes its terminator character, unless the script ends first.
		const char *termEnd = parsePtr->termPos < end
			? parsePtr->termPos + 1 : end;
		KivLogCommandInfo(interp, script, parsePtr->commandBegin,
			(int) (termEnd - parsePtr->commandBegin), NULL, NULL);
		// Commands ahead of the error are compiled already and will run before it is raised. The
		// return skips the removal of the last pop at the end, because the error code puts its own
		// value on the stack: two pushes and a syntax instruction come to one value more.
		KivCompileSyntaxError(interp, envPtr);
		KivStackFree(interp, parsePtr);
		return;
	    }
	    // Brings the line up to the start of the command, past blank lines and comments.
	    AdvanceLines(&envPtr->line, p, parsePtr->commandBegin);
	    AdvanceContinuations(&envPtr->line, &envPtr->clNext,
		    (int) (parsePtr->commandBegin - envPtr->source));
	    const char *next = parsePtr->commandBegin + parsePtr->commandLength;
	    // Stretches with no words, such as empty lines and comments, produce neither code nor a
	    // map entry.
	    if (parsePtr->wordCount > 0) {
		// The index is noted before the call. Commands nested in this one get higher indexes while
		// it is compiled, so afterwards the last index in use need not be that of this command.
		lastCmdIdx = envPtr->numCommands;
		CompileCommandTokens(interp, parsePtr, envPtr);
		// CompileCommandTokens puts the line counter back to the command's first line, so the
		// newlines of the whole command are counted here in one go.
		AdvanceLines(&envPtr->line, parsePtr->commandBegin, next);
		AdvanceContinuations(&envPtr->line, &envPtr->clNext,
			(int) (next - envPtr->source));
	    }
	    Kiv_FreeParse(parsePtr);
	    p = next;
	}
	KivStackFree(interp, parsePtr);
    }

    if (lastCmdIdx == -1) {
	KivPushLiteral(envPtr, "", 0);
    } else {
	/*
	 * Every command ends with a pop; the last one's result is the
	 * script's.
	 */
	envPtr->cmdMapPtr[lastCmdIdx].numCodeBytes--;
	// Takes back the final one-byte pop. The command's code length was shortened to match, and the
	// depth is raised directly to undo the pop's effect.
	envPtr->codeNext--;
	envPtr->currStackDepth++;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Compiling one command: through its own compile procedure when it has
 * one that applies, else as an invocation of its words.
 *
 *----------------------------------------------------------------------
 */

/*
 * Runs the command's compile procedure, sharing or emitting the
 * startCommand that lets the engine check the code's validity first. A
 * declined attempt takes back its startCommand, its code and its line
 * record entries.
 */

static int
CompileCmdCompileProc(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    WordLineRecord *eclPtr = envPtr->extCmdMapPtr;
    // The entry just made for this command is the last one so far. Whatever stands behind it later
    // was added by nested commands.
    int eclIndex = eclPtr->nloc - 1;
    int unwind = 0, incrOffset = -1;

    switch (envPtr->atCmdStart) {
    case 0:
	unwind = kivInstructionTable[INST_START_COMMAND].numBytes;
	KivEmitInstruction(envPtr, INST_START_COMMAND, 0, 0);
	// Points at the second operand of the startCommand just emitted, the count of commands that
	// start there, which takes up its last four bytes.
	incrOffset = KivCurrentOffset(envPtr) - 4;
	break;
    case 1:
	// The emission point is right behind a startCommand of an enclosing command, so that one is
	// shared and its count lies in the last four bytes. At the very beginning of the code there is
	// none to share, and the first command goes without.
	if (envPtr->codeNext > envPtr->codeStart) {
	    incrOffset = KivCurrentOffset(envPtr) - 4;
	}
	break;
    default:
	break;
    }

    if (KivAttemptCompileProc(interp, parsePtr, 1, cmdPtr, envPtr)
	    == KIV_OK) {
	if (incrOffset >= 0) {
	    unsigned char *incrPtr = envPtr->codeStart + incrOffset;
	    // The opcode and the first operand, one byte and four, stand in front of the count. If the
	    // startCommand is at 20 its count is at 25. Both pointers are worked out after the compile
	    // procedure ran, because the code may have moved.
	    unsigned char *startPtr = incrPtr - 5;
	    // The count was emitted as 0, so the command that emitted it makes it 1, and each command
	    // that shares it adds one when it succeeds.
	    KivStoreInt4AtPtr(KivGetInt4AtPtr(incrPtr) + 1, incrPtr);
	    // The distance to the end of the command is stored just by the command that emitted the
	    // startCommand. With the startCommand at 20 and the code now ending at 60 it is 40. A
	    // command that shares it leaves the distance to the outer one.
	    if (unwind) {
		KivStoreInt4AtPtr((int) (envPtr->codeNext - startPtr),
			startPtr + 1);
	    }
	}
	return KIV_OK;
    }

    // KivAttemptCompileProc has already cut the code back to where it started, which is right
    // behind the startCommand, so taking off these bytes restores the state from before the
    // attempt.
    envPtr->codeNext -= unwind;
    while (eclPtr->nloc - 1 > eclIndex) {
	FreeLineEntry(&eclPtr->loc[--eclPtr->nloc]);
    }
    // Each command gets one map entry and one line entry in the same step, so the number of line
    // entries left is also the right command count.
    envPtr->numCommands = eclPtr->nloc;
    return KIV_ERROR;
}

static bool
ExpandRequested(Kiv_Token *tokenPtr, int numWords)
{
    // Looks through the top-level words; one marked for expansion is enough.
    for (int i = 0; i < numWords; i++, tokenPtr = KivTokenAfter(tokenPtr)) {
	if (tokenPtr->type == KIV_TOK_EXPAND_WORD) {
	    return true;
	}
    }
    return false;
}

/*
 * The command whose compile procedure may compile the command named by
 * cmdObj, or NULL: it must exist, have a compile procedure, live in a
 * namespace that allows compilation and have no execution traces.
 */

/*
 * Debug builds compile every command as a plain invocation when the
 * environment variable KIV_NO_INLINE_COMPILE is set, so that the test
 * suite can compare the inline forms with the commands themselves.
 */

#ifdef NDEBUG
static constexpr bool noInlineForTesting = false;
#else
// The environment is read once, when the program starts, so setting the variable later has no
// effect.
static const bool noInlineForTesting =
	getenv("KIV_NO_INLINE_COMPILE") != NULL;
#endif

static Command *
FindCompilableCommand(Kiv_Interp *interp, Kiv_Obj *cmdObj)
{
    if (noInlineForTesting) {
	return NULL;
    }
    Command *cmdPtr = (Command *) Kiv_FindCommand(interp,
	    Kiv_GetString(cmdObj), NULL, 0);

    // Execution traces have to see the command being invoked, which inline code would not do, so a
    // traced command is turned down like one without a compile procedure.
    if (cmdPtr == NULL || cmdPtr->compileProc == NULL
	    || (cmdPtr->flags & CMD_EXEC_TRACED)
	    || (cmdPtr->ns->flags & NS_SUPPRESS_COMPILATION)) {
	return NULL;
    }
    return cmdPtr;
}

static void CompileExpanded(Kiv_Interp *interp, Kiv_Token *tokenPtr,
	Kiv_Obj *cmdObj, int numWords, CompileEnv *envPtr);

static void
CompileCommandTokens(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	CompileEnv *envPtr)
{
    Interp *iPtr = (Interp *) interp;
    WordLineRecord *eclPtr = envPtr->extCmdMapPtr;
    int cmdLine = envPtr->line;
    int *clNext = envPtr->clNext;
    int cmdIdx = envPtr->numCommands;
    // Taken before any startCommand is emitted, so that the command's code range includes it.
    int startCodeOffset = KivCurrentOffset(envPtr);
    int srcOffset = (int) (parsePtr->commandBegin - envPtr->source);
    int *wlines;

    // EnterCmdStartData accepts an index only below the command count, so the count goes up first.
    envPtr->numCommands++;
    EnterCmdStartData(envPtr, cmdIdx, srcOffset, startCodeOffset);
    EnterCmdWordData(envPtr, srcOffset, parsePtr, cmdLine, clNext, &wlines);
    // Nested commands may make the line record's array grow and move, so the entry is held by
    // index.
    int wlineat = eclPtr->nloc - 1;
    // Commands nest through command substitutions and script arguments. The index of the enclosing
    // command is put back at the end, so that its own compile procedure goes on with the right
    // lines.
    int savedWordLineIndex = envPtr->wordLineIndex;
    envPtr->wordLineIndex = wlineat;
    SetLineInformation(envPtr, wlineat, 0);

    Kiv_Obj *cmdObj = Kiv_NewObj();
    Kiv_IncrRefCount(cmdObj);
    // When the first word contains a substitution its value is unknown, so no compile procedure
    // can be looked up and the name is pushed like the other words.
    bool cmdKnown = KivWordKnownAtCompileTime(parsePtr->tokens, cmdObj);
    Command *cmdPtr = NULL;
    if (cmdKnown && !(iPtr->flags & DONT_COMPILE_CMDS_INLINE)) {
	cmdPtr = FindCompilableCommand(interp, cmdObj);
	// Expansion changes the number of words at run time. A compile procedure counts words at
	// compile time, so it runs on such a command only if its flag says that it can handle them.
	if (cmdPtr != NULL && !(cmdPtr->flags & CMD_COMPILES_EXPANSION)
		&& ExpandRequested(parsePtr->tokens, parsePtr->wordCount)) {
	    cmdPtr = NULL;
	}
    }
    // Both roads meet here: there is no compile procedure that applies, or it declined and its
    // traces were removed. The command is then invoked by its words, which leaves one result on
    // the stack just as the inline code does.
    if (cmdPtr == NULL
	    || CompileCmdCompileProc(interp, parsePtr, cmdPtr, envPtr)
	    != KIV_OK) {
	if (ExpandRequested(parsePtr->tokens, parsePtr->wordCount)) {
	    CompileExpanded(interp, parsePtr->tokens, cmdKnown ? cmdObj : NULL,
		    parsePtr->wordCount, envPtr);
	} else {
	    KivCompileInvocation(interp, parsePtr->tokens,
		    cmdKnown ? cmdObj : NULL, parsePtr->wordCount, envPtr);
	}
    }
    Kiv_DecrRefCount(cmdObj);

    // Drops the result so that the commands of a script do not pile up values. KivCompileScript
    // takes back the pop of the last command.
    KivEmitInstruction(envPtr, INST_POP, 0, 0);
    EnterCmdExtentData(envPtr, cmdIdx,
	    (int) (parsePtr->termPos - parsePtr->commandBegin),
	    KivCurrentOffset(envPtr) - startCodeOffset);

    envPtr->line = cmdLine;
    envPtr->clNext = clNext;
    // The full entry was needed while the words were being compiled. The reduced lines take its
    // place for the lifetime of the ByteCode, and the continuation array is gone for good.
    FreeLineEntry(&eclPtr->loc[wlineat]);
    eclPtr->loc[wlineat].line = wlines;
    envPtr->wordLineIndex = savedWordLineIndex;
}

/*
 *----------------------------------------------------------------------
 *
 * KivAttemptCompileProc --
 *
 *	Calls a command's compile procedure on the command whose words start
 *	at word depth - 1 of the parse (ensembles compile their subcommands
 *	this way). What a declined attempt emitted is taken back.
 *
 *----------------------------------------------------------------------
 */

/* Drops what a declined compile procedure added past the saved state. */
static void
DiscardFailedAttempt(CompileEnv *envPtr, unsigned int savedCodeNext,
	int savedExceptArrayNext, int savedAuxDataArrayNext)
{
    // Literals registered by the failed attempt are not removed here. They stay in the literal
    // array and are released with the rest, so earlier indexes remain valid.
    for (int i = 0; i < envPtr->exceptArrayNext; i++) {
	ExceptionAux *auxPtr = &envPtr->exceptAuxArrayPtr[i];
	if (i >= savedExceptArrayNext) {
	    Kiv_Free((char *) auxPtr->breakTargets);
	    Kiv_Free((char *) auxPtr->continueTargets);
	    continue;
	}
	// Jump sites are recorded in order of emission, so their offsets rise, and those within the
	// discarded code are at the end of the list. Ranges from before the attempt lose just these.
	while (auxPtr->numBreakTargets > 0 && auxPtr->breakTargets[
		auxPtr->numBreakTargets - 1] >= savedCodeNext) {
	    auxPtr->numBreakTargets--;
	}
	while (auxPtr->numContinueTargets > 0 && auxPtr->continueTargets[
		auxPtr->numContinueTargets - 1] >= savedCodeNext) {
	    auxPtr->numContinueTargets--;
	}
    }
    envPtr->exceptArrayNext = savedExceptArrayNext;
    for (int i = savedAuxDataArrayNext; i < envPtr->auxDataArrayNext; i++) {
	AuxData *auxDataPtr = &envPtr->auxDataArrayPtr[i];
	if (auxDataPtr->type->freeProc != NULL) {
	    auxDataPtr->type->freeProc(auxDataPtr->clientData);
	}
    }
    envPtr->auxDataArrayNext = savedAuxDataArrayNext;
    // The position was saved as an offset and is added to the present start, because the attempt
    // may have moved the code array.
    envPtr->codeNext = envPtr->codeStart + savedCodeNext;
}

int
KivAttemptCompileProc(Kiv_Interp *interp, Kiv_Parse *parsePtr, int depth,
	Command *cmdPtr, CompileEnv *envPtr)
{
    WordLineRecord *eclPtr = envPtr->extCmdMapPtr;
    int eclIndex = envPtr->wordLineIndex;
    Kiv_Token *savedTokens = parsePtr->tokens;
    int savedStackDepth = envPtr->currStackDepth;
    unsigned int savedCodeNext = (unsigned) KivCurrentOffset(envPtr);
    int savedAuxDataArrayNext = envPtr->auxDataArrayNext;
    int savedExceptArrayNext = envPtr->exceptArrayNext;

    // A command without a compile procedure counts as declined. KivCompileEnsemble relies on that
    // to go on to a direct invocation.
    if (cmdPtr->compileProc == NULL) {
	return KIV_ERROR;
    }
    // A depth of 1 skips nothing, and a depth of 3 skips two words, so that the third becomes word
    // 0 for the compile procedure.
    for (int i = 0; i < depth - 1; i++) {
	parsePtr->tokens = KivTokenAfter(parsePtr->tokens);
    }
    parsePtr->wordCount -= depth - 1;
    // The line arrays move along with the words, so that KivSetLineInformation finds the lines of
    // the words as the compile procedure counts them.
    eclPtr->loc[eclIndex].line += depth - 1;
    eclPtr->loc[eclIndex].next += depth - 1;

    int result = cmdPtr->compileProc(interp, parsePtr, cmdPtr, envPtr);

    // The shift must be undone whatever the result, since these pointers are later passed to
    // Kiv_Free and have to be the ones that were allocated. The entry is reached by index again
    // because the array may have moved in the meantime.
    eclPtr->loc[eclIndex].line -= depth - 1;
    eclPtr->loc[eclIndex].next -= depth - 1;
    parsePtr->wordCount += depth - 1;
    parsePtr->tokens = savedTokens;

    if (result != KIV_OK) {
	DiscardFailedAttempt(envPtr, savedCodeNext, savedExceptArrayNext,
		savedAuxDataArrayNext);
	// DiscardFailedAttempt cuts the code but not the depth, which is therefore put back here. The
	// recorded maximum may stay higher than needed.
	envPtr->currStackDepth = savedStackDepth;
    }
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * Invocations.
 *
 *----------------------------------------------------------------------
 */

/*
 * Pushes a known command name as a command-name literal, bound to the
 * command it names now (its "cmdName" form), so that the dispatcher finds
 * the command without a lookup while the binding holds.
 */

static void
CompileCmdLiteral(Kiv_Interp *interp, CompileEnv *envPtr, Kiv_Obj *cmdObj)
{
    int numBytes;
    const char *bytes = Kiv_GetStringFromObj(cmdObj, &numBytes);
    // The command need not exist yet. Then the literal goes without a binding and is pushed all
    // the same.
    Command *cmdPtr = (Command *) Kiv_GetCommandFromObj(interp, cmdObj);
    int cmdLitIdx = KivRegisterLiteral(envPtr, (char *) bytes, numBytes,
	    LITERAL_CMD_NAME);

    if (cmdPtr != NULL) {
	KivSetCmdNameObj(interp, KivFetchLiteral(envPtr, cmdLitIdx), cmdPtr);
    }
    KivEmitPush(cmdLitIdx, envPtr);
}

/* Pushes a simple word, with the continuation lines that fall inside it. */
static void
PushSimpleWord(CompileEnv *envPtr, Kiv_Token *tokenPtr)
{
    int objIdx = KivRegisterLiteral(envPtr, (char *) tokenPtr[1].start,
	    tokenPtr[1].size, 0);

    // The literal may later be run as a script of its own. Continuation lines that fall within the
    // word are handed to it now, so that its lines can be counted then.
    if (envPtr->clNext != NULL) {
	KivContLineEnterDerived(KivFetchLiteral(envPtr, objIdx),
		envPtr->clNext, (int) (tokenPtr[1].start - envPtr->source));
    }
    KivEmitPush(objIdx, envPtr);
}

/*
 * Sets the line counter to that of word `word` of the command being
 * compiled (words count from the first word its compiler sees).
 */

void
KivSetLineInformation(CompileEnv *envPtr, int word)
{
    // Can be called just while a command is being compiled, since the index is -1 outside one.
    KivAssert(envPtr->wordLineIndex >= 0);
    SetLineInformation(envPtr, envPtr->wordLineIndex, word);
}

/* Pushes word `word` of the command being compiled, with its line. */
void
KivCompileWord(Kiv_Interp *interp, Kiv_Token *tokenPtr, CompileEnv *envPtr,
	int word)
{
    KivSetLineInformation(envPtr, word);
    if (tokenPtr->type == KIV_TOK_SIMPLE_WORD) {
	PushSimpleWord(envPtr, tokenPtr);
    } else {
	// The word token itself is skipped and its components are compiled into one value. So either
	// way one value is pushed per word.
	KivCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount,
		envPtr);
    }
}

void
KivCompileInvocation(Kiv_Interp *interp, Kiv_Token *tokenPtr,
	Kiv_Obj *cmdObj, int numWords, CompileEnv *envPtr)
{
    int wordIdx = 0;

    // A given cmdObj replaces the first word and need not equal its text: CompileBasicNArgCommand
    // passes the fully qualified name here. With NULL the first word is pushed like the others.
    if (cmdObj != NULL) {
	CompileCmdLiteral(interp, envPtr, cmdObj);
	wordIdx = 1;
	tokenPtr = KivTokenAfter(tokenPtr);
    }
    for (; wordIdx < numWords; wordIdx++, tokenPtr = KivTokenAfter(tokenPtr)) {
	KivCompileWord(interp, tokenPtr, envPtr, wordIdx);
    }
    // After the loop wordIdx equals numWords, the command name included, and that is what the
    // instruction takes off the stack. Up to 255 words fit the one-byte operand.
    KivEmitInstruction(envPtr, wordIdx <= 255 ? INST_INVOKE_STK1
	    : INST_INVOKE_STK4, wordIdx, 0);
}

/*
 * Marks the start of an expansion: every open range whose expansion level
 * is the current one learns the depth at which it began.
 */

static void
StartExpanding(CompileEnv *envPtr)
{
    int offset = KivCurrentOffset(envPtr);

    KivEmitInstruction(envPtr, INST_EXPAND_START, 0, 0);
    for (int i = 0; i < envPtr->exceptArrayNext; i++) {
	ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[i];
	ExceptionAux *auxPtr = &envPtr->exceptAuxArrayPtr[i];
	// A range takes note if it has started, has not ended, and has no expansion open inside it
	// yet. So the depth is recorded for the outermost expansion within the range, the one a break
	// has to unwind to.
	if (rangePtr->codeOffset > -1 && rangePtr->codeOffset <= offset
		&& rangePtr->numCodeBytes == -1
		&& auxPtr->expandTarget == envPtr->expandCount) {
	    auxPtr->expandTargetDepth = envPtr->currStackDepth;
	}
    }
    // Raised after the loop, which compares with the count from before this expansion.
    envPtr->expandCount++;
}

static void
CompileExpanded(Kiv_Interp *interp, Kiv_Token *tokenPtr, Kiv_Obj *cmdObj,
	int numWords, CompileEnv *envPtr)
{
    // This command's entry is the last one at this point. The index is taken now, before nested
    // commands add theirs.
    int eclIndex = envPtr->extCmdMapPtr->nloc - 1;
    int wordIdx = 0;
    int depth = envPtr->currStackDepth;

    StartExpanding(envPtr);
    if (cmdObj != NULL) {
	CompileCmdLiteral(interp, envPtr, cmdObj);
	wordIdx = 1;
	tokenPtr = KivTokenAfter(tokenPtr);
    }
    for (; wordIdx < numWords; wordIdx++, tokenPtr = KivTokenAfter(tokenPtr)) {
	SetLineInformation(envPtr, eclIndex, wordIdx);
	if (tokenPtr->type == KIV_TOK_SIMPLE_WORD) {
	    PushSimpleWord(envPtr, tokenPtr);
	    continue;
	}
	KivCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount,
		envPtr);
	if (tokenPtr->type == KIV_TOK_EXPAND_WORD) {
	    // The operand is the stack depth at the value to be expanded, as known at compile time.
	    // Simple words take the branch above and are not expanded.
	    KivEmitInstruction(envPtr, INST_EXPAND_STK_TOP,
		    envPtr->currStackDepth, 0);
	}
    }
    KivEmitInstruction(envPtr, INST_INVOKE_EXPANDED, 0, 0);
    envPtr->expandCount--;
    // The number of words is not known until run time, so the instruction's table effect is 0 and
    // the depth is set from what is certain: the entry depth plus one result. Entered at 2 and now
    // at 5, the change is -2 and the depth becomes 3.
    KivAdjustStackDepth(depth + 1 - envPtr->currStackDepth, envPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileTokens --
 *
 *	Pushes the value of a word given by its component tokens: runs of
 *	text and backslash sequences become literals, command substitutions
 *	are compiled inline, variables are loaded, and the parts are joined.
 *
 *----------------------------------------------------------------------
 */

#define NUM_STATIC_POS 20

/*
 * TokenText --
 *
 *	The text of a word being assembled from its tokens, with the
 *	positions of its collapsed backslash-newlines. Kept on the stack
 *	allocator so that deeply nested substitutions use little machine
 *	stack.
 */

struct TokenText {
    Kiv_DString text;			/* Adjacent text not yet pushed. */
    int numCL;				/* Continuation positions in it, */
    int maxCL;				/* room for them, */
    int *clPosition;			/* and the positions. */
    int staticCL[NUM_STATIC_POS];	/* Inline room. */
};

/* Pushes the accumulated text as a literal, with its continuation lines. */
static void
PushTokenText(CompileEnv *envPtr, TokenText *ttPtr)
{
    int literal = KivRegisterLiteral(envPtr,
	    Kiv_DStringValue(&ttPtr->text), Kiv_DStringLength(&ttPtr->text), 0);

    KivEmitPush(literal, envPtr);
    if (ttPtr->numCL > 0) {
	// Slot 0 of the block is skipped, matching the layout CompileScriptValue reads, where the
	// positions start at index 1.
	int *locPtr = KivContLineAllocate(KivFetchLiteral(envPtr, literal),
		ttPtr->numCL);
	memcpy(locPtr + 1, ttPtr->clPosition, ttPtr->numCL * sizeof(int));
	// The positions belong to the literal now. The count and the text are emptied so that the same
	// record can collect the next run of text.
	ttPtr->numCL = 0;
    }
    Kiv_DStringFree(&ttPtr->text);
}

static void
AddContinuation(TokenText *ttPtr, int position)
{
    if (ttPtr->numCL >= ttPtr->maxCL) {
	ttPtr->maxCL *= 2;
	// The first growth, from 20 to 40 positions, leaves the inline array, which cannot be
	// reallocated and is copied instead. Later growth can use realloc. KivCompileTokens frees the
	// array if it is no longer the inline one.
	if (ttPtr->clPosition == ttPtr->staticCL) {
	    ttPtr->clPosition = (int *) Kiv_Alloc((unsigned)
		    (ttPtr->maxCL * sizeof(int)));
	    memcpy(ttPtr->clPosition, ttPtr->staticCL, sizeof(ttPtr->staticCL));
	} else {
	    ttPtr->clPosition = (int *) Kiv_Realloc((char *) ttPtr->clPosition,
		    (unsigned) (ttPtr->maxCL * sizeof(int)));
	}
    }
    ttPtr->clPosition[ttPtr->numCL++] = position;
}

// Tells whether the whole word is one literal. An empty token list counts as literal too.
static bool
IsLiteralTokens(Kiv_Token *tokenPtr, int count)
{
    for (int i = 0; i < count; i++) {
	if (tokenPtr[i].type != KIV_TOK_TEXT && tokenPtr[i].type != KIV_TOK_BS) {
	    return false;
	}
    }
    return true;
}

/* Joins the top numParts values, 255 at a time. */
static void
EmitConcat(CompileEnv *envPtr, int numParts)
{
    // Each instruction takes 255 values and leaves one, so the number of parts falls by 254. For
    // 600 parts the operands are 255, 255 and 92, with 346 and then 92 parts remaining in between.
    // A single part needs no instruction.
    while (numParts > 255) {
	KivEmitInstruction(envPtr, INST_CONCAT1, 255, 0);
	numParts -= 254;
    }
    if (numParts > 1) {
	KivEmitInstruction(envPtr, INST_CONCAT1, numParts, 0);
    }
}

void
KivCompileTokens(Kiv_Interp *interp, Kiv_Token *tokenPtr, int count,
	CompileEnv *envPtr)
{
    TokenText *ttPtr = (TokenText *) KivStackAlloc(interp, sizeof(TokenText));
    unsigned char *entryCodeNext = envPtr->codeNext;
    // Continuation positions are kept only for a word that is one literal. With a substitution in
    // it the text ends up in several pieces, and positions would no longer count from the start of
    // one script.
    bool isLiteral = IsLiteralTokens(tokenPtr, count);
    int numParts = 0, adjust = 0;
    char buffer[8];

    Kiv_DStringInit(&ttPtr->text);
    ttPtr->numCL = 0;
    ttPtr->maxCL = NUM_STATIC_POS;
    ttPtr->clPosition = ttPtr->staticCL;
    for (; count > 0; count--, tokenPtr++) {
	switch (tokenPtr->type) {
	case KIV_TOK_TEXT:
	    Kiv_DStringAppend(&ttPtr->text, tokenPtr->start, tokenPtr->size);
	    AdvanceLines(&envPtr->line, tokenPtr->start,
		    tokenPtr->start + tokenPtr->size);
	    break;
	case KIV_TOK_BS: {
	    int length = KivParseBackslash(tokenPtr->start, tokenPtr->size,
		    NULL, buffer);
	    Kiv_DStringAppend(&ttPtr->text, buffer, length);
	    // A backslash followed by a newline collapses to a single space. An escaped space also
	    // yields one, so the source character is checked to tell the two apart.
	    if (length == 1 && buffer[0] == ' ' && tokenPtr->size > 1
		    && tokenPtr->start[1] == '\n') {
		if (isLiteral) {
		    // The position counts in the resulting text, after the space has been added.
		    AddContinuation(ttPtr, Kiv_DStringLength(&ttPtr->text));
		}
		adjust++;
	    }
	    break;
	}
	case KIV_TOK_COMMAND:
	    if (Kiv_DStringLength(&ttPtr->text) > 0) {
		PushTokenText(envPtr, ttPtr);
		numParts++;
	    }
	    // The line counter has not seen the collapsed newlines ahead of this command, so they are
	    // added while the nested script is compiled. They are taken off again because the
	    // enclosing command counts them through its own continuation list.
	    envPtr->line += adjust;
	    // The token includes its brackets. Skipping one byte at the front and two in the length
	    // leaves the script between them.
	    KivCompileScript(interp, tokenPtr->start + 1, tokenPtr->size - 2,
		    envPtr);
	    envPtr->line -= adjust;
	    numParts++;
	    break;
	case KIV_TOK_VARIABLE:
	    if (Kiv_DStringLength(&ttPtr->text) > 0) {
		PushTokenText(envPtr, ttPtr);
		numParts++;
	    }
	    KivCompileVarSubst(interp, tokenPtr, envPtr);
	    numParts++;
	    // The variable's component tokens were dealt with by KivCompileVarSubst and are stepped
	    // over here; the loop itself steps over the variable token. With three components, four
	    // tokens are passed in all.
	    count -= tokenPtr->componentCount;
	    tokenPtr += tokenPtr->componentCount;
	    break;
	default:
	    Kiv_Panic("Unexpected token type in KivCompileTokens: %d; %.*s",
		    tokenPtr->type, tokenPtr->size, tokenPtr->start);
	}
    }
    if (Kiv_DStringLength(&ttPtr->text) > 0) {
	PushTokenText(envPtr, ttPtr);
	numParts++;
    }
    EmitConcat(envPtr, numParts);
    // If no code was added, nothing was pushed, as for an empty quoted word. The caller counts on
    // one value, so the empty string is pushed.
    if (envPtr->codeNext == entryCodeNext) {
	KivPushLiteral(envPtr, "", 0);
    }
    Kiv_DStringFree(&ttPtr->text);
    if (ttPtr->clPosition != ttPtr->staticCL) {
	Kiv_Free((char *) ttPtr->clPosition);
    }
    KivStackFree(interp, ttPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileVarSubst --
 *
 *	Pushes the value of a $ reference: through a compiled local when the
 *	name is local to the procedure being compiled, else by name.
 *
 *----------------------------------------------------------------------
 */

void
KivCompileVarSubst(Kiv_Interp *interp, Kiv_Token *tokenPtr,
	CompileEnv *envPtr)
{
    const char *name = tokenPtr[1].start;
    int nameBytes = tokenPtr[1].size;
    // This is passed on as the create argument: 1 lets a missing local be created, 0 only looks
    // for one, and -1 marks a qualified name that cannot be a local.
    int localVarName = 1;

    for (int i = 0; i < nameBytes; i++) {
	if (name[i] == ':' && i < nameBytes - 1 && name[i + 1] == ':') {
	    localVarName = -1;
	    break;
	}
	// The reference has just a name, yet the name has the form of an array element. It is looked
	// up as it stands, but no local variable with such a name is created for it.
	if (name[i] == '(' && tokenPtr->componentCount == 1
		&& name[nameBytes - 1] == ')') {
	    localVarName = 0;
	    break;
	}
    }
    int localVar = -1;
    if (localVarName != -1) {
	localVar = KivFindCompiledLocal(name, nameBytes, localVarName, envPtr);
    }
    // The name has to go on the stack before the element, in the order the array instruction
    // expects them.
    if (localVar < 0) {
	KivPushLiteral(envPtr, name, nameBytes);
    }
    AdvanceLines(&envPtr->line, name, name + nameBytes);

    // One component means a plain variable. More than one means an array element, whose index is
    // given by the tokens behind the name and may contain substitutions itself.
    if (tokenPtr->componentCount == 1) {
	if (localVar < 0) {
	    KivEmitInstruction(envPtr, INST_LOAD_STK, 0, 0);
	} else {
	    KivEmitInstruction(envPtr, localVar <= 255 ? INST_LOAD_SCALAR1
		    : INST_LOAD_SCALAR4, localVar, 0);
	}
	return;
    }
    KivCompileTokens(interp, tokenPtr + 2, tokenPtr->componentCount - 1,
	    envPtr);
    if (localVar < 0) {
	KivEmitInstruction(envPtr, INST_LOAD_ARRAY_STK, 0, 0);
    } else {
	KivEmitInstruction(envPtr, localVar <= 255 ? INST_LOAD_ARRAY1
		: INST_LOAD_ARRAY4, localVar, 0);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivFindCompiledLocal --
 *
 *	The local index of a variable name, or -1. In a procedure body the
 *	procedure's compiled locals are searched (temporaries excluded) and,
 *	when create is set, a missing name is appended; a null name always
 *	makes a new temporary. Outside a procedure the names of the current
 *	frame's local cache are searched (the code keeps that cache and runs
 *	only under it); nothing is created.
 *
 *----------------------------------------------------------------------
 */

static bool
SameName(const char *bytes, int length, const char *name, int nameBytes)
{
    // The lengths are compared first, so memcmp stays within both names. Neither of them has to
    // end with a NUL here.
    return length == nameBytes && memcmp(bytes, name, nameBytes) == 0;
}

/* The index of a name in the current variable frame's local cache. */
static int
FrameCacheIndex(Interp *iPtr, const char *name, int nameBytes)
{
    CallFrame *framePtr = iPtr->varFrame;
    LocalCache *cachePtr = framePtr ? framePtr->localCache : NULL;

    if (name == NULL || cachePtr == NULL) {
	return -1;
    }
    // The names lie one after another in memory from varName0 on, and the position of a name is
    // its slot number. Slots without a name have NULL and are passed over.
    Kiv_Obj **names = &cachePtr->varName0;
    for (int i = 0; i < cachePtr->numVars; i++) {
	if (names[i] != NULL) {
	    int length;
	    const char *bytes = Kiv_GetStringFromObj(names[i], &length);
	    if (SameName(bytes, length, name, nameBytes)) {
		return i;
	    }
	}
    }
    return -1;
}

int
KivFindCompiledLocal(const char *name, int nameBytes, int create,
	CompileEnv *envPtr)
{
    // For a procedure body the answer is the slot in the procedure's frames. In other code it is a
    // slot in the frame the code is compiled in, which KivInitByteCodeObj records for the later
    // check.
    Proc *procPtr = envPtr->procPtr;

    if (procPtr == NULL) {
	return FrameCacheIndex(envPtr->iPtr, name, nameBytes);
    }
    if (name != NULL) {
	for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != NULL;
		localPtr = localPtr->next) {
	    // Temporaries have an empty name, so without the flag test an ordinary variable with an
	    // empty name would match one and share its slot.
	    if (!(localPtr->flags & VF_TEMPORARY) && SameName(localPtr->name,
		    localPtr->nameLength, name, nameBytes)) {
		return localPtr->frameIndex;
	    }
	}
	if (!create) {
	    return -1;
	}
    } else {
	nameBytes = 0;
    }
    // The name is stored in the same block, behind the fixed fields, with one more byte for its
    // NUL.
    CompiledLocal *localPtr = (CompiledLocal *) Kiv_Alloc((unsigned)
	    (offsetof(CompiledLocal, name) + nameBytes + 1));
    localPtr->next = NULL;
    localPtr->nameLength = nameBytes;
    // The new local goes to the end of the list and takes the old count as its slot. So the
    // position in the list and the slot number agree, which TrimCompiledLocals and FindLocalSlot
    // both depend on.
    localPtr->frameIndex = procPtr->numCompiledLocals++;
    localPtr->flags = name ? 0 : VF_TEMPORARY;
    localPtr->defaultValue = NULL;
    localPtr->resolveInfo = NULL;
    memcpy(localPtr->name, name ? name : "", nameBytes);
    localPtr->name[nameBytes] = '\0';
    if (procPtr->firstLocal == NULL) {
	procPtr->firstLocal = localPtr;
    } else {
	procPtr->lastLocal->next = localPtr;
    }
    procPtr->lastLocal = localPtr;
    return localPtr->frameIndex;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileCmdWord / KivCompileNoOp / KivCompileSyntaxError --
 *
 *----------------------------------------------------------------------
 */

void
KivCompileCmdWord(Kiv_Interp *interp, Kiv_Token *tokenPtr, int count,
	CompileEnv *envPtr)
{
    // A word that is one piece of text is compiled in place. Otherwise the script is not known
    // until its substitutions are done, so its value is built at run time and then evaluated by
    // evalStk. Both ways leave one result.
    if (count == 1 && tokenPtr->type == KIV_TOK_TEXT) {
	KivCompileScript(interp, tokenPtr->start, tokenPtr->size, envPtr);
	return;
    }
    KivCompileTokens(interp, tokenPtr, count, envPtr);
    KivEmitInstruction(envPtr, INST_EVAL_STK, 0, 0);
}

int
KivCompileNoOp(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    Kiv_Token *tokenPtr = parsePtr->tokens;

    // The arguments still have to be substituted, since a command substitution among them may have
    // side effects. Their values are popped. Simple words have no effect and are left out, and the
    // command word is skipped by starting at 1.
    for (int i = 1; i < parsePtr->wordCount; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
	if (tokenPtr->type != KIV_TOK_SIMPLE_WORD) {
	    KivCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount,
		    envPtr);
	    KivEmitInstruction(envPtr, INST_POP, 0, 0);
	}
    }
    KivPushLiteral(envPtr, "", 0);
    return KIV_OK;
}

/*
 * Compiles the error in the interpreter's result into code that raises it
 * with the current error's return options.
 */

void
KivCompileSyntaxError(Kiv_Interp *interp, CompileEnv *envPtr)
{
    // The message, the options and the error state are read from the interpreter before the reset
    // at the end, which would wipe them out. From then on the error lives only in the compiled
    // code.
    Kiv_Obj *msg = Kiv_GetObjResult(interp);
    int numBytes;
    const char *bytes = Kiv_GetStringFromObj(msg, &numBytes);

    KivErrorStackResetIf(interp, bytes, numBytes);
    KivPushLiteral(envPtr, bytes, numBytes);
    Kiv_Obj *optionsPtr = Kiv_GetReturnOptions(interp, KIV_ERROR);
    KivNoErrorStack(interp, optionsPtr);
    KivEmitPush(KivAddLiteralObj(envPtr, optionsPtr, NULL), envPtr);
    // The instruction takes the message and the options from the stack, which is why they are
    // pushed in this order, and the code for an error is its first operand.
    KivEmitInstruction(envPtr, INST_SYNTAX, KIV_ERROR, 0);
    Kiv_ResetResult(interp);
}

/*
 *----------------------------------------------------------------------
 *
 * Helpers of the command compilers: variable-name words, the
 * argument-count family and the ensemble compiler.
 *
 *----------------------------------------------------------------------
 */

/* Word `word` of the command being compiled (word 0: the command word). */
Kiv_Token *
KivWordToken(Kiv_Parse *parsePtr, int word)
{
    Kiv_Token *tokenPtr = parsePtr->tokens;

    // Walks from the first word, stepping over each word's components. The word must exist, since
    // the number is not checked against the word count.
    for (int i = 0; i < word; i++) {
	tokenPtr = KivTokenAfter(tokenPtr);
    }
    return tokenPtr;
}

/* Pushes words first..last of the command, each with its line. */
void
KivPushWords(Kiv_Interp *interp, Kiv_Parse *parsePtr, CompileEnv *envPtr,
	int first, int last)
{
    // When last is less than first, nothing is pushed.
    Kiv_Token *tokenPtr = KivWordToken(parsePtr, first);

    for (int i = first; i <= last; i++, tokenPtr = KivTokenAfter(tokenPtr)) {
	KivCompileWord(interp, tokenPtr, envPtr, i);
    }
}

/* Compiles word `word`, a script, inline when literal, with its line. */
void
KivCompileBodyWord(Kiv_Interp *interp, Kiv_Token *tokenPtr,
	CompileEnv *envPtr, int word)
{
    // The line has to be set before compiling, because an inline script counts its own lines from
    // the current value.
    KivSetLineInformation(envPtr, word);
    KivCompileCmdWord(interp, tokenPtr + 1, tokenPtr->componentCount, envPtr);
}

/* Emits the one-byte form of a local-index instruction when it fits. */
void
KivEmitLocalInst(CompileEnv *envPtr, int shortOp, int longOp, int index)
{
    KivEmitInstruction(envPtr, index <= 255 ? shortOp : longOp, index, 0);
}

// The fields are the scalar form with a one-byte index, the scalar form with a four-byte index,
// the same two for array elements, and then the stack forms for a scalar and for an element.
// KivEmitVarInst chooses among them by position and name, so the order matters in all the tables
// here.
const VarOpcodes kivLoadOps = {
    INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, INST_LOAD_ARRAY1, INST_LOAD_ARRAY4,
    INST_LOAD_STK, INST_LOAD_ARRAY_STK
};
const VarOpcodes kivStoreOps = {
    INST_STORE_SCALAR1, INST_STORE_SCALAR4, INST_STORE_ARRAY1,
    INST_STORE_ARRAY4, INST_STORE_STK, INST_STORE_ARRAY_STK
};
const VarOpcodes kivAppendOps = {
    INST_APPEND_SCALAR1, INST_APPEND_SCALAR4, INST_APPEND_ARRAY1,
    INST_APPEND_ARRAY4, INST_APPEND_STK, INST_APPEND_ARRAY_STK
};
const VarOpcodes kivLappendOps = {
    INST_LAPPEND_SCALAR1, INST_LAPPEND_SCALAR4, INST_LAPPEND_ARRAY1,
    INST_LAPPEND_ARRAY4, INST_LAPPEND_STK, INST_LAPPEND_ARRAY_STK
};
// These instructions exist with a four-byte index only, so the same opcode fills both places.
const VarOpcodes kivExistOps = {
    INST_EXIST_SCALAR, INST_EXIST_SCALAR, INST_EXIST_ARRAY, INST_EXIST_ARRAY,
    INST_EXIST_STK, INST_EXIST_ARRAY_STK
};
// The increment instructions have a one-byte index only. Filling both places with them works as
// long as no index above 255 arrives, which is what KIV_PUSH_VAR_SMALL_INDEX asks of
// KivPushVarName. The immediate forms below need the same.
const VarOpcodes kivIncrOps = {
    INST_INCR_SCALAR1, INST_INCR_SCALAR1, INST_INCR_ARRAY1, INST_INCR_ARRAY1,
    INST_INCR_STK, INST_INCR_ARRAY_STK
};
const VarOpcodes kivIncrImmOps = {
    INST_INCR_SCALAR1_IMM, INST_INCR_SCALAR1_IMM, INST_INCR_ARRAY1_IMM,
    INST_INCR_ARRAY1_IMM, INST_INCR_STK_IMM, INST_INCR_ARRAY_STK_IMM
};

/*
 * Emits the form of an operation for a variable reached as KivPushVarName
 * reported. `extra` is the immediate operand of the forms that have one
 * (it follows the local index in the local forms); 0 for the others.
 */

void
KivEmitVarInst(CompileEnv *envPtr, const VarOpcodes *opsPtr, int localIndex,
	int isScalar, int extra)
{
    // In the stack forms the immediate value is the first operand; in the local forms the index
    // comes first and the value second. KivEmitInstruction ignores it for instructions that do not
    // have one.
    if (localIndex < 0) {
	KivEmitInstruction(envPtr, isScalar ? opsPtr->stk : opsPtr->arrayStk,
		extra, 0);
    } else if (isScalar) {
	KivEmitInstruction(envPtr, (localIndex <= 255) ? opsPtr->scalar1
		: opsPtr->scalar4, localIndex, extra);
    } else {
	KivEmitInstruction(envPtr, (localIndex <= 255) ? opsPtr->array1
		: opsPtr->array4, localIndex, extra);
    }
}

/* The number of top-level tokens of a word. */
static int
WordTokenCount(Kiv_Token *wordPtr)
{
    int count = 0;

    // Nested components are stepped over, so a word made of "a(", a variable and ")" counts as
    // three, however many tokens the variable has of its own.
    for (Kiv_Token *tokenPtr = wordPtr + 1;
	    tokenPtr <= wordPtr + wordPtr->componentCount;
	    tokenPtr = KivTokenAfter(tokenPtr)) {
	count++;
    }
    return count;
}

/*
 * The element part of a compound word "name(elem...)": its text pieces
 * and middle tokens, copied into a token array of its own so that they
 * can be compiled as one sequence.
 */

struct ElementTokens {
    Kiv_Token *tokens;			/* The element's tokens (owned), */
    int numTokens;			/* and how many, components included. */
};

static bool
SplitCompoundElement(Kiv_Token *wordPtr, const char **namePtr,
	int *nameLenPtr, ElementTokens *elemPtr)
{
    Kiv_Token *firstPtr = wordPtr + 1;
    Kiv_Token *lastPtr = firstPtr;
    int numTop = WordTokenCount(wordPtr);

    // Finds the last top-level token by walking, since the last token of the word could be a
    // component of a variable.
    for (int i = 1; i < numTop; i++) {
	lastPtr = KivTokenAfter(lastPtr);
    }
    // The word must begin and end with text and close with a parenthesis. A word such as "a($i)x",
    // or one whose name part is itself a substitution, is left to run-time handling.
    if (numTop < 2 || firstPtr->type != KIV_TOK_TEXT
	    || lastPtr->type != KIV_TOK_TEXT || lastPtr->size == 0
	    || lastPtr->start[lastPtr->size - 1] != ')') {
	return false;
    }
    const char *paren = (const char *) memchr(firstPtr->start, '(',
	    firstPtr->size);
    if (paren == NULL) {
	return false;
    }

    // All tokens between the first and the last are counted, components included, and two more
    // places are kept for the text pieces at the ends.
    int middle = (int) (lastPtr - firstPtr) - 1;
    Kiv_Token *tokens = (Kiv_Token *) Kiv_Alloc((unsigned)
	    ((middle + 2) * sizeof(Kiv_Token)));
    int next = 0;
    // This is the text behind the opening parenthesis in the first token. For "arr(x$i.y)" the
    // pieces are "x", the variable and ".y", and the name is "arr" with length 3. For "a($i)" both
    // text pieces are empty and are left out, so just the variable remains.
    int headLen = (int) (firstPtr->start + firstPtr->size - paren) - 1;
    if (headLen > 0) {
	tokens[next] = *firstPtr;
	tokens[next].start = paren + 1;
	tokens[next].size = headLen;
	next++;
    }
    for (Kiv_Token *tokenPtr = firstPtr + 1; tokenPtr < lastPtr;
	    tokenPtr = KivTokenAfter(tokenPtr)) {
	int n = tokenPtr->componentCount + 1;
	// The token is copied together with its components, because KivCompileTokens expects them
	// right behind it.
	memcpy(tokens + next, tokenPtr, n * sizeof(Kiv_Token));
	next += n;
    }
    if (lastPtr->size > 1) {
	tokens[next] = *lastPtr;
	// The closing parenthesis is cut off the last piece of text.
	tokens[next].size = lastPtr->size - 1;
	next++;
    }
    *namePtr = firstPtr->start;
    *nameLenPtr = (int) (paren - firstPtr->start);
    // The array now belongs to the caller. KivPushVarName frees it after the element is compiled.
    // The tokens in it still point into the script's text.
    elemPtr->tokens = tokens;
    elemPtr->numTokens = next;
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * KivPushVarName --
 *
 *	Decides how an instruction reaches the variable a word names, and
 *	pushes what it needs: nothing for a compiled local scalar, the
 *	element for a local array element, the name (and element) otherwise.
 *	*localIndexPtr gets the local index or -1, *isScalarPtr 1 for a
 *	scalar and 0 for an array element.
 *
 *----------------------------------------------------------------------
 */

void
KivPushVarName(Kiv_Interp *interp, Kiv_Token *varTokenPtr,
	CompileEnv *envPtr, int flags, int *localIndexPtr, int *isScalarPtr)
{
    const char *name = NULL, *elName = NULL;
    int nameLen = 0, elNameLen = 0;
    ElementTokens elem = {NULL, 0};
    bool literalName = true, isElement = false;

    /* Steps 1 and 2: the shape of the word. */
    if (varTokenPtr->type == KIV_TOK_SIMPLE_WORD) {
	name = varTokenPtr[1].start;
	nameLen = varTokenPtr[1].size;
	if (nameLen > 0 && name[nameLen - 1] == ')') {
	    const char *paren = (const char *) memchr(name, '(', nameLen);
	    if (paren != NULL) {
		isElement = true;
		elName = paren + 1;
		// For "a(b)" the total length is 4 and the parenthesis is at 1, so the element is "b" with
		// length 1 and the name becomes "a" with length 1. The order matters: the element's length
		// is computed before the name's length is cut down.
		elNameLen = (int) (name + nameLen - elName) - 1;
		nameLen = (int) (paren - name);
	    }
	}
    } else if (SplitCompoundElement(varTokenPtr, &name, &nameLen, &elem)) {
	isElement = true;
    } else {
	// The name itself has to be computed at run time. The word is then pushed as one string and
	// reported as a scalar with no local index, so the general stack form is chosen.
	literalName = false;
    }

    /* Step 3: the compiled local of a literal name. */
    int localIndex = -1;
    if (literalName) {
	bool qualified = false;
	for (int i = 0; i + 1 < nameLen; i++) {
	    if (name[i] == ':' && name[i + 1] == ':') {
		qualified = true;
		break;
	    }
	}
	if (!qualified) {
	    // Within a procedure a missing local is created here, so even a first use of the variable
	    // gets a slot.
	    localIndex = KivFindCompiledLocal(name, nameLen, 1, envPtr);
	}
	if ((flags & KIV_PUSH_VAR_SMALL_INDEX) && localIndex > 255) {
	    // Callers whose instructions have a one-byte index ask for this. A variable in a higher
	    // slot is then reached by its name, which is pushed below.
	    localIndex = -1;
	}
    }

    /* Step 4: push the name and the element as needed. */
    if (!literalName) {
	KivCompileTokens(interp, varTokenPtr + 1,
		varTokenPtr->componentCount, envPtr);
    } else if (localIndex < 0) {
	KivPushLiteral(envPtr, name, nameLen);
    }
    // With KIV_PUSH_VAR_NO_ELEMENT the element is reported through *isScalarPtr but not pushed, so
    // the caller has to push it.
    if (isElement && !(flags & KIV_PUSH_VAR_NO_ELEMENT)) {
	if (elem.tokens != NULL) {
	    KivCompileTokens(interp, elem.tokens, elem.numTokens, envPtr);
	} else {
	    KivPushLiteral(envPtr, elName, elNameLen);
	}
    }
    Kiv_Free((char *) elem.tokens);
    *localIndexPtr = localIndex;
    *isScalarPtr = !isElement;
}

/*
 *----------------------------------------------------------------------
 *
 * IndexTailVarIfKnown --
 *
 *	The compiled local for the tail of a qualified variable name known
 *	at compile time (as `variable` and `global` link it), or -1.
 *
 *----------------------------------------------------------------------
 */

int
IndexTailVarIfKnown(Kiv_Interp *, Kiv_Token *varTokenPtr,
	CompileEnv *envPtr)
{
    // Outside a procedure there are no slots to link the variable to.
    if (envPtr->procPtr == NULL) {
	return -1;
    }
    Kiv_Obj *valueObj = Kiv_NewObj();
    Kiv_IncrRefCount(valueObj);
    int localIndex = -1;
    if (KivWordKnownAtCompileTime(varTokenPtr, valueObj)) {
	int length;
	const char *bytes = Kiv_GetStringFromObj(valueObj, &length);
	// A name that ends with a parenthesis looks like an array element, and no local is made for
	// it.
	if (length == 0 || bytes[length - 1] != ')') {
	    const char *tail = bytes;
	    // The scan goes backwards to the last "::". For "::ns::count" the tail is "count"; a name
	    // without any separator is its own tail.
	    for (const char *p = bytes + length - 1; p > bytes; p--) {
		if (p[0] == ':' && p[-1] == ':') {
		    tail = p + 1;
		    break;
		}
	    }
	    localIndex = KivFindCompiledLocal(tail,
		    (int) (bytes + length - tail), 1, envPtr);
	}
    }
    Kiv_DecrRefCount(valueObj);
    return localIndex;
}

/*
 *----------------------------------------------------------------------
 *
 * The argument-count family: within its accepted counts a member compiles
 * a plain invocation of the command under its fully qualified name (for
 * an ensemble subcommand, its implementation command), skipping the
 * ensemble dispatch; outside them it declines.
 *
 *----------------------------------------------------------------------
 */

static int
CompileBasicNArgCommand(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    // The full name is used so that the literal finds the same command whatever namespace the code
    // runs in.
    Kiv_Obj *nameObj = Kiv_NewObj();

    Kiv_IncrRefCount(nameObj);
    Kiv_GetCommandFullName(interp, (Kiv_Command) cmdPtr, nameObj);
    KivCompileInvocation(interp, parsePtr->tokens, nameObj,
	    parsePtr->wordCount, envPtr);
    Kiv_DecrRefCount(nameObj);
    return KIV_OK;
}

static int
CompileBasicRange(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr, int minArgs, int maxArgs)
{
    // The command word is not an argument. For an ensemble subcommand the count starts at the
    // subcommand, since KivAttemptCompileProc has moved the words forward by then.
    int numArgs = parsePtr->wordCount - 1;

    // A negative maximum means that there is no upper limit. With the wrong count the compiler
    // declines, and the command itself gets to report the error at run time.
    if (numArgs < minArgs || (maxArgs >= 0 && numArgs > maxArgs)) {
	return KIV_ERROR;
    }
    return CompileBasicNArgCommand(interp, parsePtr, cmdPtr, envPtr);
}

// Each use defines one compile procedure with its limits built in, because the compile procedure's
// signature has no room for them.
#define BASIC_ARG_COMPILER(name, minArgs, maxArgs)			\
int									\
name(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *cmdPtr,		\
	CompileEnv *envPtr)						\
{									\
    return CompileBasicRange(interp, parsePtr, cmdPtr, envPtr, minArgs,	\
	    maxArgs);							\
}

BASIC_ARG_COMPILER(KivCompileBasic0ArgCmd, 0, 0)
BASIC_ARG_COMPILER(KivCompileBasic1ArgCmd, 1, 1)
BASIC_ARG_COMPILER(KivCompileBasic2ArgCmd, 2, 2)
BASIC_ARG_COMPILER(KivCompileBasic3ArgCmd, 3, 3)
BASIC_ARG_COMPILER(KivCompileBasic0Or1ArgCmd, 0, 1)
BASIC_ARG_COMPILER(KivCompileBasic1Or2ArgCmd, 1, 2)
BASIC_ARG_COMPILER(KivCompileBasic2Or3ArgCmd, 2, 3)
BASIC_ARG_COMPILER(KivCompileBasic0To2ArgCmd, 0, 2)
BASIC_ARG_COMPILER(KivCompileBasic1To3ArgCmd, 1, 3)
BASIC_ARG_COMPILER(KivCompileBasicMin0ArgCmd, 0, -1)
BASIC_ARG_COMPILER(KivCompileBasicMin1ArgCmd, 1, -1)
BASIC_ARG_COMPILER(KivCompileBasicMin2ArgCmd, 2, -1)

/*
 *----------------------------------------------------------------------
 *
 * KivCompileEnsemble --
 *
 *	Compiles a call of an ensemble by resolving its literal subcommand
 *	words at compile time: the target's own compiler runs on the rest
 *	of the command, or the target is invoked directly (invokeReplace),
 *	so that no ensemble dispatch happens at run time.
 *
 *----------------------------------------------------------------------
 */

#define ENSEMBLE_MAX_DEPTH	250

/*
 * Pushes word 0 as written, the full names of the k matched subcommands
 * in place of words 1..k, the remaining words, and the target's name
 * bound to it; invokeReplace then runs the target on the words after the
 * first k + 1 while messages show the words as written.
 */

static void
CompileToInvokedCommand(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Kiv_Obj *replacements, Command *cmdPtr, CompileEnv *envPtr)
{
    int numReplaced;
    Kiv_Obj **words;
    Kiv_Token *tokenPtr = parsePtr->tokens;

    Kiv_ListObjGetElements(NULL, replacements, &numReplaced, &words);
    for (int i = 0; i < parsePtr->wordCount;
	    i++, tokenPtr = KivTokenAfter(tokenPtr)) {
	// The full subcommand name is pushed in place of what was written, which may be an
	// abbreviation, but it keeps the line of the written word.
	if (i > 0 && i <= numReplaced) {
	    int length;
	    const char *bytes = Kiv_GetStringFromObj(words[i - 1], &length);
	    KivSetLineInformation(envPtr, i);
	    KivPushLiteral(envPtr, bytes, length);
	} else {
	    KivCompileWord(interp, tokenPtr, envPtr, i);
	}
    }

    Kiv_Obj *nameObj = Kiv_NewObj();
    Kiv_IncrRefCount(nameObj);
    Kiv_GetCommandFullName(interp, (Kiv_Command) cmdPtr, nameObj);
    int length;
    const char *bytes = Kiv_GetStringFromObj(nameObj, &length);
    int litIndex = KivRegisterLiteral(envPtr, (char *) bytes, length,
	    LITERAL_CMD_NAME);
    KivSetCmdNameObj(interp, KivFetchLiteral(envPtr, litIndex), cmdPtr);
    // The target's name goes on top of the words and is not included in the word count.
    KivEmitPush(litIndex, envPtr);
    Kiv_DecrRefCount(nameObj);

    // For three words with one subcommand matched the operands are 3 and 2. Four values are on the
    // stack, the three words and the target. The general rule counts 1 - 3 = -2, and the extra -1
    // below accounts for the target, which leaves one result.
    KivEmitInstruction(envPtr, INST_INVOKE_REPLACE, parsePtr->wordCount,
	    numReplaced + 1);
    KivAdjustStackDepth(-1, envPtr);
}

/*
 * Step 3 of the ensemble compiler: the full subcommand name a literal word
 * selects in an ensemble (its table or mapping keys, with unique prefixes
 * when the ensemble allows them), or NULL.
 */

static Kiv_Obj *
MatchSubcommand(Kiv_Obj *mapDict, Kiv_Obj *listObj, int flags,
	const char *word, int wordLen)
{
    Kiv_Obj *candidate = NULL;
    Kiv_Obj *valueObj;

    // An explicit subcommand list limits what may be called, so it is searched instead of the
    // mapping. It is also checked against the mapping at the end, since it may name something that
    // has no target.
    if (listObj != NULL) {
	int numElems;
	Kiv_Obj **elems;
	Kiv_ListObjGetElements(NULL, listObj, &numElems, &elems);
	for (int i = 0; i < numElems; i++) {
	    int length;
	    const char *str = Kiv_GetStringFromObj(elems[i], &length);
	    if (length == wordLen && memcmp(str, word, wordLen) == 0) {
		candidate = elems[i];
		break;
	    }
	    if ((flags & ENSEMBLE_PREFIX) && length > wordLen
		    && memcmp(str, word, wordLen) == 0) {
		// A second prefix match makes the word ambiguous. Returning NULL leaves it to the ensemble
		// itself to deal with at run time.
		if (candidate != NULL) {
		    return NULL;
		}
		candidate = elems[i];
	    }
	}
    } else {
	Kiv_Obj *wordObj = Kiv_NewStringObj(word, wordLen);
	Kiv_IncrRefCount(wordObj);
	Kiv_DictObjGet(NULL, mapDict, wordObj, &valueObj);
	Kiv_DecrRefCount(wordObj);
	if (valueObj != NULL) {
	    // This is a new value, while the other results belong to the list or the mapping. The
	    // caller appends the result to its own list straight away, which gives either kind a
	    // holder.
	    return Kiv_NewStringObj(word, wordLen);
	}
	if (flags & ENSEMBLE_PREFIX) {
	    Kiv_DictSearch search;
	    Kiv_Obj *keyObj;
	    int done;
	    Kiv_DictObjFirst(NULL, mapDict, &search, &keyObj, NULL, &done);
	    for (; !done; Kiv_DictObjNext(&search, &keyObj, NULL, &done)) {
		int length;
		const char *str = Kiv_GetStringFromObj(keyObj, &length);
		if (length > wordLen && memcmp(str, word, wordLen) == 0) {
		    if (candidate != NULL) {
			// In an ambiguous case the loop is left early, so the search has to be closed
			// explicitly behind it.
			candidate = NULL;
			break;
		    }
		    candidate = keyObj;
		}
	    }
	    Kiv_DictObjDone(&search);
	}
	return candidate;
    }
    if (candidate != NULL) {
	Kiv_DictObjGet(NULL, mapDict, candidate, &valueObj);
	if (valueObj == NULL) {
	    return NULL;
	}
    }
    return candidate;
}

/*
 * Step 5: the command a mapping value names when it may be compiled
 * directly, or NULL.
 */

static Command *
CompilableTarget(Kiv_Interp *interp, Kiv_Obj *targetList)
{
    Interp *iPtr = (Interp *) interp;
    int numElems;
    Kiv_Obj **elems;

    // A target may be a command with leading arguments. invokeReplace has a place for just one
    // command name, so a target of more than one element is turned down.
    if (Kiv_ListObjGetElements(NULL, targetList, &numElems, &elems)
	    != KIV_OK || numElems != 1) {
	return NULL;
    }
    Command *cmdPtr = (Command *) Kiv_GetCommandFromObj(interp, elems[0]);
    // This comes on top of the checks for ordinary commands, since the target was not looked up
    // through FindCompilableCommand.
    if (cmdPtr == NULL || (iPtr->flags & (SAFE_INTERP
	    | DONT_COMPILE_CMDS_INLINE))
	    || (cmdPtr->ns->flags & NS_SUPPRESS_COMPILATION)
	    || (cmdPtr->flags & CMD_EXEC_TRACED)) {
	return NULL;
    }
    return cmdPtr;
}

int
KivCompileEnsemble(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    Kiv_Command ensemble = (Kiv_Command) cmdPtr;
    Kiv_Command prevEnsemble = NULL;
    Kiv_Obj *replaced = Kiv_NewObj();
    Kiv_Token *tokenPtr = parsePtr->tokens;
    // depth counts the words used up by nested ensembles so far, with 1 for the outer command
    // alone. numBeforeNested is the number of subcommands matched before the innermost ensemble
    // was reached.
    int depth = 1, numBeforeNested = 0, result = KIV_OK;

    Kiv_IncrRefCount(replaced);

    /* Steps 1 to 7: consume literal subcommand words. */
    if (parsePtr->wordCount < 2) {
	goto stop;
    }
    tokenPtr = KivTokenAfter(tokenPtr);
    // Stops at the first word with a substitution, since the subcommand it selects is not known
    // before run time.
    while (tokenPtr->type == KIV_TOK_SIMPLE_WORD) {
	Kiv_Obj *mapDict, *listObj, *paramList;
	int flags;
	Kiv_GetEnsembleMappingDict(NULL, ensemble, &mapDict);
	Kiv_GetEnsembleParameterList(NULL, ensemble, &paramList);
	Kiv_GetEnsembleSubcommandList(NULL, ensemble, &listObj);
	Kiv_GetEnsembleFlags(NULL, ensemble, &flags);
	// With parameters the subcommand does not directly follow the ensemble's name, so the position
	// of the words would be wrong.
	if (mapDict == NULL || paramList != NULL) {
	    goto stop;
	}
	Kiv_Obj *matched = MatchSubcommand(mapDict, listObj, flags,
		tokenPtr[1].start, tokenPtr[1].size);
	if (matched == NULL) {
	    goto stop;
	}
	int numReplaced;
	// Read before the append, so it is the number of subcommands matched ahead of this one.
	Kiv_ListObjLength(NULL, replaced, &numReplaced);
	Kiv_ListObjAppendElement(NULL, replaced, matched);

	Kiv_Obj *targetList;
	Kiv_DictObjGet(NULL, mapDict, matched, &targetList);
	Command *targetPtr = CompilableTarget(interp, targetList);
	if (targetPtr == NULL) {
	    // The subcommand is known but its target may not be compiled directly, so the whole
	    // command is declined and becomes an ordinary invocation.
	    result = KIV_ERROR;
	    goto done;
	}
	// Counts the ensemble's own word, the earlier subcommands and this one. For the first
	// subcommand this is 0 + 2 = 2, the depth at which KivAttemptCompileProc makes the subcommand
	// word 0.
	int consumed = numReplaced + 2;
	// The target is an ensemble as well, so the next word is matched in it. It is resolved in this
	// loop and not by a recursive call, and the matched names pile up in one list.
	if (targetPtr->compileProc == KivCompileEnsemble) {
	    prevEnsemble = ensemble;
	    ensemble = (Kiv_Command) targetPtr;
	    numBeforeNested = numReplaced;
	    depth = consumed;
	    if (consumed >= parsePtr->wordCount) {
		goto stop;
	    }
	    tokenPtr = KivTokenAfter(tokenPtr);
	    continue;
	}
	if (KivAttemptCompileProc(interp, parsePtr, consumed, targetPtr,
		envPtr) == KIV_OK) {
	    goto done;
	}
	// The target has no compiler or its compiler declined, but it is still known and can be called
	// directly. The number of replaced words is a one-byte operand of invokeReplace, which the
	// depth limit keeps in range.
	if (consumed < ENSEMBLE_MAX_DEPTH) {
	    CompileToInvokedCommand(interp, parsePtr, replaced, targetPtr,
		    envPtr);
	} else {
	    result = KIV_ERROR;
	}
	goto done;
    }

    /* Step 8: stop at the current ensemble, or step back to the one
     * before a nested ensemble that the words did not complete. */
  stop:
    if (depth >= ENSEMBLE_MAX_DEPTH) {
	result = KIV_ERROR;
    } else if (depth == 1) {
	// Nothing was resolved, so the ensemble itself is the target, with no words replaced, and it
	// matches its subcommand at run time.
	Kiv_SetListObj(replaced, 0, NULL);
	CompileToInvokedCommand(interp, parsePtr, replaced, cmdPtr, envPtr);
    } else {
	// Cuts the list back to the subcommands matched before the nested ensemble; the large count
	// stands for the rest of the list. For "a b c", where b is an ensemble without a match for c,
	// the list becomes empty and a is invoked on the words as written.
	Kiv_ListObjReplace(NULL, replaced, numBeforeNested, INT_MAX / 2, 0,
		NULL);
	CompileToInvokedCommand(interp, parsePtr, replaced,
		(Command *) prevEnsemble, envPtr);
    }
  done:
    // Both outcomes come through here, and the names pushed as literals do not depend on this list
    // any more.
    Kiv_DecrRefCount(replaced);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * The disassembler.
 *
 *----------------------------------------------------------------------
 */

/*
 * Appends at most maxBytes of a string (stopping at a NUL) between double
 * quotes, with the control characters and the quote escaped; a null
 * string is "".
 */

static void
PrintSourceToObj(Kiv_Obj *appendObj, const char *string, int maxBytes)
{
    if (string == NULL) {
	Kiv_AppendToObj(appendObj, "\"\"", -1);
	return;
    }
    Kiv_AppendToObj(appendObj, "\"", -1);
    const char *p = string;
    // The limit applies to the bytes of the source, not to the output, so escaped characters can
    // make the printed text longer than maxBytes.
    for (int i = 0; i < maxBytes && *p != '\0';) {
	Kiv_UniChar ch;
	int length = Kiv_UtfToUniChar(p, &ch);
	// A multi-byte character that would cross the limit is left out whole and not cut in the
	// middle.
	if (i + length > maxBytes) {
	    break;
	}
	const char *escape = NULL;
	switch (ch) {
	case '"': escape = "\\\""; break;
	case '\f': escape = "\\f"; break;
	case '\n': escape = "\\n"; break;
	case '\r': escape = "\\r"; break;
	case '\t': escape = "\\t"; break;
	case '\v': escape = "\\v"; break;
	default: break;
	}
	if (escape != NULL) {
	    Kiv_AppendToObj(appendObj, escape, -1);
	} else {
	    Kiv_AppendToObj(appendObj, p, length);
	}
	p += length;
	i += length;
    }
    Kiv_AppendToObj(appendObj, "\"", -1);
}

static bool
IsShortJump(int opCode)
{
    return opCode == INST_JUMP1 || opCode == INST_JUMP_TRUE1
	    || opCode == INST_JUMP_FALSE1;
}

static bool
IsLongJump(int opCode)
{
    return opCode == INST_JUMP4 || opCode == INST_JUMP_TRUE4
	    || opCode == INST_JUMP_FALSE4;
}

/* The compiled local of a procedure with that slot number. */
static CompiledLocal *
FindLocalSlot(Proc *procPtr, unsigned int index)
{
    // Relies on the list being in slot order. The index has to be below the number of locals,
    // which FormatInstruction checks before the call.
    CompiledLocal *localPtr = procPtr->firstLocal;

    for (unsigned int i = 0; i < index; i++) {
	localPtr = localPtr->next;
    }
    return localPtr;
}

/*
 * Appends one instruction's line (and its auxiliary data, when printable)
 * and returns the instruction's length.
 */

static int
FormatInstruction(ByteCode *codePtr, const unsigned char *pc,
	Kiv_Obj *bufferObj)
{
    int opCode = *pc;
    const InstructionDesc *instDesc = &kivInstructionTable[opCode];
    unsigned int pcOffset = (unsigned) (pc - codePtr->codeStart);
    // Starts at 1 for the opcode and grows with each operand, so it is both the position of the
    // next operand and, in the end, the length that is returned.
    int numBytes = 1;
    char suffixBuffer[128];
    const char *suffixSrc = NULL;
    Kiv_Obj *suffixObj = NULL;
    AuxData *auxPtr = NULL;
    Proc *procPtr = codePtr->procPtr;

    KivAssert(opCode < INST_LAST);
    suffixBuffer[0] = '\0';
    Kiv_AppendPrintfToObj(bufferObj, "(%u) %s ", pcOffset, instDesc->name);
    for (int i = 0; i < instDesc->numOperands; i++) {
	int opnd;
	unsigned int uopnd;
	switch (instDesc->opTypes[i]) {
	case OPERAND_INT1:
	    opnd = KivGetInt1AtPtr(pc + numBytes);
	    numBytes++;
	    // Jump distances are shown twice: as stored, and as the absolute target in the remark. A
	    // jump at 10 with distance +7 gets the remark "pc 17".
	    if (IsShortJump(opCode)) {
		snprintf(suffixBuffer, sizeof(suffixBuffer), "pc %u",
			pcOffset + opnd);
	    }
	    Kiv_AppendPrintfToObj(bufferObj, "%+d ", opnd);
	    break;
	case OPERAND_INT4:
	    opnd = KivGetInt4AtPtr(pc + numBytes);
	    numBytes += 4;
	    if (IsLongJump(opCode)) {
		snprintf(suffixBuffer, sizeof(suffixBuffer), "pc %u",
			pcOffset + opnd);
	    } else if (opCode == INST_START_COMMAND) {
		snprintf(suffixBuffer, sizeof(suffixBuffer),
			"next cmd at pc %u", pcOffset + opnd);
	    }
	    Kiv_AppendPrintfToObj(bufferObj, "%+d ", opnd);
	    break;
	case OPERAND_UINT1:
	    uopnd = KivGetUInt1AtPtr(pc + numBytes);
	    numBytes++;
	    if (opCode == INST_PUSH1) {
		// A literal is remarked on with its text, which takes precedence over the suffix buffer at
		// the end.
		suffixObj = codePtr->objArrayPtr[uopnd];
	    }
	    Kiv_AppendPrintfToObj(bufferObj, "%u ", uopnd);
	    break;
	case OPERAND_UINT4:
	case OPERAND_AUX4:
	    uopnd = KivGetUInt4AtPtr(pc + numBytes);
	    numBytes += 4;
	    if (opCode == INST_PUSH4) {
		suffixObj = codePtr->objArrayPtr[uopnd];
	    } else if (instDesc->opTypes[i] == OPERAND_AUX4) {
		auxPtr = &codePtr->auxDataArrayPtr[uopnd];
	    } else if (opCode == INST_START_COMMAND && uopnd != 1) {
		size_t used = strlen(suffixBuffer);
		snprintf(suffixBuffer + used, sizeof(suffixBuffer) - used,
			", %u cmds start here", uopnd);
	    }
	    Kiv_AppendPrintfToObj(bufferObj, "%u ", uopnd);
	    break;
	case OPERAND_IDX4:
	    opnd = KivGetInt4AtPtr(pc + numBytes);
	    numBytes += 4;
	    // Positions counted from the end of a list or string are encoded as numbers downwards from
	    // KIV_END_INDEX. So KIV_END_INDEX itself prints as "end" and one less as "end-1". Values
	    // from KIV_BEFORE_FIRST_INDEX up are printed as plain numbers.
	    if (opnd >= KIV_BEFORE_FIRST_INDEX) {
		Kiv_AppendPrintfToObj(bufferObj, "%d ", opnd);
	    } else if (opnd == KIV_END_INDEX) {
		Kiv_AppendToObj(bufferObj, "end ", -1);
	    } else {
		Kiv_AppendPrintfToObj(bufferObj, "end-%d ", KIV_END_INDEX - opnd);
	    }
	    break;
	case OPERAND_LVT1:
	case OPERAND_LVT4:
	    if (instDesc->opTypes[i] == OPERAND_LVT1) {
		uopnd = KivGetUInt1AtPtr(pc + numBytes);
		numBytes++;
	    } else {
		uopnd = KivGetUInt4AtPtr(pc + numBytes);
		numBytes += 4;
	    }
	    // Outside a procedure the ByteCode has no list of names, so just the slot number is shown.
	    if (procPtr != NULL) {
		if (uopnd >= (unsigned) procPtr->numCompiledLocals) {
		    Kiv_Panic("FormatInstruction: bad local var index %u "
			    "(%u locals)", uopnd,
			    (unsigned) procPtr->numCompiledLocals);
		}
		CompiledLocal *localPtr = FindLocalSlot(procPtr, uopnd);
		if (localPtr->flags & VF_TEMPORARY) {
		    snprintf(suffixBuffer, sizeof(suffixBuffer),
			    "temp var %u", uopnd);
		} else {
		    snprintf(suffixBuffer, sizeof(suffixBuffer), "var ");
		    // The name is not written into the fixed buffer but printed behind it, quoted and cut
		    // at 40 bytes, so its length does not matter here.
		    suffixSrc = localPtr->name;
		}
	    }
	    Kiv_AppendPrintfToObj(bufferObj, "%%v%u ", uopnd);
	    break;
	case OPERAND_NONE:
	    break;
	}
    }
    if (suffixObj != NULL) {
	int length;
	const char *bytes = Kiv_GetStringFromObj(suffixObj, &length);
	Kiv_AppendToObj(bufferObj, "\t# ", -1);
	PrintSourceToObj(bufferObj, bytes, length < 40 ? length : 40);
    } else if (suffixBuffer[0] != '\0') {
	Kiv_AppendPrintfToObj(bufferObj, "\t# %s", suffixBuffer);
	if (suffixSrc != NULL) {
	    PrintSourceToObj(bufferObj, suffixSrc, 40);
	}
    }
    Kiv_AppendToObj(bufferObj, "\n", -1);
    // The auxiliary data follows on lines of its own. The printer gets the instruction's offset,
    // which the jump table needs to show absolute targets.
    if (auxPtr != NULL && auxPtr->type->printProc != NULL) {
	Kiv_AppendToObj(bufferObj, "\t\t[", -1);
	auxPtr->type->printProc(auxPtr->clientData, bufferObj, codePtr,
		pcOffset);
	Kiv_AppendToObj(bufferObj, "]\n", -1);
    }
    return numBytes;
}

/* Appends the instructions from *pcPtr up to limit, each indented. */
static void
FormatInstructionsUpTo(ByteCode *codePtr, const unsigned char **pcPtr,
	const unsigned char *limit, Kiv_Obj *bufferObj)
{
    // The caller's position is moved forward, so successive calls print the code piece by piece
    // without a gap or a repeat. Nothing is printed when the position is already at the limit.
    while (*pcPtr < limit) {
	Kiv_AppendToObj(bufferObj, "    ", -1);
	*pcPtr += FormatInstruction(codePtr, *pcPtr, bufferObj);
    }
}

static void
FormatAddress(char *buf, size_t size, const void *ptr)
{
    snprintf(buf, size, "%" PRIxPTR, (uintptr_t) ptr);
}

static void
DisassembleHeader(ByteCode *codePtr, Kiv_Obj *bufferObj)
{
    // The interpreter may be gone while the code still exists. Then its address prints as zero and
    // its epoch as 0.
    Interp *iPtr = (Interp *) KivHandleGet(codePtr->interpHandle);
    char codeAddr[32], interpAddr[32];

    FormatAddress(codeAddr, sizeof(codeAddr), codePtr);
    FormatAddress(interpAddr, sizeof(interpAddr), iPtr);
    Kiv_AppendPrintfToObj(bufferObj,
	    "ByteCode 0x%s, refCt %u, epoch %u, interp 0x%s (epoch %u)\n",
	    codeAddr, (unsigned) codePtr->refCount,
	    (unsigned) codePtr->compileEpoch, interpAddr,
	    (unsigned) (iPtr ? iPtr->compileEpoch : 0));
    Kiv_AppendToObj(bufferObj, "  Source ", -1);
    PrintSourceToObj(bufferObj, codePtr->source,
	    codePtr->numSrcBytes < 55 ? codePtr->numSrcBytes : 55);
    Kiv_AppendPrintfToObj(bufferObj, "\n  Cmds %d, src %d, inst %d, "
	    "litObjs %u, aux %d, stkDepth %u, code/src %.2f\n",
	    codePtr->numCommands, codePtr->numSrcBytes, codePtr->numCodeBytes,
	    (unsigned) codePtr->numLitObjects, codePtr->numAuxDataItems,
	    (unsigned) codePtr->maxStackDepth, 0.0);
}

static void
DisassembleProc(ByteCode *codePtr, Kiv_Obj *bufferObj)
{
    Proc *procPtr = codePtr->procPtr;
    char procAddr[32];

    // Code that is not a procedure body has no such section.
    if (procPtr == NULL) {
	return;
    }
    FormatAddress(procAddr, sizeof(procAddr), procPtr);
    Kiv_AppendPrintfToObj(bufferObj,
	    "  Proc 0x%s, refCt %d, args %d, compiled locals %d\n", procAddr,
	    procPtr->refCount, procPtr->numArgs, procPtr->numCompiledLocals);
    for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != NULL;
	    localPtr = localPtr->next) {
	int flags = localPtr->flags;
	Kiv_AppendPrintfToObj(bufferObj, "      slot %d%s%s%s%s%s%s",
		localPtr->frameIndex,
		(flags & (VF_ARRAY | VF_LINK)) ? "" : ", scalar",
		(flags & VF_ARRAY) ? ", array" : "",
		(flags & VF_LINK) ? ", link" : "",
		(flags & VF_ARGUMENT) ? ", arg" : "",
		(flags & VF_TEMPORARY) ? ", temp" : "",
		(flags & VF_RESOLVED) ? ", resolved" : "");
	// Temporaries have an empty name, so none is printed for them.
	if (flags & VF_TEMPORARY) {
	    Kiv_AppendToObj(bufferObj, "\n", -1);
	} else {
	    Kiv_AppendPrintfToObj(bufferObj, ", \"%s\"\n", localPtr->name);
	}
    }
}

static void
DisassembleExceptionRanges(ByteCode *codePtr, Kiv_Obj *bufferObj)
{
    if (codePtr->numExceptRanges == 0) {
	return;
    }
    Kiv_AppendPrintfToObj(bufferObj, "  Exception ranges %d, depth %d:\n",
	    codePtr->numExceptRanges, codePtr->maxExceptDepth);
    for (int i = 0; i < codePtr->numExceptRanges; i++) {
	ExceptionRange *rangePtr = &codePtr->exceptArrayPtr[i];
	Kiv_AppendPrintfToObj(bufferObj, "      %d: level %d, %s, pc %d-%d, ",
		i, rangePtr->nestingLevel,
		rangePtr->type == CATCH_EXCEPTION_RANGE ? "catch" : "loop",
		rangePtr->codeOffset,
		rangePtr->codeOffset + rangePtr->numCodeBytes - 1);
	switch (rangePtr->type) {
	case LOOP_EXCEPTION_RANGE:
	    Kiv_AppendPrintfToObj(bufferObj, "continue %d, break %d\n",
		    rangePtr->continueOffset, rangePtr->breakOffset);
	    break;
	case CATCH_EXCEPTION_RANGE:
	    Kiv_AppendPrintfToObj(bufferObj, "catch %d\n",
		    rangePtr->catchOffset);
	    break;
	default:
	    Kiv_Panic("KivDisassembleByteCodeObj: bad ExceptionRange type %d",
		    rangePtr->type);
	}
    }
}

/*
 * CmdLocReader --
 *
 *	A cursor over the four streams of a ByteCode's command map.
 */

struct CmdLocReader {
    // The streams have values of varying size, so each needs a position of its own, and a command
    // can be reached only by reading through those before it.
    const unsigned char *codeDelta;	/* The next value of each stream. */
    const unsigned char *codeLength;
    const unsigned char *srcDelta;
    const unsigned char *srcLength;
    int codeOffset;			/* The command last read. */
    int codeLen;
    int srcOffset;
    int srcLen;
};

static void
InitCmdLocReader(CmdLocReader *readerPtr, ByteCode *codePtr)
{
    readerPtr->codeDelta = codePtr->codeDeltaStart;
    readerPtr->codeLength = codePtr->codeLengthStart;
    readerPtr->srcDelta = codePtr->srcDeltaStart;
    readerPtr->srcLength = codePtr->srcLengthStart;
    // The offsets are running sums of deltas and have to start from 0, as they did in the encoder.
    // The two lengths are overwritten by each read.
    readerPtr->codeOffset = readerPtr->srcOffset = 0;
}

static void
ReadCmdLoc(CmdLocReader *readerPtr)
{
    // Offsets are added up and lengths replaced. Code deltas 0, 10 and 190 give the offsets 0, 10
    // and 200 again. Call this once per command and not beyond numCommands, since the streams
    // carry no end mark.
    readerPtr->codeOffset += KivDecodeCmdLocValue(&readerPtr->codeDelta);
    readerPtr->codeLen = KivDecodeCmdLocValue(&readerPtr->codeLength);
    readerPtr->srcOffset += KivDecodeCmdLocValue(&readerPtr->srcDelta);
    readerPtr->srcLen = KivDecodeCmdLocValue(&readerPtr->srcLength);
}

/*
 *----------------------------------------------------------------------
 *
 * KivDisassembleByteCodeObj --
 *
 *	A listing of a value's ByteCode: the header, the exception ranges,
 *	a summary of the commands, then the instructions with each command's
 *	source before its code.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
KivDisassembleByteCodeObj(Kiv_Obj *objPtr)
{
    ByteCode *codePtr = KivFetchByteCode(objPtr);
    // The result is a new value without a reference, for the caller to hold. It is empty when the
    // value has no ByteCode.
    Kiv_Obj *bufferObj = Kiv_NewObj();

    if (codePtr == NULL || codePtr->refCount <= 0) {
	return bufferObj;
    }
    DisassembleHeader(codePtr, bufferObj);
    DisassembleProc(codePtr, bufferObj);
    DisassembleExceptionRanges(codePtr, bufferObj);

    const unsigned char *pc = codePtr->codeStart;
    const unsigned char *codeLimit = pc + codePtr->numCodeBytes;
    int numCmds = codePtr->numCommands;
    // Without commands there is no map to go by, so the code is listed in one piece.
    if (numCmds == 0) {
	FormatInstructionsUpTo(codePtr, &pc, codeLimit, bufferObj);
	return bufferObj;
    }

    CmdLocReader reader;
    Kiv_AppendPrintfToObj(bufferObj, "  Commands %d:", numCmds);
    InitCmdLocReader(&reader, codePtr);
    for (int i = 0; i < numCmds; i++) {
	ReadCmdLoc(&reader);
	Kiv_AppendPrintfToObj(bufferObj, "%s%4d: pc %d-%d, src %d-%d",
		(i % 2) ? "     " : "\n   ", i + 1, reader.codeOffset,
		reader.codeOffset + reader.codeLen - 1, reader.srcOffset,
		reader.srcOffset + reader.srcLen - 1);
    }
    Kiv_AppendToObj(bufferObj, "\n", -1);

    // The reader goes forward only, so the second pass over the map starts with a fresh one.
    InitCmdLocReader(&reader, codePtr);
    for (int i = 0; i < numCmds; i++) {
	ReadCmdLoc(&reader);
	// First prints the code that comes before this command, which belongs to earlier or enclosing
	// commands, and then the command's source. A nested command's heading therefore appears in the
	// middle of its parent's instructions.
	FormatInstructionsUpTo(codePtr, &pc,
		codePtr->codeStart + reader.codeOffset, bufferObj);
	Kiv_AppendPrintfToObj(bufferObj, "  Command %d: ", i + 1);
	PrintSourceToObj(bufferObj, codePtr->source + reader.srcOffset,
		reader.srcLen < 55 ? reader.srcLen : 55);
	Kiv_AppendToObj(bufferObj, "\n", -1);
    }
    // The code of the last command, and what follows it, is still to be printed, as the loop stops
    // at the point where that command begins.
    FormatInstructionsUpTo(codePtr, &pc, codeLimit, bufferObj);
    return bufferObj;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DisassembleObjCmd --
 *
 *	::kiv::unsupported::disassemble type ...
 *
 *	A procedure's body is compiled first if its code is missing or
 *	stale. Interim: lambdas and the object system are not reachable from
 *	here yet, so no lambda or object method can be found and no name is
 *	a class.
 *
 *----------------------------------------------------------------------
 */

/* Lists the code of a value compiled as it would run: `codePtr`. */
static int
DisassembleCode(Kiv_Interp *interp, Kiv_Obj *scriptObj, ByteCode *codePtr)
{
    // Precompiled code is refused before anything is listed, with an error the script can catch.
    if (codePtr->flags & KIV_BYTECODE_PRECOMPILED) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"may not disassemble prebuilt bytecode", -1));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "DISASSEMBLE",
		"BYTECODE", (char *) NULL);
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, KivDisassembleByteCodeObj(scriptObj));
    return KIV_OK;
}

static int
DisassembleScript(Kiv_Interp *interp, Kiv_Obj *scriptObj)
{
    // No invoker is given, so cached code is not compiled again on account of its line numbers.
    return DisassembleCode(interp, scriptObj,
	    KivCompileObj(interp, scriptObj, NULL, 0));
}

static int
DisassembleProcBody(Kiv_Interp *interp, Kiv_Obj *nameObj)
{
    const char *name = Kiv_GetString(nameObj);
    Proc *procPtr = KivFindProc((Interp *) interp, name);

    if (procPtr == NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("\"%s\" isn't a procedure",
		name));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "PROC", name,
		(char *) NULL);
	return KIV_ERROR;
    }
    // Brings the body's code up to date in the procedure's own namespace, so that the listing
    // shows what a call would run. On failure the error is passed on as it stands in the
    // interpreter.
    if (KivProcCompileProc(interp, procPtr, procPtr->body,
	    procPtr->cmd->ns, "body of proc", name) != KIV_OK) {
	return KIV_ERROR;
    }
    return DisassembleCode(interp, procPtr->body,
	    KivFetchByteCode(procPtr->body));
}

int
Kiv_DisassembleObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    // The position in this list is the index for the enumeration, the usage texts and the argument
    // counts below, so the four have to be changed together.
    static const char *const types[] = {
	"lambda", "method", "objmethod", "proc", "script", NULL
    };
    enum Types { DISAS_LAMBDA, DISAS_CLASS_METHOD, DISAS_OBJECT_METHOD,
	DISAS_PROC, DISAS_SCRIPT };
    static const char *const usages[] = {
	"lambdaTerm", "className methodName", "objectName methodName",
	"procName", "script"
    };
    static const int numArgs[] = {1, 2, 2, 1, 1};
    int idx;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "type ...");
	return KIV_ERROR;
    }
    if (Kiv_GetIndexFromObj(interp, objv[1], types, "type", 0, &idx)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    // Two words stand for the command and the type, so "proc" with its one argument needs 3 words
    // in all, and "method" with two needs 4.
    if (objc != 2 + numArgs[idx]) {
	Kiv_WrongNumArgs(interp, 2, objv, usages[idx]);
	return KIV_ERROR;
    }
    switch ((enum Types) idx) {
    case DISAS_SCRIPT:
	return DisassembleScript(interp, objv[2]);
    case DISAS_PROC:
	return DisassembleProcBody(interp, objv[2]);
    case DISAS_CLASS_METHOD:
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("\"%s\" is not a class",
		Kiv_GetString(objv[2])));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "CLASS",
		Kiv_GetString(objv[2]), (char *) NULL);
	return KIV_ERROR;
    // "lambda" and "objmethod" end up here; the name in the message is taken from the table of
    // types.
    default:
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"can't disassemble a %s yet", types[idx]));
	return KIV_ERROR;
    }
}
