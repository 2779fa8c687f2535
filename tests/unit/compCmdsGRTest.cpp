/*
 * compCmdsGRTest.cpp --
 *
 *	Tests of the compile procedures of global, if, incr, the info and
 *	namespace subcommands, the list commands, regexp/regsub and return:
 *	every case runs compiled inline and invoked (the interpreter flag
 *	that turns inline compilation off), in a procedure body and at top
 *	level, and the outcomes must be the same; the disassembly shows that
 *	the forms meant to be compiled are; and the compiled forms keep the
 *	stack depth balanced.
 */

#include "kivCompile.h"
#include "kivTest.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

using kivtest::InterpTest;
using kivtest::Obj;
using kivtest::Str;

/*
 * Case --
 *
 *	A body run after a setup script. The expected result may be NULL
 *	(only the two forms are compared); so may the error code.
 */

struct Case {
    // Run through Kiv_EvalEx at global level in the same interpreter as the body, so the
    // variables, procedures and namespaces it makes are there when the body starts. It must finish
    // with KIV_OK. An empty string means no setup.
    const char *setup;			/* Global script run first. */
    // In the procedure run this text is pasted between the braces of a proc definition, so a lone
    // brace in it has to be backslash-escaped, as in "a \{". The body may also be repeated, with a
    // newline after each copy, so it has to make sense when run again.
    const char *body;			/* The commands under test. */
    // Compared only with the procedure run. At top level the compiled and invoked codes must agree
    // with each other, but neither is held to this value.
    int code;				/* Expected return code. */
    // Like the code, this is the value for one run inside procedure p; neither the top-level run
    // nor the threefold run is checked against it.
    const char *result;			/* Expected result, or NULL. */
    // Looked at only when the compiled procedure run ends in KIV_ERROR, so on a row that expects
    // success it has no effect.
    const char *errorCode;		/* Expected error code, or NULL. */
    // Rows normally give five values and take this default; a sixth value of false turns the
    // comparison off. Return code and result string are still compared between the forms in that
    // case.
    bool sameDetails = true;		/* errorCode and errorInfo must match
					 * between the forms (not so for
					 * errors inside bodies compiled
					 * inline, which are reported from
					 * where they happen). */
};

/*
 * Outcome --
 *
 *	What one run of a case left in its interpreter.
 */

struct Outcome {
    int code;				/* Return code. */
    std::string result;			/* Result string. */
    std::string errorCode;		/* errorCode ("" when unset). */
    std::string errorInfo;		/* errorInfo ("" when unset). */
};

// Proc wraps the body in a procedure without arguments and calls it, so plain variable names can
// become compiled locals. TopLevel evaluates the body as a script object in the global scope.
enum class Where { Proc, TopLevel };

// Fixture with two kinds of helper. RunCase and CheckBoth create and delete interpreters of their
// own, so cases cannot affect one another. Listing and CompiledDepth work in the interpreter
// inherited from InterpTest, where a procedure p defined by one call is replaced by the next.
class CompCmdsGRTest : public InterpTest {
  protected:
    /* Runs a case in a fresh interpreter. */
    Outcome RunCase(const Case &c, bool inlineCompile, Where where,
	    int repeat = 1) {
	// A new interpreter for each run keeps global state from leaking. With a shared one, the
	// top-level case "incr y", which relies on y being unset, would go on counting from the run
	// before.
	Kiv_Interp *ip = Kiv_CreateInterp();
	// The flag goes in before anything is evaluated, so the setup script and the definition of p
	// are handled under it as well as the body.
	if (!inlineCompile) {
	    ((Interp *) ip)->flags |= DONT_COMPILE_CMDS_INLINE;
	}
	EXPECT_EQ(Kiv_EvalEx(ip, c.setup, -1, 0), KIV_OK) << c.setup;
	std::string body;
	// The newline ends each copy as a command of its own, and the result is that of the last copy
	// to run. Variables carry over between the copies: "incr y" gives 1 with repeat 1 and 3 with
	// repeat 3.
	for (int i = 0; i < repeat; i++) {
	    body += std::string(c.body) + "\n";
	}
	int code;
	// The definition is checked separately from the call, so a body that cannot even be made into
	// a procedure is reported as such and not mistaken for an error of the command under test.
	if (where == Where::Proc) {
	    std::string def = "proc p {} {" + body + "}";
	    EXPECT_EQ(Kiv_EvalEx(ip, def.c_str(), -1, 0), KIV_OK) << def;
	    code = Kiv_EvalEx(ip, "p", -1, 0);
	} else {
	    Obj script(body);
	    code = Kiv_EvalObjEx(ip, script, 0);
	}
	Interp *iPtr = (Interp *) ip;
	// The strings are copied into the Outcome while the interpreter still owns the result and
	// error objects; after Kiv_DeleteInterp those pointers could no longer be read. An unset
	// errorCode or errorInfo is recorded as an empty string, so two runs that both left it unset
	// compare equal.
	Outcome outcome{code, Str(Kiv_GetObjResult(ip)),
		iPtr->errorCode ? Kiv_GetString(iPtr->errorCode) : "",
		iPtr->errorInfo ? Kiv_GetString(iPtr->errorInfo) : ""};
	Kiv_DeleteInterp(ip);
	return outcome;
    }

    /*
     * Each case, in both places, compiled and invoked: the same outcome,
     * and the expected one. Cases that succeed also run three times in a
     * row in one body, so that an unbalanced stack shows.
     */
    void CheckBoth(const std::vector<Case> &cases) {
	for (const Case &c : cases) {
	    for (Where where : {Where::Proc, Where::TopLevel}) {
		// Every case goes through the same EXPECT lines, so the trace with the place and the body
		// text is what tells which row failed.
		SCOPED_TRACE(std::string(where == Where::Proc ? "proc: "
			: "top: ") + c.body);
		Outcome compiled = RunCase(c, true, where);
		Outcome invoked = RunCase(c, false, where);
		EXPECT_EQ(compiled.code, invoked.code);
		EXPECT_EQ(compiled.result, invoked.result);
		// The rows are written for a call of p: "info level 0", for example, expects the word p.
		// At top level such a command may answer differently, so there the two forms are only
		// compared with each other.
		if (where == Where::Proc) {
		    EXPECT_EQ(compiled.code, c.code);
		    if (c.result != NULL) {
			EXPECT_EQ(compiled.result, c.result);
		    }
		}
		// Unlike the expected values, the error details are compared in both places. A row whose
		// error arises inside an inlined body opts out through sameDetails, because the trace then
		// depends on where the error was raised.
		if (compiled.code == KIV_ERROR && c.sameDetails) {
		    EXPECT_EQ(compiled.errorCode, invoked.errorCode);
		    EXPECT_EQ(compiled.errorInfo, invoked.errorInfo);
		}
		if (compiled.code == KIV_ERROR && c.errorCode != NULL
			&& where == Where::Proc) {
		    EXPECT_EQ(compiled.errorCode, c.errorCode);
		}
		// The threefold runs are compared only with each other, since c.result describes a single
		// pass. "lappend l a" expects "a" once but leaves "a a a" after three copies. Failing
		// cases are left out because the first copy would already end the body.
		if (where == Where::Proc && compiled.code == KIV_OK) {
		    Outcome thrice = RunCase(c, true, where, 3);
		    Outcome thriceInvoked = RunCase(c, false, where, 3);
		    EXPECT_EQ(thrice.code, thriceInvoked.code);
		    EXPECT_EQ(thrice.result, thriceInvoked.result);
		}
	    }
	}
    }

    /* The disassembly of `proc p {} body`. */
    std::string Listing(const std::string &body) {
	// The procedure is defined but not called, so variables such as $x in the body need not exist.
	// As in RunCase, the body sits between braces and must be balanced.
	Eval("proc p {} {" + body + "}");
	EXPECT_EQ(code, KIV_OK);
	std::string listing = Eval("::kiv::unsupported::disassemble proc p");
	EXPECT_EQ(code, KIV_OK) << listing;
	return listing;
    }

    // The pattern is an ECMAScript regular expression searched for anywhere in the listing.
    // Characters such as +, *, ?, parentheses and braces therefore need a backslash when meant
    // literally, doubled again for the C++ string, as in "incrStkImm \\+1".
    bool Has(const std::string &listing, const char *pattern) {
	return std::regex_search(listing, std::regex(pattern));
    }

    /*
     * The stack depth the compiler records after a script, compiled as a
     * procedure body or at top level: one value when every command's
     * compiled form is balanced.
     */
    int CompiledDepth(const std::string &script, Where where) {
	// A minimal stand-alone Proc for the compiler to add locals to. Zeroing it makes the list of
	// locals start out empty, so the loop at the end has nothing to free when no local was added.
	// It is attached to the interpreter before KivInitCompileEnv, so that the new environment is
	// set up for a procedure body; for top level it stays unattached.
	Proc proc;
	memset(&proc, 0, sizeof(proc));
	proc.refCount = 1;
	if (where == Where::Proc) {
	    ((Interp *) interp)->compiledProc = &proc;
	}
	CompileEnv env;
	KivInitCompileEnv(interp, &env, script.data(), (int) script.size(),
		NULL, 0);
	KivCompileScript(interp, script.data(), (int) script.size(), &env);
	// Read before KivFreeCompileEnv, which ends the life of the environment that holds the count.
	int depth = env.currStackDepth;
	KivFreeCompileEnv(&env);
	// The Proc lives on this function's stack, so the locals hung on it during compilation are
	// released by hand. The next pointer is fetched before its owner is freed.
	for (CompiledLocal *localPtr = proc.firstLocal; localPtr != NULL;) {
	    CompiledLocal *nextPtr = localPtr->next;
	    Kiv_Free((char *) localPtr);
	    localPtr = nextPtr;
	}
	return depth;
    }
};

/* ------------------------------------------------------------------------
 * if
 */

TEST_F(CompCmdsGRTest, IfBehavesAsInvoked)
{
    // The rows cover variable, constant and malformed conditions. "if tr" accepts an abbreviated
    // boolean and "{0 }" a constant with a trailing blank, while 08 and abc are errors. No clause
    // taken gives an empty result. Commands cut short after else, elseif or then must fail with
    // the same message in both forms, and the last row takes its condition from a variable, so its
    // text is unknown until run time.
    CheckBoth({
	{"", "set x 1; if {$x} {set r a} else {set r b}", KIV_OK, "a", NULL},
	{"", "set x 0; if {$x} {set r a} else {set r b}", KIV_OK, "b", NULL},
	{"", "set x 0; if {$x} {set r a} elseif {!$x} then {set r b} "
		"else {set r c}", KIV_OK, "b", NULL},
	{"", "set x 2; if {$x == 1} {set r 1} elseif {$x == 2} {set r 2} "
		"elseif {$x == 3} {set r 3}", KIV_OK, "2", NULL},
	{"", "set x 5; if {$x == 1} {set r 1} elseif {$x == 2} {set r 2}",
		KIV_OK, "", NULL},
	{"", "if 0 {error no}", KIV_OK, "", NULL},
	{"", "if 1 {set r yes} else {error no}", KIV_OK, "yes", NULL},
	{"", "if 0 {error no} elseif 1 {set r e} else {error no}", KIV_OK,
		"e", NULL},
	{"", "if false {error no} else {set r f}", KIV_OK, "f", NULL},
	{"", "if {0 } {set r n} else {set r o}", KIV_OK, "o", NULL},
	{"", "if tr {set r t} else {set r o}", KIV_OK, "t", NULL},
	{"", "if 08 {set r n}", KIV_ERROR, NULL, NULL},
	{"", "if 1 then {set r t}", KIV_OK, "t", NULL},
	{"", "set x 1; if {$x} then {set r t} else {}", KIV_OK, "t", NULL},
	{"", "set x 0; if {$x} {set r a} {set r implicit}", KIV_OK,
		"implicit", NULL},
	{"", "if {$nosuch} {set r a}", KIV_ERROR,
		"can't read \"nosuch\": no such variable", NULL, false},
	{"", "if {abc} {set r a}", KIV_ERROR, NULL, NULL},
	{"", "if {1 +} {set r a}", KIV_ERROR, NULL, NULL},
	{"", "set x 1; if {$x} {error boom}", KIV_ERROR, "boom", NULL,
		false},
	{"", "set x 1; if {$x} {set r a} else", KIV_ERROR, NULL, NULL},
	{"", "set x 1; if {$x}", KIV_ERROR, NULL, NULL},
	{"", "set x 1; if {$x} then", KIV_ERROR, NULL, NULL},
	{"", "set x 1; if {$x} {set r a} else {set r b} extra", KIV_ERROR,
		NULL, NULL},
	{"", "set x 1; if {$x} {set r a} elseif", KIV_ERROR, NULL, NULL},
	{"", "set c {$x}; set x 1; if $c {set r dyn}", KIV_OK, "dyn", NULL},
    });
}

/*
 * Bodies around the jump-widening thresholds: every jump of every clause
 * must still land where it should whatever the body sizes.
 */

TEST_F(CompCmdsGRTest, IfJumpsAcrossLongBodies)
{
    // The script's result names the clause taken and counts the increments, so a jump that lands
    // wrong changes it. With n = 30, x = 1 should give "one 30", x = 2 "two 60" because that
    // clause holds the body twice, and x = 3 "three 30". The sizes lie closest together from 27 to
    // 33 and from 38 to 41.
    for (int n : {1, 20, 27, 28, 29, 30, 31, 32, 33, 38, 39, 40, 41, 60}) {
	std::string body;
	for (int i = 0; i < n; i++) {
	    body += "incr a;";
	}
	for (int x : {1, 2, 3}) {
	    std::string script = "set a 0; set x " + std::to_string(x)
		    + "; if {$x == 1} {" + body + "set r one} elseif {$x == 2} {"
		    + body + body + "set r two} else {" + body + "set r three}"
		    + "; list $r $a";
	    // Case keeps only the pointer, so script must outlive the CheckBoth call; it does, being a
	    // local of the enclosing loop. The expected result is NULL, which leaves the comparison of
	    // the two forms as the check.
	    CheckBoth({{"", script.c_str(), KIV_OK, NULL, NULL}});
	}
    }
    // The 200 blanks make the source of the first body long without adding commands, so source
    // length and code length differ widely. The body holds 43 increments: q 1 counts a from 0 to
    // 43, and q 0 takes the else clause and returns "no".
    EXPECT_EQ(Eval("proc q {x} {set a 0; if {$x} {" + std::string(200,
	    ' ') + "incr a; incr a; incr a; incr a; incr a; incr a; incr a; "
	    "incr a; incr a; incr a; incr a; incr a; incr a; incr a; incr a; "
	    "incr a; incr a; incr a; incr a; incr a; incr a; incr a; incr a; "
	    "incr a; incr a; incr a; incr a; incr a; incr a; incr a; incr a; "
	    "incr a; incr a; incr a; incr a; incr a; incr a; incr a; incr a; "
	    "incr a; incr a; incr a; incr a} else {set a no}}; "
	    "list [q 1] [q 0]"), "43 no");
}

// With 40 increments in each body, both kinds of jump need the four-byte form: the conditional one
// that skips a body when its test fails, and the unconditional one that leaves the first body past
// the second.
TEST_F(CompCmdsGRTest, IfWidensJumpsOverLongBodies)
{
    std::string body;
    for (int i = 0; i < 40; i++) {
	body += "incr a;";
    }
    std::string listing = Listing("if {$x} {" + body + "} elseif {$y} {"
	    + body + "}");
    EXPECT_TRUE(Has(listing, "jumpFalse4")) << listing;
    EXPECT_TRUE(Has(listing, "jump4")) << listing;
}

// A constant condition is settled at compile time, and the clause not chosen must leave no trace.
// For "if 0 {set zz 1}" that means zz gets no local, hence "compiled locals 0"; for "if 1" no
// conditional jump remains either. The names are matched inside double quotes, so that plain body
// text cannot satisfy the pattern.
TEST_F(CompCmdsGRTest, IfCompilesOnlyWhatConstantsSelect)
{
    std::string listing = Listing("if 0 {set zz 1}");
    EXPECT_FALSE(Has(listing, "var \"zz\"|slot")) << listing;
    EXPECT_TRUE(Has(listing, "compiled locals 0")) << listing;

    listing = Listing("if 1 {set aa 1} else {set bb 1}");
    EXPECT_TRUE(Has(listing, "\"aa\"")) << listing;
    EXPECT_FALSE(Has(listing, "\"bb\"")) << listing;
    EXPECT_FALSE(Has(listing, "jumpFalse")) << listing;

    listing = Listing("if {$x} then {set aa 1} elseif {$y} {set bb 2}");
    EXPECT_TRUE(Has(listing, "jumpFalse1")) << listing;
    EXPECT_FALSE(Has(listing, "invokeStk")) << listing;

    // An unbraced $x makes the condition's text unknown until run time, so the whole command is
    // invoked. Its three words, if, the value of $x and the body, give the operand 3.
    listing = Listing("if $x {set aa 1}");
    EXPECT_TRUE(Has(listing, "push1 \\d+ \t# \"if\"")) << listing;
    EXPECT_TRUE(Has(listing, "invokeStk1 3")) << listing;
}

/* ------------------------------------------------------------------------
 * incr
 */

TEST_F(CompCmdsGRTest, IncrBehavesAsInvoked)
{
    // The increments lie on both sides of the one-byte limit, at 127 and 128, for scalars, array
    // elements and qualified names. An unset variable counts from 0, so "incr y" gives 1; 0x10
    // adds 16 to 5 and gives 21; 9999999999 needs more than 32 bits. Errors must name the bad
    // operand, whether it is the variable's value or the increment.
    CheckBoth({
	{"", "set x 5; incr x", KIV_OK, "6", NULL},
	{"", "set x 5; incr x 127", KIV_OK, "132", NULL},
	{"", "set x 5; incr x 128", KIV_OK, "133", NULL},
	{"", "set x 5; incr x -127", KIV_OK, "-122", NULL},
	{"", "set x 5; incr x 0x10", KIV_OK, "21", NULL},
	{"", "incr y", KIV_OK, "1", NULL},
	{"", "incr y 9999999999", KIV_OK, "9999999999", NULL},
	{"", "set x a; incr x", KIV_ERROR, "expected integer but got \"a\"",
		"KIV VALUE NUMBER"},
	{"", "set x a; incr x 200", KIV_ERROR, NULL, NULL},
	{"", "set x 1; incr x b", KIV_ERROR, "expected integer but got \"b\"",
		NULL},
	{"", "set x 1; incr x 1.5", KIV_ERROR, NULL, NULL},
	{"", "set a(k) 1; incr a(k) 2", KIV_OK, "3", NULL},
	{"", "set a(k) 1; incr a(k) 300", KIV_OK, "301", NULL},
	{"", "set k 1; set a($k) 4; incr a($k)", KIV_OK, "5", NULL},
	{"", "set k 1; set a($k) 4; incr a($k) b", KIV_ERROR, NULL, NULL},
	{"set ::gx 1", "incr ::gx 3", KIV_OK, "4", NULL},
	{"set ::gx 1", "incr ::gx 300", KIV_OK, "301", NULL},
	{"set ::ga(1) 1", "incr ::ga(1)", KIV_OK, "2", NULL},
	{"set ::ga(1) z", "incr ::ga(1)", KIV_ERROR, NULL, NULL},
	{"", "set n x; set x 1; incr $n 10", KIV_OK, "11", NULL},
	{"", "set n x; incr $n", KIV_OK, "1", NULL},
	{"", "set x 1; incr x 1 2", KIV_ERROR,
		"wrong # args: should be \"incr varName ?increment?\"", NULL},
	{"", "set a(1) 1; incr a", KIV_ERROR, NULL, NULL},
    });
}

// 127 is the largest value of a signed byte, so it fits into the instruction. 128 does not and is
// pushed as a literal for the form that takes the increment from the stack. The qualified name ::g
// has no local slot, so it is addressed by name, though its increment of 1 can still be immediate.
TEST_F(CompCmdsGRTest, IncrImmediateOnlyWithinOneByte)
{
    std::string listing = Listing("incr x 127");
    EXPECT_TRUE(Has(listing, "incrScalar1Imm %v0 \\+127")) << listing;
    listing = Listing("incr x 128");
    EXPECT_TRUE(Has(listing, "push1 \\d+ \t# \"128\"")) << listing;
    EXPECT_TRUE(Has(listing, "incrScalar1 %v0")) << listing;
    listing = Listing("incr a(k) -3");
    EXPECT_TRUE(Has(listing, "incrArray1Imm %v0 -3")) << listing;
    listing = Listing("incr ::g");
    EXPECT_TRUE(Has(listing, "incrStkImm \\+1")) << listing;
}

/* ------------------------------------------------------------------------
 * The list commands
 */

TEST_F(CompCmdsGRTest, LappendBehavesAsInvoked)
{
    // Without values to add, lappend returns the variable's string as it stands, so "a  b" keeps
    // both blanks; adding c and d rebuilds the list as "a b c d". A value that is no valid list
    // must fail with none, one or several values to add, since the compiled form may differ with
    // their number.
    CheckBoth({
	{"", "lappend l a", KIV_OK, "a", NULL},
	{"", "lappend l a b c", KIV_OK, "a b c", NULL},
	{"", "set l x; lappend l a {b c}", KIV_OK, "x a {b c}", NULL},
	{"", "lappend l", KIV_OK, "", NULL},
	{"", "set l {a  b}; lappend l", KIV_OK, "a  b", NULL},
	{"", "set l {a  b}; lappend l c d", KIV_OK, "a b c d", NULL},
	{"", "lappend a(x) 1", KIV_OK, "1", NULL},
	{"", "set a(x) 1; lappend a(x) 2 3", KIV_OK, "1 2 3", NULL},
	{"", "set l \"a \\{\"; lappend l b c", KIV_ERROR,
		"unmatched open brace in list", NULL},
	{"", "set l \"a \\{\"; lappend l b", KIV_ERROR, NULL, NULL},
	{"", "set l \"a \\{\"; lappend l", KIV_ERROR, NULL, NULL},
	{"set ::gl 1", "lappend ::gl 2 3", KIV_OK, "1 2 3", NULL},
	{"", "set a(1) 1; lappend a x", KIV_ERROR, NULL, NULL},
	{"", "set a(1) 1; lappend a x y", KIV_ERROR, NULL, NULL},
	{"", "set n l; lappend $n x y; set l", KIV_OK, "x y", NULL},
	{"", "lappend", KIV_ERROR,
		"wrong # args: should be \"lappend varName ?value ...?\"", NULL},
    });
}

// Expansion must always yield a properly formatted list, even when one argument is the only source
// of elements: {x  y} comes back as "x y", with one blank. The rows with an empty list before or
// after another one check that nothing is passed through unformatted in that case.
TEST_F(CompCmdsGRTest, ListBehavesAsInvoked)
{
    CheckBoth({
	{"", "list", KIV_OK, "", NULL},
	{"", "list a b {c d}", KIV_OK, "a b {c d}", NULL},
	{"", "list a\\ b \"c\\td\"", KIV_OK, "{a b} {c\td}", NULL},
	{"", "set x 1; list a $x", KIV_OK, "a 1", NULL},
	{"", "set l {x  y}; list {*}$l", KIV_OK, "x y", NULL},
	{"", "set l {x  y}; list a {*}$l b", KIV_OK, "a x y b", NULL},
	{"", "set l {}; list {*}$l", KIV_OK, "", NULL},
	{"", "set e {}; set l {p  q}; list {*}$e {*}$l", KIV_OK, "p q", NULL},
	{"", "set e {}; set l {p  q}; list {*}$l {*}$e", KIV_OK, "p q", NULL},
	{"", "set l {p q}; list {*}$l {*}$l x", KIV_OK, "p q p q x", NULL},
	{"", "list {*}{a b} c", KIV_OK, "a b c", NULL},
	{"", "list {*}[list] x", KIV_OK, "x", NULL},
	{"", "set l \"a \\{\"; list {*}$l", KIV_ERROR, NULL, NULL},
	{"", "set l \"a \\{\"; list x {*}$l", KIV_ERROR, NULL, NULL},
	{"", "list \\{", KIV_OK, "\\{", NULL},
	{"", "list {} {} [list]", KIV_OK, "{} {} {}", NULL},
    });
}

// When every word is known at compile time the result itself is, and one push of the text replaces
// the list instruction. With $x and {*}$y, the first two words are gathered by "list 2" and the
// expanded value is joined on by listConcat, so neither a call nor the general expansion is
// needed.
TEST_F(CompCmdsGRTest, ListOfKnownWordsIsOneLiteral)
{
    std::string listing = Listing("list a {b c}");
    EXPECT_TRUE(Has(listing, "push1 \\d+ \t# \"a \\{b c\\}\"")) << listing;
    EXPECT_FALSE(Has(listing, "\\) list ")) << listing;
    listing = Listing("list a $x {*}$y");
    EXPECT_TRUE(Has(listing, "list 2")) << listing;
    EXPECT_TRUE(Has(listing, "listConcat")) << listing;
    EXPECT_FALSE(Has(listing, "invokeStk|expandStart")) << listing;
}

// Indexes outside the list are not errors for lindex and lrange: end-5, end+1, -1 and 5 on three
// elements all find nothing. lreplace is stricter, and a start of 5 on {a b} is an error, yet an
// empty list with 0 is accepted. When the last index lies before the first, as in "0 end-5",
// nothing is removed, but {a  b} is still reformatted to "a b".
TEST_F(CompCmdsGRTest, ListReadersBehaveAsInvoked)
{
    CheckBoth({
	{"", "llength {a b c}", KIV_OK, "3", NULL},
	{"", "set l {a b}; llength $l", KIV_OK, "2", NULL},
	{"", "llength \"a \\{\"", KIV_ERROR, "unmatched open brace in list",
		NULL},
	{"", "llength", KIV_ERROR, NULL, NULL},

	{"", "lindex {a b c} 1", KIV_OK, "b", NULL},
	{"", "lindex {a b c} end", KIV_OK, "c", NULL},
	{"", "lindex {a b c} end-1", KIV_OK, "b", NULL},
	{"", "lindex {a b c} end-5", KIV_OK, "", NULL},
	{"", "lindex {a b c} end+1", KIV_OK, "", NULL},
	{"", "lindex {a b c} -1", KIV_OK, "", NULL},
	{"", "lindex {a b c} 5", KIV_OK, "", NULL},
	{"", "lindex {a b c} 1+1", KIV_OK, "c", NULL},
	{"", "lindex {a b c} 0x1", KIV_OK, "b", NULL},
	{"", "lindex {a {b c}} 1 0", KIV_OK, "b", NULL},
	{"", "lindex {a {b c}} {1 0}", KIV_OK, "b", NULL},
	{"", "lindex {a {b {c d}}} 1 1 end", KIV_OK, "d", NULL},
	{"", "set i 2; lindex {a b c} $i", KIV_OK, "c", NULL},
	{"", "lindex {a  b c}", KIV_OK, "a  b c", NULL},
	{"", "lindex \"a \\{\" 0", KIV_ERROR, NULL, NULL},
	{"", "lindex {a b} x", KIV_ERROR, NULL, NULL},
	{"", "lindex", KIV_ERROR, NULL, NULL},

	{"", "lrange {a b c d} 1 2", KIV_OK, "b c", NULL},
	{"", "lrange {a b c d} end-1 end", KIV_OK, "c d", NULL},
	{"", "lrange {a  b} 0 end", KIV_OK, "a b", NULL},
	{"", "lrange {a b c} 2 1", KIV_OK, "", NULL},
	{"", "lrange {a b c} 0 10", KIV_OK, "a b c", NULL},
	{"", "lrange {a b} -1 end", KIV_OK, "a b", NULL},
	{"", "set i 1; lrange {a b c} $i end", KIV_OK, "b c", NULL},
	{"", "lrange \"a \\{\" 0 1", KIV_ERROR, NULL, NULL},
	{"", "lrange {a b} 0", KIV_ERROR, NULL, NULL},

	{"", "lreplace {a b c} 0 0", KIV_OK, "b c", NULL},
	{"", "lreplace {a b c} 0 1", KIV_OK, "c", NULL},
	{"", "lreplace {a b c} 0 10", KIV_OK, "", NULL},
	{"", "lreplace {a b c} 0 end", KIV_OK, "", NULL},
	{"", "lreplace {a b c} 0 end-1", KIV_OK, "c", NULL},
	{"", "lreplace {a b c} 0 end-5", KIV_OK, "a b c", NULL},
	{"", "lreplace {a  b} 0 end-5", KIV_OK, "a b", NULL},
	{"", "lreplace {a b c} end end", KIV_OK, "a b", NULL},
	{"", "lreplace {a b c} end-1 end", KIV_OK, "a", NULL},
	{"", "lreplace {a b c} end-5 end", KIV_OK, "", NULL},
	{"", "lreplace {a b c} 1 2", KIV_OK, "a", NULL},
	{"", "lreplace {a b c} 1 end", KIV_OK, "a", NULL},
	{"", "lreplace {a b} 5 end", KIV_ERROR,
		"list doesn't contain element 5", "KIV OPERATION LREPLACE BADIDX"},
	{"", "lreplace {} 0 end", KIV_OK, "", NULL},
	{"", "lreplace {} 0 0", KIV_OK, "", NULL},
	{"", "lreplace \"a \\{\" 0 end", KIV_ERROR, NULL, NULL},
	{"", "lreplace \"a \\{\" 0 0", KIV_ERROR, NULL, NULL},
	{"", "lreplace {a b c} 0 0 x", KIV_OK, "x b c", NULL},
    });
}

// Constant indexes such as end-1 go into the instruction, but -1 does not and uses listIndex with
// the index on the stack. The operand of lindexMulti counts the list and its two indexes, which
// makes 3.
TEST_F(CompCmdsGRTest, ListReadersUseImmediateIndexes)
{
    std::string listing = Listing("lindex $l end-1");
    EXPECT_TRUE(Has(listing, "listIndexImm end-1")) << listing;
    listing = Listing("lindex $l -1");
    EXPECT_FALSE(Has(listing, "listIndexImm")) << listing;
    EXPECT_TRUE(Has(listing, "listIndex \\s")) << listing;
    listing = Listing("lindex $l 1 2");
    EXPECT_TRUE(Has(listing, "lindexMulti 3")) << listing;
    listing = Listing("lrange $l 1 end");
    EXPECT_TRUE(Has(listing, "listRangeImm 1 end")) << listing;

    // Removing elements from one end is the same as keeping a range: "0 0" keeps 1 to end, and
    // "end-1 end" keeps 0 to end-2. Removing "0 end" keeps nothing, but a malformed list must
    // still be an error, and the listing must show listLength. "1 2" lies in the middle and is
    // invoked with its four words.
    listing = Listing("lreplace $l 0 0");
    EXPECT_TRUE(Has(listing, "listRangeImm 1 end")) << listing;
    listing = Listing("lreplace $l 0 end");
    EXPECT_TRUE(Has(listing, "listLength")) << listing;
    EXPECT_FALSE(Has(listing, "invokeStk")) << listing;
    listing = Listing("lreplace $l end-1 end");
    EXPECT_TRUE(Has(listing, "listRangeImm 0 end-2")) << listing;
    listing = Listing("lreplace $l 1 2");
    EXPECT_TRUE(Has(listing, "invokeStk1 4")) << listing;
}

// lassign returns the elements left over, fills missing ones with empty strings and assigns from
// left to right, so with "a a" the second value wins. The row with "[set l {p q}]" fixes an order:
// the list is read after the other words are evaluated, so element 0 of the new {p q} is replaced,
// giving "{p q} q".
TEST_F(CompCmdsGRTest, ListWritersBehaveAsInvoked)
{
    CheckBoth({
	{"", "lassign {1 2 3} a b; list $a $b", KIV_OK, "1 2", NULL},
	{"", "lassign {1 2 3} a b", KIV_OK, "3", NULL},
	{"", "lassign {1 2 3} a b c", KIV_OK, "", NULL},
	{"", "lassign {1} a b; list $a $b", KIV_OK, "1 {}", NULL},
	{"", "lassign {1 2} a(x) b; list $a(x) $b", KIV_OK, "1 2", NULL},
	{"", "set k x; lassign {1 2} a($k) b; list $a(x) $b", KIV_OK, "1 2",
		NULL},
	{"", "set n v; lassign {1 2} $n; set v", KIV_OK, "1", NULL},
	{"", "lassign {x y z} a a; set a", KIV_OK, "y", NULL},
	{"set ::ga 0", "lassign {7 8} ::ga; set ::ga", KIV_OK, "7", NULL},
	{"", "lassign \"a \\{\" a", KIV_ERROR, NULL, NULL},
	{"", "lassign {a  b}", KIV_OK, "a b", NULL},
	{"", "set a(1) 1; lassign {p q} a", KIV_ERROR, NULL, NULL},

	{"", "set l {a b c}; lset l 1 x", KIV_OK, "a x c", NULL},
	{"", "set l {a {b c}}; lset l 1 0 x", KIV_OK, "a {x c}", NULL},
	{"", "set l {a {b c}}; lset l {1 1} y", KIV_OK, "a {b y}", NULL},
	{"", "set l {a b}; lset l z", KIV_OK, "z", NULL},
	{"", "set l {a b}; lset l end+1 c", KIV_OK, NULL, NULL},
	{"", "lset undef 0 x", KIV_ERROR,
		"can't read \"undef\": no such variable", NULL, false},
	{"", "set l {a b}; lset l 5 x", KIV_ERROR, NULL, NULL},
	{"", "set l {a b}; lset l q x", KIV_ERROR, NULL, NULL},
	{"", "set a(k) {1 2}; lset a(k) 0 z", KIV_OK, "z 2", NULL},
	{"", "set a(k) {1 2}; lset a(k) 0 0 z", KIV_OK, "z 2", NULL},
	{"", "set k k; set a(k) {1 2}; lset a($k) end z", KIV_OK, "1 z",
		NULL},
	{"", "set n l; set l {1 2}; lset $n end q", KIV_OK, "1 q", NULL},
	{"set ::gl2 {1 2}", "lset ::gl2 0 9", KIV_OK, "9 2", NULL},
	{"set ::gb(k) {1 2}", "lset ::gb(k) 1 z", KIV_OK, "1 z", NULL},
	{"set ::gb(k) {1 2}", "set k k; lset ::gb($k) 1 1 z", KIV_OK, NULL,
		NULL},
	{"", "set l {a b}; lset l 0 [set l {p q}]", KIV_OK, "{p q} q", NULL},
	{"", "set l {a b}; lset l", KIV_ERROR, NULL, NULL},
    });
}

// One index uses lsetList; with two, lsetFlat takes 4 stack items: the indexes 1 and 2, the value
// x and the current list. "lassign $l a b" picks elements by immediate index and returns the rest
// as the range from 2 to end. lappend with two values first asks whether the variable exists, then
// joins the lists.
TEST_F(CompCmdsGRTest, ListWritersCompileInline)
{
    std::string listing = Listing("lset l 1 x");
    EXPECT_TRUE(Has(listing, "lsetList")) << listing;
    listing = Listing("lset l 1 2 x");
    EXPECT_TRUE(Has(listing, "lsetFlat 4")) << listing;
    listing = Listing("lassign $l a b");
    EXPECT_TRUE(Has(listing, "listIndexImm 1")) << listing;
    EXPECT_TRUE(Has(listing, "listRangeImm 2 end")) << listing;
    listing = Listing("lappend l a b");
    EXPECT_TRUE(Has(listing, "existScalar")) << listing;
    EXPECT_TRUE(Has(listing, "listConcat")) << listing;
    EXPECT_FALSE(Has(listing, "invokeStk")) << listing;
}

/*
 * Locals beyond the one-byte index range: the four-byte forms, and the
 * by-name forms where an instruction has no four-byte form (incr).
 */

TEST_F(CompCmdsGRTest, LocalsBeyondOneByteIndexes)
{
    // The variables are set in order, so v0 to v299 take local slots 0 to 299 and the number in a
    // name is also its slot. One byte reaches only to 255, which leaves v298 and v299 beyond it.
    std::string many;
    for (int i = 0; i < 300; i++) {
	many += "set v" + std::to_string(i) + " " + std::to_string(i) + "; ";
    }
    std::vector<std::string> bodies = {
	many + "incr v299 5",
	many + "incr v299 500",
	many + "lappend v299 a b; lappend v298 c",
	many + "lassign {p q} v298 v299; list $v298 $v299",
	many + "set v299 {1 2}; lset v299 0 x",
	many + "info exists v299",
    };
    for (const std::string &body : bodies) {
	CheckBoth({{"", body.c_str(), KIV_OK, NULL, NULL}});
    }
    // Both fallbacks show in one listing: incr works on v299 by name through the stack, while
    // storing into the same local uses the four-byte slot number.
    std::string listing = Listing(many + "incr v299; lset v299 0 x");
    EXPECT_TRUE(Has(listing, "incrStkImm \\+1")) << listing;
    EXPECT_TRUE(Has(listing, "storeScalar4 %v299")) << listing;
}

/* ------------------------------------------------------------------------
 * return
 */

TEST_F(CompCmdsGRTest, ReturnBehavesAsInvoked)
{
    // The expected values are what the caller of p sees. A break or continue code that leaves p
    // becomes an error, and code 5 is reported as a bad code. A later option overrides an earlier
    // one, so "-options {-code error} -code ok" succeeds; a lone "-code" is the result, not an
    // option. "set r [return inner]" leaves p from inside the nested command, before the outer
    // return is reached.
    CheckBoth({
	{"", "return x", KIV_OK, "x", NULL},
	{"", "return", KIV_OK, "", NULL},
	{"", "return -level 0 x", KIV_OK, "x", NULL},
	{"", "return -level 0 -code error x", KIV_ERROR, "x", NULL},
	{"", "return -code error -errorcode {A B} msg", KIV_ERROR, "msg",
		"A B"},
	{"", "return -code error msg", KIV_ERROR, "msg", "NONE"},
	{"", "return -code break", KIV_ERROR,
		"invoked \"break\" outside of a loop", NULL},
	{"", "return -code continue x", KIV_ERROR,
		"invoked \"continue\" outside of a loop", NULL},
	{"", "return -code 5 x", KIV_ERROR, "command returned bad code: 5",
		NULL},
	{"", "return -code return x", KIV_OK, "x", NULL},
	{"", "return -level 2 x", KIV_OK, "x", NULL},
	{"", "return -options {-options {-code error}} m", KIV_ERROR, "m",
		NULL},
	{"", "set o {-options {-code error}}; return -options $o m",
		KIV_ERROR, "m", NULL},
	{"", "return -options {-code error -errorcode X} m", KIV_ERROR, "m",
		"X"},
	{"", "set o {-code error -errorcode Y}; return -options $o m",
		KIV_ERROR, "m", "Y"},
	{"", "set c error; return -code $c m", KIV_ERROR, "m", NULL},
	{"", "set c error; return -code $c", KIV_ERROR, "", NULL},
	{"", "return -code bogus x", KIV_ERROR, NULL, NULL},
	{"", "return -level -1 x", KIV_ERROR, NULL, NULL},
	{"", "set l -1; return -level $l x", KIV_ERROR, NULL, NULL},
	{"", "return -errorinfo foo -code error m", KIV_ERROR, "m", NULL},
	{"", "return -code error -errorinfo foo -errorcode {P Q} m",
		KIV_ERROR, "m", "P Q"},
	{"", "return -options {-code error} -code ok m", KIV_OK, "m", NULL},
	{"", "return -options \"a \\{\" m", KIV_ERROR, NULL, NULL},
	{"", "return -foo bar m", KIV_OK, "m", NULL},
	{"", "return -code", KIV_OK, "-code", NULL},
	{"", "foreach i {1 2 3} {if {$i == 2} {return $i}}; return none",
		KIV_OK, "2", NULL},
	{"", "set r [return inner]; return outer", KIV_OK, "inner", NULL},
	{"", "list [catch {return x} r] $r", KIV_OK, "2 x", NULL},
    });
}

// With constant options everything is worked out at compile time: "-code error" and the default
// level give the operands +1 and 1, and the error code goes into a literal. "return -level 0 x"
// only yields its value, so it needs neither a return instruction nor a call of its four words.
TEST_F(CompCmdsGRTest, ReturnFormsInTheCode)
{
    std::string listing = Listing("return -code error -errorcode E msg");
    EXPECT_TRUE(Has(listing, "returnImm \\+1 1")) << listing;
    EXPECT_TRUE(Has(listing, "-errorcode E")) << listing;
    EXPECT_FALSE(Has(listing, "invokeStk")) << listing;

    listing = Listing("return -level 0 x; set y");
    EXPECT_FALSE(Has(listing, "returnImm|invokeStk1 4")) << listing;

    // A plain return in a procedure pushes its value and ends the code with done, even inside an
    // if body; the pattern wants the two instructions on adjacent lines.
    listing = Listing("if {$x} {return a}; set y 1");
    EXPECT_TRUE(Has(listing, "\"a\"\n +\\(\\d+\\) done")) << listing;

    // With a variable code the options are collected into a list at run time. They come before the
    // result in the source and are evaluated in that order, so reverse 2 swaps the two values into
    // the order returnStk takes.
    listing = Listing("set c $x; return -code $c m");
    EXPECT_TRUE(Has(listing, "list 2 \n[^\n]*\n[^\n]*reverse 2 \n"
	    "[^\n]*returnStk")) << listing;
    // The value of $o is known only at run time, so it is paired with the word -options by "list
    // 2" and left to be interpreted when the command runs.
    listing = Listing("return -options $o m");
    EXPECT_TRUE(Has(listing, "\"-options\"\n[^\n]*\n[^\n]*list 2 ")) << listing;
}

/* ------------------------------------------------------------------------
 * global, namespace upvar
 */

TEST_F(CompCmdsGRTest, GlobalBehavesAsInvoked)
{
    // The local name is the last part of a qualified one, so "global a::b" links b. Linking the
    // same name twice is harmless, but a local that already has a value, a missing namespace or an
    // array element is an error. A name held in $n is known only at run time and must still link
    // correctly.
    CheckBoth({
	{"set ::g 5", "global g; set g", KIV_OK, "5", NULL},
	{"set ::g 5", "global g; set g 7; set ::g", KIV_OK, "7", NULL},
	{"", "global g h; set h 1; set g 2; list $::g $::h", KIV_OK, "2 1",
		NULL},
	{"namespace eval a {variable b 3}", "global a::b; set b", KIV_OK, "3",
		NULL},
	{"namespace eval a {variable b 3}", "global ::a::b; set b", KIV_OK,
		"3", NULL},
	{"", "set g 1; global g", KIV_ERROR,
		"variable \"g\" already exists", NULL},
	{"", "global nsx::y", KIV_ERROR, NULL, NULL},
	{"", "global a(1)", KIV_ERROR, NULL, NULL},
	{"set ::g 1", "set n g; global $n; set g", KIV_OK, "1", NULL},
	{"", "global", KIV_OK, "", NULL},
	{"set ::g 5", "global g g; set g", KIV_OK, "5", NULL},
    });
}

// Names come in pairs of source and local. No pair at all is accepted and an incomplete pair is an
// error, but the namespace must exist either way. A source variable that does not exist yet is
// created by the first write through the link, as the row with fresh shows.
TEST_F(CompCmdsGRTest, NamespaceUpvarBehavesAsInvoked)
{
    CheckBoth({
	{"namespace eval nu {variable v 1}", "namespace upvar nu v w; set w",
		KIV_OK, "1", NULL},
	{"namespace eval nu {variable v 1}",
		"namespace upvar nu v w; set w 5; set ::nu::v", KIV_OK, "5",
		NULL},
	{"namespace eval nu {variable v 1; variable u 2}",
		"namespace upvar ::nu v w u x; list $w $x", KIV_OK, "1 2",
		NULL},
	{"namespace eval nu {}", "namespace upvar nu fresh w; set w 3; "
		"set ::nu::fresh", KIV_OK, "3", NULL},
	{"", "namespace upvar nosuch v w", KIV_ERROR, NULL, NULL},
	{"", "namespace upvar nosuch", KIV_ERROR, NULL, NULL},
	{"namespace eval nu {}", "namespace upvar nu", KIV_OK, "", NULL},
	{"namespace eval nu {variable v 1}", "set w 1; namespace upvar nu v w",
		KIV_ERROR, "variable \"w\" already exists", NULL},
	{"namespace eval nu {variable v 1}", "namespace upvar nu v", KIV_ERROR,
		NULL, NULL},
	{"namespace eval nu {variable v 1}",
		"set n w; namespace upvar nu v $n; set w", KIV_OK, "1", NULL},
    });
}

// The namespace is pushed once and stays on the stack for all links: between "nsupvar %v0" and
// "nsupvar %v1" the pattern allows only the push of the next name, "h". A second push of the
// namespace would break the match.
TEST_F(CompCmdsGRTest, LinksCompileToNsupvar)
{
    std::string listing = Listing("global g h");
    EXPECT_TRUE(Has(listing, "nsupvar %v0[^\n]*\n[^\n]*push1[^\n]*\"h\"\n"
	    "[^\n]*nsupvar %v1")) << listing;
    EXPECT_FALSE(Has(listing, "invokeStk")) << listing;
    listing = Listing("namespace upvar ::x a b c d");
    EXPECT_TRUE(Has(listing, "nsupvar %v0")) << listing;
    EXPECT_TRUE(Has(listing, "nsupvar %v1")) << listing;
    EXPECT_FALSE(Has(listing, "invoke")) << listing;
}

/* ------------------------------------------------------------------------
 * The info subcommands
 */

TEST_F(CompCmdsGRTest, InfoSubcommandsBehaveAsInvoked)
{
    // The level rows rely on p being called from the global level, so the current level is 1, and
    // both "info level 0" and "info level 1" give the call's words, here just p. Unsetting a
    // variable must make it count as missing again. The command rows mix exact qualified names,
    // which may be resolved directly, with patterns such as ::se? that need a search.
    CheckBoth({
	{"", "set x 1; info exists x", KIV_OK, "1", NULL},
	{"", "info exists y", KIV_OK, "0", NULL},
	{"", "set a(1) 1; list [info exists a] [info exists a(1)] "
		"[info exists a(2)]", KIV_OK, "1 1 0", NULL},
	{"", "set k 1; set a(1) 1; info exists a($k)", KIV_OK, "1", NULL},
	{"set ::ge 1", "info exists ::ge", KIV_OK, "1", NULL},
	{"set ::gf(x) 1", "list [info exists ::gf(x)] [info exists ::gf(y)]",
		KIV_OK, "1 0", NULL},
	{"", "set n x; set x 1; info exists $n", KIV_OK, "1", NULL},
	{"", "set x 1; unset x; info exists x", KIV_OK, "0", NULL},
	{"", "info exists", KIV_ERROR, NULL, NULL},

	{"", "info level", KIV_OK, "1", NULL},
	{"", "info level 0", KIV_OK, "p", NULL},
	{"", "info level 1", KIV_OK, "p", NULL},
	{"", "set n 0; info level $n", KIV_OK, "p", NULL},
	{"", "info level -1", KIV_ERROR, "bad level \"-1\"",
		"KIV LOOKUP STACK_LEVEL -1"},
	{"", "info level 5", KIV_ERROR, "bad level \"5\"", NULL},
	{"", "info level abc", KIV_ERROR, NULL, NULL},
	{"", "info level 1 2", KIV_ERROR, NULL, NULL},

	{"", "info commands ::set", KIV_OK, "::set", NULL},
	{"", "info commands ::nosuch", KIV_OK, "", NULL},
	{"proc ::my {} {}", "info commands ::my", KIV_OK, "::my", NULL},
	{"proc {::a b} {} {}", "info commands {::a b}", KIV_OK, "{::a b}",
		NULL},
	{"namespace eval nc {proc q {} {}}", "info commands ::nc::q", KIV_OK,
		"::nc::q", NULL},
	{"", "info commands set", KIV_OK, "set", NULL},
	{"", "info commands ::se?", KIV_OK, "::set", NULL},
	{"", "llength [info commands]", KIV_OK, NULL, NULL},
	{"", "info commands a b", KIV_ERROR, NULL, NULL},

	{"", "info coroutine", KIV_OK, "", NULL},
    });
}

// Only an exact qualified name can be answered by resolveCmd. The pattern se* may match several
// commands, so it goes to the full implementation under ::kiv::info::commands.
TEST_F(CompCmdsGRTest, InfoSubcommandsCompileInline)
{
    std::string listing = Listing("info exists x");
    EXPECT_TRUE(Has(listing, "existScalar %v0")) << listing;
    listing = Listing("info exists a($k)");
    EXPECT_TRUE(Has(listing, "existArray %v0")) << listing;
    listing = Listing("info exists ::g");
    EXPECT_TRUE(Has(listing, "existStk")) << listing;
    listing = Listing("list [info level] [info level 0]");
    EXPECT_TRUE(Has(listing, "infoLevelNumber")) << listing;
    EXPECT_TRUE(Has(listing, "infoLevelArgs")) << listing;
    listing = Listing("info commands ::set");
    EXPECT_TRUE(Has(listing, "resolveCmd")) << listing;
    EXPECT_FALSE(Has(listing, "invoke")) << listing;
    listing = Listing("info commands se*");
    EXPECT_TRUE(Has(listing, "\"::kiv::info::commands\"")) << listing;
    listing = Listing("info coroutine");
    EXPECT_TRUE(Has(listing, "coroName")) << listing;
}

/* ------------------------------------------------------------------------
 * The namespace subcommands
 */

TEST_F(CompCmdsGRTest, NamespaceSubcommandsBehaveAsInvoked)
{
    // A vector and not a literal list, because rows for the name-splitting commands are added
    // below. "namespace code" leaves a script that is already wrapped unchanged, and "namespace
    // which" accepts abbreviated options such as -c but no unknown or overlong ones.
    std::vector<Case> cases = {
	{"", "namespace current", KIV_OK, "::", NULL},
	{"", "namespace current x", KIV_ERROR, NULL, NULL},
	{"", "namespace code {set x 1}", KIV_OK, "::namespace inscope :: "
		"{set x 1}", NULL},
	{"", "namespace code {::namespace inscope :: x}", KIV_OK,
		"::namespace inscope :: x", NULL},
	{"", "namespace code {::namespace inscope }", KIV_OK, NULL, NULL},
	{"", "set s {a b}; namespace code $s", KIV_OK,
		"::namespace inscope :: {a b}", NULL},
	{"", "namespace which set", KIV_OK, "::set", NULL},
	{"", "namespace which -command set", KIV_OK, "::set", NULL},
	{"", "namespace which -c set", KIV_OK, "::set", NULL},
	{"", "namespace which nosuch", KIV_OK, "", NULL},
	{"set ::wv 1", "namespace which -variable wv", KIV_OK, "::wv", NULL},
	{"", "namespace which -foo x", KIV_ERROR, NULL, NULL},
	{"", "namespace which -commandx x", KIV_ERROR, NULL, NULL},
	{"", "namespace which", KIV_ERROR, NULL, NULL},
	{"", "namespace tail", KIV_ERROR,
		"wrong # args: should be \"namespace tail string\"", NULL},
    };
    // The generated scripts need an owner, since Case holds plain pointers. The vector is filled
    // completely before the loop further down takes any c_str(), because growing it may move its
    // strings and leave earlier pointers dangling.
    std::vector<std::string> nameScripts;
    // The names try runs of one to five colons at the start, middle and end, an empty name, and
    // characters that take more than one byte in UTF-8. Each is split once as a literal and once
    // through a variable, since a known word can be handled differently from one computed at run
    // time.
    for (const char *name : {"::a::b::c", "a:b", "a:::b", "a::", "", "::a",
	    ":::", "::", "a::b", "::::a::::b", "a", "\u00e9::\u00fc",
	    "x:::::", ":a"}) {
	nameScripts.push_back(std::string("list [namespace qualifiers {")
		+ name + "}] [namespace tail {" + name + "}]");
	nameScripts.push_back(std::string("set s {") + name
		+ "}; list [namespace qualifiers $s] [namespace tail $s]");
    }
    for (const std::string &script : nameScripts) {
	cases.push_back({"", script.c_str(), KIV_OK, NULL, NULL});
    }
    // A few splits with known answers, so that both forms cannot agree on a wrong one. Three
    // colons count as a single separator, so a:::b has the qualifiers a, and a name that ends in a
    // separator has an empty tail.
    cases.push_back({"", "list [namespace qualifiers ::a::b::c] "
	    "[namespace tail ::a::b::c] [namespace qualifiers a:::b] "
	    "[namespace tail a::]", KIV_OK, "::a::b c a {}", NULL});
    CheckBoth(cases);

    // The cases above all run in the global namespace; here the procedure belongs to nsq, so the
    // results must name that namespace and not "::".
    Eval("namespace eval nsq {proc p {} {list [namespace current] "
	    "[namespace code x] [namespace which p]}}");
    EXPECT_EQ(Eval("nsq::p"), "::nsq {::namespace inscope ::nsq x} ::nsq::p");
}

// "list 4" comes from "namespace code", which builds ::namespace, inscope, the current namespace
// and the script; the outer list has five elements. The name splitting is done with string search
// and range instructions. A script that already begins with the inscope wording is not wrapped
// inline but goes through invokeReplace.
TEST_F(CompCmdsGRTest, NamespaceSubcommandsCompileInline)
{
    std::string listing = Listing("list [namespace current] "
	    "[namespace code {a b}] [namespace which -command x] "
	    "[namespace qualifiers $x] [namespace tail $x]");
    EXPECT_FALSE(Has(listing, "invoke")) << listing;
    EXPECT_TRUE(Has(listing, "currentNamespace")) << listing;
    EXPECT_TRUE(Has(listing, "list 4")) << listing;
    EXPECT_TRUE(Has(listing, "resolveCmd")) << listing;
    EXPECT_TRUE(Has(listing, "strrfind")) << listing;
    EXPECT_TRUE(Has(listing, "strrange")) << listing;
    listing = Listing("namespace code {::namespace inscope :: x}");
    EXPECT_TRUE(Has(listing, "invokeReplace")) << listing;
}

/* ------------------------------------------------------------------------
 * regexp and regsub
 */

TEST_F(CompCmdsGRTest, RegexpBehavesAsInvoked)
{
    // Several patterns can be answered without the regexp engine, and these rows check that the
    // shortcut gives the same answer. An empty pattern matches everything, yet its string word
    // must still be evaluated, or "[incr n]" would leave n at 0. A variable pattern without --
    // might hold an option, as the row with -all shows, so it cannot be assumed to be a pattern.
    CheckBoth({
	{"", "regexp {^abc$} abc", KIV_OK, "1", NULL},
	{"", "regexp {^abc$} abcd", KIV_OK, "0", NULL},
	{"", "regexp abc xabcx", KIV_OK, "1", NULL},
	{"", "regexp abc xabx", KIV_OK, "0", NULL},
	{"", "regexp -nocase ABC xabcx", KIV_OK, "1", NULL},
	{"", "regexp -nocase {^ABC$} abc", KIV_OK, "1", NULL},
	{"", "regexp -nocase {x+} XX", KIV_OK, "1", NULL},
	{"", "regexp {x+} XX", KIV_OK, "0", NULL},
	{"", "regexp {a.c} abc", KIV_OK, "1", NULL},
	{"", "regexp {^a.*b$} axxb", KIV_OK, "1", NULL},
	{"", "regexp {\\d+} a12", KIV_OK, "1", NULL},
	{"", "regexp {a\\.c} abc", KIV_OK, "0", NULL},
	{"", "regexp {a\\*c} a*c", KIV_OK, "1", NULL},
	{"", "regexp {} anything", KIV_OK, "1", NULL},
	{"", "set n 0; regexp {} [incr n]; set n", KIV_OK, "1", NULL},
	{"", "regexp x {}", KIV_OK, "0", NULL},
	{"", "regexp -- -x a-xb", KIV_OK, "1", NULL},
	{"", "regexp -nocase -- -X a-xb", KIV_OK, "1", NULL},
	{"", "regexp -x a", KIV_ERROR, NULL, NULL},
	{"", "regexp -noc x x", KIV_ERROR, NULL, NULL},
	{"", "regexp -nocase x", KIV_ERROR, NULL, NULL},
	{"", "set r {^a}; regexp $r abc", KIV_OK, "1", NULL},
	{"", "set r -all; regexp $r x", KIV_ERROR, NULL, NULL},
	{"", "set r {^a}; regexp -- $r abc", KIV_OK, "1", NULL},
	{"", "set r {(}; regexp -- $r abc", KIV_ERROR, NULL, NULL},
	{"", "regexp {(} x", KIV_ERROR, NULL, NULL},
	{"", "regexp {a(b)c} abc m; set m", KIV_OK, "abc", NULL},
	{"", "regexp abc", KIV_ERROR, NULL, NULL},
	{"", "set s XABC; regexp -nocase abc $s", KIV_OK, "1", NULL},
    });
}

// Plain text replacement is right only if neither the pattern nor the replacement has special
// characters. Matches are taken from left to right without overlap, so aa in aaa gives "ba"; {^x}
// may change only the first x; and & in the replacement stands for the match, turning axbx into
// "axxbxx" with {&&}.
TEST_F(CompCmdsGRTest, RegsubBehavesAsInvoked)
{
    CheckBoth({
	{"", "regsub -all x axbxc y", KIV_OK, "aybyc", NULL},
	{"", "regsub -all ab abab c", KIV_OK, "cc", NULL},
	{"", "regsub -all aa aaa b", KIV_OK, "ba", NULL},
	{"", "regsub -all x abc y", KIV_OK, "abc", NULL},
	{"", "regsub -all -- x axb y", KIV_OK, "ayb", NULL},
	{"", "regsub -all -- -x a-xb y", KIV_OK, "ayb", NULL},
	{"", "regsub -all {x} axbx {&&}", KIV_OK, "axxbxx", NULL},
	{"", "regsub -all x axbx {\\0}", KIV_OK, "axbx", NULL},
	{"", "regsub -all {^x} xax y", KIV_OK, "yax", NULL},
	{"", "regsub -all {a\\.b} xa.by q", KIV_OK, "xqy", NULL},
	{"", "regsub -all {.} abc z", KIV_OK, "zzz", NULL},
	{"", "regsub -all x a y v; set v", KIV_OK, "a", NULL},
	{"", "regsub x axbx y", KIV_OK, "aybx", NULL},
	{"", "set s axa; regsub -all x $s {}", KIV_OK, "aa", NULL},
	{"", "regsub -all -x a y", KIV_ERROR, NULL, NULL},
	{"", "regsub -all {(} a y", KIV_ERROR, NULL, NULL},
    });
}

// The cheapest form that fits is expected. A pattern anchored at both ends with no special
// characters is a string comparison; a.c becomes the glob *a?c*, with stars on both sides because
// it is not anchored. x+ has no glob equivalent and keeps the regexp instruction, whose operand is
// 11 with -nocase and 3 without.
TEST_F(CompCmdsGRTest, RegexpFormsInTheCode)
{
    std::string listing = Listing("regexp {^abc$} $s");
    EXPECT_TRUE(Has(listing, "streq")) << listing;
    EXPECT_FALSE(Has(listing, "invoke|regexp \\+")) << listing;
    listing = Listing("regexp {a.c} $s");
    EXPECT_TRUE(Has(listing, "\"\\*a\\?c\\*\"")) << listing;
    EXPECT_TRUE(Has(listing, "strmatch \\+0")) << listing;
    listing = Listing("regexp -nocase abc $s");
    EXPECT_TRUE(Has(listing, "strmatch \\+1")) << listing;
    listing = Listing("regexp -nocase {x+} $s");
    EXPECT_TRUE(Has(listing, "regexp \\+11")) << listing;
    listing = Listing("regexp {x+} $s");
    EXPECT_TRUE(Has(listing, "regexp \\+3")) << listing;

    // A literal pattern and replacement turn into a string map. The & in {&&} is special, so that
    // command is invoked with its five words.
    listing = Listing("regsub -all {x} $s y");
    EXPECT_TRUE(Has(listing, "strmap")) << listing;
    EXPECT_FALSE(Has(listing, "invoke")) << listing;
    listing = Listing("regsub -all {x} $s {&&}");
    EXPECT_TRUE(Has(listing, "invokeStk1 5")) << listing;
}

/* ------------------------------------------------------------------------
 * Stack balance
 */

TEST_F(CompCmdsGRTest, CompiledFormsLeaveOneValue)
{
    // These commands are only compiled, so the variables, namespaces and commands they name need
    // not exist. The list takes in forms that choose different code for the same command, such as
    // incr with 1 and 200 or lset with no, one and two indexes.
    const char *commands[] = {
	"if {$x} {set a 1} elseif {$y} {set b 2} else {set c 3}",
	"if 0 {a}", "if 1 {a} else {b}", "if {$x} {a}",
	"incr x", "incr x 200", "incr a($k)", "incr $n 5",
	"lappend l a", "lappend l a b", "lappend l", "lappend a(x) 1",
	"list", "list a b", "list $a {*}$b c {*}$d",
	"llength $l", "lindex $l", "lindex $l 1", "lindex $l $i",
	"lindex $l 1 2", "lrange $l 1 end", "lreplace $l 0 0",
	"lreplace $l 0 end", "lreplace $l end end", "lassign $l a b(c) $d",
	"lset l x", "lset l 1 x", "lset l 1 2 x", "lset a(b) 1 x",
	"lset $n 1 x", "lset ::g($k) 1 x",
	"return -code error -errorcode E m", "return -level 0 x",
	"return -code $c x", "return -options $o x",
	"global g h", "namespace upvar ::n a b c d",
	"info exists x", "info exists a($k)", "info exists $n",
	"info level", "info level $n", "info commands ::set",
	"info coroutine", "namespace current", "namespace code {a b}",
	"namespace which -command x", "namespace qualifiers $x",
	"namespace tail $x", "regexp {^abc$} $s", "regexp -nocase {x+} $s",
	"regexp {} $s", "regexp -- $r $s", "regsub -all x $s y",
    };
    for (const char *command : commands) {
	SCOPED_TRACE(command);
	// Two copies in a row expose a wrong depth: the first value is popped between the commands and
	// the second stays, which leaves 1. A form that left two values would end at 3, one extra from
	// each copy.
	std::string script = std::string(command) + "\n" + command;
	EXPECT_EQ(CompiledDepth(script, Where::Proc), 1);
	EXPECT_EQ(CompiledDepth(script, Where::TopLevel), 1);
    }
}

} // namespace
