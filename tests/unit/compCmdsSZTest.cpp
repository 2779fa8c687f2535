/*
 * compCmdsSZTest.cpp --
 *
 *	Tests of the inline compilers of set, while, unset, the string
 *	subcommands, throw, variable, upvar, switch, try and subst: every
 *	case runs with the inline forms and with plain invocations, in a
 *	procedure body and in compiled top-level code, and must give the same
 *	code, result, error code and error information each way. Disassembly
 *	checks which instructions a compiler chose.
 */

#include "kivTest.h"
#include "kivCompile.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kivtest::InterpTest;
using kivtest::Obj;
using kivtest::ScriptCase;
using kivtest::Str;

/* What one evaluation left behind. */
struct Outcome {
    // Errors are data here: a case may expect KIV_ERROR, so a non-zero code does not by itself
    // fail the test.
    int code;				/* Completion code. */
    std::string result;			/* Result or message. */
    // Stays empty unless code is KIV_ERROR, so for other completion codes the comparison of two
    // outcomes holds trivially on this field and on errorInfo.
    std::string errorCode;		/* errorCode after an error. */
    std::string errorInfo;		/* errorInfo after an error. */
};

// Two kinds of check share this fixture. Behaviour checks go through RunFresh, which makes its own
// interpreter for each run, so nothing passes from one case to the next. Listing, Emits and
// CompiledDepth work in the fixture's interp and redefine procedure p there each time, so a
// listing must be taken before p is defined again.
class CompCmdsSZTest : public InterpTest {
  protected:
    /*
     * Evaluates a script in a new interpreter, as a procedure body
     * (inProc) or as a compiled top-level script, with or without the
     * inline compilers.
     */
    static Outcome RunFresh(const std::string &script, bool inProc,
	    bool inlineCompile) {
	// A new interpreter for each run keeps variables, procedures and namespaces made by one script
	// from changing the outcome of the next, such as a leftover global a that "unset a" would then
	// find.
	Kiv_Interp *ip = Kiv_CreateInterp();
	// The flag has to be set before the script is defined or evaluated, because it governs how the
	// script is compiled, not how compiled code runs.
	if (!inlineCompile) {
	    ((Interp *) ip)->flags |= DONT_COMPILE_CMDS_INLINE;
	}
	Outcome outcome;
	if (inProc) {
	    // The procedure text is built by plain concatenation, so "set a 1" becomes "proc p {} {set
	    // a 1}". No quoting is added: braces in a script must balance, or be escaped with a
	    // backslash, or the definition itself fails.
	    Obj define(Kiv_NewStringObj("proc p {} {", -1));
	    Kiv_AppendToObj(define, script.data(), (int) script.size());
	    Kiv_AppendToObj(define, "}", 1);
	    // This has to be EXPECT rather than ASSERT, since the fatal form returns without a value
	    // and can't be used in a function that returns an Outcome.
	    EXPECT_EQ(Kiv_EvalObjEx(ip, define, 0), KIV_OK);
	    // The value of the script's last command becomes the result of p, which is why the
	    // expected results are the same here and at top level.
	    outcome.code = Kiv_EvalEx(ip, "p", -1, 0);
	} else {
	    Obj body(script);
	    // With no procedure frame around it, the script's variables are globals without local
	    // slots, so this run takes the forms that find variables by name.
	    outcome.code = Kiv_EvalObjEx(ip, body, 0);
	}
	// The result is copied into a std::string now, because the interpreter that holds it is
	// deleted before the outcome is returned.
	outcome.result = Str(Kiv_GetObjResult(ip));
	if (outcome.code == KIV_ERROR) {
	    Interp *iPtr = (Interp *) ip;
	    // A null errorCode or errorInfo is recorded as an empty string, since building a
	    // std::string from a null pointer is undefined.
	    outcome.errorCode = iPtr->errorCode
		    ? Kiv_GetString(iPtr->errorCode) : "";
	    outcome.errorInfo = iPtr->errorInfo
		    ? Kiv_GetString(iPtr->errorInfo) : "";
	}
	Kiv_DeleteInterp(ip);
	return outcome;
    }

    /*
     * Runs each case four ways and checks the inline forms against the
     * expectation and against the plain invocations. Error information
     * is compared unless the case's error passes through a script body,
     * whose commands add their body line only when invoked; the error
     * code unless the error is a missing variable, which a procedure's
     * own slot reports as a failed read rather than a failed lookup.
     */
    static void CheckBothWays(const std::vector<ScriptCase> &cases,
	    bool compareInfo = true, bool compareErrorCode = true) {
	for (const ScriptCase &c : cases) {
	    SCOPED_TRACE(c.script);
	    for (bool inProc : {true, false}) {
		SCOPED_TRACE(inProc ? "in a procedure" : "at top level");
		// Four runs are made per case, two in each setting. The written expectation is checked
		// only against the compiled outcome; the plain one is held to it indirectly, by having to
		// equal the compiled one.
		Outcome compiled = RunFresh(c.script, inProc, true);
		Outcome plain = RunFresh(c.script, inProc, false);
		EXPECT_EQ(compiled.code, c.code);
		EXPECT_EQ(compiled.result, c.result);
		// A NULL in the case means that no particular error code is expected. The codes of the two
		// runs are still compared below unless compareErrorCode is off.
		if (c.errorCode != NULL) {
		    EXPECT_EQ(compiled.errorCode, c.errorCode);
		}
		EXPECT_EQ(compiled.code, plain.code);
		EXPECT_EQ(compiled.result, plain.result);
		if (compareErrorCode) {
		    EXPECT_EQ(compiled.errorCode, plain.errorCode);
		}
		if (compareInfo) {
		    EXPECT_EQ(compiled.errorInfo, plain.errorInfo);
		}
	    }
	}
    }

    /* The listing of procedure p after defining it with the body. */
    std::string Listing(const std::string &body) {
	// The body is pasted between braces unquoted, as in RunFresh, and replaces the previous p.
	// Only the definition has to succeed: disassembling does not run p, so bodies may name
	// commands and variables that don't exist.
	Eval("proc p {} {" + body + "}");
	EXPECT_EQ(code, KIV_OK) << body;
	std::string listing = Eval("::kiv::unsupported::disassemble proc p");
	EXPECT_EQ(code, KIV_OK) << listing;
	return listing;
    }

    // The pattern is a regular expression searched for anywhere in the listing, so a literal plus
    // sign or parenthesis must be escaped. A name also matches longer names that begin with it:
    // "invokeStk" finds "invokeStk1" too, which makes a negative check on the short name cover
    // every width.
    bool Emits(const std::string &body, const std::string &pattern) {
	return std::regex_search(Listing(body), std::regex(pattern));
    }

    /*
     * The stack depth left by compiling one command as a procedure body:
     * every compiled form must leave exactly one value.
     */
    int CompiledDepth(const std::string &command) {
	// An empty p supplies the Proc that the compilation attaches its local slots to. It is
	// redefined and looked up again for each command, so slots don't build up from one command to
	// the next and no pointer to a replaced procedure is kept.
	Eval("proc p {} {}");
	Proc *procPtr = KivFindProc((Interp *) interp, "p");
	((Interp *) interp)->compiledProc = procPtr;
	// The procedure is put in compiledProc before the environment is initialised, so that the
	// command is compiled as part of a procedure body and not as top-level code.
	CompileEnv env;
	KivInitCompileEnv(interp, &env, command.data(), (int) command.size(),
		NULL, 0);
	KivCompileScript(interp, command.data(), (int) command.size(), &env);
	// The depth must be read before the environment is freed. The command is only compiled, not
	// run, so it may refer to unset variables or be malformed.
	int depth = env.currStackDepth;
	KivFreeCompileEnv(&env);
	return depth;
    }
};

/*
 *----------------------------------------------------------------------
 * set
 *----------------------------------------------------------------------
 */

TEST_F(CompCmdsSZTest, SetBehavesAsTheCommand)
{
    // These cover each way to spell a variable: scalar, element with a constant or computed key,
    // computed whole name, and qualified name. "a(y)b" is a scalar name, because an element
    // reference has to end with the closing parenthesis, and "a()" is an element whose key is
    // empty. Wrong argument counts must give the command's own usage message.
    CheckBothWays({
	{"set a 1", KIV_OK, "1", NULL},
	{"set a 1; set a", KIV_OK, "1", NULL},
	{"set a(x) 2; set a(x)", KIV_OK, "2", NULL},
	{"set k x; set a($k) 3; set a(x)", KIV_OK, "3", NULL},
	{"set k x; set a($k) 3; set a($k)", KIV_OK, "3", NULL},
	{"set n a; set $n 4; set a", KIV_OK, "4", NULL},
	{"set n a(y); set $n 5; set a(y)", KIV_OK, "5", NULL},
	{"set ::g 6; set ::g", KIV_OK, "6", NULL},
	{"set a(y) 1; set a(y)b 2; set {a(y)b}", KIV_OK, "2", NULL},
	{"set a() 7; set a()", KIV_OK, "7", NULL},
	{"set a(1) 1; set a", KIV_ERROR,
		"can't read \"a\": variable is array", NULL},
	{"set a(1) 1; set a(2)", KIV_ERROR,
		"can't read \"a(2)\": no such element in array", NULL},
	{"set", KIV_ERROR, "wrong # args: should be \"set varName ?newValue?\"",
		NULL},
	{"set a b c", KIV_ERROR,
		"wrong # args: should be \"set varName ?newValue?\"", NULL},
    });
    // Only the error code comparison is switched off for these two failures; the message and the
    // error information must still agree between the inline form and the invocation.
    CheckBothWays({
	{"set nosuch", KIV_ERROR, "can't read \"nosuch\": no such variable",
		NULL},
	{"set a 1; set a(1) 2", KIV_ERROR,
		"can't set \"a(1)\": variable isn't array", NULL},
    }, true, false);
}

TEST_F(CompCmdsSZTest, SetUsesLocalSlotsInProcedures)
{
    // Procedure p has no parameters, so the first variable its body mentions gets slot 0, shown as
    // %v0.
    EXPECT_TRUE(Emits("set a 1; set a", "storeScalar1 %v0"));
    EXPECT_TRUE(Emits("set a 1; set a", "loadScalar1 %v0"));
    // Only the array takes a slot; the element's key is supplied separately, so a computed key can
    // use the same instruction.
    EXPECT_TRUE(Emits("set a(k) 1", "storeArray1 %v0"));
    // A qualified name can't be a procedure local, so the name goes on the stack and the Stk forms
    // are used.
    EXPECT_TRUE(Emits("set ::a 1; set ::a", "storeStk"));
    EXPECT_TRUE(Emits("set ::a 1; set ::a", "loadStk"));
    EXPECT_TRUE(Emits("set ::a(k) 1", "storeArrayStk"));
    EXPECT_FALSE(Emits("set a 1", "invokeStk"));
    // With too many arguments the compiler declines and emits an ordinary call of four words, set,
    // a, b and c, so the command itself reports the usage error.
    EXPECT_TRUE(Emits("set a b c", "invokeStk1 4"));
}

TEST_F(CompCmdsSZTest, CompiledFormsLeaveOneValue)
{
    // The list has at least one command for each form that a compiler can choose, including those
    // that fall back to an invocation, have no arguments, compile to nothing much ("while 0 {x}")
    // or contain a syntax error ("subst {a[}"). Add a command here when a compiler gains a new
    // form.
    const char *commands[] = {
	"set a 1", "set a", "set a(b) c", "set $x y", "set ::a(b)",
	"while {$i} {incr i}", "while 1 {break}", "while 0 {x}",
	"unset a b(c) ::d", "unset -nocomplain -- a", "unset",
	"string length $s", "string compare a b", "string equal a b",
	"string first a b", "string last a b", "string index a 1",
	"string range a 1 end", "string range a $i $j",
	"string map {a b} $s", "string map $m $s", "string match a* $s",
	"string match -nocase a $s", "string match abc $s",
	"throw {A B} msg", "throw {} msg", "throw $t msg",
	"variable v 1 w", "upvar 1 a b c d", "upvar a b",
	"switch $x {a {b} c - d {e}}", "switch $x {a {b} default {c}}",
	"switch -glob -- $x {a* {b} c - d {e}}",
	"switch -regexp -- $x {a+ {b} default {c}}",
	"try {a}", "try {a} on error {m o} {b}", "try {a} finally {b}",
	"try {a} on ok {} - trap {X} {m} {b} finally {c}",
	"subst {}", "subst {a$b[c]d}", "subst -nocommands {a$b[c]d}",
	"subst {a[}",
    };

    for (const char *command : commands) {
	// At depth 0 the code after the command would have no result to use, and at 2 or more a value
	// would be left behind on the stack.
	EXPECT_EQ(CompiledDepth(command), 1) << command;
    }
}

/*
 *----------------------------------------------------------------------
 * while
 *----------------------------------------------------------------------
 */

TEST_F(CompCmdsSZTest, WhileBehavesAsTheCommand)
{
    // The loop's own result is empty, so most scripts end by reading a variable. In the break case
    // i reaches 4 before anything is appended, leaving 1 2 3. In the continue case the odd values
    // 1, 3 and 5 skip the append, leaving 2 4 6. Constant tests are spelled as numbers and as
    // words, since false and yes must be recognised like 0 and 1. A test that isn't a boolean must
    // fail with the same message both ways.
    CheckBothWays({
	{"set i 0; while {$i < 5} {incr i}; set i", KIV_OK, "5", NULL},
	{"set i 0; while {$i < 5} {incr i}", KIV_OK, "", NULL},
	{"set i 0; set l {}; while 1 {incr i; if {$i > 3} break; "
		"lappend l $i}; set l", KIV_OK, "1 2 3", NULL},
	{"set i 0; set l {}; while {$i < 6} {incr i; if {$i % 2} continue; "
		"lappend l $i}; set l", KIV_OK, "2 4 6", NULL},
	{"while 0 {error never}", KIV_OK, "", NULL},
	{"while false {error never}", KIV_OK, "", NULL},
	{"set i 0; while yes {if {[incr i] == 3} break}; set i", KIV_OK, "3",
		NULL},
	{"while {\"x\"} {}", KIV_ERROR,
		"expected boolean value but got \"x\"", NULL},
	{"while 1", KIV_ERROR,
		"wrong # args: should be \"while test command\"", NULL},
    });
    // The message boom1, not boom3, shows that the error left the loop during its first pass.
    CheckBothWays({
	{"set i 0; while {$i < 3} {incr i; error boom$i}", KIV_ERROR,
		"boom1", NULL},
    }, false);
    CheckBothWays({
	{"while {$nosuch} {}", KIV_ERROR,
		"can't read \"nosuch\": no such variable", NULL},
    }, true, false);
}

TEST_F(CompCmdsSZTest, WhileCompilesConstantTestsAway)
{
    std::string never = Listing("while 0 {error never}");
    // The quoted form looks for "error" as a pushed literal, which shows whether any code was
    // generated for the body of a loop that can't run.
    EXPECT_EQ(never.find("# \"error\""), std::string::npos) << never;
    EXPECT_EQ(never.find("Exception ranges"), std::string::npos) << never;

    std::string forever = Listing("set i 0; while 1 {incr i; foo}");
    // With a test that is constantly true there is nothing to check, so no conditional jump of
    // either width may appear. One exception range remains, for break and continue in the body.
    EXPECT_EQ(forever.find("jumpTrue"), std::string::npos) << forever;
    EXPECT_NE(forever.find("Exception ranges 1"), std::string::npos);
    /* The loop goes back to a startCommand of the body's first command. */
    EXPECT_TRUE(std::regex_search(forever, std::regex(
	    "\\((\\d+)\\) startCommand [^\\n]*\\n[^\\n]*incrScalar1Imm"
	    "[\\s\\S]*jump1 -\\d+ \t# pc \\1\\n"))) << forever;

    // The negative offset shows that the test sits after the body and jumps back to it, so each
    // pass takes one conditional jump.
    EXPECT_TRUE(Emits("set i 0; while {$i < 3} {incr i}", "jumpTrue1 -"));
    // An unbraced $c is substituted once, before while sees it, so its text is unknown when p is
    // compiled and the loop is left to the command.
    EXPECT_TRUE(Emits("while $c {incr i}", "invokeStk"));
}

TEST_F(CompCmdsSZTest, WhileWithLongBodyWidensItsJumps)
{
    // The forty added assignments make the body too long for the short jump forms, so that the
    // wide ones have to be chosen.
    std::string body = "set i 0; while {$i < 3} {incr i";
    for (int k = 0; k < 40; k++) {
	body += "; set v" + std::to_string(k) + " $i";
    }
    body += "}; list $i $v39";
    // The backward jump goes from the test to the body, and the forward one below passes over the
    // body to reach the test on entry. Both must be widened, and their offsets must still be right
    // afterwards.
    EXPECT_TRUE(Emits(body, "jumpTrue4 -"));
    EXPECT_TRUE(Emits(body, "jump4 \\+"));
    // Each pass copies i to v39 after the increment, so the last pass leaves both at 3. A jump
    // landing in the wrong place would change this or fail outright.
    CheckBothWays({{body.c_str(), KIV_OK, "3 3", NULL}});
}

/*
 *----------------------------------------------------------------------
 * unset
 *----------------------------------------------------------------------
 */

TEST_F(CompCmdsSZTest, UnsetBehavesAsTheCommand)
{
    // The options are the delicate part. In "unset -- --" the first word ends the options and the
    // second names a variable, and after "--" even -nocomplain is a name. The word "-noc\omplain"
    // becomes -nocomplain only after backslash substitution, so the compiler has to look at the
    // substituted value, not the source text. With no names at all the command succeeds with an
    // empty result.
    CheckBothWays({
	{"set a 1; unset a; info exists a", KIV_OK, "0", NULL},
	{"set a 1; set b 2; unset a b; list [info exists a] [info exists b]",
		KIV_OK, "0 0", NULL},
	{"set a(1) 1; set a(2) 2; unset a(1); array names a", KIV_OK, "2",
		NULL},
	{"set ::g 1; unset ::g; info exists ::g", KIV_OK, "0", NULL},
	{"set n a; set a 1; unset $n; info exists a", KIV_OK, "0", NULL},
	{"unset", KIV_OK, "", NULL},
	{"unset -nocomplain", KIV_OK, "", NULL},
	{"unset -nocomplain nosuch", KIV_OK, "", NULL},
	{"unset -nocomplain -- nosuch", KIV_OK, "", NULL},
	{"set -- 1; unset -- --; info exists --", KIV_OK, "0", NULL},
	{"set a(1) 1; unset a(2)", KIV_ERROR,
		"can't unset \"a(2)\": no such element in array", NULL},
	{"set -nocomplain 1; unset -- -nocomplain; info exists -nocomplain",
		KIV_OK, "0", NULL},
	{"set a 1; unset -noc\\omplain a; info exists a", KIV_OK, "0", NULL},
    });
    // Names are handled from left to right, so "unset a nosuch b" fails at nosuch. An abbreviation
    // such as -nocomp is not an option and is reported as a missing variable.
    CheckBothWays({
	{"unset nosuch", KIV_ERROR,
		"can't unset \"nosuch\": no such variable", NULL},
	{"set a 1; unset a nosuch b", KIV_ERROR,
		"can't unset \"nosuch\": no such variable", NULL},
	{"unset -nocomp x", KIV_ERROR,
		"can't unset \"-nocomp\": no such variable", NULL},
    }, true, false);
}

TEST_F(CompCmdsSZTest, UnsetChoosesItsForms)
{
    // The first operand says whether a missing variable is an error: 1 by default, 0 with
    // -nocomplain as in the next check.
    EXPECT_TRUE(Emits("set a 1; unset a", "unsetScalar 1 %v0"));
    EXPECT_TRUE(Emits("set a 1; unset -nocomplain a", "unsetScalar 0 %v0"));
    EXPECT_TRUE(Emits("unset a(x)", "unsetArray 1 %v0"));
    EXPECT_TRUE(Emits("unset ::a", "unsetStk 1"));
    EXPECT_TRUE(Emits("unset ::a(b)", "unsetArrayStk 1"));
    // The value of $n is known only at run time, and could turn out to be an option such as
    // -nocomplain, so the command is invoked.
    EXPECT_TRUE(Emits("unset $n", "invokeStk"));
}

/*
 *----------------------------------------------------------------------
 * string subcommands
 *----------------------------------------------------------------------
 */

TEST_F(CompCmdsSZTest, StringSubcommandsBehaveAsTheCommands)
{
    // Positions count characters, not bytes: the last accented letter of the four-character string
    // is at 3, though two-byte letters would put it at byte 4. Range bounds are clipped, so -5 to
    // 1 gives "ab" and 1 to 99 gives "bcdef", and a reversed range is empty. Index arithmetic
    // applies as well: 1+1 to end-0 is 2 to 5, "cdef". An empty needle is not found and an empty
    // map key is ignored. Any prefix of -nocase down to -n is accepted by match.
    CheckBothWays({
	{"set s h\u00e9llo; string length $s", KIV_OK, "5", NULL},
	{"string length {}", KIV_OK, "0", NULL},
	{"string len abc", KIV_OK, "3", NULL},
	{"string compare abc abd", KIV_OK, "-1", NULL},
	{"string compare b a", KIV_OK, "1", NULL},
	{"string compare {} {}", KIV_OK, "0", NULL},
	{"string equal abc abc", KIV_OK, "1", NULL},
	{"string equal abc ABC", KIV_OK, "0", NULL},
	{"string equal -nocase abc ABC", KIV_OK, "1", NULL},
	{"string first b abcb", KIV_OK, "1", NULL},
	{"string first {} abc", KIV_OK, "-1", NULL},
	{"string first \u00e9 a\u00e9b\u00e9", KIV_OK, "1", NULL},
	{"string last b abcb", KIV_OK, "3", NULL},
	{"string last \u00e9 a\u00e9b\u00e9", KIV_OK, "3", NULL},
	{"string last x abc", KIV_OK, "-1", NULL},
	{"string first b abcb 2", KIV_OK, "3", NULL},
	{"string index abc 1", KIV_OK, "b", NULL},
	{"string index abc end", KIV_OK, "c", NULL},
	{"string index abc 5", KIV_OK, "", NULL},
	{"string index abc -1", KIV_OK, "", NULL},
	{"string index abc x", KIV_ERROR, "bad index \"x\": must be "
		"integer?[+-]integer? or end?[+-]integer?", "KIV VALUE INDEX"},
	{"string range abcdef 1 3", KIV_OK, "bcd", NULL},
	{"string range abcdef 2 end", KIV_OK, "cdef", NULL},
	{"string range abcdef end-2 end-1", KIV_OK, "de", NULL},
	{"string range abcdef -5 1", KIV_OK, "ab", NULL},
	{"string range abcdef 3 -1", KIV_OK, "", NULL},
	{"string range abcdef 4 2", KIV_OK, "", NULL},
	{"string range abcdef 1 99", KIV_OK, "bcdef", NULL},
	{"string range abcdef end+1 end+3", KIV_OK, "", NULL},
	{"string range abcdef 1+1 end-0", KIV_OK, "cdef", NULL},
	{"set i 1; set j 2; string range abcdef $i $j", KIV_OK, "bc", NULL},
	{"string range abc 0 y", KIV_ERROR, "bad index \"y\": must be "
		"integer?[+-]integer? or end?[+-]integer?", NULL},
	{"string map {a xy} banana", KIV_OK, "bxynxynxy", NULL},
	{"string map {an {}} banana", KIV_OK, "ba", NULL},
	{"string map {{} x} abc", KIV_OK, "abc", NULL},
	{"string map {abcd x} abc", KIV_OK, "abc", NULL},
	{"string map {a x b y} abc", KIV_OK, "xyc", NULL},
	{"set m {a b}; string map $m aaa", KIV_OK, "bbb", NULL},
	{"string map {a} abc", KIV_ERROR, "char map list unbalanced",
		"KIV OPERATION MAP UNBALANCED"},
	{"string map -nocase {A x} abc", KIV_OK, "xbc", NULL},
	{"string match a* abc", KIV_OK, "1", NULL},
	{"string match abc abc", KIV_OK, "1", NULL},
	{"string match abc abcd", KIV_OK, "0", NULL},
	{"string match {a\\*} a*", KIV_OK, "1", NULL},
	{"string match {a\\*} ab", KIV_OK, "0", NULL},
	{"string match -nocase ABC abc", KIV_OK, "1", NULL},
	{"string match -no A* abc", KIV_OK, "1", NULL},
	{"string match -n A* abc", KIV_OK, "1", NULL},
	{"string match -x A* abc", KIV_ERROR,
		"bad option \"-x\": must be -nocase", NULL},
	{"set p a?c; string match $p abc", KIV_OK, "1", NULL},
	{"string length", KIV_ERROR,
		"wrong # args: should be \"string length string\"", NULL},
	{"string first a", KIV_ERROR, "wrong # args: should be \"string first "
		"needleString haystackString ?startIndex?\"", NULL},
    });
}

TEST_F(CompCmdsSZTest, StringSubcommandsChooseTheirInstructions)
{
    EXPECT_TRUE(Emits("string length $s", "strlen"));
    // The abbreviation len must be resolved to length at compile time and give the same
    // instruction.
    EXPECT_TRUE(Emits("string len $s", "strlen"));
    EXPECT_TRUE(Emits("string compare $a $b", "strcmp"));
    EXPECT_TRUE(Emits("string equal $a $b", "streq"));
    // The comparison instruction has no case-insensitive variant here, so an option turns the
    // subcommand back into a call.
    EXPECT_TRUE(Emits("string equal -nocase $a $b", "invokeReplace"));
    EXPECT_TRUE(Emits("string first $a $b", "strfind"));
    EXPECT_TRUE(Emits("string last $a $b", "strrfind"));
    EXPECT_TRUE(Emits("string index $a 1", "strindex"));
    // Constant bounds are encoded in the instruction itself, including ones relative to the end.
    EXPECT_TRUE(Emits("string range $s 1 end-1", "strrangeImm 1 end-1"));
    // Any start before the string means the same thing, so -3 is stored as -1.
    EXPECT_TRUE(Emits("string range $s -3 end", "strrangeImm -1 end"));
    // The space and newline after the name keep this pattern from matching strrangeImm. A computed
    // bound needs the form that takes both bounds from the stack.
    EXPECT_TRUE(Emits("string range $s $i end", "\\(\\d+\\) strrange \n"));
    // A constant start beyond the end doesn't get the immediate form either, although both bounds
    // are known.
    EXPECT_TRUE(Emits("string range $s end+1 end", "\\(\\d+\\) strrange \n"));
    // Only a literal map of exactly one pair becomes strmap. Two pairs, or a map held in a
    // variable, go to the map command as the next two checks show.
    EXPECT_TRUE(Emits("string map {a b} $s", "strmap"));
    EXPECT_TRUE(Emits("string map {a b c d} $s",
	    "push1 \\d+ \t# \"::kiv::string::map\""));
    EXPECT_FALSE(Emits("string map $m $s", "strmap"));
    // The operand is the case flag: +0 compares case, +1 ignores it.
    EXPECT_TRUE(Emits("string match {a*} $s", "strmatch \\+0"));
    // A pattern with no wildcard can match only itself, so a plain equality test replaces the
    // matcher. With -nocase the matcher stays, since equality would compare case.
    EXPECT_TRUE(Emits("string match abc $s", "streq"));
    EXPECT_TRUE(Emits("string match -nocase abc $s", "strmatch \\+1"));
    // An unknown option is left for the command to report, with its usual message.
    EXPECT_TRUE(Emits("string match -bad abc $s",
	    "push1 \\d+ \t# \"::kiv::string::match\""));
    EXPECT_TRUE(Emits("string is integer $s", "invokeReplace"));
}

/*
 *----------------------------------------------------------------------
 * throw
 *----------------------------------------------------------------------
 */

TEST_F(CompCmdsSZTest, ThrowBehavesAsTheCommand)
{
    // The type must be a non-empty list, and the check is needed both for constants and for values
    // known only at run time. An ill-formed list fails with the list parser's message instead. The
    // case with [incr n] shows the order: the message word is evaluated before the empty type is
    // reported, so n is 1 even though throw fails.
    CheckBothWays({
	{"throw {MY ERR} boom", KIV_ERROR, "boom", "MY ERR"},
	{"throw MINE boom", KIV_ERROR, "boom", "MINE"},
	{"set t {A B C}; throw $t msg", KIV_ERROR, "msg", "A B C"},
	{"throw {} msg", KIV_ERROR, "type must be non-empty list",
		"KIV OPERATION THROW BADEXCEPTION"},
	{"set t {}; throw $t msg", KIV_ERROR, "type must be non-empty list",
		"KIV OPERATION THROW BADEXCEPTION"},
	{"set t \"\\{\"; throw $t msg", KIV_ERROR,
		"unmatched open brace in list", NULL},
	{"throw \"\\{\" msg", KIV_ERROR, "unmatched open brace in list",
		NULL},
	{"set n 0; catch {throw {} [incr n]}; set n", KIV_OK, "1", NULL},
	{"catch {throw {A B} m} r o; list $r [dict get $o -errorcode] "
		"[dict get $o -code]", KIV_OK, "m {A B} 1", NULL},
	{"throw a", KIV_ERROR,
		"wrong # args: should be \"throw type message\"", NULL},
    });
}

TEST_F(CompCmdsSZTest, ThrowRaisesWithReturnImm)
{
    // The operands are the completion code, 1 for an error, and the level, 0 so that it is raised
    // in place.
    EXPECT_TRUE(Emits("throw {A B} m", "returnImm \\+1 0"));
    // A constant type lets the whole return options value be stored as one literal.
    EXPECT_TRUE(Emits("throw {A B} m", "\"-errorcode \\{A B\\}\""));
    // The type is already known to be empty at compile time, so the failure message is compiled
    // in.
    EXPECT_TRUE(Emits("throw {} m", "\"type must be non-empty list\""));
    // A type in a variable has to be measured when the code runs, but this is still done inline
    // and not by calling throw.
    EXPECT_TRUE(Emits("throw $t m", "listLength"));
    EXPECT_FALSE(Emits("throw $t m", "invokeStk"));
}

/*
 *----------------------------------------------------------------------
 * variable and upvar
 *----------------------------------------------------------------------
 */

TEST_F(CompCmdsSZTest, VariableBehavesAsTheCommand)
{
    // Each script defines its own procedure q, because variable links a local to a namespace
    // variable and needs a procedure frame to do so. The incr case returns 6 and also leaves ns::w
    // at 6, which shows a link and not a copy. Values pair with names, and a last name without
    // one, like c, is linked but not set; the script then stores 3 through it.
    CheckBothWays({
	{"namespace eval ns {proc q {} {variable v 1; set v}}; ns::q; "
		"set ns::v", KIV_OK, "1", NULL},
	{"namespace eval ns {variable w 5; proc q {} {variable w; incr w}}; "
		"list [ns::q] $ns::w", KIV_OK, "6 6", NULL},
	{"namespace eval ns {proc q {} {variable a 1 b 2 c; set c 3; "
		"list $a $b}}; list [ns::q] $ns::c", KIV_OK, "{1 2} 3", NULL},
	{"namespace eval ns {}; proc q {} {variable ::ns::x 7; set x}; q",
		KIV_OK, "7", NULL},
	{"proc q {} {variable ::nosuch::x}; q", KIV_ERROR,
		"can't define \"::nosuch::x\": parent namespace doesn't exist",
		NULL},
	{"proc q {} {set v 1; variable v}; q", KIV_ERROR,
		"variable \"v\" already exists", "KIV UPVAR EXISTS"},
	{"proc q {} {variable}; q", KIV_ERROR, "wrong # args: should be "
		"\"variable ?name value...? name ?value?\"", NULL},
	{"namespace eval ns {variable arr; array set arr {k v}; "
		"proc q {} {variable arr; set arr(k)}}; ns::q", KIV_OK, "v",
		NULL},
    });
}

TEST_F(CompCmdsSZTest, VariableLinksLocalsInProcedures)
{
    EXPECT_TRUE(Emits("variable v 1", "variable %v0"));
    // The namespace variable is found by its full name, while the local slot takes only the tail,
    // v.
    EXPECT_TRUE(Emits("variable ::a::v", "variable %v0 \t# var \"v\""));
    // A name that looks like an array element can't be linked, so the command is left to reject
    // it.
    EXPECT_TRUE(Emits("variable a(b)", "invokeStk"));
    EXPECT_TRUE(Emits("variable $n", "invokeStk"));
}

TEST_F(CompCmdsSZTest, UpvarBehavesAsTheCommand)
{
    // The number of arguments decides whether the first is a level. "upvar a b c d" has two pairs
    // and uses level 1, while "upvar abc x y" has an odd count, so abc is read as a level and
    // rejected. "upvar 1 x" is one pair, linking x to a caller's variable named 1. Level 2 from r
    // skips q and reaches the frame that called q; #0 is the global frame, and 0 is the
    // procedure's own frame, where a variable can't be linked to itself.
    CheckBothWays({
	{"proc q {} {upvar x y; set y 2}; set x 1; q; set x", KIV_OK, "2",
		NULL},
	{"proc q {} {upvar 1 x y; incr y}; set x 1; q; set x", KIV_OK, "2",
		NULL},
	{"proc q {} {upvar #0 g y; set y}; set ::g 3; q", KIV_OK, "3", NULL},
	{"proc q {} {upvar 1 a b c d; list $b $d}; set a 1; set c 2; q",
		KIV_OK, "1 2", NULL},
	{"proc q {} {upvar a b c d; list $b $d}; set a 1; set c 2; q",
		KIV_OK, "1 2", NULL},
	{"proc q {} {upvar 1 arr(k) e; set e}; set arr(k) v; q", KIV_OK, "v",
		NULL},
	{"proc r {} {upvar 2 x y; set y}; proc q {} {r}; set x 9; q", KIV_OK,
		"9", NULL},
	{"proc q {} {upvar 5 x y}; q", KIV_ERROR, "bad level \"5\"",
		"KIV VALUE STACKLEVEL"},
	{"proc q {} {upvar #x x y}; q", KIV_ERROR, "bad level \"#x\"", NULL},
	{"proc q {} {set y 1; upvar x y}; q", KIV_ERROR,
		"variable \"y\" already exists", "KIV UPVAR EXISTS"},
	{"proc q {} {upvar 1 x}; q; info exists x", KIV_OK, "0", NULL},
	{"proc q {} {upvar abc x y}; q", KIV_ERROR, "bad level \"abc\"", NULL},
	{"proc q {} {upvar x y(1)}; q", KIV_ERROR, "bad variable name "
		"\"y(1)\": upvar won't create a scalar variable that looks like "
		"an array element", "KIV UPVAR LOCAL_ELEMENT"},
	{"proc q {} {upvar 0 x y; set x 4; set y}; q", KIV_OK, "4", NULL},
	{"proc q {} {upvar 0 y y}; q", KIV_ERROR,
		"can't upvar from variable to itself", "KIV UPVAR SELF"},
    });
}

TEST_F(CompCmdsSZTest, UpvarLinksLocalsInProcedures)
{
    // The locals b and d get slots 0 and 1. Between the two upvar instructions only the next
    // source name is pushed, because the level stays on the stack for every pair and is popped
    // once at the end.
    std::string listing = Listing("upvar 1 a b c d");
    EXPECT_TRUE(std::regex_search(listing, std::regex(
	    "upvar %v0 [^\\n]*\\n[^\\n]*push1[^\\n]*\\n[^\\n]*upvar %v1 "
	    "[^\\n]*\\n[^\\n]*pop")));
    // With no level given, the default of 1 is pushed as a literal.
    EXPECT_TRUE(Emits("upvar a b", "push1 \\d+ \t# \"1\""));
    // Two arguments starting with something that looks like a level are ambiguous to the compiler,
    // so the command sorts them out.
    EXPECT_TRUE(Emits("upvar 1 x", "invokeStk"));
    EXPECT_TRUE(Emits("upvar $l x y", "invokeStk"));
    EXPECT_TRUE(Emits("upvar x ::y", "invokeStk"));
}

/*
 *----------------------------------------------------------------------
 * switch
 *----------------------------------------------------------------------
 */

TEST_F(CompCmdsSZTest, SwitchBehavesAsTheCommand)
{
    // A default arm is special only in last place: elsewhere it matches just the string "default",
    // so the value q finds nothing there. A body of "-" uses the next real body, also through
    // several arms and into default. The first of two equal patterns wins, and no match gives an
    // empty result. In the foreach cases a continues, b adds 1, a continues and c breaks, so n
    // ends at 1; break and continue in an arm must therefore reach the enclosing loop in both the
    // table and the chained form.
    CheckBothWays({
	{"set x b; switch $x {a {set r 1} b {set r 2} default {set r 3}}",
		KIV_OK, "2", NULL},
	{"set x z; switch $x {a {set r 1} b {set r 2} default {set r 3}}",
		KIV_OK, "3", NULL},
	{"set x z; switch $x {a {set r 1} b {set r 2}}", KIV_OK, "", NULL},
	{"set x a; switch $x {a {set r 1} b {set r 2}}", KIV_OK, "1", NULL},
	{"set x b; switch $x {a {set r 1} b {set r 2}}", KIV_OK, "2", NULL},
	{"set x a; switch $x {a - b {set r ab} c {set r c}}", KIV_OK, "ab",
		NULL},
	{"set x a; switch $x {a - b - c {set r abc}}", KIV_OK, "abc", NULL},
	{"set x a; switch $x {a {set r first} a {set r second}}", KIV_OK,
		"first", NULL},
	{"set x default; switch $x {default {set r d1} b {set r 2}}", KIV_OK,
		"d1", NULL},
	{"set x q; switch $x {default {set r d1} b {set r 2}}", KIV_OK, "",
		NULL},
	{"set x q; switch $x {a - default {set r d}}", KIV_OK, "d", NULL},
	{"set x b; switch -- $x a {set r 1} b {set r 2}", KIV_OK, "2", NULL},
	{"set x -b; switch -exact -- $x -a {set r 1} -b {set r 2}", KIV_OK, "2",
		NULL},
	{"set x abc; switch -glob -- $x {a* {set r a} default {set r d}}",
		KIV_OK, "a", NULL},
	{"set x xbc; switch -glob -- $x {a* {set r a} default {set r d}}",
		KIV_OK, "d", NULL},
	{"set x ABC; switch -glob -nocase -- $x {a* {set r a}}", KIV_OK, "a",
		NULL},
	{"set x b1; switch -glob -- $x {a* - b* {set r ab} c* {set r c}}",
		KIV_OK, "ab", NULL},
	{"set x c1; switch -glob -- $x {a* - b* {set r ab} c* {set r c}}",
		KIV_OK, "c", NULL},
	{"set x q; switch -glob -- $x {a* - b* {set r ab} c* {set r c}}",
		KIV_OK, "", NULL},
	{"set x q; switch -glob -- $x {a* - default {set r d}}", KIV_OK, "d",
		NULL},
	{"set x aab; switch -regexp -- $x {^a+b$ {set r re} default {set r d}}",
		KIV_OK, "re", NULL},
	{"set x xy; switch -regexp -- $x {^xy$ {set r exact} default {}}",
		KIV_OK, "exact", NULL},
	{"set x XY; switch -regexp -nocase -- $x {^xy$ {set r nc}}", KIV_OK,
		"nc", NULL},
	{"set x XY; switch -regexp -nocase -- $x {x(y|z) {set r alt}}", KIV_OK,
		"alt", NULL},
	{"set x anything; switch -regexp -- $x {{} {set r empty}}", KIV_OK,
		"empty", NULL},
	{"set x a; switch -regexp -- $x {( {set r bad}}", KIV_ERROR,
		"couldn't compile regular expression pattern: parentheses () "
		"not balanced", NULL},
	{"set x a; switch $x {a}", KIV_ERROR, "extra switch pattern with no "
		"body", "KIV OPERATION SWITCH BADARM"},
	{"set x a; switch $x {a -}", KIV_ERROR,
		"no body specified for pattern \"a\"",
		"KIV OPERATION SWITCH BADARM FALLTHROUGH"},
	{"set x a; switch -glob $x {a {set r 1}}", KIV_OK, "1", NULL},
	{"set x A; switch -exact -nocase -- $x {a {set r 1}}", KIV_OK, "1",
		NULL},
	{"set x a; switch -glob -exact -- $x {a {set r 1}}", KIV_ERROR,
		"bad option \"-exact\": -glob option already found", NULL},
	{"set x a; set l {a {set r 1}}; switch $x $l", KIV_OK, "1", NULL},
	{"set x a\\ b; switch $x {a\\ b {set r esc}}", KIV_OK, "esc", NULL},
	{"set n 0; foreach x {a b a c} {switch $x {a continue c break}; "
		"incr n}; set n", KIV_OK, "1", NULL},
	{"set n 0; foreach x {a b a c} {switch -glob -- $x {a continue "
		"c break}; incr n}; set n", KIV_OK, "1", NULL},
    });
    CheckBothWays({
	{"set x a; switch $x {a {error inarm}}", KIV_ERROR, "inarm", NULL},
    }, false);
}

TEST_F(CompCmdsSZTest, SwitchArmsReportTheirOwnLines)
{
    Eval("proc p {x} {\n    switch $x {\n\ta {\n\t    set r 1\n\t}\n"
	    "\tb {\n\n\t    error inB\n\t}\n    }\n}");
    ASSERT_EQ(code, KIV_OK);
    EXPECT_EQ(Run("p b"), KIV_ERROR);
    EXPECT_NE(ErrorInfo().find("(procedure \"p\" line 8)"), std::string::npos)
	    << ErrorInfo();
    Eval("proc q {x} {\n    switch -glob -- $x a* {\n\tset r 1\n    } b* "
	    "{\n\n\terror inB\n    }\n}");
    EXPECT_EQ(Run("q bb"), KIV_ERROR);
    EXPECT_NE(ErrorInfo().find("(procedure \"q\" line 6)"), std::string::npos)
	    << ErrorInfo();
}

TEST_F(CompCmdsSZTest, SwitchChoosesJumpTableOrChainedTests)
{
    // Exact matching looks the value up in a table, while glob and regexp test the patterns one
    // after another.
    EXPECT_TRUE(Emits("switch $x {a {set r 1} default {set r 2}}",
	    "jumpTable"));
    EXPECT_TRUE(Emits("switch -glob -- $x {a* {set r 1} default {}}",
	    "strmatch \\+0"));
    EXPECT_FALSE(Emits("switch -glob -- $x {a* {set r 1} default {}}",
	    "jumpTable"));
    // An expression anchored at both ends with only plain characters between them accepts a single
    // string, so it is compiled as an equality test.
    EXPECT_TRUE(Emits("switch -regexp -- $x {^ab$ {set r 1}}", "streq"));
    // The operand carries the matching flags, 11 here with -nocase and 3 in the next check without
    // it.
    EXPECT_TRUE(Emits("switch -regexp -nocase -- $x {x+ {set r 1}}",
	    "regexp \\+11"));
    EXPECT_TRUE(Emits("switch -regexp -- $x {a(b|c) {set r 1}}",
	    "regexp \\+3"));
    // After an option the compiler insists on "--" before the value. Without it the command is
    // invoked, though it gives the same result.
    EXPECT_TRUE(Emits("switch -glob $x {a* {set r 1}}", "invokeStk"));
    EXPECT_TRUE(Emits("switch -exact -nocase -- $x {a {set r 1}}",
	    "invokeStk"));
    // The last arm has no body to fall through to, so the command is left to raise the error.
    EXPECT_TRUE(Emits("switch $x {a - b -}", "invokeStk"));
    EXPECT_TRUE(Emits("switch $x $arms", "invokeStk"));
    EXPECT_TRUE(Emits("switch -matchvar m -regexp -- $x {a {}}",
	    "invokeStk"));
    /* Duplicate patterns keep the first arm. */
    EXPECT_TRUE(Emits("switch $x {a {set r 1} a {set r 2}}",
	    "\\[\"a\"->pc \\d+\\]"));
}

TEST_F(CompCmdsSZTest, SwitchWithLongArmsWidensItsJumps)
{
    // Thirty assignments per arm make both the jump past a failed test and the jump out of a
    // finished arm too long for the short forms.
    std::string arm = "set r 0";
    for (int k = 0; k < 30; k++) {
	arm += "; set v" + std::to_string(k) + " $r";
    }
    std::string body = "set x c3; switch -glob -- $x {a* - b* {" + arm
	    + "; set r ab} c* {" + arm + "; set r c} default {set r d}}";
    EXPECT_TRUE(Emits(body, "jumpFalse4"));
    EXPECT_TRUE(Emits(body, "jump4"));
    // The first 9 characters of body, "set x c3;", are cut off so that another value can be set in
    // front. The values take the c* arm, the shared a* and b* arm, and default in turn. The joined
    // strings are temporaries that last until the end of this statement, so their c_str() pointers
    // must not be kept beyond it.
    CheckBothWays({
	{body.c_str(), KIV_OK, "c", NULL},
	{("set x b; " + body.substr(9)).c_str(), KIV_OK, "ab", NULL},
	{("set x q; " + body.substr(9)).c_str(), KIV_OK, "d", NULL},
    });
}

/*
 *----------------------------------------------------------------------
 * try
 *----------------------------------------------------------------------
 */

TEST_F(CompCmdsSZTest, TryBehavesAsTheCommand)
{
    // A trap matches when its list is a prefix of the error code, element by element: A B traps A
    // B C but not the reverse, and extra spaces don't matter. With "-" the variables come from the
    // clause that matched, so m is set and n is not. A finally script runs even on continue: n
    // goes 11, 21, 32. Its normal result is dropped, but a failure in it or in a handler replaces
    // the outcome and keeps the earlier options under -during, nested when both fail.
    CheckBothWays({
	{"try {set x 1}", KIV_OK, "1", NULL},
	{"try {set x 1} on error {} {set x 2}", KIV_OK, "1", NULL},
	{"try {error boom} on error {m} {set r caught:$m}", KIV_OK,
		"caught:boom", NULL},
	{"try {error boom} on error {m o} {dict get $o -code}", KIV_OK, "1",
		NULL},
	{"try {set x 1} on ok {r o} {list $r [dict get $o -code]}", KIV_OK,
		"1 0", NULL},
	{"try {throw {A B C} m} trap {A B} {m} {set r t:$m}", KIV_OK, "t:m",
		NULL},
	{"try {throw {A B C} m} trap {A X} {} {set r no} on error {} "
		"{set r on}", KIV_OK, "on", NULL},
	{"try {throw {A B} m} trap {A B C} {} {set r long} on error {} "
		"{set r short}", KIV_OK, "short", NULL},
	{"try {throw {A  B} m} trap {A B} {} {set r spaced}", KIV_OK,
		"spaced", NULL},
	{"try {error x} trap {} {} {set r any}", KIV_OK, "any", NULL},
	{"try {error x} trap NONE {} {set r none}", KIV_OK, "none", NULL},
	{"try {throw {A B} m} on ok {} {set r ok}", KIV_ERROR, "m", "A B"},
	{"try {error boom} on break {} {set r b}", KIV_ERROR, "boom", NULL},
	{"try {return -level 0 -code 5 five} on 5 {r} {set r got:$r}",
		KIV_OK, "got:five", NULL},
	{"list [catch {try {return -level 0 -code 5 five} on error {} {}} m] "
		"$m", KIV_OK, "5 five", NULL},
	{"proc f {} {try {return ret} on return {r} {set r h:$r}}; f", KIV_OK,
		"h:ret", NULL},
	{"set n 0; foreach i {1 2 3} {try {if {$i == 2} break; incr n} "
		"on error {} {}}; set n", KIV_OK, "1", NULL},
	{"set n 0; foreach i {1 2 3} {try {if {$i == 2} continue; incr n} "
		"finally {incr n 10}}; set n", KIV_OK, "32", NULL},
	{"set n 0; foreach i {1 2 3} {try {if {$i == 2} break} on break {} "
		"{incr n}}; set n", KIV_OK, "1", NULL},
	{"try {error a} on error {} - on break {} {set r shared}", KIV_OK,
		"shared", NULL},
	{"try {error a} on error {m} - on break {n} {list [info exists m] "
		"[info exists n] $m}", KIV_OK, "1 0 a", NULL},
	{"try {set x 1} finally {set y 2}", KIV_OK, "1", NULL},
	{"set l {}; try {lappend l body} finally {lappend l fin}; set l",
		KIV_OK, "body fin", NULL},
	{"try {error boom} finally {set y 2}", KIV_ERROR, "boom", NULL},
	{"try {set x 1} finally {error infin}", KIV_ERROR, "infin", NULL},
	{"catch {try {error one} finally {error two}} m o; list $m "
		"[dict get [dict get $o -during] -code]", KIV_OK, "two 1", NULL},
	{"catch {try {error one} on error {} {error two}} m o; list $m "
		"[dict exists $o -during]", KIV_OK, "two 1", NULL},
	{"catch {try {error one} on error {} {error two}} m o; "
		"dict get [dict get $o -during] -errorcode", KIV_OK, "NONE", NULL},
	{"catch {try {error one} on error {} {return -code break x}} m o; "
		"list $m [dict get $o -code] [dict exists $o -during]", KIV_OK,
		"x 3 1", NULL},
	{"catch {try {set a 1} finally {return -code 7 x}} m o; "
		"list $m [dict get $o -code] [dict exists $o -during]", KIV_OK,
		"x 7 1", NULL},
	{"try {error boom} on error {m} {set r h:$m} finally {set f 1}",
		KIV_OK, "h:boom", NULL},
	{"set l {}; try {error boom} on error {} {lappend l h} finally "
		"{lappend l f}; set l", KIV_OK, "h f", NULL},
	{"try {error boom} on error {} {error again} finally {set f 1}",
		KIV_ERROR, "again", NULL},
	{"catch {try {error boom} on error {} {error again} finally "
		"{error third}} m o; list $m [dict get [dict get $o -during] "
		"-during -errorcode]", KIV_OK, "third NONE", NULL},
	{"try {set x 1} on ok {} {set r handled} finally {set f 1}", KIV_OK,
		"handled", NULL},
	{"try {error a} on error {x y z} {set x}", KIV_OK, "a", NULL},
	{"try {error a} on bad {} {}", KIV_ERROR, "bad completion code "
		"\"bad\": must be ok, error, return, break, continue, or an "
		"integer", NULL},
	{"try {} on error {}", KIV_ERROR, "wrong # args to on clause: must be "
		"\"... on code variableList script\"", NULL},
	{"try {} on error {} -", KIV_ERROR, "last non-finally clause must not "
		"have a body of \"-\"", NULL},
	{"try {} finally", KIV_ERROR, "wrong # args to finally clause: must "
		"be \"... finally script\"", NULL},
	{"try {} finally {} on error {} {}", KIV_ERROR,
		"finally clause must be last", NULL},
	{"try {error x} trap \\{ {} {}", KIV_ERROR,
		"bad prefix '{': must be a list", NULL},
	{"proc f {} {try {return early} finally {set ::fin 1}; return late}; "
		"list [f] $::fin", KIV_OK, "early 1", NULL},
    }, false);
}

TEST_F(CompCmdsSZTest, TryReleasesItsTemporaries)
{
    // The compiled form has to hold the body's result and options while finally runs. They must
    // not show up among the locals, so only r and x may be listed.
    Eval("proc p {} {try {set x [string repeat a 10]} on ok {r} {} "
	    "finally {}; info locals}");
    EXPECT_EQ(Eval("lsort [p]"), "r x");
    // Once big is unset, nothing may be left in the frame, so the list of variables has to be
    // empty.
    Eval("proc q {} {set big [string repeat z 100]; try {set big} "
	    "finally {}; unset big; lsort [info vars]}");
    EXPECT_EQ(Eval("q"), "");
}

TEST_F(CompCmdsSZTest, TryCompilesItsHandlersInline)
{
    std::string listing = Listing(
	    "try {error a} trap {A B} {m} {set r 1} finally {set f 2}");
    EXPECT_NE(listing.find("dictGet 1"), std::string::npos) << listing;
    // The trap list A B has two elements, so elements 0 to 1 of the error code are taken for the
    // comparison.
    EXPECT_NE(listing.find("listRangeImm 0 1"), std::string::npos);
    EXPECT_NE(listing.find("\"-during\""), std::string::npos);
    // The saved outcome is raised again with its options once finally has run.
    EXPECT_NE(listing.find("returnStk"), std::string::npos);
    EXPECT_EQ(listing.find("invokeStk"), std::string::npos);
    // This and the next three checks are clauses the compiler declines: a qualified variable name,
    // a computed code, a computed script and a list of more than two variables. The command then
    // handles them, including the ones that are valid.
    EXPECT_TRUE(Emits("try {a} on error {x::y} {}", "invokeStk"));
    EXPECT_TRUE(Emits("try {a} on $c {} {}", "invokeStk"));
    EXPECT_TRUE(Emits("try {a} on error {} $s", "invokeStk"));
    EXPECT_TRUE(Emits("try {a} on error {a b c} {}", "invokeStk"));
    // With neither handlers nor finally there is nothing to intercept, so the body is compiled
    // without a catch.
    EXPECT_FALSE(Emits("try {set a 1}", "beginCatch"));
}

/*
 *----------------------------------------------------------------------
 * subst
 *----------------------------------------------------------------------
 */

TEST_F(CompCmdsSZTest, SubstBehavesAsTheCommand)
{
    // A completion code inside a bracketed command acts on the substitution, not on the
    // surrounding code. Break ends it with the text gathered so far, continue drops only that
    // command's part, and return or another code inserts the value. So the last case, with break
    // inside foreach, still makes both passes and n is 2. A real error stops the substitution at
    // once, which is why the second incr in the catch case isn't reached.
    CheckBothWays({
	{"set a 1; subst {x$a y[set a]z\\t}", KIV_OK, "x1 y1z\t", NULL},
	{"subst {}", KIV_OK, "", NULL},
	{"subst abc", KIV_OK, "abc", NULL},
	{"set a 1; subst {$a}", KIV_OK, "1", NULL},
	{"subst {[list a b]}", KIV_OK, "a b", NULL},
	{"subst {a[break]b}", KIV_OK, "a", NULL},
	{"subst {a[continue]b}", KIV_OK, "ab", NULL},
	{"subst {a[return x]b}", KIV_OK, "axb", NULL},
	{"subst {a[return -code 7 q]b}", KIV_OK, "aqb", NULL},
	{"set x 1; subst {a[set x]b[break]c}", KIV_OK, "a1b", NULL},
	{"set x 1; subst {a[set x]b[continue]c$x}", KIV_OK, "a1bc1", NULL},
	{"set x 1; subst {$x$x[continue][break]$x}", KIV_OK, "11", NULL},
	{"subst {[]}", KIV_OK, "", NULL},
	{"set a(k) v; set k k; subst {<$a($k)>}", KIV_OK, "<v>", NULL},
	{"set a(k) v; subst {<$a([set k k])>}", KIV_OK, "<v>", NULL},
	{"set x 1; subst -novariables {$x[set x]}", KIV_OK, "$x1", NULL},
	{"set x 1; subst -nocommands {$x[set x]}", KIV_OK, "1[set x]", NULL},
	{"subst -nobackslashes {a\\tb}", KIV_OK, "a\\tb", NULL},
	{"subst -nocomm -novar {$x[y]\\n}", KIV_OK, "$x[y]\n", NULL},
	{"set n 0; catch {subst {[incr n][error x][incr n]}}; set n", KIV_OK,
		"1", NULL},
	{"subst -bogus x", KIV_ERROR, "bad switch \"-bogus\": must be "
		"-nobackslashes, -nocommands, or -novariables", NULL},
	{"subst", KIV_ERROR, "wrong # args: should be \"subst ?-nobackslashes? "
		"?-nocommands? ?-novariables? string\"", NULL},
	{"set n 0; foreach i {1 2} {subst {[incr n][break]}}; set n", KIV_OK,
		"2", NULL},
    });
    // A malformed template is not rejected up front. The parts before the fault run first, so n is
    // already 1 when the missing bracket is reported, and a break before the fault ends the
    // substitution without any error. The inline form must put the failure at the same point.
    CheckBothWays({
	{"set n 0; list [catch {subst {[incr n]a[\\n}} m] $m $n", KIV_OK,
		"1 {missing close-bracket} 1", NULL},
	{"set n 0; subst {[incr n]a[}", KIV_ERROR, "missing close-bracket",
		NULL},
	{"set n 0; subst {[incr n][break]a[}", KIV_OK, "1", NULL},
	{"set x 1; subst {$x${x}b$x(c}", KIV_ERROR, "missing )", NULL},
	{"subst {a[error boom]b}", KIV_ERROR, "boom", NULL},
    }, false);
    CheckBothWays({
	{"subst {a$nosuch}", KIV_ERROR,
		"can't read \"nosuch\": no such variable", NULL},
    }, false, false);
}

TEST_F(CompCmdsSZTest, SubstOfManyPartsJoinsThemAll)
{
    // The 300 letter and escape pairs make 600 pieces, followed by one command, far more than the
    // 255 that a one-byte count can hold. The text has a backslash and a t, while the expected
    // string has a real tab.
    std::string text;
    for (int k = 0; k < 300; k++) {
	text += "a\\t";
    }
    text += "[set x 1]";
    std::string expected;
    for (int k = 0; k < 300; k++) {
	expected += "a\t";
    }
    expected += "1";
    std::string script = "subst {" + text + "}";
    CheckBothWays({{script.c_str(), KIV_OK, expected.c_str(), NULL}});
}

TEST_F(CompCmdsSZTest, SubstCompilesItsTemplate)
{
    std::string listing = Listing("subst {a[foo]b$x}");
    EXPECT_NE(listing.find("returnCodeBranch"), std::string::npos) << listing;
    EXPECT_NE(listing.find("beginCatch4"), std::string::npos);
    // The call to foo is itself an invocation, so a missing invokeStk can't serve as the test
    // here. Instead, the name subst must not be pushed as a literal.
    EXPECT_EQ(listing.find("# \"subst\""), std::string::npos);
    EXPECT_TRUE(Emits("subst $t", "invokeStk"));
    EXPECT_TRUE(Emits("subst $o {x}", "invokeStk"));
    // The quoted word needs backslash substitution before subst receives it, so it is not taken as
    // a literal template.
    EXPECT_TRUE(Emits("subst \"a\\\\tb\"", "invokeStk"));
}

/*
 *----------------------------------------------------------------------
 * Listings of whole procedures, checked against their fixtures.
 *----------------------------------------------------------------------
 */

std::string
Fixture(const std::string &name)
{
    // The path is built from the name of this source file as it was compiled in, so the tests need
    // the source tree at run time. If the compiler was given a relative name, the working
    // directory matters too.
    std::filesystem::path path = std::filesystem::path(__FILE__).parent_path()
	    / "fixtures" / name;
    std::ifstream in(path);
    // A missing fixture is recorded as a failure and then read as an empty string, so the listing
    // comparison fails as well.
    EXPECT_TRUE(in.is_open()) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST_F(CompCmdsSZTest, ListingsMatchTheirFixtures)
{
    // The switch case has a repeated alpha and a fall-through from beta to gamma, and the try case
    // has a handler with both variables and a finally script, so the listings pin down the less
    // obvious code.
    const struct {
	const char *fixture;
	const char *name;
	const char *definition;
    } cases[] = {
	{"disasm-switch.txt", "sw", "proc sw {x} {\n"
		"    switch -exact -- $x {\n"
		"\talpha {set r 1}\n"
		"\tbeta - gamma {set r 2}\n"
		"\talpha {set r 3}\n"
		"\tdefault {set r 4}\n"
		"    }\n"
		"}"},
	{"disasm-tryfinally.txt", "tf", "proc tf {} {\n"
		"    try {\n"
		"\topen nofile\n"
		"    } on error {msg opts} {\n"
		"\tset r $msg\n"
		"    } finally {\n"
		"\tset done 1\n"
		"    }\n"
		"}"},
    };

    for (const auto &c : cases) {
	Eval(c.definition);
	// An assertion here ends the whole test, so the fixtures that follow are not checked.
	ASSERT_EQ(code, KIV_OK) << c.definition;
	std::string listing = Eval(std::string(
		"::kiv::unsupported::disassemble proc ") + c.name);
	ASSERT_EQ(code, KIV_OK) << listing;
	// Addresses differ from run to run, so each lowercase hexadecimal number is replaced by
	// 0xADDR, and the fixtures must be stored in that form.
	EXPECT_EQ(std::regex_replace(listing, std::regex("0x[0-9a-f]+"),
		"0xADDR"), Fixture(c.fixture)) << c.fixture;
    }
    // The procedures defined in the loop are still there and are now run as well. The first alpha
    // arm gives 1, beta and gamma share 2, and delta matches nothing and takes the default, 4.
    EXPECT_EQ(Eval("list [sw alpha] [sw beta] [sw gamma] [sw delta]"),
	    "1 2 2 4");
    // The result is the handler's, which stored the message of the failed open; the value 1 from
    // the finally script is discarded.
    EXPECT_EQ(Eval("tf"), "invalid command name \"open\"");
    // The handler's variable belonged to the frame of tf, so it must not appear as a global.
    EXPECT_EQ(Eval("info exists r"), "0");
}

} // namespace
