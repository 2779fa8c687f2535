/*
 * kivObj.cpp --
 *
 *	The value record: its life cycle (creation, reference counting and
 *	the iterative free), its two forms (string and internal) and how one
 *	is regenerated from the other, the process-wide registry of named
 *	internal-form types, and the numeric types "int", "double", "bignum"
 *	and the boolean types with every conversion between them and strings.
 *	It also keeps the per-thread continuation-line table, because entries
 *	in it live and die with values.
 *
 *	Every value in the language passes through here, so the common paths
 *	(creating a number, reading its string, freeing a plain value) take no
 *	locks and allocate nothing beyond the record and its string.
 */

#include "kivInt.h"
#include "kivCompile.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>

/*
 * The one empty string that every empty string form may share. It is never
 * freed: every routine that frees a string form skips this address.
 */

char kivEmptyString = '\0';
char *kivEmptyStringRep = &kivEmptyString;

static void		DupBignum(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr);
static void		FreeBignum(Kiv_Obj *objPtr);
static int		SetDoubleFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);
static int		SetIntFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);
static void		UpdateStringOfBignum(Kiv_Obj *objPtr);
static void		UpdateStringOfDouble(Kiv_Obj *objPtr);
static void		UpdateStringOfInt(Kiv_Obj *objPtr);

/*
 * The numeric and boolean types. "int" holds a signed 64-bit integer in
 * wideValue, "double" an IEEE double in doubleValue, "booleanString" the
 * truth value 0 or 1 in wideValue (its string is the word that was parsed
 * and is never dropped), "bignum" a big integer in ptrAndLongRep (packed
 * or unpacked, see KivSetBignumIntRep). "boolean" is the old name under
 * which boolean conversion is registered; no value ever carries it.
 */

const Kiv_ObjType kivIntType = {
    "int", NULL, NULL, UpdateStringOfInt, SetIntFromAny
};
const Kiv_ObjType kivDoubleType = {
    "double", NULL, NULL, UpdateStringOfDouble, SetDoubleFromAny
};
const Kiv_ObjType kivBignumType = {
    "bignum", FreeBignum, DupBignum, UpdateStringOfBignum, NULL
};
const Kiv_ObjType kivBooleanStringType = {
    "booleanString", NULL, NULL, NULL, KivSetBooleanFromAny
};
const Kiv_ObjType kivBooleanType = {
    "boolean", NULL, NULL, NULL, KivSetBooleanFromAny
};

/*
 * A big integer is packed into the two words when its used and allocated
 * digit counts both fit 15 bits: ptr is the digit array and value holds
 * sign << 30 | alloc << 15 | used. Otherwise ptr is a separately allocated
 * copy of the whole mp_int and value is BIGNUM_UNPACKED.
 */

#define BIGNUM_PACK_MAX		0x7fff
#define BIGNUM_UNPACKED		(~0UL)

/*
 * Room for the string form of a 64-bit integer ("-" and 19 digits) and of
 * a double (at most 24 bytes), each with its NUL.
 */

#define INTEGER_SPACE		24
#define DOUBLE_SPACE		32

/*
 * ObjThreadData --
 *
 *	Per-thread state of the value layer. Trivially constructible, so that
 *	reaching it from the hot paths costs no initialisation check.
 */

struct ObjThreadData {
    Kiv_Obj *pendingFree;		/* Records whose internal form waits to
					 * be freed, linked through bytes. */
    int freeingIntRep;			/* Inside a type's free operation:
					 * further frees are queued, not
					 * nested. */
    Kiv_HashTable *contLines;		/* Continuation-line table (value
					 * address -> offsets), or NULL until
					 * first used. */
    mp_int numberView;			/* Unpacked view of a "bignum" handed
					 * out by KivGetNumberFromObj. */
};

static thread_local ObjThreadData objThreadData [[gnu::tls_model("initial-exec")]];

/*
 * The registry of named types: name -> const Kiv_ObjType *.
 */

static Kiv_HashTable typeTable;
static int typeTableInitialized = 0;
static Kiv_Mutex tableMutex = NULL;

/*
 *----------------------------------------------------------------------
 *
 * KivInitObjSubsystem / KivFinalizeObjects --
 *
 *	Create the type registry and register the core types, in this order:
 *	"bytearray", "double", "end-offset", "int", "string", "list", "dict",
 *	"cmdName", "regexp", "boolean".
 *	Finalisation deletes the registry.
 *
 *----------------------------------------------------------------------
 */

/*
 * LockTypeTable --
 *
 *	Takes the registry's mutex, creating the registry on first use.
 */

static void
LockTypeTable(void)
{
    Kiv_MutexLock(&tableMutex);
    if (!typeTableInitialized) {
	Kiv_InitHashTable(&typeTable, KIV_STRING_KEYS);
	typeTableInitialized = 1;
    }
}

void
KivInitObjSubsystem(void)
{
    Kiv_RegisterObjType(&kivByteArrayType);
    Kiv_RegisterObjType(&kivDoubleType);
    Kiv_RegisterObjType(&kivEndOffsetType);
    Kiv_RegisterObjType(&kivIntType);
    Kiv_RegisterObjType(&kivStringType);
    Kiv_RegisterObjType(&kivListType);
    Kiv_RegisterObjType(&kivDictType);
    Kiv_RegisterObjType(&kivByteCodeType);
    Kiv_RegisterObjType(&kivCmdNameType);
    Kiv_RegisterObjType(&kivRegexpType);
    Kiv_RegisterObjType(&kivProcBodyType);
    Kiv_RegisterObjType(&kivBooleanType);
}

void
KivFinalizeObjects(void)
{
    Kiv_MutexLock(&tableMutex);
    if (typeTableInitialized) {
	Kiv_DeleteHashTable(&typeTable);
	typeTableInitialized = 0;
    }
    Kiv_MutexUnlock(&tableMutex);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_RegisterObjType / Kiv_GetObjType / Kiv_AppendAllObjTypes --
 *
 *	Enter a type under its name (replacing an earlier one of that name),
 *	look one up, and append every registered name to a list value.
 *
 *----------------------------------------------------------------------
 */

void
Kiv_RegisterObjType(const Kiv_ObjType *typePtr)
{
    int isNew;

    LockTypeTable();
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(&typeTable, typePtr->name,
	    &isNew);
    Kiv_SetHashValue(hPtr, typePtr);
    Kiv_MutexUnlock(&tableMutex);
}

const Kiv_ObjType *
Kiv_GetObjType(const char *typeName)
{
    const Kiv_ObjType *typePtr = NULL;

    LockTypeTable();
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&typeTable, typeName);
    if (hPtr != NULL) {
	typePtr = (const Kiv_ObjType *) Kiv_GetHashValue(hPtr);
    }
    Kiv_MutexUnlock(&tableMutex);
    return typePtr;
}

int
Kiv_AppendAllObjTypes(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    int numElems;
    Kiv_HashSearch search;

    if (Kiv_ListObjLength(interp, objPtr, &numElems) != KIV_OK) {
	return KIV_ERROR;
    }
    LockTypeTable();
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&typeTable, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	const char *name = (const char *) Kiv_GetHashKey(&typeTable, hPtr);

	Kiv_ListObjAppendElement(NULL, objPtr, Kiv_NewStringObj(name, -1));
    }
    Kiv_MutexUnlock(&tableMutex);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Continuation-line table --
 *
 *	For a value whose text had backslash-newlines collapsed, the byte
 *	offsets at which that happened: an int array holding the count, the
 *	offsets, and a final -1. The table is per thread, keyed by the value's
 *	address; an entry dies with its value (KivFreeObj) and the table with
 *	its thread.
 *
 *----------------------------------------------------------------------
 */

static void
FreeContLineTable(void)
{
    Kiv_HashTable *tablePtr = objThreadData.contLines;
    Kiv_HashSearch search;

    if (tablePtr == NULL) {
	return;
    }
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(tablePtr, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	Kiv_Free((char *) Kiv_GetHashValue(hPtr));
    }
    Kiv_DeleteHashTable(tablePtr);
    Kiv_Free((char *) tablePtr);
    objThreadData.contLines = NULL;
}

/*
 * ContLineReaper --
 *
 *	Its only instance, a function-local thread_local made when a thread
 *	first creates its table, frees that table when the thread ends.
 */

struct ContLineReaper {
    ~ContLineReaper() { FreeContLineTable(); }
};

static Kiv_HashTable *
ContLineTable(void)
{
    if (objThreadData.contLines == NULL) {
	static thread_local ContLineReaper reaper;

	(void) reaper;
	objThreadData.contLines = (Kiv_HashTable *)
		Kiv_Alloc(sizeof(Kiv_HashTable));
	Kiv_InitHashTable(objThreadData.contLines, KIV_ONE_WORD_KEYS);
    }
    return objThreadData.contLines;
}

static void
DropContLine(Kiv_HashTable *tablePtr, Kiv_Obj *objPtr)
{
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(tablePtr, objPtr);

    if (hPtr != NULL) {
	Kiv_Free((char *) Kiv_GetHashValue(hPtr));
	Kiv_DeleteHashEntry(hPtr);
    }
}

/*
 * KivContLineAllocate --
 *
 *	Gives objPtr a fresh array for count offsets and returns it with the
 *	count (element 0) and the final -1 (element count+1) in place; the
 *	caller fills in elements 1..count. An older array under the same
 *	address is freed.
 */

int *
KivContLineAllocate(Kiv_Obj *objPtr, int count)
{
    int isNew;
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(ContLineTable(), objPtr,
	    &isNew);
    int *locPtr = (int *) Kiv_Alloc((unsigned) (count + 2) * sizeof(int));

    if (!isNew) {
	Kiv_Free((char *) Kiv_GetHashValue(hPtr));
    }
    locPtr[0] = count;
    locPtr[count + 1] = -1;
    Kiv_SetHashValue(hPtr, locPtr);
    return locPtr;
}

/*
 * KivContLineFind --
 *
 *	The array of objPtr (count first, -1 last), or NULL.
 */

int *
KivContLineFind(Kiv_Obj *objPtr)
{
    Kiv_HashTable *tablePtr = objThreadData.contLines;

    if (tablePtr == NULL) {
	return NULL;
    }
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(tablePtr, objPtr);
    return hPtr == NULL ? NULL : (int *) Kiv_GetHashValue(hPtr);
}

/*
 * KivContLineDerive --
 *
 *	objPtr's text is the text of originObjPtr from byte startOffset on.
 *	Gives objPtr the origin's offsets that fall inside its own text,
 *	made relative to its start. Nothing is entered when none fall there.
 */

void
KivContLineDerive(Kiv_Obj *objPtr, Kiv_Obj *originObjPtr, int startOffset)
{
    int *originPtr = KivContLineFind(originObjPtr);

    KivAssert(objPtr != originObjPtr);
    if (originPtr != NULL) {
	KivContLineEnterDerived(objPtr, originPtr + 1, startOffset);
    }
}

/*
 * KivContLineEnterDerived --
 *
 *	objPtr's text is a script's text from byte startOffset on; clNext
 *	points at an entry of that script's offsets. Gives objPtr the offsets
 *	from there on that fall inside its own text, made relative to its
 *	start. Nothing is entered when none fall there.
 */

void
KivContLineEnterDerived(Kiv_Obj *objPtr, const int *clNext, int startOffset)
{
    int length;

    Kiv_GetStringFromObj(objPtr, &length);

    int end = startOffset + length;
    const int *first = clNext;

    while (*first >= 0 && *first < startOffset) {
	first++;
    }

    const int *last = first;

    while (*last >= 0 && *last < end) {
	last++;
    }
    if (last == first) {
	return;
    }

    int *locPtr = KivContLineAllocate(objPtr, (int) (last - first));

    for (const int *p = first; p < last; p++) {
	locPtr[1 + (p - first)] = *p - startOffset;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Creation and reference counting --
 *
 *	New values have refCount 0. Numbers are born without a string form.
 *	The Db forms serve packages and debuggers and behave like the plain
 *	ones.
 *
 *----------------------------------------------------------------------
 */

static inline Kiv_Obj *
NewTypedObj(const Kiv_ObjType *typePtr)
{
    Kiv_Obj *objPtr = KivThreadAllocObj();

    objPtr->refCount = 0;
    objPtr->bytes = NULL;
    objPtr->length = 0;
    objPtr->typePtr = typePtr;
    return objPtr;
}

static inline Kiv_Obj *
NewIntRepObj(Kiv_WideInt wideValue)
{
    Kiv_Obj *objPtr = NewTypedObj(&kivIntType);

    objPtr->internalRep.wideValue = wideValue;
    return objPtr;
}

Kiv_Obj *
Kiv_NewObj(void)
{
    Kiv_Obj *objPtr;

    KivNewObj(objPtr);
    return objPtr;
}

Kiv_Obj *
Kiv_NewIntObj(int intValue)
{
    return NewIntRepObj(intValue);
}

Kiv_Obj *
Kiv_NewLongObj(long longValue)
{
    return NewIntRepObj(longValue);
}

Kiv_Obj *
Kiv_NewWideIntObj(Kiv_WideInt wideValue)
{
    return NewIntRepObj(wideValue);
}

Kiv_Obj *
Kiv_NewBooleanObj(int boolValue)
{
    return NewIntRepObj(boolValue != 0);
}

Kiv_Obj *
Kiv_NewDoubleObj(double doubleValue)
{
    Kiv_Obj *objPtr = NewTypedObj(&kivDoubleType);

    objPtr->internalRep.doubleValue = doubleValue;
    return objPtr;
}

Kiv_Obj *
Kiv_NewBignumObj(void *bignumValue)
{
    Kiv_Obj *objPtr;

    KivNewObj(objPtr);
    Kiv_SetBignumObj(objPtr, bignumValue);
    return objPtr;
}

Kiv_Obj *
Kiv_DbNewObj(const char *, int)
{
    return Kiv_NewObj();
}

Kiv_Obj *
Kiv_DbNewLongObj(long longValue, const char *, int)
{
    return Kiv_NewLongObj(longValue);
}

Kiv_Obj *
Kiv_DbNewWideIntObj(Kiv_WideInt wideValue, const char *, int)
{
    return Kiv_NewWideIntObj(wideValue);
}

Kiv_Obj *
Kiv_DbNewBooleanObj(int boolValue, const char *, int)
{
    return Kiv_NewBooleanObj(boolValue);
}

Kiv_Obj *
Kiv_DbNewDoubleObj(double doubleValue, const char *, int)
{
    return Kiv_NewDoubleObj(doubleValue);
}

Kiv_Obj *
Kiv_DbNewBignumObj(void *bignumValue, const char *, int)
{
    return Kiv_NewBignumObj(bignumValue);
}

void
Kiv_DbIncrRefCount(Kiv_Obj *objPtr, const char *, int)
{
    Kiv_IncrRefCount(objPtr);
}

void
Kiv_DbDecrRefCount(Kiv_Obj *objPtr, const char *, int)
{
    Kiv_DecrRefCount(objPtr);
}

int
Kiv_DbIsShared(Kiv_Obj *objPtr, const char *, int)
{
    return Kiv_IsShared(objPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivFreeObj --
 *
 *	Frees a value whose count dropped to 0 or below. A type's free
 *	operation may release further values; those are queued on the
 *	thread's pending list rather than freed inside it, and the outermost
 *	call drains the list. Freeing a deeply nested list or dictionary thus
 *	takes constant stack.
 *
 *----------------------------------------------------------------------
 */

static inline void
FreeStringRep(Kiv_Obj *objPtr)
{
    if (objPtr->bytes != NULL && objPtr->bytes != kivEmptyStringRep) {
	Kiv_Free(objPtr->bytes);
    }
}

static void
FreeIntRepAndRecord(ObjThreadData *tsdPtr, Kiv_Obj *objPtr)
{
    tsdPtr->freeingIntRep = 1;
    objPtr->typePtr->freeIntRepProc(objPtr);
    tsdPtr->freeingIntRep = 0;
    KivThreadFreeObj(objPtr);
}

static void FreeObjWithIntRep(Kiv_Obj *objPtr) __attribute__((noinline));

void
KivFreeObj(Kiv_Obj *objPtr)
{
    const Kiv_ObjType *typePtr = objPtr->typePtr;

    /*
     * The common case, a value whose internal form needs no freeing and
     * that is in no continuation-line table, stays short.
     */

    if ((typePtr == NULL || typePtr->freeIntRepProc == NULL)
	    && objThreadData.contLines == NULL) [[likely]] {
	FreeStringRep(objPtr);
	objPtr->length = -1;
	KivThreadFreeObj(objPtr);
	return;
    }
    FreeObjWithIntRep(objPtr);
}

static void
FreeObjWithIntRep(Kiv_Obj *objPtr)
{
    ObjThreadData *tsdPtr = &objThreadData;
    const Kiv_ObjType *typePtr = objPtr->typePtr;

    FreeStringRep(objPtr);
    objPtr->length = -1;
    if (typePtr == NULL || typePtr->freeIntRepProc == NULL) {
	KivThreadFreeObj(objPtr);
    } else if (tsdPtr->freeingIntRep) {
	objPtr->bytes = (char *) tsdPtr->pendingFree;
	tsdPtr->pendingFree = objPtr;
    } else {
	FreeIntRepAndRecord(tsdPtr, objPtr);
	while (tsdPtr->pendingFree != NULL) {
	    Kiv_Obj *nextPtr = tsdPtr->pendingFree;

	    tsdPtr->pendingFree = (Kiv_Obj *) nextPtr->bytes;
	    FreeIntRepAndRecord(tsdPtr, nextPtr);
	}
    }
    if (tsdPtr->contLines != NULL) {
	DropContLine(tsdPtr->contLines, objPtr);
    }
}

int
KivObjBeingDeleted(Kiv_Obj *objPtr)
{
    return objPtr->length == -1;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetString / Kiv_GetStringFromObj / Kiv_InvalidateStringRep --
 *
 *	Return the string form, building it from the internal form when it
 *	is missing; drop the string form after the internal form changed.
 *
 *----------------------------------------------------------------------
 */

char *
Kiv_GetString(Kiv_Obj *objPtr)
{
    if (objPtr->bytes != NULL) {
	return objPtr->bytes;
    }

    const Kiv_ObjType *typePtr = objPtr->typePtr;

    KivAssert(typePtr != NULL);
    if (typePtr->updateStringProc == NULL) {
	Kiv_Panic("UpdateStringProc should not be invoked for type %s",
		typePtr->name);
    }
    typePtr->updateStringProc(objPtr);
    if (objPtr->bytes == NULL || objPtr->length < 0
	    || objPtr->bytes[objPtr->length] != '\0') {
	Kiv_Panic("UpdateStringProc for type '%s' "
		"failed to create a valid string rep", typePtr->name);
    }
    return objPtr->bytes;
}

char *
Kiv_GetStringFromObj(Kiv_Obj *objPtr, int *lengthPtr)
{
    char *bytes = Kiv_GetString(objPtr);

    if (lengthPtr != NULL) {
	*lengthPtr = objPtr->length;
    }
    return bytes;
}

void
Kiv_InvalidateStringRep(Kiv_Obj *objPtr)
{
    FreeStringRep(objPtr);
    objPtr->bytes = NULL;
}

/*
 * InitStringRep --
 *
 *	Gives a value without a string form a copy of length bytes; an empty
 *	string shares the empty string.
 */

static void
InitStringRep(Kiv_Obj *objPtr, const char *bytes, int length)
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
 * Kiv_DuplicateObj / KivSetDuplicateObj --
 *
 *	Make a new unshared copy of a value, or turn an unshared value into
 *	a copy of another in place. The string form is copied; the internal
 *	form through the type's duplicate operation, or word for word.
 *
 *----------------------------------------------------------------------
 */

static void
CopyForms(Kiv_Obj *dupPtr, Kiv_Obj *objPtr)
{
    const Kiv_ObjType *typePtr = objPtr->typePtr;

    if (objPtr->bytes == NULL) {
	dupPtr->bytes = NULL;
    } else {
	InitStringRep(dupPtr, objPtr->bytes, objPtr->length);
    }
    if (typePtr == NULL) {
	return;
    }
    if (typePtr->dupIntRepProc != NULL) {
	typePtr->dupIntRepProc(objPtr, dupPtr);
    } else {
	dupPtr->internalRep = objPtr->internalRep;
	dupPtr->typePtr = typePtr;
    }
}

Kiv_Obj *
Kiv_DuplicateObj(Kiv_Obj *objPtr)
{
    Kiv_Obj *dupPtr;

    KivNewObj(dupPtr);
    CopyForms(dupPtr, objPtr);
    return dupPtr;
}

void
KivSetDuplicateObj(Kiv_Obj *dupPtr, Kiv_Obj *objPtr)
{
    if (Kiv_IsShared(dupPtr)) {
	Kiv_Panic("%s called with shared object", "KivSetDuplicateObj");
    }
    if (dupPtr == objPtr) {
	return;
    }
    Kiv_InvalidateStringRep(dupPtr);
    KivFreeIntRep(dupPtr);
    CopyForms(dupPtr, objPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ConvertToType --
 *
 *	Give a value the internal form of a type, through the type's
 *	set-from-any operation.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_ConvertToType(Kiv_Interp *interp, Kiv_Obj *objPtr,
	const Kiv_ObjType *typePtr)
{
    if (objPtr->typePtr == typePtr) {
	return KIV_OK;
    }
    if (typePtr->setFromAnyProc == NULL) {
	if (interp != NULL) {
	    Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		    "can't convert value to type %s", typePtr->name));
	    Kiv_SetErrorCode(interp, "KIV", "API_ABUSE", NULL);
	}
	return KIV_ERROR;
    }
    return typePtr->setFromAnyProc(interp, objPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Conversion failures --
 *
 *	Each sets its message and error code when an interpreter is given,
 *	and returns KIV_ERROR.
 *
 *----------------------------------------------------------------------
 */

static int
NotAnInteger(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    if (interp != NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"expected integer but got \"%s\"", Kiv_GetString(objPtr)));
	Kiv_SetErrorCode(interp, "KIV", "VALUE", "INTEGER", NULL);
    }
    return KIV_ERROR;
}

static int
IntegerOverflow(Kiv_Interp *interp, const char *message)
{
    if (interp != NULL) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(message, -1));
	Kiv_SetErrorCode(interp, "ARITH", "IOVERFLOW", message, NULL);
    }
    return KIV_ERROR;
}

static int
NotANumber(Kiv_Interp *interp)
{
    if (interp != NULL) {
	Kiv_SetObjResult(interp,
		Kiv_NewStringObj("floating point value is Not a Number", -1));
	Kiv_SetErrorCode(interp, "KIV", "VALUE", "DOUBLE", "NAN", NULL);
    }
    return KIV_ERROR;
}

static int
NotABoolean(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    if (interp != NULL) {
	int length;
	const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
	Kiv_Obj *msg = Kiv_NewStringObj("expected boolean value but got \"",
		-1);

	Kiv_AppendLimitedToObj(msg, bytes, length, 50, "");
	Kiv_AppendToObj(msg, "\"", 1);
	Kiv_SetObjResult(interp, msg);
	Kiv_SetErrorCode(interp, "KIV", "VALUE", "BOOLEAN", NULL);
    }
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * "int" and "double" --
 *
 *	Installing a number, its string forms, and conversion from strings
 *	through the number recogniser.
 *
 *----------------------------------------------------------------------
 */

static void
SetIntRep(Kiv_Obj *objPtr, Kiv_WideInt wideValue)
{
    Kiv_InvalidateStringRep(objPtr);
    KivFreeIntRep(objPtr);
    objPtr->internalRep.wideValue = wideValue;
    objPtr->typePtr = &kivIntType;
}

static void
CheckUnshared(Kiv_Obj *objPtr, const char *operation)
{
    if (Kiv_IsShared(objPtr)) {
	Kiv_Panic("%s called with shared object", operation);
    }
}

void
Kiv_SetIntObj(Kiv_Obj *objPtr, int intValue)
{
    CheckUnshared(objPtr, "Kiv_SetIntObj");
    SetIntRep(objPtr, intValue);
}

void
Kiv_SetLongObj(Kiv_Obj *objPtr, long longValue)
{
    CheckUnshared(objPtr, "Kiv_SetLongObj");
    SetIntRep(objPtr, longValue);
}

void
Kiv_SetWideIntObj(Kiv_Obj *objPtr, Kiv_WideInt wideValue)
{
    CheckUnshared(objPtr, "Kiv_SetWideIntObj");
    SetIntRep(objPtr, wideValue);
}

void
Kiv_SetBooleanObj(Kiv_Obj *objPtr, int boolValue)
{
    CheckUnshared(objPtr, "Kiv_SetBooleanObj");
    SetIntRep(objPtr, boolValue != 0);
}

void
Kiv_SetDoubleObj(Kiv_Obj *objPtr, double doubleValue)
{
    CheckUnshared(objPtr, "Kiv_SetDoubleObj");
    Kiv_InvalidateStringRep(objPtr);
    KivFreeIntRep(objPtr);
    objPtr->internalRep.doubleValue = doubleValue;
    objPtr->typePtr = &kivDoubleType;
}

static void
UpdateStringOfInt(Kiv_Obj *objPtr)
{
    char digits[INTEGER_SPACE];
    char *p = digits + sizeof(digits);
    Kiv_WideInt value = objPtr->internalRep.wideValue;
    Kiv_WideUInt magnitude = value < 0 ? 0 - (Kiv_WideUInt) value
	    : (Kiv_WideUInt) value;

    do {
	*--p = (char) ('0' + magnitude % 10);
	magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
	*--p = '-';
    }
    InitStringRep(objPtr, p, (int) (digits + sizeof(digits) - p));
}

static void
UpdateStringOfDouble(Kiv_Obj *objPtr)
{
    char buffer[DOUBLE_SPACE];

    Kiv_PrintDouble(NULL, objPtr->internalRep.doubleValue, buffer);
    InitStringRep(objPtr, buffer, (int) strlen(buffer));
}

static int
SetIntFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    Kiv_WideInt wideValue;

    return Kiv_GetWideIntFromObj(interp, objPtr, &wideValue);
}

static int
SetDoubleFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    return KivParseNumber(interp, objPtr, "floating-point number", NULL, -1,
	    NULL, 0);
}

/*
 *----------------------------------------------------------------------
 *
 * "bignum" --
 *
 *	Big integers as libtommath numbers. A number that fits a signed
 *	64-bit integer is never stored as "bignum" by Kiv_SetBignumObj.
 *
 *----------------------------------------------------------------------
 */

void
KivSetBignumIntRep(Kiv_Obj *objPtr, mp_int *bignumValue)
{
    bool packable = bignumValue->used <= BIGNUM_PACK_MAX
	    && (bignumValue->alloc <= BIGNUM_PACK_MAX
		    || mp_shrink(bignumValue) == MP_OKAY);

    objPtr->typePtr = &kivBignumType;
    if (packable) {
	KivAssert(bignumValue->alloc <= BIGNUM_PACK_MAX);
	objPtr->internalRep.ptrAndLongRep.ptr = bignumValue->dp;
	objPtr->internalRep.ptrAndLongRep.value =
		((unsigned long) bignumValue->sign << 30)
		| ((unsigned long) bignumValue->alloc << 15)
		| (unsigned long) bignumValue->used;
    } else {
	mp_int *copyPtr = (mp_int *) Kiv_Alloc(sizeof(mp_int));

	*copyPtr = *bignumValue;
	objPtr->internalRep.ptrAndLongRep.ptr = copyPtr;
	objPtr->internalRep.ptrAndLongRep.value = BIGNUM_UNPACKED;
    }
    bignumValue->dp = NULL;
    bignumValue->used = 0;
    bignumValue->alloc = 0;
    bignumValue->sign = MP_ZPOS;
}

void
KivUnpackBignum(const Kiv_Obj *objPtr, mp_int *bignumValue)
{
    unsigned long packed = objPtr->internalRep.ptrAndLongRep.value;

    KivAssert(objPtr->typePtr == &kivBignumType);
    if (packed == BIGNUM_UNPACKED) {
	*bignumValue = *(mp_int *) objPtr->internalRep.ptrAndLongRep.ptr;
    } else {
	bignumValue->dp = (mp_digit *) objPtr->internalRep.ptrAndLongRep.ptr;
	bignumValue->sign = (mp_sign) (packed >> 30);
	bignumValue->alloc = (int) ((packed >> 15) & BIGNUM_PACK_MAX);
	bignumValue->used = (int) (packed & BIGNUM_PACK_MAX);
    }
}

/*
 * ReleaseBignumRecord --
 *
 *	Frees the separate mp_int record of an unpacked "bignum" (the digits
 *	are not touched).
 */

static void
ReleaseBignumRecord(Kiv_Obj *objPtr)
{
    if (objPtr->internalRep.ptrAndLongRep.value == BIGNUM_UNPACKED) {
	Kiv_Free((char *) objPtr->internalRep.ptrAndLongRep.ptr);
    }
}

static void
FreeBignum(Kiv_Obj *objPtr)
{
    mp_int toFree;

    KivUnpackBignum(objPtr, &toFree);
    mp_clear(&toFree);
    ReleaseBignumRecord(objPtr);
    objPtr->typePtr = NULL;
}

static void
DupBignum(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr)
{
    mp_int bignumValue, bignumCopy;

    KivUnpackBignum(srcPtr, &bignumValue);
    if (mp_init_copy(&bignumCopy, &bignumValue) != MP_OKAY) {
	Kiv_Panic("initialization failure in DupBignum");
    }
    KivSetBignumIntRep(copyPtr, &bignumCopy);
}

/*
 * Decimal conversion of big integers goes through chunks of nine decimal
 * digits (each below 10^9 in a uint32_t), least significant first. The
 * binary digits are fed in from the most significant end, in pieces of at
 * most 31 bits: a chunk shifted up by a piece plus a carry stays below
 * 2^62, so each step is one 64-bit division by a constant, which compiles
 * to a multiplication.
 */

#define CHUNK_DIGITS		9
#define CHUNK_BASE		1000000000u

constexpr int PIECES_PER_DIGIT = MP_DIGIT_BIT > 31 ? 2 : 1;
constexpr int PIECE_BITS = MP_DIGIT_BIT / PIECES_PER_DIGIT;
constexpr mp_digit PIECE_MASK = ((mp_digit) 1 << PIECE_BITS) - 1;

static_assert(PIECE_BITS * PIECES_PER_DIGIT == MP_DIGIT_BIT
	&& PIECE_BITS <= 31, "binary digits split into pieces of 31 bits");

/*
 * ShiftChunk --
 *
 *	One chunk of the running conversion multiplied by 2^MP_DIGIT_BIT,
 *	piece by piece: carry[k] comes in as what the less significant chunk
 *	(or, for the lowest chunk, the binary digit's piece k, most
 *	significant first) passes up at step k, and leaves as what this chunk
 *	passes up. The pieces' carry chains are independent, so they overlap
 *	in the processor.
 */

static inline uint32_t
ShiftChunk(uint64_t z, uint64_t carry[PIECES_PER_DIGIT])
{
    for (int k = 0; k < PIECES_PER_DIGIT; k++) {
	z = (z << PIECE_BITS) + carry[k];
	carry[k] = z / CHUNK_BASE;
	z -= carry[k] * CHUNK_BASE;
    }
    return (uint32_t) z;
}

static inline bool
AnyCarry(const uint64_t carry[PIECES_PER_DIGIT])
{
    uint64_t any = 0;

    for (int k = 0; k < PIECES_PER_DIGIT; k++) {
	any |= carry[k];
    }
    return any != 0;
}

/*
 * BignumToChunks --
 *
 *	Writes the magnitude of a big integer into chunks (room for
 *	maxChunks) and returns how many there are, 0 for zero; the most
 *	significant one is not zero. Quadratic: every binary digit passes once
 *	over the chunks made so far.
 */

static size_t
BignumToChunks(const mp_int *bignumValue, uint32_t *chunks,
	size_t maxChunks)
{
    size_t count = 0;

    for (int i = bignumValue->used - 1; i >= 0; i--) {
	uint64_t carry[PIECES_PER_DIGIT];
	size_t j;

	for (int k = 0; k < PIECES_PER_DIGIT; k++) {
	    int shift = (PIECES_PER_DIGIT - 1 - k) * PIECE_BITS;
	    carry[k] = (bignumValue->dp[i] >> shift) & PIECE_MASK;
	}
	for (j = 0; j < count; j++) {
	    chunks[j] = ShiftChunk(chunks[j], carry);
	}
	for (; AnyCarry(carry); j++) {
	    KivAssert(j < maxChunks);
	    chunks[j] = ShiftChunk(0, carry);
	}
	count = j;
    }
    return count;
}

/*
 * UpdateStringOfBignum --
 *
 *	The decimal form: "-" for a negative number, the most significant
 *	chunk without leading zeros, then nine digits for every other chunk.
 */

static void
UpdateStringOfBignum(Kiv_Obj *objPtr)
{
    mp_int bignumValue;

    KivUnpackBignum(objPtr, &bignumValue);

    /*
     * log10(2) < 0.30103: the bound is never short, and a number whose
     * chunks do not even fit an allocation is far beyond 2^31 digits.
     */

    uint64_t maxDigits =
	    (uint64_t) mp_count_bits(&bignumValue) * 30103 / 100000 + 1;
    uint64_t maxChunks = maxDigits / CHUNK_DIGITS + 1;

    if (maxChunks > UINT_MAX / sizeof(uint32_t)) {
	Kiv_Panic("UpdateStringOfBignum: string length limit exceeded");
    }
    uint32_t *chunks = (uint32_t *) Kiv_Alloc(
	    (unsigned) (maxChunks * sizeof(uint32_t)));
    size_t count = BignumToChunks(&bignumValue, chunks, maxChunks);
    uint32_t top = count ? chunks[count - 1] : 0;
    size_t topDigits = 1;

    for (uint32_t rest = top; rest >= 10; rest /= 10) {
	topDigits++;
    }
    size_t length = mp_isneg(&bignumValue) + topDigits
	    + (count ? (count - 1) * CHUNK_DIGITS : 0);

    if (length >= INT_MAX) {
	Kiv_Panic("UpdateStringOfBignum: string length limit exceeded");
    }

    char *stringVal = Kiv_Alloc((unsigned) length + 1);
    char *p = stringVal + length;

    *p = '\0';
    for (size_t j = 0; j + 1 < count; j++) {
	uint32_t chunk = chunks[j];

	for (int d = 0; d < CHUNK_DIGITS; d++, chunk /= 10) {
	    *--p = (char) ('0' + chunk % 10);
	}
    }
    do {
	*--p = (char) ('0' + top % 10);
    } while ((top /= 10) != 0);
    if (mp_isneg(&bignumValue)) {
	*--p = '-';
    }
    KivAssert(p == stringVal);
    Kiv_Free((char *) chunks);
    objPtr->bytes = stringVal;
    objPtr->length = (int) length;
}

/*
 * BignumMagnitude --
 *
 *	The magnitude of a big integer when it fits 64 bits. The digit count
 *	rules out most big numbers before their bits are counted.
 */

static bool
BignumMagnitude(const mp_int *bignumValue, Kiv_WideUInt *magnitudePtr)
{
    if (bignumValue->used > (64 + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT
	    || mp_count_bits(bignumValue) > 64) {
	return false;
    }
    *magnitudePtr = mp_get_mag_u64(bignumValue);
    return true;
}

/*
 * ApplySign --
 *
 *	A magnitude with the sign of a big integer, wrapped to 64 bits by
 *	two's-complement negation.
 */

static inline Kiv_WideInt
ApplySign(const mp_int *bignumValue, Kiv_WideUInt magnitude)
{
    return (Kiv_WideInt) (bignumValue->sign == MP_NEG ? 0 - magnitude
	    : magnitude);
}

void
Kiv_SetBignumObj(Kiv_Obj *objPtr, void *bignumValue)
{
    mp_int *bigPtr = (mp_int *) bignumValue;
    Kiv_WideUInt magnitude;

    CheckUnshared(objPtr, "Kiv_SetBignumObj");
    if (BignumMagnitude(bigPtr, &magnitude) && magnitude
	    <= (Kiv_WideUInt) INT64_MAX + (bigPtr->sign == MP_NEG)) {
	SetIntRep(objPtr, ApplySign(bigPtr, magnitude));
	mp_clear(bigPtr);
	return;
    }
    Kiv_InvalidateStringRep(objPtr);
    KivFreeIntRep(objPtr);
    KivSetBignumIntRep(objPtr, bigPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetWideIntFromObj / Kiv_GetLongFromObj / Kiv_GetIntFromObj --
 *
 *	A value as a signed 64-bit integer (a big integer below 2^64 in
 *	magnitude wraps), or as an int from the low 32 bits of one in
 *	-4294967295..4294967295.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_GetWideIntFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
	Kiv_WideInt *widePtr)
{
    do {
	if (objPtr->typePtr == &kivIntType) {
	    *widePtr = objPtr->internalRep.wideValue;
	    return KIV_OK;
	}
	if (objPtr->typePtr == &kivDoubleType) {
	    return NotAnInteger(interp, objPtr);
	}
	if (objPtr->typePtr == &kivBignumType) {
	    mp_int bignumValue;
	    Kiv_WideUInt magnitude;

	    KivUnpackBignum(objPtr, &bignumValue);
	    if (BignumMagnitude(&bignumValue, &magnitude)) {
		*widePtr = ApplySign(&bignumValue, magnitude);
		return KIV_OK;
	    }
	    return IntegerOverflow(interp,
		    "integer value too large to represent");
	}
    } while (KivParseNumber(interp, objPtr, "integer", NULL, -1, NULL,
	    PARSE_INTEGER_ONLY) == KIV_OK);
    return KIV_ERROR;
}

int
Kiv_GetLongFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr, long *longPtr)
{
    Kiv_WideInt wideValue;

    static_assert(sizeof(long) == sizeof(Kiv_WideInt),
	    "long and wide integers share the \"int\" type");
    if (Kiv_GetWideIntFromObj(interp, objPtr, &wideValue) != KIV_OK) {
	return KIV_ERROR;
    }
    *longPtr = (long) wideValue;
    return KIV_OK;
}

int
Kiv_GetIntFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr, int *intPtr)
{
    Kiv_WideInt wideValue;

    if (Kiv_GetWideIntFromObj(interp, objPtr, &wideValue) != KIV_OK) {
	return KIV_ERROR;
    }
    if (wideValue > (Kiv_WideInt) UINT32_MAX
	    || wideValue < -(Kiv_WideInt) UINT32_MAX) {
	return IntegerOverflow(interp,
		"integer value too large to represent as non-long integer");
    }
    *intPtr = (int) (uint32_t) wideValue;
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetDoubleFromObj --
 *
 *	A value as a double; NaN is refused.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_GetDoubleFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr, double *doublePtr)
{
    do {
	if (objPtr->typePtr == &kivDoubleType) {
	    if (isnan(objPtr->internalRep.doubleValue)) {
		return NotANumber(interp);
	    }
	    *doublePtr = objPtr->internalRep.doubleValue;
	    return KIV_OK;
	}
	if (objPtr->typePtr == &kivIntType) {
	    *doublePtr = (double) objPtr->internalRep.wideValue;
	    return KIV_OK;
	}
	if (objPtr->typePtr == &kivBignumType) {
	    mp_int bignumValue;

	    KivUnpackBignum(objPtr, &bignumValue);
	    *doublePtr = KivBignumToDouble(&bignumValue);
	    return KIV_OK;
	}
    } while (SetDoubleFromAny(interp, objPtr) == KIV_OK);
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetBignumFromObj / Kiv_TakeBignumFromObj --
 *
 *	A value as a new big integer owned by the caller. Taking from an
 *	unshared "bignum" moves its digits out instead of copying them; the
 *	value is left a pure string (empty if it had no string form).
 *
 *----------------------------------------------------------------------
 */

static void
TakeDigits(Kiv_Obj *objPtr, mp_int *bignumValue)
{
    KivUnpackBignum(objPtr, bignumValue);
    ReleaseBignumRecord(objPtr);
    objPtr->typePtr = NULL;
    objPtr->internalRep.twoPtrValue.ptr1 = NULL;
    objPtr->internalRep.twoPtrValue.ptr2 = NULL;
    if (objPtr->bytes == NULL) {
	objPtr->bytes = kivEmptyStringRep;
	objPtr->length = 0;
    }
}

static int
GetBignumFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr, bool copy,
	mp_int *bignumValue)
{
    do {
	if (objPtr->typePtr == &kivBignumType) {
	    if (copy || Kiv_IsShared(objPtr)) {
		mp_int view;

		KivUnpackBignum(objPtr, &view);
		if (mp_init_copy(bignumValue, &view) != MP_OKAY) {
		    Kiv_Panic("initialization failure in GetBignumFromObj");
		}
	    } else {
		TakeDigits(objPtr, bignumValue);
	    }
	    return KIV_OK;
	}
	if (objPtr->typePtr == &kivIntType) {
	    if (mp_init_i64(bignumValue, objPtr->internalRep.wideValue)
		    != MP_OKAY) {
		Kiv_Panic("initialization failure in GetBignumFromObj");
	    }
	    return KIV_OK;
	}
	if (objPtr->typePtr == &kivDoubleType) {
	    return NotAnInteger(interp, objPtr);
	}
    } while (KivParseNumber(interp, objPtr, "integer", NULL, -1, NULL,
	    PARSE_INTEGER_ONLY) == KIV_OK);
    return KIV_ERROR;
}

int
Kiv_GetBignumFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr, void *bignumValue)
{
    return GetBignumFromObj(interp, objPtr, true, (mp_int *) bignumValue);
}

int
Kiv_TakeBignumFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr, void *bignumValue)
{
    return GetBignumFromObj(interp, objPtr, false, (mp_int *) bignumValue);
}

/*
 *----------------------------------------------------------------------
 *
 * KivGetNumberFromObj --
 *
 *	Classifies a number for the arithmetic code and points at it: the
 *	value's own integer or double, or a per-thread unpacked view of its
 *	big integer (valid until the next call in this thread or until the
 *	value changes).
 *
 *----------------------------------------------------------------------
 */

int
KivGetNumberFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
	ClientData *clientDataPtr, int *typePtr)
{
    do {
	if (objPtr->typePtr == &kivDoubleType) {
	    *typePtr = isnan(objPtr->internalRep.doubleValue)
		    ? KIV_NUMBER_NAN : KIV_NUMBER_DOUBLE;
	    *clientDataPtr = &objPtr->internalRep.doubleValue;
	    return KIV_OK;
	}
	if (objPtr->typePtr == &kivIntType) {
	    *typePtr = KIV_NUMBER_INT;
	    *clientDataPtr = &objPtr->internalRep.wideValue;
	    return KIV_OK;
	}
	if (objPtr->typePtr == &kivBignumType) {
	    mp_int *viewPtr = &objThreadData.numberView;

	    KivUnpackBignum(objPtr, viewPtr);
	    *typePtr = KIV_NUMBER_BIG;
	    *clientDataPtr = viewPtr;
	    return KIV_OK;
	}
    } while (KivParseNumber(interp, objPtr, "number", NULL, -1, NULL, 0)
	    == KIV_OK);
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * Booleans --
 *
 *	The boolean words: non-empty prefixes of "false", "no", "true" and
 *	"yes" in either case, and "on", "of", "off". "0" and "1" become "int";
 *	a word becomes "booleanString" and keeps its string unchanged.
 *
 *----------------------------------------------------------------------
 */

static bool
IsPrefixOf(const char *word, int length, const char *full)
{
    return strncmp(word, full, (size_t) length) == 0;
}

/*
 * BooleanWord --
 *
 *	The truth value of a word already folded to lower case: 1, 0, or -1
 *	when it is no boolean word.
 */

static int
BooleanWord(const char *word, int length)
{
    switch (word[0]) {
    case 'y':
	return IsPrefixOf(word, length, "yes") ? 1 : -1;
    case 'n':
	return IsPrefixOf(word, length, "no") ? 0 : -1;
    case 'f':
	return IsPrefixOf(word, length, "false") ? 0 : -1;
    case 't':
	return IsPrefixOf(word, length, "true") ? 1 : -1;
    case 'o':
	if (length < 2) {
	    return -1;			/* A lone "o" is ambiguous. */
	}
	if (IsPrefixOf(word, length, "on")) {
	    return 1;
	}
	return IsPrefixOf(word, length, "off") ? 0 : -1;
    default:
	return -1;
    }
}

static int
ParseBoolean(Kiv_Obj *objPtr)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
    char lower[6];

    if (length == 0 || length > 5) {
	return KIV_ERROR;
    }
    if (length == 1 && (bytes[0] == '0' || bytes[0] == '1')) {
	/* A conversion keeps the string form: it is the value's identity. */
	KivFreeIntRep(objPtr);
	objPtr->internalRep.wideValue = bytes[0] - '0';
	objPtr->typePtr = &kivIntType;
	return KIV_OK;
    }
    for (int i = 0; i < length; i++) {
	char c = bytes[i];

	if (c >= 'A' && c <= 'Z') {
	    c = (char) (c + ('a' - 'A'));
	}
	if (strchr("aeflnorstuy", c) == NULL || c == '\0') {
	    return KIV_ERROR;
	}
	lower[i] = c;
    }
    lower[length] = '\0';

    int truth = BooleanWord(lower, length);

    if (truth < 0) {
	return KIV_ERROR;
    }
    KivFreeIntRep(objPtr);
    objPtr->internalRep.wideValue = truth;
    objPtr->typePtr = &kivBooleanStringType;
    return KIV_OK;
}

/*
 * KivSetBooleanFromAny --
 *
 *	Conversion to the boolean types: the boolean words, or a number
 *	without a string form that is "int" 0 or 1.
 */

int
KivSetBooleanFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    if (objPtr->bytes == NULL) {
	if (objPtr->typePtr == &kivIntType) {
	    Kiv_WideInt value = objPtr->internalRep.wideValue;

	    return (value == 0 || value == 1) ? KIV_OK
		    : NotABoolean(interp, objPtr);
	}
	if (objPtr->typePtr == &kivBignumType
		|| objPtr->typePtr == &kivDoubleType) {
	    return NotABoolean(interp, objPtr);
	}
    }
    if (ParseBoolean(objPtr) == KIV_OK) {
	return KIV_OK;
    }
    return NotABoolean(interp, objPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetBooleanFromObj --
 *
 *	A value as 0 or 1: the boolean words, or any number (non-zero is
 *	true; NaN is refused).
 *
 *----------------------------------------------------------------------
 */

int
Kiv_GetBooleanFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr, int *boolPtr)
{
    do {
	if (objPtr->typePtr == &kivIntType
		|| objPtr->typePtr == &kivBooleanStringType) {
	    *boolPtr = objPtr->internalRep.wideValue != 0;
	    return KIV_OK;
	}
	if (objPtr->typePtr == &kivDoubleType) {
	    double value;

	    if (Kiv_GetDoubleFromObj(interp, objPtr, &value) != KIV_OK) {
		return KIV_ERROR;
	    }
	    *boolPtr = value != 0.0;
	    return KIV_OK;
	}
	if (objPtr->typePtr == &kivBignumType) {
	    *boolPtr = 1;
	    return KIV_OK;
	}
    } while (ParseBoolean(objPtr) == KIV_OK
	    || KivParseNumber(interp, objPtr, "boolean value", NULL, -1, NULL,
		    0) == KIV_OK);
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * The "cmdName" type --
 *
 *	Caches where a command name led: internalRep.twoPtrValue.ptr1 is a
 *	CmdNameResolution shared by the copies of the value, or NULL when
 *	the name named no command at its last lookup (so the next use looks
 *	again). The string form is the name and is never dropped. Renaming
 *	or deleting a command bumps its epoch and so invalidates every
 *	resolution of it; creating a command bumps the command-reference
 *	epoch of its namespace and so invalidates the relative resolutions
 *	made there.
 *
 *----------------------------------------------------------------------
 */

static void
FreeCmdNameInternalRep(Kiv_Obj *objPtr)
{
    CmdNameResolution *resPtr = (CmdNameResolution *)
	    objPtr->internalRep.twoPtrValue.ptr1;

    if (resPtr != NULL && --resPtr->refCount == 0) {
	KivCleanupCommand(resPtr->cmdPtr);
	Kiv_Free((char *) resPtr);
    }
    objPtr->typePtr = NULL;
}

static void
DupCmdNameInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr)
{
    CmdNameResolution *resPtr = (CmdNameResolution *)
	    srcPtr->internalRep.twoPtrValue.ptr1;

    if (resPtr != NULL) {
	resPtr->refCount++;
    }
    copyPtr->internalRep.twoPtrValue.ptr1 = resPtr;
    copyPtr->internalRep.twoPtrValue.ptr2 = NULL;
    copyPtr->typePtr = &kivCmdNameType;
}

/*
 * Installs a resolution of objPtr (whose string form is name) pointing at
 * cmdPtr. A record the value holds alone is reused; a shared one is left
 * to its other holders.
 */

static void
SetCmdNameObj(Interp *iPtr, Kiv_Obj *objPtr, Command *cmdPtr,
	const char *name)
{
    CmdNameResolution *resPtr = NULL;

    cmdPtr->refCount++;
    if (objPtr->typePtr == &kivCmdNameType) {
	resPtr = (CmdNameResolution *) objPtr->internalRep.twoPtrValue.ptr1;
    }
    if (resPtr != NULL && resPtr->refCount == 1) {
	KivCleanupCommand(resPtr->cmdPtr);
    } else {
	KivFreeIntRep(objPtr);
	resPtr = (CmdNameResolution *) Kiv_Alloc(sizeof(CmdNameResolution));
	resPtr->refCount = 1;
	objPtr->internalRep.twoPtrValue.ptr1 = resPtr;
	objPtr->internalRep.twoPtrValue.ptr2 = NULL;
	objPtr->typePtr = &kivCmdNameType;
    }
    resPtr->cmdPtr = cmdPtr;
    resPtr->cmdEpoch = cmdPtr->cmdEpoch;
    if (name[0] == ':' && name[1] == ':') {
	resPtr->refNsPtr = NULL;
	resPtr->refNsId = 0;
	resPtr->refNsCmdEpoch = 0;
    } else {
	Namespace *nsPtr = iPtr->varFrame->ns;
	resPtr->refNsPtr = nsPtr;
	resPtr->refNsId = nsPtr->nsId;
	resPtr->refNsCmdEpoch = nsPtr->cmdRefEpoch;
    }
}

/*
 * Resolves the name anew. A name that leads nowhere (or a conversion
 * without an interpreter) leaves an empty resolution.
 */

static int
SetCmdNameFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    int length;
    const char *name = Kiv_GetStringFromObj(objPtr, &length);
    Command *cmdPtr = NULL;

    if (interp != NULL && length > 0) {
	cmdPtr = (Command *) Kiv_FindCommand(interp, name, NULL, 0);
    }
    if (cmdPtr != NULL) {
	SetCmdNameObj((Interp *) interp, objPtr, cmdPtr, name);
	return KIV_OK;
    }
    KivFreeIntRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = NULL;
    objPtr->internalRep.twoPtrValue.ptr2 = NULL;
    objPtr->typePtr = &kivCmdNameType;
    return KIV_OK;
}

const Kiv_ObjType kivCmdNameType = {
    "cmdName", FreeCmdNameInternalRep, DupCmdNameInternalRep, NULL,
    SetCmdNameFromAny
};

/* Whether a cached resolution still holds in the interpreter's context. */
static bool
ResolutionHolds(Interp *iPtr, const CmdNameResolution *resPtr)
{
    const Command *cmdPtr = resPtr->cmdPtr;

    if (cmdPtr->cmdEpoch != resPtr->cmdEpoch
	    || (cmdPtr->flags & CMD_DELETED)) {
	return false;
    }
    if (cmdPtr->ns->interp != iPtr || (cmdPtr->ns->flags & NS_DYING)) {
	return false;
    }
    if (resPtr->refNsPtr == NULL) {
	return true;
    }
    const Namespace *nsPtr = iPtr->varFrame->ns;
    return nsPtr == resPtr->refNsPtr && nsPtr->nsId == resPtr->refNsId
	    && nsPtr->cmdRefEpoch == resPtr->refNsCmdEpoch;
}

Kiv_Command
Kiv_GetCommandFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    CmdNameResolution *resPtr;

    if (objPtr->typePtr == &kivCmdNameType) {
	resPtr = (CmdNameResolution *) objPtr->internalRep.twoPtrValue.ptr1;
	if (resPtr != NULL && ResolutionHolds((Interp *) interp, resPtr)) {
	    return (Kiv_Command) resPtr->cmdPtr;
	}
    }
    SetCmdNameFromAny(interp, objPtr);
    resPtr = (CmdNameResolution *) objPtr->internalRep.twoPtrValue.ptr1;
    return resPtr ? (Kiv_Command) resPtr->cmdPtr : NULL;
}

void
KivSetCmdNameObj(Kiv_Interp *interp, Kiv_Obj *objPtr, Command *cmdPtr)
{
    if (objPtr->typePtr != &kivCmdNameType) {
	SetCmdNameObj((Interp *) interp, objPtr, cmdPtr, Kiv_GetString(objPtr));
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivRepresentationObjCmd --
 *
 *	::kiv::unsupported::representation value: describes how the value is
 *	held (type, reference count, address, internal words, and at most 16
 *	bytes of its string form).
 *
 *----------------------------------------------------------------------
 */

int
KivRepresentationObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    char address[3 * 32];

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "value");
	return KIV_ERROR;
    }
    Kiv_Obj *valuePtr = objv[1];
    snprintf(address, sizeof(address), "%p", (void *) valuePtr);
    Kiv_Obj *descPtr = Kiv_ObjPrintf("value is a %s with a refcount of %d, "
	    "object pointer at %s", valuePtr->typePtr
	    ? valuePtr->typePtr->name : "pure string", valuePtr->refCount,
	    address);
    if (valuePtr->typePtr != NULL) {
	snprintf(address, sizeof(address), "%p:%p",
		valuePtr->internalRep.twoPtrValue.ptr1,
		valuePtr->internalRep.twoPtrValue.ptr2);
	Kiv_AppendStringsToObj(descPtr, ", internal representation ",
		address, (char *) NULL);
    }
    if (valuePtr->bytes != NULL) {
	Kiv_AppendToObj(descPtr, ", string representation \"", -1);
	Kiv_AppendLimitedToObj(descPtr, valuePtr->bytes, valuePtr->length,
		16, "...");
	Kiv_AppendToObj(descPtr, "\"", 1);
    } else {
	Kiv_AppendToObj(descPtr, ", no string representation", -1);
    }
    Kiv_SetObjResult(interp, descPtr);
    return KIV_OK;
}
