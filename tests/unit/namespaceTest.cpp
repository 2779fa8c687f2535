/*
 * namespaceTest.cpp --
 *
 *	The namespace and ensemble interfaces seen from C: qualified-name
 *	resolution and its flags, creation and the two-phase deletion with
 *	references and active frames, command lookup with resolvers and
 *	paths, shadowing, exports and imports, the ensemble configuration
 *	calls and the usage-message rewrite.
 */

#include "kivTest.h"

#include <string>

namespace {

using kivtest::Obj;
using kivtest::Str;

// Fixture for all tests below. The public calls hand out Kiv_Namespace and Kiv_Interp pointers;
// the helpers cast them to the internal structs so that tests can read fields such as flags,
// refCount and cmdRefEpoch.
class NamespaceTest : public kivtest::InterpTest {
  protected:
    Interp *IPtr() { return (Interp *) interp; }

    // Returns null on failure and leaves the message in the interpreter result, which
    // CreationErrorsAndIds reads. No client data or delete callback is attached; the deletion
    // tests call Kiv_CreateNamespace directly for that.
    Namespace *Create(const char *name) {
	return (Namespace *) Kiv_CreateNamespace(interp, name, NULL, NULL);
    }

    // Passes no flags, so a missing namespace is just a null result and no message is requested.
    Namespace *Find(const char *name) {
	return (Namespace *) Kiv_FindNamespace(interp, name, NULL, 0);
    }

    // Builds the return options as for a KIV_ERROR result, so it also works after a C call that
    // failed outside any script. Call it right after the failing call, before another one replaces
    // the error state.
    std::string ErrorCode() {
	Obj options(Kiv_GetReturnOptions(interp, KIV_ERROR));
	Kiv_Obj *codePtr;
	Obj key("-errorcode");
	Kiv_DictObjGet(NULL, options, key, &codePtr);
	return codePtr ? Str(codePtr) : "";
    }
};

// Turns a null pointer into the text "(null)", so the table of cases can state a missing namespace
// as an ordinary string.
std::string
NameOf(Namespace *nsPtr)
{
    return nsPtr ? nsPtr->fullName : "(null)";
}

/*
 * One resolution: the name, the context, the flags, and the full names of
 * the primary and alternative namespaces and the simple name expected.
 */

struct QualCase {
    const char *name;
    // Must name an existing namespace: it goes through Find, and a null context would test
    // something else.
    const char *context;
    int flags;
    const char *ns;
    const char *altNs;
    // An empty string differs from "(null)": "b::" ends in a separator and yields an empty simple
    // name, while a failed or namespace-only lookup yields none.
    const char *simple;
};

TEST_F(NamespaceTest, QualifiedNamesResolveByComponents)
{
    // The cases also use ::a as context, so they rely on it being made on the way to ::a::b. The
    // second b, directly under the global namespace, gives relative names an alternative match.
    Create("::a::b");
    Create("::b");
    // A relative name is followed from the context and again from the global namespace: "b::x" in
    // ::a gives ::a::b first and ::b as alternative, unless LOOKUP_NAMESPACE_ONLY drops the
    // second. Two or more colons separate components, a single one belongs to the name, so "a:b"
    // stays whole. With LOOKUP_FIND_ONLY_NS the last component is a namespace too, and an empty
    // name matches only when the context is the global namespace.
    const QualCase cases[] = {
	{"x", "::", 0, "::", "(null)", "x"},
	{"x", "::a", 0, "::a", "::", "x"},
	{"b::x", "::a", 0, "::a::b", "::b", "x"},
	{"b::x", "::a", LOOKUP_NAMESPACE_ONLY, "::a::b", "(null)", "x"},
	{"::b::x", "::a", 0, "::b", "(null)", "x"},
	{":::a::::b:::x", "::", 0, "::a::b", "(null)", "x"},
	{"a:b", "::", 0, "::", "(null)", "a:b"},
	{"b::", "::a", 0, "::a::b", "::b", ""},
	{"::", "::a", 0, "::", "(null)", ""},
	{"x", "::a", LOOKUP_GLOBAL_ONLY, "::", "(null)", "x"},
	{"nope::x", "::a", 0, "(null)", "(null)", "(null)"},
	{"a::b", "::", LOOKUP_FIND_ONLY_NS, "::a::b", "(null)", "(null)"},
	{"", "::a", LOOKUP_FIND_ONLY_NS, "(null)", "(null)", "(null)"},
	{"", "::", LOOKUP_FIND_ONLY_NS, "::", "(null)", "(null)"},
    };
    for (const QualCase &c : cases) {
	Namespace *nsPtr, *altNsPtr, *cxtNsPtr;
	const char *simpleName;
	KivGetNamespaceForQualName(interp, c.name, Find(c.context), c.flags,
		&nsPtr, &altNsPtr, &cxtNsPtr, &simpleName);
	EXPECT_EQ(NameOf(nsPtr), c.ns) << c.name;
	EXPECT_EQ(NameOf(altNsPtr), c.altNs) << c.name;
	// The std::string on the right makes this compare contents; two plain char pointers would
	// compare addresses.
	EXPECT_EQ(simpleName ? simpleName : "(null)", std::string(c.simple))
		<< c.name;
    }
}

TEST_F(NamespaceTest, CreateNsOnTheWayAndFindNamespaceMessages)
{
    Namespace *nsPtr, *dummyPtr;
    const char *simpleName;

    // Only the qualifiers are created: ::p and ::p::q come into being, while r is handed back as
    // the simple name. The two outputs not needed here share one dummy.
    KivGetNamespaceForQualName(interp, "::p::q::r", NULL, LOOKUP_CREATE_NS,
	    &nsPtr, &dummyPtr, &dummyPtr, &simpleName);
    EXPECT_EQ(NameOf(nsPtr), "::p::q");
    EXPECT_STREQ(simpleName, "r");
    EXPECT_EQ(Find("::p::q"), nsPtr);
    EXPECT_EQ(nsPtr->parent, Find("::p"));

    EXPECT_EQ(Kiv_FindNamespace(interp, "::zz", NULL, LEAVE_ERR_MSG),
	    (Kiv_Namespace *) NULL);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "unknown namespace \"::zz\"");
    EXPECT_EQ(ErrorCode(), "KIV LOOKUP NAMESPACE ::zz");
}

TEST_F(NamespaceTest, CreationErrorsAndIds)
{
    Namespace *aPtr = Create("::ca");
    Namespace *bPtr = Create("::ca::cb");

    ASSERT_NE(aPtr, nullptr);
    // Ids grow in creation order, so the child made second has the larger one.
    EXPECT_GT(bPtr->nsId, aPtr->nsId);
    // The trailing separator leaves an empty last component, and the call then returns the
    // existing namespace. The same name without it is an error.
    EXPECT_EQ(Create("::ca::"), aPtr);
    EXPECT_EQ(Create("::ca"), nullptr);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
	    "can't create namespace \"::ca\": already exists");
    EXPECT_EQ(Create(""), nullptr);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "can't create namespace \"\": "
	    "only global namespace can have empty name");
    // A child takes this flag from its parent at creation only: ::ca::cc, made afterwards, has it,
    // and the older ::ca::cb does not.
    aPtr->flags |= NS_SUPPRESS_COMPILATION;
    EXPECT_TRUE(Create("::ca::cc")->flags & NS_SUPPRESS_COMPILATION);
    EXPECT_FALSE(bPtr->flags & NS_SUPPRESS_COMPILATION);
}

// Shared by the deletion tests, so each sets it to 0 first. Its address doubles as the client data
// that CountDelete checks.
int deleteCalls;

void
CountDelete(ClientData clientData)
{
    deleteCalls++;
    EXPECT_EQ(clientData, (ClientData) &deleteCalls);
}

TEST_F(NamespaceTest, DeletionWaitsForActiveFrames)
{
    deleteCalls = 0;
    Namespace *nsPtr = (Namespace *) Kiv_CreateNamespace(interp, "::busy",
	    &deleteCalls, CountDelete);
    Kiv_CallFrame frame;
    // From here until the pop, the frame keeps the namespace active, which is what postpones the
    // end of its deletion.
    Kiv_PushCallFrame(interp, &frame, (Kiv_Namespace *) nsPtr, 0);
    Eval("set ::busy::v 1");
    // First phase: the namespace is marked dying and can't be found by name any more, but the
    // callback has not run and code in the frame still sees it as current.
    Kiv_DeleteNamespace((Kiv_Namespace *) nsPtr);
    EXPECT_TRUE(nsPtr->flags & NS_DYING);
    EXPECT_EQ(Find("::busy"), nullptr);
    EXPECT_EQ(deleteCalls, 0);
    EXPECT_EQ(Eval("namespace current"), "::busy");
    // Popping the last frame completes the deletion, taking the callback count from 0 to 1. The
    // test does not touch nsPtr after this.
    Kiv_PopCallFrame(interp);
    EXPECT_EQ(deleteCalls, 1);
}

TEST_F(NamespaceTest, DeadNamespaceLivesWhileReferenced)
{
    deleteCalls = 0;
    Kiv_CreateNamespace(interp, "::held", &deleteCalls, CountDelete);
    Obj name("::held");
    Namespace *nsPtr;
    // The lookup leaves the namespace cached in the name object, and that is the one reference
    // counted next. It keeps the struct readable after the deletion.
    ASSERT_EQ(KivGetNamespaceFromObj(interp, name, &nsPtr), KIV_OK);
    EXPECT_EQ(nsPtr->refCount, 1);
    // No frame is active, so the callback runs within this call; only the struct stays behind,
    // marked NS_DEAD.
    Kiv_DeleteNamespace((Kiv_Namespace *) nsPtr);
    EXPECT_EQ(deleteCalls, 1);
    EXPECT_TRUE(nsPtr->flags & NS_DEAD);
    // The same object still carries the earlier lookup, so this checks that a cached dead
    // namespace is rejected and not returned.
    EXPECT_EQ(KivGetNamespaceFromObj(interp, name, &nsPtr), KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
	    "namespace \"::held\" not found");
}

TEST_F(NamespaceTest, GlobalNamespaceSurvivesItsDeletionEmpty)
{
    Eval("proc p {} {}; set v 1; namespace eval child {}");
    // The global namespace is emptied but stays in use, so neither deletion flag may remain set.
    // Even set is gone afterwards, which is why the checks use C calls and no script.
    Kiv_DeleteNamespace(Kiv_GetGlobalNamespace(interp));
    Namespace *globalPtr = IPtr()->globalNs;
    EXPECT_FALSE(globalPtr->flags & (NS_DYING | NS_KILLED));
    EXPECT_EQ(Kiv_FindCommand(interp, "set", NULL, 0), (Kiv_Command) NULL);
    EXPECT_EQ(Find("::child"), nullptr);
    EXPECT_EQ(Kiv_FindNamespaceVar(interp, "v", NULL, 0), (Kiv_Var) NULL);
}

/* A command resolver that maps "magic" to ::set and refuses "banned". */
int
MagicResolver(Kiv_Interp *interp, const char *name, Kiv_Namespace *, int,
	Kiv_Command *rPtr)
{
    // The nested lookup asks for "::set", which this function answers with KIV_CONTINUE, so it
    // cannot recurse endlessly if it is consulted again.
    if (strcmp(name, "magic") == 0) {
	*rPtr = Kiv_FindCommand(interp, "::set", NULL, 0);
	return KIV_OK;
    }
    // KIV_ERROR ends the lookup as a failure, while KIV_CONTINUE passes the name on to the
    // ordinary rules. That is why "set" is still found in ::res.
    return strcmp(name, "banned") == 0 ? KIV_ERROR : KIV_CONTINUE;
}

TEST_F(NamespaceTest, CommandResolversDecideFirst)
{
    Kiv_Namespace *nsPtr = Kiv_CreateNamespace(interp, "::res", NULL, NULL);
    Kiv_Command setCmd = Kiv_FindCommand(interp, "set", NULL, 0);
    int epoch = ((Namespace *) nsPtr)->cmdRefEpoch;

    Kiv_SetNamespaceResolvers(nsPtr, MagicResolver, NULL, NULL);
    // Installing resolvers can change what a name means, so the epoch must rise. The test asks for
    // an increase, not for a particular step.
    EXPECT_GT(((Namespace *) nsPtr)->cmdRefEpoch, epoch);
    Kiv_ResolverInfo info;
    EXPECT_EQ(Kiv_GetNamespaceResolvers(nsPtr, &info), 1);
    EXPECT_EQ(info.cmdResProc, MagicResolver);
    EXPECT_EQ(Kiv_FindCommand(interp, "magic", nsPtr, 0), setCmd);
    EXPECT_EQ(Kiv_FindCommand(interp, "set", nsPtr, 0), setCmd);
    EXPECT_EQ(Kiv_FindCommand(interp, "banned", nsPtr, LEAVE_ERR_MSG),
	    (Kiv_Command) NULL);
    // The resolver belongs to ::res, so a lookup from outside it must not know "magic".
    EXPECT_EQ(Kiv_FindCommand(interp, "magic", NULL, 0), (Kiv_Command) NULL);
    EXPECT_EQ(Eval("namespace eval ::res {magic x 5}"), "5");

    // A resolver added to the interpreter applies without a namespace context. It is removed by
    // its name, and a second removal returns 0 because nothing is left under that name.
    Kiv_AddInterpResolvers(interp, "scheme", MagicResolver, NULL, NULL);
    EXPECT_EQ(Kiv_GetInterpResolvers(interp, "scheme", &info), 1);
    EXPECT_EQ(Kiv_FindCommand(interp, "magic", NULL, 0), setCmd);
    EXPECT_EQ(Kiv_RemoveInterpResolvers(interp, "scheme"), 1);
    EXPECT_EQ(Kiv_RemoveInterpResolvers(interp, "scheme"), 0);
    EXPECT_EQ(Kiv_FindCommand(interp, "magic", NULL, 0), (Kiv_Command) NULL);
}

// Must be set before "alias" is looked up, since VarResolver hands it out as it is.
Var *resolvedVar;

int
VarResolver(Kiv_Interp *, const char *name, Kiv_Namespace *, int,
	Kiv_Var *rPtr)
{
    if (strcmp(name, "alias") == 0) {
	*rPtr = (Kiv_Var) resolvedVar;
	return KIV_OK;
    }
    return KIV_CONTINUE;
}

TEST_F(NamespaceTest, VariableResolversDecideFirst)
{
    Eval("set ::target 42; namespace eval ::vres {}");
    resolvedVar = (Var *) Kiv_FindNamespaceVar(interp, "::target", NULL, 0);
    ASSERT_NE(resolvedVar, nullptr);
    Kiv_SetNamespaceResolvers(Kiv_FindNamespace(interp, "::vres", NULL, 0),
	    NULL, VarResolver, NULL);
    EXPECT_EQ(Eval("namespace eval ::vres {set alias}"), "42");
    // The resolver declines "target", so the ordinary search runs and falls back from ::vres to
    // the global variable.
    EXPECT_EQ(Eval("namespace eval ::vres {set target}"), "42");
    EXPECT_EQ(Kiv_FindNamespaceVar(interp, "alias", NULL, LEAVE_ERR_MSG),
	    (Kiv_Var) NULL);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "unknown variable \"alias\"");
}

TEST_F(NamespaceTest, FindCommandFlagsAndPaths)
{
    // g exists both globally and in ::fa, to show precedence; h exists only in ::fb, so ::fa can
    // reach it only through a path.
    Eval("proc ::g {} {}; namespace eval ::fa {proc g {} {}}; "
	    "namespace eval ::fb {proc h {} {}}");
    Kiv_Namespace *faPtr = Kiv_FindNamespace(interp, "::fa", NULL, 0);
    Kiv_Command global = Kiv_FindCommand(interp, "::g", NULL, 0);
    Kiv_Command local = Kiv_FindCommand(interp, "::fa::g", NULL, 0);

    EXPECT_EQ(Kiv_FindCommand(interp, "g", faPtr, 0), local);
    EXPECT_EQ(Kiv_FindCommand(interp, "g", faPtr, LOOKUP_GLOBAL_ONLY),
	    global);
    EXPECT_EQ(Kiv_FindCommand(interp, "set", faPtr, LOOKUP_NAMESPACE_ONLY),
	    (Kiv_Command) NULL);
    EXPECT_EQ(Kiv_FindCommand(interp, "h", faPtr, 0), (Kiv_Command) NULL);
    Kiv_Namespace *path[] = {Kiv_FindNamespace(interp, "::fb", NULL, 0)};
    int epoch = ((Namespace *) faPtr)->cmdRefEpoch;
    // The lookup of h just failed; with ::fb on the path it succeeds, so the epoch has to rise.
    // Global commands such as set remain reachable after the path entries.
    KivSetNsPath((Namespace *) faPtr, 1, path);
    EXPECT_GT(((Namespace *) faPtr)->cmdRefEpoch, epoch);
    EXPECT_EQ(Kiv_FindCommand(interp, "h", faPtr, 0),
	    Kiv_FindCommand(interp, "::fb::h", NULL, 0));
    EXPECT_EQ(Kiv_FindCommand(interp, "set", faPtr, 0),
	    Kiv_FindCommand(interp, "::set", NULL, 0));

    epoch = ((Namespace *) faPtr)->cmdRefEpoch;
    // Deleting a namespace on the path clears its entry in place and raises the epoch of ::fa, so
    // h is unknown again.
    Eval("namespace delete ::fb");
    EXPECT_GT(((Namespace *) faPtr)->cmdRefEpoch, epoch);
    EXPECT_EQ(((Namespace *) faPtr)->commandPath[0].nsPtr, nullptr);
    EXPECT_EQ(Kiv_FindCommand(interp, "h", faPtr, LEAVE_ERR_MSG),
	    (Kiv_Command) NULL);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "unknown command \"h\"");
}

TEST_F(NamespaceTest, ShadowingReachesAncestors)
{
    Eval("namespace eval ::b {proc x {} {return global-b}}; "
	    "namespace eval ::a::b {}");
    Namespace *aPtr = Find("::a");
    Namespace *abPtr = Find("::a::b");
    int aEpoch = aPtr->cmdRefEpoch, abEpoch = abPtr->cmdRefEpoch;

    // There is no ::b::y, so the new command hides nothing and the epoch of ::a stays put.
    Eval("proc ::a::b::y {} {}");
    EXPECT_EQ(aPtr->cmdRefEpoch, aEpoch);
    // Seen from ::a, "b::x" meant ::b::x until now and means ::a::b::x from here on, so the epoch
    // of ::a must rise. That of ::a::b need not, as there is no global x to hide.
    Eval("proc ::a::b::x {} {return local-b}");
    EXPECT_GT(aPtr->cmdRefEpoch, aEpoch);
    EXPECT_EQ(abPtr->cmdRefEpoch, abEpoch);
    EXPECT_EQ(Eval("namespace eval ::a {b::x}"), "local-b");
}

TEST_F(NamespaceTest, ImportsFollowTheRealCommand)
{
    Eval("namespace eval ::src {namespace export *; proc f {} {return 1}}");
    Kiv_Namespace *dstPtr = Kiv_CreateNamespace(interp, "::dst", NULL, NULL);
    ASSERT_EQ(Kiv_Import(interp, dstPtr, "::src::f", 0), KIV_OK);
    Kiv_Command imported = Kiv_FindCommand(interp, "::dst::f", NULL, 0);
    Kiv_Command real = Kiv_FindCommand(interp, "::src::f", NULL, 0);
    ASSERT_NE(imported, (Kiv_Command) NULL);
    // An import leads back to its source; a command that is not an import gives null. The source
    // in turn records its imports in importRefs.
    EXPECT_EQ(KivGetOriginalCommand(imported), real);
    EXPECT_EQ(KivGetOriginalCommand(real), (Kiv_Command) NULL);
    EXPECT_NE(((Command *) real)->importRefs, nullptr);

    Obj list(Kiv_NewListObj(0, NULL));
    EXPECT_EQ(Kiv_AppendExportList(interp,
	    Kiv_FindNamespace(interp, "::src", NULL, 0), list), KIV_OK);
    EXPECT_EQ(Str(list), "*");
    // Export patterns must be simple names, so one with namespace qualifiers is refused.
    EXPECT_EQ(Kiv_Export(interp, dstPtr, "::x::y", 0), KIV_ERROR);
    EXPECT_EQ(ErrorCode(), "KIV EXPORT INVALID");

    // Redefining the source must keep the import attached, so ::dst::f runs the new body.
    Eval("proc ::src::f {} {return 2}");
    EXPECT_EQ(Eval("::dst::f"), "2");
    EXPECT_EQ(Kiv_ForgetImport(interp, dstPtr, "f"), KIV_OK);
    EXPECT_EQ(Kiv_FindCommand(interp, "::dst::f", NULL, 0),
	    (Kiv_Command) NULL);
    // Looks the command up anew instead of using real, which predates the redefinition. Forgetting
    // the only import must leave importRefs empty.
    EXPECT_EQ(((Command *) Kiv_FindCommand(interp, "::src::f", NULL,
	    0))->importRefs, nullptr);
}

TEST_F(NamespaceTest, UnknownHandlerSetting)
{
    Kiv_Namespace *nsPtr = Kiv_CreateNamespace(interp, "::uh", NULL, NULL);
    // An unmatched brace is not a valid list, so it cannot serve as a handler prefix.
    Obj bad("{");
    Obj handler("list seen");
    Obj empty("");

    EXPECT_EQ(Kiv_GetNamespaceUnknownHandler(interp, nsPtr), nullptr);
    EXPECT_EQ(Str(Kiv_GetNamespaceUnknownHandler(interp, NULL)), "::unknown");
    EXPECT_EQ(Kiv_SetNamespaceUnknownHandler(interp, nsPtr, bad), KIV_ERROR);
    EXPECT_EQ(Kiv_SetNamespaceUnknownHandler(interp, nsPtr, handler), KIV_OK);
    // The words of the unknown command are appended to the handler, so this runs "list seen
    // whatever 1".
    EXPECT_EQ(Eval("namespace eval ::uh {whatever 1}"), "seen whatever 1");
    // An empty list removes the handler, and the getter returns null as it did at the start.
    EXPECT_EQ(Kiv_SetNamespaceUnknownHandler(interp, nsPtr, empty), KIV_OK);
    EXPECT_EQ(Kiv_GetNamespaceUnknownHandler(interp, nsPtr), nullptr);
}

TEST_F(NamespaceTest, EnsembleInterfaceAndItsErrors)
{
    Kiv_Command setCmd = Kiv_FindCommand(interp, "set", NULL, 0);
    Obj list("a b");
    // Read as a dictionary this maps a to b, and b lacks the leading "::" that a target needs.
    Obj unqualified("a b");
    Obj qualified("a ::set");

    EXPECT_FALSE(Kiv_IsEnsemble(setCmd));
    EXPECT_EQ(Kiv_SetEnsembleSubcommandList(interp, setCmd, list), KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "command is not an ensemble");

    Kiv_Command token = Kiv_CreateEnsemble(interp, "ens", NULL,
	    KIV_ENSEMBLE_PREFIX);
    ASSERT_NE(token, (Kiv_Command) NULL);
    EXPECT_TRUE(Kiv_IsEnsemble(token));
    EXPECT_EQ(Kiv_SetEnsembleMappingDict(interp, token, unqualified),
	    KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
	    "ensemble target is not a fully-qualified command");
    EXPECT_EQ(ErrorCode(), "KIV ENSEMBLE UNQUALIFIED_TARGET");
    EXPECT_EQ(Kiv_SetEnsembleMappingDict(interp, token, qualified), KIV_OK);
    Kiv_Obj *mapPtr;
    EXPECT_EQ(Kiv_GetEnsembleMappingDict(interp, token, &mapPtr), KIV_OK);
    // Compares pointers: the ensemble hands back the very object it was given, not an equal copy.
    EXPECT_EQ(mapPtr, qualified.get());
    int flags;
    EXPECT_EQ(Kiv_GetEnsembleFlags(interp, token, &flags), KIV_OK);
    EXPECT_EQ(flags, KIV_ENSEMBLE_PREFIX);
    Kiv_Namespace *nsPtr;
    EXPECT_EQ(Kiv_GetEnsembleNamespace(interp, token, &nsPtr), KIV_OK);
    EXPECT_EQ(nsPtr, Kiv_GetGlobalNamespace(interp));
    // The map replaces "ens a" with ::set, so this runs "::set v 9".
    EXPECT_EQ(Eval("ens a v 9"), "9");

    Obj name("ens");
    EXPECT_EQ(Kiv_FindEnsemble(interp, name, 0), token);
    Obj setName("set");
    EXPECT_EQ(Kiv_FindEnsemble(interp, setName, LEAVE_ERR_MSG),
	    (Kiv_Command) NULL);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "\"set\" is not an ensemble "
	    "command");
    EXPECT_EQ(Kiv_DeleteCommandFromToken(interp, token), 0);
    // The same name object found the ensemble earlier, so this also checks that no stale result
    // outlives the command.
    EXPECT_EQ(Kiv_FindEnsemble(interp, name, 0), (Kiv_Command) NULL);
}

/* A command that reports its usage with the words it was given. */
int
UsageCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const objv[])
{
    // Keeps one word of objv and adds "value". Any ensemble rewrite in effect decides which words
    // stand in for that one.
    Kiv_WrongNumArgs(interp, 1, objv, "value");
    return KIV_ERROR;
}

TEST_F(NamespaceTest, UsageMessagesShowTheWordsAsWritten)
{
    Kiv_CreateObjCommand(interp, "::impl::usage", UsageCmd, NULL, NULL);
    // The parameter p comes before the subcommand, so "outer P in" becomes "::inner usage P" and
    // then "::impl::usage P". The message must undo both steps.
    Eval("namespace ensemble create -command outer "
	    "-map {in {::inner usage}} -parameters p; "
	    "namespace ensemble create -command inner "
	    "-map {usage ::impl::usage}");
    EXPECT_EQ(Error("outer P in"),
	    "wrong # args: should be \"outer P in value\"");
    // The abbreviation "us" is reported as the full subcommand name.
    EXPECT_EQ(Error("inner us"),
	    "wrong # args: should be \"inner usage value\"");
    EXPECT_EQ(Error("::impl::usage"),
	    "wrong # args: should be \"::impl::usage value\"");

    Obj a("a"), b("b"), c("c");
    Kiv_Obj *written[] = {a, b};
    Kiv_Obj *rewritten[] = {c};
    // Records that two written words were replaced by one. True marks the outermost rewrite, whose
    // caller must do the reset; the nested call returns false and joins the same record. So the
    // message for "c" shows "a b".
    EXPECT_TRUE(KivInitRewriteEnsemble(interp, 2, 1, written));
    EXPECT_FALSE(KivInitRewriteEnsemble(interp, 1, 1, rewritten));
    Kiv_WrongNumArgs(interp, 1, rewritten, NULL);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "wrong # args: should be \"a b\"");
    KivResetRewriteEnsemble(interp, 1);
    EXPECT_EQ(IPtr()->ensembleRewrite.sourceObjs, nullptr);
}

TEST_F(NamespaceTest, InterpreterDeletionFreesTheTree)
{
    // Uses an interpreter of its own, because the fixture still needs the other one. The script
    // ties namespaces together by import, path, ensemble and a linked variable, so teardown has to
    // cope with references across the tree.
    Kiv_Interp *other = Kiv_CreateInterp();
    const char *script =
	"namespace eval ::t::u::v {namespace export *; proc p {} {}}\n"
	"namespace eval ::w {namespace import ::t::u::v::p; "
	"namespace path ::t::u; namespace ensemble create -command e "
	"-map {x ::set} -unknown list}\n"
	"namespace eval ::t {variable x 1}\n"
	"upvar #0 ::t::x link\n"
	"proc ::w::run {} {namespace delete ::w}";
    ASSERT_EQ(Kiv_Eval(other, script), KIV_OK) << Str(Kiv_GetObjResult(other));
    Kiv_Obj *nameObj = Kiv_NewStringObj("::t::u", -1);
    // The count is held by hand so that the object, with ::t::u cached in it, outlives the
    // interpreter.
    Kiv_IncrRefCount(nameObj);
    Namespace *nsPtr;
    ASSERT_EQ(KivGetNamespaceFromObj(other, nameObj, &nsPtr), KIV_OK);
    Kiv_DeleteInterp(other);
    // Drops the cached namespace reference after its interpreter is gone. Nothing is asserted here
    // or for the deletion before it; a mistake would show only as a crash or in a memory checker.
    Kiv_DecrRefCount(nameObj);
}

} // namespace
