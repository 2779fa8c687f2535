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
#define KivAssert(expr) ((void) 0)
#else
#define KivAssert(expr) \
    ((expr) ? (void) 0 : Kiv_Panic("assertion failed: %s (%s:%d)", #expr, \
	    __FILE__, __LINE__))
#endif

/* ------------------------------------------------------------------------
 * Value types and the empty string.
 */

extern char kivEmptyString;
extern char *kivEmptyStringRep;

extern const Kiv_ObjType kivIntType;
extern const Kiv_ObjType kivDoubleType;
extern const Kiv_ObjType kivBignumType;
extern const Kiv_ObjType kivBooleanType;
extern const Kiv_ObjType kivBooleanStringType;
extern const Kiv_ObjType kivCmdNameType;
extern const Kiv_ObjType kivStringType;

void		KivFreeObj(Kiv_Obj *objPtr);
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
 * (ndigits is ignored); KIV_DD_E_FORMAT, ndigits (1..17) significant digits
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
 */

int *		KivContLineAllocate(Kiv_Obj *objPtr, int count);
int *		KivContLineFind(Kiv_Obj *objPtr);
void		KivContLineDerive(Kiv_Obj *objPtr, Kiv_Obj *originObjPtr,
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
 * Lists.
 */

extern const Kiv_ObjType kivListType;

int		KivFindElement(Kiv_Interp *interp, const char *list,
		    int listLength, const char **elementPtr,
		    const char **nextPtr, int *sizePtr, int *literalPtr);
int		KivCopyAndCollapse(int count, const char *src, char *dst);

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

/* ------------------------------------------------------------------------
 * Hash tables with values as keys: hashed and compared by string form, the
 * entry holding a reference on its key. Key types of their own (variables,
 * dictionary entries) reuse the hash and comparison.
 */

extern const Kiv_HashKeyType kivObjHashKeyType;

unsigned int	KivHashObjKey(Kiv_HashTable *tablePtr, void *keyPtr);
int		KivCompareObjKeys(void *keyPtr, Kiv_HashEntry *hPtr);
void		KivFreeObjEntry(Kiv_HashEntry *hPtr);

/* ------------------------------------------------------------------------
 * Memory.
 */

char *		KivpAlloc(unsigned int size);
void		KivpFree(char *ptr);
char *		KivpRealloc(char *ptr, unsigned int size);
void		KivFreeAllocCache(void *cachePtr);
void		KivFinalizeThreadAlloc(void);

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
