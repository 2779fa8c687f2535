/*
 * kivIOUtil.cpp --
 *
 *	Evaluation of script files.
 *
 *	Interim: reads the whole file as UTF-8 and evaluates it; the
 *	filesystem layer with drivers, encodings and path values replaces it.
 */

#include "kivInt.h"

#include <errno.h>
#include <stdio.h>

#include <stdlib.h>

#include <string>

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

extern "C" int
Kiv_FSEvalFileEx(Kiv_Interp *interp, Kiv_Obj *pathPtr, const char *)
{
    const char *path = Kiv_GetString(pathPtr);
    FILE *f = fopen(path, "rb");

    if (f == NULL) {
	Kiv_ResetResult(interp);
	Kiv_AppendResult(interp, "couldn't read file \"", path, "\": ",
		strerror(errno), (char *) NULL);
	return KIV_ERROR;
    }
    std::string text;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
	text.append(buf, n);
    }
    fclose(f);

    int code = Kiv_EvalEx(interp, text.data(), (int) text.size(), 0);
    if (code == KIV_ERROR) {
	std::string where = std::string("\n    (file \"") + path + "\")";
	Kiv_AddErrorInfo(interp, where.c_str());
    }
    return code;
}
