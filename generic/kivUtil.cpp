/*
 * kivUtil.cpp --
 *
 *	String utilities shared by the whole library: the growable caller-owned
 *	buffer Kiv_DString, glob-style pattern matching over UTF-8, 16-bit
 *	character arrays and raw bytes, the joining of words into one string
 *	or list (Kiv_Concat, Kiv_ConcatObj) and the trimming helpers they and
 *	the string commands use.
 */

#include "kivInt.h"

#include <cctype>
#include <climits>
#include <cstdint>

#define UCHAR(c) ((unsigned char) (c))

/*
 * The white space that Kiv_Concat and Kiv_ConcatObj trim from each word.
 */

static const char CONCAT_WS[] = " \f\v\r\t\n";
static constexpr int CONCAT_WS_SIZE = sizeof(CONCAT_WS) - 1;

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DStringInit --
 *
 *	Makes a DString empty, in its inline area.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_DStringInit(Kiv_DString *dsPtr)
{
    dsPtr->string = dsPtr->staticSpace;
    dsPtr->length = 0;
    dsPtr->spaceAvl = KIV_DSTRING_STATIC_SIZE;
    dsPtr->staticSpace[0] = '\0';
}

/*
 *----------------------------------------------------------------------
 *
 * DStringResize --
 *
 *	Gives a DString a buffer of newSpace bytes that keeps its contents,
 *	moving from the inline area to the heap on the first growth.
 *
 *----------------------------------------------------------------------
 */

static void
DStringResize(Kiv_DString *dsPtr, int newSpace)
{
    KivAssert(newSpace > dsPtr->length);
    if (dsPtr->string == dsPtr->staticSpace) {
	char *newString = Kiv_Alloc((unsigned) newSpace);

	memcpy(newString, dsPtr->string, (size_t) dsPtr->length);
	dsPtr->string = newString;
    } else {
	dsPtr->string = Kiv_Realloc(dsPtr->string, (unsigned) newSpace);
    }
    dsPtr->spaceAvl = newSpace;
}

/*
 *----------------------------------------------------------------------
 *
 * DStringMakeRoom --
 *
 *	Ensures room for newLength bytes and the NUL; when they do not fit,
 *	the buffer grows to twice newLength. The process stops when the
 *	length would not fit in an int.
 *
 *----------------------------------------------------------------------
 */

static void
DStringMakeRoom(Kiv_DString *dsPtr, long long newLength)
{
    if (newLength >= INT_MAX) {
	Kiv_Panic("max size for a Kiv value (%d bytes) exceeded", INT_MAX);
    }
    if (newLength >= dsPtr->spaceAvl) {
	DStringResize(dsPtr, (newLength <= INT_MAX / 2)
		? (int) (2 * newLength) : INT_MAX);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * OffsetInDString --
 *
 *	The offset of bytes within the DString's contents, or -1 when they
 *	lie elsewhere; lets an append of the DString's own bytes find them
 *	again after the buffer moved.
 *
 *----------------------------------------------------------------------
 */

static ptrdiff_t
OffsetInDString(const Kiv_DString *dsPtr, const char *bytes)
{
    uintptr_t addr = (uintptr_t) bytes;
    uintptr_t base = (uintptr_t) dsPtr->string;

    if (addr >= base && addr < base + (uintptr_t) dsPtr->length) {
	return (ptrdiff_t) (addr - base);
    }
    return -1;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DStringAppend --
 *
 *	Appends length bytes (negative: up to the NUL) and returns the
 *	buffer. The bytes may lie in the DString's own buffer.
 *
 *----------------------------------------------------------------------
 */

char *
Kiv_DStringAppend(Kiv_DString *dsPtr, const char *bytes, int length)
{
    if (length < 0) {
	length = (int) strlen(bytes);
    }

    ptrdiff_t offset = OffsetInDString(dsPtr, bytes);
    DStringMakeRoom(dsPtr, (long long) dsPtr->length + length);
    if (offset >= 0) {
	bytes = dsPtr->string + offset;
    }
    memmove(dsPtr->string + dsPtr->length, bytes, (size_t) length);
    dsPtr->length += length;
    dsPtr->string[dsPtr->length] = '\0';
    return dsPtr->string;
}

/*
 *----------------------------------------------------------------------
 *
 * KivDStringAppendObj / KivDStringAppendDString --
 *
 *	Append a value's string form; another DString's contents.
 *
 *----------------------------------------------------------------------
 */

void
KivDStringAppendObj(Kiv_DString *dsPtr, Kiv_Obj *objPtr)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);

    Kiv_DStringAppend(dsPtr, bytes, length);
}

void
KivDStringAppendDString(Kiv_DString *dsPtr, Kiv_DString *toAppendPtr)
{
    Kiv_DStringAppend(dsPtr, toAppendPtr->string, toAppendPtr->length);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DStringAppendElement --
 *
 *	Appends a string as a list element: a separator first when the text
 *	so far needs one, then the element quoted. A leading "#" is protected
 *	only where the element may start a command (nothing precedes it).
 *	The element may lie in the DString's own buffer.
 *
 *----------------------------------------------------------------------
 */

char *
Kiv_DStringAppendElement(Kiv_DString *dsPtr, const char *element)
{
    int needSpace = KivNeedSpace(dsPtr->string,
	    dsPtr->string + dsPtr->length);
    int length = (int) strlen(element);
    int flags = needSpace ? QUOTE_KEEP_HASH : 0;
    int size = KivScanElement(element, length, &flags);
    ptrdiff_t offset = OffsetInDString(dsPtr, element);

    DStringMakeRoom(dsPtr, (long long) dsPtr->length + needSpace + size);
    if (offset >= 0) {
	element = dsPtr->string + offset;
    }

    char *dst = dsPtr->string + dsPtr->length;
    if (needSpace) {
	*dst++ = ' ';
    }
    dsPtr->length += needSpace + KivConvertElement(element, length, dst,
	    flags);
    dsPtr->string[dsPtr->length] = '\0';
    return dsPtr->string;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DStringSetLength --
 *
 *	Sets the length (a negative one counts as 0). Growing doubles the
 *	space, or takes length + 1 when doubling is not enough; the new tail
 *	is uninitialised apart from the NUL.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_DStringSetLength(Kiv_DString *dsPtr, int length)
{
    if (length < 0) {
	length = 0;
    }
    if (length >= dsPtr->spaceAvl) {
	if (length == INT_MAX) {
	    Kiv_Panic("max size for a Kiv value (%d bytes) exceeded",
		    INT_MAX);
	}

	int doubled = (dsPtr->spaceAvl <= INT_MAX / 2)
		? 2 * dsPtr->spaceAvl : INT_MAX;
	DStringResize(dsPtr, (length < doubled) ? doubled : length + 1);
    }
    dsPtr->length = length;
    dsPtr->string[length] = '\0';
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DStringStartSublist / Kiv_DStringEndSublist --
 *
 *	Open a nested list (with a separator when needed) and close it.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_DStringStartSublist(Kiv_DString *dsPtr)
{
    if (KivNeedSpace(dsPtr->string, dsPtr->string + dsPtr->length)) {
	Kiv_DStringAppend(dsPtr, " {", 2);
    } else {
	Kiv_DStringAppend(dsPtr, "{", 1);
    }
}

void
Kiv_DStringEndSublist(Kiv_DString *dsPtr)
{
    Kiv_DStringAppend(dsPtr, "}", 1);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DStringFree --
 *
 *	Frees a heap buffer and returns the DString to its empty inline
 *	state.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_DStringFree(Kiv_DString *dsPtr)
{
    if (dsPtr->string != dsPtr->staticSpace) {
	Kiv_Free(dsPtr->string);
    }
    Kiv_DStringInit(dsPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivDStringToObj --
 *
 *	A new value holding the contents; a heap buffer becomes the value's
 *	string form without a copy. The DString is left empty.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
KivDStringToObj(Kiv_DString *dsPtr)
{
    Kiv_Obj *objPtr;

    if (dsPtr->string == dsPtr->staticSpace) {
	objPtr = Kiv_NewStringObj(dsPtr->string, dsPtr->length);
    } else {
	KivNewObj(objPtr);
	objPtr->bytes = dsPtr->string;
	objPtr->length = dsPtr->length;
    }
    Kiv_DStringInit(dsPtr);
    return objPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DStringResult / Kiv_DStringGetResult --
 *
 *	Move a DString's contents into the interpreter result; move the
 *	interpreter result into a DString (replacing its contents) and reset
 *	the result.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_DStringResult(Kiv_Interp *interp, Kiv_DString *dsPtr)
{
    Kiv_SetObjResult(interp, KivDStringToObj(dsPtr));
}

void
Kiv_DStringGetResult(Kiv_Interp *interp, Kiv_DString *dsPtr)
{
    Kiv_DStringFree(dsPtr);
    KivDStringAppendObj(dsPtr, Kiv_GetObjResult(interp));
    Kiv_ResetResult(interp);
}

/*
 *----------------------------------------------------------------------
 *
 * Glob matching --
 *
 *	One matcher serves three kinds of text, each a cursor type with
 *	AtEnd, Peek (the next character), Get (the next character, advancing)
 *	and Skip, and a Fold that maps a character to lower case for
 *	case-insensitive matching.
 *
 *	UtfText: NUL-terminated UTF-8; ASCII folds through the platform's
 *	tolower, other characters through the character tables.
 *	UniText: a counted array of 16-bit characters.
 *	ByteText: counted raw bytes (matched case-sensitively only).
 *
 *----------------------------------------------------------------------
 */

struct UtfText {
    const char *p;			/* Next byte to read. */

    bool AtEnd() const { return *p == '\0'; }
    int Peek() const {
	Kiv_UniChar ch;

	if (UCHAR(*p) < 0x80) {
	    return UCHAR(*p);
	}
	Kiv_UtfToUniChar(p, &ch);
	return ch;
    }
    int Get() {
	Kiv_UniChar ch;

	if (UCHAR(*p) < 0x80) {
	    return UCHAR(*p++);
	}
	p += Kiv_UtfToUniChar(p, &ch);
	return ch;
    }
    void Skip() { (void) Get(); }
    static int Fold(int ch) {
	return (ch < 0x80) ? tolower(ch) : Kiv_UniCharToLower(ch);
    }
};

struct UniText {
    const Kiv_UniChar *p;		/* Next character to read. */
    const Kiv_UniChar *end;		/* One past the last character. */

    bool AtEnd() const { return p >= end; }
    int Peek() const { return *p; }
    int Get() { return *p++; }
    void Skip() { p++; }
    static int Fold(int ch) { return Kiv_UniCharToLower(ch); }
};

struct ByteText {
    const unsigned char *p;		/* Next byte to read. */
    const unsigned char *end;		/* One past the last byte. */

    bool AtEnd() const { return p >= end; }
    int Peek() const { return *p; }
    int Get() { return *p++; }
    void Skip() { p++; }
    static int Fold(int ch) { return ch; }
};

/*
 *----------------------------------------------------------------------
 *
 * MatchClass --
 *
 *	Matches the character ch (already folded when nocase) against the
 *	class whose items follow the "[" in pat. Items are characters or
 *	ranges "a-z" in either order (a "-" before the "]" is a character);
 *	there is no negation. On a match pat is left after the closing "]"
 *	(or at the end of the pattern) and 1 is returned; a "]" or the end of
 *	the pattern before a match gives 0.
 *
 *----------------------------------------------------------------------
 */

template <class Text>
static int
MatchClass(Text &pat, int ch, int nocase)
{
    while (1) {
	if (pat.AtEnd() || pat.Peek() == ']') {
	    return 0;
	}

	int startChar = pat.Get();
	if (nocase) {
	    startChar = Text::Fold(startChar);
	}

	Text afterDash = pat;
	bool isRange = false;
	if (!pat.AtEnd() && pat.Peek() == '-') {
	    afterDash.Skip();
	    isRange = !afterDash.AtEnd() && afterDash.Peek() != ']';
	}
	if (isRange) {
	    pat = afterDash;

	    int endChar = pat.Get();
	    if (nocase) {
		endChar = Text::Fold(endChar);
	    }
	    if ((startChar <= ch && ch <= endChar)
		    || (endChar <= ch && ch <= startChar)) {
		break;
	    }
	} else if (startChar == ch) {
	    break;
	}
    }
    while (!pat.AtEnd() && pat.Peek() != ']') {
	pat.Skip();
    }
    if (!pat.AtEnd()) {
	pat.Skip();
    }
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * GlobMatch --
 *
 *	Whether str matches the glob pattern pat: "*" any run of characters,
 *	"?" any one character, "[...]" one character of a class, a backslash
 *	quotes the next pattern character, and any other character matches
 *	itself (both sides folded to lower case when nocase).
 *
 *----------------------------------------------------------------------
 */

template <class Text>
static int
GlobMatch(Text str, Text pat, int nocase)
{
    while (1) {
	if (pat.AtEnd()) {
	    return str.AtEnd();
	}

	int p = pat.Peek();
	if (p == '*') {
	    do {
		pat.Skip();
	    } while (!pat.AtEnd() && pat.Peek() == '*');
	    if (pat.AtEnd()) {
		return 1;
	    }
	    p = pat.Peek();

	    int c = nocase ? Text::Fold(p) : p;
	    while (1) {
		if (p != '[' && p != '?' && p != '\\') {
		    while (!str.AtEnd()) {
			int ch = str.Peek();

			if (ch == c || (nocase && Text::Fold(ch) == c)) {
			    break;
			}
			str.Skip();
		    }
		}
		if (GlobMatch(str, pat, nocase)) {
		    return 1;
		}
		if (str.AtEnd()) {
		    return 0;
		}
		str.Skip();
	    }
	}

	if (str.AtEnd()) {
	    return 0;
	}
	if (p == '?') {
	    pat.Skip();
	    str.Skip();
	    continue;
	}
	if (p == '[') {
	    int ch = str.Get();

	    pat.Skip();
	    if (!MatchClass(pat, nocase ? Text::Fold(ch) : ch, nocase)) {
		return 0;
	    }
	    continue;
	}
	if (p == '\\') {
	    pat.Skip();
	    if (pat.AtEnd()) {
		return 0;
	    }
	}

	int ch1 = str.Get();
	int ch2 = pat.Get();
	if (nocase) {
	    ch1 = Text::Fold(ch1);
	    ch2 = Text::Fold(ch2);
	}
	if (ch1 != ch2) {
	    return 0;
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_StringMatch / Kiv_StringCaseMatch / KivUniCharMatch /
 * Kiv_UniCharCaseMatch / KivByteArrayMatch --
 *
 *	Glob matching over NUL-terminated UTF-8, counted and zero-terminated
 *	character arrays, and counted bytes. The byte matcher is always
 *	case-sensitive; its flags are accepted for interface symmetry.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_StringMatch(const char *str, const char *pattern)
{
    return Kiv_StringCaseMatch(str, pattern, 0);
}

int
Kiv_StringCaseMatch(const char *str, const char *pattern, int nocase)
{
    return GlobMatch(UtfText{str}, UtfText{pattern}, nocase);
}

int
KivUniCharMatch(const Kiv_UniChar *string, int strLen,
	const Kiv_UniChar *pattern, int ptnLen, int nocase)
{
    return GlobMatch(UniText{string, string + strLen},
	    UniText{pattern, pattern + ptnLen}, nocase);
}

int
Kiv_UniCharCaseMatch(const Kiv_UniChar *uniStr,
	const Kiv_UniChar *uniPattern, int nocase)
{
    return KivUniCharMatch(uniStr, Kiv_UniCharLen(uniStr), uniPattern,
	    Kiv_UniCharLen(uniPattern), nocase);
}

int
KivByteArrayMatch(const unsigned char *string, int strLen,
	const unsigned char *pattern, int ptnLen, int)
{
    return GlobMatch(ByteText{string, string + strLen},
	    ByteText{pattern, pattern + ptnLen}, 0);
}

/*
 *----------------------------------------------------------------------
 *
 * KivStringMatchObj --
 *
 *	Glob matching of two values, on character arrays when the subject is
 *	a "string" or has no type, on bytes when it is a pure byte array and
 *	the match is case-sensitive, else on their UTF-8 forms.
 *
 *----------------------------------------------------------------------
 */

int
KivStringMatchObj(Kiv_Obj *strObj, Kiv_Obj *ptnObj, int nocase)
{
    int strLen, ptnLen;

    if (strObj->typePtr == &kivStringType || strObj->typePtr == NULL) {
	const Kiv_UniChar *udata = Kiv_GetUnicodeFromObj(strObj, &strLen);
	const Kiv_UniChar *uptn = Kiv_GetUnicodeFromObj(ptnObj, &ptnLen);

	return KivUniCharMatch(udata, strLen, uptn, ptnLen, nocase);
    }
    if (KivIsPureByteArray(strObj) && !nocase) {
	const unsigned char *data = Kiv_GetByteArrayFromObj(strObj, &strLen);
	const unsigned char *ptn = Kiv_GetByteArrayFromObj(ptnObj, &ptnLen);

	return KivByteArrayMatch(data, strLen, ptn, ptnLen, 0);
    }
    return Kiv_StringCaseMatch(Kiv_GetString(strObj), Kiv_GetString(ptnObj),
	    nocase);
}

/*
 *----------------------------------------------------------------------
 *
 * InTrimSet --
 *
 *	Whether the character ch occurs in the numTrim bytes of trim.
 *
 *----------------------------------------------------------------------
 */

static bool
InTrimSet(Kiv_UniChar ch, const char *trim, int numTrim)
{
    const char *end = trim + numTrim;

    while (trim < end) {
	Kiv_UniChar trimChar;

	trim += Kiv_UtfToUniChar(trim, &trimChar);
	if (trimChar == ch) {
	    return true;
	}
    }
    return false;
}

/*
 *----------------------------------------------------------------------
 *
 * KivTrimLeft / KivTrimRight --
 *
 *	The number of bytes to remove from the start / end of a string so
 *	that it no longer begins / ends with a character of the trim set.
 *	Both strings must be NUL-terminated at the given lengths.
 *
 *----------------------------------------------------------------------
 */

int
KivTrimLeft(const char *bytes, int numBytes, const char *trim, int numTrim)
{
    if (bytes[numBytes] != '\0' || trim[numTrim] != '\0') {
	Kiv_Panic("KivTrimLeft works only on null-terminated strings");
    }

    const char *p = bytes;
    const char *end = bytes + numBytes;
    while (p < end) {
	Kiv_UniChar ch;
	int len = Kiv_UtfToUniChar(p, &ch);

	if (!InTrimSet(ch, trim, numTrim)) {
	    break;
	}
	p += len;
    }
    return (int) (p - bytes);
}

int
KivTrimRight(const char *bytes, int numBytes, const char *trim, int numTrim)
{
    if (bytes[numBytes] != '\0' || trim[numTrim] != '\0') {
	Kiv_Panic("KivTrimRight works only on null-terminated strings");
    }

    const char *p = bytes + numBytes;
    while (p > bytes) {
	const char *q = Kiv_UtfPrev(p, bytes);
	Kiv_UniChar ch;

	Kiv_UtfToUniChar(q, &ch);
	if (!InTrimSet(ch, trim, numTrim)) {
	    break;
	}
	p = q;
    }
    return (int) (bytes + numBytes - p);
}

/*
 *----------------------------------------------------------------------
 *
 * TrimConcatWord --
 *
 *	Trims the concatenation white space from both ends of a word; a
 *	blank right after a trailing backslash is kept, since the backslash
 *	escapes it. Returns the start of what remains and its length.
 *
 *----------------------------------------------------------------------
 */

static const char *
TrimConcatWord(const char *element, int *lengthPtr)
{
    int length = *lengthPtr;
    int trim = KivTrimLeft(element, length, CONCAT_WS, CONCAT_WS_SIZE);

    element += trim;
    length -= trim;
    trim = KivTrimRight(element, length, CONCAT_WS, CONCAT_WS_SIZE);
    if (trim > 0 && trim < length && element[length - trim - 1] == '\\') {
	trim--;
    }
    *lengthPtr = length - trim;
    return element;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_Concat --
 *
 *	Joins NUL-terminated words, each trimmed of white space, with single
 *	spaces into one new heap string; empty words are skipped.
 *
 *----------------------------------------------------------------------
 */

char *
Kiv_Concat(int argc, const char *const *argv)
{
    long long bytesNeeded = 0;

    for (int i = 0; i < argc; i++) {
	bytesNeeded += (long long) strlen(argv[i]) + 1;
	if (bytesNeeded > INT_MAX) {
	    Kiv_Panic("Kiv_Concat: max size of Kiv value exceeded");
	}
    }

    char *result = Kiv_Alloc((unsigned) bytesNeeded + 1);
    char *p = result;
    for (int i = 0; i < argc; i++) {
	int length = (int) strlen(argv[i]);
	const char *element = TrimConcatWord(argv[i], &length);

	if (length == 0) {
	    continue;
	}
	if (p != result) {
	    *p++ = ' ';
	}
	memcpy(p, element, (size_t) length);
	p += length;
    }
    *p = '\0';
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * IsEmptyString --
 *
 *	Whether a value has a string form and it is empty.
 *
 *----------------------------------------------------------------------
 */

static inline bool
IsEmptyString(Kiv_Obj *objPtr)
{
    return objPtr->bytes != NULL && objPtr->length == 0;
}

/*
 *----------------------------------------------------------------------
 *
 * ConcatLists --
 *
 *	A new list of all the elements of objc lists (empty strings among
 *	them contribute nothing); an empty value when there are none.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Obj *
ConcatLists(int objc, Kiv_Obj *const objv[])
{
    long long total = 0;

    for (int i = 0; i < objc; i++) {
	int count;

	if (!IsEmptyString(objv[i])) {
	    Kiv_ListObjLength(NULL, objv[i], &count);
	    total += count;
	}
    }
    if (total == 0) {
	return Kiv_NewObj();
    }
    if (total > LIST_MAX) {
	Kiv_Panic("max length of a Kiv list (%d elements) exceeded",
		LIST_MAX);
    }

    Kiv_Obj **elements =
	    (Kiv_Obj **) Kiv_Alloc((unsigned) (total * sizeof(Kiv_Obj *)));
    Kiv_Obj **dst = elements;
    for (int i = 0; i < objc; i++) {
	int count;
	Kiv_Obj **objvPtr;

	if (!IsEmptyString(objv[i])) {
	    Kiv_ListObjGetElements(NULL, objv[i], &count, &objvPtr);
	    memcpy(dst, objvPtr, (size_t) count * sizeof(Kiv_Obj *));
	    dst += count;
	}
    }

    Kiv_Obj *resultPtr = Kiv_NewListObj((int) total, elements);
    Kiv_Free((char *) elements);
    return resultPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ConcatObj --
 *
 *	Joins values. When every value with a non-empty string is a list
 *	whose string form is absent or canonical, the result is the list of
 *	all their elements, built without parsing. Otherwise it is the
 *	string join of Kiv_Concat, in a buffer sized for the whole result up
 *	front when possible.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
Kiv_ConcatObj(int objc, Kiv_Obj *const objv[])
{
    bool allLists = true;

    for (int i = 0; i < objc && allLists; i++) {
	allLists = IsEmptyString(objv[i]) || KivListObjIsCanonical(objv[i]);
    }
    if (allLists) {
	return ConcatLists(objc, objv);
    }

    long long bytesNeeded = 0;
    for (int i = 0; i < objc; i++) {
	int length;

	(void) Kiv_GetStringFromObj(objv[i], &length);
	bytesNeeded += (long long) length + 1;
    }

    Kiv_Obj *resultPtr = Kiv_NewObj();
    if (bytesNeeded <= INT_MAX
	    && Kiv_AttemptSetObjLength(resultPtr, (int) bytesNeeded)) {
	Kiv_SetObjLength(resultPtr, 0);
    }
    for (int i = 0; i < objc; i++) {
	int length;
	const char *bytes = Kiv_GetStringFromObj(objv[i], &length);
	const char *element = TrimConcatWord(bytes, &length);

	if (length == 0) {
	    continue;
	}
	if (resultPtr->length > 0) {
	    Kiv_AppendToObj(resultPtr, " ", 1);
	}
	Kiv_AppendToObj(resultPtr, element, length);
    }
    return resultPtr;
}
