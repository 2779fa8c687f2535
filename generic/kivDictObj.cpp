/*
 * kivDictObj.cpp --
 *
 *	The "dict" value type: a mapping from keys to values whose entries
 *	keep the order in which their keys were first inserted. The internal
 *	form is a hash table keyed by the keys' strings whose entries are also
 *	linked into a doubly linked insertion-order chain, so that lookup is
 *	constant time and iteration, the string form and the list form all
 *	follow one stable order. This file owns that record, its conversion
 *	from and to text and lists, the library's dictionary interface
 *	(puts, gets, removals, ordered searches), the walk along nested key
 *	paths that the dictionary commands and the bytecode engine share, and
 *	the `dict` command with its subcommands.
 */

#include "kivInt.h"

#include <limits.h>

/*
 * ChainEntry --
 *
 *	One entry of a dictionary: a hash entry keyed by a value, linked into
 *	the insertion-order chain. The entry holds a reference on its key
 *	(taken when it is created) and on its mapped value (the clientData).
 */

typedef struct ChainEntry {
    Kiv_HashEntry entry;		/* Must be first: the table hands this
					 * record out as a Kiv_HashEntry. */
    struct ChainEntry *prevPtr;		/* Previous entry in insertion order,
					 * or NULL for the first. */
    struct ChainEntry *nextPtr;		/* Next entry in insertion order, or
					 * NULL for the last. */
} ChainEntry;

/*
 * DictRep --
 *
 *	The internal form of a dictionary value, pointed at by the value's
 *	first internal word. A record is held by exactly one value plus every
 *	unfinished search over it; values never share a record (duplication
 *	copies it), so modifying an unshared value in place is safe.
 */

typedef struct DictRep {
    Kiv_HashTable table;		/* Entries keyed by value; each is a
					 * ChainEntry. */
    ChainEntry *entryChainHead;		/* First entry in insertion order. */
    ChainEntry *entryChainTail;		/* Last entry in insertion order. */
    int epoch;				/* Raised by every modification; a
					 * search begun at one epoch must not
					 * continue at another. */
    int refCount;			/* The holding value plus each
					 * unfinished search. */
    Kiv_Obj *chain;			/* During a path update, the enclosing
					 * dictionary value whose string form
					 * must also be dropped; else NULL. */
} DictRep;

static inline DictRep *
DictOf(Kiv_Obj *dictPtr)
{
    KivAssert(dictPtr->typePtr == &kivDictType);
    return static_cast<DictRep *>(dictPtr->internalRep.twoPtrValue.ptr1);
}

static inline Kiv_Obj *
KeyOf(ChainEntry *cPtr)
{
    return cPtr->entry.key.objPtr;
}

static inline Kiv_Obj *
ValueOf(ChainEntry *cPtr)
{
    return static_cast<Kiv_Obj *>(cPtr->entry.clientData);
}

static void		FreeDictInternalRep(Kiv_Obj *dictPtr);
static void		DupDictInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr);
static void		UpdateStringOfDict(Kiv_Obj *dictPtr);
static int		SetDictFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);

const Kiv_ObjType kivDictType = {
    "dict",
    FreeDictInternalRep,
    DupDictInternalRep,
    UpdateStringOfDict,
    SetDictFromAny
};

/* ------------------------------------------------------------------------
 * The key type of the entry table: the value-key hash, with entries large
 * enough to carry the insertion-order links and a copy of a short key
 * (right after the ChainEntry) that candidates are compared with.
 */

static inline char *
KeyCopyOf(ChainEntry *cPtr)
{
    return reinterpret_cast<char *>(cPtr + 1);
}

static Kiv_HashEntry *
AllocChainEntry(Kiv_HashTable *, void *keyPtr)
{
    Kiv_Obj *objPtr = static_cast<Kiv_Obj *>(keyPtr);
    ChainEntry *cPtr = reinterpret_cast<ChainEntry *>(Kiv_Alloc(
	    static_cast<unsigned int>(sizeof(ChainEntry)
	    + KivKeyCopySize(objPtr))));

    Kiv_IncrRefCount(objPtr);
    cPtr->entry.key.objPtr = objPtr;
    cPtr->entry.clientData = NULL;
    cPtr->prevPtr = NULL;
    cPtr->nextPtr = NULL;
    KivKeyCopyInit(KeyCopyOf(cPtr), objPtr);
    return &cPtr->entry;
}

static int
CompareChainKeys(void *keyPtr, Kiv_HashEntry *hPtr)
{
    return KivKeyCopyMatches(
	    KeyCopyOf(reinterpret_cast<ChainEntry *>(hPtr)),
	    static_cast<Kiv_Obj *>(keyPtr), hPtr);
}

static const Kiv_HashKeyType chainHashType = {
    KIV_HASH_KEY_TYPE_VERSION,
    0,
    KivHashObjKey,
    CompareChainKeys,
    AllocChainEntry,
    KivFreeObjEntry			/* Releases the key and frees the
					 * whole ChainEntry. */
};

/* ------------------------------------------------------------------------
 * The entry table and its insertion-order chain.
 */

static DictRep *
NewDictRep(void)
{
    DictRep *dict = reinterpret_cast<DictRep *>(Kiv_Alloc(sizeof(DictRep)));

    Kiv_InitCustomHashTable(&dict->table, KIV_CUSTOM_TYPE_KEYS,
	    &chainHashType);
    dict->entryChainHead = NULL;
    dict->entryChainTail = NULL;
    dict->epoch = 0;
    dict->refCount = 1;
    dict->chain = NULL;
    return dict;
}

/*
 * Finds or creates the entry for a key. A new entry (value NULL) goes to
 * the end of the insertion order; an existing one keeps its place and its
 * first key value.
 */

static ChainEntry *
CreateChainEntry(DictRep *dict, Kiv_Obj *keyPtr, int *newPtr)
{
    ChainEntry *cPtr = reinterpret_cast<ChainEntry *>(
	    Kiv_CreateHashEntry(&dict->table, keyPtr, newPtr));

    if (*newPtr) {
	cPtr->entry.clientData = NULL;
	cPtr->nextPtr = NULL;
	cPtr->prevPtr = dict->entryChainTail;
	if (dict->entryChainTail == NULL) {
	    dict->entryChainHead = cPtr;
	} else {
	    dict->entryChainTail->nextPtr = cPtr;
	}
	dict->entryChainTail = cPtr;
    }
    return cPtr;
}

/*
 * Makes valuePtr the entry's value, taking a reference on it and releasing
 * the one on the value it replaces (in that order, so a value put over
 * itself survives).
 */

static void
SetChainValue(ChainEntry *cPtr, Kiv_Obj *valuePtr)
{
    Kiv_Obj *oldPtr = ValueOf(cPtr);

    Kiv_IncrRefCount(valuePtr);
    cPtr->entry.clientData = valuePtr;
    if (oldPtr != NULL) {
	Kiv_DecrRefCount(oldPtr);
    }
}

/*
 * Removes the entry of a key, if there is one; returns whether there was.
 */

static int
DeleteChainEntry(DictRep *dict, Kiv_Obj *keyPtr)
{
    ChainEntry *cPtr = reinterpret_cast<ChainEntry *>(
	    Kiv_FindHashEntry(&dict->table, keyPtr));

    if (cPtr == NULL) {
	return 0;
    }
    Kiv_DecrRefCount(ValueOf(cPtr));
    if (cPtr->prevPtr == NULL) {
	dict->entryChainHead = cPtr->nextPtr;
    } else {
	cPtr->prevPtr->nextPtr = cPtr->nextPtr;
    }
    if (cPtr->nextPtr == NULL) {
	dict->entryChainTail = cPtr->prevPtr;
    } else {
	cPtr->nextPtr->prevPtr = cPtr->prevPtr;
    }
    Kiv_DeleteHashEntry(&cPtr->entry);
    return 1;
}

/*
 * Drops one holder of a record; the last one releases every entry, in
 * insertion order (which follows memory far better than the buckets do),
 * and frees the record. Nested dictionaries among the values are freed by
 * the value layer without recursion.
 */

static void
ReleaseDictRep(DictRep *dict)
{
    if (--dict->refCount > 0) {
	return;
    }
    ChainEntry *nextPtr;
    for (ChainEntry *cPtr = dict->entryChainHead; cPtr != NULL;
	    cPtr = nextPtr) {
	nextPtr = cPtr->nextPtr;
	Kiv_DecrRefCount(ValueOf(cPtr));
	KivFreeObjEntry(&cPtr->entry);
    }
    KivDeleteHashBuckets(&dict->table);
    Kiv_Free(reinterpret_cast<char *>(dict));
}

/* ------------------------------------------------------------------------
 * The type's operations.
 */

static void
InstallDictRep(Kiv_Obj *objPtr, DictRep *dict)
{
    objPtr->internalRep.twoPtrValue.ptr1 = dict;
    objPtr->internalRep.twoPtrValue.ptr2 = NULL;
    objPtr->typePtr = &kivDictType;
}

static void
FreeDictInternalRep(Kiv_Obj *dictPtr)
{
    ReleaseDictRep(DictOf(dictPtr));
    dictPtr->typePtr = NULL;
}

/*
 * A copy gets its own record: the same keys in the same order, every value
 * gaining a reference, and a fresh epoch.
 */

static void
DupDictInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr)
{
    DictRep *oldDict = DictOf(srcPtr);
    DictRep *newDict = NewDictRep();
    int isNew;

    for (ChainEntry *cPtr = oldDict->entryChainHead; cPtr != NULL;
	    cPtr = cPtr->nextPtr) {
	SetChainValue(CreateChainEntry(newDict, KeyOf(cPtr), &isNew),
		ValueOf(cPtr));
	KivAssert(isNew);
    }
    InstallDictRep(copyPtr, newDict);
}

/*
 * One key or value of the string form: its quoting mode goes into *flagPtr
 * and the bytes it will take are returned.
 */

static int
ScanPart(Kiv_Obj *objPtr, int *flagPtr)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);

    return KivScanElement(bytes, length, flagPtr);
}

static char *
ConvertPart(Kiv_Obj *objPtr, char *dst, int flags)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);

    dst += KivConvertElement(bytes, length, dst, flags);
    *dst++ = ' ';
    return dst;
}

/*
 * The string form is the list of keys and values in insertion order, built
 * in two passes: exact sizing with each part's quoting mode, then writing.
 * Only the very first key can need its leading "#" protected.
 */

static void
UpdateStringOfDict(Kiv_Obj *dictPtr)
{
    enum { LOCAL_FLAGS = 64 };
    int localFlags[LOCAL_FLAGS];
    DictRep *dict = DictOf(dictPtr);
    int numParts = 2 * dict->table.entryCount;

    if (numParts == 0) {
	dictPtr->bytes = kivEmptyStringRep;
	dictPtr->length = 0;
	return;
    }
    int *flagPtr = localFlags;
    if (numParts > LOCAL_FLAGS) {
	flagPtr = reinterpret_cast<int *>(
		Kiv_Alloc(numParts * sizeof(int)));
    }

    long long bytesNeeded = numParts - 1;
    int i = 0;
    for (ChainEntry *cPtr = dict->entryChainHead; cPtr != NULL;
	    cPtr = cPtr->nextPtr, i += 2) {
	flagPtr[i] = (i == 0) ? 0 : QUOTE_KEEP_HASH;
	bytesNeeded += ScanPart(KeyOf(cPtr), &flagPtr[i]);
	flagPtr[i + 1] = QUOTE_KEEP_HASH;
	bytesNeeded += ScanPart(ValueOf(cPtr), &flagPtr[i + 1]);
	if (bytesNeeded > INT_MAX) {
	    Kiv_Panic("max size for a Kiv value (%d bytes) exceeded", INT_MAX);
	}
    }

    char *start = Kiv_Alloc(static_cast<unsigned int>(bytesNeeded) + 1);
    char *dst = start;
    i = 0;
    for (ChainEntry *cPtr = dict->entryChainHead; cPtr != NULL;
	    cPtr = cPtr->nextPtr, i += 2) {
	dst = ConvertPart(KeyOf(cPtr), dst,
		flagPtr[i] | ((i == 0) ? 0 : QUOTE_KEEP_HASH));
	dst = ConvertPart(ValueOf(cPtr), dst, flagPtr[i + 1] | QUOTE_KEEP_HASH);
    }
    dst[-1] = '\0';
    KivAssert(dst - 1 - start == bytesNeeded);
    dictPtr->bytes = start;
    dictPtr->length = static_cast<int>(bytesNeeded);

    if (flagPtr != localFlags) {
	Kiv_Free(reinterpret_cast<char *>(flagPtr));
    }
}

static void
SetDictError(Kiv_Interp *interp, const char *message)
{
    if (interp != NULL) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(message, -1));
	Kiv_SetErrorCode(interp, "KIV", "VALUE", "DICTIONARY",
		static_cast<char *>(NULL));
    }
}

/*
 * Puts one pair while building a record from a list or text. A repeated
 * key keeps its first position and first key value and takes the later
 * value; the return says whether the key was repeated.
 */

static int
PutParsedPair(DictRep *dict, Kiv_Obj *keyPtr, Kiv_Obj *valuePtr)
{
    int isNew;

    SetChainValue(CreateChainEntry(dict, keyPtr, &isNew), valuePtr);
    return !isNew;
}

static int
DictFromList(Kiv_Interp *interp, Kiv_Obj *objPtr, DictRep **dictPtrPtr)
{
    int objc;
    Kiv_Obj **objv;

    Kiv_ListObjGetElements(NULL, objPtr, &objc, &objv);
    if (objc & 1) {
	SetDictError(interp, "missing value to go with key");
	return KIV_ERROR;
    }
    DictRep *dict = NewDictRep();
    for (int i = 0; i < objc; i += 2) {
	if (PutParsedPair(dict, objv[i], objv[i + 1])) {
	    /*
	     * The list shows a pair the dictionary has dropped: keep text
	     * that still shows every pair.
	     */

	    Kiv_GetString(objPtr);
	}
    }
    *dictPtrPtr = dict;
    return KIV_OK;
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

/*
 * Finds the next element of the text from *nextPtr up to limit and makes
 * it a value (NULL when only blanks remain); *nextPtr moves past it and
 * the blanks after it. On a syntax error the list finder's message stays,
 * with the dictionary error code.
 */

static int
ParseElement(Kiv_Interp *interp, const char **nextPtr, const char *limit,
	Kiv_Obj **objPtrPtr)
{
    const char *elemStart;
    int elemSize, literal;

    if (KivFindElement(interp, *nextPtr, static_cast<int>(limit - *nextPtr),
	    &elemStart, nextPtr, &elemSize, &literal) != KIV_OK) {
	if (interp != NULL) {
	    Kiv_SetErrorCode(interp, "KIV", "VALUE", "DICTIONARY",
		    static_cast<char *>(NULL));
	}
	return KIV_ERROR;
    }
    *objPtrPtr = (elemStart == limit) ? NULL
	    : NewElementObj(elemStart, elemSize, literal);
    return KIV_OK;
}

static int
DictFromText(Kiv_Interp *interp, Kiv_Obj *objPtr, DictRep **dictPtrPtr)
{
    int length;
    const char *next = Kiv_GetStringFromObj(objPtr, &length);
    const char *limit = next + length;
    DictRep *dict = NewDictRep();
    int result = KIV_OK;

    while (result == KIV_OK && next < limit) {
	Kiv_Obj *keyPtr, *valuePtr;

	result = ParseElement(interp, &next, limit, &keyPtr);
	if (result != KIV_OK || keyPtr == NULL) {
	    break;
	}

	/*
	 * The loop holds the key while it looks for the value: a repeated
	 * key is not taken by the dictionary and dies here.
	 */

	Kiv_IncrRefCount(keyPtr);
	if (next == limit) {
	    SetDictError(interp, "missing value to go with key");
	    result = KIV_ERROR;
	} else {
	    result = ParseElement(interp, &next, limit, &valuePtr);
	    if (result == KIV_OK) {
		KivAssert(valuePtr != NULL);
		PutParsedPair(dict, keyPtr, valuePtr);
	    }
	}
	Kiv_DecrRefCount(keyPtr);
    }
    if (result != KIV_OK) {
	ReleaseDictRep(dict);
	return result;
    }
    *dictPtrPtr = dict;
    return KIV_OK;
}

/*
 * Conversion keeps the value unchanged on failure. A list value is read
 * from its elements, whatever its string form; anything else from text.
 */

static int
SetDictFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    DictRep *dict;
    int result = (objPtr->typePtr == &kivListType)
	    ? DictFromList(interp, objPtr, &dict)
	    : DictFromText(interp, objPtr, &dict);

    if (result != KIV_OK) {
	return result;
    }
    KivFreeIntRep(objPtr);
    InstallDictRep(objPtr, dict);
    return KIV_OK;
}

/*
 * The record of a value, converting it first; NULL (with the message in
 * interp) when it is not a dictionary.
 */

static DictRep *
GetDictFromObj(Kiv_Interp *interp, Kiv_Obj *dictPtr)
{
    if (dictPtr->typePtr != &kivDictType
	    && SetDictFromAny(interp, dictPtr) != KIV_OK) {
	return NULL;
    }
    return DictOf(dictPtr);
}

/* ------------------------------------------------------------------------
 * Key paths.
 */

static void
SetKeyNotKnownError(Kiv_Interp *interp, Kiv_Obj *keyPtr)
{
    if (interp == NULL) {
	return;
    }
    const char *key = Kiv_GetString(keyPtr);
    Kiv_Obj *msgPtr = Kiv_NewStringObj("key \"", -1);
    Kiv_AppendStringsToObj(msgPtr, key, "\" not known in dictionary",
	    static_cast<char *>(NULL));
    Kiv_SetObjResult(interp, msgPtr);
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "DICT", key,
	    static_cast<char *>(NULL));
}

/*
 * KivTraceDictPath --
 *
 *	Walks keyv[0..keyc-1] down from dictPtr and returns the innermost
 *	dictionary value; NULL on error (message in interp), or
 *	DICT_PATH_NON_EXISTENT in exists mode when a key is missing. In update
 *	mode every nested dictionary on the path is made unshared and its
 *	record's chain points at its parent, so that InvalidateDictChain can
 *	later drop the string forms from the innermost value outwards.
 */

Kiv_Obj *
KivTraceDictPath(Kiv_Interp *interp, Kiv_Obj *dictPtr, int keyc,
	Kiv_Obj *const keyv[], int flags)
{
    DictRep *dict = GetDictFromObj(interp, dictPtr);

    if (dict == NULL) {
	return NULL;
    }
    if (flags & DICT_PATH_UPDATE) {
	dict->chain = NULL;
    }

    for (int i = 0; i < keyc; i++) {
	ChainEntry *cPtr = reinterpret_cast<ChainEntry *>(
		Kiv_FindHashEntry(&dict->table, keyv[i]));
	Kiv_Obj *nestedPtr;
	DictRep *nested;

	if (cPtr == NULL) {
	    int isNew;

	    if (flags & DICT_PATH_EXISTS) {
		return DICT_PATH_NON_EXISTENT;
	    }
	    if ((flags & DICT_PATH_CREATE) != DICT_PATH_CREATE) {
		SetKeyNotKnownError(interp, keyv[i]);
		return NULL;
	    }
	    nestedPtr = Kiv_NewDictObj();
	    cPtr = CreateChainEntry(dict, keyv[i], &isNew);
	    SetChainValue(cPtr, nestedPtr);
	    nested = DictOf(nestedPtr);
	} else {
	    nestedPtr = ValueOf(cPtr);
	    nested = GetDictFromObj(interp, nestedPtr);
	    if (nested == NULL) {
		return NULL;
	    }
	}

	if (flags & DICT_PATH_UPDATE) {
	    if (Kiv_IsShared(nestedPtr)) {
		nestedPtr = Kiv_DuplicateObj(nestedPtr);
		SetChainValue(cPtr, nestedPtr);
		nested = DictOf(nestedPtr);
		dict->epoch++;
	    }
	    nested->chain = dictPtr;
	}
	dict = nested;
	dictPtr = nestedPtr;
    }
    return dictPtr;
}

/*
 * After a change at the end of a path walked in update mode: drops the
 * string form and raises the epoch of every dictionary from the innermost
 * outwards, unlinking the chain as it goes.
 */

static void
InvalidateDictChain(Kiv_Obj *dictPtr)
{
    while (dictPtr != NULL) {
	DictRep *dict = DictOf(dictPtr);

	Kiv_InvalidateStringRep(dictPtr);
	dict->epoch++;
	dictPtr = dict->chain;
	dict->chain = NULL;
    }
}

/* ------------------------------------------------------------------------
 * The library interface.
 */

Kiv_Obj *
Kiv_NewDictObj(void)
{
    Kiv_Obj *dictPtr;

    KivNewObj(dictPtr);
    dictPtr->bytes = NULL;
    InstallDictRep(dictPtr, NewDictRep());
    return dictPtr;
}

Kiv_Obj *
Kiv_DbNewDictObj(const char *, int)
{
    return Kiv_NewDictObj();
}

int
Kiv_DictObjPut(Kiv_Interp *interp, Kiv_Obj *dictPtr, Kiv_Obj *keyPtr,
	Kiv_Obj *valuePtr)
{
    int isNew;

    if (Kiv_IsShared(dictPtr)) {
	Kiv_Panic("%s called with shared object", "Kiv_DictObjPut");
    }
    DictRep *dict = GetDictFromObj(interp, dictPtr);
    if (dict == NULL) {
	return KIV_ERROR;
    }
    Kiv_InvalidateStringRep(dictPtr);

    /*
     * The key is held across the insertion so that a new key value nobody
     * else holds is released when the dictionary already has that key.
     */

    Kiv_IncrRefCount(keyPtr);
    SetChainValue(CreateChainEntry(dict, keyPtr, &isNew), valuePtr);
    Kiv_DecrRefCount(keyPtr);
    dict->epoch++;
    return KIV_OK;
}

int
Kiv_DictObjGet(Kiv_Interp *interp, Kiv_Obj *dictPtr, Kiv_Obj *keyPtr,
	Kiv_Obj **valuePtrPtr)
{
    DictRep *dict = GetDictFromObj(interp, dictPtr);

    if (dict == NULL) {
	*valuePtrPtr = NULL;
	return KIV_ERROR;
    }
    ChainEntry *cPtr = reinterpret_cast<ChainEntry *>(
	    Kiv_FindHashEntry(&dict->table, keyPtr));
    *valuePtrPtr = (cPtr == NULL) ? NULL : ValueOf(cPtr);
    return KIV_OK;
}

int
Kiv_DictObjRemove(Kiv_Interp *interp, Kiv_Obj *dictPtr, Kiv_Obj *keyPtr)
{
    if (Kiv_IsShared(dictPtr)) {
	Kiv_Panic("%s called with shared object", "Kiv_DictObjRemove");
    }
    DictRep *dict = GetDictFromObj(interp, dictPtr);
    if (dict == NULL) {
	return KIV_ERROR;
    }
    Kiv_InvalidateStringRep(dictPtr);
    if (DeleteChainEntry(dict, keyPtr)) {
	dict->epoch++;
    }
    return KIV_OK;
}

int
Kiv_DictObjSize(Kiv_Interp *interp, Kiv_Obj *dictPtr, int *sizePtr)
{
    DictRep *dict = GetDictFromObj(interp, dictPtr);

    if (dict == NULL) {
	return KIV_ERROR;
    }
    *sizePtr = dict->table.entryCount;
    return KIV_OK;
}

static void
ReportEntry(ChainEntry *cPtr, Kiv_Obj **keyPtrPtr, Kiv_Obj **valuePtrPtr)
{
    if (keyPtrPtr != NULL) {
	*keyPtrPtr = KeyOf(cPtr);
    }
    if (valuePtrPtr != NULL) {
	*valuePtrPtr = ValueOf(cPtr);
    }
}

int
Kiv_DictObjFirst(Kiv_Interp *interp, Kiv_Obj *dictPtr,
	Kiv_DictSearch *searchPtr, Kiv_Obj **keyPtrPtr, Kiv_Obj **valuePtrPtr,
	int *donePtr)
{
    DictRep *dict = GetDictFromObj(interp, dictPtr);

    if (dict == NULL) {
	return KIV_ERROR;
    }
    ChainEntry *cPtr = dict->entryChainHead;
    if (cPtr == NULL) {
	searchPtr->epoch = -1;
	*donePtr = 1;
	return KIV_OK;
    }
    dict->refCount++;
    searchPtr->dictionaryPtr = reinterpret_cast<Kiv_Dict>(dict);
    searchPtr->epoch = dict->epoch;
    searchPtr->next = cPtr->nextPtr;
    *donePtr = 0;
    ReportEntry(cPtr, keyPtrPtr, valuePtrPtr);
    return KIV_OK;
}

void
Kiv_DictObjNext(Kiv_DictSearch *searchPtr, Kiv_Obj **keyPtrPtr,
	Kiv_Obj **valuePtrPtr, int *donePtr)
{
    if (searchPtr->epoch == -1) {
	*donePtr = 1;
	return;
    }
    DictRep *dict = reinterpret_cast<DictRep *>(searchPtr->dictionaryPtr);
    if (dict->epoch != searchPtr->epoch) {
	Kiv_Panic("concurrent dictionary modification and search");
    }
    ChainEntry *cPtr = static_cast<ChainEntry *>(searchPtr->next);
    if (cPtr == NULL) {
	Kiv_DictObjDone(searchPtr);
	*donePtr = 1;
	return;
    }
    searchPtr->next = cPtr->nextPtr;
    *donePtr = 0;
    ReportEntry(cPtr, keyPtrPtr, valuePtrPtr);
}

void
Kiv_DictObjDone(Kiv_DictSearch *searchPtr)
{
    if (searchPtr->epoch == -1) {
	return;
    }
    searchPtr->epoch = -1;
    ReleaseDictRep(reinterpret_cast<DictRep *>(searchPtr->dictionaryPtr));
}

int
Kiv_DictObjPutKeyList(Kiv_Interp *interp, Kiv_Obj *dictPtr, int keyc,
	Kiv_Obj *const keyv[], Kiv_Obj *valuePtr)
{
    int isNew;

    if (Kiv_IsShared(dictPtr)) {
	Kiv_Panic("%s called with shared object", "Kiv_DictObjPutKeyList");
    }
    if (keyc < 1) {
	Kiv_Panic("%s called with empty key list", "Kiv_DictObjPutKeyList");
    }
    Kiv_Obj *innerPtr = KivTraceDictPath(interp, dictPtr, keyc - 1, keyv,
	    DICT_PATH_CREATE);
    if (innerPtr == NULL) {
	return KIV_ERROR;
    }
    SetChainValue(CreateChainEntry(DictOf(innerPtr), keyv[keyc - 1], &isNew),
	    valuePtr);
    InvalidateDictChain(innerPtr);
    return KIV_OK;
}

int
Kiv_DictObjRemoveKeyList(Kiv_Interp *interp, Kiv_Obj *dictPtr, int keyc,
	Kiv_Obj *const keyv[])
{
    if (Kiv_IsShared(dictPtr)) {
	Kiv_Panic("%s called with shared object", "Kiv_DictObjRemoveKeyList");
    }
    if (keyc < 1) {
	Kiv_Panic("%s called with empty key list", "Kiv_DictObjRemoveKeyList");
    }
    Kiv_Obj *innerPtr = KivTraceDictPath(interp, dictPtr, keyc - 1, keyv,
	    DICT_PATH_UPDATE);
    if (innerPtr == NULL) {
	return KIV_ERROR;
    }
    DeleteChainEntry(DictOf(innerPtr), keyv[keyc - 1]);
    InvalidateDictChain(innerPtr);
    return KIV_OK;
}

/* ========================================================================
 * The `dict` command.
 *
 * Each subcommand is a command procedure of its own, as the ensemble that
 * maps "dict <name>" onto it needs: objv[0] is the word naming the
 * subcommand (it reads "dict <name>" in usage messages) and the arguments
 * follow. The subcommands that evaluate scripts ("filter" with a script,
 * "for", "map", "update", "with") run them on the callback stack and finish
 * in callbacks, so that nesting them does not grow the machine stack.
 * ========================================================================
 */

static inline ChainEntry *
FindChainEntry(DictRep *dict, Kiv_Obj *keyPtr)
{
    return reinterpret_cast<ChainEntry *>(
	    Kiv_FindHashEntry(&dict->table, keyPtr));
}

/* Frees a value nobody took: a copy made by a command that failed. */
static void
DiscardIfUnheld(Kiv_Obj *objPtr)
{
    if (objPtr->refCount == 0) {
	Kiv_IncrRefCount(objPtr);
	Kiv_DecrRefCount(objPtr);
    }
}

/* Whether a pattern has none of the characters that make it a glob. */
static bool
IsLiteralPattern(Kiv_Obj *patternPtr)
{
    return strpbrk(Kiv_GetString(patternPtr), "*[?\\") == NULL;
}

static bool
MatchesAny(Kiv_Obj *objPtr, int patc, Kiv_Obj *const patv[])
{
    const char *string = Kiv_GetString(objPtr);

    for (int i = 0; i < patc; i++) {
	if (Kiv_StringMatch(string, Kiv_GetString(patv[i]))) {
	    return true;
	}
    }
    return false;
}

/* A new list of a dictionary's keys and values in insertion order. */
static Kiv_Obj *
DictToList(DictRep *dict)
{
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);

    for (ChainEntry *cPtr = dict->entryChainHead; cPtr != NULL;
	    cPtr = cPtr->nextPtr) {
	Kiv_ListObjAppendElement(NULL, listPtr, KeyOf(cPtr));
	Kiv_ListObjAppendElement(NULL, listPtr, ValueOf(cPtr));
    }
    return listPtr;
}

/*
 * The index, in the invocation as written, of word i of a subcommand: the
 * ensemble replaced its leading words, and the line numbers of a body come
 * from the word as written.
 */

static int
InvocationWord(Kiv_Interp *interp, int i)
{
    const EnsembleRewrite *rwPtr = &((Interp *) interp)->ensembleRewrite;

    if (rwPtr->sourceObjs == NULL) {
	return i;
    }
    return i + rwPtr->numRemovedObjs - rwPtr->numInsertedObjs;
}

static int
EvalBody(Kiv_Interp *interp, Kiv_Obj *scriptPtr, int word)
{
    return KivNREvalObjEx(interp, scriptPtr, 0,
	    ((Interp *) interp)->locationFrame, word);
}

/* ------------------------------------------------------------------------
 * Subcommands that write a dictionary variable.
 */

/*
 * DictVar --
 *
 *	The variable a subcommand changes. An existing scalar with a value,
 *	that neither it nor its array has traces on, is read and written
 *	through its record, found once: nothing can run between the read and
 *	the write. Any other variable goes by name through the variable
 *	layer both times, which runs the traces and reports the errors.
 */

typedef struct DictVar {
    Kiv_Obj *namePtr;			/* The variable's name. */
    Var *varPtr;			/* Its record when accessed directly,
					 * else NULL. */
    Var *arrayPtr;			/* With varPtr: the array of an
					 * element, or NULL. */
} DictVar;

static void
LocateDictVar(Kiv_Interp *interp, Kiv_Obj *namePtr, DictVar *dvPtr)
{
    Var *arrayPtr;
    Var *varPtr = KivObjLookupVarEx(interp, namePtr, NULL, 0, "read", 0, 0,
	    &arrayPtr);

    dvPtr->namePtr = namePtr;
    dvPtr->varPtr = NULL;
    dvPtr->arrayPtr = NULL;
    if (varPtr != NULL && KivIsVarScalar(varPtr)
	    && varPtr->value.objPtr != NULL
	    && !(varPtr->flags & (VF_ALL_TRACES | VF_DEAD_HASH))
	    && (arrayPtr == NULL || !KivIsVarTraced(arrayPtr))) {
	dvPtr->varPtr = varPtr;
	dvPtr->arrayPtr = arrayPtr;
    }
}

/*
 * The dictionary of a variable about to be modified: the variable's value
 * when unshared, a copy when shared, a new dictionary when the variable
 * does not exist; NULL (message in interp) when the value is not one.
 */

static Kiv_Obj *
DictForUpdate(Kiv_Interp *interp, Kiv_Obj *varNamePtr, DictVar *dvPtr)
{
    LocateDictVar(interp, varNamePtr, dvPtr);

    Kiv_Obj *dictPtr = (dvPtr->varPtr != NULL) ? dvPtr->varPtr->value.objPtr
	    : Kiv_ObjGetVar2(interp, varNamePtr, NULL, 0);
    if (dictPtr == NULL) {
	return Kiv_NewDictObj();
    }
    if (GetDictFromObj(interp, dictPtr) == NULL) {
	return NULL;
    }
    return Kiv_IsShared(dictPtr) ? Kiv_DuplicateObj(dictPtr) : dictPtr;
}

/*
 * Stores a modified dictionary in its variable and makes the stored value
 * the result. The variable layer frees a copy nobody took on failure.
 */

static int
StoreDict(Kiv_Interp *interp, DictVar *dvPtr, Kiv_Obj *dictPtr)
{
    Kiv_Obj *storedPtr = (dvPtr->varPtr != NULL)
	    ? KivPtrSetVar(interp, dvPtr->varPtr, dvPtr->arrayPtr,
		    dvPtr->namePtr, NULL, dictPtr, KIV_LEAVE_ERR_MSG, -1)
	    : Kiv_ObjSetVar2(interp, dvPtr->namePtr, NULL, dictPtr,
		    KIV_LEAVE_ERR_MSG);

    if (storedPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, storedPtr);
    return KIV_OK;
}

/* A value about to be changed in place: itself when unshared, else a copy. */
static Kiv_Obj *
UnsharedValue(Kiv_Obj *valuePtr)
{
    return Kiv_IsShared(valuePtr) ? Kiv_DuplicateObj(valuePtr) : valuePtr;
}

/*
 * Makes valuePtr (possibly the entry's own value, changed in place) the
 * value of an existing entry of an unshared dictionary: what
 * Kiv_DictObjPut does once it has found the entry.
 */

static void
PutEntryValue(Kiv_Obj *dictPtr, ChainEntry *cPtr, Kiv_Obj *valuePtr)
{
    KivAssert(!Kiv_IsShared(dictPtr));
    Kiv_InvalidateStringRep(dictPtr);
    SetChainValue(cPtr, valuePtr);
    DictOf(dictPtr)->epoch++;
}

/* `dict append varName key ?value ...?` */
static int
DictAppendCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    DictVar dv;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "varName key ?value ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = DictForUpdate(interp, objv[1], &dv);
    if (dictPtr == NULL) {
	return KIV_ERROR;
    }
    ChainEntry *cPtr = FindChainEntry(DictOf(dictPtr), objv[2]);
    Kiv_Obj *valuePtr = (cPtr == NULL) ? Kiv_NewObj()
	    : UnsharedValue(ValueOf(cPtr));
    for (int i = 3; i < objc; i++) {
	Kiv_AppendObjToObj(valuePtr, objv[i]);
    }
    if (cPtr == NULL) {
	Kiv_DictObjPut(NULL, dictPtr, objv[2], valuePtr);
    } else {
	PutEntryValue(dictPtr, cPtr, valuePtr);
    }
    return StoreDict(interp, &dv, dictPtr);
}

/*
 * The value an absent key takes: the increment as given once it is known
 * to be an integer, or 1.
 */

static Kiv_Obj *
FirstIncrement(Kiv_Interp *interp, Kiv_Obj *incrPtr)
{
    mp_int check;

    if (incrPtr == NULL) {
	return Kiv_NewIntObj(1);
    }
    if (Kiv_GetBignumFromObj(interp, incrPtr, &check) != KIV_OK) {
	Kiv_AddErrorInfo(interp, "\n    (reading increment)");
	return NULL;
    }
    mp_clear(&check);
    return incrPtr;
}

/* The key's value, unshared and increased; NULL on failure. */
static Kiv_Obj *
IncreasedValue(Kiv_Interp *interp, Kiv_Obj *valuePtr, Kiv_Obj *incrPtr)
{
    valuePtr = UnsharedValue(valuePtr);
    Kiv_Obj *onePtr = (incrPtr == NULL) ? Kiv_NewIntObj(1) : incrPtr;
    Kiv_IncrRefCount(onePtr);
    int code = KivIncrObj(interp, valuePtr, onePtr);
    Kiv_DecrRefCount(onePtr);
    if (code != KIV_OK) {
	DiscardIfUnheld(valuePtr);
	return NULL;
    }
    return valuePtr;
}

/* `dict incr varName key ?increment?` */
static int
DictIncrCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    DictVar dv;

    if (objc < 3 || objc > 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "varName key ?increment?");
	return KIV_ERROR;
    }
    Kiv_Obj *incrPtr = (objc == 4) ? objv[3] : NULL;
    Kiv_Obj *dictPtr = DictForUpdate(interp, objv[1], &dv);
    if (dictPtr == NULL) {
	return KIV_ERROR;
    }
    ChainEntry *cPtr = FindChainEntry(DictOf(dictPtr), objv[2]);
    Kiv_Obj *valuePtr = (cPtr == NULL) ? FirstIncrement(interp, incrPtr)
	    : IncreasedValue(interp, ValueOf(cPtr), incrPtr);
    if (valuePtr == NULL) {
	DiscardIfUnheld(dictPtr);
	return KIV_ERROR;
    }
    if (cPtr == NULL) {
	Kiv_DictObjPut(NULL, dictPtr, objv[2], valuePtr);
    } else {
	PutEntryValue(dictPtr, cPtr, valuePtr);
    }
    return StoreDict(interp, &dv, dictPtr);
}

/* `dict lappend varName key ?value ...?` */
static int
DictLappendCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    DictVar dv;
    int length;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "varName key ?value ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = DictForUpdate(interp, objv[1], &dv);
    if (dictPtr == NULL) {
	return KIV_ERROR;
    }
    ChainEntry *cPtr = FindChainEntry(DictOf(dictPtr), objv[2]);
    if (cPtr == NULL) {
	Kiv_DictObjPut(NULL, dictPtr, objv[2],
		Kiv_NewListObj(objc - 3, objv + 3));
	return StoreDict(interp, &dv, dictPtr);
    }
    Kiv_Obj *valuePtr = UnsharedValue(ValueOf(cPtr));
    if (Kiv_ListObjLength(interp, valuePtr, &length) != KIV_OK) {
	DiscardIfUnheld(valuePtr);
	DiscardIfUnheld(dictPtr);
	return KIV_ERROR;
    }
    Kiv_ListObjReplace(NULL, valuePtr, length, 0, objc - 3, objv + 3);
    PutEntryValue(dictPtr, cPtr, valuePtr);
    return StoreDict(interp, &dv, dictPtr);
}

/* `dict set varName key ?key ...? value` */
static int
DictSetCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    DictVar dv;

    if (objc < 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "varName key ?key ...? value");
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = DictForUpdate(interp, objv[1], &dv);
    if (dictPtr == NULL) {
	return KIV_ERROR;
    }
    if (Kiv_DictObjPutKeyList(interp, dictPtr, objc - 3, objv + 2,
	    objv[objc - 1]) != KIV_OK) {
	DiscardIfUnheld(dictPtr);
	return KIV_ERROR;
    }
    return StoreDict(interp, &dv, dictPtr);
}

/* `dict unset varName key ?key ...?` */
static int
DictUnsetCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    DictVar dv;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "varName key ?key ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = DictForUpdate(interp, objv[1], &dv);
    if (dictPtr == NULL) {
	return KIV_ERROR;
    }
    if (Kiv_DictObjRemoveKeyList(interp, dictPtr, objc - 2, objv + 2)
	    != KIV_OK) {
	DiscardIfUnheld(dictPtr);
	return KIV_ERROR;
    }
    return StoreDict(interp, &dv, dictPtr);
}

/* ------------------------------------------------------------------------
 * Subcommands that compute a value.
 */

/* `dict create ?key value ...?` */
static int
DictCreateCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if ((objc & 1) == 0) {
	Kiv_WrongNumArgs(interp, 1, objv, "?key value ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = Kiv_NewDictObj();
    for (int i = 1; i < objc; i += 2) {
	Kiv_DictObjPut(NULL, dictPtr, objv[i], objv[i + 1]);
    }
    Kiv_SetObjResult(interp, dictPtr);
    return KIV_OK;
}

/* `dict exists dictionary key ?key ...?`: every failure means 0. */
static int
DictExistsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr = NULL;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictionary key ?key ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *innerPtr = KivTraceDictPath(NULL, objv[1], objc - 3, objv + 2,
	    DICT_PATH_EXISTS);
    if (innerPtr != NULL && innerPtr != DICT_PATH_NON_EXISTENT) {
	Kiv_DictObjGet(NULL, innerPtr, objv[objc - 1], &valuePtr);
    }
    Kiv_SetObjResult(interp, Kiv_NewBooleanObj(valuePtr != NULL));
    return KIV_OK;
}

/* `dict get dictionary ?key ...?` */
static int
DictGetCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictionary ?key ...?");
	return KIV_ERROR;
    }
    if (objc == 2) {
	DictRep *dict = GetDictFromObj(interp, objv[1]);
	if (dict == NULL) {
	    return KIV_ERROR;
	}
	Kiv_SetObjResult(interp, DictToList(dict));
	return KIV_OK;
    }
    Kiv_Obj *innerPtr = KivTraceDictPath(interp, objv[1], objc - 3, objv + 2,
	    DICT_PATH_READ);
    if (innerPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_DictObjGet(NULL, innerPtr, objv[objc - 1], &valuePtr);
    if (valuePtr == NULL) {
	SetKeyNotKnownError(interp, objv[objc - 1]);
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}

/* `dict info dictionary`: the shape of the entry table. */
static int
DictInfoCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictionary");
	return KIV_ERROR;
    }
    DictRep *dict = GetDictFromObj(interp, objv[1]);
    if (dict == NULL) {
	return KIV_ERROR;
    }
    char *stats = Kiv_HashStats(&dict->table);
    Kiv_SetObjResult(interp, Kiv_NewStringObj(stats, -1));
    Kiv_Free(stats);
    return KIV_OK;
}

/*
 * The keys (or the values) of a dictionary in insertion order, those
 * matching the pattern when there is one.
 */

static Kiv_Obj *
MatchingParts(DictRep *dict, bool wantKeys, int patc, Kiv_Obj *const patv[])
{
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);

    for (ChainEntry *cPtr = dict->entryChainHead; cPtr != NULL;
	    cPtr = cPtr->nextPtr) {
	Kiv_Obj *partPtr = wantKeys ? KeyOf(cPtr) : ValueOf(cPtr);
	if (patc == 0 || MatchesAny(partPtr, patc, patv)) {
	    Kiv_ListObjAppendElement(NULL, listPtr, partPtr);
	}
    }
    return listPtr;
}

/*
 * `dict keys dictionary ?pattern?`: a pattern without glob characters is
 * looked up, not matched.
 */

static int
DictKeysCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictionary ?pattern?");
	return KIV_ERROR;
    }
    DictRep *dict = GetDictFromObj(interp, objv[1]);
    if (dict == NULL) {
	return KIV_ERROR;
    }
    if (objc == 3 && IsLiteralPattern(objv[2])) {
	ChainEntry *cPtr = FindChainEntry(dict, objv[2]);
	Kiv_Obj *keyPtr = (cPtr != NULL) ? KeyOf(cPtr) : NULL;
	Kiv_SetObjResult(interp, Kiv_NewListObj((cPtr != NULL) ? 1 : 0,
		&keyPtr));
	return KIV_OK;
    }
    Kiv_SetObjResult(interp, MatchingParts(dict, true, objc - 2, objv + 2));
    return KIV_OK;
}

/* `dict values dictionary ?pattern?`: always by matching. */
static int
DictValuesCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictionary ?pattern?");
	return KIV_ERROR;
    }
    DictRep *dict = GetDictFromObj(interp, objv[1]);
    if (dict == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, MatchingParts(dict, false, objc - 2, objv + 2));
    return KIV_OK;
}

/* `dict size dictionary` */
static int
DictSizeCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictionary");
	return KIV_ERROR;
    }
    DictRep *dict = GetDictFromObj(interp, objv[1]);
    if (dict == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(dict->table.entryCount));
    return KIV_OK;
}

/*
 * `dict merge ?dictionary ...?`: a copy of the first with the pairs of
 * each later one put in order.
 */

static int
DictMergeCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc == 1) {
	Kiv_SetObjResult(interp, Kiv_NewDictObj());
	return KIV_OK;
    }
    if (GetDictFromObj(interp, objv[1]) == NULL) {
	return KIV_ERROR;
    }
    if (objc == 2) {
	Kiv_SetObjResult(interp, objv[1]);
	return KIV_OK;
    }
    Kiv_Obj *targetPtr = Kiv_DuplicateObj(objv[1]);
    for (int i = 2; i < objc; i++) {
	DictRep *dict = GetDictFromObj(interp, objv[i]);
	if (dict == NULL) {
	    DiscardIfUnheld(targetPtr);
	    return KIV_ERROR;
	}
	for (ChainEntry *cPtr = dict->entryChainHead; cPtr != NULL;
		cPtr = cPtr->nextPtr) {
	    Kiv_DictObjPut(NULL, targetPtr, KeyOf(cPtr), ValueOf(cPtr));
	}
    }
    Kiv_SetObjResult(interp, targetPtr);
    return KIV_OK;
}

/*
 * The dictionary argument of "remove" and "replace", ready to be changed:
 * itself when nothing else holds it, else a copy.
 */

static Kiv_Obj *
DictArgForChange(Kiv_Interp *interp, Kiv_Obj *dictPtr)
{
    if (GetDictFromObj(interp, dictPtr) == NULL) {
	return NULL;
    }
    return Kiv_IsShared(dictPtr) ? Kiv_DuplicateObj(dictPtr) : dictPtr;
}

/* `dict remove dictionary ?key ...?` */
static int
DictRemoveCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictionary ?key ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = DictArgForChange(interp, objv[1]);
    if (dictPtr == NULL) {
	return KIV_ERROR;
    }
    for (int i = 2; i < objc; i++) {
	Kiv_DictObjRemove(NULL, dictPtr, objv[i]);
    }
    Kiv_SetObjResult(interp, dictPtr);
    return KIV_OK;
}

/* `dict replace dictionary ?key value ...?` */
static int
DictReplaceCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 2 || (objc & 1)) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictionary ?key value ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = DictArgForChange(interp, objv[1]);
    if (dictPtr == NULL) {
	return KIV_ERROR;
    }
    for (int i = 2; i < objc; i += 2) {
	Kiv_DictObjPut(NULL, dictPtr, objv[i], objv[i + 1]);
    }
    Kiv_SetObjResult(interp, dictPtr);
    return KIV_OK;
}

/* ------------------------------------------------------------------------
 * Script loops: "for", "map" and the script form of "filter".
 */

/*
 * The three loops differ only in what a normal body evaluation leads to
 * and in what a break leaves as the result.
 */

enum DictLoopKind {
    LOOP_FOR,				/* Nothing is collected. */
    LOOP_MAP,				/* Key variable -> body result. */
    LOOP_FILTER				/* Entries whose script result is
					 * true. */
};

/*
 * DictLoop --
 *
 *	A loop between two evaluations of its body. It lives on the
 *	interpreter's stack allocator from the first evaluation to the end
 *	of the loop. The loop holds the dictionary it walks, so that nothing
 *	can modify that value in place while the search is running; the
 *	current key and value are held by the searched record.
 */

typedef struct DictLoop {
    Kiv_DictSearch search;		/* The walk in insertion order. */
    DictLoopKind kind;			/* Which loop this is. */
    int word;				/* Word of the body in the invocation
					 * as written (its line numbers). */
    Kiv_Obj *dictPtr;			/* The dictionary walked (held). */
    Kiv_Obj *keyVarPtr;			/* Name of the key variable (held). */
    Kiv_Obj *valueVarPtr;		/* Name of the value variable (held). */
    Kiv_Obj *scriptPtr;			/* The body (held). */
    Kiv_Obj *keyPtr;			/* Key of the current entry. */
    Kiv_Obj *valuePtr;			/* Value of the current entry. */
    Kiv_Obj *resultPtr;			/* LOOP_MAP, LOOP_FILTER: the
					 * dictionary being built (held);
					 * LOOP_FOR: NULL. */
} DictLoop;

/* The subcommand and the name of its body, for the error information. */
static const char *const loopNames[][2] = {
    {"for", "body"}, {"map", "body"}, {"filter", "script"}
};

static int DictLoopCallback(ClientData data[], Kiv_Interp *interp,
	int result);

/*
 * Ends a loop: the result is the dictionary built, or empty for "for" and
 * for a "map" cut short by break; everything the loop held is released.
 */

static void
EndDictLoop(Kiv_Interp *interp, DictLoop *loopPtr, bool setResult,
	bool broken)
{
    if (setResult) {
	if (loopPtr->resultPtr != NULL
		&& !(broken && loopPtr->kind == LOOP_MAP)) {
	    Kiv_SetObjResult(interp, loopPtr->resultPtr);
	} else {
	    Kiv_ResetResult(interp);
	}
    }
    Kiv_DictObjDone(&loopPtr->search);
    Kiv_DecrRefCount(loopPtr->dictPtr);
    Kiv_DecrRefCount(loopPtr->keyVarPtr);
    Kiv_DecrRefCount(loopPtr->valueVarPtr);
    Kiv_DecrRefCount(loopPtr->scriptPtr);
    if (loopPtr->resultPtr != NULL) {
	Kiv_DecrRefCount(loopPtr->resultPtr);
    }
    KivStackFree(interp, loopPtr);
}

/*
 * Sets one loop variable. "filter" reports a failure in its own words;
 * the others keep the variable layer's message.
 */

static int
SetLoopVar(Kiv_Interp *interp, DictLoop *loopPtr, Kiv_Obj *varNamePtr,
	Kiv_Obj *valuePtr, const char *what)
{
    bool filter = loopPtr->kind == LOOP_FILTER;

    if (Kiv_ObjSetVar2(interp, varNamePtr, NULL, valuePtr,
	    filter ? 0 : KIV_LEAVE_ERR_MSG) != NULL) {
	return KIV_OK;
    }
    if (filter) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"couldn't set %s variable: \"%s\"", what,
		Kiv_GetString(varNamePtr)));
    }
    return KIV_ERROR;
}

/* Sets the variables to the entry and evaluates the body once more. */
static int
RunDictLoopBody(Kiv_Interp *interp, DictLoop *loopPtr, Kiv_Obj *keyPtr,
	Kiv_Obj *valuePtr)
{
    loopPtr->keyPtr = keyPtr;
    loopPtr->valuePtr = valuePtr;
    if (SetLoopVar(interp, loopPtr, loopPtr->keyVarPtr, keyPtr, "key")
	    != KIV_OK || SetLoopVar(interp, loopPtr, loopPtr->valueVarPtr,
	    valuePtr, "value") != KIV_OK) {
	EndDictLoop(interp, loopPtr, false, false);
	return KIV_ERROR;
    }
    KivNRAddCallback(interp, DictLoopCallback, loopPtr, NULL, NULL, NULL);
    return EvalBody(interp, loopPtr->scriptPtr, loopPtr->word);
}

/* "map": the key variable's current value takes the body's result. */
static int
CollectMapEntry(Kiv_Interp *interp, DictLoop *loopPtr)
{
    Kiv_Obj *bodyResultPtr = Kiv_GetObjResult(interp);

    Kiv_IncrRefCount(bodyResultPtr);
    Kiv_Obj *keyPtr = Kiv_ObjGetVar2(interp, loopPtr->keyVarPtr, NULL,
	    KIV_LEAVE_ERR_MSG);
    if (keyPtr != NULL) {
	Kiv_DictObjPut(NULL, loopPtr->resultPtr, keyPtr, bodyResultPtr);
    }
    Kiv_DecrRefCount(bodyResultPtr);
    return (keyPtr != NULL) ? KIV_OK : KIV_ERROR;
}

/* "filter": the entry is kept when the script's result is true. */
static int
KeepIfTrue(Kiv_Interp *interp, DictLoop *loopPtr)
{
    int satisfied;

    if (Kiv_GetBooleanFromObj(interp, Kiv_GetObjResult(interp), &satisfied)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    if (satisfied) {
	Kiv_DictObjPut(NULL, loopPtr->resultPtr, loopPtr->keyPtr,
		loopPtr->valuePtr);
    }
    return KIV_OK;
}

static int
CollectLoopResult(Kiv_Interp *interp, DictLoop *loopPtr)
{
    if (loopPtr->kind == LOOP_MAP) {
	return CollectMapEntry(interp, loopPtr);
    }
    if (loopPtr->kind == LOOP_FILTER) {
	return KeepIfTrue(interp, loopPtr);
    }
    return KIV_OK;
}

/*
 * After each evaluation of the body: continue goes on with the next entry,
 * break ends the loop, an error gets the body's line and ends it, any
 * other code ends it and is passed on.
 */

static int
DictLoopCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    DictLoop *loopPtr = static_cast<DictLoop *>(data[0]);
    Kiv_Obj *keyPtr, *valuePtr;
    int done;

    switch (result) {
    case KIV_OK:
	if (CollectLoopResult(interp, loopPtr) != KIV_OK) {
	    EndDictLoop(interp, loopPtr, false, false);
	    return KIV_ERROR;
	}
	break;
    case KIV_CONTINUE:
	break;
    case KIV_BREAK:
	EndDictLoop(interp, loopPtr, true, true);
	return KIV_OK;
    case KIV_ERROR:
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"dict %s\" %s line %d)", loopNames[loopPtr->kind][0],
		loopNames[loopPtr->kind][1], Kiv_GetErrorLine(interp)));
	EndDictLoop(interp, loopPtr, false, false);
	return KIV_ERROR;
    default:
	EndDictLoop(interp, loopPtr, false, false);
	return result;
    }

    Kiv_DictObjNext(&loopPtr->search, &keyPtr, &valuePtr, &done);
    if (done) {
	EndDictLoop(interp, loopPtr, true, false);
	return KIV_OK;
    }
    return RunDictLoopBody(interp, loopPtr, keyPtr, valuePtr);
}

/*
 * Starts a loop over a dictionary with a pair of variable names and a
 * body, the body being word `word` of the invocation.
 */

static int
StartDictLoop(Kiv_Interp *interp, DictLoopKind kind, Kiv_Obj *varListPtr,
	Kiv_Obj *dictPtr, Kiv_Obj *scriptPtr, int word)
{
    Kiv_Obj **varv, *keyPtr, *valuePtr;
    int varc, done;

    if (Kiv_ListObjGetElements(interp, varListPtr, &varc, &varv) != KIV_OK) {
	return KIV_ERROR;
    }
    if (varc != 2) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"must have exactly two variable names", -1));
	return KIV_ERROR;
    }

    /*
     * The names are held before the dictionary is converted: the variable
     * list may be the very value that becomes the dictionary (equal
     * literals are one value), and the conversion frees its elements.
     */

    Kiv_Obj *keyVarPtr = varv[0], *valueVarPtr = varv[1];
    Kiv_IncrRefCount(keyVarPtr);
    Kiv_IncrRefCount(valueVarPtr);
    DictLoop *loopPtr = static_cast<DictLoop *>(
	    KivStackAlloc(interp, sizeof(DictLoop)));
    int code = Kiv_DictObjFirst(interp, dictPtr, &loopPtr->search, &keyPtr,
	    &valuePtr, &done);
    if (code != KIV_OK || done) {
	KivStackFree(interp, loopPtr);
	Kiv_DecrRefCount(keyVarPtr);
	Kiv_DecrRefCount(valueVarPtr);
	if (code == KIV_OK) {
	    Kiv_ResetResult(interp);
	}
	return code;
    }
    loopPtr->kind = kind;
    loopPtr->word = word;
    loopPtr->dictPtr = dictPtr;
    loopPtr->keyVarPtr = keyVarPtr;
    loopPtr->valueVarPtr = valueVarPtr;
    loopPtr->scriptPtr = scriptPtr;
    loopPtr->resultPtr = (kind == LOOP_FOR) ? NULL : Kiv_NewDictObj();
    Kiv_IncrRefCount(dictPtr);
    Kiv_IncrRefCount(scriptPtr);
    if (loopPtr->resultPtr != NULL) {
	Kiv_IncrRefCount(loopPtr->resultPtr);
    }
    return RunDictLoopBody(interp, loopPtr, keyPtr, valuePtr);
}

/* `dict for {keyVar valueVar} dictionary script` */
static int
DictForCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    if (objc != 4) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"{keyVar valueVar} dictionary script");
	return KIV_ERROR;
    }
    return StartDictLoop(interp, LOOP_FOR, objv[1], objv[2], objv[3],
	    InvocationWord(interp, 3));
}

/* `dict map {keyVar valueVar} dictionary script` */
static int
DictMapCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    if (objc != 4) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"{keyVar valueVar} dictionary script");
	return KIV_ERROR;
    }
    return StartDictLoop(interp, LOOP_MAP, objv[1], objv[2], objv[3],
	    InvocationWord(interp, 3));
}

/*
 * "key" and "value" filters: the entries whose key (or value) matches any
 * of the patterns, in the order of the dictionary. A single key pattern
 * without glob characters is looked up.
 */

static int
FilterByPatterns(Kiv_Interp *interp, Kiv_Obj *dictPtr, bool byKey, int patc,
	Kiv_Obj *const patv[])
{
    DictRep *dict = GetDictFromObj(interp, dictPtr);

    if (dict == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *resultPtr = Kiv_NewDictObj();
    if (byKey && patc == 1 && IsLiteralPattern(patv[0])) {
	ChainEntry *cPtr = FindChainEntry(dict, patv[0]);
	if (cPtr != NULL) {
	    Kiv_DictObjPut(NULL, resultPtr, KeyOf(cPtr), ValueOf(cPtr));
	}
    } else {
	for (ChainEntry *cPtr = dict->entryChainHead; cPtr != NULL;
		cPtr = cPtr->nextPtr) {
	    if (MatchesAny(byKey ? KeyOf(cPtr) : ValueOf(cPtr), patc, patv)) {
		Kiv_DictObjPut(NULL, resultPtr, KeyOf(cPtr), ValueOf(cPtr));
	    }
	}
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/* `dict filter dictionary filterType ?arg ...?` */
static int
DictFilterCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    static const char *const filterTypes[] = {"key", "script", "value", NULL};
    enum { FILTER_KEY, FILTER_SCRIPT, FILTER_VALUE };
    int index;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictionary filterType ?arg ...?");
	return KIV_ERROR;
    }
    if (Kiv_GetIndexFromObj(interp, objv[2], filterTypes, "filterType", 0,
	    &index) != KIV_OK) {
	return KIV_ERROR;
    }
    if (index != FILTER_SCRIPT) {
	return FilterByPatterns(interp, objv[1], index == FILTER_KEY,
		objc - 3, objv + 3);
    }
    if (objc != 5) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"dictionary script {keyVar valueVar} filterScript");
	return KIV_ERROR;
    }
    return StartDictLoop(interp, LOOP_FILTER, objv[3], objv[1], objv[4],
	    InvocationWord(interp, 4));
}

/* ------------------------------------------------------------------------
 * "update" and "with": dictionary entries as variables around a script.
 */

/*
 * The current values of variables (held; NULL for unset ones), names[i *
 * stride] for i below count. They are all read before the dictionary they
 * go back into, so that no trace can run while it is being changed.
 * Holding them also means that a variable whose value is the very
 * dictionary being changed makes that dictionary shared, hence copied
 * before the change: no dictionary is ever put into itself.
 */

static Kiv_Obj **
ReadVarValues(Kiv_Interp *interp, int count, Kiv_Obj *const names[],
	int stride)
{
    Kiv_Obj **values = static_cast<Kiv_Obj **>(
	    KivStackAlloc(interp, count * static_cast<int>(sizeof(Kiv_Obj *))));

    for (int i = 0; i < count; i++) {
	values[i] = Kiv_ObjGetVar2(interp, names[i * stride], NULL, 0);
	if (values[i] != NULL) {
	    Kiv_IncrRefCount(values[i]);
	}
    }
    return values;
}

static void
ReleaseVarValues(Kiv_Interp *interp, int count, Kiv_Obj **values)
{
    for (int i = 0; i < count; i++) {
	if (values[i] != NULL) {
	    Kiv_DecrRefCount(values[i]);
	}
    }
    KivStackFree(interp, values);
}

/* Puts keys[i * stride] with values[i], or removes it when that is NULL. */
static void
StoreVarValues(Kiv_Obj *dictPtr, int count, Kiv_Obj *const keys[],
	int stride, Kiv_Obj *const values[])
{
    for (int i = 0; i < count; i++) {
	if (values[i] == NULL) {
	    Kiv_DictObjRemove(NULL, dictPtr, keys[i * stride]);
	} else {
	    Kiv_DictObjPut(NULL, dictPtr, keys[i * stride], values[i]);
	}
    }
}

/*
 * Writes the variables of a "dict update" back into the dictionary, read
 * again: nothing when its variable is gone, an error when it no longer
 * holds a dictionary. pairsPtr is the list key, varName, key, ...
 */

static int
FinishDictUpdate(Kiv_Interp *interp, Kiv_Obj *varNamePtr, Kiv_Obj *pairsPtr)
{
    Kiv_Obj **pairv;
    int pairc;

    Kiv_ListObjGetElements(NULL, pairsPtr, &pairc, &pairv);
    int count = pairc / 2;
    Kiv_Obj **values = ReadVarValues(interp, count, pairv + 1, 2);
    Kiv_Obj *dictPtr = Kiv_ObjGetVar2(interp, varNamePtr, NULL, 0);
    int code = KIV_OK;

    if (dictPtr != NULL) {
	if (GetDictFromObj(interp, dictPtr) == NULL) {
	    code = KIV_ERROR;
	} else {
	    if (Kiv_IsShared(dictPtr)) {
		dictPtr = Kiv_DuplicateObj(dictPtr);
	    }
	    StoreVarValues(dictPtr, count, pairv, 2, values);
	    if (Kiv_ObjSetVar2(interp, varNamePtr, NULL, dictPtr,
		    KIV_LEAVE_ERR_MSG) == NULL) {
		code = KIV_ERROR;
	    }
	}
    }
    ReleaseVarValues(interp, count, values);
    return code;
}

/*
 * Runs after the script of "dict update" or "dict with": the write-back,
 * then the script's outcome unless the write-back failed.
 */

static int
RestoreAfterWriteBack(Kiv_Interp *interp, Kiv_InterpState state, int code)
{
    if (code != KIV_OK) {
	Kiv_DiscardInterpState(state);
	return code;
    }
    return Kiv_RestoreInterpState(interp, state);
}

static int
DictUpdateCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_Obj *varNamePtr = static_cast<Kiv_Obj *>(data[0]);
    Kiv_Obj *pairsPtr = static_cast<Kiv_Obj *>(data[1]);

    if (result == KIV_ERROR) {
	Kiv_AddErrorInfo(interp, "\n    (body of \"dict update\")");
    }
    Kiv_InterpState state = Kiv_SaveInterpState(interp, result);
    result = RestoreAfterWriteBack(interp, state,
	    FinishDictUpdate(interp, varNamePtr, pairsPtr));
    Kiv_DecrRefCount(varNamePtr);
    Kiv_DecrRefCount(pairsPtr);
    return result;
}

/*
 * Sets each variable of a "dict update" to its key's value, or unsets it
 * when the key is absent.
 */

static int
SetUpdateVars(Kiv_Interp *interp, Kiv_Obj *dictPtr, int pairc,
	Kiv_Obj *const pairv[])
{
    Kiv_Obj *valuePtr;

    for (int i = 0; i < pairc; i += 2) {
	if (Kiv_DictObjGet(interp, dictPtr, pairv[i], &valuePtr) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (valuePtr == NULL) {
	    KivObjUnsetVar2(interp, pairv[i + 1], NULL, 0);
	} else if (Kiv_ObjSetVar2(interp, pairv[i + 1], NULL, valuePtr,
		KIV_LEAVE_ERR_MSG) == NULL) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

/* `dict update varName key varName ?key varName ...? script` */
static int
DictUpdateCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 5 || (objc & 1) == 0) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"varName key varName ?key varName ...? script");
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = Kiv_ObjGetVar2(interp, objv[1], NULL,
	    KIV_LEAVE_ERR_MSG);
    if (dictPtr == NULL || GetDictFromObj(interp, dictPtr) == NULL) {
	return KIV_ERROR;
    }

    /*
     * The dictionary is held while the variables are set: a trace on one
     * of them may replace the dictionary variable's value.
     */

    Kiv_IncrRefCount(dictPtr);
    int code = SetUpdateVars(interp, dictPtr, objc - 3, objv + 2);
    Kiv_DecrRefCount(dictPtr);
    if (code != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_Obj *pairsPtr = Kiv_NewListObj(objc - 3, objv + 2);
    Kiv_IncrRefCount(pairsPtr);
    Kiv_IncrRefCount(objv[1]);
    KivNRAddCallback(interp, DictUpdateCallback, objv[1], pairsPtr, NULL,
	    NULL);
    return EvalBody(interp, objv[objc - 1], InvocationWord(interp, objc - 1));
}

/*
 *----------------------------------------------------------------------
 *
 * KivDictWithInit --
 *
 *	The first half of `dict with`: sets a variable for every key of the
 *	dictionary at the end of the path (read mode), in order, to its
 *	value. Returns the list of those keys (no reference held), or NULL
 *	with the message in interp.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
KivDictWithInit(Kiv_Interp *interp, Kiv_Obj *dictPtr, int pathc,
	Kiv_Obj *const pathv[])
{
    Kiv_Obj **pairv;
    int pairc;

    Kiv_Obj *innerPtr = KivTraceDictPath(interp, dictPtr, pathc, pathv,
	    DICT_PATH_READ);
    if (innerPtr == NULL) {
	return NULL;
    }

    /*
     * The pairs are taken out first: a trace on a variable set below may
     * change or free the dictionary.
     */

    Kiv_Obj *pairsPtr = DictToList(DictOf(innerPtr));
    Kiv_IncrRefCount(pairsPtr);
    Kiv_ListObjGetElements(NULL, pairsPtr, &pairc, &pairv);
    Kiv_Obj *keysPtr = Kiv_NewListObj(0, NULL);
    for (int i = 0; i < pairc; i += 2) {
	if (Kiv_ObjSetVar2(interp, pairv[i], NULL, pairv[i + 1],
		KIV_LEAVE_ERR_MSG) == NULL) {
	    DiscardIfUnheld(keysPtr);
	    keysPtr = NULL;
	    break;
	}
	Kiv_ListObjAppendElement(NULL, keysPtr, pairv[i]);
    }
    Kiv_DecrRefCount(pairsPtr);
    return keysPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivDictWithFinish --
 *
 *	The second half of `dict with`: reads the dictionary variable again
 *	(through varPtr when the caller found it, else by name; nothing
 *	happens when it is gone), walks the path again in update mode
 *	(nothing is written when it no longer exists), puts each key's
 *	variable's current value or removes the key whose variable is unset,
 *	and writes the dictionary back. `index` is the compiled local the
 *	variable is in, or -1.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Obj *
ReadDictVar(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
	Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int index)
{
    if (varPtr == NULL) {
	return Kiv_ObjGetVar2(interp, part1Ptr, part2Ptr, 0);
    }
    return KivPtrGetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, 0,
	    index);
}

static int
WriteDictVar(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
	Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int index, Kiv_Obj *dictPtr)
{
    Kiv_Obj *storedPtr = (varPtr == NULL)
	    ? Kiv_ObjSetVar2(interp, part1Ptr, part2Ptr, dictPtr,
		    KIV_LEAVE_ERR_MSG)
	    : KivPtrSetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr,
		    dictPtr, KIV_LEAVE_ERR_MSG, index);

    return (storedPtr != NULL) ? KIV_OK : KIV_ERROR;
}

/*
 * Puts the values into the dictionary at the end of the path, on an
 * unshared copy of the dictionary when it is shared, and writes it back.
 */

static int
RecombineDict(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
	Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int index, Kiv_Obj *dictPtr,
	int pathc, Kiv_Obj *const pathv[], int keyc, Kiv_Obj *const keyv[],
	Kiv_Obj *const values[])
{
    if (GetDictFromObj(interp, dictPtr) == NULL) {
	return KIV_ERROR;
    }
    if (Kiv_IsShared(dictPtr)) {
	dictPtr = Kiv_DuplicateObj(dictPtr);
    }
    Kiv_Obj *innerPtr = KivTraceDictPath(interp, dictPtr, pathc, pathv,
	    DICT_PATH_EXISTS | DICT_PATH_UPDATE);
    if (innerPtr == NULL || innerPtr == DICT_PATH_NON_EXISTENT) {
	DiscardIfUnheld(dictPtr);
	return (innerPtr == NULL) ? KIV_ERROR : KIV_OK;
    }
    StoreVarValues(innerPtr, keyc, keyv, 1, values);
    InvalidateDictChain(innerPtr);
    return WriteDictVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, index,
	    dictPtr);
}

int
KivDictWithFinish(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
	Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int index, int pathc,
	Kiv_Obj *const pathv[], Kiv_Obj *keysPtr)
{
    Kiv_Obj **keyv;
    int keyc;

    if (Kiv_ListObjGetElements(interp, keysPtr, &keyc, &keyv) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_Obj **values = ReadVarValues(interp, keyc, keyv, 1);
    Kiv_Obj *dictPtr = ReadDictVar(interp, varPtr, arrayPtr, part1Ptr,
	    part2Ptr, index);
    int code = (dictPtr == NULL) ? KIV_OK : RecombineDict(interp, varPtr,
	    arrayPtr, part1Ptr, part2Ptr, index, dictPtr, pathc, pathv, keyc,
	    keyv, values);

    ReleaseVarValues(interp, keyc, values);
    return code;
}

static int
DictWithCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_Obj *varNamePtr = static_cast<Kiv_Obj *>(data[0]);
    Kiv_Obj *pathPtr = static_cast<Kiv_Obj *>(data[1]);
    Kiv_Obj *keysPtr = static_cast<Kiv_Obj *>(data[2]);
    Kiv_Obj **pathv;
    int pathc;

    if (result == KIV_ERROR) {
	Kiv_AddErrorInfo(interp, "\n    (body of \"dict with\")");
    }
    Kiv_InterpState state = Kiv_SaveInterpState(interp, result);
    Kiv_ListObjGetElements(NULL, pathPtr, &pathc, &pathv);
    result = RestoreAfterWriteBack(interp, state, KivDictWithFinish(interp,
	    NULL, NULL, varNamePtr, NULL, -1, pathc, pathv, keysPtr));
    Kiv_DecrRefCount(varNamePtr);
    Kiv_DecrRefCount(pathPtr);
    Kiv_DecrRefCount(keysPtr);
    return result;
}

/* `dict with dictVar ?key ...? script` */
static int
DictWithCmd(ClientData, Kiv_Interp *interp, int objc, Kiv_Obj *const objv[])
{
    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "dictVar ?key ...? script");
	return KIV_ERROR;
    }
    Kiv_Obj *dictPtr = Kiv_ObjGetVar2(interp, objv[1], NULL,
	    KIV_LEAVE_ERR_MSG);
    if (dictPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *keysPtr = KivDictWithInit(interp, dictPtr, objc - 3, objv + 2);
    if (keysPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *pathPtr = Kiv_NewListObj(objc - 3, objv + 2);
    Kiv_IncrRefCount(keysPtr);
    Kiv_IncrRefCount(pathPtr);
    Kiv_IncrRefCount(objv[1]);
    KivNRAddCallback(interp, DictWithCallback, objv[1], pathPtr, keysPtr,
	    NULL);
    return EvalBody(interp, objv[objc - 1], InvocationWord(interp, objc - 1));
}

/* ------------------------------------------------------------------------
 * The subcommands, in byte order as an ensemble lists them. Those that
 * evaluate scripts have only the non-recursive procedure.
 */

static const EnsembleImplMap dictImplMap[] = {
    {"append",	DictAppendCmd,	KivCompileDictAppendCmd,	NULL,		NULL},
    {"create",	DictCreateCmd,	KivCompileDictCreateCmd,	NULL,		NULL},
    {"exists",	DictExistsCmd,	KivCompileDictExistsCmd,	NULL,		NULL},
    {"filter",	NULL,		NULL,	DictFilterCmd,	NULL},
    {"for",	NULL,		KivCompileDictForCmd,	DictForCmd,	NULL},
    {"get",	DictGetCmd,	KivCompileDictGetCmd,	NULL,		NULL},
    {"incr",	DictIncrCmd,	KivCompileDictIncrCmd,	NULL,		NULL},
    {"info",	DictInfoCmd,	KivCompileBasic1ArgCmd,	NULL,		NULL},
    {"keys",	DictKeysCmd,	KivCompileBasic1Or2ArgCmd,	NULL,		NULL},
    {"lappend",	DictLappendCmd,	KivCompileDictLappendCmd,	NULL,		NULL},
    {"map",	NULL,		KivCompileDictMapCmd,	DictMapCmd,	NULL},
    {"merge",	DictMergeCmd,	KivCompileDictMergeCmd,	NULL,		NULL},
    {"remove",	DictRemoveCmd,	KivCompileBasicMin1ArgCmd,	NULL,		NULL},
    {"replace",	DictReplaceCmd,	NULL,	NULL,		NULL},
    {"set",	DictSetCmd,	KivCompileDictSetCmd,	NULL,		NULL},
    {"size",	DictSizeCmd,	KivCompileBasic1ArgCmd,	NULL,		NULL},
    {"unset",	DictUnsetCmd,	KivCompileDictUnsetCmd,	NULL,		NULL},
    {"update",	NULL,		KivCompileDictUpdateCmd,	DictUpdateCmd,	NULL},
    {"values",	DictValuesCmd,	KivCompileBasic1Or2ArgCmd,	NULL,		NULL},
    {"with",	NULL,		KivCompileDictWithCmd,	DictWithCmd,	NULL},
    {NULL,	NULL,		NULL,	NULL,		NULL}
};

/* Creates the `dict` ensemble. */
void
KivInitDictCmd(Kiv_Interp *interp)
{
    KivMakeEnsemble(interp, "dict", dictImplMap);
}
