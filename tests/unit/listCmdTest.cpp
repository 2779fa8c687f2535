/*
 * listCmdTest.cpp --
 *
 *	Tests of the list commands: list, llength, lindex, lrange, linsert,
 *	lreplace, lrepeat, lreverse, join, lassign, lset, lsort and lsearch,
 *	evaluated as scripts, with their results, messages and error codes.
 */

#include "kivTest.h"

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

using kivtest::ScriptCase;

/* Comparison commands for lsort -command. */

int
CompareLengthCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    // The command prefix here is the single word "cmplen", and lsort appends the two keys to it,
    // so three words must arrive.
    EXPECT_EQ(objc, 3);
    // The sign gives the order and zero means a tie: "bb" against "dd" yields 0, so the stable
    // sort leaves them in input order.
    int diff = Kiv_GetCharLength(objv[1]) - Kiv_GetCharLength(objv[2]);
    Kiv_SetObjResult(interp, Kiv_NewIntObj(diff));
    return KIV_OK;
}

// Returns KIV_OK with a result that is no number, so the failure must come from lsort's own
// reading of the result, not from the command's return code.
int
NotIntegerCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_SetObjResult(interp, Kiv_NewStringObj("x", -1));
    return KIV_OK;
}

// Fails outright; the message set here has to reach the caller of lsort unchanged, which
// LsortCommand checks.
int
FailCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const[])
{
    Kiv_SetObjResult(interp, Kiv_NewStringObj("comparison failed", -1));
    return KIV_ERROR;
}

/*
 * Changes the global "l" and shimmers its elements while lsort compares,
 * returning the reversed byte order of the two keys.
 */

int
MeddleCmd(ClientData, Kiv_Interp *interp, int, Kiv_Obj *const objv[])
{
    // From the second comparison on, this finds the value "gone" left by the first call, which
    // still parses as a list of one element, so the loop below simply runs once.
    Kiv_Obj *listPtr = Kiv_GetVar2Ex(interp, "l", NULL, 0);
    int count;
    Kiv_Obj **elements;

    // The NULL interpreter keeps a failed conversion from leaving a message. The elements array
    // belongs to the list, so it is walked before the variable is replaced below.
    if (listPtr != NULL
	    && Kiv_ListObjGetElements(NULL, listPtr, &count, &elements)
		== KIV_OK) {
	for (int i = 0; i < count; i++) {
	    // The length is thrown away; the call is made for what it does to the element's internal
	    // form while lsort is still using the list.
	    Kiv_GetCharLength(elements[i]);
	}
    }
    // Takes away the variable's hold on the list in the middle of the sort, so lsort has to rely
    // on references of its own.
    Kiv_SetVar2Ex(interp, "l", NULL, Kiv_NewStringObj("gone", -1), 0);
    // The minus sign turns the order round: for "b" and "d" strcmp is negative, the result is
    // positive, and "d" sorts ahead of "b".
    Kiv_SetObjResult(interp, Kiv_NewIntObj(
	    -strcmp(Kiv_GetString(objv[1]), Kiv_GetString(objv[2]))));
    return KIV_OK;
}

// Adds the comparison commands to the fresh interpreter of each test, so scripts can name them
// after lsort -command. They take no client data and need no cleanup of their own.
class ListCmdTest : public kivtest::InterpTest {
protected:
    void SetUp() override {
	// Must come first, because it creates the interpreter that the commands are registered in.
	kivtest::InterpTest::SetUp();
	Kiv_CreateObjCommand(interp, "cmplen", CompareLengthCmd, NULL, NULL);
	Kiv_CreateObjCommand(interp, "cmpx", NotIntegerCmd, NULL, NULL);
	Kiv_CreateObjCommand(interp, "cmpfail", FailCmd, NULL, NULL);
	Kiv_CreateObjCommand(interp, "meddle", MeddleCmd, NULL, NULL);
    }
};

// The message for the index "x", shared by the list commands that parse indices. Tests with
// another bad index, such as the 1 << 40 row, spell out their own text.
const char *const BAD_INDEX_X = "bad index \"x\": must be "
	"integer?[+-]integer? or end?[+-]integer?";

// An index past the end is not an error but gives an empty result, and no index, or an empty one,
// gives the whole list. The path may be separate words or one list: "1 0" and "{1 1}" both step
// into the second sublist.
TEST_F(ListCmdTest, ListLlengthLindex)
{
    // In "list #x #y" the first element alone is braced, since a leading # would turn the list
    // into a comment if it were evaluated as a script.
    Check({
	{"list", KIV_OK, "", NULL},
	{"list a {b c} {}", KIV_OK, "a {b c} {}", NULL},
	{"list #x #y", KIV_OK, "{#x} #y", NULL},
	{"llength {a b {c d}}", KIV_OK, "3", NULL},
	{"llength {}", KIV_OK, "0", NULL},
	{"llength", KIV_ERROR, "wrong # args: should be \"llength list\"",
		"KIV WRONGARGS"},
	{"llength {a b} c", KIV_ERROR,
		"wrong # args: should be \"llength list\"", NULL},
	{"llength {a {b}c}", KIV_ERROR, "list element in braces followed by "
		"\"c\" instead of space", "KIV VALUE LIST JUNK"},
	{"lindex {a b c}", KIV_OK, "a b c", NULL},
	{"lindex {a b c} 1", KIV_OK, "b", NULL},
	{"lindex {a b c} end", KIV_OK, "c", NULL},
	{"lindex {a b c} end-2", KIV_OK, "a", NULL},
	{"lindex {a b c} 5", KIV_OK, "", NULL},
	{"lindex {{a b} {c d}} 1 0", KIV_OK, "c", NULL},
	{"lindex {{a b} {c d}} {1 1}", KIV_OK, "d", NULL},
	{"lindex {{a b} {c d}} {}", KIV_OK, "{a b} {c d}", NULL},
	{"lindex {a b} x", KIV_ERROR, BAD_INDEX_X, "KIV VALUE INDEX"},
	{"lindex", KIV_ERROR,
		"wrong # args: should be \"lindex list ?index ...?\"", NULL},
    });
}

/*
 * Indices that already hold an integer or "end" form are looked up
 * directly in a list value; out-of-range ones, lists of indices and
 * values that are not lists yet take the general walk, with the same
 * results. Each "end" index is used twice: parsed, then in its form.
 */

TEST_F(ListCmdTest, LindexTypedIndices)
{
    // Rows run in order in one interpreter, so the "l" set by the first serves the later ones, and
    // the last row shows that no lookup changed it. With three elements end-2 is 0 and gives "a",
    // while end-3 is -1 and end--1 is 3, both empty. The value 1 << 40 does not fit an int and
    // must be refused, not cut down to a valid index.
    Check({
	{"set l [list a b {c d}]; set r {}; foreach i [list [expr {0}] "
		"[expr {2}] [expr {3}] [expr {-1}]] "
		"{lappend r [lindex $l $i]}; set r", KIV_OK, "a {c d} {} {}",
		NULL},
	{"lindex $l [expr {1 << 40}]", KIV_ERROR, "bad index \"1099511627776\": "
		"must be integer?[+-]integer? or end?[+-]integer?", NULL},
	{"set r {}; foreach i {end end-2 end-3 end+1 end--1} "
		"{lappend r [lindex $l $i] [lindex $l $i]}; set r", KIV_OK,
		"{c d} {c d} a a {} {} {} {} {} {}", NULL},
	{"lindex {a b c} [expr {1}]", KIV_OK, "b", NULL},
	{"lindex $l [list [expr {2}]]", KIV_OK, "c d", NULL},
	{"set i [expr {2}]; lindex $l $i 0", KIV_OK, "c", NULL},
	{"set l", KIV_OK, "a b {c d}", NULL},
    });
}

// Bounds are clamped to the list: for four elements -5 becomes 0 and 10 becomes 3, so "end-1 10"
// covers positions 2 and 3. A first index above the last, or past the end, gives an empty list.
TEST_F(ListCmdTest, Lrange)
{
    // The bare "set l" row checks that taking a range from a value the variable still holds leaves
    // the variable alone. The two "x" rows put the bad index in each position in turn.
    Check({
	{"lrange {a b c d} 1 2", KIV_OK, "b c", NULL},
	{"lrange {a b c d} -5 end", KIV_OK, "a b c d", NULL},
	{"lrange {a b c d} end-1 10", KIV_OK, "c d", NULL},
	{"lrange {a b c d} 2 1", KIV_OK, "", NULL},
	{"lrange {a b c d} 4 5", KIV_OK, "", NULL},
	{"lrange [list a b c d e] 1 end-1", KIV_OK, "b c d", NULL},
	{"lrange {} 0 end", KIV_OK, "", NULL},
	{"set l {a b c}; lrange $l 1 1", KIV_OK, "b", NULL},
	{"set l", KIV_OK, "a b c", NULL},
	{"lrange {a b} x 1", KIV_ERROR, BAD_INDEX_X, "KIV VALUE INDEX"},
	{"lrange {a b} 0 x", KIV_ERROR, BAD_INDEX_X, NULL},
	{"lrange {a {b}c} 0 1", KIV_ERROR, "list element in braces followed "
		"by \"c\" instead of space", NULL},
	{"lrange {a b} 0", KIV_ERROR,
		"wrong # args: should be \"lrange list first last\"", NULL},
    });
}

// For linsert "end" means after the last element, so "end" appends to {a b} and "end-1" lands
// before "b". For lreplace "end" is the last element itself, and a first index above the last
// removes nothing: "2 0 x" on {a b c} inserts x before position 2, giving "a b x c".
TEST_F(ListCmdTest, LinsertLreplace)
{
    // lreplace rejects a first index past the end, quoting the index as it was written ("end+1"),
    // but an empty list is exempt: "lreplace {} 5 5" succeeds. The "set l" rows check that a list
    // held by a variable is copied, not edited.
    Check({
	{"linsert {a b} end c", KIV_OK, "a b c", NULL},
	{"linsert {a b} -5 c", KIV_OK, "c a b", NULL},
	{"linsert {a b} 10 c", KIV_OK, "a b c", NULL},
	{"linsert {a b} 1 x y", KIV_OK, "a x y b", NULL},
	{"linsert {a b} end-1 c", KIV_OK, "a c b", NULL},
	{"linsert {a b} 0", KIV_OK, "a b", NULL},
	{"linsert {} 0 {x y}", KIV_OK, "{x y}", NULL},
	{"set l {a b}; linsert $l 0 x", KIV_OK, "x a b", NULL},
	{"set l", KIV_OK, "a b", NULL},
	{"linsert {a b}", KIV_ERROR, "wrong # args: should be \"linsert list "
		"index ?element ...?\"", NULL},
	{"linsert {a b} x c", KIV_ERROR, BAD_INDEX_X, NULL},
	{"lreplace {a b c} 1 1", KIV_OK, "a c", NULL},
	{"lreplace {a b c} 1 1 x y", KIV_OK, "a x y c", NULL},
	{"lreplace {a b c} 2 0 x", KIV_OK, "a b x c", NULL},
	{"lreplace {a b c} -1 0 x", KIV_OK, "x b c", NULL},
	{"lreplace {a b c} 1 end", KIV_OK, "a", NULL},
	{"lreplace {a b c} 0 10 z", KIV_OK, "z", NULL},
	{"lreplace {} 5 5", KIV_OK, "", NULL},
	{"lreplace {} 0 0 a", KIV_OK, "a", NULL},
	{"lreplace {a b} 5 5", KIV_ERROR, "list doesn't contain element 5",
		"KIV OPERATION LREPLACE BADIDX"},
	{"lreplace {a b} end+1 end+1 x", KIV_ERROR,
		"list doesn't contain element end+1", NULL},
	{"set l {a b c}; lreplace $l 0 0", KIV_OK, "b c", NULL},
	{"set l", KIV_OK, "a b c", NULL},
	{"lreplace {a b} 0", KIV_ERROR, "wrong # args: should be \"lreplace "
		"list first last ?element ...?\"", NULL},
    });
}

// The lrepeat limit applies to the product, not the count: 300000000 times 2 values is 600000000
// elements, above 536870909, although the count alone is below it. A zero count or no values gives
// an empty list.
TEST_F(ListCmdTest, LrepeatLreverseJoin)
{
    // Empty elements still get their separators: five elements, three of them empty, take four
    // commas and give ",a,,b,". The long join has 1000 * 3 characters of elements and 999 * 2 of
    // separators, 4998 in all.
    Check({
	{"lrepeat 3 a b", KIV_OK, "a b a b a b", NULL},
	{"lrepeat 1 {a b}", KIV_OK, "{a b}", NULL},
	{"lrepeat 0 a", KIV_OK, "", NULL},
	{"lrepeat 3", KIV_OK, "", NULL},
	{"lrepeat -1 a", KIV_ERROR, "bad count \"-1\": must be integer >= 0",
		"KIV OPERATION LREPEAT NEGARG"},
	{"lrepeat 300000000 a b", KIV_ERROR,
		"max length of a Kiv list (536870909 elements) exceeded",
		"KIV MEMORY"},
	{"lrepeat x a", KIV_ERROR, "expected integer but got \"x\"", NULL},
	{"lrepeat", KIV_ERROR,
		"wrong # args: should be \"lrepeat count ?value ...?\"", NULL},
	{"lreverse {a b c}", KIV_OK, "c b a", NULL},
	{"lreverse {a {b c} d e}", KIV_OK, "e d {b c} a", NULL},
	{"lreverse {}", KIV_OK, "", NULL},
	{"lreverse a", KIV_OK, "a", NULL},
	{"lreverse [list 1 2 3 4]", KIV_OK, "4 3 2 1", NULL},
	{"set l {1 2 3}; lreverse $l", KIV_OK, "3 2 1", NULL},
	{"set l", KIV_OK, "1 2 3", NULL},
	{"lreverse {a {b}c}", KIV_ERROR, "list element in braces followed by "
		"\"c\" instead of space", NULL},
	{"lreverse", KIV_ERROR, "wrong # args: should be \"lreverse list\"",
		NULL},
	{"join {a b c}", KIV_OK, "a b c", NULL},
	{"join {a b c} ,", KIV_OK, "a,b,c", NULL},
	{"join {{a b} c} --", KIV_OK, "a b--c", NULL},
	{"join {a b} {}", KIV_OK, "ab", NULL},
	{"join {} ,", KIV_OK, "", NULL},
	{"join {a}", KIV_OK, "a", NULL},
	{"join {{} a {} b {}} ,", KIV_OK, ",a,,b,", NULL},
	{"join {\u00e9 x \u4e2d} \u00b7", KIV_OK,
		"\u00e9\u00b7x\u00b7\u4e2d", NULL},
	{"join [list 12 [expr {1.5}] [list a b]] :", KIV_OK, "12:1.5:a b",
		NULL},
	{"string length [join [lrepeat 1000 abc] --]", KIV_OK, "4998", NULL},
	{"join {a {b}c}", KIV_ERROR, "list element in braces followed by "
		"\"c\" instead of space", NULL},
	{"join", KIV_ERROR,
		"wrong # args: should be \"join list ?joinString?\"", NULL},
	{"join a b c", KIV_ERROR,
		"wrong # args: should be \"join list ?joinString?\"", NULL},
    });
}

/*
 * Joined byte arrays: without a separator they stay bytes; with one the
 * result is the string of their characters.
 */

TEST_F(ListCmdTest, JoinByteArrays)
{
    // The second and third bytes are ones whose string form differs from the raw byte: 0xe9 and
    // NUL take two bytes each there.
    const unsigned char bytes[] = {0x41, 0xe9, 0x00};
    Kiv_Obj *elements[] = {Kiv_NewByteArrayObj(bytes, 3),
	    Kiv_NewByteArrayObj(bytes + 1, 1)};

    // The list is built from C so that its elements are still byte arrays when join sees them; a
    // list written in a script would hold strings.
    Kiv_SetVar2Ex(interp, "l", NULL, Kiv_NewListObj(2, elements), 0);
    // Evaluated directly because Eval would ask the result for its string form, and the check that
    // follows is on the value just as join left it.
    ASSERT_EQ(Kiv_EvalEx(interp, "join $l {}", -1, 0), KIV_OK);
    EXPECT_TRUE(KivIsPureByteArray(Kiv_GetObjResult(interp)));
    // Joined bare, the lengths are 3 + 1 = 4; with "-" they are 3 + 1 + 1 = 5 characters. NUL
    // appears as C0 80 in the string form, so the expected text has no zero byte and can be an
    // ordinary C string.
    Check({
	{"string length [join $l {}]", KIV_OK, "4", NULL},
	{"join $l -", KIV_OK, "A\xC3\xA9\xC0\x80-\xC3\xA9", NULL},
	{"string length [join $l -]", KIV_OK, "5", NULL},
    });
}

// The result is whatever was left unassigned: {a b c} into two variables returns "c", and with no
// variables the whole list comes back.
TEST_F(ListCmdTest, Lassign)
{
    // Variables beyond the end of the list are set to empty, not skipped. The "set x" row proves
    // it, since x still held "a" from an earlier row until "lassign {} x" overwrote it.
    Check({
	{"lassign {a b c} x y", KIV_OK, "c", NULL},
	{"list $x $y", KIV_OK, "a b", NULL},
	{"lassign {a} x y z", KIV_OK, "", NULL},
	{"list $x $y $z", KIV_OK, "a {} {}", NULL},
	{"lassign {a {b c} d}", KIV_OK, "a {b c} d", NULL},
	{"lassign {} x", KIV_OK, "", NULL},
	{"set x", KIV_OK, "", NULL},
	{"lassign {a {b}c} x", KIV_ERROR, "list element in braces followed by "
		"\"c\" instead of space", NULL},
	{"lassign", KIV_ERROR,
		"wrong # args: should be \"lassign list ?varName ...?\"", NULL},
    });
}

// An index equal to the length appends, so index 2 on {a b} gives "a b z", while 5 is out of
// range. An empty index list, or no index, replaces the whole value.
TEST_F(ListCmdTest, Lset)
{
    // The row with {0 end} works on the "l" that the row before it changed, and the "set l" after
    // the range error checks that a failed lset leaves the variable as it was.
    Check({
	{"set l {a b c}; lset l 1 x", KIV_OK, "a x c", NULL},
	{"set l", KIV_OK, "a x c", NULL},
	{"set l {{a b} {c d}}; lset l 1 0 x", KIV_OK, "{a b} {x d}", NULL},
	{"lset l {0 end} y", KIV_OK, "{a y} {x d}", NULL},
	{"set l {a b}; lset l 2 z", KIV_OK, "a b z", NULL},
	{"set l {a b}; lset l {} z", KIV_OK, "z", NULL},
	{"set l {a b}; lset l z", KIV_OK, "z", NULL},
	{"set l {a b}; lset l 5 z", KIV_ERROR, "list index out of range",
		"KIV OPERATION LSET BADINDEX"},
	{"set l", KIV_OK, "a b", NULL},
	{"lset nosuch 0 x", KIV_ERROR,
		"can't read \"nosuch\": no such variable", NULL},
	{"lset l", KIV_ERROR, "wrong # args: should be \"lset listVar "
		"?index? ?index ...? value\"", NULL},
    });
}

// Among options that exclude each other the last one wins: "-integer -ascii {10 9}" compares as
// strings and keeps "10 9". The last word is taken as the list even if it looks like an option, so
// "lsort -index" sorts a list of one element.
TEST_F(ListCmdTest, LsortModes)
{
    // Dictionary order compares runs of digits as numbers, then settles ties by fewer leading
    // zeros (a1 before a01) and by upper case first (A9 before a9). "-in" is ambiguous among four
    // options while "-inc" fits one. A new option changes the name lists in both error rows and
    // may make a short form ambiguous.
    Check({
	{"lsort {b A a B}", KIV_OK, "A B a b", NULL},
	{"lsort -nocase {b A a B}", KIV_OK, "A a b B", NULL},
	{"lsort -ascii -nocase {b A a B}", KIV_OK, "A a b B", NULL},
	{"lsort -dictionary {x10 x9 X9 a01 a1}", KIV_OK, "a1 a01 X9 x9 x10",
		NULL},
	{"lsort -dictionary {a10 a9 A9 a}", KIV_OK, "a A9 a9 a10", NULL},
	{"lsort -dictionary {1 001 01}", KIV_OK, "1 01 001", NULL},
	{"lsort -dictionary {b10c b9c b10a}", KIV_OK, "b9c b10a b10c", NULL},
	{"lsort -integer {10 9 -1 0x10 +3}", KIV_OK, "-1 +3 9 10 0x10", NULL},
	{"lsort -integer {1 x}", KIV_ERROR, "expected integer but got \"x\"",
		NULL},
	{"lsort -real {1.5 -2 1e1 3}", KIV_OK, "-2 1.5 3 1e1", NULL},
	{"lsort -real {1 x}", KIV_ERROR,
		"expected floating-point number but got \"x\"", NULL},
	{"lsort -decreasing {a c b}", KIV_OK, "c b a", NULL},
	{"lsort -decreasing -integer {1 3 2}", KIV_OK, "3 2 1", NULL},
	{"lsort -decreasing -increasing {b a c}", KIV_OK, "a b c", NULL},
	{"lsort -integer -ascii {10 9}", KIV_OK, "10 9", NULL},
	{"lsort -indices {c a b}", KIV_OK, "1 2 0", NULL},
	{"lsort {}", KIV_OK, "", NULL},
	{"lsort -integer {}", KIV_OK, "", NULL},
	{"lsort -index", KIV_OK, "-index", NULL},
	{"lsort {a {b}c}", KIV_ERROR, "list element in braces followed by "
		"\"c\" instead of space", NULL},
	{"lsort", KIV_ERROR,
		"wrong # args: should be \"lsort ?-option value ...? list\"",
		"KIV WRONGARGS"},
	{"lsort -foo {a}", KIV_ERROR, "bad option \"-foo\": must be -ascii, "
		"-command, -decreasing, -dictionary, -increasing, -index, "
		"-indices, -integer, -nocase, -real, -stride, or -unique",
		"KIV LOOKUP INDEX option -foo"},
	{"lsort -in {a}", KIV_ERROR, "ambiguous option \"-in\": must be "
		"-ascii, -command, -decreasing, -dictionary, -increasing, -index, "
		"-indices, -integer, -nocase, -real, -stride, or -unique", NULL},
	{"lsort -inc -dict {b a}", KIV_OK, "a b", NULL},
    });
}

// Equal keys keep their input order in both directions: -decreasing still puts {a 2} before {a 1},
// so it is not a reversed increasing sort.
TEST_F(ListCmdTest, LsortStabilityAndUnique)
{
    // -unique keeps the last of a group of equal keys. In {a b a c b} the survivors are a at 2, b
    // at 4 and c at 3, hence "2 4 3", and by integer value 3, 03 and 3 leave a single "3".
    Check({
	{"lsort -index 0 {{a 2} {b 1} {a 1}}", KIV_OK, "{a 2} {a 1} {b 1}",
		NULL},
	{"lsort -decreasing -index 0 {{a 2} {b 1} {a 1}}", KIV_OK,
		"{b 1} {a 2} {a 1}", NULL},
	{"lsort -unique {a b a c b}", KIV_OK, "a b c", NULL},
	{"lsort -unique -indices {a b a c b}", KIV_OK, "2 4 3", NULL},
	{"lsort -unique -index 0 {{a 2} {b 1} {a 1}}", KIV_OK, "{a 1} {b 1}",
		NULL},
	{"lsort -unique -integer {3 03 1 3}", KIV_OK, "1 3", NULL},
	{"lsort -unique {x}", KIV_OK, "x", NULL},
    });
}

// Each key is found by walking the -index path into its element, and a missing key is an error,
// unlike lindex. The message gives the resolved position: end+1 on the two elements of "a 3" is
// reported as element 2.
TEST_F(ListCmdTest, LsortIndexAndStride)
{
    // With -stride whole groups move together, and the first -index value picks the key inside the
    // group: {a 3 b 1 c 2} has keys 3, 1, 2. Further values go down into that element, so {0 1} on
    // the group "{a 2} x" finds 2. The size must divide evenly, and the index must fall inside the
    // group, but an empty list passes without that second check.
    Check({
	{"lsort -index end {{a 3} {b 1}}", KIV_OK, "{b 1} {a 3}", NULL},
	{"lsort -index end-1 {{x a 3} {y 1}}", KIV_OK, "{x a 3} {y 1}", NULL},
	{"lsort -index {0 1} {{{x 2}} {{y 1}}}", KIV_OK, "{{y 1}} {{x 2}}",
		NULL},
	{"lsort -index {} {b a}", KIV_OK, "a b", NULL},
	{"lsort -index 1 -integer {{a 10} {b 9}}", KIV_OK, "{b 9} {a 10}",
		NULL},
	{"lsort -index 1 {{a 3} b}", KIV_ERROR,
		"element 1 missing from sublist \"b\"",
		"KIV OPERATION LSORT INDEXFAILED"},
	{"lsort -index end+1 {{a 3} {b 1}}", KIV_ERROR,
		"element 2 missing from sublist \"a 3\"", NULL},
	{"lsort -index -2 {{a b c} {d e f}}", KIV_ERROR,
		"element -2 missing from sublist \"a b c\"", NULL},
	{"lsort -index x {a b}", KIV_ERROR, BAD_INDEX_X, "KIV VALUE INDEX"},
	{"lsort -index {a {b}c} {a b}", KIV_ERROR, "list element in braces "
		"followed by \"c\" instead of space", NULL},
	{"lsort -index {a b}", KIV_ERROR,
		"\"-index\" option must be followed by list index",
		"KIV ARGUMENT MISSING"},
	{"lsort -stride 2 -index 1 {a 3 b 1 c 2}", KIV_OK, "b 1 c 2 a 3",
		NULL},
	{"lsort -stride 2 -indices {b 1 a 2}", KIV_OK, "2 3 0 1", NULL},
	{"lsort -stride 2 {b 2 a 1}", KIV_OK, "a 1 b 2", NULL},
	{"lsort -stride 2 -index end {a 2 b 1}", KIV_OK, "b 1 a 2", NULL},
	{"lsort -stride 2 -index {0 1} {{a 2} x {b 1} y}", KIV_OK,
		"{b 1} y {a 2} x", NULL},
	{"lsort -stride 2 -unique {a 1 b 2 a}", KIV_ERROR,
		"list size must be a multiple of the stride length", NULL},
	{"lsort -stride 2 -unique {a 1 b 2 a 3 c 4}", KIV_OK, "a 3 b 2 c 4",
		NULL},
	{"lsort -stride 3 {a b}", KIV_ERROR,
		"list size must be a multiple of the stride length",
		"KIV OPERATION LSORT BADSTRIDE"},
	{"lsort -stride 2 -index 2 {a b c d}", KIV_ERROR,
		"when used with \"-stride\", the leading \"-index\" value must be "
		"within the group", "KIV OPERATION LSORT BADINDEX"},
	{"lsort -stride 2 -index -1 {a b c d}", KIV_ERROR,
		"when used with \"-stride\", the leading \"-index\" value must be "
		"within the group", NULL},
	{"lsort -stride 2 -index 2 {}", KIV_OK, "", NULL},
	{"lsort -stride 1 {a b}", KIV_ERROR, "stride length must be at least 2",
		"KIV OPERATION LSORT BADSTRIDE"},
	{"lsort -stride x {a b}", KIV_ERROR, "expected integer but got \"x\"",
		NULL},
	{"lsort -stride {a b}", KIV_ERROR,
		"\"-stride\" option must be followed by stride length",
		"KIV ARGUMENT MISSING"},
    });
}

TEST_F(ListCmdTest, LsortIndexErrorInfo)
{
    // Items of the index path are counted from zero in the trace, so the bad "y" in {0 y} is
    // number 1.
    EXPECT_EQ(Run("lsort -index {0 y} {a b}"), KIV_ERROR);
    EXPECT_NE(ErrorInfo().find("\n    (-index option item number 1)"),
	    std::string::npos) << ErrorInfo();
}

// The option's value is itself a list of words, which is why {string compare} works and a
// malformed {a {b}c} fails. -decreasing turns the command's answer round.
TEST_F(ListCmdTest, LsortCommand)
{
    // With one element there is nothing to compare, so "cmpfail" is not called and the sort
    // succeeds; with three its own message comes back as the error.
    Check({
	{"lsort -command {string compare} {c a b}", KIV_OK, "a b c", NULL},
	{"lsort -decreasing -command {string compare} {c a b}", KIV_OK,
		"c b a", NULL},
	{"lsort -command cmplen {ccc a bb dd}", KIV_OK, "a bb dd ccc", NULL},
	{"lsort -command cmplen -index 1 {{x ccc} {y a}}", KIV_OK,
		"{y a} {x ccc}", NULL},
	{"lsort -command cmpx {a b}", KIV_ERROR,
		"-compare command returned non-integer result",
		"KIV OPERATION LSORT COMPARISONFAILED"},
	{"lsort -command cmpfail {a}", KIV_OK, "a", NULL},
	{"lsort -command cmpfail {a b c}", KIV_ERROR, "comparison failed",
		NULL},
	{"lsort -command {a {b}c} {a b}", KIV_ERROR, "list element in braces "
		"followed by \"c\" instead of space", NULL},
	{"lsort -command {string compare}", KIV_ERROR,
		"\"-command\" option must be followed by comparison command",
		"KIV ARGUMENT MISSING"},
	{"lsort -command cmplen -ascii {bb a}", KIV_OK, "a bb", NULL},
    });
    // Run again outside the table because Check compares results and error codes but not the
    // trace.
    EXPECT_EQ(Run("lsort -command cmpfail {a b}"), KIV_ERROR);
    EXPECT_NE(ErrorInfo().find("\n    (-compare command)"), std::string::npos)
	    << ErrorInfo();
}

/*
 * A comparison command that replaces the list's variable and shimmers its
 * elements cannot disturb the sort: the list and the keys are held.
 */

TEST_F(ListCmdTest, LsortCommandSurvivesMeddling)
{
    // The keys are b, d and f, and meddle reverses their order, so the list must come out complete
    // and backwards even though "l" was replaced at the first comparison.
    EXPECT_EQ(Run("set l [list [list a b] [list c d] [list e f]]; "
	    "lsort -index 1 -command meddle $l"), KIV_OK);
    EXPECT_EQ(Result(), "{e f} {c d} {a b}");
    // Finding "gone" proves that the command did run during the sort; without this the result
    // above could pass with the interference missing.
    EXPECT_EQ(Run("set l"), KIV_OK);
    EXPECT_EQ(Result(), "gone");
}

/*
 * The merge sort against a reference stable sort, over enough items to
 * carry runs through many slots, with duplicates, in both directions.
 */

TEST_F(ListCmdTest, LsortMatchesReferenceSort)
{
    // A fixed seed gives the same items on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::vector<std::pair<int, int>> items;
    std::string list;

    for (int i = 0; i < 5000; i++) {
	// Keys run from -350 to 349, so 5000 items share at most 700 keys and ties are certain. The
	// second member is the item's position in the list.
	items.push_back({(int) (random() % 700) - 350, i});
	list += "{" + std::to_string(items.back().first) + " "
		+ std::to_string(i) + "} ";
    }
    Kiv_SetVar2Ex(interp, "l", NULL, Kiv_NewStringObj(list.c_str(), -1), 0);

    for (bool increasing : {true, false}) {
	std::vector<std::pair<int, int>> sorted = items;
	// The comparison is flipped for the decreasing case instead of reversing a sorted copy, which
	// would also reverse the order of ties that lsort must keep.
	std::stable_sort(sorted.begin(), sorted.end(),
		[increasing](const auto &a, const auto &b) {
		    return increasing ? a.first < b.first : a.first > b.first;
		});
	std::string expected;
	for (const auto &item : sorted) {
	    expected += (expected.empty() ? "" : " ") + std::to_string(item.second);
	}
	// -indices returns positions, which match the second members collected above, so two items
	// with the same key in the wrong order show up as a difference.
	std::string script = std::string("lsort -integer -index 0 -indices ")
		+ (increasing ? "" : "-decreasing ") + "$l";
	ASSERT_EQ(Run(script.c_str()), KIV_OK);
	EXPECT_EQ(Result(), expected);
    }

    // Counts the groups that -unique leaves and compares them with the distinct keys; std::unique
    // drops only adjacent repeats, so the keys are sorted first.
    ASSERT_EQ(Run("llength [lsort -integer -unique -index 0 $l]"), KIV_OK);
    std::vector<int> keys;
    for (const auto &item : items) {
	keys.push_back(item.first);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(Result(), std::to_string(std::unique(keys.begin(), keys.end())
	    - keys.begin()));
}

/*
 * Whole-element integer sorts run on the result's own array: against a
 * reference stable sort for sizes around the insertion runs and the merge
 * widths, with equal numbers written differently so that the order of
 * ties shows, in both directions. Small numbers are sorted as packed
 * words of key and position; numbers spread over the whole 64-bit range
 * (and pairs just inside and outside what a word holds beside the
 * position) take the merge sort of values.
 */

struct IntegerItem {
    // The reference sort compares this number, while the interpreter sees only the text, which is
    // also what the expected result is built from.
    long long value;
    std::string text;
};

// Draws from 50 values in three spellings, so 16 may appear as "16", "+16" or "0x10". Equal
// numbers then differ as text, and a wrong order of ties becomes visible.
IntegerItem
NarrowItem(std::mt19937 &random)
{
    const char *const forms[] = {"%d", "+%d", "0x%x"};
    int value = (int) (random() % 50);
    char text[32];

    snprintf(text, sizeof text, forms[random() % 3], value);
    return {value, text};
}

IntegerItem
WideItem(std::mt19937 &random)
{
    // Nine values, so any list longer than that holds repeats. They include both ends of the
    // 64-bit range and neighbours on either side of 1 << 61.
    const long long values[] = {LLONG_MIN, LLONG_MIN + 1, -(1LL << 62), -1,
	    0, 1, (1LL << 61) - 1, 1LL << 61, LLONG_MAX};
    long long value = values[random() % (sizeof values / sizeof *values)];
    char text[32];

    // The sign test comes first so that a negative number is not given a plus, which would make
    // text like "+-1". Equal negative numbers therefore look alike, and ties show among the
    // others.
    snprintf(text, sizeof text, (value >= 0 && random() % 2) ? "+%lld"
	    : "%lld", value);
    return {value, text};
}

TEST_F(ListCmdTest, LsortIntegerElementsMatchReferenceSort)
{
    std::mt19937 random(777);

    // Both pickers draw on the one generator, so adding a size or a draw changes the data of the
    // cases after it.
    for (auto pick : {NarrowItem, WideItem}) {
	for (int size : {1, 2, 3, 4, 5, 15, 16, 17, 31, 33, 100, 1000,
		4097}) {
	    std::vector<IntegerItem> items;
	    std::string list;
	    for (int i = 0; i < size; i++) {
		items.push_back(pick(random));
		list += items.back().text + " ";
	    }
	    // The variable keeps its hold on the list through both sorts, so the decreasing pass also
	    // depends on the increasing one having left "l" alone.
	    Kiv_SetVar2Ex(interp, "l", NULL,
		    Kiv_NewStringObj(list.c_str(), -1), 0);
	    for (bool increasing : {true, false}) {
		auto sorted = items;
		std::stable_sort(sorted.begin(), sorted.end(),
			[increasing](const auto &a, const auto &b) {
			    return increasing ? a.value < b.value
				    : a.value > b.value;
			});
		std::string expected;
		// Joins the original spellings, not the numbers, because lsort returns the elements as
		// written: "0x10" must not come back as "16".
		for (const auto &item : sorted) {
		    expected += (expected.empty() ? "" : " ") + item.text;
		}
		ASSERT_EQ(Run(increasing ? "lsort -integer $l"
			: "lsort -integer -decreasing $l"), KIV_OK);
		EXPECT_EQ(Result(), expected) << "size " << size;
	    }
	}
    }
    // The first row sorts a list that a variable still holds and then reads the variable, which
    // must be in its old order. The others check that an element that is no integer fails the sort
    // with the usual message.
    Check({
	{"set l {3 1 2}; lsort -integer $l; set l", KIV_OK, "3 1 2", NULL},
	{"lsort -integer {5 2 zz 1}", KIV_ERROR,
		"expected integer but got \"zz\"", NULL},
	{"lsort -integer {2 1.5}", KIV_ERROR,
		"expected integer but got \"1.5\"", NULL},
    });
}

// Matching is by glob unless told otherwise, so "a*" finds "ab" at 0 while -exact finds the
// literal at 1; the later of two match styles wins. With no match the answer is -1, or empty under
// -all or -inline.
TEST_F(ListCmdTest, LsearchBasics)
{
    // Elements are converted as they are reached: searching {1 x} for 1 stops before the "x",
    // while {x 1} fails. Without -exact the pattern stays a glob, so -integer does not reject "x".
    // In the "$l $l" rows one value is both list and pattern, and reading it as a number must not
    // spoil its use as a list.
    Check({
	{"lsearch {a b c} b", KIV_OK, "1", NULL},
	{"lsearch {a b c} d", KIV_OK, "-1", NULL},
	{"lsearch {} a", KIV_OK, "-1", NULL},
	{"lsearch {ab a*} a*", KIV_OK, "0", NULL},
	{"lsearch -exact {ab a*} a*", KIV_OK, "1", NULL},
	{"lsearch -glob -exact {ab a*} a*", KIV_OK, "1", NULL},
	{"lsearch -exact -glob {ab a*} a*", KIV_OK, "0", NULL},
	{"lsearch -nocase {A B} b", KIV_OK, "1", NULL},
	{"lsearch -exact -nocase {A B} b", KIV_OK, "1", NULL},
	{"lsearch -exact {A B} b", KIV_OK, "-1", NULL},
	{"lsearch -exact {abc ab} ab", KIV_OK, "1", NULL},
	{"lsearch -all -inline {a1 b a2} a*", KIV_OK, "a1 a2", NULL},
	{"lsearch -all {a1 b a2} a*", KIV_OK, "0 2", NULL},
	{"lsearch -all {a b} z", KIV_OK, "", NULL},
	{"lsearch -inline {a b} z", KIV_OK, "", NULL},
	{"lsearch -inline {a {b c}} b*", KIV_OK, "b c", NULL},
	{"lsearch -not {a a b} a", KIV_OK, "2", NULL},
	{"lsearch -all -not {a b a c} a", KIV_OK, "1 3", NULL},
	{"lsearch -exact -integer {1 0x2 3} 2", KIV_OK, "1", NULL},
	{"lsearch -exact -integer {1 x} 1", KIV_OK, "0", NULL},
	{"lsearch -exact -integer {x 1} 1", KIV_ERROR,
		"expected integer but got \"x\"", NULL},
	{"lsearch -exact -integer {1 2} x", KIV_ERROR,
		"expected integer but got \"x\"", NULL},
	{"lsearch -integer {1 2} x", KIV_OK, "-1", NULL},
	{"lsearch -exact -real {1.0 2.5} 2.50", KIV_OK, "1", NULL},
	{"lsearch -exact -dictionary {a01 a1} a1", KIV_OK, "1", NULL},
	{"set l 5; lsearch -exact -integer $l $l", KIV_OK, "0", NULL},
	{"set l 2.5; lsearch -exact -real $l $l", KIV_OK, "0", NULL},
	{"lsearch -regexp {a b ab} {^a}", KIV_OK, "0", NULL},
	{"lsearch -all -inline -regexp {a b ab} {b$}", KIV_OK, "b ab", NULL},
	{"lsearch -regexp {a} (", KIV_ERROR,
		"couldn't compile regular expression pattern: parentheses () not balanced",
		NULL},
    });
}

// Results count from the head of the list, not from the start: from 1 in {a b a}, "a" is found at
// 2. A negative start is taken as 0.
TEST_F(ListCmdTest, LsearchStart)
{
    // A start past the end answers "no match" before the pattern is converted, so "-integer
    // -exact" with the pattern "x" gives -1 and not an error. The "$l" row passes one value as
    // both list and starting index.
    Check({
	{"lsearch -start 5 {a b} a", KIV_OK, "-1", NULL},
	{"lsearch -start 5 -inline {a b} a", KIV_OK, "", NULL},
	{"lsearch -start 5 -all {a b} a", KIV_OK, "", NULL},
	{"lsearch -start 5 -integer -exact {a b} x", KIV_OK, "-1", NULL},
	{"lsearch -start 1 {a b a} a", KIV_OK, "2", NULL},
	{"lsearch -start end {a b a} a", KIV_OK, "2", NULL},
	{"lsearch -start -3 {a b} a", KIV_OK, "0", NULL},
	{"lsearch -start 1 -sorted {a b c d} a", KIV_OK, "-1", NULL},
	{"lsearch -start 1 -sorted {a b c d} c", KIV_OK, "2", NULL},
	{"set l {0}; lsearch -start $l $l 0", KIV_OK, "0", NULL},
	{"lsearch -start x {a} a", KIV_ERROR, BAD_INDEX_X, NULL},
	{"lsearch -start {a} a", KIV_ERROR, "missing starting index",
		"KIV ARGUMENT MISSING"},
    });
}

// For equal elements -sorted gives the first position and -bisect the last: 1 and 3 for 2 in {1 2
// 2 2 3}. When the value is absent, -bisect gives the last element not beyond it: 4 in {1 3 5}
// gives 1, and 0 gives -1. In decreasing order 4 in {5 3 1} gives 0.
TEST_F(ListCmdTest, LsearchSorted)
{
    // The search halves the list, so a bad element matters only if it is probed: {1 5 10 x} finds
    // 10 at 2, while {1 5 x 20} runs into the "x" and fails. The options must describe the real
    // order, as with {1 3 10}, which is sorted as integers but not as strings.
    Check({
	{"lsearch -sorted {1 2 2 2 3} 2", KIV_OK, "1", NULL},
	{"lsearch -sorted -bisect {1 2 2 2 3} 2", KIV_OK, "3", NULL},
	{"lsearch -bisect {1 3 5} 0", KIV_OK, "-1", NULL},
	{"lsearch -bisect {1 3 5} 4", KIV_OK, "1", NULL},
	{"lsearch -bisect {1 3 5} 9", KIV_OK, "2", NULL},
	{"lsearch -bisect -inline {1 3 5} 4", KIV_OK, "3", NULL},
	{"lsearch -bisect -integer {1 3 10} 5", KIV_OK, "1", NULL},
	{"lsearch -sorted {a b c} z", KIV_OK, "-1", NULL},
	{"lsearch -sorted -inline {a b c} b", KIV_OK, "b", NULL},
	{"lsearch -sorted -nocase {a B c} b", KIV_OK, "1", NULL},
	{"lsearch -sorted -integer {1 5 10 20} 10", KIV_OK, "2", NULL},
	{"lsearch -sorted -integer {1 5 10 x} 10", KIV_OK, "2", NULL},
	{"lsearch -sorted -integer {1 5 x 20} 10", KIV_ERROR,
		"expected integer but got \"x\"", NULL},
	{"lsearch -sorted -real {0.5 1.5 2.5} 1.5", KIV_OK, "1", NULL},
	{"lsearch -sorted -dictionary {a1 a2 a10} a10", KIV_OK, "2", NULL},
	{"lsearch -sorted -decreasing {c b a} a", KIV_OK, "2", NULL},
	{"lsearch -sorted -decreasing -bisect {5 3 1} 4", KIV_OK, "0", NULL},
	{"lsearch -sorted -all {a b b c} b", KIV_OK, "1 2", NULL},
	{"lsearch -sorted -not {a b} a", KIV_OK, "1", NULL},
	{"lsearch -sorted -index 1 {{x a} {y b} {z c}} b", KIV_OK, "1", NULL},
	{"lsearch -bisect -all {a} a", KIV_ERROR,
		"-bisect is not compatible with -all or -not",
		"KIV OPERATION LSEARCH BAD_OPTION_MIX"},
	{"lsearch -bisect -not {a} a", KIV_ERROR,
		"-bisect is not compatible with -all or -not", NULL},
    });
}

// -subindices returns the position followed by the index path, with "end" resolved: "e" in {{a b}
// {c d e}} is at "1 2", and the path {1 0} gives "1 1 0". With -all each match is its own path.
TEST_F(ListCmdTest, LsearchIndexPaths)
{
    // A second -index replaces the first, so "-index 0 -index 1" looks for "a" in the second
    // column. An empty index list counts as no index, which is why -subindices refuses it. A
    // sublist that is too short fails the search with the same message and code as in lsort.
    Check({
	{"lsearch -index 1 -subindices {{a b} {c d}} d", KIV_OK, "1 1", NULL},
	{"lsearch -index end -subindices {{a b} {c d e}} e", KIV_OK, "1 2",
		NULL},
	{"lsearch -index {1 0} -subindices {{a {b c}} {d {e f}}} e", KIV_OK,
		"1 1 0", NULL},
	{"lsearch -index 1 -subindices {{a b}} z", KIV_OK, "-1", NULL},
	{"lsearch -index 1 -subindices -all {{a b} {c b}} b", KIV_OK,
		"{0 1} {1 1}", NULL},
	{"lsearch -index 1 -subindices -all -inline {{a b} {c b}} b", KIV_OK,
		"b b", NULL},
	{"lsearch -index 1 -subindices -inline {{a b} {c d}} d", KIV_OK,
		"c d", NULL},
	{"lsearch -index 1 -inline {{a b} {c d}} d", KIV_OK, "c d", NULL},
	{"lsearch -index 1 -all -inline {{a b} {c b}} b", KIV_OK,
		"{a b} {c b}", NULL},
	{"lsearch -index 0 -index 1 {{a b} {b a}} a", KIV_OK, "1", NULL},
	{"lsearch -index 1 {{a b} c} d", KIV_ERROR,
		"element 1 missing from sublist \"c\"",
		"KIV OPERATION LSORT INDEXFAILED"},
	{"lsearch -index x {a} a", KIV_ERROR, BAD_INDEX_X, NULL},
	{"lsearch -index {} -subindices {a} a", KIV_ERROR,
		"-subindices cannot be used without -index option",
		"KIV OPERATION LSEARCH BAD_OPTION_MIX"},
	{"lsearch -subindices {a} a", KIV_ERROR,
		"-subindices cannot be used without -index option", NULL},
	{"lsearch -index {a} a", KIV_ERROR,
		"\"-index\" option must be followed by list index",
		"KIV ARGUMENT MISSING"},
    });
}

// The option names are compared in full, so a new lsearch option must be added to the expected
// message.
TEST_F(ListCmdTest, LsearchUsage)
{
    Check({
	{"lsearch {a}", KIV_ERROR, "wrong # args: should be \"lsearch "
		"?-option value ...? list pattern\"", "KIV WRONGARGS"},
	{"lsearch -foo {a} a", KIV_ERROR, "bad option \"-foo\": must be -all, "
		"-ascii, -bisect, -decreasing, -dictionary, -exact, -glob, "
		"-increasing, -index, -inline, -integer, -nocase, -not, -real, "
		"-regexp, -sorted, -start, or -subindices",
		"KIV LOOKUP INDEX option -foo"},
	{"lsearch {a {b}c} a", KIV_ERROR, "list element in braces followed by "
		"\"c\" instead of space", NULL},
    });
}

/*
 * In-place paths: an unshared list argument (the result of a command
 * substitution) is modified and returned; its elements keep their order.
 */

TEST_F(ListCmdTest, UnsharedArgumentsModifiedInPlace)
{
    // No variable holds these arguments, in contrast to the "set l" rows of the earlier tests,
    // which cover the copying side. Five elements in the lreverse row leave a middle one that has
    // no partner to swap with.
    Check({
	{"lrange [lrepeat 3 a b] 1 3", KIV_OK, "b a b", NULL},
	{"linsert [list a b] 1 x", KIV_OK, "a x b", NULL},
	{"lreplace [list a b c] 0 1 x", KIV_OK, "x c", NULL},
	{"lreverse [lrange {a b c d e} 0 end]", KIV_OK, "e d c b a", NULL},
    });
}

}  // namespace
