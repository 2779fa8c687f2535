/*
 * Keyword matching and usage messages.
 */

#include "kivTest.h"

namespace {

using kivtest::Obj;

// Matches words against null-terminated keyword tables with Kiv_GetIndexFromObj, then checks how
// Kiv_WrongNumArgs prints words that were matched before. The helper wraps a word in a value and
// returns the index, or -1 with the message kept in a member for the next check. That member is
// not cleared on success, so it is meaningful only right after a failed match.
class IndexTest : public kivtest::InterpTest {
protected:
    /* The index matched, or -1 with the message in msg. */
    int Match(const char *word, const char *const *table, int flags = 0) {
	Obj objPtr(word);
	int index = -1;
	if (Kiv_GetIndexFromObj(interp, objPtr, table, "option", flags, &index)
		!= KIV_OK) {
	    msg = Kiv_GetStringResult(interp);
	    index = -1;
	}
	return index;
    }

    std::string msg;
};

// The empty entry at index 3 can be matched by an empty word but is left out of the list in the
// messages. "-ex" fits both -exact and -expand and is therefore ambiguous.
const char *const options[] = {"-nocase", "-exact", "-expand", "", nullptr};
const char *const two[] = {"alpha", "beta", nullptr};
const char *const none[] = {nullptr};

TEST_F(IndexTest, ExactPrefixAndErrors) {
    EXPECT_EQ(Match("-nocase", options), 0);
    EXPECT_EQ(Match("-n", options), 0);
    EXPECT_EQ(Match("-exa", options), 1);
    EXPECT_EQ(Match("", options), 3);
    EXPECT_EQ(Match("-ex", options), -1);
    EXPECT_EQ(msg, "ambiguous option \"-ex\": must be -nocase, -exact, or -expand");
    EXPECT_EQ(Match("-x", options), -1);
    EXPECT_EQ(msg, "bad option \"-x\": must be -nocase, -exact, or -expand");
    EXPECT_EQ(Match("-n", options, KIV_EXACT), -1);
    EXPECT_EQ(msg, "bad option \"-n\": must be -nocase, -exact, or -expand");
    EXPECT_EQ(Match("g", two), -1);
    EXPECT_EQ(msg, "bad option \"g\": must be alpha or beta");
    EXPECT_EQ(Match("x", none), -1);
    EXPECT_EQ(msg, "bad option \"x\": no valid options");
}

TEST_F(IndexTest, CachedMatchAndUsage) {
    Obj cmd("cmd"), option("-exa"), word("a b");
    Kiv_Obj *objv[3] = {cmd, option, word};
    int index;
    ASSERT_EQ(Kiv_GetIndexFromObj(interp, objv[1], options, "option", 0,
	    &index), KIV_OK);
    EXPECT_EQ(index, 1);
    // The match leaves an index representation in the value, and the second lookup has to give the
    // same answer with it in place.
    EXPECT_STREQ(objv[1]->typePtr->name, "index");
    ASSERT_EQ(Kiv_GetIndexFromObj(interp, objv[1], options, "option", 0,
	    &index), KIV_OK);
    EXPECT_EQ(index, 1);
    // The usage message prints the full keyword -exact for the word typed as -exa, and puts braces
    // round a word containing a space. A null message adds nothing after the words.
    Kiv_WrongNumArgs(interp, 3, objv, "value");
    EXPECT_STREQ(Kiv_GetStringResult(interp),
	    "wrong # args: should be \"cmd -exact {a b} value\"");
    Kiv_WrongNumArgs(interp, 1, objv, nullptr);
    EXPECT_STREQ(Kiv_GetStringResult(interp), "wrong # args: should be \"cmd\"");
}

} // namespace
