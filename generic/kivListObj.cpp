/*
 * kivListObj.cpp --
 *
 *	The "list" value type and everything about the text form of lists.
 *	A list value keeps its elements in an array of values inside one
 *	reference-counted record that copies of the value share, so copying a
 *	list never copies elements and a modification copies the record only
 *	when someone else still holds it. This file owns that record and its
 *	operations (creation, growth, replacement, nested indexing and
 *	assignment), the reading of text lists (finding and collapsing
 *	elements), the canonical text form with its quoting decision for each
 *	element, and the parsing of index arguments ("end", "end-N", "M+N")
 *	with the "end-offset" type that caches them.
 */

#include "kivInt.h"

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

/*
 * ListRep --
 *
 *	The internal form of a list value, pointed at by the value's first
 *	internal word. The record is allocated with room for exactly capacity
 *	elements and is shared by every value that holds it; it is modified in
 *	place only while refCount is 1. The value's second internal word is
 *	NULL except while KivLsetFlat links the lists along its path.
 */

typedef struct ListRep {
    int refCount;			/* Values holding this record. */
    int capacity;			/* Slots allocated in elements. */
    int count;				/* Slots in use, 0..capacity. */
    int canonical;			/* Nonzero once a holder's string form
					 * was generated from this record. */
    Kiv_Obj *elements[];		/* The elements; each slot in use holds
					 * one reference. */
} ListRep;

static_assert(offsetof(ListRep, elements) == 16,
	"the length limit assumes a 16-byte record header");
static_assert(16ULL + 8ULL * LIST_MAX <= UINT_MAX
	&& 16ULL + 8ULL * (LIST_MAX + 1ULL) > UINT_MAX,
	"LIST_MAX is the largest count whose record size fits unsigned int");

#define LENGTH_MESSAGE	"max length of a Kiv list (%d elements) exceeded"
#define ALLOC_MESSAGE	"list creation failed: unable to alloc %u bytes"

static void	DupListInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr);
static void	FreeListInternalRep(Kiv_Obj *listPtr);
static int	SetListFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);
static void	UpdateStringOfList(Kiv_Obj *listPtr);
static int	SetEndOffsetFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);
static void	UpdateStringOfEndOffset(Kiv_Obj *objPtr);

const Kiv_ObjType kivListType = {
    "list",
    FreeListInternalRep,
    DupListInternalRep,
    UpdateStringOfList,
    SetListFromAny
};

const Kiv_ObjType kivEndOffsetType = {
    "end-offset",
    NULL,
    NULL,
    UpdateStringOfEndOffset,
    SetEndOffsetFromAny
};

/* ------------------------------------------------------------------------
 * Small helpers.
 */

static inline ListRep *
RepOf(Kiv_Obj *listPtr)
{
    return static_cast<ListRep *>(listPtr->internalRep.twoPtrValue.ptr1);
}

/*
 * The blanks that separate list elements.
 */

static inline int
IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/*
 * A value whose string form is empty and that is not a list: the list
 * operations treat it as the empty list without converting it.
 */

static inline int
IsEmptyString(Kiv_Obj *objPtr)
{
    return objPtr->typePtr != &kivListType && objPtr->bytes != NULL
	    && objPtr->length == 0;
}

static inline int
ClampToInt(long long value)
{
    return (value > INT_MAX) ? INT_MAX : (value < INT_MIN) ? INT_MIN
	    : static_cast<int>(value);
}

/*
 * Makes a formatted message the interpreter result (nothing without an
 * interpreter).
 */

static void	SetResultf(Kiv_Interp *interp, const char *format, ...)
		    KIV_FORMAT(2, 3);

static void
SetResultf(Kiv_Interp *interp, const char *format, ...)
{
    va_list args;

    if (interp == NULL) {
	return;
    }
    va_start(args, format);
    int length = vsnprintf(NULL, 0, format, args);
    va_end(args);
    char *buffer = Kiv_Alloc(static_cast<unsigned int>(length) + 1);
    va_start(args, format);
    vsnprintf(buffer, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    Kiv_SetObjResult(interp, Kiv_NewStringObj(buffer, length));
    Kiv_Free(buffer);
}

static void
LengthError(Kiv_Interp *interp)
{
    if (interp != NULL) {
	SetResultf(interp, LENGTH_MESSAGE, LIST_MAX);
	Kiv_SetErrorCode(interp, "KIV", "MEMORY", static_cast<char *>(NULL));
    }
}

static void
IndexRangeError(Kiv_Interp *interp)
{
    if (interp != NULL) {
	Kiv_SetObjResult(interp,
		Kiv_NewStringObj("list index out of range", -1));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "LSET", "BADINDEX",
		static_cast<char *>(NULL));
    }
}

static void
CheckUnshared(Kiv_Obj *objPtr, const char *operation)
{
    if (Kiv_IsShared(objPtr)) {
	Kiv_Panic("%s called with shared object", operation);
    }
}

/* ------------------------------------------------------------------------
 * List records.
 */

static inline unsigned int
RepBytes(int capacity)
{
    return static_cast<unsigned int>(offsetof(ListRep, elements)
	    + static_cast<size_t>(capacity) * sizeof(Kiv_Obj *));
}

/*
 * An empty record for capacity elements, or NULL when memory is short.
 */

static ListRep *
AttemptNewRep(int capacity)
{
    KivAssert(capacity > 0 && capacity <= LIST_MAX);
    ListRep *rep = reinterpret_cast<ListRep *>(
	    Kiv_AttemptAlloc(RepBytes(capacity)));

    if (rep != NULL) {
	rep->refCount = 0;
	rep->capacity = capacity;
	rep->count = 0;
	rep->canonical = 0;
    }
    return rep;
}

/*
 * An empty record for exactly capacity elements. A failure is left in
 * interp (which may be NULL) with the code "KIV MEMORY", or stops the
 * process when mustSucceed is set.
 */

static ListRep *
NewRep(Kiv_Interp *interp, int capacity, int mustSucceed)
{
    if (capacity <= 0) {
	Kiv_Panic("NewListIntRep: expects postive element count");
    }
    if (capacity > LIST_MAX) {
	if (mustSucceed) {
	    Kiv_Panic(LENGTH_MESSAGE, LIST_MAX);
	}
	LengthError(interp);
	return NULL;
    }
    ListRep *rep = AttemptNewRep(capacity);
    if (rep == NULL) {
	if (mustSucceed) {
	    Kiv_Panic(ALLOC_MESSAGE, RepBytes(capacity));
	}
	if (interp != NULL) {
	    SetResultf(interp, ALLOC_MESSAGE, RepBytes(capacity));
	    Kiv_SetErrorCode(interp, "KIV", "MEMORY",
		    static_cast<char *>(NULL));
	}
    }
    return rep;
}

/*
 * Growth: a list that must hold required elements first tries twice that,
 * then room for the added elements and 128 more, then exactly required.
 */

static int
DoubleCapacity(int required)
{
    return (required > LIST_MAX / 2) ? LIST_MAX : 2 * required;
}

static int
MarginCapacity(int required, int added)
{
    long long capacity = static_cast<long long>(required) + added + 128;

    return static_cast<int>((capacity > LIST_MAX) ? LIST_MAX
	    : (capacity < required) ? required : capacity);
}

/*
 * A record for at least required elements: preferred slots, then the
 * margin for added elements, then exactly required. Only the last failure
 * is reported.
 */

static ListRep *
NewRepTrying(Kiv_Interp *interp, int preferred, int required, int added)
{
    int margin = MarginCapacity(required, added);
    ListRep *rep = AttemptNewRep(preferred);

    if (rep == NULL && margin != preferred) {
	rep = AttemptNewRep(margin);
    }
    return (rep != NULL) ? rep : NewRep(interp, required, 0);
}

/*
 * Moves count element references (no reference count changes); src may be
 * NULL when count is 0.
 */

static void
MoveElements(Kiv_Obj **dst, Kiv_Obj *const *src, int count)
{
    if (count > 0) {
	memcpy(dst, src, static_cast<size_t>(count) * sizeof(Kiv_Obj *));
    }
}

static void
CopyElements(Kiv_Obj **dst, Kiv_Obj *const *src, int count)
{
    for (int i = 0; i < count; i++) {
	dst[i] = src[i];
	Kiv_IncrRefCount(src[i]);
    }
}

/*
 * Drops one holder of a record (or frees one nobody holds yet); the last
 * one releases every element.
 */

static void
ReleaseRep(ListRep *rep)
{
    if (rep->refCount-- > 1) {
	return;
    }
    for (int i = 0; i < rep->count; i++) {
	Kiv_DecrRefCount(rep->elements[i]);
    }
    Kiv_Free(reinterpret_cast<char *>(rep));
}

/*
 * Makes rep the internal form of a value whose old one has been freed.
 */

static void
InstallRep(Kiv_Obj *objPtr, ListRep *rep)
{
    rep->refCount++;
    objPtr->internalRep.twoPtrValue.ptr1 = rep;
    objPtr->internalRep.twoPtrValue.ptr2 = NULL;
    objPtr->typePtr = &kivListType;
}

/*
 * Gives a list value a record it holds alone, copying the elements of a
 * shared one (same capacity, else just the count). The contents do not
 * change, so the string form is kept. NULL when memory is short.
 */

static ListRep *
UnshareRep(Kiv_Interp *interp, Kiv_Obj *listPtr)
{
    ListRep *rep = RepOf(listPtr);

    if (rep->refCount == 1) {
	return rep;
    }
    ListRep *copy = AttemptNewRep(rep->capacity);
    if (copy == NULL) {
	copy = NewRep(interp, (rep->count > 0) ? rep->count : 1, 0);
	if (copy == NULL) {
	    return NULL;
	}
    }
    CopyElements(copy->elements, rep->elements, rep->count);
    copy->count = rep->count;
    copy->refCount = 1;
    rep->refCount--;
    listPtr->internalRep.twoPtrValue.ptr1 = copy;
    return copy;
}

static int
EnsureList(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    return (objPtr->typePtr == &kivListType) ? KIV_OK
	    : SetListFromAny(interp, objPtr);
}

/* ------------------------------------------------------------------------
 * The type's operations.
 */

static void
FreeListInternalRep(Kiv_Obj *listPtr)
{
    ReleaseRep(RepOf(listPtr));
}

static void
DupListInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr)
{
    InstallRep(copyPtr, RepOf(srcPtr));
}

/*
 * A new string value for one element found in a text list: its bytes as
 * they are when literal, else with backslash sequences replaced.
 */

static Kiv_Obj *
NewElementObj(const char *start, int size, int literal)
{
    if (literal) {
	return Kiv_NewStringObj(start, size);
    }
    Kiv_Obj *objPtr;
    KivNewObj(objPtr);
    char *bytes = Kiv_Alloc(static_cast<unsigned int>(size) + 1);
    int length = KivCopyAndCollapse(size, start, bytes);
    bytes[length] = '\0';
    objPtr->bytes = bytes;
    objPtr->length = length;
    return objPtr;
}

static void
AppendToRep(ListRep *rep, Kiv_Obj *objPtr)
{
    KivAssert(rep->count < rep->capacity);
    rep->elements[rep->count++] = objPtr;
    Kiv_IncrRefCount(objPtr);
}

/*
 * A dictionary without a string form becomes the list of its keys and
 * values in insertion order, sharing them.
 */

static int
ListFromDict(Kiv_Interp *interp, Kiv_Obj *dictPtr, ListRep **repPtr)
{
    int size, done;
    Kiv_DictSearch search;
    Kiv_Obj *keyPtr, *valuePtr;

    if (Kiv_DictObjSize(interp, dictPtr, &size) != KIV_OK) {
	return KIV_ERROR;
    }
    ListRep *rep = NewRep(interp,
	    (size > 0) ? ClampToInt(2LL * size) : 1, 0);
    if (rep == NULL) {
	return KIV_ERROR;
    }
    Kiv_DictObjFirst(interp, dictPtr, &search, &keyPtr, &valuePtr, &done);
    while (!done) {
	AppendToRep(rep, keyPtr);
	AppendToRep(rep, valuePtr);
	Kiv_DictObjNext(&search, &keyPtr, &valuePtr, &done);
    }
    *repPtr = rep;
    return KIV_OK;
}

/*
 * Parses a text list into a record; on a syntax error the elements made so
 * far are released and the finder's message stays in interp.
 */

static int
ListFromText(Kiv_Interp *interp, Kiv_Obj *objPtr, ListRep **repPtr)
{
    int length;
    const char *next = Kiv_GetStringFromObj(objPtr, &length);
    const char *limit = next + length;
    int bound = KivMaxListLength(next, length, NULL);
    ListRep *rep = NewRep(interp, (bound > 0) ? bound : 1, 0);

    if (rep == NULL) {
	return KIV_ERROR;
    }
    while (next < limit) {
	const char *elemStart;
	int size, literal;

	if (KivFindElement(interp, next, static_cast<int>(limit - next),
		&elemStart, &next, &size, &literal) != KIV_OK) {
	    ReleaseRep(rep);
	    return KIV_ERROR;
	}
	if (elemStart == limit) {
	    break;
	}
	AppendToRep(rep, NewElementObj(elemStart, size, literal));
    }
    *repPtr = rep;
    return KIV_OK;
}

static int
SetListFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    ListRep *rep;
    int result = (objPtr->typePtr == &kivDictType && objPtr->bytes == NULL)
	    ? ListFromDict(interp, objPtr, &rep)
	    : ListFromText(interp, objPtr, &rep);

    if (result != KIV_OK) {
	return result;
    }
    KivFreeIntRep(objPtr);
    InstallRep(objPtr, rep);
    return KIV_OK;
}

/*
 * Joins count elements into a canonical text list in two passes: each
 * element's quoting mode and exact size, then the writing, one space
 * between elements. text(i, &length) gives element i's bytes. Returns a
 * heap block of *lengthPtr bytes plus the NUL.
 */

template <typename ElementText>
static char *
JoinElements(int count, ElementText text, int *lengthPtr)
{
    enum { LOCAL_FLAGS = 20 };
    int localFlags[LOCAL_FLAGS];
    int *flags = localFlags;
    int length;
    const char *bytes;

    if (count > LOCAL_FLAGS) {
	flags = reinterpret_cast<int *>(Kiv_Alloc(
		static_cast<unsigned int>(count) * sizeof(int)));
    }
    long long total = (count > 0) ? count - 1 : 0;
    for (int i = 0; i < count; i++) {
	flags[i] = (i == 0) ? QUOTE_NONE : QUOTE_KEEP_HASH;
	bytes = text(i, &length);
	total += KivScanElement(bytes, length, &flags[i]);
	if (total > INT_MAX) {
	    Kiv_Panic("max size for a Kiv value (%d bytes) exceeded", INT_MAX);
	}
    }
    char *start = Kiv_Alloc(static_cast<unsigned int>(total) + 1);
    char *dst = start;
    for (int i = 0; i < count; i++) {
	bytes = text(i, &length);
	dst += KivConvertElement(bytes, length, dst, flags[i]);
	*dst++ = ' ';
    }
    if (count > 0) {
	dst--;
    }
    *dst = '\0';
    KivAssert(dst - start == total);
    if (flags != localFlags) {
	Kiv_Free(reinterpret_cast<char *>(flags));
    }
    *lengthPtr = static_cast<int>(total);
    return start;
}

/*
 * The record is marked canonical only while this value holds it alone:
 * another holder may still carry the non-canonical text it was parsed
 * from, and must not pass for canonical.
 */

static void
UpdateStringOfList(Kiv_Obj *listPtr)
{
    ListRep *rep = RepOf(listPtr);

    if (rep->refCount == 1) {
	rep->canonical = 1;
    }
    if (rep->count == 0) {
	listPtr->bytes = kivEmptyStringRep;
	listPtr->length = 0;
	return;
    }
    listPtr->bytes = JoinElements(rep->count,
	    [rep](int i, int *lengthPtr) {
		return Kiv_GetStringFromObj(rep->elements[i], lengthPtr);
	    }, &listPtr->length);
}

/* ------------------------------------------------------------------------
 * Creating and reading lists.
 */

Kiv_Obj *
Kiv_NewListObj(int objc, Kiv_Obj *const objv[])
{
    Kiv_Obj *listPtr;

    KivNewObj(listPtr);
    if (objc <= 0) {
	return listPtr;
    }
    ListRep *rep = NewRep(NULL, objc, 1);
    CopyElements(rep->elements, objv, objc);
    rep->count = objc;
    Kiv_InvalidateStringRep(listPtr);
    InstallRep(listPtr, rep);
    return listPtr;
}

Kiv_Obj *
Kiv_DbNewListObj(int objc, Kiv_Obj *const objv[], const char *, int)
{
    return Kiv_NewListObj(objc, objv);
}

void
Kiv_SetListObj(Kiv_Obj *objPtr, int objc, Kiv_Obj *const objv[])
{
    ListRep *rep = NULL;

    CheckUnshared(objPtr, "Kiv_SetListObj");

    /*
     * The new record takes its references before the old form goes, since
     * objv may be the old record's own elements.
     */

    if (objc > 0) {
	rep = NewRep(NULL, objc, 1);
	CopyElements(rep->elements, objv, objc);
	rep->count = objc;
    }
    KivFreeIntRep(objPtr);
    Kiv_InvalidateStringRep(objPtr);
    if (rep != NULL) {
	InstallRep(objPtr, rep);
    } else {
	objPtr->bytes = kivEmptyStringRep;
	objPtr->length = 0;
    }
}

/*
 * A pure list: a list value with no string form, or whose string form was
 * generated from its elements.
 */

int
KivListObjIsCanonical(Kiv_Obj *objPtr)
{
    return objPtr->typePtr == &kivListType
	    && (objPtr->bytes == NULL || RepOf(objPtr)->canonical);
}

Kiv_Obj *
KivListObjCopy(Kiv_Interp *interp, Kiv_Obj *listPtr)
{
    Kiv_Obj *copyPtr;

    if (EnsureList(interp, listPtr) != KIV_OK) {
	return NULL;
    }
    KivNewObj(copyPtr);
    Kiv_InvalidateStringRep(copyPtr);
    DupListInternalRep(listPtr, copyPtr);
    return copyPtr;
}

int
Kiv_ListObjGetElements(Kiv_Interp *interp, Kiv_Obj *listPtr, int *objcPtr,
	Kiv_Obj ***objvPtr)
{
    if (IsEmptyString(listPtr)) {
	*objcPtr = 0;
	*objvPtr = NULL;
	return KIV_OK;
    }
    if (EnsureList(interp, listPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    ListRep *rep = RepOf(listPtr);
    *objcPtr = rep->count;
    *objvPtr = rep->elements;
    return KIV_OK;
}

int
Kiv_ListObjLength(Kiv_Interp *interp, Kiv_Obj *listPtr, int *lengthPtr)
{
    Kiv_Obj **objv;

    return Kiv_ListObjGetElements(interp, listPtr, lengthPtr, &objv);
}

int
Kiv_ListObjIndex(Kiv_Interp *interp, Kiv_Obj *listPtr, int index,
	Kiv_Obj **objPtrPtr)
{
    int objc;
    Kiv_Obj **objv;

    if (Kiv_ListObjGetElements(interp, listPtr, &objc, &objv) != KIV_OK) {
	return KIV_ERROR;
    }
    *objPtrPtr = (index >= 0 && index < objc) ? objv[index] : NULL;
    return KIV_OK;
}

/* ------------------------------------------------------------------------
 * Modifying lists.
 */

/*
 * Gives an unshared list value room for required elements (required >
 * count): its own record is enlarged in place when possible, else a new
 * record takes over the elements. NULL, with the message in interp, when
 * memory is short; the list is then unchanged.
 */

static ListRep *
GrowRep(Kiv_Interp *interp, Kiv_Obj *listPtr, int required)
{
    ListRep *oldRep = RepOf(listPtr);
    int capacities[3] = {
	DoubleCapacity(required), MarginCapacity(required, 1), required
    };
    ListRep *rep;

    if (oldRep->refCount == 1) {
	for (int capacity : capacities) {
	    rep = reinterpret_cast<ListRep *>(Kiv_AttemptRealloc(
		    reinterpret_cast<char *>(oldRep), RepBytes(capacity)));
	    if (rep != NULL) {
		rep->capacity = capacity;
		listPtr->internalRep.twoPtrValue.ptr1 = rep;
		return rep;
	    }
	}
    }
    rep = NewRepTrying(interp, capacities[0], required, 1);
    if (rep == NULL) {
	return NULL;
    }
    rep->count = oldRep->count;
    if (oldRep->refCount == 1) {
	MoveElements(rep->elements, oldRep->elements, oldRep->count);
	Kiv_Free(reinterpret_cast<char *>(oldRep));
    } else {
	CopyElements(rep->elements, oldRep->elements, oldRep->count);
	oldRep->refCount--;
    }
    rep->refCount = 1;
    listPtr->internalRep.twoPtrValue.ptr1 = rep;
    return rep;
}

int
Kiv_ListObjAppendElement(Kiv_Interp *interp, Kiv_Obj *listPtr,
	Kiv_Obj *objPtr)
{
    CheckUnshared(listPtr, "Kiv_ListObjAppendElement");
    if (IsEmptyString(listPtr)) {
	Kiv_SetListObj(listPtr, 1, &objPtr);
	return KIV_OK;
    }
    if (EnsureList(interp, listPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    ListRep *rep = RepOf(listPtr);
    int count = rep->count;
    if (count >= LIST_MAX) {
	LengthError(interp);
	return KIV_ERROR;
    }
    if (rep->refCount > 1 || count == rep->capacity) {
	rep = GrowRep(interp, listPtr, count + 1);
	if (rep == NULL) {
	    return KIV_ERROR;
	}
    }
    AppendToRep(rep, objPtr);
    Kiv_InvalidateStringRep(listPtr);
    return KIV_OK;
}

int
Kiv_ListObjAppendList(Kiv_Interp *interp, Kiv_Obj *listPtr,
	Kiv_Obj *elemListPtr)
{
    int objc;
    Kiv_Obj **objv;

    CheckUnshared(listPtr, "Kiv_ListObjAppendList");
    if (Kiv_ListObjGetElements(interp, elemListPtr, &objc, &objv)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    return Kiv_ListObjReplace(interp, listPtr, LIST_MAX, 0, objc, objv);
}

static void
DropReferences(Kiv_Obj *const objv[], int objc)
{
    for (int i = 0; i < objc; i++) {
	Kiv_DecrRefCount(objv[i]);
    }
}

/*
 * Replaces into a new record: the kept elements are moved out of an
 * unshared old record (whose removed elements are released after the new
 * ones are in, and which is then freed) or referenced again from a shared
 * one. The new elements' references were taken by the caller.
 */

static void
ReplaceIntoNewRep(Kiv_Obj *listPtr, ListRep *rep, int first, int count,
	int objc, Kiv_Obj *const objv[])
{
    ListRep *oldRep = RepOf(listPtr);
    Kiv_Obj **src = oldRep->elements, **dst = rep->elements;
    int tail = oldRep->count - first - count;
    int moving = (oldRep->refCount == 1);

    if (moving) {
	MoveElements(dst, src, first);
	MoveElements(dst + first + objc, src + first + count, tail);
    } else {
	CopyElements(dst, src, first);
	CopyElements(dst + first + objc, src + first + count, tail);
    }
    MoveElements(dst + first, objv, objc);
    rep->count = first + objc + tail;
    rep->refCount = 1;
    listPtr->internalRep.twoPtrValue.ptr1 = rep;
    if (moving) {
	DropReferences(src + first, count);
	Kiv_Free(reinterpret_cast<char *>(oldRep));
    } else {
	oldRep->refCount--;
    }
}

/*
 * Replaces in the list's own record, which has room.
 */

static void
ReplaceInPlace(ListRep *rep, int first, int count, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj **elements = rep->elements;
    int tail = rep->count - first - count;

    DropReferences(elements + first, count);
    if (objc != count && tail > 0) {
	memmove(elements + first + objc, elements + first + count,
		static_cast<size_t>(tail) * sizeof(Kiv_Obj *));
    }
    MoveElements(elements + first, objv, objc);
    rep->count = first + objc + tail;
}

/*
 * The common replacement that only appends to a list value whose own
 * record has room: the new elements are referenced and copied after the
 * last one. They cannot overlap the slots written, which lie past the
 * elements in use. False when the general replacement must run.
 */

static bool
AppendInPlace(Kiv_Obj *listPtr, int first, int count, int objc,
	Kiv_Obj *const objv[])
{
    if (listPtr->typePtr != &kivListType || count > 0) {
	return false;
    }
    ListRep *rep = RepOf(listPtr);
    if (rep->refCount > 1 || first < rep->count
	    || objc > rep->capacity - rep->count) {
	return false;
    }
    CopyElements(rep->elements + rep->count, objv, objc);
    rep->count += objc;
    Kiv_InvalidateStringRep(listPtr);
    return true;
}

int
Kiv_ListObjReplace(Kiv_Interp *interp, Kiv_Obj *listPtr, int first,
	int count, int objc, Kiv_Obj *const objv[])
{
    CheckUnshared(listPtr, "Kiv_ListObjReplace");
    KivAssert(objc >= 0);
    if (AppendInPlace(listPtr, first, count, objc, objv)) {
	return KIV_OK;
    }
    if (IsEmptyString(listPtr)) {
	if (objc == 0) {
	    return KIV_OK;
	}
	ListRep *rep = NewRep(interp, objc, 0);
	if (rep == NULL) {
	    return KIV_ERROR;
	}
	KivFreeIntRep(listPtr);
	InstallRep(listPtr, rep);
    } else if (EnsureList(interp, listPtr) != KIV_OK) {
	return KIV_ERROR;
    }

    ListRep *rep = RepOf(listPtr);
    int length = rep->count;
    first = (first < 0) ? 0 : (first > length) ? length : first;
    count = (count < 0) ? 0 : (count > length - first) ? length - first
	    : count;

    /*
     * The new elements are referenced first, so that an element both
     * removed and inserted survives.
     */

    for (int i = 0; i < objc; i++) {
	Kiv_IncrRefCount(objv[i]);
    }
    long long required = static_cast<long long>(length) - count + objc;
    if (required > LIST_MAX) {
	LengthError(interp);
	DropReferences(objv, objc);
	return KIV_ERROR;
    }

    /*
     * New elements taken from this very record would be overwritten by an
     * in-place move: such a replacement builds a new record too.
     */

    uintptr_t from = reinterpret_cast<uintptr_t>(rep->elements);
    uintptr_t at = reinterpret_cast<uintptr_t>(objv);
    int aliased = objc > 0 && at >= from
	    && at < from + static_cast<size_t>(rep->capacity) * sizeof(Kiv_Obj *);
    if (required > rep->capacity || rep->refCount > 1 || aliased) {
	int need = static_cast<int>(required);
	int preferred = (need > rep->capacity) ? DoubleCapacity(need)
		: rep->capacity;
	ListRep *newRep = NewRepTrying(interp, preferred, (need > 0) ? need : 1,
		objc - count);
	if (newRep == NULL) {
	    DropReferences(objv, objc);
	    return KIV_ERROR;
	}
	ReplaceIntoNewRep(listPtr, newRep, first, count, objc, objv);
    } else {
	ReplaceInPlace(rep, first, count, objc, objv);
    }
    Kiv_InvalidateStringRep(listPtr);
    return KIV_OK;
}

int
KivListObjSetElement(Kiv_Interp *interp, Kiv_Obj *listPtr, int index,
	Kiv_Obj *valuePtr)
{
    CheckUnshared(listPtr, "KivListObjSetElement");
    if (IsEmptyString(listPtr)) {
	IndexRangeError(interp);
	return KIV_ERROR;
    }
    if (EnsureList(interp, listPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    if (index < 0 || index >= RepOf(listPtr)->count) {
	IndexRangeError(interp);
	return KIV_ERROR;
    }
    ListRep *rep = UnshareRep(interp, listPtr);
    if (rep == NULL) {
	return KIV_ERROR;
    }
    Kiv_IncrRefCount(valuePtr);
    Kiv_DecrRefCount(rep->elements[index]);
    rep->elements[index] = valuePtr;
    Kiv_InvalidateStringRep(listPtr);
    return KIV_OK;
}

/* ------------------------------------------------------------------------
 * Nested indexing and assignment.
 */

/*
 * The index arguments of KivLindexList and KivLsetList: a single index
 * unless the argument is a list value already or is no valid index. The
 * indices are returned in *indexListPtr (a copy sharing the argument's
 * record, so the array outlives any shimmering of the argument, NULL for
 * a single index) and *countPtr, *indicesPtr.
 */

static void
IndexArguments(Kiv_Obj **argPtrPtr, Kiv_Obj **indexListPtr, int *countPtr,
	Kiv_Obj ***indicesPtr)
{
    int index;

    *indexListPtr = NULL;
    *countPtr = 1;
    *indicesPtr = argPtrPtr;
    if ((*argPtrPtr)->typePtr != &kivListType
	    && KivGetIntForIndex(NULL, *argPtrPtr, 0, &index) == KIV_OK) {
	return;
    }
    Kiv_Obj *copyPtr = KivListObjCopy(NULL, *argPtrPtr);
    if (copyPtr == NULL) {
	return;
    }
    Kiv_IncrRefCount(copyPtr);
    Kiv_ListObjGetElements(NULL, copyPtr, countPtr, indicesPtr);
    *indexListPtr = copyPtr;
}

/*
 * The common lookup of one integer or "end" index that lies inside a list
 * value, taken without the copies of the general walk: such an index is
 * no list and parsing it cannot change the list. NULL when the general
 * walk must decide.
 */

static Kiv_Obj *
LindexInRange(Kiv_Obj *listPtr, Kiv_Obj *argPtr)
{
    if (listPtr->typePtr != &kivListType) {
	return NULL;
    }
    ListRep *rep = RepOf(listPtr);
    long long index;
    if (argPtr->typePtr == &kivIntType) {
	index = argPtr->internalRep.wideValue;
    } else if (argPtr->typePtr == &kivEndOffsetType) {
	index = static_cast<long long>(rep->count) - 1
		+ argPtr->internalRep.longValue;
    } else {
	return NULL;
    }
    if (index < 0 || index >= rep->count) {
	return NULL;
    }
    Kiv_Obj *elemPtr = rep->elements[index];
    Kiv_IncrRefCount(elemPtr);
    return elemPtr;
}

Kiv_Obj *
KivLindexList(Kiv_Interp *interp, Kiv_Obj *listPtr, Kiv_Obj *argPtr)
{
    Kiv_Obj *indexListPtr, **indices;
    int count;

    Kiv_Obj *elemPtr = LindexInRange(listPtr, argPtr);
    if (elemPtr != NULL) {
	return elemPtr;
    }
    IndexArguments(&argPtr, &indexListPtr, &count, &indices);
    Kiv_Obj *resultPtr = KivLindexFlat(interp, listPtr, count, indices);
    if (indexListPtr != NULL) {
	Kiv_DecrRefCount(indexListPtr);
    }
    return resultPtr;
}

/*
 * Each level is read through a copy sharing its record, so the element
 * array stays alive while the index arguments are parsed. The caller's
 * list is never released here, whatever its reference count.
 */

Kiv_Obj *
KivLindexFlat(Kiv_Interp *interp, Kiv_Obj *listPtr, int indexCount,
	Kiv_Obj *const indexArray[])
{
    Kiv_Obj *currentPtr = listPtr;
    int held = 0;

    for (int i = 0; i < indexCount; i++) {
	Kiv_Obj *levelPtr = KivListObjCopy(interp, currentPtr);
	int count, index;
	Kiv_Obj **elements;

	if (held) {
	    Kiv_DecrRefCount(currentPtr);
	}
	if (levelPtr == NULL) {
	    return NULL;
	}
	Kiv_IncrRefCount(levelPtr);
	Kiv_ListObjGetElements(NULL, levelPtr, &count, &elements);
	if (KivGetIntForIndex(interp, indexArray[i], count - 1, &index)
		!= KIV_OK) {
	    Kiv_DecrRefCount(levelPtr);
	    return NULL;
	}
	if (index < 0 || index >= count) {
	    /*
	     * Out of range: the result is empty, but the remaining index
	     * arguments must still be valid.
	     */

	    while (++i < indexCount) {
		if (KivGetIntForIndex(interp, indexArray[i], -1, &index)
			!= KIV_OK) {
		    Kiv_DecrRefCount(levelPtr);
		    return NULL;
		}
	    }
	    currentPtr = Kiv_NewObj();
	} else {
	    currentPtr = elements[index];
	}
	Kiv_IncrRefCount(currentPtr);
	held = 1;
	Kiv_DecrRefCount(levelPtr);
    }
    if (!held) {
	Kiv_IncrRefCount(currentPtr);
    }
    return currentPtr;
}

Kiv_Obj *
KivLsetList(Kiv_Interp *interp, Kiv_Obj *listPtr, Kiv_Obj *indexArgPtr,
	Kiv_Obj *valuePtr)
{
    Kiv_Obj *indexListPtr, **indices;
    int count;

    IndexArguments(&indexArgPtr, &indexListPtr, &count, &indices);
    Kiv_Obj *resultPtr = KivLsetFlat(interp, listPtr, count, indices,
	    valuePtr);
    if (indexListPtr != NULL) {
	Kiv_DecrRefCount(indexListPtr);
    }
    return resultPtr;
}

/*
 * Parses one index of an assignment path against a level of count
 * elements: it must lie in 0..count (count itself meaning an append).
 */

static int
LsetIndex(Kiv_Interp *interp, Kiv_Obj *argPtr, int count, int *indexPtr)
{
    if (KivGetIntForIndex(interp, argPtr, count - 1, indexPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    if (*indexPtr < 0 || *indexPtr > count) {
	IndexRangeError(interp);
	return KIV_ERROR;
    }
    return KIV_OK;
}

/*
 * Checks a whole assignment path without modifying anything, so that a
 * failed assignment leaves every value as it was. A level below an append
 * is an empty list. Each element walked into is held while the next index
 * is parsed.
 */

static int
CheckLsetPath(Kiv_Interp *interp, Kiv_Obj *listPtr, int indexCount,
	Kiv_Obj *const indexArray[])
{
    Kiv_Obj *levelPtr = listPtr, *heldPtr = NULL;
    int result = KIV_OK;

    for (int i = 0; i < indexCount && result == KIV_OK; i++) {
	int count = 0, index;
	Kiv_Obj *nextPtr = NULL;

	if (levelPtr != NULL) {
	    result = Kiv_ListObjLength(interp, levelPtr, &count);
	}
	if (result == KIV_OK) {
	    result = LsetIndex(interp, indexArray[i], count, &index);
	}
	if (result == KIV_OK && index < count && i < indexCount - 1) {
	    result = Kiv_ListObjIndex(interp, levelPtr, index, &nextPtr);
	}
	if (nextPtr != NULL) {
	    Kiv_IncrRefCount(nextPtr);
	}
	if (heldPtr != NULL) {
	    Kiv_DecrRefCount(heldPtr);
	}
	heldPtr = levelPtr = nextPtr;
    }
    if (heldPtr != NULL) {
	Kiv_DecrRefCount(heldPtr);
    }
    return result;
}

/*
 * Makes element index of the unshared list parentPtr (index = count means
 * a new empty element appended) a value that parentPtr alone holds: the
 * parent's record is unshared first, then a shared element is duplicated
 * and stored back. NULL when memory is short.
 */

static Kiv_Obj *
UnsharedChild(Kiv_Interp *interp, Kiv_Obj *parentPtr, int index)
{
    Kiv_Obj *childPtr;

    if (IsEmptyString(parentPtr) || index == RepOf(parentPtr)->count) {
	childPtr = Kiv_NewObj();
	if (Kiv_ListObjAppendElement(interp, parentPtr, childPtr) != KIV_OK) {
	    Kiv_DecrRefCount(childPtr);
	    return NULL;
	}
	return childPtr;
    }
    ListRep *rep = UnshareRep(interp, parentPtr);
    if (rep == NULL) {
	return NULL;
    }
    childPtr = rep->elements[index];
    if (Kiv_IsShared(childPtr)) {
	Kiv_Obj *copyPtr = Kiv_DuplicateObj(childPtr);
	Kiv_IncrRefCount(copyPtr);
	Kiv_DecrRefCount(childPtr);
	rep->elements[index] = copyPtr;
	childPtr = copyPtr;
    }
    return childPtr;
}

Kiv_Obj *
KivLsetFlat(Kiv_Interp *interp, Kiv_Obj *listPtr, int indexCount,
	Kiv_Obj *const indexArray[], Kiv_Obj *valuePtr)
{
    if (indexCount == 0) {
	Kiv_IncrRefCount(valuePtr);
	return valuePtr;
    }
    if (CheckLsetPath(interp, listPtr, indexCount, indexArray) != KIV_OK) {
	return NULL;
    }

    /*
     * The path is valid: walk it again, unsharing each level and linking
     * the parents through their second internal word so that their string
     * forms can be dropped once the value is stored.
     */

    int duplicated = Kiv_IsShared(listPtr);
    Kiv_Obj *topPtr = duplicated ? Kiv_DuplicateObj(listPtr) : listPtr;
    Kiv_Obj *levelPtr = topPtr, *chainPtr = NULL;
    int count = 0, index = 0, result = KIV_OK;

    if (duplicated) {
	Kiv_IncrRefCount(topPtr);
    }
    for (int i = 0; result == KIV_OK; i++) {
	result = Kiv_ListObjLength(interp, levelPtr, &count);
	if (result == KIV_OK) {
	    result = LsetIndex(interp, indexArray[i], count, &index);
	}
	if (result != KIV_OK || i == indexCount - 1) {
	    break;
	}
	Kiv_Obj *childPtr = UnsharedChild(interp, levelPtr, index);
	if (childPtr == NULL) {
	    result = KIV_ERROR;
	    break;
	}
	levelPtr->internalRep.twoPtrValue.ptr2 = chainPtr;
	chainPtr = levelPtr;
	levelPtr = childPtr;
    }
    if (result == KIV_OK) {
	result = (index == count)
		? Kiv_ListObjAppendElement(interp, levelPtr, valuePtr)
		: KivListObjSetElement(interp, levelPtr, index, valuePtr);
    }
    while (chainPtr != NULL) {
	Kiv_Obj *nextPtr =
		static_cast<Kiv_Obj *>(chainPtr->internalRep.twoPtrValue.ptr2);

	chainPtr->internalRep.twoPtrValue.ptr2 = NULL;
	if (result == KIV_OK) {
	    Kiv_InvalidateStringRep(chainPtr);
	}
	chainPtr = nextPtr;
    }
    if (result != KIV_OK) {
	if (duplicated) {
	    Kiv_DecrRefCount(topPtr);
	}
	return NULL;
    }
    if (!duplicated) {
	Kiv_IncrRefCount(topPtr);
    }
    return topPtr;
}

/* ------------------------------------------------------------------------
 * Reading text lists.
 */

/*
 * The bytes of the backslash sequence at p, as far as finding an element's
 * end is concerned: a backslash-newline takes the spaces and tabs after
 * it, any other sequence its next byte.
 */

static int
BackslashUnit(const char *p, const char *limit)
{
    if (p + 1 == limit) {
	return 1;
    }
    if (p[1] != '\n') {
	return 2;
    }
    const char *q = p + 2;
    while (q < limit && (*q == ' ' || *q == '\t')) {
	q++;
    }
    return static_cast<int>(q - p);
}

/*
 * The error for a closing brace or quote followed by something other than
 * a blank: shows what follows, up to the next blank, at most 20 bytes and
 * never part of a character.
 */

static void
JunkError(Kiv_Interp *interp, const char *what, const char *p,
	const char *limit)
{
    const char *end = p;

    if (interp == NULL) {
	return;
    }
    while (end < limit && end - p < 20 && !IsBlank(*end)) {
	end++;
    }
    while (end < limit && end > p && (*end & 0xC0) == 0x80) {
	end--;
    }
    SetResultf(interp, "list element in %s followed by \"%.*s\" instead of "
	    "space", what, static_cast<int>(end - p), p);
    Kiv_SetErrorCode(interp, "KIV", "VALUE", "LIST", "JUNK",
	    static_cast<char *>(NULL));
}

static void
UnmatchedError(Kiv_Interp *interp, const char *message, const char *code)
{
    if (interp != NULL) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(message, -1));
	Kiv_SetErrorCode(interp, "KIV", "VALUE", "LIST", code,
		static_cast<char *>(NULL));
    }
}

int
KivFindElement(Kiv_Interp *interp, const char *list, int listLength,
	const char **elementPtr, const char **nextPtr, int *sizePtr,
	int *literalPtr)
{
    const char *p = list, *limit = list + listLength;
    const char *elemStart, *elemEnd;
    int literal = 1;

    while (p < limit && IsBlank(*p)) {
	p++;
    }
    if (p == limit) {
	*elementPtr = *nextPtr = limit;
	*sizePtr = 0;
	*literalPtr = 1;
	return KIV_OK;
    }
    if (*p == '{') {
	int level = 1;

	elemStart = ++p;
	for (;;) {
	    if (p == limit) {
		UnmatchedError(interp, "unmatched open brace in list", "BRACE");
		return KIV_ERROR;
	    }
	    if (*p == '\\') {
		p += BackslashUnit(p, limit);
		continue;
	    }
	    if (*p == '{') {
		level++;
	    } else if (*p == '}' && --level == 0) {
		break;
	    }
	    p++;
	}
	elemEnd = p++;
	if (p < limit && !IsBlank(*p)) {
	    JunkError(interp, "braces", p, limit);
	    return KIV_ERROR;
	}
    } else if (*p == '"') {
	elemStart = ++p;
	for (;;) {
	    if (p == limit) {
		UnmatchedError(interp, "unmatched open quote in list", "QUOTE");
		return KIV_ERROR;
	    }
	    if (*p == '"') {
		break;
	    }
	    if (*p == '\\') {
		literal = 0;
		p += BackslashUnit(p, limit);
	    } else {
		p++;
	    }
	}
	elemEnd = p++;
	if (p < limit && !IsBlank(*p)) {
	    JunkError(interp, "quotes", p, limit);
	    return KIV_ERROR;
	}
    } else {
	elemStart = p;
	while (p < limit && !IsBlank(*p)) {
	    if (*p == '\\') {
		literal = 0;
		p += BackslashUnit(p, limit);
	    } else {
		p++;
	    }
	}
	elemEnd = p;
    }
    while (p < limit && IsBlank(*p)) {
	p++;
    }
    *elementPtr = elemStart;
    *nextPtr = p;
    *sizePtr = static_cast<int>(elemEnd - elemStart);
    *literalPtr = literal;
    return KIV_OK;
}

/*
 * Copies count bytes of an element to dst, replacing each backslash
 * sequence by what it stands for (never longer than the sequence). Writes
 * no NUL; returns the bytes written.
 */

int
KivCopyAndCollapse(int count, const char *src, char *dst)
{
    char *start = dst;

    while (count > 0) {
	if (*src != '\\') {
	    *dst++ = *src++;
	    count--;
	    continue;
	}
	char buffer[KIV_UTF_MAX + 1];
	int numRead;
	int numWritten = KivParseBackslash(src, count, &numRead, buffer);
	memcpy(dst, buffer, static_cast<size_t>(numWritten));
	dst += numWritten;
	src += numRead;
	count -= numRead;
    }
    return static_cast<int>(dst - start);
}

/*
 * An upper bound of the elements of a text list: its runs of non-blank
 * bytes. A negative numBytes means up to the NUL; *endPtr, when given,
 * receives the end of the text.
 */

int
KivMaxListLength(const char *bytes, int numBytes, const char **endPtr)
{
    const char *p = bytes;
    const char *end = bytes + ((numBytes < 0) ? strlen(bytes)
	    : static_cast<size_t>(numBytes));
    int count = 0;

    for (;;) {
	while (p < end && IsBlank(*p)) {
	    p++;
	}
	if (p == end) {
	    break;
	}
	count++;
	while (p < end && !IsBlank(*p)) {
	    p++;
	}
    }
    if (endPtr != NULL) {
	*endPtr = end;
    }
    return count;
}

/*
 * Splits a text list into NUL-terminated strings: one block holds the
 * array of pointers (ending with NULL) followed by the strings, and is
 * freed with one Kiv_Free.
 */

int
Kiv_SplitList(Kiv_Interp *interp, const char *listStr, int *argcPtr,
	const char ***argvPtr)
{
    size_t length = strlen(listStr);
    const char *limit = listStr + length;
    int bound = KivMaxListLength(listStr, -1, NULL);
    size_t bytes = (static_cast<size_t>(bound) + 1) * sizeof(char *)
	    + length + 1;

    if (bound > LIST_MAX || bytes > UINT_MAX) {
	LengthError(interp);
	return KIV_ERROR;
    }
    const char **argv = reinterpret_cast<const char **>(
	    Kiv_Alloc(static_cast<unsigned int>(bytes)));
    char *dst = reinterpret_cast<char *>(argv + bound + 1);
    const char *next = listStr;
    int count = 0;

    while (next < limit) {
	const char *elemStart;
	int size, literal;

	if (KivFindElement(interp, next, static_cast<int>(limit - next),
		&elemStart, &next, &size, &literal) != KIV_OK) {
	    Kiv_Free(reinterpret_cast<char *>(argv));
	    return KIV_ERROR;
	}
	if (elemStart == limit) {
	    break;
	}
	if (count == bound) {
	    Kiv_Free(reinterpret_cast<char *>(argv));
	    if (interp != NULL) {
		Kiv_SetObjResult(interp, Kiv_NewStringObj(
			"internal error in Kiv_SplitList", -1));
		Kiv_SetErrorCode(interp, "KIV", "INTERNAL", "Kiv_SplitList",
			static_cast<char *>(NULL));
	    }
	    return KIV_ERROR;
	}
	argv[count++] = dst;
	if (literal) {
	    memcpy(dst, elemStart, static_cast<size_t>(size));
	    dst += size;
	} else {
	    dst += KivCopyAndCollapse(size, elemStart, dst);
	}
	*dst++ = '\0';
    }
    argv[count] = NULL;
    *argcPtr = count;
    *argvPtr = argv;
    return KIV_OK;
}

/* ------------------------------------------------------------------------
 * Writing text lists.
 */

/*
 * The quoting decision for one element: the mode goes into the QUOTE_MASK
 * bits of *flagPtr (the caller's other bits are kept) and the bytes that
 * KivConvertElement will write with those flags are returned. With
 * QUOTE_ANY the size is computed as if QUOTE_NO_BRACES were given, which
 * is enough for either choice; the bit is not returned, so the caller
 * still chooses by passing QUOTE_NO_BRACES to the conversion or not.
 */

int
KivScanElement(const char *src, int length, int *flagPtr)
{
    int flags = *flagPtr;

    if (length == 0) {
	*flagPtr = (flags & ~(QUOTE_MASK | QUOTE_ANY)) | QUOTE_BRACE;
	return 2;
    }

    int protect = (*src == '{' || *src == '"');
    int preferBrace = protect, preferEscape = 0, requireEscape = 0;
    int nesting = 0, braceCount = 0;
    long long extra = 0;
    const char *end = src + length;

    for (const char *p = src; p < end; p++) {
	switch (*p) {
	case '{':
	    extra++;
	    nesting++;
	    braceCount++;
	    break;
	case '}':
	    extra++;
	    braceCount++;
	    if (--nesting < 0) {
		requireEscape = 1;
	    }
	    break;
	case ']':
	case '"':
	    protect = preferEscape = 1;
	    extra++;
	    break;
	case '[': case '$': case ';': case ' ':
	case '\f': case '\n': case '\r': case '\t': case '\v':
	    protect = preferBrace = 1;
	    extra++;
	    break;
	case '\\':
	    extra++;
	    if (p + 1 == end) {
		requireEscape = 1;
	    } else if (p[1] == '\n') {
		extra++;
		requireEscape = 1;
		p++;
	    } else {
		if (p[1] == '{' || p[1] == '}' || p[1] == '\\') {
		    extra++;
		    p++;
		}
		protect = preferBrace = 1;
	    }
	    break;
	}
    }
    if (nesting != 0) {
	requireEscape = 1;
    }

    int hash = (*src == '#' && !(flags & QUOTE_KEEP_HASH));
    int noBraces = (flags & QUOTE_NO_BRACES);
    int mode;
    long long bytes;

    if (requireEscape) {
	mode = QUOTE_ESCAPE;
	bytes = length + extra + hash;
    } else {
	if (flags & QUOTE_ANY) {
	    extra = (extra < 2) ? 2 : extra;
	    flags &= ~QUOTE_ANY;
	    noBraces = 1;
	}
	if (protect && preferEscape && !preferBrace) {
	    /*
	     * Without braces the conversion escapes the braces too, and a
	     * leading "#" then as well.
	     */

	    mode = QUOTE_MASK;
	    bytes = noBraces ? length + extra + hash
		    : hash ? length + 2 : length + extra - braceCount;
	} else if (protect) {
	    mode = QUOTE_BRACE;
	    bytes = noBraces ? length + extra + hash : length + 2;
	} else {
	    mode = QUOTE_NONE;
	    bytes = length + (hash ? 2 : 0);
	}
    }
    if (bytes > INT_MAX) {
	Kiv_Panic("KivScanElement: string length overflow");
    }
    *flagPtr = (flags & ~QUOTE_MASK) | mode;
    return static_cast<int>(bytes);
}

/*
 * Writes src with backslashes before the special bytes (and the blank
 * controls as letter escapes); braces are escaped too unless keepBraces.
 */

static char *
WriteEscaped(const char *src, const char *end, char *dst, int keepBraces)
{
    for (; src < end; src++) {
	switch (*src) {
	case '{': case '}':
	    if (keepBraces) {
		break;
	    }
	    [[fallthrough]];
	case ' ': case '"': case '$': case ';': case '[': case '\\': case ']':
	    *dst++ = '\\';
	    break;
	case '\t': *dst++ = '\\'; *dst++ = 't'; continue;
	case '\n': *dst++ = '\\'; *dst++ = 'n'; continue;
	case '\v': *dst++ = '\\'; *dst++ = 'v'; continue;
	case '\f': *dst++ = '\\'; *dst++ = 'f'; continue;
	case '\r': *dst++ = '\\'; *dst++ = 'r'; continue;
	}
	*dst++ = *src;
    }
    return dst;
}

static char *
WriteBraced(const char *src, int length, char *dst)
{
    *dst++ = '{';
    memcpy(dst, src, static_cast<size_t>(length));
    dst += length;
    *dst++ = '}';
    return dst;
}

int
KivConvertElement(const char *src, int length, char *dst, int flags)
{
    int mode = ((flags & QUOTE_NO_BRACES) && (flags & QUOTE_BRACE))
	    ? QUOTE_ESCAPE : (flags & QUOTE_MASK);
    char *p = dst;
    const char *end = src + length;

    if (length == 0) {
	*p++ = '{';
	*p++ = '}';
	return 2;
    }
    if (*src == '#' && !(flags & QUOTE_KEEP_HASH)) {
	if (mode != QUOTE_ESCAPE) {
	    return static_cast<int>(WriteBraced(src, length, p) - dst);
	}
	*p++ = '\\';
	*p++ = *src++;
    }
    switch (mode) {
    case QUOTE_NONE:
	memcpy(p, src, static_cast<size_t>(end - src));
	p += end - src;
	break;
    case QUOTE_BRACE:
	p = WriteBraced(src, length, p);
	break;
    default:
	p = WriteEscaped(src, end, p, mode == QUOTE_MASK);
	break;
    }
    return static_cast<int>(p - dst);
}

int
Kiv_ScanElement(const char *src, int *flagPtr)
{
    return Kiv_ScanCountedElement(src, -1, flagPtr);
}

/*
 * The public forms leave the mode open (QUOTE_ANY); a negative length
 * means up to the NUL.
 */

int
Kiv_ScanCountedElement(const char *src, int length, int *flagPtr)
{
    int flags = QUOTE_ANY;
    int bytes = KivScanElement(src,
	    (length < 0) ? static_cast<int>(strlen(src)) : length, &flags);

    *flagPtr = flags;
    return bytes;
}

int
Kiv_ConvertElement(const char *src, char *dst, int flags)
{
    return Kiv_ConvertCountedElement(src, -1, dst, flags);
}

int
Kiv_ConvertCountedElement(const char *src, int length, char *dst, int flags)
{
    return KivConvertElement(src,
	    (length < 0) ? static_cast<int>(strlen(src)) : length, dst, flags);
}

/*
 * Whether a separator must be written before another element is appended
 * to the text from start to end. Trailing open braces are skipped: text
 * that is only open braces opens sublists and needs none.
 */

int
KivNeedSpace(const char *start, const char *end)
{
    if (end == start) {
	return 0;
    }
    end--;
    while (*end == '{') {
	if (end == start) {
	    return 0;
	}
	end--;
    }
    if (IsBlank(*end)) {
	return end > start && end[-1] == '\\';
    }
    return 1;
}

char *
Kiv_Merge(int argc, const char *const *argv)
{
    int length;

    return JoinElements((argc > 0) ? argc : 0,
	    [argv](int i, int *lengthPtr) {
		*lengthPtr = static_cast<int>(strlen(argv[i]));
		return argv[i];
	    }, &length);
}

/* ------------------------------------------------------------------------
 * Index arguments.
 */

/*
 * Recognises "end", its prefixes "e" and "en", and "end+N" / "end-N" with
 * an integer N directly after the sign; *offsetPtr receives +N or -N.
 */

static int
ParseEndOffset(const char *bytes, int length, long *offsetPtr)
{
    int value;

    if (length == 0 || bytes[0] != 'e'
	    || strncmp(bytes, "end", (length < 3) ? length : 3) != 0) {
	return 0;
    }
    if (length <= 3) {
	*offsetPtr = 0;
	return 1;
    }
    if ((bytes[3] != '+' && bytes[3] != '-') || length == 4
	    || IsBlank(bytes[4]) || Kiv_GetInt(NULL, bytes + 4, &value)
	    != KIV_OK) {
	return 0;
    }
    *offsetPtr = (bytes[3] == '-') ? -static_cast<long>(value) : value;
    return 1;
}

static int
SetEndOffsetFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    int length;
    long offset;

    if (objPtr->typePtr == &kivEndOffsetType) {
	return KIV_OK;
    }
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
    if (!ParseEndOffset(bytes, length, &offset)) {
	if (interp != NULL) {
	    SetResultf(interp, "bad index \"%s\": must be end?[+-]integer?",
		    bytes);
	    Kiv_SetErrorCode(interp, "KIV", "VALUE", "INDEX",
		    static_cast<char *>(NULL));
	}
	return KIV_ERROR;
    }
    KivFreeIntRep(objPtr);
    objPtr->internalRep.longValue = offset;
    objPtr->typePtr = &kivEndOffsetType;
    return KIV_OK;
}

/*
 * "end" for offset 0, else "end-" and the negated offset (so a positive
 * offset reads "end--N", which parses back to the same offset).
 */

static void
UpdateStringOfEndOffset(Kiv_Obj *objPtr)
{
    char buffer[32];
    long offset = objPtr->internalRep.longValue;
    int length = (offset == 0) ? snprintf(buffer, sizeof(buffer), "end")
	    : snprintf(buffer, sizeof(buffer), "end-%ld", -offset);

    objPtr->bytes = Kiv_Alloc(static_cast<unsigned int>(length) + 1);
    memcpy(objPtr->bytes, buffer, static_cast<size_t>(length) + 1);
    objPtr->length = length;
}

static int
IntFromText(const char *bytes, int length, int *valuePtr)
{
    Kiv_Obj *textPtr = Kiv_NewStringObj(bytes, length);

    Kiv_IncrRefCount(textPtr);
    int result = Kiv_GetIntFromObj(NULL, textPtr, valuePtr);
    Kiv_DecrRefCount(textPtr);
    return result;
}

/*
 * The form "M+N" or "M-N": after leading blanks an integer literal with no
 * blanks, the operator, then a non-blank start of the second integer.
 */

static int
ParseSumIndex(const char *bytes, int length, int *indexPtr)
{
    const char *p = bytes, *limit = bytes + length, *opPtr;
    int first, second;

    while (p < limit && IsBlank(*p)) {
	p++;
    }
    if (KivParseNumber(NULL, NULL, NULL, p, static_cast<int>(limit - p),
	    &opPtr, PARSE_INTEGER_ONLY | PARSE_NO_WHITESPACE) != KIV_OK
	    || opPtr >= limit - 1 || (*opPtr != '+' && *opPtr != '-')
	    || IsBlank(opPtr[1])
	    || IntFromText(p, static_cast<int>(opPtr - p), &first) != KIV_OK
	    || Kiv_GetInt(NULL, opPtr + 1, &second) != KIV_OK) {
	return KIV_ERROR;
    }
    *indexPtr = ClampToInt((*opPtr == '+')
	    ? static_cast<long long>(first) + second
	    : static_cast<long long>(first) - second);
    return KIV_OK;
}

/*
 * Parses an index argument relative to endValue, the position "end" names.
 * Sums beyond the int range are clamped to it.
 */

int
KivGetIntForIndex(Kiv_Interp *interp, Kiv_Obj *objPtr, int endValue,
	int *indexPtr)
{
    if (objPtr->typePtr != &kivEndOffsetType
	    && Kiv_GetIntFromObj(NULL, objPtr, indexPtr) == KIV_OK) {
	return KIV_OK;
    }
    if (SetEndOffsetFromAny(NULL, objPtr) == KIV_OK) {
	*indexPtr = ClampToInt(static_cast<long long>(endValue)
		+ objPtr->internalRep.longValue);
	return KIV_OK;
    }
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
    if (ParseSumIndex(bytes, length, indexPtr) == KIV_OK) {
	return KIV_OK;
    }
    if (interp != NULL) {
	SetResultf(interp, "bad index \"%s\": must be integer?[+-]integer? or "
		"end?[+-]integer?", bytes);
	KivCheckBadOctal(interp,
		(strncmp(bytes, "end-", 4) == 0) ? bytes + 4 : bytes);
	Kiv_SetErrorCode(interp, "KIV", "VALUE", "INDEX",
		static_cast<char *>(NULL));
    }
    return KIV_ERROR;
}
