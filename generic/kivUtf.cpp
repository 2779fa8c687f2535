/*
 * kivUtf.cpp --
 *
 *	The internal UTF-8 form of every string in the library and the
 *	character routines built on it. Characters are 16-bit values; each is
 *	stored as one to three bytes, and the character 0 as the two bytes
 *	C0 80, so that no encoded string holds a zero byte and the C string
 *	functions still work on it. Decoding never fails: a byte that does not
 *	start a well-formed sequence stands for the character of its own value.
 *	Case mapping and character classes read the generated tables of
 *	kivUniData.h.
 */

#include "kivInt.h"

#include <climits>

#include "kivUniData.h"

/*
 * Bits of a group word (see kivUniData.h). The category number is in the
 * low five bits, the case delta above bit 8.
 */

static constexpr int CATEGORY_MASK = 0x1F;
static constexpr int TITLE_RULE = 0x20;
static constexpr int HAS_LOWER = 0x40;
static constexpr int HAS_UPPER = 0x80;
static constexpr int CASE_MODE_MASK = TITLE_RULE | HAS_LOWER | HAS_UPPER;

/*
 * Category numbers used by the class tests.
 */

enum {
    UPPERCASE_LETTER = 1,
    LOWERCASE_LETTER = 2,
    OTHER_LETTER = 5,
    DECIMAL_DIGIT_NUMBER = 9,
    OTHER_NUMBER = 11,
    SPACE_SEPARATOR = 12,
    PARAGRAPH_SEPARATOR = 14,
    CONTROL = 15,
    PRIVATE_USE = 17,
    CONNECTOR_PUNCTUATION = 19,
    OTHER_PUNCTUATION = 25,
    OTHER_SYMBOL = 29
};

/*
 * The Backslash decoder first looks at this many bytes only, so that a
 * long string is not measured for every escape it holds.
 */

static constexpr int BACKSLASH_WINDOW = 128;

/*
 * Expected length of a sequence by its first byte. Lone continuation bytes
 * and the bytes F0-FF, which this form never produces, count as one.
 */

const unsigned char kivUtfTotalBytes[256] = {
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,
    2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2, 2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,
    3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3, 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1
};

#define UCHAR(c) ((unsigned char) (c))

/*
 *----------------------------------------------------------------------
 *
 * GetUniCharInfo --
 *
 *	The group word of a character; a value outside the 16-bit range is
 *	treated as unassigned (word 0: no class, no mapping).
 *
 *----------------------------------------------------------------------
 */

static inline int
GetUniCharInfo(int ch)
{
    if ((unsigned) ch > 0xFFFF) {
	return 0;
    }
    return groups[groupMap[pageMap[ch >> KIV_UNI_OFFSET_BITS]
	    | (ch & KIV_UNI_OFFSET_MASK)]];
}

static inline int
GetCategory(int ch)
{
    return GetUniCharInfo(ch) & CATEGORY_MASK;
}

static inline int
GetDelta(int info)
{
    return info >> 8;
}

/*
 *----------------------------------------------------------------------
 *
 * UtfCount --
 *
 *	Number of bytes Kiv_UniCharToUtf writes for a character.
 *
 *----------------------------------------------------------------------
 */

static inline int
UtfCount(int ch)
{
    if (ch > 0 && ch < 0x80) {
	return 1;
    }
    if (ch >= 0 && ch <= 0x7FF) {
	return 2;
    }
    return 3;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UniCharToUtf --
 *
 *	Writes the 1-3 byte form of a character and returns the count. A
 *	value outside 0..0xFFFF is written as U+FFFD.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_UniCharToUtf(int ch, char *buf)
{
    if (ch > 0 && ch < 0x80) {
	buf[0] = (char) ch;
	return 1;
    }
    if (ch >= 0) {
	if (ch <= 0x7FF) {
	    buf[1] = (char) (0x80 | (ch & 0x3F));
	    buf[0] = (char) (0xC0 | (ch >> 6));
	    return 2;
	}
	if (ch <= 0xFFFF) {
	    buf[2] = (char) (0x80 | (ch & 0x3F));
	    buf[1] = (char) (0x80 | ((ch >> 6) & 0x3F));
	    buf[0] = (char) (0xE0 | (ch >> 12));
	    return 3;
	}
    }
    return Kiv_UniCharToUtf(0xFFFD, buf);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UtfToUniChar --
 *
 *	Decodes one character and returns the bytes consumed. A lead byte
 *	C0-DF with one continuation byte, or E0-EF with two, forms a sequence
 *	(overlong forms included); anything else is the single byte's value.
 *	Never reads past a NUL.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_UtfToUniChar(const char *src, Kiv_UniChar *chPtr)
{
    int byte = UCHAR(*src);

    if (byte < 0xC0) {
	*chPtr = (Kiv_UniChar) byte;
	return 1;
    }
    if (byte < 0xE0) {
	if ((src[1] & 0xC0) == 0x80) {
	    *chPtr = (Kiv_UniChar) (((byte & 0x1F) << 6) | (src[1] & 0x3F));
	    return 2;
	}
    } else if (byte < 0xF0) {
	if ((src[1] & 0xC0) == 0x80 && (src[2] & 0xC0) == 0x80) {
	    *chPtr = (Kiv_UniChar) (((byte & 0x0F) << 12)
		    | ((src[1] & 0x3F) << 6) | (src[2] & 0x3F));
	    return 3;
	}
    }
    *chPtr = (Kiv_UniChar) byte;
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UtfCharComplete --
 *
 *	True when length bytes are enough for the sequence that src starts.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_UtfCharComplete(const char *src, int length)
{
    return length >= kivUtfTotalBytes[UCHAR(*src)];
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_NumUtfChars --
 *
 *	Number of characters in length bytes, or up to the NUL when length is
 *	negative. A sequence cut by the end of the counted bytes counts as one
 *	character per byte, as the decoder would see it.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_NumUtfChars(const char *src, int length)
{
    Kiv_UniChar ch;
    int count = 0;

    if (length < 0) {
	while (*src != '\0') {
	    src += (UCHAR(*src) < 0xC0) ? 1 : Kiv_UtfToUniChar(src, &ch);
	    count++;
	}
	return count;
    }

    /* A byte below 0xC0 is a character of its own. */
    const char *end = src + length;
    while (end - src >= KIV_UTF_MAX) {
	src += (UCHAR(*src) < 0xC0) ? 1 : Kiv_UtfToUniChar(src, &ch);
	count++;
    }
    while (src < end) {
	if (Kiv_UtfCharComplete(src, (int) (end - src))) {
	    src += Kiv_UtfToUniChar(src, &ch);
	} else {
	    src++;
	}
	count++;
    }
    return count;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UtfNext / Kiv_UtfPrev --
 *
 *	Step to the next character; step back to the previous one. Stepping
 *	back looks at no more than three bytes: the first lead byte found is
 *	the answer, and an ASCII byte or a third continuation byte means the
 *	previous character is the single byte before src. The result is never
 *	before start.
 *
 *----------------------------------------------------------------------
 */

const char *
Kiv_UtfNext(const char *src)
{
    Kiv_UniChar ch;

    if (UCHAR(*src) < 0xC0) {
	return src + 1;
    }
    return src + Kiv_UtfToUniChar(src, &ch);
}

const char *
Kiv_UtfPrev(const char *src, const char *start)
{
    if (src <= start) {
	return start;
    }
    const char *fallback = src - 1;
    for (const char *look = src - 1; look >= start && look >= src - 3;
	    look--) {
	int byte = UCHAR(*look);

	if (byte < 0x80) {
	    break;
	}
	if (byte >= 0xC0) {
	    return look;
	}
    }
    return fallback;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UtfAtIndex / Kiv_UniCharAtIndex --
 *
 *	The position of, and the character at, a character index. The caller
 *	guarantees that the index lies within the string.
 *
 *----------------------------------------------------------------------
 */

const char *
Kiv_UtfAtIndex(const char *src, int index)
{
    Kiv_UniChar ch;

    while (index-- > 0) {
	src += Kiv_UtfToUniChar(src, &ch);
    }
    return src;
}

Kiv_UniChar
Kiv_UniCharAtIndex(const char *src, int index)
{
    Kiv_UniChar ch = 0;

    Kiv_UtfToUniChar(Kiv_UtfAtIndex(src, index), &ch);
    return ch;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UtfFindFirst / Kiv_UtfFindLast --
 *
 *	The first / last occurrence of a character in a NUL-terminated
 *	string, or NULL. The terminating NUL itself can be found.
 *
 *----------------------------------------------------------------------
 */

const char *
Kiv_UtfFindFirst(const char *src, int ch)
{
    Kiv_UniChar find;

    while (1) {
	int len = Kiv_UtfToUniChar(src, &find);

	if (find == ch) {
	    return src;
	}
	if (*src == '\0') {
	    return NULL;
	}
	src += len;
    }
}

const char *
Kiv_UtfFindLast(const char *src, int ch)
{
    const char *last = NULL;
    Kiv_UniChar find;

    while (1) {
	int len = Kiv_UtfToUniChar(src, &find);

	if (find == ch) {
	    last = src;
	}
	if (*src == '\0') {
	    return last;
	}
	src += len;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UtfBackslash --
 *
 *	Decodes the backslash sequence at src into UTF-8 at dst and returns
 *	the bytes written; *readPtr receives the bytes consumed. The parser
 *	is first given a window of at most BACKSLASH_WINDOW bytes (never past
 *	the NUL); only a sequence that fills the whole window (a long run of
 *	blanks after a backslash-newline) is decoded again over the whole
 *	string.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_UtfBackslash(const char *src, int *readPtr, char *dst)
{
    int numRead;
    int window = (int) strnlen(src, BACKSLASH_WINDOW);
    int result = KivParseBackslash(src, window, &numRead, dst);

    if (numRead == BACKSLASH_WINDOW) {
	result = KivParseBackslash(src, (int) strlen(src), &numRead, dst);
    }
    if (readPtr != NULL) {
	*readPtr = numRead;
    }
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * ConvertCase --
 *
 *	Maps every character of a NUL-terminated string in place with the
 *	given mapping, starting with the first character's own mapping. A
 *	character whose mapped form needs more bytes than it occupies keeps
 *	its bytes, so the string never grows. Returns the new byte length.
 *
 *----------------------------------------------------------------------
 */

typedef Kiv_UniChar (CaseMapProc)(int ch);

static int
ConvertCase(char *str, CaseMapProc *firstProc, CaseMapProc *restProc)
{
    char *src = str;
    char *dst = str;
    CaseMapProc *mapProc = firstProc;

    while (*src != '\0') {
	Kiv_UniChar ch;
	int len = Kiv_UtfToUniChar(src, &ch);
	Kiv_UniChar mapped = mapProc(ch);

	if (UtfCount(mapped) <= len) {
	    dst += Kiv_UniCharToUtf(mapped, dst);
	} else {
	    memmove(dst, src, len);
	    dst += len;
	}
	src += len;
	mapProc = restProc;
    }
    *dst = '\0';
    return (int) (dst - str);
}

int
Kiv_UtfToUpper(char *str)
{
    return ConvertCase(str, Kiv_UniCharToUpper, Kiv_UniCharToUpper);
}

int
Kiv_UtfToLower(char *str)
{
    return ConvertCase(str, Kiv_UniCharToLower, Kiv_UniCharToLower);
}

int
Kiv_UtfToTitle(char *str)
{
    return ConvertCase(str, Kiv_UniCharToTitle, Kiv_UniCharToLower);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UtfNcmp / Kiv_UtfNcasecmp --
 *
 *	Compare the first n characters by code point and return the
 *	difference of the first differing pair (0 when none differs). The
 *	case-insensitive form compares a differing pair again after mapping
 *	both to lower case. The caller guarantees n characters in both.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_UtfNcmp(const char *cs, const char *ct, unsigned long numChars)
{
    Kiv_UniChar ch1, ch2;

    while (numChars-- > 0) {
	cs += Kiv_UtfToUniChar(cs, &ch1);
	ct += Kiv_UtfToUniChar(ct, &ch2);
	if (ch1 != ch2) {
	    return ch1 - ch2;
	}
    }
    return 0;
}

int
Kiv_UtfNcasecmp(const char *cs, const char *ct, unsigned long numChars)
{
    Kiv_UniChar ch1, ch2;

    while (numChars-- > 0) {
	cs += Kiv_UtfToUniChar(cs, &ch1);
	ct += Kiv_UtfToUniChar(ct, &ch2);
	if (ch1 != ch2) {
	    ch1 = Kiv_UniCharToLower(ch1);
	    ch2 = Kiv_UniCharToLower(ch2);
	    if (ch1 != ch2) {
		return ch1 - ch2;
	    }
	}
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * KivUtfCasecmp --
 *
 *	Case-insensitive comparison of two whole NUL-terminated strings; when
 *	one ends, the difference of the bytes where they stopped.
 *
 *----------------------------------------------------------------------
 */

int
KivUtfCasecmp(const char *cs, const char *ct)
{
    Kiv_UniChar ch1, ch2;

    while (*cs != '\0' && *ct != '\0') {
	cs += Kiv_UtfToUniChar(cs, &ch1);
	ct += Kiv_UtfToUniChar(ct, &ch2);
	if (ch1 != ch2) {
	    ch1 = Kiv_UniCharToLower(ch1);
	    ch2 = Kiv_UniCharToLower(ch2);
	    if (ch1 != ch2) {
		return ch1 - ch2;
	    }
	}
    }
    return UCHAR(*cs) - UCHAR(*ct);
}

/*
 *----------------------------------------------------------------------
 *
 * KivpUtfNcmp2 --
 *
 *	Byte-wise comparison of numBytes bytes in which the encoded NUL
 *	(C0 80) counts as a zero byte, so that it sorts before every other
 *	character as the character 0 should.
 *
 *----------------------------------------------------------------------
 */

int
KivpUtfNcmp2(const char *cs, const char *ct, unsigned long numBytes)
{
    const unsigned char *p1 = (const unsigned char *) cs;
    const unsigned char *p2 = (const unsigned char *) ct;

    for (; numBytes != 0; numBytes--, p1++, p2++) {
	if (*p1 != *p2) {
	    break;
	}
    }
    if (numBytes == 0) {
	return 0;
    }
    int c1 = (p1[0] == 0xC0 && p1[1] == 0x80) ? 0 : p1[0];
    int c2 = (p2[0] == 0xC0 && p2[1] == 0x80) ? 0 : p2[0];
    return c1 - c2;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UniCharToUpper / Kiv_UniCharToLower / Kiv_UniCharToTitle --
 *
 *	Simple case mappings through the group word: upper is ch - delta when
 *	the word has an upper-case mapping, lower is ch + delta when it has a
 *	lower-case one. Title: with the title rule, ch - 1 for a character
 *	that also has an upper-case mapping and ch + 1 otherwise; without it,
 *	the upper-case form when that is the only mapping, else ch itself.
 *
 *----------------------------------------------------------------------
 */

Kiv_UniChar
Kiv_UniCharToUpper(int ch)
{
    int info = GetUniCharInfo(ch);

    if (info & HAS_UPPER) {
	ch -= GetDelta(info);
    }
    return (Kiv_UniChar) ch;
}

Kiv_UniChar
Kiv_UniCharToLower(int ch)
{
    int info = GetUniCharInfo(ch);

    if (info & HAS_LOWER) {
	ch += GetDelta(info);
    }
    return (Kiv_UniChar) ch;
}

Kiv_UniChar
Kiv_UniCharToTitle(int ch)
{
    int info = GetUniCharInfo(ch);
    int mode = info & CASE_MODE_MASK;

    if (mode & TITLE_RULE) {
	ch += (mode & HAS_UPPER) ? -1 : 1;
    } else if (mode == HAS_UPPER) {
	ch -= GetDelta(info);
    }
    return (Kiv_UniChar) ch;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UniCharIs... --
 *
 *	Character classes by general category.
 *
 *----------------------------------------------------------------------
 */

static inline bool
IsLetter(int category)
{
    return category >= UPPERCASE_LETTER && category <= OTHER_LETTER;
}

int
Kiv_UniCharIsAlpha(int ch)
{
    return IsLetter(GetCategory(ch));
}

int
Kiv_UniCharIsAlnum(int ch)
{
    int category = GetCategory(ch);

    return IsLetter(category) || category == DECIMAL_DIGIT_NUMBER;
}

int
Kiv_UniCharIsDigit(int ch)
{
    return GetCategory(ch) == DECIMAL_DIGIT_NUMBER;
}

int
Kiv_UniCharIsUpper(int ch)
{
    return GetCategory(ch) == UPPERCASE_LETTER;
}

int
Kiv_UniCharIsLower(int ch)
{
    return GetCategory(ch) == LOWERCASE_LETTER;
}

int
Kiv_UniCharIsWordChar(int ch)
{
    int category = GetCategory(ch);

    return IsLetter(category) || category == DECIMAL_DIGIT_NUMBER
	    || category == CONNECTOR_PUNCTUATION;
}

int
Kiv_UniCharIsPunct(int ch)
{
    int category = GetCategory(ch);

    return category >= CONNECTOR_PUNCTUATION
	    && category <= OTHER_PUNCTUATION;
}

int
Kiv_UniCharIsControl(int ch)
{
    int category = GetCategory(ch);

    return category >= CONTROL && category <= PRIVATE_USE;
}

int
Kiv_UniCharIsGraph(int ch)
{
    int category = GetCategory(ch);

    return (category >= UPPERCASE_LETTER && category <= OTHER_NUMBER)
	    || (category >= CONNECTOR_PUNCTUATION && category <= OTHER_SYMBOL);
}

int
Kiv_UniCharIsPrint(int ch)
{
    int category = GetCategory(ch);

    return (category >= UPPERCASE_LETTER && category <= PARAGRAPH_SEPARATOR)
	    || (category >= CONNECTOR_PUNCTUATION && category <= OTHER_SYMBOL);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UniCharIsSpace --
 *
 *	ASCII: the parser's blanks and newline (space, tab, newline, vertical
 *	tab, form feed, carriage return). Beyond ASCII: the separators, plus a
 *	few format characters that commonly stand for white space.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_UniCharIsSpace(int ch)
{
    if ((unsigned) ch < 0x80) {
	return ch == ' ' || (ch >= '\t' && ch <= '\r');
    }
    switch (ch) {
    case 0x0085: case 0x180E: case 0x200B: case 0x202F: case 0x2060:
    case 0xFEFF:
	return 1;
    }
    int category = GetCategory(ch);
    return category >= SPACE_SEPARATOR && category <= PARAGRAPH_SEPARATOR;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UniCharLen / Kiv_UniCharNcmp / Kiv_UniCharNcasecmp --
 *
 *	The same operations on arrays of 16-bit characters: length up to a
 *	zero character; comparison of the first n characters by code point,
 *	or case-insensitively.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_UniCharLen(const Kiv_UniChar *uniStr)
{
    int len = 0;

    while (uniStr[len] != 0) {
	len++;
    }
    return len;
}

int
Kiv_UniCharNcmp(const Kiv_UniChar *ucs, const Kiv_UniChar *uct,
	unsigned long numChars)
{
    for (; numChars != 0; numChars--, ucs++, uct++) {
	if (*ucs != *uct) {
	    return *ucs - *uct;
	}
    }
    return 0;
}

int
Kiv_UniCharNcasecmp(const Kiv_UniChar *ucs, const Kiv_UniChar *uct,
	unsigned long numChars)
{
    for (; numChars != 0; numChars--, ucs++, uct++) {
	if (*ucs != *uct) {
	    Kiv_UniChar lcs = Kiv_UniCharToLower(*ucs);
	    Kiv_UniChar lct = Kiv_UniCharToLower(*uct);

	    if (lcs != lct) {
		return lcs - lct;
	    }
	}
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UniCharToUtfDString --
 *
 *	Appends the UTF-8 form of uniLength characters (negative: up to a
 *	zero character) to a DString and returns where the new text starts.
 *
 *----------------------------------------------------------------------
 */

char *
Kiv_UniCharToUtfDString(const Kiv_UniChar *uniStr, int uniLength,
	Kiv_DString *dsPtr)
{
    if (uniLength < 0) {
	uniLength = Kiv_UniCharLen(uniStr);
    }
    int oldLength = Kiv_DStringLength(dsPtr);
    long long room = oldLength + (long long) uniLength * KIV_UTF_MAX;

    if (room >= INT_MAX) {
	Kiv_Panic("max size for a Kiv value (%d bytes) exceeded", INT_MAX);
    }
    Kiv_DStringSetLength(dsPtr, (int) room);

    char *string = Kiv_DStringValue(dsPtr) + oldLength;
    char *p = string;
    for (int i = 0; i < uniLength; i++) {
	p += Kiv_UniCharToUtf(uniStr[i], p);
    }
    Kiv_DStringSetLength(dsPtr, oldLength + (int) (p - string));
    return string;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_UtfToUniCharDString --
 *
 *	Appends the characters of length bytes of UTF-8 (negative: up to the
 *	NUL) to a DString as a zero-terminated array and returns where the
 *	array starts. The DString's length grows by two bytes per character,
 *	not counting the terminator; it must be even before the call, so that
 *	the array is aligned.
 *
 *----------------------------------------------------------------------
 */

Kiv_UniChar *
Kiv_UtfToUniCharDString(const char *src, int length, Kiv_DString *dsPtr)
{
    if (length < 0) {
	length = (int) strlen(src);
    }
    int oldLength = Kiv_DStringLength(dsPtr);
    long long room = oldLength
	    + ((long long) length + 1) * (long long) sizeof(Kiv_UniChar);

    KivAssert((oldLength & 1) == 0);
    if (room >= INT_MAX) {
	Kiv_Panic("max size for a Kiv value (%d bytes) exceeded", INT_MAX);
    }
    Kiv_DStringSetLength(dsPtr, (int) room);

    Kiv_UniChar *wString =
	    (Kiv_UniChar *) (Kiv_DStringValue(dsPtr) + oldLength);
    Kiv_UniChar *w = wString;
    const char *end = src + length;
    while (src < end) {
	if (Kiv_UtfCharComplete(src, (int) (end - src))) {
	    src += Kiv_UtfToUniChar(src, w);
	} else {
	    *w = UCHAR(*src++);
	}
	w++;
    }
    *w = 0;
    Kiv_DStringSetLength(dsPtr,
	    oldLength + (int) ((char *) w - (char *) wString));
    return wString;
}
