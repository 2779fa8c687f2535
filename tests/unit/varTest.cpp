/*
 * varTest.cpp --
 *
 *	Tests of the variable layer through its native interface: access by
 *	name with its messages, links to native variables of every type,
 *	variable traces that change or remove the variable they fire on,
 *	very large arrays, and frames pushed by the host.
 */

#include "kivTest.h"

#include <limits.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace {

using kivtest::InterpTest;
using kivtest::Obj;
using kivtest::Str;

class VarTest : public InterpTest {};

TEST_F(VarTest, ElementNameWithPart2IsRejected)
{
    // The first part already names an element, so a second index cannot apply. The message shows
    // both, one after the other.
    Obj part1("a(1)"), part2("x");

    EXPECT_EQ(Kiv_ObjGetVar2(interp, part1, part2, KIV_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
	    "can't read \"a(1)(x)\": variable isn't array");
    EXPECT_EQ(ErrorCode(), "KIV VALUE VARNAME");
}

TEST_F(VarTest, AccessByNameAndItsMessages)
{
    // Setting an element creates the array around it; "arr(k)" and the pair "arr", "k" then name
    // the same element.
    ASSERT_NE(Kiv_SetVar2(interp, "arr", "k", "v", KIV_LEAVE_ERR_MSG),
	    nullptr);
    EXPECT_STREQ(Kiv_GetVar(interp, "arr(k)", 0), "v");
    EXPECT_STREQ(Kiv_GetVar2(interp, "arr", "k", 0), "v");
    // Without KIV_LEAVE_ERR_MSG the NULL return is the only sign of failure checked here.
    EXPECT_EQ(Kiv_GetVar2(interp, "arr", "nope", 0), nullptr);

    EXPECT_EQ(Kiv_GetVar2Ex(interp, "arr", NULL, KIV_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
	    "can't read \"arr\": variable is array");
    EXPECT_EQ(ErrorCode(), "KIV READ VARNAME");

    EXPECT_EQ(Kiv_UnsetVar2(interp, "arr", "nope", KIV_LEAVE_ERR_MSG),
	    KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
	    "can't unset \"arr(nope)\": no such element in array");
    // The error code ends with the name of the element that was not found.
    EXPECT_EQ(ErrorCode(), "KIV LOOKUP ELEMENT nope");
    EXPECT_EQ(Kiv_UnsetVar(interp, "arr", KIV_LEAVE_ERR_MSG), KIV_OK);
    EXPECT_EQ(Kiv_GetVar(interp, "arr(k)", 0), nullptr);

    EXPECT_STREQ(Kiv_SetVar(interp, "s", "ab", 0), "ab");
    EXPECT_STREQ(Kiv_SetVar(interp, "s", "cd", KIV_APPEND_VALUE), "abcd");
    // Without KIV_APPEND_VALUE the old value is replaced, and "a b" is quoted to count as one
    // element. With both flags the next call adds a separator and a second element, while
    // KIV_APPEND_VALUE alone, as above, joins the bare text.
    EXPECT_STREQ(Kiv_SetVar(interp, "l", "a b", KIV_LIST_ELEMENT), "{a b}");
    EXPECT_STREQ(Kiv_SetVar(interp, "l", "c", KIV_LIST_ELEMENT
	    | KIV_APPEND_VALUE), "{a b} c");
}

TEST_F(VarTest, GlobalOnlyReachesPastAProcedureFrame)
{
    // The frame is a local of the test, so it has to be popped before the test body ends.
    Kiv_CallFrame frame;

    Kiv_SetVar(interp, "g", "global", 0);
    ASSERT_EQ(Kiv_PushCallFrame(interp, &frame, NULL, FRAME_IS_PROC), KIV_OK);
    // Inside a procedure frame a plain name means a local variable, so the global one is not
    // found.
    EXPECT_EQ(Kiv_GetVar(interp, "g", 0), nullptr);
    EXPECT_STREQ(Kiv_GetVar(interp, "g", KIV_GLOBAL_ONLY), "global");
    Kiv_SetVar(interp, "loc", "local", 0);
    // Level #0 is the global frame. The alias is local, but what is written through it lands in g
    // and outlasts the frame, whereas loc goes away with the pop.
    EXPECT_EQ(Kiv_UpVar(interp, "#0", "g", "alias", 0), KIV_OK);
    Kiv_SetVar(interp, "alias", "through link", 0);
    Kiv_PopCallFrame(interp);
    EXPECT_STREQ(Kiv_GetVar(interp, "g", 0), "through link");
    EXPECT_EQ(Kiv_GetVar(interp, "loc", 0), nullptr);
}

TEST_F(VarTest, UpVarMessages)
{
    Kiv_CallFrame frame;

    EXPECT_EQ(Kiv_UpVar(interp, "#5", "x", "y", 0), KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "bad level \"#5\"");
    ASSERT_EQ(Kiv_PushCallFrame(interp, &frame, NULL, FRAME_IS_PROC), KIV_OK);
    Kiv_SetVar(interp, "taken", "1", 0);
    // Level 1 is relative: one frame up from the pushed one. The link is refused because the local
    // name is in use.
    EXPECT_EQ(Kiv_UpVar(interp, "1", "x", "taken", 0), KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "variable \"taken\" already exists");
    EXPECT_EQ(ErrorCode(), "KIV UPVAR EXISTS");
    Kiv_PopCallFrame(interp);
}

/*
 * Native links: one row per type with a value that fits, one that does
 * not, and the value the native variable then shows.
 */

struct LinkCase {
    int type;				/* KIV_LINK_* */
    // Must be spelled the way the variable reads back, since the test compares the two texts.
    const char *good;			/* A value that fits. */
    const char *bad;			/* One that does not. */
    const char *message;		/* The failure's reason. */
};

// One piece of storage that suits each linked type, so a single loop can run through them and
// compare all its bytes.
union Native {
    int i;
    double d;
    Kiv_WideInt w;
    Kiv_WideUInt uw;
    char c;
    unsigned char uc;
    short s;
    unsigned short us;
    unsigned int ui;
    long l;
    unsigned long ul;
    float f;
    char *str;
};

// Many of the bad values lie just past a limit: 128 for a char, 65536 for an unsigned short,
// 4294967296 for an unsigned int. 1e300 is a valid double but far beyond a float. The good real
// values, 2.5 and 0.5, are exact in binary, so they read back unchanged even after passing through
// a float.
const LinkCase linkCases[] = {
    {KIV_LINK_INT, "-12", "x", "variable must have integer value"},
    {KIV_LINK_WIDE_INT, "-9000000000", "1.5", "variable must have integer value"},
    {KIV_LINK_DOUBLE, "2.5", "abc", "variable must have real value"},
    {KIV_LINK_BOOLEAN, "1", "maybe", "variable must have boolean value"},
    {KIV_LINK_CHAR, "-128", "128", "variable must have char value"},
    {KIV_LINK_UCHAR, "255", "-1", "variable must have unsigned char value"},
    {KIV_LINK_SHORT, "-32768", "32768", "variable must have short value"},
    {KIV_LINK_USHORT, "65535", "65536", "variable must have unsigned short value"},
    {KIV_LINK_UINT, "4294967295", "4294967296", "variable must have unsigned int value"},
    {KIV_LINK_LONG, "-5", "five", "variable must have long value"},
    {KIV_LINK_ULONG, "9223372036854775807", "-1", "variable must have unsigned long value"},
    {KIV_LINK_FLOAT, "0.5", "1e300", "variable must have float value"},
    {KIV_LINK_WIDE_UINT, "18446744073709551615", "18446744073709551616",
	    "variable must have unsigned wide int value"},
};

TEST_F(VarTest, LinkedVariablesOfEveryType)
{
    for (const LinkCase &c : linkCases) {
	SCOPED_TRACE(c.good);
	Native native;
	// Zeroed storage gives a known first reading for each type.
	memset(&native, 0, sizeof(native));
	ASSERT_EQ(Kiv_LinkVar(interp, "v", (char *) &native, c.type), KIV_OK);
	std::string initial = Eval("set v");
	EXPECT_EQ(Eval(std::string("set v ") + c.good), c.good);
	// A snapshot for the comparison below: a refused write must leave the native bytes alone as
	// well as the value the script sees.
	Native afterGood = native;
	EXPECT_EQ(Error(std::string("set v ") + c.bad),
		std::string("can't set \"v\": ") + c.message);
	EXPECT_EQ(memcmp(&afterGood, &native, sizeof(native)), 0);
	EXPECT_EQ(Eval("set v"), c.good);
	// The link refers to storage that ends with this pass of the loop, so it must go first. Only
	// then is the variable unset, because a variable that is still linked can come back after an
	// unset, as the read-only test shows.
	Kiv_UnlinkVar(interp, "v");
	Eval("unset v");
	// The two real types show zero with a decimal point.
	EXPECT_EQ(initial, c.type == KIV_LINK_DOUBLE || c.type
		== KIV_LINK_FLOAT ? "0.0" : "0");
    }
}

TEST_F(VarTest, LinkedNativeChangesShowOnRead)
{
    Kiv_WideUInt big = 0;
    char *text = NULL;

    ASSERT_EQ(Kiv_LinkVar(interp, "big", (char *) &big, KIV_LINK_WIDE_UINT),
	    KIV_OK);
    // Changed behind the interpreter's back; the next read must fetch it. The value is too large
    // for a signed wide integer, so it also shows that the text is formed as unsigned.
    big = UINT64_MAX;
    EXPECT_EQ(Eval("set big"), "18446744073709551615");
    ASSERT_EQ(Kiv_LinkVar(interp, "text", (char *) &text, KIV_LINK_STRING),
	    KIV_OK);
    // A NULL string pointer reads as the word NULL.
    EXPECT_EQ(Eval("set text"), "NULL");
    Eval("set text hello");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    // The pointer is looked at afresh after this, since a write may put the longer text at another
    // address.
    Eval("append text { world}");
    EXPECT_STREQ(text, "hello world");
    Kiv_UnlinkVar(interp, "text");
    Kiv_UnlinkVar(interp, "big");
    // The string written through the link is left to the native side to free. The link is removed
    // earlier, so that it does not refer to freed memory.
    Kiv_Free(text);
}

TEST_F(VarTest, ReadOnlyLinkKeepsTheNativeValue)
{
    int value = 3;

    ASSERT_EQ(Kiv_LinkVar(interp, "ro", (char *) &value,
	    KIV_LINK_INT | KIV_LINK_READ_ONLY), KIV_OK);
    EXPECT_EQ(Error("set ro 5"),
	    "can't set \"ro\": linked variable is read-only");
    EXPECT_EQ(value, 3);
    EXPECT_EQ(Eval("set ro"), "3");
    // A name that is linked cannot be linked again, even to the same native variable.
    EXPECT_EQ(Kiv_LinkVar(interp, "ro", (char *) &value, KIV_LINK_INT),
	    KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "variable 'ro' is already linked");
    value = 9;
    Kiv_UpdateLinkedVar(interp, "ro");
    EXPECT_EQ(Eval("set ro"), "9");
    // Unsetting does not end the link: the variable is back at the next read, with the native
    // value.
    Eval("unset ro");
    EXPECT_EQ(Eval("set ro"), "9");
    Kiv_UnlinkVar(interp, "ro");
}

/* Trace procedures for the tests below; clientData is the interpreter. */

char *
FailingWrite(ClientData, Kiv_Interp *, const char *, const char *, int)
{
    // A returned string makes the traced operation fail and becomes the reason at the end of its
    // message. This one is a literal, so nobody may free it.
    return (char *) "refused";
}

// Removes the variable while it is being read, so the reader must not rely on it after the trace
// returns.
char *
UnsetSelf(ClientData, Kiv_Interp *interp, const char *part1,
	const char *part2, int flags)
{
    if (flags & KIV_TRACE_READS) {
	Kiv_UnsetVar2(interp, part1, part2, 0);
    }
    return NULL;
}

// Fires for one element but removes the array that holds it, so both disappear in the middle of
// the read.
char *
UnsetWholeArray(ClientData, Kiv_Interp *interp, const char *part1,
	const char *, int)
{
    Kiv_UnsetVar2(interp, part1, NULL, 0);
    return NULL;
}

char *
Resurrect(ClientData, Kiv_Interp *interp, const char *part1, const char *,
	int flags)
{
    // When the interpreter itself is going away, no new variable may be created in it.
    if (!(flags & KIV_INTERP_DESTROYED)) {
	Kiv_SetVar(interp, part1, "again", KIV_GLOBAL_ONLY);
    }
    return NULL;
}

TEST_F(VarTest, WriteTraceErrorFailsTheWrite)
{
    Eval("set v 1");
    // Set after the first assignment, which would otherwise be refused too.
    ASSERT_EQ(Kiv_TraceVar(interp, "v", KIV_TRACE_WRITES, FailingWrite,
	    NULL), KIV_OK);
    EXPECT_EQ(Error("set v 2"), "can't set \"v\": refused");
    EXPECT_EQ(ErrorCode(), "KIV WRITE VARNAME");
    EXPECT_NE(Eval("set errorInfo").find("(write trace on \"v\")"),
	    std::string::npos);
    Kiv_UntraceVar(interp, "v", KIV_TRACE_WRITES, FailingWrite, NULL);
    EXPECT_EQ(Eval("set v 3"), "3");
}

TEST_F(VarTest, ReadTraceMayUnsetItsVariable)
{
    Eval("set victim 1; set arr(k) 1");
    ASSERT_EQ(Kiv_TraceVar(interp, "victim", KIV_TRACE_READS, UnsetSelf,
	    NULL), KIV_OK);
    EXPECT_EQ(Error("set victim"), "can't read \"victim\": no such variable");
    // The first read fails because the trace removed the variable, the second because it is no
    // longer there; the message is the same.
    EXPECT_EQ(Error("set victim"), "can't read \"victim\": no such variable");

    ASSERT_EQ(Kiv_TraceVar2(interp, "arr", "k", KIV_TRACE_READS,
	    UnsetWholeArray, NULL), KIV_OK);
    EXPECT_EQ(Error("set arr(k)"), "can't read \"arr(k)\": no such variable");
    EXPECT_EQ(Eval("array exists arr"), "0");
}

TEST_F(VarTest, UnsetTraceThatRecreatesTheVariableDoesNotLeak)
{
    Eval("set phoenix 1");
    ASSERT_EQ(Kiv_TraceVar(interp, "phoenix", KIV_TRACE_UNSETS, Resurrect,
	    NULL), KIV_OK);
    // The trace sets the same name while the unset is still under way, and the new variable must
    // survive the end of it.
    Eval("unset phoenix");
    EXPECT_EQ(Eval("set phoenix"), "again");
}

TEST_F(VarTest, ArrayTraceFiresBeforeArrayCommands)
{
    Eval("set t(a) 1");
    ASSERT_EQ(Kiv_TraceVar(interp, "t", KIV_TRACE_ARRAY, FailingWrite, NULL),
	    KIV_OK);
    // Merely listing the names is enough to fire an array trace, and its error stops the command.
    EXPECT_EQ(Error("array names t"), "can't trace array \"t\": refused");
    EXPECT_NE(Eval("set errorInfo").find("(array trace on \"t\")"),
	    std::string::npos);
}

TEST_F(VarTest, AMillionElementsInOneArray)
{
    char key[24];

    for (int i = 0; i < 1000000; i++) {
	snprintf(key, sizeof(key), "%d", i);
	// An assertion, so that a failure ends the loop at once instead of being reported up to a
	// million times.
	ASSERT_NE(Kiv_SetVar2Ex(interp, "big", key, Kiv_NewIntObj(i), 0),
		nullptr);
    }
    EXPECT_EQ(Eval("array size big"), "1000000");
    EXPECT_EQ(Eval("set big(999999)"), "999999");
    // The pattern wants exactly one character after 99999, so it takes the ten keys 999990 to
    // 999999 and leaves 99999 itself: 1000000 - 10 = 999990.
    EXPECT_EQ(Eval("array unset big 99999?; array size big"), "999990");
    EXPECT_EQ(Eval("array unset big; array exists big"), "0");
}

TEST_F(VarTest, VariableFullNames)
{
    Var *arrayPtr;

    Eval("set named 1");
    Var *varPtr = KivLookupVar(interp, "named", NULL, 0, "read", 0, 0,
	    &arrayPtr);
    ASSERT_NE(varPtr, nullptr);
    Obj name(Kiv_NewObj());
    // The name is written into the value passed in, and the leading :: marks a variable of the
    // global namespace.
    Kiv_GetVariableFullName(interp, (Kiv_Var) varPtr, name);
    EXPECT_EQ(Str(name), "::named");
}

} // namespace
