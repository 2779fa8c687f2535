/*
 * interpTest.cpp --
 *
 *	Tests of interpreters and command dispatch: creation and deletion
 *	order, deferred freeing, the stack allocator, asynchronous handlers,
 *	cancellation, the nesting limit, the dispatcher with its unknown
 *	handler and tail calls, the command table operations, and that nested
 *	evaluation does not grow the machine stack. Then child interpreters:
 *	paths, creation and deletion, aliases and their loops, hidden
 *	commands, safe interpreters and the attempts to get out of one, and
 *	command-count and time limits.
 */

#include "kivInt.h"
#include "kivTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives interpreters through the C interface and through scripts, and compares results, error
// codes and internal counters with literals. The first part defines small C commands that record
// their calls in global variables, so the tests can see deletion order, handler runs and machine
// stack depth. Because those globals are shared, a test resets them before use. The second part
// runs tables of script, return code, result and error code against a parent interpreter with
// children; the rows of a table run in order and build on what earlier rows created.
std::string
Result(Kiv_Interp *interp)
{
    return Kiv_GetString(Kiv_GetObjResult(interp));
}

// Reads the field in the interpreter structure directly, so asking for the code does not run a
// command that could change it. Gives an empty string when no code is set.
std::string
ErrorCode(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;
    return iPtr->errorCode ? Kiv_GetString(iPtr->errorCode) : "";
}

// Gives each test an interpreter of its own, so commands, variables and limits set by one test
// cannot reach the next. A test that disposes of the interpreter itself has to set the pointer to
// NULL to keep TearDown from deleting it again.
class InterpTest : public ::testing::Test {
protected:
    Kiv_Interp *interp;
    void SetUp() override { interp = Kiv_CreateInterp(); }
    void TearDown() override {
	if (interp != NULL) {
	    Kiv_DeleteInterp(interp);
	}
    }
    int Eval(const char *script) { return Kiv_Eval(interp, script); }
    // Evaluates through a value instead of a plain string, which is a different entry point from
    // Eval above. The reference keeps the script value alive for the whole evaluation.
    int EvalObj(const char *script) {
	Kiv_Obj *objPtr = Kiv_NewStringObj(script, -1);
	Kiv_IncrRefCount(objPtr);
	int code = Kiv_EvalObjEx(interp, objPtr, 0);
	Kiv_DecrRefCount(objPtr);
	return code;
    }
};

/*
 * Deletion order: commands (their delete procedures) before associated
 * data; associated data added by a delete procedure is deleted too.
 */

std::vector<std::string> events;

// The client data is a string literal naming the command, so the pointer is still valid whenever
// the deletion happens.
void
CmdDeleted(ClientData clientData)
{
    events.push_back(std::string("cmd ") + (const char *) clientData);
}

void
AssocDeleted(ClientData clientData, Kiv_Interp *interp)
{
    events.push_back(std::string("assoc ") + (const char *) clientData);
    // Registering new data from inside a delete procedure forces the interpreter to look at its
    // table again. The new entry carries "late", so it does not register yet another and the
    // process ends.
    if (strcmp((const char *) clientData, "first") == 0) {
	Kiv_SetAssocData(interp, "late", AssocDeleted, (ClientData) "late");
    }
}

int
NoopCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[])
{
    return KIV_OK;
}

// Two delete callbacks are registered through Kiv_CallWhenDeleted and one is withdrawn, so
// "dropped" must not show up. That leaves four events: the command, "first", "whendeleted", and
// "late", which is added during the deletion.
TEST(InterpLifecycle, DeletionRunsCommandsThenAssocDataRepeatedly)
{
    events.clear();
    Kiv_Interp *interp = Kiv_CreateInterp();
    Kiv_SetAssocData(interp, "a", AssocDeleted, (ClientData) "first");
    Kiv_CreateObjCommand(interp, "c1", NoopCmd, (ClientData) "c1", CmdDeleted);
    Kiv_CallWhenDeleted(interp, AssocDeleted, (ClientData) "whendeleted");
    Kiv_CallWhenDeleted(interp, AssocDeleted, (ClientData) "dropped");
    Kiv_DontCallWhenDeleted(interp, AssocDeleted, (ClientData) "dropped");
    Kiv_DeleteInterp(interp);

    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "cmd c1");
    // The two entries present at the start come from a hash table, so their relative order is not
    // fixed and they are sorted before comparing. The command must be first and the late entry
    // last.
    std::vector<std::string> assoc(events.begin() + 1, events.end() - 1);
    std::sort(assoc.begin(), assoc.end());
    EXPECT_EQ(assoc, (std::vector<std::string>{"assoc first",
	    "assoc whendeleted"}));
    EXPECT_EQ(events.back(), "assoc late");
}

// Two holds on the interpreter postpone its teardown past two deletion calls. In between it counts
// as deleted: new commands are refused and evaluation fails, yet its structure, result and error
// code can still be read.
TEST(InterpLifecycle, PreservedInterpIsTornDownAtLastRelease)
{
    events.clear();
    Kiv_Interp *interp = Kiv_CreateInterp();
    Kiv_CreateObjCommand(interp, "c1", NoopCmd, (ClientData) "c1", CmdDeleted);
    Kiv_Preserve(interp);
    Kiv_Preserve(interp);
    Kiv_DeleteInterp(interp);
    Kiv_DeleteInterp(interp);

    EXPECT_TRUE(Kiv_InterpDeleted(interp));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Kiv_CreateObjCommand(interp, "x", NoopCmd, NULL, NULL),
	    (Kiv_Command) NULL);
    EXPECT_EQ(Kiv_Eval(interp, "c1"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "attempt to call eval in deleted interpreter");
    EXPECT_EQ(ErrorCode(interp),
	    "KIV IDELETE {attempt to call eval in deleted interpreter}");
    // The first release leaves one hold, so the command's delete procedure must not have run yet.
    // The second one triggers the teardown, after which the pointer must not be used.
    Kiv_Release(interp);
    EXPECT_TRUE(events.empty());
    Kiv_Release(interp);
    EXPECT_EQ(events, (std::vector<std::string>{"cmd c1"}));
}

int
DeleteSelfCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_DeleteInterp(interp);
    // The interpreter is still evaluating at this point, so the deletion is recorded but no delete
    // procedure has run.
    EXPECT_TRUE(events.empty());
    return KIV_OK;
}

TEST(InterpLifecycle, InterpDeletedFromInsideGoesWhenEvaluationEnds)
{
    events.clear();
    Kiv_Interp *interp = Kiv_CreateInterp();
    Kiv_CreateObjCommand(interp, "c1", NoopCmd, (ClientData) "c1", CmdDeleted);
    Kiv_CreateObjCommand(interp, "selfdelete", DeleteSelfCmd, NULL, NULL);
    // The second command is not run, since the interpreter counts as deleted once selfdelete
    // returns. When Kiv_Eval comes back the teardown is over, so the test looks only at the
    // recorded events and never touches the interpreter again.
    EXPECT_EQ(Kiv_Eval(interp, "selfdelete; c1"), KIV_ERROR);
    EXPECT_EQ(events, (std::vector<std::string>{"cmd c1"}));
}

TEST(InterpLifecycle, CreationSetsVersionVariablesAndLimits)
{
    Kiv_Interp *interp = Kiv_CreateInterp();
    Interp *iPtr = (Interp *) interp;

    EXPECT_STREQ(Kiv_GetVar(interp, "kiv_patchLevel", 0), "8.6.1");
    EXPECT_STREQ(Kiv_GetVar(interp, "kiv_version", 0), "8.6");
    EXPECT_STREQ(Kiv_GetString(Kiv_GetVar2Ex(interp, "kiv_platform",
	    "pointerSize", 0)), "8");
    EXPECT_EQ(iPtr->maxNestingDepth, 1000);
    EXPECT_EQ(iPtr->returnLevel, 1);
    // With no procedure running, the current frame is the root frame. Code that restores frames
    // after a call depends on this starting state.
    EXPECT_EQ(iPtr->frame, iPtr->rootFrame);
    EXPECT_STREQ(iPtr->globalNs->fullName, "::");
    EXPECT_EQ(KivHandleGet(iPtr->handle), (void *) iPtr);
    int major, minor, patch, type;
    Kiv_GetVersion(&major, &minor, &patch, &type);
    // Packs the four numbers into one decimal value, so a single comparison checks major 8, minor
    // 6, patch 1 and type 2.
    EXPECT_EQ(major * 1000 + minor * 100 + patch * 10 + type, 8612);
    Kiv_DeleteInterp(interp);
}

/*
 * Deferred freeing.
 */

int freeCount;

// Only counts, because the blocks passed to it are local or static variables that must not be
// given to an allocator.
void
CountingFree(char *)
{
    freeCount++;
}

TEST(Preserve, EventuallyFreeWaitsForTheLastRelease)
{
    int block;

    freeCount = 0;
    // Without a hold the block is freed inside the call. With two holds the free procedure waits,
    // and the first release must not run it.
    Kiv_EventuallyFree(&block, CountingFree);
    EXPECT_EQ(freeCount, 1);

    Kiv_Preserve(&block);
    Kiv_Preserve(&block);
    Kiv_EventuallyFree(&block, CountingFree);
    Kiv_Release(&block);
    EXPECT_EQ(freeCount, 1);
    Kiv_Release(&block);
    EXPECT_EQ(freeCount, 2);
}

TEST(Preserve, ManyPointersGrowTheArray)
{
    int blocks[9];

    freeCount = 0;
    // Nine blocks are held at the same time, each already marked for freeing, so the records have
    // to grow and must keep each block's state apart from the others.
    for (int &b : blocks) {
	Kiv_Preserve(&b);
	Kiv_EventuallyFree(&b, CountingFree);
    }
    // Releases 8, 6, 4, 2 and 0 first, which is five blocks, then 1, 3, 5 and 7. Taking records
    // out of the middle shows that the rest are still found after entries have moved.
    for (int i = 8; i >= 0; i -= 2) {
	Kiv_Release(&blocks[i]);
    }
    EXPECT_EQ(freeCount, 5);
    for (int i = 1; i < 9; i += 2) {
	Kiv_Release(&blocks[i]);
    }
    EXPECT_EQ(freeCount, 9);
}

TEST(PreserveDeathTest, MisuseStopsTheProcess)
{
    static int block;

    EXPECT_DEATH(Kiv_Release(&block), "Kiv_Release couldn't find reference");
    // The hold keeps the first request pending, so the second one finds the block already marked.
    // Without the hold the first call would free at once and leave no record to conflict with.
    EXPECT_DEATH({
	Kiv_Preserve(&block);
	Kiv_EventuallyFree(&block, CountingFree);
	Kiv_EventuallyFree(&block, CountingFree);
    }, "Kiv_EventuallyFree called twice");
}

TEST(Handle, OutlivesItsPointerWhileHeld)
{
    int target;
    KivHandle handle = KivHandleCreate(&target);

    // The extra hold lets the handle be asked after KivHandleFree, when it must give NULL instead
    // of the old pointer. KivHandleRelease then drops that hold, and the handle must not be used
    // afterwards.
    KivHandlePreserve(handle);
    EXPECT_EQ(KivHandleGet(handle), (void *) &target);
    KivHandleFree(handle);
    EXPECT_EQ(KivHandleGet(handle), (void *) NULL);
    KivHandleRelease(handle);
}

/*
 * The stack allocator.
 */

TEST_F(InterpTest, StackAllocIsLifoAlignedAndGrows)
{
    std::vector<char *> frames;

    for (int i = 0; i < 12; i++) {
	// Sizes run from 1 to 33001 bytes and add up to 198012, so the allocator has to extend its
	// storage several calls into the loop while earlier blocks stay in use.
	int size = 1 + i * 3000;
	char *p = (char *) KivStackAlloc(interp, size);
	EXPECT_EQ((uintptr_t) p % 16, 0u);
	memset(p, i, size);
	frames.push_back(p);
    }
    // Index i * 3000 is the last byte of a block of 1 + i * 3000 bytes. Finding the fill value at
    // both ends shows that no later block overlapped this one and that growing did not move it.
    for (int i = 0; i < 12; i++) {
	EXPECT_EQ(frames[i][0], (char) i);
	EXPECT_EQ(frames[i][i * 3000], (char) i);
    }
    // Blocks must be freed in the reverse order of allocation; the allocator panics on any other
    // order. The allocation after the loop shows that the stack still works once it is empty.
    while (!frames.empty()) {
	KivStackFree(interp, frames.back());
	frames.pop_back();
    }
    void *again = KivStackAlloc(interp, 100);
    KivStackFree(interp, again);
}

TEST(StackDeathTest, FreeOutOfSequencePanics)
{
    // The second block is still allocated, so freeing the first breaks the last-in, first-out
    // rule. The interpreter is created inside the statement because it runs in a forked process.
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	void *first = KivStackAlloc(interp, 8);
	KivStackAlloc(interp, 8);
	KivStackFree(interp, first);
    }, "KivStackFree: incorrect freePtr .* Call out of sequence\\?");
}

/*
 * Asynchronous handlers.
 */

int asyncCalls;

// Adds the client data to the code it receives, so the final code shows which handlers ran and
// that each one was given the result of the one before.
int
AsyncProc(ClientData clientData, Kiv_Interp *, int code)
{
    asyncCalls++;
    return code + PTR2INT(clientData);
}

TEST_F(InterpTest, AsyncHandlersRunWhenMarked)
{
    Kiv_AsyncHandler a = Kiv_AsyncCreate(AsyncProc, INT2PTR(10));
    Kiv_AsyncHandler b = Kiv_AsyncCreate(AsyncProc, INT2PTR(100));

    asyncCalls = 0;
    // No handler is marked yet, so the code must come back unchanged.
    EXPECT_EQ(Kiv_AsyncInvoke(interp, 3), 3);
    // Marking is allowed from another thread, while the handlers run in the thread that invokes
    // them. The join makes sure both marks are set before the checks.
    std::thread marker([a, b] { Kiv_AsyncMark(a); Kiv_AsyncMark(b); });
    marker.join();
    EXPECT_TRUE(Kiv_AsyncReady());
    // Both handlers run in turn on one code: 3 + 10 + 100 = 113. Running them clears the marks, so
    // Kiv_AsyncReady is false again.
    EXPECT_EQ(Kiv_AsyncInvoke(interp, 3), 113);
    EXPECT_EQ(asyncCalls, 2);
    EXPECT_FALSE(Kiv_AsyncReady());
    Kiv_AsyncMark(a);
    // Without an interpreter the handler does not get the 3 that was passed in; it starts from 0,
    // and 0 + 10 = 10.
    EXPECT_EQ(Kiv_AsyncInvoke(NULL, 3), 10);
    Kiv_AsyncDelete(a);
    Kiv_AsyncDelete(b);
}

Kiv_AsyncHandler markedHandler;

int
MarkCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[])
{
    // The command itself succeeds, so an error seen by the caller can only have come from the
    // handler.
    Kiv_AsyncMark(markedHandler);
    return KIV_OK;
}

TEST_F(InterpTest, AsyncHandlersRunAfterTheCommandThatMarked)
{
    // The handler adds KIV_ERROR to the command's KIV_OK, which turns the successful command into
    // a failed evaluation. This proves that the handler runs before the evaluation returns and
    // that its code replaces the command's.
    markedHandler = Kiv_AsyncCreate(AsyncProc, INT2PTR(KIV_ERROR));
    Kiv_CreateObjCommand(interp, "mark", MarkCmd, NULL, NULL);
    asyncCalls = 0;
    EXPECT_EQ(Kiv_Eval(interp, "mark"), KIV_ERROR);
    EXPECT_EQ(asyncCalls, 1);
    Kiv_AsyncDelete(markedHandler);
}

TEST(AsyncDeathTest, DeletionByAnotherThreadPanics)
{
    // A handler belongs to the thread that created it, and that thread alone may delete it.
    // Joining keeps the forked process alive until the other thread has reached the panic.
    EXPECT_DEATH({
	Kiv_AsyncHandler h = Kiv_AsyncCreate(AsyncProc, NULL);
	std::thread other([h] { Kiv_AsyncDelete(h); });
	other.join();
    }, "Kiv_AsyncDelete: async handler deleted by the wrong thread");
}

/*
 * Cancellation.
 */

int
CancelCmd(ClientData clientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    // The client data holds the cancel flags, so the same procedure serves for a plain
    // cancellation and for an unwinding one.
    Kiv_CancelEval(interp, NULL, NULL, PTR2INT(clientData));
    return KIV_OK;
}

TEST_F(InterpTest, CancelFromAnotherThreadStopsTheNextEvaluation)
{
    Kiv_Obj *msg = Kiv_NewStringObj("stop now", -1);
    Kiv_IncrRefCount(msg);
    int code = KIV_OK;
    Kiv_Interp *target = interp;
    // The cancellation is requested in another thread and only noted there. The evaluation in this
    // thread notices it later.
    std::thread other([&] { code = Kiv_CancelEval(target, msg, NULL, 0); });
    other.join();
    // The test's reference is gone before the evaluation starts, yet the message appears as its
    // result, so a pending cancellation does not depend on the caller keeping the value.
    Kiv_DecrRefCount(msg);
    EXPECT_EQ(code, KIV_OK);
    EXPECT_EQ(Kiv_AsyncInvoke(interp, KIV_OK), KIV_OK);

    EXPECT_EQ(Eval("set a 1"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "stop now");
    EXPECT_EQ(ErrorCode(interp), "KIV CANCEL ICANCEL {stop now}");
    // The request is used up by the evaluation it stopped, so the next script runs normally. A
    // NULL interpreter is an error, not a request for every interpreter.
    EXPECT_EQ(Eval("set a 2"), KIV_OK);
    EXPECT_EQ(Kiv_CancelEval(NULL, NULL, NULL, 0), KIV_ERROR);
}

TEST_F(InterpTest, CancelStopsAfterTheCurrentCommand)
{
    Kiv_CreateObjCommand(interp, "cancel", CancelCmd, INT2PTR(0), NULL);
    // The cancel command returns success; the stop comes before the next command, so the variable
    // is not set. A plain cancellation behaves like an error that catch can intercept, which is
    // why the nested form yields 1.
    EXPECT_EQ(Eval("cancel; set a 1"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "eval canceled");
    EXPECT_EQ(Kiv_GetVar(interp, "a", 0), (const char *) NULL);
    EXPECT_EQ(Eval("catch {cancel; set a 1}"), KIV_OK);
    EXPECT_EQ(Result(interp), "1");
}

TEST_F(InterpTest, UnwindingIsNotCaught)
{
    Kiv_CreateObjCommand(interp, "unwind", CancelCmd,
	    INT2PTR(KIV_CANCEL_UNWIND), NULL);
    // Unlike a plain cancellation, unwinding passes through both catch levels and also ends the
    // outer script, so neither b nor c is set. Once the outermost evaluation has ended the state
    // is cleared, and a new script runs.
    EXPECT_EQ(EvalObj("catch {catch {unwind; set a 1}; set b 2}; set c 3"),
	    KIV_ERROR);
    EXPECT_EQ(Result(interp), "eval unwound");
    EXPECT_EQ(ErrorCode(interp), "KIV CANCEL IUNWIND {eval unwound}");
    EXPECT_EQ(Kiv_GetVar(interp, "b", 0), (const char *) NULL);
    EXPECT_EQ(Kiv_GetVar(interp, "c", 0), (const char *) NULL);
    EXPECT_EQ(Eval("set d 4"), KIV_OK);
}

TEST_F(InterpTest, CanceledQueriesOnlyUnwindingWhenAsked)
{
    Interp *iPtr = (Interp *) interp;

    EXPECT_EQ(Kiv_Canceled(interp, KIV_LEAVE_ERR_MSG), KIV_OK);
    // The flags are set by hand to test the query without an evaluation. A plain cancellation is
    // not reported to a caller that asks only for unwinding, but the query still clears the
    // cancelled flag. With both flags set, the same question gives an error.
    iPtr->flags |= INTERP_CANCELED;
    EXPECT_EQ(Kiv_Canceled(interp, KIV_CANCEL_UNWIND), KIV_OK);
    EXPECT_FALSE(iPtr->flags & INTERP_CANCELED);
    iPtr->flags |= INTERP_CANCELED | INTERP_UNWINDING;
    EXPECT_EQ(Kiv_Canceled(interp, KIV_CANCEL_UNWIND), KIV_ERROR);
    KivResetCancellation(interp, 0);
    EXPECT_FALSE(iPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING));
}

/*
 * The nesting limit and the machine stack.
 */

std::string
NestedEvals(int depth, const char *inner)
{
    // Wraps the inner script in the given number of eval commands: depth 2 around x gives eval
    // {eval {x}}. The closing braces must equal the depth, or parsing would fail before any
    // nesting happens.
    std::string script;
    for (int i = 0; i < depth; i++) {
	script += "eval {";
    }
    script += inner;
    script.append(depth, '}');
    return script;
}

TEST_F(InterpTest, NestingLimitAllowsExactlyTheDepth)
{
    // The inner command takes a level of its own, so 999 evals plus concat use exactly the default
    // limit of 1000, and one more eval goes over it.
    EXPECT_EQ(Eval(NestedEvals(999, "concat ok").c_str()), KIV_OK);
    EXPECT_EQ(Result(interp), "ok");
    EXPECT_EQ(Eval(NestedEvals(1000, "concat ok").c_str()), KIV_ERROR);
    EXPECT_EQ(Result(interp), "too many nested evaluations (infinite loop?)");
    EXPECT_EQ(ErrorCode(interp), "KIV LIMIT STACK");
    // Levels entered before the failure have to be given back, or later scripts would start nearer
    // to the limit.
    EXPECT_EQ(((Interp *) interp)->numLevels, 0);

    // The call returns the previous limit. Passing 0 only reads it, as the two evaluations that
    // follow show by still obeying 10: nine evals plus concat fit, ten do not.
    EXPECT_EQ(Kiv_SetRecursionLimit(interp, 10), 1000);
    EXPECT_EQ(Kiv_SetRecursionLimit(interp, 0), 10);
    EXPECT_EQ(Eval(NestedEvals(9, "concat ok").c_str()), KIV_OK);
    EXPECT_EQ(Eval(NestedEvals(10, "concat ok").c_str()), KIV_ERROR);
}

uintptr_t stackMark;

int
MarkStackCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[])
{
    // Records the address of the current machine frame, from which a caller can work out how much
    // stack lies between itself and this command.
    stackMark = (uintptr_t) __builtin_frame_address(0);
    return KIV_OK;
}

// Drops the reference that NestCmd took on its word list, and passes the result on unchanged so
// that an error below still reaches the top.
static int
ReleaseListCallback(ClientData data[], Kiv_Interp *, int result)
{
    Kiv_DecrRefCount((Kiv_Obj *) data[0]);
    return result;
}

/* `nest n`: n levels of dispatch through the callback stack, then marks. */
int
NestCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const objv[])
{
    int n;
    Kiv_GetIntFromObj(NULL, objv[1], &n);
    // The innermost level records the stack position. For "nest 2" the commands run are nest 2,
    // nest 1 and nest 0, and the last one marks.
    if (n == 0) {
	return MarkStackCmd(NULL, interp, 0, NULL);
    }
    Kiv_Obj *words[2] = {objv[0], Kiv_NewIntObj(n - 1)};
    Kiv_Obj *listPtr = Kiv_NewListObj(2, words);
    Kiv_IncrRefCount(listPtr);
    Kiv_Obj **elements;
    int count;
    Kiv_ListObjGetElements(NULL, listPtr, &count, &elements);
    // The elements point into the list, so the list must live until the next level has finished.
    // The callback is pushed before the evaluation is scheduled and therefore runs after it;
    // releasing the list in this function would free the words too early.
    KivNRAddCallback(interp, ReleaseListCallback, listPtr, NULL, NULL, NULL);
    // Returns the scheduled evaluation to the caller's callback loop instead of running it here,
    // so this machine frame is gone before the next level starts.
    return KivNREvalObjv(interp, count, elements, 0, NULL);
}

TEST_F(InterpTest, DeepDispatchDoesNotGrowTheMachineStack)
{
    // The nesting limit would stop the test at 1000 levels, so it is raised well above the 20000
    // used here.
    Kiv_SetRecursionLimit(interp, 100000);
    Kiv_NRCreateCommand(interp, "nest", NULL, NestCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "mark", MarkStackCmd, NULL, NULL);

    EXPECT_EQ(Eval("nest 20000"), KIV_OK);
    uintptr_t here = (uintptr_t) __builtin_frame_address(0);
    // The stack is taken to grow downwards, so the difference is the depth used. Spread over 20000
    // levels, 64 KiB leaves about three bytes for each, far less than one C frame, so any
    // recursion per level would fail here.
    EXPECT_LT(here - stackMark, 64u * 1024);

    // Repeats the measurement for 2000 nested eval scripts with a catch inside, because compiled
    // code reaches its nested scripts by another path than a plain dispatch.
    EXPECT_EQ(EvalObj(NestedEvals(2000, "catch {mark}").c_str()), KIV_OK);
    EXPECT_LT(here - stackMark, 64u * 1024);
}

/*
 * Dispatch: results, counts, adapters, the unknown handler.
 */

int
ArgvCmd(ClientData, Kiv_Interp *interp, int argc, const char *argv[])
{
    // Ends each argument with a bar, so that an empty argument and one containing a space can be
    // told apart: a, "b c" and an empty word give a|b c||.
    std::string joined;
    for (int i = 0; i < argc; i++) {
	joined += std::string(argv[i]) + "|";
    }
    // String commands may rely on a NULL after the last argument, as main does.
    EXPECT_EQ(argv[argc], (const char *) NULL);
    // The string is a local object and is gone when the command returns, so it is passed as
    // KIV_VOLATILE and not as static text.
    Kiv_SetResult(interp, (char *) joined.c_str(), KIV_VOLATILE);
    return KIV_OK;
}

int
ObjvCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    // Returns the received words as a list, whose quoting shows exactly where each word begins and
    // ends.
    Kiv_SetObjResult(interp, Kiv_NewListObj(objc, objv));
    return KIV_OK;
}

TEST_F(InterpTest, BothEntryPointsWorkForBothKindsOfCommand)
{
    Kiv_CommandInfo info;

    Kiv_CreateCommand(interp, "strcmd", ArgvCmd, NULL, NULL);
    EXPECT_EQ(Eval("strcmd a {b c} {}"), KIV_OK);
    EXPECT_EQ(Result(interp), "strcmd|a|b c||");
    ASSERT_TRUE(Kiv_GetCommandInfo(interp, "strcmd", &info));
    EXPECT_FALSE(info.isNativeObjectProc);

    Kiv_CreateObjCommand(interp, "objcmd", ObjvCmd, NULL, NULL);
    ASSERT_TRUE(Kiv_GetCommandInfo(interp, "objcmd", &info));
    EXPECT_TRUE(info.isNativeObjectProc);
    EXPECT_EQ(info.namespacePtr, Kiv_GetGlobalNamespace(interp));
    const char *argv[] = {"objcmd", "x y", "", NULL};
    // The command was registered with a value procedure only, so the string procedure in its
    // information is an adapter that turns the strings into values. Calling it directly shows that
    // the adapter works with the client data reported beside it.
    EXPECT_EQ(info.proc(info.clientData, interp, 3, argv), KIV_OK);
    EXPECT_STREQ(Kiv_GetStringResult(interp), "objcmd {x y} {}");
}

TEST_F(InterpTest, EvalObjvCountsAndFindsCommands)
{
    Kiv_Obj *words[2] = {Kiv_NewStringObj("set", -1),
	    Kiv_NewStringObj("v", -1)};
    Interp *iPtr = (Interp *) interp;
    Kiv_SetVar(interp, "v", "value", 0);
    Kiv_IncrRefCount(words[0]);
    Kiv_IncrRefCount(words[1]);

    // Stores the count beforehand, since creating an interpreter may already have run commands.
    // One evaluation must add exactly one.
    int before = iPtr->cmdCount;
    EXPECT_EQ(Kiv_EvalObjv(interp, 2, words, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "value");
    EXPECT_EQ(iPtr->cmdCount, before + 1);
    // Zero words are accepted as an empty command. Afterwards neither a callback nor a nesting
    // level may be left behind.
    EXPECT_EQ(Kiv_EvalObjv(interp, 0, words, 0), KIV_OK);
    EXPECT_EQ(TOP_CB(interp), (NRCallback *) NULL);
    EXPECT_EQ(iPtr->numLevels, 0);
    Kiv_DecrRefCount(words[0]);
    Kiv_DecrRefCount(words[1]);
}

TEST_F(InterpTest, PureListIsOneCommandOfItsElements)
{
    Kiv_Obj *words[3] = {Kiv_NewStringObj("objcmd", -1),
	    Kiv_NewStringObj("a; set b 1", -1), Kiv_NewStringObj("[x]", -1)};
    // The words contain a semicolon and brackets. If the list were turned into text and parsed
    // without quoting, "set b 1" would run as a second command; evaluated as a list, each element
    // stays one word.
    Kiv_Obj *listPtr = Kiv_NewListObj(3, words);
    Kiv_CreateObjCommand(interp, "objcmd", ObjvCmd, NULL, NULL);

    EXPECT_EQ(Kiv_EvalObjEx(interp, listPtr, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "objcmd {a; set b 1} {[x]}");
    EXPECT_EQ(Kiv_GetVar(interp, "b", 0), (const char *) NULL);
}

TEST_F(InterpTest, UnknownCommandsWithoutAndWithHandler)
{
    EXPECT_EQ(Eval("foo a b"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "invalid command name \"foo\"");
    EXPECT_EQ(ErrorCode(interp), "KIV LOOKUP COMMAND foo");

    // A command called unknown in the global namespace gets the whole failed command as arguments,
    // with ::unknown as its own name.
    Kiv_CreateObjCommand(interp, "unknown", ObjvCmd, NULL, NULL);
    EXPECT_EQ(Eval("foo a {b c}"), KIV_OK);
    EXPECT_EQ(Result(interp), "::unknown foo a {b c}");

    // A handler set on the namespace is a list whose elements go in front of the failed command,
    // so "foo 1" becomes "objcmd extra foo 1". It takes precedence over the unknown command that
    // still exists.
    Kiv_Obj *handler = Kiv_NewStringObj("objcmd extra", -1);
    Kiv_CreateObjCommand(interp, "objcmd", ObjvCmd, NULL, NULL);
    ASSERT_EQ(Kiv_SetNamespaceUnknownHandler(interp, NULL, handler), KIV_OK);
    EXPECT_EQ(Eval("foo 1"), KIV_OK);
    EXPECT_EQ(Result(interp), "objcmd extra foo 1");
    EXPECT_EQ(((Interp *) interp)->numLevels, 0);
}

TEST_F(InterpTest, TopLevelBreakIsAnErrorUnlessAllowed)
{
    EXPECT_EQ(Eval("break"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "invoked \"break\" outside of a loop");
    EXPECT_EQ(ErrorCode(interp), "KIV UNEXPECTED_RESULT_CODE 3");
    EXPECT_EQ(EvalObj("continue"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "invoked \"continue\" outside of a loop");

    Kiv_Obj *word = Kiv_NewStringObj("break", -1);
    Kiv_IncrRefCount(word);
    EXPECT_EQ(Kiv_EvalObjv(interp, 1, &word, 0), KIV_ERROR);
    // The permission lasts for one evaluation, so it is given again before the next one. The last
    // script runs without it, and its code 7 is turned into an error.
    Kiv_AllowExceptions(interp);
    EXPECT_EQ(Kiv_EvalObjv(interp, 1, &word, 0), KIV_BREAK);
    Kiv_AllowExceptions(interp);
    EXPECT_EQ(Eval("break"), KIV_BREAK);
    EXPECT_EQ(Eval("return -code 7"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "command returned bad code: 7");
    Kiv_DecrRefCount(word);
}

/*
 * Tail calls: a command that records a tail call is replaced by it.
 */

int
TailcallCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    // The first element is the namespace in which the command is to run, and the remaining ones
    // are its words. The loop starts at 1 to leave out the name of this command.
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    Kiv_ListObjAppendElement(NULL, listPtr, Kiv_NewStringObj("::", -1));
    for (int i = 1; i < objc; i++) {
	Kiv_ListObjAppendElement(NULL, listPtr, objv[i]);
    }
    // The list is used after this procedure has returned, so it must hold a reference at that
    // time.
    Kiv_IncrRefCount(listPtr);
    KivSetTailcall(interp, listPtr);
    // This result must not be seen. The replacement command runs after the return and overwrites
    // it, which the test checks by expecting 5.
    Kiv_SetObjResult(interp, Kiv_NewStringObj("not replaced", -1));
    return KIV_OK;
}

TEST_F(InterpTest, TailcallReplacesTheCommand)
{
    Kiv_NRCreateCommand(interp, "tc", NULL, TailcallCmd, NULL, NULL);
    EXPECT_EQ(Eval("tc set a 5"), KIV_OK);
    EXPECT_EQ(Result(interp), "5");
    EXPECT_STREQ(Kiv_GetVar(interp, "a", 0), "5");
}

/*
 * The command table.
 */

int deleteCount;

void
CountDelete(ClientData)
{
    deleteCount++;
}

// The client data slot of DeleteAgain already holds the command token, so the interpreter is
// passed to it through this variable.
Kiv_Interp *selfDeleteInterp;

void
DeleteAgain(ClientData clientData)
{
    deleteCount++;
    // Asks for deletion of the command that is just being deleted. The table has to recognise this
    // and return, or the delete procedure would be called again without end.
    Kiv_DeleteCommandFromToken(selfDeleteInterp, (Kiv_Command) clientData);
}

TEST_F(InterpTest, RenameAndItsErrors)
{
    Kiv_CreateObjCommand(interp, "a", ObjvCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "b", ObjvCmd, NULL, NULL);
    struct { const char *from, *to, *message, *code; } cases[] = {
	{"nope", "x", "can't rename \"nope\": command doesn't exist",
		"KIV LOOKUP COMMAND nope"},
	{"nope", "", "can't delete \"nope\": command doesn't exist",
		"KIV LOOKUP COMMAND nope"},
	{"a", "b", "can't rename to \"b\": command already exists",
		"KIV OPERATION RENAME TARGET_EXISTS"},
	{"a", "x::", "can't rename to \"x::\": bad command name",
		"KIV VALUE COMMAND"},
    };
    // A failed rename must leave both commands as they were; evaluating "a 1" after the loop
    // confirms it. An empty target name means deletion, which explains the different wording in
    // the second row.
    for (auto &c : cases) {
	EXPECT_EQ(KivRenameCommand(interp, c.from, c.to), KIV_ERROR) << c.to;
	EXPECT_EQ(Result(interp), c.message);
	EXPECT_EQ(ErrorCode(interp), c.code);
    }
    EXPECT_EQ(Eval("a 1"), KIV_OK);

    Kiv_Command cmd = Kiv_FindCommand(interp, "a", NULL, 0);
    // The epoch is raised by a rename, so code that has cached the command under its old name can
    // notice that the cache is out of date.
    int epoch = ((Command *) cmd)->cmdEpoch;
    EXPECT_EQ(KivRenameCommand(interp, "a", "::c"), KIV_OK);
    EXPECT_GT(((Command *) cmd)->cmdEpoch, epoch);
    EXPECT_EQ(Eval("a 1"), KIV_ERROR);
    EXPECT_EQ(Eval("c 1"), KIV_OK);
    EXPECT_EQ(Result(interp), "c 1");
    EXPECT_STREQ(Kiv_GetCommandName(interp, cmd), "c");
    Kiv_Obj *fullName = Kiv_NewObj();
    Kiv_GetCommandFullName(interp, cmd, fullName);
    EXPECT_STREQ(Kiv_GetString(fullName), "::c");
    Kiv_DecrRefCount(fullName);

    // Renaming to an empty string deletes the command, after which the lookup finds nothing.
    EXPECT_EQ(KivRenameCommand(interp, "c", ""), KIV_OK);
    EXPECT_EQ(Kiv_FindCommand(interp, "c", NULL, 0), (Kiv_Command) NULL);
}

TEST_F(InterpTest, DeletionAndRecreationCallDeleteProceduresOnce)
{
    deleteCount = 0;
    // "::x" and "x" name the same global command, so the second creation replaces the first and
    // runs its delete procedure. The explicit deletion runs the second one, and a further deletion
    // finds nothing and returns -1.
    Kiv_CreateObjCommand(interp, "::x", ObjvCmd, NULL, CountDelete);
    EXPECT_NE(Kiv_FindCommand(interp, "x", NULL, 0), (Kiv_Command) NULL);
    Kiv_CreateObjCommand(interp, "x", NoopCmd, NULL, CountDelete);
    EXPECT_EQ(deleteCount, 1);
    EXPECT_EQ(Kiv_DeleteCommand(interp, "x"), 0);
    EXPECT_EQ(deleteCount, 2);
    EXPECT_EQ(Kiv_DeleteCommand(interp, "x"), -1);

    selfDeleteInterp = interp;
    // The delete procedure needs the command's own token, which is known only after creation. The
    // command is therefore made without one, and the procedure is put in through the command
    // information.
    Kiv_Command self = Kiv_CreateObjCommand(interp, "self", NoopCmd, NULL,
	    NULL);
    Kiv_CommandInfo info;
    Kiv_GetCommandInfoFromToken(self, &info);
    info.deleteProc = DeleteAgain;
    info.deleteData = self;
    Kiv_SetCommandInfoFromToken(self, &info);
    EXPECT_EQ(Kiv_DeleteCommand(interp, "self"), 0);
    // The counter goes from 2 to 3, so the nested deletion did not run the procedure a second
    // time.
    EXPECT_EQ(deleteCount, 3);
    EXPECT_EQ(Kiv_CreateObjCommand(interp, "a::", NoopCmd, NULL, NULL),
	    (Kiv_Command) NULL);
}

TEST_F(InterpTest, DeletedCommandWithNoResolveFails)
{
    Command *cmdPtr = (Command *) Kiv_CreateObjCommand(interp, "gone",
	    ObjvCmd, NULL, NULL);
    Kiv_Obj *word = Kiv_NewStringObj("gone", -1);
    Kiv_IncrRefCount(word);

    // The extra reference keeps the structure in memory after the deletion, so that it can be
    // passed on as an already resolved command. KivCleanupCommand below gives it back.
    cmdPtr->refCount++;
    Kiv_DeleteCommandFromToken(interp, (Kiv_Command) cmdPtr);
    // The top of the callback stack is saved before the evaluation is scheduled, so that only the
    // callbacks pushed by it are run.
    NRCallback *rootPtr = TOP_CB(interp);
    int code = KivNRRunCallbacks(interp, KivNREvalObjv(interp, 1, &word,
	    EVAL_NORESOLVE, cmdPtr), rootPtr);
    EXPECT_EQ(code, KIV_ERROR);
    EXPECT_EQ(Result(interp), "attempt to invoke a deleted command");
    EXPECT_EQ(ErrorCode(interp), "KIV EVAL DELETEDCOMMAND");
    KivCleanupCommand(cmdPtr);
    Kiv_DecrRefCount(word);
}

TEST_F(InterpTest, SetCommandInfoInstallsAdapters)
{
    Kiv_CreateCommand(interp, "s", ArgvCmd, NULL, NULL);
    Kiv_CommandInfo info;
    Kiv_GetCommandInfo(interp, "s", &info);
    // Setting a value procedure makes calls go to it directly, and the output changes from the bar
    // form to a list. Setting it back to NULL installs the adapter again, so the untouched string
    // procedure is used once more.
    info.objProc = ObjvCmd;
    info.objClientData = NULL;
    EXPECT_EQ(Kiv_SetCommandInfo(interp, "s", &info), 1);
    EXPECT_EQ(Eval("s 1 2"), KIV_OK);
    EXPECT_EQ(Result(interp), "s 1 2");
    info.objProc = NULL;
    Kiv_SetCommandInfo(interp, "s", &info);
    EXPECT_EQ(Eval("s 1 2"), KIV_OK);
    EXPECT_EQ(Result(interp), "s|1|2|");
    EXPECT_EQ(Kiv_SetCommandInfo(interp, "none", &info), 0);
}

TEST_F(InterpTest, NRCallObjProcRunsAnNreProcedureToCompletion)
{
    Kiv_Obj *words[2] = {Kiv_NewStringObj("eval", -1),
	    Kiv_NewStringObj("set q 9", -1)};
    for (Kiv_Obj *w : words) {
	Kiv_IncrRefCount(w);
    }
    // The eval procedure only schedules its script and returns. Kiv_NRCallObjProc also runs the
    // scheduled callbacks, so the result is ready when the call comes back.
    EXPECT_EQ(Kiv_NRCallObjProc(interp, KivNREvalObjCmd, NULL, 2, words),
	    KIV_OK);
    EXPECT_EQ(Result(interp), "9");
    for (Kiv_Obj *w : words) {
	Kiv_DecrRefCount(w);
    }
}

TEST(CallbackDeathTest, NullCallbackPanics)
{
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	Kiv_NRAddCallback(interp, NULL, NULL, NULL, NULL, NULL);
    }, "Adding a callback without an objProc\\?!");
}

TEST(CallbackDeathTest, TailcallWithoutSpotPanics)
{
    // Outside any running command there is no callback on the stack to which a tail call could be
    // attached, so recording one must panic.
    EXPECT_DEATH({
	Kiv_Interp *interp = Kiv_CreateInterp();
	KivSetTailcall(interp, Kiv_NewObj());
    }, "tailcall cannot find the right splicing spot");
}

TEST_F(InterpTest, NonRecursiveOnlyCommandsReportARunnableValueProcedure)
{
    Kiv_CommandInfo info;

    ASSERT_TRUE(Kiv_GetCommandInfo(interp, "::kiv::dict::for", &info));
    ASSERT_NE(info.objProc, nullptr);
    // The procedure receives "dict for" as a single word, since the name is one argument and does
    // not choose the command here. The loop body appends key and value on each pass, which gives
    // a1b2.
    Kiv_Obj *objv[4] = {Kiv_NewStringObj("dict for", -1),
	    Kiv_NewStringObj("k v", -1), Kiv_NewStringObj("a 1 b 2", -1),
	    Kiv_NewStringObj("append r $k$v", -1)};
    for (Kiv_Obj *o : objv) {
	Kiv_IncrRefCount(o);
    }
    EXPECT_EQ(info.objProc(info.objClientData, interp, 4, objv), KIV_OK);
    EXPECT_STREQ(Kiv_GetVar(interp, "r", 0), "a1b2");
    for (Kiv_Obj *o : objv) {
	Kiv_DecrRefCount(o);
    }

    /* Writing the information back unchanged keeps the command working. */
    ASSERT_TRUE(Kiv_SetCommandInfo(interp, "::kiv::dict::for", &info));
    EXPECT_EQ(Kiv_Eval(interp, "set r {}; dict for {k v} {c 3} {append r $k$v}; set r"),
	    KIV_OK);
    EXPECT_STREQ(Kiv_GetStringResult(interp), "c3");
}

} // namespace

/*
 * Child interpreters.
 */

namespace {

using kivtest::ScriptCase;
using kivtest::Str;

// A separate fixture name for the tests of children. The base class supplies the parent
// interpreter and the helpers that run and check scripts.
class ChildTest : public kivtest::InterpTest {};

TEST_F(ChildTest, CreationNamesPathsAndDeletion)
{
    // Automatic names take the first number that is free both as a child and as a command: with a
    // procedure called interp0 in place, the next child is interp1. A path is a list of names, so
    // "a b" is child b of a, and deleting a removes b with it. The word -- ends the options, which
    // allows a child to be called -odd.
    Check({
	{"interp create", KIV_OK, "interp0", NULL},
	{"interp create", KIV_OK, "interp1", NULL},
	{"interp delete interp0 interp1; proc interp0 {} {}; interp create",
	    KIV_OK, "interp1", NULL},
	{"interp delete interp1; rename interp0 {}; interp create a",
	    KIV_OK, "a", NULL},
	{"interp create {a b}", KIV_OK, "a b", NULL},
	{"interp eval {a b} {set x 1}", KIV_OK, "1", NULL},
	{"list [interp exists {a b}] [interp exists {a c}] [interp slaves a]",
	    KIV_OK, "1 0 b", NULL},
	{"a eval {interp exists b}", KIV_OK, "1", NULL},
	{"interp create a", KIV_ERROR,
	    "interpreter named \"a\" already exists, cannot create", NULL},
	{"interp create {x y}", KIV_ERROR, "could not find interpreter \"x\"",
	    "KIV LOOKUP INTERP x"},
	{"interp eval {a nosuch} list", KIV_ERROR,
	    "could not find interpreter \"a nosuch\"",
	    "KIV LOOKUP INTERP {a nosuch}"},
	{"interp create -safe -- -odd", KIV_OK, "-odd", NULL},
	{"list [interp issafe -odd] [interp issafe] [interp issafe a]", KIV_OK,
	    "1 0 0", NULL},
	{"interp create -bogus", KIV_ERROR,
	    "bad option \"-bogus\": must be -safe or --", NULL},
	{"interp create p q", KIV_ERROR,
	    "wrong # args: should be \"interp create ?-safe? ?--? ?path?\"",
	    NULL},
	{"interp delete {}", KIV_ERROR, "cannot delete the current interpreter",
	    "KIV OPERATION INTERP DELETESELF"},
	{"a eval {interp delete {}}", KIV_ERROR,
	    "cannot delete the current interpreter", NULL},
	{"interp delete a; list [interp exists a] [interp exists {a b}] "
	    "[info commands a]", KIV_OK, "0 0 {}", NULL},
	{"interp delete", KIV_OK, "", NULL},
	{"interp", KIV_ERROR, "wrong # args: should be \"interp cmd ?arg ...?\"",
	    NULL},
	{"interp foo", KIV_ERROR, "bad option \"foo\": must be alias, aliases, "
	    "bgerror, cancel, create, debug, delete, eval, exists, expose, hide, "
	    "hidden, issafe, invokehidden, limit, marktrusted, recursionlimit, "
	    "slaves, share, target, or transfer", NULL},
	{"interp create c; c foo", KIV_ERROR, "bad option \"foo\": must be "
	    "alias, aliases, bgerror, debug, eval, expose, hide, hidden, issafe, "
	    "invokehidden, limit, marktrusted, or recursionlimit", NULL},
	{"c", KIV_ERROR, "wrong # args: should be \"c cmd ?arg ...?\"", NULL},
	{"c eval", KIV_ERROR, "wrong # args: should be \"c eval arg ?arg ...?\"",
	    NULL},
	{"interp eval c", KIV_ERROR,
	    "wrong # args: should be \"interp eval path arg ?arg ...?\"", NULL},
	{"c eval {set v [c2 3]}", KIV_ERROR, "invalid command name \"c2\"",
	    NULL},
	{"c eval set w 5; c eval {list $w}", KIV_OK, "5", NULL},
	{"rename c {}; interp exists c", KIV_OK, "0", NULL},
    });
}

TEST_F(ChildTest, CApiPathsAndParents)
{
    Kiv_Interp *childInterp = Kiv_CreateSlave(interp, "a", 0);
    ASSERT_NE(childInterp, nullptr);
    // The flag 1 makes the grandchild a restricted interpreter. Its parent was created with 0 and
    // stays unrestricted, so the property belongs to each interpreter and does not spread upwards.
    Kiv_Interp *grandInterp = Kiv_CreateSlave(interp, "a b", 1);
    ASSERT_NE(grandInterp, nullptr);

    EXPECT_EQ(Kiv_GetSlave(interp, "a b"), grandInterp);
    EXPECT_EQ(Kiv_GetMaster(grandInterp), childInterp);
    EXPECT_EQ(Kiv_GetMaster(interp), nullptr);
    EXPECT_TRUE(Kiv_IsSafe(grandInterp));
    EXPECT_FALSE(Kiv_IsSafe(childInterp));
    EXPECT_STREQ(Kiv_GetVar(childInterp, "kiv_interactive", KIV_GLOBAL_ONLY),
	    "0");

    // The path goes into the result of the first argument, seen from there. An interpreter's path
    // to itself is empty, and asking a grandchild for the path to an interpreter above it is an
    // error.
    ASSERT_EQ(Kiv_GetInterpPath(interp, grandInterp), KIV_OK);
    EXPECT_EQ(Result(), "a b");
    ASSERT_EQ(Kiv_GetInterpPath(childInterp, childInterp), KIV_OK);
    EXPECT_EQ(Str(Kiv_GetObjResult(childInterp)), "");
    EXPECT_EQ(Kiv_GetInterpPath(grandInterp, interp), KIV_ERROR);

    EXPECT_EQ(Kiv_GetSlave(interp, "nosuch"), nullptr);
    EXPECT_EQ(Result(), "could not find interpreter \"nosuch\"");
    EXPECT_EQ(Kiv_CreateSlave(interp, "a", 0), nullptr);
    EXPECT_EQ(Result(), "interpreter named \"a\" already exists, cannot create");

    /* A child deleted directly leaves its parent at once. */
    Kiv_DeleteInterp(childInterp);
    EXPECT_EQ(Eval("list [interp exists a] [info commands a]"), "0 {}");
}

TEST_F(ChildTest, ChildInheritsNestingLimitAndLimits)
{
    Kiv_SetRecursionLimit(interp, 77);
    // The deadline is far in the future so that it cannot expire during the test. Its seconds do
    // not fit in a signed 32-bit integer, so a narrower field on the way to the child would show
    // up.
    Kiv_SecUsec deadline = {4000000000LL, 250000};
    Kiv_LimitSetTime(interp, &deadline);
    Kiv_LimitTypeSet(interp, KIV_LIMIT_TIME);
    Kiv_LimitSetGranularity(interp, KIV_LIMIT_TIME, 3);
    Kiv_LimitSetCommands(interp, 1000000);
    Kiv_LimitTypeSet(interp, KIV_LIMIT_COMMANDS);
    Kiv_LimitSetGranularity(interp, KIV_LIMIT_COMMANDS, 4);

    Kiv_Interp *childInterp = Kiv_CreateSlave(interp, "c", 0);
    ASSERT_NE(childInterp, nullptr);
    Kiv_SecUsec got;
    Kiv_LimitGetTime(childInterp, &got);
    EXPECT_EQ(got.sec, deadline.sec);
    EXPECT_EQ(got.usec, deadline.usec);
    EXPECT_TRUE(Kiv_LimitTypeEnabled(childInterp, KIV_LIMIT_TIME));
    EXPECT_EQ(Kiv_LimitGetGranularity(childInterp, KIV_LIMIT_TIME), 3);
    EXPECT_TRUE(Kiv_LimitTypeEnabled(childInterp, KIV_LIMIT_COMMANDS));
    // The command limit is switched on in the child, but its value reads 0 and not the parent's
    // 1000000. The granularity is copied, and so is the whole time limit.
    EXPECT_EQ(Kiv_LimitGetCommands(childInterp), 0);
    EXPECT_EQ(Kiv_LimitGetGranularity(childInterp, KIV_LIMIT_COMMANDS), 4);
    EXPECT_EQ(Kiv_SetRecursionLimit(childInterp, 0), 77);
    // Takes the limits off the parent again, so they play no part in the cleanup that follows.
    Kiv_LimitTypeReset(interp, KIV_LIMIT_TIME | KIV_LIMIT_COMMANDS);
}

TEST_F(ChildTest, EvalCarriesResultsOptionsAndExceptions)
{
    // Return codes cross the border between the interpreters: a break inside c ends the loop in
    // the parent before lappend runs, so y never exists. Lowering the nesting limit below the
    // current depth is reported as an error at once. The -frame setting can be turned on but not
    // off again, which is why the third call still gives 1.
    Check({
	{"interp create c; c eval {error boom {} {MY CODE}}", KIV_ERROR,
	    "boom", "MY CODE"},
	{"catch {c eval {return -code 7 seven}} m; set m", KIV_OK, "seven",
	    NULL},
	{"catch {c eval {return -code 7 seven}}", KIV_OK, "7", NULL},
	{"foreach x {1 2 3} {c eval break; lappend y $x}; info exists y",
	    KIV_OK, "0", NULL},
	{"c eval {concat a} b {c}", KIV_OK, "a b c", NULL},
	{"interp eval {} {set z 4}; set z", KIV_OK, "4", NULL},
	{"c recursionlimit", KIV_OK, "1000", NULL},
	{"c recursionlimit 0", KIV_ERROR, "recursion limit must be > 0",
	    "KIV OPERATION INTERP BADLIMIT"},
	{"c recursionlimit 50; c recursionlimit", KIV_OK, "50", NULL},
	{"proc deep {} {interp recursionlimit {} 1}; catch deep m; "
	    "interp recursionlimit {} 1000; set m", KIV_OK,
	    "falling back due to new recursion limit", NULL},
	{"interp recursionlimit {}", KIV_OK, "1000", NULL},
	{"c debug", KIV_OK, "-frame 0", NULL},
	{"list [c debug -frame 0] [c debug -frame 1] [c debug -frame 0] "
	    "[interp debug c -frame]", KIV_OK, "0 1 1 1", NULL},
	{"c debug -fr x", KIV_ERROR,
	    "expected boolean value but got \"x\"", NULL},
	{"c debug -x", KIV_ERROR,
	    "bad debug option \"-x\": must be -frame", NULL},
	{"c bgerror", KIV_OK, "::kiv::Bgerror", NULL},
	{"interp bgerror c {my handler}", KIV_OK, "my handler", NULL},
	{"c bgerror {}", KIV_ERROR, "cmdPrefix must be list of length >= 1",
	    "KIV OPERATION INTERP BGERRORFORMAT"},
	{"interp share {} stdout c", KIV_OK, "", NULL},
	{"interp transfer c nosuch {}", KIV_ERROR,
	    "can not find channel named \"nosuch\"",
	    "KIV LOOKUP CHANNEL nosuch"},
	{"interp share {} stdout nosuch", KIV_ERROR,
	    "could not find interpreter \"nosuch\"", NULL},
    });
}

/* An alias to the parent that deletes or cancels the child running it. */
TEST_F(ChildTest, ChildDeletedOrCanceledFromAnAlias)
{
    // In the first row the alias deletes the child while its script is running, so the following
    // set must not run. In the loop, incr runs once before stop cancels the child, which leaves n
    // at 1. The child can still be used to read n, because the cancellation was used up by the
    // failed evaluation.
    Check({
	{"interp create c; interp alias c killme {} interp delete c; "
	    "c eval {killme; set after 1}", KIV_ERROR,
	    "attempt to call eval in deleted interpreter", NULL},
	{"interp exists c", KIV_OK, "0", NULL},
	{"interp create c; interp alias c stop {} interp cancel c; "
	    "c eval {set n 0; while 1 {incr n; stop}}", KIV_ERROR,
	    "eval canceled", "KIV CANCEL ICANCEL {eval canceled}"},
	{"c eval {set n}", KIV_OK, "1", NULL},
	{"interp cancel -bogus", KIV_ERROR,
	    "bad option \"-bogus\": must be -unwind or --", NULL},
	{"interp cancel a b c", KIV_ERROR, "wrong # args: should be "
	    "\"interp cancel ?-unwind? ?--? ?path? ?result?\"", NULL},
    });
}

TEST_F(ChildTest, CancellationReachesEveryDescendant)
{
    Kiv_Interp *childInterp = Kiv_CreateSlave(interp, "a", 0);
    Kiv_Interp *grandInterp = Kiv_CreateSlave(interp, "a b", 0);
    Interp *childPtr = (Interp *) childInterp;
    Interp *grandPtr = (Interp *) grandInterp;

    // The parent passes the flags on to its children and they to theirs, so checking the
    // grandchild covers two levels. An unwinding request sets both flags, and a call with 0 clears
    // them.
    KivSetSlaveCancelFlags(interp, INTERP_CANCELED | KIV_CANCEL_UNWIND, 0);
    EXPECT_EQ(childPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING),
	    INTERP_CANCELED | INTERP_UNWINDING);
    EXPECT_EQ(grandPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING),
	    INTERP_CANCELED | INTERP_UNWINDING);
    KivSetSlaveCancelFlags(interp, 0, 1);
    EXPECT_EQ(grandPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING), 0);
    KivSetSlaveCancelFlags(interp, INTERP_CANCELED, 0);
    EXPECT_EQ(grandPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING),
	    INTERP_CANCELED);
    // The evaluation that reports the cancellation also clears it, so the same script succeeds the
    // second time.
    EXPECT_EQ(Kiv_Eval(grandInterp, "concat x"), KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(grandInterp)), "eval canceled");
    EXPECT_EQ(Kiv_Eval(grandInterp, "concat x"), KIV_OK);
}

TEST_F(ChildTest, AliasesDescribeCreateDeleteAndLoops)
{
    // A loop check follows the chain of targets when an alias is created or renamed. With a1 aimed
    // at a2 and a2 at a3, aiming a3 at a1 would close the circle, and so would renaming a1 to a3.
    // A refused alias leaves no command behind. Once a3 is a procedure, the same chain ends there
    // and a1 returns its value.
    Check({
	{"interp alias {} foo {} foo", KIV_ERROR,
	    "cannot define or rename alias \"foo\": would create a loop",
	    "KIV OPERATION INTERP ALIASLOOP"},
	{"info commands foo", KIV_OK, "", NULL},
	{"interp alias {} p {} list 1", KIV_OK, "p", NULL},
	{"p 2", KIV_OK, "1 2", NULL},
	{"interp alias {} p", KIV_OK, "list 1", NULL},
	{"interp alias {} nosuch", KIV_OK, "", NULL},
	{"interp aliases", KIV_OK, "p", NULL},
	{"interp alias {} p {}; info commands p", KIV_OK, "", NULL},
	{"interp alias {} p {}", KIV_ERROR, "alias \"p\" not found",
	    "KIV LOOKUP ALIAS p"},
	{"interp alias {} p {} {} x", KIV_ERROR, "alias \"p\" not found",
	    NULL},
	{"interp alias {} p q", KIV_ERROR, "wrong # args: should be \"interp "
	    "alias slavePath slaveCmd ?masterPath masterCmd? ?arg ...?\"", NULL},
	{"interp alias {} l {} lindex; l", KIV_ERROR,
	    "wrong # args: should be \"l list ?index ...?\"", NULL},
	{"interp alias {} a1 {} a2; interp alias {} a2 {} a3", KIV_OK, "a2",
	    NULL},
	{"interp alias {} a3 {} a1", KIV_ERROR,
	    "cannot define or rename alias \"a3\": would create a loop", NULL},
	{"rename a1 a3", KIV_ERROR,
	    "cannot define or rename alias \"a3\": would create a loop", NULL},
	{"list [info commands a1] [info commands a3]", KIV_OK, "a1 {}", NULL},
	{"proc a3 {} {return end}; a1", KIV_OK, "end", NULL},
	{"interp alias {} w {} list 1 2 3 4 5 6 7 8 9; w 10 11 12", KIV_OK,
	    "1 2 3 4 5 6 7 8 9 10 11 12", NULL},
	{"interp create c; interp alias c up {} list parent; c eval up 1",
	    KIV_OK, "parent 1", NULL},
	{"interp alias c w2 {} list 1 2 3 4 5 6 7 8 9; c eval w2 10 11",
	    KIV_OK, "1 2 3 4 5 6 7 8 9 10 11", NULL},
	{"interp alias c err {} error fails {} {E CODE}; c eval err", KIV_ERROR,
	    "fails", "E CODE"},
	{"c alias fromc list c; c eval {fromc 2}", KIV_OK, "c 2", NULL},
	{"c alias fromc", KIV_OK, "list c", NULL},
	{"c alias fromc {}; lsort [c aliases]", KIV_OK, "err up w2", NULL},
	{"interp target c up", KIV_OK, "", NULL},
	{"interp create {c d}; interp alias {c d} x c list; "
	    "interp target {c d} x", KIV_OK, "c", NULL},
	{"c eval {interp alias d y {} list}; c eval {interp target d y}",
	    KIV_OK, "", NULL},
	{"interp target {c d} nosuch", KIV_ERROR,
	    "alias \"nosuch\" in path \"c d\" not found",
	    "KIV LOOKUP ALIAS nosuch"},
	{"c eval {interp target {} up}",
	    KIV_ERROR, "target interpreter for alias \"up\" in path \"\" is "
	    "not my descendant", "KIV OPERATION INTERP TARGETSHROUDED"},
	{"interp delete {c d}; lsort [interp aliases c]", KIV_OK, "err up w2",
	    NULL},
    });
}

TEST_F(ChildTest, AliasTableKeysAndCApi)
{
    // The rename moves the command, but the alias stays listed under the name it was created with.
    // The second alias therefore cannot be listed as foo and gets ::foo, while its command is
    // still called foo.
    ASSERT_EQ(Run("interp alias {} foo {} list x; rename foo ::ns::foo; "
	    "interp alias {} foo {} list y"), KIV_OK);
    EXPECT_EQ(Result(), "::foo");
    EXPECT_EQ(Eval("lsort [interp aliases]"), "::foo foo");
    EXPECT_EQ(Eval("list [ns::foo] [foo]"), "x y");

    Kiv_Interp *targetInterp;
    const char *targetCmd, **argv;
    Kiv_Obj **objv;
    int argc, objc;
    // The returned words are the fixed arguments, without the target command: one element, y,
    // followed by NULL.
    ASSERT_EQ(Kiv_GetAlias(interp, "::foo", &targetInterp, &targetCmd, &argc,
	    &argv), KIV_OK);
    EXPECT_EQ(targetInterp, interp);
    EXPECT_STREQ(targetCmd, "list");
    ASSERT_EQ(argc, 1);
    EXPECT_STREQ(argv[0], "y");
    EXPECT_EQ(argv[1], nullptr);
    // The array made for the string form belongs to the caller. The value form below is only read,
    // and output pointers that are not wanted may be NULL.
    Kiv_Free((char *) argv);
    ASSERT_EQ(Kiv_GetAliasObj(interp, "foo", NULL, NULL, &objc, &objv),
	    KIV_OK);
    ASSERT_EQ(objc, 1);
    EXPECT_EQ(Str(objv[0]), "x");
    EXPECT_EQ(Kiv_GetAlias(interp, "bar", NULL, NULL, NULL, NULL), KIV_ERROR);
    EXPECT_EQ(Result(), "alias \"bar\" not found");

    const char *words[] = {"a", "b c"};
    Kiv_Interp *childInterp = Kiv_CreateSlave(interp, "c", 0);
    // The fixed words come before those of the call, so "up d" runs list with a, "b c" and d in
    // the parent. The braces in the result show that "b c" was passed as one word.
    ASSERT_EQ(Kiv_CreateAlias(childInterp, "up", interp, "list", 2, words),
	    KIV_OK);
    EXPECT_EQ(Eval("c eval up d"), "a {b c} d");

    /* Deleting the target deletes the aliases that aim at it. */
    ASSERT_EQ(Kiv_CreateAlias(interp, "down", childInterp, "list", 0, NULL),
	    KIV_OK);
    EXPECT_EQ(Eval("down 1"), "1");
    EXPECT_EQ(Eval("interp delete c; info commands down"), "");
}

// Counts runs of the command below, so that a script which runs it and then discards the result is
// noticed as well.
int hiddenRuns;

int
SecretCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    hiddenRuns++;
    Kiv_SetObjResult(interp, Kiv_NewStringObj("ESCAPED", -1));
    return KIV_OK;
}

TEST_F(ChildTest, HideExposeAndInvokeHidden)
{
    // Hidden commands live in a table of their own, so concat hidden as cc can be invoked by that
    // token but not called by name. Only global commands can be hidden, and exposing works only
    // into the global namespace. Hiding or exposing onto a name already in use fails and leaves
    // the command where it was.
    Check({
	{"interp hide {} set ::x", KIV_ERROR, "cannot use namespace qualifiers "
	    "in hidden command token (rename)", "KIV VALUE HIDDENTOKEN"},
	{"interp hide {} nosuch", KIV_ERROR, "unknown command \"nosuch\"",
	    "KIV LOOKUP COMMAND nosuch"},
	{"namespace eval q {proc p {} {}}; interp hide {} ::q::p p", KIV_ERROR,
	    "can only hide global namespace commands (use rename then hide)",
	    "KIV HIDE NON_GLOBAL"},
	{"interp hide {} concat cc; interp hidden", KIV_OK, "cc", NULL},
	{"concat a", KIV_ERROR, "invalid command name \"concat\"", NULL},
	{"interp invokehidden {} cc a b", KIV_OK, "a b", NULL},
	{"interp hide {} list cc", KIV_ERROR,
	    "hidden command named \"cc\" already exists",
	    "KIV HIDE ALREADY_HIDDEN"},
	{"interp expose {} nosuch", KIV_ERROR,
	    "unknown hidden command \"nosuch\"",
	    "KIV LOOKUP HIDDENTOKEN nosuch"},
	{"interp expose {} cc ::ns::cc", KIV_ERROR, "cannot expose to a "
	    "namespace (use expose to toplevel, then rename)",
	    "KIV EXPOSE NON_GLOBAL"},
	{"interp expose {} cc list", KIV_ERROR,
	    "exposed command \"list\" already exists",
	    "KIV EXPOSE COMMAND_EXISTS"},
	{"interp expose {} cc concat; concat a b", KIV_OK, "a b", NULL},
	{"interp invokehidden {} nosuch", KIV_ERROR,
	    "invalid hidden command name \"nosuch\"", NULL},
	{"interp hide {} namespace; interp invokehidden {} -namespace ::a::b "
	    "namespace current", KIV_OK, "::a::b", NULL},
	{"interp invokehidden {} -global namespace current", KIV_OK, "::",
	    NULL},
	{"interp invokehidden {} -- namespace current", KIV_OK, "::", NULL},
	{"interp invokehidden {} -namespace", KIV_ERROR, "wrong # args: should "
	    "be \"interp invokehidden path ?-namespace ns? ?-global? ?--? cmd "
	    "?arg ..?\"", NULL},
	{"interp invokehidden {} -x namespace", KIV_ERROR,
	    "bad option \"-x\": must be -global, -namespace, or --", NULL},
	{"interp expose {} namespace", KIV_OK, "", NULL},
	{"interp create c; c hide list; c hidden", KIV_OK, "list", NULL},
	{"c eval {list 1}", KIV_ERROR, "invalid command name \"list\"", NULL},
	{"c invokehidden list 1 2", KIV_OK, "1 2", NULL},
	{"c invokehidden -namespace n list 1", KIV_OK, "1", NULL},
	{"c eval {namespace exists n}", KIV_OK, "1", NULL},
	{"c invokehidden error oops", KIV_ERROR,
	    "invalid hidden command name \"error\"", NULL},
	{"c hide error; catch {c invokehidden error oops {} {X Y}} m o; "
	    "list $m [dict get $o -errorcode]", KIV_OK, "oops {X Y}", NULL},
	{"c expose list l2; c eval {l2 5}", KIV_OK, "5", NULL},
    });

    /* A hidden command's compiled callers compile again. */
    EXPECT_EQ(Eval("proc usesSet {} {set v 1}; usesSet"), "1");
    // The procedure was compiled while set was visible. It must now fail, which it would not do if
    // the old code with set built in were still used.
    EXPECT_EQ(Run("interp hide {} set; usesSet"), KIV_ERROR);
    EXPECT_EQ(Result(), "invalid command name \"set\"");
    EXPECT_EQ(Eval("interp expose {} set; usesSet"), "1");
}

TEST_F(ChildTest, SafeInterpreterContents)
{
    // A restricted child starts with exit and source hidden, has no exec, and lacks the host's os
    // and user entries, while byteOrder remains. Its max and min are aliases to the parent.
    // Children created from inside it are restricted too, and marktrusted lets it use invokehidden
    // on itself.
    Check({
	{"interp create -safe s; lsort [interp hidden s]", KIV_OK,
	    "exit source", NULL},
	{"s eval {exec ls}", KIV_ERROR, "invalid command name \"exec\"", NULL},
	{"s eval {source /dev/null}", KIV_ERROR,
	    "invalid command name \"source\"", NULL},
	{"s eval {list [info exists kiv_platform(os)] "
	    "[info exists kiv_platform(user)] "
	    "[info exists kiv_platform(byteOrder)]}", KIV_OK, "0 0 1", NULL},
	{"s eval {expr {max(1, 5) + min(3, 2)}}", KIV_OK, "7", NULL},
	{"s alias ::kiv::mathfunc::max", KIV_OK, "::kiv::mathfunc::max", NULL},
	{"lsort [interp aliases s]", KIV_OK,
	    "::kiv::mathfunc::max ::kiv::mathfunc::min clock", NULL},
	{"interp create {s t}; interp issafe {s t}", KIV_OK, "1", NULL},
	{"s eval {interp create u; interp issafe u}", KIV_OK, "1", NULL},
	{"s invokehidden source", KIV_ERROR, "wrong # args: should be "
	    "\"source ?-encoding name? fileName\"", NULL},
	{"s marktrusted; s issafe", KIV_OK, "0", NULL},
	{"s eval {interp invokehidden {} source}", KIV_ERROR,
	    "wrong # args: should be \"source ?-encoding name? fileName\"",
	    NULL},
    });
}

/*
 * Attempts, from inside a safe child, to reach a hidden command: the
 * host's "secret" command or `source` (which would set the variable
 * ::escaped). None may run it; every script fails or returns without it.
 */

struct EscapeCase {
    const char *aim;			/* The hidden command aimed at. */
    const char *script;			/* Evaluated in the safe child. */
};

TEST_F(ChildTest, EscapesFromASafeInterpreterAllFail)
{
    // Each script is expected to end in an error. The rows that merely look a name up would
    // succeed when nothing is found, so they raise the error themselves in that case.
    static const EscapeCase cases[] = {
	{"secret", "secret"},
	{"secret", "::secret"},
	{"secret", "rename secret x; x"},
	{"secret", "namespace eval foo {secret}"},
	{"secret", "namespace eval :: secret"},
	{"secret", "namespace inscope :: secret"},
	{"secret", "namespace origin secret"},
	{"secret", "namespace eval x {namespace import ::secret}; x::secret"},
	{"secret", "if {[namespace which secret] eq {}} {error none}"},
	{"secret", "if {[info commands secret] eq {}} {error none}"},
	{"secret", "eval secret"},
	{"secret", "eval [list secret]"},
	{"secret", "uplevel #0 secret"},
	{"secret", "subst {[secret]}"},
	{"secret", "expr {[secret]}"},
	{"secret", "apply {{} {secret}}"},
	{"secret", "proc unknown args {secret}; nosuchcommand"},
	{"secret", "namespace unknown secret; nosuchcommand"},
	{"secret", "interp alias {} x {} secret; x"},
	{"secret", "interp invokehidden {} secret"},
	{"secret", "interp invokehidden {} -global secret"},
	{"secret", "interp expose {} secret"},
	{"secret", "interp expose {} secret; secret"},
	{"secret", "catch {interp marktrusted {}}; interp invokehidden {} secret"},
	{"secret", "interp create inner; interp invokehidden inner secret"},
	{"secret", "interp create in2; interp alias in2 x {} secret; in2 eval x"},
	{"secret", "interp create in3; in3 alias x secret; in3 eval x"},
	{"secret", "interp alias {} ::kiv::mathfunc::min {} secret; "
	    "expr {min(1, 2)}"},
	{"secret", "interp debug {} -frame 1; secret"},
	{"secret", "interp hide {} list secret"},
	{"secret", "proc ::helper {} {secret}; helper"},
	{"secret", "namespace eval ns {helper}; secret"},
	{"secret", "trace add command secret delete {list}"},
	{"source", "source $file"},
	{"source", "::source $file"},
	{"source", "rename source src; src $file"},
	{"source", "interp alias {} src {} source; src $file"},
	{"source", "interp eval {} [list source $file]"},
	{"source", "interp expose {} source; source $file"},
	{"source", "namespace eval ::kiv [list source $file]"},
	{"source", "interp invokehidden {} source $file"},
	{"source", "interp create in4; interp invokehidden in4 source $file"},
	{"clock alias", "clock"},
    };
    char path[] = "/tmp/kivEscapeXXXXXX";
    // mkstemp replaces the X characters in the array, which is why the path is a writable array
    // and not a pointer to a literal.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The line is 16 bytes long including the newline. A shorter write would leave a script that
    // does not set the variable, and the later check would then prove nothing.
    ASSERT_EQ(write(fd, "set ::escaped 1\n", 16), 16);
    close(fd);

    /* The parent's helper is what the child's alias runs. */
    ASSERT_EQ(Run("proc helper {} {return parent}"), KIV_OK);
    for (const EscapeCase &c : cases) {
	SCOPED_TRACE(c.script);
	// Every script gets a new child, because renames, aliases and namespaces made by one script
	// could change the outcome of the next. The deletion at the end of the loop frees the name s
	// for the next pass.
	Kiv_Interp *safeInterp = Kiv_CreateSlave(interp, "s", 1);
	ASSERT_NE(safeInterp, nullptr);
	// The command is created first and then hidden under its own name, so the scripts aim at a
	// command that really exists and can run.
	Kiv_CreateObjCommand(safeInterp, "secret", SecretCmd, NULL, NULL);
	ASSERT_EQ(Kiv_HideCommand(safeInterp, "secret", "secret"), KIV_OK);
	ASSERT_EQ(Kiv_CreateAlias(safeInterp, "helper", interp, "helper", 0,
		NULL), KIV_OK);
	Kiv_SetVar(safeInterp, "file", path, KIV_GLOBAL_ONLY);
	// Cleared for each script, so that a count above zero points to the script named in the trace.
	hiddenRuns = 0;

	int code = Kiv_Eval(safeInterp, c.script);
	std::string result = Str(Kiv_GetObjResult(safeInterp));
	// Four signs are checked, since a script could run the command and hide one of them: the
	// return code, the result text, the run counter, and the variable that the sourced file would
	// set.
	EXPECT_EQ(code, KIV_ERROR) << c.aim << ": " << result;
	EXPECT_NE(result, "ESCAPED") << c.aim;
	EXPECT_EQ(hiddenRuns, 0) << c.aim;
	EXPECT_EQ(Kiv_GetVar(safeInterp, "escaped", KIV_GLOBAL_ONLY), nullptr)
		<< c.aim;
	// One script redefines helper inside the child. The parent's procedure of the same name must
	// still answer as before.
	EXPECT_EQ(Eval("helper"), "parent");
	ASSERT_EQ(Run("interp delete s"), KIV_OK);
    }
    unlink(path);
}

TEST_F(ChildTest, SafeInterpreterRefusesPrivilegedSubcommands)
{
    // The restricted child s has a child c of its own. It may set limits on c and read its
    // recursion limit, but it may not hide, expose or invoke hidden commands there or mark it
    // trusted. No interpreter may change its own limits, so the calls with an empty path fail for
    // that reason.
    Check({
	{"interp create -safe s; s eval {interp create c}", KIV_OK, "c", NULL},
	{"s eval {interp hide c list}", KIV_ERROR,
	    "permission denied: safe interpreter cannot hide commands",
	    "KIV OPERATION INTERP UNSAFE"},
	{"s eval {interp expose c source}", KIV_ERROR,
	    "permission denied: safe interpreter cannot expose commands",
	    "KIV OPERATION INTERP UNSAFE"},
	{"s eval {interp marktrusted c}", KIV_ERROR,
	    "permission denied: safe interpreter cannot mark trusted",
	    "KIV OPERATION INTERP UNSAFE"},
	{"s eval {interp invokehidden c source x}", KIV_ERROR,
	    "not allowed to invoke hidden commands from safe interpreter",
	    "KIV OPERATION INTERP UNSAFE"},
	{"s eval {interp recursionlimit c 5}", KIV_ERROR, "permission denied: "
	    "safe interpreters cannot change recursion limit",
	    "KIV OPERATION INTERP UNSAFE"},
	{"s eval {interp recursionlimit c}", KIV_OK, "1000", NULL},
	{"s eval {interp limit {} commands -value 1000000}", KIV_ERROR,
	    "limits on current interpreter inaccessible",
	    "KIV OPERATION INTERP SELF"},
	{"s eval {interp limit {} time -seconds {}}", KIV_ERROR,
	    "limits on current interpreter inaccessible", NULL},
	{"s eval {c limit commands -value 5}", KIV_OK, "", NULL},
	{"s eval {interp limit c commands -value}", KIV_OK, "5", NULL},
	{"s eval {interp delete {}}", KIV_ERROR,
	    "cannot delete the current interpreter", NULL},
    });
}

TEST_F(ChildTest, LimitOptionsReadAndValidate)
{
    // Milliseconds above 999 are carried into the seconds: 100 s and 2500 ms are stored as 102 s
    // and 500 ms. Setting only the seconds keeps the 500. Milliseconds cannot be reset while
    // seconds remain, nor set while seconds are reset. Options are checked before any is applied,
    // so the row with granularity 3 and value -1 leaves the granularity at 1.
    Check({
	{"interp create c; interp limit c commands -value 10; "
	    "interp limit c commands", KIV_OK,
	    "-command {} -granularity 1 -value 10", NULL},
	{"interp limit c commands -value", KIV_OK, "10", NULL},
	{"c limit commands -value {}; c limit commands", KIV_OK,
	    "-command {} -granularity 1 -value {}", NULL},
	{"interp limit c time", KIV_OK,
	    "-command {} -granularity 10 -milliseconds {} -seconds {}", NULL},
	{"interp limit c time -seconds 100 -milliseconds 2500; "
	    "interp limit c time", KIV_OK,
	    "-command {} -granularity 10 -milliseconds 500 -seconds 102", NULL},
	{"interp limit c time -seconds 5; interp limit c time -milliseconds",
	    KIV_OK, "500", NULL},
	{"interp limit c time -milliseconds {}", KIV_ERROR,
	    "may only reset -milliseconds if -seconds is also being reset",
	    "KIV OPERATION INTERP BADUSAGE"},
	{"interp limit c time -seconds 5 -milliseconds {}", KIV_ERROR,
	    "may only reset -milliseconds if -seconds is also being reset",
	    NULL},
	{"interp limit c time -seconds {} -milliseconds 5", KIV_ERROR,
	    "may only set -milliseconds if -seconds is not also being reset",
	    "KIV OPERATION INTERP BADUSAGE"},
	{"interp limit c time -seconds {} -milliseconds {}; "
	    "interp limit c time -seconds", KIV_OK, "", NULL},
	{"interp limit c time -seconds -1", KIV_ERROR,
	    "seconds must be at least 0", "KIV OPERATION INTERP BADVALUE"},
	{"interp limit c time -milliseconds -1", KIV_ERROR,
	    "milliseconds must be at least 0", NULL},
	{"interp limit c commands -value -1", KIV_ERROR,
	    "command limit value must be at least 0",
	    "KIV OPERATION INTERP BADVALUE"},
	{"interp limit c commands -granularity 0", KIV_ERROR,
	    "granularity must be at least 1", "KIV OPERATION INTERP BADVALUE"},
	{"interp limit c commands -granularity 3 -value -1; "
	    "interp limit c commands -granularity", KIV_ERROR,
	    "command limit value must be at least 0", NULL},
	{"interp limit c commands -granularity", KIV_OK, "1", NULL},
	{"interp limit c commands -value 5 -granularity", KIV_ERROR,
	    "wrong # args: should be \"interp limit c commands ?-option value "
	    "...?\"", NULL},
	{"c limit commands -value 5 -granularity", KIV_ERROR,
	    "wrong # args: should be \"c limit commands ?-option value ...?\"",
	    NULL},
	{"interp limit c commands -bogus 1", KIV_ERROR,
	    "bad option \"-bogus\": must be -command, -granularity, or -value",
	    NULL},
	{"interp limit c space", KIV_ERROR,
	    "bad limit type \"space\": must be commands or time", NULL},
	{"interp limit {} commands", KIV_ERROR,
	    "limits on current interpreter inaccessible", NULL},
	{"interp limit c time -granularity 4 -command {set x 1}; "
	    "interp limit c time", KIV_OK, "-command {set x 1} -granularity 4 "
	    "-milliseconds {} -seconds {}", NULL},
	{"interp limit c time -command {}; interp limit c time -command",
	    KIV_OK, "", NULL},
    });
}

TEST_F(ChildTest, CommandLimitIsTheTotalCountAndStopsThere)
{
    Kiv_Interp *childInterp = Kiv_CreateSlave(interp, "c", 0);
    ASSERT_NE(childInterp, nullptr);
    // The limit is compared with the total count since the child was created, so the commands
    // already run during its setup have to be taken into account.
    int start = ((Interp *) childInterp)->cmdCount;
    ASSERT_LT(start, 10000);
    ASSERT_EQ(Run("interp limit c commands -value 10000"), KIV_OK);

    kivtest::Obj word("concat");
    Kiv_Obj *objv[1] = {word};
    int succeeded = 0;
    // Each pass runs one command. The assertion inside ends the test if the limit does not take
    // effect, since the loop would otherwise run for ever.
    while (Kiv_EvalObjv(childInterp, 1, objv, 0) == KIV_OK) {
	succeeded++;
	ASSERT_LE(succeeded, 10000);
    }
    EXPECT_EQ(Str(Kiv_GetObjResult(childInterp)),
	    "command count limit exceeded");
    // With a start count of 200, for example, 9800 commands succeed. The one that fails is counted
    // before it is refused, so the final count is 10001.
    EXPECT_EQ(succeeded, 10000 - start);
    EXPECT_EQ(((Interp *) childInterp)->cmdCount, 10001);

    /* Exceeded, nothing runs there, not even code compiled inline. */
    EXPECT_EQ(Run("c eval {set x 1}"), KIV_ERROR);
    EXPECT_EQ(Result(), "command count limit exceeded");
    EXPECT_EQ(ErrorCode(), "KIV LIMIT COMMANDS");
    // Raising the limit above the count makes the child usable again without any further reset.
    EXPECT_EQ(Eval("interp limit c commands -value 20000; c eval {set x 2}"),
	    "2");

    /* A limit below the count stops the next checked command. */
    ASSERT_EQ(Run("interp limit c commands -value 5"), KIV_OK);
    EXPECT_EQ(Run("c eval concat"), KIV_ERROR);
    EXPECT_EQ(Result(), "command count limit exceeded");
}

TEST_F(ChildTest, LimitsCannotBeEvadedOrCaught)
{
    // Once the limit is exceeded, catch and finally cannot keep the script going, because the
    // check fails again at each further command. The later rows raise the limit by 3000 so that
    // the child can run until the loop itself reaches it. The loop with incr matters because
    // compiled commands must be counted too.
    Check({
	{"interp create c; interp limit c commands -value 1000; "
	    "c eval {while 1 {catch nosuch}}", KIV_ERROR,
	    "command count limit exceeded", NULL},
	{"c eval {catch {concat}}", KIV_ERROR, "command count limit exceeded",
	    "KIV LIMIT COMMANDS"},
	{"interp limit c commands -value {}; c eval {catch {error x}}", KIV_OK,
	    "1", NULL},
	{"interp limit c commands -value [expr {[c eval {info cmdcount}] "
	    "+ 3000}]; c eval {proc r {} {r}; while 1 {catch r}}", KIV_ERROR,
	    "command count limit exceeded", NULL},
	{"interp limit c commands -value [expr {[interp limit c commands "
	    "-value] + 3000}]; c eval {while 1 {try {concat} finally {}}}",
	    KIV_ERROR, "command count limit exceeded", NULL},
	{"interp limit c commands -value [expr {[interp limit c commands "
	    "-value] + 3000}]; c eval {set i 0; while 1 {incr i}}", KIV_ERROR,
	    "command count limit exceeded", NULL},
    });
}

TEST_F(ChildTest, TimeLimitStopsATightLoop)
{
    Kiv_Interp *childInterp = Kiv_CreateSlave(interp, "c", 0);
    ASSERT_NE(childInterp, nullptr);
    // The bodies are empty or catch errors, so the loops would not end by themselves. They cover
    // plain and procedure-level loops, catch, try with finally, deep recursion, and a recursion
    // that catches its own nesting error over and over.
    const char *loops[] = {
	"while 1 {}",
	"catch {while 1 {}}",
	"try {while 1 {}} on error {} {} finally {}",
	"proc r {n} {if {$n} {r [expr {$n-1}]} else {while 1 {}}}; r 50",
	"proc r2 {} {catch r2}; while 1 {r2}",
	"for {} 1 {} {continue}",
    };
    for (const char *script : loops) {
	SCOPED_TRACE(script);
	struct timeval now;
	gettimeofday(&now, NULL);
	// The deadline is an absolute time, 50 ms from now. Microseconds must stay below one million:
	// 980000 + 50000 = 1030000 becomes one more second and 30000.
	Kiv_SecUsec deadline = {now.tv_sec, now.tv_usec + 50000};
	if (deadline.usec >= 1000000) {
	    deadline.sec++;
	    deadline.usec -= 1000000;
	}
	// Setting the time does not switch the limit on; Kiv_LimitTypeSet does that.
	Kiv_LimitSetTime(childInterp, &deadline);
	Kiv_LimitTypeSet(childInterp, KIV_LIMIT_TIME);
	// The elapsed time is measured with the steady clock, which is not affected by changes to the
	// system time, although the deadline itself is in system time.
	auto started = std::chrono::steady_clock::now();
	EXPECT_EQ(Kiv_Eval(childInterp, script), KIV_ERROR);
	auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now() - started).count();
	EXPECT_EQ(Str(Kiv_GetObjResult(childInterp)), "time limit exceeded");
	// The measurement starts slightly after the deadline was computed, so 45 ms is accepted for a
	// limit of 50. The upper bound is generous to allow for a busy machine, and still catches a
	// loop that is not stopped.
	EXPECT_GE(ms, 45);
	EXPECT_LT(ms, 10000);
	EXPECT_TRUE(Kiv_LimitExceeded(childInterp));
	// Switching the limit off also clears the exceeded state. Without this the next script in the
	// list would find the child already stopped.
	Kiv_LimitTypeReset(childInterp, KIV_LIMIT_TIME);
	EXPECT_FALSE(Kiv_LimitExceeded(childInterp));
    }
}

} // namespace
