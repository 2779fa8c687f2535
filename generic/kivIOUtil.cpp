/*
 * kivIOUtil.cpp --
 *
 *	Evaluation of script files.
 *
 *	Interim: reads the whole file as UTF-8 and evaluates it, and offers
 *	a plain `source` command over that; the filesystem layer with
 *	drivers, encodings and path values replaces both.
 */

#include "kivInt.h"

#include <errno.h>
#include <stdio.h>

#include <stdlib.h>

/*
 * Interim: tilde substitution with HOME only; user names and the path
 * value machinery arrive with the filesystem layer.
 */

extern "C" char *
Kiv_TranslateFileName(Kiv_Interp *interp, const char *name,
	Kiv_DString *bufferPtr)
{
    Kiv_DStringInit(bufferPtr);
    if (name[0] == '~' && (name[1] == '/' || name[1] == '\0')) {
	const char *home = getenv("HOME");
	if (home == NULL) {
	    if (interp != NULL) {
		Kiv_ResetResult(interp);
		Kiv_AppendResult(interp, "couldn't find HOME environment "
			"variable to expand path", (char *) NULL);
	    }
	    return NULL;
	}
	Kiv_DStringAppend(bufferPtr, home, -1);
	name++;
    }
    Kiv_DStringAppend(bufferPtr, name, -1);
    return Kiv_DStringValue(bufferPtr);
}

#define PATH_LIMIT 150		/* Bytes of a path in error lines. */

/*
 * Reads a whole file; a leading byte-order mark is dropped and a Ctrl-Z
 * ends the text.
 */

static bool
ReadScript(Kiv_Interp *interp, const char *path, Kiv_DString *textPtr)
{
    FILE *f = fopen(path, "rb");

    if (f == NULL) {
	Kiv_ResetResult(interp);
	Kiv_AppendResult(interp, "couldn't read file \"", path, "\": ",
		strerror(errno), (char *) NULL);
	return false;
    }
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
	Kiv_DStringAppend(textPtr, buf, (int) n);
    }
    fclose(f);
    const char *text = Kiv_DStringValue(textPtr);
    const char *eof = (const char *) memchr(text, '\x1a',
	    (size_t) Kiv_DStringLength(textPtr));
    if (eof != NULL) {
	Kiv_DStringSetLength(textPtr, (int) (eof - text));
    }
    return true;
}

/* The text after a leading byte-order mark. */
static const char *
SkipByteOrderMark(const char *text)
{
    return strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_FSEvalFileEx --
 *
 *	Evaluates a script file as the interpreter's current script file,
 *	with line numbers that refer to the file. An error adds the file and
 *	the line of the failing command to the error information.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Kiv_FSEvalFileEx(Kiv_Interp *interp, Kiv_Obj *pathPtr, const char *)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_DString buffer;

    Kiv_IncrRefCount(pathPtr);
    Kiv_DStringInit(&buffer);
    const char *path = Kiv_GetString(pathPtr);
    if (!ReadScript(interp, path, &buffer)) {
	Kiv_DStringFree(&buffer);
	Kiv_DecrRefCount(pathPtr);
	return KIV_ERROR;
    }
    const char *text = SkipByteOrderMark(Kiv_DStringValue(&buffer));
    int length = Kiv_DStringLength(&buffer)
	    - (int) (text - Kiv_DStringValue(&buffer));
    Kiv_Obj *savedFile = iPtr->scriptFile;
    iPtr->scriptFile = pathPtr;
    Kiv_IncrRefCount(pathPtr);
    iPtr->evalFlags |= EVALF_FILE;
    Kiv_Obj *scriptObj = Kiv_NewStringObj(text, length);
    Kiv_IncrRefCount(scriptObj);
    int code = Kiv_EvalObjEx(interp, scriptObj, 0);
    Kiv_DecrRefCount(scriptObj);
    Kiv_DStringFree(&buffer);
    Kiv_DecrRefCount(iPtr->scriptFile);
    iPtr->scriptFile = savedFile;
    if (code == KIV_RETURN) {
	code = KivUpdateReturnInfo(iPtr);
    } else if (code == KIV_ERROR) {
	int pathLength = (int) strlen(path);
	bool overflow = pathLength > PATH_LIMIT;
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (file \"%.*s%s\" line %d)",
		overflow ? PATH_LIMIT : pathLength, path, overflow ? "..." : "",
		Kiv_GetErrorLine(interp)));
    }
    Kiv_DecrRefCount(pathPtr);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_SourceObjCmd --
 *
 *	Interim `source ?-encoding name? fileName` over the file reader
 *	above; the encoding is accepted and not used yet.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_SourceObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2 && !(objc == 4
	    && strcmp(Kiv_GetString(objv[1]), "-encoding") == 0)) {
	Kiv_WrongNumArgs(interp, 1, objv, "?-encoding name? fileName");
	return KIV_ERROR;
    }
    return Kiv_FSEvalFileEx(interp, objv[objc - 1],
	    objc == 4 ? Kiv_GetString(objv[2]) : NULL);
}
