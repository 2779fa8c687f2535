/*
 * dictCmdTest.cpp --
 *
 *	Tests of the `dict` command that need the C side: the machine stack
 *	staying flat under nested script loops, the two halves of `dict with`
 *	as its compiled form calls them, variable traces failing or changing
 *	variables while subcommands write back, and invocation without the
 *	callback stack of a caller.
 */

#include "kivTest.h"

#include <cstdint>
#include <string>

namespace {

using kivtest::InterpTest;
using kivtest::Obj;
using kivtest::Str;

class DictCmdTest : public InterpTest {};

/*
 * `stackprobe`: the address of a local of the command, i.e. how deep the
 * machine stack is where it runs.
 */

int
StackProbeCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    volatile char marker = 0;
    Kiv_SetObjResult(interp, Kiv_NewWideIntObj(static_cast<Kiv_WideInt>(
	    reinterpret_cast<uintptr_t>(&marker))));
    return KIV_OK;
}

/* A script nesting `depth` copies of open...close around `inner`. */
std::string
Nest(const std::string &open, int depth, const std::string &inner,
	const std::string &close)
{
    std::string script;
    for (int i = 0; i < depth; i++) {
	script += open;
    }
    script += inner;
    for (int i = 0; i < depth; i++) {
	script += close;
    }
    return script;
}

/*
 * Every script loop runs its body through the callback stack: the probe
 * at the bottom of 400 nested loops runs at the same machine-stack depth
 * as under one loop.
 */

TEST_F(DictCmdTest, NestedBodiesKeepTheMachineStackFlat)
{
    Kiv_CreateObjCommand(interp, "stackprobe", StackProbeCmd, NULL, NULL);
    const struct {
	const char *open;
	const char *close;
    } loops[] = {
	{"dict for {k v} {a 1} {", "}"},
	{"dict map {k v} {a 1} {", "}"},
	{"dict filter {a 1} script {k v} {", "; string equal 1 1}"},
	{"dict with d {", "}"},
	{"dict update d a x {", "}"},
    };

    Eval("set d {a 1}");
    for (const auto &loop : loops) {
	Eval(Nest(loop.open, 1, "set ::probe [stackprobe]", loop.close));
	ASSERT_EQ(code, KIV_OK) << loop.open;
	long long shallow = std::stoll(Eval("set ::probe"));
	Eval(Nest(loop.open, 400, "set ::probe [stackprobe]", loop.close));
	ASSERT_EQ(code, KIV_OK) << loop.open << Str(Kiv_GetObjResult(interp));
	long long deep = std::stoll(Eval("set ::probe"));
	EXPECT_LT(std::llabs(deep - shallow), 4096) << loop.open;
    }
}

/*
 * The compiled form of `dict with` gives the dictionary variable as a
 * variable record; the by-name form as a name. Both write the variables
 * back along the path.
 */

TEST_F(DictCmdTest, WithHalvesByNameAndByVariable)
{
    Eval("set d {p {a 1 b 2} q 3}");
    Obj name("d");
    Obj path("p");
    Kiv_Obj *pathv[] = {path};

    for (bool byVar : {false, true}) {
	Kiv_Obj *dictPtr = Kiv_ObjGetVar2(interp, name, NULL, 0);
	ASSERT_NE(dictPtr, nullptr);
	Kiv_Obj *keysPtr = KivDictWithInit(interp, dictPtr, 1, pathv);
	ASSERT_NE(keysPtr, nullptr);
	Obj keys(keysPtr);
	EXPECT_EQ(Str(keys), "a b");
	EXPECT_EQ(Eval("list $a $b"), byVar ? "x 2" : "1 2");

	Eval("set a x; unset b");
	Var *arrayPtr = NULL;
	Var *varPtr = byVar ? KivObjLookupVarEx(interp, name, NULL, 0, "read",
		0, 1, &arrayPtr) : NULL;
	EXPECT_EQ(KivDictWithFinish(interp, varPtr, arrayPtr, name, NULL, -1,
		1, pathv, keys), KIV_OK);
	EXPECT_EQ(Eval("set d"), "p {a x} q 3");
	Eval("set d {p {a x b 2} q 3}");
    }
}

TEST_F(DictCmdTest, WithFinishLeavesAMissingPathAlone)
{
    Eval("set d {p {a 1}}");
    Obj name("d");
    Obj path("p");
    Kiv_Obj *pathv[] = {path};
    Obj keys(KivDictWithInit(interp, Kiv_ObjGetVar2(interp, name, NULL, 0),
	    1, pathv));

    Eval("set d {q 1}; set a 2");
    EXPECT_EQ(KivDictWithFinish(interp, NULL, NULL, name, NULL, -1, 1, pathv,
	    keys), KIV_OK);
    EXPECT_EQ(Eval("set d"), "q 1");
    Eval("unset d");
    EXPECT_EQ(KivDictWithFinish(interp, NULL, NULL, name, NULL, -1, 1, pathv,
	    keys), KIV_OK);
    EXPECT_EQ(Eval("catch {set d}"), "1");
}

/* Traces used below. */

char *
VetoTrace(ClientData, Kiv_Interp *, const char *, const char *, int)
{
    return const_cast<char *>("vetoed");
}

/* On reading, replaces the global "d" with another dictionary. */
char *
ReplaceDictTrace(ClientData, Kiv_Interp *interp, const char *, const char *,
	int)
{
    Kiv_SetVar2Ex(interp, "d", NULL, Kiv_NewStringObj("a 0 z 9", -1),
	    KIV_GLOBAL_ONLY);
    return NULL;
}

/* A write trace's failure is the subcommand's failure. */
TEST_F(DictCmdTest, WriteTraceFailureIsReturned)
{
    const char *scripts[] = {
	"dict set d k v", "dict unset d k", "dict append d k x",
	"dict lappend d k x", "dict incr d k",
    };

    for (const char *script : scripts) {
	Eval("set d {k 1}");
	Kiv_TraceVar2(interp, "d", NULL, KIV_TRACE_WRITES, VetoTrace, NULL);
	EXPECT_EQ(Error(script), "can't set \"d\": vetoed") << script;
	Kiv_UntraceVar2(interp, "d", NULL, KIV_TRACE_WRITES, VetoTrace, NULL);
    }
}

/*
 * Write-backs read the key variables before the dictionary variable, so a
 * read trace that replaces the dictionary meanwhile changes what is
 * written into, never a dictionary already freed.
 */

TEST_F(DictCmdTest, ReadTraceReplacingTheDictionaryDuringWriteBack)
{
    const struct {
	const char *script;
	const char *result;
    } cases[] = {
	{"dict with d {set a 5}", "a 5 z 9"},
	{"dict update d a a {set a 6}", "a 6 z 9"},
    };

    for (const auto &c : cases) {
	Eval("unset -nocomplain a; set d {a 1}");
	Kiv_TraceVar2(interp, "a", NULL, KIV_TRACE_READS, ReplaceDictTrace,
		NULL);
	Eval(c.script);
	EXPECT_EQ(code, KIV_OK) << c.script << Str(Kiv_GetObjResult(interp));
	Kiv_UntraceVar2(interp, "a", NULL, KIV_TRACE_READS, ReplaceDictTrace,
		NULL);
	EXPECT_EQ(Eval("set d"), c.result) << c.script;
    }
}

/*
 * Invoked from C with its words, the command runs its own callback stack:
 * the loop completes, and an error in the body carries the loop's line.
 */

TEST_F(DictCmdTest, InvokedWithWordsFromC)
{
    Obj dictWord("dict"), forWord("for"), vars("k v"), dict("a 1 b 2");
    Obj body("append ::r $k$v");
    Kiv_Obj *words[] = {dictWord, forWord, vars, dict, body};

    Eval("set ::r {}");
    EXPECT_EQ(Kiv_EvalObjv(interp, 5, words, 0), KIV_OK);
    EXPECT_EQ(Eval("set ::r"), "a1b2");

    Obj failing("set x 1\nerror inside");
    words[4] = failing;
    EXPECT_EQ(Kiv_EvalObjv(interp, 5, words, 0), KIV_ERROR);
    std::string info = Str(Kiv_GetVar2Ex(interp, "errorInfo", NULL,
	    KIV_GLOBAL_ONLY));
    EXPECT_NE(info.find("(\"dict for\" body line 2)"), std::string::npos)
	    << info;
}

/*
 * The loop holds the dictionary it walks: the value's record outlives the
 * loop's changes to the variable, and nothing is left held afterwards.
 */

TEST_F(DictCmdTest, LoopReleasesWhatItHeld)
{
    Obj dict("a 1 b 2");
    Kiv_SetVar2Ex(interp, "d", NULL, dict, 0);
    int before = dict->refCount;
    EXPECT_EQ(Eval("dict for {k v} $d {unset d; set d {x 1}; append r $k}; "
	    "set r"), "ab");
    EXPECT_EQ(dict->refCount, before - 1);
    EXPECT_EQ(Str(dict), "a 1 b 2");
}

} // namespace
