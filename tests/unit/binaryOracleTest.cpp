/*
 * binaryOracleTest.cpp --
 *
 *	Checks `binary format`, `binary scan` and the text encodings against
 *	fixtures/binaryOracle.txt, a table computed by an independent Python
 *	model of the two commands (tools/genBinaryOracle.py, which describes
 *	the line kinds): every field type in both byte orders and the machine
 *	order, counts and "*", the unsigned flag of scan, boundary and wrapping
 *	integers, infinities, NaNs and subnormals, random sequences of fields
 *	and cursor movements, and the failures with their exact messages. The
 *	command procedures are called directly with argument vectors. Then
 *	cases the table does not hold: malformed base64, counts past the data,
 *	"@" beyond the end, negative counts, and counts far beyond the size a
 *	value may have, which must fail without allocating.
 */

#include "kivTest.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

/* The order a fixture line with machine-order fields holds for here. */
const char *const HOST_ORDER =
	(std::endian::native == std::endian::big) ? "be" : "le";

const char *const TOO_LARGE =
	"max size for a Kiv value (2147483647 bytes) exceeded";

/*
 * FixtureLine --
 *
 *	One line of the fixture split at its spaces; the message of the
 *	failure kinds is the rest of the line after the counted fields.
 */

struct FixtureLine {
    int number;				/* Line number in the file. */
    std::string text;			/* The whole line. */
    std::vector<std::string> words;	/* Its words, the kind first. */
};

const std::vector<FixtureLine> &
Fixture()
{
    static std::vector<FixtureLine> lines;

    if (!lines.empty()) {
	return lines;
    }

    std::filesystem::path path = std::filesystem::path(__FILE__).parent_path()
	    / "fixtures" / "binaryOracle.txt";
    std::ifstream in(path);
    std::string text;
    int number = 0;

    EXPECT_TRUE(in.is_open()) << path;
    while (std::getline(in, text)) {
	number++;
	if (text.empty() || text[0] == '#') {
	    continue;
	}

	FixtureLine line = {number, text, {}};
	std::istringstream words(text);
	std::string word;
	while (words >> word) {
	    line.words.push_back(word);
	}
	lines.push_back(line);
    }
    return lines;
}

/* The message of a failure line: the words from index first on. */
std::string
Rest(const FixtureLine &line, size_t first)
{
    std::string message;

    for (size_t i = first; i < line.words.size(); i++) {
	message += (i > first ? " " : "") + line.words[i];
    }
    return message;
}

int
HexValue(char c)
{
    return (c <= '9') ? c - '0' : (c | 0x20) - 'a' + 10;
}

/* A text field: %XX escapes, "~" for the empty text. */
std::string
Text(const std::string &field)
{
    std::string text;

    if (field == "~") {
	return text;
    }
    for (size_t i = 0; i < field.size(); i++) {
	if (field[i] == '%' && i + 2 < field.size()) {
	    text += (char) (HexValue(field[i + 1]) * 16
		    + HexValue(field[i + 2]));
	    i += 2;
	} else {
	    text += field[i];
	}
    }
    return text;
}

/* A byte field: hexadecimal, "-" for no bytes. */
std::string
Bytes(const std::string &field)
{
    std::string bytes;

    if (field == "-") {
	return bytes;
    }
    for (size_t i = 0; i + 1 < field.size(); i += 2) {
	bytes += (char) (HexValue(field[i]) * 16 + HexValue(field[i + 1]));
    }
    return bytes;
}

std::string
ByteArrayOf(Kiv_Obj *objPtr)
{
    int length;
    const unsigned char *bytes = Kiv_GetByteArrayFromObj(objPtr, &length);

    return std::string((const char *) bytes, (size_t) length);
}

Kiv_Obj *
NewBytes(const std::string &bytes)
{
    return Kiv_NewByteArrayObj((const unsigned char *) bytes.data(),
	    (int) bytes.size());
}

Kiv_Obj *
NewText(const std::string &text)
{
    return Kiv_NewStringObj(text.data(), (int) text.size());
}

std::vector<std::string>
Split(const std::string &body, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(body);

    if (body == "-") {
	return parts;
    }
    while (std::getline(in, part, separator)) {
	parts.push_back(part);
    }
    return parts;
}

const char *
TypeName(Kiv_Obj *objPtr)
{
    return objPtr->typePtr == NULL ? "" : objPtr->typePtr->name;
}

/* Whether a value is the double of an oracle body: IEEE bits or "nan". */
::testing::AssertionResult
IsDouble(Kiv_Obj *objPtr, const std::string &body)
{
    if (objPtr->typePtr != &kivDoubleType) {
	return ::testing::AssertionFailure() << "not a double: \""
		<< Str(objPtr) << "\" of type \"" << TypeName(objPtr) << "\"";
    }

    double value = objPtr->internalRep.doubleValue;
    if (body == "nan") {
	return std::isnan(value) ? ::testing::AssertionSuccess()
		: ::testing::AssertionFailure() << "not a NaN: " << Str(objPtr);
    }

    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    if (bits != std::stoull(body, NULL, 16)) {
	char buf[20];

	snprintf(buf, sizeof(buf), "%016llx", (unsigned long long) bits);
	return ::testing::AssertionFailure() << "double bits " << buf
		<< " (" << Str(objPtr) << ") instead of " << body;
    }
    return ::testing::AssertionSuccess();
}

/*
 * CheckValue --
 *
 *	Checks a scanned variable against an oracle VALUE ("B:", "S:", "I:",
 *	"IL:", "D:", "DL:"). A list of at least one element must be a list,
 *	a single number must not.
 */

void
CheckValue(Kiv_Obj *objPtr, const std::string &expected)
{
    size_t colon = expected.find(':');
    ASSERT_NE(std::string::npos, colon) << expected;

    std::string tag = expected.substr(0, colon);
    std::string body = expected.substr(colon + 1);

    if (tag == "B") {
	EXPECT_EQ(Bytes(body), ByteArrayOf(objPtr));
    } else if (tag == "S") {
	EXPECT_EQ(body == "-" ? "" : body, Str(objPtr));
    } else if (tag == "I") {
	EXPECT_EQ(body, Str(objPtr));
	EXPECT_STRNE("list", TypeName(objPtr));
    } else if (tag == "D") {
	EXPECT_TRUE(IsDouble(objPtr, body));
    } else if (tag == "IL" || tag == "DL") {
	std::vector<std::string> items = Split(body, ',');
	int listc;
	Kiv_Obj **listv;

	ASSERT_EQ(KIV_OK, Kiv_ListObjGetElements(NULL, objPtr, &listc,
		&listv));
	ASSERT_EQ(items.size(), (size_t) listc) << Str(objPtr);
	if (listc > 0) {
	    EXPECT_STREQ("list", TypeName(objPtr));
	}
	for (int i = 0; i < listc; i++) {
	    if (tag == "IL") {
		EXPECT_EQ(items[i], Str(listv[i])) << "element " << i;
	    } else {
		EXPECT_TRUE(IsDouble(listv[i], items[i])) << "element " << i;
	    }
	}
    } else {
	ADD_FAILURE() << "unknown value " << expected;
    }
}

/*
 * BinaryOracleTest --
 *
 *	Calls the command procedures as the dispatcher does: an empty result
 *	on entry, the words held for the length of the call.
 */

class BinaryOracleTest : public kivtest::InterpTest {
  protected:
    int Call(Kiv_ObjCmdProc *proc, const char *name,
	    std::vector<Kiv_Obj *> words)
    {
	words.insert(words.begin(), Kiv_NewStringObj(name, -1));
	for (Kiv_Obj *objPtr : words) {
	    Kiv_IncrRefCount(objPtr);
	}
	Kiv_ResetResult(interp);
	code = proc(NULL, interp, (int) words.size(), words.data());
	for (Kiv_Obj *objPtr : words) {
	    Kiv_DecrRefCount(objPtr);
	}
	return code;
    }

    int Format(const std::string &format,
	    const std::vector<std::string> &args)
    {
	std::vector<Kiv_Obj *> words = {NewText(format)};

	for (const std::string &arg : args) {
	    words.push_back(NewText(arg));
	}
	return Call(KivBinaryFormatCmd, "binary format", words);
    }

    /* Scans into v0, v1, ..., unset beforehand. */
    int Scan(const std::string &data, const std::string &format, int nvars)
    {
	std::vector<Kiv_Obj *> words = {NewBytes(data), NewText(format)};

	for (int i = 0; i < nvars; i++) {
	    std::string name = VarName(i);

	    Kiv_UnsetVar2(interp, name.c_str(), NULL, 0);
	    words.push_back(NewText(name));
	}
	return Call(KivBinaryScanCmd, "binary scan", words);
    }

    int Decode(Kiv_ObjCmdProc *proc, const char *name,
	    std::vector<std::string> words)
    {
	std::vector<Kiv_Obj *> objv;

	for (const std::string &word : words) {
	    objv.push_back(NewText(word));
	}
	return Call(proc, name, objv);
    }

    static std::string VarName(int i) { return "v" + std::to_string(i); }

    Kiv_Obj *Var(int i)
    {
	return Kiv_GetVar2Ex(interp, VarName(i).c_str(), NULL, 0);
    }

    std::string Result() { return Str(Kiv_GetObjResult(interp)); }

    void CheckFormat(const FixtureLine &line);
    void CheckFormatError(const FixtureLine &line);
    void CheckScan(const FixtureLine &line);
    void CheckScanError(const FixtureLine &line);
    void CheckEncoding(const FixtureLine &line);
};

/* format ORDER FORMAT BYTES ARG... */
void
BinaryOracleTest::CheckFormat(const FixtureLine &line)
{
    const std::vector<std::string> &w = line.words;
    std::vector<std::string> args;

    for (size_t i = 4; i < w.size(); i++) {
	args.push_back(Text(w[i]));
    }
    ASSERT_EQ(KIV_OK, Format(Text(w[2]), args)) << Result();
    EXPECT_EQ(Bytes(w[3]), ByteArrayOf(Kiv_GetObjResult(interp)));
}

/* formaterror FORMAT NARGS ARG... MESSAGE */
void
BinaryOracleTest::CheckFormatError(const FixtureLine &line)
{
    const std::vector<std::string> &w = line.words;
    size_t nargs = std::stoul(w[2]);
    std::vector<std::string> args;

    ASSERT_GE(w.size(), 3 + nargs);
    for (size_t i = 0; i < nargs; i++) {
	args.push_back(Text(w[3 + i]));
    }
    ASSERT_EQ(KIV_ERROR, Format(Text(w[1]), args)) << "no failure";
    EXPECT_EQ(Rest(line, 3 + nargs), Result());
}

/* scan ORDER DATA FORMAT NVARS RESULT VALUE... */
void
BinaryOracleTest::CheckScan(const FixtureLine &line)
{
    const std::vector<std::string> &w = line.words;
    int nvars = std::stoi(w[4]);
    int result = std::stoi(w[5]);

    ASSERT_EQ(w.size(), 6 + (size_t) result);
    ASSERT_EQ(KIV_OK, Scan(Bytes(w[2]), Text(w[3]), nvars)) << Result();
    EXPECT_EQ(w[5], Result());
    for (int i = 0; i < nvars; i++) {
	SCOPED_TRACE(VarName(i));
	Kiv_Obj *valuePtr = Var(i);

	if (i < result) {
	    ASSERT_NE(nullptr, valuePtr);
	    CheckValue(valuePtr, w[6 + i]);
	} else {
	    EXPECT_EQ(nullptr, valuePtr) << Str(valuePtr);
	}
    }
}

/* scanerror DATA FORMAT NVARS NSET VALUE... MESSAGE */
void
BinaryOracleTest::CheckScanError(const FixtureLine &line)
{
    const std::vector<std::string> &w = line.words;
    int nvars = std::stoi(w[3]);
    int nset = std::stoi(w[4]);

    ASSERT_GE(w.size(), 5 + (size_t) nset);
    ASSERT_EQ(KIV_ERROR, Scan(Bytes(w[1]), Text(w[2]), nvars));
    EXPECT_EQ(Rest(line, 5 + nset), Result());
    for (int i = 0; i < nset; i++) {
	SCOPED_TRACE(VarName(i));
	Kiv_Obj *valuePtr = Var(i);

	ASSERT_NE(nullptr, valuePtr);
	CheckValue(valuePtr, w[5 + i]);
    }
}

/* encode KIND DATA TEXT, decode KIND TEXT DATA */
void
BinaryOracleTest::CheckEncoding(const FixtureLine &line)
{
    static const std::map<std::string, Kiv_ObjCmdProc *> encoders = {
	{"hex", KivBinaryEncodeHexCmd}, {"base64", KivBinaryEncode64Cmd},
	{"uuencode", KivBinaryEncodeUuCmd}};
    static const std::map<std::string, Kiv_ObjCmdProc *> decoders = {
	{"hex", KivBinaryDecodeHexCmd}, {"base64", KivBinaryDecode64Cmd},
	{"uuencode", KivBinaryDecodeUuCmd}};
    const std::vector<std::string> &w = line.words;
    bool encode = (w[0] == "encode");
    const auto &procs = encode ? encoders : decoders;
    auto found = procs.find(w[1]);

    ASSERT_NE(procs.end(), found);
    if (encode) {
	ASSERT_EQ(KIV_OK, Call(found->second, "binary encode",
		{NewBytes(Bytes(w[2]))})) << Result();
	EXPECT_EQ(Text(w[3]), ByteArrayOf(Kiv_GetObjResult(interp)));
    } else {
	ASSERT_EQ(KIV_OK, Call(found->second, "binary decode",
		{NewText(Text(w[2]))})) << Result();
	EXPECT_EQ(Bytes(w[3]), ByteArrayOf(Kiv_GetObjResult(interp)));
    }
}

/* The number of words each kind needs at least. */
const std::map<std::string, size_t> MIN_WORDS = {
    {"format", 4}, {"formaterror", 4}, {"scan", 6}, {"scanerror", 6},
    {"encode", 4}, {"decode", 4}};

/* ------------------------------------------------------------------------
 * The fixture.
 */

TEST_F(BinaryOracleTest, EveryFixtureLine)
{
    std::map<std::string, int> counts;
    std::map<char, int> formatLetters, scanLetters;
    int otherHost = 0;

    ASSERT_FALSE(Fixture().empty());
    for (const FixtureLine &line : Fixture()) {
	const std::vector<std::string> &w = line.words;
	auto minWords = MIN_WORDS.find(w[0]);

	SCOPED_TRACE("fixture line " + std::to_string(line.number) + ": "
		+ line.text.substr(0, 160));
	if (minWords == MIN_WORDS.end() || w.size() < minWords->second) {
	    ADD_FAILURE() << "malformed fixture line";
	    continue;
	}

	/* Lines for the other byte order are counted but not checked. */
	bool ordered = (w[0] == "format" || w[0] == "scan");
	if (ordered && w[1] != "any" && w[1] != HOST_ORDER) {
	    otherHost++;
	    continue;
	}
	counts[w[0]]++;

	std::string format = Text(w[0] == "format" ? w[2]
		: w[0] == "formaterror" ? w[1]
		: w[0] == "scan" ? w[3] : w[2]);
	auto &letters = (w[0].rfind("format", 0) == 0) ? formatLetters
		: scanLetters;
	for (char c : format) {
	    letters[c]++;
	}

	if (w[0] == "format") {
	    CheckFormat(line);
	} else if (w[0] == "formaterror") {
	    CheckFormatError(line);
	} else if (w[0] == "scan") {
	    CheckScan(line);
	} else if (w[0] == "scanerror") {
	    CheckScanError(line);
	} else {
	    CheckEncoding(line);
	}
    }

    /* A truncated or emptied fixture must not pass unnoticed. */
    EXPECT_GT(counts["format"], 1500);
    EXPECT_GT(counts["formaterror"], 200);
    EXPECT_GT(counts["scan"], 1500);
    EXPECT_GT(counts["scanerror"], 80);
    EXPECT_GT(counts["encode"], 80);
    EXPECT_GT(counts["decode"], 120);
    EXPECT_GT(otherHost, 500) << "machine-order cases come in pairs";
    for (char c : std::string("aAbBhHcsStiInwWmfrRdqQxX@u*")) {
	EXPECT_GE(formatLetters[c], 30) << "format cases with " << c;
	EXPECT_GE(scanLetters[c], 30) << "scan cases with " << c;
    }
}

/* ------------------------------------------------------------------------
 * Malformed base64, with and without -strict.
 */

TEST_F(BinaryOracleTest, MalformedBase64)
{
    struct Case {
	std::vector<std::string> words;
	int code;
	std::string result;
    } cases[] = {
	{{"Y"}, KIV_OK, ""},
	{{"-strict", "Y"}, KIV_OK, ""},
	{{"-strict", "YQ"}, KIV_OK, "a"},
	{{"-strict", "YWI"}, KIV_OK, "ab"},
	{{"YWJjZ"}, KIV_OK, "abc"},
	{{"YQ=\n="}, KIV_OK, "a"},
	{{"YQ==\t\n "}, KIV_OK, "a"},
	{{"  YWJj  "}, KIV_OK, "abc"},
	{{"A==="}, KIV_OK, ""},
	{{"YQ=x"}, KIV_ERROR, "invalid base64 character \"x\" at position 3"},
	{{"=YQ"}, KIV_ERROR, "invalid base64 character \"Y\" at position 1"},
	{{"=="}, KIV_ERROR, "invalid base64 character \"=\" at position 1"},
	{{"YQ==\tYQ=="}, KIV_ERROR,
		"invalid base64 character \"Y\" at position 5"},
	{{"YWJj*"}, KIV_ERROR, "invalid base64 character \"*\" at position 4"},
	{{"YW-j"}, KIV_ERROR, "invalid base64 character \"-\" at position 2"},
	{{"YW_j"}, KIV_ERROR, "invalid base64 character \"_\" at position 2"},
	{{"-strict", " YWJj"}, KIV_ERROR,
		"invalid base64 character \" \" at position 0"},
	{{"-strict", "YWJj\n"}, KIV_ERROR,
		"invalid base64 character \"\n\" at position 4"},
	{{"-strict", "YQ=\n="}, KIV_ERROR,
		"invalid base64 character \"\n\" at position 3"},
	{{"-strict", "YQ==="}, KIV_ERROR,
		"invalid base64 character \"=\" at position 3"},
	{{"-strict", "YQ==YQ=="}, KIV_ERROR,
		"invalid base64 character \"=\" at position 3"},
	{{"-strict", "YWJj!"}, KIV_ERROR,
		"invalid base64 character \"!\" at position 4"},
	{{"-Strict", "YQ"}, KIV_ERROR, "bad option \"-Strict\": must be -strict"},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.words.back());
	ASSERT_EQ(c.code, Decode(KivBinaryDecode64Cmd, "binary decode base64",
		c.words)) << Result();
	EXPECT_EQ(c.result, (c.code == KIV_OK)
		? ByteArrayOf(Kiv_GetObjResult(interp)) : Result());
    }
}

/* ------------------------------------------------------------------------
 * Counts past the data, "@" beyond the end, negative counts.
 */

TEST_F(BinaryOracleTest, CountsPastTheDataStopTheScan)
{
    struct Case {
	const char *format;
	int nvars;
	const char *result;
	const char *last;		/* The last variable set. */
    } cases[] = {
	{"a1a3", 2, "1", "a"},
	{"a4", 1, "0", NULL},
	{"b25", 1, "0", NULL},
	{"h7", 1, "0", NULL},
	{"H6", 1, "1", "616263"},
	{"s2", 1, "0", NULL},
	{"c*s*", 2, "2", ""},
	{"i", 1, "0", NULL},
	{"a2w0", 2, "2", ""},
	{"x3c*", 1, "1", ""},
	{"x4a*", 1, "1", ""},
	{"@3a*", 1, "1", ""},
	{"@4a*", 1, "1", ""},
	{"@99X1a*", 1, "1", "c"},
	{"@2147483647X2a*", 1, "1", "bc"},
	{"@99a1", 1, "0", NULL},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.format);
	ASSERT_EQ(KIV_OK, Scan("abc", c.format, c.nvars)) << Result();
	EXPECT_EQ(c.result, Result());

	int set = std::stoi(c.result);
	if (c.last == NULL) {
	    EXPECT_EQ(nullptr, Var(0));
	} else {
	    ASSERT_NE(nullptr, Var(set - 1));
	    EXPECT_EQ(c.last, Str(Var(set - 1)));
	}
	for (int i = set; i < c.nvars; i++) {
	    EXPECT_EQ(nullptr, Var(i)) << VarName(i);
	}
    }
}

TEST_F(BinaryOracleTest, AtBeyondTheEndOfAFormatPadsWithNul)
{
    struct Case {
	const char *format;
	std::vector<std::string> args;
	std::string bytes;
    } cases[] = {
	{"@4", {}, std::string(4, '\0')},
	{"a2@6", {"xy"}, std::string("xy\0\0\0\0", 6)},
	{"a2@6X3a1", {"xy", "z"}, std::string("xy\0z\0\0", 6)},
	{"a2@6@0@*a1", {"xy", "z"}, std::string("xy\0\0\0\0z", 7)},
	{"@3c", {"-1"}, std::string("\0\0\0\xff", 4)},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.format);
	ASSERT_EQ(KIV_OK, Format(c.format, c.args)) << Result();
	EXPECT_EQ(c.bytes, ByteArrayOf(Kiv_GetObjResult(interp)));
    }
}

TEST_F(BinaryOracleTest, NegativeCountsAreBadFieldSpecifiers)
{
    struct Case {
	const char *format;
	std::vector<std::string> args;
    } cases[] = {
	{"c-1", {"5"}}, {"a-2", {"xyz"}}, {"x-1", {}}, {"X-1", {}},
	{"b-8", {"1"}}, {"Q-1", {"1.0"}},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.format);
	EXPECT_EQ(KIV_ERROR, Format(c.format, c.args));
	EXPECT_EQ("bad field specifier \"-\"", Result());
	EXPECT_EQ(KIV_ERROR, Scan("abcdefgh", c.format, 1));
	EXPECT_EQ("bad field specifier \"-\"", Result());
    }

    /* "@" needs its count; the field before a sign is read without. */
    EXPECT_EQ(KIV_ERROR, Format("@-1", {}));
    EXPECT_EQ("missing count for \"@\" field specifier", Result());
    ASSERT_EQ(KIV_ERROR, Scan("abc", "a-1", 1));
    ASSERT_NE(nullptr, Var(0));
    EXPECT_EQ("a", Str(Var(0)));
}

/* ------------------------------------------------------------------------
 * Counts beyond the size a value may have: format fails with the size
 * error (or the list count error) before allocating anything; scan stops
 * or moves to the end of the data.
 */

TEST_F(BinaryOracleTest, HugeFormatCountsFailWithoutAllocating)
{
    struct Case {
	const char *format;
	std::vector<std::string> args;
	const char *message;
    } cases[] = {
	{"a2147483648", {"x"}, TOO_LARGE},
	{"A4294967296", {"x"}, TOO_LARGE},
	{"a2147483647a", {"x", "y"}, TOO_LARGE},
	{"x2147483647c", {"1"}, TOO_LARGE},
	{"x1073741824x1073741824", {}, TOO_LARGE},
	{"x4294967296", {}, TOO_LARGE},
	{"x99999999999999999999", {}, TOO_LARGE},
	{"@2147483648", {}, TOO_LARGE},
	{"@4294967296a1", {"x"}, TOO_LARGE},
	{"b17179869184", {"1"}, TOO_LARGE},
	{"B99999999999", {"1"}, TOO_LARGE},
	{"h4294967296", {"f"}, TOO_LARGE},
	{"H9999999999", {"ff"}, TOO_LARGE},
	{"b99999999999999999999999", {"1"}, TOO_LARGE},
	{"c2147483648", {"1 2"},
		"number of elements in list does not match count"},
	{"w99999999999999999999", {"1"},
		"number of elements in list does not match count"},
	{"x2147483648X2147483648", {}, TOO_LARGE},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.format);
	EXPECT_EQ(KIV_ERROR, Format(c.format, c.args));
	EXPECT_EQ(c.message, Result());
    }
}

TEST_F(BinaryOracleTest, HugeScanCountsStopOrMoveToTheEnd)
{
    struct Case {
	const char *format;
	const char *result;
	const char *value;		/* Of v0 when set. */
    } cases[] = {
	{"a2147483648", "0", NULL},
	{"A4294967296", "0", NULL},
	{"b2147483648", "0", NULL},
	{"B17179869184", "0", NULL},
	{"h4294967296", "0", NULL},
	{"H99999999999999999999", "0", NULL},
	{"c2147483648", "0", NULL},
	{"s1073741824", "0", NULL},
	{"w2305843009213693952", "0", NULL},
	{"Q99999999999999999999", "0", NULL},
	{"x2147483648a*", "1", ""},
	{"x99999999999999999999a*", "1", ""},
	{"a1X2147483648a*", "2", NULL},
	{"@4294967296a*", "1", ""},
	{"@4294967296X1a*", "1", "c"},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.format);
	ASSERT_EQ(KIV_OK, Scan("abc", c.format, 2)) << Result();
	EXPECT_EQ(c.result, Result());
	if (c.value != NULL) {
	    ASSERT_NE(nullptr, Var(0));
	    EXPECT_EQ(c.value, Str(Var(0)));
	} else if (std::string(c.result) == "0") {
	    EXPECT_EQ(nullptr, Var(0));
	}
    }
    ASSERT_EQ(KIV_OK, Scan("abc", "a1X2147483648a*", 2));
    EXPECT_EQ("abc", Str(Var(1)));
}

} // namespace
