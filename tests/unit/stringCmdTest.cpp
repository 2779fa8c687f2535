/*
 * stringCmdTest.cpp --
 *
 *	Tests of `split` and of every `string` subcommand, evaluated as
 *	scripts, with their results, messages and error codes, including the
 *	dispatch on the subcommand word.
 */

#include "kivTest.h"

#include <string>
#include <vector>

namespace {

using kivtest::ScriptCase;

using StringCmdTest = kivtest::InterpTest;

// The error text for the index word "x", shared by the index, range, replace, case and search
// tests below.
const char *const BAD_INDEX_X = "bad index \"x\": must be "
	"integer?[+-]integer? or end?[+-]integer?";

// The list of names that the unknown-subcommand message ends with, in alphabetical order. A
// subcommand added or renamed has to be changed here as well, or every failing lookup in Dispatch
// stops matching.
const char *const SUBCOMMANDS = "bytelength, compare, equal, first, index, "
	"is, last, length, map, match, range, repeat, replace, reverse, "
	"tolower, totitle, toupper, trim, trimleft, trimright, wordend, or "
	"wordstart";

// Every separator character ends an element, so n separators give n + 1 elements and neighbours
// enclose an empty one: "ab" split at the set "ab" gives three empty elements. An empty string is
// the exception and gives an empty list, not a list of one empty element.
TEST_F(StringCmdTest, Split)
{
    Check({
	{"split {a,,b} ,", KIV_OK, "a {} b", NULL},
	{"split abc {}", KIV_OK, "a b c", NULL},
	{"split {}", KIV_OK, "", NULL},
	{"split {} ,", KIV_OK, "", NULL},
	{"split {a b  c}", KIV_OK, "a b {} c", NULL},
	{"split \"a\\tb\\nc\\rd\"", KIV_OK, "a b c d", NULL},
	{"split {a,b;c} {,;}", KIV_OK, "a b c", NULL},
	{"split ab ab", KIV_OK, "{} {} {}", NULL},
	{"split xyz y", KIV_OK, "x z", NULL},
	{"split a, ,", KIV_OK, "a {}", NULL},
	{"split \\u00e9a\\u00e9 \\u00e9", KIV_OK, "{} a {}", NULL},
	{"split \\u00e9a\\u00e9b {b\u00e9}", KIV_OK, "{} a {} {}", NULL},
	{"split a\\u00e9 {}", KIV_OK, "a \u00e9", NULL},
	{"split", KIV_ERROR,
		"wrong # args: should be \"split string ?splitChars?\"",
		"KIV WRONGARGS"},
	{"split a b c", KIV_ERROR,
		"wrong # args: should be \"split string ?splitChars?\"", NULL},
    });
}

/*
 * With an empty separator set, equal characters share one value.
 */

TEST_F(StringCmdTest, SplitSharesEqualCharacters)
{
    ASSERT_EQ(Run("split abca {}"), KIV_OK);
    Kiv_Obj **elements;
    int count;
    // The element pointers are borrowed from the list in the interpreter's result, so no other
    // script may run before they have been compared.
    ASSERT_EQ(Kiv_ListObjGetElements(NULL, Kiv_GetObjResult(interp), &count,
	    &elements), KIV_OK);
    ASSERT_EQ(count, 4);
    // Compares the pointers, not the text: both elements are "a", and they have to be the very
    // same value. The next check makes sure that different characters do not share one.
    EXPECT_EQ(elements[0], elements[3]);
    EXPECT_NE(elements[0], elements[1]);
}

// A subcommand may be shortened as long as it stays unique: "le" can only be length, but "l" could
// also be last. Usage messages name the full word, so "string len" is answered with "string length
// string".
TEST_F(StringCmdTest, Dispatch)
{
    // The expected messages are kept in local strings because the cases store only pointers to
    // their text, which must stay valid until Check returns.
    std::string unknownL = std::string("unknown or ambiguous subcommand "
	    "\"l\": must be ") + SUBCOMMANDS;
    std::string unknownFoo = std::string("unknown or ambiguous subcommand "
	    "\"foo\": must be ") + SUBCOMMANDS;
    std::string unknownEmpty = std::string("unknown or ambiguous subcommand "
	    "\"\": must be ") + SUBCOMMANDS;
    // The empty word is a beginning of every name and must still be refused as a subcommand.
    Check({
	{"string le abc", KIV_OK, "3", NULL},
	{"string length abc", KIV_OK, "3", NULL},
	{"string l abc", KIV_ERROR, unknownL.c_str(),
		"KIV LOOKUP SUBCOMMAND l"},
	{"string foo", KIV_ERROR, unknownFoo.c_str(),
		"KIV LOOKUP SUBCOMMAND foo"},
	{"string {} x", KIV_ERROR, unknownEmpty.c_str(), NULL},
	{"string", KIV_ERROR,
		"wrong # args: should be \"string subcommand ?arg ...?\"",
		"KIV WRONGARGS"},
	{"string len", KIV_ERROR,
		"wrong # args: should be \"string length string\"",
		"KIV WRONGARGS"},
    });
}

TEST_F(StringCmdTest, LengthsIndexRange)
{
    // An index outside the string gives an empty result and no error. A range is cut to the string
    // instead, so -5 to end of "abc" is all of it and 1 to 10 is "bc", and a range whose last
    // index comes before its first is empty. Only a malformed index word is an error.
    Check({
	{"string bytelength abc", KIV_OK, "3", NULL},
	{"string bytelength \\u00e9", KIV_OK, "2", NULL},
	{"string bytelength \\x00", KIV_OK, "2", NULL},
	{"string length \\u00e9a", KIV_OK, "2", NULL},
	{"string length {}", KIV_OK, "0", NULL},
	{"string bytelength", KIV_ERROR,
		"wrong # args: should be \"string bytelength string\"", NULL},
	{"string length a b", KIV_ERROR,
		"wrong # args: should be \"string length string\"", NULL},
	{"string index abc 1", KIV_OK, "b", NULL},
	{"string index abc end", KIV_OK, "c", NULL},
	{"string index abc 3", KIV_OK, "", NULL},
	{"string index abc -1", KIV_OK, "", NULL},
	{"string index a\\u00e9c 1", KIV_OK, "\u00e9", NULL},
	{"string index abc x", KIV_ERROR, BAD_INDEX_X, "KIV VALUE INDEX"},
	{"string index abc", KIV_ERROR,
		"wrong # args: should be \"string index string charIndex\"", NULL},
	{"string range abcdef 1 3", KIV_OK, "bcd", NULL},
	{"string range abc 2 1", KIV_OK, "", NULL},
	{"string range abc -5 end", KIV_OK, "abc", NULL},
	{"string range abc 1 10", KIV_OK, "bc", NULL},
	{"string range a\\u00e9c 1 end", KIV_OK, "\u00e9c", NULL},
	{"string range abc x 1", KIV_ERROR, BAD_INDEX_X, NULL},
	{"string range abc 1", KIV_ERROR,
		"wrong # args: should be \"string range string first last\"",
		NULL},
    });
}

/*
 * Pure byte arrays are indexed and compared as bytes, without gaining a
 * string form.
 */

TEST_F(StringCmdTest, ByteArrays)
{
    // The arrays hold a zero byte and 0xff, which would each need two bytes in a string form, and
    // they differ only in the last byte, 0x41 against 0x42.
    const unsigned char first[] = {0x00, 0xff, 0x41};
    const unsigned char second[] = {0x00, 0xff, 0x42};
    Kiv_Obj *firstPtr = Kiv_NewByteArrayObj(first, 3);
    Kiv_Obj *secondPtr = Kiv_NewByteArrayObj(second, 3);

    // The arrays reach the scripts through variables, because writing the bytes out in a script
    // would hand the command strings instead.
    Kiv_SetVar2Ex(interp, "a", NULL, firstPtr, 0);
    Kiv_SetVar2Ex(interp, "b", NULL, secondPtr, 0);
    ASSERT_EQ(Run("string compare $a $b"), KIV_OK);
    EXPECT_EQ(Result(), "-1");
    // The limit stops the comparison after 00 ff, before the bytes that differ.
    ASSERT_EQ(Run("string equal -length 2 $a $b"), KIV_OK);
    EXPECT_EQ(Result(), "1");
    // Checked after both comparisons, since taking either argument as text would have given it a
    // string form.
    EXPECT_TRUE(KivIsPureByteArray(firstPtr));
    EXPECT_TRUE(KivIsPureByteArray(secondPtr));

    // The result is examined as a value and not as text: it has to be a pure byte array again,
    // holding the single byte 0xff.
    ASSERT_EQ(Kiv_EvalEx(interp, "string index $a 1", -1, 0), KIV_OK);
    Kiv_Obj *resultPtr = Kiv_GetObjResult(interp);
    ASSERT_TRUE(KivIsPureByteArray(resultPtr));
    int length;
    const unsigned char *bytes = Kiv_GetByteArrayFromObj(resultPtr, &length);
    ASSERT_EQ(length, 1);
    EXPECT_EQ(bytes[0], 0xff);
    ASSERT_EQ(Run("string length $a"), KIV_OK);
    EXPECT_EQ(Result(), "3");
}

// Results are -1, 0 or 1, and a string that is the beginning of another sorts before it. A -length
// limit counts characters: 0 makes any two strings equal, a negative one means no limit, and one
// longer than both strings changes nothing.
TEST_F(StringCmdTest, CompareEqual)
{
    // The cases run in order in one interpreter, and some need what an earlier one left behind: $a
    // and $b are set once and used by the two cases after it. That script asks for their lengths
    // first, so that the comparison also meets values that have been used as character arrays. The
    // last two words are the strings, so in "string compare -length a b" the option has no number
    // left and the usage message follows.
    Check({
	{"string compare abc abd", KIV_OK, "-1", NULL},
	{"string compare abd abc", KIV_OK, "1", NULL},
	{"string compare abc abc", KIV_OK, "0", NULL},
	{"string compare ab abc", KIV_OK, "-1", NULL},
	{"string compare abc ab", KIV_OK, "1", NULL},
	{"string compare -length 2 abc abd", KIV_OK, "0", NULL},
	{"string compare -length 2 ab abc", KIV_OK, "0", NULL},
	{"string compare -length 5 ab abc", KIV_OK, "-1", NULL},
	{"string compare -length -1 a b", KIV_OK, "-1", NULL},
	{"string compare -length 0 a b", KIV_OK, "0", NULL},
	{"string compare -nocase ABC abc", KIV_OK, "0", NULL},
	{"string compare -nocase ABD abc", KIV_OK, "1", NULL},
	{"string compare -nocase -length 2 ABx abY", KIV_OK, "0", NULL},
	{"string compare -n -l 1 Ax ay", KIV_OK, "0", NULL},
	{"string compare \\x00 \\x01", KIV_OK, "-1", NULL},
	{"string compare \\u00e9 e", KIV_OK, "1", NULL},
	{"string compare -length 1 \\u00e9x \\u00e9y", KIV_OK, "0", NULL},
	{"set a \\u00e9b; set b \\u00e9c; string length $a; string length $b; "
		"string compare $a $b", KIV_OK, "-1", NULL},
	{"string compare -nocase $a [string toupper $b]", KIV_OK, "-1", NULL},
	{"string compare $a $a", KIV_OK, "0", NULL},
	{"string equal abc abc", KIV_OK, "1", NULL},
	{"string equal abc abd", KIV_OK, "0", NULL},
	{"string equal -nocase A a", KIV_OK, "1", NULL},
	{"string equal -length 0 a b", KIV_OK, "1", NULL},
	{"string equal -length 2 abc abd", KIV_OK, "1", NULL},
	{"string equal ab abc", KIV_OK, "0", NULL},
	{"string compare - a b", KIV_ERROR,
		"bad option \"-\": must be -nocase or -length",
		"KIV LOOKUP INDEX option -"},
	{"string equal -foo a b", KIV_ERROR,
		"bad option \"-foo\": must be -nocase or -length",
		"KIV LOOKUP INDEX option -foo"},
	{"string compare -length a b", KIV_ERROR, "wrong # args: should be "
		"\"string compare ?-nocase? ?-length int? string1 string2\"",
		NULL},
	{"string compare -length x a b", KIV_ERROR,
		"expected integer but got \"x\"", NULL},
	{"string equal a", KIV_ERROR, "wrong # args: should be \"string equal "
		"?-nocase? ?-length int? string1 string2\"", NULL},
    });
}

// For first, the index is where the search begins: a negative one means 0, and one past the end
// finds nothing. For last, the index is the last character that the match may cover. An empty
// needle is not found in either direction.
TEST_F(StringCmdTest, FirstLast)
{
    // In "string last bc abcbc 3" the match at 3 would need character 4, so the answer is 1.
    // "string first bc abc 2" fails because only one character is left, although the needle occurs
    // earlier.
    Check({
	{"string first b abcb", KIV_OK, "1", NULL},
	{"string first b abcb 2", KIV_OK, "3", NULL},
	{"string first b abcb end", KIV_OK, "3", NULL},
	{"string first b abcb 10", KIV_OK, "-1", NULL},
	{"string first b abcb -5", KIV_OK, "1", NULL},
	{"string first {} abc", KIV_OK, "-1", NULL},
	{"string first abcd abc", KIV_OK, "-1", NULL},
	{"string first bc abc 2", KIV_OK, "-1", NULL},
	{"string first cd abcd", KIV_OK, "2", NULL},
	{"string first \\u00e9 a\\u00e9b", KIV_OK, "1", NULL},
	{"string last a abca 2", KIV_OK, "0", NULL},
	{"string last a abca", KIV_OK, "3", NULL},
	{"string last a abca -1", KIV_OK, "-1", NULL},
	{"string last a abca end", KIV_OK, "3", NULL},
	{"string last a abca 10", KIV_OK, "3", NULL},
	{"string last bc abcbc 3", KIV_OK, "1", NULL},
	{"string last bc abcbc", KIV_OK, "3", NULL},
	{"string last {} abc", KIV_OK, "-1", NULL},
	{"string last abcd abc", KIV_OK, "-1", NULL},
	{"string last \\u00e9 \\u00e9a\\u00e9b", KIV_OK, "2", NULL},
	{"string first a b x", KIV_ERROR, BAD_INDEX_X, NULL},
	{"string first a", KIV_ERROR, "wrong # args: should be \"string first "
		"needleString haystackString ?startIndex?\"", NULL},
	{"string last a b c d", KIV_ERROR, "wrong # args: should be \"string "
		"last needleString haystackString ?startIndex?\"", NULL},
    });
}

/*
 * Strings whose characters are all single bytes are searched as bytes,
 * others as character arrays: every case gives the same character index
 * whether each word holds its UTF-8 form or only its characters. The
 * UTF-8 forms include lone bytes at 0x80 and above, each a character of
 * its own with the byte's value.
 */

struct SearchCase {
    const char *subcommand;
    const char *needle;			/* "\\xHH" stands for a raw byte. */
    const char *haystack;
    const char *index;			/* NULL: no index word. */
    int expected;
};

/*
 * A word holding the text with its "\\xHH" escapes as raw bytes: as its
 * UTF-8 form, or with charsOnly as a value with only its characters.
 */

Kiv_Obj *
SearchWord(const char *text, bool charsOnly)
{
    std::string raw;

    for (const char *p = text; *p != '\0'; p++) {
	// An escape takes up four characters: p advances by three here and by one more in the loop.
	// Exactly two hexadecimal digits are read, giving one raw byte.
	if (p[0] == '\\' && p[1] == 'x') {
	    raw += (char) std::stoi(std::string(p + 2, 2), NULL, 16);
	    p += 3;
	} else {
	    raw += *p;
	}
    }
    kivtest::Obj bytesPtr(raw);
    if (!charsOnly) {
	// bytesPtr drops its reference at the end of this function, so the caller gets a separate
	// value. No reference is taken for it here; the caller's kivtest::Obj does that.
	return Kiv_DuplicateObj(bytesPtr);
    }
    int count;
    // The characters are held by bytesPtr, so the new value has to be made from them before that
    // goes out of scope. It is built from the characters alone and has no string form.
    Kiv_UniChar *chars = Kiv_GetUnicodeFromObj(bytesPtr, &count);
    return Kiv_NewUnicodeObj(chars, count);
}

TEST_F(StringCmdTest, FirstLastByteAndCharacterForms)
{
    const SearchCase cases[] = {
	{"first", "ab", "xabyab", NULL, 1},
	{"first", "ab", "xabyab", "2", 4},
	{"first", "ab", "xabyab", "5", -1},
	{"last", "ab", "xabyab", NULL, 4},
	{"last", "ab", "xabyab", "4", 1},
	{"last", "aab", "aabaab", "4", 0},
	{"last", "ab", "abaaa", NULL, 0},
	{"last", "a", "aXa", "0", 0},
	{"first", "\\xC3\\xA9", "a\\xE9b", NULL, 1},
	{"last", "\\xC3\\xA9", "a\\xE9b\\xE9", "2", 1},
	{"first", "\\xE9", "a\\xE9b", NULL, 1},
	{"first", "b", "\\xC3\\xA9b", NULL, 1},
	{"last", "b", "b\\xC3\\xA9b", "1", 0},
	{"first", "\\x80", "a\\x80", NULL, 1},
	{"first", "zz", "a\\xE9b", NULL, -1},
    };

    for (const SearchCase &c : cases) {
	SCOPED_TRACE(std::string(c.subcommand) + " " + c.needle + " "
		+ c.haystack + " " + (c.index ? c.index : ""));
	// Bit 0 of form selects the needle's representation and bit 1 the haystack's, so the four
	// rounds cover every pairing. Form 2, for example, has a UTF-8 needle and a haystack of
	// characters only.
	for (int form = 0; form < 4; form++) {
	    kivtest::Obj needlePtr(SearchWord(c.needle, form & 1));
	    kivtest::Obj haystackPtr(SearchWord(c.haystack, form & 2));
	    // Without an index the word is still made but not passed, because the word count below is
	    // then 4 and not 5.
	    kivtest::Obj indexPtr(c.index ? c.index : "");
	    kivtest::Obj cmdPtr("string");
	    kivtest::Obj subPtr(c.subcommand);
	    Kiv_Obj *words[] = {cmdPtr, subPtr, needlePtr, haystackPtr,
		    indexPtr};

	    // The words are handed over as values instead of a script, so each arrives in the form
	    // that SearchWord gave it.
	    ASSERT_EQ(Kiv_EvalObjv(interp, c.index ? 5 : 4, words, 0),
		    KIV_OK);
	    EXPECT_EQ(Result(), std::to_string(c.expected)) << "form " << form;
	}
    }
}

// A count of zero or less gives an empty string. A result that would be too long has to be refused
// before any memory is asked for: "abc" repeated 1000000000 times would take 3000000000 bytes,
// above the limit of 2147483647.
TEST_F(StringCmdTest, RepeatReplaceReverse)
{
    // replace returns the string unchanged, without inserting the new text, when the range is
    // empty or lies wholly outside, as with 2 to 1, -1 to -1 or 5 to 6 in "abc". A range that
    // overlaps is cut to the string. With $s as both string and replacement, "abc" must be read as
    // it was before the change, giving "aabcc". reverse must not alter the value that the variable
    // still holds.
    Check({
	{"string repeat ab 3", KIV_OK, "ababab", NULL},
	{"string repeat ab 0", KIV_OK, "", NULL},
	{"string repeat ab -2", KIV_OK, "", NULL},
	{"string repeat {} 5", KIV_OK, "", NULL},
	{"string repeat abc 1", KIV_OK, "abc", NULL},
	{"string length [string repeat \\u00e9 1000]", KIV_OK, "1000", NULL},
	{"string bytelength [string repeat abc 333]", KIV_OK, "999", NULL},
	{"string repeat abc 1000000000", KIV_ERROR,
		"result exceeds max size for a Kiv value (2147483647 bytes)",
		"KIV MEMORY"},
	{"string repeat ab x", KIV_ERROR, "expected integer but got \"x\"",
		NULL},
	{"string repeat ab", KIV_ERROR,
		"wrong # args: should be \"string repeat string count\"", NULL},
	{"string replace abcdef 1 3", KIV_OK, "aef", NULL},
	{"string replace abcdef 1 3 XY", KIV_OK, "aXYef", NULL},
	{"string replace abc 2 1 X", KIV_OK, "abc", NULL},
	{"string replace abc -1 -1 X", KIV_OK, "abc", NULL},
	{"string replace abc 5 6 X", KIV_OK, "abc", NULL},
	{"string replace abc -3 0 X", KIV_OK, "Xbc", NULL},
	{"string replace abc 1 end X", KIV_OK, "aX", NULL},
	{"string replace abc 0 10", KIV_OK, "", NULL},
	{"string replace a\\u00e9c 1 1 e", KIV_OK, "aec", NULL},
	{"set s abc; string replace $s 1 1 $s", KIV_OK, "aabcc", NULL},
	{"string replace abc x 1", KIV_ERROR, BAD_INDEX_X, NULL},
	{"string replace abc 1", KIV_ERROR, "wrong # args: should be \"string "
		"replace string first last ?string?\"", NULL},
	{"string reverse abc", KIV_OK, "cba", NULL},
	{"string reverse a\\u00e9b", KIV_OK, "b\u00e9a", NULL},
	{"string reverse {}", KIV_OK, "", NULL},
	{"set s xyz; string reverse $s; set s", KIV_OK, "xyz", NULL},
	{"string reverse", KIV_ERROR,
		"wrong # args: should be \"string reverse string\"", NULL},
    });
}

// Without indices the whole string is converted, with one index only that character, and with two
// the range including both ends. The range is cut to the string, and an empty one or one past the
// end changes nothing.
TEST_F(StringCmdTest, CaseConversion)
{
    // totitle raises the first character of the range and lowers the rest of it, so "aBCd" from 1
    // to 2 becomes "aBcd": B stays, C is lowered, and the characters outside keep their case.
    Check({
	{"string toupper abcd", KIV_OK, "ABCD", NULL},
	{"string toupper abcd 1 2", KIV_OK, "aBCd", NULL},
	{"string toupper abcd 1", KIV_OK, "aBcd", NULL},
	{"string toupper abcd end", KIV_OK, "abcD", NULL},
	{"string toupper abcd 2 1", KIV_OK, "abcd", NULL},
	{"string toupper abcd 10", KIV_OK, "abcd", NULL},
	{"string toupper abcd -5 0", KIV_OK, "Abcd", NULL},
	{"string toupper abcd 2 end+5", KIV_OK, "abCD", NULL},
	{"string toupper {}", KIV_OK, "", NULL},
	{"string toupper \\u00e9t\\u00e9", KIV_OK, "\u00c9T\u00c9", NULL},
	{"string toupper \\u00e9t\\u00e9 2", KIV_OK, "\u00e9t\u00c9", NULL},
	{"string tolower ABC", KIV_OK, "abc", NULL},
	{"string tolower ABC 0 1", KIV_OK, "abC", NULL},
	{"string totitle {hELLO wORLD}", KIV_OK, "Hello world", NULL},
	{"string totitle aBCd 1 2", KIV_OK, "aBcd", NULL},
	{"string toupper a x", KIV_ERROR, BAD_INDEX_X, NULL},
	{"string toupper a 0 x", KIV_ERROR, BAD_INDEX_X, NULL},
	{"string toupper", KIV_ERROR, "wrong # args: should be \"string "
		"toupper string ?first? ?last?\"", NULL},
	{"string totitle a 1 2 3", KIV_ERROR, "wrong # args: should be \"string "
		"totitle string ?first? ?last?\"", NULL},
    });
}

// The second argument is a set of characters, so trimming "abcba" with "ab" takes them off in any
// order and leaves "c". An empty set removes nothing, unlike a missing one, which stands for the
// default set.
TEST_F(StringCmdTest, Trim)
{
    Check({
	{"string trim {  a b  }", KIV_OK, "a b", NULL},
	{"string trimleft {  a  }", KIV_OK, "a  ", NULL},
	{"string trimright {  a  }", KIV_OK, "  a", NULL},
	{"string trim \"\\t\\n a\\r\\v\\f\"", KIV_OK, "a", NULL},
	{"string trim xxaxx x", KIV_OK, "a", NULL},
	{"string trim abcba ab", KIV_OK, "c", NULL},
	{"string trimleft abcba ab", KIV_OK, "cba", NULL},
	{"string trimright abcba ab", KIV_OK, "abc", NULL},
	{"string trim \\u00a0a\\u3000", KIV_OK, "a", NULL},
	{"string trim \\ufeff\\u2000\\u200ba\\u205f\\u2060\\u180e", KIV_OK, "a",
		NULL},
	{"string trim \\x00a\\x00", KIV_OK, "a", NULL},
	{"string trim \\u00e9a\\u00e9 \\u00e9", KIV_OK, "a", NULL},
	{"string trim \\u2010a", KIV_OK, "\u2010a", NULL},
	{"string trim {}", KIV_OK, "", NULL},
	{"string trim { }", KIV_OK, "", NULL},
	{"string trim abc {}", KIV_OK, "abc", NULL},
	{"string trim", KIV_ERROR,
		"wrong # args: should be \"string trim string ?chars?\"", NULL},
	{"string trimleft a b c", KIV_ERROR,
		"wrong # args: should be \"string trimleft string ?chars?\"",
		NULL},
    });
}

// A word is a run of letters, digits and underscores, and any other character is a word of its
// own. wordstart gives the index of the first character and wordend the index just after the last.
TEST_F(StringCmdTest, WordStartEnd)
{
    // In "ab cd" the blank is character 2, so its word starts at 2 and ends at 3, while index 4
    // belongs to "cd", which runs from 3 to 5. Indices outside are moved to the nearest character:
    // 10 gives the start 3, and -3 gives the end 2. For an empty string both give 0.
    Check({
	{"string wordstart {ab cd} 4", KIV_OK, "3", NULL},
	{"string wordstart {ab cd} 2", KIV_OK, "2", NULL},
	{"string wordstart {ab cd} 10", KIV_OK, "3", NULL},
	{"string wordstart {ab cd} 0", KIV_OK, "0", NULL},
	{"string wordstart {ab cd} -1", KIV_OK, "0", NULL},
	{"string wordstart abc 2", KIV_OK, "0", NULL},
	{"string wordstart {} 0", KIV_OK, "0", NULL},
	{"string wordstart {a \u00e9\u00e9} end", KIV_OK, "2", NULL},
	{"string wordend {ab cd} 0", KIV_OK, "2", NULL},
	{"string wordend {ab cd} 2", KIV_OK, "3", NULL},
	{"string wordend {ab cd} 3", KIV_OK, "5", NULL},
	{"string wordend {ab cd} 10", KIV_OK, "5", NULL},
	{"string wordend {ab cd} -3", KIV_OK, "2", NULL},
	{"string wordend {} 0", KIV_OK, "0", NULL},
	{"string wordend a_b.c 0", KIV_OK, "3", NULL},
	{"string wordend \\u00e9\\u00e9.a 0", KIV_OK, "2", NULL},
	{"string wordend abc x", KIV_ERROR, BAD_INDEX_X, NULL},
	{"string wordstart abc", KIV_ERROR,
		"wrong # args: should be \"string wordstart string index\"", NULL},
    });
}

// The pattern has to cover the whole string, so "a*" does not match "bac". A range in brackets
// works in either order, and a backslash takes the next character literally, so {a\*} does not
// match "ab". The option may be shortened to -n, but a lone "-" is an error, not a pattern.
TEST_F(StringCmdTest, Match)
{
    Check({
	{"string match a* abc", KIV_OK, "1", NULL},
	{"string match a* bac", KIV_OK, "0", NULL},
	{"string match -nocase A* abc", KIV_OK, "1", NULL},
	{"string match -n A* abc", KIV_OK, "1", NULL},
	{"string match {[z-a]} m", KIV_OK, "1", NULL},
	{"string match {} {}", KIV_OK, "1", NULL},
	{"string match {a\\*} ab", KIV_OK, "0", NULL},
	{"string match ?\\u00e9 a\\u00e9", KIV_OK, "1", NULL},
	{"string match - A* abc", KIV_ERROR,
		"bad option \"-\": must be -nocase", "KIV LOOKUP INDEX option -"},
	{"string match -nocasex a a", KIV_ERROR,
		"bad option \"-nocasex\": must be -nocase", NULL},
	{"string match a", KIV_ERROR, "wrong # args: should be \"string match "
		"?-nocase? pattern string\"", NULL},
    });
}

// At each position the keys are tried in the order of the list, and the first that fits wins, even
// if a later one is longer. With {a b ab c} the text "ab" gives "bb", and with {ab c a b} it gives
// "c".
TEST_F(StringCmdTest, Map)
{
    // Scanning goes on after the matched text, and replacements are not searched again, so {a b b
    // a} swaps the letters of "abab" into "baba", and {aa x} turns "aaa" into "xa". Pairs with an
    // empty key are passed over, since such a key would fit everywhere without moving on. One
    // value may serve as both map and text, as with $m.
    Check({
	{"string map {a b ab c} ab", KIV_OK, "bb", NULL},
	{"string map {ab c a b} ab", KIV_OK, "c", NULL},
	{"string map {} x", KIV_OK, "x", NULL},
	{"string map {a b} {}", KIV_OK, "", NULL},
	{"string map {abc x} ab", KIV_OK, "ab", NULL},
	{"string map {{} x} ab", KIV_OK, "ab", NULL},
	{"string map {{} x a y} ab", KIV_OK, "yb", NULL},
	{"string map {abc x b y} ab", KIV_OK, "ay", NULL},
	{"string map {a b b a} abab", KIV_OK, "baba", NULL},
	{"string map {aa x} aaa", KIV_OK, "xa", NULL},
	{"string map {a {}} banana", KIV_OK, "bnn", NULL},
	{"string map -nocase {A x} aAb", KIV_OK, "xxb", NULL},
	{"string map -nocase {ab X} AbaB", KIV_OK, "XX", NULL},
	{"string map -nocase {ab X c Y} ABC", KIV_OK, "XY", NULL},
	{"string map {A x} aAb", KIV_OK, "axb", NULL},
	{"string map {\\u00e9 e} \\u00e9t\\u00e9", KIV_OK, "ete", NULL},
	{"string map {\\x00 0} a\\x00b", KIV_OK, "a0b", NULL},
	{"set m {a b}; string map $m $m", KIV_OK, "b b", NULL},
	{"string map {a} x", KIV_ERROR, "char map list unbalanced",
		"KIV OPERATION MAP UNBALANCED"},
	{"string map {a b c} x", KIV_ERROR, "char map list unbalanced", NULL},
	{"string map {a {b}c} x", KIV_ERROR, "list element in braces followed "
		"by \"c\" instead of space", NULL},
	{"string map -foo {a b} a", KIV_ERROR,
		"bad option \"-foo\": must be -nocase",
		"KIV LOOKUP INDEX option -foo"},
	{"string map a", KIV_ERROR, "wrong # args: should be \"string map "
		"?-nocase? charMap string\"", NULL},
    });
}

/*
 * The scan tries keys only at characters that may begin one: keys that
 * begin with a character of 256 or more, characters of 256 or more that
 * fold to a key's first character, and results longer than the pieces
 * gathered on the stack, with long runs with and without replacements.
 */

TEST_F(StringCmdTest, MapKeyStartsAndLongResults)
{
    Check({
	{"string map {\u0101 x} a\u0101b\u0101", KIV_OK, "axbx", NULL},
	{"string map {\u0101b x b y} \u0101bb\u0101", KIV_OK, "xy\u0101",
		NULL},
	{"string map -nocase {k x} \u212aK", KIV_OK, "xx", NULL},
	{"string map -nocase {\u00e9 e} \u00c9\u00e9", KIV_OK, "ee", NULL},
	{"string map {\u00e9 e} \u00c9\u00e9", KIV_OK, "\u00c9e", NULL},
	{"string map {ab X b Y} aabb", KIV_OK, "aXY", NULL},
	{"string equal [string map {a bb} [string repeat a 1000]] "
		"[string repeat b 2000]", KIV_OK, "1", NULL},
	{"string equal [string map {z Y} [string repeat a 600]z[string "
		"repeat a 600]] [string repeat a 600]Y[string repeat a 600]",
		KIV_OK, "1", NULL},
	{"string equal [string map [list x [string repeat b 700]] axa] "
		"a[string repeat b 700]a", KIV_OK, "1", NULL},
    });
}

/*
 * A dictionary without string form is read as its pairs in order.
 */

TEST_F(StringCmdTest, MapWithDictionary)
{
    // The order of insertion decides the outcome: "a" goes in before "ab", so it wins at each a,
    // and "abcab" becomes "12c12". Were "ab" tried first, an X would show up in the result.
    Kiv_Obj *dictPtr = Kiv_NewDictObj();
    Kiv_DictObjPut(NULL, dictPtr, Kiv_NewStringObj("b", -1),
	    Kiv_NewStringObj("2", -1));
    Kiv_DictObjPut(NULL, dictPtr, Kiv_NewStringObj("a", -1),
	    Kiv_NewStringObj("1", -1));
    Kiv_DictObjPut(NULL, dictPtr, Kiv_NewStringObj("ab", -1),
	    Kiv_NewStringObj("X", -1));
    Kiv_SetVar2Ex(interp, "d", NULL, dictPtr, 0);
    ASSERT_EQ(Run("string map $d abcab"), KIV_OK);
    EXPECT_EQ(Result(), "12c12");
    // An empty text gives an empty result with a dictionary as the map, too.
    ASSERT_EQ(Run("string map [set d] {}"), KIV_OK);
    EXPECT_EQ(Result(), "");
}

// The string belongs to a class if all its characters do, so an empty one passes unless -strict is
// given, and then the fail index is 0. The index counts characters and is stored only on failure:
// a variable set to 7 beforehand still holds 7 after a success.
TEST_F(StringCmdTest, IsCharacterClasses)
{
    Check({
	{"string is alpha abc", KIV_OK, "1", NULL},
	{"string is alpha ab1", KIV_OK, "0", NULL},
	{"string is alpha -failindex i ab1", KIV_OK, "0", NULL},
	{"set i", KIV_OK, "2", NULL},
	{"string is alpha {}", KIV_OK, "1", NULL},
	{"string is alpha -strict {}", KIV_OK, "0", NULL},
	{"string is alpha -strict -failindex i {}; set i", KIV_OK, "0", NULL},
	{"set i 7; string is alpha -failindex i abc; set i", KIV_OK, "7",
		NULL},
	{"string is alnum ab1", KIV_OK, "1", NULL},
	{"string is ascii abc", KIV_OK, "1", NULL},
	{"string is ascii -failindex i a\\u00e9; set i", KIV_OK, "1", NULL},
	{"string is control \\x01\\x1f", KIV_OK, "1", NULL},
	{"string is control a", KIV_OK, "0", NULL},
	{"string is digit 123", KIV_OK, "1", NULL},
	{"string is digit 12a", KIV_OK, "0", NULL},
	{"string is graph abc", KIV_OK, "1", NULL},
	{"string is graph {a b}", KIV_OK, "0", NULL},
	{"string is lower abc", KIV_OK, "1", NULL},
	{"string is lower aBc", KIV_OK, "0", NULL},
	{"string is upper ABC", KIV_OK, "1", NULL},
	{"string is upper -failindex i A\\u00e9C; set i", KIV_OK, "1", NULL},
	{"string is print {a b}", KIV_OK, "1", NULL},
	{"string is print \\x01", KIV_OK, "0", NULL},
	{"string is punct .,;", KIV_OK, "1", NULL},
	{"string is punct a", KIV_OK, "0", NULL},
	{"string is space \" \\t\\n\"", KIV_OK, "1", NULL},
	{"string is space a", KIV_OK, "0", NULL},
	{"string is wordchar a_1", KIV_OK, "1", NULL},
	{"string is wordchar a-1", KIV_OK, "0", NULL},
	{"string is xdigit 0fA9", KIV_OK, "1", NULL},
	{"string is xdigit g", KIV_OK, "0", NULL},
	{"string is xdigit \\uff10", KIV_OK, "0", NULL},
    });
}

// The fail index tells two kinds of failure apart. It is the position where the number stops being
// valid, 2 for "12a" and 1 for "1.5" as an integer, but -1 when the syntax is right and the value
// does not fit, as for 99999999999 with integer.
TEST_F(StringCmdTest, IsNumbers)
{
    // The integer classes differ in range: 99999999999 is too large for integer but passes as
    // wideinteger, twenty nines are too large for that as well, and entier has no limit. Blanks
    // around a number are allowed, and a whole number also passes as a double.
    Check({
	{"string is integer {}", KIV_OK, "1", NULL},
	{"string is integer -strict {}", KIV_OK, "0", NULL},
	{"string is integer -failindex i 12a", KIV_OK, "0", NULL},
	{"set i", KIV_OK, "2", NULL},
	{"string is integer 0x10", KIV_OK, "1", NULL},
	{"string is integer { 12 }", KIV_OK, "1", NULL},
	{"string is integer 99999999999", KIV_OK, "0", NULL},
	{"string is integer -failindex i 99999999999; set i", KIV_OK, "-1",
		NULL},
	{"string is integer -failindex i abc; set i", KIV_OK, "0", NULL},
	{"string is integer -failindex i 1.5; set i", KIV_OK, "1", NULL},
	{"string is wideinteger 99999999999", KIV_OK, "1", NULL},
	{"string is wideinteger -failindex i 99999999999999999999; set i",
		KIV_OK, "-1", NULL},
	{"string is wideinteger x", KIV_OK, "0", NULL},
	{"string is double 1.5", KIV_OK, "1", NULL},
	{"string is double 12", KIV_OK, "1", NULL},
	{"string is double { 1e3 }", KIV_OK, "1", NULL},
	{"string is double -failindex i 1.5x; set i", KIV_OK, "3", NULL},
	{"string is double -failindex i abc; set i", KIV_OK, "0", NULL},
	{"string is double {}", KIV_OK, "1", NULL},
	{"string is double -strict {}", KIV_OK, "0", NULL},
	{"string is entier 123456789012345678901234567890", KIV_OK, "1", NULL},
	{"string is entier 1.5", KIV_OK, "0", NULL},
	{"string is entier -failindex i 1.5; set i", KIV_OK, "1", NULL},
	{"string is entier -strict {}", KIV_OK, "0", NULL},
    });
}

// true and false ask for a boolean with that value, so "no" fails for true just as "xyz" does.
// Among numbers only 0 and 1 are shown as booleans, and 5 is refused. The empty string passes for
// list even with -strict, because it is a valid list without elements.
TEST_F(StringCmdTest, IsBooleansAndLists)
{
    Check({
	{"string is boolean yes", KIV_OK, "1", NULL},
	{"string is boolean 0", KIV_OK, "1", NULL},
	{"string is boolean 5", KIV_OK, "0", NULL},
	{"string is boolean {}", KIV_OK, "1", NULL},
	{"string is boolean -strict {}", KIV_OK, "0", NULL},
	{"string is true yes", KIV_OK, "1", NULL},
	{"string is true 1", KIV_OK, "1", NULL},
	{"string is true no", KIV_OK, "0", NULL},
	{"string is true xyz", KIV_OK, "0", NULL},
	{"string is true {}", KIV_OK, "1", NULL},
	{"string is false off", KIV_OK, "1", NULL},
	{"string is false on", KIV_OK, "0", NULL},
	{"string is list {a b}", KIV_OK, "1", NULL},
	{"string is list {}", KIV_OK, "1", NULL},
	{"string is list -strict {}", KIV_OK, "1", NULL},
	{"string is list {a {b}c}", KIV_OK, "0", NULL},
	{"string is list -failindex i {a {b}c}; set i", KIV_OK, "2", NULL},
	{"string is list -failindex i {a  \"b\"c}; set i", KIV_OK, "3", NULL},
	{"string is list -failindex i {\u00e9 {b}c}; set i", KIV_OK, "2", NULL},
	{"string is list -failindex i \"a {b\"; set i", KIV_OK, "2", NULL},
    });
}

// Class names and options may be shortened while they stay unique. The classes appear in the
// message in their own order, with control before boolean, so the text must follow that order and
// not the alphabet.
TEST_F(StringCmdTest, IsUsage)
{
    // The last word is the string to be tested, so in "string is alp -failindex x" the option has
    // no variable name left. That message already names the class in full, whereas too few or too
    // many words give the general form with "class".
    Check({
	{"string is foo x", KIV_ERROR, "bad class \"foo\": must be alnum, "
		"alpha, ascii, control, boolean, digit, double, entier, false, "
		"graph, integer, list, lower, print, punct, space, true, upper, "
		"wideinteger, wordchar, or xdigit", "KIV LOOKUP INDEX class foo"},
	{"string is alp x", KIV_OK, "1", NULL},
	{"string is alpha -foo x", KIV_ERROR,
		"bad option \"-foo\": must be -strict or -failindex",
		"KIV LOOKUP INDEX option -foo"},
	{"string is alp -failindex x", KIV_ERROR, "wrong # args: should be "
		"\"string is alpha ?-strict? ?-failindex var? str\"", NULL},
	{"string is alpha", KIV_ERROR, "wrong # args: should be \"string is "
		"class ?-strict? ?-failindex var? str\"", NULL},
	{"string is alpha -strict -strict -strict -strict x", KIV_ERROR,
		"wrong # args: should be \"string is class ?-strict? "
		"?-failindex var? str\"", NULL},
	{"string is alpha -fail i -str 1; set i", KIV_OK, "0", NULL},
    });
}

/*
 * A fail index that cannot be stored is the command's error.
 */

TEST_F(StringCmdTest, IsFailIndexAssignmentFails)
{
    // The link keeps the address of the variable, so it is static and outlives every use of the
    // link.
    static int linked = 5;

    Kiv_LinkVar(interp, "ro", (char *) &linked,
	    KIV_LINK_INT | KIV_LINK_READ_ONLY);
    // "abc" is no integer, so the command has to store the fail index 0, and the read-only
    // variable refuses it. The command must report that error and not just the result 0.
    EXPECT_EQ(Run("string is integer -failindex ro abc"), KIV_ERROR);
    // Only a part of the message is looked for, so its exact wording may change without breaking
    // the test.
    EXPECT_NE(Result().find("read-only"), std::string::npos) << Result();
    // "12" is an integer, so nothing is stored, and the read-only variable does no harm.
    EXPECT_EQ(Run("string is integer -failindex ro 12"), KIV_OK);
    EXPECT_EQ(Result(), "1");
    Kiv_UnlinkVar(interp, "ro");
}

}  // namespace
