/*
 * kivCompExpr.cpp --
 *
 *	The expression language: its lexer, the operator-precedence parser
 *	that builds a parse tree in one growable node array without
 *	recursion, the syntax errors with their excerpts, the compiler that
 *	turns a tree into instructions (short-circuit jumps, the conditional
 *	operator, function calls, constant folding), the token form of
 *	Kiv_ParseExpr, the evaluation of expression values (the `expr`
 *	command and Kiv_ExprObj with its relatives), and the operator
 *	commands of ::kiv::mathop. What the operators compute is the
 *	engine's arithmetic (kivExecute.cpp).
 */

#include "kivCompile.h"

/*
 *----------------------------------------------------------------------
 *
 * Lexemes. The two high bits of a code give its class: leaf (both),
 * unary operator (high bit), binary operator (second bit), or neither
 * (PLUS and MINUS, which become unary or binary by position, and the
 * lexemes that can only be errors).
 *
 *----------------------------------------------------------------------
 */

#define NODE_TYPE	0xC0
#define LEAF		0xC0
#define UNARY		0x80
#define BINARY		0x40

enum {
    PLUS = 1, MINUS, BAREWORD, INCOMPLETE, INVALID,

    BINARY_PLUS = BINARY | 1, BINARY_MINUS, COMMA, MULT, DIVIDE, MOD, LESS,
    GREATER, BIT_AND, BIT_XOR, BIT_OR, QUESTION, COLON, LEFT_SHIFT,
    RIGHT_SHIFT, LEQ, GEQ, EQUAL, NEQ, AND, OR, STREQ, STRNEQ, EXPON,
    IN_LIST, NOT_IN_LIST, CLOSE_PAREN, END,

    UNARY_PLUS = UNARY | 1, UNARY_MINUS, FUNCTION, START, OPEN_PAREN, NOT,
    BIT_NOT,

    NUMBER = LEAF | 1, SCRIPT, BOOLEAN, BRACED, VARIABLE, QUOTED
};

/* Precedences, higher binding tighter. */
enum {
    PREC_END = 1, PREC_START, PREC_CLOSE_PAREN, PREC_OPEN_PAREN, PREC_COMMA,
    PREC_CONDITIONAL, PREC_OR, PREC_AND, PREC_BIT_OR, PREC_BIT_XOR,
    PREC_BIT_AND, PREC_EQUAL, PREC_COMPARE, PREC_SHIFT, PREC_ADD, PREC_MULT,
    PREC_EXPON, PREC_UNARY
};

/*
 * Binary operators by (lexeme & 0x3F): precedence and instruction (0 for
 * the operators compiled to jumps or to nothing).
 */

static const unsigned char binaryPrec[] = {
    0, PREC_ADD, PREC_ADD, PREC_COMMA, PREC_MULT, PREC_MULT, PREC_MULT,
    PREC_COMPARE, PREC_COMPARE, PREC_BIT_AND, PREC_BIT_XOR, PREC_BIT_OR,
    PREC_CONDITIONAL, PREC_CONDITIONAL, PREC_SHIFT, PREC_SHIFT,
    PREC_COMPARE, PREC_COMPARE, PREC_EQUAL, PREC_EQUAL, PREC_AND, PREC_OR,
    PREC_EQUAL, PREC_EQUAL, PREC_EXPON, PREC_EQUAL, PREC_EQUAL,
    PREC_CLOSE_PAREN, PREC_END
};

static const unsigned char binaryInst[] = {
    0, INST_ADD, INST_SUB, 0, INST_MULT, INST_DIV, INST_MOD, INST_LT,
    INST_GT, INST_BITAND, INST_BITXOR, INST_BITOR, 0, 0, INST_LSHIFT,
    INST_RSHIFT, INST_LE, INST_GE, INST_EQ, INST_NEQ, 0, 0, INST_STREQ,
    INST_STRNEQ, INST_EXPON, INST_LIST_IN, INST_LIST_NOT_IN, 0, 0
};

/* Unary operators by (lexeme & 0x3F). A function call, while its
 * argument list is open, acts like an open parenthesis. */

static const unsigned char unaryPrec[] = {
    0, PREC_UNARY, PREC_UNARY, PREC_OPEN_PAREN, PREC_START, PREC_OPEN_PAREN,
    PREC_UNARY, PREC_UNARY
};

static const unsigned char unaryInst[] = {
    0, INST_UPLUS, INST_UMINUS, 0, 0, 0, INST_NOT, INST_BITNOT
};

static int
Precedence(unsigned char lexeme)
{
    return (lexeme & NODE_TYPE) == BINARY ? binaryPrec[lexeme & 0x3F]
	    : unaryPrec[lexeme & 0x3F];
}

/*
 * Operand references of a node: a node index (0 or more) or one of these.
 */

#define OT_NONE		(-1)	/* No operand (yet). */
#define OT_TOKENS	(-2)	/* The next token group of the parse. */
#define OT_LITERAL	(-3)	/* The next value of the literal list. */

/* Visit marks of the iterative walks. */
#define MARK_LEFT	0
#define MARK_RIGHT	1
#define MARK_DONE	2

/*
 * OpNode --
 *
 *	One node of a parse tree: an operator with its operands. Node 0 of a
 *	whole expression is START, whose right operand is the expression.
 *	While parsing, the parent of a node that still waits for its right
 *	operand is the node that will receive it. Flags: `constant` when the
 *	node's value can be computed at compile time, `tail` (set by the
 *	compiler) when the node's value is the value of the whole tree.
 */

typedef struct OpNode {
    int left;				/* Left operand, or OT_NONE. */
    int right;				/* Right operand, or OT_NONE. */
    int parent;				/* Parent node, -1 for the root. */
    const char *start;			/* The operator's text, */
    int size;				/* and its length. */
    unsigned char lexeme;		/* The operator. */
    unsigned char precedence;		/* Its binding strength. */
    unsigned char mark;			/* MARK_* of the running walk. */
    unsigned char constant;		/* Computable at compile time. */
    unsigned char tail;			/* Its value is the tree's value. */
    int token;				/* Kiv_ParseExpr: its first token. */
} OpNode;

#define NODES_INITIAL	64

/*
 * ExprParse --
 *
 *	What a parse produces: the tree, the literal values and function
 *	names in order of appearance, and the token groups of the operands
 *	known only at run time (each a KIV_TOK_WORD token followed by its
 *	components) in the parse record.
 */

typedef struct ExprParse {
    OpNode *nodes;			/* The tree (heap). */
    int numNodes;			/* Nodes in use, */
    int capacity;			/* and room. */
    Kiv_Obj *litList;			/* Literal values (a list, held). */
    Kiv_Obj *funcList;			/* Function names (a list, held). */
    Kiv_Parse *parsePtr;		/* The token groups. */
    bool parseOnly;			/* For Kiv_ParseExpr: every leaf is a
					 * token group. */
} ExprParse;

/*
 *----------------------------------------------------------------------
 *
 * Token storage: the parse's array grows the way the script parser grows
 * it, so that either may append.
 *
 *----------------------------------------------------------------------
 */

#define MAX_PARSE_TOKENS 178956970

static void
TokenRoom(Kiv_Parse *parsePtr, int n)
{
    if (parsePtr->tokenCount + n <= parsePtr->tokenCapacity) {
	return;
    }
    long long needed = (long long) parsePtr->tokenCount + n;
    if (needed > MAX_PARSE_TOKENS) {
	Kiv_Panic("max # of tokens for a Kiv parse (%d) exceeded",
		MAX_PARSE_TOKENS);
    }
    long long capacity = 2 * needed;
    if (capacity > MAX_PARSE_TOKENS) {
	capacity = MAX_PARSE_TOKENS;
    }
    unsigned int bytes = (unsigned int) (capacity * sizeof(Kiv_Token));
    if (parsePtr->tokens == parsePtr->inlineTokens) {
	Kiv_Token *newPtr = (Kiv_Token *) Kiv_Alloc(bytes);
	memcpy(newPtr, parsePtr->inlineTokens,
		parsePtr->tokenCount * sizeof(Kiv_Token));
	parsePtr->tokens = newPtr;
    } else {
	parsePtr->tokens = (Kiv_Token *) Kiv_Realloc(
		(char *) parsePtr->tokens, bytes);
    }
    parsePtr->tokenCapacity = (int) capacity;
}

static int
AddToken(Kiv_Parse *parsePtr, int type, const char *start, int size,
	int componentCount)
{
    TokenRoom(parsePtr, 1);
    Kiv_Token *tokenPtr = &parsePtr->tokens[parsePtr->tokenCount];
    tokenPtr->type = type;
    tokenPtr->start = start;
    tokenPtr->size = size;
    tokenPtr->componentCount = componentCount;
    return parsePtr->tokenCount++;
}

/*
 *----------------------------------------------------------------------
 *
 * ParseLexeme --
 *
 *	Reads the lexeme at the start of the text (white space already
 *	skipped). A number or bareword also yields its value, as a new
 *	value whose string is its text, when literalPtr is given.
 *
 * Results:
 *	The number of bytes the lexeme takes.
 *
 *----------------------------------------------------------------------
 */

/* The character at src, reading at most numBytes bytes; its length. */
static int
DecodeChar(const char *src, int numBytes, Kiv_UniChar *chPtr)
{
    if (numBytes >= 4) {
	return Kiv_UtfToUniChar(src, chPtr);
    }
    char buffer[4] = {0, 0, 0, 0};
    memcpy(buffer, src, numBytes);
    int length = Kiv_UtfToUniChar(buffer, chPtr);
    return length > numBytes ? numBytes : length;
}

static bool
StartsWithLetter(const char *src, int numBytes)
{
    Kiv_UniChar ch;

    if (numBytes <= 0) {
	return false;
    }
    DecodeChar(src, numBytes, &ch);
    return Kiv_UniCharIsAlpha(ch);
}

static bool
StartsBarewordChar(const char *src, int numBytes)
{
    Kiv_UniChar ch;

    if (numBytes <= 0) {
	return false;
    }
    DecodeChar(src, numBytes, &ch);
    return ch == '_' || Kiv_UniCharIsAlnum(ch);
}

/* The two-letter word operators: eq, ne, in, ni, when no letter follows. */
static int
WordOperator(const char *start, int numBytes, unsigned char *lexemePtr)
{
    static const struct {
	char text[3];			/* The operator. */
	unsigned char lexeme;		/* Its lexeme. */
    } words[] = {
	{"eq", STREQ}, {"ne", STRNEQ}, {"in", IN_LIST}, {"ni", NOT_IN_LIST}
    };

    if (numBytes < 2 || StartsWithLetter(start + 2, numBytes - 2)) {
	return 0;
    }
    for (const auto &word : words) {
	if (start[0] == word.text[0] && start[1] == word.text[1]) {
	    *lexemePtr = word.lexeme;
	    return 2;
	}
    }
    return 0;
}

/* Operators of one or two punctuation characters; 0 if none. */
static int
PunctuationLexeme(const char *start, int numBytes, unsigned char *lexemePtr)
{
    static const char singles[] = "(),/%^?:~+-[{\"$";
    static const unsigned char singleLexemes[] = {
	OPEN_PAREN, CLOSE_PAREN, COMMA, DIVIDE, MOD, BIT_XOR, QUESTION, COLON,
	BIT_NOT, PLUS, MINUS, SCRIPT, BRACED, QUOTED, VARIABLE
    };
    static const struct {
	char first, second;		/* The characters, */
	unsigned char pair, single;	/* the lexeme of both, of the first
					 * alone. */
    } doubles[] = {
	{'!', '=', NEQ, NOT}, {'&', '&', AND, BIT_AND}, {'*', '*', EXPON, MULT},
	{'<', '<', LEFT_SHIFT, LESS}, {'<', '=', LEQ, LESS},
	{'>', '>', RIGHT_SHIFT, GREATER}, {'>', '=', GEQ, GREATER},
	{'=', '=', EQUAL, INCOMPLETE}, {'|', '|', OR, BIT_OR}
    };
    const char *p = strchr(singles, start[0]);

    if (p != NULL && start[0] != '\0') {
	*lexemePtr = singleLexemes[p - singles];
	return 1;
    }
    int found = 0;
    for (const auto &d : doubles) {
	if (start[0] != d.first) {
	    continue;
	}
	if (numBytes > 1 && start[1] == d.second) {
	    *lexemePtr = d.pair;
	    return 2;
	}
	*lexemePtr = d.single;
	found = 1;
    }
    return found;
}

static int	ParseLexeme(const char *start, int numBytes,
		    unsigned char *lexemePtr, Kiv_Obj **literalPtr);

/*
 * A number at start, with its end: only when it does not run into
 * bareword characters, unless it is a double written with punctuation
 * or what follows is an operator such as "eq".
 */

static Kiv_Obj *
NumberLexeme(const char *start, int numBytes, const char **endPtr)
{
    const char *end;

    if (KivParseNumber(NULL, NULL, NULL, start, numBytes, &end,
	    PARSE_NO_WHITESPACE) != KIV_OK) {
	return NULL;
    }
    Kiv_Obj *literal = Kiv_NewStringObj(start, (int) (end - start));
    KivParseNumber(NULL, literal, NULL, NULL, -1, NULL, PARSE_NO_WHITESPACE);
    int rest = (int) (start + numBytes - end);
    bool stands = !StartsBarewordChar(end, rest);

    if (!stands && literal->typePtr == &kivDoubleType) {
	for (const char *p = start; p < end && !stands; p++) {
	    stands = !StartsBarewordChar(p, 1);
	}
    }
    if (!stands) {
	unsigned char next;
	ParseLexeme(end, rest, &next, NULL);
	stands = ((next & NODE_TYPE) == BINARY);
    }
    if (!stands) {
	Kiv_IncrRefCount(literal);
	Kiv_DecrRefCount(literal);
	return NULL;
    }
    *endPtr = end;
    return literal;
}

static int
ParseLexeme(const char *start, int numBytes, unsigned char *lexemePtr,
	Kiv_Obj **literalPtr)
{
    if (numBytes <= 0) {
	*lexemePtr = END;
	return 0;
    }
    int scanned = PunctuationLexeme(start, numBytes, lexemePtr);
    if (scanned > 0) {
	return scanned;
    }
    scanned = WordOperator(start, numBytes, lexemePtr);
    if (scanned > 0) {
	return scanned;
    }

    const char *end;
    Kiv_Obj *literal = NumberLexeme(start, numBytes, &end);
    if (literal != NULL) {
	*lexemePtr = NUMBER;
	if (literalPtr != NULL) {
	    *literalPtr = literal;
	} else {
	    Kiv_IncrRefCount(literal);
	    Kiv_DecrRefCount(literal);
	}
	return (int) (end - start);
    }

    Kiv_UniChar ch;
    scanned = DecodeChar(start, numBytes, &ch);
    if (!Kiv_UniCharIsAlnum(ch)) {
	*lexemePtr = INVALID;
	return scanned;
    }
    while (scanned < numBytes
	    && StartsBarewordChar(start + scanned, numBytes - scanned)) {
	scanned += DecodeChar(start + scanned, numBytes - scanned, &ch);
    }
    *lexemePtr = BAREWORD;
    if (literalPtr != NULL) {
	*literalPtr = Kiv_NewStringObj(start, scanned);
    }
    return scanned;
}

/*
 *----------------------------------------------------------------------
 *
 * ParseExpr --
 *
 *	Parses an expression into a tree: an operator-precedence parser
 *	that keeps the chain of operators still waiting for their right
 *	operand (through their parent links) and reduces it as operators of
 *	lower precedence arrive.
 *
 * Results:
 *	KIV_OK, or KIV_ERROR with (when there is an interpreter) the message
 *	and its excerpt, the error information and the error code, and the
 *	parse record's error kind set.
 *
 *----------------------------------------------------------------------
 */

/*
 * ExprError --
 *
 *	A syntax error found by the parser: the message, its kind for the
 *	error code, and the lexeme it points at (scanned 0 with a mark: the
 *	position between two lexemes).
 */

typedef struct ExprError {
    Kiv_Obj *msg;			/* The message (held). */
    Kiv_Obj *postamble;			/* A note after the excerpt (held), or
					 * NULL. */
    const char *errCode;		/* Kind: "MISSING", "BAREWORD", ... */
    const char *subCode;		/* "BINARY", "OCTAL" or NULL. */
    const char *position;		/* The offending lexeme, */
    int scanned;			/* and its length. */
    bool insertMark;			/* Show "_@_" after it. */
    int errorKind;			/* KIV_PERR_* for the parse record. */
} ExprError;

#define MARK		"_@_"
#define EXCERPT_LIMIT	25

static void
SetError(ExprError *errPtr, Kiv_Obj *msg, const char *errCode,
	const char *position, int scanned, bool insertMark)
{
    errPtr->msg = msg;
    Kiv_IncrRefCount(msg);
    errPtr->errCode = errCode;
    errPtr->position = position;
    errPtr->scanned = scanned;
    errPtr->insertMark = insertMark;
}

/* "missing ... at _@_": an operand or operator is missing before pos. */
static void
MissingError(ExprError *errPtr, const char *what, const char *pos,
	const char *errCode)
{
    SetError(errPtr, Kiv_ObjPrintf("%s at %s", what, MARK), errCode, pos, 0,
	    true);
}

/* A node for the tree, or -1 when no memory can be had. */
static int
NewNode(ExprParse *ep, unsigned char lexeme, int left, int parent,
	const char *start, int size)
{
    if (ep->numNodes == ep->capacity) {
	long long needed = ep->numNodes + 1;
	long long size = 2LL * ep->capacity;
	OpNode *newPtr = NULL;
	while (newPtr == NULL) {
	    if (size * (long long) sizeof(OpNode) <= UINT_MAX) {
		newPtr = (OpNode *) Kiv_AttemptRealloc((char *) ep->nodes,
			(unsigned int) (size * sizeof(OpNode)));
	    }
	    if (newPtr == NULL) {
		if (size == needed) {
		    return -1;
		}
		size = needed + (size - needed) / 2;
	    }
	}
	ep->nodes = newPtr;
	ep->capacity = (int) size;
    }
    OpNode *nodePtr = &ep->nodes[ep->numNodes];
    nodePtr->left = left;
    nodePtr->right = OT_NONE;
    nodePtr->parent = parent;
    nodePtr->start = start;
    nodePtr->size = size;
    nodePtr->lexeme = lexeme;
    nodePtr->precedence = (unsigned char) Precedence(lexeme);
    nodePtr->mark = MARK_LEFT;
    nodePtr->constant = 0;
    nodePtr->tail = 0;
    nodePtr->token = 0;
    return ep->numNodes++;
}

static bool
IsConstantOperand(const ExprParse *ep, int operand)
{
    return operand == OT_LITERAL
	    || (operand >= 0 && ep->nodes[operand].constant);
}

/* Makes a completed operand the right operand of a node. */
static void
AttachRight(ExprParse *ep, int index, int operand)
{
    OpNode *nodePtr = &ep->nodes[index];

    nodePtr->right = operand;
    if (operand >= 0) {
	ep->nodes[operand].parent = index;
    }
    bool operandConstant = IsConstantOperand(ep, operand);
    if ((nodePtr->lexeme & NODE_TYPE) == UNARY) {
	nodePtr->constant = operandConstant && nodePtr->lexeme != FUNCTION;
    } else {
	nodePtr->constant = nodePtr->constant && operandConstant
		&& nodePtr->lexeme != COMMA;
    }
}

/*
 * The invalid-bareword error: suggestions of what the word should have
 * been, and a hint when it looks like a malformed prefixed number.
 */

static void
BarewordError(ExprError *errPtr, const char *start, int scanned)
{
    int shown = (scanned > EXCERPT_LIMIT - 1) ? EXCERPT_LIMIT - 3 : scanned;
    const char *dots = (scanned > EXCERPT_LIMIT - 1) ? "..." : "";

    SetError(errPtr, Kiv_ObjPrintf("invalid bareword \"%.*s%s\"", shown,
	    start, dots), "BAREWORD", start, scanned, false);
    errPtr->postamble = Kiv_ObjPrintf("should be \"$%.*s%s\" or \"{%.*s%s}\""
	    " or \"%.*s%s(...)\" or ...", shown, start, dots, shown, start,
	    dots, shown, start, dots);
    Kiv_IncrRefCount(errPtr->postamble);
    if (start[0] == '0' && scanned > 1) {
	char c = start[1];
	if (c == 'b' || c == 'B') {
	    Kiv_AppendToObj(errPtr->postamble, " (invalid binary number?)", -1);
	    errPtr->errCode = "BADNUMBER";
	    errPtr->subCode = "BINARY";
	} else if (c == 'o' || c == 'O' || (c >= '0' && c <= '9')) {
	    Kiv_AppendToObj(errPtr->postamble, " (invalid octal number?)", -1);
	    errPtr->errCode = "BADNUMBER";
	    errPtr->subCode = "OCTAL";
	}
    }
    if (errPtr->subCode != NULL) {
	errPtr->errorKind = KIV_PERR_BAD_NUMBER;
    }
}

/* The message of a word parser that failed, as the error. */
static void
WordParseError(Kiv_Interp *interp, ExprError *errPtr, Kiv_Parse *parsePtr,
	const char *start)
{
    Kiv_Obj *msg = interp ? Kiv_NewStringObj(Kiv_GetString(
	    Kiv_GetObjResult(interp)), -1) : Kiv_NewObj();

    SetError(errPtr, msg, "UNBALANCED", start, 1, false);
    errPtr->errorKind = parsePtr->errorKind;
}

/*
 * A bracketed script: its commands are parsed one after another up to
 * the matching "]", and it becomes one command token.
 */

static int
ParseScriptLeaf(ExprParse *ep, const char *start, const char *end,
	int *scannedPtr)
{
    Kiv_Parse nested;
    const char *p = start + 1;

    for (;;) {
	if (Kiv_ParseCommand(NULL, p, (int) (end - p), 1, &nested)
		!= KIV_OK) {
	    Kiv_FreeParse(&nested);
	    return KIV_ERROR;
	}
	const char *term = nested.termPos;
	bool closed = term < end && *term == ']' && !nested.incomplete;
	p = nested.commandBegin + nested.commandLength;
	Kiv_FreeParse(&nested);
	if (closed) {
	    *scannedPtr = (int) (term + 1 - start);
	    AddToken(ep->parsePtr, KIV_TOK_WORD, start, *scannedPtr, 1);
	    AddToken(ep->parsePtr, KIV_TOK_COMMAND, start, *scannedPtr, 0);
	    return KIV_OK;
	}
	if (p >= end) {
	    return KIV_ERROR;
	}
    }
}

/*
 * A braced or quoted word or a variable: a token group, or for a word
 * known at compile time (when compiling) a literal. Sets *completePtr to
 * the operand reference.
 */

static int
ParseWordLeaf(Kiv_Interp *interp, ExprParse *ep, unsigned char lexeme,
	const char *start, const char *end, int *scannedPtr, int *completePtr,
	ExprError *errPtr)
{
    Kiv_Parse *parsePtr = ep->parsePtr;
    int wordIndex = AddToken(parsePtr, KIV_TOK_WORD, start, 0, 0);
    const char *term = NULL;
    int code;

    if (lexeme == BRACED) {
	code = Kiv_ParseBraces(interp, start, (int) (end - start), parsePtr, 1,
		&term);
    } else if (lexeme == QUOTED) {
	code = Kiv_ParseQuotedString(interp, start, (int) (end - start),
		parsePtr, 1, &term);
    } else {
	code = Kiv_ParseVarName(interp, start, (int) (end - start), parsePtr,
		1);
    }
    if (code != KIV_OK) {
	WordParseError(interp, errPtr, parsePtr, start);
	return KIV_ERROR;
    }
    Kiv_Token *wordPtr = &parsePtr->tokens[wordIndex];
    if (lexeme == VARIABLE) {
	if (wordPtr[1].type == KIV_TOK_TEXT) {
	    SetError(errPtr, Kiv_NewStringObj("invalid character \"$\"", -1),
		    "BADCHAR", start, 1, false);
	    return KIV_ERROR;
	}
	term = start + wordPtr[1].size;
    }
    wordPtr->size = (int) (term - start);
    wordPtr->componentCount = parsePtr->tokenCount - wordIndex - 1;
    *scannedPtr = wordPtr->size;
    *completePtr = OT_TOKENS;
    if (ep->parseOnly || lexeme == VARIABLE) {
	return KIV_OK;
    }
    Kiv_Obj *literal = Kiv_NewObj();
    if (KivWordKnownAtCompileTime(wordPtr, literal)) {
	parsePtr->tokenCount = wordIndex;
	Kiv_ListObjAppendElement(NULL, ep->litList, literal);
	*completePtr = OT_LITERAL;
    } else {
	Kiv_IncrRefCount(literal);
	Kiv_DecrRefCount(literal);
    }
    return KIV_OK;
}

/*
 * Reduces the chain of waiting operators while they bind at least as
 * tightly as the arriving binary operator: each takes the completed
 * operand as its right operand and becomes the completed operand.
 */

static int
Reduce(ExprParse *ep, unsigned char lexeme, int *incompletePtr,
	int *completePtr, const char *pos, ExprError *errPtr)
{
    int prec = Precedence(lexeme);

    for (;;) {
	int incomplete = *incompletePtr;
	OpNode *incPtr = &ep->nodes[incomplete];
	unsigned char incLexeme = incPtr->lexeme;
	if (incPtr->precedence < prec || incLexeme == OPEN_PAREN
		|| incLexeme == FUNCTION || incLexeme == START) {
	    return KIV_OK;
	}
	int complete = *completePtr;
	bool paired = (incLexeme == QUESTION && complete >= 0
		&& ep->nodes[complete].lexeme == COLON
		&& ep->nodes[complete].parent == incomplete);
	if (incPtr->precedence == prec) {
	    if (lexeme == EXPON || lexeme == QUESTION
		    || (lexeme == COLON && incLexeme == QUESTION && !paired)) {
		return KIV_OK;
	    }
	}
	if (incLexeme == QUESTION && !paired) {
	    MissingError(errPtr, "missing operator \":\"", pos, "MISSING");
	    return KIV_ERROR;
	}
	AttachRight(ep, incomplete, complete);
	*completePtr = incomplete;
	*incompletePtr = incPtr->parent;
    }
}

/* The error for a binary operator, "," or ")" where an operand belongs. */
static void
MissingOperandError(ExprParse *ep, unsigned char lexeme, int incomplete,
	const char *pos, ExprError *errPtr)
{
    unsigned char incLexeme = ep->nodes[incomplete].lexeme;

    if (lexeme == END && incomplete == 0) {
	SetError(errPtr, Kiv_NewStringObj("empty expression", -1), "EMPTY",
		pos, 0, false);
    } else if (lexeme == CLOSE_PAREN && incLexeme == OPEN_PAREN) {
	MissingError(errPtr, "empty subexpression", pos, "EMPTY");
    } else if ((lexeme == COMMA || lexeme == CLOSE_PAREN)
	    && (incLexeme == FUNCTION || incLexeme == COMMA)) {
	MissingError(errPtr, "missing function argument", pos,
		(incLexeme == FUNCTION) ? "UNBALANCED" : "MISSING");
    } else {
	MissingError(errPtr, "missing operand", pos, "MISSING");
    }
}

/*
 * A binary operator (including ",", ")" and the end): reduces, then
 * closes a parenthesis or an argument list, or waits for its right
 * operand. Sets *doneRef at the end of the expression.
 */

static int
ParseBinary(ExprParse *ep, unsigned char lexeme, const char *pos,
	int scanned, int *incompletePtr, int *completePtr, bool *donePtr,
	ExprError *errPtr)
{
    int incomplete = *incompletePtr;

    if (*completePtr == OT_NONE && !(lexeme == CLOSE_PAREN
	    && ep->nodes[incomplete].lexeme == FUNCTION)) {
	MissingOperandError(ep, lexeme, incomplete, pos, errPtr);
	return KIV_ERROR;
    }
    if (Reduce(ep, lexeme, incompletePtr, completePtr, pos, errPtr)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    incomplete = *incompletePtr;
    unsigned char incLexeme = ep->nodes[incomplete].lexeme;

    switch (lexeme) {
    case END:
	if (incLexeme != START) {
	    SetError(errPtr, Kiv_NewStringObj("unbalanced open paren", -1),
		    "UNBALANCED", pos, 0, false);
	    errPtr->errorKind = KIV_PERR_MISSING_PAREN;
	    return KIV_ERROR;
	}
	AttachRight(ep, 0, *completePtr);
	*donePtr = true;
	return KIV_OK;
    case CLOSE_PAREN:
	if (incLexeme == OPEN_PAREN) {
	    *incompletePtr = ep->nodes[incomplete].parent;
	} else if (incLexeme == FUNCTION) {
	    AttachRight(ep, incomplete, *completePtr);
	    *completePtr = incomplete;
	    *incompletePtr = ep->nodes[incomplete].parent;
	} else {
	    SetError(errPtr, Kiv_NewStringObj("unbalanced close paren", -1),
		    "UNBALANCED", pos, scanned, false);
	    return KIV_ERROR;
	}
	return KIV_OK;
    case COMMA:
	if (incLexeme != FUNCTION) {
	    SetError(errPtr, Kiv_NewStringObj("unexpected \",\" outside "
		    "function argument list", -1), "SURPRISE", pos, scanned,
		    false);
	    return KIV_ERROR;
	}
	break;
    case COLON:
	if (incLexeme != QUESTION) {
	    SetError(errPtr, Kiv_NewStringObj("unexpected operator \":\" "
		    "without preceding \"?\"", -1), "SURPRISE", pos, scanned,
		    false);
	    return KIV_ERROR;
	}
	break;
    }

    int complete = *completePtr;
    int index = NewNode(ep, lexeme, complete, incomplete, pos, scanned);
    if (index < 0) {
	SetError(errPtr, Kiv_NewStringObj("not enough memory to parse "
		"expression", -1), "NOMEM", pos, scanned, false);
	return KIV_ERROR;
    }
    if (complete >= 0) {
	ep->nodes[complete].parent = index;
    }
    ep->nodes[index].constant = IsConstantOperand(ep, complete);
    *incompletePtr = index;
    *completePtr = OT_NONE;
    return KIV_OK;
}

/*
 * A unary operator, "(" or a function call: it waits for its operand. The
 * node of a function call holds the function's name as its text.
 */

static int
ParseUnary(ExprParse *ep, unsigned char lexeme, Kiv_Obj *literal,
	const char *pos, int scanned, int *incompletePtr, int complete,
	ExprError *errPtr)
{
    if (complete != OT_NONE) {
	MissingError(errPtr, "missing operator", pos, "MISSING");
	return KIV_ERROR;
    }
    int size = scanned;
    if (lexeme == FUNCTION) {
	Kiv_GetStringFromObj(literal, &size);
    }
    int index = NewNode(ep, lexeme, OT_NONE, *incompletePtr, pos, size);
    if (index < 0) {
	SetError(errPtr, Kiv_NewStringObj("not enough memory to parse "
		"expression", -1), "NOMEM", pos, scanned, false);
	return KIV_ERROR;
    }
    *incompletePtr = index;
    return KIV_OK;
}

/*
 * Classifies a bareword: a function name when "(" follows (the lexeme
 * then takes the parenthesis too), else a boolean literal, else an
 * error.
 */

static int
ResolveBareword(ExprParse *ep, Kiv_Obj *literal, const char *start,
	const char *end, unsigned char *lexemePtr, int *scannedPtr,
	ExprError *errPtr)
{
    const char *p = start + *scannedPtr;
    int boolValue;

    p += KivParseAllWhiteSpace(p, (int) (end - p));
    if (p < end && *p == '(') {
	Kiv_ListObjAppendElement(NULL, ep->funcList, literal);
	*lexemePtr = FUNCTION;
	*scannedPtr = (int) (p + 1 - start);
	return KIV_OK;
    }
    if (Kiv_GetBooleanFromObj(NULL, literal, &boolValue) == KIV_OK) {
	*lexemePtr = BOOLEAN;
	return KIV_OK;
    }
    BarewordError(errPtr, start, *scannedPtr);
    return KIV_ERROR;
}

/* Builds the message, error information and error code of an error. */
static void
ReportError(Kiv_Interp *interp, ExprError *errPtr, const char *exprStart,
	const char *exprEnd)
{
    const char *pos = errPtr->position;
    int before = (int) (pos - exprStart);
    bool cutBefore = before >= EXCERPT_LIMIT;
    int scanned = errPtr->scanned;
    bool cutLexeme = scanned >= EXCERPT_LIMIT;
    int after = (int) (exprEnd - (pos + scanned));
    bool cutAfter = after >= EXCERPT_LIMIT;
    Kiv_Obj *msg = errPtr->msg;

    if (Kiv_IsShared(msg)) {
	Kiv_DecrRefCount(msg);
	errPtr->msg = msg = Kiv_DuplicateObj(msg);
	Kiv_IncrRefCount(msg);
    }
    Kiv_AppendPrintfToObj(msg, "\nin expression \"%s%.*s%.*s%s%s%.*s%s\"",
	    cutBefore ? "..." : "",
	    cutBefore ? EXCERPT_LIMIT - 3 : before,
	    cutBefore ? pos - (EXCERPT_LIMIT - 3) : exprStart,
	    cutLexeme ? EXCERPT_LIMIT - 3 : scanned, pos,
	    cutLexeme ? "..." : "", errPtr->insertMark ? MARK : "",
	    cutAfter ? EXCERPT_LIMIT - 3 : after, pos + scanned,
	    cutAfter ? "..." : "");
    if (errPtr->postamble != NULL) {
	Kiv_AppendToObj(msg, ";\n", 2);
	Kiv_AppendObjToObj(msg, errPtr->postamble);
    }
    Kiv_SetObjResult(interp, msg);

    int numBytes = (int) (exprEnd - exprStart);
    bool cutExpr = numBytes >= EXCERPT_LIMIT;
    Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
	    "\n    (parsing expression \"%.*s%s\")",
	    cutExpr ? EXCERPT_LIMIT - 3 : numBytes, exprStart,
	    cutExpr ? "..." : ""));
    Kiv_SetErrorCode(interp, "KIV", "PARSE", "EXPR", errPtr->errCode,
	    errPtr->subCode, (char *) NULL);
}

static int
ParseExpr(Kiv_Interp *interp, const char *start, int numBytes, ExprParse *ep)
{
    const char *exprStart = start, *end = start + numBytes;
    int incomplete = 0, complete = OT_NONE;
    bool done = false;
    ExprError error;

    memset(&error, 0, sizeof(error));
    error.errorKind = KIV_PERR_SYNTAX;
    ep->numNodes = 0;
    NewNode(ep, START, OT_NONE, -1, start, 0);
    while (!done) {
	Kiv_Obj *literal = NULL;
	unsigned char lexeme;

	start += KivParseAllWhiteSpace(start, (int) (end - start));
	int scanned = ParseLexeme(start, (int) (end - start), &lexeme,
		&literal);
	if (literal != NULL) {
	    Kiv_IncrRefCount(literal);
	}
	if (lexeme == PLUS || lexeme == MINUS) {
	    lexeme = (unsigned char) (((complete == OT_NONE) ? UNARY : BINARY)
		    | lexeme);
	} else if (lexeme == BAREWORD && ResolveBareword(ep, literal, start,
		end, &lexeme, &scanned, &error) != KIV_OK) {
	    Kiv_DecrRefCount(literal);
	    break;
	}

	int code = KIV_OK;
	switch (lexeme & NODE_TYPE) {
	case LEAF:
	    if (complete != OT_NONE) {
		MissingError(&error, "missing operator", start, "MISSING");
		code = KIV_ERROR;
	    } else if (lexeme == NUMBER || lexeme == BOOLEAN) {
		if (ep->parseOnly) {
		    AddToken(ep->parsePtr, KIV_TOK_WORD, start, scanned, 1);
		    AddToken(ep->parsePtr, KIV_TOK_TEXT, start, scanned, 0);
		    complete = OT_TOKENS;
		} else {
		    Kiv_ListObjAppendElement(NULL, ep->litList, literal);
		    complete = OT_LITERAL;
		}
	    } else if (lexeme == SCRIPT) {
		if (ParseScriptLeaf(ep, start, end, &scanned) != KIV_OK) {
		    SetError(&error, Kiv_NewStringObj("missing close-bracket",
			    -1), "UNBALANCED", start, 1, false);
		    error.errorKind = KIV_PERR_MISSING_BRACKET;
		    code = KIV_ERROR;
		}
		complete = OT_TOKENS;
	    } else {
		code = ParseWordLeaf(interp, ep, lexeme, start, end, &scanned,
			&complete, &error);
	    }
	    break;
	case UNARY:
	    code = ParseUnary(ep, lexeme, literal, start, scanned,
		    &incomplete, complete, &error);
	    break;
	case BINARY:
	    code = ParseBinary(ep, lexeme, start, scanned, &incomplete,
		    &complete, &done, &error);
	    break;
	default:
	    if (lexeme == INCOMPLETE) {
		SetError(&error, Kiv_ObjPrintf("incomplete operator \"%.*s\"",
			scanned, start), "PARTOP", start, scanned, false);
	    } else {
		SetError(&error, Kiv_ObjPrintf("invalid character \"%.*s\"",
			scanned, start), "BADCHAR", start, scanned, false);
	    }
	    code = KIV_ERROR;
	}
	if (literal != NULL) {
	    Kiv_DecrRefCount(literal);
	}
	if (code != KIV_OK) {
	    break;
	}
	start += scanned;
    }
    if (done) {
	return KIV_OK;
    }
    if (interp != NULL) {
	ReportError(interp, &error, exprStart, end);
    }
    ep->parsePtr->errorKind = error.errorKind;
    Kiv_DecrRefCount(error.msg);
    if (error.postamble != NULL) {
	Kiv_DecrRefCount(error.postamble);
    }
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * CompileExprTree --
 *
 *	Compiles the subtree at index with an iterative walk: operands,
 *	then the operator's instruction; && and || become jumps that leave
 *	the constant 1 or 0, the conditional operator jumps over the branch
 *	not taken, a function call invokes "kiv::mathfunc::" + its name.
 *	With optimize set, constant subtrees are computed now and pushed as
 *	literals.
 *
 * Results:
 *	Whether the value left on the stack may be a number not yet in
 *	canonical form (a leaf, a function result, or such a value chosen by
 *	a conditional), so that the caller converts it.
 *
 *----------------------------------------------------------------------
 */

/*
 * ExprOperands --
 *
 *	Cursors over a tree's leaves, in order of appearance.
 */

typedef struct ExprOperands {
    Kiv_Obj **litObjv;			/* The next literal value. */
    Kiv_Obj **funcObjv;			/* The next function name. */
    Kiv_Token *tokenPtr;		/* The next token group. */
} ExprOperands;

/*
 * PendingJump / JumpStack --
 *
 *	The forward jumps of the enclosing &&, || and conditional operators,
 *	innermost last; for the jump of a conditional to its false branch,
 *	also where that branch begins.
 */

typedef struct PendingJump {
    JumpFixup fixup;			/* The jump. */
    int target;				/* Conditional: start of the false
					 * branch. */
} PendingJump;

#define JUMPS_INLINE 8

typedef struct JumpStack {
    PendingJump *jumps;			/* The entries, */
    int num;				/* how many are in use, */
    int size;				/* and room. */
    PendingJump inlineJumps[JUMPS_INLINE];  /* Room for shallow nesting. */
} JumpStack;

static PendingJump *
PushJump(JumpStack *stackPtr)
{
    if (stackPtr->num == stackPtr->size) {
	PendingJump *newPtr = (PendingJump *) Kiv_Alloc((unsigned)
		(2 * stackPtr->size * sizeof(PendingJump)));
	memcpy(newPtr, stackPtr->jumps, stackPtr->num * sizeof(PendingJump));
	if (stackPtr->jumps != stackPtr->inlineJumps) {
	    Kiv_Free((char *) stackPtr->jumps);
	}
	stackPtr->jumps = newPtr;
	stackPtr->size *= 2;
    }
    return &stackPtr->jumps[stackPtr->num++];
}

static int
CurrentOffset(CompileEnv *envPtr)
{
    return (int) (envPtr->codeNext - envPtr->codeStart);
}

static void
PushString(CompileEnv *envPtr, const char *bytes)
{
    KivEmitPush(KivRegisterLiteral(envPtr, (char *) bytes,
	    (int) strlen(bytes), 0), envPtr);
}

/*
 * A value's internal form passes to a literal that has none, so that a
 * number literal stays a number.
 */

static void
TakeInternalRep(Kiv_Obj *litPtr, Kiv_Obj *valuePtr)
{
    if (litPtr->typePtr == NULL && valuePtr->typePtr != NULL) {
	litPtr->typePtr = valuePtr->typePtr;
	litPtr->internalRep = valuePtr->internalRep;
	valuePtr->typePtr = NULL;
    }
}

static void
PushLiteralValue(CompileEnv *envPtr, Kiv_Obj *literal, int optimize)
{
    if (!optimize) {
	KivEmitPush(KivAddLiteralObj(envPtr, literal, NULL), envPtr);
	return;
    }
    int length;
    const char *bytes = Kiv_GetStringFromObj(literal, &length);
    int index = KivRegisterLiteral(envPtr, (char *) bytes, length, 0);
    TakeInternalRep(KivFetchLiteral(envPtr, index), literal);
    KivEmitPush(index, envPtr);
}

static int	ExecConstantExprTree(Kiv_Interp *interp, OpNode *nodes,
		    int index, ExprOperands *opsPtr);

/*
 * Computes a constant subtree now and pushes its value; a failure is
 * compiled into code that raises it when run.
 */

static void
FoldConstant(Kiv_Interp *interp, OpNode *nodes, int index,
	ExprOperands *opsPtr, CompileEnv *envPtr)
{
    Kiv_InterpState state = Kiv_SaveInterpState(interp, KIV_OK);

    if (ExecConstantExprTree(interp, nodes, index, opsPtr) == KIV_OK) {
	Kiv_Obj *valuePtr = Kiv_GetObjResult(interp);
	int length;
	const char *bytes = Kiv_GetStringFromObj(valuePtr, &length);
	int litIndex = KivRegisterLiteral(envPtr, (char *) bytes, length, 0);
	if (!Kiv_IsShared(valuePtr)) {
	    TakeInternalRep(KivFetchLiteral(envPtr, litIndex), valuePtr);
	}
	KivEmitPush(litIndex, envPtr);
    } else {
	KivCompileSyntaxError(interp, envPtr);
    }
    Kiv_RestoreInterpState(interp, state);
}

/* Compiles an operand that is not descended into; see CompileExprTree. */
static int
CompileLeaf(Kiv_Interp *interp, OpNode *nodes, int operand,
	ExprOperands *opsPtr, CompileEnv *envPtr, int optimize)
{
    switch (operand) {
    case OT_NONE:
	return 0;
    case OT_LITERAL:
	PushLiteralValue(envPtr, *opsPtr->litObjv++, optimize);
	return 1;
    case OT_TOKENS: {
	Kiv_Token *tokenPtr = opsPtr->tokenPtr;
	KivCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount,
		envPtr);
	opsPtr->tokenPtr = tokenPtr + 1 + tokenPtr->componentCount;
	return 1;
    }
    default:
	FoldConstant(interp, nodes, operand, opsPtr, envPtr);
	return 0;
    }
}

static void
PushFunctionName(ExprOperands *opsPtr, CompileEnv *envPtr)
{
    Kiv_DString name;
    int length;
    const char *bytes = Kiv_GetStringFromObj(*opsPtr->funcObjv++, &length);

    Kiv_DStringInit(&name);
    Kiv_DStringAppend(&name, "kiv::mathfunc::", -1);
    Kiv_DStringAppend(&name, bytes, length);
    KivEmitPush(KivRegisterLiteral(envPtr, Kiv_DStringValue(&name),
	    Kiv_DStringLength(&name), LITERAL_CMD_NAME), envPtr);
    Kiv_DStringFree(&name);
}

/* What comes between the operands of &&, || and the conditional. */
static void
BeforeRightOperand(OpNode *nodePtr, JumpStack *jumpsPtr, CompileEnv *envPtr,
	int convert)
{
    switch (nodePtr->lexeme) {
    case AND: case QUESTION:
	KivEmitForwardJump(envPtr, KIV_FALSE_JUMP, &PushJump(jumpsPtr)->fixup);
	break;
    case OR:
	KivEmitForwardJump(envPtr, KIV_TRUE_JUMP, &PushJump(jumpsPtr)->fixup);
	break;
    case COLON:
	if (nodePtr->tail && convert) {
	    KivEmitInstruction(envPtr, INST_TRY_CVT_TO_NUMERIC, 0, 0);
	}
	KivEmitForwardJump(envPtr, KIV_UNCONDITIONAL_JUMP,
		&PushJump(jumpsPtr)->fixup);
	KivAdjustStackDepth(-1, envPtr);
	jumpsPtr->jumps[jumpsPtr->num - 2].target = CurrentOffset(envPtr);
	break;
    }
}

/* a && b, a || b: both tests jump to the code pushing the outcome. */
static void
FinishLogical(OpNode *nodePtr, JumpStack *jumpsPtr, CompileEnv *envPtr)
{
    bool isAnd = (nodePtr->lexeme == AND);
    int secondJump = CurrentOffset(envPtr);

    KivEmitInstruction(envPtr, isAnd ? INST_JUMP_FALSE1 : INST_JUMP_TRUE1, 0,
	    0);
    PushString(envPtr, isAnd ? "1" : "0");
    int endJump = CurrentOffset(envPtr);
    KivEmitInstruction(envPtr, INST_JUMP1, 0, 0);
    int target = CurrentOffset(envPtr);
    PushString(envPtr, isAnd ? "0" : "1");
    KivAdjustStackDepth(-1, envPtr);
    KivStoreInt1AtPtr(target - secondJump, envPtr->codeStart + secondJump + 1);
    KivStoreInt1AtPtr(CurrentOffset(envPtr) - endJump,
	    envPtr->codeStart + endJump + 1);

    PendingJump *firstPtr = &jumpsPtr->jumps[--jumpsPtr->num];
    KivFixupForwardJump(envPtr, &firstPtr->fixup,
	    target - (int) firstPtr->fixup.codeOffset, 127);
}

/*
 * c ? x : y: the jump over y, then the jump to y, whose target moves when
 * the jump over y (which lies before it) is widened.
 */

static void
FinishConditional(JumpStack *jumpsPtr, CompileEnv *envPtr)
{
    PendingJump *endPtr = &jumpsPtr->jumps[jumpsPtr->num - 1];
    PendingJump *elsePtr = &jumpsPtr->jumps[jumpsPtr->num - 2];

    if (KivFixupForwardJump(envPtr, &endPtr->fixup,
	    CurrentOffset(envPtr) - (int) endPtr->fixup.codeOffset, 127)) {
	elsePtr->target += 3;
    }
    KivFixupForwardJump(envPtr, &elsePtr->fixup,
	    elsePtr->target - (int) elsePtr->fixup.codeOffset, 127);
    jumpsPtr->num -= 2;
}

/* Emits what a node does once its operands are compiled. */
static int
FinishNode(OpNode *nodes, OpNode *nodePtr, JumpStack *jumpsPtr,
	CompileEnv *envPtr, int convert)
{
    switch (nodePtr->lexeme) {
    case START: case COMMA: case COLON:
	return convert;
    case QUESTION:
	FinishConditional(jumpsPtr, envPtr);
	return convert;
    case AND: case OR:
	FinishLogical(nodePtr, jumpsPtr, envPtr);
	return 0;
    case FUNCTION: {
	int words = 1;
	if (nodePtr->right != OT_NONE) {
	    words++;
	    for (int p = nodePtr->right; p >= 0 && nodes[p].lexeme == COMMA;
		    p = nodes[p].left) {
		words++;
	    }
	}
	KivEmitInstruction(envPtr, (words < 255) ? INST_INVOKE_STK1
		: INST_INVOKE_STK4, words, 0);
	return 1;
    }
    default:
	KivEmitInstruction(envPtr, ((nodePtr->lexeme & NODE_TYPE) == UNARY)
		? unaryInst[nodePtr->lexeme & 0x3F]
		: binaryInst[nodePtr->lexeme & 0x3F], 0, 0);
	return 0;
    }
}

static int
CompileExprTree(Kiv_Interp *interp, OpNode *nodes, int index,
	ExprOperands *opsPtr, CompileEnv *envPtr, int optimize)
{
    JumpStack jumps;
    int convert = 0;
    int i = index;

    jumps.jumps = jumps.inlineJumps;
    jumps.num = 0;
    jumps.size = JUMPS_INLINE;
    nodes[index].tail = 1;
    for (;;) {
	OpNode *nodePtr = &nodes[i];
	int operand;

	switch (nodePtr->mark) {
	case MARK_LEFT:
	    nodePtr->mark = MARK_RIGHT;
	    if (nodePtr->lexeme == FUNCTION) {
		PushFunctionName(opsPtr, envPtr);
	    }
	    if ((nodePtr->lexeme & NODE_TYPE) == BINARY) {
		operand = nodePtr->left;
		break;
	    }
	    [[fallthrough]];
	case MARK_RIGHT:
	    nodePtr->mark = MARK_DONE;
	    BeforeRightOperand(nodePtr, &jumps, envPtr, convert);
	    operand = nodePtr->right;
	    break;
	default:
	    nodePtr->mark = MARK_LEFT;
	    convert = FinishNode(nodes, nodePtr, &jumps, envPtr, convert);
	    if (i == index) {
		if (jumps.jumps != jumps.inlineJumps) {
		    Kiv_Free((char *) jumps.jumps);
		}
		return convert;
	    }
	    i = nodePtr->parent;
	    continue;
	}
	if (operand >= 0 && !(optimize && nodes[operand].constant)) {
	    unsigned char lexeme = nodePtr->lexeme;
	    nodes[operand].tail = nodePtr->tail && (lexeme == START
		    || lexeme == COLON
		    || (lexeme == QUESTION && operand == nodePtr->right));
	    i = operand;
	} else {
	    convert = CompileLeaf(interp, nodes, operand, opsPtr, envPtr,
		    optimize);
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * ExecConstantExprTree --
 *
 *	Compiles a subtree whose operands are all literals into a temporary
 *	ByteCode and runs it to completion, leaving its value (or error) in
 *	the interpreter. The literal cursor moves past the subtree's
 *	literals.
 *
 *----------------------------------------------------------------------
 */

static int
ExecConstantExprTree(Kiv_Interp *interp, OpNode *nodes, int index,
	ExprOperands *opsPtr)
{
    CompileEnv *envPtr = (CompileEnv *) KivStackAlloc(interp,
	    sizeof(CompileEnv));
    Kiv_Obj *byteCodeObj;

    KivInitCompileEnv(interp, envPtr, NULL, 0, NULL, 0);
    if (CompileExprTree(interp, nodes, index, opsPtr, envPtr, 0)) {
	KivEmitInstruction(envPtr, INST_TRY_CVT_TO_NUMERIC, 0, 0);
    }
    KivEmitInstruction(envPtr, INST_DONE, 0, 0);
    byteCodeObj = Kiv_NewObj();
    Kiv_IncrRefCount(byteCodeObj);
    KivInitByteCodeObj(byteCodeObj, envPtr);
    KivFreeCompileEnv(envPtr);
    KivStackFree(interp, envPtr);

    NRCallback *rootPtr = TOP_CB(interp);
    int code = KivNRRunCallbacks(interp, KivNRExecuteByteCode(interp,
	    KivFetchByteCode(byteCodeObj)), rootPtr);
    Kiv_DecrRefCount(byteCodeObj);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileExpr --
 *
 *	Compiles an expression; a syntax error compiles into code that
 *	raises it.
 *
 *----------------------------------------------------------------------
 */

static void
InitExprParse(Kiv_Interp *interp, ExprParse *ep, Kiv_Parse *parsePtr,
	const char *start, int numBytes, bool parseOnly)
{
    ep->nodes = (OpNode *) Kiv_Alloc(NODES_INITIAL * sizeof(OpNode));
    ep->numNodes = 0;
    ep->capacity = NODES_INITIAL;
    ep->litList = Kiv_NewListObj(0, NULL);
    Kiv_IncrRefCount(ep->litList);
    ep->funcList = Kiv_NewListObj(0, NULL);
    Kiv_IncrRefCount(ep->funcList);
    ep->parsePtr = parsePtr;
    ep->parseOnly = parseOnly;
    KivParseInit(interp, start, numBytes, parsePtr);
}

static void
FreeExprParse(ExprParse *ep)
{
    Kiv_Free((char *) ep->nodes);
    Kiv_DecrRefCount(ep->litList);
    Kiv_DecrRefCount(ep->funcList);
}

void
KivCompileExpr(Kiv_Interp *interp, const char *script, int numBytes,
	CompileEnv *envPtr, int optimize)
{
    Kiv_Parse *parsePtr = (Kiv_Parse *) KivStackAlloc(interp,
	    sizeof(Kiv_Parse));
    ExprParse ep;

    InitExprParse(interp, &ep, parsePtr, script, numBytes, false);
    if (ParseExpr(interp, script, numBytes, &ep) == KIV_OK) {
	int blanks = KivParseAllWhiteSpace(script, numBytes);
	for (int i = 0; i < blanks; i++) {
	    envPtr->line += (script[i] == '\n');
	}

	ExprOperands ops;
	int numLits, numFuncs;
	Kiv_ListObjGetElements(NULL, ep.litList, &numLits, &ops.litObjv);
	Kiv_ListObjGetElements(NULL, ep.funcList, &numFuncs, &ops.funcObjv);
	ops.tokenPtr = parsePtr->tokens;
	if (CompileExprTree(interp, ep.nodes, 0, &ops, envPtr, optimize)) {
	    KivEmitInstruction(envPtr, INST_TRY_CVT_TO_NUMERIC, 0, 0);
	}
    } else {
	KivCompileSyntaxError(interp, envPtr);
    }
    Kiv_FreeParse(parsePtr);
    FreeExprParse(&ep);
    KivStackFree(interp, parsePtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivCompileExprWords / KivCompileExprCmd --
 *
 *	Words that together form an expression: a single literal word is
 *	compiled by the expression compiler; otherwise the words are joined
 *	with spaces at run time and evaluated by exprStk. The compile
 *	procedure of `expr` compiles its arguments that way.
 *
 *----------------------------------------------------------------------
 */

void
KivCompileExprWords(Kiv_Interp *interp, Kiv_Token *tokenPtr, int numWords,
	CompileEnv *envPtr)
{
    if (numWords == 1 && tokenPtr->type == KIV_TOK_SIMPLE_WORD) {
	KivCompileExpr(interp, tokenPtr[1].start, tokenPtr[1].size, envPtr, 1);
	return;
    }
    /*
     * Each word is compiled on its own line (counted from the first
     * word's), so that errors in its substitutions report where they are.
     */

    const char *firstStart = tokenPtr->start;
    int firstLine = envPtr->line;
    int *firstClNext = envPtr->clNext;
    for (int i = 0; i < numWords; i++) {
	if (i > 0) {
	    PushString(envPtr, " ");
	    envPtr->clNext = firstClNext;
	    envPtr->line = firstLine + KivCountLines(firstStart,
		    tokenPtr->start, &envPtr->clNext, envPtr->source);
	}
	KivCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount,
		envPtr);
	tokenPtr += tokenPtr->componentCount + 1;
    }
    int numParts = 2 * numWords - 1;
    while (numParts > 255) {
	KivEmitInstruction(envPtr, INST_CONCAT1, 255, 0);
	numParts -= 254;
    }
    if (numParts > 1) {
	KivEmitInstruction(envPtr, INST_CONCAT1, numParts, 0);
    }
    KivEmitInstruction(envPtr, INST_EXPR_STK, 0, 0);
}

int
KivCompileExprCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount == 1) {
	return KIV_ERROR;
    }
    Kiv_Token *tokenPtr = parsePtr->tokens;
    KivCompileExprWords(interp, tokenPtr + tokenPtr->componentCount + 1,
	    parsePtr->wordCount - 1, envPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ParseExpr --
 *
 *	Parses an expression into the token form: each operator
 *	subexpression is a KIV_TOK_SUB_EXPR token followed by a
 *	KIV_TOK_OPERATOR token (the operator's text, or a function's name)
 *	and the tokens of its operands; each operand is a KIV_TOK_SUB_EXPR
 *	token over its own tokens. Parentheses, commas and the ":" of a
 *	conditional have no tokens.
 *
 *----------------------------------------------------------------------
 */

/* Copies a leaf's token group as a subexpression; returns its end. */
static const char *
CopyLeafTokens(Kiv_Parse *parsePtr, Kiv_Token **leafPtrPtr)
{
    Kiv_Token *wordPtr = *leafPtrPtr;
    int count = wordPtr->componentCount;

    AddToken(parsePtr, KIV_TOK_SUB_EXPR, wordPtr->start, wordPtr->size,
	    count);
    TokenRoom(parsePtr, count);
    memcpy(&parsePtr->tokens[parsePtr->tokenCount], wordPtr + 1,
	    count * sizeof(Kiv_Token));
    parsePtr->tokenCount += count;
    *leafPtrPtr = wordPtr + 1 + count;
    return wordPtr->start + wordPtr->size;
}

static bool
HasOwnTokens(unsigned char lexeme)
{
    return lexeme != START && lexeme != COMMA && lexeme != COLON;
}

static void
ConvertTreeToTokens(OpNode *nodes, Kiv_Token *leafPtr, Kiv_Parse *parsePtr)
{
    const char *lastEnd = NULL;
    int i = 0;

    for (;;) {
	OpNode *nodePtr = &nodes[i];
	int operand;

	switch (nodePtr->mark) {
	case MARK_LEFT:
	    nodePtr->mark = MARK_RIGHT;
	    if (HasOwnTokens(nodePtr->lexeme)) {
		nodePtr->token = AddToken(parsePtr, KIV_TOK_SUB_EXPR,
			nodePtr->start, 0, 0);
		AddToken(parsePtr, KIV_TOK_OPERATOR, nodePtr->start,
			nodePtr->size, 0);
		lastEnd = nodePtr->start + nodePtr->size;
	    }
	    if ((nodePtr->lexeme & NODE_TYPE) == BINARY) {
		operand = nodePtr->left;
		break;
	    }
	    [[fallthrough]];
	case MARK_RIGHT:
	    nodePtr->mark = MARK_DONE;
	    if ((nodePtr->lexeme & NODE_TYPE) == BINARY
		    && HasOwnTokens(nodePtr->lexeme)) {
		parsePtr->tokens[nodePtr->token].start =
			parsePtr->tokens[nodePtr->token + 2].start;
	    }
	    operand = nodePtr->right;
	    break;
	default:
	    nodePtr->mark = MARK_LEFT;
	    if (HasOwnTokens(nodePtr->lexeme)) {
		Kiv_Token *subExprPtr = &parsePtr->tokens[nodePtr->token];
		subExprPtr->size = (int) (lastEnd - subExprPtr->start);
		subExprPtr->componentCount = parsePtr->tokenCount
			- nodePtr->token - 1;
	    }
	    if (i == 0) {
		return;
	    }
	    i = nodePtr->parent;
	    continue;
	}
	if (operand >= 0) {
	    i = operand;
	} else if (operand == OT_TOKENS) {
	    const char *end = CopyLeafTokens(parsePtr, &leafPtr);
	    if (lastEnd == NULL || end > lastEnd) {
		lastEnd = end;
	    }
	}
    }
}

int
Kiv_ParseExpr(Kiv_Interp *interp, const char *start, int numBytes,
	Kiv_Parse *parsePtr)
{
    Kiv_Parse *scratchPtr = (Kiv_Parse *) Kiv_Alloc(sizeof(Kiv_Parse));
    ExprParse ep;

    if (numBytes < 0) {
	numBytes = (start == NULL) ? 0 : (int) strlen(start);
    }
    KivParseInit(interp, start, numBytes, parsePtr);
    InitExprParse(interp, &ep, scratchPtr, start, numBytes, true);
    int code = ParseExpr(interp, start, numBytes, &ep);
    if (code == KIV_OK) {
	parsePtr->commandBegin = start;
	parsePtr->commandLength = numBytes;
	ConvertTreeToTokens(ep.nodes, scratchPtr->tokens, parsePtr);
	parsePtr->wordCount = 1;
    } else {
	parsePtr->errorKind = scratchPtr->errorKind;
	parsePtr->termPos = parsePtr->sourceEnd;
    }
    Kiv_FreeParse(scratchPtr);
    Kiv_Free((char *) scratchPtr);
    FreeExprParse(&ep);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Expression values. A value evaluated as an expression caches its
 * compiled code as the "exprcode" internal form, reused while the
 * interpreter, its compile epoch, the namespace and its resolver epoch
 * are those it was compiled under.
 *
 *----------------------------------------------------------------------
 */

static void
FreeExprCodeInternalRep(Kiv_Obj *objPtr)
{
    ByteCode *codePtr = (ByteCode *) objPtr->internalRep.twoPtrValue.ptr1;

    objPtr->typePtr = NULL;
    KivReleaseByteCode(codePtr);
}

/* A duplicate does not share the compiled code. */
static void
DupExprCodeInternalRep(Kiv_Obj *, Kiv_Obj *)
{
}

static const Kiv_ObjType exprCodeType = {
    "exprcode", FreeExprCodeInternalRep, DupExprCodeInternalRep, NULL, NULL
};

/*
 * Whether cached code still holds: made by this interpreter in this
 * compile epoch, for this namespace and its resolver epoch, against the
 * local variable names of the current frame.
 */

static bool
ExprCodeHolds(Interp *iPtr, ByteCode *codePtr)
{
    Namespace *nsPtr = iPtr->varFrame->ns;

    return KivHandleGet(codePtr->interpHandle) == iPtr
	    && codePtr->compileEpoch == iPtr->compileEpoch
	    && codePtr->nsPtr == nsPtr && codePtr->nsEpoch == nsPtr->resolverEpoch
	    && codePtr->localCachePtr == iPtr->varFrame->localCache;
}

ByteCode *
KivCompileExprObj(Kiv_Interp *interp, Kiv_Obj *objPtr)
{
    Interp *iPtr = (Interp *) interp;

    if (objPtr->typePtr == &exprCodeType) {
	ByteCode *codePtr = (ByteCode *) objPtr->internalRep.twoPtrValue.ptr1;
	if (ExprCodeHolds(iPtr, codePtr)) {
	    return codePtr;
	}
	KivFreeIntRep(objPtr);
    }

    int length;
    const char *string = Kiv_GetStringFromObj(objPtr, &length);
    CompileEnv *envPtr = (CompileEnv *) KivStackAlloc(interp,
	    sizeof(CompileEnv));
    KivInitCompileEnv(interp, envPtr, string, length, NULL, 0);
    KivCompileExpr(interp, string, length, envPtr, 0);
    KivEmitInstruction(envPtr, INST_DONE, 0, 0);
    KivInitByteCodeObj(objPtr, envPtr);
    objPtr->typePtr = &exprCodeType;
    KivFreeCompileEnv(envPtr);
    KivStackFree(interp, envPtr);
    return (ByteCode *) objPtr->internalRep.twoPtrValue.ptr1;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_NRExprObj / Kiv_ExprObj --
 *
 *	Evaluate an expression value. The interpreter's state is put aside
 *	while it runs; on success the value is copied into resultPtr and the
 *	state comes back, on failure the error stands.
 *
 *----------------------------------------------------------------------
 */

static int
ExprObjCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_InterpState state = (Kiv_InterpState) data[0];
    Kiv_Obj *resultPtr = (Kiv_Obj *) data[1];
    Kiv_Obj *exprPtr = (Kiv_Obj *) data[2];

    if (result == KIV_OK) {
	KivSetDuplicateObj(resultPtr, Kiv_GetObjResult(interp));
	Kiv_RestoreInterpState(interp, state);
    } else {
	Kiv_DiscardInterpState(state);
    }
    Kiv_DecrRefCount(exprPtr);
    return result;
}

int
Kiv_NRExprObj(Kiv_Interp *interp, Kiv_Obj *objPtr, Kiv_Obj *resultPtr)
{
    Kiv_InterpState state = Kiv_SaveInterpState(interp, KIV_OK);

    Kiv_ResetResult(interp);
    Kiv_IncrRefCount(objPtr);
    ByteCode *codePtr = KivCompileExprObj(interp, objPtr);
    KivNRAddCallback(interp, ExprObjCallback, state, resultPtr, objPtr, NULL);
    return KivNRExecuteByteCode(interp, codePtr);
}

int
Kiv_ExprObj(Kiv_Interp *interp, Kiv_Obj *objPtr, Kiv_Obj **resultPtrPtr)
{
    NRCallback *rootPtr = TOP_CB(interp);
    Kiv_Obj *resultPtr = Kiv_NewObj();

    Kiv_IncrRefCount(resultPtr);
    int code = KivNRRunCallbacks(interp, Kiv_NRExprObj(interp, objPtr,
	    resultPtr), rootPtr);
    if (code != KIV_OK) {
	Kiv_DecrRefCount(resultPtr);
	return code;
    }
    *resultPtrPtr = resultPtr;
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ExprLongObj, Kiv_ExprDoubleObj, Kiv_ExprBooleanObj and the string
 * forms --
 *
 *	Evaluate an expression and convert its value; an empty expression
 *	string gives 0.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_ExprLongObj(Kiv_Interp *interp, Kiv_Obj *objPtr, long *ptr)
{
    Kiv_Obj *resultPtr;

    if (Kiv_ExprObj(interp, objPtr, &resultPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    ClientData internalPtr;
    int kind;
    int code = KivGetNumberFromObj(interp, resultPtr, &internalPtr, &kind);
    if (code == KIV_OK && kind == KIV_NUMBER_NAN) {
	double d;
	code = Kiv_GetDoubleFromObj(interp, resultPtr, &d);
    } else if (code == KIV_OK && kind == KIV_NUMBER_DOUBLE) {
	mp_int big;
	code = Kiv_InitBignumFromDouble(interp,
		resultPtr->internalRep.doubleValue, &big);
	Kiv_DecrRefCount(resultPtr);
	if (code != KIV_OK) {
	    return code;
	}
	resultPtr = Kiv_NewBignumObj(&big);
	Kiv_IncrRefCount(resultPtr);
    }
    if (code == KIV_OK) {
	code = Kiv_GetLongFromObj(interp, resultPtr, ptr);
    }
    Kiv_DecrRefCount(resultPtr);
    return code;
}

int
Kiv_ExprDoubleObj(Kiv_Interp *interp, Kiv_Obj *objPtr, double *ptr)
{
    Kiv_Obj *resultPtr;

    if (Kiv_ExprObj(interp, objPtr, &resultPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    int code = Kiv_GetDoubleFromObj(interp, resultPtr, ptr);
    Kiv_DecrRefCount(resultPtr);
    return code;
}

int
Kiv_ExprBooleanObj(Kiv_Interp *interp, Kiv_Obj *objPtr, int *ptr)
{
    Kiv_Obj *resultPtr;

    if (Kiv_ExprObj(interp, objPtr, &resultPtr) != KIV_OK) {
	return KIV_ERROR;
    }
    int code = Kiv_GetBooleanFromObj(interp, resultPtr, ptr);
    Kiv_DecrRefCount(resultPtr);
    return code;
}

int
Kiv_ExprLong(Kiv_Interp *interp, const char *exprString, long *ptr)
{
    if (*exprString == '\0') {
	*ptr = 0;
	return KIV_OK;
    }
    Kiv_Obj *exprPtr = Kiv_NewStringObj(exprString, -1);
    Kiv_IncrRefCount(exprPtr);
    int code = Kiv_ExprLongObj(interp, exprPtr, ptr);
    Kiv_DecrRefCount(exprPtr);
    return code;
}

int
Kiv_ExprDouble(Kiv_Interp *interp, const char *exprString, double *ptr)
{
    if (*exprString == '\0') {
	*ptr = 0.0;
	return KIV_OK;
    }
    Kiv_Obj *exprPtr = Kiv_NewStringObj(exprString, -1);
    Kiv_IncrRefCount(exprPtr);
    int code = Kiv_ExprDoubleObj(interp, exprPtr, ptr);
    Kiv_DecrRefCount(exprPtr);
    return code;
}

int
Kiv_ExprBoolean(Kiv_Interp *interp, const char *exprString, int *ptr)
{
    if (*exprString == '\0') {
	*ptr = 0;
	return KIV_OK;
    }
    Kiv_Obj *exprPtr = Kiv_NewStringObj(exprString, -1);
    Kiv_IncrRefCount(exprPtr);
    int code = Kiv_ExprBooleanObj(interp, exprPtr, ptr);
    Kiv_DecrRefCount(exprPtr);
    return code;
}

/* The value of the expression becomes the interpreter's result. */
int
Kiv_ExprString(Kiv_Interp *interp, const char *exprString)
{
    if (*exprString == '\0') {
	Kiv_SetObjResult(interp, Kiv_NewIntObj(0));
	return KIV_OK;
    }
    Kiv_Obj *exprPtr = Kiv_NewStringObj(exprString, -1);
    Kiv_Obj *resultPtr;
    Kiv_IncrRefCount(exprPtr);
    int code = Kiv_ExprObj(interp, exprPtr, &resultPtr);
    Kiv_DecrRefCount(exprPtr);
    if (code == KIV_OK) {
	Kiv_SetObjResult(interp, resultPtr);
	Kiv_DecrRefCount(resultPtr);
    }
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ExprObjCmd / KivNRExprObjCmd --
 *
 *	`expr arg ?arg ...?`: the arguments joined with spaces are evaluated
 *	as an expression.
 *
 *----------------------------------------------------------------------
 */

static int
ExprCmdCallback(ClientData data[], Kiv_Interp *interp, int result)
{
    Kiv_Obj *resultPtr = (Kiv_Obj *) data[0];

    if (result == KIV_OK) {
	Kiv_SetObjResult(interp, resultPtr);
    }
    Kiv_DecrRefCount(resultPtr);
    return result;
}

int
Kiv_ExprObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRExprObjCmd, clientData, objc, objv);
}

int
KivNRExprObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "arg ?arg ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *exprPtr = (objc == 2) ? objv[1] : Kiv_ConcatObj(objc - 1,
	    objv + 1);
    Kiv_Obj *resultPtr = Kiv_NewObj();
    Kiv_IncrRefCount(resultPtr);
    KivNRAddCallback(interp, ExprCmdCallback, resultPtr, NULL, NULL, NULL);
    return Kiv_NRExprObj(interp, exprPtr, resultPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * The operator commands of ::kiv::mathop. Run as commands, they build a
 * small tree over their arguments and execute it like a constant
 * subexpression, so that results and errors are exactly the operators';
 * their compile procedures emit the operators' instructions.
 *
 *----------------------------------------------------------------------
 */

/*
 * MathOpInfo --
 *
 *	One operator command: its operator and, by kind, its argument count
 *	(single), its identity (variadic) and its usage text.
 */

typedef struct MathOpInfo {
    const char *name;			/* Command name in ::kiv::mathop. */
    Kiv_ObjCmdProc *objProc;		/* KivSingleOpCmd, ... */
    KivCompileProc *compileProc;	/* Its compile procedure. */
    unsigned char lexeme;		/* The operator. */
    int arity;				/* Single: arguments; variadic: the
					 * identity. */
    const char *expected;		/* Usage text of a wrong count. */
} MathOpInfo;

static void
InitOpNode(OpNode *nodePtr, unsigned char lexeme, int left, int right,
	int parent)
{
    memset(nodePtr, 0, sizeof(OpNode));
    nodePtr->lexeme = lexeme;
    nodePtr->precedence = (unsigned char) Precedence(lexeme);
    nodePtr->left = left;
    nodePtr->right = right;
    nodePtr->parent = parent;
}

static int
RunOperatorTree(Kiv_Interp *interp, OpNode *nodes, int root, Kiv_Obj **lits)
{
    ExprOperands ops = {lits, NULL, NULL};

    return ExecConstantExprTree(interp, nodes, root, &ops);
}

/* x1 op x2 op ... op xn, grouped to the left (to the right for **). */
static int
RunOperatorChain(Kiv_Interp *interp, unsigned char lexeme, int n,
	Kiv_Obj **values)
{
    OpNode *nodes = (OpNode *) Kiv_Alloc((n - 1) * sizeof(OpNode));
    bool toRight = (lexeme == EXPON);

    for (int k = 0; k < n - 1; k++) {
	if (toRight) {
	    InitOpNode(&nodes[k], lexeme, OT_LITERAL,
		    (k == n - 2) ? OT_LITERAL : k + 1, k - 1);
	} else {
	    InitOpNode(&nodes[k], lexeme, (k == 0) ? OT_LITERAL : k - 1,
		    OT_LITERAL, (k == n - 2) ? -1 : k + 1);
	}
    }
    int code = RunOperatorTree(interp, nodes, toRight ? 0 : n - 2, values);
    Kiv_Free((char *) nodes);
    return code;
}

/* A binary operator between a value made here and an argument. */
static int
RunWithOperand(Kiv_Interp *interp, unsigned char lexeme, Kiv_Obj *leftPtr,
	Kiv_Obj *rightPtr)
{
    Kiv_Obj *values[2] = {leftPtr, rightPtr};

    Kiv_IncrRefCount(leftPtr);
    Kiv_IncrRefCount(rightPtr);
    int code = RunOperatorChain(interp, lexeme, 2, values);
    Kiv_DecrRefCount(leftPtr);
    Kiv_DecrRefCount(rightPtr);
    return code;
}

static int
KivSingleOpCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    const MathOpInfo *opPtr = (const MathOpInfo *) clientData;
    OpNode node;

    if (objc != opPtr->arity + 1) {
	Kiv_WrongNumArgs(interp, 1, objv, opPtr->expected);
	return KIV_ERROR;
    }
    InitOpNode(&node, opPtr->lexeme, (opPtr->arity == 1) ? OT_NONE
	    : OT_LITERAL, OT_LITERAL, -1);
    return RunOperatorTree(interp, &node, 0, (Kiv_Obj **) objv + 1);
}

static int
KivVariadicOpCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    const MathOpInfo *opPtr = (const MathOpInfo *) clientData;

    if (objc == 1) {
	Kiv_SetObjResult(interp, Kiv_NewIntObj(opPtr->arity));
	return KIV_OK;
    }
    if (objc == 2) {
	Kiv_Obj *identityPtr = Kiv_NewIntObj(opPtr->arity);
	return (opPtr->lexeme == EXPON)
		? RunWithOperand(interp, opPtr->lexeme, objv[1], identityPtr)
		: RunWithOperand(interp, opPtr->lexeme, identityPtr, objv[1]);
    }
    return RunOperatorChain(interp, opPtr->lexeme, objc - 1,
	    (Kiv_Obj **) objv + 1);
}

static int
KivNoIdentOpCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    const MathOpInfo *opPtr = (const MathOpInfo *) clientData;

    if (objc == 1) {
	Kiv_WrongNumArgs(interp, 1, objv, opPtr->expected);
	return KIV_ERROR;
    }
    if (objc == 2) {
	return RunWithOperand(interp, opPtr->lexeme, (opPtr->lexeme == DIVIDE)
		? Kiv_NewDoubleObj(1.0) : Kiv_NewIntObj(0), objv[1]);
    }
    return RunOperatorChain(interp, opPtr->lexeme, objc - 1,
	    (Kiv_Obj **) objv + 1);
}

/* x1 op x2 && x2 op x3 && ...: 1 with fewer than two arguments. */
static int
KivSortingOpCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    const MathOpInfo *opPtr = (const MathOpInfo *) clientData;
    int m = objc - 2;

    if (m < 1) {
	Kiv_SetObjResult(interp, Kiv_NewIntObj(1));
	return KIV_OK;
    }
    OpNode *nodes = (OpNode *) Kiv_Alloc((2 * m - 1) * sizeof(OpNode));
    Kiv_Obj **lits = (Kiv_Obj **) Kiv_Alloc(2 * m * sizeof(Kiv_Obj *));
    for (int k = 0; k < m; k++) {
	int parent = (m == 1) ? -1 : (k == 0) ? m : m + k - 1;
	InitOpNode(&nodes[k], opPtr->lexeme, OT_LITERAL, OT_LITERAL, parent);
	lits[2 * k] = objv[k + 1];
	lits[2 * k + 1] = objv[k + 2];
    }
    for (int j = 0; j < m - 1; j++) {
	InitOpNode(&nodes[m + j], AND, (j == 0) ? 0 : m + j - 1, j + 1,
		(j == m - 2) ? -1 : m + j + 1);
    }
    int code = RunOperatorTree(interp, nodes, (m == 1) ? 0 : 2 * m - 2, lits);
    Kiv_Free((char *) lits);
    Kiv_Free((char *) nodes);
    return code;
}

/*
 * Compile procedures of the operator commands: the arguments are pushed
 * and the operator's instructions applied, or the procedure declines.
 */

static int
OperatorInstruction(unsigned char lexeme)
{
    return ((lexeme & NODE_TYPE) == UNARY) ? unaryInst[lexeme & 0x3F]
	    : binaryInst[lexeme & 0x3F];
}

/* Pushes every argument word; returns their number. */
static int
PushArgumentWords(Kiv_Interp *interp, Kiv_Parse *parsePtr, CompileEnv *envPtr)
{
    Kiv_Token *tokenPtr = parsePtr->tokens;

    for (int i = 1; i < parsePtr->wordCount; i++) {
	tokenPtr += tokenPtr->componentCount + 1;
	KivCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount,
		envPtr);
    }
    return parsePtr->wordCount - 1;
}

static void
EmitRepeated(CompileEnv *envPtr, int opcode, int times)
{
    for (int i = 0; i < times; i++) {
	KivEmitInstruction(envPtr, opcode, 0, 0);
    }
}

static const MathOpInfo *
OpInfo(Command *cmdPtr)
{
    return (const MathOpInfo *) cmdPtr->objClientData;
}

static int
CompileUnaryOpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 2) {
	return KIV_ERROR;
    }
    PushArgumentWords(interp, parsePtr, envPtr);
    KivEmitInstruction(envPtr, OperatorInstruction(OpInfo(cmdPtr)->lexeme),
	    0, 0);
    return KIV_OK;
}

static int
CompileStrictlyBinaryOpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    if (parsePtr->wordCount != 3) {
	return KIV_ERROR;
    }
    PushArgumentWords(interp, parsePtr, envPtr);
    KivEmitInstruction(envPtr, OperatorInstruction(OpInfo(cmdPtr)->lexeme),
	    0, 0);
    return KIV_OK;
}

static int
CompileAssociativeBinaryOpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    const MathOpInfo *opPtr = OpInfo(cmdPtr);
    int opcode = OperatorInstruction(opPtr->lexeme);
    char identity[8];
    int n = PushArgumentWords(interp, parsePtr, envPtr);

    snprintf(identity, sizeof(identity), "%d", opPtr->arity);
    if (n < 2) {
	PushString(envPtr, identity);
	EmitRepeated(envPtr, opcode, n);
	return KIV_OK;
    }
    if (n > 2) {
	KivEmitInstruction(envPtr, INST_REVERSE, n, 0);
    }
    EmitRepeated(envPtr, opcode, n - 1);
    return KIV_OK;
}

static int
CompilePowOpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *,
	CompileEnv *envPtr)
{
    int n = PushArgumentWords(interp, parsePtr, envPtr);

    if (n < 2) {
	PushString(envPtr, "1");
	EmitRepeated(envPtr, INST_EXPON, n);
	return KIV_OK;
    }
    EmitRepeated(envPtr, INST_EXPON, n - 1);
    return KIV_OK;
}

/* - and /: ((x1 op x2) op x3) ..., one argument against 0 or 1.0. */
static int
CompileNoIdentOpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr)
{
    bool isDivide = (OpInfo(cmdPtr)->lexeme == DIVIDE);
    int opcode = isDivide ? INST_DIV : INST_SUB;

    if (parsePtr->wordCount == 1) {
	return KIV_ERROR;
    }
    if (parsePtr->wordCount == 2 && isDivide) {
	PushString(envPtr, "1.0");
    }
    int n = PushArgumentWords(interp, parsePtr, envPtr);
    if (n == 1) {
	KivEmitInstruction(envPtr, isDivide ? INST_DIV : INST_UMINUS, 0, 0);
	return KIV_OK;
    }
    if (n > 2) {
	KivEmitInstruction(envPtr, INST_REVERSE, n, 0);
    }
    for (int i = 1; i < n; i++) {
	if (n > 2) {
	    KivEmitInstruction(envPtr, INST_REVERSE, 2, 0);
	}
	KivEmitInstruction(envPtr, opcode, 0, 0);
    }
    return KIV_OK;
}

static void
EmitLocalAccess(CompileEnv *envPtr, int shortOp, int longOp, int index)
{
    KivEmitInstruction(envPtr, (index <= 255) ? shortOp : longOp, index, 0);
}

/*
 * x1 op x2 && x2 op x3 ...: with more than two arguments each right
 * operand is kept in a temporary for the next comparison, and the truth
 * values are combined with bitand, so that every argument is evaluated
 * once, in order.
 */

static int
CompileComparisonOpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, CompileEnv *envPtr)
{
    int opcode = OperatorInstruction(OpInfo(cmdPtr)->lexeme);
    int n = parsePtr->wordCount - 1;

    if (n < 2) {
	PushString(envPtr, "1");
	return KIV_OK;
    }
    if (n == 2) {
	PushArgumentWords(interp, parsePtr, envPtr);
	KivEmitInstruction(envPtr, opcode, 0, 0);
	return KIV_OK;
    }
    if (envPtr->procPtr == NULL) {
	return KIV_ERROR;
    }
    int tmp = KivFindCompiledLocal(NULL, 0, 1, envPtr);
    Kiv_Token *tokenPtr = parsePtr->tokens;
    for (int i = 1; i <= n; i++) {
	tokenPtr += tokenPtr->componentCount + 1;
	if (i > 2) {
	    EmitLocalAccess(envPtr, INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, tmp);
	}
	KivCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount,
		envPtr);
	if (i == 1) {
	    continue;
	}
	if (i < n) {
	    EmitLocalAccess(envPtr, INST_STORE_SCALAR1, INST_STORE_SCALAR4,
		    tmp);
	}
	KivEmitInstruction(envPtr, opcode, 0, 0);
	if (i > 2) {
	    KivEmitInstruction(envPtr, INST_BITAND, 0, 0);
	}
    }
    KivEmitInstruction(envPtr, INST_UNSET_SCALAR, 0, tmp);
    return KIV_OK;
}

static const MathOpInfo mathOps[] = {
    {"~", KivSingleOpCmd, CompileUnaryOpCmd, BIT_NOT, 1, "integer"},
    {"!", KivSingleOpCmd, CompileUnaryOpCmd, NOT, 1, "boolean"},
    {"+", KivVariadicOpCmd, CompileAssociativeBinaryOpCmd, BINARY_PLUS, 0,
	    NULL},
    {"*", KivVariadicOpCmd, CompileAssociativeBinaryOpCmd, MULT, 1, NULL},
    {"&", KivVariadicOpCmd, CompileAssociativeBinaryOpCmd, BIT_AND, -1, NULL},
    {"|", KivVariadicOpCmd, CompileAssociativeBinaryOpCmd, BIT_OR, 0, NULL},
    {"^", KivVariadicOpCmd, CompileAssociativeBinaryOpCmd, BIT_XOR, 0, NULL},
    {"**", KivVariadicOpCmd, CompilePowOpCmd, EXPON, 1, NULL},
    {"<<", KivSingleOpCmd, CompileStrictlyBinaryOpCmd, LEFT_SHIFT, 2,
	    "integer shift"},
    {">>", KivSingleOpCmd, CompileStrictlyBinaryOpCmd, RIGHT_SHIFT, 2,
	    "integer shift"},
    {"%", KivSingleOpCmd, CompileStrictlyBinaryOpCmd, MOD, 2,
	    "integer integer"},
    {"!=", KivSingleOpCmd, CompileStrictlyBinaryOpCmd, NEQ, 2, "value value"},
    {"ne", KivSingleOpCmd, CompileStrictlyBinaryOpCmd, STRNEQ, 2,
	    "value value"},
    {"in", KivSingleOpCmd, CompileStrictlyBinaryOpCmd, IN_LIST, 2,
	    "value list"},
    {"ni", KivSingleOpCmd, CompileStrictlyBinaryOpCmd, NOT_IN_LIST, 2,
	    "value list"},
    {"-", KivNoIdentOpCmd, CompileNoIdentOpCmd, BINARY_MINUS, 0,
	    "value ?value ...?"},
    {"/", KivNoIdentOpCmd, CompileNoIdentOpCmd, DIVIDE, 0,
	    "value ?value ...?"},
    {"<", KivSortingOpCmd, CompileComparisonOpCmd, LESS, 0, NULL},
    {"<=", KivSortingOpCmd, CompileComparisonOpCmd, LEQ, 0, NULL},
    {">", KivSortingOpCmd, CompileComparisonOpCmd, GREATER, 0, NULL},
    {">=", KivSortingOpCmd, CompileComparisonOpCmd, GEQ, 0, NULL},
    {"==", KivSortingOpCmd, CompileComparisonOpCmd, EQUAL, 0, NULL},
    {"eq", KivSortingOpCmd, CompileComparisonOpCmd, STREQ, 0, NULL},
};

/*
 *----------------------------------------------------------------------
 *
 * KivCreateMathCommands --
 *
 *	Creates the namespaces ::kiv::mathfunc, with one exported command
 *	per math function, and ::kiv::mathop, exporting everything, with one
 *	command per operator and its compile procedure.
 *
 *----------------------------------------------------------------------
 */

static Command *
CreateMathCommand(Kiv_Interp *interp, const char *prefix, const char *tail,
	Kiv_ObjCmdProc *objProc, const void *clientData)
{
    Kiv_DString name;

    Kiv_DStringInit(&name);
    Kiv_DStringAppend(&name, prefix, -1);
    Kiv_DStringAppend(&name, tail, -1);
    Command *cmdPtr = (Command *) Kiv_CreateObjCommand(interp,
	    Kiv_DStringValue(&name), objProc, const_cast<void *>(clientData),
	    NULL);
    Kiv_DStringFree(&name);
    return cmdPtr;
}

void
KivCreateMathCommands(Kiv_Interp *interp)
{
    Kiv_Namespace *nsPtr = Kiv_CreateNamespace(interp, "::kiv::mathfunc",
	    NULL, NULL);

    if (nsPtr == NULL) {
	Kiv_Panic("Can't create math function namespace");
    }
    for (const KivMathFunc *funcPtr = kivMathFuncs; funcPtr->name != NULL;
	    funcPtr++) {
	CreateMathCommand(interp, "::kiv::mathfunc::", funcPtr->name,
		funcPtr->objProc, funcPtr);
	Kiv_Export(interp, nsPtr, funcPtr->name, 0);
    }

    nsPtr = Kiv_CreateNamespace(interp, "::kiv::mathop", NULL, NULL);
    if (nsPtr == NULL) {
	Kiv_Panic("can't create math operator namespace");
    }
    Kiv_Export(interp, nsPtr, "*", 1);
    for (const MathOpInfo &op : mathOps) {
	Command *cmdPtr = CreateMathCommand(interp, "::kiv::mathop::",
		op.name, op.objProc, &op);
	if (cmdPtr == NULL) {
	    Kiv_Panic("failed to create math operator %s", op.name);
	}
	cmdPtr->compileProc = op.compileProc;
    }
}
