/*
 * utilTest.cpp --
 *
 *	Tests of the string utilities: the growth of Kiv_DString from its
 *	inline area to the heap, list elements and sublists in a DString, the
 *	hand-over of a DString to a value and to the interpreter result, glob
 *	matching over UTF-8, character arrays and bytes, trimming, and the
 *	joining of words and lists by Kiv_Concat and Kiv_ConcatObj.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

/*
 * Obj --
 *
 *	Holds one reference on a value for the length of a scope.
 */

class Obj {
  public:
    // The reference taken here is dropped in the destructor, so the value outlives the test's use
    // of it even when nothing else refers to it.
    explicit Obj(Kiv_Obj *objPtr) : ptr(objPtr) { Kiv_IncrRefCount(ptr); }
    Obj(const char *text) : Obj(Kiv_NewStringObj(text, -1)) {}
    // A copied holder would share the pointer without a reference of its own, and two destructors
    // would then drop two references for the one taken.
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() { Kiv_DecrRefCount(ptr); }
    // The pointer is lent without a further reference, so an array of Kiv_Obj pointers filled from
    // holders is valid only while those holders are in scope.
    operator Kiv_Obj *() const { return ptr; }
    Kiv_Obj *operator->() const { return ptr; }

  private:
    Kiv_Obj *ptr;
};

/*
 * DString --
 *
 *	A Kiv_DString initialised and freed with its scope.
 */

struct DString {
    // While the contents are inline, ds.string points into this very object, so a holder must stay
    // where it was built and not be copied.
    Kiv_DString ds;

    DString() { Kiv_DStringInit(&ds); }
    ~DString() { Kiv_DStringFree(&ds); }
    // Lets &ds be passed straight to the library calls, which want the inner Kiv_DString and not
    // this wrapper.
    Kiv_DString *operator&() { return &ds; }
    // Built from the stored length, so zero bytes inside the contents are kept and the terminator
    // is not looked at.
    std::string Str() const { return std::string(ds.string, ds.length); }
};

TEST(UtilTest, DStringStartsInline)
{
    DString ds;

    // Comparing string with staticSpace is how these tests tell inline contents from contents on
    // the heap.
    EXPECT_EQ(ds.ds.string, ds.ds.staticSpace);
    EXPECT_EQ(ds.ds.length, 0);
    EXPECT_EQ(ds.ds.spaceAvl, KIV_DSTRING_STATIC_SIZE);
    EXPECT_EQ(ds.ds.string[0], '\0');
}

TEST(UtilTest, DStringMovesToTheHeapAtTheTwoHundredthByte)
{
    DString ds;
    // With the terminator, 199 bytes fill the 200 inline bytes exactly; this is the longest text
    // that needs no heap.
    std::string text(199, 'x');

    Kiv_DStringAppend(&ds, text.c_str(), -1);
    EXPECT_EQ(ds.ds.string, ds.ds.staticSpace);
    EXPECT_EQ(ds.ds.spaceAvl, 200);
    EXPECT_EQ(ds.ds.string[199], '\0');

    // The length becomes 200, which needs 201 bytes with the terminator. The new space is twice
    // the new length, 400.
    Kiv_DStringAppend(&ds, "y", 1);
    EXPECT_NE(ds.ds.string, ds.ds.staticSpace);
    EXPECT_EQ(ds.ds.spaceAvl, 400);
    EXPECT_EQ(ds.Str(), text + "y");

    /* Later growth doubles the needed length. */
    Kiv_DStringAppend(&ds, std::string(300, 'z').c_str(), 300);
    // 200 + 300 = 500 bytes no longer fit in 400, so the space becomes 2 * 500.
    EXPECT_EQ(ds.ds.spaceAvl, 1000);
    EXPECT_EQ(ds.ds.length, 500);

    // Freeing restores the initial inline state, which is why the wrapper's destructor can free
    // the same DString once more.
    Kiv_DStringFree(&ds);
    EXPECT_EQ(ds.ds.string, ds.ds.staticSpace);
    EXPECT_EQ(ds.ds.spaceAvl, 200);
    EXPECT_EQ(ds.ds.length, 0);
}

TEST(UtilTest, DStringAppendsItsOwnContents)
{
    DString ds;
    std::string text(150, 'a');

    // A first byte unlike the rest marks where each copy begins, so a copy taken from the wrong
    // offset would show.
    text[0] = 'b';
    Kiv_DStringAppend(&ds, text.c_str(), -1);
    // The source is the DString's own inline area. The new length of 300 exceeds it, so the
    // contents move to a heap buffer of 600 while they are also being read.
    Kiv_DStringAppend(&ds, ds.ds.string, ds.ds.length);
    EXPECT_EQ(ds.Str(), text + text);
    ASSERT_EQ(ds.ds.spaceAvl, 600);

    /* The heap buffer moves while its own bytes are being appended. */
    Kiv_DStringAppend(&ds, ds.ds.string + 1, 299);
    // The append before this one brought the length to 599, which with the terminator just fills
    // 600 bytes. These two bytes make it 601 and force the growth to 2 * 601 = 1202, with the
    // source inside the buffer being replaced.
    Kiv_DStringAppend(&ds, ds.ds.string, 2);
    EXPECT_EQ(ds.Str(), text + text + (text + text).substr(1) + "ba");
    EXPECT_EQ(ds.ds.spaceAvl, 1202);
}

TEST(UtilTest, DStringSetLength)
{
    DString ds;

    Kiv_DStringAppend(&ds, "hello", 5);
    Kiv_DStringSetLength(&ds, 2);
    EXPECT_EQ(ds.Str(), "he");
    // A negative length counts as zero.
    Kiv_DStringSetLength(&ds, -3);
    EXPECT_EQ(ds.ds.length, 0);
    EXPECT_EQ(ds.ds.string[0], '\0');

    /* Doubling when that is enough, else length + 1. */
    Kiv_DStringSetLength(&ds, 300);
    EXPECT_EQ(ds.ds.spaceAvl, 400);
    EXPECT_EQ(ds.ds.string[300], '\0');
    // Doubling 400 gives 800, too little for 1000 bytes, so the space is the length plus one for
    // the terminator.
    Kiv_DStringSetLength(&ds, 1000);
    EXPECT_EQ(ds.ds.spaceAvl, 1001);
    // The 1001 bytes held 1000 characters and the terminator. One more does not fit, and this time
    // doubling is enough.
    Kiv_DStringSetLength(&ds, 1001);
    EXPECT_EQ(ds.ds.spaceAvl, 2002);
}

TEST(UtilTest, DStringElementsAndSublists)
{
    DString ds;

    Kiv_DStringAppendElement(&ds, "#x");
    Kiv_DStringAppendElement(&ds, "a");
    Kiv_DStringAppendElement(&ds, "b c");
    Kiv_DStringAppendElement(&ds, "");
    Kiv_DStringAppendElement(&ds, "#y");
    // A leading # is braced only in the first element; the same character at the start of a later
    // element stays bare. The empty element has to appear as {} or it would vanish from the list.
    EXPECT_EQ(ds.Str(), "{#x} a {b c} {} #y");

    DString nested;
    // No space may follow an opening brace, so the element after each start is written without a
    // separator, while the inner sublist is set off from the "a" before it.
    Kiv_DStringStartSublist(&nested);
    Kiv_DStringAppendElement(&nested, "a");
    Kiv_DStringStartSublist(&nested);
    Kiv_DStringAppendElement(&nested, "b");
    Kiv_DStringAppendElement(&nested, "c");
    Kiv_DStringEndSublist(&nested);
    Kiv_DStringEndSublist(&nested);
    Kiv_DStringAppendElement(&nested, "d");
    EXPECT_EQ(nested.Str(), "{a {b c}} d");

    /* Growth to twice the needed size. */
    DString big;
    std::string word(250, 'w');
    Kiv_DStringAppendElement(&big, word.c_str());
    EXPECT_EQ(big.ds.spaceAvl, 500);
    EXPECT_EQ(big.Str(), word);

    /* The DString's own contents as an element, while the buffer moves. */
    Kiv_DStringAppendElement(&big, big.ds.string);
    // 250 bytes, a space and 250 more make 501, beyond the 500 available, so the buffer had to
    // grow while the element was still being read from it.
    EXPECT_EQ(big.Str(), word + " " + word);
}

TEST(UtilTest, DStringAppendsValuesAndDStrings)
{
    DString ds, other;
    Obj value("abc");

    KivDStringAppendObj(&ds, value);
    Kiv_DStringAppend(&other, "-def", -1);
    KivDStringAppendDString(&ds, &other);
    EXPECT_EQ(ds.Str(), "abc-def");
}

TEST(UtilTest, DStringToObjHandsOverTheHeapBuffer)
{
    DString ds;
    std::string text(300, 'q');

    Kiv_DStringAppend(&ds, text.c_str(), -1);
    // Noted before the hand-over, because afterwards the DString points at its inline area again.
    // Finding the same address in the value shows that the buffer was passed on and not copied.
    char *heap = ds.ds.string;
    Obj value(KivDStringToObj(&ds));
    EXPECT_EQ(value->bytes, heap);
    EXPECT_EQ(value->length, 300);
    EXPECT_EQ(ds.ds.string, ds.ds.staticSpace);
    EXPECT_EQ(ds.ds.length, 0);

    // The DString is used again without a new initialisation. Inline contents are part of the
    // structure and cannot be given away, so this time the value must get a copy.
    Kiv_DStringAppend(&ds, "inline", -1);
    Obj copy(KivDStringToObj(&ds));
    EXPECT_STREQ(copy->bytes, "inline");
    EXPECT_NE(copy->bytes, ds.ds.staticSpace);
    EXPECT_EQ(ds.ds.length, 0);
}

TEST(UtilTest, DStringAndTheInterpreterResult)
{
    Kiv_Interp *interp = Kiv_CreateInterp();
    DString ds;

    Kiv_DStringAppend(&ds, "result text", -1);
    Kiv_DStringResult(interp, &ds);
    EXPECT_STREQ(Kiv_GetStringResult(interp), "result text");
    EXPECT_EQ(ds.ds.length, 0);

    // Contents left in the DString show that fetching the result replaces them instead of
    // appending to them.
    Kiv_DStringAppend(&ds, "old", -1);
    Kiv_SetObjResult(interp, Kiv_NewStringObj("from the result", -1));
    Kiv_DStringGetResult(interp, &ds);
    EXPECT_EQ(ds.Str(), "from the result");
    // The result is moved, not copied: the interpreter is left with an empty one.
    EXPECT_STREQ(Kiv_GetStringResult(interp), "");
    Kiv_DeleteInterp(interp);
}

/*
 * Glob cases, checked on UTF-8, on character arrays and (when they are
 * case-sensitive) on bytes.
 */

struct GlobCase {
    const char *str;
    const char *pattern;
    // Nonzero ignores case; the byte test skips such rows.
    int nocase;
    // Compared for equality, so the matchers must return exactly 1 or 0.
    int match;
};

// Rules worth knowing: "abcbd" needs the second star to reach past the middle b; a range may be
// written backwards, as in [z-a]; a ] right after [ closes an empty set, so "[]]" does not match
// "]"; an unclosed set ends with the pattern, so "a[b" matches "ab" but "a[" does not; a lone
// backslash at the end matches nothing. The bytes C0 80 are the two-byte form of character 0.
const GlobCase globCases[] = {
    {"", "", 0, 1},
    {"a", "", 0, 0},
    {"", "*", 0, 1},
    {"anything", "*", 0, 1},
    {"", "**", 0, 1},
    {"", "?", 0, 0},
    {"abc", "a?c", 0, 1},
    {"ac", "a?c", 0, 0},
    {"abc", "a*", 0, 1},
    {"abc", "*c", 0, 1},
    {"abc", "*b", 0, 0},
    {"abcbd", "a*b*d", 0, 1},
    {"abcbe", "a*b*d", 0, 0},
    {"a*", "a\\*", 0, 1},
    {"ab", "a\\*", 0, 0},
    {"a", "a\\", 0, 0},
    {"m", "[a-z]", 0, 1},
    {"m", "[z-a]", 0, 1},
    {"M", "[a-z]", 0, 0},
    {"M", "[a-z]", 1, 1},
    {"m", "[A-Z]", 1, 1},
    {"b", "[abc]", 0, 1},
    {"d", "[abc]", 0, 0},
    {"-", "[a-]", 0, 1},
    {"b", "[a-]", 0, 0},
    {"x", "[]", 0, 0},
    {"", "[]", 0, 0},
    {"]", "[]]", 0, 0},
    {"a", "a[", 0, 0},
    {"ab", "a[", 0, 0},
    {"ab", "a[b", 0, 1},
    {"abx", "a[bc]x", 0, 1},
    {"abcx", "*[c]x", 0, 1},
    {"a?", "*\\?", 0, 1},
    {"ABC", "abc", 1, 1},
    {"ABC", "abc", 0, 0},
    {"xABC", "*bc", 1, 1},
    {"\xC3\x89t\xC3\xA9", "\xC3\xA9*", 1, 1},
    {"\xC3\x89t\xC3\xA9", "\xC3\xA9*", 0, 0},
    {"\xC3\xA9", "?", 0, 1},
    {"\xE2\x82\xAC", "[\xE2\x82\xAC]", 0, 1},
    {"\xC3\xA9", "[\xC3\xA0-\xC3\xAF]", 0, 1},
    {"x\xC0\x80y", "x?y", 0, 1},
    {"a\xE2\x82\xAC" "b", "*\xE2\x82\xAC*", 0, 1},
};

TEST(UtilTest, GlobMatchingOnUtf8)
{
    for (const GlobCase &c : globCases) {
	EXPECT_EQ(Kiv_StringCaseMatch(c.str, c.pattern, c.nocase), c.match)
		<< "'" << c.str << "' '" << c.pattern << "' " << c.nocase;
	if (!c.nocase) {
	    // The plain matcher has to agree with the other one when case counts.
	    EXPECT_EQ(Kiv_StringMatch(c.str, c.pattern), c.match);
	}
    }
}

// Returns the characters with their terminator, so callers subtract one from size(). The DString's
// length is in bytes, two to a character: "abc" gives 6 / 2 + 1 = 4 elements. They are copied out
// before the DString that owns them is freed.
std::vector<Kiv_UniChar>
UniChars(const char *utf)
{
    Kiv_DString ds;

    Kiv_DStringInit(&ds);
    Kiv_UniChar *chars = Kiv_UtfToUniCharDString(utf, -1, &ds);
    std::vector<Kiv_UniChar> result(chars,
	    chars + Kiv_DStringLength(&ds) / 2 + 1);
    Kiv_DStringFree(&ds);
    return result;
}

TEST(UtilTest, GlobMatchingOnCharacterArrays)
{
    for (const GlobCase &c : globCases) {
	std::vector<Kiv_UniChar> str = UniChars(c.str);
	std::vector<Kiv_UniChar> ptn = UniChars(c.pattern);

	EXPECT_EQ(KivUniCharMatch(str.data(), (int) str.size() - 1,
		ptn.data(), (int) ptn.size() - 1, c.nocase), c.match)
		<< "'" << c.str << "' '" << c.pattern << "' " << c.nocase;
	// This matcher gets no lengths and stops at the first 0, so rows with that character inside
	// the string are left out. The search covers everything before the terminator and gives its
	// position when no earlier 0 exists.
	if (std::find(str.begin(), str.end() - 1, 0) == str.end() - 1) {
	    EXPECT_EQ(Kiv_UniCharCaseMatch(str.data(), ptn.data(), c.nocase),
		    c.match);
	}
    }

    /* A counted array may hold the character 0. */
    const Kiv_UniChar str[] = {'a', 0, 'b'};
    const Kiv_UniChar ptn[] = {'a', '?', 'b'};
    EXPECT_TRUE(KivUniCharMatch(str, 3, ptn, 3, 0));
}

TEST(UtilTest, GlobMatchingOnBytes)
{
    for (const GlobCase &c : globCases) {
	if (c.nocase) {
	    continue;
	}

	std::string str = c.str;
	std::string ptn = c.pattern;
	bool multiByte = false;
	// The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
	// and the comparison would miss them.
	for (unsigned char byte : str + ptn) {
	    multiByte |= byte >= 0x80;
	}
	if (multiByte) {
	    continue;
	}
	EXPECT_EQ(KivByteArrayMatch((const unsigned char *) str.data(),
		(int) str.size(), (const unsigned char *) ptn.data(),
		(int) ptn.size(), 0), c.match)
		<< "'" << c.str << "' '" << c.pattern << "'";
    }

    /* Bytes are single characters, zero included. */
    const unsigned char str[] = {0xC3, 0x00, 0xA9};
    const unsigned char ptn[] = {'?', 0x00, '?'};
    EXPECT_TRUE(KivByteArrayMatch(str, 3, ptn, 3, 0));
    // With the pattern cut to two bytes, 0xA9 is left over and the match fails.
    EXPECT_FALSE(KivByteArrayMatch(str, 3, ptn, 2, 0));
}

TEST(UtilTest, StringMatchObj)
{
    Obj str("H\xC3\xA9llo");
    Obj ptn("h\xC3\xA9*");

    EXPECT_TRUE(KivStringMatchObj(str, ptn, 1));
    EXPECT_FALSE(KivStringMatchObj(str, ptn, 0));
    // Matching has a side effect on the value: it now carries the string type.
    EXPECT_EQ(str->typePtr, &kivStringType);

    // A value that is not a string is matched by its text, here "1234".
    Obj number(Kiv_NewIntObj(1234));
    Obj numPtn("1*4");
    EXPECT_TRUE(KivStringMatchObj(number, numPtn, 0));
}

TEST(UtilTest, Trimming)
{
    // Counts are in bytes, and each side is measured on the whole string. For three blanks both
    // are 3, so they must not simply be added. In the row with two accented letters in front, 2
    // letters of 2 bytes give 4. The last row shares a lead byte with the trim set and still trims
    // nothing, as whole characters are compared.
    struct Case {
	// Literals are split after a hex escape when a letter such as "a" or "b" follows, since it
	// would otherwise be read as another hex digit.
	const char *bytes;
	const char *trim;
	int left, right;
    } cases[] = {
	{"  abc \t", " \t", 2, 2},
	{"abc", " ", 0, 0},
	{"   ", " ", 3, 3},
	{"", " ", 0, 0},
	{"abc", "", 0, 0},
	{"\xC3\xA9\xC3\xA9x\xC3\xA9", "\xC3\xA9", 4, 2},
	{"\xE2\x82\xAC" "ab\xE2\x82\xAC", "\xE2\x82\xAC" "b", 3, 4},
	{"x\xC3\xA9", "\xC3\xA8", 0, 0},
    };
    for (const Case &c : cases) {
	int n = (int) strlen(c.bytes);
	int t = (int) strlen(c.trim);

	EXPECT_EQ(KivTrimLeft(c.bytes, n, c.trim, t), c.left) << c.bytes;
	EXPECT_EQ(KivTrimRight(c.bytes, n, c.trim, t), c.right) << c.bytes;
    }
}

TEST(UtilDeathTest, TrimmingNeedsTerminatedStrings)
{
    // The byte at index 2 is "c" and not zero. The second call breaks the same rule in the trim
    // set, so both arguments are covered.
    EXPECT_DEATH(KivTrimLeft("abc", 2, " ", 1),
	    "KivTrimLeft works only on null-terminated strings");
    EXPECT_DEATH(KivTrimRight("abc", 3, "  ", 1),
	    "KivTrimRight works only on null-terminated strings");
}

TEST(UtilTest, Concat)
{
    // Words are trimmed and joined by one space, and a word with nothing left adds no space. A
    // blank after a backslash is kept because it is escaped: of the two tabs in the fifth row only
    // the last goes.
    struct Case {
	std::vector<const char *> words;
	const char *result;
    } cases[] = {
	{{}, ""},
	{{" a ", "b\\ "}, "a b\\ "},
	{{"", "  ", "x"}, "x"},
	{{"\ta\n", "\v b \f", "c\r"}, "a b c"},
	{{"x\\\t\t"}, "x\\\t"},
	{{"a b", "c"}, "a b c"},
    };
    for (const Case &c : cases) {
	char *result = Kiv_Concat((int) c.words.size(), c.words.data());

	EXPECT_STREQ(result, c.result);
	// The joined string is allocated for the caller, who must free it.
	Kiv_Free(result);
    }
}

TEST(UtilTest, ConcatObjOfStrings)
{
    Obj a(" a ");
    Obj b("b\\ ");
    Obj empty(Kiv_NewObj());
    Kiv_Obj *objv[] = {a, empty, b};

    Obj result(Kiv_ConcatObj(3, objv));
    EXPECT_STREQ(Kiv_GetString(result), "a b\\ ");

    // With a count of zero the array is not needed, and the result is an empty value.
    Obj nothing(Kiv_ConcatObj(0, NULL));
    EXPECT_EQ(nothing->length, 0);
}

TEST(UtilTest, ConcatObjOfListsBuildsAList)
{
    // The element pointers are kept so that the result's elements can be compared with them by
    // identity.
    Kiv_Obj *ab[] = {Kiv_NewStringObj("a", -1), Kiv_NewStringObj("b", -1)};
    Kiv_Obj *c[] = {Kiv_NewStringObj("c", -1)};
    Obj list1(Kiv_NewListObj(2, ab));
    Obj list2(Kiv_NewListObj(1, c));
    Obj empty(Kiv_NewObj());
    Kiv_Obj *objv[] = {list1, empty, list2};

    /* A string form generated from the list is canonical. */
    Kiv_GetString(list1);
    Obj result(Kiv_ConcatObj(3, objv));
    EXPECT_EQ(result->typePtr, &kivListType);
    // Checked before any call to Kiv_GetString, which would fill in the text. No text yet means
    // that the result was built from the elements.
    EXPECT_EQ(result->bytes, nullptr);

    int count;
    Kiv_Obj **elements;
    ASSERT_EQ(Kiv_ListObjGetElements(NULL, result, &count, &elements),
	    KIV_OK);
    ASSERT_EQ(count, 3);
    // The result shares the element values with its sources.
    EXPECT_EQ(elements[0], ab[0]);
    EXPECT_EQ(elements[2], c[0]);
    EXPECT_STREQ(Kiv_GetString(result), "a b c");

    /* Empty strings alone give an empty value. */
    Kiv_Obj *empties[] = {empty, empty};
    Obj none(Kiv_ConcatObj(2, empties));
    EXPECT_EQ(none->length, 0);
    EXPECT_EQ(Kiv_GetString(none)[0], '\0');

    /* A list read from text that is not canonical is joined as text. */
    Obj parsed("{a}  b");
    // Asking for the length makes the value a list but keeps its text. Joining elements would give
    // "a b c"; the expected result keeps the braces and both spaces.
    ASSERT_EQ(Kiv_ListObjLength(NULL, parsed, &count), KIV_OK);
    Kiv_Obj *texts[] = {parsed, list2};
    Obj text(Kiv_ConcatObj(2, texts));
    EXPECT_NE(text->typePtr, &kivListType);
    EXPECT_STREQ(Kiv_GetString(text), "{a}  b c");

    /* A string among the lists makes the result a string. */
    Obj word(" d ");
    Kiv_Obj *mixed[] = {list1, word};
    Obj joined(Kiv_ConcatObj(2, mixed));
    EXPECT_STREQ(Kiv_GetString(joined), "a b d");
}

} // namespace
