/*
 * kivCmdIL.cpp --
 *
 *	Built-in commands I to L: the commands that work on list values.
 *	`list`, `llength`, `lindex`, `lrange`, `linsert`, `lreplace`,
 *	`lrepeat`, `lreverse` and `join` are thin layers over the list
 *	operations of kivListObj.cpp; `lassign` and `lset` add variable
 *	access. `lsort` (a stable bottom-up merge sort over linked elements
 *	with the "dictionary" ordering) and `lsearch` (linear or binary
 *	search) share the sort information and the index-path lookup defined
 *	here. The file ends with `lmap` (the loop of `foreach`, collecting)
 *	and the `info` subcommands that are not about procedures and frames,
 *	written as the ensemble's targets.
 */

#include "kivInt.h"

#include <algorithm>
#include <limits.h>
#include <stddef.h>
#include <sys/utsname.h>

/*
 * Makes a message the result, with the error code "KIV" followed by up to
 * four words (the unused ones NULL). Returns KIV_ERROR.
 */

static int
Fail(Kiv_Interp *interp, Kiv_Obj *messagePtr, const char *code1,
	const char *code2, const char *code3, const char *code4)
{
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", code1, code2, code3, code4,
	    (char *) NULL);
    return KIV_ERROR;
}

/*
 * The value a modifying command may change in place: the argument itself
 * when nobody else holds it, else a copy.
 */

static Kiv_Obj *
UnsharedValue(Kiv_Obj *objPtr)
{
    return Kiv_IsShared(objPtr) ? Kiv_DuplicateObj(objPtr) : objPtr;
}

/*
 * Sets the result to a modified value, or on failure releases it when it
 * is a copy nobody holds.
 */

static int
FinishModification(Kiv_Interp *interp, int code, Kiv_Obj *listPtr)
{
    if (code == KIV_OK) {
	Kiv_SetObjResult(interp, listPtr);
    } else if (listPtr->refCount == 0) {
	Kiv_IncrRefCount(listPtr);
	Kiv_DecrRefCount(listPtr);
    }
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_ListObjCmd / Kiv_LlengthObjCmd / Kiv_LindexObjCmd --
 *
 *	`list ?arg ...?`, `llength list`, `lindex list ?index ...?`.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_ListObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_SetObjResult(interp, Kiv_NewListObj(objc - 1, objv + 1));
    return KIV_OK;
}

int
Kiv_LlengthObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int length;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "list");
	return KIV_ERROR;
    }
    if (Kiv_ListObjLength(interp, objv[1], &length) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(length));
    return KIV_OK;
}

int
Kiv_LindexObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *elemPtr;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "list ?index ...?");
	return KIV_ERROR;
    }
    if (objc == 2) {
	Kiv_SetObjResult(interp, objv[1]);
	return KIV_OK;
    }
    elemPtr = (objc == 3) ? KivLindexList(interp, objv[1], objv[2])
	    : KivLindexFlat(interp, objv[1], objc - 2, objv + 2);
    if (elemPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, elemPtr);
    Kiv_DecrRefCount(elemPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_LrangeObjCmd --
 *
 *	`lrange list first last`. An unshared list is trimmed in place, the
 *	tail first so that the head removal moves fewer elements.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_LrangeObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *listPtr, **elemPtrs;
    int length, first, last;

    if (objc != 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "list first last");
	return KIV_ERROR;
    }
    listPtr = objv[1];
    if (Kiv_ListObjLength(interp, listPtr, &length) != KIV_OK
	    || KivGetIntForIndex(interp, objv[2], length - 1, &first) != KIV_OK
	    || KivGetIntForIndex(interp, objv[3], length - 1, &last)
		!= KIV_OK) {
	return KIV_ERROR;
    }
    first = (first < 0) ? 0 : first;
    last = (last >= length) ? length - 1 : last;
    if (first > last) {
	Kiv_SetObjResult(interp, Kiv_NewObj());
	return KIV_OK;
    }

    /*
     * The index words may have been the list itself: its elements are
     * fetched only now.
     */

    if (!Kiv_IsShared(listPtr)) {
	int code = Kiv_ListObjReplace(interp, listPtr, last + 1,
		length - last - 1, 0, NULL);

	if (code == KIV_OK) {
	    code = Kiv_ListObjReplace(interp, listPtr, 0, first, 0, NULL);
	}
	return FinishModification(interp, code, listPtr);
    }
    Kiv_ListObjGetElements(NULL, listPtr, &length, &elemPtrs);
    Kiv_SetObjResult(interp, Kiv_NewListObj(last - first + 1,
	    elemPtrs + first));
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_LinsertObjCmd / Kiv_LreplaceObjCmd --
 *
 *	`linsert list index ?element ...?` and `lreplace list first last
 *	?element ...?`. A shared list is copied first.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_LinsertObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int length, index, code;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "list index ?element ...?");
	return KIV_ERROR;
    }
    if (Kiv_ListObjLength(interp, objv[1], &length) != KIV_OK
	    || KivGetIntForIndex(interp, objv[2], length, &index) != KIV_OK) {
	return KIV_ERROR;
    }
    index = (index < 0) ? 0 : (index > length) ? length : index;

    Kiv_Obj *listPtr = UnsharedValue(objv[1]);
    if (objc == 4 && index == length) {
	code = Kiv_ListObjAppendElement(interp, listPtr, objv[3]);
    } else {
	code = Kiv_ListObjReplace(interp, listPtr, index, 0, objc - 3,
		objv + 3);
    }
    return FinishModification(interp, code, listPtr);
}

int
Kiv_LreplaceObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int length, first, last;

    if (objc < 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "list first last ?element ...?");
	return KIV_ERROR;
    }
    if (Kiv_ListObjLength(interp, objv[1], &length) != KIV_OK
	    || KivGetIntForIndex(interp, objv[2], length - 1, &first) != KIV_OK
	    || KivGetIntForIndex(interp, objv[3], length - 1, &last)
		!= KIV_OK) {
	return KIV_ERROR;
    }
    first = (first < 0) ? 0 : first;
    if (first >= length && length > 0) {
	return Fail(interp, Kiv_ObjPrintf("list doesn't contain element %s",
		Kiv_GetString(objv[2])), "OPERATION", "LREPLACE", "BADIDX",
		NULL);
    }
    last = (last >= length) ? length - 1 : last;
    int numToDelete = (first <= last) ? last - first + 1 : 0;

    Kiv_Obj *listPtr = UnsharedValue(objv[1]);
    int code = Kiv_ListObjReplace(interp, listPtr, first, numToDelete,
	    objc - 4, objv + 4);
    return FinishModification(interp, code, listPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_LrepeatObjCmd --
 *
 *	`lrepeat count ?value ...?`: the values count times in order.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_LrepeatObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int count;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "count ?value ...?");
	return KIV_ERROR;
    }
    if (Kiv_GetIntFromObj(interp, objv[1], &count) != KIV_OK) {
	return KIV_ERROR;
    }
    if (count < 0) {
	return Fail(interp, Kiv_ObjPrintf("bad count \"%d\": must be integer "
		">= 0", count), "OPERATION", "LREPEAT", "NEGARG", NULL);
    }

    int numValues = objc - 2;
    if (count == 0 || numValues == 0) {
	Kiv_SetObjResult(interp, Kiv_NewObj());
	return KIV_OK;
    }
    if (LIST_MAX / count < numValues) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf("max length of a Kiv list "
		"(%d elements) exceeded", LIST_MAX));
	Kiv_SetErrorCode(interp, "KIV", "MEMORY", (char *) NULL);
	return KIV_ERROR;
    }

    /*
     * LIST_MAX pointers fit an unsigned allocation size.
     */

    int total = count * numValues;
    Kiv_Obj **elements = (Kiv_Obj **) Kiv_Alloc((unsigned) total
	    * (unsigned) sizeof(Kiv_Obj *));
    for (int i = 0; i < total; i += numValues) {
	memcpy(elements + i, objv + 2, (size_t) numValues * sizeof(Kiv_Obj *));
    }
    Kiv_SetObjResult(interp, Kiv_NewListObj(total, elements));
    Kiv_Free((char *) elements);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_LreverseObjCmd --
 *
 *	`lreverse list`. The elements are swapped in an unshared list: the
 *	argument itself when nobody else holds it, else a fresh copy.
 *
 *----------------------------------------------------------------------
 */

static void
SwapElements(Kiv_Obj *listPtr, int i, int j)
{
    Kiv_Obj **elemPtrs;
    int length;

    Kiv_ListObjGetElements(NULL, listPtr, &length, &elemPtrs);
    Kiv_Obj *firstPtr = elemPtrs[i];
    Kiv_IncrRefCount(firstPtr);
    KivListObjSetElement(NULL, listPtr, i, elemPtrs[j]);
    KivListObjSetElement(NULL, listPtr, j, firstPtr);
    Kiv_DecrRefCount(firstPtr);
}

int
Kiv_LreverseObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj **elemPtrs;
    int length;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "list");
	return KIV_ERROR;
    }
    if (Kiv_ListObjGetElements(interp, objv[1], &length, &elemPtrs)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    if (length <= 1) {
	Kiv_SetObjResult(interp, objv[1]);
	return KIV_OK;
    }

    Kiv_Obj *listPtr = Kiv_IsShared(objv[1])
	    ? Kiv_NewListObj(length, elemPtrs) : objv[1];
    for (int i = 0, j = length - 1; i < j; i++, j--) {
	SwapElements(listPtr, i, j);
    }
    Kiv_SetObjResult(interp, listPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_JoinObjCmd --
 *
 *	`join list ?joinString?`: the elements with the separator (default
 *	one space) between them.
 *
 *----------------------------------------------------------------------
 */

/*
 * Joins two or more elements with a non-empty separator, which makes the
 * result a string whatever the elements are: the size is summed first and
 * the bytes copied into a value of exactly that length. NULL when the
 * total exceeds a value's limit (the appends then report it).
 */

static Kiv_Obj *
JoinStrings(Kiv_Obj *const elemPtrs[], int count, const char *separator,
	int sepLength)
{
    long long total = (long long) sepLength * (count - 1);

    for (int i = 0; i < count; i++) {
	int length;
	(void) Kiv_GetStringFromObj(elemPtrs[i], &length);
	total += length;
    }
    if (total > INT_MAX) {
	return NULL;
    }
    Kiv_Obj *resultPtr = Kiv_NewObj();
    Kiv_SetObjLength(resultPtr, (int) total);
    char *dst = resultPtr->bytes;
    for (int i = 0; i < count; i++) {
	if (i > 0) {
	    memcpy(dst, separator, (size_t) sepLength);
	    dst += sepLength;
	}
	memcpy(dst, elemPtrs[i]->bytes, (size_t) elemPtrs[i]->length);
	dst += elemPtrs[i]->length;
    }
    return resultPtr;
}

int
Kiv_JoinObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj **elemPtrs;
    int length, sepLength = 1;
    const char *separator = " ";

    if (objc < 2 || objc > 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "list ?joinString?");
	return KIV_ERROR;
    }
    if (objc == 3) {
	separator = Kiv_GetStringFromObj(objv[2], &sepLength);
    }
    if (Kiv_ListObjGetElements(interp, objv[1], &length, &elemPtrs)
	    != KIV_OK) {
	return KIV_ERROR;
    }

    Kiv_Obj *resultPtr = (length > 1 && sepLength > 0)
	    ? JoinStrings(elemPtrs, length, separator, sepLength) : NULL;
    if (resultPtr == NULL) {
	resultPtr = Kiv_NewObj();
	for (int i = 0; i < length; i++) {
	    if (i > 0) {
		Kiv_AppendToObj(resultPtr, separator, sepLength);
	    }
	    Kiv_AppendObjToObj(resultPtr, elemPtrs[i]);
	}
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_LassignObjCmd --
 *
 *	`lassign list ?varName ...?`: assigns the elements to the variables
 *	in order (the empty value once they run out); the result is the
 *	list of the elements left over. The elements are read from a copy
 *	sharing the list's record, so a variable trace that modifies the
 *	original cannot change them under the command.
 *
 *----------------------------------------------------------------------
 */

static int
AssignEach(Kiv_Interp *interp, Kiv_Obj *const varNames[], int count,
	Kiv_Obj *const values[], Kiv_Obj *valuePtr)
{
    for (int i = 0; i < count; i++) {
	if (Kiv_ObjSetVar2(interp, varNames[i], NULL,
		values ? values[i] : valuePtr, KIV_LEAVE_ERR_MSG) == NULL) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

int
Kiv_LassignObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj **elemPtrs;
    int length;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "list ?varName ...?");
	return KIV_ERROR;
    }
    Kiv_Obj *copyPtr = KivListObjCopy(interp, objv[1]);
    if (copyPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_IncrRefCount(copyPtr);
    Kiv_ListObjGetElements(NULL, copyPtr, &length, &elemPtrs);

    int numVars = objc - 2;
    int numAssigned = (numVars < length) ? numVars : length;
    int code = AssignEach(interp, objv + 2, numAssigned, elemPtrs, NULL);
    if (code == KIV_OK && numVars > numAssigned) {
	Kiv_Obj *emptyPtr = Kiv_NewObj();

	Kiv_IncrRefCount(emptyPtr);
	code = AssignEach(interp, objv + 2 + numAssigned,
		numVars - numAssigned, NULL, emptyPtr);
	Kiv_DecrRefCount(emptyPtr);
    }
    if (code == KIV_OK) {
	Kiv_SetObjResult(interp, Kiv_NewListObj(length - numAssigned,
		elemPtrs + numAssigned));
    }
    Kiv_DecrRefCount(copyPtr);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_LsetObjCmd --
 *
 *	`lset listVar ?index? ?index ...? value`: assigns into the nested
 *	list held by the variable and stores the result back.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_LsetObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv,
		"listVar ?index? ?index ...? value");
	return KIV_ERROR;
    }
    Kiv_Obj *listPtr = Kiv_ObjGetVar2(interp, objv[1], NULL,
	    KIV_LEAVE_ERR_MSG);
    if (listPtr == NULL) {
	return KIV_ERROR;
    }

    Kiv_Obj *finalValuePtr = (objc == 4)
	    ? KivLsetList(interp, listPtr, objv[2], objv[3])
	    : KivLsetFlat(interp, listPtr, objc - 3, objv + 2, objv[objc - 1]);
    if (finalValuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_Obj *varValuePtr = Kiv_ObjSetVar2(interp, objv[1], NULL,
	    finalValuePtr, KIV_LEAVE_ERR_MSG);
    Kiv_DecrRefCount(finalValuePtr);
    if (varValuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, varValuePtr);
    return KIV_OK;
}

/* ------------------------------------------------------------------------
 * Sorting and searching.
 */

/*
 * PathIndex --
 *
 *	One index of an "-index" path. An index written relative to "end"
 *	keeps its offset, so that it is resolved against each sublist's own
 *	length; a plain integer is used as it is (a negative one selects
 *	nothing).
 */

struct PathIndex {
    int value;				/* The index, or the offset from the
					 * last element. */
    bool fromEnd;			/* value is an offset from "end". */
};

/*
 * Sort modes. SORTMODE_ASCII_NC is the ascii mode ignoring case.
 */

#define SORTMODE_ASCII		0
#define SORTMODE_INTEGER	1
#define SORTMODE_REAL		2
#define SORTMODE_COMMAND	3
#define SORTMODE_DICTIONARY	4
#define SORTMODE_ASCII_NC	8

/*
 * SortInfo --
 *
 *	What one `lsort` or `lsearch` call compares and how, and whether a
 *	comparison or lookup has failed.
 */

struct SortInfo {
    int sortMode;			/* SORTMODE_* value. */
    bool isIncreasing;			/* False after "-decreasing". */
    Kiv_Obj *compareCmdPtr;		/* Command mode: a private copy of the
					 * command prefix with two placeholder
					 * words appended (held); else NULL. */
    PathIndex *indexv;			/* The index path: singleIndex, a part
					 * of heapIndexv, or NULL. */
    int indexc;				/* Indices in indexv. */
    PathIndex singleIndex;		/* Storage of a one-index path. */
    PathIndex *heapIndexv;		/* Storage of a longer path (Kiv_Alloc),
					 * or NULL. */
    bool unique;			/* "-unique": drop equal items. */
    int numElements;			/* Items left; counted down as equal
					 * ones are dropped. */
    Kiv_Interp *interp;			/* Receives errors. */
    int resultCode;			/* KIV_OK until a comparison or lookup
					 * fails; then comparisons give 0. */
};

/*
 * SortElement --
 *
 *	One item being sorted. The elements of one sort are allocated in one
 *	block and linked into sorted runs.
 */

struct SortElement {
    union {
	const char *strValuePtr;	/* Ascii and dictionary modes. */
	Kiv_WideInt wideValue;		/* Integer mode. */
	double doubleValue;		/* Real mode. */
	Kiv_Obj *objValuePtr;		/* Command mode (held). */
    } collationKey;
    union {
	Kiv_Obj *elementObjPtr;		/* The item's value. */
	int index;			/* With "-indices" or "-stride": the
					 * item's index in the input list. */
    } payload;
    SortElement *nextPtr;		/* Next element of the same run. */
};

/*
 * Partial runs of the merge sort: slot k holds about 2^k items.
 */

#define NUM_LISTS 30

static void
InitSortInfo(SortInfo *infoPtr, Kiv_Interp *interp)
{
    infoPtr->sortMode = SORTMODE_ASCII;
    infoPtr->isIncreasing = true;
    infoPtr->compareCmdPtr = NULL;
    infoPtr->indexv = NULL;
    infoPtr->indexc = 0;
    infoPtr->heapIndexv = NULL;
    infoPtr->unique = false;
    infoPtr->numElements = 0;
    infoPtr->interp = interp;
    infoPtr->resultCode = KIV_OK;
}

static void
FreeIndexPath(SortInfo *infoPtr)
{
    if (infoPtr->heapIndexv != NULL) {
	Kiv_Free((char *) infoPtr->heapIndexv);
	infoPtr->heapIndexv = NULL;
    }
    infoPtr->indexv = NULL;
    infoPtr->indexc = 0;
}

static void
FreeSortInfo(SortInfo *infoPtr)
{
    FreeIndexPath(infoPtr);
    if (infoPtr->compareCmdPtr != NULL) {
	Kiv_DecrRefCount(infoPtr->compareCmdPtr);
    }
}

/*
 * Reads the word after "-index" as the new index path (replacing an
 * earlier one). A bad index adds its item number to the error
 * information.
 */

static int
ParseIndexPath(Kiv_Interp *interp, Kiv_Obj *pathPtr, SortInfo *infoPtr)
{
    Kiv_Obj **indexObjs;
    int count;

    if (Kiv_ListObjGetElements(interp, pathPtr, &count, &indexObjs)
	    != KIV_OK) {
	return KIV_ERROR;
    }
    FreeIndexPath(infoPtr);
    if (count == 0) {
	return KIV_OK;
    }
    PathIndex *indexv = &infoPtr->singleIndex;
    if (count > 1) {
	infoPtr->heapIndexv = indexv = (PathIndex *) Kiv_Alloc(
		(unsigned) count * (unsigned) sizeof(PathIndex));
    }
    for (int i = 0; i < count; i++) {
	if (KivGetIntForIndex(interp, indexObjs[i], 0, &indexv[i].value)
		!= KIV_OK) {
	    Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
		    "\n    (-index option item number %d)", i));
	    FreeIndexPath(infoPtr);
	    return KIV_ERROR;
	}
	indexv[i].fromEnd = (indexObjs[i]->typePtr == &kivEndOffsetType);
    }
    infoPtr->indexv = indexv;
    infoPtr->indexc = count;
    return KIV_OK;
}

/*
 * The position an index of the path selects in a list of the given length
 * (possibly outside it).
 */

static long long
ResolvePathIndex(const PathIndex *indexPtr, int length)
{
    return indexPtr->fromEnd ? (long long) length - 1 + indexPtr->value
	    : indexPtr->value;
}

/*
 *----------------------------------------------------------------------
 *
 * SelectObjFromSublist --
 *
 *	Follows the index path into an element. With pathPtr, the resolved
 *	position at each level is appended to that list.
 *
 * Results:
 *	The selected value, or NULL after setting the result code and the
 *	error.
 *
 *----------------------------------------------------------------------
 */

static Kiv_Obj *
SelectObjFromSublist(Kiv_Obj *objPtr, SortInfo *infoPtr,
	Kiv_Obj *pathPtr = NULL)
{
    Kiv_Interp *interp = infoPtr->interp;

    for (int i = 0; i < infoPtr->indexc; i++) {
	Kiv_Obj **elemPtrs;
	int length;

	if (Kiv_ListObjGetElements(interp, objPtr, &length, &elemPtrs)
		!= KIV_OK) {
	    infoPtr->resultCode = KIV_ERROR;
	    return NULL;
	}
	long long index = ResolvePathIndex(&infoPtr->indexv[i], length);
	if (index < 0 || index >= length) {
	    infoPtr->resultCode = Fail(interp, Kiv_ObjPrintf(
		    "element %d missing from sublist \"%s\"",
		    (int) ((index < INT_MIN) ? INT_MIN : (index > INT_MAX)
			? INT_MAX : index), Kiv_GetString(objPtr)),
		    "OPERATION", "LSORT",
		    "INDEXFAILED", NULL);
	    return NULL;
	}
	if (pathPtr != NULL) {
	    Kiv_ListObjAppendElement(NULL, pathPtr,
		    Kiv_NewIntObj((int) index));
	}
	objPtr = elemPtrs[index];
    }
    return objPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * DictionaryCompare --
 *
 *	The "dictionary" ordering of two strings: digit runs compare as
 *	numbers, letters ignoring case; the first case or leading-zero
 *	difference decides between strings that are otherwise equal.
 *
 * Results:
 *	Negative, zero or positive.
 *
 *----------------------------------------------------------------------
 */

static inline bool
IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

/*
 * Compares the digit runs at *leftPtr and *rightPtr as numbers and steps
 * both past them. Sets *decidedPtr when the runs differ.
 */

static int
CompareDigitRuns(const char **leftPtr, const char **rightPtr, int *secondaryPtr,
	bool *decidedPtr)
{
    const char *left = *leftPtr, *right = *rightPtr;
    int zeros = 0, diff = 0;

    while (*right == '0' && IsAsciiDigit(right[1])) {
	right++;
	zeros--;
    }
    while (*left == '0' && IsAsciiDigit(left[1])) {
	left++;
	zeros++;
    }
    if (*secondaryPtr == 0) {
	*secondaryPtr = zeros;
    }
    *decidedPtr = true;
    for (;;) {
	if (diff == 0) {
	    diff = (unsigned char) *left - (unsigned char) *right;
	}
	left++;
	right++;
	if (!IsAsciiDigit(*right)) {
	    if (IsAsciiDigit(*left)) {
		return 1;
	    }
	    if (diff != 0) {
		return diff;
	    }
	    break;
	}
	if (!IsAsciiDigit(*left)) {
	    return -1;
	}
    }
    *decidedPtr = false;
    *leftPtr = left;
    *rightPtr = right;
    return 0;
}

static int
DictionaryCompare(const char *left, const char *right)
{
    int secondaryDiff = 0;

    for (;;) {
	if (IsAsciiDigit(*right) && IsAsciiDigit(*left)) {
	    bool decided;
	    int diff = CompareDigitRuns(&left, &right, &secondaryDiff,
		    &decided);

	    if (decided) {
		return diff;
	    }
	    continue;
	}
	if (*left == '\0' || *right == '\0') {
	    int diff = (unsigned char) *left - (unsigned char) *right;

	    return (diff != 0) ? diff : secondaryDiff;
	}

	Kiv_UniChar uniLeft, uniRight;
	left += Kiv_UtfToUniChar(left, &uniLeft);
	right += Kiv_UtfToUniChar(right, &uniRight);
	int diff = Kiv_UniCharToLower(uniLeft) - Kiv_UniCharToLower(uniRight);
	if (diff != 0) {
	    return diff;
	}
	if (secondaryDiff == 0) {
	    if (Kiv_UniCharIsUpper(uniLeft) && Kiv_UniCharIsLower(uniRight)) {
		secondaryDiff = -1;
	    } else if (Kiv_UniCharIsUpper(uniRight)
		    && Kiv_UniCharIsLower(uniLeft)) {
		secondaryDiff = 1;
	    }
	}
    }
}

static inline int
Sign(long long value)
{
    return (value > 0) - (value < 0);
}

/*
 *----------------------------------------------------------------------
 *
 * SortCompare --
 *
 *	Compares two sort elements under the sort information. In the
 *	command mode the keys go into the placeholder words of the command,
 *	which is evaluated; a failure is remembered in the result code.
 *
 * Results:
 *	-1, 0 or 1 (negated with "-decreasing"); 0 once anything failed.
 *
 *----------------------------------------------------------------------
 */

static int
CompareByCommand(SortElement *leftPtr, SortElement *rightPtr,
	SortInfo *infoPtr)
{
    Kiv_Interp *interp = infoPtr->interp;
    Kiv_Obj *cmdPtr = infoPtr->compareCmdPtr;
    Kiv_Obj *keys[2] = {
	leftPtr->collationKey.objValuePtr, rightPtr->collationKey.objValuePtr
    };
    Kiv_Obj **words;
    int numWords, order;

    Kiv_ListObjLength(NULL, cmdPtr, &numWords);
    Kiv_ListObjReplace(NULL, cmdPtr, numWords - 2, 2, 2, keys);
    Kiv_ListObjGetElements(NULL, cmdPtr, &numWords, &words);

    int code = Kiv_EvalObjv(interp, numWords, words, 0);
    if (code != KIV_OK) {
	Kiv_AddErrorInfo(interp, "\n    (-compare command)");
	infoPtr->resultCode = code;
	return 0;
    }
    if (Kiv_GetIntFromObj(NULL, Kiv_GetObjResult(interp), &order) != KIV_OK) {
	infoPtr->resultCode = Fail(interp, Kiv_NewStringObj(
		"-compare command returned non-integer result", -1),
		"OPERATION", "LSORT", "COMPARISONFAILED", NULL);
	return 0;
    }
    return Sign(order);
}

static int
SortCompare(SortElement *leftPtr, SortElement *rightPtr, SortInfo *infoPtr)
{
    int order = 0;

    if (infoPtr->resultCode != KIV_OK) {
	return 0;
    }
    switch (infoPtr->sortMode) {
    case SORTMODE_ASCII:
	order = Sign(strcmp(leftPtr->collationKey.strValuePtr,
		rightPtr->collationKey.strValuePtr));
	break;
    case SORTMODE_ASCII_NC:
	order = Sign(KivUtfCasecmp(leftPtr->collationKey.strValuePtr,
		rightPtr->collationKey.strValuePtr));
	break;
    case SORTMODE_DICTIONARY:
	order = Sign(DictionaryCompare(leftPtr->collationKey.strValuePtr,
		rightPtr->collationKey.strValuePtr));
	break;
    case SORTMODE_INTEGER: {
	Kiv_WideInt a = leftPtr->collationKey.wideValue;
	Kiv_WideInt b = rightPtr->collationKey.wideValue;

	order = (a > b) - (a < b);
	break;
    }
    case SORTMODE_REAL: {
	double a = leftPtr->collationKey.doubleValue;
	double b = rightPtr->collationKey.doubleValue;

	order = (a >= b) - (a <= b);
	break;
    }
    default:
	KivAssert(infoPtr->sortMode == SORTMODE_COMMAND);
	order = CompareByCommand(leftPtr, rightPtr, infoPtr);
	break;
    }
    return infoPtr->isIncreasing ? order : -order;
}

/*
 *----------------------------------------------------------------------
 *
 * MergeLists --
 *
 *	Merges two sorted runs; the left one holds the earlier items, and
 *	wins ties, so the sort is stable. With "-unique" the left item of an
 *	equal pair is dropped, so the last of equal items survives.
 *
 *----------------------------------------------------------------------
 */

static SortElement *
MergeLists(SortElement *leftPtr, SortElement *rightPtr, SortInfo *infoPtr)
{
    SortElement head, *tailPtr = &head;

    if (leftPtr == NULL) {
	return rightPtr;
    }
    if (rightPtr == NULL) {
	return leftPtr;
    }
    while (leftPtr != NULL && rightPtr != NULL) {
	int cmp = SortCompare(leftPtr, rightPtr, infoPtr);

	if (cmp > 0 || (cmp == 0 && infoPtr->unique)) {
	    if (cmp == 0) {
		infoPtr->numElements--;
		leftPtr = leftPtr->nextPtr;
	    }
	    tailPtr->nextPtr = rightPtr;
	    tailPtr = rightPtr;
	    rightPtr = rightPtr->nextPtr;
	} else {
	    tailPtr->nextPtr = leftPtr;
	    tailPtr = leftPtr;
	    leftPtr = leftPtr->nextPtr;
	}
    }
    tailPtr->nextPtr = (leftPtr != NULL) ? leftPtr : rightPtr;
    return head.nextPtr;
}

/*
 * The bottom-up merge sort: each item, as a run of one, is carried up
 * through the occupied slots; at the end the slots are merged from the
 * smallest up, the higher slot's (earlier) run on the left.
 */

static SortElement *
MergeSort(SortElement *elements, int count, SortInfo *infoPtr)
{
    SortElement *subList[NUM_LISTS + 1] = {};
    SortElement *runPtr;
    int j;

    for (int i = 0; i < count; i++) {
	runPtr = &elements[i];
	runPtr->nextPtr = NULL;
	for (j = 0; subList[j] != NULL; j++) {
	    runPtr = MergeLists(subList[j], runPtr, infoPtr);
	    subList[j] = NULL;
	}
	if (j >= NUM_LISTS) {
	    j = NUM_LISTS - 1;
	}
	subList[j] = runPtr;
    }
    runPtr = NULL;
    for (j = 0; j < NUM_LISTS; j++) {
	runPtr = MergeLists(subList[j], runPtr, infoPtr);
    }
    return runPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_LsortObjCmd --
 *
 *	`lsort ?-option value ...? list`.
 *
 *----------------------------------------------------------------------
 */

/*
 * LsortRequest --
 *
 *	The options of one `lsort` call.
 */

struct LsortRequest {
    SortInfo info;			/* Comparison and index path. */
    bool indices;			/* "-indices": return indices. */
    int groupSize;			/* "-stride" length; 1 without. */
    int groupOffset;			/* Position of the key in a group. */
    Kiv_Obj *cmdPtr;			/* The "-command" word, or NULL. */
};

static const char *const lsortOptions[] = {
    "-ascii", "-command", "-decreasing", "-dictionary", "-increasing",
    "-index", "-indices", "-integer", "-nocase", "-real", "-stride",
    "-unique", NULL
};

enum LsortOption {
    LSORT_ASCII, LSORT_COMMAND, LSORT_DECREASING, LSORT_DICTIONARY,
    LSORT_INCREASING, LSORT_INDEX, LSORT_INDICES, LSORT_INTEGER,
    LSORT_NOCASE, LSORT_REAL, LSORT_STRIDE, LSORT_UNIQUE
};

static int
MissingArgument(Kiv_Interp *interp, const char *message)
{
    return Fail(interp, Kiv_NewStringObj(message, -1), "ARGUMENT", "MISSING",
	    NULL, NULL);
}

/*
 * Reads the value of "-command", "-index" or "-stride": the word after the
 * option at objv[*iPtr] (lastOption is the position of the last option).
 */

static int
LsortValueOption(Kiv_Interp *interp, int option, Kiv_Obj *const objv[],
	int *iPtr, int lastOption, LsortRequest *reqPtr)
{
    static const char *const missing[] = {
	"\"-command\" option must be followed by comparison command",
	"\"-index\" option must be followed by list index",
	"\"-stride\" option must be followed by stride length"
    };
    int which = (option == LSORT_COMMAND) ? 0 : (option == LSORT_INDEX) ? 1
	    : 2;

    if (*iPtr == lastOption) {
	return MissingArgument(interp, missing[which]);
    }
    Kiv_Obj *valuePtr = objv[++*iPtr];
    if (option == LSORT_COMMAND) {
	reqPtr->cmdPtr = valuePtr;
	reqPtr->info.sortMode = SORTMODE_COMMAND;
	return KIV_OK;
    }
    if (option == LSORT_INDEX) {
	return ParseIndexPath(interp, valuePtr, &reqPtr->info);
    }
    if (Kiv_GetIntFromObj(interp, valuePtr, &reqPtr->groupSize) != KIV_OK) {
	return KIV_ERROR;
    }
    if (reqPtr->groupSize < 2) {
	return Fail(interp, Kiv_NewStringObj("stride length must be at least "
		"2", -1), "OPERATION", "LSORT", "BADSTRIDE", NULL);
    }
    return KIV_OK;
}

static int
ParseLsortOptions(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	LsortRequest *reqPtr)
{
    SortInfo *infoPtr = &reqPtr->info;
    bool nocase = false;

    for (int i = 1; i < objc - 1; i++) {
	int option;

	if (Kiv_GetIndexFromObj(interp, objv[i], lsortOptions, "option", 0,
		&option) != KIV_OK) {
	    return KIV_ERROR;
	}
	switch (option) {
	case LSORT_ASCII:
	    infoPtr->sortMode = SORTMODE_ASCII;
	    break;
	case LSORT_DICTIONARY:
	    infoPtr->sortMode = SORTMODE_DICTIONARY;
	    break;
	case LSORT_INTEGER:
	    infoPtr->sortMode = SORTMODE_INTEGER;
	    break;
	case LSORT_REAL:
	    infoPtr->sortMode = SORTMODE_REAL;
	    break;
	case LSORT_DECREASING:
	case LSORT_INCREASING:
	    infoPtr->isIncreasing = (option == LSORT_INCREASING);
	    break;
	case LSORT_INDICES:
	    reqPtr->indices = true;
	    break;
	case LSORT_NOCASE:
	    nocase = true;
	    break;
	case LSORT_UNIQUE:
	    infoPtr->unique = true;
	    break;
	default:
	    if (LsortValueOption(interp, option, objv, &i, objc - 2, reqPtr)
		    != KIV_OK) {
		return KIV_ERROR;
	    }
	    break;
	}
    }
    if (nocase && infoPtr->sortMode == SORTMODE_ASCII) {
	infoPtr->sortMode = SORTMODE_ASCII_NC;
    }
    return KIV_OK;
}

/*
 * The comparison command's private copy, with two placeholder words.
 */

static int
PrepareCompareCommand(Kiv_Interp *interp, LsortRequest *reqPtr)
{
    Kiv_Obj *cmdPtr = KivListObjCopy(interp, reqPtr->cmdPtr);

    if (cmdPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_IncrRefCount(cmdPtr);
    reqPtr->info.compareCmdPtr = cmdPtr;
    Kiv_ListObjAppendElement(NULL, cmdPtr, Kiv_NewObj());
    Kiv_ListObjAppendElement(NULL, cmdPtr, Kiv_NewObj());
    return KIV_OK;
}

/*
 * Checks the list length against the stride and takes the key's position
 * in a group from the head of the index path.
 */

static int
ApplyStride(Kiv_Interp *interp, int length, LsortRequest *reqPtr)
{
    SortInfo *infoPtr = &reqPtr->info;

    if (length % reqPtr->groupSize != 0) {
	return Fail(interp, Kiv_NewStringObj("list size must be a multiple of "
		"the stride length", -1), "OPERATION", "LSORT", "BADSTRIDE",
		NULL);
    }
    if (infoPtr->indexc > 0) {
	long long offset = ResolvePathIndex(infoPtr->indexv,
		reqPtr->groupSize);

	if (offset < 0 || offset >= reqPtr->groupSize) {
	    return Fail(interp, Kiv_NewStringObj("when used with \"-stride\", "
		    "the leading \"-index\" value must be within the group",
		    -1), "OPERATION", "LSORT", "BADINDEX", NULL);
	}
	reqPtr->groupOffset = (int) offset;
	infoPtr->indexv++;
	infoPtr->indexc--;
    }
    return KIV_OK;
}

/*
 * Releases the keys held in the command mode by the first count elements.
 */

static void
ReleaseKeys(SortElement *elements, int count, const SortInfo *infoPtr)
{
    if (infoPtr->sortMode != SORTMODE_COMMAND) {
	return;
    }
    for (int i = 0; i < count; i++) {
	Kiv_DecrRefCount(elements[i].collationKey.objValuePtr);
    }
}

/*
 * Computes each item's key, once. In the command mode each key is held, so
 * that the comparison command cannot free it by changing the element it
 * was selected from.
 */

static int
FillSortElements(Kiv_Obj *const listObjv[], int numItems,
	LsortRequest *reqPtr, SortElement *elements)
{
    SortInfo *infoPtr = &reqPtr->info;
    Kiv_Interp *interp = infoPtr->interp;
    bool byIndex = reqPtr->indices || reqPtr->groupSize > 1;

    for (int i = 0; i < numItems; i++) {
	int index = i * reqPtr->groupSize;
	SortElement *elemPtr = &elements[i];
	Kiv_Obj *keyPtr = SelectObjFromSublist(
		listObjv[index + reqPtr->groupOffset], infoPtr);
	int code = (keyPtr == NULL) ? KIV_ERROR : KIV_OK;

	if (code == KIV_OK) {
	    switch (infoPtr->sortMode) {
	    case SORTMODE_INTEGER:
		code = Kiv_GetWideIntFromObj(interp, keyPtr,
			&elemPtr->collationKey.wideValue);
		break;
	    case SORTMODE_REAL:
		code = Kiv_GetDoubleFromObj(interp, keyPtr,
			&elemPtr->collationKey.doubleValue);
		break;
	    case SORTMODE_COMMAND:
		Kiv_IncrRefCount(keyPtr);
		elemPtr->collationKey.objValuePtr = keyPtr;
		break;
	    default:
		elemPtr->collationKey.strValuePtr = Kiv_GetString(keyPtr);
		break;
	    }
	}
	if (code != KIV_OK) {
	    ReleaseKeys(elements, i, infoPtr);
	    return KIV_ERROR;
	}
	if (byIndex) {
	    elemPtr->payload.index = index;
	} else {
	    elemPtr->payload.elementObjPtr = listObjv[index];
	}
    }
    return KIV_OK;
}

/*
 * The result: each surviving item, or with a stride each of its group's
 * elements, as the value or (with "-indices") the index.
 */

static void
SetSortResult(Kiv_Interp *interp, Kiv_Obj *const listObjv[],
	SortElement *sortedPtr, const LsortRequest *reqPtr)
{
    int groupSize = reqPtr->groupSize;
    int numResults = reqPtr->info.numElements * groupSize;
    Kiv_Obj **results = (Kiv_Obj **) KivStackAlloc(interp,
	    numResults * (int) sizeof(Kiv_Obj *));
    int n = 0;

    for (SortElement *elemPtr = sortedPtr; elemPtr != NULL;
	    elemPtr = elemPtr->nextPtr) {
	if (groupSize == 1 && !reqPtr->indices) {
	    results[n++] = elemPtr->payload.elementObjPtr;
	    continue;
	}
	for (int k = 0; k < groupSize; k++) {
	    int index = elemPtr->payload.index + k;

	    results[n++] = reqPtr->indices ? Kiv_NewIntObj(index)
		    : listObjv[index];
	}
    }
    KivAssert(n == numResults);
    Kiv_SetObjResult(interp, Kiv_NewListObj(n, results));
    KivStackFree(interp, results);
}

/*
 *----------------------------------------------------------------------
 *
 * Sorting plain integer lists: `lsort -integer` of whole elements, without
 * groups, indices or -unique, sorts the result list's own element array
 * (a permutation of the input) by the elements' integer forms, which a
 * first pass converts and checks.
 *
 * When the keys lie close enough together, the array first holds one
 * 64-bit word per item instead: the key's distance from the smallest key
 * (from the largest with "-decreasing") in the high bits and the item's
 * input position in the low bits. The words are distinct and order the
 * items exactly as the stable sort does, so a plain sort of machine words
 * orders them without reading a value again; each word is then replaced
 * by the element it names. Keys spread too widely to share a word with
 * the position are sorted as values, with half an array of scratch space.
 * Neither way needs a sort record per element, which keeps the sort of a
 * large list of numbers small.
 *
 *----------------------------------------------------------------------
 */

static bool
IsPlainIntegerSort(const LsortRequest *reqPtr)
{
    const SortInfo *infoPtr = &reqPtr->info;

    return infoPtr->sortMode == SORTMODE_INTEGER && infoPtr->indexc == 0
	    && !infoPtr->unique && !reqPtr->indices && reqPtr->groupSize == 1;
}

/*
 * The integer form of an element whose conversion has been checked: read
 * straight from an "int" value, the common case, as this runs for every
 * comparison.
 */
static inline Kiv_WideInt
IntegerKey(Kiv_Obj *objPtr)
{
    Kiv_WideInt value = 0;

    if (objPtr->typePtr == &kivIntType) {
	return objPtr->internalRep.wideValue;
    }
    Kiv_GetWideIntFromObj(NULL, objPtr, &value);
    return value;
}

/* Whether a sorts strictly before b. */
static inline bool
IntegerBefore(Kiv_Obj *a, Kiv_Obj *b, bool increasing)
{
    Kiv_WideInt x = IntegerKey(a), y = IntegerKey(b);

    return increasing ? x < y : x > y;
}

/*
 * Merges the sorted runs items[left, mid) and items[mid, right), copying
 * the shorter one to the scratch array; ties take the left run's item
 * first, so the merge is stable.
 */

static void
MergeIntegerRuns(Kiv_Obj **items, long left, long mid, long right,
	Kiv_Obj **scratch, bool increasing)
{
    long i, j, k;

    if (mid - left <= right - mid) {
	long n = mid - left;
	memcpy(scratch, items + left, (size_t) n * sizeof(Kiv_Obj *));
	for (i = 0, j = mid, k = left; i < n && j < right; k++) {
	    items[k] = IntegerBefore(items[j], scratch[i], increasing)
		    ? items[j++] : scratch[i++];
	}
	while (i < n) {
	    items[k++] = scratch[i++];
	}
    } else {
	long n = right - mid;
	memcpy(scratch, items + mid, (size_t) n * sizeof(Kiv_Obj *));
	for (i = mid - 1, j = n - 1, k = right - 1; i >= left && j >= 0;
		k--) {
	    items[k] = IntegerBefore(scratch[j], items[i], increasing)
		    ? items[i--] : scratch[j--];
	}
	while (j >= 0) {
	    items[k--] = scratch[j--];
	}
    }
}

/*
 * Stable bottom-up merge sort of an array of values: runs of 16 sorted by
 * insertion, then merged pairwise. The scratch array holds at least
 * (count + 1) / 2 entries.
 */

#define INSERTION_RUN 16

static void
MergeSortIntegers(Kiv_Obj **items, long count, Kiv_Obj **scratch,
	bool increasing)
{
    for (long start = 0; start < count; start += INSERTION_RUN) {
	long end = std::min<long>(start + INSERTION_RUN, count);
	for (long i = start + 1; i < end; i++) {
	    Kiv_Obj *item = items[i];
	    long j = i;
	    for (; j > start && IntegerBefore(item, items[j - 1], increasing);
		    j--) {
		items[j] = items[j - 1];
	    }
	    items[j] = item;
	}
    }
    for (long width = INSERTION_RUN; width < count; width *= 2) {
	for (long left = 0; left + width < count; left += 2 * width) {
	    long mid = left + width;
	    long right = std::min(left + 2 * width, count);
	    if (IntegerBefore(items[mid], items[mid - 1], increasing)) {
		MergeIntegerRuns(items, left, mid, right, scratch,
			increasing);
	    }
	}
    }
}

/*
 * The number of low bits that hold an input position below count.
 */

static int
PositionBits(int count)
{
    int bits = 1;

    while ((1L << bits) < count) {
	bits++;
    }
    return bits;
}

/*
 * Replaces the elements, all integers between low and high, by words of
 * their key distance and input position; false when the distances do not
 * fit beside the position bits.
 */

static_assert(sizeof(Kiv_Obj *) == sizeof(uint64_t),
	"sort words are stored in the element array");

static bool
PackIntegerWords(Kiv_Obj **items, int count, Kiv_WideInt low,
	Kiv_WideInt high, bool increasing)
{
    int bits = PositionBits(count);
    uint64_t *words = reinterpret_cast<uint64_t *>(items);

    if ((((uint64_t) high - (uint64_t) low) >> (64 - bits)) != 0) {
	return false;
    }
    for (int i = 0; i < count; i++) {
	uint64_t key = (uint64_t) IntegerKey(items[i]);
	uint64_t distance = increasing ? key - (uint64_t) low
		: (uint64_t) high - key;

	words[i] = (distance << bits) | (uint64_t) i;
    }
    std::sort(words, words + count);
    return true;
}

/*
 * Turns the sorted words back into the elements at the positions they
 * name.
 */

static void
UnpackIntegerWords(Kiv_Obj **items, int count, Kiv_Obj *const listObjv[])
{
    uint64_t *words = reinterpret_cast<uint64_t *>(items);
    uint64_t mask = ((uint64_t) 1 << PositionBits(count)) - 1;

    for (int i = 0; i < count; i++) {
	items[i] = listObjv[words[i] & mask];
    }
}

static int
SortPlainIntegers(Kiv_Interp *interp, Kiv_Obj *const listObjv[], int length,
	const LsortRequest *reqPtr)
{
    Kiv_WideInt low = 0, high = 0;
    bool increasing = reqPtr->info.isIncreasing;

    for (int i = 0; i < length; i++) {
	Kiv_WideInt value;
	if (Kiv_GetWideIntFromObj(interp, listObjv[i], &value) != KIV_OK) {
	    return KIV_ERROR;
	}
	low = (i == 0 || value < low) ? value : low;
	high = (i == 0 || value > high) ? value : high;
    }
    Kiv_Obj *resultPtr = Kiv_NewListObj(length, listObjv);
    Kiv_Obj **items;
    int count;
    Kiv_ListObjGetElements(NULL, resultPtr, &count, &items);
    if (PackIntegerWords(items, count, low, high, increasing)) {
	UnpackIntegerWords(items, count, listObjv);
    } else {
	Kiv_Obj **scratch = (Kiv_Obj **) Kiv_Alloc((unsigned)
		(((size_t) count + 1) / 2 * sizeof(Kiv_Obj *)));
	MergeSortIntegers(items, count, scratch, increasing);
	Kiv_Free((char *) scratch);
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 * Sorts the items of a non-empty list and sets the result.
 */

static int
SortItems(Kiv_Interp *interp, Kiv_Obj *const listObjv[], int length,
	LsortRequest *reqPtr)
{
    SortInfo *infoPtr = &reqPtr->info;
    int numItems = length / reqPtr->groupSize;

    if (IsPlainIntegerSort(reqPtr)) {
	return SortPlainIntegers(interp, listObjv, length, reqPtr);
    }

    /*
     * The sort elements and the result array come from the evaluation
     * stack, whose allocations are counted in int.
     */

    if ((size_t) length * sizeof(SortElement) > (size_t) INT_MAX) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"not enough memory to sort the list", -1));
	Kiv_SetErrorCode(interp, "KIV", "MEMORY", (char *) NULL);
	return KIV_ERROR;
    }
    SortElement *elements = (SortElement *) KivStackAlloc(interp,
	    numItems * (int) sizeof(SortElement));

    if (FillSortElements(listObjv, numItems, reqPtr, elements) != KIV_OK) {
	KivStackFree(interp, elements);
	return KIV_ERROR;
    }
    infoPtr->numElements = numItems;
    SortElement *sortedPtr = MergeSort(elements, numItems, infoPtr);
    if (infoPtr->resultCode == KIV_OK) {
	SetSortResult(interp, listObjv, sortedPtr, reqPtr);
    }
    ReleaseKeys(elements, numItems, infoPtr);
    KivStackFree(interp, elements);
    return infoPtr->resultCode;
}

int
Kiv_LsortObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    LsortRequest req;
    Kiv_Obj **listObjv;
    int length;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?-option value ...? list");
	return KIV_ERROR;
    }
    InitSortInfo(&req.info, interp);
    req.indices = false;
    req.groupSize = 1;
    req.groupOffset = 0;
    req.cmdPtr = NULL;
    if (ParseLsortOptions(interp, objc, objv, &req) != KIV_OK
	    || (req.info.sortMode == SORTMODE_COMMAND
		&& PrepareCompareCommand(interp, &req) != KIV_OK)) {
	FreeSortInfo(&req.info);
	return KIV_ERROR;
    }

    /*
     * The elements are read from a copy sharing the list's record, so that
     * neither shimmering of the argument nor the comparison command can
     * take them away.
     */

    Kiv_Obj *listPtr = KivListObjCopy(interp, objv[objc - 1]);
    int code = KIV_ERROR;
    if (listPtr != NULL) {
	Kiv_IncrRefCount(listPtr);
	Kiv_ListObjGetElements(NULL, listPtr, &length, &listObjv);
	if (length == 0) {
	    Kiv_SetObjResult(interp, Kiv_NewObj());
	    code = KIV_OK;
	} else if (req.groupSize == 1
		|| ApplyStride(interp, length, &req) == KIV_OK) {
	    code = SortItems(interp, listObjv, length, &req);
	}
	Kiv_DecrRefCount(listPtr);
    }
    FreeSortInfo(&req.info);
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_LsearchObjCmd --
 *
 *	`lsearch ?-option value ...? list pattern`.
 *
 *----------------------------------------------------------------------
 */

static const char *const lsearchOptions[] = {
    "-all", "-ascii", "-bisect", "-decreasing", "-dictionary", "-exact",
    "-glob", "-increasing", "-index", "-inline", "-integer", "-nocase",
    "-not", "-real", "-regexp", "-sorted", "-start", "-subindices", NULL
};

enum LsearchOption {
    LSEARCH_ALL, LSEARCH_ASCII, LSEARCH_BISECT, LSEARCH_DECREASING,
    LSEARCH_DICTIONARY, LSEARCH_EXACT, LSEARCH_GLOB, LSEARCH_INCREASING,
    LSEARCH_INDEX, LSEARCH_INLINE, LSEARCH_INTEGER, LSEARCH_NOCASE,
    LSEARCH_NOT, LSEARCH_REAL, LSEARCH_REGEXP, LSEARCH_SORTED, LSEARCH_START,
    LSEARCH_SUBINDICES
};

/* Match modes and data types. */

enum LsearchMode { MODE_EXACT, MODE_GLOB, MODE_REGEXP, MODE_SORTED };
enum LsearchType { TYPE_ASCII, TYPE_DICTIONARY, TYPE_INTEGER, TYPE_REAL };

/*
 * LsearchRequest --
 *
 *	The options of one `lsearch` call and the converted pattern.
 */

struct LsearchRequest {
    SortInfo info;			/* Index path, direction, errors. */
    int mode;				/* LsearchMode value. */
    int dataType;			/* LsearchType value. */
    bool nocase;			/* "-nocase". */
    bool all;				/* "-all": every match. */
    bool inlineReturn;			/* "-inline": elements, not indices. */
    bool negated;			/* "-not": invert each test. */
    bool bisect;			/* "-bisect": the last element not
					 * after the pattern. */
    bool subindices;			/* "-subindices": with index paths. */
    Kiv_Obj *startPtr;			/* The "-start" word, or NULL. */
    const char *patternBytes;		/* The pattern's string, */
    int patternLength;			/* and its byte length. */
    Kiv_RegExp regexp;			/* MODE_REGEXP: the compiled pattern. */
    int patternInt;			/* TYPE_INTEGER: the pattern. */
    double patternDouble;		/* TYPE_REAL: the pattern. */
};

static int
ParseLsearchOptions(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	LsearchRequest *reqPtr)
{
    for (int i = 1; i < objc - 2; i++) {
	int option;

	if (Kiv_GetIndexFromObj(interp, objv[i], lsearchOptions, "option", 0,
		&option) != KIV_OK) {
	    return KIV_ERROR;
	}
	switch (option) {
	case LSEARCH_ALL:
	    reqPtr->all = true;
	    break;
	case LSEARCH_INLINE:
	    reqPtr->inlineReturn = true;
	    break;
	case LSEARCH_NOCASE:
	    reqPtr->nocase = true;
	    break;
	case LSEARCH_NOT:
	    reqPtr->negated = true;
	    break;
	case LSEARCH_SUBINDICES:
	    reqPtr->subindices = true;
	    break;
	case LSEARCH_EXACT:
	    reqPtr->mode = MODE_EXACT;
	    break;
	case LSEARCH_GLOB:
	    reqPtr->mode = MODE_GLOB;
	    break;
	case LSEARCH_REGEXP:
	    reqPtr->mode = MODE_REGEXP;
	    break;
	case LSEARCH_SORTED:
	    reqPtr->mode = MODE_SORTED;
	    break;
	case LSEARCH_BISECT:
	    reqPtr->mode = MODE_SORTED;
	    reqPtr->bisect = true;
	    break;
	case LSEARCH_ASCII:
	    reqPtr->dataType = TYPE_ASCII;
	    break;
	case LSEARCH_DICTIONARY:
	    reqPtr->dataType = TYPE_DICTIONARY;
	    break;
	case LSEARCH_INTEGER:
	    reqPtr->dataType = TYPE_INTEGER;
	    break;
	case LSEARCH_REAL:
	    reqPtr->dataType = TYPE_REAL;
	    break;
	case LSEARCH_DECREASING:
	case LSEARCH_INCREASING:
	    reqPtr->info.isIncreasing = (option == LSEARCH_INCREASING);
	    break;
	case LSEARCH_START:
	    if (i > objc - 4) {
		return MissingArgument(interp, "missing starting index");
	    }
	    reqPtr->startPtr = objv[++i];
	    break;
	default:
	    KivAssert(option == LSEARCH_INDEX);
	    if (i > objc - 4) {
		return MissingArgument(interp,
			"\"-index\" option must be followed by list index");
	    }
	    if (ParseIndexPath(interp, objv[++i], &reqPtr->info) != KIV_OK) {
		return KIV_ERROR;
	    }
	    break;
	}
    }
    return KIV_OK;
}

/*
 * The combinations of options that cannot work together.
 */

static int
CheckLsearchOptions(Kiv_Interp *interp, const LsearchRequest *reqPtr)
{
    if (reqPtr->subindices && reqPtr->info.indexc == 0) {
	return Fail(interp, Kiv_NewStringObj("-subindices cannot be used "
		"without -index option", -1), "OPERATION", "LSEARCH",
		"BAD_OPTION_MIX", NULL);
    }
    if (reqPtr->bisect && (reqPtr->all || reqPtr->negated)) {
	return Fail(interp, Kiv_NewStringObj("-bisect is not compatible with "
		"-all or -not", -1), "OPERATION", "LSEARCH", "BAD_OPTION_MIX",
		NULL);
    }
    return KIV_OK;
}

/*
 * Compiles the pattern of the regexp mode without submatch reporting. A
 * failure is compiled once more with the interpreter, and with the usual
 * flags, so that the compilation error becomes the result.
 */

static int
CompileLsearchRegexp(Kiv_Interp *interp, Kiv_Obj *patternPtr,
	LsearchRequest *reqPtr)
{
    int flags = RX_ADVANCED | (reqPtr->nocase ? RX_NOCASE : 0);

    reqPtr->regexp = Kiv_GetRegExpFromObj(NULL, patternPtr, flags | RX_NOSUB);
    if (reqPtr->regexp == NULL) {
	reqPtr->regexp = Kiv_GetRegExpFromObj(interp, patternPtr, flags);
    }
    return (reqPtr->regexp == NULL) ? KIV_ERROR : KIV_OK;
}

/*
 * Converts the pattern by data type (the exact and sorted modes compare
 * numbers as numbers).
 */

static int
ConvertPattern(Kiv_Interp *interp, Kiv_Obj *patternPtr,
	LsearchRequest *reqPtr)
{
    bool byType = reqPtr->mode == MODE_EXACT || reqPtr->mode == MODE_SORTED;

    if (byType && reqPtr->dataType == TYPE_INTEGER) {
	return Kiv_GetIntFromObj(interp, patternPtr, &reqPtr->patternInt);
    }
    if (byType && reqPtr->dataType == TYPE_REAL) {
	return Kiv_GetDoubleFromObj(interp, patternPtr,
		&reqPtr->patternDouble);
    }
    if (reqPtr->mode == MODE_REGEXP) {
	return CompileLsearchRegexp(interp, patternPtr, reqPtr);
    }
    reqPtr->patternBytes = Kiv_GetStringFromObj(patternPtr,
	    &reqPtr->patternLength);
    return KIV_OK;
}

/*
 * Compares the pattern with an element for the sorted search: the sign of
 * (pattern - element).
 */

static int
CompareWithPattern(Kiv_Interp *interp, Kiv_Obj *elemPtr,
	const LsearchRequest *reqPtr, int *orderPtr)
{
    switch (reqPtr->dataType) {
    case TYPE_INTEGER: {
	int value;

	if (Kiv_GetIntFromObj(interp, elemPtr, &value) != KIV_OK) {
	    return KIV_ERROR;
	}
	*orderPtr = (reqPtr->patternInt > value) - (reqPtr->patternInt < value);
	return KIV_OK;
    }
    case TYPE_REAL: {
	double value;

	if (Kiv_GetDoubleFromObj(interp, elemPtr, &value) != KIV_OK) {
	    return KIV_ERROR;
	}
	*orderPtr = (reqPtr->patternDouble > value)
		- (reqPtr->patternDouble < value);
	return KIV_OK;
    }
    case TYPE_DICTIONARY:
	*orderPtr = DictionaryCompare(reqPtr->patternBytes,
		Kiv_GetString(elemPtr));
	return KIV_OK;
    default:
	*orderPtr = reqPtr->nocase
		? KivUtfCasecmp(reqPtr->patternBytes, Kiv_GetString(elemPtr))
		: strcmp(reqPtr->patternBytes, Kiv_GetString(elemPtr));
	return KIV_OK;
    }
}

/*
 * Whether an element matches for the linear search (before "-not").
 */

static int
MatchElement(Kiv_Interp *interp, Kiv_Obj *elemPtr,
	const LsearchRequest *reqPtr, bool *matchPtr)
{
    int length;
    const char *bytes;

    if (reqPtr->mode == MODE_GLOB) {
	*matchPtr = Kiv_StringCaseMatch(Kiv_GetString(elemPtr),
		reqPtr->patternBytes, reqPtr->nocase);
	return KIV_OK;
    }
    if (reqPtr->mode == MODE_REGEXP) {
	int match = Kiv_RegExpExecObj(interp, reqPtr->regexp, elemPtr, 0, 0, 0);

	*matchPtr = (match > 0);
	return (match < 0) ? KIV_ERROR : KIV_OK;
    }
    switch (reqPtr->dataType) {
    case TYPE_INTEGER:
    case TYPE_REAL: {
	int order;

	if (CompareWithPattern(interp, elemPtr, reqPtr, &order) != KIV_OK) {
	    return KIV_ERROR;
	}
	*matchPtr = (order == 0);
	return KIV_OK;
    }
    case TYPE_DICTIONARY:
	*matchPtr = DictionaryCompare(Kiv_GetString(elemPtr),
		reqPtr->patternBytes) == 0;
	return KIV_OK;
    default:
	bytes = Kiv_GetStringFromObj(elemPtr, &length);
	*matchPtr = (length == reqPtr->patternLength) && (reqPtr->nocase
		? KivUtfCasecmp(bytes, reqPtr->patternBytes) == 0
		: memcmp(bytes, reqPtr->patternBytes, (size_t) length) == 0);
	return KIV_OK;
    }
}

/*
 * The binary search over elements offset.. of a sorted list: the leftmost
 * equal element, or with "-bisect" the last element not after the pattern.
 * Sets *indexPtr (-1: none).
 */

static int
SortedSearch(Kiv_Obj *const listv[], int listc, int offset,
	LsearchRequest *reqPtr, int *indexPtr)
{
    SortInfo *infoPtr = &reqPtr->info;
    int lower = offset - 1, upper = listc, index = -1;

    while (lower + 1 != upper) {
	int i = (lower + upper) / 2, order;
	Kiv_Obj *elemPtr = SelectObjFromSublist(listv[i], infoPtr);

	if (elemPtr == NULL || CompareWithPattern(infoPtr->interp, elemPtr,
		reqPtr, &order) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (order == 0) {
	    index = i;
	    if (reqPtr->bisect) {
		lower = i;
	    } else {
		upper = i;
	    }
	} else if ((order > 0) == infoPtr->isIncreasing) {
	    lower = i;
	} else {
	    upper = i;
	}
    }
    *indexPtr = (reqPtr->bisect && index < 0) ? lower : index;
    return KIV_OK;
}

/*
 * The index of a match, or with "-subindices" the list of the index and the
 * positions along the index path.
 */

static Kiv_Obj *
IndexResult(int index, Kiv_Obj *elemPtr, LsearchRequest *reqPtr)
{
    Kiv_Obj *indexPtr = Kiv_NewIntObj(index);

    if (!reqPtr->subindices) {
	return indexPtr;
    }
    Kiv_Obj *pathPtr = Kiv_NewListObj(1, &indexPtr);
    if (SelectObjFromSublist(elemPtr, &reqPtr->info, pathPtr) == NULL) {
	Kiv_IncrRefCount(pathPtr);
	Kiv_DecrRefCount(pathPtr);
	return NULL;
    }
    return pathPtr;
}

/*
 * The linear search, collecting every match with "-all".
 */

static int
LinearSearch(Kiv_Obj *const listv[], int listc, int offset,
	LsearchRequest *reqPtr, Kiv_Obj *allPtr, int *indexPtr)
{
    SortInfo *infoPtr = &reqPtr->info;

    *indexPtr = -1;
    for (int i = offset; i < listc; i++) {
	Kiv_Obj *elemPtr = SelectObjFromSublist(listv[i], infoPtr);
	bool match;

	if (elemPtr == NULL || MatchElement(infoPtr->interp, elemPtr, reqPtr,
		&match) != KIV_OK) {
	    return KIV_ERROR;
	}
	if (match == reqPtr->negated) {
	    continue;
	}
	if (!reqPtr->all) {
	    *indexPtr = i;
	    return KIV_OK;
	}

	Kiv_Obj *itemPtr = !reqPtr->inlineReturn ? IndexResult(i, listv[i],
		reqPtr) : reqPtr->subindices ? elemPtr : listv[i];
	if (itemPtr == NULL) {
	    return KIV_ERROR;
	}
	Kiv_ListObjAppendElement(NULL, allPtr, itemPtr);
    }
    return KIV_OK;
}

/*
 * Runs the search over elements offset.. and sets the result.
 */

static int
SearchList(Kiv_Interp *interp, Kiv_Obj *const listv[], int listc,
	int offset, LsearchRequest *reqPtr)
{
    int index, code;

    if (reqPtr->mode == MODE_SORTED && !reqPtr->all && !reqPtr->negated) {
	code = SortedSearch(listv, listc, offset, reqPtr, &index);
    } else {
	Kiv_Obj *allPtr = Kiv_NewObj();

	Kiv_IncrRefCount(allPtr);
	code = LinearSearch(listv, listc, offset, reqPtr, allPtr, &index);
	if (code == KIV_OK && reqPtr->all) {
	    Kiv_SetObjResult(interp, allPtr);
	}
	Kiv_DecrRefCount(allPtr);
	if (reqPtr->all) {
	    return code;
	}
    }
    if (code != KIV_OK) {
	return code;
    }
    if (reqPtr->inlineReturn) {
	Kiv_SetObjResult(interp, (index >= 0) ? listv[index] : Kiv_NewObj());
	return KIV_OK;
    }
    Kiv_Obj *resultPtr = (index >= 0) ? IndexResult(index, listv[index],
	    reqPtr) : Kiv_NewIntObj(-1);
    if (resultPtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, resultPtr);
    return KIV_OK;
}

/*
 * Parses "-start" against the list; a start past the end gives the empty
 * result at once (*doneptr set).
 */

static int
StartOffset(Kiv_Interp *interp, int listc, LsearchRequest *reqPtr,
	Kiv_Obj *listArgPtr, int *offsetPtr, bool *donePtr)
{
    *offsetPtr = 0;
    *donePtr = false;
    if (reqPtr->startPtr == NULL) {
	return KIV_OK;
    }

    /*
     * A start word that is the list itself is parsed from a duplicate, so
     * that the list keeps its form.
     */

    Kiv_Obj *startPtr = (reqPtr->startPtr == listArgPtr)
	    ? Kiv_DuplicateObj(reqPtr->startPtr) : reqPtr->startPtr;
    Kiv_IncrRefCount(startPtr);
    int code = KivGetIntForIndex(interp, startPtr, listc - 1, offsetPtr);
    Kiv_DecrRefCount(startPtr);
    if (code != KIV_OK) {
	return KIV_ERROR;
    }
    if (*offsetPtr < 0) {
	*offsetPtr = 0;
    }
    if (*offsetPtr > listc - 1) {
	Kiv_SetObjResult(interp, (reqPtr->all || reqPtr->inlineReturn)
		? Kiv_NewObj() : Kiv_NewIntObj(-1));
	*donePtr = true;
    }
    return KIV_OK;
}

static void
InitLsearchRequest(LsearchRequest *reqPtr, Kiv_Interp *interp)
{
    InitSortInfo(&reqPtr->info, interp);
    reqPtr->mode = MODE_GLOB;
    reqPtr->dataType = TYPE_ASCII;
    reqPtr->nocase = false;
    reqPtr->all = false;
    reqPtr->inlineReturn = false;
    reqPtr->negated = false;
    reqPtr->bisect = false;
    reqPtr->subindices = false;
    reqPtr->startPtr = NULL;
    reqPtr->patternBytes = NULL;
    reqPtr->patternLength = 0;
    reqPtr->regexp = NULL;
    reqPtr->patternInt = 0;
    reqPtr->patternDouble = 0.0;
}

int
Kiv_LsearchObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    LsearchRequest req;
    Kiv_Obj **listv;
    int listc, offset;
    bool done;

    if (objc < 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "?-option value ...? list pattern");
	return KIV_ERROR;
    }
    InitLsearchRequest(&req, interp);
    if (ParseLsearchOptions(interp, objc, objv, &req) != KIV_OK
	    || CheckLsearchOptions(interp, &req) != KIV_OK) {
	FreeSortInfo(&req.info);
	return KIV_ERROR;
    }

    /*
     * The elements are read from a copy sharing the list's record, so that
     * converting the pattern or the start word (which may be the list
     * itself) cannot take them away.
     */

    Kiv_Obj *listArgPtr = objv[objc - 2];
    Kiv_Obj *listPtr = KivListObjCopy(interp, listArgPtr);
    int code = KIV_ERROR;
    if (listPtr != NULL) {
	Kiv_IncrRefCount(listPtr);
	Kiv_ListObjGetElements(NULL, listPtr, &listc, &listv);
	code = StartOffset(interp, listc, &req, listArgPtr, &offset, &done);
	if (code == KIV_OK && !done) {
	    code = ConvertPattern(interp, objv[objc - 1], &req);
	    if (code == KIV_OK) {
		code = SearchList(interp, listv, listc, offset, &req);
	    }
	}
	Kiv_DecrRefCount(listPtr);
    }
    FreeSortInfo(&req.info);
    return code;
}

/*
 *======================================================================
 *
 * Control flow and evaluation: `lmap` and the `info` subcommands that
 * are not about procedures and frames.
 *
 *======================================================================
 */

/*
 *----------------------------------------------------------------------
 *
 * KivNRLmapObjCmd / Kiv_LmapObjCmd --
 *
 *	`lmap varList list ?varList list ...? command`: the loop of
 *	`foreach`, collecting the body's results.
 *
 *----------------------------------------------------------------------
 */

int
KivNRLmapObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return KivNREachLoop(interp, objc, objv, 1);
}

int
Kiv_LmapObjCmd(ClientData clientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return Kiv_NRCallObjProc(interp, KivNRLmapObjCmd, clientData, objc,
	    objv);
}

/*
 *----------------------------------------------------------------------
 *
 * The `info` subcommands. Each is written as the command an ensemble
 * calls: objv[0] stands for "info subcommand".
 *
 *----------------------------------------------------------------------
 */

/* Checks that at most maxArgs words follow the subcommand. */
static bool
InfoArgsOk(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[], int maxArgs,
	const char *usage)
{
    if (objc > maxArgs + 1) {
	Kiv_WrongNumArgs(interp, 1, objv, usage);
	return false;
    }
    return true;
}

/* `info cmdcount`: the number of commands dispatched so far. */
int
KivInfoCmdCountCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (!InfoArgsOk(interp, objc, objv, 0, NULL)) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(((Interp *) interp)->cmdCount));
    return KIV_OK;
}

/*
 * `info commands ?pattern?`: the names of the commands visible from the
 * current namespace that match the pattern (qualified names for a
 * qualified pattern).
 */
int
KivInfoCommandsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (!InfoArgsOk(interp, objc, objv, 1, "?pattern?")) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, KivListVisibleCommands(interp,
	    objc == 2 ? objv[1] : NULL, 0));
    return KIV_OK;
}

/* `info complete command`: whether the text is a complete script. */
int
KivInfoCompleteCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "command");
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewBooleanObj(
	    KivObjCommandComplete(objv[1])));
    return KIV_OK;
}

/*
 * `info errorstack ?interp?`: the error stack. Interim: until child
 * interpreters exist, the only interpreter that can be named is the
 * current one, by the empty path.
 */
int
KivInfoErrorStackCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (!InfoArgsOk(interp, objc, objv, 1, "?interp?")) {
	return KIV_ERROR;
    }
    if (objc == 2 && Kiv_GetString(objv[1])[0] != '\0') {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"could not find interpreter \"%s\"", Kiv_GetString(objv[1])));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "INTERP",
		Kiv_GetString(objv[1]), (char *) NULL);
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, ((Interp *) interp)->errorStack);
    return KIV_OK;
}

/*
 * `info exists varName`: whether the variable exists and has a value; read
 * traces on a scalar run as for a read.
 */
int
KivInfoExistsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Var *arrayPtr;
    bool exists = false;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "varName");
	return KIV_ERROR;
    }
    Var *varPtr = KivObjLookupVarEx(interp, objv[1], NULL, 0, "access", 0, 0,
	    &arrayPtr);
    if (varPtr != NULL) {
	exists = KivIsVarArray(varPtr)
		|| Kiv_ObjGetVar2(interp, objv[1], NULL, 0) != NULL;
    }
    Kiv_SetObjResult(interp, Kiv_NewBooleanObj(exists));
    return KIV_OK;
}

/*
 * `info functions ?pattern?`: the math functions visible from the current
 * namespace, found by a script over their namespaces, run as a lambda in
 * the current namespace.
 */
int
KivInfoFunctionsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    static const char body[] =
	"    ::set names {}\n"
	"    ::foreach name [::info commands ::kiv::mathfunc::$pattern] {\n"
	"        ::lappend names [::namespace tail $name]\n"
	"    }\n"
	"    ::foreach name [::info commands kiv::mathfunc::$pattern] {\n"
	"        ::set name [::namespace tail $name]\n"
	"        ::if {$name ni $names} {\n"
	"            ::lappend names $name\n"
	"        }\n"
	"    }\n"
	"    ::return $names\n";

    if (!InfoArgsOk(interp, objc, objv, 1, "?pattern?")) {
	return KIV_ERROR;
    }
    Kiv_Obj *lambda[3] = {
	Kiv_NewStringObj("pattern", -1), Kiv_NewStringObj(body, -1),
	Kiv_NewStringObj(((Interp *) interp)->varFrame->ns->fullName, -1)
    };
    Kiv_Obj *words[3] = {
	Kiv_NewStringObj("::apply", -1), Kiv_NewListObj(3, lambda),
	objc == 2 ? objv[1] : Kiv_NewStringObj("*", 1)
    };
    Kiv_Obj *scriptPtr = Kiv_NewListObj(3, words);
    Kiv_IncrRefCount(scriptPtr);

    /*
     * The lambda is given its string form before `apply` caches its own
     * internal form on it, which cannot regenerate one.
     */

    Kiv_GetString(words[1]);
    int code = Kiv_EvalObjEx(interp, scriptPtr, 0);
    Kiv_DecrRefCount(scriptPtr);
    return code;
}

/*
 * Appends to listPtr the names of the variables of a table that match the
 * pattern and have a value (through their links unless links are left
 * out), each after the prefix, skipping names already in skipPtr.
 */
static void
AppendVarNames(Kiv_Obj *listPtr, VarHashTable *tablePtr, const char *pattern,
	const char *prefix, bool skipLinks, VarHashTable *skipPtr)
{
    Kiv_HashSearch search;

    for (Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(tablePtr, &search);
	    hPtr != NULL; hPtr = Kiv_NextHashEntry(&search)) {
	Var *varPtr = &((VarInHash *) ((char *) hPtr
		- offsetof(VarInHash, entry)))->var;
	Kiv_Obj *namePtr = hPtr->key.objPtr;
	if (skipLinks && KivIsVarLink(varPtr)) {
	    continue;
	}
	while (KivIsVarLink(varPtr)) {
	    varPtr = varPtr->value.linkPtr;
	}
	if (KivIsVarUndefined(varPtr)
		|| !Kiv_StringMatch(Kiv_GetString(namePtr), pattern)
		|| (skipPtr && Kiv_FindHashEntry(skipPtr, namePtr))) {
	    continue;
	}
	Kiv_ListObjAppendElement(NULL, listPtr, *prefix ? Kiv_ObjPrintf("%s%s",
		prefix, Kiv_GetString(namePtr)) : namePtr);
    }
}

/* The same for the compiled local slots of a procedure frame. */
static void
AppendLocalNames(Kiv_Obj *listPtr, CallFrame *framePtr, const char *pattern,
	bool skipLinks)
{
    for (int i = 0; i < framePtr->numCompiledLocals; i++) {
	Var *varPtr = &framePtr->compiledLocals[i];
	Kiv_Obj *namePtr = localName(framePtr, i);
	if (namePtr == NULL || (skipLinks && KivIsVarLink(varPtr))) {
	    continue;
	}
	while (KivIsVarLink(varPtr)) {
	    varPtr = varPtr->value.linkPtr;
	}
	if (!KivIsVarUndefined(varPtr)
		&& Kiv_StringMatch(Kiv_GetString(namePtr), pattern)) {
	    Kiv_ListObjAppendElement(NULL, listPtr, namePtr);
	}
    }
    if (framePtr->varTable != NULL) {
	AppendVarNames(listPtr, framePtr->varTable, pattern, "", skipLinks,
		NULL);
    }
}

/* `info globals ?pattern?`: the global variables (a leading "::" of the
 * pattern is ignored). */
int
KivInfoGlobalsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (!InfoArgsOk(interp, objc, objv, 1, "?pattern?")) {
	return KIV_ERROR;
    }
    const char *pattern = objc == 2 ? Kiv_GetString(objv[1]) : "*";
    if (pattern[0] == ':' && pattern[1] == ':') {
	while (*pattern == ':') {
	    pattern++;
	}
    }
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    AppendVarNames(listPtr, &((Interp *) interp)->globalNs->varTable,
	    pattern, "", false, NULL);
    Kiv_SetObjResult(interp, listPtr);
    return KIV_OK;
}

/* `info locals ?pattern?`: the current procedure's own variables. */
int
KivInfoLocalsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    CallFrame *framePtr = ((Interp *) interp)->varFrame;

    if (!InfoArgsOk(interp, objc, objv, 1, "?pattern?")) {
	return KIV_ERROR;
    }
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    if (framePtr->frameFlags & FRAME_IS_PROC) {
	AppendLocalNames(listPtr, framePtr,
		objc == 2 ? Kiv_GetString(objv[1]) : "*", true);
    }
    Kiv_SetObjResult(interp, listPtr);
    return KIV_OK;
}

/*
 * `info vars ?pattern?`: the variables visible from the current frame: a
 * procedure's locals (links included), or outside procedures those of the
 * current namespace and the global ones. A qualified pattern lists the
 * variables of the namespace it names, fully qualified.
 */
int
KivInfoVarsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    CallFrame *framePtr = iPtr->varFrame;

    if (!InfoArgsOk(interp, objc, objv, 1, "?pattern?")) {
	return KIV_ERROR;
    }
    const char *pattern = objc == 2 ? Kiv_GetString(objv[1]) : "*";
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    Kiv_SetObjResult(interp, listPtr);
    if (strstr(pattern, "::") != NULL) {
	Namespace *nsPtr, *dummyPtr;
	const char *simplePattern;
	KivGetNamespaceForQualName(interp, pattern, NULL,
		LOOKUP_NAMESPACE_ONLY, &nsPtr, &dummyPtr, &dummyPtr,
		&simplePattern);
	if (nsPtr != NULL) {
	    Kiv_Obj *prefixPtr = Kiv_ObjPrintf("%s::", nsPtr == iPtr->globalNs
		    ? "" : nsPtr->fullName);
	    Kiv_IncrRefCount(prefixPtr);
	    AppendVarNames(listPtr, &nsPtr->varTable, simplePattern,
		    Kiv_GetString(prefixPtr), false, NULL);
	    Kiv_DecrRefCount(prefixPtr);
	}
    } else if (framePtr->frameFlags & FRAME_IS_PROC) {
	AppendLocalNames(listPtr, framePtr, pattern, false);
    } else {
	Namespace *nsPtr = framePtr->ns;
	AppendVarNames(listPtr, &nsPtr->varTable, pattern, "", false, NULL);
	if (nsPtr != iPtr->globalNs) {
	    AppendVarNames(listPtr, &iPtr->globalNs->varTable, pattern, "",
		    false, &nsPtr->varTable);
	}
    }
    return KIV_OK;
}

/* `info hostname`: the name of this host. */
int
KivInfoHostnameCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    struct utsname u;

    if (!InfoArgsOk(interp, objc, objv, 0, NULL)) {
	return KIV_ERROR;
    }
    if (uname(&u) != 0 || u.nodename[0] == '\0') {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"unable to determine name of host", -1));
	Kiv_SetErrorCode(interp, "KIV", "OPERATION", "HOSTNAME", "UNKNOWN",
		(char *) NULL);
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewStringObj(u.nodename, -1));
    return KIV_OK;
}

/* `info library`: the script library directory. */
int
KivInfoLibraryCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (!InfoArgsOk(interp, objc, objv, 0, NULL)) {
	return KIV_ERROR;
    }
    Kiv_Obj *valuePtr = Kiv_GetVar2Ex(interp, "kiv_library", NULL,
	    KIV_GLOBAL_ONLY);
    if (valuePtr == NULL) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"no library has been specified for Kiv", -1));
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "VARIABLE", "kiv_library",
		(char *) NULL);
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}

/* `info nameofexecutable`: the path of the running program, or empty. */
int
KivInfoNameOfExecutableCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (!InfoArgsOk(interp, objc, objv, 0, NULL)) {
	return KIV_ERROR;
    }
    const char *name = Kiv_GetNameOfExecutable();
    Kiv_SetObjResult(interp, Kiv_NewStringObj(name ? name : "", -1));
    return KIV_OK;
}

/* A global variable as the result, for the version subcommands. */
static int
GlobalValue(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	const char *varName)
{
    if (!InfoArgsOk(interp, objc, objv, 0, NULL)) {
	return KIV_ERROR;
    }
    Kiv_Obj *valuePtr = Kiv_GetVar2Ex(interp, varName, NULL,
	    KIV_GLOBAL_ONLY | KIV_LEAVE_ERR_MSG);
    if (valuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}

/* `info patchlevel`: the global kiv_patchLevel. */
int
KivInfoPatchLevelCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return GlobalValue(interp, objc, objv, "kiv_patchLevel");
}

/* `info kivversion`: the global kiv_version. */
int
KivInfoKivVersionCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return GlobalValue(interp, objc, objv, "kiv_version");
}

/* `info script ?filename?`: the file being sourced, or sets it. */
int
KivInfoScriptCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;

    if (!InfoArgsOk(interp, objc, objv, 1, "?filename?")) {
	return KIV_ERROR;
    }
    if (objc == 2) {
	Kiv_IncrRefCount(objv[1]);
	if (iPtr->scriptFile != NULL) {
	    Kiv_DecrRefCount(iPtr->scriptFile);
	}
	iPtr->scriptFile = objv[1];
    }
    if (iPtr->scriptFile != NULL) {
	Kiv_SetObjResult(interp, iPtr->scriptFile);
    } else {
	Kiv_ResetResult(interp);
    }
    return KIV_OK;
}

/* `info sharedlibextension`: the file extension of shared libraries. */
int
KivInfoSharedlibCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (!InfoArgsOk(interp, objc, objv, 0, NULL)) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewStringObj(".so", 3));
    return KIV_OK;
}

