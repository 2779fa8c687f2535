/*
 * compileTest.cpp --
 *
 *	Tests of the script compiler: the code of scripts, words,
 *	substitutions and {*} expansion; invocations by word count; the
 *	hand-off to command compile procedures and its fall-back; syntax
 *	errors; compiled locals of procedure bodies; line records; and the
 *	peephole optimiser.
 */

#include "kivCompile.h"
#include "kivTest.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

/* One decoded instruction: opcode and operands. */
struct Inst {
    // kivInstructionTable row of the instruction. An operand the instruction lacks stays 0, so
    // Inst{INST_POP} equals a decoded pop.
    int op;
    int op1 = 0;
    int op2 = 0;
    bool operator==(const Inst &other) const {
	return op == other.op && op1 == other.op1 && op2 == other.op2;
    }
};

// Found by the test library when an expectation fails, so that a mismatch prints instruction names
// instead of raw bytes.
std::ostream &
operator<<(std::ostream &os, const Inst &inst)
{
    return os << kivInstructionTable[inst.op].name << "(" << inst.op1 << ","
	    << inst.op2 << ")";
}

// Reads one operand in the width and signedness its type asks for. Types not listed here are read
// as four-byte signed integers, so a new one-byte type needs a case both here and in Decode's
// step.
int
ReadOperand(const unsigned char *p, InstOperandType type)
{
    switch (type) {
    case OPERAND_INT1:
	return KivGetInt1AtPtr(p);
    case OPERAND_UINT1: case OPERAND_LVT1:
	return (int) KivGetUInt1AtPtr(p);
    default:
	return KivGetInt4AtPtr(p);
    }
}

// Turns the bytes in [pc, end) into a list that tests can compare. The range must hold whole
// instructions, since only the start of each one is checked against end.
std::vector<Inst>
Decode(const unsigned char *pc, const unsigned char *end)
{
    std::vector<Inst> insts;

    while (pc < end) {
	const InstructionDesc &d = kivInstructionTable[*pc];
	Inst inst{*pc};
	const unsigned char *p = pc + 1;
	for (int i = 0; i < d.numOperands; i++) {
	    // The first operand goes to op1 and a later one to op2; Inst has room for two.
	    int value = ReadOperand(p, d.opTypes[i]);
	    (i == 0 ? inst.op1 : inst.op2) = value;
	    p += (d.opTypes[i] == OPERAND_INT1 || d.opTypes[i] == OPERAND_UINT1
		    || d.opTypes[i] == OPERAND_LVT1) ? 1 : 4;
	}
	insts.push_back(inst);
	// The table's size moves pc on, not p, so the walk relies on numBytes covering the opcode and
	// its operands.
	pc += d.numBytes;
    }
    return insts;
}

/*
 * The compile procedure of the test commands: it runs whatever the test
 * installed.
 */

std::function<int(Kiv_Interp *, Kiv_Parse *, CompileEnv *)> compileHook;
// Counts run-time invocations, which lets a test tell a command that was invoked from one whose
// compile procedure replaced it.
int objProcCalls = 0;

// A plain function is needed for the compileProc field, so this one forwards to compileHook, which
// may be a lambda. The hook must be set by then: calling an empty std::function throws.
int
HookCompileProc(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    return compileHook(interp, parsePtr, envPtr);
}

// The result carries objc, the command name included, so "ccmd a" gives "invoked 2".
int
CountingCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const[])
{
    objProcCalls++;
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("invoked %d", objc));
    return KIV_OK;
}

class CompileTest : public kivtest::InterpTest {
  protected:
    // The counter and the hook are globals that outlive a fixture, so both are reset here;
    // otherwise one test's hook would still be in place for the next.
    void SetUp() override {
	kivtest::InterpTest::SetUp();
	objProcCalls = 0;
	// The default hook emits a single push. That leaves one value on the stack, as an invocation
	// would, so the surrounding code stays balanced.
	compileHook = [](Kiv_Interp *, Kiv_Parse *, CompileEnv *envPtr) {
	    KivEmitPush(KivRegisterLiteral(envPtr, (char *) "compiled", -1, 0),
		    envPtr);
	    return KIV_OK;
	};
	// Kiv_CreateObjCommand takes no compile procedure, so its token is cast to Command and the
	// field is set directly. This must come before a test compiles a script that names ccmd.
	cmdPtr = (Command *) Kiv_CreateObjCommand(interp, "ccmd", CountingCmd,
		NULL, NULL);
	cmdPtr->compileProc = HookCompileProc;
    }

    Interp *IPtr() { return (Interp *) interp; }

    // Compiles the value's string and returns the code attached to that value. Keep the value
    // alive while the pointer is in use.
    ByteCode *Compile(Kiv_Obj *objPtr) {
	EXPECT_EQ(KivSetByteCodeFromAny(interp, objPtr, NULL, NULL), KIV_OK);
	return KivFetchByteCode(objPtr);
    }

    // The instructions are copied out before value goes out of scope, so the list stays usable
    // after the code is gone.
    std::vector<Inst> Code(const std::string &script) {
	Obj value(script);
	ByteCode *codePtr = Compile(value);
	return Decode(codePtr->codeStart,
		codePtr->codeStart + codePtr->numCodeBytes);
    }

    // Returns the result as a string and leaves the completion code in the fixture's code.
    std::string EvalObj(const std::string &script) {
	Obj value(script);
	code = Kiv_EvalObjEx(interp, value, 0);
	return Str(Kiv_GetObjResult(interp));
    }

    Command *cmdPtr = nullptr;
};

// White space, comments and bare separators all count as no command, yet the code must still leave
// a result, so literal 0, the empty string, is pushed before done.
TEST_F(CompileTest, EmptyScriptPushesTheEmptyString)
{
    for (const char *script : {"", "  \n\t", "# only a comment\n", ";;\n;"}) {
	Obj value(script);
	ByteCode *codePtr = Compile(value);
	EXPECT_EQ(Decode(codePtr->codeStart, codePtr->codeStart
		+ codePtr->numCodeBytes), (std::vector<Inst>{{INST_PUSH1, 0},
		{INST_DONE}})) << script;
	EXPECT_EQ(Str(codePtr->objArrayPtr[0]), "");
	EXPECT_EQ(codePtr->numCommands, 0);
    }
}

TEST_F(CompileTest, LastCommandGivesTheResultAndBlankCommandsGiveNoCode)
{
    // The pop stands between the two commands only. The last one keeps its value for done, and the
    // blank commands and comments add neither code nor an extra pop.
    EXPECT_EQ(Code("# c\n\na b\n;; # d\nc\n"), (std::vector<Inst>{
	    {INST_PUSH1, 0}, {INST_PUSH1, 1}, {INST_INVOKE_STK1, 2}, {INST_POP},
	    {INST_PUSH1, 2}, {INST_INVOKE_STK1, 1}, {INST_DONE}}));
    EXPECT_EQ(EvalObj("set a 5; set b 6"), "6");
}

// The operand of invokeStk1 is one unsigned byte, so 255 words still fit and 256 need invokeStk4.
// The words are all different, so word n is literal n, and the same limit shows in the pushes:
// literal 255 takes push1 and literal 256 takes push4.
TEST_F(CompileTest, InvocationOperandFollowsTheWordCount)
{
    std::string words255 = "x", words256 = "x";
    for (int i = 1; i < 255; i++) {
	words255 += " a" + std::to_string(i);
    }
    words256 = words255 + " last";
    std::vector<Inst> code255 = Code(words255), code256 = Code(words256);

    // The last instruction is done, so the invocation is the one before it.
    EXPECT_EQ(code255[code255.size() - 2], (Inst{INST_INVOKE_STK1, 255}));
    EXPECT_EQ(code256[code256.size() - 2], (Inst{INST_INVOKE_STK4, 256}));
    EXPECT_EQ(code256[255], (Inst{INST_PUSH1, 255}));
    std::vector<Inst> code257 = Code(words256 + " more");
    EXPECT_EQ(code257[256], (Inst{INST_PUSH4, 256}));
    EXPECT_EQ(code257[257], (Inst{INST_INVOKE_STK4, 257}));
}

// Concat1 has a one-byte count, so 300 parts take two steps: the first joins 255 parts into one,
// and the second joins that value with the 45 left over, which makes 46.
TEST_F(CompileTest, ManyPartsAreJoinedIn255s)
{
    std::string word;
    for (int i = 0; i < 300; i++) {
	word += (i % 2) ? "-" : "$v";
    }
    std::vector<Inst> code = Code("x " + word);
    std::vector<Inst> concats;
    for (const Inst &inst : code) {
	if (inst.op == INST_CONCAT1) {
	    concats.push_back(inst);
	}
    }
    EXPECT_EQ(concats, (std::vector<Inst>{{INST_CONCAT1, 255},
	    {INST_CONCAT1, 46}}));
}

TEST_F(CompileTest, WordsAndSubstitutions)
{
    // Each distinct literal gets the next index: x 0, a 1, v 2, i 3, b 4, y 5, w(z) 6, ::g 7.
    // $v(i) pushes name and element apart for loadArrayStk, while the braced ${w(z)} pushes its
    // whole name once for loadStk.
    EXPECT_EQ(Code("x a$v(i)b [y] ${w(z)} $::g"), (std::vector<Inst>{
	    {INST_PUSH1, 0},
	    {INST_PUSH1, 1}, {INST_PUSH1, 2}, {INST_PUSH1, 3},
	    {INST_LOAD_ARRAY_STK}, {INST_PUSH1, 4}, {INST_CONCAT1, 3},
	    {INST_PUSH1, 5}, {INST_INVOKE_STK1, 1},
	    {INST_PUSH1, 6}, {INST_LOAD_STK},
	    {INST_PUSH1, 7}, {INST_LOAD_STK},
	    {INST_INVOKE_STK1, 5}, {INST_DONE}}));
    // Expansion of a literal list is done while compiling: {*}{} adds no word and {*}{p q} adds
    // two, so the invocation has x, two empty words, p and q, five in all. Both empty words share
    // literal 1.
    EXPECT_EQ(Code("x \"\" [] {*}{} {*}{p q}"), (std::vector<Inst>{
	    {INST_PUSH1, 0}, {INST_PUSH1, 1}, {INST_PUSH1, 1},
	    {INST_PUSH1, 2}, {INST_PUSH1, 3}, {INST_INVOKE_STK1, 5},
	    {INST_DONE}}));
    // With no word left there is nothing to invoke, so the code is that of an empty script.
    EXPECT_EQ(Code("{*}{}"), (std::vector<Inst>{{INST_PUSH1, 0},
	    {INST_DONE}}));
}

// The operand of expandStkTop is the stack depth known to the compiler, with an expanded word
// counted as one value. After x and $a it is 2. Then b makes 3, and y and $c of the nested command
// make 5, which is also the maximum depth.
TEST_F(CompileTest, ExpansionTracksTheStackDepth)
{
    Obj value("x {*}$a b [y {*}$c]");
    ByteCode *codePtr = Compile(value);
    std::vector<Inst> code = Decode(codePtr->codeStart, codePtr->codeStart
	    + codePtr->numCodeBytes);

    EXPECT_EQ(code, (std::vector<Inst>{
	    {INST_EXPAND_START}, {INST_PUSH1, 0}, {INST_PUSH1, 1},
	    {INST_LOAD_STK}, {INST_EXPAND_STK_TOP, 2}, {INST_PUSH1, 2},
	    {INST_EXPAND_START}, {INST_PUSH1, 3}, {INST_PUSH1, 4},
	    {INST_LOAD_STK}, {INST_EXPAND_STK_TOP, 5}, {INST_INVOKE_EXPANDED},
	    {INST_INVOKE_EXPANDED}, {INST_DONE}}));
    EXPECT_EQ(codePtr->maxStackDepth, 5);
}

// Compilation itself succeeds and leaves the interpreter's result empty; the error is raised when
// the code runs. Commands before the bad one therefore still take effect, here x, which is invoked
// once.
TEST_F(CompileTest, SyntaxErrorCompilesToCodeThatRaisesIt)
{
    Obj value("x a\ny {b");
    ByteCode *codePtr = Compile(value);
    std::vector<Inst> code = Decode(codePtr->codeStart, codePtr->codeStart
	    + codePtr->numCodeBytes);

    EXPECT_EQ(code, (std::vector<Inst>{{INST_PUSH1, 0}, {INST_PUSH1, 1},
	    {INST_INVOKE_STK1, 2}, {INST_POP}, {INST_PUSH1, 2},
	    {INST_PUSH1, 3}, {INST_SYNTAX, KIV_ERROR, 0}, {INST_DONE}}));
    EXPECT_EQ(Str(codePtr->objArrayPtr[2]), "missing close-brace");
    // The single reference shows that the second value pushed for the syntax instruction is not
    // shared with other holders.
    EXPECT_EQ(codePtr->objArrayPtr[3]->refCount, 1);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "");

    Kiv_CreateObjCommand(interp, "x", CountingCmd, NULL, NULL);
    EXPECT_EQ(Kiv_EvalObjEx(interp, value, 0), KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "missing close-brace");
    EXPECT_EQ(objProcCalls, 1);
    EXPECT_EQ(std::string(Kiv_GetVar(interp, "errorInfo", KIV_GLOBAL_ONLY)),
	    "missing close-brace\n    while executing\n\"y {\"");
    // The bad command starts on the script's second line, and the error keeps that line although
    // it was found while compiling.
    EXPECT_EQ(Kiv_GetErrorLine(interp), 2);
}

TEST_F(CompileTest, CompileProcedureReplacesTheInvocation)
{
    EXPECT_EQ(Code("ccmd a b"), (std::vector<Inst>{{INST_PUSH1, 0},
	    {INST_DONE}}));
    EXPECT_EQ(EvalObj("ccmd a b"), "compiled");
    EXPECT_EQ(objProcCalls, 0);

    /* After another command it gets its own startCommand. */
    std::vector<Inst> code = Code("x; ccmd; ccmd");
    // The first operand of startCommand is the length of the command's code with startCommand
    // itself: 9 bytes plus 2 for the push gives 11. The second is the number of commands that
    // begin there.
    EXPECT_EQ(code, (std::vector<Inst>{{INST_PUSH1, 0}, {INST_INVOKE_STK1, 1},
	    {INST_POP}, {INST_START_COMMAND, 11, 1}, {INST_PUSH1, 1},
	    {INST_POP}, {INST_START_COMMAND, 11, 1}, {INST_PUSH1, 1},
	    {INST_DONE}}));
}

// The outer ccmd adds no code of its own before its argument, so both commands begin at the same
// byte. One startCommand covers them, with a count of 2, and no second one precedes the push of
// "leaf".
TEST_F(CompileTest, NestedCompiledCommandsShareOneStartCommand)
{
    compileHook = [](Kiv_Interp *interp, Kiv_Parse *parsePtr,
	    CompileEnv *envPtr) {
	// Steps over the first word's token and its components to the second word. With a one-word
	// command this points past the last word, so it is used only after the wordCount check.
	Kiv_Token *tokenPtr = parsePtr->tokens + parsePtr->tokens->componentCount
		+ 1;
	if (parsePtr->wordCount == 2) {
	    KivCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount,
		    envPtr);
	} else {
	    KivEmitPush(KivRegisterLiteral(envPtr, (char *) "leaf", -1, 0),
		    envPtr);
	}
	return KIV_OK;
    };
    std::vector<Inst> code = Code("x; ccmd [ccmd]");
    EXPECT_EQ(code[3], (Inst{INST_START_COMMAND, 11, 2}));
    EXPECT_EQ(code[4], (Inst{INST_PUSH1, 1}));
}

// KIV_ERROR from a compile procedure means that it declines, not that the script is wrong. What it
// has emitted by then must be taken back: neither the two nops nor the exception range may remain,
// and the command is still counted once.
TEST_F(CompileTest, DeclinedCompileFallsBackToAnInvocation)
{
    compileHook = [](Kiv_Interp *, Kiv_Parse *, CompileEnv *envPtr) {
	KivEmitInstruction(envPtr, INST_NOP, 0, 0);
	KivEmitInstruction(envPtr, INST_NOP, 0, 0);
	KivCreateExceptRange(LOOP_EXCEPTION_RANGE, envPtr);
	return KIV_ERROR;
    };
    Obj value("x; ccmd a");
    ByteCode *codePtr = Compile(value);
    Kiv_CreateObjCommand(interp, "x", CountingCmd, NULL, NULL);

    EXPECT_EQ(Decode(codePtr->codeStart, codePtr->codeStart
	    + codePtr->numCodeBytes), (std::vector<Inst>{{INST_PUSH1, 0},
	    {INST_INVOKE_STK1, 1}, {INST_POP}, {INST_PUSH1, 1},
	    {INST_PUSH1, 2}, {INST_INVOKE_STK1, 2}, {INST_DONE}}));
    EXPECT_EQ(codePtr->numExceptRanges, 0);
    EXPECT_EQ(codePtr->numCommands, 2);
    EXPECT_EQ(EvalObj("x; ccmd a"), "invoked 2");
}

// Each flag is cleared again before the next case, so that a plain invocation can be put down to
// one cause at a time.
TEST_F(CompileTest, CompileProcedureIsSkippedWhenItMustNotApply)
{
    std::vector<Inst> invocation{{INST_PUSH1, 0}, {INST_PUSH1, 1},
	    {INST_INVOKE_STK1, 2}, {INST_DONE}};

    cmdPtr->flags |= CMD_EXEC_TRACED;
    EXPECT_EQ(Code("ccmd a"), invocation);
    cmdPtr->flags &= ~CMD_EXEC_TRACED;
    IPtr()->flags |= DONT_COMPILE_CMDS_INLINE;
    EXPECT_EQ(Code("ccmd a"), invocation);
    IPtr()->flags &= ~DONT_COMPILE_CMDS_INLINE;

    // An expanded word hides the number of arguments from a compile procedure, so the command is
    // invoked unless it carries CMD_COMPILES_EXPANSION.
    EXPECT_EQ(Code("ccmd {*}$a")[0], (Inst{INST_EXPAND_START}));
    cmdPtr->flags |= CMD_COMPILES_EXPANSION;
    EXPECT_EQ(Code("ccmd {*}$a"), (std::vector<Inst>{{INST_PUSH1, 0},
	    {INST_DONE}}));
}

// The literal word gives no code at all. [x] and $y are still evaluated, since a call or a
// variable read can have effects or fail, and each value is popped before literal 2 is pushed as
// the result.
TEST_F(CompileTest, NoOpCompilesOnlyTheSideEffects)
{
    cmdPtr->compileProc = KivCompileNoOp;
    EXPECT_EQ(Code("ccmd plain [x] $y"), (std::vector<Inst>{
	    {INST_PUSH1, 0}, {INST_INVOKE_STK1, 1}, {INST_POP},
	    {INST_PUSH1, 1}, {INST_LOAD_STK}, {INST_POP}, {INST_PUSH1, 2},
	    {INST_DONE}}));
}

// A braced script is fixed text and is compiled in place. The text of $s is known only when the
// code runs, so its value is loaded and handed to evalStk.
TEST_F(CompileTest, ScriptWordsCompileInlineOrEvaluateAtRunTime)
{
    compileHook = [](Kiv_Interp *interp, Kiv_Parse *parsePtr,
	    CompileEnv *envPtr) {
	Kiv_Token *tokenPtr = parsePtr->tokens + parsePtr->tokens->componentCount
		+ 1;
	KivCompileCmdWord(interp, tokenPtr + 1, tokenPtr->componentCount,
		envPtr);
	return KIV_OK;
    };
    EXPECT_EQ(Code("ccmd {x y}"), (std::vector<Inst>{{INST_PUSH1, 0},
	    {INST_PUSH1, 1}, {INST_INVOKE_STK1, 2}, {INST_DONE}}));
    EXPECT_EQ(Code("ccmd $s"), (std::vector<Inst>{{INST_PUSH1, 0},
	    {INST_LOAD_STK}, {INST_EVAL_STK}, {INST_DONE}}));
}

// Braces and backslash sequences can be resolved without running anything, so "x\ty" yields a real
// tab. For a$b the answer is 0 and the value stays empty: not even the leading a is left in it.
TEST_F(CompileTest, KnownWordsAtCompileTime)
{
    Kiv_Parse parse;
    const char *script = "w {a b} \"x\\ty\" a$b";
    ASSERT_EQ(Kiv_ParseCommand(NULL, script, -1, 0, &parse), KIV_OK);
    Kiv_Token *tokenPtr = parse.tokens;
    std::vector<std::string> values;
    std::vector<int> known;
    for (int i = 0; i < parse.wordCount; i++) {
	Obj value(Kiv_NewObj());
	known.push_back(KivWordKnownAtCompileTime(tokenPtr, value));
	values.push_back(Str(value));
	// componentCount covers all tokens nested in the word, so adding one for the word's own token
	// reaches the next word.
	tokenPtr += tokenPtr->componentCount + 1;
    }
    // Freed after the loop, because tokenPtr walks tokens that belong to the parse.
    Kiv_FreeParse(&parse);
    EXPECT_EQ(known, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(values, (std::vector<std::string>{"w", "a b", "x\ty", ""}));
}

// Plain names get slots in order of first use, a 0 and c 1, and later uses share them. ${b(c)} and
// $::d get no slot and are loaded by name.
TEST_F(CompileTest, ProcedureBodiesGetCompiledLocals)
{
    Proc proc;
    memset(&proc, 0, sizeof(proc));
    // The listing below prints this count as "refCt 1".
    proc.refCount = 1;
    IPtr()->compiledProc = &proc;
    Obj body("x $a(i) ${b(c)} $c $::d [y $c] $a");
    ByteCode *codePtr = Compile(body);

    // Compiling uses up compiledProc, so the next script compiled does not become a body of the
    // same procedure.
    EXPECT_EQ(IPtr()->compiledProc, nullptr);
    EXPECT_EQ(codePtr->procPtr, &proc);
    EXPECT_EQ(proc.numCompiledLocals, 2);
    ASSERT_NE(proc.firstLocal, nullptr);
    EXPECT_STREQ(proc.firstLocal->name, "a");
    EXPECT_STREQ(proc.lastLocal->name, "c");
    EXPECT_EQ(Decode(codePtr->codeStart, codePtr->codeStart
	    + codePtr->numCodeBytes), (std::vector<Inst>{{INST_PUSH1, 0},
	    {INST_PUSH1, 1}, {INST_LOAD_ARRAY1, 0}, {INST_PUSH1, 2},
	    {INST_LOAD_STK}, {INST_LOAD_SCALAR1, 1}, {INST_PUSH1, 3},
	    {INST_LOAD_STK}, {INST_PUSH1, 4}, {INST_LOAD_SCALAR1, 1},
	    {INST_INVOKE_STK1, 2}, {INST_LOAD_SCALAR1, 0},
	    {INST_INVOKE_STK1, 7}, {INST_DONE}}));

    Obj listing(KivDisassembleByteCodeObj(body));
    std::string text = Str(listing);
    EXPECT_NE(text.find(", refCt 1, args 0, compiled locals 2\n"
	    "      slot 0, scalar, \"a\"\n      slot 1, scalar, \"c\"\n"),
	    std::string::npos) << text;
    EXPECT_NE(text.find("loadScalar1 %v1 \t# var \"c\"\n"), std::string::npos)
	    << text;

    // The code refers to proc, so it is dropped before the locals are freed. Proc lives on the
    // stack here, which leaves its list of locals to the test.
    KivFreeIntRep(body.get());
    for (CompiledLocal *localPtr = proc.firstLocal; localPtr != NULL;) {
	CompiledLocal *nextPtr = localPtr->next;
	Kiv_Free((char *) localPtr);
	localPtr = nextPtr;
    }
}

// The namespace must be ::kiv or lie below it. "::kivvy" begins with the same five characters but
// is another namespace, so its bodies keep startCommand.
TEST_F(CompileTest, BodiesOfKivNamespaceProceduresHaveNoStartCommand)
{
    Namespace kivNs, otherNs;
    memset(&kivNs, 0, sizeof(kivNs));
    memset(&otherNs, 0, sizeof(otherNs));
    kivNs.fullName = (char *) "::kiv::util";
    otherNs.fullName = (char *) "::kivvy";
    Command procCmd;
    memset(&procCmd, 0, sizeof(procCmd));
    Proc proc;
    memset(&proc, 0, sizeof(proc));
    proc.cmd = &procCmd;

    procCmd.ns = &kivNs;
    IPtr()->compiledProc = &proc;
    Obj body("x; ccmd");
    ByteCode *codePtr = Compile(body);
    EXPECT_EQ(Decode(codePtr->codeStart, codePtr->codeStart
	    + codePtr->numCodeBytes), (std::vector<Inst>{{INST_PUSH1, 0},
	    {INST_INVOKE_STK1, 1}, {INST_POP}, {INST_PUSH1, 1}, {INST_DONE}}));
    EXPECT_EQ(codePtr->procPtr, &proc);
    EXPECT_EQ(IPtr()->compiledProc, nullptr);
    procCmd.ns = &otherNs;
    // Set again because the first compilation cleared it.
    IPtr()->compiledProc = &proc;
    EXPECT_EQ(Code("x; ccmd")[3], (Inst{INST_START_COMMAND, 11, 1}));
}

TEST_F(CompileTest, TemporariesAreAlwaysNew)
{
    Proc proc;
    memset(&proc, 0, sizeof(proc));
    CompileEnv env;
    // Must precede KivInitCompileEnv, which receives no procedure as an argument.
    IPtr()->compiledProc = &proc;
    KivInitCompileEnv(interp, &env, "", 0, NULL, 0);

    // The third argument asks for creation: without it an unknown name gives -1. A NULL name asks
    // for a temporary and gets a new slot each time even with 0 there, so v ends up in slot 2.
    EXPECT_EQ(KivFindCompiledLocal("v", 1, 0, &env), -1);
    EXPECT_EQ(KivFindCompiledLocal(NULL, 0, 0, &env), 0);
    EXPECT_EQ(KivFindCompiledLocal(NULL, 0, 0, &env), 1);
    EXPECT_EQ(KivFindCompiledLocal("v", 1, 1, &env), 2);
    EXPECT_EQ(KivFindCompiledLocal("v", 1, 0, &env), 2);
    EXPECT_EQ(proc.firstLocal->flags, VF_TEMPORARY);
    KivFreeCompileEnv(&env);
    for (CompiledLocal *localPtr = proc.firstLocal; localPtr != NULL;) {
	CompiledLocal *nextPtr = localPtr->next;
	Kiv_Free((char *) localPtr);
	localPtr = nextPtr;
    }
}

// Records follow the source order of the commands: a, b, c, y, f. Each holds one line per word, or
// -1 for a word that is not literal, so b has 2 for itself, -1 for the bracketed word and 4 for e,
// which the continued line puts there.
TEST_F(CompileTest, LineRecordsKeepTheLinesOfLiteralWords)
{
    Obj value("a\nb [c x\ny] \\\n e\n\nf");
    ByteCode *codePtr = Compile(value);
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(IPtr()->lineBCPtr,
	    (char *) codePtr);
    ASSERT_NE(hPtr, nullptr);
    WordLineRecord *eclPtr = (WordLineRecord *) Kiv_GetHashValue(hPtr);

    EXPECT_EQ(eclPtr->type, LOC_BC);
    EXPECT_EQ(eclPtr->start, 1);
    ASSERT_EQ(eclPtr->nloc, 5);
    std::vector<std::vector<int>> lines;
    std::vector<int> offsets;
    for (int i = 0; i < eclPtr->nloc; i++) {
	lines.emplace_back(eclPtr->loc[i].line, eclPtr->loc[i].line
		+ eclPtr->loc[i].nline);
	offsets.push_back(eclPtr->loc[i].srcOffset);
	EXPECT_EQ(eclPtr->loc[i].next, nullptr);
    }
    EXPECT_EQ(offsets, (std::vector<int>{0, 2, 5, 9, 18}));
    EXPECT_EQ(lines, (std::vector<std::vector<int>>{{1}, {2, -1, 4}, {2, 2},
	    {3}, {6}}));

    LocationFrame loc;
    memset(&loc, 0, sizeof(loc));
    loc.type = LOC_BC;
    loc.codePtr = codePtr;
    // Byte 16 is the invocation of y: a takes 5 bytes with its pop, the push of b 2, "c x" 7 with
    // its pop, and the push of y 2.
    loc.pc = codePtr->codeStart + 16;
    KivGetSrcInfoForPc(&loc);
    EXPECT_EQ(std::string(loc.cmd, loc.len), "y");
    EXPECT_EQ(loc.nline, 1);
    EXPECT_EQ(loc.line[0], 3);
    // Cleared so that the first answer cannot pass for the second. Byte 20 is the invocation of b,
    // after y's invocation and the push of e.
    loc.cmd = NULL;
    loc.pc = codePtr->codeStart + 20;
    KivGetSrcInfoForPc(&loc);
    EXPECT_EQ(std::string(loc.cmd, loc.len), "b [c x\ny] \\\n e");
    EXPECT_EQ(loc.line[2], 4);
}

/*
 * The optimiser, on code built by hand.
 */

class OptimizeTest : public CompileTest {
  protected:
    // The environment has to exist before literals can be registered in it. The two indices let
    // tests push an empty and a non-empty string.
    void SetUp() override {
	CompileTest::SetUp();
	KivInitCompileEnv(interp, &env, "", 0, NULL, 0);
	empty = KivRegisterLiteral(&env, (char *) "", 0, 0);
	text = KivRegisterLiteral(&env, (char *) "t", 1, 0);
    }
    // The environment was set up with the interpreter, so it is freed before the base class takes
    // that down.
    void TearDown() override {
	KivFreeCompileEnv(&env);
	CompileTest::TearDown();
    }
    void Emit(int op, int op1 = 0, int op2 = 0) {
	KivEmitInstruction(&env, op, op1, op2);
    }
    // Optimises env in place and decodes up to codeNext, so code cut off at the end shows as a
    // shorter list.
    std::vector<Inst> Optimized() {
	KivOptimizeBytecode(&env);
	return Decode(env.codeStart, env.codeNext);
    }
    CompileEnv env;
    int empty = 0, text = 0;
};

// Removed code is overwritten with one nop per byte, which keeps all offsets valid. Push and pop
// give 3 nops. The empty push, the nop and concat1 give 5, as joining "" to one value changes
// nothing, and the conversion before add gives 1.
TEST_F(OptimizeTest, PairsWithoutEffectBecomeNops)
{
    Emit(INST_PUSH1, text);
    Emit(INST_POP);
    Emit(INST_PUSH1, text);
    Emit(INST_PUSH1, empty);
    Emit(INST_NOP);
    Emit(INST_CONCAT1, 2);
    Emit(INST_TRY_CVT_TO_NUMERIC);
    Emit(INST_ADD);
    Emit(INST_DONE);
    EXPECT_EQ(Optimized(), (std::vector<Inst>{{INST_NOP}, {INST_NOP},
	    {INST_NOP}, {INST_PUSH1, text}, {INST_NOP}, {INST_NOP},
	    {INST_NOP}, {INST_NOP}, {INST_NOP}, {INST_NOP}, {INST_ADD},
	    {INST_DONE}}));
}

// The first jump, at byte 3, aims at the second not, at byte 7. Once that is a nop the jump moves
// on to byte 8, so its offset grows from 4 to 5. The inverted jumps keep their one-byte or
// four-byte form.
TEST_F(OptimizeTest, NotBeforeAConditionalJumpInvertsIt)
{
    Emit(INST_PUSH1, text);
    Emit(INST_NOT);
    Emit(INST_JUMP_TRUE1, 4);
    Emit(INST_PUSH1, text);
    Emit(INST_NOT);
    Emit(INST_JUMP_FALSE4, 5);
    Emit(INST_DONE);
    EXPECT_EQ(Optimized(), (std::vector<Inst>{{INST_PUSH1, text}, {INST_NOP},
	    {INST_JUMP_FALSE1, 5}, {INST_PUSH1, text}, {INST_NOP},
	    {INST_JUMP_TRUE4, 5}, {INST_DONE}}));
}

// The jump lands on byte 4, the pop. Blanking the push and pop pair would take away the pop that
// the jump relies on, so both stay.
TEST_F(OptimizeTest, JumpTargetsAreLeftAlone)
{
    Emit(INST_JUMP1, 4);
    Emit(INST_PUSH1, text);
    Emit(INST_POP);
    Emit(INST_PUSH1, text);
    Emit(INST_DONE);
    EXPECT_EQ(Optimized(), (std::vector<Inst>{{INST_JUMP1, 4},
	    {INST_PUSH1, text}, {INST_POP}, {INST_PUSH1, text}, {INST_DONE}}));
}

// The first jump goes from byte 0 through two nops, the jump at 4 and the jump at 11 to done at
// 13. The last two check that threading ends on a cycle: the jump at 14 targets itself, and the
// one at 16 leads to it.
TEST_F(OptimizeTest, JumpsAreThreadedThroughNopsAndJumps)
{
    Emit(INST_JUMP_TRUE1, 2);
    Emit(INST_NOP);
    Emit(INST_NOP);
    Emit(INST_JUMP4, 7);
    Emit(INST_PUSH1, text);
    Emit(INST_JUMP1, 2);
    Emit(INST_DONE);
    Emit(INST_JUMP1, 0);
    Emit(INST_JUMP4, -2);
    std::vector<Inst> code = Optimized();
    EXPECT_EQ(code[0], (Inst{INST_JUMP_TRUE1, 13}));
    EXPECT_EQ(code[3], (Inst{INST_JUMP4, 9}));
    EXPECT_EQ(code[7], (Inst{INST_JUMP1, 0}));
    EXPECT_EQ(code[8], (Inst{INST_JUMP4, -2}));
}

// Threading would need an offset of 202, above the 127 that a signed byte can hold, so the short
// jump keeps its first target.
TEST_F(OptimizeTest, ShortJumpsStopAtTheirRange)
{
    Emit(INST_JUMP1, 2);
    Emit(INST_JUMP4, 200);
    std::vector<Inst> code = Optimized();
    EXPECT_EQ(code[0], (Inst{INST_JUMP1, 2}));
}

TEST_F(OptimizeTest, CodeAfterDoneIsCutOrBlanked)
{
    Emit(INST_PUSH1, text);
    Emit(INST_DONE);
    Emit(INST_PUSH1, text);
    Emit(INST_DONE);
    EXPECT_EQ(Optimized(), (std::vector<Inst>{{INST_PUSH1, text},
	    {INST_DONE}}));
    // Rewinds the buffer for a second program; the literals registered in SetUp remain usable.
    env.codeNext = env.codeStart;
    // Lands on byte 6, the second push of text. Bytes 3 to 5 cannot be reached but lie before that
    // target, so they turn into nops instead of being cut, and the offset 6 stays right.
    Emit(INST_JUMP1, 6);
    Emit(INST_DONE);
    Emit(INST_PUSH1, text);
    Emit(INST_POP);
    Emit(INST_PUSH1, text);
    Emit(INST_DONE);
    EXPECT_EQ(Optimized(), (std::vector<Inst>{{INST_JUMP1, 6}, {INST_DONE},
	    {INST_NOP}, {INST_NOP}, {INST_NOP}, {INST_PUSH1, text},
	    {INST_DONE}}));
}

} // namespace
