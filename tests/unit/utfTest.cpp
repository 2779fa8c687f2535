/*
 * utfTest.cpp --
 *
 *	Tests of the internal UTF-8 form: encoding and decoding (including
 *	the two-byte NUL, lone continuation bytes and four-byte sequences,
 *	which this form does not know), counting, stepping forwards and back,
 *	searching, backslash decoding, case conversion of whole strings (which
 *	never grows them), comparisons, the character classes and case
 *	mappings of sample characters, and the conversions to and from 16-bit
 *	character arrays.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The returned length sets the size of the string, so the buffer needs no closing NUL.
std::string
Encode(int ch)
{
    char buf[KIV_UTF_MAX];

    return std::string(buf, Kiv_UniCharToUtf(ch, buf));
}

// The bytes follow from the bits: 0x20AC splits into 2, 0x02 and 0x2C, which gives E2 82 AC.
// Values outside 16 bits, such as -1 and 0x10000, come out as U+FFFD. Comparing with C strings
// works even for character 0, since its two-byte form holds no zero byte.
TEST(UtfTest, EncodesOneToThreeBytes)
{
    struct Case {
	int ch;
	const char *bytes;
    } cases[] = {
	{'a', "a"},
	{0x7F, "\x7F"},
	{0, "\xC0\x80"},
	{0x80, "\xC2\x80"},
	{0x7FF, "\xDF\xBF"},
	{0x800, "\xE0\xA0\x80"},
	{0x20AC, "\xE2\x82\xAC"},
	{0xFFFF, "\xEF\xBF\xBF"},
	{-1, "\xEF\xBF\xBD"},
	{0x10000, "\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
	EXPECT_EQ(Encode(c.ch), c.bytes) << c.ch;
    }
}

// A byte that does not start a complete sequence stands for the character of its own value and
// consumes one byte. This covers stray continuation bytes, sequences cut short by another
// character or by the end of the string, and lead bytes of longer forms.
TEST(UtfTest, DecodesWellFormedAndStrayBytes)
{
    struct Case {
	const char *bytes;
	int ch;
	int consumed;
    } cases[] = {
	{"a", 'a', 1},
	{"\xC0\x80", 0, 2},
	{"\xC3\xA9", 0xE9, 2},
	{"\xE2\x82\xAC", 0x20AC, 3},
	{"\x80", 0x80, 1},
	{"\xBF", 0xBF, 1},
	{"\xC3" "a", 0xC3, 1},
	{"\xC3", 0xC3, 1},
	{"\xE2\x82" "a", 0xE2, 1},
	{"\xE2\x82", 0xE2, 1},
	{"\xF0\x9F\x98\x80", 0xF0, 1},
	{"\xFF", 0xFF, 1},
    };
    for (const Case &c : cases) {
	// Starts with a value that no case expects, so a decoder that left the output untouched would
	// be noticed.
	Kiv_UniChar ch = 0xABCD;

	EXPECT_EQ(Kiv_UtfToUniChar(c.bytes, &ch), c.consumed) << c.bytes;
	EXPECT_EQ(ch, c.ch) << c.bytes;
    }
}

TEST(UtfTest, EmbeddedNulIsTwoBytesOneCharacter)
{
    // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
    const char *s = "a\xC0\x80" "b";

    EXPECT_EQ(strlen(s), 4u);
    EXPECT_EQ(Kiv_NumUtfChars(s, 4), 3);
    // A length of -1 counts up to the closing NUL. The encoded NUL does not end the count, as
    // neither of its bytes is zero.
    EXPECT_EQ(Kiv_NumUtfChars(s, -1), 3);
    EXPECT_EQ(Kiv_UniCharAtIndex(s, 1), 0);
    EXPECT_EQ(Kiv_UniCharAtIndex(s, 2), 'b');
}

TEST(UtfTest, FourByteSequenceIsFourCharacters)
{
    const char *s = "\xF0\x9F\x98\x80";

    EXPECT_EQ(Kiv_NumUtfChars(s, 4), 4);
    EXPECT_EQ(Kiv_NumUtfChars(s, -1), 4);
    for (int i = 0; i < 4; i++) {
	// The cast is needed where char is signed, since s[i] would otherwise be negative for these
	// bytes.
	EXPECT_EQ(Kiv_UniCharAtIndex(s, i), (unsigned char) s[i]);
    }
}

TEST(UtfTest, CountedLengthCutsSequences)
{
    /* The count never looks beyond the bytes it is given. */
    EXPECT_EQ(Kiv_NumUtfChars("a\xC3\xA9", 2), 2);
    // With two of its three bytes the sequence is incomplete, so each byte counts as a character;
    // with all three it is one.
    EXPECT_EQ(Kiv_NumUtfChars("\xE2\x82\xAC", 2), 2);
    EXPECT_EQ(Kiv_NumUtfChars("\xE2\x82\xAC", 3), 1);
    // Seven bytes hold a, b, c, one three-byte character and d, which makes five.
    EXPECT_EQ(Kiv_NumUtfChars("abc\xE2\x82\xAC" "d", 7), 5);
    EXPECT_EQ(Kiv_NumUtfChars("", 0), 0);
}

// The table gives the sequence length by first byte and is checked at both ends of each range.
// Continuation bytes and those from 0xF0 up count as one, so a lone 0xF0 is already complete.
TEST(UtfTest, TotalBytesAndCompleteness)
{
    EXPECT_EQ(kivUtfTotalBytes[0x00], 1);
    EXPECT_EQ(kivUtfTotalBytes[0xBF], 1);
    EXPECT_EQ(kivUtfTotalBytes[0xC0], 2);
    EXPECT_EQ(kivUtfTotalBytes[0xDF], 2);
    EXPECT_EQ(kivUtfTotalBytes[0xE0], 3);
    EXPECT_EQ(kivUtfTotalBytes[0xEF], 3);
    EXPECT_EQ(kivUtfTotalBytes[0xF0], 1);
    EXPECT_EQ(kivUtfTotalBytes[0xFF], 1);
    EXPECT_TRUE(Kiv_UtfCharComplete("\xE2\x82\xAC", 3));
    EXPECT_FALSE(Kiv_UtfCharComplete("\xE2\x82\xAC", 2));
    EXPECT_TRUE(Kiv_UtfCharComplete("\xF0", 1));
}

TEST(UtfTest, NextStepsOverCharacters)
{
    // The characters start at offsets 0, 1, 3, 6 and 7. The stray byte at 6 is a character of its
    // own, so index 3 leads to s + 6.
    const char *s = "a\xC3\xA9\xE2\x82\xAC\x80" "b";

    EXPECT_EQ(Kiv_UtfNext(s), s + 1);
    EXPECT_EQ(Kiv_UtfNext(s + 1), s + 3);
    EXPECT_EQ(Kiv_UtfNext(s + 3), s + 6);
    EXPECT_EQ(Kiv_UtfNext(s + 6), s + 7);
    EXPECT_EQ(Kiv_UtfAtIndex(s, 3), s + 6);
    EXPECT_EQ(Kiv_UniCharAtIndex(s, 2), 0x20AC);
}

// The second argument is the start of the text. The step back looks for a lead byte but must not
// go before that start, not even when called at it.
TEST(UtfTest, PrevFindsLeadBytesAndNeverPassesStart)
{
    const char *s = "a\xC3\xA9\xE2\x82\xAC" "b";

    EXPECT_EQ(Kiv_UtfPrev(s + 7, s), s + 6);
    EXPECT_EQ(Kiv_UtfPrev(s + 6, s), s + 3);
    EXPECT_EQ(Kiv_UtfPrev(s + 3, s), s + 1);
    EXPECT_EQ(Kiv_UtfPrev(s + 1, s), s);
    EXPECT_EQ(Kiv_UtfPrev(s, s), s);

    /* More than two continuation bytes: one byte back. */
    const char *cont = "a\x80\x80\x80\x80";
    EXPECT_EQ(Kiv_UtfPrev(cont + 5, cont), cont + 4);

    /* The lead byte lies before start: the result stays within. */
    EXPECT_EQ(Kiv_UtfPrev(s + 6, s + 4), s + 5);
    EXPECT_EQ(Kiv_UtfPrev(s + 5, s + 4), s + 4);
}

TEST(UtfTest, FindFirstAndLast)
{
    const char *s = "a\xE2\x82\xAC" "ba\xE2\x82\xAC";

    EXPECT_EQ(Kiv_UtfFindFirst(s, 0x20AC), s + 1);
    EXPECT_EQ(Kiv_UtfFindLast(s, 0x20AC), s + 6);
    EXPECT_EQ(Kiv_UtfFindFirst(s, 'a'), s);
    EXPECT_EQ(Kiv_UtfFindLast(s, 'a'), s + 5);
    EXPECT_EQ(Kiv_UtfFindFirst(s, 'z'), nullptr);
    EXPECT_EQ(Kiv_UtfFindLast(s, 'z'), nullptr);
    // Searching for character 0 finds the closing NUL at offset 9, so this search succeeds for
    // both directions.
    EXPECT_EQ(Kiv_UtfFindFirst(s, 0), s + 9);
    EXPECT_EQ(Kiv_UtfFindLast(s, 0), s + 9);
}

// The return value counts the bytes written to dst, while read counts the source bytes used,
// including the backslash.
TEST(UtfTest, BackslashDecodesSequences)
{
    char dst[KIV_UTF_MAX + 1];
    int read = -1;

    EXPECT_EQ(Kiv_UtfBackslash("\\n", &read, dst), 1);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(dst[0], '\n');

    // Four hex digits are taken and the x is left, so six source bytes turn into the two bytes of
    // U+00E9.
    EXPECT_EQ(Kiv_UtfBackslash("\\u00e9x", &read, dst), 2);
    EXPECT_EQ(read, 6);
    EXPECT_EQ(std::string(dst, 2), "\xC3\xA9");

    // A backslash with nothing after it stands for itself.
    EXPECT_EQ(Kiv_UtfBackslash("\\", &read, dst), 1);
    EXPECT_EQ(read, 1);
    EXPECT_EQ(dst[0], '\\');
}

TEST(UtfTest, BackslashNewlineBeyondTheFirstWindow)
{
    /* The blanks after a backslash-newline run past 128 bytes. */
    std::string text = "\\\n" + std::string(300, ' ') + "x";
    char dst[KIV_UTF_MAX + 1];
    int read = -1;

    EXPECT_EQ(Kiv_UtfBackslash(text.c_str(), &read, dst), 1);
    EXPECT_EQ(dst[0], ' ');
    // The backslash, the newline and 300 blanks make 302 source bytes and turn into one space. The
    // x is not consumed.
    EXPECT_EQ(read, 302);
}

// The conversions work in place and return the new length, so they get a writable copy with a
// closing NUL. The room is just that of the input, which is why a result may shrink but not grow.
std::string
Convert(int (*proc)(char *), const std::string &text)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');

    int length = proc(buf.data());
    // A shorter result must have its terminator moved up to the new end.
    EXPECT_EQ(buf[length], '\0');
    return std::string(buf.data(), length);
}

TEST(UtfTest, CaseConversionOfStrings)
{
    struct Case {
	int (*proc)(char *);
	const char *in;
	const char *out;
    } cases[] = {
	{Kiv_UtfToUpper, "abc\xC3\xA9", "ABC\xC3\x89"},
	{Kiv_UtfToLower, "ABC\xC3\x89", "abc\xC3\xA9"},
	{Kiv_UtfToTitle, "hELLO wORLD", "Hello world"},
	/* dz digraph: title case is its own character. */
	{Kiv_UtfToTitle, "\xC7\x86" "A", "\xC7\x85" "a"},
	{Kiv_UtfToTitle, "", ""},
	/* Dotless i upper-cases to ASCII I and the string shrinks. */
	{Kiv_UtfToUpper, "\xC4\xB1x", "IX"},
	/* U+2C6F lower-cases to the two-byte U+0250. */
	{Kiv_UtfToLower, "\xE2\xB1\xAF", "\xC9\x90"},
	/* U+0250 would upper-case to the three-byte U+2C6F: kept. */
	{Kiv_UtfToUpper, "a\xC9\x90" "b", "A\xC9\x90" "B"},
	/* A lone byte 0x80 is U+0080, whose form takes two bytes: kept. */
	{Kiv_UtfToUpper, "\x80" "a", "\x80" "A"},
	/* Sharp s has no simple upper-case form. */
	{Kiv_UtfToUpper, "\xC3\x9F", "\xC3\x9F"},
    };
    for (const Case &c : cases) {
	// Title case changes the first character one way and lower-cases all the others, even at the
	// start of a later word: "hELLO wORLD" gives "Hello world".
	EXPECT_EQ(Convert(c.proc, c.in), c.out) << c.in;
    }
}

TEST(UtfTest, UpperCasingNeverGrows)
{
    /* Every character whose upper-case form is longer stays as it is. */
    for (int ch = 1; ch <= 0xFFFF; ch++) {
	std::string text = Encode(ch);
	std::string upper = Convert(Kiv_UtfToUpper, text);
	std::string lower = Convert(Kiv_UtfToLower, text);

	// ASSERT ends the test at the first offending character, where EXPECT could report thousands.
	ASSERT_LE(upper.size(), text.size()) << ch;
	ASSERT_LE(lower.size(), text.size()) << ch;
    }
}

TEST(UtfTest, Comparisons)
{
    EXPECT_EQ(Kiv_UtfNcmp("abc", "abd", 2), 0);
    EXPECT_LT(Kiv_UtfNcmp("abc", "abd", 3), 0);
    // The length counts characters, not bytes: 1 covers the whole of both sequences. The result is
    // the difference of the two character values.
    EXPECT_EQ(Kiv_UtfNcmp("\xE2\x82\xAC", "\xC3\xA9", 1), 0x20AC - 0xE9);
    EXPECT_EQ(Kiv_UtfNcasecmp("ABC\xC3\x89", "abc\xC3\xA9", 4), 0);
    EXPECT_GT(Kiv_UtfNcasecmp("abd", "ABC", 3), 0);
    EXPECT_EQ(KivUtfCasecmp("Hello", "hELLO"), 0);
    // Without a length the comparison runs to the end of the strings, and a string that is the
    // beginning of the other sorts first.
    EXPECT_LT(KivUtfCasecmp("abc", "abcd"), 0);
    EXPECT_GT(KivUtfCasecmp("abd", "ABC"), 0);

    /* The encoded NUL sorts before every other character. */
    EXPECT_LT(KivpUtfNcmp2("a\xC0\x80", "a\x01", 3), 0);
    EXPECT_GT(KivpUtfNcmp2("a\x01", "a\xC0\x80", 3), 0);
    EXPECT_EQ(KivpUtfNcmp2("abc", "abd", 2), 0);
    EXPECT_LT(KivpUtfNcmp2("abc", "abd", 3), 0);
}

TEST(UtfTest, CaseMappingOfSampleCharacters)
{
    // Mappings need not be reversible: U+017F goes up to S, but S goes down to an ordinary s. For
    // U+01C5 all three forms differ, and 0x10000, beyond the 16-bit range, gives 0.
    struct Case {
	int ch, upper, lower, title;
    } cases[] = {
	{'a', 'A', 'a', 'A'},
	{'Z', 'Z', 'z', 'Z'},
	{'1', '1', '1', '1'},
	{0xE9, 0xC9, 0xE9, 0xC9},
	{0xFF, 0x178, 0xFF, 0x178},
	{0x178, 0x178, 0xFF, 0x178},
	{0xDF, 0xDF, 0xDF, 0xDF},
	{0x130, 0x130, 'i', 0x130},
	{0x17F, 'S', 0x17F, 'S'},
	{0x1C4, 0x1C4, 0x1C6, 0x1C5},
	{0x1C5, 0x1C4, 0x1C6, 0x1C5},
	{0x1C6, 0x1C4, 0x1C6, 0x1C5},
	{0x3A3, 0x3A3, 0x3C3, 0x3A3},
	{0x3C2, 0x3A3, 0x3C2, 0x3A3},
	{0x410, 0x410, 0x430, 0x410},
	{0x2C6F, 0x2C6F, 0x250, 0x2C6F},
	{0xFF41, 0xFF21, 0xFF41, 0xFF21},
	{0x4E00, 0x4E00, 0x4E00, 0x4E00},
	{0x10000, 0, 0, 0},
    };
    for (const Case &c : cases) {
	EXPECT_EQ(Kiv_UniCharToUpper(c.ch), c.upper) << std::hex << c.ch;
	EXPECT_EQ(Kiv_UniCharToLower(c.ch), c.lower) << std::hex << c.ch;
	EXPECT_EQ(Kiv_UniCharToTitle(c.ch), c.title) << std::hex << c.ch;
    }
}

TEST(UtfTest, ClassesOfSampleCharacters)
{
    // One bit for each class, so that a character's whole set fits in one number. The digit 5, for
    // example, has 2 + 4 + 32 + 256 + 512 = 806.
    enum {
	ALPHA = 1, ALNUM = 2, DIGIT = 4, UPPER = 8, LOWER = 16, WORD = 32,
	PUNCT = 64, CONTROL = 128, GRAPH = 256, PRINT = 512, SPACE = 1024
    };
    struct Case {
	int ch;
	int classes;
    } cases[] = {
	{'A', ALPHA | ALNUM | UPPER | WORD | GRAPH | PRINT},
	{'z', ALPHA | ALNUM | LOWER | WORD | GRAPH | PRINT},
	{'5', ALNUM | DIGIT | WORD | GRAPH | PRINT},
	{'_', WORD | PUNCT | GRAPH | PRINT},
	{'!', PUNCT | GRAPH | PRINT},
	{'+', GRAPH | PRINT},
	{' ', PRINT | SPACE},
	{'\t', CONTROL | SPACE},
	{'\v', CONTROL | SPACE},
	{'\r', CONTROL | SPACE},
	{0x1F, CONTROL},
	{0, CONTROL},
	{0x85, CONTROL | SPACE},
	{0xA0, PRINT | SPACE},
	{0xAD, CONTROL},
	{0x1C5, ALPHA | ALNUM | WORD | GRAPH | PRINT},
	{0x2B0, ALPHA | ALNUM | WORD | GRAPH | PRINT},
	{0x301, GRAPH | PRINT},
	{0x378, 0},
	{0x660, ALNUM | DIGIT | WORD | GRAPH | PRINT},
	{0xBD, GRAPH | PRINT},
	{0x180E, CONTROL | SPACE},
	{0x200B, CONTROL | SPACE},
	{0x2028, PRINT | SPACE},
	{0x2029, PRINT | SPACE},
	{0x203F, WORD | PUNCT | GRAPH | PRINT},
	{0x20AC, GRAPH | PRINT},
	{0x3000, PRINT | SPACE},
	{0x4E00, ALPHA | ALNUM | WORD | GRAPH | PRINT},
	{0xAC00, ALPHA | ALNUM | WORD | GRAPH | PRINT},
	{0xD800, 0},
	{0xE000, CONTROL},
	{0xFEFF, CONTROL | SPACE},
	{0xFFFF, 0},
	{-1, 0},
    };
    for (const Case &c : cases) {
	// Each answer is reduced to its bit, so any nonzero return counts as true. Comparing the full
	// set also fails when a character is in a class it should not be in.
	int got = (Kiv_UniCharIsAlpha(c.ch) ? ALPHA : 0)
		| (Kiv_UniCharIsAlnum(c.ch) ? ALNUM : 0)
		| (Kiv_UniCharIsDigit(c.ch) ? DIGIT : 0)
		| (Kiv_UniCharIsUpper(c.ch) ? UPPER : 0)
		| (Kiv_UniCharIsLower(c.ch) ? LOWER : 0)
		| (Kiv_UniCharIsWordChar(c.ch) ? WORD : 0)
		| (Kiv_UniCharIsPunct(c.ch) ? PUNCT : 0)
		| (Kiv_UniCharIsControl(c.ch) ? CONTROL : 0)
		| (Kiv_UniCharIsGraph(c.ch) ? GRAPH : 0)
		| (Kiv_UniCharIsPrint(c.ch) ? PRINT : 0)
		| (Kiv_UniCharIsSpace(c.ch) ? SPACE : 0);

	EXPECT_EQ(got, c.classes) << std::hex << c.ch;
    }
}

TEST(UtfTest, UniCharArrays)
{
    const Kiv_UniChar upper[] = {'A', 0xC9, 0x20AC, 0};
    const Kiv_UniChar lower[] = {'a', 0xE9, 0x20AC, 0};

    EXPECT_EQ(Kiv_UniCharLen(upper), 3);
    // Starting at the terminator gives length 0.
    EXPECT_EQ(Kiv_UniCharLen(upper + 3), 0);
    EXPECT_EQ(Kiv_UniCharNcmp(upper, upper, 3), 0);
    // The result comes from the first pair that differs, so it is 'A' - 'a', or -32, whatever
    // follows.
    EXPECT_EQ(Kiv_UniCharNcmp(upper, lower, 3), 'A' - 'a');
    EXPECT_EQ(Kiv_UniCharNcmp(upper + 2, lower + 2, 1), 0);
    EXPECT_EQ(Kiv_UniCharNcasecmp(upper, lower, 3), 0);

    const Kiv_UniChar other[] = {'a', 0xEA, 0};
    // Ignoring case, the first characters agree and 0xC9 becomes 0xE9, which is one below 0xEA.
    EXPECT_LT(Kiv_UniCharNcasecmp(upper, other, 2), 0);
}

TEST(UtfTest, DStringConversionsRoundTrip)
{
    const char *utf = "a\xC3\xA9\xE2\x82\xAC\xC0\x80" "b";
    Kiv_DString uni, back;

    Kiv_DStringInit(&uni);
    Kiv_DStringInit(&back);

    Kiv_UniChar *chars = Kiv_UtfToUniCharDString(utf, -1, &uni);
    // The length of the dynamic string is in bytes: five characters of two bytes make 10. A zero
    // character follows them without being counted, as chars[5] shows.
    ASSERT_EQ(Kiv_DStringLength(&uni), 5 * 2);
    EXPECT_EQ(chars[0], 'a');
    EXPECT_EQ(chars[1], 0xE9);
    EXPECT_EQ(chars[2], 0x20AC);
    EXPECT_EQ(chars[3], 0);
    EXPECT_EQ(chars[4], 'b');
    EXPECT_EQ(chars[5], 0);

    // The existing "<" shows that the conversion appends, and that it returns a pointer to the
    // part it added and not to the start of the buffer.
    Kiv_DStringAppend(&back, "<", 1);
    const char *text = Kiv_UniCharToUtfDString(chars, 5, &back);
    EXPECT_STREQ(text, utf);
    EXPECT_EQ(std::string(Kiv_DStringValue(&back)), std::string("<") + utf);

    /* A counted conversion never reads past its bytes. */
    Kiv_DStringSetLength(&uni, 0);
    // The pointer is taken anew because the string is refilled. Three bytes cover x and two of the
    // three bytes of the next character, so those two come out singly, as 0xE2 and 0x82.
    chars = Kiv_UtfToUniCharDString("x\xE2\x82\xAC", 3, &uni);
    ASSERT_EQ(Kiv_DStringLength(&uni), 3 * 2);
    EXPECT_EQ(chars[1], 0xE2);
    EXPECT_EQ(chars[2], 0x82);

    Kiv_DStringFree(&uni);
    Kiv_DStringFree(&back);
}

} // namespace
