/*
 * kivRegEngine.h --
 *
 *	The regular-expression engine: compiles a pattern of 16-bit characters
 *	(extended syntax with the advanced extensions) into automata and finds
 *	the leftmost match in a text, longest or shortest as the pattern's
 *	quantifiers prefer, with the boundaries of every subexpression.
 *
 *	The engine is in two units. kivRegEngine.cpp parses the pattern into a
 *	tree, partitions the characters into colors and builds NFAs from the
 *	tree; kivRegEngineExec.cpp runs them: a lazily built DFA over sets of
 *	NFA states answers "is there a match and where may it be", an NFA
 *	simulation that tracks where each thread started fixes the leftmost
 *	start and the end of the match, and a dissection of the tree assigns
 *	the subexpressions. Only patterns with back references backtrack, and
 *	that within a step limit. The records below are shared by the two
 *	units; everything outside the engine sees only KivRegex and the
 *	functions at the end.
 */

#ifndef KIV_REG_ENGINE_H
#define KIV_REG_ENGINE_H

#include "kivInt.h"

#include <stdint.h>

/*
 * Result codes of compilation and execution. The layer above names them
 * and gives their messages through KivRegErrorName / KivRegErrorMessage.
 */

enum {
    KIV_REG_OKAY = 0,
    KIV_REG_NOMATCH = 1,
    KIV_REG_BADPAT = 2,
    KIV_REG_ECOLLATE = 3,
    KIV_REG_ECTYPE = 4,
    KIV_REG_EESCAPE = 5,
    KIV_REG_ESUBREG = 6,
    KIV_REG_EBRACK = 7,
    KIV_REG_EPAREN = 8,
    KIV_REG_EBRACE = 9,
    KIV_REG_BADBR = 10,
    KIV_REG_ERANGE = 11,
    KIV_REG_ESPACE = 12,
    KIV_REG_BADRPT = 13,
    KIV_REG_ASSERT = 15,
    KIV_REG_INVARG = 16,
    KIV_REG_MIXED = 17,
    KIV_REG_BADOPT = 18,
    KIV_REG_ETOOBIG = 19,
    KIV_REG_ECOLORS = 20
};

/*
 * Information flags: what the pattern uses, as `regexp -about` lists them.
 * Independent bits, any combination.
 */

#define KIV_REG_UBACKREF	0x1	/* back references */
#define KIV_REG_ULOOKAHEAD	0x2	/* lookahead constraints */
#define KIV_REG_UBOUNDS		0x4	/* {m,n} bounds */
#define KIV_REG_UBRACES		0x8	/* a "{" taken literally */
#define KIV_REG_UBSALNUM	0x10	/* backslash before an alphanumeric */
#define KIV_REG_UPBOTCH		0x20	/* unmatched ")" taken literally */
#define KIV_REG_UBBS		0x40	/* backslash inside brackets */
#define KIV_REG_UNONPOSIX	0x80	/* beyond the POSIX syntax */
#define KIV_REG_UUNSPEC		0x100	/* POSIX leaves the meaning open */
#define KIV_REG_UUNPORT		0x200	/* not portable */
#define KIV_REG_ULOCALE		0x400	/* depends on the character classes */
#define KIV_REG_UEMPTYMATCH	0x800	/* can match the empty string */
#define KIV_REG_UIMPOSSIBLE	0x1000	/* can never match */
#define KIV_REG_USHORTEST	0x2000	/* prefers the shortest match */

/*
 * Limits that keep compilation and matching bounded in memory and time.
 */

#define REG_MAX_STATES		250000	/* NFA states of one automaton; the
					 * sub-automata built for one pattern
					 * during matching share ten times
					 * as many */
#define REG_MAX_COLORS		8192	/* character classes told apart */
#define REG_MAX_DEPTH		500	/* nesting of parentheses */
#define REG_DUPMAX		255	/* largest bound in {m,n} */
#define REG_DFA_BYTES		(1 << 20) /* cache of one DFA before a flush */
#define REG_MAX_STEPS		5000000	/* backtracking steps of one match */
#define REG_MAX_BT_DEPTH	2000	/* nesting of the backtracking matcher */

/*
 * RegVec --
 *
 *	A growable array of plain records on the library allocator. Elements
 *	are copied bytewise; the owner calls Free.
 */

template <typename T>
struct RegVec {
    T *items = nullptr;			/* The elements, or NULL. */
    int count = 0;			/* Elements in use. */
    int space = 0;			/* Elements allocated. */

    void Reserve(int need) {
	if (need > space) {
	    int n = (space > 0) ? space : 8;
	    while (n < need) {
		n *= 2;
	    }
	    items = (T *) Kiv_Realloc((char *) items,
		    (unsigned) ((size_t) n * sizeof(T)));
	    space = n;
	}
    }
    void Push(const T &value) {
	Reserve(count + 1);
	items[count++] = value;
    }
    void Resize(int n, const T &fill) {
	Reserve(n);
	for (int i = count; i < n; i++) {
	    items[i] = fill;
	}
	count = n;
    }
    T &operator[](int i) {
	KivAssert(i >= 0 && i < count);
	return items[i];
    }
    void Free() {
	Kiv_Free((char *) items);
	items = nullptr;
	count = space = 0;
    }
};

/*
 * The pattern tree. Concatenations and alternations keep their operands as
 * a list of children (child, then next), so the depth of the tree is the
 * nesting of parentheses, not the length of the pattern.
 */

enum RegNodeOp : uint8_t {
    N_EMPTY,				/* matches the empty string */
    N_SET,				/* one character of set arg */
    N_CAT,				/* the children in sequence */
    N_ALT,				/* one of the children */
    N_REP,				/* child repeated min..max times */
    N_CAP,				/* capturing group arg around child */
    N_BACKREF,				/* the text group arg matched */
    N_ASSERT,				/* constraint kind arg (A_*) */
    N_LOOK				/* lookahead arg (negative if min) */
};

/* Preferences of a node: the whole match and submatch rules use them. */
#define PREF_NONE	0
#define PREF_LONG	1
#define PREF_SHORT	2

/*
 * RegNode.flags: NODE_CAPS (a capturing group is inside, itself
 * included), NODE_BACKREF (a back reference is inside), NODE_NULLABLE (can
 * match the empty string), NODE_EXACT (a repetition written {m}, which keeps
 * its operand's preference). Any combination.
 */

#define NODE_CAPS	0x1
#define NODE_BACKREF	0x2
#define NODE_NULLABLE	0x4
#define NODE_EXACT	0x8

/*
 * RegNode --
 *
 *	One node of the pattern tree, with the sub-automata built from it
 *	during execution (forward and reversed), cached for later matches.
 */

struct RegNode {
    uint8_t op;				/* RegNodeOp. */
    uint8_t pref;			/* PREF_* of the node. */
    uint8_t flags;			/* NODE_* bits. */
    int arg;				/* Set, group, constraint or lookahead
					 * index, by op. */
    int min, max;			/* N_REP bounds (max -1: unbounded);
					 * N_LOOK: min 1 when negative. */
    int child;				/* First child, or -1. */
    int next;				/* Next sibling, or -1. */
    int size;				/* NFA states its automaton needs. */
    int nfa[2];				/* Sub-automaton of the node (forward,
					 * reversed), or -1 until built. */
    int restNfa[2];			/* Sub-automaton of the siblings after
					 * the node, or -1 until built. */
    int splitNfa;			/* N_CAT: its split automaton, or -1
					 * until built. */
};

/* Constraint kinds (N_ASSERT and S_ASSERT). */
enum {
    A_BOL,				/* ^ */
    A_BOL_NL,				/* ^ that also matches after newline */
    A_EOL,				/* $ */
    A_EOL_NL,				/* $ that also matches before newline */
    A_BOS,				/* \A */
    A_EOS,				/* \Z */
    A_WORD_START,			/* \m */
    A_WORD_END,				/* \M */
    A_WORD_BOUND,			/* \y */
    A_NOT_BOUND				/* \Y */
};

/*
 * Contexts around a position: what the character on one side is. The
 * constraints are decided from the contexts on both sides.
 */

#define CTX_OTHER	0
#define CTX_WORD	1
#define CTX_NL		2
#define CTX_EDGE	3

/*
 * RegSet --
 *
 *	A character set: sorted, disjoint ranges in RegexRec.ranges, and after
 *	coloring the colors it covers.
 */

struct RegSet {
    int off;				/* First range (index of its low end). */
    int n;				/* Number of ranges. */
    int single;				/* The only color covered, or -1. */
    int bits;				/* Offset of its color bitmap in
					 * setBits (words), when single < 0. */
};

/*
 * NFA states. S_SET consumes one character of set arg and goes to out;
 * S_EPS goes to out; S_SPLIT to out and out1; S_ASSERT to out when
 * constraint arg holds; S_LOOK to out when lookahead arg holds; S_MATCH
 * accepts; S_MARK goes to out and reports mark arg (0 to 63) to the scan
 * that passes it (only in the split automata of concatenations).
 */

enum RegStateOp : uint8_t {
    S_SET, S_EPS, S_SPLIT, S_ASSERT, S_LOOK, S_MATCH, S_MARK
};

struct NState {
    uint8_t op;				/* RegStateOp. */
    int arg;				/* Set, constraint or lookahead. */
    int out;				/* Next state. */
    int out1;				/* Second next state of S_SPLIT. */
};

/*
 * DState --
 *
 *	A DFA state: a sorted set of NFA states reached after consuming a
 *	character (not yet closed over empty transitions), and the context
 *	of that character. Its transitions are the row of RegDfa.trans at
 *	its index times the number of colors; they and its acceptance at the
 *	edges are filled on demand.
 */

struct DState {
    int kernel;				/* Offset of the set in kernels. */
    int klen;				/* Its size. */
    uint8_t ctx;			/* CTX_* of the consumed character. */
    int8_t accEnd[4];			/* Accepts at the text's edge, by the
					 * context beyond it; -1 unknown. */
};

/*
 * A transition: the offset of the next state's row in RegDfa.trans (its
 * index times the number of colors) shifted left by DFA_NEXT_SHIFT, with
 * DFA_ACCEPT when the position before the character accepts and
 * DFA_EMPTY when the next state's set is empty (dead for an anchored
 * DFA, no thread in progress for an unanchored one). Any combination of
 * the two bits; -1 is a transition not yet computed.
 */

#define DFA_ACCEPT	0x1
#define DFA_EMPTY	0x2
#define DFA_NEXT_SHIFT	2

/*
 * RegDfa --
 *
 *	The lazily built DFA of one NFA. Rows have one transition per color,
 *	filled on demand; the DFA of a split automaton also keeps the marks
 *	each transition passes. The whole cache is dropped when it outgrows
 *	REG_DFA_BYTES.
 */

struct RegDfa {
    RegVec<DState> states;		/* The states. */
    RegVec<int> kernels;		/* Their NFA-state sets. */
    RegVec<int> trans;			/* Rows of transitions, one per
					 * color. */
    RegVec<int> table;			/* Hash table of states (-1 empty). */
    bool masked = false;		/* Keeps masks: its automaton has
					 * S_MARK states. */
    RegVec<uint64_t> masks;		/* When masked: the marks of each
					 * transition, by its index in trans. */
    int init[4] = {-1, -1, -1, -1};	/* Row of the initial state by the
					 * context before the first
					 * character; -1 unknown. */
};

/*
 * RegNfa --
 *
 *	An automaton built from (part of) the tree, forward or reversed, with
 *	its DFAs: anchored, and for the whole pattern also unanchored (a new
 *	thread starts at every position).
 */

struct RegNfa {
    RegVec<NState> states;		/* The states. */
    int start;				/* Entry state. */
    int reverse;			/* 1: reads the text backward. */
    RegDfa dfa[2];			/* Anchored and unanchored DFAs. */
    RegVec<int> mark;			/* Scratch: visit stamps by state. */
    int stamp;				/* Current stamp. */
    RegVec<int> work;			/* Scratch: states still to visit. */
    RegVec<int> clos;			/* Scratch: consuming states of a
					 * closure. */
    RegVec<int> kbuf;			/* Scratch: a kernel being built. */
    RegVec<int> kold;			/* Scratch: copy of a kernel. */
    uint64_t closMask;			/* Scratch: marks the last closure
					 * passed, one bit each. */
};

/*
 * SubNfaKey --
 *
 *	An automaton built for the repetition remainders of the dissection:
 *	the child of node repeated lo..hi times, in one direction.
 */

struct SubNfaKey {
    int node;				/* The N_REP node. */
    int lo, hi;				/* Bounds (hi -1: unbounded). */
    int dir;				/* 0 forward, 1 reversed. */
    int nfa;				/* Index in RegexRec.nfas. */
};

/*
 * KivRegex --
 *
 *	A compiled pattern: the tree, the sets and their colors, the automata
 *	of the whole pattern and of its lookahead constraints, and those built
 *	during matching.
 */

struct KivRegex {
    int nsub;				/* Capturing groups. */
    int info;				/* KIV_REG_U* bits. */
    int cflags;				/* Compile flags after embedded
					 * options (RX_NOCASE etc.). */
    RegVec<RegNode> nodes;		/* The tree. */
    int root;				/* Its root node. */
    bool anchoredStart;			/* A match can start only at the
					 * text's start: the pattern begins
					 * with ^ (without RX_NLANCH) or \A. */
    RegVec<int> groups;			/* Node of each group (1-based; 0
					 * unused). */
    RegVec<int> looks;			/* N_LOOK node of each lookahead. */
    RegVec<int> lookNfa;		/* Forward automaton of each lookahead. */
    RegVec<RegSet> sets;		/* Character sets. */
    RegVec<uint16_t> ranges;		/* Their ranges (low, high pairs). */
    RegVec<int> setHash;		/* Hash table of sets (-1 empty). */
    int ncolors;			/* Colors in use. */
    uint16_t *pages[256];		/* Color of each character, by its
					 * high byte; pages are shared. */
    RegVec<uint16_t> pagePool;		/* Storage of the distinct pages. */
    RegVec<uint8_t> colorCtx;		/* CTX_* of each color. */
    RegVec<uint64_t> setBits;		/* Color bitmaps of the sets. */
    int setWords;			/* Words in one bitmap. */
    RegVec<RegNfa *> nfas;		/* Every automaton built. */
    int mainNfa;			/* Forward automaton of the pattern. */
    int builtStates;			/* States of the automata built during
					 * matching, against the budget. */
    RegVec<SubNfaKey> subNfas;		/* Repetition remainders built. */
    RegVec<int> capScratch;		/* Storage of the group bounds of an
					 * execution, kept for the next. */
    long lastSteps;			/* Work of the last execution: DFA
					 * steps, NFA threads stepped and
					 * backtracking steps. */
};

/*
 * Building automata (kivRegEngine.cpp), used by the matcher for the parts
 * of the tree it dissects. The split automaton of a concatenation reads
 * its children backward and passes mark j at the boundary after the j-th
 * child with a preference (the first 64 such children), so that one
 * backward scan tells, at every position, which of those children can be
 * followed by the rest of the concatenation from there. Each returns the
 * index of the new automaton in re->nfas, or -1 when the budget of
 * REG_MAX_STATES is spent.
 */

int		KivRegBuildNodeNfa(KivRegex *re, int node, int dir);
int		KivRegBuildRestNfa(KivRegex *re, int node, int dir);
int		KivRegBuildRepNfa(KivRegex *re, int node, int lo, int hi,
		    int dir);
int		KivRegBuildSplitNfa(KivRegex *re, int node);

static inline int
RegColor(const KivRegex *re, Kiv_UniChar ch)
{
    return re->pages[ch >> 8][ch & 0xff];
}

static inline bool
RegSetHasColor(const KivRegex *re, int set, int color)
{
    const RegSet &s = re->sets.items[set];

    if (s.single >= 0) {
	return s.single == color;
    }
    return (re->setBits.items[s.bits + (color >> 6)] >> (color & 63)) & 1;
}

/*
 * The interface of the engine.
 *
 * KivRegCompile compiles length characters of pattern with the RX_* compile
 * flags; it returns KIV_REG_OKAY and the compiled form in *rePtr, or an
 * error code. KivRegExecute searches length characters of text (RX_NOTBOL
 * in eflags: its start is not a line start) and fills nmatch pairs of
 * matches (whole match first, then each group; -1 -1 for groups that did
 * not take part); it returns KIV_REG_OKAY, KIV_REG_NOMATCH or an error, and
 * in *extendPtr the position up to which the text decided the outcome.
 */

int		KivRegCompile(const Kiv_UniChar *pattern, int length,
		    int flags, KivRegex **rePtr);
int		KivRegExecute(KivRegex *re, const Kiv_UniChar *text,
		    int length, int nmatch, Kiv_RegExpIndices *matches,
		    int eflags, long *extendPtr);
void		KivRegFree(KivRegex *re);
const char *	KivRegErrorMessage(int code);
const char *	KivRegErrorName(int code, char *buf);

#endif /* KIV_REG_ENGINE_H */
