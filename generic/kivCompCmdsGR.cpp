/*
 * kivCompCmdsGR.cpp --
 *
 *	Compile procedures of the commands from "global" to "return": global,
 *	if, incr, the info and namespace subcommands, the list commands,
 *	regexp/regsub and return. Each emits inline code that behaves exactly
 *	like invoking the command, or declines so that a plain invocation is
 *	compiled.
 */

#include "kivInt.h"
#include "kivCompile.h"

int
KivCompileGlobalCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileIfCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileIncrCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileInfoCommandsCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileInfoCoroutineCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileInfoExistsCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileInfoLevelCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileLappendCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileLassignCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileLindexCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileListCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileLlengthCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileLrangeCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileLreplaceCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileLsetCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileNamespaceCodeCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileNamespaceCurrentCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileNamespaceQualifiersCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileNamespaceTailCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileNamespaceUpvarCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileNamespaceWhichCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileRegexpCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileRegsubCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileReturnCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}
