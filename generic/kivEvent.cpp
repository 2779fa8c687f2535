/*
 * kivEvent.cpp --
 *
 *	The library's life cycle: one-time initialisation of the subsystems,
 *	the process exit handlers, Kiv_Exit, and the panic routine through
 *	which the library stops the process on internal inconsistencies.
 */

#include "kivInt.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

/*
 * ExitHandler --
 *
 *	One registered exit procedure; the lists are newest first.
 */

struct ExitHandler {
    Kiv_ExitProc *proc;			/* Called with clientData at exit. */
    ClientData clientData;		/* Its argument. */
    ExitHandler *next;			/* The next older handler. */
};

static int subsystemsInitialized = 0;	/* All subsystems are up. */
static int inExit = 0;			/* Exit handlers have started. */
static pthread_mutex_t initLock = PTHREAD_MUTEX_INITIALIZER;
static Kiv_Mutex exitMutex = NULL;	/* Guards the lists and appExitPtr. */
static ExitHandler *firstExitPtr = NULL;
static void (*appExitPtr)(ClientData) = NULL;
static Kiv_PanicProc *panicProc = NULL;

/* Platform set-up and executable discovery live with the platform code. */
extern "C" void KivpInitPlatform(void);
extern "C" void KivpFindExecutable(const char *argv0);

/*
 *----------------------------------------------------------------------
 *
 * KivInitSubsystems --
 *
 *	Initialises every subsystem once per process; safe to call from any
 *	thread any number of times.
 *
 *----------------------------------------------------------------------
 */

void
KivInitSubsystems(void)
{
    if (inExit) {
	Kiv_Panic("KivInitSubsystems called while exiting");
    }
    if (!__atomic_load_n(&subsystemsInitialized, __ATOMIC_ACQUIRE)) {
	pthread_mutex_lock(&initLock);
	if (!subsystemsInitialized) {
	    KivpInitPlatform();
	    KivInitDoubleConversion();
	    KivInitObjSubsystem();
	    __atomic_store_n(&subsystemsInitialized, 1, __ATOMIC_RELEASE);
	}
	pthread_mutex_unlock(&initLock);
    }
}

extern "C" void
Kiv_FindExecutable(const char *argv0)
{
    KivInitSubsystems();
    KivpFindExecutable(argv0);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_CreateExitHandler / Kiv_DeleteExitHandler --
 *
 *	Register a procedure to run when the process exits, newest first; the
 *	deletion removes the newest registration that matches both words.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_CreateExitHandler(Kiv_ExitProc *proc, ClientData clientData)
{
    ExitHandler *exitPtr = (ExitHandler *) Kiv_Alloc(sizeof(ExitHandler));

    exitPtr->proc = proc;
    exitPtr->clientData = clientData;
    Kiv_MutexLock(&exitMutex);
    exitPtr->next = firstExitPtr;
    firstExitPtr = exitPtr;
    Kiv_MutexUnlock(&exitMutex);
}

extern "C" void
Kiv_DeleteExitHandler(Kiv_ExitProc *proc, ClientData clientData)
{
    Kiv_MutexLock(&exitMutex);
    for (ExitHandler **linkPtr = &firstExitPtr; *linkPtr != NULL;
	    linkPtr = &(*linkPtr)->next) {
	ExitHandler *exitPtr = *linkPtr;
	if (exitPtr->proc == proc && exitPtr->clientData == clientData) {
	    *linkPtr = exitPtr->next;
	    Kiv_Free((char *) exitPtr);
	    break;
	}
    }
    Kiv_MutexUnlock(&exitMutex);
}

/*
 * Runs the process exit handlers; the mutex is never held while a handler
 * runs, so a handler may register another, which runs in the same pass.
 */

static void
RunExitHandlers(void)
{
    Kiv_MutexLock(&exitMutex);
    inExit = 1;
    while (firstExitPtr != NULL) {
	ExitHandler *exitPtr = firstExitPtr;
	firstExitPtr = exitPtr->next;
	Kiv_MutexUnlock(&exitMutex);
	exitPtr->proc(exitPtr->clientData);
	Kiv_Free((char *) exitPtr);
	Kiv_MutexLock(&exitMutex);
    }
    Kiv_MutexUnlock(&exitMutex);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_Exit --
 *
 *	Ends the process: through the application exit procedure when one is
 *	installed, otherwise after the exit handlers have run.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_Exit(int status)
{
    Kiv_MutexLock(&exitMutex);
    void (*appExit)(ClientData) = appExitPtr;
    Kiv_MutexUnlock(&exitMutex);

    if (appExit != NULL) {
	appExit((ClientData) (intptr_t) status);
	Kiv_Panic("AppExitProc returned unexpectedly");
    }
    RunExitHandlers();
    fflush(stdout);
    exit(status);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_Panic / Kiv_PanicVA / Kiv_SetPanicProc --
 *
 *	Report an internal inconsistency and stop the process. An installed
 *	panic procedure receives the format and the first eight argument
 *	words; otherwise the message goes to standard error and the process
 *	aborts.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_PanicVA(const char *format, va_list argList)
{
    if (panicProc != NULL) {
	void *arg[8];
	for (int i = 0; i < 8; i++) {
	    arg[i] = va_arg(argList, void *);
	}
	panicProc(format, arg[0], arg[1], arg[2], arg[3], arg[4], arg[5],
		arg[6], arg[7]);
    } else {
	vfprintf(stderr, format, argList);
	fputc('\n', stderr);
	fflush(stderr);
    }
    abort();
}

extern "C" void
Kiv_Panic(const char *format, ...)
{
    va_list argList;

    va_start(argList, format);
    Kiv_PanicVA(format, argList);
}

extern "C" void
Kiv_SetPanicProc(Kiv_PanicProc *proc)
{
    panicProc = proc;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_Init --
 *
 *	Interim: finding and sourcing the script library's "init.kiv" needs
 *	procedures and the filesystem commands; until they exist the start-up
 *	succeeds without a script library.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Kiv_Init(Kiv_Interp *)
{
    return KIV_OK;
}
