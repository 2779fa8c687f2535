/*
 * kivCmdMZ.cpp --
 *
 *	Built-in commands M to Z: `split` and the `string` family, whose 22
 *	subcommands work on the cached 16-bit character arrays of the string
 *	layer where positions are character indices. Each subcommand is
 *	written as the command an ensemble calls (its first word is the
 *	subcommand's own). This file also creates the `string` ensemble in
 *	an interpreter. It ends with the control-flow and evaluation
 *	commands of these letters: the subcommands of ::kiv::prefix,
 *	`rename`, `subst`, `switch`, `time`, `try` and `while`; those that
 *	evaluate scripts run them through the callback stack.
 */

#include "kivInt.h"

#include <limits.h>
#include <string.h>
#include <sys/time.h>

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SplitObjCmd --
 *
 *	`split string ?splitChars?`: the pieces of the string between the
 *	separator characters (by default space, newline, tab and carriage
 *	return). An empty set makes every character an element, one value
 *	shared by all equal characters.
 *
 *----------------------------------------------------------------------
 */

static void
AppendPiece(Kiv_Obj *listPtr, const char *start, const char *end)
{
    Kiv_ListObjAppendElement(NULL, listPtr,
	    Kiv_NewStringObj(start, (int) (end - start)));
}

static void
SplitEachChar(Kiv_Obj *listPtr, const char *p, const char *end)
{
    Kiv_HashTable charTable;

    Kiv_InitHashTable(&charTable, KIV_ONE_WORD_KEYS);
    while (p < end) {
	Kiv_UniChar ch;
	int length = Kiv_UtfToUniChar(p, &ch);
	int isNew;
	Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&charTable, INT2PTR(ch),
		&isNew);

	if (isNew) {
	    Kiv_SetHashValue(hPtr, Kiv_NewStringObj(p, length));
	}
	Kiv_ListObjAppendElement(NULL, listPtr,
		(Kiv_Obj *) Kiv_GetHashValue(hPtr));
	p += length;
    }
    Kiv_DeleteHashTable(&charTable);
}

static void
SplitAtByte(Kiv_Obj *listPtr, const char *p, const char *end, char splitByte)
{
    const char *q;

    while ((q = (const char *) memchr(p, splitByte, (size_t) (end - p)))
	    != NULL) {
	AppendPiece(listPtr, p, q);
	p = q + 1;
    }
    AppendPiece(listPtr, p, end);
}

static void
SplitAtChars(Kiv_Obj *listPtr, const char *p, const char *end,
	const char *splitChars, int splitLength)
{
    const char *elementStart = p, *splitEnd = splitChars + splitLength;

    while (p < end) {
	Kiv_UniChar ch;
	int length = Kiv_UtfToUniChar(p, &ch);

	for (const char *q = splitChars; q < splitEnd; ) {
	    Kiv_UniChar splitChar;

	    q += Kiv_UtfToUniChar(q, &splitChar);
	    if (ch == splitChar) {
		AppendPiece(listPtr, elementStart, p);
		elementStart = p + length;
		break;
	    }
	}
	p += length;
    }
    AppendPiece(listPtr, elementStart, end);
}

int
Kiv_SplitObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    const char *splitChars = " \n\t\r";
    int splitLength = 4, length;

    if (objc < 2 || objc > 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "string ?splitChars?");
	return KIV_ERROR;
    }
    if (objc == 3) {
	splitChars = Kiv_GetStringFromObj(objv[2], &splitLength);
    }
    const char *string = Kiv_GetStringFromObj(objv[1], &length);
    const char *end = string + length;

    Kiv_Obj *listPtr = Kiv_NewObj();
    if (length > 0 && splitLength == 0) {
	SplitEachChar(listPtr, string, end);
    } else if (length > 0 && splitLength == 1) {
	SplitAtByte(listPtr, string, end, splitChars[0]);
    } else if (length > 0) {
	SplitAtChars(listPtr, string, end, splitChars, splitLength);
    }
    Kiv_SetObjResult(interp, listPtr);
    return KIV_OK;
}

/* ------------------------------------------------------------------------
 * The `string` subcommands. Each receives its own name as objv[0].
 */

/*
 * "bad option" for the options of compare, equal, map and match, with the
 * choices given.
 */

static int
BadOption(Kiv_Interp *interp, Kiv_Obj *optionPtr, const char *choices)
{
    const char *word = Kiv_GetString(optionPtr);

    Kiv_SetObjResult(interp, Kiv_ObjPrintf("bad option \"%s\": must be %s",
	    word, choices));
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "INDEX", "option", word,
	    (char *) NULL);
    return KIV_ERROR;
}

/*
 * Whether a word is an abbreviation, at least two characters long, of an
 * option name.
 */

static bool
IsOptionPrefix(Kiv_Obj *wordPtr, const char *option)
{
    int length;
    const char *word = Kiv_GetStringFromObj(wordPtr, &length);

    return length > 1 && strncmp(word, option, (size_t) length) == 0;
}

/*
 * The -nocase word of map and match (four words).
 */

static int
NocaseOption(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	int *nocasePtr)
{
    *nocasePtr = 0;
    if (objc == 4) {
	if (!IsOptionPrefix(objv[1], "-nocase")) {
	    return BadOption(interp, objv[1], "-nocase");
	}
	*nocasePtr = 1;
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringBytesCmd / StringLenCmd --
 *
 *	`string bytelength string`, `string length string`.
 *
 *----------------------------------------------------------------------
 */

static int
StringBytesCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int length;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "string");
	return KIV_ERROR;
    }
    Kiv_GetStringFromObj(objv[1], &length);
    Kiv_SetObjResult(interp, Kiv_NewIntObj(length));
    return KIV_OK;
}

static int
StringLenCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "string");
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(Kiv_GetCharLength(objv[1])));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringCmpCmd / StringEqualCmd --
 *
 *	`string compare ?-nocase? ?-length int? string1 string2` and `string
 *	equal` with the same arguments.
 *
 *----------------------------------------------------------------------
 */

static int
CompareOptions(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	int *nocasePtr, int *reqLengthPtr)
{
    *nocasePtr = 0;
    *reqLengthPtr = -1;
    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"?-nocase? ?-length int? string1 string2");
	return KIV_ERROR;
    }
    for (int i = 1; i < objc - 2; i++) {
	if (IsOptionPrefix(objv[i], "-nocase")) {
	    *nocasePtr = 1;
	} else if (IsOptionPrefix(objv[i], "-length")) {
	    if (i + 1 >= objc - 2) {
		Kiv_WrongNumArgs(interp, 1, objv,
			"?-nocase? ?-length int? string1 string2");
		return KIV_ERROR;
	    }
	    if (Kiv_GetIntFromObj(interp, objv[++i], reqLengthPtr) != KIV_OK) {
		return KIV_ERROR;
	    }
	} else {
	    return BadOption(interp, objv[i], "-nocase or -length");
	}
    }
    return KIV_OK;
}

/*
 * Compares the first min(length1, length2, limit) units with cmp; when they
 * agree and the limit was not reached, the shorter string is first.
 */

template <typename Unit, typename Compare>
static int
CompareCounted(const Unit *s1, int length1, const Unit *s2, int length2,
	int reqLength, Compare cmp)
{
    int length = (length1 < length2) ? length1 : length2;

    if (reqLength > 0 && reqLength < length) {
	length = reqLength;
    } else if (reqLength < 0) {
	reqLength = length + 1;
    }

    int match = cmp(s1, s2, (unsigned long) length);
    if (match == 0 && reqLength > length) {
	match = length1 - length2;
    }
    return (match > 0) - (match < 0);
}

/*
 * Compares two strings: two pure byte arrays as bytes (unless ignoring
 * case), two "string" values as character arrays, anything else as UTF-8,
 * byte-wise without limit or case folding, character-wise otherwise.
 */

static int
StringCompare(Kiv_Obj *value1Ptr, Kiv_Obj *value2Ptr, int nocase,
	int reqLength)
{
    int length1, length2;

    if (reqLength == 0 || value1Ptr == value2Ptr) {
	return 0;
    }
    if (!nocase && KivIsPureByteArray(value1Ptr)
	    && KivIsPureByteArray(value2Ptr)) {
	const unsigned char *b1 = Kiv_GetByteArrayFromObj(value1Ptr, &length1);
	const unsigned char *b2 = Kiv_GetByteArrayFromObj(value2Ptr, &length2);

	return CompareCounted(b1, length1, b2, length2, reqLength,
		[](const unsigned char *a, const unsigned char *b,
			unsigned long n) {
		    return memcmp(a, b, n);
		});
    }
    if (value1Ptr->typePtr == &kivStringType
	    && value2Ptr->typePtr == &kivStringType) {
	const Kiv_UniChar *u1 = Kiv_GetUnicodeFromObj(value1Ptr, &length1);
	const Kiv_UniChar *u2 = Kiv_GetUnicodeFromObj(value2Ptr, &length2);

	return CompareCounted(u1, length1, u2, length2, reqLength,
		nocase ? Kiv_UniCharNcasecmp : Kiv_UniCharNcmp);
    }

    const char *s1 = Kiv_GetStringFromObj(value1Ptr, &length1);
    const char *s2 = Kiv_GetStringFromObj(value2Ptr, &length2);
    if (reqLength < 0 && !nocase) {
	return CompareCounted(s1, length1, s2, length2, reqLength,
		KivpUtfNcmp2);
    }
    return CompareCounted(s1, Kiv_NumUtfChars(s1, length1), s2,
	    Kiv_NumUtfChars(s2, length2), reqLength,
	    nocase ? Kiv_UtfNcasecmp : Kiv_UtfNcmp);
}

static int
StringCmpCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int nocase, reqLength;

    if (CompareOptions(interp, objc, objv, &nocase, &reqLength) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(StringCompare(objv[objc - 2],
	    objv[objc - 1], nocase, reqLength)));
    return KIV_OK;
}

static int
StringEqualCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int nocase, reqLength;

    if (CompareOptions(interp, objc, objv, &nocase, &reqLength) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(StringCompare(objv[objc - 2],
	    objv[objc - 1], nocase, reqLength) == 0));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringFirstCmd / StringLastCmd --
 *
 *	`string first needleString haystackString ?startIndex?` and `string
 *	last` with the same arguments: the character index of the first
 *	occurrence at or after the start, of the last one ending at or
 *	before the index; -1 when there is none.
 *
 *----------------------------------------------------------------------
 */

/*
 * Parses the optional index word (after the character count is known, as
 * the word may be the haystack itself).
 */

static int
SearchArgs(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	int *haystackLengthPtr, int *indexPtr)
{
    if (objc < 3 || objc > 4) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"needleString haystackString ?startIndex?");
	return KIV_ERROR;
    }
    *haystackLengthPtr = Kiv_GetCharLength(objv[2]);
    *indexPtr = -1;
    if (objc == 4) {
	return KivGetIntForIndex(interp, objv[3], *haystackLengthPtr - 1,
		indexPtr);
    }
    return KIV_OK;
}

static inline bool
MatchesAt(const Kiv_UniChar *p, const Kiv_UniChar *needle, int needleLength)
{
    return *p == *needle && memcmp(p, needle,
	    (size_t) needleLength * sizeof(Kiv_UniChar)) == 0;
}

/*
 * The UTF-8 form of a value of numChars characters when each of them is a
 * single byte: its byte positions are then character positions, and its
 * bytes are the characters' values. NULL for any other value, including
 * one that has only its character array.
 */

static inline const char *
SingleByteForm(Kiv_Obj *objPtr, int numChars)
{
    return (objPtr->bytes != NULL && objPtr->length == numChars)
	    ? objPtr->bytes : NULL;
}

/*
 * The position of the first occurrence of a needle of needleLength
 * characters in the haystack at or after start (a needle no longer than
 * the rest), or -1. Strings of single-byte characters are searched as
 * bytes, without building character arrays.
 */

static int
FindFirst(Kiv_Obj *needlePtr, Kiv_Obj *haystackPtr, int haystackLength,
	int start)
{
    int needleLength = Kiv_GetCharLength(needlePtr);
    const char *needleBytes = SingleByteForm(needlePtr, needleLength);
    const char *haystackBytes = SingleByteForm(haystackPtr, haystackLength);

    if (needleLength == 0 || needleLength > haystackLength - start) {
	return -1;
    }
    if (needleBytes != NULL && haystackBytes != NULL) {
	const char *found = (const char *) memmem(haystackBytes + start,
		(size_t) (haystackLength - start), needleBytes,
		(size_t) needleLength);

	return (found == NULL) ? -1 : (int) (found - haystackBytes);
    }
    const Kiv_UniChar *needle = Kiv_GetUnicodeFromObj(needlePtr, NULL);
    const Kiv_UniChar *haystack = Kiv_GetUnicodeFromObj(haystackPtr, NULL);
    for (int i = start; i <= haystackLength - needleLength; i++) {
	if (MatchesAt(haystack + i, needle, needleLength)) {
	    return i;
	}
    }
    return -1;
}

/*
 * The position of the last occurrence of the needle that ends before
 * limit, or -1; byte strings as in FindFirst.
 */

static int
FindLast(Kiv_Obj *needlePtr, Kiv_Obj *haystackPtr, int haystackLength,
	int limit)
{
    int needleLength = Kiv_GetCharLength(needlePtr);
    const char *needleBytes = SingleByteForm(needlePtr, needleLength);
    const char *haystackBytes = SingleByteForm(haystackPtr, haystackLength);

    if (needleLength == 0 || needleLength > haystackLength) {
	return -1;
    }
    if (needleBytes != NULL && haystackBytes != NULL) {
	for (int i = limit - needleLength; i >= 0; i--) {
	    const char *p = (const char *) memrchr(haystackBytes,
		    needleBytes[0], (size_t) i + 1);

	    if (p == NULL) {
		break;
	    }
	    i = (int) (p - haystackBytes);
	    if (memcmp(p, needleBytes, (size_t) needleLength) == 0) {
		return i;
	    }
	}
	return -1;
    }
    const Kiv_UniChar *needle = Kiv_GetUnicodeFromObj(needlePtr, NULL);
    const Kiv_UniChar *haystack = Kiv_GetUnicodeFromObj(haystackPtr, NULL);
    for (int i = limit - needleLength; i >= 0; i--) {
	if (MatchesAt(haystack + i, needle, needleLength)) {
	    return i;
	}
    }
    return -1;
}

static int
StringFirstCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int haystackLength, start, result = -1;

    if (SearchArgs(interp, objc, objv, &haystackLength, &start) != KIV_OK) {
	return KIV_ERROR;
    }
    start = (objc == 3 || start < 0) ? 0 : start;
    if (start < haystackLength) {
	result = FindFirst(objv[1], objv[2], haystackLength, start);
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(result));
    return KIV_OK;
}

static int
StringLastCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int haystackLength, last, result = -1;

    if (SearchArgs(interp, objc, objv, &haystackLength, &last) != KIV_OK) {
	return KIV_ERROR;
    }
    if (objc == 3 || last >= 0) {
	int limit = (objc == 3 || last >= haystackLength) ? haystackLength
		: last + 1;

	result = FindLast(objv[1], objv[2], haystackLength, limit);
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(result));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringIndexCmd / StringRangeCmd --
 *
 *	`string index string charIndex` (a byte of a pure byte array stays a
 *	byte array), `string range string first last`.
 *
 *----------------------------------------------------------------------
 */

static int
StringIndexCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int index;

    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "string charIndex");
	return KIV_ERROR;
    }
    int length = Kiv_GetCharLength(objv[1]);
    if (KivGetIntForIndex(interp, objv[2], length - 1, &index) != KIV_OK) {
	return KIV_ERROR;
    }
    if (index < 0 || index >= length) {
	Kiv_SetObjResult(interp, Kiv_NewObj());
	return KIV_OK;
    }
    if (KivIsPureByteArray(objv[1])) {
	const unsigned char *bytes = Kiv_GetByteArrayFromObj(objv[1], NULL);

	Kiv_SetObjResult(interp, Kiv_NewByteArrayObj(bytes + index, 1));
	return KIV_OK;
    }

    char buffer[KIV_UTF_MAX];
    int numBytes = Kiv_UniCharToUtf(Kiv_GetUniChar(objv[1], index), buffer);
    Kiv_SetObjResult(interp, Kiv_NewStringObj(buffer, numBytes));
    return KIV_OK;
}

/*
 * Parses the first and last indices at objv[2] and objv[3] against a
 * string of length characters.
 */

static int
RangeArgs(Kiv_Interp *interp, Kiv_Obj *const objv[], int length,
	int *firstPtr, int *lastPtr)
{
    if (KivGetIntForIndex(interp, objv[2], length - 1, firstPtr) != KIV_OK
	    || KivGetIntForIndex(interp, objv[3], length - 1, lastPtr)
		!= KIV_OK) {
	return KIV_ERROR;
    }
    return KIV_OK;
}

static int
StringRangeCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int first, last;

    if (objc != 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "string first last");
	return KIV_ERROR;
    }
    int length = Kiv_GetCharLength(objv[1]);
    if (RangeArgs(interp, objv, length, &first, &last) != KIV_OK) {
	return KIV_ERROR;
    }
    first = (first < 0) ? 0 : first;
    last = (last >= length) ? length - 1 : last;
    Kiv_SetObjResult(interp, (first <= last)
	    ? Kiv_GetRange(objv[1], first, last) : Kiv_NewObj());
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringRptCmd --
 *
 *	`string repeat string count`, built as one byte string.
 *
 *----------------------------------------------------------------------
 */

static int
StringRptCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int count, length;

    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "string count");
	return KIV_ERROR;
    }
    if (Kiv_GetIntFromObj(interp, objv[2], &count) != KIV_OK) {
	return KIV_ERROR;
    }
    if (count == 1) {
	Kiv_SetObjResult(interp, objv[1]);
	return KIV_OK;
    }
    const char *string = Kiv_GetStringFromObj(objv[1], &length);
    if (count <= 0 || length == 0) {
	Kiv_SetObjResult(interp, Kiv_NewObj());
	return KIV_OK;
    }

    long long total = (long long) length * count;
    if (total > INT_MAX) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("result exceeds max size for a "
		"Kiv value (%d bytes)", INT_MAX));
	Kiv_SetErrorCode(interp, "KIV", "MEMORY", (char *) NULL);
	return KIV_ERROR;
    }
    char *bytes = Kiv_AttemptAlloc((unsigned) total + 1);
    if (bytes == NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("string size overflow, out of "
		"memory allocating %u bytes", (unsigned) total + 1));
	Kiv_SetErrorCode(interp, "KIV", "MEMORY", (char *) NULL);
	return KIV_ERROR;
    }

    /*
     * The first copy, then doubling what is already there.
     */

    memcpy(bytes, string, (size_t) length);
    for (long long done = length; done < total; ) {
	long long chunk = (done < total - done) ? done : total - done;

	memcpy(bytes + done, bytes, (size_t) chunk);
	done += chunk;
    }
    bytes[total] = '\0';

    Kiv_Obj *resultPtr = Kiv_NewObj();
    resultPtr->bytes = bytes;
    resultPtr->length = (int) total;
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringRplcCmd / StringRevCmd --
 *
 *	`string replace string first last ?string?`, `string reverse
 *	string`.
 *
 *----------------------------------------------------------------------
 */

static int
StringRplcCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int first, last;

    if (objc < 4 || objc > 5) {
	Kiv_WrongNumArgs(interp, 1, objv, "string first last ?string?");
	return KIV_ERROR;
    }
    int length = Kiv_GetCharLength(objv[1]);
    if (RangeArgs(interp, objv, length, &first, &last) != KIV_OK) {
	return KIV_ERROR;
    }
    if (last < first || last < 0 || first > length - 1) {
	Kiv_SetObjResult(interp, objv[1]);
	return KIV_OK;
    }
    first = (first < 0) ? 0 : first;
    last = (last >= length) ? length - 1 : last;

    const Kiv_UniChar *ustring = Kiv_GetUnicodeFromObj(objv[1], &length);
    Kiv_Obj *resultPtr = Kiv_NewUnicodeObj(ustring, first);
    if (objc == 5) {
	Kiv_AppendObjToObj(resultPtr, objv[4]);
    }
    if (last < length - 1) {
	/* The replacement may have been the string itself: fetch again. */
	ustring = Kiv_GetUnicodeFromObj(objv[1], &length);
	Kiv_AppendUnicodeToObj(resultPtr, ustring + last + 1,
		length - last - 1);
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

static int
StringRevCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "string");
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, KivStringObjReverse(objv[1]));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringLowerCmd / StringUpperCmd / StringTitleCmd --
 *
 *	`string tolower string ?first? ?last?` and the same for toupper and
 *	totitle: the whole string, or only the characters first..last,
 *	converted. The conversions never lengthen the UTF-8 form, so they
 *	work in place on a fresh copy.
 *
 *----------------------------------------------------------------------
 */

typedef int (CaseConverter)(char *bytes);

static int
CaseCommand(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	CaseConverter *convert)
{
    int first = 0, last, numBytes;

    if (objc < 2 || objc > 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "string ?first? ?last?");
	return KIV_ERROR;
    }
    int length = Kiv_GetCharLength(objv[1]);
    last = length - 1;
    if (objc > 2) {
	if (KivGetIntForIndex(interp, objv[2], length - 1, &first) != KIV_OK) {
	    return KIV_ERROR;
	}
	first = (first < 0) ? 0 : first;
	last = first;
	if (objc == 4 && KivGetIntForIndex(interp, objv[3], length - 1, &last)
		!= KIV_OK) {
	    return KIV_ERROR;
	}
	last = (last >= length) ? length - 1 : last;
    }
    if (last < first) {
	Kiv_SetObjResult(interp, objv[1]);
	return KIV_OK;
    }

    const char *string = Kiv_GetStringFromObj(objv[1], &numBytes);
    const char *start = Kiv_UtfAtIndex(string, first);
    const char *end = Kiv_UtfAtIndex(start, last - first + 1);
    int prefix = (int) (start - string);
    Kiv_Obj *resultPtr = Kiv_NewStringObj(string, (int) (end - string));
    int converted = convert(Kiv_GetString(resultPtr) + prefix);

    Kiv_SetObjLength(resultPtr, prefix + converted);
    Kiv_AppendToObj(resultPtr, end, numBytes - (int) (end - string));
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

static int
StringLowerCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return CaseCommand(interp, objc, objv, Kiv_UtfToLower);
}

static int
StringUpperCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return CaseCommand(interp, objc, objv, Kiv_UtfToUpper);
}

static int
StringTitleCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return CaseCommand(interp, objc, objv, Kiv_UtfToTitle);
}

/*
 *----------------------------------------------------------------------
 *
 * StringTrimCmd / StringTrimLCmd / StringTrimRCmd --
 *
 *	`string trim string ?chars?` and trimleft, trimright: remove the
 *	characters of the set from both ends, the start, the end.
 *
 *----------------------------------------------------------------------
 */

/*
 * The default set: the white space and separator characters, U+0000 among
 * them (as the internal form writes it).
 */

static const char defaultTrimChars[] =
	"\x09\x0A\x0B\x0C\x0D\x20"		/* ASCII white space. */
	"\xC0\x80"				/* U+0000 */
	"\xC2\x85\xC2\xA0"			/* U+0085, U+00A0 */
	"\xE1\x9A\x80\xE1\xA0\x8E"		/* U+1680, U+180E */
	"\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83"
	"\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87"
	"\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\x8B"
						/* U+2000 - U+200B */
	"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"	/* U+2028, U+2029, U+202F */
	"\xE2\x81\x9F\xE2\x81\xA0"		/* U+205F, U+2060 */
	"\xE3\x80\x80\xEF\xBB\xBF";		/* U+3000, U+FEFF */

#define TRIM_LEFT	1
#define TRIM_RIGHT	2

static int
TrimCommand(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], int sides)
{
    const char *trimChars = defaultTrimChars;
    int trimLength = (int) sizeof(defaultTrimChars) - 1, length;

    if (objc < 2 || objc > 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "string ?chars?");
	return KIV_ERROR;
    }
    if (objc == 3) {
	trimChars = Kiv_GetStringFromObj(objv[2], &trimLength);
    }
    const char *string = Kiv_GetStringFromObj(objv[1], &length);
    int left = (sides & TRIM_LEFT)
	    ? KivTrimLeft(string, length, trimChars, trimLength) : 0;
    int right = (sides & TRIM_RIGHT)
	    ? KivTrimRight(string + left, length - left, trimChars, trimLength)
	    : 0;

    Kiv_SetObjResult(interp, (left + right == 0) ? objv[1]
	    : Kiv_NewStringObj(string + left, length - left - right));
    return KIV_OK;
}

static int
StringTrimCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return TrimCommand(interp, objc, objv, TRIM_LEFT | TRIM_RIGHT);
}

static int
StringTrimLCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return TrimCommand(interp, objc, objv, TRIM_LEFT);
}

static int
StringTrimRCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return TrimCommand(interp, objc, objv, TRIM_RIGHT);
}

/*
 *----------------------------------------------------------------------
 *
 * StringStartCmd / StringEndCmd --
 *
 *	`string wordstart string index`, `string wordend string index`: the
 *	bounds of the run of word characters around the index.
 *
 *----------------------------------------------------------------------
 */

static int
WordArgs(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	int *numCharsPtr, int *indexPtr)
{
    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "string index");
	return KIV_ERROR;
    }
    *numCharsPtr = Kiv_GetCharLength(objv[1]);
    return KivGetIntForIndex(interp, objv[2], *numCharsPtr - 1, indexPtr);
}

static int
StringStartCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int numChars, index, cur = 0;

    if (WordArgs(interp, objc, objv, &numChars, &index) != KIV_OK) {
	return KIV_ERROR;
    }
    index = (index >= numChars) ? numChars - 1 : index;
    if (index > 0) {
	const char *string = Kiv_GetString(objv[1]);
	const char *p = Kiv_UtfAtIndex(string, index);

	for (cur = index; cur >= 0; cur--) {
	    Kiv_UniChar ch;

	    Kiv_UtfToUniChar(p, &ch);
	    if (!Kiv_UniCharIsWordChar(ch)) {
		break;
	    }
	    p = Kiv_UtfPrev(p, string);
	}
	if (cur != index) {
	    cur++;
	}
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(cur));
    return KIV_OK;
}

static int
StringEndCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int numChars, index, length, cur;

    if (WordArgs(interp, objc, objv, &numChars, &index) != KIV_OK) {
	return KIV_ERROR;
    }
    index = (index < 0) ? 0 : index;
    if (index < numChars) {
	const char *string = Kiv_GetStringFromObj(objv[1], &length);
	const char *p = Kiv_UtfAtIndex(string, index);
	const char *end = string + length;

	for (cur = index; p < end; cur++) {
	    Kiv_UniChar ch;

	    p += Kiv_UtfToUniChar(p, &ch);
	    if (!Kiv_UniCharIsWordChar(ch)) {
		break;
	    }
	}
	if (cur == index) {
	    cur++;
	}
    } else {
	cur = numChars;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(cur));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringMatchCmd --
 *
 *	`string match ?-nocase? pattern string`: 1 if the glob pattern
 *	matches.
 *
 *----------------------------------------------------------------------
 */

static int
StringMatchCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int nocase;

    if (objc < 3 || objc > 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "?-nocase? pattern string");
	return KIV_ERROR;
    }
    if (NocaseOption(interp, objc, objv, &nocase) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(KivStringMatchObj(objv[objc - 1],
	    objv[objc - 2], nocase)));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringMapCmd --
 *
 *	`string map ?-nocase? charMap string`: replaces every occurrence of
 *	each key by its value, scanning once; at each position the first key
 *	in map order that matches wins.
 *
 *----------------------------------------------------------------------
 */

/*
 * MapString --
 *
 *	A key or value of the map as characters, for the scan.
 */

struct MapString {
    const Kiv_UniChar *chars;		/* The characters (the value's own
					 * array). */
    int length;				/* Their count. */
};

/*
 * The map's words: a dictionary without string form gives its pairs in
 * order (into a stack block *pairsPtr that the caller frees), anything
 * else is read as a list.
 */

static int
MapElements(Kiv_Interp *interp, Kiv_Obj *mapPtr, int *countPtr,
	Kiv_Obj ***elementsPtr, Kiv_Obj ***pairsPtr)
{
    *pairsPtr = NULL;
    if (mapPtr->typePtr != &kivDictType || mapPtr->bytes != NULL) {
	return Kiv_ListObjGetElements(interp, mapPtr, countPtr, elementsPtr);
    }

    Kiv_DictSearch search;
    Kiv_Obj *keyPtr, *valuePtr;
    int size, done;

    Kiv_DictObjSize(NULL, mapPtr, &size);
    *countPtr = 2 * size;
    if (size == 0) {
	return KIV_OK;
    }
    Kiv_Obj **pairs = (Kiv_Obj **) KivStackAlloc(interp,
	    2 * size * (int) sizeof(Kiv_Obj *));
    int n = 0;
    for (Kiv_DictObjFirst(NULL, mapPtr, &search, &keyPtr, &valuePtr, &done);
	    !done; Kiv_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
	pairs[n++] = keyPtr;
	pairs[n++] = valuePtr;
    }
    *elementsPtr = *pairsPtr = pairs;
    return KIV_OK;
}

static inline bool
KeyMatchesAt(const Kiv_UniChar *p, const MapString *keyPtr,
	Kiv_UniChar lowerFirst, int nocase)
{
    const Kiv_UniChar *key = keyPtr->chars;

    if (*p != key[0] && !(nocase && Kiv_UniCharToLower(*p) == lowerFirst)) {
	return false;
    }
    if (nocase) {
	return Kiv_UniCharNcasecmp(p, key, (unsigned long) keyPtr->length)
		== 0;
    }
    for (int i = 1; i < keyPtr->length; i++) {
	if (p[i] != key[i]) {
	    return false;
	}
    }
    return true;
}

/*
 * KeyStarts --
 *
 *	Which characters may begin a match of some key: a mark for each
 *	character below 256, and whether any character from 256 up may. The
 *	scan tries the keys only where a match may begin.
 */

struct KeyStarts {
    bool low[256];			/* Entry c: a key may match at c. */
    bool wide;				/* A key may match at a character
					 * of 256 or more. */
};

static void
InitKeyStarts(KeyStarts *startsPtr, const MapString *strings,
	const Kiv_UniChar *lowerFirsts, int numPairs, int nocase)
{
    memset(startsPtr->low, 0, sizeof(startsPtr->low));
    startsPtr->wide = nocase != 0;
    for (int c = 0; c < 256; c++) {
	Kiv_UniChar lower = nocase ? Kiv_UniCharToLower((Kiv_UniChar) c) : 0;

	for (int k = 0; k < numPairs; k++) {
	    const MapString *keyPtr = &strings[2 * k];

	    if (keyPtr->length > 0 && (keyPtr->chars[0] == c
		    || (nocase && lower == lowerFirsts[k]))) {
		startsPtr->low[c] = true;
		break;
	    }
	}
    }
    for (int k = 0; k < numPairs; k++) {
	if (strings[2 * k].length > 0 && strings[2 * k].chars[0] >= 256) {
	    startsPtr->wide = true;
	}
    }
}

static inline bool
MayStartKey(const KeyStarts *startsPtr, Kiv_UniChar c)
{
    return (c < 256) ? startsPtr->low[c] : startsPtr->wide;
}

/*
 * MapOutput --
 *
 *	The result of a map as it is produced: short pieces gather in a
 *	chunk on the stack that goes onto the result value when full, so
 *	that the value grows by a few large appends instead of two small
 *	ones per replacement.
 */

#define MAP_CHUNK 512

struct MapOutput {
    Kiv_Obj *resultPtr;			/* The value being built. */
    int used;				/* Characters in chars. */
    Kiv_UniChar chars[MAP_CHUNK];	/* Characters not yet on the value. */
};

static void
FlushMapOutput(MapOutput *outPtr)
{
    Kiv_AppendUnicodeToObj(outPtr->resultPtr, outPtr->chars, outPtr->used);
    outPtr->used = 0;
}

static void
PutMapChars(MapOutput *outPtr, const Kiv_UniChar *chars, int count)
{
    if (count > MAP_CHUNK - outPtr->used) {
	FlushMapOutput(outPtr);
	if (count > MAP_CHUNK) {
	    Kiv_AppendUnicodeToObj(outPtr->resultPtr, chars, count);
	    return;
	}
    }
    memcpy(outPtr->chars + outPtr->used, chars,
	    (size_t) count * sizeof(Kiv_UniChar));
    outPtr->used += count;
}

/*
 * The scan: at each position where a key may begin, the keys (even
 * entries of strings) are tried in order, skipping empty keys and keys
 * longer than the rest.
 */

static Kiv_Obj *
MapChars(const Kiv_UniChar *ustring, int length, const MapString *strings,
	const Kiv_UniChar *lowerFirsts, int numPairs, int nocase)
{
    const Kiv_UniChar *p = ustring, *end = ustring + length;
    MapOutput out;
    KeyStarts starts;

    out.resultPtr = Kiv_NewUnicodeObj(ustring, 0);
    out.used = 0;
    InitKeyStarts(&starts, strings, lowerFirsts, numPairs, nocase);
    for (const Kiv_UniChar *q = ustring; q < end; q++) {
	if (!MayStartKey(&starts, *q)) {
	    continue;
	}
	for (int k = 0; k < numPairs; k++) {
	    const MapString *keyPtr = &strings[2 * k];

	    if (keyPtr->length == 0 || keyPtr->length > end - q
		    || !KeyMatchesAt(q, keyPtr, lowerFirsts[k], nocase)) {
		continue;
	    }
	    PutMapChars(&out, p, (int) (q - p));
	    PutMapChars(&out, strings[2 * k + 1].chars,
		    strings[2 * k + 1].length);
	    p = q + keyPtr->length;
	    q = p - 1;
	    break;
	}
    }
    PutMapChars(&out, p, (int) (end - p));
    FlushMapOutput(&out);
    return out.resultPtr;
}

static int
StringMapCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj **mapElemv, **pairs;
    int nocase, mapElemc, length;

    if (objc < 3 || objc > 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "?-nocase? charMap string");
	return KIV_ERROR;
    }
    if (NocaseOption(interp, objc, objv, &nocase) != KIV_OK
	    || MapElements(interp, objv[objc - 2], &mapElemc, &mapElemv,
		&pairs) != KIV_OK) {
	return KIV_ERROR;
    }
    if (mapElemc == 0 || (mapElemc & 1)) {
	if (pairs != NULL) {
	    KivStackFree(interp, pairs);
	}
	if (mapElemc == 0) {
	    Kiv_SetObjResult(interp, objv[objc - 1]);
	    return KIV_OK;
	}
	Kiv_SetObjResult(interp, Kiv_NewStringObj("char map list unbalanced",
		-1));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "MAP", "UNBALANCED",
		(char *) NULL);
	return KIV_ERROR;
    }

    /*
     * Reading the string's characters would take away the list form of a
     * map that is the very same value: work on a copy then.
     */

    Kiv_Obj *sourcePtr = (objv[objc - 1] == objv[objc - 2])
	    ? Kiv_DuplicateObj(objv[objc - 1]) : objv[objc - 1];
    Kiv_IncrRefCount(sourcePtr);
    const Kiv_UniChar *ustring = Kiv_GetUnicodeFromObj(sourcePtr, &length);

    int numPairs = mapElemc / 2;
    MapString *strings = (MapString *) KivStackAlloc(interp,
	    mapElemc * (int) sizeof(MapString));
    Kiv_UniChar *lowerFirsts = (Kiv_UniChar *) KivStackAlloc(interp,
	    numPairs * (int) sizeof(Kiv_UniChar));
    for (int i = 0; i < mapElemc; i++) {
	strings[i].chars = Kiv_GetUnicodeFromObj(mapElemv[i],
		&strings[i].length);
	if (!(i & 1)) {
	    lowerFirsts[i / 2] = Kiv_UniCharToLower(strings[i].chars[0]);
	}
    }

    if (length == 0) {
	Kiv_SetObjResult(interp, Kiv_NewObj());
    } else if (numPairs == 1 && (strings[0].length == 0
	    || strings[0].length > length)) {
	Kiv_SetObjResult(interp, sourcePtr);
    } else {
	Kiv_SetObjResult(interp, MapChars(ustring, length, strings,
		lowerFirsts, numPairs, nocase));
    }
    KivStackFree(interp, lowerFirsts);
    KivStackFree(interp, strings);
    if (pairs != NULL) {
	KivStackFree(interp, pairs);
    }
    Kiv_DecrRefCount(sourcePtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * StringIsCmd --
 *
 *	`string is class ?-strict? ?-failindex var? str`: 1 if the string
 *	belongs to the class, else 0 with the position of the first failure
 *	stored in the variable.
 *
 *----------------------------------------------------------------------
 */

static const char *const isClasses[] = {
    "alnum", "alpha", "ascii", "control", "boolean", "digit", "double",
    "entier", "false", "graph", "integer", "list", "lower", "print",
    "punct", "space", "true", "upper", "wideinteger", "wordchar", "xdigit",
    NULL
};

enum IsClass {
    STR_IS_ALNUM, STR_IS_ALPHA, STR_IS_ASCII, STR_IS_CONTROL, STR_IS_BOOL,
    STR_IS_DIGIT, STR_IS_DOUBLE, STR_IS_ENTIER, STR_IS_FALSE, STR_IS_GRAPH,
    STR_IS_INT, STR_IS_LIST, STR_IS_LOWER, STR_IS_PRINT, STR_IS_PUNCT,
    STR_IS_SPACE, STR_IS_TRUE, STR_IS_UPPER, STR_IS_WIDE, STR_IS_WORD,
    STR_IS_XDIGIT
};

typedef int (CharClassProc)(int ch);

static int
IsAsciiChar(int ch)
{
    return ch < 0x80;
}

static int
IsHexDigit(int ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')
	    || (ch >= 'A' && ch <= 'F');
}

/*
 * The character test of each character class, NULL for the other classes.
 */

static CharClassProc *const charClassProcs[] = {
    Kiv_UniCharIsAlnum, Kiv_UniCharIsAlpha, IsAsciiChar, Kiv_UniCharIsControl,
    NULL, Kiv_UniCharIsDigit, NULL, NULL, NULL, Kiv_UniCharIsGraph, NULL,
    NULL, Kiv_UniCharIsLower, Kiv_UniCharIsPrint, Kiv_UniCharIsPunct,
    Kiv_UniCharIsSpace, NULL, Kiv_UniCharIsUpper, NULL, Kiv_UniCharIsWordChar,
    IsHexDigit
};

static_assert(sizeof(charClassProcs) / sizeof(charClassProcs[0])
	== sizeof(isClasses) / sizeof(isClasses[0]) - 1,
	"one test per class");

/*
 * IsRequest --
 *
 *	One `string is` test: its options and the fail index found.
 */

struct IsRequest {
    int strict;				/* "-strict": the empty string fails. */
    bool wantFailIndex;			/* "-failindex" was given. */
    int failIndex;			/* Where the string failed; 0 unless a
					 * test says otherwise. */
};

static int
TestCharClass(Kiv_Obj *objPtr, CharClassProc *proc, IsRequest *reqPtr)
{
    int length;
    const char *p = Kiv_GetStringFromObj(objPtr, &length);
    const char *end = p + length;

    if (length == 0) {
	return !reqPtr->strict;
    }
    for (int i = 0; p < end; i++) {
	Kiv_UniChar ch;

	p += Kiv_UtfToUniChar(p, &ch);
	if (!proc(ch)) {
	    reqPtr->failIndex = i;
	    return 0;
	}
    }
    return 1;
}

static int
TestBoolean(Kiv_Obj *objPtr, int cls, IsRequest *reqPtr)
{
    int length, value;

    if (objPtr->typePtr != &kivBooleanType
	    && objPtr->typePtr != &kivBooleanStringType
	    && KivSetBooleanFromAny(NULL, objPtr) != KIV_OK) {
	Kiv_GetStringFromObj(objPtr, &length);
	return reqPtr->strict ? 0 : (length == 0);
    }
    Kiv_GetBooleanFromObj(NULL, objPtr, &value);
    return (cls == STR_IS_TRUE) ? value : (cls == STR_IS_FALSE) ? !value : 1;
}

/*
 * double and entier: the number parser (flags as given, text allowed after
 * the number) must take the whole string.
 */

static int
TestNumberParse(Kiv_Obj *objPtr, int flags, IsRequest *reqPtr)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
    const char *stop;

    if (length == 0) {
	return !reqPtr->strict;
    }
    if (KivParseNumber(NULL, objPtr, NULL, NULL, -1, &stop, flags)
	    != KIV_OK) {
	return 0;
    }
    if (stop < bytes + length) {
	reqPtr->failIndex = (int) (stop - bytes);
	KivFreeIntRep(objPtr);
	return 0;
    }
    return 1;
}

/*
 * integer and wideinteger after a failed conversion: the integer parse
 * tells where the string failed (-1: it is an integer, too large).
 */

static int
IntegerFailure(Kiv_Obj *objPtr, IsRequest *reqPtr)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
    const char *stop;

    if (length == 0) {
	return !reqPtr->strict;
    }
    if (reqPtr->wantFailIndex) {
	if (KivParseNumber(NULL, objPtr, NULL, NULL, -1, &stop,
		PARSE_INTEGER_ONLY) != KIV_OK) {
	    reqPtr->failIndex = 0;
	} else if (stop == bytes + length) {
	    reqPtr->failIndex = -1;
	} else {
	    reqPtr->failIndex = (int) (stop - bytes);
	    KivFreeIntRep(objPtr);
	}
    }
    return 0;
}

static inline bool
IsListBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/*
 * list: the character index of the element that does not parse, after its
 * leading blanks.
 */

static int
TestList(Kiv_Obj *objPtr, IsRequest *reqPtr)
{
    int count, length;

    if (Kiv_ListObjLength(NULL, objPtr, &count) == KIV_OK) {
	return 1;
    }
    if (!reqPtr->wantFailIndex) {
	return 0;
    }

    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
    const char *p = bytes, *end = bytes + length;
    reqPtr->failIndex = -1;
    while (p < end) {
	const char *elemStart, *next;
	int size, literal;

	if (KivFindElement(NULL, p, (int) (end - p), &elemStart, &next, &size,
		&literal) != KIV_OK) {
	    while (p < end && IsListBlank(*p)) {
		p++;
	    }
	    reqPtr->failIndex = Kiv_NumUtfChars(bytes, (int) (p - bytes));
	    break;
	}
	p = next;
    }
    return 0;
}

static int
TestClass(Kiv_Obj *objPtr, int cls, IsRequest *reqPtr)
{
    const Kiv_ObjType *typePtr = objPtr->typePtr;
    int intValue;
    Kiv_WideInt wideValue;

    if (charClassProcs[cls] != NULL) {
	return TestCharClass(objPtr, charClassProcs[cls], reqPtr);
    }
    switch (cls) {
    case STR_IS_BOOL:
    case STR_IS_TRUE:
    case STR_IS_FALSE:
	return TestBoolean(objPtr, cls, reqPtr);
    case STR_IS_DOUBLE:
	if (typePtr == &kivDoubleType || typePtr == &kivIntType
		|| typePtr == &kivBignumType) {
	    return 1;
	}
	return TestNumberParse(objPtr, 0, reqPtr);
    case STR_IS_ENTIER:
	if (typePtr == &kivIntType || typePtr == &kivBignumType) {
	    return 1;
	}
	return TestNumberParse(objPtr, PARSE_INTEGER_ONLY, reqPtr);
    case STR_IS_INT:
	return (Kiv_GetIntFromObj(NULL, objPtr, &intValue) == KIV_OK)
		|| IntegerFailure(objPtr, reqPtr);
    case STR_IS_WIDE:
	return (Kiv_GetWideIntFromObj(NULL, objPtr, &wideValue) == KIV_OK)
		|| IntegerFailure(objPtr, reqPtr);
    default:
	KivAssert(cls == STR_IS_LIST);
	return TestList(objPtr, reqPtr);
    }
}

static int
StringIsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    static const char *const isOptions[] = {"-strict", "-failindex", NULL};
    IsRequest req = {0, false, 0};
    Kiv_Obj *failVarPtr = NULL;
    int cls;

    if (objc < 3 || objc > 6) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"class ?-strict? ?-failindex var? str");
	return KIV_ERROR;
    }
    if (Kiv_GetIndexFromObj(interp, objv[1], isClasses, "class", 0, &cls)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    for (int i = 2; i < objc - 1; i++) {
	int option;

	if (Kiv_GetIndexFromObj(interp, objv[i], isOptions, "option", 0,
		&option) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (option == 0) {
	    req.strict = 1;
	    continue;
	}
	if (i + 1 >= objc - 1) {
	    Kiv_WrongNumArgs(interp, 2, objv, "?-strict? ?-failindex var? str");
	    return KIV_ERROR;
	}
	failVarPtr = objv[++i];
	req.wantFailIndex = true;
    }

    int result = TestClass(objv[objc - 1], cls, &req);
    if (!result && failVarPtr != NULL && Kiv_SetVar2Ex(interp,
	    Kiv_GetString(failVarPtr), NULL, Kiv_NewIntObj(req.failIndex),
	    KIV_LEAVE_ERR_MSG) == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(result));
    return KIV_OK;
}

/*
 * The subcommands of the `string` ensemble, in byte order.
 */

static const EnsembleImplMap stringImplMap[] = {
    {"bytelength",	StringBytesCmd,		KivCompileBasic1ArgCmd, NULL, NULL},
    {"compare",		StringCmpCmd,		KivCompileStringCmpCmd, NULL, NULL},
    {"equal",		StringEqualCmd,		KivCompileStringEqualCmd, NULL, NULL},
    {"first",		StringFirstCmd,		KivCompileStringFirstCmd, NULL, NULL},
    {"index",		StringIndexCmd,		KivCompileStringIndexCmd, NULL, NULL},
    {"is",		StringIsCmd,		NULL, NULL, NULL},
    {"last",		StringLastCmd,		KivCompileStringLastCmd, NULL, NULL},
    {"length",		StringLenCmd,		KivCompileStringLenCmd, NULL, NULL},
    {"map",		StringMapCmd,		KivCompileStringMapCmd, NULL, NULL},
    {"match",		StringMatchCmd,		KivCompileStringMatchCmd, NULL, NULL},
    {"range",		StringRangeCmd,		KivCompileStringRangeCmd, NULL, NULL},
    {"repeat",		StringRptCmd,		KivCompileBasic2ArgCmd, NULL, NULL},
    {"replace",		StringRplcCmd,		NULL, NULL, NULL},
    {"reverse",		StringRevCmd,		KivCompileBasic1ArgCmd, NULL, NULL},
    {"tolower",		StringLowerCmd,		KivCompileBasic1To3ArgCmd, NULL, NULL},
    {"totitle",		StringTitleCmd,		KivCompileBasic1To3ArgCmd, NULL, NULL},
    {"toupper",		StringUpperCmd,		KivCompileBasic1To3ArgCmd, NULL, NULL},
    {"trim",		StringTrimCmd,		KivCompileBasic1Or2ArgCmd, NULL, NULL},
    {"trimleft",	StringTrimLCmd,		KivCompileBasic1Or2ArgCmd, NULL, NULL},
    {"trimright",	StringTrimRCmd,		KivCompileBasic1Or2ArgCmd, NULL, NULL},
    {"wordend",		StringEndCmd,		KivCompileBasic2ArgCmd, NULL, NULL},
    {"wordstart",	StringStartCmd,		KivCompileBasic2ArgCmd, NULL, NULL},
    {NULL,		NULL,			NULL, NULL, NULL}
};

/*
 *----------------------------------------------------------------------
 *
 * KivInitListStringCmds --
 *
 *	Creates the `string` ensemble in an interpreter (the list commands
 *	are rows of the built-in table).
 *
 *----------------------------------------------------------------------
 */

void
KivInitListStringCmds(Kiv_Interp *interp)
{
    KivMakeEnsemble(interp, "string", stringImplMap);
}

/*
 *======================================================================
 *
 * Control flow and evaluation: `::kiv::prefix`, `rename`, `subst`,
 * `switch`, `time`, `try` and `while`.
 *
 *======================================================================
 */

/*
 *----------------------------------------------------------------------
 *
 * KivPrefixMatchCmd / KivPrefixAllCmd / KivPrefixLongestCmd --
 *
 *	The subcommands of ::kiv::prefix over a table given as a list:
 *	`match ?-exact? ?-message string? ?-error options? table string`
 *	matches a word as keywords are matched, `all table string` lists the
 *	entries that begin with the string, `longest table string` gives the
 *	longest common prefix of those entries.
 *
 *----------------------------------------------------------------------
 */

/* The option values of `prefix match`. */
struct PrefixOptions {
    int flags;				/* KIV_EXACT or 0. */
    const char *message;		/* Name of the thing matched. */
    Kiv_Obj *errorPtr;			/* Options of a failure, or NULL. */
};

static int
MissingValue(Kiv_Interp *interp, const char *option)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("missing value for %s", option));
    Kiv_SetErrorCode(interp, "KIV", "OPERATION", "NOARG", (char *) NULL);
    return KIV_ERROR;
}

static int
PrefixMatchOptions(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	PrefixOptions *optsPtr)
{
    static const char *const options[] = {
	"-error", "-exact", "-message", NULL
    };
    enum { OPT_ERROR, OPT_EXACT, OPT_MESSAGE };

    for (int i = 1; i < objc - 2; i++) {
	int index, length;
	if (Kiv_GetIndexFromObj(interp, objv[i], options, "option", 0,
		&index) != KIV_OK) {
	    return KIV_ERROR;
	}
	switch (index) {
	case OPT_EXACT:
	    optsPtr->flags |= KIV_EXACT;
	    break;
	case OPT_MESSAGE:
	    if (i > objc - 4) {
		return MissingValue(interp, "-message");
	    }
	    optsPtr->message = Kiv_GetString(objv[++i]);
	    break;
	case OPT_ERROR:
	    if (i > objc - 4) {
		return MissingValue(interp, "-error");
	    }
	    optsPtr->errorPtr = objv[++i];
	    if (Kiv_ListObjLength(interp, optsPtr->errorPtr, &length)
		    != KIV_OK) {
		return KIV_ERROR;
	    }
	    if (length % 2) {
		Kiv_SetObjResult(interp, Kiv_NewStringObj(
			"error options must have an even number of elements",
			-1));
		Kiv_SetErrorCode(interp, "KIV", "VALUE", "DICTIONARY",
			(char *) NULL);
		return KIV_ERROR;
	    }
	    break;
	}
    }
    return KIV_OK;
}

/*
 * The table's entries as a NULL-terminated array of strings, which lives as
 * long as tablePtr keeps its list form; NULL after an error.
 */
static const char **
PrefixTable(Kiv_Interp *interp, Kiv_Obj *tablePtr, int *countPtr)
{
    Kiv_Obj **elemv;

    if (Kiv_ListObjGetElements(interp, tablePtr, countPtr, &elemv)
	    != KIV_OK) {
	return NULL;
    }
    const char **table = (const char **) Kiv_Alloc(
	    (unsigned) (*countPtr + 1) * sizeof(char *));
    for (int i = 0; i < *countPtr; i++) {
	table[i] = Kiv_GetString(elemv[i]);
    }
    table[*countPtr] = NULL;
    return table;
}

int
KivPrefixMatchCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    PrefixOptions opts = {0, "option", NULL};
    int count, index;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "?options? table string");
	return KIV_ERROR;
    }
    if (PrefixMatchOptions(interp, objc, objv, &opts) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_Obj *tablePtr = KivListObjCopy(interp, objv[objc - 2]);
    if (tablePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_IncrRefCount(tablePtr);
    const char **table = PrefixTable(interp, tablePtr, &count);

    /*
     * The table is transient, so the word is matched as a fresh copy that
     * cannot keep a cached index pointing at it.
     */

    int length;
    const char *bytes = Kiv_GetStringFromObj(objv[objc - 1], &length);
    Kiv_Obj *wordPtr = Kiv_NewStringObj(bytes, length);
    Kiv_IncrRefCount(wordPtr);
    int code = Kiv_GetIndexFromObjStruct(interp, wordPtr, table,
	    (int) sizeof(char *), opts.message, opts.flags, &index);
    Kiv_DecrRefCount(wordPtr);
    Kiv_Free((char *) table);

    if (code == KIV_OK) {
	Kiv_Obj **elemv;
	Kiv_ListObjGetElements(NULL, tablePtr, &count, &elemv);
	Kiv_SetObjResult(interp, elemv[index]);
    } else if (opts.errorPtr != NULL) {
	int errorLength;
	Kiv_ListObjLength(NULL, opts.errorPtr, &errorLength);
	if (errorLength == 0) {
	    Kiv_ResetResult(interp);
	    code = KIV_OK;
	} else {
	    Kiv_Obj *optionsPtr = Kiv_DuplicateObj(opts.errorPtr);
	    Kiv_ListObjAppendElement(NULL, optionsPtr,
		    Kiv_NewStringObj("-code", -1));
	    Kiv_ListObjAppendElement(NULL, optionsPtr,
		    Kiv_NewIntObj(KIV_ERROR));
	    code = Kiv_SetReturnOptions(interp, optionsPtr);
	}
    }
    Kiv_DecrRefCount(tablePtr);
    return code;
}

/* The entries of a table (a list) that begin with a string, as a list. */
static int
PrefixEntries(Kiv_Interp *interp, Kiv_Obj *tablePtr, Kiv_Obj *stringPtr,
	Kiv_Obj **resultPtrPtr)
{
    Kiv_Obj **elemv;
    int count, length;

    if (Kiv_ListObjGetElements(interp, tablePtr, &count, &elemv) != KIV_OK) {
	return KIV_ERROR;
    }
    const char *string = Kiv_GetStringFromObj(stringPtr, &length);
    Kiv_Obj *resultPtr = Kiv_NewListObj(0, NULL);
    for (int i = 0; i < count; i++) {
	int entryLength;
	const char *entry = Kiv_GetStringFromObj(elemv[i], &entryLength);
	if (entryLength >= length && memcmp(entry, string, (size_t) length)
		== 0) {
	    Kiv_ListObjAppendElement(NULL, resultPtr, elemv[i]);
	}
    }
    *resultPtrPtr = resultPtr;
    return KIV_OK;
}

int
KivPrefixAllCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *resultPtr;

    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "table string");
	return KIV_ERROR;
    }
    if (PrefixEntries(interp, objv[1], objv[2], &resultPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

int
KivPrefixLongestCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *matchesPtr, **elemv;
    int count, prefixLength = 0;

    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "table string");
	return KIV_ERROR;
    }
    if (PrefixEntries(interp, objv[1], objv[2], &matchesPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_IncrRefCount(matchesPtr);
    Kiv_ListObjGetElements(NULL, matchesPtr, &count, &elemv);
    const char *prefix = "";
    for (int i = 0; i < count; i++) {
	int length;
	const char *entry = Kiv_GetStringFromObj(elemv[i], &length);
	if (i == 0) {
	    prefix = entry;
	    prefixLength = length;
	    continue;
	}
	int common = 0;
	while (common < prefixLength && common < length
		&& entry[common] == prefix[common]) {
	    common++;
	}
	prefixLength = common;
    }

    /* A prefix never ends inside a character. */
    while (prefixLength > 0 && prefix[prefixLength] != '\0'
	    && (prefix[prefixLength] & 0xC0) == 0x80) {
	prefixLength--;
    }
    Kiv_SetObjResult(interp, Kiv_NewStringObj(prefix, prefixLength));
    Kiv_DecrRefCount(matchesPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_RenameObjCmd --
 *
 *	`rename oldName newName`; an empty new name deletes the command.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_RenameObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "oldName newName");
	return KIV_ERROR;
    }
    return KivRenameCommand(interp, Kiv_GetString(objv[1]),
	    Kiv_GetString(objv[2]));
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRSubstObjCmd / Kiv_SubstObjCmd --
 *
 *	`subst ?-nobackslashes? ?-nocommands? ?-novariables? string`.
 *
 *----------------------------------------------------------------------
 */

int
KivNRSubstObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int flags;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"?-nobackslashes? ?-nocommands? ?-novariables? string");
	return KIV_ERROR;
    }
    if (KivSubstOptions(interp, objc - 2, objv + 1, &flags) != KIV_OK) {
	return KIV_ERROR;
    }
    return Kiv_NRSubstObj(interp, objv[objc - 1], flags);
}

int
Kiv_SubstObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRSubstObjCmd, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRSwitchObjCmd / Kiv_SwitchObjCmd --
 *
 *	`switch ?options? string pattern body ?pattern body ...?` or `switch
 *	?options? string {pattern body ...}`: the body of the first pattern
 *	that matches the string, by exact comparison, glob matching or
 *	regular-expression matching. A body of "-" falls through to the next
 *	body that is not "-".
 *
 *----------------------------------------------------------------------
 */

enum SwitchMode { SWITCH_EXACT, SWITCH_GLOB, SWITCH_REGEXP };

/*
 * SwitchOptions --
 *
 *	What the options of one invocation asked for.
 */

struct SwitchOptions {
    int mode;				/* SWITCH_EXACT, _GLOB or _REGEXP. */
    int modeIndex;			/* Option that set the mode, or -1. */
    bool nocase;			/* -nocase was given. */
    Kiv_Obj *indexVarPtr;		/* -indexvar name, or NULL. */
    Kiv_Obj *matchVarPtr;		/* -matchvar name, or NULL. */
};

static const char *const switchOptions[] = {
    "-exact", "-glob", "-indexvar", "-matchvar", "-nocase", "-regexp",
    "--", NULL
};
enum {
    SOPT_EXACT, SOPT_GLOB, SOPT_INDEXVAR, SOPT_MATCHVAR, SOPT_NOCASE,
    SOPT_REGEXP, SOPT_LAST
};

static int
SwitchError(Kiv_Interp *interp, Kiv_Obj *messagePtr, const char *code1,
	const char *code2, const char *code3)
{
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", "OPERATION", "SWITCH", code1, code2,
	    code3, (char *) NULL);
    return KIV_ERROR;
}

/* Takes the options; *nextPtr becomes the index of the string word. */
static int
SwitchParseOptions(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	SwitchOptions *optsPtr, int *nextPtr)
{
    static const int modes[] = {SWITCH_EXACT, SWITCH_GLOB, 0, 0, 0,
	    SWITCH_REGEXP};
    int i, index;

    for (i = 1; i < objc - 2; i++) {
	if (Kiv_GetString(objv[i])[0] != '-') {
	    break;
	}
	if (Kiv_GetIndexFromObj(interp, objv[i], switchOptions, "option", 0,
		&index) != KIV_OK) {
	    return KIV_ERROR;
	}
	switch (index) {
	case SOPT_EXACT:
	case SOPT_GLOB:
	case SOPT_REGEXP:
	    if (optsPtr->modeIndex >= 0) {
		return SwitchError(interp, Kiv_ObjPrintf(
			"bad option \"%s\": %s option already found",
			Kiv_GetString(objv[i]),
			switchOptions[optsPtr->modeIndex]),
			"DOUBLEOPT", NULL, NULL);
	    }
	    optsPtr->modeIndex = index;
	    optsPtr->mode = modes[index];
	    break;
	case SOPT_INDEXVAR:
	case SOPT_MATCHVAR:
	    if (++i >= objc - 2) {
		return SwitchError(interp, Kiv_ObjPrintf(
			"missing variable name argument to %s option",
			switchOptions[index]), "NOVAR", NULL, NULL);
	    }
	    (index == SOPT_INDEXVAR ? optsPtr->indexVarPtr
		    : optsPtr->matchVarPtr) = objv[i];
	    break;
	case SOPT_NOCASE:
	    optsPtr->nocase = true;
	    break;
	case SOPT_LAST:
	    *nextPtr = i + 1;
	    return KIV_OK;
	}
    }
    *nextPtr = i;
    return KIV_OK;
}

/*
 * Checks the form of the pattern/body words: a body for every pattern, and
 * a real last body.
 */
static int
SwitchCheckArms(Kiv_Interp *interp, int armc, Kiv_Obj *const armv[],
	bool fromList)
{
    if (armc % 2) {
	Kiv_Obj *messagePtr = Kiv_NewStringObj(
		"extra switch pattern with no body", -1);
	bool comment = false;
	for (int i = 0; fromList && i < armc; i += 2) {
	    comment = comment || Kiv_GetString(armv[i])[0] == '#';
	}
	if (comment) {
	    Kiv_AppendToObj(messagePtr, ", this may be due to a comment "
		    "incorrectly placed outside of a switch body - see the "
		    "\"switch\" documentation", -1);
	}
	return SwitchError(interp, messagePtr, "BADARM",
		comment ? "COMMENT" : NULL, NULL);
    }
    if (strcmp(Kiv_GetString(armv[armc - 1]), "-") == 0) {
	return SwitchError(interp, Kiv_ObjPrintf(
		"no body specified for pattern \"%s\"",
		Kiv_GetString(armv[armc - 2])), "BADARM", "FALLTHROUGH", NULL);
    }
    return KIV_OK;
}

/* Whether two values have the same string, ignoring case if asked. */
static bool
SwitchExactMatch(Kiv_Obj *stringPtr, Kiv_Obj *patternPtr, bool nocase)
{
    int length, patternLength;
    const char *string = Kiv_GetStringFromObj(stringPtr, &length);
    const char *pattern = Kiv_GetStringFromObj(patternPtr, &patternLength);

    if (nocase) {
	return KivUtfCasecmp(string, pattern) == 0;
    }
    return length == patternLength
	    && memcmp(string, pattern, (size_t) length) == 0;
}

/*
 * Stores what a regular-expression match found into the -matchvar and
 * -indexvar variables: the texts, or the {first last} pairs, of the whole
 * match and each group. With no expression (the default arm) both get
 * empty lists.
 */
static int
SwitchSetMatchVars(Kiv_Interp *interp, const SwitchOptions *optsPtr,
	Kiv_RegExp re, Kiv_Obj *stringPtr)
{
    Kiv_Obj *matchesPtr = Kiv_NewListObj(0, NULL);
    Kiv_Obj *indicesPtr = Kiv_NewListObj(0, NULL);
    Kiv_RegExpInfo info;

    Kiv_IncrRefCount(matchesPtr);
    Kiv_IncrRefCount(indicesPtr);
    info.nsubs = -1;
    if (re != NULL) {
	Kiv_RegExpGetInfo(re, &info);
    }
    for (int j = 0; j <= info.nsubs; j++) {
	long start = info.matches[j].start, end = info.matches[j].end;
	Kiv_Obj *pair[2] = {
	    Kiv_NewLongObj(start), Kiv_NewLongObj(start < 0 ? -1 : end - 1)
	};
	Kiv_ListObjAppendElement(NULL, indicesPtr, Kiv_NewListObj(2, pair));
	Kiv_ListObjAppendElement(NULL, matchesPtr, start < 0 ? Kiv_NewObj()
		: Kiv_GetRange(stringPtr, (int) start, (int) end - 1));
    }
    int code = KIV_OK;
    if (optsPtr->indexVarPtr != NULL && Kiv_ObjSetVar2(interp,
	    optsPtr->indexVarPtr, NULL, indicesPtr, KIV_LEAVE_ERR_MSG)
	    == NULL) {
	code = KIV_ERROR;
    } else if (optsPtr->matchVarPtr != NULL && Kiv_ObjSetVar2(interp,
	    optsPtr->matchVarPtr, NULL, matchesPtr, KIV_LEAVE_ERR_MSG)
	    == NULL) {
	code = KIV_ERROR;
    }
    Kiv_DecrRefCount(matchesPtr);
    Kiv_DecrRefCount(indicesPtr);
    return code;
}

/*
 * Finds the arm whose pattern matches: *armPtr is its index, or -1. For
 * -regexp, *rePtr is the expression that matched.
 */
static int
SwitchFindArm(Kiv_Interp *interp, const SwitchOptions *optsPtr,
	Kiv_Obj *stringPtr, int armc, Kiv_Obj *const armv[], int *armPtr,
	Kiv_RegExp *rePtr)
{
    *rePtr = NULL;
    for (int i = 0; i < armc; i += 2) {
	Kiv_Obj *patternPtr = armv[i];
	if (i == armc - 2 && strcmp(Kiv_GetString(patternPtr), "default")
		== 0) {
	    *armPtr = i;
	    *rePtr = NULL;
	    return KIV_OK;
	}
	int match = 0;
	switch (optsPtr->mode) {
	case SWITCH_EXACT:
	    match = SwitchExactMatch(stringPtr, patternPtr, optsPtr->nocase);
	    break;
	case SWITCH_GLOB:
	    match = KivStringMatchObj(stringPtr, patternPtr, optsPtr->nocase);
	    break;
	case SWITCH_REGEXP: {
	    Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, patternPtr,
		    RX_ADVANCED | (optsPtr->nocase ? RX_NOCASE : 0));
	    bool wantVars = optsPtr->indexVarPtr || optsPtr->matchVarPtr;
	    if (re == NULL) {
		return KIV_ERROR;
	    }
	    match = Kiv_RegExpExecObj(interp, re, stringPtr, 0,
		    wantVars ? -1 : 0, 0);
	    if (match < 0) {
		return KIV_ERROR;
	    }
	    *rePtr = re;
	    break;
	}
	}
	if (match) {
	    *armPtr = i;
	    return KIV_OK;
	}
    }
    *armPtr = -1;
    return KIV_OK;
}

/* After the body: the arm line for an error, and the pattern released. */
static int
SwitchPostProc(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_Obj *patternPtr = (Kiv_Obj *) data[0];

    if (result == KIV_ERROR) {
	int length;
	const char *pattern = Kiv_GetStringFromObj(patternPtr, &length);
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"%.*s%s\" arm line %d)", length > 50 ? 50 : length,
		pattern, length > 50 ? "..." : "", Kiv_GetErrorLine(interp)));
    }
    Kiv_DecrRefCount(patternPtr);
    return result;
}

int
KivNRSwitchObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    SwitchOptions opts = {SWITCH_EXACT, -1, false, NULL, NULL};
    Kiv_Obj *const *armv;
    Kiv_Obj **listv;
    int armc, i, arm;
    Kiv_RegExp re;

    if (SwitchParseOptions(interp, objc, objv, &opts, &i) != KIV_OK) {
	return KIV_ERROR;
    }
    if (opts.mode != SWITCH_REGEXP && (opts.indexVarPtr || opts.matchVarPtr)) {
	return SwitchError(interp, Kiv_ObjPrintf(
		"%s option requires -regexp option", opts.indexVarPtr
		? "-indexvar" : "-matchvar"), "MODERESTRICTION", NULL, NULL);
    }
    if (objc - i < 2) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"?-switch ...? string ?pattern body ...? ?default body?");
	return KIV_ERROR;
    }
    Kiv_Obj *stringPtr = objv[i++];
    bool fromList = objc - i == 1;
    if (fromList) {
	if (Kiv_ListObjGetElements(interp, objv[i], &armc, &listv)
		!= KIV_OK) {
	    return KIV_ERROR;
	}
	if (armc == 0) {
	    Kiv_WrongNumArgs(interp, 1, objv, "?-switch ...? string "
		    "{?pattern body ...? ?default body?}");
	    return KIV_ERROR;
	}
	armv = listv;
    } else {
	armc = objc - i;
	armv = objv + i;
    }
    if (SwitchCheckArms(interp, armc, armv, fromList) != KIV_OK) {
	return KIV_ERROR;
    }

    /*
     * The list form's elements belong to a value the matching may not
     * change, but the body evaluated may; the arms used are held.
     */

    Kiv_Obj *listPtr = fromList ? objv[i] : NULL;
    if (listPtr != NULL) {
	Kiv_IncrRefCount(listPtr);
    }
    int code = SwitchFindArm(interp, &opts, stringPtr, armc, armv, &arm, &re);
    if (code == KIV_OK && arm >= 0 && (opts.indexVarPtr || opts.matchVarPtr)) {
	code = SwitchSetMatchVars(interp, &opts, re, stringPtr);
    }
    if (code != KIV_OK || arm < 0) {
	if (listPtr != NULL) {
	    Kiv_DecrRefCount(listPtr);
	}
	if (code == KIV_OK) {
	    Kiv_ResetResult(interp);
	}
	return code;
    }

    int body = arm + 1;
    while (strcmp(Kiv_GetString(armv[body]), "-") == 0) {
	body += 2;
    }
    Kiv_Obj *patternPtr = armv[arm], *bodyPtr = armv[body];
    Kiv_IncrRefCount(patternPtr);
    Kiv_IncrRefCount(bodyPtr);
    if (listPtr != NULL) {
	Kiv_DecrRefCount(listPtr);
    }
    KivNRAddCallback(interp, SwitchPostProc, patternPtr, NULL, NULL, NULL);
    code = fromList ? KivNREvalObjEx(interp, bodyPtr, 0, NULL, 0)
	    : KivNREvalObjEx(interp, bodyPtr, 0,
		    ((Interp *) interp)->locationFrame, i + body);
    Kiv_DecrRefCount(bodyPtr);
    return code;
}

int
Kiv_SwitchObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRSwitchObjCmd, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_TimeObjCmd --
 *
 *	`time command ?count?`: evaluates the command count times (default
 *	1) and reports the time per iteration in microseconds, as a double
 *	when averaged over several rounds.
 *
 *----------------------------------------------------------------------
 */

static Kiv_WideInt
MicrosecondsNow(void)
{
    struct timeval now;

    gettimeofday(&now, NULL);
    return (Kiv_WideInt) now.tv_sec * 1000000 + now.tv_usec;
}

int
Kiv_TimeObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int count = 1;

    if (objc < 2 || objc > 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "command ?count?");
	return KIV_ERROR;
    }
    if (objc == 3 && Kiv_GetIntFromObj(interp, objv[2], &count) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_WideInt start = MicrosecondsNow();
    for (int i = 0; i < count; i++) {
	int code = Kiv_EvalObjEx(interp, objv[1], 0);
	if (code != KIV_OK) {
	    return code;
	}
    }
    Kiv_WideInt total = MicrosecondsNow() - start;
    Kiv_Obj *words[4];
    if (count > 1) {
	words[0] = Kiv_NewDoubleObj((double) total / count);
    } else {
	words[0] = Kiv_NewWideIntObj(count < 1 ? 0 : total);
    }
    words[1] = Kiv_NewStringObj("microseconds", -1);
    words[2] = Kiv_NewStringObj("per", -1);
    words[3] = Kiv_NewStringObj("iteration", -1);
    Kiv_ResetResult(interp);
    Kiv_SetObjResult(interp, Kiv_NewListObj(4, words));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRTryObjCmd / Kiv_TryObjCmd --
 *
 *	`try body ?handler ...? ?finally script?`, with the handlers "on
 *	code variableList script" and "trap pattern variableList script".
 *	The body runs; the first handler whose code (and, for trap, error
 *	code prefix) matches its outcome runs with the result and options in
 *	its variables; the finally script runs last. An outcome that
 *	replaces another records it under "-during" in its options.
 *
 *----------------------------------------------------------------------
 */

/*
 * TryHandler --
 *
 *	One on or trap clause, with its fall-through script resolved.
 */

struct TryHandler {
    int code;				/* The completion code it takes. */
    Kiv_Obj *patternPtr;		/* trap: the error code prefix; NULL
					 * for on. */
    Kiv_Obj *varListPtr;		/* Variables for result and options. */
    Kiv_Obj *scriptPtr;			/* The script that runs. */
    int scriptWord;			/* Its index among the words. */
};

/*
 * TryState --
 *
 *	One running try; the handlers follow it in the same block. The
 *	words are those of the command, which holds them until it is done.
 */

struct TryState {
    int numHandlers;			/* Handlers that follow. */
    Kiv_Obj *finallyPtr;		/* The finally script, or NULL. */
    int finallyWord;			/* Its index among the words. */
    LocationFrame *invoker;		/* Where the command was invoked. */
    Kiv_Obj *bodyOptions;		/* Options of the body's outcome once
					 * a handler runs (held), or NULL. */
    const char *handlerKind;		/* "on" or "trap" of that handler. */
    Kiv_Obj *savedResult;		/* Outcome the finally script runs */
    Kiv_Obj *savedOptions;		/* after (both held), or NULL. */
    TryHandler handlers[1];		/* The handlers (more follow). */
};

static void
FreeTryState(TryState *statePtr)
{
    Kiv_Obj *held[] = {
	statePtr->bodyOptions, statePtr->savedResult, statePtr->savedOptions
    };
    for (Kiv_Obj *objPtr : held) {
	if (objPtr != NULL) {
	    Kiv_DecrRefCount(objPtr);
	}
    }
    Kiv_Free((char *) statePtr);
}

static int
TryError(Kiv_Interp *interp, const char *message, const char *code1,
	const char *code2)
{
    Kiv_SetObjResult(interp, Kiv_NewStringObj(message, -1));
    Kiv_SetErrorCode(interp, "KIV", "OPERATION", "TRY", code1, code2,
	    (char *) NULL);
    return KIV_ERROR;
}

/* Reads one on or trap clause starting at word i. */
static int
TryParseHandler(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], int i,
	bool isTrap, TryHandler *handlerPtr)
{
    int length;

    if (objc - i < 4) {
	return isTrap ? TryError(interp, "wrong # args to trap clause: must "
		"be \"... trap pattern variableList script\"", "TRAP",
		"ARGUMENT") : TryError(interp, "wrong # args to on clause: "
		"must be \"... on code variableList script\"", "ON",
		"ARGUMENT");
    }
    handlerPtr->patternPtr = NULL;
    if (isTrap) {
	handlerPtr->code = KIV_ERROR;
	handlerPtr->patternPtr = objv[i + 1];
	if (Kiv_ListObjLength(NULL, objv[i + 1], &length) != KIV_OK) {
	    Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		    "bad prefix '%s': must be a list",
		    Kiv_GetString(objv[i + 1])));
	    Kiv_SetErrorCode(interp, "KIV", "OPERATION", "TRY", "TRAP",
		    "EXNFORMAT", (char *) NULL);
	    return KIV_ERROR;
	}
    } else if (KivGetCompletionCodeFromObj(interp, objv[i + 1],
	    &handlerPtr->code) != KIV_OK) {
	return KIV_ERROR;
    }
    if (Kiv_ListObjLength(interp, objv[i + 2], &length) != KIV_OK) {
	return KIV_ERROR;
    }
    handlerPtr->varListPtr = objv[i + 2];
    handlerPtr->scriptPtr = objv[i + 3];
    handlerPtr->scriptWord = i + 3;
    return KIV_OK;
}

/*
 * Reads the clauses after the body into a new state, resolving
 * fall-through scripts; NULL after an error.
 */
static TryState *
TryParse(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    static const char *const handlerTypes[] = {
	"finally", "on", "trap", NULL
    };
    enum { TRY_FINALLY, TRY_ON, TRY_TRAP };
    TryState *statePtr = (TryState *) Kiv_Alloc((unsigned) (sizeof(TryState)
	    + (size_t) (objc / 4) * sizeof(TryHandler)));

    memset(statePtr, 0, sizeof(TryState));
    statePtr->invoker = ((Interp *) interp)->locationFrame;
    for (int i = 2; i < objc; i++) {
	int type;
	if (Kiv_GetIndexFromObj(interp, objv[i], handlerTypes,
		"handler type", 0, &type) != KIV_OK) {
	    goto failed;
	}
	if (type == TRY_FINALLY) {
	    if (i + 1 >= objc) {
		TryError(interp, "wrong # args to finally clause: must be "
			"\"... finally script\"", "FINALLY", "ARGUMENT");
		goto failed;
	    }
	    if (i + 2 < objc) {
		TryError(interp, "finally clause must be last", "FINALLY",
			"NONTERMINAL");
		goto failed;
	    }
	    statePtr->finallyPtr = objv[i + 1];
	    statePtr->finallyWord = i + 1;
	    break;
	}
	if (TryParseHandler(interp, objc, objv, i, type == TRY_TRAP,
		&statePtr->handlers[statePtr->numHandlers]) != KIV_OK) {
	    goto failed;
	}
	statePtr->numHandlers++;
	i += 3;
    }
    for (int h = statePtr->numHandlers - 1; h >= 0; h--) {
	TryHandler *handlerPtr = &statePtr->handlers[h];
	if (strcmp(Kiv_GetString(handlerPtr->scriptPtr), "-") != 0) {
	    continue;
	}
	if (h == statePtr->numHandlers - 1) {
	    TryError(interp, "last non-finally clause must not have a body "
		    "of \"-\"", "BADFALLTHROUGH", NULL);
	    goto failed;
	}
	handlerPtr->scriptPtr = handlerPtr[1].scriptPtr;
	handlerPtr->scriptWord = handlerPtr[1].scriptWord;
    }
    return statePtr;

  failed:
    FreeTryState(statePtr);
    return NULL;
}

/* Whether an error code list begins with the elements of a pattern. */
static bool
ErrorCodeHasPrefix(Kiv_Obj *patternPtr, Kiv_Obj *errorCodePtr)
{
    Kiv_Obj **patv, **codev;
    int patc, codec;

    Kiv_ListObjGetElements(NULL, patternPtr, &patc, &patv);
    if (errorCodePtr == NULL || Kiv_ListObjGetElements(NULL, errorCodePtr,
	    &codec, &codev) != KIV_OK || codec < patc) {
	return false;
    }
    for (int i = 0; i < patc; i++) {
	int patLength, codeLength;
	const char *pat = Kiv_GetStringFromObj(patv[i], &patLength);
	const char *code = Kiv_GetStringFromObj(codev[i], &codeLength);
	if (patLength != codeLength
		|| memcmp(pat, code, (size_t) patLength) != 0) {
	    return false;
	}
    }
    return true;
}

/* The first handler that takes an outcome, or NULL. */
static TryHandler *
TryFindHandler(TryState *statePtr, int code, Kiv_Obj *optionsPtr)
{
    Kiv_Obj *errorCodePtr = NULL;
    Kiv_Obj *keyPtr = Kiv_NewStringObj("-errorcode", -1);

    Kiv_IncrRefCount(keyPtr);
    Kiv_DictObjGet(NULL, optionsPtr, keyPtr, &errorCodePtr);
    Kiv_DecrRefCount(keyPtr);
    for (int h = 0; h < statePtr->numHandlers; h++) {
	TryHandler *handlerPtr = &statePtr->handlers[h];
	if (handlerPtr->code == code && (handlerPtr->patternPtr == NULL
		|| ErrorCodeHasPrefix(handlerPtr->patternPtr, errorCodePtr))) {
	    return handlerPtr;
	}
    }
    return NULL;
}

/*
 * An outcome that replaces another: its options gain "-during" with the
 * options of the one replaced, and become the interpreter's. Returns the
 * outcome's code.
 */
static int
TryDuring(Kiv_Interp *interp, int code, Kiv_Obj *previousOptions)
{
    Kiv_Obj *optionsPtr = Kiv_GetReturnOptions(interp, code);
    Kiv_Obj *keyPtr = Kiv_NewStringObj("-during", -1);

    Kiv_IncrRefCount(optionsPtr);
    Kiv_IncrRefCount(keyPtr);
    Kiv_DictObjPut(NULL, optionsPtr, keyPtr, previousOptions);
    code = Kiv_SetReturnOptions(interp, optionsPtr);
    Kiv_DecrRefCount(keyPtr);
    Kiv_DecrRefCount(optionsPtr);
    return code;
}

/* Reinstates a saved outcome and returns its code. */
static int
TryRestore(Kiv_Interp *interp, Kiv_Obj *resultPtr, Kiv_Obj *optionsPtr)
{
    Kiv_SetObjResult(interp, resultPtr);
    return Kiv_SetReturnOptions(interp, optionsPtr);
}

static int
TryPostFinally(ClientData data[], Kiv_Interp *interp, int result)
{
    TryState *statePtr = (TryState *) data[0];

    if (result == KIV_OK) {
	result = TryRestore(interp, statePtr->savedResult,
		statePtr->savedOptions);
    } else {
	if (result == KIV_ERROR) {
	    Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		    "\n    (\"%s ... finally\" body line %d)", "try",
		    Kiv_GetErrorLine(interp)));
	}
	result = TryDuring(interp, result, statePtr->savedOptions);
    }
    FreeTryState(statePtr);
    return result;
}

/*
 * The outcome is settled: runs the finally script after it, or ends the
 * command with it.
 */
static int
TryFinish(Kiv_Interp *interp, TryState *statePtr, int result)
{
    if (statePtr->finallyPtr == NULL) {
	FreeTryState(statePtr);
	return result;
    }
    statePtr->savedResult = Kiv_GetObjResult(interp);
    Kiv_IncrRefCount(statePtr->savedResult);
    statePtr->savedOptions = Kiv_GetReturnOptions(interp, result);
    Kiv_IncrRefCount(statePtr->savedOptions);
    KivNRAddCallback(interp, TryPostFinally, statePtr, NULL, NULL, NULL);
    return KivNREvalObjEx(interp, statePtr->finallyPtr, 0, statePtr->invoker,
	    statePtr->finallyWord);
}

static int
TryPostHandler(ClientData data[], Kiv_Interp *interp, int result)
{
    TryState *statePtr = (TryState *) data[0];

    if (result != KIV_OK) {
	if (result == KIV_ERROR) {
	    Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		    "\n    (\"%s ... %s\" handler line %d)", "try",
		    statePtr->handlerKind, Kiv_GetErrorLine(interp)));
	}
	result = TryDuring(interp, result, statePtr->bodyOptions);
    }
    return TryFinish(interp, statePtr, result);
}

/* Sets a handler's variables to the body's result and options. */
static int
TrySetHandlerVars(Kiv_Interp *interp, TryHandler *handlerPtr,
	Kiv_Obj *resultPtr, Kiv_Obj *optionsPtr)
{
    Kiv_Obj **varv;
    int varc;

    Kiv_ListObjGetElements(NULL, handlerPtr->varListPtr, &varc, &varv);
    if (varc >= 1 && Kiv_ObjSetVar2(interp, varv[0], NULL, resultPtr,
	    KIV_LEAVE_ERR_MSG) == NULL) {
	return KIV_ERROR;
    }
    if (varc >= 2 && Kiv_ObjSetVar2(interp, varv[1], NULL, optionsPtr,
	    KIV_LEAVE_ERR_MSG) == NULL) {
	return KIV_ERROR;
    }
    return KIV_OK;
}

static int
TryPostBody(ClientData data[], Kiv_Interp *interp, int result)
{
    TryState *statePtr = (TryState *) data[0];
    Interp *iPtr = (Interp *) interp;

    if (result == KIV_ERROR) {
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"%s\" body line %d)", "try", Kiv_GetErrorLine(interp)));
    }
    if (iPtr->execEnv->rewind || Kiv_LimitExceeded(interp)) {
	FreeTryState(statePtr);
	return result;
    }
    Kiv_Obj *resultPtr = Kiv_GetObjResult(interp);
    Kiv_Obj *optionsPtr = Kiv_GetReturnOptions(interp, result);
    Kiv_IncrRefCount(resultPtr);
    Kiv_IncrRefCount(optionsPtr);
    TryHandler *handlerPtr = TryFindHandler(statePtr, result, optionsPtr);

    if (handlerPtr == NULL) {
	if (statePtr->finallyPtr == NULL) {
	    result = TryRestore(interp, resultPtr, optionsPtr);
	    Kiv_DecrRefCount(resultPtr);
	    Kiv_DecrRefCount(optionsPtr);
	    FreeTryState(statePtr);
	    return result;
	}
	Kiv_DecrRefCount(resultPtr);
	Kiv_DecrRefCount(optionsPtr);
	return TryFinish(interp, statePtr, result);
    }

    statePtr->bodyOptions = optionsPtr;
    statePtr->handlerKind = handlerPtr->patternPtr ? "trap" : "on";
    int code = TrySetHandlerVars(interp, handlerPtr, resultPtr, optionsPtr);
    Kiv_DecrRefCount(resultPtr);
    if (code != KIV_OK) {
	return TryFinish(interp, statePtr, TryDuring(interp, code,
		statePtr->bodyOptions));
    }
    Kiv_ResetResult(interp);
    KivNRAddCallback(interp, TryPostHandler, statePtr, NULL, NULL, NULL);
    return KivNREvalObjEx(interp, handlerPtr->scriptPtr, 0,
	    statePtr->invoker, handlerPtr->scriptWord);
}

int
KivNRTryObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"body ?handler ...? ?finally script?");
	return KIV_ERROR;
    }
    TryState *statePtr = TryParse(interp, objc, objv);
    if (statePtr == NULL) {
	return KIV_ERROR;
    }
    KivNRAddCallback(interp, TryPostBody, statePtr, NULL, NULL, NULL);
    return KivNREvalObjEx(interp, objv[1], 0, statePtr->invoker, 1);
}

int
Kiv_TryObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRTryObjCmd, clientData, objc, objv);
}

/*
 *----------------------------------------------------------------------
 *
 * KivNRWhileObjCmd / Kiv_WhileObjCmd --
 *
 *	`while test command`: the loop of `for` without initial and
 *	loop-end commands.
 *
 *----------------------------------------------------------------------
 */

int
KivNRWhileObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "test command");
	return KIV_ERROR;
    }
    return KivNRWhileLoop(interp, objv[1], objv[2]);
}

int
Kiv_WhileObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRWhileObjCmd, clientData, objc,
	    objv);
}
