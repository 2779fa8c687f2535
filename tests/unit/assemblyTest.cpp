/*
 * assemblyTest.cpp --
 *
 *	Tests of the assembler: programs it accepts and what they compute,
 *	in the command form and inline in procedure bodies; every error it
 *	reports, with the error codes and the lines named in the error
 *	information; the code it emits (jump widening, one- and four-byte
 *	forms); the reuse of the "assemblecode" form; and a generator of
 *	random programs that must either fail cleanly or run.
 */

#include "kivTest.h"
#include "kivCompile.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using kivtest::InterpTest;
using kivtest::Obj;
using kivtest::ScriptCase;
using kivtest::Str;

// The name is fully qualified so that it resolves from whatever namespace is current. It is
// spliced into procedure bodies and also into the expected error information, which quotes it
// back.
const std::string ASSEMBLE = "::kiv::unsupported::assemble";

// Gives the tests two routes into the assembler. Both return the interpreter's result as text and
// leave the completion status in `code`, so a test checks the text first and then `code`.
class AssemblyTest : public InterpTest {
  protected:
    /* Runs a text through the command form (the argument is not a literal
     * of compiled code, so it is assembled when the command runs). */
    std::string Assemble(const std::string &text) {
	Obj cmd(ASSEMBLE);
	Obj arg(text);
	Kiv_Obj *objv[] = {cmd, arg};
	code = Kiv_EvalObjv(interp, 2, objv, 0);
	return Result();
    }

    /* Runs a text as the literal argument in a procedure body, which
     * assembles it inline when the body is compiled. */
    std::string AssembleInline(const std::string &text) {
	// The text lands inside two levels of braces, so its own braces must balance. A case such as
	// "push {a b" can therefore only be given to Assemble. Each call redefines the same procedure,
	// replacing the one before.
	Eval("proc assembled {} {" + ASSEMBLE + " {" + text + "}}");
	// Creating the procedure has to succeed even when the text is a bad program, because errors of
	// inline assembly are held back until the procedure is called on the next line.
	EXPECT_EQ(code, KIV_OK) << Result();
	return Eval("assembled");
    }

    std::string Disassemble(const std::string &script) {
	Obj cmd("::kiv::unsupported::disassemble");
	Obj type("script");
	Obj arg(script);
	Kiv_Obj *objv[] = {cmd, type, arg};
	// The status is checked here and not stored in `code`, so a status left by an earlier run
	// survives. The interpreter's result, however, is replaced by the listing.
	EXPECT_EQ(Kiv_EvalObjv(interp, 3, objv, 0), KIV_OK) << Result();
	return Result();
    }
};

/* Repeats a text. */
std::string
Repeat(const std::string &text, int count)
{
    // A count of zero or less gives an empty text. The tests use the repeats as padding of known
    // byte length, to push jump targets out of range.
    std::string result;
    for (int i = 0; i < count; i++) {
	result += text;
    }
    return result;
}

/*
 * Accepted programs, in both forms.
 */

struct ProgramCase {
    // A program may end with one value on the stack, which becomes its result, or with none, which
    // gives an empty result.
    const char *text;
    const char *result;
};

// Counts differ in what they include. In "invokeStk 3" the command word is counted, in
// "lindexMulti 3" the list is counted along with its two indexes, but "dictGet 1" counts only the
// key and takes the dictionary besides. "over 2" copies the value two below the top, so a b c
// becomes a b c a and "concat 4" gives abca.
const std::vector<ProgramCase> programCases = {
    {"push 1; push 2; add", "3"},
    {"", ""},
    {"# only a comment\n", ""},
    {"push 6; push 7; mult; push 2; sub", "40"},
    {"push 7; push 2; div; push 7; push 2; mod; list 2", "3 1"},
    {"push 2; push 10; expon; push 3; lshift", "8192"},
    {"push 1; push 2; lt; push 2; push 2; ge; land; not", "0"},
    {"push a; push b; push c; over 2; concat 4", "abca"},
    {"push a; push b; push c; reverse 3; concat 3", "cba"},
    {"push a; dup; concat 2", "aa"},
    {"push {a b c}; listIndexImm end", "c"},
    {"push {a b c}; listIndexImm end-1", "b"},
    {"push {a b c}; listIndexImm 1", "b"},
    {"push {a b c}; listIndexImm -1", ""},
    {"push {a b c}; listIndexImm end+1", ""},
    {"push {a {b c}}; push 1; push 0; lindexMulti 3", "b"},
    {"push {a b c}; push 1; push X; lsetFlat 3", "a X c"},
    {"push {a b}; push c; list 1; listConcat", "a b c"},
    {"push {A*}; push abc; strmatch 1", "1"},
    {"push {A*}; push abc; strmatch 0", "0"},
    {"push {^A}; push abc; regexp yes", "1"},
    {"push {^A}; push abc; regexp no", "0"},
    {"push hello; strlen", "5"},
    {"push {a 1 b 2}; push b; dictGet 1", "2"},
    {"push {a 1 b 2}; push c; dictExists 1", "0"},
    {"push list; push x; push y; invokeStk 3", "x y"},
    {"push 1; jumpTrue yes; push no; jump done; label yes; push yes; "
	    "label done", "yes"},
    {"push 0; jumpTrue4 yes; push no; jump4 done; label yes; push yes; "
	    "label done", "no"},
    {"push 0; jumpFalse no; push yes; jump done; label no; push no; "
	    "label done", "no"},
    {"push b; jumpTable {a la b lb}; push none; jump end; label la; "
	    "push A; jump end; label lb; push B; label end", "B"},
    {"push z; jumpTable {a la b lb}; push none; jump end; label la; "
	    "push A; jump end; label lb; push B; label end", "none"},
    {"push 1; eval {expr {2 + 3}}; add", "6"},
    {"expr {3 * 4}", "12"},
    {"eval {}", ""},
    {"push 1; pop", ""},
    {"beginCatch handler\n"
	    "push error; push boom; invokeStk 2; pop\n"
	    "push fine; jump done\n"
	    "label handler\n"
	    "pushResult\n"
	    "label done\n"
	    "endCatch", "boom"},
    {"beginCatch handler\n"
	    "push fine; jump done\n"
	    "label handler\n"
	    "pushResult\n"
	    "label done\n"
	    "endCatch", "fine"},
    {"beginCatch h; eval {error evalboom}; jump d; label h; pushReturnCode; "
	    "label d; endCatch", "1"},
    {"beginCatch outer\n"
	    "  beginCatch inner\n"
	    "    push error; push inner-boom; invokeStk 2; pop\n"
	    "    push ok1; jump innerDone\n"
	    "  label inner\n"
	    "    pushResult\n"
	    "  label innerDone\n"
	    "  endCatch\n"
	    "  pop\n"
	    "  push error; push outer-boom; invokeStk 2; pop\n"
	    "  push ok2; jump outerDone\n"
	    "label outer\n"
	    "  pushResult\n"
	    "label outerDone\n"
	    "endCatch", "outer-boom"},
    {"push {a b}; eval list\\ x; listConcat", "a b x"},
};

TEST_F(AssemblyTest, CommandFormRunsAcceptedPrograms)
{
    for (const ProgramCase &c : programCases) {
	SCOPED_TRACE(c.text);
	EXPECT_EQ(Assemble(c.text), c.result);
	EXPECT_EQ(code, KIV_OK);
    }
}

// Runs the same table as the command form, so a program whose meaning depended on how it was
// assembled would fail in one of the two tests. New rows must be valid in both, which rules out
// local variables.
TEST_F(AssemblyTest, InlineFormRunsAcceptedPrograms)
{
    for (const ProgramCase &c : programCases) {
	SCOPED_TRACE(c.text);
	EXPECT_EQ(AssembleInline(c.text), c.result);
	EXPECT_EQ(code, KIV_OK);
    }
}

TEST_F(AssemblyTest, BackwardJumpsMakeLoops)
{
    // The variables are globals reached by name, since the command form has no local variables
    // here. The sum takes in i before i is incremented, so it adds 0+1+2+3+4+5 = 15 and the loop
    // ends when i becomes 6. The stack is empty at "top" on entry and after each jump back, as the
    // depth analysis demands.
    const char *text =
	    "push ::i; push 0; storeStk; pop\n"
	    "push ::s; push 0; storeStk; pop\n"
	    "label top\n"
	    "push ::s; push ::s; loadStk; push ::i; loadStk; add; storeStk\n"
	    "pop\n"
	    "push ::i; incrStkImm 1; push 5; le; jumpTrue top\n"
	    "push ::s; loadStk";
    EXPECT_EQ(Assemble(text), "15");
    // The program begins by setting both globals to 0, so the values left by the first run do not
    // affect this one.
    EXPECT_EQ(AssembleInline(text), "15");
}

TEST_F(AssemblyTest, LocalsOfAProcedureBody)
{
    // With a = 4, b becomes 5 and the result is 5 * 10 = 50. The argument a holds slot 0, and
    // "store b" makes the assembler create slot 1, which the listing checks below look for as %v0
    // and %v1.
    Eval("proc p {a} {" + ASSEMBLE + " {load a; push 1; add; store b; pop;"
	    " load b; push 10; mult}}");
    EXPECT_EQ(Eval("p 4"), "50");
    Eval("::kiv::unsupported::disassemble proc p");
    EXPECT_NE(Result().find("loadScalar1 %v0"), std::string::npos) << Result();
    EXPECT_NE(Result().find("storeScalar1 %v1"), std::string::npos);

    // Store, incrImm and lappend each leave the new value on the stack, hence the pop after each
    // one. Only the results of "exist x" and "load l" remain for "list 2".
    Eval("proc q {} {" + ASSEMBLE + " {push 5; store x; pop; incrImm x 3;"
	    " pop; push {a b}; store l; pop; push c; lappend l; pop;"
	    " exist x; load l; list 2}}");
    EXPECT_EQ(Eval("q"), "1 {a b c}");

    // The leading 1 asks for an error if the variable is missing. Here x exists and is removed
    // without complaint; in the next procedure it was never set, so the same instruction fails at
    // run time.
    Eval("proc r {} {set x 1; " + ASSEMBLE + " {unset 1 x; exist x}}");
    EXPECT_EQ(Eval("r"), "0");
    Eval("proc s {} {" + ASSEMBLE + " {unset 1 x}}");
    EXPECT_EQ(Eval("s"), "can't unset \"x\": no such variable");
    EXPECT_EQ(code, KIV_ERROR);
}

TEST_F(AssemblyTest, LocalIndexesAbove255UseTheFourByteForms)
{
    // The set commands come first so that v0 to v299 take slots 0 to 299 in order. Slot 299 is
    // past 255, the largest index one byte can hold.
    std::string body;
    for (int i = 0; i < 300; i++) {
	body += "set v" + std::to_string(i) + " " + std::to_string(i) + "\n";
    }
    Eval("proc big {} {" + body + ASSEMBLE + " {load v299; push 1; add}}");
    EXPECT_EQ(Eval("big"), "300");
    Eval("::kiv::unsupported::disassemble proc big");
    EXPECT_NE(Result().find("loadScalar4 %v299"), std::string::npos);

    // Unlike load, incr has no four-byte form to fall back on, so slot 299 is refused. The
    // procedure is still created and the error appears when it is called.
    Eval("proc big2 {} {" + body + ASSEMBLE + " {push 1; incr v299}}");
    EXPECT_EQ(Eval("big2"), "operand does not fit in one byte");
    EXPECT_EQ(ErrorCode(), "KIV ASSEM 1BYTE");
}

TEST_F(AssemblyTest, ManyWordsAndLiteralsUseTheFourByteForms)
{
    // The word "list" plus w0 to w298 makes 300 words, more than a one-byte count can hold. The
    // literals are numbered from 0 in order of appearance, so w298 is literal 299 and needs push4.
    // The command returns its 299 arguments as a list, whose length is the result.
    std::string text = "push list\n";
    for (int i = 0; i < 299; i++) {
	text += "push w" + std::to_string(i) + "\n";
    }
    text += "invokeStk 300; listLength";
    EXPECT_EQ(Assemble(text), "299");
    std::string listing = Disassemble(ASSEMBLE + " {" + text + "}");
    EXPECT_NE(listing.find("invokeStk4 300"), std::string::npos) << listing;
    EXPECT_NE(listing.find("push4 299"), std::string::npos);
}

/*
 * A jump over more than 127 bytes becomes a four-byte jump, and the code
 * after it moves by 3 bytes: 50 times push1 + pop is 150 bytes.
 */

TEST_F(AssemblyTest, LongJumpsAreWidened)
{
    // A short jump takes 2 bytes, so its distance would be 2 + 150 = 152, over the limit of 127.
    // The long form takes 5 bytes, which puts the target at 5 + 150 = 155.
    std::string text = "jump end\n" + Repeat("push x; pop\n", 50)
	    + "label end\npush ok";
    EXPECT_EQ(Assemble(text), "ok");
    std::string listing = Disassemble(ASSEMBLE + " {" + text + "}");
    EXPECT_NE(listing.find("(0) jump4 +155 \t# pc 155"), std::string::npos)
	    << listing;
    EXPECT_NE(listing.find("(155) push1"), std::string::npos);

    // The counterpart just inside the limit: 40 pairs take 120 bytes, and with the 2-byte jump the
    // distance is 122, so the short form has to be kept.
    std::string shortText = "jump end\n" + Repeat("push x; pop\n", 40)
	    + "label end\npush ok";
    listing = Disassemble(ASSEMBLE + " {" + shortText + "}");
    EXPECT_NE(listing.find("(0) jump1 +122 \t# pc 122"), std::string::npos)
	    << listing;
}

TEST_F(AssemblyTest, BackwardJumpsAreWidenedToo)
{
    // A counter starts at 0 and goes up by 1 for each pass while it is below 3, so the result is
    // 3. The padding leaves the counter untouched but puts 150 bytes between "top" and "start",
    // too far for a short jump in either direction.
    std::string text = "push 0; jump start\nlabel top\n"
	    + Repeat("push x; pop\n", 50) + "push 1; add\n"
	    + "label start\ndup; push 3; lt; jumpTrue top";
    EXPECT_EQ(Assemble(text), "3");
    std::string listing = Disassemble(ASSEMBLE + " {" + text + "}");
    EXPECT_NE(listing.find("jumpTrue4 -"), std::string::npos) << listing;
}

/*
 * Embedded scripts after a widened jump move with their block: their
 * loop ranges, their commands in the command map.
 */

TEST_F(AssemblyTest, EmbeddedScriptsMoveWithTheirBlock)
{
    // Its jump is too long for the short form, so whatever follows the pad is first emitted at one
    // offset and then shifted by the widening. Each procedure below puts something that records
    // code offsets behind it.
    std::string pad = "jump over\n" + Repeat("push x; pop\n", 50)
	    + "label over\n";
    // The loop adds 1, skips 2, adds 3 and stops at 4, giving 4. If the loop range were not
    // shifted with the code, continue and break would go to the wrong place.
    Eval("proc lp {} {" + ASSEMBLE + " {" + pad + "eval {set t 0; foreach i "
	    "{1 2 3 4} {if {$i == 2} continue; if {$i == 4} break; incr t $i};"
	    " set t}}}");
    EXPECT_EQ(Eval("lp"), "4");

    // The error information quotes the source of the failing command, found from the code offset,
    // so a command map left unshifted would quote the wrong command or none.
    Eval("proc ew {} {" + ASSEMBLE + " {" + pad
	    + "eval {set y 1; error widened}}}");
    EXPECT_EQ(Eval("ew"), "widened");
    EXPECT_NE(ErrorInfo().find("while executing\n\"error widened\""),
	    std::string::npos) << ErrorInfo();

    // Here the shifted piece is itself assembly with a catch, so its catch range has to move as
    // well for the handler to see the error.
    Eval("proc na {} {" + ASSEMBLE + " {" + pad + "eval {" + ASSEMBLE
	    + " {beginCatch h; push error; push inner; invokeStk 2; pop;"
	    " push no; jump d; label h; pushResult; label d; endCatch}}}}");
    EXPECT_EQ(Eval("na"), "inner");
    EXPECT_EQ(code, KIV_OK);
}

TEST_F(AssemblyTest, CatchAroundAnEmbeddedLoop)
{
    // The error is raised inside a loop that has its own range, and must pass out of it to the
    // assembly's catch. n is 4 when the condition n > 3 first holds.
    Eval("proc cl {} {" + ASSEMBLE + " {beginCatch h; eval {set n 0; "
	    "while 1 {incr n; if {$n > 3} {error n=$n}}}; jump d; label h; "
	    "pushResult; label d; endCatch}}");
    EXPECT_EQ(Eval("cl"), "n=4");
}

/*
 * A break or continue in an embedded script does not jump past the
 * assembly's code to a loop around it: the code is raised, so a catch in
 * the assembly sees it, and an uncaught one reaches the loop.
 */

TEST_F(AssemblyTest, EmbeddedBreakAndContinueRaiseTheirCodes)
{
    // The assembly's handler catches the continue in each of the 8 rounds and returns its code, 4,
    // so n ends at 8 and r at 4. The catch at the end checks that exception handling still works
    // after all those rounds: it must return 1 for the error.
    Eval("proc cc {} {set n 0; foreach i {1 2 3 4 5 6 7 8} {set r [" + ASSEMBLE
	    + " {beginCatch h; eval {incr n; continue}; jump d; label h;"
	    " pushReturnCode; label d; endCatch}]}; list $n $r [catch {error"
	    " x}]}");
    EXPECT_EQ(Eval("cc"), "8 4 1");
    EXPECT_EQ(code, KIV_OK);

    // Nothing in the assembly catches the break, so it travels out to the foreach and ends it in
    // the second round with n = 2.
    Eval("proc lb {} {set n 0; foreach i {1 2 3} {" + ASSEMBLE + " {eval"
	    " {incr n; if {$n == 2} break}; pop; push x}}; set n}");
    EXPECT_EQ(Eval("lb"), "2");
    Eval("::kiv::unsupported::disassemble proc lb");
    // This would fail if the break had been compiled as a four-byte jump out of the loop instead
    // of being raised.
    EXPECT_EQ(Result().find("jump4"), std::string::npos) << Result();
}

/*
 * Errors: messages and error codes, in the command form.
 */

TEST_F(AssemblyTest, ErrorsOfLines)
{
    // Operand limits are tried just outside their range where possible: a signed byte ends at
    // -128, so -129 fails, and a count byte ends at 255, so 256 fails. A count of 0 is wrong for
    // concat but not for list, which is why their messages differ. NULL as the error code means
    // that it is not compared.
    const std::vector<ScriptCase> cases = {
	{"push $x", KIV_ERROR, "assembly code may not contain substitutions",
		"KIV ASSEM NOSUBST"},
	{"$op 1", KIV_ERROR, "assembly code may not contain substitutions",
		"KIV ASSEM NOSUBST"},
	{"push", KIV_ERROR, "wrong # args: should be \"push value\"", NULL},
	{"add 1", KIV_ERROR, "wrong # args: should be \"add\"", NULL},
	{"expr", KIV_ERROR, "wrong # args: should be \"expr expression\"",
		NULL},
	{"eval", KIV_ERROR, "wrong # args: should be \"eval script\"", NULL},
	{"unset 1", KIV_ERROR,
		"wrong # args: should be \"unset boolean varName\"", NULL},
	{"incrImm x", KIV_ERROR,
		"wrong # args: should be \"incrImm varName imm8\"", NULL},
	{"jumpTable", KIV_ERROR, "wrong # args: should be \"jumpTable table\"",
		NULL},
	{"load x", KIV_ERROR, "cannot use this instruction to create a "
		"variable in a non-proc context", "KIV ASSEM LVT"},
	{"load a::b", KIV_ERROR, "variable \"a::b\" is not local",
		"KIV ASSEM NONLOCAL a::b"},
	{"push a; incrStkImm 200", KIV_ERROR,
		"operand does not fit in one byte", "KIV ASSEM 1BYTE"},
	{"push a; incrStkImm -129", KIV_ERROR,
		"operand does not fit in one byte", "KIV ASSEM 1BYTE"},
	{"concat 0", KIV_ERROR, "operand must be positive",
		"KIV ASSEM POSITIVE"},
	{"concat 256", KIV_ERROR, "operand does not fit in one byte",
		"KIV ASSEM 1BYTE"},
	{"invokeStk 0", KIV_ERROR, "operand must be positive",
		"KIV ASSEM POSITIVE"},
	{"dictGet -1", KIV_ERROR, "operand must be positive",
		"KIV ASSEM POSITIVE"},
	{"list -1", KIV_ERROR, "operand must be nonnegative",
		"KIV ASSEM NONNEGATIVE"},
	{"lsetFlat 1", KIV_ERROR, "operand must be >=2",
		"KIV ASSEM OPERAND>=2"},
	{"list x", KIV_ERROR, "expected integer but got \"x\"", NULL},
	{"strmatch maybe", KIV_ERROR, "expected boolean value but got "
		"\"maybe\"", NULL},
	{"listIndexImm x", KIV_ERROR, "bad index \"x\": must be "
		"integer?[+-]integer? or end?[+-]integer?", NULL},
	{"label a; label a", KIV_ERROR, "duplicate definition of label \"a\"",
		"KIV ASSEM DUPLABEL a"},
	{"push x; jumpTable {a}", KIV_ERROR,
		"jump table must have an even number of list elements",
		"KIV ASSEM BADJUMPTABLE"},
	{"push x; jumpTable {a l a l}; label l", KIV_ERROR,
		"duplicate entry in jump table for \"a\"",
		"KIV ASSEM DUPJUMPTABLEENTRY"},
	{"push x; jumpTable {a \"b c\"}", KIV_ERROR,
		"undefined label \"b c\"", "KIV ASSEM NOLABEL {b c}"},
	{"push {a b", KIV_ERROR, "missing close-brace", NULL},
    };
    for (const ScriptCase &c : cases) {
	SCOPED_TRACE(c.script);
	EXPECT_EQ(Assemble(c.script), c.result);
	EXPECT_EQ(code, c.code);
	if (c.errorCode != NULL) {
	    EXPECT_EQ(ErrorCode(), c.errorCode);
	}
    }
}

TEST_F(AssemblyTest, UnknownInstructionListsTheInstructions)
{
    std::string msg = Assemble("bogus");
    EXPECT_EQ(code, KIV_ERROR);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. Only the two ends of the instruction list are compared, and names can be added in
    // between without touching the test.
    EXPECT_EQ(msg.rfind("bad instruction \"bogus\": must be add, append, "
	    "appendArray, ", 0), 0u) << msg;
    EXPECT_NE(msg.find(", verifyDict, or yield"), std::string::npos);
    Assemble("Push 1");
    EXPECT_EQ(code, KIV_ERROR) << "names are matched exactly";
}

// These programs are well formed line by line and fail only when stack depths and catches are
// followed through the whole code.
struct AnalysisCase {
    const char *text;
    const char *message;
    const char *errorCode;
    const char *lines;			/* The block named in the error
					 * information. */
};

TEST_F(AssemblyTest, ErrorsOfTheAnalysis)
{
    const std::vector<AnalysisCase> cases = {
	{"pop", "stack underflow", "KIV ASSEM BADSTACK",
		"1 and end of assembly code"},
	{"push 1\npush 2", "stack is unbalanced on exit from the code "
		"(depth=2)", "KIV ASSEM BADSTACK",
		"1 and end of assembly code"},
	{"push 1\nlabel a\npop\npop", "stack underflow", "KIV ASSEM BADSTACK",
		"2 and end of assembly code"},
	{"push 1\njumpTrue l\npush x\nlabel l\npush y",
		"inconsistent stack depths on two execution paths",
		"KIV ASSEM BADSTACK", "4 and end of assembly code"},
	{"jump nowhere", "undefined label \"nowhere\"",
		"KIV ASSEM NOLABEL nowhere", "1 and 1"},
	{"beginCatch h\npush a\nlabel h\npush b", "catch still active on "
		"exit from assembly code", "KIV ASSEM UNCLOSEDCATCH",
		"3 and end of assembly code"},
	{"push 1\nendCatch", "endCatch without a corresponding beginCatch",
		"KIV ASSEM BADENDCATCH", "1 and 2"},
	{"push 1\njumpTrue inside\nbeginCatch h\nlabel inside\npush x\npop\n"
		"label h\nendCatch", "execution reaches an instruction in "
		"inconsistent exception contexts", "KIV ASSEM BADCATCH",
		"4 and 7"},
	{"beginCatch h\npush a\npop\nlabel h\npush 1\npush 2\nadd\nendCatch",
		"\"add\" instruction may not appear in a context where an "
		"exception has been caught and not disposed of.",
		"KIV ASSEM BADTHROW", "4 and 8"},
	{"beginCatch h\njump h\nlabel h\npush 1\njumpTrue e\nlabel e\n"
		"endCatch", "\"jumpTrue1\" instruction may not appear in a "
		"context where an exception has been caught and not disposed "
		"of.", "KIV ASSEM BADTHROW", "3 and 6"},
	{"push a\nbeginCatch h\npop\npush b\nlabel h\nendCatch\npop\npush c",
		"code pops stack below level of enclosing catch",
		"KIV ASSEM BADSTACKINCATCH", "3 and 5"},
    };
    for (const AnalysisCase &c : cases) {
	SCOPED_TRACE(c.text);
	EXPECT_EQ(Assemble(c.text), c.message);
	EXPECT_EQ(code, KIV_ERROR);
	EXPECT_EQ(ErrorCode(), c.errorCode);
	std::string lines = c.lines;
	std::string expected = c.message
		+ std::string("\n    in assembly code between lines ") + lines
		+ "\n    (\"" + ASSEMBLE + "\" body, line "
		+ lines.substr(0, lines.find(' ')) + ")";
	// Only the beginning is compared, leaving room for whatever further context is appended after
	// the body line.
	EXPECT_EQ(ErrorInfo().rfind(expected, 0), 0u) << ErrorInfo();
    }
}

TEST_F(AssemblyTest, ErrorInformationNamesTheFailingLine)
{
    Assemble("push 1\n\nbogus x y\npush 2");
    EXPECT_EQ(code, KIV_ERROR);
    EXPECT_NE(ErrorInfo().find("\n    while executing\n\"bogus x y\"\n    (\""
	    + ASSEMBLE + "\" body, line 3)"), std::string::npos)
	    << ErrorInfo();

    EXPECT_EQ(Eval(ASSEMBLE), "wrong # args: should be \"" + ASSEMBLE
	    + " bytecodeList\"");
}

TEST_F(AssemblyTest, InlineFormDefersItsErrorsToRunTime)
{
    Eval("proc bad {} {\n    " + ASSEMBLE + " {\n\tpush 1\n\tpush $x\n}}");
    ASSERT_EQ(code, KIV_OK) << "the procedure is created";
    EXPECT_EQ(Eval("bad"), "assembly code may not contain substitutions");
    EXPECT_EQ(code, KIV_ERROR);
    EXPECT_EQ(ErrorCode(), "KIV ASSEM NOSUBST");
    EXPECT_NE(ErrorInfo().find("(\"" + ASSEMBLE + "\" body, line 3)"),
	    std::string::npos) << ErrorInfo();

    Eval("proc bad2 {} {" + ASSEMBLE + " {incrImm x 200}}");
    EXPECT_EQ(Eval("bad2"), "operand does not fit in one byte");
    EXPECT_EQ(ErrorCode(), "KIV ASSEM 1BYTE");
}

/*
 * A failed inline assembly takes back everything it emitted, the commands
 * of embedded scripts included; the commands after it compile as usual.
 */

TEST_F(AssemblyTest, FailedInlineAssemblyLeavesTheBodyIntact)
{
    // The unknown instruction comes last, after padding, an embedded script and a jump table have
    // been handled, so there is plenty to take back. The embedded script must not run either,
    // which is why b is expected not to exist.
    Eval("proc f {} {set a 1; set r [catch {" + ASSEMBLE + " {"
	    + Repeat("push x; pop; ", 40) + "eval {set b 2}; jumpTable {a l}"
	    + "; bogus}} msg]; set c 3; list $r $msg $a $c "
	    "[info exists b]}");
    ASSERT_EQ(code, KIV_OK);
    std::string result = Eval("f");
    EXPECT_EQ(code, KIV_OK) << result;
    EXPECT_EQ(result.rfind("1 {bad instruction \"bogus\": must be ", 0), 0u)
	    << result;
    // These seven characters are the brace that closes the message, then a = 1, c = 3, and 0 for
    // the missing b. They show that the commands on both sides of the failed assembly ran.
    EXPECT_EQ(result.substr(result.size() - 7), "} 1 3 0");
}

/*
 * The "assemblecode" form is reused in the context it was made in, and
 * made again elsewhere.
 */

TEST_F(AssemblyTest, AssembledCodeIsReusedInItsContext)
{
    Obj cmd(ASSEMBLE);
    Obj text("push 1; push 2; add");
    Kiv_Obj *objv[] = {cmd, text};

    ASSERT_EQ(Kiv_EvalObjv(interp, 2, objv, 0), KIV_OK);
    ASSERT_NE(text->typePtr, nullptr);
    EXPECT_STREQ(text->typePtr->name, "assemblecode");
    // The address of the assembled code is kept to be compared after the second run. If it is
    // unchanged, the text was not assembled again.
    void *first = text->internalRep.twoPtrValue.ptr1;
    ASSERT_EQ(Kiv_EvalObjv(interp, 2, objv, 0), KIV_OK);
    EXPECT_EQ(text->internalRep.twoPtrValue.ptr1, first);
    EXPECT_EQ(Result(), "3");

    Eval("namespace eval ::other {}");
    Kiv_Namespace *nsPtr = Kiv_FindNamespace(interp, "::other", NULL, 0);
    ASSERT_NE(nsPtr, nullptr);
    Kiv_CallFrame frame;
    // Makes ::other the current namespace, so the same value is now evaluated in a context its
    // code was not made for. The frame is a local variable and has to be popped before the test
    // returns.
    ASSERT_EQ(Kiv_PushCallFrame(interp, &frame, nsPtr, 0), KIV_OK);
    EXPECT_EQ(Kiv_EvalObjv(interp, 2, objv, 0), KIV_OK);
    ByteCode *codePtr = (ByteCode *) text->internalRep.twoPtrValue.ptr1;
    // The namespace recorded in the code is checked instead of its address, because new code might
    // be placed where the old code was and an address would then prove nothing.
    EXPECT_EQ(codePtr->nsPtr, (Namespace *) nsPtr);
    Kiv_PopCallFrame(interp);
}

/*
 *----------------------------------------------------------------------
 *
 * The generator: random programs over the instructions the engine runs,
 * with random (sometimes invalid) operands and labels. Jumps only go
 * forward, so every program ends. Each must either fail with a message
 * or run to a result; the sanitizers watch for everything else.
 *
 *----------------------------------------------------------------------
 */

/* What the generator knows of an instruction: its operands and, for
 * choosing instructions that fit the stack, what it pops and pushes. */
enum GenOperand {
    // Each kind has a case in ProgramGenerator::Instruction that writes its operand text. A new
    // kind needs a case there, and also a place in the test for local variables if it names one.
    GEN_NONE, GEN_VALUE, GEN_LABEL, GEN_TABLE, GEN_BOOL, GEN_BOOL_VAR,
    GEN_SIMM8, GEN_INDEX, GEN_VAR, GEN_VAR_IMM8, GEN_SCRIPT, GEN_EXPR,
    GEN_COUNT				/* The count operands below. */
};

// For GEN_COUNT the popped total depends on the count written. dictGet has a smallest count of 1
// and an extra of 1, so "dictGet 2" pops two keys and the dictionary and pushes one value.
struct GenInst {
    const char *name;
    GenOperand operand;
    int consumed;			/* Values popped; for GEN_COUNT the
					 * smallest valid count. */
    int produced;			/* Values pushed. */
    int extra;				/* GEN_COUNT: values below the counted
					 * ones that it pops (dictGet) or
					 * reads (over). */
};

// The numbers only steer the choice of instructions and are not checked against the assembler, so
// a wrong one shifts the mix of programs instead of failing the test. A negative produced value
// makes Apply leave the depth alone. beginCatch and endCatch are written by methods of their own.
const GenInst genInsts[] = {
    {"add", GEN_NONE, 2, 1, 0}, {"append", GEN_VAR, 1, 1, 0},
    {"appendArray", GEN_VAR, 2, 1, 0}, {"appendArrayStk", GEN_NONE, 3, 1, 0},
    {"appendStk", GEN_NONE, 2, 1, 0}, {"beginCatch", GEN_LABEL, 0, 0, 0},
    {"bitand", GEN_NONE, 2, 1, 0}, {"bitnot", GEN_NONE, 1, 1, 0},
    {"bitor", GEN_NONE, 2, 1, 0}, {"bitxor", GEN_NONE, 2, 1, 0},
    {"concat", GEN_COUNT, 1, 1, 0}, {"coroName", GEN_NONE, 0, 1, 0},
    {"currentNamespace", GEN_NONE, 0, 1, 0},
    {"dictExists", GEN_COUNT, 1, 1, 1}, {"dictGet", GEN_COUNT, 1, 1, 1},
    {"div", GEN_NONE, 2, 1, 0}, {"dup", GEN_NONE, 1, 2, 0},
    {"endCatch", GEN_NONE, 0, 0, 0}, {"eq", GEN_NONE, 2, 1, 0},
    {"eval", GEN_SCRIPT, 0, 1, 0}, {"evalStk", GEN_NONE, 1, 1, 0},
    {"exist", GEN_VAR, 0, 1, 0}, {"existArray", GEN_VAR, 1, 1, 0},
    {"existArrayStk", GEN_NONE, 2, 1, 0}, {"existStk", GEN_NONE, 1, 1, 0},
    {"expon", GEN_NONE, 2, 1, 0}, {"expr", GEN_EXPR, 0, 1, 0},
    {"exprStk", GEN_NONE, 1, 1, 0}, {"ge", GEN_NONE, 2, 1, 0},
    {"gt", GEN_NONE, 2, 1, 0}, {"incr", GEN_VAR, 1, 1, 0},
    {"incrArray", GEN_VAR, 2, 1, 0}, {"incrArrayImm", GEN_VAR_IMM8, 1, 1, 0},
    {"incrArrayStk", GEN_NONE, 3, 1, 0},
    {"incrArrayStkImm", GEN_SIMM8, 2, 1, 0},
    {"incrImm", GEN_VAR_IMM8, 0, 1, 0}, {"incrStk", GEN_NONE, 2, 1, 0},
    {"incrStkImm", GEN_SIMM8, 1, 1, 0}, {"infoLevelArgs", GEN_NONE, 1, 1, 0},
    {"infoLevelNumber", GEN_NONE, 0, 1, 0}, {"invokeStk", GEN_COUNT, 1, 1, 0},
    {"jump", GEN_LABEL, 0, 0, 0}, {"jump4", GEN_LABEL, 0, 0, 0},
    {"jumpFalse", GEN_LABEL, 1, 0, 0}, {"jumpFalse4", GEN_LABEL, 1, 0, 0},
    {"jumpTable", GEN_TABLE, 1, 0, 0}, {"jumpTrue", GEN_LABEL, 1, 0, 0},
    {"jumpTrue4", GEN_LABEL, 1, 0, 0}, {"kivooIsObject", GEN_NONE, 1, 1, 0},
    {"kivooSelf", GEN_NONE, 0, 1, 0}, {"land", GEN_NONE, 2, 1, 0},
    {"lappend", GEN_VAR, 1, 1, 0}, {"lappendArray", GEN_VAR, 2, 1, 0},
    {"lappendArrayStk", GEN_NONE, 3, 1, 0}, {"lappendStk", GEN_NONE, 2, 1, 0},
    {"le", GEN_NONE, 2, 1, 0}, {"lindexMulti", GEN_COUNT, 1, 1, 0},
    {"list", GEN_COUNT, 0, 1, 0}, {"listConcat", GEN_NONE, 2, 1, 0},
    {"listIn", GEN_NONE, 2, 1, 0}, {"listIndex", GEN_NONE, 2, 1, 0},
    {"listIndexImm", GEN_INDEX, 1, 1, 0}, {"listLength", GEN_NONE, 1, 1, 0},
    {"listNotIn", GEN_NONE, 2, 1, 0}, {"load", GEN_VAR, 0, 1, 0},
    {"loadArray", GEN_VAR, 1, 1, 0}, {"loadArrayStk", GEN_NONE, 2, 1, 0},
    {"loadStk", GEN_NONE, 1, 1, 0}, {"lor", GEN_NONE, 2, 1, 0},
    {"lsetFlat", GEN_COUNT, 2, 1, 0}, {"lsetList", GEN_NONE, 3, 1, 0},
    {"lshift", GEN_NONE, 2, 1, 0}, {"lt", GEN_NONE, 2, 1, 0},
    {"mod", GEN_NONE, 2, 1, 0}, {"mult", GEN_NONE, 2, 1, 0},
    {"neq", GEN_NONE, 2, 1, 0}, {"nop", GEN_NONE, 0, 0, 0},
    {"not", GEN_NONE, 1, 1, 0}, {"over", GEN_COUNT, 0, -1, 1},
    {"pop", GEN_NONE, 1, 0, 0}, {"push", GEN_VALUE, 0, 1, 0},
    {"pushResult", GEN_NONE, 0, 1, 0}, {"pushReturnCode", GEN_NONE, 0, 1, 0},
    {"pushReturnOpts", GEN_NONE, 0, 1, 0}, {"regexp", GEN_BOOL, 2, 1, 0},
    {"resolveCmd", GEN_NONE, 1, 1, 0}, {"reverse", GEN_COUNT, 0, -1, 0},
    {"rshift", GEN_NONE, 2, 1, 0}, {"store", GEN_VAR, 1, 1, 0},
    {"storeArray", GEN_VAR, 2, 1, 0}, {"storeArrayStk", GEN_NONE, 3, 1, 0},
    {"storeStk", GEN_NONE, 2, 1, 0}, {"strcmp", GEN_NONE, 2, 1, 0},
    {"streq", GEN_NONE, 2, 1, 0}, {"strfind", GEN_NONE, 2, 1, 0},
    {"strindex", GEN_NONE, 2, 1, 0}, {"strlen", GEN_NONE, 1, 1, 0},
    {"strmap", GEN_NONE, 3, 1, 0}, {"strmatch", GEN_BOOL, 2, 1, 0},
    {"strneq", GEN_NONE, 2, 1, 0}, {"strrange", GEN_NONE, 3, 1, 0},
    {"strrfind", GEN_NONE, 2, 1, 0}, {"sub", GEN_NONE, 2, 1, 0},
    {"tryCvtToNumeric", GEN_NONE, 1, 1, 0}, {"uminus", GEN_NONE, 1, 1, 0},
    {"unset", GEN_BOOL_VAR, 0, 0, 0}, {"unsetArray", GEN_BOOL_VAR, 1, 0, 0},
    {"unsetArrayStk", GEN_BOOL, 2, 0, 0}, {"unsetStk", GEN_BOOL, 1, 0, 0},
    {"uplus", GEN_NONE, 1, 1, 0}, {"verifyDict", GEN_NONE, 1, 0, 0},
    {"yield", GEN_NONE, 1, 1, 0},
};

// The pool mixes numbers, lists, dictionaries, variable names and command names, so that an
// instruction meets both fitting and unfitting values. Values with spaces carry their own braces
// to stay one word on the line.
const char *const genValues[] = {
    "0", "1", "2", "-1", "7", "3.5", "abc", "{a b}", "{}", "x", "end",
    "{1 2 3}", "a(b)", "{a 1 b 2}", "list", "error", "llength", "break",
    "::x", "yes"
};
const char *const genVars[] = {"a", "b", "c"};
// Some scripts succeed, some fail while running, one does not parse, and two are nested
// assemblies, of which the last underflows its stack.
const char *const genScripts[] = {
    "{list a b}", "{error e}", "{}", "{set ::g 1}", "{expr {1/0}}",
    "{foreach i {1 2} {set j $i}}", "{catch {error x}}", "list\\ q",
    "{string length abc}", "{list \"a}",
    "{::kiv::unsupported::assemble {push 1; jumpTrue l; push 2; pop;"
	    " label l; beginCatch h; push a; pop; label h; endCatch}}",
    "{::kiv::unsupported::assemble {pop}}"
};
const char *const genExprs[] = {
    "{1 + 2}", "{1 / 0}", "{$::g}", "{\"a\" eq \"a\"}", "{1 +}", "{[list 1]}"
};
const char *const genIndexes[] = {"0", "1", "end", "end-1", "-1", "end+1",
    "x"};
const char *const genBools[] = {"0", "1", "yes", "maybe"};

/*
 * ProgramGenerator --
 *
 *	Builds one random program: a run of instructions chosen mostly to
 *	fit the simulated stack depth, with labels placed as it goes (most
 *	of them at the depth their first jump left). Jumps name labels not
 *	placed yet, which are placed before the end. Catches are mostly
 *	well formed: the handler label is placed at the catch's depth just
 *	before its endCatch, sometimes behind a jump that skips it. Now and
 *	then a line is plain wrong.
 */

class ProgramGenerator {
  public:
    // The seed fixes the whole sequence of programs, so a failing one comes up again at the same
    // position in the next run.
    explicit ProgramGenerator(unsigned seed) : rng(seed) {}

    // Clears everything belonging to the previous program but keeps the random generator running,
    // so each call continues the sequence.
    std::string Next(bool inProc) {
	text.clear();
	depth = 0;
	labelsPlaced = labelsNamed = numCatches = 0;
	labelDepths.clear();
	openCatches.clear();
	// Outside a procedure, one program in ten may still name local variables, to reach the error
	// for creating them there.
	localsAllowed = inProc || Chance(10);
	int length = Pick(14) + 1;
	for (int i = 0; i < length; i++) {
	    if (Chance(10)) {
		PlaceLabel();
	    } else if (Chance(150)) {
		Line("bogus 1");
	    } else if (Chance(150)) {
		Line("push $x");
	    } else if (Chance(40)) {
		// The 45 pairs take 3 bytes each, 135 in all, so any jump across this line exceeds 127
		// bytes and must be widened. The stack depth is the same afterwards.
		Line(Repeat("push 0; pop; ", 45));
	    } else {
		Instruction();
	    }
	}
	// Jumps may have named labels not placed yet, and a missing one would make the program be
	// refused as having an undefined label.
	while (labelsPlaced < labelsNamed) {
	    PlaceLabel();
	}
	// Open catches are ended from the innermost outwards. One time in ten per round the loop stops
	// early and leaves a catch active at the end, which the assembler must report.
	while (!openCatches.empty() && !Chance(10)) {
	    EndCatch();
	}
	// Depth 0 or 1 is acceptable at the end. Stopping early now and then leaves an unbalanced
	// stack on purpose.
	while (depth > 1 && !Chance(8)) {
	    Line("pop");
	    depth--;
	}
	return text;
    }

  private:
    /* A catch not yet ended: its handler label and the depth it began. */
    struct OpenCatch {
	int handler;
	int depth;
    };

    // The result lies between 0 and n - 1, so n must be positive. Chance(n) is true once in n
    // times on average.
    int Pick(int n) { return (int) (rng() % (unsigned) n); }
    bool Chance(int oneIn) { return Pick(oneIn) == 0; }
    template <size_t N> const char *From(const char *const (&pool)[N]) {
	return pool[Pick((int) N)];
    }
    void Line(const std::string &line) { text += line + "\n"; }

    /* Pops or pushes until the stack has the given depth. */
    void SetDepth(int wanted) {
	// Keeps the text and the simulated depth in step; at most one of the two loops does anything.
	for (; depth > wanted; depth--) {
	    Line("pop");
	}
	for (; depth < wanted; depth++) {
	    Line("push 0");
	}
    }

    void PlaceLabel() {
	// When no jump is waiting for a label, a new one is made up. Nothing will jump to it, but the
	// assembler still has to deal with a label there.
	if (labelsPlaced == labelsNamed) {
	    labelsNamed++;
	}
	auto it = labelDepths.find(labelsPlaced);
	// Code falling into the label should arrive with the same depth as the jump to it. One time in
	// ten this is left to chance, which can give inconsistent depths.
	if (it != labelDepths.end() && !Chance(10)) {
	    SetDepth(it->second);
	}
	Line("label L" + std::to_string(labelsPlaced++));
    }

    /* A label to jump to: one not placed yet, or now and then none. */
    std::string ForwardLabel(int depthThere) {
	if (Chance(100)) {
	    return "nowhere";
	}
	// Choosing among the next three unplaced labels is what keeps jumps forward and programs
	// finite. With 3 placed, a pick of 2 names L5 and raises labelsNamed to at least 6, so L3 and
	// L4 will be placed too.
	int label = labelsPlaced + Pick(3);
	labelsNamed = std::max(labelsNamed, label + 1);
	// emplace does not overwrite, so the first jump to a label decides the depth it is placed at.
	labelDepths.emplace(label, depthThere);
	return "L" + std::to_string(label);
    }

    void BeginCatch() {
	// The depth is saved because the handler is entered with the stack as it was here. H labels
	// have a numbering of their own and are placed by EndCatch, not by PlaceLabel.
	openCatches.push_back({numCatches, depth});
	Line("beginCatch H" + std::to_string(numCatches++));
    }

    void EndCatch() {
	if (openCatches.empty()) {
	    if (Chance(10)) {
		Line("endCatch");
	    }
	    return;
	}
	OpenCatch c = openCatches.back();
	openCatches.pop_back();
	std::string n = std::to_string(c.handler);
	// Brings the body back to the depth at which the catch began, so that falling into the handler
	// and arriving by exception agree.
	SetDepth(c.depth);
	bool skip = Chance(2);
	if (skip) {
	    Line("jump D" + n);
	}
	Line("label H" + n);
	// Each choice pushes one value and pops it again, so the depth at D is the same whether the
	// handler ran or was skipped.
	if (Chance(2)) {
	    Line(Chance(2) ? "pushResult; pop" : "pushReturnCode; pop");
	}
	if (skip) {
	    Line("label D" + n);
	}
	Line("endCatch");
    }

    /*
     * A count for an instruction that pops (or reads) that many values and
     * `extra` more: mostly what the stack has, now and then one too many or
     * one below the smallest valid count.
     */
    int Count(int min, int extra) {
	// 300 does not fit in one byte, so it tries either the four-byte form or the refusal of
	// instructions without one.
	if (Chance(200)) {
	    return 300;
	}
	if (Chance(30)) {
	    return min - 1;
	}
	// The values available for counting, after setting aside the extra ones. With depth 5, a
	// smallest count of 1 and one extra value, room is 4 and the count falls between 1 and 4. With
	// too little room the smallest count is used.
	int room = depth - extra;
	int count = room > min ? min + Pick(room - min + 1) : min;
	return Chance(20) ? count + 1 : count;
    }

    /* The depth an instruction needs. */
    static int Needs(const GenInst *instPtr) {
	return instPtr->consumed + (instPtr->operand == GEN_COUNT
		? instPtr->extra : 0);
    }

    /* The depth after an instruction, from what it pops and pushes. */
    void Apply(const GenInst *instPtr, int count) {
	int consumed = instPtr->consumed, produced = instPtr->produced;
	if (instPtr->operand == GEN_COUNT) {
	    consumed = count + (strcmp(instPtr->name, "over") ? instPtr->extra
		    : 0);
	    if (produced < 0) {
		consumed = produced = 0;
	    }
	}
	// An instruction may have been chosen although the stack was too shallow, so the depth is held
	// at 0 before adding what is pushed: add at depth 1 leaves 1.
	depth = std::max(0, depth - consumed) + produced;
    }

    // The qualified name is not a local variable, so one use in forty is refused by the assembler.
    const char *Var() { return Chance(40) ? "a::b" : From(genVars); }

    void Instruction() {
	const GenInst *instPtr;
	bool local;
	// Draws again until the instruction fits the depth and the use of locals, but lets a misfit
	// through once in 200 tries. The loop ends because some instructions, push among them, need
	// nothing on the stack.
	do {
	    instPtr = &genInsts[Pick((int) std::size(genInsts))];
	    local = instPtr->operand == GEN_VAR
		    || instPtr->operand == GEN_BOOL_VAR
		    || instPtr->operand == GEN_VAR_IMM8;
	} while ((Needs(instPtr) > depth || (local && !localsAllowed))
		&& !Chance(200));

	if (strcmp(instPtr->name, "beginCatch") == 0) {
	    BeginCatch();
	    return;
	}
	if (strcmp(instPtr->name, "endCatch") == 0) {
	    EndCatch();
	    return;
	}
	std::string line = instPtr->name;
	int count = 0;
	// The depth a jump carries to its target, after popping its condition or table key: jumpTrue
	// at depth 3 records 2, and a plain jump records 3.
	int after = std::max(0, depth - instPtr->consumed);
	switch (instPtr->operand) {
	case GEN_NONE:
	    break;
	case GEN_VALUE:
	    line += std::string(" ") + From(genValues);
	    break;
	case GEN_LABEL:
	    line += " " + ForwardLabel(after);
	    break;
	case GEN_TABLE:
	    // The optional extra word gives the table an odd number of elements, which the assembler
	    // has to refuse.
	    line += std::string(" {") + From(genValues) + " "
		    + ForwardLabel(after) + (Chance(30) ? " dangling" : "")
		    + "}";
	    break;
	case GEN_BOOL:
	    line += std::string(" ") + From(genBools);
	    break;
	case GEN_BOOL_VAR:
	    line += std::string(" ") + From(genBools) + " " + Var();
	    break;
	case GEN_COUNT:
	    // The count is kept for Apply, which needs the number actually written to work out the new
	    // depth.
	    count = Count(instPtr->consumed, instPtr->extra);
	    line += " " + std::to_string(count);
	    break;
	case GEN_SIMM8:
	    line += std::string(" ") + (Chance(20) ? "200" : "-3");
	    break;
	case GEN_INDEX:
	    line += std::string(" ") + From(genIndexes);
	    break;
	case GEN_VAR:
	    line += std::string(" ") + Var();
	    break;
	case GEN_VAR_IMM8:
	    line += std::string(" ") + Var() + (Chance(20) ? " 128" : " 5");
	    break;
	case GEN_SCRIPT:
	    line += std::string(" ") + From(genScripts);
	    break;
	case GEN_EXPR:
	    line += std::string(" ") + From(genExprs);
	    break;
	}
	Line(line);
	// Comes last because the operands above were chosen from the depth before the instruction.
	Apply(instPtr, count);
    }

    std::mt19937 rng;
    std::string text;
    int depth = 0;
    // Labels numbered below this are already in the text; those from here up to labelsNamed are
    // still owed. It never exceeds labelsNamed.
    int labelsPlaced = 0;
    int labelsNamed = 0;
    int numCatches = 0;
    bool localsAllowed = false;
    std::map<int, int> labelDepths;	/* Label -> depth its jump left. */
    std::vector<OpenCatch> openCatches;
};

TEST_F(AssemblyTest, RandomProgramsFailCleanlyOrRun)
{
    ProgramGenerator generator(20240611);
    int ran = 0, refused = 0, failed = 0;
    const int numPrograms = 20000;

    for (int i = 0; i < numPrograms; i++) {
	if (i % 200 == 0) {
	    /* A fresh interpreter now and then keeps the globals small. */
	    Kiv_DeleteInterp(interp);
	    interp = Kiv_CreateInterp();
	}
	// Odd rounds are assembled inline in a procedure and may use locals, even rounds go through
	// the command form. The next line has to test the same parity, or programs would be run in the
	// wrong setting.
	std::string text = generator.Next(i % 2 != 0);
	std::string result = i % 2 ? AssembleInline(text) : Assemble(text);
	SCOPED_TRACE(text);
	// KIV_BREAK is allowed because "break" is among the values and can be run as a command by a
	// generated program. It counts as having run.
	ASSERT_TRUE(code == KIV_OK || code == KIV_ERROR || code == KIV_BREAK)
		<< code;
	if (code != KIV_ERROR) {
	    ran++;
	    continue;
	}
	ASSERT_FALSE(result.empty());
	// The prefix separates programs the assembler refused with a code of its own from other
	// errors, such as a division by zero at run time.
	if (ErrorCode().rfind("KIV ASSEM ", 0) == 0) {
	    refused++;
	} else {
	    failed++;
	}
    }
    // Guards the generator more than the assembler: at least 4001 programs must run and 2001 fall
    // in each error group, so a change that made nearly all of them end the same way would be
    // noticed.
    EXPECT_GT(ran, numPrograms / 5);
    EXPECT_GT(refused, numPrograms / 10);
    EXPECT_GT(failed, numPrograms / 10);
}

} // namespace
