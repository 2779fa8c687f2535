/*
 * traceTest.cpp --
 *
 *	Tests of the native trace interfaces: variable traces (adding,
 *	removing, listing, the events and names they see, their messages,
 *	removal during a walk, interpreter deletion), command traces on
 *	rename and delete with the execution-traced mark, and interpreter
 *	traces in their object and string forms with their effect on inline
 *	compilation.
 */

#include "kivTest.h"

#include <string>
#include <vector>

namespace {

using kivtest::InterpTest;
using kivtest::Obj;
using kivtest::Str;

/*
 * Call --
 *
 *	One call of a recording trace procedure.
 */

struct Call {
    std::string tag;			/* Which trace. */
    std::string part1, part2;		/* Names it saw ("-" for NULL). */
    int flags;				/* Flags it saw. */
};

// Every run of RecordVar appends here. The log has file scope and outlives a single test, so
// TraceTest::SetUp must empty it or the size checks would count calls of earlier tests.
std::vector<Call> calls;

/*
 * Recorder --
 *
 *	Client data of the recording variable trace: a tag, an optional
 *	message to fail with, and a trace to remove when called.
 */

struct Recorder {
    std::string tag;			/* Recorded with each call. */
    const char *failWith;		/* Message to return, or NULL. */
    Recorder *untrace;			/* A trace of the same variable to
					 * remove, or NULL. */
};

// The call is logged before anything else happens, so a trace that then fails the access or
// removes itself still counts as one entry. A NULL part2, as seen when a whole variable is meant,
// is stored as "-" because a std::string cannot be built from NULL.
char *
RecordVar(ClientData clientData, Kiv_Interp *interp, const char *part1,
	const char *part2, int flags)
{
    Recorder *recPtr = (Recorder *) clientData;

    calls.push_back({recPtr->tag, part1, part2 ? part2 : "-", flags});
    if (recPtr->untrace != NULL) {
	// The removal asks for KIV_TRACE_WRITES alone. Untracing compares the flags too, so a trace
	// named by an untrace field has to be registered for writes and nothing else.
	Kiv_UntraceVar2(interp, part1, part2, KIV_TRACE_WRITES, RecordVar,
		recPtr->untrace);
    }
    // The text is a string literal, so the traces that use this procedure are registered without a
    // result flag. NULL lets the access go ahead.
    return (char *) recPtr->failWith;
}

// Serves as a second, different procedure on the same variable, so that a listing by procedure has
// something to pass over.
char *
IgnoreVar(ClientData, Kiv_Interp *, const char *, const char *, int)
{
    return NULL;
}

class TraceTest : public InterpTest {
  protected:
    void SetUp() override {
	InterpTest::SetUp();
	calls.clear();
    }

    /* Whether the global variable record exists, defined or not. */
    bool VarRecordExists(const char *name) {
	Var *arrayPtr;
	// The look-up must not create what it looks for, since the tests rely on a false answer once
	// the record is gone.
	return KivLookupVar(interp, name, NULL, KIV_GLOBAL_ONLY, NULL, 0, 0,
		&arrayPtr) != NULL;
    }
};

// A single trace on the whole array sees the accesses to its elements: the write of a(k), the read
// of a(k) and the unset of a give three calls in that order.
TEST_F(TraceTest, VarTraceSeesEventsAndNames)
{
    Recorder rec{"r", NULL, NULL};

    // The variable does not exist yet. Tracing it first is allowed and leaves it free to become an
    // array with the first write.
    ASSERT_EQ(Kiv_TraceVar(interp, "a", KIV_TRACE_WRITES | KIV_TRACE_READS
	    | KIV_TRACE_UNSETS, RecordVar, &rec), KIV_OK);
    ASSERT_EQ(Run("set a(k) 1; set a(k); unset a"), KIV_OK);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].part1, "a");
    EXPECT_EQ(calls[0].part2, "k");
    // The flags may carry more than the event, so they are masked with KIV_TRACE_EVENTS before the
    // comparison.
    EXPECT_EQ(calls[0].flags & KIV_TRACE_EVENTS, KIV_TRACE_WRITES);
    EXPECT_EQ(calls[1].flags & KIV_TRACE_EVENTS, KIV_TRACE_READS);
    // Unsetting the array as a whole names no element, so part2 was NULL. The same call also
    // carries KIV_TRACE_DESTROYED, because the trace goes away with the variable.
    EXPECT_EQ(calls[2].part2, "-");
    EXPECT_EQ(calls[2].flags & (KIV_TRACE_UNSETS | KIV_TRACE_DESTROYED),
	    KIV_TRACE_UNSETS | KIV_TRACE_DESTROYED);
    EXPECT_FALSE(VarRecordExists("a"));
}

// The name "e(x)" is split into array and element when the trace is set, and the procedure gets
// the two parts separately. The write to e(y) must leave no entry, which is why one call is
// expected from two writes.
TEST_F(TraceTest, VarTraceOnElementWrittenAsOneName)
{
    Recorder rec{"r", NULL, NULL};

    ASSERT_EQ(Kiv_TraceVar(interp, "e(x)", KIV_TRACE_WRITES, RecordVar, &rec),
	    KIV_OK);
    ASSERT_EQ(Run("set e(x) 1; set e(y) 2"), KIV_OK);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].part1, "e");
    EXPECT_EQ(calls[0].part2, "x");
}

TEST_F(TraceTest, BothResultFlagsStopTheProcess)
{
    // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
    // so the interpreter of this process is not affected.
    EXPECT_DEATH(Kiv_TraceVar(interp, "v", KIV_TRACE_WRITES
	    | KIV_TRACE_RESULT_DYNAMIC | KIV_TRACE_RESULT_OBJECT, RecordVar,
	    NULL), "bad result flag combination");
}

TEST_F(TraceTest, TraceOnBadNameFailsWithLookupMessage)
{
    Eval("set s 1");
    // The trace asks for an element of a scalar. The failed look-up leaves its message in the
    // interpreter result, worded for the trace operation.
    EXPECT_EQ(Kiv_TraceVar2(interp, "s", "x", KIV_TRACE_WRITES, RecordVar,
	    NULL), KIV_ERROR);
    EXPECT_EQ(Result(), "can't trace \"s(x)\": variable isn't array");
}

TEST_F(TraceTest, VarTraceInfoIteratesNewestFirst)
{
    Recorder first{"1", NULL, NULL}, second{"2", NULL, NULL};
    // Only the address is used, as client data that differs from the recorders. The value is never
    // read.
    int other;

    Kiv_TraceVar(interp, "v", KIV_TRACE_WRITES, RecordVar, &first);
    Kiv_TraceVar(interp, "v", KIV_TRACE_READS, RecordVar, &second);
    Kiv_TraceVar(interp, "v", KIV_TRACE_READS, IgnoreVar, &other);
    // NULL starts the listing and the data returned last continues it. The IgnoreVar trace is the
    // newest of the three but is passed over because its procedure differs, so the answers are
    // second, first and then NULL.
    ClientData data = Kiv_VarTraceInfo(interp, "v", 0, RecordVar, NULL);
    EXPECT_EQ(data, &second);
    data = Kiv_VarTraceInfo(interp, "v", 0, RecordVar, data);
    EXPECT_EQ(data, &first);
    EXPECT_EQ(Kiv_VarTraceInfo(interp, "v", 0, RecordVar, data), nullptr);
    // A variable that does not exist gives NULL, the same answer as the end of a listing.
    EXPECT_EQ(Kiv_VarTraceInfo(interp, "missing", 0, RecordVar, NULL),
	    nullptr);
}

// A trace is removed only when procedure, client data and events agree. The first attempt has the
// wrong event and the second the wrong data, so the write that follows is still recorded.
TEST_F(TraceTest, UntraceMatchesProcedureDataAndFlags)
{
    Recorder rec{"r", NULL, NULL};

    Kiv_TraceVar(interp, "u", KIV_TRACE_WRITES, RecordVar, &rec);
    Kiv_UntraceVar(interp, "u", KIV_TRACE_READS, RecordVar, &rec);
    Kiv_UntraceVar(interp, "u", KIV_TRACE_WRITES, RecordVar, NULL);
    Eval("set u 1");
    EXPECT_EQ(calls.size(), 1u);
    // KIV_GLOBAL_ONLY says where to look for the variable and takes no part in the match, so this
    // removes a trace that was set without it. The count then stays at 1 after the second write.
    Kiv_UntraceVar(interp, "u", KIV_TRACE_WRITES | KIV_GLOBAL_ONLY, RecordVar,
	    &rec);
    Eval("set u 2");
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(Kiv_VarTraceInfo(interp, "u", 0, RecordVar, NULL), nullptr);
}

TEST_F(TraceTest, UntracingAnUndefinedVariableRemovesIt)
{
    Recorder rec{"r", NULL, NULL};

    // Setting a trace creates a record for a variable that has no value. Once its last trace is
    // removed nothing needs the record, and it must go too.
    Kiv_TraceVar(interp, "ghost", KIV_TRACE_WRITES, RecordVar, &rec);
    EXPECT_TRUE(VarRecordExists("ghost"));
    Kiv_UntraceVar(interp, "ghost", KIV_TRACE_WRITES, RecordVar, &rec);
    EXPECT_FALSE(VarRecordExists("ghost"));
}

// The same message fails both kinds of access, and the text in front of it tells which one failed:
// "can't set" for the write and "can't read" for the read.
TEST_F(TraceTest, TraceMessagesFailTheAccess)
{
    Recorder veto{"v", "vetoed", NULL};

    Kiv_TraceVar(interp, "w", KIV_TRACE_WRITES | KIV_TRACE_READS, RecordVar,
	    &veto);
    EXPECT_EQ(Error("set w 1"), "can't set \"w\": vetoed");
    EXPECT_EQ(ErrorCode(), "KIV WRITE VARNAME");
    EXPECT_NE(ErrorInfo().find("\n    (write trace on \"w\")"),
	    std::string::npos);
    EXPECT_EQ(Error("set w"), "can't read \"w\": vetoed");
    // Reading from C runs the read trace as well, so the veto turns the answer into NULL.
    EXPECT_EQ(Kiv_GetVar(interp, "w", 0), nullptr);
}

char *
DynamicMessage(ClientData, Kiv_Interp *, const char *, const char *, int)
{
    // Eight bytes hold the seven letters and the closing NUL. The procedure keeps no pointer to
    // the block, so it has to be registered with KIV_TRACE_RESULT_DYNAMIC for the receiver to know
    // what it was given.
    char *message = (char *) Kiv_Alloc(8);
    memcpy(message, "dynamic", 8);
    return message;
}

char *
ObjectMessage(ClientData, Kiv_Interp *, const char *, const char *, int)
{
    Kiv_Obj *messagePtr = Kiv_NewStringObj("as value", -1);
    // The reference taken here goes to the receiver along with the pointer. Without it the new
    // object would be handed over with no owner.
    Kiv_IncrRefCount(messagePtr);
    // The object travels as a char pointer because the trace signature has no other return type.
    // KIV_TRACE_RESULT_OBJECT at registration is what marks it as an object and not as text.
    return (char *) messagePtr;
}

// Each procedure is paired with the flag that describes its return value. Swapping the flags would
// make an object be read as characters, or the reverse.
TEST_F(TraceTest, ResultKindsOfTraceMessages)
{
    Kiv_TraceVar(interp, "d", KIV_TRACE_WRITES | KIV_TRACE_RESULT_DYNAMIC,
	    DynamicMessage, NULL);
    Kiv_TraceVar(interp, "o", KIV_TRACE_WRITES | KIV_TRACE_RESULT_OBJECT,
	    ObjectMessage, NULL);
    EXPECT_EQ(Error("set d 1"), "can't set \"d\": dynamic");
    EXPECT_EQ(Error("set o 1"), "can't set \"o\": as value");
}

// An unset cannot be refused. The procedure is still called once and returns its message, yet the
// command succeeds.
TEST_F(TraceTest, UnsetTraceMessagesAreIgnored)
{
    Recorder veto{"v", "vetoed", NULL};

    Eval("set gone 1");
    Kiv_TraceVar(interp, "gone", KIV_TRACE_UNSETS, RecordVar, &veto);
    EXPECT_EQ(Run("unset gone"), KIV_OK);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(TraceTest, UntracingTheNextTraceDuringAWalkSkipsIt)
{
    Recorder last{"last", NULL, NULL};
    Recorder middle{"middle", NULL, NULL};
    // When called, this one removes the middle trace, which is the next in the walk at that
    // moment.
    Recorder first{"first", NULL, &middle};

    // Traces run newest first, so they are set in the reverse of the order in which they are to
    // run: first, middle, last.
    Kiv_TraceVar(interp, "x", KIV_TRACE_WRITES, RecordVar, &last);
    Kiv_TraceVar(interp, "x", KIV_TRACE_WRITES, RecordVar, &middle);
    Kiv_TraceVar(interp, "x", KIV_TRACE_WRITES, RecordVar, &first);
    Eval("set x 1");
    // The walk has to go on from the list as it is after the removal. Had it kept a pointer to
    // middle, it would call a trace that no longer exists; had it stopped, last would be absent.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tag, "first");
    EXPECT_EQ(calls[1].tag, "last");
}

TEST_F(TraceTest, UntracingItselfDuringItsCall)
{
    Recorder self{"self", NULL, NULL};
    // Makes RecordVar remove the very trace it is running for. The walk must survive that, and the
    // second write finds no trace, which leaves one call for two writes.
    self.untrace = &self;

    Kiv_TraceVar(interp, "y", KIV_TRACE_WRITES, RecordVar, &self);
    Eval("set y 1; set y 2");
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(TraceTest, ArrayTracesRunBeforeElementTraces)
{
    Recorder arrayRec{"array", NULL, NULL}, elemRec{"element", NULL, NULL};

    Kiv_TraceVar(interp, "arr(k)", KIV_TRACE_WRITES, RecordVar, &elemRec);
    Kiv_TraceVar(interp, "arr", KIV_TRACE_WRITES | KIV_TRACE_ARRAY,
	    RecordVar, &arrayRec);
    // The write runs the array's trace and then the element's. The "array size" command concerns
    // the array as a whole, so it adds only a third call, for the array trace with
    // KIV_TRACE_ARRAY.
    Eval("set arr(k) 1; array size arr");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].tag, "array");
    EXPECT_EQ(calls[1].tag, "element");
    EXPECT_EQ(calls[2].tag, "array");
    EXPECT_EQ(calls[2].flags & KIV_TRACE_EVENTS, KIV_TRACE_ARRAY);
}

TEST_F(TraceTest, InterpDeletionReportsDestruction)
{
    Recorder rec{"r", NULL, NULL};
    // A second interpreter is used because the test deletes it, while the fixture still needs its
    // own.
    Kiv_Interp *other = Kiv_CreateInterp();

    Kiv_SetVar(other, "doomed", "1", 0);
    Kiv_TraceVar(other, "doomed", KIV_TRACE_UNSETS, RecordVar, &rec);
    Kiv_DeleteInterp(other);
    ASSERT_EQ(calls.size(), 1u);
    // Three bits are expected together: the variable is unset, its trace ends with it, and the
    // cause is the end of the interpreter. A procedure can tell from the last bit that the
    // interpreter is going away.
    EXPECT_EQ(calls[0].flags & (KIV_TRACE_UNSETS | KIV_TRACE_DESTROYED
	    | KIV_INTERP_DESTROYED), KIV_TRACE_UNSETS | KIV_TRACE_DESTROYED
	    | KIV_INTERP_DESTROYED);
}

TEST_F(TraceTest, ScriptTracesAreFreedWithTheirInterpreter)
{
    Kiv_Interp *other = Kiv_CreateInterp();

    // No command cb exists, and nothing in the script calls it: p is neither run nor renamed, v is
    // not written, and a(1) is written but traced for unset only. The script therefore succeeds
    // with all four traces still in place at the deletion.
    ASSERT_EQ(Kiv_Eval(other, "proc p {} {}; trace add execution p "
	    "{enter leavestep} cb; trace add command p rename cb; "
	    "trace add variable v write cb; trace variable a(1) u cb; "
	    "array set a {1 x}"), KIV_OK);
    Kiv_DeleteInterp(other);
}

/*
 * Command traces.
 */

struct CommandEvent {
    std::string oldName, newName;	/* Names it saw ("-" for NULL). */
    int flags;				/* Flags it saw. */
};

// Shared by the two command trace procedures below and emptied by CommandTraceTest::SetUp for each
// test.
std::vector<CommandEvent> commandEvents;

void
RecordCommand(ClientData, Kiv_Interp *, const char *oldName,
	const char *newName, int flags)
{
    // A deletion has no new name, so newName is NULL there and is stored as "-".
    commandEvents.push_back({oldName, newName ? newName : "-", flags});
}

// Deletes the command from within its own delete trace. The entry is marked "again" in place of a
// new name, to tell it from those of RecordCommand.
void
DeleteAgain(ClientData, Kiv_Interp *interp, const char *oldName,
	const char *, int flags)
{
    commandEvents.push_back({oldName, "again", flags});
    Kiv_DeleteCommand(interp, oldName);
}

class CommandTraceTest : public InterpTest {
  protected:
    void SetUp() override {
	InterpTest::SetUp();
	commandEvents.clear();
    }
    Command *Find(const char *name) {
	// The public token is cast to the internal structure so that tests can read its flags. The
	// result is NULL when no such command exists.
	return (Command *) Kiv_FindCommand(interp, name, NULL, 0);
    }
};

TEST_F(CommandTraceTest, RenameAndDeleteEvents)
{
    Eval("proc p {} {}");
    ASSERT_EQ(Kiv_TraceCommand(interp, "p", KIV_TRACE_RENAME
	    | KIV_TRACE_DELETE, RecordCommand, NULL), KIV_OK);
    // The trace belongs to the command and not to its name, so it stays in place through the
    // rename and reports the deletion under the new name. Both names are given fully qualified,
    // although the script wrote them without the leading colons.
    Eval("namespace eval ns {}; rename p ns::q; rename ns::q {}");
    ASSERT_EQ(commandEvents.size(), 2u);
    EXPECT_EQ(commandEvents[0].oldName, "::p");
    EXPECT_EQ(commandEvents[0].newName, "::ns::q");
    EXPECT_EQ(commandEvents[0].flags, KIV_TRACE_RENAME);
    EXPECT_EQ(commandEvents[1].oldName, "::ns::q");
    EXPECT_EQ(commandEvents[1].newName, "-");
    EXPECT_EQ(commandEvents[1].flags, KIV_TRACE_DELETE);
}

TEST_F(CommandTraceTest, UnknownCommandFails)
{
    EXPECT_EQ(Kiv_TraceCommand(interp, "nosuch", KIV_TRACE_RENAME,
	    RecordCommand, NULL), KIV_ERROR);
    EXPECT_EQ(Result(), "unknown command \"nosuch\"");
    EXPECT_EQ(Kiv_CommandTraceInfo(interp, "nosuch", 0, RecordCommand, NULL),
	    nullptr);
}

TEST_F(CommandTraceTest, InfoAndUntrace)
{
    // Only the addresses matter, as two distinct client data values.
    int a, b;

    Eval("proc p {} {}");
    Kiv_TraceCommand(interp, "p", KIV_TRACE_RENAME, RecordCommand, &a);
    Kiv_TraceCommand(interp, "p", KIV_TRACE_DELETE, RecordCommand, &b);
    ClientData data = Kiv_CommandTraceInfo(interp, "p", 0, RecordCommand,
	    NULL);
    EXPECT_EQ(data, &b);
    data = Kiv_CommandTraceInfo(interp, "p", 0, RecordCommand, data);
    EXPECT_EQ(data, &a);
    EXPECT_EQ(Kiv_CommandTraceInfo(interp, "p", 0, RecordCommand, data),
	    nullptr);
    // No trace has both this event and this data: &a was registered for renames. The call removes
    // nothing, and the next one, with the matching event, removes the older trace.
    Kiv_UntraceCommand(interp, "p", KIV_TRACE_DELETE, RecordCommand, &a);
    Kiv_UntraceCommand(interp, "p", KIV_TRACE_RENAME, RecordCommand, &a);
    EXPECT_EQ(Kiv_CommandTraceInfo(interp, "p", 0, RecordCommand, NULL), &b);
    // The trace that is left listens for deletion only, so the rename leaves no event.
    Eval("rename p q");
    EXPECT_TRUE(commandEvents.empty());
}

TEST_F(CommandTraceTest, ExecutionTracesMarkTheCommandAndStaleCode)
{
    Command *setPtr = Find("set");
    Interp *iPtr = (Interp *) interp;

    ASSERT_NE(setPtr, nullptr);
    // A rise of the epoch marks code compiled earlier as stale. The test remembers it before each
    // step, to see which traces cause a rise.
    int epoch = iPtr->compileEpoch;
    // A rename trace does not concern how the command is run, so neither the mark nor the epoch
    // changes.
    Kiv_TraceCommand(interp, "set", KIV_TRACE_RENAME, RecordCommand, NULL);
    EXPECT_FALSE(setPtr->flags & CMD_EXEC_TRACED);
    EXPECT_EQ(iPtr->compileEpoch, epoch);
    // From here set has to be really invoked for a trace to see it, so code that holds it inline
    // may not be used any longer. No script runs until the trace is removed again, so
    // RecordCommand is not called.
    Kiv_TraceCommand(interp, "set", KIV_TRACE_ENTER_EXEC, RecordCommand,
	    NULL);
    EXPECT_TRUE(setPtr->flags & CMD_EXEC_TRACED);
    EXPECT_GT(iPtr->compileEpoch, epoch);
    epoch = iPtr->compileEpoch;
    // Taking the last execution trace away clears the mark and raises the epoch once more, so that
    // set can be compiled inline again.
    Kiv_UntraceCommand(interp, "set", KIV_TRACE_ENTER_EXEC, RecordCommand,
	    NULL);
    EXPECT_FALSE(setPtr->flags & CMD_EXEC_TRACED);
    EXPECT_GT(iPtr->compileEpoch, epoch);

    Eval("proc p {} {}");
    epoch = iPtr->compileEpoch;
    // The command p is an ordinary procedure. It gets the mark, but the epoch stays as it was.
    Kiv_TraceCommand(interp, "p", KIV_TRACE_LEAVE_EXEC, RecordCommand, NULL);
    EXPECT_TRUE(Find("p")->flags & CMD_EXEC_TRACED);
    EXPECT_EQ(iPtr->compileEpoch, epoch);
}

TEST_F(CommandTraceTest, DeleteTraceThatDeletesAgainRunsOnce)
{
    Eval("proc p {} {}");
    // This trace is set first and so runs second, after RecordCommand. The nested deletion must
    // not start the delete traces over, which is why two events are expected, "-" and then
    // "again".
    Kiv_TraceCommand(interp, "p", KIV_TRACE_DELETE, DeleteAgain, NULL);
    Kiv_TraceCommand(interp, "p", KIV_TRACE_DELETE, RecordCommand, NULL);
    EXPECT_EQ(Kiv_DeleteCommand(interp, "p"), 0);
    ASSERT_EQ(commandEvents.size(), 2u);
    EXPECT_EQ(commandEvents[0].newName, "-");
    EXPECT_EQ(commandEvents[1].newName, "again");
    EXPECT_EQ(Find("p"), nullptr);
}

TEST_F(CommandTraceTest, TraceStateIsKeptAcrossTheCall)
{
    // The trace adds its own words to the end of the script, and ";#" turns them into a comment,
    // so the script is just "error inside".
    Eval("proc p {} {}; trace add command p rename {error inside ;#}");
    EXPECT_EQ(Run("rename p q; set after ok"), KIV_OK);
    EXPECT_EQ(Result(), "ok");
    // Here the rename is the last command. Its own empty result must show, and not the message
    // "inside" that the trace left behind while it ran.
    EXPECT_EQ(Run("rename q r"), KIV_OK);
    EXPECT_EQ(Result(), "");
}

/*
 * Interpreter traces.
 */

struct Step {
    int level;				/* Nesting level seen. */
    std::string command;		/* Command text seen. */
    std::string words;			/* The words, joined with spaces. */
    std::string result;			/* The result at the call. */
};

// Log of the interpreter trace procedures. Together with deleteCalls it is reset by
// InterpTraceTest::SetUp.
std::vector<Step> steps;
int deleteCalls;

// The client data chooses the outcome: NULL lets the command go on, while a string becomes the
// interpreter result and the trace fails with it.
int
RecordStep(ClientData clientData, Kiv_Interp *interp, int level,
	const char *command, Kiv_Command, int objc, Kiv_Obj *const objv[])
{
    std::string words;

    for (int i = 0; i < objc; i++) {
	words += (i ? " " : "") + Str(objv[i]);
    }
    // The result is copied before this procedure overwrites it below. Otherwise a leave trace
    // would record its own text and not that of the command.
    steps.push_back({level, command, words, Str(Kiv_GetObjResult(interp))});
    if (clientData != NULL) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj((const char *) clientData,
		-1));
	return KIV_ERROR;
    }
    // Leaves a foreign result behind on purpose, so that tests can see it does not replace the
    // result of the traced command.
    Kiv_SetObjResult(interp, Kiv_NewStringObj("trace result", -1));
    return KIV_OK;
}

void
CountDelete(ClientData)
{
    deleteCalls++;
}

// Runs a command of its own while being called. If that command were traced in turn, the procedure
// would call itself without end.
int
EvalInsideTrace(ClientData, Kiv_Interp *interp, int, const char *,
	Kiv_Command, int, Kiv_Obj *const[])
{
    steps.push_back({0, "outer", "", ""});
    return Kiv_Eval(interp, "set inner 1");
}

// A trace procedure is not told its own token, so DeleteSelf takes it from here. It must be set
// before the first traced command runs.
Kiv_Trace selfTrace;

int
DeleteSelf(ClientData, Kiv_Interp *interp, int, const char *, Kiv_Command,
	int, Kiv_Obj *const[])
{
    // Deletes first and records the count second, so the step shows whether the delete procedure
    // had already run while the trace was still active.
    Kiv_DeleteTrace(interp, selfTrace);
    steps.push_back({0, "self", "", std::to_string(deleteCalls)});
    return KIV_OK;
}

// Does nothing; it is there so that a trace in the string form can be registered.
void
IgnoreString(ClientData, Kiv_Interp *, int, char *, Kiv_CmdProc *,
	ClientData, int, const char *[])
{
}

class InterpTraceTest : public InterpTest {
  protected:
    void SetUp() override {
	InterpTest::SetUp();
	steps.clear();
	deleteCalls = 0;
    }
};

TEST_F(InterpTraceTest, EnterTraceSeesEveryCommand)
{
    Kiv_Trace trace = Kiv_CreateObjTrace(interp, 0, KIV_TRACE_ENTER_EXEC,
	    RecordStep, NULL, CountDelete);

    Eval("proc p {x} {set y $x}");
    // The "proc" command above was traced as well, and its step is dropped here.
    steps.clear();
    EXPECT_EQ(Eval("p 5"), "5");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].command, "p 5");
    EXPECT_EQ(steps[0].words, "p 5");
    // The words are those after substitution, so $x appears as 5. The set inside the procedure is
    // nested deeper and reports a higher level than the call of p.
    EXPECT_EQ(steps[1].words, "set y 5");
    EXPECT_GT(steps[1].level, steps[0].level);
    Kiv_DeleteTrace(interp, trace);
    EXPECT_EQ(deleteCalls, 1);
    // With the trace gone the same call adds no step.
    Eval("p 6");
    EXPECT_EQ(steps.size(), 2u);
}

TEST_F(InterpTraceTest, LeaveTraceSeesTheResultInReverseOrder)
{
    Kiv_CreateObjTrace(interp, 0, KIV_TRACE_LEAVE_EXEC, RecordStep, NULL,
	    NULL);
    // The inner command finishes first, so it is reported first, and each step holds the result of
    // the command that has just ended: "b" and then "a b".
    EXPECT_EQ(Eval("list a [list b]"), "a b");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].words, "list b");
    EXPECT_EQ(steps[0].result, "b");
    EXPECT_EQ(steps[1].words, "list a b");
    EXPECT_EQ(steps[1].result, "a b");
}

TEST_F(InterpTraceTest, LevelLimitsTheCommandsSeen)
{
    Eval("proc p {} {set inside 1}");
    // A limit of 1 admits just the top level, so the set in the body of p is not reported. The
    // other tests pass 0, which sets no limit.
    Kiv_CreateObjTrace(interp, 1, KIV_TRACE_ENTER_EXEC, RecordStep, NULL,
	    NULL);
    Eval("p");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].words, "p");
    EXPECT_EQ(steps[0].level, 1);
}

TEST_F(InterpTraceTest, FailingTraceReplacesTheCommand)
{
    // The client data makes RecordStep fail. The command then does not run at all: its error is
    // the text of the trace and the variable is not set.
    Kiv_CreateObjTrace(interp, 0, KIV_TRACE_ENTER_EXEC, RecordStep,
	    (ClientData) "refused", NULL);
    EXPECT_EQ(Error("set never 1"), "refused");
    EXPECT_NE(ErrorInfo().find("\n    (enter trace on \"set never 1\")"),
	    std::string::npos);
    EXPECT_EQ(Kiv_GetVar(interp, "never", 0), nullptr);
}

TEST_F(InterpTraceTest, TracesDoNotChangeTheResult)
{
    Kiv_CreateObjTrace(interp, 0, KIV_TRACE_ENTER_EXEC | KIV_TRACE_LEAVE_EXEC,
	    RecordStep, NULL, NULL);
    // RecordStep sets "trace result" on entering and again on leaving, which gives two steps, yet
    // the caller still gets "kept".
    EXPECT_EQ(Eval("list kept"), "kept");
    EXPECT_EQ(steps.size(), 2u);
}

TEST_F(InterpTraceTest, CommandsOfATraceAreNotTraced)
{
    Kiv_CreateObjTrace(interp, 0, KIV_TRACE_ENTER_EXEC, EvalInsideTrace,
	    NULL, NULL);
    Eval("list a");
    // The variable inner shows that the nested command did run, while the single step shows that
    // it was not traced.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_STREQ(Kiv_GetVar(interp, "inner", 0), "1");
}

TEST_F(InterpTraceTest, InlineCompilationIsForbiddenWhileTraced)
{
    Interp *iPtr = (Interp *) interp;
    int epoch = iPtr->compileEpoch;

    // This trace accepts inline code, so neither the flag nor the epoch moves when it is set or,
    // at the end, deleted.
    Kiv_Trace allowing = Kiv_CreateObjTrace(interp, 0, KIV_TRACE_ENTER_EXEC
	    | KIV_ALLOW_INLINE_COMPILATION, RecordStep, NULL, NULL);
    EXPECT_FALSE(iPtr->flags & DONT_COMPILE_CMDS_INLINE);
    EXPECT_EQ(iPtr->compileEpoch, epoch);
    Kiv_Trace first = Kiv_CreateObjTrace(interp, 0, KIV_TRACE_ENTER_EXEC,
	    RecordStep, NULL, NULL);
    // The string form has no flag to allow inline code, so it forbids it too. The epoch rises only
    // with the first such trace, hence one step for two traces.
    Kiv_Trace second = Kiv_CreateTrace(interp, 0, IgnoreString, NULL);
    EXPECT_TRUE(iPtr->flags & DONT_COMPILE_CMDS_INLINE);
    EXPECT_EQ(iPtr->compileEpoch, epoch + 1);
    // The other forbidding trace is still there, so the flag must stay. The epoch moves again only
    // when the last one goes, which makes two steps in all.
    Kiv_DeleteTrace(interp, first);
    EXPECT_TRUE(iPtr->flags & DONT_COMPILE_CMDS_INLINE);
    Kiv_DeleteTrace(interp, second);
    EXPECT_FALSE(iPtr->flags & DONT_COMPILE_CMDS_INLINE);
    EXPECT_EQ(iPtr->compileEpoch, epoch + 2);
    Kiv_DeleteTrace(interp, allowing);
    EXPECT_EQ(iPtr->compileEpoch, epoch + 2);
}

TEST_F(InterpTraceTest, TracedCommandsAreInvokedNotInlined)
{
    Eval("proc p {} {set local 1}");
    // Runs p once before the trace exists, so that its body is already compiled. The second run
    // must not reuse inline code, or the set in the body would escape the trace.
    Eval("p");
    Kiv_CreateObjTrace(interp, 0, KIV_TRACE_ENTER_EXEC, RecordStep, NULL,
	    NULL);
    Eval("p");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].words, "set local 1");
}

TEST_F(InterpTraceTest, DeletingItselfDefersTheDeleteProcedure)
{
    selfTrace = Kiv_CreateObjTrace(interp, 0, KIV_TRACE_ENTER_EXEC,
	    DeleteSelf, NULL, CountDelete);
    Eval("list a; list b");
    ASSERT_EQ(steps.size(), 1u);
    // The count was still 0 inside the call and is 1 afterwards, so the delete procedure waits
    // until the running trace has returned. The second command finds no trace and adds no step.
    EXPECT_EQ(steps[0].result, "0");
    EXPECT_EQ(deleteCalls, 1);
}

// The fixture does not empty this log, so the test that reads it does so itself.
std::vector<std::string> stringCalls;

void
RecordString(ClientData clientData, Kiv_Interp *, int level, char *command,
	Kiv_CmdProc *proc, ClientData cmdClientData, int argc,
	const char *argv[])
{
    std::string call = std::to_string(level) + "|" + command + "|"
	    + std::to_string(argc);
    for (int i = 0; i < argc; i++) {
	call += "|" + std::string(argv[i]);
    }
    // The client data is treated as a command token only when the procedure is the adapter for
    // object commands. The added text thus shows at once that argv ends with NULL, that the
    // trace's own data arrived and that the adapter was passed.
    if (argv[argc] == NULL && proc == KivInvokeObjectCommand
	    && clientData == (ClientData) &stringCalls) {
	call += "|adapter " + std::string(Kiv_GetCommandName(NULL,
		(Kiv_Command) cmdClientData));
    }
    stringCalls.push_back(call);
}

TEST_F(InterpTraceTest, StringTraceSeesStringsOnEnterOnly)
{
    stringCalls.clear();
    Kiv_Trace trace = Kiv_CreateTrace(interp, 0, RecordString, &stringCalls);
    Eval("list x {y z}");
    Kiv_DeleteTrace(interp, trace);
    ASSERT_EQ(stringCalls.size(), 1u);
    // Read between the bars: level 1, the command text, three words, the words themselves without
    // braces, and the adapter naming list. A call on leaving would have made a second entry.
    EXPECT_EQ(stringCalls[0], "1|list x {y z}|3|list|x|y z|adapter list");
}

TEST_F(InterpTraceTest, InterpDeletionDeletesTraces)
{
    Kiv_Interp *other = Kiv_CreateInterp();

    Kiv_CreateObjTrace(other, 0, KIV_TRACE_ENTER_EXEC, RecordStep, NULL,
	    CountDelete);
    // The string form takes no delete procedure, so of the two traces only the first adds to the
    // count.
    Kiv_CreateTrace(other, 0, RecordString, NULL);
    Kiv_DeleteInterp(other);
    EXPECT_EQ(deleteCalls, 1);
}

} // namespace
