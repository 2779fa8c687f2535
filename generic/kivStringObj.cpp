/*
 * kivStringObj.cpp --
 *
 *	The "string" value type. Its internal form caches what the UTF-8
 *	string form makes expensive: the character count and, once a caller
 *	indexes a string with multi-byte characters, an array of the 16-bit
 *	characters. Strings of single-byte characters are indexed as bytes and
 *	never get the array. The type also keeps the spare capacity of both
 *	buffers so that loops that append to one value run in amortised
 *	linear time.
 */

#include "kivInt.h"

#include <climits>
#include <cstddef>
#include <cstdint>

/*
 * String --
 *
 *	The internal form of a "string" value, pointed to by the first
 *	internal word. At least one of the value's UTF-8 form (bytes) and the
 *	character array is valid: bytes may be NULL only while hasUnicode is
 *	set, and numChars is known (not -1) whenever hasUnicode is set.
 */

typedef struct String {
    int numChars;			/* Characters in the value, or -1 while
					 * not yet counted. */
    int allocated;			/* Bytes allocated for the UTF-8
					 * form, not counting the NUL; 0 when
					 * this type did not size it. */
    int maxChars;			/* Capacity of unicode, not counting
					 * its terminating zero. */
    int hasUnicode;			/* Whether unicode holds the value's
					 * characters. */
    Kiv_UniChar unicode[];		/* The characters, zero-terminated,
					 * when hasUnicode. */
} String;

/*
 * The largest character array: the whole record must stay addressable with
 * the allocator's unsigned int sizes.
 */

static constexpr int STRING_MAXCHARS = 2147483637;

/*
 * Extra room, beyond doubling's fallback, that a growing buffer asks for.
 */

static constexpr int MIN_UTF_GROWTH = 1024;
static constexpr int MIN_UNICHAR_GROWTH = 512;

#define GET_STRING(objPtr) \
    ((String *) (objPtr)->internalRep.twoPtrValue.ptr1)
#define SET_STRING(objPtr, stringPtr) \
    ((objPtr)->internalRep.twoPtrValue.ptr1 = (void *) (stringPtr))

static void	AppendUnicodeToUnicodeRep(Kiv_Obj *objPtr,
		    const Kiv_UniChar *unicode, int appendNumChars);
static void	DupStringInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr);
static void	FreeStringInternalRep(Kiv_Obj *objPtr);
static int	SetStringFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);
static void	UpdateStringOfString(Kiv_Obj *objPtr);

const Kiv_ObjType kivStringType = {
    "string",
    FreeStringInternalRep,
    DupStringInternalRep,
    UpdateStringOfString,
    SetStringFromAny
};

/*
 *----------------------------------------------------------------------
 *
 * StringSize / StringAlloc / StringAttemptAlloc / StringRealloc /
 * StringAttemptRealloc --
 *
 *	Allocation of String records with room for numChars characters and
 *	the terminating zero. The plain forms stop the process when the count
 *	is above the limit or memory is short; the attempt forms return NULL.
 *
 *----------------------------------------------------------------------
 */

static inline unsigned int
StringSize(int numChars)
{
    return (unsigned int) (offsetof(String, unicode)
	    + ((size_t) numChars + 1) * sizeof(Kiv_UniChar));
}

static void
CheckMaxChars(int numChars)
{
    if (numChars > STRING_MAXCHARS) {
	Kiv_Panic("max length for a Kiv unicode value (%d chars) exceeded",
		STRING_MAXCHARS);
    }
}

static String *
StringAlloc(int numChars)
{
    CheckMaxChars(numChars);
    return (String *) Kiv_Alloc(StringSize(numChars));
}

static String *
StringAttemptAlloc(int numChars)
{
    if (numChars > STRING_MAXCHARS) {
	return NULL;
    }
    return (String *) Kiv_AttemptAlloc(StringSize(numChars));
}

static String *
StringRealloc(String *stringPtr, int numChars)
{
    CheckMaxChars(numChars);
    return (String *) Kiv_Realloc((char *) stringPtr, StringSize(numChars));
}

static String *
StringAttemptRealloc(String *stringPtr, int numChars)
{
    if (numChars > STRING_MAXCHARS) {
	return NULL;
    }
    return (String *) Kiv_AttemptRealloc((char *) stringPtr,
	    StringSize(numChars));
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
 * PointsInto / IsSingleByte --
 *
 *	Whether p lies within the n elements starting at base (or just past
 *	them), compared as addresses so that unrelated pointers are fine;
 *	whether a byte is a whole character by itself wherever it stands.
 *
 *----------------------------------------------------------------------
 */

template <typename T>
static inline bool
PointsInto(const T *p, const T *base, int n)
{
    uintptr_t addr = (uintptr_t) p;

    return base != NULL && addr >= (uintptr_t) base
	    && addr <= (uintptr_t) (base + n);
}

static inline bool
IsSingleByte(char byte)
{
    return (unsigned char) byte < 0xC0;
}

/*
 * The number of leading bytes that are each a character of their own
 * (below 0xC0), tested eight at a time: a byte at 0xC0 or above is one
 * whose top two bits are both set.
 */

static int
SingleBytePrefix(const char *bytes, int length)
{
    const uint64_t topBits = 0x8080808080808080ULL;
    int n = 0;

    for (; n + 8 <= length; n += 8) {
	uint64_t word;
	memcpy(&word, bytes + n, sizeof(word));
	if ((word & (word << 1) & topBits) != 0) {
	    break;
	}
    }
    while (n < length && IsSingleByte(bytes[n])) {
	n++;
    }
    return n;
}

/*
 * The number of characters in length bytes of UTF-8: the leading run of
 * single-byte characters is skipped fast, the rest decoded.
 */

static int
CountChars(const char *bytes, int length)
{
    int numChars = SingleBytePrefix(bytes, length);

    if (numChars < length) {
	numChars += Kiv_NumUtfChars(bytes + numChars, length - numChars);
    }
    return numChars;
}

/*
 *----------------------------------------------------------------------
 *
 * GrowStringBuffer --
 *
 *	Makes room for needed bytes (plus the NUL) in the UTF-8 form. Unless
 *	this is an exact first allocation (exactFirst set and nothing sized
 *	yet), it tries twice the need, then the need plus a margin, before
 *	settling for the exact need.
 *
 *----------------------------------------------------------------------
 */

static void
GrowStringBuffer(Kiv_Obj *objPtr, int needed, int exactFirst)
{
    String *stringPtr = GET_STRING(objPtr);
    char *ptr = NULL;
    int attempt = needed;

    KivAssert(needed > stringPtr->allocated);
    if (objPtr->bytes == kivEmptyStringRep) {
	objPtr->bytes = NULL;
    }
    if (!exactFirst || stringPtr->allocated > 0) {
	if (needed < (1 << 30)) {
	    attempt = 2 * needed;
	    ptr = Kiv_AttemptRealloc(objPtr->bytes, (unsigned) attempt + 1);
	}
	if (ptr == NULL) {
	    unsigned limit = (unsigned) (INT_MAX - needed);
	    unsigned extra = (unsigned) (needed - objPtr->length)
		    + MIN_UTF_GROWTH;

	    attempt = needed + (int) (extra > limit ? limit : extra);
	    ptr = Kiv_AttemptRealloc(objPtr->bytes, (unsigned) attempt + 1);
	}
    }
    if (ptr == NULL) {
	attempt = needed;
	ptr = Kiv_Realloc(objPtr->bytes, (unsigned) attempt + 1);
    }
    objPtr->bytes = ptr;
    stringPtr->allocated = attempt;
}

/*
 *----------------------------------------------------------------------
 *
 * GrowUnicodeBuffer --
 *
 *	Makes room for needed characters in the array, on the same pattern:
 *	an array that already has capacity tries twice the need, then the
 *	need plus a margin; the fallback and a first allocation are exact.
 *
 *----------------------------------------------------------------------
 */

static void
GrowUnicodeBuffer(Kiv_Obj *objPtr, int needed)
{
    String *stringPtr = GET_STRING(objPtr);
    String *ptr = NULL;
    int attempt = needed;

    KivAssert(needed > stringPtr->maxChars);
    if (stringPtr->maxChars > 0) {
	if (needed <= STRING_MAXCHARS / 2) {
	    attempt = 2 * needed;
	    ptr = StringAttemptRealloc(stringPtr, attempt);
	}
	if (ptr == NULL) {
	    unsigned limit = (unsigned) (STRING_MAXCHARS - needed);
	    unsigned extra = (unsigned) (needed - stringPtr->numChars)
		    + MIN_UNICHAR_GROWTH;

	    attempt = needed + (int) (extra > limit ? limit : extra);
	    ptr = StringAttemptRealloc(stringPtr, attempt);
	}
    }
    if (ptr == NULL) {
	attempt = needed;
	ptr = StringRealloc(stringPtr, attempt);
    }
    ptr->maxChars = attempt;
    SET_STRING(objPtr, ptr);
}

/*
 *----------------------------------------------------------------------
 *
 * SetStringFromAny --
 *
 *	Converts a value to "string": its string form is kept (or built), its
 *	old internal form dropped, and a record with an unknown count and no
 *	character array installed. Never fails.
 *
 *----------------------------------------------------------------------
 */

static int
SetStringFromAny(Kiv_Interp *, Kiv_Obj *objPtr)
{
    if (objPtr->typePtr == &kivStringType) {
	return KIV_OK;
    }
    (void) Kiv_GetString(objPtr);
    KivFreeIntRep(objPtr);

    String *stringPtr = StringAlloc(0);
    stringPtr->numChars = -1;
    stringPtr->allocated = objPtr->length;
    stringPtr->maxChars = 0;
    stringPtr->hasUnicode = 0;
    stringPtr->unicode[0] = 0;
    SET_STRING(objPtr, stringPtr);
    objPtr->typePtr = &kivStringType;
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * FreeStringInternalRep / DupStringInternalRep --
 *
 *	Release the record; copy it. A copy of a value whose count is unknown
 *	carries nothing worth copying and stays a pure string. Otherwise the
 *	array is copied with room to double (within the source's capacity).
 *
 *----------------------------------------------------------------------
 */

static void
FreeStringInternalRep(Kiv_Obj *objPtr)
{
    Kiv_Free((char *) GET_STRING(objPtr));
    objPtr->typePtr = NULL;
}

static void
DupStringInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr)
{
    String *srcStringPtr = GET_STRING(srcPtr);
    String *copyStringPtr;

    if (srcStringPtr->numChars == -1) {
	return;
    }
    if (srcStringPtr->hasUnicode) {
	int numChars = srcStringPtr->numChars;
	int copyMaxChars = (srcStringPtr->maxChars / 2 >= numChars)
		? 2 * numChars : srcStringPtr->maxChars;

	copyStringPtr = StringAttemptAlloc(copyMaxChars);
	if (copyStringPtr == NULL) {
	    copyMaxChars = numChars;
	    copyStringPtr = StringAlloc(copyMaxChars);
	}
	copyStringPtr->maxChars = copyMaxChars;
	memcpy(copyStringPtr->unicode, srcStringPtr->unicode,
		(size_t) numChars * sizeof(Kiv_UniChar));
	copyStringPtr->unicode[numChars] = 0;
    } else {
	copyStringPtr = StringAlloc(0);
	copyStringPtr->maxChars = 0;
	copyStringPtr->unicode[0] = 0;
    }
    copyStringPtr->hasUnicode = srcStringPtr->hasUnicode;
    copyStringPtr->numChars = srcStringPtr->numChars;
    copyStringPtr->allocated = (copyPtr->bytes != NULL) ? copyPtr->length : 0;
    SET_STRING(copyPtr, copyStringPtr);
    copyPtr->typePtr = &kivStringType;
}

/*
 *----------------------------------------------------------------------
 *
 * UpdateStringOfString --
 *
 *	Builds the UTF-8 form from the character array, in a buffer of the
 *	exact size; an empty array gives the shared empty string.
 *
 *----------------------------------------------------------------------
 */

static void
UpdateStringOfString(Kiv_Obj *objPtr)
{
    String *stringPtr = GET_STRING(objPtr);
    char utf[KIV_UTF_MAX];

    KivAssert(stringPtr->hasUnicode);
    if (stringPtr->numChars == 0) {
	objPtr->bytes = kivEmptyStringRep;
	objPtr->length = 0;
	stringPtr->allocated = 0;
	return;
    }

    long long size = 0;
    for (int i = 0; i < stringPtr->numChars; i++) {
	size += Kiv_UniCharToUtf(stringPtr->unicode[i], utf);
    }
    if (size > INT_MAX) {
	Kiv_Panic("max size for a Kiv value (%d bytes) exceeded", INT_MAX);
    }

    char *dst = Kiv_Alloc((unsigned) size + 1);
    objPtr->bytes = dst;
    for (int i = 0; i < stringPtr->numChars; i++) {
	dst += Kiv_UniCharToUtf(stringPtr->unicode[i], dst);
    }
    *dst = '\0';
    objPtr->length = (int) size;
    stringPtr->allocated = (int) size;
}

/*
 *----------------------------------------------------------------------
 *
 * FillUnicodeRep --
 *
 *	Decodes the whole UTF-8 form into the character array. When every
 *	character is a single byte the bytes are widened as they are; else
 *	ASCII bytes are still copied without decoding.
 *
 *----------------------------------------------------------------------
 */

static void
FillUnicodeRep(Kiv_Obj *objPtr)
{
    String *stringPtr = GET_STRING(objPtr);
    const char *src = objPtr->bytes;
    int length = objPtr->length;

    if (stringPtr->numChars == -1) {
	stringPtr->numChars = CountChars(src, length);
    }
    if (stringPtr->numChars > stringPtr->maxChars) {
	stringPtr = StringRealloc(stringPtr, stringPtr->numChars);
	stringPtr->maxChars = stringPtr->numChars;
	SET_STRING(objPtr, stringPtr);
    }

    Kiv_UniChar *dst = stringPtr->unicode;
    if (stringPtr->numChars == length) {
	for (int i = 0; i < length; i++) {
	    dst[i] = (Kiv_UniChar) (unsigned char) src[i];
	}
	dst += length;
    } else {
	for (const char *end = src + length; src < end; dst++) {
	    if ((unsigned char) *src < 0x80) {
		*dst = (Kiv_UniChar) *src++;
	    } else {
		src += Kiv_UtfToUniChar(src, dst);
	    }
	}
    }
    *dst = 0;
    KivAssert(dst - stringPtr->unicode == stringPtr->numChars);
    stringPtr->hasUnicode = 1;
}

/*
 *----------------------------------------------------------------------
 *
 * SetBytes --
 *
 *	Gives a value without a string form a copy of length bytes; the empty
 *	string is the shared one.
 *
 *----------------------------------------------------------------------
 */

static void
SetBytes(Kiv_Obj *objPtr, const char *bytes, int length)
{
    if (length == 0) {
	objPtr->bytes = kivEmptyStringRep;
    } else {
	objPtr->bytes = Kiv_Alloc((unsigned) length + 1);
	memcpy(objPtr->bytes, bytes, (size_t) length);
	objPtr->bytes[length] = '\0';
    }
    objPtr->length = length;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_NewStringObj / Kiv_DbNewStringObj --
 *
 *	A new untyped value holding a copy of length bytes (negative: up to
 *	the NUL; NULL bytes then give the empty string).
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
Kiv_NewStringObj(const char *bytes, int length)
{
    Kiv_Obj *objPtr;

    if (length < 0) {
	length = (bytes != NULL) ? (int) strlen(bytes) : 0;
    }
    KivNewObj(objPtr);
    SetBytes(objPtr, bytes, length);
    return objPtr;
}

Kiv_Obj *
Kiv_DbNewStringObj(const char *bytes, int length, const char *, int)
{
    return Kiv_NewStringObj(bytes, length);
}

/*
 *----------------------------------------------------------------------
 *
 * SetUnicodeRep --
 *
 *	Makes a value hold exactly the given characters, with no UTF-8 form.
 *	The characters may lie in the value's own array: they are copied
 *	before the old form is released.
 *
 *----------------------------------------------------------------------
 */

static void
SetUnicodeRep(Kiv_Obj *objPtr, const Kiv_UniChar *unicode, int numChars)
{
    if (numChars < 0) {
	numChars = Kiv_UniCharLen(unicode);
    }

    String *stringPtr = StringAlloc(numChars);
    memcpy(stringPtr->unicode, unicode,
	    (size_t) numChars * sizeof(Kiv_UniChar));
    stringPtr->unicode[numChars] = 0;
    stringPtr->numChars = numChars;
    stringPtr->maxChars = numChars;
    stringPtr->hasUnicode = 1;
    stringPtr->allocated = 0;

    KivFreeIntRep(objPtr);
    Kiv_InvalidateStringRep(objPtr);
    SET_STRING(objPtr, stringPtr);
    objPtr->typePtr = &kivStringType;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_NewUnicodeObj / Kiv_SetUnicodeObj --
 *
 *	A new "string" value holding numChars characters (negative: up to a
 *	zero); replace an unshared value by such characters.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
Kiv_NewUnicodeObj(const Kiv_UniChar *unicode, int numChars)
{
    Kiv_Obj *objPtr;

    KivNewObj(objPtr);
    SetUnicodeRep(objPtr, unicode, numChars);
    return objPtr;
}

void
Kiv_SetUnicodeObj(Kiv_Obj *objPtr, const Kiv_UniChar *unicode, int numChars)
{
    CheckUnshared(objPtr, "Kiv_SetUnicodeObj");
    SetUnicodeRep(objPtr, unicode, numChars);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SetStringObj --
 *
 *	Replaces an unshared value by a copy of length bytes (negative: up to
 *	the NUL) and drops its internal form. The bytes may lie in the value's
 *	own string form: they are copied before it is freed.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_SetStringObj(Kiv_Obj *objPtr, const char *bytes, int length)
{
    CheckUnshared(objPtr, "Kiv_SetStringObj");
    if (length < 0) {
	length = (bytes != NULL) ? (int) strlen(bytes) : 0;
    }

    char *oldBytes = objPtr->bytes;
    SetBytes(objPtr, bytes, length);
    if (oldBytes != NULL && oldBytes != kivEmptyStringRep) {
	Kiv_Free(oldBytes);
    }
    KivFreeIntRep(objPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetCharLength --
 *
 *	The number of characters, counted once and cached: the leading run of
 *	single-byte characters is skipped fast, the rest decoded. A pure byte
 *	array has one character per byte and keeps its form.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_GetCharLength(Kiv_Obj *objPtr)
{
    if (KivIsPureByteArray(objPtr)) {
	int length;

	(void) Kiv_GetByteArrayFromObj(objPtr, &length);
	return length;
    }
    SetStringFromAny(NULL, objPtr);

    String *stringPtr = GET_STRING(objPtr);
    if (stringPtr->numChars == -1) {
	stringPtr->numChars = CountChars(objPtr->bytes, objPtr->length);
    }
    return stringPtr->numChars;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetUniChar --
 *
 *	The character at an index (no bounds check). A string of single-byte
 *	characters is indexed as bytes; any other gets its character array.
 *
 *----------------------------------------------------------------------
 */

Kiv_UniChar
Kiv_GetUniChar(Kiv_Obj *objPtr, int index)
{
    SetStringFromAny(NULL, objPtr);

    String *stringPtr = GET_STRING(objPtr);
    if (!stringPtr->hasUnicode) {
	if (Kiv_GetCharLength(objPtr) == objPtr->length) {
	    return (Kiv_UniChar) (unsigned char) objPtr->bytes[index];
	}
	FillUnicodeRep(objPtr);
	stringPtr = GET_STRING(objPtr);
    }
    return stringPtr->unicode[index];
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetUnicode / Kiv_GetUnicodeFromObj --
 *
 *	The value's character array, built on demand, and its length.
 *
 *----------------------------------------------------------------------
 */

Kiv_UniChar *
Kiv_GetUnicode(Kiv_Obj *objPtr)
{
    return Kiv_GetUnicodeFromObj(objPtr, NULL);
}

Kiv_UniChar *
Kiv_GetUnicodeFromObj(Kiv_Obj *objPtr, int *lengthPtr)
{
    SetStringFromAny(NULL, objPtr);
    if (!GET_STRING(objPtr)->hasUnicode) {
	FillUnicodeRep(objPtr);
    }

    String *stringPtr = GET_STRING(objPtr);
    if (lengthPtr != NULL) {
	*lengthPtr = stringPtr->numChars;
    }
    return stringPtr->unicode;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetRange --
 *
 *	A new value holding the characters first..last. A string of
 *	single-byte characters gives a byte substring whose count is known;
 *	any other, a value made from its characters. An empty range gives an
 *	empty value.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
Kiv_GetRange(Kiv_Obj *objPtr, int first, int last)
{
    if (last < first) {
	return Kiv_NewObj();
    }
    SetStringFromAny(NULL, objPtr);

    String *stringPtr = GET_STRING(objPtr);
    if (!stringPtr->hasUnicode) {
	if (Kiv_GetCharLength(objPtr) == objPtr->length) {
	    Kiv_Obj *newObjPtr =
		    Kiv_NewStringObj(objPtr->bytes + first, last - first + 1);

	    SetStringFromAny(NULL, newObjPtr);
	    GET_STRING(newObjPtr)->numChars = newObjPtr->length;
	    return newObjPtr;
	}
	FillUnicodeRep(objPtr);
	stringPtr = GET_STRING(objPtr);
    }
    return Kiv_NewUnicodeObj(stringPtr->unicode + first, last - first + 1);
}

/*
 *----------------------------------------------------------------------
 *
 * ChangeObjLength --
 *
 *	The body of Kiv_SetObjLength and Kiv_AttemptSetObjLength: truncates
 *	or extends the UTF-8 form to length bytes or, for a value that has
 *	only its character array, the array to length characters. A new tail
 *	is uninitialised but terminated. With attempt set, running out of
 *	memory or past the limits returns 0 instead of stopping the process.
 *
 *----------------------------------------------------------------------
 */

static int
ChangeObjLength(Kiv_Obj *objPtr, int length, int attempt)
{
    SetStringFromAny(NULL, objPtr);

    String *stringPtr = GET_STRING(objPtr);
    if (objPtr->bytes != NULL) {
	KivAssert(objPtr->bytes != kivEmptyStringRep
		|| stringPtr->allocated == 0);
	if (length > stringPtr->allocated) {
	    char *old = (objPtr->bytes == kivEmptyStringRep)
		    ? NULL : objPtr->bytes;
	    char *bytes = attempt
		    ? Kiv_AttemptRealloc(old, (unsigned) length + 1)
		    : Kiv_Realloc(old, (unsigned) length + 1);

	    if (bytes == NULL) {
		return 0;
	    }
	    objPtr->bytes = bytes;
	    stringPtr->allocated = length;
	}
	if (objPtr->bytes != kivEmptyStringRep) {
	    objPtr->bytes[length] = '\0';
	}
	objPtr->length = length;
	stringPtr->numChars = -1;
	stringPtr->hasUnicode = 0;
	return 1;
    }

    if (length > stringPtr->maxChars) {
	stringPtr = attempt ? StringAttemptRealloc(stringPtr, length)
		: StringRealloc(stringPtr, length);
	if (stringPtr == NULL) {
	    return 0;
	}
	stringPtr->maxChars = length;
	SET_STRING(objPtr, stringPtr);
    }
    stringPtr->numChars = length;
    stringPtr->unicode[length] = 0;
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SetObjLength / Kiv_AttemptSetObjLength --
 *
 *	Set the length of an unshared value. The attempt form returns 0
 *	instead of stopping the process for a negative or too large length or
 *	a shortage of memory, 1 on success.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_SetObjLength(Kiv_Obj *objPtr, int length)
{
    if (length < 0) {
	Kiv_Panic("Kiv_SetObjLength: negative length requested: "
		"%d (integer overflow?)", length);
    }
    CheckUnshared(objPtr, "Kiv_SetObjLength");
    ChangeObjLength(objPtr, length, 0);
}

int
Kiv_AttemptSetObjLength(Kiv_Obj *objPtr, int length)
{
    if (length < 0) {
	return 0;
    }
    CheckUnshared(objPtr, "Kiv_AttemptSetObjLength");
    return ChangeObjLength(objPtr, length, 1);
}

/*
 *----------------------------------------------------------------------
 *
 * AppendUtfToUtfRep --
 *
 *	Adds bytes to the UTF-8 form, growing its buffer by the doubling
 *	rule. The bytes may lie in the value's own buffer. The count becomes
 *	unknown and the array invalid.
 *
 *----------------------------------------------------------------------
 */

static void
AppendUtfToUtfRep(Kiv_Obj *objPtr, const char *bytes, int numBytes)
{
    if (numBytes == 0) {
	return;
    }
    if (objPtr->bytes == NULL) {
	(void) Kiv_GetString(objPtr);
    }

    String *stringPtr = GET_STRING(objPtr);
    int oldLength = objPtr->length;
    if (numBytes > INT_MAX - oldLength) {
	Kiv_Panic("max size for a Kiv value (%d bytes) exceeded", INT_MAX);
    }

    int newLength = oldLength + numBytes;
    if (newLength > stringPtr->allocated) {
	bool inside = PointsInto(bytes, objPtr->bytes, oldLength);
	ptrdiff_t offset = inside ? bytes - objPtr->bytes : 0;

	GrowStringBuffer(objPtr, newLength, 0);
	if (inside) {
	    bytes = objPtr->bytes + offset;
	}
    }
    stringPtr->numChars = -1;
    stringPtr->hasUnicode = 0;
    memmove(objPtr->bytes + oldLength, bytes, (size_t) numBytes);
    objPtr->bytes[newLength] = '\0';
    objPtr->length = newLength;
}

/*
 *----------------------------------------------------------------------
 *
 * AppendUtfToUnicodeRep --
 *
 *	Decodes bytes onto the character array.
 *
 *----------------------------------------------------------------------
 */

static void
AppendUtfToUnicodeRep(Kiv_Obj *objPtr, const char *bytes, int numBytes)
{
    if (numBytes == 0) {
	return;
    }

    Kiv_DString ds;
    Kiv_DStringInit(&ds);
    Kiv_UniChar *unicode = Kiv_UtfToUniCharDString(bytes, numBytes, &ds);
    AppendUnicodeToUnicodeRep(objPtr, unicode,
	    Kiv_DStringLength(&ds) / (int) sizeof(Kiv_UniChar));
    Kiv_DStringFree(&ds);
}

/*
 *----------------------------------------------------------------------
 *
 * AppendUnicodeToUnicodeRep --
 *
 *	Adds characters to the valid character array, growing it by the
 *	doubling rule, and drops the UTF-8 form. The characters may lie in the
 *	array itself.
 *
 *----------------------------------------------------------------------
 */

static void
AppendUnicodeToUnicodeRep(Kiv_Obj *objPtr, const Kiv_UniChar *unicode,
	int appendNumChars)
{
    if (appendNumChars < 0) {
	appendNumChars = Kiv_UniCharLen(unicode);
    }
    if (appendNumChars == 0) {
	return;
    }

    String *stringPtr = GET_STRING(objPtr);
    KivAssert(stringPtr->hasUnicode);
    if (appendNumChars > STRING_MAXCHARS - stringPtr->numChars) {
	Kiv_Panic("max length for a Kiv unicode value (%d chars) exceeded",
		STRING_MAXCHARS);
    }

    int numChars = stringPtr->numChars + appendNumChars;
    if (numChars > stringPtr->maxChars) {
	bool inside = PointsInto(unicode, stringPtr->unicode,
		stringPtr->numChars);
	ptrdiff_t offset = inside ? unicode - stringPtr->unicode : 0;

	GrowUnicodeBuffer(objPtr, numChars);
	stringPtr = GET_STRING(objPtr);
	if (inside) {
	    unicode = stringPtr->unicode + offset;
	}
    }
    memmove(stringPtr->unicode + stringPtr->numChars, unicode,
	    (size_t) appendNumChars * sizeof(Kiv_UniChar));
    stringPtr->unicode[numChars] = 0;
    stringPtr->numChars = numChars;
    Kiv_InvalidateStringRep(objPtr);
    stringPtr->allocated = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * AppendUnicodeToUtfRep --
 *
 *	Encodes characters onto the UTF-8 form. When three bytes per
 *	character do not fit in the buffer, the exact size is computed and
 *	the buffer grown to it (exact on a first allocation). A known count
 *	grows by the characters appended.
 *
 *----------------------------------------------------------------------
 */

static void
AppendUnicodeToUtfRep(Kiv_Obj *objPtr, const Kiv_UniChar *unicode,
	int numChars)
{
    if (numChars < 0) {
	numChars = Kiv_UniCharLen(unicode);
    }
    if (numChars == 0) {
	return;
    }

    String *stringPtr = GET_STRING(objPtr);
    long long size = objPtr->length
	    + (long long) numChars * KIV_UTF_MAX;
    if (size > stringPtr->allocated) {
	char utf[KIV_UTF_MAX];

	size = objPtr->length;
	for (int i = 0; i < numChars; i++) {
	    size += Kiv_UniCharToUtf(unicode[i], utf);
	}
	if (size > INT_MAX) {
	    Kiv_Panic("max size for a Kiv value (%d bytes) exceeded",
		    INT_MAX);
	}
	if (size > stringPtr->allocated) {
	    GrowStringBuffer(objPtr, (int) size, 1);
	}
    }

    char *dst = objPtr->bytes + objPtr->length;
    for (int i = 0; i < numChars; i++) {
	dst += Kiv_UniCharToUtf(unicode[i], dst);
    }
    *dst = '\0';
    objPtr->length = (int) (dst - objPtr->bytes);
    if (stringPtr->numChars != -1) {
	stringPtr->numChars += numChars;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * AppendToStringRep / AppendLimited --
 *
 *	Add bytes to a "string" value: decoded onto a character array that
 *	holds at least one character, else onto the UTF-8 form. AppendLimited
 *	appends length bytes (negative: up to the NUL), or, when they are more
 *	than limit, as many whole characters as leave room for the ellipsis
 *	(default "...") within limit bytes, followed by the ellipsis.
 *
 *----------------------------------------------------------------------
 */

static void
AppendToStringRep(Kiv_Obj *objPtr, const char *bytes, int numBytes)
{
    String *stringPtr = GET_STRING(objPtr);

    if (stringPtr->hasUnicode && stringPtr->numChars > 0) {
	AppendUtfToUnicodeRep(objPtr, bytes, numBytes);
    } else {
	AppendUtfToUtfRep(objPtr, bytes, numBytes);
    }
}

static void
AppendLimited(Kiv_Obj *objPtr, const char *bytes, int length, int limit,
	const char *ellipsis)
{
    if (length < 0) {
	length = (bytes != NULL) ? (int) strlen(bytes) : 0;
    }
    if (length == 0) {
	return;
    }

    int toCopy = length;
    if (limit < length) {
	if (ellipsis == NULL) {
	    ellipsis = "...";
	}

	int cut = limit + 1 - (int) strlen(ellipsis);
	toCopy = (cut <= 0)
		? 0 : (int) (Kiv_UtfPrev(bytes + cut, bytes) - bytes);
    }

    SetStringFromAny(NULL, objPtr);
    AppendToStringRep(objPtr, bytes, toCopy);
    if (toCopy < length) {
	AppendToStringRep(objPtr, ellipsis, (int) strlen(ellipsis));
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_AppendToObj / Kiv_AppendLimitedToObj --
 *
 *	Append bytes to an unshared value, the second with a byte limit.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_AppendToObj(Kiv_Obj *objPtr, const char *bytes, int length)
{
    CheckUnshared(objPtr, "Kiv_AppendToObj");
    AppendLimited(objPtr, bytes, length, INT_MAX, NULL);
}

void
Kiv_AppendLimitedToObj(Kiv_Obj *objPtr, const char *bytes, int length,
	int limit, const char *ellipsis)
{
    CheckUnshared(objPtr, "Kiv_AppendLimitedToObj");
    AppendLimited(objPtr, bytes, length, limit, ellipsis);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_AppendUnicodeToObj --
 *
 *	Appends characters to an unshared value: to its character array when
 *	that is valid, else encoded onto its UTF-8 form.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_AppendUnicodeToObj(Kiv_Obj *objPtr, const Kiv_UniChar *unicode,
	int length)
{
    CheckUnshared(objPtr, "Kiv_AppendUnicodeToObj");
    if (length == 0) {
	return;
    }
    SetStringFromAny(NULL, objPtr);
    if (GET_STRING(objPtr)->hasUnicode) {
	AppendUnicodeToUnicodeRep(objPtr, unicode, length);
    } else {
	AppendUnicodeToUtfRep(objPtr, unicode, length);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_AppendObjToObj --
 *
 *	Appends the value appendObjPtr to the unshared value objPtr (which may
 *	be the same value). A pure byte array appended to a pure byte array
 *	or to an empty value is joined as bytes. Otherwise, without a valid
 *	array the UTF-8 forms are joined and two known counts summed; with
 *	one, the other value's characters go onto the array.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_AppendObjToObj(Kiv_Obj *objPtr, Kiv_Obj *appendObjPtr)
{
    CheckUnshared(objPtr, "Kiv_AppendObjToObj");
    if (appendObjPtr->bytes == kivEmptyStringRep) {
	return;
    }
    if ((KivIsPureByteArray(objPtr) || objPtr->bytes == kivEmptyStringRep)
	    && KivIsPureByteArray(appendObjPtr)) {
	int lengthSrc, lengthDst;
	const unsigned char *bytesSrc =
		Kiv_GetByteArrayFromObj(appendObjPtr, &lengthSrc);

	(void) Kiv_GetByteArrayFromObj(objPtr, &lengthDst);
	if (lengthSrc > INT_MAX - lengthDst) {
	    Kiv_Panic("max size for a Kiv value (%d bytes) exceeded",
		    INT_MAX);
	}
	KivAppendBytesToByteArray(objPtr, bytesSrc, lengthSrc);
	return;
    }
    SetStringFromAny(NULL, objPtr);

    int length;
    if (GET_STRING(objPtr)->hasUnicode) {
	if (appendObjPtr->typePtr == &kivStringType) {
	    Kiv_UniChar *unicode =
		    Kiv_GetUnicodeFromObj(appendObjPtr, &length);

	    AppendUnicodeToUnicodeRep(objPtr, unicode, length);
	} else {
	    const char *bytes = Kiv_GetStringFromObj(appendObjPtr, &length);

	    AppendUtfToUnicodeRep(objPtr, bytes, length);
	}
	return;
    }

    const char *bytes = Kiv_GetStringFromObj(appendObjPtr, &length);
    int numChars = GET_STRING(objPtr)->numChars;
    if (numChars != -1) {
	int appendNumChars = (appendObjPtr->typePtr == &kivStringType)
		? GET_STRING(appendObjPtr)->numChars : -1;

	numChars = (appendNumChars == -1) ? -1 : numChars + appendNumChars;
    }
    AppendUtfToUtfRep(objPtr, bytes, length);
    GET_STRING(objPtr)->numChars = numChars;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_AppendStringsToObj / Kiv_AppendStringsToObjVA --
 *
 *	Append each NUL-terminated string of a NULL-terminated argument list.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_AppendStringsToObjVA(Kiv_Obj *objPtr, va_list argList)
{
    CheckUnshared(objPtr, "Kiv_AppendStringsToObj");
    while (1) {
	const char *bytes = va_arg(argList, const char *);

	if (bytes == NULL) {
	    break;
	}
	AppendLimited(objPtr, bytes, -1, INT_MAX, NULL);
    }
}

void
Kiv_AppendStringsToObj(Kiv_Obj *objPtr, ...)
{
    va_list argList;

    va_start(argList, objPtr);
    Kiv_AppendStringsToObjVA(objPtr, argList);
    va_end(argList);
}

/*
 *----------------------------------------------------------------------
 *
 * ReverseBytes / ReverseUniChars --
 *
 *	Reverse count bytes, or characters, in place.
 *
 *----------------------------------------------------------------------
 */

static void
ReverseBytes(char *bytes, int count)
{
    for (char *left = bytes, *right = bytes + count - 1; left < right;
	    left++, right--) {
	char tmp = *left;

	*left = *right;
	*right = tmp;
    }
}

static void
ReverseUniChars(Kiv_UniChar *unicode, int count)
{
    for (Kiv_UniChar *left = unicode, *right = unicode + count - 1;
	    left < right; left++, right--) {
	Kiv_UniChar tmp = *left;

	*left = *right;
	*right = tmp;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * ReverseUtf --
 *
 *	Reverses the characters of a UTF-8 string in place: each multi-byte
 *	character's bytes are reversed first (not needed when every character
 *	is one byte), then the whole string, which restores the byte order
 *	inside every character.
 *
 *----------------------------------------------------------------------
 */

static void
ReverseUtf(char *bytes, int length, int numChars)
{
    if (numChars == -1 || numChars < length) {
	for (char *p = bytes, *end = bytes + length; p < end;) {
	    Kiv_UniChar ch;
	    int len = Kiv_UtfToUniChar(p, &ch);

	    ReverseBytes(p, len);
	    p += len;
	}
    }
    ReverseBytes(bytes, length);
}

/*
 *----------------------------------------------------------------------
 *
 * KivStringObjReverse --
 *
 *	The value with its characters in reverse order: the value itself,
 *	reversed in place, when unshared; otherwise a new value. A pure byte
 *	array is reversed byte by byte and stays one.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
KivStringObjReverse(Kiv_Obj *objPtr)
{
    if (KivIsPureByteArray(objPtr)) {
	int numBytes;
	unsigned char *from = Kiv_GetByteArrayFromObj(objPtr, &numBytes);

	if (!Kiv_IsShared(objPtr)) {
	    ReverseBytes((char *) from, numBytes);
	    return objPtr;
	}

	Kiv_Obj *resultPtr = Kiv_NewByteArrayObj(NULL, numBytes);
	unsigned char *to = Kiv_GetByteArrayFromObj(resultPtr, NULL);
	for (int i = 0; i < numBytes; i++) {
	    to[i] = from[numBytes - 1 - i];
	}
	return resultPtr;
    }
    SetStringFromAny(NULL, objPtr);

    String *stringPtr = GET_STRING(objPtr);
    if (stringPtr->hasUnicode) {
	if (Kiv_IsShared(objPtr)) {
	    Kiv_Obj *resultPtr = Kiv_NewUnicodeObj(stringPtr->unicode,
		    stringPtr->numChars);

	    ReverseUniChars(GET_STRING(resultPtr)->unicode,
		    stringPtr->numChars);
	    return resultPtr;
	}
	ReverseUniChars(stringPtr->unicode, stringPtr->numChars);
    }
    if (objPtr->bytes != NULL) {
	if (Kiv_IsShared(objPtr)) {
	    Kiv_Obj *resultPtr = Kiv_NewStringObj(objPtr->bytes,
		    objPtr->length);

	    SetStringFromAny(NULL, resultPtr);
	    GET_STRING(resultPtr)->numChars = stringPtr->numChars;
	    objPtr = resultPtr;
	}
	ReverseUtf(objPtr->bytes, objPtr->length,
		GET_STRING(objPtr)->numChars);
    }
    return objPtr;
}
