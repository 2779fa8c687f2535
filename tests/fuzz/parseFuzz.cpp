/*
 * parseFuzz.cpp --
 *
 *	libFuzzer target for the script parser. The input bytes, copied into
 *	a block of exactly their size so that any read past the text is
 *	caught, are parsed as a script command by command (plain and nested),
 *	each "$", "{" and double quote is parsed on its own as a variable
 *	name, braced string and quoted string, the text is prepared as subst
 *	text, and its completeness is judged. No interpreter is involved.
 */

#include "kivInt.h"

#include <stdint.h>

/*
 * Checks the invariants of a successful parse: tokens inside the text,
 * component counts inside the array.
 */

static void
CheckTokens(const Kiv_Parse *parsePtr, const char *text, const char *end)
{
    for (int i = 0; i < parsePtr->tokenCount; i++) {
	const Kiv_Token *t = &parsePtr->tokens[i];
	if (t->start < text || t->size < 0 || t->start + t->size > end
		|| t->componentCount < 0
		|| i + t->componentCount >= parsePtr->tokenCount) {
	    Kiv_Panic("token outside the text or the token array");
	}
    }
}

static void
ParseScript(const char *text, int length, int nested)
{
    const char *p = text, *end = text + length;
    Kiv_Parse parse;

    while (p < end) {
	if (Kiv_ParseCommand(NULL, p, (int) (end - p), nested, &parse)
		!= KIV_OK) {
	    if (parse.termPos < text || parse.termPos > end) {
		Kiv_Panic("termPos outside the text");
	    }
	    return;
	}
	CheckTokens(&parse, text, end);
	const char *next = parse.commandBegin + parse.commandLength;
	Kiv_FreeParse(&parse);
	if (next <= p || next > end) {
	    Kiv_Panic("parse made no progress");
	}
	p = next;
    }
}

static void
ParsePieces(const char *text, int length)
{
    const char *end = text + length;
    Kiv_Parse parse;

    for (const char *p = text; p < end; p++) {
	const char *term;
	int code = KIV_OK;
	if (*p == '$') {
	    code = Kiv_ParseVarName(NULL, p, (int) (end - p), &parse, 0);
	} else if (*p == '{') {
	    code = Kiv_ParseBraces(NULL, p, (int) (end - p), &parse, 0, &term);
	} else if (*p == '"') {
	    code = Kiv_ParseQuotedString(NULL, p, (int) (end - p), &parse, 0,
		    &term);
	} else {
	    continue;
	}
	if (code == KIV_OK) {
	    CheckTokens(&parse, text, end);
	    Kiv_FreeParse(&parse);
	}
    }
}

static void
SubstText(const char *text, int length)
{
    /*
     * Recovery from an error re-parses once per level of nesting, so two
     * flag sets (with and without command substitution) keep each input
     * quick.
     */

    static const int flagSets[] = {SUBST_ALL, SUBST_VARS | SUBST_BACKSLASHES};

    for (int flags : flagSets) {
	Kiv_Parse parse;
	void *state;

	KivSubstParse(NULL, text, length, flags, &parse, &state);
	CheckTokens(&parse, text, text + length);
	Kiv_FreeParse(&parse);

	/*
	 * Interim: the pending-error state is a value with one reference.
	 */

	if (state != NULL) {
	    Kiv_DecrRefCount((Kiv_Obj *) state);
	}
    }
}

static void
Completeness(const char *text, int length)
{
    char *copy = Kiv_Alloc(length + 1);

    memcpy(copy, text, length);
    copy[length] = '\0';
    Kiv_CommandComplete(copy);
    Kiv_Free(copy);

    Kiv_Obj *objPtr = Kiv_NewStringObj(text, length);
    Kiv_IncrRefCount(objPtr);
    KivObjCommandComplete(objPtr);
    Kiv_DecrRefCount(objPtr);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20)) {
	return 0;
    }
    int length = (int) size;
    char *text = Kiv_Alloc(size ? (unsigned int) size : 1);
    memcpy(text, data, size);

    ParseScript(text, length, 0);
    ParseScript(text, length, 1);
    ParsePieces(text, length);
    SubstText(text, length);
    Completeness(text, length);
    for (int i = 0; i < length; i++) {
	char dst[KIV_UTF_MAX];
	if (text[i] == '\\') {
	    KivParseBackslash(text + i, length - i, NULL, dst);
	}
    }
    Kiv_Free(text);
    return 0;
}
