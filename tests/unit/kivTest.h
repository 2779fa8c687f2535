/*
 * kivTest.h --
 *
 *	Helpers shared by the GoogleTest suites: a scoped value reference, the
 *	string form of a value, and a fixture that owns an interpreter and
 *	evaluates scripts in it.
 */

#ifndef KIV_TEST_H
#define KIV_TEST_H

#include "kivInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivtest {

/*
 * Obj --
 *
 *	Holds one reference on a value for the length of a scope.
 */

class Obj {
  public:
    explicit Obj(Kiv_Obj *objPtr) : ptr(objPtr) { Kiv_IncrRefCount(ptr); }
    Obj(const char *text) : Obj(Kiv_NewStringObj(text, -1)) {}
    Obj(const std::string &text)
	: Obj(Kiv_NewStringObj(text.data(), static_cast<int>(text.size()))) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() { Kiv_DecrRefCount(ptr); }
    operator Kiv_Obj *() const { return ptr; }
    Kiv_Obj *operator->() const { return ptr; }
    Kiv_Obj *get() const { return ptr; }

  private:
    Kiv_Obj *ptr;
};

/* The string form of a value, NUL bytes and all. */
inline std::string
Str(Kiv_Obj *objPtr)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
    return std::string(bytes, static_cast<size_t>(length));
}

/*
 * ScriptCase --
 *
 *	One script, the code it returns, its result, and for errors the
 *	error code (NULL: not checked).
 */

struct ScriptCase {
    const char *script;
    int code;
    const char *result;
    const char *errorCode;
};

/*
 * InterpTest --
 *
 *	A fixture with a fresh interpreter. Eval returns the result's string
 *	and leaves the code in `code`.
 */

class InterpTest : public ::testing::Test {
  protected:
    void SetUp() override {
	Kiv_FindExecutable(nullptr);
	interp = Kiv_CreateInterp();
    }
    void TearDown() override { Kiv_DeleteInterp(interp); }

    std::string Eval(const std::string &script) {
	code = Kiv_EvalEx(interp, script.data(), static_cast<int>(script.size()),
		0);
	return Str(Kiv_GetObjResult(interp));
    }

    /* The message of a script that must fail. */
    std::string Error(const std::string &script) {
	std::string result = Eval(script);
	EXPECT_EQ(code, KIV_ERROR) << script;
	return result;
    }

    /* Evaluates a script; the result is then read with Result. */
    int Run(const char *script) {
	Eval(script);
	return code;
    }
    std::string Result() { return Str(Kiv_GetObjResult(interp)); }
    std::string ErrorCode() {
	Interp *iPtr = (Interp *) interp;
	return iPtr->errorCode ? Kiv_GetString(iPtr->errorCode) : "";
    }
    std::string ErrorInfo() {
	Interp *iPtr = (Interp *) interp;
	return iPtr->errorInfo ? Kiv_GetString(iPtr->errorInfo) : "";
    }

    /* Runs a table of cases. */
    void Check(const std::vector<ScriptCase> &cases) {
	for (const ScriptCase &c : cases) {
	    SCOPED_TRACE(c.script);
	    EXPECT_EQ(Run(c.script), c.code);
	    EXPECT_EQ(Result(), c.result);
	    if (c.errorCode != NULL) {
		EXPECT_EQ(ErrorCode(), c.errorCode);
	    }
	}
    }

    Kiv_Interp *interp = nullptr;
    int code = KIV_OK;
};

} // namespace kivtest

#endif /* KIV_TEST_H */
