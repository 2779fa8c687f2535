/*
 * kivCompCmds.cpp --
 *
 *	Compile procedures of the commands from "append" to "format": the
 *	variable appends, the array subcommands, break/continue, catch,
 *	error, the dictionary subcommands, the for/foreach/lmap loops and
 *	format. Each emits inline code that behaves exactly like invoking the
 *	command, or declines so that a plain invocation is compiled.
 */

#include "kivInt.h"
#include "kivCompile.h"

int
KivCompileAppendCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileArrayExistsCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileArraySetCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileArrayUnsetCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileBreakCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileCatchCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileContinueCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictAppendCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictCreateCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictExistsCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictForCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictGetCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictIncrCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictLappendCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictMapCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictMergeCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictSetCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictUnsetCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictUpdateCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileDictWithCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileErrorCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileForCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileForeachCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileFormatCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}

int
KivCompileLmapCmd(Kiv_Interp *, Kiv_Parse *, Command *, CompileEnv *)
{
    return KIV_ERROR;
}
