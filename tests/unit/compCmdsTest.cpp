/*
 * compCmdsTest.cpp --
 *
 *	The inline compilers of append, break, continue, error, for, foreach,
 *	lmap, catch, format, the array subcommands exists/set/unset and the
 *	dict subcommands, and the engine instructions they use. Every case
 *	runs in a procedure body and at top level, with inline compilation
 *	and without it, and both forms must agree.
 */

#include "kivTest.h"
#include "kivCompile.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using kivtest::Obj;
using kivtest::Str;

namespace {

/* What evaluating a script left behind. */
struct Outcome {
    // Completion code returned by the evaluation, such as KIV_OK or KIV_ERROR.
    int code;
    std::string result;
    // Empty when the interpreter holds no error code. A script that caught an error and went on
    // can still leave one here.
    std::string errorCode;
    std::string errorInfo;
    std::string listing;		/* Disassembly of proc p, if any. */
};

/* Runs a script in a fresh interpreter, compiling inline or not. */
Outcome
RunScript(const std::string &script, bool inlineCompile)
{
    Kiv_FindExecutable(nullptr);
    Kiv_Interp *interp = Kiv_CreateInterp();
    Interp *iPtr = (Interp *) interp;
    // The flag has to be set before anything is evaluated, because commands are compiled when the
    // script or procedure body is first run.
    if (!inlineCompile) {
	iPtr->flags |= DONT_COMPILE_CMDS_INLINE;
    }
    Outcome outcome;
    {
	// The inner block ends the life of scriptObj before the interpreter is deleted below.
	Obj scriptObj(script);
	outcome.code = Kiv_EvalObjEx(interp, scriptObj, 0);
    }
    // The result and error fields are copied into strings before the listing script runs, since
    // that script replaces the interpreter's result and the interpreter itself is gone by the time
    // the caller looks.
    outcome.result = Str(Kiv_GetObjResult(interp));
    outcome.errorCode = iPtr->errorCode ? Kiv_GetString(iPtr->errorCode) : "";
    outcome.errorInfo = iPtr->errorInfo ? Kiv_GetString(iPtr->errorInfo) : "";
    // When no procedure p exists the if has no branch to run and gives an empty result, so a
    // script that defines no p gets an empty listing instead of an error.
    const char *listing = "if {[info procs p] ne {}} "
	    "{::kiv::unsupported::disassemble proc p}";
    // A failed disassembly leaves listing empty. It does not touch the code and result already
    // saved from the script under test.
    if (Kiv_EvalEx(interp, listing, -1, 0) == KIV_OK) {
	outcome.listing = Str(Kiv_GetObjResult(interp));
    }
    Kiv_DeleteInterp(interp);
    return outcome;
}

/*
 * One behaviour: the body of procedure p, what calling p gives, a pattern
 * the listing of p must match (NULL: none) to show which instructions the
 * compiler chose, and whether the error information is the same in both
 * forms (an error inside a loop body or a script argument gets a line of
 * context only from the invoked command).
 */

struct CompiledCase {
    // Pasted between the braces of a proc command, so its unescaped braces must balance. That is
    // why a lone brace in a test list is written with a backslash.
    const char *body;
    int code;
    const char *result;
    // A regular expression searched for anywhere in the listing, so a literal plus sign needs
    // escaping, as in "returnImm \\+3 0".
    const char *emits;
    // When false, errorInfo is compared neither for the procedure runs nor for the top-level runs;
    // code, result and error code still are.
    bool sameErrorInfo;
};

// Each case takes four runs, each in its own interpreter: compiled and invoked as the body of p,
// then compiled and invoked at top level. The expected code and result are checked against the
// procedure runs only; the top-level runs are merely compared with each other, so a body may
// behave differently outside a procedure and still pass.
void
CheckCases(const std::vector<CompiledCase> &cases)
{
    for (const CompiledCase &c : cases) {
	SCOPED_TRACE(c.body);
	// Calling p right after defining it makes its outcome the outcome of the whole script.
	std::string procScript = std::string("proc p {} {") + c.body + "}; p";
	Outcome compiled = RunScript(procScript, true);
	Outcome invoked = RunScript(procScript, false);
	EXPECT_EQ(compiled.code, c.code);
	EXPECT_EQ(compiled.result, c.result);
	EXPECT_EQ(invoked.code, compiled.code);
	EXPECT_EQ(invoked.result, compiled.result);
	// Checked only when the case ends in an error: a body that caught one may finish with KIV_OK
	// and an old error code still set.
	if (compiled.code == KIV_ERROR) {
	    EXPECT_EQ(invoked.errorCode, compiled.errorCode);
	}
	// Unlike the error code this is compared for successful cases too, so the trace left behind by
	// a caught error must also agree.
	if (c.sameErrorInfo) {
	    EXPECT_EQ(invoked.errorInfo, compiled.errorInfo);
	}
	// Only the inline run can show the chosen instructions, so the pattern is not tried on the
	// invoked listing. On a mismatch the whole listing is printed.
	if (c.emits != NULL) {
	    EXPECT_TRUE(std::regex_search(compiled.listing,
		    std::regex(c.emits))) << compiled.listing;
	}

	// The bare body now works on global variables instead of the locals of p. A fresh interpreter
	// keeps the variables of earlier runs out.
	Outcome topCompiled = RunScript(c.body, true);
	Outcome topInvoked = RunScript(c.body, false);
	EXPECT_EQ(topInvoked.code, topCompiled.code);
	EXPECT_EQ(topInvoked.result, topCompiled.result);
	if (topCompiled.code == KIV_ERROR) {
	    EXPECT_EQ(topInvoked.errorCode, topCompiled.errorCode);
	}
	if (c.sameErrorInfo) {
	    EXPECT_EQ(topInvoked.errorInfo, topCompiled.errorInfo);
	}
    }
}

/* A body of n commands, to push jumps past their one-byte range. */
std::string
LongBody(int n)
{
    // LongBody(2) gives "set v0 0; set v1 1; ". The trailing separator lets a caller append its
    // own command directly, and reading the last variable afterwards shows that the whole body
    // ran.
    std::string body;
    for (int i = 0; i < n; i++) {
	body += "set v" + std::to_string(i) + " " + std::to_string(i) + "; ";
    }
    return body;
}

// Reads a whole file from the fixtures directory beside this source file. A missing file records a
// failure but does not stop the test, which then compares against an empty string and fails again
// with the full listing shown.
std::string
Fixture(const std::string &name)
{
    // The directory comes from the path the compiler was given, so a relative path is resolved
    // against the working directory of the test run.
    std::filesystem::path path = std::filesystem::path(__FILE__).parent_path()
	    / "fixtures" / name;
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open()) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

/* The listing of proc p defined with the given body, addresses masked. */
std::string
ProcListing(const std::string &body)
{
    // The outcome of calling p is ignored: the listing is fetched afterwards even if the body
    // ended in an error.
    Outcome outcome = RunScript("proc p {} {" + body + "}; p", true);
    // Addresses change from run to run and would make a comparison with a stored text fail. Only
    // lowercase hexadecimal digits are matched.
    return std::regex_replace(outcome.listing, std::regex("0x[0-9a-f]+"),
	    "0xADDR");
}

} // namespace

TEST(CompCmdsTest, Append)
{
    // With no value to add, append only reads the variable, which is why those cases expect a load
    // instruction and the "can't read" message when x is unset. A name held in $n is known only at
    // run time, so the variable is then reached through the stack form.
    CheckCases({
	{"set x a; append x b c; set x", KIV_OK, "abc",
		"appendScalar1 %v0", true},
	{"set x a; append x b", KIV_OK, "ab", "appendScalar1", true},
	{"catch {append x} m; set m", KIV_OK,
		"can't read \"x\": no such variable", "loadScalar1", true},
	{"set x 1; append x", KIV_OK, "1", "loadScalar1", true},
	{"set a(k) 1; append a(k) 2", KIV_OK, "12", "appendArray1", true},
	{"set n v; append $n 1; set v", KIV_OK, "1", "appendStk", true},
	{"append ::g x y; set ::g", KIV_OK, "xy", NULL, true},
	{"array set a {}; append a x", KIV_ERROR,
		"can't set \"a\": variable is array", "appendScalar1", true},
	{"append", KIV_ERROR,
		"wrong # args: should be \"append varName ?value ...?\"", NULL,
		true},
    });
}

TEST(CompCmdsTest, BreakAndContinue)
{
    // In the nested case the continue sits in the next script of the for, so it acts on the outer
    // foreach: each of the two passes runs the inner body once and leaves i at 1, giving "2 1". A
    // break inside catch stops at the catch as code 3, so the loop around it still visits both
    // elements.
    CheckCases({
	{"set r {}; foreach i {1 2 3 4} {if {$i == 2} continue; "
		"if {$i == 4} break; lappend r $i}; set r", KIV_OK, "1 3",
		"foreach_step4", true},
	{"set r {}; foreach i {1 2 3} {lappend r $i; break}; set r", KIV_OK,
		"1", "jump4", true},
	{"break", KIV_ERROR, "invoked \"break\" outside of a loop",
		"returnImm \\+3 0", true},
	{"continue", KIV_ERROR, "invoked \"continue\" outside of a loop",
		"returnImm \\+4 0", true},
	{"catch {break}", KIV_OK, "3", "returnImm \\+3 0", true},
	{"catch continue", KIV_OK, "4", "returnImm \\+4 0", true},
	{"break now", KIV_ERROR,
		"wrong # args: should be \"break\"", NULL, true},
	{"set n 0; foreach x {1 2} {for {set i 0} {$i < 2} "
		"{incr i; continue} {incr n}}; list $n $i", KIV_OK, "2 1",
		NULL, true},
	{"set r {}; foreach x {1 2} {catch {break}; lappend r $x}; set r",
		KIV_OK, "1 2", NULL, true},
    });
}

TEST(CompCmdsTest, Error)
{
    // Without an explicit code argument the options dictionary reports NONE as the error code.
    CheckCases({
	{"error boom", KIV_ERROR, "boom", "returnStk", true},
	{"error boom info", KIV_ERROR, "boom", NULL, true},
	{"error boom info CODE", KIV_ERROR, "boom", NULL, true},
	{"catch {error e} msg opts; list $msg [dict get $opts -code] "
		"[dict get $opts -errorcode]", KIV_OK, "e 1 NONE", NULL, true},
	{"set m text; error $m", KIV_ERROR, "text", "returnStk", true},
    });
}

TEST(CompCmdsTest, For)
{
    // The 40 extra commands push the loop's backward jump out of one-byte range, so jumpTrue4 is
    // expected where the short loop gets jumpTrue1. Three passes leave n at 3 and v39 at 39. The
    // string must outlive CheckCases, as the case keeps only its c_str pointer.
    std::string longLoop = "set n 0; for {set i 0} {$i < 3} {incr i} {"
	    + LongBody(40) + "incr n}; list $n $v39";
    // A break in the next script ends the loop as one in the body would: i becomes 1, the break
    // follows, and i stays 1. A start script held in a variable cannot be compiled in place and is
    // evaluated at run time with evalStk.
    CheckCases({
	{"set s 0; for {set i 0} {$i < 10} {incr i} {incr s $i}; set s",
		KIV_OK, "45", "jumpTrue1", true},
	{"for {set i 0} {$i < 3} {incr i} {}", KIV_OK, "", NULL, true},
	{"for {set i 0} {$i < 5} {incr i} {if {$i == 3} break}; set i",
		KIV_OK, "3", NULL, true},
	{"set r {}; for {set i 0} {$i < 4} {incr i} {if {$i % 2} continue; "
		"lappend r $i}; set r", KIV_OK, "0 2", NULL, true},
	{"for {set i 0} {$i < 3} {incr i} {error x$i}", KIV_ERROR, "x0",
		NULL, false},
	{"for {set i 0} {$i < 2} {incr i; break} {}; set i", KIV_OK, "1",
		NULL, true},
	{"set s {set i 5}; for $s {$i < 7} {incr i} {}; set i", KIV_OK, "7",
		"evalStk", true},
	{longLoop.c_str(), KIV_OK, "3 39", "jumpTrue4", true},
	{"for {set i 0} {$i < 3} {incr i}", KIV_ERROR,
		"wrong # args: should be \"for start test next command\"", NULL,
		true},
    });
}

TEST(CompCmdsTest, ForeachAndLmap)
{
    // Thirty extra commands are enough to need the four-byte jump in both loops. Both strings stay
    // alive until the cases have run.
    std::string longLoop = "set n 0; foreach x {1 2 3} {" + LongBody(30)
	    + "incr n}; list $n $v29";
    std::string longMap = "lmap x {1 2} {" + LongBody(30) + "set x}";
    // Lists that run out supply empty strings: {a b} over {1 2 3} beside c over {x y} takes two
    // passes, the second with a=3, b empty and c=y, giving "3--y". In lmap a break keeps the
    // values collected so far, while a continue only leaves out the current one. The loop walks
    // the list value it started with, so appending to l inside the body adds no passes and {a b}
    // ends as "a b c c".
    CheckCases({
	{"set r {}; foreach {a b} {1 2 3} c {x y} {lappend r $a-$b-$c}; "
		"set r", KIV_OK, "1-2-x 3--y", "foreach_start4", true},
	{"foreach x {} {error no}", KIV_OK, "", "foreach_step4", true},
	{"foreach x \"a \\{b\" {}", KIV_ERROR, "unmatched open brace in list",
		"foreach_step4", true},
	{"foreach x {1 2 3} {set y $x}; list $x $y", KIV_OK, "3 3", NULL,
		true},
	{"lmap x {1 2 3} {expr {$x * 2}}", KIV_OK, "2 4 6", "lappendScalar1",
		true},
	{"lmap x {1 2 3 4} {if {$x == 3} break; set x}", KIV_OK, "1 2", NULL,
		true},
	{"lmap x {1 2 3} {if {$x == 2} continue; set x}", KIV_OK, "1 3",
		NULL, true},
	{"lmap {a b} {1 2 3} {list $b $a}", KIV_OK, "{2 1} {{} 3}", NULL,
		true},
	{"foreach {} {1 2} {}", KIV_ERROR, "foreach varlist is empty", NULL,
		true},
	{"foreach a(1) {x y} {}; set a(1)", KIV_OK, "y", NULL, true},
	{"foreach x {1 2} {error in$x}", KIV_ERROR, "in1", NULL, false},
	{"set l {a b}; foreach x $l {lappend l c}; set l", KIV_OK,
		"a b c c", NULL, true},
	{longLoop.c_str(), KIV_OK, "3 29", "jump4", true},
	{longMap.c_str(), KIV_OK, "1 2", "jump4", true},
    });
}

TEST(CompCmdsTest, Catch)
{
    // Storing the message can itself fail: when the result variable is an array, the catch command
    // raises an error instead of returning 1. A script that succeeds stores its result in the
    // variable, so "set x 5" gives 0 with msg set to 5.
    CheckCases({
	{"catch {error e} msg opts; list $msg [dict get $opts -code] "
		"[dict get $opts -level]", KIV_OK, "e 1 0",
		"pushReturnOpts", true},
	{"list [catch {set x 5} msg] $msg $x", KIV_OK, "0 5 5", "beginCatch4",
		true},
	{"set s {error dyn}; list [catch $s m] $m", KIV_OK, "1 dyn",
		"evalStk", true},
	{"catch {expr {1/0}}", KIV_OK, "1", NULL, true},
	{"catch {set y 1}", KIV_OK, "0", "endCatch", true},
	{"array set arr {}; catch {error x} arr", KIV_ERROR,
		"can't set \"arr\": variable is array", NULL, false},
	{"catch {error x} a(1); set a(1)", KIV_OK, "x", NULL, true},
	{"catch", KIV_ERROR, "wrong # args: should be \"catch script "
		"?resultVarName? ?optionVarName?\"", NULL, true},
    });
}

TEST(CompCmdsTest, Format)
{
    // With only literal arguments the text is built while compiling and pushed as one constant,
    // "a-b". With variables, %s and %% become a concatenation: <%s> joins "<", the value and ">",
    // hence concat1 3. A %d on a variable is left to the command, called with three words.
    CheckCases({
	{"format %s-%s a b", KIV_OK, "a-b", "push1 [0-9]+ \t# \"a-b\"", true},
	{"set x 5; format {%s%%%s} $x y", KIV_OK, "5%y", "concat1 3", true},
	{"set x 5; format <%s> $x", KIV_OK, "<5>", "concat1 3", true},
	{"set x 5; format %s $x", KIV_OK, "5", NULL, true},
	{"set x 5; format %d $x", KIV_OK, "5", "invokeStk1 3", true},
	{"format %d abc", KIV_ERROR, "expected integer but got \"abc\"", NULL,
		true},
	{"set x 5; format %s", KIV_ERROR,
		"not enough arguments for all format specifiers", NULL, true},
	{"set x 5; format %s%s $x", KIV_ERROR,
		"not enough arguments for all format specifiers", NULL, true},
	{"format {}", KIV_OK, "", NULL, true},
    });
}

TEST(CompCmdsTest, ArraySubcommands)
{
    // A literal list of odd length is rejected while compiling, so the error is returned by
    // returnImm; for a list in a variable the parity is tested at run time with bitand. An empty
    // list still creates the array, and on a scalar it fails with a different message from a list
    // that has elements. A repeated key keeps its last value, and unsetting a scalar through array
    // unset leaves it alone.
    CheckCases({
	{"array set a {x 1 y 2}; list [array exists a] $a(x) $a(y)", KIV_OK,
		"1 1 2", "foreach_start4", true},
	{"set a 1; array exists a", KIV_OK, "0", "arrayExistsImm", true},
	{"array exists nosuch", KIV_OK, "0", "arrayExistsImm", true},
	{"array exists a(1)", KIV_OK, "0", NULL, true},
	{"array set a {x}", KIV_ERROR,
		"list must have an even number of elements", "returnImm", true},
	{"set l {x}; array set a $l", KIV_ERROR,
		"list must have an even number of elements", "bitand", true},
	{"set l {}; array set a $l; array exists a", KIV_OK, "1",
		"arrayMakeImm", true},
	{"array set a {}; array size a", KIV_OK, "0", "arrayMakeImm", true},
	{"set a 1; array set a {}", KIV_ERROR,
		"can't array set \"a\": variable isn't array", NULL, true},
	{"set a 1; catch {array set a {k v}} m; set m", KIV_OK,
		"can't set \"a(k)\": variable isn't array", NULL, true},
	{"set l {k v}; set a 1; catch {array set a $l} m; set m", KIV_OK,
		"can't set \"a(k)\": variable isn't array", NULL, true},
	{"set l \"a \\{\"; array set a $l", KIV_ERROR,
		"unmatched open brace in list", NULL, true},
	{"array set a {k v k w}; set a(k)", KIV_OK, "w", NULL, true},
	{"array set ::g {k v}; set ::g(k)", KIV_OK, "v", "storeArrayStk",
		true},
	{"set n arr; array set $n {k v}; array exists $n", KIV_OK, "1",
		"arrayExistsStk", true},
	{"set n arr; array set $n {}; array exists $n", KIV_OK, "1",
		"arrayMakeStk", true},
	{"array set a {k v}; array unset a; array exists a", KIV_OK, "0",
		"unsetScalar 0 %v0", true},
	{"set a 1; array unset a; set a", KIV_OK, "1", NULL, true},
	{"array set a {k1 v k2 w}; array unset a k1; array names a", KIV_OK,
		"k2", "::kiv::array::unset", true},
	{"set n arr; array set arr {k v}; array unset $n; info exists arr",
		KIV_OK, "0", "unsetStk", true},
	{"set n arr; set arr 1; array unset $n; set arr", KIV_OK, "1", NULL,
		true},
    });
}

TEST(CompCmdsTest, DictLookupAndChange)
{
    // Changing d must not alter a value shared with e, so e keeps {a 1}. The increments start from
    // a missing key: 1, then 6, then 4. Incrementing a missing key by 0x10 stores the increment as
    // written, not as 16. Setting a nested key fails when the value on the way, here 1, is not
    // itself a dictionary.
    CheckCases({
	{"dict get {a {b c}} a b", KIV_OK, "c", "dictGet 2", true},
	{"dict get {a 1} z", KIV_ERROR, "key \"z\" not known in dictionary",
		"dictGet 1", true},
	{"dict get {a 1 b} a", KIV_ERROR, "missing value to go with key",
		NULL, true},
	{"list [dict exists {a {b c}} a b] [dict exists {a 1} a b]", KIV_OK,
		"1 0", "dictExists 2", true},
	{"dict set d a b 1; dict set d a c 2; set d", KIV_OK, "a {b 1 c 2}",
		"dictSet 2 %v0", true},
	{"set d {a 1 b}; dict set d x 1", KIV_ERROR,
		"missing value to go with key", "dictSet", true},
	{"set d {a 1}; dict set d a b 2", KIV_ERROR,
		"missing value to go with key", NULL, true},
	{"set d {a 1}; set e $d; dict set d b 2; list $d $e", KIV_OK,
		"{a 1 b 2} {a 1}", NULL, true},
	{"set d {a 1 b 2}; dict unset d a; set d", KIV_OK, "b 2",
		"dictUnset 1", true},
	{"dict unset d a", KIV_OK, "", "dictUnset", true},
	{"set d {a {b 1}}; dict unset d a b; set d", KIV_OK, "a {}", NULL,
		true},
	{"dict incr d a; dict incr d a 5; dict incr d a -2; set d", KIV_OK,
		"a 4", "dictIncrImm \\+5", true},
	{"set d {a x}; dict incr d a", KIV_ERROR,
		"expected integer but got \"x\"", "dictIncrImm", true},
	{"dict incr d a 0x10; set d", KIV_OK, "a 0x10", NULL, true},
	{"dict incr d a 2.5", KIV_ERROR, "expected integer but got \"2.5\"",
		NULL, true},
	{"dict append d k a b c; dict append d k d; set d", KIV_OK,
		"k abcd", "dictAppend", true},
	{"dict append d k; set d", KIV_OK, "k {}", NULL, true},
	{"dict lappend d k a; dict lappend d k {b c}; set d", KIV_OK,
		"k {a {b c}}", "dictLappend", true},
	{"set d {k \"a \\{\"}; dict lappend d k x", KIV_ERROR,
		"unmatched open brace in list", "dictLappend", true},
	{"set n d; dict lappend $n k x; set d", KIV_OK, "k x", NULL, true},
	{"array set d {}; dict set d a 1", KIV_ERROR,
		"can't set \"d\": variable is array", NULL, true},
    });
}

TEST(CompCmdsTest, DictCreateAndMerge)
{
    // A repeated key keeps its first position but takes the last value, so a 1, b 2, a 3 gives "a
    // 3 b 2". Merging follows the same rule: b becomes 3, c 4 is added at the end and a becomes 5.
    // A merge of one dictionary has nothing to combine but must still check that its argument is
    // one.
    CheckCases({
	{"dict create a 1 b 2", KIV_OK, "a 1 b 2", "push1 [0-9]+ \t# "
		"\"a 1 b 2\"", true},
	{"dict create", KIV_OK, "", NULL, true},
	{"set v 2; dict create a 1 b $v a 3", KIV_OK, "a 3 b 2",
		"dictSet 1 %v[0-9]", true},
	{"dict create a", KIV_ERROR,
		"wrong # args: should be \"dict create ?key value ...?\"", NULL,
		true},
	{"dict merge", KIV_OK, "", NULL, true},
	{"dict merge {a 1}", KIV_OK, "a 1", "verifyDict", true},
	{"dict merge {a}", KIV_ERROR, "missing value to go with key",
		"verifyDict", true},
	{"dict merge {a 1 b 2} {b 3 c 4} {a 5}", KIV_OK, "a 5 b 3 c 4",
		"dictFirst", true},
	{"dict merge {a 1} {b}", KIV_ERROR, "missing value to go with key",
		"dictFirst", true},
	{"dict merge {a} {b 1}", KIV_ERROR, "missing value to go with key",
		"dictFirst", true},
	{"set d {a 1}; dict merge $d {b 2}; set d", KIV_OK, "a 1", NULL,
		true},
    });
}

TEST(CompCmdsTest, DictForAndMap)
{
    // A break makes dict map return an empty result, whereas lmap keeps what it had collected. The
    // key variable is read after the body has run: with k set to z in both passes, the second
    // value replaces the first and leaves "z 2", and unsetting k is an error. Changing d inside
    // the loop does not disturb the walk over its starting value.
    CheckCases({
	{"set r {}; dict for {k v} {a 1 b 2 c 3} {if {$k eq \"c\"} break; "
		"lappend r $k=$v}; set r", KIV_OK, "a=1 b=2", "dictNext", true},
	{"set r {}; dict for {k v} {a 1 b 2} {if {$k eq \"a\"} continue; "
		"lappend r $k}; list $r $k $v", KIV_OK, "b b 2", NULL, true},
	{"dict for {k v} {} {error no}", KIV_OK, "", "dictFirst", true},
	{"dict for {k v} {a 1 b} {}", KIV_ERROR,
		"missing value to go with key", "dictFirst", true},
	{"dict for {k v} {a 1} {error inside}", KIV_ERROR, "inside", NULL,
		false},
	{"dict for {k} {a 1} {}", KIV_ERROR,
		"must have exactly two variable names", NULL, true},
	{"set d {a 1 b 2}; dict for {k v} $d {dict set d $k x}; set d",
		KIV_OK, "a x b x", NULL, true},
	{"dict map {k v} {a 1 b 2} {expr {$v * 10}}", KIV_OK, "a 10 b 20",
		"dictSet 1", true},
	{"dict map {k v} {a 1 b 2 c 3} {if {$k eq \"b\"} continue; set v}",
		KIV_OK, "a 1 c 3", NULL, true},
	{"dict map {k v} {a 1 b 2} {if {$k eq \"b\"} break; set v}", KIV_OK,
		"", NULL, true},
	{"dict map {k v} {a 1 b 2} {set k z; set v}", KIV_OK, "z 2", NULL,
		true},
	{"catch {dict map {k v} {a 1} {unset k}} m; set m", KIV_OK,
		"can't read \"k\": no such variable", NULL, true},
	{"set r {}; foreach x {1 2} {dict for {k v} {a 1 b 2} "
		"{lappend r $x$k; break}}; set r", KIV_OK, "1a 2a", NULL, true},
    });
}

TEST(CompCmdsTest, DictUpdateAndWith)
{
    // Changes are written back even when the body fails, so d holds {a 9} after the caught error.
    // Unsetting a mapped variable removes its key, and setting the one for a missing key adds it.
    // If the body unsets d itself, it stays unset; if it stores a value that is no dictionary, the
    // write-back fails. An empty dict with body still creates the variables, which the later reads
    // of a and r rely on.
    CheckCases({
	{"set d {a 1 b 2}; dict update d a x b y {incr x; unset y}; set d",
		KIV_OK, "a 2", "dictUpdateStart", true},
	{"set d {a 1}; dict update d a x c y {set y 3; set x}", KIV_OK, "1",
		"dictUpdateEnd", true},
	{"set d {a 1}; list [catch {dict update d a x {set x 9; error oops}} "
		"m] $m $d", KIV_OK, "1 oops {a 9}", NULL, true},
	{"catch {dict update nosuch a x {}} m; set m", KIV_OK,
		"can't read \"nosuch\": no such variable", NULL, true},
	{"set d {a 1}; dict update d a x {set d 5}", KIV_ERROR,
		"missing value to go with key", NULL, true},
	{"set d {a 1}; dict update d a x {unset d}; info exists d", KIV_OK,
		"0", NULL, true},
	{"set d {a 1 b 2}; dict with d {set c [expr {$a + $b}]; set a 10}; "
		"list $d $c", KIV_OK, "{a 10 b 2} 3", "dictExpand", true},
	{"set d {x {a 1}}; dict with d x {incr a}; set d", KIV_OK, "x {a 2}",
		"dictRecombineImm", true},
	{"set d {a 1}; dict with d {}; set a", KIV_OK, "1",
		"dictRecombineImm", true},
	{"set d {x {a 1}}; dict with d x {}; set a", KIV_OK, "1", "over", true},
	{"set d {a 1}; catch {dict with d {set a 5; error e}}; set d", KIV_OK,
		"a 5", NULL, true},
	{"set ::gd {q 1}; dict with ::gd {set q 2}; set ::gd", KIV_OK, "q 2",
		"dictRecombineStk", true},
	{"set ::gd {q {r 1}}; dict with ::gd q {}; set r", KIV_OK, "1",
		"dictRecombineStk", true},
	{"catch {dict with d {set a 1}} m; set m", KIV_OK,
		"can't read \"d\": no such variable", NULL, true},
	{"set d {a 1}; dict with d {unset a}; set d", KIV_OK, "", NULL, true},
    });
}

/*
 * The compiled forms leave exactly one value: each command compiled on its
 * own in a procedure body ends one above where it started.
 */

TEST(CompCmdsTest, EveryFormEndsOneValueAboveItsStart)
{
    // These are compiled but never run, so variables such as $l need not exist. Nested scripts use
    // append because it compiles inline; a body command that needs an invocation would fail the
    // check even if the outer command were compiled.
    const char *commands[] = {
	"append x a", "append x a b c", "append x", "append $n a",
	"break", "continue", "error msg", "for {set i 0} {$i} {incr i} {append z 1}",
	"foreach {a b} $l c $m {append z 1}", "lmap x $l {append z 1}", "catch {append z 1}",
	"catch $s", "catch {append z 1} r", "catch {append z 1} r o", "catch $s r o",
	"format %s-%s $a b", "format abc", "array exists a",
	"array exists $n", "array set a $l", "array set a {}",
	"array set a {x}", "array set $n $l", "array unset a",
	"array unset $n", "dict get $d a b", "dict exists $d a",
	"dict set d a b c", "dict unset d a", "dict incr d a 3",
	"dict append d k a b", "dict lappend d k v", "dict create a $b",
	"dict merge", "dict merge $a", "dict merge $a $b $c",
	"dict for {k v} $d {append z 1}", "dict map {k v} $d {append z 1}",
	"dict update d a x b y {append z 1}", "dict with d a {append z 1}", "dict with $n {append z 1}",
	"dict with d {}", "dict with $n a {}",
    };
    Kiv_FindExecutable(nullptr);
    Kiv_Interp *interp = Kiv_CreateInterp();
    for (const char *command : commands) {
	SCOPED_TRACE(command);
	Proc proc;
	// A zeroed record gives each command an empty list of locals, so slots made for one command
	// are not seen by the next.
	memset(&proc, 0, sizeof(proc));
	CompileEnv env;
	((Interp *) interp)->compiledProc = &proc;
	int length = (int) strlen(command);
	KivInitCompileEnv(interp, &env, command, length, NULL, 0);
	KivCompileScript(interp, command, length, &env);
	// The depth counts the values the code leaves on the stack: a value not popped would give 2 or
	// more, and a missing result 0.
	EXPECT_EQ(env.currStackDepth, 1);
	bool invoked = false;
	// The step is the full length of each instruction, operands included, so an operand byte that
	// happens to equal an invoke opcode is never taken for one.
	for (unsigned char *pc = env.codeStart; pc < env.codeNext;
		pc += kivInstructionTable[*pc].numBytes) {
	    invoked |= (*pc == INST_INVOKE_STK1 || *pc == INST_INVOKE_STK4
		    || *pc == INST_INVOKE_REPLACE);
	}
	// Without this check a command that fell back to an ordinary call would pass, because a call
	// also leaves one value.
	EXPECT_FALSE(invoked) << "not compiled inline";
	KivFreeCompileEnv(&env);
	((Interp *) interp)->compiledProc = NULL;
	// The locals created during compilation hang on the record on the stack, so they are released
	// here by hand. The next pointer is read before its node is freed, which is why the loop
	// header has no step of its own.
	for (CompiledLocal *localPtr = proc.firstLocal; localPtr != NULL;) {
	    CompiledLocal *nextPtr = localPtr->next;
	    Kiv_Free((char *) localPtr);
	    localPtr = nextPtr;
	}
    }
    Kiv_DeleteInterp(interp);
}

TEST(CompCmdsTest, ForeachListingMatchesItsFixture)
{
    // The body fails when run, since the first pass formats "12x" with %d, but only its listing
    // matters here. The text must match exactly, so a change in instruction choice or in the
    // layout of the listing means updating the fixture.
    EXPECT_EQ(ProcListing("foreach {a b} {1 2 3} c {x y} {format %d $a$b$c}"),
	    Fixture("disasm-foreach.txt"));
}

TEST(CompCmdsTest, DictForListingMatchesItsFixture)
{
    // Here too the call fails, on "a1" with %d, and the listing is still taken.
    EXPECT_EQ(ProcListing("dict for {k v} {a 1} {format %d $k$v}"),
	    Fixture("disasm-dictfor.txt"));
}

/* Errors inside inline bodies report their own line of the procedure. */
TEST(CompCmdsTest, InlineBodiesKeepTheirLines)
{
    const char *bodies[] = {
	"\n    foreach x {1} {\n\tset y 1\n\terror boom\n    }",
	"\n    for {set i 0} {$i < 1} {incr i} {\n\n\terror boom\n    }",
	"\n    lmap x {1} {\n\tset y 1\n\terror boom\n    }",
	"\n    set d {a 1}\n    dict update d a x {\n\terror boom\n    }",
	"\n    dict for {k v} {a 1} {\n\tset y 1\n\terror boom\n    }",
	"\n    set d {a 1}\n    dict with d {\n\terror boom\n    }",
    };
    for (const char *body : bodies) {
	SCOPED_TRACE(body);
	// Only the inline form is run, because an invoked loop command adds its own line of context to
	// the trace.
	Outcome compiled = RunScript(std::string("proc p {} {") + body
		+ "}; p", true);
	EXPECT_EQ(compiled.code, KIV_ERROR);
	// The failing command must be quoted directly after the message, showing that the error is
	// traced to the inner command and not to the loop or dict command around it.
	EXPECT_NE(compiled.errorInfo.find("boom\n    while executing\n"
		"\"error boom\"\n"), std::string::npos) << compiled.errorInfo;
	// The line counts from the start of the procedure; a count restarted inside the nested body
	// would give a smaller number, such as 3 for the first case.
	EXPECT_NE(compiled.errorInfo.find("(procedure \"p\" line 4)"),
		std::string::npos) << compiled.errorInfo;
    }
}
