/*
 * The formatting engine: conversions, flags, positional arguments, and the
 * errors that leave the target unchanged.
 */

#include "kivTest.h"

#include <string>
#include <vector>

namespace {

using kivtest::Obj;

// Runs format strings through Kiv_Format, Kiv_AppendFormatToObj and the printf-like functions, and
// compares the text or the error message with a literal. The table tests pass string words to the
// fixture's helper, which folds success and failure into one string, so a single comparison covers
// both outcomes. An error message travels in the interpreter's result, so it is read right after
// the failed call. Tests of appending and of native arguments call the C functions directly,
// because they look at the target value itself.
class FormatTest : public kivtest::InterpTest {
protected:
    /* Formats with string arguments; returns the text or "ERROR: msg". */
    std::string Fmt(const char *format, std::vector<const char *> args) {
	std::vector<Kiv_Obj *> objv;
	// The test holds one reference to each argument during the call. The last loop drops them
	// whether or not formatting succeeded.
	for (const char *a : args) {
	    objv.push_back(Kiv_NewStringObj(a, -1));
	    Kiv_IncrRefCount(objv.back());
	}
	Kiv_Obj *result = Kiv_Format(interp, format, (int) objv.size(),
		objv.data());
	std::string text;
	if (result == nullptr) {
	    text = std::string("ERROR: ") + Kiv_GetStringResult(interp);
	} else {
	    // The text is copied into a std::string while this reference is held, so it outlives the
	    // value.
	    Kiv_IncrRefCount(result);
	    text = Kiv_GetString(result);
	    Kiv_DecrRefCount(result);
	}
	for (Kiv_Obj *o : objv) {
	    Kiv_DecrRefCount(o);
	}
	return text;
    }
};

struct Case {
    const char *format;
    std::vector<const char *> args;
    const char *expected;
};

TEST_F(FormatTest, Conversions) {
    // Integers wrap at the conversion's width: %hd of 70000 gives 70000 - 65536 = 4464, and %d of
    // 2^64 + 1 gives 1. With ll the value keeps its full size and sign, so -255 prints as -ff.
    // Width and precision of %s count characters, so the two-byte \xc3\xa9 gets four spaces under
    // %5s. A negative * width means left alignment.
    const Case cases[] = {
	{"%2$s %1$s", {"a", "b"}, "b a"},
	{"%5.2f", {"3.14159"}, " 3.14"},
	{"%-5d|", {"42"}, "42   |"},
	{"%05d", {"-42"}, "-0042"},
	{"%x", {"-1"}, "ffffffffffffffff"},
	{"%llx", {"-255"}, "-ff"},
	{"%#X", {"255"}, "0XFF"},
	{"%#o", {"8"}, "010"},
	{"%#o", {"0"}, "0"},
	{"%#x", {"0"}, "0x0"},
	{"%b", {"5"}, "101"},
	{"%#b", {"5"}, "0b101"},
	{"%hd", {"70000"}, "4464"},
	{"%hu", {"-1"}, "65535"},
	{"%c", {"65"}, "A"},
	{"%c", {"233"}, "\xc3\xa9"},
	{"%.3s", {"abcdef"}, "abc"},
	{"%.2s", {"\xc3\xa9\xc3\xa9\xc3\xa9"}, "\xc3\xa9\xc3\xa9"},
	{"%-05s|", {"ab"}, "ab000|"},
	{"%5s|", {"\xc3\xa9"}, "    \xc3\xa9|"},
	{"%i %d", {"7", "-7"}, "7 -7"},
	{"%+d % d", {"5", "5"}, "+5  5"},
	{"%+x", {"5"}, "5"},
	{"%.5d", {"-42"}, "-00042"},
	{"%08.3d|", {"7"}, "     007|"},
	{"%*d|", {"-4", "1"}, "1   |"},
	{"%.*s", {"2", "xyz"}, "xy"},
	{"%u", {"-1"}, "18446744073709551615"},
	{"%d", {"18446744073709551617"}, "1"},
	{"%lld", {"123456789012345678901234567890"},
	    "123456789012345678901234567890"},
	{"%llo", {"-8"}, "-10"},
	{"%e", {"12345.678"}, "1.234568e+04"},
	{"%G", {"1e-10"}, "1E-10"},
	{"%08.2f", {"-3.5"}, "-0003.50"},
	{"100%%", {}, "100%"},
	{"a\xc3\xa9%sb", {"-"}, "a\xc3\xa9-b"},
	{"%1$s%1$s", {"x"}, "xx"},
    };
    for (const Case &c : cases) {
	EXPECT_EQ(Fmt(c.format, c.args), c.expected) << c.format;
    }
}

TEST_F(FormatTest, Errors) {
    // Positions start at 1, so %0$s is out of range just as %3$s is with two arguments. A * takes
    // an argument of its own, which leaves nothing for the d in %*d when one word is given.
    const Case cases[] = {
	{"%1$s %s", {"a", "b"}, "ERROR: cannot mix \"%\" and \"%n$\" conversion specifiers"},
	{"%s %1$s", {"a", "b"}, "ERROR: cannot mix \"%\" and \"%n$\" conversion specifiers"},
	{"%3$s", {"a", "b"}, "ERROR: \"%n$\" argument index out of range"},
	{"%0$s", {"a"}, "ERROR: \"%n$\" argument index out of range"},
	{"%s %s", {"a"}, "ERROR: not enough arguments for all format specifiers"},
	{"%*d", {"3"}, "ERROR: not enough arguments for all format specifiers"},
	{"abc%", {}, "ERROR: format string ended in middle of field specifier"},
	{"%5", {"1"}, "ERROR: format string ended in middle of field specifier"},
	{"%q", {"1"}, "ERROR: bad field specifier \"q\""},
	{"%\xc3\xa9", {"1"}, "ERROR: bad field specifier \"\xc3\xa9\""},
	{"%llu", {"1"}, "ERROR: unsigned bignum format is invalid"},
	{"%d", {"abc"}, "ERROR: expected integer but got \"abc\""},
	{"%d", {"1.5"}, "ERROR: expected integer but got \"1.5\""},
	{"%99999999999d", {"1"}, "ERROR: max size for a Kiv value exceeded"},
    };
    for (const Case &c : cases) {
	EXPECT_EQ(Fmt(c.format, c.args), c.expected) << c.format;
    }
}

TEST_F(FormatTest, ErrorCodes) {
    EXPECT_EQ(Fmt("%q", {"1"}), "ERROR: bad field specifier \"q\"");
    // The message alone does not show the machine-readable code, so the test takes it from the
    // return options of the failed call.
    Kiv_Obj *options = Kiv_GetReturnOptions(interp, KIV_ERROR);
    Kiv_IncrRefCount(options);
    Kiv_Obj *key = Kiv_NewStringObj("-errorcode", -1);
    Kiv_Obj *code = nullptr;
    Kiv_IncrRefCount(key);
    ASSERT_EQ(Kiv_DictObjGet(nullptr, options, key, &code), KIV_OK);
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(Kiv_GetString(code), "KIV FORMAT BADTYPE");
    Kiv_DecrRefCount(key);
    Kiv_DecrRefCount(options);
}

TEST_F(FormatTest, ErrorKeepsTarget) {
    Kiv_Obj *target = Kiv_NewStringObj("keep", -1);
    Kiv_Obj *arg = Kiv_NewStringObj("x", -1);
    Kiv_IncrRefCount(target);
    Kiv_IncrRefCount(arg);
    // The %s could be filled from "x", but the %d has no argument left. The failure comes after
    // part of the text was produced, and the target must still read "keep".
    EXPECT_EQ(Kiv_AppendFormatToObj(interp, target, "added %s then %d", 1,
	    &arg), KIV_ERROR);
    EXPECT_STREQ(Kiv_GetString(target), "keep");
    EXPECT_EQ(Kiv_AppendFormatToObj(nullptr, target, "+%s", 1, &arg), KIV_OK);
    EXPECT_STREQ(Kiv_GetString(target), "keep+x");
    Kiv_DecrRefCount(arg);
    Kiv_DecrRefCount(target);
}

TEST_F(FormatTest, NativePrintf) {
    // Here %.2s counts bytes, unlike the same conversion above: two bytes are one \xc3\xa9. The
    // value 2.25 is exact in binary and rounds to the even digit, 2.2.
    Kiv_Obj *o = Kiv_ObjPrintf("%s=%d %5.1f %.2s|%*d|%ld", "key", 42, 2.25,
	    "\xc3\xa9\xc3\xa9", 3, 7, 1234567890123L);
    Kiv_IncrRefCount(o);
    EXPECT_STREQ(Kiv_GetString(o), "key=42   2.2 \xc3\xa9|  7|1234567890123");
    Kiv_AppendPrintfToObj(o, " %c%%", 'Z');
    EXPECT_STREQ(Kiv_GetString(o),
	    "key=42   2.2 \xc3\xa9|  7|1234567890123 Z%");
    Kiv_DecrRefCount(o);
}

TEST(FormatDeathTest, SharedTargetPanics) {
    Kiv_Obj *target = Kiv_NewStringObj("x", -1);
    // Two references make the value shared. EXPECT_DEATH runs the call in a child process, so both
    // references still have to be dropped here.
    Kiv_IncrRefCount(target);
    Kiv_IncrRefCount(target);
    EXPECT_DEATH(Kiv_AppendFormatToObj(nullptr, target, "", 0, nullptr),
	    "Kiv_AppendFormatToObj called with shared object");
    Kiv_DecrRefCount(target);
    Kiv_DecrRefCount(target);
}

} // namespace
