/*
 * executeTest.cpp --
 *
 *	Tests of the execution engine: invocation through the dispatcher
 *	with any number of words, expansion (empty and very large), results
 *	and errors with their error information, exception ranges for
 *	break, continue and caught errors, the stale-code path of
 *	startCommand, periodic asynchronous and cancellation checks, deep
 *	nesting without machine-stack growth, and the execution stack.
 */

#include "kivCompile.h"
#include "kivTest.h"

#include <string>
#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

// Holds the words of the latest record call. In nested calls the outer one runs last, so its words
// are the ones left here.
std::vector<std::string> lastWords;
int invocations = 0;

// Returns its own word count, so a nested `[record]` puts a known number into the outer command: 1
// when it has no arguments.
int
RecordCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    invocations++;
    lastWords.clear();
    for (int i = 0; i < objc; i++) {
	lastWords.push_back(Str(objv[i]));
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(objc));
    return KIV_OK;
}

int
FailCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Kiv_SetObjResult(interp, objc > 1 ? objv[1] : Kiv_NewStringObj("failed",
	    -1));
    return KIV_ERROR;
}

// Finishes with the completion code given as its argument: 1 is an error, 2 return, 3 break and 4
// continue. This lets tests raise each of them without a loop or a procedure.
int
CodeCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    int code = KIV_OK;
    if (objc > 1) {
	Kiv_GetIntFromObj(interp, objv[1], &code);
    }
    Kiv_ResetResult(interp);
    return code;
}

class ExecuteTest : public kivtest::InterpTest {
  protected:
    void SetUp() override {
	kivtest::InterpTest::SetUp();
	// These are globals shared by the tests of this program, so each test has to start them
	// afresh.
	invocations = 0;
	lastWords.clear();
	Kiv_CreateObjCommand(interp, "record", RecordCmd, NULL, NULL);
	Kiv_CreateObjCommand(interp, "fail", FailCmd, NULL, NULL);
	Kiv_CreateObjCommand(interp, "code", CodeCmd, NULL, NULL);
    }

    Interp *IPtr() { return (Interp *) interp; }

    // Leaves the completion code in code and returns the result's text. It takes no reference
    // itself, so the caller must hold the value; the overload for strings does so with an Obj that
    // lasts until the call is over.
    std::string EvalObj(Kiv_Obj *value) {
	code = Kiv_EvalObjEx(interp, value, 0);
	return Str(Kiv_GetObjResult(interp));
    }
    std::string EvalObj(const std::string &script) {
	Obj value(script);
	return EvalObj(value);
    }
    std::string ErrorInfo() {
	const char *info = Kiv_GetVar(interp, "errorInfo", KIV_GLOBAL_ONLY);
	return info ? info : "";
    }
};

TEST_F(ExecuteTest, ScriptsRunThroughTheDispatcher)
{
    EXPECT_EQ(EvalObj("set a 5; record x $a [set a]"), "4");
    EXPECT_EQ(code, KIV_OK);
    EXPECT_EQ(lastWords, (std::vector<std::string>{"record", "x", "5", "5"}));
    // The nested record returns 1 and is joined with the value 5 of a, which makes the last word
    // `15`.
    EXPECT_EQ(EvalObj("record \"a$a\" {b} [record]$a"), "4");
    EXPECT_EQ(lastWords, (std::vector<std::string>{"record", "a5", "b",
	    "15"}));
    EXPECT_EQ(EvalObj(""), "");
    EXPECT_EQ(EvalObj("set r 1;"), "1");
}

TEST_F(ExecuteTest, ManyWordsReachTheCommandExactly)
{
    std::string script = "record";
    // 300 words are more than a single byte can count, so the word count has to travel in a wider
    // form.
    for (int i = 1; i < 300; i++) {
	script += " w" + std::to_string(i);
    }
    EXPECT_EQ(EvalObj(script), "300");
    ASSERT_EQ(lastWords.size(), 300u);
    EXPECT_EQ(lastWords[299], "w299");
    EXPECT_EQ(lastWords[150], "w150");
}

TEST_F(ExecuteTest, EmptyExpansionInvokesNothing)
{
    // The command's one word expands to nothing, so there is no command left to call. The result
    // becomes empty and does not stay at `before`.
    EXPECT_EQ(EvalObj("set e {}; set r before; {*}$e"), "");
    EXPECT_EQ(code, KIV_OK);
    EXPECT_EQ(invocations, 0);
    EXPECT_EQ(EvalObj("record {*}$e a {*}$e"), "2");
    EXPECT_EQ(lastWords, (std::vector<std::string>{"record", "a"}));
}

TEST_F(ExecuteTest, HugeExpansionGrowsTheStack)
{
    std::string big;
    for (int i = 0; i < 100000; i++) {
	big += "e" + std::to_string(i) + " ";
    }
    Kiv_SetVar2Ex(interp, "big", NULL, Kiv_NewStringObj(big.data(),
	    (int) big.size()), 0);
    // The inner call has 1 + 100000 words and returns 100001. The outer one has its name, that
    // number, 100000 elements and x, 100003 in all, so the elements fill indexes 2 to 100001 and x
    // is at 100002.
    EXPECT_EQ(EvalObj("record [record {*}$big] {*}$big x"), "100003");
    ASSERT_EQ(lastWords.size(), 100003u);
    EXPECT_EQ(lastWords[1], "100001");
    EXPECT_EQ(lastWords[100001], "e99999");
    EXPECT_EQ(lastWords[100002], "x");
    EXPECT_EQ(EvalObj("record {*}$big"), "100001");
}

TEST_F(ExecuteTest, ExpansionOfANonListIsAnError)
{
    // The conversion to a list fails while the words are still being gathered, so record must not
    // have been called.
    EXPECT_EQ(EvalObj("set bad \"a {b\"; record {*}$bad"),
	    "unmatched open brace in list");
    EXPECT_EQ(code, KIV_ERROR);
    EXPECT_EQ(invocations, 0);
}

TEST_F(ExecuteTest, ErrorsReportTheInnermostCommand)
{
    // Three commands are under way when fail raises the error, yet the trace names just the
    // innermost. The line is 2, because the failing command stands after the newline.
    EXPECT_EQ(EvalObj("record a\nrecord [record [fail boom]]"), "boom");
    EXPECT_EQ(code, KIV_ERROR);
    EXPECT_EQ(ErrorInfo(), "boom\n    while executing\n\"fail boom\"");
    EXPECT_EQ(Kiv_GetErrorLine(interp), 2);
    Obj options(Kiv_GetReturnOptions(interp, KIV_ERROR));
    Obj key("-errorstack");
    Kiv_Obj *stackPtr;
    ASSERT_EQ(Kiv_DictObjGet(interp, options, key, &stackPtr), KIV_OK);
    EXPECT_EQ(Str(stackPtr), "INNER {invokeStk1 fail boom}");
    EXPECT_EQ(EvalObj("set undefined_var"), "can't read \"undefined_var\": no "
	    "such variable");
    EXPECT_EQ(EvalObj("record $nosuch"), "can't read \"nosuch\": no such "
	    "variable");
    // Here a word's substitution fails before record is called, so the trace shows the source of
    // the command being prepared, with `$nosuch` not substituted.
    EXPECT_EQ(ErrorInfo(), "can't read \"nosuch\": no such variable\n"
	    "    while executing\n\"record $nosuch\"");
}

TEST_F(ExecuteTest, ExceptionCodesLeaveTheCode)
{
    EXPECT_EQ(EvalObj("code 3"), "invoked \"break\" outside of a loop");
    EXPECT_EQ(code, KIV_ERROR);
    // Without this, a stray break was turned into an error above. With it, the continue comes out
    // as KIV_CONTINUE and still ends the script before `record b`.
    Kiv_AllowExceptions(interp);
    EXPECT_EQ(EvalObj("record a; code 4; record b"), "");
    EXPECT_EQ(code, KIV_CONTINUE);
    EXPECT_EQ(lastWords, (std::vector<std::string>{"record", "a"}));
    EXPECT_EQ(EvalObj("code 2"), "");
    EXPECT_EQ(code, KIV_OK);
}

/*
 * Hand-built code with exception ranges: a loop body that breaks,
 * continues or fails, optionally inside a catch.
 */

class RangeTest : public ExecuteTest {
  protected:
    void SetUp() override {
	ExecuteTest::SetUp();
	// 6 is the length of the source text `ranges`, the same text that RunPublic gives to the value
	// receiving the code.
	KivInitCompileEnv(interp, &env, "ranges", 6, NULL, 0);
    }
    void TearDown() override {
	KivFreeCompileEnv(&env);
	ExecuteTest::TearDown();
    }
    int Offset() { return (int) (env.codeNext - env.codeStart); }
    void Emit(int op, int op1 = 0, int op2 = 0) {
	KivEmitInstruction(&env, op, op1, op2);
    }
    void Push(const char *text) {
	KivEmitPush(KivRegisterLiteral(&env, (char *) text, -1, 0), &env);
    }
    void Invoke(std::vector<const char *> words) {
	for (const char *w : words) {
	    Push(w);
	}
	Emit(INST_INVOKE_STK1, (int) words.size());
    }
  public:
    // Moves the finished code into a value and evaluates it, so the engine runs the hand-built
    // instructions instead of compiling the text. It is public because RunLoop is a free function
    // and could not reach a protected member.
    std::string RunPublic() {
	Obj value("ranges");
	KivInitByteCodeObj(value, &env);
	return EvalObj(value);
    }
    CompileEnv env;
};

/*
 * loop range [body]: body; push "fell through"; jump end
 * break target: push "broke"; jump end
 * continue target (when set): push "continued"
 * end: done
 */
std::string
RunLoop(RangeTest *t, CompileEnv &env, std::vector<const char *> body,
	bool withCatch, bool withContinue)
{
    // The loop range is opened first and the catch range, if wanted, inside it. The catch is thus
    // the innermost range around the body and gets the first chance at an exception.
    int loop = KivCreateExceptRange(LOOP_EXCEPTION_RANGE, &env);
    KivExceptionRangeStarts(&env, loop);
    int catchRange = -1;
    if (withCatch) {
	catchRange = KivCreateExceptRange(CATCH_EXCEPTION_RANGE, &env);
	KivExceptionRangeStarts(&env, catchRange);
	KivEmitInstruction(&env, INST_BEGIN_CATCH4, catchRange, 0);
    }
    for (const char *w : body) {
	KivEmitPush(KivRegisterLiteral(&env, (char *) w, -1, 0), &env);
    }
    KivEmitInstruction(&env, INST_INVOKE_STK1, (int) body.size(), 0);
    // Drops the command's result, so that each path to the end has pushed exactly one value, the
    // text that names the path.
    KivEmitInstruction(&env, INST_POP, 0, 0);
    std::vector<JumpFixup> ends(4);
    if (withCatch) {
	KivExceptionRangeEnds(&env, catchRange);
	KivEmitInstruction(&env, INST_END_CATCH, 0, 0);
	KivEmitPush(KivRegisterLiteral(&env, (char *) "not caught", -1, 0),
		&env);
	KivEmitForwardJump(&env, KIV_UNCONDITIONAL_JUMP, &ends[0]);
	// An exception in the body lands here, past the jump that normal completion takes. The pushed
	// code becomes the result: `1` for an error, `3` for a break. Both paths run INST_END_CATCH to
	// balance the INST_BEGIN_CATCH4.
	env.exceptArrayPtr[catchRange].catchOffset =
		(int) (env.codeNext - env.codeStart);
	KivEmitInstruction(&env, INST_PUSH_RETURN_CODE, 0, 0);
	KivEmitInstruction(&env, INST_END_CATCH, 0, 0);
	KivEmitForwardJump(&env, KIV_UNCONDITIONAL_JUMP, &ends[1]);
    } else {
	KivEmitPush(KivRegisterLiteral(&env, (char *) "fell through", -1, 0),
		&env);
	KivEmitForwardJump(&env, KIV_UNCONDITIONAL_JUMP, &ends[0]);
    }
    // The range closes before the break and continue targets, so the code at the targets is not
    // itself covered by the loop.
    KivExceptionRangeEnds(&env, loop);
    env.exceptArrayPtr[loop].breakOffset = (int) (env.codeNext - env.codeStart);
    KivEmitPush(KivRegisterLiteral(&env, (char *) "broke", -1, 0), &env);
    KivEmitForwardJump(&env, KIV_UNCONDITIONAL_JUMP, &ends[2]);
    if (withContinue) {
	env.exceptArrayPtr[loop].continueOffset =
		(int) (env.codeNext - env.codeStart);
	KivEmitPush(KivRegisterLiteral(&env, (char *) "continued", -1, 0),
		&env);
    } else {
	KivEmitPush(KivRegisterLiteral(&env, (char *) "unused", -1, 0), &env);
    }
    int end = (int) (env.codeNext - env.codeStart);
    // ends[1] belongs to the catch path and was not emitted without a catch, so it is skipped.
    // Distances count from the jump instruction itself, and 127 is the largest forward distance a
    // signed byte holds. end is measured once, so the fixups must not change the code's length.
    for (int i = 0; i < 3; i++) {
	if (i == 1 && !withCatch) {
	    continue;
	}
	KivFixupForwardJump(&env, &ends[i], end - (int) ends[i].codeOffset,
		127);
    }
    KivEmitInstruction(&env, INST_DONE, 0, 0);
    // The paths are alternatives and one of them runs, but they were emitted one after another.
    // The depth is therefore set by hand to the single value that is left at the end.
    env.currStackDepth = 1;
    return t->RunPublic();
}

TEST_F(RangeTest, BreakGoesToTheLoopsBreakTarget)
{
    EXPECT_EQ(RunLoop(this, env, {"code", "3"}, false, true), "broke");
    EXPECT_EQ(code, KIV_OK);
}

TEST_F(RangeTest, ContinueGoesToTheContinueTarget)
{
    EXPECT_EQ(RunLoop(this, env, {"code", "4"}, false, true), "continued");
    EXPECT_EQ(code, KIV_OK);
}

TEST_F(RangeTest, ContinueWithoutTargetPassesOutwards)
{
    // Needed for the continue to come out as KIV_CONTINUE: the loop range has no continue target,
    // so the code is left with it.
    Kiv_AllowExceptions(interp);
    RunLoop(this, env, {"code", "4"}, false, false);
    EXPECT_EQ(code, KIV_CONTINUE);
}

TEST_F(RangeTest, BreakInsideACatchIsCaughtByTheCatch)
{
    EXPECT_EQ(RunLoop(this, env, {"code", "3"}, true, true), "3");
    EXPECT_EQ(code, KIV_OK);
}

TEST_F(RangeTest, ErrorsAreCaught)
{
    // `1` is the code of an error, pushed by the catch path. The message is dropped, and no error
    // trace may remain afterwards.
    EXPECT_EQ(RunLoop(this, env, {"fail", "oops"}, true, true), "1");
    EXPECT_EQ(code, KIV_OK);
    EXPECT_EQ(((Interp *) interp)->errorInfo, nullptr);
}

TEST_F(RangeTest, SuccessLeavesTheCatchNormally)
{
    EXPECT_EQ(RunLoop(this, env, {"record"}, true, true), "not caught");
    EXPECT_EQ(code, KIV_OK);
}

TEST_F(RangeTest, UncaughtErrorInALoopEndsTheCode)
{
    // A loop range handles break and continue; an error passes through it and ends the code.
    EXPECT_EQ(RunLoop(this, env, {"fail", "oops"}, false, true), "oops");
    EXPECT_EQ(code, KIV_ERROR);
}

TEST_F(RangeTest, ForeachAssignsLocalsRoundByRound)
{
    // Builds a procedure frame by hand with three locals: 0 holds the list of values, 1 the loop
    // counter and 2 the variable x. Clearing the memory makes all three start undefined.
    CallFrame *framePtr = (CallFrame *) Kiv_Alloc(sizeof(CallFrame));
    Var *locals = (Var *) Kiv_Alloc(3 * sizeof(Var));
    memset(locals, 0, 3 * sizeof(Var));
    ASSERT_EQ(Kiv_PushCallFrame(interp, (Kiv_CallFrame *) framePtr, NULL,
	    FRAME_IS_PROC), KIV_OK);
    framePtr->compiledLocals = locals;
    framePtr->numCompiledLocals = 3;
    LocalCache *cachePtr = (LocalCache *) Kiv_Alloc(
	    offsetof(LocalCache, varName0) + 3 * sizeof(Kiv_Obj *));
    cachePtr->refCount = 1;
    cachePtr->numVars = 3;
    Kiv_Obj **names = &cachePtr->varName0;
    // The two temporaries have no name; x is the one local with a name.
    names[0] = names[1] = NULL;
    names[2] = Kiv_NewStringObj("x", 1);
    Kiv_IncrRefCount(names[2]);
    framePtr->localCache = cachePtr;

    ForeachInfo *infoPtr = (ForeachInfo *) Kiv_Alloc(
	    offsetof(ForeachInfo, varLists) + sizeof(ForeachVarList *));
    infoPtr->numLists = 1;
    infoPtr->firstValueTemp = 0;
    infoPtr->loopCtTemp = 1;
    infoPtr->varLists[0] = (ForeachVarList *) Kiv_Alloc(
	    offsetof(ForeachVarList, varIndexes) + sizeof(int));
    infoPtr->varLists[0]->numVars = 1;
    infoPtr->varLists[0]->varIndexes[0] = 2;
    // The loop instructions find infoPtr through this index. The compile environment takes it
    // over, so the test does not free it.
    int aux = KivCreateAuxData(infoPtr, &kivForeachInfoType, &env);

    Push("a b c");
    Emit(INST_STORE_SCALAR1, 0);
    Emit(INST_POP);
    Emit(INST_FOREACH_START4, aux);
    int loop = Offset();
    Emit(INST_FOREACH_STEP4, aux);
    int exitJump = Offset();
    // The distance to the loop's end is not known yet, so 0 is emitted and the byte after the
    // opcode is filled in once the body is complete.
    Emit(INST_JUMP_FALSE1, 0);
    Push("record");
    Emit(INST_LOAD_SCALAR1, 2);
    Emit(INST_INVOKE_STK1, 2);
    Emit(INST_POP);
    // Offset() is evaluated before the jump is emitted and so gives the jump's own position; loop
    // lies before it, and the distance is negative.
    Emit(INST_JUMP1, loop - Offset());
    env.codeStart[exitJump + 1] = (unsigned char) (Offset() - exitJump);
    Emit(INST_LOAD_SCALAR1, 2);
    Emit(INST_DONE);

    EXPECT_EQ(RunPublic(), "c");
    EXPECT_EQ(code, KIV_OK);
    EXPECT_EQ(invocations, 3);
    EXPECT_EQ(lastWords, (std::vector<std::string>{"record", "c"}));
    // The frame has to be off the interpreter's stack before its locals and its own memory are
    // freed.
    Kiv_PopCallFrame(interp);
    Kiv_Free((char *) locals);
    Kiv_Free((char *) framePtr);
}

TEST_F(RangeTest, RegexpInstructionMatches)
{
    // The pattern is pushed first, then the string. `a+b` is found inside `xaab` but not in `xb`,
    // which has no a, hence `1 0`.
    Push("a+b");
    Push("xaab");
    Emit(INST_REGEXP, RX_ADVANCED);
    Push("a+b");
    Push("xb");
    Emit(INST_REGEXP, RX_ADVANCED);
    Emit(INST_LIST, 2);
    Emit(INST_DONE);
    EXPECT_EQ(RunPublic(), "1 0");
}

TEST_F(RangeTest, ContextInstructionsOutsideTheirContext)
{
    Emit(INST_CORO_NAME);
    Emit(INST_NS_CURRENT);
    Emit(INST_INFO_LEVEL_NUM);
    Push("record");
    Emit(INST_RESOLVE_COMMAND);
    Push("nosuch");
    Emit(INST_RESOLVE_COMMAND);
    // Gathers the five values pushed above in order. No coroutine and an unknown command each give
    // an empty element; the known command gives its full name, `::record`.
    Emit(INST_LIST, 5);
    Emit(INST_DONE);
    EXPECT_EQ(RunPublic(), "{} :: 0 ::record {}");
}

TEST_F(ExecuteTest, ContextErrorsOutsideTheirContext)
{
    const struct {
	int op;
	const char *message;
	const char *errorCode;
    } cases[] = {
	{INST_YIELD, "yield can only be called in a coroutine",
		"KIV COROUTINE ILLEGAL_YIELD"},
	{INST_KIVOO_SELF, "self may only be called from inside a method",
		"KIV OO CONTEXT_REQUIRED"},
	{INST_TAILCALL, "tailcall can only be called from a proc or lambda",
		"KIV TAILCALL ILLEGAL"},
	{INST_INFO_LEVEL_ARGS, "bad level \"5\"", "KIV LOOKUP STACK_LEVEL 5"},
    };

    for (const auto &c : cases) {
	CompileEnv env;
	Obj value("context");
	KivInitCompileEnv(interp, &env, "context", 7, NULL, 0);
	// Gives each instruction an operand to work on; for INST_INFO_LEVEL_ARGS it is the level named
	// in the message.
	KivEmitPush(KivRegisterLiteral(&env, (char *) "5", 1, 0), &env);
	KivEmitInstruction(&env, c.op, 1, 0);
	KivEmitInstruction(&env, INST_DONE, 0, 0);
	KivInitByteCodeObj(value, &env);
	// The code has already moved into the value, so the environment can go before the evaluation.
	KivFreeCompileEnv(&env);
	EXPECT_EQ(EvalObj(value), c.message);
	EXPECT_EQ(code, KIV_ERROR);
	EXPECT_EQ(Str(((Interp *) interp)->errorCode), c.errorCode);
    }
}

int
WhereCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    LocationFrame *cfPtr = ((Interp *) interp)->locationFrame;
    Kiv_Obj *resultPtr = Kiv_NewListObj(0, NULL);

    // With the frame, the source comes back as written, including the two spaces after `where`.
    // With NULL, as in the next call, it is rebuilt from the words and has single spaces.
    Kiv_ListObjAppendElement(NULL, resultPtr,
	    KivGetSourceFromFrame(cfPtr, objc, objv));
    Kiv_ListObjAppendElement(NULL, resultPtr,
	    KivGetSourceFromFrame(NULL, objc, objv));
    Kiv_ListObjAppendElement(NULL, resultPtr, Kiv_NewIntObj(cfPtr->type));
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

TEST_F(ExecuteTest, InvokedCommandsSeeTheirSourceInTheLocationRecord)
{
    Kiv_CreateObjCommand(interp, "where", WhereCmd, NULL, NULL);
    EXPECT_EQ(EvalObj("record x\nrecord [where  a {b c}]"),
	    "2");
    EXPECT_EQ(lastWords[1], "{where  a {b c}} {where a {b c}} 2");
}

/*
 * A compiled command whose compiler is replaced while the code runs: the
 * next start of a command evaluates its text directly.
 */

int compiledRuns = 0;

// Emits a push of `inline` in place of a call. A result of `inline` therefore means that compiled
// code ran, and `invoked` that MarkerCmd was really called, which compiledRuns counts.
int
CompileMarker(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *envPtr)
{
    KivEmitPush(KivRegisterLiteral(envPtr, (char *) "inline", -1, 0), envPtr);
    return KIV_OK;
}

int
MarkerCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    compiledRuns++;
    Kiv_SetObjResult(interp, Kiv_NewStringObj("invoked", -1));
    return KIV_OK;
}

/* Replaces "marker" by a command without a compiler. */
int
RedefineCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    // Creating the command again under the same name drops the compiler and raises the compile
    // epoch, which makes the running code stale.
    Kiv_CreateObjCommand(interp, "marker", MarkerCmd, NULL, NULL);
    return KIV_OK;
}

TEST_F(ExecuteTest, StaleCodeEvaluatesTheNextCommandDirectly)
{
    Command *cmdPtr = (Command *) Kiv_CreateObjCommand(interp, "marker",
	    MarkerCmd, NULL, NULL);
    cmdPtr->compileProc = CompileMarker;
    Kiv_CreateObjCommand(interp, "redefine", RedefineCmd, NULL, NULL);
    // The first marker runs inline. After redefine, the third command is evaluated from its text,
    // so its two markers are really called: compiledRuns is 2, and record sees three words.
    Obj script("record [marker]; redefine; record [marker] [marker]");
    int epoch = IPtr()->compileEpoch;

    compiledRuns = 0;
    EXPECT_EQ(EvalObj(script), "3");
    EXPECT_GT(IPtr()->compileEpoch, epoch);
    EXPECT_EQ(compiledRuns, 2);
    EXPECT_EQ(lastWords, (std::vector<std::string>{"record", "invoked",
	    "invoked"}));
    ByteCode *codePtr = KivFetchByteCode(script);
    // The run did not replace the code, which still carries the old epoch. The next evaluation
    // notices this and compiles again; by then marker has no compiler, so all three are called.
    EXPECT_FALSE(codePtr->flags & KIV_BYTECODE_RECOMPILE);
    EXPECT_NE(codePtr->compileEpoch, IPtr()->compileEpoch);

    compiledRuns = 0;
    EXPECT_EQ(EvalObj(script), "3");
    EXPECT_EQ(compiledRuns, 3);
    EXPECT_EQ(KivFetchByteCode(script)->compileEpoch, IPtr()->compileEpoch);
}

/*
 * A command that deletes itself while the code that invoked it runs,
 * and runs a script whose command word is the very literal it runs.
 */

int
DeleteSelfCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_DeleteCommand(interp, "deleteself");
    Kiv_SetObjResult(interp, Kiv_NewStringObj("gone", -1));
    return KIV_OK;
}

TEST_F(ExecuteTest, CommandThatDeletesItselfWhileRunning)
{
    Kiv_CreateObjCommand(interp, "deleteself", DeleteSelfCmd, NULL, NULL);
    Obj script("record [deleteself]; deleteself");

    // The first call runs and returns `gone`; the second, in the same code, must look the name up
    // again and fail. Creating the command anew and running the same value has to repeat this
    // exactly.
    EXPECT_EQ(EvalObj(script), "invalid command name \"deleteself\"");
    EXPECT_EQ(lastWords, (std::vector<std::string>{"record", "gone"}));
    Kiv_CreateObjCommand(interp, "deleteself", DeleteSelfCmd, NULL, NULL);
    EXPECT_EQ(EvalObj(script), "invalid command name \"deleteself\"");
}

int selfDepth = 0;

int
EvalSelfCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const objv[])
{
    if (selfDepth++ > 0) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj("inner", -1));
	return KIV_OK;
    }
    // objv[0] is the word of the running code, now evaluated as a script of its own. The nested
    // call finds selfDepth at 1 and returns `inner`, which ends the recursion.
    return Kiv_EvalObjEx(interp, objv[0], 0);
}

TEST_F(ExecuteTest, ScriptThatRunsItsOwnCommandLiteral)
{
    Kiv_CreateObjCommand(interp, "evalself", EvalSelfCmd, NULL, NULL);
    EXPECT_EQ(EvalObj("evalself"), "inner");
    EXPECT_EQ(selfDepth, 2);
}

/*
 * Periodic checks: a long run of instructions without a command still
 * notices asynchronous handlers and cancellation.
 */

int
AsyncFails(ClientData, Kiv_Interp *interp, int)
{
    Kiv_SetObjResult(interp, Kiv_NewStringObj("async fired", -1));
    return KIV_ERROR;
}

std::string
ManyLoads()
{
    // One command whose word joins 100 variable loads. No further command starts between them, so
    // a check made just at command starts would not come up during the loads.
    std::string script = "set x ";
    for (int i = 0; i < 100; i++) {
	script += "$a";
    }
    return script;
}

TEST_F(ExecuteTest, AsynchronousHandlersRunWithinLongInstructionRuns)
{
    Kiv_SetVar(interp, "a", "1", 0);
    Kiv_AsyncHandler handler = Kiv_AsyncCreate(AsyncFails, NULL);
    Kiv_AsyncMark(handler);

    EXPECT_EQ(EvalObj(ManyLoads()), "async fired");
    EXPECT_EQ(code, KIV_ERROR);
    // The variable must not exist: the evaluation has to stop before the set at the end of the run
    // stores its value.
    EXPECT_EQ(Kiv_GetVar(interp, "x", 0), nullptr);
    Kiv_AsyncDelete(handler);
}

TEST_F(ExecuteTest, CancellationStopsALongInstructionRun)
{
    Kiv_SetVar(interp, "a", "1", 0);
    ASSERT_EQ(Kiv_CancelEval(interp, NULL, NULL, 0), KIV_OK);
    EXPECT_EQ(EvalObj(ManyLoads()), "eval canceled");
    EXPECT_EQ(code, KIV_ERROR);
    EXPECT_EQ(Kiv_GetVar(interp, "x", 0), nullptr);
    EXPECT_EQ(EvalObj("set y 1"), "1");
}

/*
 * Deep nesting: each level evaluates the next script through `eval`; the
 * machine stack stays flat and the nesting limit is what stops it.
 */

uintptr_t lowestMark = 0;

int
MarkStackCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[])
{
    uintptr_t here = (uintptr_t) __builtin_frame_address(0);
    if (lowestMark == 0 || here < lowestMark) {
	lowestMark = here;
    }
    return KIV_OK;
}

std::string
NestedEval(int depth)
{
    std::string script = "mark";
    for (int i = 0; i < depth; i++) {
	// Wraps the script from the inside out: depth 2 gives `eval {eval {mark}}`.
	script = "eval {" + script + "}";
    }
    return script;
}

TEST_F(ExecuteTest, NestedEvaluationDoesNotGrowTheMachineStack)
{
    Kiv_CreateObjCommand(interp, "mark", MarkStackCmd, NULL, NULL);
    uintptr_t top = (uintptr_t) __builtin_frame_address(0);

    lowestMark = 0;
    EXPECT_EQ(EvalObj(NestedEval(450)), "");
    EXPECT_EQ(code, KIV_OK);
    // 256 KB over 450 levels is about 580 bytes a level, so nesting C calls of the engine for each
    // level would go past the bound.
    EXPECT_LT(top - lowestMark, 256u * 1024);
    EXPECT_EQ(EvalObj(NestedEval(1200)),
	    "too many nested evaluations (infinite loop?)");
    EXPECT_EQ(IPtr()->numLevels, 0);
}

TEST_F(ExecuteTest, DeeplyNestedSubstitutionsCompileAndRun)
{
    std::string script = "record ";
    // The brackets are compiled into the code of the one script, so 2000 of them do not meet the
    // limit that stops 1200 nested evals. Each outer record has one argument, the inner result,
    // and returns 2.
    for (int i = 0; i < 2000; i++) {
	script += "[record ";
    }
    script += std::string(2000, ']');
    EXPECT_EQ(EvalObj(script), "2");
    EXPECT_EQ(code, KIV_OK);
    std::string braces = "record ";
    for (int i = 0; i < 1000; i++) {
	// Each inner result is the number 2, a list of one element, so expansion adds one word and the
	// count stays 2 at each level.
	braces += "{*}[record ";
    }
    braces += "a" + std::string(1000, ']');
    EXPECT_EQ(EvalObj(braces), "2");
}

/*
 * The execution stack.
 */

TEST_F(ExecuteTest, StackReallocGrowsTheNewestFrameInPlaceOrByMoving)
{
    int *first = (int *) KivStackAlloc(interp, 16);
    first[0] = 7;
    int *grown = (int *) KivStackRealloc(interp, first, 64);
    // The newest allocation has room behind it here, so it grows without moving. The request for
    // 200000 bytes may return another address and must bring the contents along.
    EXPECT_EQ(grown, first);
    int *moved = (int *) KivStackRealloc(interp, grown, 200000);
    EXPECT_EQ(moved[0], 7);
    // 200000 bytes are 50000 ints of four bytes, so this writes the last one and uses the block to
    // its end.
    moved[49999] = 1;
    KivStackFree(interp, moved);
    int *again = (int *) KivStackAlloc(interp, 8);
    KivStackFree(interp, again);
}

TEST(ExecStackDeathTest, OutOfSequenceUsePanics)
{
    // Allocations must be freed and resized in reverse order; here the older block is used while a
    // newer one lies above it. The interpreter is made inside the statement because a death test
    // runs it in a child process.
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	void *a = KivStackAlloc(interp, 8);
	KivStackAlloc(interp, 8);
	KivStackFree(interp, a);
    }, "KivStackFree: incorrect freePtr");
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	void *a = KivStackAlloc(interp, 8);
	KivStackAlloc(interp, 8);
	KivStackRealloc(interp, a, 64);
    }, "KivStackRealloc: incorrect ptr. Call out of sequence\\?");
}

TEST(EngineDeathTest, UnknownOpcodePanics)
{
    // A normal push is emitted first, and its opcode byte is then overwritten with 200, so the
    // engine meets the unknown opcode as the very first instruction.
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	Kiv_Obj *value = Kiv_NewStringObj("bad", -1);
	Kiv_IncrRefCount(value);
	CompileEnv env;
	KivInitCompileEnv(interp, &env, "bad", 3, NULL, 0);
	KivPushLiteral(&env, "", 0);
	env.codeStart[0] = 200;
	KivEmitInstruction(&env, INST_DONE, 0, 0);
	KivInitByteCodeObj(value, &env);
	Kiv_EvalObjEx(interp, value, 0);
    }, "KivNRExecuteByteCode: unrecognized opCode 200");
}

} // namespace
