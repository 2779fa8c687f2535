/*
 * binaryTest.cpp --
 *
 *	Tests of binary data: the "bytearray" value type (creation, lengths,
 *	the growth of appends, conversion to and from strings, duplication,
 *	the panics on misuse), the way string operations keep pure byte
 *	arrays as bytes, and the engines of `binary format`, `binary scan`
 *	and `binary encode` / `binary decode` with hex, base64 and uuencode,
 *	called directly with argument vectors.
 */

#include "kivInt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/*
 * Obj --
 *
 *	Holds one reference on a value for the length of a scope.
 */

class Obj {
  public:
    // Takes one reference. A value fresh from a Kiv_New call has a count of 0, so this makes it 1
    // and the destructor's release frees it. A value that is already held simply gains a second
    // holder.
    explicit Obj(Kiv_Obj *objPtr) : ptr(objPtr) { Kiv_IncrRefCount(ptr); }
    // The text constructors are deliberately not explicit, so a test can name a value with a plain
    // literal. A length of -1 means up to the terminating NUL; the std::string form passes its
    // size and so can carry embedded NUL bytes.
    Obj(const char *text) : Obj(Kiv_NewStringObj(text, -1)) {}
    Obj(const std::string &text)
	: Obj(Kiv_NewStringObj(text.data(), (int) text.size())) {}
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would then release one reference twice.
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() { Kiv_DecrRefCount(ptr); }
    // Lets an Obj stand wherever the library wants a Kiv_Obj pointer. The pointer is borrowed: it
    // is good only while this holder or another reference keeps the value alive.
    operator Kiv_Obj *() const { return ptr; }
    Kiv_Obj *operator->() const { return ptr; }

  private:
    Kiv_Obj *ptr;
};

// Asking for the string makes the value generate and keep its string form, so a byte array stops
// being pure after this call. Tests that check purity must do so first. The explicit length keeps
// embedded NUL bytes in the copy.
std::string
Str(Kiv_Obj *objPtr)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);

    return std::string(bytes, length);
}

// Converts the value to the bytearray type if it has another type, and so changes typePtr as a
// side effect. An existing string form is kept, and none is generated.
std::string
Bytes(Kiv_Obj *objPtr)
{
    int length;
    const unsigned char *bytes = Kiv_GetByteArrayFromObj(objPtr, &length);

    return std::string((const char *) bytes, length);
}

// The result has no reference yet. Put it in an Obj or hand it to CallObjs, otherwise it is
// leaked. For data with a zero byte the caller must build the std::string with a length, as a bare
// literal would end at the first NUL.
Kiv_Obj *
NewBytes(const std::string &bytes)
{
    return Kiv_NewByteArrayObj((const unsigned char *) bytes.data(),
	    (int) bytes.size());
}

/*
 * Latin1 --
 *
 *	The internal UTF-8 text whose characters have the codes of the given
 *	bytes (so "\xff" becomes the character U+00FF).
 */

std::string
Latin1(const std::string &bytes)
{
    // The loop variable has to be unsigned: as a signed char, byte 0xFF would reach the encoder as
    // -1 rather than 255. The buffer is not terminated, so the returned length decides how much is
    // appended. Byte 0x80 gives C2 80, and 0 gives the two bytes C0 80.
    std::string text;
    char buf[KIV_UTF_MAX];

    for (unsigned char c : bytes) {
	text.append(buf, Kiv_UniCharToUtf(c, buf));
    }
    return text;
}

/*
 * The leading fields of the type's internal record, read to check the
 * allocation rules, which are not otherwise visible.
 */

struct ByteArrayView {
    // Must stay the same in order and type as the first two fields of the record behind ptr1; if
    // that record changes, this view has to change with it.
    int used;
    int allocated;
};

// Returns a reference into the live record. An operation that resizes the value may move the
// record, which is why the tests call View again after each change instead of keeping the
// reference.
const ByteArrayView &
View(Kiv_Obj *objPtr)
{
    EXPECT_EQ(objPtr->typePtr, &kivByteArrayType);
    return *(const ByteArrayView *) objPtr->internalRep.twoPtrValue.ptr1;
}

// The 256 byte values in rising order. The counter is an int because a byte-sized one would wrap
// before reaching 256 and the loop would not end.
std::string
AllBytes()
{
    std::string bytes;

    for (int i = 0; i < 256; i++) {
	bytes += (char) i;
    }
    return bytes;
}

/* ------------------------------------------------------------------------
 * The value type.
 */

TEST(ByteArrayTest, NewByteArrayCopiesBytesWithoutStringForm)
{
    unsigned char data[] = {0, 1, 0x80, 0xFF};
    Obj b(Kiv_NewByteArrayObj(data, 4));

    // Changing the source after creation proves that the bytes were copied: the value must still
    // begin with 0. The debug variant below then sees the changed data, 09 01.
    data[0] = 9;
    EXPECT_EQ(1, b->refCount);
    EXPECT_EQ(nullptr, b->bytes);
    EXPECT_TRUE(KivIsPureByteArray(b));
    EXPECT_EQ(4, View(b).used);
    EXPECT_EQ(4, View(b).allocated);
    EXPECT_EQ(std::string("\0\1\x80\xff", 4), Bytes(b));

    Obj d(Kiv_DbNewByteArrayObj(data, 2, __FILE__, __LINE__));
    EXPECT_EQ(std::string("\x09\1", 2), Bytes(d));
}

TEST(ByteArrayTest, NegativeOrMissingLengthsCountAsZero)
{
    // A negative length of -5 gives an empty value. A null source is different: with length 3 the
    // value still reports 3 bytes, and just the length is checked, not what the bytes hold.
    Obj negative(Kiv_NewByteArrayObj((const unsigned char *) "abc", -5));
    Obj none(Kiv_NewByteArrayObj(NULL, 3));
    int length = -1;

    Kiv_GetByteArrayFromObj(negative, &length);
    EXPECT_EQ(0, length);
    Kiv_GetByteArrayFromObj(none, &length);
    EXPECT_EQ(3, length);
    EXPECT_EQ("", Str(negative));
}

TEST(ByteArrayTest, StringFormWritesEachByteAsItsCharacter)
{
    Obj ascii(NewBytes("plain text"));
    Obj binary(NewBytes(std::string("a\0\x80\xff", 4)));

    EXPECT_EQ("plain text", Str(ascii));
    EXPECT_EQ(std::string("a\xC0\x80\xC2\x80\xC3\xBF"), Str(binary));
    // One byte for "a", then two each for 0, 0x80 and 0xFF, makes 7. The string length therefore
    // differs from the 4 bytes of data.
    EXPECT_EQ(7, binary->length);
    EXPECT_EQ(&kivByteArrayType, binary->typePtr);
    // Pure means more than having the bytearray type: the value must also have no string form. The
    // type is still bytearray here, but Str has just generated the string.
    EXPECT_FALSE(KivIsPureByteArray(binary));
}

TEST(ByteArrayTest, EveryByteRoundTripsThroughItsString)
{
    Obj bytes(NewBytes(AllBytes()));
    // Copies the generated string into a separate value, so the bytes have to be recovered from
    // text alone. Codes 1 to 127 take one byte and the other 129 take two, 385 bytes of text for
    // 256 characters.
    Obj text(Str(bytes));

    EXPECT_EQ(Latin1(AllBytes()), Str(text));
    EXPECT_EQ(AllBytes(), Bytes(text));
    EXPECT_EQ(256, Kiv_GetCharLength(text));
}

TEST(ByteArrayTest, ConversionFromStringKeepsLowByteAndStringForm)
{
    // Each character keeps just the low eight bits of its code, so U+20AC becomes AC and U+0100
    // becomes 00. The conversion loses information, yet the value can still show its old text
    // because the string form stays.
    struct Case {
	const char *text;
	std::string bytes;
    } cases[] = {
	{"abc", "abc"},
	{"a\xC0\x80z", std::string("a\0z", 3)},		/* encoded NUL */
	{"\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},		/* U+00E9 */
	{"\xC4\x80", std::string("\0", 1)},		/* U+0100 */
	{"\xE2\x82\xAC", "\xAC"},			/* U+20AC */
	{"\xEF\xBF\xBF!", "\xFF!"},			/* U+FFFF */
	{"", ""},
    };

    for (const Case &c : cases) {
	Obj v(c.text);

	EXPECT_EQ(c.bytes, Bytes(v)) << c.text;
	EXPECT_EQ(&kivByteArrayType, v->typePtr);
	EXPECT_EQ(c.text, Str(v)) << "string form kept";
	// Space is reserved for the length of the text in bytes, not for the number of characters. The
	// three bytes E2 82 AC reserve 3 although one byte is used. The strlen call works because NUL
	// is written as C0 80 in these texts.
	EXPECT_EQ((int) strlen(c.text), View(v).allocated);
    }
}

TEST(ByteArrayTest, ConvertToTypeNeverFails)
{
    Obj v("\xE4\xB8\xAD");				/* U+4E2D */

    // No interpreter is passed, since no error message can be needed: a character above 255 is cut
    // to its low byte, here 4E2D to 2D.
    EXPECT_EQ(KIV_OK, Kiv_ConvertToType(NULL, v, &kivByteArrayType));
    EXPECT_EQ("\x2D", Bytes(v));
}

TEST(ByteArrayTest, DuplicateHoldsExactlyTheUsedBytes)
{
    Obj b(NewBytes("abcdef"));
    // Shrinking changes the used count but keeps the block, so the original goes on with 6
    // allocated while the duplicate gets a block of exactly 2.
    Kiv_SetByteArrayLength(b, 2);
    Obj copy(Kiv_DuplicateObj(b));

    EXPECT_EQ(2, View(copy).used);
    EXPECT_EQ(2, View(copy).allocated);
    EXPECT_EQ(6, View(b).allocated);
    // Writing through the duplicate's pointer shows that the two values have separate storage;
    // with a shared block the original would also read "Xb".
    Kiv_GetByteArrayFromObj(copy, NULL)[0] = 'X';
    EXPECT_EQ("ab", Bytes(b));
    EXPECT_EQ("Xb", Bytes(copy));
}

TEST(ByteArrayTest, SetByteArrayLengthGrowsExactlyAndDropsString)
{
    Obj v("hello");
    // Converting "hello" reserves 5 bytes, and cutting to 3 leaves that reservation in place. The
    // string form must go because it would still say "hello" while the bytes say "hel".
    unsigned char *bytes = Kiv_SetByteArrayLength(v, 3);

    EXPECT_EQ(nullptr, v->bytes);
    EXPECT_EQ(3, View(v).used);
    EXPECT_EQ(5, View(v).allocated);
    EXPECT_EQ("hel", std::string((char *) bytes, 3));

    // Growth here is to exactly the requested 9, unlike the doubling done by appends. The old
    // bytes are kept; the six new ones are not checked, so callers should fill them. The returned
    // pointer replaces the earlier one, as the block may have moved.
    bytes = Kiv_SetByteArrayLength(v, 9);
    EXPECT_EQ(9, View(v).allocated);
    EXPECT_EQ("hel", std::string((char *) bytes, 3));
    bytes = Kiv_SetByteArrayLength(v, -4);
    EXPECT_EQ(0, View(v).used);
    EXPECT_EQ("", Str(v));
}

TEST(ByteArrayTest, SetByteArrayObjReplacesEveryForm)
{
    // Starting from an integer shows that both the old internal form and the old string are
    // replaced, with no trace of 42 in either reading.
    Obj v(Kiv_NewIntObj(42));

    Kiv_SetByteArrayObj(v, (const unsigned char *) "xyz", 3);
    EXPECT_EQ(nullptr, v->bytes);
    EXPECT_EQ("xyz", Bytes(v));
    EXPECT_EQ("xyz", Str(v));
}

// The source may lie inside the value being replaced, either in its byte block or in its string
// form. Releasing the old storage before copying would read freed memory. Offset 2 with length 3
// gives "cde", and offset 3 of "uvwxyz" gives "xyz".
TEST(ByteArrayTest, SetByteArrayObjMayCopyFromItsOwnBytes)
{
    Obj v(NewBytes("abcdef"));
    unsigned char *own = Kiv_GetByteArrayFromObj(v, NULL);

    Kiv_SetByteArrayObj(v, own + 2, 3);
    EXPECT_EQ("cde", Bytes(v));

    Obj s("uvwxyz");
    Kiv_SetByteArrayObj(s, (const unsigned char *) s->bytes + 3, 3);
    EXPECT_EQ("xyz", Bytes(s));
}

TEST(ByteArrayTest, AppendGrowsByDoubling)
{
    // Starts with nothing allocated, so the first append of 3 reserves 3 + 1 = 4. The fourth byte
    // then fits. Nine more need 13, and 4 is doubled to 8 and then to 16.
    Obj v(Kiv_NewByteArrayObj(NULL, 0));

    KivAppendBytesToByteArray(v, (const unsigned char *) "abc", 3);
    EXPECT_EQ(4, View(v).allocated) << "nothing allocated: length + 1";
    KivAppendBytesToByteArray(v, (const unsigned char *) "d", 1);
    EXPECT_EQ(4, View(v).allocated);
    KivAppendBytesToByteArray(v, (const unsigned char *) "efghijklm", 9);
    EXPECT_EQ(16, View(v).allocated) << "4 doubled until it holds 13";
    EXPECT_EQ(13, View(v).used);
    EXPECT_EQ("abcdefghijklm", Bytes(v));
}

TEST(ByteArrayTest, AppendOfNothingKeepsStringForm)
{
    Obj v("text");

    // Appending zero bytes changes nothing, so the string form may stay. The one-byte append that
    // follows must drop it, or Str would go on returning "text".
    KivAppendBytesToByteArray(v, (const unsigned char *) "", 0);
    EXPECT_NE(nullptr, v->bytes);
    EXPECT_EQ("text", Str(v));
    KivAppendBytesToByteArray(v, (const unsigned char *) "!", 1);
    EXPECT_EQ(nullptr, v->bytes);
    EXPECT_EQ("text!", Str(v));
}

// The source pointer refers to the block that the append has to enlarge, so the append must still
// find the bytes if the block moves. The pointer is fetched again before the second append because
// the first may have made it stale; offset 18 of 20 bytes is the final "89".
TEST(ByteArrayTest, AppendOfItsOwnBytesSurvivesGrowth)
{
    Obj v(NewBytes("0123456789"));
    const unsigned char *own = Kiv_GetByteArrayFromObj(v, NULL);

    KivAppendBytesToByteArray(v, own, 10);
    EXPECT_EQ("01234567890123456789", Bytes(v));
    own = Kiv_GetByteArrayFromObj(v, NULL);
    KivAppendBytesToByteArray(v, own + 18, 2);
    EXPECT_EQ("0123456789012345678989", Bytes(v));
}

TEST(ByteArrayTest, SharedValuesAndNegativeAppendsStopTheProcess)
{
    Obj v(NewBytes("ab"));
    // The second reference makes the value shared, which these three calls refuse because another
    // holder would see the change. Death tests run the statement in a child process, so the value
    // in this process is untouched.
    Kiv_IncrRefCount(v);

    EXPECT_DEATH(Kiv_SetByteArrayObj(v, NULL, 1),
	    "Kiv_SetByteArrayObj called with shared object");
    EXPECT_DEATH(Kiv_SetByteArrayLength(v, 1),
	    "Kiv_SetByteArrayLength called with shared object");
    EXPECT_DEATH(KivAppendBytesToByteArray(v, NULL, 0),
	    "KivAppendBytesToByteArray called with shared object");
    // The extra reference must go before the last check; otherwise the panic about a shared object
    // would come first and hide the one about the negative length.
    Kiv_DecrRefCount(v);
    EXPECT_DEATH(KivAppendBytesToByteArray(v, NULL, -1),
	    "KivAppendBytesToByteArray must be called with definite number "
	    "of bytes to append");
}

TEST(ByteArrayTest, RegisteredUnderItsName)
{
    Kiv_Interp *interp = Kiv_CreateInterp();

    // Compares addresses: the lookup by name has to return the very record that typePtr is
    // compared with elsewhere in these tests.
    EXPECT_EQ(&kivByteArrayType, Kiv_GetObjType("bytearray"));
    Kiv_DeleteInterp(interp);
}

/* ------------------------------------------------------------------------
 * Pure byte arrays in string operations.
 */

TEST(PureByteArrayTest, CharLengthCountsBytesAndKeepsTheForm)
{
    Obj b(NewBytes(std::string("\xff\xfe\0z", 4)));

    // The length can be taken from the byte count directly. Generating a string just to count
    // characters would cost the value its pure form, which the next check would notice.
    EXPECT_EQ(4, Kiv_GetCharLength(b));
    EXPECT_TRUE(KivIsPureByteArray(b));

    Obj s(Latin1("\xff\xfe"));
    EXPECT_EQ(2, Kiv_GetCharLength(s));
}

TEST(PureByteArrayTest, AppendJoinsPureByteArraysAsBytes)
{
    Obj target(NewBytes("\x01\xff"));
    Obj tail(NewBytes("\x80"));

    Kiv_AppendObjToObj(target, tail);
    EXPECT_TRUE(KivIsPureByteArray(target));
    EXPECT_EQ("\x01\xff\x80", Bytes(target));

    // Source and target are the same value here. The append must use the length from before the
    // growth, 3, and end with 6 bytes.
    Kiv_AppendObjToObj(target, target);
    EXPECT_TRUE(KivIsPureByteArray(target));
    EXPECT_EQ("\x01\xff\x80\x01\xff\x80", Bytes(target));
}

TEST(PureByteArrayTest, AppendToEmptyValueGivesByteArray)
{
    // A new empty value is not a byte array, but it has no text worth keeping, so the result can
    // take over the pure byte form of the tail.
    Obj target(Kiv_NewObj());
    Obj tail(NewBytes("\xC0"));

    Kiv_AppendObjToObj(target, tail);
    EXPECT_TRUE(KivIsPureByteArray(target));
    EXPECT_EQ("\xC0", Bytes(target));
}

TEST(PureByteArrayTest, AppendWithAStringFormGoesThroughText)
{
    Obj target(NewBytes("\xe9"));
    Obj text("x\xE2\x82\xAC");
    Obj tail(NewBytes("\xff"));
    (void) Kiv_GetString(tail);

    // The text holds a character above 255, which no byte can represent, so the target is turned
    // into text first: byte E9 becomes the character written C3 A9.
    Kiv_AppendObjToObj(target, text);
    EXPECT_EQ(&kivStringType, target->typePtr);
    EXPECT_EQ("\xC3\xA9x\xE2\x82\xAC", Str(target));

    // The tail still has the bytearray type, but Kiv_GetString gave it a string form above. That
    // alone sends the append through text, and FF arrives as C3 BF.
    Obj other(NewBytes("a"));
    Kiv_AppendObjToObj(other, tail);
    EXPECT_FALSE(KivIsPureByteArray(other));
    EXPECT_EQ("a\xC3\xBF", Str(other));
}

TEST(PureByteArrayTest, ReverseIsByteWise)
{
    Obj b(NewBytes(std::string("\x01\0\xff\x80", 4)));

    // With a single reference the value is reversed in place and the same pointer comes back.
    // Callers must not assume that the result is a new value.
    Kiv_Obj *same = KivStringObjReverse(b);
    EXPECT_EQ((Kiv_Obj *) b, same);
    EXPECT_TRUE(KivIsPureByteArray(b));
    EXPECT_EQ(std::string("\x80\xff\0\x01", 4), Bytes(b));

    // The extra reference makes the value shared, so the reversal has to build a new one and leave
    // this one as it is. It is dropped again as soon as the result is held.
    Kiv_IncrRefCount(b);
    Obj reversed(KivStringObjReverse(b));
    Kiv_DecrRefCount(b);
    EXPECT_NE((Kiv_Obj *) b, (Kiv_Obj *) reversed);
    EXPECT_TRUE(KivIsPureByteArray(reversed));
    EXPECT_EQ(std::string("\x01\0\xff\x80", 4), Bytes(reversed));
    EXPECT_EQ(std::string("\x80\xff\0\x01", 4), Bytes(b));
}

TEST(PureByteArrayTest, MatchUsesBytesForCaseSensitiveMatching)
{
    Obj data(NewBytes("\xff\x80tail"));
    // The "?" has to match the single byte 0x80. Matching by bytes converts the pattern to the
    // bytearray type, while the data stays pure because no string is generated for it.
    Obj pattern(Latin1("\xff?t*"));
    Obj wrong(Latin1("\xfe*"));

    EXPECT_TRUE(KivStringMatchObj(data, pattern, 0));
    EXPECT_EQ(&kivByteArrayType, pattern->typePtr);
    EXPECT_TRUE(KivIsPureByteArray(data));
    EXPECT_FALSE(KivStringMatchObj(data, wrong, 0));

    // A nonzero last argument ignores case, so "TAIL" matches "tail". The form of the values is
    // not checked after this, as the promise about bytes covers case-sensitive matching.
    Obj upper(Latin1("\xff\x80TAIL"));
    EXPECT_TRUE(KivStringMatchObj(data, upper, 1));
}

/* ------------------------------------------------------------------------
 * The binary command engines.
 */

class BinaryTest : public ::testing::Test {
  protected:
    // The framework builds a new fixture for each test, so variables and results do not pass from
    // one test to the next. Within one test they do: calls in a loop share this interpreter and
    // its variables.
    void SetUp() override { interp = Kiv_CreateInterp(); }
    void TearDown() override { Kiv_DeleteInterp(interp); }

    /*
     * Calls a command procedure as the dispatcher does: an empty result
     * on entry, the words held for the length of the call. Words are
     * internal UTF-8 text.
     */

    int Call(Kiv_ObjCmdProc *proc, const char *name,
	    std::vector<std::string> words)
    {
	std::vector<Kiv_Obj *> objv;

	// The whole command prefix is a single word, so the arguments start at index 1. The usage
	// messages show this word, which is why "binary format" must be spelled out in full.
	objv.push_back(Kiv_NewStringObj(name, -1));
	for (const std::string &word : words) {
	    objv.push_back(Kiv_NewStringObj(word.data(), (int) word.size()));
	}
	return CallObjs(proc, objv);
    }

    // Consumes the words: fresh values arrive with a count of 0, are raised to 1 for the call and
    // freed after it. A value listed twice simply gets two references. Whatever the command stores
    // in a variable or a result must have a reference of its own to outlive this.
    int CallObjs(Kiv_ObjCmdProc *proc, std::vector<Kiv_Obj *> objv)
    {
	for (Kiv_Obj *objPtr : objv) {
	    Kiv_IncrRefCount(objPtr);
	}
	// Without this, the result or message of an earlier call could be mistaken for the outcome of
	// this one.
	Kiv_ResetResult(interp);
	int code = proc(NULL, interp, (int) objv.size(), objv.data());
	for (Kiv_Obj *objPtr : objv) {
	    Kiv_DecrRefCount(objPtr);
	}
	return code;
    }

    int Format(std::vector<std::string> words)
    {
	return Call(KivBinaryFormatCmd, "binary format", words);
    }

    int Scan(const std::string &data, const std::string &format,
	    std::vector<std::string> vars)
    {
	// The data goes in as a pure byte array, not as text, so bytes above 0x7F need no encoding by
	// the caller. Format and variable names are read up to their NUL and cannot contain one.
	std::vector<Kiv_Obj *> objv = {Kiv_NewStringObj("binary scan", -1),
		NewBytes(data), Kiv_NewStringObj(format.c_str(), -1)};

	for (const std::string &var : vars) {
	    objv.push_back(Kiv_NewStringObj(var.c_str(), -1));
	}
	return CallObjs(KivBinaryScanCmd, objv);
    }

    // Str gives the result object a string form, so read the purity of a result before calling
    // this. ResultBytes leaves purity alone when the result is already a byte array.
    std::string Result() { return Str(Kiv_GetObjResult(interp)); }
    std::string ResultBytes() { return Bytes(Kiv_GetObjResult(interp)); }

    std::string Var(const char *name)
    {
	// Reading with flags of 0 leaves no message in the interpreter, and an unset variable comes
	// back as the marker text, which tests compare like a normal value.
	Kiv_Obj *valuePtr = Kiv_GetVar2Ex(interp, name, NULL, 0);

	return valuePtr == NULL ? "<unset>" : Str(valuePtr);
    }

    std::string ErrorCode()
    {
	// Reads the state that the last command left, so call it directly after the failing call. The
	// dictionary owns the code it returns; Str copies the text before the options value is
	// released at the end of the scope.
	Obj options(Kiv_GetReturnOptions(interp, KIV_ERROR));
	Obj key("-errorcode");
	Kiv_Obj *codePtr;

	EXPECT_EQ(KIV_OK, Kiv_DictObjGet(NULL, options, key, &codePtr));
	return codePtr == NULL ? "<none>" : Str(codePtr);
    }

    Kiv_Interp *interp;
};

/*
 * Host-order bytes of a value, for the machine-order field types.
 */

template <typename T>
std::string
HostBytes(T value)
{
    // Copies the value's own memory, so T must be a plain number type. The expected bytes then
    // follow the machine that runs the test.
    return std::string((const char *) &value, sizeof(value));
}

/* ------------------------------------------------------------------------
 * binary format
 */

TEST_F(BinaryTest, FormatFieldTypes)
{
    // Lower-case b and h fill each byte from its low end, upper-case from its high end: "11100" is
    // 07 for b and E0 for B, and "a1b" is 1A 0B for h and A1 B0 for H. A count beyond the digits
    // pads with zeros, so B20 fills three bytes and H5 with "ff" gives FF 00 00.
    struct Case {
	// The first word is the format, the rest its arguments. A number field without a count takes
	// its argument as one integer; with a count it takes a list, and surplus elements are ignored,
	// so c2 with "1 2 3" writes 01 02.
	std::vector<std::string> words;
	// Integers keep their low bits: 0x12345 as s becomes 45 23. Single floats that are too large,
	// infinities included, are held to the largest finite value, 7F 7F FF FF for R, whereas
	// doubles keep Inf as 7F F0 and zeros.
	std::string bytes;
    } cases[] = {
	{{"a5", "abc"}, std::string("abc\0\0", 5)},
	{{"A5", "abc"}, "abc  "},
	{{"a2", "abc"}, "ab"},
	{{"a*", "abc"}, "abc"},
	{{"a", "abc"}, "a"},
	{{"a*", Latin1("\xff\x80")}, "\xff\x80"},
	{{"a2", "\xC4\x80z"}, std::string("\0z", 2)},
	{{"b5", "11100"}, "\x07"},
	{{"B5", "11100"}, "\xE0"},
	{{"b*", "1000000001"}, "\x01\x02"},
	{{"B20", "1"}, std::string("\x80\0\0", 3)},
	{{"B", "1"}, "\x80"},
	{{"h3", "a1b"}, "\x1A\x0B"},
	{{"H3", "a1b"}, "\xA1\xB0"},
	{{"H*", "DEADbeef"}, "\xDE\xAD\xBE\xEF"},
	{{"h*", "0f1"}, std::string("\xF0\x01", 2)},
	{{"H5", "ff"}, std::string("\xFF\0\0", 3)},
	{{"c", "65"}, "A"},
	{{"c", "256"}, std::string("\0", 1)},
	{{"c", "-1"}, "\xFF"},
	{{"cu", "255"}, "\xFF"},
	{{"c2", "1 2 3"}, "\x01\x02"},
	{{"c*", "1 2 3"}, "\x01\x02\x03"},
	{{"c1", "7"}, "\x07"},
	{{"s", "0x12345"}, "\x45\x23"},
	{{"S", "0x12345"}, "\x23\x45"},
	{{"s", "-32768"}, std::string("\0\x80", 2)},
	{{"S", "65535"}, "\xFF\xFF"},
	{{"s2", "1 2 3"}, std::string("\x01\0\x02\0", 4)},
	{{"i", "-1"}, "\xFF\xFF\xFF\xFF"},
	{{"i", "0x01020304"}, "\x04\x03\x02\x01"},
	{{"I", "0x01020304"}, "\x01\x02\x03\x04"},
	{{"I", "4294967295"}, "\xFF\xFF\xFF\xFF"},
	{{"i", "2147483648"}, std::string("\0\0\0\x80", 4)},
	{{"I", "0x123456789"}, "\x23\x45\x67\x89"},
	{{"w", "0x0102030405060708"}, "\x08\x07\x06\x05\x04\x03\x02\x01"},
	{{"W", "0x0102030405060708"}, "\x01\x02\x03\x04\x05\x06\x07\x08"},
	{{"W", "-2"}, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"},
	{{"W", "-9223372036854775808"}, std::string("\x80\0\0\0\0\0\0\0", 8)},
	{{"w", "18446744073709551615"}, std::string(8, '\xFF')},
	{{"R", "1.5"}, std::string("\x3F\xC0\0\0", 4)},
	{{"r", "1.5"}, std::string("\0\0\xC0\x3F", 4)},
	{{"R", "-0.0"}, std::string("\x80\0\0\0", 4)},
	{{"R", "1e40"}, "\x7F\x7F\xFF\xFF"},
	{{"R", "-1e40"}, "\xFF\x7F\xFF\xFF"},
	{{"R", "Inf"}, "\x7F\x7F\xFF\xFF"},
	{{"R", "-Inf"}, "\xFF\x7F\xFF\xFF"},
	{{"R", "3.4028234663852886e38"}, "\x7F\x7F\xFF\xFF"},
	{{"R", "1e-50"}, std::string(4, '\0')},
	{{"Q", "1.5"}, std::string("\x3F\xF8\0\0\0\0\0\0", 8)},
	{{"q", "-2"}, std::string("\0\0\0\0\0\0\0\xC0", 8)},
	{{"Q", "Inf"}, std::string("\x7F\xF0\0\0\0\0\0\0", 8)},
	{{"Q", "NaN"}, std::string("\x7F\xF8\0\0\0\0\0\0", 8)},
	{{"R", "NaN"}, std::string("\x7F\xC0\0\0", 4)},
	{{"Q2", "1 -1"}, std::string("\x3F\xF0\0\0\0\0\0\0\xBF\xF0\0\0\0\0\0\0",
		16)},
	{{"x3"}, std::string(3, '\0')},
	{{"x"}, std::string(1, '\0')},
	{{" a1  c ", "q", "1"}, "q\x01"},
    };

    for (const Case &c : cases) {
	ASSERT_EQ(KIV_OK, Format(c.words)) << c.words[0] << ": " << Result();
	// Purity is tested before the bytes are read. The Result call in the line above is evaluated
	// just when the assertion fails, so in a passing case it does not generate a string form.
	EXPECT_TRUE(KivIsPureByteArray(Kiv_GetObjResult(interp)));
	EXPECT_EQ(c.bytes, ResultBytes()) << c.words[0];
    }
}

TEST_F(BinaryTest, FormatMachineOrderIsTheHostOrder)
{
    struct Case {
	std::vector<std::string> words;
	std::string bytes;
    } cases[] = {
	{{"t", "0x0102"}, HostBytes((uint16_t) 0x0102)},
	{{"n", "0x01020304"}, HostBytes((uint32_t) 0x01020304)},
	{{"m", "0x0102030405060708"}, HostBytes((uint64_t) 0x0102030405060708)},
	{{"f", "1.5"}, HostBytes(1.5f)},
	{{"f", "1e40"}, HostBytes(FLT_MAX)},
	{{"f", "Inf"}, HostBytes(FLT_MAX)},
	{{"f", "-Inf"}, HostBytes(-FLT_MAX)},
	{{"d", "-0.25"}, HostBytes(-0.25)},
    };

    for (const Case &c : cases) {
	ASSERT_EQ(KIV_OK, Format(c.words)) << c.words[0] << ": " << Result();
	EXPECT_EQ(c.bytes, ResultBytes()) << c.words[0];
    }
    // The s field is little-endian on each machine, 01 00 for the value 1. It must therefore equal
    // the host bytes on a little-endian host and differ from them on a big-endian one, and the
    // comparison covers both.
    ASSERT_EQ(KIV_OK, Format({"s", "1"}));
    EXPECT_EQ(std::endian::native == std::endian::little,
	    ResultBytes() == HostBytes((uint16_t) 1));
}

TEST_F(BinaryTest, FormatWritesNaNDoublesAsTheyAre)
{
    Obj nan(Kiv_NewDoubleObj(std::nan("")));
    double value = std::nan("");

    // One NaN value serves both fields and appears twice in the word list. The d field gives 8
    // bytes and R gives 4, hence the 12 below.
    ASSERT_EQ(KIV_OK, CallObjs(KivBinaryFormatCmd,
	    {Kiv_NewStringObj("binary format", -1),
	    Kiv_NewStringObj("dR", -1), nan, nan}));

    std::string bytes = ResultBytes();
    ASSERT_EQ(12u, bytes.size());
    double written;
    // The string's buffer has no promised alignment for a double, so the bytes are copied out
    // instead of being read through a cast pointer.
    memcpy(&written, bytes.data(), 8);
    EXPECT_TRUE(std::isnan(written));
    EXPECT_EQ(HostBytes(value), bytes.substr(0, 8));
    // In big-endian order the float starts 7F C0: a clear sign, eight exponent bits set and the
    // top fraction bit set. The mask C0 keeps the last exponent bit and that fraction bit, and
    // ignores the rest of the payload.
    EXPECT_EQ(0x7F, (unsigned char) bytes[8]);
    EXPECT_EQ(0xC0, (unsigned char) bytes[9] & 0xC0);
}

TEST_F(BinaryTest, FormatCursorMovements)
{
    // The result reaches to the furthest position, not to where the cursor ends. In "a3X2a1" the
    // cursor goes 3, 1, 2 and "z" replaces "b". "@*" returns to the furthest point, and X stops at
    // 0 when asked to go back too far. A count of 0 writes nothing but still uses up its argument.
    struct Case {
	std::vector<std::string> words;
	std::string bytes;
    } cases[] = {
	{{"a3X2a1", "abc", "z"}, "azc"},
	{{"a1@5a1", "x", "y"}, std::string("x\0\0\0\0y", 6)},
	{{"a1@3", "x"}, std::string("x\0\0", 3)},
	{{"a4@1a1", "wxyz", "q"}, "wqyz"},
	{{"a4X2@*a1", "wxyz", "q"}, "wxyzq"},
	{{"a3X*a1", "abc", "z"}, "zbc"},
	{{"a2X5a1", "ab", "z"}, "zb"},
	{{"a2@0a1", "xy", "z"}, "zy"},
	{{"a0a1", "skipped", "y"}, "y"},
	{{"c0c", "5", "6"}, "\x06"},
	{{"x0X0a1", "y"}, "y"},
	{{"x2X", }, std::string(2, '\0')},
	{{"a6X3x", "abcdef"}, std::string("abc\0ef", 6)},
    };

    for (const Case &c : cases) {
	ASSERT_EQ(KIV_OK, Format(c.words)) << c.words[0] << ": " << Result();
	EXPECT_EQ(c.bytes, ResultBytes()) << c.words[0];
    }
}

TEST_F(BinaryTest, FormatOfNothingIsEmpty)
{
    for (const char *format : {"", "X3", "   ", "a0", "@0"}) {
	std::vector<std::string> words = {format};
	// The a field consumes an argument even with a count of 0, so the format fails without one.
	// The other formats here take none.
	if (std::string(format) == "a0") {
	    words.push_back("ignored");
	}
	ASSERT_EQ(KIV_OK, Format(words)) << format;
	EXPECT_EQ("", Result()) << format;
    }
}

TEST_F(BinaryTest, FormatErrors)
{
    // Too few list elements are an error, though too many are not. Sizes are added up across
    // fields: 2147483647 fits by itself, but one more byte from a1 passes the limit. A count too
    // long for any integer gives the same message.
    struct Case {
	std::vector<std::string> words;
	const char *message;
    } cases[] = {
	{{"c3", "1 2"}, "number of elements in list does not match count"},
	{{"x*"}, "cannot use \"*\" in format string with \"x\""},
	{{"@"}, "missing count for \"@\" field specifier"},
	{{"a"}, "not enough arguments for all format specifiers"},
	{{"a1c", "x"}, "not enough arguments for all format specifiers"},
	{{"z"}, "bad field specifier \"z\""},
	{{"a1\xC3\xA9", "x"}, "bad field specifier \"\xC3\xA9\""},
	{{"b", "2"}, "expected binary string but got \"2\" instead"},
	{{"B*", "1012"}, "expected binary string but got \"1012\" instead"},
	{{"H2", "xz"}, "expected hexadecimal string but got \"xz\" instead"},
	{{"c*", "{a"}, "unmatched open brace in list"},
	{{"c", "1.5"}, "expected integer but got \"1.5\""},
	{{"w", "18446744073709551616"}, "integer value too large to represent"},
	{{"x3000000000"}, "max size for a Kiv value (2147483647 bytes) exceeded"},
	{{"x2147483648"}, "max size for a Kiv value (2147483647 bytes) exceeded"},
	{{"@99999999999999999999"},
		"max size for a Kiv value (2147483647 bytes) exceeded"},
	{{"a2147483647a1", "x", "y"},
		"max size for a Kiv value (2147483647 bytes) exceeded"},
	{{}, "wrong # args: should be \"binary format formatString ?arg ...?\""},
    };

    for (const Case &c : cases) {
	EXPECT_EQ(KIV_ERROR, Format(c.words));
	EXPECT_EQ(c.message, Result());
    }
}

TEST_F(BinaryTest, FormatFloatConversionFailureNamesTheValue)
{
    EXPECT_EQ(KIV_ERROR, Format({"f", "abc"}));
    // Only the quoted value is looked for, so the test does not depend on the rest of the message
    // text.
    EXPECT_NE(std::string::npos, Result().find("\"abc\"")) << Result();
    EXPECT_EQ(KIV_ERROR, Format({"i", "abc"}));
    EXPECT_NE(std::string::npos, Result().find("\"abc\"")) << Result();
}

/* ------------------------------------------------------------------------
 * binary scan
 */

TEST_F(BinaryTest, ScanFieldTypes)
{
    // A drops trailing blanks and NULs but leaves leading ones, so " \0b\0" gives " \0b". Number
    // fields are signed unless u follows: 00 80 is -32768 as s and 32768 as su. With a star, s
    // takes whole pairs and leaves an odd last byte, so "abc" gives just 0x6261 = 25185.
    struct Case {
	std::string data;
	const char *format;
	std::string value;
    } cases[] = {
	{"abc", "a*", "abc"},
	{"abc", "a2", "ab"},
	{"abc", "a", "a"},
	{"a   ", "A*", "a"},
	{std::string("a \0 \0", 5), "A*", "a"},
	{std::string(" \0b\0", 4), "A*", Latin1(std::string(" \0b", 3))},
	{"\xff\x80", "a*", Latin1("\xff\x80")},
	{"\x07", "b5", "11100"},
	{"\xE0", "B5", "11100"},
	{"\x01", "b*", "10000000"},
	{"\x01\x02", "b16", "1000000001000000"},
	{"\x1A\x0B", "h3", "a1b"},
	{"\xA1\xB0", "H3", "a1b"},
	{"\xDE\xAD", "H*", "dead"},
	{"\xDE\xAD", "h*", "edda"},
	{"\xff", "c", "-1"},
	{"\xff", "cu", "255"},
	{"\x7f", "c", "127"},
	{"\x80", "c", "-128"},
	{"abcd", "c", "97"},
	{"abcd", "c1", "97"},
	{"abcd", "c2", "97 98"},
	{"abcd", "c*", "97 98 99 100"},
	{"", "c*", ""},
	{"\x45\x23", "s", "9029"},
	{"\x45\x23", "S", "17699"},
	{std::string("\0\x80", 2), "s", "-32768"},
	{std::string("\0\x80", 2), "su", "32768"},
	{"\xff\xff", "Su", "65535"},
	{"abcd", "s*", "25185 25699"},
	{"abc", "s*", "25185"},
	{"\x01\x02\x03\x04", "I", "16909060"},
	{"\x01\x02\x03\x04", "i", "67305985"},
	{"\xff\xff\xff\xff", "i", "-1"},
	{"\xff\xff\xff\xff", "iu", "4294967295"},
	{"\xff\xff\xff\xff", "Iu1", "4294967295"},
	{std::string("\0\0\0\x80", 4), "i", "-2147483648"},
	{std::string(8, '\xff'), "w", "-1"},
	{std::string(8, '\xff'), "wu", "18446744073709551615"},
	{"\x7f\xff\xff\xff\xff\xff\xff\xff", "W", "9223372036854775807"},
	{"\x7f\xff\xff\xff\xff\xff\xff\xff", "Wu", "9223372036854775807"},
	{std::string("\x80\0\0\0\0\0\0\0", 8), "W", "-9223372036854775808"},
	{std::string("\x80\0\0\0\0\0\0\0", 8), "Wu", "9223372036854775808"},
	{std::string("\x3f\xc0\0\0", 4), "R", "1.5"},
	{std::string("\0\0\xc0\x3f", 4), "r", "1.5"},
	{std::string("\x7f\x80\0\0", 4), "R", "Inf"},
	{std::string("\xff\x80\0\0", 4), "R", "-Inf"},
	{"\x7f\x7f\xff\xff", "R", "3.4028234663852886e+38"},
	{std::string("\x3f\xf8\0\0\0\0\0\0", 8), "Q", "1.5"},
	{std::string("\0\0\0\0\0\0\0\xc0", 8), "q", "-2.0"},
	{std::string("\x3f\xf0\0\0\0\0\0\0\xbf\xf0\0\0\0\0\0\0", 16), "Q2",
		"1.0 -1.0"},
	{HostBytes((uint16_t) 0x0102), "t", "258"},
	{HostBytes((int32_t) -5), "n", "-5"},
	{HostBytes((int64_t) 1 << 40), "m", "1099511627776"},
	{HostBytes(0.5f), "f", "0.5"},
	{HostBytes(-0.25), "d", "-0.25"},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.format);
	ASSERT_EQ(KIV_OK, Scan(c.data, c.format, {"x"})) << Result();
	// The result counts the variables that were set, not the elements read: four numbers in one
	// list still count as 1, and so does the empty list from empty data.
	EXPECT_EQ("1", Result());
	EXPECT_EQ(c.value, Var("x"));
    }
}

TEST_F(BinaryTest, ScanReadsNaN)
{
    ASSERT_EQ(KIV_OK, Scan(std::string("\x7f\xc0\0\0", 4), "R", {"x"}));
    Kiv_Obj *valuePtr = Kiv_GetVar2Ex(interp, "x", NULL, 0);
    ASSERT_NE(nullptr, valuePtr);
    // The type is asserted first because internalRep is a union and doubleValue means something
    // just for this type. NaN is unequal to itself, so isnan has to do the check.
    ASSERT_EQ(&kivDoubleType, valuePtr->typePtr);
    EXPECT_TRUE(std::isnan(valuePtr->internalRep.doubleValue));
}

TEST_F(BinaryTest, ScanStopsQuietlyWhenDataRunsOut)
{
    // The first field uses two bytes and the second finds one left. Running out of data is not an
    // error: the scan ends with KIV_OK, the count so far and the later variable untouched.
    ASSERT_EQ(KIV_OK, Scan("abc", "a2a2", {"x", "y"}));
    EXPECT_EQ("1", Result());
    EXPECT_EQ("ab", Var("x"));
    EXPECT_EQ("<unset>", Var("y"));

    // Partial bytes are rounded up, so b25 and H7 need 4 bytes and 3 are not enough. In "x5a1" the
    // skip stops at the end and a1 then finds nothing. The variable z is shared by the cases, so
    // one that set it would make the later ones fail too.
    struct Case {
	std::string data;
	const char *format;
    } cases[] = {
	{"abc", "a4"}, {"abc", "c4"}, {"a", "s"}, {"abc", "i"},
	{"abc", "b25"}, {"abc", "H7"}, {"abcdefg", "d"}, {"abc", "x5a1"},
	{"abcdefgh", "w2"},
    };
    for (const Case &c : cases) {
	ASSERT_EQ(KIV_OK, Scan(c.data, c.format, {"z"})) << c.format;
	EXPECT_EQ("0", Result()) << c.format;
	EXPECT_EQ("<unset>", Var("z")) << c.format;
    }
}

TEST_F(BinaryTest, ScanCursorMovements)
{
    // The cursor is held between 0 and the data length at each move. In "x9X1a*" it stops at 3 and
    // goes back to 2, which gives "c"; it does not remember the 9. A star field at the end sets
    // its variable to the empty string.
    struct Case {
	const char *format;
	const char *value;
    } cases[] = {
	{"xa1", "b"},
	{"x2a*", "c"},
	{"x*Xa1", "c"},
	{"x* X2 a*", "bc"},
	{"x2X5a1", "a"},
	{"x2X*a*", "abc"},
	{"@1a*", "bc"},
	{"@9a*", ""},
	{"@*X2a*", "bc"},
	{"x9X1a*", "c"},
    };

    for (const Case &c : cases) {
	ASSERT_EQ(KIV_OK, Scan("abc", c.format, {"x"})) << c.format;
	EXPECT_EQ(c.value, Var("x")) << c.format;
    }
}

TEST_F(BinaryTest, ScanSetsOneVariablePerValueField)
{
    // The x and X fields take no variable. The cursor goes to 2 after c2 and to 3 after x, c*
    // reads "d" as 100, and X4 returns to 0, where H2 reads "a" as 61.
    ASSERT_EQ(KIV_OK, Scan("abcd", "c2 x c* X4 H2", {"a", "b", "c"}));
    EXPECT_EQ("3", Result());
    EXPECT_EQ("97 98", Var("a"));
    EXPECT_EQ("100", Var("b"));
    EXPECT_EQ("61", Var("c"));
}

TEST_F(BinaryTest, ScanErrors)
{
    struct Case {
	const char *format;
	std::vector<std::string> vars;
	const char *message;
    } cases[] = {
	{"a", {}, "not enough arguments for all format specifiers"},
	{"a1c", {"x"}, "not enough arguments for all format specifiers"},
	{"@", {"x"}, "missing count for \"@\" field specifier"},
	{"z", {"x"}, "bad field specifier \"z\""},
    };

    for (const Case &c : cases) {
	EXPECT_EQ(KIV_ERROR, Scan("abc", c.format, c.vars)) << c.format;
	EXPECT_EQ(c.message, Result()) << c.format;
    }

    // Fields are carried out from left to right with no undo, so a bad specifier later in the
    // format leaves the variables before it set.
    EXPECT_EQ(KIV_ERROR, Scan("abc", "a1z", {"early"}));
    EXPECT_EQ("a", Var("early")) << "earlier variables stay set";

    EXPECT_EQ(KIV_ERROR, Call(KivBinaryScanCmd, "binary scan", {"abc"}));
    EXPECT_EQ("wrong # args: should be \"binary scan value formatString "
	    "?varName ...?\"", Result());
}

TEST_F(BinaryTest, ScanLeavesTheVariableErrorWhenSettingFails)
{
    // Static because the link holds this address until TearDown deletes the interpreter, after the
    // locals of the test body are gone.
    static int target = 0;

    ASSERT_EQ(KIV_OK, Kiv_LinkVar(interp, "ro", (char *) &target,
	    KIV_LINK_INT | KIV_LINK_READ_ONLY));
    // Writing to the linked variable is refused, and the scan must pass that message on rather
    // than replace it. The C variable has to keep its 0.
    EXPECT_EQ(KIV_ERROR, Scan("\x05", "c", {"ro"}));
    EXPECT_NE(std::string::npos, Result().find("read-only")) << Result();
    EXPECT_EQ(0, target);
}

TEST_F(BinaryTest, ScanSharesEqualSmallNumbers)
{
    // Both elements of x must be one object, not merely equal, hence the pointer comparison. The
    // elements are borrowed from the list, which the variable keeps alive during the check.
    ASSERT_EQ(KIV_OK, Scan("\x05\x05\xff", "c2cu", {"x", "y"}));

    Kiv_Obj *listPtr = Kiv_GetVar2Ex(interp, "x", NULL, 0);
    Kiv_Obj *first, *second;
    ASSERT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, listPtr, 0, &first));
    ASSERT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, listPtr, 1, &second));
    EXPECT_EQ(first, second);

    ASSERT_EQ(KIV_OK, Scan(std::string("\x05\0\0\0\x05\0\0\0", 8), "iu2",
	    {"u"}));
    listPtr = Kiv_GetVar2Ex(interp, "u", NULL, 0);
    ASSERT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, listPtr, 0, &first));
    ASSERT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, listPtr, 1, &second));
    EXPECT_NE(first, second) << "unsigned 32-bit values are not shared";
}

TEST_F(BinaryTest, ScanDropsTheCacheWhenItWouldOverflow)
{
    /*
     * 260 distinct values fill the cache; a repeat is still shared; the
     * 261st distinct value drops the cache, so a later repeat is not.
     */

    std::string data;
    // Positions 0 to 259 hold 1 to 260, 260 repeats 1, 261 holds 261 and 262 holds 1 again. If the
    // size of the cache changes, this sequence and the indexes below must change with it.
    std::vector<int> values;
    for (int v = 1; v <= 260; v++) {
	values.push_back(v);
    }
    values.push_back(1);
    values.push_back(261);
    values.push_back(1);
    for (int v : values) {
	// Low byte first, as the s field reads it: 261 becomes 05 01. Values above 255 are needed
	// because single bytes could not give 261 distinct numbers.
	data += (char) (v & 0xFF);
	data += (char) (v >> 8);
    }

    ASSERT_EQ(KIV_OK, Scan(data, "s*", {"x"}));
    Kiv_Obj *listPtr = Kiv_GetVar2Ex(interp, "x", NULL, 0);
    Kiv_Obj *first, *repeat, *late;
    ASSERT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, listPtr, 0, &first));
    ASSERT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, listPtr, 260, &repeat));
    ASSERT_EQ(KIV_OK, Kiv_ListObjIndex(NULL, listPtr, 262, &late));
    // The same pointer shows that a full cache still serves a repeat. The later 1 is a new object
    // with the same text, because the cache was emptied when 261 arrived.
    EXPECT_EQ(first, repeat);
    EXPECT_NE(first, late);
    EXPECT_EQ("1", Str(late));
}

TEST_F(BinaryTest, FormatAndScanRoundTripBoundaryValues)
{
    struct Case {
	const char *type;
	const char *value;
    } cases[] = {
	{"c", "127"}, {"c", "-128"}, {"s", "32767"}, {"S", "-32768"},
	{"t", "-1"}, {"i", "2147483647"}, {"I", "-2147483648"},
	{"n", "123456"}, {"w", "9223372036854775807"},
	{"W", "-9223372036854775808"}, {"m", "-42"},
	{"r", "0.5"}, {"R", "-1024.0"}, {"f", "1e-30"},
	{"q", "1.7976931348623157e+308"}, {"Q", "5e-324"}, {"d", "0.1"},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(std::string(c.type) + " " + c.value);
	ASSERT_EQ(KIV_OK, Format({c.type, c.value}));
	std::string bytes = ResultBytes();
	ASSERT_EQ(KIV_OK, Scan(bytes, c.type, {"x"}));
	// Single-precision fields lose digits, so the text cannot be compared. The expected value is
	// rounded to float and widened again: 1e-30 comes back as the nearest float, not as 1e-30.
	// Doubles and integers must return the same text.
	if (std::string("frR").find(c.type) != std::string::npos) {
	    double expected = (float) std::strtod(c.value, NULL);
	    double got = std::strtod(Var("x").c_str(), NULL);
	    EXPECT_EQ(expected, got);
	} else {
	    EXPECT_EQ(c.value, Var("x"));
	}
    }
}

/* ------------------------------------------------------------------------
 * binary encode / binary decode hex
 */

TEST_F(BinaryTest, EncodeHex)
{
    // Calls with a pure byte array, so the bytes FF and AB reach the encoder without a step
    // through text. The digits come out in lower case.
    ASSERT_EQ(KIV_OK, CallObjs(KivBinaryEncodeHexCmd,
	    {Kiv_NewStringObj("binary encode hex", -1),
	    NewBytes(std::string("\0\xff\x10\xab", 4))}));
    EXPECT_EQ("00ff10ab", Result());

    EXPECT_EQ(KIV_ERROR, Call(KivBinaryEncodeHexCmd, "binary encode hex",
	    {}));
    EXPECT_EQ("wrong # args: should be \"binary encode hex data\"", Result());
}

TEST_F(BinaryTest, DecodeHex)
{
    // The last word is the data and a word before it must be exactly "-strict"; abbreviations are
    // refused. White space is skipped unless strict. Just complete pairs yield a byte, so "414"
    // gives "A". Positions in messages count from 0, so the blank in "41 42" is at 2.
    struct Case {
	std::vector<std::string> words;
	int code;
	std::string result;
    } cases[] = {
	{{"41 42"}, KIV_OK, "AB"},
	{{"-strict", "41 42"}, KIV_ERROR,
		"invalid hexadecimal digit \" \" at position 2"},
	{{"414"}, KIV_OK, "A"},
	{{"4 1\n"}, KIV_OK, "A"},
	{{"DeAdBeEf"}, KIV_OK, "\xDE\xAD\xBE\xEF"},
	{{""}, KIV_OK, ""},
	{{"4x"}, KIV_ERROR, "invalid hexadecimal digit \"x\" at position 1"},
	{{"-strict", "0a0B"}, KIV_OK, "\x0A\x0B"},
	{{"-str", "41"}, KIV_ERROR, "bad option \"-str\": must be -strict"},
	{{"-strict", "-strict", "41"}, KIV_ERROR,
		"wrong # args: should be \"binary decode hex ?options? data\""},
	{{}, KIV_ERROR,
		"wrong # args: should be \"binary decode hex ?options? data\""},
    };

    for (const Case &c : cases) {
	ASSERT_EQ(c.code, Call(KivBinaryDecodeHexCmd, "binary decode hex",
		c.words)) << c.result;
	// Successful output is compared as raw bytes, since values like DE have a different, longer
	// string form.
	EXPECT_EQ(c.result, (c.code == KIV_OK) ? ResultBytes() : Result());
    }
}

/* ------------------------------------------------------------------------
 * base64
 */

TEST_F(BinaryTest, EncodeBase64)
{
    // The maximum counts output characters, not input bytes, and a break may fall inside a group
    // of four, as in "YWJ", newline, "j". No break follows the last line, even a full one. With a
    // maximum of 0, or with none given, the wrap text is not used.
    struct Case {
	std::vector<std::string> words;
	const char *result;
    } cases[] = {
	{{"abc"}, "YWJj"},
	{{"a"}, "YQ=="},
	{{"ab"}, "YWI="},
	{{""}, ""},
	{{"-maxlen", "4", "abcdef"}, "YWJj\nZGVm"},
	{{"-maxlen", "4", "abc"}, "YWJj"},
	{{"-maxlen", "3", "abc"}, "YWJ\nj"},
	{{"-maxlen", "0", "abcdef"}, "YWJjZGVm"},
	{{"-maxlen", "4", "-wrapchar", "XY", "abcdef"}, "YWJjXYZGVm"},
	{{"-wrapchar", "", "-maxlen", "2", "abc"}, "YWJj"},
	{{"-maxlen", "2", "-wrapchar", "\xC3\xA9", "ab"},
		"YW\xC3\xA9I="},
	{{"-wrapchar", "|", "abcdef"}, "YWJjZGVm"},
    };

    for (const Case &c : cases) {
	ASSERT_EQ(KIV_OK, Call(KivBinaryEncode64Cmd, "binary encode base64",
		c.words)) << Result();
	EXPECT_EQ(c.result, Result());
    }
}

TEST_F(BinaryTest, EncodeBase64Errors)
{
    const char *usage = "wrong # args: should be \"binary encode base64 "
	    "?-maxlen len? ?-wrapchar char? data\"";

    EXPECT_EQ(KIV_ERROR, Call(KivBinaryEncode64Cmd, "binary encode base64",
	    {"-maxlen", "-1", "abc"}));
    EXPECT_EQ("line length out of range", Result());
    EXPECT_EQ("KIV BINARY ENCODE LINE_LENGTH", ErrorCode());

    // Options come in name and value pairs with the data last. Two words cannot be split that way,
    // so the answer is the usage message and not a complaint about "abc" as a number.
    EXPECT_EQ(KIV_ERROR, Call(KivBinaryEncode64Cmd, "binary encode base64",
	    {"-maxlen", "abc"}));
    EXPECT_EQ(usage, Result());
    EXPECT_EQ(KIV_ERROR, Call(KivBinaryEncode64Cmd, "binary encode base64",
	    {}));
    EXPECT_EQ(usage, Result());
    EXPECT_EQ(KIV_ERROR, Call(KivBinaryEncode64Cmd, "binary encode base64",
	    {"-max", "4", "abc"}));
    EXPECT_EQ("bad option \"-max\": must be -maxlen or -wrapchar", Result());
    EXPECT_EQ(KIV_ERROR, Call(KivBinaryEncode64Cmd, "binary encode base64",
	    {"-maxlen", "x", "abc"}));
    EXPECT_NE(std::string::npos, Result().find("\"x\"")) << Result();
}

TEST_F(BinaryTest, DecodeBase64)
{
    // Each character carries 6 bits. "YQ" has 12, enough for one byte: 24 and 16 give 24 * 4 + 1 =
    // 97, "a". A lone "Y" has 6 and yields nothing. Padding may be left out, but data after it is
    // an error, reported at its position counted from 0.
    struct Case {
	std::vector<std::string> words;
	int code;
	std::string result;
    } cases[] = {
	{{"YWJj"}, KIV_OK, "abc"},
	{{"YQ"}, KIV_OK, "a"},
	{{"YQ="}, KIV_OK, "a"},
	{{"YQ=="}, KIV_OK, "a"},
	{{"YWI="}, KIV_OK, "ab"},
	{{"YWI"}, KIV_OK, "ab"},
	{{"Y"}, KIV_OK, ""},
	{{"Y==="}, KIV_OK, ""},
	{{"="}, KIV_OK, ""},
	{{""}, KIV_OK, ""},
	{{"YW Jj\n"}, KIV_OK, "abc"},
	{{"YWJj\nZGVm"}, KIV_OK, "abcdef"},
	{{"YQ==\n "}, KIV_OK, "a"},
	{{"////"}, KIV_OK, "\xff\xff\xff"},
	{{"++++"}, KIV_OK, "\xfb\xef\xbe"},
	{{"===="}, KIV_ERROR, "invalid base64 character \"=\" at position 1"},
	{{"YQ==  x"}, KIV_ERROR,
		"invalid base64 character \"x\" at position 6"},
	{{"-strict", "YQ==  x"}, KIV_ERROR,
		"invalid base64 character \"=\" at position 3"},
	{{"-strict", "YQ==\n"}, KIV_ERROR,
		"invalid base64 character \"=\" at position 3"},
	{{"-strict", "YW Jj"}, KIV_ERROR,
		"invalid base64 character \" \" at position 2"},
	{{"-strict", "YWJj"}, KIV_OK, "abc"},
	{{"YQ==YQ=="}, KIV_ERROR,
		"invalid base64 character \"Y\" at position 4"},
	{{"Y=Q="}, KIV_ERROR, "invalid base64 character \"Q\" at position 2"},
	{{"YQ!="}, KIV_ERROR, "invalid base64 character \"!\" at position 2"},
	{{"-x", "YQ"}, KIV_ERROR, "bad option \"-x\": must be -strict"},
	{{}, KIV_ERROR,
		"wrong # args: should be \"binary decode base64 ?options? "
		"data\""},
    };

    for (const Case &c : cases) {
	// The usage case has no words, and back() on an empty vector is undefined, hence the test.
	SCOPED_TRACE(c.words.empty() ? "" : c.words.back());
	ASSERT_EQ(c.code, Call(KivBinaryDecode64Cmd, "binary decode base64",
		c.words)) << Result();
	EXPECT_EQ(c.result, (c.code == KIV_OK) ? ResultBytes() : Result());
	if (c.code == KIV_ERROR && c.result.find("base64") == 0) {
	    EXPECT_EQ("NONE", ErrorCode());
	}
    }
}

/*
 * RandomBytes --
 *
 *	Deterministic pseudo-random data.
 */

std::string
RandomBytes(std::mt19937 &generator, int length)
{
    // The distribution draws ints because the standard does not define it for character types. The
    // generator is passed by reference, so successive calls continue one sequence instead of
    // repeating the same bytes.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string data;

    for (int i = 0; i < length; i++) {
	data += (char) byte(generator);
    }
    return data;
}

/*
 * SystemBase64 --
 *
 *	The output of the system's base64 tool for the data, with the given
 *	options, without its final newline; false when the tool is missing.
 */

bool
SystemBase64(const std::string &data, const char *options,
	std::string *outputPtr)
{
    // Must be a writable array: mkstemp replaces the six X characters with the name it chose.
    char path[] = "/tmp/binaryTestXXXXXX";
    int fd = mkstemp(path);

    if (fd < 0) {
	return false;
    }
    // A short write counts as failure, as the tool would then encode different data from what the
    // test encodes.
    bool written = write(fd, data.data(), data.size())
	    == (ssize_t) data.size();
    close(fd);

    // Error output is discarded, so a tool that is absent or does not know an option shows up just
    // through its exit status.
    std::string command = std::string("base64 ") + options + " " + path
	    + " 2>/dev/null";
    FILE *pipe = written ? popen(command.c_str(), "r") : NULL;
    bool ok = false;
    if (pipe != NULL) {
	char buf[4096];
	size_t n;

	outputPtr->clear();
	while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
	    outputPtr->append(buf, n);
	}
	// The shell's exit status is known only from pclose. A command that cannot be found gives a
	// nonzero status and so false, even though popen itself succeeded.
	ok = (pclose(pipe) == 0);
	// The tool ends wrapped output with a newline and the encoder under test does not. Removing
	// one makes the two comparable; line breaks inside the text stay.
	if (!outputPtr->empty() && outputPtr->back() == '\n') {
	    outputPtr->pop_back();
	}
    }
    unlink(path);
    return ok;
}

TEST_F(BinaryTest, Base64MatchesTheSystemTool)
{
    std::string probe;
    // Checking the text as well as the status skips the test where the tool treats -w differently.
    // From here on a failure of the tool is a test failure.
    if (!SystemBase64("probe", "-w 0", &probe) || probe != "cHJvYmU=") {
	GTEST_SKIP() << "no usable base64 tool";
    }

    std::mt19937 generator(20240601);
    // The sizes sit around the edges: 57 bytes encode to exactly 76 characters, one full line, and
    // 58 start a second. The lengths 1 to 5 cover the possible remainders after groups of three.
    for (int length : {1, 2, 3, 4, 5, 57, 58, 59, 76, 100, 1000, 4099}) {
	SCOPED_TRACE(length);
	std::string data = RandomBytes(generator, length);
	std::string expected;

	ASSERT_TRUE(SystemBase64(data, "-w 0", &expected));
	ASSERT_EQ(KIV_OK, CallObjs(KivBinaryEncode64Cmd,
		{Kiv_NewStringObj("binary encode base64", -1),
		NewBytes(data)}));
	EXPECT_EQ(expected, Result());

	ASSERT_TRUE(SystemBase64(data, "-w 76", &expected));
	ASSERT_EQ(KIV_OK, CallObjs(KivBinaryEncode64Cmd,
		{Kiv_NewStringObj("binary encode base64", -1),
		Kiv_NewStringObj("-maxlen", -1), Kiv_NewIntObj(76),
		NewBytes(data)}));
	EXPECT_EQ(expected, Result());

	// Decodes the wrapped text of the system tool, so the newlines have to be skipped and the
	// padding handled for text that this encoder did not produce.
	ASSERT_EQ(KIV_OK, Call(KivBinaryDecode64Cmd, "binary decode base64",
		{expected}));
	EXPECT_EQ(data, ResultBytes());
    }
}

TEST_F(BinaryTest, Base64RoundTripsRandomData)
{
    std::mt19937 generator(7);

    // A maximum of 5 is no multiple of four, so breaks fall inside groups: 6 bytes give 8
    // characters, split 5 and 3. The decoder must carry a partial group across the newline. Length
    // 0 checks the empty case.
    for (int length = 0; length < 40; length++) {
	std::string data = RandomBytes(generator, length);

	ASSERT_EQ(KIV_OK, CallObjs(KivBinaryEncode64Cmd,
		{Kiv_NewStringObj("binary encode base64", -1),
		Kiv_NewStringObj("-maxlen", -1), Kiv_NewIntObj(5),
		NewBytes(data)}));
	std::string text = Result();
	ASSERT_EQ(KIV_OK, Call(KivBinaryDecode64Cmd, "binary decode base64",
		{text}));
	EXPECT_EQ(data, ResultBytes()) << text;
    }
}

/* ------------------------------------------------------------------------
 * uuencode
 */

TEST_F(BinaryTest, EncodeUuencode)
{
    // A line starts with 32 plus its byte count, so 3 is "#", and each 6-bit value is also raised
    // by 32, except 0, which is written as a backquote. "abc" splits into 24, 22, 9, 35 and gives
    // "86)C". A short group is cut rather than padded. The maximum includes the count character,
    // so 5 leaves 4 characters or 3 bytes.
    struct Case {
	std::vector<std::string> words;
	std::string result;
    } cases[] = {
	{{"abc"}, "#86)C\n"},
	{{"a"}, "!80\n"},
	{{"ab"}, "\"86(\n"},
	{{""}, ""},
	{{std::string("\0\0\0", 3)}, "#````\n"},
	{{"-maxlen", "5", "abcdefg"}, "#86)C\n#9&5F\n!9P\n"},
	{{"-maxlen", "5", "-wrapchar", "", "abcd"}, "#86)C!9`"},
	{{"-wrapchar", "\r\n", "a"}, "!80\r\n"},
	{{"-wrapchar", "\xC3\xA9", "a"}, "!80\xC3\xA9"},
    };

    for (const Case &c : cases) {
	ASSERT_EQ(KIV_OK, Call(KivBinaryEncodeUuCmd, "binary encode uuencode",
		c.words)) << Result();
	EXPECT_EQ(c.result, Result());
    }

    // The default line holds 45 bytes. The 46th byte goes to a second line: count, 60 characters
    // and newline, then count, 2 characters and newline. "M" is 32 + 45, and the second count
    // stands at 62.
    std::string line45(45, 'x');
    ASSERT_EQ(KIV_OK, Call(KivBinaryEncodeUuCmd, "binary encode uuencode",
	    {line45 + "y"}));
    std::string text = Result();
    ASSERT_EQ(1 + 60 + 1 + 1 + 2 + 1, (int) text.size());
    EXPECT_EQ('M', text[0]);
    EXPECT_EQ('\n', text[61]);
    EXPECT_EQ('!', text[62]);
}

TEST_F(BinaryTest, EncodeUuencodeLineLengthLimits)
{
    // The shortest useful line is a count and two characters for one byte, hence 3. At 85 the
    // count is followed by 84 characters for 63 bytes, the largest number that fits in six bits.
    for (const char *length : {"2", "86", "-1"}) {
	EXPECT_EQ(KIV_ERROR, Call(KivBinaryEncodeUuCmd,
		"binary encode uuencode", {"-maxlen", length, "abc"}));
	EXPECT_EQ("line length out of range", Result());
	EXPECT_EQ("KIV BINARY ENCODE LINE_LENGTH", ErrorCode());
    }
    for (const char *length : {"3", "85"}) {
	EXPECT_EQ(KIV_OK, Call(KivBinaryEncodeUuCmd,
		"binary encode uuencode", {"-maxlen", length, "abc"}));
    }
    EXPECT_EQ(KIV_ERROR, Call(KivBinaryEncodeUuCmd, "binary encode uuencode",
	    {"-maxlen", "5"}));
    EXPECT_EQ("wrong # args: should be \"binary encode uuencode ?-maxlen "
	    "len? ?-wrapchar char? data\"", Result());
}

TEST_F(BinaryTest, DecodeUuencode)
{
    // A count larger than the data present is accepted here and gives what there is, so "&", 6
    // bytes, returns 3. A line need not end with a newline before the next begins. In "#8 6)" the
    // values 24, 0, 22, 9 give the bytes 60, 05, 89.
    struct Case {
	std::vector<std::string> words;
	std::string result;
    } cases[] = {
	{{"#86)C\n"}, "abc"},
	{{"#86)C"}, "abc"},
	{{"!80\n"}, "a"},
	{{" \n#86)C\n"}, "abc"},
	{{"#86)C#86)C"}, "abcabc"},
	{{"#86)C  \n#9&5F\n"}, "abcdef"},
	{{"`\n#86)C\n"}, "abc"},
	{{"#86\x01)C"}, "abc"},
	{{"#8\t6)C"}, "abc"},
	{{"\t#86)C"}, "abc"},
	{{" #86)C"}, "abc"},
	{{"#8 6)"}, "`\x05\x89"},			/* space is value 0 */
	{{"#````\n"}, std::string("\0\0\0", 3)},
	{{"&86)C"}, "abc"},
	{{"&86)C\n"}, "abc"},
	{{""}, ""},
	{{"-strict", "#86)C\n#9&5F\n"}, "abcdef"},
    };

    for (const Case &c : cases) {
	ASSERT_EQ(KIV_OK, Call(KivBinaryDecodeUuCmd, "binary decode uuencode",
		c.words)) << c.words.back() << ": " << Result();
	EXPECT_EQ(c.result, ResultBytes()) << c.words.back();
    }
}

TEST_F(BinaryTest, DecodeUuencodeErrors)
{
    // Strict mode insists on the full count and on nothing but a newline after a line's data. A
    // newline inside the data ends the line early and counts as short. Positions count from 0 over
    // the whole text, so the "x" in "#86)C x" is at 6.
    struct Case {
	std::vector<std::string> words;
	const char *message;
	const char *errorCode;
    } cases[] = {
	{{"-strict", "&86)C"}, "short uuencode data",
		"KIV BINARY DECODE SHORT"},
	{{"-strict", "&86)C\n"}, "short uuencode data",
		"KIV BINARY DECODE SHORT"},
	{{"-strict", "#86\n)C"}, "short uuencode data",
		"KIV BINARY DECODE SHORT"},
	{{"a86)C"}, "invalid uuencode character \"a\" at position 0",
		"KIV BINARY DECODE INVALID"},
	{{"-strict", "\t#86)C"},
		"invalid uuencode character \"\t\" at position 0",
		"KIV BINARY DECODE INVALID"},
	{{"#86)C x"}, "invalid uuencode character \"x\" at position 6",
		"KIV BINARY DECODE INVALID"},
	{{"-strict", "#86)C\r\n"},
		"invalid uuencode character \"\r\" at position 5",
		"KIV BINARY DECODE INVALID"},
	{{"-strict", "#86\x01)C"},
		"invalid uuencode character \"\x01\" at position 3",
		"KIV BINARY DECODE INVALID"},
	{{"-strict", "#8\t6)C"}, NULL, NULL},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.words.back());
	int code = Call(KivBinaryDecodeUuCmd, "binary decode uuencode",
		c.words);
	// A null message marks the one case that must succeed: strict mode refuses a tab before the
	// count but skips one inside the data.
	if (c.message == NULL) {
	    EXPECT_EQ(KIV_OK, code) << "other white space is skipped";
	    EXPECT_EQ("abc", ResultBytes());
	    continue;
	}
	EXPECT_EQ(KIV_ERROR, code);
	EXPECT_EQ(c.message, Result());
	EXPECT_EQ(c.errorCode, ErrorCode());
    }
}

TEST_F(BinaryTest, UuencodeRoundTripsRandomData)
{
    std::mt19937 generator(99);

    // The maxima 3, 10, 61 and 85 allow 1, 6, 45 and 63 bytes a line. The lengths 44, 45 and 46
    // therefore fall just below, on and just above a full line of 61.
    for (int maxlen : {3, 10, 61, 85}) {
	for (int length : {0, 1, 2, 3, 44, 45, 46, 200}) {
	    std::string data = RandomBytes(generator, length);
	    std::string maxlenText = std::to_string(maxlen);

	    ASSERT_EQ(KIV_OK, CallObjs(KivBinaryEncodeUuCmd,
		    {Kiv_NewStringObj("binary encode uuencode", -1),
		    Kiv_NewStringObj("-maxlen", -1),
		    Kiv_NewStringObj(maxlenText.c_str(), -1),
		    NewBytes(data)}));
	    std::string text = Result();
	    // Decoding is strict, so the encoder's counts, line ends and backquotes must be exact; the
	    // lenient mode could hide a wrong count or a stray character.
	    ASSERT_EQ(KIV_OK, Call(KivBinaryDecodeUuCmd,
		    "binary decode uuencode", {"-strict", text}))
		    << maxlen << " " << length << ": " << Result();
	    EXPECT_EQ(data, ResultBytes()) << maxlen << " " << length;
	}
    }
}

} // namespace
