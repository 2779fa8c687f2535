/*
 * evalTest.cpp --
 *
 *	Tests of evaluation: non-recursive re-entry through callbacks and its
 *	machine stack, the nesting limit reached through nested evaluations,
 *	host commands and command substitution, command substitution's line
 *	numbers and flags, direct evaluation with continuation lines and
 *	location records, global evaluation, pure lists, bad input (huge
 *	names, scripts and commands, unknown handlers that fail or recurse),
 *	and the shell's history recording.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Copies the text, so a test can still compare it after a later evaluation has replaced the result
// object.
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

std::string
ErrorInfo(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;
    return iPtr->errorInfo ? Kiv_GetString(iPtr->errorInfo) : "";
}

const char *const tooDeep = "too many nested evaluations (infinite loop?)";

int AsListCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[]);

// interp and iPtr are one pointer in two types: the public calls take the first, while the second
// exposes internal fields such as numLevels, evalFlags and varFrame, which the tests read or
// change directly.
class EvalTest : public ::testing::Test {
protected:
    Kiv_Interp *interp;
    Interp *iPtr;
    void SetUp() override {
	interp = Kiv_CreateInterp();
	iPtr = (Interp *) interp;
	Kiv_CreateObjCommand(interp, "aslist", AsListCmd, NULL, NULL);
    }
    void TearDown() override { Kiv_DeleteInterp(interp); }
    // Passes the text by pointer and length, without making a value of it. EvalObj goes through a
    // value instead, and some tests run one script both ways to cover both entry points.
    int Eval(const std::string &script) {
	return Kiv_EvalEx(interp, script.data(), (int) script.size(), 0);
    }
    int EvalObj(const std::string &script, int flags = 0) {
	Kiv_Obj *objPtr = Kiv_NewStringObj(script.data(), (int) script.size());
	// A new value has no reference yet; holding one across the call keeps it alive until the
	// evaluation is over.
	Kiv_IncrRefCount(objPtr);
	int code = Kiv_EvalObjEx(interp, objPtr, flags);
	Kiv_DecrRefCount(objPtr);
	return code;
    }
};

/*
 * Machine-stack marks: the frame address of the innermost command, and the
 * lowest one seen.
 */

uintptr_t lowestMark;
int markCount;

// Records how deep the machine stack is at the moment of the call. The stack is taken to grow
// downwards, so a lower address means a deeper call. The first call after ResetMarks stores its
// address unconditionally, because the reset value 0 would otherwise win every comparison.
int
MarkCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const[])
{
    uintptr_t here = (uintptr_t) __builtin_frame_address(0);
    if (markCount++ == 0 || here < lowestMark) {
	lowestMark = here;
    }
    return KIV_OK;
}

void
ResetMarks()
{
    markCount = 0;
    lowestMark = 0;
}

/* `aslist word ...`: the words as a pure list. */
int
AsListCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    // Skips the command's own name, so `aslist mark` gives a list with the single element mark.
    Kiv_SetObjResult(interp, Kiv_NewListObj(objc - 1, objv + 1));
    return KIV_OK;
}

/*
 * `reenter n script`: evaluates script n times, each time again from a
 * callback of the previous evaluation, through Kiv_NREvalObj.
 */

struct Reentry {
    int left;				/* Evaluations still to start. */
    Kiv_Obj *script;			/* The script (held). */
};

// Ends one round and starts the next. With left at 2 it starts an evaluation and leaves 1, starts
// another and leaves 0, then finds 0, releases the script and the record and passes the last
// result on. An error takes the same exit early, so the record is freed once on either path.
int
ReenterCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Reentry *rePtr = (Reentry *) data[0];

    if (result != KIV_OK || rePtr->left == 0) {
	Kiv_DecrRefCount(rePtr->script);
	delete rePtr;
	return result;
    }
    rePtr->left--;
    // Pushed before the evaluation is scheduled, so it lies beneath whatever Kiv_NREvalObj pushes
    // and runs after the script, with the script's result.
    Kiv_NRAddCallback(interp, ReenterCallback, rePtr, NULL, NULL, NULL);
    return Kiv_NREvalObj(interp, rePtr->script, 0);
}

int
ReenterNRCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const objv[])
{
    Reentry *rePtr = new Reentry;
    Kiv_GetIntFromObj(NULL, objv[1], &rePtr->left);
    rePtr->script = objv[2];
    Kiv_IncrRefCount(rePtr->script);
    // The first round calls the callback as a plain function. It reads data[0] at once and keeps
    // no pointer to the array, so a local array is enough.
    ClientData data[4] = {rePtr, NULL, NULL, NULL};
    return ReenterCallback(data, interp, KIV_OK);
}

TEST_F(EvalTest, ReenteringNREvalObjThroughCallbacksKeepsTheStackFlat)
{
    Kiv_NRCreateCommand(interp, "reenter", NULL, ReenterNRCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "mark", MarkCmd, NULL, NULL);
    uintptr_t top = (uintptr_t) __builtin_frame_address(0);

    // The first script holds two commands and marks 200000 times; the second is a one-element list
    // and marks 100000 times, hence the lower bound on the count.
    for (const char *script : {"reenter 100000 {mark; mark}",
	    "reenter 100000 [aslist mark]"}) {
	ResetMarks();
	ASSERT_EQ(EvalObj(script), KIV_OK) << Result(interp);
	EXPECT_GE(markCount, 100000) << script;
	// 64 KB over 100000 rounds is less than one byte a round, so a single C frame kept per round
	// would already break the bound.
	EXPECT_LT(top - lowestMark, 64u * 1024) << script;
	EXPECT_EQ(iPtr->numLevels, 0);
	EXPECT_EQ(TOP_CB(interp), (NRCallback *) NULL);
    }
}

/* `dive n`: n nested levels of Kiv_NREvalObj on a list, then marks. */
int
DiveNRCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const objv[])
{
    int n;
    Kiv_GetIntFromObj(NULL, objv[1], &n);
    if (n == 0) {
	return MarkCmd(NULL, interp, 0, NULL);
    }
    Kiv_Obj *words[2] = {objv[0], Kiv_NewIntObj(n - 1)};
    // Schedules `dive n-1` and returns, so this C frame is gone before the next level starts:
    // nesting grows in numLevels and not on the machine stack.
    return Kiv_NREvalObj(interp, Kiv_NewListObj(2, words), 0);
}

TEST_F(EvalTest, NestedNREvalObjIsBoundedByTheLimitNotTheStack)
{
    Kiv_NRCreateCommand(interp, "dive", NULL, DiveNRCmd, NULL, NULL);
    uintptr_t top = (uintptr_t) __builtin_frame_address(0);

    ResetMarks();
    // `dive 100000` makes 100001 nested invocations, n from 100000 down to 0, so the limit is
    // raised well above that and leaves the stack bound as the thing tested.
    Kiv_SetRecursionLimit(interp, 200001);
    ASSERT_EQ(Eval("dive 100000"), KIV_OK) << Result(interp);
    EXPECT_EQ(markCount, 1);
    EXPECT_LT(top - lowestMark, 64u * 1024);

    Kiv_SetRecursionLimit(interp, 1000);
    // With a limit of 1000, `dive 1000` needs 1001 nested invocations and fails, while `dive 998`
    // needs 999 and passes, even right after the failure.
    EXPECT_EQ(Eval("dive 1000"), KIV_ERROR);
    EXPECT_EQ(Result(interp), tooDeep);
    EXPECT_EQ(ErrorCode(interp), "KIV LIMIT STACK");
    EXPECT_EQ(iPtr->numLevels, 0);
    EXPECT_EQ(Eval("dive 998"), KIV_OK);
}

/*
 * Host commands that evaluate scripts through the recursive interface
 * are bounded by the nesting limit too; at the limit the machine stack
 * stays within a few megabytes even in sanitizer builds.
 */

int depthReached;

/* Evaluates its own name again: as a value, directly, as a list, as text. */
int
RecurseCmd(ClientData clientData, Kiv_Interp *interp, int,
	Kiv_Obj *const objv[])
{
    MarkCmd(NULL, interp, 0, NULL);
    // Read on entry, so the maximum over the nested calls is the deepest level at which the
    // command still got to run.
    depthReached = std::max(depthReached, ((Interp *) interp)->numLevels);
    std::string mode = (const char *) clientData;
    if (mode == "list") {
	// A list holding just the name takes the list route. The other modes evaluate the name as a
	// one-word script, which needs names without spaces or special characters.
	return Kiv_EvalObjEx(interp, Kiv_NewListObj(1, objv), 0);
    }
    if (mode == "text") {
	return Kiv_Eval(interp, Kiv_GetString(objv[0]));
    }
    return Kiv_EvalObjEx(interp, objv[0],
	    mode == "direct" ? KIV_EVAL_DIRECT : 0);
}

TEST_F(EvalTest, RecursiveHostEvaluationStopsAtTheLimit)
{
    uintptr_t top = (uintptr_t) __builtin_frame_address(0);

    for (const char *mode : {"value", "direct", "list", "text"}) {
	std::string name = std::string("recurse") + mode;
	Kiv_CreateObjCommand(interp, name.c_str(), RecurseCmd,
		(ClientData) mode, NULL);
	ResetMarks();
	depthReached = 0;
	EXPECT_EQ(Eval(name), KIV_ERROR) << mode;
	EXPECT_EQ(Result(interp), tooDeep) << mode;
	EXPECT_EQ(ErrorCode(interp), "KIV LIMIT STACK") << mode;
	// The command still runs at level 1000; the evaluation it then starts is the one that is
	// refused.
	EXPECT_EQ(depthReached, 1000) << mode;
	EXPECT_EQ(iPtr->numLevels, 0);
	EXPECT_LT(top - lowestMark, 4u * 1024 * 1024) << mode;
    }
}

/*
 * Each command substitution is one nesting level more; past the limit the
 * evaluation fails with the limit's error.
 */
TEST_F(EvalTest, NestedCommandSubstitutionCountsLevels)
{
    // nested(2) gives `set x [set y [set y ok]]`. The outer command is one level and each bracket
    // adds one, so depth 999 uses exactly 1000 levels and depth 1000 is one too many.
    auto nested = [](int depth, const char *inner = "ok") {
	std::string s;
	for (int i = 0; i < depth; i++) {
	    s += "[set y ";
	}
	return "set x " + s + inner + std::string(depth, ']');
    };
    Kiv_CreateObjCommand(interp, "mark", MarkCmd, NULL, NULL);
    uintptr_t top = (uintptr_t) __builtin_frame_address(0);

    ResetMarks();
    // `[mark]` is a bracket too: 1 + 998 + 1 is again 1000 levels, so the stack is measured at the
    // deepest permitted point.
    ASSERT_EQ(Eval(nested(998, "[mark]")), KIV_OK) << Result(interp);
    EXPECT_EQ(markCount, 1);
    EXPECT_LT(top - lowestMark, 4u * 1024 * 1024);
    ASSERT_EQ(Eval(nested(999)), KIV_OK) << Result(interp);
    EXPECT_EQ(Result(interp), "ok");
    EXPECT_EQ(Eval(nested(1000)), KIV_ERROR);
    EXPECT_EQ(Result(interp), tooDeep);
    EXPECT_EQ(Eval(nested(1500)), KIV_ERROR);
    EXPECT_EQ(Result(interp), tooDeep);
    EXPECT_EQ(iPtr->numLevels, 0);
}

/*
 * Location records: the level, type and word lines of the command being
 * run, as a command sees them.
 */

std::vector<std::string> seen;

// Notes the record as type:line:text, for instance `0:4:where`. The text is taken by its length,
// since it is a piece of a longer script. The result is the type alone, so a script can build it
// into a word.
int
WhereCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    LocationFrame *locPtr = ((Interp *) interp)->locationFrame;
    std::string text = std::to_string(locPtr->type) + ":"
	    + std::to_string(locPtr->line[0]) + ":"
	    + std::string(locPtr->cmd, locPtr->len);
    seen.push_back(text);
    Kiv_SetObjResult(interp, Kiv_NewIntObj(locPtr->type));
    return KIV_OK;
}

TEST_F(EvalTest, CommandSubstitutionStartsAtTheLineOfItsBracket)
{
    Kiv_CreateObjCommand(interp, "where", WhereCmd, NULL, NULL);
    seen.clear();
    ASSERT_EQ(Eval("set a 1\nset b [\n\nwhere]\nset c x[where]\n where;"),
	    KIV_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"0:4:where", "0:5:where",
	    "0:6:where"}));
}

TEST_F(EvalTest, SourcedFileFlagSurvivesEachSubstitution)
{
    Kiv_CreateObjCommand(interp, "where", WhereCmd, NULL, NULL);
    seen.clear();
    // Set by hand for the next evaluation. Its three substitutions each report type 4, which gives
    // `44-4`; the evaluation clears the flag when it ends, so the one after it reports 0.
    iPtr->evalFlags |= EVALF_FILE;
    ASSERT_EQ(Eval("set x [where][where]-[where]"), KIV_OK);
    EXPECT_EQ(Result(interp), "44-4");
    EXPECT_EQ(iPtr->evalFlags, 0);
    ASSERT_EQ(Eval("set x [where]"), KIV_OK);
    EXPECT_EQ(Result(interp), "0");
}

/*
 * Continuation lines: a value whose text lost a backslash-newline carries
 * its offset; direct evaluation counts it in line numbers, hands it on to
 * nested substitutions and derives it into the words it covers.
 */

Kiv_Obj *keptWord;

// Keeps the word beyond the evaluation so that its continuation data can still be looked up. The
// reference then belongs to the test, which must release it.
int
KeepCmd(ClientData, Kiv_Interp *, int, Kiv_Obj *const objv[])
{
    keptWord = objv[1];
    Kiv_IncrRefCount(keptWord);
    return KIV_OK;
}

TEST_F(EvalTest, DirectEvaluationCountsCollapsedContinuationLines)
{
    Kiv_CreateObjCommand(interp, "where", WhereCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "keep", KeepCmd, NULL, NULL);
    std::string text = "set a 1 ; where ; set b [where] ; keep {x y z}";
    Kiv_Obj *script = Kiv_NewStringObj(text.data(), (int) text.size());
    Kiv_IncrRefCount(script);
    int *table = KivContLineAllocate(script, 3);
    table[1] = 7;
    table[2] = 19;
    table[3] = (int) text.find("y z");

    seen.clear();
    ASSERT_EQ(Kiv_EvalObjEx(interp, script, KIV_EVAL_DIRECT), KIV_OK)
	    << Result(interp);
    EXPECT_EQ(seen, (std::vector<std::string>{"0:2:where ", "0:3:where"}));
    ASSERT_NE(keptWord, (Kiv_Obj *) NULL);
    // The braced word's text starts at offset 40 and the third entry is 42, which is 2 relative to
    // the word. The derived table is thus the count 1, the offset 2 and the end mark -1.
    int *derived = KivContLineFind(keptWord);
    ASSERT_NE(derived, (int *) NULL);
    EXPECT_EQ(derived[0], 1);
    EXPECT_EQ(derived[1], 2);
    EXPECT_EQ(derived[2], -1);
    EXPECT_EQ(iPtr->scriptContinuations, (void *) NULL);
    Kiv_DecrRefCount(keptWord);
    keptWord = NULL;

    seen.clear();
    // Plain text has no table attached, so the same script counts as a single line. It also runs
    // keep again, which leaves a second reference to release.
    ASSERT_EQ(Eval(text), KIV_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"0:1:where ", "0:1:where"}));
    Kiv_DecrRefCount(keptWord);
    keptWord = NULL;
    Kiv_DecrRefCount(script);
}

/*
 * Global evaluation switches the variable frame to the root frame around
 * the script and puts the caller's back.
 */

CallFrame *frameSeen;

int
FrameCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    frameSeen = ((Interp *) interp)->varFrame;
    return KIV_OK;
}

TEST_F(EvalTest, GlobalEvaluationRunsInTheRootFrame)
{
    Kiv_CreateObjCommand(interp, "frame", FrameCmd, NULL, NULL);
    // A copy of the root frame with level 1 plays the part of a caller's frame. It is installed by
    // plain assignment, not pushed, so the test itself has to put the root frame back.
    CallFrame inner = *iPtr->rootFrame;
    inner.level = 1;
    iPtr->varFrame = &inner;

    ASSERT_EQ(Kiv_Eval(interp, "frame"), KIV_OK);
    EXPECT_EQ(frameSeen, &inner);
    ASSERT_EQ(Kiv_GlobalEval(interp, "frame"), KIV_OK);
    EXPECT_EQ(frameSeen, iPtr->rootFrame);
    EXPECT_EQ(iPtr->varFrame, &inner);
    Kiv_Obj *script = Kiv_NewStringObj("frame; frame", -1);
    Kiv_IncrRefCount(script);
    ASSERT_EQ(Kiv_GlobalEvalObj(interp, script), KIV_OK);
    EXPECT_EQ(frameSeen, iPtr->rootFrame);
    EXPECT_EQ(iPtr->varFrame, &inner);
    Kiv_DecrRefCount(script);
    // inner ends with this function, and TearDown deletes the interpreter after that, so varFrame
    // must not still point to it.
    iPtr->varFrame = iPtr->rootFrame;
}

/*
 * Pure lists are one command of their elements; a value whose string is
 * not the canonical form of its list is a script.
 */

int
ObjvCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Kiv_SetObjResult(interp, Kiv_NewListObj(objc, objv));
    return KIV_OK;
}

TEST_F(EvalTest, OnlyPureListsAreInvokedAsOneCommand)
{
    Kiv_CreateObjCommand(interp, "my cmd", ObjvCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "show", ObjvCmd, NULL, NULL);
    // The name has a space and the argument holds a dollar sign, a semicolon and brackets. A
    // script parse would split and substitute them; as list elements they arrive unchanged.
    Kiv_Obj *words[2] = {Kiv_NewStringObj("my cmd", -1),
	    Kiv_NewStringObj("$x;[y]", -1)};
    Kiv_Obj *list = Kiv_NewListObj(2, words);
    Kiv_IncrRefCount(list);

    ASSERT_EQ(Kiv_EvalObjEx(interp, list, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "{my cmd} {$x;[y]}");
    // Gives the list a string. It is made from the elements and therefore canonical, so the value
    // is still invoked as one command.
    Kiv_GetString(list);
    ASSERT_EQ(Kiv_EvalObjEx(interp, list, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "{my cmd} {$x;[y]}");
    Kiv_DecrRefCount(list);

    Kiv_Obj *spaced = Kiv_NewStringObj("show  a", -1);
    Kiv_IncrRefCount(spaced);
    int length;
    // Turns the value into a list while its string keeps the two spaces. The canonical form has
    // one space, so the value counts as a script.
    Kiv_ListObjLength(NULL, spaced, &length);
    ASSERT_EQ(Kiv_EvalObjEx(interp, spaced, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "show a");
    Kiv_DecrRefCount(spaced);
}

/*
 * Callbacks run last pushed first, each taking the previous result.
 */

int
AppendCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_AppendResult(interp, (const char *) data[0], (char *) NULL);
    // The number in data[1] is added to the code: 0 passes it through, and KIV_ERROR turns KIV_OK
    // into an error.
    return result + PTR2INT(data[1]);
}

int
CallbacksNRCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    // Pushed first, so it runs last: `-inner` turns the success of `set v body` into an error, and
    // `-outer` still runs and hands that error on.
    Kiv_NRAddCallback(interp, AppendCallback, (ClientData) "-outer",
	    INT2PTR(0), NULL, NULL);
    Kiv_NRAddCallback(interp, AppendCallback, (ClientData) "-inner",
	    INT2PTR(KIV_ERROR), NULL, NULL);
    return Kiv_NREvalObjv(interp, objc - 1, objv + 1, 0);
}

TEST_F(EvalTest, CallbacksRunInReverseOrderAfterTheCommand)
{
    Kiv_NRCreateCommand(interp, "callbacks", NULL, CallbacksNRCmd, NULL,
	    NULL);
    EXPECT_EQ(Eval("callbacks set v body"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "body-inner-outer");
    EXPECT_STREQ(Kiv_GetVar(interp, "v", 0), "body");
}

/*
 * Bad input.
 */

TEST_F(EvalTest, MegabyteCommandNameIsAnOrdinaryUnknownCommand)
{
    std::string name(1 << 20, 'n');
    ASSERT_EQ(Eval(name + " arg"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "invalid command name \"" + name + "\"");
    EXPECT_EQ(ErrorCode(interp), "KIV LOOKUP COMMAND " + name);
    // The message repeats the whole name, so just the tail of the trace is compared. There the
    // logged command is cut to 150 characters.
    std::string info = ErrorInfo(interp);
    std::string logged = "\n    while executing\n\"" + name.substr(0, 150)
	    + "...\"";
    ASSERT_GT(info.size(), logged.size());
    EXPECT_EQ(info.substr(info.size() - logged.size()), logged);

    Kiv_CreateObjCommand(interp, "unknown", ObjvCmd, NULL, NULL);
    Kiv_Obj *word = Kiv_NewStringObj(name.data(), (int) name.size());
    Kiv_IncrRefCount(word);
    ASSERT_EQ(Kiv_EvalObjv(interp, 1, &word, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "::unknown " + name);
    Kiv_DecrRefCount(word);
}

TEST_F(EvalTest, HundredThousandCommandScript)
{
    Kiv_CreateObjCommand(interp, "mark", MarkCmd, NULL, NULL);
    std::string script;
    for (int i = 0; i < 100000; i++) {
	script += "mark; set last " + std::to_string(i) + "\n";
    }
    ResetMarks();
    ASSERT_EQ(Eval(script), KIV_OK);
    EXPECT_EQ(Result(interp), "99999");
    EXPECT_EQ(markCount, 100000);
    ResetMarks();
    ASSERT_EQ(EvalObj(script), KIV_OK);
    EXPECT_EQ(Result(interp), "99999");
    EXPECT_EQ(markCount, 100000);

    script += "error stop\nset last after";
    EXPECT_EQ(EvalObj(script), KIV_ERROR);
    EXPECT_EQ(Result(interp), "stop");
    EXPECT_EQ(Kiv_GetErrorLine(interp), 100001);
    EXPECT_STREQ(Kiv_GetVar(interp, "last", 0), "99999");
}

int
CountCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    // The count with the first and last argument shows lost or shifted words without comparing
    // 100000 strings.
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("%d %s %s", objc,
	    Kiv_GetString(objv[1]), Kiv_GetString(objv[objc - 1])));
    return KIV_OK;
}

TEST_F(EvalTest, HundredThousandWordCommand)
{
    Kiv_CreateObjCommand(interp, "count", CountCmd, NULL, NULL);
    std::string words;
    for (int i = 0; i < 99999; i++) {
	words += " w" + std::to_string(i);
    }
    const char *expected = "100000 w0 w99998";

    ASSERT_EQ(Eval("count" + words), KIV_OK);
    EXPECT_EQ(Result(interp), expected);
    ASSERT_EQ(EvalObj("count" + words), KIV_OK);
    EXPECT_EQ(Result(interp), expected);
    ASSERT_EQ(Eval("set l {" + words + "}; count {*}$l"), KIV_OK);
    EXPECT_EQ(Result(interp), expected);
    Kiv_Obj *list = Kiv_NewStringObj(("count" + words).c_str(), -1);
    Kiv_IncrRefCount(list);
    int length;
    // Parsing the text as a list and then dropping its string leaves a pure list, so the words
    // reach the command without a script parse, unlike the three runs above.
    ASSERT_EQ(Kiv_ListObjLength(NULL, list, &length), KIV_OK);
    Kiv_InvalidateStringRep(list);
    ASSERT_EQ(Kiv_EvalObjEx(interp, list, 0), KIV_OK);
    EXPECT_EQ(Result(interp), expected);
    Kiv_DecrRefCount(list);
}

int
FailingHandlerCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    // A handler gets the unknown command's words after its own, so for `foo` the last word is foo.
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("no such thing: %s",
	    Kiv_GetString(objv[objc - 1])));
    Kiv_SetErrorCode(interp, "TEST", "UNKNOWN", (char *) NULL);
    return KIV_ERROR;
}

/* Re-dispatches the unknown command's words: unknown again, forever. */
int
LoopingHandlerCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_EvalObjv(interp, objc - 1, objv + 1, 0);
}

TEST_F(EvalTest, UnknownHandlersThatFailOrRecurse)
{
    // With `eval` as the handler, `eval foo` meets the unknown foo again and recurses through a
    // built-in command. Where the handler itself does not exist, the message names foo, not the
    // handler.
    struct { const char *handler; int code; const char *result; } cases[] = {
	{"failing", KIV_ERROR, "no such thing: foo"},
	{"looping", KIV_ERROR, tooDeep},
	{"eval", KIV_ERROR, tooDeep},
	{"nosuchhandler extra", KIV_ERROR, "invalid command name \"foo\""},
    };
    Kiv_CreateObjCommand(interp, "failing", FailingHandlerCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "looping", LoopingHandlerCmd, NULL, NULL);

    for (auto &c : cases) {
	Kiv_Obj *handler = Kiv_NewStringObj(c.handler, -1);
	ASSERT_EQ(Kiv_SetNamespaceUnknownHandler(interp, NULL, handler),
		KIV_OK);
	EXPECT_EQ(Eval("foo"), c.code) << c.handler;
	EXPECT_EQ(Result(interp), c.result) << c.handler;
	EXPECT_EQ(iPtr->numLevels, 0) << c.handler;
	EXPECT_EQ(TOP_CB(interp), (NRCallback *) NULL) << c.handler;
    }
    Kiv_SetNamespaceUnknownHandler(interp, NULL,
	    Kiv_NewStringObj("failing", -1));
    EXPECT_EQ(Eval("foo"), KIV_ERROR);
    EXPECT_EQ(ErrorCode(interp), "TEST UNKNOWN");
    EXPECT_EQ(Eval("set ok 1"), KIV_OK);
}

/*
 * A substitution that unwinds leaves no cancellation behind once the
 * evaluation is back at the top.
 */

int
UnwindCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    // This just requests the cancellation and the command succeeds; the evaluation around it
    // notices the request, so `set b 2` is not reached.
    Kiv_CancelEval(interp, NULL, NULL, KIV_CANCEL_UNWIND);
    return KIV_OK;
}

TEST_F(EvalTest, UnwindingSubstitutionIsResetAtTheTop)
{
    Kiv_CreateObjCommand(interp, "unwind", UnwindCmd, NULL, NULL);
    EXPECT_EQ(Eval("set a [unwind]; set b 2"), KIV_ERROR);
    EXPECT_EQ(Result(interp), "eval unwound");
    EXPECT_EQ(iPtr->flags & (INTERP_CANCELED | INTERP_UNWINDING), 0);
    EXPECT_EQ(Kiv_GetVar(interp, "b", 0), (const char *) NULL);
    EXPECT_EQ(Eval("set b 2"), KIV_OK);
}

/*
 * The shell's recording step: without a history command nothing is
 * called, so the error information of the previous command survives.
 */

std::string recorded;

TEST_F(EvalTest, RecordingWithoutHistoryKeepsErrorInformation)
{
    ASSERT_EQ(Eval("throw {MY CODE} boom"), KIV_ERROR);
    Kiv_Obj *cmd = Kiv_NewStringObj("set x 5", -1);
    Kiv_IncrRefCount(cmd);

    // KIV_NO_EVAL asks for recording without evaluation. The second call also evaluates the
    // command, and its success must leave errorCode alone too.
    ASSERT_EQ(Kiv_RecordAndEvalObj(interp, cmd, KIV_NO_EVAL), KIV_OK);
    EXPECT_STREQ(Kiv_GetVar(interp, "errorCode", KIV_GLOBAL_ONLY),
	    "MY CODE");
    ASSERT_EQ(Kiv_RecordAndEvalObj(interp, cmd, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "5");
    EXPECT_STREQ(Kiv_GetVar(interp, "errorCode", KIV_GLOBAL_ONLY),
	    "MY CODE");
    Kiv_DecrRefCount(cmd);
}

int
RecordCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    // Writing the words as a list shows their boundaries: the recorded command arrives as one
    // word, `{set y 6}`. The text is copied out because the list is released here.
    Kiv_Obj *list = Kiv_NewListObj(objc, objv);
    Kiv_IncrRefCount(list);
    recorded = Kiv_GetString(list);
    Kiv_DecrRefCount(list);
    Kiv_ResetResult(interp);
    return KIV_OK;
}

TEST_F(EvalTest, RecordingCallsAnExistingHistoryCommand)
{
    Kiv_CreateObjCommand(interp, "history", RecordCmd, NULL, NULL);
    Kiv_Obj *cmd = Kiv_NewStringObj("set y 6", -1);
    Kiv_IncrRefCount(cmd);
    recorded.clear();

    ASSERT_EQ(Kiv_RecordAndEvalObj(interp, cmd, 0), KIV_OK);
    EXPECT_EQ(recorded, "::history add {set y 6}");
    EXPECT_EQ(Result(interp), "6");
    Kiv_DecrRefCount(cmd);
}

/*
 * A host substituting tokens keeps a live interpreter while a substituted
 * command deletes it; the teardown follows once the host call is done.
 */

int
DeleteInterpCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_DeleteInterp(interp);
    return KIV_OK;
}

void
NoteDeleted(ClientData clientData, Kiv_Interp *)
{
    *(bool *) clientData = true;
}

// Does without the fixture, whose TearDown would delete the interpreter a second time.
TEST(EvalTokens, SubstitutionMayDeleteTheInterpreter)
{
    Kiv_Interp *interp = Kiv_CreateInterp();
    bool deleted = false;
    Kiv_CallWhenDeleted(interp, NoteDeleted, &deleted);
    Kiv_CreateObjCommand(interp, "selfdelete", DeleteInterpCmd, NULL, NULL);
    Kiv_Parse parse;

    ASSERT_EQ(Kiv_ParseCommand(interp, "x [selfdelete]", -1, 0, &parse),
	    KIV_OK);
    // Tokens 0 and 1 are the word x and its text, token 2 is the second word, and token 3 is the
    // substitution inside it, the one evaluated below.
    ASSERT_EQ(parse.tokens[3].type, KIV_TOK_COMMAND);
    Kiv_Obj *valuePtr = Kiv_EvalTokens(interp, parse.tokens + 3, 1);
    ASSERT_NE(valuePtr, (Kiv_Obj *) NULL);
    EXPECT_STREQ(Kiv_GetString(valuePtr), "");
    EXPECT_TRUE(deleted);
    Kiv_DecrRefCount(valuePtr);
    Kiv_FreeParse(&parse);
}

} // namespace
