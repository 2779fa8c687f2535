/*
 * kivInt.h --
 *
 *	Declarations shared by the units of the library but not exported:
 *	the core value types, the value-record cache, the parser's character
 *	classes, number recognition and the interpreter record. Functions
 *	named Kiv... (no underscore) are library-internal; the shared library
 *	is built with hidden visibility so none of them leaves it.
 */

#ifndef KIV_INT_H
#define KIV_INT_H

#include "kiv.h"

#include <string.h>
#include <tommath.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Debug-build invariant checks.
 */

#ifdef NDEBUG
#define KivAssert(expr) ((void) sizeof((expr) ? 1 : 0))
#else
#define KivAssert(expr) \
    ((expr) ? (void) 0 : Kiv_Panic("assertion failed: %s (%s:%d)", #expr, \
	    __FILE__, __LINE__))
#endif

/* Results of integer arithmetic below this share one value each. */
#define KIV_SMALL_INTS 256

/*
 * KIV_FLATTEN marks a short step of a hot path (a procedure call, say)
 * that is to be inlined into its callers even where the compiler would
 * keep a call.
 */

#define KIV_FLATTEN inline __attribute__((always_inline))

/* ------------------------------------------------------------------------
 * Value types and the empty string.
 */

extern char kivEmptyString;
extern char *kivEmptyStringRep;

/* Whether a value is an unshared empty string with no internal form. */
static inline bool
KivIsFreshEmpty(const Kiv_Obj *objPtr)
{
    return objPtr->refCount == 1 && objPtr->typePtr == NULL
	    && objPtr->bytes == kivEmptyStringRep;
}

extern const Kiv_ObjType kivIntType;
extern const Kiv_ObjType kivDoubleType;
extern const Kiv_ObjType kivBignumType;
extern const Kiv_ObjType kivBooleanType;
extern const Kiv_ObjType kivBooleanStringType;
extern const Kiv_ObjType kivCmdNameType;
extern const Kiv_ObjType kivStringType;
extern const Kiv_ObjType kivProcBodyType;

void		KivFreeObj(Kiv_Obj *objPtr);
int		KivIncrObj(Kiv_Interp *interp, Kiv_Obj *valuePtr,
		    Kiv_Obj *incrPtr);
void		KivInitObjSubsystem(void);
void		KivFinalizeObjects(void);
int		KivObjBeingDeleted(Kiv_Obj *objPtr);
void		KivSetDuplicateObj(Kiv_Obj *dupPtr, Kiv_Obj *objPtr);
int		KivSetBooleanFromAny(Kiv_Interp *interp, Kiv_Obj *objPtr);

/*
 * The "bignum" internal form. KivSetBignumIntRep installs a big integer as
 * the internal form (the caller has freed the old one; the string form is
 * left alone) and leaves the caller's number empty. KivUnpackBignum gives a
 * read-only view of a "bignum" value's number: the digits stay the value's.
 */

void		KivSetBignumIntRep(Kiv_Obj *objPtr, mp_int *bignumValue);
void		KivUnpackBignum(const Kiv_Obj *objPtr, mp_int *bignumValue);

/*
 * The value-record cache: records come from per-thread free lists filled in
 * batches, never one at a time from the general allocator.
 */

Kiv_Obj *	KivThreadAllocObj(void);
void		KivThreadFreeObj(Kiv_Obj *objPtr);

/*
 * KivNewObj / KivNewStringObj --
 *
 *	The allocation-free fast paths used inside the library.
 */

#define KivNewObj(objPtr) \
    do { \
	(objPtr) = KivThreadAllocObj(); \
	(objPtr)->refCount = 0; \
	(objPtr)->bytes = kivEmptyStringRep; \
	(objPtr)->length = 0; \
	(objPtr)->typePtr = NULL; \
    } while (0)

#define KivFreeIntRep(objPtr) \
    do { \
	if ((objPtr)->typePtr != NULL) { \
	    if ((objPtr)->typePtr->freeIntRepProc != NULL) { \
		(objPtr)->typePtr->freeIntRepProc(objPtr); \
	    } \
	    (objPtr)->typePtr = NULL; \
	} \
    } while (0)

/*
 * Numbers as KivGetNumberFromObj classifies them.
 */

#define KIV_NUMBER_INT		1
#define KIV_NUMBER_BIG		3
#define KIV_NUMBER_DOUBLE	4
#define KIV_NUMBER_NAN		5

int		KivGetNumberFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
		    ClientData *clientDataPtr, int *typePtr);

/*
 * Number recognition flags.
 */

#define PARSE_DECIMAL_ONLY	1
#define PARSE_OCTAL_ONLY	2
#define PARSE_HEXADECIMAL_ONLY	4
#define PARSE_INTEGER_ONLY	8
#define PARSE_SCAN_PREFIXES	16
#define PARSE_NO_WHITESPACE	32
#define PARSE_BINARY_ONLY	64

int		KivParseNumber(Kiv_Interp *interp, Kiv_Obj *objPtr,
		    const char *expected, const char *bytes, int numBytes,
		    const char **endPtrPtr, int flags);
void		KivInitDoubleConversion(void);
int		KivCheckBadOctal(Kiv_Interp *interp, const char *value);
double		KivBignumToDouble(const mp_int *bignum);
double		KivCeil(const mp_int *bignum);
double		KivFloor(const mp_int *bignum);

/*
 * Digit generation modes of KivDoubleDigits (exactly one is given):
 * KIV_DD_SHORTEST, the fewest digits that read back as the same double
 * (ndigits is ignored); KIV_DD_E_FORMAT, ndigits (>= 1) significant digits
 * rounded correctly, trailing zeros dropped. The result is a NUL-terminated
 * digit string from Kiv_Alloc (the caller frees it); *decpt receives the
 * decimal exponent x of d1.d2d3... x 10^x (9999 for Infinity and NaN).
 */

#define KIV_DD_SHORTEST		0
#define KIV_DD_E_FORMAT		1

char *		KivDoubleDigits(double dv, int ndigits, int flags,
		    int *decpt, int *signum, char **endPtr);
int		KivGetThreadPrecision(void);
void		KivSetThreadPrecision(int precision);

/*
 * Continuation-line table: for a value whose text had backslash-newlines
 * collapsed, the byte offsets at which that happened (count, offsets, -1).
 * KivContLineAllocate and KivContLineFind return that whole array: element
 * 0 is the count, the offsets follow, and -1 ends it (Allocate sets the
 * count and the -1; the caller fills in elements 1..count).
 * KivContLineEnterDerived gives a value whose text is the script text from
 * byte startOffset on the offsets from clNext on that fall inside it.
 */

int *		KivContLineAllocate(Kiv_Obj *objPtr, int count);
int *		KivContLineFind(Kiv_Obj *objPtr);
void		KivContLineDerive(Kiv_Obj *objPtr, Kiv_Obj *originObjPtr,
		    int startOffset);
void		KivContLineEnterDerived(Kiv_Obj *objPtr, const int *clNext,
		    int startOffset);

/* ------------------------------------------------------------------------
 * Strings.
 */

extern const unsigned char kivUtfTotalBytes[256];

int		KivUtfCasecmp(const char *cs, const char *ct);
int		KivpUtfNcmp2(const char *s1, const char *s2,
		    unsigned long numBytes);
Kiv_Obj *	KivStringObjReverse(Kiv_Obj *objPtr);
int		KivUniCharMatch(const Kiv_UniChar *string, int strLen,
		    const Kiv_UniChar *pattern, int ptnLen, int nocase);
int		KivByteArrayMatch(const unsigned char *string, int strLen,
		    const unsigned char *pattern, int ptnLen, int flags);
int		KivStringMatchObj(Kiv_Obj *stringObj, Kiv_Obj *ptnObj,
		    int nocase);
int		KivTrimLeft(const char *bytes, int numBytes,
		    const char *trim, int numTrim);
int		KivTrimRight(const char *bytes, int numBytes,
		    const char *trim, int numTrim);
void		KivDStringAppendObj(Kiv_DString *dsPtr, Kiv_Obj *objPtr);
void		KivDStringAppendDString(Kiv_DString *dsPtr,
		    Kiv_DString *toAppendPtr);
Kiv_Obj *	KivDStringToObj(Kiv_DString *dsPtr);

/* ------------------------------------------------------------------------
 * Byte arrays. A pure byte array is one without a string form: string
 * operations keep such values as bytes. The KivBinary...Cmd procedures are
 * the subcommands of `binary` ("format", "scan", and "hex", "base64",
 * "uuencode" of "binary encode" and "binary decode").
 */

extern const Kiv_ObjType kivByteArrayType;

int		KivIsPureByteArray(Kiv_Obj *objPtr);
void		KivAppendBytesToByteArray(Kiv_Obj *objPtr,
		    const unsigned char *bytes, int length);
int		KivBinaryFormatCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivBinaryScanCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivBinaryEncodeHexCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivBinaryDecodeHexCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivBinaryEncode64Cmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivBinaryDecode64Cmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivBinaryEncodeUuCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivBinaryDecodeUuCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);

/* ------------------------------------------------------------------------
 * Regular expressions: the "regexp" internal form (registered with the
 * other core types), -about, ranges in characters, error reporting and the
 * conversion of simple expressions to glob patterns.
 */

extern const Kiv_ObjType kivRegexpType;

int		KivRegAbout(Kiv_Interp *interp, Kiv_RegExp re);
void		KivRegExpRangeUniChar(Kiv_RegExp re, int index,
		    int *startPtr, int *endPtr);
void		KivRegError(Kiv_Interp *interp, const char *msg, int status);
int		KivReToGlob(Kiv_Interp *interp, const char *reStr,
		    int reStrLen, Kiv_DString *dsPtr, int *exactPtr);
int		Kiv_RegexpObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_RegsubObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);

/* ------------------------------------------------------------------------
 * Lists.
 */

extern const Kiv_ObjType kivListType;

int		KivFindElement(Kiv_Interp *interp, const char *list,
		    int listLength, const char **elementPtr,
		    const char **nextPtr, int *sizePtr, int *literalPtr);
int		KivCopyAndCollapse(int count, const char *src, char *dst);

/*
 * The most elements a list can hold: the record (a 16-byte header and one
 * pointer per element) must stay addressable with an unsigned int.
 */

#define LIST_MAX		536870909

extern const Kiv_ObjType kivEndOffsetType;

Kiv_Obj *	KivListObjCopy(Kiv_Interp *interp, Kiv_Obj *listPtr);
int		KivListObjIsCanonical(Kiv_Obj *objPtr);
int		KivListObjSetElement(Kiv_Interp *interp, Kiv_Obj *listPtr,
		    int index, Kiv_Obj *valuePtr);
Kiv_Obj *	KivLindexList(Kiv_Interp *interp, Kiv_Obj *listPtr,
		    Kiv_Obj *argPtr);
Kiv_Obj *	KivLindexFlat(Kiv_Interp *interp, Kiv_Obj *listPtr,
		    int indexCount, Kiv_Obj *const indexArray[]);
Kiv_Obj *	KivLsetList(Kiv_Interp *interp, Kiv_Obj *listPtr,
		    Kiv_Obj *indexArgPtr, Kiv_Obj *valuePtr);
Kiv_Obj *	KivLsetFlat(Kiv_Interp *interp, Kiv_Obj *listPtr,
		    int indexCount, Kiv_Obj *const indexArray[],
		    Kiv_Obj *valuePtr);
int		KivMaxListLength(const char *bytes, int numBytes,
		    const char **endPtr);
int		KivNeedSpace(const char *start, const char *end);
int		KivGetIntForIndex(Kiv_Interp *interp, Kiv_Obj *objPtr,
		    int endValue, int *indexPtr);

/*
 * Quoting of one list element's text form. Modes chosen by the scan:
 * QUOTE_NONE, QUOTE_BRACE, QUOTE_ESCAPE, QUOTE_MASK; input bits, in any
 * combination: QUOTE_NO_BRACES, QUOTE_KEEP_HASH, QUOTE_ANY.
 */

#define QUOTE_NONE		0
#define QUOTE_NO_BRACES		1
#define QUOTE_BRACE		2
#define QUOTE_ESCAPE		4
#define QUOTE_MASK		6
#define QUOTE_KEEP_HASH		8
#define QUOTE_ANY		16

int		KivScanElement(const char *src, int length, int *flagPtr);
int		KivConvertElement(const char *src, int length, char *dst,
		    int flags);

/* ------------------------------------------------------------------------
 * Dictionaries.
 */

extern const Kiv_ObjType kivDictType;

/*
 * Modes of KivTraceDictPath. Legal values: DICT_PATH_READ, DICT_PATH_UPDATE,
 * DICT_PATH_EXISTS, DICT_PATH_CREATE (which includes DICT_PATH_UPDATE).
 * In exists mode a missing key gives DICT_PATH_NON_EXISTENT, not an error.
 */

#define DICT_PATH_READ		0
#define DICT_PATH_UPDATE	1
#define DICT_PATH_EXISTS	2
#define DICT_PATH_CREATE	5

#define DICT_PATH_NON_EXISTENT	((Kiv_Obj *) (void *) 1)

Kiv_Obj *	KivTraceDictPath(Kiv_Interp *interp, Kiv_Obj *dictPtr,
		    int keyc, Kiv_Obj *const keyv[], int flags);

/*
 * The two halves of `dict with`, shared with its compiled form.
 * KivDictWithInit sets a variable per key of the dictionary at the end of
 * the path and returns the list of keys (not held), NULL on error.
 * KivDictWithFinish puts the variables back; it reads and writes the
 * dictionary variable through varPtr/arrayPtr when the caller found it
 * (index: its compiled local, or -1), else by part1Ptr/part2Ptr.
 */

Kiv_Obj *	KivDictWithInit(Kiv_Interp *interp, Kiv_Obj *dictPtr,
		    int pathc, Kiv_Obj *const pathv[]);
int		KivDictWithFinish(Kiv_Interp *interp, struct Var *varPtr,
		    struct Var *arrayPtr, Kiv_Obj *part1Ptr,
		    Kiv_Obj *part2Ptr, int index, int pathc,
		    Kiv_Obj *const pathv[], Kiv_Obj *keysPtr);

/* ------------------------------------------------------------------------
 * Hash tables with values as keys: hashed and compared by string form, the
 * entry holding a reference on its key. Key types of their own (variables,
 * dictionary entries) reuse the hash and comparison.
 */

extern const Kiv_HashKeyType kivObjHashKeyType;

unsigned int	KivHashObjKey(Kiv_HashTable *tablePtr, void *keyPtr);
int		KivCompareObjKeys(void *keyPtr, Kiv_HashEntry *hPtr);
void		KivFreeObjEntry(Kiv_HashEntry *hPtr);

/*
 * Key copies: such a key type may keep a copy of a key of up to
 * KIV_KEY_COPY_MAX bytes in its entry record (KivKeyCopySize bytes, filled
 * by KivKeyCopyInit), so that KivKeyCopyMatches compares a candidate
 * without reading the stored key value.
 */

#define KIV_KEY_COPY_MAX 40

size_t		KivKeyCopySize(Kiv_Obj *keyPtr);
void		KivKeyCopyInit(char *copy, Kiv_Obj *keyPtr);
int		KivKeyCopyMatches(const char *copy, Kiv_Obj *keyPtr,
		    Kiv_HashEntry *hPtr);
void		KivDeleteHashBuckets(Kiv_HashTable *tablePtr);

/* ------------------------------------------------------------------------
 * Memory.
 */

char *		KivpAlloc(unsigned int size);
void		KivpFree(char *ptr);
char *		KivpRealloc(char *ptr, unsigned int size);
void		KivFreeAllocCache(void *cachePtr);
void		KivFinalizeThreadAlloc(void);

/*
 * The caching paths behind KivThreadAllocObj/KivThreadFreeObj; the latter
 * pass straight to the system in builds with KIV_SANITIZE_MEMORY.
 */

Kiv_Obj *	KivpAllocObj(void);
void		KivpFreeObj(Kiv_Obj *objPtr);

/* ------------------------------------------------------------------------
 * The parser.
 */

extern const char kivCharTypeTable[384];

#define CT_NORMAL		0
#define CT_SPACE		0x01
#define CT_COMMAND_END		0x02
#define CT_SUBS			0x04
#define CT_QUOTE		0x08
#define CT_CLOSE_PAREN		0x10
#define CT_CLOSE_BRACKET	0x20
#define CT_BRACE		0x40

#define CHAR_TYPE(c) (kivCharTypeTable + 128)[(int) (c)]

#define SUBST_CMDS		KIV_SUBST_COMMANDS
#define SUBST_VARS		KIV_SUBST_VARIABLES
#define SUBST_BACKSLASHES	KIV_SUBST_BACKSLASHES
#define SUBST_ALL		KIV_SUBST_ALL

void		KivParseInit(Kiv_Interp *interp, const char *start,
		    int numBytes, Kiv_Parse *parsePtr);
int		KivParseBackslash(const char *src, int numBytes,
		    int *readPtr, char *dst);
int		KivParseHex(const char *src, int numBytes, int *resultPtr);
int		KivParseAllWhiteSpace(const char *src, int numBytes);
int		KivIsSpaceProc(char byte);
int		KivIsLocalScalar(const char *src, int len);
int		KivObjCommandComplete(Kiv_Obj *objPtr);
int		KivSubstTokens(Kiv_Interp *interp, Kiv_Token *tokenPtr,
		    int count, int *tokensLeftPtr, int line,
		    int *clNextOuter, const char *outerScript);
void		KivSubstParse(Kiv_Interp *interp, const char *bytes,
		    int numBytes, int flags, Kiv_Parse *parsePtr,
		    void **statePtr);
int		KivSubstOptions(Kiv_Interp *interp, int numOpts,
		    Kiv_Obj *const opts[], int *flagPtr);

/*
 * Lines of script text from start to end: its newlines plus the collapsed
 * continuation lines before end. *clNextPtr points into a continuation-line
 * array whose offsets count from outerScript (or is NULL: newlines only)
 * and is advanced past the entries counted.
 */

int		KivCountLines(const char *start, const char *end,
		    int **clNextPtr, const char *outerScript);

/* ------------------------------------------------------------------------
 * Interpreters, commands and the callback stack.
 */

typedef struct Interp Interp;
typedef struct Command Command;
typedef struct Namespace Namespace;
typedef struct CallFrame CallFrame;
typedef struct NRCallback NRCallback;
typedef struct ExecEnv ExecEnv;
typedef struct ExecStack ExecStack;
typedef struct LocationFrame LocationFrame;
typedef struct KivHandleRecord *KivHandle;

struct CompileEnv;			/* The compiler's working record. */
struct ByteCode;			/* Compiled code. */

typedef int (KivCompileProc)(Kiv_Interp *interp, Kiv_Parse *parsePtr,
	Command *cmdPtr, struct CompileEnv *envPtr);

/*
 * Evaluation flags. The public KIV_EVAL_* bits under the names used inside
 * the library, and the internal ones: EVAL_NOERR (the caller does all error
 * and exception processing), EVAL_SOURCE_IN_FRAME (the command's text is in
 * the current LocationFrame), EVAL_NORESOLVE (use only the given command).
 * Any combination is legal.
 */

#define EVAL_SOURCE_IN_FRAME	0x10
#define EVAL_NORESOLVE		0x20
#define EVAL_GLOBAL		KIV_EVAL_GLOBAL
#define EVAL_DIRECT		KIV_EVAL_DIRECT
#define EVAL_INVOKE		KIV_EVAL_INVOKE
#define EVAL_NOERR		0x200000

/*
 * Interp.evalFlags: EVALF_FILE (the text being evaluated is a sourced
 * file), EVALF_ALLOW_EXCEPTIONS (codes other than OK, ERROR and RETURN may
 * leave the top level). Either or both.
 */

#define EVALF_FILE		0x2
#define EVALF_ALLOW_EXCEPTIONS	0x4

/*
 * Interp.flags. Independent bits, any combination: INTERP_DELETED
 * (Kiv_DeleteInterp was called), ERROR_LOGGED (the current error was
 * already logged at this level), DEBUG_FRAME (KIV_INTERP_DEBUG_FRAME was
 * set), ERROR_LEGACY_COPY (the global errorInfo and errorCode variables
 * must reflect the fields), INTERP_CANCELED and INTERP_UNWINDING (an
 * asynchronous cancellation is pending; unwinding also defeats catch),
 * DONT_COMPILE_CMDS_INLINE (traces must see every command, so the compiler
 * emits plain invocations), RAND_SEED_INITIALIZED (rand() has a seed),
 * SAFE_INTERP (a safe interpreter: unsafe commands hidden).
 */

#define INTERP_DELETED		0x1
#define ERROR_LOGGED		0x4
#define DEBUG_FRAME		0x10
#define ERROR_LEGACY_COPY	0x800
#define INTERP_CANCELED		0x1000
#define INTERP_UNWINDING	0x100000
#define DONT_COMPILE_CMDS_INLINE 0x20
#define RAND_SEED_INITIALIZED	0x40
#define SAFE_INTERP		0x80

/*
 * Command.flags. Independent bits: CMD_DELETED (deletion has begun; the
 * record lives on while referenced), CMD_TRACING (a trace on it is
 * running), CMD_EXEC_TRACED (it has execution traces),
 * CMD_COMPILES_EXPANSION (its compiler accepts expanded words).
 */

#define CMD_DELETED		0x1
#define CMD_TRACING		0x2
#define CMD_EXEC_TRACED		0x4
#define CMD_COMPILES_EXPANSION	0x8

/*
 * Command --
 *
 *	One command. Every command has a value-based and a string-based
 *	entry point: the one it was not created with is an adapter.
 */

struct Command {
    Kiv_HashEntry *entry;		/* Entry in ns->cmdTable; NULL once the
					 * command left its table. */
    Namespace *ns;			/* The namespace holding it. */
    int refCount;			/* 1 for the table plus one per cached
					 * reference; freed at 0. */
    int cmdEpoch;			/* Bumped on deletion and renaming, so
					 * cached references can tell. */
    KivCompileProc *compileProc;	/* Inline compiler, or NULL. */
    Kiv_ObjCmdProc *objProc;		/* Value-based procedure; NULL after
					 * deletion. */
    ClientData objClientData;		/* Its data. */
    Kiv_CmdProc *strProc;		/* String-based procedure. */
    ClientData strClientData;		/* Its data. */
    Kiv_CmdDeleteProc *deleteProc;	/* Called with deleteData on deletion,
					 * or NULL. */
    ClientData deleteData;		/* Its data. */
    int flags;				/* CMD_* bits. */
    struct ImportRef *importRefs;	/* Commands imported from this one,
					 * or NULL. */
    struct CommandTrace *traces;	/* Command traces, newest first, or
					 * NULL. */
    Kiv_ObjCmdProc *nreProc;		/* Non-recursive variant of objProc, or
					 * NULL. */
};

/*
 * Var --
 *
 *	A variable: a scalar, an array or a link. A variable stored in a hash
 *	table is the first part of a VarInHash. Legal flag combinations: at
 *	most one of VF_ARRAY and VF_LINK (neither: a scalar, undefined when
 *	its value is NULL); VF_IN_HASH with or without VF_DEAD_HASH,
 *	VF_NAMESPACE_VAR and VF_ARRAY_ELEMENT; the trace bits
 *	VF_TRACED_READ, VF_TRACED_WRITE, VF_TRACED_UNSET, VF_TRACED_ARRAY in
 *	any combination, VF_TRACE_ACTIVE only while they run; VF_SEARCH_ACTIVE
 *	only with VF_ARRAY. VF_ARGUMENT, VF_TEMPORARY, VF_IS_ARGS and
 *	VF_RESOLVED are CompiledLocal flags.
 */

#define VF_ARRAY		0x1
#define VF_LINK			0x2
#define VF_IN_HASH		0x4
#define VF_DEAD_HASH		0x8
#define VF_TRACED_READ		0x10
#define VF_TRACED_WRITE		0x20
#define VF_TRACED_UNSET		0x40
#define VF_NAMESPACE_VAR	0x80
#define VF_ARGUMENT		0x100
#define VF_TEMPORARY		0x200
#define VF_IS_ARGS		0x400
#define VF_TRACED_ARRAY		0x800
#define VF_ARRAY_ELEMENT	0x1000
#define VF_TRACE_ACTIVE		0x2000
#define VF_SEARCH_ACTIVE	0x4000
#define VF_RESOLVED		0x8000

#define VF_ALL_TRACES \
    (VF_TRACED_READ | VF_TRACED_WRITE | VF_TRACED_UNSET | VF_TRACED_ARRAY)

/*
 * Variable access flags beyond the public ones (KIV_GLOBAL_ONLY,
 * KIV_NAMESPACE_ONLY, KIV_APPEND_VALUE, KIV_LIST_ELEMENT, KIV_LEAVE_ERR_MSG
 * and the KIV_TRACE_* bits): AVOID_RESOLVERS skips name resolvers.
 */

#define AVOID_RESOLVERS		0x40000

typedef struct VarHashTable VarHashTable;

typedef struct Var {
    int flags;				/* VF_* bits. */
    union {
	Kiv_Obj *objPtr;		/* Scalar: the value (held), or NULL. */
	VarHashTable *tablePtr;		/* Array: its element table. */
	struct Var *linkPtr;		/* Link: the target variable. */
    } value;
} Var;

/*
 * VarInHash --
 *
 *	A variable embedded in its hash table's entry; the entry's key is
 *	the name as a value (held). refCount counts the table (1 while it
 *	lives), links to the variable, a `variable` declaration and
 *	temporary holds.
 */

typedef struct VarInHash {
    Var var;				/* The variable. */
    int refCount;			/* Holders, see above. */
    Kiv_HashEntry entry;		/* Its entry; must be last. */
} VarInHash;

/*
 * VarHashTable --
 *
 *	A table of variables by name, and the namespace it belongs to (NULL
 *	for the locals of a frame; the array's namespace, or NULL, for the
 *	elements of an array).
 */

#ifdef __cplusplus
struct VarHashTable : Kiv_HashTable {
    Namespace *nsPtr;			/* Owning namespace, or NULL. */
};
#endif

#define KivIsVarScalar(varPtr)	(!((varPtr)->flags & (VF_ARRAY | VF_LINK)))
#define KivIsVarArray(varPtr)	((varPtr)->flags & VF_ARRAY)
#define KivIsVarLink(varPtr)	((varPtr)->flags & VF_LINK)
#define KivIsVarInHash(varPtr)	((varPtr)->flags & VF_IN_HASH)
#define KivIsVarTraced(varPtr)	((varPtr)->flags & VF_ALL_TRACES)
#define KivIsVarUndefined(varPtr) \
    (KivIsVarScalar(varPtr) && (varPtr)->value.objPtr == NULL)
#define VarHashRefCount(varPtr)	(((VarInHash *) (varPtr))->refCount)

/* The namespace of a variable's live table, or NULL. */
#define KivGetVarNsPtr(varPtr) \
    (((varPtr)->flags & (VF_IN_HASH | VF_DEAD_HASH)) == VF_IN_HASH \
	    ? ((VarHashTable *) ((VarInHash *) (varPtr))->entry.table)->nsPtr \
	    : NULL)

/*
 * Namespace --
 *
 *	A node of the namespace tree: its commands, variables, children,
 *	export patterns, command path, resolvers and unknown handler. A
 *	namespace is alive; then dying (NS_DYING: out of its parent's table,
 *	frames still running in it); then killed (NS_KILLED: teardown under
 *	way); then freed, or dead (NS_DEAD, with NS_DYING and NS_KILLED)
 *	while refCount holders remain. NS_SUPPRESS_COMPILATION may be set in
 *	any state and is inherited by children at creation.
 */

#define NS_DYING		0x1
#define NS_DEAD			0x2
#define NS_KILLED		0x4
#define NS_SUPPRESS_COMPILATION	0x8

/*
 * NamespacePathEntry --
 *
 *	One entry of a namespace's command path, linked into the list of
 *	entries that point at its target.
 */

typedef struct NamespacePathEntry {
    Namespace *nsPtr;			/* The target; NULL once it died. */
    Namespace *creatorNsPtr;		/* The namespace whose path this is. */
    struct NamespacePathEntry *prevPtr;	/* Neighbours in the target's */
    struct NamespacePathEntry *nextPtr;	/* commandPathSources list. */
} NamespacePathEntry;

struct Namespace {
    char *name;				/* Simple name; "" for the global one. */
    char *fullName;			/* "::" for the global namespace. */
    ClientData clientData;		/* Owner's data. */
    Kiv_NamespaceDeleteProc *deleteProc;/* Called with clientData at teardown,
					 * or NULL. */
    Namespace *parent;			/* NULL for the global namespace and
					 * once it left its parent. */
    Kiv_HashTable children;		/* Simple name -> child Namespace. */
    long nsId;				/* Unique per thread, from 1; 0 once
					 * torn down. */
    Interp *interp;			/* The owning interpreter. */
    int flags;				/* NS_* bits. */
    int activationCount;		/* Call frames running in it (the root
					 * frame counts for the global one). */
    int refCount;			/* Holders other than frames. */
    Kiv_HashTable cmdTable;		/* Simple name -> Command. */
    VarHashTable varTable;		/* Its variables. */
    char **exportPatterns;		/* Export patterns (each Kiv_Alloc'd), */
    int numExportPatterns;		/* how many, */
    int maxExportPatterns;		/* and the room (5, then doubling). */
    int cmdRefEpoch;			/* Bumped when cached command lookups
					 * made here may be stale. */
    int resolverEpoch;			/* Bumped when code compiled here must
					 * be re-resolved. */
    Kiv_ResolveCmdProc *cmdResProc;	/* Name resolvers, or NULL. */
    Kiv_ResolveVarProc *varResProc;
    Kiv_ResolveCompiledVarProc *compiledVarResProc;
    int exportLookupEpoch;		/* Bumped when the exported set may
					 * have changed. */
    struct EnsembleConfig *ensembles;	/* Ensembles whose subcommands come
					 * from here. */
    Kiv_Obj *unknownHandler;		/* Command prefix for unknown commands
					 * (a list, held), or NULL. */
    int commandPathLength;		/* Entries of the command path, */
    NamespacePathEntry *commandPath;	/* and the entries. */
    NamespacePathEntry *commandPathSources;
					/* Path entries of others pointing
					 * here. */
    Kiv_NamespaceDeleteProc *earlyDeleteProc;
					/* Called once before teardown, or
					 * NULL. */
};

/*
 * Namespace lookup flags. LOOKUP_GLOBAL_ONLY and LOOKUP_NAMESPACE_ONLY
 * equal KIV_GLOBAL_ONLY and KIV_NAMESPACE_ONLY; LOOKUP_CREATE_NS creates
 * missing namespaces on the way; LOOKUP_FIND_ONLY_NS takes the whole name
 * as a namespace; LEAVE_ERR_MSG leaves a message on failure. Any
 * combination is legal.
 */

#define LOOKUP_GLOBAL_ONLY	KIV_GLOBAL_ONLY
#define LOOKUP_NAMESPACE_ONLY	KIV_NAMESPACE_ONLY
#define LEAVE_ERR_MSG		KIV_LEAVE_ERR_MSG
#define LOOKUP_CREATE_NS	0x800
#define LOOKUP_FIND_ONLY_NS	0x1000

/*
 * ImportRef / ImportedCmdData --
 *
 *	The commands imported from a real command (a list on the real
 *	command), and the client data of an imported command.
 */

typedef struct ImportRef {
    Command *importedCmdPtr;		/* The imported command. */
    struct ImportRef *next;		/* The next import of the same real
					 * command, or NULL. */
} ImportRef;

typedef struct ImportedCmdData {
    Command *realCmdPtr;		/* The command imported. */
    Command *selfPtr;			/* The imported command itself. */
} ImportedCmdData;

/*
 * EnsembleConfig --
 *
 *	One ensemble command. The subcommand table is built lazily and
 *	rebuilt when epoch differs from the namespace's exportLookupEpoch.
 *	Legal flags: ENSEMBLE_DEAD alone or with the others; ENSEMBLE_PREFIX
 *	(= KIV_ENSEMBLE_PREFIX) and ENSEMBLE_COMPILE in any combination.
 */

#define ENSEMBLE_DEAD		0x1
#define ENSEMBLE_PREFIX		KIV_ENSEMBLE_PREFIX
#define ENSEMBLE_COMPILE	0x4

typedef struct EnsembleConfig {
    Namespace *nsPtr;			/* Where the subcommands come from. */
    Kiv_Command token;			/* The ensemble command. */
    int epoch;				/* nsPtr->exportLookupEpoch when the
					 * table was built. */
    char **subcommandArray;		/* Subcommand names in byte order
					 * (keys of the table), or NULL. */
    Kiv_HashTable subcommandTable;	/* Name -> target prefix (a list,
					 * held). */
    struct EnsembleConfig *next;	/* Next ensemble of nsPtr; points at
					 * itself once unlinked. */
    int flags;				/* ENSEMBLE_* bits. */
    Kiv_Obj *subcommandDict;		/* The -map dictionary (held), or
					 * NULL. */
    Kiv_Obj *subcommandList;		/* The -subcommands list (held), or
					 * NULL. */
    Kiv_Obj *unknownHandler;		/* The -unknown prefix (held), or
					 * NULL. */
    Kiv_Obj *parameterList;		/* The -parameters list (held), or
					 * NULL, */
    int numParameters;			/* and its length. */
} EnsembleConfig;

/*
 * EnsembleImplMap --
 *
 *	One subcommand of a built-in ensemble (KivMakeEnsemble): its name
 *	and procedures; a table ends with a NULL name. A row without
 *	procedures names a subcommand made elsewhere (a nested ensemble).
 */

typedef struct EnsembleImplMap {
    const char *name;			/* The subcommand. */
    Kiv_ObjCmdProc *proc;		/* Value procedure, or NULL. */
    KivCompileProc *compileProc;	/* Inline compiler, or NULL. */
    Kiv_ObjCmdProc *nreProc;		/* NRE procedure, or NULL. */
    ClientData clientData;		/* Data of the procedures. */
} EnsembleImplMap;

/*
 * CmdNameResolution --
 *
 *	One resolution of a command name, shared by the "cmdName" values
 *	copied from the value that made it (internalRep.twoPtrValue.ptr1;
 *	NULL there means the name named no command when last resolved). The
 *	resolution holds while the command keeps its epoch and, for a
 *	relative name, while the current namespace is the reference one with
 *	the same id and command-reference epoch. refNsPtr is NULL for a name
 *	that began with "::"; refNsId and refNsCmdEpoch are then 0.
 */

typedef struct CmdNameResolution {
    Command *cmdPtr;			/* The command found (one reference
					 * held). */
    Namespace *refNsPtr;		/* Current namespace when a relative
					 * name was resolved, or NULL. */
    long refNsId;			/* Its nsId then. */
    int refNsCmdEpoch;			/* Its cmdRefEpoch then. */
    int cmdEpoch;			/* The command's cmdEpoch then. */
    int refCount;			/* Values sharing the record. */
} CmdNameResolution;

/*
 * CompiledLocal --
 *
 *	One local slot of a procedure: its formal arguments first, then the
 *	locals the compiler assigned. The name's bytes follow the record.
 *	Legal flags: 0; VF_ARGUMENT with or without VF_IS_ARGS (only on the
 *	last formal); VF_TEMPORARY alone; VF_RESOLVED with any of these.
 */

typedef struct CompiledLocal {
    struct CompiledLocal *next;		/* The next slot, or NULL. */
    int nameLength;			/* Bytes of name, 0 for a temporary. */
    int frameIndex;			/* The slot number. */
    int flags;				/* VF_ARGUMENT, ... */
    Kiv_Obj *defaultValue;		/* Default of a formal (held), or
					 * NULL. */
    struct ResolvedVarInfo *resolveInfo;/* Resolver data, or NULL. */
    char name[1];			/* The name (more bytes follow). */
} CompiledLocal;

/*
 * Proc --
 *
 *	One procedure, and where its body was written when it came from a
 *	sourced file (for frame introspection). The names of its slots are
 *	kept with the body's bytecode (ByteCode.localCachePtr).
 */

typedef struct Proc {
    Interp *interp;			/* Where it was created. */
    int refCount;			/* The command, running invocations and
					 * values holding it. */
    Command *cmd;			/* Its command, a lambda's temporary
					 * one while it runs, or NULL. */
    Kiv_Obj *body;			/* The body (held). */
    int numArgs;			/* Formal arguments. */
    int numCompiledLocals;		/* Formals plus compiler locals. */
    CompiledLocal *firstLocal;		/* The slots, formals first, */
    CompiledLocal *lastLocal;		/* and the last one. */
    Kiv_Obj *bodyFile;			/* File the body was written in (held),
					 * or NULL when not from a file; */
    int bodyLine;			/* and the body's first line there. */
} Proc;

/*
 * LocalCache --
 *
 *	The slot names shared by all frames running the same code: refCount,
 *	numVars names (NULL for temporaries, each held), then one ArgDefault
 *	per formal argument.
 */

typedef struct LocalCache {
    int refCount;			/* The code plus each frame using it. */
    int numVars;			/* Names that follow. */
    Kiv_Obj *varName0;			/* First name (more follow). */
} LocalCache;

typedef struct ArgDefault {
    Kiv_Obj *defaultValue;		/* Default of the formal, or NULL. */
    int isArgs;				/* It is the trailing "args". */
} ArgDefault;

#define localName(framePtr, i) ((&(framePtr)->localCache->varName0)[i])

/*
 * CallFrame --
 *
 *	One frame of the evaluation stack. Legal frameFlags: 0 or
 *	FRAME_IS_PROC, with FRAME_IS_LAMBDA only together with FRAME_IS_PROC.
 */

#define FRAME_IS_PROC		0x1
#define FRAME_IS_LAMBDA		0x2

struct CallFrame {
    Namespace *ns;			/* Namespace the frame's code runs in. */
    int frameFlags;			/* FRAME_* bits. */
    int objc;				/* Words of the invocation; 0 for the */
    Kiv_Obj *const *objv;		/* root frame. */
    CallFrame *caller;			/* Interp.frame when pushed. */
    CallFrame *callerVar;		/* Interp.varFrame when pushed. */
    int level;				/* callerVar's level + 1; 0 for the
					 * root frame. */
    Proc *proc;				/* The procedure running, or NULL. */
    VarHashTable *varTable;		/* Locals not in slots, or NULL. */
    int numCompiledLocals;		/* Slots in compiledLocals. */
    Var *compiledLocals;		/* The local slots (stack allocator). */
    ClientData frameData;		/* Data of frames of other kinds. */
    LocalCache *localCache;		/* Names of the slots, or NULL. */
    Kiv_Obj *tailcall;			/* Pending tail call (held), or NULL. */
};

/*
 * LocationFrame --
 *
 *	Where the command being executed comes from, for error line numbers
 *	and frame introspection. The records live on the interpreter's stack
 *	allocator and are pushed and popped around evaluations.
 */

#define LOC_EVAL	0		/* Evaluated text. */
#define LOC_BC		2		/* Bytecode. */
#define LOC_PREBC	3		/* Precompiled bytecode. */
#define LOC_SOURCE	4		/* A sourced file. */
#define LOC_PROC	5		/* A procedure body. */

struct LocationFrame {
    int type;				/* LOC_* value. */
    int level;				/* Depth; 1 for the outermost. */
    CallFrame *frame;			/* Interp.frame when pushed. */
    LocationFrame *next;		/* The enclosing record, or NULL. */
    Kiv_Obj *path;			/* LOC_SOURCE: the file (held). */
    struct ByteCode *codePtr;		/* LOC_BC, LOC_PREBC: the code and */
    const unsigned char *pc;		/* the current command's position. */
    const char *cmd;			/* The command's text, */
    int len;				/* and its length in bytes. */
    int nline;				/* Words of the command, */
    int *line;				/* and their line numbers (-1 for a
					 * word that was not literal text). */
    Kiv_Obj *cmdObj;			/* The command as a list value when it
					 * was built from one, or NULL. */
};

/*
 * NRCallback --
 *
 *	One record of the callback stack: a procedure run after the commands
 *	pushed above it, with four words of data. The records are taken from
 *	the thread's value-record cache.
 */

struct NRCallback {
    Kiv_NRPostProc *procPtr;		/* Called with data, interp, result. */
    ClientData data[4];			/* Its data. */
    NRCallback *nextPtr;		/* The record below. */
};

/*
 * ExecEnv / ExecStack --
 *
 *	The execution environment of an interpreter or a coroutine: the
 *	stack allocator's segments, the top of the callback stack, the
 *	engine's shared integers 0 and 1, and the coroutine it belongs to.
 */

struct ExecStack {
    ExecStack *prevPtr;			/* Older segment, or NULL. */
    ExecStack *nextPtr;			/* Newer segment, or NULL. */
    void **markerPtr;			/* Marker word of the most recent frame,
					 * NULL when the segment is empty. */
    void **endPtr;			/* Last usable word. */
    void **tosPtr;			/* Last word in use. */
    void *stackWords[1];		/* The words (more follow). */
};

struct ExecEnv {
    ExecStack *execStackPtr;		/* Segment holding the newest frame. */
    Kiv_Obj *constants[2];		/* The integers 0 and 1 (held). */
    Interp *interp;			/* The owning interpreter. */
    NRCallback *callbackPtr;		/* Top of the callback stack. */
    struct CoroutineData *corPtr;	/* Its coroutine, or NULL for the
					 * interpreter's own. */
    int rewind;				/* A coroutine is being torn down: new
					 * executions fail at once. */
};

#define TOP_CB(iPtr) (((Interp *) (iPtr))->execEnv->callbackPtr)

/*
 * CoroutineState --
 *
 *	The part of the interpreter's state that a coroutine switch trades:
 *	the frames and the innermost command location record.
 */

typedef struct CoroutineState {
    CallFrame *frame;			/* Interp.frame. */
    CallFrame *varFrame;		/* Interp.varFrame. */
    LocationFrame *locationFrame;	/* Interp.locationFrame; for the
					 * running state, the innermost of the
					 * coroutine's own records (NULL when it
					 * has none). */
} CoroutineState;

/*
 * CoroutineRecord --
 *
 *	One coroutine: its command, its own execution environment (whose
 *	callback stack is set aside while it is suspended), and the state it
 *	trades with whoever resumes it. Suspended: stackMarker is NULL,
 *	`running` holds its state and levelOffset its own nesting depth.
 *	Running: stackMarker is set, `caller` holds the resumer's state and
 *	levelOffset the resumer's depth. Ended: execEnv is NULL (the record
 *	lives on only until the resumer's callback frees it).
 */

typedef struct CoroutineData CoroutineRecord;

struct CoroutineData {
    Command *command;			/* Its command (one reference held). */
    ExecEnv *execEnv;			/* Its environment, or NULL once the
					 * body has ended. */
    ExecEnv *callerExecEnv;		/* The latest resumer's environment. */
    CoroutineState caller;		/* The resumer's state, while running. */
    CoroutineState running;		/* Its own state, while suspended. */
    void *stackMarker;			/* Machine-stack position of the
					 * callback that resumed it, while
					 * running; NULL while suspended. */
    int levelOffset;			/* See above. */
    int resumeArgs;			/* CORO_RESUME_* below. */
    Kiv_Obj *yieldToList;		/* Tail call that a pending yieldto
					 * stored with the resumer, or NULL. */
};

#define CORO_RESUME_OPTIONAL	-1	/* Zero or one argument. */
#define CORO_RESUME_ANY		-2	/* Any words, delivered as a list. */
#define CORO_YIELD		0	/* Activation modes of a yield: for */
#define CORO_YIELD_TO		1	/* yield, for yieldto. */

/*
 * EnsembleRewrite --
 *
 *	The words of an ensemble invocation as written, so that usage
 *	messages can show them.
 */

typedef struct EnsembleRewrite {
    Kiv_Obj *const *sourceObjs;		/* The words as written, or NULL. */
    int numRemovedObjs;			/* Leading words the ensemble removed. */
    int numInsertedObjs;		/* Words it inserted in their place. */
} EnsembleRewrite;

/*
 * LiteralEntry / LiteralTable --
 *
 *	The shared literals of compiled code. Each interpreter has one global
 *	table, holding one reference to each literal value; each compilation
 *	has a local one whose entries are the elements of its literal array
 *	(refCount -1, nsPtr NULL there). Buckets are chained; the table
 *	starts with the four built-in buckets and grows by four.
 */

typedef struct LiteralEntry {
    struct LiteralEntry *nextPtr;	/* Next entry in the bucket, or NULL. */
    Kiv_Obj *objPtr;			/* The literal value. */
    int refCount;			/* Live compilations and ByteCodes
					 * using it; -1 in a local table. */
    Namespace *nsPtr;			/* Namespace of a command-name literal,
					 * NULL for an ordinary one. */
} LiteralEntry;

#define KIV_SMALL_HASH_TABLE 4

typedef struct LiteralTable {
    LiteralEntry **buckets;		/* Bucket heads: staticBuckets or a heap
					 * array; NULL before initialisation. */
    LiteralEntry *staticBuckets[KIV_SMALL_HASH_TABLE];
					/* The built-in buckets. */
    int numBuckets;			/* Buckets in use. */
    int numEntries;			/* Entries in the table. */
    int rebuildSize;			/* Grow when numEntries reaches it. */
    int mask;				/* numBuckets - 1. */
} LiteralTable;

#define KIV_RESULT_SIZE 200

/*
 * Limits --
 *
 *	The command-count and time limits of an interpreter. active and
 *	exceeded hold LIMIT_COMMANDS and LIMIT_TIME in any combination; a bit
 *	of exceeded is set only while the same bit of active is.
 */

#define LIMIT_COMMANDS		KIV_LIMIT_COMMANDS
#define LIMIT_TIME		KIV_LIMIT_TIME

typedef struct Limits {
    int active;				/* Limits in force. */
    unsigned granularityTicker;		/* Dispatches counted for the
					 * granularity tests. */
    int exceeded;			/* Limits found exceeded. */
    int cmdCount;			/* Largest allowed Interp.cmdCount. */
    struct LimitHandler *cmdHandlers;	/* Newest first, or NULL. */
    int cmdGranularity;			/* Check every so many ticks (>= 1). */
    Kiv_SecUsec time;			/* Deadline of the time limit. */
    struct LimitHandler *timeHandlers;	/* Newest first, or NULL. */
    int timeGranularity;		/* Check every so many ticks (>= 1). */
    Kiv_HashTable callbacks;		/* (limited interpreter, type) -> the
					 * script handler this interpreter
					 * installed there. */
} Limits;

/*
 * Interp --
 *
 *	The interpreter. The public Kiv_Interp is its first three fields.
 *	Fields owned by subsystems that do not exist yet are interim: they are
 *	always NULL or zero.
 */

struct Interp {
    char *legacyResult;			/* Legacy string result; resultSpace
					 * when empty. */
    Kiv_FreeProc *legacyFreeProc;	/* How to release it. */
    int errorLine;			/* Line of the last error. */
    const void *stubTable;		/* Exported function table (interim:
					 * NULL until stub tables exist). */
    KivHandle handle;			/* Points back here; cleared at
					 * deletion. */
    Namespace *globalNs;		/* The global namespace. */
    Kiv_HashTable *hiddenCommands;	/* Hidden commands (interim: NULL). */
    struct InterpInfo *childInfo;	/* Its children, aliases and place
					 * under its parent. */
    int numLevels;			/* Current evaluation depth. */
    int maxNestingDepth;		/* Limit of numLevels. */
    CallFrame *frame;			/* Frame of the executing procedure. */
    CallFrame *varFrame;		/* Frame for variable resolution. */
    struct ActiveVarTrace *activeVarTraces; /* Variable trace calls running. */
    int returnCode;			/* Code KIV_RETURN becomes when
					 * returnLevel runs out. */
    CallFrame *rootFrame;		/* The global frame. */
    Namespace *lookupNs;		/* One-shot lookup namespace of the next
					 * dispatch, or NULL. */
    Kiv_HashTable *packageTable;	/* Packages (interim: NULL). */
    char *packageUnknown;		/* (interim: NULL) */
    int cmdCount;			/* Commands dispatched so far. */
    int evalFlags;			/* EVALF_* bits. */
    int packagePrefer;			/* 1: prefer stable versions. */
    LiteralTable literalTable;		/* Shared literals of compiled code. */
    int compileEpoch;			/* Bumped when compiled code may be
					 * stale. */
    Proc *compiledProc;			/* Procedure being compiled, or NULL. */
    struct ResolverScheme *resolvers;	/* Interpreter-wide name resolver
					 * schemes, or NULL. */
    Kiv_Obj *scriptFile;		/* File being sourced (held), or NULL. */
    int flags;				/* INTERP_* and ERROR_* bits. */
    long randSeed;			/* Seed of rand(). */
    struct Trace *traces;		/* Interpreter traces, newest first. */
    Kiv_HashTable *assocData;		/* Name -> AssocData, or NULL. */
    ExecEnv *execEnv;			/* Execution environment. */
    Kiv_Obj *emptyValue;		/* A shared empty value (held). */
    char resultSpace[KIV_RESULT_SIZE + 1];
					/* Backing of an empty legacyResult. */
    Kiv_Obj *objResult;			/* The result (held, never NULL). */
    Kiv_Obj *spareResult;		/* An unshared empty value (held) kept
					 * for the next fresh result, or NULL. */
    Kiv_Obj **smallInts;		/* KIV_SMALL_INTS slots: the shared
					 * values (held) the engine gives for
					 * the results 0..KIV_SMALL_INTS-1 of
					 * arithmetic, each made on first use;
					 * NULL until then. */
    Kiv_ThreadId threadId;		/* The creating thread. */
    struct ActiveCommandTrace *activeCmdTraces;	/* Command trace walks
					 * running. */
    struct ActiveInterpTrace *activeInterpTraces; /* Interpreter trace
					 * walk running. */
    Kiv_Obj *returnOpts;		/* Options of the last return (held),
					 * or NULL. */
    Kiv_Obj *errorInfo;			/* Stack trace (held), or NULL. */
    Kiv_Obj *errorInfoVarName;		/* "::errorInfo" (held). */
    Kiv_Obj *errorCode;			/* Error code list (held), or NULL. */
    Kiv_Obj *errorCodeVarName;		/* "::errorCode" (held). */
    int returnLevel;			/* Procedure levels the pending
					 * KIV_RETURN still crosses. */
    Limits limits;			/* Command-count and time limits. */
    EnsembleRewrite ensembleRewrite;	/* Words of an ensemble call. */
    LocationFrame *locationFrame;	/* Innermost command location. */
    Kiv_HashTable *lineBCPtr;		/* ByteCode -> its WordLineRecord, or
					 * NULL before the first compilation. */
    LocationFrame *invokeCmdFramePtr;	/* Where the script being compiled came
					 * from (handed to the compiler), or
					 * NULL. */
    int invokeWord;			/* Its word index there. */
    void *scriptContinuations;		/* Continuation-line array of the value
					 * about to be evaluated directly (the
					 * next KivEvalEx takes it), or NULL. */
    Kiv_HashTable *varTraces;		/* Var -> its VarTrace list. */
    Kiv_HashTable *varSearches;		/* Var -> its ArraySearch list. */
    void *allocCache;			/* The thread's allocator cache
					 * (interim: NULL). */
    int *asyncReady;			/* The thread's "handler ready" flag. */
    NRCallback *deferredCallbacks;	/* NRCommand record the next dispatch
					 * must use, or NULL. */
    NRCallback *spareCallbacks;		/* Run callback records kept for reuse
					 * (linked by nextPtr), */
    int numSpareCallbacks;		/* at most NR_SPARE_CALLBACKS. */
    Kiv_AsyncHandler asyncCancel;	/* Cancellation handler. */
    Kiv_Obj *asyncCancelMsg;		/* Cancellation message (held). */
    Kiv_Obj *errorStack;		/* Error stack list (held). */
    Kiv_Obj *upLiteral;			/* "UP" (held). */
    Kiv_Obj *callLiteral;		/* "CALL" (held). */
    Kiv_Obj *innerLiteral;		/* "INNER" (held). */
    Kiv_Obj *innerContext;		/* Reused list for bytecode failures
					 * (held). */
    int resetErrorStack;		/* The next logged error starts a new
					 * error stack. */
};

#define INT2PTR(i) ((ClientData) (intptr_t) (i))
#define PTR2INT(p) ((int) (intptr_t) (p))

/*
 * Dispatch and evaluation.
 */

int		KivNREvalObjv(Kiv_Interp *interp, int objc,
		    Kiv_Obj *const objv[], int flags, Command *cmdPtr);
int		KivNRRunCallbacks(Kiv_Interp *interp, int result,
		    NRCallback *rootPtr);
void		KivNRAddCallback(Kiv_Interp *interp, Kiv_NRPostProc *procPtr,
		    ClientData d0, ClientData d1, ClientData d2,
		    ClientData d3);
int		KivEvalObjEx(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags,
		    LocationFrame *invoker, int word);
int		KivNREvalObjEx(Kiv_Interp *interp, Kiv_Obj *objPtr, int flags,
		    LocationFrame *invoker, int word);
int		KivEvalEx(Kiv_Interp *interp, const char *script,
		    int numBytes, int flags, int line, int *clNextOuter,
		    const char *outerScript);
int		KivInterpReady(Kiv_Interp *interp);
Proc *		KivBeginDirectCall(Kiv_Interp *interp, Kiv_Obj *nameObj);
int		KivCommandFinished(Kiv_Interp *interp, int result);
void		KivResetCancellation(Kiv_Interp *interp, int force);
int		KivInvokeObjectCommand(ClientData clientData,
		    Kiv_Interp *interp, int argc, const char **argv);
int		KivInvokeStringCommand(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
void		KivMarkTailcall(Kiv_Interp *interp);
void		KivSkipTailcall(Kiv_Interp *interp);
void		KivPushTailcallPoint(Kiv_Interp *interp);
void		KivSetTailcall(Kiv_Interp *interp, Kiv_Obj *listPtr);
int		KivNRTailcallEval(ClientData data[], Kiv_Interp *interp,
		    int result);

/*
 * Coroutines and tail calls (kivBasic.cpp). The engine runs its tailcall
 * instruction through KivNRTailcallObjCmd (objv[0] stands for the
 * namespace), pushes KivNRCoroutineActivateCallback for an inline yield,
 * and takes the running coroutine's name from KivCoroutineName.
 */

int		KivNRTailcallObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRCoroutineObjCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivNRYieldObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRYieldToObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRInterpCoroutine(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivInfoCoroutineCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRCoroutineActivateCallback(ClientData data[],
		    Kiv_Interp *interp, int result);
Kiv_Obj *	KivCoroutineName(Kiv_Interp *interp);
int		KivRenameCommand(Kiv_Interp *interp, const char *oldName,
		    const char *newName);
void		KivCleanupCommand(Command *cmdPtr);
void		KivSetCmdNameObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
		    Command *cmdPtr);

/*
 * The interpreter's literal table and table of line records of compiled
 * code (kivLiteral.cpp, kivCompile.cpp).
 */

void		KivInitLiteralTable(LiteralTable *tablePtr);
void		KivDeleteLiteralTable(Kiv_Interp *interp,
		    LiteralTable *tablePtr);
void		KivDeleteLineRecords(Interp *iPtr);

/*
 * The execution environment and its stack allocator (kivExecute.cpp).
 */

ExecEnv *	KivCreateExecEnv(Kiv_Interp *interp, int size);
void		KivDeleteExecEnv(ExecEnv *eePtr);
void *		KivStackRealloc(Kiv_Interp *interp, void *ptr, int numBytes);
void *		KivStackNewSegment(ExecEnv *eePtr, int words);
void		KivStackReleaseSegments(ExecEnv *eePtr, ExecStack *esPtr);

/*
 * The stack allocator hands out memory in LIFO frames: each frame is a
 * marker word (the previous marker of its segment) followed, at the next
 * 16-byte boundary, by the frame's words. Allocating and freeing in the
 * current segment is inline; segment changes are not.
 */

static inline void **
KivStackFrameStart(void **markerPtr)
{
    uintptr_t p = (uintptr_t) (markerPtr + 1);

    return (void **) ((p + 15) & ~(uintptr_t) 15);
}

static inline int
KivStackWords(int numBytes)
{
    return (numBytes + (int) sizeof(void *) - 1) / (int) sizeof(void *);
}

/* A frame of the given words in the segment, or NULL when it has no room. */
static inline void *
KivStackPushWords(ExecStack *esPtr, int words)
{
    void **markerPtr = esPtr->tosPtr + 1;
    void **memStart = KivStackFrameStart(markerPtr);

    if (memStart + words - 1 > esPtr->endPtr) {
	return NULL;
    }
    *markerPtr = (void *) esPtr->markerPtr;
    esPtr->markerPtr = markerPtr;
    esPtr->tosPtr = memStart + words - 1;
    return memStart;
}

/*
 * A frame of the given words: in the current segment when it has room,
 * else in the newer spare segment or a new one.
 */
static inline void *
KivStackPushFrame(ExecEnv *eePtr, int words)
{
    void *memPtr = KivStackPushWords(eePtr->execStackPtr, words);

    return memPtr != NULL ? memPtr : KivStackNewSegment(eePtr, words);
}

/* A frame from the interpreter's stack (the heap without one). */
static inline void *
KivStackAlloc(Kiv_Interp *interp, int numBytes)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr == NULL || iPtr->execEnv == NULL) {
	return Kiv_Alloc((unsigned) numBytes);
    }
    return KivStackPushFrame(iPtr->execEnv, KivStackWords(numBytes));
}

/*
 * Frees the most recent frame (freePtr, or whatever it is when NULL). A
 * segment left empty hands over to the most recent older segment that
 * still holds frames; empty segments in between are deleted and the
 * newest one stays as a spare.
 */

static inline void
KivStackFree(Kiv_Interp *interp, void *freePtr)
{
    Interp *iPtr = (Interp *) interp;

    if (iPtr == NULL || iPtr->execEnv == NULL) {
	Kiv_Free((char *) freePtr);
	return;
    }
    ExecStack *esPtr = iPtr->execEnv->execStackPtr;
    void **markerPtr = esPtr->markerPtr;
    void *frameStart = markerPtr ? KivStackFrameStart(markerPtr) : NULL;
    if (markerPtr == NULL || (freePtr != NULL && freePtr != frameStart)) {
	Kiv_Panic("KivStackFree: incorrect freePtr (%p != %p). Call out of "
		"sequence?", freePtr, frameStart);
    }
    esPtr->tosPtr = markerPtr - 1;
    esPtr->markerPtr = (void **) *markerPtr;
    if (esPtr->markerPtr == NULL) {
	KivStackReleaseSegments(iPtr->execEnv, esPtr);
    }
}
void		KivFinalizeExecution(void);
Kiv_Obj *	KivGetSourceFromFrame(LocationFrame *cfPtr, int objc,
		    Kiv_Obj *const objv[]);

/*
 * Child interpreters, aliases, hidden commands and resource limits
 * (kivInterp.cpp). KivInitLimits and KivInterpInit set up a new
 * interpreter's limits and its bookkeeping with the `interp` command;
 * KivLimitRemoveAllHandlers and KivDeleteHiddenCommands take part in its
 * deletion. KivLimitExceededError leaves the message of the exceeded limit
 * and returns KIV_ERROR. KivMakeFileCommandSafe hides the unsafe `file`
 * subcommands; KivHideUnsafeCommands (kivBasic.cpp) hides every built-in
 * command that is not safe, then calls it.
 */

void		KivInitLimits(Kiv_Interp *interp);
void		KivInterpInit(Kiv_Interp *interp);
void		KivLimitRemoveAllHandlers(Kiv_Interp *interp);
void		KivDeleteHiddenCommands(Interp *iPtr);
int		KivLimitExceededError(Kiv_Interp *interp);
int		KivPreventAliasLoop(Kiv_Interp *interp, Kiv_Interp *cmdInterp,
		    Kiv_Command cmd);
void		KivSetSlaveCancelFlags(Kiv_Interp *interp, int flags,
		    int force);
int		KivHideUnsafeCommands(Kiv_Interp *interp);
void		KivMakeFileCommandSafe(Kiv_Interp *interp);

/*
 * Handles: a counted record that outlives the pointer it names, so that
 * holders can notice the pointer went away.
 */

KivHandle	KivHandleCreate(void *ptr);
void		KivHandleFree(KivHandle handle);
KivHandle	KivHandlePreserve(KivHandle handle);
void		KivHandleRelease(KivHandle handle);
void *		KivHandleGet(KivHandle handle);

/*
 * Results, return options and error information.
 */

int		KivMergeReturnOptions(Kiv_Interp *interp, int objc,
		    Kiv_Obj *const objv[], Kiv_Obj **optionsPtrPtr,
		    int *codePtr, int *levelPtr);
int		KivProcessReturn(Kiv_Interp *interp, int code, int level,
		    Kiv_Obj *returnOpts);
int		KivUpdateReturnInfo(Interp *iPtr);
void		KivNoErrorStack(Kiv_Interp *interp, Kiv_Obj *options);
int		KivGetCompletionCodeFromObj(Kiv_Interp *interp,
		    Kiv_Obj *value, int *codePtr);
void		KivLogCommandInfo(Kiv_Interp *interp, const char *script,
		    const char *command, int length, const unsigned char *pc,
		    Kiv_Obj **tosPtr);
void		KivErrorStackResetIf(Kiv_Interp *interp, const char *msg,
		    int length);
void		KivProcessUnexpectedResult(Kiv_Interp *interp, int code);

/*
 * Namespaces: qualified names, lookups, command paths, imports and the
 * "nsName" type. KivGetNamespaceForCommand splits a command name for
 * creation: a qualified one relative to the current namespace, creating
 * missing namespaces, an unqualified one into the global namespace; NULL
 * when there is no namespace or no simple name. KivNsDecrRefCount drops
 * a reference taken on Namespace.refCount, freeing a dead namespace with
 * the last one. KivResolveVarName asks the variable resolvers: KIV_OK
 * with the variable, KIV_CONTINUE when none decided, else a failure.
 */

Namespace *	KivGetNamespaceForCommand(Interp *iPtr, const char *name,
		    const char **tailPtr);
int		KivGetNamespaceForQualName(Kiv_Interp *interp,
		    const char *qualName, Namespace *cxtNsPtr, int flags,
		    Namespace **nsPtrPtr, Namespace **altNsPtrPtr,
		    Namespace **actualCxtPtrPtr, const char **simpleNamePtr);
int		KivGetNamespaceFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
		    Namespace **nsPtrPtr);
void		KivTeardownNamespace(Namespace *nsPtr);
void		KivDeleteNamespaceVars(Namespace *nsPtr);
void		KivNsDecrRefCount(Namespace *nsPtr);
void		KivResetShadowedCmdRefs(Kiv_Interp *interp,
		    Command *newCmdPtr);
void		KivInvalidateNsPath(Namespace *nsPtr);
void		KivInvalidateNsCmdLookup(Namespace *nsPtr);
void		KivSetNsPath(Namespace *nsPtr, int pathLength,
		    Kiv_Namespace *pathAry[]);
Kiv_Command	KivGetOriginalCommand(Kiv_Command command);
void		KivReattachImportRefs(Command *cmdPtr, ImportRef *refPtr);
void		KivDeleteImportedCmds(Kiv_Interp *interp, Command *cmdPtr);
int		KivResolveVarName(Interp *iPtr, const char *name,
		    Namespace *cxtNsPtr, int flags, Var **varPtrPtr);
Kiv_Obj *	KivListVisibleCommands(Kiv_Interp *interp,
		    Kiv_Obj *patternPtr, int procsOnly);
void		KivTraceErrorVars(Kiv_Interp *interp);
void		KivInitNamespaceCmd(Kiv_Interp *interp);

/*
 * Ensembles (kivEnsemble.cpp). KivMakeEnsemble creates a built-in
 * ensemble "::name" with subcommands "::kiv::name::sub";
 * KivDeleteNamespaceEnsembles deletes the ensemble commands configured on
 * a namespace; KivEnsembleSubcommandName gives the full subcommand name a
 * word was matched to, or NULL; KivInitBinaryCmd creates `binary`.
 */

Kiv_Command	KivMakeEnsemble(Kiv_Interp *interp, const char *name,
		    const EnsembleImplMap map[]);
int		KivInitRewriteEnsemble(Kiv_Interp *interp, int numRemoved,
		    int numInserted, Kiv_Obj *const *objv);
void		KivResetRewriteEnsemble(Kiv_Interp *interp,
		    int isRootEnsemble);
void		KivDeleteNamespaceEnsembles(Namespace *nsPtr);
const char *	KivEnsembleSubcommandName(Kiv_Obj *objPtr);
int		KivNamespaceEnsembleCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
void		KivInitBinaryCmd(Kiv_Interp *interp);

/*
 * Variables: lookup, access by pointer after lookup, links, traces and
 * the deletion of variable tables. The `localIndex` arguments name a
 * compiled local of the current frame, or are -1.
 */

void		KivInitVarHashTable(VarHashTable *tablePtr, Namespace *nsPtr);
Var *		KivVarHashCreateVar(VarHashTable *tablePtr, Kiv_Obj *keyPtr,
		    int *newPtr);
Var *		KivObjLookupVarEx(Kiv_Interp *interp, Kiv_Obj *part1Ptr,
		    Kiv_Obj *part2Ptr, int flags, const char *msg,
		    int createPart1, int createPart2, Var **arrayPtrPtr);
Var *		KivObjLookupVar(Kiv_Interp *interp, Kiv_Obj *part1Ptr,
		    const char *part2, int flags, const char *msg,
		    int createPart1, int createPart2, Var **arrayPtrPtr);
Var *		KivLookupVar(Kiv_Interp *interp, const char *part1,
		    const char *part2, int flags, const char *msg,
		    int createPart1, int createPart2, Var **arrayPtrPtr);
Var *		KivLookupSimpleVar(Kiv_Interp *interp, Kiv_Obj *varNamePtr,
		    int flags, int create, const char **errMsgPtr,
		    int *indexPtr);
Var *		KivLookupArrayElement(Kiv_Interp *interp, Kiv_Obj *arrayNamePtr,
		    Kiv_Obj *elNamePtr, int flags, const char *msg,
		    int createArray, int createElem, Var *arrayPtr,
		    int index);
Kiv_Obj *	KivPtrGetVar(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
		    Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int flags,
		    int index);
Kiv_Obj *	KivPtrSetVar(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
		    Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr,
		    Kiv_Obj *newValuePtr, int flags, int index);
Kiv_Obj *	KivPtrIncrObjVar(Kiv_Interp *interp, Var *varPtr,
		    Var *arrayPtr, Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr,
		    Kiv_Obj *incrPtr, int flags, int index);
int		KivPtrUnsetVar(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
		    Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int flags,
		    int index);
Kiv_Obj *	KivIncrObjVar2(Kiv_Interp *interp, Kiv_Obj *part1Ptr,
		    Kiv_Obj *part2Ptr, Kiv_Obj *incrPtr, int flags);
int		KivObjUnsetVar2(Kiv_Interp *interp, Kiv_Obj *part1Ptr,
		    Kiv_Obj *part2Ptr, int flags);
int		KivPtrMakeUpvar(Kiv_Interp *interp, Var *otherPtr,
		    const char *myName, int myFlags, int index);
int		KivPtrObjMakeUpvar(Kiv_Interp *interp, Var *otherPtr,
		    Kiv_Obj *myNamePtr, int myFlags, int index);
int		KivCallVarTraces(Interp *iPtr, Var *arrayPtr, Var *varPtr,
		    const char *part1, const char *part2, int flags,
		    int leaveErrMsg);
int		KivObjCallVarTraces(Interp *iPtr, Var *arrayPtr, Var *varPtr,
		    Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int flags,
		    int leaveErrMsg, int index);
void		KivCleanupVar(Var *varPtr, Var *arrayPtr);
void		KivVarErrMsg(Kiv_Interp *interp, const char *part1,
		    const char *part2, const char *operation,
		    const char *reason);
void		KivDeleteVars(Interp *iPtr, VarHashTable *tablePtr);
void		KivDeleteCompiledLocalVars(Interp *iPtr, CallFrame *framePtr);

/*
 * Drops the values of the plain scalar slots (no flags) at the start of a
 * frame's locals, the usual end of a procedure's locals; returns the index
 * of the first slot of another kind, numCompiledLocals when there is none.
 */

static inline int
KivDropPlainLocals(CallFrame *framePtr)
{
    Var *varPtr = framePtr->compiledLocals;
    int i = 0;

    for (; i < framePtr->numCompiledLocals && varPtr[i].flags == 0; i++) {
	if (varPtr[i].value.objPtr != NULL) {
	    Kiv_DecrRefCount(varPtr[i].value.objPtr);
	    varPtr[i].value.objPtr = NULL;
	}
    }
    return i;
}
int		KivArraySet(Kiv_Interp *interp, Kiv_Obj *arrayNameObj,
		    Kiv_Obj *arrayElemObj);

/*
 * Traces (kivTrace.cpp; the variable trace dispatch is in kivVar.cpp).
 *
 * Trace flags beyond the public ones: TRACE_OLD_STYLE marks a script
 * variable trace made by `trace variable`; TRACE_ENTER_DURING_EXEC and
 * TRACE_LEAVE_DURING_EXEC are the step operations of an execution trace;
 * TRACE_EXEC_DIRECT is set while an execution trace is called for its own
 * command rather than for a command run inside it.
 */

#define TRACE_ENTER_DURING_EXEC	4
#define TRACE_LEAVE_DURING_EXEC	8
#define TRACE_EXEC_DIRECT	0x20
#define TRACE_OLD_STYLE		0x1000

/*
 * VarTrace --
 *
 *	One trace on a variable; the interpreter's varTraces table maps the
 *	variable to its list, newest first. Records are preserved while
 *	their procedure runs and freed through Kiv_EventuallyFree. Legal
 *	flags: any of the KIV_TRACE_READS, KIV_TRACE_WRITES,
 *	KIV_TRACE_UNSETS and KIV_TRACE_ARRAY events, at most one of
 *	KIV_TRACE_RESULT_DYNAMIC and KIV_TRACE_RESULT_OBJECT, and
 *	TRACE_OLD_STYLE.
 */

typedef struct VarTrace {
    Kiv_VarTraceProc *traceProc;	/* Called on the events in flags. */
    ClientData clientData;		/* Its first argument. */
    int flags;				/* Events, result kind, style. */
    struct VarTrace *nextPtr;		/* Next trace of the variable. */
} VarTrace;

/*
 * ActiveVarTrace --
 *
 *	A walk over a variable's traces in progress, so that deleting a
 *	trace during a call moves the walk on correctly.
 */

typedef struct ActiveVarTrace {
    Var *varPtr;			/* The variable being walked. */
    struct ActiveVarTrace *nextPtr;	/* The walk outside this one. */
    VarTrace *nextTracePtr;		/* The trace to call next. */
} ActiveVarTrace;

#define KIV_TRACE_EVENTS (KIV_TRACE_READS | KIV_TRACE_WRITES \
	| KIV_TRACE_UNSETS | KIV_TRACE_ARRAY)

VarTrace *	KivVarTraceList(Interp *iPtr, Var *varPtr);
int		KivCheckExecutionTraces(Kiv_Interp *interp,
		    const char *command, int numChars, Command *cmdPtr,
		    int code, int traceFlags, int objc,
		    Kiv_Obj *const objv[]);
int		KivCheckInterpTraces(Kiv_Interp *interp, const char *command,
		    int numChars, Command *cmdPtr, int code, int traceFlags,
		    int objc, Kiv_Obj *const objv[]);
int		KivRunEnterTraces(Kiv_Interp *interp, Command *cmdPtr,
		    Kiv_Obj *commandPtr, int objc, Kiv_Obj *const objv[]);
int		KivRunLeaveTraces(ClientData data[], Kiv_Interp *interp,
		    int result);
void		KivCommandRenamed(Interp *iPtr, Command *cmdPtr,
		    Kiv_Obj *oldNamePtr);
void		KivCommandDeleted(Interp *iPtr, Command *cmdPtr);
void		KivDeleteInterpTraces(Interp *iPtr);
int		Kiv_TraceObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);

/*
 * Procedures, frames and level arguments.
 */

int		KivCreateProc(Kiv_Interp *interp, Namespace *nsPtr,
		    const char *procName, Kiv_Obj *argsPtr, Kiv_Obj *bodyPtr,
		    Proc **procPtrPtr);
Proc *		KivFindProc(Interp *iPtr, const char *procName);
Proc *		KivIsProc(Command *cmdPtr);
int		KivObjInterpProc(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRInterpProc(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
typedef void (ProcErrorProc)(Kiv_Interp *interp, Kiv_Obj *procNameObj);
int		KivNRInterpProcCore(Kiv_Interp *interp, Kiv_Obj *procNameObj,
		    int skip, ProcErrorProc *errorProc);
struct ByteCode *KivPushProcCall(Kiv_Interp *interp, Proc *procPtr,
		    int objc, Kiv_Obj *const objv[],
		    size_t (*extraBytes)(struct ByteCode *codePtr),
		    void **extraPtrPtr);
int		KivPopProcCall(Kiv_Interp *interp, int result,
		    Kiv_Obj **tailcallPtr);
void		KivProcDeleteProc(ClientData clientData);
void		KivProcCleanupProc(Proc *procPtr);
int		KivProcCompileProc(Kiv_Interp *interp, Proc *procPtr,
		    Kiv_Obj *bodyPtr, Namespace *nsPtr,
		    const char *description, const char *procName);
void		KivReleaseLocalCache(LocalCache *cachePtr);
Kiv_Obj *	KivNewProcBodyObj(Proc *procPtr);
Kiv_ObjCmdProc *KivGetObjInterpProc(void);
int		KivPushStackFrame(Kiv_Interp *interp, CallFrame **framePtrPtr,
		    Namespace *nsPtr, int isProcCallFrame);
void		KivPopStackFrame(Kiv_Interp *interp);
int		KivGetFrame(Kiv_Interp *interp, const char *name,
		    CallFrame **framePtrPtr);
int		KivObjGetFrame(Kiv_Interp *interp, Kiv_Obj *objPtr,
		    CallFrame **framePtrPtr);

/*
 * Creates the commands of variables, procedures and frames in a new
 * interpreter, with the variable bookkeeping they rely on.
 */

void		KivInitVarProcCmds(Kiv_Interp *interp);
void		KivInitInfoCmd(Kiv_Interp *interp);

/*
 * The built-in commands.
 */

int		KivRepresentationObjCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		Kiv_DisassembleObjCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		Kiv_AssembleObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRAssembleObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivCompileAssembleCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivAssembleCode(struct CompileEnv *envPtr, const char *text,
		    int length, int flags);
int		Kiv_BreakObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_CatchObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRCatchObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ContinueObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ErrorObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_EvalObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNREvalObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ExitObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_PutsObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ReturnObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_SetObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_UnsetObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_AppendObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LappendObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_IncrObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_GlobalObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_VariableObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_UpvarObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_UplevelObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRUplevelObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ApplyObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRApplyObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_SourceObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ThrowObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ScanObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);

/*
 * Control flow and evaluation (kivCmdAH.cpp, kivCmdIL.cpp, kivCmdMZ.cpp).
 * The KivNR... procedures are the commands' non-recursive forms.
 * KivNRWhileLoop runs the loop shared by `for` and `while` for a `while`;
 * KivNREachLoop is `foreach` (collect 0) and `lmap` (collect 1).
 */

int		Kiv_CaseObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ConcatObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ForObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRForObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ForeachObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRForeachObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_FormatObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_IfObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRIfObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LmapObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRLmapObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_RenameObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_SubstObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRSubstObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_SwitchObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRSwitchObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_TimeObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_TryObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRTryObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_WhileObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRWhileObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRWhileLoop(Kiv_Interp *interp, Kiv_Obj *testPtr,
		    Kiv_Obj *bodyPtr);
int		KivNREachLoop(Kiv_Interp *interp, int objc,
		    Kiv_Obj *const objv[], int collect);

/*
 * The `info` subcommands of kivCmdIL.cpp and the subcommands of
 * ::kiv::prefix, as ensemble targets: objv[0] stands for the ensemble and
 * subcommand words.
 */

int		KivInfoCmdCountCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoCommandsCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoCompleteCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoErrorStackCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivInfoExistsCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoFunctionsCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoGlobalsCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoHostnameCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoLibraryCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoLocalsCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoNameOfExecutableCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivInfoPatchLevelCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivInfoScriptCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoSharedlibCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivInfoKivVersionCmd(ClientData clientData,
		    Kiv_Interp *interp, int objc, Kiv_Obj *const objv[]);
int		KivInfoVarsCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivPrefixAllCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivPrefixLongestCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivPrefixMatchCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);

/*
 * Expressions: the `expr` command and its compiler, the exact ordering of
 * two numbers of any kinds (-1, 0, 1), and the functions of
 * ::kiv::mathfunc. KivCreateMathCommands creates the commands of
 * ::kiv::mathfunc and ::kiv::mathop in a new interpreter.
 */

int		Kiv_ExprObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivNRExprObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		KivCompileExprCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompareTwoNumbers(Kiv_Obj *valuePtr, Kiv_Obj *value2Ptr);

/*
 * Command compilers: the compile procedures stored in the commands'
 * compileProc fields. Each either appends code that behaves like invoking
 * the command and returns KIV_OK, or declines with KIV_ERROR (the caller
 * then compiles a plain invocation). kivCompile.cpp holds the argument-count
 * family and the ensemble compiler; kivCompCmds.cpp, kivCompCmdsGR.cpp and
 * kivCompCmdsSZ.cpp the compilers of the commands by initial letter.
 */

int		KivCompileBasic0ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasic1ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasic2ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasic3ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasic0Or1ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasic1Or2ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasic2Or3ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasic0To2ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasic1To3ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasicMin0ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasicMin1ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBasicMin2ArgCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileEnsemble(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);

int		KivCompileAppendCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileArrayExistsCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileArraySetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileArrayUnsetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileBreakCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileCatchCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileContinueCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictAppendCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictCreateCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictExistsCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictForCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictGetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictIncrCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictLappendCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictMapCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictMergeCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictSetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictUnsetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictUpdateCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileDictWithCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileErrorCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileForCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileForeachCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileFormatCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileLmapCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);

int		KivCompileGlobalCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileIfCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileIncrCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileInfoCommandsCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileInfoCoroutineCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileInfoExistsCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileInfoLevelCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileLappendCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileLassignCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileLindexCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileListCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileLlengthCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileLrangeCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileLreplaceCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileLsetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileNamespaceCodeCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileNamespaceCurrentCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileNamespaceQualifiersCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileNamespaceTailCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileNamespaceUpvarCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileNamespaceWhichCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileRegexpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileRegsubCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileReturnCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);

int		KivCompileSetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileStringCmpCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileStringEqualCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileStringFirstCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileStringIndexCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileStringLastCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileStringLenCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileStringMapCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileStringMatchCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileStringRangeCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileSubstCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileSwitchCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileTailcallCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileThrowCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileTryCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileUnsetCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileUpvarCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileVariableCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileWhileCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
int		KivCompileYieldCmd(Kiv_Interp *interp, Kiv_Parse *parsePtr,
		    Command *cmdPtr, struct CompileEnv *envPtr);
void		KivCreateMathCommands(Kiv_Interp *interp);

/*
 * KivMathFunc --
 *
 *	One function of ::kiv::mathfunc: its name, its command procedure
 *	(whose client data is this record), and the platform library
 *	function it applies, for those that wrap one of one or two doubles
 *	(at most one of unaryFn and binaryFn is set).
 */

typedef struct KivMathFunc {
    const char *name;			/* Function name; NULL ends the table. */
    Kiv_ObjCmdProc *objProc;		/* Its command procedure. */
    double (*unaryFn)(double);		/* Wrapped f(x), or NULL. */
    double (*binaryFn)(double, double);	/* Wrapped f(x, y), or NULL. */
} KivMathFunc;

extern const KivMathFunc kivMathFuncs[];

/*
 * The list and string commands, and the function that creates them in an
 * interpreter.
 */

int		Kiv_JoinObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LassignObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LindexObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LinsertObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_ListObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LlengthObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LrangeObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LrepeatObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LreplaceObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LreverseObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LsearchObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LsetObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_LsortObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
int		Kiv_SplitObjCmd(ClientData clientData, Kiv_Interp *interp,
		    int objc, Kiv_Obj *const objv[]);
void		KivInitListStringCmds(Kiv_Interp *interp);

/*
 * Creates the `dict` command in an interpreter.
 */

void		KivInitDictCmd(Kiv_Interp *interp);

/* ------------------------------------------------------------------------
 * Library start-up and shutdown.
 */

void		KivInitSubsystems(void);
int		KivFullFinalizationRequested(void);
Kiv_MainLoopProc *KivGetMainLoop(void);

#ifdef __cplusplus
}
#endif

#endif /* KIV_INT_H */
