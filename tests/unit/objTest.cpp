/*
 * objTest.cpp --
 *
 *	Tests of the value record: creation, the string and internal forms,
 *	duplication, the iterative free of deeply nested values, the type
 *	registry, the numeric and boolean conversions with their messages and
 *	error codes, the storage of big integers, the panics on misuse, and
 *	the per-thread continuation-line table.
 */

#include "kivTest.h"

#include <math.h>

#include <algorithm>
#include <string>
#include <thread>

namespace {

using kivtest::Obj;
using kivtest::Str;

/*
 * Big --
 *
 *	A libtommath number cleared at the end of the scope. Made without a
 *	text it is left uninitialised (all zero) to receive a number from the
 *	functions that initialise their output.
 */

class Big {
  public:
    // The zeroed structure has no digit array, and mp_clear does nothing then, so the destructor
    // may run even if no function filled the number.
    Big() : value{} {}
    explicit Big(const char *decimal) {
	EXPECT_EQ(MP_OKAY, mp_init(&value));
	EXPECT_EQ(MP_OKAY, mp_read_radix(&value, decimal, 10));
    }
    // Two copies would clear the same digit array.
    Big(const Big &) = delete;
    Big &operator=(const Big &) = delete;
    ~Big() { mp_clear(&value); }
    // The number may be handed to a function that takes its digits over, such as Kiv_NewBignumObj.
    // That leaves it empty, and the destructor has nothing more to free.
    mp_int *get() { return &value; }

  private:
    mp_int value;
};

// The buffer holds 198 digits with sign and terminator; a longer number fails the expectation.
// Larger ones are therefore compared with mp_cmp in the tests below.
std::string
BigString(mp_int *bigPtr)
{
    char buffer[200];
    EXPECT_EQ(MP_OKAY, mp_to_radix(bigPtr, buffer, sizeof(buffer), NULL, 10));
    return buffer;
}

class ObjTest : public ::testing::Test {
  protected:
    void SetUp() override {
	// SetUp runs before each test, so this initialisation is repeated within one process and has
	// to tolerate that.
	KivInitSubsystems();
	interp = Kiv_CreateInterp();
    }
    void TearDown() override { Kiv_DeleteInterp(interp); }

    std::string Result() { return Kiv_GetStringResult(interp); }
    // Asks for the return options as if the last call had ended in KIV_ERROR and reads -errorcode
    // from them. The text is copied before options is released.
    std::string ErrorCode() {
	Obj options(Kiv_GetReturnOptions(interp, KIV_ERROR));
	Obj key("-errorcode");
	Kiv_Obj *codePtr = NULL;
	EXPECT_EQ(KIV_OK, Kiv_DictObjGet(NULL, options, key, &codePtr));
	return codePtr == NULL ? "" : Str(codePtr);
    }

    Kiv_Interp *interp;
};

/*
 * Test types: one that counts its free and duplicate operations, one that
 * cannot produce a string, one whose string operation is broken, and one
 * that holds a reference on one inner value (for nesting).
 */

int freeCount, dupCount;

// The internal form is a plain number, so there is nothing to release and counting the call is
// enough.
void
CountFree(Kiv_Obj *)
{
    freeCount++;
}

// Storing the source value plus one tells a copy made here from a plain copy of the words: 10
// becomes 11. The procedure also has to set the type of the copy itself.
void
CountDup(Kiv_Obj *srcPtr, Kiv_Obj *dupPtr)
{
    dupCount++;
    dupPtr->internalRep.wideValue = srcPtr->internalRep.wideValue + 1;
    dupPtr->typePtr = srcPtr->typePtr;
}

const Kiv_ObjType countingType = {
    "testCounting", CountFree, CountDup, NULL, NULL
};
// With no procedures at all there is nothing to release, no way to make a string and no way to
// convert another value to this type.
const Kiv_ObjType plainType = {"testPlain", NULL, NULL, NULL, NULL};

// NULL bytes mean "no string form", so returning in this state breaks the promise of an update
// procedure, and the caller has to notice it.
void
BrokenUpdate(Kiv_Obj *objPtr)
{
    objPtr->bytes = NULL;
}

const Kiv_ObjType brokenType = {"testBroken", NULL, NULL, BrokenUpdate, NULL};

// nestDepth counts the FreeNest calls active at the moment and nestMaxDepth its peak. nestMarked
// stays true as long as each value being freed is reported as being deleted. A test resets them
// before use.
int nestDepth, nestMaxDepth, nestFrees;
bool nestMarked;

// The depth is raised before the inner value is released. If that release ran the inner FreeNest
// at once, the nested call would see depth 2; if it is postponed, the depth never passes 1.
void
FreeNest(Kiv_Obj *objPtr)
{
    nestMaxDepth = std::max(nestMaxDepth, ++nestDepth);
    nestMarked = nestMarked && KivObjBeingDeleted(objPtr);
    Kiv_Obj *innerPtr = static_cast<Kiv_Obj *>(objPtr->internalRep.otherValuePtr);
    if (innerPtr != NULL) {
	Kiv_DecrRefCount(innerPtr);
    }
    nestFrees++;
    nestDepth--;
}

const Kiv_ObjType nestType = {"testNest", FreeNest, NULL, NULL, NULL};

// Returns a value with reference count zero that has just the given internal form.
Kiv_Obj *
NewTyped(const Kiv_ObjType *typePtr, Kiv_WideInt value)
{
    Kiv_Obj *objPtr = Kiv_NewObj();
    // A new value starts with the empty string as a valid string form. Unless it is dropped,
    // Kiv_GetString would return that and never ask the type.
    Kiv_InvalidateStringRep(objPtr);
    objPtr->typePtr = typePtr;
    objPtr->internalRep.wideValue = value;
    return objPtr;
}

/* ------------------------------------------------------------------------
 * Creation, string forms and duplication.
 */

TEST_F(ObjTest, NewValuesStartUnownedWithTheirForms)
{
    Kiv_Obj *emptyPtr = Kiv_NewObj();
    EXPECT_EQ(0, emptyPtr->refCount);
    EXPECT_EQ(kivEmptyStringRep, emptyPtr->bytes);
    EXPECT_EQ(0, emptyPtr->length);
    EXPECT_EQ(nullptr, emptyPtr->typePtr);
    // Releasing a value whose count is still zero frees it, so a value nobody took can be disposed
    // of this way.
    Kiv_DecrRefCount(emptyPtr);

    // Booleans have no type of their own when created: the argument is reduced to 0 or 1 and
    // stored as an integer.
    Obj boolPtr(Kiv_NewBooleanObj(7));
    EXPECT_EQ(&kivIntType, boolPtr->typePtr);
    EXPECT_EQ(1, boolPtr->internalRep.wideValue);
    EXPECT_EQ(nullptr, boolPtr->bytes);

    Obj doublePtr(Kiv_NewDoubleObj(2.5));
    EXPECT_EQ(&kivDoubleType, doublePtr->typePtr);
    EXPECT_EQ(nullptr, doublePtr->bytes);
    // Asking for the string adds a second form and leaves the double in place.
    EXPECT_EQ("2.5", Str(doublePtr));
    EXPECT_EQ(&kivDoubleType, doublePtr->typePtr);
}

TEST_F(ObjTest, IntegerStringForms)
{
    // INT64_MIN is the delicate case, since its magnitude does not fit a signed 64-bit integer and
    // it cannot simply be negated before printing.
    const struct {
	Kiv_WideInt value;
	const char *text;
    } cases[] = {
	{0, "0"}, {7, "7"}, {-1, "-1"}, {1234567890123LL, "1234567890123"},
	{INT64_MAX, "9223372036854775807"},
	{INT64_MIN, "-9223372036854775808"},
    };
    for (const auto &c : cases) {
	Obj objPtr(Kiv_NewWideIntObj(c.value));
	EXPECT_EQ(c.text, Str(objPtr));
	EXPECT_EQ(&kivIntType, objPtr->typePtr);
    }
}

TEST_F(ObjTest, StringFormFromBrokenOrMissingUpdatePanics)
{
    // The statement runs in a child process, so the panic ends that process and not the test run.
    // The text is matched against what the child writes to stderr.
    EXPECT_DEATH(Kiv_GetString(NewTyped(&plainType, 0)),
	    "UpdateStringProc should not be invoked for type testPlain");
    EXPECT_DEATH(Kiv_GetString(NewTyped(&brokenType, 0)),
	    "UpdateStringProc for type 'testBroken' failed to create a valid "
	    "string rep");
}

TEST_F(ObjTest, InvalidateKeepsTheSharedEmptyString)
{
    Obj objPtr(Kiv_NewIntObj(5));
    Kiv_InvalidateStringRep(objPtr);	/* No string form: nothing to do. */
    EXPECT_EQ(nullptr, objPtr->bytes);
    EXPECT_EQ("5", Str(objPtr));
    // Now there is a string form to drop, made by the Str call above, and the next Str has to
    // build it again from the integer.
    Kiv_InvalidateStringRep(objPtr);
    EXPECT_EQ(nullptr, objPtr->bytes);
    EXPECT_EQ("5", Str(objPtr));
    // This byte is shared by all values with an empty string, so dropping string forms must
    // neither change nor free it.
    EXPECT_EQ('\0', kivEmptyString);
}

TEST_F(ObjTest, DuplicateCopiesStringAndInternalForm)
{
    Obj textPtr("abc");
    Obj textDup(Kiv_DuplicateObj(textPtr));
    // Each value needs its own bytes, or freeing one would leave the other with a dangling string.
    EXPECT_NE(textPtr->bytes, textDup->bytes);
    EXPECT_EQ("abc", Str(textDup));
    EXPECT_EQ(1, textDup->refCount);

    Obj emptyPtr("");
    Obj emptyDup(Kiv_DuplicateObj(emptyPtr));
    // The empty string is not allocated: the copy points to the same shared byte as the original.
    EXPECT_EQ(kivEmptyStringRep, emptyDup->bytes);

    /* No string form stays none; a type without dup copies the words. */
    Obj intPtr(Kiv_NewWideIntObj(-42));
    Obj intDup(Kiv_DuplicateObj(intPtr));
    EXPECT_EQ(nullptr, intDup->bytes);
    EXPECT_EQ(&kivIntType, intDup->typePtr);
    EXPECT_EQ(-42, intDup->internalRep.wideValue);

    /* A type with dup gets the call. */
    dupCount = freeCount = 0;
    Obj countPtr(NewTyped(&countingType, 10));
    Obj countDup(Kiv_DuplicateObj(countPtr));
    EXPECT_EQ(1, dupCount);
    // 11 instead of 10 proves that the type's own procedure made the copy.
    EXPECT_EQ(11, countDup->internalRep.wideValue);
    EXPECT_EQ(&countingType, countDup->typePtr);
}

TEST_F(ObjTest, SetDuplicateReplacesBothFormsInPlace)
{
    freeCount = 0;
    Obj dstPtr(NewTyped(&countingType, 1));
    Obj srcPtr("hello");
    // The old internal form has to go through its free procedure exactly once. The source is plain
    // text, so the target ends up without a type.
    KivSetDuplicateObj(dstPtr, srcPtr);
    EXPECT_EQ(1, freeCount);
    EXPECT_EQ(nullptr, dstPtr->typePtr);
    EXPECT_EQ("hello", Str(dstPtr));
    EXPECT_NE(srcPtr->bytes, dstPtr->bytes);

    // Source and target are the same value here. Clearing the target before copying would lose the
    // text.
    Obj self("same");
    KivSetDuplicateObj(self, self);
    EXPECT_EQ("same", Str(self));
}

TEST_F(ObjTest, SetOperationsOnSharedValuePanic)
{
    // The lambdas capture nothing and so convert to plain function pointers, which lets one loop
    // run the whole table.
    const struct {
	const char *message;
	void (*set)(Kiv_Obj *);
    } cases[] = {
	{"Kiv_SetIntObj called with shared object",
	    [](Kiv_Obj *o) { Kiv_SetIntObj(o, 1); }},
	{"Kiv_SetLongObj called with shared object",
	    [](Kiv_Obj *o) { Kiv_SetLongObj(o, 1); }},
	{"Kiv_SetWideIntObj called with shared object",
	    [](Kiv_Obj *o) { Kiv_SetWideIntObj(o, 1); }},
	{"Kiv_SetBooleanObj called with shared object",
	    [](Kiv_Obj *o) { Kiv_SetBooleanObj(o, 1); }},
	{"Kiv_SetDoubleObj called with shared object",
	    [](Kiv_Obj *o) { Kiv_SetDoubleObj(o, 1.0); }},
	{"Kiv_SetBignumObj called with shared object",
	    [](Kiv_Obj *o) {
		mp_int b;
		if (mp_init(&b) == MP_OKAY) {
		    Kiv_SetBignumObj(o, &b);
		}
	    }},
	{"KivSetDuplicateObj called with shared object",
	    [](Kiv_Obj *o) { KivSetDuplicateObj(o, o); }},
    };
    Obj objPtr("x");
    // The wrapper holds one reference and this adds a second, which makes the value shared. It is
    // given back after the loop so that the wrapper's release frees the value.
    Kiv_IncrRefCount(objPtr);
    for (const auto &c : cases) {
	EXPECT_DEATH(c.set(objPtr), c.message);
    }
    Kiv_DecrRefCount(objPtr);
}

TEST_F(ObjTest, SetOperationsDropTheOldForms)
{
    freeCount = 0;
    Obj objPtr(NewTyped(&countingType, 3));
    // Replacing the counting form by a double must run its free procedure once; freeCount was set
    // to zero for that.
    Kiv_SetDoubleObj(objPtr, 0.5);
    EXPECT_EQ(1, freeCount);
    EXPECT_EQ(&kivDoubleType, objPtr->typePtr);
    EXPECT_EQ("0.5", Str(objPtr));
    Kiv_SetBooleanObj(objPtr, 9);
    // The string "0.5" belonged to the old number. Had it been kept, Str would return it instead
    // of "1".
    EXPECT_EQ(nullptr, objPtr->bytes);
    EXPECT_EQ("1", Str(objPtr));
    Kiv_SetIntObj(objPtr, -3);
    EXPECT_EQ("-3", Str(objPtr));
}

/* ------------------------------------------------------------------------
 * Freeing.
 */

TEST_F(ObjTest, FreeingDeepNestingIsIterative)
{
    // Builds the chain from the inside out: each new value points to the previous one and holds
    // its single reference. The outermost has none until the test takes one below.
    const int depth = 100000;
    Kiv_Obj *innerPtr = NULL;
    for (int i = 0; i < depth; i++) {
	Kiv_Obj *objPtr = Kiv_NewObj();
	objPtr->typePtr = &nestType;
	objPtr->internalRep.otherValuePtr = innerPtr;
	if (innerPtr != NULL) {
	    Kiv_IncrRefCount(innerPtr);
	}
	innerPtr = objPtr;
    }
    nestDepth = nestMaxDepth = nestFrees = 0;
    nestMarked = true;
    Kiv_IncrRefCount(innerPtr);
    // This one release has to free all 100,000 values, as each loses its last reference when the
    // one around it goes.
    Kiv_DecrRefCount(innerPtr);
    EXPECT_EQ(depth, nestFrees);
    // A peak of 1 shows that no free procedure ran inside another. Plain recursion would reach a
    // depth of 100,000 and could exhaust the stack.
    EXPECT_EQ(1, nestMaxDepth);
    EXPECT_TRUE(nestMarked);
}

// The same nesting with the real list type, which has no counters to inspect: the check is that
// the release returns instead of overflowing the stack.
TEST_F(ObjTest, FreeingNestedListsCompletes)
{
    Kiv_Obj *listPtr = Kiv_NewObj();
    for (int i = 0; i < 100000; i++) {
	listPtr = Kiv_NewListObj(1, &listPtr);
    }
    int length;
    EXPECT_EQ(KIV_OK, Kiv_ListObjLength(NULL, listPtr, &length));
    EXPECT_EQ(1, length);
    Kiv_IncrRefCount(listPtr);
    Kiv_DecrRefCount(listPtr);
}

/* ------------------------------------------------------------------------
 * Registry and conversion.
 */

TEST_F(ObjTest, RegistryHoldsCoreTypesAndReplacesByName)
{
    EXPECT_EQ(&kivIntType, Kiv_GetObjType("int"));
    EXPECT_EQ(&kivDoubleType, Kiv_GetObjType("double"));
    EXPECT_EQ(&kivStringType, Kiv_GetObjType("string"));
    EXPECT_EQ(&kivBooleanType, Kiv_GetObjType("boolean"));
    EXPECT_EQ(&kivListType, Kiv_GetObjType("list"));
    EXPECT_EQ(&kivEndOffsetType, Kiv_GetObjType("end-offset"));
    EXPECT_EQ(&kivDictType, Kiv_GetObjType("dict"));
    // Big integers and boolean words do carry types of their own, but these cannot be looked up by
    // name.
    EXPECT_EQ(nullptr, Kiv_GetObjType("bignum"));
    EXPECT_EQ(nullptr, Kiv_GetObjType("booleanString"));
    EXPECT_EQ(nullptr, Kiv_GetObjType("noSuchType"));

    // The registry hands back the very pointer it was given, so a registered type has to outlive
    // the test; hence static.
    static const Kiv_ObjType first = {"testReplaced", NULL, NULL, NULL, NULL};
    static const Kiv_ObjType second = {"testReplaced", NULL, NULL, NULL, NULL};
    Kiv_RegisterObjType(&first);
    EXPECT_EQ(&first, Kiv_GetObjType("testReplaced"));
    Kiv_RegisterObjType(&second);
    EXPECT_EQ(&second, Kiv_GetObjType("testReplaced"));
}

TEST_F(ObjTest, AppendAllObjTypesListsEveryName)
{
    // Registering here again makes the test independent of the order of the tests. A repeated name
    // replaces the old entry, so each name must appear once in the list.
    Kiv_RegisterObjType(&countingType);
    Obj listPtr(Kiv_NewListObj(0, NULL));
    ASSERT_EQ(KIV_OK, Kiv_AppendAllObjTypes(interp, listPtr));
    int objc;
    Kiv_Obj **objv;
    ASSERT_EQ(KIV_OK, Kiv_ListObjGetElements(NULL, listPtr, &objc, &objv));
    std::vector<std::string> names;
    for (int i = 0; i < objc; i++) {
	names.push_back(Str(objv[i]));
    }
    for (const char *name : {"int", "double", "string", "boolean", "list",
	    "end-offset", "dict", "testCounting"}) {
	EXPECT_EQ(1, std::count(names.begin(), names.end(), name)) << name;
    }

    // The names are appended to an existing value, so that value must be readable as a list; the
    // unbalanced brace makes it fail.
    Obj badPtr("{unbalanced");
    EXPECT_EQ(KIV_ERROR, Kiv_AppendAllObjTypes(interp, badPtr));
}

TEST_F(ObjTest, ConvertToType)
{
    Obj intPtr(Kiv_NewIntObj(3));
    EXPECT_EQ(KIV_OK, Kiv_ConvertToType(interp, intPtr, &kivIntType));

    Obj textPtr("abc");
    // plainType has no conversion procedure, which is reported as misuse of the interface and not
    // as a bad value.
    EXPECT_EQ(KIV_ERROR, Kiv_ConvertToType(interp, textPtr, &plainType));
    EXPECT_EQ("can't convert value to type testPlain", Result());
    EXPECT_EQ("KIV API_ABUSE", ErrorCode());
    Kiv_ResetResult(interp);
    // Without an interpreter the failure is reported by the return code alone. The text value must
    // stay untyped.
    EXPECT_EQ(KIV_ERROR, Kiv_ConvertToType(NULL, textPtr, &plainType));
    EXPECT_EQ(nullptr, textPtr->typePtr);

    Obj hexPtr("0x10");
    ASSERT_EQ(KIV_OK, Kiv_ConvertToType(interp, hexPtr, &kivIntType));
    EXPECT_EQ(&kivIntType, hexPtr->typePtr);
    EXPECT_EQ(16, hexPtr->internalRep.wideValue);
    // Conversion adds the number 16 but keeps the text as written; a string rebuilt from the
    // number would be "16".
    EXPECT_EQ("0x10", Str(hexPtr));
}

/* ------------------------------------------------------------------------
 * Integers.
 */

TEST_F(ObjTest, GetIntFromObj)
{
    // Magnitudes below 2^32 are accepted and keep their low 32 bits: 4294967295 is all ones and
    // reads as -1, 2147483648 becomes INT32_MIN. The last case is first wrapped to -1 in 64 bits
    // and then fits.
    const struct {
	const char *text;
	int value;
    } good[] = {
	{"4294967295", -1}, {"-4294967295", 1}, {"2147483648", INT32_MIN},
	{"  12 ", 12}, {"18446744073709551615", -1},
    };
    for (const auto &c : good) {
	Obj objPtr(c.text);
	int value = 0;
	EXPECT_EQ(KIV_OK, Kiv_GetIntFromObj(interp, objPtr, &value)) << c.text;
	EXPECT_EQ(c.value, value) << c.text;
    }

    // 4294967296 is 2^32, the first magnitude refused for an int, and 18446744073709551616 is
    // 2^64, the first refused for a wide integer. The two limits have different messages.
    const struct {
	const char *text;
	const char *message;
	const char *errorCode;
    } bad[] = {
	{"4294967296",
	    "integer value too large to represent as non-long integer",
	    "ARITH IOVERFLOW {integer value too large to represent as "
	    "non-long integer}"},
	{"-4294967296",
	    "integer value too large to represent as non-long integer",
	    "ARITH IOVERFLOW {integer value too large to represent as "
	    "non-long integer}"},
	{"18446744073709551616", "integer value too large to represent",
	    "ARITH IOVERFLOW {integer value too large to represent}"},
	{"1.5", "expected integer but got \"1.5\"", "KIV VALUE NUMBER"},
    };
    for (const auto &c : bad) {
	Obj objPtr(c.text);
	// No case yields 99, so finding it afterwards shows that a failed call does not write its
	// output.
	int value = 99;
	Kiv_ResetResult(interp);
	EXPECT_EQ(KIV_ERROR, Kiv_GetIntFromObj(interp, objPtr, &value));
	EXPECT_EQ(c.message, Result());
	EXPECT_EQ(c.errorCode, ErrorCode());
	EXPECT_EQ(99, value);
    }
}

TEST_F(ObjTest, GetWideIntFromObjWrapsBelowTwoToThe64)
{
    // Magnitudes up to 2^64 - 1 wrap like two's complement: 9223372036854775808 is 2^63 and reads
    // as INT64_MIN, and -18446744073709551615 reads as 1.
    const struct {
	const char *text;
	Kiv_WideInt value;
    } good[] = {
	{"18446744073709551615", -1},
	{"-18446744073709551615", 1},
	{"9223372036854775808", INT64_MIN},
	{"-9223372036854775808", INT64_MIN},
	{"9223372036854775807", INT64_MAX},
	{"0x7f", 127},
    };
    for (const auto &c : good) {
	Obj objPtr(c.text);
	Kiv_WideInt value = 0;
	// The long variant is held to the same 64-bit results, so this test expects a platform with a
	// 64-bit long.
	long longValue = 0;
	EXPECT_EQ(KIV_OK, Kiv_GetWideIntFromObj(interp, objPtr, &value));
	EXPECT_EQ(c.value, value) << c.text;
	EXPECT_EQ(KIV_OK, Kiv_GetLongFromObj(interp, objPtr, &longValue));
	EXPECT_EQ(c.value, longValue) << c.text;
    }

    Obj hugePtr("18446744073709551616");
    Kiv_WideInt value;
    EXPECT_EQ(KIV_ERROR, Kiv_GetWideIntFromObj(interp, hugePtr, &value));
    EXPECT_EQ("integer value too large to represent", Result());
    EXPECT_EQ("ARITH IOVERFLOW {integer value too large to represent}",
	    ErrorCode());
    // The text was recognised as a number and stored as a big integer; it is the range, not the
    // syntax, that made the call fail.
    EXPECT_EQ(&kivBignumType, hugePtr->typePtr);
}

TEST_F(ObjTest, DoubleIsNotAnInteger)
{
    // A double is refused even if its value is whole. The error code ends in INTEGER here, while
    // the text "1.5" in GetIntFromObj gives NUMBER.
    Obj objPtr(Kiv_NewDoubleObj(2.0));
    Kiv_WideInt value;
    EXPECT_EQ(KIV_ERROR, Kiv_GetWideIntFromObj(interp, objPtr, &value));
    EXPECT_EQ("expected integer but got \"2.0\"", Result());
    EXPECT_EQ("KIV VALUE INTEGER", ErrorCode());

    Kiv_ResetResult(interp);
    // The call fails before there is a number to own, so big is not cleared.
    mp_int big;
    EXPECT_EQ(KIV_ERROR, Kiv_GetBignumFromObj(interp, objPtr, &big));
    EXPECT_EQ("expected integer but got \"2.0\"", Result());

    Kiv_ResetResult(interp);
    EXPECT_EQ(KIV_ERROR, Kiv_GetWideIntFromObj(NULL, objPtr, &value));
    EXPECT_EQ("", Result());
}

/* ------------------------------------------------------------------------
 * Big integers.
 */

TEST_F(ObjTest, BigIntegersThatFitAreStoredAsInt)
{
    // The boundary is the signed 64-bit range: 2^63 - 1 and -2^63 become integers, and one step
    // further on either side stays a big integer. The last two are 2^100 and its negative.
    const struct {
	const char *text;
	const Kiv_ObjType *typePtr;
    } cases[] = {
	{"9223372036854775807", &kivIntType},
	{"9223372036854775808", &kivBignumType},
	{"-9223372036854775808", &kivIntType},
	{"-9223372036854775809", &kivBignumType},
	{"0", &kivIntType},
	{"1267650600228229401496703205376", &kivBignumType},
	{"-1267650600228229401496703205376", &kivBignumType},
    };
    for (const auto &c : cases) {
	Big big(c.text);
	Obj objPtr(Kiv_NewBignumObj(big.get()));
	EXPECT_EQ(c.typePtr, objPtr->typePtr) << c.text;
	// The digits are taken over in both cases, also when the number ends up as a plain integer, so
	// the source is empty afterwards.
	EXPECT_EQ(0, big.get()->used) << c.text;
	EXPECT_EQ(nullptr, objPtr->bytes);
	EXPECT_EQ(c.text, Str(objPtr));
    }
}

TEST_F(ObjTest, SetBignumObjReplacesTheStringForm)
{
    Obj objPtr("old");
    Big big("-36893488147419103232");
    Kiv_SetBignumObj(objPtr, big.get());
    EXPECT_EQ(&kivBignumType, objPtr->typePtr);
    EXPECT_EQ("-36893488147419103232", Str(objPtr));

    // The same value now receives a small number: the type follows the new number, and the old big
    // integer must not linger.
    Big small("-5");
    Kiv_SetBignumObj(objPtr, small.get());
    EXPECT_EQ(&kivIntType, objPtr->typePtr);
    EXPECT_EQ(-5, objPtr->internalRep.wideValue);
}

TEST_F(ObjTest, BignumPackingFollowsDigitCounts)
{
    /* Few digits used but many allocated: shrunk, then packed. */
    Big wide("0");
    // Allocates far more than the 32,767 digits the packed form can describe, while 2^130 uses
    // just a few. The value has to shrink the allocation before it can pack.
    ASSERT_EQ(MP_OKAY, mp_grow(wide.get(), 40000));
    ASSERT_EQ(MP_OKAY, mp_2expt(wide.get(), 130));
    Obj packedPtr(Kiv_NewBignumObj(wide.get()));
    ASSERT_EQ(&kivBignumType, packedPtr->typePtr);
    // All bits set in this word marks an unpacked number, so a packed one must not have that
    // pattern.
    EXPECT_NE(~0UL, packedPtr->internalRep.ptrAndLongRep.value);
    EXPECT_LE((packedPtr->internalRep.ptrAndLongRep.value >> 15) & 0x7fff,
	    0x7fffUL);

    /* More than 32767 digits used: unpacked. */
    Big huge("0");
    // Setting bit 0x8000 * MP_DIGIT_BIT takes 0x8000 + 1 = 32,769 digits, just beyond the packed
    // form.
    ASSERT_EQ(MP_OKAY, mp_2expt(huge.get(), 0x8000 * MP_DIGIT_BIT));
    ASSERT_EQ(MP_OKAY, mp_neg(huge.get(), huge.get()));
    Big expected("0");
    // Kiv_NewBignumObj empties huge, so the number to compare with has to be copied beforehand.
    ASSERT_EQ(MP_OKAY, mp_copy(huge.get(), expected.get()));
    Obj unpackedPtr(Kiv_NewBignumObj(huge.get()));
    ASSERT_EQ(&kivBignumType, unpackedPtr->typePtr);
    EXPECT_EQ(~0UL, unpackedPtr->internalRep.ptrAndLongRep.value);

    // The view gives access to the digits held by the value, so it is not cleared here;
    // unpackedPtr is read again below.
    mp_int view;
    KivUnpackBignum(unpackedPtr, &view);
    EXPECT_EQ(MP_EQ, mp_cmp(&view, expected.get()));

    Obj dupPtr(Kiv_DuplicateObj(unpackedPtr));
    Big copy;
    ASSERT_EQ(KIV_OK, Kiv_GetBignumFromObj(NULL, dupPtr, copy.get()));
    EXPECT_EQ(MP_EQ, mp_cmp(copy.get(), expected.get()));

    Big taken;
    // dupPtr has one owner, so its digits may be moved out instead of copied, which leaves it
    // without a type.
    ASSERT_EQ(KIV_OK, Kiv_TakeBignumFromObj(NULL, dupPtr, taken.get()));
    EXPECT_EQ(MP_EQ, mp_cmp(taken.get(), expected.get()));
    EXPECT_EQ(nullptr, dupPtr->typePtr);

    double d;
    // Overflow is no error when a big integer is read as a double: the result is infinity with the
    // sign of the number.
    EXPECT_EQ(KIV_OK, Kiv_GetDoubleFromObj(NULL, unpackedPtr, &d));
    EXPECT_TRUE(isinf(d) && d < 0);
}

TEST_F(ObjTest, DuplicatedBignumOwnsItsDigits)
{
    Big big("123456789012345678901234567890");
    Obj srcPtr(Kiv_NewBignumObj(big.get()));
    Kiv_Obj *dupPtr = Kiv_DuplicateObj(srcPtr);
    EXPECT_EQ(&kivBignumType, dupPtr->typePtr);
    EXPECT_NE(srcPtr->internalRep.ptrAndLongRep.ptr,
	    dupPtr->internalRep.ptrAndLongRep.ptr);
    // Taking and dropping a reference frees the copy. srcPtr has no string form yet, so printing
    // it afterwards really reads its digits and would show if they had been shared.
    Kiv_IncrRefCount(dupPtr);
    Kiv_DecrRefCount(dupPtr);
    EXPECT_EQ("123456789012345678901234567890", Str(srcPtr));
}

TEST_F(ObjTest, GetAndTakeBignum)
{
    Big fromInt;
    // The magnitude 2^63 does not fit a signed 64-bit integer, so the conversion cannot just
    // negate the number.
    Obj intPtr(Kiv_NewWideIntObj(INT64_MIN));
    ASSERT_EQ(KIV_OK, Kiv_GetBignumFromObj(interp, intPtr, fromInt.get()));
    EXPECT_EQ("-9223372036854775808", BigString(fromInt.get()));

    /* Taking from a shared value copies and leaves it intact. */
    Obj sharedPtr("123456789012345678901234567890");
    // The second reference makes the value shared. It is given back after the first take, so the
    // next call finds a single owner and may move the digits.
    Kiv_IncrRefCount(sharedPtr);
    Big copied;
    ASSERT_EQ(KIV_OK, Kiv_TakeBignumFromObj(interp, sharedPtr, copied.get()));
    EXPECT_EQ("123456789012345678901234567890", BigString(copied.get()));
    EXPECT_EQ(&kivBignumType, sharedPtr->typePtr);
    Kiv_DecrRefCount(sharedPtr);

    /* From an unshared one the digits move out; the string stays. */
    Big taken;
    ASSERT_EQ(KIV_OK, Kiv_TakeBignumFromObj(interp, sharedPtr, taken.get()));
    EXPECT_EQ("123456789012345678901234567890", BigString(taken.get()));
    EXPECT_EQ(nullptr, sharedPtr->typePtr);
    EXPECT_EQ("123456789012345678901234567890", Str(sharedPtr));

    /* A value without string form is left with the empty string. */
    Big source("-99999999999999999999999");
    Obj noStringPtr(Kiv_NewBignumObj(source.get()));
    Big moved;
    ASSERT_EQ(KIV_OK, Kiv_TakeBignumFromObj(interp, noStringPtr, moved.get()));
    EXPECT_EQ("-99999999999999999999999", BigString(moved.get()));
    EXPECT_EQ(nullptr, noStringPtr->typePtr);
    EXPECT_EQ(kivEmptyStringRep, noStringPtr->bytes);

    Obj wordPtr("abc");
    // Stays empty because the call fails, and its destructor copes with that.
    Big none;
    EXPECT_EQ(KIV_ERROR, Kiv_GetBignumFromObj(interp, wordPtr, none.get()));
    EXPECT_EQ("expected integer but got \"abc\"", Result());
}

/* ------------------------------------------------------------------------
 * Doubles and numbers in general.
 */

TEST_F(ObjTest, GetDoubleFromObj)
{
    // The values in the table are created without an owner; the wrapper in the loop takes each one
    // and frees it at the end of its round.
    const struct {
	Kiv_Obj *objPtr;
	double value;
    } cases[] = {
	{Kiv_NewIntObj(-3), -3.0},
	{Kiv_NewStringObj("2.5e3", -1), 2500.0},
	{Kiv_NewStringObj("18446744073709551616", -1), 18446744073709551616.0},
	{Kiv_NewDoubleObj(0.25), 0.25},
    };
    for (const auto &c : cases) {
	Obj objPtr(c.objPtr);
	double value = 0;
	EXPECT_EQ(KIV_OK, Kiv_GetDoubleFromObj(interp, objPtr, &value));
	EXPECT_EQ(c.value, value);
    }

    // A NaN is stored without complaint but refused when read as a double, whereas
    // KivGetNumberFromObj below reports it as a kind of its own.
    Obj nanPtr(Kiv_NewDoubleObj(NAN));
    double value;
    EXPECT_EQ(KIV_ERROR, Kiv_GetDoubleFromObj(interp, nanPtr, &value));
    EXPECT_EQ("floating point value is Not a Number", Result());
    EXPECT_EQ("KIV VALUE DOUBLE NAN", ErrorCode());

    Obj wordPtr("abc");
    EXPECT_EQ(KIV_ERROR, Kiv_GetDoubleFromObj(interp, wordPtr, &value));
    EXPECT_EQ("expected floating-point number but got \"abc\"", Result());
}

TEST_F(ObjTest, GetNumberFromObjClassifies)
{
    const struct {
	const char *text;
	int kind;
    } cases[] = {
	{"12", KIV_NUMBER_INT}, {"2.5", KIV_NUMBER_DOUBLE},
	{"NaN", KIV_NUMBER_NAN}, {"99999999999999999999", KIV_NUMBER_BIG},
    };
    for (const auto &c : cases) {
	Obj objPtr(c.text);
	// The kind decides what data points to: a wide integer, a double or an mp_int. It has to be
	// checked before the cast, and the test does not clear the mp_int it gets this way.
	ClientData data = NULL;
	int kind = 0;
	ASSERT_EQ(KIV_OK, KivGetNumberFromObj(interp, objPtr, &data, &kind));
	EXPECT_EQ(c.kind, kind) << c.text;
	if (kind == KIV_NUMBER_INT) {
	    EXPECT_EQ(12, *static_cast<Kiv_WideInt *>(data));
	} else if (kind == KIV_NUMBER_DOUBLE) {
	    EXPECT_EQ(2.5, *static_cast<double *>(data));
	} else if (kind == KIV_NUMBER_BIG) {
	    EXPECT_EQ("99999999999999999999",
		    BigString(static_cast<mp_int *>(data)));
	}
    }
    Obj wordPtr("x1");
    ClientData data;
    int kind;
    EXPECT_EQ(KIV_ERROR, KivGetNumberFromObj(interp, wordPtr, &data, &kind));
    EXPECT_EQ("expected number but got \"x1\"", Result());
}

/* ------------------------------------------------------------------------
 * Booleans.
 */

TEST_F(ObjTest, GetBooleanFromObjWordsAndNumbers)
{
    // Words match in any case and may be shortened as long as they stay unambiguous: "of" can only
    // be off. Numbers count as true unless they are zero, whatever their form or size.
    const struct {
	const char *text;
	int value;
    } good[] = {
	{"yes", 1}, {"Y", 1}, {"tRuE", 1}, {"t", 1}, {"on", 1}, {"ON", 1},
	{"of", 0}, {"off", 0}, {"n", 0}, {"FALSE", 0}, {"fal", 0},
	{"0", 0}, {"1", 1}, {"2", 1}, {"0.0", 0}, {"0x0", 0}, {"-7", 1},
	{"99999999999999999999", 1},
    };
    for (const auto &c : good) {
	Obj objPtr(c.text);
	int value = -1;
	EXPECT_EQ(KIV_OK, Kiv_GetBooleanFromObj(interp, objPtr, &value))
		<< c.text;
	EXPECT_EQ(c.value, value) << c.text;
	EXPECT_EQ(c.text, Str(objPtr));
    }

    // "o" could begin both on and off and is refused. So are the empty string and words that
    // continue past a valid one, such as "onn" or "yess".
    for (const char *text : {"o", "onn", "", "truely", "yess", "nope"}) {
	Obj objPtr(text);
	int value = -1;
	Kiv_ResetResult(interp);
	EXPECT_EQ(KIV_ERROR, Kiv_GetBooleanFromObj(interp, objPtr, &value))
		<< text;
	EXPECT_EQ(std::string("expected boolean value but got \"") + text
		+ "\"", Result());
	EXPECT_EQ(-1, value);
    }

    // NaN is a number but neither zero nor nonzero in a useful sense, so it gets the message of
    // the double conversion, not the boolean one.
    Obj nanPtr("NaN");
    int value;
    EXPECT_EQ(KIV_ERROR, Kiv_GetBooleanFromObj(interp, nanPtr, &value));
    EXPECT_EQ("floating point value is Not a Number", Result());
}

TEST_F(ObjTest, BooleanWordsKeepTheirString)
{
    Obj wordPtr("TRUE");
    int value;
    ASSERT_EQ(KIV_OK, Kiv_GetBooleanFromObj(NULL, wordPtr, &value));
    // The word is cached under a type of its own that keeps the spelling, while "1" below is
    // recognised as a number and becomes a plain integer.
    EXPECT_EQ(&kivBooleanStringType, wordPtr->typePtr);
    EXPECT_EQ("TRUE", Str(wordPtr));

    Obj onePtr("1");
    ASSERT_EQ(KIV_OK, Kiv_GetBooleanFromObj(NULL, onePtr, &value));
    EXPECT_EQ(&kivIntType, onePtr->typePtr);
}

TEST_F(ObjTest, ConvertToBooleanType)
{
    // Asking for either boolean type gives the same outcome: a word ends up as
    // kivBooleanStringType with 0 or 1 as its number, also when kivBooleanType was requested.
    for (const Kiv_ObjType *typePtr : {&kivBooleanType, &kivBooleanStringType}) {
	Obj zeroPtr(Kiv_NewIntObj(0));
	EXPECT_EQ(KIV_OK, Kiv_ConvertToType(interp, zeroPtr, typePtr));
	Obj wordPtr("No");
	EXPECT_EQ(KIV_OK, Kiv_ConvertToType(interp, wordPtr, typePtr));
	EXPECT_EQ(&kivBooleanStringType, wordPtr->typePtr);
	EXPECT_EQ(0, wordPtr->internalRep.wideValue);
    }

    // Conversion is stricter than Kiv_GetBooleanFromObj, which reads "2" as true: here the integer
    // 2 and the double 1.0 are refused. Long text is cut to 50 characters in the message.
    const struct {
	Kiv_Obj *objPtr;
	const char *message;
    } bad[] = {
	{Kiv_NewIntObj(2), "expected boolean value but got \"2\""},
	{Kiv_NewDoubleObj(1.0), "expected boolean value but got \"1.0\""},
	{Kiv_NewStringObj("2", -1), "expected boolean value but got \"2\""},
	{Kiv_NewStringObj(
	    "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ", -1),
	    "expected boolean value but got "
	    "\"0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCD\""},
    };
    for (const auto &c : bad) {
	Obj objPtr(c.objPtr);
	Kiv_ResetResult(interp);
	EXPECT_EQ(KIV_ERROR, Kiv_ConvertToType(interp, objPtr, &kivBooleanType));
	EXPECT_EQ(c.message, Result());
	EXPECT_EQ("KIV VALUE BOOLEAN", ErrorCode());
    }
}

/* ------------------------------------------------------------------------
 * Continuation lines.
 */

TEST_F(ObjTest, ContinuationLinesLiveAndDieWithTheirValue)
{
    Kiv_Obj *scriptPtr = Kiv_NewStringObj("a\nb\nc\nd\ne\nf", -1);
    Kiv_IncrRefCount(scriptPtr);
    EXPECT_EQ(nullptr, KivContLineFind(scriptPtr));
    // The table for n offsets has n + 2 entries: the count first, then the offsets, which the
    // caller fills in, and -1 at the end. For 3 the end mark is at index 4.
    int *locPtr = KivContLineAllocate(scriptPtr, 3);
    EXPECT_EQ(3, locPtr[0]);
    EXPECT_EQ(-1, locPtr[4]);
    locPtr[1] = 1;
    locPtr[2] = 5;
    locPtr[3] = 9;
    EXPECT_EQ(locPtr, KivContLineFind(scriptPtr));

    /* A word from offset 4 on, 4 bytes long, sees the offsets 5 only. */
    Obj wordPtr("c\nd\n");
    // Of the offsets 1, 5 and 9 just 5 lies in the range 4 to 7. It is stored relative to the
    // word, as 5 - 4 = 1.
    KivContLineDerive(wordPtr, scriptPtr, 4);
    int *derivedPtr = KivContLineFind(wordPtr);
    ASSERT_NE(nullptr, derivedPtr);
    EXPECT_EQ(1, derivedPtr[0]);
    EXPECT_EQ(1, derivedPtr[1]);
    EXPECT_EQ(-1, derivedPtr[2]);

    /* None inside: nothing entered. */
    Obj tailPtr("f");
    // This word starts at 10, after the last offset 9, so it gets no table.
    KivContLineDerive(tailPtr, scriptPtr, 10);
    EXPECT_EQ(nullptr, KivContLineFind(tailPtr));

    /* Reallocating replaces; freeing the value drops the entry. */
    locPtr = KivContLineAllocate(scriptPtr, 0);
    EXPECT_EQ(0, locPtr[0]);
    EXPECT_EQ(-1, locPtr[1]);
    // Serves purely as a lookup key after the value is freed. An entry left behind could be found
    // by a later value at the same address.
    Kiv_Obj *address = scriptPtr;
    Kiv_DecrRefCount(scriptPtr);
    EXPECT_EQ(nullptr, KivContLineFind(address));
}

TEST_F(ObjTest, ContinuationLineTableIsPerThread)
{
    Obj objPtr("x");
    KivContLineAllocate(objPtr, 1)[1] = 0;

    // Static storage keeps the address valid after the thread is gone. As the value is never
    // released, its entry can go away only with the thread's table.
    static Kiv_Obj neverFreed;
    // Both flags start with the opposite of what is expected, so they have to be set by the thread
    // for the test to pass.
    bool otherSawMine = true, otherHasOwn = false;
    std::thread other([&] {
	otherSawMine = KivContLineFind(objPtr) != nullptr;
	/* Left in the table: freed when this thread ends. */
	KivContLineAllocate(&neverFreed, 2);
	otherHasOwn = KivContLineFind(&neverFreed) != nullptr;
    });
    // The flags may be read only after the join, which also lets the thread finish and drop its
    // table first.
    other.join();
    EXPECT_FALSE(otherSawMine);
    EXPECT_TRUE(otherHasOwn);
    EXPECT_EQ(nullptr, KivContLineFind(&neverFreed));
    EXPECT_NE(nullptr, KivContLineFind(objPtr));
}

} // namespace
