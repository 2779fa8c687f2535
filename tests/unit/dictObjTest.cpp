/*
 * dictObjTest.cpp --
 *
 *	Tests of the "dict" value type: conversion from text and lists with
 *	its errors, the string form and its round trip, insertion order,
 *	ordered searches and their epoch rule, nested key paths, and the
 *	panics on misuse.
 */

#include "kivTest.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

/*
 * The pairs of a dictionary in search order.
 */

std::vector<std::pair<std::string, std::string>>
Pairs(Kiv_Obj *dictPtr)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    Kiv_DictSearch search;
    Kiv_Obj *keyPtr, *valuePtr;
    int done;

    EXPECT_EQ(KIV_OK, Kiv_DictObjFirst(NULL, dictPtr, &search, &keyPtr,
	    &valuePtr, &done));
    // The walk runs until done is set, so no Kiv_DictObjDone call follows it; a test that stops a
    // search early has to make one.
    while (!done) {
	pairs.emplace_back(Str(keyPtr), Str(valuePtr));
	Kiv_DictObjNext(&search, &keyPtr, &valuePtr, &done);
    }
    return pairs;
}

// Keys come out in search order because they are taken from Pairs, so comparing with a vector
// checks insertion order as well as content.
std::vector<std::string>
Keys(Kiv_Obj *dictPtr)
{
    std::vector<std::string> keys;
    for (auto &pair : Pairs(dictPtr)) {
	keys.push_back(pair.first);
    }
    return keys;
}

// A missing key is reported as "<absent>", which keeps it apart from a key whose value is the
// empty string. Like the other accessors, this call converts a text value to a dictionary in
// place.
std::string
Get(Kiv_Obj *dictPtr, const char *key)
{
    Obj keyObj(key);
    Kiv_Obj *valuePtr;

    EXPECT_EQ(KIV_OK, Kiv_DictObjGet(NULL, dictPtr, keyObj, &valuePtr));
    return valuePtr == NULL ? "<absent>" : Str(valuePtr);
}

/*
 * The key is held across the put: a dictionary that already has the key
 * keeps its first key value and takes no reference on this one.
 */

void
Put(Kiv_Obj *dictPtr, const char *key, const char *value)
{
    Obj keyObj(key);

    // A failed ASSERT returns from this helper, not from the test that called it; the test is
    // marked failed but goes on.
    ASSERT_EQ(KIV_OK, Kiv_DictObjPut(NULL, dictPtr, keyObj,
	    Kiv_NewStringObj(value, -1)));
}

int
Size(Kiv_Obj *dictPtr)
{
    // Kiv_DictObjSize leaves its output alone on failure, so starting from -1 keeps a failed call
    // from looking like an empty dictionary.
    int size = -1;
    EXPECT_EQ(KIV_OK, Kiv_DictObjSize(NULL, dictPtr, &size));
    return size;
}

// Each test gets an interpreter of its own, so results and error codes can't leak between tests.
// Values held by a test's local variables are released when its body ends, before TearDown deletes
// the interpreter.
class DictObjTest : public ::testing::Test {
  protected:
    void SetUp() override { interp = Kiv_CreateInterp(); }
    void TearDown() override { Kiv_DeleteInterp(interp); }

    std::string Result() { return Kiv_GetStringResult(interp); }

    // Reads the code from the return options, which are themselves a dictionary. It therefore
    // depends on Kiv_DictObjGet, and a fault there can show up as a wrong error code.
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

/* ------------------------------------------------------------------------
 * Conversion from text.
 */

TEST_F(DictObjTest, RepeatedKeyInTextLastValueWinsFirstPositionStays)
{
    // The third pair meets the existing key a: its value goes from 1 to 3 while its place before b
    // stays, giving a=3, b=2 in that order.
    Obj d("a 1 b 2 a 3");

    EXPECT_EQ(2, Size(d));
    EXPECT_EQ("3", Get(d, "a"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Keys(d));
    // The calls to Size and Get above have already converted d, without an explicit
    // Kiv_ConvertToType.
    EXPECT_EQ(&kivDictType, d.get()->typePtr);
    // Conversion alone does not drop the original text, so the repeated pair is still visible here
    // although the dictionary holds two pairs.
    EXPECT_EQ("a 1 b 2 a 3", Str(d));
}

// The pairs are listed in the expected search order; an empty list stands for text that is valid
// and gives an empty dictionary.
struct TextCase {
    const char *text;
    std::vector<std::pair<std::string, std::string>> pairs;
};

TEST_F(DictObjTest, ValidTextsParseIntoPairs)
{
    // The texts follow list syntax: braces and quotes group words, and backslash sequences are
    // replaced in bare and quoted words. For example, "{} x y {}" has four elements, so the empty
    // key maps to x and y maps to the empty value.
    const TextCase cases[] = {
	{"", {}},
	{" \t\n ", {}},
	{" a {b c} \"d e\" f ", {{"a", "b c"}, {"d e", "f"}}},
	{"a\\ b 1", {{"a b", "1"}}},
	{"{} x y {}", {{"", "x"}, {"y", ""}}},
	{"k {nested {x y}}", {{"k", "nested {x y}"}}},
	{"\"q\\tr\" v", {{"q\tr", "v"}}},
	{"x 1 x 2 x 3", {{"x", "3"}}},
    };
    for (const TextCase &c : cases) {
	Obj d(c.text);
	ASSERT_EQ(KIV_OK, Kiv_ConvertToType(interp, d, &kivDictType))
		<< c.text << ": " << Result();
	// Pairs must run before the check of the string form, which then shows that neither converting
	// nor walking the dictionary rewrote the text.
	EXPECT_EQ(c.pairs, Pairs(d)) << c.text;
	EXPECT_EQ(c.text, Str(d)) << "the text stays the string form";
    }
}

struct ErrorCase {
    const char *text;
    const char *message;
};

TEST_F(DictObjTest, InvalidTextsFailAndLeaveTheValueAlone)
{
    // Trailing blanks do not count as an empty value, so "a b c   " still has three elements. In
    // "a 1 {b" a complete pair comes first, which shows that an error later in the text rejects
    // the whole value.
    const ErrorCase cases[] = {
	{"a", "missing value to go with key"},
	{"a b c", "missing value to go with key"},
	{"a b c   ", "missing value to go with key"},
	{"{a}b c", "list element in braces followed by \"b\" instead of space"},
	{"\"a\"x 1", "list element in quotes followed by \"x\" instead of space"},
	{"a {b", "unmatched open brace in list"},
	{"a \"b", "unmatched open quote in list"},
	{"a 1 {b", "unmatched open brace in list"},
    };
    for (const ErrorCase &c : cases) {
	Obj d(c.text);
	// Clears the message of the previous case, which could otherwise satisfy the check when two
	// neighbouring cases expect the same text.
	Kiv_ResetResult(interp);
	EXPECT_EQ(KIV_ERROR, Kiv_ConvertToType(interp, d, &kivDictType))
		<< c.text;
	EXPECT_EQ(c.message, Result()) << c.text;
	EXPECT_EQ("KIV VALUE DICTIONARY", ErrorCode()) << c.text;
	// A failed conversion must not leave a half-built dictionary behind: the type is not switched
	// and the text can still be read.
	EXPECT_NE(&kivDictType, d.get()->typePtr) << c.text;
	EXPECT_EQ(c.text, Str(d));
    }
}

TEST_F(DictObjTest, FailuresWithoutInterpreterOnlyReturnAnError)
{
    Obj d("a b c");
    // Starts out non-NULL so that the NULL seen after the failed get must have been written by the
    // call. The size of 7 serves the opposite check, that a failed size call writes nothing.
    Kiv_Obj *valuePtr = d;
    int size = 7;

    EXPECT_EQ(KIV_ERROR, Kiv_DictObjSize(NULL, d, &size));
    EXPECT_EQ(7, size);
    EXPECT_EQ(KIV_ERROR, Kiv_DictObjGet(NULL, d, d, &valuePtr));
    EXPECT_EQ(NULL, valuePtr);
    EXPECT_EQ(KIV_ERROR, Kiv_ConvertToType(NULL, d, &kivDictType));
}

/* ------------------------------------------------------------------------
 * Conversion from lists, and the list form.
 */

TEST_F(DictObjTest, ListWithoutRepeatsSharesItsElements)
{
    // The array keeps bare pointers without references of its own. They stay usable after the
    // conversion because the dictionary goes on holding the same values.
    Kiv_Obj *elems[] = {Kiv_NewStringObj("a", -1), Kiv_NewStringObj("x y", -1),
	Kiv_NewStringObj("b", -1), Kiv_NewStringObj("2", -1)};
    Obj d(Kiv_NewListObj(4, elems));
    Kiv_Obj *valuePtr;

    ASSERT_EQ(KIV_OK, Kiv_ConvertToType(interp, d, &kivDictType));
    ASSERT_EQ(KIV_OK, Kiv_DictObjGet(NULL, d, elems[0], &valuePtr));
    // Compares addresses, not text: the dictionary has to take over the list's element itself
    // rather than a copy.
    EXPECT_EQ(elems[1], valuePtr);
    // Must come before Str, which creates the string form. A NULL here proves that the list was
    // converted directly and not by way of text.
    EXPECT_EQ(NULL, d.get()->bytes) << "no string form was needed";
    EXPECT_EQ("a {x y} b 2", Str(d));
}

// The dictionary keeps two of the three pairs, so text built from it would read "a 3 b 2". The
// expected "a 1 b 2 a 3" shows that the list's full text survives the conversion.
TEST_F(DictObjTest, ListWithRepeatedKeyKeepsTextShowingEveryPair)
{
    Kiv_Obj *elems[] = {Kiv_NewStringObj("a", -1), Kiv_NewStringObj("1", -1),
	Kiv_NewStringObj("b", -1), Kiv_NewStringObj("2", -1),
	Kiv_NewStringObj("a", -1), Kiv_NewStringObj("3", -1)};
    Obj d(Kiv_NewListObj(6, elems));
    Kiv_DictSearch search;
    Kiv_Obj *keyPtr;
    int done;

    ASSERT_EQ(KIV_OK, Kiv_ConvertToType(interp, d, &kivDictType));
    EXPECT_EQ(2, Size(d));
    EXPECT_EQ("3", Get(d, "a"));
    ASSERT_EQ(KIV_OK, Kiv_DictObjFirst(NULL, d, &search, &keyPtr, NULL,
	    &done));
    EXPECT_EQ(elems[0], keyPtr) << "the first key value is kept";
    // The search stops at its first pair, so it has to be ended by hand to give up its hold on the
    // dictionary.
    Kiv_DictObjDone(&search);
    EXPECT_EQ("a 1 b 2 a 3", Str(d));
}

TEST_F(DictObjTest, ListWithOddCountFails)
{
    Kiv_Obj *elems[] = {Kiv_NewStringObj("a", -1), Kiv_NewStringObj("1", -1),
	Kiv_NewStringObj("b", -1)};
    Obj d(Kiv_NewListObj(3, elems));

    EXPECT_EQ(KIV_ERROR, Kiv_ConvertToType(interp, d, &kivDictType));
    EXPECT_EQ("missing value to go with key", Result());
    EXPECT_EQ("KIV VALUE DICTIONARY", ErrorCode());
    // The value is still a list after the failure; an odd element count does not cost it its
    // former type.
    EXPECT_EQ(&kivListType, d.get()->typePtr);
}

TEST_F(DictObjTest, DictionaryWithoutStringBecomesListOfItsPairs)
{
    Obj d(Kiv_NewDictObj());
    Kiv_Obj *value = Kiv_NewStringObj("v w", -1);
    int objc;
    Kiv_Obj **objv;

    Put(d, "z", "1");
    // The fresh key can be passed without being held because "a" is not in the dictionary yet, so
    // the put stores this very value. Put holds its key since it also serves keys that are already
    // present.
    ASSERT_EQ(KIV_OK, Kiv_DictObjPut(NULL, d, Kiv_NewStringObj("a", -1),
	    value));
    ASSERT_EQ(KIV_OK, Kiv_ListObjGetElements(interp, d, &objc, &objv));
    ASSERT_EQ(4, objc);
    // z comes before a because the list follows insertion order, not sorted order.
    EXPECT_EQ("z", Str(objv[0]));
    EXPECT_EQ("a", Str(objv[2]));
    EXPECT_EQ(value, objv[3]);
}

/* ------------------------------------------------------------------------
 * The string form.
 */

TEST_F(DictObjTest, NewDictionaryIsEmptyWithoutStringForm)
{
    Obj d(Kiv_NewDictObj());

    EXPECT_EQ(&kivDictType, d.get()->typePtr);
    // Checked before Str, which would fill in the string form.
    EXPECT_EQ(NULL, d.get()->bytes);
    EXPECT_EQ(0, Size(d));
    EXPECT_EQ("", Str(d));
    EXPECT_EQ(&kivDictType, Kiv_GetObjType("dict"));
}

TEST_F(DictObjTest, StringFormQuotesKeysAndValues)
{
    // Words are braced where possible, but "a}b" has an unmatched brace and needs backslashes
    // instead. A leading # is quoted just in the first word of the text: "#x" becomes {#x}, while
    // "#y" and the later key "#z" stay bare.
    struct {
	std::vector<std::pair<const char *, const char *>> pairs;
	const char *text;
    } cases[] = {
	{{{"a", "1"}, {"b", "2"}}, "a 1 b 2"},
	{{{"k", ""}}, "k {}"},
	{{{"a b", "c"}, {"{", "a}b"}}, "{a b} c \\{ a\\}b"},
	{{{"#x", "#y"}, {"#z", "v"}}, "{#x} #y #z v"},
	{{{"x", "a]"}, {"y", "a\\"}}, "x a\\] y a\\\\"},
	{{{"$v", "[c]"}}, "{$v} {[c]}"},
    };
    for (auto &c : cases) {
	Obj d(Kiv_NewDictObj());
	for (auto &pair : c.pairs) {
	    Put(d, pair.first, pair.second);
	}
	EXPECT_EQ(c.text, Str(d));
    }
}

TEST_F(DictObjTest, StringFormRoundTrips)
{
    const char *parts[] = {
	"a b", "", "{", "}", "a}b", "\\", "x\\", "\"q", "$v", "[c]", "#h",
	"tab\there", "nl\nx", "{a b} c", "{}", " lead", "trail ", "\\{",
	"a\\\nb", "plain",
    };
    const int count = sizeof(parts) / sizeof(parts[0]);
    Obj d(Kiv_NewDictObj());

    for (int i = 0; i < count; i++) {
	// Each part is used once as a key and once as the value of the part before it, with the last
	// key wrapping round to the first part. The parts must stay distinct, or the size check
	// against count below would fail.
	Put(d, parts[i], parts[(i + 1) % count]);
    }
    // Building a new value from the text forces a real parse; duplicating d could carry over its
    // pairs without reading the text.
    Obj copy(Str(d));
    ASSERT_EQ(KIV_OK, Kiv_ConvertToType(interp, copy, &kivDictType))
	    << Result();
    EXPECT_EQ(Pairs(d), Pairs(copy));
    EXPECT_EQ(count, Size(copy));
}

/* ------------------------------------------------------------------------
 * Puts, removals and insertion order.
 */

TEST_F(DictObjTest, RemovedKeyPutAgainGoesToTheEnd)
{
    Obj d("a 1 b 2 c 3");
    Obj a("a");

    ASSERT_EQ(KIV_OK, Kiv_DictObjRemove(NULL, d, a));
    // A removal drops the string form, so the next Str is built from the remaining pairs instead
    // of returning the original text.
    EXPECT_EQ(NULL, d.get()->bytes);
    EXPECT_EQ("b 2 c 3", Str(d));
    // Removed and put again, a is appended at the end, whereas b below is still present and keeps
    // its place while its value changes. The result is b 5, c 3, a 4.
    Put(d, "a", "4");
    Put(d, "b", "5");
    EXPECT_EQ("b 5 c 3 a 4", Str(d));
    ASSERT_EQ(KIV_OK, Kiv_DictObjRemove(NULL, d, a));
    // Removing a key that is already gone succeeds and changes nothing.
    ASSERT_EQ(KIV_OK, Kiv_DictObjRemove(NULL, d, a));
    EXPECT_EQ("b 5 c 3", Str(d));
    Put(d, "c", "6");
    Obj b("b");
    ASSERT_EQ(KIV_OK, Kiv_DictObjRemove(NULL, d, b));
    ASSERT_EQ(KIV_OK, Kiv_DictObjRemove(NULL, d, Obj("c")));
    EXPECT_EQ(0, Size(d));
    EXPECT_EQ("", Str(d));
    // Putting into a dictionary emptied by removals checks that no link to a removed entry is left
    // in the order.
    Put(d, "z", "1");
    EXPECT_EQ("z 1", Str(d));
}

TEST_F(DictObjTest, ManyKeysKeepOrderThroughGrowthAndRemoval)
{
    Obj d(Kiv_NewDictObj());
    std::vector<std::string> expected;

    for (int i = 0; i < 1000; i++) {
	std::string key = "k" + std::to_string(i);
	Put(d, key.c_str(), "v");
    }
    // Removes the 500 even-numbered keys from the middle of the order as well as its front. The
    // 500 odd ones remain, and k0 put again joins them at the end, which makes 501.
    for (int i = 0; i < 1000; i += 2) {
	Obj key("k" + std::to_string(i));
	ASSERT_EQ(KIV_OK, Kiv_DictObjRemove(NULL, d, key));
    }
    for (int i = 1; i < 1000; i += 2) {
	expected.push_back("k" + std::to_string(i));
    }
    Put(d, "k0", "again");
    expected.push_back("k0");
    EXPECT_EQ(expected, Keys(d));
    EXPECT_EQ(501, Size(d));
}

TEST_F(DictObjTest, ReplacingAValueReleasesTheOldOne)
{
    Obj d(Kiv_NewDictObj());
    Obj key("k");
    Obj oldValue("old");

    ASSERT_EQ(KIV_OK, Kiv_DictObjPut(NULL, d, key, oldValue));
    // One reference belongs to the local holder and one to the dictionary. Putting the same value
    // again must take and release one, leaving 2; replacing it with "new" leaves just the local
    // holder's.
    EXPECT_EQ(2, oldValue.get()->refCount);
    ASSERT_EQ(KIV_OK, Kiv_DictObjPut(NULL, d, key, oldValue));
    EXPECT_EQ(2, oldValue.get()->refCount) << "a value put over itself";
    Put(d, "k", "new");
    EXPECT_EQ(1, oldValue.get()->refCount);
    EXPECT_EQ("new", Get(d, "k"));
}

TEST_F(DictObjTest, GetOfMissingKeyIsNotAnError)
{
    Obj d("a 1");
    Obj key("b");
    // Points at d first, so that NULL afterwards proves the call reported the key as missing.
    Kiv_Obj *valuePtr = d;

    EXPECT_EQ(KIV_OK, Kiv_DictObjGet(interp, d, key, &valuePtr));
    EXPECT_EQ(NULL, valuePtr);
}

TEST_F(DictObjTest, DuplicateIsIndependentAndKeepsOrder)
{
    Obj d("b 1 a 2");
    Obj copy(Kiv_DuplicateObj(d));

    Put(copy, "c", "3");
    Put(copy, "b", "9");
    // The original is checked after both a new key and a replaced value went into the copy, so
    // shared entries or shared order links would show here.
    EXPECT_EQ("b 1 a 2", Str(d));
    EXPECT_EQ(2, Size(d));
    EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), Keys(copy));
    EXPECT_EQ("b 9 a 2 c 3", Str(copy));
}

// Each level holds the sole reference to the one inside it, so dropping the outermost value frees
// all 100000 levels in a chain. One nested C call per level could exhaust the machine stack; the
// test passes by not crashing.
TEST_F(DictObjTest, DeeplyNestedDictionaryFreesWithoutRecursion)
{
    Kiv_Obj *inner = Kiv_NewDictObj();

    for (int i = 0; i < 100000; i++) {
	Kiv_Obj *outer = Kiv_NewDictObj();
	ASSERT_EQ(KIV_OK, Kiv_DictObjPut(NULL, outer,
		Kiv_NewStringObj("k", -1), inner));
	inner = outer;
    }
    // The outermost dictionary has no holder yet. Taking one reference and dropping it brings the
    // count to zero and starts the release.
    Kiv_IncrRefCount(inner);
    Kiv_DecrRefCount(inner);
}

/* ------------------------------------------------------------------------
 * Searches.
 */

TEST_F(DictObjTest, SearchOfEmptyDictionaryIsDoneAtOnce)
{
    Obj d(Kiv_NewDictObj());
    Kiv_DictSearch search;
    int done = 0;

    ASSERT_EQ(KIV_OK, Kiv_DictObjFirst(NULL, d, &search, NULL, NULL, &done));
    EXPECT_EQ(1, done);
    // Reset so that the 1 checked next has to come from Kiv_DictObjNext. Moving on from a finished
    // search, and ending it afterwards, are both allowed.
    done = 0;
    Kiv_DictObjNext(&search, NULL, NULL, &done);
    EXPECT_EQ(1, done);
    Kiv_DictObjDone(&search);
}

TEST_F(DictObjTest, SearchOfNonDictionaryFails)
{
    Obj d("{unbalanced");
    Kiv_DictSearch search;
    int done = 0;

    EXPECT_EQ(KIV_ERROR, Kiv_DictObjFirst(interp, d, &search, NULL, NULL,
	    &done));
    EXPECT_EQ("unmatched open brace in list", Result());
}

TEST_F(DictObjTest, SearchOutlivesTheValueItWalks)
{
    Kiv_Obj *d = Kiv_NewStringObj("a 1 b 2", -1);
    Kiv_DictSearch search;
    Kiv_Obj *keyPtr, *valuePtr;
    int done;

    Kiv_IncrRefCount(d);
    ASSERT_EQ(KIV_OK, Kiv_DictObjFirst(NULL, d, &search, &keyPtr, &valuePtr,
	    &done));
    // Drops the last outside reference in the middle of the walk. The search has its own hold on
    // the dictionary's record, so the key and value already returned, and the pairs still to come,
    // stay valid.
    Kiv_DecrRefCount(d);
    ASSERT_FALSE(done);
    EXPECT_EQ("a", Str(keyPtr));
    Kiv_DictObjNext(&search, &keyPtr, &valuePtr, &done);
    ASSERT_FALSE(done);
    EXPECT_EQ("2", Str(valuePtr));
    Kiv_DictObjNext(&search, &keyPtr, &valuePtr, &done);
    EXPECT_TRUE(done);
}

TEST_F(DictObjTest, SearchEndedEarlyReleasesTheRecord)
{
    Kiv_Obj *d = Kiv_NewStringObj("a 1 b 2", -1);
    Kiv_DictSearch search;
    int done;

    Kiv_IncrRefCount(d);
    ASSERT_EQ(KIV_OK, Kiv_DictObjFirst(NULL, d, &search, NULL, NULL, &done));
    Kiv_DecrRefCount(d);
    Kiv_DictObjDone(&search);
    // Ending a search twice must be harmless, and moving on after that must report done instead of
    // touching the released record. The first call left done at 0 since the dictionary has pairs,
    // so the final check sees a fresh answer.
    Kiv_DictObjDone(&search);
    Kiv_DictObjNext(&search, NULL, NULL, &done);
    EXPECT_TRUE(done);
}

TEST_F(DictObjTest, SearchSurvivesModificationOfACopy)
{
    Obj d("a 1 b 2");
    Kiv_DictSearch search;
    Kiv_Obj *keyPtr;
    int done;

    ASSERT_EQ(KIV_OK, Kiv_DictObjFirst(NULL, d, &search, &keyPtr, NULL,
	    &done));
    Obj copy(Kiv_DuplicateObj(d));
    Put(copy, "c", "3");
    // Removing a key that isn't there is not a modification, so the search stays valid; removing a
    // present key would stop the process at the next step. The put before it goes into the copy
    // and does not affect this search either.
    ASSERT_EQ(KIV_OK, Kiv_DictObjRemove(NULL, d, Obj("absent")));
    Kiv_DictObjNext(&search, &keyPtr, NULL, &done);
    ASSERT_FALSE(done);
    EXPECT_EQ("b", Str(keyPtr));
    Kiv_DictObjNext(&search, &keyPtr, NULL, &done);
    EXPECT_TRUE(done);
}

// Each modification really changes the dictionary: a new key, a present key removed, and a put by
// key path. The panic comes from the following Kiv_DictObjNext, not from the modification.
// EXPECT_DEATH runs its statement in a child process, so the test itself carries on.
TEST_F(DictObjTest, SearchAcrossModificationStopsTheProcess)
{
    // Takes a plain function pointer, so the lambdas passed in must not capture anything.
    auto modifyDuringSearch = [](void (*modify)(Kiv_Obj *)) {
	Obj d("a 1 b 2");
	Kiv_DictSearch search;
	int done;
	Kiv_DictObjFirst(NULL, d, &search, NULL, NULL, &done);
	modify(d);
	Kiv_DictObjNext(&search, NULL, NULL, &done);
    };
    EXPECT_DEATH(modifyDuringSearch([](Kiv_Obj *d) { Put(d, "c", "3"); }),
	    "concurrent dictionary modification and search");
    EXPECT_DEATH(modifyDuringSearch([](Kiv_Obj *d) {
	Kiv_DictObjRemove(NULL, d, Obj("a"));
    }), "concurrent dictionary modification and search");
    EXPECT_DEATH(modifyDuringSearch([](Kiv_Obj *d) {
	// One value serves as both the key and the value stored under it.
	Kiv_Obj *keys[] = {Kiv_NewStringObj("x", -1)};
	Kiv_DictObjPutKeyList(NULL, d, 1, keys, keys[0]);
    }), "concurrent dictionary modification and search");
}

/* ------------------------------------------------------------------------
 * Key paths.
 */

TEST_F(DictObjTest, PutKeyListCreatesMissingLevels)
{
    Obj d(Kiv_NewDictObj());
    Kiv_Obj *keys[] = {Kiv_NewStringObj("x", -1), Kiv_NewStringObj("y", -1)};
    // Holds the keys for the whole test, because the array has no references of its own and both
    // puts use them.
    Obj x(keys[0]), y(keys[1]);

    ASSERT_EQ(KIV_OK, Kiv_DictObjPutKeyList(interp, d, 2, keys,
	    Kiv_NewIntObj(1)));
    // Building the text here also gives the nested dictionary's value a string form. The second
    // put changes the inner level, so it has to drop the text at both levels or the old 1 would
    // reappear.
    EXPECT_EQ("x {y 1}", Str(d));
    ASSERT_EQ(KIV_OK, Kiv_DictObjPutKeyList(interp, d, 2, keys,
	    Kiv_NewIntObj(2)));
    EXPECT_EQ("x {y 2}", Str(d)) << "string forms up the path are dropped";
}

TEST_F(DictObjTest, PutKeyListCopiesASharedNestedDictionary)
{
    Obj d("a {b 1} c 2");
    Obj a("a"), b("b");
    Kiv_Obj *keys[] = {a, b};
    Kiv_Obj *nestedPtr;

    ASSERT_EQ(KIV_OK, Kiv_DictObjGet(NULL, d, a, &nestedPtr));
    // The extra reference makes the nested dictionary shared. The put must then change a copy and
    // store that under a, leaving this one at "b 1".
    Obj nested(nestedPtr);
    ASSERT_EQ(KIV_OK, Kiv_DictObjPutKeyList(interp, d, 2, keys,
	    Kiv_NewStringObj("new", -1)));
    EXPECT_EQ("b 1", Str(nested));
    EXPECT_EQ("1", Get(nested, "b"));
    EXPECT_EQ("a {b new} c 2", Str(d));
}

TEST_F(DictObjTest, PutKeyListThroughNonDictionaryFails)
{
    Obj d("a 1");
    Obj a("a"), b("b");
    Kiv_Obj *keys[] = {a, b};

    // Going down to a reaches the value 1, which as a list has a single element and so cannot
    // become a dictionary; that explains the message. The outer dictionary must come through
    // unchanged.
    EXPECT_EQ(KIV_ERROR, Kiv_DictObjPutKeyList(interp, d, 2, keys, a));
    EXPECT_EQ("missing value to go with key", Result());
    EXPECT_EQ("a 1", Str(d));
    EXPECT_EQ("1", Get(d, "a"));
}

TEST_F(DictObjTest, RemoveKeyListRemovesTheLastKey)
{
    Obj d("a {b 1 c 2} d 3");
    Obj a("a"), b("b"), z("z");
    Kiv_Obj *keys[] = {a, b};
    Kiv_Obj *absent[] = {a, z};

    ASSERT_EQ(KIV_OK, Kiv_DictObjRemoveKeyList(interp, d, 2, keys));
    EXPECT_EQ("a {c 2} d 3", Str(d));
    ASSERT_EQ(KIV_OK, Kiv_DictObjRemoveKeyList(interp, d, 2, absent));
    EXPECT_EQ("a {c 2} d 3", Str(d));
    // A path of one key uses just the first array entry, so a is removed together with its whole
    // nested dictionary.
    ASSERT_EQ(KIV_OK, Kiv_DictObjRemoveKeyList(interp, d, 1, keys));
    EXPECT_EQ("d 3", Str(d));
}

// A key missing on the way to the last one is an error, while a missing last key is not. In the
// second case a is found, but its dictionary {b 1} has no "q r", so that key is named and s is
// never looked up. The error code is a list, hence the braces around "q r".
TEST_F(DictObjTest, MissingIntermediateKeyIsNamedInTheError)
{
    struct {
	const char *dict;
	std::vector<const char *> path;
	const char *message;
	const char *errorCode;
    } cases[] = {
	{"a 1", {"x", "y"}, "key \"x\" not known in dictionary",
	    "KIV LOOKUP DICT x"},
	{"a {b 1}", {"a", "q r", "s"}, "key \"q r\" not known in dictionary",
	    "KIV LOOKUP DICT {q r}"},
    };
    for (auto &c : cases) {
	Obj d(c.dict);
	std::vector<Kiv_Obj *> keys;
	for (const char *key : c.path) {
	    keys.push_back(Kiv_NewStringObj(key, -1));
	    // The vector stores bare pointers, so the references are taken by hand here and given back
	    // at the end of each case.
	    Kiv_IncrRefCount(keys.back());
	}
	EXPECT_EQ(KIV_ERROR, Kiv_DictObjRemoveKeyList(interp, d,
		static_cast<int>(keys.size()), keys.data()));
	EXPECT_EQ(c.message, Result());
	EXPECT_EQ(c.errorCode, ErrorCode());
	EXPECT_EQ(c.dict, Str(d));
	for (Kiv_Obj *key : keys) {
	    Kiv_DecrRefCount(key);
	}
    }
}

TEST_F(DictObjTest, TracePathInReadMode)
{
    Obj d("a {b {c 5}}");
    Obj a("a"), b("b"), z("z");
    Kiv_Obj *path[] = {a, b};
    Kiv_Obj *badPath[] = {a, z};

    Kiv_Obj *innerPtr = KivTraceDictPath(interp, d, 2, path, DICT_PATH_READ);
    ASSERT_NE(nullptr, innerPtr);
    EXPECT_EQ("5", Get(innerPtr, "c"));
    // An empty path returns the starting value itself, not a copy.
    EXPECT_EQ(d.get(), KivTraceDictPath(interp, d, 0, path, DICT_PATH_READ));

    EXPECT_EQ(nullptr, KivTraceDictPath(interp, d, 2, badPath,
	    DICT_PATH_READ));
    EXPECT_EQ("key \"z\" not known in dictionary", Result());
    EXPECT_EQ("KIV LOOKUP DICT z", ErrorCode());
    EXPECT_EQ("a {b {c 5}}", Str(d));
}

// Exists mode has two ways to say no: DICT_PATH_NON_EXISTENT for a key that is missing, and a null
// pointer for a value that is not a dictionary. Callers must tell them apart before using the
// returned pointer.
TEST_F(DictObjTest, TracePathInExistsMode)
{
    Obj d("a 1 n {m 2}");
    Obj a("a"), n("n"), z("z");
    Kiv_Obj *missing[] = {n, z};
    Kiv_Obj *notDict[] = {a};
    Kiv_Obj *present[] = {n};

    EXPECT_EQ(DICT_PATH_NON_EXISTENT, KivTraceDictPath(interp, d, 2, missing,
	    DICT_PATH_EXISTS));
    EXPECT_EQ(nullptr, KivTraceDictPath(interp, d, 1, notDict,
	    DICT_PATH_EXISTS)) << "the value 1 is not a dictionary";
    Kiv_Obj *innerPtr = KivTraceDictPath(interp, d, 1, present,
	    DICT_PATH_EXISTS);
    ASSERT_NE(nullptr, innerPtr);
    EXPECT_EQ("2", Get(innerPtr, "m"));

    Obj notADict("notadict");
    // Even with no keys to follow, the starting value must convert to a dictionary; "notadict" is
    // one word without a value, so it fails.
    EXPECT_EQ(nullptr, KivTraceDictPath(interp, notADict, 0, present,
	    DICT_PATH_EXISTS));
}

TEST_F(DictObjTest, TracePathInCreateModeAddsEmptyLevels)
{
    Obj d("a 1");
    Obj p("p"), q("q");
    Kiv_Obj *path[] = {p, q};

    Kiv_Obj *innerPtr = KivTraceDictPath(interp, d, 2, path,
	    DICT_PATH_CREATE);
    ASSERT_NE(nullptr, innerPtr);
    EXPECT_EQ(0, Size(innerPtr));
    // Any text d still has predates the added levels. Dropping it makes Str build the form from
    // the pairs, where p holds q and q holds the empty dictionary.
    Kiv_InvalidateStringRep(d);
    EXPECT_EQ("a 1 p {q {}}", Str(d));
}

/* ------------------------------------------------------------------------
 * Misuse.
 */

TEST_F(DictObjTest, ModifyingASharedValueStopsTheProcess)
{
    Obj d("a 1");
    // A second holder of the same value is what makes it shared. Changing it in place would change
    // it for both, so each modifying call panics instead of returning an error.
    Obj other(d.get());
    Obj a("a");
    Kiv_Obj *keys[] = {a};

    EXPECT_DEATH(Kiv_DictObjPut(NULL, d, a, a),
	    "Kiv_DictObjPut called with shared object");
    EXPECT_DEATH(Kiv_DictObjRemove(NULL, d, a),
	    "Kiv_DictObjRemove called with shared object");
    EXPECT_DEATH(Kiv_DictObjPutKeyList(NULL, d, 1, keys, a),
	    "Kiv_DictObjPutKeyList called with shared object");
    EXPECT_DEATH(Kiv_DictObjRemoveKeyList(NULL, d, 1, keys),
	    "Kiv_DictObjRemoveKeyList called with shared object");
}

TEST_F(DictObjTest, EmptyKeyListStopsTheProcess)
{
    // Here d has a single holder, so the calls pass the check for shared values and reach the one
    // for an empty path.
    Obj d("a 1");
    Obj a("a");
    Kiv_Obj *keys[] = {a};

    EXPECT_DEATH(Kiv_DictObjPutKeyList(NULL, d, 0, keys, a),
	    "Kiv_DictObjPutKeyList called with empty key list");
    EXPECT_DEATH(Kiv_DictObjRemoveKeyList(NULL, d, 0, keys),
	    "Kiv_DictObjRemoveKeyList called with empty key list");
}

}  // namespace
