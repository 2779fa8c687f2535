/*
 * cmdNameTest.cpp --
 *
 *	Tests of the "cmdName" type: resolutions cached in values and shared
 *	by their copies, the validity rule (command epoch, interpreter,
 *	reference namespace and its command-reference epoch), invalidation by
 *	renaming, deletion and creation, the dispatcher's use of the cache,
 *	and the representation command.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string
Result(Kiv_Interp *interp)
{
    return Kiv_GetString(Kiv_GetObjResult(interp));
}

// Returns its client data string as the result, so the tag given at creation shows which command
// actually ran. The string is not owned here and has to outlive the command; the tests pass
// literals.
int
NameCmd(ClientData clientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_SetObjResult(interp, Kiv_NewStringObj((const char *) clientData, -1));
    return KIV_OK;
}

// Reads the record straight from the value without any lookup, so it shows what is cached even
// when that is stale. NULL means the last lookup found no command. The pointer is borrowed from
// the value and no count is raised.
CmdNameResolution *
ResolutionOf(Kiv_Obj *objPtr)
{
    EXPECT_EQ(objPtr->typePtr, &kivCmdNameType);
    return (CmdNameResolution *) objPtr->internalRep.twoPtrValue.ptr1;
}

/* A value held by the test for its whole scope. */
struct Held {
    Kiv_Obj *obj;
    explicit Held(const char *s) : obj(Kiv_NewStringObj(s, -1)) {
	Kiv_IncrRefCount(obj);
    }
    // Also used for new values such as the result of Kiv_DuplicateObj, which the destructor then
    // releases.
    explicit Held(Kiv_Obj *o) : obj(o) { Kiv_IncrRefCount(obj); }
    ~Held() { Kiv_DecrRefCount(obj); }
    // Lets a Held be passed wherever the API takes a Kiv_Obj pointer; no reference is added for
    // the callee.
    operator Kiv_Obj *() const { return obj; }
};

// Gives each test a fresh interpreter. interp and iPtr are the same pointer, the second typed so
// that tests can reach namespaces, frames and epochs.
class CmdNameTest : public ::testing::Test {
protected:
    Kiv_Interp *interp;
    Interp *iPtr;
    void SetUp() override {
	interp = Kiv_CreateInterp();
	iPtr = (Interp *) interp;
    }
    void TearDown() override { Kiv_DeleteInterp(interp); }
    // Creating a name that already exists puts a new command in its place, which several tests use
    // to make a cached resolution stale.
    Command *Create(const char *name, const char *tag) {
	return (Command *) Kiv_CreateObjCommand(interp, name, NameCmd,
		(ClientData) tag, NULL);
    }
    // Looks the name up through the cache, so a call can rewrite the record inside the value.
    // Pointers taken earlier with ResolutionOf may be out of date afterwards.
    Command *Get(Kiv_Obj *objPtr) {
	return (Command *) Kiv_GetCommandFromObj(interp, objPtr);
    }
};

TEST_F(CmdNameTest, TypeIsRegisteredAndConvertible)
{
    Held name("set");

    EXPECT_EQ(Kiv_GetObjType("cmdName"), &kivCmdNameType);
    ASSERT_EQ(Kiv_ConvertToType(interp, name, &kivCmdNameType), KIV_OK);
    EXPECT_EQ(ResolutionOf(name)->cmdPtr,
	    (Command *) Kiv_FindCommand(interp, "set", NULL, 0));
    EXPECT_STREQ(Kiv_GetString(name), "set");
}

TEST_F(CmdNameTest, ResolutionIsCachedAndSharedByCopies)
{
    Command *cmdPtr = Create("alpha", "A");
    Held name("alpha");

    ASSERT_EQ(Get(name), cmdPtr);
    CmdNameResolution *resPtr = ResolutionOf(name);
    EXPECT_EQ(resPtr->refNsPtr, iPtr->globalNs);
    EXPECT_EQ(resPtr->refNsId, iPtr->globalNs->nsId);
    EXPECT_EQ(resPtr->cmdEpoch, cmdPtr->cmdEpoch);
    // The cached record accounts for one of the two references. The copy made below shares that
    // record and raises the record's count to 2, while the command's count stays at 2.
    EXPECT_EQ(cmdPtr->refCount, 2);
    EXPECT_EQ(Get(name), cmdPtr);
    EXPECT_EQ(ResolutionOf(name), resPtr);

    Held copy(Kiv_DuplicateObj(name));
    EXPECT_EQ(ResolutionOf(copy), resPtr);
    EXPECT_EQ(resPtr->refCount, 2);
    EXPECT_EQ(Get(copy), cmdPtr);
    EXPECT_EQ(cmdPtr->refCount, 2);
}

TEST_F(CmdNameTest, AbsoluteNamesRecordNoNamespace)
{
    Command *cmdPtr = Create("beta", "B");
    Held name("::beta");

    ASSERT_EQ(Get(name), cmdPtr);
    // An absolute name means the same command from any namespace, so there is no reference
    // namespace to check later.
    EXPECT_EQ(ResolutionOf(name)->refNsPtr, (Namespace *) NULL);
}

TEST_F(CmdNameTest, RenameAndDeleteInvalidateEveryCopy)
{
    Command *cmdPtr = Create("gamma", "G");
    Held name("gamma");
    ASSERT_EQ(Get(name), cmdPtr);
    Held copy(Kiv_DuplicateObj(name));

    // name and copy share one record at this point, yet each has to discover the rename through
    // its own lookup.
    ASSERT_EQ(KivRenameCommand(interp, "gamma", "delta"), KIV_OK);
    EXPECT_EQ(Get(name), (Command *) NULL);
    EXPECT_EQ(ResolutionOf(name), (CmdNameResolution *) NULL);
    EXPECT_EQ(Get(copy), (Command *) NULL);

    Held renamed("delta");
    ASSERT_EQ(Get(renamed), cmdPtr);
    Command *newPtr = Create("gamma", "G2");
    // The empty resolution left by the failed lookup does not stick: the next Get searches again
    // and finds the new command.
    EXPECT_EQ(Get(name), newPtr);

    Kiv_DeleteCommand(interp, "delta");
    EXPECT_TRUE(cmdPtr->flags & CMD_DELETED);
    // The failed lookups above released the old record, so the one remaining reference is the
    // record in renamed. It is what keeps cmdPtr readable here; the Get below gives it up.
    EXPECT_EQ(cmdPtr->refCount, 1);
    EXPECT_EQ(Get(renamed), (Command *) NULL);
}

TEST_F(CmdNameTest, RecreatingANameResolvesToTheNewCommand)
{
    Command *oldPtr = Create("eps", "old");
    Held name("eps");
    ASSERT_EQ(Get(name), oldPtr);
    // A second holder of the record. It keeps the old command's memory in use, so the new command
    // cannot be given the same address, and it forces name to take a separate record on renewal.
    Held keep(Kiv_DuplicateObj(name));

    Command *newPtr = Create("eps", "new");
    ASSERT_NE(newPtr, oldPtr);
    EXPECT_EQ(Get(name), newPtr);
    // keep has not been looked up since the replacement, so it still shows the old command.
    EXPECT_EQ(ResolutionOf(keep)->cmdPtr, oldPtr);
    EXPECT_NE(ResolutionOf(keep), ResolutionOf(name));
}

TEST_F(CmdNameTest, UnsharedRecordIsReusedOnRenewal)
{
    Create("zeta", "Z");
    Held name("zeta");
    Get(name);
    CmdNameResolution *resPtr = ResolutionOf(name);
    Command *newPtr = Create("zeta", "Z2");

    EXPECT_EQ(Get(name), newPtr);
    // Unlike in the previous test, no copy shares the record, so renewal refills it in place and
    // the pointer stays the same.
    EXPECT_EQ(ResolutionOf(name), resPtr);
    EXPECT_EQ(resPtr->cmdEpoch, newPtr->cmdEpoch);
}

TEST_F(CmdNameTest, ShadowingCommandInvalidatesRelativeResolutionsThere)
{
    Command *cmdPtr = Create("eta", "H");
    Namespace *nsPtr = (Namespace *) Kiv_CreateNamespace(interp, "::nsEta",
	    NULL, NULL);
    Held relative("eta"), absolute("::eta");
    Namespace *savedNs = iPtr->varFrame->ns;
    // Switching the frame's namespace makes lookups run as if from ::nsEta. It is put back before
    // the test ends.
    iPtr->varFrame->ns = nsPtr;
    EXPECT_EQ(Get(relative), cmdPtr);
    EXPECT_EQ(Get(absolute), cmdPtr);
    int epoch = ResolutionOf(relative)->refNsCmdEpoch;
    // Copied by value because a renewal could overwrite the record in place and hide a change.
    CmdNameResolution absoluteRecord = *ResolutionOf(absolute);

    Create("::nsEta::unrelated", "U");
    // Creating an unrelated name leaves the epoch alone. It moves for eta, which was resolved from
    // this namespace to the global command and is now shadowed.
    EXPECT_EQ(nsPtr->cmdRefEpoch, epoch);
    Command *shadowPtr = Create("::nsEta::eta", "H2");
    EXPECT_GT(nsPtr->cmdRefEpoch, epoch);
    // Raising the namespace's epoch does not touch the record. The mismatch is noticed at the next
    // Get, which then stores the new epoch.
    EXPECT_EQ(ResolutionOf(relative)->refNsCmdEpoch, epoch);
    EXPECT_EQ(Get(relative), shadowPtr);
    EXPECT_EQ(ResolutionOf(relative)->refNsCmdEpoch, nsPtr->cmdRefEpoch);

    EXPECT_EQ(Get(absolute), cmdPtr);
    EXPECT_EQ(ResolutionOf(absolute)->refNsCmdEpoch,
	    absoluteRecord.refNsCmdEpoch);

    // Removing the shadowing name has to invalidate the relative resolution as well, so that eta
    // falls back to the global command.
    ASSERT_EQ(KivRenameCommand(interp, "::nsEta::eta", "::nsEta::other"),
	    KIV_OK);
    EXPECT_EQ(Get(relative), cmdPtr);
    iPtr->varFrame->ns = savedNs;
}

TEST_F(CmdNameTest, RelativeResolutionHoldsOnlyInItsNamespace)
{
    Command *cmdPtr = Create("theta", "T");
    Held relative("theta"), absolute("::theta");
    Get(relative);
    Get(absolute);
    CmdNameResolution *absPtr = ResolutionOf(absolute);

    Namespace *otherPtr = (Namespace *) Kiv_CreateNamespace(interp,
	    "::other", NULL, NULL);
    Namespace *savedNs = iPtr->varFrame->ns;
    iPtr->varFrame->ns = otherPtr;
    // The command found is the same, but a relative resolution proves nothing in another
    // namespace, so the record is renewed for ::other. The absolute name keeps its record.
    EXPECT_EQ(Get(relative), cmdPtr);
    EXPECT_EQ(ResolutionOf(relative)->refNsPtr, otherPtr);
    EXPECT_EQ(ResolutionOf(relative)->refNsId, otherPtr->nsId);
    EXPECT_EQ(Get(absolute), cmdPtr);
    EXPECT_EQ(ResolutionOf(absolute), absPtr);
    iPtr->varFrame->ns = savedNs;

    // A record remembers one namespace only, so coming back means resolving again.
    EXPECT_EQ(Get(relative), cmdPtr);
    EXPECT_EQ(ResolutionOf(relative)->refNsPtr, iPtr->globalNs);
}

TEST_F(CmdNameTest, ResolutionBelongsToItsInterpreter)
{
    Create("iota", "first");
    Kiv_Interp *other = Kiv_CreateInterp();
    Command *otherPtr = (Command *) Kiv_CreateObjCommand(other, "iota",
	    NameCmd, (ClientData) "second", NULL);
    Held name("iota");
    Get(name);

    // The value is cached for the fixture's interpreter, where iota also exists. The lookup has to
    // notice the different interpreter and not return that command.
    EXPECT_EQ((Command *) Kiv_GetCommandFromObj(other, name), otherPtr);
    Kiv_DeleteInterp(other);
    // Readable after its interpreter is gone because the record in name still refers to it.
    EXPECT_TRUE(otherPtr->flags & CMD_DELETED);
    EXPECT_EQ(Get(name), (Command *) Kiv_FindCommand(interp, "iota", NULL,
	    0));
}

TEST_F(CmdNameTest, UnknownNameLeavesAnEmptyResolution)
{
    Held name("kappa"), empty("");

    EXPECT_EQ(Get(name), (Command *) NULL);
    EXPECT_EQ(ResolutionOf(name), (CmdNameResolution *) NULL);
    // Duplicating a value whose resolution is empty has to work without a record to share.
    Held copy(Kiv_DuplicateObj(name));
    EXPECT_EQ(ResolutionOf(copy), (CmdNameResolution *) NULL);
    Command *cmdPtr = Create("kappa", "K");
    EXPECT_EQ(Get(name), cmdPtr);
    // Both values recover separately, each through its own lookup.
    EXPECT_EQ(Get(copy), cmdPtr);
    EXPECT_EQ(Get(empty), (Command *) NULL);
    // Conversion succeeds without an interpreter; name already has the type at this point.
    EXPECT_EQ(Kiv_ConvertToType(NULL, name, &kivCmdNameType), KIV_OK);
}

TEST_F(CmdNameTest, SetCmdNameObjInstallsOnlyOnOtherTypes)
{
    Command *first = Create("lambda", "L");
    Command *second = Create("mu", "M");
    Held name("lambda"), absolute("::mu");

    KivSetCmdNameObj(interp, name, first);
    EXPECT_EQ(ResolutionOf(name)->cmdPtr, first);
    EXPECT_EQ(ResolutionOf(name)->refNsPtr, iPtr->globalNs);
    // No effect, since name already has the cmdName type: its record still points to lambda's
    // command. absolute is still a plain string, so the call after this one does install.
    KivSetCmdNameObj(interp, name, second);
    EXPECT_EQ(ResolutionOf(name)->cmdPtr, first);
    KivSetCmdNameObj(interp, absolute, second);
    EXPECT_EQ(ResolutionOf(absolute)->refNsPtr, (Namespace *) NULL);
    // The lookup accepts the installed resolution, and ::mu names that same command.
    EXPECT_EQ(Get(absolute), second);
}

TEST_F(CmdNameTest, DeletedCommandRecordLivesWhileReferenced)
{
    Command *cmdPtr = Create("nu", "N");
    Kiv_Obj *name = Kiv_NewStringObj("nu", -1);
    Kiv_IncrRefCount(name);
    Get(name);
    Kiv_DeleteCommand(interp, "nu");
    // Deletion drops the other reference and clears objProc, leaving the record's reference.
    // Releasing name below may free the command, so cmdPtr must not be read after that.
    EXPECT_EQ(cmdPtr->refCount, 1);
    EXPECT_EQ(cmdPtr->objProc, (Kiv_ObjCmdProc *) NULL);
    Kiv_DecrRefCount(name);
}

TEST_F(CmdNameTest, ValueOutlivesItsInterpreter)
{
    Kiv_Interp *other = Kiv_CreateInterp();
    Kiv_CreateObjCommand(other, "xi", NameCmd, (ClientData) "X", NULL);
    Kiv_Obj *name = Kiv_NewStringObj("xi", -1);
    Kiv_IncrRefCount(name);
    ASSERT_NE(Kiv_GetCommandFromObj(other, name), (Kiv_Command) NULL);
    Kiv_DeleteInterp(other);
    // The record still refers to a command of the deleted interpreter. The lookup must reject it,
    // and xi does not exist in this one.
    EXPECT_EQ(Get(name), (Command *) NULL);
    Kiv_DecrRefCount(name);
}

/*
 * The dispatcher looks words up through the cache, so a list evaluated
 * again reuses its first word's resolution until the command changes.
 */

TEST_F(CmdNameTest, DispatchUsesAndRenewsTheCachedResolution)
{
    Create("omicron", "first");
    // These bare pointers stay usable while list holds the elements, so the test can inspect the
    // first word after each evaluation.
    Kiv_Obj *words[2] = {Kiv_NewStringObj("omicron", -1),
	    Kiv_NewStringObj("arg", -1)};
    Held list(Kiv_NewListObj(2, words));

    ASSERT_EQ(Kiv_EvalObjEx(interp, list, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "first");
    EXPECT_EQ(words[0]->typePtr, &kivCmdNameType);
    CmdNameResolution *resPtr = ResolutionOf(words[0]);
    ASSERT_EQ(Kiv_EvalObjEx(interp, list, 0), KIV_OK);
    // The same record after a second evaluation shows that the dispatcher reused the resolution.
    EXPECT_EQ(ResolutionOf(words[0]), resPtr);

    // The old command lives on as pi, so only the renewed lookup makes the same list run the new
    // omicron.
    ASSERT_EQ(KivRenameCommand(interp, "omicron", "pi"), KIV_OK);
    Create("omicron", "second");
    ASSERT_EQ(Kiv_EvalObjEx(interp, list, 0), KIV_OK);
    EXPECT_EQ(Result(interp), "second");

    Kiv_DeleteCommand(interp, "omicron");
    EXPECT_EQ(Kiv_EvalObjEx(interp, list, 0), KIV_ERROR);
    EXPECT_EQ(Result(interp), "invalid command name \"omicron\"");
}

TEST_F(CmdNameTest, UnknownHandlerWordIsCachedToo)
{
    Create("unknown", "handled");
    // rho does not exist, so the dispatcher runs the unknown handler instead.
    EXPECT_EQ(Kiv_Eval(interp, "rho x"), KIV_OK);
    EXPECT_EQ(Result(interp), "handled");
    Kiv_Obj *handler = Kiv_GetNamespaceUnknownHandler(interp, NULL);
    Kiv_Obj *first;
    Kiv_ListObjIndex(NULL, handler, 0, &first);
    // The first word of the handler list is resolved through the cache like any command word.
    EXPECT_EQ(first->typePtr, &kivCmdNameType);
    Kiv_DeleteCommand(interp, "unknown");
    EXPECT_EQ(Kiv_Eval(interp, "rho x"), KIV_ERROR);
    // Once unknown is deleted, its cached resolution must not be used, and the error names the
    // word the script called, not the handler.
    EXPECT_EQ(Result(interp), "invalid command name \"rho\"");
}

/*
 * ::kiv::unsupported::representation.
 */

TEST_F(CmdNameTest, RepresentationOfAPureStringLiteral)
{
    ASSERT_EQ(Kiv_Eval(interp, "::kiv::unsupported::representation 12"),
	    KIV_OK);
    // Reference count and address vary between runs, so they are matched by pattern.
    EXPECT_TRUE(::testing::internal::RE::FullMatch(Result(interp),
	    "value is a pure string with a refcount of [0-9]+, object pointer "
	    "at 0x[0-9a-f]+, string representation \"12\""))
	    << Result(interp);
    ASSERT_EQ(Kiv_Eval(interp, "kiv::unsupported::representation "
	    "0123456789abcdefghij"), KIV_OK);
    // The 20-character string is shown as its first 13 characters, 0123456789abc, followed by
    // dots.
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(Result(interp),
	    ", string representation \"0123456789abc...\"$"))
	    << Result(interp);
}

TEST_F(CmdNameTest, RepresentationOfTypedValues)
{
    char expected[200];
    Held cmd("::kiv::unsupported::representation");
    Held number(Kiv_NewIntObj(42));
    // Passing the value itself, not script text, keeps its int type and its count of 1, the
    // reference held by number.
    Kiv_Obj *objv[2] = {cmd, number};

    ASSERT_EQ(Kiv_EvalObjv(interp, 2, objv, 0), KIV_OK);
    snprintf(expected, sizeof(expected), "value is a int with a refcount of "
	    "1, object pointer at %p, internal representation 0x2a:",
	    (void *) number.obj);
    std::string text = Result(interp);
    // Only the prefix is compared: 42 is 0x2a, and the text after the colon is not fixed by this
    // test.
    EXPECT_EQ(text.substr(0, strlen(expected)), expected);
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(text,
	    ", no string representation$")) << text;

    // Asking for the string adds "42" to the value and leaves its int type in place, so the report
    // now shows both.
    Kiv_GetString(number);
    ASSERT_EQ(Kiv_EvalObjv(interp, 2, objv, 0), KIV_OK);
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(Result(interp),
	    "^value is a int .*, string representation \"42\"$"))
	    << Result(interp);
}

TEST_F(CmdNameTest, RepresentationUsage)
{
    // Too few and too many arguments have to give this same message.
    const char *usage = "wrong # args: should be "
	    "\"::kiv::unsupported::representation value\"";

    EXPECT_EQ(Kiv_Eval(interp, "::kiv::unsupported::representation"),
	    KIV_ERROR);
    EXPECT_EQ(Result(interp), usage);
    EXPECT_EQ(Kiv_Eval(interp, "::kiv::unsupported::representation a b"),
	    KIV_ERROR);
    EXPECT_EQ(Result(interp), usage);
}

} // namespace
