/*
 * coroTest.cpp --
 *
 *	Tests of tail calls and coroutines that need the host interface:
 *	resumption from a nested machine-stack evaluation, the interpreter
 *	state around a deletion, coroutines outliving their interpreter's
 *	deletion, the nesting bookkeeping across switches, and one million
 *	tail calls and resumptions at a constant machine-stack depth.
 */

#include "kivTest.h"

#include <stdint.h>

namespace {

using kivtest::InterpTest;
using kivtest::Obj;
using kivtest::Str;

/* `nested script`: evaluates the script on the machine stack. */
int
NestedCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const objv[])
{
    return Kiv_EvalObjEx(interp, objv[1], 0);
}

/* `killinterp`: deletes the interpreter it runs in. */
int
KillInterpCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_DeleteInterp(interp);
    return KIV_OK;
}

/*
 * `tick`: counts its calls; remembers the machine-stack position of call
 * number markAt and of the last of `limit` calls, and returns "done" at
 * the last, otherwise `next`.
 */

struct Ticker {
    Kiv_Obj *next;			/* Result before the last call (the
					 * same value each time, so that its
					 * command lookup stays cached). */
    long limit;				/* Calls until "done". */
    long markAt;			/* Call whose position is the base. */
    long count;				/* Calls so far. */
    uintptr_t firstMark;		/* Stack position of call markAt. */
    uintptr_t lastMark;			/* Stack position of the last call. */
};

int
TickCmd(ClientData clientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Ticker *tickerPtr = (Ticker *) clientData;
    uintptr_t here = (uintptr_t) __builtin_frame_address(0);

    tickerPtr->count++;
    if (tickerPtr->count == tickerPtr->markAt) {
	tickerPtr->firstMark = here;
    }
    if (tickerPtr->count >= tickerPtr->limit) {
	tickerPtr->lastMark = here;
	Kiv_SetObjResult(interp, Kiv_NewStringObj("done", -1));
    } else {
	Kiv_SetObjResult(interp, tickerPtr->next);
    }
    return KIV_OK;
}

class CoroTest : public InterpTest {
  protected:
    void SetUp() override {
	InterpTest::SetUp();
	Kiv_CreateObjCommand(interp, "nested", NestedCmd, NULL, NULL);
    }
    void TearDown() override {
	if (interp != nullptr) {
	    InterpTest::TearDown();
	}
    }
    int NumLevels() { return ((Interp *) interp)->numLevels; }
};

/*
 * A coroutine resumed by a host command's own evaluation cannot yield
 * from there; a yieldto that fails so leaves no tail call behind.
 */

TEST_F(CoroTest, YieldFromNestedEvaluationFails)
{
    EXPECT_EQ(Error("coroutine c apply {{} {nested {yield 1}}}"),
	    "cannot yield: C stack busy");
    EXPECT_EQ(ErrorCode(), "KIV COROUTINE CANT_YIELD");
    EXPECT_EQ(Eval("info commands c"), "");

    EXPECT_EQ(Eval("set ::spurious 0\n"
	    "coroutine c apply {{} {\n"
	    "    catch {nested {yieldto set ::spurious 1}} msg\n"
	    "    return $msg\n"
	    "}}"), "cannot yield: C stack busy");
    EXPECT_EQ(code, KIV_OK);
    EXPECT_EQ(Eval("set ::spurious"), "0");
}

TEST_F(CoroTest, NestedEvaluationMayResumeAndYieldWithin)
{
    EXPECT_EQ(Eval("coroutine c apply {{} {yield 1; yield 2; return 3}}"),
	    "1");
    EXPECT_EQ(Eval("nested c"), "2");
    EXPECT_EQ(Eval("nested {nested c}"), "3");
    EXPECT_EQ(Eval("info commands c"), "");
}

/* Deleting a suspended coroutine leaves the interpreter's state as it was. */
TEST_F(CoroTest, DeletionRestoresResultAndReturnOptions)
{
    ASSERT_EQ(Run("coroutine c apply {{} {catch {yield}; error unwound}}"),
	    KIV_OK);
    Kiv_SetObjResult(interp, Kiv_NewStringObj("keep", -1));
    Kiv_SetErrorCode(interp, "MY", "CODE", (char *) NULL);

    EXPECT_EQ(Kiv_DeleteCommand(interp, "c"), 0);
    EXPECT_EQ(Result(), "keep");
    EXPECT_EQ(ErrorCode(), "MY CODE");
    EXPECT_EQ(Eval("info commands c"), "");
}

/*
 * A coroutine set aside when its interpreter goes away is unwound with
 * the interpreter; resuming it afterwards is refused.
 */

TEST_F(CoroTest, InterpreterDeletedWhileSuspended)
{
    Kiv_CreateObjCommand(interp, "killinterp", KillInterpCmd, NULL, NULL);
    Kiv_Preserve(interp);
    ASSERT_EQ(Run("set g 0\n"
	    "namespace eval ns {variable v 1}\n"
	    "proc gen {} {\n"
	    "    upvar #0 g g\n"
	    "    set local [list a b]\n"
	    "    namespace upvar ::ns v v\n"
	    "    yield 1\n"
	    "    set g resumed\n"
	    "    yield 2\n"
	    "}\n"
	    "coroutine c gen\n"
	    "coroutine ::ns::d gen"), KIV_OK);
    ASSERT_EQ(Run("killinterp"), KIV_OK);
    Obj name("c");
    Kiv_Obj *words[1] = {name};
    EXPECT_EQ(Kiv_EvalObjv(interp, 1, words, 0), KIV_ERROR);
    EXPECT_EQ(Result(), "attempt to call eval in deleted interpreter");
    Kiv_Release(interp);
    interp = nullptr;
}

TEST_F(CoroTest, InterpreterDeletedFromInsideACoroutine)
{
    Kiv_CreateObjCommand(interp, "killinterp", KillInterpCmd, NULL, NULL);
    Kiv_Preserve(interp);
    EXPECT_EQ(Error("coroutine c apply {{} {killinterp; yield 1; yield 2}}"),
	    "attempt to call eval in deleted interpreter");
    EXPECT_TRUE(Kiv_InterpDeleted(interp));
    EXPECT_EQ(Kiv_FindCommand(interp, "c", NULL, 0), nullptr);
    Kiv_Release(interp);
    interp = nullptr;
}

TEST_F(CoroTest, InterpreterDeletedWithCoroutinesInEveryState)
{
    ASSERT_EQ(Run("proc gen {n} {\n"
	    "    set local $n\n"
	    "    while 1 {catch {yield $local}}\n"
	    "}\n"
	    "namespace eval ns {coroutine c1 ::gen 1}\n"
	    "coroutine c2 gen 2\n"
	    "coroutine c3 apply {{} {rename c3 {}; yield x}}\n"
	    "::kiv::unsupported::inject c2 list injected\n"
	    "coroutine c4 apply {{} {yieldto list}}"), KIV_OK);
    EXPECT_EQ(Eval("list [info commands ::ns::c1] [info commands c2] "
	    "[info commands c3] [info commands c4]"), "::ns::c1 c2 {} c4");
}

/* The nesting depth is the same before and after every switch. */
TEST_F(CoroTest, NestingDepthBalancesAcrossSwitches)
{
    const char *steps[] = {
	"coroutine c apply {{} {yield; yieldto list; yield; yield}}",
	"c",
	"::kiv::unsupported::inject c list x",
	"c a b",
	"c",
	"rename c {}",
	"coroutine d yield",
	"d",
    };
    for (const char *step : steps) {
	SCOPED_TRACE(step);
	EXPECT_EQ(Run(step), KIV_OK) << Result();
	EXPECT_EQ(NumLevels(), 0);
    }
    Kiv_SetRecursionLimit(interp, 8);
    EXPECT_EQ(Eval("coroutine e apply {{} {while 1 {yield [info level]}}}\n"
	    "for {set i 0} {$i < 100} {incr i} {e}\n"
	    "e"), "1");
}

/* The commands with only a non-recursive procedure run from the host. */
TEST_F(CoroTest, HostInvocationThroughTheValueAdapter)
{
    Kiv_CommandInfo info;
    ASSERT_EQ(Kiv_GetCommandInfo(interp, "coroutine", &info), 1);
    ASSERT_NE(info.objProc, nullptr);
    Obj word0("coroutine"), word1("c"), word2("yield"), word3("first");
    Kiv_Obj *words[4] = {word0, word1, word2, word3};
    EXPECT_EQ(info.objProc(info.objClientData, interp, 4, words), KIV_OK);
    EXPECT_EQ(Result(), "first");
    EXPECT_EQ(Eval("c second"), "second");
    EXPECT_EQ(Eval("info commands c"), "");
}

/*
 * One million tail calls and one million resumptions, with a nesting
 * limit far below that: the depth of the machine stack at the last one
 * is the depth at the first (for the resumptions, the first made by the
 * loop here, not the start made by `coroutine`).
 */

TEST_F(CoroTest, MillionTailCallsRunAtConstantDepth)
{
    Obj next("step");
    Ticker ticker = {next, 1000000, 1, 0, 0, 0};
    Kiv_CreateObjCommand(interp, "tick", TickCmd, &ticker, NULL);
    Kiv_SetRecursionLimit(interp, 20);
    ASSERT_EQ(Run("proc step {} {tailcall [tick]}\n"
	    "proc done {} {return [info level]}\n"
	    "step"), KIV_OK) << Result();
    EXPECT_EQ(Result(), "1");
    EXPECT_EQ(ticker.count, 1000000);
    EXPECT_EQ(ticker.lastMark, ticker.firstMark);
}

TEST_F(CoroTest, MillionResumptionsRunAtConstantDepth)
{
    Obj next("more");
    Ticker ticker = {next, 1000000, 2, 0, 0, 0};
    Kiv_CreateObjCommand(interp, "tick", TickCmd, &ticker, NULL);
    Kiv_SetRecursionLimit(interp, 20);
    ASSERT_EQ(Run("coroutine gen apply {{} {while 1 {yield [tick]}}}"),
	    KIV_OK);
    Obj name("gen");
    Kiv_Obj *words[1] = {name};
    int calls = 1;
    while (Str(Kiv_GetObjResult(interp)) != "done") {
	ASSERT_EQ(Kiv_EvalObjv(interp, 1, words, 0), KIV_OK)
		<< Str(Kiv_GetObjResult(interp));
	calls++;
    }
    EXPECT_EQ(calls, 1000000);
    EXPECT_EQ(ticker.lastMark, ticker.firstMark);
    EXPECT_EQ(NumLevels(), 0);
}

} // namespace
