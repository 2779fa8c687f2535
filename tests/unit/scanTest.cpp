/*
 * scanTest.cpp --
 *
 *	Tests of the `scan` command: every conversion with its widths, sizes
 *	and sets, positional and suppressed conversions, the list and the
 *	variable forms of the result, underflow, the format errors with
 *	their messages and codes, inputs that end early or carry truncated
 *	UTF-8, and agreement with the C library's sscanf on a table of
 *	inputs where the two sets of rules coincide.
 */

#include "kivTest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using kivtest::Obj;
using kivtest::Str;

// Runs the scan command and compares its result, the variables it sets and its error code. Without
// variable names the result is a list of the converted values; with names it is their count, or -1
// when the input ran out before the first conversion. Most tests loop over tables of scripts, and
// code holds the status of the latest evaluation, so it is checked before the next one. ScanRaw is
// for byte strings that should not pass through the script parser, and the last test measures scan
// against sscanf.
class ScanTest : public kivtest::InterpTest {
  protected:
    /* The value of a global variable, or "<unset>". */
    std::string Var(const char *name)
    {
	Kiv_Obj *valuePtr = Kiv_GetVar2Ex(interp, name, NULL, 0);

	return valuePtr == NULL ? "<unset>" : Str(valuePtr);
    }

    std::string ErrorCode()
    {
	Obj options(Kiv_GetReturnOptions(interp, KIV_ERROR));
	Obj key("-errorcode");
	Kiv_Obj *codePtr;

	EXPECT_EQ(KIV_OK, Kiv_DictObjGet(NULL, options, key, &codePtr));
	return codePtr == NULL ? "<none>" : Str(codePtr);
    }

    /* Runs scan on raw values (no script quoting involved). */
    std::string ScanRaw(const std::string &input, const std::string &format)
    {
	// The array of wrappers holds the values for the whole call; objv is just a list of pointers
	// to them.
	Obj words[] = {Obj("scan"), Obj(input), Obj(format)};
	Kiv_Obj *objv[] = {words[0], words[1], words[2]};

	// The words are already separate, so a lone byte such as \xC3 reaches scan without being
	// parsed as script text.
	code = Kiv_EvalObjv(interp, 3, objv, 0);
	// Returns whatever the command left, which is the error message if it failed. Some callers
	// expect exactly that.
	return Str(Kiv_GetObjResult(interp));
    }
};

// One script and the exact result text it must produce.
struct ResultCase {
    const char *script;
    const char *result;
};

/*
 * The documented examples, and the list form of every conversion.
 */

TEST_F(ScanTest, ListResults)
{
    // In the expected lists {} is a value that was not converted, while a wholly empty result
    // means the input ended before the first conversion. "%i" on 089 reads the 0 as octal, stops
    // at the 8 and leaves 89 for "%d". "%d" stops at the limits of 64 bits, whereas "%lld" keeps
    // the full number. A width counts the sign too, so "%3d" takes -12 from -12345.
    const ResultCase cases[] = {
	{"scan {12 34} {%d %d}", "12 34"},
	{"scan 0x1f %i", "31"},
	{"scan 99999999999999999999 %d", "9223372036854775807"},
	{"scan abc %c", "97"},
	{"scan {a1} {%[a-z]%d}", "a 1"},
	{"scan {  x} { %s}", "x"},
	{"scan abc %2s%s", "ab c"},
	{"scan 12abc {%d%n}", "12 2"},

	/* Integers in each radix. */
	{"scan +17 %d", "17"},
	{"scan -0 %d", "0"},
	{"scan 017 %d", "17"},
	{"scan 0x10 %d", "0"},
	{"scan 017 %i", "15"},
	{"scan -0x10 %i", "-16"},
	{"scan 089 %i%d", "0 89"},
	{"scan 0b101 %i%s", "0 b101"},
	{"scan 0o17 %i%s", "0 o17"},
	{"scan 777 %o", "511"},
	{"scan 0789 %o%d", "7 89"},
	{"scan ff %x", "255"},
	{"scan 0XfF %x", "255"},
	{"scan 1012 %b%d", "5 2"},
	{"scan -101 %b", "-5"},
	{"scan -1 %u", "18446744073709551615"},
	{"scan -9223372036854775808 %u", "9223372036854775808"},
	{"scan 42 %u", "42"},
	{"scan 9223372036854775807 %d", "9223372036854775807"},
	{"scan -9223372036854775808 %d", "-9223372036854775808"},
	{"scan -99999999999999999999 %d", "-9223372036854775808"},
	{"scan 99999999999999999999 %ld", "9223372036854775807"},
	{"scan fffffffffffffffff %Lx", "9223372036854775807"},
	{"scan 99999999999999999999 %lld", "99999999999999999999"},
	{"scan -99999999999999999999 %lld", "-99999999999999999999"},
	{"scan 0x1ffffffffffffffff %lli", "36893488147419103231"},
	{"scan 12 %lld", "12"},
	{"scan 12 %hd", "12"},

	/* Floating point is always a double. */
	{"scan 1.5 %f", "1.5"},
	{"scan 12 %f", "12.0"},
	{"scan 1e3 %e", "1000.0"},
	{"scan -.5 %g", "-0.5"},
	{"scan 1e400 %f", "Inf"},
	{"scan -inf %g", "-Inf"},
	{"scan nan %f", "NaN"},
	{"scan 99999999999999999999 %f", "1e+20"},
	{"scan 0x10 %f%s", "0.0 x10"},
	{"scan 1.5e %f%s", "1.5 e"},
	{"scan 1.5 %lf", "1.5"},

	/* Widths count bytes for numbers and characters otherwise. */
	{"scan 12345 %3d%d", "123 45"},
	{"scan -12345 %3d%d", "-12 345"},
	{"scan 1.2345 %3f%d", "1.2 345"},
	{"scan abcdef %3s%s", "abc def"},
	{"scan \u00e9\u00e8x %2s%s", "\u00e9\u00e8 x"},
	{"scan aaab %2\\[a\\]%s", "aa ab"},
	{"scan 12 %0d", "12"},

	/* Characters keep white space and read one character. */
	{"scan {  a} %c", "32"},
	{"scan \u00e9 %c", "233"},
	{"scan ab %c%c", "97 98"},

	/* Sets. */
	{"scan {a b,c} {%[^,]}", "{a b}"},
	{"scan {-a-b} {%[-a]}", "-a-"},
	{"scan {a--b} {%[a-]}", "a--"},
	{"scan {mq1} {%[z-a]%d}", "mq 1"},
	{"scan {x]y} {%[^]]}", "x"},
	{"scan {ba} {%[^]a]}", "b"},
	{"scan {\u00e9\u00e8e} {%[\u00e0-\u00ff]%s}", "\u00e9\u00e8 e"},
	{"scan {123} {%[a-z]%d}", "{} {}"},

	/* Literals, white space and positions. */
	{"scan 5% {%d%%}", "5"},
	{"scan 5x {%d%%}", "5"},
	{"scan {ab  cd} {%s %n}", "ab 4"},
	{"scan {\u00e9 x} {%s%n}", "\u00e9 2"},
	{"scan {} %n", "0"},
	{"scan {key=7} {key=%d}", "7"},
	{"scan {kex=7} {key=%d}", "{}"},
	{"scan {12  ,  34} {%d , %d}", "12 34"},

	/* Suppression and positional conversions. */
	{"scan {1 2 3} {%*d %d %*d}", "2"},
	{"scan {1 2} {%2$d %1$d}", "2 1"},
	{"scan 5 {%3$d}", "{} {} 5"},
	{"scan {1 2} {%1$d %*d}", "1"},
	{"scan abc abc", ""},

	/* Mismatch and underflow. */
	{"scan abc %d", "{}"},
	{"scan {12 x} {%d %d}", "12 {}"},
	{"scan {12} {%d %d}", "12 {}"},
	{"scan {} %d", ""},
	{"scan {   } {%d %s}", ""},
	{"scan {} {%n%d}", "0 {}"},
	{"scan {} {%[a]}", ""},
	{"scan - %d", ""},
	{"scan -x %d", "{}"},
    };

    for (const ResultCase &c : cases) {
	EXPECT_EQ(c.result, Eval(c.script)) << c.script;
	// Checked apart from the text, since an error message is also returned as a result.
	EXPECT_EQ(KIV_OK, code) << c.script;
    }
}

/*
 * Running out of input inside a number is an underflow (-1 before any
 * conversion); meeting a character that cannot continue it is not (0).
 */

TEST_F(ScanTest, NumberUnderflow)
{
    // A width that ends the field counts like the end of input: "%1d" on -5 sees just the sign and
    // gives -1, and "%2f" on infinity sees "in", which could still have gone on. A suppressed
    // conversion is not counted, so "%*s%d" on ab also gives -1. Once a value has been converted,
    // running out gives the count, as the last row shows.
    const ResultCase cases[] = {
	{"scan - %d x", "-1"},
	{"scan + %x x", "-1"},
	{"scan -x %d x", "0"},
	{"scan -5 %1d x", "-1"},
	{"scan x5 %1d x", "0"},
	{"scan . %f x", "-1"},
	{"scan -. %f x", "-1"},
	{"scan .x %f x", "0"},
	{"scan i %f x", "-1"},
	{"scan in %f x", "-1"},
	{"scan -In %f x", "-1"},
	{"scan inx %f x", "0"},
	{"scan na %f x", "-1"},
	{"scan nax %f x", "0"},
	{"scan infinity %2f x", "-1"},
	{"scan ab %*s%d x", "-1"},
	{"scan 12 {%d %d} x y", "1"},
    };

    for (const ResultCase &c : cases) {
	EXPECT_EQ(c.result, Eval(c.script)) << c.script;
	EXPECT_EQ(KIV_OK, code) << c.script;
    }
}

// Covers the form with variable names, where a conversion that is not reached must leave its
// variable as it was.
TEST_F(ScanTest, AssignsVariables)
{
    EXPECT_EQ("2", Eval("scan {12 abc} {%d %s} a b"));
    EXPECT_EQ("12", Var("a"));
    EXPECT_EQ("abc", Var("b"));

    // Nothing was converted, so the answer is -1 and x is not even created.
    EXPECT_EQ("-1", Eval("scan {} %d x"));
    EXPECT_EQ("<unset>", Var("x"));

    EXPECT_EQ("1", Eval("scan {7 z} {%d %d} p q"));
    EXPECT_EQ("7", Var("p"));
    // The input had text left but it did not fit, so the count stays at 1 and the second variable
    // is not created.
    EXPECT_EQ("<unset>", Var("q"));

    // The position names the variable, not the field: the first number read goes to n and the
    // second to m.
    EXPECT_EQ("2", Eval("scan {1 2} {%2$d %1$d} m n"));
    EXPECT_EQ("2", Var("m"));
    EXPECT_EQ("1", Var("n"));

    /* A slot no positional conversion assigns is left alone. */
    EXPECT_EQ("1", Eval("set u old; scan 9 {%2$d} u v"));
    EXPECT_EQ("old", Var("u"));
    EXPECT_EQ("9", Var("v"));

    // "%n" needs no input and counts as a conversion, so the answer is 1 and not -1 although the
    // string is empty.
    EXPECT_EQ("1", Eval("scan {} {%n%d} k l"));
    EXPECT_EQ("0", Var("k"));

    // A bracket right after the opening one belongs to the set, so the set here is "]" and "a",
    // and reading stops at the b.
    EXPECT_EQ("1", Eval("scan {]a]b} {%[]a]} r"));
    EXPECT_EQ("]a]", Var("r"));
}

TEST_F(ScanTest, FailedAssignmentKeepsFirstMessage)
{
    // Makes two of the three targets arrays, so storing a plain value in them fails.
    Eval("set arr(x) 1; set other(y) 2");
    // Both arr and other fail, and the message must be about the first. The variable between them
    // is still set, so storing goes on after a failure.
    EXPECT_EQ("can't set \"arr\": variable is array",
	    Error("scan {1 2 3} {%d %d %d} arr b other"));
    EXPECT_EQ("2", Var("b"));
}

TEST_F(ScanTest, UsageMessage)
{
    EXPECT_EQ("wrong # args: should be \"scan string format ?varName ...?\"",
	    Error("scan abc"));
    EXPECT_EQ("KIV WRONGARGS", ErrorCode());
}

/*
 * Every format error, with its code. The format is checked before the
 * input is read, whatever the input.
 */

TEST_F(ScanTest, FormatErrors)
{
    // The field code is the last word of the error code; the loop puts "KIV FORMAT" in front of
    // it.
    struct ErrorCase {
	const char *script;
	const char *message;
	const char *code;
    };
    // A width of 0 or one too large for an int is still a width, so both are refused for "%c". "L"
    // is a complete size, so in "%Ll" the "l" is taken as the conversion character. A format that
    // ends too soon names an empty character. "%q" is refused even when the input is empty, and
    // assigning one position twice is refused with or without variables.
    const ErrorCase cases[] = {
	{"scan {1 2} {%1$d %d}",
	    "cannot mix \"%\" and \"%n$\" conversion specifiers",
	    "MIXEDSPECTYPES"},
	{"scan {1 2} {%d %1$d}",
	    "cannot mix \"%\" and \"%n$\" conversion specifiers",
	    "MIXEDSPECTYPES"},
	{"scan a %5c", "field width may not be specified in %c conversion",
	    "BADWIDTH"},
	{"scan a %0c", "field width may not be specified in %c conversion",
	    "BADWIDTH"},
	{"scan a %99999999999c",
	    "field width may not be specified in %c conversion", "BADWIDTH"},
	{"scan a %lc", "field size modifier may not be specified in %c "
	    "conversion", "BADSIZE"},
	{"scan a %Ls", "field size modifier may not be specified in %s "
	    "conversion", "BADSIZE"},
	{"scan a %lln", "field size modifier may not be specified in %n "
	    "conversion", "BADSIZE"},
	{"scan a {%l[a]}", "field size modifier may not be specified in %[ "
	    "conversion", "BADSIZE"},
	{"scan 1 %llu", "unsigned bignum scans are invalid", "BADUNSIGNED"},
	{"scan a {%[abc}", "unmatched [ in format string", "BRACKET"},
	{"scan a {%[]}", "unmatched [ in format string", "BRACKET"},
	{"scan a {%[^]}", "unmatched [ in format string", "BRACKET"},
	{"scan a {%[}", "unmatched [ in format string", "BRACKET"},
	{"scan a %q", "bad scan conversion character \"q\"", "BADTYPE"},
	{"scan a %", "bad scan conversion character \"\"", "BADTYPE"},
	{"scan a %5l", "bad scan conversion character \"\"", "BADTYPE"},
	{"scan a %Ll", "bad scan conversion character \"l\"", "BADTYPE"},
	{"scan a %\u00e9", "bad scan conversion character \"\u00e9\"",
	    "BADTYPE"},
	{"scan a {%*1$d}", "bad scan conversion character \"$\"", "BADTYPE"},
	{"scan a {%1$*d}", "bad scan conversion character \"*\"", "BADTYPE"},
	{"scan {} %q", "bad scan conversion character \"q\"", "BADTYPE"},
	{"scan 12 {%1$d %1$d} x",
	    "variable is assigned by multiple \"%n$\" conversion specifiers",
	    "POLYASSIGNED"},
	{"scan 12 {%1$d %1$d}",
	    "variable is assigned by multiple \"%n$\" conversion specifiers",
	    "POLYASSIGNED"},
	{"scan 12 %d x y",
	    "variable is not assigned by any conversion specifiers",
	    "UNASSIGNED"},
	{"scan 12 abc x",
	    "variable is not assigned by any conversion specifiers",
	    "UNASSIGNED"},
	{"scan 12 {%2$d} x", "\"%n$\" argument index out of range",
	    "INDEXRANGE"},
	{"scan 12 {%0$d}", "\"%n$\" argument index out of range",
	    "INDEXRANGE"},
	{"scan 12 {%99999999999$d}", "\"%n$\" argument index out of range",
	    "INDEXRANGE"},
	{"scan 12 {%d %d} x",
	    "different numbers of variable names and field specifiers",
	    "FIELDVARMISMATCH"},
    };

    for (const ErrorCase &c : cases) {
	EXPECT_EQ(c.message, Error(c.script)) << c.script;
	// Reads what the call above left in the interpreter, so the two must stay in this order.
	EXPECT_EQ(std::string("KIV FORMAT ") + c.code, ErrorCode())
		<< c.script;
    }
}

TEST_F(ScanTest, FormatErrorLeavesVariablesAlone)
{
    Eval("set x old");
    // The first conversion is valid and could have stored 12. The old value shows that the whole
    // format is checked before anything is assigned.
    Error("scan 12 {%d %q} x");
    EXPECT_EQ("old", Var("x"));
}

/*
 * Huge widths and inputs that end inside a field or inside a UTF-8
 * sequence: results, and nothing read outside the strings.
 */

TEST_F(ScanTest, HugeWidthsAndTruncatedInput)
{
    // Both widths have eleven digits and do not fit in 32 bits. They must act as very large, not
    // wrap to something small.
    EXPECT_EQ("123 abc", Eval("scan {123 abc} {%99999999999d %99999999999s}"));
    // This width is 2^32 + 1. Cut to 32 bits it would be 1, and the result would be "a" and not
    // "ab".
    EXPECT_EQ("ab", Eval("scan ab {%4294967297[a-z]}"));
    EXPECT_EQ("1.5", Eval("scan 1.5 %99999999999f"));
    EXPECT_EQ("a {}", Eval("scan a {%s %s}"));

    // A lead byte with nothing behind it is read as one character with the value of that byte,
    // 0xC3 = 195.
    EXPECT_EQ("195", ScanRaw("\xC3", "%c"));
    EXPECT_EQ("\xC3", ScanRaw("\xC3", "%s"));
    // The incomplete sequence at the end is taken as it stands, and reading stops at the end of
    // the string.
    EXPECT_EQ("97 \xE2\x82", ScanRaw("a\xE2\x82", "%c%s"));
    EXPECT_EQ("1 {}", ScanRaw("1\xE2", "%d%d"));
    EXPECT_EQ("\xE2", ScanRaw("\xE2", "%[\xE2]"));
    EXPECT_EQ("{}", ScanRaw("x", "%[\xE2]"));
    // The format ends inside a character, so the message quotes the single byte that is there.
    EXPECT_EQ("bad scan conversion character \"\xC3\"", ScanRaw("x", "%\xC3"));
    EXPECT_EQ("unmatched [ in format string", ScanRaw("x", "%[\xE2"));
}

/*
 * Agreement with sscanf where the rules coincide. Each case gives the C
 * format for the same conversions and the kind of each value: 'i' a
 * long long, 'u' an unsigned long long, 'f' a double, 's' a string, 'c'
 * a character (compared by its code).
 */

TEST_F(ScanTest, AgreesWithSscanf)
{
    // The number of letters in kinds must equal the number of values assigned, since variable
    // names are made from it.
    struct CCase {
	const char *input;
	const char *format;
	// Integers use the ll size because scan reads 64 bits even for a plain "%d", and stored
	// strings have a width that fits the slot.
	const char *cFormat;
	const char *kinds;
    };
    const CCase cases[] = {
	{"12 34", "%d %d", "%lld %lld", "ii"},
	{"  -42xyz", "%d%s", "%lld%63s", "is"},
	{"+17", "%d", "%lld", "i"},
	{"9223372036854775807", "%d", "%lld", "i"},
	{"99999999999999999999", "%d", "%lld", "i"},
	{"-99999999999999999999", "%ld", "%lld", "i"},
	{"-1", "%u", "%llu", "u"},
	{"4294967296", "%u", "%llu", "u"},
	{"1f", "%x", "%llx", "i"},
	{"0x1F", "%x", "%llx", "i"},
	{"0x", "%x", "%llx", "i"},
	{"777", "%o", "%llo", "i"},
	{"0789", "%o%d", "%llo%lld", "ii"},
	{"017", "%i", "%lli", "i"},
	{"0x1f", "%i", "%lli", "i"},
	{"-0x10", "%i", "%lli", "i"},
	{"089", "%i%d", "%lli%lld", "ii"},
	{"0b101", "%i%s", "%lli%63s", "is"},
	{"12345", "%3d%d", "%3lld%lld", "ii"},
	{"-12345", "%3d%d", "%3lld%lld", "ii"},
	{"hello world", "%s %s", "%63s %63s", "ss"},
	{"hello", "%3s%s", "%3s%63s", "ss"},
	{"  a", "%c", "%c", "c"},
	{"ab", "%c%c", "%c%c", "cc"},
	{"a1", "%[a-z]%d", "%63[a-z]%lld", "si"},
	{"abc123", "%[^0-9]%d", "%63[^0-9]%lld", "si"},
	{"]x-y", "%[]x-]", "%63[]x-]", "s"},
	{"a-b", "%[a-z]-%[a-z]", "%63[a-z]-%63[a-z]", "ss"},
	{"aaab", "%2[a]%s", "%2[a]%63s", "ss"},
	{"3.25 -1e3", "%f %e", "%lf %lf", "ff"},
	{"-.5x", "%g%s", "%lf%63s", "fs"},
	{"1.2345", "%3f%d", "%3lf%lld", "fi"},
	{"2.5e-3", "%e", "%lf", "f"},
	{"inf", "%f", "%lf", "f"},
	{"-Infinity", "%f", "%lf", "f"},
	{"", "%d", "%lld", "i"},
	{"   ", "%d", "%lld", "i"},
	{"x", "%d", "%lld", "i"},
	{"12", "%d abc", "%lld abc", "i"},
	{"abc", "abc%d", "abc%lld", "i"},
	{"abd", "abc%d", "abc%lld", "i"},
	{"100%", "%d%%", "%lld%%", "i"},
	{"1 2 3", "%*d %d %*d", "%*lld %lld %*lld", "i"},
	{"ab", "%*s%d", "%*s%lld", "i"},
	{"12 34", "%2$d %1$d", "%2$lld %1$lld", "ii"},
	{"12\t\n34", "%d%d", "%lld%lld", "ii"},
	{"7,8", "%d,%d", "%lld,%lld", "ii"},
	{"7;8", "%d,%d", "%lld,%lld", "ii"},
    };

    for (const CCase &c : cases) {
	// The members share one address, so the same pointer suits whichever conversion a row uses.
	union Slot {
	    long long ll;
	    unsigned long long ull;
	    double d;
	    // Room for the 63 characters allowed by the C formats and the terminating null.
	    char s[64];
	};
	// No row assigns more than two values. sscanf is passed three slots regardless, and arguments
	// beyond those its format uses are ignored.
	Slot slots[3] = {};
	// On input that ends early this is EOF, which has to equal the -1 of scan for the comparison
	// below to hold.
	int expected = sscanf(c.input, c.cFormat, &slots[0], &slots[1],
		&slots[2]);
	int numValues = (int) std::string(c.kinds).size();
	// Braces keep blanks, brackets and dollar signs literal in the script. This works because no
	// input or format in the table contains a brace.
	std::string input = std::string("{") + c.input + "} {" + c.format
		+ "}";
	std::string names;

	for (int i = 0; i < numValues; i++) {
	    // One name per expected value; any other number would be refused as a mismatch between
	    // names and conversions.
	    names += " v" + std::to_string(i);
	}
	EXPECT_EQ(std::to_string(expected), Eval("scan " + input + names))
		<< c.input << " / " << c.format;

	// The same scan is run again without names to get the values as a list. The temporary string
	// lasts until the end of this statement, long enough to be copied from.
	Obj list(Kiv_NewStringObj(Eval("scan " + input).c_str(), -1));
	Kiv_Obj **elems;
	int count;

	// Stops the test on failure, as elems would not be usable. The elements belong to list, which
	// stays in scope for the loop.
	ASSERT_EQ(KIV_OK, Kiv_ListObjGetElements(NULL, list, &count, &elems));
	// Compares just the values that sscanf converted; with 0 or -1 the loop does not run, and the
	// {} entries for the rest are passed over.
	for (int i = 0; i < expected; i++) {
	    std::string got = Str(elems[i]);

	    switch (c.kinds[i]) {
	    case 'i':
		EXPECT_EQ(std::to_string(slots[i].ll), got) << c.input;
		break;
	    case 'u':
		EXPECT_EQ(std::to_string(slots[i].ull), got) << c.input;
		break;
	    case 'f':
		// Compared as numbers, so it does not matter that scan writes 1000.0 where the input has
		// 1e3.
		EXPECT_EQ(slots[i].d, strtod(got.c_str(), NULL)) << c.input;
		break;
	    case 's':
		EXPECT_EQ(slots[i].s, got) << c.input;
		break;
	    default:
		// scan returns the character's code, so a slot holding "a" is compared as 97. The cast
		// keeps bytes above 127 from turning negative.
		EXPECT_EQ(std::to_string((unsigned char) slots[i].s[0]), got)
			<< c.input;
	    }
	}
    }
}

} // namespace
