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

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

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
 *	A positive decimal number digits * 10^exponent of at most 19 digits.
 */

struct Decimal {
    uint64_t digits;			/* The significand. */
    int exponent;			/* Power of ten of its last digit. */
};

bool
operator==(const Decimal &a, const Decimal &b)
{
    return a.digits == b.digits && a.exponent == b.exponent;
}

/*
 * ReadDecimal --
 *
 *	The significand and exponent of a printed number (optional "-", fixed
 *	or exponential form), trailing zeros kept.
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
	}
	d.exponent -= point;
    }
    if (*p == 'e') {
	d.exponent += atoi(p + 1);
    }
    return d;
}

Decimal
Normalise(Decimal d)
{
    while (d.digits % 10 == 0) {
	d.digits /= 10;
	d.exponent++;
    }
    return d;
}

int
DigitCount(uint64_t digits)
{
    int n = 1;

    for (; digits >= 10; digits /= 10) {
	n++;
    }
    return n;
}

/*
 * WriteDigits --
 *
 *	Writes the decimal digits of u at p and returns the end.
 */

char *
WriteDigits(char *p, uint64_t u)
{
    char tmp[20];
    int n = 0;

    do {
	tmp[n++] = (char) ('0' + u % 10);
	u /= 10;
    } while (u != 0);
    while (n > 0) {
	*p++ = tmp[--n];
    }
    return p;
}

/* What strtod makes of a decimal. */
double
Strtod(const Decimal &d)
{
    char text[48];
    char *p = WriteDigits(text, d.digits);

    *p++ = 'e';
    if (d.exponent < 0) {
	*p++ = '-';
    }
    *WriteDigits(p, (uint64_t) std::abs(d.exponent)) = '\0';
    return strtod(text, NULL);
}

/*
 * Rounded --
 *
 *	The positive value v correctly rounded to n significant digits (ties
 *	to even), by the C library. strfromd takes the precision only in the
 *	format, hence the table.
 */

Decimal
Rounded(double v, int n)
{
    static const char *const formats[] = {
	"%.0e", "%.1e", "%.2e", "%.3e", "%.4e", "%.5e", "%.6e", "%.7e",
	"%.8e", "%.9e", "%.10e", "%.11e", "%.12e", "%.13e", "%.14e",
	"%.15e", "%.16e"
    };
    char text[48];

    strfromd(text, sizeof(text), formats[n - 1], v);
    return ReadDecimal(text);
}

/*
 * Layout --
 *
 *	Writes the printer's text for a positive value with the given digits
 *	(no trailing zeros): exponential below 1e-4 and from 1e17 on, else
 *	fixed with at least one digit after the point.
 */

void
Layout(const Decimal &d, char *out)
{
    char digits[20];
    int n = (int) (WriteDigits(digits, d.digits) - digits);
    int x = d.exponent + n - 1;		/* Exponent of the first digit. */
    char *p = out;

    if (x < -4 || x > 16) {
	*p++ = digits[0];
	if (n > 1) {
	    *p++ = '.';
	    memcpy(p, digits + 1, n - 1);
	    p += n - 1;
	}
	*p++ = 'e';
	*p++ = x < 0 ? '-' : '+';
	p = WriteDigits(p, (uint64_t) std::abs(x));
    } else if (x < 0) {
	*p++ = '0';
	*p++ = '.';
	memset(p, '0', -x - 1);
	p += -x - 1;
	memcpy(p, digits, n);
	p += n;
    } else {
	for (int i = 0; i <= x; i++) {
	    *p++ = i < n ? digits[i] : '0';
	}
	*p++ = '.';
	if (n > x + 1) {
	    memcpy(p, digits + x + 1, n - x - 1);
	    p += n - x - 1;
	} else {
	    *p++ = '0';
	}
    }
    *p = '\0';
}

/*
 * Neighbours --
 *
 *	For r, correctly rounded to its length, the decimals of that length
 *	that can lie next to the exact value: r, the two one unit away, and
 *	when r is a power of ten the one just below it in the decade beneath
 *	(where the value itself may lie). Returns the count.
 */

int
Neighbours(const Decimal &r, Decimal out[4])
{
    out[0] = r;
    out[1] = {r.digits - 1, r.exponent};
    out[2] = {r.digits + 1, r.exponent};
    if (DigitCount(r.digits - 1) < DigitCount(r.digits)) {
	out[3] = {r.digits * 10 - 1, r.exponent - 1};
	return 4;
    }
    return 3;
}

/*
 * Nearest --
 *
 *	Among the decimals of n significant digits that read back (strtod) to
 *	the positive double a, the nearest to it. The correctly rounded one is
 *	nearest; when it does not read back, the neighbour on the other side
 *	of a is the nearest that does.
 */

Decimal
Nearest(double a, int n)
{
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

/*
 * PrinterProperty --
 *
 *	Keeps one value to receive each printed text through the library's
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
     *	Checks the properties for one double, reporting a failure and
     *	returning false when one does not hold.
     */

    bool Check(double v) {
	char text[KIV_DOUBLE_SPACE], layout[KIV_DOUBLE_SPACE];
	double back = 0.0;
	double a = std::fabs(v);

	Kiv_PrintDouble(NULL, v, text);
	if (KivParseNumber(NULL, obj, "number", text, -1, NULL, 0) != KIV_OK
		|| Kiv_GetDoubleFromObj(NULL, obj, &back) != KIV_OK
		|| Bits(back) != Bits(v)) {
	    return Fail(v, text, "does not read back through the recogniser");
	}
	if (Bits(strtod(text, NULL)) != Bits(v)) {
	    return Fail(v, text, "does not read back through strtod");
	}
	if (a == 0.0) {
	    return strcmp(text, std::signbit(v) ? "-0.0" : "0.0") == 0
		    || Fail(v, text, "is not the text of zero");
	}

	Decimal printed = Normalise(ReadDecimal(text));
	int n = DigitCount(printed.digits);

	Layout(printed, layout + std::signbit(v));
	layout[0] = std::signbit(v) ? '-' : layout[0];
	if (strcmp(text, layout) != 0) {
	    return Fail(v, text, "is not laid out as the rules say");
	}
	if (!(printed == Nearest(a, n))) {
	    return Fail(v, text, "is not the nearest of its length");
	}
	if (n > 1) {
	    Decimal c[4];
	    int count = Neighbours(Rounded(a, n - 1), c);

	    for (int i = 0; i < count; i++) {
		if (Strtod(c[i]) == a) {
		    return Fail(v, text, "is not the shortest");
		}
	    }
	}
	return true;
    }

    static bool Fail(double v, const char *text, const char *why) {
	char bits[40];

	snprintf(bits, sizeof(bits), "%016llx", (unsigned long long) Bits(v));
	ADD_FAILURE() << "double " << bits << " printed as \"" << text
		<< "\" " << why;
	return false;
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
