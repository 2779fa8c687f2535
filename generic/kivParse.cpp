/*
 * kivParse.cpp --
 *
 *	The script parser: it turns script text into commands, words and
 *	tokens without evaluating anything, decodes backslash sequences,
 *	tells whether a script is complete, and substitutes token runs at run
 *	time. Every function works on a caller-owned Kiv_Parse record and
 *	points into the caller's text; nothing is copied and nothing outside
 *	[source, sourceEnd) is ever read, so NUL bytes inside the text are
 *	ordinary data.
 *
 *	Nested command substitutions are parsed into the same record as the
 *	command that holds them (their tokens are appended and dropped again),
 *	so one level of nesting costs a few machine words of stack and no
 *	allocation; the depth itself is bounded by MAX_NESTING_DEPTH.
 */

#include "kivInt.h"

/*
 * Each level of nesting stacks the frames of ParseTokens and
 * ParseCommandBody. The helpers they call that never recurse stay out of
 * line, so their locals do not swell those frames, and the two functions
 * on the cycle between them are folded in, so a level costs two frames.
 */

#define NOINLINE __attribute__((noinline))
#define ALWAYS_INLINE inline __attribute__((always_inline))

/*
 * The largest token array a parse may hold: its size in bytes must fit in
 * the allocator's unsigned int.
 */

#define MAX_PARSE_TOKENS 178956970
static_assert((unsigned long long) MAX_PARSE_TOKENS * sizeof(Kiv_Token)
	<= 0xFFFFFFFFull, "token array must be addressable");

/*
 * How deeply command substitutions and array indices may nest inside one
 * another. Each level recurses on the machine stack with at most a few
 * hundred bytes (sanitizer builds included), so the deepest nesting fits
 * in a few megabytes; past this depth the parse fails instead of
 * exhausting the stack.
 */

#define MAX_NESTING_DEPTH 10000

/*
 * The character classes, indexed by the byte value plus 128 so that a
 * byte read as signed (-128..127) or unsigned (0..255) finds its entry:
 * the first and last 128 entries cover the bytes 0x80-0xFF, all normal.
 */

#define HIGH_BYTES \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

const char kivCharTypeTable[384] = {
    HIGH_BYTES,					/* 0x80-0xFF as signed */
    CT_SUBS, 0, 0, 0, 0, 0, 0, 0,		/* NUL */
    0, CT_SPACE, CT_COMMAND_END, CT_SPACE,	/* \t \n \v */
    CT_SPACE, CT_SPACE, 0, 0,			/* \f \r */
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    CT_SPACE, 0, CT_QUOTE, 0,			/* space " */
    CT_SUBS, 0, 0, 0,				/* $ */
    0, CT_CLOSE_PAREN, 0, 0,			/* ) */
    0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,			/* 0-7 */
    0, 0, 0, CT_COMMAND_END, 0, 0, 0, 0,	/* 8 9 : ; */
    0, 0, 0, 0, 0, 0, 0, 0,			/* @ A-G */
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, CT_SUBS, CT_SUBS, CT_CLOSE_BRACKET, 0, 0, /* [ \ ] */
    0, 0, 0, 0, 0, 0, 0, 0,			/* ` a-g */
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, CT_BRACE, 0, CT_BRACE, 0, 0,	/* { } */
    HIGH_BYTES					/* 0x80-0xFF as unsigned */
};

#undef HIGH_BYTES

static int	ParseCommandBody(Kiv_Parse *parsePtr, const char *src,
		    int numBytes, int nested, int depth);
static int	ParseTokens(Kiv_Parse *parsePtr, const char *src,
		    int numBytes, int mask, int flags, int depth);
static int	ParseQuoted(Kiv_Parse *parsePtr, const char *src,
		    int numBytes, int depth);
static int	ParseBracedText(Kiv_Parse *parsePtr, const char *src,
		    int numBytes);

/*
 *----------------------------------------------------------------------
 * Token storage.
 *----------------------------------------------------------------------
 */

/*
 * Enlarges the token array so that n more tokens fit: twice what is
 * needed, or, if that much cannot be had, just a little more than needed
 * from the allocator that stops the process on exhaustion.
 */

static NOINLINE void
GrowTokenArray(Kiv_Parse *parsePtr, int n)
{
    long long needed = (long long) parsePtr->tokenCount + n;

    if (needed > MAX_PARSE_TOKENS) {
	Kiv_Panic("max # of tokens for a Kiv parse (%d) exceeded",
		MAX_PARSE_TOKENS);
    }
    bool isInline = (parsePtr->tokens == parsePtr->inlineTokens);
    char *oldPtr = isInline ? NULL : (char *) parsePtr->tokens;
    long long capacity = 2 * needed;
    if (capacity > MAX_PARSE_TOKENS) {
	capacity = MAX_PARSE_TOKENS;
    }
    char *newPtr = Kiv_AttemptRealloc(oldPtr,
	    (unsigned int) (capacity * sizeof(Kiv_Token)));
    if (newPtr == NULL) {
	capacity = needed + n + 42;
	if (capacity > MAX_PARSE_TOKENS) {
	    capacity = MAX_PARSE_TOKENS;
	}
	newPtr = Kiv_Realloc(oldPtr,
		(unsigned int) (capacity * sizeof(Kiv_Token)));
    }
    if (isInline) {
	memcpy(newPtr, parsePtr->inlineTokens,
		parsePtr->tokenCount * sizeof(Kiv_Token));
    }
    parsePtr->tokens = (Kiv_Token *) newPtr;
    parsePtr->tokenCapacity = (int) capacity;
}

static inline void
TokenRoom(Kiv_Parse *parsePtr, int n)
{
    if (parsePtr->tokenCount + n > parsePtr->tokenCapacity) {
	GrowTokenArray(parsePtr, n);
    }
}

/*
 * Appends one token without components; returns its size.
 */

static int
AddToken(Kiv_Parse *parsePtr, int type, const char *start, int size)
{
    TokenRoom(parsePtr, 1);
    Kiv_Token *tokenPtr = &parsePtr->tokens[parsePtr->tokenCount++];
    tokenPtr->type = type;
    tokenPtr->start = start;
    tokenPtr->size = size;
    tokenPtr->componentCount = 0;
    return size;
}

void
KivParseInit(Kiv_Interp *interp, const char *start, int numBytes,
	Kiv_Parse *parsePtr)
{
    parsePtr->commentBegin = NULL;
    parsePtr->commentLength = 0;
    parsePtr->commandBegin = NULL;
    parsePtr->commandLength = 0;
    parsePtr->wordCount = 0;
    parsePtr->tokens = parsePtr->inlineTokens;
    parsePtr->tokenCount = 0;
    parsePtr->tokenCapacity = KIV_PARSE_INLINE_TOKENS;
    parsePtr->errorKind = KIV_PERR_NONE;
    parsePtr->source = start;
    parsePtr->sourceEnd = start + numBytes;
    parsePtr->interp = interp;
    parsePtr->termPos = parsePtr->sourceEnd;
    parsePtr->incomplete = 0;
}

void
Kiv_FreeParse(Kiv_Parse *parsePtr)
{
    if (parsePtr->tokens != parsePtr->inlineTokens) {
	Kiv_Free((char *) parsePtr->tokens);
	parsePtr->tokens = parsePtr->inlineTokens;
	parsePtr->tokenCapacity = KIV_PARSE_INLINE_TOKENS;
    }
}

/*
 * Records a parse error: its kind, the position it refers to, whether more
 * text could mend it, and the message when the record has an interpreter.
 */

static NOINLINE int
ParseError(Kiv_Parse *parsePtr, int kind, const char *termPos,
	int incomplete, const char *message)
{
    parsePtr->errorKind = kind;
    parsePtr->termPos = termPos;
    parsePtr->incomplete = incomplete;
    if (parsePtr->interp != NULL) {
	Kiv_SetObjResult(parsePtr->interp, Kiv_NewStringObj(message, -1));
    }
    return KIV_ERROR;
}

/*
 * Refuses a substitution nested deeper than the parser recurses.
 */

static NOINLINE int
CheckDepth(Kiv_Parse *parsePtr, const char *opener, int depth)
{
    if (depth < MAX_NESTING_DEPTH) {
	return KIV_OK;
    }
    return ParseError(parsePtr, KIV_PERR_SYNTAX, opener, 0,
	    "substitutions nested too deeply");
}

/*
 *----------------------------------------------------------------------
 * Characters, backslash sequences and blanks.
 *----------------------------------------------------------------------
 */

/*
 * Decodes the UTF-8 character at src, reading only the numBytes bytes of
 * the text: a character cut short by the end is decoded from a
 * NUL-terminated copy.
 */

static NOINLINE int
DecodeChar(const char *src, int numBytes, Kiv_UniChar *chPtr)
{
    if ((unsigned char) *src < 0x80) {
	*chPtr = (unsigned char) *src;
	return 1;
    }
    if (numBytes >= KIV_UTF_MAX) {
	return Kiv_UtfToUniChar(src, chPtr);
    }
    char scratch[KIV_UTF_MAX + 1] = {0};
    memcpy(scratch, src, numBytes);
    return Kiv_UtfToUniChar(scratch, chPtr);
}

static inline bool
IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
	    || (c >= 'A' && c <= 'F');
}

static inline bool
IsOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

static inline bool
IsNameChar(Kiv_UniChar ch)
{
    unsigned char c = (unsigned char) ch;

    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
	    || (c >= '0' && c <= '9') || c == '_';
}

int
KivParseHex(const char *src, int numBytes, int *resultPtr)
{
    const char *p = src;
    int result = 0;

    while (numBytes-- > 0 && IsHexDigit(*p) && result <= 0x10FFF) {
	char c = *p++;
	result = result * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    *resultPtr = result;
    return (int) (p - src);
}

/*
 * Reads up to three octal digits after a backslash; a third digit is taken
 * only while the first two are below 0x20, so the value fits a byte.
 */

static int
ParseOctal(const char *src, int numBytes, int *resultPtr)
{
    int count = 1, result = src[0] - '0';

    if (count < numBytes && IsOctalDigit(src[count])) {
	result = result * 8 + src[count++] - '0';
	if (count < numBytes && IsOctalDigit(src[count]) && result < 0x20) {
	    result = result * 8 + src[count++] - '0';
	}
    }
    *resultPtr = result & 0xFF;
    return count;
}

/*
 * Decodes the sequence after a backslash (numBytes >= 2 counts the
 * backslash); returns the bytes consumed and stores the character.
 */

static int
BackslashChar(const char *src, int numBytes, int *chPtr)
{
    int count = 2, digits;
    Kiv_UniChar uni;

    switch (src[1]) {
    case 'a': *chPtr = 0x07; return count;
    case 'b': *chPtr = 0x08; return count;
    case 'f': *chPtr = 0x0C; return count;
    case 'n': *chPtr = 0x0A; return count;
    case 'r': *chPtr = 0x0D; return count;
    case 't': *chPtr = 0x09; return count;
    case 'v': *chPtr = 0x0B; return count;
    case 'x':
    case 'u':
    case 'U': {
	int maxDigits = (src[1] == 'x') ? 2 : (src[1] == 'u') ? 4 : 8;
	if (maxDigits > numBytes - 2) {
	    maxDigits = numBytes - 2;
	}
	digits = KivParseHex(src + 2, maxDigits, chPtr);
	if (digits == 0) {
	    *chPtr = (unsigned char) src[1];
	}
	return count + digits;
    }
    case '\n':
	while (count < numBytes && (src[count] == ' ' || src[count] == '\t')) {
	    count++;
	}
	*chPtr = ' ';
	return count;
    case '\0':
	*chPtr = '\\';
	return 1;
    default:
	if (IsOctalDigit(src[1])) {
	    return 1 + ParseOctal(src + 1, numBytes - 1, chPtr);
	}
	count = 1 + DecodeChar(src + 1, numBytes - 1, &uni);
	*chPtr = uni;
	return count;
    }
}

int
KivParseBackslash(const char *src, int numBytes, int *readPtr, char *dst)
{
    char scratch[KIV_UTF_MAX];
    int ch, count;

    if (numBytes <= 0) {
	if (readPtr != NULL) {
	    *readPtr = 0;
	}
	return 0;
    }
    if (numBytes == 1) {
	ch = '\\';
	count = 1;
    } else {
	count = BackslashChar(src, numBytes, &ch);
    }
    if (readPtr != NULL) {
	*readPtr = count;
    }
    return Kiv_UniCharToUtf(ch, dst != NULL ? dst : scratch);
}

/*
 * The number of source bytes of the backslash sequence at src.
 */

static NOINLINE int
BackslashSize(const char *src, int numBytes)
{
    int count;

    KivParseBackslash(src, numBytes, &count, NULL);
    return count;
}

Kiv_UniChar
Kiv_Backslash(const char *src, int *readPtr)
{
    char utf[KIV_UTF_MAX + 1] = {0};
    Kiv_UniChar ch = 0;

    if (KivParseBackslash(src, (int) strlen(src), readPtr, utf) > 0) {
	Kiv_UtfToUniChar(utf, &ch);
    }
    return ch;
}

/*
 * Skips blanks and backslash-newline pairs (never a newline); a pair that
 * ends the text marks the parse incomplete. Returns the bytes skipped.
 */

static NOINLINE int
ParseWhiteSpace(const char *src, int numBytes, int *incompletePtr)
{
    const char *p = src;

    while (numBytes > 0) {
	if (CHAR_TYPE(*p) & CT_SPACE) {
	    p++;
	    numBytes--;
	} else if (*p == '\\' && numBytes > 1 && p[1] == '\n') {
	    p += 2;
	    numBytes -= 2;
	    if (numBytes == 0) {
		*incompletePtr = 1;
	    }
	} else {
	    break;
	}
    }
    return (int) (p - src);
}

int
KivParseAllWhiteSpace(const char *src, int numBytes)
{
    const char *p = src;
    int incomplete = 0;

    while (numBytes > 0) {
	int scanned = ParseWhiteSpace(p, numBytes, &incomplete);
	p += scanned;
	numBytes -= scanned;
	if (numBytes == 0 || *p != '\n') {
	    break;
	}
	p++;
	numBytes--;
    }
    return (int) (p - src);
}

int
KivIsSpaceProc(char byte)
{
    return (CHAR_TYPE(byte) & CT_SPACE) || byte == '\n';
}

/*
 * A name that can only be a plain local scalar: no substitution or
 * special byte, no namespace separator. A name of the form "x(...)" would
 * be an array element, but its final ")" already fails the class test.
 */

int
KivIsLocalScalar(const char *src, int len)
{
    const char *end = src + len;

    for (const char *p = src; p < end; p++) {
	if (CHAR_TYPE(*p) & ~CT_COMMAND_END) {
	    return 0;
	}
	if (*p == ':' && p + 1 < end && p[1] == ':') {
	    return 0;
	}
    }
    return 1;
}

/*
 *----------------------------------------------------------------------
 * Comments and commands.
 *----------------------------------------------------------------------
 */

/*
 * Skips one comment from the "#" at src to the end of its line: a
 * backslash-newline continues it, any other backslash sequence is skipped
 * whole. Returns the bytes consumed, the newline included.
 */

static int
SkipCommentLine(Kiv_Parse *parsePtr, const char *src, int numBytes)
{
    const char *p = src;

    while (numBytes > 0) {
	int scanned = 1;
	if (*p == '\\') {
	    scanned = ParseWhiteSpace(p, numBytes, &parsePtr->incomplete);
	    if (scanned == 0) {
		scanned = BackslashSize(p, numBytes);
	    }
	}
	p += scanned;
	numBytes -= scanned;
	if (scanned == 1 && p[-1] == '\n') {
	    break;
	}
    }
    return (int) (p - src);
}

/*
 * Skips the blanks, empty lines and comments before a command, recording
 * where the comments are. Returns the bytes skipped.
 */

static NOINLINE int
ParseComment(Kiv_Parse *parsePtr, const char *src, int numBytes)
{
    const char *p = src;

    for (;;) {
	int scanned = ParseWhiteSpace(p, numBytes, &parsePtr->incomplete);
	p += scanned;
	numBytes -= scanned;
	while (numBytes > 0 && *p == '\n') {
	    p++;
	    numBytes--;
	    scanned = ParseWhiteSpace(p, numBytes, &parsePtr->incomplete);
	    p += scanned;
	    numBytes -= scanned;
	}
	if (numBytes == 0 || *p != '#') {
	    return (int) (p - src);
	}
	if (parsePtr->commentBegin == NULL) {
	    parsePtr->commentBegin = p;
	}
	scanned = SkipCommentLine(parsePtr, p, numBytes);
	p += scanned;
	numBytes -= scanned;
	parsePtr->commentLength = (int) (p - parsePtr->commentBegin);
    }
}

/*
 * Parses a command substitution from the "[" at src: nested commands, one
 * after another, until one ends at a "]". The nested commands use this
 * record; their tokens are dropped and the outer command's fields are
 * restored, whether or not they parse.
 */

static ALWAYS_INLINE int
ParseCommandSubst(Kiv_Parse *parsePtr, const char *src, int numBytes,
	int depth)
{
    const char *end = src + numBytes, *cursor = src + 1;
    const char *commentBegin = parsePtr->commentBegin;
    const char *commandBegin = parsePtr->commandBegin;
    int commentLength = parsePtr->commentLength;
    int commandLength = parsePtr->commandLength;
    int wordCount = parsePtr->wordCount;
    int tokenCount = parsePtr->tokenCount;
    int incomplete = parsePtr->incomplete;
    int code = CheckDepth(parsePtr, src, depth);

    parsePtr->incomplete = 0;

    while (code == KIV_OK) {
	code = ParseCommandBody(parsePtr, cursor, (int) (end - cursor), 1,
		depth + 1);
	parsePtr->tokenCount = tokenCount;
	if (code != KIV_OK) {
	    break;
	}
	if (parsePtr->termPos < end && *parsePtr->termPos == ']'
		&& !parsePtr->incomplete) {
	    break;
	}
	cursor = parsePtr->commandBegin + parsePtr->commandLength;
	if (cursor >= end) {
	    code = ParseError(parsePtr, KIV_PERR_MISSING_BRACKET, src, 1,
		    "missing close-bracket");
	}
    }
    parsePtr->commentBegin = commentBegin;
    parsePtr->commentLength = commentLength;
    parsePtr->commandBegin = commandBegin;
    parsePtr->commandLength = commandLength;
    parsePtr->wordCount = wordCount;
    if (code == KIV_OK) {
	parsePtr->incomplete = incomplete;
	AddToken(parsePtr, KIV_TOK_COMMAND, src,
		(int) (parsePtr->termPos + 1 - src));
    }
    return code;
}

/*
 * Whether the braced word just parsed for the word token at wordIndex is
 * the expansion prefix "{*}": a lone "*", no prefix seen yet for the word,
 * and more of the word right after the "}".
 */

static NOINLINE bool
IsExpansionPrefix(const Kiv_Parse *parsePtr, int wordIndex, const char *end)
{
    const Kiv_Token *textPtr = &parsePtr->tokens[wordIndex + 1];
    const char *after = parsePtr->termPos;

    return parsePtr->tokens[wordIndex].type == KIV_TOK_WORD
	    && parsePtr->tokenCount == wordIndex + 2
	    && textPtr->type == KIV_TOK_TEXT && textPtr->size == 1
	    && textPtr->start[0] == '*' && after < end
	    && !(CHAR_TYPE(*after) & (CT_SPACE | CT_COMMAND_END))
	    && !(after[0] == '\\' && after + 1 < end && after[1] == '\n');
}

/*
 * Parses one word at src, by its first byte, leaving termPos after it. A
 * "{*}" prefix marks the word token as an expansion and the word is parsed
 * again from the byte after the prefix.
 */

static ALWAYS_INLINE int
ParseWord(Kiv_Parse *parsePtr, int wordIndex, const char *src, int numBytes,
	int terminators, int depth)
{
    const char *end = src + numBytes;

    for (;;) {
	if (*src == '"') {
	    return ParseQuoted(parsePtr, src, numBytes, depth);
	}
	if (*src != '{') {
	    return ParseTokens(parsePtr, src, numBytes, CT_SPACE | terminators,
		    SUBST_ALL, depth);
	}
	if (ParseBracedText(parsePtr, src, numBytes) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (!IsExpansionPrefix(parsePtr, wordIndex, end)) {
	    return KIV_OK;
	}
	parsePtr->tokens[wordIndex].type = KIV_TOK_EXPAND_WORD;
	parsePtr->tokenCount = wordIndex + 1;
	src = parsePtr->termPos;
	numBytes = (int) (end - src);
    }
}

/*
 * Replaces the expanded word at wordIndex, whose components are all text,
 * by one simple word per element of the constant list it spells. A list
 * that is malformed or needs backslash substitution leaves the word to be
 * expanded at evaluation.
 */

static NOINLINE void
ExpandConstantWord(Kiv_Parse *parsePtr, int wordIndex)
{
    const Kiv_Token *lastPtr = &parsePtr->tokens[parsePtr->tokenCount - 1];
    const char *listStart = parsePtr->tokens[wordIndex + 1].start;
    const char *listEnd = lastPtr->start + lastPtr->size;
    const char *next = listStart, *elemStart;
    int elemCount = 0, size, literal;

    while (next < listEnd) {
	if (KivFindElement(NULL, next, (int) (listEnd - next), &elemStart,
		&next, &size, &literal) != KIV_OK || !literal) {
	    return;
	}
	elemCount += (elemStart < listEnd);
    }
    parsePtr->tokenCount = wordIndex;
    parsePtr->wordCount += elemCount - 1;
    TokenRoom(parsePtr, 2 * elemCount);
    for (next = listStart; elemCount-- > 0; ) {
	const char *scanStart = next;
	KivFindElement(NULL, next, (int) (listEnd - next), &elemStart, &next,
		&size, &literal);
	int wrapped = (elemStart > scanStart
		&& (elemStart[-1] == '{' || elemStart[-1] == '"'));
	int wordPos = parsePtr->tokenCount;
	AddToken(parsePtr, KIV_TOK_SIMPLE_WORD, elemStart - wrapped,
		size + 2 * wrapped);
	parsePtr->tokens[wordPos].componentCount = 1;
	AddToken(parsePtr, KIV_TOK_TEXT, elemStart, size);
    }
}

/*
 * Completes the word token at wordIndex once its text ends at wordEnd:
 * size, components and final type.
 */

static NOINLINE void
FinishWord(Kiv_Parse *parsePtr, int wordIndex, const char *wordEnd)
{
    Kiv_Token *wordPtr = &parsePtr->tokens[wordIndex];

    wordPtr->size = (int) (wordEnd - wordPtr->start);
    wordPtr->componentCount = parsePtr->tokenCount - wordIndex - 1;
    if (wordPtr->type == KIV_TOK_EXPAND_WORD) {
	for (int i = wordIndex + 1; i < parsePtr->tokenCount; i++) {
	    if (parsePtr->tokens[i].type != KIV_TOK_TEXT) {
		return;
	    }
	}
	ExpandConstantWord(parsePtr, wordIndex);
    } else if (wordPtr->componentCount == 1
	    && wordPtr[1].type == KIV_TOK_TEXT) {
	wordPtr->type = KIV_TOK_SIMPLE_WORD;
    }
}

/*
 * Bytes after a closing quote or brace that neither a blank nor a
 * terminator separates from the next word.
 */

static NOINLINE int
ExtraCharsError(Kiv_Parse *parsePtr, const char *src)
{
    if (src[-1] == '"') {
	return ParseError(parsePtr, KIV_PERR_QUOTE_EXTRA, src, 0,
		"extra characters after close-quote");
    }
    return ParseError(parsePtr, KIV_PERR_BRACE_EXTRA, src, 0,
	    "extra characters after close-brace");
}

/*
 * Parses one command at src into the record: comments, words and the
 * command's extent. termPos ends at the terminator, or at the end of the
 * text when there is none.
 */

static int
ParseCommandBody(Kiv_Parse *parsePtr, const char *src, int numBytes,
	int nested, int depth)
{
    int terminators = nested ? (CT_COMMAND_END | CT_CLOSE_BRACKET)
	    : CT_COMMAND_END;
    int scanned;

    parsePtr->commentBegin = NULL;
    parsePtr->commentLength = 0;
    parsePtr->wordCount = 0;
    scanned = ParseComment(parsePtr, src, numBytes);
    src += scanned;
    numBytes -= scanned;
    if (numBytes == 0 && nested) {
	parsePtr->incomplete = 1;
    }
    parsePtr->commandBegin = src;
    for (;;) {
	TokenRoom(parsePtr, 1);
	parsePtr->tokens[parsePtr->tokenCount].type = KIV_TOK_WORD;
	scanned = ParseWhiteSpace(src, numBytes, &parsePtr->incomplete);
	src += scanned;
	numBytes -= scanned;
	if (numBytes == 0 || (CHAR_TYPE(*src) & terminators)) {
	    break;
	}
	int wordIndex = parsePtr->tokenCount++;
	parsePtr->tokens[wordIndex].start = src;
	parsePtr->wordCount++;
	if (ParseWord(parsePtr, wordIndex, src, numBytes, terminators, depth)
		!= KIV_OK) {
	    return KIV_ERROR;
	}
	numBytes -= (int) (parsePtr->termPos - src);
	src = parsePtr->termPos;
	FinishWord(parsePtr, wordIndex, src);
	scanned = ParseWhiteSpace(src, numBytes, &parsePtr->incomplete);
	src += scanned;
	numBytes -= scanned;
	if (scanned > 0) {
	    continue;
	}
	if (numBytes > 0 && !(CHAR_TYPE(*src) & terminators)) {
	    return ExtraCharsError(parsePtr, src);
	}
	break;
    }
    parsePtr->termPos = src;
    if (numBytes > 0) {
	src++;
    }
    parsePtr->commandLength = (int) (src - parsePtr->commandBegin);
    return KIV_OK;
}

int
Kiv_ParseCommand(Kiv_Interp *interp, const char *start, int numBytes,
	int nested, Kiv_Parse *parsePtr)
{
    if (start == NULL && numBytes != 0) {
	if (interp != NULL) {
	    Kiv_SetObjResult(interp,
		    Kiv_NewStringObj("can't parse a NULL pointer", -1));
	}
	return KIV_ERROR;
    }
    if (numBytes < 0) {
	numBytes = (int) strlen(start);
    }
    KivParseInit(interp, start, numBytes, parsePtr);
    if (ParseCommandBody(parsePtr, start, numBytes, nested, 0) != KIV_OK) {
	parsePtr->commandLength =
		(int) (parsePtr->sourceEnd - parsePtr->commandBegin);
	Kiv_FreeParse(parsePtr);
	return KIV_ERROR;
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 * Token runs: bare words, quoted strings, array indices, subst text.
 *----------------------------------------------------------------------
 */

static int	ParseVarName(Kiv_Parse *parsePtr, const char *src,
		    int numBytes, int depth);
static Kiv_Obj *SubstVariable(Kiv_Interp *interp, const Kiv_Token *tokenPtr,
		    int line);

/*
 * Appends a text token for the bytes from src up to the next byte whose
 * class is in mask or is a substitution; returns its size.
 */

static NOINLINE int
TextRun(Kiv_Parse *parsePtr, const char *src, int numBytes, int mask)
{
    const char *p = src + 1, *end = src + numBytes;

    while (p < end && !(CHAR_TYPE(*p) & (mask | CT_SUBS))) {
	p++;
    }
    return AddToken(parsePtr, KIV_TOK_TEXT, src, (int) (p - src));
}

/*
 * Parses tokens from src until a byte whose class is in mask, or the end.
 * flags choose the substitutions. At least one token results; termPos is
 * where the run stopped.
 */

static int
ParseTokens(Kiv_Parse *parsePtr, const char *src, int numBytes, int mask,
	int flags, int depth)
{
    int originalTokens = parsePtr->tokenCount;

    while (numBytes > 0 && !(CHAR_TYPE(*src) & mask)) {
	int size, first = parsePtr->tokenCount;

	if (!(CHAR_TYPE(*src) & CT_SUBS)) {
	    size = TextRun(parsePtr, src, numBytes, mask);
	} else if (*src == '$' && (flags & SUBST_VARS)) {
	    if (ParseVarName(parsePtr, src, numBytes, depth) != KIV_OK) {
		return KIV_ERROR;
	    }
	    size = parsePtr->tokens[first].size;
	} else if (*src == '[' && (flags & SUBST_CMDS)) {
	    if (ParseCommandSubst(parsePtr, src, numBytes, depth) != KIV_OK) {
		return KIV_ERROR;
	    }
	    size = parsePtr->tokens[first].size;
	} else if (*src == '\\' && (flags & SUBST_BACKSLASHES)
		&& numBytes > 1) {
	    if (src[1] == '\n') {
		if (numBytes == 2) {
		    parsePtr->incomplete = 1;
		}
		if (mask & CT_SPACE) {
		    break;
		}
	    }
	    size = AddToken(parsePtr, KIV_TOK_BS, src,
		    BackslashSize(src, numBytes));
	} else {
	    /*
	     * A substitution that is off, a lone backslash at the end, or a
	     * NUL byte: one byte of literal text.
	     */

	    size = AddToken(parsePtr, KIV_TOK_TEXT, src, 1);
	}
	src += size;
	numBytes -= size;
    }
    if (parsePtr->tokenCount == originalTokens) {
	AddToken(parsePtr, KIV_TOK_TEXT, src, 0);
    }
    parsePtr->termPos = src;
    return KIV_OK;
}

/*
 * Parses the quoted string whose opening quote is at src, leaving termPos
 * after the closing quote.
 */

static int
ParseQuoted(Kiv_Parse *parsePtr, const char *src, int numBytes, int depth)
{
    if (ParseTokens(parsePtr, src + 1, numBytes - 1, CT_QUOTE, SUBST_ALL,
	    depth) != KIV_OK) {
	return KIV_ERROR;
    }
    if (parsePtr->termPos == src + numBytes) {
	return ParseError(parsePtr, KIV_PERR_MISSING_QUOTE, src, 1,
		"missing \"");
    }
    parsePtr->termPos++;
    return KIV_OK;
}

int
Kiv_ParseQuotedString(Kiv_Interp *interp, const char *start, int numBytes,
	Kiv_Parse *parsePtr, int append, const char **termPtr)
{
    if (numBytes < 0 && start != NULL) {
	numBytes = (int) strlen(start);
    }
    if (!append) {
	KivParseInit(interp, start, numBytes, parsePtr);
    }
    int code;
    if (start == NULL || numBytes <= 0) {
	code = ParseError(parsePtr, KIV_PERR_MISSING_QUOTE, start, 1,
		"missing \"");
    } else {
	code = ParseQuoted(parsePtr, start, numBytes, 0);
    }
    if (code != KIV_OK) {
	Kiv_FreeParse(parsePtr);
	return KIV_ERROR;
    }
    if (termPtr != NULL) {
	*termPtr = parsePtr->termPos;
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 * Braced strings.
 *----------------------------------------------------------------------
 */

/*
 * Whether an unmatched "{" in the text of a braced string opened at
 * openBrace probably comes from a comment: searching backwards, an "{"
 * met on a line after a "#" that follows a blank.
 */

static bool
BraceInComment(const char *openBrace, const char *end)
{
    bool openSeen = false;

    for (const char *p = end - 1; p > openBrace; p--) {
	if (*p == '{') {
	    openSeen = true;
	} else if (*p == '\n') {
	    openSeen = false;
	} else if (*p == '#' && openSeen && KivIsSpaceProc(p[-1])) {
	    return true;
	}
    }
    return false;
}

static NOINLINE int
MissingBraceError(Kiv_Parse *parsePtr, const char *openBrace,
	const char *end)
{
    const char *message = "missing close-brace";

    if (parsePtr->interp != NULL && end > openBrace
	    && BraceInComment(openBrace, end)) {
	message = "missing close-brace: possible unbalanced brace in comment";
    }
    return ParseError(parsePtr, KIV_PERR_MISSING_BRACE, openBrace, 1,
	    message);
}

/*
 * Parses the braced string whose "{" is at src, leaving termPos after its
 * "}". The text is literal except that each backslash-newline becomes a
 * backslash token of its own.
 */

static NOINLINE int
ParseBracedText(Kiv_Parse *parsePtr, const char *src, int numBytes)
{
    const char *openBrace = src, *end = src + numBytes, *text = src + 1;
    int startIndex = parsePtr->tokenCount, level = 1;

    for (const char *p = text; p < end; p++) {
	if (*p == '{') {
	    level++;
	} else if (*p == '}') {
	    if (--level == 0) {
		if (p > text || parsePtr->tokenCount == startIndex) {
		    AddToken(parsePtr, KIV_TOK_TEXT, text, (int) (p - text));
		}
		parsePtr->termPos = p + 1;
		return KIV_OK;
	    }
	} else if (*p == '\\') {
	    int size = BackslashSize(p, (int) (end - p));
	    if (size > 1 && p[1] == '\n') {
		if (end - p == 2) {
		    parsePtr->incomplete = 1;
		}
		if (p > text) {
		    AddToken(parsePtr, KIV_TOK_TEXT, text, (int) (p - text));
		}
		AddToken(parsePtr, KIV_TOK_BS, p, size);
		text = p + size;
	    }
	    p += size - 1;
	}
    }
    return MissingBraceError(parsePtr, openBrace, end);
}

int
Kiv_ParseBraces(Kiv_Interp *interp, const char *start, int numBytes,
	Kiv_Parse *parsePtr, int append, const char **termPtr)
{
    if (numBytes < 0 && start != NULL) {
	numBytes = (int) strlen(start);
    }
    if (!append) {
	KivParseInit(interp, start, numBytes, parsePtr);
    }
    int code;
    if (start == NULL || numBytes <= 0) {
	code = MissingBraceError(parsePtr, start, start);
    } else {
	code = ParseBracedText(parsePtr, start, numBytes);
    }
    if (code != KIV_OK) {
	Kiv_FreeParse(parsePtr);
	return KIV_ERROR;
    }
    if (termPtr != NULL) {
	*termPtr = parsePtr->termPos;
    }
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 * Variable substitutions.
 *----------------------------------------------------------------------
 */

/*
 * Completes the variable token at varIndex, whose text ends at varEnd.
 */

static NOINLINE int
FinishVar(Kiv_Parse *parsePtr, int varIndex, const char *varEnd)
{
    Kiv_Token *varPtr = &parsePtr->tokens[varIndex];

    varPtr->size = (int) (varEnd - varPtr->start);
    varPtr->componentCount = parsePtr->tokenCount - varIndex - 1;
    return KIV_OK;
}

/*
 * Turns the variable token at varIndex back into the text "$".
 */

static NOINLINE int
LoneDollar(Kiv_Parse *parsePtr, int varIndex)
{
    Kiv_Token *varPtr = &parsePtr->tokens[varIndex];

    varPtr->type = KIV_TOK_TEXT;
    varPtr->size = 1;
    varPtr->componentCount = 0;
    parsePtr->tokenCount = varIndex + 1;
    return KIV_OK;
}

/*
 * The end of the name that begins at src: name characters, judged by the
 * low eight bits of each whole UTF-8 character, and runs of two or more
 * colons.
 */

static NOINLINE const char *
ScanVarName(const char *src, const char *end)
{
    while (src < end) {
	Kiv_UniChar ch;
	int size = DecodeChar(src, (int) (end - src), &ch);
	if (IsNameChar(ch)) {
	    src += size;
	} else if (*src == ':' && src + 1 < end && src[1] == ':') {
	    src += 2;
	    while (src < end && *src == ':') {
		src++;
	    }
	} else {
	    break;
	}
    }
    return src;
}

/*
 * Parses the array index of the variable at varIndex: the tokens after the
 * "(" at paren up to the ")".
 */

static int
ParseArrayIndex(Kiv_Parse *parsePtr, int varIndex, const char *paren,
	const char *end, int depth)
{
    if (CheckDepth(parsePtr, paren, depth) != KIV_OK
	    || ParseTokens(parsePtr, paren + 1, (int) (end - paren - 1),
		    CT_CLOSE_PAREN, SUBST_ALL, depth + 1) != KIV_OK) {
	return KIV_ERROR;
    }
    if (parsePtr->termPos == end) {
	return ParseError(parsePtr, KIV_PERR_MISSING_PAREN, paren, 1,
		"missing )");
    }
    return FinishVar(parsePtr, varIndex, parsePtr->termPos + 1);
}

/*
 * Parses the variable substitution whose "$" is at src, appending a
 * variable token (name, then index tokens) or, for a lone "$", a text
 * token.
 */

static int
ParseVarName(Kiv_Parse *parsePtr, const char *src, int numBytes, int depth)
{
    const char *end = src + numBytes, *name = src + 1;
    int varIndex = parsePtr->tokenCount;

    TokenRoom(parsePtr, 2);
    AddToken(parsePtr, KIV_TOK_VARIABLE, src, 0);
    if (name == end) {
	return LoneDollar(parsePtr, varIndex);
    }
    if (*name == '{') {
	const char *close = (const char *) memchr(name + 1, '}',
		end - name - 1);
	if (close == NULL) {
	    return ParseError(parsePtr, KIV_PERR_MISSING_VAR_BRACE, name, 1,
		    "missing close-brace for variable name");
	}
	AddToken(parsePtr, KIV_TOK_TEXT, name + 1, (int) (close - name - 1));
	return FinishVar(parsePtr, varIndex, close + 1);
    }
    const char *nameEnd = ScanVarName(name, end);
    if (nameEnd < end && *nameEnd == '(') {
	AddToken(parsePtr, KIV_TOK_TEXT, name, (int) (nameEnd - name));
	return ParseArrayIndex(parsePtr, varIndex, nameEnd, end, depth);
    }
    if (nameEnd == name) {
	return LoneDollar(parsePtr, varIndex);
    }
    AddToken(parsePtr, KIV_TOK_TEXT, name, (int) (nameEnd - name));
    return FinishVar(parsePtr, varIndex, nameEnd);
}

int
Kiv_ParseVarName(Kiv_Interp *interp, const char *start, int numBytes,
	Kiv_Parse *parsePtr, int append)
{
    if (start == NULL || numBytes == 0) {
	return KIV_ERROR;
    }
    if (numBytes < 0) {
	numBytes = (int) strlen(start);
	if (numBytes == 0) {
	    return KIV_ERROR;
	}
    }
    if (!append) {
	KivParseInit(interp, start, numBytes, parsePtr);
    }
    if (ParseVarName(parsePtr, start, numBytes, 0) != KIV_OK) {
	Kiv_FreeParse(parsePtr);
	return KIV_ERROR;
    }
    return KIV_OK;
}

const char *
Kiv_ParseVar(Kiv_Interp *interp, const char *start, const char **termPtr)
{
    Kiv_Parse parse;

    if (Kiv_ParseVarName(interp, start, -1, &parse, 0) != KIV_OK) {
	return NULL;
    }
    if (termPtr != NULL) {
	*termPtr = start + parse.tokens[0].size;
    }
    if (parse.tokens[0].type == KIV_TOK_TEXT) {
	Kiv_FreeParse(&parse);
	return "$";
    }

    /*
     * The value is the variable's own: its text lives as long as the
     * variable keeps that value.
     */

    Kiv_Obj *valueObj = SubstVariable(interp, parse.tokens, 1);
    Kiv_FreeParse(&parse);
    return valueObj ? Kiv_GetString(valueObj) : NULL;
}

/*
 *----------------------------------------------------------------------
 * Completeness.
 *----------------------------------------------------------------------
 */

static int
CommandComplete(const char *script, int numBytes)
{
    const char *p = script, *end = script + numBytes;
    Kiv_Parse parse;

    while (Kiv_ParseCommand(NULL, p, (int) (end - p), 0, &parse) == KIV_OK) {
	p = parse.commandBegin + parse.commandLength;
	Kiv_FreeParse(&parse);
	if (p >= end) {
	    break;
	}
    }
    return !parse.incomplete;
}

int
Kiv_CommandComplete(const char *script)
{
    return CommandComplete(script, (int) strlen(script));
}

int
KivObjCommandComplete(Kiv_Obj *objPtr)
{
    int length;
    const char *script = Kiv_GetStringFromObj(objPtr, &length);

    return CommandComplete(script, length);
}

/*
 *----------------------------------------------------------------------
 * Substitution at run time.
 *----------------------------------------------------------------------
 */

/*
 * Appends one piece to the accumulated value *resultPtr: the value
 * pieceObj, or else the bytes piece. The first piece is taken by
 * reference; a shared accumulated value is duplicated before it grows.
 */

static void
AppendPiece(Kiv_Obj **resultPtr, Kiv_Obj *pieceObj, const char *piece,
	int pieceLength)
{
    Kiv_Obj *resultObj = *resultPtr;

    if (resultObj == NULL) {
	resultObj = pieceObj ? pieceObj : Kiv_NewStringObj(piece, pieceLength);
	Kiv_IncrRefCount(resultObj);
	*resultPtr = resultObj;
	return;
    }
    if (Kiv_IsShared(resultObj)) {
	Kiv_Obj *copyObj = Kiv_DuplicateObj(resultObj);
	Kiv_IncrRefCount(copyObj);
	Kiv_DecrRefCount(resultObj);
	*resultPtr = resultObj = copyObj;
    }
    if (pieceObj != NULL) {
	Kiv_AppendObjToObj(resultObj, pieceObj);
    } else {
	Kiv_AppendToObj(resultObj, piece, pieceLength);
    }
}

static int
ValueLength(Kiv_Obj *objPtr)
{
    int length = 0;

    if (objPtr != NULL) {
	Kiv_GetStringFromObj(objPtr, &length);
    }
    return length;
}

/*
 * Counts the backslash-newlines of a run made only of text and backslash
 * tokens; -1 when the run holds any other token.
 */

static int
CountContinuations(const Kiv_Token *tokenPtr, int count)
{
    int lines = 0;

    for (int i = 0; i < count; i++) {
	if (tokenPtr[i].type == KIV_TOK_BS) {
	    lines += (tokenPtr[i].size > 1 && tokenPtr[i].start[1] == '\n');
	} else if (tokenPtr[i].type != KIV_TOK_TEXT) {
	    return -1;
	}
    }
    return lines;
}

/*
 * Reads the variable named by the variable token at tokenPtr, substituting
 * its index first; returns the value or NULL with the error left.
 */

static Kiv_Obj *
SubstVariable(Kiv_Interp *interp, const Kiv_Token *tokenPtr, int line)
{
    Kiv_Obj *indexObj = NULL, *valueObj = NULL;

    if (tokenPtr->componentCount > 1) {
	if (KivSubstTokens(interp, (Kiv_Token *) tokenPtr + 2,
		tokenPtr->componentCount - 1, NULL, line, NULL, NULL)
		!= KIV_OK) {
	    return NULL;
	}
	indexObj = Kiv_GetObjResult(interp);
	Kiv_IncrRefCount(indexObj);
    }
    Kiv_Obj *nameObj = Kiv_NewStringObj(tokenPtr[1].start, tokenPtr[1].size);
    Kiv_IncrRefCount(nameObj);
    valueObj = Kiv_GetVar2Ex(interp, Kiv_GetString(nameObj),
	    indexObj ? Kiv_GetString(indexObj) : NULL, KIV_LEAVE_ERR_MSG);
    Kiv_DecrRefCount(nameObj);
    if (indexObj != NULL) {
	Kiv_DecrRefCount(indexObj);
    }
    return valueObj;
}

/*
 * Newlines from start to end, plus the continuation-line entries passed on
 * the way (see kivInt.h).
 */

int
KivCountLines(const char *start, const char *end, int **clNextPtr,
	const char *outerScript)
{
    int lines = 0;

    for (const char *p = start; p < end; p++) {
	lines += (*p == '\n');
    }
    int *clNext = *clNextPtr;
    if (clNext != NULL) {
	while (*clNext >= 0 && *clNext < end - outerScript) {
	    clNext++;
	    lines++;
	}
	*clNextPtr = clNext;
    }
    return lines;
}

/*
 * Evaluates the script of a command substitution directly, one nesting
 * level deeper, with line the line of its "[". The nested evaluation
 * clears the flag that a file is being evaluated; it is put back for the
 * words still to come.
 */

static int
SubstCommand(Kiv_Interp *interp, const Kiv_Token *tokenPtr, int line,
	int *clNext, const char *outerScript)
{
    Interp *iPtr = (Interp *) interp;
    int isFile = iPtr->evalFlags & EVALF_FILE;

    iPtr->numLevels++;
    int code = KivInterpReady(interp);
    if (code == KIV_OK) {
	code = KivEvalEx(interp, tokenPtr->start + 1, tokenPtr->size - 2, 0,
		line, clNext, outerScript);
	iPtr->evalFlags |= isFile;
    }
    iPtr->numLevels--;
    KivResetCancellation(interp, 0);
    return code;
}

int
KivSubstTokens(Kiv_Interp *interp, Kiv_Token *tokenPtr, int count,
	int *tokensLeftPtr, int line, int *clNextOuter,
	const char *outerScript)
{
    Kiv_Obj *resultObj = NULL;
    int code = KIV_OK;
    int maxLines = CountContinuations(tokenPtr, count), lineCount = 0;
    int *linePositions = NULL;
    int *clNext = clNextOuter;
    const char *lineStart = count > 0 ? tokenPtr->start : NULL;

    if (maxLines > 0) {
	linePositions = (int *) Kiv_Alloc(maxLines * sizeof(int));
    }
    for (; count > 0 && code == KIV_OK; count--, tokenPtr++) {
	Kiv_Obj *pieceObj = NULL;
	const char *piece = NULL;
	int pieceLength = 0;
	char utf[KIV_UTF_MAX];

	switch (tokenPtr->type) {
	case KIV_TOK_TEXT:
	    piece = tokenPtr->start;
	    pieceLength = tokenPtr->size;
	    break;
	case KIV_TOK_BS:
	    piece = utf;
	    pieceLength = KivParseBackslash(tokenPtr->start, tokenPtr->size,
		    NULL, utf);
	    if (linePositions != NULL && tokenPtr->size > 1
		    && tokenPtr->start[1] == '\n') {
		linePositions[lineCount++] = ValueLength(resultObj);
	    }
	    break;
	case KIV_TOK_COMMAND:
	    line += KivCountLines(lineStart, tokenPtr->start, &clNext,
		    outerScript);
	    lineStart = tokenPtr->start;
	    code = SubstCommand(interp, tokenPtr, line, clNext, outerScript);
	    pieceObj = Kiv_GetObjResult(interp);
	    break;
	case KIV_TOK_VARIABLE:
	    pieceObj = SubstVariable(interp, tokenPtr, line);
	    if (pieceObj == NULL) {
		code = KIV_ERROR;
	    }
	    count -= tokenPtr->componentCount;
	    tokenPtr += tokenPtr->componentCount;
	    break;
	default:
	    Kiv_Panic("unexpected token type in KivSubstTokens: %d",
		    tokenPtr->type);
	}
	if (code != KIV_ERROR && code != KIV_BREAK && code != KIV_CONTINUE) {
	    AppendPiece(&resultObj, pieceObj, piece, pieceLength);
	}
    }
    if (code != KIV_ERROR) {
	if (resultObj == NULL) {
	    Kiv_ResetResult(interp);
	} else {
	    if (lineCount > 0) {
		int *table = KivContLineAllocate(resultObj, lineCount);
		memcpy(table + 1, linePositions, lineCount * sizeof(int));
	    }
	    Kiv_SetObjResult(interp, resultObj);
	}
    }
    if (linePositions != NULL) {
	Kiv_Free((char *) linePositions);
    }
    if (resultObj != NULL) {
	Kiv_DecrRefCount(resultObj);
    }
    if (tokensLeftPtr != NULL) {
	*tokensLeftPtr = count;
    }
    return code;
}

/*
 * The host's entry points hold the interpreter, so that a substituted
 * command that deletes it leaves a live record until they are done.
 */

int
Kiv_EvalTokensStandard(Kiv_Interp *interp, Kiv_Token *tokenPtr, int count)
{
    Kiv_Preserve(interp);
    int code = KivSubstTokens(interp, tokenPtr, count, NULL, 1, NULL, NULL);
    Kiv_Release(interp);
    return code;
}

Kiv_Obj *
Kiv_EvalTokens(Kiv_Interp *interp, Kiv_Token *tokenPtr, int count)
{
    Kiv_Obj *resultObj = NULL;

    Kiv_Preserve(interp);
    if (Kiv_EvalTokensStandard(interp, tokenPtr, count) == KIV_OK) {
	resultObj = Kiv_GetObjResult(interp);
	Kiv_IncrRefCount(resultObj);
	Kiv_ResetResult(interp);
    }
    Kiv_Release(interp);
    return resultObj;
}

/*
 *----------------------------------------------------------------------
 * Text for the subst command.
 *----------------------------------------------------------------------
 */

/*
 * After a parse of subst text that failed at the "[" at bracket: the
 * commands after it that parse completely, up to the terminator of the
 * last of them, become a command token so that they run before the error
 * is raised.
 */

static void
AddCompleteCommands(Kiv_Parse *parsePtr, const char *bracket,
	const char *end)
{
    const char *cursor = bracket + 1, *lastTerm = NULL;
    Kiv_Parse nested;

    while (Kiv_ParseCommand(NULL, cursor, (int) (end - cursor), 1, &nested)
	    == KIV_OK) {
	Kiv_FreeParse(&nested);
	if (nested.termPos >= end) {
	    break;
	}
	lastTerm = nested.termPos;
	cursor = lastTerm + 1;
    }
    if (lastTerm != NULL) {
	AddToken(parsePtr, KIV_TOK_COMMAND, bracket,
		(int) (lastTerm + 1 - bracket));
    }
}

/*
 * Interim: the interpreter state that carries a syntax error of subst
 * text is, until interpreter states exist, the error message value itself
 * (one reference held), or an empty value without an interpreter.
 */

static void *
SaveErrorState(Kiv_Interp *interp)
{
    Kiv_Obj *stateObj = interp ? Kiv_GetObjResult(interp) : Kiv_NewObj();

    Kiv_IncrRefCount(stateObj);
    return stateObj;
}

void
KivSubstParse(Kiv_Interp *interp, const char *bytes, int numBytes,
	int flags, Kiv_Parse *parsePtr, void **statePtr)
{
    const char *end = bytes + numBytes;
    int length = numBytes;

    KivParseInit(interp, bytes, numBytes, parsePtr);
    *statePtr = NULL;
    if (ParseTokens(parsePtr, bytes, length, 0, flags, 0) == KIV_OK) {
	return;
    }
    *statePtr = SaveErrorState(interp);

    /*
     * Cut the text before each error until what is left parses: that part
     * is substituted before the error is raised.
     */

    do {
	if (parsePtr->termPos >= bytes + length) {
	    Kiv_Panic("KivSubstParse: programming error");
	}
	length = (int) (parsePtr->termPos - bytes);
	Kiv_FreeParse(parsePtr);
	KivParseInit(NULL, bytes, length, parsePtr);
    } while (ParseTokens(parsePtr, bytes, length, 0, flags, 0) != KIV_OK);

    switch (bytes[length]) {
    case '{':
	break;
    case '(':
	if (length == 0 || bytes[length - 1] != '$') {
	    parsePtr->tokenCount -= 2;
	}
	break;
    case '[':
	AddCompleteCommands(parsePtr, bytes + length, end);
	break;
    default:
	Kiv_Panic("bad parse in KivSubstParse: %c", bytes[length]);
    }
}

/*
 * Interim: substitutes a value's text through its parse directly, until
 * subst templates are compiled. A break ends the substitution with the
 * text so far, a continue substitutes nothing for its command; a syntax
 * error is raised once the text before it has been substituted.
 */

static int
SubstDirect(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags)
{
    Kiv_Parse parse;
    void *state;
    int length, code = KIV_OK;
    Kiv_Obj *resultObj = Kiv_NewObj();

    Kiv_IncrRefCount(objPtr);
    Kiv_IncrRefCount(resultObj);
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);
    KivSubstParse(interp, bytes, length, flags, &parse, &state);
    Kiv_Token *tokenPtr = parse.tokens;
    int count = parse.tokenCount;
    while (count > 0 && code != KIV_BREAK) {
	int left;
	code = KivSubstTokens(interp, tokenPtr, count, &left, 1, NULL, NULL);
	if (code == KIV_ERROR) {
	    break;
	}
	Kiv_AppendObjToObj(resultObj, Kiv_GetObjResult(interp));
	tokenPtr += count - left;
	count = left;
    }
    Kiv_FreeParse(&parse);
    if (code != KIV_ERROR) {
	if (state != NULL && code != KIV_BREAK) {
	    Kiv_SetObjResult(interp, (Kiv_Obj *) state);
	    code = KIV_ERROR;
	} else {
	    Kiv_SetObjResult(interp, resultObj);
	    code = KIV_OK;
	}
    }
    if (state != NULL) {
	Kiv_DecrRefCount((Kiv_Obj *) state);
    }
    Kiv_DecrRefCount(resultObj);
    Kiv_DecrRefCount(objPtr);
    return code;
}

int
Kiv_NRSubstObj(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags)
{
    return SubstDirect(interp, objPtr, flags);
}

Kiv_Obj *
Kiv_SubstObj(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags)
{
    if (Kiv_NRSubstObj(interp, objPtr, flags) != KIV_OK) {
	return NULL;
    }
    return Kiv_GetObjResult(interp);
}

int
KivSubstOptions(Kiv_Interp *interp, int numOpts, Kiv_Obj *const opts[],
	int *flagPtr)
{
    static const char *const substOptions[] = {
	"-nobackslashes", "-nocommands", "-novariables", NULL
    };
    static const int clearedFlags[] = {
	SUBST_BACKSLASHES, SUBST_CMDS, SUBST_VARS
    };
    int flags = SUBST_ALL;

    for (int i = 0; i < numOpts; i++) {
	int optionIndex;
	if (Kiv_GetIndexFromObjStruct(interp, opts[i], substOptions,
		sizeof(char *), "switch", 0, &optionIndex) != KIV_OK) {
	    return KIV_ERROR;
	}
	flags &= ~clearedFlags[optionIndex];
    }
    *flagPtr = flags;
    return KIV_OK;
}
