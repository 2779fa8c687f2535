/*
 * exprTest.cpp --
 *
 *	Tests of the expression language at the C level: the syntax errors
 *	with their excerpts, error codes and parse error kinds; the token
 *	form of Kiv_ParseExpr; the compiled code (folded constants, literals
 *	kept as numbers, jumps for && || and ?:, function calls, the final
 *	conversion); Kiv_ExprObj and the conversion forms; the math function
 *	and operator commands called directly; the random generator; very
 *	large and deeply nested expressions.
 */

#include "kivCompile.h"
#include "kivTest.h"

#include <string>
#include <vector>

namespace {

using kivtest::Obj;
using kivtest::Str;

// Expr here and Run in FuncInstTest leave the completion code in the inherited member code and
// return only text. A test therefore has to look at code straight after the call, before another
// evaluation overwrites it, and text alone does not tell a result from an error message.
class ExprTest : public kivtest::InterpTest {
  protected:
    /* Evaluates an expression value; its result or message. */
    std::string Expr(const std::string &expression) {
	Obj exprObj(expression);
	Kiv_Obj *resultPtr;
	// resultPtr is not initialised, so it may be used only when the code is KIV_OK. On failure the
	// message is in the interpreter result instead, which is why the error branch returns without
	// releasing anything.
	code = Kiv_ExprObj(interp, exprObj, &resultPtr);
	if (code != KIV_OK) {
	    return Str(Kiv_GetObjResult(interp));
	}
	// The text is copied out before the reference is dropped, because that may free the object.
	std::string text = Str(resultPtr);
	Kiv_DecrRefCount(resultPtr);
	return text;
    }

    // The variable is global and shared by all evaluations in the interpreter, so this must be
    // called before another script or expression fails.
    std::string ErrorCode() {
	return Str(Kiv_GetVar2Ex(interp, "errorCode", NULL, KIV_GLOBAL_ONLY));
    }

    /* The disassembly of a script compiled with its commands inline. */
    std::string Disassemble(const std::string &script) {
	Obj scriptObj(script);
	// Compiles in place: the bytecode is attached to scriptObj, which is then handed to the
	// disassembler. EXPECT_EQ is used because the ASSERT forms of GoogleTest return without a
	// value and cannot stand in a function that returns a string.
	EXPECT_EQ(KivSetByteCodeFromAny(interp, scriptObj, NULL, NULL), KIV_OK);
	Obj listing(KivDisassembleByteCodeObj(scriptObj));
	return Str(listing);
    }
};

bool
Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/*
 * Syntax errors: the message with its excerpt, and the error code.
 */

TEST_F(ExprTest, SyntaxErrorsCarryExcerptAndCode)
{
    // The marker _@_ in a message shows where the parser stopped, and messages about the whole
    // expression have none. The error code is a column of its own because it does not follow from
    // the message: "f(1,)" and "f(,1)" share their wording but give MISSING and UNBALANCED.
    static const struct {
	const char *expression;
	const char *message;
	const char *errorCode;
    } cases[] = {
	{"", "empty expression\nin expression \"\"", "KIV PARSE EXPR EMPTY"},
	{"1 +", "missing operand at _@_\nin expression \"1 +_@_\"",
		"KIV PARSE EXPR MISSING"},
	{"1 2", "missing operator at _@_\nin expression \"1 _@_2\"",
		"KIV PARSE EXPR MISSING"},
	{"f(1,)", "missing function argument at _@_\nin expression "
		"\"f(1,_@_)\"", "KIV PARSE EXPR MISSING"},
	{"f(,1)", "missing function argument at _@_\nin expression "
		"\"f(_@_,1)\"", "KIV PARSE EXPR UNBALANCED"},
	{"1 ? 2 )", "missing operator \":\" at _@_\nin expression "
		"\"1 ? 2 _@_)\"", "KIV PARSE EXPR MISSING"},
	{"(1", "unbalanced open paren\nin expression \"(1\"",
		"KIV PARSE EXPR UNBALANCED"},
	{"1)", "unbalanced close paren\nin expression \"1)\"",
		"KIV PARSE EXPR UNBALANCED"},
	{"1 : 2", "unexpected operator \":\" without preceding \"?\"\n"
		"in expression \"1 : 2\"", "KIV PARSE EXPR SURPRISE"},
	{"(1, 2)", "unexpected \",\" outside function argument list\n"
		"in expression \"(1, 2)\"", "KIV PARSE EXPR SURPRISE"},
	{"1 = 1", "incomplete operator \"=\"\nin expression \"1 = 1\"",
		"KIV PARSE EXPR PARTOP"},
	{"1 _ 1", "invalid character \"_\"\nin expression \"1 _ 1\"",
		"KIV PARSE EXPR BADCHAR"},
	{"\"abc", "missing \"\nin expression \"\"abc\"",
		"KIV PARSE EXPR UNBALANCED"},
	{"{abc", "missing close-brace\nin expression \"{abc\"",
		"KIV PARSE EXPR UNBALANCED"},
	{"0o9", "invalid bareword \"0o9\"\nin expression \"0o9\";\nshould be "
		"\"$0o9\" or \"{0o9}\" or \"0o9(...)\" or ... (invalid octal "
		"number?)", "KIV PARSE EXPR BADNUMBER OCTAL"},
	{"0b2", "invalid bareword \"0b2\"\nin expression \"0b2\";\nshould be "
		"\"$0b2\" or \"{0b2}\" or \"0b2(...)\" or ... (invalid binary "
		"number?)", "KIV PARSE EXPR BADNUMBER BINARY"},
    };

    for (const auto &c : cases) {
	// Expr must come first, since it sets both code and the errorCode variable that the next two
	// checks read.
	EXPECT_EQ(Expr(c.expression), c.message) << c.expression;
	EXPECT_EQ(code, KIV_ERROR) << c.expression;
	EXPECT_EQ(ErrorCode(), c.errorCode) << c.expression;
    }
}

TEST_F(ExprTest, ExcerptsAreCutAroundTheError)
{
    // Thirty letters are more than an excerpt keeps, so the word is cut and ends in "..." in each
    // place where the message repeats it.
    std::string longWord(30, 'w');

    EXPECT_EQ(Expr("1 + " + longWord),
	    "invalid bareword \"wwwwwwwwwwwwwwwwwwwwww...\"\nin expression "
	    "\"1 + wwwwwwwwwwwwwwwwwwwwww...\";\nshould be "
	    "\"$wwwwwwwwwwwwwwwwwwwwww...\" or \"{wwwwwwwwwwwwwwwwwwwwww...}\" "
	    "or \"wwwwwwwwwwwwwwwwwwwwww...(...)\" or ...");
    // The error lies in the middle of a long expression, so the excerpt is cut on both sides and
    // keeps the stray paren in view.
    EXPECT_EQ(Expr("1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 ) + 9 + 10 + 11 + 12 + "
	    "13 + 14"), "unbalanced close paren\nin expression \"...3 + 4 + 5 "
	    "+ 6 + 7 + 8 ) + 9 + 10 + 11 + 12 + ...\"");

    // This belongs to the failure just above, so no other evaluation may come between. Unlike the
    // message, the errorInfo line quotes the expression from its start, not from around the error.
    std::string info = Kiv_GetVar(interp, "errorInfo", KIV_GLOBAL_ONLY);
    EXPECT_TRUE(Contains(info, "\n    (parsing expression \"1 + 2 + 3 + 4 + "
	    "5 + 6 ...\")")) << info;
}

TEST_F(ExprTest, ParseErrorKindsReachTheParseRecord)
{
    static const struct {
	const char *expression;
	int errorKind;
    } cases[] = {
	{"1 +", KIV_PERR_SYNTAX}, {"(1", KIV_PERR_MISSING_PAREN},
	{"08", KIV_PERR_BAD_NUMBER}, {"{x", KIV_PERR_MISSING_BRACE},
	{"\"x", KIV_PERR_MISSING_QUOTE}, {"[x", KIV_PERR_MISSING_BRACKET},
    };

    for (const auto &c : cases) {
	Kiv_Parse parse;
	// With no interpreter there is nowhere to leave a message, so the errorKind field of the
	// record is the only thing that tells these failures apart.
	EXPECT_EQ(Kiv_ParseExpr(NULL, c.expression, -1, &parse), KIV_ERROR)
		<< c.expression;
	EXPECT_EQ(parse.errorKind, c.errorKind) << c.expression;
	// The record is released although the parse failed.
	Kiv_FreeParse(&parse);
    }
}

/*
 * The token form.
 */

TEST_F(ExprTest, ParseExprGivesSubexpressionAndOperatorTokens)
{
    const char *text = "$x + f(2, \"a$b\") * -3";
    Kiv_Parse parse;

    ASSERT_EQ(Kiv_ParseExpr(interp, text, -1, &parse), KIV_OK);
    struct Expected {
	int type;
	const char *text;
	int components;
    };
    // Tokens are in prefix order: each subexpression is followed by its operator and then its
    // operands, even for infix operators. The component count covers all nested tokens, not just
    // direct children. For "-3" that is 3: the operator, the subexpression "3" and its text. For
    // the whole expression it is 18, the other entries of this table. The text of a function call
    // stops before its closing paren.
    std::vector<Expected> expected = {
	{KIV_TOK_SUB_EXPR, "$x + f(2, \"a$b\") * -3", 18},
	{KIV_TOK_OPERATOR, "+", 0},
	{KIV_TOK_SUB_EXPR, "$x", 2},
	{KIV_TOK_VARIABLE, "$x", 1},
	{KIV_TOK_TEXT, "x", 0},
	{KIV_TOK_SUB_EXPR, "f(2, \"a$b\") * -3", 13},
	{KIV_TOK_OPERATOR, "*", 0},
	{KIV_TOK_SUB_EXPR, "f(2, \"a$b\"", 7},
	{KIV_TOK_OPERATOR, "f", 0},
	{KIV_TOK_SUB_EXPR, "2", 1},
	{KIV_TOK_TEXT, "2", 0},
	{KIV_TOK_SUB_EXPR, "\"a$b\"", 3},
	{KIV_TOK_TEXT, "a", 0},
	{KIV_TOK_VARIABLE, "$b", 1},
	{KIV_TOK_TEXT, "b", 0},
	{KIV_TOK_SUB_EXPR, "-3", 3},
	{KIV_TOK_OPERATOR, "-", 0},
	{KIV_TOK_SUB_EXPR, "3", 1},
	{KIV_TOK_TEXT, "3", 0},
    };
    // This has to be an ASSERT, because the loop below indexes parse.tokens up to the expected
    // size and would run past the end of a shorter result.
    ASSERT_EQ(parse.tokenCount, (int) expected.size());
    EXPECT_EQ(parse.wordCount, 1);
    for (size_t i = 0; i < expected.size(); i++) {
	const Kiv_Token *t = &parse.tokens[i];
	EXPECT_EQ(t->type, expected[i].type) << i;
	EXPECT_EQ(std::string(t->start, t->size), expected[i].text) << i;
	EXPECT_EQ(t->componentCount, expected[i].components) << i;
    }
    Kiv_FreeParse(&parse);
}

/*
 * Compiled code.
 */

TEST_F(ExprTest, ConstantsAreFoldedAndErrorsDeferred)
{
    // Both operators have constant operands, so 1 + 2 gives 3, times 4 gives 12, and only that
    // literal is left in the code.
    std::string listing = Disassemble("expr {(1 + 2) * 4}");
    EXPECT_TRUE(Contains(listing, "# \"12\"")) << listing;
    EXPECT_FALSE(Contains(listing, "mult")) << listing;

    // A constant expression that fails must not make compilation fail. The error is compiled into
    // the code and raised when it runs, so a catch in the same script can still trap it.
    listing = Disassemble("expr {1 / 0}");
    EXPECT_TRUE(Contains(listing, "syntax")) << listing;
    EXPECT_EQ(Eval("catch {expr {1 / 0}} msg; set msg"), "divide by zero");

    // Folding also works on a constant part of a larger expression: 2 ** 3 becomes 8 while the
    // multiplication by $x stays for run time.
    listing = Disassemble("expr {$x * (2 ** 3)}");
    EXPECT_TRUE(Contains(listing, "# \"8\"")) << listing;
    EXPECT_FALSE(Contains(listing, "expon")) << listing;
}

TEST_F(ExprTest, NumberLiteralsKeepTheirNumericForm)
{
    Obj script("expr {$x + 0x10 + 2.5}");

    ASSERT_EQ(KivSetByteCodeFromAny(interp, script, NULL, NULL), KIV_OK);
    ByteCode *codePtr = KivFetchByteCode(script);
    ASSERT_NE(codePtr, nullptr);
    // The flags start out false, so the test fails both when a literal is absent from the table
    // and when it is there without its numeric type.
    bool sawInt = false, sawDouble = false;
    for (int i = 0; i < codePtr->numLitObjects; i++) {
	Kiv_Obj *litPtr = codePtr->objArrayPtr[i];
	std::string text = Str(litPtr);
	if (text == "0x10") {
	    // The type is tested first because wideValue has meaning only for an integer object. The
	    // literal keeps its spelling "0x10" along with the value 16.
	    sawInt = litPtr->typePtr == &kivIntType
		    && litPtr->internalRep.wideValue == 16;
	} else if (text == "2.5") {
	    sawDouble = litPtr->typePtr == &kivDoubleType;
	}
    }
    EXPECT_TRUE(sawInt);
    EXPECT_TRUE(sawDouble);
}

TEST_F(ExprTest, LogicAndConditionalsCompileToJumps)
{
    std::string listing = Disassemble("expr {$a && $b || $c ? $d : $e}");

    EXPECT_FALSE(Contains(listing, "land")) << listing;
    EXPECT_FALSE(Contains(listing, "lor")) << listing;
    EXPECT_TRUE(Contains(listing, "jumpFalse1")) << listing;
    EXPECT_TRUE(Contains(listing, "jumpTrue1")) << listing;
    EXPECT_TRUE(Contains(listing, "jump1")) << listing;

    // With b at 0, 1 && 0 || 0 is false and $e gives 7. The second script changes only b, so $d is
    // chosen, and its 0x20 comes out as the number 32.
    Eval("set a 1; set b 0; set c 0; set d 0x20; set e 7");
    EXPECT_EQ(Eval("expr {$a && $b || $c ? $d : $e}"), "7");
    EXPECT_EQ(Eval("set b 1; expr {$a && $b || $c ? $d : $e}"), "32");
}

TEST_F(ExprTest, LongBranchesWidenTheJumps)
{
    // The sum has 81 operands, which makes each branch too long for the short jumps seen in the
    // previous test, so the four-byte forms must appear.
    std::string longSum = "$x";
    for (int i = 0; i < 80; i++) {
	longSum += " + $x";
    }
    Eval("set x 1; set z 0");
    std::string script = "expr {$z ? " + longSum + " : " + longSum
	    + " + 1}";
    std::string listing = Disassemble(script);
    EXPECT_TRUE(Contains(listing, "jumpFalse4")) << listing;
    EXPECT_TRUE(Contains(listing, "jump4")) << listing;
    // With x at 1 the sum is 81. A z of 0 takes the second branch, 81 + 1 = 82, and a z of 1 takes
    // the first, 81. A wrong jump distance would show up in these values.
    EXPECT_EQ(Eval(script), "82");
    EXPECT_EQ(Eval("set z 1; " + script), "81");
    // Here the long code is the right operand of &&. z is still 1, so the operand is evaluated,
    // and its 81 is reduced to the truth value 1.
    EXPECT_EQ(Eval("expr {$z && (" + longSum + ")}"), "1");
}

TEST_F(ExprTest, FunctionCallsInvokeMathfuncCommands)
{
    std::string listing = Disassemble("expr {atan2($y, 1) + rand()}");

    EXPECT_TRUE(Contains(listing, "# \"kiv::mathfunc::atan2\"")) << listing;
    // The count includes the command name: atan2 with two arguments makes 3 words, and rand
    // without arguments makes 1.
    EXPECT_TRUE(Contains(listing, "invokeStk1 3")) << listing;
    EXPECT_TRUE(Contains(listing, "invokeStk1 1")) << listing;
}

TEST_F(ExprTest, OnlyLeafValuesAreConverted)
{
    // Only an expression that is a bare value needs the final conversion, since an operator
    // already delivers its finished result. Hence 0x10 alone becomes 16, yet as an operand of eq
    // it is still compared as the string "0x10". A value that is no number passes unchanged, but
    // nan is an error.
    EXPECT_TRUE(Contains(Disassemble("expr {$x}"), "tryCvtToNumeric"));
    EXPECT_FALSE(Contains(Disassemble("expr {$x + 1}"), "tryCvtToNumeric"));
    EXPECT_FALSE(Contains(Disassemble("expr {$x eq 1}"), "tryCvtToNumeric"));
    EXPECT_EQ(Eval("set x 0x10; expr {$x}"), "16");
    EXPECT_EQ(Eval("set x 0x10; expr {$x eq \"0x10\"}"), "1");
    EXPECT_EQ(Eval("set x abc; expr {$x}"), "abc");
    EXPECT_EQ(Eval("set x nan; catch {expr {$x}} m; set m"),
	    "domain error: argument not in valid range");
}

/*
 * Evaluation interfaces.
 */

TEST_F(ExprTest, ExprObjKeepsTheInterpreterResult)
{
    // Kiv_ExprObj returns its value through the pointer only, so on success a result set earlier
    // must survive.
    Kiv_SetObjResult(interp, Kiv_NewStringObj("kept", -1));
    EXPECT_EQ(Expr("6 * 7"), "42");
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "kept");
}

TEST_F(ExprTest, ConversionForms)
{
    // The variables start at -1 so that a stored 0 can be told from one never written.
    long l = -1;
    double d = -1;
    int b = -1;

    // An empty expression counts as 0 in these forms, whereas Kiv_ExprObj reports "empty
    // expression" for it.
    EXPECT_EQ(Kiv_ExprLong(interp, "", &l), KIV_OK);
    EXPECT_EQ(l, 0);
    // Doubles are truncated toward zero: 3.5 gives 3, and -7.9 below gives -7 rather than -8.
    EXPECT_EQ(Kiv_ExprLong(interp, "7 / 2.0", &l), KIV_OK);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(Kiv_ExprLong(interp, "-7.9", &l), KIV_OK);
    EXPECT_EQ(l, -7);
    EXPECT_EQ(Kiv_ExprLong(interp, "2 ** 70", &l), KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
	    "integer value too large to represent");
    EXPECT_EQ(Kiv_ExprDouble(interp, "1 / 4.0", &d), KIV_OK);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(Kiv_ExprDouble(interp, "", &d), KIV_OK);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(Kiv_ExprBoolean(interp, "\"yes\"", &b), KIV_OK);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Kiv_ExprBoolean(interp, "\"abc\"", &b), KIV_ERROR);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)),
	    "expected boolean value but got \"abc\"");
    EXPECT_EQ(Kiv_ExprString(interp, "1 + 1"), KIV_OK);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "2");
    EXPECT_EQ(Kiv_ExprString(interp, ""), KIV_OK);
    EXPECT_EQ(Str(Kiv_GetObjResult(interp)), "0");
    EXPECT_EQ(Kiv_ExprString(interp, "1 +"), KIV_ERROR);
}

TEST_F(ExprTest, ExprCommandJoinsItsArguments)
{
    EXPECT_EQ(Eval("expr 1 + 2 * 3"), "7");
    // The interpreter substitutes $op before expr sees its words, so the joined text is "4 * 5".
    // In a braced expression a variable could not supply an operator.
    EXPECT_EQ(Eval("set op *; expr 4 $op 5"), "20");
    EXPECT_EQ(Error("expr"), "wrong # args: should be \"expr arg ?arg ...?\"");
}

TEST_F(ExprTest, CachedCodeFollowsTheExpressionValue)
{
    // One object is evaluated three times while v changes. The compiled code is kept on the
    // object, as the type name "exprcode" shows, but the value must be computed afresh: 2, 4, 6.
    Obj exprObj("$v * 2");
    Kiv_Obj *resultPtr;

    for (int v = 1; v <= 3; v++) {
	Kiv_SetVar2Ex(interp, "v", NULL, Kiv_NewIntObj(v), 0);
	ASSERT_EQ(Kiv_ExprObj(interp, exprObj, &resultPtr), KIV_OK);
	EXPECT_EQ(Str(resultPtr), std::to_string(2 * v));
	Kiv_DecrRefCount(resultPtr);
	EXPECT_STREQ(exprObj->typePtr->name, "exprcode");
    }
}

/*
 * Functions and operator commands called directly, the random generator.
 */

TEST_F(ExprTest, MathFunctionCommandsCheckTheirArguments)
{
    EXPECT_EQ(Error("::kiv::mathfunc::sqrt"),
	    "too few arguments for math function \"sqrt\"");
    EXPECT_EQ(ErrorCode(), "KIV WRONGARGS");
    EXPECT_EQ(Error("::kiv::mathfunc::rand 1"),
	    "too many arguments for math function \"rand\"");
    EXPECT_EQ(Error("::kiv::mathfunc::sqrt abc"),
	    "expected number but got \"abc\"");
    EXPECT_EQ(Eval("::kiv::mathfunc::hypot 3 4"), "5.0");
    // A non-negative argument keeps its spelling, so 0x10 is not rewritten as 16, whereas -0 comes
    // back as 0.
    EXPECT_EQ(Eval("::kiv::mathfunc::abs 0x10"), "0x10");
    EXPECT_EQ(Eval("::kiv::mathfunc::abs -0"), "0");
}

TEST_F(ExprTest, RandFollowsTheMinimalStandardGenerator)
{
    long seed = 42;
    Eval("expr {srand(42)}");
    // srand itself returns the first number of the sequence, so rand is called only from the
    // second pass on. The first seed is 42 * 16807 = 705894, which divided by 2147483647 gives
    // about 0.00033.
    for (int i = 0; i < 5; i++) {
	if (i > 0) {
	    Eval("expr {rand()}");
	}
	seed = (seed * 16807) % 2147483647;
	double value;
	// The value is taken as a double from the result object, which allows the exact comparison
	// below.
	ASSERT_EQ(Kiv_GetDoubleFromObj(NULL, Kiv_GetObjResult(interp), &value),
		KIV_OK);
	EXPECT_EQ(value, (double) seed / 2147483647.0) << i;
    }
    // A seed of 0 would stay 0 under multiplication, so it is replaced by 123459876. A seed too
    // wide for the generator is cut to its low bits, which makes 2 ** 64 + 42 the same as 42.
    EXPECT_EQ(Eval("expr {srand(0)}"), Eval("expr {srand(123459876)}"));
    EXPECT_EQ(Eval("expr {srand(2 ** 64 + 42)}"), Eval("expr {srand(42)}"));
}

TEST_F(ExprTest, OperatorCommandsMatchTheOperators)
{
    // Grouping follows the operators: ** goes from the right, 2 ** (3 ** 2) = 512, and - from the
    // left, (1 - 2) - 3 = -4. A single operand of / gives its reciprocal as a double, and % takes
    // the sign of the divisor, so -7 % 2 is 1. != compares 1 and 1.0 as numbers, ne as strings.
    static const struct {
	const char *script;
	const char *result;
    } cases[] = {
	{"::kiv::mathop::+", "0"}, {"::kiv::mathop::* 2 3 4", "24"},
	{"::kiv::mathop::& 12", "12"}, {"::kiv::mathop::| 1 2 4", "7"},
	{"::kiv::mathop::^ 5 1", "4"}, {"::kiv::mathop::** 2", "2"},
	{"::kiv::mathop::** 2 3 2", "512"}, {"::kiv::mathop::- 1 2 3", "-4"},
	{"::kiv::mathop::/ 2", "0.5"}, {"::kiv::mathop::/ 100 5 2", "10"},
	{"::kiv::mathop::<< 1 3", "8"}, {"::kiv::mathop::% -7 2", "1"},
	{"::kiv::mathop::!= 1 1.0", "0"}, {"::kiv::mathop::ne 1 1.0", "1"},
	{"::kiv::mathop::== 1 1.0 1", "1"}, {"::kiv::mathop::>= 3 3 1", "1"},
	{"::kiv::mathop::> 3 3", "0"}, {"::kiv::mathop::ni x {a b}", "1"},
	{"::kiv::mathop::! 0", "1"}, {"::kiv::mathop::~ 0", "-1"},
    };

    for (const auto &c : cases) {
	EXPECT_EQ(Eval(c.script), c.result) << c.script;
	EXPECT_EQ(code, KIV_OK) << c.script;
	/* Compiled in a procedure body, the same. */
	Eval(std::string("proc p {} {") + c.script + "}");
	// p is redefined on each pass, so it has to run before the next case replaces it.
	EXPECT_EQ(Eval("p"), c.result) << c.script << " (compiled)";
    }
    EXPECT_EQ(Error("::kiv::mathop::<< 1"),
	    "wrong # args: should be \"::kiv::mathop::<< integer shift\"");
    EXPECT_EQ(Error("::kiv::mathop::in 1"),
	    "wrong # args: should be \"::kiv::mathop::in value list\"");
    EXPECT_EQ(Error("::kiv::mathop::* 2 x"),
	    "can't use non-numeric string as operand of \"*\"");
}

TEST_F(ExprTest, ComparisonChainsEvaluateEveryOperandOnce)
{
    Eval("proc p {} {::kiv::mathop::< [incr ::n] [incr ::n] [incr ::n] "
	    "[incr ::n 0]}");
    // The operands are 1, 2, 3 and 3, so the last comparison fails and the chain gives 0. A middle
    // operand takes part in two comparisons; if it were evaluated for each, n would end above 3.
    // [p] stands before $n so that n is read after the call.
    EXPECT_EQ(Eval("set n 0; list [p] $n"), "0 3");
}

/*
 * The function-call instructions of compiled code from other sources (the
 * expression compiler itself emits invocations).
 */

class FuncInstTest : public ExprTest {
  protected:
    /* Runs pushes of the literals, then the instruction. */
    std::string Run(const std::vector<std::string> &literals, int opcode,
	    int operand) {
	CompileEnv env;
	KivInitCompileEnv(interp, &env, "", 0, NULL, 0);
	// Literals are pushed in order, so the last one ends on top of the stack. For INST_CALL_FUNC1
	// the first literal is the function name, with its arguments above it.
	for (const std::string &lit : literals) {
	    KivEmitPush(KivRegisterLiteral(&env, (char *) lit.data(),
		    (int) lit.size(), 0), &env);
	}
	KivEmitInstruction(&env, opcode, operand, 0);
	// Ends the code and makes the value left by the call the interpreter result, which is returned
	// below.
	KivEmitInstruction(&env, INST_DONE, 0, 0);
	Obj codeObj(Kiv_NewObj());
	KivInitByteCodeObj(codeObj, &env);
	// The bytecode object has been built by now and is run after the environment is gone.
	KivFreeCompileEnv(&env);
	// The top of the callback stack must be noted before execution starts, so that only callbacks
	// added by this run are processed and those of outer callers are left alone.
	NRCallback *rootPtr = TOP_CB(interp);
	code = KivNRRunCallbacks(interp, KivNRExecuteByteCode(interp,
		KivFetchByteCode(codeObj)), rootPtr);
	return Str(Kiv_GetObjResult(interp));
    }
};

TEST_F(FuncInstTest, BuiltinAndNamedFunctionCalls)
{
    EXPECT_EQ(Run({"16"}, INST_CALL_BUILTIN_FUNC1, 16), "4.0");
    EXPECT_EQ(Run({"3", "4"}, INST_CALL_BUILTIN_FUNC1, 10), "5.0");
    EXPECT_EQ(Run({"-7"}, INST_CALL_BUILTIN_FUNC1, 19), "7");
    // The operand counts the name as well as the arguments, so hypot with two arguments needs 3.
    // For the builtin instruction above, the operand is instead a code that selects the function.
    EXPECT_EQ(Run({"hypot", "6", "8"}, INST_CALL_FUNC1, 3), "10.0");
    EXPECT_EQ(Run({"nosuch", "1"}, INST_CALL_FUNC1, 2),
	    "invalid command name \"::kiv::mathfunc::nosuch\"");
    EXPECT_EQ(code, KIV_ERROR);
    // An unknown code ends the process instead of returning an error. EXPECT_DEATH runs the
    // statement in a child process, so the remaining tests go on.
    EXPECT_DEATH(Run({"1"}, INST_CALL_BUILTIN_FUNC1, 26),
	    "unrecognized builtin function code 26");
}

/*
 * Bad input.
 */

TEST_F(ExprTest, HugeAndDeepExpressionsNeedNoRecursion)
{
    std::string sum = "1";
    for (int i = 1; i < 100000; i++) {
	sum += "+1";
    }
    // The same text goes through Kiv_ExprObj and then through a compiled expr command, as both
    // paths must cope with 100000 operands.
    EXPECT_EQ(Expr(sum), "100000");
    EXPECT_EQ(Eval("expr {" + sum + "}"), "100000");

    std::string nested = std::string(100000, '(') + "2"
	    + std::string(100000, ')');
    EXPECT_EQ(Expr(nested), "2");

    std::string conditional;
    // All conditions come first and all alternatives last, so each conditional is nested in the
    // true branch of the one before it. With c at 1 every level takes that branch and reaches the
    // 5 in the middle.
    for (int i = 0; i < 20000; i++) {
	conditional += "$c ? ";
    }
    conditional += "5";
    for (int i = 0; i < 20000; i++) {
	conditional += " : 6";
    }
    Eval("set c 1");
    EXPECT_EQ(Expr(conditional), "5");

    std::string unbalanced = std::string(100000, '(') + "1";
    // Only the first 21 characters are compared, which is the length of "unbalanced open paren";
    // the excerpt after it is left out.
    EXPECT_EQ(Expr(unbalanced).substr(0, 21), "unbalanced open paren");
}

TEST_F(ExprTest, CompareTwoNumbersRefusesNonNumbers)
{
    Obj number(Kiv_NewIntObj(1));
    Obj word("abc");

    // A non-number is fatal here rather than an error return, so callers must make sure that both
    // operands are numbers beforehand.
    EXPECT_DEATH(KivCompareTwoNumbers(number, word), "unexpected number type");
}

} // namespace
