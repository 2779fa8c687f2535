/*
 * listObjTest.cpp --
 *
 *	Tests of the "list" value type: the canonical text form and its
 *	quoting, parsing of text lists with their errors, copy-on-write
 *	sharing of element records, replacement and appending, nested
 *	indexing and assignment, index arguments, splitting and merging of
 *	C string lists, and the panics on misuse.
 */

#include "kivTest.h"

#include <random>
#include <string>
#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

Kiv_Obj *
NewList(const std::vector<std::string> &elements)
{
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    for (const std::string &e : elements) {
	Kiv_ListObjAppendElement(NULL, listPtr, Kiv_NewStringObj(e.data(),
		static_cast<int>(e.size())));
    }
    return listPtr;
}

std::vector<std::string>
Elements(Kiv_Obj *listPtr)
{
    int objc;
    Kiv_Obj **objv;
    std::vector<std::string> result;

    EXPECT_EQ(KIV_OK, Kiv_ListObjGetElements(NULL, listPtr, &objc, &objv));
    for (int i = 0; i < objc; i++) {
	result.push_back(Str(objv[i]));
    }
    return result;
}

int
Length(Kiv_Obj *listPtr)
{
    int length = -1;
    EXPECT_EQ(KIV_OK, Kiv_ListObjLength(NULL, listPtr, &length));
    return length;
}

/*
 * The canonical form of a list of the given elements.
 */

std::string
Canonical(const std::vector<std::string> &elements)
{
    Obj list(NewList(elements));
    return Str(list);
}

/*
 * Parses text as a list with a fresh value.
 */

std::vector<std::string>
Parse(const std::string &text)
{
    Obj value(text);
    return Elements(value);
}

class ListObjTest : public ::testing::Test {
  protected:
    void SetUp() override { interp = Kiv_CreateInterp(); }
    void TearDown() override { Kiv_DeleteInterp(interp); }

    std::string Result() { return Kiv_GetStringResult(interp); }

    std::string ErrorCode()
    {
	Obj options(Kiv_GetReturnOptions(interp, KIV_ERROR));
	Obj key("-errorcode");
	Kiv_Obj *codePtr;
	EXPECT_EQ(KIV_OK, Kiv_DictObjGet(NULL, options, key, &codePtr));
	return codePtr == NULL ? "<none>" : Str(codePtr);
    }

    Kiv_Interp *interp;
};

using Strings = std::vector<std::string>;

/* ------------------------------------------------------------------------
 * The canonical form and its quoting.
 */

struct QuoteCase {
    Strings elements;
    std::string text;
};

class CanonicalFormTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(CanonicalFormTest, PrintsAndReadsBack)
{
    const QuoteCase &c = GetParam();

    EXPECT_EQ(c.text, Canonical(c.elements));
    EXPECT_EQ(c.elements, Parse(c.text));
}

INSTANTIATE_TEST_SUITE_P(Quoting, CanonicalFormTest, ::testing::Values(
    QuoteCase{{"a b", "", "{", "x"}, "{a b} {} \\{ x"},
    QuoteCase{{"#x"}, "{#x}"},
    QuoteCase{{"a", "#x"}, "a #x"},
    QuoteCase{{"#", "#"}, "{#} #"},
    QuoteCase{{"a}b"}, "a\\}b"},
    QuoteCase{{"a]"}, "a\\]"},
    QuoteCase{{"]"}, "\\]"},
    QuoteCase{{"a\\"}, "a\\\\"},
    QuoteCase{{""}, "{}"},
    QuoteCase{{"", ""}, "{} {}"},
    QuoteCase{{"{a}"}, "{{a}}"},
    QuoteCase{{"\"a"}, "{\"a}"},
    QuoteCase{{"a\"b"}, "a\\\"b"},
    QuoteCase{{"a{"}, "a\\{"},
    QuoteCase{{"{", "}"}, "\\{ \\}"},
    QuoteCase{{"a b}"}, "a\\ b\\}"},
    QuoteCase{{"$x"}, "{$x}"},
    QuoteCase{{"a;b"}, "{a;b}"},
    QuoteCase{{"[x]"}, "{[x]}"},
    QuoteCase{{"a\nb"}, "{a\nb}"},
    QuoteCase{{"a\\\nb"}, "a\\\\\\nb"},
    QuoteCase{{"a\\{b"}, "{a\\{b}"},
    QuoteCase{{"a\\b"}, "{a\\b}"},
    QuoteCase{{"a{b}c"}, "a{b}c"},
    QuoteCase{{"a{b}]"}, "a{b}\\]"},
    QuoteCase{{"#a]]"}, "{#a]]}"},
    QuoteCase{{"}#"}, "\\}#"},
    QuoteCase{{"#}"}, "\\#\\}"},
    QuoteCase{{"a\tb}"}, "a\\tb\\}"},
    QuoteCase{{"x\xC0\x80y"}, "x\xC0\x80y"},
    QuoteCase{{"\xC0\x80 "}, "{\xC0\x80 }"},
    QuoteCase{{"plain", "words"}, "plain words"}));

/*
 * Random elements over the bytes that matter to quoting: the text form of
 * a list of them must read back to the same elements.
 */

TEST(ListQuoting, RandomElementsRoundTrip)
{
    const std::string alphabet = "ab #{}[]$;\"\\\n\t\r\v\f ";
    std::mt19937 random(12345);

    for (int round = 0; round < 3000; round++) {
	Strings elements;
	int count = 1 + static_cast<int>(random() % 4);
	for (int i = 0; i < count; i++) {
	    std::string e;
	    int length = static_cast<int>(random() % 7);
	    for (int j = 0; j < length; j++) {
		e += alphabet[random() % alphabet.size()];
	    }
	    elements.push_back(e);
	}
	std::string text = Canonical(elements);
	ASSERT_EQ(elements, Parse(text)) << "text: " << text;
    }
}

/*
 * The scan predicts exactly what the conversion writes, for every
 * combination of the caller's flags; with QUOTE_ANY it is an upper bound.
 * Every form written reads back as the element.
 */

TEST(ListQuoting, ScanSizeMatchesConversion)
{
    const std::string alphabet = "a#{}]\"\\\n [";
    std::mt19937 random(777);

    for (int round = 0; round < 4000; round++) {
	std::string e;
	int length = static_cast<int>(random() % 6);
	for (int j = 0; j < length; j++) {
	    e += alphabet[random() % alphabet.size()];
	}
	for (int input : {0, QUOTE_NO_BRACES, QUOTE_KEEP_HASH,
		QUOTE_NO_BRACES | QUOTE_KEEP_HASH, QUOTE_ANY,
		QUOTE_ANY | QUOTE_KEEP_HASH}) {
	    int flags = input;
	    int size = KivScanElement(e.data(), static_cast<int>(e.size()),
		    &flags);
	    std::string out(static_cast<size_t>(size) + 8, '\x01');
	    int written = KivConvertElement(e.data(),
		    static_cast<int>(e.size()), &out[0], flags);
	    if (input & QUOTE_ANY) {
		ASSERT_LE(written, size) << "element: " << e;
		std::string escaped(static_cast<size_t>(size) + 8, '\x01');
		int n = KivConvertElement(e.data(), static_cast<int>(e.size()),
			&escaped[0], flags | QUOTE_NO_BRACES);
		ASSERT_LE(n, size) << "element: " << e;
		escaped.resize(static_cast<size_t>(n));
		ASSERT_EQ(Strings{e}, Parse(escaped)) << "element: " << e;
	    } else {
		ASSERT_EQ(written, size) << "element: " << e << " flags "
			<< input;
	    }
	    ASSERT_EQ('\x01', out[static_cast<size_t>(size)]);
	    out.resize(static_cast<size_t>(written));
	    ASSERT_EQ(Strings{e}, Parse(out)) << "element: " << e
		    << " written: " << out;
	}
    }
}

/*
 * The public scan sizes for both choices and leaves the choice to the
 * caller: the flags it returns convert with braces unless the caller adds
 * KIV_DONT_USE_BRACES.
 */

TEST(ListQuoting, PublicScanLeavesChoiceOpen)
{
    int flags = -1;
    char buffer[32];

    int size = Kiv_ScanElement("a b", &flags);
    EXPECT_GE(size, 5);
    EXPECT_EQ(5, Kiv_ConvertElement("a b", buffer, flags));
    EXPECT_EQ("{a b}", std::string(buffer, 5));
    EXPECT_EQ(4, Kiv_ConvertElement("a b", buffer,
	    flags | KIV_DONT_USE_BRACES));
    EXPECT_EQ("a\\ b", std::string(buffer, 4));

    size = Kiv_ScanCountedElement("#x}", 2, &flags);
    EXPECT_GE(size, 4);
    EXPECT_EQ(4, Kiv_ConvertCountedElement("#x}", 2, buffer, flags));
    EXPECT_EQ("{#x}", std::string(buffer, 4));
    EXPECT_EQ(2, Kiv_ConvertCountedElement("#x", 2, buffer,
	    flags | KIV_DONT_QUOTE_HASH));
}

TEST(ListQuoting, NeedSpace)
{
    struct { const char *text; int need; } cases[] = {
	{"", 0}, {"a", 1}, {"a ", 0}, {"a\t", 0}, {"a\\ ", 1}, {"{", 0},
	{"{{", 0}, {"a {", 0}, {"a{", 1}, {"a}", 1},
    };
    for (auto &c : cases) {
	EXPECT_EQ(c.need, KivNeedSpace(c.text, c.text + strlen(c.text)))
		<< "text: \"" << c.text << "\"";
    }
}

TEST(ListQuoting, MergeJoinsCanonically)
{
    const char *argv[] = {"a b", "", "#x", "{"};
    char *merged = Kiv_Merge(4, argv);
    EXPECT_STREQ("{a b} {} #x \\{", merged);
    Kiv_Free(merged);

    const char *first[] = {"#x"};
    merged = Kiv_Merge(1, first);
    EXPECT_STREQ("{#x}", merged);
    Kiv_Free(merged);

    merged = Kiv_Merge(0, NULL);
    EXPECT_STREQ("", merged);
    Kiv_Free(merged);
}

/* ------------------------------------------------------------------------
 * Parsing text lists.
 */

TEST(ListParse, Elements)
{
    EXPECT_EQ((Strings{"a", "b c", "d e"}), Parse(" a {b c} \"d e\" "));
    EXPECT_EQ((Strings{}), Parse(" \t\n "));
    EXPECT_EQ((Strings{"a b", "c"}), Parse("a\\ b c"));
    EXPECT_EQ((Strings{"a{b", "x\"y"}), Parse("a{b x\"y"));
    EXPECT_EQ((Strings{"a {b} c"}), Parse("{a {b} c}"));
    EXPECT_EQ((Strings{"a\\}b"}), Parse("{a\\}b}"));
    EXPECT_EQ((Strings{"a\"b"}), Parse("\"a\\\"b\""));
    EXPECT_EQ((Strings{"{", "A", "\t"}), Parse("\\{ \\x41 \\t"));
    EXPECT_EQ((Strings{"a b"}), Parse("a\\\n   b"));
    EXPECT_EQ((Strings{"", ""}), Parse("{} \"\""));
    EXPECT_EQ((Strings{"x"}), Parse("\vx\f\r"));
}

TEST(ListParse, FindElementReportsLiteral)
{
    struct { const char *text; const char *element; int literal; } cases[] = {
	{"{a\\nb} c", "a\\nb", 1},
	{"a\\nb c", "a\\nb", 0},
	{"\"ab\" c", "ab", 1},
	{"\"a\\tb\"", "a\\tb", 0},
	{"plain", "plain", 1},
    };
    for (auto &c : cases) {
	const char *start, *next;
	int size, literal;
	ASSERT_EQ(KIV_OK, KivFindElement(NULL, c.text,
		static_cast<int>(strlen(c.text)), &start, &next, &size,
		&literal));
	EXPECT_EQ(c.element, std::string(start, static_cast<size_t>(size)));
	EXPECT_EQ(c.literal, literal) << c.text;
    }

    const char *text = "   ";
    const char *start, *next;
    int size, literal;
    ASSERT_EQ(KIV_OK, KivFindElement(NULL, text, 3, &start, &next, &size,
	    &literal));
    EXPECT_EQ(text + 3, start);
    EXPECT_EQ(text + 3, next);
    EXPECT_EQ(0, size);
}

TEST(ListParse, CopyAndCollapse)
{
    struct { const char *src; std::string out; } cases[] = {
	{"a\\tb", "a\tb"}, {"\\x41\\x", "Ax"}, {"\\u00e9", "\xC3\xA9"},
	{"a\\\n  b", "a b"}, {"\\0", std::string("\xC0\x80", 2)},
	{"x\\", "x\\"}, {"\\{\\}", "{}"},
    };
    for (auto &c : cases) {
	char buffer[32];
	int length = KivCopyAndCollapse(static_cast<int>(strlen(c.src)),
		c.src, buffer);
	EXPECT_EQ(c.out, std::string(buffer, static_cast<size_t>(length)))
		<< c.src;
    }
}

struct ParseErrorCase {
    const char *text;
    const char *message;
    const char *code;
};

class ListParseErrorTest : public ListObjTest,
	public ::testing::WithParamInterface<ParseErrorCase> {};

TEST_P(ListParseErrorTest, ExactMessageAndValueUnchanged)
{
    const ParseErrorCase &c = GetParam();
    Obj value(c.text);
    int length;

    EXPECT_EQ(KIV_ERROR, Kiv_ListObjLength(interp, value, &length));
    EXPECT_EQ(c.message, Result());
    EXPECT_EQ(c.code, ErrorCode());
    EXPECT_EQ(NULL, value.get()->typePtr);
    EXPECT_EQ(c.text, Str(value));
}

INSTANTIATE_TEST_SUITE_P(Errors, ListParseErrorTest, ::testing::Values(
    ParseErrorCase{"{a}b", "list element in braces followed by \"b\" instead"
	    " of space", "KIV VALUE LIST JUNK"},
    ParseErrorCase{"x {a}bc d", "list element in braces followed by \"bc\""
	    " instead of space", "KIV VALUE LIST JUNK"},
    ParseErrorCase{"{a}bcdefghijklmnopqrstuvwxyz", "list element in braces"
	    " followed by \"bcdefghijklmnopqrstu\" instead of space",
	    "KIV VALUE LIST JUNK"},
    ParseErrorCase{"\"a\"b", "list element in quotes followed by \"b\""
	    " instead of space", "KIV VALUE LIST JUNK"},
    ParseErrorCase{"a {b c", "unmatched open brace in list",
	    "KIV VALUE LIST BRACE"},
    ParseErrorCase{"{a\\}", "unmatched open brace in list",
	    "KIV VALUE LIST BRACE"},
    ParseErrorCase{"a \"b c", "unmatched open quote in list",
	    "KIV VALUE LIST QUOTE"},
    ParseErrorCase{"\"a\\\"", "unmatched open quote in list",
	    "KIV VALUE LIST QUOTE"}));

TEST_F(ListObjTest, ParseErrorWithoutInterpreterSetsNothing)
{
    Obj value("{a");
    int length;

    EXPECT_EQ(KIV_ERROR, Kiv_ListObjLength(NULL, value, &length));
    EXPECT_EQ("", Result());
}

TEST(ListParse, ConversionKeepsTextAndIsNotCanonical)
{
    Obj value("a   b");

    EXPECT_EQ(2, Length(value));
    EXPECT_EQ(&kivListType, value.get()->typePtr);
    EXPECT_EQ("a   b", Str(value));
    EXPECT_FALSE(KivListObjIsCanonical(value));

    Kiv_InvalidateStringRep(value);
    EXPECT_EQ("a b", Str(value));
    EXPECT_TRUE(KivListObjIsCanonical(value));
}

/*
 * A record shared with a value that still carries the text it was parsed
 * from is not marked canonical when another holder prints it.
 */

TEST(ListParse, SharedRecordWithParsedTextStaysNonCanonical)
{
    Obj parsed("a;b");

    ASSERT_EQ(1, Length(parsed));
    Obj copy(KivListObjCopy(NULL, parsed));
    EXPECT_TRUE(KivListObjIsCanonical(copy));
    EXPECT_EQ("{a;b}", Str(copy));
    EXPECT_FALSE(KivListObjIsCanonical(parsed));
}

TEST(ListParse, EmptyStringIsEmptyListWithoutConversion)
{
    Obj empty(Kiv_NewObj());
    int objc = -1;
    Kiv_Obj **objv = reinterpret_cast<Kiv_Obj **>(&objc);
    Kiv_Obj *elemPtr = reinterpret_cast<Kiv_Obj *>(&objc);

    EXPECT_EQ(KIV_OK, Kiv_ListObjGetElements(NULL, empty, &objc, &objv));
    EXPECT_EQ(0, objc);
    EXPECT_EQ(NULL, objv);
    EXPECT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, empty, 0, &elemPtr));
    EXPECT_EQ(NULL, elemPtr);
    EXPECT_EQ(NULL, empty.get()->typePtr);
}

TEST(ListParse, DictionaryWithoutTextSharesKeysAndValues)
{
    Obj dict(Kiv_NewDictObj());
    Obj key("k"), value("v w");

    ASSERT_EQ(KIV_OK, Kiv_DictObjPut(NULL, dict, key, value));
    ASSERT_EQ(KIV_OK, Kiv_DictObjPut(NULL, dict, Kiv_NewStringObj("x", -1),
	    Kiv_NewStringObj("", 0)));
    Kiv_InvalidateStringRep(dict);

    int objc;
    Kiv_Obj **objv;
    ASSERT_EQ(KIV_OK, Kiv_ListObjGetElements(NULL, dict, &objc, &objv));
    ASSERT_EQ(4, objc);
    EXPECT_EQ(key.get(), objv[0]);
    EXPECT_EQ(value.get(), objv[1]);
    EXPECT_EQ("k {v w} x {}", Str(dict));
}

/* ------------------------------------------------------------------------
 * Creation and copy-on-write sharing.
 */

TEST(ListCreate, NewAndSet)
{
    Obj a("a"), b("b");
    Kiv_Obj *objv[] = {a, b};

    Obj list(Kiv_NewListObj(2, objv));
    EXPECT_EQ(NULL, list.get()->bytes);
    EXPECT_EQ(2, a.get()->refCount);
    EXPECT_EQ("a b", Str(list));

    Obj none(Kiv_NewListObj(0, objv));
    EXPECT_EQ(NULL, none.get()->typePtr);
    EXPECT_EQ("", Str(none));

    /*
     * Setting a list to its own elements keeps them alive.
     */

    int objc;
    Kiv_Obj **elements;
    ASSERT_EQ(KIV_OK, Kiv_ListObjGetElements(NULL, list, &objc, &elements));
    Kiv_SetListObj(list, 1, elements + 1);
    EXPECT_EQ(Strings{"b"}, Elements(list));
    EXPECT_EQ(1, a.get()->refCount);

    Kiv_SetListObj(list, 0, NULL);
    EXPECT_EQ(NULL, list.get()->typePtr);
    EXPECT_EQ("", Str(list));
}

TEST(ListShare, AppendToSharedCopyLeavesOtherUnchanged)
{
    Obj original("a b c");
    ASSERT_EQ(3, Length(original));
    Obj copy(Kiv_DuplicateObj(original));

    int n1, n2;
    Kiv_Obj **v1, **v2;
    Kiv_ListObjGetElements(NULL, original, &n1, &v1);
    Kiv_ListObjGetElements(NULL, copy, &n2, &v2);
    EXPECT_EQ(v1, v2);

    ASSERT_EQ(KIV_OK, Kiv_ListObjAppendElement(NULL, copy,
	    Kiv_NewStringObj("d", -1)));
    EXPECT_EQ("a b c d", Str(copy));
    EXPECT_EQ("a b c", Str(original));
    EXPECT_EQ(3, Length(original));
    Kiv_ListObjGetElements(NULL, original, &n1, &v1);
    Kiv_ListObjGetElements(NULL, copy, &n2, &v2);
    EXPECT_NE(v1, v2);
    EXPECT_EQ(v1[0], v2[0]);
}

TEST(ListShare, CopySharesRecordUntilWritten)
{
    Obj original(NewList({"x", "y", "z"}));
    Obj copy(KivListObjCopy(NULL, original));

    EXPECT_EQ(NULL, copy.get()->bytes);
    int n;
    Kiv_Obj **v1, **v2;
    Kiv_ListObjGetElements(NULL, original, &n, &v1);
    Kiv_ListObjGetElements(NULL, copy, &n, &v2);
    EXPECT_EQ(v1, v2);

    ASSERT_EQ(KIV_OK, KivListObjSetElement(NULL, copy, 1,
	    Kiv_NewStringObj("Y", -1)));
    ASSERT_EQ(KIV_OK, Kiv_ListObjReplace(NULL, copy, 0, 1, 0, NULL));
    EXPECT_EQ((Strings{"x", "y", "z"}), Elements(original));
    EXPECT_EQ((Strings{"Y", "z"}), Elements(copy));

    Obj notList("{");
    EXPECT_EQ(NULL, KivListObjCopy(NULL, notList));
}

TEST(ListShare, ManyAppendsAndCopies)
{
    Obj list(Kiv_NewObj());
    std::vector<Kiv_Obj *> snapshots;

    for (int i = 0; i < 1000; i++) {
	ASSERT_EQ(KIV_OK, Kiv_ListObjAppendElement(NULL, list,
		Kiv_NewIntObj(i)));
	if (i % 100 == 0) {
	    Kiv_Obj *snap = KivListObjCopy(NULL, list);
	    Kiv_IncrRefCount(snap);
	    snapshots.push_back(snap);
	}
    }
    EXPECT_EQ(1000, Length(list));
    for (size_t k = 0; k < snapshots.size(); k++) {
	EXPECT_EQ(static_cast<int>(k * 100 + 1), Length(snapshots[k]));
	Kiv_Obj *last;
	Kiv_ListObjIndex(NULL, snapshots[k], static_cast<int>(k * 100), &last);
	EXPECT_EQ(std::to_string(k * 100), Str(last));
	Kiv_DecrRefCount(snapshots[k]);
    }
}

TEST(ListShare, IndexOutOfRangeIsNoError)
{
    Obj list("a b");
    Kiv_Obj *elemPtr;

    EXPECT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, list, 1, &elemPtr));
    EXPECT_EQ("b", Str(elemPtr));
    EXPECT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, list, 2, &elemPtr));
    EXPECT_EQ(NULL, elemPtr);
    EXPECT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, list, -1, &elemPtr));
    EXPECT_EQ(NULL, elemPtr);
}

/* ------------------------------------------------------------------------
 * Replacing.
 */

struct ReplaceCase {
    const char *list;
    int first, count;
    Strings insert;
    Strings expected;
};

class ListReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ListReplaceTest, InPlaceAndShared)
{
    const ReplaceCase &c = GetParam();

    for (int shared = 0; shared < 2; shared++) {
	Obj list(c.list);
	Length(list);
	Obj holder(shared ? KivListObjCopy(NULL, list) : Kiv_NewObj());
	std::vector<Kiv_Obj *> objv;
	for (const std::string &s : c.insert) {
	    objv.push_back(Kiv_NewStringObj(s.data(),
		    static_cast<int>(s.size())));
	}
	ASSERT_EQ(KIV_OK, Kiv_ListObjReplace(NULL, list, c.first, c.count,
		static_cast<int>(objv.size()), objv.data()));
	EXPECT_EQ(c.expected, Elements(list));
	if (shared) {
	    EXPECT_EQ(Parse(c.list), Elements(holder));
	}
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListReplaceTest, ::testing::Values(
    ReplaceCase{"a b c", 1, 1, {"X", "Y"}, {"a", "X", "Y", "c"}},
    ReplaceCase{"a b c", 0, 2, {}, {"c"}},
    ReplaceCase{"a b c", -5, 1, {"X"}, {"X", "b", "c"}},
    ReplaceCase{"a b c", 10, 4, {"X"}, {"a", "b", "c", "X"}},
    ReplaceCase{"a b c", 1, -3, {"X"}, {"a", "X", "b", "c"}},
    ReplaceCase{"a b c", 1, 99, {}, {"a"}},
    ReplaceCase{"a b c d e", 1, 3, {"X"}, {"a", "X", "e"}},
    ReplaceCase{"a", 0, 1, {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
	    {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    ReplaceCase{"", 0, 0, {"X"}, {"X"}}));

TEST(ListReplace, EmptyStringWithNothingToInsertStaysAsItIs)
{
    Obj empty(Kiv_NewObj());

    ASSERT_EQ(KIV_OK, Kiv_ListObjReplace(NULL, empty, 0, 3, 0, NULL));
    EXPECT_EQ(NULL, empty.get()->typePtr);
    EXPECT_EQ("", Str(empty));
}

TEST(ListReplace, ElementRemovedAndInsertedSurvives)
{
    Obj list(Kiv_NewListObj(0, NULL));
    Kiv_Obj *only = Kiv_NewStringObj("keep me", -1);

    Kiv_ListObjAppendElement(NULL, list, only);
    ASSERT_EQ(1, only->refCount);
    ASSERT_EQ(KIV_OK, Kiv_ListObjReplace(NULL, list, 0, 1, 1, &only));
    EXPECT_EQ(1, only->refCount);
    EXPECT_EQ(Strings{"keep me"}, Elements(list));
}

TEST(ListReplace, NewElementsFromTheListItself)
{
    Obj list("a b c");
    int objc;
    Kiv_Obj **objv;

    ASSERT_EQ(KIV_OK, Kiv_ListObjGetElements(NULL, list, &objc, &objv));
    ASSERT_EQ(KIV_OK, Kiv_ListObjReplace(NULL, list, 0, 1, 2, objv + 1));
    EXPECT_EQ((Strings{"b", "c", "b", "c"}), Elements(list));

    ASSERT_EQ(KIV_OK, Kiv_ListObjAppendList(NULL, list, list));
    EXPECT_EQ((Strings{"b", "c", "b", "c", "b", "c", "b", "c"}),
	    Elements(list));
}

/*
 * Appends at or past the end of an unshared record with spare room are
 * made in place: the new elements gain their references, the string form
 * goes, and a copy sharing the record keeps its elements.
 */

TEST(ListReplace, AppendsIntoSpareRoom)
{
    Obj list(Kiv_NewListObj(0, NULL));
    Obj x("x");

    for (const char *s : {"a", "b", "c", "d", "e"}) {
	Kiv_ListObjAppendElement(NULL, list, Kiv_NewStringObj(s, -1));
    }
    EXPECT_EQ("a b c d e", Str(list));
    Kiv_Obj *xPtr = x.get();
    ASSERT_EQ(KIV_OK, Kiv_ListObjReplace(NULL, list, 5, 0, 1, &xPtr));
    EXPECT_EQ(2, xPtr->refCount);
    EXPECT_EQ("a b c d e x", Str(list));
    ASSERT_EQ(KIV_OK, Kiv_ListObjReplace(NULL, list, 100, -2, 1, &xPtr));
    EXPECT_EQ(3, xPtr->refCount);

    Obj copy(KivListObjCopy(NULL, list));
    ASSERT_EQ(KIV_OK, Kiv_ListObjReplace(NULL, list, 7, 0, 1, &xPtr));
    EXPECT_EQ((Strings{"a", "b", "c", "d", "e", "x", "x", "x"}),
	    Elements(list));
    EXPECT_EQ((Strings{"a", "b", "c", "d", "e", "x", "x"}), Elements(copy));
    EXPECT_EQ(6, xPtr->refCount);
}

TEST_F(ListObjTest, AppendListErrorsAndEmptyTarget)
{
    Obj target(Kiv_NewObj());
    Obj bad("{x");

    EXPECT_EQ(KIV_ERROR, Kiv_ListObjAppendList(interp, target, bad));
    EXPECT_EQ("unmatched open brace in list", Result());
    EXPECT_EQ("", Str(target));

    Obj more("p {q r}");
    ASSERT_EQ(KIV_OK, Kiv_ListObjAppendList(interp, target, more));
    EXPECT_EQ("p {q r}", Str(target));
    ASSERT_EQ(KIV_OK, Kiv_ListObjAppendElement(interp, target, more));
    EXPECT_EQ("p {q r} {p {q r}}", Str(target));
}

TEST_F(ListObjTest, SetElementRange)
{
    Obj list("a b");
    Obj empty(Kiv_NewObj());
    Obj value("v");

    ASSERT_EQ(KIV_OK, KivListObjSetElement(interp, list, 1, value));
    EXPECT_EQ("a v", Str(list));
    for (int index : {-1, 2}) {
	EXPECT_EQ(KIV_ERROR, KivListObjSetElement(interp, list, index, value));
	EXPECT_EQ("list index out of range", Result());
	EXPECT_EQ("KIV OPERATION LSET BADINDEX", ErrorCode());
    }
    EXPECT_EQ(KIV_ERROR, KivListObjSetElement(interp, empty, 0, value));
    EXPECT_EQ("list index out of range", Result());
}

/* ------------------------------------------------------------------------
 * Misuse.
 */

TEST(ListDeathTest, ModifyingSharedValueStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Obj list("a b");
    Kiv_IncrRefCount(list.get());
    Obj elem("e");

    EXPECT_DEATH(Kiv_ListObjAppendElement(NULL, list, elem),
	    "Kiv_ListObjAppendElement called with shared object");
    EXPECT_DEATH(Kiv_ListObjReplace(NULL, list, 0, 0, 0, NULL),
	    "Kiv_ListObjReplace called with shared object");
    EXPECT_DEATH(Kiv_ListObjAppendList(NULL, list, elem),
	    "Kiv_ListObjAppendList called with shared object");
    EXPECT_DEATH(Kiv_SetListObj(list, 0, NULL),
	    "Kiv_SetListObj called with shared object");
    EXPECT_DEATH(KivListObjSetElement(NULL, list, 0, elem),
	    "KivListObjSetElement called with shared object");
    Kiv_DecrRefCount(list.get());
}

/* ------------------------------------------------------------------------
 * Index arguments.
 */

struct IndexCase {
    const char *text;
    int index;
};

class IndexFormTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexFormTest, ParsesWithEndNine)
{
    Obj arg(GetParam().text);
    int index = -12345;

    ASSERT_EQ(KIV_OK, KivGetIntForIndex(NULL, arg, 9, &index));
    EXPECT_EQ(GetParam().index, index);

    /*
     * Again from the cached form.
     */

    index = -12345;
    ASSERT_EQ(KIV_OK, KivGetIntForIndex(NULL, arg, 9, &index));
    EXPECT_EQ(GetParam().index, index);
}

INSTANTIATE_TEST_SUITE_P(Forms, IndexFormTest, ::testing::Values(
    IndexCase{"end", 9}, IndexCase{"end-2", 7}, IndexCase{"e", 9},
    IndexCase{"en", 9}, IndexCase{"3+2", 5}, IndexCase{"end+1", 10},
    IndexCase{"5-7", -2}, IndexCase{" 3+2", 5}, IndexCase{"3+2 ", 5},
    IndexCase{"-1", -1}, IndexCase{"0x10", 16}, IndexCase{"end-0x2", 7},
    IndexCase{"end-2 ", 7}, IndexCase{"end--1", 10}, IndexCase{"4+-1", 3},
    IndexCase{" 12 ", 12}, IndexCase{"0x10-1", 15},
    IndexCase{"2147483647+1", INT_MAX}, IndexCase{"-2147483647-9", INT_MIN},
    IndexCase{"end+2147483647", INT_MAX}));

struct BadIndexCase {
    const char *text;
    const char *message;
};

class BadIndexTest : public ListObjTest,
	public ::testing::WithParamInterface<BadIndexCase> {};

TEST_P(BadIndexTest, ExactMessage)
{
    Obj arg(GetParam().text);
    int index;

    EXPECT_EQ(KIV_ERROR, KivGetIntForIndex(interp, arg, 9, &index));
    EXPECT_EQ(GetParam().message, Result());
    EXPECT_EQ("KIV VALUE INDEX", ErrorCode());
}

#define MUST " must be integer?[+-]integer? or end?[+-]integer?"

INSTANTIATE_TEST_SUITE_P(Errors, BadIndexTest, ::testing::Values(
    BadIndexCase{"end-", "bad index \"end-\":" MUST},
    BadIndexCase{"end- 1", "bad index \"end- 1\":" MUST},
    BadIndexCase{"end+", "bad index \"end+\":" MUST},
    BadIndexCase{"endx", "bad index \"endx\":" MUST},
    BadIndexCase{"end-1.5", "bad index \"end-1.5\":" MUST},
    BadIndexCase{"ex", "bad index \"ex\":" MUST},
    BadIndexCase{"foo", "bad index \"foo\":" MUST},
    BadIndexCase{"", "bad index \"\":" MUST},
    BadIndexCase{"1.5", "bad index \"1.5\":" MUST},
    BadIndexCase{"3 +2", "bad index \"3 +2\":" MUST},
    BadIndexCase{"3+ 2", "bad index \"3+ 2\":" MUST},
    BadIndexCase{"3+", "bad index \"3+\":" MUST},
    BadIndexCase{"1+2+3", "bad index \"1+2+3\":" MUST},
    BadIndexCase{"08", "bad index \"08\":" MUST
	    " (looks like invalid octal number)"},
    BadIndexCase{"end-08", "bad index \"end-08\":" MUST
	    " (looks like invalid octal number)"},
    BadIndexCase{"08+1", "bad index \"08+1\":" MUST}));

TEST_F(ListObjTest, EndOffsetTypeAndItsString)
{
    struct { const char *text; const char *regenerated; } cases[] = {
	{"end", "end"}, {"e", "end"}, {"end-3", "end-3"},
	{"end+1", "end--1"}, {"end-0", "end"},
    };
    for (auto &c : cases) {
	Obj arg(c.text);
	int before, after;
	ASSERT_EQ(KIV_OK, KivGetIntForIndex(NULL, arg, 100, &before));
	EXPECT_EQ(&kivEndOffsetType, arg.get()->typePtr);
	Kiv_InvalidateStringRep(arg);
	EXPECT_EQ(c.regenerated, Str(arg));

	Obj reread(c.regenerated);
	ASSERT_EQ(KIV_OK, KivGetIntForIndex(NULL, reread, 100, &after));
	EXPECT_EQ(before, after) << c.text;
    }

    Obj bad("3+2");
    EXPECT_EQ(KIV_ERROR, Kiv_ConvertToType(interp, bad, &kivEndOffsetType));
    EXPECT_EQ("bad index \"3+2\": must be end?[+-]integer?", Result());
    EXPECT_EQ("KIV VALUE INDEX", ErrorCode());
}

/* ------------------------------------------------------------------------
 * Nested lookup.
 */

std::string
Lindex(Kiv_Interp *interp, const char *list, Strings indices)
{
    Obj listObj(list);
    std::vector<Kiv_Obj *> objv;
    for (const std::string &s : indices) {
	Kiv_Obj *o = Kiv_NewStringObj(s.data(), static_cast<int>(s.size()));
	Kiv_IncrRefCount(o);
	objv.push_back(o);
    }
    Kiv_Obj *resultPtr = KivLindexFlat(interp, listObj,
	    static_cast<int>(objv.size()), objv.data());
    std::string result = (resultPtr == NULL) ? "<error>" : Str(resultPtr);
    if (resultPtr != NULL) {
	Kiv_DecrRefCount(resultPtr);
    }
    for (Kiv_Obj *o : objv) {
	Kiv_DecrRefCount(o);
    }
    return result;
}

TEST_F(ListObjTest, LindexFlat)
{
    const char *nested = "{a b} {c {d e}} f";

    EXPECT_EQ("d", Lindex(interp, nested, {"1", "1", "0"}));
    EXPECT_EQ("f", Lindex(interp, nested, {"end"}));
    EXPECT_EQ("c", Lindex(interp, nested, {"end-1", "0"}));
    EXPECT_EQ(nested, Lindex(interp, nested, {}));
    EXPECT_EQ("", Lindex(interp, nested, {"3"}));
    EXPECT_EQ("", Lindex(interp, nested, {"-1", "0"}));
    EXPECT_EQ("<error>", Lindex(interp, nested, {"5", "bad"}));
    EXPECT_EQ("bad index \"bad\":" MUST, Result());
    EXPECT_EQ("<error>", Lindex(interp, "{a {b}", {"0"}));
    EXPECT_EQ("unmatched open brace in list", Result());
    EXPECT_EQ("<error>", Lindex(interp, "{a {b} c}x", {"0", "0"}));
    EXPECT_EQ("list element in braces followed by \"x\" instead of space",
	    Result());
    EXPECT_EQ("b", Lindex(interp, "{a {b c} d}", {"0", "1", "0", "0"}));
    EXPECT_EQ("<error>", Lindex(interp, "\"a {b\" c", {"0", "0"}));
    EXPECT_EQ("unmatched open brace in list", Result());
}

TEST_F(ListObjTest, LindexFlatDoesNotReleaseCallersList)
{
    Kiv_Obj *listPtr = Kiv_NewStringObj("a b", -1);
    Kiv_Obj *indexPtr = Kiv_NewStringObj("0", -1);
    Kiv_IncrRefCount(indexPtr);

    Kiv_Obj *resultPtr = KivLindexFlat(interp, listPtr, 1, &indexPtr);
    ASSERT_NE(nullptr, resultPtr);
    EXPECT_EQ("a", Str(resultPtr));
    EXPECT_EQ(0, listPtr->refCount);
    Kiv_DecrRefCount(resultPtr);
    Kiv_DecrRefCount(indexPtr);
    Kiv_IncrRefCount(listPtr);
    Kiv_DecrRefCount(listPtr);
}

std::string
LindexList(Kiv_Interp *interp, const char *list, Kiv_Obj *argPtr)
{
    Obj listObj(list);
    Kiv_Obj *resultPtr = KivLindexList(interp, listObj, argPtr);
    std::string result = (resultPtr == NULL) ? "<error>" : Str(resultPtr);
    if (resultPtr != NULL) {
	Kiv_DecrRefCount(resultPtr);
    }
    return result;
}

TEST_F(ListObjTest, LindexListSingleOrListOfIndices)
{
    const char *nested = "{a b} {c {d e}} f";
    Obj single("end");
    Obj path("1 1 end");
    Obj empty(Kiv_NewObj());
    Obj notList("{");
    Obj asList(NewList({"1"}));

    EXPECT_EQ("f", LindexList(interp, nested, single));
    EXPECT_EQ("e", LindexList(interp, nested, path));
    EXPECT_EQ(nested, LindexList(interp, nested, empty));
    EXPECT_EQ("c {d e}", LindexList(interp, nested, asList));
    EXPECT_EQ("<error>", LindexList(interp, nested, notList));
    EXPECT_EQ("bad index \"{\":" MUST, Result());

    /*
     * The same value as list and index path.
     */

    Obj self("0 0");
    Kiv_Obj *resultPtr = KivLindexList(interp, self, self);
    ASSERT_NE(nullptr, resultPtr);
    EXPECT_EQ("0", Str(resultPtr));
    Kiv_DecrRefCount(resultPtr);
}

/* ------------------------------------------------------------------------
 * Nested assignment.
 */

/*
 * Runs KivLsetFlat on the value held by *varPtr as a variable would: the
 * result replaces the held value.
 */

int
Lset(Kiv_Interp *interp, Kiv_Obj **varPtr, Strings indices, const char *value)
{
    std::vector<Kiv_Obj *> objv;
    for (const std::string &s : indices) {
	Kiv_Obj *o = Kiv_NewStringObj(s.data(), static_cast<int>(s.size()));
	Kiv_IncrRefCount(o);
	objv.push_back(o);
    }
    Kiv_Obj *valuePtr = Kiv_NewStringObj(value, -1);
    Kiv_IncrRefCount(valuePtr);
    Kiv_Obj *resultPtr = KivLsetFlat(interp, *varPtr,
	    static_cast<int>(objv.size()), objv.data(), valuePtr);
    Kiv_DecrRefCount(valuePtr);
    for (Kiv_Obj *o : objv) {
	Kiv_DecrRefCount(o);
    }
    if (resultPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_DecrRefCount(*varPtr);
    *varPtr = resultPtr;
    return KIV_OK;
}

class LsetTest : public ListObjTest {
  protected:
    void SetUp() override
    {
	ListObjTest::SetUp();
	var = NULL;
    }
    void TearDown() override
    {
	if (var != NULL) {
	    Kiv_DecrRefCount(var);
	}
	ListObjTest::TearDown();
    }
    void SetVar(const char *text)
    {
	if (var != NULL) {
	    Kiv_DecrRefCount(var);
	}
	var = Kiv_NewStringObj(text, -1);
	Kiv_IncrRefCount(var);
    }

    Kiv_Obj *var;
};

TEST_F(LsetTest, ReplacesAndAppends)
{
    struct {
	const char *list;
	Strings indices;
	const char *value;
	const char *expected;
    } cases[] = {
	{"a b c", {"1"}, "X", "a X c"},
	{"a b c", {"end"}, "X", "a b X"},
	{"a b c", {"3"}, "X", "a b c X"},
	{"a b c", {"end+1"}, "X", "a b c X"},
	{"", {"0"}, "X", "X"},
	{"{a b} {c {d e}}", {"1", "1", "0"}, "X", "{a b} {c {X e}}"},
	{"{a b} c", {"0", "2"}, "X", "{a b X} c"},
	{"{a b} c", {"2", "0"}, "X", "{a b} c X"},
	{"{a b} c", {"2", "end+1"}, "X", "{a b} c X"},
	{"a  {b   c}", {"1", "0"}, "X y", "a {{X y} c}"},
	{"a b", {}, "new value", "new value"},
    };
    for (auto &c : cases) {
	SetVar(c.list);
	ASSERT_EQ(KIV_OK, Lset(interp, &var, c.indices, c.value)) << c.list;
	EXPECT_EQ(c.expected, Str(var)) << c.list;
    }
}

TEST_F(LsetTest, ErrorsLeaveValueUnchanged)
{
    struct {
	const char *list;
	Strings indices;
	const char *message;
	const char *code;
    } cases[] = {
	{"a b c", {"4"}, "list index out of range",
		"KIV OPERATION LSET BADINDEX"},
	{"a b c", {"-1"}, "list index out of range",
		"KIV OPERATION LSET BADINDEX"},
	{"a  b", {"2", "1"}, "list index out of range",
		"KIV OPERATION LSET BADINDEX"},
	{"a  {b   c}", {"1", "x"}, "bad index \"x\":" MUST,
		"KIV VALUE INDEX"},
	{"a  {b   c}", {"1", "0", "5"}, "list index out of range",
		"KIV OPERATION LSET BADINDEX"},
	{"a  b", {"2", "0", "bad"}, "bad index \"bad\":" MUST,
		"KIV VALUE INDEX"},
	{"a {b", {"0"}, "unmatched open brace in list",
		"KIV VALUE LIST BRACE"},
	{"{x {y} a  b", {"0", "0"}, "unmatched open brace in list",
		"KIV VALUE LIST BRACE"},
    };
    for (auto &c : cases) {
	SetVar(c.list);
	Kiv_Obj *before = var;
	EXPECT_EQ(KIV_ERROR, Lset(interp, &var, c.indices, "X")) << c.list;
	EXPECT_EQ(c.message, Result()) << c.list;
	EXPECT_EQ(c.code, ErrorCode()) << c.list;
	EXPECT_EQ(before, var);
	EXPECT_EQ(c.list, Str(var));
	EXPECT_EQ(1, var->refCount);
    }
}

TEST_F(LsetTest, SharedValuesAreNotModified)
{
    SetVar("{a b} {c d}");
    ASSERT_EQ(2, Length(var));

    Kiv_Obj *other = var;
    Kiv_IncrRefCount(other);
    Obj recordSharer(KivListObjCopy(NULL, var));
    Kiv_Obj *sublist;
    Kiv_ListObjIndex(NULL, var, 1, &sublist);
    Obj subCopy(KivListObjCopy(NULL, sublist));

    ASSERT_EQ(KIV_OK, Lset(interp, &var, {"1", "0"}, "X"));
    EXPECT_NE(other, var);
    EXPECT_EQ("{a b} {X d}", Str(var));
    EXPECT_EQ("{a b} {c d}", Str(other));
    EXPECT_EQ("{a b} {c d}", Str(recordSharer));
    EXPECT_EQ("c d", Str(subCopy));
    Kiv_DecrRefCount(other);

    /*
     * An unshared value whose record is shared: modified in place, the
     * record copied.
     */

    ASSERT_EQ(1, var->refCount);
    Kiv_Obj *held = var;
    Obj sharer(KivListObjCopy(NULL, var));
    ASSERT_EQ(KIV_OK, Lset(interp, &var, {"0", "1"}, "Y"));
    EXPECT_EQ(held, var);
    EXPECT_EQ("{a Y} {X d}", Str(var));
    EXPECT_EQ("{a b} {X d}", Str(sharer));
}

TEST_F(LsetTest, LsetListSingleIndexOrPath)
{
    SetVar("{a b} c");
    Obj path("0 1");
    Obj value("Z");

    Kiv_Obj *resultPtr = KivLsetList(interp, var, path, value);
    ASSERT_NE(nullptr, resultPtr);
    Kiv_DecrRefCount(var);
    var = resultPtr;
    EXPECT_EQ("{a Z} c", Str(var));

    Obj single("end");
    resultPtr = KivLsetList(interp, var, single, value);
    ASSERT_NE(nullptr, resultPtr);
    Kiv_DecrRefCount(var);
    var = resultPtr;
    EXPECT_EQ("{a Z} Z", Str(var));

    Obj empty(Kiv_NewObj());
    resultPtr = KivLsetList(interp, var, empty, value);
    EXPECT_EQ(value.get(), resultPtr);
    Kiv_DecrRefCount(resultPtr);

    Obj bad("{");
    EXPECT_EQ(nullptr, KivLsetList(interp, var, bad, value));
    EXPECT_EQ("bad index \"{\":" MUST, Result());
}

/* ------------------------------------------------------------------------
 * Splitting text lists and large lists.
 */

TEST_F(ListObjTest, SplitList)
{
    int argc;
    const char **argv;

    ASSERT_EQ(KIV_OK, Kiv_SplitList(interp, " a {b c} \"d\\te\" {} ", &argc,
	    &argv));
    ASSERT_EQ(4, argc);
    EXPECT_STREQ("a", argv[0]);
    EXPECT_STREQ("b c", argv[1]);
    EXPECT_STREQ("d\te", argv[2]);
    EXPECT_STREQ("", argv[3]);
    EXPECT_EQ(NULL, argv[4]);
    Kiv_Free(reinterpret_cast<char *>(argv));

    ASSERT_EQ(KIV_OK, Kiv_SplitList(interp, "", &argc, &argv));
    EXPECT_EQ(0, argc);
    EXPECT_EQ(NULL, argv[0]);
    Kiv_Free(reinterpret_cast<char *>(argv));

    EXPECT_EQ(KIV_ERROR, Kiv_SplitList(interp, "a {b", &argc, &argv));
    EXPECT_EQ("unmatched open brace in list", Result());
    EXPECT_EQ("KIV VALUE LIST BRACE", ErrorCode());
}

TEST(ListLarge, SplitAndParseHugeList)
{
    const int count = 200000;
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < count; i++) {
	std::string e = (i % 3 == 0) ? "{e " + std::to_string(i) + "}"
		: (i % 3 == 1) ? "x\\ " + std::to_string(i)
		: std::to_string(i);
	text += e;
	text += (i % 2) ? "\n" : "  ";
	expected.push_back((i % 3 == 0) ? "e " + std::to_string(i)
		: (i % 3 == 1) ? "x " + std::to_string(i) : std::to_string(i));
    }

    int argc;
    const char **argv;
    ASSERT_EQ(KIV_OK, Kiv_SplitList(NULL, text.c_str(), &argc, &argv));
    ASSERT_EQ(count, argc);
    for (int i = 0; i < count; i += 9973) {
	EXPECT_EQ(expected[static_cast<size_t>(i)], argv[i]);
    }
    EXPECT_EQ(expected.back(), argv[count - 1]);
    EXPECT_EQ(NULL, argv[count]);

    char *merged = Kiv_Merge(argc, argv);
    Kiv_Free(reinterpret_cast<char *>(argv));
    Obj parsed(text);
    ASSERT_EQ(count, Length(parsed));
    Obj remerged(merged);
    Kiv_Free(merged);
    EXPECT_EQ(expected, Elements(remerged));

    Kiv_InvalidateStringRep(parsed);
    EXPECT_EQ(Str(remerged), Str(parsed));
}

TEST(ListLarge, ManyElementsPrintWithAllocatedFlags)
{
    Strings elements;
    for (int i = 0; i < 25; i++) {
	elements.push_back((i % 2) ? "#" + std::to_string(i) : "a b");
    }
    std::string text = Canonical(elements);
    EXPECT_EQ(0u, text.find("{a b} #1 {a b} #3"));
    EXPECT_EQ(elements, Parse(text));
}

TEST(ListLarge, MaxListLengthCountsRuns)
{
    const char *end;
    const char *text = "  a {b c}\t\"d\" ";

    EXPECT_EQ(4, KivMaxListLength(text, -1, &end));
    EXPECT_EQ(text + strlen(text), end);
    EXPECT_EQ(1, KivMaxListLength(text, 3, NULL));
    EXPECT_EQ(0, KivMaxListLength("", 0, NULL));
}

} // namespace
