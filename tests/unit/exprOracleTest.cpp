/*
 * exprOracleTest.cpp --
 *
 *	Checks the expression arithmetic against fixtures/exprOracle.txt, a
 *	table computed by an independent program (tools/genExprOracle.py,
 *	which describes the line kinds): integer and big-integer operators
 *	with their errors, exact comparisons of mixed numbers, the double
 *	operations, and the math functions (to the bit where the platform
 *	library must round correctly, else within one unit in the last
 *	place). Integer cases run twice: on variables holding strings, and as
 *	literals folded at compile time.
 */

#include "kivTest.h"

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

double
FromHex(const std::string &hex)
{
    uint64_t b = std::stoull(hex, NULL, 16);
    double d;

    memcpy(&d, &b, sizeof(d));
    return d;
}

int64_t
OrderedBits(double d)
{
    int64_t b;

    memcpy(&b, &d, sizeof(b));
    return b < 0 ? INT64_MIN - b : b;
}

/* A number written as in the fixture: decimal, or "d" and double bits. */
Kiv_Obj *
NumberValue(const std::string &text)
{
    if (text[0] == 'd') {
	return Kiv_NewDoubleObj(FromHex(text.substr(1)));
    }
    return Kiv_NewStringObj(text.data(), (int) text.size());
}

class OracleTest : public kivtest::InterpTest {
  protected:
    /* Evaluates an expression with $a and $b set; the result or message. */
    std::string Expr(const std::string &expression, Kiv_Obj *a,
	    Kiv_Obj *b = NULL) {
	Kiv_SetVar2Ex(interp, "a", NULL, a, 0);
	if (b != NULL) {
	    Kiv_SetVar2Ex(interp, "b", NULL, b, 0);
	}
	Obj exprObj(expression);
	Kiv_Obj *resultPtr;
	code = Kiv_ExprObj(interp, exprObj, &resultPtr);
	if (code != KIV_OK) {
	    return Str(Kiv_GetObjResult(interp));
	}
	lastDouble = 0.0;
	isDouble = resultPtr->typePtr == &kivDoubleType;
	if (isDouble) {
	    lastDouble = resultPtr->internalRep.doubleValue;
	}
	std::string text = Str(resultPtr);
	Kiv_DecrRefCount(resultPtr);
	return text;
    }

    /* A braced expression compiled with constant folding. */
    std::string Folded(const std::string &expression) {
	Obj script("expr {" + expression + "}");
	code = Kiv_EvalObjEx(interp, script, 0);
	return Str(Kiv_GetObjResult(interp));
    }

    /* The expected outcome of a line: "= value" or "! message". */
    void Check(const std::vector<std::string> &f, size_t at,
	    const std::string &got, const std::string &line) {
	std::string rest;
	for (size_t i = at + 1; i < f.size(); i++) {
	    rest += (i > at + 1 ? " " : "") + f[i];
	}
	if (f[at] == "!") {
	    EXPECT_EQ(code, KIV_ERROR) << line;
	    EXPECT_EQ(got, rest) << line;
	    return;
	}
	ASSERT_EQ(code, KIV_OK) << line << ": " << got;
	if (rest[0] != 'd') {
	    EXPECT_EQ(got, rest) << line;
	    return;
	}
	ASSERT_TRUE(isDouble) << line << ": " << got;
	EXPECT_EQ(OrderedBits(lastDouble), OrderedBits(FromHex(rest.substr(1))))
		<< line << ": " << got;
    }

    void CheckFunction(const std::vector<std::string> &f,
	    const std::string &line) {
	bool exact = f[1] == "exact";
	size_t at = (f[4] == "=" || f[4] == "!") ? 4 : 5;
	std::string call = f[2] + "($a" + (at == 5 ? ",$b)" : ")");
	std::string got = Expr(call, Kiv_NewDoubleObj(FromHex(f[3])),
		at == 5 ? Kiv_NewDoubleObj(FromHex(f[4])) : NULL);
	if (f[at] == "!") {
	    Check(f, at, got, line);
	    return;
	}
	ASSERT_EQ(code, KIV_OK) << line << ": " << got;
	ASSERT_TRUE(isDouble) << line;
	int64_t distance = OrderedBits(lastDouble)
		- OrderedBits(FromHex(f[at + 1]));
	EXPECT_LE(distance < 0 ? -distance : distance, exact ? 0 : 1)
		<< line << ": " << got;
    }

    void CheckLine(const std::vector<std::string> &f, const std::string &line) {
	const std::string &kind = f[0];
	if (kind == "int") {
	    Check(f, 4, Expr("$a " + f[1] + " $b", NumberValue(f[2]),
		    NumberValue(f[3])), line);
	    Check(f, 4, Folded("(" + f[2] + ") " + f[1] + " (" + f[3] + ")"),
		    line + " (folded)");
	} else if (kind == "neg" || kind == "not") {
	    Check(f, 2, Expr(kind == "neg" ? "-$a" : "~$a", NumberValue(f[1])),
		    line);
	} else if (kind == "cmp") {
	    static const char *const ops[] = {"<", "<=", ">", ">=", "==", "!="};
	    for (int i = 0; i < 6; i++) {
		std::string got = Expr(std::string("$a ") + ops[i] + " $b",
			NumberValue(f[1]), NumberValue(f[2]));
		EXPECT_EQ(got, std::string(1, f[3][i])) << line << " " << ops[i];
	    }
	} else if (kind == "dbl") {
	    std::vector<std::string> g = f;
	    if (g[4] == "=") {
		g[5] = "d" + g[5];
	    }
	    Check(g, 4, Expr("$a " + f[1] + " $b",
		    Kiv_NewDoubleObj(FromHex(f[2])),
		    Kiv_NewDoubleObj(FromHex(f[3]))), line);
	} else if (kind == "fn") {
	    CheckFunction(f, line);
	} else if (kind == "ifn") {
	    Check(f, 3, Expr(f[1] + "($a)", NumberValue(f[2])), line);
	} else {
	    ADD_FAILURE() << "unknown line kind: " << line;
	}
    }

    double lastDouble = 0.0;
    bool isDouble = false;
};

TEST_F(OracleTest, EveryFixtureLine)
{
    std::filesystem::path path = std::filesystem::path(__FILE__).parent_path()
	    / "fixtures" / "exprOracle.txt";
    std::ifstream in(path);
    std::string line;
    std::map<std::string, int> counts;

    ASSERT_TRUE(in.is_open()) << path;
    while (std::getline(in, line)) {
	if (line.empty() || line[0] == '#') {
	    continue;
	}
	std::istringstream words(line);
	std::vector<std::string> f;
	for (std::string w; words >> w;) {
	    f.push_back(w);
	}
	counts[f[0]]++;
	CheckLine(f, line);
    }
    EXPECT_GE(counts["int"], 3000);
    EXPECT_GE(counts["cmp"], 500);
    EXPECT_GE(counts["dbl"], 500);
    EXPECT_GE(counts["fn"], 1000);
    EXPECT_GE(counts["ifn"], 1000);
}

} // namespace
