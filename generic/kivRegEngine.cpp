/*
 * kivRegEngine.cpp --
 *
 *	The compiling half of the regular-expression engine: the parser of
 *	the pattern syntax (extended syntax with the advanced extensions:
 *	escapes, classes, bounds, non-greedy quantifiers, lookahead, back
 *	references, embedded options, expanded form), the analysis of the tree
 *	(preferences, sizes, information flags), the partition of the 16-bit
 *	characters into colors, and the construction of NFAs from the tree.
 *	Matching is in kivRegEngineExec.cpp.
 */

#include "kivRegEngine.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>

/*
 * Character classes by name. CC_WORD is the class of \w and of the word
 * constraints.
 */

enum {
    // The first twelve values index classNames, so both lists must keep the same order. CC_WORD
    // has no name there: patterns reach it through \w and \W, and BuildColors uses it for word
    // constraints.
    CC_ALPHA, CC_UPPER, CC_LOWER, CC_DIGIT, CC_XDIGIT, CC_ALNUM, CC_PRINT,
    CC_BLANK, CC_SPACE, CC_PUNCT, CC_GRAPH, CC_CNTRL, CC_WORD, CC_COUNT
};

// LookupClass returns the index of the matching entry as the CC_ value and stops at the NULL, so a
// new class needs its name here at the same position as in the enumeration.
static const char *const classNames[] = {
    "alpha", "upper", "lower", "digit", "xdigit", "alnum", "print",
    "blank", "space", "punct", "graph", "cntrl", NULL
};

static bool
InClass(int cls, int ch)
{
    switch (cls) {
    case CC_ALPHA:	return Kiv_UniCharIsAlpha(ch);
    case CC_UPPER:	return Kiv_UniCharIsUpper(ch);
    case CC_LOWER:	return Kiv_UniCharIsLower(ch);
    case CC_DIGIT:	return Kiv_UniCharIsDigit(ch);
    case CC_XDIGIT:	return (ch >= '0' && ch <= '9')
			    || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    case CC_ALNUM:	return Kiv_UniCharIsAlnum(ch);
    case CC_PRINT:	return Kiv_UniCharIsPrint(ch);
    case CC_BLANK:	return ch == ' ' || ch == '\t';
    case CC_SPACE:	return Kiv_UniCharIsSpace(ch);
    case CC_PUNCT:	return Kiv_UniCharIsPunct(ch);
    case CC_GRAPH:	return Kiv_UniCharIsGraph(ch);
    case CC_CNTRL:	return Kiv_UniCharIsControl(ch);
    default:		return Kiv_UniCharIsWordChar(ch);
    }
}

/*
 * ClassRanges --
 *
 *	The ranges of one class, computed from the character database the
 *	first time a pattern uses the class and never freed.
 */

struct ClassRanges {
    uint16_t *ranges;			/* Low, high pairs. */
    int count;				/* Pairs. */
};

// Scans the 16-bit characters once and records each maximal run that InClass accepts. The runs
// come out sorted, disjoint and never adjacent.
static ClassRanges
BuildClassRanges(int cls)
{
    RegVec<uint16_t> r;
    // An int, not a uint16_t, because the scan ends when ch reaches 0x10000, a value 16 bits
    // cannot hold.
    int ch = 0;

    while (ch <= 0xFFFF) {
	if (!InClass(cls, ch)) {
	    ch++;
	    continue;
	}
	int lo = ch;
	while (ch <= 0xFFFF && InClass(cls, ch)) {
	    ch++;
	}
	r.Push((uint16_t) lo);
	r.Push((uint16_t) (ch - 1));
    }
    // The vector's storage passes to the returned structure, so r is not freed. Each range takes
    // two entries, hence the halved count.
    return {r.items, r.count / 2};
}

// Returns the cached ranges of cls, building them on first use. Each class has its own once_flag,
// so threads compiling at the same time build a table once, and using one class does not cost the
// scan for the others.
static const ClassRanges &
Class(int cls)
{
    static ClassRanges tables[CC_COUNT];
    static std::once_flag built[CC_COUNT];

    std::call_once(built[cls], [cls] { tables[cls] = BuildClassRanges(cls); });
    return tables[cls];
}

/*
 * SetBuilder --
 *
 *	Ranges being collected for one character set: those written in the
 *	pattern (folded to both cases under RX_NOCASE) and those of named
 *	classes (closed under case already, so never folded).
 */

struct Range {
    uint32_t lo, hi;			/* Inclusive bounds. */
};

struct SetBuilder {
    RegVec<Range> chars;		/* Written characters and ranges. */
    RegVec<Range> classes;		/* Ranges from classes. */
};

// Sorts by lower bound and merges in place ranges that overlap or touch. For example a-c, x-z and
// d-f become a-f and x-z, since d is no greater than c + 1. FinishSet's complement, SameSet's
// comparison and Refine all rely on this form.
static void
SortMerge(RegVec<Range> &v)
{
    if (v.count == 0) {
	return;
    }
    std::sort(v.items, v.items + v.count,
	    [](const Range &a, const Range &b) { return a.lo < b.lo; });
    int out = 0;
    for (int i = 1; i < v.count; i++) {
	if (v.items[i].lo <= v.items[out].hi + 1) {
	    v.items[out].hi = std::max(v.items[out].hi, v.items[i].hi);
	} else {
	    v.items[++out] = v.items[i];
	}
    }
    v.count = out + 1;
}

static void
AddCaseVariants(RegVec<Range> &v, int ch)
{
    int variants[3] = {
	Kiv_UniCharToLower(ch), Kiv_UniCharToUpper(ch), Kiv_UniCharToTitle(ch)
    };

    for (int var : variants) {
	if (var != ch) {
	    v.Push({(uint32_t) var, (uint32_t) var});
	}
    }
}

static void
FoldCase(RegVec<Range> &v)
{
    // The count is taken before the loop because AddCaseVariants appends to the same vector. Only
    // the ranges written in the pattern are visited, not the variants added on the way. The items
    // are indexed afresh each time because a push may move them.
    int n = v.count;

    for (int i = 0; i < n; i++) {
	for (uint32_t ch = v.items[i].lo; ch <= v.items[i].hi; ch++) {
	    AddCaseVariants(v, (int) ch);
	}
    }
}

static void
AddClass(SetBuilder *sb, int cls)
{
    const ClassRanges &t = Class(cls);

    for (int i = 0; i < t.count; i++) {
	sb->classes.Push({t.ranges[2 * i], t.ranges[2 * i + 1]});
    }
}

/*
 * Turns the builder's content into the final sorted, disjoint ranges in
 * sb->chars: folded when nocase, complemented when negate, without newline
 * when negate and nlstop.
 */

static void
FinishSet(SetBuilder *sb, bool nocase, bool negate, bool nlstop)
{
    if (nocase) {
	FoldCase(sb->chars);
    }
    for (int i = 0; i < sb->classes.count; i++) {
	sb->chars.Push(sb->classes.items[i]);
    }
    // Emptying the classes here, together with InternSet emptying chars, leaves the builder ready
    // for the next set of the same compilation.
    sb->classes.count = 0;
    SortMerge(sb->chars);
    if (!negate) {
	return;
    }
    RegVec<Range> inv;
    // The complement is made of the gaps between sorted ranges: next is the first character not
    // yet accounted for. With b-d as the only range, it yields 0 to a, then e to 0xFFFF. An empty
    // builder yields the full range, which is how '.' is made.
    uint32_t next = 0;
    for (int i = 0; i < sb->chars.count; i++) {
	if (sb->chars.items[i].lo > next) {
	    inv.Push({next, sb->chars.items[i].lo - 1});
	}
	next = sb->chars.items[i].hi + 1;
    }
    // When the last range ends at 0xFFFF, next is 0x10000 and there is no tail to add. A set that
    // covers all characters therefore has an empty complement, a set that matches nothing.
    if (next <= 0xFFFF) {
	inv.Push({next, 0xFFFF});
    }
    sb->chars.Free();
    sb->chars = inv;
    if (nlstop) {
	RegVec<Range> cut;
	// Cuts newline out of the complement by splitting the range that holds it into the parts below
	// and above. Either part is left out when newline is at that end of the range.
	for (int i = 0; i < sb->chars.count; i++) {
	    Range r = sb->chars.items[i];
	    if (r.lo <= '\n' && r.hi >= '\n') {
		if (r.lo < '\n') {
		    cut.Push({r.lo, '\n' - 1});
		}
		if (r.hi > '\n') {
		    cut.Push({'\n' + 1, r.hi});
		}
	    } else {
		cut.Push(r);
	    }
	}
	sb->chars.Free();
	sb->chars = cut;
    }
}

/*
 * Enters the builder's ranges as a set of the pattern, sharing an equal set
 * entered before, and empties the builder. Returns the set's index.
 */

static unsigned
HashRanges(const Range *r, int n)
{
    unsigned h = 2166136261u;

    for (int i = 0; i < n; i++) {
	h = (h ^ r[i].lo) * 16777619u;
	h = (h ^ r[i].hi) * 16777619u;
    }
    return h;
}

static bool
SameSet(const KivRegex *re, int set, const Range *r, int n)
{
    const RegSet &s = re->sets.items[set];

    if (s.n != n) {
	return false;
    }
    for (int i = 0; i < n; i++) {
	if (re->ranges.items[s.off + 2 * i] != r[i].lo
		|| re->ranges.items[s.off + 2 * i + 1] != r[i].hi) {
	    return false;
	}
    }
    return true;
}

// Grows the open-addressing table and enters the sets again by index. Sizes start at 64 and
// double, so they stay powers of two, which the masking with size - 1 needs. A slot holding -1 is
// free.
static void
RehashSets(KivRegex *re)
{
    int size = re->setHash.count ? re->setHash.count * 2 : 64;

    re->setHash.count = 0;
    re->setHash.Resize(size, -1);
    for (int i = 0; i < re->sets.count; i++) {
	const RegSet &s = re->sets.items[i];
	unsigned h = 2166136261u;
	for (int j = 0; j < 2 * s.n; j++) {
	    h = (h ^ re->ranges.items[s.off + j]) * 16777619u;
	}
	int slot = (int) (h & (unsigned) (size - 1));
	while (re->setHash.items[slot] >= 0) {
	    slot = (slot + 1) & (size - 1);
	}
	re->setHash.items[slot] = i;
    }
}

// Looks the set up by linear probing and appends it only when no equal one exists, so a pattern
// such as "aaaa" has one set, used by four nodes. The ranges in sb->chars must already have gone
// through FinishSet, because equality is tested range by range.
static int
InternSet(KivRegex *re, SetBuilder *sb)
{
    const Range *r = sb->chars.items;
    int n = sb->chars.count;

    // Keeps the table at most half full, counting the set that may be added. This guarantees a
    // free slot, without which the probing loops would not end. It also creates the table on the
    // first call.
    if (2 * (re->sets.count + 1) > re->setHash.count) {
	RehashSets(re);
    }
    int mask = re->setHash.count - 1;
    int slot = (int) (HashRanges(r, n) & (unsigned) mask);
    while (re->setHash.items[slot] >= 0) {
	if (SameSet(re, re->setHash.items[slot], r, n)) {
	    sb->chars.count = 0;
	    return re->setHash.items[slot];
	}
	slot = (slot + 1) & mask;
    }
    // The set starts with no single color (-1). SetColors fills in either single or bits once the
    // colors are known.
    RegSet s = {re->ranges.count, n, -1, 0};
    for (int i = 0; i < n; i++) {
	re->ranges.Push((uint16_t) r[i].lo);
	re->ranges.Push((uint16_t) r[i].hi);
    }
    re->setHash.items[slot] = re->sets.count;
    re->sets.Push(s);
    sb->chars.count = 0;
    return re->sets.count - 1;
}

/*
 * Parser --
 *
 *	The state of one compilation. Errors are sticky: the first one is
 *	kept and every parsing function returns -1 once err is set.
 */

struct Parser {
    KivRegex *re;			/* The pattern being built. */
    const Kiv_UniChar *pat;		/* The pattern's characters. */
    int len;				/* Their number. */
    int pos;				/* Next character to read. */
    int cflags;				/* RX_* flags in force. */
    bool advanced;			/* Advanced extensions enabled. */
    int err;				/* First error, or KIV_REG_OKAY. */
    int depth;				/* Open parentheses. */
    int lookDepth;			/* Open lookahead constraints. */
    bool usesWord;			/* Word constraints appear. */
    RegVec<uint8_t> closed;		/* 1 for each group closed so far. */
    SetBuilder sb;			/* Scratch for sets. */
};

// Records the error unless an earlier one is already kept, and returns -1 so that callers can
// write "return Fail(...)" whatever index they would have returned.
static int
Fail(Parser *p, int code)
{
    if (p->err == KIV_REG_OKAY) {
	p->err = code;
    }
    return -1;
}

static bool
More(const Parser *p)
{
    return p->pos < p->len;
}

// Returns -1 past the end of the pattern. Since no character is negative, callers can compare the
// result with a character without checking the length first.
static int
Peek(const Parser *p, int ahead = 0)
{
    return (p->pos + ahead < p->len) ? p->pat[p->pos + ahead] : -1;
}

static bool
IsAsciiAlnum(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')
	    || (c >= 'A' && c <= 'Z');
}

static int
HexValue(int c)
{
    if (c >= '0' && c <= '9') {
	return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
	return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
	return c - 'A' + 10;
    }
    return -1;
}

/* In expanded syntax, white space and comments between tokens vanish. */

static void
SkipSpace(Parser *p)
{
    // Called only between tokens, so a space inside a bracket expression or after a backslash
    // keeps its meaning in expanded syntax.
    if (!(p->cflags & RX_EXPANDED)) {
	return;
    }
    while (More(p)) {
	int c = Peek(p);
	if (Kiv_UniCharIsSpace(c)) {
	    p->pos++;
	} else if (c == '#') {
	    // Stops on the newline without consuming it; the next turn of the outer loop skips it as
	    // white space.
	    while (More(p) && Peek(p) != '\n') {
		p->pos++;
	    }
	} else {
	    return;
	}
    }
}

// Appends a node and returns its index. Nodes refer to each other by index because the push may
// move the array, so a pointer or reference to a node must be taken again after a call to this
// function.
static int
NewNode(Parser *p, int op, int arg = 0, int child = -1)
{
    RegNode n;

    n.op = (uint8_t) op;
    n.pref = PREF_NONE;
    n.flags = 0;
    n.arg = arg;
    n.min = n.max = 0;
    n.child = child;
    n.next = -1;
    n.size = 0;
    n.nfa[0] = n.nfa[1] = -1;
    n.restNfa[0] = n.restNfa[1] = -1;
    n.splitNfa = -1;
    p->re->nodes.Push(n);
    return p->re->nodes.count - 1;
}

// Closes the builder's content into a set and wraps it in an N_SET node. The flags are read here,
// at the moment the set is made, so each set gets the case and newline rules then in force.
static int
SetNode(Parser *p, bool negate)
{
    FinishSet(&p->sb, (p->cflags & RX_NOCASE) != 0, negate,
	    (p->cflags & RX_NLSTOP) != 0);
    return NewNode(p, N_SET, InternSet(p->re, &p->sb));
}

// Single characters are sets too. Under RX_NOCASE the character 'a' therefore becomes a set of 'a'
// and 'A' without special treatment elsewhere.
static int
CharNode(Parser *p, int ch)
{
    p->sb.chars.Push({(uint32_t) ch, (uint32_t) ch});
    return SetNode(p, false);
}

/*
 * Reads the value of a character-entry escape whose letter c was just
 * read: \a \b \B \cX \e \f \n \r \t \v \uXXXX \UXXXXXXXX \xhh... and the
 * octal \0, \0x, \0xy. Returns the character or -1 after an error.
 */

static int
HexDigits(Parser *p, int maxDigits)
{
    long value = 0;
    int n = 0;

    while (n < maxDigits && HexValue(Peek(p)) >= 0) {
	value = value * 16 + HexValue(Peek(p));
	// The check runs after each digit, so value never grows much past 16 bits however long the run
	// of digits is. Leading zeros are harmless: \U00000041 gives 65.
	if (value > 0xFFFF) {
	    return Fail(p, KIV_REG_EESCAPE);
	}
	p->pos++;
	n++;
    }
    return (n == 0) ? Fail(p, KIV_REG_EESCAPE) : (int) value;
}

static int
EntryEscape(Parser *p, int c)
{
    switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'B': return '\\';
    case 'e': return 27;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'c':
	if (!More(p)) {
	    return Fail(p, KIV_REG_EESCAPE);
	}
	// Keeps the low five bits, so \cA and \ca both give 1.
	return p->pat[p->pos++] & 0x1F;
    case 'u':
	return HexDigits(p, 4);
    case 'U':
	return HexDigits(p, 8);
    case 'x':
	return HexDigits(p, 1 << 20);
    case '0': {
	int value = 0;
	// At most two more octal digits are taken after the zero: \012 gives 1 * 8 + 2 = 10, and in
	// \0123 the 3 is left as an ordinary character.
	for (int n = 0; n < 2 && Peek(p) >= '0' && Peek(p) <= '7'; n++) {
	    value = value * 8 + (p->pat[p->pos++] - '0');
	}
	return value;
    }
    default:
	return Fail(p, KIV_REG_EESCAPE);
    }
}

static int
ClassOfShorthand(int c)
{
    switch (c) {
    case 'd': case 'D': return CC_DIGIT;
    case 's': case 'S': return CC_SPACE;
    default: return CC_WORD;
    }
}

/*
 * A backslash and digits outside brackets: a back reference, or an octal
 * character when a number of two or three octal digits names no group
 * closed so far.
 */

static int
DigitEscape(Parser *p, int first)
{
    // The first digit has been consumed already, so start points back at it. The octal reading
    // below goes over the digits again from there.
    int start = p->pos - 1;
    int n = first - '0';

    if (first == '0') {
	return CharNode(p, EntryEscape(p, '0'));
    }
    // At most three digits belong to the escape, counting the first.
    while (p->pos - start < 3 && Peek(p) >= '0' && Peek(p) <= '9') {
	n = n * 10 + (p->pat[p->pos++] - '0');
    }
    int digits = p->pos - start;
    // A group counts only once its closing parenthesis has been read, so a reference inside its
    // own group is not valid. Entry 0 of closed is a filler that keeps group n at index n.
    bool valid = n < p->closed.count && p->closed.items[n];
    // With no closed group 12, \12 is read as octal 1 * 8 + 2 = 10. \18 in the same situation
    // fails because 8 is not an octal digit. With a closed group 12 it is a back reference.
    if (digits > 1 && !valid) {
	int value = 0;
	for (int i = start; i < p->pos; i++) {
	    if (p->pat[i] > '7') {
		return Fail(p, KIV_REG_ESUBREG);
	    }
	    value = value * 8 + (p->pat[i] - '0');
	}
	return CharNode(p, value);
    }
    // Back references are refused inside a lookahead constraint. A single digit that names no
    // closed group fails as well, since it has no octal reading.
    if (!valid || p->lookDepth > 0) {
	return Fail(p, KIV_REG_ESUBREG);
    }
    p->re->info |= KIV_REG_UBACKREF;
    return NewNode(p, N_BACKREF, n);
}

static int
ParseEscape(Parser *p, bool *constraint)
{
    p->pos++;
    if (!More(p)) {
	return Fail(p, KIV_REG_EESCAPE);
    }
    int c = p->pat[p->pos++];
    // A backslash before a character other than an ASCII letter or digit makes it literal, in both
    // syntaxes. The letters and digits below are escapes of the advanced syntax only.
    if (!IsAsciiAlnum(c)) {
	return CharNode(p, c);
    }
    if (!p->advanced) {
	return Fail(p, KIV_REG_EESCAPE);
    }
    p->re->info |= KIV_REG_UBSALNUM;
    switch (c) {
    case 'd': case 's': case 'w':
    case 'D': case 'S': case 'W':
	p->re->info |= KIV_REG_UNONPOSIX | KIV_REG_ULOCALE;
	AddClass(&p->sb, ClassOfShorthand(c));
	// The upper-case shorthands sort before 'a' in ASCII, so c < 'a' asks for the complement: \D
	// is built from the ranges of \d and then negated. Under RX_NLSTOP the complement also loses
	// newline.
	return SetNode(p, c < 'a');
    case 'm': case 'M': case 'y': case 'Y': case 'A': case 'Z': {
	static const char letters[] = "AZmMyY";
	*constraint = true;
	p->re->info |= KIV_REG_UNONPOSIX;
	// The position of the letter in letters is added to A_BOS, so the string must follow the order
	// of the A_ constants from A_BOS on. The next line further relies on the four word constraints
	// coming last, beginning with \m at A_WORD_START.
	int kind = A_BOS + (int) (strchr(letters, c) - letters);
	p->usesWord |= kind >= A_WORD_START;
	return NewNode(p, N_ASSERT, kind);
    }
    default:
	if (c >= '0' && c <= '9') {
	    return DigitEscape(p, c);
	}
	p->re->info |= KIV_REG_UNONPOSIX | KIV_REG_UUNPORT;
	int ch = EntryEscape(p, c);
	return (ch < 0) ? -1 : CharNode(p, ch);
    }
}

/*
 * Bracket expressions.
 */

static int
LookupClass(const Kiv_UniChar *name, int n)
{
    for (int cls = 0; classNames[cls] != NULL; cls++) {
	const char *s = classNames[cls];
	int i = 0;
	while (i < n && s[i] != '\0' && s[i] == name[i]) {
	    i++;
	}
	if (i == n && s[i] == '\0') {
	    return cls;
	}
    }
    return -1;
}

/*
 * One element of a bracket expression. Returns the character for a
 * single character (that may start or end a range), -2 for a class or
 * equivalence class (already added), -1 after an error.
 */

static int
BracketElement(Parser *p)
{
    int c = Peek(p);

    if (c == '[' && (Peek(p, 1) == ':' || Peek(p, 1) == '='
	    || Peek(p, 1) == '.')) {
	int kind = Peek(p, 1);
	int nameStart = p->pos + 2;
	int end = nameStart;
	// Looks for the delimiter followed by ']', such as ":]". The bound leaves room for both
	// characters, and stopping at it means the element was never closed.
	while (end + 1 < p->len && !(p->pat[end] == kind
		&& p->pat[end + 1] == ']')) {
	    end++;
	}
	if (end + 1 >= p->len) {
	    return Fail(p, KIV_REG_EBRACK);
	}
	p->pos = end + 2;
	p->re->info |= KIV_REG_ULOCALE;
	int n = end - nameStart;
	if (kind == ':') {
	    int cls = LookupClass(p->pat + nameStart, n);
	    if (cls < 0) {
		return Fail(p, KIV_REG_ECTYPE);
	    }
	    // When case is ignored, upper and lower must match letters of either case. Class ranges
	    // are not folded by FinishSet, so the wider class is chosen here.
	    if ((p->cflags & RX_NOCASE) && (cls == CC_UPPER || cls == CC_LOWER)) {
		cls = CC_ALPHA;
	    }
	    AddClass(&p->sb, cls);
	    return -2;
	}
	// Collating elements and equivalence classes of one character only are supported, so a name
	// such as [.space.] gives KIV_REG_ECOLLATE.
	if (n != 1) {
	    return Fail(p, KIV_REG_ECOLLATE);
	}
	// An equivalence class is added at once and reported as -2, which keeps it from being an end
	// of a range. [.x.] instead returns its character, so [[.a.]-c] is a range.
	if (kind == '=') {
	    int ch = p->pat[nameStart];
	    p->sb.chars.Push({(uint32_t) ch, (uint32_t) ch});
	    return -2;
	}
	return p->pat[nameStart];
    }
    p->pos++;
    if (c != '\\' || !p->advanced) {
	return c;
    }
    p->re->info |= KIV_REG_UBBS;
    if (!More(p)) {
	return Fail(p, KIV_REG_EESCAPE);
    }
    c = p->pat[p->pos++];
    if (!IsAsciiAlnum(c)) {
	return c;
    }
    if (c == 'd' || c == 's' || c == 'w') {
	AddClass(&p->sb, ClassOfShorthand(c));
	return -2;
    }
    if (c >= '1' && c <= '9') {
	return Fail(p, KIV_REG_EESCAPE);
    }
    // Upper-case shorthands are not available in brackets: \D, \S and \W fall through to
    // EntryEscape, which rejects them. The letters b and B are character entries here, meaning
    // backspace and backslash.
    return EntryEscape(p, c);
}

/* "[[:<:]]" and "[[:>:]]" are the word constraints, not sets. */

static int
WordBracket(Parser *p, bool *constraint)
{
    static const char forms[2][8] = {"[[:<:]]", "[[:>:]]"};

    for (int f = 0; f < 2; f++) {
	int i = 0;
	while (i < 7 && p->pos + i < p->len && p->pat[p->pos + i] == forms[f][i]) {
	    i++;
	}
	if (i == 7) {
	    p->pos += 7;
	    *constraint = true;
	    p->usesWord = true;
	    return NewNode(p, N_ASSERT, f == 0 ? A_WORD_START : A_WORD_END);
	}
    }
    return -1;
}

static int
ParseBracket(Parser *p, bool *constraint)
{
    int node = WordBracket(p, constraint);

    if (node >= 0) {
	return node;
    }
    p->pos++;
    bool negate = false;
    if (Peek(p) == '^') {
	negate = true;
	p->pos++;
    }
    bool first = true;
    for (;;) {
	if (!More(p)) {
	    return Fail(p, KIV_REG_EBRACK);
	}
	// A ']' in first place, also after '^', is an ordinary member: "[]a]" holds ']' and 'a'. As a
	// result "[]" has no end and gives KIV_REG_EBRACK.
	if (Peek(p) == ']' && !first) {
	    p->pos++;
	    break;
	}
	first = false;
	int lo = BracketElement(p);
	if (lo == -1) {
	    return -1;
	}
	if (lo == -2) {
	    // A class cannot start a range, so [\d-z] is an error. A '-' just before the closing
	    // bracket is not a range operator, here or below, and is read as a literal by the next
	    // turn.
	    if (Peek(p) == '-' && Peek(p, 1) != ']' && Peek(p, 1) >= 0) {
		return Fail(p, KIV_REG_ERANGE);
	    }
	    continue;
	}
	int hi = lo;
	if (Peek(p) == '-' && Peek(p, 1) != ']' && Peek(p, 1) >= 0) {
	    p->pos++;
	    hi = BracketElement(p);
	    if (hi == -1) {
		return -1;
	    }
	    // A class as the upper end and a range written backward, such as z-a, are both errors.
	    // Equal ends are allowed.
	    if (hi == -2 || hi < lo) {
		return Fail(p, KIV_REG_ERANGE);
	    }
	}
	p->sb.chars.Push({(uint32_t) lo, (uint32_t) hi});
    }
    return SetNode(p, negate);
}

/*
 * Groups, quantifiers, pieces, branches and alternations.
 */

static int ParseAlt(Parser *p);

// Parses from '(' through the matching ')'. Capturing groups are numbered by their opening
// parenthesis and marked closed only at the end. Plain parentheses inside a lookahead get no
// number and behave like (?:...).
static int
ParseGroup(Parser *p, bool *constraint)
{
    int kind = '(';

    p->pos++;
    if (Peek(p) == '?' && p->advanced) {
	kind = Peek(p, 1);
	if (kind != ':' && kind != '=' && kind != '!') {
	    return Fail(p, KIV_REG_BADRPT);
	}
	p->pos += 2;
	p->re->info |= KIV_REG_UNONPOSIX;
    }
    // The parser and the later passes recurse on nested groups, so the limit on open parentheses
    // also bounds the depth of the stack. It is reported as KIV_REG_ESPACE.
    if (++p->depth > REG_MAX_DEPTH) {
	return Fail(p, KIV_REG_ESPACE);
    }
    bool look = kind == '=' || kind == '!';
    bool capture = kind == '(' && p->lookDepth == 0;
    int group = 0;
    if (capture) {
	group = ++p->re->nsub;
	p->re->groups.Push(-1);
	p->closed.Push(0);
    }
    p->lookDepth += look;
    int inner = ParseAlt(p);
    p->lookDepth -= look;
    if (inner < 0) {
	return -1;
    }
    if (Peek(p) != ')') {
	return Fail(p, KIV_REG_EPAREN);
    }
    p->pos++;
    p->depth--;
    if (look) {
	*constraint = true;
	p->re->info |= KIV_REG_ULOOKAHEAD;
	// The node's arg is its index in looks, which BuildAutomata relies on when it fills lookNfa in
	// the same order. Nested lookaheads finish first and so get lower indexes. For N_LOOK, min is
	// 1 when the constraint is negated.
	int node = NewNode(p, N_LOOK, p->re->looks.count, inner);
	p->re->nodes[node].min = kind == '!';
	p->re->looks.Push(node);
	return node;
    }
    // A non-capturing group leaves no node of its own. Since constraint stays unset here, a
    // constraint wrapped as (?:^) may be quantified, while a bare ^ may not.
    if (!capture) {
	return inner;
    }
    int node = NewNode(p, N_CAP, group, inner);
    p->re->groups[group] = node;
    p->closed[group] = 1;
    return node;
}

static int
ParseAtom(Parser *p, bool *constraint)
{
    int c = Peek(p);
    bool nl = (p->cflags & RX_NLANCH) != 0;

    switch (c) {
    case '(':
	return ParseGroup(p, constraint);
    case '[':
	return ParseBracket(p, constraint);
    case '.':
	p->pos++;
	// The builder is empty at this point, so negating it gives the full character range, without
	// newline under RX_NLSTOP.
	return SetNode(p, true);
    case '^':
	p->pos++;
	*constraint = true;
	return NewNode(p, N_ASSERT, nl ? A_BOL_NL : A_BOL);
    case '$':
	p->pos++;
	*constraint = true;
	return NewNode(p, N_ASSERT, nl ? A_EOL_NL : A_EOL);
    case '\\':
	return ParseEscape(p, constraint);
    case '*': case '+': case '?':
	return Fail(p, KIV_REG_BADRPT);
    case '{':
	// A brace starts a bound only when a digit follows, and a bound with nothing before it is an
	// error. Any other '{' is an ordinary character, so "a{b" matches itself.
	if (Peek(p, 1) >= '0' && Peek(p, 1) <= '9') {
	    return Fail(p, KIV_REG_BADRPT);
	}
	p->re->info |= KIV_REG_UBRACES;
	break;
    default:
	break;
    }
    p->pos++;
    return CharNode(p, c);
}

static bool
AtQuantifier(const Parser *p)
{
    int c = Peek(p);

    return c == '*' || c == '+' || c == '?'
	    || (c == '{' && Peek(p, 1) >= '0' && Peek(p, 1) <= '9');
}

static int
BoundNumber(Parser *p)
{
    int n = 0;

    while (Peek(p) >= '0' && Peek(p) <= '9') {
	// The value is held at REG_DUPMAX + 1, which is enough for the caller to see that it is too
	// large and keeps a long run of digits from overflowing.
	n = std::min(n * 10 + (p->pat[p->pos++] - '0'), REG_DUPMAX + 1);
    }
    return n;
}

/* Reads a quantifier into a new N_REP node around atom. */

static int
ParseQuantifier(Parser *p, int atom)
{
    int c = p->pat[p->pos++];
    // These are the bounds of '*'; the other quantifiers change them. A hi of -1 means no upper
    // limit.
    int lo = 0, hi = -1;
    bool exact = false;

    if (c == '+') {
	lo = 1;
    } else if (c == '?') {
	hi = 1;
    } else if (c == '{') {
	p->re->info |= KIV_REG_UBOUNDS;
	// {3} gives 3 and 3 with exact set, {3,} gives 3 and -1, and {3,5} gives 3 and 5. Exact bounds
	// are marked because Analyze lets them take the preference of their operand rather than one of
	// their own.
	lo = hi = BoundNumber(p);
	exact = true;
	if (Peek(p) == ',') {
	    p->pos++;
	    exact = false;
	    hi = (Peek(p) >= '0' && Peek(p) <= '9') ? BoundNumber(p) : -1;
	}
	// Running out of pattern is reported as unbalanced braces, while a wrong character or bad
	// counts such as {5,3} are reported as an invalid repetition.
	if (!More(p)) {
	    return Fail(p, KIV_REG_EBRACE);
	}
	if (p->pat[p->pos++] != '}' || lo > REG_DUPMAX || hi > REG_DUPMAX
		|| (hi >= 0 && lo > hi)) {
	    return Fail(p, KIV_REG_BADBR);
	}
    }
    bool shortest = false;
    // The '?' must follow at once. White space is not skipped here, so in expanded syntax "a* ?"
    // reads as a second quantifier, which ParsePiece rejects.
    if (p->advanced && Peek(p) == '?') {
	p->pos++;
	shortest = true;
	p->re->info |= KIV_REG_UNONPOSIX;
    }
    int node = NewNode(p, N_REP, shortest, atom);
    // The reference is taken after NewNode, since adding the node may have moved the array.
    RegNode &n = p->re->nodes[node];
    n.min = lo;
    n.max = hi;
    n.flags |= exact ? NODE_EXACT : 0;
    return node;
}

static int
ParsePiece(Parser *p)
{
    bool constraint = false;
    int atom = ParseAtom(p, &constraint);

    if (atom < 0) {
	return -1;
    }
    // Expanded syntax allows space between an atom and its quantifier, so "a *" means the same as
    // "a*".
    SkipSpace(p);
    if (!AtQuantifier(p)) {
	return atom;
    }
    if (constraint) {
	return Fail(p, KIV_REG_BADRPT);
    }
    int node = ParseQuantifier(p, atom);
    if (node < 0) {
	return -1;
    }
    SkipSpace(p);
    // One piece takes one quantifier: "a**" is an error, while "(?:a*)*" is allowed because the
    // inner one is inside a group.
    return AtQuantifier(p) ? Fail(p, KIV_REG_BADRPT) : node;
}

/* Links child after tail in a list of children; returns the new tail. */

static int
AppendChild(Parser *p, int *headPtr, int tail, int child)
{
    if (tail < 0) {
	*headPtr = child;
    } else {
	p->re->nodes[tail].next = child;
    }
    return child;
}

// Collects pieces until the end, a '|' or the ')' of an open group, which is left for the caller.
// A single piece is returned without an N_CAT around it, and no piece gives an N_EMPTY node.
static int
ParseBranch(Parser *p)
{
    int head = -1, tail = -1, count = 0;

    for (;;) {
	SkipSpace(p);
	int c = Peek(p);
	if (c < 0 || c == '|' || (c == ')' && p->depth > 0)) {
	    break;
	}
	if (c == ')') {
	    return Fail(p, KIV_REG_EPAREN);
	}
	int piece = ParsePiece(p);
	if (piece < 0) {
	    return -1;
	}
	tail = AppendChild(p, &head, tail, piece);
	count++;
    }
    if (count == 0) {
	return NewNode(p, N_EMPTY);
    }
    return (count == 1) ? head : NewNode(p, N_CAT, 0, head);
}

static int
ParseAlt(Parser *p)
{
    int head = ParseBranch(p);

    if (head < 0 || Peek(p) != '|') {
	return head;
    }
    int tail = head;
    while (Peek(p) == '|') {
	p->pos++;
	int branch = ParseBranch(p);
	if (branch < 0) {
	    return -1;
	}
	if (p->re->nodes[branch].op == N_EMPTY) {
	    p->re->info |= KIV_REG_UUNSPEC;
	}
	tail = AppendChild(p, &head, tail, branch);
    }
    // The branches become the children of the N_ALT, linked through next. Each branch is a single
    // node whose next is still free, because ParseBranch wraps several pieces in an N_CAT.
    return NewNode(p, N_ALT, 0, head);
}

/*
 * The directors at the very start: "***:" (advanced syntax), "***="
 * (the rest is literal), then one group of embedded options "(?xyz)".
 * Sets *literalPtr when the rest is to be taken literally.
 */

static bool
ApplyOption(Parser *p, int c, bool *literalPtr)
{
    // Options are applied from left to right, so a later letter overrides an earlier one: "(?ic)"
    // leaves case significant. The newline letters set the two newline flags as a pair: n sets
    // both, s clears both, and p and w set one and clear the other.
    switch (c) {
    case 'c': p->cflags &= ~RX_NOCASE; break;
    case 'e': p->advanced = false; break;
    case 'i': p->cflags |= RX_NOCASE; break;
    case 'm': case 'n': p->cflags |= RX_NLSTOP | RX_NLANCH; break;
    case 'p': p->cflags = (p->cflags | RX_NLSTOP) & ~RX_NLANCH; break;
    case 'q': *literalPtr = true; break;
    case 's': p->cflags &= ~(RX_NLSTOP | RX_NLANCH); break;
    case 't': p->cflags &= ~RX_EXPANDED; break;
    case 'w': p->cflags = (p->cflags | RX_NLANCH) & ~RX_NLSTOP; break;
    case 'x': p->cflags |= RX_EXPANDED; break;
    default: return false;
    }
    return true;
}

static void
ParseDirectors(Parser *p, bool *literalPtr)
{
    if (p->len >= 3 && p->pat[0] == '*' && p->pat[1] == '*'
	    && p->pat[2] == '*') {
	if (Peek(p, 3) == ':') {
	    p->advanced = true;
	} else if (Peek(p, 3) == '=') {
	    *literalPtr = true;
	} else {
	    Fail(p, KIV_REG_BADPAT);
	    return;
	}
	p->pos = 4;
	p->re->info |= KIV_REG_UNONPOSIX;
    }
    // The options need a letter after "(?", which distinguishes them from the groups (?:, (?= and
    // (?!. They are read only here, so the same text later in a pattern is an error raised by
    // ParseGroup.
    if (*literalPtr || !p->advanced || Peek(p) != '(' || Peek(p, 1) != '?'
	    || !((Peek(p, 2) >= 'a' && Peek(p, 2) <= 'z')
		|| (Peek(p, 2) >= 'A' && Peek(p, 2) <= 'Z'))) {
	return;
    }
    p->pos += 2;
    p->re->info |= KIV_REG_UNONPOSIX;
    while (More(p) && Peek(p) != ')') {
	if (!ApplyOption(p, p->pat[p->pos++], literalPtr)) {
	    Fail(p, KIV_REG_BADOPT);
	    return;
	}
    }
    if (!More(p)) {
	Fail(p, KIV_REG_BADOPT);
	return;
    }
    p->pos++;
}

static int
ParseLiteral(Parser *p)
{
    int head = -1, tail = -1, count = 0;

    while (More(p)) {
	// Each character goes through CharNode, so case folding still applies to literal text when
	// RX_NOCASE is set.
	tail = AppendChild(p, &head, tail, CharNode(p, p->pat[p->pos++]));
	count++;
    }
    if (count == 0) {
	return NewNode(p, N_EMPTY);
    }
    return (count == 1) ? head : NewNode(p, N_CAT, 0, head);
}

/*
 * Analysis of the tree: flags, preferences and NFA sizes, bottom up. Sizes
 * saturate at REG_MAX_STATES * 64 so that nested bounds cannot overflow.
 */

static int
SatSize(long long n)
{
    // The cap lies above REG_MAX_STATES, so a saturated size is still refused by NewNfa and is
    // never mistaken for one that fits.
    return (int) std::min(n, (long long) REG_MAX_STATES * 64);
}

static void Analyze(KivRegex *re, int node);

static void
AnalyzeList(KivRegex *re, RegNode *n)
{
    bool cat = n->op == N_CAT;
    long long size = 0;
    int count = 0;
    // A concatenation can match empty text only if all its children can, so it starts true; an
    // alternation needs just one such child and starts false.
    bool nullable = cat;
    int flags = 0, pref = PREF_NONE;

    for (int c = n->child; c >= 0; c = re->nodes.items[c].next) {
	Analyze(re, c);
	const RegNode &k = re->nodes.items[c];
	flags |= k.flags & (NODE_CAPS | NODE_BACKREF);
	bool kn = (k.flags & NODE_NULLABLE) != 0;
	nullable = cat ? (nullable && kn) : (nullable || kn);
	// A concatenation takes the preference of its first child that has one: "a*?b*" prefers the
	// shortest. An alternation always prefers the longest.
	if (pref == PREF_NONE) {
	    pref = k.pref;
	}
	size += k.size;
	count++;
    }
    n->flags |= flags | (nullable ? NODE_NULLABLE : 0);
    n->pref = (uint8_t) (cat ? pref : PREF_LONG);
    // An alternation of count branches needs count - 1 split states to choose among them, as Emit
    // builds them. A concatenation adds none.
    n->size = SatSize(size + (cat ? 0 : count - 1));
}

// Fills in the fields of a node from those of its children. The sizes are upper bounds on the
// states Emit will create, and NewNfa checks its limits against them before anything is built, so
// a change in Emit may need a matching change here.
static void
Analyze(KivRegex *re, int node)
{
    RegNode *n = &re->nodes.items[node];

    switch (n->op) {
    case N_EMPTY:
	n->flags |= NODE_NULLABLE;
	break;
    case N_SET:
	n->size = 1;
	break;
    case N_ASSERT:
	n->flags |= NODE_NULLABLE;
	n->size = 1;
	break;
    // A lookahead takes one state in the enclosing automaton, whatever its content, because its
    // child gets an automaton of its own in BuildAutomata. It consumes no text, hence nullable.
    case N_LOOK:
	Analyze(re, n->child);
	n = &re->nodes.items[node];
	n->flags |= NODE_NULLABLE;
	n->size = 1;
	break;
    case N_BACKREF: {
	// The group closed before the reference, so it lies earlier in the tree and has been analyzed
	// by now. Its size is needed because Emit writes out a copy of the group's pattern.
	const RegNode &g = re->nodes.items[re->groups.items[n->arg]];
	n->flags |= NODE_BACKREF | (g.flags & NODE_NULLABLE);
	n->size = g.size;
	break;
    }
    case N_CAP: {
	Analyze(re, n->child);
	n = &re->nodes.items[node];
	const RegNode &k = re->nodes.items[n->child];
	n->flags |= NODE_CAPS | (k.flags & (NODE_BACKREF | NODE_NULLABLE));
	n->pref = k.pref;
	n->size = k.size;
	break;
    }
    case N_REP: {
	Analyze(re, n->child);
	n = &re->nodes.items[node];
	const RegNode &k = re->nodes.items[n->child];
	n->flags |= k.flags & (NODE_CAPS | NODE_BACKREF);
	if (n->min == 0 || (k.flags & NODE_NULLABLE)) {
	    n->flags |= NODE_NULLABLE;
	}
	if (n->flags & NODE_EXACT) {
	    n->pref = k.pref;
	} else {
	    n->pref = n->arg ? PREF_SHORT : PREF_LONG;
	}
	// An unbounded repeat needs min copies plus the one in the loop. One more state per copy
	// covers the splits, and one the loop: for x{2,4} with x of size 1 this reserves 4 + 4 + 1 =
	// 9, while EmitRepeat uses 6.
	long long copies = (n->max < 0) ? n->min + 1 : n->max;
	n->size = SatSize(copies * k.size + copies + 1);
	break;
    }
    default:
	AnalyzeList(re, n);
	break;
    }
}

/*
 * Colors: the characters are partitioned into classes that no set of the
 * pattern tells apart (newline always gets a class of its own, and so do
 * word characters when word constraints are used), so that the DFA has one
 * transition per class.
 */

struct ColorWork {
    RegVec<uint32_t> bounds;		/* Sorted starts of the elementary
					 * intervals, then 0x10000. */
    RegVec<int> colorOf;		/* Color of each interval. */
    // Both vectors are indexed by color and grow as Refine creates colors. The stamp makes
    // clearing remap between sets unnecessary. CompactColors reuses remap for its own numbering.
    RegVec<int> remap;			/* Per color: its split for the set
					 * being applied. */
    RegVec<int> remapStamp;		/* Per color: set that set remap. */
};

// Finds the last bound not above ch. Bound 0 is always present, so the result is never negative
// for a character of the 16-bit range.
static int
IntervalOf(const ColorWork *w, uint32_t ch)
{
    return (int) (std::upper_bound(w->bounds.items, w->bounds.items
	    + w->bounds.count, ch) - w->bounds.items) - 1;
}

static void
CollectBounds(const KivRegex *re, const RegVec<Range> &extra, ColorWork *w)
{
    w->bounds.Push(0);
    w->bounds.Push(0x10000);
    for (int i = 0; i < re->ranges.count; i += 2) {
	w->bounds.Push(re->ranges.items[i]);
	// A range adds its start and the character after its end, because intervals are half open. The
	// sum is done in 32 bits, since a range ending at 0xFFFF gives 0x10000.
	w->bounds.Push((uint32_t) re->ranges.items[i + 1] + 1);
    }
    for (int i = 0; i < extra.count; i++) {
	w->bounds.Push(extra.items[i].lo);
	w->bounds.Push(extra.items[i].hi + 1);
    }
    std::sort(w->bounds.items, w->bounds.items + w->bounds.count);
    w->bounds.count = (int) (std::unique(w->bounds.items,
	    w->bounds.items + w->bounds.count) - w->bounds.items);
}

/* Splits every color partly covered by the ranges r[0..n). */

static void
Refine(ColorWork *w, const uint16_t *r16, const Range *r, int n, int stamp,
	int *ncolors)
{
    for (int i = 0; i < n; i++) {
	uint32_t lo = r16 ? r16[2 * i] : r[i].lo;
	uint32_t hi = r16 ? r16[2 * i + 1] : r[i].hi;
	int first = IntervalOf(w, lo), last = IntervalOf(w, hi);
	for (int iv = first; iv <= last; iv++) {
	    int c = w->colorOf.items[iv];
	    if (w->remapStamp.items[c] != stamp) {
		w->remapStamp.items[c] = stamp;
		w->remap.items[c] = (*ncolors)++;
		w->remap.Resize(*ncolors, 0);
		w->remapStamp.Resize(*ncolors, -1);
	    }
	    w->colorOf.items[iv] = w->remap.items[c];
	}
    }
}

/* Numbers the colors in use 0, 1, ... and returns how many there are. */

static int
CompactColors(ColorWork *w, int ncolors)
{
    w->remap.count = 0;
    w->remap.Resize(ncolors, -1);
    int used = 0;
    for (int iv = 0; iv < w->colorOf.count; iv++) {
	int &c = w->colorOf.items[iv];
	if (w->remap.items[c] < 0) {
	    w->remap.items[c] = used++;
	}
	c = w->remap.items[c];
    }
    return used;
}

// Builds a two-level table: the high byte of a character selects a page and the low byte an entry
// in it. Equal pages are stored once, which pays because long stretches of characters often share
// a color.
static void
BuildPages(KivRegex *re, const ColorWork *w)
{
    uint16_t page[256];
    int offsets[256];
    int iv = 0;

    for (int hi = 0; hi < 256; hi++) {
	for (int lo = 0; lo < 256; lo++) {
	    uint32_t ch = (uint32_t) (hi << 8 | lo);
	    // Characters are visited in increasing order, so iv only moves forward and no search is
	    // needed.
	    while (w->bounds.items[iv + 1] <= ch) {
		iv++;
	    }
	    page[lo] = (uint16_t) w->colorOf.items[iv];
	}
	offsets[hi] = -1;
	for (int off = 0; off < re->pagePool.count && offsets[hi] < 0;
		off += 256) {
	    if (memcmp(re->pagePool.items + off, page, sizeof(page)) == 0) {
		offsets[hi] = off;
	    }
	}
	if (offsets[hi] < 0) {
	    offsets[hi] = re->pagePool.count;
	    for (int lo = 0; lo < 256; lo++) {
		re->pagePool.Push(page[lo]);
	    }
	}
    }
    // The pointers are set only after the pool is complete, because a push may move it. Until then
    // pages are known by offset, and nothing may be added to the pool afterward.
    for (int hi = 0; hi < 256; hi++) {
	re->pages[hi] = re->pagePool.items + offsets[hi];
    }
}

/* Fills each set's color (single) or color bitmap. */

static void
SetColors(KivRegex *re, const ColorWork *w)
{
    re->setWords = (re->ncolors + 63) / 64;
    for (int s = 0; s < re->sets.count; s++) {
	RegSet *set = &re->sets.items[s];
	int off = re->setBits.count;
	re->setBits.Resize(off + re->setWords, 0);
	int count = 0, last = -1;
	for (int i = 0; i < set->n; i++) {
	    int first = IntervalOf(w, re->ranges.items[set->off + 2 * i]);
	    int end = IntervalOf(w, re->ranges.items[set->off + 2 * i + 1]);
	    for (int iv = first; iv <= end; iv++) {
		int c = w->colorOf.items[iv];
		uint64_t bit = (uint64_t) 1 << (c & 63);
		// Color c is bit c & 63 of word c >> 6: color 70 is bit 6 of word 1. Testing the bit first
		// makes count the number of distinct colors, not of intervals.
		if (!(re->setBits.items[off + (c >> 6)] & bit)) {
		    re->setBits.items[off + (c >> 6)] |= bit;
		    count++;
		    last = c;
		}
	    }
	}
	// A set of one color keeps just its number, and its bitmap space is given back. An empty set
	// has a count of 0 and keeps an all-zero bitmap.
	if (count == 1) {
	    set->single = last;
	    re->setBits.count = off;
	} else {
	    set->bits = off;
	}
    }
}

static int
BuildColors(KivRegex *re, bool usesWord)
{
    ColorWork w;
    RegVec<Range> extra;

    // Newline must stay the first item: the first Refine call below takes just this entry, and the
    // word ranges start at index 1.
    extra.Push({'\n', '\n'});
    if (usesWord) {
	const ClassRanges &t = Class(CC_WORD);
	for (int i = 0; i < t.count; i++) {
	    extra.Push({t.ranges[2 * i], t.ranges[2 * i + 1]});
	}
    }
    CollectBounds(re, extra, &w);
    w.colorOf.Resize(w.bounds.count - 1, 0);
    w.remap.Resize(1, 0);
    w.remapStamp.Resize(1, -1);
    int ncolors = 1;
    Refine(&w, NULL, extra.items, 1, 0, &ncolors);
    if (usesWord) {
	Refine(&w, NULL, extra.items + 1, extra.count - 1, 1, &ncolors);
    }
    // Stamps 0 and 1 belong to newline and the word characters, so the sets count from 2. Each set
    // is applied in turn, and afterward each one is a union of whole colors.
    for (int s = 0; s < re->sets.count; s++) {
	const RegSet &set = re->sets.items[s];
	Refine(&w, re->ranges.items + set.off, NULL, set.n, s + 2, &ncolors);
    }
    re->ncolors = CompactColors(&w, ncolors);
    int code = KIV_REG_OKAY;
    if (re->ncolors > REG_MAX_COLORS) {
	code = KIV_REG_ECOLORS;
    } else {
	BuildPages(re, &w);
	SetColors(re, &w);
	re->colorCtx.Resize(re->ncolors, CTX_OTHER);
	// Word characters were separated from the others above, so a color reached from any word
	// character contains nothing else and can be marked as a whole. Without word constraints no
	// color is marked CTX_WORD.
	for (int i = 1; usesWord && i < extra.count; i++) {
	    for (uint32_t ch = extra.items[i].lo; ch <= extra.items[i].hi; ch++) {
		re->colorCtx[RegColor(re, (Kiv_UniChar) ch)] = CTX_WORD;
	    }
	}
	re->colorCtx[RegColor(re, '\n')] = CTX_NL;
    }
    w.bounds.Free();
    w.colorOf.Free();
    w.remap.Free();
    w.remapStamp.Free();
    extra.Free();
    return code;
}

/*
 * Construction of NFAs from the tree, continuation style: each fragment is
 * built in front of the state that follows it. A reversed automaton reads
 * the text backward, so its concatenations are built in the other order;
 * constraints keep their meaning because they are decided from the
 * characters on both sides of a position, whatever the direction.
 */

static int
NewState(RegNfa *nfa, int op, int arg, int out, int out1 = -1)
{
    nfa->states.Push({(uint8_t) op, arg, out, out1});
    return nfa->states.count - 1;
}

static int Emit(KivRegex *re, RegNfa *nfa, int node, int next);

/* The list of nodes starting at first, in sequence, before next. */

static int
EmitSequence(KivRegex *re, RegNfa *nfa, int first, int next)
{
    RegVec<int> list;

    for (int c = first; c >= 0; c = re->nodes.items[c].next) {
	list.Push(c);
    }
    for (int i = 0; i < list.count; i++) {
	// The fragment built first lies nearest to next and is read last. A forward automaton
	// therefore starts from the last node of the list, and a reversed one from the first.
	int k = nfa->reverse ? i : list.count - 1 - i;
	next = Emit(re, nfa, list.items[k], next);
    }
    list.Free();
    return next;
}

// Builds child{lo,hi} in front of next. The optional part comes first and the lo required copies
// go in front of it. With both bounds 0 nothing is built and next itself is returned.
static int
EmitRepeat(KivRegex *re, RegNfa *nfa, int child, int lo, int hi, int next)
{
    int tail = next;

    if (hi < 0) {
	// The split is created before the body, which has to lead back to it, so its first exit is
	// filled in afterward. It is reached by index because Emit may have moved the states.
	int loop = NewState(nfa, S_SPLIT, 0, -1, next);
	int body = Emit(re, nfa, child, loop);
	nfa->states[loop].out = body;
	tail = loop;
    } else {
	// Optional copies are nested rather than chained: x{0,2} becomes (x(x)?)?. Each split leaves
	// straight to next, so no path runs through several splits in a row to skip the rest.
	for (int i = lo; i < hi; i++) {
	    int body = Emit(re, nfa, child, tail);
	    tail = NewState(nfa, S_SPLIT, 0, body, next);
	}
    }
    for (int i = 0; i < lo; i++) {
	tail = Emit(re, nfa, child, tail);
    }
    return tail;
}

static int
Emit(KivRegex *re, RegNfa *nfa, int node, int next)
{
    // Returns the entry state of the node's fragment, whose exits all lead to next. The fragment
    // may be next itself when nothing has to be built.
    const RegNode n = re->nodes.items[node];

    switch (n.op) {
    case N_EMPTY:
	return next;
    case N_SET:
	return NewState(nfa, S_SET, n.arg, next);
    case N_ASSERT:
	return NewState(nfa, S_ASSERT, n.arg, next);
    case N_LOOK:
	return NewState(nfa, S_LOOK, n.arg, next);
    case N_CAP:
	return Emit(re, nfa, n.child, next);
    case N_BACKREF:
	// A reference is built as another copy of its group's pattern, so the automaton accepts any
	// text the group could match, not just the text it captured. NODE_BACKREF marks the trees
	// where this matters.
	return Emit(re, nfa, re->groups.items[n.arg], next);
    case N_CAT:
	return EmitSequence(re, nfa, n.child, next);
    case N_ALT: {
	// The branches are built first, all leading to next, and then joined from the last to the
	// first by splits. Three branches give two splits, and the entry tries the first branch on its
	// first exit.
	RegVec<int> entries;
	for (int c = n.child; c >= 0; c = re->nodes.items[c].next) {
	    entries.Push(Emit(re, nfa, c, next));
	}
	int entry = entries.items[entries.count - 1];
	for (int i = entries.count - 2; i >= 0; i--) {
	    entry = NewState(nfa, S_SPLIT, 0, entries.items[i], entry);
	}
	entries.Free();
	return entry;
    }
    default:
	return EmitRepeat(re, nfa, n.child, n.min, n.max, next);
    }
}

/*
 * Starts an automaton of at most size states, or returns NULL when the
 * budget of the pattern does not allow it.
 */

static RegNfa *
NewNfa(KivRegex *re, int size, int dir)
{
    // There are two limits: one on a single automaton and one on the total charged to builtStates,
    // which KivRegCompile sets back to 0 when it succeeds. Automata built later thus have a fresh
    // budget.
    if (size > REG_MAX_STATES
	    || re->builtStates + size > 10 * REG_MAX_STATES) {
	return NULL;
    }
    re->builtStates += size + 1;
    RegNfa *nfa = new (Kiv_Alloc(sizeof(RegNfa))) RegNfa();
    nfa->reverse = dir;
    nfa->stamp = 0;
    // The accepting state is made first. Until FinishNfa runs, start holds its index, which the
    // builders pass as next.
    nfa->start = NewState(nfa, S_MATCH, 0, -1);
    return nfa;
}

// Sets the real entry, sizes mark to the final number of states and hands the automaton to
// re->nfas, from which KivRegFree releases it. No state may be added after this.
static int
FinishNfa(KivRegex *re, RegNfa *nfa, int entry)
{
    nfa->start = entry;
    nfa->mark.Resize(nfa->states.count, 0);
    re->nfas.Push(nfa);
    return re->nfas.count - 1;
}

int
KivRegBuildNodeNfa(KivRegex *re, int node, int dir)
{
    RegNfa *nfa = NewNfa(re, re->nodes.items[node].size, dir);

    if (nfa == NULL) {
	return -1;
    }
    return FinishNfa(re, nfa, Emit(re, nfa, node, nfa->start));
}

// Builds the automaton of the siblings that follow node in its list, not of node itself. For the
// last one the sequence is empty and the automaton accepts only empty text.
int
KivRegBuildRestNfa(KivRegex *re, int node, int dir)
{
    long long size = 0;

    for (int c = re->nodes.items[node].next; c >= 0; c = re->nodes.items[c].next) {
	size += re->nodes.items[c].size;
    }
    RegNfa *nfa = NewNfa(re, SatSize(size), dir);
    if (nfa == NULL) {
	return -1;
    }
    return FinishNfa(re, nfa,
	    EmitSequence(re, nfa, re->nodes.items[node].next, nfa->start));
}

// Like the automaton of the N_REP node, but with bounds chosen by the caller in place of its min
// and max. The size estimate is the one used in Analyze.
int
KivRegBuildRepNfa(KivRegex *re, int node, int lo, int hi, int dir)
{
    const RegNode &n = re->nodes.items[node];
    long long copies = (hi < 0) ? lo + 1 : hi;
    RegNfa *nfa = NewNfa(re,
	    SatSize(copies * re->nodes.items[n.child].size + copies + 1), dir);

    if (nfa == NULL) {
	return -1;
    }
    return FinishNfa(re, nfa,
	    EmitRepeat(re, nfa, n.child, lo, hi, nfa->start));
}

// Builds a reversed automaton of a list's children with a mark in front of each child that has a
// preference. Reading backward from the end, a mark is reached at a position when the children
// after that one can match the text from there to the end.
int
KivRegBuildSplitNfa(KivRegex *re, int node)
{
    long long size = 0;

    for (int c = re->nodes.items[node].child; c >= 0; c = re->nodes.items[c].next) {
	size += re->nodes.items[c].size + 1;
    }
    RegNfa *nfa = NewNfa(re, SatSize(size), 1);
    if (nfa == NULL) {
	return -1;
    }
    int next = nfa->start, mark = 0;
    for (int c = re->nodes.items[node].child; c >= 0; c = re->nodes.items[c].next) {
	next = Emit(re, nfa, c, next);
	// Marks are numbered from 0, left to right, among the children with a preference, and stop at
	// 64. Later such children get no mark.
	if (re->nodes.items[c].pref != PREF_NONE && mark < 64) {
	    next = NewState(nfa, S_MARK, mark++, next);
	}
    }
    nfa->dfa[0].masked = true;
    return FinishNfa(re, nfa, next);
}

/*
 * A pattern that can never match: no path from the start of its automaton
 * reaches the accepting state (an empty set blocks the way).
 */

static bool
CanReachMatch(const KivRegex *re, RegNfa *nfa)
{
    RegVec<int> stack;
    bool found = false;

    // Raising stamp makes all earlier marks stale at once, so mark is not cleared between walks.
    nfa->stamp++;
    stack.Push(nfa->start);
    while (stack.count > 0 && !found) {
	int s = stack.items[--stack.count];
	if (s < 0 || nfa->mark.items[s] == nfa->stamp) {
	    continue;
	}
	nfa->mark.items[s] = nfa->stamp;
	const NState &st = nfa->states.items[s];
	found = st.op == S_MATCH;
	if (st.op == S_SET && re->sets.items[st.arg].n == 0) {
	    continue;
	}
	stack.Push(st.out);
	stack.Push(st.out1);
    }
    stack.Free();
    return found;
}

// The object was made by placement new in memory from Kiv_Alloc, so its vectors are released one
// by one and the block goes back through Kiv_Free.
static void
FreeNfa(RegNfa *nfa)
{
    nfa->states.Free();
    nfa->mark.Free();
    nfa->work.Free();
    nfa->clos.Free();
    nfa->kbuf.Free();
    nfa->kold.Free();
    for (RegDfa &d : nfa->dfa) {
	d.states.Free();
	d.kernels.Free();
	d.trans.Free();
	d.masks.Free();
	d.table.Free();
    }
    Kiv_Free((char *) nfa);
}

// Releases the pattern with all its automata. It works on a partly built pattern too, as
// KivRegCompile calls it when parsing or building fails. The entries of pages point into pagePool
// and need no release of their own.
void
KivRegFree(KivRegex *re)
{
    for (int i = 0; i < re->nfas.count; i++) {
	FreeNfa(re->nfas.items[i]);
    }
    re->nfas.Free();
    re->nodes.Free();
    re->groups.Free();
    re->looks.Free();
    re->lookNfa.Free();
    re->sets.Free();
    re->ranges.Free();
    re->setHash.Free();
    re->pagePool.Free();
    re->colorCtx.Free();
    re->setBits.Free();
    re->subNfas.Free();
    re->capScratch.Free();
    Kiv_Free((char *) re);
}

/*
 * Parses the pattern into re (tree, groups, lookaheads, sets). Returns the
 * error code.
 */

static int
ParsePattern(Parser *p)
{
    bool literal = false;

    ParseDirectors(p, &literal);
    if (p->err == KIV_REG_OKAY) {
	p->re->root = literal ? ParseLiteral(p) : ParseAlt(p);
	if (p->err == KIV_REG_OKAY && More(p)) {
	    Fail(p, KIV_REG_EPAREN);
	}
    }
    // The flags are stored after parsing, so they include the changes made by embedded options.
    // The scratch vectors are released here whether or not parsing succeeded.
    p->re->cflags = p->cflags;
    p->closed.Free();
    p->sb.chars.Free();
    p->sb.classes.Free();
    return p->err;
}

/* Whether the tree begins with a constraint that holds only at the start. */

static bool
AnchoredAtStart(const KivRegex *re)
{
    const RegNode *n = &re->nodes.items[re->root];

    // Looks no deeper than the first child of a top-level concatenation, so "^a" is recognized
    // while "(^a)" gives false. The newline-sensitive A_BOL_NL is left out because it can also
    // hold after a newline inside the text.
    if (n->op == N_CAT) {
	n = &re->nodes.items[n->child];
    }
    return n->op == N_ASSERT && (n->arg == A_BOL || n->arg == A_BOS);
}

/* Analyzes the tree, colors the sets and builds the automata. */

static int
BuildAutomata(KivRegex *re, bool usesWord)
{
    // The analysis must come first, because the automata are built against the node sizes it
    // computes.
    Analyze(re, re->root);
    re->anchoredStart = AnchoredAtStart(re);
    const RegNode &root = re->nodes.items[re->root];
    if (root.flags & NODE_NULLABLE) {
	re->info |= KIV_REG_UEMPTYMATCH;
    }
    if (root.pref == PREF_SHORT) {
	re->info |= KIV_REG_USHORTEST;
    }
    int code = BuildColors(re, usesWord);
    if (code != KIV_REG_OKAY) {
	return code;
    }
    // The main automaton reads forward, and each lookahead gets a forward one at its index in
    // looks. The first one that does not fit stops the loop and fails the compilation with
    // KIV_REG_ETOOBIG.
    re->mainNfa = KivRegBuildNodeNfa(re, re->root, 0);
    for (int i = 0; i < re->looks.count && re->mainNfa >= 0; i++) {
	int nfa = KivRegBuildNodeNfa(re, re->nodes.items[re->looks.items[i]].child,
		0);
	if (nfa < 0) {
	    re->mainNfa = -1;
	}
	re->lookNfa.Push(nfa);
    }
    if (re->mainNfa < 0) {
	return KIV_REG_ETOOBIG;
    }
    if (!CanReachMatch(re, re->nfas.items[re->mainNfa])) {
	re->info |= KIV_REG_UIMPOSSIBLE;
    }
    return KIV_REG_OKAY;
}

// On success the caller owns *rePtr and releases it with KivRegFree. On failure *rePtr is NULL and
// everything allocated has been released.
int
KivRegCompile(const Kiv_UniChar *pattern, int length, int flags,
	KivRegex **rePtr)
{
    *rePtr = NULL;
    if ((flags & RX_ADVANCED) == 0 || length < 0) {
	return KIV_REG_INVARG;
    }
    KivRegex *re = new (Kiv_Alloc(sizeof(KivRegex))) KivRegex();
    // Index 0 of groups is a filler, as in closed below, so that group n is found at index n.
    // ParseGroup numbers groups from 1.
    re->groups.Push(-1);
    Parser p;
    p.re = re;
    p.pat = pattern;
    p.len = length;
    p.pos = 0;
    p.cflags = flags;
    p.advanced = (flags & 2) != 0;
    p.err = KIV_REG_OKAY;
    p.depth = 0;
    p.lookDepth = 0;
    p.usesWord = false;
    p.closed.Push(0);
    int code = ParsePattern(&p);
    if (code == KIV_REG_OKAY) {
	code = BuildAutomata(re, p.usesWord);
    }
    if (code != KIV_REG_OKAY) {
	KivRegFree(re);
	return code;
    }
    re->builtStates = 0;
    *rePtr = re;
    return KIV_REG_OKAY;
}

/*
 * Names and messages of the result codes.
 */

struct RegCodeText {
    int code;				/* The code. */
    const char *name;			/* Its name. */
    const char *message;		/* Its message. */
};

static const RegCodeText codeTexts[] = {
    {KIV_REG_OKAY, "REG_OKAY", "no errors detected"},
    {KIV_REG_NOMATCH, "REG_NOMATCH", "failed to match"},
    {KIV_REG_BADPAT, "REG_BADPAT", "invalid regexp (reg version 0.8)"},
    {KIV_REG_ECOLLATE, "REG_ECOLLATE", "invalid collating element"},
    {KIV_REG_ECTYPE, "REG_ECTYPE", "invalid character class"},
    {KIV_REG_EESCAPE, "REG_EESCAPE", "invalid escape \\ sequence"},
    {KIV_REG_ESUBREG, "REG_ESUBREG", "invalid backreference number"},
    {KIV_REG_EBRACK, "REG_EBRACK", "brackets [] not balanced"},
    {KIV_REG_EPAREN, "REG_EPAREN", "parentheses () not balanced"},
    {KIV_REG_EBRACE, "REG_EBRACE", "braces {} not balanced"},
    {KIV_REG_BADBR, "REG_BADBR", "invalid repetition count(s)"},
    {KIV_REG_ERANGE, "REG_ERANGE", "invalid character range"},
    {KIV_REG_ESPACE, "REG_ESPACE", "out of memory"},
    {KIV_REG_BADRPT, "REG_BADRPT", "quantifier operand invalid"},
    {KIV_REG_ASSERT, "REG_ASSERT", "\"can't happen\" -- you found a bug"},
    {KIV_REG_INVARG, "REG_INVARG", "invalid argument to regex function"},
    {KIV_REG_MIXED, "REG_MIXED",
	    "character widths of regex and string differ"},
    {KIV_REG_BADOPT, "REG_BADOPT", "invalid embedded option"},
    {KIV_REG_ETOOBIG, "REG_ETOOBIG", "nfa has too many states"},
    {KIV_REG_ECOLORS, "REG_ECOLORS", "too many colors"},
};

// A linear search, so the order of the table does not matter. It returns NULL for an unlisted
// code, and both callers then supply a substitute.
static const RegCodeText *
FindCode(int code)
{
    for (const RegCodeText &t : codeTexts) {
	if (t.code == code) {
	    return &t;
	}
    }
    return NULL;
}

const char *
KivRegErrorMessage(int code)
{
    const RegCodeText *t = FindCode(code);

    return t ? t->message : "oops";
}

/* buf must hold 16 bytes; it receives the name of an unknown code. */

const char *
KivRegErrorName(int code, char *buf)
{
    const RegCodeText *t = FindCode(code);

    if (t != NULL) {
	return t->name;
    }
    // The longest result is "REG_" with ten digits and the terminating NUL, 15 bytes in all. A
    // negative code prints as its unsigned value. For a listed code buf is left untouched and a
    // static string is returned.
    snprintf(buf, 16, "REG_%u", (unsigned) code);
    return buf;
}
