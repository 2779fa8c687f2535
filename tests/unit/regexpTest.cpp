/*
 * The regular-expression layer: the "regexp" internal form and the
 * per-thread cache, matching values and strings, ranges, errors,
 * -about, and the conversion of simple expressions to glob patterns.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises the regular-expression functions directly, with a new interpreter for each test.
// Patterns and texts are made by Value, which keeps a reference in held, so a compiled expression
// and the value that carries it both last through the test body. A typical test compiles a
// pattern, executes it and then reads the ranges that this last execution left in the expression,
// so another execution of the same expression replaces them. Failures are read from the
// interpreter through Result and ErrorCode before a later call changes them.
class Regexp : public ::testing::Test {
protected:
    void SetUp() override {
	Kiv_FindExecutable(nullptr);
	interp = Kiv_CreateInterp();
    }
    // Runs ahead of the destructor, so the interpreter is deleted while the values in held are
    // still referenced.
    void TearDown() override { Kiv_DeleteInterp(interp); }

    // Takes a reference for the fixture and records it in held, so callers may pass the result
    // straight into a call and have nothing to release. The text ends at its first null byte,
    // since no length is passed in.
    Kiv_Obj *Value(const char *s) {
	Kiv_Obj *objPtr = Kiv_NewStringObj(s, -1);
	Kiv_IncrRefCount(objPtr);
	held.push_back(objPtr);
	return objPtr;
    }
    // Gives back the one reference that Value took for each entry. Whatever else still refers to a
    // value keeps its own reference.
    ~Regexp() override {
	for (Kiv_Obj *objPtr : held) {
	    Kiv_DecrRefCount(objPtr);
	}
    }

    std::string Result() { return Kiv_GetStringResult(interp); }
    // Reads the internal field through a cast. A code that was not set reads as an empty string,
    // because std::string must not be built from a null pointer.
    std::string ErrorCode() {
	Kiv_Obj *code = ((Interp *) interp)->errorCode;
	return code ? Kiv_GetString(code) : "";
    }

    /* The ranges of the last execution as "start,end ...". */
    static std::string Ranges(Kiv_RegExp re) {
	Kiv_RegExpInfo info;
	Kiv_RegExpGetInfo(re, &info);
	std::string out;
	// The bound is inclusive because nsubs leaves out the whole match: with one group there are
	// two pairs, as in "1,4 2,3". A group that took no part prints as "-1,-1".
	for (int i = 0; i <= info.nsubs; i++) {
	    out += (i ? " " : "") + std::to_string(info.matches[i].start) + ","
		    + std::to_string(info.matches[i].end);
	}
	return out;
    }

    Kiv_Interp *interp;
    std::vector<Kiv_Obj *> held;
};

// Pointer equality is the measure here: the same text and flags must give back the same compiled
// expression, and different flags must give another one.
TEST_F(Regexp, InternalFormIsCachedPerFlags)
{
    Kiv_Obj *pat = Value("a(b)c");
    Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, pat, RX_ADVANCED);

    ASSERT_NE(re, nullptr);
    EXPECT_EQ(pat->typePtr, &kivRegexpType);
    EXPECT_EQ(Kiv_GetRegExpFromObj(interp, pat, RX_ADVANCED), re);
    // This request moves pat on to the caseless form. The lookup with plain flags through a new
    // value further down must still give re, so the first form has to outlast the change of flags.
    Kiv_RegExp nocase = Kiv_GetRegExpFromObj(interp, pat, RX_ADVANCED | RX_NOCASE);
    ASSERT_NE(nocase, nullptr);
    EXPECT_NE(nocase, re);
    /* Another value with the same text finds it in the thread's cache. */
    EXPECT_EQ(Kiv_GetRegExpFromObj(interp, Value("a(b)c"), RX_ADVANCED), re);

    // The copy is asked for with the flags last used on pat, so it must give nocase and not re.
    Kiv_Obj *dup = Kiv_DuplicateObj(pat);
    // The duplicate is not in held, so the test takes this reference itself and drops it below.
    Kiv_IncrRefCount(dup);
    EXPECT_EQ(dup->typePtr, &kivRegexpType);
    EXPECT_EQ(Kiv_GetRegExpFromObj(interp, dup, RX_ADVANCED | RX_NOCASE), nocase);
    Kiv_DecrRefCount(dup);

    // Conversion by type passes no flags, yet it must compile the pattern: "x+" is accepted and
    // the unclosed "x(" is refused.
    EXPECT_EQ(Kiv_ConvertToType(interp, Value("x+"), &kivRegexpType), KIV_OK);
    EXPECT_EQ(Kiv_ConvertToType(interp, Value("x("), &kivRegexpType), KIV_ERROR);
}

TEST_F(Regexp, CacheKeepsThirtyMostRecent)
{
    Kiv_Obj *first = Value("first(pattern)");
    Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, first, RX_ADVANCED);
    ASSERT_NE(re, nullptr);

    // The first pattern and these 29 make thirty entries, which leaves the first one oldest but
    // still present.
    for (int i = 0; i < 29; i++) {
	std::string p = "other" + std::to_string(i);
	ASSERT_NE(Kiv_GetRegExpFromObj(interp, Value(p.c_str()), RX_ADVANCED), nullptr);
    }
    /* Still the 30th: found, and moved to the front. */
    EXPECT_EQ(Kiv_GetRegExpFromObj(interp, Value("first(pattern)"), RX_ADVANCED), re);
    // Had the lookup above not moved the pattern to the front, "again0" would have pushed it out.
    // After the move it is once more the thirtieth after 29 additions.
    for (int i = 0; i < 29; i++) {
	std::string p = "again" + std::to_string(i);
	ASSERT_NE(Kiv_GetRegExpFromObj(interp, Value(p.c_str()), RX_ADVANCED), nullptr);
    }
    EXPECT_EQ(Kiv_GetRegExpFromObj(interp, Value("first(pattern)"), RX_ADVANCED), re);
    // The last lookup put the pattern in front again, so "evict0" to "evict28" leave it in
    // thirtieth place and "evict29" removes it.
    for (int i = 0; i < 30; i++) {
	std::string p = "evict" + std::to_string(i);
	ASSERT_NE(Kiv_GetRegExpFromObj(interp, Value(p.c_str()), RX_ADVANCED), nullptr);
    }
    /* Evicted from the cache, but still alive in the first value. */
    Kiv_RegExp fresh = Kiv_GetRegExpFromObj(interp, Value("first(pattern)"), RX_ADVANCED);
    // The inequality means something because first still keeps re alive, so a new compilation
    // cannot have been given the same address.
    EXPECT_NE(fresh, re);
    EXPECT_EQ(Kiv_GetRegExpFromObj(interp, first, RX_ADVANCED), re);
    // In "xfirstpatterny" the match starts after the x and covers 12 characters, hence 1,13, and
    // the group starts after the five letters of "first", hence 6,13.
    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, Value("xfirstpatterny"), 0, -1, 0), 1);
    EXPECT_EQ(Ranges(re), "1,13 6,13");
}

// The error code repeats the tail of the message as its third list element, in braces because it
// contains spaces.
TEST_F(Regexp, CompileErrors)
{
    struct {
	const char *pattern;
	const char *message;
	const char *code;
    } errors[] = {
	{"(", "couldn't compile regular expression pattern: parentheses () not balanced",
		"REGEXP REG_EPAREN {parentheses () not balanced}"},
	{"[a", "couldn't compile regular expression pattern: brackets [] not balanced",
		"REGEXP REG_EBRACK {brackets [] not balanced}"},
	{"a{1,0}", "couldn't compile regular expression pattern: invalid repetition count(s)",
		"REGEXP REG_BADBR {invalid repetition count(s)}"},
	{"\\q", "couldn't compile regular expression pattern: invalid escape \\ sequence",
		"REGEXP REG_EESCAPE {invalid escape \\ sequence}"},
	{"(a)\\2", "couldn't compile regular expression pattern: invalid backreference number",
		"REGEXP REG_ESUBREG {invalid backreference number}"},
	{"(?z)", "couldn't compile regular expression pattern: invalid embedded option",
		"REGEXP REG_BADOPT {invalid embedded option}"},
	{"((a{200}){200}){200}",
		"couldn't compile regular expression pattern: nfa has too many states",
		"REGEXP REG_ETOOBIG {nfa has too many states}"},
    };
    // The last row nests three repetitions of 200, which asks for 200 * 200 * 200 = 8,000,000
    // copies of one letter and must end in an error.
    for (const auto &e : errors) {
	SCOPED_TRACE(e.pattern);
	Kiv_Obj *pat = Value(e.pattern);
	EXPECT_EQ(Kiv_GetRegExpFromObj(interp, pat, RX_ADVANCED), nullptr);
	EXPECT_EQ(Result(), e.message);
	EXPECT_EQ(ErrorCode(), e.code);
	// A failed compilation must not leave the value marked as a regular expression, or a later
	// lookup would take it for a compiled one.
	EXPECT_NE(pat->typePtr, &kivRegexpType);
    }
    Kiv_ResetResult(interp);
    // Without an interpreter there is nowhere to put a message, so the null return is the whole
    // report.
    EXPECT_EQ(Kiv_GetRegExpFromObj(NULL, Value("("), RX_ADVANCED), nullptr);
    EXPECT_EQ(Kiv_RegExpCompile(interp, "a)"), nullptr);
    EXPECT_EQ(Result(), "couldn't compile regular expression pattern: "
	    "parentheses () not balanced");
    // A pattern that does not compile gives -1, which keeps it apart from 0 for a text that does
    // not match.
    EXPECT_EQ(Kiv_RegExpMatch(interp, "abc", "*"), -1);
    EXPECT_EQ(Result(), "couldn't compile regular expression pattern: "
	    "quantifier operand invalid");
}

// The text "xxacabc" holds two matches, "ac" at 2 to 4 and "abc" at 4 to 7, so the start offset
// decides which one is found.
TEST_F(Regexp, ExecObjRangesAndOffsets)
{
    Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, Value("a(b)?c"), RX_ADVANCED);
    Kiv_Obj *text = Value("xxacabc");

    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, text, 0, -1, 0), 1);
    EXPECT_EQ(Ranges(re), "2,4 -1,-1");
    // Ranges count from the offset and not from the start of the text: "abc" begins at character
    // 4, and 4 - 3 = 1.
    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, text, 3, -1, 0), 1);
    EXPECT_EQ(Ranges(re), "1,4 2,3");
    Kiv_RegExpInfo info;
    Kiv_RegExpGetInfo(re, &info);
    EXPECT_EQ(info.nsubs, 1);
    EXPECT_EQ(info.extendStart, 4);
    EXPECT_EQ(info.reserved, 0);
    /* Only the pairs asked for are filled. */
    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, text, 3, 1, 0), 1);
    // The group did match "b" in the execution before, so -1,-1 also shows that old ranges are not
    // left behind.
    EXPECT_EQ(Ranges(re), "1,4 -1,-1");
    // From offset 6 there is just the final "c" to search. The next offset, 99, lies past the
    // seven characters and counts as no match, not as an error.
    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, text, 6, -1, 0), 0);
    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, text, 99, -1, 0), 0);

    const char *start, *end;
    // The last execution found nothing, so the pattern is run again to give the range calls below
    // something to read.
    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, text, 3, -1, 0), 1);
    Kiv_RegExpRange(re, 0, &start, &end);
    EXPECT_EQ(std::string(start, end), "abc");
    Kiv_RegExpRange(re, 1, &start, &end);
    EXPECT_EQ(std::string(start, end), "b");
    // The pattern has one group, so index 2 is out of range and is reported by a null start.
    Kiv_RegExpRange(re, 2, &start, &end);
    EXPECT_EQ(start, nullptr);
    int s, e;
    KivRegExpRangeUniChar(re, 1, &s, &e);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e, 3);
    KivRegExpRangeUniChar(re, 5, &s, &e);
    EXPECT_EQ(s, -1);

    Kiv_RegExp bol = Kiv_GetRegExpFromObj(interp, Value("^b"), RX_ADVANCED);
    // The offset counts as the beginning of a line, so "^b" matches at character 1 of "ab" unless
    // RX_NOTBOL says otherwise.
    EXPECT_EQ(Kiv_RegExpExecObj(interp, bol, Value("ab"), 1, -1, 0), 1);
    EXPECT_EQ(Kiv_RegExpExecObj(interp, bol, Value("ab"), 1, -1, RX_NOTBOL), 0);
}

TEST_F(Regexp, CharactersBeyondAscii)
{
    Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, Value("(\xc3\xa9+)x"),
	    RX_ADVANCED | RX_NOCASE);
    // The characters take 3, 2, 2, 1 and 1 bytes. Ranges are in characters, so the match is 1,4,
    // where byte positions would have given 3,8.
    Kiv_Obj *text = Value("\xe2\x82\xac\xc3\x89\xc3\xa9X!");

    ASSERT_EQ(Kiv_RegExpExecObj(interp, re, text, 0, -1, 0), 1);
    EXPECT_EQ(Ranges(re), "1,4 1,3");
    const char *start, *end;
    // This form returns pointers into UTF-8 text, so the two matched characters come back as four
    // bytes.
    Kiv_RegExpRange(re, 1, &start, &end);
    EXPECT_EQ(std::string(start, end), "\xc3\x89\xc3\xa9");
}

/*
 * Simple patterns are matched as globs when nothing but the verdict is
 * wanted; the engine, which keeps the text for the ranges, is not entered.
 */
TEST_F(Regexp, GlobShortcut)
{
    Kiv_Obj *text = Value("xxABCyy");
    // The reference count tells which path ran: it stays the same when the glob decides and grows
    // by one when the engine keeps the text.
    int before = text->refCount;

    Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, Value("abc"), RX_ADVANCED | RX_NOCASE);
    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, text, 0, 0, 0), 1);
    EXPECT_EQ(text->refCount, before);
    Kiv_RegExp exact = Kiv_GetRegExpFromObj(interp, Value("^abc$"), RX_ADVANCED);
    EXPECT_EQ(Kiv_RegExpExecObj(interp, exact, Value("abc"), 0, 0, 0), 1);
    EXPECT_EQ(Kiv_RegExpExecObj(interp, exact, Value("abcd"), 0, 0, 0), 0);
    Kiv_RegExp star = Kiv_GetRegExpFromObj(interp, Value("^a.*b$"), RX_ADVANCED);
    // With these flags a dot also matches a newline, so the glob star and the expression agree on
    // this text.
    EXPECT_EQ(Kiv_RegExpExecObj(interp, star, Value("a\nxb"), 0, 0, 0), 1);
    Kiv_RegExp escaped = Kiv_GetRegExpFromObj(interp, Value("a\\*b"), RX_ADVANCED);
    EXPECT_EQ(Kiv_RegExpExecObj(interp, escaped, Value("xa*bx"), 0, 0, 0), 1);
    // If the escape were lost, the star would act as a wildcard or a repetition, and "xaab" would
    // match too.
    EXPECT_EQ(Kiv_RegExpExecObj(interp, escaped, Value("xaab"), 0, 0, 0), 0);

    /* With ranges wanted, the engine runs and keeps the text. */
    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, text, 0, 1, 0), 1);
    EXPECT_EQ(text->refCount, before + 1);
    EXPECT_EQ(Ranges(re), "2,5");
    /* Other compile flags make the engine decide. */
    Kiv_RegExp lines = Kiv_GetRegExpFromObj(interp, Value("^a.*b$"),
	    RX_ADVANCED | RX_NLSTOP);
    EXPECT_EQ(Kiv_RegExpExecObj(interp, lines, Value("a\nxb"), 0, 0, 0), 0);
}

TEST_F(Regexp, StringForms)
{
    Kiv_RegExp re = Kiv_RegExpCompile(interp, "^b(c)");
    ASSERT_NE(re, nullptr);
    const char *text = "abc\nbcd";

    // The last argument is where the search begins. At text + 1 the b follows an a, so the anchor
    // fails, and the b after the newline is not accepted from there either. Starting at text + 4,
    // right behind the newline, it holds.
    EXPECT_EQ(Kiv_RegExpExec(interp, re, text, text + 1), 0);
    EXPECT_EQ(Kiv_RegExpExec(interp, re, text, text + 4), 1);
    const char *start, *end;
    Kiv_RegExpRange(re, 0, &start, &end);
    // The ranges point into the caller's own buffer, so text has to stay valid while they are
    // used.
    EXPECT_EQ(start, text + 4);
    EXPECT_EQ(end, text + 6);
    Kiv_RegExpRange(re, 1, &start, &end);
    EXPECT_EQ(std::string(start, end), "c");
    Kiv_RegExpRange(re, -1, &start, &end);
    EXPECT_EQ(end, nullptr);

    EXPECT_EQ(Kiv_RegExpMatch(interp, "hello world", "o w"), 1);
    EXPECT_EQ(Kiv_RegExpMatch(interp, "hello world", "^w"), 0);
    // The text comes before the pattern. The three calls cover the three answers: 1 for a match, 0
    // for none and -1 for a bad pattern.
    EXPECT_EQ(Kiv_RegExpMatchObj(interp, Value("hello"), Value("l+")), 1);
    EXPECT_EQ(Kiv_RegExpMatchObj(interp, Value("hello"), Value("z")), 0);
    EXPECT_EQ(Kiv_RegExpMatchObj(interp, Value("hello"), Value("[z")), -1);
}

TEST_F(Regexp, MatchErrors)
{
    std::string long_a(3000, 'a');
    // Each round of the outer group takes two letters, one through the inner group and one through
    // the back reference, so 3000 letters need 1500 rounds. The text would fit the pattern, but
    // the expected outcome is a memory error, which must come back as -1 and not as 0.
    Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, Value("((a)\\2)*b"), RX_ADVANCED);

    EXPECT_EQ(Kiv_RegExpExecObj(interp, re, Value((long_a + "b").c_str()), 0, -1, 0), -1);
    EXPECT_EQ(Result(), "error while matching regular expression: out of memory");
    EXPECT_EQ(ErrorCode(), "REGEXP REG_ESPACE {out of memory}");
    EXPECT_EQ(Kiv_RegExpExecObj(NULL, re, Value((long_a + "b").c_str()), 0, -1, 0), -1);
}

// The result is a list of the group count and the list of flag names. The lookahead in "(a)(?=b)"
// is not counted as a group, so that row expects 1.
TEST_F(Regexp, About)
{
    struct {
	const char *pattern;
	const char *about;
    } abouts[] = {
	{"abc", "0 {}"},
	{"(a)\\1", "1 {REG_UBACKREF REG_UBSALNUM}"},
	{"(a)(?=b)", "1 {REG_ULOOKAHEAD REG_UNONPOSIX}"},
	{"(x)(y)?z{2}", "2 REG_UBOUNDS"},
	{"a*?", "0 {REG_UNONPOSIX REG_UEMPTYMATCH REG_USHORTEST}"},
    };
    for (const auto &a : abouts) {
	Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, Value(a.pattern), RX_ADVANCED);
	ASSERT_NE(re, nullptr);
	EXPECT_EQ(KivRegAbout(interp, re), KIV_OK);
	EXPECT_EQ(Result(), a.about) << a.pattern;
    }
}

// A missing anchor becomes a star on that side, so "abc" gives "*abc*" and "^a.*" gives "a*". A
// dot becomes "?", ".+" becomes "?*", and stars that would stand next to each other are merged.
TEST_F(Regexp, ConversionToGlob)
{
    struct {
	const char *re;
	const char *glob;		/* Or the failure message. */
	// 1 when the glob is plain text that can be compared directly, as for "^abc$". An escaped
	// bracket makes it 0, even with both anchors present.
	int exact;			/* -1: fails with the code word. */
	const char *code;
    } conversions[] = {
	{"^abc$", "abc", 1, nullptr},
	{"abc", "*abc*", 0, nullptr},
	{"a.*b", "*a*b*", 0, nullptr},
	{"^a.*", "a*", 0, nullptr},
	{".*", "*", 0, nullptr},
	{".+", "*?*", 0, nullptr},
	{"^a.c$", "a?c", 0, nullptr},
	{"^x.+y$", "x?*y", 0, nullptr},
	{"a\\.b", "*a.b*", 0, nullptr},
	{"^\\$$", "$", 1, nullptr},
	{"\\*", "*\\**", 0, nullptr},
	{"^a\\[b$", "a\\[b", 0, nullptr},
	{"\\\\", "*\\\\*", 0, nullptr},
	{"\\B", "*\\\\*", 0, nullptr},
	{"\\t", "*\t*", 0, nullptr},
	{"^\\n$", "\n", 1, nullptr},
	{"", "*", 0, nullptr},
	{"***=a*b", "*a\\*b*", 0, nullptr},
	{"***=[?]\\", "*\\[\\?\\]\\\\*", 0, nullptr},
	{"a.*b.*c", "excessive recursive glob backtrack potential", -1, "OVERCOMPLEX"},
	{"a|b", "unhandled RE special char", -1, "UNHANDLED"},
	{"a*", "unhandled RE special char", -1, "UNHANDLED"},
	{"(a)", "unhandled RE special char", -1, "UNHANDLED"},
	{"a^", "unhandled RE special char", -1, "UNHANDLED"},
	{"a$b", "$ not anchor", -1, "NONANCHOR"},
	{"\\d", "invalid escape sequence", -1, "BADESCAPE"},
	{"a\\", "invalid escape sequence", -1, "BADESCAPE"},
    };
    for (const auto &c : conversions) {
	SCOPED_TRACE(c.re);
	Kiv_DString ds;
	// No successful row expects -1, so an output that was not written would show up in the
	// comparison.
	int exact = -1;
	int rc = KivReToGlob(interp, c.re, (int) strlen(c.re), &ds, &exact);
	if (c.exact < 0) {
	    EXPECT_EQ(rc, KIV_ERROR);
	    EXPECT_EQ(Result(), c.glob);
	    EXPECT_EQ(ErrorCode(), std::string("KIV RE2GLOB ") + c.code);
	    // The same failure must be returned when there is no interpreter to take the message.
	    EXPECT_EQ(KivReToGlob(NULL, c.re, (int) strlen(c.re), &ds, &exact),
		    KIV_ERROR);
	} else {
	    ASSERT_EQ(rc, KIV_OK);
	    // Built from pointer and length, so the comparison does not depend on a terminating null.
	    EXPECT_EQ(std::string(Kiv_DStringValue(&ds), Kiv_DStringLength(&ds)),
		    c.glob);
	    EXPECT_EQ(exact, c.exact);
	    Kiv_DStringFree(&ds);
	}
    }
}

} // namespace
