/*
 * kiv.h --
 *
 *	The public interface of the Kiv interpreter library. This header is
 *	plain C: packages, embedding programs and stub tables see exactly the
 *	records and functions declared here. The records (Kiv_Obj, Kiv_ObjType,
 *	Kiv_Token, Kiv_Parse, Kiv_HashTable, Kiv_DString, ...) are laid out
 *	field by field as the binary interface fixes them; do not reorder.
 */

#ifndef KIV_H
#define KIV_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIV_MAJOR_VERSION	8
#define KIV_MINOR_VERSION	6
#define KIV_RELEASE_SERIAL	1
#define KIV_VERSION		"8.6"
#define KIV_PATCH_LEVEL		"8.6.1"

/*
 * Every exported function carries KIV_EXTERN: the shared library is built
 * with hidden visibility, so only these names leave it.
 */
#define KIV_EXTERN extern __attribute__((visibility("default")))
#define KIV_NORETURN __attribute__((noreturn))
#define KIV_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))

/* ------------------------------------------------------------------------
 * Basic types and result codes.
 */

typedef void *ClientData;
typedef int64_t Kiv_WideInt;
typedef uint64_t Kiv_WideUInt;
typedef unsigned short Kiv_UniChar;

#define KIV_OK		0
#define KIV_ERROR	1
#define KIV_RETURN	2
#define KIV_BREAK	3
#define KIV_CONTINUE	4

#define KIV_UTF_MAX	3

typedef struct Kiv_Interp Kiv_Interp;		/* interpreter handle (below) */
typedef struct Kiv_Namespace Kiv_Namespace;	/* opaque namespace handle */
typedef struct Kiv_Channel_ *Kiv_Channel;	/* opaque channel handle */
typedef struct Kiv_Command_ *Kiv_Command;	/* opaque command token */
typedef struct Kiv_Mutex_ *Kiv_Mutex;		/* created on first lock */
typedef struct Kiv_Condition_ *Kiv_Condition;	/* created on first wait */
typedef struct Kiv_ThreadDataKey_ *Kiv_ThreadDataKey; /* zero until used */
typedef uintptr_t Kiv_ThreadId;			/* platform thread id */
typedef struct Kiv_Encoding_ *Kiv_Encoding;	/* opaque encoding handle */

typedef void (Kiv_FreeProc)(char *blockPtr);
typedef void (Kiv_ExitProc)(ClientData clientData);
typedef void (Kiv_PanicProc)(const char *format, ...);
typedef int (Kiv_AppInitProc)(Kiv_Interp *interp);
typedef void (Kiv_MainLoopProc)(void);

/* ------------------------------------------------------------------------
 * Values.
 */

struct Kiv_Obj;

typedef void (Kiv_FreeInternalRepProc)(struct Kiv_Obj *objPtr);
typedef void (Kiv_DupInternalRepProc)(struct Kiv_Obj *srcPtr,
	struct Kiv_Obj *dupPtr);
typedef void (Kiv_UpdateStringProc)(struct Kiv_Obj *objPtr);
typedef int (Kiv_SetFromAnyProc)(Kiv_Interp *interp, struct Kiv_Obj *objPtr);

/*
 * Kiv_ObjType --
 *
 *	Describes one kind of internal representation. Named types are
 *	entered in the process-wide registry with Kiv_RegisterObjType.
 */

typedef struct Kiv_ObjType {
    const char *name;			/* Name of the type, for the registry
					 * and for introspection. */
    Kiv_FreeInternalRepProc *freeIntRepProc;
					/* Releases the internal form; NULL
					 * when there is nothing to release. */
    Kiv_DupInternalRepProc *dupIntRepProc;
					/* Copies the internal form into a
					 * duplicate and sets its typePtr; NULL
					 * means copy both words as they are. */
    Kiv_UpdateStringProc *updateStringProc;
					/* Builds bytes/length from the
					 * internal form; NULL when the string
					 * form is never dropped. */
    Kiv_SetFromAnyProc *setFromAnyProc;
					/* Converts any value to this type;
					 * NULL if impossible from a string. */
} Kiv_ObjType;

/*
 * Kiv_Obj --
 *
 *	A reference-counted value with a string form, an internal form, or
 *	both. At least one of the two is valid at all times: bytes may be NULL
 *	only while typePtr is set. A shared value (refCount > 1) is never
 *	modified in place.
 */

typedef struct Kiv_Obj {
    int refCount;			/* Number of holders; 0 for a new
					 * value that nobody owns yet. */
    char *bytes;			/* UTF-8 string form, NUL-terminated,
					 * or NULL when it must be regenerated
					 * from the internal form. */
    int length;				/* Bytes in the string form without the
					 * NUL; -1 while the record is freed. */
    const Kiv_ObjType *typePtr;		/* Type of the internal form, or NULL
					 * for a pure string. */
    union {
	long longValue;			/* 64-bit integer ("int"). */
	double doubleValue;		/* IEEE double ("double"). */
	void *otherValuePtr;		/* One pointer. */
	Kiv_WideInt wideValue;		/* 64-bit integer, alias of longValue. */
	struct {
	    void *ptr1;
	    void *ptr2;
	} twoPtrValue;			/* Two pointers. */
	struct {
	    void *ptr;
	    unsigned long value;
	} ptrAndLongRep;		/* A pointer and an unsigned word. */
    } internalRep;
} Kiv_Obj;

/*
 * Reference counting. Inside the library the decrement frees inline through
 * the internal KivFreeObj; outside it goes through the function form.
 */

#define Kiv_IncrRefCount(objPtr) ((void) ++(objPtr)->refCount)
#ifdef BUILD_kiv
#define Kiv_DecrRefCount(objPtr) \
    do { \
	Kiv_Obj *_kivObjPtr = (objPtr); \
	if (_kivObjPtr->refCount-- <= 1) { \
	    KivFreeObj(_kivObjPtr); \
	} \
    } while (0)
#else
#define Kiv_DecrRefCount(objPtr) Kiv_DbDecrRefCount(objPtr, __FILE__, __LINE__)
#endif
#define Kiv_IsShared(objPtr) ((objPtr)->refCount > 1)

KIV_EXTERN void		Kiv_DbIncrRefCount(Kiv_Obj *objPtr, const char *file,
			    int line);
KIV_EXTERN void		Kiv_DbDecrRefCount(Kiv_Obj *objPtr, const char *file,
			    int line);
KIV_EXTERN int		Kiv_DbIsShared(Kiv_Obj *objPtr, const char *file,
			    int line);

KIV_EXTERN Kiv_Obj *	Kiv_NewObj(void);
KIV_EXTERN Kiv_Obj *	Kiv_NewIntObj(int intValue);
KIV_EXTERN Kiv_Obj *	Kiv_NewLongObj(long longValue);
KIV_EXTERN Kiv_Obj *	Kiv_NewWideIntObj(Kiv_WideInt wideValue);
KIV_EXTERN Kiv_Obj *	Kiv_NewBooleanObj(int boolValue);
KIV_EXTERN Kiv_Obj *	Kiv_NewDoubleObj(double doubleValue);
KIV_EXTERN Kiv_Obj *	Kiv_NewBignumObj(void *bignumValue);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewObj(const char *file, int line);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewLongObj(long longValue, const char *file,
			    int line);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewWideIntObj(Kiv_WideInt wideValue,
			    const char *file, int line);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewBooleanObj(int boolValue, const char *file,
			    int line);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewDoubleObj(double doubleValue,
			    const char *file, int line);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewBignumObj(void *bignumValue,
			    const char *file, int line);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewStringObj(const char *bytes, int length,
			    const char *file, int line);

KIV_EXTERN char *	Kiv_GetString(Kiv_Obj *objPtr);
KIV_EXTERN char *	Kiv_GetStringFromObj(Kiv_Obj *objPtr, int *lengthPtr);
KIV_EXTERN void		Kiv_InvalidateStringRep(Kiv_Obj *objPtr);
KIV_EXTERN Kiv_Obj *	Kiv_DuplicateObj(Kiv_Obj *objPtr);
KIV_EXTERN int		Kiv_ConvertToType(Kiv_Interp *interp, Kiv_Obj *objPtr,
			    const Kiv_ObjType *typePtr);

KIV_EXTERN void		Kiv_RegisterObjType(const Kiv_ObjType *typePtr);
KIV_EXTERN const Kiv_ObjType *Kiv_GetObjType(const char *typeName);
KIV_EXTERN int		Kiv_AppendAllObjTypes(Kiv_Interp *interp,
			    Kiv_Obj *objPtr);

KIV_EXTERN void		Kiv_SetIntObj(Kiv_Obj *objPtr, int intValue);
KIV_EXTERN void		Kiv_SetLongObj(Kiv_Obj *objPtr, long longValue);
KIV_EXTERN void		Kiv_SetWideIntObj(Kiv_Obj *objPtr,
			    Kiv_WideInt wideValue);
KIV_EXTERN void		Kiv_SetBooleanObj(Kiv_Obj *objPtr, int boolValue);
KIV_EXTERN void		Kiv_SetDoubleObj(Kiv_Obj *objPtr, double doubleValue);
KIV_EXTERN void		Kiv_SetBignumObj(Kiv_Obj *objPtr, void *bignumValue);
KIV_EXTERN int		Kiv_GetIntFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
			    int *intPtr);
KIV_EXTERN int		Kiv_GetLongFromObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, long *longPtr);
KIV_EXTERN int		Kiv_GetWideIntFromObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, Kiv_WideInt *widePtr);
KIV_EXTERN int		Kiv_GetDoubleFromObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, double *doublePtr);
KIV_EXTERN int		Kiv_GetBooleanFromObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, int *boolPtr);
KIV_EXTERN int		Kiv_GetBignumFromObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, void *bignumValue);
KIV_EXTERN int		Kiv_TakeBignumFromObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, void *bignumValue);
KIV_EXTERN int		Kiv_GetInt(Kiv_Interp *interp, const char *src,
			    int *intPtr);
KIV_EXTERN int		Kiv_GetDouble(Kiv_Interp *interp, const char *src,
			    double *doublePtr);
KIV_EXTERN int		Kiv_GetBoolean(Kiv_Interp *interp, const char *src,
			    int *boolPtr);

/*
 * Kiv_PrintDouble writes at most 24 characters and a NUL; a buffer of
 * KIV_DOUBLE_SPACE bytes always suffices.
 */
#define KIV_DOUBLE_SPACE	27

KIV_EXTERN void		Kiv_PrintDouble(Kiv_Interp *interp, double value,
			    char *dst);
KIV_EXTERN int		Kiv_InitBignumFromDouble(Kiv_Interp *interp,
			    double initval, void *toInit);

KIV_EXTERN Kiv_Command	Kiv_GetCommandFromObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr);

/* ------------------------------------------------------------------------
 * Strings and UTF-8.
 */

KIV_EXTERN int		Kiv_UniCharToUtf(int ch, char *buf);
KIV_EXTERN int		Kiv_UtfToUniChar(const char *src, Kiv_UniChar *chPtr);
KIV_EXTERN int		Kiv_UtfCharComplete(const char *src, int length);
KIV_EXTERN int		Kiv_NumUtfChars(const char *src, int length);
KIV_EXTERN const char *	Kiv_UtfNext(const char *src);
KIV_EXTERN const char *	Kiv_UtfPrev(const char *src, const char *start);
KIV_EXTERN const char *	Kiv_UtfAtIndex(const char *src, int index);
KIV_EXTERN Kiv_UniChar	Kiv_UniCharAtIndex(const char *src, int index);
KIV_EXTERN const char *	Kiv_UtfFindFirst(const char *src, int ch);
KIV_EXTERN const char *	Kiv_UtfFindLast(const char *src, int ch);
KIV_EXTERN int		Kiv_UtfBackslash(const char *src, int *readPtr,
			    char *dst);
KIV_EXTERN int		Kiv_UtfToUpper(char *src);
KIV_EXTERN int		Kiv_UtfToLower(char *src);
KIV_EXTERN int		Kiv_UtfToTitle(char *src);
KIV_EXTERN int		Kiv_UtfNcmp(const char *s1, const char *s2,
			    unsigned long n);
KIV_EXTERN int		Kiv_UtfNcasecmp(const char *s1, const char *s2,
			    unsigned long n);
KIV_EXTERN Kiv_UniChar	Kiv_UniCharToUpper(int ch);
KIV_EXTERN Kiv_UniChar	Kiv_UniCharToLower(int ch);
KIV_EXTERN Kiv_UniChar	Kiv_UniCharToTitle(int ch);
KIV_EXTERN int		Kiv_UniCharIsAlpha(int ch);
KIV_EXTERN int		Kiv_UniCharIsAlnum(int ch);
KIV_EXTERN int		Kiv_UniCharIsDigit(int ch);
KIV_EXTERN int		Kiv_UniCharIsUpper(int ch);
KIV_EXTERN int		Kiv_UniCharIsLower(int ch);
KIV_EXTERN int		Kiv_UniCharIsWordChar(int ch);
KIV_EXTERN int		Kiv_UniCharIsPunct(int ch);
KIV_EXTERN int		Kiv_UniCharIsControl(int ch);
KIV_EXTERN int		Kiv_UniCharIsGraph(int ch);
KIV_EXTERN int		Kiv_UniCharIsPrint(int ch);
KIV_EXTERN int		Kiv_UniCharIsSpace(int ch);
KIV_EXTERN int		Kiv_UniCharLen(const Kiv_UniChar *uniStr);
KIV_EXTERN int		Kiv_UniCharNcmp(const Kiv_UniChar *ucs,
			    const Kiv_UniChar *uct, unsigned long numChars);
KIV_EXTERN int		Kiv_UniCharNcasecmp(const Kiv_UniChar *ucs,
			    const Kiv_UniChar *uct, unsigned long numChars);

KIV_EXTERN Kiv_Obj *	Kiv_NewStringObj(const char *bytes, int length);
KIV_EXTERN Kiv_Obj *	Kiv_NewUnicodeObj(const Kiv_UniChar *unicode,
			    int numChars);
KIV_EXTERN void		Kiv_SetStringObj(Kiv_Obj *objPtr, const char *bytes,
			    int length);
KIV_EXTERN void		Kiv_SetUnicodeObj(Kiv_Obj *objPtr,
			    const Kiv_UniChar *unicode, int numChars);
KIV_EXTERN int		Kiv_GetCharLength(Kiv_Obj *objPtr);
KIV_EXTERN Kiv_UniChar	Kiv_GetUniChar(Kiv_Obj *objPtr, int index);
KIV_EXTERN Kiv_UniChar *Kiv_GetUnicode(Kiv_Obj *objPtr);
KIV_EXTERN Kiv_UniChar *Kiv_GetUnicodeFromObj(Kiv_Obj *objPtr,
			    int *lengthPtr);
KIV_EXTERN Kiv_Obj *	Kiv_GetRange(Kiv_Obj *objPtr, int first, int last);
KIV_EXTERN void		Kiv_SetObjLength(Kiv_Obj *objPtr, int length);
KIV_EXTERN int		Kiv_AttemptSetObjLength(Kiv_Obj *objPtr, int length);
KIV_EXTERN void		Kiv_AppendToObj(Kiv_Obj *objPtr, const char *bytes,
			    int length);
KIV_EXTERN void		Kiv_AppendLimitedToObj(Kiv_Obj *objPtr,
			    const char *bytes, int length, int limit,
			    const char *ellipsis);
KIV_EXTERN void		Kiv_AppendUnicodeToObj(Kiv_Obj *objPtr,
			    const Kiv_UniChar *unicode, int length);
KIV_EXTERN void		Kiv_AppendObjToObj(Kiv_Obj *objPtr,
			    Kiv_Obj *appendObjPtr);
KIV_EXTERN void		Kiv_AppendStringsToObj(Kiv_Obj *objPtr, ...);
KIV_EXTERN void		Kiv_AppendStringsToObjVA(Kiv_Obj *objPtr,
			    va_list argList);
KIV_EXTERN int		Kiv_StringMatch(const char *str, const char *pattern);
KIV_EXTERN int		Kiv_StringCaseMatch(const char *str,
			    const char *pattern, int nocase);
KIV_EXTERN int		Kiv_UniCharCaseMatch(const Kiv_UniChar *uniStr,
			    const Kiv_UniChar *uniPattern, int nocase);
KIV_EXTERN char *	Kiv_Concat(int argc, const char *const *argv);
KIV_EXTERN Kiv_Obj *	Kiv_ConcatObj(int objc, Kiv_Obj *const objv[]);

/*
 * Kiv_DString --
 *
 *	A growable byte string owned by its caller, usually on the stack. It
 *	starts in the inline area and moves to the heap when that is outgrown.
 *	string[length] is always NUL.
 */

#define KIV_DSTRING_STATIC_SIZE 200

typedef struct Kiv_DString {
    char *string;			/* The inline area or a heap block. */
    int length;				/* Bytes used, without the NUL. */
    int spaceAvl;			/* Bytes available in string. */
    char staticSpace[KIV_DSTRING_STATIC_SIZE];
					/* Inline area used until outgrown. */
} Kiv_DString;

#define Kiv_DStringLength(dsPtr) ((dsPtr)->length)
#define Kiv_DStringValue(dsPtr) ((dsPtr)->string)

KIV_EXTERN void		Kiv_DStringInit(Kiv_DString *dsPtr);
KIV_EXTERN char *	Kiv_DStringAppend(Kiv_DString *dsPtr,
			    const char *bytes, int length);
KIV_EXTERN char *	Kiv_DStringAppendElement(Kiv_DString *dsPtr,
			    const char *element);
KIV_EXTERN void		Kiv_DStringSetLength(Kiv_DString *dsPtr, int length);
KIV_EXTERN void		Kiv_DStringStartSublist(Kiv_DString *dsPtr);
KIV_EXTERN void		Kiv_DStringEndSublist(Kiv_DString *dsPtr);
KIV_EXTERN void		Kiv_DStringFree(Kiv_DString *dsPtr);
KIV_EXTERN void		Kiv_DStringResult(Kiv_Interp *interp,
			    Kiv_DString *dsPtr);
KIV_EXTERN void		Kiv_DStringGetResult(Kiv_Interp *interp,
			    Kiv_DString *dsPtr);
KIV_EXTERN Kiv_UniChar *Kiv_UtfToUniCharDString(const char *src, int length,
			    Kiv_DString *dsPtr);
KIV_EXTERN char *	Kiv_UniCharToUtfDString(const Kiv_UniChar *uniStr,
			    int uniLength, Kiv_DString *dsPtr);

/* ------------------------------------------------------------------------
 * Regular expressions.
 *
 * Compile flags: RX_ADVANCED (extended syntax 1 plus the advanced
 * extensions 2; what every user passes), with any of RX_NOCASE, RX_NOSUB,
 * RX_EXPANDED, RX_NLSTOP, RX_NLANCH. Execution flag: RX_NOTBOL.
 */

#define RX_ADVANCED		3
#define RX_NOCASE		8
#define RX_NOSUB		0x10
#define RX_EXPANDED		0x20
#define RX_NLSTOP		0x40
#define RX_NLANCH		0x80
#define RX_NOTBOL		1

typedef struct Kiv_RegExp_ *Kiv_RegExp;	/* a compiled expression */

/*
 * Kiv_RegExpIndices / Kiv_RegExpInfo --
 *
 *	The character range of one (sub)match, end exclusive, -1 -1 when it
 *	did not take part; and what Kiv_RegExpGetInfo reports of the last
 *	execution.
 */

typedef struct Kiv_RegExpIndices {
    long start;				/* First character. */
    long end;				/* One past the last character. */
} Kiv_RegExpIndices;

typedef struct Kiv_RegExpInfo {
    int nsubs;				/* Number of subexpressions. */
    Kiv_RegExpIndices *matches;		/* nsubs + 1 ranges, relative to the
					 * search offset. */
    long extendStart;			/* End of the last match attempt. */
    long reserved;			/* Always 0. */
} Kiv_RegExpInfo;

KIV_EXTERN Kiv_RegExp	Kiv_RegExpCompile(Kiv_Interp *interp,
			    const char *pattern);
KIV_EXTERN int		Kiv_RegExpExec(Kiv_Interp *interp, Kiv_RegExp regexp,
			    const char *text, const char *start);
KIV_EXTERN int		Kiv_RegExpMatch(Kiv_Interp *interp, const char *text,
			    const char *pattern);
KIV_EXTERN void		Kiv_RegExpRange(Kiv_RegExp regexp, int index,
			    const char **startPtr, const char **endPtr);
KIV_EXTERN Kiv_RegExp	Kiv_GetRegExpFromObj(Kiv_Interp *interp,
			    Kiv_Obj *patObj, int flags);
KIV_EXTERN int		Kiv_RegExpExecObj(Kiv_Interp *interp,
			    Kiv_RegExp regexp, Kiv_Obj *textObj, int offset,
			    int nmatches, int flags);
KIV_EXTERN void		Kiv_RegExpGetInfo(Kiv_RegExp regexp,
			    Kiv_RegExpInfo *infoPtr);
KIV_EXTERN int		Kiv_RegExpMatchObj(Kiv_Interp *interp,
			    Kiv_Obj *textObj, Kiv_Obj *patternObj);

/* ------------------------------------------------------------------------
 * Byte arrays.
 */

KIV_EXTERN Kiv_Obj *	Kiv_NewByteArrayObj(const unsigned char *bytes,
			    int length);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewByteArrayObj(const unsigned char *bytes,
			    int length, const char *file, int line);
KIV_EXTERN void		Kiv_SetByteArrayObj(Kiv_Obj *objPtr,
			    const unsigned char *bytes, int length);
KIV_EXTERN unsigned char *Kiv_GetByteArrayFromObj(Kiv_Obj *objPtr,
			    int *lengthPtr);
KIV_EXTERN unsigned char *Kiv_SetByteArrayLength(Kiv_Obj *objPtr,
			    int length);

/* ------------------------------------------------------------------------
 * Formatting.
 */

KIV_EXTERN int		Kiv_AppendFormatToObj(Kiv_Interp *interp,
			    Kiv_Obj *appendObj, const char *format, int objc,
			    Kiv_Obj *const objv[]);
KIV_EXTERN Kiv_Obj *	Kiv_Format(Kiv_Interp *interp, const char *format,
			    int objc, Kiv_Obj *const objv[]);
KIV_EXTERN Kiv_Obj *	Kiv_ObjPrintf(const char *format, ...);
KIV_EXTERN void		Kiv_AppendPrintfToObj(Kiv_Obj *objPtr,
			    const char *format, ...);

/* ------------------------------------------------------------------------
 * Lists and dictionaries.
 */

#define KIV_DONT_USE_BRACES	1
#define KIV_DONT_QUOTE_HASH	8

KIV_EXTERN Kiv_Obj *	Kiv_NewListObj(int objc, Kiv_Obj *const objv[]);
KIV_EXTERN int		Kiv_ListObjAppendElement(Kiv_Interp *interp,
			    Kiv_Obj *listPtr, Kiv_Obj *objPtr);
KIV_EXTERN int		Kiv_ListObjGetElements(Kiv_Interp *interp,
			    Kiv_Obj *listPtr, int *objcPtr, Kiv_Obj ***objvPtr);
KIV_EXTERN int		Kiv_ListObjLength(Kiv_Interp *interp,
			    Kiv_Obj *listPtr, int *lengthPtr);
KIV_EXTERN int		Kiv_ListObjIndex(Kiv_Interp *interp,
			    Kiv_Obj *listPtr, int index, Kiv_Obj **objPtrPtr);
KIV_EXTERN int		Kiv_ListObjAppendList(Kiv_Interp *interp,
			    Kiv_Obj *listPtr, Kiv_Obj *elemListPtr);
KIV_EXTERN int		Kiv_ListObjReplace(Kiv_Interp *interp,
			    Kiv_Obj *listPtr, int first, int count, int objc,
			    Kiv_Obj *const objv[]);
KIV_EXTERN void		Kiv_SetListObj(Kiv_Obj *objPtr, int objc,
			    Kiv_Obj *const objv[]);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewListObj(int objc, Kiv_Obj *const objv[],
			    const char *file, int line);
KIV_EXTERN int		Kiv_SplitList(Kiv_Interp *interp, const char *listStr,
			    int *argcPtr, const char ***argvPtr);
KIV_EXTERN char *	Kiv_Merge(int argc, const char *const *argv);
KIV_EXTERN int		Kiv_ScanElement(const char *src, int *flagPtr);
KIV_EXTERN int		Kiv_ScanCountedElement(const char *src, int length,
			    int *flagPtr);
KIV_EXTERN int		Kiv_ConvertElement(const char *src, char *dst,
			    int flags);
KIV_EXTERN int		Kiv_ConvertCountedElement(const char *src,
			    int length, char *dst, int flags);

KIV_EXTERN Kiv_Obj *	Kiv_NewDictObj(void);
KIV_EXTERN int		Kiv_DictObjPut(Kiv_Interp *interp, Kiv_Obj *dictPtr,
			    Kiv_Obj *keyPtr, Kiv_Obj *valuePtr);
KIV_EXTERN int		Kiv_DictObjGet(Kiv_Interp *interp, Kiv_Obj *dictPtr,
			    Kiv_Obj *keyPtr, Kiv_Obj **valuePtrPtr);
KIV_EXTERN int		Kiv_DictObjRemove(Kiv_Interp *interp,
			    Kiv_Obj *dictPtr, Kiv_Obj *keyPtr);
KIV_EXTERN int		Kiv_DictObjSize(Kiv_Interp *interp, Kiv_Obj *dictPtr,
			    int *sizePtr);
KIV_EXTERN int		Kiv_DictObjPutKeyList(Kiv_Interp *interp,
			    Kiv_Obj *dictPtr, int keyc, Kiv_Obj *const keyv[],
			    Kiv_Obj *valuePtr);
KIV_EXTERN int		Kiv_DictObjRemoveKeyList(Kiv_Interp *interp,
			    Kiv_Obj *dictPtr, int keyc, Kiv_Obj *const keyv[]);
KIV_EXTERN Kiv_Obj *	Kiv_DbNewDictObj(const char *file, int line);

/*
 * Kiv_DictSearch --
 *
 *	A walk over a dictionary in insertion order, owned by the caller.
 *	While unfinished it holds a reference on the dictionary's record, and
 *	the dictionary must not be modified until the walk ends (at the last
 *	Kiv_DictObjNext or at Kiv_DictObjDone).
 */

typedef struct Kiv_Dict_ *Kiv_Dict;	/* opaque dictionary record */

typedef struct Kiv_DictSearch {
    void *next;				/* Entry to return next, or NULL. */
    int epoch;				/* Dictionary epoch when the walk
					 * began; -1 once it is finished. */
    Kiv_Dict dictionaryPtr;		/* The record the walk holds a
					 * reference on. */
} Kiv_DictSearch;

KIV_EXTERN int		Kiv_DictObjFirst(Kiv_Interp *interp,
			    Kiv_Obj *dictPtr, Kiv_DictSearch *searchPtr,
			    Kiv_Obj **keyPtrPtr, Kiv_Obj **valuePtrPtr,
			    int *donePtr);
KIV_EXTERN void		Kiv_DictObjNext(Kiv_DictSearch *searchPtr,
			    Kiv_Obj **keyPtrPtr, Kiv_Obj **valuePtrPtr,
			    int *donePtr);
KIV_EXTERN void		Kiv_DictObjDone(Kiv_DictSearch *searchPtr);

/* ------------------------------------------------------------------------
 * Hash tables.
 */

typedef struct Kiv_HashKeyType Kiv_HashKeyType;
typedef struct Kiv_HashTable Kiv_HashTable;
typedef struct Kiv_HashEntry Kiv_HashEntry;

typedef unsigned int (Kiv_HashKeyProc)(Kiv_HashTable *tablePtr, void *keyPtr);
typedef int (Kiv_CompareHashKeysProc)(void *keyPtr, Kiv_HashEntry *hPtr);
typedef Kiv_HashEntry *(Kiv_AllocHashEntryProc)(Kiv_HashTable *tablePtr,
	void *keyPtr);
typedef void (Kiv_FreeHashEntryProc)(Kiv_HashEntry *hPtr);

/*
 * Kiv_HashEntry --
 *
 *	One entry of a table. String and array keys are stored inside the
 *	entry (the record is allocated long enough); one-word and pointer keys
 *	in the first word of key.
 */

struct Kiv_HashEntry {
    Kiv_HashEntry *next;		/* Next entry in the bucket chain. */
    Kiv_HashTable *table;		/* The table that owns the entry. */
    unsigned int hash;			/* Full hash value of the key. */
    ClientData clientData;		/* The mapped value. */
    union {
	char *oneWordValue;		/* One-word keys. */
	Kiv_Obj *objPtr;		/* Value keys. */
	int words[1];			/* Array keys (more words follow). */
	char string[1];			/* String keys (more bytes follow). */
    } key;				/* Must be last. */
};

/*
 * Kiv_HashKeyType --
 *
 *	Describes a custom key type. Legal flag bits:
 *	KIV_HASH_KEY_RANDOMIZE_HASH (spread the bucket index),
 *	KIV_HASH_KEY_SYSTEM_HASH (bucket array from the system allocator);
 *	any combination.
 */

#define KIV_HASH_KEY_TYPE_VERSION	1
#define KIV_HASH_KEY_RANDOMIZE_HASH	0x1
#define KIV_HASH_KEY_SYSTEM_HASH	0x2

struct Kiv_HashKeyType {
    int version;			/* KIV_HASH_KEY_TYPE_VERSION. */
    int flags;				/* KIV_HASH_KEY_* bits. */
    Kiv_HashKeyProc *hashKeyProc;	/* Key to 32-bit hash; NULL: string
					 * hash of the key's bytes. */
    Kiv_CompareHashKeysProc *compareKeysProc;
					/* Key equals entry's key? NULL:
					 * pointer equality. */
    Kiv_AllocHashEntryProc *allocEntryProc;
					/* New entry holding the key; NULL:
					 * an entry holding the key word. */
    Kiv_FreeHashEntryProc *freeEntryProc;
					/* Frees an entry; NULL: plain free. */
};

#define KIV_SMALL_HASH_TABLE	4

#define KIV_STRING_KEYS		0
#define KIV_ONE_WORD_KEYS	1
#define KIV_CUSTOM_TYPE_KEYS	(-2)
#define KIV_CUSTOM_PTR_KEYS	(-1)

/*
 * Kiv_HashTable --
 *
 *	A chained hash table that grows by a factor of four and never
 *	rehashes keys: every entry keeps its full hash.
 */

struct Kiv_HashTable {
    Kiv_HashEntry **buckets;		/* Bucket chains: staticBuckets until
					 * the first growth. */
    Kiv_HashEntry *staticBuckets[KIV_SMALL_HASH_TABLE];
					/* Chains of a small table. */
    int bucketCount;			/* Number of buckets (power of 4). */
    int entryCount;			/* Number of entries. */
    int rebuildSize;			/* Grow when entryCount reaches this. */
    int shift;				/* Right shift of the randomised
					 * bucket index. */
    int mask;				/* bucketCount - 1. */
    int keyType;			/* KIV_STRING_KEYS, KIV_ONE_WORD_KEYS,
					 * N >= 2 words, or KIV_CUSTOM_*. */
    Kiv_HashEntry *(*findProc)(Kiv_HashTable *tablePtr, const char *key);
    Kiv_HashEntry *(*createProc)(Kiv_HashTable *tablePtr, const char *key,
	    int *newPtr);
    const Kiv_HashKeyType *typePtr;	/* Key type of custom tables. */
};

/*
 * Kiv_HashSearch --
 *
 *	The state of a walk over every entry of a table.
 */

typedef struct Kiv_HashSearch {
    Kiv_HashTable *table;		/* The table being walked. */
    int nextIndex;			/* Next bucket to look at. */
    Kiv_HashEntry *nextEntry;		/* Next entry in the current chain. */
} Kiv_HashSearch;

#define Kiv_GetHashValue(h) ((h)->clientData)
#define Kiv_SetHashValue(h, value) ((h)->clientData = (ClientData) (value))
#define Kiv_GetHashKey(tablePtr, h) \
    ((void *) (((tablePtr)->keyType == KIV_ONE_WORD_KEYS || \
		(tablePtr)->keyType == KIV_CUSTOM_PTR_KEYS) \
	    ? (h)->key.oneWordValue : (h)->key.string))
#define Kiv_FindHashEntry(tablePtr, key) \
    ((*((tablePtr)->findProc))(tablePtr, (const char *) (key)))
#define Kiv_CreateHashEntry(tablePtr, key, newPtr) \
    ((*((tablePtr)->createProc))(tablePtr, (const char *) (key), newPtr))

KIV_EXTERN void		Kiv_InitHashTable(Kiv_HashTable *tablePtr,
			    int keyType);
KIV_EXTERN void		Kiv_InitCustomHashTable(Kiv_HashTable *tablePtr,
			    int keyType, const Kiv_HashKeyType *typePtr);
KIV_EXTERN void		Kiv_InitObjHashTable(Kiv_HashTable *tablePtr);
KIV_EXTERN void		Kiv_DeleteHashEntry(Kiv_HashEntry *entryPtr);
KIV_EXTERN void		Kiv_DeleteHashTable(Kiv_HashTable *tablePtr);
KIV_EXTERN Kiv_HashEntry *Kiv_FirstHashEntry(Kiv_HashTable *tablePtr,
			    Kiv_HashSearch *searchPtr);
KIV_EXTERN Kiv_HashEntry *Kiv_NextHashEntry(Kiv_HashSearch *searchPtr);
KIV_EXTERN char *	Kiv_HashStats(Kiv_HashTable *tablePtr);

/* ------------------------------------------------------------------------
 * Memory.
 */

KIV_EXTERN char *	Kiv_Alloc(unsigned int size);
KIV_EXTERN void		Kiv_Free(char *ptr);
KIV_EXTERN char *	Kiv_Realloc(char *ptr, unsigned int size);
KIV_EXTERN char *	Kiv_AttemptAlloc(unsigned int size);
KIV_EXTERN char *	Kiv_AttemptRealloc(char *ptr, unsigned int size);
KIV_EXTERN char *	Kiv_DbCkalloc(unsigned int size, const char *file,
			    int line);
KIV_EXTERN void		Kiv_DbCkfree(char *ptr, const char *file, int line);
KIV_EXTERN char *	Kiv_DbCkrealloc(char *ptr, unsigned int size,
			    const char *file, int line);
KIV_EXTERN char *	Kiv_AttemptDbCkalloc(unsigned int size,
			    const char *file, int line);
KIV_EXTERN char *	Kiv_AttemptDbCkrealloc(char *ptr, unsigned int size,
			    const char *file, int line);
KIV_EXTERN void		Kiv_InitMemory(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_ValidateAllMemory(const char *file, int line);
KIV_EXTERN int		Kiv_DumpActiveMemory(const char *fileName);
KIV_EXTERN void		Kiv_GetMemoryInfo(Kiv_DString *dsPtr);

/* ------------------------------------------------------------------------
 * Threads: mutexes, conditions and thread-local data.
 */

KIV_EXTERN void		Kiv_MutexLock(Kiv_Mutex *mutexPtr);
KIV_EXTERN void		Kiv_MutexUnlock(Kiv_Mutex *mutexPtr);
KIV_EXTERN void		Kiv_MutexFinalize(Kiv_Mutex *mutexPtr);
KIV_EXTERN void *	Kiv_GetThreadData(Kiv_ThreadDataKey *keyPtr,
			    int size);
KIV_EXTERN Kiv_ThreadId	Kiv_GetCurrentThread(void);

/* ------------------------------------------------------------------------
 * The script parser.
 */

#define KIV_TOK_WORD		1
#define KIV_TOK_SIMPLE_WORD	2
#define KIV_TOK_TEXT		4
#define KIV_TOK_BS		8
#define KIV_TOK_COMMAND		16
#define KIV_TOK_VARIABLE	32
#define KIV_TOK_SUB_EXPR	64
#define KIV_TOK_OPERATOR	128
#define KIV_TOK_EXPAND_WORD	256

#define KIV_PERR_NONE			0
#define KIV_PERR_QUOTE_EXTRA		1
#define KIV_PERR_BRACE_EXTRA		2
#define KIV_PERR_MISSING_BRACE		3
#define KIV_PERR_MISSING_BRACKET	4
#define KIV_PERR_MISSING_PAREN		5
#define KIV_PERR_MISSING_QUOTE		6
#define KIV_PERR_MISSING_VAR_BRACE	7
#define KIV_PERR_SYNTAX			8
#define KIV_PERR_BAD_NUMBER		9

#define KIV_SUBST_COMMANDS	1
#define KIV_SUBST_VARIABLES	2
#define KIV_SUBST_BACKSLASHES	4
#define KIV_SUBST_ALL		7

/*
 * Kiv_Token --
 *
 *	One token of a parsed command. A word or variable token is followed
 *	in the array by the componentCount tokens that make it up.
 */

typedef struct Kiv_Token {
    int type;				/* KIV_TOK_* value. */
    const char *start;			/* First byte of the token's text. */
    int size;				/* Bytes of the token's text. */
    int componentCount;			/* Tokens that follow and make up this
					 * one, counted recursively. */
} Kiv_Token;

#define KIV_PARSE_INLINE_TOKENS 20

/*
 * Kiv_Parse --
 *
 *	The parse of one command, owned by the caller. Every pointer points
 *	into the caller's source text; the parser never copies text.
 */

typedef struct Kiv_Parse {
    const char *commentBegin;		/* First "#" of the comments before
					 * the command, or NULL. */
    int commentLength;			/* Bytes of those comments, including
					 * the last one's newline. */
    const char *commandBegin;		/* First byte of the command. */
    int commandLength;			/* Bytes of the command including its
					 * terminator. */
    int wordCount;			/* Words of the command. */
    Kiv_Token *tokens;			/* Token array; inlineTokens until more
					 * are needed. */
    int tokenCount;			/* Tokens in use. */
    int tokenCapacity;			/* Tokens available in tokens. */
    int errorKind;			/* KIV_PERR_* of the last error. */
    const char *source;			/* The text given to the parse. */
    const char *sourceEnd;		/* One past its last byte. */
    Kiv_Interp *interp;			/* Receives messages, or NULL. */
    const char *termPos;		/* Where parsing stopped. */
    int incomplete;			/* Text ended inside a construct that
					 * more text could complete. */
    Kiv_Token inlineTokens[KIV_PARSE_INLINE_TOKENS];
					/* Storage for small commands. */
} Kiv_Parse;

KIV_EXTERN int		Kiv_ParseCommand(Kiv_Interp *interp,
			    const char *start, int numBytes, int nested,
			    Kiv_Parse *parsePtr);
KIV_EXTERN int		Kiv_ParseVarName(Kiv_Interp *interp,
			    const char *start, int numBytes,
			    Kiv_Parse *parsePtr, int append);
KIV_EXTERN const char *	Kiv_ParseVar(Kiv_Interp *interp, const char *start,
			    const char **termPtr);
KIV_EXTERN int		Kiv_ParseBraces(Kiv_Interp *interp, const char *start,
			    int numBytes, Kiv_Parse *parsePtr, int append,
			    const char **termPtr);
KIV_EXTERN int		Kiv_ParseQuotedString(Kiv_Interp *interp,
			    const char *start, int numBytes,
			    Kiv_Parse *parsePtr, int append,
			    const char **termPtr);
KIV_EXTERN void		Kiv_FreeParse(Kiv_Parse *parsePtr);
KIV_EXTERN int		Kiv_ParseExpr(Kiv_Interp *interp, const char *start,
			    int numBytes, Kiv_Parse *parsePtr);
KIV_EXTERN Kiv_UniChar	Kiv_Backslash(const char *src, int *readPtr);
KIV_EXTERN int		Kiv_CommandComplete(const char *script);
KIV_EXTERN int		Kiv_EvalTokensStandard(Kiv_Interp *interp,
			    Kiv_Token *tokenPtr, int count);
KIV_EXTERN Kiv_Obj *	Kiv_EvalTokens(Kiv_Interp *interp,
			    Kiv_Token *tokenPtr, int count);
KIV_EXTERN Kiv_Obj *	Kiv_SubstObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
			    int flags);
KIV_EXTERN int		Kiv_NRSubstObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
			    int flags);

/* ------------------------------------------------------------------------
 * Interpreters, results and evaluation.
 */

#define KIV_NO_EVAL		0x10000
#define KIV_EVAL_GLOBAL		0x20000
#define KIV_EVAL_DIRECT		0x40000
#define KIV_EVAL_INVOKE		0x80000

#define KIV_STDIN		(1<<1)
#define KIV_STDOUT		(1<<2)
#define KIV_STDERR		(1<<3)

#define KIV_GLOBAL_ONLY		1
#define KIV_NAMESPACE_ONLY	2
#define KIV_APPEND_VALUE	4
#define KIV_LIST_ELEMENT	8
#define KIV_LEAVE_ERR_MSG	0x200

#define KIV_LINK_INT		1
#define KIV_LINK_DOUBLE		2
#define KIV_LINK_BOOLEAN	3
#define KIV_LINK_STRING		4
#define KIV_LINK_WIDE_INT	5
#define KIV_LINK_CHAR		6
#define KIV_LINK_UCHAR		7
#define KIV_LINK_SHORT		8
#define KIV_LINK_USHORT		9
#define KIV_LINK_UINT		10
#define KIV_LINK_LONG		11
#define KIV_LINK_ULONG		12
#define KIV_LINK_FLOAT		13
#define KIV_LINK_WIDE_UINT	14
#define KIV_LINK_READ_ONLY	0x80

/*
 * Variable trace flags, shared with the variable access flags above.
 * KIV_TRACE_RESULT_DYNAMIC and KIV_TRACE_RESULT_OBJECT are exclusive.
 */

#define KIV_TRACE_READS		0x10
#define KIV_TRACE_WRITES	0x20
#define KIV_TRACE_UNSETS	0x40
#define KIV_TRACE_DESTROYED	0x80
#define KIV_INTERP_DESTROYED	0x100
#define KIV_TRACE_ARRAY		0x800
#define KIV_TRACE_RESULT_DYNAMIC 0x8000
#define KIV_TRACE_RESULT_OBJECT	0x10000

/*
 * Kiv_Interp --
 *
 *	The public view of an interpreter: the legacy string result and the
 *	line of the last error. Everything else is internal.
 */

struct Kiv_Interp {
    char *legacyResult;			/* Legacy string result; read it with
					 * Kiv_GetStringResult. */
    Kiv_FreeProc *legacyFreeProc;	/* How legacyResult is released. */
    int errorLine;			/* Line of the last error; read it with
					 * Kiv_GetErrorLine. */
};

/*
 * Release modes of a legacy string result (Kiv_SetResult, Kiv_EventuallyFree):
 * a procedure, or one of these codes.
 */

#define KIV_STATIC	((Kiv_FreeProc *) 0)
#define KIV_VOLATILE	((Kiv_FreeProc *) 1)
#define KIV_DYNAMIC	((Kiv_FreeProc *) 3)

/* Kiv_CancelEval flags (with KIV_LEAVE_ERR_MSG for Kiv_Canceled). */
#define KIV_CANCEL_UNWIND	0x100000

typedef int (Kiv_CmdProc)(ClientData clientData, Kiv_Interp *interp,
	int argc, const char *argv[]);
typedef int (Kiv_NRPostProc)(ClientData data[], Kiv_Interp *interp,
	int result);
typedef int (Kiv_AsyncProc)(ClientData clientData, Kiv_Interp *interp,
	int code);
typedef void (Kiv_NamespaceDeleteProc)(ClientData clientData);
typedef struct Kiv_AsyncHandler_ *Kiv_AsyncHandler;
typedef struct Kiv_InterpState_ *Kiv_InterpState;

KIV_EXTERN KIV_NORETURN void Kiv_Panic(const char *format, ...)
			    KIV_FORMAT(1, 2);
KIV_EXTERN KIV_NORETURN void Kiv_PanicVA(const char *format,
			    va_list argList);
KIV_EXTERN void		Kiv_SetPanicProc(Kiv_PanicProc *panicProc);

KIV_EXTERN void		Kiv_FindExecutable(const char *argv0);
KIV_EXTERN const char *	Kiv_GetNameOfExecutable(void);
KIV_EXTERN int		Kiv_Init(Kiv_Interp *interp);
KIV_EXTERN KIV_NORETURN void Kiv_Exit(int status);
KIV_EXTERN void		Kiv_CreateExitHandler(Kiv_ExitProc *proc,
			    ClientData clientData);
KIV_EXTERN void		Kiv_DeleteExitHandler(Kiv_ExitProc *proc,
			    ClientData clientData);

typedef int (Kiv_ObjCmdProc)(ClientData clientData, Kiv_Interp *interp,
	int objc, Kiv_Obj *const objv[]);
typedef void (Kiv_CmdDeleteProc)(ClientData clientData);

KIV_EXTERN Kiv_Command	Kiv_CreateObjCommand(Kiv_Interp *interp,
			    const char *cmdName, Kiv_ObjCmdProc *proc,
			    ClientData clientData,
			    Kiv_CmdDeleteProc *deleteProc);
KIV_EXTERN Kiv_Interp *	Kiv_CreateInterp(void);
KIV_EXTERN void		Kiv_DeleteInterp(Kiv_Interp *interp);
KIV_EXTERN int		Kiv_InterpDeleted(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_Preserve(ClientData clientData);
KIV_EXTERN void		Kiv_Release(ClientData clientData);
KIV_EXTERN int		Kiv_LimitExceeded(Kiv_Interp *interp);

/*
 * Kiv_SecUsec --
 *
 *	A time: seconds since the epoch (or a duration) and microseconds,
 *	normally 0..999999.
 */

typedef struct Kiv_SecUsec {
    Kiv_WideInt sec;			/* Seconds. */
    Kiv_WideInt usec;			/* Microseconds. */
} Kiv_SecUsec;

/*
 * Child interpreters, aliases, hidden commands and resource limits. The
 * limit types KIV_LIMIT_COMMANDS and KIV_LIMIT_TIME are single bits; a
 * limit handler is called with its client data and the limited
 * interpreter when the limit is found exceeded.
 */

#define KIV_LIMIT_COMMANDS	0x01
#define KIV_LIMIT_TIME		0x02

typedef void (Kiv_LimitHandlerProc)(ClientData clientData,
	Kiv_Interp *interp);
typedef void (Kiv_LimitHandlerDeleteProc)(ClientData clientData);

KIV_EXTERN Kiv_Interp *	Kiv_CreateSlave(Kiv_Interp *interp,
			    const char *slaveName, int isSafe);
KIV_EXTERN Kiv_Interp *	Kiv_GetSlave(Kiv_Interp *interp,
			    const char *slaveName);
KIV_EXTERN Kiv_Interp *	Kiv_GetMaster(Kiv_Interp *interp);
KIV_EXTERN int		Kiv_GetInterpPath(Kiv_Interp *askingInterp,
			    Kiv_Interp *slaveInterp);
KIV_EXTERN int		Kiv_CreateAlias(Kiv_Interp *slaveInterp,
			    const char *slaveCmd, Kiv_Interp *targetInterp,
			    const char *targetCmd, int argc,
			    const char *const *argv);
KIV_EXTERN int		Kiv_CreateAliasObj(Kiv_Interp *slaveInterp,
			    const char *slaveCmd, Kiv_Interp *targetInterp,
			    const char *targetCmd, int objc,
			    Kiv_Obj *const objv[]);
KIV_EXTERN int		Kiv_GetAlias(Kiv_Interp *interp,
			    const char *slaveCmd, Kiv_Interp **targetInterpPtr,
			    const char **targetCmdPtr, int *argcPtr,
			    const char ***argvPtr);
KIV_EXTERN int		Kiv_GetAliasObj(Kiv_Interp *interp,
			    const char *slaveCmd, Kiv_Interp **targetInterpPtr,
			    const char **targetCmdPtr, int *objcPtr,
			    Kiv_Obj ***objvPtr);
KIV_EXTERN int		Kiv_IsSafe(Kiv_Interp *interp);
KIV_EXTERN int		Kiv_MakeSafe(Kiv_Interp *interp);
KIV_EXTERN int		Kiv_HideCommand(Kiv_Interp *interp,
			    const char *cmdName, const char *hiddenCmdToken);
KIV_EXTERN int		Kiv_ExposeCommand(Kiv_Interp *interp,
			    const char *hiddenCmdToken, const char *cmdName);
KIV_EXTERN int		Kiv_LimitReady(Kiv_Interp *interp);
KIV_EXTERN int		Kiv_LimitCheck(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_LimitAddHandler(Kiv_Interp *interp, int type,
			    Kiv_LimitHandlerProc *handlerProc,
			    ClientData clientData,
			    Kiv_LimitHandlerDeleteProc *deleteProc);
KIV_EXTERN void		Kiv_LimitRemoveHandler(Kiv_Interp *interp, int type,
			    Kiv_LimitHandlerProc *handlerProc,
			    ClientData clientData);
KIV_EXTERN int		Kiv_LimitTypeEnabled(Kiv_Interp *interp, int type);
KIV_EXTERN int		Kiv_LimitTypeExceeded(Kiv_Interp *interp, int type);
KIV_EXTERN void		Kiv_LimitTypeSet(Kiv_Interp *interp, int type);
KIV_EXTERN void		Kiv_LimitTypeReset(Kiv_Interp *interp, int type);
KIV_EXTERN void		Kiv_LimitSetCommands(Kiv_Interp *interp,
			    int commandLimit);
KIV_EXTERN int		Kiv_LimitGetCommands(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_LimitSetTime(Kiv_Interp *interp,
			    Kiv_SecUsec *timeLimitPtr);
KIV_EXTERN void		Kiv_LimitGetTime(Kiv_Interp *interp,
			    Kiv_SecUsec *timeLimitPtr);
KIV_EXTERN void		Kiv_LimitSetGranularity(Kiv_Interp *interp,
			    int type, int granularity);
KIV_EXTERN int		Kiv_LimitGetGranularity(Kiv_Interp *interp,
			    int type);

typedef void (Kiv_InterpDeleteProc)(ClientData clientData,
	Kiv_Interp *interp);

KIV_EXTERN void		Kiv_SetAssocData(Kiv_Interp *interp,
			    const char *name, Kiv_InterpDeleteProc *proc,
			    ClientData clientData);
KIV_EXTERN ClientData	Kiv_GetAssocData(Kiv_Interp *interp,
			    const char *name, Kiv_InterpDeleteProc **procPtr);

KIV_EXTERN void		Kiv_SetObjResult(Kiv_Interp *interp,
			    Kiv_Obj *resultObjPtr);
KIV_EXTERN Kiv_Obj *	Kiv_GetObjResult(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_ResetResult(Kiv_Interp *interp);
KIV_EXTERN const char *	Kiv_GetStringResult(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_AppendResult(Kiv_Interp *interp, ...);
KIV_EXTERN void		Kiv_SetErrorCode(Kiv_Interp *interp, ...);
KIV_EXTERN void		Kiv_SetObjErrorCode(Kiv_Interp *interp,
			    Kiv_Obj *errorObjPtr);
KIV_EXTERN void		Kiv_AddErrorInfo(Kiv_Interp *interp,
			    const char *message);
KIV_EXTERN void		Kiv_AppendObjToErrorInfo(Kiv_Interp *interp,
			    Kiv_Obj *objPtr);
KIV_EXTERN Kiv_Obj *	Kiv_GetReturnOptions(Kiv_Interp *interp, int result);
KIV_EXTERN int		Kiv_SetReturnOptions(Kiv_Interp *interp,
			    Kiv_Obj *options);
KIV_EXTERN void		Kiv_SetResult(Kiv_Interp *interp, char *result,
			    Kiv_FreeProc *freeProc);
KIV_EXTERN void		Kiv_FreeResult(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_AppendResultVA(Kiv_Interp *interp,
			    va_list argList);
KIV_EXTERN void		Kiv_AppendElement(Kiv_Interp *interp,
			    const char *element);
KIV_EXTERN void		Kiv_TransferResult(Kiv_Interp *sourceInterp,
			    int result, Kiv_Interp *targetInterp);
KIV_EXTERN Kiv_InterpState Kiv_SaveInterpState(Kiv_Interp *interp,
			    int status);
KIV_EXTERN int		Kiv_RestoreInterpState(Kiv_Interp *interp,
			    Kiv_InterpState state);
KIV_EXTERN void		Kiv_DiscardInterpState(Kiv_InterpState state);

/*
 * Kiv_SavedResult --
 *
 *	A result put aside by Kiv_SaveResult.
 */

typedef struct Kiv_SavedResult {
    Kiv_Obj *objResultPtr;		/* The saved result (held). */
} Kiv_SavedResult;

KIV_EXTERN void		Kiv_SaveResult(Kiv_Interp *interp,
			    Kiv_SavedResult *statePtr);
KIV_EXTERN void		Kiv_RestoreResult(Kiv_Interp *interp,
			    Kiv_SavedResult *statePtr);
KIV_EXTERN void		Kiv_DiscardResult(Kiv_SavedResult *statePtr);
KIV_EXTERN void		Kiv_SetErrorCodeVA(Kiv_Interp *interp,
			    va_list argList);
KIV_EXTERN void		Kiv_AddObjErrorInfo(Kiv_Interp *interp,
			    const char *message, int length);
KIV_EXTERN int		Kiv_GetErrorLine(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_SetErrorLine(Kiv_Interp *interp, int lineNum);
KIV_EXTERN void		Kiv_LogCommandInfo(Kiv_Interp *interp,
			    const char *script, const char *command,
			    int length);

KIV_EXTERN int		Kiv_InterpActive(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_EventuallyFree(ClientData clientData,
			    Kiv_FreeProc *freeProc);
KIV_EXTERN void		Kiv_DeleteAssocData(Kiv_Interp *interp,
			    const char *name);
KIV_EXTERN void		Kiv_CallWhenDeleted(Kiv_Interp *interp,
			    Kiv_InterpDeleteProc *proc,
			    ClientData clientData);
KIV_EXTERN void		Kiv_DontCallWhenDeleted(Kiv_Interp *interp,
			    Kiv_InterpDeleteProc *proc,
			    ClientData clientData);
KIV_EXTERN int		Kiv_SetRecursionLimit(Kiv_Interp *interp,
			    int depth);
KIV_EXTERN void		Kiv_AllowExceptions(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_GetVersion(int *major, int *minor,
			    int *patchLevel, int *type);

/*
 * Kiv_CommandInfo --
 *
 *	A copy of a command's procedures, read and written by
 *	Kiv_GetCommandInfo and Kiv_SetCommandInfo.
 */

typedef struct Kiv_CommandInfo {
    int isNativeObjectProc;		/* objProc is the command's own, not
					 * the adapter to proc. */
    Kiv_ObjCmdProc *objProc;		/* Value-based procedure. */
    ClientData objClientData;		/* Its data. */
    Kiv_CmdProc *proc;			/* String-based procedure. */
    ClientData clientData;		/* Its data. */
    Kiv_CmdDeleteProc *deleteProc;	/* Called at deletion, or NULL. */
    ClientData deleteData;		/* Its data. */
    Kiv_Namespace *namespacePtr;	/* The namespace holding the command. */
} Kiv_CommandInfo;

KIV_EXTERN Kiv_Command	Kiv_CreateCommand(Kiv_Interp *interp,
			    const char *cmdName, Kiv_CmdProc *proc,
			    ClientData clientData,
			    Kiv_CmdDeleteProc *deleteProc);
KIV_EXTERN Kiv_Command	Kiv_NRCreateCommand(Kiv_Interp *interp,
			    const char *cmdName, Kiv_ObjCmdProc *proc,
			    Kiv_ObjCmdProc *nreProc, ClientData clientData,
			    Kiv_CmdDeleteProc *deleteProc);
KIV_EXTERN int		Kiv_DeleteCommand(Kiv_Interp *interp,
			    const char *cmdName);
KIV_EXTERN int		Kiv_DeleteCommandFromToken(Kiv_Interp *interp,
			    Kiv_Command command);
KIV_EXTERN int		Kiv_GetCommandInfo(Kiv_Interp *interp,
			    const char *cmdName, Kiv_CommandInfo *infoPtr);
KIV_EXTERN int		Kiv_GetCommandInfoFromToken(Kiv_Command command,
			    Kiv_CommandInfo *infoPtr);
KIV_EXTERN int		Kiv_SetCommandInfo(Kiv_Interp *interp,
			    const char *cmdName,
			    const Kiv_CommandInfo *infoPtr);
KIV_EXTERN int		Kiv_SetCommandInfoFromToken(Kiv_Command command,
			    const Kiv_CommandInfo *infoPtr);
KIV_EXTERN const char *	Kiv_GetCommandName(Kiv_Interp *interp,
			    Kiv_Command command);
KIV_EXTERN void		Kiv_GetCommandFullName(Kiv_Interp *interp,
			    Kiv_Command command, Kiv_Obj *objPtr);
KIV_EXTERN Kiv_Command	Kiv_FindCommand(Kiv_Interp *interp,
			    const char *name, Kiv_Namespace *contextNsPtr,
			    int flags);

KIV_EXTERN Kiv_Namespace *Kiv_CreateNamespace(Kiv_Interp *interp,
			    const char *name, ClientData clientData,
			    Kiv_NamespaceDeleteProc *deleteProc);
KIV_EXTERN void		Kiv_DeleteNamespace(Kiv_Namespace *nsPtr);
KIV_EXTERN Kiv_Namespace *Kiv_GetCurrentNamespace(Kiv_Interp *interp);
KIV_EXTERN Kiv_Namespace *Kiv_GetGlobalNamespace(Kiv_Interp *interp);
KIV_EXTERN Kiv_Obj *	Kiv_GetNamespaceUnknownHandler(Kiv_Interp *interp,
			    Kiv_Namespace *nsPtr);
KIV_EXTERN int		Kiv_SetNamespaceUnknownHandler(Kiv_Interp *interp,
			    Kiv_Namespace *nsPtr, Kiv_Obj *handlerPtr);
KIV_EXTERN Kiv_Namespace *Kiv_FindNamespace(Kiv_Interp *interp,
			    const char *name, Kiv_Namespace *contextNsPtr,
			    int flags);
KIV_EXTERN int		Kiv_Export(Kiv_Interp *interp, Kiv_Namespace *nsPtr,
			    const char *pattern, int resetListFirst);
KIV_EXTERN int		Kiv_AppendExportList(Kiv_Interp *interp,
			    Kiv_Namespace *nsPtr, Kiv_Obj *objPtr);
KIV_EXTERN int		Kiv_Import(Kiv_Interp *interp, Kiv_Namespace *nsPtr,
			    const char *pattern, int allowOverwrite);
KIV_EXTERN int		Kiv_ForgetImport(Kiv_Interp *interp,
			    Kiv_Namespace *nsPtr, const char *pattern);

/*
 * Ensembles. Flags: KIV_ENSEMBLE_PREFIX (subcommands may be abbreviated
 * to a unique prefix).
 */

#define KIV_ENSEMBLE_PREFIX	0x02

KIV_EXTERN Kiv_Command	Kiv_CreateEnsemble(Kiv_Interp *interp,
			    const char *name, Kiv_Namespace *nsPtr,
			    int flags);
KIV_EXTERN Kiv_Command	Kiv_FindEnsemble(Kiv_Interp *interp,
			    Kiv_Obj *cmdNameObj, int flags);
KIV_EXTERN int		Kiv_IsEnsemble(Kiv_Command token);
KIV_EXTERN int		Kiv_SetEnsembleSubcommandList(Kiv_Interp *interp,
			    Kiv_Command token, Kiv_Obj *subcmdList);
KIV_EXTERN int		Kiv_SetEnsembleParameterList(Kiv_Interp *interp,
			    Kiv_Command token, Kiv_Obj *paramList);
KIV_EXTERN int		Kiv_SetEnsembleMappingDict(Kiv_Interp *interp,
			    Kiv_Command token, Kiv_Obj *mapDict);
KIV_EXTERN int		Kiv_SetEnsembleUnknownHandler(Kiv_Interp *interp,
			    Kiv_Command token, Kiv_Obj *unknownList);
KIV_EXTERN int		Kiv_SetEnsembleFlags(Kiv_Interp *interp,
			    Kiv_Command token, int flags);
KIV_EXTERN int		Kiv_GetEnsembleSubcommandList(Kiv_Interp *interp,
			    Kiv_Command token, Kiv_Obj **subcmdListPtr);
KIV_EXTERN int		Kiv_GetEnsembleParameterList(Kiv_Interp *interp,
			    Kiv_Command token, Kiv_Obj **paramListPtr);
KIV_EXTERN int		Kiv_GetEnsembleMappingDict(Kiv_Interp *interp,
			    Kiv_Command token, Kiv_Obj **mapDictPtr);
KIV_EXTERN int		Kiv_GetEnsembleUnknownHandler(Kiv_Interp *interp,
			    Kiv_Command token, Kiv_Obj **unknownListPtr);
KIV_EXTERN int		Kiv_GetEnsembleFlags(Kiv_Interp *interp,
			    Kiv_Command token, int *flagsPtr);
KIV_EXTERN int		Kiv_GetEnsembleNamespace(Kiv_Interp *interp,
			    Kiv_Command token, Kiv_Namespace **nsPtrPtr);
KIV_EXTERN int		Kiv_GetIndexFromObjStruct(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, const void *tablePtr, int offset,
			    const char *msg, int flags, int *indexPtr);
KIV_EXTERN int		Kiv_GetIndexFromObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, const char *const *tablePtr,
			    const char *msg, int flags, int *indexPtr);
KIV_EXTERN void		Kiv_WrongNumArgs(Kiv_Interp *interp, int objc,
			    Kiv_Obj *const objv[], const char *message);

#define KIV_EXACT	1

KIV_EXTERN int		Kiv_EvalObjEx(Kiv_Interp *interp, Kiv_Obj *objPtr,
			    int flags);
KIV_EXTERN int		Kiv_EvalEx(Kiv_Interp *interp, const char *script,
			    int numBytes, int flags);
KIV_EXTERN int		Kiv_Eval(Kiv_Interp *interp, const char *script);
KIV_EXTERN int		Kiv_EvalObjv(Kiv_Interp *interp, int objc,
			    Kiv_Obj *const objv[], int flags);
KIV_EXTERN int		Kiv_EvalObj(Kiv_Interp *interp, Kiv_Obj *objPtr);
KIV_EXTERN int		Kiv_GlobalEvalObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr);
KIV_EXTERN int		Kiv_GlobalEval(Kiv_Interp *interp,
			    const char *script);
KIV_EXTERN int		Kiv_VarEval(Kiv_Interp *interp, ...);
KIV_EXTERN int		Kiv_VarEvalVA(Kiv_Interp *interp, va_list argList);
KIV_EXTERN int		Kiv_ExprBooleanObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, int *ptr);
KIV_EXTERN int		Kiv_ExprObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
			    Kiv_Obj **resultPtrPtr);
KIV_EXTERN int		Kiv_NRExprObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
			    Kiv_Obj *resultPtr);
KIV_EXTERN int		Kiv_ExprLongObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
			    long *ptr);
KIV_EXTERN int		Kiv_ExprDoubleObj(Kiv_Interp *interp,
			    Kiv_Obj *objPtr, double *ptr);
KIV_EXTERN int		Kiv_ExprLong(Kiv_Interp *interp,
			    const char *exprString, long *ptr);
KIV_EXTERN int		Kiv_ExprDouble(Kiv_Interp *interp,
			    const char *exprString, double *ptr);
KIV_EXTERN int		Kiv_ExprBoolean(Kiv_Interp *interp,
			    const char *exprString, int *ptr);
KIV_EXTERN int		Kiv_ExprString(Kiv_Interp *interp,
			    const char *exprString);
KIV_EXTERN int		Kiv_NREvalObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
			    int flags);
KIV_EXTERN int		Kiv_NREvalObjv(Kiv_Interp *interp, int objc,
			    Kiv_Obj *const objv[], int flags);
KIV_EXTERN int		Kiv_NRCmdSwap(Kiv_Interp *interp, Kiv_Command cmd,
			    int objc, Kiv_Obj *const objv[], int flags);
KIV_EXTERN void		Kiv_NRAddCallback(Kiv_Interp *interp,
			    Kiv_NRPostProc *postProcPtr, ClientData data0,
			    ClientData data1, ClientData data2,
			    ClientData data3);
KIV_EXTERN int		Kiv_NRCallObjProc(Kiv_Interp *interp,
			    Kiv_ObjCmdProc *objProc, ClientData clientData,
			    int objc, Kiv_Obj *const objv[]);
KIV_EXTERN int		Kiv_CancelEval(Kiv_Interp *interp,
			    Kiv_Obj *resultObjPtr, ClientData clientData,
			    int flags);
KIV_EXTERN int		Kiv_Canceled(Kiv_Interp *interp, int flags);
KIV_EXTERN Kiv_AsyncHandler Kiv_AsyncCreate(Kiv_AsyncProc *proc,
			    ClientData clientData);
KIV_EXTERN void		Kiv_AsyncMark(Kiv_AsyncHandler async);
KIV_EXTERN int		Kiv_AsyncInvoke(Kiv_Interp *interp, int code);
KIV_EXTERN void		Kiv_AsyncDelete(Kiv_AsyncHandler async);
KIV_EXTERN int		Kiv_AsyncReady(void);
KIV_EXTERN int		Kiv_RecordAndEvalObj(Kiv_Interp *interp,
			    Kiv_Obj *cmdPtr, int flags);
KIV_EXTERN int		Kiv_RecordAndEval(Kiv_Interp *interp,
			    const char *cmd, int flags);
KIV_EXTERN char *	Kiv_TranslateFileName(Kiv_Interp *interp,
			    const char *name, Kiv_DString *bufferPtr);
KIV_EXTERN int		Kiv_FSEvalFileEx(Kiv_Interp *interp,
			    Kiv_Obj *pathPtr, const char *encodingName);

KIV_EXTERN Kiv_Obj *	Kiv_SetVar2Ex(Kiv_Interp *interp, const char *part1,
			    const char *part2, Kiv_Obj *newValuePtr,
			    int flags);
KIV_EXTERN Kiv_Obj *	Kiv_GetVar2Ex(Kiv_Interp *interp, const char *part1,
			    const char *part2, int flags);
KIV_EXTERN const char *	Kiv_SetVar(Kiv_Interp *interp, const char *varName,
			    const char *newValue, int flags);
KIV_EXTERN const char *	Kiv_GetVar(Kiv_Interp *interp, const char *varName,
			    int flags);
KIV_EXTERN int		Kiv_LinkVar(Kiv_Interp *interp, const char *varName,
			    char *addr, int type);
KIV_EXTERN void		Kiv_UnlinkVar(Kiv_Interp *interp,
			    const char *varName);
KIV_EXTERN void		Kiv_UpdateLinkedVar(Kiv_Interp *interp,
			    const char *varName);
KIV_EXTERN const char *	Kiv_SetVar2(Kiv_Interp *interp, const char *part1,
			    const char *part2, const char *newValue,
			    int flags);
KIV_EXTERN const char *	Kiv_GetVar2(Kiv_Interp *interp, const char *part1,
			    const char *part2, int flags);
KIV_EXTERN Kiv_Obj *	Kiv_ObjSetVar2(Kiv_Interp *interp, Kiv_Obj *part1Ptr,
			    Kiv_Obj *part2Ptr, Kiv_Obj *newValuePtr,
			    int flags);
KIV_EXTERN Kiv_Obj *	Kiv_ObjGetVar2(Kiv_Interp *interp, Kiv_Obj *part1Ptr,
			    Kiv_Obj *part2Ptr, int flags);
KIV_EXTERN int		Kiv_UnsetVar(Kiv_Interp *interp, const char *varName,
			    int flags);
KIV_EXTERN int		Kiv_UnsetVar2(Kiv_Interp *interp, const char *part1,
			    const char *part2, int flags);
KIV_EXTERN int		Kiv_UpVar(Kiv_Interp *interp, const char *frameName,
			    const char *varName, const char *localName,
			    int flags);
KIV_EXTERN int		Kiv_UpVar2(Kiv_Interp *interp, const char *frameName,
			    const char *part1, const char *part2,
			    const char *localName, int flags);

typedef struct Kiv_Var_ *Kiv_Var;	/* opaque variable token */

KIV_EXTERN void		Kiv_GetVariableFullName(Kiv_Interp *interp,
			    Kiv_Var variable, Kiv_Obj *objPtr);
KIV_EXTERN Kiv_Var	Kiv_FindNamespaceVar(Kiv_Interp *interp,
			    const char *name, Kiv_Namespace *contextNsPtr,
			    int flags);

/*
 * Name resolvers. Each returns KIV_CONTINUE to pass the name on, KIV_OK
 * with *rPtr set to decide, or another code to fail the lookup. A
 * compiled-variable resolver gives the run-time fetch procedure of a
 * local slot.
 */

typedef struct Kiv_ResolvedVarInfo Kiv_ResolvedVarInfo;
typedef Kiv_Var (Kiv_ResolveRuntimeVarProc)(Kiv_Interp *interp,
	Kiv_ResolvedVarInfo *vinfoPtr);
typedef void (Kiv_ResolveVarDeleteProc)(Kiv_ResolvedVarInfo *vinfoPtr);

struct Kiv_ResolvedVarInfo {
    Kiv_ResolveRuntimeVarProc *fetchProc;	/* Finds the variable. */
    Kiv_ResolveVarDeleteProc *deleteProc;	/* Frees the record. */
};

typedef int (Kiv_ResolveCmdProc)(Kiv_Interp *interp, const char *name,
	Kiv_Namespace *context, int flags, Kiv_Command *rPtr);
typedef int (Kiv_ResolveVarProc)(Kiv_Interp *interp, const char *name,
	Kiv_Namespace *context, int flags, Kiv_Var *rPtr);
typedef int (Kiv_ResolveCompiledVarProc)(Kiv_Interp *interp,
	const char *name, int length, Kiv_Namespace *context,
	Kiv_ResolvedVarInfo **rPtr);

/*
 * Kiv_ResolverInfo --
 *
 *	The resolvers of a namespace, as Kiv_GetNamespaceResolvers gives
 *	them; any may be NULL.
 */

typedef struct Kiv_ResolverInfo {
    Kiv_ResolveCmdProc *cmdResProc;	/* Command names. */
    Kiv_ResolveVarProc *varResProc;	/* Variable names at run time. */
    Kiv_ResolveCompiledVarProc *compiledVarResProc;
					/* Variable names at compile time. */
} Kiv_ResolverInfo;

KIV_EXTERN void		Kiv_SetNamespaceResolvers(Kiv_Namespace *nsPtr,
			    Kiv_ResolveCmdProc *cmdProc,
			    Kiv_ResolveVarProc *varProc,
			    Kiv_ResolveCompiledVarProc *compiledVarProc);
KIV_EXTERN int		Kiv_GetNamespaceResolvers(Kiv_Namespace *nsPtr,
			    Kiv_ResolverInfo *resInfoPtr);
KIV_EXTERN void		Kiv_AddInterpResolvers(Kiv_Interp *interp,
			    const char *name, Kiv_ResolveCmdProc *cmdProc,
			    Kiv_ResolveVarProc *varProc,
			    Kiv_ResolveCompiledVarProc *compiledVarProc);
KIV_EXTERN int		Kiv_GetInterpResolvers(Kiv_Interp *interp,
			    const char *name, Kiv_ResolverInfo *resInfoPtr);
KIV_EXTERN int		Kiv_RemoveInterpResolvers(Kiv_Interp *interp,
			    const char *name);

typedef char *(Kiv_VarTraceProc)(ClientData clientData, Kiv_Interp *interp,
	const char *part1, const char *part2, int flags);

KIV_EXTERN int		Kiv_TraceVar(Kiv_Interp *interp, const char *varName,
			    int flags, Kiv_VarTraceProc *proc,
			    ClientData clientData);
KIV_EXTERN int		Kiv_TraceVar2(Kiv_Interp *interp, const char *part1,
			    const char *part2, int flags,
			    Kiv_VarTraceProc *proc, ClientData clientData);
KIV_EXTERN void		Kiv_UntraceVar(Kiv_Interp *interp,
			    const char *varName, int flags,
			    Kiv_VarTraceProc *proc, ClientData clientData);
KIV_EXTERN void		Kiv_UntraceVar2(Kiv_Interp *interp,
			    const char *part1, const char *part2, int flags,
			    Kiv_VarTraceProc *proc, ClientData clientData);
KIV_EXTERN ClientData	Kiv_VarTraceInfo(Kiv_Interp *interp,
			    const char *varName, int flags,
			    Kiv_VarTraceProc *proc, ClientData prevClientData);
KIV_EXTERN ClientData	Kiv_VarTraceInfo2(Kiv_Interp *interp,
			    const char *part1, const char *part2, int flags,
			    Kiv_VarTraceProc *proc, ClientData prevClientData);

/*
 * Command and interpreter traces. Command traces see renames and
 * deletions (KIV_TRACE_RENAME, KIV_TRACE_DELETE); interpreter traces see
 * every command dispatched, before (KIV_TRACE_ENTER_EXEC) or after
 * (KIV_TRACE_LEAVE_EXEC) it runs, or both. KIV_ALLOW_INLINE_COMPILATION
 * lets the compiler keep inlining commands, which the trace then misses.
 */

#define KIV_TRACE_ENTER_EXEC		1
#define KIV_TRACE_LEAVE_EXEC		2
#define KIV_TRACE_RENAME		0x2000
#define KIV_TRACE_DELETE		0x4000
#define KIV_ALLOW_INLINE_COMPILATION	0x20000

typedef struct Kiv_Trace_ *Kiv_Trace;	/* opaque interpreter trace token */
typedef void (Kiv_CommandTraceProc)(ClientData clientData,
	Kiv_Interp *interp, const char *oldName, const char *newName,
	int flags);
typedef int (Kiv_CmdObjTraceProc)(ClientData clientData, Kiv_Interp *interp,
	int level, const char *command, Kiv_Command commandToken, int objc,
	Kiv_Obj *const objv[]);
typedef void (Kiv_CmdObjTraceDeleteProc)(ClientData clientData);
typedef void (Kiv_CmdTraceProc)(ClientData clientData, Kiv_Interp *interp,
	int level, char *command, Kiv_CmdProc *proc,
	ClientData cmdClientData, int argc, const char *argv[]);

KIV_EXTERN int		Kiv_TraceCommand(Kiv_Interp *interp,
			    const char *cmdName, int flags,
			    Kiv_CommandTraceProc *proc, ClientData clientData);
KIV_EXTERN void		Kiv_UntraceCommand(Kiv_Interp *interp,
			    const char *cmdName, int flags,
			    Kiv_CommandTraceProc *proc, ClientData clientData);
KIV_EXTERN ClientData	Kiv_CommandTraceInfo(Kiv_Interp *interp,
			    const char *cmdName, int flags,
			    Kiv_CommandTraceProc *proc,
			    ClientData prevClientData);
KIV_EXTERN Kiv_Trace	Kiv_CreateObjTrace(Kiv_Interp *interp, int level,
			    int flags, Kiv_CmdObjTraceProc *objProc,
			    ClientData clientData,
			    Kiv_CmdObjTraceDeleteProc *delProc);
KIV_EXTERN Kiv_Trace	Kiv_CreateTrace(Kiv_Interp *interp, int level,
			    Kiv_CmdTraceProc *proc, ClientData clientData);
KIV_EXTERN void		Kiv_DeleteTrace(Kiv_Interp *interp, Kiv_Trace trace);

/*
 * Kiv_CallFrame --
 *
 *	Room for a call frame that a host pushes with Kiv_PushCallFrame; the
 *	layout is internal.
 */

typedef struct Kiv_CallFrame {
    Kiv_Namespace *nsPtr;		/* Namespace of the frame. */
    int dummy1;				/* The rest is internal. */
    int dummy2;
    void *dummy3[14];
} Kiv_CallFrame;

KIV_EXTERN int		Kiv_PushCallFrame(Kiv_Interp *interp,
			    Kiv_CallFrame *framePtr, Kiv_Namespace *nsPtr,
			    int isProcCallFrame);
KIV_EXTERN void		Kiv_PopCallFrame(Kiv_Interp *interp);
KIV_EXTERN int		Kiv_ProcObjCmd(ClientData clientData,
			    Kiv_Interp *interp, int objc,
			    Kiv_Obj *const objv[]);

/* ------------------------------------------------------------------------
 * The shell's main routine.
 */

KIV_EXTERN KIV_NORETURN void Kiv_MainEx(int argc, char **argv,
			    Kiv_AppInitProc *appInitProc, Kiv_Interp *interp);
KIV_EXTERN KIV_NORETURN void Kiv_Main(int argc, char **argv,
			    Kiv_AppInitProc *appInitProc);
KIV_EXTERN void		Kiv_SetStartupScript(Kiv_Obj *path,
			    const char *encoding);
KIV_EXTERN Kiv_Obj *	Kiv_GetStartupScript(const char **encodingPtr);
KIV_EXTERN void		Kiv_SourceRCFile(Kiv_Interp *interp);
KIV_EXTERN void		Kiv_SetMainLoop(Kiv_MainLoopProc *proc);
KIV_EXTERN int		Kiv_AppInit(Kiv_Interp *interp);

/* ------------------------------------------------------------------------
 * Channels (the shell's view).
 */

KIV_EXTERN Kiv_Channel	Kiv_GetStdChannel(int type);
KIV_EXTERN int		Kiv_WriteObj(Kiv_Channel chan, Kiv_Obj *objPtr);
KIV_EXTERN int		Kiv_WriteChars(Kiv_Channel chan, const char *src,
			    int srcLen);
KIV_EXTERN int		Kiv_Flush(Kiv_Channel chan);
KIV_EXTERN int		Kiv_GetsObj(Kiv_Channel chan, Kiv_Obj *objPtr);
typedef void (Kiv_ChannelProc)(ClientData clientData, int mask);

#define KIV_READABLE	(1<<1)
#define KIV_WRITABLE	(1<<2)
#define KIV_EXCEPTION	(1<<3)

KIV_EXTERN void		Kiv_CreateChannelHandler(Kiv_Channel chan, int mask,
			    Kiv_ChannelProc *proc, ClientData clientData);
KIV_EXTERN void		Kiv_DeleteChannelHandler(Kiv_Channel chan,
			    Kiv_ChannelProc *proc, ClientData clientData);
KIV_EXTERN int		Kiv_InputBlocked(Kiv_Channel chan);
KIV_EXTERN int		Kiv_Eof(Kiv_Channel chan);

#ifdef __cplusplus
}
#endif

#endif /* KIV_H */
