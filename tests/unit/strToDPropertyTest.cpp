/*
 * strToDPropertyTest.cpp --
 *
 *	Property test of the double printer over a million doubles drawn from
 *	a fixed seed: arbitrary bit patterns of both signs, subnormals, values
 *	a few units from a power of two, short decimals, values a program
 *	computes, and the extremes. Each one is printed with the default
 *	precision and must
 *	  - read back to the same bits through the library's recogniser and
 *	    through the C library's strtod;
 *	  - have the fewest significant digits of any decimal that reads back
 *	    to it (no decimal with one digit fewer does);
 *	  - among decimals of that length that read back, be the nearest to
 *	    the exact value (a tie going to the even digit);
 *	  - be laid out as the printer's rules say for its digits and exponent.
 *	The C library's printf (correctly rounded "%.*e") and strtod are the
 *	oracles.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr int VALUES = 1000000;		/* Doubles in the random stream. */

uint64_t
Bits(double d)
{
    uint64_t b;

    memcpy(&b, &d, sizeof(b));
    return b;
}

double
FromBits(uint64_t b)
{
    double d;

    memcpy(&d, &b, sizeof(d));
    return d;
}

/*
 * Decimal --
 *
 *	A positive decimal number digits * 10^exponent, at most 19 digits.
 */

struct Decimal {
    uint64_t digits;			/* The significand. */
    int exponent;			/* Power of ten of its last digit. */
};

/*
 * ReadDecimal --
 *
 *	The significant digits and exponent of a printed number ("-" sign,
 *	fixed or exponential form), trailing zeros kept.
 */

Decimal
ReadDecimal(const char *p)
{
    Decimal d = {0, 0};
    bool point = false;

    if (*p == '-') {
	p++;
    }
    for (; *p != '\0' && *p != 'e'; p++) {
	if (*p == '.') {
	    point = true;
	    continue;
	}
	if (d.digits != 0 || *p != '0') {
	    d.digits = d.digits * 10 + (uint64_t) (*p - '0');
	    d.exponent -= point;
	} else {
	    d.exponent -= point;
	}
    }
    if (*p == 'e') {
	d.exponent += atoi(p + 1);
    }
    return d;
}

Decimal
Normalise(Decimal d)
{
    while (d.digits != 0 && d.digits % 10 == 0) {
	d.digits /= 10;
	d.exponent++;
    }
    return d;
}

int
DigitCount(uint64_t digits)
{
    int n = 1;

    while (digits >= 10) {
	digits /= 10;
	n++;
    }
    return n;
}

bool
operator==(const Decimal &a, const Decimal &b)
{
    return a.digits == b.digits && a.exponent == b.exponent;
}

std::string
Text(const Decimal &d)
{
    return std::to_string(d.digits) + "e" + std::to_string(d.exponent);
}

/* What strtod makes of a decimal. */
double
Strtod(const Decimal &d)
{
    char buf[48];

    snprintf(buf, sizeof(buf), "%llue%d", (unsigned long long) d.digits,
	    d.exponent);
    return strtod(buf, NULL);
}

/* The positive value v correctly rounded to n significant digits. */
Decimal
Rounded(double v, int n)
{
    char buf[48];

    snprintf(buf, sizeof(buf), "%.*e", n - 1, v);
    return ReadDecimal(buf);
}

/*
 * Layout --
 *
 *	The printer's text for a positive value with the given digits (no
 *	trailing zeros): exponential below 1e-4 and from 1e17 on, else fixed
 *	with at least one digit after the point.
 */

std::string
Layout(const Decimal &d)
{
    std::string digits = std::to_string(d.digits);
    int n = (int) digits.size();
    int x = d.exponent + n - 1;		/* Exponent of the first digit. */

    if (x < -4 || x > 16) {
	std::string s = digits.substr(0, 1);

	if (n > 1) {
	    s += "." + digits.substr(1);
	}
	return s + (x < 0 ? "e-" : "e+") + std::to_string(std::abs(x));
    }
    if (x < 0) {
	return "0." + std::string(-x - 1, '0') + digits;
    }
    if (n <= x + 1) {
	return digits + std::string(x + 1 - n, '0') + ".0";
    }
    return digits.substr(0, x + 1) + "." + digits.substr(x + 1);
}

/*
 * PrinterProperty --
 *
 *	Holds a value that receives each printed text for the library's
 *	recogniser.
 */

class PrinterProperty : public ::testing::Test {
  protected:
    void SetUp() override {
	Kiv_FindExecutable(NULL);
	obj = Kiv_NewObj();
	Kiv_IncrRefCount(obj);
    }
    void TearDown() override { Kiv_DecrRefCount(obj); }

    /*
     * Check --
     *
     *	Asserts the properties for one double; returns false (after a
     *	failure) so the caller can stop.
     */

    bool Check(double v) {
	char text[KIV_DOUBLE_SPACE];
	double back = 0.0;

	Kiv_PrintDouble(NULL, v, text);
	EXPECT_EQ(KivParseNumber(NULL, obj, "number", text, -1, NULL, 0),
		KIV_OK) << text;
	EXPECT_EQ(Kiv_GetDoubleFromObj(NULL, obj, &back), KIV_OK) << text;
	EXPECT_EQ(Bits(back), Bits(v)) << text;
	EXPECT_EQ(Bits(strtod(text, NULL)), Bits(v)) << text;
	if (v == 0.0) {
	    EXPECT_STREQ(text, std::signbit(v) ? "-0.0" : "0.0");
	    return !HasFailure();
	}

	double a = std::fabs(v);
	Decimal printed = Normalise(ReadDecimal(text));
	int n = DigitCount(printed.digits);

	EXPECT_EQ(std::string(text), (std::signbit(v) ? "-" : "")
		+ Layout(printed));
	EXPECT_EQ(printed, Nearest(a, n)) << text;
	if (n > 1) {
	    for (const Decimal &c : Neighbours(Rounded(a, n - 1))) {
		EXPECT_NE(Strtod(c), a) << text << ": " << Text(c)
			<< " is shorter";
	    }
	}
	return !HasFailure();
    }

    /*
     * Neighbours --
     *
     *	For r, correctly rounded to some length, the decimals of that length
     *	next to the exact value: r and its neighbours one unit away, and
     *	when r is a power of ten also the one just below it in the decade
     *	beneath (the value may lie there). The unused slot repeats r.
     */

    static std::array<Decimal, 4> Neighbours(const Decimal &r) {
	std::array<Decimal, 4> c = {{
	    r, {r.digits - 1, r.exponent}, {r.digits + 1, r.exponent}, r
	}};

	if (DigitCount(r.digits - 1) < DigitCount(r.digits)) {
	    c[3] = {r.digits * 10 - 1, r.exponent - 1};
	}
	return c;
    }

    /*
     * Nearest --
     *
     *	The decimal of n digits nearest to the positive double a among those
     *	that read back to it.
     */

    static Decimal Nearest(double a, int n) {
	Decimal r = Rounded(a, n);
	double back = Strtod(r);

	if (back == a) {
	    return Normalise(r);
	}
	if (back < a) {
	    return Normalise({r.digits + 1, r.exponent});
	}
	if (DigitCount(r.digits - 1) < DigitCount(r.digits)) {
	    return Normalise({r.digits * 10 - 1, r.exponent - 1});
	}
	return Normalise({r.digits - 1, r.exponent});
    }

    Kiv_Obj *obj;
};

/*
 * RandomDouble --
 *
 *	The i-th double of the stream, from one of several families.
 */

double
RandomDouble(std::mt19937_64 &rng, int i)
{
    uint64_t sign = rng() & (1ULL << 63);
    uint64_t bits;

    switch (i % 8) {
    case 0:
    case 1:				/* Any finite bit pattern. */
	do {
	    bits = rng();
	} while ((bits & (0x7ffULL << 52)) == (0x7ffULL << 52));
	return FromBits(bits);
    case 2:				/* Subnormal, some with few bits. */
	bits = rng() & ((1ULL << 52) - 1);
	bits >>= rng() % 52;
	return FromBits(sign | (bits ? bits : 1));
    case 3: {				/* A few units from a power of two. */
	double p = std::ldexp(1.0, (int) (rng() % 2098) - 1074);
	int steps = (int) (rng() % 7) - 3;

	for (; steps > 0; steps--) {
	    p = std::nextafter(p, HUGE_VAL);
	}
	for (; steps < 0 && p > 5e-324; steps++) {
	    p = std::nextafter(p, 0.0);
	}
	return FromBits(sign | Bits(std::isfinite(p) ? p : DBL_MAX));
    }
    case 4: {				/* A short decimal, rounded once. */
	uint64_t m = rng() % (1ULL << (1 + rng() % 53));
	int e = (int) (rng() % 45) - 22;
	double d = e >= 0 ? (double) m * std::pow(10.0, e)
		: (double) m / std::pow(10.0, -e);

	return FromBits(sign | Bits(d));
    }
    case 5:				/* What a computation gives. */
	return FromBits(sign | Bits((double) (rng() >> 11) * 0x1p-53
		* std::ldexp(1.0, (int) (rng() % 200) - 100)));
    case 6:				/* A 64-bit integer. */
	return (double) (int64_t) (rng() >> (rng() % 64));
    default: {				/* Near the extremes. */
	static const double extremes[] = {
	    DBL_MAX, DBL_MIN, 5e-324, 0x1p53, 0x1p-1022, 0x1p1023, 1.0
	};
	double x = extremes[rng() % 7];
	int steps = (int) (rng() % 41) - 20;

	for (; steps > 0 && x < DBL_MAX; steps--) {
	    x = std::nextafter(x, HUGE_VAL);
	}
	for (; steps < 0 && x > 5e-324; steps++) {
	    x = std::nextafter(x, 0.0);
	}
	return FromBits(sign | Bits(x));
    }
    }
}

TEST_F(PrinterProperty, MillionRandomDoubles)
{
    std::mt19937_64 rng(0x5eed1e55);

    for (int i = 0; i < VALUES; i++) {
	ASSERT_TRUE(Check(RandomDouble(rng, i)));
    }
}

} // namespace
