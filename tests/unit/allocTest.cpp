/*
 * allocTest.cpp --
 *
 *	Tests of the allocator: size classes and block headers, resizing in
 *	place, the public entry points and their stops, the memory report,
 *	and blocks and value records travelling between threads through the
 *	shared cache. The caching paths are exercised through KivpAlloc and
 *	friends, which stay caching even where the public entry points pass
 *	straight to the system.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

/*
 * The 16-byte header in front of a block from the caches: the tag in the
 * first word (which links the block while it is free), then the size.
 */

struct Header {
    unsigned char magic1;
    unsigned char bucket;
    unsigned char unused;
    unsigned char magic2;
    uint32_t padding;
    uint32_t reqSize;
};

const Header *
HeaderOf(const char *ptr)
{
    return (const Header *) (ptr - 16);
}

void
Fill(char *ptr, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++) {
	ptr[i] = (char) (i * 7 + 1);
    }
}

bool
Filled(const char *ptr, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++) {
	if (ptr[i] != (char) (i * 7 + 1)) {
	    return false;
	}
    }
    return true;
}

/*
 * The memory report, parsed: cache name to one record per size class.
 */

struct BucketInfo {
    unsigned long blockSize;
    long numFree, numRemoves, numInserts, totalAssigned, getLocks, putLocks;
};

using MemoryInfo = std::map<std::string, std::vector<BucketInfo>>;

MemoryInfo
GetMemoryInfo()
{
    Kiv_DString ds;
    Kiv_DStringInit(&ds);
    Kiv_GetMemoryInfo(&ds);
    std::string text(Kiv_DStringValue(&ds), (size_t) Kiv_DStringLength(&ds));
    Kiv_DStringFree(&ds);

    MemoryInfo info;
    size_t pos = 0;
    while ((pos = text.find('{', pos)) != std::string::npos) {
	size_t nameEnd = text.find(' ', pos);
	std::string name = text.substr(pos + 1, nameEnd - pos - 1);
	std::vector<BucketInfo> &buckets = info[name];
	pos = nameEnd;
	for (int i = 0; i < 10; i++) {
	    pos = text.find('{', pos);
	    BucketInfo b;
	    EXPECT_EQ(sscanf(text.c_str() + pos + 1,
		    "%lu %ld %ld %ld %ld %ld %ld}", &b.blockSize, &b.numFree,
		    &b.numRemoves, &b.numInserts, &b.totalAssigned,
		    &b.getLocks, &b.putLocks), 7) << text;
	    buckets.push_back(b);
	    pos = text.find('}', pos);
	}
	pos = text.find('}', pos + 1);
    }
    return info;
}

std::string
ThisThreadName()
{
    char name[32];
    snprintf(name, sizeof(name), "thread%p", (void *) Kiv_GetCurrentThread());
    return name;
}

TEST(Alloc, RequestsGoToTheSmallestClassThatHoldsThemAndTheHeader)
{
    struct {
	unsigned int size;
	int bucket;
    } cases[] = {
	{0, 0}, {16, 0}, {17, 1}, {48, 1}, {49, 2}, {1000, 5},
	{16368, 9}, {16369, 10}, {100000, 10},
    };
    for (const auto &c : cases) {
	char *ptr = KivpAlloc(c.size);
	ASSERT_NE(ptr, nullptr);
	const Header *h = HeaderOf(ptr);
	EXPECT_EQ(h->magic1, 0xEF) << c.size;
	EXPECT_EQ(h->magic2, 0xEF) << c.size;
	EXPECT_EQ(h->bucket, c.bucket) << c.size;
	EXPECT_EQ(h->reqSize, c.size);
	EXPECT_EQ((uintptr_t) ptr % 16, 0u);
	Fill(ptr, c.size);
	KivpFree(ptr);
    }
}

TEST(Alloc, ReallocStaysInPlaceWhileTheSizeKeepsItsClass)
{
    enum { MOVES, STAYS, EITHER };
    struct {
	unsigned int from, to;
	int where;
	int bucket;
    } cases[] = {
	{100, 112, STAYS, 2},		/* 128 still holds it. */
	{100, 49, STAYS, 2},		/* 65 does not fit 64. */
	{100, 48, MOVES, 1},		/* Would fit the smaller class. */
	{100, 113, MOVES, 3},
	{16369, 20000, EITHER, 10},	/* Stays with the system. */
	{20000, 16368, MOVES, 9},
	{20000, 100, MOVES, 2},
	{10, 16369, MOVES, 10},
    };
    for (const auto &c : cases) {
	char *ptr = KivpAlloc(c.from);
	Fill(ptr, c.from);
	char *newPtr = KivpRealloc(ptr, c.to);
	ASSERT_NE(newPtr, nullptr);
	if (c.where != EITHER) {
	    EXPECT_EQ(newPtr == ptr, c.where == STAYS)
		    << c.from << " -> " << c.to;
	}
	EXPECT_EQ(HeaderOf(newPtr)->bucket, c.bucket) << c.from << " -> " << c.to;
	EXPECT_EQ(HeaderOf(newPtr)->reqSize, c.to);
	EXPECT_TRUE(Filled(newPtr, c.from < c.to ? c.from : c.to));
	KivpFree(newPtr);
    }

    char *ptr = KivpRealloc(NULL, 20);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(HeaderOf(ptr)->bucket, 1);
    KivpFree(ptr);
}

TEST(Alloc, FreedBlockIsReusedFirst)
{
    char *ptr = KivpAlloc(200);
    KivpFree(ptr);
    char *again = KivpAlloc(190);		/* Same class. */
    EXPECT_EQ(again, ptr);
    KivpFree(again);

    Kiv_Obj *objPtr = KivpAllocObj();
    KivpFreeObj(objPtr);
    EXPECT_EQ(KivpAllocObj(), objPtr);
    KivpFreeObj(objPtr);
}

TEST(Alloc, PublicEntryPointsAllocateResizeAndFree)
{
    char *ptr = Kiv_Alloc(0);
    EXPECT_NE(ptr, nullptr);
    Kiv_Free(ptr);
    Kiv_Free(NULL);
    KivpFree(NULL);

    ptr = Kiv_Alloc(40);
    Fill(ptr, 40);
    ptr = Kiv_Realloc(ptr, 30000);
    EXPECT_TRUE(Filled(ptr, 40));
    Fill(ptr, 30000);
    ptr = Kiv_AttemptRealloc(ptr, 10);
    EXPECT_TRUE(Filled(ptr, 10));
    Kiv_Free(ptr);

    ptr = Kiv_DbCkalloc(64, __FILE__, __LINE__);
    Fill(ptr, 64);
    ptr = Kiv_DbCkrealloc(ptr, 128, __FILE__, __LINE__);
    EXPECT_TRUE(Filled(ptr, 64));
    Kiv_DbCkfree(ptr, __FILE__, __LINE__);

    ptr = Kiv_AttemptDbCkalloc(8, __FILE__, __LINE__);
    ptr = Kiv_AttemptDbCkrealloc(ptr, 16, __FILE__, __LINE__);
    ASSERT_NE(ptr, nullptr);
    Kiv_Free(ptr);
    ptr = Kiv_AttemptAlloc(8);
    ASSERT_NE(ptr, nullptr);
    Kiv_Free(ptr);

    Kiv_InitMemory(NULL);
    Kiv_ValidateAllMemory(__FILE__, __LINE__);
    EXPECT_EQ(Kiv_DumpActiveMemory("unused"), 0);
}

TEST(AllocDeathTest, FreeingAForeignBlockStops)
{
    alignas(16) static unsigned char zeroed[48];
    alignas(16) static unsigned char badEnd[48] = {0xEF, 1, 0, 0x12};
    alignas(16) static unsigned char badClass[48] = {0xEF, 11, 0, 0xEF};

    EXPECT_DEATH(KivpFree((char *) zeroed + 16),
	    "alloc: invalid block: .*: 0 0");
    EXPECT_DEATH(KivpRealloc((char *) badEnd + 16, 10),
	    "alloc: invalid block: .*: ef 12");
    EXPECT_DEATH(KivpFree((char *) badClass + 16),
	    "alloc: invalid block: .*: ef ef");
}

#ifndef KIV_SANITIZE_MEMORY

/*
 * Without a memory checker the system allocator can be made to fail by
 * limiting the address space of the dying child.
 */

void
LimitMemory()
{
    struct rlimit limit = {(rlim_t) 1 << 29, (rlim_t) 1 << 29};
    setrlimit(RLIMIT_AS, &limit);
}

TEST(AllocDeathTest, ExhaustedMemoryStopsThePlainForms)
{
    const unsigned int huge = 1u << 30;

    EXPECT_DEATH({
	LimitMemory();
	if (Kiv_AttemptAlloc(huge) == NULL) {
	    Kiv_Alloc(huge);
	}
    }, "unable to alloc 1073741824 bytes");
    EXPECT_DEATH({
	LimitMemory();
	char *ptr = Kiv_Alloc(10);
	if (Kiv_AttemptRealloc(ptr, huge) == NULL) {
	    Kiv_Realloc(ptr, huge);
	}
    }, "unable to realloc 1073741824 bytes");
    EXPECT_DEATH({
	LimitMemory();
	if (Kiv_AttemptDbCkalloc(huge, "file.c", 7) == NULL) {
	    Kiv_DbCkalloc(huge, "file.c", 7);
	}
    }, "unable to alloc 1073741824 bytes, file.c line 7");
    EXPECT_DEATH({
	LimitMemory();
	char *ptr = Kiv_Alloc(10);
	if (Kiv_AttemptDbCkrealloc(ptr, huge, "file.c", 7) == NULL) {
	    Kiv_DbCkrealloc(ptr, huge, "file.c", 7);
	}
    }, "unable to realloc 1073741824 bytes, file.c line 7");
}

#endif /* KIV_SANITIZE_MEMORY */

TEST(Alloc, MemoryInfoListsTheSharedCacheAndEachThreadCache)
{
    KivpFree(KivpAlloc(1));
    MemoryInfo info = GetMemoryInfo();

    ASSERT_EQ(info.count("shared"), 1u);
    ASSERT_EQ(info.count(ThisThreadName()), 1u);
    for (const auto &[name, buckets] : info) {
	ASSERT_EQ(buckets.size(), 10u) << name;
	for (int i = 0; i < 10; i++) {
	    EXPECT_EQ(buckets[i].blockSize, 32ul << i) << name;
	}
    }
    EXPECT_GE(info[ThisThreadName()][0].numRemoves, 1);
    EXPECT_GE(info[ThisThreadName()][0].numInserts, 1);
}

TEST(Alloc, SurplusBlocksGoToTheSharedCacheInBatches)
{
    MemoryInfo afterAlloc, afterFree, afterExit;
    std::string name;

    std::thread worker([&] {
	name = ThisThreadName();
	std::vector<char *> blocks;
	for (int i = 0; i < 600; i++) {
	    blocks.push_back(KivpAlloc(1));
	}
	afterAlloc = GetMemoryInfo();
	for (char *ptr : blocks) {
	    KivpFree(ptr);
	}
	afterFree = GetMemoryInfo();
    });
    worker.join();
    afterExit = GetMemoryInfo();

    const BucketInfo &mine1 = afterAlloc[name][0];
    const BucketInfo &mine2 = afterFree[name][0];
    long moved = afterFree["shared"][0].numFree
	    - afterAlloc["shared"][0].numFree;

    EXPECT_EQ(mine2.numInserts - mine1.numInserts, 600);
    EXPECT_LE(mine2.numFree, 512);		/* At most 512 kept. */
    EXPECT_EQ(moved, 600 + mine1.numFree - mine2.numFree);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(moved % 256, 0);			/* In batches of 256. */
    EXPECT_EQ(mine2.putLocks - mine1.putLocks, moved / 256);

    /*
     * The ended thread's cache is gone and its blocks are shared.
     */

    EXPECT_EQ(afterExit.count(name), 0u);
    EXPECT_EQ(afterExit["shared"][0].numFree,
	    afterFree["shared"][0].numFree + mine2.numFree);
}

/*
 * RunHandoff --
 *
 *	A first thread allocates count items and frees them all, then either
 *	stays alive or ends; a second thread, starting with an empty cache,
 *	then allocates one item. Returns whether that item is one the first
 *	thread freed.
 */

template <typename Item>
bool
RunHandoff(Item *(*allocProc)(), void (*freeProc)(Item *), int count,
	bool firstEnds)
{
    std::set<Item *> freedByFirst;
    std::promise<void> freed, release;

    std::thread first([&] {
	std::vector<Item *> items;
	for (int i = 0; i < count; i++) {
	    items.push_back(allocProc());
	}
	for (Item *item : items) {
	    freedByFirst.insert(item);
	    freeProc(item);
	}
	freed.set_value();
	if (!firstEnds) {
	    release.get_future().wait();
	}
    });
    freed.get_future().wait();
    if (firstEnds) {
	first.join();
    }

    Item *got = NULL;
    std::thread second([&] {
	got = allocProc();
	freeProc(got);
    });
    second.join();
    if (!firstEnds) {
	release.set_value();
	first.join();
    }
    return freedByFirst.count(got) == 1;
}

char *
AllocSmall()
{
    return KivpAlloc(1);
}

TEST(Alloc, BlocksFreedInOneThreadServeAnother)
{
    /*
     * 600 frees overflow the 512 a thread keeps of the smallest class, so
     * a batch reaches the shared cache while the first thread lives; 100
     * frees do not, and reach it when the thread ends.
     */

    EXPECT_TRUE(RunHandoff<char>(AllocSmall, KivpFree, 600, false));
    EXPECT_TRUE(RunHandoff<char>(AllocSmall, KivpFree, 100, true));
}

TEST(Alloc, ValueRecordsFreedInOneThreadServeAnother)
{
    /*
     * 1300 frees pass the 1200 records a thread keeps, so 800 are trimmed
     * to the shared list while the first thread lives; 100 frees reach it
     * when the thread ends.
     */

    EXPECT_TRUE(RunHandoff<Kiv_Obj>(KivpAllocObj, KivpFreeObj, 1300, false));
    EXPECT_TRUE(RunHandoff<Kiv_Obj>(KivpAllocObj, KivpFreeObj, 100, true));
}

TEST(Alloc, ValueRecordCacheServesLiveValues)
{
    std::vector<Kiv_Obj *> objs;
    for (int i = 0; i < 2000; i++) {
	Kiv_Obj *objPtr = KivThreadAllocObj();
	objPtr->refCount = i;
	objs.push_back(objPtr);
    }
    for (int i = 0; i < 2000; i++) {
	EXPECT_EQ(objs[i]->refCount, i);
    }
    EXPECT_EQ(std::set<Kiv_Obj *>(objs.begin(), objs.end()).size(), 2000u);
    for (Kiv_Obj *objPtr : objs) {
	KivThreadFreeObj(objPtr);
    }
}

} // namespace
