/*
 * The regular-expression engine: syntax, the leftmost-longest rule and
 * submatches, errors and limits, agreement with the C library's POSIX
 * matcher, and linear work on pathological patterns.
 */

#include "kivRegEngine.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <string>
#include <vector>

namespace {

class Engine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Kiv_FindExecutable(nullptr); }
};

/* UTF-8 to 16-bit characters. */
std::vector<Kiv_UniChar>
Uni(const std::string &s)
{
    Kiv_DString ds;
    Kiv_DStringInit(&ds);
    Kiv_UniChar *u = Kiv_UtfToUniCharDString(s.data(), (int) s.size(), &ds);
    std::vector<Kiv_UniChar> v(u, u + Kiv_DStringLength(&ds) / 2);
    Kiv_DStringFree(&ds);
    return v;
}

struct Compiled {
    KivRegex *re = nullptr;
    int code;
    Compiled(const std::string &pattern, int flags) {
	std::vector<Kiv_UniChar> p = Uni(pattern);
	code = KivRegCompile(p.data(), (int) p.size(), flags, &re);
    }
    Compiled(const std::vector<Kiv_UniChar> &p, int flags) {
	code = KivRegCompile(p.data(), (int) p.size(), flags, &re);
    }
    ~Compiled() {
	if (re != nullptr) {
	    KivRegFree(re);
	}
    }
};

/*
 * The outcome of matching as text: "-" for no match, "!NAME" for an
 * error, else "start,end" for the whole match and every group.
 */
std::string
Outcome(KivRegex *re, const std::vector<Kiv_UniChar> &t, int eflags = 0)
{
    std::vector<Kiv_RegExpIndices> m(re->nsub + 1);
    long extend;
    int code = KivRegExecute(re, t.data(), (int) t.size(), (int) m.size(),
	    m.data(), eflags, &extend);
    if (code == KIV_REG_NOMATCH) {
	return "-";
    }
    if (code != KIV_REG_OKAY) {
	char buf[16];
	return std::string("!") + KivRegErrorName(code, buf);
    }
    std::string out;
    for (const Kiv_RegExpIndices &x : m) {
	out += (out.empty() ? "" : " ") + std::to_string(x.start) + ","
		+ std::to_string(x.end);
    }
    return out;
}

std::string
Try(const std::string &pattern, const std::string &text, int flags = RX_ADVANCED,
	int eflags = 0)
{
    Compiled c(pattern, flags);
    if (c.code != KIV_REG_OKAY) {
	char buf[16];
	return std::string("!") + KivRegErrorName(c.code, buf);
    }
    return Outcome(c.re, Uni(text), eflags);
}

struct Case {
    const char *pattern;
    const char *text;
    const char *expect;
    int flags = RX_ADVANCED;
};

const int NC = RX_ADVANCED | RX_NOCASE;
const int LS = RX_ADVANCED | RX_NLSTOP;
const int LA = RX_ADVANCED | RX_NLANCH;
const int EX = RX_ADVANCED | RX_EXPANDED;
const int NS = RX_ADVANCED | RX_NOSUB;

const Case cases[] = {
    /* Literals and the empty pattern. */
    {"abc", "xabcx", "1,4"},
    {"abc", "ab", "-"},
    {"abc", "abcabc", "0,3"},
    {"b", "abc", "1,2"},
    {"", "abc", "0,0"},
    {"", "", "0,0"},
    {"a", "", "-"},
    {"x*", "", "0,0"},
    {"{", "a{", "1,2"},
    {"a{x", "a{x", "0,3"},
    {"}", "}", "0,1"},
    {"]", "a]", "1,2"},
    /* Leftmost, then longest. */
    {"a|ab", "abc", "0,2"},
    {"ab|a", "abc", "0,2"},
    {"a*", "baaa", "0,0"},
    {"a+", "baaa", "1,4"},
    {"abcd|c", "abcd", "0,4"},
    {"c|abcd", "abcd", "0,4"},
    {"bc|abcd|x", "xabcd", "0,1"},
    {"(a|ab)(c|bcd)", "abcd", "0,4 0,1 1,4"},
    {"(a|ab)(bcd|c)(d*)", "abcd", "0,4 0,2 2,3 3,4"},
    {"(wee|week)(knights|nights)", "weeknights", "0,10 0,4 4,10"},
    {"(wee|week)(knights|night)", "weeknights", "0,10 0,3 3,10"},
    {"(a*)(a|b)", "aab", "0,3 0,2 2,3"},
    {"(a*)(b|abc)", "abc", "0,3 0,0 0,3"},
    {"(a*)b", "aaab", "0,4 0,3"},
    {"(ab|a)(bc|c)", "abc", "0,3 0,2 2,3"},
    {"(a|ab|abc)d", "abcd", "0,4 0,3"},
    {"(.*)c(.*)", "abcde", "0,5 0,2 3,5"},
    {"(.*)(.*)", "abc", "0,3 0,3 3,3"},
    {"(.*)(\\d+)", "abc123", "0,6 0,5 5,6"},
    {"(a*)*", "b", "0,0 0,0"},
    {"(a*)+", "b", "0,0 0,0"},
    {"(a*)*", "aaa", "0,3 0,3"},
    {"(a*)*b", "xaab", "1,4 1,3"},
    {"(a|b)*", "abba", "0,4 3,4"},
    {"(a|b)*c", "ababc", "0,5 3,4"},
    {"(a+|b+)*", "ab", "0,2 1,2"},
    {"((a)|b)+", "ab", "0,2 1,2 0,1"},
    {"(a|ab)(c|bcd)(d*)", "abcd", "0,4 0,2 2,3 3,4"},
    {"(.)(.)(.)", "abc", "0,3 0,1 1,2 2,3"},
    {"((a)(b))", "ab", "0,2 0,2 0,1 1,2"},
    {"(a(b(c)))", "abc", "0,3 0,3 1,3 2,3"},
    {"x(y|yz)z?", "xyz", "0,3 1,3"},
    {"(a|b)(c|d)|(e)", "e", "0,1 -1,-1 -1,-1 0,1"},
    /* Groups that do not take part. */
    {"(a)(b)?c", "ac", "0,2 0,1 -1,-1"},
    {"a(b)?c", "ac", "0,2 -1,-1"},
    {"(a)|(b)", "b", "0,1 -1,-1 0,1"},
    {"(a)|b", "b", "0,1 -1,-1"},
    {"x(a)*y", "xy", "0,2 -1,-1"},
    {"(a){0}b", "ab", "1,2 -1,-1"},
    /* Repetitions with groups. */
    {"(a){2}", "aaa", "0,2 1,2"},
    {"(a)*", "aaaa", "0,4 3,4"},
    {"(ab)*c", "ababc", "0,5 2,4"},
    {"(a|ab){2}(c*)", "abababc", "0,4 2,4 4,4"},
    {"(a?){2}a{2}", "aa", "0,2 0,0"},
    {"(a*){2}", "aa", "0,2 2,2"},
    {"(a|b){1,2}c", "abc", "0,3 1,2"},
    {"([ab]+)+c", "abc", "0,3 0,2"},
    /* Repetitions of one set split by their bounds and what follows. */
    {"(a{2,3})(a*)", "aaaa", "0,4 0,3 3,4"},
    {"(a{2,3}?)(a*)", "aaaa", "0,2 0,2 2,2"},
    {"x([ab]+?)(b*)y", "xabbby", "0,6 1,2 2,5"},
    {"(\\d*)(\\d{2})", "12345", "0,5 0,3 3,5"},
    {"(a*)(b)", "b", "0,1 0,0 0,1"},
    {"x(a{0})(a+)", "xaa", "0,3 1,1 1,3"},
    {"([^x]{1,2}?)(.)", "abc", "0,2 0,1 1,2"},
    {"(?i)([a-c]+)(C)", "abcC", "0,4 0,3 3,4"},
    /* Non-greedy quantifiers. */
    {"a+?", "aaa", "0,1"},
    {"a*?", "aaa", "0,0"},
    {"a+?b", "aaab", "0,4"},
    {"x(a+?)", "xaaa", "0,2 1,2"},
    {"(a+?)(a*)", "aaa", "0,1 0,1 1,1"},
    {"(a*)(a+?)", "aaa", "0,3 0,2 2,3"},
    {"(.*?)(\\d+)", "abc123", "0,4 0,3 3,4"},
    {"(a|b)*?c", "abc", "0,3 1,2"},
    {"a{2,3}?", "aaaa", "0,2"},
    {"a{2,}?", "aaaa", "0,2"},
    {"(ab){1,3}?", "ababab", "0,2 0,2"},
    {"a??b", "ab", "0,2"},
    {"a??", "a", "0,0"},
    {".*?x", "abxcx", "0,3"},
    {"(a{1,1}?)(a*)", "aaa", "0,1 0,1 1,1"},
    {"(a*?)(b)", "aab", "0,3 0,2 2,3"},
    /* Bounds. */
    {"a{2}", "aaa", "0,2"},
    {"a{2,}", "aaaa", "0,4"},
    {"a{2,3}", "aaaa", "0,3"},
    {"a{0}b", "ab", "1,2"},
    {"a{0,}", "aa", "0,2"},
    {"(ab){2}", "ababab", "0,4 2,4"},
    {"a{3}", "aa", "-"},
    {"x{2,2}", "xxx", "0,2"},
    {"a{0,1}b", "aab", "1,3"},
    {"(a|b){3,5}", "abababab", "0,5 4,5"},
    {"[ab]{2}c", "aabc", "1,4"},
    /* Bracket expressions. */
    {"[abc]+", "xcbay", "1,4"},
    {"[^abc]+", "abcxyz", "3,6"},
    {"[a-c]+", "xabcdx", "1,4"},
    {"[]a]+", "]a]b", "0,3"},
    {"[^]a]+", "]ab", "2,3"},
    {"[a-]+", "-a-b", "0,3"},
    {"[-a]+", "-a-b", "0,3"},
    {"[%--]+", "a%,-b", "1,4"},
    {"[[:digit:]]+", "ab12c", "2,4"},
    {"[[:alpha:]]+", "12abc3", "2,5"},
    {"[[:upper:]]+", "abCDe", "2,4"},
    {"[[:lower:]]+", "ABcdE", "2,4"},
    {"[[:space:]]+", "a \t b", "1,4"},
    {"[[:xdigit:]]+", "xyzBeef1g", "3,8"},
    {"[[:alnum:]]+", "--a1--", "2,4"},
    {"[[:punct:]]+", "ab!?c", "2,4"},
    {"[[:blank:]]+", "a \t\nb", "1,3"},
    {"[[:cntrl:]]", "a\x01", "1,2"},
    {"[[:print:]]+", "\x01" "ab", "1,3"},
    {"[[:graph:]]+", " ab ", "1,3"},
    {"[[.a.]]", "ba", "1,2"},
    {"[[.-.]a]+", "-a-", "0,3"},
    {"[[.a.]-c]+", "xabc", "1,4"},
    {"[[=a=]]", "ba", "1,2"},
    {"[\\d]+", "ab12", "2,4"},
    {"[\\w]+", "--ab_1--", "2,6"},
    {"[\\s]", "a b", "1,2"},
    {"[a\\]]+", "]a]", "0,3"},
    {"[\\n]", "a\nb", "1,2"},
    {"[\\x41-\\x43]+", "xABCD", "1,4"},
    {"[a-c[:digit:]]+", "xa1b2z", "1,5"},
    {"[^[:alpha:]]+", "ab12c", "2,4"},
    {"[[:<:]]a", "ba a", "3,4"},
    {"a[[:>:]]", "ab a", "3,4"},
    {"[.]", "a.", "1,2"},
    {"[*+?{]+", "a*+?{", "1,5"},
    {"[\\]", "\\", "!REG_EBRACK"},
    /* Escapes. */
    {"\\d+", "ab123c", "2,5"},
    {"\\D+", "12ab3", "2,4"},
    {"\\s+", "a  b", "1,3"},
    {"\\S+", "  ab ", "2,4"},
    {"\\w+", "--ab1_--", "2,6"},
    {"\\W+", "ab--c", "2,4"},
    {"\\x41", "zA", "1,2"},
    {"\\x4a4b", "z\xe4\xa9\x8b", "1,2"},
    {"\\u0042", "zB", "1,2"},
    {"\\u42z", "Bz", "0,2"},
    {"\\U00000043", "zC", "1,2"},
    {"\\101", "A", "0,1"},
    {"\\0", "a\xc0\x80", "1,2"},
    {"\\012", "a\nb", "1,2"},
    {"\\t", "a\tb", "1,2"},
    {"\\n", "a\nb", "1,2"},
    {"\\e", "\x1b", "0,1"},
    {"\\cA", "\x01", "0,1"},
    {"\\ca", "\x01", "0,1"},
    {"\\B", "a\\b", "1,2"},
    {"\\.", "a.b", "1,2"},
    {"a\\*b", "a*b", "0,3"},
    {"\\(\\)", "()", "0,2"},
    {"\\{", "{", "0,1"},
    {"\\a", "\a", "0,1"},
    {"\\b", "\b", "0,1"},
    {"\\f\\r\\v", "\f\r\v", "0,3"},
    {"\\\\", "a\\", "1,2"},
    {"\\$", "$", "0,1"},
    /* Anchors and constraints. */
    {"^abc", "abc", "0,3"},
    {"^abc", "xabc", "-"},
    {"abc$", "xabc", "1,4"},
    {"abc$", "abcx", "-"},
    {"^$", "", "0,0"},
    {"^", "abc", "0,0"},
    {"$", "abc", "3,3"},
    {"a^b", "ab", "-"},
    {"a$b", "ab", "-"},
    {"\\Aab", "ab", "0,2"},
    {"ab\\Z", "xab", "1,3"},
    {"\\mfoo", "afoo foo", "5,8"},
    {"foo\\M", "foox foo", "5,8"},
    {"\\yfoo\\y", "afoo foo", "5,8"},
    {"\\Yoo", "foo", "1,3"},
    {"a\\Yb", "ab", "0,2"},
    {"a\\yb", "ab", "-"},
    {"\\y", "  a", "2,2"},
    {"\\M", "ab cd", "2,2"},
    {"(^a|b)", "ba", "0,1 0,1"},
    {"x$|y", "xy", "1,2"},
    {"(a$)|a", "aa", "0,1 -1,-1"},
    {"^(a|b)+$", "abab", "0,4 3,4"},
    {"^(a+)(a*)b", "aab", "0,3 0,2 2,2"},
    {"^(a+?)(a*)", "aaa", "0,1 0,1 1,1"},
    {"^(a+)b", "aac", "-"},
    {"\\A(a|ab)(c|bcd)", "abcd", "0,4 0,1 1,4"},
    {"\\A(a|ab)(c|bcd)", "xabcd", "-"},
    {"^a|b", "xb", "1,2"},
    {"^a", "b\na", "2,3", LA},
    /* Lookahead constraints. */
    {"foo(?=bar)", "foobar", "0,3"},
    {"foo(?=bar)", "foobaz", "-"},
    {"foo(?!bar)", "foobarfoobaz", "6,9"},
    {"(?=a)a", "ba", "1,2"},
    {"a(?=b|c)", "ad ac", "3,4"},
    {"(?!a).", "aab", "2,3"},
    {"x(?=ab)(a)", "xab", "0,2 1,2"},
    {"(a)(?=(b))", "ab", "0,1 0,1"},
    {".*(?=c)", "abcc", "0,3"},
    {"a(?!b)", "ab", "-"},
    {"a(?=$)", "aa", "1,2"},
    {"(?=.*b)a", "ab", "0,1"},
    {"(?!.*b)a", "ab", "-"},
    {"a(?=(?!c)b)", "acab", "2,3"},
    {"(?:a(?=b))+", "abab", "0,1"},
    /* Non-capturing groups. */
    {"(?:ab)+", "ababx", "0,4"},
    {"(?:a)(b)", "ab", "0,2 1,2"},
    {"(?:a|b)*c", "abc", "0,3"},
    {"(?:)", "a", "0,0"},
    {"()", "a", "0,0 0,0"},
    /* Back references. */
    {"(.)\\1", "abccd", "2,4 2,3"},
    {"(a+)b\\1", "xaabaa", "1,6 1,3"},
    {"(a*)b\\1", "aabaaa", "0,5 0,2"},
    {"^(a*)\\1$", "aaaa", "0,4 0,2"},
    {"^(a*)\\1$", "aaa", "-"},
    {"(a)*\\1", "aaaa", "0,4 2,3"},
    {"((a)|(b))*\\3", "abb", "0,3 1,2 0,1 1,2"},
    {"(a|ab)(c|bcd)\\2", "abcdbcd", "0,7 0,1 1,4"},
    {"([ab]+)\\1", "xababy", "1,5 1,3"},
    {"(a)\\1", "aA", "0,2 0,1", NC},
    {"(a)\\1", "aA", "-"},
    {"(a)(b)?\\2", "a", "-"},
    {"(x)?y\\1", "y", "-"},
    {"(a)\\1{2}", "aaa", "0,3 0,1"},
    {"(a)|\\1", "b", "-"},
    {"(a)|\\1", "a", "0,1 0,1"},
    {"(\\w+) \\1", "the the cat", "0,7 0,3"},
    {"(\\d)(\\d)\\2\\1", "x1221y", "1,5 1,2 2,3"},
    {"(a+)\\1*x", "aaaax", "0,5 0,4"},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\10", "abcdefghijj",
	    "0,11 0,1 1,2 2,3 3,4 4,5 5,6 6,7 7,8 8,9 9,10"},
    {"(a)\\12", "a\n", "0,2 0,1"},
    {"(b*)(a)\\2\\1", "baab", "0,4 0,1 1,2"},
    /* Embedded options and directors. */
    {"(?i)abc", "xABCx", "1,4"},
    {"(?i)[a-c]+", "xABCd", "1,4"},
    {"(?c)abc", "ABC", "-", NC},
    {"(?x) a b # comment", "xab", "1,3"},
    {"(?x)a\\ b", "a b", "0,3"},
    {"(?x)[ ]", " ", "0,1"},
    {"(?x)a #c\n b", "ab", "0,2"},
    {"(?x)a *", "aa", "0,2"},
    {"***=a.b", "xa.b", "1,4"},
    {"***=a.b", "xaxb", "-"},
    {"***=(", "(", "0,1"},
    {"***=", "a", "0,0"},
    {"***=A", "a", "0,1", NC},
    {"***:a.b", "axb", "0,3"},
    {"***:(?i)A", "a", "0,1"},
    {"(?q)a.b", "xa.b", "1,4"},
    {"(?n).", "\n", "-"},
    {"(?n)^b", "a\nb", "2,3"},
    {"(?m)^b", "a\nb", "2,3"},
    {"(?w)^b", "a\nb", "2,3"},
    {"(?w).", "\n", "0,1"},
    {"(?p)^b", "a\nb", "-"},
    {"(?p).", "\n", "-"},
    {"(?s).", "\n", "0,1", LS},
    {"(?e)a+", "aa", "0,2"},
    {"(?t)a b", "a b", "0,3", EX},
    {"(?ix)A B", "ab", "0,2"},
    /* Compile flags. */
    {"ABC", "xabcx", "1,4", NC},
    {"[A-C]+", "xabcx", "1,4", NC},
    {"[^a]", "A", "-", NC},
    {"[[:upper:]]+", "aB", "0,2", NC},
    {"a.c", "a\nc", "-", LS},
    {"a[^x]c", "a\nc", "-", LS},
    {"a\\Dc", "a\nc", "-", LS},
    {"a[\\n]c", "a\nc", "0,3", LS},
    {"a\\nc", "a\nc", "0,3", LS},
    {"^b", "a\nb", "2,3", LA},
    {"a$", "a\nb", "0,1", LA},
    {"a$", "a\nb", "-"},
    {"^b", "a\nb", "-"},
    {"\\Ab", "a\nb", "-", LA},
    {"a\\Z", "a\nb", "-", LA},
    {"a.b", "a\nb", "0,3", LA},
    {"a b", "ab", "0,2", EX},
    {"a#x\nb", "ab", "0,2", EX},
    {"[a ]", " ", "0,1", EX},
    {"a\\ b", "a b", "0,3", EX},
    {"a{2} b", "aab", "0,3", EX},
    {"(a)(b)", "ab", "0,2 -1,-1 -1,-1", NS},
    {".", "\n", "0,1"},
    /* 16-bit characters. */
    {"\\u00e9", "caf\xc3\xa9", "3,4"},
    {"\xc3\xa9", "caf\xc3\xa9", "3,4"},
    {"(?i)\\u00c9", "\xc3\xa9", "0,1"},
    {"(?i)\xce\xa3", "\xcf\x83", "0,1"},
    {"[\xce\xb1-\xcf\x89]+", "ab\xce\xb3\xce\xb4" "e", "2,4"},
    {"\\w+", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e!", "0,3"},
    {"[[:alpha:]]+", "\xc3\xbc" "1", "0,1"},
    {"\\d", "\xd9\xa3", "0,1"},
    {"\\mx", "\xc3\xa9x x", "3,4"},
    {"\\uffff", "a\xef\xbf\xbf", "1,2"},
    {"[^a]", "\xef\xbf\xbf", "0,1"},
    /* Compile errors. */
    {"(", "", "!REG_EPAREN"},
    {")", "", "!REG_EPAREN"},
    {"a)", "", "!REG_EPAREN"},
    {"(a", "", "!REG_EPAREN"},
    {"(a|(b)", "", "!REG_EPAREN"},
    {"[a", "", "!REG_EBRACK"},
    {"[", "", "!REG_EBRACK"},
    {"[^", "", "!REG_EBRACK"},
    {"[]", "", "!REG_EBRACK"},
    {"[[:alpha:]", "", "!REG_EBRACK"},
    {"[[:alpha", "", "!REG_EBRACK"},
    {"[[:foo:]]", "", "!REG_ECTYPE"},
    {"[[.xy.]]", "", "!REG_ECOLLATE"},
    {"[[=xy=]]", "", "!REG_ECOLLATE"},
    {"[z-a]", "", "!REG_ERANGE"},
    {"[[:digit:]-z]", "", "!REG_ERANGE"},
    {"[a-[:digit:]]", "", "!REG_ERANGE"},
    {"a{2,1}", "", "!REG_BADBR"},
    {"a{256}", "", "!REG_BADBR"},
    {"a{1000,2000}", "", "!REG_BADBR"},
    {"a{1x}", "", "!REG_BADBR"},
    {"a{1", "", "!REG_EBRACE"},
    {"a{1,2", "", "!REG_EBRACE"},
    {"*a", "", "!REG_BADRPT"},
    {"a**", "", "!REG_BADRPT"},
    {"a*+", "", "!REG_BADRPT"},
    {"a{2}{3}", "", "!REG_BADRPT"},
    {"a|*", "", "!REG_BADRPT"},
    {"(*)", "", "!REG_BADRPT"},
    {"^*", "", "!REG_BADRPT"},
    {"$+", "", "!REG_BADRPT"},
    {"a(?=b)*", "", "!REG_BADRPT"},
    {"\\m*", "", "!REG_BADRPT"},
    {"{1}", "", "!REG_BADRPT"},
    {"a\\", "", "!REG_EESCAPE"},
    {"\\q", "", "!REG_EESCAPE"},
    {"\\x", "", "!REG_EESCAPE"},
    {"\\uZZ", "", "!REG_EESCAPE"},
    {"\\U00010000", "", "!REG_EESCAPE"},
    {"\\x10000", "", "!REG_EESCAPE"},
    {"[\\D]", "", "!REG_EESCAPE"},
    {"[\\1]", "", "!REG_EESCAPE"},
    {"\\c", "", "!REG_EESCAPE"},
    {"\\1", "", "!REG_ESUBREG"},
    {"(a)\\2", "", "!REG_ESUBREG"},
    {"(a\\1)", "", "!REG_ESUBREG"},
    {"(a)(?=\\1)", "", "!REG_ESUBREG"},
    {"(a)\\18", "", "!REG_ESUBREG"},
    {"a(?i)b", "", "!REG_BADRPT"},
    {"(?z)a", "", "!REG_BADOPT"},
    {"(?i", "", "!REG_BADOPT"},
    {"(?b)a", "", "!REG_BADOPT"},
    {"***", "", "!REG_BADPAT"},
    {"***?a", "", "!REG_BADPAT"},
    {"(?e)\\d", "", "!REG_EESCAPE"},
    {"(?e)a*?", "", "!REG_BADRPT"},
    {"(?e)(?:a)", "", "!REG_BADRPT"},
    {"((a{200}){200}){200}", "", "!REG_ETOOBIG"},
    {"(((a{255}){255}){255}){255}", "", "!REG_ETOOBIG"},
    {"abc", "", "!REG_INVARG", 0},
};

TEST_F(Engine, CaseTable)
{
    for (const Case &c : cases) {
	SCOPED_TRACE(std::string("pattern ") + c.pattern + " text " + c.text);
	EXPECT_EQ(Try(c.pattern, c.text, c.flags), c.expect);
    }
}

TEST_F(Engine, SubexpressionCountAndInfo)
{
    struct {
	const char *pattern;
	int nsub;
	int set;			/* Bits that must be set. */
	int clear;			/* Bits that must be clear. */
    } infos[] = {
	{"a(b)c", 1, 0, KIV_REG_UBACKREF | KIV_REG_UEMPTYMATCH},
	{"(a)\\1", 1, KIV_REG_UBACKREF | KIV_REG_UBSALNUM, 0},
	{"a(?=b)", 0, KIV_REG_ULOOKAHEAD | KIV_REG_UNONPOSIX, 0},
	{"(?:a)(?=(b))", 0, KIV_REG_ULOOKAHEAD, 0},
	{"a{2}", 0, KIV_REG_UBOUNDS, KIV_REG_UBRACES},
	{"a{", 0, KIV_REG_UBRACES, KIV_REG_UBOUNDS},
	{"\\d", 0, KIV_REG_UBSALNUM | KIV_REG_UNONPOSIX | KIV_REG_ULOCALE, 0},
	{"[\\d]", 0, KIV_REG_UBBS, 0},
	{"a*", 0, KIV_REG_UEMPTYMATCH, KIV_REG_USHORTEST},
	{"a*?", 0, KIV_REG_USHORTEST | KIV_REG_UEMPTYMATCH, 0},
	{"x(a+?)", 1, KIV_REG_USHORTEST, 0},
	{"a*(b+?)", 1, 0, KIV_REG_USHORTEST},
	{"(a+?)x", 1, KIV_REG_USHORTEST, KIV_REG_UEMPTYMATCH},
	{"[^\\x00-\\uffff]", 0, KIV_REG_UIMPOSSIBLE, 0},
	{"a|", 0, KIV_REG_UUNSPEC | KIV_REG_UEMPTYMATCH, 0},
	{"[[:alpha:]]", 0, KIV_REG_ULOCALE, 0},
	{"\\u0041", 0, KIV_REG_UBSALNUM | KIV_REG_UUNPORT, 0},
	{"((a)(b))|(c)", 4, 0, 0},
	{"(?=(a))(b)", 1, 0, 0},
    };
    for (const auto &i : infos) {
	SCOPED_TRACE(i.pattern);
	Compiled c(i.pattern, RX_ADVANCED);
	ASSERT_EQ(c.code, KIV_REG_OKAY);
	EXPECT_EQ(c.re->nsub, i.nsub);
	EXPECT_EQ(c.re->info & i.set, i.set);
	EXPECT_EQ(c.re->info & i.clear, 0);
    }
}

TEST_F(Engine, ErrorNamesAndMessages)
{
    char buf[16];

    EXPECT_STREQ(KivRegErrorName(KIV_REG_EPAREN, buf), "REG_EPAREN");
    EXPECT_STREQ(KivRegErrorMessage(KIV_REG_EPAREN),
	    "parentheses () not balanced");
    EXPECT_STREQ(KivRegErrorMessage(KIV_REG_EESCAPE), "invalid escape \\ sequence");
    EXPECT_STREQ(KivRegErrorMessage(KIV_REG_ASSERT),
	    "\"can't happen\" -- you found a bug");
    EXPECT_STREQ(KivRegErrorMessage(KIV_REG_ETOOBIG), "nfa has too many states");
    EXPECT_STREQ(KivRegErrorMessage(KIV_REG_ECOLORS), "too many colors");
    EXPECT_STREQ(KivRegErrorName(14, buf), "REG_14");
    EXPECT_STREQ(KivRegErrorMessage(14), "oops");
    EXPECT_STREQ(KivRegErrorName(99, buf), "REG_99");
}

TEST_F(Engine, ExecutionFlagsAndExtent)
{
    EXPECT_EQ(Try("^a", "a", RX_ADVANCED, RX_NOTBOL), "-");
    EXPECT_EQ(Try("\\Aa", "a", RX_ADVANCED, RX_NOTBOL), "-");
    EXPECT_EQ(Try("^a", "b\na", LA, RX_NOTBOL), "2,3");
    EXPECT_EQ(Try("\\ma", "a", RX_ADVANCED, RX_NOTBOL), "0,1");
    EXPECT_EQ(Try("a$", "a", RX_ADVANCED, RX_NOTBOL), "0,1");

    Compiled c("b+", RX_ADVANCED);
    std::vector<Kiv_UniChar> t = Uni("abbc");
    Kiv_RegExpIndices m[1];
    long extend = -5;
    ASSERT_EQ(KivRegExecute(c.re, t.data(), 4, 1, m, 0, &extend), KIV_REG_OKAY);
    EXPECT_EQ(extend, 3);
    ASSERT_EQ(KivRegExecute(c.re, t.data(), 1, 1, m, 0, &extend),
	    KIV_REG_NOMATCH);
    EXPECT_EQ(extend, 1);
    EXPECT_EQ(m[0].start, -1);
    /* Fewer pairs than groups: only those are filled. */
    Compiled g("(a)(b)", RX_ADVANCED);
    Kiv_RegExpIndices two[2];
    ASSERT_EQ(KivRegExecute(g.re, t.data(), 4, 2, two, 0, &extend), KIV_REG_OKAY);
    EXPECT_EQ(two[1].start, 0);
    EXPECT_EQ(two[1].end, 1);
    /* No pairs at all: only the verdict. */
    EXPECT_EQ(KivRegExecute(g.re, t.data(), 4, 0, NULL, 0, &extend), KIV_REG_OKAY);
}

/* Reusing a compiled pattern gives the same answers as a fresh one. */
TEST_F(Engine, RepeatedExecutionIsStable)
{
    Compiled c("(a|ab)(c|bcd)(d*)", RX_ADVANCED);
    const char *texts[] = {"abcd", "xabcdx", "abc", "ab", "aabcd", "abcdd"};

    for (int round = 0; round < 3; round++) {
	for (const char *t : texts) {
	    EXPECT_EQ(Outcome(c.re, Uni(t)), Try("(a|ab)(c|bcd)(d*)", t)) << t;
	}
    }
}

/*
 * Bad input: long and deep patterns are handled or refused with their
 * error, never a crash or unbounded memory.
 */
TEST_F(Engine, LongPatterns)
{
    std::string literal;
    unsigned seed = 7;
    for (int i = 0; i < 100000; i++) {
	seed = seed * 1103515245 + 12345;
	literal += (char) ('a' + (seed >> 16) % 26);
    }
    Compiled c(literal, RX_ADVANCED);
    ASSERT_EQ(c.code, KIV_REG_OKAY);
    EXPECT_EQ(Outcome(c.re, Uni("x" + literal)), "1,100001");
    EXPECT_EQ(Outcome(c.re, Uni(literal.substr(1))), "-");

    Compiled grouped("(" + literal + ")", RX_ADVANCED);
    ASSERT_EQ(grouped.code, KIV_REG_OKAY);
    EXPECT_EQ(Outcome(grouped.re, Uni(literal)), "0,100000 0,100000");

    EXPECT_EQ(Try(std::string(100000, '('), "", RX_ADVANCED), "!REG_ESPACE");
    EXPECT_EQ(Try(std::string(100000, ')'), "", RX_ADVANCED), "!REG_EPAREN");
    EXPECT_EQ(Try(std::string(100000, '['), "", RX_ADVANCED), "!REG_EBRACK");
    EXPECT_EQ(Try(std::string(100000, '*'), "", RX_ADVANCED), "!REG_BADPAT");
    EXPECT_EQ(Try("a" + std::string(99999, '*'), "", RX_ADVANCED),
	    "!REG_BADRPT");
    EXPECT_EQ(Try(std::string(99999, '\\'), "", RX_ADVANCED), "!REG_EESCAPE");
    EXPECT_EQ(Try("a{255}", std::string(255, 'a')), "0,255");
    std::string nested;
    for (int i = 0; i < 400; i++) {
	nested = "(" + nested + "a)";
    }
    EXPECT_EQ(Try(nested, std::string(400, 'a')).substr(0, 8), "0,400 0,");
}

/*
 * A concatenation with more than 64 children that prefer a length: the
 * split of every child follows its preference, before and after the
 * 64th. Each block is "(a*)(a*?)b" over "aab" (the greedy group takes
 * both characters) or "(a*?)(a*)b" (the lazy group takes none); the text
 * is searched with and without a prefix that cannot match.
 */
TEST_F(Engine, ManyPreferringChildrenSplitByPreference)
{
    std::string pattern, text;
    for (int i = 0; i < 40; i++) {
	pattern += (i % 3 != 1) ? "(a*)(a*?)b" : "(a*?)(a*)b";
	text += "aab";
    }
    auto expected = [](int offset) {
	std::string out = std::to_string(offset) + ","
		+ std::to_string(offset + 120);
	for (int i = 0; i < 40; i++) {
	    int pos = offset + 3 * i, mid = (i % 3 != 1) ? pos + 2 : pos;
	    out += " " + std::to_string(pos) + "," + std::to_string(mid) + " "
		    + std::to_string(mid) + "," + std::to_string(pos + 2);
	}
	return out;
    };
    Compiled c(pattern, RX_ADVANCED);
    ASSERT_EQ(c.code, KIV_REG_OKAY);
    ASSERT_EQ(c.re->nsub, 80);
    EXPECT_EQ(Outcome(c.re, Uni(text)), expected(0));
    EXPECT_EQ(Outcome(c.re, Uni("xxx" + text)), expected(3));
}

TEST_F(Engine, TooManyColors)
{
    std::vector<Kiv_UniChar> many, some;
    for (int i = 0; i < 9000; i++) {
	many.push_back((Kiv_UniChar) (0x4E00 + 2 * i));
    }
    for (int i = 0; i < 3000; i++) {
	some.push_back((Kiv_UniChar) (0x4E00 + 2 * i));
    }
    EXPECT_EQ(Compiled(many, RX_ADVANCED).code, KIV_REG_ECOLORS);
    Compiled c(some, RX_ADVANCED);
    ASSERT_EQ(c.code, KIV_REG_OKAY);
    EXPECT_EQ(Outcome(c.re, some), "0,3000");
}

/*
 * The overall match agrees with the C library's POSIX matcher for
 * patterns that mean the same in the POSIX extended syntax, over every
 * text of up to six characters from a small alphabet.
 */

void
AllTexts(const std::string &alphabet, int maxLen, std::vector<std::string> *out)
{
    out->push_back("");
    size_t from = 0;
    for (int len = 1; len <= maxLen; len++) {
	size_t to = out->size();
	for (size_t i = from; i < to; i++) {
	    for (char c : alphabet) {
		out->push_back((*out)[i] + c);
	    }
	}
	from = to;
    }
}

std::string
PosixOutcome(const char *pattern, const std::string &text, int cflags)
{
    regex_t rx;
    EXPECT_EQ(regcomp(&rx, pattern, REG_EXTENDED | cflags), 0) << pattern;
    regmatch_t m[1];
    int rc = regexec(&rx, text.c_str(), 1, m, 0);
    regfree(&rx);
    if (rc != 0) {
	return "-";
    }
    return std::to_string(m[0].rm_so) + "," + std::to_string(m[0].rm_eo);
}

TEST_F(Engine, AgreesWithPosixMatcher)
{
    const char *patterns[] = {
	"a|ab", "(a|ab)(c|bcd)", "a*b", "(a|b)*c", "a+b+", "(ab|a)(bc|c)?",
	"[a-c]+d", "x*", "(a*)*", "a{2,3}", "(a|b){2}c", "^a", "b$", "a.c",
	"[^a]b", "(aa|a)(ab|b)", "((a|b)c)+", "a?b?c?", "(abc|ab|a)(c|bc)*",
	"(a|b)*a(a|b)", "c(a*|b)d", "(ba|a)*b", "^(a|ab)*$", "(a|b|c|d)+d",
	"d{2}|c", "(a?)((ab)?)(b?)", "[[:alpha:]]b", "(a+|b)*c", "(^a|c)b",
	"b(a|$)",
    };
    std::vector<std::string> texts;
    AllTexts("abcd", 5, &texts);
    int disagreements = 0;
    for (const char *p : patterns) {
	Compiled c(p, RX_ADVANCED);
	ASSERT_EQ(c.code, KIV_REG_OKAY) << p;
	for (const std::string &t : texts) {
	    std::string ours = Outcome(c.re, Uni(t));
	    ours = ours.substr(0, ours.find(' '));
	    std::string theirs = PosixOutcome(p, t, 0);
	    if (ours != theirs && disagreements++ < 10) {
		ADD_FAILURE() << "pattern " << p << " text \"" << t << "\": "
			<< ours << " vs " << theirs;
	    }
	}
    }
    EXPECT_EQ(disagreements, 0);
}

TEST_F(Engine, AgreesWithPosixMatcherUnderFlags)
{
    const char *patterns[] = {"A|AB", "^b", "a$", "a.b", "[^x]+", "B(A|$)"};
    std::vector<std::string> texts;
    AllTexts("ab\nB", 5, &texts);
    for (const char *p : patterns) {
	Compiled nocase(p, RX_ADVANCED | RX_NOCASE);
	Compiled lines(p, RX_ADVANCED | RX_NLSTOP | RX_NLANCH);
	for (const std::string &t : texts) {
	    std::string a = Outcome(nocase.re, Uni(t));
	    EXPECT_EQ(a.substr(0, a.find(' ')), PosixOutcome(p, t, REG_ICASE))
		    << p << " nocase on \"" << t << "\"";
	    std::string b = Outcome(lines.re, Uni(t));
	    EXPECT_EQ(b.substr(0, b.find(' ')), PosixOutcome(p, t, REG_NEWLINE))
		    << p << " lines on \"" << t << "\"";
	}
    }
}

/* A pattern with an exponential DFA keeps working through cache flushes. */
TEST_F(Engine, DfaCacheFlushes)
{
    const char *p = "(a|b)*a(a|b){14}c";
    std::string text;
    unsigned seed = 12345;
    for (int i = 0; i < 60000; i++) {
	seed = seed * 1103515245 + 12345;
	text += "ab"[(seed >> 16) & 1];
    }
    std::string tail = text.substr(0, 30000) + "a" + std::string(14, 'b') + "c";
    Compiled c(p, RX_ADVANCED);
    std::string ours = Outcome(c.re, Uni(tail));
    EXPECT_EQ(ours.substr(0, ours.find(' ')), PosixOutcome(p, tail, 0));
    EXPECT_EQ(Outcome(c.re, Uni(text)), "-");
}

/*
 * Linear work: the engine's step counter grows in proportion to the text
 * for pathological patterns, matching or not.
 */

long
Steps(const char *pattern, const std::string &text, const char *expect)
{
    Compiled c(pattern, RX_ADVANCED);
    EXPECT_EQ(c.code, KIV_REG_OKAY) << pattern;
    if (c.code != KIV_REG_OKAY) {
	return 0;
    }
    std::string outcome = Outcome(c.re, Uni(text));
    if (expect != nullptr) {
	EXPECT_EQ(outcome.substr(0, outcome.find(' ')), expect) << pattern;
    }
    return c.re->lastSteps;
}

TEST_F(Engine, PathologicalPatternsTakeLinearWork)
{
    struct {
	const char *pattern;
	char fill;
	const char *suffix;
	const char *expect100k;		/* Whole match on 100,000 fill. */
    } patterns[] = {
	{"(a*)*b", 'a', "", "-"},
	{"(a|aa)*b", 'a', "", "-"},
	{"(x+x+)+y", 'x', "", "-"},
	{"(a|a)*b", 'a', "", "-"},
	{"a*a*a*a*a*a*b", 'a', "", "-"},
	{"(.*a){12}b", 'a', "", "-"},
	{"(a*)*", 'a', "", "0,100000"},
	{"(a)*", 'a', "", "0,100000"},
	{"(a|b)*c|x", 'a', "x", "100000,100001"},
	{"(a+)+$", 'a', "", "0,100000"},
	{"(.*?)(a*)$", 'a', "", "0,100000"},
	{"\\m(\\w+)\\M", 'a', "", "0,100000"},
	{"(a|ab)*(c|bcd)", 'a', "c", "0,100001"},
	{"(a)\\1", 'a', "", "0,2"},
	{"(?=a*b)a", 'a', "", "-"},
    };
    for (const auto &p : patterns) {
	SCOPED_TRACE(p.pattern);
	std::string small(100000, p.fill), big(200000, p.fill);
	long s1 = Steps(p.pattern, small + p.suffix, p.expect100k);
	long s2 = Steps(p.pattern, big + p.suffix, nullptr);
	EXPECT_LE(s1, 40L * 100000);
	EXPECT_LE(s2, 2 * s1 + 1000);
    }
}

/* Back references backtrack within their limit and then fail cleanly. */
TEST_F(Engine, BacktrackingIsBounded)
{
    std::string text(3000, 'a');
    EXPECT_EQ(Try("((a)\\2)*b", text + "b"), "!REG_ESPACE");
    EXPECT_EQ(Try("((a)\\2)*b", "aaaab"), "0,5 2,4 2,3");
    EXPECT_EQ(Try("(a)*\\1", text).substr(0, 7), "0,3000 ");
    std::string alternating;
    for (int i = 0; i < 400; i++) {
	alternating += "ab";
    }
    EXPECT_EQ(Try("(a|b)*\\1(a|b)*\\1(a|b)*c", alternating + "c"),
	    "!REG_ESPACE");
}

} // namespace
