/*
 * regexpCmdTest.cpp --
 *
 *	Script-level tests of `regexp`, `regsub` and `lsearch -regexp`: every
 *	switch, the match variables and the -inline and -indices forms, the
 *	substitutions of subSpec, -command, -start with end-relative and out
 *	of range indices, text beyond ASCII, the literal shortcut of
 *	`regsub -all`, pattern values that are also the string or subSpec, and
 *	the error messages with their codes.
 */

#include "kivTest.h"

#include <string>

namespace {

using kivtest::Obj;
using kivtest::Str;

/* A script that must succeed, and its result. */
struct Case {
    // The C++ compiler takes one level of backslashes first, so "\\d" here reaches the interpreter
    // as \d, and braces in the script pass it on to the expression unchanged. The cases of one
    // test run in order in one interpreter: variables and procs left by one script are still there
    // for the next.
    const char *script;
    // Compared as text, so a script that ends in list must be matched in list form: an empty
    // element is written {} and an element with spaces is braced.
    const char *result;
};

// Fixture that adds regexp and regsub to the interpreter of InterpTest. Tables of successful
// scripts go through CheckCases; failing scripts go through Error, followed by ErrorCode for the
// machine-readable part.
class RegexpCmdTest : public kivtest::InterpTest {
  protected:
    void SetUp() override
    {
	// The registrations below use the inherited interp, so the base set-up has to come first.
	InterpTest::SetUp();
	KivInitListStringCmds(interp);
	Kiv_CreateObjCommand(interp, "regexp", Kiv_RegexpObjCmd, NULL, NULL);
	Kiv_CreateObjCommand(interp, "regsub", Kiv_RegsubObjCmd, NULL, NULL);
    }

    // Reads the -errorcode entry from the interpreter's return options. It describes the script
    // that failed last, so call it right after Error and before another script runs.
    std::string ErrorCode()
    {
	Obj options(Kiv_GetReturnOptions(interp, KIV_ERROR));
	Obj key("-errorcode");
	Kiv_Obj *codePtr;

	// EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
	// used in a function that returns a string.
	EXPECT_EQ(KIV_OK, Kiv_DictObjGet(NULL, options, key, &codePtr));
	return codePtr == NULL ? "<none>" : Str(codePtr);
    }

    /* Runs each script and compares its result. */
    template <size_t N>
    void CheckCases(const Case (&cases)[N])
    {
	// N is deduced from the array, so cases can be added without keeping a count. A failed
	// expectation does not end the loop, and the script is printed to show which case it was.
	for (const Case &c : cases) {
	    EXPECT_EQ(c.result, Eval(c.script)) << c.script;
	    // code belongs to the Eval just above, so this check must follow it. It is needed because
	    // a failing script also leaves a text, its message, which could happen to equal the
	    // expected result.
	    EXPECT_EQ(KIV_OK, code) << c.script;
	}
    }
};

// Index pairs are inclusive and count from 0: in ax42yb the match x42y is {1 4} and its digits are
// {2 3}. A group that took no part in the match gives an empty string, or {-1 -1} with -indices,
// and so does a variable for which there is no group.
TEST_F(RegexpCmdTest, RegexpMatchesAndVariables)
{
    // An empty match at 0 has its last index one before its first, hence {0 -1}. The prefix ***=
    // makes the rest of the pattern literal, so a.c is found in xa.cx but not in xabcx. With
    // -expanded, white space and # comments in the pattern are dropped, which is why { a b c }
    // matches abc only with that switch.
    static const Case cases[] = {
	{"list [regexp {a(b)?c} ac m s] $m $s", "1 ac {}"},
	{"list [regexp -indices {a(b)?c} ac m s] $m $s", "1 {0 1} {-1 -1}"},
	{"list [regexp {x(\\d+)y} ax42yb m d] $m $d", "1 x42y 42"},
	{"list [regexp -indices {x(\\d+)y} ax42yb m d] $m $d",
	    "1 {1 4} {2 3}"},
	/* Variables beyond the subexpressions. */
	{"list [regexp a a m x y] $m $x $y", "1 a {} {}"},
	{"list [regexp -indices a a m x] $m $x", "1 {0 0} {-1 -1}"},
	/* No match leaves the variables alone. */
	{"set m old; list [regexp z abc m] $m", "0 old"},
	{"regexp abc xyz", "0"},
	{"regexp {b+} abbbc", "1"},
	/* An empty match reports first > last. */
	{"list [regexp -indices {x*} abc m] $m", "1 {0 -1}"},
	/* Patterns that go through the glob form. */
	{"regexp {^abc$} abc", "1"},
	{"regexp {^abc$} abcd", "0"},
	{"regexp {a.*c} xxabbbcx", "1"},
	{"regexp -nocase {^a.c$} AXC", "1"},
	{"regexp {***=a.c} xa.cx", "1"},
	{"regexp {***=a.c} xabcx", "0"},
	{"regexp -- -a x-ay", "1"},
	{"regexp -nocase ABC xabcx", "1"},
	{"regexp ABC xabcx", "0"},
	{"regexp -expanded { a b c } abc", "1"},
	{"regexp { a b c } abc", "0"},
	{"regexp -expanded \"a b # c\nd\" abd", "1"},
    };
    CheckCases(cases);
}

// With -all the result is a count, and an empty match at the end of a nonempty string is not
// counted: x* on ab matches at 0 and 1, giving 2, and a* on baaa gives the empty match at 0 and
// then aaa. An empty string still yields one match for an empty pattern.
TEST_F(RegexpCmdTest, RegexpAllAndInline)
{
    // -all -inline builds one flat list, each match followed by its groups: a(x)? on "a ax" gives
    // a, {}, ax, x. Without a match, -inline returns an empty list instead of 0.
    static const Case cases[] = {
	{"regexp -all {a*} baaa", "2"},
	{"regexp -inline -all {\\d} a1b2", "1 2"},
	{"regexp -all {\\d} a1b2c3", "3"},
	{"regexp -all z abc", "0"},
	{"regexp -all {} {}", "1"},
	{"regexp -all {x*} ab", "2"},
	{"regexp -all -inline {x*} ab", "{} {}"},
	{"regexp -inline {(\\w+)@(\\w+)} {mail bob@host now}",
	    "bob@host bob host"},
	{"regexp -inline -indices {(\\w+)@(\\w+)} {mail bob@host now}",
	    "{5 12} {5 7} {9 12}"},
	{"regexp -all -inline -indices {a(x)?} {a ax}",
	    "{0 0} {-1 -1} {2 3} {3 3}"},
	{"regexp -all -inline {a(x)?} {a ax}", "a {} ax x"},
	{"regexp -inline abc xyz", ""},
	{"regexp -all -inline abc xyz", ""},
	/* Variables end up holding the last match. */
	{"list [regexp -all {(\\d)} a1b2c3 m d] $m $d", "3 3 3"},
	{"list [regexp -all -indices {(\\d)} a1b2c3 m] $m", "3 {5 5}"},
	/* Each later search starts after the previous match: no ^ there. */
	{"regexp -all -inline {^a} aaa", "a"},
	{"regexp -all -inline -line {^\\w} \"ab\ncd\nef\"", "a c e"},
    };
    CheckCases(cases);
}

// -lineanchor lets ^ and $ match at line boundaries, -linestop keeps . and [^x] from crossing a
// newline, and -line does both. So on the lines ab and cd, a.*d matches by default and with
// -lineanchor, but not with -linestop or -line.
TEST_F(RegexpCmdTest, RegexpLineSwitches)
{
    // The \n is already a real newline when the script is parsed, and the double quotes keep the
    // two lines together as one word.
    static const Case cases[] = {
	{"regexp {^b} \"a\nb\"", "0"},
	{"list [regexp -line {^b.*$} \"a\nbc\nd\" m] $m", "1 bc"},
	{"regexp {a.*d} \"ab\ncd\"", "1"},
	{"regexp -linestop {a.*d} \"ab\ncd\"", "0"},
	{"regexp -linestop {a[^x]*d} \"ab\ncd\"", "0"},
	{"regexp -linestop {^c} \"ab\ncd\"", "0"},
	{"regexp -lineanchor {^c} \"ab\ncd\"", "1"},
	{"regexp -lineanchor {b$} \"ab\ncd\"", "1"},
	{"regexp {b$} \"ab\ncd\"", "0"},
	{"regexp -lineanchor {a.*d} \"ab\ncd\"", "1"},
	{"regexp -line {a.*d} \"ab\ncd\"", "0"},
    };
    CheckCases(cases);
}

// For -start, end is the position after the last character, not the last character itself: in abcd
// end is 4, so end-1 is 3 and \w is found at {3 3}. Reported indices still count from the
// beginning of the string, and a negative start acts as 0.
TEST_F(RegexpCmdTest, RegexpStart)
{
    // A start of 10 in abc is cut to 3, where the empty match of $ gives {3 2}. In the two ^b
    // cases no line switch is set: the match at start 2 depends solely on the newline just before
    // it.
    static const Case cases[] = {
	{"regexp -start 2 -inline {\\d} 1a2b", "2"},
	{"regexp -start 2 -indices -inline {\\d} 1a2b", "{2 2}"},
	{"regexp -start end-1 -inline -indices {\\w} abcd", "{3 3}"},
	{"regexp -start end {$} abc", "1"},
	{"regexp -start -5 -inline {\\w} ab", "a"},
	/* A start beyond the string searches from its end. */
	{"regexp -start 10 -inline -indices {$} abc", "{3 2}"},
	{"regexp -start 10 {a} abc", "0"},
	/* The start is a line start only after a newline. */
	{"regexp -start 1 {^b} ab", "0"},
	{"regexp -start 2 {^b} \"a\nb\"", "1"},
	{"regexp -start 1 -all {\\d} 1234", "3"},
	{"list [regexp -start 1 -all -indices {\\d} 1234 m] $m", "3 {3 3}"},
    };
    CheckCases(cases);
}

// -about compiles the pattern without matching and returns the number of groups and a list of
// property names. The string may be left out, and further words are ignored. Compile switches
// still count: with -expanded, "# c" is a comment, leaving the two groups.
TEST_F(RegexpCmdTest, RegexpAbout)
{
    static const Case cases[] = {
	{"regexp -about abc", "0 {}"},
	{"regexp -about {(a)\\1}", "1 {REG_UBACKREF REG_UBSALNUM}"},
	{"regexp -about {(x)(y)?z{2}} ignored words", "2 REG_UBOUNDS"},
	{"regexp -about -expanded {(a) (b) # c}", "2 {}"},
    };
    CheckCases(cases);
}

TEST_F(RegexpCmdTest, RegexpUnicode)
{
    static const Case cases[] = {
	{"regexp -inline -indices {é+} caféé!", "{3 4}"},
	{"regexp -inline {[α-ω]+} {abc αβγ def}", "αβγ"},
	{"list [regexp {(.)(.)$} жизнь m a b] $m $a $b", "1 нь н ь"},
	{"regexp -nocase {ÄB} äb", "1"},
	{"regexp -all -inline {\\w+} {grüß dich}", "grüß dich"},
	{"regexp -start end-1 -inline . αβγ", "γ"},
	{"regexp -start 1 -indices -inline {\\u00e9} éxé", "{2 2}"},
    };
    CheckCases(cases);
}

// The same value serves as pattern, which holds the compiled form, and as the text to search, so
// neither use may spoil the other. The pattern a+b does not match its own text, because the +
// stands between a and b there; a.c does match itself.
TEST_F(RegexpCmdTest, RegexpPatternIsAlsoTheString)
{
    static const Case cases[] = {
	{"set p {a+b}; regexp -inline $p $p", ""},
	{"set p {a.c}; list [regexp $p $p m] $m", "1 a.c"},
	{"set p {a.c}; list [regexp $p $p] [regexp $p abc]", "1 1"},
    };
    CheckCases(cases);
}

// Switches must be spelled in full, so -ind is rejected although it could only mean -indices. In
// "regexp -start 1 a" the 1 is taken as the value of -start, which leaves one word where two are
// needed. Match variables together with -inline are refused even when -about is given.
TEST_F(RegexpCmdTest, RegexpErrors)
{
    static const struct {
	const char *script;
	const char *message;
	const char *errorCode;
    } cases[] = {
	{"regexp", "wrong # args: should be \"regexp ?-switch ...? exp "
	    "string ?matchVar? ?subMatchVar ...?\"", "KIV WRONGARGS"},
	{"regexp a", "wrong # args: should be \"regexp ?-switch ...? exp "
	    "string ?matchVar? ?subMatchVar ...?\"", "KIV WRONGARGS"},
	{"regexp -about", "wrong # args: should be \"regexp ?-switch ...? "
	    "exp string ?matchVar? ?subMatchVar ...?\"", "KIV WRONGARGS"},
	{"regexp -start 1 a", "wrong # args: should be \"regexp ?-switch "
	    "...? exp string ?matchVar? ?subMatchVar ...?\"",
	    "KIV WRONGARGS"},
	{"regexp -foo a b", "bad switch \"-foo\": must be -all, -about, "
	    "-indices, -inline, -expanded, -line, -linestop, -lineanchor, "
	    "-nocase, -start, or --", "KIV LOOKUP INDEX switch -foo"},
	{"regexp -ind a b", "bad switch \"-ind\": must be -all, -about, "
	    "-indices, -inline, -expanded, -line, -linestop, -lineanchor, "
	    "-nocase, -start, or --", "KIV LOOKUP INDEX switch -ind"},
	{"regexp -command a b", "bad switch \"-command\": must be -all, "
	    "-about, -indices, -inline, -expanded, -line, -linestop, "
	    "-lineanchor, -nocase, -start, or --",
	    "KIV LOOKUP INDEX switch -command"},
	{"regexp -inline a b m",
	    "regexp match variables not allowed when using -inline", "NONE"},
	{"regexp -about -inline a b m",
	    "regexp match variables not allowed when using -inline", "NONE"},
	{"regexp {(} x", "couldn't compile regular expression pattern: "
	    "parentheses () not balanced",
	    "REGEXP REG_EPAREN {parentheses () not balanced}"},
	{"regexp -about {a[b}", "couldn't compile regular expression "
	    "pattern: brackets [] not balanced",
	    "REGEXP REG_EBRACK {brackets [] not balanced}"},
	{"regexp -start foo a b", "bad index \"foo\": must be "
	    "integer?[+-]integer? or end?[+-]integer?", "KIV VALUE INDEX"},
	{"set arr(x) 1; regexp a a arr",
	    "can't set \"arr\": variable is array",
	    "KIV WRITE ARRAY"},
    };
    for (const auto &c : cases) {
	// Error has to run before ErrorCode, which reads what that script left in the interpreter.
	EXPECT_EQ(c.message, Error(c.script)) << c.script;
	EXPECT_EQ(c.errorCode, ErrorCode()) << c.script;
    }
}

/* The start index is checked before the expression is compiled. */
TEST_F(RegexpCmdTest, RegexpChecksTheStartFirst)
{
    // Both the index and the lone parenthesis are invalid, so which message comes back shows which
    // check ran first.
    EXPECT_EQ("bad index \"x\": must be integer?[+-]integer? or "
	    "end?[+-]integer?", Error("regexp -start x ( abc"));
}

TEST_F(RegexpCmdTest, RegsubSubstitutions)
{
    // Empty matches differ by pattern: {} on abc inserts before each character, while x* also
    // matches at the end and adds a last dash. For x* on axxb the dashes come from the empty match
    // before a, from xx, from the empty match before b, and from the end: -a--b-.
    static const Case cases[] = {
	{"regsub -all {} abc -", "-a-b-c"},
	{"regsub -all b abcb {[&]}", "a[b]c[b]"},
	{"regsub {(a)(b)} ab {\\2\\1\\\\}", "ba\\"},
	{"regsub {(a)(b)} xaby {<\\0|&|\\&|\\\\&>}", "x<ab|ab|&|\\ab>y"},
	{"regsub b abc {\\x\\9}", "a\\xc"},
	{"regsub {a(x)?b} ab {[\\1]}", "[]"},
	{"regsub b abc X\\\\", "aX\\c"},
	{"regsub -all {(\\w)(\\w)} {ab cd ef} {\\2\\1}", "ba dc fe"},
	{"regsub {(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)} abcdefghijk {\\9\\10}",
	    "ia0k"},
	{"regsub z abc X", "abc"},
	{"regsub b abcb X", "aXcb"},
	{"regsub -all -nocase {A+} xAAaay -", "x-y"},
	{"regsub -nocase A bAnana o", "bonana"},
	{"regsub -all {x*} abc -", "-a-b-c-"},
	{"regsub -all {x*} axxb -", "-a--b-"},
	{"regsub -expanded { b } abc X", "aXc"},
	{"string equal [regsub -all -line {^} \"a\nb\" >] \">a\n>b\"", "1"},
	{"string equal [regsub -all {^} \"a\nb\" >] \">a\nb\"", "1"},
	{"string equal [regsub -all -linestop {a.*} \"ab\nab\" X] \"X\nX\"",
	    "1"},
	{"regsub -all -lineanchor {b$} \"ab\ncb\" X",
	    "aX\ncX"},
    };
    CheckCases(cases);
}

// Plain patterns under -all must give what the general matcher would for ordinary text. Matches do
// not overlap: ana in banana takes positions 1 to 3 and the search goes on at 4, leaving bXna.
// With a variable name the result is the count and the variable gets the string; {} on abc counts
// 3, with none at the end.
TEST_F(RegexpCmdTest, RegsubLiteralShortcut)
{
    static const Case cases[] = {
	{"regsub -all a banana o", "bonono"},
	{"regsub -all ana banana X", "bXna"},
	{"regsub -all -nocase A bAnana o", "bonono"},
	{"regsub -all -nocase AN bAnaN -", "b--"},
	{"regsub -all -- -a x-ay-a Z", "xZyZ"},
	{"regsub -all {} {} -", ""},
	{"regsub -all abc ab X", "ab"},
	{"regsub -all é {café é} e", "cafe e"},
	{"regsub -all {} αβ |", "|α|β"},
	{"list [regsub -all a banana o v] $v", "3 bonono"},
	{"list [regsub -all {} abc - v] $v", "3 -a-b-c"},
	{"list [regsub -all z banana o v] $v", "0 banana"},
    };
    CheckCases(cases);
}

// Text before the start is copied unchanged: from 2 in banana the first a is at 3, giving banona.
// Here end is again the position after the last character, so end-1 is 5. With -start the empty
// pattern does match at the end, hence a-b-c-, unlike the same call without the switch.
TEST_F(RegexpCmdTest, RegsubStart)
{
    static const Case cases[] = {
	{"regsub -start 2 a banana o", "banona"},
	{"regsub -all -start 2 a banana o", "banono"},
	{"regsub -start end-1 a banana o", "banano"},
	{"regsub -start end {$} abc X", "abcX"},
	{"regsub -start 10 {$} abc X", "abcX"},
	{"regsub -start -3 a abc X", "Xbc"},
	{"regsub -start 1 {^b} abc X", "abc"},
	{"regsub -start 2 {^b} \"a\nbc\" X", "a\nXc"},
	{"regsub -all -start 1 {} abc -", "a-b-c-"},
	{"regsub -start 1 {.} αβγ X", "αXγ"},
    };
    CheckCases(cases);
}

// Unlike the match variables of regexp, the variable of regsub is set even without a match: it
// gets the unchanged string and the result is 0. For a(n)? on banana the matches are an, an and a,
// so the count is 3 and the last group is empty.
TEST_F(RegexpCmdTest, RegsubVariableAndUnicode)
{
    // In the last three cases one value plays two or three roles. With a+ as both pattern and
    // string, the match is the letter a alone and the + is left over, giving <a>+. With b+ as
    // subSpec, the text b+ is inserted literally.
    static const Case cases[] = {
	{"list [regsub -all {a(n)?} banana {<\\1>} v] $v", "3 b<n><n><>"},
	{"list [regsub z abc X v] $v", "0 abc"},
	{"list [regsub b abcb X v] $v", "1 aXcb"},
	{"regsub {(.)(.)} αβγ {\\2\\1}", "βαγ"},
	{"regsub -all {[äö]} {Köln Bär} {[&]}", "K[ö]ln B[ä]r"},
	{"regsub -nocase {Ä} xäy Y", "xYy"},
	/* Pattern values that are also the string or subSpec. */
	{"set p {a+}; regsub -all $p $p <&>", "<a>+"},
	{"set p {b+}; regsub $p abbc $p", "ab+c"},
	{"set p {.}; regsub -all $p $p $p", "."},
    };
    CheckCases(cases);
}

// With -command, the third argument is a command prefix, so it may have several words, as in
// "string toupper". The match and then each group are appended as separate arguments, and the
// command's result is the replacement. A group that did not match is passed as an empty string: ab
// with a(x)?(b) calls show with ab, {} and b.
TEST_F(RegexpCmdTest, RegsubCommand)
{
    Eval("proc swap {m a b} {return $b$a}");
    Eval("proc show {args} {return <[join $args ,]>}");
    // Runs the very pattern that the outer regsub is using, on a different string. The outer call
    // must keep its own match positions, or the results would no longer be <12> and <34>.
    Eval("proc inner {m a b} {regexp -inline {(\\d)(\\d)} 99; return <$m>}");
    ASSERT_EQ(KIV_OK, code);
    static const Case cases[] = {
	{"regsub -all -command {[a-c]+} abxcd {string toupper}", "ABxCd"},
	{"regsub -command {[a-c]+} abxcd {string toupper}", "ABxcd"},
	{"regsub -all -command {(\\w)(\\w)} {ab cd} swap", "ba dc"},
	{"regsub -command {a(x)?(b)} zabz show", "z<ab,,b>z"},
	{"list [regsub -all -command {\\d} a1b2 {apply {{d} {incr d}}} v] $v",
	    "2 a2b3"},
	{"list [regsub -command z abc show v] $v", "0 abc"},
	/* A literal pattern still calls the command for each occurrence. */
	{"regsub -all -command a banana {string toupper}", "bAnAnA"},
	{"regsub -all -command {x*} ab show", "<>a<>b<>"},
	/* The command may use the same expression meanwhile. */
	{"regsub -all -command {(\\d)(\\d)} {12 34} inner", "<12> <34>"},
	{"regsub -start 2 -command . abcd {string toupper}", "abCd"},
    };
    CheckCases(cases);
}

/*
 * A command that takes the compiled form off the pattern value (by using
 * it as a list) and compiles enough other patterns to push it out of the
 * thread's cache: the compiled form must stay alive while regsub uses it
 * (the sanitizers report it otherwise).
 */
TEST_F(RegexpCmdTest, RegsubCommandSurvivesCacheTurnover)
{
    // $::p is the same pattern value that the regsub below is using; llength makes it a list and
    // so drops the compiled form from it.
    std::string body = "llength $::p; ";
    // The number in each pattern makes it distinct, so each needs its own compilation: x0(y)+
    // against x0y, up to x39(y)+ against x39y.
    for (int i = 0; i < 40; i++) {
	body += "regexp {x" + std::to_string(i) + "(y)+} x" + std::to_string(i)
		+ "y; ";
    }
    Eval("proc churn {m d} {" + body + "return <$d>}");
    ASSERT_EQ(KIV_OK, code);
    // There must be more than one match: after churn has run for z1, regsub still has to search
    // for z2 and z3 with the form that was pushed out.
    EXPECT_EQ("<1>-<2>-<3>", Eval("set p {z(\\d)}; "
	    "regsub -all -command $p z1-z2-z3 churn"));
    EXPECT_EQ(KIV_OK, code);
}

// An error raised by the command ends regsub and comes through with its own message. The prefix
// itself must be a well-formed list with at least one element.
TEST_F(RegexpCmdTest, RegsubCommandResultCodes)
{
    EXPECT_EQ("boom", Error("regsub -command a a {error boom}"));
    EXPECT_EQ("command prefix must be a list of at least one element",
	    Error("regsub -command a a {}"));
    // Checks the empty prefix, so it has to stay ahead of the next Error call, which replaces the
    // error code.
    EXPECT_EQ("KIV OPERATION REGSUB CMDEMPTY", ErrorCode());
    // Inside the quotes "x {" is one valid word for the script parser; it fails only when regsub
    // reads it as a list.
    EXPECT_EQ("unmatched open brace in list",
	    Error("regsub -command a a \"x {\""));
    /* A failing call leaves the variable alone. */
    EXPECT_EQ("old", Eval("set v old; catch {regsub -command a a {error x} v}; "
	    "set v"));
}

// regsub takes at most one variable name, so five plain words are too many, whereas regexp accepts
// a variable for each group. -inline is unknown here, and -al is not accepted for -all. The
// pattern a{2,1} is rejected because its minimum is above its maximum.
TEST_F(RegexpCmdTest, RegsubErrors)
{
    static const struct {
	const char *script;
	const char *message;
	const char *errorCode;
    } cases[] = {
	{"regsub a b", "wrong # args: should be \"regsub ?-switch ...? exp "
	    "string subSpec ?varName?\"", "KIV WRONGARGS"},
	{"regsub a b c d e", "wrong # args: should be \"regsub ?-switch ...? "
	    "exp string subSpec ?varName?\"", "KIV WRONGARGS"},
	{"regsub -start 1 a b", "wrong # args: should be \"regsub ?-switch "
	    "...? exp string subSpec ?varName?\"", "KIV WRONGARGS"},
	{"regsub -bad a b c", "bad switch \"-bad\": must be -all, -nocase, "
	    "-expanded, -line, -linestop, -lineanchor, -start, -command, or "
	    "--", "KIV LOOKUP INDEX switch -bad"},
	{"regsub -inline a b c", "bad switch \"-inline\": must be -all, "
	    "-nocase, -expanded, -line, -linestop, -lineanchor, -start, "
	    "-command, or --", "KIV LOOKUP INDEX switch -inline"},
	{"regsub -al a b c", "bad switch \"-al\": must be -all, -nocase, "
	    "-expanded, -line, -linestop, -lineanchor, -start, -command, or "
	    "--", "KIV LOOKUP INDEX switch -al"},
	{"regsub {[} a b", "couldn't compile regular expression pattern: "
	    "brackets [] not balanced",
	    "REGEXP REG_EBRACK {brackets [] not balanced}"},
	{"regsub -all {a{2,1}} a b", "couldn't compile regular expression "
	    "pattern: invalid repetition count(s)",
	    "REGEXP REG_BADBR {invalid repetition count(s)}"},
	{"regsub -start end+x a b c", "bad index \"end+x\": must be "
	    "integer?[+-]integer? or end?[+-]integer?", "KIV VALUE INDEX"},
	{"set arr(x) 1; regsub a a b arr",
	    "can't set \"arr\": variable is array", "KIV WRITE ARRAY"},
    };
    for (const auto &c : cases) {
	EXPECT_EQ(c.message, Error(c.script)) << c.script;
	EXPECT_EQ(c.errorCode, ErrorCode()) << c.script;
    }
}

// The result is the index of the first matching element or -1; -all gives a list of indices,
// -inline the elements themselves, and -not selects those that do not match. Indices count from
// the start of the list even with -start. With -index 1 the second item of each sublist is tested,
// so b is found in {y b2} at index 1.
TEST_F(RegexpCmdTest, LsearchRegexp)
{
    static const Case cases[] = {
	{"lsearch -regexp {apple banana cherry} {^b}", "1"},
	{"lsearch -regexp {apple banana cherry} {^z}", "-1"},
	{"lsearch -all -regexp {a1 b a22} {\\d+$}", "0 2"},
	{"lsearch -all -inline -regexp -nocase {Ab ab xy} {^AB$}", "Ab ab"},
	{"lsearch -nocase -regexp {xy AB} {^ab$}", "1"},
	{"lsearch -regexp {xy AB} {^ab$}", "-1"},
	{"lsearch -not -regexp {a1 b a2} {\\d}", "1"},
	{"lsearch -regexp -start 1 {a1 a2} a", "1"},
	{"lsearch -regexp -inline {cat dog cow} {^c.w$}", "cow"},
	{"lsearch -regexp -index 1 {{x a1} {y b2}} b", "1"},
	{"lsearch -all -regexp {αβ γδ αx} {^α}", "0 2"},
	{"lsearch -exact -regexp {a.c abc} a.c", "0"},
	{"lsearch -regexp -exact {a.c abc} abc", "1"},
	/* A pattern that is also an element. */
	{"set p {a.}; lsearch -regexp [list x $p] $p", "1"},
    };
    CheckCases(cases);
}

// A bad pattern must give the same message and error code through lsearch as through regexp.
TEST_F(RegexpCmdTest, LsearchRegexpErrors)
{
    EXPECT_EQ("couldn't compile regular expression pattern: parentheses () "
	    "not balanced", Error("lsearch -regexp {a b} {(}"));
    EXPECT_EQ("REGEXP REG_EPAREN {parentheses () not balanced}", ErrorCode());
}

} // namespace
