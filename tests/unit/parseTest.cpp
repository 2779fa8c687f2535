/*
 * parseTest.cpp --
 *
 *	Tests of the script parser: the tokens of commands and words, the
 *	extent of commands, every parse error with its kind, position and
 *	completeness, backslash sequences, character classes, deep nesting,
 *	NUL bytes and very long words, and the run-time substitution of token
 *	runs and subst text.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/*
 * One letter per token type, then the token's text and its component
 * count: "S(a)1 T(a)0" is a simple word "a" and its text token.
 */

std::string
TypeName(int type)
{
    // An unknown type turns into "?" and its number, so a wrong token shows up in the failed
    // comparison instead of passing as a known one.
    switch (type) {
    case KIV_TOK_WORD: return "W";
    case KIV_TOK_SIMPLE_WORD: return "S";
    case KIV_TOK_TEXT: return "T";
    case KIV_TOK_BS: return "B";
    case KIV_TOK_COMMAND: return "C";
    case KIV_TOK_VARIABLE: return "V";
    case KIV_TOK_EXPAND_WORD: return "X";
    default: return "?" + std::to_string(type);
    }
}

// Flattens the token array into one string, so a table row can state a whole parse. A component
// count covers every token beneath a word, not just its direct children: "a$b" gives W(a$b)3,
// where the 3 counts T(a), V($b) and the T(b) inside the variable.
std::string
Dump(const Kiv_Parse &parse)
{
    std::string out;
    for (int i = 0; i < parse.tokenCount; i++) {
	const Kiv_Token &t = parse.tokens[i];
	if (i > 0) {
	    out += ' ';
	}
	// The text is built from pointer and size, since tokens point into the script and are not
	// NUL-terminated. This also keeps NUL bytes inside a token, which NulBytesAreData relies on.
	out += TypeName(t.type) + "(" + std::string(t.start, t.size) + ")"
		+ std::to_string(t.componentCount);
    }
    return out;
}

// Gives each test its own interpreter, so results and variables cannot leak between tests. Tests
// that need neither use the plain Parse suite and pass a null interpreter.
class ParseTest : public ::testing::Test {
protected:
    Kiv_Interp *interp = nullptr;

    void SetUp() override { interp = Kiv_CreateInterp(); }
    void TearDown() override { Kiv_DeleteInterp(interp); }

    // Returns a copy, so the text compares by value and survives later calls that replace the
    // interpreter's result.
    std::string Result() { return Kiv_GetStringResult(interp); }
};

/*
 *----------------------------------------------------------------------
 * Commands and words.
 *----------------------------------------------------------------------
 */

struct CommandCase {
    const char *script;
    // When 1, the script is the inside of a bracketed command and "]" ends it: "x]" gives the word
    // x. When 0, the same bracket is ordinary text and the word is "x]".
    int nested;
    const char *tokens;
    int wordCount;
    int termOffset;		/* termPos - script */
    // Counted from the start of the command rather than of the script, and includes the
    // terminator. For "  a  ;" the command begins at offset 2, so termOffset is 5 but the length
    // is 4.
    int commandLength;
};

// Rows worth knowing before a change: inside braces a backslash-newline, with the blanks after it,
// becomes a token of its own and the word stops being simple, while other backslashes stay
// literal. A backslash at the very end is text. A comment runs on over a backslash-newline, but a
// doubled backslash before the newline does not continue it.
const CommandCase commandCases[] = {
    {"", 0, "", 0, 0, 0},
    {"   \t ", 0, "", 0, 5, 0},
    {"# only a comment", 0, "", 0, 16, 0},
    {"set a 1", 0, "S(set)1 T(set)0 S(a)1 T(a)0 S(1)1 T(1)0", 3, 7, 7},
    {"a;b", 0, "S(a)1 T(a)0", 1, 1, 2},
    {"a\nb", 0, "S(a)1 T(a)0", 1, 1, 2},
    {"x]", 1, "S(x)1 T(x)0", 1, 1, 2},
    {"x]", 0, "S(x])1 T(x])0", 1, 2, 2},
    {"  a  ;", 0, "S(a)1 T(a)0", 1, 5, 4},
    {";", 0, "", 0, 0, 1},
    {"{a b} \"c d\"", 0, "S({a b})1 T(a b)0 S(\"c d\")1 T(c d)0", 2, 11, 11},
    {"{}", 0, "S({})1 T()0", 1, 2, 2},
    {"\"\"", 0, "S(\"\")1 T()0", 1, 2, 2},
    {"a$b", 0, "W(a$b)3 T(a)0 V($b)1 T(b)0", 1, 3, 3},
    {"\"a[b c]d\"", 0, "W(\"a[b c]d\")3 T(a)0 C([b c])0 T(d)0", 1, 9, 9},
    {"[a [b] c]", 0, "W([a [b] c])1 C([a [b] c])0", 1, 9, 9},
    {"a\\nb", 0, "W(a\\nb)3 T(a)0 B(\\n)0 T(b)0", 1, 4, 4},
    {"\"a\\\nb\"", 0, "W(\"a\\\nb\")3 T(a)0 B(\\\n)0 T(b)0", 1, 6, 6},
    {"a\\\n  b", 0, "S(a)1 T(a)0 S(b)1 T(b)0", 2, 6, 6},
    {"\\\nb", 0, "S(b)1 T(b)0", 1, 3, 1},
    {"{a\\\n  b}", 0, "W({a\\\n  b})3 T(a)0 B(\\\n  )0 T(b)0", 1, 8, 8},
    {"{\\\n}", 0, "W({\\\n})1 B(\\\n)0", 1, 4, 4},
    {"{a \\{ b}", 0, "S({a \\{ b})1 T(a \\{ b)0", 1, 8, 8},
    {"{a {b} c}", 0, "S({a {b} c})1 T(a {b} c)0", 1, 9, 9},
    {"\"a{\"", 0, "S(\"a{\")1 T(a{)0", 1, 4, 4},
    {"a\"b\"", 0, "S(a\"b\")1 T(a\"b\")0", 1, 4, 4},
    {"#c1\n  #c2\nx", 0, "S(x)1 T(x)0", 1, 11, 1},
    {"# c \\\nstill comment\nx", 0, "S(x)1 T(x)0", 1, 21, 1},
    {"# c \\\\\nx", 0, "S(x)1 T(x)0", 1, 8, 1},
    {"# a;b\nx", 0, "S(x)1 T(x)0", 1, 7, 1},
    {"a #b", 0, "S(a)1 T(a)0 S(#b)1 T(#b)0", 2, 4, 4},
    {"\\$a", 0, "W(\\$a)2 B(\\$)0 T(a)0", 1, 3, 3},
    {"a\\", 0, "W(a\\)2 T(a)0 T(\\)0", 1, 2, 2},
    {"$", 0, "S($)1 T($)0", 1, 1, 1},
};

// Runs each row without an interpreter, which shows that a successful parse needs none.
TEST(Parse, CommandTable)
{
    for (const CommandCase &c : commandCases) {
	Kiv_Parse parse;
	SCOPED_TRACE(c.script);
	// A length of -1 makes the parser take the script up to its NUL.
	ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, c.script, -1, c.nested,
		&parse));
	EXPECT_EQ(c.tokens, Dump(parse));
	EXPECT_EQ(c.wordCount, parse.wordCount);
	// termPos points at the terminator itself, or at the end of the script when the input ran out
	// first.
	EXPECT_EQ(c.termOffset, parse.termPos - c.script);
	EXPECT_EQ(c.commandLength, parse.commandLength);
	EXPECT_EQ(0, parse.incomplete);
	EXPECT_EQ(KIV_PERR_NONE, parse.errorKind);
	// Has to follow the checks, because Dump reads the token array that this call may release.
	Kiv_FreeParse(&parse);
    }
}

// Checks where the parser puts the comment and the command when one call has to skip several
// comment lines first.
TEST(Parse, CommandsAfterComments)
{
    const char *script = "  # one\n\n # two \\\n more\n  cmd x";
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, script, -1, 0, &parse));
    EXPECT_EQ(script + 2, parse.commentBegin);
    // The comment range is one run from the first "#" through the last comment's newline. It takes
    // in the blank line and the continued line, but not the indent before cmd.
    EXPECT_EQ(std::string("# one\n\n # two \\\n more\n"),
	    std::string(parse.commentBegin, parse.commentLength));
    EXPECT_EQ(std::string("cmd x"),
	    std::string(parse.commandBegin, parse.commandLength));
    Kiv_FreeParse(&parse);

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, "  # c\n  ", -1, 0,
	    &parse));
    EXPECT_EQ(0, parse.wordCount);
    // With no command left, an empty one is placed at the end of the source. A caller that steps
    // by commandBegin plus commandLength therefore reaches the end and stops.
    EXPECT_EQ(parse.sourceEnd, parse.commandBegin);
    EXPECT_EQ(parse.sourceEnd, parse.termPos);
    EXPECT_EQ(0, parse.commandLength);

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, "cmd", -1, 0, &parse));
    EXPECT_EQ(nullptr, parse.commentBegin);
    EXPECT_EQ(0, parse.commentLength);
}

// Shows how a caller walks a script: parse one command, use it, then go on right behind its
// terminator.
TEST(Parse, ScriptLoop)
{
    const char *script = "a;b\n c [d;e]; # z\n f";
    const char *p = script, *end = script + strlen(script);
    std::vector<std::string> commands;
    Kiv_Parse parse;

    while (p < end) {
	// The remaining length must be worked out afresh each time, since p moves while end stays
	// fixed.
	ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, p, end - p, 0, &parse));
	// A call can succeed without finding a word, as for trailing blanks or comments. In this
	// script the "# z" line is skipped within the call that returns f, so four calls give four
	// commands.
	if (parse.wordCount > 0) {
	    commands.push_back(std::string(parse.commandBegin,
		    parse.commandLength));
	}
	// The length includes the terminator, so this lands on the next command: after "a;" p is at
	// offset 2, on b. The semicolon inside [d;e] does not split its command.
	p = parse.commandBegin + parse.commandLength;
	Kiv_FreeParse(&parse);
    }
    EXPECT_EQ((std::vector<std::string>{"a;", "b\n", "c [d;e];", "f"}),
	    commands);
}

// Five bytes cover "abc d", so the second word is cut to "d" and the bytes behind the count play
// no part.
TEST(Parse, ExplicitLengthStopsEarly)
{
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, "abc def", 5, 0, &parse));
    EXPECT_EQ("S(abc)1 T(abc)0 S(d)1 T(d)0", Dump(parse));
    EXPECT_EQ(5, parse.commandLength);
}

/*
 *----------------------------------------------------------------------
 * Expansion.
 *----------------------------------------------------------------------
 */

struct ExpandCase {
    const char *script;
    // A null pointer marks a script that must fail to parse.
    const char *tokens;
    int wordCount;
};

// A literal list behind {*} is split while parsing, so {*}{a b {c d}} yields three plain words and
// {*}{} yields none. Words with substitutions or backslashes, and malformed lists such as {a}b,
// stay one expansion word for later. The prefix counts only if a word follows directly; before a
// blank, a semicolon, a backslash-newline or the end, {*} is just a braced word holding "*".
const ExpandCase expandCases[] = {
    {"{*}{a b {c d}}", "S(a)1 T(a)0 S(b)1 T(b)0 S({c d})1 T(c d)0", 3},
    {"x {*}{} y", "S(x)1 T(x)0 S(y)1 T(y)0", 2},
    {"{*}{}", "", 0},
    {"{*}{  }", "", 0},
    {"{*}$x", "X({*}$x)2 V($x)1 T(x)0", 1},
    {"{*} x", "S({*})1 T(*)0 S(x)1 T(x)0", 2},
    {"{*}", "S({*})1 T(*)0", 1},
    {"{*};", "S({*})1 T(*)0", 1},
    {"{*}abc", "S(abc)1 T(abc)0", 1},
    {"{*}\"a {} \\\"\"", "X({*}\"a {} \\\"\")2 T(a {} )0 B(\\\")0", 1},
    {"{*}{a \"b c\" {}}", "S(a)1 T(a)0 S(\"b c\")1 T(b c)0 S({})1 T()0", 3},
    {"{*}{a\\ b}", "X({*}{a\\ b})1 T(a\\ b)0", 1},
    {"{*}{{a}b}", "X({*}{{a}b})1 T({a}b)0", 1},
    {"{*}{*}x", nullptr, 0},
    {"{*}a$b", "X({*}a$b)3 T(a)0 V($b)1 T(b)0", 1},
    {"{*}\\\nx", "S({*})1 T(*)0 S(x)1 T(x)0", 2},
};

TEST(Parse, ExpansionTable)
{
    for (const ExpandCase &c : expandCases) {
	Kiv_Parse parse;
	SCOPED_TRACE(c.script);
	int code = Kiv_ParseCommand(nullptr, c.script, -1, 0, &parse);
	if (c.tokens == nullptr) {
	    EXPECT_EQ(KIV_ERROR, code);
	    // Nothing has to be released here: ErrorTable checks that a failed parse leaves the tokens
	    // in the inline array.
	    continue;
	}
	ASSERT_EQ(KIV_OK, code);
	EXPECT_EQ(c.tokens, Dump(parse));
	EXPECT_EQ(c.wordCount, parse.wordCount);
	Kiv_FreeParse(&parse);
    }
}

// The word's text must start at the {*} prefix, although its components describe just what follows
// the prefix.
TEST(Parse, ExpandedWordKeepsPrefixInSize)
{
    Kiv_Parse parse;
    const char *script = "cmd {*}[list a b]";

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, script, -1, 0, &parse));
    ASSERT_EQ(2, parse.wordCount);
    // Tokens 0 and 1 are the word cmd and its text, so the second word starts at index 2.
    const Kiv_Token &word = parse.tokens[2];
    EXPECT_EQ(KIV_TOK_EXPAND_WORD, word.type);
    EXPECT_EQ(script + 4, word.start);
    // Three bytes of prefix plus ten of "[list a b]".
    EXPECT_EQ(13, word.size);
    EXPECT_EQ(1, word.componentCount);
    EXPECT_EQ(KIV_TOK_COMMAND, parse.tokens[3].type);
}

// One source word turns into 30 words of two tokens each. The 60 tokens exceed the 20 inline
// slots, so the array has to grow while a single word is being expanded.
TEST(Parse, ConstantExpansionGrowsTokens)
{
    std::string script = "{*}{";
    for (int i = 0; i < 30; i++) {
	script += " e" + std::to_string(i);
    }
    script += "}";
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, script.c_str(), -1, 0,
	    &parse));
    EXPECT_EQ(30, parse.wordCount);
    ASSERT_EQ(60, parse.tokenCount);
    // A pointer other than the inline array shows that the tokens moved to allocated memory, which
    // Kiv_FreeParse then gives back.
    EXPECT_NE(parse.inlineTokens, parse.tokens);
    EXPECT_EQ("e29", std::string(parse.tokens[59].start,
	    parse.tokens[59].size));
    Kiv_FreeParse(&parse);
}

/*
 *----------------------------------------------------------------------
 * Errors.
 *----------------------------------------------------------------------
 */

struct ErrorCase {
    const char *script;
    int nested;
    const char *message;
    int kind;
    // For an unclosed construct this is the offset of its opening character, and for extra
    // characters the offset of the first one: {a gives 0, {a}b gives 3, and $a( gives 2 for the
    // parenthesis.
    int termOffset;
    // Set to 1 where more input could still complete the script, and to 0 where no further text
    // can repair it.
    int incomplete;
};

// With several constructs open, the innermost one is reported: "a [b [c" points at offset 5, not
// 2. Delimiters can be hidden from the parser: in "[#]" the comment swallows the bracket, and in
// "[a {b]}" the braces do. The hint about comments appears when the "#" follows a blank, but not
// for "x#{".
const ErrorCase errorCases[] = {
    {"\"a\"b", 0, "extra characters after close-quote",
	KIV_PERR_QUOTE_EXTRA, 3, 0},
    {"{a}b", 0, "extra characters after close-brace",
	KIV_PERR_BRACE_EXTRA, 3, 0},
    {"x {a}\"b", 0, "extra characters after close-brace",
	KIV_PERR_BRACE_EXTRA, 5, 0},
    {"{a", 0, "missing close-brace", KIV_PERR_MISSING_BRACE, 0, 1},
    {"x {a {b}", 0, "missing close-brace", KIV_PERR_MISSING_BRACE, 2, 1},
    {"{a\\\n", 0, "missing close-brace", KIV_PERR_MISSING_BRACE, 0, 1},
    {"if 1 {\n # x {\n}", 0,
	"missing close-brace: possible unbalanced brace in comment",
	KIV_PERR_MISSING_BRACE, 5, 1},
    {"if 1 {\nx#{\n", 0,
	"missing close-brace", KIV_PERR_MISSING_BRACE, 5, 1},
    {"[a", 0, "missing close-bracket", KIV_PERR_MISSING_BRACKET, 0, 1},
    {"x [a;b", 0, "missing close-bracket", KIV_PERR_MISSING_BRACKET, 2, 1},
    {"[a [b]", 0, "missing close-bracket", KIV_PERR_MISSING_BRACKET, 0, 1},
    {"a [b [c", 0, "missing close-bracket", KIV_PERR_MISSING_BRACKET, 5, 1},
    {"[#]", 0, "missing close-bracket", KIV_PERR_MISSING_BRACKET, 0, 1},
    {"[", 1, "missing close-bracket", KIV_PERR_MISSING_BRACKET, 0, 1},
    {"[a {b]}", 0, "missing close-bracket", KIV_PERR_MISSING_BRACKET, 0, 1},
    {"[{a}b]", 0, "extra characters after close-brace",
	KIV_PERR_BRACE_EXTRA, 4, 0},
    {"$a(", 0, "missing )", KIV_PERR_MISSING_PAREN, 2, 1},
    {"x $a(b c", 0, "missing )", KIV_PERR_MISSING_PAREN, 4, 1},
    {"\"a", 0, "missing \"", KIV_PERR_MISSING_QUOTE, 0, 1},
    {"x \"a [b]", 0, "missing \"", KIV_PERR_MISSING_QUOTE, 2, 1},
    {"\"a\\\n", 0, "missing \"", KIV_PERR_MISSING_QUOTE, 0, 1},
    {"${a", 0, "missing close-brace for variable name",
	KIV_PERR_MISSING_VAR_BRACE, 1, 1},
    {"x \"${a b\"", 0, "missing close-brace for variable name",
	KIV_PERR_MISSING_VAR_BRACE, 4, 1},
};

// Checks that an error is described twice over, by a message in the interpreter and by the fields
// of the parse structure.
TEST_F(ParseTest, ErrorTable)
{
    for (const ErrorCase &c : errorCases) {
	Kiv_Parse parse;
	SCOPED_TRACE(c.script);
	// Replaces the message of the previous row, so an error that sets no message cannot pass by
	// leaving an equal one behind.
	Kiv_SetObjResult(interp, Kiv_NewStringObj("untouched", -1));
	ASSERT_EQ(KIV_ERROR, Kiv_ParseCommand(interp, c.script, -1, c.nested,
		&parse));
	EXPECT_EQ(c.message, Result());
	EXPECT_EQ(c.kind, parse.errorKind);
	EXPECT_EQ(c.termOffset, parse.termPos - c.script);
	EXPECT_EQ(c.incomplete, parse.incomplete);
	// After an error the structure must point at its inline array again, which is why no failing
	// case here calls Kiv_FreeParse.
	EXPECT_EQ(parse.inlineTokens, parse.tokens);
	// A failed command extends to the end of the script, measured from where the command began.
	// The cast keeps the subtraction signed, as strlen returns an unsigned value.
	EXPECT_EQ((int) strlen(c.script) - (parse.commandBegin - c.script),
		parse.commandLength);

	/*
	 * Without an interpreter the same error leaves no message anywhere.
	 */

	ASSERT_EQ(KIV_ERROR, Kiv_ParseCommand(nullptr, c.script, -1,
		c.nested, &parse));
	// Kind and position do not depend on an interpreter, so a caller without one can still tell
	// what went wrong and where.
	EXPECT_EQ(c.kind, parse.errorKind);
	EXPECT_EQ(c.termOffset, parse.termPos - c.script);
    }
}

// The comment takes four bytes and the indent two, so the command starts at offset 6 and its
// length is the remaining 8 bytes, even though the parse fails.
TEST_F(ParseTest, ErrorCommandBeginsAfterComments)
{
    const char *script = "# c\n  set x {a";
    Kiv_Parse parse;

    ASSERT_EQ(KIV_ERROR, Kiv_ParseCommand(interp, script, -1, 0, &parse));
    EXPECT_EQ(script + 6, parse.commandBegin);
    EXPECT_EQ(8, parse.commandLength);
}

TEST_F(ParseTest, NullPointer)
{
    Kiv_Parse parse;

    // Marker values: if they survive the call, the null check ran before anything was written to
    // the structure.
    parse.errorKind = 77;
    parse.termPos = nullptr;
    EXPECT_EQ(KIV_ERROR, Kiv_ParseCommand(interp, nullptr, 3, 0, &parse));
    EXPECT_EQ("can't parse a NULL pointer", Result());
    EXPECT_EQ(77, parse.errorKind);
    EXPECT_EQ(nullptr, parse.termPos);

    // A null pointer is accepted together with a length of zero and stands for an empty script.
    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(interp, nullptr, 0, 0, &parse));
    EXPECT_EQ(0, parse.wordCount);
}

// The inner command has 40 words before its error, more than the 20 inline slots hold at two
// tokens a word. The test then expects the inline array to be back in place.
TEST_F(ParseTest, ErrorInNestedCommandFreesHeapTokens)
{
    std::string script = "[";
    for (int i = 0; i < 40; i++) {
	script += "w ";
    }
    script += "{x";
    Kiv_Parse parse;

    ASSERT_EQ(KIV_ERROR, Kiv_ParseCommand(interp, script.c_str(), -1, 0,
	    &parse));
    EXPECT_EQ("missing close-brace", Result());
    // One bracket and forty two-byte words come to 81 bytes, so the open brace is at offset 81.
    // The error points there and not at the outer bracket, which is unclosed too.
    EXPECT_EQ(script.c_str() + 81, parse.termPos);
    EXPECT_EQ(parse.inlineTokens, parse.tokens);
}

/*
 *----------------------------------------------------------------------
 * Completeness.
 *----------------------------------------------------------------------
 */

struct CompleteCase {
    const char *script;
    // 0 means that more input is needed. A script with a plain syntax error counts as complete,
    // because waiting for further lines would not help.
    int complete;
};

// The answer comes from the first command that fails: "set a {b}c; set d {" is complete because
// the extra character ends the scan before the open brace. A final backslash-newline asks for
// more, but blanks after it settle the command.
const CompleteCase completeCases[] = {
    {"", 1},
    {"set a 1\n", 1},
    {"set a {", 0},
    {"set a {\n}", 1},
    {"set a [foo", 0},
    {"set a \"x", 0},
    {"set a $b(c", 0},
    {"set a ${b", 0},
    {"set a \\\n", 0},
    {"set a \\\n  ", 1},
    {"set a\\\n", 0},
    {"# comment \\\n", 0},
    {"# comment \\\nmore\n", 1},
    {"\"a\"b", 1},
    {"{a}b", 1},
    {"set a {b}c; set d {", 1},
    {"a; b {", 0},
    {"a [b\n", 0},
    {"a ]", 1},
};

// Puts each script through both entry points, the C string and the object, which must agree as
// long as the text has no NUL byte.
TEST(Parse, Completeness)
{
    for (const CompleteCase &c : completeCases) {
	SCOPED_TRACE(c.script);
	EXPECT_EQ(c.complete, Kiv_CommandComplete(c.script));
	Kiv_Obj *objPtr = Kiv_NewStringObj(c.script, -1);
	// Holds a reference for the length of the check, so the matching release below frees the
	// object.
	Kiv_IncrRefCount(objPtr);
	EXPECT_EQ(c.complete, KivObjCommandComplete(objPtr));
	Kiv_DecrRefCount(objPtr);
    }
}

// The C string version ends at the NUL and sees just "a". The object carries its length of 4, so
// the open brace behind the NUL is found and the script is incomplete.
TEST(Parse, CompletenessSeesPastNul)
{
    Kiv_Obj *objPtr = Kiv_NewStringObj("a\0 {", 4);

    Kiv_IncrRefCount(objPtr);
    EXPECT_EQ(1, Kiv_CommandComplete("a\0 {"));
    EXPECT_EQ(0, KivObjCommandComplete(objPtr));
    Kiv_DecrRefCount(objPtr);
}

/*
 *----------------------------------------------------------------------
 * Variable names.
 *----------------------------------------------------------------------
 */

struct VarCase {
    const char *text;
    const char *tokens;
};

// A dollar sign without a valid name becomes the text "$" and is no error. Two or more colons
// belong to a name, a single one ends it. The name before a parenthesis may be empty. Inside an
// index, quotes and braces are plain text, and in ${a{b}c the first close brace ends the name,
// since braces do not nest there.
const VarCase varCases[] = {
    {"$a", "V($a)1 T(a)0"},
    {"$a(b c)", "V($a(b c))2 T(a)0 T(b c)0"},
    {"$a($b)", "V($a($b))3 T(a)0 V($b)1 T(b)0"},
    {"$a()", "V($a())2 T(a)0 T()0"},
    {"$(x)", "V($(x))2 T()0 T(x)0"},
    {"$a([b])c", "V($a([b]))2 T(a)0 C([b])0"},
    {"$a(\"q\" {)", "V($a(\"q\" {))2 T(a)0 T(\"q\" {)0"},
    {"$", "T($)0"},
    {"$:", "T($)0"},
    {"$:b", "T($)0"},
    {"$a::b", "V($a::b)1 T(a::b)0"},
    {"$::a", "V($::a)1 T(::a)0"},
    {"$a:::b", "V($a:::b)1 T(a:::b)0"},
    {"$a:b", "V($a)1 T(a)0"},
    {"$a::", "V($a::)1 T(a::)0"},
    {"${a b}", "V(${a b})1 T(a b)0"},
    {"${}", "V(${})1 T()0"},
    {"${a{b}c", "V(${a{b})1 T(a{b)0"},
    {"$_x9-", "V($_x9)1 T(_x9)0"},
    {"$a.b", "V($a)1 T(a)0"},
    {"$\xc3\xa9t", "T($)0"},
    {"$a\xc5\x81z", "V($a\xc5\x81z)1 T(a\xc5\x81z)0"},
    {"$-", "T($)0"},
};

TEST(Parse, VarNameTable)
{
    for (const VarCase &c : varCases) {
	Kiv_Parse parse;
	SCOPED_TRACE(c.text);
	// The final 0 starts a new token list in the structure; VarNameAppends covers the value 1.
	ASSERT_EQ(KIV_OK, Kiv_ParseVarName(nullptr, c.text, -1, &parse, 0));
	EXPECT_EQ(c.tokens, Dump(parse));
	Kiv_FreeParse(&parse);
    }
}

TEST(Parse, VarNameTruncatedUtf8StaysInsideText)
{
    /*
     * The name ends with the first byte of a three-byte character: the
     * parser must not look at the bytes after the counted text.
     */

    char *text = (char *) Kiv_Alloc(3);
    memcpy(text, "$a\xe4", 3);
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseVarName(nullptr, text, 3, &parse, 0));
    // The incomplete character does not become part of the name, which ends after "a".
    EXPECT_EQ("V($a)1 T(a)0", Dump(parse));
    Kiv_Free(text);
}

// Empty and null text fail without a message, while a real syntax error sets one. The empty result
// is therefore checked before the third call.
TEST_F(ParseTest, VarNameFailures)
{
    Kiv_Parse parse;

    EXPECT_EQ(KIV_ERROR, Kiv_ParseVarName(interp, "", -1, &parse, 0));
    EXPECT_EQ(KIV_ERROR, Kiv_ParseVarName(interp, nullptr, 4, &parse, 0));
    EXPECT_EQ("", Result());
    ASSERT_EQ(KIV_ERROR, Kiv_ParseVarName(interp, "$a(b", -1, &parse, 0));
    EXPECT_EQ("missing )", Result());
    EXPECT_EQ(KIV_PERR_MISSING_PAREN, parse.errorKind);
}

// Appending needs a structure that is already set up, so it is initialised and given one token by
// hand before the variable is parsed.
TEST(Parse, VarNameAppends)
{
    Kiv_Parse parse;

    KivParseInit(nullptr, "x$y", 3, &parse);
    parse.tokens[0] = {KIV_TOK_TEXT, "x", 1, 0};
    parse.tokenCount = 1;
    // The final 1 keeps the existing token and adds the new ones behind it. The two bytes passed
    // are "$y".
    ASSERT_EQ(KIV_OK, Kiv_ParseVarName(nullptr, parse.source + 1, 2, &parse,
	    1));
    EXPECT_EQ("T(x)0 V($y)1 T(y)0", Dump(parse));
}

/*
 *----------------------------------------------------------------------
 * Braced and quoted strings on their own.
 *----------------------------------------------------------------------
 */

TEST_F(ParseTest, BracesAndQuotes)
{
    Kiv_Parse parse;
    const char *end;
    const char *text = "{a {b} c}d";

    ASSERT_EQ(KIV_OK, Kiv_ParseBraces(interp, text, -1, &parse, 0, &end));
    EXPECT_EQ(text + 9, end);
    EXPECT_EQ("T(a {b} c)0", Dump(parse));

    text = "\"a $b\"c";
    ASSERT_EQ(KIV_OK, Kiv_ParseQuotedString(interp, text, -1, &parse, 0,
	    &end));
    // The quoted part, quotes included, is six bytes long, so end points at the "c".
    EXPECT_EQ(text + 6, end);
    EXPECT_EQ("T(a )0 V($b)1 T(b)0", Dump(parse));

    ASSERT_EQ(KIV_ERROR, Kiv_ParseBraces(interp, "{", 1, &parse, 0, &end));
    EXPECT_EQ("missing close-brace", Result());
    ASSERT_EQ(KIV_ERROR, Kiv_ParseQuotedString(interp, "\"", 1, &parse, 0,
	    &end));
    EXPECT_EQ("missing \"", Result());
    EXPECT_EQ(1, parse.incomplete);
}

/*
 *----------------------------------------------------------------------
 * Backslash sequences and character classes.
 *----------------------------------------------------------------------
 */

struct BackslashCase {
    const char *text;
    int length;			/* -1: strlen */
    const char *decoded;
    // How many bytes of the text the sequence took up, with the backslash included.
    int consumed;
};

// Digit limits decide most rows: \x takes at most two, so \x414 leaves a 4. Octal stops at two
// digits if a third would pass 377, so \400 is \40, a blank, and leaves a 0. Without hex digits
// the letter stands for itself. A zero character is written as the two bytes C0 80, which keeps
// real NULs out of the output, and \U0001F600 becomes the replacement character.
const BackslashCase backslashCases[] = {
    {"\\a", -1, "\x07", 2},
    {"\\b", -1, "\x08", 2},
    {"\\f", -1, "\x0c", 2},
    {"\\n", -1, "\n", 2},
    {"\\r", -1, "\r", 2},
    {"\\t", -1, "\t", 2},
    {"\\v", -1, "\x0b", 2},
    {"\\\n \t x", -1, " ", 5},
    {"\\\nx", -1, " ", 2},
    {"\\x41", -1, "A", 4},
    {"\\x414", -1, "A", 4},
    {"\\x4", -1, "\x04", 3},
    {"\\xg", -1, "x", 2},
    {"\\xff", -1, "\xc3\xbf", 4},
    {"\\u00e9", -1, "\xc3\xa9", 6},
    {"\\u00e9f", -1, "\xc3\xa9", 6},
    {"\\u41", -1, "A", 4},
    {"\\u", -1, "u", 2},
    {"\\U", -1, "U", 2},
    {"\\U0001F600", -1, "\xef\xbf\xbd", 10},
    {"\\U41x", -1, "A", 4},
    {"\\u0000", -1, "\xc0\x80", 6},
    {"\\101", -1, "A", 4},
    {"\\1010", -1, "A", 4},
    {"\\400", -1, " ", 3},
    {"\\377", -1, "\xc3\xbf", 4},
    {"\\7", -1, "\x07", 2},
    {"\\08", -1, "\xc0\x80", 2},
    {"\\q", -1, "q", 2},
    {"\\\\", -1, "\\", 2},
    {"\\{", -1, "{", 2},
    {"\\\xc3\xa9x", -1, "\xc3\xa9", 3},
    {"\\\xc3", 2, "\xc3\x83", 2},
    {"\\\xff", -1, "\xc3\xbf", 2},
    {"\\", -1, "\\", 1},
    {"\\x41", 3, "\x04", 3},
    {"\\u00e9", 4, "\xc0\x80", 4},
};

TEST(Parse, BackslashTable)
{
    for (const BackslashCase &c : backslashCases) {
	SCOPED_TRACE(c.text);
	int length = c.length < 0 ? (int) strlen(c.text) : c.length;
	char dst[KIV_UTF_MAX];
	// A value no successful call returns, so a count that was not written is noticed.
	int read = -1;
	int written = KivParseBackslash(c.text, length, &read, dst);
	// The output is not treated as NUL-terminated; the returned count alone says how many bytes of
	// dst are valid.
	EXPECT_EQ(c.decoded, std::string(dst, written));
	EXPECT_EQ(c.consumed, read);
    }
}

// A backslash before a NUL stands for itself and takes up one byte, so the NUL is left for the
// caller to handle as data.
TEST(Parse, BackslashFollowedByNul)
{
    char dst[KIV_UTF_MAX];
    int read;

    EXPECT_EQ(1, KivParseBackslash("\\\0x", 3, &read, dst));
    EXPECT_EQ('\\', dst[0]);
    EXPECT_EQ(1, read);
    // Both outputs may be null, which lets a caller ask just for the length of the decoded text.
    EXPECT_EQ(1, KivParseBackslash("\\n", 2, nullptr, nullptr));
}

// Here the decoded character comes back as a number instead of UTF-8 bytes. \U10ffff uses all 8
// bytes of its text even though the result is the replacement character.
TEST(Parse, BackslashAsCharacter)
{
    int read;

    EXPECT_EQ(0xe9, Kiv_Backslash("\\u00e9", &read));
    EXPECT_EQ(6, read);
    EXPECT_EQ('\\', Kiv_Backslash("\\", &read));
    EXPECT_EQ(1, read);
    EXPECT_EQ(0xFFFD, Kiv_Backslash("\\U10ffff", &read));
    EXPECT_EQ(8, read);
}

TEST(Parse, Hex)
{
    int value;

    EXPECT_EQ(3, KivParseHex("1aFz", 8, &value));
    EXPECT_EQ(0x1af, value);
    // The count limits the scan to two digits although more would follow.
    EXPECT_EQ(2, KivParseHex("ffff", 2, &value));
    EXPECT_EQ(0xff, value);
    // Without any digit the count is 0 and the value is still set to 0, not left as it was.
    EXPECT_EQ(0, KivParseHex("g", 8, &value));
    EXPECT_EQ(0, value);

    /*
     * Digits stop once the value passes 0x10FFF, so it never exceeds
     * 0x10FFFF.
     */

    EXPECT_EQ(5, KivParseHex("FFFFFFFF", 8, &value));
    EXPECT_EQ(0xFFFFF, value);
    EXPECT_EQ(6, KivParseHex("10FFFF0", 8, &value));
    EXPECT_EQ(0x10FFFF, value);
    // Five digits give 0x11000, already past 0x10FFF, so the sixth is left unread. In the call
    // before, five digits give exactly 0x10FFF, which is not past the limit, so a sixth is taken.
    EXPECT_EQ(5, KivParseHex("110000", 8, &value));
    EXPECT_EQ(0x11000, value);
}

TEST(Parse, CharacterClasses)
{
    const struct {
	unsigned char byte;
	int type;
    } classes[] = {
	{'\t', CT_SPACE}, {0x0b, CT_SPACE}, {0x0c, CT_SPACE},
	{'\r', CT_SPACE}, {' ', CT_SPACE}, {'\n', CT_COMMAND_END},
	{';', CT_COMMAND_END}, {0, CT_SUBS}, {'$', CT_SUBS}, {'[', CT_SUBS},
	{'\\', CT_SUBS}, {'"', CT_QUOTE}, {')', CT_CLOSE_PAREN},
	{']', CT_CLOSE_BRACKET}, {'{', CT_BRACE}, {'}', CT_BRACE},
	{'a', 0}, {'(', 0}, {'#', 0}, {0x7f, 0}, {0x80, 0}, {0xc3, 0},
	{0xff, 0},
    };

    for (const auto &c : classes) {
	SCOPED_TRACE((int) c.byte);
	EXPECT_EQ(c.type, CHAR_TYPE((char) c.byte));
	// The table has 384 entries and is indexed with an offset of 128, which leaves room below for
	// the negative values a char has where it is signed. The macro is checked next to it, because
	// it receives the byte as a char.
	EXPECT_EQ(c.type, kivCharTypeTable[c.byte + 128]);
    }
    int nonZero = 0;
    for (int i = 0; i < 384; i++) {
	nonZero += (kivCharTypeTable[i] != 0);
    }
    // The list above has 16 bytes with a class, so this total shows that no other table entry has
    // one. Giving a further byte a class means changing both the list and this number.
    EXPECT_EQ(16, nonZero);
}

TEST(Parse, WhiteSpaceHelpers)
{
    // A backslash-newline counts as white space, so all nine bytes before the x are taken. A
    // backslash without a newline, as two lines further down, ends the run.
    EXPECT_EQ(9, KivParseAllWhiteSpace(" \t\n\\\n \n\r x", 10));
    EXPECT_EQ(0, KivParseAllWhiteSpace("x ", 2));
    EXPECT_EQ(1, KivParseAllWhiteSpace(" \\", 2));
    EXPECT_EQ(3, KivParseAllWhiteSpace("\n\n\n", 3));

    EXPECT_TRUE(KivIsSpaceProc(' '));
    EXPECT_TRUE(KivIsSpaceProc('\n'));
    EXPECT_TRUE(KivIsSpaceProc('\v'));
    EXPECT_FALSE(KivIsSpaceProc(';'));
    EXPECT_FALSE(KivIsSpaceProc('\0'));
}

// A name is no simple local one if it contains "::", ends in a parenthesis after an opening one,
// or holds a character such as a blank, dollar sign, bracket, brace or quote. An opening
// parenthesis alone, a single colon, a semicolon and the empty name are accepted.
TEST(Parse, LocalScalar)
{
    const struct {
	const char *name;
	int scalar;
    } names[] = {
	{"a", 1}, {"a:b", 1}, {"a;b", 1}, {"a(b", 1}, {"", 1},
	{"a::b", 0}, {"::a", 0}, {"a(b)", 0}, {"a b", 0}, {"a$", 0},
	{"a[b", 0}, {"a\"b", 0}, {"a{", 0}, {"a]", 0},
    };

    for (const auto &n : names) {
	SCOPED_TRACE(n.name);
	EXPECT_EQ(n.scalar, KivIsLocalScalar(n.name, (int) strlen(n.name)));
    }
}

/*
 *----------------------------------------------------------------------
 * Size limits, growth, NUL bytes.
 *----------------------------------------------------------------------
 */

TEST(Parse, TokenArrayGrowth)
{
    std::string script;
    for (int i = 0; i < 11; i++) {
	script += "w" + std::to_string(i) + " ";
    }
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, script.c_str(), -1, 0,
	    &parse));
    EXPECT_EQ(11, parse.wordCount);
    EXPECT_EQ(22, parse.tokenCount);
    // 42 is twice 21, the first token count that no longer fits inline.
    EXPECT_EQ(42, parse.tokenCapacity);
    EXPECT_NE(parse.inlineTokens, parse.tokens);
    EXPECT_EQ("w10", std::string(parse.tokens[21].start,
	    parse.tokens[21].size));
    Kiv_FreeParse(&parse);
    // Freeing puts the structure back on its inline array, so the second call below has nothing
    // left to release.
    EXPECT_EQ(parse.inlineTokens, parse.tokens);
    Kiv_FreeParse(&parse);

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, "a b c d e f g h i j", -1,
	    0, &parse));
    EXPECT_EQ(20, parse.tokenCount);
    EXPECT_EQ(parse.inlineTokens, parse.tokens);
    EXPECT_EQ(20, parse.tokenCapacity);
}

TEST(Parse, NulBytesAreData)
{
    using namespace std::string_literals;
    const char script[] = "a\0b {c\0d} \"e\0\" \0;x";
    // Drops the NUL the compiler adds after the literal, while the ones written inside it are
    // counted.
    int length = sizeof(script) - 1;
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, script, length, 0, &parse));
    EXPECT_EQ(4, parse.wordCount);
    // Outside braces each NUL becomes a text token of its own; inside braces it stays within the
    // surrounding text. The s suffix is needed to build the expected string at full length, as a
    // plain literal would end at its first NUL.
    EXPECT_EQ("W(a\0b)3 T(a)0 T(\0)0 T(b)0 S({c\0d})1 T(c\0d)0 "
	    "W(\"e\0\")2 T(e)0 T(\0)0 S(\0)1 T(\0)0"s, Dump(parse));
    // Offset 16 is the semicolon. It ends the command, so the length is 17 and the x behind it is
    // not parsed.
    EXPECT_EQ(script + 16, parse.termPos);
    EXPECT_EQ(17, parse.commandLength);
    Kiv_FreeParse(&parse);

    /*
     * A NUL right after a closing quote is an extra character like any
     * other.
     */

    ASSERT_EQ(KIV_ERROR, Kiv_ParseCommand(nullptr, "\"a\"\0", 4, 0,
	    &parse));
    EXPECT_EQ(KIV_PERR_QUOTE_EXTRA, parse.errorKind);
}

// Three words of a mebibyte each, as a bare, a braced and a quoted word, check that sizes are not
// cut off.
TEST(Parse, VeryLongWords)
{
    std::string big(1 << 20, 'x');
    std::string script = "set a " + big + " {" + big + "} \"" + big + "\"";
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(nullptr, script.data(),
	    (int) script.size(), 0, &parse));
    EXPECT_EQ(5, parse.wordCount);
    EXPECT_EQ(1 << 20, parse.tokens[5].size);
    // A word token includes its delimiters and so is two bytes longer than its text. The indices
    // follow from two tokens for each word: 4 and 5 are the bare word, 6 and 7 the braced one, 8
    // and 9 the quoted one.
    EXPECT_EQ((1 << 20) + 2, parse.tokens[6].size);
    EXPECT_EQ((1 << 20) + 2, parse.tokens[8].size);
    EXPECT_EQ((int) script.size(), parse.commandLength);
    Kiv_FreeParse(&parse);

    std::string open = "set a {" + big;
    EXPECT_EQ(0, Kiv_CommandComplete(open.c_str()));
}

/*
 *----------------------------------------------------------------------
 * Deep nesting.
 *----------------------------------------------------------------------
 */

std::string
Nested(int depth, const char *open, const char *close, const char *inner)
{
    // Builds depth copies of open, then inner, then as many copies of close. Nested(2, "[a ", "]",
    // "b") gives "[a [a b]]".
    std::string s;
    for (int i = 0; i < depth; i++) {
	s += open;
    }
    s += inner;
    for (int i = 0; i < depth; i++) {
	s += close;
    }
    return s;
}

TEST_F(ParseTest, DeeplyNestedCommands)
{
    std::string script = Nested(10000, "[a ", "]", "b");
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(interp, script.c_str(), -1, 0,
	    &parse));
    // The whole nest is a single command token without components: the brackets are scanned for
    // their end, but the inner commands leave no tokens in the outer parse.
    EXPECT_EQ("W(" + script + ")1 C(" + script + ")0", Dump(parse));
    Kiv_FreeParse(&parse);
    EXPECT_EQ(1, Kiv_CommandComplete(script.c_str()));

    // Inner brackets close first, so removing the last one leaves the outermost open. The error
    // must therefore point at the very start of the script.
    std::string open = script.substr(0, script.size() - 1);
    ASSERT_EQ(KIV_ERROR, Kiv_ParseCommand(interp, open.c_str(), -1, 0,
	    &parse));
    EXPECT_EQ("missing close-bracket", Result());
    EXPECT_EQ(open.c_str(), parse.termPos);
    EXPECT_EQ(0, Kiv_CommandComplete(open.c_str()));
}

TEST_F(ParseTest, DeeplyNestedIndicesAndQuotes)
{
    std::string script = Nested(10000, "$a(", ")", "x");
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(interp, script.c_str(), -1, 0,
	    &parse));
    // One word token, a variable and a name token for each level, and the innermost x: 20002 in
    // all. Nested indices do keep their tokens, unlike nested commands.
    EXPECT_EQ(1 + 2 * 10000 + 1, parse.tokenCount);
    Kiv_FreeParse(&parse);

    script = Nested(10000, "[\"", "\"]", "b");
    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(interp, script.c_str(), -1, 0,
	    &parse));
    EXPECT_EQ("W(" + script + ")1 C(" + script + ")0", Dump(parse));
    Kiv_FreeParse(&parse);
}

// Excessive depth must end in an ordinary error. It counts as a syntax error and not as
// incomplete, since more text cannot reduce the depth, so the completeness check answers 1.
TEST_F(ParseTest, NestingBeyondTheLimitFails)
{
    std::string script = Nested(15000, "[", "]", "");
    Kiv_Parse parse;

    ASSERT_EQ(KIV_ERROR, Kiv_ParseCommand(interp, script.c_str(), -1, 0,
	    &parse));
    EXPECT_EQ("substitutions nested too deeply", Result());
    EXPECT_EQ(KIV_PERR_SYNTAX, parse.errorKind);
    EXPECT_EQ(0, parse.incomplete);
    EXPECT_EQ(1, Kiv_CommandComplete(script.c_str()));
}

/*
 *----------------------------------------------------------------------
 * Substitution of token runs.
 *----------------------------------------------------------------------
 */

class SubstTest : public ParseTest {
protected:
    void SetUp() override
    {
	// The base class creates the interpreter, so it has to run before the variables are set in it.
	ParseTest::SetUp();
	Kiv_SetVar2Ex(interp, "a", nullptr, Kiv_NewStringObj("AA", -1), 0);
	Kiv_SetVar2Ex(interp, "b c", nullptr, Kiv_NewStringObj("BC", -1), 0);
    }

    /*
     * Substitutes the single word of script; returns the code and leaves
     * the result in out.
     */

    int SubstWord(const char *script, std::string *out)
    {
	Kiv_Parse parse;
	EXPECT_EQ(KIV_OK, Kiv_ParseCommand(interp, script, -1, 0, &parse));
	// Skips the word token and passes its component count, so just the contents of the word are
	// substituted. The script must therefore hold at least one word, and further words would be
	// ignored.
	int code = KivSubstTokens(interp, parse.tokens + 1,
		parse.tokens[0].componentCount, nullptr, 1, nullptr, nullptr);
	Kiv_FreeParse(&parse);
	*out = Result();
	return code;
    }
};

// Components are evaluated from left to right with their side effects: in "[set q 5]$q" the
// command creates the variable the second half reads. Braced text passes through unchanged.
TEST_F(SubstTest, Words)
{
    const struct {
	const char *script;
	const char *value;
    } cases[] = {
	{"x$a", "xAA"},
	{"\"[set a]-${b c}\\t\"", "AA-BC\t"},
	{"$a$a", "AAAA"},
	{"\\x41\\u00e9", "A\xc3\xa9"},
	{"[set q 5]$q", "55"},
	{"{$a [x]}", "$a [x]"},
	{"\"\"", ""},
    };

    for (const auto &c : cases) {
	std::string value;
	SCOPED_TRACE(c.script);
	EXPECT_EQ(KIV_OK, SubstWord(c.script, &value));
	EXPECT_EQ(c.value, value);
    }
}

// The index is substituted before the lookup: $a gives AA, \x20 a blank and x itself, which makes
// the element name "AA x".
TEST_F(SubstTest, ArrayIndexIsSubstituted)
{
    Kiv_SetVar2Ex(interp, "arr", "AA x", Kiv_NewStringObj("hit", -1), 0);
    std::string value;

    ASSERT_EQ(KIV_OK, SubstWord("$arr($a\\x20x)", &value));
    EXPECT_EQ("hit", value);
}

TEST_F(SubstTest, ErrorsAndLeftCount)
{
    Kiv_Parse parse;
    const char *script = "\"a${nope}b$a\"";
    int left = -1;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(interp, script, -1, 0, &parse));
    EXPECT_EQ(KIV_ERROR, KivSubstTokens(interp, parse.tokens + 1,
	    parse.tokens[0].componentCount, &left, 1, nullptr, nullptr));
    // The word has six components. The first text and the failing variable with its name use up
    // three, leaving the text b and $a with its name.
    EXPECT_EQ(3, left);
    EXPECT_NE(std::string::npos, Result().find("nope"));
    Kiv_FreeParse(&parse);
}

// Each backslash-newline shrinks to one blank, and the positions of these blanks in the result are
// recorded so that line numbers can still be worked out.
TEST_F(SubstTest, ContinuationLinesAreRecorded)
{
    Kiv_Parse parse;
    const char *script = "\"ab\\\n  cd\\\nx\"";

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(interp, script, -1, 0, &parse));
    ASSERT_EQ(KIV_OK, KivSubstTokens(interp, parse.tokens + 1,
	    parse.tokens[0].componentCount, nullptr, 1, nullptr, nullptr));
    Kiv_Obj *resultObj = Kiv_GetObjResult(interp);
    EXPECT_EQ("ab cd x", Result());
    int *table = KivContLineFind(resultObj);
    ASSERT_NE(nullptr, table);
    // The table starts with the number of entries, followed by the offsets and a closing -1. In
    // "ab cd x" the two blanks are at offsets 2 and 5.
    EXPECT_EQ(2, table[0]);
    EXPECT_EQ(2, table[1]);
    EXPECT_EQ(5, table[2]);
    EXPECT_EQ(-1, table[3]);
    Kiv_FreeParse(&parse);
}

TEST_F(SubstTest, EvalTokens)
{
    Kiv_Parse parse;

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(interp, "x$a", -1, 0, &parse));
    Kiv_Obj *valueObj = Kiv_EvalTokens(interp, parse.tokens + 1, 2);
    ASSERT_NE(nullptr, valueObj);
    EXPECT_EQ(std::string("xAA"), Kiv_GetString(valueObj));
    // The value is handed back directly and the interpreter's result stays empty.
    EXPECT_EQ("", Result());
    // The caller holds a reference to the returned value and has to drop it.
    Kiv_DecrRefCount(valueObj);
    Kiv_FreeParse(&parse);

    ASSERT_EQ(KIV_OK, Kiv_ParseCommand(interp, "$zz", -1, 0, &parse));
    EXPECT_EQ(nullptr, Kiv_EvalTokens(interp, parse.tokens + 1, 2));
    EXPECT_EQ(KIV_ERROR, Kiv_EvalTokensStandard(interp, parse.tokens + 1,
	    2));
}

// Checks that end is set just behind the variable, that a dollar sign without a name returns "$",
// and that an unset variable and a syntax error both return null.
TEST_F(SubstTest, ParseVar)
{
    const char *end = nullptr;

    EXPECT_STREQ("AA", Kiv_ParseVar(interp, "$a+", &end));
    EXPECT_EQ('+', *end);
    EXPECT_STREQ("BC", Kiv_ParseVar(interp, "${b c}", &end));
    EXPECT_STREQ("$", Kiv_ParseVar(interp, "$+", &end));
    EXPECT_EQ('+', *end);
    EXPECT_EQ(nullptr, Kiv_ParseVar(interp, "$nope", &end));
    EXPECT_EQ(nullptr, Kiv_ParseVar(interp, "${x", &end));
    EXPECT_EQ("missing close-brace for variable name", Result());
}

/*
 *----------------------------------------------------------------------
 * Subst text.
 *----------------------------------------------------------------------
 */

struct SubstParseCase {
    const char *text;
    int flags;
    const char *tokens;
    // A syntax error does not make the parse fail here. It is handed back beside the tokens found
    // before it, so that these can still be substituted.
    const char *error;		/* the pending message, or NULL */
};

// A kind of substitution that is switched off leaves its character as text. On an error the
// complete commands inside an open bracket are kept: "x[a;b;c" keeps "[a;b;" as a command token,
// while "x[a" has no complete command and keeps just the x.
const SubstParseCase substParseCases[] = {
    {"a $b [c] \\n", SUBST_ALL, "T(a )0 V($b)1 T(b)0 T( )0 C([c])0 T( )0 "
	    "B(\\n)0", nullptr},
    {"a $b [c] \\n", SUBST_VARS, "T(a )0 V($b)1 T(b)0 T( )0 T([)0 T(c] )0 "
	    "T(\\)0 T(n)0", nullptr},
    {"a $b [c]", SUBST_CMDS, "T(a )0 T($)0 T(b )0 C([c])0", nullptr},
    {"{\"x\" ]", SUBST_ALL, "T({\"x\" ])0", nullptr},
    {"", SUBST_ALL, "T()0", nullptr},
    {"x${a", SUBST_ALL, "T(x)0 T($)0", "missing close-brace for variable name"},
    {"x$a(b", SUBST_ALL, "T(x)0", "missing )"},
    {"x$(b", SUBST_ALL, "T(x)0 T($)0", "missing )"},
    {"x$a($b(c", SUBST_ALL, "T(x)0", "missing )"},
    {"x[a;b;c", SUBST_ALL, "T(x)0 C([a;b;)0", "missing close-bracket"},
    {"x[a", SUBST_ALL, "T(x)0", "missing close-bracket"},
    {"x[a;b {", SUBST_ALL, "T(x)0 C([a;)0", "missing close-brace"},
    {"$a [b] [c;\"d", SUBST_ALL, "V($a)1 T(a)0 T( )0 C([b])0 T( )0 C([c;)0",
	    "missing \""},
};

TEST_F(ParseTest, SubstParseTable)
{
    for (const SubstParseCase &c : substParseCases) {
	Kiv_Parse parse;
	// Starts as a non-null pointer, so the check for null after a clean parse proves that the call
	// cleared it.
	void *state = &parse;
	SCOPED_TRACE(c.text);
	KivSubstParse(interp, c.text, (int) strlen(c.text), c.flags, &parse,
		&state);
	EXPECT_EQ(c.tokens, Dump(parse));
	if (c.error == nullptr) {
	    EXPECT_EQ(nullptr, state);
	} else {
	    ASSERT_NE(nullptr, state);
	    EXPECT_EQ(c.error, std::string(Kiv_GetString((Kiv_Obj *) state)));
	    // The pending message is an object the caller has to release once it has been read.
	    Kiv_DecrRefCount((Kiv_Obj *) state);
	}
	Kiv_FreeParse(&parse);
    }
}

// Runs parsing and substitution together. In "[set z 1;set a 2]$a" the bracket gives the value of
// its last command, 2, and $a then reads the new value, hence "22".
TEST_F(SubstTest, SubstObj)
{
    const struct {
	const char *text;
	int flags;
	const char *result;	/* value or error message */
	int code;
    } cases[] = {
	{"x$a [set a] \\t", SUBST_ALL, "xAA AA \t", KIV_OK},
	{"x$a [set a] \\t", SUBST_VARS, "xAA [set a] \\t", KIV_OK},
	{"[set z 1;set a 2]$a", SUBST_ALL, "22", KIV_OK},
	{"[set r 1;set a]${x", SUBST_ALL,
	    "missing close-brace for variable name", KIV_ERROR},
	{"$nope", SUBST_ALL, "can't read \"nope\": no such variable",
	    KIV_ERROR},
    };

    for (const auto &c : cases) {
	SCOPED_TRACE(c.text);
	Kiv_Obj *textObj = Kiv_NewStringObj(c.text, -1);
	Kiv_IncrRefCount(textObj);
	Kiv_Obj *resultObj = Kiv_SubstObj(interp, textObj, c.flags);
	// A null return and an error code must go together. In both cases the text to compare is in
	// the interpreter's result.
	EXPECT_EQ(c.code == KIV_OK, resultObj != nullptr);
	EXPECT_EQ(c.result, Result());
	Kiv_DecrRefCount(textObj);
    }
    // Shows that the commands ahead of the syntax error really ran: r was set although the
    // substitution as a whole failed.
    EXPECT_STREQ("1", Kiv_GetString(Kiv_GetVar2Ex(interp, "r", nullptr, 0)));
}

TEST_F(ParseTest, SubstOptions)
{
    Kiv_Obj *opts[2] = {Kiv_NewStringObj("-nocom", -1),
	    Kiv_NewStringObj("-novariables", -1)};
    int flags = 0;

    for (Kiv_Obj *o : opts) {
	Kiv_IncrRefCount(o);
    }
    // Each switch takes one kind away from the full set, so two of them leave just backslashes.
    // "-nocom" is accepted because the abbreviation fits a single switch.
    ASSERT_EQ(KIV_OK, KivSubstOptions(interp, 2, opts, &flags));
    EXPECT_EQ(SUBST_BACKSLASHES, flags);
    // The flags are overwritten, not added to: without switches the earlier value gives way to the
    // full set.
    ASSERT_EQ(KIV_OK, KivSubstOptions(interp, 0, opts, &flags));
    EXPECT_EQ(SUBST_ALL, flags);

    Kiv_Obj *bad = Kiv_NewStringObj("-no", -1);
    Kiv_IncrRefCount(bad);
    // "-no" is a prefix of all three switches, so it is refused, and the message lists the
    // choices.
    EXPECT_EQ(KIV_ERROR, KivSubstOptions(interp, 1, &bad, &flags));
    EXPECT_EQ("ambiguous switch \"-no\": must be -nobackslashes, "
	    "-nocommands, or -novariables", Result());
    Kiv_DecrRefCount(bad);
    for (Kiv_Obj *o : opts) {
	Kiv_DecrRefCount(o);
    }
}

} // namespace
