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
 *	without entering the engine.
 */

#include "kivRegEngine.h"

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

struct ThreadSpecificData {
    char *patterns[NUM_REGEXPS];	/* Pattern texts (heap copies). */
    int patLengths[NUM_REGEXPS];	/* Their lengths in bytes. */
    CompiledRegexp *regexps[NUM_REGEXPS]; /* Their compiled forms. */
};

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
    if (offset > length) {
	offset = length;
    }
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
