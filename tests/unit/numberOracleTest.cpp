/*
 * numberOracleTest.cpp --
 *
 *	Checks the number conversions against fixtures/numberOracle.txt, a
 *	table computed exactly by an independent arbitrary-precision program
 *	(tools/genNumberOracle.py, which describes the line kinds): integers
 *	read in every radix form and printed back, big integers to doubles
 *	(nearest, ceiling, floor), doubles truncated to big integers, hard
 *	decimal inputs and shortest printing. Then bad input: malformed
 *	numbers with their exact messages, huge exponents, a 100,000-digit
 *	integer, and radix prefixes without digits.
 */

#include "kivTest.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

// Comparing patterns instead of values tells 0.0 from -0.0, which == treats as equal, and makes an
// error in the last bit fail a test.
uint64_t
Bits(double d)
{
    uint64_t b;

    // Copying the bytes reads the pattern without the undefined behaviour of accessing a double
    // through an integer pointer.
    memcpy(&b, &d, sizeof(b));
    return b;
}

// Inverse of Hex: the text is the pattern with the high digit first, so "3ff0000000000000" gives
// 1.0.
double
FromHex(const std::string &hex)
{
    uint64_t b = std::stoull(hex, NULL, 16);
    double d;

    memcpy(&d, &b, sizeof(d));
    return d;
}

// Zero padding to 16 digits lets results be compared with the fixture's text as strings: 0.0 gives
// sixteen zeros and -0.0 gives "8000000000000000".
std::string
Hex(double d)
{
    char buf[20];

    snprintf(buf, sizeof(buf), "%016llx", (unsigned long long) Bits(d));
    return buf;
}

/*
 * Big --
 *
 *	A libtommath number cleared at the end of the scope, read with
 *	libtommath's own radix conversion (not the library's recogniser).
 */

class Big {
  public:
    explicit Big(const std::string &decimal) {
	EXPECT_EQ(mp_init(&m), MP_OKAY);
	EXPECT_EQ(mp_read_radix(&m, decimal.c_str(), 10), MP_OKAY) << decimal;
    }
    // A copy would share the digit array, and both destructors would clear it.
    Big(const Big &) = delete;
    Big &operator=(const Big &) = delete;
    ~Big() { mp_clear(&m); }
    mp_int m;
};

/* A value holding a copy of a big integer, printed by the library. */
std::string
PrintBignum(const mp_int *a)
{
    // Kiv_NewBignumObj takes over the digits it is given, so it gets a copy that is not cleared
    // here. The caller still owns a and has to clear it.
    mp_int copy;

    EXPECT_EQ(mp_init_copy(&copy, a), MP_OKAY);

    Obj obj(Kiv_NewBignumObj(&copy));

    return Str(obj);
}

// Tells whether the decimal fits 64 signed bits: "9223372036854775807" does, "9223372036854775808"
// does not, "-9223372036854775808" does again.
bool
FitsWide(const std::string &decimal)
{
    // strtoll sets ERANGE on overflow but leaves errno alone on success, so an old value has to be
    // cleared first.
    errno = 0;
    (void) strtoll(decimal.c_str(), NULL, 10);
    return errno == 0;
}

/*
 * OracleTest --
 *
 *	Holds an interpreter for messages and error codes.
 */

class OracleTest : public ::testing::Test {
  protected:
    void SetUp() override {
	Kiv_FindExecutable(NULL);
	interp = Kiv_CreateInterp();
    }
    void TearDown() override { Kiv_DeleteInterp(interp); }

    std::string Result() { return Str(Kiv_GetObjResult(interp)); }

    // Builds the return options as for a command that ended in KIV_ERROR and picks out -errorcode.
    // The text is copied into the returned string before options is released.
    std::string ErrorCode() {
	Obj options(Kiv_GetReturnOptions(interp, KIV_ERROR));
	Obj key("-errorcode");
	Kiv_Obj *code = NULL;

	EXPECT_EQ(Kiv_DictObjGet(NULL, options, key, &code), KIV_OK);
	return code == NULL ? "" : Str(code);
    }

    // In each of these f[0] is the line kind and the fields follow. EveryFixtureLine has checked
    // the field count before the call, so the fixed indexes are in range.
    void CheckInt(const std::vector<std::string> &f);
    void CheckToBits(const std::vector<std::string> &f);
    void CheckFromBits(const std::vector<std::string> &f);
    void CheckParse(const std::vector<std::string> &f);
    void CheckPrint(const std::vector<std::string> &f);

    Kiv_Interp *interp;
};

/* int TEXT DECIMAL */
void
OracleTest::CheckInt(const std::vector<std::string> &f)
{
    Obj obj(f[1]);

    ASSERT_EQ(KivParseNumber(interp, obj, "number", NULL, -1, NULL, 0),
	    KIV_OK) << Result();
    // The stored type depends on the size of the number, not on how it was written:
    // "0xffffffffffffffff" is 18446744073709551615 and has to become a big integer.
    EXPECT_EQ(obj->typePtr, FitsWide(f[2]) ? &kivIntType : &kivBignumType);
    EXPECT_EQ(Str(obj), f[1]) << "the string form is kept";

    mp_int value;

    // The call fills value with a copy of its own, cleared below; obj keeps its number and is
    // printed once more afterwards.
    ASSERT_EQ(Kiv_GetBignumFromObj(interp, obj, &value), KIV_OK);
    EXPECT_EQ(PrintBignum(&value), f[2]);
    mp_clear(&value);
    // While the string form exists Str returns the input text, such as "0x10". Dropping it forces
    // a new string from the stored number, here "16".
    Kiv_InvalidateStringRep(obj);
    EXPECT_EQ(Str(obj), f[2]) << "regenerated from the internal form";
}

/* tobits DECIMAL NEAREST CEIL FLOOR */
void
OracleTest::CheckToBits(const std::vector<std::string> &f)
{
    Big b(f[1]);
    double d = 0.0;

    // For 18014398509481985, which is 2^54 + 1, the neighbouring doubles are 4 apart: nearest and
    // floor give 18014398509481984, ceiling gives 18014398509481988.
    EXPECT_EQ(Hex(KivBignumToDouble(&b.m)), f[2]) << "nearest";
    EXPECT_EQ(Hex(KivCeil(&b.m)), f[3]) << "ceiling";
    EXPECT_EQ(Hex(KivFloor(&b.m)), f[4]) << "floor";

    // The same number now takes two more routes to a double, first parsed from its text and then
    // from a value that holds just the big integer. Both must round like KivBignumToDouble.
    Obj text(f[1]);

    ASSERT_EQ(Kiv_GetDoubleFromObj(interp, text, &d), KIV_OK);
    EXPECT_EQ(Hex(d), f[2]) << "read as a number";

    mp_int copy;

    ASSERT_EQ(mp_init_copy(&copy, &b.m), MP_OKAY);

    Obj value(Kiv_NewBignumObj(&copy));

    ASSERT_EQ(Kiv_GetDoubleFromObj(interp, value, &d), KIV_OK);
    EXPECT_EQ(Hex(d), f[2]) << "from the value";
}

/* frombits BITS DECIMAL */
void
OracleTest::CheckFromBits(const std::vector<std::string> &f)
{
    mp_int b;

    // The call initialises b, and Kiv_NewBignumObj then takes its digits, so there is no mp_clear
    // on this path.
    ASSERT_EQ(Kiv_InitBignumFromDouble(interp, FromHex(f[1]), &b), KIV_OK);

    Obj value(Kiv_NewBignumObj(&b));

    EXPECT_EQ(Str(value), f[2]);
}

/* parse TEXT BITS */
void
OracleTest::CheckParse(const std::vector<std::string> &f)
{
    Obj obj(f[1]);
    double d = 0.0;

    ASSERT_EQ(Kiv_GetDoubleFromObj(interp, obj, &d), KIV_OK) << Result();
    EXPECT_EQ(Hex(d), f[2]);
}

/* print BITS TEXT */
void
OracleTest::CheckPrint(const std::vector<std::string> &f)
{
    char buf[KIV_DOUBLE_SPACE];

    // The printing routine and the string form of a double value are checked separately, so that
    // they cannot drift apart.
    Kiv_PrintDouble(NULL, FromHex(f[1]), buf);
    EXPECT_EQ(std::string(buf), f[2]);

    Obj value(Kiv_NewDoubleObj(FromHex(f[1])));

    EXPECT_EQ(Str(value), f[2]);
}

TEST_F(OracleTest, EveryFixtureLine)
{
    // Starting from the source path finds the fixture beside this test, whatever the working
    // directory, as long as the compiler recorded an absolute path.
    std::filesystem::path path = std::filesystem::path(__FILE__).parent_path()
	    / "fixtures" / "numberOracle.txt";
    std::ifstream in(path);
    std::string line;
    std::map<std::string, int> counts;
    int lineNo = 0;

    ASSERT_TRUE(in.is_open()) << path;
    while (std::getline(in, line)) {
	lineNo++;
	if (line.empty() || line[0] == '#') {
	    continue;
	}

	std::istringstream words(line);
	std::vector<std::string> f;
	std::string w;

	while (words >> w) {
	    f.push_back(w);
	}
	// Failures inside the checkers name their own source line; the trace adds the fixture line,
	// cut to 120 characters because numbers can be long.
	SCOPED_TRACE("fixture line " + std::to_string(lineNo) + ": "
		+ line.substr(0, 120));
	counts[f[0]]++;
	if (f[0] == "int" && f.size() == 3) {
	    CheckInt(f);
	} else if (f[0] == "tobits" && f.size() == 5) {
	    CheckToBits(f);
	} else if (f[0] == "frombits" && f.size() == 3) {
	    CheckFromBits(f);
	} else if (f[0] == "parse" && f.size() == 3) {
	    CheckParse(f);
	} else if (f[0] == "print" && f.size() == 3) {
	    CheckPrint(f);
	} else {
	    ADD_FAILURE() << "malformed fixture line";
	}
	// A failed ASSERT leaves just the checker it stands in, so the loop has to stop itself here.
	// Failed EXPECTs let the remaining lines run.
	if (HasFatalFailure()) {
	    return;
	}
    }

    /* A truncated or emptied fixture must not pass unnoticed. */
    EXPECT_GT(counts["int"], 400);
    EXPECT_GT(counts["tobits"], 400);
    EXPECT_GT(counts["frombits"], 400);
    EXPECT_GT(counts["parse"], 150);
    EXPECT_GT(counts["print"], 1000);
}

/* ------------------------------------------------------------------------
 * Bad input.
 */

TEST_F(OracleTest, MalformedNumbers)
{
    // The expected word is passed to the parser and comes back in the message. "1e999999999" is
    // bad here because of PARSE_INTEGER_ONLY; HugeExponents reads the same text as a double.
    const struct {
	const char *text;
	const char *expected;
	int flags;
    } cases[] = {
	{"0x", "number", 0}, {"0X", "number", 0}, {"-0x", "number", 0},
	{"0x ", "number", 0}, {"0b", "number", 0}, {"0o", "number", 0},
	{"0x", "integer", PARSE_INTEGER_ONLY}, {"0b", "integer", PARSE_INTEGER_ONLY},
	{"0xg", "number", 0}, {"0x1g", "number", 0}, {"0o9", "number", 0},
	{"0b12", "number", 0}, {"0x1p3", "number", 0}, {"0x1.8", "number", 0},
	{"1e", "number", 0}, {"1e+", "number", 0}, {"1e-", "number", 0},
	{"1ee5", "number", 0}, {"1e+-5", "number", 0}, {"1e5.5", "number", 0},
	{".e5", "number", 0}, {"e5", "number", 0}, {"-", "number", 0},
	{"+-1", "number", 0}, {"- 1", "number", 0}, {"1_000", "number", 0},
	{"1,5", "number", 0}, {"1..5", "number", 0}, {"..5", "number", 0},
	{"Infx", "number", 0}, {"infinit", "number", 0}, {"nanx", "number", 0},
	{"nan(x)", "number", 0}, {"nan(1", "number", 0}, {"0x-1", "number", 0},
	{"1 e5", "number", 0}, {"1e999999999", "integer", PARSE_INTEGER_ONLY},
	{"\xd9\xa1", "number", 0}, {"1\xc0\x80", "number", 0},
	{"12\f3", "number", 0},
    };

    for (const auto &c : cases) {
	Obj obj(c.text);

	// Clears the message of the previous case, so that it cannot be mistaken for this one's.
	Kiv_ResetResult(interp);
	// Without an end pointer the entire text has to be a number, so trailing characters are an
	// error.
	ASSERT_EQ(KivParseNumber(interp, obj, c.expected, NULL, -1, NULL,
		c.flags), KIV_ERROR) << c.text;
	EXPECT_EQ(Result(), std::string("expected ") + c.expected
		+ " but got \"" + c.text + "\"");
	EXPECT_EQ(ErrorCode(), "KIV VALUE NUMBER") << c.text;
	EXPECT_EQ(obj->typePtr, nullptr) << c.text;
    }
}

TEST_F(OracleTest, PrefixWithoutDigits)
{
    Kiv_WideInt w = 0;
    double d = 0.0;
    const char *end = NULL;
    Obj hex("0x");

    EXPECT_EQ(Kiv_GetWideIntFromObj(interp, hex, &w), KIV_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"0x\"");
    EXPECT_EQ(Kiv_GetDoubleFromObj(interp, hex, &d), KIV_ERROR);
    EXPECT_EQ(Result(), "expected floating-point number but got \"0x\"");
    // Two failed conversions must leave the value untyped, as if it had not been tried.
    EXPECT_EQ(hex->typePtr, nullptr);

    /* With an end pointer the "0" alone is the number. */
    for (const char *text : {"0x", "0b", "0o", "0xz"}) {
	Obj obj(text);

	ASSERT_EQ(KivParseNumber(interp, obj, "number", NULL, -1, &end, 0),
		KIV_OK) << text;
	// The end pointer points into the value's own string, so offset 1 is the letter after the "0".
	EXPECT_EQ(end - Kiv_GetString(obj), 1) << text;
	EXPECT_EQ(obj->typePtr, &kivIntType) << text;
	EXPECT_EQ(obj->internalRep.wideValue, 0) << text;
    }
}

TEST_F(OracleTest, HugeExponents)
{
    // A zero mantissa stays zero under a huge exponent, and the sign survives both overflow and
    // underflow. One exponent is itself too large for 64 bits.
    const struct {
	const char *text;
	double value;
    } cases[] = {
	{"1e999999999", HUGE_VAL}, {"-1e999999999", -HUGE_VAL},
	{"1e-999999999", 0.0}, {"-1e-999999999", -0.0},
	{"0e999999999", 0.0}, {"0.0000001e999999999", HUGE_VAL},
	{"1e+9999999999999999999999999999", HUGE_VAL},
	{"123456789012345678901234567890e-999999999", 0.0},
    };

    for (const auto &c : cases) {
	Obj obj(c.text);
	// No case expects 1.5, so a call that reports success without storing a result is noticed.
	double d = 1.5;

	ASSERT_EQ(Kiv_GetDoubleFromObj(interp, obj, &d), KIV_OK) << c.text;
	EXPECT_EQ(obj->typePtr, &kivDoubleType) << c.text;
	EXPECT_EQ(Bits(d), Bits(c.value)) << c.text;
    }

    // An exponent makes the text a double, so reading it as an integer fails with the "expected
    // integer" message, not with the one for too large integers.
    Obj big("1e999999999");
    Kiv_WideInt w;

    EXPECT_EQ(Kiv_GetWideIntFromObj(interp, big, &w), KIV_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"1e999999999\"");
    EXPECT_EQ(Str(big), "1e999999999");
}

/*
 * Residues --
 *
 *	The decimal digits' value modulo 2^64 and modulo the prime 2^61 - 1,
 *	computed from the text alone.
 */

void
Residues(const std::string &digits, uint64_t *low, uint64_t *mersenne)
{
    // A residue below 2^61 times 10 can exceed 64 bits, hence the 128-bit product. The other
    // residue needs no % because unsigned arithmetic wraps modulo 2^64.
    const uint64_t p = (1ULL << 61) - 1;

    *low = 0;
    *mersenne = 0;
    for (char c : digits) {
	*low = *low * 10 + (uint64_t) (c - '0');
	*mersenne = (uint64_t) (((unsigned __int128) *mersenne * 10
		+ (uint64_t) (c - '0')) % p);
    }
}

TEST_F(OracleTest, HundredThousandDigitInteger)
{
    std::string digits;

    // Steps of 7 run through all ten digits, and i / 10 shifts each block by one: "1852963074" is
    // followed by "2963074185".
    for (int i = 0; i < 100000; i++) {
	digits += (char) ('0' + (i * 7 + i / 10 + 1) % 10);
    }
    digits[0] = '7';

    Obj obj(digits);
    mp_int value;
    uint64_t low, mersenne;
    mp_digit r;

    ASSERT_EQ(KivParseNumber(interp, obj, "number", NULL, -1, NULL, 0),
	    KIV_OK);
    ASSERT_EQ(obj->typePtr, &kivBignumType);
    ASSERT_EQ(Kiv_GetBignumFromObj(interp, obj, &value), KIV_OK);
    // 10^64 is a multiple of 2^64, so the low residue depends on the last 64 digits alone. The
    // prime residue is the one that notices an error further up.
    Residues(digits, &low, &mersenne);
    EXPECT_EQ(mp_get_mag_u64(&value), low);
    ASSERT_EQ(mp_mod_d(&value, (1ULL << 61) - 1, &r), MP_OKAY);
    EXPECT_EQ((uint64_t) r, mersenne);
    mp_clear(&value);

    /* The same digits as a double, and as too large for 64 bits. */
    double d = 0.0;
    Kiv_WideInt w;

    // The conversion reports overflow through errno while still returning KIV_OK, so a leftover
    // ERANGE would make the check below meaningless.
    errno = 0;
    ASSERT_EQ(Kiv_GetDoubleFromObj(interp, obj, &d), KIV_OK);
    EXPECT_EQ(d, HUGE_VAL);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(Kiv_GetWideIntFromObj(interp, obj, &w), KIV_ERROR);
    EXPECT_EQ(Result(), "integer value too large to represent");

    // With strtod as reference these give infinity, about -7.85e9, 0.0 and -0.0: digits and
    // exponent must be combined before overflow or underflow is decided.
    for (const std::string &text : {digits + ".5", "-" + digits + "e-99990",
	    "0." + std::string(100000, '0') + "1", "-" + digits + "e-200000"}) {
	Obj real(text);

	ASSERT_EQ(Kiv_GetDoubleFromObj(interp, real, &d), KIV_OK);
	EXPECT_EQ(real->typePtr, &kivDoubleType);
	EXPECT_EQ(Bits(d), Bits(strtod(text.c_str(), NULL)))
		<< text.substr(0, 20) << "..." << text.substr(text.size() - 20);
    }

    /* A bad byte at the end: the message quotes the first 50 bytes. */
    Obj bad(digits + "x");

    ASSERT_EQ(KivParseNumber(interp, bad, "integer", NULL, -1, NULL, 0),
	    KIV_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"" + digits.substr(0, 50)
	    + "\"");
}

} // namespace
