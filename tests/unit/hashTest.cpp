/*
 * hashTest.cpp --
 *
 *	Tests of the hash tables: growth, deletion, searches, statistics, the
 *	built-in key types, custom key types, values as keys, and the stops
 *	on misuse.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Exercises the hash tables through their C interface and also checks fields such as bucketCount,
// mask and rebuildSize, so a change of growth policy or entry layout shows up here. Entries are
// made through one helper that also asserts whether the key was new, while others find an entry's
// bucket by walking the chains or copy the statistics text. Custom key types built from small
// callbacks force a single chain or count the entries freed. The usual order is initialise, fill,
// check, delete; the death tests use a table after its deletion or damage an entry first.
Kiv_HashEntry *
Create(Kiv_HashTable *tablePtr, const void *key, int expectNew = 1)
{
    // Starts at a value that is neither 0 nor 1, so a call that forgets to set the flag fails the
    // check.
    int isNew = -1;
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(tablePtr, key, &isNew);
    EXPECT_EQ(isNew, expectNew);
    return hPtr;
}

// Finds the bucket by searching the chains instead of computing it from the hash, so the result
// does not depend on the index formula under test. Returns -1 if the entry is in no chain.
int
BucketOf(Kiv_HashTable *tablePtr, Kiv_HashEntry *entryPtr)
{
    for (int i = 0; i < tablePtr->bucketCount; i++) {
	for (Kiv_HashEntry *hPtr = tablePtr->buckets[i]; hPtr != NULL;
		hPtr = hPtr->next) {
	    if (hPtr == entryPtr) {
		return i;
	    }
	}
    }
    return -1;
}

std::string
Stats(Kiv_HashTable *tablePtr)
{
    // The caller owns the returned text and must release it with Kiv_Free, so it is copied first.
    char *text = Kiv_HashStats(tablePtr);
    std::string result(text);
    Kiv_Free(text);
    return result;
}

/*
 * A custom key type that puts every string key in the same chain, and
 * counts the entries it frees.
 */

int freedEntries;

// With every hash equal, the chain length equals the number of entries, which makes chain order
// and search distances predictable.
unsigned int
ConstantHash(Kiv_HashTable *, void *)
{
    return 0;
}

// Returns nonzero for equal keys, the reverse of strcmp.
int
CompareStrings(void *keyPtr, Kiv_HashEntry *hPtr)
{
    return strcmp((const char *) keyPtr, hPtr->key.string) == 0;
}

Kiv_HashEntry *
AllocStringEntry(Kiv_HashTable *, void *keyPtr)
{
    // The key text is stored inside the entry, from key.string on, so the block needs room for the
    // structure plus the text and its terminating null. A block of the bare structure size would
    // be overrun by a long key.
    size_t size = strlen((const char *) keyPtr) + 1;
    Kiv_HashEntry *hPtr = (Kiv_HashEntry *) Kiv_Alloc(
	    (unsigned int) (sizeof(Kiv_HashEntry) + size));
    memcpy(hPtr->key.string, keyPtr, size);
    hPtr->clientData = NULL;
    return hPtr;
}

// Counts and then frees, so a test can compare freedEntries with the number of entries it created.
// The memory must go back through Kiv_Free because it came from Kiv_Alloc.
void
CountingFree(Kiv_HashEntry *hPtr)
{
    freedEntries++;
    Kiv_Free((char *) hPtr);
}

const Kiv_HashKeyType oneChainType = {
    KIV_HASH_KEY_TYPE_VERSION, 0, ConstantHash, CompareStrings,
    AllocStringEntry, CountingFree
};

// Leaves the hash procedure NULL and asks for a randomised index and for bucket arrays from the
// system allocator. The test that fills it with 60 keys makes the table grow under these flags.
const Kiv_HashKeyType systemStringType = {
    KIV_HASH_KEY_TYPE_VERSION,
    KIV_HASH_KEY_RANDOMIZE_HASH | KIV_HASH_KEY_SYSTEM_HASH, NULL,
    CompareStrings, AllocStringEntry, CountingFree
};

// With no procedures at all, the table has to fall back on its defaults for hashing, comparing,
// allocating and freeing.
const Kiv_HashKeyType bareType = {
    KIV_HASH_KEY_TYPE_VERSION, 0, NULL, NULL, NULL, NULL
};

TEST(HashTable, StringTableGrowsAtTwelfthAndFortyEighthEntry)
{
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    EXPECT_EQ(table.buckets, table.staticBuckets);

    for (int i = 1; i <= 48; i++) {
	std::string key = "key" + std::to_string(i);
	Kiv_SetHashValue(Create(&table, key.c_str()), (intptr_t) i);
	// The table grows fourfold when the count reaches three times the number of buckets: 3 * 4 =
	// 12 gives 16 buckets, 3 * 16 = 48 gives 64. The next threshold is 3 * 64 = 192, the
	// rebuildSize checked below.
	int expected = i < 12 ? 4 : i < 48 ? 16 : 64;
	ASSERT_EQ(table.bucketCount, expected) << "after entry " << i;
	ASSERT_EQ(table.mask, expected - 1);
    }
    EXPECT_NE(table.buckets, table.staticBuckets);
    EXPECT_EQ(table.entryCount, 48);
    EXPECT_EQ(table.rebuildSize, 192);
    // Growth moves entries to other buckets, so each key is looked up again after two rebuilds to
    // show that none was lost and that values and back pointers survived.
    for (int i = 1; i <= 48; i++) {
	std::string key = "key" + std::to_string(i);
	Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&table, key.c_str());
	ASSERT_NE(hPtr, nullptr) << key;
	EXPECT_EQ((intptr_t) Kiv_GetHashValue(hPtr), i);
	EXPECT_STREQ((const char *) Kiv_GetHashKey(&table, hPtr),
		key.c_str());
	EXPECT_EQ(hPtr->table, &table);
    }
    EXPECT_EQ(Kiv_FindHashEntry(&table, "key49"), nullptr);
    Kiv_DeleteHashTable(&table);
}

TEST(HashTable, DeletingEveryEntryKeepsBucketCount)
{
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    for (int i = 0; i < 50; i++) {
	Create(&table, std::to_string(i).c_str());
    }
    ASSERT_EQ(table.bucketCount, 64);

    // Removing entries does not shrink the table: 50 insertions led to 64 buckets, and 64 must
    // remain at a count of zero. A search then has to step over empty buckets and return null.
    for (int i = 0; i < 50; i++) {
	Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&table,
		std::to_string(i).c_str());
	ASSERT_NE(hPtr, nullptr);
	Kiv_DeleteHashEntry(hPtr);
	EXPECT_EQ(Kiv_FindHashEntry(&table, std::to_string(i).c_str()),
		nullptr);
    }
    EXPECT_EQ(table.entryCount, 0);
    EXPECT_EQ(table.bucketCount, 64);
    Kiv_HashSearch search;
    EXPECT_EQ(Kiv_FirstHashEntry(&table, &search), nullptr);
    Kiv_DeleteHashTable(&table);
}

TEST(HashTable, CreateFindsExistingEntryAndNewEntryHasNullValue)
{
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    Kiv_HashEntry *hPtr = Create(&table, "x");
    EXPECT_EQ(Kiv_GetHashValue(hPtr), nullptr);
    Kiv_SetHashValue(hPtr, &table);

    // The second key has the same text at another address, so finding the first entry proves that
    // string keys are compared by content. The stored value must survive the repeated creation.
    std::string sameKey = "x";
    EXPECT_EQ(Create(&table, sameKey.c_str(), 0), hPtr);
    EXPECT_EQ(Kiv_GetHashValue(hPtr), &table);
    EXPECT_EQ(table.entryCount, 1);
    Kiv_DeleteHashTable(&table);
}

TEST(HashTable, StringHashValues)
{
    // Each step multiplies the hash by 9 and adds the character: "ab" is 97 * 9 + 98 = 971, and
    // "abc" is 971 * 9 + 99 = 8838. The twelve-letter key passes 32 bits, so its value is what
    // remains modulo 2^32.
    struct {
	const char *key;
	unsigned int hash;
    } cases[] = {
	{"", 0}, {"a", 97}, {"ab", 971}, {"abc", 8838},
	{"abcdefghijkl", 1487189118u},
    };
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    for (const auto &c : cases) {
	EXPECT_EQ(Create(&table, c.key)->hash, c.hash) << '"' << c.key << '"';
    }
    Kiv_DeleteHashTable(&table);
}

TEST(HashTable, StatsOfEmptyTable)
{
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    EXPECT_EQ(Stats(&table),
	    "0 entries in table, 4 buckets\n"
	    "number of buckets with 0 entries: 4\n"
	    "number of buckets with 1 entries: 0\n"
	    "number of buckets with 2 entries: 0\n"
	    "number of buckets with 3 entries: 0\n"
	    "number of buckets with 4 entries: 0\n"
	    "number of buckets with 5 entries: 0\n"
	    "number of buckets with 6 entries: 0\n"
	    "number of buckets with 7 entries: 0\n"
	    "number of buckets with 8 entries: 0\n"
	    "number of buckets with 9 entries: 0\n"
	    "number of buckets with 10 or more entries: 0\n"
	    "average search distance for entry: 0.0");
    Kiv_DeleteHashTable(&table);
}

TEST(HashTable, StatsCountChainLengths)
{
    // The average distance is the mean position in the chain: (1 + 2 + 3) / 3 = 2.0 for three
    // entries, and 66 / 11 = 6.0 for eleven. Eleven is the most that four buckets hold, since the
    // twelfth entry would make the table grow.
    struct {
	int entries;
	std::vector<std::string> lines;
    } cases[] = {
	{3, {"3 entries in table, 4 buckets\n",
	     "number of buckets with 0 entries: 3\n",
	     "number of buckets with 3 entries: 1\n",
	     "number of buckets with 10 or more entries: 0\n",
	     "average search distance for entry: 2.0"}},
	{11, {"11 entries in table, 4 buckets\n",
	      "number of buckets with 0 entries: 3\n",
	      "number of buckets with 9 entries: 0\n",
	      "number of buckets with 10 or more entries: 1\n",
	      "average search distance for entry: 6.0"}},
    };
    for (const auto &c : cases) {
	Kiv_HashTable table;
	Kiv_InitCustomHashTable(&table, KIV_CUSTOM_TYPE_KEYS, &oneChainType);
	for (int i = 0; i < c.entries; i++) {
	    Create(&table, std::to_string(i).c_str());
	}
	std::string text = Stats(&table);
	for (const std::string &line : c.lines) {
	    EXPECT_NE(text.find(line), std::string::npos)
		    << "missing \"" << line << "\" in\n" << text;
	}
	Kiv_DeleteHashTable(&table);
    }
}

TEST(HashTable, SearchVisitsEveryEntryOnceAndAllowsDeletingCurrent)
{
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    std::set<std::string> all;
    for (int i = 0; i < 100; i++) {
	all.insert("k" + std::to_string(i));
	Create(&table, ("k" + std::to_string(i)).c_str());
    }

    // A multiset keeps duplicates, so comparing its size with the set of keys reveals an entry
    // visited twice, which the set comparison alone would hide.
    std::multiset<std::string> seen;
    std::set<std::string> deleted;
    Kiv_HashSearch search;
    bool drop = false;
    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(&table, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	// The key text lives inside the entry, so it is copied before the entry may be deleted.
	std::string key = (const char *) Kiv_GetHashKey(&table, hPtr);
	seen.insert(key);
	// The flag flips on each step, so every second entry is deleted while the search stands on it.
	// Out of 100 entries 50 remain.
	if (drop) {
	    deleted.insert(key);
	    Kiv_DeleteHashEntry(hPtr);
	}
	drop = !drop;
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);
    EXPECT_EQ(seen.size(), all.size());
    EXPECT_EQ(table.entryCount, 50);
    for (const std::string &key : all) {
	EXPECT_EQ(Kiv_FindHashEntry(&table, key.c_str()) == NULL,
		deleted.count(key) == 1) << key;
    }
    Kiv_DeleteHashTable(&table);
}

TEST(HashTable, SearchGoesInBucketOrderThenChainOrder)
{
    /*
     * String keys use hash & 3: "d" (100) is in bucket 0, "a" (97) in 1,
     * "b" (98) in 2. Within one chain the newest entry comes first.
     */

    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    for (const char *key : {"b", "a", "d"}) {
	Create(&table, key);
    }
    Kiv_HashTable chain;
    Kiv_InitCustomHashTable(&chain, KIV_CUSTOM_TYPE_KEYS, &oneChainType);
    // The keys go in as a, b, c and come out reversed, because a new entry is linked at the head
    // of its chain.
    for (const char *key : {"a", "b", "c"}) {
	Create(&chain, key);
    }

    struct {
	Kiv_HashTable *tablePtr;
	std::vector<std::string> order;
    } cases[] = {
	{&table, {"d", "a", "b"}},
	{&chain, {"c", "b", "a"}},
    };
    for (const auto &c : cases) {
	std::vector<std::string> order;
	Kiv_HashSearch search;
	for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(c.tablePtr, &search);
		hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	    order.push_back(hPtr->key.string);
	}
	EXPECT_EQ(order, c.order);
    }
    Kiv_DeleteHashTable(&table);
    Kiv_DeleteHashTable(&chain);
}

TEST(HashTable, ArrayKeysAreCopiedAndComparedWordByWord)
{
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, 3);
    // A key type of 3 means keys of three ints. Both arrays add up to 6, so they share a hash and
    // a chain, and only the word-by-word comparison tells them apart.
    int key1[3] = {1, 2, 3};
    int key2[3] = {3, 2, 1};			/* Same sum, same hash. */

    Kiv_HashEntry *h1 = Create(&table, key1);
    Kiv_HashEntry *h2 = Create(&table, key2);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(h1->hash, 6u);
    EXPECT_EQ(h2->hash, 6u);

    key1[0] = 99;				/* The entry has its own copy. */
    int probe[3] = {1, 2, 3};
    EXPECT_EQ(Kiv_FindHashEntry(&table, probe), h1);
    EXPECT_EQ(Kiv_FindHashEntry(&table, key1), nullptr);
    EXPECT_EQ(memcmp(Kiv_GetHashKey(&table, h1), probe, sizeof(probe)), 0);
    EXPECT_EQ(Create(&table, key2, 0), h2);
    Kiv_DeleteHashTable(&table);
}

TEST(HashTable, OneWordKeysAreThePointers)
{
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_ONE_WORD_KEYS);
    void *low = (void *) (uintptr_t) 0x1234;
    // The two pointers differ only in bit 40, which the 32-bit hash drops. The lookup must
    // therefore compare whole pointers, or the second key would be taken for the first.
    void *high = (void *) (((uintptr_t) 1 << 40) | 0x1234);

    Kiv_HashEntry *h1 = Create(&table, low);
    Kiv_HashEntry *h2 = Create(&table, high);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(h1->hash, 0x1234u);
    EXPECT_EQ(h2->hash, 0x1234u);
    EXPECT_EQ(Kiv_GetHashKey(&table, h1), low);
    EXPECT_EQ(Kiv_GetHashKey(&table, h2), high);
    EXPECT_EQ(Kiv_FindHashEntry(&table, high), h2);
    EXPECT_EQ(Kiv_FindHashEntry(&table, (void *) 0x1235), nullptr);
    Kiv_DeleteHashTable(&table);
}

TEST(HashTable, RandomisedIndexForOneWordAndArrayKeys)
{
    /*
     * index = ((hash * 1103515245) >> 28) & 3 in a four-bucket table,
     * where plain masking would give hash & 3.
     */

    static int fiveZero[2] = {5, 0};
    // For 0x10 the product modulo 2^32 is 476374736, and shifting it right by 28 gives 1. For 1
    // the shift gives 4, and 4 & 3 = 0. The array {5, 0} hashes to its sum 5, whose shifted
    // product is again 4, so index 0.
    struct {
	int keyType;
	const void *key;
	int index;
    } cases[] = {
	{KIV_ONE_WORD_KEYS, (void *) 0x10, 1},	/* 0x10 & 3 would be 0. */
	{KIV_ONE_WORD_KEYS, (void *) 0x1, 0},	/* 1 & 3 would be 1. */
	{2, fiveZero, 0},			/* 5 & 3 would be 1. */
    };
    for (const auto &c : cases) {
	Kiv_HashTable table;
	Kiv_InitHashTable(&table, c.keyType);
	EXPECT_EQ(BucketOf(&table, Create(&table, c.key)), c.index)
		<< "key type " << c.keyType;
	Kiv_DeleteHashTable(&table);
    }
}

TEST(HashTable, CustomPointerKeysWithDefaultOperations)
{
    /*
     * No procedures: string hash of the key's bytes, pointer equality, an
     * entry holding the key pointer.
     */

    Kiv_HashTable table;
    Kiv_InitCustomHashTable(&table, KIV_CUSTOM_PTR_KEYS, &bareType);
    // Separate arrays with equal text hash alike, 971 for both, but are different keys because
    // only their addresses are compared.
    char key1[] = "ab";
    char key2[] = "ab";

    Kiv_HashEntry *h1 = Create(&table, key1);
    Kiv_HashEntry *h2 = Create(&table, key2);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(h1->hash, 971u);
    EXPECT_EQ(Kiv_GetHashKey(&table, h1), (void *) key1);
    EXPECT_EQ(Kiv_FindHashEntry(&table, key2), h2);
    Kiv_DeleteHashTable(&table);
}

TEST(HashTable, CustomFreeProcReleasesEveryEntry)
{
    struct {
	const Kiv_HashKeyType *typePtr;
	int entries;
	int bucketCount;
    } cases[] = {
	{&oneChainType, 5, 4},
	{&systemStringType, 60, 64},		/* Grows through the system. */
    };
    for (const auto &c : cases) {
	// The counter is shared by all tests here, so each case starts it from zero.
	freedEntries = 0;
	Kiv_HashTable table;
	Kiv_InitCustomHashTable(&table, KIV_CUSTOM_TYPE_KEYS, c.typePtr);
	for (int i = 0; i < c.entries; i++) {
	    Create(&table, std::to_string(i).c_str());
	}
	EXPECT_EQ(table.bucketCount, c.bucketCount);
	// One deletion must free exactly one entry at once. Deleting the table later frees the others,
	// which brings the counter to the number created and shows that nothing is freed twice.
	Kiv_DeleteHashEntry(Kiv_FindHashEntry(&table, "1"));
	EXPECT_EQ(freedEntries, 1);
	for (int i = 0; i < c.entries; i++) {
	    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(&table,
		    std::to_string(i).c_str());
	    EXPECT_EQ(hPtr == NULL, i == 1) << i;
	}
	Kiv_DeleteHashTable(&table);
	EXPECT_EQ(freedEntries, c.entries);
    }
}

TEST(HashTable, ValueKeysUseStringFormAndHoldAReference)
{
    /*
     * Two distinct integer values 12 have no string form yet; both hash
     * as "12" (49 * 9 + 50) and are one key.
     */

    Kiv_HashTable table;
    Kiv_InitObjHashTable(&table);
    Kiv_Obj *key1 = Kiv_NewIntObj(12);
    Kiv_Obj *key2 = Kiv_NewIntObj(12);
    Kiv_Obj *other = Kiv_NewIntObj(21);
    Kiv_Obj *empty = Kiv_NewObj();
    for (Kiv_Obj *objPtr : {key1, key2, other, empty}) {
	Kiv_IncrRefCount(objPtr);
    }

    Kiv_HashEntry *hPtr = Create(&table, key1);
    EXPECT_EQ(hPtr->hash, 491u);
    // One reference belongs to the test and one to the table. Finding the entry through key2 takes
    // no reference to key2, whose count stays at 1.
    EXPECT_EQ(key1->refCount, 2);
    EXPECT_EQ(Kiv_GetHashKey(&table, hPtr), (void *) key1);
    EXPECT_EQ(Kiv_FindHashEntry(&table, key2), hPtr);
    EXPECT_EQ(Create(&table, key2, 0), hPtr);
    EXPECT_EQ(key2->refCount, 1);
    EXPECT_EQ(Kiv_FindHashEntry(&table, other), nullptr);
    EXPECT_EQ(Create(&table, empty)->hash, 0u);

    Kiv_DeleteHashEntry(hPtr);
    EXPECT_EQ(key1->refCount, 1);
    EXPECT_EQ(Kiv_FindHashEntry(&table, key2), nullptr);

    // After the deletion the table no longer knows "12", so key2 itself becomes the stored key and
    // gains a reference. Deleting the table must give it back, as it must for the empty value.
    Create(&table, key2);
    EXPECT_EQ(key2->refCount, 2);
    Kiv_DeleteHashTable(&table);
    EXPECT_EQ(key2->refCount, 1);
    EXPECT_EQ(empty->refCount, 1);
    for (Kiv_Obj *objPtr : {key1, key2, other, empty}) {
	Kiv_DecrRefCount(objPtr);
    }
}

TEST(HashTableDeathTest, DeletedTableStopsTheProcess)
{
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    Create(&table, "a");
    Kiv_DeleteHashTable(&table);
    int isNew;
    // The table structure is a local variable and still readable after deletion. What stops the
    // process is the state that the deletion left in it.
    EXPECT_DEATH(Kiv_FindHashEntry(&table, "a"),
	    "called Kiv_FindHashEntry on deleted table");
    EXPECT_DEATH(Kiv_CreateHashEntry(&table, "a", &isNew),
	    "called Kiv_CreateHashEntry on deleted table");
}

TEST(HashTableDeathTest, EntryMissingFromItsChainStopsTheProcess)
{
    Kiv_HashTable table;
    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    Kiv_HashEntry *hPtr = Create(&table, "a");	/* Bucket 97 & 3 = 1. */
    // Deletion picks the chain from the stored hash: 98 & 3 = 2, while the entry is linked in
    // bucket 1.
    hPtr->hash++;				/* Now looked for in 2. */
    EXPECT_DEATH(Kiv_DeleteHashEntry(hPtr),
	    "malformed bucket chain in Kiv_DeleteHashEntry");
    // The process that died was a forked child, so here the entry is still linked. Its hash is
    // restored before the table is deleted normally.
    hPtr->hash--;
    Kiv_DeleteHashTable(&table);
}

} // namespace
