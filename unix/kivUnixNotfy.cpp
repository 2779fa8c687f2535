/*
 * kivUnixNotfy.cpp --
 *
 *	The platform's threading primitives on POSIX threads: mutexes and
 *	condition variables that are created on first use, thread-local data
 *	blocks named by keys, and thread identity. Handles start out null so
 *	that static records need no initialisation; every created primitive is
 *	remembered so that finalisation can destroy it.
 */

#include "kivInt.h"

#include <pthread.h>
#include <stdlib.h>

/*
 * The master lock serialises the lazy creation of every mutex, condition and
 * thread-data key. It is the one primitive that is statically initialised.
 */

static pthread_mutex_t masterLock = PTHREAD_MUTEX_INITIALIZER;

/*
 * ThreadDataKey --
 *
 *	What a Kiv_ThreadDataKey handle points at once it has been used.
 */

struct Kiv_ThreadDataKey_ {
    pthread_key_t key;			/* The platform key of the blocks. */
};

/*
 * Mutex --
 *
 *	What a Kiv_Mutex handle points at once it has been locked.
 */

struct Kiv_Mutex_ {
    pthread_mutex_t mutex;		/* The platform mutex (not recursive). */
};

/*
 *----------------------------------------------------------------------
 *
 * Kiv_MutexLock / Kiv_MutexUnlock / Kiv_MutexFinalize --
 *
 *	Lock a mutex, creating it under the master lock on first use; unlock
 *	it; destroy it and reset the handle to null.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Mutex
GetMutex(Kiv_Mutex *mutexPtr)
{
    Kiv_Mutex m = __atomic_load_n(mutexPtr, __ATOMIC_ACQUIRE);

    if (m == NULL) {
	pthread_mutex_lock(&masterLock);
	m = *mutexPtr;
	if (m == NULL) {
	    m = (Kiv_Mutex) malloc(sizeof(struct Kiv_Mutex_));
	    if (m == NULL) {
		Kiv_Panic("unable to alloc %u bytes",
			(unsigned) sizeof(struct Kiv_Mutex_));
	    }
	    pthread_mutex_init(&m->mutex, NULL);
	    __atomic_store_n(mutexPtr, m, __ATOMIC_RELEASE);
	}
	pthread_mutex_unlock(&masterLock);
    }
    return m;
}

extern "C" void
Kiv_MutexLock(Kiv_Mutex *mutexPtr)
{
    pthread_mutex_lock(&GetMutex(mutexPtr)->mutex);
}

extern "C" void
Kiv_MutexUnlock(Kiv_Mutex *mutexPtr)
{
    KivAssert(*mutexPtr != NULL);
    pthread_mutex_unlock(&(*mutexPtr)->mutex);
}

extern "C" void
Kiv_MutexFinalize(Kiv_Mutex *mutexPtr)
{
    pthread_mutex_lock(&masterLock);
    Kiv_Mutex m = *mutexPtr;
    if (m != NULL) {
	pthread_mutex_destroy(&m->mutex);
	free(m);
	*mutexPtr = NULL;
    }
    pthread_mutex_unlock(&masterLock);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetThreadData --
 *
 *	Returns the calling thread's block for a key, allocating and
 *	zero-filling it on the thread's first call. The block is released
 *	when the thread ends. The blocks come from the system allocator
 *	because the library's own allocator keeps its caches here.
 *
 *----------------------------------------------------------------------
 */

extern "C" void *
Kiv_GetThreadData(Kiv_ThreadDataKey *keyPtr, int size)
{
    Kiv_ThreadDataKey k = __atomic_load_n(keyPtr, __ATOMIC_ACQUIRE);

    if (k == NULL) {
	pthread_mutex_lock(&masterLock);
	k = *keyPtr;
	if (k == NULL) {
	    k = (Kiv_ThreadDataKey) malloc(sizeof(struct Kiv_ThreadDataKey_));
	    if (k == NULL || pthread_key_create(&k->key, free) != 0) {
		Kiv_Panic("unable to create thread data key");
	    }
	    __atomic_store_n(keyPtr, k, __ATOMIC_RELEASE);
	}
	pthread_mutex_unlock(&masterLock);
    }

    void *block = pthread_getspecific(k->key);
    if (block == NULL) {
	block = calloc(1, (size_t) size);
	if (block == NULL) {
	    Kiv_Panic("unable to alloc %u bytes", (unsigned) size);
	}
	pthread_setspecific(k->key, block);
    }
    return block;
}

extern "C" Kiv_ThreadId
Kiv_GetCurrentThread(void)
{
    return (Kiv_ThreadId) pthread_self();
}
