/*
 * kivLiteral.cpp --
 *
 *	The literal tables of compiled code. Every interpreter keeps one
 *	global table of the strings that its compiled code pushes, so that
 *	equal strings in different scripts are one value with one cached
 *	internal form (a number, a list, a command lookup). Each compilation
 *	also keeps a local table over its own literal array, so that a string
 *	used twice in one script gets one index. Command names are bound to
 *	the namespace they are resolved in, so that the same relative name
 *	compiled in two namespaces gives two values.
 */

#include "kivCompile.h"

void
KivInitLiteralTable(LiteralTable *tablePtr)
{
    tablePtr->buckets = tablePtr->staticBuckets;
    for (int i = 0; i < KIV_SMALL_HASH_TABLE; i++) {
	tablePtr->staticBuckets[i] = NULL;
    }
    tablePtr->numBuckets = KIV_SMALL_HASH_TABLE;
    tablePtr->numEntries = 0;
    tablePtr->rebuildSize = KIV_SMALL_HASH_TABLE * 3;
    tablePtr->mask = KIV_SMALL_HASH_TABLE - 1;
}

/*
 * Releases every entry of a global table and the table's reference to its
 * value, then the bucket array.
 */

void
KivDeleteLiteralTable(Kiv_Interp *, LiteralTable *tablePtr)
{
    if (tablePtr->buckets == NULL) {
	return;
    }
    for (int i = 0; i < tablePtr->numBuckets; i++) {
	LiteralEntry *entryPtr = tablePtr->buckets[i];
	while (entryPtr != NULL) {
	    LiteralEntry *nextPtr = entryPtr->nextPtr;
	    Kiv_DecrRefCount(entryPtr->objPtr);
	    Kiv_Free((char *) entryPtr);
	    entryPtr = nextPtr;
	}
    }
    if (tablePtr->buckets != tablePtr->staticBuckets) {
	Kiv_Free((char *) tablePtr->buckets);
    }
    tablePtr->buckets = NULL;
    tablePtr->numEntries = 0;
}

unsigned int
KivHashLiteral(const char *bytes, int length)
{
    unsigned int hash = 0;

    for (int i = 0; i < length; i++) {
	hash = hash * 9 + (unsigned char) bytes[i];
    }
    return hash;
}

static bool
SameBytes(Kiv_Obj *objPtr, const char *bytes, int length)
{
    int objLength;
    const char *objBytes = Kiv_GetStringFromObj(objPtr, &objLength);

    return objLength == length && (length == 0
	    || (objBytes[0] == bytes[0] && memcmp(objBytes, bytes, length) == 0));
}

/*
 * Grows a table four times: every entry is rehashed by its value's string.
 */

static void
RebuildLiteralTable(LiteralTable *tablePtr)
{
    LiteralEntry **oldBuckets = tablePtr->buckets;
    int oldSize = tablePtr->numBuckets;

    tablePtr->numBuckets *= 4;
    tablePtr->buckets = (LiteralEntry **) Kiv_Alloc((unsigned)
	    (tablePtr->numBuckets * sizeof(LiteralEntry *)));
    for (int i = 0; i < tablePtr->numBuckets; i++) {
	tablePtr->buckets[i] = NULL;
    }
    tablePtr->rebuildSize *= 4;
    tablePtr->mask = (tablePtr->mask << 2) + 3;
    for (int i = 0; i < oldSize; i++) {
	LiteralEntry *entryPtr = oldBuckets[i];
	while (entryPtr != NULL) {
	    LiteralEntry *nextPtr = entryPtr->nextPtr;
	    int length;
	    const char *bytes = Kiv_GetStringFromObj(entryPtr->objPtr, &length);
	    unsigned int index = KivHashLiteral(bytes, length)
		    & (unsigned int) tablePtr->mask;
	    entryPtr->nextPtr = tablePtr->buckets[index];
	    tablePtr->buckets[index] = entryPtr;
	    entryPtr = nextPtr;
	}
    }
    if (oldBuckets != tablePtr->staticBuckets) {
	Kiv_Free((char *) oldBuckets);
    }
}

/* The global entry of that namespace and string, or NULL. */
static LiteralEntry *
LookupGlobalLiteral(LiteralTable *tablePtr, const char *bytes, int length,
	unsigned int hash, Namespace *nsPtr)
{
    LiteralEntry *entryPtr = tablePtr->buckets[hash & tablePtr->mask];

    for (; entryPtr != NULL; entryPtr = entryPtr->nextPtr) {
	if (entryPtr->nsPtr == nsPtr
		&& SameBytes(entryPtr->objPtr, bytes, length)) {
	    return entryPtr;
	}
    }
    return NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCreateLiteral --
 *
 *	Finds or creates the global entry of a string in a namespace (NULL
 *	for an ordinary literal) and counts one more use of it. A hash of
 *	(unsigned) -1 asks for the hash to be computed. Bytes handed over
 *	(LITERAL_ON_HEAP, NUL-terminated) become the new value's string or
 *	are freed.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
KivCreateLiteral(Interp *iPtr, char *bytes, int length, unsigned int hash,
	int *newPtr, Namespace *nsPtr, int flags, LiteralEntry **globalPtrPtr)
{
    LiteralTable *tablePtr = &iPtr->literalTable;

    if (hash == (unsigned int) -1) {
	hash = KivHashLiteral(bytes, length);
    }
    LiteralEntry *entryPtr = LookupGlobalLiteral(tablePtr, bytes, length,
	    hash, nsPtr);
    if (entryPtr != NULL) {
	if (flags & LITERAL_ON_HEAP) {
	    Kiv_Free(bytes);
	}
	entryPtr->refCount++;
	if (newPtr != NULL) {
	    *newPtr = 0;
	}
	if (globalPtrPtr != NULL) {
	    *globalPtrPtr = entryPtr;
	}
	return entryPtr->objPtr;
    }

    Kiv_Obj *objPtr;
    KivNewObj(objPtr);
    if (flags & LITERAL_ON_HEAP) {
	objPtr->bytes = bytes;
	objPtr->length = length;
    } else if (length > 0) {
	objPtr->bytes = Kiv_Alloc((unsigned) length + 1);
	memcpy(objPtr->bytes, bytes, length);
	objPtr->bytes[length] = '\0';
	objPtr->length = length;
    }
    Kiv_IncrRefCount(objPtr);

    entryPtr = (LiteralEntry *) Kiv_Alloc(sizeof(LiteralEntry));
    entryPtr->objPtr = objPtr;
    entryPtr->refCount = 1;
    entryPtr->nsPtr = nsPtr;
    unsigned int index = hash & (unsigned int) tablePtr->mask;
    entryPtr->nextPtr = tablePtr->buckets[index];
    tablePtr->buckets[index] = entryPtr;
    if (++tablePtr->numEntries >= tablePtr->rebuildSize) {
	RebuildLiteralTable(tablePtr);
    }
    if (newPtr != NULL) {
	*newPtr = 1;
    }
    if (globalPtrPtr != NULL) {
	*globalPtrPtr = entryPtr;
    }
    return objPtr;
}

/*
 * Doubles the local literal array; the chain links and bucket heads of the
 * local table, which point into the array, are moved with it.
 */

static void
ExpandLocalLiteralArray(CompileEnv *envPtr)
{
    LiteralTable *localTablePtr = &envPtr->localLitTable;
    LiteralEntry *oldArray = envPtr->literalArrayPtr;
    int currElems = envPtr->literalArrayNext;
    int newElems = 2 * envPtr->literalArrayEnd;
    LiteralEntry *newArray = (LiteralEntry *) Kiv_Alloc((unsigned)
	    (newElems * sizeof(LiteralEntry)));

    memcpy(newArray, oldArray, currElems * sizeof(LiteralEntry));
    for (int i = 0; i < currElems; i++) {
	if (newArray[i].nextPtr != NULL) {
	    newArray[i].nextPtr = newArray + (newArray[i].nextPtr - oldArray);
	}
    }
    for (int i = 0; i < localTablePtr->numBuckets; i++) {
	if (localTablePtr->buckets[i] != NULL) {
	    localTablePtr->buckets[i] = newArray
		    + (localTablePtr->buckets[i] - oldArray);
	}
    }
    if (envPtr->mallocedLiteralArray) {
	Kiv_Free((char *) oldArray);
    }
    envPtr->literalArrayPtr = newArray;
    envPtr->literalArrayEnd = newElems;
    envPtr->mallocedLiteralArray = 1;
}

/*
 *----------------------------------------------------------------------
 *
 * KivAddLiteralObj --
 *
 *	Appends a value to the local literal array without sharing it: the
 *	element holds a reference and is not hashed.
 *
 *----------------------------------------------------------------------
 */

int
KivAddLiteralObj(CompileEnv *envPtr, Kiv_Obj *objPtr,
	LiteralEntry **litPtrPtr)
{
    if (envPtr->literalArrayNext >= envPtr->literalArrayEnd) {
	ExpandLocalLiteralArray(envPtr);
    }
    int objIndex = envPtr->literalArrayNext++;
    LiteralEntry *lPtr = &envPtr->literalArrayPtr[objIndex];

    lPtr->objPtr = objPtr;
    Kiv_IncrRefCount(objPtr);
    lPtr->refCount = -1;
    lPtr->nsPtr = NULL;
    lPtr->nextPtr = NULL;
    if (litPtrPtr != NULL) {
	*litPtrPtr = lPtr;
    }
    return objIndex;
}

/*
 *----------------------------------------------------------------------
 *
 * KivRegisterLiteral --
 *
 *	Returns the local index of a literal string, registering it in the
 *	local and global tables when it is new to this compilation. A
 *	negative length means the bytes run to a NUL.
 *
 *----------------------------------------------------------------------
 */

int
KivRegisterLiteral(CompileEnv *envPtr, char *bytes, int length, int flags)
{
    Interp *iPtr = envPtr->iPtr;
    LiteralTable *localTablePtr = &envPtr->localLitTable;

    if (length < 0) {
	length = (bytes != NULL) ? (int) strlen(bytes) : 0;
    }
    unsigned int hash = KivHashLiteral(bytes, length);
    unsigned int localHash = hash & (unsigned int) localTablePtr->mask;
    for (LiteralEntry *lPtr = localTablePtr->buckets[localHash];
	    lPtr != NULL; lPtr = lPtr->nextPtr) {
	if (SameBytes(lPtr->objPtr, bytes, length)) {
	    if (flags & LITERAL_ON_HEAP) {
		Kiv_Free(bytes);
	    }
	    return (int) (lPtr - envPtr->literalArrayPtr);
	}
    }

    Namespace *nsPtr = NULL;
    if (flags & LITERAL_CMD_NAME) {
	if (length >= 2 && bytes[0] == ':' && bytes[1] == ':') {
	    nsPtr = iPtr->globalNs;
	} else {
	    nsPtr = iPtr->varFrame->ns;
	}
    }
    int isNew;
    Kiv_Obj *objPtr = KivCreateLiteral(iPtr, bytes, length, hash, &isNew,
	    nsPtr, flags & LITERAL_ON_HEAP, NULL);

    LiteralEntry *lPtr;
    int objIndex = KivAddLiteralObj(envPtr, objPtr, &lPtr);
    lPtr->nextPtr = localTablePtr->buckets[localHash];
    localTablePtr->buckets[localHash] = lPtr;
    if (++localTablePtr->numEntries >= localTablePtr->rebuildSize) {
	RebuildLiteralTable(localTablePtr);
    }
    return objIndex;
}

Kiv_Obj *
KivFetchLiteral(CompileEnv *envPtr, unsigned int index)
{
    if (index >= (unsigned int) envPtr->literalArrayNext) {
	return NULL;
    }
    return envPtr->literalArrayPtr[index].objPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivHideLiteral --
 *
 *	Replaces a local literal by a private duplicate that no other
 *	compilation can share, and takes it off the local chains so that a
 *	later registration of the same string makes a fresh entry.
 *
 *----------------------------------------------------------------------
 */

void
KivHideLiteral(Kiv_Interp *interp, CompileEnv *envPtr, int index)
{
    LiteralEntry *lPtr = &envPtr->literalArrayPtr[index];
    Kiv_Obj *newObjPtr = Kiv_DuplicateObj(lPtr->objPtr);
    LiteralTable *localTablePtr = &envPtr->localLitTable;
    int length;

    Kiv_IncrRefCount(newObjPtr);
    KivReleaseLiteral(interp, lPtr->objPtr);
    lPtr->objPtr = newObjPtr;

    const char *bytes = Kiv_GetStringFromObj(newObjPtr, &length);
    unsigned int localHash = KivHashLiteral(bytes, length)
	    & (unsigned int) localTablePtr->mask;
    LiteralEntry **nextPtrPtr = &localTablePtr->buckets[localHash];
    for (LiteralEntry *entryPtr = *nextPtrPtr; entryPtr != NULL;
	    entryPtr = *nextPtrPtr) {
	if (entryPtr == lPtr) {
	    *nextPtrPtr = lPtr->nextPtr;
	    lPtr->nextPtr = NULL;
	    localTablePtr->numEntries--;
	    break;
	}
	nextPtrPtr = &entryPtr->nextPtr;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivReleaseLiteral --
 *
 *	Drops one use of a literal: the global entry holding this very value
 *	counts down and goes at 0, taking the table's reference with it;
 *	then the caller's reference is dropped. A value the table does not
 *	hold (a hidden literal, or any literal once the interpreter is gone)
 *	only loses the caller's reference.
 *
 *----------------------------------------------------------------------
 */

void
KivReleaseLiteral(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr != NULL && iPtr->literalTable.buckets != NULL) {
	LiteralTable *tablePtr = &iPtr->literalTable;
	int length;
	const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
	unsigned int index = KivHashLiteral(bytes, length)
		& (unsigned int) tablePtr->mask;
	LiteralEntry **nextPtrPtr = &tablePtr->buckets[index];
	for (LiteralEntry *entryPtr = *nextPtrPtr; entryPtr != NULL;
		entryPtr = *nextPtrPtr) {
	    if (entryPtr->objPtr == objPtr) {
		if (--entryPtr->refCount == 0) {
		    *nextPtrPtr = entryPtr->nextPtr;
		    tablePtr->numEntries--;
		    Kiv_Free((char *) entryPtr);
		    Kiv_DecrRefCount(objPtr);
		}
		break;
	    }
	    nextPtrPtr = &entryPtr->nextPtr;
	}
    }
    Kiv_DecrRefCount(objPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivInvalidateCmdLiteral --
 *
 *	Drops the cached command lookup of the command-name literal of that
 *	string in that namespace, so that its users bind again. Counts are
 *	left alone.
 *
 *----------------------------------------------------------------------
 */

void
KivInvalidateCmdLiteral(Kiv_Interp *interp, const char *name,
	Namespace *nsPtr)
{
    Interp *iPtr = (Interp *) interp;

    int length = (int) strlen(name);
    LiteralEntry *entryPtr = LookupGlobalLiteral(&iPtr->literalTable, name,
	    length, KivHashLiteral(name, length), nsPtr);
    if (entryPtr != NULL && entryPtr->objPtr->typePtr == &kivCmdNameType) {
	KivFreeIntRep(entryPtr->objPtr);
    }
}
