/*
 * kivHash.cpp --
 *
 *	The general chained hash table under the library's symbol tables,
 *	value caches and registries. A table starts with four buckets held
 *	inside its own record, so small tables cost no bucket allocation, and
 *	grows by a factor of four once it holds three entries per bucket.
 *	Every entry keeps the full hash of its key, so growth only relinks
 *	entries and never hashes a key again. Keys are strings, one machine
 *	word, fixed arrays of 32-bit words, or types described by a
 *	Kiv_HashKeyType (values as keys are one such type, defined here).
 */

#include "kivInt.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

/*
 * Multiplier of the randomised bucket index: it spreads keys whose low bits
 * are alike (aligned pointers, small sums) over the buckets.
 */

static constexpr int64_t RANDOM_INDEX_MULTIPLIER = 1103515245;

/*
 * Shift of the randomised index for a four-bucket table; it drops by two at
 * each growth so that the index keeps taking the top bits of the product.
 */

static constexpr int INITIAL_SHIFT = 28;

/*
 * Kiv_HashStats reports chain lengths 0..STATS_CHAIN_LENGTHS-1 one by one
 * and longer chains together.
 */

static constexpr int STATS_CHAIN_LENGTHS = 10;
static constexpr int STATS_TEXT_SIZE = 1024;

static Kiv_HashEntry *	FindHashEntry(Kiv_HashTable *tablePtr,
			    const char *key);
static Kiv_HashEntry *	CreateHashEntry(Kiv_HashTable *tablePtr,
			    const char *key, int *newPtr);

/*
 *----------------------------------------------------------------------
 *
 * HashString --
 *
 *	The string hash: h = h * 9 + byte over the bytes up to the NUL, in
 *	unsigned 32-bit arithmetic; the empty string hashes to 0.
 *
 *----------------------------------------------------------------------
 */

static unsigned int
HashString(const char *string)
{
    unsigned int hash = 0;

    for (const unsigned char *p = (const unsigned char *) string; *p != 0;
	    p++) {
	hash = hash * 9 + *p;
    }
    return hash;
}

/*
 *----------------------------------------------------------------------
 *
 * EntryAlloc --
 *
 *	Allocates an entry whose key area holds keyBytes bytes. The record is
 *	never shorter than a Kiv_HashEntry, so its fields are always valid.
 *
 *----------------------------------------------------------------------
 */

static Kiv_HashEntry *
EntryAlloc(size_t keyBytes)
{
    size_t size = offsetof(Kiv_HashEntry, key) + keyBytes;

    if (size < sizeof(Kiv_HashEntry)) {
	size = sizeof(Kiv_HashEntry);
    }
    Kiv_HashEntry *hPtr = (Kiv_HashEntry *) Kiv_Alloc((unsigned int) size);
    hPtr->clientData = NULL;
    return hPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * String keys --
 *
 *	The key's bytes, NUL included, are copied into the entry.
 *
 *----------------------------------------------------------------------
 */

static unsigned int
HashStringKey(Kiv_HashTable *, void *keyPtr)
{
    return HashString((const char *) keyPtr);
}

static int
CompareStringKeys(void *keyPtr, Kiv_HashEntry *hPtr)
{
    return strcmp((const char *) keyPtr, hPtr->key.string) == 0;
}

static Kiv_HashEntry *
AllocStringEntry(Kiv_HashTable *, void *keyPtr)
{
    const char *string = (const char *) keyPtr;
    size_t size = strlen(string) + 1;
    Kiv_HashEntry *hPtr = EntryAlloc(size);

    memcpy(hPtr->key.string, string, size);
    return hPtr;
}

static const Kiv_HashKeyType stringHashKeyType = {
    KIV_HASH_KEY_TYPE_VERSION,		/* version */
    0,					/* flags */
    HashStringKey,			/* hashKeyProc */
    CompareStringKeys,			/* compareKeysProc */
    AllocStringEntry,			/* allocEntryProc */
    NULL				/* freeEntryProc */
};

/*
 *----------------------------------------------------------------------
 *
 * Array keys --
 *
 *	keyType 32-bit words, copied into the entry. The hash is the sum of
 *	the words, so the index is randomised.
 *
 *----------------------------------------------------------------------
 */

static unsigned int
HashArrayKey(Kiv_HashTable *tablePtr, void *keyPtr)
{
    const int *words = (const int *) keyPtr;
    unsigned int sum = 0;

    for (int i = 0; i < tablePtr->keyType; i++) {
	sum += (unsigned int) words[i];
    }
    return sum;
}

static int
CompareArrayKeys(void *keyPtr, Kiv_HashEntry *hPtr)
{
    return memcmp(keyPtr, hPtr->key.words,
	    (size_t) hPtr->table->keyType * sizeof(int)) == 0;
}

static Kiv_HashEntry *
AllocArrayEntry(Kiv_HashTable *tablePtr, void *keyPtr)
{
    size_t size = (size_t) tablePtr->keyType * sizeof(int);
    Kiv_HashEntry *hPtr = EntryAlloc(size);

    memcpy(hPtr->key.words, keyPtr, size);
    return hPtr;
}

static const Kiv_HashKeyType arrayHashKeyType = {
    KIV_HASH_KEY_TYPE_VERSION,		/* version */
    KIV_HASH_KEY_RANDOMIZE_HASH,	/* flags */
    HashArrayKey,			/* hashKeyProc */
    CompareArrayKeys,			/* compareKeysProc */
    AllocArrayEntry,			/* allocEntryProc */
    NULL				/* freeEntryProc */
};

/*
 *----------------------------------------------------------------------
 *
 * One-word keys --
 *
 *	The key is the pointer itself; its low 32 bits are the hash, and the
 *	randomised index spreads aligned addresses.
 *
 *----------------------------------------------------------------------
 */

static unsigned int
HashOneWordKey(Kiv_HashTable *, void *keyPtr)
{
    return (unsigned int) (uintptr_t) keyPtr;
}

static const Kiv_HashKeyType oneWordHashKeyType = {
    KIV_HASH_KEY_TYPE_VERSION,		/* version */
    KIV_HASH_KEY_RANDOMIZE_HASH,	/* flags */
    HashOneWordKey,			/* hashKeyProc */
    NULL,				/* compareKeysProc: same pointer */
    NULL,				/* allocEntryProc: key word */
    NULL				/* freeEntryProc */
};

/*
 *----------------------------------------------------------------------
 *
 * Value keys --
 *
 *	The key is a Kiv_Obj, hashed and compared by its string form. An
 *	entry holds a reference on its key value, released with the entry.
 *
 *----------------------------------------------------------------------
 */

/* The string form of a value, without a call when it is already there. */
static inline const char *
ObjBytes(Kiv_Obj *objPtr, int *lengthPtr)
{
    const char *bytes = (objPtr->bytes != NULL) ? objPtr->bytes
	    : Kiv_GetString(objPtr);

    *lengthPtr = objPtr->length;
    return bytes;
}

unsigned int
KivHashObjKey(Kiv_HashTable *, void *keyPtr)
{
    int length;

    return HashString(ObjBytes((Kiv_Obj *) keyPtr, &length));
}

int
KivCompareObjKeys(void *keyPtr, Kiv_HashEntry *hPtr)
{
    Kiv_Obj *objPtr1 = (Kiv_Obj *) keyPtr;
    Kiv_Obj *objPtr2 = hPtr->key.objPtr;

    if (objPtr1 == objPtr2) {
	return 1;
    }

    int length1, length2;
    const char *bytes1 = ObjBytes(objPtr1, &length1);
    const char *bytes2 = ObjBytes(objPtr2, &length2);
    return length1 == length2 && memcmp(bytes1, bytes2, (size_t) length1) == 0;
}

/*
 *----------------------------------------------------------------------
 *
 * Key copies --
 *
 *	Key types of their own (variables, dictionary entries) keep a copy
 *	of a short key's string in their entry record, so that comparing a
 *	candidate entry reads only that record and not the key value and
 *	its string: in a large table all three are usually cold in the
 *	cache. A copy is a length byte followed by the bytes; a key longer
 *	than KIV_KEY_COPY_MAX bytes has only the length byte, KEY_NOT_COPIED,
 *	and is compared through its value.
 *
 *----------------------------------------------------------------------
 */

static constexpr unsigned char KEY_NOT_COPIED = 0xFF;
static_assert(KIV_KEY_COPY_MAX < KEY_NOT_COPIED, "copy length byte");

size_t
KivKeyCopySize(Kiv_Obj *keyPtr)
{
    int length;

    ObjBytes(keyPtr, &length);
    return 1 + (length <= KIV_KEY_COPY_MAX ? (size_t) length : 0);
}

void
KivKeyCopyInit(char *copy, Kiv_Obj *keyPtr)
{
    int length;
    const char *bytes = ObjBytes(keyPtr, &length);

    if (length > KIV_KEY_COPY_MAX) {
	copy[0] = (char) KEY_NOT_COPIED;
	return;
    }
    copy[0] = (char) length;
    memcpy(copy + 1, bytes, (size_t) length);
}

int
KivKeyCopyMatches(const char *copy, Kiv_Obj *keyPtr, Kiv_HashEntry *hPtr)
{
    unsigned char copied = (unsigned char) copy[0];

    if (copied == KEY_NOT_COPIED || keyPtr == hPtr->key.objPtr) {
	return KivCompareObjKeys(keyPtr, hPtr);
    }

    int length;
    const char *bytes = ObjBytes(keyPtr, &length);
    return length == copied && memcmp(bytes, copy + 1, (size_t) length) == 0;
}

static Kiv_HashEntry *
AllocObjEntry(Kiv_HashTable *, void *keyPtr)
{
    Kiv_Obj *objPtr = (Kiv_Obj *) keyPtr;
    Kiv_HashEntry *hPtr = EntryAlloc(sizeof(Kiv_Obj *));

    hPtr->key.objPtr = objPtr;
    Kiv_IncrRefCount(objPtr);
    return hPtr;
}

void
KivFreeObjEntry(Kiv_HashEntry *hPtr)
{
    Kiv_DecrRefCount(hPtr->key.objPtr);
    Kiv_Free((char *) hPtr);
}

const Kiv_HashKeyType kivObjHashKeyType = {
    KIV_HASH_KEY_TYPE_VERSION,		/* version */
    0,					/* flags */
    KivHashObjKey,			/* hashKeyProc */
    KivCompareObjKeys,			/* compareKeysProc */
    AllocObjEntry,			/* allocEntryProc */
    KivFreeObjEntry			/* freeEntryProc */
};

/*
 *----------------------------------------------------------------------
 *
 * Kiv_InitHashTable / Kiv_InitCustomHashTable / Kiv_InitObjHashTable --
 *
 *	Make an empty table with four static buckets. String, one-word and
 *	array tables use the built-in key types; custom tables (keyType
 *	KIV_CUSTOM_TYPE_KEYS or KIV_CUSTOM_PTR_KEYS) use typePtr.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_InitHashTable(Kiv_HashTable *tablePtr, int keyType)
{
    Kiv_InitCustomHashTable(tablePtr, keyType, NULL);
}

extern "C" void
Kiv_InitCustomHashTable(Kiv_HashTable *tablePtr, int keyType,
	const Kiv_HashKeyType *typePtr)
{
    tablePtr->buckets = tablePtr->staticBuckets;
    for (int i = 0; i < KIV_SMALL_HASH_TABLE; i++) {
	tablePtr->staticBuckets[i] = NULL;
    }
    tablePtr->bucketCount = KIV_SMALL_HASH_TABLE;
    tablePtr->entryCount = 0;
    tablePtr->rebuildSize = 3 * KIV_SMALL_HASH_TABLE;
    tablePtr->shift = INITIAL_SHIFT;
    tablePtr->mask = KIV_SMALL_HASH_TABLE - 1;
    tablePtr->keyType = keyType;
    tablePtr->findProc = FindHashEntry;
    tablePtr->createProc = CreateHashEntry;

    if (keyType == KIV_STRING_KEYS) {
	tablePtr->typePtr = &stringHashKeyType;
    } else if (keyType == KIV_ONE_WORD_KEYS) {
	tablePtr->typePtr = &oneWordHashKeyType;
    } else if (keyType >= 2) {
	tablePtr->typePtr = &arrayHashKeyType;
    } else {
	KivAssert(keyType == KIV_CUSTOM_TYPE_KEYS
		|| keyType == KIV_CUSTOM_PTR_KEYS);
	KivAssert(typePtr != NULL
		&& typePtr->version == KIV_HASH_KEY_TYPE_VERSION);
	tablePtr->typePtr = typePtr;
    }
}

extern "C" void
Kiv_InitObjHashTable(Kiv_HashTable *tablePtr)
{
    Kiv_InitCustomHashTable(tablePtr, KIV_CUSTOM_PTR_KEYS, &kivObjHashKeyType);
}

/*
 *----------------------------------------------------------------------
 *
 * HashKey / BucketIndex / KeyMatches --
 *
 *	The three steps every lookup shares: the key's hash (the string hash
 *	when the key type has no procedure), its bucket, and the comparison
 *	of a candidate entry (pointer equality when the key type has no
 *	procedure).
 *
 *----------------------------------------------------------------------
 */

static inline unsigned int
HashKey(Kiv_HashTable *tablePtr, const char *key)
{
    Kiv_HashKeyProc *hashProc = tablePtr->typePtr->hashKeyProc;

    return hashProc != NULL ? hashProc(tablePtr, (void *) key)
	    : HashString(key);
}

static inline int
BucketIndex(const Kiv_HashTable *tablePtr, unsigned int hash)
{
    if (tablePtr->typePtr->flags & KIV_HASH_KEY_RANDOMIZE_HASH) {
	int64_t product = (int64_t) hash * RANDOM_INDEX_MULTIPLIER;
	return (int) (product >> tablePtr->shift) & tablePtr->mask;
    }
    return (int) (hash & (unsigned int) tablePtr->mask);
}

static inline bool
KeyMatches(Kiv_HashTable *tablePtr, const char *key, Kiv_HashEntry *hPtr)
{
    Kiv_CompareHashKeysProc *compareProc = tablePtr->typePtr->compareKeysProc;

    return compareProc != NULL ? compareProc((void *) key, hPtr) != 0
	    : key == hPtr->key.oneWordValue;
}

/*
 *----------------------------------------------------------------------
 *
 * RebuildTable --
 *
 *	Grows the bucket array by four and relinks every entry by its stored
 *	hash. A table that has reached the largest size whose counts fit an
 *	int stops growing and lets its chains lengthen.
 *
 *----------------------------------------------------------------------
 */

static void
RebuildTable(Kiv_HashTable *tablePtr)
{
    if (tablePtr->rebuildSize > INT_MAX / 4) {
	tablePtr->rebuildSize = INT_MAX;
	return;
    }

    int oldCount = tablePtr->bucketCount;
    Kiv_HashEntry **oldBuckets = tablePtr->buckets;
    bool system = (tablePtr->typePtr->flags & KIV_HASH_KEY_SYSTEM_HASH) != 0;
    size_t size = (size_t) oldCount * 4 * sizeof(Kiv_HashEntry *);

    /*
     * A system table's bucket array comes from the system allocator so that
     * tables used by the allocator itself do not recurse into it.
     */

    Kiv_HashEntry **newBuckets;
    if (system) {
	newBuckets = (Kiv_HashEntry **) calloc(1, size);
	if (newBuckets == NULL) {
	    Kiv_Panic("unable to alloc %u bytes", (unsigned int) size);
	}
    } else {
	newBuckets = (Kiv_HashEntry **) Kiv_Alloc((unsigned int) size);
	memset(newBuckets, 0, size);
    }

    tablePtr->buckets = newBuckets;
    tablePtr->bucketCount = oldCount * 4;
    tablePtr->rebuildSize *= 4;
    tablePtr->shift -= 2;
    tablePtr->mask = tablePtr->mask * 4 + 3;

    for (int i = 0; i < oldCount; i++) {
	Kiv_HashEntry *hPtr = oldBuckets[i];
	while (hPtr != NULL) {
	    Kiv_HashEntry *nextPtr = hPtr->next;
	    int index = BucketIndex(tablePtr, hPtr->hash);
	    hPtr->next = newBuckets[index];
	    newBuckets[index] = hPtr;
	    hPtr = nextPtr;
	}
    }

    if (oldBuckets != tablePtr->staticBuckets) {
	if (system) {
	    free(oldBuckets);
	} else {
	    Kiv_Free((char *) oldBuckets);
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * FindHashEntry / CreateHashEntry --
 *
 *	The find and create operations of a live table. A chain is walked
 *	comparing stored hashes first, keys only on equal hashes. A new entry
 *	goes to the head of its chain.
 *
 *----------------------------------------------------------------------
 */

static inline Kiv_HashEntry *
FindInChain(Kiv_HashTable *tablePtr, const char *key, unsigned int hash,
	int index)
{
    for (Kiv_HashEntry *hPtr = tablePtr->buckets[index]; hPtr != NULL;
	    hPtr = hPtr->next) {
	if (hPtr->hash == hash && KeyMatches(tablePtr, key, hPtr)) {
	    return hPtr;
	}
    }
    return NULL;
}

static Kiv_HashEntry *
FindHashEntry(Kiv_HashTable *tablePtr, const char *key)
{
    unsigned int hash = HashKey(tablePtr, key);

    return FindInChain(tablePtr, key, hash, BucketIndex(tablePtr, hash));
}

static Kiv_HashEntry *
CreateHashEntry(Kiv_HashTable *tablePtr, const char *key, int *newPtr)
{
    unsigned int hash = HashKey(tablePtr, key);
    int index = BucketIndex(tablePtr, hash);
    Kiv_HashEntry *hPtr = FindInChain(tablePtr, key, hash, index);

    if (hPtr != NULL) {
	*newPtr = 0;
	return hPtr;
    }

    Kiv_AllocHashEntryProc *allocProc = tablePtr->typePtr->allocEntryProc;
    if (allocProc != NULL) {
	hPtr = allocProc(tablePtr, (void *) key);
    } else {
	hPtr = EntryAlloc(sizeof(char *));
	hPtr->key.oneWordValue = (char *) key;
    }
    hPtr->table = tablePtr;
    hPtr->hash = hash;
    hPtr->next = tablePtr->buckets[index];
    tablePtr->buckets[index] = hPtr;
    tablePtr->entryCount++;
    *newPtr = 1;

    if (tablePtr->entryCount >= tablePtr->rebuildSize) {
	RebuildTable(tablePtr);
    }
    return hPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * BogusFind / BogusCreate --
 *
 *	The operations of a deleted table: any use is a programming error.
 *
 *----------------------------------------------------------------------
 */

static Kiv_HashEntry *
BogusFind(Kiv_HashTable *, const char *)
{
    Kiv_Panic("called %s on deleted table", "Kiv_FindHashEntry");
}

static Kiv_HashEntry *
BogusCreate(Kiv_HashTable *, const char *, int *)
{
    Kiv_Panic("called %s on deleted table", "Kiv_CreateHashEntry");
}

/*
 *----------------------------------------------------------------------
 *
 * FreeEntry --
 *
 *	Releases one unlinked entry through its key type.
 *
 *----------------------------------------------------------------------
 */

static void
FreeEntry(const Kiv_HashKeyType *typePtr, Kiv_HashEntry *hPtr)
{
    if (typePtr->freeEntryProc != NULL) {
	typePtr->freeEntryProc(hPtr);
    } else {
	Kiv_Free((char *) hPtr);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DeleteHashEntry --
 *
 *	Unlinks an entry from its chain and frees it. The bucket array never
 *	shrinks.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_DeleteHashEntry(Kiv_HashEntry *entryPtr)
{
    Kiv_HashTable *tablePtr = entryPtr->table;
    Kiv_HashEntry **linkPtr =
	    &tablePtr->buckets[BucketIndex(tablePtr, entryPtr->hash)];

    while (*linkPtr != entryPtr) {
	if (*linkPtr == NULL) {
	    Kiv_Panic("malformed bucket chain in Kiv_DeleteHashEntry");
	}
	linkPtr = &(*linkPtr)->next;
    }
    *linkPtr = entryPtr->next;
    tablePtr->entryCount--;
    FreeEntry(tablePtr->typePtr, entryPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DeleteHashTable / KivDeleteHashBuckets --
 *
 *	Free every entry and a heap bucket array. The table is left with
 *	operations that stop the process if it is used again.
 *	KivDeleteHashBuckets is for an owner that has already freed every
 *	entry itself, in an order of its own (a dictionary walks its
 *	insertion order, which follows memory far better than the buckets
 *	do): only the bucket array is released.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_DeleteHashTable(Kiv_HashTable *tablePtr)
{
    const Kiv_HashKeyType *typePtr = tablePtr->typePtr;

    for (int i = 0; i < tablePtr->bucketCount; i++) {
	Kiv_HashEntry *hPtr = tablePtr->buckets[i];
	while (hPtr != NULL) {
	    Kiv_HashEntry *nextPtr = hPtr->next;
	    FreeEntry(typePtr, hPtr);
	    hPtr = nextPtr;
	}
    }
    KivDeleteHashBuckets(tablePtr);
}

void
KivDeleteHashBuckets(Kiv_HashTable *tablePtr)
{
    if (tablePtr->buckets != tablePtr->staticBuckets) {
	if (tablePtr->typePtr->flags & KIV_HASH_KEY_SYSTEM_HASH) {
	    free(tablePtr->buckets);
	} else {
	    Kiv_Free((char *) tablePtr->buckets);
	}
    }
    tablePtr->buckets = tablePtr->staticBuckets;
    for (int i = 0; i < KIV_SMALL_HASH_TABLE; i++) {
	tablePtr->staticBuckets[i] = NULL;
    }
    tablePtr->bucketCount = KIV_SMALL_HASH_TABLE;
    tablePtr->entryCount = 0;
    tablePtr->findProc = BogusFind;
    tablePtr->createProc = BogusCreate;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_FirstHashEntry / Kiv_NextHashEntry --
 *
 *	Walk every entry once, bucket by bucket and along each chain. The
 *	search already points past the entry it returns, so the caller may
 *	delete that entry before asking for the next.
 *
 *----------------------------------------------------------------------
 */

extern "C" Kiv_HashEntry *
Kiv_FirstHashEntry(Kiv_HashTable *tablePtr, Kiv_HashSearch *searchPtr)
{
    searchPtr->table = tablePtr;
    searchPtr->nextIndex = 0;
    searchPtr->nextEntry = NULL;
    return Kiv_NextHashEntry(searchPtr);
}

extern "C" Kiv_HashEntry *
Kiv_NextHashEntry(Kiv_HashSearch *searchPtr)
{
    Kiv_HashTable *tablePtr = searchPtr->table;

    while (searchPtr->nextEntry == NULL) {
	if (searchPtr->nextIndex >= tablePtr->bucketCount) {
	    return NULL;
	}
	searchPtr->nextEntry = tablePtr->buckets[searchPtr->nextIndex];
	searchPtr->nextIndex++;
    }
    Kiv_HashEntry *hPtr = searchPtr->nextEntry;
    searchPtr->nextEntry = hPtr->next;
    return hPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_HashStats --
 *
 *	Returns a heap text (freed with Kiv_Free) describing the chain
 *	lengths and the average number of comparisons needed to find an
 *	entry; an empty table's average is 0.0.
 *
 *----------------------------------------------------------------------
 */

extern "C" char *
Kiv_HashStats(Kiv_HashTable *tablePtr)
{
    int count[STATS_CHAIN_LENGTHS] = {0};
    int overflow = 0;
    double distance = 0.0;

    for (int i = 0; i < tablePtr->bucketCount; i++) {
	int k = 0;
	for (Kiv_HashEntry *hPtr = tablePtr->buckets[i]; hPtr != NULL;
		hPtr = hPtr->next) {
	    k++;
	}
	if (k < STATS_CHAIN_LENGTHS) {
	    count[k]++;
	} else {
	    overflow++;
	}
	distance += (k + 1.0) * k / 2.0;
    }
    double average = tablePtr->entryCount > 0
	    ? distance / tablePtr->entryCount : 0.0;

    char *result = Kiv_Alloc(STATS_TEXT_SIZE);
    int used = snprintf(result, STATS_TEXT_SIZE,
	    "%d entries in table, %d buckets\n",
	    tablePtr->entryCount, tablePtr->bucketCount);
    for (int i = 0; i < STATS_CHAIN_LENGTHS; i++) {
	used += snprintf(result + used, (size_t) (STATS_TEXT_SIZE - used),
		"number of buckets with %d entries: %d\n", i, count[i]);
    }
    used += snprintf(result + used, (size_t) (STATS_TEXT_SIZE - used),
	    "number of buckets with %d or more entries: %d\n",
	    STATS_CHAIN_LENGTHS, overflow);
    snprintf(result + used, (size_t) (STATS_TEXT_SIZE - used),
	    "average search distance for entry: %.1f", average);
    return result;
}
