/*
 * kivCmdMZ.cpp --
 *
 *	Built-in commands M to Z: `split` and the `string` family, whose 22
 *	subcommands work on the cached 16-bit character arrays of the string
 *	layer where positions are character indices. Each subcommand is
 *	written as the command an ensemble calls (its first word is the
 *	subcommand's own). This file also creates the list and string
 *	commands in an interpreter.
 */

#include "kivInt.h"

#include <limits.h>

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

static int
StringFirstCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int haystackLength, start, needleLength, result = -1;

    if (SearchArgs(interp, objc, objv, &haystackLength, &start) != KIV_OK) {
	return KIV_ERROR;
    }
    start = (objc == 3 || start < 0) ? 0 : start;
    if (start < haystackLength) {
	const Kiv_UniChar *needle = Kiv_GetUnicodeFromObj(objv[1],
		&needleLength);
	const Kiv_UniChar *haystack = Kiv_GetUnicodeFromObj(objv[2],
		&haystackLength);

	if (needleLength > 0 && needleLength <= haystackLength - start) {
	    for (int i = start; i <= haystackLength - needleLength; i++) {
		if (MatchesAt(haystack + i, needle, needleLength)) {
		    result = i;
		    break;
		}
	    }
	}
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(result));
    return KIV_OK;
}

static int
StringLastCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int haystackLength, last, needleLength, result = -1;

    if (SearchArgs(interp, objc, objv, &haystackLength, &last) != KIV_OK) {
	return KIV_ERROR;
    }
    if (objc == 3 || last >= 0) {
	const Kiv_UniChar *needle = Kiv_GetUnicodeFromObj(objv[1],
		&needleLength);
	const Kiv_UniChar *haystack = Kiv_GetUnicodeFromObj(objv[2],
		&haystackLength);
	int limit = (objc == 3 || last >= haystackLength) ? haystackLength
		: last + 1;

	if (needleLength > 0 && needleLength <= haystackLength) {
	    for (int i = limit - needleLength; i >= 0; i--) {
		if (MatchesAt(haystack + i, needle, needleLength)) {
		    result = i;
		    break;
		}
	    }
	}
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
    if (*p != keyPtr->chars[0]
	    && !(nocase && Kiv_UniCharToLower(*p) == lowerFirst)) {
	return false;
    }
    return keyPtr->length == 1 || (nocase
	    ? Kiv_UniCharNcasecmp(p, keyPtr->chars, (unsigned long) keyPtr->length)
	    : Kiv_UniCharNcmp(p, keyPtr->chars, (unsigned long) keyPtr->length))
	    == 0;
}

/*
 * The scan: at each position the keys (even entries of strings) are tried
 * in order, skipping empty keys and keys longer than the rest.
 */

static Kiv_Obj *
MapChars(const Kiv_UniChar *ustring, int length, const MapString *strings,
	const Kiv_UniChar *lowerFirsts, int numPairs, int nocase)
{
    const Kiv_UniChar *p = ustring, *end = ustring + length;
    Kiv_Obj *resultPtr = Kiv_NewUnicodeObj(ustring, 0);

    for (const Kiv_UniChar *q = ustring; q < end; q++) {
	for (int k = 0; k < numPairs; k++) {
	    const MapString *keyPtr = &strings[2 * k];

	    if (keyPtr->length == 0 || keyPtr->length > end - q
		    || !KeyMatchesAt(q, keyPtr, lowerFirsts[k], nocase)) {
		continue;
	    }
	    Kiv_AppendUnicodeToObj(resultPtr, p, (int) (q - p));
	    Kiv_AppendUnicodeToObj(resultPtr, strings[2 * k + 1].chars,
		    strings[2 * k + 1].length);
	    p = q + keyPtr->length;
	    q = p - 1;
	    break;
	}
    }
    Kiv_AppendUnicodeToObj(resultPtr, p, (int) (end - p));
    return resultPtr;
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
 *----------------------------------------------------------------------
 *
 * Kiv_StringObjCmd --
 *
 *	Interim: the `string` command dispatches on its first word to the
 *	subcommands until the ensemble machinery exists. It reports unknown
 *	subcommands and usages as the ensemble will: each subcommand gets as
 *	its first word a value reading "string <subcommand>" (the client
 *	data holds one per subcommand), so that usage messages name both
 *	words.
 *
 *----------------------------------------------------------------------
 */

/*
 * StringSubcommand --
 *
 *	One subcommand: its name (in byte order, as an ensemble lists them)
 *	and procedure.
 */

struct StringSubcommand {
    const char *name;			/* Subcommand name. */
    Kiv_ObjCmdProc *proc;		/* Its procedure. */
};

static const StringSubcommand stringSubcommands[] = {
    {"bytelength",	StringBytesCmd},
    {"compare",		StringCmpCmd},
    {"equal",		StringEqualCmd},
    {"first",		StringFirstCmd},
    {"index",		StringIndexCmd},
    {"is",		StringIsCmd},
    {"last",		StringLastCmd},
    {"length",		StringLenCmd},
    {"map",		StringMapCmd},
    {"match",		StringMatchCmd},
    {"range",		StringRangeCmd},
    {"repeat",		StringRptCmd},
    {"replace",		StringRplcCmd},
    {"reverse",		StringRevCmd},
    {"tolower",		StringLowerCmd},
    {"totitle",		StringTitleCmd},
    {"toupper",		StringUpperCmd},
    {"trim",		StringTrimCmd},
    {"trimleft",	StringTrimLCmd},
    {"trimright",	StringTrimRCmd},
    {"wordend",		StringEndCmd},
    {"wordstart",	StringStartCmd},
    {NULL,		NULL}
};

#define NUM_STRING_SUBCOMMANDS \
    ((int) (sizeof(stringSubcommands) / sizeof(stringSubcommands[0])) - 1)

static int
UnknownSubcommand(Kiv_Interp *interp, Kiv_Obj *wordPtr)
{
    const char *word = Kiv_GetString(wordPtr);
    Kiv_Obj *messagePtr = Kiv_ObjPrintf("unknown or ambiguous subcommand "
	    "\"%s\": must be ", word);

    for (int i = 0; i < NUM_STRING_SUBCOMMANDS; i++) {
	Kiv_AppendStringsToObj(messagePtr, (i == 0) ? ""
		: (i == NUM_STRING_SUBCOMMANDS - 1) ? ", or " : ", ",
		stringSubcommands[i].name, (char *) NULL);
    }
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "SUBCOMMAND", word,
	    (char *) NULL);
    return KIV_ERROR;
}

int
Kiv_StringObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *const *usageWords = (Kiv_Obj *const *) clientData;
    int index;

    KivAssert(usageWords != NULL);
    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
	return KIV_ERROR;
    }
    if (Kiv_GetIndexFromObjStruct(NULL, objv[1], stringSubcommands,
	    (int) sizeof(StringSubcommand), "subcommand", 0, &index)
	    != KIV_OK) {
	return UnknownSubcommand(interp, objv[1]);
    }

    Kiv_Obj **words = (Kiv_Obj **) KivStackAlloc(interp,
	    (objc - 1) * (int) sizeof(Kiv_Obj *));
    words[0] = usageWords[index];
    memcpy(words + 1, objv + 2, (size_t) (objc - 2) * sizeof(Kiv_Obj *));
    int code = stringSubcommands[index].proc(NULL, interp, objc - 1, words);
    KivStackFree(interp, words);
    return code;
}

static void
FreeStringUsageWords(ClientData clientData)
{
    Kiv_Obj **usageWords = (Kiv_Obj **) clientData;

    for (int i = 0; i < NUM_STRING_SUBCOMMANDS; i++) {
	Kiv_DecrRefCount(usageWords[i]);
    }
    Kiv_Free((char *) usageWords);
}

static void
CreateStringCommand(Kiv_Interp *interp)
{
    Kiv_Obj **usageWords = (Kiv_Obj **) Kiv_Alloc(
	    NUM_STRING_SUBCOMMANDS * (unsigned) sizeof(Kiv_Obj *));

    for (int i = 0; i < NUM_STRING_SUBCOMMANDS; i++) {
	usageWords[i] = Kiv_ObjPrintf("string %s", stringSubcommands[i].name);
	Kiv_IncrRefCount(usageWords[i]);
    }
    Kiv_CreateObjCommand(interp, "string", Kiv_StringObjCmd, usageWords,
	    FreeStringUsageWords);
}

/*
 *----------------------------------------------------------------------
 *
 * KivInitListStringCmds --
 *
 *	Creates the list and string commands in an interpreter.
 *
 *----------------------------------------------------------------------
 */

void
KivInitListStringCmds(Kiv_Interp *interp)
{
    static const struct {
	const char *name;		/* Command name. */
	Kiv_ObjCmdProc *proc;		/* Its procedure. */
    } commands[] = {
	{"join",	Kiv_JoinObjCmd},
	{"lindex",	Kiv_LindexObjCmd},
	{"linsert",	Kiv_LinsertObjCmd},
	{"list",	Kiv_ListObjCmd},
	{"llength",	Kiv_LlengthObjCmd},
	{"lrange",	Kiv_LrangeObjCmd},
	{"lrepeat",	Kiv_LrepeatObjCmd},
	{"lreplace",	Kiv_LreplaceObjCmd},
	{"lreverse",	Kiv_LreverseObjCmd},
	{"lsearch",	Kiv_LsearchObjCmd},
	{"lsort",	Kiv_LsortObjCmd},
	{"split",	Kiv_SplitObjCmd},
    };

    for (const auto &command : commands) {
	Kiv_CreateObjCommand(interp, command.name, command.proc, NULL, NULL);
    }
    Kiv_CreateObjCommand(interp, "lassign", Kiv_LassignObjCmd, NULL, NULL);
    Kiv_CreateObjCommand(interp, "lset", Kiv_LsetObjCmd, NULL, NULL);
    CreateStringCommand(interp);
}
