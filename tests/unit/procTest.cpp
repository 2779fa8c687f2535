/*
 * procTest.cpp --
 *
 *	Tests of procedures and call frames through the native interface:
 *	deep recursion on the callback stack (with the machine stack it
 *	used), level arguments, a procedure deleted while it runs, and
 *	the unset traces of locals when a frame goes.
 */

#include "kivTest.h"

#include <stdint.h>

#include <string>

namespace {

using kivtest::InterpTest;
using kivtest::Str;

class ProcTest : public InterpTest {};

/* The lowest machine-stack address seen by the `probe` command. */
uintptr_t lowestStack;

int
ProbeCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[])
{
    volatile char marker = 0;
    uintptr_t here = (uintptr_t) &marker;

    if (here < lowestStack) {
	lowestStack = here;
    }
    return KIV_OK;
}

TEST_F(ProcTest, DeepRecursionKeepsTheMachineStackFlat)
{
    volatile char base = 0;
    const int depth = 100000;

    Kiv_SetRecursionLimit(interp, 4 * depth);
    Kiv_CreateObjCommand(interp, "probe", ProbeCmd, NULL, NULL);
    lowestStack = (uintptr_t) &base;

    /*
     * The recursion ends where the array `stop` names a procedure for the
     * count, so that no conditional command is needed.
     */

    Eval("set stop(0) bottom\n"
	    "proc bottom {n} {probe; return reached}\n"
	    "proc down {n} {\n"
	    "    global stop\n"
	    "    set next down\n"
	    "    catch {set next $stop($n)}\n"
	    "    $next [incr n -1]\n"
	    "}");
    ASSERT_EQ(code, KIV_OK);
    EXPECT_EQ(Eval("down " + std::to_string(depth)), "reached");
    ASSERT_EQ(code, KIV_OK);
    size_t used = (size_t) ((uintptr_t) &base - lowestStack);
    RecordProperty("peakMachineStackBytes", std::to_string(used));
    std::printf("peak machine stack at depth %d: %zu bytes\n", depth, used);
    EXPECT_LT(used, (size_t) 256 * 1024);
}

TEST_F(ProcTest, RecursionLimitStillApplies)
{
    Eval("proc forever {} {forever}");
    EXPECT_EQ(Error("forever"),
	    "too many nested evaluations (infinite loop?)");
}

int
DeleteCallerCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_DeleteCommand(interp, "selfdel");
    return KIV_OK;
}

TEST_F(ProcTest, ProcedureDeletedWhileRunningFinishes)
{
    Kiv_CreateObjCommand(interp, "deletecaller", DeleteCallerCmd, NULL, NULL);
    Eval("proc selfdel {x} {deletecaller; set y $x; info level 0}");
    EXPECT_EQ(Eval("selfdel kept"), "selfdel kept");
    EXPECT_EQ(Error("selfdel again"), "invalid command name \"selfdel\"");
}

TEST_F(ProcTest, RedefinitionWhileRunningKeepsTheOldBody)
{
    Eval("proc rp {} {proc rp {} {return new}; set a old; return $a}");
    EXPECT_EQ(Eval("rp"), "old");
    EXPECT_EQ(Eval("rp"), "new");
}

struct LevelCase {
    const char *word;			/* Level argument. */
    int result;				/* KivGetFrame's answer. */
    int level;				/* Level of the frame found. */
};

TEST_F(ProcTest, LevelArguments)
{
    Kiv_CallFrame frames[2];
    const LevelCase cases[] = {
	{"#0", 1, 0}, {"#2", 1, 2}, {"1", 1, 1}, {"0", 1, 2},
	{"set", 0, 1}, {"-1", 0, 1},
	{"#3", -1, 0}, {"3", -1, 0}, {"1x", -1, 0}, {"#-1", -1, 0},
    };

    Kiv_PushCallFrame(interp, &frames[0], NULL, FRAME_IS_PROC);
    Kiv_PushCallFrame(interp, &frames[1], NULL, FRAME_IS_PROC);
    for (const LevelCase &c : cases) {
	SCOPED_TRACE(c.word);
	CallFrame *framePtr = NULL;
	int result = KivGetFrame(interp, c.word, &framePtr);
	EXPECT_EQ(result, c.result);
	if (result >= 0) {
	    EXPECT_EQ(framePtr->level, c.level);
	} else {
	    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
		    std::string("bad level \"") + c.word + "\"");
	}
    }
    Kiv_PopCallFrame(interp);
    Kiv_PopCallFrame(interp);
}

int unsetsSeen;

char *
CountUnset(ClientData, Kiv_Interp *, const char *, const char *, int flags)
{
    if (flags & KIV_TRACE_UNSETS) {
	unsetsSeen++;
    }
    return NULL;
}

int
TraceLocalCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const objv[])
{
    return Kiv_TraceVar(interp, Kiv_GetString(objv[1]), KIV_TRACE_UNSETS,
	    CountUnset, NULL);
}

TEST_F(ProcTest, LocalsAreUnsetWhenTheFrameGoes)
{
    unsetsSeen = 0;
    Kiv_CreateObjCommand(interp, "tracelocal", TraceLocalCmd, NULL, NULL);
    Eval("proc withlocals {a} {set b 2; tracelocal a; tracelocal b}");
    Eval("withlocals 1");
    ASSERT_EQ(code, KIV_OK);
    EXPECT_EQ(unsetsSeen, 2);
}

TEST_F(ProcTest, UplevelToALevelThatIsGone)
{
    Eval("proc inner {} {uplevel 3 {set x 1}}\n"
	    "proc outer {} {inner}");
    EXPECT_EQ(Error("outer"), "bad level \"3\"");
    EXPECT_EQ(Error("uplevel #1 {set x 1}"), "bad level \"#1\"");
}

} // namespace
