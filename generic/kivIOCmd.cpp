/*
 * kivIOCmd.cpp --
 *
 *	The channel commands of the script language.
 *
 *	Interim: only `puts`, writing to the standard channels "stdout" and
 *	"stderr"; channel names, the other channel commands and error
 *	reporting of failed writes arrive with the channel layer.
 */

#include "kivInt.h"

/*
 *----------------------------------------------------------------------
 *
 * Kiv_PutsObjCmd --
 *
 *	Interim `puts ?-nonewline? ?channelId? string`: any channel name
 *	other than "stderr" means standard output.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_PutsObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int i = 1;
    bool newline = true;
    Kiv_Channel chan = Kiv_GetStdChannel(KIV_STDOUT);

    if (i < objc - 1 && strcmp(Kiv_GetString(objv[i]), "-nonewline") == 0) {
	newline = false;
	i++;
    }
    if (i == objc - 2) {
	const char *name = Kiv_GetString(objv[i++]);
	chan = Kiv_GetStdChannel(strcmp(name, "stderr") == 0 ? KIV_STDERR
		: KIV_STDOUT);
    }
    if (i != objc - 1) {
	Kiv_WrongNumArgs(interp, 1, objv, "?-nonewline? ?channelId? string");
	return KIV_ERROR;
    }
    Kiv_WriteObj(chan, objv[i]);
    if (newline) {
	Kiv_WriteChars(chan, "\n", 1);
    }
    return KIV_OK;
}
