/*
 * kivCompCmdsSZ.cpp --
 *
 *	Compile procedures of the commands from "set" to "while": set, the
 *	string subcommands, subst, switch, throw, try, unset, upvar, variable
 *	and while. Each emits inline code that behaves exactly like invoking
 *	the command, or declines so that a plain invocation is compiled.
 */

#include "kivInt.h"
#include "kivCompile.h"

int
KivCompileSetCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileStringCmpCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileStringEqualCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileStringFirstCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileStringIndexCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileStringLastCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileStringLenCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileStringMapCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileStringMatchCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileStringRangeCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileSubstCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileSwitchCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileThrowCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileTryCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileUnsetCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileUpvarCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileVariableCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileWhileCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}
