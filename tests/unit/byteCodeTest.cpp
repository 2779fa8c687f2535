/*
 * byteCodeTest.cpp --
 *
 *	Tests of compiled code as a record: the instruction table, the
 *	packed command location map, the literal tables with their sharing
 *	and release, the "bytecode" and "instname" value types, the rules
 *	for reusing compiled code, auxiliary data, exception ranges and
 *	jump widening, and the disassembler's listing.
 */

#include "kivCompile.h"
#include "kivTest.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

/*
 * The instruction set as documented: opcode, name, length, stack effect
 * (V for "variable"), operand count and operand kind numbers.
 */

const int V = INT_MIN;

// One expected row. `numBytes` counts the opcode byte plus its operands, and an unused `opTypes`
// slot holds 0, which KindWidth turns into zero bytes. That lets the length be checked from the
// kinds alone.
struct SpecRow {
    int opcode;
    const char *name;
    int numBytes;
    int stackEffect;
    int numOperands;
    int opTypes[2];
};

// Rows are looked up by their `opcode` field, so their order here does not matter to the check. A
// new instruction needs a row here, and also new values for the size 166, the terminator index
// 166, the last opcode 165 and the "inst_166" expectation in the name test.
const SpecRow specTable[] = {
    {0, "done", 1, -1, 0, {0, 0}},
    {1, "push1", 2, 1, 1, {3, 0}},
    {2, "push4", 5, 1, 1, {4, 0}},
    {3, "pop", 1, -1, 0, {0, 0}},
    {4, "dup", 1, 1, 0, {0, 0}},
    {5, "concat1", 2, V, 1, {3, 0}},
    {6, "invokeStk1", 2, V, 1, {3, 0}},
    {7, "invokeStk4", 5, V, 1, {4, 0}},
    {8, "evalStk", 1, 0, 0, {0, 0}},
    {9, "exprStk", 1, 0, 0, {0, 0}},
    {10, "loadScalar1", 2, 1, 1, {6, 0}},
    {11, "loadScalar4", 5, 1, 1, {7, 0}},
    {12, "loadScalarStk", 1, 0, 0, {0, 0}},
    {13, "loadArray1", 2, 0, 1, {6, 0}},
    {14, "loadArray4", 5, 0, 1, {7, 0}},
    {15, "loadArrayStk", 1, -1, 0, {0, 0}},
    {16, "loadStk", 1, 0, 0, {0, 0}},
    {17, "storeScalar1", 2, 0, 1, {6, 0}},
    {18, "storeScalar4", 5, 0, 1, {7, 0}},
    {19, "storeScalarStk", 1, -1, 0, {0, 0}},
    {20, "storeArray1", 2, -1, 1, {6, 0}},
    {21, "storeArray4", 5, -1, 1, {7, 0}},
    {22, "storeArrayStk", 1, -2, 0, {0, 0}},
    {23, "storeStk", 1, -1, 0, {0, 0}},
    {24, "incrScalar1", 2, 0, 1, {6, 0}},
    {25, "incrScalarStk", 1, -1, 0, {0, 0}},
    {26, "incrArray1", 2, -1, 1, {6, 0}},
    {27, "incrArrayStk", 1, -2, 0, {0, 0}},
    {28, "incrStk", 1, -1, 0, {0, 0}},
    {29, "incrScalar1Imm", 3, 1, 2, {6, 1}},
    {30, "incrScalarStkImm", 2, 0, 1, {1, 0}},
    {31, "incrArray1Imm", 3, 0, 2, {6, 1}},
    {32, "incrArrayStkImm", 2, -1, 1, {1, 0}},
    {33, "incrStkImm", 2, 0, 1, {1, 0}},
    {34, "jump1", 2, 0, 1, {1, 0}},
    {35, "jump4", 5, 0, 1, {2, 0}},
    {36, "jumpTrue1", 2, -1, 1, {1, 0}},
    {37, "jumpTrue4", 5, -1, 1, {2, 0}},
    {38, "jumpFalse1", 2, -1, 1, {1, 0}},
    {39, "jumpFalse4", 5, -1, 1, {2, 0}},
    {40, "lor", 1, -1, 0, {0, 0}},
    {41, "land", 1, -1, 0, {0, 0}},
    {42, "bitor", 1, -1, 0, {0, 0}},
    {43, "bitxor", 1, -1, 0, {0, 0}},
    {44, "bitand", 1, -1, 0, {0, 0}},
    {45, "eq", 1, -1, 0, {0, 0}},
    {46, "neq", 1, -1, 0, {0, 0}},
    {47, "lt", 1, -1, 0, {0, 0}},
    {48, "gt", 1, -1, 0, {0, 0}},
    {49, "le", 1, -1, 0, {0, 0}},
    {50, "ge", 1, -1, 0, {0, 0}},
    {51, "lshift", 1, -1, 0, {0, 0}},
    {52, "rshift", 1, -1, 0, {0, 0}},
    {53, "add", 1, -1, 0, {0, 0}},
    {54, "sub", 1, -1, 0, {0, 0}},
    {55, "mult", 1, -1, 0, {0, 0}},
    {56, "div", 1, -1, 0, {0, 0}},
    {57, "mod", 1, -1, 0, {0, 0}},
    {58, "uplus", 1, 0, 0, {0, 0}},
    {59, "uminus", 1, 0, 0, {0, 0}},
    {60, "bitnot", 1, 0, 0, {0, 0}},
    {61, "not", 1, 0, 0, {0, 0}},
    {62, "callBuiltinFunc1", 2, 1, 1, {3, 0}},
    {63, "callFunc1", 2, V, 1, {3, 0}},
    {64, "tryCvtToNumeric", 1, 0, 0, {0, 0}},
    {65, "break", 1, 0, 0, {0, 0}},
    {66, "continue", 1, 0, 0, {0, 0}},
    {67, "foreach_start4", 5, 0, 1, {8, 0}},
    {68, "foreach_step4", 5, 1, 1, {8, 0}},
    {69, "beginCatch4", 5, 0, 1, {4, 0}},
    {70, "endCatch", 1, 0, 0, {0, 0}},
    {71, "pushResult", 1, 1, 0, {0, 0}},
    {72, "pushReturnCode", 1, 1, 0, {0, 0}},
    {73, "streq", 1, -1, 0, {0, 0}},
    {74, "strneq", 1, -1, 0, {0, 0}},
    {75, "strcmp", 1, -1, 0, {0, 0}},
    {76, "strlen", 1, 0, 0, {0, 0}},
    {77, "strindex", 1, -1, 0, {0, 0}},
    {78, "strmatch", 2, -1, 1, {1, 0}},
    {79, "list", 5, V, 1, {4, 0}},
    {80, "listIndex", 1, -1, 0, {0, 0}},
    {81, "listLength", 1, 0, 0, {0, 0}},
    {82, "appendScalar1", 2, 0, 1, {6, 0}},
    {83, "appendScalar4", 5, 0, 1, {7, 0}},
    {84, "appendArray1", 2, -1, 1, {6, 0}},
    {85, "appendArray4", 5, -1, 1, {7, 0}},
    {86, "appendArrayStk", 1, -2, 0, {0, 0}},
    {87, "appendStk", 1, -1, 0, {0, 0}},
    {88, "lappendScalar1", 2, 0, 1, {6, 0}},
    {89, "lappendScalar4", 5, 0, 1, {7, 0}},
    {90, "lappendArray1", 2, -1, 1, {6, 0}},
    {91, "lappendArray4", 5, -1, 1, {7, 0}},
    {92, "lappendArrayStk", 1, -2, 0, {0, 0}},
    {93, "lappendStk", 1, -1, 0, {0, 0}},
    {94, "lindexMulti", 5, V, 1, {4, 0}},
    {95, "over", 5, 1, 1, {4, 0}},
    {96, "lsetList", 1, -2, 0, {0, 0}},
    {97, "lsetFlat", 5, V, 1, {4, 0}},
    {98, "returnImm", 9, -1, 2, {2, 4}},
    {99, "expon", 1, -1, 0, {0, 0}},
    {100, "expandStart", 1, 0, 0, {0, 0}},
    {101, "expandStkTop", 5, 0, 1, {4, 0}},
    {102, "invokeExpanded", 1, 0, 0, {0, 0}},
    {103, "listIndexImm", 5, 0, 1, {5, 0}},
    {104, "listRangeImm", 9, 0, 2, {5, 5}},
    {105, "startCommand", 9, 0, 2, {2, 4}},
    {106, "listIn", 1, -1, 0, {0, 0}},
    {107, "listNotIn", 1, -1, 0, {0, 0}},
    {108, "pushReturnOpts", 1, 1, 0, {0, 0}},
    {109, "returnStk", 1, -1, 0, {0, 0}},
    {110, "dictGet", 5, V, 1, {4, 0}},
    {111, "dictSet", 9, V, 2, {4, 7}},
    {112, "dictUnset", 9, V, 2, {4, 7}},
    {113, "dictIncrImm", 9, 0, 2, {2, 7}},
    {114, "dictAppend", 5, -1, 1, {7, 0}},
    {115, "dictLappend", 5, -1, 1, {7, 0}},
    {116, "dictFirst", 5, 2, 1, {7, 0}},
    {117, "dictNext", 5, 3, 1, {7, 0}},
    {118, "dictDone", 5, 0, 1, {7, 0}},
    {119, "dictUpdateStart", 9, 0, 2, {7, 8}},
    {120, "dictUpdateEnd", 9, -1, 2, {7, 8}},
    {121, "jumpTable", 5, -1, 1, {8, 0}},
    {122, "upvar", 5, -1, 1, {7, 0}},
    {123, "nsupvar", 5, -1, 1, {7, 0}},
    {124, "variable", 5, -1, 1, {7, 0}},
    {125, "syntax", 9, -1, 2, {2, 4}},
    {126, "reverse", 5, 0, 1, {4, 0}},
    {127, "regexp", 2, -1, 1, {1, 0}},
    {128, "existScalar", 5, 1, 1, {7, 0}},
    {129, "existArray", 5, 0, 1, {7, 0}},
    {130, "existArrayStk", 1, -1, 0, {0, 0}},
    {131, "existStk", 1, 0, 0, {0, 0}},
    {132, "nop", 1, 0, 0, {0, 0}},
    {133, "returnCodeBranch", 1, -1, 0, {0, 0}},
    {134, "unsetScalar", 6, 0, 2, {3, 7}},
    {135, "unsetArray", 6, -1, 2, {3, 7}},
    {136, "unsetArrayStk", 2, -2, 1, {3, 0}},
    {137, "unsetStk", 2, -1, 1, {3, 0}},
    {138, "dictExpand", 1, -1, 0, {0, 0}},
    {139, "dictRecombineStk", 1, -3, 0, {0, 0}},
    {140, "dictRecombineImm", 5, -2, 1, {7, 0}},
    {141, "dictExists", 5, V, 1, {4, 0}},
    {142, "verifyDict", 1, -1, 0, {0, 0}},
    {143, "strmap", 1, -2, 0, {0, 0}},
    {144, "strfind", 1, -1, 0, {0, 0}},
    {145, "strrfind", 1, -1, 0, {0, 0}},
    {146, "strrangeImm", 9, 0, 2, {5, 5}},
    {147, "strrange", 1, -2, 0, {0, 0}},
    {148, "yield", 1, 0, 0, {0, 0}},
    {149, "coroName", 1, 1, 0, {0, 0}},
    {150, "tailcall", 2, V, 1, {3, 0}},
    {151, "currentNamespace", 1, 1, 0, {0, 0}},
    {152, "infoLevelNumber", 1, 1, 0, {0, 0}},
    {153, "infoLevelArgs", 1, 0, 0, {0, 0}},
    {154, "resolveCmd", 1, 0, 0, {0, 0}},
    {155, "kivooSelf", 1, 1, 0, {0, 0}},
    {156, "kivooClass", 1, 0, 0, {0, 0}},
    {157, "kivooNamespace", 1, 0, 0, {0, 0}},
    {158, "kivooIsObject", 1, 0, 0, {0, 0}},
    {159, "arrayExistsStk", 1, 0, 0, {0, 0}},
    {160, "arrayExistsImm", 5, 1, 1, {4, 0}},
    {161, "arrayMakeStk", 1, -1, 0, {0, 0}},
    {162, "arrayMakeImm", 5, 0, 1, {4, 0}},
    {163, "invokeReplace", 6, V, 2, {4, 3}},
    {164, "listConcat", 1, -1, 0, {0, 0}},
    {165, "expandDrop", 1, 0, 0, {0, 0}},
};

// Bytes taken by an operand of the given kind: none for 0, one for 1, 3 and 6, and four for any
// other number. So invokeReplace, with kinds 4 and 3, comes to 1 + 4 + 1 = 6 bytes.
int
KindWidth(int kind)
{
    return kind == 0 ? 0 : (kind == 1 || kind == 3 || kind == 6) ? 1 : 4;
}

// Compares the live table with the written specification field by field. A variable stack effect
// is compared as a plain number, so the live table must hold INT_MIN wherever the specification
// says V.
TEST(InstructionTable, EveryOpcodeHasItsNumberNameLengthEffectAndOperands)
{
    const InstructionDesc *table = KivGetInstructionTable();

    // Guards against a row being lost from the specification, which the loop below could not
    // notice since it visits just the rows that exist.
    ASSERT_EQ(std::size(specTable), 166u);
    for (const SpecRow &row : specTable) {
	// A reference straight into the table, indexed by opcode, so an entry inserted in the middle
	// shifts the later ones and shows up as a run of failures from that opcode on.
	const InstructionDesc &d = table[row.opcode];
	SCOPED_TRACE(row.name);
	EXPECT_STREQ(d.name, row.name);
	EXPECT_EQ(d.numBytes, row.numBytes);
	EXPECT_EQ(d.stackEffect, row.stackEffect);
	EXPECT_EQ(d.numOperands, row.numOperands);
	EXPECT_EQ((int) d.opTypes[0], row.opTypes[0]);
	EXPECT_EQ((int) d.opTypes[1], row.opTypes[1]);
	// Checks the table against itself: the length must follow from the operand kinds. For
	// returnImm, kinds 2 and 4 give 1 + 4 + 4 = 9.
	EXPECT_EQ(d.numBytes, 1 + KindWidth(row.opTypes[0])
		+ KindWidth(row.opTypes[1]));
    }
    // The entry after the last opcode has a null name, which lets code walking the table stop
    // without knowing its size.
    EXPECT_EQ(table[166].name, nullptr);
    EXPECT_EQ(OPERAND_AUX4, 8);
    EXPECT_EQ(INST_EXPAND_DROP, 165);
}

// Covers both sides of the table's end: 165 is the last opcode with a name, while 166 and 255, the
// largest value an opcode byte can hold, fall back to "inst_" and the number.
TEST(InstName, NamesTheInstructionOrItsNumber)
{
    Obj done(KivNewInstNameObj(INST_DONE));
    Obj last(KivNewInstNameObj(INST_EXPAND_DROP));
    Obj beyond(KivNewInstNameObj(166));
    Obj top(KivNewInstNameObj(255));

    EXPECT_EQ(Str(done), "done");
    EXPECT_EQ(Str(last), "expandDrop");
    EXPECT_EQ(Str(beyond), "inst_166");
    EXPECT_EQ(Str(top), "inst_255");
}

/*
 * ByteCodeTest --
 *
 *	An interpreter, with helpers to compile values, read the global
 *	literal table and disassemble with addresses masked.
 */

class ByteCodeTest : public kivtest::InterpTest {
  protected:
    // Views the public interpreter handle as the internal structure, which is where the tests
    // reach the literal table, the compile epoch and the current call frame.
    Interp *IPtr() { return (Interp *) interp; }

    // Compiles unconditionally, unlike KivCompileObj, which may hand back code the value already
    // has. The result belongs to the value's internal representation, so it must not be used after
    // that is freed or replaced. The check is an EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    ByteCode *Compile(Kiv_Obj *objPtr) {
	EXPECT_EQ(KivSetByteCodeFromAny(interp, objPtr, NULL, NULL), KIV_OK);
	return KivFetchByteCode(objPtr);
    }

    /* The global entry holding exactly this value, or NULL. */
    LiteralEntry *GlobalEntry(Kiv_Obj *objPtr) {
	// Visits each bucket instead of hashing the string, so the answer does not depend on the hash
	// function or on the entry sitting in the right chain.
	LiteralTable *tablePtr = &IPtr()->literalTable;
	for (int i = 0; i < tablePtr->numBuckets; i++) {
	    for (LiteralEntry *e = tablePtr->buckets[i]; e; e = e->nextPtr) {
		// Identity is what counts here: a different value with the same text is not a match. The
		// tests rely on this to tell a shared literal from a private copy.
		if (e->objPtr == objPtr) {
		    return e;
		}
	    }
	}
	return NULL;
    }

    /* Number of global entries with this string. */
    int EntriesFor(const std::string &text) {
	// Matches by text, so the count can exceed one: the same command name bound to two namespaces
	// has two entries.
	LiteralTable *tablePtr = &IPtr()->literalTable;
	int count = 0;
	for (int i = 0; i < tablePtr->numBuckets; i++) {
	    for (LiteralEntry *e = tablePtr->buckets[i]; e; e = e->nextPtr) {
		count += (Str(e->objPtr) == text);
	    }
	}
	return count;
    }

    // Replaces each lower-case hexadecimal number with a fixed word, since addresses differ
    // between runs and the fixtures could not match otherwise. A null pointer printed as 0x0 is
    // masked too, so a test that looks for one must read the raw listing.
    std::string Disassemble(Kiv_Obj *objPtr) {
	Obj listing(KivDisassembleByteCodeObj(objPtr));
	return std::regex_replace(Str(listing), std::regex("0x[0-9a-f]+"),
		"0xADDR");
    }
};

/*
 * Fills a compilation by hand: nops for the given commands' code, and
 * command map entries as given.
 */

void
FillCommands(CompileEnv *envPtr, const std::vector<CmdLocation> &cmds)
{
    // Each command gets one nop, so the i-th command's code sits at offset i, and callers should
    // pass code offsets 0, 1, 2 and so on. The entries are written directly into the map with no
    // growth, so the list has to fit the room the environment starts with.
    for (size_t i = 0; i < cmds.size(); i++) {
	KivEmitInstruction(envPtr, INST_NOP, 0, 0);
	envPtr->cmdMapPtr[i] = cmds[i];
    }
    envPtr->numCommands = (int) cmds.size();
    // Ends the code with a pushed empty result and done, which takes one value off the stack, so
    // the stack depth balances. Flags of 0 mean the string stays the caller's, which a constant
    // requires.
    KivEmitInstruction(envPtr, INST_PUSH1,
	    KivRegisterLiteral(envPtr, (char *) "", 0, 0), 0);
    KivEmitInstruction(envPtr, INST_DONE, 0, 0);
}

// Position of the next instruction as an offset from the start of the code, the form in which
// exception ranges store their break and catch targets.
int
CurrentOffsetForTest(CompileEnv *envPtr)
{
    return (int) (envPtr->codeNext - envPtr->codeStart);
}

// Copies the half-open span from `start` to `end` into ints, so that gtest compares and prints
// numbers and not characters.
std::vector<int>
StreamBytes(const unsigned char *start, const unsigned char *end)
{
    return std::vector<int>(start, end);
}

// Location values are packed as one signed byte where possible, or as the marker byte 0xFF
// followed by four bytes, high byte first. Since -1 in one byte would itself be 0xFF, it has to
// take the long form although it is small.
TEST_F(ByteCodeTest, SourceDeltasOfMinusOneAndBeyond127TakeFiveBytes)
{
    std::string source(400, 'x');
    Obj value(source);
    CompileEnv env;

    KivInitCompileEnv(interp, &env, source.data(), (int) source.size(), NULL,
	    0);
    // The source offsets 200, 199, 72, 199 and 327 give the differences 200, -1, -127, 127 and
    // 128, the first one being taken from 0. These sit on both sides of each limit of the short
    // form. The last command's source length, 130, needs the long form as well.
    FillCommands(&env, {{0, 1, 200, 1}, {1, 1, 199, 1}, {2, 1, 72, 1},
	    {3, 1, 199, 1}, {4, 1, 327, 130}});
    // The sum follows the four streams in order: 5 bytes of code deltas, 5 of code lengths, 17 of
    // source deltas and 9 of source lengths, 36 in all.
    EXPECT_EQ(KivGetCmdLocEncodingSize(&env), 5 + 5 + (5 + 5 + 1 + 1 + 5)
	    + (4 + 5));
    // Packing copies what it needs into the value, but the environment still has to be freed
    // separately, and only after this call.
    KivInitByteCodeObj(value, &env);
    KivFreeCompileEnv(&env);

    ByteCode *codePtr = KivFetchByteCode(value);
    ASSERT_NE(codePtr, nullptr);
    EXPECT_EQ(codePtr->numCmdLocBytes, 36);
    EXPECT_EQ(StreamBytes(codePtr->codeDeltaStart, codePtr->codeLengthStart),
	    std::vector<int>({0, 1, 1, 1, 1}));
    // Read in groups: 200 long, -1 long, then 0x81 for -127 and 0x7F for 127 in one byte each,
    // then 128 long. The streams follow one another, so the start of the next stream marks the end
    // of this one.
    EXPECT_EQ(StreamBytes(codePtr->srcDeltaStart, codePtr->srcLengthStart),
	    std::vector<int>({0xFF, 0, 0, 0, 200, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	    0x81, 0x7F, 0xFF, 0, 0, 0, 128}));
    EXPECT_EQ(StreamBytes(codePtr->srcLengthStart, codePtr->srcLengthStart
	    + 9), std::vector<int>({1, 1, 1, 1, 0xFF, 0, 0, 0, 130}));

    // The decoder moves `p` past each value it reads, by one byte or five, so five calls walk the
    // whole stream and must return the original differences.
    const unsigned char *p = codePtr->srcDeltaStart;
    std::vector<int> deltas;
    for (int i = 0; i < 5; i++) {
	deltas.push_back(KivDecodeCmdLocValue(&p));
    }
    EXPECT_EQ(deltas, std::vector<int>({200, -1, -127, 127, 128}));
}

// Checks the layout: the header, the code, padding, the literal pointers and then the location
// streams, each part starting where the one before ends.
TEST_F(ByteCodeTest, BlockHoldsEverythingInOneAllocation)
{
    Obj script("foo a b; bar a c");
    ByteCode *codePtr = Compile(script);

    ASSERT_NE(codePtr, nullptr);
    EXPECT_EQ(codePtr->refCount, 1);
    EXPECT_EQ(codePtr->numCommands, 2);
    // The five are foo, a, b, bar and c; the second "a" reuses the index of the first.
    EXPECT_EQ(codePtr->numLitObjects, 5);
    // Without exception ranges the depth is -1, not 0, and the range and auxiliary data pointers
    // are null instead of pointing at empty arrays.
    EXPECT_EQ(codePtr->maxExceptDepth, -1);
    EXPECT_EQ(codePtr->exceptArrayPtr, nullptr);
    EXPECT_EQ(codePtr->auxDataArrayPtr, nullptr);
    // The code points at the script's own string and keeps no copy, so its source is valid only as
    // long as those bytes are.
    EXPECT_EQ(codePtr->source, script->bytes);
    EXPECT_EQ(codePtr->codeStart, (unsigned char *) (codePtr + 1));
    // The code length is rounded up to a multiple of 8 so that the pointer array is aligned: 13
    // code bytes would put it at offset 16, and 16 would leave it at 16.
    EXPECT_EQ((unsigned char *) codePtr->objArrayPtr, codePtr->codeStart
	    + ((codePtr->numCodeBytes + 7) & ~7));
    EXPECT_EQ(codePtr->codeDeltaStart, (unsigned char *)
	    (codePtr->objArrayPtr + codePtr->numLitObjects));
    EXPECT_EQ(codePtr->nsPtr, IPtr()->globalNs);
    EXPECT_EQ(codePtr->compileEpoch, IPtr()->compileEpoch);
}

// Follows one literal through two compilations and their release. The global entry's count goes 2,
// 1 and then the entry is gone, so it counts the compiled blocks using the literal.
TEST_F(ByteCodeTest, EqualLiteralsAreOneValueAcrossCompilations)
{
    Obj first("cmd1 shared x"), second("cmd2 shared y");
    ByteCode *c1 = Compile(first);
    ByteCode *c2 = Compile(second);
    Kiv_Obj *shared = c1->objArrayPtr[1];

    ASSERT_EQ(Str(shared), "shared");
    EXPECT_EQ(c2->objArrayPtr[1], shared);
    LiteralEntry *entryPtr = GlobalEntry(shared);
    ASSERT_NE(entryPtr, nullptr);
    EXPECT_EQ(entryPtr->refCount, 2);
    // An argument word is not tied to a namespace; only then can code from different namespaces
    // share it.
    EXPECT_EQ(entryPtr->nsPtr, nullptr);

    // The test takes its own reference so that the value survives the removal of its entry.
    // Without it, reading `keep` after the second release would touch freed memory.
    Kiv_Obj *keep = shared;
    Kiv_IncrRefCount(keep);
    // Drops the compiled code but leaves the script value itself in place, which releases this
    // block's hold on its literals.
    KivFreeIntRep(first.get());
    EXPECT_EQ(GlobalEntry(keep)->refCount, 1);
    KivFreeIntRep(second.get());
    EXPECT_EQ(GlobalEntry(keep), nullptr);
    // One reference is left, the test's own, so neither the table nor the freed code still holds
    // the value.
    EXPECT_EQ(keep->refCount, 1);
    Kiv_DecrRefCount(keep);
}

// Braced and quoted empty words all map to the same literal: index 0 is "a" and index 1 is the
// empty string for all three arguments.
TEST_F(ByteCodeTest, EmptyLiteralsShareOneIndex)
{
    Obj script("a {} \"\" {}");
    ByteCode *codePtr = Compile(script);

    EXPECT_EQ(codePtr->numLitObjects, 2);
    EXPECT_EQ(Str(codePtr->objArrayPtr[1]), "");
}

// An unqualified command name can mean different commands in different namespaces, so its literal
// is shared only within one. A name starting with "::" means the same everywhere and is shared, as
// are plain arguments.
TEST_F(ByteCodeTest, CommandNamesAreBoundToTheirNamespace)
{
    Namespace *otherPtr = (Namespace *) Kiv_CreateNamespace(interp,
	    "::other", NULL, NULL);
    CallFrame *framePtr = IPtr()->varFrame;
    Namespace *globalNs = framePtr->ns;

    Obj inGlobal("nosuchcmd x; ::qualified y");
    Compile(inGlobal);
    // The current frame's namespace decides what the compiler binds names to, so switching it here
    // is enough to compile the same text in another context. It has to be put back before the rest
    // of the test uses the frame.
    framePtr->ns = otherPtr;
    Obj inOther("nosuchcmd x; ::qualified y");
    Compile(inOther);
    framePtr->ns = globalNs;

    EXPECT_EQ(EntriesFor("nosuchcmd"), 2);
    EXPECT_EQ(EntriesFor("::qualified"), 1);
    EXPECT_EQ(EntriesFor("x"), 1);
    // Fetching does not check the context: the second block comes back still bound to the other
    // namespace although the frame is global again. In both, index 0 is nosuchcmd, 1 is x and 2 is
    // ::qualified.
    ByteCode *c1 = KivFetchByteCode(inGlobal), *c2 = KivFetchByteCode(inOther);
    EXPECT_NE(c1->objArrayPtr[0], c2->objArrayPtr[0]);
    EXPECT_EQ(GlobalEntry(c2->objArrayPtr[0])->nsPtr, otherPtr);
    EXPECT_EQ(c1->objArrayPtr[2], c2->objArrayPtr[2]);
    // Fully qualified names are filed under the global namespace, whichever one was current during
    // compilation.
    EXPECT_EQ(GlobalEntry(c2->objArrayPtr[2])->nsPtr, globalNs);
    KivFreeIntRep(inOther.get());
}

// Compiling a literal whose text is also its own command name would make the code refer to the
// very value that owns it. That cycle would keep both alive for good, so the block gets a copy
// instead.
TEST_F(ByteCodeTest, ScriptThatIsItsOwnLiteralKeepsAPrivateCopy)
{
    Obj outer("selfref arg");
    ByteCode *outerCode = Compile(outer);
    Kiv_Obj *cmdLiteral = outerCode->objArrayPtr[0];
    ASSERT_EQ(Str(cmdLiteral), "selfref");
    EXPECT_EQ(GlobalEntry(cmdLiteral)->refCount, 1);

    ByteCode *innerCode = Compile(cmdLiteral);
    ASSERT_NE(innerCode, nullptr);
    EXPECT_NE(innerCode->objArrayPtr[0], cmdLiteral);
    EXPECT_EQ(Str(innerCode->objArrayPtr[0]), "selfref");
    // The copy is held by the inner code alone and has no global entry, while the count of the
    // original's entry is still 1: the inner compilation left no claim on it.
    EXPECT_EQ(innerCode->objArrayPtr[0]->refCount, 1);
    EXPECT_EQ(GlobalEntry(cmdLiteral)->refCount, 1);
    EXPECT_EQ(GlobalEntry(innerCode->objArrayPtr[0]), nullptr);
}

// Hiding swaps the value at an index for a private copy and takes the index out of the lookup
// chains. Code that already uses the index keeps working, but a later request for the same text no
// longer finds it.
TEST_F(ByteCodeTest, HiddenLiteralIsPrivateAndLeavesTheChains)
{
    CompileEnv env;
    const char *src = "dup dup";

    KivInitCompileEnv(interp, &env, src, 7, NULL, 0);
    int first = KivRegisterLiteral(&env, (char *) "dup", 3, 0);
    Kiv_Obj *sharedPtr = KivFetchLiteral(&env, first);
    // Held by the test because hiding lets go of the shared value, whose entry had no other user.
    Kiv_IncrRefCount(sharedPtr);
    KivHideLiteral(interp, &env, first);
    Kiv_Obj *hiddenPtr = KivFetchLiteral(&env, first);
    EXPECT_NE(hiddenPtr, sharedPtr);
    EXPECT_EQ(Str(hiddenPtr), "dup");
    EXPECT_EQ(GlobalEntry(sharedPtr), nullptr);
    int second = KivRegisterLiteral(&env, (char *) "dup", 3, 0);
    // The same text gets a fresh index, and this one is shared through the global table again.
    EXPECT_NE(second, first);
    EXPECT_NE(KivFetchLiteral(&env, second), hiddenPtr);
    EXPECT_NE(GlobalEntry(KivFetchLiteral(&env, second)), nullptr);
    EXPECT_EQ(sharedPtr->refCount, 1);
    // An index past the end of the literal array yields null and does not read beyond it.
    EXPECT_EQ(KivFetchLiteral(&env, 99), nullptr);
    Kiv_DecrRefCount(sharedPtr);
    KivFreeCompileEnv(&env);
}

// With LITERAL_ON_HEAP the buffer changes owner at the call, whether or not the text is new, so
// the test must free neither buffer itself.
TEST_F(ByteCodeTest, HandedOverBytesAreTakenOrFreed)
{
    CompileEnv env;
    KivInitCompileEnv(interp, &env, "", 0, NULL, 0);
    // Four bytes hold the three letters and their terminator; the terminator is also needed by the
    // second call, whose length of -1 means "up to the null".
    char *bytes1 = Kiv_Alloc(4), *bytes2 = Kiv_Alloc(4);
    memcpy(bytes1, "abc", 4);
    memcpy(bytes2, "abc", 4);

    int i1 = KivRegisterLiteral(&env, bytes1, 3, LITERAL_ON_HEAP);
    // A new literal adopts the buffer as its string with no copy, hence the same address.
    EXPECT_EQ(KivFetchLiteral(&env, i1)->bytes, bytes1);
    EXPECT_EQ(KivRegisterLiteral(&env, bytes2, -1, LITERAL_ON_HEAP), i1);
    KivFreeCompileEnv(&env);
    EXPECT_EQ(EntriesFor("abc"), 0);
}

// Registers enough distinct strings to outgrow the environment's built-in array and to make both
// hash tables resize, then checks that nothing was lost or renumbered.
TEST_F(ByteCodeTest, LocalLiteralArrayGrowsAndTablesRehash)
{
    CompileEnv env;
    KivInitCompileEnv(interp, &env, "", 0, NULL, 0);
    std::vector<int> indexes;

    for (int i = 0; i < 300; i++) {
	std::string text = "lit" + std::to_string(i);
	indexes.push_back(KivRegisterLiteral(&env, text.data(),
		(int) text.size(), 0));
    }
    EXPECT_TRUE(env.mallocedLiteralArray);
    EXPECT_GT(env.localLitTable.numBuckets, 4);
    // Asking again for each string must give back its old index. A resize that dropped an entry or
    // put it in the wrong chain would create a duplicate here, and the total below would exceed
    // 300.
    for (int i = 0; i < 300; i++) {
	std::string text = "lit" + std::to_string(i);
	EXPECT_EQ(KivRegisterLiteral(&env, text.data(), (int) text.size(), 0),
		indexes[i]);
	EXPECT_EQ(Str(KivFetchLiteral(&env, indexes[i])), text);
    }
    EXPECT_EQ(env.literalArrayNext, 300);
    EXPECT_GE(IPtr()->literalTable.numBuckets, 64);
    KivFreeCompileEnv(&env);
    // One string stands for the rest: freeing an environment that was not packed into code must
    // release its global entries too.
    EXPECT_EQ(EntriesFor("lit7"), 0);
}

// Changes one part of the context at a time: the compile epoch, the namespace's resolver epoch,
// then the namespace itself. Each must lead to new code, while an unchanged context must return
// the same block.
TEST_F(ByteCodeTest, CompiledCodeIsReusedUntilItsContextChanges)
{
    Obj script("foo bar");
    ByteCode *codePtr = KivCompileObj(interp, script, NULL, 0);

    EXPECT_EQ(KivCompileObj(interp, script, NULL, 0), codePtr);
    IPtr()->compileEpoch++;
    ByteCode *afterEpoch = KivCompileObj(interp, script, NULL, 0);
    // Compares the recorded epoch and not the pointer, because a new block may be allocated at the
    // address of the one just freed.
    EXPECT_EQ(afterEpoch->compileEpoch, IPtr()->compileEpoch);
    EXPECT_EQ(KivCompileObj(interp, script, NULL, 0), afterEpoch);

    IPtr()->globalNs->resolverEpoch++;
    ByteCode *afterNsEpoch = KivCompileObj(interp, script, NULL, 0);
    EXPECT_EQ(afterNsEpoch->nsEpoch, IPtr()->globalNs->resolverEpoch);

    Namespace *otherPtr = (Namespace *) Kiv_CreateNamespace(interp,
	    "::other", NULL, NULL);
    CallFrame *framePtr = IPtr()->varFrame;
    framePtr->ns = otherPtr;
    ByteCode *inOther = KivCompileObj(interp, script, NULL, 0);
    EXPECT_EQ(inOther->nsPtr, otherPtr);
    framePtr->ns = IPtr()->globalNs;
    EXPECT_EQ(KivCompileObj(interp, script, NULL, 0)->nsPtr,
	    IPtr()->globalNs);
}

// Stale precompiled code is kept and its epoch brought up to date, where ordinary code would be
// thrown away and compiled again from source.
TEST_F(ByteCodeTest, PrecompiledCodeIsNeverRecompiled)
{
    Obj script("foo bar");
    ByteCode *codePtr = KivCompileObj(interp, script, NULL, 0);

    codePtr->flags |= KIV_BYTECODE_PRECOMPILED;
    IPtr()->compileEpoch += 3;
    EXPECT_EQ(KivCompileObj(interp, script, NULL, 0), codePtr);
    EXPECT_EQ(codePtr->compileEpoch, IPtr()->compileEpoch);
    Obj disassemble("::kiv::unsupported::disassemble");
    Obj type("script");
    // The command is called with the value itself because the flag lives in this value's compiled
    // code; a script string would produce a new value without it.
    Kiv_Obj *objv[] = {disassemble, type, script};
    EXPECT_EQ(Kiv_EvalObjv(interp, 3, objv, 0), KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
	    "may not disassemble prebuilt bytecode");
}

// Copying a script value carries over its string only. The copy starts without a type and is
// compiled separately when first needed.
TEST_F(ByteCodeTest, DuplicateHasNoCompiledCode)
{
    Obj script("foo bar");
    Compile(script);
    Obj copy(Kiv_DuplicateObj(script));

    EXPECT_EQ(copy->typePtr, nullptr);
    EXPECT_EQ(Str(copy), "foo bar");
    // Compilation needs an interpreter, so converting without one reports an error and does not
    // crash.
    EXPECT_EQ(Kiv_ConvertToType(NULL, copy, &kivByteCodeType), KIV_ERROR);
    EXPECT_EQ(Kiv_ConvertToType(interp, copy, &kivByteCodeType), KIV_OK);
    EXPECT_NE(KivFetchByteCode(copy), KivFetchByteCode(script));
}

// Compiled code refers to its interpreter through a handle that reads as null after deletion, so a
// script value can be kept, listed and freed later.
TEST_F(ByteCodeTest, CodeOutlivesItsInterpreter)
{
    Obj script("survivor arg");
    ByteCode *codePtr = Compile(script);
    Kiv_Obj *literal = codePtr->objArrayPtr[1];

    Kiv_DeleteInterp(interp);
    // Puts a live interpreter back into the fixture's member, which would otherwise be left
    // pointing at the deleted one.
    interp = Kiv_CreateInterp();
    EXPECT_EQ(KivHandleGet(codePtr->interpHandle), nullptr);
    EXPECT_EQ(Str(literal), "arg");
    // The interpreter's literal table is gone, so the compiled code is the only holder left.
    EXPECT_EQ(literal->refCount, 1);
    // Uses the raw listing, since Disassemble would mask the 0x0 this test looks for.
    Obj listing(KivDisassembleByteCodeObj(script));
    EXPECT_NE(Str(listing).find("interp 0x0 (epoch 0)"), std::string::npos)
	    << Str(listing);
}

TEST(CompiledScriptDeathTest, PrecompiledCodeOfAnotherInterpPanics)
{
    // The statement runs in a child process, so what it allocates does not reach the other tests.
    // Commas outside parentheses would split the macro's argument, which is why each variable has
    // its own declaration.
    EXPECT_DEATH({
	Kiv_Interp *a = Kiv_CreateInterp();
	Kiv_Interp *b = Kiv_CreateInterp();
	Kiv_Obj *script = Kiv_NewStringObj("x", -1);
	Kiv_IncrRefCount(script);
	KivCompileObj(a, script, NULL, 0)->flags |= KIV_BYTECODE_PRECOMPILED;
	KivCompileObj(b, script, NULL, 0);
    }, "Kiv_EvalObj: compiled script jumped interps");
}

TEST(CompiledScriptDeathTest, PackingAFreedEnvironmentPanics)
{
    // Freeing marks the environment as unusable, and packing it afterwards must stop at once
    // instead of reading released arrays. The expected text is a regular expression, hence the
    // escaped parentheses.
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	Kiv_Obj *value = Kiv_NewStringObj("x", -1);
	CompileEnv env;
	KivInitCompileEnv(interp, &env, "x", 1, NULL, 0);
	KivFreeCompileEnv(&env);
	KivInitByteCodeObj(value, &env);
    }, "KivInitByteCodeObj\\(\\) called on uninitialized CompileEnv");
    // The same rule for the other entry point: compiling into a freed environment also panics.
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	CompileEnv env;
	KivInitCompileEnv(interp, &env, "x", 1, NULL, 0);
	KivFreeCompileEnv(&env);
	KivCompileScript(interp, "x", 1, &env);
    }, "KivCompileScript\\(\\) called on uninitialized CompileEnv");
}

/*
 * Auxiliary data.
 */

TEST(AuxDataTypes, BuiltInTypesAreRegisteredAndCanBeReplaced)
{
    // Types are found by name and returned by address; an unknown name gives null.
    EXPECT_EQ(KivGetAuxDataType("ForeachInfo"), &kivForeachInfoType);
    EXPECT_EQ(KivGetAuxDataType("JumptableInfo"), &kivJumptableInfoType);
    EXPECT_EQ(KivGetAuxDataType("DictUpdateInfo"), &kivDictUpdateInfoType);
    EXPECT_EQ(KivGetAuxDataType("NoSuchInfo"), nullptr);

    // The registry stores this address and not a copy, as the check below shows, so the object is
    // static and outlives its registration.
    static const AuxDataType replacement = {
	"DictUpdateInfo", NULL, NULL, NULL
    };
    KivRegisterAuxDataType(&replacement);
    EXPECT_EQ(KivGetAuxDataType("DictUpdateInfo"), &replacement);
    // The registry is shared by the whole process, so the built-in type is registered again; a
    // later test would otherwise find one with no callbacks.
    KivRegisterAuxDataType(&kivDictUpdateInfoType);
    EXPECT_EQ(KivGetAuxDataType("DictUpdateInfo"), &kivDictUpdateInfoType);
}

// Builds data for a loop over two lists, the first with one variable (3) and the second with two
// (4 and 5). Temporaries 0 and 1 hold the lists and 2 the loop counter. The caller owns the result
// until it is attached to an environment or passed to the type's freeProc.
ForeachInfo *
NewForeachInfo()
{
    // The structure ends in an array of pointers, so the size is the offset of that array plus one
    // pointer for each list; the variable lists are sized the same way.
    ForeachInfo *infoPtr = (ForeachInfo *) Kiv_Alloc(
	    offsetof(ForeachInfo, varLists) + 2 * sizeof(ForeachVarList *));
    infoPtr->numLists = 2;
    infoPtr->firstValueTemp = 0;
    infoPtr->loopCtTemp = 2;
    infoPtr->varLists[0] = (ForeachVarList *) Kiv_Alloc(
	    offsetof(ForeachVarList, varIndexes) + sizeof(int));
    infoPtr->varLists[0]->numVars = 1;
    infoPtr->varLists[0]->varIndexes[0] = 3;
    infoPtr->varLists[1] = (ForeachVarList *) Kiv_Alloc(
	    offsetof(ForeachVarList, varIndexes) + 2 * sizeof(int));
    infoPtr->varLists[1]->numVars = 2;
    infoPtr->varLists[1]->varIndexes[0] = 4;
    infoPtr->varLists[1]->varIndexes[1] = 5;
    return infoPtr;
}

// Maps one-letter keys to jump distances: "a" to 10, "b" to 20 and so on in steps of ten. The
// distances count from the jump instruction, not from the start of the code.
JumptableInfo *
NewJumptableInfo(int entries)
{
    JumptableInfo *jtPtr = (JumptableInfo *) Kiv_Alloc(sizeof(JumptableInfo));
    Kiv_InitHashTable(&jtPtr->hashTable, KIV_STRING_KEYS);
    for (int i = 0; i < entries; i++) {
	int isNew;
	std::string key(1, (char) ('a' + i));
	Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&jtPtr->hashTable,
		key.c_str(), &isNew);
	Kiv_SetHashValue(hPtr, INT2PTR(10 * (i + 1)));
    }
    return jtPtr;
}

// Emits three instructions that refer to auxiliary items 0, 1 and 2, then checks how each is
// printed. The code is listed but not run, so the jump targets may lie beyond its 20 bytes.
TEST_F(ByteCodeTest, AuxiliaryItemsPrintInTheListing)
{
    Obj value("aux");
    CompileEnv env;
    // Room for the header and two variable indexes. The item is handed to the environment below,
    // and from there to the compiled code, so the test does not free it.
    DictUpdateInfo *duiPtr = (DictUpdateInfo *) Kiv_Alloc(
	    offsetof(DictUpdateInfo, varIndices) + 2 * sizeof(int));
    duiPtr->length = 2;
    duiPtr->varIndices[0] = 1;
    duiPtr->varIndices[1] = 7;

    KivInitCompileEnv(interp, &env, "aux", 3, NULL, 0);
    KivEmitInstruction(&env, INST_FOREACH_START4,
	    KivCreateAuxData(NewForeachInfo(), &kivForeachInfoType, &env), 0);
    KivEmitInstruction(&env, INST_JUMP_TABLE,
	    KivCreateAuxData(NewJumptableInfo(5), &kivJumptableInfoType, &env),
	    0);
    KivEmitInstruction(&env, INST_DICT_UPDATE_START, 9,
	    KivCreateAuxData(duiPtr, &kivDictUpdateInfoType, &env));
    KivEmitInstruction(&env, INST_DONE, 0, 0);
    KivInitByteCodeObj(value, &env);
    KivFreeCompileEnv(&env);
    std::string listing = Disassemble(value);

    EXPECT_NE(listing.find("    (0) foreach_start4 0 \n\t\t[data=[%v0, %v1], "
	    "loop=%v2,\n\t\t it%v0\t[%v3],\n\t\t it%v1\t[%v4, %v5]]\n"),
	    std::string::npos) << listing;
    EXPECT_NE(listing.find("    (10) dictUpdateStart %v9 2 \n\t\t[%v1, %v7]\n"),
	    std::string::npos) << listing;
    // The order of hash table entries is not fixed, so the pattern accepts the keys in any order
    // and pins down only the layout, with a line break after the third entry.
    std::regex table("    \\(5\\) jumpTable 1 \n\t\t\\[(\"[a-e]\"->pc [0-9]+, ){3}"
	    "\n\t\t\"[a-e]\"->pc [0-9]+, \"[a-e]\"->pc [0-9]+\\]\n");
    EXPECT_TRUE(std::regex_search(listing, table)) << listing;
    // Targets are printed as absolute positions: the jump sits at 5, so distance 10 becomes pc 15
    // and distance 50 becomes pc 55.
    EXPECT_NE(listing.find("\"a\"->pc 15"), std::string::npos);
    EXPECT_NE(listing.find("\"e\"->pc 55"), std::string::npos);
}

// Frees the original before reading the copy again, so a copy that shared a nested list or hash
// table would be caught using released memory.
TEST(AuxDataTypes, DuplicatesAreDeepCopies)
{
    ForeachInfo *infoPtr = NewForeachInfo();
    ForeachInfo *copyPtr = (ForeachInfo *) kivForeachInfoType.dupProc(infoPtr);

    EXPECT_NE(copyPtr->varLists[1], infoPtr->varLists[1]);
    EXPECT_EQ(copyPtr->varLists[1]->varIndexes[1], 5);
    kivForeachInfoType.freeProc(infoPtr);
    EXPECT_EQ(copyPtr->varLists[0]->varIndexes[0], 3);
    kivForeachInfoType.freeProc(copyPtr);

    JumptableInfo *jtPtr = NewJumptableInfo(3);
    JumptableInfo *jtCopy = (JumptableInfo *) kivJumptableInfoType.dupProc(jtPtr);
    kivJumptableInfoType.freeProc(jtPtr);
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&jtCopy->hashTable, "c");
    ASSERT_NE(hPtr, nullptr);
    // "c" is the third key, so its distance is 10 * 3 = 30.
    EXPECT_EQ(PTR2INT(Kiv_GetHashValue(hPtr)), 30);
    kivJumptableInfoType.freeProc(jtCopy);
}

/*
 * Exception ranges and jumps.
 */

TEST_F(ByteCodeTest, WidenedJumpMovesLaterCommandsAndRanges)
{
    CompileEnv env;
    JumpFixup fixup;
    KivInitCompileEnv(interp, &env, "", 0, NULL, 0);

    int outer = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, &env);
    KivExceptionRangeStarts(&env, outer);
    env.cmdMapPtr[0] = {0, -1, 0, -1};
    env.numCommands = 1;
    KivEmitInstruction(&env, INST_PUSH1,
	    KivRegisterLiteral(&env, (char *) "1", 1, 0), 0);
    // The push takes bytes 0 and 1, so this jump sits at offset 2 and the code after it, where the
    // inner range and second command begin, starts at 4.
    KivEmitForwardJump(&env, KIV_FALSE_JUMP, &fixup);
    int inner = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, &env);
    KivExceptionRangeStarts(&env, inner);
    env.cmdMapPtr[1] = {4, -1, 0, -1};
    env.numCommands = 2;
    for (int i = 0; i < 124; i++) {
	KivEmitInstruction(&env, INST_NOP, 0, 0);
    }
    // 4 + 124 nops puts the catch target at 128, past the jump, so it has to move as well.
    env.exceptArrayPtr[inner].catchOffset = CurrentOffsetForTest(&env);
    KivExceptionRangeEnds(&env, inner);
    int distance = (int) (env.codeNext - env.codeStart) - 2;
    ASSERT_EQ(distance, 126);
    KivEmitInstruction(&env, INST_NOP, 0, 0);
    KivEmitInstruction(&env, INST_NOP, 0, 0);
    // The two nops bring the distance to 128, one over the limit of 127, so the jump is widened
    // and the call returns 1.
    EXPECT_EQ(KivFixupForwardJump(&env, &fixup, distance + 2, 127), 1);

    EXPECT_EQ(env.codeStart[2], INST_JUMP_FALSE4);
    // The stored distance includes the jump's own growth: 128 + 3 = 131. From offset 2 that leads
    // to 133, the old end of the code at 130 plus 3.
    EXPECT_EQ(KivGetInt4AtPtr(env.codeStart + 3), 131);
    EXPECT_EQ(env.cmdMapPtr[0].codeOffset, 0);
    EXPECT_EQ(env.cmdMapPtr[1].codeOffset, 7);
    // The outer range and first command begin before the jump and stay at 0; the inner range and
    // second command go from 4 to 7, and the catch target from 128 to 131.
    EXPECT_EQ(env.exceptArrayPtr[outer].codeOffset, 0);
    EXPECT_EQ(env.exceptArrayPtr[inner].codeOffset, 7);
    EXPECT_EQ(env.exceptArrayPtr[inner].catchOffset, 131);
    // Levels count from 0 while the maximum depth counts open ranges, so two nested ranges give
    // level 1 and depth 2.
    EXPECT_EQ(env.exceptArrayPtr[inner].nestingLevel, 1);
    EXPECT_EQ(env.maxExceptDepth, 2);
    KivFreeCompileEnv(&env);
}

// The limit is inclusive: a distance of exactly 127 still fits a signed byte, so the jump is
// patched in place, the call returns 0 and no code moves.
TEST_F(ByteCodeTest, ShortJumpStaysShortUpTo127)
{
    CompileEnv env;
    JumpFixup fixup;
    KivInitCompileEnv(interp, &env, "", 0, NULL, 0);

    KivEmitForwardJump(&env, KIV_UNCONDITIONAL_JUMP, &fixup);
    // An unconditional jump tests no value, so it leaves the stack depth unchanged.
    EXPECT_EQ(env.currStackDepth, 0);
    EXPECT_EQ(KivFixupForwardJump(&env, &fixup, 127, 127), 0);
    EXPECT_EQ(env.codeStart[0], INST_JUMP1);
    EXPECT_EQ(KivGetInt1AtPtr(env.codeStart + 1), 127);
    EXPECT_EQ(env.codeNext - env.codeStart, 2);
    KivFreeCompileEnv(&env);
}

// Break and continue inside a loop are emitted before their targets are known, as five-byte
// placeholders. Finalizing the range turns each into a jump when there is a target, or into the
// plain instruction when there is none.
TEST_F(ByteCodeTest, LoopFixupsBecomeJumpsOrContinue)
{
    CompileEnv env;
    KivInitCompileEnv(interp, &env, "", 0, NULL, 0);

    int range = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, &env);
    KivExceptionRangeStarts(&env, range);
    ExceptionAux *auxPtr;
    ASSERT_EQ(KivGetInnermostExceptionRange(&env, KIV_BREAK, &auxPtr),
	    &env.exceptArrayPtr[range]);
    // Three breaks take offsets 0, 5 and 10, and the continue takes 15, which puts the end of the
    // loop at 20.
    for (int i = 0; i < 3; i++) {
	KivAddLoopBreakFixup(&env, auxPtr);
    }
    KivAddLoopContinueFixup(&env, auxPtr);
    KivExceptionRangeEnds(&env, range);
    // The break target must be set before finalizing, which reads it to compute the jumps. No
    // continue target is set, and that is what leaves the continue unresolved.
    env.exceptArrayPtr[range].breakOffset = CurrentOffsetForTest(&env);
    KivEmitInstruction(&env, INST_DONE, 0, 0);
    KivFinalizeLoopExceptionRange(&env, range);

    for (int i = 0; i < 3; i++) {
	EXPECT_EQ(env.codeStart[5 * i], INST_JUMP4);
	// Distances run from each jump to offset 20: 20, 15 and 10.
	EXPECT_EQ(KivGetInt4AtPtr(env.codeStart + 5 * i + 1), 20 - 5 * i);
    }
    // The unresolved continue is padded with four nops to fill its placeholder, so the code after
    // it keeps its offset and the computed jumps stay right.
    EXPECT_EQ(std::vector<int>(env.codeStart + 15, env.codeStart + 20),
	    std::vector<int>({INST_CONTINUE, INST_NOP, INST_NOP, INST_NOP,
	    INST_NOP}));
    // The list of pending breaks is released once they are patched, and a range that has ended is
    // no longer found as the innermost.
    EXPECT_EQ(auxPtr->breakTargets, nullptr);
    EXPECT_EQ(KivGetInnermostExceptionRange(&env, KIV_BREAK, NULL), nullptr);
    KivFreeCompileEnv(&env);
}

// With the inner loop marked as not supporting continue, a break still picks the inner range,
// while a continue passes over it to the outer one.
TEST_F(ByteCodeTest, ContinueSkipsRangesThatDoNotSupportIt)
{
    CompileEnv env;
    KivInitCompileEnv(interp, &env, "", 0, NULL, 0);
    int outer = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, &env);
    KivExceptionRangeStarts(&env, outer);
    int inner = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, &env);
    KivExceptionRangeStarts(&env, inner);
    env.exceptAuxArrayPtr[inner].supportsContinue = 0;

    EXPECT_EQ(KivGetInnermostExceptionRange(&env, KIV_BREAK, NULL),
	    &env.exceptArrayPtr[inner]);
    EXPECT_EQ(KivGetInnermostExceptionRange(&env, KIV_CONTINUE, NULL),
	    &env.exceptArrayPtr[outer]);
    KivFreeCompileEnv(&env);
}

// Break fixups and finalizing apply to loop ranges only; using a catch range for either is a
// programming error and panics.
TEST(ExceptionRangeDeathTest, MisuseOfRangesPanics)
{
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	CompileEnv env;
	KivInitCompileEnv(interp, &env, "", 0, NULL, 0);
	int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, &env);
	KivAddLoopBreakFixup(&env, &env.exceptAuxArrayPtr[range]);
    }, "trying to add 'break' fixup to full exception range");
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	CompileEnv env;
	KivInitCompileEnv(interp, &env, "", 0, NULL, 0);
	int range = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, &env);
	KivFinalizeLoopExceptionRange(&env, range);
    }, "trying to finalize a loop exception range");
}

/*
 * The disassembler.
 */

std::string
Fixture(const std::string &name)
{
    // The path is derived from this source file's location, so the fixtures are found whatever the
    // working directory, provided the source tree is present when the test runs.
    std::filesystem::path path = std::filesystem::path(__FILE__).parent_path()
	    / "fixtures" / name;
    std::ifstream in(path);
    // A file that cannot be opened fails here with its path, and the function still returns an
    // empty string, so the caller's comparison goes ahead.
    EXPECT_TRUE(in.is_open()) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The listings must match byte for byte after masking, so the fixtures hold 0xADDR where the
// disassembler prints an address.
TEST_F(ByteCodeTest, ListingsOfScriptsMatchTheirFixtures)
{
    const struct {
	const char *fixture;
	const char *script;
    } cases[] = {
	{"disassembleEmpty.txt", ""},
	{"disassembleTwoCommands.txt", "set a 1; puts $a"},
	{"disassembleNested.txt",
		"foo [bar $x] {*}$y\n# comment\nbaz \"a$b(c)d\"\t\"q\""},
	{"disassembleVariables.txt", "set {a b} ${x(y)} $::z $w([k])"},
    };

    for (const auto &c : cases) {
	Obj script(c.script);
	Compile(script);
	EXPECT_EQ(Disassemble(script), Fixture(c.fixture)) << c.fixture;
    }
}

// Builds code by hand to cover operand kinds and signs that short scripts would not readily
// produce. The value and the literal both contain tabs, newlines and quotes, so the listing's
// escaping is compared too.
TEST_F(ByteCodeTest, ListingOfRangesJumpsAndOperandKinds)
{
    Obj value("range\ttest\n\"q\"");
    CompileEnv env;
    KivInitCompileEnv(interp, &env, value->bytes, value->length, NULL, 0);

    int loop = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, &env);
    KivExceptionRangeStarts(&env, loop);
    KivEmitInstruction(&env, INST_START_COMMAND, 14, 3);
    // Jumps count from their own start: this one is at offset 9, so -9 leads back to 0, just as
    // -42 does for the jump4 at offset 42.
    KivEmitInstruction(&env, INST_JUMP1, -9, 0);
    KivEmitInstruction(&env, INST_LIST_RANGE_IMM, 2, -4);
    KivEmitInstruction(&env, INST_LIST_INDEX_IMM, -2, 0);
    KivEmitInstruction(&env, INST_INCR_SCALAR1_IMM, 3, -1);
    KivEmitInstruction(&env, INST_START_COMMAND, 9, 1);
    // The loop range covers bytes 0 to 36 (9 + 2 + 9 + 5 + 3 + 9 = 37), and the catch range starts
    // right after it at 37.
    KivExceptionRangeEnds(&env, loop);
    // The break and catch targets are arbitrary numbers for the listing to print; neither has to
    // fall on the start of an instruction, because this code is not run.
    env.exceptArrayPtr[loop].breakOffset = 40;
    int catchRange = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, &env);
    KivExceptionRangeStarts(&env, catchRange);
    KivEmitInstruction(&env, INST_BEGIN_CATCH4, catchRange, 0);
    KivEmitInstruction(&env, INST_JUMP4, -42, 0);
    KivExceptionRangeEnds(&env, catchRange);
    env.exceptArrayPtr[catchRange].catchOffset = 44;
    KivEmitInstruction(&env, INST_PUSH1,
	    KivRegisterLiteral(&env, (char *) "a\tb\"c\n", -1, 0), 0);
    KivEmitInstruction(&env, INST_DONE, 0, 0);
    KivInitByteCodeObj(value, &env);
    KivFreeCompileEnv(&env);

    EXPECT_EQ(Disassemble(value), Fixture("disassembleRanges.txt"));
}

// Runs the command with missing, unknown and incomplete arguments and compares whole messages. The
// lone "s" also shows that a type may be abbreviated, since the usage text names it in full as
// script.
TEST_F(ByteCodeTest, DisassembleCommandChecksItsArguments)
{
    const struct {
	const char *script;
	int code;
	const char *result;
    } cases[] = {
	{"::kiv::unsupported::disassemble", KIV_ERROR,
		"wrong # args: should be \"::kiv::unsupported::disassemble "
		"type ...\""},
	{"::kiv::unsupported::disassemble bogus x", KIV_ERROR,
		"bad type \"bogus\": must be lambda, method, objmethod, proc, "
		"or script"},
	{"::kiv::unsupported::disassemble s", KIV_ERROR,
		"wrong # args: should be \"::kiv::unsupported::disassemble "
		"script script\""},
	{"::kiv::unsupported::disassemble method a", KIV_ERROR,
		"wrong # args: should be \"::kiv::unsupported::disassemble "
		"method className methodName\""},
	{"::kiv::unsupported::disassemble proc nosuch", KIV_ERROR,
		"\"nosuch\" isn't a procedure"},
    };

    for (const auto &c : cases) {
	// Eval must come before the check of `code`, which holds the completion code of the latest
	// evaluation.
	EXPECT_EQ(Eval(c.script), c.result) << c.script;
	EXPECT_EQ(code, c.code) << c.script;
    }
    std::string listing = Eval("::kiv::unsupported::disassemble script "
	    "{a b}");
    EXPECT_EQ(code, KIV_OK);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix; the address after it varies and is left out.
    EXPECT_EQ(listing.rfind("ByteCode 0x", 0), 0u) << listing;
    EXPECT_NE(listing.find("  Command 1: \"a b\""), std::string::npos);
}

} // namespace
