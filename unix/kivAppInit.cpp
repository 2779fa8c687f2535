/*
 * kivAppInit.cpp --
 *
 *	The shell program kivsh: a thin main that hands its command line to
 *	the library's main routine, and the application initialisation that
 *	runs the library start-up and names the interactive start-up file.
 */

#include "kiv.h"

extern "C" int
Kiv_AppInit(Kiv_Interp *interp)
{
    if (Kiv_Init(interp) == KIV_ERROR) {
	return KIV_ERROR;
    }
    Kiv_SetVar2Ex(interp, "kiv_rcFileName", NULL,
	    Kiv_NewStringObj("~/.kivshrc", -1), KIV_GLOBAL_ONLY);
    return KIV_OK;
}

int
main(int argc, char **argv)
{
    Kiv_FindExecutable(argv[0]);
    Kiv_MainEx(argc, argv, Kiv_AppInit, Kiv_CreateInterp());
    return 0;
}
