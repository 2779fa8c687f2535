/*
 * kivRegEngineExec.cpp --
 *
 *	The matching half of the regular-expression engine. A search runs in
 *	three steps:
 *
 *	1. The unanchored DFA of the pattern reads the text until some match
 *	   ends; no end means no match. It also notes the last position before
 *	   that where no partial match was in progress: no match starts
 *	   earlier. A pattern that can match only at the text's start skips
 *	   this step.
 *	2. From there each position up to that first end is tried in turn as
 *	   the start of the anchored DFA, whose accepting positions give the
 *	   longest (or, when the pattern prefers it, shortest) end from it;
 *	   the first start that matches is the leftmost. Should these tries
 *	   cost several times the text's length, an NFA simulation in which
 *	   every thread remembers where it started, and two threads in one
 *	   state keep the earlier start, finds the same span in linear time.
 *	3. The tree is dissected over that span: for a concatenation the
 *	   split point is chosen by the preference of the earlier part among
 *	   those after which the rest can still match (found with a reversed
 *	   DFA), for an alternation the first branch that matches the span,
 *	   for a repetition each iteration in turn; the groups take the spans
 *	   of their nodes, those inside a repetition the last iteration's.
 *
 *	Every automaton runs through a lazily built DFA whose states are sets
 *	of NFA states, so the cost is linear in the text for a fixed pattern.
 *	Patterns with back references are matched with the DFA standing in
 *	for the reference (the referenced group's language), and each
 *	candidate span is verified by a backtracking matcher that works on
 *	the tree, bounded in steps and depth.
 */

#include "kivRegEngine.h"

#include <algorithm>

/*
 * Exec --
 *
 *	The state of one execution.
 */

struct Exec {
    KivRegex *re;			/* The pattern. */
    const Kiv_UniChar *text;		/* The text. */
    int len;				/* Its length. */
    int leftEdge;			/* Context before the text: CTX_EDGE,
					 * or CTX_OTHER with RX_NOTBOL. */
    int code;				/* Error met while matching, or
					 * KIV_REG_OKAY. */
    RegVec<int> caps;			/* Start, end of each group. */
    long steps;				/* Work done by the backtracking
					 * matcher. */
    int depth;				/* Its nesting. */
    int btEnd;				/* End of the span it verifies. */
    RegVec<uint8_t *> lookMarks;	/* Per lookahead: whether it holds at
					 * each position, once computed for
					 * the whole text; else NULL. */
    RegVec<long> lookWork;		/* Per lookahead: work spent on
					 * evaluating it position by
					 * position. */
};

static inline int
CtxOfChar(const Exec *x, Kiv_UniChar ch)
{
    return x->re->colorCtx.items[RegColor(x->re, ch)];
}

static inline int
CtxLeft(const Exec *x, int pos)
{
    return (pos == 0) ? x->leftEdge : CtxOfChar(x, x->text[pos - 1]);
}

static inline int
CtxRight(const Exec *x, int pos)
{
    return (pos == x->len) ? CTX_EDGE : CtxOfChar(x, x->text[pos]);
}

static bool
AssertHolds(int kind, int l, int r)
{
    switch (kind) {
    case A_BOL: case A_BOS:	return l == CTX_EDGE;
    case A_BOL_NL:		return l == CTX_EDGE || l == CTX_NL;
    case A_EOL: case A_EOS:	return r == CTX_EDGE;
    case A_EOL_NL:		return r == CTX_EDGE || r == CTX_NL;
    case A_WORD_START:		return l != CTX_WORD && r == CTX_WORD;
    case A_WORD_END:		return l == CTX_WORD && r != CTX_WORD;
    case A_WORD_BOUND:		return (l == CTX_WORD) != (r == CTX_WORD);
    default:			return (l == CTX_WORD) == (r == CTX_WORD);
    }
}

/*
 * ScanOut --
 *
 *	What one DFA scan found: its first and last accepting positions.
 */

struct ScanOut {
    int first;				/* First accepting position, or -1. */
    int last;				/* Last accepting position, or -1. */
};

static ScanOut DfaScan(Exec *x, int nfaIndex, int which, int from, int limit,
	uint8_t *marks, bool stopAtFirst);

static int NodeNfa(Exec *x, int node, int dir);
static uint8_t *NewMarks(int n);

/*
 * Whether lookahead constraint look holds at pos. It is evaluated at the
 * position by its DFA until that has cost several times the text's
 * length; then one backward pass of its reversed automaton (starting at
 * every position) tells for all positions at once, so the total stays
 * linear.
 */

static bool
LookHolds(Exec *x, int look, int pos)
{
    int node = x->re->looks.items[look];
    bool negative = x->re->nodes.items[node].min != 0;
    uint8_t *marks = x->lookMarks.items[look];

    if (marks == NULL && x->lookWork.items[look] > 4L * x->len + 1000) {
	int nfa = NodeNfa(x, x->re->nodes.items[node].child, 1);
	if (nfa >= 0) {
	    marks = NewMarks(x->len + 1);
	    DfaScan(x, nfa, 1, x->len, 0, marks, false);
	    x->lookMarks.items[look] = marks;
	}
    }
    if (marks != NULL) {
	return (marks[pos] != 0) != negative;
    }
    long before = x->steps;
    ScanOut r = DfaScan(x, x->re->lookNfa.items[look], 0, pos, x->len, NULL,
	    true);
    x->lookWork.items[look] += x->steps - before + 1;
    return (r.first >= 0) != negative;
}

/*
 * Stamps of visited states; they wrap around without confusing old marks.
 */

static int
NextStamp(RegNfa *nfa)
{
    if (nfa->stamp == 0x7FFFFFFF) {
	for (int i = 0; i < nfa->mark.count; i++) {
	    nfa->mark.items[i] = 0;
	}
	nfa->stamp = 0;
    }
    return ++nfa->stamp;
}

/*
 * Closes the states in nfa->work over the empty transitions whose
 * constraints hold between contexts l and r at pos. The consuming states
 * reached go to nfa->clos and the marks passed to nfa->closMask. Returns
 * whether the accepting state was reached; *lookPtr is set when a
 * lookahead was consulted (the outcome then depends on the position, not
 * only on the contexts).
 */

static bool
Closure(Exec *x, RegNfa *nfa, int l, int r, int pos, bool *lookPtr)
{
    int stamp = NextStamp(nfa);
    bool accept = false;

    nfa->clos.count = 0;
    nfa->closMask = 0;
    while (nfa->work.count > 0) {
	int s = nfa->work.items[--nfa->work.count];
	if (nfa->mark.items[s] == stamp) {
	    continue;
	}
	nfa->mark.items[s] = stamp;
	const NState &st = nfa->states.items[s];
	switch (st.op) {
	case S_SET:
	    nfa->clos.Push(s);
	    break;
	case S_MATCH:
	    accept = true;
	    break;
	case S_SPLIT:
	    nfa->work.Push(st.out1);
	    nfa->work.Push(st.out);
	    break;
	case S_ASSERT:
	    if (AssertHolds(st.arg, l, r)) {
		nfa->work.Push(st.out);
	    }
	    break;
	case S_LOOK:
	    *lookPtr = true;
	    if (LookHolds(x, st.arg, pos)) {
		nfa->work.Push(st.out);
	    }
	    break;
	case S_MARK:
	    nfa->closMask |= (uint64_t) 1 << st.arg;
	    nfa->work.Push(st.out);
	    break;
	default:
	    nfa->work.Push(st.out);
	    break;
	}
    }
    return accept;
}

/*
 * The DFA cache.
 */

static unsigned
HashKernel(const int *kernel, int klen, int ctx)
{
    unsigned h = 2166136261u ^ (unsigned) ctx;

    for (int i = 0; i < klen; i++) {
	h = (h ^ (unsigned) kernel[i]) * 16777619u;
    }
    return h;
}

static void
RehashDfa(RegDfa *d)
{
    int size = d->table.count ? d->table.count * 2 : 64;

    d->table.count = 0;
    d->table.Resize(size, -1);
    for (int i = 0; i < d->states.count; i++) {
	const DState &st = d->states.items[i];
	unsigned h = HashKernel(d->kernels.items + st.kernel, st.klen, st.ctx);
	int slot = (int) (h & (unsigned) (size - 1));
	while (d->table.items[slot] >= 0) {
	    slot = (slot + 1) & (size - 1);
	}
	d->table.items[slot] = i;
    }
}

/* Drops the whole cache when it has outgrown its budget. */

static bool
DfaMakeRoom(RegDfa *d)
{
    size_t bytes = (size_t) d->kernels.count * sizeof(int)
	    + (size_t) d->trans.count * sizeof(int)
	    + (size_t) d->masks.count * sizeof(uint64_t)
	    + (size_t) d->states.count * sizeof(DState);

    if (bytes < REG_DFA_BYTES) {
	return false;
    }
    d->states.count = 0;
    d->kernels.count = 0;
    d->trans.count = 0;
    d->masks.count = 0;
    d->table.count = 0;
    d->table.Resize(64, -1);
    for (int &s : d->init) {
	s = -1;
    }
    return true;
}

static int
InternState(RegDfa *d, int ncolors, const int *kernel, int klen, int ctx)
{
    if (2 * (d->states.count + 1) > d->table.count) {
	RehashDfa(d);
    }
    int mask = d->table.count - 1;
    int slot = (int) (HashKernel(kernel, klen, ctx) & (unsigned) mask);
    while (d->table.items[slot] >= 0) {
	const DState &st = d->states.items[d->table.items[slot]];
	if (st.ctx == ctx && st.klen == klen && (klen == 0 || memcmp(
		d->kernels.items + st.kernel, kernel,
		(size_t) klen * sizeof(int)) == 0)) {
	    return d->table.items[slot];
	}
	slot = (slot + 1) & mask;
    }
    DState st;
    st.kernel = d->kernels.count;
    st.klen = klen;
    st.ctx = (uint8_t) ctx;
    for (int8_t &a : st.accEnd) {
	a = -1;
    }
    for (int i = 0; i < klen; i++) {
	d->kernels.Push(kernel[i]);
    }
    d->trans.Resize(d->trans.count + ncolors, -1);
    if (d->masked) {
	d->masks.Resize(d->trans.count, 0);
    }
    d->table.items[slot] = d->states.count;
    d->states.Push(st);
    return d->states.count - 1;
}

/* The row of the state a scan starts in, after a character of context ctx. */

static int
InitialState(Exec *x, RegNfa *nfa, int which, int ctx)
{
    RegDfa *d = &nfa->dfa[which];

    if (d->init[ctx] < 0) {
	DfaMakeRoom(d);
	d->init[ctx] = x->re->ncolors * InternState(d, x->re->ncolors,
		&nfa->start, which ? 0 : 1, ctx);
    }
    return d->init[ctx];
}

/* Loads the kernel of state cur (plus the start when unanchored) as work. */

static void
LoadKernel(RegNfa *nfa, int which, int cur)
{
    const RegDfa *d = &nfa->dfa[which];
    const DState &st = d->states.items[cur];

    nfa->work.count = 0;
    nfa->work.Reserve(st.klen + 1);
    for (int i = 0; i < st.klen; i++) {
	nfa->work.items[nfa->work.count++] = d->kernels.items[st.kernel + i];
    }
    if (which) {
	nfa->work.Push(nfa->start);
    }
}

/*
 * The slow path of a DFA step: from the state of row at boundary pos,
 * over a character of the given color. Returns the transition (DFA_*
 * bits and the next row), entered in the row (with its marks when the
 * DFA keeps them) unless a lookahead made it depend on the position.
 */

static int
DfaStep(Exec *x, RegNfa *nfa, int which, int row, int color, int pos)
{
    RegDfa *d = &nfa->dfa[which];
    int ncolors = x->re->ncolors;
    int cur = row / ncolors;
    int ctx = d->states.items[cur].ctx;
    int cctx = x->re->colorCtx.items[color];
    bool look = false;

    nfa->kold.count = 0;
    LoadKernel(nfa, which, cur);
    for (int i = 0; i < nfa->work.count - which; i++) {
	nfa->kold.Push(nfa->work.items[i]);
    }
    bool accept = nfa->reverse ? Closure(x, nfa, cctx, ctx, pos, &look)
	    : Closure(x, nfa, ctx, cctx, pos, &look);
    int stamp = NextStamp(nfa);
    nfa->kbuf.count = 0;
    for (int i = 0; i < nfa->clos.count; i++) {
	const NState &st = nfa->states.items[nfa->clos.items[i]];
	if (RegSetHasColor(x->re, st.arg, color)
		&& nfa->mark.items[st.out] != stamp) {
	    nfa->mark.items[st.out] = stamp;
	    nfa->kbuf.Push(st.out);
	}
    }
    std::sort(nfa->kbuf.items, nfa->kbuf.items + nfa->kbuf.count);
    if (DfaMakeRoom(d)) {
	cur = InternState(d, ncolors, nfa->kold.items, nfa->kold.count, ctx);
    }
    int next = InternState(d, ncolors, nfa->kbuf.items, nfa->kbuf.count,
	    cctx);
    int entry = ((next * ncolors) << DFA_NEXT_SHIFT)
	    | (accept ? DFA_ACCEPT : 0)
	    | (nfa->kbuf.count == 0 ? DFA_EMPTY : 0);
    if (!look) {
	d->trans.items[cur * ncolors + color] = entry;
	if (d->masked) {
	    d->masks.items[cur * ncolors + color] = nfa->closMask;
	}
    }
    return entry;
}

/* Whether the state of row accepts at the edge of the text (pos 0 or len). */

static bool
DfaAcceptEdge(Exec *x, RegNfa *nfa, int which, int row, int pos)
{
    RegDfa *d = &nfa->dfa[which];
    int cur = row / x->re->ncolors;
    int ctx = d->states.items[cur].ctx;
    int edge = nfa->reverse ? x->leftEdge : CTX_EDGE;
    int8_t cached = d->states.items[cur].accEnd[edge];

    if (cached >= 0) {
	return cached != 0;
    }
    bool look = false;
    LoadKernel(nfa, which, cur);
    bool accept = nfa->reverse ? Closure(x, nfa, edge, ctx, pos, &look)
	    : Closure(x, nfa, ctx, edge, pos, &look);
    if (!look) {
	d->states.items[cur].accEnd[edge] = accept;
    }
    return accept;
}

/*
 * DfaScan --
 *
 *	Runs automaton nfaIndex (which: 0 anchored, 1 unanchored) from
 *	position from toward limit: forward for a forward automaton (limit >=
 *	from), backward for a reversed one (limit <= from). Every position at
 *	which it accepts is noted in marks[pos - min(from, limit)] when marks
 *	is given; the scan stops at the first when stopAtFirst, and when the
 *	automaton dies.
 *
 *	The common step, a known transition that neither accepts nor empties
 *	the set, costs a color lookup and one load from the current row.
 */

static ScanOut
DfaScan(Exec *x, int nfaIndex, int which, int from, int limit,
	uint8_t *marks, bool stopAtFirst)
{
    const KivRegex *re = x->re;
    RegNfa *nfa = re->nfas.items[nfaIndex];
    const RegDfa *d = &nfa->dfa[which];
    int dir = nfa->reverse ? -1 : 1;
    int back = nfa->reverse ? -1 : 0;	/* The character read at pos. */
    int edge = nfa->reverse ? 0 : x->len;
    int base = std::min(from, limit);
    ScanOut out = {-1, -1};
    int pos = from;
    int row = InitialState(x, nfa, which,
	    nfa->reverse ? CtxRight(x, from) : CtxLeft(x, from));

    for (;;) {
	int entry;
	if (pos == edge) {
	    KivAssert(pos == limit);
	    entry = DfaAcceptEdge(x, nfa, which, row, pos) ? DFA_ACCEPT : 0;
	} else {
	    int color = RegColor(re, x->text[pos + back]);
	    entry = d->trans.items[row + color];
	    if (entry >= 0 && !(entry & (DFA_ACCEPT | DFA_EMPTY))
		    && pos != limit) {
		row = entry >> DFA_NEXT_SHIFT;
		pos += dir;
		continue;
	    }
	    if (entry < 0) {
		entry = DfaStep(x, nfa, which, row, color, pos);
	    }
	}
	if (entry & DFA_ACCEPT) {
	    if (out.first < 0) {
		out.first = pos;
	    }
	    out.last = pos;
	    if (marks != NULL) {
		marks[pos - base] = 1;
	    }
	    if (stopAtFirst) {
		break;
	    }
	}
	if (pos == limit) {
	    break;
	}
	row = entry >> DFA_NEXT_SHIFT;
	pos += dir;
	if ((entry & DFA_EMPTY) && !which) {
	    break;
	}
    }
    x->steps += (pos - from) * dir;
    return out;
}

/*
 * Step 1: the unanchored DFA of the pattern from the text's start to the
 * first position at which a match ends (returned; -1 when none), noting
 * in *coldPtr the last position before it at which no thread was in
 * progress.
 */

static int
SearchScan(Exec *x, int *coldPtr)
{
    const KivRegex *re = x->re;
    RegNfa *nfa = re->nfas.items[re->mainNfa];
    const RegDfa *d = &nfa->dfa[1];
    int pos = 0, cold = 0, found = -1;
    int row = InitialState(x, nfa, 1, x->leftEdge);

    for (;;) {
	int entry;
	if (pos == x->len) {
	    found = DfaAcceptEdge(x, nfa, 1, row, pos) ? pos : -1;
	    break;
	}
	int color = RegColor(re, x->text[pos]);
	entry = d->trans.items[row + color];
	if (entry < 0) {
	    entry = DfaStep(x, nfa, 1, row, color, pos);
	}
	if (entry & DFA_ACCEPT) {
	    found = pos;
	    break;
	}
	row = entry >> DFA_NEXT_SHIFT;
	pos++;
	if (entry & DFA_EMPTY) {
	    cold = pos;
	}
    }
    x->steps += pos;
    *coldPtr = cold;
    return found;
}

/*
 * Sub-automata of the dissection, built on first use and kept with the
 * pattern. They return -1 (and set the execution's error) when the budget
 * of states is spent.
 */

static int
Built(Exec *x, int nfa)
{
    if (nfa < 0) {
	x->code = KIV_REG_ESPACE;
    }
    return nfa;
}

static int
NodeNfa(Exec *x, int node, int dir)
{
    int *slot = &x->re->nodes.items[node].nfa[dir];

    if (*slot < 0) {
	int nfa = Built(x, KivRegBuildNodeNfa(x->re, node, dir));
	x->re->nodes.items[node].nfa[dir] = nfa;
	return nfa;
    }
    return *slot;
}

static int
RestNfa(Exec *x, int node, int dir)
{
    int *slot = &x->re->nodes.items[node].restNfa[dir];

    if (*slot < 0) {
	int nfa = Built(x, KivRegBuildRestNfa(x->re, node, dir));
	x->re->nodes.items[node].restNfa[dir] = nfa;
	return nfa;
    }
    return *slot;
}

static int
RepNfa(Exec *x, int node, int lo, int hi, int dir)
{
    KivRegex *re = x->re;

    for (int i = 0; i < re->subNfas.count; i++) {
	const SubNfaKey &k = re->subNfas.items[i];
	if (k.node == node && k.lo == lo && k.hi == hi && k.dir == dir) {
	    return k.nfa;
	}
    }
    int nfa = Built(x, KivRegBuildRepNfa(re, node, lo, hi, dir));
    if (nfa >= 0) {
	re->subNfas.Push({node, lo, hi, dir, nfa});
    }
    return nfa;
}

/*
 * Step 2: the leftmost start and the preferred end, by an NFA simulation
 * whose threads carry their start. Threads are kept in order of start;
 * the first to reach a state owns it.
 *
 * Thread --
 *
 *	One thread of the simulation.
 */

struct Thread {
    int state;				/* NFA state. */
    int start;				/* Where the thread started. */
};

/* Closes one thread at pos into list; returns whether it accepted. */

static bool
CloseThread(Exec *x, RegNfa *nfa, Thread t, int l, int r, int pos,
	int stamp, RegVec<Thread> *list)
{
    bool accept = false;

    nfa->work.count = 0;
    nfa->work.Push(t.state);
    while (nfa->work.count > 0) {
	int s = nfa->work.items[--nfa->work.count];
	if (nfa->mark.items[s] == stamp) {
	    continue;
	}
	nfa->mark.items[s] = stamp;
	const NState &st = nfa->states.items[s];
	switch (st.op) {
	case S_SET:
	    list->Push({s, t.start});
	    break;
	case S_MATCH:
	    accept = true;
	    break;
	case S_SPLIT:
	    nfa->work.Push(st.out1);
	    nfa->work.Push(st.out);
	    break;
	case S_ASSERT:
	    if (AssertHolds(st.arg, l, r)) {
		nfa->work.Push(st.out);
	    }
	    break;
	case S_LOOK:
	    if (LookHolds(x, st.arg, pos)) {
		nfa->work.Push(st.out);
	    }
	    break;
	default:
	    nfa->work.Push(st.out);
	    break;
	}
    }
    return accept;
}

static void
FindSpan(Exec *x, int from, int lastStart, int *startPtr, int *endPtr)
{
    RegNfa *nfa = x->re->nfas.items[x->re->mainNfa];
    bool longest = x->re->nodes.items[x->re->root].pref != PREF_SHORT;
    RegVec<Thread> cur, closed;
    int bestStart = -1, bestEnd = -1;

    for (int pos = from; ; pos++) {
	if (bestStart < 0 && pos <= lastStart) {
	    cur.Push({nfa->start, pos});
	}
	if (cur.count == 0) {
	    break;
	}
	int l = CtxLeft(x, pos), r = CtxRight(x, pos);
	int stamp = NextStamp(nfa);
	x->steps += cur.count;
	closed.count = 0;
	for (int i = 0; i < cur.count; i++) {
	    Thread t = cur.items[i];
	    if (CloseThread(x, nfa, t, l, r, pos, stamp, &closed)) {
		if (bestStart < 0 || t.start < bestStart) {
		    bestStart = t.start;
		    bestEnd = pos;
		} else if (t.start == bestStart && longest) {
		    bestEnd = pos;
		}
	    }
	}
	if (pos == x->len) {
	    break;
	}
	int color = RegColor(x->re, x->text[pos]);
	cur.count = 0;
	for (int i = 0; i < closed.count; i++) {
	    Thread t = closed.items[i];
	    const NState &st = nfa->states.items[t.state];
	    bool useful = bestStart < 0 || t.start < bestStart
		    || (t.start == bestStart && longest);
	    if (useful && RegSetHasColor(x->re, st.arg, color)) {
		cur.Push({st.out, t.start});
	    }
	}
    }
    cur.Free();
    closed.Free();
    *startPtr = bestStart;
    *endPtr = bestEnd;
}

/*
 * Step 2 by the anchored DFA: each start from from to lastStart in turn,
 * until one matches or the tries have cost more than a few passes over
 * the text, when the simulation above takes over from the start reached.
 * No start beyond lastStart needs a try, as a match ends there.
 */

static void
FindSpanByDfa(Exec *x, int from, int lastStart, int *startPtr, int *endPtr)
{
    bool longest = x->re->nodes.items[x->re->root].pref != PREF_SHORT;
    long budget = x->steps + 4L * (x->len - from) + 64;

    *startPtr = *endPtr = -1;
    for (int s = from; s <= lastStart && x->code == KIV_REG_OKAY; s++) {
	if (x->steps > budget) {
	    FindSpan(x, s, lastStart, startPtr, endPtr);
	    return;
	}
	ScanOut r = DfaScan(x, x->re->mainNfa, 0, s, x->len, NULL, !longest);
	if (r.first >= 0) {
	    *startPtr = s;
	    *endPtr = longest ? r.last : r.first;
	    return;
	}
    }
}

/*
 * Step 3: dissection of the tree over a span it is known to match.
 */

static bool
MatchesExactly(Exec *x, int node, int s, int e)
{
    int nfa = NodeNfa(x, node, 0);

    return nfa >= 0 && DfaScan(x, nfa, 0, s, e, NULL, false).last == e;
}

/* The length of a node without preference: such nodes have one length. */

static int
FixedLength(const KivRegex *re, int node)
{
    const RegNode &n = re->nodes.items[node];

    switch (n.op) {
    case N_SET:
	return 1;
    case N_CAP:
	return FixedLength(re, n.child);
    case N_REP:
	return n.min * FixedLength(re, n.child);
    case N_CAT: {
	int sum = 0;
	for (int c = n.child; c >= 0; c = re->nodes.items[c].next) {
	    sum += FixedLength(re, c);
	}
	return sum;
    }
    default:
	return 0;
    }
}

/*
 * Marks --
 *
 *	A zeroed scratch array of flags for the positions of a span, from
 *	the library allocator.
 */

static uint8_t *
NewMarks(int n)
{
    uint8_t *marks = (uint8_t *) Kiv_Alloc((unsigned) n);

    memset(marks, 0, (size_t) n);
    return marks;
}

/*
 * Chooses where a part matching from p ends within [p, e]: among the
 * positions at which the part (automaton partNfa) can end and the rest
 * can start (rest(q - p) true), the last one when the part prefers the
 * longest, else the first; above p unless empty is allowed. ends is
 * zeroed scratch for [p, e] and is left zeroed. Returns -1 when there is
 * none.
 */

template <typename RestFn>
static int
ChooseSplit(Exec *x, int partNfa, int p, int e, bool shortest,
	bool allowEmpty, uint8_t *ends, RestFn rest)
{
    ScanOut out = DfaScan(x, partNfa, 0, p, e, ends, false);
    int found = -1;

    if (out.first < 0) {
	return -1;
    }
    int lo = out.first - p, hi = out.last - p;
    for (int i = lo; i <= hi; i++) {
	int k = shortest ? i : lo + hi - i;
	if (ends[k] && rest(k) && (k > 0 || allowEmpty)) {
	    found = p + k;
	    break;
	}
    }
    std::fill(ends + lo, ends + hi + 1, 0);
    return found;
}

static int
SplitNfa(Exec *x, int node)
{
    int *slot = &x->re->nodes.items[node].splitNfa;

    if (*slot < 0) {
	int nfa = Built(x, KivRegBuildSplitNfa(x->re, node));
	x->re->nodes.items[node].splitNfa = nfa;
	return nfa;
    }
    return *slot;
}

/* The marks the split automaton passes at the text's start, from row. */

static uint64_t
EdgeMarks(Exec *x, RegNfa *nfa, int row)
{
    int cur = row / x->re->ncolors;
    bool look = false;

    LoadKernel(nfa, 0, cur);
    Closure(x, nfa, x->leftEdge, nfa->dfa[0].states.items[cur].ctx, 0, &look);
    return nfa->closMask;
}

/*
 * Runs the split automaton nfaIndex of a concatenation backward from e
 * toward s, leaving in marks[q - s] the marks passed at each position q
 * it reaches: mark j when the children after the j-th child with a
 * preference match [q, e). marks is zeroed for [s, e].
 */

static void
SplitScan(Exec *x, int nfaIndex, int e, int s, uint64_t *marks)
{
    const KivRegex *re = x->re;
    RegNfa *nfa = re->nfas.items[nfaIndex];
    const RegDfa *d = &nfa->dfa[0];
    int pos = e;
    int row = InitialState(x, nfa, 0, CtxRight(x, e));

    for (;;) {
	if (pos == 0) {
	    KivAssert(s == 0);
	    marks[0] = EdgeMarks(x, nfa, row);
	    break;
	}
	int color = RegColor(re, x->text[pos - 1]);
	int entry = d->trans.items[row + color];
	if (entry < 0) {
	    entry = DfaStep(x, nfa, 0, row, color, pos);
	    marks[pos - s] = nfa->closMask;
	} else {
	    marks[pos - s] = d->masks.items[row + color];
	}
	if (pos == s || (entry & DFA_EMPTY)) {
	    break;
	}
	row = entry >> DFA_NEXT_SHIFT;
	pos--;
    }
    x->steps += e - pos;
}

/*
 * The repetition of one character set that node is (inside groups), or
 * NULL.
 */

static const RegNode *
SetRepeat(const KivRegex *re, int node)
{
    const RegNode *n = &re->nodes.items[node];

    while (n->op == N_CAP) {
	n = &re->nodes.items[n->child];
    }
    if (n->op != N_REP || re->nodes.items[n->child].op != N_SET) {
	return NULL;
    }
    return n;
}

/*
 * Where child node of a concatenation, matching from p, ends within
 * [p, e], as ChooseSplit decides it (*endsPtr is its scratch for [s, e],
 * allocated on first use). A repetition of one character set can end at
 * every position from its minimum up to the end of the run of characters
 * of its set (within its maximum), which needs no automaton.
 */

template <typename RestFn>
static int
SplitChild(Exec *x, int node, int p, int e, uint8_t **endsPtr, int s,
	RestFn rest)
{
    const KivRegex *re = x->re;
    bool shortest = re->nodes.items[node].pref == PREF_SHORT;
    const RegNode *rep = SetRepeat(re, node);

    if (rep == NULL) {
	int part = NodeNfa(x, node, 0);
	if (part < 0) {
	    return -1;
	}
	if (*endsPtr == NULL) {
	    *endsPtr = NewMarks(e - s + 1);
	}
	return ChooseSplit(x, part, p, e, shortest, true, *endsPtr, rest);
    }
    int set = re->nodes.items[rep->child].arg;
    int most = (rep->max < 0) ? e - p : std::min(e - p, rep->max);
    int run = 0;
    while (run < most
	    && RegSetHasColor(re, set, RegColor(re, x->text[p + run]))) {
	run++;
    }
    x->steps += run;
    for (int i = rep->min; i <= run; i++) {
	int k = shortest ? i : rep->min + run - i;
	if (rest(k)) {
	    return p + k;
	}
    }
    return -1;
}

static void Dissect(Exec *x, int node, int s, int e);

/*
 * A concatenation: each child in turn up to the last with groups inside
 * takes the end its preference picks among those after which the rest
 * can still match (children without preference have one length); one
 * backward scan of the split automaton tells where the rest can match
 * for the first 64 children with a preference, the automaton of the rest
 * of each child tells it for those after them.
 */

static void
DissectCat(Exec *x, int node, int s, int e)
{
    KivRegex *re = x->re;
    int lastCaps = -1;

    for (int c = re->nodes.items[node].child; c >= 0; c = re->nodes.items[c].next) {
	if (re->nodes.items[c].flags & NODE_CAPS) {
	    lastCaps = c;
	}
    }
    uint8_t *ends = NULL, *rest = NULL;
    uint64_t *marks = NULL;
    int p = s, mark = 0;
    for (int c = re->nodes.items[node].child; c >= 0 && x->code == KIV_REG_OKAY;
	    c = re->nodes.items[c].next) {
	const RegNode &k = re->nodes.items[c];
	if (k.next < 0) {
	    Dissect(x, c, p, e);
	    break;
	}
	int m;
	if (k.pref == PREF_NONE) {
	    m = p + (k.op == N_SET ? 1 : FixedLength(re, c));
	} else if (mark < 64) {
	    int split = SplitNfa(x, node);
	    if (split < 0) {
		break;
	    }
	    if (marks == NULL) {
		size_t bytes = (size_t) (e - s + 1) * sizeof(uint64_t);
		marks = (uint64_t *) Kiv_Alloc((unsigned) bytes);
		memset(marks, 0, bytes);
		SplitScan(x, split, e, s, marks);
	    }
	    const uint64_t *at = marks + (p - s);
	    uint64_t bit = (uint64_t) 1 << mark++;
	    m = SplitChild(x, c, p, e, &ends, s,
		    [at, bit](int q) { return (at[q] & bit) != 0; });
	} else {
	    int restNfa = RestNfa(x, c, 1);
	    if (restNfa < 0) {
		break;
	    }
	    if (rest == NULL) {
		rest = NewMarks(e - s + 1);
	    }
	    memset(rest, 0, (size_t) (e - p + 1));
	    DfaScan(x, restNfa, 0, e, p, rest, false);
	    m = SplitChild(x, c, p, e, &ends, s,
		    [rest](int q) { return rest[q] != 0; });
	}
	if (m < 0) {
	    KivAssert(x->code != KIV_REG_OKAY);
	    break;
	}
	KivAssert(m >= p && m <= e);
	if (k.flags & NODE_CAPS) {
	    Dissect(x, c, p, m);
	}
	if (c == lastCaps) {
	    break;
	}
	p = m;
    }
    Kiv_Free((char *) ends);
    Kiv_Free((char *) rest);
    Kiv_Free((char *) marks);
}

/*
 * A repetition: each iteration in turn takes the end its preference
 * picks among those after which the remaining iterations can still
 * match, and is dissected in turn, so a group keeps the span of the last
 * iteration that set it. Empty iterations are taken only to reach the
 * minimum. The remainder "any number more" is the same automaton for
 * every iteration, so its scan is done once.
 */

static void
DissectRep(Exec *x, int node, int s, int e)
{
    const RegNode n = x->re->nodes.items[node];

    if (s == e) {
	if (MatchesExactly(x, n.child, s, s)) {
	    Dissect(x, n.child, s, s);
	}
	return;
    }
    int part = NodeNfa(x, n.child, 0);
    if (part < 0) {
	return;
    }
    uint8_t *ends = NewMarks(e - s + 1), *rest = NewMarks(e - s + 1);
    bool starScanned = false;
    int p = s, k = 0;
    while (!(p == e && k >= n.min) && x->code == KIV_REG_OKAY) {
	int lo = std::max(n.min - k - 1, 0);
	int hi = (n.max < 0) ? -1 : n.max - k - 1;
	int restNfa = RepNfa(x, node, lo, hi, 1);
	if (restNfa < 0) {
	    break;
	}
	bool star = lo == 0 && hi < 0;
	if (!star || !starScanned) {
	    memset(rest, 0, (size_t) (e - s + 1));
	    DfaScan(x, restNfa, 0, e, s, rest, false);
	    starScanned = star;
	}
	const uint8_t *at = rest + (p - s);
	int m = ChooseSplit(x, part, p, e, n.arg != 0, k < n.min, ends + (p - s),
		[at](int q) { return at[q] != 0; });
	if (m < 0) {
	    break;
	}
	Dissect(x, n.child, p, m);
	p = m;
	k++;
    }
    Kiv_Free((char *) ends);
    Kiv_Free((char *) rest);
}

static void
Dissect(Exec *x, int node, int s, int e)
{
    const RegNode &n = x->re->nodes.items[node];

    if (!(n.flags & NODE_CAPS) || x->code != KIV_REG_OKAY) {
	return;
    }
    switch (n.op) {
    case N_CAP:
	x->caps.items[2 * n.arg] = s;
	x->caps.items[2 * n.arg + 1] = e;
	Dissect(x, n.child, s, e);
	break;
    case N_ALT:
	for (int b = n.child; b >= 0; b = x->re->nodes.items[b].next) {
	    if (MatchesExactly(x, b, s, e)) {
		Dissect(x, b, s, e);
		return;
	    }
	}
	break;
    case N_CAT:
	DissectCat(x, node, s, e);
	break;
    case N_REP:
	DissectRep(x, node, s, e);
	break;
    default:
	break;
    }
}

/*
 * The backtracking matcher for patterns with back references. It matches
 * the tree from a position and hands each way it found on to a
 * continuation; the whole must end at x->btEnd. Parts without references
 * are matched by their DFA, which lists their possible ends.
 */

enum { K_END, K_SEQ, K_CAP, K_REP };

/*
 * Cont --
 *
 *	A continuation: what remains to be matched after a node, as a chain
 *	of records on the machine stack. K_END accepts at x->btEnd; K_SEQ
 *	goes on with the next sibling; K_CAP closes a group; K_REP decides
 *	on another iteration.
 */

struct Cont {
    int kind;				/* K_*. */
    int node;				/* K_SEQ: child just matched; K_CAP:
					 * the group's node; K_REP: the
					 * repetition. */
    int start;				/* K_CAP: start of the group; K_REP:
					 * start of the iteration. */
    int count;				/* K_REP: iterations so far. */
    const Cont *next;			/* What follows. */
};

static bool Match(Exec *x, int node, int p, const Cont *k);
static bool Resume(Exec *x, const Cont *k, int q);

static bool
Spent(Exec *x)
{
    if (x->steps > REG_MAX_STEPS || x->depth > REG_MAX_BT_DEPTH) {
	x->code = KIV_REG_ESPACE;
    }
    return x->code != KIV_REG_OKAY;
}

/* After count iterations ending at p: another one, or what follows. */

static bool
Repeat(Exec *x, int node, int p, int count, const Cont *k)
{
    const RegNode &n = x->re->nodes.items[node];
    bool more = n.max < 0 || count < n.max;
    bool stop = count >= n.min;
    Cont iter = {K_REP, node, p, count + 1, k};

    if (n.arg == 0) {
	return (more && Match(x, n.child, p, &iter)) || (stop && Resume(x, k, p));
    }
    return (stop && Resume(x, k, p)) || (more && Match(x, n.child, p, &iter));
}

static bool
Resume(Exec *x, const Cont *k, int q)
{
    const RegNode *nodes = x->re->nodes.items;

    switch (k->kind) {
    case K_END:
	return q == x->btEnd;
    case K_SEQ: {
	int c = nodes[k->node].next;
	if (nodes[c].next < 0) {
	    return Match(x, c, q, k->next);
	}
	Cont seq = {K_SEQ, c, 0, 0, k->next};
	return Match(x, c, q, &seq);
    }
    case K_CAP: {
	int *cap = x->caps.items + 2 * nodes[k->node].arg;
	int old0 = cap[0], old1 = cap[1];
	cap[0] = k->start;
	cap[1] = q;
	if (Resume(x, k->next, q)) {
	    return true;
	}
	cap[0] = old0;
	cap[1] = old1;
	return false;
    }
    default:
	if (q == k->start && k->count > nodes[k->node].min) {
	    return false;
	}
	return Repeat(x, k->node, q, k->count, k->next);
    }
}

/*
 * A part without back references: each end its DFA allows, in order of
 * preference; groups inside are assigned by dissecting the part's span
 * (and restored when what follows fails).
 */

static bool
MatchByDfa(Exec *x, int node, int p, const Cont *k)
{
    int nfa = NodeNfa(x, node, 0);

    if (nfa < 0) {
	return false;
    }
    bool caps = (x->re->nodes.items[node].flags & NODE_CAPS) != 0;
    int n = x->btEnd - p + 1;
    uint8_t *ends = NewMarks(n);
    int *saved = NULL;
    if (caps) {
	saved = (int *) Kiv_Alloc((unsigned) (x->caps.count * sizeof(int)));
	memcpy(saved, x->caps.items, (size_t) x->caps.count * sizeof(int));
    }
    DfaScan(x, nfa, 0, p, x->btEnd, ends, false);
    bool shortest = x->re->nodes.items[node].pref == PREF_SHORT;
    bool found = false;
    for (int i = 0; i < n && !found && !Spent(x); i++) {
	int q = shortest ? i : n - 1 - i;
	if (!ends[q]) {
	    continue;
	}
	if (caps) {
	    Dissect(x, node, p, p + q);
	}
	found = Resume(x, k, p + q);
	if (!found && caps) {
	    memcpy(x->caps.items, saved, (size_t) x->caps.count * sizeof(int));
	}
    }
    Kiv_Free((char *) saved);
    Kiv_Free((char *) ends);
    return found;
}

static bool
MatchBackref(Exec *x, int group, int p, const Cont *k)
{
    int s = x->caps.items[2 * group], e = x->caps.items[2 * group + 1];

    if (s < 0 || p + (e - s) > x->btEnd) {
	return false;
    }
    bool nocase = (x->re->cflags & RX_NOCASE) != 0;
    for (int i = 0; i < e - s; i++) {
	Kiv_UniChar a = x->text[s + i], b = x->text[p + i];
	if (a != b && !(nocase && Kiv_UniCharToLower(a) == Kiv_UniCharToLower(b))) {
	    return false;
	}
    }
    return Resume(x, k, p + (e - s));
}

static bool
MatchNode(Exec *x, int node, int p, const Cont *k)
{
    const RegNode &n = x->re->nodes.items[node];

    if (!(n.flags & NODE_BACKREF)
	    && (n.op == N_CAT || n.op == N_ALT || n.op == N_REP || n.op == N_CAP)) {
	return MatchByDfa(x, node, p, k);
    }
    switch (n.op) {
    case N_EMPTY:
	return Resume(x, k, p);
    case N_SET:
	return p < x->btEnd
		&& RegSetHasColor(x->re, n.arg, RegColor(x->re, x->text[p]))
		&& Resume(x, k, p + 1);
    case N_ASSERT:
	return AssertHolds(n.arg, CtxLeft(x, p), CtxRight(x, p))
		&& Resume(x, k, p);
    case N_LOOK:
	return LookHolds(x, n.arg, p) && Resume(x, k, p);
    case N_BACKREF:
	return MatchBackref(x, n.arg, p, k);
    case N_CAP: {
	Cont cap = {K_CAP, node, p, 0, k};
	return Match(x, n.child, p, &cap);
    }
    case N_CAT: {
	int c = n.child;
	Cont seq = {K_SEQ, c, 0, 0, k};
	return Match(x, c, p, x->re->nodes.items[c].next < 0 ? k : &seq);
    }
    case N_ALT:
	for (int b = n.child; b >= 0 && x->code == KIV_REG_OKAY;
		b = x->re->nodes.items[b].next) {
	    if (Match(x, b, p, k)) {
		return true;
	    }
	}
	return false;
    default:
	return Repeat(x, node, p, 0, k);
    }
}

static bool
Match(Exec *x, int node, int p, const Cont *k)
{
    x->steps++;
    if (Spent(x)) {
	return false;
    }
    x->depth++;
    bool found = MatchNode(x, node, p, k);
    x->depth--;
    return found;
}

/*
 * The search of a pattern with back references: for each start, the ends
 * the DFA allows in order of preference, each verified by the matcher.
 */

static void
SearchWithBackrefs(Exec *x, int from, int *startPtr, int *endPtr)
{
    bool shortest = x->re->nodes.items[x->re->root].pref == PREF_SHORT;
    uint8_t *ends = (uint8_t *) Kiv_Alloc((unsigned) (x->len + 1));
    Cont end = {K_END, 0, 0, 0, NULL};

    for (int s = from; s <= x->len && x->code == KIV_REG_OKAY; s++) {
	int n = x->len - s + 1;
	memset(ends, 0, (size_t) n);
	if (DfaScan(x, x->re->mainNfa, 0, s, x->len, ends, false).first < 0) {
	    continue;
	}
	for (int i = 0; i < n && !Spent(x); i++) {
	    int e = shortest ? s + i : x->len - i;
	    if (!ends[e - s]) {
		continue;
	    }
	    x->caps.count = 0;
	    x->caps.Resize(2 * (x->re->nsub + 1), -1);
	    x->btEnd = e;
	    if (Match(x, x->re->root, s, &end)) {
		*startPtr = s;
		*endPtr = e;
		Kiv_Free((char *) ends);
		return;
	    }
	}
    }
    Kiv_Free((char *) ends);
}

int
KivRegExecute(KivRegex *re, const Kiv_UniChar *text, int length, int nmatch,
	Kiv_RegExpIndices *matches, int eflags, long *extendPtr)
{
    Exec x;
    x.re = re;
    x.text = text;
    x.len = length;
    x.leftEdge = (eflags & RX_NOTBOL) ? CTX_OTHER : CTX_EDGE;
    x.code = KIV_REG_OKAY;
    x.steps = 0;
    x.depth = 0;
    x.btEnd = length;
    x.caps = re->capScratch;
    x.caps.count = 0;
    x.caps.Resize(2 * (re->nsub + 1), -1);
    x.lookMarks.Resize(re->looks.count, NULL);
    x.lookWork.Resize(re->looks.count, 0);

    for (int i = 0; i < nmatch; i++) {
	matches[i].start = matches[i].end = -1;
    }
    int cold = 0, s = -1, e = -1, first = -1;
    if (!re->anchoredStart) {
	first = SearchScan(&x, &cold);
    } else if (x.leftEdge == CTX_EDGE) {
	first = 0;
    }
    bool dissect = nmatch > 1 && !(re->cflags & RX_NOSUB);
    if (first >= 0 && x.code == KIV_REG_OKAY) {
	if (re->nodes.items[re->root].flags & NODE_BACKREF) {
	    SearchWithBackrefs(&x, cold, &s, &e);
	} else {
	    FindSpanByDfa(&x, cold, first, &s, &e);
	    if (dissect && s >= 0) {
		Dissect(&x, re->root, s, e);
	    }
	}
    }
    int code = x.code;
    if (code == KIV_REG_OKAY && s < 0) {
	code = KIV_REG_NOMATCH;
    }
    *extendPtr = (code == KIV_REG_OKAY) ? e : length;
    if (code == KIV_REG_OKAY && nmatch > 0) {
	matches[0].start = s;
	matches[0].end = e;
	for (int i = 1; dissect && i < nmatch && i <= re->nsub; i++) {
	    matches[i].start = x.caps.items[2 * i];
	    matches[i].end = x.caps.items[2 * i + 1];
	}
    }
    for (int i = 0; i < x.lookMarks.count; i++) {
	Kiv_Free((char *) x.lookMarks.items[i]);
    }
    x.lookMarks.Free();
    x.lookWork.Free();
    re->capScratch = x.caps;
    re->lastSteps = x.steps;
    return code;
}
