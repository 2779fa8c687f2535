/*
 * kivCmdAH.cpp --
 *
 *	Built-in commands A to H.
 *
 *	So far: `break`, `continue`, `eval` and `exit`. `catch` and `error`
 *	live with the result machinery they are made of, in kivResult.cpp.
 */

#include "kivInt.h"

/*
 *----------------------------------------------------------------------
 *
 * Kiv_BreakObjCmd / Kiv_ContinueObjCmd --
 *
 *	`break` and `continue`: no arguments; the code is the command.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_BreakObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 1) {
	Kiv_WrongNumArgs(interp, 1, objv, NULL);
	return KIV_ERROR;
    }
    return KIV_BREAK;
}

int
Kiv_ContinueObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 1) {
	Kiv_WrongNumArgs(interp, 1, objv, NULL);
	return KIV_ERROR;
    }
    return KIV_CONTINUE;
}

/*
 *----------------------------------------------------------------------
 *
 * KivNREvalObjCmd / Kiv_EvalObjCmd --
 *
 *	`eval arg ?arg ...?`: one argument is evaluated as it is (so it keeps
 *	its source location); several are joined as by concat first. An
 *	error adds the body line.
 *
 *----------------------------------------------------------------------
 */

static int
EvalCmdErrMsg(ClientData[], Kiv_Interp *interp, int result)
{
    if (result == KIV_ERROR) {
	Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		"\n    (\"eval\" body line %d)", Kiv_GetErrorLine(interp)));
    }
    return result;
}

int
KivNREvalObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "arg ?arg ...?");
	return KIV_ERROR;
    }
    KivNRAddCallback(interp, EvalCmdErrMsg, NULL, NULL, NULL, NULL);
    if (objc == 2) {
	return KivNREvalObjEx(interp, objv[1], 0,
		((Interp *) interp)->locationFrame, 1);
    }
    return KivNREvalObjEx(interp, Kiv_ConcatObj(objc - 1, objv + 1), 0,
	    NULL, 0);
}

int
Kiv_EvalObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNREvalObjCmd, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ExitObjCmd --
 *
 *	`exit ?returnCode?`: ends the process through the library's exit
 *	path with the integer code (default 0).
 *
 *----------------------------------------------------------------------
 */

int
Kiv_ExitObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int value = 0;

    if (objc > 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?returnCode?");
	return KIV_ERROR;
    }
    if (objc == 2 && Kiv_GetIntFromObj(interp, objv[1], &value) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_Exit(value);
}
