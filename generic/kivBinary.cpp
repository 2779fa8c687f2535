/*
 * kivBinary.cpp --
 *
 *	Binary data. The "bytearray" value type holds a counted array of
 *	bytes that maps one to one onto the characters U+0000..U+00FF of the
 *	string form, so that channels, compression and the string operations
 *	can carry binary data without a round trip through UTF-8. This file
 *	also holds the engines of the `binary` command: packing values into
 *	byte arrays and unpacking them again by a format string (format,
 *	scan), and converting byte arrays to and from hexadecimal, base64 and
 *	uuencode text (encode, decode).
 */

#include "kivInt.h"

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

/*
 * ByteArrayRep --
 *
 *	The internal form of a "bytearray" value, one allocation pointed to by
 *	the first internal word: the two counts, then the bytes. The bytes
 *	from used on are unspecified.
 */

typedef struct ByteArrayRep {
    int used;				/* Bytes of data. */
    int allocated;			/* Bytes of room after the header;
					 * never less than used. */
    unsigned char bytes[];		/* The data, allocated bytes long. */
} ByteArrayRep;

#define GET_BYTEARRAY(objPtr) \
    ((ByteArrayRep *) (objPtr)->internalRep.twoPtrValue.ptr1)
#define SET_BYTEARRAY(objPtr, baPtr) \
    ((objPtr)->internalRep.twoPtrValue.ptr1 = (void *) (baPtr))

static void	DupByteArrayInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr);
static void	FreeByteArrayInternalRep(Kiv_Obj *objPtr);
static int	SetByteArrayFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);
static void	UpdateStringOfByteArray(Kiv_Obj *objPtr);

const Kiv_ObjType kivByteArrayType = {
    "bytearray",
    FreeByteArrayInternalRep,
    DupByteArrayInternalRep,
    UpdateStringOfByteArray,
    SetByteArrayFromAny
};

/*
 *----------------------------------------------------------------------
 *
 * ByteArraySize / NewByteArrayRep --
 *
 *	The allocation size of a record with room for allocated bytes; a new
 *	record with used = allocated = length (the bytes unspecified).
 *
 *----------------------------------------------------------------------
 */

static inline unsigned int
ByteArraySize(int allocated)
{
    return (unsigned int) (offsetof(ByteArrayRep, bytes)
	    + (size_t) allocated);
}

static ByteArrayRep *
NewByteArrayRep(int length)
{
    ByteArrayRep *baPtr = (ByteArrayRep *) Kiv_Alloc(ByteArraySize(length));

    baPtr->used = length;
    baPtr->allocated = length;
    return baPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * CheckUnshared --
 *
 *	Stops the process when a modifying operation is given a shared value.
 *
 *----------------------------------------------------------------------
 */

static inline void
CheckUnshared(Kiv_Obj *objPtr, const char *operation)
{
    if (Kiv_IsShared(objPtr)) {
	Kiv_Panic("%s called with shared object", operation);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * SetByteArrayFromAny --
 *
 *	Converts a value to a byte array holding the low 8 bits of each
 *	character of its string form, which is kept. Never fails: characters
 *	above U+00FF lose their high bits.
 *
 *----------------------------------------------------------------------
 */

static int
SetByteArrayFromAny(Kiv_Interp *, Kiv_Obj *objPtr)
{
    if (objPtr->typePtr == &kivByteArrayType) {
	return KIV_OK;
    }

    int length;
    const char *src = Kiv_GetStringFromObj(objPtr, &length);
    const char *srcEnd = src + length;
    ByteArrayRep *baPtr = NewByteArrayRep(length);
    unsigned char *dst = baPtr->bytes;

    while (src < srcEnd) {
	Kiv_UniChar ch;

	src += Kiv_UtfToUniChar(src, &ch);
	*dst++ = (unsigned char) ch;
    }
    baPtr->used = (int) (dst - baPtr->bytes);

    KivFreeIntRep(objPtr);
    SET_BYTEARRAY(objPtr, baPtr);
    objPtr->typePtr = &kivByteArrayType;
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * FreeByteArrayInternalRep / DupByteArrayInternalRep --
 *
 *	Release the record; give a copy a record of exactly the bytes used.
 *
 *----------------------------------------------------------------------
 */

static void
FreeByteArrayInternalRep(Kiv_Obj *objPtr)
{
    Kiv_Free((char *) GET_BYTEARRAY(objPtr));
    objPtr->typePtr = NULL;
}

static void
DupByteArrayInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr)
{
    const ByteArrayRep *srcArrayPtr = GET_BYTEARRAY(srcPtr);
    ByteArrayRep *copyArrayPtr = NewByteArrayRep(srcArrayPtr->used);

    memcpy(copyArrayPtr->bytes, srcArrayPtr->bytes,
	    (size_t) srcArrayPtr->used);
    SET_BYTEARRAY(copyPtr, copyArrayPtr);
    copyPtr->typePtr = &kivByteArrayType;
}

/*
 *----------------------------------------------------------------------
 *
 * UpdateStringOfByteArray --
 *
 *	Builds the string form: each byte becomes the character of the same
 *	code. Bytes 0x01..0x7F are one UTF-8 byte each, so when there are no
 *	others the bytes are copied as they are; NUL and 0x80..0xFF take two.
 *
 *----------------------------------------------------------------------
 */

static void
UpdateStringOfByteArray(Kiv_Obj *objPtr)
{
    const ByteArrayRep *baPtr = GET_BYTEARRAY(objPtr);
    const unsigned char *src = baPtr->bytes;
    int used = baPtr->used;

    if (used == 0) {
	objPtr->bytes = kivEmptyStringRep;
	objPtr->length = 0;
	return;
    }

    long long size = used;
    for (int i = 0; i < used; i++) {
	if (src[i] == 0 || src[i] >= 0x80) {
	    size++;
	}
    }
    if (size > INT_MAX) {
	Kiv_Panic("max size for a Kiv value (%d bytes) exceeded", INT_MAX);
    }

    char *dst = Kiv_Alloc((unsigned) size + 1);
    objPtr->bytes = dst;
    objPtr->length = (int) size;
    if (size == used) {
	memcpy(dst, src, (size_t) used);
	dst += used;
    } else {
	for (int i = 0; i < used; i++) {
	    dst += Kiv_UniCharToUtf(src[i], dst);
	}
    }
    *dst = '\0';
}

/*
 *----------------------------------------------------------------------
 *
 * KivIsPureByteArray --
 *
 *	Whether a value is a byte array without a string form, whose bytes
 *	are therefore its whole identity.
 *
 *----------------------------------------------------------------------
 */

int
KivIsPureByteArray(Kiv_Obj *objPtr)
{
    return objPtr->typePtr == &kivByteArrayType && objPtr->bytes == NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_NewByteArrayObj / Kiv_DbNewByteArrayObj / Kiv_SetByteArrayObj --
 *
 *	A new byte array holding a copy of length bytes; replace an unshared
 *	value by such a byte array. A negative length counts as 0; without
 *	bytes the content is unspecified. The bytes may lie in the value's
 *	own forms: they are copied before those are released.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
Kiv_NewByteArrayObj(const unsigned char *bytes, int length)
{
    Kiv_Obj *objPtr;

    KivNewObj(objPtr);
    Kiv_SetByteArrayObj(objPtr, bytes, length);
    return objPtr;
}

Kiv_Obj *
Kiv_DbNewByteArrayObj(const unsigned char *bytes, int length, const char *,
	int)
{
    return Kiv_NewByteArrayObj(bytes, length);
}

void
Kiv_SetByteArrayObj(Kiv_Obj *objPtr, const unsigned char *bytes, int length)
{
    CheckUnshared(objPtr, "Kiv_SetByteArrayObj");
    if (length < 0) {
	length = 0;
    }

    ByteArrayRep *baPtr = NewByteArrayRep(length);
    if (bytes != NULL && length > 0) {
	memcpy(baPtr->bytes, bytes, (size_t) length);
    }
    KivFreeIntRep(objPtr);
    Kiv_InvalidateStringRep(objPtr);
    SET_BYTEARRAY(objPtr, baPtr);
    objPtr->typePtr = &kivByteArrayType;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetByteArrayFromObj --
 *
 *	The bytes of a value, converting it to a byte array if needed, and
 *	their count.
 *
 *----------------------------------------------------------------------
 */

unsigned char *
Kiv_GetByteArrayFromObj(Kiv_Obj *objPtr, int *lengthPtr)
{
    SetByteArrayFromAny(NULL, objPtr);

    ByteArrayRep *baPtr = GET_BYTEARRAY(objPtr);
    if (lengthPtr != NULL) {
	*lengthPtr = baPtr->used;
    }
    return baPtr->bytes;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SetByteArrayLength --
 *
 *	Makes an unshared value a byte array of length bytes (a negative
 *	length counts as 0), growing the record to exactly that size when it
 *	is too small, and drops the string form. Bytes beyond the old length
 *	are unspecified. Returns the bytes.
 *
 *----------------------------------------------------------------------
 */

unsigned char *
Kiv_SetByteArrayLength(Kiv_Obj *objPtr, int length)
{
    CheckUnshared(objPtr, "Kiv_SetByteArrayLength");
    if (length < 0) {
	length = 0;
    }
    SetByteArrayFromAny(NULL, objPtr);

    ByteArrayRep *baPtr = GET_BYTEARRAY(objPtr);
    if (baPtr->allocated < length) {
	baPtr = (ByteArrayRep *) Kiv_Realloc((char *) baPtr,
		ByteArraySize(length));
	baPtr->allocated = length;
	SET_BYTEARRAY(objPtr, baPtr);
    }
    Kiv_InvalidateStringRep(objPtr);
    baPtr->used = length;
    return baPtr->bytes;
}

/*
 *----------------------------------------------------------------------
 *
 * GrowByteArray --
 *
 *	Reallocates a record to hold needed bytes, length of which are about
 *	to be appended. The room asked for first is the current room doubled
 *	until it suffices (length + 1 when there is none); when that fails or
 *	does not fit in an int, exactly needed.
 *
 *----------------------------------------------------------------------
 */

static ByteArrayRep *
GrowByteArray(ByteArrayRep *baPtr, int needed, int length)
{
    long long attempt = baPtr->allocated;
    ByteArrayRep *newPtr = NULL;

    if (attempt == 0) {
	attempt = (long long) length + 1;
    }
    while (attempt < needed) {
	attempt *= 2;
    }
    if (attempt <= INT_MAX) {
	newPtr = (ByteArrayRep *) Kiv_AttemptRealloc((char *) baPtr,
		ByteArraySize((int) attempt));
    }
    if (newPtr == NULL) {
	attempt = needed;
	newPtr = (ByteArrayRep *) Kiv_Realloc((char *) baPtr,
		ByteArraySize(needed));
    }
    newPtr->allocated = (int) attempt;
    return newPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivAppendBytesToByteArray --
 *
 *	Appends length bytes to an unshared value, converting it to a byte
 *	array first. The bytes may lie in the value's own record. Appending
 *	nothing keeps the string form; appending anything drops it.
 *
 *----------------------------------------------------------------------
 */

void
KivAppendBytesToByteArray(Kiv_Obj *objPtr, const unsigned char *bytes,
	int length)
{
    CheckUnshared(objPtr, "KivAppendBytesToByteArray");
    if (length < 0) {
	Kiv_Panic("%s must be called with definite number of bytes to append",
		"KivAppendBytesToByteArray");
    }
    SetByteArrayFromAny(NULL, objPtr);

    ByteArrayRep *baPtr = GET_BYTEARRAY(objPtr);
    if (length > INT_MAX - baPtr->used) {
	Kiv_Panic("attempt to allocate a bigger buffer than we can handle");
    }

    int needed = baPtr->used + length;
    if (needed > baPtr->allocated) {
	uintptr_t addr = (uintptr_t) bytes;
	uintptr_t base = (uintptr_t) baPtr->bytes;
	bool inside = addr >= base && addr <= base + (uintptr_t) baPtr->used;

	baPtr = GrowByteArray(baPtr, needed, length);
	SET_BYTEARRAY(objPtr, baPtr);
	if (inside) {
	    bytes = baPtr->bytes + (addr - base);
	}
    }
    if (length == 0) {
	return;
    }
    memmove(baPtr->bytes + baPtr->used, bytes, (size_t) length);
    baPtr->used = needed;
    Kiv_InvalidateStringRep(objPtr);
}

/* ------------------------------------------------------------------------
 * The binary command: field specifiers.
 */

/*
 * Counts of a field specifier besides explicit ones: "*", and none given.
 */

static constexpr int COUNT_ALL = -1;
static constexpr int COUNT_NONE = -2;

/*
 * The largest explicit count: larger ones read as it. Even counted in bits
 * it is more bytes than any value holds, so a huge count of any field
 * fails the size check instead of shrinking to a size that passes it.
 */

static constexpr long long COUNT_MAX = 8 * ((long long) INT_MAX + 1);

/*
 * FieldSpec.flags: 0 or FIELD_UNSIGNED.
 */

static constexpr int FIELD_UNSIGNED = 1;

/*
 * The most values of one `binary scan` that share records by number.
 */

static constexpr int SCAN_MAX_CACHE = 260;

/*
 * FieldSpec --
 *
 *	One field specifier of a format string as GetFormatSpec reads it.
 */

typedef struct FieldSpec {
    const char *start;			/* Its type character in the format
					 * string, for messages. */
    int type;				/* The type character's first byte. */
    long long count;			/* The count, COUNT_ALL or
					 * COUNT_NONE. */
    int flags;				/* FIELD_UNSIGNED when "u" followed. */
} FieldSpec;

/*
 * NumberField --
 *
 *	How the items of a numeric field are stored: their size, byte order
 *	and kind.
 */

typedef enum NumberKind {
    NUMBER_INT,				/* 8, 16 or 32 bits of an integer. */
    NUMBER_WIDE,			/* A 64-bit integer. */
    NUMBER_FLOAT,			/* Single precision. */
    NUMBER_DOUBLE			/* Double precision. */
} NumberKind;

typedef struct NumberField {
    int size;				/* Bytes per item: 1, 2, 4 or 8. */
    bool bigEndian;			/* Most significant byte first. */
    NumberKind kind;			/* How items convert. */
} NumberField;

static constexpr bool MACHINE_BIG_ENDIAN =
	std::endian::native == std::endian::big;

static const char hexDigits[] = "0123456789abcdef";

/*
 *----------------------------------------------------------------------
 *
 * GetFormatSpec --
 *
 *	Reads the next field specifier, skipping spaces before it: a type
 *	character, an optional "u", an optional count ("*" or decimal digits,
 *	a count beyond COUNT_MAX reading as COUNT_MAX, more than any value
 *	holds). Returns false at the end of the format string.
 *
 *----------------------------------------------------------------------
 */

static bool
GetFormatSpec(const char **formatPtr, FieldSpec *specPtr)
{
    const char *p = *formatPtr;

    while (*p == ' ') {
	p++;
    }
    if (*p == '\0') {
	*formatPtr = p;
	return false;
    }
    specPtr->start = p;
    specPtr->type = (unsigned char) *p++;
    specPtr->flags = 0;
    if (*p == 'u') {
	specPtr->flags = FIELD_UNSIGNED;
	p++;
    }
    if (*p == '*') {
	specPtr->count = COUNT_ALL;
	p++;
    } else if (*p >= '0' && *p <= '9') {
	long long count = 0;

	for (; *p >= '0' && *p <= '9'; p++) {
	    count = count * 10 + (*p - '0');
	    if (count > COUNT_MAX) {
		count = COUNT_MAX;
	    }
	}
	specPtr->count = count;
    } else {
	specPtr->count = COUNT_NONE;
    }
    *formatPtr = p;
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * GetNumberField --
 *
 *	The storage of a numeric type character; false for other characters.
 *
 *----------------------------------------------------------------------
 */

static bool
GetNumberField(int type, NumberField *fieldPtr)
{
    switch (type) {
    case 'c': *fieldPtr = {1, false, NUMBER_INT}; return true;
    case 's': *fieldPtr = {2, false, NUMBER_INT}; return true;
    case 'S': *fieldPtr = {2, true, NUMBER_INT}; return true;
    case 't': *fieldPtr = {2, MACHINE_BIG_ENDIAN, NUMBER_INT}; return true;
    case 'i': *fieldPtr = {4, false, NUMBER_INT}; return true;
    case 'I': *fieldPtr = {4, true, NUMBER_INT}; return true;
    case 'n': *fieldPtr = {4, MACHINE_BIG_ENDIAN, NUMBER_INT}; return true;
    case 'w': *fieldPtr = {8, false, NUMBER_WIDE}; return true;
    case 'W': *fieldPtr = {8, true, NUMBER_WIDE}; return true;
    case 'm': *fieldPtr = {8, MACHINE_BIG_ENDIAN, NUMBER_WIDE}; return true;
    case 'f': *fieldPtr = {4, MACHINE_BIG_ENDIAN, NUMBER_FLOAT}; return true;
    case 'r': *fieldPtr = {4, false, NUMBER_FLOAT}; return true;
    case 'R': *fieldPtr = {4, true, NUMBER_FLOAT}; return true;
    case 'd': *fieldPtr = {8, MACHINE_BIG_ENDIAN, NUMBER_DOUBLE}; return true;
    case 'q': *fieldPtr = {8, false, NUMBER_DOUBLE}; return true;
    case 'Q': *fieldPtr = {8, true, NUMBER_DOUBLE}; return true;
    default: return false;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * PutItem / GetItem --
 *
 *	Store the low size bytes of a value in a field's byte order; read
 *	them back.
 *
 *----------------------------------------------------------------------
 */

static void
PutItem(unsigned char *dst, Kiv_WideUInt value, const NumberField *fieldPtr)
{
    int size = fieldPtr->size;

    for (int i = 0; i < size; i++) {
	int shift = 8 * (fieldPtr->bigEndian ? size - 1 - i : i);

	dst[i] = (unsigned char) (value >> shift);
    }
}

static Kiv_WideUInt
GetItem(const unsigned char *src, const NumberField *fieldPtr)
{
    int size = fieldPtr->size;
    Kiv_WideUInt value = 0;

    for (int i = 0; i < size; i++) {
	int shift = 8 * (fieldPtr->bigEndian ? size - 1 - i : i);

	value |= (Kiv_WideUInt) src[i] << shift;
    }
    return value;
}

/*
 *----------------------------------------------------------------------
 *
 * IsSpace / DigitValue --
 *
 *	Whether a byte is ASCII white space; the value of a binary (width 1)
 *	or hexadecimal (width 4) digit, or -1.
 *
 *----------------------------------------------------------------------
 */

static inline bool
IsSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static int
DigitValue(unsigned char c, int width)
{
    if (c >= '0' && c <= (width == 1 ? '1' : '9')) {
	return c - '0';
    }
    if (width == 4 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
	return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

/*
 *----------------------------------------------------------------------
 *
 * SetError / SetErrorWithCode / NotEnoughArguments / BadField / TooLarge --
 *
 *	Leave a message (and an error code) and return KIV_ERROR.
 *
 *----------------------------------------------------------------------
 */

static int
SetError(Kiv_Interp *interp, Kiv_Obj *messagePtr)
{
    Kiv_SetObjResult(interp, messagePtr);
    return KIV_ERROR;
}

static int
SetErrorWithCode(Kiv_Interp *interp, Kiv_Obj *messagePtr, const char *kind,
	const char *detail)
{
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", "BINARY", kind, detail, (char *) NULL);
    return KIV_ERROR;
}

static int
NotEnoughArguments(Kiv_Interp *interp)
{
    return SetError(interp, Kiv_NewStringObj(
	    "not enough arguments for all format specifiers", -1));
}

static int
BadField(Kiv_Interp *interp, const char *start)
{
    Kiv_UniChar ch;
    int length = Kiv_UtfToUniChar(start, &ch);
    char field[KIV_UTF_MAX + 1];

    memcpy(field, start, (size_t) length);
    field[length] = '\0';
    return SetError(interp,
	    Kiv_ObjPrintf("bad field specifier \"%s\"", field));
}

static int
TooLarge(Kiv_Interp *interp)
{
    return SetError(interp, Kiv_ObjPrintf(
	    "max size for a Kiv value (%d bytes) exceeded", INT_MAX));
}

/*
 *----------------------------------------------------------------------
 *
 * DiscardObj --
 *
 *	Frees a new value that nobody took.
 *
 *----------------------------------------------------------------------
 */

static void
DiscardObj(Kiv_Obj *objPtr)
{
    Kiv_IncrRefCount(objPtr);
    Kiv_DecrRefCount(objPtr);
}

/* ------------------------------------------------------------------------
 * binary format
 */

/*
 *----------------------------------------------------------------------
 *
 * FormatLength --
 *
 *	The first pass of `binary format`: checks the specifiers and their
 *	arguments and computes the length of the result without writing.
 *
 *----------------------------------------------------------------------
 */

static int
FormatLength(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	int *lengthPtr)
{
    const char *format = Kiv_GetString(objv[1]);
    long long offset = 0;
    long long maxPos = 0;
    int arg = 2;
    FieldSpec spec;

    while (GetFormatSpec(&format, &spec)) {
	NumberField field;
	long long count = spec.count;

	switch (spec.type) {
	case 'a': case 'A': case 'b': case 'B': case 'h': case 'H':
	    if (arg >= objc) {
		return NotEnoughArguments(interp);
	    }
	    if (count == COUNT_ALL) {
		count = Kiv_GetCharLength(objv[arg]);
	    } else if (count == COUNT_NONE) {
		count = 1;
	    }
	    arg++;
	    if (spec.type == 'b' || spec.type == 'B') {
		count = (count + 7) / 8;
	    } else if (spec.type == 'h' || spec.type == 'H') {
		count = (count + 1) / 2;
	    }
	    offset += count;
	    break;
	case 'x':
	    if (count == COUNT_ALL) {
		return SetError(interp, Kiv_NewStringObj(
			"cannot use \"*\" in format string with \"x\"", -1));
	    }
	    offset += (count == COUNT_NONE) ? 1 : count;
	    break;
	case 'X':
	    if (offset > maxPos) {
		maxPos = offset;
	    }
	    if (count == COUNT_NONE) {
		count = 1;
	    }
	    offset = (count == COUNT_ALL || count > offset) ? 0 : offset - count;
	    break;
	case '@':
	    if (offset > maxPos) {
		maxPos = offset;
	    }
	    offset = maxPos;
	    if (count == COUNT_NONE) {
		return SetError(interp, Kiv_NewStringObj(
			"missing count for \"@\" field specifier", -1));
	    }
	    if (count != COUNT_ALL) {
		offset = count;
	    }
	    break;
	default:
	    if (!GetNumberField(spec.type, &field)) {
		return BadField(interp, spec.start);
	    }
	    if (arg >= objc) {
		return NotEnoughArguments(interp);
	    }
	    if (count == COUNT_NONE) {
		count = 1;
	    } else {
		int listc;
		Kiv_Obj **listv;

		if (Kiv_ListObjGetElements(interp, objv[arg], &listc,
			&listv) != KIV_OK) {
		    return KIV_ERROR;
		}
		if (count == COUNT_ALL) {
		    count = listc;
		} else if (listc < count) {
		    return SetError(interp, Kiv_NewStringObj(
			    "number of elements in list does not match count",
			    -1));
		}
	    }
	    arg++;
	    offset += count * field.size;
	    break;
	}
	if (offset > INT_MAX) {
	    return TooLarge(interp);
	}
    }
    *lengthPtr = (int) (offset > maxPos ? offset : maxPos);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * FormatBytes --
 *
 *	Writes an "a" or "A" field: the argument's bytes, cut or padded (with
 *	NUL or space) to the count. Returns the cursor after the field.
 *
 *----------------------------------------------------------------------
 */

static unsigned char *
FormatBytes(const FieldSpec *specPtr, Kiv_Obj *argPtr, unsigned char *cursor)
{
    int length;
    const unsigned char *bytes = Kiv_GetByteArrayFromObj(argPtr, &length);
    int count = (int) ((specPtr->count == COUNT_ALL) ? length
	    : (specPtr->count == COUNT_NONE) ? 1 : specPtr->count);
    int copy = (count < length) ? count : length;

    memcpy(cursor, bytes, (size_t) copy);
    memset(cursor + copy, (specPtr->type == 'a') ? '\0' : ' ',
	    (size_t) (count - copy));
    return cursor + count;
}

/*
 *----------------------------------------------------------------------
 *
 * FormatDigits --
 *
 *	Writes a "b", "B", "h" or "H" field: binary (width 1) or hexadecimal
 *	(width 4) digits of the argument's string packed into bytes, the
 *	upper-case letters putting the first digit in the high bits. A final
 *	partial byte is completed with zero bits on the side of the later
 *	digits; the cursor moves past the whole field.
 *
 *----------------------------------------------------------------------
 */

static int
FormatDigits(Kiv_Interp *interp, const FieldSpec *specPtr, Kiv_Obj *argPtr,
	unsigned char **cursorPtr)
{
    int width = (specPtr->type == 'b' || specPtr->type == 'B') ? 1 : 4;
    int perByte = 8 / width;
    bool highFirst = (specPtr->type == 'B' || specPtr->type == 'H');
    int length;
    const char *str = Kiv_GetStringFromObj(argPtr, &length);
    long long count = (specPtr->count == COUNT_ALL) ? length
	    : (specPtr->count == COUNT_NONE) ? 1 : specPtr->count;
    unsigned char *cursor = *cursorPtr;
    unsigned char *last = cursor + (count + perByte - 1) / perByte;

    if (count > length) {
	count = length;
    }

    int value = 0;
    int i;
    for (i = 0; i < count; i++) {
	int digit = DigitValue((unsigned char) str[i], width);

	if (digit < 0) {
	    return SetError(interp, Kiv_ObjPrintf(
		    "expected %s string but got \"%s\" instead",
		    (width == 1) ? "binary" : "hexadecimal", str));
	}
	value = highFirst ? (value << width) | digit
		: (value >> width) | (digit << (8 - width));
	if (i % perByte == perByte - 1) {
	    *cursor++ = (unsigned char) value;
	    value = 0;
	}
    }
    if (i % perByte != 0) {
	int rest = (perByte - i % perByte) * width;

	*cursor = (unsigned char) (highFirst ? value << rest : value >> rest);
    }
    *cursorPtr = last;
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * GetDoubleForFormat --
 *
 *	The double to write for a value: its numeric value, or, for a value
 *	that is a NaN double, that NaN.
 *
 *----------------------------------------------------------------------
 */

static int
GetDoubleForFormat(Kiv_Interp *interp, Kiv_Obj *objPtr, double *valuePtr)
{
    if (Kiv_GetDoubleFromObj(NULL, objPtr, valuePtr) == KIV_OK) {
	return KIV_OK;
    }
    if (objPtr->typePtr == &kivDoubleType) {
	*valuePtr = objPtr->internalRep.doubleValue;
	return KIV_OK;
    }
    return Kiv_GetDoubleFromObj(interp, objPtr, valuePtr);
}

/*
 *----------------------------------------------------------------------
 *
 * FormatNumber --
 *
 *	Writes one item of a numeric field and moves the cursor past it.
 *	Single precision saturates at the largest finite value (infinities
 *	included) so that the narrowing is always defined.
 *
 *----------------------------------------------------------------------
 */

static int
FormatNumber(Kiv_Interp *interp, const NumberField *fieldPtr,
	Kiv_Obj *objPtr, unsigned char **cursorPtr)
{
    Kiv_WideUInt bits;

    switch (fieldPtr->kind) {
    case NUMBER_INT: {
	long value;

	if (Kiv_GetLongFromObj(interp, objPtr, &value) != KIV_OK) {
	    return KIV_ERROR;
	}
	bits = (Kiv_WideUInt) value;
	break;
    }
    case NUMBER_WIDE: {
	Kiv_WideInt value;

	if (Kiv_GetWideIntFromObj(interp, objPtr, &value) != KIV_OK) {
	    return KIV_ERROR;
	}
	bits = (Kiv_WideUInt) value;
	break;
    }
    case NUMBER_FLOAT: {
	double value;

	if (GetDoubleForFormat(interp, objPtr, &value) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (std::fabs(value) > FLT_MAX) {
	    value = (value > 0) ? FLT_MAX : -FLT_MAX;
	}

	float single = (float) value;
	uint32_t word;
	memcpy(&word, &single, sizeof(word));
	bits = word;
	break;
    }
    case NUMBER_DOUBLE:
    default: {
	double value;

	if (GetDoubleForFormat(interp, objPtr, &value) != KIV_OK) {
	    return KIV_ERROR;
	}
	memcpy(&bits, &value, sizeof(bits));
	break;
    }
    }
    PutItem(*cursorPtr, bits, fieldPtr);
    *cursorPtr += fieldPtr->size;
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * FormatNumbers --
 *
 *	Writes a numeric field: the argument itself without a count, else
 *	count (or all) of its list elements.
 *
 *----------------------------------------------------------------------
 */

static int
FormatNumbers(Kiv_Interp *interp, const FieldSpec *specPtr, Kiv_Obj *argPtr,
	unsigned char **cursorPtr)
{
    NumberField field;
    int listc;
    Kiv_Obj **listv;

    GetNumberField(specPtr->type, &field);
    if (specPtr->count == COUNT_NONE) {
	return FormatNumber(interp, &field, argPtr, cursorPtr);
    }
    if (Kiv_ListObjGetElements(interp, argPtr, &listc, &listv) != KIV_OK) {
	return KIV_ERROR;
    }

    int count = (int) ((specPtr->count == COUNT_ALL) ? listc
	    : specPtr->count);
    KivAssert(specPtr->count <= listc);
    for (int i = 0; i < count; i++) {
	if (FormatNumber(interp, &field, listv[i], cursorPtr) != KIV_OK) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * FormatFill --
 *
 *	The second pass of `binary format`: writes the fields into a buffer
 *	of the length the first pass computed, already filled with NUL bytes.
 *
 *----------------------------------------------------------------------
 */

static int
FormatFill(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	unsigned char *buffer)
{
    const char *format = Kiv_GetString(objv[1]);
    unsigned char *cursor = buffer;
    unsigned char *maxPos = buffer;
    int arg = 2;
    FieldSpec spec;

    while (GetFormatSpec(&format, &spec)) {
	long long count = (spec.count == COUNT_NONE) ? 1 : spec.count;

	KivAssert(arg <= objc);
	if (spec.count == 0 && spec.type != '@') {
	    if (spec.type != 'x' && spec.type != 'X') {
		arg++;
	    }
	    continue;
	}
	switch (spec.type) {
	case 'a': case 'A':
	    cursor = FormatBytes(&spec, objv[arg++], cursor);
	    break;
	case 'b': case 'B': case 'h': case 'H':
	    if (FormatDigits(interp, &spec, objv[arg++], &cursor) != KIV_OK) {
		return KIV_ERROR;
	    }
	    break;
	case 'x':
	    memset(cursor, 0, (size_t) count);
	    cursor += count;
	    break;
	case 'X':
	    if (cursor > maxPos) {
		maxPos = cursor;
	    }
	    cursor = (count == COUNT_ALL || count > cursor - buffer)
		    ? buffer : cursor - count;
	    break;
	case '@':
	    if (cursor > maxPos) {
		maxPos = cursor;
	    }
	    cursor = (count == COUNT_ALL) ? maxPos : buffer + count;
	    break;
	default:
	    if (FormatNumbers(interp, &spec, objv[arg++], &cursor) != KIV_OK) {
		return KIV_ERROR;
	    }
	    break;
	}
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivBinaryFormatCmd --
 *
 *	binary format formatString ?arg ...?
 *	Packs the arguments into a byte array, in two passes: one to check
 *	them and size the result, one to write it.
 *
 *----------------------------------------------------------------------
 */

int
KivBinaryFormatCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int length;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "formatString ?arg ...?");
	return KIV_ERROR;
    }
    if (FormatLength(interp, objc, objv, &length) != KIV_OK) {
	return KIV_ERROR;
    }
    if (length == 0) {
	return KIV_OK;
    }

    Kiv_Obj *resultPtr = Kiv_NewObj();
    unsigned char *buffer = Kiv_SetByteArrayLength(resultPtr, length);
    memset(buffer, 0, (size_t) length);
    if (FormatFill(interp, objc, objv, buffer) != KIV_OK) {
	DiscardObj(resultPtr);
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/* ------------------------------------------------------------------------
 * binary scan
 */

/*
 * ScanState --
 *
 *	One `binary scan` in progress. The bytes are fetched again after each
 *	variable is set, since the variable machinery may change the data
 *	value's internal form; the count and contents cannot change.
 */

namespace {

typedef struct ScanState {
    Kiv_Interp *interp;			/* For messages and variables. */
    int objc;				/* Number of the command's words, */
    Kiv_Obj *const *objv;		/* and the words. */
    const unsigned char *buffer;	/* The bytes of objv[1]. */
    int length;				/* Their count. */
    int offset;				/* The cursor, 0 to length. */
    int arg;				/* Index of the next variable name. */
    bool useCache;			/* Whether cache is still in use. */
    Kiv_HashTable cache;		/* Number -> value (held) shared by
					 * equal small numbers. */
} ScanState;

}  // namespace

/*
 *----------------------------------------------------------------------
 *
 * ClearCache / CachedNumber --
 *
 *	Release the values the cache holds and the cache; the value for a
 *	small number, shared with earlier equal ones while the cache lasts.
 *	A cache about to exceed its limit is dropped for good.
 *
 *----------------------------------------------------------------------
 */

static void
ClearCache(ScanState *statePtr)
{
    Kiv_HashSearch search;

    if (!statePtr->useCache) {
	return;
    }
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&statePtr->cache, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	Kiv_DecrRefCount((Kiv_Obj *) Kiv_GetHashValue(hPtr));
    }
    Kiv_DeleteHashTable(&statePtr->cache);
    statePtr->useCache = false;
}

static Kiv_Obj *
CachedNumber(ScanState *statePtr, long value)
{
    if (!statePtr->useCache) {
	return Kiv_NewLongObj(value);
    }

    const char *key = (const char *) (intptr_t) value;
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&statePtr->cache, key);
    if (hPtr != NULL) {
	return (Kiv_Obj *) Kiv_GetHashValue(hPtr);
    }
    if (statePtr->cache.entryCount >= SCAN_MAX_CACHE) {
	ClearCache(statePtr);
	return Kiv_NewLongObj(value);
    }

    int isNew;
    Kiv_Obj *objPtr = Kiv_NewLongObj(value);
    Kiv_IncrRefCount(objPtr);
    hPtr = Kiv_CreateHashEntry(&statePtr->cache, key, &isNew);
    Kiv_SetHashValue(hPtr, objPtr);
    return objPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * ScanNumber --
 *
 *	The value of one item of a numeric field. Small integers read signed
 *	(and unsigned up to 16 bits) go through the cache; an unsigned 64-bit
 *	item above the largest signed one becomes a big integer.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Obj *
ScanNumber(ScanState *statePtr, const unsigned char *src,
	const NumberField *fieldPtr, int flags)
{
    Kiv_WideUInt bits = GetItem(src, fieldPtr);
    bool isUnsigned = (flags & FIELD_UNSIGNED) != 0;

    switch (fieldPtr->kind) {
    case NUMBER_INT:
	if (!isUnsigned) {
	    long value = (fieldPtr->size == 1) ? (int8_t) bits
		    : (fieldPtr->size == 2) ? (int16_t) bits : (int32_t) bits;

	    return CachedNumber(statePtr, value);
	}
	if (fieldPtr->size == 4) {
	    return Kiv_NewWideIntObj((Kiv_WideInt) bits);
	}
	return CachedNumber(statePtr, (long) bits);
    case NUMBER_WIDE:
	if (isUnsigned && bits > (Kiv_WideUInt) INT64_MAX) {
	    mp_int big;

	    if (mp_init_u64(&big, bits) != MP_OKAY) {
		Kiv_Panic("initialization failure in ScanNumber");
	    }
	    return Kiv_NewBignumObj(&big);
	}
	return Kiv_NewWideIntObj((Kiv_WideInt) bits);
    case NUMBER_FLOAT: {
	uint32_t word = (uint32_t) bits;
	float single;

	memcpy(&single, &word, sizeof(single));
	return Kiv_NewDoubleObj(single);
    }
    case NUMBER_DOUBLE:
    default: {
	double value;

	memcpy(&value, &bits, sizeof(value));
	return Kiv_NewDoubleObj(value);
    }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * ScanBytes / ScanDigits / ScanNumbers --
 *
 *	Read the value of an "a"/"A" field, of a "b"/"B"/"h"/"H" field, of a
 *	numeric field. Each returns KIV_OK with the value, or KIV_BREAK when
 *	too few bytes remain (scanning stops).
 *
 *----------------------------------------------------------------------
 */

static int
ScanBytes(ScanState *statePtr, const FieldSpec *specPtr,
	Kiv_Obj **valuePtrPtr)
{
    int remaining = statePtr->length - statePtr->offset;
    long long count = specPtr->count;

    if (count == COUNT_ALL) {
	count = remaining;
    } else {
	if (count == COUNT_NONE) {
	    count = 1;
	}
	if (count > remaining) {
	    return KIV_BREAK;
	}
    }

    const unsigned char *src = statePtr->buffer + statePtr->offset;
    int size = (int) count;
    if (specPtr->type == 'A') {
	while (size > 0 && (src[size - 1] == '\0' || src[size - 1] == ' ')) {
	    size--;
	}
    }
    *valuePtrPtr = Kiv_NewByteArrayObj(src, size);
    statePtr->offset += (int) count;
    return KIV_OK;
}

static int
ScanDigits(ScanState *statePtr, const FieldSpec *specPtr,
	Kiv_Obj **valuePtrPtr)
{
    int width = (specPtr->type == 'b' || specPtr->type == 'B') ? 1 : 4;
    int perByte = 8 / width;
    bool highFirst = (specPtr->type == 'B' || specPtr->type == 'H');
    long long available =
	    (long long) (statePtr->length - statePtr->offset) * perByte;
    long long count = specPtr->count;

    if (count == COUNT_ALL) {
	count = available;
	if (count > INT_MAX) {
	    return TooLarge(statePtr->interp);
	}
    } else {
	if (count == COUNT_NONE) {
	    count = 1;
	}
	if (count > available) {
	    return KIV_BREAK;
	}
    }

    Kiv_Obj *valuePtr = Kiv_NewObj();
    Kiv_SetObjLength(valuePtr, (int) count);

    const unsigned char *src = statePtr->buffer + statePtr->offset;
    char *dst = valuePtr->bytes;
    int mask = (1 << width) - 1;
    int value = 0;
    for (long long i = 0; i < count; i++) {
	if (i % perByte == 0) {
	    value = *src++;
	} else {
	    value = highFirst ? value << width : value >> width;
	}
	*dst++ = hexDigits[(highFirst ? value >> (8 - width) : value) & mask];
    }
    *valuePtrPtr = valuePtr;
    statePtr->offset += (int) ((count + perByte - 1) / perByte);
    return KIV_OK;
}

static int
ScanNumbers(ScanState *statePtr, const FieldSpec *specPtr,
	Kiv_Obj **valuePtrPtr)
{
    NumberField field;
    int remaining = statePtr->length - statePtr->offset;
    const unsigned char *src = statePtr->buffer + statePtr->offset;

    GetNumberField(specPtr->type, &field);
    if (specPtr->count == COUNT_NONE) {
	if (remaining < field.size) {
	    return KIV_BREAK;
	}
	*valuePtrPtr = ScanNumber(statePtr, src, &field, specPtr->flags);
	statePtr->offset += field.size;
	return KIV_OK;
    }

    long long count = (specPtr->count == COUNT_ALL)
	    ? remaining / field.size : specPtr->count;
    if (count * field.size > remaining) {
	return KIV_BREAK;
    }

    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    for (long long i = 0; i < count; i++, src += field.size) {
	Kiv_ListObjAppendElement(NULL, listPtr,
		ScanNumber(statePtr, src, &field, specPtr->flags));
    }
    *valuePtrPtr = listPtr;
    statePtr->offset += (int) (count * field.size);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * ScanField --
 *
 *	Processes one specifier of `binary scan`: moves the cursor, and for
 *	the fields that yield a value, produces it. Returns KIV_OK (with the
 *	value or NULL), KIV_BREAK when scanning stops, or KIV_ERROR.
 *
 *----------------------------------------------------------------------
 */

static int
ScanField(ScanState *statePtr, const FieldSpec *specPtr,
	Kiv_Obj **valuePtrPtr)
{
    int length = statePtr->length;
    int offset = statePtr->offset;
    long long count = (specPtr->count == COUNT_NONE) ? 1 : specPtr->count;
    NumberField field;

    *valuePtrPtr = NULL;
    switch (specPtr->type) {
    case 'x':
	statePtr->offset = (count == COUNT_ALL || count > length - offset)
		? length : offset + (int) count;
	return KIV_OK;
    case 'X':
	statePtr->offset = (count == COUNT_ALL || count > offset)
		? 0 : offset - (int) count;
	return KIV_OK;
    case '@':
	if (specPtr->count == COUNT_NONE) {
	    return SetError(statePtr->interp, Kiv_NewStringObj(
		    "missing count for \"@\" field specifier", -1));
	}
	statePtr->offset = (count == COUNT_ALL || count > length)
		? length : (int) count;
	return KIV_OK;
    case 'a': case 'A': case 'b': case 'B': case 'h': case 'H':
	break;
    default:
	if (!GetNumberField(specPtr->type, &field)) {
	    return BadField(statePtr->interp, specPtr->start);
	}
	break;
    }

    if (statePtr->arg >= statePtr->objc) {
	return NotEnoughArguments(statePtr->interp);
    }
    switch (specPtr->type) {
    case 'a': case 'A':
	return ScanBytes(statePtr, specPtr, valuePtrPtr);
    case 'b': case 'B': case 'h': case 'H':
	return ScanDigits(statePtr, specPtr, valuePtrPtr);
    default:
	return ScanNumbers(statePtr, specPtr, valuePtrPtr);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * SetScanVariable --
 *
 *	Sets the next variable to a scanned value, leaving the variable
 *	machinery's message when that fails.
 *
 *----------------------------------------------------------------------
 */

static int
SetScanVariable(ScanState *statePtr, Kiv_Obj *valuePtr)
{
    Kiv_Obj *namePtr = statePtr->objv[statePtr->arg++];

    Kiv_IncrRefCount(valuePtr);
    Kiv_Obj *setPtr = Kiv_SetVar2Ex(statePtr->interp, Kiv_GetString(namePtr),
	    NULL, valuePtr, KIV_LEAVE_ERR_MSG);
    Kiv_DecrRefCount(valuePtr);
    statePtr->buffer = Kiv_GetByteArrayFromObj(statePtr->objv[1], NULL);
    return (setPtr != NULL) ? KIV_OK : KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * KivBinaryScanCmd --
 *
 *	binary scan value formatString ?varName ...?
 *	Unpacks the value's bytes into variables. Running out of data stops
 *	scanning without error; the result is the number of variables set.
 *
 *----------------------------------------------------------------------
 */

int
KivBinaryScanCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "value formatString ?varName ...?");
	return KIV_ERROR;
    }

    ScanState state;
    state.interp = interp;
    state.objc = objc;
    state.objv = objv;
    state.buffer = Kiv_GetByteArrayFromObj(objv[1], &state.length);
    state.offset = 0;
    state.arg = 3;
    state.useCache = true;
    Kiv_InitHashTable(&state.cache, KIV_ONE_WORD_KEYS);

    const char *format = Kiv_GetString(objv[2]);
    FieldSpec spec;
    int code = KIV_OK;
    while (GetFormatSpec(&format, &spec)) {
	Kiv_Obj *valuePtr;

	code = ScanField(&state, &spec, &valuePtr);
	if (code == KIV_OK && valuePtr != NULL) {
	    code = SetScanVariable(&state, valuePtr);
	}
	if (code != KIV_OK) {
	    break;
	}
    }
    ClearCache(&state);
    if (code == KIV_ERROR) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(state.arg - 3));
    return KIV_OK;
}

/* ------------------------------------------------------------------------
 * binary encode and binary decode
 */

/*
 *----------------------------------------------------------------------
 *
 * GetStrictOption --
 *
 *	Checks the words of a decoder, "?-strict? data", and reports whether
 *	"-strict" was given.
 *
 *----------------------------------------------------------------------
 */

static int
GetStrictOption(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	bool *strictPtr)
{
    static const char *const options[] = {"-strict", NULL};
    int index;

    if (objc < 2 || objc > 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "?options? data");
	return KIV_ERROR;
    }
    *strictPtr = false;
    if (objc == 3) {
	if (Kiv_GetIndexFromObj(interp, objv[1], options, "option", KIV_EXACT,
		&index) != KIV_OK) {
	    return KIV_ERROR;
	}
	*strictPtr = true;
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * GetEncodeOptions --
 *
 *	Checks the words of an encoder, "?-maxlen len? ?-wrapchar char?
 *	data": the line length must lie in minLength..maxLength. The wrap
 *	characters' value is returned, or NULL when not given; the caller
 *	takes its bytes after all the options have been read.
 *
 *----------------------------------------------------------------------
 */

static int
GetEncodeOptions(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	int minLength, int maxLength, int *lineLengthPtr, Kiv_Obj **wrapPtrPtr)
{
    static const char *const options[] = {"-maxlen", "-wrapchar", NULL};

    if (objc < 2 || objc % 2 != 0) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"?-maxlen len? ?-wrapchar char? data");
	return KIV_ERROR;
    }
    *wrapPtrPtr = NULL;
    for (int i = 1; i < objc - 1; i += 2) {
	int index;

	if (Kiv_GetIndexFromObj(interp, objv[i], options, "option", KIV_EXACT,
		&index) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (index == 1) {
	    *wrapPtrPtr = objv[i + 1];
	    continue;
	}
	if (Kiv_GetIntFromObj(interp, objv[i + 1], lineLengthPtr) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (*lineLengthPtr < minLength || *lineLengthPtr > maxLength) {
	    return SetErrorWithCode(interp, Kiv_NewStringObj(
		    "line length out of range", -1), "ENCODE", "LINE_LENGTH");
	}
    }
    return KIV_OK;
}

/*
 * LineWriter --
 *
 *	The output of an encoder that breaks its characters into lines: the
 *	wrap characters go after every lineLength characters except after the
 *	last character of the output.
 */

typedef struct LineWriter {
    unsigned char *cursor;		/* Where the next byte goes. */
    int lineLength;			/* Characters per line; 0: one line. */
    int column;				/* Characters on the current line. */
    long long remaining;		/* Characters still to come. */
    const unsigned char *wrap;		/* The wrap characters, */
    int wrapLength;			/* and their count. */
} LineWriter;

static void
PutLineChar(LineWriter *writerPtr, unsigned char c)
{
    *writerPtr->cursor++ = c;
    writerPtr->remaining--;
    if (writerPtr->lineLength > 0
	    && ++writerPtr->column == writerPtr->lineLength
	    && writerPtr->remaining > 0) {
	memcpy(writerPtr->cursor, writerPtr->wrap,
		(size_t) writerPtr->wrapLength);
	writerPtr->cursor += writerPtr->wrapLength;
	writerPtr->column = 0;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivBinaryEncodeHexCmd --
 *
 *	binary encode hex data
 *	Two lower-case hexadecimal digits per byte, high nibble first.
 *
 *----------------------------------------------------------------------
 */

int
KivBinaryEncodeHexCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int count;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "data");
	return KIV_ERROR;
    }

    const unsigned char *data = Kiv_GetByteArrayFromObj(objv[1], &count);
    if (count > INT_MAX / 2) {
	return TooLarge(interp);
    }

    Kiv_Obj *resultPtr = Kiv_NewObj();
    unsigned char *cursor = Kiv_SetByteArrayLength(resultPtr, 2 * count);
    for (int i = 0; i < count; i++) {
	*cursor++ = (unsigned char) hexDigits[data[i] >> 4];
	*cursor++ = (unsigned char) hexDigits[data[i] & 0xF];
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivBinaryDecodeHexCmd --
 *
 *	binary decode hex ?-strict? data
 *	Two hexadecimal digits (either case) per byte; white space is skipped
 *	unless -strict is given. A final lone digit is dropped.
 *
 *----------------------------------------------------------------------
 */

int
KivBinaryDecodeHexCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    bool strict;
    int count;

    if (GetStrictOption(interp, objc, objv, &strict) != KIV_OK) {
	return KIV_ERROR;
    }

    const char *data = Kiv_GetStringFromObj(objv[objc - 1], &count);
    Kiv_Obj *resultPtr = Kiv_NewObj();
    unsigned char *begin = Kiv_SetByteArrayLength(resultPtr, count / 2);
    unsigned char *cursor = begin;
    int value = 0;
    bool half = false;

    for (int i = 0; i < count; i++) {
	unsigned char c = (unsigned char) data[i];
	int digit = DigitValue(c, 4);

	if (digit >= 0) {
	    value = (value << 4) | digit;
	    if (half) {
		*cursor++ = (unsigned char) value;
		value = 0;
	    }
	    half = !half;
	} else if (strict || !IsSpace(c)) {
	    DiscardObj(resultPtr);
	    return SetError(interp, Kiv_ObjPrintf(
		    "invalid hexadecimal digit \"%c\" at position %d", c, i));
	}
    }
    Kiv_SetByteArrayLength(resultPtr, (int) (cursor - begin));
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivBinaryEncode64Cmd --
 *
 *	binary encode base64 ?-maxlen len? ?-wrapchar char? data
 *	Four characters of the base64 alphabet per three bytes, a final short
 *	group padded with "=". The result is text: the wrap characters are
 *	inserted as the characters they are.
 *
 *----------------------------------------------------------------------
 */

static const char base64Digits[] =
	"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int
KivBinaryEncode64Cmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int lineLength = 0;
    Kiv_Obj *wrapPtr;

    if (GetEncodeOptions(interp, objc, objv, 0, INT_MAX, &lineLength,
	    &wrapPtr) != KIV_OK) {
	return KIV_ERROR;
    }

    int wrapLength = 1;
    const char *wrap = "\n";
    if (wrapPtr != NULL) {
	wrap = Kiv_GetStringFromObj(wrapPtr, &wrapLength);
    }

    int count;
    const unsigned char *data =
	    Kiv_GetByteArrayFromObj(objv[objc - 1], &count);
    long long chars = 4 * (((long long) count + 2) / 3);
    long long size = chars;
    if (lineLength > 0 && chars > 0) {
	size += (chars - 1) / lineLength * wrapLength;
    }
    if (size > INT_MAX) {
	return TooLarge(interp);
    }

    Kiv_Obj *resultPtr = Kiv_NewObj();
    Kiv_SetObjLength(resultPtr, (int) size);

    LineWriter writer = {(unsigned char *) resultPtr->bytes, lineLength, 0,
	    chars, (const unsigned char *) wrap, wrapLength};
    for (int i = 0; i < count; i += 3) {
	int rest = count - i;
	unsigned long group = (unsigned long) data[i] << 16;

	if (rest > 1) {
	    group |= (unsigned long) data[i + 1] << 8;
	}
	if (rest > 2) {
	    group |= data[i + 2];
	}
	PutLineChar(&writer, base64Digits[(group >> 18) & 0x3F]);
	PutLineChar(&writer, base64Digits[(group >> 12) & 0x3F]);
	PutLineChar(&writer, (rest > 1) ? base64Digits[(group >> 6) & 0x3F]
		: '=');
	PutLineChar(&writer, (rest > 2) ? base64Digits[group & 0x3F] : '=');
    }
    KivAssert(writer.cursor == (unsigned char *) resultPtr->bytes + size);
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Base64Value / PutBase64Group / Base64Invalid --
 *
 *	The 6-bit value of a base64 character, or -1; write the bytes of a
 *	group of four characters of which pad were padding; fail on an
 *	invalid character.
 *
 *----------------------------------------------------------------------
 */

static int
Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') {
	return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
	return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
	return c - '0' + 52;
    }
    if (c == '+') {
	return 62;
    }
    return (c == '/') ? 63 : -1;
}

static unsigned char *
PutBase64Group(unsigned char *cursor, unsigned long group, int pad)
{
    KivAssert(pad >= 0 && pad <= 3);
    cursor[0] = (unsigned char) (group >> 16);
    cursor[1] = (unsigned char) (group >> 8);
    cursor[2] = (unsigned char) group;
    return cursor + 3 - pad;
}

static int
Base64Invalid(Kiv_Interp *interp, Kiv_Obj *resultPtr, unsigned char c,
	int position)
{
    DiscardObj(resultPtr);
    return SetError(interp, Kiv_ObjPrintf(
	    "invalid base64 character \"%c\" at position %d", c, position));
}

/*
 *----------------------------------------------------------------------
 *
 * KivBinaryDecode64Cmd --
 *
 *	binary decode base64 ?-strict? data
 *	Groups of four significant characters give three bytes less the
 *	padding. The first "=" of a group starts its padding; further ones
 *	need at least two characters in the group. A group cut off by the end
 *	of the data counts its missing characters as padding, or yields
 *	nothing when it holds fewer than two. Only white space (and with
 *	-strict nothing) may follow a padded group.
 *
 *----------------------------------------------------------------------
 */

int
KivBinaryDecode64Cmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    bool strict;
    int count;

    if (GetStrictOption(interp, objc, objv, &strict) != KIV_OK) {
	return KIV_ERROR;
    }

    const char *data = Kiv_GetStringFromObj(objv[objc - 1], &count);
    Kiv_Obj *resultPtr = Kiv_NewObj();
    unsigned char *begin =
	    Kiv_SetByteArrayLength(resultPtr, count / 4 * 3 + 3);
    unsigned char *cursor = begin;
    unsigned long group = 0;
    int chars = 0;
    int pad = 0;
    int i;

    for (i = 0; i < count; i++) {
	unsigned char c = (unsigned char) data[i];
	int digit = Base64Value(c);

	if (digit >= 0 && pad == 0) {
	    group = (group << 6) | (unsigned long) digit;
	} else if (c == '=' && (pad == 0 || chars >= 2)) {
	    group <<= 6;
	    pad++;
	} else if (!strict && IsSpace(c)) {
	    continue;
	} else {
	    return Base64Invalid(interp, resultPtr, c, i);
	}
	if (++chars == 4) {
	    cursor = PutBase64Group(cursor, group, pad);
	    if (pad > 0) {
		break;
	    }
	    group = 0;
	    chars = 0;
	}
    }

    if (chars == 4) {
	if (strict && i + 1 < count) {
	    return Base64Invalid(interp, resultPtr, (unsigned char) data[i], i);
	}
	for (i++; i < count; i++) {
	    if (!IsSpace((unsigned char) data[i])) {
		return Base64Invalid(interp, resultPtr,
			(unsigned char) data[i], i);
	    }
	}
    } else if (chars >= 2) {
	group <<= 6 * (4 - chars);
	cursor = PutBase64Group(cursor, group, pad + 4 - chars);
    }
    Kiv_SetByteArrayLength(resultPtr, (int) (cursor - begin));
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * UuChar / IsUuChar / UuValue --
 *
 *	The character for a 6-bit value ("`" for 0); whether a byte is one of
 *	the uuencode characters (space to "`"); the 6-bit value of one.
 *
 *----------------------------------------------------------------------
 */

static inline unsigned char
UuChar(unsigned long value)
{
    return (value == 0) ? '`' : (unsigned char) (32 + value);
}

static inline bool
IsUuChar(unsigned char c)
{
    return c >= 32 && c <= 96;
}

static inline int
UuValue(int c)
{
    return (c - 32) & 0x3F;
}

/*
 *----------------------------------------------------------------------
 *
 * UuEncodeLine --
 *
 *	Writes the characters of one line's bytes, six bits each, the last
 *	group completed with zero bits (n bytes give ceil(8n / 6) characters).
 *	Returns the cursor after them.
 *
 *----------------------------------------------------------------------
 */

static unsigned char *
UuEncodeLine(const unsigned char *data, int n, unsigned char *cursor)
{
    for (int i = 0; i < n; i += 3) {
	int rest = n - i;
	unsigned long group = (unsigned long) data[i] << 16;
	int chars = (rest >= 3) ? 4 : rest + 1;

	if (rest > 1) {
	    group |= (unsigned long) data[i + 1] << 8;
	}
	if (rest > 2) {
	    group |= data[i + 2];
	}
	for (int j = 0; j < chars; j++) {
	    *cursor++ = UuChar((group >> (18 - 6 * j)) & 0x3F);
	}
    }
    return cursor;
}

/*
 *----------------------------------------------------------------------
 *
 * KivBinaryEncodeUuCmd --
 *
 *	binary encode uuencode ?-maxlen len? ?-wrapchar char? data
 *	Lines of (3 * (maxlen - 1)) / 4 bytes, each a length character, the
 *	encoded bytes and the wrap characters (a byte array).
 *
 *----------------------------------------------------------------------
 */

int
KivBinaryEncodeUuCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int lineLength = 61;
    Kiv_Obj *wrapPtr;

    if (GetEncodeOptions(interp, objc, objv, 3, 85, &lineLength,
	    &wrapPtr) != KIV_OK) {
	return KIV_ERROR;
    }

    int wrapLength = 1;
    const unsigned char *wrap = (const unsigned char *) "\n";
    if (wrapPtr != NULL) {
	wrap = Kiv_GetByteArrayFromObj(wrapPtr, &wrapLength);
    }

    int count;
    const unsigned char *data =
	    Kiv_GetByteArrayFromObj(objv[objc - 1], &count);
    int perLine = (3 * (lineLength - 1)) / 4;
    int rest = count % perLine;
    long long size = (long long) (count / perLine)
	    * (1 + (8LL * perLine + 5) / 6 + wrapLength);
    if (rest > 0) {
	size += 1 + (8LL * rest + 5) / 6 + wrapLength;
    }
    if (size > INT_MAX) {
	return TooLarge(interp);
    }

    Kiv_Obj *resultPtr = Kiv_NewObj();
    unsigned char *begin = Kiv_SetByteArrayLength(resultPtr, (int) size);
    unsigned char *cursor = begin;
    for (int offset = 0, n; offset < count; offset += n) {
	n = (count - offset < perLine) ? count - offset : perLine;
	*cursor++ = UuChar((unsigned long) n);
	cursor = UuEncodeLine(data + offset, n, cursor);
	memcpy(cursor, wrap, (size_t) wrapLength);
	cursor += wrapLength;
    }
    KivAssert(cursor == begin + size);
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * UuInvalid / UuShort --
 *
 *	Fail a uuencode decoding with its message and error code.
 *
 *----------------------------------------------------------------------
 */

static int
UuInvalid(Kiv_Interp *interp, Kiv_Obj *resultPtr, unsigned char c,
	int position)
{
    DiscardObj(resultPtr);
    return SetErrorWithCode(interp, Kiv_ObjPrintf(
	    "invalid uuencode character \"%c\" at position %d", c, position),
	    "DECODE", "INVALID");
}

static int
UuShort(Kiv_Interp *interp, Kiv_Obj *resultPtr)
{
    DiscardObj(resultPtr);
    return SetErrorWithCode(interp,
	    Kiv_NewStringObj("short uuencode data", -1), "DECODE", "SHORT");
}

/*
 *----------------------------------------------------------------------
 *
 * ReadUuGroup --
 *
 *	Reads the values of a group of uuencode characters from
 *	data[*indexPtr]: four, or as many as the last one or two bytes of a
 *	line need (the encoder writes no more), and stores how many were
 *	read. Other bytes are skipped; with strict, a newline means the line
 *	is short and anything but other white space is invalid. Positions the
 *	data did not reach count as code 0.
 *
 *----------------------------------------------------------------------
 */

static int
ReadUuGroup(Kiv_Interp *interp, Kiv_Obj *resultPtr, const char *data,
	int count, int *indexPtr, bool strict, int lineLength, int values[4],
	int *numReadPtr)
{
    int wanted = (lineLength >= 3) ? 4 : lineLength + 1;
    int n = 0;

    while (n < wanted && *indexPtr < count) {
	int position = (*indexPtr)++;
	unsigned char c = (unsigned char) data[position];

	if (IsUuChar(c)) {
	    values[n++] = UuValue(c);
	} else if (strict && c == '\n') {
	    return UuShort(interp, resultPtr);
	} else if (strict && !IsSpace(c)) {
	    return UuInvalid(interp, resultPtr, c, position);
	}
    }
    *numReadPtr = n;
    for (; n < 4; n++) {
	values[n] = UuValue(0);
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivBinaryDecodeUuCmd --
 *
 *	binary decode uuencode ?-strict? data
 *	Each line is a length character and groups of four characters giving
 *	up to three bytes, until the line's length is produced; then a newline
 *	or the next length character must follow. Without -strict white space
 *	is skipped and data cut short gives the bytes decoded so far.
 *
 *----------------------------------------------------------------------
 */

int
KivBinaryDecodeUuCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    bool strict;
    int count;

    if (GetStrictOption(interp, objc, objv, &strict) != KIV_OK) {
	return KIV_ERROR;
    }

    const char *data = Kiv_GetStringFromObj(objv[objc - 1], &count);
    Kiv_Obj *resultPtr = Kiv_NewObj();
    unsigned char *begin =
	    Kiv_SetByteArrayLength(resultPtr, count / 4 * 3 + 3);
    unsigned char *cursor = begin;
    int lineLength = -1;		/* Bytes still due on the line; -1
					 * while a length character is
					 * expected. */
    int i = 0;

    while (i < count) {
	unsigned char c = (unsigned char) data[i];

	if (lineLength < 0) {
	    if (IsUuChar(c)) {
		lineLength = UuValue(c);
	    } else if (strict || !IsSpace(c)) {
		return UuInvalid(interp, resultPtr, c, i);
	    }
	    i++;
	} else if (lineLength > 0) {
	    int v[4];
	    int numRead = 0;

	    if (ReadUuGroup(interp, resultPtr, data, count, &i, strict,
		    lineLength, v, &numRead) != KIV_OK) {
		return KIV_ERROR;
	    }
	    if (numRead == 0) {
		break;			/* Only skipped bytes were left. */
	    }

	    unsigned char bytes[3] = {
		(unsigned char) ((v[0] << 2) | (v[1] >> 4)),
		(unsigned char) ((v[1] << 4) | (v[2] >> 2)),
		(unsigned char) ((v[2] << 6) | v[3])
	    };
	    for (int k = 0; k < 3 && lineLength > 0; k++, lineLength--) {
		*cursor++ = bytes[k];
	    }
	} else if (c == '\n') {
	    lineLength = -1;
	    i++;
	} else if (IsUuChar(c)) {
	    lineLength = -1;
	} else if (!strict && IsSpace(c)) {
	    i++;
	} else {
	    return UuInvalid(interp, resultPtr, c, i);
	}
    }
    if (strict && lineLength > 0) {
	return UuShort(interp, resultPtr);
    }
    Kiv_SetByteArrayLength(resultPtr, (int) (cursor - begin));
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivInitBinaryCmd --
 *
 *	Creates the `binary` ensemble with its nested `encode` and `decode`
 *	ensembles.
 *
 *----------------------------------------------------------------------
 */

static const EnsembleImplMap binaryMap[] = {
    {"format",		KivBinaryFormatCmd,	KivCompileBasicMin1ArgCmd, NULL, NULL},
    {"scan",		KivBinaryScanCmd,	KivCompileBasicMin2ArgCmd, NULL, NULL},
    {"encode",		NULL,			NULL, NULL, NULL},
    {"decode",		NULL,			NULL, NULL, NULL},
    {NULL,		NULL,			NULL, NULL, NULL}
};

static const EnsembleImplMap encodeMap[] = {
    {"hex",		KivBinaryEncodeHexCmd,	KivCompileBasic1ArgCmd, NULL, NULL},
    {"uuencode",	KivBinaryEncodeUuCmd,	NULL, NULL, NULL},
    {"base64",		KivBinaryEncode64Cmd,	NULL, NULL, NULL},
    {NULL,		NULL,			NULL, NULL, NULL}
};

static const EnsembleImplMap decodeMap[] = {
    {"hex",		KivBinaryDecodeHexCmd,	KivCompileBasic1Or2ArgCmd, NULL, NULL},
    {"uuencode",	KivBinaryDecodeUuCmd,	KivCompileBasic1Or2ArgCmd, NULL, NULL},
    {"base64",		KivBinaryDecode64Cmd,	KivCompileBasic1Or2ArgCmd, NULL, NULL},
    {NULL,		NULL,			NULL, NULL, NULL}
};

void
KivInitBinaryCmd(Kiv_Interp *interp)
{
    KivMakeEnsemble(interp, "binary", binaryMap);
    KivMakeEnsemble(interp, "binary encode", encodeMap);
    KivMakeEnsemble(interp, "binary decode", decodeMap);
}
