/*
 * bignumStringTest.cpp --
 *
 *	Tests of the decimal string form of big integers: agreement with
 *	libtommath's own radix conversion across sizes, signs and the digit
 *	patterns at chunk and binary-digit boundaries, the round trip through
 *	the number parser, and the forms scripts see through expressions.
 */

#include "kivTest.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

/*
 * Big --
 *
 *	A libtommath number initialised to zero and cleared at the end of the
 *	scope.
 */

class Big {
  public:
    Big() { EXPECT_EQ(MP_OKAY, mp_init(&value)); }
    Big(const Big &) = delete;
    Big &operator=(const Big &) = delete;
    ~Big() { mp_clear(&value); }
    mp_int *get() { return &value; }

  private:
    mp_int value;
};

/* The decimal form of a number by libtommath's conversion. */
std::string
OracleString(mp_int *bigPtr)
{
    int size;
    EXPECT_EQ(MP_OKAY, mp_radix_size(bigPtr, 10, &size));
    std::string text((size_t) size, '\0');
    EXPECT_EQ(MP_OKAY, mp_to_radix(bigPtr, text.data(), text.size(), NULL,
	    10));
    text.resize(text.find('\0'));
    return text;
}

/*
 * The string form regenerated from the internal form of a new value
 * holding a copy of the number.
 */
std::string
KivString(mp_int *bigPtr)
{
    Big copy;
    EXPECT_EQ(MP_OKAY, mp_copy(bigPtr, copy.get()));
    Obj objPtr(Kiv_NewBignumObj(copy.get()));
    EXPECT_EQ(nullptr, objPtr->bytes);
    std::string text = Str(objPtr);
    EXPECT_EQ(text.size(), (size_t) objPtr->length);
    return text;
}

/* Checks one number against the oracle and through the parser back. */
void
CheckNumber(mp_int *bigPtr)
{
    std::string expected = OracleString(bigPtr);
    SCOPED_TRACE(expected.substr(0, 40));
    std::string text = KivString(bigPtr);
    EXPECT_EQ(expected, text);

    Obj parsedPtr(text);
    Big back;
    mp_clear(back.get());
    ASSERT_EQ(KIV_OK, Kiv_GetBignumFromObj(NULL, parsedPtr, back.get()));
    EXPECT_EQ(MP_EQ, mp_cmp(back.get(), bigPtr));
    Kiv_InvalidateStringRep(parsedPtr);
    EXPECT_EQ(text, Str(parsedPtr));
}

/* A deterministic generator of 64-bit words. */
struct Words {
    uint64_t state;
    uint64_t Next() {
	state = state * 6364136223846793005ULL + 1442695040888963407ULL;
	return state ^ (state >> 29);
    }
};

class BignumStringTest : public kivtest::InterpTest {};

TEST_F(BignumStringTest, PowersOfTwoNearDigitBoundaries)
{
    const int bitCounts[] = {64, 65, 89, 90, 91, 119, 120, 121, 179, 180,
	    181, 600, 2999, 6000};

    for (int bits : bitCounts) {
	for (int delta = -1; delta <= 1; delta++) {
	    for (bool negative : {false, true}) {
		Big big;
		ASSERT_EQ(MP_OKAY, mp_2expt(big.get(), bits));
		if (delta < 0) {
		    ASSERT_EQ(MP_OKAY, mp_sub_d(big.get(), 1, big.get()));
		} else if (delta > 0) {
		    ASSERT_EQ(MP_OKAY, mp_add_d(big.get(), 1, big.get()));
		}
		if (negative) {
		    ASSERT_EQ(MP_OKAY, mp_neg(big.get(), big.get()));
		}
		CheckNumber(big.get());
	    }
	}
    }
}

TEST_F(BignumStringTest, PowersOfTenNearChunkBoundaries)
{
    /* All nines, a one and zeros, and zero chunks between two ones. */
    const int exponents[] = {19, 26, 27, 28, 36, 45, 100, 1000};

    for (int exponent : exponents) {
	for (int delta = -1; delta <= 1; delta++) {
	    Big big;
	    mp_set_u64(big.get(), 10);
	    ASSERT_EQ(MP_OKAY, mp_expt_u32(big.get(), (uint32_t) exponent,
		    big.get()));
	    if (delta < 0) {
		ASSERT_EQ(MP_OKAY, mp_sub_d(big.get(), 1, big.get()));
	    } else if (delta > 0) {
		ASSERT_EQ(MP_OKAY, mp_add_d(big.get(), 1, big.get()));
	    }
	    CheckNumber(big.get());
	}
    }
}

TEST_F(BignumStringTest, PseudoRandomNumbersOfManySizes)
{
    Words words{12345};

    for (int used = 2; used <= 400; used += used < 20 ? 1 : 37) {
	Big big;
	for (int i = 0; i < used; i++) {
	    ASSERT_EQ(MP_OKAY, mp_mul_2d(big.get(), 60, big.get()));
	    Big word;
	    mp_set_u64(word.get(), words.Next() >> 4);
	    ASSERT_EQ(MP_OKAY, mp_add(big.get(), word.get(), big.get()));
	}
	if (words.Next() & 1) {
	    ASSERT_EQ(MP_OKAY, mp_neg(big.get(), big.get()));
	}
	CheckNumber(big.get());
    }
}

TEST_F(BignumStringTest, SmallNumbersInBignumForm)
{
    /* Zero and one-chunk numbers given the "bignum" form directly. */
    const int64_t values[] = {0, 7, -7, 999999999, 1000000000, -1000000001};

    for (int64_t value : values) {
	Big big;
	mp_set_i64(big.get(), value);
	std::string expected = OracleString(big.get());
	Obj objPtr(Kiv_NewObj());
	Kiv_InvalidateStringRep(objPtr);
	KivSetBignumIntRep(objPtr, big.get());
	EXPECT_EQ(expected, Str(objPtr));
    }
}

TEST_F(BignumStringTest, ScriptsSeeExactDecimalForms)
{
    Check({
	{"expr {2**64}", KIV_OK, "18446744073709551616", NULL},
	{"expr {-(2**64)}", KIV_OK, "-18446744073709551616", NULL},
	{"expr {10**40 - 1}", KIV_OK,
		"9999999999999999999999999999999999999999", NULL},
	{"expr {-(3**200)}", KIV_OK,
		"-2656139888758747693387813220357796268292334526533944959745"
		"74961739092490901302182994384699044001", NULL},
	{"expr {7**100 * 10**30 + 1}", KIV_OK,
		"3234476509624757991344647769100216810857203198904625400933"
		"895331391691459636928060001000000000000000000000000000001",
		NULL},
	{"string length [expr {10**5000}]", KIV_OK, "5001", NULL},
	{"set f 1; for {set i 2} {$i <= 1000} {incr i} {set f [expr {$f*$i}]}"
		"; set s 0; foreach d [split $f {}] {incr s $d}"
		"; list [string length $f] $s", KIV_OK, "2568 10539", NULL},
    });
}

TEST_F(BignumStringTest, ParsedDigitsRoundTripThroughArithmetic)
{
    /* Decimal text of many lengths read as a number, scaled and printed. */
    Words words{99};

    for (int length = 19; length <= 3000; length += length < 60 ? 1 : 271) {
	std::string digits(1, (char) ('1' + words.Next() % 9));
	while (digits.size() < (size_t) length) {
	    digits += (char) ('0' + words.Next() % 10);
	}
	for (const std::string &text : {digits, "-" + digits}) {
	    SCOPED_TRACE(text.substr(0, 40));
	    EXPECT_EQ(text + "000", Eval("expr {" + text + " * 1000}"));
	    EXPECT_EQ(KIV_OK, code);
	}
    }
}

} // namespace
