/*
 * kivScan.cpp --
 *
 *	The `scan` command: reads a string under the control of a format of
 *	scanf-style conversions and assigns the values to variables, or
 *	returns them as a list. The format is checked completely before any
 *	input is read, so a bad format fails the same way whatever the input;
 *	the scan itself never fails, it only stops early when the input does
 *	not match or runs out. Numbers are read by the one number recogniser
 *	(KivParseNumber) with the flags that restrict it to each conversion.
 */

#include "kivInt.h"

#include <limits.h>
#include <stdio.h>

/*
 * Conversion flags. Any combination with SCAN_SUPPRESS is legal; at most
 * one of SCAN_LONGER and SCAN_BIG is set; SCAN_NOSKIP goes only with "c"
 * and "[", SCAN_UNSIGNED only with "u" and never with SCAN_BIG; a valid
 * format never has SCAN_WIDTH with "c" nor a size with "c", "s", "n" or
 * "[".
 */

#define SCAN_SUPPRESS	0x01		/* "*": consume input, store nothing. */
#define SCAN_WIDTH	0x02		/* A field width was written. */
#define SCAN_LONGER	0x04		/* "l" or "L": a 64-bit integer. */
#define SCAN_BIG	0x08		/* "ll": an integer of any size. */
#define SCAN_NOSKIP	0x10		/* Leading white space is input. */
#define SCAN_UNSIGNED	0x20		/* Negative values read unsigned. */

/* The position of a "%n$" whose n is below 1 or beyond any list. */
#define BAD_POSITION	(-1)

/*
 * Conversion --
 *
 *	One conversion specifier of a format, as read after its "%".
 */

struct Conversion {
    int flags;			/* SCAN_* bits. */
    int position;		/* n of "%n$", 0 for a plain conversion, or
				 * BAD_POSITION. */
    int width;			/* Field width; 0 for no limit. */
    Kiv_UniChar ch;		/* The conversion character (0 at the end of
				 * the format). */
    const char *chStart;	/* Where the conversion character begins. */
    int chLength;		/* Its bytes; 0 at the end of the format. */
};

/*
 * SlotTable --
 *
 *	While a format is checked: how many conversions assign each result
 *	slot. With variable names the table has one entry per name; without,
 *	it grows to the highest slot assigned.
 */

struct SlotTable {
    int *counts;		/* Conversions assigning each slot. */
    int used;			/* Slots up to the highest one assigned. */
    int capacity;		/* Entries allocated in counts. */
};

/*
 * CharSet --
 *
 *	The characters a "%[" conversion accepts. Both arrays are sized from
 *	the bytes of the set's text, which bound the number of entries.
 */

struct CharRange {
    Kiv_UniChar first;		/* Lowest character of the range. */
    Kiv_UniChar last;		/* Highest character of the range. */
};

struct CharSet {
    bool exclude;		/* "^": the set is the complement. */
    int numChars;		/* Entries used in chars. */
    Kiv_UniChar *chars;		/* Single characters of the set. */
    int numRanges;		/* Entries used in ranges. */
    CharRange *ranges;		/* Ranges of the set. */
};

/*
 * ScanState --
 *
 *	The input and the values while a valid format is applied to it.
 */

namespace {

struct ScanState {
    const char *string;		/* Start of the input (UTF-8). */
    const char *p;		/* Next input byte. */
    const char *end;		/* End of the input; a NUL is there. */
    Kiv_Obj **values;		/* One held value or NULL per slot. */
    int numSlots;		/* Entries of values. */
    int filled;			/* Slots that received a value. */
    bool underflow;		/* The input ran out during the scan. */
};

}  // namespace

static inline bool
IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/*
 * Reads decimal digits, saturating at INT_MAX so that a huge number
 * cannot overflow.
 */

static int
ReadDecimal(const char **pPtr)
{
    const char *p = *pPtr;
    long long value = 0;

    for (; IsDigit(*p); p++) {
	value = value * 10 + (*p - '0');
	if (value > INT_MAX) {
	    value = INT_MAX;
	}
    }
    *pPtr = p;
    return (int) value;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadConversion --
 *
 *	Reads one conversion specifier starting after its "%" (which is not
 *	the first of "%%"): "*" or "n$", a width, a size modifier ("h" is
 *	read and ignored) and the conversion character. Returns the position
 *	after the conversion character; for "[" the set's text starts there.
 *
 *----------------------------------------------------------------------
 */

static const char *
ReadConversion(const char *p, Conversion *convPtr)
{
    convPtr->flags = 0;
    convPtr->position = 0;
    convPtr->width = 0;
    if (*p == '*') {
	convPtr->flags |= SCAN_SUPPRESS;
	p++;
    } else if (IsDigit(*p)) {
	const char *q = p;
	int n = ReadDecimal(&q);

	if (*q == '$') {
	    convPtr->position = (n >= 1 && n <= LIST_MAX) ? n : BAD_POSITION;
	    p = q + 1;
	}
    }
    if (IsDigit(*p)) {
	convPtr->flags |= SCAN_WIDTH;
	convPtr->width = ReadDecimal(&p);
    }
    if (*p == 'h') {
	p++;
    } else if (*p == 'l' && p[1] == 'l') {
	convPtr->flags |= SCAN_BIG;
	p += 2;
    } else if (*p == 'l' || *p == 'L') {
	convPtr->flags |= SCAN_LONGER;
	p++;
    }
    convPtr->chStart = p;
    convPtr->ch = 0;
    convPtr->chLength = (*p == '\0') ? 0 : Kiv_UtfToUniChar(p, &convPtr->ch);
    if (convPtr->ch == 'c' || convPtr->ch == '[') {
	convPtr->flags |= SCAN_NOSKIP;
    } else if (convPtr->ch == 'u') {
	convPtr->flags |= SCAN_UNSIGNED;
    }
    return p + convPtr->chLength;
}

/*
 * Finds the "]" that closes a set whose text starts at p (after "[" and
 * a "^"): a "]" first in the set belongs to it. Returns NULL when the
 * format ends first. A byte search suffices: "]" is never part of a
 * longer UTF-8 sequence.
 */

static const char *
SetClose(const char *p)
{
    if (*p == ']') {
	p++;
    }
    while (*p != '\0' && *p != ']') {
	p++;
    }
    return (*p == ']') ? p : NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * BuildCharSet, CharInSet, ReleaseCharSet --
 *
 *	The set of a "%[" conversion whose text starts at format (after the
 *	"["; the format is known to be valid). BuildCharSet returns the
 *	position after the closing "]". A leading "^" negates the set; a
 *	"]" or "-" first in the set is literal, as is a "-" before the
 *	closing "]"; "a-z" is a range whose ends are put in order.
 *
 *----------------------------------------------------------------------
 */

static const char *
BuildCharSet(CharSet *setPtr, const char *format)
{
    const char *p = format;

    setPtr->exclude = (*p == '^');
    if (setPtr->exclude) {
	p++;
    }

    const char *close = SetClose(p);
    unsigned size = (unsigned) (close - p) + 1;

    KivAssert(close != NULL);
    setPtr->chars = (Kiv_UniChar *) Kiv_Alloc(size * sizeof(Kiv_UniChar));
    setPtr->ranges = (CharRange *) Kiv_Alloc(size * sizeof(CharRange));
    setPtr->numChars = 0;
    setPtr->numRanges = 0;
    if (*p == ']' || *p == '-') {
	setPtr->chars[setPtr->numChars++] = (Kiv_UniChar) *p++;
    }
    while (p < close) {
	Kiv_UniChar first;

	p += Kiv_UtfToUniChar(p, &first);
	if (*p == '-' && p + 1 < close) {
	    Kiv_UniChar last;

	    p += 1 + Kiv_UtfToUniChar(p + 1, &last);
	    CharRange *rangePtr = &setPtr->ranges[setPtr->numRanges++];
	    rangePtr->first = (first < last) ? first : last;
	    rangePtr->last = (first < last) ? last : first;
	} else {
	    setPtr->chars[setPtr->numChars++] = first;
	}
    }
    return close + 1;
}

static bool
CharInSet(const CharSet *setPtr, Kiv_UniChar ch)
{
    bool found = false;

    for (int i = 0; i < setPtr->numChars && !found; i++) {
	found = (setPtr->chars[i] == ch);
    }
    for (int i = 0; i < setPtr->numRanges && !found; i++) {
	found = (setPtr->ranges[i].first <= ch && ch <= setPtr->ranges[i].last);
    }
    return found != setPtr->exclude;
}

static void
ReleaseCharSet(CharSet *setPtr)
{
    Kiv_Free((char *) setPtr->chars);
    Kiv_Free((char *) setPtr->ranges);
}

/*
 *----------------------------------------------------------------------
 *
 * ValidateFormat and its helpers --
 *
 *	Checks a format against the number of variable names (0: the values
 *	are returned as a list). On success stores the number of result
 *	slots; on failure leaves the message and a "KIV FORMAT" error code.
 *
 *----------------------------------------------------------------------
 */

static int
FormatError(Kiv_Interp *interp, Kiv_Obj *messagePtr, const char *word)
{
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", "FORMAT", word, (char *) NULL);
    return KIV_ERROR;
}

static int
FormatErrorText(Kiv_Interp *interp, const char *message, const char *word)
{
    return FormatError(interp, Kiv_NewStringObj(message, -1), word);
}

/* A message made of a head, the conversion character and a tail. */
static int
CharError(Kiv_Interp *interp, const Conversion *convPtr, const char *head,
	const char *tail, const char *word)
{
    Kiv_Obj *messagePtr = Kiv_NewStringObj(head, -1);

    Kiv_AppendToObj(messagePtr, convPtr->chStart, convPtr->chLength);
    Kiv_AppendToObj(messagePtr, tail, -1);
    return FormatError(interp, messagePtr, word);
}

/*
 * A format with more plain conversions than a list can hold elements
 * (it would take a format of a gigabyte) cannot return its values.
 */

static int
ListLengthError(Kiv_Interp *interp)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf(
	    "max length of a Kiv list (%d elements) exceeded", LIST_MAX));
    Kiv_SetErrorCode(interp, "KIV", "MEMORY", (char *) NULL);
    return KIV_ERROR;
}

/* Counts one more conversion assigning a slot, growing the table. */
static void
CountSlot(SlotTable *tablePtr, int index)
{
    KivAssert(index >= 0 && index < LIST_MAX);
    if (index >= tablePtr->capacity) {
	int capacity = tablePtr->capacity * 2;

	if (capacity <= index) {
	    capacity = index + 1;
	}
	if (capacity > LIST_MAX) {
	    capacity = LIST_MAX;
	}
	tablePtr->counts = (int *) Kiv_Realloc((char *) tablePtr->counts,
		(unsigned) capacity * sizeof(int));
	for (int i = tablePtr->capacity; i < capacity; i++) {
	    tablePtr->counts[i] = 0;
	}
	tablePtr->capacity = capacity;
    }
    tablePtr->counts[index]++;
    if (index >= tablePtr->used) {
	tablePtr->used = index + 1;
    }
}

/*
 * The checks of one conversion's character against its width, size
 * modifier and set; advances *formatPtr past a set.
 */

static int
CheckConversionChar(Kiv_Interp *interp, const Conversion *convPtr,
	const char **formatPtr)
{
    switch (convPtr->ch) {
    case 'c':
	if (convPtr->flags & SCAN_WIDTH) {
	    return FormatErrorText(interp,
		    "field width may not be specified in %c conversion",
		    "BADWIDTH");
	}
	[[fallthrough]];
    case 's':
    case 'n':
    case '[':
	if (convPtr->flags & (SCAN_LONGER | SCAN_BIG)) {
	    return CharError(interp, convPtr,
		    "field size modifier may not be specified in %",
		    " conversion", "BADSIZE");
	}
	if (convPtr->ch == '[') {
	    const char *p = *formatPtr;
	    const char *close = SetClose((*p == '^') ? p + 1 : p);

	    if (close == NULL) {
		return FormatErrorText(interp, "unmatched [ in format string",
			"BRACKET");
	    }
	    *formatPtr = close + 1;
	}
	return KIV_OK;
    case 'u':
	if (convPtr->flags & SCAN_BIG) {
	    return FormatErrorText(interp, "unsigned bignum scans are invalid",
		    "BADUNSIGNED");
	}
	return KIV_OK;
    case 'd': case 'i': case 'o': case 'x': case 'b':
    case 'e': case 'f': case 'g':
	return KIV_OK;
    default:
	return CharError(interp, convPtr, "bad scan conversion character \"",
		"\"", "BADTYPE");
    }
}

/*
 * Walks the format, checking each conversion and counting the slots they
 * assign. Sets *positionalPtr when "%n$" conversions were used.
 */

static int
CheckConversions(Kiv_Interp *interp, const char *format, int numVars,
	SlotTable *tablePtr, bool *positionalPtr)
{
    bool gotPlain = false, gotPositional = false;
    int nextPlain = 0;

    while (*format != '\0') {
	if (*format != '%') {
	    format++;
	    continue;
	}
	if (format[1] == '%') {
	    format += 2;
	    continue;
	}

	Conversion conv;
	format = ReadConversion(format + 1, &conv);
	bool store = !(conv.flags & SCAN_SUPPRESS);

	if (store) {
	    gotPositional |= (conv.position != 0);
	    gotPlain |= (conv.position == 0);
	    if (gotPlain && gotPositional) {
		return FormatErrorText(interp,
			"cannot mix \"%\" and \"%n$\" conversion specifiers",
			"MIXEDSPECTYPES");
	    }
	    if (conv.position == BAD_POSITION
		    || (numVars > 0 && conv.position > numVars)) {
		return FormatErrorText(interp,
			"\"%n$\" argument index out of range", "INDEXRANGE");
	    }
	}
	if (CheckConversionChar(interp, &conv, &format) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (store) {
	    int index = conv.position ? conv.position - 1 : nextPlain++;

	    if (numVars > 0 && index >= numVars) {
		return FormatErrorText(interp,
			"different numbers of variable names and field specifiers",
			"FIELDVARMISMATCH");
	    }
	    if (index >= LIST_MAX) {
		return ListLengthError(interp);
	    }
	    CountSlot(tablePtr, index);
	}
    }
    *positionalPtr = gotPositional;
    return KIV_OK;
}

static int
CheckSlots(Kiv_Interp *interp, const SlotTable *tablePtr, int numSlots,
	bool positional)
{
    for (int i = 0; i < numSlots; i++) {
	int count = (i < tablePtr->capacity) ? tablePtr->counts[i] : 0;

	if (count > 1) {
	    return FormatErrorText(interp,
		    "variable is assigned by multiple \"%n$\" conversion specifiers",
		    "POLYASSIGNED");
	}
	if (count == 0 && !positional) {
	    return FormatErrorText(interp,
		    "variable is not assigned by any conversion specifiers",
		    "UNASSIGNED");
	}
    }
    return KIV_OK;
}

static int
ValidateFormat(Kiv_Interp *interp, const char *format, int numVars,
	int *totalVarsPtr)
{
    SlotTable table = {NULL, 0, 0};
    bool positional = false;
    int code = CheckConversions(interp, format, numVars, &table, &positional);

    if (code == KIV_OK) {
	*totalVarsPtr = (numVars > 0) ? numVars : table.used;
	code = CheckSlots(interp, &table, *totalVarsPtr, positional);
    }
    Kiv_Free((char *) table.counts);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * The conversions --
 *
 *	Each reads its field at the input position. A conversion returns
 *	false when the scan ends there; otherwise it leaves in *valuePtrPtr
 *	the value (no reference held), or NULL when the conversion is
 *	suppressed.
 *
 *----------------------------------------------------------------------
 */

static void
SkipSpace(ScanState *statePtr)
{
    while (statePtr->p < statePtr->end) {
	Kiv_UniChar ch;
	int length = Kiv_UtfToUniChar(statePtr->p, &ch);

	if (!Kiv_UniCharIsSpace(ch)) {
	    break;
	}
	statePtr->p += length;
    }
}

/* A literal format character (or the "%" of "%%") against the input. */
static bool
MatchLiteral(ScanState *statePtr, Kiv_UniChar formatCh)
{
    Kiv_UniChar ch;

    if (statePtr->p == statePtr->end) {
	statePtr->underflow = true;
	return false;
    }
    statePtr->p += Kiv_UtfToUniChar(statePtr->p, &ch);
    return ch == formatCh;
}

/* Whether a field may take one more character under the width. */
static inline bool
WithinWidth(const ScanState *statePtr, const Conversion *convPtr, int count)
{
    return statePtr->p < statePtr->end
	    && (convPtr->width == 0 || count < convPtr->width);
}

/* "s": up to width characters that are not white space. */
static bool
ScanWord(ScanState *statePtr, const Conversion *convPtr,
	Kiv_Obj **valuePtrPtr)
{
    const char *start = statePtr->p;

    for (int count = 0; WithinWidth(statePtr, convPtr, count); count++) {
	Kiv_UniChar ch;
	int length = Kiv_UtfToUniChar(statePtr->p, &ch);

	if (Kiv_UniCharIsSpace(ch)) {
	    break;
	}
	statePtr->p += length;
    }
    if (!(convPtr->flags & SCAN_SUPPRESS)) {
	*valuePtrPtr = Kiv_NewStringObj(start, (int) (statePtr->p - start));
    }
    return true;
}

/* "c": one character, as its code. */
static bool
ScanChar(ScanState *statePtr, const Conversion *convPtr,
	Kiv_Obj **valuePtrPtr)
{
    Kiv_UniChar ch;

    statePtr->p += Kiv_UtfToUniChar(statePtr->p, &ch);
    if (!(convPtr->flags & SCAN_SUPPRESS)) {
	*valuePtrPtr = Kiv_NewIntObj(ch);
    }
    return true;
}

/* "[": up to width characters of the set; none ends the scan. */
static bool
ScanSet(ScanState *statePtr, const Conversion *convPtr,
	const char **formatPtr, Kiv_Obj **valuePtrPtr)
{
    const char *start = statePtr->p;
    CharSet set;

    *formatPtr = BuildCharSet(&set, *formatPtr);
    for (int count = 0; WithinWidth(statePtr, convPtr, count); count++) {
	Kiv_UniChar ch;
	int length = Kiv_UtfToUniChar(statePtr->p, &ch);

	if (!CharInSet(&set, ch)) {
	    break;
	}
	statePtr->p += length;
    }
    ReleaseCharSet(&set);
    if (statePtr->p == start) {
	return false;
    }
    if (!(convPtr->flags & SCAN_SUPPRESS)) {
	*valuePtrPtr = Kiv_NewStringObj(start, (int) (statePtr->p - start));
    }
    return true;
}

/*
 * Whether a failed number parse of [p, limit) ran out of text rather than
 * meeting a character that cannot continue a number. The recogniser fails
 * only before reaching any accepting state: after at most a sign for
 * integers; for floating point also after a leading "." or a proper
 * prefix of "inf" or "nan".
 */

static bool
RanOutOfInput(const char *p, const char *limit, bool integer)
{
    if (p < limit && (*p == '+' || *p == '-')) {
	p++;
    }
    if (integer || p == limit) {
	return p == limit;
    }
    if (*p == '.') {
	return p + 1 == limit;
    }
    if (limit - p > 2) {
	return false;
    }

    char first = (char) (*p | 0x20);
    char second = (limit - p == 2) ? (char) (p[1] | 0x20) : '\0';

    return (first == 'i' && (second == '\0' || second == 'n'))
	    || (first == 'n' && (second == '\0' || second == 'a'));
}

/*
 * The value of an integer conversion: at full size with "ll", else a
 * 64-bit integer, saturated by the sign of the text on overflow; with "u"
 * a negative value becomes the decimal text of its unsigned reading.
 */

static Kiv_Obj *
IntegerValue(Kiv_Obj *numPtr, const Conversion *convPtr, bool negativeText)
{
    Kiv_WideInt value;

    if (convPtr->flags & SCAN_BIG) {
	return numPtr;
    }
    if (Kiv_GetWideIntFromObj(NULL, numPtr, &value) != KIV_OK) {
	value = negativeText ? LLONG_MIN : LLONG_MAX;
	Kiv_SetWideIntObj(numPtr, value);
    }
    if ((convPtr->flags & SCAN_UNSIGNED) && value < 0) {
	char buffer[24];
	int length = snprintf(buffer, sizeof(buffer), "%llu",
		(unsigned long long) (Kiv_WideUInt) value);

	Kiv_SetStringObj(numPtr, buffer, length);
    }
    return numPtr;
}

/* The value of a floating-point conversion, always a double. */
static Kiv_Obj *
DoubleValue(Kiv_Obj *numPtr)
{
    ClientData numberPtr;
    int type;
    double value;

    KivGetNumberFromObj(NULL, numPtr, &numberPtr, &type);
    if (type == KIV_NUMBER_INT) {
	value = (double) *(Kiv_WideInt *) numberPtr;
    } else if (type == KIV_NUMBER_BIG) {
	value = KivBignumToDouble((mp_int *) numberPtr);
    } else {
	value = *(double *) numberPtr;
    }
    Kiv_SetDoubleObj(numPtr, value);
    return numPtr;
}

/* The recogniser's flags for each numeric conversion character. */
static int
NumberFlags(Kiv_UniChar ch)
{
    int integer = PARSE_NO_WHITESPACE | PARSE_INTEGER_ONLY;

    switch (ch) {
    case 'd':
    case 'u':
	return integer | PARSE_DECIMAL_ONLY;
    case 'i':
	return integer | PARSE_SCAN_PREFIXES;
    case 'o':
	return integer | PARSE_OCTAL_ONLY;
    case 'x':
	return integer | PARSE_HEXADECIMAL_ONLY;
    case 'b':
	return integer | PARSE_BINARY_ONLY;
    default:
	return PARSE_NO_WHITESPACE | PARSE_DECIMAL_ONLY;
    }
}

/* The integer and floating-point conversions: at most width bytes. */
static bool
ScanNumber(ScanState *statePtr, const Conversion *convPtr,
	Kiv_Obj **valuePtrPtr)
{
    const char *start = statePtr->p;
    int limit = (int) (statePtr->end - start);
    int flags = NumberFlags(convPtr->ch);
    bool integer = (flags & PARSE_INTEGER_ONLY) != 0;
    bool store = !(convPtr->flags & SCAN_SUPPRESS);
    Kiv_Obj *numPtr = store ? Kiv_NewObj() : NULL;
    const char *stop;

    if (convPtr->width > 0 && convPtr->width < limit) {
	limit = convPtr->width;
    }
    if (KivParseNumber(NULL, numPtr, NULL, start, limit, &stop, flags)
	    != KIV_OK) {
	if (numPtr != NULL) {
	    Kiv_IncrRefCount(numPtr);
	    Kiv_DecrRefCount(numPtr);
	}
	statePtr->underflow = RanOutOfInput(start, start + limit, integer);
	return false;
    }
    statePtr->p = stop;
    if (store) {
	Kiv_InvalidateStringRep(numPtr);
	*valuePtrPtr = integer ? IntegerValue(numPtr, convPtr, *start == '-')
		: DoubleValue(numPtr);
    }
    return true;
}

/*
 * One conversion at the input position: "n" takes no input; the others
 * need some, and all but "c" and "[" skip white space first.
 */

static bool
ScanConversion(ScanState *statePtr, const Conversion *convPtr,
	const char **formatPtr, Kiv_Obj **valuePtrPtr)
{
    if (convPtr->ch == 'n') {
	if (!(convPtr->flags & SCAN_SUPPRESS)) {
	    *valuePtrPtr = Kiv_NewIntObj((int) (statePtr->p - statePtr->string));
	}
	return true;
    }
    if (!(convPtr->flags & SCAN_NOSKIP)) {
	SkipSpace(statePtr);
    }
    if (statePtr->p == statePtr->end) {
	statePtr->underflow = true;
	return false;
    }
    switch (convPtr->ch) {
    case 's':
	return ScanWord(statePtr, convPtr, valuePtrPtr);
    case 'c':
	return ScanChar(statePtr, convPtr, valuePtrPtr);
    case '[':
	return ScanSet(statePtr, convPtr, formatPtr, valuePtrPtr);
    default:
	return ScanNumber(statePtr, convPtr, valuePtrPtr);
    }
}

static void
StoreValue(ScanState *statePtr, int index, Kiv_Obj *valuePtr)
{
    KivAssert(index >= 0 && index < statePtr->numSlots);
    KivAssert(statePtr->values[index] == NULL);
    Kiv_IncrRefCount(valuePtr);
    statePtr->values[index] = valuePtr;
    statePtr->filled++;
}

/*
 *----------------------------------------------------------------------
 *
 * ScanInput --
 *
 *	Applies a valid format to the input, filling the slots, until the
 *	format ends, the input does not match, or it runs out.
 *
 *----------------------------------------------------------------------
 */

static void
ScanInput(ScanState *statePtr, const char *format)
{
    int nextPlain = 0;

    while (*format != '\0') {
	Kiv_UniChar ch;
	int length = Kiv_UtfToUniChar(format, &ch);

	if (Kiv_UniCharIsSpace(ch)) {
	    format += length;
	    SkipSpace(statePtr);
	    continue;
	}
	if (ch != '%' || format[1] == '%') {
	    format += (ch == '%') ? 2 : length;
	    if (!MatchLiteral(statePtr, ch)) {
		return;
	    }
	    continue;
	}

	Conversion conv;
	Kiv_Obj *valuePtr = NULL;

	format = ReadConversion(format + 1, &conv);
	int index = (conv.flags & SCAN_SUPPRESS) ? -1
		: conv.position ? conv.position - 1 : nextPlain++;

	if (!ScanConversion(statePtr, &conv, &format, &valuePtr)) {
	    return;
	}
	if (valuePtr != NULL) {
	    StoreValue(statePtr, index, valuePtr);
	}
    }
}

/*
 * Assigns each filled slot to its variable. All assignments are
 * attempted; only the first failure leaves its message.
 */

static int
AssignVariables(Kiv_Interp *interp, const ScanState *statePtr,
	Kiv_Obj *const varNames[])
{
    int code = KIV_OK;

    for (int i = 0; i < statePtr->numSlots; i++) {
	if (statePtr->values[i] == NULL) {
	    continue;
	}
	if (Kiv_ObjSetVar2(interp, varNames[i], NULL, statePtr->values[i],
		(code == KIV_OK) ? KIV_LEAVE_ERR_MSG : 0) == NULL) {
	    code = KIV_ERROR;
	}
    }
    return code;
}

/* The list of the slots' values; slots never filled are empty. */
static Kiv_Obj *
ValueList(const ScanState *statePtr)
{
    Kiv_Obj *listPtr = Kiv_NewObj();

    if (statePtr->underflow && statePtr->filled == 0) {
	return listPtr;
    }
    for (int i = 0; i < statePtr->numSlots; i++) {
	Kiv_ListObjAppendElement(NULL, listPtr, statePtr->values[i]
		? statePtr->values[i] : Kiv_NewObj());
    }
    return listPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ScanObjCmd --
 *
 *	`scan string format ?varName ...?`: with variable names, assigns the
 *	values and returns how many were assigned (-1 when the input ran out
 *	before any conversion); without, returns the list of the values.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_ScanObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int numVars = objc - 3, numSlots, length;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "string format ?varName ...?");
	return KIV_ERROR;
    }

    const char *format = Kiv_GetString(objv[2]);

    if (ValidateFormat(interp, format, numVars, &numSlots) != KIV_OK) {
	return KIV_ERROR;
    }

    const char *string = Kiv_GetStringFromObj(objv[1], &length);
    ScanState state = {string, string, string + length, NULL, numSlots, 0,
	    false};

    if (numSlots > 0) {
	state.values = (Kiv_Obj **) Kiv_Alloc(
		(unsigned) numSlots * sizeof(Kiv_Obj *));
	for (int i = 0; i < numSlots; i++) {
	    state.values[i] = NULL;
	}
    }
    ScanInput(&state, format);

    int code = KIV_OK;
    if (numVars == 0) {
	Kiv_SetObjResult(interp, ValueList(&state));
    } else {
	code = AssignVariables(interp, &state, objv + 3);
	if (code == KIV_OK) {
	    Kiv_SetObjResult(interp, Kiv_NewIntObj((state.underflow
		    && state.filled == 0) ? -1 : state.filled));
	}
    }
    for (int i = 0; i < numSlots; i++) {
	if (state.values[i] != NULL) {
	    Kiv_DecrRefCount(state.values[i]);
	}
    }
    Kiv_Free((char *) state.values);
    return code;
}
