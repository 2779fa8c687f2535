/*
 * kivFormat.cpp --
 *
 *	The formatting engine: one routine turns a format string and a vector
 *	of values into text, for the "format" command and for the library's
 *	own messages. Conversions follow the printf family, with big integers,
 *	binary output and positional arguments added.
 */

#include "kivInt.h"

#include <limits.h>
#include <stdio.h>

#include <string>

/*
 * Field flags of one specifier. Any combination is legal.
 */

enum {
    FMT_LEFT = 0x01,			/* "-": left-justify. */
    FMT_ALT = 0x02,			/* "#": alternate form. */
    FMT_ZERO = 0x04,			/* "0": pad with zeros. */
    FMT_SPACE = 0x08,			/* " ": space before positives. */
    FMT_PLUS = 0x10			/* "+": sign before positives. */
};

/*
 * Size modifiers of an integer conversion.
 */

enum FieldSize {
    SIZE_NORMAL,			/* 64-bit. */
    SIZE_SHORT,				/* "h": the low 16 bits. */
    SIZE_BIG				/* "ll": unlimited precision. */
};

/*
 * FormatState --
 *
 *	The walk over one format: where the arguments stand and what the
 *	output may still grow by.
 */

struct FormatState {
    Kiv_Interp *interp;			/* For messages, or NULL. */
    int objc;				/* Number of arguments. */
    Kiv_Obj *const *objv;		/* The arguments. */
    int objIndex;			/* Next argument in sequential mode. */
    int gotXpg;				/* A "%n$" specifier was seen. */
    int gotSequential;			/* A plain specifier was seen. */
    long budget;			/* Bytes the output may still grow by. */
    Kiv_DString *outPtr;		/* The text formatted so far, appended
					 * to the target value at the end. */
};

/*
 * Reports a format error with its message and "KIV FORMAT word".
 */

static int
FormatError(FormatState *fs, const char *msg, const char *word)
{
    if (fs->interp != NULL) {
	Kiv_SetObjResult(fs->interp, Kiv_NewStringObj(msg, -1));
	Kiv_SetErrorCode(fs->interp, "KIV", "FORMAT", word, (char *) NULL);
    }
    return KIV_ERROR;
}

static int
Overflow(FormatState *fs)
{
    return FormatError(fs, "max size for a Kiv value exceeded", "OVERFLOW");
}

/*
 * Adds bytes to the output if the budget allows.
 */

static int
Emit(FormatState *fs, const char *bytes, long numBytes)
{
    if (numBytes > fs->budget) {
	return Overflow(fs);
    }
    Kiv_DStringAppend(fs->outPtr, bytes, (int) numBytes);
    fs->budget -= numBytes;
    return KIV_OK;
}

/*
 * Picks the argument of the current specifier (or of a "*"): the named one
 * in positional mode, the next one in sequential mode.
 */

static int
NextArgument(FormatState *fs, int position, Kiv_Obj **objPtrPtr)
{
    if (fs->gotXpg) {
	if (position < 0 || position >= fs->objc) {
	    return FormatError(fs, "\"%n$\" argument index out of range",
		    "INDEXRANGE");
	}
	*objPtrPtr = fs->objv[position];
	return KIV_OK;
    }
    if (fs->objIndex >= fs->objc) {
	return FormatError(fs, "not enough arguments for all format specifiers",
		"FIELDVARMISMATCH");
    }
    *objPtrPtr = fs->objv[fs->objIndex++];
    return KIV_OK;
}

/*
 * Reads a run of decimal digits; returns -1 when the number exceeds INT_MAX.
 */

static long
ReadDigits(const char **formatPtr)
{
    long value = 0;
    const char *p = *formatPtr;

    while (*p >= '0' && *p <= '9') {
	if (value <= INT_MAX) {
	    value = value * 10 + (*p - '0');
	}
	p++;
    }
    *formatPtr = p;
    return value > INT_MAX ? -1 : value;
}

/*
 * The magnitude of an integer argument as digits in a radix, with its sign.
 * A 64-bit or 16-bit value prints unsigned except under "d".
 */

static int
IntegerDigits(FormatState *fs, Kiv_Obj *objPtr, char conv, FieldSize size,
	std::string &digits, bool &negative)
{
    int radix = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16
	    : conv == 'b' ? 2 : 10;

    if (size == SIZE_BIG) {
	mp_int big;
	if (Kiv_GetBignumFromObj(fs->interp, objPtr, &big) != KIV_OK) {
	    return KIV_ERROR;
	}
	negative = mp_isneg(&big);
	int len;
	if (mp_abs(&big, &big) != MP_OKAY
		|| mp_radix_size(&big, radix, &len) != MP_OKAY) {
	    Kiv_Panic("radix size failure in format");
	}
	digits.resize((size_t) len);
	if (mp_to_radix(&big, digits.data(), (size_t) len, NULL, radix)
		!= MP_OKAY) {
	    Kiv_Panic("conversion failure in format");
	}
	digits.resize(strlen(digits.c_str()));
	for (char &c : digits) {
	    if (c >= 'A' && c <= 'F') {
		c = (char) (c - 'A' + 'a');
	    }
	}
	mp_clear(&big);
	return KIV_OK;
    }

    Kiv_WideInt w;
    if (Kiv_GetWideIntFromObj(NULL, objPtr, &w) != KIV_OK) {
	mp_int big;
	if (Kiv_GetBignumFromObj(NULL, objPtr, &big) != KIV_OK) {
	    return Kiv_GetWideIntFromObj(fs->interp, objPtr, &w);
	}
	/* Too wide: the low 64 bits of the magnitude, with its sign. */
	Kiv_WideUInt low = mp_get_mag_ull(&big);
	w = (Kiv_WideInt) (mp_isneg(&big) ? (0 - low) : low);
	mp_clear(&big);
    }
    Kiv_WideUInt u;
    if (size == SIZE_SHORT) {
	w = conv == 'd' ? (Kiv_WideInt) (int16_t) w
		: (Kiv_WideInt) (uint16_t) w;
    }
    negative = conv == 'd' && w < 0;
    u = negative ? (0 - (Kiv_WideUInt) w) : (Kiv_WideUInt) w;

    char buf[72];
    char *p = buf + sizeof(buf);
    do {
	*--p = "0123456789abcdef"[u % (unsigned) radix];
	u /= (unsigned) radix;
    } while (u != 0);
    digits.assign(p, (size_t) (buf + sizeof(buf) - p));
    return KIV_OK;
}

/*
 * Builds the segment of an integer conversion: sign, prefix, zero padding
 * and digits.
 */

static int
FormatInteger(FormatState *fs, Kiv_Obj *objPtr, char conv, FieldSize size,
	int flags, long width, long precision, std::string &segment)
{
    std::string digits;
    bool negative = false;

    if (conv == 'u' && size == SIZE_BIG) {
	return FormatError(fs, "unsigned bignum format is invalid",
		"BADUNSIGNED");
    }
    if (IntegerDigits(fs, objPtr, conv, size, digits, negative) != KIV_OK) {
	return KIV_ERROR;
    }
    bool isZero = digits == "0";

    if (negative) {
	segment = "-";
    } else if (conv == 'd' || size == SIZE_BIG) {
	segment = (flags & FMT_PLUS) ? "+" : (flags & FMT_SPACE) ? " " : "";
    }
    if (flags & FMT_ALT) {
	switch (conv) {
	case 'x': case 'X':
	    segment += "0x";
	    break;
	case 'b':
	    segment += "0b";
	    break;
	case 'o':
	    if (!isZero) {
		segment += "0";
		precision--;
	    }
	    break;
	}
    }
    long pad = 0;
    if (precision >= 0) {
	pad = precision - (long) digits.size();
    } else if (flags & FMT_ZERO) {
	pad = width - (long) (segment.size() + digits.size());
    }
    if (pad > 0) {
	if (pad > fs->budget) {
	    return Overflow(fs);
	}
	segment.append((size_t) pad, '0');
    }
    segment += digits;
    return KIV_OK;
}

/*
 * Writes a non-negative number in decimal and returns the position after
 * it.
 */

static char *
WriteDecimal(char *p, long value)
{
    char digits[24];
    int n = 0;

    do {
	digits[n++] = (char) ('0' + value % 10);
	value /= 10;
    } while (value != 0);
    while (n > 0) {
	*p++ = digits[--n];
    }
    return p;
}

/*
 * Builds the segment of a floating-point conversion with the platform's
 * printf, the flags rebuilt in a fixed order. The room reserved is 320
 * bytes or the width, plus the precision; DOUBLE_BUFFER_SIZE holds that
 * room for small widths and precisions.
 */

#define DOUBLE_BUFFER_SIZE 400

static int
FormatDouble(FormatState *fs, Kiv_Obj *objPtr, char conv, int flags,
	long width, long precision, std::string &segment)
{
    double d;
    char conversion[40];
    char *p = conversion;

    if (Kiv_GetDoubleFromObj(fs->interp, objPtr, &d) != KIV_OK) {
	return KIV_ERROR;
    }
    *p++ = '%';
    static const struct { int flag; char c; } order[] = {
	{FMT_LEFT, '-'}, {FMT_ALT, '#'}, {FMT_ZERO, '0'}, {FMT_SPACE, ' '},
	{FMT_PLUS, '+'},
    };
    for (const auto &o : order) {
	if (flags & o.flag) {
	    *p++ = o.c;
	}
    }
    if (width > 0) {
	p = WriteDecimal(p, width);
    }
    if (precision >= 0) {
	*p++ = '.';
	p = WriteDecimal(p, precision);
    }
    *p++ = conv;
    *p = '\0';

    long room = (width > 320 ? width : 320) + (precision > 0 ? precision : 0);
    if (room > fs->budget) {
	return Overflow(fs);
    }

    /*
     * The common conversion fits the stack buffer; a wide or precise one
     * is written straight into the segment.
     */

    char buffer[DOUBLE_BUFFER_SIZE];
    if (room < (long) sizeof(buffer)) {
	int n = snprintf(buffer, sizeof(buffer), conversion, d);
	segment.assign(buffer, (size_t) n);
	return KIV_OK;
    }
    segment.resize((size_t) room + 1);
    int n = snprintf(segment.data(), segment.size(), conversion, d);
    segment.resize((size_t) n);
    return KIV_OK;
}

/*
 * One field specifier, from the character after "%". Leaves *formatPtr
 * after the conversion character.
 */

static int
FormatField(FormatState *fs, const char **formatPtr)
{
    const char *format = *formatPtr;
    int position = 0;
    int flags = 0;
    long width = 0, precision = -1;
    FieldSize size = SIZE_NORMAL;
    Kiv_Obj *argPtr;

    /* 1. Position "n$"; the two kinds of specifier must not mix. */
    bool positional = false;
    if (*format >= '0' && *format <= '9') {
	const char *q = format;
	long n = ReadDigits(&q);
	if (*q == '$') {
	    positional = true;
	    position = (int) (n - 1);
	    format = q + 1;
	}
    }
    if (positional ? fs->gotSequential : fs->gotXpg) {
	return FormatError(fs,
		"cannot mix \"%\" and \"%n$\" conversion specifiers",
		"MIXEDSPECTYPES");
    }
    if (positional) {
	fs->gotXpg = 1;
	if (position < 0 || position >= fs->objc) {
	    return FormatError(fs, "\"%n$\" argument index out of range",
		    "INDEXRANGE");
	}
    } else {
	fs->gotSequential = 1;
    }

    /* 2. Flags. */
    for (;; format++) {
	switch (*format) {
	case '-': flags |= FMT_LEFT; continue;
	case '#': flags |= FMT_ALT; continue;
	case '0': flags |= FMT_ZERO; continue;
	case ' ': flags |= FMT_SPACE; continue;
	case '+': flags |= FMT_PLUS; continue;
	}
	break;
    }

    /* 3. Width. */
    if (*format >= '1' && *format <= '9') {
	width = ReadDigits(&format);
	if (width < 0 || width > fs->budget) {
	    return Overflow(fs);
	}
    } else if (*format == '*') {
	int w;
	if (NextArgument(fs, position++, &argPtr) != KIV_OK
		|| Kiv_GetIntFromObj(fs->interp, argPtr, &w) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (w < 0) {
	    flags |= FMT_LEFT;
	    width = -(long) w;
	} else {
	    width = w;
	}
	if (width > fs->budget) {
	    return Overflow(fs);
	}
	format++;
    }

    /* 4. Precision. */
    if (*format == '.') {
	format++;
	if (*format == '*') {
	    int prec;
	    if (NextArgument(fs, position++, &argPtr) != KIV_OK
		    || Kiv_GetIntFromObj(fs->interp, argPtr, &prec) != KIV_OK) {
		return KIV_ERROR;
	    }
	    precision = prec < 0 ? 0 : prec;
	    format++;
	} else {
	    precision = ReadDigits(&format);
	    if (precision < 0) {
		return Overflow(fs);
	    }
	}
    }

    /* 5. Size. */
    if (*format == 'h') {
	size = SIZE_SHORT;
	format++;
    } else if (*format == 'l') {
	format++;
	if (*format == 'l') {
	    size = SIZE_BIG;
	    format++;
	}
    }

    /* 6. Conversion. */
    {
	char conv = *format;
	std::string segment;
	int code;
	Kiv_UniChar ch;

	if (conv == '\0') {
	    return FormatError(fs,
		    "format string ended in middle of field specifier",
		    "INCOMPLETE");
	}
	if (conv == 'i') {
	    conv = 'd';
	}
	int convLen = Kiv_UtfToUniChar(format, &ch);
	*formatPtr = format + convLen;
	switch (conv) {
	case 's': case 'c': case 'd': case 'u': case 'o': case 'x': case 'X':
	case 'b': case 'e': case 'E': case 'f': case 'g': case 'G':
	    break;
	default: {
	    std::string msg = "bad field specifier \"";
	    msg.append(format, (size_t) convLen);
	    msg += "\"";
	    return FormatError(fs, msg.c_str(), "BADTYPE");
	}
	}
	if (NextArgument(fs, position, &argPtr) != KIV_OK) {
	    return KIV_ERROR;
	}

	switch (conv) {
	case 's': {
	    int length;
	    const char *bytes = Kiv_GetStringFromObj(argPtr, &length);
	    if (precision >= 0 && precision < Kiv_GetCharLength(argPtr)) {
		length = (int) (Kiv_UtfAtIndex(bytes, (int) precision) - bytes);
	    }
	    segment.assign(bytes, (size_t) length);
	    code = KIV_OK;
	    break;
	}
	case 'c': {
	    int value;
	    char buf[KIV_UTF_MAX];
	    code = Kiv_GetIntFromObj(fs->interp, argPtr, &value);
	    if (code == KIV_OK) {
		segment.assign(buf, (size_t) Kiv_UniCharToUtf(value, buf));
	    }
	    break;
	}
	case 'e': case 'E': case 'f': case 'g': case 'G':
	    code = FormatDouble(fs, argPtr, conv, flags, width, precision,
		    segment);
	    break;
	default:
	    /* A precision overrides "0"; without one, "0" pads inside. */
	    if (precision >= 0) {
		flags &= ~FMT_ZERO;
	    }
	    code = FormatInteger(fs, argPtr, conv, size, flags, width,
		    precision, segment);
	    if (flags & FMT_ZERO) {
		flags &= ~FMT_ZERO;
		width = 0;
	    }
	    break;
	}
	if (code != KIV_OK) {
	    return KIV_ERROR;
	}
	if (conv == 'E' || conv == 'G' || conv == 'X') {
	    segment.resize((size_t) Kiv_UtfToUpper(segment.data()));
	}

	/* Padding to the width, in characters (never without a width). */
	long pad = (width == 0) ? 0 : width - Kiv_NumUtfChars(segment.data(),
		(int) segment.size());
	char padChar = (flags & FMT_ZERO) ? '0' : ' ';
	if (pad > 0 && !(flags & FMT_LEFT)) {
	    std::string padding((size_t) pad, padChar);
	    if (Emit(fs, padding.data(), pad) != KIV_OK) {
		return KIV_ERROR;
	    }
	}
	if (Emit(fs, segment.data(), (long) segment.size()) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (pad > 0 && (flags & FMT_LEFT)) {
	    std::string padding((size_t) pad, padChar);
	    if (Emit(fs, padding.data(), pad) != KIV_OK) {
		return KIV_ERROR;
	    }
	}
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_AppendFormatToObj --
 *
 *	Appends the formatted text to an unshared value. The text is built
 *	in a buffer and appended in one step at the end, so on error the
 *	value keeps exactly the text it had on entry.
 *
 *----------------------------------------------------------------------
 */

static int
FormatText(FormatState *fs, const char *format)
{
    const char *run = format;
    const char *p = format;

    while (*p != '\0') {
	if (*p != '%') {
	    p = Kiv_UtfNext(p);
	    continue;
	}
	if (p > run && Emit(fs, run, p - run) != KIV_OK) {
	    return KIV_ERROR;
	}
	p++;
	if (*p == '%') {
	    run = p++;
	    continue;
	}
	if (FormatField(fs, &p) != KIV_OK) {
	    return KIV_ERROR;
	}
	run = p;
    }
    if (p > run && Emit(fs, run, p - run) != KIV_OK) {
	return KIV_ERROR;
    }
    return KIV_OK;
}

extern "C" int
Kiv_AppendFormatToObj(Kiv_Interp *interp, Kiv_Obj *appendObj,
	const char *format, int objc, Kiv_Obj *const objv[])
{
    if (Kiv_IsShared(appendObj)) {
	Kiv_Panic("%s called with shared object", "Kiv_AppendFormatToObj");
    }
    int originalLength;
    Kiv_GetStringFromObj(appendObj, &originalLength);

    Kiv_DString out;
    Kiv_DStringInit(&out);
    FormatState fs = {interp, objc, objv, 0, 0, 0,
	    (long) INT_MAX - originalLength, &out};
    int code = FormatText(&fs, format);
    if (code == KIV_OK) {
	Kiv_AppendToObj(appendObj, Kiv_DStringValue(&out),
		Kiv_DStringLength(&out));
    }
    Kiv_DStringFree(&out);
    return code;
}

extern "C" Kiv_Obj *
Kiv_Format(Kiv_Interp *interp, const char *format, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *objPtr = Kiv_NewObj();

    if (Kiv_AppendFormatToObj(interp, objPtr, format, objc, objv) != KIV_OK) {
	Kiv_DecrRefCount(objPtr);
	return NULL;
    }
    return objPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_AppendPrintfToObj / Kiv_ObjPrintf --
 *
 *	The library's printf: native arguments become values, then the
 *	engine runs without an interpreter. A failure is a programming error.
 *
 *----------------------------------------------------------------------
 */

/*
 * Cuts a native string argument to at most "limit" bytes without splitting
 * a character.
 */

static Kiv_Obj *
NativeStringObj(const char *s, long limit)
{
    const char *end = s + strlen(s);

    if (limit >= 0 && limit < end - s) {
	const char *p = s;
	while (*p != '\0' && Kiv_UtfNext(p) <= s + limit) {
	    p = Kiv_UtfNext(p);
	}
	end = p;
    }
    return Kiv_NewStringObj(s, (int) (end - s));
}

static void
AppendPrintfVA(Kiv_Obj *objPtr, const char *format, va_list argList)
{
    Kiv_Obj *list = Kiv_NewObj();
    Kiv_IncrRefCount(list);

    for (const char *p = format; *p != '\0'; p++) {
	if (*p != '%') {
	    continue;
	}
	if (*++p == '%') {
	    continue;
	}
	long precision = -1;
	bool isLong = false;
	while (*p != '\0' && strchr("-#0 +123456789$", *p) != NULL) {
	    p++;
	}
	if (*p == '*') {
	    Kiv_ListObjAppendElement(NULL, list,
		    Kiv_NewIntObj(va_arg(argList, int)));
	    p++;
	}
	if (*p == '.') {
	    p++;
	    if (*p == '*') {
		int prec = va_arg(argList, int);
		precision = prec;
		Kiv_ListObjAppendElement(NULL, list, Kiv_NewIntObj(prec));
		p++;
	    } else {
		precision = ReadDigits(&p);
	    }
	}
	while (*p == 'h' || *p == 'l') {
	    isLong = isLong || *p == 'l';
	    p++;
	}
	Kiv_Obj *argPtr;
	switch (*p) {
	case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
	    argPtr = Kiv_NewWideIntObj(isLong ? va_arg(argList, long)
		    : va_arg(argList, int));
	    break;
	case 'e': case 'f': case 'g': case 'E': case 'G':
	    argPtr = Kiv_NewDoubleObj(va_arg(argList, double));
	    break;
	case 's':
	    argPtr = NativeStringObj(va_arg(argList, const char *), precision);
	    break;
	default:
	    p--;
	    continue;
	}
	Kiv_ListObjAppendElement(NULL, list, argPtr);
    }

    int objc;
    Kiv_Obj **objv;
    Kiv_ListObjGetElements(NULL, list, &objc, &objv);
    if (Kiv_AppendFormatToObj(NULL, objPtr, format, objc, objv) != KIV_OK) {
	Kiv_Panic("Unable to format \"%s\" with supplied arguments: %s",
		format, Kiv_GetString(list));
    }
    Kiv_DecrRefCount(list);
}

extern "C" void
Kiv_AppendPrintfToObj(Kiv_Obj *objPtr, const char *format, ...)
{
    va_list argList;

    va_start(argList, format);
    AppendPrintfVA(objPtr, format, argList);
    va_end(argList);
}

extern "C" Kiv_Obj *
Kiv_ObjPrintf(const char *format, ...)
{
    va_list argList;
    Kiv_Obj *objPtr = Kiv_NewObj();

    va_start(argList, format);
    AppendPrintfVA(objPtr, format, argList);
    va_end(argList);
    return objPtr;
}
