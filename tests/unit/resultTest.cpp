/*
 * resultTest.cpp --
 *
 *	Tests of results, return options and error information: the value
 *	and legacy results, option merging and its errors, the key order of
 *	return options, the error information as it grows outwards, the
 *	global error variables, the error stack, and saving and restoring the
 *	interpreter state.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how an interpreter keeps results, return options and error data, partly by running
// scripts and partly by calling the C functions directly. interp and iPtr are the same object
// under two types; the second lets a test compare fields such as returnLevel and errorInfo with no
// accessor in between. The helpers hold a reference to their argument or result just for the call
// and hand back std::string copies. State carries over from one evaluation to the next within a
// test, which some tests depend on and others clear with Kiv_ResetResult.
class ResultTest : public ::testing::Test {
protected:
    Kiv_Interp *interp;
    Interp *iPtr;
    void SetUp() override {
	interp = Kiv_CreateInterp();
	iPtr = (Interp *) interp;
    }
    void TearDown() override { Kiv_DeleteInterp(interp); }
    std::string Result() { return Kiv_GetString(Kiv_GetObjResult(interp)); }
    // The marker "<null>" keeps an unset field apart from one that holds an empty string.
    std::string ErrorInfo() {
	return iPtr->errorInfo ? Kiv_GetString(iPtr->errorInfo) : "<null>";
    }
    std::string ErrorCode() {
	return iPtr->errorCode ? Kiv_GetString(iPtr->errorCode) : "<null>";
    }
    // Holds the options value while its string is copied, since that string belongs to the value
    // and may go away with the last reference.
    std::string Options(int code) {
	Kiv_Obj *optionsPtr = Kiv_GetReturnOptions(interp, code);
	Kiv_IncrRefCount(optionsPtr);
	std::string s = Kiv_GetString(optionsPtr);
	Kiv_DecrRefCount(optionsPtr);
	return s;
    }
    // Returns the completion code that the options ask for, which is KIV_ERROR both for refused
    // options and for "-code error -level 0". The tests tell these apart by the result and the
    // fields.
    int SetOptions(const char *options) {
	Kiv_Obj *objPtr = Kiv_NewStringObj(options, -1);
	Kiv_IncrRefCount(objPtr);
	int code = Kiv_SetReturnOptions(interp, objPtr);
	Kiv_DecrRefCount(objPtr);
	return code;
    }
    // Evaluates the script as a value, while the other tests hand plain strings to Kiv_Eval.
    int EvalObj(const std::string &script) {
	Kiv_Obj *objPtr = Kiv_NewStringObj(script.c_str(), -1);
	Kiv_IncrRefCount(objPtr);
	int code = Kiv_EvalObjEx(interp, objPtr, 0);
	Kiv_DecrRefCount(objPtr);
	return code;
    }
};

/*
 * The value and legacy results.
 */

int freedLegacy;

// Counts its calls and releases nothing, because the text it is registered for is a static array.
void
FreeLegacy(char *)
{
    freedLegacy++;
}

TEST_F(ResultTest, LegacyResultMovesIntoTheValueResult)
{
    static char text[] = "static text";
    std::string longText(300, 'x');

    // The 300 characters are expected in dynamic memory, whereas "short" further down is expected
    // in the interpreter's own resultSpace.
    Kiv_SetResult(interp, (char *) longText.c_str(), KIV_VOLATILE);
    EXPECT_EQ(iPtr->legacyFreeProc, KIV_DYNAMIC);
    EXPECT_EQ(std::string(Kiv_GetStringResult(interp)), longText);
    EXPECT_EQ(Result(), longText);
    // Reading the result as a value has moved the text over, so the legacy string must be empty
    // and the text is not held twice.
    EXPECT_STREQ(iPtr->legacyResult, "");

    freedLegacy = 0;
    Kiv_SetResult(interp, text, FreeLegacy);
    // Replacing the legacy result must call the free procedure of the old one exactly once.
    Kiv_SetResult(interp, (char *) "short", KIV_VOLATILE);
    EXPECT_EQ(freedLegacy, 1);
    EXPECT_EQ(iPtr->legacyResult, iPtr->resultSpace);
    // Setting a value result empties the legacy string, so the two forms cannot disagree about
    // which is current.
    Kiv_SetObjResult(interp, Kiv_NewStringObj("value", -1));
    EXPECT_STREQ(iPtr->legacyResult, "");
    EXPECT_STREQ(Kiv_GetStringResult(interp), "value");

    Kiv_ResetResult(interp);
    EXPECT_EQ(Result(), "");
    // The cast on the terminator matters: in a variable argument list a bare NULL may be passed as
    // an integer of another size than a pointer.
    Kiv_AppendResult(interp, "a", "b", (char *) NULL);
    Kiv_AppendResult(interp, "c", (char *) NULL);
    EXPECT_EQ(Result(), "abc");
}

TEST_F(ResultTest, AppendElementQuotesAndSeparates)
{
    // A leading "#" is quoted just for the first element, so "#x" gets braces and "#y" after "a"
    // does not. No separator is added after a blank or an open brace. In the row with the
    // backslash the trailing blank is escaped and belongs to the element, so a separator is still
    // needed, which gives two blanks.
    struct { const char *start, *element, *expected; } cases[] = {
	{"", "#x", "{#x}"},
	{"a", "#y", "a #y"},
	{"a", "b c", "a {b c}"},
	{"a ", "b", "a b"},
	{"a {", "b", "a {b"},
	{"a\\ ", "b", "a\\  b"},
	{"", "", "{}"},
    };
    for (auto &c : cases) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(c.start, -1));
	Kiv_AppendElement(interp, c.element);
	EXPECT_EQ(Result(), c.expected) << c.start << " + " << c.element;
    }
}

TEST_F(ResultTest, SharedResultIsNotChangedInPlace)
{
    Kiv_Obj *shared = Kiv_NewStringObj("keep", -1);
    // With this reference and the interpreter's own, the value is shared, so appending and
    // resetting must work on another value and leave "keep" as it is.
    Kiv_IncrRefCount(shared);
    Kiv_SetObjResult(interp, shared);
    Kiv_AppendResult(interp, "more", (char *) NULL);
    Kiv_ResetResult(interp);
    EXPECT_STREQ(Kiv_GetString(shared), "keep");
    Kiv_DecrRefCount(shared);
}

/*
 * Return options.
 */

TEST_F(ResultTest, SetReturnOptionsGivesTheCode)
{
    // The field code is what the call returns, while returnCode and level are what stays behind in
    // the interpreter. With level 0 the code takes effect at once and the defaults 0 and 1 remain.
    // "-code return" is stored as code ok with one more level, hence 2. Nested -options are
    // expanded, and in the row with code 3 the later -code 0 wins.
    struct { const char *options; int code, returnCode, level; } cases[] = {
	{"-code error -level 0", KIV_ERROR, 0, 1},
	{"-code break -level 0", KIV_BREAK, 0, 1},
	{"-code 42 -level 0", 42, 0, 1},
	{"-code error", KIV_RETURN, KIV_ERROR, 1},
	{"-code return", KIV_RETURN, KIV_OK, 2},
	{"-options {-code 3} -code 0 -level 0", KIV_OK, 0, 1},
	{"-options {-options {-code 4} -level 0}", 4, 0, 1},
	{"-level 2 -code continue", KIV_RETURN, KIV_CONTINUE, 2},
	{"", KIV_RETURN, KIV_OK, 1},
    };
    for (auto &c : cases) {
	// Clears what the row before left, so the fields compared below come from this row alone.
	Kiv_ResetResult(interp);
	EXPECT_EQ(SetOptions(c.options), c.code) << c.options;
	EXPECT_EQ(iPtr->returnCode, c.returnCode) << c.options;
	EXPECT_EQ(iPtr->returnLevel, c.level) << c.options;
    }
}

TEST_F(ResultTest, BadOptionsAreRefusedWithExactMessages)
{
    // Completion code words are case sensitive, so "Ok" is refused like "bogus". The last row has
    // a key without a value and fails as a dictionary before a single option is looked at.
    struct { const char *options, *message, *code; } cases[] = {
	{"-options {a b c}",
	 "bad -options value: expected dictionary but got \"a b c\"",
	 "KIV RESULT ILLEGAL_OPTIONS"},
	{"-options {-options x}",
	 "bad -options value: expected dictionary but got \"x\"",
	 "KIV RESULT ILLEGAL_OPTIONS"},
	{"-code bogus",
	 "bad completion code \"bogus\": must be ok, error, return, break, "
	 "continue, or an integer", "KIV RESULT ILLEGAL_CODE"},
	{"-code Ok",
	 "bad completion code \"Ok\": must be ok, error, return, break, "
	 "continue, or an integer", "KIV RESULT ILLEGAL_CODE"},
	{"-level -1",
	 "bad -level value: expected non-negative integer but got \"-1\"",
	 "KIV RESULT ILLEGAL_LEVEL"},
	{"-level x",
	 "bad -level value: expected non-negative integer but got \"x\"",
	 "KIV RESULT ILLEGAL_LEVEL"},
	{"-errorcode {{a}b}",
	 "bad -errorcode value: expected a list but got \"{a}b\"",
	 "KIV RESULT ILLEGAL_ERRORCODE"},
	{"-errorstack {{a}b}",
	 "bad -errorstack value: expected a list but got \"{a}b\"",
	 "KIV RESULT NONLIST_ERRORSTACK"},
	{"-errorstack {a b c}",
	 "forbidden odd-sized list for -errorstack: \"a b c\"",
	 "KIV RESULT ODDSIZEDLIST_ERRORSTACK"},
	{"-code error -level",
	 "expected dict but got \"-code error -level\"",
	 "KIV RESULT ILLEGAL_OPTIONS"},
    };
    for (auto &c : cases) {
	Kiv_ResetResult(interp);
	EXPECT_EQ(SetOptions(c.options), KIV_ERROR) << c.options;
	EXPECT_EQ(Result(), c.message);
	EXPECT_EQ(ErrorCode(), c.code);
	// A refusal must leave no options behind, and the level must be back at its default of 1.
	EXPECT_EQ(iPtr->returnOpts, (Kiv_Obj *) NULL);
	EXPECT_EQ(iPtr->returnLevel, 1);
    }
}

// The merge takes words in pairs and passes over a last word without a partner, whereas
// Kiv_SetReturnOptions refuses the same shape.
TEST_F(ResultTest, MergeIgnoresATrailingWord)
{
    Kiv_Obj *words[3] = {Kiv_NewStringObj("-code", -1),
	    Kiv_NewStringObj("break", -1), Kiv_NewStringObj("-level", -1)};
    Kiv_Obj *options;
    int code, level;

    for (Kiv_Obj *w : words) {
	Kiv_IncrRefCount(w);
    }
    ASSERT_EQ(KivMergeReturnOptions(interp, 3, words, &options, &code, &level),
	    KIV_OK);
    EXPECT_EQ(code, KIV_BREAK);
    EXPECT_EQ(level, 1);
    // The -code pair was turned into the code output and is not repeated in the dictionary, which
    // is therefore empty.
    EXPECT_STREQ(Kiv_GetString(options), "");
    // The caller disposes of the merged dictionary with a single decrement.
    Kiv_DecrRefCount(options);
    for (Kiv_Obj *w : words) {
	Kiv_DecrRefCount(w);
    }
}

TEST_F(ResultTest, CaughtErrorOptionsComeInOrder)
{
    ASSERT_EQ(Kiv_Eval(interp, "catch {error foo} m o"), KIV_OK);
    // The result of catch is the completion code as a number, here 1 for an error.
    EXPECT_EQ(Result(), "1");
    EXPECT_STREQ(Kiv_GetVar(interp, "m", 0), "foo");
    // The comparison is on the string form, so the order of the keys is part of what is tested.
    EXPECT_STREQ(Kiv_GetVar(interp, "o", 0), "-code 1 -level 0 -errorstack "
	    "{INNER {returnStk {-code error -level 0}}} -errorcode NONE "
	    "-errorinfo {foo\n"
	    "    while executing\n\"error foo\"} -errorline 1");

    ASSERT_EQ(Kiv_Eval(interp, "catch {throw {A B} msg} m o"), KIV_OK);
    // Here -errorcode comes first because throw passes it as an option of its own. In the case
    // above no code was given, so NONE is filled in behind the error stack.
    EXPECT_STREQ(Kiv_GetVar(interp, "o", 0), "-errorcode {A B} -code 1 "
	    "-level 0 -errorstack {INNER {returnImm msg {-errorcode {A B}}}} "
	    "-errorinfo {msg\n"
	    "    while executing\n\"throw {A B} msg\"} -errorline 1");
}

TEST_F(ResultTest, ReturnOptionsOfOtherCodes)
{
    // No level is given, so it counts as 1 and the code is KIV_RETURN. The unknown key -foo is
    // kept and listed ahead of the standard ones.
    ASSERT_EQ(SetOptions("-code error -foo bar"), KIV_RETURN);
    EXPECT_EQ(Options(KIV_RETURN), "-foo bar -code 1 -level 1 -errorcode NONE");
    Kiv_ResetResult(interp);
    // After the reset there are no stored options, so just the code and level 0 are reported.
    EXPECT_EQ(Options(KIV_BREAK), "-code 3 -level 0");
}

/*
 * Error information.
 */

TEST_F(ResultTest, ErrorInfoGrowsOutwards)
{
    std::string script = "set a 1\nset b 2\neval {eval {\n  error deep}}";

    ASSERT_EQ(Kiv_Eval(interp, script.c_str()), KIV_ERROR);
    EXPECT_EQ(ErrorInfo(), "deep\n"
	    "    while executing\n"
	    "\"error deep\"\n"
	    "    (\"eval\" body line 2)\n"
	    "    invoked from within\n"
	    "\"eval {\n  error deep}\"\n"
	    "    (\"eval\" body line 1)\n"
	    "    invoked from within\n"
	    "\"eval {eval {\n  error deep}}\"");
    EXPECT_EQ(Kiv_GetErrorLine(interp), 3);
    EXPECT_EQ(ErrorCode(), "NONE");
}

TEST_F(ResultTest, LoggedCommandsAreCutAt150Bytes)
{
    std::string body;
    // Nine bytes are added per round, so the body ends at 23 * 9 = 207 bytes and the whole command
    // at 223, well past the limit.
    while (body.size() < 200) {
	body += "set a 1; ";
    }
    std::string command = "eval {" + body + "error cut}";

    ASSERT_EQ(Kiv_Eval(interp, command.c_str()), KIV_ERROR);
    // The inner command is short and logged whole. The outer one is cut to 150 bytes, followed by
    // three dots inside the closing quote.
    std::string expected = "cut\n    while executing\n\"error cut\"\n"
	    "    (\"eval\" body line 1)\n    invoked from within\n\""
	    + command.substr(0, 150) + "...\"";
    EXPECT_EQ(ErrorInfo(), expected);
}

TEST_F(ResultTest, ReturnWithErrorInfoIsTakenAsGiven)
{
    ASSERT_EQ(Kiv_Eval(interp, "return -code error -errorinfo X msg"),
	    KIV_ERROR);
    EXPECT_EQ(Result(), "msg");
    // A given trace is final for the command that supplied it: no "while executing" part is added.
    EXPECT_EQ(ErrorInfo(), "X");

    ASSERT_EQ(Kiv_Eval(interp, "eval {return -code error -errorinfo X "
	    "-errorcode {P Q} msg}"), KIV_ERROR);
    // The surrounding eval still adds its own entry, but it starts with "invoked from within" and
    // has no body line in front.
    EXPECT_EQ(ErrorInfo(), "X\n    invoked from within\n"
	    "\"eval {return -code error -errorinfo X -errorcode {P Q} msg}\"");
    EXPECT_EQ(ErrorCode(), "P Q");
}

TEST_F(ResultTest, ReturnLevelsAndCodes)
{
    // Level 0 makes return act as the break itself, so catch sees 3. Without it the level is 1 and
    // catch sees 2, the code of a return, although an error was asked for.
    EXPECT_EQ(Kiv_Eval(interp, "catch {return -level 0 -code break}"),
	    KIV_OK);
    EXPECT_EQ(Result(), "3");
    EXPECT_EQ(Kiv_Eval(interp, "catch {return -code error x}"), KIV_OK);
    EXPECT_EQ(Result(), "2");

    // This leaves the level at 2. The first update lowers it to 1 and the return goes on; the
    // second reaches 0 and yields the stored code, ok.
    ASSERT_EQ(SetOptions("-code return"), KIV_RETURN);
    EXPECT_EQ(KivUpdateReturnInfo(iPtr), KIV_RETURN);
    EXPECT_EQ(KivUpdateReturnInfo(iPtr), KIV_OK);
    ASSERT_EQ(SetOptions("-code error -level 1"), KIV_RETURN);
    EXPECT_EQ(KivUpdateReturnInfo(iPtr), KIV_ERROR);
    // Reaching level 0 with an error code also sets this flag, and the level and code then go back
    // to their defaults of 1 and KIV_OK.
    EXPECT_TRUE(iPtr->flags & ERROR_LEGACY_COPY);
    EXPECT_EQ(iPtr->returnLevel, 1);
    EXPECT_EQ(iPtr->returnCode, KIV_OK);
}

// The interpreter is made inside EXPECT_DEATH because that statement runs in a child process,
// which ends with the panic. Level 0 is below the valid start of 1, so one update takes it to -1.
TEST(ResultDeathTest, NegativeReturnLevelPanics)
{
    EXPECT_DEATH({
	Interp *iPtr = (Interp *) Kiv_CreateInterp();
	iPtr->returnLevel = 0;
	KivUpdateReturnInfo(iPtr);
    }, "KivUpdateReturnInfo: negative return level");
}

TEST_F(ResultTest, ErrorAndThrowCommands)
{
    // A null info means the trace is not compared. An empty errorInfo argument counts as not
    // given, so the first row gets a normal trace, while INFO in the second is used unchanged.
    struct { const char *script, *result, *info, *code; } cases[] = {
	{"error msg {} CODE", "msg", "msg\n    while executing\n"
		"\"error msg {} CODE\"", "CODE"},
	{"error msg INFO {A B}", "msg", "INFO", "A B"},
	{"throw {} x", "type must be non-empty list", "type must be non-empty "
		"list\n    while executing\n\"throw {} x\"",
		"KIV OPERATION THROW BADEXCEPTION"},
	{"error", "wrong # args: should be \"error message ?errorInfo? "
		"?errorCode?\"", NULL, "KIV WRONGARGS"},
	{"throw a", "wrong # args: should be \"throw type message\"", NULL,
		"KIV WRONGARGS"},
	{"catch", "wrong # args: should be \"catch script ?resultVarName? "
		"?optionVarName?\"", NULL, "KIV WRONGARGS"},
	{"error x y {{a}b}",
		"bad -errorcode value: expected a list but got \"{a}b\"",
		NULL, "KIV RESULT ILLEGAL_ERRORCODE"},
    };
    for (auto &c : cases) {
	EXPECT_EQ(Kiv_Eval(interp, c.script), KIV_ERROR) << c.script;
	EXPECT_EQ(Result(), c.result);
	if (c.info != NULL) {
	    EXPECT_EQ(ErrorInfo(), c.info);
	}
	EXPECT_EQ(ErrorCode(), c.code);
    }
}

TEST_F(ResultTest, GlobalErrorVariablesKeepTheCaughtTrace)
{
    ASSERT_EQ(Kiv_Eval(interp, "catch {error foo bar {E 1}}"), KIV_OK);
    EXPECT_STREQ(Kiv_GetVar(interp, "errorInfo", 0), "bar");
    EXPECT_STREQ(Kiv_GetVar(interp, "::errorCode", 0), "E 1");
    ASSERT_EQ(Kiv_Eval(interp, "set z 1"), KIV_OK);
    // The next successful command clears the interpreter's field, but the global variables must
    // keep the trace of the caught error.
    EXPECT_EQ(iPtr->errorInfo, (Kiv_Obj *) NULL);
    EXPECT_STREQ(Kiv_GetVar(interp, "errorInfo", 0), "bar");
    EXPECT_STREQ(Kiv_GetVar(interp, "errorCode", 0), "E 1");
}

TEST_F(ResultTest, AddErrorInfoStartsFromTheMessage)
{
    Kiv_SetObjResult(interp, Kiv_NewStringObj("oops", -1));
    // No trace exists yet, so the first addition starts it with the current result, "oops".
    Kiv_AddErrorInfo(interp, "\n    (context)");
    // The length covers the newline, four blanks and the six characters of "(more)", 11 in all, so
    // "xyz" is left out.
    Kiv_AddObjErrorInfo(interp, "\n    (more)xyz", 11);
    EXPECT_EQ(ErrorInfo(), "oops\n    (context)\n    (more)");
    EXPECT_EQ(ErrorCode(), "NONE");
    // Growing the trace must not alter the message it started from.
    EXPECT_EQ(Result(), "oops");
    EXPECT_TRUE(iPtr->flags & ERROR_LEGACY_COPY);
}

TEST_F(ResultTest, ErrorStackResetsPerErrorAndCanBeGiven)
{
    ASSERT_EQ(Kiv_Eval(interp, "catch {eval {error foo}} m o"), KIV_OK);
    Kiv_Obj *optionsPtr = Kiv_GetVar2Ex(interp, "o", NULL, 0);
    // The key is held by the test for the lookup in the options dictionary and released at the
    // end.
    Kiv_Obj *key = Kiv_NewStringObj("-errorstack", -1), *stack;
    Kiv_IncrRefCount(key);
    Kiv_DictObjGet(NULL, optionsPtr, key, &stack);
    EXPECT_STREQ(Kiv_GetString(stack),
	    "INNER {returnStk {-code error -level 0}}");

    ASSERT_EQ(SetOptions("-code error -level 0 -errorstack {A 1 B 2}"),
	    KIV_ERROR);
    // Logging a command would normally describe the failure itself. A stack given through the
    // options must survive that unchanged.
    KivLogCommandInfo(interp, "x", "x", 1, NULL, NULL);
    EXPECT_STREQ(Kiv_GetString(iPtr->errorStack), "A 1 B 2");

    Kiv_ResetResult(interp);
    // The first call after a reset starts a new stack. The second finds one already begun for this
    // error and must add nothing.
    KivErrorStackResetIf(interp, "syntax", 6);
    EXPECT_STREQ(Kiv_GetString(iPtr->errorStack), "INNER syntax");
    KivErrorStackResetIf(interp, "again", 5);
    EXPECT_STREQ(Kiv_GetString(iPtr->errorStack), "INNER syntax");
    Kiv_DecrRefCount(key);
}

/*
 * Saving and restoring state, transferring results.
 */

TEST_F(ResultTest, InterpStateIsRestoredWhole)
{
    ASSERT_EQ(Kiv_Eval(interp, "error saved info {S 1}"), KIV_ERROR);
    // Taken before the state is saved, as a text to compare with after the restore.
    std::string options = Options(KIV_ERROR);
    Kiv_InterpState state = Kiv_SaveInterpState(interp, KIV_ERROR);

    // Any successful command will do here; it wipes the error data, so what is found afterwards
    // must come from the saved state.
    ASSERT_EQ(Kiv_Eval(interp, "set other 1"), KIV_OK);
    EXPECT_EQ(ErrorInfo(), "<null>");
    // Restoring returns the status that was given when saving, and it uses the state up. The next
    // saved state is ended the other way, by discarding it.
    EXPECT_EQ(Kiv_RestoreInterpState(interp, state), KIV_ERROR);
    EXPECT_EQ(Result(), "saved");
    EXPECT_EQ(ErrorInfo(), "info");
    EXPECT_EQ(ErrorCode(), "S 1");
    EXPECT_EQ(Options(KIV_ERROR), options);

    Kiv_InterpState discarded = Kiv_SaveInterpState(interp, KIV_OK);
    Kiv_DiscardInterpState(discarded);

    Kiv_SavedResult saved;
    // Saving takes the result out of the interpreter and leaves it empty. The record lives in the
    // test's own variable, which must last until the restore.
    Kiv_SaveResult(interp, &saved);
    EXPECT_EQ(Result(), "");
    Kiv_SetObjResult(interp, Kiv_NewStringObj("between", -1));
    Kiv_RestoreResult(interp, &saved);
    EXPECT_EQ(Result(), "saved");
}

TEST_F(ResultTest, TransferResultCarriesErrors)
{
    Kiv_Interp *other = Kiv_CreateInterp();

    ASSERT_EQ(Kiv_Eval(other, "error there info {T 1}"), KIV_ERROR);
    // The source comes first and the target last. The error data travels with the message, and the
    // source is left with an empty result.
    Kiv_TransferResult(other, KIV_ERROR, interp);
    EXPECT_EQ(Result(), "there");
    EXPECT_EQ(ErrorInfo(), "info");
    EXPECT_EQ(ErrorCode(), "T 1");
    EXPECT_STREQ(Kiv_GetString(Kiv_GetObjResult(other)), "");

    Kiv_SetObjResult(other, Kiv_NewStringObj("fine", -1));
    Kiv_TransferResult(other, KIV_OK, interp);
    EXPECT_EQ(Result(), "fine");
    // A transfer with KIV_OK must leave no return options in the target, even though the transfer
    // before it brought an error.
    EXPECT_EQ(iPtr->returnOpts, (Kiv_Obj *) NULL);
    Kiv_DeleteInterp(other);
}

TEST_F(ResultTest, CatchStoresResultAndOptions)
{
    ASSERT_EQ(EvalObj("catch {set x 5} r o"), KIV_OK);
    EXPECT_EQ(Result(), "0");
    EXPECT_STREQ(Kiv_GetVar(interp, "r", 0), "5");
    EXPECT_STREQ(Kiv_GetVar(interp, "o", 0), "-code 0 -level 0");
    ASSERT_EQ(EvalObj("catch {break}"), KIV_OK);
    EXPECT_EQ(Result(), "3");
    // The inner catch absorbs the error and the body goes on to read m, so the outer catch reports
    // 0.
    ASSERT_EQ(EvalObj("catch {catch {error inner} m; set m}"), KIV_OK);
    EXPECT_EQ(Result(), "0");
    EXPECT_STREQ(Kiv_GetVar(interp, "m", 0), "inner");
}

} // namespace
