/*
 * kivThreadAlloc.cpp --
 *
 *	The library's memory allocator. Small blocks come from per-thread
 *	caches of ten size classes (32 to 16384 bytes, header included), so
 *	the common allocate and free take no lock and make no system call.
 *	A thread that frees more blocks of a class than it may keep hands a
 *	batch to one process-wide shared cache, each of whose classes has its
 *	own mutex, and a thread that runs dry takes a batch back from there;
 *	that is how memory allocated in one thread and freed in another
 *	returns to circulation. Larger requests go to the system allocator.
 *
 *	Value records (Kiv_Obj) have caches of their own, filled in batches
 *	of 800 records and trimmed to a shared list.
 *
 *	When KIV_SANITIZE_MEMORY is defined the public entry points pass
 *	straight to the system allocator, so that a memory checker sees every
 *	block; the caching paths stay compiled and reachable as KivpAlloc,
 *	KivpFree, KivpRealloc, KivpAllocObj and KivpFreeObj.
 */

#include "kivInt.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

/*
 * Size classes: block i is MIN_BLOCK << i bytes. A request is served from
 * a class when it fits together with its header.
 */

static constexpr int NBUCKETS = 10;
static constexpr size_t MIN_BLOCK = 32;
static constexpr size_t MAX_BLOCK = MIN_BLOCK << (NBUCKETS - 1);
static constexpr unsigned char SYSTEM_BUCKET = NBUCKETS;
static constexpr unsigned char MAGIC = 0xEF;

/*
 * Value-record batches: records are obtained this many at a time, and a
 * thread's list is trimmed by a batch when it grows past the limit.
 */

static constexpr int OBJS_PER_BATCH = 800;
static constexpr int OBJS_MAX_FREE = 1200;

/*
 * Block --
 *
 *	The 16-byte header in front of every block. While the block is free
 *	the first word links it into a free list; while it is assigned the
 *	first four bytes are the tag.
 */

struct Block {
    union {
	Block *next;			/* Next free block (while free). */
	struct {
	    unsigned char magic1;	/* MAGIC (while assigned). */
	    unsigned char bucket;	/* Size class, or SYSTEM_BUCKET for a
					 * block from the system allocator. */
	    unsigned char unused;	/* Zero. */
	    unsigned char magic2;	/* MAGIC (while assigned). */
	} tag;
    } u;
    uint32_t reqSize;			/* Bytes the caller asked for. */
    uint32_t padding;			/* Keeps the memory 16-byte aligned. */
};

static_assert(sizeof(Block) == 16, "block header must be 16 bytes");

/*
 * Bucket --
 *
 *	One size class of a cache: its free list and counters. The counters
 *	of a thread's cache change without a lock; those of the shared cache
 *	under the class's mutex.
 */

struct Bucket {
    Block *firstPtr;			/* Free blocks of this class. */
    long numFree;			/* Length of the free list. */
    long numRemoves;			/* Blocks assigned from the list. */
    long numInserts;			/* Blocks freed onto the list. */
    long totalAssigned;			/* Requested bytes ever assigned. */
    long numGetLocks;			/* Shared-class locks taken to fetch
					 * blocks. */
    long numPutLocks;			/* Shared-class locks taken to hand
					 * blocks back. */
};

/*
 * Cache --
 *
 *	A thread's cache, found through thread-specific data and linked into
 *	the process-wide list; the shared cache has the same shape (its
 *	nextPtr and owner unused, its value records under objLock).
 */

struct Cache {
    Cache *nextPtr;			/* Next thread cache in the list. */
    Kiv_ThreadId owner;			/* The thread using this cache. */
    Kiv_Obj *firstObjPtr;		/* Free value records. */
    long numObjects;			/* Length of that list. */
    size_t totalSystem;			/* Bytes ever requested from the
					 * system for large blocks. */
    Bucket buckets[NBUCKETS];		/* The size classes. */
};

static Cache sharedCache;		/* Surplus blocks and records of
					 * every thread. */
static Cache *firstCachePtr;		/* The thread caches (listLock). */
static Kiv_Mutex bucketLocks[NBUCKETS];	/* One per shared size class. */
static Kiv_Mutex listLock;		/* Guards firstCachePtr. */
static Kiv_Mutex objLock;		/* Guards the shared value records. */

static pthread_key_t cacheKey;		/* A thread's cache; its destructor
					 * runs KivFreeAllocCache. */
static pthread_once_t cacheKeyOnce = PTHREAD_ONCE_INIT;

/*
 *----------------------------------------------------------------------
 *
 * BlockSize / MaxBlocks / NumMove --
 *
 *	Per class: block size; free blocks a thread may keep (512 down to
 *	1); blocks moved to or from the shared cache at a time (256 down to
 *	2, and 1 for the largest class).
 *
 *----------------------------------------------------------------------
 */

static constexpr size_t
BlockSize(int bucket)
{
    return MIN_BLOCK << bucket;
}

static constexpr long
MaxBlocks(int bucket)
{
    return 1L << (NBUCKETS - 1 - bucket);
}

static constexpr long
NumMove(int bucket)
{
    return bucket < NBUCKETS - 1 ? 1L << (NBUCKETS - 2 - bucket) : 1;
}

/*
 *----------------------------------------------------------------------
 *
 * BucketFor --
 *
 *	The smallest class whose blocks hold need bytes (header included;
 *	need <= MAX_BLOCK).
 *
 *----------------------------------------------------------------------
 */

static inline int
BucketFor(size_t need)
{
    KivAssert(need <= MAX_BLOCK);
    if (need <= MIN_BLOCK) {
	return 0;
    }
    return (int) std::bit_width(need - 1) - std::countr_zero(MIN_BLOCK);
}

/*
 *----------------------------------------------------------------------
 *
 * GetNext / SetNext / MoveNodes --
 *
 *	Free lists of blocks are linked through the header, free lists of
 *	value records through the first internal word. MoveNodes moves the
 *	first n nodes of one list to the front of another.
 *
 *----------------------------------------------------------------------
 */

static inline Block *
GetNext(Block *blockPtr)
{
    return blockPtr->u.next;
}

static inline void
SetNext(Block *blockPtr, Block *nextPtr)
{
    blockPtr->u.next = nextPtr;
}

static inline Kiv_Obj *
GetNext(Kiv_Obj *objPtr)
{
    return (Kiv_Obj *) objPtr->internalRep.otherValuePtr;
}

static inline void
SetNext(Kiv_Obj *objPtr, Kiv_Obj *nextPtr)
{
    objPtr->internalRep.otherValuePtr = nextPtr;
}

template <typename Node>
static void
MoveNodes(Node **fromPtr, Node **toPtr, long n)
{
    if (n <= 0) {
	return;
    }
    Node *firstPtr = *fromPtr;
    Node *lastPtr = firstPtr;
    for (long i = 1; i < n; i++) {
	lastPtr = GetNext(lastPtr);
    }
    *fromPtr = GetNext(lastPtr);
    SetNext(lastPtr, *toPtr);
    *toPtr = firstPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * GetCache --
 *
 *	The calling thread's cache, created and linked into the process
 *	list on first use.
 *
 *----------------------------------------------------------------------
 */

static void
CreateCacheKey(void)
{
    if (pthread_key_create(&cacheKey, KivFreeAllocCache) != 0) {
	Kiv_Panic("alloc: could not allocate new cache");
    }
}

static Cache *
NewCache(void)
{
    Cache *cachePtr = (Cache *) calloc(1, sizeof(Cache));

    if (cachePtr == NULL) {
	Kiv_Panic("alloc: could not allocate new cache");
    }
    cachePtr->owner = Kiv_GetCurrentThread();
    Kiv_MutexLock(&listLock);
    cachePtr->nextPtr = firstCachePtr;
    firstCachePtr = cachePtr;
    Kiv_MutexUnlock(&listLock);
    pthread_setspecific(cacheKey, cachePtr);
    return cachePtr;
}

/*
 * The calling thread's cache, also kept in a thread-local pointer so that
 * the allocation paths find it without a call; the key only arranges the
 * release of the cache when the thread ends.
 */

static thread_local Cache *threadCache [[gnu::tls_model("initial-exec")]];

static Cache *
FindCache(void)
{
    pthread_once(&cacheKeyOnce, CreateCacheKey);
    Cache *cachePtr = (Cache *) pthread_getspecific(cacheKey);
    threadCache = cachePtr != NULL ? cachePtr : NewCache();
    return threadCache;
}

static inline Cache *
GetCache(void)
{
    Cache *cachePtr = threadCache;
    return __builtin_expect(cachePtr != NULL, 1) ? cachePtr : FindCache();
}

/*
 *----------------------------------------------------------------------
 *
 * TagBlock / CheckBlock --
 *
 *	Write the header of a block being assigned and return the memory
 *	after it; find and verify the header of memory being freed or
 *	resized.
 *
 *----------------------------------------------------------------------
 */

static inline char *
TagBlock(Block *blockPtr, int bucket, unsigned int size)
{
    blockPtr->u.tag.magic1 = MAGIC;
    blockPtr->u.tag.bucket = (unsigned char) bucket;
    blockPtr->u.tag.unused = 0;
    blockPtr->u.tag.magic2 = MAGIC;
    blockPtr->reqSize = size;
    return (char *) (blockPtr + 1);
}

static inline Block *
CheckBlock(char *ptr)
{
    Block *blockPtr = (Block *) ptr - 1;

    if (blockPtr->u.tag.magic1 != MAGIC || blockPtr->u.tag.magic2 != MAGIC
	    || blockPtr->u.tag.bucket > SYSTEM_BUCKET) {
	Kiv_Panic("alloc: invalid block: %p: %x %x", (void *) blockPtr,
		blockPtr->u.tag.magic1, blockPtr->u.tag.magic2);
    }
    return blockPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * PutBlocks --
 *
 *	Moves the first n free blocks of a thread's class to the shared
 *	cache.
 *
 *----------------------------------------------------------------------
 */

static void
PutBlocks(Cache *cachePtr, int bucket, long n)
{
    Bucket *bucketPtr = &cachePtr->buckets[bucket];
    Bucket *sharedPtr = &sharedCache.buckets[bucket];

    KivAssert(n <= bucketPtr->numFree);
    Kiv_MutexLock(&bucketLocks[bucket]);
    MoveNodes(&bucketPtr->firstPtr, &sharedPtr->firstPtr, n);
    sharedPtr->numFree += n;
    sharedPtr->numPutLocks++;
    Kiv_MutexUnlock(&bucketLocks[bucket]);
    bucketPtr->numFree -= n;
    bucketPtr->numPutLocks++;
}

/*
 *----------------------------------------------------------------------
 *
 * GetBlocks --
 *
 *	Refills an empty class of a thread's cache: first a batch from the
 *	shared cache; else a free block of the largest larger class of this
 *	cache, or failing that MAX_BLOCK bytes from the system, cut into
 *	blocks of this class. Returns false when the system has no memory.
 *
 *----------------------------------------------------------------------
 */

static bool
GetBlocks(Cache *cachePtr, int bucket)
{
    Bucket *bucketPtr = &cachePtr->buckets[bucket];
    Bucket *sharedPtr = &sharedCache.buckets[bucket];

    KivAssert(bucketPtr->firstPtr == NULL && bucketPtr->numFree == 0);
    Kiv_MutexLock(&bucketLocks[bucket]);
    long n = sharedPtr->numFree < NumMove(bucket)
	    ? sharedPtr->numFree : NumMove(bucket);
    MoveNodes(&sharedPtr->firstPtr, &bucketPtr->firstPtr, n);
    sharedPtr->numFree -= n;
    sharedPtr->numGetLocks++;
    Kiv_MutexUnlock(&bucketLocks[bucket]);
    bucketPtr->numGetLocks++;
    if (n > 0) {
	bucketPtr->numFree = n;
	return true;
    }

    Block *bigPtr = NULL;
    size_t bigSize = MAX_BLOCK;
    for (int i = NBUCKETS - 1; i > bucket; i--) {
	Bucket *largerPtr = &cachePtr->buckets[i];
	if (largerPtr->firstPtr != NULL) {
	    bigPtr = largerPtr->firstPtr;
	    largerPtr->firstPtr = GetNext(bigPtr);
	    largerPtr->numFree--;
	    bigSize = BlockSize(i);
	    break;
	}
    }
    if (bigPtr == NULL) {
	bigPtr = (Block *) malloc(MAX_BLOCK);
	if (bigPtr == NULL) {
	    return false;
	}
    }

    size_t size = BlockSize(bucket);
    long count = (long) (bigSize / size);
    char *base = (char *) bigPtr;
    for (long i = 0; i < count; i++) {
	Block *blockPtr = (Block *) (base + i * size);
	SetNext(blockPtr, i + 1 < count ? (Block *) (base + (i + 1) * size)
		: NULL);
    }
    bucketPtr->firstPtr = bigPtr;
    bucketPtr->numFree = count;
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * KivpAlloc --
 *
 *	Assigns a block of at least size bytes from the thread's cache, or
 *	from the system when size plus the header exceeds the largest class.
 *	Returns NULL when no memory is left.
 *
 *----------------------------------------------------------------------
 */

char *
KivpAlloc(unsigned int size)
{
    Cache *cachePtr = GetCache();
    size_t need = (size_t) size + sizeof(Block);

    if (need > MAX_BLOCK) {
	Block *blockPtr = (Block *) malloc(need);
	if (blockPtr == NULL) {
	    return NULL;
	}
	cachePtr->totalSystem += need;
	return TagBlock(blockPtr, SYSTEM_BUCKET, size);
    }

    int bucket = BucketFor(need);
    Bucket *bucketPtr = &cachePtr->buckets[bucket];
    if (bucketPtr->firstPtr == NULL && !GetBlocks(cachePtr, bucket)) {
	return NULL;
    }
    Block *blockPtr = bucketPtr->firstPtr;
    bucketPtr->firstPtr = GetNext(blockPtr);
    bucketPtr->numFree--;
    bucketPtr->numRemoves++;
    bucketPtr->totalAssigned += size;
    return TagBlock(blockPtr, bucket, size);
}

/*
 *----------------------------------------------------------------------
 *
 * KivpFree --
 *
 *	Returns a block to the thread's cache (or a large block to the
 *	system); a class holding more than it may keep sends a batch to the
 *	shared cache. NULL is ignored.
 *
 *----------------------------------------------------------------------
 */

void
KivpFree(char *ptr)
{
    if (ptr == NULL) {
	return;
    }
    Block *blockPtr = CheckBlock(ptr);
    int bucket = blockPtr->u.tag.bucket;
    if (bucket == SYSTEM_BUCKET) {
	free(blockPtr);
	return;
    }

    Cache *cachePtr = GetCache();
    Bucket *bucketPtr = &cachePtr->buckets[bucket];
    SetNext(blockPtr, bucketPtr->firstPtr);
    bucketPtr->firstPtr = blockPtr;
    bucketPtr->numFree++;
    bucketPtr->numInserts++;
    if (bucketPtr->numFree > MaxBlocks(bucket)) {
	PutBlocks(cachePtr, bucket, NumMove(bucket));
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivpRealloc --
 *
 *	Resizes a block. A class block stays in place while the new size
 *	still belongs to its class; a large block stays with the system
 *	while it stays large. Otherwise the contents move to a new block.
 *	Returns NULL, leaving the old block intact, when no memory is left.
 *
 *----------------------------------------------------------------------
 */

char *
KivpRealloc(char *ptr, unsigned int size)
{
    if (ptr == NULL) {
	return KivpAlloc(size);
    }
    Block *blockPtr = CheckBlock(ptr);
    int bucket = blockPtr->u.tag.bucket;
    size_t need = (size_t) size + sizeof(Block);

    if (bucket != SYSTEM_BUCKET) {
	if (need <= BlockSize(bucket)
		&& (bucket == 0 || need > BlockSize(bucket - 1))) {
	    blockPtr->reqSize = size;
	    return ptr;
	}
    } else if (need > MAX_BLOCK) {
	Block *newPtr = (Block *) realloc(blockPtr, need);
	if (newPtr == NULL) {
	    return NULL;
	}
	GetCache()->totalSystem += need;
	newPtr->reqSize = size;
	return (char *) (newPtr + 1);
    }

    char *newPtr = KivpAlloc(size);
    if (newPtr == NULL) {
	return NULL;
    }
    memcpy(newPtr, ptr, blockPtr->reqSize < size ? blockPtr->reqSize : size);
    KivpFree(ptr);
    return newPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivpAllocObj / KivpFreeObj --
 *
 *	Take a value record from the thread's list, refilling an empty list
 *	with a batch from the shared list or, when that is empty, with a new
 *	batch from the system; give one back, trimming a batch to the shared
 *	list when the thread holds too many.
 *
 *----------------------------------------------------------------------
 */

static void
NewObjBatch(Cache *cachePtr)
{
    Kiv_Obj *batch = (Kiv_Obj *) malloc(OBJS_PER_BATCH * sizeof(Kiv_Obj));

    if (batch == NULL) {
	Kiv_Panic("alloc: could not allocate %d new objects", OBJS_PER_BATCH);
    }
    for (int i = 0; i < OBJS_PER_BATCH; i++) {
	SetNext(&batch[i], i + 1 < OBJS_PER_BATCH ? &batch[i + 1] : NULL);
    }
    cachePtr->firstObjPtr = batch;
    cachePtr->numObjects = OBJS_PER_BATCH;
}

/* Refills a thread's empty list, off the allocation's short path. */
static void __attribute__((noinline))
RefillObjs(Cache *cachePtr)
{
    Kiv_MutexLock(&objLock);
    long n = sharedCache.numObjects < OBJS_PER_BATCH
	    ? sharedCache.numObjects : OBJS_PER_BATCH;
    MoveNodes(&sharedCache.firstObjPtr, &cachePtr->firstObjPtr, n);
    sharedCache.numObjects -= n;
    Kiv_MutexUnlock(&objLock);
    cachePtr->numObjects = n;
    if (n == 0) {
	NewObjBatch(cachePtr);
    }
}

Kiv_Obj *
KivpAllocObj(void)
{
    Cache *cachePtr = GetCache();

    if (cachePtr->firstObjPtr == NULL) [[unlikely]] {
	RefillObjs(cachePtr);
    }
    Kiv_Obj *objPtr = cachePtr->firstObjPtr;
    cachePtr->firstObjPtr = GetNext(objPtr);
    cachePtr->numObjects--;
    return objPtr;
}

static void __attribute__((noinline))
PutObjs(Cache *cachePtr, long n)
{
    Kiv_MutexLock(&objLock);
    MoveNodes(&cachePtr->firstObjPtr, &sharedCache.firstObjPtr, n);
    sharedCache.numObjects += n;
    Kiv_MutexUnlock(&objLock);
    cachePtr->numObjects -= n;
}

void
KivpFreeObj(Kiv_Obj *objPtr)
{
    Cache *cachePtr = GetCache();

    SetNext(objPtr, cachePtr->firstObjPtr);
    cachePtr->firstObjPtr = objPtr;
    cachePtr->numObjects++;
    if (cachePtr->numObjects > OBJS_MAX_FREE) [[unlikely]] {
	PutObjs(cachePtr, OBJS_PER_BATCH);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivThreadAllocObj / KivThreadFreeObj --
 *
 *	The value-record allocator used by the value layer.
 *
 *----------------------------------------------------------------------
 */

Kiv_Obj *
KivThreadAllocObj(void)
{
#ifdef KIV_SANITIZE_MEMORY
    Kiv_Obj *objPtr = (Kiv_Obj *) malloc(sizeof(Kiv_Obj));
    if (objPtr == NULL) {
	Kiv_Panic("alloc: could not allocate %d new objects", 1);
    }
    return objPtr;
#else
    return KivpAllocObj();
#endif
}

void
KivThreadFreeObj(Kiv_Obj *objPtr)
{
#ifdef KIV_SANITIZE_MEMORY
    free(objPtr);
#else
    KivpFreeObj(objPtr);
#endif
}

/*
 *----------------------------------------------------------------------
 *
 * KivFreeAllocCache --
 *
 *	Runs when a thread ends (the destructor of the cache key): its free
 *	blocks and value records go to the shared cache, and the cache is
 *	unlinked and freed.
 *
 *----------------------------------------------------------------------
 */

void
KivFreeAllocCache(void *cachePtr)
{
    Cache *deadPtr = (Cache *) cachePtr;

    if (threadCache == deadPtr) {
	threadCache = NULL;
    }

    for (int bucket = 0; bucket < NBUCKETS; bucket++) {
	if (deadPtr->buckets[bucket].numFree > 0) {
	    PutBlocks(deadPtr, bucket, deadPtr->buckets[bucket].numFree);
	}
    }
    if (deadPtr->numObjects > 0) {
	PutObjs(deadPtr, deadPtr->numObjects);
    }

    Kiv_MutexLock(&listLock);
    Cache **linkPtr = &firstCachePtr;
    while (*linkPtr != deadPtr) {
	KivAssert(*linkPtr != NULL);
	linkPtr = &(*linkPtr)->nextPtr;
    }
    *linkPtr = deadPtr->nextPtr;
    Kiv_MutexUnlock(&listLock);
    free(deadPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivFinalizeThreadAlloc --
 *
 *	Releases the allocator's mutexes at library finalisation. They are
 *	created again should the allocator be used afterwards.
 *
 *----------------------------------------------------------------------
 */

void
KivFinalizeThreadAlloc(void)
{
    for (int bucket = 0; bucket < NBUCKETS; bucket++) {
	Kiv_MutexFinalize(&bucketLocks[bucket]);
    }
    Kiv_MutexFinalize(&objLock);
    Kiv_MutexFinalize(&listLock);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetMemoryInfo --
 *
 *	Appends one sublist per cache ("shared", then "thread%p" for each
 *	thread) with one element per class: block size, free blocks,
 *	removals, insertions, bytes assigned, fetch locks and return locks.
 *
 *----------------------------------------------------------------------
 */

static void
AppendCacheInfo(Kiv_DString *dsPtr, const char *name, Cache *cachePtr)
{
    bool shared = (cachePtr == &sharedCache);

    Kiv_DStringStartSublist(dsPtr);
    Kiv_DStringAppendElement(dsPtr, name);
    for (int bucket = 0; bucket < NBUCKETS; bucket++) {
	const Bucket *bucketPtr = &cachePtr->buckets[bucket];
	char buf[8 * 24];

	/*
	 * The element is formatted before appending: appending allocates,
	 * which may need this very class's lock.
	 */

	if (shared) {
	    Kiv_MutexLock(&bucketLocks[bucket]);
	}
	snprintf(buf, sizeof(buf), "%lu %ld %ld %ld %ld %ld %ld",
		(unsigned long) BlockSize(bucket), bucketPtr->numFree,
		bucketPtr->numRemoves, bucketPtr->numInserts,
		bucketPtr->totalAssigned, bucketPtr->numGetLocks,
		bucketPtr->numPutLocks);
	if (shared) {
	    Kiv_MutexUnlock(&bucketLocks[bucket]);
	}
	Kiv_DStringAppendElement(dsPtr, buf);
    }
    Kiv_DStringEndSublist(dsPtr);
}

extern "C" void
Kiv_GetMemoryInfo(Kiv_DString *dsPtr)
{
    /*
     * The caller's cache must exist before listLock is held: appending may
     * allocate, and creating a cache takes listLock.
     */

    GetCache();
    AppendCacheInfo(dsPtr, "shared", &sharedCache);
    Kiv_MutexLock(&listLock);
    for (Cache *cachePtr = firstCachePtr; cachePtr != NULL;
	    cachePtr = cachePtr->nextPtr) {
	char name[32];
	snprintf(name, sizeof(name), "thread%p", (void *) cachePtr->owner);
	AppendCacheInfo(dsPtr, name, cachePtr);
    }
    Kiv_MutexUnlock(&listLock);
}

/*
 *----------------------------------------------------------------------
 *
 * AllocMemory / FreeMemory / ReallocMemory --
 *
 *	The allocator behind the public entry points: the caches, or the
 *	system allocator when memory is being checked (a zero size then
 *	still yields a block, as from the caches).
 *
 *----------------------------------------------------------------------
 */

static inline char *
AllocMemory(unsigned int size)
{
#ifdef KIV_SANITIZE_MEMORY
    return (char *) malloc(size > 0 ? size : 1);
#else
    return KivpAlloc(size);
#endif
}

static inline void
FreeMemory(char *ptr)
{
#ifdef KIV_SANITIZE_MEMORY
    free(ptr);
#else
    KivpFree(ptr);
#endif
}

static inline char *
ReallocMemory(char *ptr, unsigned int size)
{
#ifdef KIV_SANITIZE_MEMORY
    return (char *) realloc(ptr, size > 0 ? size : 1);
#else
    return KivpRealloc(ptr, size);
#endif
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_Alloc / Kiv_Realloc / Kiv_Free and their attempt forms --
 *
 *	The library's allocation interface. The plain forms stop the process
 *	when no memory is left; the attempt forms return NULL.
 *
 *----------------------------------------------------------------------
 */

extern "C" char *
Kiv_Alloc(unsigned int size)
{
    char *result = AllocMemory(size);

    if (result == NULL && size > 0) {
	Kiv_Panic("unable to alloc %u bytes", size);
    }
    return result;
}

extern "C" char *
Kiv_Realloc(char *ptr, unsigned int size)
{
    char *result = ReallocMemory(ptr, size);

    if (result == NULL && size > 0) {
	Kiv_Panic("unable to realloc %u bytes", size);
    }
    return result;
}

extern "C" void
Kiv_Free(char *ptr)
{
    FreeMemory(ptr);
}

extern "C" char *
Kiv_AttemptAlloc(unsigned int size)
{
    return AllocMemory(size);
}

extern "C" char *
Kiv_AttemptRealloc(char *ptr, unsigned int size)
{
    return ReallocMemory(ptr, size);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_DbCkalloc / Kiv_DbCkrealloc / Kiv_DbCkfree and attempt forms --
 *
 *	The same allocator for callers that pass their source position,
 *	which a failure reports (after flushing standard output).
 *
 *----------------------------------------------------------------------
 */

extern "C" char *
Kiv_DbCkalloc(unsigned int size, const char *file, int line)
{
    char *result = AllocMemory(size);

    if (result == NULL && size > 0) {
	fflush(stdout);
	Kiv_Panic("unable to alloc %u bytes, %s line %d", size, file, line);
    }
    return result;
}

extern "C" char *
Kiv_DbCkrealloc(char *ptr, unsigned int size, const char *file, int line)
{
    char *result = ReallocMemory(ptr, size);

    if (result == NULL && size > 0) {
	fflush(stdout);
	Kiv_Panic("unable to realloc %u bytes, %s line %d", size, file, line);
    }
    return result;
}

extern "C" void
Kiv_DbCkfree(char *ptr, const char *, int)
{
    FreeMemory(ptr);
}

extern "C" char *
Kiv_AttemptDbCkalloc(unsigned int size, const char *, int)
{
    return AllocMemory(size);
}

extern "C" char *
Kiv_AttemptDbCkrealloc(char *ptr, unsigned int size, const char *, int)
{
    return ReallocMemory(ptr, size);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_InitMemory / Kiv_ValidateAllMemory / Kiv_DumpActiveMemory --
 *
 *	Hooks of a memory debugger, which this library does not compile in.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_InitMemory(Kiv_Interp *)
{
}

extern "C" void
Kiv_ValidateAllMemory(const char *, int)
{
}

extern "C" int
Kiv_DumpActiveMemory(const char *)
{
    return 0;
}
