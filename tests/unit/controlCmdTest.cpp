/*
 * controlCmdTest.cpp --
 *
 *	The control-flow commands through their value procedures (the path
 *	taken by callers that do not run the callback stack themselves, such
 *	as the string-based command interface), the built-in table's rows,
 *	and loops whose length and nesting must not grow the machine stack.
 */

#include "kivTest.h"

#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

/*
 * `viaObjProc name ?arg ...?` calls the value procedure of command name
 * with the remaining words, as an extension calling another command
 * would.
 */
int
ViaObjProc(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Kiv_CommandInfo info;

    if (Kiv_GetCommandInfo(interp, Kiv_GetString(objv[1]), &info) != 1) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj("no such command", -1));
	return KIV_ERROR;
    }
    return info.objProc(info.objClientData, interp, objc - 1, objv + 1);
}

class ControlCmdTest : public kivtest::InterpTest {
  protected:
    void SetUp() override
    {
	InterpTest::SetUp();
	Kiv_CreateObjCommand(interp, "viaObjProc", ViaObjProc, NULL, NULL);
    }

    /* Calls a command's value procedure with the given words. */
    int CallObjProc(const std::vector<std::string> &words)
    {
	Obj scriptPtr(Kiv_NewListObj(0, NULL));
	Kiv_ListObjAppendElement(NULL, scriptPtr,
		Kiv_NewStringObj("viaObjProc", -1));
	for (const std::string &word : words) {
	    Kiv_ListObjAppendElement(NULL, scriptPtr, Kiv_NewStringObj(
		    word.data(), static_cast<int>(word.size())));
	}
	Kiv_AllowExceptions(interp);
	return Kiv_EvalObjEx(interp, scriptPtr, 0);
    }
};

struct ObjProcCase {
    std::vector<std::string> words;	/* The invocation. */
    int code;				/* Its expected code, */
    const char *result;			/* and result. */
};

TEST_F(ControlCmdTest, ValueProceduresRunTheirBodiesToCompletion)
{
    const ObjProcCase cases[] = {
	{{"if", "0", "set r a", "else", "set r b"}, KIV_OK, "b"},
	{{"foreach", "x", "a b c", "lappend fe $x"}, KIV_OK, ""},
	{{"lmap", "x", "1 2 3", "set x"}, KIV_OK, "1 2 3"},
	{{"for", "set i 0", "1", "incr i", "if [string equal $i 3] break"},
		KIV_OK, ""},
	{{"while", "1", "break"}, KIV_OK, ""},
	{{"switch", "b", "a", "set r 1", "b", "set r 2"}, KIV_OK, "2"},
	{{"try", "error x", "on", "error", "m", "set m"}, KIV_OK, "x"},
	{{"subst", "-nocommands", "[a] $i"}, KIV_OK, "[a] 3"},
	{{"while", "1", "error inner"}, KIV_ERROR, "inner"},
	{{"try", "return -level 0 -code 6 six"}, 6, "six"},
    };

    for (const ObjProcCase &c : cases) {
	EXPECT_EQ(CallObjProc(c.words), c.code) << c.words[0];
	EXPECT_EQ(Str(Kiv_GetObjResult(interp)), c.result) << c.words[0];
    }
    EXPECT_EQ(Eval("set fe"), "a b c");
    EXPECT_EQ(Eval("set i"), "3");
}

TEST_F(ControlCmdTest, ValueProcedureErrorsCarryTheBodyLine)
{
    EXPECT_EQ(CallObjProc({"foreach", "x", "a", "\n\nerror deep"}),
	    KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetVar2Ex(interp, "errorInfo", NULL, KIV_GLOBAL_ONLY)),
	    "deep\n    while executing\n\"error deep\"\n"
	    "    (\"foreach\" body line 3)\n    invoked from within\n"
	    "\"viaObjProc foreach x a {\n\nerror deep}\"");
}

/* The rows of the built-in table: safe or not, and the NRE procedures. */
TEST_F(ControlCmdTest, BuiltInRowsHaveTheirFlagsAndProcedures)
{
    const char *const nreCommands[] = {
	"apply", "catch", "eval", "for", "foreach", "if", "lmap", "subst",
	"switch", "try", "uplevel", "while"
    };
    const char *const plainCommands[] = {
	"append", "break", "case", "concat", "format", "rename", "time",
	"exit", "source"
    };

    for (const char *name : nreCommands) {
	Command *cmdPtr = (Command *) Kiv_FindCommand(interp, name, NULL, 0);
	ASSERT_NE(cmdPtr, nullptr) << name;
	EXPECT_NE(cmdPtr->nreProc, nullptr) << name;
	EXPECT_NE(cmdPtr->objProc, nullptr) << name;
    }
    for (const char *name : plainCommands) {
	Command *cmdPtr = (Command *) Kiv_FindCommand(interp, name, NULL, 0);
	ASSERT_NE(cmdPtr, nullptr) << name;
	EXPECT_EQ(cmdPtr->nreProc, nullptr) << name;
    }
    Command *listPtr = (Command *) Kiv_FindCommand(interp, "list", NULL, 0);
    ASSERT_NE(listPtr, nullptr);
    EXPECT_TRUE(listPtr->flags & CMD_COMPILES_EXPANSION);
}

/*
 * A long loop and loops nested nearly to the evaluation limit run on the
 * callback stack, so neither exhausts the machine stack.
 */
TEST_F(ControlCmdTest, LoopsKeepTheMachineStackFlat)
{
    EXPECT_EQ(Eval("set n 0; while 1 {incr n; if [string equal $n 20000] "
	    "break}; set n"), "20000");
    EXPECT_EQ(Eval("proc nest {k} {if [string equal $k 0] {return done}; "
	    "foreach x a {nest [incr k -1]}}; nest 150"), "");
    EXPECT_EQ(code, KIV_OK);
    EXPECT_EQ(Eval("proc deep {k} {if [string equal $k 0] {return done}; "
	    "return [deep [incr k -1]]}; deep 300"), "done");
    EXPECT_EQ(Error("proc forever {} {foreach x a {forever}}; forever"),
	    "too many nested evaluations (infinite loop?)");
}

} // namespace
