/*
 * kivStrToD.cpp --
 *
 *	Numbers as text. Every numeric literal of the language is read by one
 *	recogniser, KivParseNumber, and every double is written by one printer,
 *	Kiv_PrintDouble. Both directions are exact: decimal text becomes the
 *	nearest double (ties to even), and a double prints as the shortest digit
 *	string that reads back to it, or correctly rounded to the per-thread
 *	precision. Machine arithmetic serves the common cases; big-integer
 *	arithmetic (libtommath) settles the rest, so results never depend on the
 *	platform's strtod or printf.
 */

#include "kivInt.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

/* ------------------------------------------------------------------------
 * Conversion constants.
 */

constexpr int MAX_DECIMAL_EXPONENT = 308;	/* Leading digit above 10^308:
						 * infinity. */
constexpr int MIN_DECIMAL_EXPONENT = -324;	/* Below 10^-324: zero. */
constexpr int MAX_FAST_DIGITS = 15;		/* Significands exact in a
						 * double with room to scale. */
constexpr int MAX_FAST_POW10 = 22;		/* Largest n with 5^n < 2^53. */
constexpr int MAX_CHUNK_DIGITS = 18;		/* Decimal digits that fit one
						 * 60-bit big-integer digit. */
constexpr int FIVE_POWERS = 11;			/* 5^(2^k) for k = 0..10. */
constexpr int WIDE_BITS_LIMIT = 112;		/* Largest scale held in 128
						 * bits during digit output. */
constexpr int SHORTEST_MAX_DIGITS = 17;		/* No double needs more. */
constexpr int MAX_WIDE_DIGITS = 19;		/* Significands exact in 64 bits;
						 * times 10^19 they stay below
						 * 2^128. */
constexpr int MAX_WIDE_DIVISOR = 21;		/* 10^21 < 2^72 leaves room in
						 * 128 bits for a 56-bit
						 * quotient. */

/*
 * A decimal significand longer than this is cut to this many digits plus one
 * nonzero sticky digit. Every double and every midpoint between neighbouring
 * doubles has at most 768 significant digits, so the cut value rounds exactly
 * as the full one does.
 */
constexpr int MAX_SIG_DIGITS = 780;

/* 10^0 .. 10^19, exact in 64 bits. */
constexpr uint64_t pow10Wide[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
    10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL,
    100000000000ULL, 1000000000000ULL, 10000000000000ULL,
    100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
    100000000000000000ULL, 1000000000000000000ULL,
    10000000000000000000ULL
};

/* 10^0 .. 10^22, exact as doubles. */
constexpr double pow10Double[MAX_FAST_POW10 + 1] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
    1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22
};

mp_int fivePow2k[FIVE_POWERS];		/* 5^1, 5^2, 5^4, ... 5^1024; built by
					 * KivInitDoubleConversion. */
bool conversionReady;			/* fivePow2k is built. */

thread_local int printPrecision;	/* 0: shortest; else 1..17 digits. */

typedef unsigned __int128 Wide;		/* Exact products of two 64-bit
					 * words. */

constexpr uint64_t SIGN_BIT = 1ULL << 63;
constexpr uint64_t EXPONENT_MASK = 0x7ffULL << 52;
constexpr uint64_t FRACTION_MASK = (1ULL << 52) - 1;
constexpr uint64_t HIDDEN_BIT = 1ULL << 52;
constexpr uint64_t QUIET_BIT = 1ULL << 51;
constexpr uint64_t PAYLOAD_MASK = (1ULL << 51) - 1;

inline uint64_t DoubleBits(double d)
{
    uint64_t bits;

    memcpy(&bits, &d, sizeof(bits));
    return bits;
}

inline double BitsDouble(uint64_t bits)
{
    double d;

    memcpy(&d, &bits, sizeof(d));
    return d;
}

inline void MpCheck(mp_err err)
{
    if (err != MP_OKAY) {
	Kiv_Panic("big-integer arithmetic failed: %s",
		mp_error_to_string(err));
    }
}

/* ------------------------------------------------------------------------
 * Big-integer helpers.
 */

/*
 * BigNum --
 *
 *	A libtommath number that lives for one scope. The conversions keep
 *	their working numbers static thread_local: the digit arrays survive
 *	between calls, so a hot path allocates only while its numbers grow to
 *	the largest size seen in the thread (bounded by the double range and
 *	MAX_SIG_DIGITS).
 */

class BigNum {
public:
    mp_int m;				/* The number. */

    BigNum() { MpCheck(mp_init(&m)); }
    ~BigNum() { mp_clear(&m); }
    BigNum(const BigNum &) = delete;
    BigNum &operator=(const BigNum &) = delete;
};

/*
 * MulPow5 / MulPow10 --
 *
 *	Multiply a number in place by 5^n or 10^n (n below 2^FIVE_POWERS).
 */

void MulPow5(mp_int *a, int n)
{
    KivAssert(conversionReady && n >= 0 && n < (1 << FIVE_POWERS));
    for (int k = 0; n != 0; k++, n >>= 1) {
	if (n & 1) {
	    MpCheck(mp_mul(a, &fivePow2k[k], a));
	}
    }
}

void MulPow10(mp_int *a, int n)
{
    MulPow5(a, n);
    MpCheck(mp_mul_2d(a, n, a));
}

/* ------------------------------------------------------------------------
 * Rounding to a double.
 */

enum class Rounding {
    NEAREST,				/* Nearest, ties to even. */
    UP,					/* Toward +infinity. */
    DOWN				/* Toward zero. */
};

/*
 * RoundToDouble --
 *
 *	The double for the positive value (q + f) * 2^exp2, where q has 55 or
 *	56 significant bits and the fraction f (0 <= f < 1) is nonzero exactly
 *	when sticky is set. Overflow gives infinity (the largest finite double
 *	when rounding down) and sets the platform's range error.
 */

double RoundToDouble(uint64_t q, bool sticky, int exp2, Rounding mode)
{
    int bits = 64 - __builtin_clzll(q);
    int top = bits - 1 + exp2;		/* floor(log2(value)) */

    KivAssert(bits >= 55);
    if (top > DBL_MAX_EXP - 1) {
	errno = ERANGE;
	return (mode == Rounding::DOWN) ? DBL_MAX : HUGE_VAL;
    }

    int ulpExp = std::max(top - (DBL_MANT_DIG - 1),
	    DBL_MIN_EXP - DBL_MANT_DIG);
    int drop = ulpExp - exp2;		/* Low bits of q beyond the ulp. */
    uint64_t kept = 0;
    bool aboveHalf = false, exactHalf = false;
    bool inexact = sticky || q != 0;

    if (drop <= 60) {
	uint64_t lost = q & ((1ULL << drop) - 1);
	uint64_t half = 1ULL << (drop - 1);

	kept = q >> drop;
	inexact = sticky || lost != 0;
	aboveHalf = lost > half || (lost == half && sticky);
	exactHalf = lost == half && !sticky;
    }
    switch (mode) {
    case Rounding::NEAREST:
	if (aboveHalf || (exactHalf && (kept & 1))) {
	    kept++;
	}
	break;
    case Rounding::UP:
	if (inexact) {
	    kept++;
	}
	break;
    case Rounding::DOWN:
	break;
    }
    return std::ldexp(static_cast<double>(kept), ulpExp);
}

/*
 * MagnitudeToDouble --
 *
 *	The magnitude of a big integer as a double, rounded as asked.
 */

double MagnitudeToDouble(const mp_int *a, Rounding mode)
{
    if (mp_iszero(a)) {
	return 0.0;
    }

    int shift = mp_count_bits(a) - 56;

    if (shift <= 0) {
	return RoundToDouble(mp_get_mag_u64(a) << -shift, false, shift, mode);
    }

    BigNum q;

    MpCheck(mp_div_2d(a, shift, &q.m, NULL));
    return RoundToDouble(mp_get_mag_u64(&q.m), mp_cnt_lsb(a) < shift, shift,
	    mode);
}

/*
 * RatioToDouble --
 *
 *	The double nearest to num / den, both positive. Both numbers are
 *	scrambled.
 */

double RatioToDouble(mp_int *num, mp_int *den)
{
    int shift = 55 - (mp_count_bits(num) - mp_count_bits(den));
    static thread_local BigNum q, r;

    if (shift > 0) {
	MpCheck(mp_mul_2d(num, shift, num));
    } else {
	MpCheck(mp_mul_2d(den, -shift, den));
    }
    MpCheck(mp_div(num, den, &q.m, &r.m));
    return RoundToDouble(mp_get_mag_u64(&q.m), !mp_iszero(&r.m), -shift,
	    Rounding::NEAREST);
}

/* ------------------------------------------------------------------------
 * Decimal to double.
 */

/*
 * Significand --
 *
 *	The significant digits of a decimal number as they stand in the text:
 *	from the first nonzero digit to the last, with at most one radix point
 *	among them. The value is (those digits as an integer) * 10^exponent.
 */

struct Significand {
    const char *first;			/* First nonzero digit, or NULL when
					 * the number is zero. */
    int64_t count;			/* Digits from first to the last
					 * nonzero one, the point not counted. */
    int64_t exponent;			/* Decimal exponent of the last
					 * counted digit. */
};

/*
 * ScanSignificand --
 *
 *	Finds the significant digits of the mantissa text [p, end) (digits
 *	with at most one point) under the explicit exponent.
 */

Significand ScanSignificand(const char *p, const char *end, int64_t exponent)
{
    Significand sig = {NULL, 0, 0};
    int64_t digits = 0;			/* Digits seen. */
    int64_t beforePoint = -1;		/* Digits before the point. */
    int64_t firstAt = 0, lastAt = 0;	/* Ordinals of the first and last
					 * nonzero digits. */

    for (; p < end; p++) {
	if (*p == '.') {
	    beforePoint = digits;
	    continue;
	}
	if (*p != '0') {
	    if (sig.first == NULL) {
		sig.first = p;
		firstAt = digits;
	    }
	    lastAt = digits;
	}
	digits++;
    }
    if (sig.first == NULL) {
	return sig;
    }
    if (beforePoint < 0) {
	beforePoint = digits;
    }
    sig.count = lastAt - firstAt + 1;
    sig.exponent = exponent - (digits - beforePoint) + (digits - 1 - lastAt);
    return sig;
}

/*
 * TakeDigits --
 *
 *	Reads count decimal digits at *pp as an integer, stepping over a
 *	radix point, and advances *pp past them.
 */

uint64_t TakeDigits(const char **pp, int count)
{
    const char *p = *pp;
    uint64_t value = 0;

    while (count > 0) {
	if (*p != '.') {
	    value = value * 10 + (uint64_t) (*p - '0');
	    count--;
	}
	p++;
    }
    *pp = p;
    return value;
}

/*
 * FastDecimalToDouble --
 *
 *	For a significand of at most 15 digits with a modest exponent, the
 *	value in one correctly rounded floating-point operation on exact
 *	operands. Returns false when the exponent does not allow it.
 */

bool FastDecimalToDouble(const Significand &sig, double *resultPtr)
{
    const char *p = sig.first;
    double s = (double) TakeDigits(&p, (int) sig.count);
    int64_t e = sig.exponent;

    if (e >= 0 && e <= MAX_FAST_POW10) {
	*resultPtr = s * pow10Double[e];
	return true;
    }
    if (e > MAX_FAST_POW10 && e + sig.count - MAX_FAST_DIGITS <= MAX_FAST_POW10) {
	*resultPtr = (s * pow10Double[MAX_FAST_DIGITS - sig.count])
		* pow10Double[e + sig.count - MAX_FAST_DIGITS];
	return true;
    }
    if (e < 0 && e >= -MAX_FAST_POW10) {
	*resultPtr = s / pow10Double[-e];
	return true;
    }
    return false;
}

/*
 * WideBits / Pow10Wide --
 *
 *	The significant bits of a nonzero 128-bit word; 10^n for n up to
 *	MAX_WIDE_DIVISOR in 128 bits.
 */

inline int WideBits(Wide a)
{
    uint64_t high = (uint64_t) (a >> 64);

    return high ? 128 - __builtin_clzll(high)
	    : 64 - __builtin_clzll((uint64_t) a);
}

inline Wide Pow10Wide(int n)
{
    return n <= 19 ? (Wide) pow10Wide[n]
	    : (Wide) pow10Wide[19] * pow10Wide[n - 19];
}

/*
 * WideDecimalToDouble --
 *
 *	For a significand of at most 19 digits whose product with 10^e, or
 *	quotient by 10^-e, can be formed exactly in 128-bit words, the
 *	correctly rounded double without big integers (most printed doubles
 *	read back this way). Returns false when the digits or the exponent do
 *	not allow it.
 */

bool WideDecimalToDouble(const Significand &sig, double *resultPtr)
{
    if (sig.count > MAX_WIDE_DIGITS || sig.exponent > MAX_WIDE_DIGITS
	    || sig.exponent < -MAX_WIDE_DIVISOR) {
	return false;
    }

    const char *p = sig.first;
    Wide num = TakeDigits(&p, (int) sig.count);
    int shift;

    if (sig.exponent >= 0) {
	num *= Pow10Wide((int) sig.exponent);
	shift = WideBits(num) - 56;
	*resultPtr = (shift <= 0)
		? RoundToDouble((uint64_t) num << -shift, false, shift,
			Rounding::NEAREST)
		: RoundToDouble((uint64_t) (num >> shift),
			(num & (((Wide) 1 << shift) - 1)) != 0, shift,
			Rounding::NEAREST);
	return true;
    }

    Wide den = Pow10Wide((int) -sig.exponent);

    shift = 55 - (WideBits(num) - WideBits(den));
    if (shift > 0) {
	num <<= shift;
    } else {
	den <<= -shift;
    }
    *resultPtr = RoundToDouble((uint64_t) (num / den), num % den != 0,
	    -shift, Rounding::NEAREST);
    return true;
}

/*
 * SignificandToDouble --
 *
 *	The double nearest to a decimal significand, ties to even.
 */

double SignificandToDouble(const Significand &sig)
{
    double result;

    if (sig.first == NULL) {
	return 0.0;
    }
    if (sig.count <= MAX_FAST_DIGITS && FastDecimalToDouble(sig, &result)) {
	return result;
    }
    if (WideDecimalToDouble(sig, &result)) {
	return result;
    }

    int64_t lead = sig.count + sig.exponent - 1;

    if (lead > MAX_DECIMAL_EXPONENT) {
	return HUGE_VAL;
    }
    if (lead < MIN_DECIMAL_EXPONENT) {
	return 0.0;
    }

    static thread_local BigNum num, den;
    const char *p = sig.first;
    int remaining = (int) std::min<int64_t>(sig.count, MAX_SIG_DIGITS);
    int64_t e = sig.exponent + (sig.count - remaining);

    mp_zero(&num.m);
    while (remaining > 0) {
	int len = std::min(remaining, MAX_CHUNK_DIGITS);

	MpCheck(mp_mul_d(&num.m, pow10Wide[len], &num.m));
	MpCheck(mp_add_d(&num.m, TakeDigits(&p, len), &num.m));
	remaining -= len;
    }
    if (sig.count > MAX_SIG_DIGITS) {
	MpCheck(mp_mul_d(&num.m, 10, &num.m));
	MpCheck(mp_add_d(&num.m, 1, &num.m));
	e--;
    }
    if (e >= 0) {
	MulPow10(&num.m, (int) e);
	return MagnitudeToDouble(&num.m, Rounding::NEAREST);
    }

    mp_set(&den.m, 1);
    MulPow10(&den.m, (int) -e);
    return RatioToDouble(&num.m, &den.m);
}

/* ------------------------------------------------------------------------
 * Double to decimal digits.
 *
 * The value v, its lower boundary v- and upper boundary v+ (the midpoints to
 * the neighbouring doubles) are held as r/s, (r - mMinus)/s and
 * (r + mPlus)/s in units of 10^k, with 0.1 <= r/s < 1. Each step multiplies
 * by ten and peels off one digit. The same code runs on 128-bit words when
 * every quantity fits, and on big integers otherwise.
 */

inline void SetU64(Wide &a, uint64_t v) { a = v; }
inline void Copy(Wide &a, const Wide &b) { a = b; }
inline void ShiftLeft(Wide &a, int n) { a <<= n; }
inline void MulSmall(Wide &a, uint32_t m) { a *= m; }
inline void Add(Wide &sum, const Wide &a, const Wide &b) { sum = a + b; }
inline int Cmp(const Wide &a, const Wide &b) { return (a > b) - (a < b); }

inline void MulPow10(Wide &a, int n)
{
    for (; n > 0; n -= 19) {
	a *= pow10Wide[std::min(n, 19)];
    }
}

inline int QuotientDigit(Wide &r, const Wide &s)
{
    int d = (int) (r / s);

    r -= (Wide) d * s;
    return d;
}

inline void SetU64(BigNum &a, uint64_t v) { mp_set_u64(&a.m, v); }
inline void Copy(BigNum &a, const BigNum &b) { MpCheck(mp_copy(&b.m, &a.m)); }
inline void ShiftLeft(BigNum &a, int n) { MpCheck(mp_mul_2d(&a.m, n, &a.m)); }
inline void MulSmall(BigNum &a, uint32_t m) { MpCheck(mp_mul_d(&a.m, m, &a.m)); }
inline void MulPow10(BigNum &a, int n) { MulPow10(&a.m, n); }
inline int Cmp(const BigNum &a, const BigNum &b) { return mp_cmp(&a.m, &b.m); }

inline void Add(BigNum &sum, const BigNum &a, const BigNum &b)
{
    MpCheck(mp_add(&a.m, &b.m, &sum.m));
}

inline int QuotientDigit(BigNum &r, const BigNum &s)
{
    int d = 0;

    while (mp_cmp(&r.m, &s.m) != MP_LT) {
	MpCheck(mp_sub(&r.m, &s.m, &r.m));
	d++;
    }
    return d;
}

/*
 * Binary --
 *
 *	A positive finite double as mantissa * 2^exp2.
 */

struct Binary {
    uint64_t mantissa;			/* With the hidden bit when normal. */
    int exp2;				/* Binary exponent of its last bit. */
    bool unevenGap;			/* The double below is nearer than the
					 * one above (a power of two above
					 * the smallest normal). */
    bool boundsRound;			/* An even mantissa: a decimal right
					 * on a boundary reads back as v. */
};

Binary Decompose(uint64_t bits)
{
    int field = (int) ((bits & EXPONENT_MASK) >> 52);
    uint64_t fraction = bits & FRACTION_MASK;
    Binary b;

    if (field == 0) {
	b.mantissa = fraction;
	b.exp2 = DBL_MIN_EXP - DBL_MANT_DIG;
    } else {
	b.mantissa = fraction | HIDDEN_BIT;
	b.exp2 = field - 1075;
    }
    b.unevenGap = fraction == 0 && field > 1;
    b.boundsRound = (b.mantissa & 1) == 0;
    return b;
}

/*
 * Scaled --
 *
 *	The quantities of digit generation (see above).
 */

template <class N>
struct Scaled {
    N r;				/* The value. */
    N s;				/* The unit 10^k. */
    N mMinus;				/* Distance down to v-. */
    N mPlus;				/* Distance up to v+. */
    N t;				/* Scratch. */
};

/*
 * ScaleValue --
 *
 *	Fills q for the double b so that 0.1 <= r/s < 1 in units of 10^*kPtr,
 *	starting from the estimate *kPtr and correcting it.
 */

template <class N>
void ScaleValue(Scaled<N> &q, const Binary &b, int *kPtr)
{
    int k = *kPtr;

    SetU64(q.r, b.mantissa << 2);
    SetU64(q.s, 4);
    SetU64(q.mPlus, 2);
    SetU64(q.mMinus, b.unevenGap ? 1 : 2);
    if (b.exp2 >= 0) {
	ShiftLeft(q.r, b.exp2);
	ShiftLeft(q.mPlus, b.exp2);
	ShiftLeft(q.mMinus, b.exp2);
    } else {
	ShiftLeft(q.s, -b.exp2);
    }
    if (k >= 0) {
	MulPow10(q.s, k);
    } else {
	MulPow10(q.r, -k);
	MulPow10(q.mPlus, -k);
	MulPow10(q.mMinus, -k);
    }
    while (Cmp(q.r, q.s) >= 0) {
	MulSmall(q.s, 10);
	k++;
    }
    for (;;) {
	Copy(q.t, q.r);
	MulSmall(q.t, 10);
	if (Cmp(q.t, q.s) >= 0) {
	    break;
	}
	Copy(q.r, q.t);
	MulSmall(q.mPlus, 10);
	MulSmall(q.mMinus, 10);
	k--;
    }
    *kPtr = k;
}

/*
 * ShortestDigits --
 *
 *	The shortest digits that read back as the double (among several, the
 *	nearest to it; a tie takes the even digit). Returns the digit count
 *	and adjusts *kPtr when the digits round up to the next power of ten.
 */

template <class N>
int ShortestDigits(const Binary &b, int *kPtr, char *out)
{
    static thread_local Scaled<N> q;
    int n = 0;

    ScaleValue(q, b, kPtr);
    Add(q.t, q.r, q.mPlus);
    if (Cmp(q.t, q.s) >= (b.boundsRound ? 0 : 1)) {
	MulSmall(q.s, 10);
	(*kPtr)++;
    }
    for (;;) {
	MulSmall(q.r, 10);
	MulSmall(q.mPlus, 10);
	MulSmall(q.mMinus, 10);

	int d = QuotientDigit(q.r, q.s);
	bool lowOk = Cmp(q.r, q.mMinus) <= (b.boundsRound ? 0 : -1);

	Add(q.t, q.r, q.mPlus);

	bool highOk = Cmp(q.t, q.s) >= (b.boundsRound ? 0 : 1);

	if (lowOk && highOk) {
	    Add(q.t, q.r, q.r);

	    int c = Cmp(q.t, q.s);

	    if (c > 0 || (c == 0 && (d & 1))) {
		d++;
	    }
	} else if (highOk) {
	    d++;
	}
	KivAssert(d >= 0 && d <= 9 && n < SHORTEST_MAX_DIGITS);
	out[n++] = (char) ('0' + d);
	if (lowOk || highOk) {
	    KivAssert(d != 0);
	    return n;
	}
    }
}

/*
 * RoundedDigits --
 *
 *	The double correctly rounded to ndigits significant digits (an exact
 *	half goes to the even digit), trailing zeros dropped. Returns the digit
 *	count and adjusts *kPtr when rounding carries into a new digit.
 */

template <class N>
int RoundedDigits(const Binary &b, int ndigits, int *kPtr, char *out)
{
    static thread_local Scaled<N> q;
    int n;

    ScaleValue(q, b, kPtr);
    for (n = 0; n < ndigits; n++) {
	MulSmall(q.r, 10);
	out[n] = (char) ('0' + QuotientDigit(q.r, q.s));
    }
    Add(q.t, q.r, q.r);

    int c = Cmp(q.t, q.s);

    if (c > 0 || (c == 0 && ((out[n - 1] - '0') & 1))) {
	int i = n - 1;

	while (i >= 0 && out[i] == '9') {
	    out[i--] = '0';
	}
	if (i < 0) {
	    out[0] = '1';
	    (*kPtr)++;
	} else {
	    out[i]++;
	}
    }
    while (n > 1 && out[n - 1] == '0') {
	n--;
    }
    return n;
}

/*
 * FitsWide --
 *
 *	Whether digit generation for mantissa * 2^exp2 at decimal scale k stays
 *	within 128-bit words.
 */

bool FitsWide(int exp2, int k)
{
    int bits = 3 + (exp2 < 0 ? -exp2 : 0) + (k > 0 ? (k * 851) / 256 + 1 : 0);

    return bits <= WIDE_BITS_LIMIT;
}

/*
 * FiniteDigits --
 *
 *	The digits of a positive finite double into out (room for
 *	max(ndigits, 17) bytes, not terminated) in the given mode; *xPtr
 *	receives the decimal exponent of the first digit. Returns the count.
 */

int FiniteDigits(double v, int ndigits, int mode, char *out, int *xPtr)
{
    Binary b = Decompose(DoubleBits(v));
    int k = (int) std::floor(std::log10(v)) + 1;
    int n;

    if (mode == KIV_DD_SHORTEST) {
	n = FitsWide(b.exp2, k) ? ShortestDigits<Wide>(b, &k, out)
		: ShortestDigits<BigNum>(b, &k, out);
    } else {
	n = FitsWide(b.exp2, k) ? RoundedDigits<Wide>(b, ndigits, &k, out)
		: RoundedDigits<BigNum>(b, ndigits, &k, out);
    }
    *xPtr = k - 1;
    return n;
}

/* ------------------------------------------------------------------------
 * The recogniser.
 */

/*
 * ParseState --
 *
 *	States of the number recogniser. The accepting ones are ZERO,
 *	DECIMAL, HEXADECIMAL, OCTAL, BINARY, FRACTION, EXPONENT, INF_WORD
 *	after "inf" or "infinity", NAN_WORD after "nan", and NAN_FINISH.
 */

enum ParseState {
    INITIAL, SIGNUM, ZERO, ZERO_X, ZERO_O, ZERO_B, HEXADECIMAL, OCTAL,
    BAD_OCTAL, BINARY, DECIMAL, LEADING_POINT, FRACTION, EXPONENT_START,
    EXPONENT_SIGNUM, EXPONENT, INF_WORD, NAN_WORD, NAN_PAREN, NAN_HEX,
    NAN_FINISH
};

constexpr int64_t EXPONENT_LIMIT = 0x7fffffff;	/* Explicit exponents
						 * saturate here. */
constexpr int MAX_NAN_DIGITS = 13;		/* Hex digits of a payload. */
constexpr int MAX_MESSAGE_BYTES = 50;		/* Text quoted in errors. */

inline bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline unsigned DigitValue(char c)
{
    return IsDigit(c) ? (unsigned) (c - '0') : (unsigned) ((c | 0x20) - 'a' + 10);
}

inline char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char) (c | 0x20) : c;
}

/*
 * Scan --
 *
 *	What the recogniser found: the last accepting state and the positions
 *	and values needed to convert it.
 */

struct Scan {
    ParseState state;			/* Where the machine stopped. */
    ParseState accept;			/* Last accepting state, or INITIAL
					 * when none was reached. */
    const char *acceptEnd;		/* Just after the accepted text. */
    bool negative;			/* A "-" sign was read. */
    const char *numStart;		/* First byte after the sign. */
    const char *digitStart;		/* First digit of an integer (after a
					 * radix prefix). */
    const char *mantissaEnd;		/* Start of an exponent's "e". */
    int64_t exponent;			/* Explicit exponent, signed. */
    uint64_t payload;			/* NaN payload. */
};

/*
 * ScanNumber --
 *
 *	Runs the recogniser over [p, end).
 */

Scan ScanNumber(const char *p, const char *end, int flags)
{
    Scan sc = {INITIAL, INITIAL, NULL, false, NULL, NULL, NULL, 0, 0};
    bool explicitOctal = false;		/* "0o" or PARSE_OCTAL_ONLY: no
					 * legacy fractions or bad digits. */
    bool negativeExponent = false;
    int letters = 0;			/* Letters of "infinity" or "nan" read
					 * so far. */
    int nanDigits = 0;
    bool legacy;
    char c;

#define ACCEPT(st) \
    do { sc.state = sc.accept = (st); sc.acceptEnd = p + 1; } while (0)
#define MOVE(st) \
    do { sc.state = (st); } while (0)

    for (; p < end; p++) {
	c = *p;
	switch (sc.state) {
	case INITIAL:
	    if (IsBlank(c)) {
		if (flags & PARSE_NO_WHITESPACE) {
		    return sc;
		}
		continue;
	    }
	    if (c == '+' || c == '-') {
		sc.negative = (c == '-');
		MOVE(SIGNUM);
		continue;
	    }
	    [[fallthrough]];
	case SIGNUM:
	    sc.numStart = sc.digitStart = p;
	    if (c == '0') {
		ACCEPT((flags & PARSE_DECIMAL_ONLY) ? DECIMAL : ZERO);
		continue;
	    }
	    if (flags & PARSE_HEXADECIMAL_ONLY) {
		if (!IsHex(c)) {
		    return sc;
		}
		ACCEPT(HEXADECIMAL);
		continue;
	    }
	    if (flags & PARSE_OCTAL_ONLY) {
		if (c < '0' || c > '7') {
		    return sc;
		}
		explicitOctal = true;
		ACCEPT(OCTAL);
		continue;
	    }
	    if (flags & PARSE_BINARY_ONLY) {
		if (c != '1') {
		    return sc;
		}
		ACCEPT(BINARY);
		continue;
	    }
	    if (IsDigit(c)) {
		ACCEPT(DECIMAL);
		continue;
	    }
	    if (flags & PARSE_INTEGER_ONLY) {
		return sc;
	    }
	    if (c == '.') {
		MOVE(LEADING_POINT);
		continue;
	    }
	    if (Lower(c) == 'i') {
		letters = 1;
		MOVE(INF_WORD);
		continue;
	    }
	    if (Lower(c) == 'n') {
		letters = 1;
		MOVE(NAN_WORD);
		continue;
	    }
	    return sc;

	case ZERO:
	    if (Lower(c) == 'x') {
		sc.digitStart = p + 1;
		MOVE(ZERO_X);
		continue;
	    }
	    if (flags & PARSE_HEXADECIMAL_ONLY) {
		goto hexDigit;
	    }
	    if (flags & PARSE_SCAN_PREFIXES) {
		goto octalDigit;
	    }
	    if (Lower(c) == 'b') {
		sc.digitStart = p + 1;
		MOVE(ZERO_B);
		continue;
	    }
	    if (flags & PARSE_BINARY_ONLY) {
		goto binaryDigit;
	    }
	    if (Lower(c) == 'o') {
		explicitOctal = true;
		sc.digitStart = p + 1;
		MOVE(ZERO_O);
		continue;
	    }
	    goto octalDigit;

	case ZERO_X:
	case HEXADECIMAL:
	hexDigit:
	    if (!IsHex(c)) {
		return sc;
	    }
	    ACCEPT(HEXADECIMAL);
	    continue;

	case ZERO_B:
	case BINARY:
	binaryDigit:
	    if (c != '0' && c != '1') {
		return sc;
	    }
	    ACCEPT(BINARY);
	    continue;

	case ZERO_O:
	case OCTAL:
	octalDigit:
	    legacy = !explicitOctal && !(flags & PARSE_INTEGER_ONLY);
	    if (c >= '0' && c <= '7') {
		ACCEPT(OCTAL);
		continue;
	    }
	    if (!legacy) {
		return sc;
	    }
	    if (c == '8' || c == '9') {
		MOVE(BAD_OCTAL);
		continue;
	    }
	    goto fractionOrExponent;

	case BAD_OCTAL:
	    if (IsDigit(c)) {
		continue;
	    }
	    goto fractionOrExponent;

	case DECIMAL:
	    if (IsDigit(c)) {
		ACCEPT(DECIMAL);
		continue;
	    }
	    if (flags & PARSE_INTEGER_ONLY) {
		return sc;
	    }
	fractionOrExponent:
	    if (c == '.') {
		ACCEPT(FRACTION);
		continue;
	    }
	    goto exponentStart;

	case LEADING_POINT:
	    if (!IsDigit(c)) {
		return sc;
	    }
	    ACCEPT(FRACTION);
	    continue;

	case FRACTION:
	    if (IsDigit(c)) {
		ACCEPT(FRACTION);
		continue;
	    }
	exponentStart:
	    if (Lower(c) != 'e') {
		return sc;
	    }
	    sc.mantissaEnd = p;
	    MOVE(EXPONENT_START);
	    continue;

	case EXPONENT_START:
	    if (c == '+' || c == '-') {
		negativeExponent = (c == '-');
		MOVE(EXPONENT_SIGNUM);
		continue;
	    }
	    [[fallthrough]];
	case EXPONENT_SIGNUM:
	case EXPONENT:
	    if (!IsDigit(c)) {
		return sc;
	    }
	    {
		int64_t magnitude = negativeExponent ? -sc.exponent : sc.exponent;

		magnitude = std::min(magnitude * 10 + (c - '0'), EXPONENT_LIMIT);
		sc.exponent = negativeExponent ? -magnitude : magnitude;
	    }
	    ACCEPT(EXPONENT);
	    continue;

	case INF_WORD:
	    if (letters == 8 || Lower(c) != "infinity"[letters]) {
		return sc;
	    }
	    letters++;
	    if (letters == 3 || letters == 8) {
		ACCEPT(INF_WORD);
	    } else {
		MOVE(INF_WORD);
	    }
	    continue;

	case NAN_WORD:
	    if (letters == 3) {
		if (c != '(') {
		    return sc;
		}
		MOVE(NAN_PAREN);
		continue;
	    }
	    if (Lower(c) != "nan"[letters]) {
		return sc;
	    }
	    if (++letters == 3) {
		ACCEPT(NAN_WORD);
	    }
	    continue;

	case NAN_PAREN:
	case NAN_HEX:
	    if (IsBlank(c)) {
		continue;
	    }
	    if (c == ')') {
		ACCEPT(NAN_FINISH);
		continue;
	    }
	    if (!IsHex(c) || nanDigits == MAX_NAN_DIGITS) {
		return sc;
	    }
	    sc.payload = (sc.payload << 4) | DigitValue(c);
	    nanDigits++;
	    MOVE(NAN_HEX);
	    continue;

	case NAN_FINISH:
	    return sc;
	}
    }
    return sc;

#undef ACCEPT
#undef MOVE
}

/*
 * SetIntegerRep --
 *
 *	Makes the digits [p, end) in radix 2^shift (shift 0: decimal) the
 *	value's internal form: "int" when it fits, else "bignum".
 */

void SetIntegerRep(Kiv_Obj *objPtr, const char *p, const char *end,
	int shift, bool negative)
{
    uint64_t acc = 0;

    for (; p < end; p++) {
	unsigned d = DigitValue(*p);

	if (shift ? (acc >> (64 - shift)) != 0
		: acc > (UINT64_MAX - d) / 10) {
	    break;
	}
	acc = shift ? (acc << shift) | d : acc * 10 + d;
    }
    if (p == end && acc <= (uint64_t) INT64_MAX + negative) {
	objPtr->internalRep.wideValue =
		negative ? (Kiv_WideInt) (0 - acc) : (Kiv_WideInt) acc;
	objPtr->typePtr = &kivIntType;
	return;
    }

    mp_int big;
    int chunkDigits = shift ? 60 / shift : MAX_CHUNK_DIGITS;

    MpCheck(mp_init_u64(&big, acc));
    while (p < end) {
	int len = (int) std::min<ptrdiff_t>(end - p, chunkDigits);
	uint64_t chunk = 0;

	for (int i = 0; i < len; i++, p++) {
	    chunk = shift ? (chunk << shift) | DigitValue(*p)
		    : chunk * 10 + DigitValue(*p);
	}
	if (shift) {
	    MpCheck(mp_mul_2d(&big, shift * len, &big));
	} else {
	    MpCheck(mp_mul_d(&big, pow10Wide[len], &big));
	}
	MpCheck(mp_add_d(&big, chunk, &big));
    }
    if (negative) {
	MpCheck(mp_neg(&big, &big));
    }
    KivSetBignumIntRep(objPtr, &big);
}

void SetDoubleRep(Kiv_Obj *objPtr, double value)
{
    objPtr->internalRep.doubleValue = value;
    objPtr->typePtr = &kivDoubleType;
}

/*
 * SetNumberRep --
 *
 *	Installs the number the recogniser accepted as the value's internal
 *	form, freeing the old one.
 */

void SetNumberRep(Kiv_Obj *objPtr, const Scan &sc, const char *bytes,
	int numBytes)
{
    uint64_t sign = sc.negative ? SIGN_BIT : 0;

    KivFreeIntRep(objPtr);
    switch (sc.accept) {
    case ZERO:
	objPtr->internalRep.wideValue = 0;
	objPtr->typePtr = &kivIntType;
	break;
    case DECIMAL:
	SetIntegerRep(objPtr, sc.digitStart, sc.acceptEnd, 0, sc.negative);
	break;
    case HEXADECIMAL:
	SetIntegerRep(objPtr, sc.digitStart, sc.acceptEnd, 4, sc.negative);
	break;
    case OCTAL:
	SetIntegerRep(objPtr, sc.digitStart, sc.acceptEnd, 3, sc.negative);
	break;
    case BINARY:
	SetIntegerRep(objPtr, sc.digitStart, sc.acceptEnd, 1, sc.negative);
	break;
    case FRACTION:
    case EXPONENT: {
	bool hasExponent = sc.accept == EXPONENT;
	double v = SignificandToDouble(ScanSignificand(sc.numStart,
		hasExponent ? sc.mantissaEnd : sc.acceptEnd,
		hasExponent ? sc.exponent : 0));

	SetDoubleRep(objPtr, sc.negative ? -v : v);
	break;
    }
    case INF_WORD:
	SetDoubleRep(objPtr, sc.negative ? -HUGE_VAL : HUGE_VAL);
	break;
    case NAN_WORD:
    case NAN_FINISH:
	SetDoubleRep(objPtr, BitsDouble(sign | EXPONENT_MASK | QUIET_BIT
		| (sc.payload & PAYLOAD_MASK)));
	break;
    default:
	if (sc.accept == INITIAL) {
	    Kiv_Panic("KivParseNumber: state INITIAL can't happen here");
	}
	Kiv_Panic("KivParseNumber: bad acceptState %d parsing '%.*s'",
		(int) sc.accept, numBytes, bytes);
    }
}

/*
 * ParseError --
 *
 *	Leaves the failure message and error code of a parse in the
 *	interpreter.
 */

void ParseError(Kiv_Interp *interp, const char *expected, const char *bytes,
	int numBytes, bool badOctal)
{
    Kiv_Obj *msg = Kiv_NewStringObj("expected ", -1);

    Kiv_AppendStringsToObj(msg, expected, " but got \"", (char *) NULL);
    Kiv_AppendToObj(msg, bytes, std::min(numBytes, MAX_MESSAGE_BYTES));
    Kiv_AppendToObj(msg, "\"", 1);
    if (badOctal) {
	Kiv_AppendToObj(msg, " (looks like invalid octal number)", -1);
    }
    Kiv_SetObjResult(interp, msg);
    Kiv_SetErrorCode(interp, "KIV", "VALUE", "NUMBER", (char *) NULL);
}

/*
 * InitStackObj / ClearStackObj --
 *
 *	A temporary value on the C stack for the Kiv_Get... forms, holding its
 *	own copy of the caller's string (a conversion may replace the string
 *	form). The conversion must not keep a reference to it.
 */

void InitStackObj(Kiv_Obj *objPtr, const char *src)
{
    int length = (int) strlen(src);

    objPtr->refCount = 1;
    objPtr->bytes = Kiv_Alloc(length + 1);
    memcpy(objPtr->bytes, src, length + 1);
    objPtr->length = length;
    objPtr->typePtr = NULL;
}

void ClearStackObj(Kiv_Obj *objPtr)
{
    if (objPtr->refCount > 1) {
	Kiv_Panic("invalid sharing of Kiv_Obj on C stack");
    }
    KivFreeIntRep(objPtr);
    if (objPtr->bytes != NULL && objPtr->bytes != kivEmptyStringRep) {
	Kiv_Free(objPtr->bytes);
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * KivInitDoubleConversion --
 *
 *	Builds the big-integer powers of five used by exact conversion. Runs
 *	once at library start-up; later calls do nothing.
 *
 *----------------------------------------------------------------------
 */

void
KivInitDoubleConversion(void)
{
    if (FLT_RADIX != 2) {
	Kiv_Panic("This code doesn't work on a decimal machine!");
    }
    if (conversionReady) {
	return;
    }
    MpCheck(mp_init_u64(&fivePow2k[0], 5));
    for (int k = 1; k < FIVE_POWERS; k++) {
	MpCheck(mp_init(&fivePow2k[k]));
	MpCheck(mp_sqr(&fivePow2k[k - 1], &fivePow2k[k]));
    }
    conversionReady = true;
}

/*
 *----------------------------------------------------------------------
 *
 * KivParseNumber --
 *
 *	Recognises a number in bytes (or, when bytes is NULL, in the string
 *	of objPtr). With endPtrPtr, text may follow the number and *endPtrPtr
 *	receives the position after it (and after trailing blanks when
 *	blanks are allowed); without, only blanks may follow.
 *
 * Results:
 *	KIV_OK, or KIV_ERROR with a message naming what was expected.
 *
 * Side effects:
 *	On success objPtr, when given, gets the number as its internal form;
 *	its string is kept.
 *
 *----------------------------------------------------------------------
 */

int
KivParseNumber(
    Kiv_Interp *interp,
    Kiv_Obj *objPtr,
    const char *expected,
    const char *bytes,
    int numBytes,
    const char **endPtrPtr,
    int flags)
{
    if (bytes == NULL) {
	bytes = Kiv_GetStringFromObj(objPtr, &numBytes);
    } else if (numBytes < 0) {
	numBytes = (int) strlen(bytes);
    }

    const char *end = bytes + numBytes;
    Scan sc = ScanNumber(bytes, end, flags);

    if (sc.accept != INITIAL) {
	const char *p = sc.acceptEnd;

	if (!(flags & PARSE_NO_WHITESPACE)) {
	    while (p < end && IsBlank(*p)) {
		p++;
	    }
	}
	if (endPtrPtr != NULL || p == end) {
	    if (endPtrPtr != NULL) {
		*endPtrPtr = p;
	    }
	    if (objPtr != NULL) {
		SetNumberRep(objPtr, sc, bytes, numBytes);
	    }
	    return KIV_OK;
	}
    }
    if (interp != NULL) {
	ParseError(interp, expected, bytes, numBytes, sc.state == BAD_OCTAL);
    }
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCheckBadOctal --
 *
 *	Tells whether a string looks like a decimal number written with a
 *	leading zero (which the language reads as octal), and if so appends
 *	a remark saying so to the interpreter's result.
 *
 *----------------------------------------------------------------------
 */

int
KivCheckBadOctal(
    Kiv_Interp *interp,
    const char *value)
{
    const char *p = value;

    while (IsBlank(*p)) {
	p++;
    }
    if (*p == '+' || *p == '-') {
	p++;
    }
    if (*p != '0') {
	return 0;
    }
    p++;
    if (Lower(*p) == 'o') {
	p++;
    }
    while (IsDigit(*p)) {
	p++;
    }
    while (IsBlank(*p)) {
	p++;
    }
    if (*p != '\0') {
	return 0;
    }
    if (interp != NULL) {
	Kiv_AppendResult(interp, " (looks like invalid octal number)",
		(char *) NULL);
    }
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * KivBignumToDouble, KivCeil, KivFloor --
 *
 *	A big integer as the nearest double (ties to even), the double at or
 *	above it, and the double at or below it. Beyond the double range the
 *	nearest is an infinity (with the platform's range error set).
 *
 *----------------------------------------------------------------------
 */

double
KivBignumToDouble(
    const mp_int *bignum)
{
    double r = MagnitudeToDouble(bignum, Rounding::NEAREST);

    return mp_isneg(bignum) ? -r : r;
}

double
KivCeil(
    const mp_int *bignum)
{
    return mp_isneg(bignum) ? -MagnitudeToDouble(bignum, Rounding::DOWN)
	    : MagnitudeToDouble(bignum, Rounding::UP);
}

double
KivFloor(
    const mp_int *bignum)
{
    return mp_isneg(bignum) ? -MagnitudeToDouble(bignum, Rounding::UP)
	    : MagnitudeToDouble(bignum, Rounding::DOWN);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_InitBignumFromDouble --
 *
 *	Initialises toInit (an mp_int) with the integer part of a double,
 *	truncated toward zero.
 *
 * Results:
 *	KIV_OK; KIV_ERROR for a value that is not finite, leaving toInit
 *	uninitialised.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_InitBignumFromDouble(
    Kiv_Interp *interp,
    double initval,
    void *toInit)
{
    mp_int *b = static_cast<mp_int *>(toInit);

    if (!std::isfinite(initval)) {
	if (interp != NULL) {
	    const char *s = "integer value too large to represent";

	    Kiv_SetObjResult(interp, Kiv_NewStringObj(s, -1));
	    Kiv_SetErrorCode(interp, "ARITH", "IOVERFLOW", s, (char *) NULL);
	}
	return KIV_ERROR;
    }

    uint64_t bits = DoubleBits(initval);
    Binary v = Decompose(bits);

    MpCheck(mp_init(b));
    if (v.exp2 >= 0) {
	mp_set_u64(b, v.mantissa);
	MpCheck(mp_mul_2d(b, v.exp2, b));
    } else if (v.exp2 > -DBL_MANT_DIG) {
	mp_set_u64(b, v.mantissa >> -v.exp2);
    }
    if (bits & SIGN_BIT) {
	MpCheck(mp_neg(b, b));
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivDoubleDigits --
 *
 *	The decimal digits of a double (see kivInt.h for the modes).
 *	"Infinity" and "NaN" come with exponent 9999, zero as "0" with
 *	exponent 0. *signum is 1 when the sign bit is set.
 *
 *----------------------------------------------------------------------
 */

char *
KivDoubleDigits(
    double dv,
    int ndigits,
    int flags,
    int *decpt,
    int *signum,
    char **endPtr)
{
    uint64_t bits = DoubleBits(dv);
    const char *special = NULL;
    char *digits;
    int n;

    KivAssert(flags == KIV_DD_SHORTEST || (flags == KIV_DD_E_FORMAT
	    && ndigits >= 1));
    *signum = (bits & SIGN_BIT) != 0;
    if ((bits & EXPONENT_MASK) == EXPONENT_MASK) {
	special = (bits & FRACTION_MASK) ? "NaN" : "Infinity";
	*decpt = 9999;
    } else if (dv == 0.0) {
	special = "0";
	*decpt = 0;
    }
    if (special != NULL) {
	n = (int) strlen(special);
	digits = Kiv_Alloc(n + 1);
	memcpy(digits, special, n);
    } else {
	int room = (flags == KIV_DD_SHORTEST) ? SHORTEST_MAX_DIGITS
		: std::max(ndigits, SHORTEST_MAX_DIGITS);

	digits = Kiv_Alloc(room + 1);
	n = FiniteDigits(std::fabs(dv), ndigits, flags, digits, decpt);
    }
    digits[n] = '\0';
    if (endPtr != NULL) {
	*endPtr = digits + n;
    }
    return digits;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_PrintDouble --
 *
 *	Writes the string form of a double into dst (at least
 *	KIV_DOUBLE_SPACE bytes): the shortest digits that read back as the
 *	same double, or the thread's precision when one is set. Exponential
 *	notation is used below 1e-4 and from 1e17 on; a whole number in
 *	fixed notation ends in ".0".
 *
 *----------------------------------------------------------------------
 */

void
Kiv_PrintDouble(
    Kiv_Interp *interp,
    double value,
    char *dst)
{
    uint64_t bits = DoubleBits(value);
    char digits[SHORTEST_MAX_DIGITS];
    int n, x;

    (void) interp;
    if (bits & SIGN_BIT) {
	*dst++ = '-';
    }
    if ((bits & EXPONENT_MASK) == EXPONENT_MASK) {
	if ((bits & FRACTION_MASK) == 0) {
	    strcpy(dst, "Inf");
	} else if ((bits & PAYLOAD_MASK) == 0) {
	    strcpy(dst, "NaN");
	} else {
	    snprintf(dst, 20, "NaN(%lx)", (unsigned long) (bits & PAYLOAD_MASK));
	}
	return;
    }
    if (value == 0.0) {
	strcpy(dst, "0.0");
	return;
    }
    n = FiniteDigits(std::fabs(value), printPrecision,
	    printPrecision ? KIV_DD_E_FORMAT : KIV_DD_SHORTEST, digits, &x);
    if (x < -4 || x > 16) {
	*dst++ = digits[0];
	if (n > 1) {
	    *dst++ = '.';
	    memcpy(dst, digits + 1, n - 1);
	    dst += n - 1;
	}
	snprintf(dst, 8, printPrecision ? "e%+03d" : "e%+d", x);
	return;
    }
    if (x < 0) {
	*dst++ = '0';
	*dst++ = '.';
	memset(dst, '0', -x - 1);
	dst += -x - 1;
	memcpy(dst, digits, n);
	dst += n;
    } else {
	for (int i = 0; i <= x; i++) {
	    *dst++ = (i < n) ? digits[i] : '0';
	}
	*dst++ = '.';
	if (n > x + 1) {
	    memcpy(dst, digits + x + 1, n - x - 1);
	    dst += n - x - 1;
	} else {
	    *dst++ = '0';
	}
    }
    *dst = '\0';
}

/*
 *----------------------------------------------------------------------
 *
 * KivGetThreadPrecision, KivSetThreadPrecision --
 *
 *	The significant digits Kiv_PrintDouble uses in this thread: 0 for the
 *	shortest form that reads back, else 1..17.
 *
 *----------------------------------------------------------------------
 */

int
KivGetThreadPrecision(void)
{
    return printPrecision;
}

void
KivSetThreadPrecision(
    int precision)
{
    KivAssert(precision >= 0 && precision <= SHORTEST_MAX_DIGITS);
    printPrecision = precision;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetInt, Kiv_GetDouble, Kiv_GetBoolean --
 *
 *	The value conversions applied to a string through a temporary value.
 *	Kiv_GetBoolean accepts only the boolean words and "0"/"1".
 *
 *----------------------------------------------------------------------
 */

int
Kiv_GetInt(
    Kiv_Interp *interp,
    const char *src,
    int *intPtr)
{
    Kiv_Obj obj;

    InitStackObj(&obj, src);

    int code = Kiv_GetIntFromObj(interp, &obj, intPtr);

    ClearStackObj(&obj);
    return code;
}

int
Kiv_GetDouble(
    Kiv_Interp *interp,
    const char *src,
    double *doublePtr)
{
    Kiv_Obj obj;

    InitStackObj(&obj, src);

    int code = Kiv_GetDoubleFromObj(interp, &obj, doublePtr);

    ClearStackObj(&obj);
    return code;
}

int
Kiv_GetBoolean(
    Kiv_Interp *interp,
    const char *src,
    int *boolPtr)
{
    Kiv_Obj obj;

    InitStackObj(&obj, src);

    int code = Kiv_ConvertToType(interp, &obj, &kivBooleanType);

    if (code == KIV_OK) {
	*boolPtr = obj.internalRep.longValue != 0;
    }
    ClearStackObj(&obj);
    return code;
}
