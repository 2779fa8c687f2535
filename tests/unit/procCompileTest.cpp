/*
 * procCompileTest.cpp --
 *
 *	Tests of procedure bodies compiled as procedure bodies: the slots a
 *	frame gets from the compiler, the reuse, re-stamping and
 *	recompilation of a body's code when its interpreter, epoch or
 *	namespace changes, and the registered value types.
 */

#include "kivTest.h"
#include "kivCompile.h"

#include <string>

namespace {

using kivtest::InterpTest;
using kivtest::Obj;
using kivtest::Str;

class ProcCompileTest : public InterpTest {
  protected:
    Proc *FindProc(const char *name) {
	return KivFindProc((Interp *) interp, name);
    }
    ByteCode *BodyCode(const char *name) {
	return KivFetchByteCode(FindProc(name)->body);
    }
};

/* What the `slots` command saw of the frame that called it. */
struct SlotView {
    int numCompiledLocals;		/* Slots of the calling frame. */
    std::string names;			/* Their names, space-separated. */
    std::string values;			/* Their values ("-" when unset). */
};

SlotView slotView;

int
SlotsCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    CallFrame *framePtr = ((Interp *) interp)->varFrame;

    slotView = SlotView{framePtr->numCompiledLocals, "", ""};
    for (int i = 0; i < framePtr->numCompiledLocals; i++) {
	Kiv_Obj *namePtr = localName(framePtr, i);
	Kiv_Obj *valuePtr = framePtr->compiledLocals[i].value.objPtr;
	slotView.names += (i ? " " : "") + Str(namePtr);
	slotView.values += (i ? " " : "")
		+ (valuePtr ? Str(valuePtr) : std::string("-"));
    }
    return KIV_OK;
}

TEST_F(ProcCompileTest, BodyLocalsGetSlotsAfterTheFormals)
{
    Kiv_CreateObjCommand(interp, "slots", SlotsCmd, NULL, NULL);
    Eval("proc p {a {b 2}} {set c $a$b; slots; set d $c; return $d}");
    ASSERT_EQ(code, KIV_OK);
    EXPECT_EQ(Eval("p 1"), "12");
    EXPECT_EQ(slotView.numCompiledLocals, 4);
    EXPECT_EQ(slotView.names, "a b c d");
    EXPECT_EQ(slotView.values, "1 2 12 -");

    ByteCode *codePtr = BodyCode("p");
    ASSERT_NE(codePtr, nullptr);
    EXPECT_EQ(codePtr->procPtr, FindProc("p"));
    ASSERT_NE(codePtr->localCachePtr, nullptr);
    EXPECT_EQ(codePtr->localCachePtr->numVars, 4);
}

TEST_F(ProcCompileTest, DisassemblyShowsLocalIndexInstructions)
{
    Eval("proc p {a} {set b 1; return $a$b}");
    std::string listing = Eval("::kiv::unsupported::disassemble proc p");
    ASSERT_EQ(code, KIV_OK) << listing;
    EXPECT_NE(listing.find("compiled locals 2"), std::string::npos);
    EXPECT_NE(listing.find("slot 0, scalar, arg, \"a\""), std::string::npos)
	    << listing;
    EXPECT_NE(listing.find("slot 1, scalar, \"b\""), std::string::npos)
	    << listing;
    EXPECT_NE(listing.find("loadScalar1 %v0"), std::string::npos) << listing;
    EXPECT_NE(listing.find("loadScalar1 %v1"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("loadStk"), std::string::npos) << listing;
}

TEST_F(ProcCompileTest, CurrentCodeIsReusedAndStaleCodeRecompiled)
{
    Eval("proc p {} {set x 1; return $x}");
    Eval("p");
    ByteCode *first = BodyCode("p");
    ASSERT_NE(first, nullptr);
    first->refCount++;

    Eval("p");
    EXPECT_EQ(BodyCode("p"), first);

    ((Interp *) interp)->compileEpoch++;
    EXPECT_EQ(Eval("p"), "1");
    EXPECT_NE(BodyCode("p"), first);
    EXPECT_EQ(BodyCode("p")->compileEpoch, ((Interp *) interp)->compileEpoch);
    KivReleaseByteCode(first);
}

/*
 * A resolver epoch change recompiles the body: it may come from a new
 * command shadowing one that the code compiled inline.
 */

TEST_F(ProcCompileTest, ResolverEpochChangeRecompilesTheCode)
{
    Eval("proc p {} {set x 1; return $x}");
    Eval("p");
    ByteCode *first = BodyCode("p");
    first->refCount++;
    Namespace *nsPtr = ((Interp *) interp)->globalNs;

    nsPtr->resolverEpoch++;
    EXPECT_EQ(Eval("p"), "1");
    EXPECT_NE(BodyCode("p"), first);
    EXPECT_EQ(BodyCode("p")->nsEpoch, nsPtr->resolverEpoch);
    KivReleaseByteCode(first);

    Eval("namespace eval shadow {proc q {} {set y 2}}");
    EXPECT_EQ(Eval("shadow::q"), "2");
    Eval("proc shadow::set {args} {return shadowed}");
    EXPECT_EQ(Eval("shadow::q"), "shadowed");
}

int
WhereCmd(ClientData clientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_SetObjResult(interp, Kiv_NewStringObj((const char *) clientData, -1));
    return KIV_OK;
}

TEST_F(ProcCompileTest, BodyWhoseNamespaceChangesIsRecompiledThere)
{
    Kiv_Namespace *nsPtr = Kiv_CreateNamespace(interp, "::moved", NULL, NULL);
    ASSERT_NE(nsPtr, nullptr);
    Kiv_CreateObjCommand(interp, "::where", WhereCmd, (ClientData) "global",
	    NULL);
    Kiv_CreateObjCommand(interp, "::moved::where", WhereCmd,
	    (ClientData) "moved", NULL);
    Eval("proc p {} {set w [where]; return $w}");
    EXPECT_EQ(Eval("p"), "global");
    EXPECT_EQ(BodyCode("p")->nsPtr, ((Interp *) interp)->globalNs);

    Eval("rename p ::moved::p");
    ASSERT_EQ(code, KIV_OK);
    EXPECT_EQ(Eval("::moved::p"), "moved");
    EXPECT_EQ(BodyCode("::moved::p")->nsPtr, (Namespace *) nsPtr);
}

TEST_F(ProcCompileTest, BodyCodeOfAnotherInterpreterIsReplaced)
{
    Kiv_Interp *other = Kiv_CreateInterp();
    Eval("proc p {a} {set b $a; return $b}");
    Eval("p 1");
    Proc *procPtr = FindProc("p");
    Kiv_Obj *bodyPtr = KivNewProcBodyObj(procPtr);
    Kiv_IncrRefCount(bodyPtr);
    Eval("rename p {}");

    Kiv_SetVar2Ex(other, "body", NULL, bodyPtr, 0);
    ASSERT_EQ(Kiv_EvalEx(other, "proc q {a} $body; q 7", -1, 0), KIV_OK)
	    << Str(Kiv_GetObjResult(other));
    EXPECT_EQ(Str(Kiv_GetObjResult(other)), "7");
    ByteCode *codePtr = KivFetchByteCode(procPtr->body);
    EXPECT_EQ((Interp *) KivHandleGet(codePtr->interpHandle),
	    (Interp *) other);

    Kiv_DeleteInterp(other);
    Kiv_SetVar2Ex(interp, "body", NULL, bodyPtr, 0);
    Kiv_DecrRefCount(bodyPtr);
    EXPECT_EQ(Eval("proc p {a} $body; p 2"), "2");
    codePtr = KivFetchByteCode(procPtr->body);
    EXPECT_EQ((Interp *) KivHandleGet(codePtr->interpHandle),
	    (Interp *) interp);
}

TEST_F(ProcCompileTest, PrecompiledBodyMismatchesAreReported)
{
    Eval("proc p {a {b 1}} {return $a$b}");
    Kiv_Obj *bodyPtr = KivNewProcBodyObj(FindProc("p"));
    Kiv_SetVar2Ex(interp, "body", NULL, bodyPtr, 0);

    const struct {
	const char *script;
	const char *message;
    } cases[] = {
	{"proc q {a b c} $body",
		"procedure \"q\": arg list contains 3 entries, precompiled "
		"header expects 2"},
	{"proc q {x {b 1}} $body",
		"procedure \"q\": formal parameter 0 is inconsistent with "
		"precompiled body"},
	{"proc q {a {b 2}} $body",
		"procedure \"q\": formal parameter \"b\" has default value "
		"inconsistent with precompiled body"},
    };
    for (const auto &c : cases) {
	EXPECT_EQ(Error(c.script), c.message) << c.script;
    }
    EXPECT_EQ(Eval("proc q {a {b 1}} $body; q x"), "x1");
}

TEST_F(ProcCompileTest, TypesAreRegistered)
{
    for (const char *name : {"bytecode", "procbody"}) {
	const Kiv_ObjType *typePtr = Kiv_GetObjType(name);
	ASSERT_NE(typePtr, nullptr) << name;
	EXPECT_STREQ(typePtr->name, name);
    }
    EXPECT_EQ(Kiv_GetObjType("procbody"), &kivProcBodyType);
}

TEST_F(ProcCompileTest, EmptyArgsProcGetsTheNoOpCompiler)
{
    const struct {
	const char *args;
	const char *body;
	bool noOp;
    } cases[] = {
	{"args", "", true},
	{"  args  ", " \n\t ", true},
	{"args", "list", false},
	{"{args}", "", false},
	{"a", "", false},
	{"args x", "", false},
    };
    for (const auto &c : cases) {
	Obj procWord("proc"), name("n"), args(c.args), body(c.body);
	Kiv_Obj *words[] = {procWord, name, args, body};
	ASSERT_EQ(Kiv_ProcObjCmd(NULL, interp, 4, words), KIV_OK) << c.args;
	Command *cmdPtr = (Command *) Kiv_FindCommand(interp, "n", NULL, 0);
	EXPECT_EQ(cmdPtr->compileProc != NULL, c.noOp)
		<< "args \"" << c.args << "\" body \"" << c.body << "\"";
    }
}

} // namespace
