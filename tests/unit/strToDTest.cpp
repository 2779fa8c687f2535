/*
 * strToDTest.cpp --
 *
 *	Tests of number syntax and conversion: the recogniser with every flag,
 *	its messages and error codes, correct rounding of decimal text
 *	(including midpoints between doubles and very long digit strings),
 *	shortest and fixed-precision printing checked against the C library,
 *	the big-integer conversions, the octal remark and the string
 *	conversions. The platform's strtod and printf serve only as oracles.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

/*
 * Obj --
 *
 *	Holds one reference on a value for the length of a scope.
 */

class Obj {
  public:
    // The length is passed from the std::string, so no terminator is searched for when the value
    // is made.
    explicit Obj(const std::string &text)
	: ptr(Kiv_NewStringObj(text.data(), (int) text.size())) {
	// This reference pairs with the one dropped in the destructor, so the value outlives whatever
	// a parse does to its internal form.
	Kiv_IncrRefCount(ptr);
    }
    // A copy would hold the same pointer without a reference of its own, and two destructors would
    // then drop the single reference taken above.
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() { Kiv_DecrRefCount(ptr); }
    // Lets an Obj be passed straight to functions that take a Kiv_Obj *. No reference goes with
    // the pointer, so it must not be kept beyond the scope of the Obj unless the receiver takes
    // its own.
    operator Kiv_Obj *() const { return ptr; }
    Kiv_Obj *operator->() const { return ptr; }

  private:
    Kiv_Obj *ptr;
};

/*
 * Big --
 *
 *	A libtommath number cleared at the end of the scope.
 */

class Big {
  public:
    Big() { EXPECT_EQ(mp_init(&m), MP_OKAY); }
    // Delegates to the default constructor first, because mp_read_radix writes into a number that
    // must already be initialised.
    explicit Big(const std::string &decimal) : Big() {
	EXPECT_EQ(mp_read_radix(&m, decimal.c_str(), 10), MP_OKAY);
    }
    // mp_int refers to its digits through a pointer, so a member-wise copy would make two
    // destructors clear the same storage.
    Big(const Big &) = delete;
    Big &operator=(const Big &) = delete;
    ~Big() { mp_clear(&m); }
    // With this overload &big is the mp_int * that libtommath calls expect. The address of the Big
    // itself can no longer be taken with a plain &.
    mp_int *operator&() { return &m; }
    mp_int m;
};

std::string
BigString(const mp_int *a)
{
    int size = 0;

    // The size libtommath reports has room for a sign and the terminating NUL, so "-5" needs at
    // least 3 bytes. The string is created that long and then cut at the NUL; otherwise
    // comparisons with plain literals would fail on the trailing zero byte.
    EXPECT_EQ(mp_radix_size(a, 10, &size), MP_OKAY);
    std::string s(size, '\0');
    EXPECT_EQ(mp_to_radix(a, s.data(), size, NULL, 10), MP_OKAY);
    s.resize(strlen(s.c_str()));
    return s;
}

// Gives the bit pattern, so that tests can tell -0.0 from 0.0 and can compare NaNs, neither of
// which == allows. Copying with memcpy avoids reading the double through a pointer of another
// type.
uint64_t
Bits(double d)
{
    uint64_t b;

    memcpy(&b, &d, sizeof(b));
    return b;
}

// The inverse of Bits, used to build NaNs with chosen payloads and doubles from random patterns.
double
FromBits(uint64_t b)
{
    double d;

    memcpy(&d, &b, sizeof(d));
    return d;
}

std::string
Print(double d)
{
    char buf[KIV_DOUBLE_SPACE];

    // The buffer starts without zero bytes, so a terminator found inside it must have been written
    // by Kiv_PrintDouble.
    memset(buf, 'x', sizeof(buf));
    Kiv_PrintDouble(NULL, d, buf);
    // The bound leaves room for 24 characters, the length of "-2.2250738585072014e-308": a sign,
    // 17 digits, a point and a five-character exponent.
    EXPECT_LT(strlen(buf), 25u);
    return buf;
}

/*
 * PrecisionScope --
 *
 *	Sets the thread's printing precision for one scope.
 */

class PrecisionScope {
  public:
    // The old precision is read in the initialiser, before the body overwrites it. The destructor
    // puts it back even when a failed ASSERT leaves the test early.
    explicit PrecisionScope(int p) : saved(KivGetThreadPrecision()) {
	KivSetThreadPrecision(p);
    }
    ~PrecisionScope() { KivSetThreadPrecision(saved); }

  private:
    int saved;
};

/*
 * StrToDTest --
 *
 *	Runs each test with an interpreter for messages and error codes.
 */

class StrToDTest : public ::testing::Test {
  protected:
    // One interpreter serves the whole suite, so its result and return options carry over from one
    // test to the next. Tests that look at a message therefore have to start from a reset result,
    // as Parse does.
    static void SetUpTestSuite() { interp = Kiv_CreateInterp(); }
    static void TearDownTestSuite() { Kiv_DeleteInterp(interp); }

    static std::string Result() {
	return Kiv_GetString(Kiv_GetObjResult(interp));
    }

    // Takes the return options for KIV_ERROR and looks up "-errorcode" in them. The options value
    // is referenced for the whole lookup, and the code's text is copied into s before that
    // reference is dropped, because the code is reached only through the dictionary.
    static std::string ErrorCode() {
	Kiv_Obj *options = Kiv_GetReturnOptions(interp, KIV_ERROR);
	Kiv_Obj *key = Kiv_NewStringObj("-errorcode", -1);
	Kiv_Obj *code = NULL;

	Kiv_IncrRefCount(options);
	Kiv_IncrRefCount(key);
	EXPECT_EQ(Kiv_DictObjGet(NULL, options, key, &code), KIV_OK);
	std::string s = code ? Kiv_GetString(code) : "";
	Kiv_DecrRefCount(key);
	Kiv_DecrRefCount(options);
	return s;
    }

    /* Parses text into a value with the given flags. */
    static int Parse(Kiv_Obj *obj, int flags = 0,
	    const char *expected = "number") {
	// Clears any message left by an earlier case, so that Result() afterwards can only show what
	// this parse reported.
	Kiv_ResetResult(interp);
	// NULL bytes with length -1 make the parser read the value's own string. The NULL end pointer
	// demands that the whole string be a number: "1 2" fails here, while EndPointer shows that
	// with an end pointer a valid beginning is enough.
	return KivParseNumber(interp, obj, expected, NULL, -1, NULL, flags);
    }

    /* The double that text reads as; fails the test if it is no double. */
    static double ParseDouble(const std::string &text) {
	Obj obj(text);

	// EXPECT is used because googletest's ASSERT macros return without a value and so cannot stand
	// in a function returning double.
	EXPECT_EQ(Parse(obj), KIV_OK) << text;
	// The type is checked as well as the status, so text such as "1e3" has to be stored as a
	// double although its value is a whole number.
	EXPECT_EQ(obj->typePtr, &kivDoubleType) << text;
	return obj->internalRep.doubleValue;
    }

    static Kiv_Interp *interp;
};

Kiv_Interp *StrToDTest::interp;

/* ------------------------------------------------------------------------
 * Recognition.
 */

struct IntCase {
    const char *text;
    int flags;
    Kiv_WideInt value;
};

// The same digits read differently under different flags: "017" is 15 by default and 17 with
// PARSE_DECIMAL_ONLY, and "0b1" is the three hexadecimal digits 0xb1 with PARSE_HEXADECIMAL_ONLY.
// The cases at the edge of 64 bits must stay plain integers: a magnitude of 2^63 fits only with a
// minus sign. Long runs of leading zeros must not count towards overflow.
TEST_F(StrToDTest, IntegerForms)
{
    const IntCase cases[] = {
	{"0x1F", 0, 31}, {"0X1f", 0, 31}, {"0b101", 0, 5}, {"0B11", 0, 3},
	{"0o17", 0, 15}, {"0O7", 0, 7}, {"017", 0, 15}, {"0", 0, 0},
	{"-0", 0, 0}, {"+7", 0, 7}, {" 12 ", 0, 12}, {"\t\n12\r\v\f", 0, 12},
	{"-0x10", 0, -16}, {"0x7fffffffffffffff", 0, INT64_MAX},
	{"-0x8000000000000000", 0, INT64_MIN},
	{"9223372036854775807", 0, INT64_MAX},
	{"-9223372036854775808", 0, INT64_MIN},
	{"0000000000000000000000000000012", PARSE_DECIMAL_ONLY, 12},
	{"0x00000000000000000000000000000000ff", 0, 255},
	{"-0b1000000000000000000000000000000000000000000000000000000000000000",
	    0, INT64_MIN},
	{"017", PARSE_DECIMAL_ONLY, 17}, {"08", PARSE_DECIMAL_ONLY, 8},
	{"17", PARSE_OCTAL_ONLY, 15}, {"017", PARSE_OCTAL_ONLY, 15},
	{"0o17", PARSE_OCTAL_ONLY, 15},
	{"1f", PARSE_HEXADECIMAL_ONLY, 31}, {"ff", PARSE_HEXADECIMAL_ONLY, 255},
	{"0ff", PARSE_HEXADECIMAL_ONLY, 255}, {"0x1f", PARSE_HEXADECIMAL_ONLY, 31},
	{"0b1", PARSE_HEXADECIMAL_ONLY, 0xb1},
	{"101", PARSE_BINARY_ONLY, 5}, {"0101", PARSE_BINARY_ONLY, 5},
	{"0b11", PARSE_BINARY_ONLY, 3},
	{"0o17", PARSE_INTEGER_ONLY, 15}, {"017", PARSE_INTEGER_ONLY, 15},
	{"0x1f", PARSE_SCAN_PREFIXES, 31}, {"017", PARSE_SCAN_PREFIXES, 15},
	{"12", PARSE_NO_WHITESPACE, 12},
    };

    for (const IntCase &c : cases) {
	Obj obj(c.text);

	ASSERT_EQ(Parse(obj, c.flags), KIV_OK) << c.text << " " << Result();
	EXPECT_EQ(obj->typePtr, &kivIntType) << c.text;
	EXPECT_EQ(obj->internalRep.wideValue, c.value) << c.text;
	// Parsing must leave the string form alone, so the prefix, the case of the digits and the
	// surrounding blanks are still there.
	EXPECT_STREQ(Kiv_GetString(obj), c.text);
    }
}

// These values lie just outside the signed 64-bit range or far beyond it. 9223372036854775808 is
// 2^63, one more than INT64_MAX, and so must become a bignum, while its negative in IntegerForms
// still fits. Values around 2^64 are given in several bases, because each base reaches the limit
// after a different number of digits.
TEST_F(StrToDTest, BigIntegers)
{
    const struct {
	const char *text;
	const char *decimal;
    } cases[] = {
	{"9223372036854775808", "9223372036854775808"},
	{"-9223372036854775809", "-9223372036854775809"},
	{"18446744073709551615", "18446744073709551615"},
	{"18446744073709551616", "18446744073709551616"},
	{"0x10000000000000000", "18446744073709551616"},
	{"-0x8000000000000001", "-9223372036854775809"},
	{"0o1777777777777777777777", "18446744073709551615"},
	{"0o2000000000000000000000", "18446744073709551616"},
	{"01777777777777777777777", "18446744073709551615"},
	{"0b11111111111111111111111111111111111111111111111111111111111111111",
	    "36893488147419103231"},
	{"0xfedcba9876543210fedcba9876543210fedcba9876543210",
	    "6249203505451628849692820439375744481966954417427815084560"},
	{"123456789012345678901234567890123456789012345678901234567890"
	    "123456789012345678901234567890123456789012345678901234567890",
	    "123456789012345678901234567890123456789012345678901234567890"
	    "123456789012345678901234567890123456789012345678901234567890"},
	{"-100000000000000000000000000000000000000000000000000000000000",
	    "-100000000000000000000000000000000000000000000000000000000000"},
    };

    for (const auto &c : cases) {
	Obj obj(c.text);
	mp_int value;

	ASSERT_EQ(Parse(obj, 0), KIV_OK) << c.text;
	EXPECT_EQ(obj->typePtr, &kivBignumType) << c.text;
	ASSERT_EQ(Kiv_GetBignumFromObj(interp, obj, &value), KIV_OK);
	EXPECT_EQ(BigString(&value), c.decimal) << c.text;
	mp_clear(&value);
	// The number has been cleared by now, and the value must still show its original spelling,
	// prefix included.
	EXPECT_STREQ(Kiv_GetString(obj), c.text);
    }
}

// The second parse meets a value that already has a bignum form. It has to read the string again
// and replace that form with a new one of the same type.
TEST_F(StrToDTest, ReparseReplacesInternalForm)
{
    Obj obj("123456789012345678901234567890");

    ASSERT_EQ(Parse(obj), KIV_OK);
    ASSERT_EQ(obj->typePtr, &kivBignumType);
    ASSERT_EQ(Parse(obj), KIV_OK);
    ASSERT_EQ(obj->typePtr, &kivBignumType);

    Obj other("0x10");

    ASSERT_EQ(Parse(other), KIV_OK);
    EXPECT_EQ(other->internalRep.wideValue, 16);
    EXPECT_STREQ(Kiv_GetString(other), "0x10");
}

// A point or an exponent turns a leading zero into plain decimal, so "017.5" is 17.5 and "08.5" is
// valid. 9007199254740993.0 is 2^53 + 1, halfway between two doubles, and goes to the even one,
// ...992; ...995.0 goes up to ...996 by the same rule. Exponents too long for an integer type must
// saturate to infinity or zero, and a zero mantissa stays zero whatever the exponent.
TEST_F(StrToDTest, DoubleForms)
{
    const struct {
	const char *text;
	double value;
    } cases[] = {
	{"08.5", 8.5}, {"1.5", 1.5}, {".5", 0.5}, {"1.", 1.0}, {"1e3", 1000.0},
	{"1E+3", 1000.0}, {"1e-3", 0.001}, {"0e5", 0.0}, {"017.5", 17.5},
	{"09e1", 90.0}, {"0.", 0.0}, {"  -2.5e-1  ", -0.25},
	{"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0.0},
	{"inf", HUGE_VAL}, {"INF", HUGE_VAL}, {"-Infinity", -HUGE_VAL},
	{"+infinity", HUGE_VAL}, {"00000.00001", 1e-5},
	{"9007199254740993.0", 9007199254740992.0},
	{"9007199254740995.0", 9007199254740996.0},
	{"0.30000000000000004", 0.1 + 0.2},
	{"4.9406564584124654e-324", 5e-324},
	{"2.2250738585072014e-308", DBL_MIN},
	{"1.7976931348623157e308", DBL_MAX},
	{"1.7976931348623158e308", DBL_MAX},
	{"1.7976931348623159e308", HUGE_VAL},
	{"1e99999999999999999999999", HUGE_VAL},
	{"1e-99999999999999999999999", 0.0},
	{"0e99999999999999999999999", 0.0},
	{"1e23", 1e23}, {"8.589973e9", 8589973000.0},
    };

    for (const auto &c : cases) {
	double v = ParseDouble(c.text);

	EXPECT_EQ(Bits(v), Bits(c.value)) << c.text;
    }

    double negZero = ParseDouble("-0.0");

    // Only the bits can show that the sign survived, since -0.0 == 0.0 holds.
    EXPECT_EQ(Bits(negZero), Bits(-0.0));
}

// The hexadecimal digits in parentheses fill the low mantissa bits, with blanks skipped, and the
// quiet bit is set besides: "nan( 1 2 )" gives 0x7ff8000000000012. Thirteen digits fill all 52
// bits. In "-nan(8000000000001)" the top digit falls on the quiet bit itself, so it adds nothing.
TEST_F(StrToDTest, NotANumber)
{
    const struct {
	const char *text;
	uint64_t bits;
    } cases[] = {
	{"NaN", 0x7ff8000000000000ULL}, {"nan", 0x7ff8000000000000ULL},
	{"-nan", 0xfff8000000000000ULL}, {"nan(7ff)", 0x7ff80000000007ffULL},
	{"nan( 1 2 )", 0x7ff8000000000012ULL}, {"nan()", 0x7ff8000000000000ULL},
	{"NAN(fffffffffffff)", 0x7fffffffffffffffULL},
	{"-nan(8000000000001)", 0xfff8000000000001ULL},
    };

    for (const auto &c : cases) {
	double v = ParseDouble(c.text);

	EXPECT_EQ(Bits(v), c.bits) << c.text;
    }
}

// The octal remark appears for "08" and "-0912" with no flags, but not for "0o8" nor when
// PARSE_INTEGER_ONLY is set. A NaN payload of 14 digits is refused, where NotANumber accepts 13.
// In the last case the message quotes only the first 50 bytes of the text.
TEST_F(StrToDTest, Failures)
{
    const struct {
	const char *text;
	int flags;
	const char *message;
    } cases[] = {
	{"08", 0, "expected number but got \"08\" (looks like invalid octal number)"},
	{"-0912", 0, "expected number but got \"-0912\" (looks like invalid octal number)"},
	{"0o8", 0, "expected number but got \"0o8\""},
	{"in", 0, "expected number but got \"in\""},
	{"infin", 0, "expected number but got \"infin\""},
	{"nan(", 0, "expected number but got \"nan(\""},
	{"nan(fffffffffffff0)", 0, "expected number but got \"nan(fffffffffffff0)\""},
	{"", 0, "expected number but got \"\""},
	{"   ", 0, "expected number but got \"   \""},
	{"abc", 0, "expected number but got \"abc\""},
	{"1e", 0, "expected number but got \"1e\""},
	{"1e+", 0, "expected number but got \"1e+\""},
	{"0x", 0, "expected number but got \"0x\""},
	{"0b2", 0, "expected number but got \"0b2\""},
	{"1.2.3", 0, "expected number but got \"1.2.3\""},
	{"+", 0, "expected number but got \"+\""},
	{"--1", 0, "expected number but got \"--1\""},
	{"1 2", 0, "expected number but got \"1 2\""},
	{".", 0, "expected number but got \".\""},
	{"0x1.5", 0, "expected number but got \"0x1.5\""},
	{"1.5", PARSE_INTEGER_ONLY, "expected number but got \"1.5\""},
	{"1e5", PARSE_INTEGER_ONLY, "expected number but got \"1e5\""},
	{"inf", PARSE_INTEGER_ONLY, "expected number but got \"inf\""},
	{".5", PARSE_INTEGER_ONLY, "expected number but got \".5\""},
	{"08", PARSE_INTEGER_ONLY, "expected number but got \"08\""},
	{"08.5", PARSE_INTEGER_ONLY, "expected number but got \"08.5\""},
	{"0x10", PARSE_DECIMAL_ONLY, "expected number but got \"0x10\""},
	{"8", PARSE_OCTAL_ONLY, "expected number but got \"8\""},
	{"78", PARSE_OCTAL_ONLY, "expected number but got \"78\""},
	{"2", PARSE_BINARY_ONLY, "expected number but got \"2\""},
	{"g", PARSE_HEXADECIMAL_ONLY, "expected number but got \"g\""},
	{"0o7", PARSE_SCAN_PREFIXES, "expected number but got \"0o7\""},
	{"0b1", PARSE_SCAN_PREFIXES, "expected number but got \"0b1\""},
	{" 12", PARSE_NO_WHITESPACE, "expected number but got \" 12\""},
	{"12 ", PARSE_NO_WHITESPACE, "expected number but got \"12 \""},
	{"12345678901234567890123456789012345678901234567890abc", 0,
	    "expected number but got "
	    "\"12345678901234567890123456789012345678901234567890\""},
    };

    for (const auto &c : cases) {
	Obj obj(c.text);

	ASSERT_EQ(Parse(obj, c.flags), KIV_ERROR) << c.text;
	EXPECT_EQ(Result(), c.message);
	EXPECT_EQ(ErrorCode(), "KIV VALUE NUMBER") << c.text;
	// A failed parse must not leave a half-built internal form on the value.
	EXPECT_EQ(obj->typePtr, nullptr) << c.text;
    }

    // The bytes given here replace the value's own string as input. When they fail, the message
    // quotes "x", and the integer form from the earlier parse must stay as it was.
    Obj kept("0x10");

    ASSERT_EQ(Parse(kept), KIV_OK);
    EXPECT_EQ(KivParseNumber(interp, kept, "integer", "x", -1, NULL, 0),
	    KIV_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"x\"");
    EXPECT_EQ(kept->typePtr, &kivIntType);
    EXPECT_EQ(kept->internalRep.wideValue, 16);
}

// With an end pointer the longest valid beginning is accepted, and the parser backs up over an
// unfinished part. "1.5e+x" stops after "1.5", "infin" after "inf", "0x" after "0" and "nan(12"
// after "nan". Trailing blanks count as consumed, so "12  abc" gives 4, unless PARSE_NO_WHITESPACE
// is set, which gives 2.
TEST_F(StrToDTest, EndPointer)
{
    const struct {
	const char *text;
	int flags;
	int consumed;
    } cases[] = {
	{"12abc", 0, 2}, {"12  abc", 0, 4}, {"12  abc", PARSE_NO_WHITESPACE, 2},
	{"1.5e", 0, 3}, {"1.5e+x", 0, 3}, {"infin", 0, 3}, {"infinityx", 0, 8},
	{"0x", 0, 1}, {"08", 0, 1}, {"0b1", PARSE_SCAN_PREFIXES, 1},
	{"nan(12", 0, 3}, {"nan(12)x", 0, 7}, {"-5 ", 0, 3}, {"0o8", 0, 1},
	{"1.5", PARSE_INTEGER_ONLY, 1}, {"  7-", 0, 3},
    };

    for (const auto &c : cases) {
	const char *end = NULL;

	ASSERT_EQ(KivParseNumber(interp, NULL, "number", c.text, -1, &end,
		c.flags), KIV_OK) << c.text;
	EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }

    const char *end = NULL;

    // An end pointer does not turn every input into a success: if not even a beginning is a
    // number, the call fails with the usual message.
    EXPECT_EQ(KivParseNumber(interp, NULL, "number", "x1", -1, &end, 0),
	    KIV_ERROR);
    EXPECT_EQ(Result(), "expected number but got \"x1\"");
}

TEST_F(StrToDTest, ExplicitBytes)
{
    Obj obj("ignored");

    // The explicit bytes are parsed instead of the text "ignored", only three of them are read,
    // and the outcome is stored in obj as 123.
    ASSERT_EQ(KivParseNumber(interp, obj, "number", "123456", 3, NULL, 0),
	    KIV_OK);
    EXPECT_EQ(obj->internalRep.wideValue, 123);
    // Without an interpreter and without a value the call is a pure syntax check that reports
    // through its status alone.
    EXPECT_EQ(KivParseNumber(NULL, NULL, "number", "17", -1, NULL, 0), KIV_OK);
    EXPECT_EQ(KivParseNumber(NULL, NULL, "number", "1x", -1, NULL, 0),
	    KIV_ERROR);
    // The length ends the text after "1.5e3". If "xyz" were seen, the call would fail, as no end
    // pointer is given to accept trailing characters.
    EXPECT_EQ(KivParseNumber(interp, NULL, "number", "1.5e3xyz", 5, NULL, 0),
	    KIV_OK);

    Kiv_ResetResult(interp);
    EXPECT_EQ(KivParseNumber(interp, NULL, "number", "12345", 2, NULL,
	    PARSE_NO_WHITESPACE), KIV_OK);
    EXPECT_EQ(KivParseNumber(interp, NULL, "boolean value", "1 x", 3, NULL, 0),
	    KIV_ERROR);
    EXPECT_EQ(Result(), "expected boolean value but got \"1 x\"");
}

/* ------------------------------------------------------------------------
 * Decimal to double.
 */

/*
 * ExactDecimal --
 *
 *	The exact decimal text of mantissa * 2^exp2 (mantissa > 0).
 */

std::string
ExactDecimal(const std::string &mantissa, int exp2)
{
    // For a negative exponent this uses m * 2^-k = m * 5^k * 10^-k, which needs no division and
    // therefore loses nothing. For example 3 * 2^-2 becomes 3 * 25 with exponent -2, or "75e-2".
    Big m(mantissa);

    // The product is a whole number here. "e0" is added all the same, so that callers can split
    // the text at the 'e' in both cases.
    if (exp2 >= 0) {
	EXPECT_EQ(mp_mul_2d(&m, exp2, &m), MP_OKAY);
	return BigString(&m) + "e0";
    }

    Big five;

    mp_set_u64(&five, 5);
    EXPECT_EQ(mp_expt_u32(&five, (uint32_t) -exp2, &five), MP_OKAY);
    EXPECT_EQ(mp_mul(&m, &five, &m), MP_OKAY);
    return BigString(&m) + "e" + std::to_string(exp2);
}

// Takes the exact midpoint between a double and its upper neighbour, and two texts that lie a tiny
// step above and below it. The tie must go to the even mantissa and the other two to the nearer
// double, however many digits it takes to tell them apart.
TEST_F(StrToDTest, MidpointsRoundToEven)
{
    std::mt19937_64 rng(20240611);
    int checked = 0;

    for (int i = 0; i < 600; i++) {
	// The mask clears the sign bit, so "up" means away from zero throughout the test.
	uint64_t bits = rng() & 0x7fffffffffffffffULL;

	// Every third pattern gets an exponent field of 0 to 4 in place of its random one. Field 0
	// gives denormals and the others the smallest normal numbers, a region that random exponents
	// would seldom hit.
	if (i % 3 == 0) {
	    bits &= 0x800fffffffffffffULL;		/* denormals */
	    bits |= (uint64_t) (i % 5) << 52;
	}
	double v = FromBits(bits);

	// Infinities and NaNs have no midpoint, and DBL_MAX has no finite neighbour above it.
	if (!std::isfinite(v) || v == DBL_MAX) {
	    continue;
	}

	int field = (int) ((bits >> 52) & 0x7ff);
	uint64_t mant = bits & 0xfffffffffffffULL;
	// v equals mant * 2^exp2. For 1.0 the field is 1023, so exp2 is -52 and mant is 2^52 once the
	// implicit bit is added. Field 0 has no implicit bit and shares the exponent of field 1,
	// -1074.
	int exp2 = field ? field - 1075 : -1074;

	if (field) {
	    mant |= 1ULL << 52;
	}

	/* The midpoint between v and the next double up. */
	std::string mid = ExactDecimal(std::to_string(2 * mant + 1), exp2 - 1);
	size_t e = mid.find('e');
	std::string digits = mid.substr(0, e);
	int exp10 = e == std::string::npos ? 0 : std::stoi(mid.substr(e + 1));
	// Ten more digits with the exponent lowered by ten leave the magnitude alone and add one unit
	// in the new last place: "75e-2" becomes "750000000001e-12".
	std::string above = digits + "0000000001e" + std::to_string(exp10 - 10);
	// For the text below, the last digit string is lowered by one and followed by ten nines, so
	// "75e-2" becomes "749999999999e-12".
	Big below(digits);
	EXPECT_EQ(mp_sub_d(&below, 1, &below), MP_OKAY);
	std::string under = BigString(&below) + "9999999999e"
		+ std::to_string(exp10 - 10);

	for (const std::string &text : {mid, above, under}) {
	    double expect = strtod(text.c_str(), NULL);

	    ASSERT_EQ(Bits(ParseDouble(text)), Bits(expect)) << text;
	    checked++;
	}
	// These three checks do not depend on the platform's strtod: a tie ends in a zero mantissa
	// bit, the text above gives the next double, and the text below gives v.
	EXPECT_EQ(Bits(ParseDouble(mid)) & 1, 0u) << mid;
	EXPECT_EQ(ParseDouble(above), std::nextafter(v, HUGE_VAL)) << above;
	EXPECT_EQ(ParseDouble(under), v) << under;
    }
    // Makes sure that the skipped patterns did not empty the test. Each pattern used adds 3, so
    // more than 500 of the 600 must have been used.
    EXPECT_GT(checked, 1500);
}

TEST_F(StrToDTest, RandomDecimalsMatchOracle)
{
    std::mt19937_64 rng(7);

    for (int i = 0; i < 20000; i++) {
	// One string in ten may have up to 800 digits, more than are needed to tell any two doubles
	// apart; the rest have at most 40.
	int len = 1 + (int) (rng() % (i % 10 == 0 ? 800 : 40));
	std::string digits;

	for (int j = 0; j < len; j++) {
	    digits += (char) ('0' + rng() % 10);
	}

	/* The leading digit's exponent lies around the double range. */
	int lead = (int) (rng() % 680) - 350;
	// Puts the first digit at 10^lead, with lead from -350 to 329, so the inputs run from
	// underflow to zero up to overflow to infinity whatever their length.
	int exp10 = lead - len + 1;
	std::string text = digits;

	if (rng() % 2) {
	    size_t point = rng() % (digits.size() + 1);

	    text.insert(point, ".");
	    // Each digit that ends up behind the point divides the value by ten, which the exponent
	    // makes up for: "12345" split as "12.345" needs 3 more. The point may also come first or
	    // last, giving forms like ".5" and "1.".
	    exp10 += (int) (digits.size() - point);
	}
	text += "e" + std::to_string(exp10);
	ASSERT_EQ(Bits(ParseDouble(text)), Bits(strtod(text.c_str(), NULL)))
		<< text;
    }
}

TEST_F(StrToDTest, LongDigitStrings)
{
    std::string ones(800, '1');
    std::string text = "0." + ones;

    EXPECT_EQ(Bits(ParseDouble(text)), Bits(strtod(text.c_str(), NULL)));

    std::string big = ones + "e-500";
    EXPECT_EQ(Bits(ParseDouble(big)), Bits(strtod(big.c_str(), NULL)));

    // Here the digits alone or the exponent alone would leave the range of a double, and only
    // together do they give 1. The parser must combine them before deciding on overflow or
    // underflow.
    EXPECT_EQ(ParseDouble("1" + std::string(400, '0') + "e-400"), 1.0);
    EXPECT_EQ(ParseDouble("0." + std::string(400, '0') + "1e401"), 1.0);
    EXPECT_EQ(ParseDouble("1" + std::string(5000, '0') + ".0e-5000"), 1.0);

    /* Just above and below half the smallest denormal. */
    std::string half = ExactDecimal("1", -1075);
    size_t e = half.find('e');
    std::string halfDigits = half.substr(0, e);
    int exp10 = std::stoi(half.substr(e + 1));

    // The exact half is a tie between zero and the smallest denormal, and zero is the even one.
    EXPECT_EQ(ParseDouble(half), 0.0);
    // A single 1 after 300 more zeros lifts the value above the tie. It must not be lost even
    // though it stands hundreds of digits behind the first; the exponent drops by 301 to match the
    // added digits.
    EXPECT_EQ(ParseDouble(halfDigits + std::string(300, '0') + "1e"
	    + std::to_string(exp10 - 301)), 5e-324);
    EXPECT_EQ(ParseDouble("2.4703282292062327e-324"), 0.0);
    EXPECT_EQ(ParseDouble("2.4703282292062328e-324"), 5e-324);
    // These two texts lie on either side of the midpoint between the largest denormal and DBL_MIN,
    // so one step in the last digit changes the result.
    EXPECT_EQ(ParseDouble("2.2250738585072011e-308"),
	    strtod("2.2250738585072011e-308", NULL));
    EXPECT_EQ(ParseDouble("2.2250738585072012e-308"), DBL_MIN);
}

/* ------------------------------------------------------------------------
 * Printing.
 */

TEST_F(StrToDTest, PrintShortest)
{
    // Positional notation is used for exponents from -4 to 16, so 1e16 prints in full and 1e17 as
    // "1e+17". Positional text has at least one digit after the point, which keeps it from reading
    // back as an integer. A NaN shows its payload without the quiet bit: 0x7ff80000000007ff prints
    // as "NaN(7ff)".
    const struct {
	double value;
	const char *text;
    } cases[] = {
	{0.1, "0.1"}, {1e16, "10000000000000000.0"}, {1e17, "1e+17"},
	{1e-5, "1e-5"}, {0.0001, "0.0001"}, {-0.0, "-0.0"}, {0.0, "0.0"},
	{1.0, "1.0"}, {100.0, "100.0"}, {123.456, "123.456"}, {-1.5, "-1.5"},
	{5e-324, "5e-324"}, {DBL_MIN, "2.2250738585072014e-308"},
	{DBL_MAX, "1.7976931348623157e+308"},
	{0.1 + 0.2, "0.30000000000000004"},
	{9007199254740993.0, "9007199254740992.0"},
	{1.5e-7, "1.5e-7"}, {1e23, "1e+23"},
	{1e22, "1e+22"},
	{123456789012345680.0, "1.2345678901234568e+17"},
	{12345678901234567.0, "12345678901234568.0"},
	{1e21, "1e+21"}, {5e-5, "5e-5"}, {1.2e-5, "1.2e-5"},
	{0.001, "0.001"}, {1.0 / 3, "0.3333333333333333"},
	{2.0 / 3, "0.6666666666666666"}, {9223372036854775808.0,
	    "9.223372036854776e+18"}, {1e300, "1e+300"},
	{4.35, "4.35"}, {-123e-20, "-1.23e-18"},
	{HUGE_VAL, "Inf"}, {-HUGE_VAL, "-Inf"},
	{FromBits(0x7ff8000000000000ULL), "NaN"},
	{FromBits(0xfff8000000000000ULL), "-NaN"},
	{FromBits(0x7ff80000000007ffULL), "NaN(7ff)"},
	{FromBits(0x7ff0000000000001ULL), "NaN(1)"},
	{FromBits(0xffffffffffffffffULL), "-NaN(7ffffffffffff)"},
    };

    for (const auto &c : cases) {
	EXPECT_EQ(Print(c.value), c.text);
    }
}

// A nonzero precision rounds the exact binary value to that many digits. 0.25 is a true tie and
// goes to the even "0.2", while the double for 0.35 lies slightly below it and gives "0.3".
// Exponents have at least two digits here, "1e-05" against "1e-5" in shortest form, and positional
// results are filled up with zeros, as in "120000.0".
TEST_F(StrToDTest, PrintWithPrecision)
{
    const struct {
	int precision;
	double value;
	const char *text;
    } cases[] = {
	{17, 1.0 / 3, "0.33333333333333331"}, {17, 0.1, "0.10000000000000001"},
	{12, 1e-5, "1e-05"}, {12, 1.5e-7, "1.5e-07"}, {12, 1e17, "1e+17"},
	{12, 1e100, "1e+100"}, {1, 0.25, "0.2"}, {1, 0.35, "0.3"},
	{1, 2.5, "2.0"}, {1, 3.5, "4.0"}, {1, 9.5, "10.0"}, {3, 1.0, "1.0"},
	{2, 123456.0, "120000.0"}, {5, 1.5e300, "1.5e+300"},
	{17, 5e-324, "4.9406564584124654e-324"},
	{17, DBL_MAX, "1.7976931348623157e+308"}, {17, -0.0, "-0.0"},
	{6, 99999.95, "99999.9"}, {6, 999999.5, "1000000.0"},
	{4, 0.00012344, "0.0001234"}, {16, 0.1 + 0.2, "0.3"},
	{17, 0.1 + 0.2, "0.30000000000000004"}, {3, 1e16, "10000000000000000.0"},
	{2, 99.0, "99.0"}, {1, 99.0, "100.0"}, {1, 9.5e16, "1e+17"},
    };

    for (const auto &c : cases) {
	PrecisionScope scope(c.precision);

	EXPECT_EQ(Print(c.value), c.text) << c.precision << " " << c.value;
    }
    // Each scope ended with its iteration, so the thread is back at 0, the setting for shortest
    // printing.
    EXPECT_EQ(KivGetThreadPrecision(), 0);
}

TEST_F(StrToDTest, PrecisionIsPerThread)
{
    PrecisionScope scope(5);
    int other = -1;
    std::string printed;

    std::thread t([&]() {
	other = KivGetThreadPrecision();
	printed = Print(1.0 / 3);
    });
    // The thread writes other and printed through references, so they may be read only after the
    // join.
    t.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(printed, "0.3333333333333333");
    EXPECT_EQ(Print(1.0 / 3), "0.33333");
}

/*
 * Digits --
 *
 *	The digits KivDoubleDigits gives, as a string, with its exponent.
 */

std::string
Digits(double v, int ndigits, int mode, int *x, int *sign = NULL)
{
    int s;
    char *end;
    // The returned string belongs to the caller. It is copied into str before Kiv_Free, and end
    // has to point at its terminator.
    char *d = KivDoubleDigits(v, ndigits, mode, x, &s, &end);
    std::string str(d);

    EXPECT_EQ(end, d + str.size());
    Kiv_Free(d);
    if (sign) {
	*sign = s;
    }
    return str;
}

// Infinity and NaN give the exponent 9999, which no finite double has. Otherwise the exponent
// belongs to the first digit: 1234.5 gives "12345" with 3, meaning 1.2345e3. Trailing zeros are
// left off, so asking for 30 digits of 0.125 gives just "125".
TEST_F(StrToDTest, DoubleDigitsSpecials)
{
    int x, sign;

    EXPECT_EQ(Digits(HUGE_VAL, 0, KIV_DD_SHORTEST, &x, &sign), "Infinity");
    EXPECT_EQ(x, 9999);
    EXPECT_EQ(sign, 0);
    EXPECT_EQ(Digits(-HUGE_VAL, 0, KIV_DD_SHORTEST, &x, &sign), "Infinity");
    EXPECT_EQ(sign, 1);
    EXPECT_EQ(Digits(NAN, 0, KIV_DD_SHORTEST, &x), "NaN");
    EXPECT_EQ(x, 9999);
    EXPECT_EQ(Digits(-0.0, 0, KIV_DD_SHORTEST, &x, &sign), "0");
    EXPECT_EQ(x, 0);
    EXPECT_EQ(sign, 1);
    EXPECT_EQ(Digits(1234.5, 0, KIV_DD_SHORTEST, &x, &sign), "12345");
    EXPECT_EQ(x, 3);
    EXPECT_EQ(sign, 0);
    EXPECT_EQ(Digits(-1234.5, 3, KIV_DD_E_FORMAT, &x, &sign), "123");
    EXPECT_EQ(x, 3);
    EXPECT_EQ(sign, 1);
    EXPECT_EQ(Digits(0.125, 30, KIV_DD_E_FORMAT, &x), "125");
    EXPECT_EQ(x, -1);
}

/*
 * ShortestOracle --
 *
 *	Checks the shortest digits of v against the C library: they read back
 *	as v, one digit fewer never does, and when the correctly rounded
 *	string of that length reads back it is the one chosen.
 */

void
ShortestOracle(double v)
{
    char buf[64];
    int x;
    std::string d = Digits(v, 0, KIV_DD_SHORTEST, &x);
    int n = (int) d.size();
    // Builds scientific notation from digits and exponent, so "12345" with 3 becomes "1.2345e3". A
    // single digit leaves a bare point, as in "5.e-324", which strtod accepts.
    std::string text = d.substr(0, 1) + "." + d.substr(1) + "e"
	    + std::to_string(x);

    ASSERT_EQ(Bits(strtod(text.c_str(), NULL)), Bits(v)) << text;
    ASSERT_NE(d.back(), '0') << text;
    if (n > 1) {
	// "%.*e" prints one digit before the point, so n - 2 asks for n - 1 digits in all. If that
	// text read back as v, the digits would not have been the shortest.
	snprintf(buf, sizeof(buf), "%.*e", n - 2, v);
	ASSERT_NE(Bits(strtod(buf, NULL)), Bits(v)) << text << " vs " << buf;
    }
    snprintf(buf, sizeof(buf), "%.*e", n - 1, v);
    // The check is conditional because the correctly rounded n digits need not read back, for
    // instance where the gaps on the two sides of v differ, while another string of n digits does.
    if (strtod(buf, NULL) == v) {
	std::string rounded(buf);
	std::string digits = rounded.substr(0, 1)
		+ (n > 1 ? rounded.substr(2, n - 1) : "");

	ASSERT_EQ(digits, d) << v;
    }

    std::string printed = Print(v);
    double back = 0;

    // The printed text must give the same bits through this parser and through the C library, so
    // that an error shared by printer and parser cannot hide.
    ASSERT_EQ(Kiv_GetDouble(NULL, printed.c_str(), &back), KIV_OK);
    ASSERT_EQ(Bits(back), Bits(v)) << printed;
    ASSERT_EQ(Bits(strtod(printed.c_str(), NULL)), Bits(v)) << printed;
}

TEST_F(StrToDTest, ShortestRoundTripRandom)
{
    std::mt19937_64 rng(12345);

    for (int i = 0; i < 100000; i++) {
	double v = std::fabs(FromBits(rng()));

	// Zero is skipped because its only digit is '0', which ShortestOracle rejects as a trailing
	// zero; infinities and NaNs have no digits to rebuild.
	if (std::isfinite(v) && v != 0.0) {
	    ShortestOracle(v);
	}
    }
}

TEST_F(StrToDTest, ShortestRoundTripStructured)
{
    std::mt19937_64 rng(99);

    // At a power of two the gap below is half the gap above, so the range of texts that read back
    // as it is lopsided. The neighbours on each side are checked too.
    for (int e = -1074; e <= 1023; e++) {
	double p = std::ldexp(1.0, e);

	ShortestOracle(p);
	// Below the smallest denormal comes zero, which ShortestOracle cannot take.
	if (e > -1074) {
	    ShortestOracle(std::nextafter(p, 0.0));
	}
	if (e < 1023) {
	    ShortestOracle(std::nextafter(p, HUGE_VAL));
	}
    }
    for (int i = 1; i < 5000; i++) {
	ShortestOracle((double) i);
	ShortestOracle(i / 1000.0);
	// The shift varies the width of the integers from 1 to 64 bits, and the | 1 keeps them from
	// being zero.
	ShortestOracle((double) ((rng() >> (rng() % 64)) | 1));
	// Adding 1 after the remainder gives mantissas from 1 to 0xfffffffffffff with a zero exponent
	// field: denormals, without zero.
	ShortestOracle(FromBits(rng() % 0x000fffffffffffffULL + 1));
    }
    // The bounds are the powers of ten that a double can hold: 1e-324 would read as zero and 1e309
    // as infinity.
    for (int e = -323; e <= 308; e++) {
	char buf[32];

	snprintf(buf, sizeof(buf), "1e%d", e);
	ShortestOracle(strtod(buf, NULL));
    }
}

TEST_F(StrToDTest, FixedPrecisionMatchesOracle)
{
    std::mt19937_64 rng(4242);
    char buf[64];

    for (int i = 0; i < 40000; i++) {
	double v = std::fabs(FromBits(rng()));

	// Quotients of small integers often have short decimal forms, so exact ties and trailing zeros
	// turn up, which random patterns hardly ever produce.
	if (i % 4 == 0) {
	    v = (double) (rng() % 100000) / (double) (1 + rng() % 1000);
	}
	if (!std::isfinite(v) || v == 0.0) {
	    continue;
	}

	int p = 1 + (int) (rng() % 17);
	int x;
	std::string d = Digits(v, p, KIV_DD_E_FORMAT, &x);

	snprintf(buf, sizeof(buf), "%.*e", p - 1, v);

	std::string s(buf);
	std::string expect = s.substr(0, 1) + (p > 1 ? s.substr(2, p - 1) : "");

	// printf pads to the full precision while KivDoubleDigits drops trailing zeros, so they are
	// removed from the expected text, leaving at least one digit.
	while (expect.size() > 1 && expect.back() == '0') {
	    expect.pop_back();
	}
	ASSERT_EQ(d, expect) << buf;
	ASSERT_EQ(x, atoi(s.c_str() + s.find('e') + 1)) << buf;
    }
}

/* ------------------------------------------------------------------------
 * Big integers and doubles.
 */

TEST_F(StrToDTest, BignumToDouble)
{
    // Includes ties at 2^53 + 1 and 2^53 + 3, the largest double itself, and in the last entry the
    // integer one below the midpoint between that double and 2^1024, which must still round down.
    const char *cases[] = {
	"0", "1", "-1", "9007199254740993", "9007199254740995",
	"-9007199254740993", "18446744073709551615", "36028797018963971",
	"123456789012345678901234567890123456789012345678901234567890",
	"179769313486231570814527423731704356798070567525844996598917476803"
	"157260780028538760589558632766878171540458953514382464234321326889"
	"464182768467546703537516986049910576551282076245490090389328944075"
	"868508455133942304583236903222948165808559332123348274797826204144"
	"723168738177180919299881250404026184124858368",
	"179769313486231580793728971405303415079934132710037826936173778980"
	"444968292764750946649017977587207096330286416692887910946555547851"
	"940402630657488671505820681908902000708383676273854845817711531764"
	"475730270069855571366959622842914819860834936475292719074168444365"
	"510704342711559699508093042880177904174497791",
    };

    for (const char *c : cases) {
	Big b(c);

	EXPECT_EQ(Bits(KivBignumToDouble(&b)), Bits(strtod(c, NULL))) << c;
    }

    /* The midpoint between the largest double and 2^1024 rounds up. */
    Big top;

    EXPECT_EQ(mp_2expt(&top, 1024), MP_OKAY);
    // 2^1024 - 1 lies far closer to 2^1024 than to the largest double, 2^1024 - 2^971, so it
    // overflows to infinity.
    EXPECT_EQ(mp_sub_d(&top, 1, &top), MP_OKAY);
    // errno is cleared first, since a value left over from an earlier call would satisfy the
    // ERANGE check.
    errno = 0;
    EXPECT_EQ(KivBignumToDouble(&top), HUGE_VAL);
    EXPECT_EQ(errno, ERANGE);

    Big huge;

    EXPECT_EQ(mp_2expt(&huge, 5000), MP_OKAY);
    EXPECT_EQ(mp_neg(&huge, &huge), MP_OKAY);
    errno = 0;
    EXPECT_EQ(KivBignumToDouble(&huge), -HUGE_VAL);
    EXPECT_EQ(errno, ERANGE);
}

// 2^53 + 1 lies between two doubles, so the ceiling is ...994 and the floor ...992. For its
// negative the ceiling is the one nearer to zero, because the direction is towards positive
// infinity and not away from zero.
TEST_F(StrToDTest, CeilAndFloor)
{
    const struct {
	const char *value;
	double ceil, floor;
    } cases[] = {
	{"0", 0.0, 0.0}, {"5", 5.0, 5.0}, {"-5", -5.0, -5.0},
	{"9007199254740992", 9007199254740992.0, 9007199254740992.0},
	{"9007199254740993", 9007199254740994.0, 9007199254740992.0},
	{"-9007199254740993", -9007199254740992.0, -9007199254740994.0},
	{"18446744073709551615", 18446744073709551616.0,
	    18446744073709549568.0},
    };

    for (const auto &c : cases) {
	Big b(c.value);

	EXPECT_EQ(KivCeil(&b), c.ceil) << c.value;
	EXPECT_EQ(KivFloor(&b), c.floor) << c.value;
    }

    // Beyond the range the two functions differ: the ceiling of 10^400 is infinity, but its floor
    // is DBL_MAX, the largest double not above it. Negation mirrors the pair.
    Big big("1" + std::string(400, '0'));

    EXPECT_EQ(KivCeil(&big), HUGE_VAL);
    EXPECT_EQ(KivFloor(&big), DBL_MAX);
    EXPECT_EQ(mp_neg(&big, &big), MP_OKAY);
    EXPECT_EQ(KivCeil(&big), -DBL_MAX);
    EXPECT_EQ(KivFloor(&big), -HUGE_VAL);

    Big justAbove;	/* DBL_MAX + 1: the ceiling is beyond the range */

    EXPECT_EQ(mp_set_double(&justAbove, DBL_MAX), MP_OKAY);
    EXPECT_EQ(mp_add_d(&justAbove, 1, &justAbove), MP_OKAY);
    EXPECT_EQ(KivCeil(&justAbove), HUGE_VAL);
    EXPECT_EQ(KivFloor(&justAbove), DBL_MAX);
    EXPECT_EQ(KivBignumToDouble(&justAbove), DBL_MAX);
}

// The fraction is cut off towards zero, so -1.5 gives -1, and -0.7 gives "0" without a minus sign.
// 4503599627370495.5 is 2^52 - 0.5, where the mantissa has just one bit left for the fraction.
TEST_F(StrToDTest, BignumFromDouble)
{
    const struct {
	double value;
	const char *decimal;
    } cases[] = {
	{1.5, "1"}, {-1.5, "-1"}, {0.3, "0"}, {-0.7, "0"}, {5e-324, "0"},
	{1e20, "100000000000000000000"}, {-9223372036854775808.0,
	    "-9223372036854775808"}, {4503599627370495.5, "4503599627370495"},
	{DBL_MAX, "179769313486231570814527423731704356798070567525844996598917"
	    "476803157260780028538760589558632766878171540458953514382464234321"
	    "326889464182768467546703537516986049910576551282076245490090389328"
	    "944075868508455133942304583236903222948165808559332123348274797826"
	    "204144723168738177180919299881250404026184124858368"},
    };

    for (const auto &c : cases) {
	// A plain mp_int is used because Kiv_InitBignumFromDouble does the initialising; a Big would
	// already have been initialised. It is cleared only where the call succeeded.
	mp_int b;

	ASSERT_EQ(Kiv_InitBignumFromDouble(interp, c.value, &b), KIV_OK);
	EXPECT_EQ(BigString(&b), c.decimal) << c.value;
	mp_clear(&b);
    }

    for (double bad : {HUGE_VAL, -HUGE_VAL, (double) NAN}) {
	mp_int b;

	Kiv_ResetResult(interp);
	ASSERT_EQ(Kiv_InitBignumFromDouble(interp, bad, &b), KIV_ERROR);
	EXPECT_EQ(Result(), "integer value too large to represent");
	EXPECT_EQ(ErrorCode(),
		"ARITH IOVERFLOW {integer value too large to represent}");
    }

    mp_int b;

    EXPECT_EQ(Kiv_InitBignumFromDouble(NULL, HUGE_VAL, &b), KIV_ERROR);
}

/* ------------------------------------------------------------------------
 * The octal remark and the string conversions.
 */

TEST_F(StrToDTest, CheckBadOctal)
{
    // The text counts as octal-looking when, after blanks, a sign and an optional "o", a leading
    // zero is followed only by digits. "0" counts too, but "8" lacks the zero, and "09a" and "0 9"
    // contain something else.
    const struct {
	const char *text;
	int looksOctal;
    } cases[] = {
	{"08", 1}, {" -0o9 ", 1}, {"+0912", 1}, {"0O8", 1}, {"0", 1},
	{"8", 0}, {"0x8", 0}, {"09a", 0}, {"0 9", 0}, {"", 0}, {"o9", 0},
    };

    for (const auto &c : cases) {
	Kiv_ResetResult(interp);
	// The remark is appended to whatever the result holds, so each case begins with a fresh
	// message.
	Kiv_SetObjResult(interp, Kiv_NewStringObj("bad index", -1));
	EXPECT_EQ(KivCheckBadOctal(interp, c.text), c.looksOctal) << c.text;
	EXPECT_EQ(Result(), c.looksOctal
		? "bad index (looks like invalid octal number)" : "bad index");
	EXPECT_EQ(KivCheckBadOctal(NULL, c.text), c.looksOctal);
    }
}

TEST_F(StrToDTest, StringConversions)
{
    int i = 0;
    double d = 0;
    int b = -1;

    EXPECT_EQ(Kiv_GetInt(interp, "0x10", &i), KIV_OK);
    EXPECT_EQ(i, 16);
    // Values up to 4294967295 are accepted for an int and keep their low 32 bits, so this one
    // reads as -1. The next value up is refused.
    EXPECT_EQ(Kiv_GetInt(interp, " 4294967295 ", &i), KIV_OK);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(Kiv_GetInt(interp, "4294967296", &i), KIV_ERROR);
    EXPECT_EQ(Result(), "integer value too large to represent as non-long integer");
    EXPECT_EQ(Kiv_GetInt(interp, "123456789012345678901234567890", &i),
	    KIV_ERROR);
    EXPECT_EQ(Kiv_GetInt(interp, "abc", &i), KIV_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"abc\"");
    EXPECT_EQ(Kiv_GetInt(interp, "1.5", &i), KIV_ERROR);

    EXPECT_EQ(Kiv_GetDouble(interp, "1.5", &d), KIV_OK);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(Kiv_GetDouble(interp, "12345678901234567890123", &d), KIV_OK);
    EXPECT_EQ(d, 12345678901234567890123.0);
    // "nan" is valid number syntax, as NotANumber shows, but this conversion refuses it with a
    // message of its own.
    EXPECT_EQ(Kiv_GetDouble(interp, "nan", &d), KIV_ERROR);
    EXPECT_EQ(Result(), "floating point value is Not a Number");
    EXPECT_EQ(Kiv_GetDouble(interp, "x", &d), KIV_ERROR);
    EXPECT_EQ(Result(), "expected floating-point number but got \"x\"");

    const struct {
	const char *text;
	int value;
    } booleans[] = {
	{"yes", 1}, {"off", 0}, {"1", 1}, {"0", 0}, {"tRuE", 1}, {"of", 0},
	{"2", -1}, {"0.0", -1}, {"o", -1}, {"", -1},
    };

    for (const auto &c : booleans) {
	// b starts at -1, which is neither truth value, so a call that reports success without storing
	// anything is noticed. Words may be cut short while they stay unique: "of" can only be off,
	// but "o" might be on or off.
	b = -1;
	Kiv_ResetResult(interp);
	if (c.value < 0) {
	    EXPECT_EQ(Kiv_GetBoolean(interp, c.text, &b), KIV_ERROR) << c.text;
	    EXPECT_EQ(Result(), std::string("expected boolean value but got \"")
		    + c.text + "\"");
	} else {
	    EXPECT_EQ(Kiv_GetBoolean(interp, c.text, &b), KIV_OK) << c.text;
	    EXPECT_EQ(b, c.value) << c.text;
	}
    }
}

} // namespace
