/*
 * strToDPropertyTest.cpp --
 *
 *	Property test of the double printer over a million doubles drawn from
 *	a fixed seed: arbitrary bit patterns of both signs, subnormals, values
 *	a few units from a power of two or from the extremes, short decimals,
 *	and the values computations give. Each one is printed with the default
 *	precision, and the text must
 *	  - read back to the same bits through the library's recogniser and
 *	    through the C library's strtod;
 *	  - have the fewest significant digits of all decimals that read back
 *	    to the double (no decimal of one digit fewer does);
 *	  - be, among the decimals of its length that read back, the nearest to
 *	    the exact value (a tie going to the even digit);
 *	  - be laid out as the printer's rules say for its digits and exponent.
 *	The C library's correctly rounded strfromd ("%.Ne") and strtod are the
 *	oracles. The oracle works on digit text, so that the library's printer
 *	and recogniser, not the checking, take most of the time. A table of
 *	hard inputs (ties, the subnormal and overflow boundaries, the region
 *	of 2^53, very long and very large numbers) ends the file.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int VALUES = 1000000;		/* Doubles in the random stream. */
constexpr int BLOCK = 1000;		/* Values drawn from one seeding, so the
					 * stream does not depend on how the
					 * blocks are shared out. */
constexpr uint64_t SEED = 0x5eed1e55;
constexpr unsigned MAX_WORKERS = 4;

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
 *	A positive decimal d1.d2...dn * 10^x as its digit text.
 */

struct Decimal {
    char digits[24];			/* d1..dn, NUL-terminated; d1 != 0. */
    int n;				/* Digit count. */
    int x;				/* Exponent of d1. */
};

/*
 * TrimZeros --
 *
 *	Drops trailing zeros, which do not change the value.
 */

void
TrimZeros(Decimal &d)
{
    while (d.n > 1 && d.digits[d.n - 1] == '0') {
	d.n--;
    }
    d.digits[d.n] = '\0';
}

/* Whether two decimals have the same value. */
bool
Same(Decimal a, Decimal b)
{
    TrimZeros(a);
    TrimZeros(b);
    return a.n == b.n && a.x == b.x && memcmp(a.digits, b.digits, a.n) == 0;
}

/*
 * ReadDecimal --
 *
 *	The digits and exponent of a positive number printed in fixed or
 *	exponential form; false when it has more digits than fit.
 */

bool
ReadDecimal(const char *p, Decimal &d)
{
    int before = 0;			/* Digits before the point, leading
					 * zeros included. */
    int leading = 0;			/* Zeros before the first nonzero. */
    bool point = false;

    d.n = 0;
    for (; *p != '\0' && *p != 'e'; p++) {
	if (*p == '.') {
	    point = true;
	} else if (d.n == 0 && *p == '0') {
	    leading++;
	    before += !point;
	} else if (d.n == (int) sizeof(d.digits) - 1) {
	    return false;
	} else {
	    d.digits[d.n++] = *p;
	    before += !point;
	}
    }
    if (d.n == 0) {
	return false;
    }
    d.x = before - leading - 1 + (*p == 'e' ? atoi(p + 1) : 0);
    TrimZeros(d);
    return true;
}

/*
 * Step --
 *
 *	The decimal of the same length one unit in its last digit away, up
 *	or down (99 up is 10 in the decade above; down, d must not be a power
 *	of ten).
 */

Decimal
Step(const Decimal &d, bool up)
{
    Decimal s = d;
    int i = s.n - 1;

    if (up) {
	for (; i >= 0 && s.digits[i] == '9'; i--) {
	    s.digits[i] = '0';
	}
	if (i < 0) {
	    s.digits[0] = '1';
	    s.x++;
	} else {
	    s.digits[i]++;
	}
    } else {
	for (; s.digits[i] == '0'; i--) {
	    s.digits[i] = '9';
	}
	s.digits[i]--;
    }
    return s;
}

/*
 * JustBelowPower --
 *
 *	For d = 10^x written with n digits, the n-digit decimal just below
 *	it: n nines in the decade beneath.
 */

Decimal
JustBelowPower(const Decimal &d)
{
    Decimal s;

    memset(s.digits, '9', d.n);
    s.digits[d.n] = '\0';
    s.n = d.n;
    s.x = d.x - 1;
    return s;
}

/*
 * WriteExponent --
 *
 *	Writes "e", the sign when asked or negative, and the digits of x.
 */

char *
WriteExponent(char *p, int x, bool plus)
{
    char tmp[8];
    int n = 0;
    int u = std::abs(x);

    *p++ = 'e';
    if (x < 0 || plus) {
	*p++ = x < 0 ? '-' : '+';
    }
    do {
	tmp[n++] = (char) ('0' + u % 10);
	u /= 10;
    } while (u != 0);
    while (n > 0) {
	*p++ = tmp[--n];
    }
    *p = '\0';
    return p;
}

/* What strtod makes of a decimal. */
double
Strtod(const Decimal &d)
{
    char text[48];
    char *p = text;

    *p++ = d.digits[0];
    *p++ = '.';
    memcpy(p, d.digits + 1, d.n - 1);
    WriteExponent(p + d.n - 1, d.x, false);
    return strtod(text, NULL);
}

/*
 * Rounded --
 *
 *	The positive value v correctly rounded to n (1..17) significant
 *	digits, ties to even, by the C library, with all n digits kept.
 *	strfromd takes the precision only in its format, hence the table.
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
    Decimal d;

    strfromd(text, sizeof(text), formats[n - 1], v);
    d.digits[0] = text[0];
    memcpy(d.digits + 1, text + 2, n - 1);
    d.digits[n] = '\0';
    d.n = n;
    d.x = atoi(text + n + 2 - (n == 1));
    return d;
}

bool
IsPowerOfTen(const Decimal &d)
{
    return d.digits[0] == '1' && std::all_of(d.digits + 1, d.digits + d.n,
	    [](char c) { return c == '0'; });
}

/*
 * OtherSide --
 *
 *	For r, a correctly rounded to its length, that does not read back to
 *	a: the decimal of that length next to r on the other side of a
 *	(in the decade below when r is a power of ten above a).
 */

Decimal
OtherSide(const Decimal &r, double back, double a)
{
    if (back < a) {
	return Step(r, true);
    }
    return IsPowerOfTen(r) ? JustBelowPower(r) : Step(r, false);
}

/*
 * IsNearest --
 *
 *	Whether printed, which reads back to the positive double a, is the
 *	nearest to a of the decimals of its length that read back. The
 *	correctly rounded one (left in *rPtr) is the nearest; when it does
 *	not read back, the nearest that does lies next to it on the other
 *	side of a. (Those that read back form a run of neighbours around a.)
 */

bool
IsNearest(double a, const Decimal &printed, Decimal *rPtr)
{
    *rPtr = Rounded(a, printed.n);
    if (Same(*rPtr, printed)) {
	return true;
    }

    double back = Strtod(*rPtr);

    return back != a && Same(OtherSide(*rPtr, back, a), printed);
}

/*
 * ShorterReadsBack --
 *
 *	Whether a decimal of one digit fewer than r, a correctly rounded to
 *	n > 1 digits, reads back to the positive double a. The rounding to
 *	n - 1 digits follows from r unless r ends in 5 (where the rounding of
 *	the exact value may differ). Only the nearest decimal need be tried,
 *	and its neighbour on the other side of a when a is a power of two
 *	(whose gap to the double below is half the gap above).
 */

bool
ShorterReadsBack(double a, const Decimal &r)
{
    int n = r.n - 1;
    Decimal shorter;

    if (r.digits[n] == '5') {
	shorter = Rounded(a, n);
    } else {
	shorter = r;
	shorter.n = n;
	shorter.digits[n] = '\0';
	if (r.digits[n] > '5') {
	    shorter = Step(shorter, true);
	}
    }

    double back = Strtod(shorter);

    if (back == a) {
	return true;
    }

    uint64_t bits = Bits(a);
    bool powerOfTwo = (bits & ((1ULL << 52) - 1)) == 0 && (bits >> 52) > 1;

    return powerOfTwo && Strtod(OtherSide(shorter, back, a)) == a;
}

/*
 * Layout --
 *
 *	Writes the printer's text for a positive decimal: exponential below
 *	1e-4 and from 1e17 on, else fixed with at least one digit after the
 *	point.
 */

void
Layout(const Decimal &d, char *p)
{
    if (d.x < -4 || d.x > 16) {
	*p++ = d.digits[0];
	if (d.n > 1) {
	    *p++ = '.';
	    memcpy(p, d.digits + 1, d.n - 1);
	    p += d.n - 1;
	}
	WriteExponent(p, d.x, true);
	return;
    }
    if (d.x < 0) {
	*p++ = '0';
	*p++ = '.';
	memset(p, '0', -d.x - 1);
	p += -d.x - 1;
	memcpy(p, d.digits, d.n);
	p += d.n;
    } else {
	for (int i = 0; i <= d.x; i++) {
	    *p++ = i < d.n ? d.digits[i] : '0';
	}
	*p++ = '.';
	if (d.n > d.x + 1) {
	    memcpy(p, d.digits + d.x + 1, d.n - d.x - 1);
	    p += d.n - d.x - 1;
	} else {
	    *p++ = '0';
	}
    }
    *p = '\0';
}

/*
 * Check --
 *
 *	Checks the properties for one double. Returns the empty string, or
 *	what went wrong. obj receives the text through the recogniser.
 */

std::string
Check(Kiv_Obj *obj, double v)
{
    char text[KIV_DOUBLE_SPACE], layout[KIV_DOUBLE_SPACE + 1];
    char bits[24];
    double back = 0.0;
    double a = std::fabs(v);
    const char *why = NULL;
    Decimal printed, rounded;

    Kiv_PrintDouble(NULL, v, text);
    if (KivParseNumber(NULL, obj, "number", text, -1, NULL, 0) != KIV_OK
	    || Kiv_GetDoubleFromObj(NULL, obj, &back) != KIV_OK
	    || Bits(back) != Bits(v)) {
	why = "does not read back through the recogniser";
    } else if (Bits(strtod(text, NULL)) != Bits(v)) {
	why = "does not read back through strtod";
    } else if (a == 0.0) {
	if (strcmp(text, std::signbit(v) ? "-0.0" : "0.0") != 0) {
	    why = "is not the text of zero";
	}
    } else if (!ReadDecimal(text + std::signbit(v), printed)
	    || printed.n > 17) {
	why = "has too many digits";
    } else {
	layout[0] = '-';
	Layout(printed, layout + std::signbit(v));
	if (strcmp(text, layout) != 0) {
	    why = "is not laid out as the rules say";
	} else if (!IsNearest(a, printed, &rounded)) {
	    why = "is not the nearest decimal of its length";
	} else if (printed.n > 1 && ShorterReadsBack(a, rounded)) {
	    why = "is not the shortest";
	}
    }
    if (why == NULL) {
	return std::string();
    }
    snprintf(bits, sizeof(bits), "%016llx", (unsigned long long) Bits(v));
    return std::string("double ") + bits + " printed as \"" + text + "\" "
	    + why;
}

/*
 * Away --
 *
 *	x moved by the given number of units in the last place, staying
 *	finite and nonzero.
 */

double
Away(double x, int steps)
{
    for (; steps > 0 && x < DBL_MAX; steps--) {
	x = std::nextafter(x, HUGE_VAL);
    }
    for (; steps < 0 && x > 5e-324; steps++) {
	x = std::nextafter(x, 0.0);
    }
    return x;
}

/*
 * Scale10 --
 *
 *	m * 10^e for |e| <= 22, rounded once (the power is exact).
 */

double
Scale10(double m, int e)
{
    static const double pow10[] = {
	1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
	1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22
    };

    return e >= 0 ? m * pow10[e] : m / pow10[-e];
}

/*
 * RandomDouble --
 *
 *	The i-th double of the stream, from one of several families.
 */

double
RandomDouble(std::mt19937_64 &rng, int i)
{
    static const double extremes[] = {
	DBL_MAX, DBL_MIN, 5e-324, 0x1p53, 0x1p-1022, 0x1p1023, 0x1p-1074 * 3,
	1e23, 1e-5, 1e17, 1.0,
    };
    uint64_t sign = rng() & (1ULL << 63);
    uint64_t bits;
    double v;

    switch (i % 8) {
    case 0:				/* Any finite bit pattern. */
	do {
	    bits = rng();
	} while ((bits & (0x7ffULL << 52)) == (0x7ffULL << 52));
	return FromBits(bits);
    case 1:				/* A subnormal (some with few bits),
					 * or near a power of two or an
					 * extreme. */
	if (rng() % 3 == 0) {
	    bits = (rng() & ((1ULL << 52) - 1)) >> (rng() % 52);
	    return FromBits(sign | std::max<uint64_t>(bits, 1));
	}
	v = (rng() % 3 == 0) ? extremes[rng() % 11]
		: std::ldexp(1.0, (int) (rng() % 2098) - 1074);
	return FromBits(sign | Bits(Away(v, (int) (rng() % 9) - 4)));
    case 2:				/* A short decimal, rounded once. */
	v = (double) (rng() % (1ULL << (1 + rng() % 53)));
	return FromBits(sign | Bits(Scale10(v, (int) (rng() % 45) - 22)));
    case 3:				/* A 64-bit integer. */
	return (double) (int64_t) (rng() >> (rng() % 64));
    case 4: {				/* A quotient of integers. */
	double num = (double) (rng() >> (rng() % 64));
	double den = (double) ((rng() >> (rng() % 64)) | 1);

	return FromBits(sign | Bits(num / den));
    }
    case 5:				/* Uniform in [0, 1). */
	return (double) (rng() >> 11) * 0x1p-53;
    case 6: {				/* A product of short decimals. */
	double a = Scale10((double) (rng() % 100000), -(int) (rng() % 6));
	double b = Scale10((double) (rng() % 100000), -(int) (rng() % 6));

	return FromBits(sign | Bits(a * b));
    }
    default:				/* A fraction at a modest scale. */
	v = (double) (rng() >> 11) * 0x1p-53;
	return FromBits(sign | Bits(std::ldexp(v, (int) (rng() % 128) - 64)));
    }
}

/*
 * Holder --
 *
 *	A value that receives the texts given to the recogniser, released at
 *	the end of the scope.
 */

class Holder {
  public:
    Holder() : obj(Kiv_NewObj()) { Kiv_IncrRefCount(obj); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    ~Holder() { Kiv_DecrRefCount(obj); }
    Kiv_Obj *const obj;
};

/*
 * CheckBlocks --
 *
 *	Checks every workers-th block of the stream, starting at block
 *	first. Returns the first failure, or the empty string.
 */

std::string
CheckBlocks(unsigned first, unsigned workers)
{
    Holder h;
    std::string failure;

    for (int b = (int) first; b * BLOCK < VALUES && failure.empty();
	    b += (int) workers) {
	std::mt19937_64 rng(SEED + (uint64_t) b);

	for (int i = b * BLOCK; i < (b + 1) * BLOCK && failure.empty(); i++) {
	    failure = Check(h.obj, RandomDouble(rng, i));
	}
    }
    return failure;
}

TEST(PrinterProperty, MillionRandomDoubles)
{
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u,
	    MAX_WORKERS);
    std::vector<std::string> failures(workers);
    std::vector<std::thread> threads;

    Kiv_FindExecutable(NULL);
    for (unsigned w = 0; w < workers; w++) {
	threads.emplace_back([&failures, w, workers]() {
	    failures[w] = CheckBlocks(w, workers);
	});
    }
    for (std::thread &t : threads) {
	t.join();
    }
    for (const std::string &f : failures) {
	EXPECT_EQ(f, "");
    }
}

TEST(PrinterProperty, EveryPowerOfTwoAndItsNeighbours)
{
    Kiv_FindExecutable(NULL);

    Holder h;

    for (int e = -1074; e <= 1023; e++) {
	double p = std::ldexp(1.0, e);

	for (int steps = -2; steps <= 2; steps++) {
	    double v = Away(p, steps);

	    ASSERT_EQ(Check(h.obj, v), "");
	    ASSERT_EQ(Check(h.obj, -v), "");
	}
    }
    for (double v : {0.0, -0.0, DBL_MAX, -DBL_MAX, 5e-324, -5e-324}) {
	ASSERT_EQ(Check(h.obj, v), "");
    }
}

/*
 * HardCase --
 *
 *	A decimal text and the bits of the double it reads as.
 */

struct HardCase {
    const char *text;
    uint64_t bits;
};

const HardCase hardCases[] = {
    /* Ties and near ties around 2^53 and 2^54. */
    {"9007199254740992", 0x4340000000000000ULL},
    {"9007199254740993", 0x4340000000000000ULL},
    {"9007199254740995", 0x4340000000000002ULL},
    {"9007199254740997", 0x4340000000000002ULL},
    {"9007199254740993.0000000000000000001", 0x4340000000000001ULL},
    {"9007199254740992.9999999999999999999", 0x4340000000000000ULL},
    {"18014398509481986", 0x4350000000000000ULL},
    {"18014398509481990", 0x4350000000000002ULL},
    {"4503599627370496.5", 0x4330000000000000ULL},
    {"4503599627370497.5", 0x4330000000000002ULL},
    {"7.2057594037927933e16", 0x4370000000000000ULL},
    /* The exact midpoint between 1 and the next double, and either side. */
    {"1.00000000000000011102230246251565404236316680908203125",
	0x3ff0000000000000ULL},
    {"1.00000000000000011102230246251565404236316680908203124",
	0x3ff0000000000000ULL},
    {"1.00000000000000011102230246251565404236316680908203126",
	0x3ff0000000000001ULL},
    {"1.00000000000000033306690738754696212708950042724609375",
	0x3ff0000000000002ULL},
    {"1e23", 0x44b52d02c7e14af6ULL}, {"8.589973e9", 0x42000004b0400000ULL},
    {"0.1", 0x3fb999999999999aULL}, {"2.9802322387695312e-8",
	0x3e60000000000000ULL},
    {"0.000000000000000000000000000001e30", 0x3ff0000000000000ULL},
    /* 2^-1074 and the rounding to it and to zero. */
    {"5e-324", 0x0000000000000001ULL},
    {"4.9406564584124654e-324", 0x0000000000000001ULL},
    {"2e-324", 0x0000000000000000ULL},
    {"2.4703282292062327e-324", 0x0000000000000000ULL},
    {"2.4703282292062328e-324", 0x0000000000000001ULL},
    {"3e-324", 0x0000000000000001ULL}, {"7.4e-324", 0x0000000000000001ULL},
    {"7.5e-324", 0x0000000000000002ULL}, {"1e-323", 0x0000000000000002ULL},
    {"6.631236846766476e-316", 0x0000000008000000ULL},
    /* The boundary between subnormal and normal doubles. */
    {"2.2250738585072011e-308", 0x000fffffffffffffULL},
    {"2.2250738585072012e-308", 0x0010000000000000ULL},
    {"2.2250738585072014e-308", 0x0010000000000000ULL},
    {"2.225073858507201136057409796709131975934819546351645648e-308",
	0x000fffffffffffffULL},
    {"2.225073858507201136057409796709131975934819546351645649e-308",
	0x0010000000000000ULL},
    /* The largest double, and the midpoint between it and 2^1024. */
    {"1.7976931348623157e308", 0x7fefffffffffffffULL},
    {"1.7976931348623158e308", 0x7fefffffffffffffULL},
    {"1.7976931348623159e308", 0x7ff0000000000000ULL},
    {"1e308", 0x7fe1ccf385ebc8a0ULL}, {"1e309", 0x7ff0000000000000ULL},
    {"17976931348623158079372897140530341507993413271003782693617377898044"
	"49682927647509466490179775872070963302864166928879109465555478519404"
	"02630657488671505820681908902000708383676273854845817711531764475730"
	"27006985557136695962284291481986083493647529271907416844436551070434"
	"2711559699508093042880177904174497791", 0x7fefffffffffffffULL},
    {"17976931348623158079372897140530341507993413271003782693617377898044"
	"49682927647509466490179775872070963302864166928879109465555478519404"
	"02630657488671505820681908902000708383676273854845817711531764475730"
	"27006985557136695962284291481986083493647529271907416844436551070434"
	"2711559699508093042880177904174497792", 0x7ff0000000000000ULL},
    /* Exponents far beyond the range. */
    {"1e999999999", 0x7ff0000000000000ULL},
    {"-1e999999999", 0xfff0000000000000ULL},
    {"1e-999999999", 0x0000000000000000ULL},
    {"-1e-999999999", 0x8000000000000000ULL},
};

TEST(PrinterProperty, HardCases)
{
    Kiv_FindExecutable(NULL);

    Holder h;
    std::vector<std::string> texts;

    for (const HardCase &c : hardCases) {
	texts.push_back(c.text);
    }

    /* Long inputs: 800 digits, and a 100,000-digit integer. */
    std::string longDigits;

    for (int i = 0; i < 100000; i++) {
	longDigits += (char) ('1' + i % 9);
    }
    texts.push_back("0." + longDigits.substr(0, 800));
    texts.push_back(longDigits.substr(0, 800) + "e-1100");
    texts.push_back(std::string(800, '9') + "e-500");
    texts.push_back(longDigits);
    texts.push_back(longDigits + "e-99990");
    texts.push_back("0." + std::string(400, '0') + longDigits.substr(0, 800)
	    + "e95");

    for (size_t i = 0; i < texts.size(); i++) {
	const std::string &text = texts[i];
	Kiv_Obj *obj = Kiv_NewStringObj(text.data(), (int) text.size());
	double d = 0.0;

	Kiv_IncrRefCount(obj);
	EXPECT_EQ(Kiv_GetDoubleFromObj(NULL, obj, &d), KIV_OK);
	Kiv_DecrRefCount(obj);

	double expected = strtod(text.c_str(), NULL);
	std::string shown = text.substr(0, 60);

	EXPECT_EQ(Bits(d), Bits(expected)) << shown;
	if (i < sizeof(hardCases) / sizeof(hardCases[0])) {
	    EXPECT_EQ(Bits(d), hardCases[i].bits) << shown;
	}
	if (std::isfinite(d)) {
	    EXPECT_EQ(Check(h.obj, d), "") << shown;
	}
    }
}

} // namespace
