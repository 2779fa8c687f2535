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

std::string
Result(Kiv_Interp *interp)
{
    return Kiv_GetString(Kiv_GetObjResult(interp));
}

std::string
ErrorCode(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;
    return iPtr->errorCode ? Kiv_GetString(iPtr->errorCode) : "";
}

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

void
CmdDeleted(ClientData clientData)
{
    events.push_back(std::string("cmd ") + (const char *) clientData);
}

void
AssocDeleted(ClientData clientData, Kiv_Interp *interp)
{
    events.push_back(std::string("assoc ") + (const char *) clientData);
    if (strcmp((const char *) clientData, "first") == 0) {
	Kiv_SetAssocData(interp, "late", AssocDeleted, (ClientData) "late");
    }
}

int
NoopCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[])
{
    return KIV_OK;
}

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
    std::vector<std::string> assoc(events.begin() + 1, events.end() - 1);
    std::sort(assoc.begin(), assoc.end());
    EXPECT_EQ(assoc, (std::vector<std::string>{"assoc first",
	    "assoc whendeleted"}));
    EXPECT_EQ(events.back(), "assoc late");
}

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
    Kiv_Release(interp);
    EXPECT_TRUE(events.empty());
    Kiv_Release(interp);
    EXPECT_EQ(events, (std::vector<std::string>{"cmd c1"}));
}

int
DeleteSelfCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_DeleteInterp(interp);
    EXPECT_TRUE(events.empty());
    return KIV_OK;
}

TEST(InterpLifecycle, InterpDeletedFromInsideGoesWhenEvaluationEnds)
{
    events.clear();
    Kiv_Interp *interp = Kiv_CreateInterp();
    Kiv_CreateObjCommand(interp, "c1", NoopCmd, (ClientData) "c1", CmdDeleted);
    Kiv_CreateObjCommand(interp, "selfdelete", DeleteSelfCmd, NULL, NULL);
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
    EXPECT_EQ(iPtr->frame, iPtr->rootFrame);
    EXPECT_STREQ(iPtr->globalNs->fullName, "::");
    EXPECT_EQ(KivHandleGet(iPtr->handle), (void *) iPtr);
    int major, minor, patch, type;
    Kiv_GetVersion(&major, &minor, &patch, &type);
    EXPECT_EQ(major * 1000 + minor * 100 + patch * 10 + type, 8612);
    Kiv_DeleteInterp(interp);
}

/*
 * Deferred freeing.
 */

int freeCount;

void
CountingFree(char *)
{
    freeCount++;
}

TEST(Preserve, EventuallyFreeWaitsForTheLastRelease)
{
    int block;

    freeCount = 0;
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
    for (int &b : blocks) {
	Kiv_Preserve(&b);
	Kiv_EventuallyFree(&b, CountingFree);
    }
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
	int size = 1 + i * 3000;
	char *p = (char *) KivStackAlloc(interp, size);
	EXPECT_EQ((uintptr_t) p % 16, 0u);
	memset(p, i, size);
	frames.push_back(p);
    }
    for (int i = 0; i < 12; i++) {
	EXPECT_EQ(frames[i][0], (char) i);
	EXPECT_EQ(frames[i][i * 3000], (char) i);
    }
    while (!frames.empty()) {
	KivStackFree(interp, frames.back());
	frames.pop_back();
    }
    void *again = KivStackAlloc(interp, 100);
    KivStackFree(interp, again);
}

TEST(StackDeathTest, FreeOutOfSequencePanics)
{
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
    EXPECT_EQ(Kiv_AsyncInvoke(interp, 3), 3);
    std::thread marker([a, b] { Kiv_AsyncMark(a); Kiv_AsyncMark(b); });
    marker.join();
    EXPECT_TRUE(Kiv_AsyncReady());
    EXPECT_EQ(Kiv_AsyncInvoke(interp, 3), 113);
    EXPECT_EQ(asyncCalls, 2);
    EXPECT_FALSE(Kiv_AsyncReady());
    Kiv_AsyncMark(a);
    EXPECT_EQ(Kiv_AsyncInvoke(NULL, 3), 10);
    Kiv_AsyncDelete(a);
    Kiv_AsyncDelete(b);
}

Kiv_AsyncHandler markedHandler;

int
MarkCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[])
{
    Kiv_AsyncMark(markedHandler);
    return KIV_OK;
}

TEST_F(InterpTest, AsyncHandlersRunAfterTheCommandThatMarked)
{
    markedHandler = Kiv_AsyncCreate(AsyncProc, INT2PTR(KIV_ERROR));
    Kiv_CreateObjCommand(interp, "mark", MarkCmd, NULL, NULL);
    asyncCalls = 0;
    EXPECT_EQ(Kiv_Eval(interp, "mark"), KIV_ERROR);
    EXPECT_EQ(asyncCalls, 1);
    Kiv_AsyncDelete(markedHandler);
}

TEST(AsyncDeathTest, DeletionByAnotherThreadPanics)
{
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
    Kiv_CancelEval(interp, NULL, NULL, PTR2INT(clientData));
    return KIV_OK;
}

TEST_F(InterpTest, CancelFromAnotherThreadStopsTheNextEvaluation)
{
    Kiv_Obj *msg = Kiv_NewStringObj("stop now", -1);
    Kiv_IncrRefCount(msg);
    int code = KIV_OK;
    Kiv_Interp *target = interp;
    std::thread other([&] { code = Kiv_CancelEval(target, msg, NULL, 0); });
    other.join();
    Kiv_DecrRefCount(msg);
    EXPECT_EQ(code, KIV_OK);
    EXPECT_EQ(Kiv_AsyncInvoke(interp, KIV_OK), KIV_OK);

    EXPECT_EQ(Eval("set a 1"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "stop now");
    EXPECT_EQ(ErrorCode(interp), "KIV CANCEL ICANCEL {stop now}");
    EXPECT_EQ(Eval("set a 2"), KIV_OK);
    EXPECT_EQ(Kiv_CancelEval(NULL, NULL, NULL, 0), KIV_ERROR);
}

TEST_F(InterpTest, CancelStopsAfterTheCurrentCommand)
{
    Kiv_CreateObjCommand(interp, "cancel", CancelCmd, INT2PTR(0), NULL);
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
    EXPECT_EQ(Eval(NestedEvals(999, "concat ok").c_str()), KIV_OK);
    EXPECT_EQ(Result(interp), "ok");
    EXPECT_EQ(Eval(NestedEvals(1000, "concat ok").c_str()), KIV_ERROR);
    EXPECT_EQ(Result(interp), "too many nested evaluations (infinite loop?)");
    EXPECT_EQ(ErrorCode(interp), "KIV LIMIT STACK");
    EXPECT_EQ(((Interp *) interp)->numLevels, 0);

    EXPECT_EQ(Kiv_SetRecursionLimit(interp, 10), 1000);
    EXPECT_EQ(Kiv_SetRecursionLimit(interp, 0), 10);
    EXPECT_EQ(Eval(NestedEvals(9, "concat ok").c_str()), KIV_OK);
    EXPECT_EQ(Eval(NestedEvals(10, "concat ok").c_str()), KIV_ERROR);
}

uintptr_t stackMark;

int
MarkStackCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[])
{
    stackMark = (uintptr_t) __builtin_frame_address(0);
    return KIV_OK;
}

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
    if (n == 0) {
	return MarkStackCmd(NULL, interp, 0, NULL);
    }
    Kiv_Obj *words[2] = {objv[0], Kiv_NewIntObj(n - 1)};
    Kiv_Obj *listPtr = Kiv_NewListObj(2, words);
    Kiv_IncrRefCount(listPtr);
    Kiv_Obj **elements;
    int count;
    Kiv_ListObjGetElements(NULL, listPtr, &count, &elements);
    KivNRAddCallback(interp, ReleaseListCallback, listPtr, NULL, NULL, NULL);
    return KivNREvalObjv(interp, count, elements, 0, NULL);
}

TEST_F(InterpTest, DeepDispatchDoesNotGrowTheMachineStack)
{
    Kiv_SetRecursionLimit(interp, 100000);
    Kiv_NRCreateCommand(interp, "nest", NULL, NestCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "mark", MarkStackCmd, NULL, NULL);

    EXPECT_EQ(Eval("nest 20000"), KIV_OK);
    uintptr_t here = (uintptr_t) __builtin_frame_address(0);
    EXPECT_LT(here - stackMark, 64u * 1024);

    EXPECT_EQ(EvalObj(NestedEvals(2000, "catch {mark}").c_str()), KIV_OK);
    EXPECT_LT(here - stackMark, 64u * 1024);
}

/*
 * Dispatch: results, counts, adapters, the unknown handler.
 */

int
ArgvCmd(ClientData, Kiv_Interp *interp, int argc, const char *argv[])
{
    std::string joined;
    for (int i = 0; i < argc; i++) {
	joined += std::string(argv[i]) + "|";
    }
    EXPECT_EQ(argv[argc], (const char *) NULL);
    Kiv_SetResult(interp, (char *) joined.c_str(), KIV_VOLATILE);
    return KIV_OK;
}

int
ObjvCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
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

    int before = iPtr->cmdCount;
    EXPECT_EQ(Kiv_EvalObjv(interp, 2, words, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "value");
    EXPECT_EQ(iPtr->cmdCount, before + 1);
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

    Kiv_CreateObjCommand(interp, "unknown", ObjvCmd, NULL, NULL);
    EXPECT_EQ(Eval("foo a {b c}"), KIV_OK);
    EXPECT_EQ(Result(interp), "::unknown foo a {b c}");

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
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    Kiv_ListObjAppendElement(NULL, listPtr, Kiv_NewStringObj("::", -1));
    for (int i = 1; i < objc; i++) {
	Kiv_ListObjAppendElement(NULL, listPtr, objv[i]);
    }
    Kiv_IncrRefCount(listPtr);
    KivSetTailcall(interp, listPtr);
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

Kiv_Interp *selfDeleteInterp;

void
DeleteAgain(ClientData clientData)
{
    deleteCount++;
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
    for (auto &c : cases) {
	EXPECT_EQ(KivRenameCommand(interp, c.from, c.to), KIV_ERROR) << c.to;
	EXPECT_EQ(Result(interp), c.message);
	EXPECT_EQ(ErrorCode(interp), c.code);
    }
    EXPECT_EQ(Eval("a 1"), KIV_OK);

    Kiv_Command cmd = Kiv_FindCommand(interp, "a", NULL, 0);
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

    EXPECT_EQ(KivRenameCommand(interp, "c", ""), KIV_OK);
    EXPECT_EQ(Kiv_FindCommand(interp, "c", NULL, 0), (Kiv_Command) NULL);
}

TEST_F(InterpTest, DeletionAndRecreationCallDeleteProceduresOnce)
{
    deleteCount = 0;
    Kiv_CreateObjCommand(interp, "::x", ObjvCmd, NULL, CountDelete);
    EXPECT_NE(Kiv_FindCommand(interp, "x", NULL, 0), (Kiv_Command) NULL);
    Kiv_CreateObjCommand(interp, "x", NoopCmd, NULL, CountDelete);
    EXPECT_EQ(deleteCount, 1);
    EXPECT_EQ(Kiv_DeleteCommand(interp, "x"), 0);
    EXPECT_EQ(deleteCount, 2);
    EXPECT_EQ(Kiv_DeleteCommand(interp, "x"), -1);

    selfDeleteInterp = interp;
    Kiv_Command self = Kiv_CreateObjCommand(interp, "self", NoopCmd, NULL,
	    NULL);
    Kiv_CommandInfo info;
    Kiv_GetCommandInfoFromToken(self, &info);
    info.deleteProc = DeleteAgain;
    info.deleteData = self;
    Kiv_SetCommandInfoFromToken(self, &info);
    EXPECT_EQ(Kiv_DeleteCommand(interp, "self"), 0);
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

    cmdPtr->refCount++;
    Kiv_DeleteCommandFromToken(interp, (Kiv_Command) cmdPtr);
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
