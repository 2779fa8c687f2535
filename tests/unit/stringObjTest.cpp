/*
 * stringObjTest.cpp --
 *
 *	Tests of the "string" value type: creation from bytes and from
 *	characters, character counts and indexing (as bytes for single-byte
 *	strings, through the character array otherwise), ranges, length
 *	changes, the append operations with their limits and self-appends,
 *	the growth rules of both buffers, duplication, reversal, and the
 *	panics on misuse.
 */

#include "kivTest.h"

#include <string>

namespace {

using kivtest::Obj;
using kivtest::Str;

/*
 * The leading fields of the type's internal record, read to check the
 * growth rules, which are not otherwise visible.
 */

struct StringView {
    int numChars;
    int allocated;
    int maxChars;
    int hasUnicode;
};

const StringView &
View(Kiv_Obj *objPtr)
{
    EXPECT_EQ(objPtr->typePtr, &kivStringType);
    return *(const StringView *) objPtr->internalRep.twoPtrValue.ptr1;
}

std::u16string
Chars(Kiv_Obj *objPtr)
{
    int length;
    Kiv_UniChar *unicode = Kiv_GetUnicodeFromObj(objPtr, &length);

    return std::u16string((const char16_t *) unicode, length);
}

TEST(StringObjTest, NewStringObjCopiesBytes)
{
    Obj counted(Kiv_NewStringObj("hello", 3));
    Obj measured(Kiv_NewStringObj("hello", -1));
    Obj nothing(Kiv_NewStringObj(NULL, -1));
    Obj empty(Kiv_NewStringObj("abc", 0));

    EXPECT_EQ(Str(counted), "hel");
    EXPECT_EQ(counted->typePtr, nullptr);
    EXPECT_EQ(Str(measured), "hello");
    EXPECT_EQ(nothing->bytes, kivEmptyStringRep);
    EXPECT_EQ(empty->bytes, kivEmptyStringRep);
}

TEST(StringObjTest, EmbeddedNulCountsAsOneCharacter)
{
    Obj value(Kiv_NewStringObj("a\xC0\x80" "b", -1));

    EXPECT_EQ(value->length, 4);
    EXPECT_EQ(Kiv_GetCharLength(value), 3);
    EXPECT_EQ(Kiv_GetUniChar(value, 1), 0);
    EXPECT_EQ(Chars(value), std::u16string(u"a\0b", 3));
}

TEST(StringObjTest, SingleByteStringsAreIndexedAsBytes)
{
    Obj value("hello \x80");

    EXPECT_EQ(Kiv_GetCharLength(value), 7);
    EXPECT_EQ(Kiv_GetUniChar(value, 1), 'e');
    EXPECT_EQ(Kiv_GetUniChar(value, 6), 0x80);
    EXPECT_FALSE(View(value).hasUnicode);

    Obj range(Kiv_GetRange(value, 1, 3));
    EXPECT_EQ(Str(range), "ell");
    EXPECT_EQ(View(range).numChars, 3);
    EXPECT_FALSE(View(value).hasUnicode);
}

TEST(StringObjTest, MultiByteStringsUseTheCharacterArray)
{
    Obj value("a\xC3\xA9" "b\xE2\x82\xAC");

    EXPECT_EQ(Kiv_GetCharLength(value), 4);
    EXPECT_EQ(Kiv_GetUniChar(value, 3), 0x20AC);
    EXPECT_TRUE(View(value).hasUnicode);

    Obj range(Kiv_GetRange(value, 1, 2));
    EXPECT_EQ(Str(range), "\xC3\xA9" "b");
    EXPECT_EQ(Kiv_GetCharLength(range), 2);

    Obj none(Kiv_GetRange(value, 2, 1));
    EXPECT_EQ(Str(none), "");
}

/*
 * The characters of a UTF-8 form by the decoding rules, as a reference:
 * a byte below 0xC0 is a character; a lead byte with its continuation
 * bytes is one; any other byte stands for itself.
 */

std::u16string
ReferenceChars(const std::string &bytes)
{
    std::u16string chars;
    auto cont = [&](size_t i) {
	return i < bytes.size() && ((unsigned char) bytes[i] & 0xC0) == 0x80;
    };

    for (size_t i = 0; i < bytes.size(); ) {
	unsigned b = (unsigned char) bytes[i];
	if (b >= 0xC0 && b < 0xE0 && cont(i + 1)) {
	    chars += (char16_t) (((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
	    i += 2;
	} else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
	    chars += (char16_t) (((b & 0x0F) << 12)
		    | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
	    i += 3;
	} else {
	    chars += (char16_t) b;
	    i++;
	}
    }
    return chars;
}

/*
 * Counting and decoding take runs of single-byte characters eight bytes
 * at a time and copy ASCII without decoding: strings with multi-byte
 * characters, lone lead and continuation bytes and truncated sequences at
 * every offset of a word, counted before and after decoding.
 */

TEST(StringObjTest, CountsAndCharactersOverEveryKindOfByte)
{
    const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xC3",
	    "\x80", "\xBF", "\xF0", "\xFF", "\xE2\x82", "\xC0\x80"};

    for (const std::string &piece : pieces) {
	for (size_t offset = 0; offset < 18; offset++) {
	    for (const char *tail : {"", "x", "abcdefghij"}) {
		std::string bytes = std::string(offset, 'a') + piece + tail;
		std::u16string expected = ReferenceChars(bytes);
		SCOPED_TRACE(testing::PrintToString(bytes));

		Obj counted(bytes);
		EXPECT_EQ(Kiv_GetCharLength(counted), (int) expected.size());
		EXPECT_EQ(Chars(counted), expected);

		Obj decoded(bytes);
		EXPECT_EQ(Chars(decoded), expected);
		EXPECT_EQ(Kiv_GetCharLength(decoded), (int) expected.size());
	    }
	}
    }
}

TEST(StringObjTest, UnicodeValues)
{
    const Kiv_UniChar chars[] = {'a', 0xE9, 0x20AC, 0};
    Obj value(Kiv_NewUnicodeObj(chars, -1));

    EXPECT_EQ(value->bytes, nullptr);
    EXPECT_EQ(Kiv_GetCharLength(value), 3);
    EXPECT_EQ(Str(value), "a\xC3\xA9\xE2\x82\xAC");

    Obj empty(Kiv_NewUnicodeObj(chars, 0));
    EXPECT_EQ(Kiv_GetString(empty), kivEmptyStringRep);

    /* Replacing a value by a part of its own array. */
    Obj own(Kiv_NewUnicodeObj(chars, 3));
    Kiv_SetUnicodeObj(own, Kiv_GetUnicode(own) + 1, 2);
    EXPECT_EQ(Str(own), "\xC3\xA9\xE2\x82\xAC");
}

TEST(StringObjTest, SetStringObjAcceptsItsOwnBytes)
{
    Obj value("hello world");

    Kiv_GetCharLength(value);
    Kiv_SetStringObj(value, value->bytes + 6, -1);
    EXPECT_EQ(Str(value), "world");
    EXPECT_EQ(value->typePtr, nullptr);
    Kiv_SetStringObj(value, "", 0);
    EXPECT_EQ(value->bytes, kivEmptyStringRep);
}

TEST(StringObjTest, SetObjLengthTruncatesAndExtends)
{
    Obj value("hello");

    Kiv_SetObjLength(value, 3);
    EXPECT_EQ(Str(value), "hel");
    EXPECT_EQ(Kiv_GetCharLength(value), 3);
    Kiv_SetObjLength(value, 10);
    EXPECT_EQ(value->length, 10);
    EXPECT_EQ(value->bytes[10], '\0');
    EXPECT_EQ(std::string(value->bytes, 3), "hel");

    /* A value with only its array is measured in characters. */
    const Kiv_UniChar chars[] = {0xE9, 0xE8, 0xEA};
    Obj uni(Kiv_NewUnicodeObj(chars, 3));
    Kiv_SetObjLength(uni, 2);
    EXPECT_EQ(Str(uni), "\xC3\xA9\xC3\xA8");

    Obj empty(Kiv_NewObj());
    Kiv_SetObjLength(empty, 0);
    EXPECT_EQ(Str(empty), "");
    EXPECT_EQ(Kiv_AttemptSetObjLength(empty, -1), 0);
    EXPECT_EQ(Kiv_AttemptSetObjLength(empty, 4), 1);
    EXPECT_EQ(empty->length, 4);
}

TEST(StringObjTest, AppendToObj)
{
    Obj value(Kiv_NewObj());

    Kiv_AppendToObj(value, "abc", -1);
    Kiv_AppendToObj(value, "de", 1);
    Kiv_AppendToObj(value, "", -1);
    EXPECT_EQ(Str(value), "abcd");
    EXPECT_EQ(Kiv_GetCharLength(value), 4);

    Kiv_AppendStringsToObj(value, "\xC3\xA9", "-", "x", (char *) NULL);
    EXPECT_EQ(Str(value), "abcd\xC3\xA9-x");
    EXPECT_EQ(Kiv_GetCharLength(value), 7);
}

TEST(StringObjTest, AppendToObjOntoTheCharacterArray)
{
    const Kiv_UniChar chars[] = {0xE9};
    Obj value(Kiv_NewUnicodeObj(chars, 1));

    Kiv_AppendToObj(value, "a\xE2\x82\xAC", -1);
    EXPECT_EQ(value->bytes, nullptr);
    EXPECT_EQ(Kiv_GetCharLength(value), 3);
    EXPECT_EQ(Kiv_GetUniChar(value, 2), 0x20AC);
    EXPECT_EQ(Str(value), "\xC3\xA9" "a\xE2\x82\xAC");
}

TEST(StringObjTest, AppendLimitedCutsAtCharacterBoundaries)
{
    struct Case {
	const char *bytes;
	int limit;
	const char *ellipsis;
	const char *result;
    } cases[] = {
	{"abcdefgh", 5, NULL, "ab..."},
	{"abcdefgh", 8, NULL, "abcdefgh"},
	{"abcdefgh", 7, "", "abcdefg"},
	{"abcdefgh", 5, "\xE2\x80\xA6", "ab\xE2\x80\xA6"},
	{"\xC3\xA9\xC3\xA9\xC3\xA9", 4, ".", "\xC3\xA9."},
	{"\xC3\xA9\xC3\xA9\xC3\xA9", 5, ".", "\xC3\xA9\xC3\xA9."},
	{"abcdefgh", 1, NULL, "..."},
    };
    for (const Case &c : cases) {
	Obj value(Kiv_NewObj());

	Kiv_AppendLimitedToObj(value, c.bytes, -1, c.limit, c.ellipsis);
	EXPECT_EQ(Str(value), c.result) << c.bytes << " " << c.limit;
    }
}

TEST(StringObjTest, AppendUnicodeToObj)
{
    const Kiv_UniChar chars[] = {0xE9, 0x20AC, 0};
    Obj value("x");

    Kiv_GetCharLength(value);
    Kiv_AppendUnicodeToObj(value, chars, -1);
    EXPECT_EQ(Str(value), "x\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(View(value).numChars, 3);

    /* Onto a valid array, even from the array itself. */
    Obj uni(Kiv_NewUnicodeObj(chars, 2));
    Kiv_AppendUnicodeToObj(uni, Kiv_GetUnicode(uni), 2);
    EXPECT_EQ(Chars(uni), u"\u00e9\u20ac\u00e9\u20ac");
    EXPECT_EQ(Str(uni), "\xC3\xA9\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC");
}

TEST(StringObjTest, AppendObjToObj)
{
    Obj value("ab");
    Obj tail("\xC3\xA9z");

    Kiv_GetCharLength(value);
    Kiv_GetCharLength(tail);
    Kiv_AppendObjToObj(value, tail);
    EXPECT_EQ(Str(value), "ab\xC3\xA9z");
    EXPECT_EQ(View(value).numChars, 4);

    /* A tail whose count is unknown leaves the count unknown. */
    Obj plain("xyz");
    Kiv_AppendObjToObj(value, plain);
    EXPECT_EQ(View(value).numChars, -1);
    EXPECT_EQ(Kiv_GetCharLength(value), 7);

    /* The empty string appends nothing. */
    Obj empty(Kiv_NewObj());
    Kiv_AppendObjToObj(value, empty);
    EXPECT_EQ(Str(value), "ab\xC3\xA9zxyz");

    /* Onto a character array. */
    const Kiv_UniChar chars[] = {0x20AC};
    Obj uni(Kiv_NewUnicodeObj(chars, 1));
    Kiv_AppendObjToObj(uni, tail);
    Kiv_AppendObjToObj(uni, plain);
    EXPECT_EQ(Chars(uni), u"\u20ac\u00e9zxyz");
}

TEST(StringObjTest, AppendingAValueToItselfDoublesIt)
{
    Obj ascii("abc");
    Kiv_GetCharLength(ascii);
    Kiv_AppendObjToObj(ascii, ascii);
    EXPECT_EQ(Str(ascii), "abcabc");
    EXPECT_EQ(Kiv_GetCharLength(ascii), 6);

    Obj multi("\xC3\xA9\xE2\x82\xAC");
    Kiv_GetUnicode(multi);
    Kiv_AppendObjToObj(multi, multi);
    EXPECT_EQ(Str(multi), "\xC3\xA9\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(Kiv_GetCharLength(multi), 4);

    /* Large enough that every doubling moves the buffer. */
    Obj big(Kiv_NewObj());
    std::string expected;
    Kiv_AppendToObj(big, "0123456789", 10);
    expected = "0123456789";
    for (int i = 0; i < 12; i++) {
	Kiv_AppendObjToObj(big, big);
	expected += expected;
    }
    EXPECT_EQ(Str(big), expected);
    EXPECT_EQ(Kiv_GetCharLength(big), (int) expected.size());

    /* And a value's own bytes appended as bytes. */
    Obj part("hello");
    Kiv_AppendToObj(part, part->bytes + 1, 3);
    EXPECT_EQ(Str(part), "helloell");
}

TEST(StringObjTest, UtfBufferGrowth)
{
    Obj value(Kiv_NewObj());

    /* Appending bytes doubles what is needed. */
    Kiv_AppendToObj(value, "abc", 3);
    EXPECT_EQ(View(value).allocated, 6);
    Kiv_AppendToObj(value, "def", 3);
    EXPECT_EQ(View(value).allocated, 6);
    Kiv_AppendToObj(value, "g", 1);
    EXPECT_EQ(View(value).allocated, 14);

    /* Encoding characters: the first allocation is exact. */
    const Kiv_UniChar chars[] = {0xE9, 0x20AC};
    Obj encoded(Kiv_NewObj());
    Kiv_AppendUnicodeToObj(encoded, chars, 2);
    EXPECT_EQ(View(encoded).allocated, 5);
    Kiv_AppendUnicodeToObj(encoded, chars, 1);
    EXPECT_EQ(View(encoded).allocated, 14);
    EXPECT_EQ(Str(encoded), "\xC3\xA9\xE2\x82\xAC\xC3\xA9");
}

TEST(StringObjTest, CharacterArrayGrowth)
{
    const Kiv_UniChar chars[] = {'a', 'b', 'c'};

    /* A first allocation is exact; later ones double the need. */
    Obj fresh(Kiv_NewUnicodeObj(chars, 0));
    Kiv_AppendUnicodeToObj(fresh, chars, 3);
    EXPECT_EQ(View(fresh).maxChars, 3);
    Kiv_AppendUnicodeToObj(fresh, chars, 1);
    EXPECT_EQ(View(fresh).maxChars, 8);
    EXPECT_EQ(View(fresh).allocated, 0);
    EXPECT_EQ(Str(fresh), "abca");
}

TEST(StringObjTest, DuplicationKeepsRoomToGrow)
{
    const Kiv_UniChar chars[] = {'a', 'b', 'c', 'd'};

    /* Capacity 6 allows twice the 3 characters. */
    Obj source(Kiv_NewUnicodeObj(chars, 2));
    Kiv_AppendUnicodeToObj(source, chars + 2, 1);
    ASSERT_EQ(View(source).maxChars, 6);
    Obj copy(Kiv_DuplicateObj(source));
    EXPECT_EQ(View(copy).maxChars, 6);
    EXPECT_EQ(Chars(copy), u"abc");

    /* Twice 4 exceeds the source's 6: the copy takes 6. */
    Kiv_AppendUnicodeToObj(source, chars + 3, 1);
    Obj copy2(Kiv_DuplicateObj(source));
    EXPECT_EQ(View(copy2).maxChars, 6);
    EXPECT_EQ(Chars(copy2), u"abcd");

    /* An uncounted source gives a pure string. */
    Obj plain("xyz");
    Kiv_ConvertToType(NULL, plain, &kivStringType);
    Obj copy3(Kiv_DuplicateObj(plain));
    EXPECT_EQ(copy3->typePtr, nullptr);
    EXPECT_EQ(Str(copy3), "xyz");

    /* A counted one keeps its count; allocated is its string length. */
    Kiv_GetCharLength(plain);
    Obj copy4(Kiv_DuplicateObj(plain));
    EXPECT_EQ(View(copy4).numChars, 3);
    EXPECT_EQ(View(copy4).allocated, 3);
}

TEST(StringObjTest, ReverseUnsharedInPlace)
{
    struct Case {
	const char *in;
	const char *out;
    } cases[] = {
	{"", ""},
	{"a", "a"},
	{"abc", "cba"},
	{"a\xC3\xA9\xE2\x82\xAC", "\xE2\x82\xAC\xC3\xA9" "a"},
	{"\x80" "a", "a\x80"},
	{"x\xC0\x80y", "y\xC0\x80x"},
    };
    for (const Case &c : cases) {
	Kiv_Obj *value = Kiv_NewStringObj(c.in, -1);

	Kiv_IncrRefCount(value);
	Kiv_Obj *result = KivStringObjReverse(value);
	EXPECT_EQ(result, value);
	EXPECT_EQ(Str(result), c.out) << c.in;
	Kiv_DecrRefCount(value);
    }

    /* Both forms are reversed together. */
    Obj both("a\xC3\xA9z");
    Kiv_GetUnicode(both);
    KivStringObjReverse(both);
    EXPECT_EQ(Str(both), "z\xC3\xA9" "a");
    EXPECT_EQ(Chars(both), u"z\u00e9a");
}

TEST(StringObjTest, ReverseSharedMakesANewValue)
{
    Obj value("ab\xC3\xA9");
    Kiv_IncrRefCount(value);

    Obj bytes(KivStringObjReverse(value));
    EXPECT_NE((Kiv_Obj *) bytes, (Kiv_Obj *) value);
    EXPECT_EQ(Str(bytes), "\xC3\xA9" "ba");
    EXPECT_EQ(Str(value), "ab\xC3\xA9");

    Kiv_GetUnicode(value);
    Obj chars(KivStringObjReverse(value));
    EXPECT_NE((Kiv_Obj *) chars, (Kiv_Obj *) value);
    EXPECT_EQ(Chars(chars), u"\u00e9ba");
    EXPECT_EQ(Str(value), "ab\xC3\xA9");
    Kiv_DecrRefCount(value);
}

TEST(StringObjDeathTest, SharedValuesAreNotModified)
{
    Obj value("abc");
    Kiv_IncrRefCount(value);

    EXPECT_DEATH(Kiv_AppendToObj(value, "x", 1),
	    "Kiv_AppendToObj called with shared object");
    EXPECT_DEATH(Kiv_AppendObjToObj(value, value),
	    "Kiv_AppendObjToObj called with shared object");
    EXPECT_DEATH(Kiv_SetStringObj(value, "x", 1),
	    "Kiv_SetStringObj called with shared object");
    EXPECT_DEATH(Kiv_SetObjLength(value, 1),
	    "Kiv_SetObjLength called with shared object");
    Kiv_DecrRefCount(value);
}

TEST(StringObjDeathTest, NegativeLength)
{
    Obj value("abc");

    EXPECT_DEATH(Kiv_SetObjLength(value, -5),
	    "Kiv_SetObjLength: negative length requested: -5 "
	    "\\(integer overflow\\?\\)");
}

} // namespace
