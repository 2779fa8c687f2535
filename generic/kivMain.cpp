/*
 * kivMain.cpp --
 *
 *	The library's main routine, which turns any program into a shell:
 *	it keeps the script-visible variables that describe the command line,
 *	runs one script file or reads commands interactively from standard
 *	input (collecting a command over several lines until it is complete),
 *	prints results and errors, and ends the process through the "exit"
 *	command so that a script-level replacement of it takes effect.
 */

#include "kivInt.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/*
 * ThreadSpecificData --
 *
 *	The per-thread shell record: a host may set the startup script before
 *	calling Kiv_MainEx, and a toolkit may install a main-loop hook.
 */

namespace {

struct ThreadSpecificData {
    Kiv_Obj *path;			/* Script file to run instead of the
					 * interactive loop (counted), or
					 * NULL. */
    Kiv_Obj *encoding;			/* Encoding name of that file
					 * (counted); NULL: system encoding. */
    Kiv_MainLoopProc *mainLoopProc;	/* Event-driven form when set. */
};

}  // namespace

static Kiv_ThreadDataKey dataKey;

static ThreadSpecificData *
GetShellData(void)
{
    return (ThreadSpecificData *) Kiv_GetThreadData(&dataKey,
	    sizeof(ThreadSpecificData));
}

/*
 * Prompt states of ShellInputState.prompt.
 */

enum PromptType {
    PROMPT_NONE = 0,			/* No prompt is due. */
    PROMPT_START = 1,			/* The first-line prompt is due. */
    PROMPT_CONTINUE = 2			/* A continuation prompt is due. */
};

/*
 * ShellInputState --
 *
 *	One run of the shell: lives on Kiv_MainEx's stack and is the client
 *	data of the stdin handler in the event-driven form.
 */

struct ShellInputState {
    Kiv_Channel input;			/* Current standard input, re-fetched
					 * after every command, or NULL. */
    int interactive;			/* Prompts and echo; linked to the
					 * variable kiv_interactive. */
    Kiv_Obj *commandPtr;		/* The command collected so far (held). */
    PromptType prompt;			/* Which prompt is due next. */
    Kiv_Interp *interp;			/* The interpreter being driven. */
};

static void Prompt(Kiv_Interp *interp, ShellInputState *isPtr);
static void StdinProc(ClientData clientData, int mask);

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SetStartupScript / Kiv_GetStartupScript --
 *
 *	Replace or read the per-thread script file and its encoding.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_SetStartupScript(Kiv_Obj *path, const char *encoding)
{
    ThreadSpecificData *tsdPtr = GetShellData();
    Kiv_Obj *encodingObj = NULL;

    if (encoding != NULL) {
	encodingObj = Kiv_NewStringObj(encoding, -1);
	Kiv_IncrRefCount(encodingObj);
    }
    if (path != NULL) {
	Kiv_IncrRefCount(path);
    }
    if (tsdPtr->path != NULL) {
	Kiv_DecrRefCount(tsdPtr->path);
    }
    tsdPtr->path = path;
    if (tsdPtr->encoding != NULL) {
	Kiv_DecrRefCount(tsdPtr->encoding);
    }
    tsdPtr->encoding = encodingObj;
}

extern "C" Kiv_Obj *
Kiv_GetStartupScript(const char **encodingPtr)
{
    ThreadSpecificData *tsdPtr = GetShellData();

    if (encodingPtr != NULL) {
	*encodingPtr = tsdPtr->encoding ? Kiv_GetString(tsdPtr->encoding)
		: NULL;
    }
    return tsdPtr->path;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SetMainLoop / KivGetMainLoop / KivFullFinalizationRequested --
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_SetMainLoop(Kiv_MainLoopProc *proc)
{
    GetShellData()->mainLoopProc = proc;
}

Kiv_MainLoopProc *
KivGetMainLoop(void)
{
    return GetShellData()->mainLoopProc;
}

int
KivFullFinalizationRequested(void)
{
    const char *value = getenv("KIV_FINALIZE_ON_EXIT");

    return value != NULL && strcmp(value, "0") != 0;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SourceRCFile --
 *
 *	Sources the start-up file named by kiv_rcFileName. A missing file is
 *	silent; a failing one reports its result on stderr.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_SourceRCFile(Kiv_Interp *interp)
{
    Kiv_DString temp;
    const char *fileName = Kiv_GetVar(interp, "kiv_rcFileName",
	    KIV_GLOBAL_ONLY);

    if (fileName == NULL) {
	return;
    }
    const char *fullName = Kiv_TranslateFileName(interp, fileName, &temp);
    if (fullName != NULL) {
	FILE *f = fopen(fullName, "r");
	if (f != NULL) {
	    fclose(f);
	    Kiv_Obj *pathPtr = Kiv_NewStringObj(fullName, -1);
	    Kiv_IncrRefCount(pathPtr);
	    if (Kiv_FSEvalFileEx(interp, pathPtr, NULL) != KIV_OK) {
		Kiv_Channel errChannel = Kiv_GetStdChannel(KIV_STDERR);
		if (errChannel) {
		    Kiv_WriteObj(errChannel, Kiv_GetObjResult(interp));
		    Kiv_WriteChars(errChannel, "\n", 1);
		}
	    }
	    Kiv_DecrRefCount(pathPtr);
	}
    }
    Kiv_DStringFree(&temp);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_RecordAndEvalObj / Kiv_RecordAndEval --
 *
 *	Record a command in the history through the script library's
 *	"history add", then evaluate it unless only recording was asked for.
 *
 *----------------------------------------------------------------------
 */

/*
 * HistoryObjs --
 *
 *	The two words of the recording command, made once per interpreter.
 */

struct HistoryObjs {
    Kiv_Obj *historyObj;		/* "::history" (held). */
    Kiv_Obj *addObj;			/* "add" (held). */
};

static void
DeleteHistoryObjs(ClientData clientData, Kiv_Interp *)
{
    HistoryObjs *histObjsPtr = (HistoryObjs *) clientData;

    Kiv_DecrRefCount(histObjsPtr->historyObj);
    Kiv_DecrRefCount(histObjsPtr->addObj);
    Kiv_Free((char *) histObjsPtr);
}

/*
 * Is there nothing to record into: no "history" command, or a procedure
 * whose body holds only blanks?
 */

static bool
HistoryIsEmpty(Command *cmdPtr)
{
    if (cmdPtr == NULL) {
	return true;
    }
    Proc *procPtr = KivIsProc(cmdPtr);
    if (procPtr == NULL) {
	return false;
    }
    int length;
    const char *body = Kiv_GetStringFromObj(procPtr->body, &length);
    return KivParseAllWhiteSpace(body, length) == length;
}

extern "C" int
Kiv_RecordAndEvalObj(Kiv_Interp *interp, Kiv_Obj *cmdPtr, int flags)
{
    HistoryObjs *histObjsPtr = (HistoryObjs *)
	    Kiv_GetAssocData(interp, "::kiv::HistoryObjs", NULL);

    if (histObjsPtr == NULL) {
	histObjsPtr = (HistoryObjs *) Kiv_Alloc(sizeof(HistoryObjs));
	histObjsPtr->historyObj = Kiv_NewStringObj("::history", -1);
	histObjsPtr->addObj = Kiv_NewStringObj("add", -1);
	Kiv_IncrRefCount(histObjsPtr->historyObj);
	Kiv_IncrRefCount(histObjsPtr->addObj);
	Kiv_SetAssocData(interp, "::kiv::HistoryObjs", DeleteHistoryObjs,
		histObjsPtr);
    }

    /*
     * The recording call is skipped when "history" is a procedure with an
     * empty body, and also when there is no "history" command at all: the
     * call could only fail then, and its error would replace the error
     * information of the last command.
     */

    Kiv_Obj *list[3] = {histObjsPtr->historyObj, histObjsPtr->addObj, cmdPtr};
    Kiv_IncrRefCount(cmdPtr);
    if (!HistoryIsEmpty((Command *) Kiv_GetCommandFromObj(interp,
	    histObjsPtr->historyObj))) {
	Kiv_EvalObjv(interp, 3, list, KIV_EVAL_GLOBAL);
    }
    Kiv_DecrRefCount(cmdPtr);
    if (Kiv_LimitExceeded(interp)) {
	return KIV_ERROR;
    }
    if (flags & KIV_NO_EVAL) {
	return KIV_OK;
    }
    return Kiv_EvalObjEx(interp, cmdPtr, flags & KIV_EVAL_GLOBAL);
}

extern "C" int
Kiv_RecordAndEval(Kiv_Interp *interp, const char *cmd, int flags)
{
    if (cmd[0] == '\0') {
	Kiv_ResetResult(interp);
	return KIV_OK;
    }
    Kiv_Obj *cmdPtr = Kiv_NewStringObj(cmd, -1);
    Kiv_IncrRefCount(cmdPtr);
    int result = Kiv_RecordAndEvalObj(interp, cmdPtr, flags);
    Kiv_DecrRefCount(cmdPtr);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_MainEx --
 *
 *	The shell. Never returns: it ends through the "exit" command and, if
 *	that returns, through Kiv_Exit.
 *
 *----------------------------------------------------------------------
 */

/*
 * A command-line argument as a value. Interim: until the encoding layer
 * exists the system encoding is taken to be UTF-8.
 */

static Kiv_Obj *
NewNativeObj(const char *native)
{
    return Kiv_NewStringObj(native, -1);
}

static void
WriteLine(int which, Kiv_Obj *objPtr)
{
    Kiv_Channel chan = Kiv_GetStdChannel(which);

    if (chan != NULL) {
	Kiv_WriteObj(chan, objPtr);
	Kiv_WriteChars(chan, "\n", 1);
    }
}

static void
FreeMainInterp(ClientData clientData)
{
    Kiv_Interp *interp = (Kiv_Interp *) clientData;

    if (!Kiv_InterpDeleted(interp)) {
	Kiv_DeleteInterp(interp);
    }
    Kiv_SetStartupScript(NULL, NULL);
    Kiv_Release(interp);
}

/*
 * Step 3: a script file named on the command line, with or without
 * "-encoding name" before it. Returns the number of arguments consumed.
 */

static int
TakeStartupScript(int argc, char **argv)
{
    if (Kiv_GetStartupScript(NULL) != NULL) {
	return 0;
    }
    if (argc > 3 && strcmp("-encoding", argv[1]) == 0 && argv[3][0] != '-') {
	Kiv_Obj *value = NewNativeObj(argv[2]);
	Kiv_SetStartupScript(NewNativeObj(argv[3]), Kiv_GetString(value));
	Kiv_DecrRefCount(value);
	return 3;
    }
    if (argc > 1 && argv[1][0] != '-') {
	Kiv_SetStartupScript(NewNativeObj(argv[1]), NULL);
	return 1;
    }
    return 0;
}

/*
 * Step 4: argv0, argc, argv and kiv_interactive.
 */

static void
SetArgVariables(Kiv_Interp *interp, int argc, char **argv)
{
    Kiv_Obj *path = Kiv_GetStartupScript(NULL);
    Kiv_Obj *argvPtr = Kiv_NewObj();

    Kiv_SetVar2Ex(interp, "argv0", NULL, path ? path : NewNativeObj(argv[0]),
	    KIV_GLOBAL_ONLY);
    Kiv_SetVar2Ex(interp, "argc", NULL, Kiv_NewIntObj(argc - 1),
	    KIV_GLOBAL_ONLY);
    for (int i = 1; i < argc; i++) {
	Kiv_ListObjAppendElement(NULL, argvPtr, NewNativeObj(argv[i]));
    }
    Kiv_SetVar2Ex(interp, "argv", NULL, argvPtr, KIV_GLOBAL_ONLY);
    Kiv_SetVar2Ex(interp, "kiv_interactive", NULL,
	    Kiv_NewIntObj(path == NULL && isatty(0)), KIV_GLOBAL_ONLY);
}

/*
 * Step 8: runs the script file; returns the exit code.
 */

static int
RunScriptFile(Kiv_Interp *interp, Kiv_Obj *path, const char *encodingName)
{
    Kiv_ResetResult(interp);
    int code = Kiv_FSEvalFileEx(interp, path, encodingName);
    if (code == KIV_OK) {
	return 0;
    }
    if (Kiv_GetStdChannel(KIV_STDERR) != NULL) {
	Kiv_Obj *options = Kiv_GetReturnOptions(interp, code);
	Kiv_Obj *keyPtr = Kiv_NewStringObj("-errorinfo", -1);
	Kiv_Obj *valuePtr = NULL;
	Kiv_IncrRefCount(options);
	Kiv_IncrRefCount(keyPtr);
	Kiv_DictObjGet(NULL, options, keyPtr, &valuePtr);
	Kiv_DecrRefCount(keyPtr);
	if (valuePtr != NULL) {
	    WriteLine(KIV_STDERR, valuePtr);
	} else {
	    Kiv_WriteChars(Kiv_GetStdChannel(KIV_STDERR), "\n", 1);
	}
	Kiv_DecrRefCount(options);
    }
    return 1;
}

/*
 * Reports the outcome of one interactive command.
 */

static void
ReportResult(ShellInputState *isPtr, int code)
{
    Kiv_Obj *resultPtr = Kiv_GetObjResult(isPtr->interp);

    if (code != KIV_OK) {
	WriteLine(KIV_STDERR, resultPtr);
    } else if (isPtr->interactive) {
	int length;
	Kiv_GetStringFromObj(resultPtr, &length);
	if (length > 0) {
	    WriteLine(KIV_STDOUT, resultPtr);
	}
    }
}

/*
 * Replaces the collected command by a new empty one (held).
 */

static void
NewCommand(ShellInputState *isPtr)
{
    Kiv_DecrRefCount(isPtr->commandPtr);
    isPtr->commandPtr = Kiv_NewObj();
    Kiv_IncrRefCount(isPtr->commandPtr);
}

static void
UnshareCommand(ShellInputState *isPtr)
{
    if (Kiv_IsShared(isPtr->commandPtr)) {
	Kiv_DecrRefCount(isPtr->commandPtr);
	isPtr->commandPtr = Kiv_DuplicateObj(isPtr->commandPtr);
	Kiv_IncrRefCount(isPtr->commandPtr);
    }
}

/*
 * Step 9.3, blocking form: reads, collects and evaluates commands until the
 * input ends.
 */

static void
InteractiveLoop(Kiv_Interp *interp, ShellInputState *isPtr)
{
    ThreadSpecificData *tsdPtr = GetShellData();

    while (isPtr->input != NULL && !Kiv_InterpDeleted(interp)) {
	if (tsdPtr->mainLoopProc != NULL) {
	    if (isPtr->input != NULL) {
		if (isPtr->interactive) {
		    Prompt(interp, isPtr);
		}
		Kiv_CreateChannelHandler(isPtr->input, KIV_READABLE, StdinProc,
			isPtr);
	    }
	    tsdPtr->mainLoopProc();
	    tsdPtr->mainLoopProc = NULL;
	    if (isPtr->input != NULL) {
		Kiv_DeleteChannelHandler(isPtr->input, StdinProc, isPtr);
	    }
	    isPtr->input = Kiv_GetStdChannel(KIV_STDIN);
	    continue;
	}

	if (isPtr->interactive) {
	    Prompt(interp, isPtr);
	    if (Kiv_InterpDeleted(interp) || Kiv_LimitExceeded(interp)) {
		break;
	    }
	    isPtr->input = Kiv_GetStdChannel(KIV_STDIN);
	    if (isPtr->input == NULL) {
		break;
	    }
	}
	UnshareCommand(isPtr);
	if (Kiv_GetsObj(isPtr->input, isPtr->commandPtr) < 0) {
	    if (!Kiv_Eof(isPtr->input) && Kiv_InputBlocked(isPtr->input)) {
		continue;
	    }
	    break;
	}
	UnshareCommand(isPtr);
	Kiv_AppendToObj(isPtr->commandPtr, "\n", 1);
	if (!KivObjCommandComplete(isPtr->commandPtr)) {
	    isPtr->prompt = PROMPT_CONTINUE;
	    continue;
	}
	isPtr->prompt = PROMPT_START;
	int length;
	Kiv_GetStringFromObj(isPtr->commandPtr, &length);
	Kiv_SetObjLength(isPtr->commandPtr, length - 1);
	int code = Kiv_RecordAndEvalObj(interp, isPtr->commandPtr,
		KIV_EVAL_GLOBAL);
	isPtr->input = Kiv_GetStdChannel(KIV_STDIN);
	NewCommand(isPtr);
	ReportResult(isPtr, code);
	if (isPtr->input == NULL) {
	    break;
	}
    }
}

extern "C" void
Kiv_MainEx(int argc, char **argv, Kiv_AppInitProc *appInitProc,
	Kiv_Interp *interp)
{
    ShellInputState is;
    int exitCode = 0;
    const char *encodingName = NULL;

    /* Steps 1-2. */
    Kiv_FindExecutable(argv[0]);
    is.input = NULL;
    is.interp = interp;
    is.prompt = PROMPT_START;
    is.commandPtr = Kiv_NewObj();
    Kiv_IncrRefCount(is.commandPtr);

    /* Steps 3-4. */
    int consumed = TakeStartupScript(argc, argv);
    argc -= consumed;
    argv += consumed;
    SetArgVariables(interp, argc, argv);
    is.interactive = isatty(0);

    /* Step 5. */
    Kiv_Preserve(interp);
    if (appInitProc(interp) != KIV_OK) {
	Kiv_Channel errChannel = Kiv_GetStdChannel(KIV_STDERR);
	if (errChannel != NULL) {
	    Kiv_WriteChars(errChannel,
		    "application-specific initialization failed: ", -1);
	    WriteLine(KIV_STDERR, Kiv_GetObjResult(interp));
	}
    }

    /* Steps 6-9. */
    if (!Kiv_InterpDeleted(interp) && !Kiv_LimitExceeded(interp)) {
	if (KivFullFinalizationRequested()) {
	    Kiv_CreateExitHandler(FreeMainInterp, interp);
	}
	Kiv_Obj *path = Kiv_GetStartupScript(&encodingName);
	if (path != NULL) {
	    exitCode = RunScriptFile(interp, path, encodingName);
	} else {
	    Kiv_SourceRCFile(interp);
	    if (!Kiv_LimitExceeded(interp)) {
		Kiv_LinkVar(interp, "kiv_interactive", (char *) &is.interactive,
			KIV_LINK_BOOLEAN);
		is.input = Kiv_GetStdChannel(KIV_STDIN);
		InteractiveLoop(interp, &is);
	    }
	}
    }

    /* Step 10. */
    Kiv_MainLoopProc *mainLoopProc = KivGetMainLoop();
    if (exitCode == 0 && mainLoopProc != NULL && !Kiv_LimitExceeded(interp)) {
	mainLoopProc();
	Kiv_SetMainLoop(NULL);
    }
    Kiv_DecrRefCount(is.commandPtr);
    if (!Kiv_InterpDeleted(interp) && !Kiv_LimitExceeded(interp)) {
	char buffer[32];
	snprintf(buffer, sizeof(buffer), "exit %d", exitCode);
	Kiv_EvalEx(interp, buffer, -1, KIV_EVAL_GLOBAL);
    }
    Kiv_Exit(exitCode);
}

extern "C" void
Kiv_Main(int argc, char **argv, Kiv_AppInitProc *appInitProc)
{
    Kiv_MainEx(argc, argv, appInitProc, Kiv_CreateInterp());
}

/*
 *----------------------------------------------------------------------
 *
 * StdinProc --
 *
 *	The event-driven form: called when standard input is readable.
 *
 *----------------------------------------------------------------------
 */

static void
StdinProc(ClientData clientData, int)
{
    ShellInputState *isPtr = (ShellInputState *) clientData;
    Kiv_Channel chan = isPtr->input;
    Kiv_Interp *interp = isPtr->interp;

    UnshareCommand(isPtr);
    if (Kiv_GetsObj(chan, isPtr->commandPtr) < 0) {
	if (!Kiv_Eof(chan) && Kiv_InputBlocked(chan)) {
	    return;
	}
	if (isPtr->interactive) {
	    Kiv_Exit(0);
	}
	Kiv_DeleteChannelHandler(chan, StdinProc, isPtr);
	return;
    }
    UnshareCommand(isPtr);
    Kiv_AppendToObj(isPtr->commandPtr, "\n", 1);
    if (!KivObjCommandComplete(isPtr->commandPtr)) {
	isPtr->prompt = PROMPT_CONTINUE;
    } else {
	isPtr->prompt = PROMPT_START;
	int length;
	Kiv_GetStringFromObj(isPtr->commandPtr, &length);
	Kiv_SetObjLength(isPtr->commandPtr, length - 1);

	/* The command may use stdin freely while it runs. */
	Kiv_CreateChannelHandler(chan, 0, StdinProc, isPtr);
	int code = Kiv_RecordAndEvalObj(interp, isPtr->commandPtr,
		KIV_EVAL_GLOBAL);
	isPtr->input = chan = Kiv_GetStdChannel(KIV_STDIN);
	NewCommand(isPtr);
	if (chan != NULL) {
	    Kiv_CreateChannelHandler(chan, KIV_READABLE, StdinProc, isPtr);
	}
	ReportResult(isPtr, code);
	if (!isPtr->interactive) {
	    return;
	}
    }
    if (isPtr->interactive && isPtr->input != NULL) {
	Prompt(interp, isPtr);
	isPtr->input = Kiv_GetStdChannel(KIV_STDIN);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Prompt --
 *
 *	Writes the due prompt: the script in kiv_prompt1 or kiv_prompt2 when
 *	that variable exists, else "% " for a first line and nothing for a
 *	continuation.
 *
 *----------------------------------------------------------------------
 */

static void
Prompt(Kiv_Interp *interp, ShellInputState *isPtr)
{
    if (isPtr->prompt == PROMPT_NONE) {
	return;
    }
    Kiv_Obj *promptCmdPtr = Kiv_GetVar2Ex(interp,
	    isPtr->prompt == PROMPT_CONTINUE ? "kiv_prompt2" : "kiv_prompt1",
	    NULL, KIV_GLOBAL_ONLY);
    if (Kiv_InterpDeleted(interp)) {
	return;
    }
    Kiv_Channel outChannel = Kiv_GetStdChannel(KIV_STDOUT);
    if (promptCmdPtr != NULL) {
	if (Kiv_EvalObjEx(interp, promptCmdPtr, KIV_EVAL_GLOBAL) == KIV_OK) {
	    if (outChannel != NULL) {
		Kiv_Flush(outChannel);
	    }
	    isPtr->prompt = PROMPT_NONE;
	    return;
	}
	Kiv_AddErrorInfo(interp, "\n    (script that generates prompt)");
	WriteLine(KIV_STDERR, Kiv_GetObjResult(interp));
    }
    if (outChannel != NULL) {
	if (isPtr->prompt == PROMPT_START) {
	    Kiv_WriteChars(outChannel, "% ", 2);
	}
	Kiv_Flush(outChannel);
    }
    isPtr->prompt = PROMPT_NONE;
}
