/*
 * kivRegexp.cpp --
 *
 *	The layer between the users of regular expressions (the regexp and
 *	regsub commands, lsearch and switch, compiled code) and the engine of
 *	kivRegEngine.cpp: the compiled expression shared by reference count,
 *	the "regexp" internal form that caches it on the pattern value, the
 *	per-thread cache of the 30 most recently compiled patterns, matching
 *	of values and strings with the match ranges kept for the caller,
 *	error reporting, `regexp -about`, and the conversion of simple
 *	expressions to glob patterns, which lets such patterns be matched
 *	without entering the engine. The `regexp` and `regsub` commands close
 *	the file.
 */

#include "kivRegEngine.h"

#include <algorithm>

/*
 * CompiledRegexp --
 *
 *	A compiled expression with what its last execution found. Held by
 *	the cache (one reference) and by each value caching it (one each).
 */

struct CompiledRegexp {
    KivRegex *re;			/* The engine's compiled form. */
    int flags;				/* RX_* compile flags. */
    int nsubs;				/* Number of subexpressions. */
    Kiv_RegExpIndices *matches;		/* nsubs + 1 ranges found by the last
					 * execution, relative to its offset. */
    long extendStart;			/* End of the last match attempt. */
    int offset;				/* Offset of the last execution in its
					 * text, in characters. */
    const char *string;			/* Text of the last string-based
					 * execution, or NULL. */
    Kiv_Obj *objPtr;			/* Text of the last value-based
					 * execution (held), or NULL. */
    Kiv_Obj *globObjPtr;		/* An equivalent glob pattern (held),
					 * or NULL. */
    int refCount;			/* Holders; freed at 0. */
};

/*
 * ThreadSpecificData --
 *
 *	The per-thread cache: the most recently used pattern first. An empty
 *	slot has a NULL pattern, and all slots after it are empty too.
 *	Interim: the entries live as long as the thread's data block; they are
 *	to be released at thread exit once thread exit handlers exist.
 */

#define NUM_REGEXPS 30

namespace {

struct ThreadSpecificData {
    char *patterns[NUM_REGEXPS];	/* Pattern texts (heap copies). */
    int patLengths[NUM_REGEXPS];	/* Their lengths in bytes. */
    CompiledRegexp *regexps[NUM_REGEXPS]; /* Their compiled forms. */
};

}  // namespace

static Kiv_ThreadDataKey dataKey;

static ThreadSpecificData *
TSD(void)
{
    return (ThreadSpecificData *) Kiv_GetThreadData(&dataKey,
	    (int) sizeof(ThreadSpecificData));
}

/*
 * The "regexp" internal form: twoPtrValue.ptr1 is the CompiledRegexp. The
 * string form is never dropped.
 */

static void FreeRegexpInternalRep(Kiv_Obj *objPtr);
static void DupRegexpInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr);
static int SetRegexpFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);

const Kiv_ObjType kivRegexpType = {
    "regexp", FreeRegexpInternalRep, DupRegexpInternalRep, NULL,
    SetRegexpFromAny
};

#define RegexpRep(objPtr) \
    ((CompiledRegexp *) (objPtr)->internalRep.twoPtrValue.ptr1)

static void
FreeRegexp(CompiledRegexp *regexpPtr)
{
    KivRegFree(regexpPtr->re);
    if (regexpPtr->globObjPtr != NULL) {
	Kiv_DecrRefCount(regexpPtr->globObjPtr);
    }
    if (regexpPtr->objPtr != NULL) {
	Kiv_DecrRefCount(regexpPtr->objPtr);
    }
    Kiv_Free((char *) regexpPtr->matches);
    Kiv_Free((char *) regexpPtr);
}

static void
ReleaseRegexp(CompiledRegexp *regexpPtr)
{
    if (--regexpPtr->refCount <= 0) {
	FreeRegexp(regexpPtr);
    }
}

static void
FreeRegexpInternalRep(Kiv_Obj *objPtr)
{
    ReleaseRegexp(RegexpRep(objPtr));
    objPtr->typePtr = NULL;
}

static void
DupRegexpInternalRep(Kiv_Obj *srcPtr, Kiv_Obj *copyPtr)
{
    CompiledRegexp *regexpPtr = RegexpRep(srcPtr);

    regexpPtr->refCount++;
    copyPtr->internalRep.twoPtrValue.ptr1 = regexpPtr;
    copyPtr->internalRep.twoPtrValue.ptr2 = NULL;
    copyPtr->typePtr = &kivRegexpType;
}

static int
SetRegexpFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    return (Kiv_GetRegExpFromObj(interp, objPtr, RX_ADVANCED) == NULL)
	    ? KIV_ERROR : KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivRegError --
 *
 *	Leaves msg followed by the engine's message for status (cut at 100
 *	characters) as the result, with the error code "REGEXP", the code's
 *	name and the message.
 *
 *----------------------------------------------------------------------
 */

void
KivRegError(Kiv_Interp *interp, const char *msg, int status)
{
    const char *message = KivRegErrorMessage(status);
    char nameBuf[16];
    Kiv_Obj *resultPtr = Kiv_NewStringObj(msg, -1);
    int length = (int) strlen(message);

    if (length > 100) {
	Kiv_AppendToObj(resultPtr, message, 100);
	Kiv_AppendToObj(resultPtr, "...", 3);
    } else {
	Kiv_AppendToObj(resultPtr, message, length);
    }
    Kiv_SetObjResult(interp, resultPtr);
    Kiv_SetErrorCode(interp, "REGEXP", KivRegErrorName(status, nameBuf),
	    message, (char *) NULL);
}

/*
 *----------------------------------------------------------------------
 *
 * CompileRegexp --
 *
 *	The compiled expression for length bytes of text with flags, from
 *	the thread's cache or compiled and entered in slot 0 of it. NULL after
 *	a compilation error (the message goes to interp when there is one).
 *
 *----------------------------------------------------------------------
 */

static CompiledRegexp *
FindInCache(ThreadSpecificData *tsdPtr, const char *text, int length,
	int flags)
{
    for (int i = 0; i < NUM_REGEXPS && tsdPtr->patterns[i] != NULL; i++) {
	if (tsdPtr->patLengths[i] != length
		|| tsdPtr->regexps[i]->flags != flags
		|| memcmp(tsdPtr->patterns[i], text, (size_t) length) != 0) {
	    continue;
	}
	char *pattern = tsdPtr->patterns[i];
	CompiledRegexp *regexpPtr = tsdPtr->regexps[i];
	for (int j = i; j > 0; j--) {
	    tsdPtr->patterns[j] = tsdPtr->patterns[j - 1];
	    tsdPtr->patLengths[j] = tsdPtr->patLengths[j - 1];
	    tsdPtr->regexps[j] = tsdPtr->regexps[j - 1];
	}
	tsdPtr->patterns[0] = pattern;
	tsdPtr->patLengths[0] = length;
	tsdPtr->regexps[0] = regexpPtr;
	return regexpPtr;
    }
    return NULL;
}

static void
EnterInCache(ThreadSpecificData *tsdPtr, const char *text, int length,
	CompiledRegexp *regexpPtr)
{
    int last = NUM_REGEXPS - 1;

    if (tsdPtr->patterns[last] != NULL) {
	ReleaseRegexp(tsdPtr->regexps[last]);
	Kiv_Free(tsdPtr->patterns[last]);
    }
    for (int j = last; j > 0; j--) {
	tsdPtr->patterns[j] = tsdPtr->patterns[j - 1];
	tsdPtr->patLengths[j] = tsdPtr->patLengths[j - 1];
	tsdPtr->regexps[j] = tsdPtr->regexps[j - 1];
    }
    char *copy = Kiv_Alloc((unsigned) length + 1);
    memcpy(copy, text, (size_t) length);
    copy[length] = '\0';
    tsdPtr->patterns[0] = copy;
    tsdPtr->patLengths[0] = length;
    tsdPtr->regexps[0] = regexpPtr;
}

static CompiledRegexp *
CompileRegexp(Kiv_Interp *interp, const char *text, int length, int flags)
{
    ThreadSpecificData *tsdPtr = TSD();
    CompiledRegexp *regexpPtr = FindInCache(tsdPtr, text, length, flags);

    if (regexpPtr != NULL) {
	return regexpPtr;
    }
    Kiv_DString ds;
    Kiv_DStringInit(&ds);
    Kiv_UniChar *uniPattern = Kiv_UtfToUniCharDString(text, length, &ds);
    KivRegex *re;
    int status = KivRegCompile(uniPattern,
	    Kiv_DStringLength(&ds) / (int) sizeof(Kiv_UniChar), flags, &re);
    Kiv_DStringFree(&ds);
    if (status != KIV_REG_OKAY) {
	if (interp != NULL) {
	    KivRegError(interp, "couldn't compile regular expression pattern: ",
		    status);
	}
	return NULL;
    }
    regexpPtr = (CompiledRegexp *) Kiv_Alloc(sizeof(CompiledRegexp));
    regexpPtr->re = re;
    regexpPtr->flags = flags;
    regexpPtr->nsubs = re->nsub;
    regexpPtr->extendStart = 0;
    regexpPtr->offset = 0;
    regexpPtr->string = NULL;
    regexpPtr->objPtr = NULL;
    regexpPtr->globObjPtr = NULL;
    int exact;
    if (KivReToGlob(NULL, text, length, &ds, &exact) == KIV_OK) {
	regexpPtr->globObjPtr = KivDStringToObj(&ds);
	Kiv_IncrRefCount(regexpPtr->globObjPtr);
    }
    regexpPtr->matches = (Kiv_RegExpIndices *) Kiv_Alloc((unsigned)
	    (sizeof(Kiv_RegExpIndices) * (size_t) (re->nsub + 1)));
    for (int i = 0; i <= re->nsub; i++) {
	regexpPtr->matches[i].start = regexpPtr->matches[i].end = -1;
    }
    regexpPtr->refCount = 1;
    EnterInCache(tsdPtr, text, length, regexpPtr);
    return regexpPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetRegExpFromObj --
 *
 *	The compiled expression of a pattern value, kept as its internal
 *	form and reused while the flags are the same.
 *
 *----------------------------------------------------------------------
 */

Kiv_RegExp
Kiv_GetRegExpFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags)
{
    if (objPtr->typePtr == &kivRegexpType && RegexpRep(objPtr)->flags == flags) {
	return (Kiv_RegExp) RegexpRep(objPtr);
    }
    int length;
    const char *pattern = Kiv_GetStringFromObj(objPtr, &length);
    CompiledRegexp *regexpPtr = CompileRegexp(interp, pattern, length, flags);
    if (regexpPtr == NULL) {
	return NULL;
    }
    regexpPtr->refCount++;
    KivFreeIntRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = regexpPtr;
    objPtr->internalRep.twoPtrValue.ptr2 = NULL;
    objPtr->typePtr = &kivRegexpType;
    return (Kiv_RegExp) regexpPtr;
}

/*
 * Runs the engine over length characters; 1 match, 0 none, -1 error (with
 * the message in interp when there is one).
 */

static int
ExecUniChar(Kiv_Interp *interp, CompiledRegexp *regexpPtr,
	const Kiv_UniChar *text, int length, int nmatches, int eflags)
{
    int wanted = regexpPtr->nsubs + 1;

    if (nmatches >= 0 && nmatches < wanted) {
	wanted = nmatches;
    }
    for (int i = 0; i <= regexpPtr->nsubs; i++) {
	regexpPtr->matches[i].start = regexpPtr->matches[i].end = -1;
    }
    int status = KivRegExecute(regexpPtr->re, text, length, wanted,
	    regexpPtr->matches, eflags, &regexpPtr->extendStart);
    if (status == KIV_REG_OKAY) {
	return 1;
    }
    if (status == KIV_REG_NOMATCH) {
	return 0;
    }
    if (interp != NULL) {
	KivRegError(interp, "error while matching regular expression: ",
		status);
    }
    return -1;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_RegExpExecObj --
 *
 *	Matches the characters of a value from offset. A plain search (no
 *	offset, no ranges wanted, no flags) of an expression equivalent to a
 *	glob pattern is a glob match.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_RegExpExecObj(Kiv_Interp *interp, Kiv_RegExp re, Kiv_Obj *textObj,
	int offset, int nmatches, int flags)
{
    CompiledRegexp *regexpPtr = (CompiledRegexp *) re;

    if (offset == 0 && nmatches == 0 && flags == 0
	    && !(regexpPtr->flags & ~(RX_ADVANCED | RX_NOCASE | RX_NOSUB))
	    && regexpPtr->globObjPtr != NULL) {
	return KivStringMatchObj(textObj, regexpPtr->globObjPtr,
		(regexpPtr->flags & RX_NOCASE) != 0);
    }
    regexpPtr->string = NULL;
    Kiv_IncrRefCount(textObj);
    if (regexpPtr->objPtr != NULL) {
	Kiv_DecrRefCount(regexpPtr->objPtr);
    }
    regexpPtr->objPtr = textObj;
    int length;
    const Kiv_UniChar *udata = Kiv_GetUnicodeFromObj(textObj, &length);
    offset = std::clamp(offset, 0, length);
    regexpPtr->offset = offset;
    return ExecUniChar(interp, regexpPtr, udata + offset, length - offset,
	    nmatches, flags);
}

void
Kiv_RegExpGetInfo(Kiv_RegExp re, Kiv_RegExpInfo *infoPtr)
{
    CompiledRegexp *regexpPtr = (CompiledRegexp *) re;

    infoPtr->nsubs = regexpPtr->nsubs;
    infoPtr->matches = regexpPtr->matches;
    infoPtr->extendStart = regexpPtr->extendStart;
    infoPtr->reserved = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_RegExpCompile / Kiv_RegExpExec / Kiv_RegExpMatch /
 * Kiv_RegExpMatchObj / Kiv_RegExpRange --
 *
 *	The string-based forms. Kiv_RegExpExec searches from start, a
 *	position inside text (which is not a line start unless it follows a
 *	newline); the ranges then point into text.
 *
 *----------------------------------------------------------------------
 */

Kiv_RegExp
Kiv_RegExpCompile(Kiv_Interp *interp, const char *pattern)
{
    return (Kiv_RegExp) CompileRegexp(interp, pattern, (int) strlen(pattern),
	    RX_ADVANCED);
}

int
Kiv_RegExpExec(Kiv_Interp *interp, Kiv_RegExp re, const char *text,
	const char *start)
{
    CompiledRegexp *regexpPtr = (CompiledRegexp *) re;
    int flags = (start > text && start[-1] != '\n') ? RX_NOTBOL : 0;

    if (regexpPtr->objPtr != NULL) {
	Kiv_DecrRefCount(regexpPtr->objPtr);
	regexpPtr->objPtr = NULL;
    }
    regexpPtr->string = start;
    regexpPtr->offset = 0;
    Kiv_DString ds;
    Kiv_DStringInit(&ds);
    Kiv_UniChar *udata = Kiv_UtfToUniCharDString(start, -1, &ds);
    int result = ExecUniChar(interp, regexpPtr, udata,
	    Kiv_DStringLength(&ds) / (int) sizeof(Kiv_UniChar), -1, flags);
    Kiv_DStringFree(&ds);
    return result;
}

int
Kiv_RegExpMatch(Kiv_Interp *interp, const char *text, const char *pattern)
{
    Kiv_RegExp re = Kiv_RegExpCompile(interp, pattern);

    return (re == NULL) ? -1 : Kiv_RegExpExec(interp, re, text, text);
}

int
Kiv_RegExpMatchObj(Kiv_Interp *interp, Kiv_Obj *textObj, Kiv_Obj *patternObj)
{
    Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, patternObj,
	    RX_ADVANCED | RX_NOSUB);

    return (re == NULL) ? -1 : Kiv_RegExpExecObj(interp, re, textObj, 0, 0, 0);
}

/*
 * The range of (sub)match index of the last execution as pointers into its
 * text; both NULL when the index is out of range or did not match. The
 * offset of a value-based execution is counted in, so the pointers are
 * right for any offset.
 */

void
Kiv_RegExpRange(Kiv_RegExp re, int index, const char **startPtr,
	const char **endPtr)
{
    CompiledRegexp *regexpPtr = (CompiledRegexp *) re;

    *startPtr = *endPtr = NULL;
    if (index < 0 || index > regexpPtr->nsubs
	    || regexpPtr->matches[index].start < 0) {
	return;
    }
    const char *string = regexpPtr->string;
    if (string == NULL) {
	if (regexpPtr->objPtr == NULL) {
	    return;
	}
	string = Kiv_GetString(regexpPtr->objPtr);
    }
    *startPtr = Kiv_UtfAtIndex(string,
	    regexpPtr->offset + (int) regexpPtr->matches[index].start);
    *endPtr = Kiv_UtfAtIndex(string,
	    regexpPtr->offset + (int) regexpPtr->matches[index].end);
}

/* The same range in characters relative to the search offset (-1 -1). */

void
KivRegExpRangeUniChar(Kiv_RegExp re, int index, int *startPtr, int *endPtr)
{
    CompiledRegexp *regexpPtr = (CompiledRegexp *) re;

    if (index < 0 || index > regexpPtr->nsubs) {
	*startPtr = *endPtr = -1;
	return;
    }
    *startPtr = (int) regexpPtr->matches[index].start;
    *endPtr = (int) regexpPtr->matches[index].end;
}

/*
 *----------------------------------------------------------------------
 *
 * KivRegAbout --
 *
 *	Sets the result to {number of subexpressions, {information flags}}.
 *
 *----------------------------------------------------------------------
 */

static const struct {
    int bit;				/* A KIV_REG_U* flag. */
    const char *name;			/* Its name. */
} infoNames[] = {
    {KIV_REG_UBACKREF, "REG_UBACKREF"},
    {KIV_REG_ULOOKAHEAD, "REG_ULOOKAHEAD"},
    {KIV_REG_UBOUNDS, "REG_UBOUNDS"},
    {KIV_REG_UBRACES, "REG_UBRACES"},
    {KIV_REG_UBSALNUM, "REG_UBSALNUM"},
    {KIV_REG_UPBOTCH, "REG_UPBOTCH"},
    {KIV_REG_UBBS, "REG_UBBS"},
    {KIV_REG_UNONPOSIX, "REG_UNONPOSIX"},
    {KIV_REG_UUNSPEC, "REG_UUNSPEC"},
    {KIV_REG_UUNPORT, "REG_UUNPORT"},
    {KIV_REG_ULOCALE, "REG_ULOCALE"},
    {KIV_REG_UEMPTYMATCH, "REG_UEMPTYMATCH"},
    {KIV_REG_UIMPOSSIBLE, "REG_UIMPOSSIBLE"},
    {KIV_REG_USHORTEST, "REG_USHORTEST"},
};

int
KivRegAbout(Kiv_Interp *interp, Kiv_RegExp re)
{
    CompiledRegexp *regexpPtr = (CompiledRegexp *) re;
    Kiv_Obj *resultPtr = Kiv_NewObj();
    Kiv_Obj *infoPtr = Kiv_NewObj();

    Kiv_ListObjAppendElement(NULL, resultPtr,
	    Kiv_NewIntObj(regexpPtr->nsubs));
    for (const auto &info : infoNames) {
	if (regexpPtr->re->info & info.bit) {
	    Kiv_ListObjAppendElement(NULL, infoPtr,
		    Kiv_NewStringObj(info.name, -1));
	}
    }
    Kiv_ListObjAppendElement(NULL, resultPtr, infoPtr);
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivReToGlob --
 *
 *	Converts a simple expression to an equivalent glob pattern in
 *	*dsPtr (initialised here). *exactPtr tells whether plain string
 *	equality with the result decides the match. On failure the buffer is
 *	freed and, with an interpreter, the reason is the result with the
 *	error code "KIV RE2GLOB" and a code word.
 *
 *----------------------------------------------------------------------
 */

static int
GlobFailure(Kiv_Interp *interp, Kiv_DString *dsPtr, const char *msg,
	const char *code)
{
    Kiv_DStringFree(dsPtr);
    if (interp != NULL) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(msg, -1));
	Kiv_SetErrorCode(interp, "KIV", "RE2GLOB", code, (char *) NULL);
    }
    return KIV_ERROR;
}

static void
LiteralToGlob(const char *p, const char *end, Kiv_DString *dsPtr)
{
    Kiv_DStringAppend(dsPtr, "*", 1);
    for (; p < end; p++) {
	if (strchr("\\*[]?", *p) != NULL && *p != '\0') {
	    Kiv_DStringAppend(dsPtr, "\\", 1);
	}
	Kiv_DStringAppend(dsPtr, p, 1);
    }
    Kiv_DStringAppend(dsPtr, "*", 1);
}

/*
 * The glob text of a backslash followed by c: a control character, an
 * escaped glob special, "" when c stands for itself, NULL when the
 * escape has no glob form.
 */

static const char *
EscapeToGlob(char c)
{
    static const char controls[] = "a\ab\bf\fn\nr\rt\tv\v";

    for (int i = 0; controls[i] != '\0'; i += 2) {
	if (controls[i] == c) {
	    return controls + i + 1;
	}
    }
    switch (c) {
    case '\\': case 'B': return "\\\\";
    case '*': return "\\*";
    case '?': return "\\?";
    case '[': return "\\[";
    case ']': return "\\]";
    default: break;
    }
    return (c != '\0' && strchr("$()+.^{|}", c) != NULL) ? "" : NULL;
}

int
KivReToGlob(Kiv_Interp *interp, const char *reStr, int reStrLen,
	Kiv_DString *dsPtr, int *exactPtr)
{
    const char *p = reStr, *end = reStr + reStrLen;
    bool leftAnchored = false, rightAnchored = false, lastIsStar = false;
    int starCount = 0;

    Kiv_DStringInit(dsPtr);
    if (reStrLen >= 4 && memcmp(reStr, "***=", 4) == 0) {
	LiteralToGlob(reStr + 4, end, dsPtr);
	*exactPtr = 0;
	return KIV_OK;
    }
    if (p < end && *p == '^') {
	leftAnchored = true;
	p++;
    } else {
	Kiv_DStringAppend(dsPtr, "*", 1);
	lastIsStar = true;
    }
    for (; p < end; p++) {
	switch (*p) {
	case '\\': {
	    p++;
	    const char *glob = EscapeToGlob(p < end ? *p : '\0');
	    if (glob == NULL) {
		return GlobFailure(interp, dsPtr, "invalid escape sequence",
			"BADESCAPE");
	    }
	    if (*glob == '\0') {
		Kiv_DStringAppend(dsPtr, p, 1);
	    } else if (glob[0] == '\\') {
		Kiv_DStringAppend(dsPtr, glob, 2);
		leftAnchored = false;
	    } else {
		Kiv_DStringAppend(dsPtr, glob, 1);
	    }
	    break;
	}
	case '.':
	    leftAnchored = false;
	    if (p + 1 < end && (p[1] == '*' || p[1] == '+')) {
		if (p[1] == '+') {
		    Kiv_DStringAppend(dsPtr, "?*", 2);
		} else if (!lastIsStar) {
		    Kiv_DStringAppend(dsPtr, "*", 1);
		}
		p++;
		lastIsStar = true;
		starCount++;
		continue;
	    }
	    Kiv_DStringAppend(dsPtr, "?", 1);
	    break;
	case '$':
	    if (p + 1 != end) {
		return GlobFailure(interp, dsPtr, "$ not anchor", "NONANCHOR");
	    }
	    rightAnchored = true;
	    break;
	case '*': case '+': case '?': case '|': case '^':
	case '{': case '}': case '(': case ')': case '[': case ']':
	    return GlobFailure(interp, dsPtr, "unhandled RE special char",
		    "UNHANDLED");
	default:
	    Kiv_DStringAppend(dsPtr, p, 1);
	    break;
	}
	lastIsStar = false;
    }
    if (starCount > 1) {
	return GlobFailure(interp, dsPtr,
		"excessive recursive glob backtrack potential", "OVERCOMPLEX");
    }
    if (!rightAnchored && !lastIsStar) {
	Kiv_DStringAppend(dsPtr, "*", 1);
    }
    *exactPtr = leftAnchored && rightAnchored;
    return KIV_OK;
}

/*
 * ======================================================================
 *
 * The `regexp` and `regsub` commands.
 *
 *	Both take their switches from one shared set (each command accepts
 *	its own subset, matched exactly), compile the expression through the
 *	cache above and hold the compiled form for the whole command, so that
 *	neither shimmering of the pattern value nor scripts run by
 *	`regsub -command` can free it under the match loop.
 *
 * ======================================================================
 */

enum MatchSwitch {
    SW_ABOUT, SW_ALL, SW_COMMAND, SW_EXPANDED, SW_INDICES, SW_INLINE,
    SW_LINE, SW_LINEANCHOR, SW_LINESTOP, SW_NOCASE, SW_START,
    SW_END				/* "--": the switches end. */
};

/*
 * SwitchName --
 *
 *	One entry of a command's switch table, in the order its messages
 *	list them; a NULL name ends the table.
 */

struct SwitchName {
    const char *name;			/* The switch as written. */
    MatchSwitch id;			/* What it selects. */
};

static const SwitchName regexpSwitches[] = {
    {"-all", SW_ALL}, {"-about", SW_ABOUT}, {"-indices", SW_INDICES},
    {"-inline", SW_INLINE}, {"-expanded", SW_EXPANDED}, {"-line", SW_LINE},
    {"-linestop", SW_LINESTOP}, {"-lineanchor", SW_LINEANCHOR},
    {"-nocase", SW_NOCASE}, {"-start", SW_START}, {"--", SW_END},
    {NULL, SW_END}
};

static const SwitchName regsubSwitches[] = {
    {"-all", SW_ALL}, {"-nocase", SW_NOCASE}, {"-expanded", SW_EXPANDED},
    {"-line", SW_LINE}, {"-linestop", SW_LINESTOP},
    {"-lineanchor", SW_LINEANCHOR}, {"-start", SW_START},
    {"-command", SW_COMMAND}, {"--", SW_END}, {NULL, SW_END}
};

/*
 * MatchSwitches --
 *
 *	The switches of one `regexp` or `regsub` call. `about`, `indices`
 *	and `inlineMatch` come only from `regexp`, `command` only from
 *	`regsub`.
 */

struct MatchSwitches {
    int cflags;				/* RX_ADVANCED plus the RX_NOCASE,
					 * RX_EXPANDED, RX_NLSTOP and RX_NLANCH
					 * bits of the switches, in any
					 * combination. */
    bool all;				/* "-all": every match. */
    bool about;				/* "-about": describe the expression. */
    bool indices;			/* "-indices": {first last} pairs. */
    bool inlineMatch;			/* "-inline": return the matches. */
    bool command;			/* "-command": subSpec is a command
					 * prefix. */
    Kiv_Obj *startPtr;			/* The "-start" index word, or NULL. */
};

/*
 * Reads the switches from objv[1] on. Returns the index of the first word
 * after them (objc when a "-start" lacks its index, which the callers'
 * word counts reject), or -1 after an error.
 */

static int
ParseMatchSwitches(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	const SwitchName *table, MatchSwitches *swPtr)
{
    int i, index, dummy;

    *swPtr = MatchSwitches{RX_ADVANCED, false, false, false, false, false,
	    NULL};
    for (i = 1; i < objc && Kiv_GetString(objv[i])[0] == '-'; i++) {
	if (Kiv_GetIndexFromObjStruct(interp, objv[i], table,
		(int) sizeof(SwitchName), "switch", KIV_EXACT, &index)
		!= KIV_OK) {
	    return -1;
	}
	switch (table[index].id) {
	case SW_EXPANDED: swPtr->cflags |= RX_EXPANDED; break;
	case SW_LINE: swPtr->cflags |= RX_NLSTOP | RX_NLANCH; break;
	case SW_LINEANCHOR: swPtr->cflags |= RX_NLANCH; break;
	case SW_LINESTOP: swPtr->cflags |= RX_NLSTOP; break;
	case SW_NOCASE: swPtr->cflags |= RX_NOCASE; break;
	case SW_ALL: swPtr->all = true; break;
	case SW_ABOUT: swPtr->about = true; break;
	case SW_INDICES: swPtr->indices = true; break;
	case SW_INLINE: swPtr->inlineMatch = true; break;
	case SW_COMMAND: swPtr->command = true; break;
	case SW_END: return i + 1;
	case SW_START:
	    if (++i == objc) {
		return objc;
	    }
	    if (KivGetIntForIndex(interp, objv[i], 0, &dummy) != KIV_OK) {
		return -1;
	    }
	    swPtr->startPtr = objv[i];
	    break;
	}
    }
    return i;
}

/*
 * The "-start" offset against a string of length characters (0 without
 * the switch; a negative index counts as 0).
 */

static int
StartOffset(Kiv_Interp *interp, const MatchSwitches *swPtr, int length,
	int *offsetPtr)
{
    *offsetPtr = 0;
    if (swPtr->startPtr == NULL) {
	return KIV_OK;
    }
    if (KivGetIntForIndex(interp, swPtr->startPtr, length, offsetPtr)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    *offsetPtr = std::max(*offsetPtr, 0);
    return KIV_OK;
}

/*
 * The compiled expression of a pattern with one reference taken for the
 * caller, who gives it back with ReleaseRegexp. NULL after an error.
 */

static CompiledRegexp *
HoldRegexp(Kiv_Interp *interp, Kiv_Obj *patternPtr, int flags)
{
    CompiledRegexp *regexpPtr =
	    (CompiledRegexp *) Kiv_GetRegExpFromObj(interp, patternPtr, flags);

    if (regexpPtr != NULL) {
	regexpPtr->refCount++;
    }
    return regexpPtr;
}

/*
 * The execution flag for a search from offset: the position is a line
 * start only at 0 or right after a newline.
 */

static int
LineStartFlag(Kiv_Obj *textPtr, int offset, int length)
{
    if (offset == 0) {
	return 0;
    }
    return (offset > length || Kiv_GetUniChar(textPtr, offset - 1) != '\n')
	    ? RX_NOTBOL : 0;
}

/*
 * Characters first..end-1 of a text as a new value, cut from its UTF-8
 * form when it has one in which every character is one byte: the piece
 * then needs no character array of its own.
 */

static Kiv_Obj *
TextRange(Kiv_Obj *textPtr, int first, int end)
{
    if (textPtr->bytes != NULL
	    && Kiv_GetCharLength(textPtr) == textPtr->length) {
	return Kiv_NewStringObj(textPtr->bytes + first, end - first);
    }
    return Kiv_GetRange(textPtr, first, end - 1);
}

/*
 * What `regexp` reports for match pair i of an execution from offset:
 * the matched text, or with "-indices" the pair {first last} (last
 * inclusive). Pairs that did not take part, or beyond the expression's,
 * give the empty string or {-1 -1}.
 */

static Kiv_Obj *
MatchValue(Kiv_Obj *textPtr, const Kiv_RegExpInfo *infoPtr, int i,
	int offset, bool indices)
{
    int first = -1, end = -1;

    if (i <= infoPtr->nsubs && infoPtr->matches[i].start >= 0) {
	first = offset + (int) infoPtr->matches[i].start;
	end = offset + (int) infoPtr->matches[i].end;
    }
    if (indices) {
	Kiv_Obj *pair[2] = {
	    Kiv_NewIntObj(first), Kiv_NewIntObj(first < 0 ? -1 : end - 1)
	};
	return Kiv_NewListObj(2, pair);
    }
    return (first < 0) ? Kiv_NewObj() : TextRange(textPtr, first, end);
}

/*
 * Assigns the match pairs of the last execution to the variables in order.
 */

static int
SetMatchVars(Kiv_Interp *interp, int varc, Kiv_Obj *const varv[],
	Kiv_Obj *textPtr, const Kiv_RegExpInfo *infoPtr, int offset,
	bool indices)
{
    for (int i = 0; i < varc; i++) {
	if (Kiv_ObjSetVar2(interp, varv[i], NULL, MatchValue(textPtr, infoPtr,
		i, offset, indices), KIV_LEAVE_ERR_MSG) == NULL) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

/*
 * The match loop of `regexp` from offset over a text of length
 * characters: sets the variables (or appends to *listPtr with "-inline")
 * at each match and leaves the number of matches in *countPtr.
 */

static int
RegexpMatches(Kiv_Interp *interp, CompiledRegexp *regexpPtr,
	const MatchSwitches *swPtr, Kiv_Obj *textPtr, int length, int offset,
	int varc, Kiv_Obj *const varv[], Kiv_Obj *listPtr, int *countPtr)
{
    Kiv_RegExp re = (Kiv_RegExp) regexpPtr;
    int wanted = swPtr->inlineMatch ? -1
	    : (varc > 0) ? varc : swPtr->all ? 1 : 0;
    Kiv_RegExpInfo info;

    *countPtr = 0;
    do {
	int eflags = LineStartFlag(textPtr, offset, length);

	offset = std::min(offset, length);
	int match = Kiv_RegExpExecObj(interp, re, textPtr, offset, wanted,
		eflags);
	if (match <= 0) {
	    return (match < 0) ? KIV_ERROR : KIV_OK;
	}
	++*countPtr;
	Kiv_RegExpGetInfo(re, &info);
	if (listPtr != NULL) {
	    for (int i = 0; i <= info.nsubs; i++) {
		Kiv_ListObjAppendElement(NULL, listPtr, MatchValue(textPtr,
			&info, i, offset, swPtr->indices));
	    }
	} else if (SetMatchVars(interp, varc, varv, textPtr, &info, offset,
		swPtr->indices) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (!swPtr->all) {
	    return KIV_OK;
	}
	offset += (int) info.matches[0].end
		+ (info.matches[0].start == info.matches[0].end);
    } while (offset < length);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_RegexpObjCmd --
 *
 *	regexp ?-switch ...? exp string ?matchVar? ?subMatchVar ...?
 *
 *	The number of matches (0 or 1 without "-all"), or with "-inline"
 *	the list of the matches and submatches; with "-about" the
 *	description of the expression.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_RegexpObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    MatchSwitches sw;
    int i = ParseMatchSwitches(interp, objc, objv, regexpSwitches, &sw);

    if (i < 0) {
	return KIV_ERROR;
    }
    if (objc - i < (sw.about ? 1 : 2)) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"?-switch ...? exp string ?matchVar? ?subMatchVar ...?");
	return KIV_ERROR;
    }
    if (sw.inlineMatch && objc - i > 2) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"regexp match variables not allowed when using -inline", -1));
	return KIV_ERROR;
    }
    if (sw.about) {
	Kiv_RegExp re = Kiv_GetRegExpFromObj(interp, objv[i], sw.cflags);
	return (re == NULL) ? KIV_ERROR : KivRegAbout(interp, re);
    }

    Kiv_Obj *textPtr = objv[i + 1];
    int length = Kiv_GetCharLength(textPtr), offset, count;
    if (StartOffset(interp, &sw, length, &offset) != KIV_OK) {
	return KIV_ERROR;
    }
    CompiledRegexp *regexpPtr = HoldRegexp(interp, objv[i], sw.cflags);
    if (regexpPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *listPtr = sw.inlineMatch ? Kiv_NewObj() : NULL;
    if (listPtr != NULL) {
	Kiv_IncrRefCount(listPtr);
    }
    int code = RegexpMatches(interp, regexpPtr, &sw, textPtr, length, offset,
	    objc - i - 2, objv + i + 2, listPtr, &count);
    if (code == KIV_OK) {
	Kiv_SetObjResult(interp, listPtr ? listPtr : Kiv_NewIntObj(count));
    }
    if (listPtr != NULL) {
	Kiv_DecrRefCount(listPtr);
    }
    ReleaseRegexp(regexpPtr);
    return code;
}

/*
 * SubstState --
 *
 *	The work of one `regsub` over a string: its characters, the
 *	substitution (a subSpec, or with "-command" the words of the call)
 *	and the characters of the new string, collected in a buffer that
 *	becomes a value once, at the end.
 */

struct SubstState {
    const Kiv_UniChar *text;		/* The characters of the string. */
    int length;				/* Their number. */
    const Kiv_UniChar *spec;		/* The characters of subSpec (not with
					 * "-command"). */
    int specLength;			/* Their number. */
    Kiv_Obj **words;			/* "-command": the prefix words (held)
					 * then room for the match and each
					 * submatch; NULL otherwise. */
    int prefixc;			/* Number of prefix words. */
    int wordc;				/* Number of words of a call. */
    Kiv_DString chars;			/* The characters of the new
					 * string so far, two bytes
					 * each. */
};

static void
InitSubstState(SubstState *statePtr)
{
    *statePtr = SubstState{NULL, 0, NULL, 0, NULL, 0, 0, {}};
    Kiv_DStringInit(&statePtr->chars);
}

/* Appends n characters to the new string. */
static void
AppendChars(SubstState *statePtr, const Kiv_UniChar *chars, int n)
{
    Kiv_DStringAppend(&statePtr->chars, (const char *) chars,
	    n * (int) sizeof(Kiv_UniChar));
}

/* Appends characters first..end-1 of the string to the new one. */
static void
AppendText(SubstState *statePtr, int first, int end)
{
    AppendChars(statePtr, statePtr->text + first, end - first);
}

/* The new string as a value (held). */
static Kiv_Obj *
SubstResult(SubstState *statePtr)
{
    Kiv_Obj *objPtr = Kiv_NewUnicodeObj(
	    (const Kiv_UniChar *) Kiv_DStringValue(&statePtr->chars),
	    Kiv_DStringLength(&statePtr->chars) / (int) sizeof(Kiv_UniChar));

    Kiv_IncrRefCount(objPtr);
    return objPtr;
}

/*
 * Appends subSpec with its substitutions for the last execution from
 * offset: "&" and "\0" give the match, "\1" to "\9" the submatches (nothing
 * for those that did not take part or do not exist), "\&" and "\\" give
 * "&" and "\", and any other backslash stays with the character after it.
 */

static void
AppendSubSpec(SubstState *statePtr, const Kiv_RegExpInfo *infoPtr,
	int offset)
{
    const Kiv_UniChar *spec = statePtr->spec;
    int literal = 0;			/* Start of the text not yet copied. */

    for (int k = 0; k < statePtr->specLength; k++) {
	int index;

	if (spec[k] == '&') {
	    index = 0;
	} else if (spec[k] != '\\' || k + 1 == statePtr->specLength) {
	    continue;
	} else if (spec[k + 1] >= '0' && spec[k + 1] <= '9') {
	    index = spec[k + 1] - '0';
	} else if (spec[k + 1] == '\\' || spec[k + 1] == '&') {
	    AppendChars(statePtr, spec + literal, k - literal);
	    literal = ++k;
	    continue;
	} else {
	    k++;
	    continue;
	}
	AppendChars(statePtr, spec + literal, k - literal);
	if (index <= infoPtr->nsubs && infoPtr->matches[index].start >= 0) {
	    AppendText(statePtr, offset + (int) infoPtr->matches[index].start,
		    offset + (int) infoPtr->matches[index].end);
	}
	k += (spec[k] == '\\');
	literal = k + 1;
    }
    AppendChars(statePtr, spec + literal, statePtr->specLength - literal);
}

/*
 * "-command": takes the words of the command prefix, with room after them
 * for the match and the nsubs submatches.
 */

static int
PrepareSubstCommand(Kiv_Interp *interp, Kiv_Obj *prefixPtr, int nsubs,
	SubstState *statePtr)
{
    int prefixc;
    Kiv_Obj **prefixv;

    if (Kiv_ListObjGetElements(interp, prefixPtr, &prefixc, &prefixv)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    if (prefixc == 0) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"command prefix must be a list of at least one element", -1));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "REGSUB", "CMDEMPTY",
		(char *) NULL);
	return KIV_ERROR;
    }
    statePtr->prefixc = prefixc;
    statePtr->wordc = prefixc + nsubs + 1;
    statePtr->words = (Kiv_Obj **) Kiv_Alloc((unsigned)
	    (sizeof(Kiv_Obj *) * (size_t) statePtr->wordc));
    for (int i = 0; i < prefixc; i++) {
	statePtr->words[i] = prefixv[i];
	Kiv_IncrRefCount(prefixv[i]);
    }
    return KIV_OK;
}

static void
FreeSubstCommand(SubstState *statePtr)
{
    if (statePtr->words == NULL) {
	return;
    }
    for (int i = 0; i < statePtr->prefixc; i++) {
	Kiv_DecrRefCount(statePtr->words[i]);
    }
    Kiv_Free((char *) statePtr->words);
}

/*
 * "-command": calls the prefix with the match and each submatch (empty
 * when it did not take part) and appends the result to the new string.
 */

static int
CallSubstCommand(Kiv_Interp *interp, SubstState *statePtr,
	const Kiv_RegExpInfo *infoPtr, int offset)
{
    Kiv_Obj **matchWords = statePtr->words + statePtr->prefixc;

    for (int i = 0; i <= infoPtr->nsubs; i++) {
	int first = (int) infoPtr->matches[i].start;
	matchWords[i] = (first < 0) ? Kiv_NewObj() : Kiv_NewUnicodeObj(
		statePtr->text + offset + first,
		(int) infoPtr->matches[i].end - first);
	Kiv_IncrRefCount(matchWords[i]);
    }
    int code = Kiv_EvalObjv(interp, statePtr->wordc, statePtr->words, 0);
    for (int i = 0; i <= infoPtr->nsubs; i++) {
	Kiv_DecrRefCount(matchWords[i]);
    }
    if (code == KIV_OK) {
	int length;
	const char *bytes = Kiv_GetStringFromObj(Kiv_GetObjResult(interp),
		&length);
	Kiv_UtfToUniCharDString(bytes, length, &statePtr->chars);
    }
    return code;
}

/*
 * The substitution loop of `regsub` from offset. The position of each
 * match is taken before the substitution, which with "-command" may run
 * the same expression again. Leaves the number of substitutions in
 * *countPtr and, when there was one, the new string in the state.
 */

static int
RegsubMatches(Kiv_Interp *interp, CompiledRegexp *regexpPtr,
	const MatchSwitches *swPtr, Kiv_Obj *textPtr, int offset,
	SubstState *statePtr, int *countPtr)
{
    Kiv_RegExp re = (Kiv_RegExp) regexpPtr;
    const Kiv_UniChar *text = statePtr->text;
    Kiv_RegExpInfo info;

    *countPtr = 0;
    do {
	int eflags = (offset > 0 && text[offset - 1] != '\n') ? RX_NOTBOL : 0;
	int match = Kiv_RegExpExecObj(interp, re, textPtr, offset,
		(statePtr->words != NULL) ? -1 : 10, eflags);
	if (match < 0) {
	    return KIV_ERROR;
	}
	if (match == 0) {
	    break;
	}
	Kiv_RegExpGetInfo(re, &info);
	int first = offset + (int) info.matches[0].start;
	int end = offset + (int) info.matches[0].end;
	if (++*countPtr == 1) {
	    AppendText(statePtr, 0, offset);
	}
	AppendText(statePtr, offset, first);
	if (statePtr->words == NULL) {
	    AppendSubSpec(statePtr, &info, offset);
	} else {
	    int code = CallSubstCommand(interp, statePtr, &info, offset);
	    if (code != KIV_OK) {
		return code;
	    }
	}
	offset = end;
	if (first == end) {
	    if (offset < statePtr->length) {
		AppendText(statePtr, offset, offset + 1);
	    }
	    offset++;
	}
    } while (swPtr->all && offset <= statePtr->length);
    if (*countPtr > 0 && offset < statePtr->length) {
	AppendText(statePtr, offset, statePtr->length);
    }
    return KIV_OK;
}

/*
 * `regsub` through the engine. The string and subSpec are read as
 * characters, which would take the compiled form off the pattern value
 * were either of them that value, so such a word is read from a copy; with
 * "-command" the string is always a private copy, out of reach of the
 * scripts that run. On success *resultPtrPtr is the new string (held) or
 * NULL when nothing matched.
 */

static int
RegexpSubst(Kiv_Interp *interp, const MatchSwitches *swPtr,
	Kiv_Obj *patternPtr, Kiv_Obj *stringPtr, Kiv_Obj *specPtr, int offset,
	Kiv_Obj **resultPtrPtr, int *countPtr)
{
    CompiledRegexp *regexpPtr = HoldRegexp(interp, patternPtr, swPtr->cflags);

    if (regexpPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *textPtr = (stringPtr == patternPtr || swPtr->command)
	    ? Kiv_DuplicateObj(stringPtr) : stringPtr;
    Kiv_Obj *substPtr = (specPtr == patternPtr)
	    ? Kiv_DuplicateObj(specPtr) : specPtr;
    Kiv_IncrRefCount(textPtr);
    Kiv_IncrRefCount(substPtr);

    SubstState state;
    InitSubstState(&state);
    state.text = Kiv_GetUnicodeFromObj(textPtr, &state.length);
    int code = KIV_OK;
    if (swPtr->command) {
	code = PrepareSubstCommand(interp, substPtr, regexpPtr->nsubs, &state);
    } else {
	state.spec = Kiv_GetUnicodeFromObj(substPtr, &state.specLength);
    }
    if (code == KIV_OK) {
	code = RegsubMatches(interp, regexpPtr, swPtr, textPtr,
		std::min(offset, state.length), &state, countPtr);
    }
    *resultPtrPtr = (code == KIV_OK && *countPtr > 0)
	    ? SubstResult(&state) : NULL;
    Kiv_DStringFree(&state.chars);
    FreeSubstCommand(&state);
    Kiv_DecrRefCount(substPtr);
    Kiv_DecrRefCount(textPtr);
    ReleaseRegexp(regexpPtr);
    return code;
}

/*
 * Whether `regsub -all` may replace the expression as a literal string:
 * subSpec has no substitutions and the expression no special character.
 */

static bool
IsLiteralSubst(Kiv_Obj *patternPtr, Kiv_Obj *specPtr)
{
    return strpbrk(Kiv_GetString(specPtr), "&\\") == NULL
	    && strpbrk(Kiv_GetString(patternPtr), "*+?{}()[].\\|^$") == NULL;
}

/* Whether a literal expression of length characters occurs at text. */
static bool
LiteralAt(const Kiv_UniChar *text, const Kiv_UniChar *pattern, int length,
	bool nocase, Kiv_UniChar firstLower)
{
    if (text[0] != pattern[0]
	    && !(nocase && Kiv_UniCharToLower(text[0]) == firstLower)) {
	return false;
    }
    return length == 1 || (nocase
	    ? Kiv_UniCharNcasecmp(text, pattern, (unsigned long) length)
	    : Kiv_UniCharNcmp(text, pattern, (unsigned long) length)) == 0;
}

/*
 * Replaces every occurrence of a literal expression, left to right and
 * without overlaps; an empty expression puts subSpec before each
 * character. *resultPtrPtr is the new string (held), or NULL when nothing
 * was replaced.
 */

static void
LiteralSubst(Kiv_Obj *patternPtr, Kiv_Obj *stringPtr, Kiv_Obj *specPtr,
	bool nocase, Kiv_Obj **resultPtrPtr, int *countPtr)
{
    SubstState state;
    int patLength;
    const Kiv_UniChar *pattern = Kiv_GetUnicodeFromObj(patternPtr, &patLength);

    InitSubstState(&state);
    state.text = Kiv_GetUnicodeFromObj(stringPtr, &state.length);
    state.spec = Kiv_GetUnicodeFromObj(specPtr, &state.specLength);
    Kiv_UniChar firstLower = (patLength > 0)
	    ? Kiv_UniCharToLower(pattern[0]) : 0;
    int lastStart = (patLength > 0) ? state.length - patLength
	    : state.length - 1;
    int last = 0;			/* Start of the text not yet copied. */

    *countPtr = 0;
    for (int p = 0; p <= lastStart; ) {
	if (patLength > 0 && !LiteralAt(state.text + p, pattern, patLength,
		nocase, firstLower)) {
	    p++;
	    continue;
	}
	++*countPtr;
	AppendText(&state, last, p);
	AppendChars(&state, state.spec, state.specLength);
	last = p + patLength;
	p += std::max(patLength, 1);
    }
    if (*countPtr > 0) {
	AppendText(&state, last, state.length);
    }
    *resultPtrPtr = (*countPtr > 0) ? SubstResult(&state) : NULL;
    Kiv_DStringFree(&state.chars);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_RegsubObjCmd --
 *
 *	regsub ?-switch ...? exp string subSpec ?varName?
 *
 *	The string with the match (every match with "-all") replaced; with a
 *	variable name the new string goes to the variable and the result is
 *	the number of substitutions.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_RegsubObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    MatchSwitches sw;
    int i = ParseMatchSwitches(interp, objc, objv, regsubSwitches, &sw);

    if (i < 0) {
	return KIV_ERROR;
    }
    if (objc - i < 3 || objc - i > 4) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"?-switch ...? exp string subSpec ?varName?");
	return KIV_ERROR;
    }

    Kiv_Obj *stringPtr = objv[i + 1], *resultPtr;
    int offset = 0, count, code = KIV_OK;
    if (sw.startPtr != NULL && StartOffset(interp, &sw,
	    Kiv_GetCharLength(stringPtr), &offset) != KIV_OK) {
	return KIV_ERROR;
    }
    if (sw.all && offset == 0 && !sw.command
	    && IsLiteralSubst(objv[i], objv[i + 2])) {
	LiteralSubst(objv[i], stringPtr, objv[i + 2],
		(sw.cflags & RX_NOCASE) != 0, &resultPtr, &count);
    } else {
	code = RegexpSubst(interp, &sw, objv[i], stringPtr, objv[i + 2],
		offset, &resultPtr, &count);
	if (code != KIV_OK) {
	    return code;
	}
    }

    Kiv_Obj *newPtr = (resultPtr != NULL) ? resultPtr : stringPtr;
    if (objc - i == 3) {
	Kiv_SetObjResult(interp, newPtr);
    } else if (Kiv_ObjSetVar2(interp, objv[i + 3], NULL, newPtr,
	    KIV_LEAVE_ERR_MSG) == NULL) {
	code = KIV_ERROR;
    } else {
	Kiv_SetObjResult(interp, Kiv_NewIntObj(count));
    }
    if (resultPtr != NULL) {
	Kiv_DecrRefCount(resultPtr);
    }
    return code;
}
