/*
 * kivVar.cpp --
 *
 *	Variables: scalars, arrays and links held in the compiled-local
 *	slots and local table of a procedure frame, in namespace tables and
 *	in the element tables of arrays. This unit owns the variable record
 *	and its tables, the parsing and caching of variable names, lookup
 *	through the current frame and the namespace rules, reading, writing,
 *	appending, incrementing and unsetting with their messages, the
 *	dispatch of variable traces, links between variables (`upvar`,
 *	`global`, `variable`), array searches, the deletion of variable
 *	tables, links to variables of the host program, and the commands
 *	built on all of that. Creating and removing traces is the trace
 *	subsystem's (kivTrace.cpp); calling them is done here. Interim: the
 *	read traces of the global errorInfo and errorCode live here.
 */

#include "kivInt.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <ctype.h>
#include <stdlib.h>

/*
 * Reasons of failed variable operations, used in "can't %s \"%s\": %s".
 */

static const char noSuchVar[] = "no such variable";
static const char isArray[] = "variable is array";
static const char needArray[] = "variable isn't array";
static const char noSuchElement[] = "no such element in array";
static const char danglingElement[] =
	"upvar refers to element in deleted array";
static const char danglingVar[] =
	"upvar refers to variable in deleted namespace";
static const char badNamespace[] = "parent namespace doesn't exist";
static const char missingName[] = "missing variable name";
static const char isArrayElement[] = "name refers to an element in an array";

#define SCOPE_FLAGS (KIV_GLOBAL_ONLY | KIV_NAMESPACE_ONLY)

static void	UnsetVarStruct(Var *varPtr, Var *arrayPtr, Interp *iPtr,
		    Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int flags,
		    int index);
static void	DeleteSearches(Interp *iPtr, Var *arrayVarPtr);
static void	ReleaseTraces(Interp *iPtr, Var *varPtr);

/*
 *----------------------------------------------------------------------
 *
 * Name caches: "localVarName" (a compiled-local slot index with the name
 * value the procedure uses for that slot, NULL when it is the value
 * itself) and "parsedVarName" (the array name and index of a name of the
 * form name(index), both NULL for a plain name that is no local).
 *
 *----------------------------------------------------------------------
 */

static void
FreeLocalVarName(Kiv_Obj *objPtr)
{
    Kiv_Obj *namePtr = (Kiv_Obj *) objPtr->internalRep.ptrAndLongRep.ptr;

    if (namePtr != NULL) {
	Kiv_DecrRefCount(namePtr);
    }
    objPtr->typePtr = NULL;
}

static void
DupLocalVarName(Kiv_Obj *srcPtr, Kiv_Obj *dupPtr)
{
    Kiv_Obj *namePtr = (Kiv_Obj *) srcPtr->internalRep.ptrAndLongRep.ptr;

    if (namePtr == NULL) {
	namePtr = srcPtr;
    }
    dupPtr->internalRep.ptrAndLongRep.ptr = namePtr;
    Kiv_IncrRefCount(namePtr);
    dupPtr->internalRep.ptrAndLongRep.value =
	    srcPtr->internalRep.ptrAndLongRep.value;
    dupPtr->typePtr = srcPtr->typePtr;
}

static const Kiv_ObjType localVarNameType = {
    "localVarName", FreeLocalVarName, DupLocalVarName, NULL, NULL
};

static void
FreeParsedVarName(Kiv_Obj *objPtr)
{
    Kiv_Obj *arrayPtr = (Kiv_Obj *) objPtr->internalRep.twoPtrValue.ptr1;
    Kiv_Obj *elemPtr = (Kiv_Obj *) objPtr->internalRep.twoPtrValue.ptr2;

    if (arrayPtr != NULL) {
	Kiv_DecrRefCount(arrayPtr);
	Kiv_DecrRefCount(elemPtr);
    }
    objPtr->typePtr = NULL;
}

static void
DupParsedVarName(Kiv_Obj *srcPtr, Kiv_Obj *dupPtr)
{
    Kiv_Obj *arrayPtr = (Kiv_Obj *) srcPtr->internalRep.twoPtrValue.ptr1;
    Kiv_Obj *elemPtr = (Kiv_Obj *) srcPtr->internalRep.twoPtrValue.ptr2;

    if (arrayPtr != NULL) {
	Kiv_IncrRefCount(arrayPtr);
	Kiv_IncrRefCount(elemPtr);
    }
    dupPtr->internalRep.twoPtrValue.ptr1 = arrayPtr;
    dupPtr->internalRep.twoPtrValue.ptr2 = elemPtr;
    dupPtr->typePtr = srcPtr->typePtr;
}

/* Regenerates name(index) from the parts. */
static void
UpdateParsedVarName(Kiv_Obj *objPtr)
{
    Kiv_Obj *arrayPtr = (Kiv_Obj *) objPtr->internalRep.twoPtrValue.ptr1;
    Kiv_Obj *elemPtr = (Kiv_Obj *) objPtr->internalRep.twoPtrValue.ptr2;
    int len1, len2;
    const char *part1 = Kiv_GetStringFromObj(arrayPtr, &len1);
    const char *part2 = Kiv_GetStringFromObj(elemPtr, &len2);
    int length = len1 + len2 + 2;
    char *p = Kiv_Alloc((unsigned) length + 1);

    objPtr->bytes = p;
    objPtr->length = length;
    memcpy(p, part1, (size_t) len1);
    p[len1] = '(';
    memcpy(p + len1 + 1, part2, (size_t) len2);
    p[length - 1] = ')';
    p[length] = '\0';
}

static const Kiv_ObjType parsedVarNameType = {
    "parsedVarName", FreeParsedVarName, DupParsedVarName,
    UpdateParsedVarName, NULL
};

static void
SetLocalVarName(Kiv_Obj *objPtr, Kiv_Obj *slotNamePtr, int index)
{
    KivFreeIntRep(objPtr);
    if (slotNamePtr == objPtr) {
	slotNamePtr = NULL;
    } else {
	Kiv_IncrRefCount(slotNamePtr);
    }
    objPtr->internalRep.ptrAndLongRep.ptr = slotNamePtr;
    objPtr->internalRep.ptrAndLongRep.value = (unsigned long) index;
    objPtr->typePtr = &localVarNameType;
}

static void
SetParsedVarName(Kiv_Obj *objPtr, Kiv_Obj *arrayPtr, Kiv_Obj *elemPtr)
{
    KivFreeIntRep(objPtr);
    if (arrayPtr != NULL) {
	Kiv_IncrRefCount(arrayPtr);
	Kiv_IncrRefCount(elemPtr);
    }
    objPtr->internalRep.twoPtrValue.ptr1 = arrayPtr;
    objPtr->internalRep.twoPtrValue.ptr2 = elemPtr;
    objPtr->typePtr = &parsedVarNameType;
}

/*
 *----------------------------------------------------------------------
 *
 * Variable tables: hash tables keyed by name values whose entries are
 * the variables themselves (VarInHash). An entry removed while something
 * still holds its variable leaves the variable behind as "dead".
 *
 *----------------------------------------------------------------------
 */

static inline VarInHash *
VarOfEntry(Kiv_HashEntry *hPtr)
{
    return (VarInHash *) ((char *) hPtr - offsetof(VarInHash, entry));
}

/* The copy of a short name kept right after the record (see KivKeyCopySize). */
static inline char *
NameCopyOf(VarInHash *varPtr)
{
    return (char *) (varPtr + 1);
}

static Kiv_HashEntry *
AllocVarEntry(Kiv_HashTable *, void *keyPtr)
{
    Kiv_Obj *objPtr = (Kiv_Obj *) keyPtr;
    VarInHash *varPtr = (VarInHash *) Kiv_Alloc(
	    (unsigned int) (sizeof(VarInHash) + KivKeyCopySize(objPtr)));

    varPtr->var.flags = VF_IN_HASH;
    varPtr->var.value.objPtr = NULL;
    varPtr->refCount = 1;
    varPtr->entry.key.objPtr = objPtr;
    Kiv_IncrRefCount(objPtr);
    KivKeyCopyInit(NameCopyOf(varPtr), objPtr);
    return &varPtr->entry;
}

static int
CompareVarKeys(void *keyPtr, Kiv_HashEntry *hPtr)
{
    return KivKeyCopyMatches(NameCopyOf(VarOfEntry(hPtr)), (Kiv_Obj *) keyPtr,
	    hPtr);
}

static void
FreeVarEntry(Kiv_HashEntry *hPtr)
{
    VarInHash *varPtr = VarOfEntry(hPtr);
    Kiv_Obj *keyPtr = hPtr->key.objPtr;

    if (KivIsVarUndefined(&varPtr->var) && !KivIsVarTraced(&varPtr->var)
	    && varPtr->refCount == 1) {
	Kiv_Free((char *) varPtr);
    } else {
	varPtr->var.flags |= VF_DEAD_HASH;
	varPtr->var.flags &= ~(VF_ARRAY | VF_LINK);
	varPtr->var.value.objPtr = NULL;
	varPtr->entry.key.objPtr = NULL;
	varPtr->refCount--;
    }
    Kiv_DecrRefCount(keyPtr);
}

static const Kiv_HashKeyType varHashKeyType = {
    KIV_HASH_KEY_TYPE_VERSION,		/* version */
    0,					/* flags */
    KivHashObjKey,			/* hashKeyProc */
    CompareVarKeys,			/* compareKeysProc */
    AllocVarEntry,			/* allocEntryProc */
    FreeVarEntry			/* freeEntryProc */
};

void
KivInitVarHashTable(VarHashTable *tablePtr, Namespace *nsPtr)
{
    Kiv_InitCustomHashTable(tablePtr, KIV_CUSTOM_TYPE_KEYS, &varHashKeyType);
    tablePtr->nsPtr = nsPtr;
}

Var *
KivVarHashCreateVar(VarHashTable *tablePtr, Kiv_Obj *keyPtr, int *newPtr)
{
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(tablePtr, keyPtr, newPtr);

    return &VarOfEntry(hPtr)->var;
}

static Var *
VarHashFindVar(VarHashTable *tablePtr, Kiv_Obj *keyPtr)
{
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(tablePtr, keyPtr);

    return hPtr ? &VarOfEntry(hPtr)->var : NULL;
}

/* The name of a variable in a live table. */
static inline Kiv_Obj *
VarHashGetKey(Var *varPtr)
{
    return ((VarInHash *) varPtr)->entry.key.objPtr;
}

static Var *
VarHashFirstVar(VarHashTable *tablePtr, Kiv_HashSearch *searchPtr)
{
    Kiv_HashEntry *hPtr = Kiv_FirstHashEntry(tablePtr, searchPtr);

    return hPtr ? &VarOfEntry(hPtr)->var : NULL;
}

static Var *
VarHashNextVar(Kiv_HashSearch *searchPtr)
{
    Kiv_HashEntry *hPtr = Kiv_NextHashEntry(searchPtr);

    return hPtr ? &VarOfEntry(hPtr)->var : NULL;
}

static VarHashTable *
NewVarHashTable(Namespace *nsPtr)
{
    VarHashTable *tablePtr = (VarHashTable *) Kiv_Alloc(sizeof(VarHashTable));

    KivInitVarHashTable(tablePtr, nsPtr);
    return tablePtr;
}

static void
FreeVarHashTable(VarHashTable *tablePtr)
{
    Kiv_DeleteHashTable(tablePtr);
    Kiv_Free((char *) tablePtr);
}

/* Holds and releases a variable of a hash table across code that may
 * unset it; compiled locals need no hold. */

static inline void
HoldVar(Var *varPtr)
{
    if (KivIsVarInHash(varPtr)) {
	VarHashRefCount(varPtr)++;
    }
}

static inline void
ReleaseVar(Var *varPtr)
{
    if (KivIsVarInHash(varPtr)) {
	VarHashRefCount(varPtr)--;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivCleanupVar --
 *
 *	Removes an undefined, untraced variable that nothing else holds
 *	from its table (frees it if its table is gone), and then its array
 *	likewise.
 *
 *----------------------------------------------------------------------
 */

static void
CleanupOneVar(Var *varPtr)
{
    if (!KivIsVarUndefined(varPtr) || !KivIsVarInHash(varPtr)
	    || KivIsVarTraced(varPtr)) {
	return;
    }
    if (varPtr->flags & VF_DEAD_HASH) {
	if (VarHashRefCount(varPtr) == 0) {
	    Kiv_Free((char *) varPtr);
	}
    } else if (VarHashRefCount(varPtr) == 1) {
	Kiv_DeleteHashEntry(&((VarInHash *) varPtr)->entry);
    }
}

void
KivCleanupVar(Var *varPtr, Var *arrayPtr)
{
    CleanupOneVar(varPtr);
    if (arrayPtr != NULL) {
	CleanupOneVar(arrayPtr);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivVarErrMsg / ObjVarErrMsg --
 *
 *	"can't %s \"%s%s%s%s\": %s" with the operation, the name (and
 *	"(index)"), and the reason. A missing name value of a compiled local
 *	is taken from the slot.
 *
 *----------------------------------------------------------------------
 */

void
KivVarErrMsg(Kiv_Interp *interp, const char *part1, const char *part2,
	const char *operation, const char *reason)
{
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("can't %s \"%s%s%s%s\": %s",
	    operation, part1, part2 ? "(" : "", part2 ? part2 : "",
	    part2 ? ")" : "", reason));
}

static void
ObjVarErrMsg(Kiv_Interp *interp, Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr,
	const char *operation, const char *reason, int index)
{
    if (part1Ptr == NULL) {
	part1Ptr = localName(((Interp *) interp)->varFrame, index);
    }
    KivVarErrMsg(interp, Kiv_GetString(part1Ptr),
	    part2Ptr ? Kiv_GetString(part2Ptr) : NULL, operation, reason);
}

/*
 *----------------------------------------------------------------------
 *
 * Namespace search for variables, through the namespace rules
 * (separators are runs of two or more colons).
 *
 *----------------------------------------------------------------------
 */

/*
 * Finds the namespace a qualified name lives in: the primary and the
 * alternative (global) one, and the simple name (after the last
 * separator; empty at a trailing separator). Both are NULL when the
 * qualifiers name no namespace.
 */

static void
GetNamespaceForVarName(Interp *iPtr, const char *name, Namespace *cxtNsPtr,
	int flags, Namespace **nsPtrPtr, Namespace **altNsPtrPtr,
	const char **simpleNamePtr)
{
    Namespace *dummyPtr;

    KivGetNamespaceForQualName((Kiv_Interp *) iPtr, name, cxtNsPtr,
	    flags & (KIV_GLOBAL_ONLY | KIV_NAMESPACE_ONLY), nsPtrPtr,
	    altNsPtrPtr, &dummyPtr, simpleNamePtr);
}

/* The simple name as a value: the name itself when it is unqualified. */
static Kiv_Obj *
SimpleNameObj(Kiv_Obj *namePtr, const char *simpleName)
{
    const char *name = Kiv_GetString(namePtr);

    return simpleName == name ? namePtr : Kiv_NewStringObj(simpleName, -1);
}

/* The namespace search: the primary namespace's table, then the
 * alternative one's. */
static Var *
FindNamespaceVar(Interp *iPtr, Kiv_Obj *namePtr, Namespace *cxtNsPtr,
	int flags)
{
    Namespace *nsPtr, *altNsPtr;
    const char *simpleName;

    GetNamespaceForVarName(iPtr, Kiv_GetString(namePtr), cxtNsPtr, flags,
	    &nsPtr, &altNsPtr, &simpleName);
    Namespace *search[2] = {nsPtr, altNsPtr};
    Var *varPtr = NULL;
    for (int i = 0; i < 2 && varPtr == NULL; i++) {
	if (search[i] != NULL) {
	    Kiv_Obj *simplePtr = SimpleNameObj(namePtr, simpleName);
	    Kiv_IncrRefCount(simplePtr);
	    varPtr = VarHashFindVar(&search[i]->varTable, simplePtr);
	    Kiv_DecrRefCount(simplePtr);
	}
    }
    return varPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivLookupSimpleVar --
 *
 *	Finds (or creates) a variable that is not an array element, relative
 *	to the current variable frame: a namespace variable for global-only
 *	or namespace-only lookups, outside procedures and for qualified
 *	names; otherwise a compiled local or a variable of the frame's local
 *	table. *indexPtr receives the compiled-local index, or -1. On failure
 *	*errMsgPtr receives the reason. Unless AVOID_RESOLVERS is given, the
 *	name resolvers are asked first.
 *
 *----------------------------------------------------------------------
 */

static Var *
LookupNamespaceVar(Interp *iPtr, Kiv_Obj *varNamePtr, Namespace *cxtNsPtr,
	int flags, int create, const char **errMsgPtr)
{
    const char *varName = Kiv_GetString(varNamePtr);
    bool lookGlobal = (flags & KIV_GLOBAL_ONLY) || cxtNsPtr == iPtr->globalNs
	    || (varName[0] == ':' && varName[1] == ':');

    if (lookGlobal) {
	flags = (flags | KIV_GLOBAL_ONLY) & ~KIV_NAMESPACE_ONLY;
	if (varName[0] != '\0' && memchr(varName, ':',
		(size_t) varNamePtr->length) == NULL) {
	    /*
	     * A plain name in the global namespace, the common case of
	     * code at the top level: its table directly.
	     */
	    VarHashTable *tablePtr = &iPtr->globalNs->varTable;
	    int isNew;
	    Var *varPtr = create ? KivVarHashCreateVar(tablePtr, varNamePtr,
		    &isNew) : VarHashFindVar(tablePtr, varNamePtr);
	    if (varPtr == NULL) {
		*errMsgPtr = noSuchVar;
	    }
	    return varPtr;
	}
    } else if (flags & AVOID_RESOLVERS) {
	flags |= KIV_NAMESPACE_ONLY;
    }
    Var *varPtr = FindNamespaceVar(iPtr, varNamePtr, cxtNsPtr, flags);
    if (varPtr != NULL) {
	return varPtr;
    }
    if (!create) {
	*errMsgPtr = noSuchVar;
	return NULL;
    }
    Namespace *varNsPtr, *dummyNsPtr;
    const char *tail;
    GetNamespaceForVarName(iPtr, varName, cxtNsPtr, flags | KIV_NAMESPACE_ONLY,
	    &varNsPtr, &dummyNsPtr, &tail);
    if (varNsPtr == NULL) {
	*errMsgPtr = badNamespace;
	return NULL;
    }
    if (*tail == '\0') {
	*errMsgPtr = missingName;
	return NULL;
    }
    int isNew;
    Kiv_Obj *tailPtr = SimpleNameObj(varNamePtr, tail);
    Kiv_IncrRefCount(tailPtr);
    varPtr = KivVarHashCreateVar(&varNsPtr->varTable, tailPtr, &isNew);
    Kiv_DecrRefCount(tailPtr);
    return varPtr;
}

static Var *
LookupFrameVar(CallFrame *framePtr, Kiv_Obj *varNamePtr, int create,
	const char **errMsgPtr, int *indexPtr)
{
    int nameLength;
    const char *varName = Kiv_GetStringFromObj(varNamePtr, &nameLength);

    for (int i = 0; i < framePtr->numCompiledLocals; i++) {
	Kiv_Obj *slotNamePtr = localName(framePtr, i);
	if (slotNamePtr != NULL && slotNamePtr->length == nameLength) {
	    const char *slotName = Kiv_GetString(slotNamePtr);
	    if (slotName[0] == varName[0]
		    && memcmp(slotName, varName, (size_t) nameLength) == 0) {
		*indexPtr = i;
		return &framePtr->compiledLocals[i];
	    }
	}
    }
    if (create) {
	int isNew;
	if (framePtr->varTable == NULL) {
	    framePtr->varTable = NewVarHashTable(NULL);
	}
	return KivVarHashCreateVar(framePtr->varTable, varNamePtr, &isNew);
    }
    Var *varPtr = framePtr->varTable
	    ? VarHashFindVar(framePtr->varTable, varNamePtr) : NULL;
    if (varPtr == NULL) {
	*errMsgPtr = noSuchVar;
    }
    return varPtr;
}

Var *
KivLookupSimpleVar(Kiv_Interp *interp, Kiv_Obj *varNamePtr, int flags,
	int create, const char **errMsgPtr, int *indexPtr)
{
    Interp *iPtr = (Interp *) interp;
    CallFrame *varFramePtr = iPtr->varFrame;
    Namespace *cxtNsPtr = (flags & KIV_GLOBAL_ONLY) ? iPtr->globalNs
	    : varFramePtr->ns;

    *indexPtr = -1;
    if (!(flags & AVOID_RESOLVERS) && (cxtNsPtr->varResProc != NULL
	    || iPtr->resolvers != NULL)) {
	Var *varPtr;
	int result = KivResolveVarName(iPtr, Kiv_GetString(varNamePtr),
		cxtNsPtr, flags, &varPtr);
	if (result == KIV_OK) {
	    return varPtr;
	}
	if (result != KIV_CONTINUE) {
	    *errMsgPtr = noSuchVar;
	    return NULL;
	}
    }
    if ((flags & SCOPE_FLAGS) || !(varFramePtr->frameFlags & FRAME_IS_PROC)
	    || strstr(Kiv_GetString(varNamePtr), "::") != NULL) {
	return LookupNamespaceVar(iPtr, varNamePtr, cxtNsPtr, flags, create,
		errMsgPtr);
    }
    return LookupFrameVar(varFramePtr, varNamePtr, create, errMsgPtr,
	    indexPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * KivLookupArrayElement --
 *
 *	Finds (or creates) an element of an array variable, making an
 *	undefined variable an empty array when asked to.
 *
 *----------------------------------------------------------------------
 */

Var *
KivLookupArrayElement(Kiv_Interp *interp, Kiv_Obj *arrayNamePtr,
	Kiv_Obj *elNamePtr, int flags, const char *msg, int createArray,
	int createElem, Var *arrayPtr, int index)
{
    Interp *iPtr = (Interp *) interp;
    int isNew;

    if (KivIsVarUndefined(arrayPtr) && !(arrayPtr->flags & VF_ARRAY_ELEMENT)) {
	const char *reason = NULL;
	if (!createArray) {
	    reason = noSuchVar;
	} else if (arrayPtr->flags & VF_DEAD_HASH) {
	    reason = danglingVar;
	}
	if (reason != NULL) {
	    if (flags & KIV_LEAVE_ERR_MSG) {
		ObjVarErrMsg(interp, arrayNamePtr, elNamePtr, msg, reason,
			index);
		Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "VARNAME",
			arrayNamePtr ? Kiv_GetString(arrayNamePtr) : NULL,
			(char *) NULL);
	    }
	    return NULL;
	}
	arrayPtr->flags = (arrayPtr->flags & ~VF_LINK) | VF_ARRAY;
	arrayPtr->value.tablePtr = NewVarHashTable(KivGetVarNsPtr(arrayPtr));
    } else if (!KivIsVarArray(arrayPtr)) {
	if (flags & KIV_LEAVE_ERR_MSG) {
	    ObjVarErrMsg(interp, arrayNamePtr, elNamePtr, msg, needArray,
		    index);
	    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "VARNAME",
		    arrayNamePtr ? Kiv_GetString(arrayNamePtr) : NULL,
		    (char *) NULL);
	}
	return NULL;
    }

    if (createElem) {
	Var *varPtr = KivVarHashCreateVar(arrayPtr->value.tablePtr, elNamePtr,
		&isNew);
	if (isNew) {
	    if (arrayPtr->flags & VF_SEARCH_ACTIVE) {
		DeleteSearches(iPtr, arrayPtr);
	    }
	    varPtr->flags |= VF_ARRAY_ELEMENT;
	}
	return varPtr;
    }
    Var *varPtr = VarHashFindVar(arrayPtr->value.tablePtr, elNamePtr);
    if (varPtr == NULL && (flags & KIV_LEAVE_ERR_MSG)) {
	ObjVarErrMsg(interp, arrayNamePtr, elNamePtr, msg, noSuchElement,
		index);
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "ELEMENT",
		Kiv_GetString(elNamePtr), (char *) NULL);
    }
    return varPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * KivObjLookupVarEx --
 *
 *	Finds the variable named by part1 and, when given, the element
 *	part2; a part1 of the form name(index) names an element itself. The
 *	outcome is cached on the name values, so that a compiled local is
 *	found again by index and an element name is split once. Links are
 *	followed to their target. *arrayPtrPtr receives the array of an
 *	element, or NULL.
 *
 *----------------------------------------------------------------------
 */

/* A cached compiled-local slot that is still valid in the current frame. */
static Var *
CachedLocal(Interp *iPtr, Kiv_Obj *part1Ptr, int flags)
{
    CallFrame *framePtr = iPtr->varFrame;
    int index = (int) part1Ptr->internalRep.ptrAndLongRep.value;
    Kiv_Obj *namePtr = (Kiv_Obj *) part1Ptr->internalRep.ptrAndLongRep.ptr;

    if (!(framePtr->frameFlags & FRAME_IS_PROC) || (flags & SCOPE_FLAGS)
	    || index >= framePtr->numCompiledLocals) {
	return NULL;
    }
    if (localName(framePtr, index) != (namePtr ? namePtr : part1Ptr)) {
	return NULL;
    }
    return &framePtr->compiledLocals[index];
}

/*
 * Splits name(index) into its parts (caching them on the value); returns
 * false for a name of another form.
 */

static bool
SplitElementName(Kiv_Obj *part1Ptr, Kiv_Obj **arrayNamePtrPtr,
	Kiv_Obj **elemPtrPtr)
{
    int length;
    const char *part1 = Kiv_GetStringFromObj(part1Ptr, &length);

    if (length == 0 || part1[length - 1] != ')') {
	return false;
    }
    const char *open = (const char *) memchr(part1, '(', (size_t) length);
    if (open == NULL) {
	return false;
    }
    Kiv_Obj *arrayNamePtr = Kiv_NewStringObj(part1, (int) (open - part1));
    Kiv_Obj *elemPtr = Kiv_NewStringObj(open + 1,
	    (int) (part1 + length - 1 - (open + 1)));
    SetParsedVarName(part1Ptr, arrayNamePtr, elemPtr);
    *arrayNamePtrPtr = arrayNamePtr;
    *elemPtrPtr = elemPtr;
    return true;
}

static void
LookupFailed(Kiv_Interp *interp, Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr,
	int flags, const char *msg, const char *reason, const char *code)
{
    if (flags & KIV_LEAVE_ERR_MSG) {
	ObjVarErrMsg(interp, part1Ptr, part2Ptr, msg, reason, -1);
	Kiv_SetErrorCode(interp, "KIV", code, "VARNAME", (char *) NULL);
    }
}

Var *
KivObjLookupVarEx(Kiv_Interp *interp, Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr,
	int flags, const char *msg, int createPart1, int createPart2,
	Var **arrayPtrPtr)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_Obj *origPart1Ptr = part1Ptr;
    Var *varPtr = NULL;

    *arrayPtrPtr = NULL;
    if (part1Ptr->typePtr == &parsedVarNameType
	    && part1Ptr->internalRep.twoPtrValue.ptr1 != NULL) {
	if (part2Ptr != NULL) {
	    LookupFailed(interp, part1Ptr, part2Ptr, flags, msg, noSuchVar,
		    "VALUE");
	    return NULL;
	}
	part2Ptr = (Kiv_Obj *) part1Ptr->internalRep.twoPtrValue.ptr2;
	part1Ptr = (Kiv_Obj *) part1Ptr->internalRep.twoPtrValue.ptr1;
    }
    if (part1Ptr->typePtr == &localVarNameType) {
	varPtr = CachedLocal(iPtr, part1Ptr, flags);
    } else if (part1Ptr->typePtr != &parsedVarNameType) {
	Kiv_Obj *arrayNamePtr, *elemPtr;
	if (SplitElementName(part1Ptr, &arrayNamePtr, &elemPtr)) {
	    if (part2Ptr != NULL) {
		LookupFailed(interp, origPart1Ptr, part2Ptr, flags, msg,
			needArray, "VALUE");
		return NULL;
	    }
	    part1Ptr = arrayNamePtr;
	    part2Ptr = elemPtr;
	}
    }

    if (varPtr == NULL) {
	const char *errMsg = NULL;
	int index;
	varPtr = KivLookupSimpleVar(interp, part1Ptr, flags, createPart1,
		&errMsg, &index);
	if (varPtr == NULL) {
	    if (flags & KIV_LEAVE_ERR_MSG) {
		ObjVarErrMsg(interp, part1Ptr, part2Ptr, msg, errMsg, -1);
		Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "VARNAME",
			Kiv_GetString(part1Ptr), (char *) NULL);
	    }
	    return NULL;
	}
	if (index >= 0) {
	    SetLocalVarName(part1Ptr, localName(iPtr->varFrame, index), index);
	} else if (part1Ptr->typePtr != &parsedVarNameType) {
	    SetParsedVarName(part1Ptr, NULL, NULL);
	}
    }

    while (KivIsVarLink(varPtr)) {
	varPtr = varPtr->value.linkPtr;
    }
    if (part2Ptr == NULL) {
	return varPtr;
    }
    *arrayPtrPtr = varPtr;
    return KivLookupArrayElement(interp, part1Ptr, part2Ptr, flags, msg,
	    createPart1, createPart2, varPtr, -1);
}

Var *
KivObjLookupVar(Kiv_Interp *interp, Kiv_Obj *part1Ptr, const char *part2,
	int flags, const char *msg, int createPart1, int createPart2,
	Var **arrayPtrPtr)
{
    Kiv_Obj *part2Ptr = NULL;

    if (part2 != NULL) {
	part2Ptr = Kiv_NewStringObj(part2, -1);
	Kiv_IncrRefCount(part2Ptr);
    }
    Var *varPtr = KivObjLookupVarEx(interp, part1Ptr, part2Ptr, flags, msg,
	    createPart1, createPart2, arrayPtrPtr);
    if (part2Ptr != NULL) {
	Kiv_DecrRefCount(part2Ptr);
    }
    return varPtr;
}

Var *
KivLookupVar(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags, const char *msg, int createPart1, int createPart2,
	Var **arrayPtrPtr)
{
    Kiv_Obj *part1Ptr = Kiv_NewStringObj(part1, -1);

    Kiv_IncrRefCount(part1Ptr);
    Var *varPtr = KivObjLookupVar(interp, part1Ptr, part2, flags, msg,
	    createPart1, createPart2, arrayPtrPtr);
    Kiv_DecrRefCount(part1Ptr);
    return varPtr;
}

/*
 *----------------------------------------------------------------------
 *
 * Variable trace dispatch. The trace records (VarTrace) are made and
 * removed by the trace subsystem; the lists live in the interpreter's
 * varTraces table, keyed by the variable.
 *
 *----------------------------------------------------------------------
 */

VarTrace *
KivVarTraceList(Interp *iPtr, Var *varPtr)
{
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(iPtr->varTraces, varPtr);

    return hPtr ? (VarTrace *) Kiv_GetHashValue(hPtr) : NULL;
}

static void
DisposeTraceResult(int flags, char *result)
{
    if (flags & KIV_TRACE_RESULT_DYNAMIC) {
	Kiv_Free(result);
    } else if (flags & KIV_TRACE_RESULT_OBJECT) {
	Kiv_DecrRefCount((Kiv_Obj *) result);
    }
}

/*
 * Calls the traces of one list that match the event; stops at the first
 * error, whose message and trace flags are left in *resultPtr and
 * *resultFlagsPtr (an unset trace's message is discarded).
 */

static int
CallTraceList(Interp *iPtr, ActiveVarTrace *activePtr, Var *varPtr,
	const char *part1, const char *part2, int flags,
	Kiv_InterpState *statePtr, char **resultPtr, int *resultFlagsPtr)
{
    Kiv_Interp *interp = (Kiv_Interp *) iPtr;

    activePtr->varPtr = varPtr;
    activePtr->nextTracePtr = KivVarTraceList(iPtr, varPtr);
    while (activePtr->nextTracePtr != NULL) {
	VarTrace *tracePtr = activePtr->nextTracePtr;
	activePtr->nextTracePtr = tracePtr->nextPtr;
	if (!(tracePtr->flags & flags)) {
	    continue;
	}
	Kiv_Preserve(tracePtr);
	if (*statePtr == NULL) {
	    *statePtr = Kiv_SaveInterpState(interp, KIV_OK);
	}
	int callFlags = flags;
	if (iPtr->flags & INTERP_DELETED) {
	    callFlags |= KIV_INTERP_DESTROYED;
	}
	char *result = tracePtr->traceProc(tracePtr->clientData, interp,
		part1, part2, callFlags);
	int resultFlags = tracePtr->flags;
	Kiv_Release(tracePtr);
	if (result != NULL) {
	    if (flags & KIV_TRACE_UNSETS) {
		DisposeTraceResult(resultFlags, result);
	    } else {
		*resultPtr = result;
		*resultFlagsPtr = resultFlags;
		return KIV_ERROR;
	    }
	}
    }
    return KIV_OK;
}

/* Turns a trace's error into the failure of the variable operation. */
static void
TraceErrorMessage(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags, char *result, int resultFlags)
{
    const char *verb = "set", *type = "write";

    if (flags & KIV_TRACE_ARRAY) {
	verb = "trace array";
	type = "array";
    } else if (flags & KIV_TRACE_READS) {
	verb = "read";
	type = "read";
    }
    Kiv_Obj *messagePtr = (resultFlags & KIV_TRACE_RESULT_OBJECT)
	    ? (Kiv_Obj *) result : Kiv_NewStringObj(result, -1);
    Kiv_IncrRefCount(messagePtr);
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_AddErrorInfo(interp, "");
    Kiv_AppendObjToErrorInfo(interp, Kiv_ObjPrintf(
	    "\n    (%s trace on \"%s%s%s%s\")", type, part1,
	    part2 ? "(" : "", part2 ? part2 : "", part2 ? ")" : ""));
    KivVarErrMsg(interp, part1, part2, verb, Kiv_GetString(messagePtr));
    Kiv_DecrRefCount(messagePtr);
    ((Interp *) interp)->flags &= ~ERROR_LOGGED;
}

/*
 *----------------------------------------------------------------------
 *
 * KivCallVarTraces --
 *
 *	Runs the traces of an array and of a variable for one event; the
 *	variable's own traces get KIV_TRACE_DESTROYED with an unset. Traces
 *	of a variable whose traces are running are not called again. The
 *	interpreter state is restored afterwards, so traces never change
 *	the result; an error fails the operation (with a message when
 *	leaveErrMsg is set).
 *
 *----------------------------------------------------------------------
 */

int
KivCallVarTraces(Interp *iPtr, Var *arrayPtr, Var *varPtr, const char *part1,
	const char *part2, int flags, int leaveErrMsg)
{
    Kiv_Interp *interp = (Kiv_Interp *) iPtr;
    Kiv_DString nameCopy;
    Kiv_InterpState state = NULL;
    ActiveVarTrace active;
    char *result = NULL;
    int resultFlags = 0, code = KIV_OK;

    if (varPtr->flags & VF_TRACE_ACTIVE) {
	return KIV_OK;
    }
    varPtr->flags |= VF_TRACE_ACTIVE;
    HoldVar(varPtr);
    if (arrayPtr != NULL) {
	HoldVar(arrayPtr);
    }

    Kiv_DStringInit(&nameCopy);
    size_t length = strlen(part1);
    if (part2 == NULL && length > 0 && part1[length - 1] == ')') {
	const char *open = strchr(part1, '(');
	if (open != NULL) {
	    Kiv_DStringAppend(&nameCopy, part1, (int) (length - 1));
	    char *copy = Kiv_DStringValue(&nameCopy);
	    copy[open - part1] = '\0';
	    part2 = copy + (open - part1) + 1;
	    part1 = copy;
	}
    }

    active.nextPtr = iPtr->activeVarTraces;
    iPtr->activeVarTraces = &active;
    Kiv_Preserve(iPtr);
    if (arrayPtr != NULL && !(arrayPtr->flags & VF_TRACE_ACTIVE)
	    && (arrayPtr->flags & flags & KIV_TRACE_EVENTS)) {
	code = CallTraceList(iPtr, &active, arrayPtr, part1, part2, flags,
		&state, &result, &resultFlags);
    }
    if (code == KIV_OK && (varPtr->flags & VF_ALL_TRACES)) {
	int varFlags = flags;
	if (varFlags & KIV_TRACE_UNSETS) {
	    varFlags |= KIV_TRACE_DESTROYED;
	}
	code = CallTraceList(iPtr, &active, varPtr, part1, part2, varFlags,
		&state, &result, &resultFlags);
    }

    if (code == KIV_ERROR) {
	if (leaveErrMsg) {
	    Kiv_DiscardInterpState(state);
	    TraceErrorMessage(interp, part1, part2, flags, result,
		    resultFlags);
	} else if (state != NULL) {
	    Kiv_RestoreInterpState(interp, state);
	}
	DisposeTraceResult(resultFlags, result);
    } else if (state != NULL) {
	Kiv_RestoreInterpState(interp, state);
    }

    if (arrayPtr != NULL) {
	ReleaseVar(arrayPtr);
    }
    Kiv_DStringFree(&nameCopy);
    varPtr->flags &= ~VF_TRACE_ACTIVE;
    ReleaseVar(varPtr);
    iPtr->activeVarTraces = active.nextPtr;
    Kiv_Release(iPtr);
    return code;
}

int
KivObjCallVarTraces(Interp *iPtr, Var *arrayPtr, Var *varPtr,
	Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int flags, int leaveErrMsg,
	int index)
{
    if (part1Ptr == NULL) {
	part1Ptr = localName(iPtr->varFrame, index);
    }
    return KivCallVarTraces(iPtr, arrayPtr, varPtr, Kiv_GetString(part1Ptr),
	    part2Ptr ? Kiv_GetString(part2Ptr) : NULL, flags, leaveErrMsg);
}

/*
 * Releases all trace records of a variable (freed once no call holds
 * them) and clears walks that point into them.
 */

static void
ReleaseTraces(Interp *iPtr, Var *varPtr)
{
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(iPtr->varTraces, varPtr);

    if (hPtr != NULL) {
	VarTrace *tracePtr = (VarTrace *) Kiv_GetHashValue(hPtr);
	while (tracePtr != NULL) {
	    VarTrace *nextPtr = tracePtr->nextPtr;
	    tracePtr->nextPtr = NULL;
	    Kiv_EventuallyFree(tracePtr, KIV_DYNAMIC);
	    tracePtr = nextPtr;
	}
	Kiv_DeleteHashEntry(hPtr);
    }
    for (ActiveVarTrace *activePtr = iPtr->activeVarTraces; activePtr;
	    activePtr = activePtr->nextPtr) {
	if (activePtr->varPtr == varPtr) {
	    activePtr->nextTracePtr = NULL;
	}
    }
    varPtr->flags &= ~VF_ALL_TRACES;
}

/* Moves a variable's trace list to another record (see UnsetVarStruct). */
static void
MoveTraces(Interp *iPtr, Var *fromPtr, Var *toPtr)
{
    int isNew;
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(iPtr->varTraces, fromPtr);
    ClientData listPtr = Kiv_GetHashValue(hPtr);

    Kiv_DeleteHashEntry(hPtr);
    hPtr = Kiv_CreateHashEntry(iPtr->varTraces, toPtr, &isNew);
    Kiv_SetHashValue(hPtr, listPtr);
    for (ActiveVarTrace *activePtr = iPtr->activeVarTraces; activePtr;
	    activePtr = activePtr->nextPtr) {
	if (activePtr->varPtr == fromPtr) {
	    activePtr->varPtr = toPtr;
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivPtrGetVar --
 *
 *	Reads a variable found by lookup, running read traces first.
 *
 *----------------------------------------------------------------------
 */

static inline bool
HasTraces(Var *varPtr, Var *arrayPtr, int vfFlag)
{
    return (varPtr->flags & vfFlag)
	    || (arrayPtr != NULL && (arrayPtr->flags & vfFlag));
}

Kiv_Obj *
KivPtrGetVar(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
	Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int flags, int index)
{
    Interp *iPtr = (Interp *) interp;

    if (HasTraces(varPtr, arrayPtr, VF_TRACED_READ)
	    && KivObjCallVarTraces(iPtr, arrayPtr, varPtr, part1Ptr, part2Ptr,
	    (flags & SCOPE_FLAGS) | KIV_TRACE_READS,
	    flags & KIV_LEAVE_ERR_MSG, index) != KIV_OK) {
	goto errorReturn;
    }
    if (KivIsVarScalar(varPtr) && varPtr->value.objPtr != NULL) {
	return varPtr->value.objPtr;
    }
    if (flags & KIV_LEAVE_ERR_MSG) {
	const char *reason = noSuchVar;
	if (KivIsVarUndefined(varPtr) && arrayPtr != NULL
		&& !KivIsVarUndefined(arrayPtr)) {
	    reason = noSuchElement;
	} else if (KivIsVarArray(varPtr)) {
	    reason = isArray;
	}
	ObjVarErrMsg(interp, part1Ptr, part2Ptr, "read", reason, index);
    }

  errorReturn:
    Kiv_SetErrorCode(interp, "KIV", "READ", "VARNAME", (char *) NULL);
    if (KivIsVarUndefined(varPtr)) {
	KivCleanupVar(varPtr, arrayPtr);
    }
    return NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * KivPtrSetVar --
 *
 *	Writes (or, with KIV_APPEND_VALUE and KIV_LIST_ELEMENT, appends to) a
 *	variable found by lookup, then runs write traces. Returns the value
 *	now in the variable (the shared empty value if a trace turned it
 *	into an array or unset it), or NULL on failure; a new value without
 *	holders is released then.
 *
 *----------------------------------------------------------------------
 */

/* Makes the variable's value unshared (or a new empty one) for changes. */
static Kiv_Obj *
UnsharedValue(Var *varPtr)
{
    Kiv_Obj *valuePtr = varPtr->value.objPtr;

    if (valuePtr == NULL) {
	valuePtr = Kiv_NewObj();
    } else if (Kiv_IsShared(valuePtr)) {
	Kiv_Obj *dupPtr = Kiv_DuplicateObj(valuePtr);
	Kiv_DecrRefCount(valuePtr);
	valuePtr = dupPtr;
    } else {
	return valuePtr;
    }
    Kiv_IncrRefCount(valuePtr);
    varPtr->value.objPtr = valuePtr;
    return valuePtr;
}

/*
 * Stores the new value (held by the caller) as the flags ask; fails only
 * for list appends to a value that is not a list.
 */
static int
StoreValue(Kiv_Interp *interp, Var *varPtr, Kiv_Obj *newValuePtr, int flags)
{
    Kiv_Obj *oldValuePtr = varPtr->value.objPtr;

    if (flags & KIV_LIST_ELEMENT) {
	if (!(flags & KIV_APPEND_VALUE) && oldValuePtr != NULL) {
	    varPtr->value.objPtr = NULL;
	    Kiv_DecrRefCount(oldValuePtr);
	}
	return Kiv_ListObjAppendElement(interp, UnsharedValue(varPtr),
		newValuePtr);
    }
    if ((flags & KIV_APPEND_VALUE) && oldValuePtr != NULL) {
	Kiv_AppendObjToObj(UnsharedValue(varPtr), newValuePtr);
	return KIV_OK;
    }
    if (newValuePtr != oldValuePtr) {
	varPtr->value.objPtr = newValuePtr;
	Kiv_IncrRefCount(newValuePtr);
	if (oldValuePtr != NULL) {
	    Kiv_DecrRefCount(oldValuePtr);
	}
    }
    return KIV_OK;
}

Kiv_Obj *
KivPtrSetVar(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
	Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, Kiv_Obj *newValuePtr, int flags,
	int index)
{
    Interp *iPtr = (Interp *) interp;
    bool leave = (flags & KIV_LEAVE_ERR_MSG) != 0;

    Kiv_IncrRefCount(newValuePtr);
    if (varPtr->flags & VF_DEAD_HASH) {
	if (leave) {
	    bool element = (varPtr->flags & VF_ARRAY_ELEMENT) != 0;
	    ObjVarErrMsg(interp, part1Ptr, part2Ptr, "set",
		    element ? danglingElement : danglingVar, index);
	    Kiv_SetErrorCode(interp, "KIV", "LOOKUP",
		    element ? "ELEMENT" : "VARNAME", (char *) NULL);
	}
	goto earlyError;
    }
    if (KivIsVarArray(varPtr)) {
	if (leave) {
	    ObjVarErrMsg(interp, part1Ptr, part2Ptr, "set", isArray, index);
	    Kiv_SetErrorCode(interp, "KIV", "WRITE", "ARRAY", (char *) NULL);
	}
	goto earlyError;
    }
    if ((flags & KIV_TRACE_READS) && HasTraces(varPtr, arrayPtr,
	    VF_TRACED_READ) && KivObjCallVarTraces(iPtr, arrayPtr, varPtr,
	    part1Ptr, part2Ptr, KIV_TRACE_READS, leave, index) != KIV_OK) {
	goto earlyError;
    }
    if (StoreValue(interp, varPtr, newValuePtr, flags) != KIV_OK) {
	goto earlyError;
    }
    Kiv_DecrRefCount(newValuePtr);
    if (HasTraces(varPtr, arrayPtr, VF_TRACED_WRITE)
	    && KivObjCallVarTraces(iPtr, arrayPtr, varPtr, part1Ptr, part2Ptr,
	    (flags & SCOPE_FLAGS) | KIV_TRACE_WRITES, leave, index)
	    != KIV_OK) {
	Kiv_SetErrorCode(interp, "KIV", "WRITE", "VARNAME", (char *) NULL);
	goto cleanup;
    }
    if (KivIsVarScalar(varPtr) && varPtr->value.objPtr != NULL) {
	return varPtr->value.objPtr;
    }
    if (KivIsVarUndefined(varPtr)) {
	/*
	 * A write trace unset the variable (or its whole array, leaving the
	 * element dead): nothing else holds it now.
	 */

	KivCleanupVar(varPtr, arrayPtr);
    }
    return iPtr->emptyValue;

  earlyError:
    Kiv_DecrRefCount(newValuePtr);
  cleanup:
    if (KivIsVarUndefined(varPtr)) {
	KivCleanupVar(varPtr, arrayPtr);
    }
    return NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * KivPtrIncrObjVar --
 *
 *	Adds an integer to a variable found by lookup; a missing variable
 *	counts as 0.
 *
 *----------------------------------------------------------------------
 */

/*
 * Adds an integer to an unshared integer value in place: in 64 bits while
 * the sum fits, else with big integers. A non-integer operand fails. Also
 * used by `dict incr`.
 */

int
KivIncrObj(Kiv_Interp *interp, Kiv_Obj *valuePtr, Kiv_Obj *incrPtr)
{
    ClientData ptr1, ptr2;
    int type1, type2;

    if (KivGetNumberFromObj(NULL, valuePtr, &ptr1, &type1) == KIV_OK
	    && type1 == KIV_NUMBER_INT) {
	Kiv_WideInt augend = *(Kiv_WideInt *) ptr1, sum;
	if (KivGetNumberFromObj(NULL, incrPtr, &ptr2, &type2) == KIV_OK
		&& type2 == KIV_NUMBER_INT && !__builtin_add_overflow(augend,
		*(Kiv_WideInt *) ptr2, &sum)) {
	    Kiv_SetWideIntObj(valuePtr, sum);
	    return KIV_OK;
	}
    }
    mp_int big1, big2;
    if (Kiv_GetBignumFromObj(interp, valuePtr, &big1) != KIV_OK) {
	return KIV_ERROR;
    }
    if (Kiv_GetBignumFromObj(interp, incrPtr, &big2) != KIV_OK) {
	mp_clear(&big1);
	return KIV_ERROR;
    }
    if (mp_add(&big1, &big2, &big1) != MP_OKAY) {
	Kiv_Panic("addition failure in incr");
    }
    mp_clear(&big2);
    Kiv_SetBignumObj(valuePtr, &big1);
    return KIV_OK;
}

Kiv_Obj *
KivPtrIncrObjVar(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
	Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, Kiv_Obj *incrPtr, int flags,
	int index)
{
    HoldVar(varPtr);
    Kiv_Obj *valuePtr = KivPtrGetVar(interp, varPtr, arrayPtr, part1Ptr,
	    part2Ptr, flags, index);
    ReleaseVar(varPtr);
    if (valuePtr == NULL) {
	valuePtr = Kiv_NewIntObj(0);
    } else if (Kiv_IsShared(valuePtr)) {
	valuePtr = Kiv_DuplicateObj(valuePtr);
    }
    if (KivIncrObj(interp, valuePtr, incrPtr) != KIV_OK) {
	if (valuePtr->refCount == 0) {
	    Kiv_IncrRefCount(valuePtr);
	    Kiv_DecrRefCount(valuePtr);
	}
	if (KivIsVarUndefined(varPtr)) {
	    KivCleanupVar(varPtr, arrayPtr);
	}
	return NULL;
    }
    return KivPtrSetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr,
	    valuePtr, flags, index);
}

Kiv_Obj *
KivIncrObjVar2(Kiv_Interp *interp, Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr,
	Kiv_Obj *incrPtr, int flags)
{
    Var *arrayPtr;
    Var *varPtr = KivObjLookupVarEx(interp, part1Ptr, part2Ptr, flags, "read",
	    1, 1, &arrayPtr);

    if (varPtr == NULL) {
	Kiv_AddErrorInfo(interp,
		"\n    (reading value of variable to increment)");
	return NULL;
    }
    return KivPtrIncrObjVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr,
	    incrPtr, flags, -1);
}

/*
 *----------------------------------------------------------------------
 *
 * Array searches: active `array startsearch` iterations, listed per
 * array variable in the interpreter's varSearches table.
 *
 *----------------------------------------------------------------------
 */

/*
 * ArraySearch --
 *
 *	One search of an array.
 */

struct ArraySearch {
    int id;				/* Its number among the array's. */
    Var *varPtr;			/* The array variable. */
    Kiv_HashSearch search;		/* Position in the element table. */
    Kiv_HashEntry *nextEntry;		/* Next entry to return, or NULL
					 * (take the next from search). */
    ArraySearch *nextPtr;		/* Next search of the same array. */
};

static void
DeleteSearches(Interp *iPtr, Var *arrayVarPtr)
{
    Kiv_HashEntry *hPtr = Kiv_FindHashEntry(iPtr->varSearches, arrayVarPtr);

    if (hPtr != NULL) {
	ArraySearch *searchPtr = (ArraySearch *) Kiv_GetHashValue(hPtr);
	while (searchPtr != NULL) {
	    ArraySearch *nextPtr = searchPtr->nextPtr;
	    Kiv_Free((char *) searchPtr);
	    searchPtr = nextPtr;
	}
	Kiv_DeleteHashEntry(hPtr);
    }
    arrayVarPtr->flags &= ~VF_SEARCH_ACTIVE;
}

/*
 *----------------------------------------------------------------------
 *
 * Unsetting: UnsetVarStruct, DeleteArray, KivPtrUnsetVar.
 *
 *----------------------------------------------------------------------
 */

/* Drops the `variable` declaration mark and its reference. */
static void
ClearNamespaceVar(Var *varPtr)
{
    if (varPtr->flags & VF_NAMESPACE_VAR) {
	varPtr->flags &= ~VF_NAMESPACE_VAR;
	VarHashRefCount(varPtr)--;
    }
}

/*
 * Deletes the elements of an array that is being unset: each element
 * loses its value and is marked dead before its unset traces run with the
 * array's name and the element's index.
 */

static void
DeleteArray(Interp *iPtr, Kiv_Obj *arrayNamePtr, Var *varPtr, int flags,
	int index)
{
    Kiv_HashSearch search;
    VarHashTable *tablePtr = varPtr->value.tablePtr;

    if (varPtr->flags & VF_SEARCH_ACTIVE) {
	DeleteSearches(iPtr, varPtr);
    }
    for (Var *elPtr = VarHashFirstVar(tablePtr, &search); elPtr != NULL;
	    elPtr = VarHashNextVar(&search)) {
	if (KivIsVarScalar(elPtr) && elPtr->value.objPtr != NULL) {
	    Kiv_Obj *objPtr = elPtr->value.objPtr;
	    elPtr->value.objPtr = NULL;
	    Kiv_DecrRefCount(objPtr);
	}
	elPtr->flags |= VF_DEAD_HASH;
	if (KivIsVarTraced(elPtr)) {
	    if (elPtr->flags & VF_TRACED_UNSET) {
		elPtr->flags &= ~VF_TRACE_ACTIVE;
		KivObjCallVarTraces(iPtr, NULL, elPtr, arrayNamePtr,
			VarHashGetKey(elPtr), flags, 0, index);
	    }
	    ReleaseTraces(iPtr, elPtr);
	}
	elPtr->flags &= ~(VF_ARRAY | VF_LINK);
	elPtr->value.objPtr = NULL;
	ClearNamespaceVar(elPtr);
    }
    FreeVarHashTable(tablePtr);
}

/*
 * Unsets one variable: it becomes undefined at once, its old contents
 * kept aside; unset traces run (errors ignored) and all its traces go;
 * then the old value, elements or link target are released.
 */

static void
UnsetVarStruct(Var *varPtr, Var *arrayPtr, Interp *iPtr, Kiv_Obj *part1Ptr,
	Kiv_Obj *part2Ptr, int flags, int index)
{
    Var dummyVar;
    bool traced = KivIsVarTraced(varPtr)
	    || (arrayPtr != NULL && (arrayPtr->flags & VF_TRACED_UNSET));

    if (arrayPtr != NULL && (arrayPtr->flags & VF_SEARCH_ACTIVE)) {
	DeleteSearches(iPtr, arrayPtr);
    } else if (varPtr->flags & VF_SEARCH_ACTIVE) {
	DeleteSearches(iPtr, varPtr);
    }

    dummyVar = *varPtr;
    dummyVar.flags &= ~(VF_IN_HASH | VF_SEARCH_ACTIVE);
    varPtr->flags &= ~(VF_ARRAY | VF_LINK);
    varPtr->value.objPtr = NULL;

    if (traced) {
	if (KivIsVarTraced(&dummyVar)) {
	    MoveTraces(iPtr, varPtr, &dummyVar);
	    varPtr->flags &= ~VF_ALL_TRACES;
	}
	if ((dummyVar.flags & VF_TRACED_UNSET) || (arrayPtr != NULL
		&& (arrayPtr->flags & VF_TRACED_UNSET))) {
	    dummyVar.flags &= ~VF_TRACE_ACTIVE;
	    KivObjCallVarTraces(iPtr, arrayPtr, &dummyVar, part1Ptr, part2Ptr,
		    (flags & SCOPE_FLAGS) | KIV_TRACE_UNSETS, 0, index);
	}
	if (KivIsVarTraced(&dummyVar)) {
	    ReleaseTraces(iPtr, &dummyVar);
	}
    }

    if (KivIsVarScalar(&dummyVar) && dummyVar.value.objPtr != NULL) {
	Kiv_DecrRefCount(dummyVar.value.objPtr);
    } else if (KivIsVarArray(&dummyVar)) {
	DeleteArray(iPtr, part1Ptr, &dummyVar,
		(flags & SCOPE_FLAGS) | KIV_TRACE_UNSETS, index);
    } else if (KivIsVarLink(&dummyVar)) {
	Var *linkPtr = dummyVar.value.linkPtr;
	if (KivIsVarInHash(linkPtr)) {
	    VarHashRefCount(linkPtr)--;
	    KivCleanupVar(linkPtr, NULL);
	}
    }
    if (KivIsVarInHash(varPtr)) {
	ClearNamespaceVar(varPtr);
    }
}

int
KivPtrUnsetVar(Kiv_Interp *interp, Var *varPtr, Var *arrayPtr,
	Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr, int flags, int index)
{
    Interp *iPtr = (Interp *) interp;
    int result = KivIsVarUndefined(varPtr) ? KIV_ERROR : KIV_OK;

    HoldVar(varPtr);
    if (arrayPtr != NULL) {
	HoldVar(arrayPtr);
    }
    UnsetVarStruct(varPtr, arrayPtr, iPtr, part1Ptr, part2Ptr, flags, index);
    if (result != KIV_OK && (flags & KIV_LEAVE_ERR_MSG)) {
	ObjVarErrMsg(interp, part1Ptr, part2Ptr, "unset",
		arrayPtr == NULL ? noSuchVar : noSuchElement, index);
	Kiv_SetErrorCode(interp, "KIV", "UNSET", "VARNAME", (char *) NULL);
    }
    if (arrayPtr != NULL) {
	ReleaseVar(arrayPtr);
    }
    ReleaseVar(varPtr);
    KivCleanupVar(varPtr, arrayPtr);
    return result;
}

int
KivObjUnsetVar2(Kiv_Interp *interp, Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr,
	int flags)
{
    Var *arrayPtr;
    Var *varPtr = KivObjLookupVarEx(interp, part1Ptr, part2Ptr, flags,
	    "unset", 0, 0, &arrayPtr);

    if (varPtr == NULL) {
	return KIV_ERROR;
    }
    return KivPtrUnsetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, flags,
	    -1);
}

/*
 *----------------------------------------------------------------------
 *
 * Deleting variable tables: KivDeleteVars, KivDeleteNamespaceVars,
 * KivDeleteCompiledLocalVars.
 *
 *----------------------------------------------------------------------
 */

void
KivDeleteVars(Interp *iPtr, VarHashTable *tablePtr)
{
    Kiv_Interp *interp = (Kiv_Interp *) iPtr;
    Kiv_HashSearch search;
    int flags = 0;

    if (tablePtr->nsPtr == iPtr->globalNs) {
	flags = KIV_GLOBAL_ONLY;
    } else if (tablePtr->nsPtr != NULL && iPtr->varFrame != NULL
	    && tablePtr->nsPtr == iPtr->varFrame->ns) {
	flags = KIV_NAMESPACE_ONLY;
    }
    for (Var *varPtr = VarHashFirstVar(tablePtr, &search); varPtr != NULL;
	    varPtr = VarHashFirstVar(tablePtr, &search)) {
	Kiv_Obj *namePtr = Kiv_NewObj();
	Kiv_IncrRefCount(namePtr);
	VarHashRefCount(varPtr)++;
	Kiv_GetVariableFullName(interp, (Kiv_Var) varPtr, namePtr);
	UnsetVarStruct(varPtr, NULL, iPtr, namePtr, NULL, flags, -1);

	/*
	 * An unset trace may have brought the variable back or traced it
	 * again: it is unset once more, so that the new traces learn of
	 * the destruction and can let go of their data, and then goes all
	 * the same, without traces.
	 */

	if (!KivIsVarUndefined(varPtr) || KivIsVarTraced(varPtr)) {
	    UnsetVarStruct(varPtr, NULL, iPtr, namePtr, NULL, flags, -1);
	}
	if (KivIsVarTraced(varPtr)) {
	    ReleaseTraces(iPtr, varPtr);
	}
	if (!KivIsVarUndefined(varPtr)) {
	    UnsetVarStruct(varPtr, NULL, iPtr, namePtr, NULL, flags, -1);
	}
	VarHashRefCount(varPtr)--;
	Kiv_DeleteHashEntry(&((VarInHash *) varPtr)->entry);
	Kiv_DecrRefCount(namePtr);
    }
    Kiv_DeleteHashTable(tablePtr);
}

void
KivDeleteNamespaceVars(Namespace *nsPtr)
{
    KivDeleteVars(nsPtr->interp, &nsPtr->varTable);
    KivInitVarHashTable(&nsPtr->varTable, nsPtr);
}

void
KivDeleteCompiledLocalVars(Interp *iPtr, CallFrame *framePtr)
{
    for (int i = KivDropPlainLocals(framePtr);
	    i < framePtr->numCompiledLocals; i++) {
	Var *varPtr = &framePtr->compiledLocals[i];
	if (varPtr->flags == 0) {
	    /* A plain scalar, the common case: only its value goes. */
	    if (varPtr->value.objPtr != NULL) {
		Kiv_DecrRefCount(varPtr->value.objPtr);
		varPtr->value.objPtr = NULL;
	    }
	} else if (!KivIsVarUndefined(varPtr) || KivIsVarTraced(varPtr)) {
	    UnsetVarStruct(varPtr, NULL, iPtr, localName(framePtr, i), NULL,
		    0, i);
	}
    }
    framePtr->numCompiledLocals = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * Access by name: Kiv_ObjGetVar2, Kiv_ObjSetVar2, Kiv_UnsetVar2 and
 * their string forms.
 *
 *----------------------------------------------------------------------
 */

#define SET_FLAGS (SCOPE_FLAGS | KIV_APPEND_VALUE | KIV_LIST_ELEMENT \
	| KIV_LEAVE_ERR_MSG)

extern "C" Kiv_Obj *
Kiv_ObjGetVar2(Kiv_Interp *interp, Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr,
	int flags)
{
    Var *arrayPtr;

    flags &= SCOPE_FLAGS | KIV_LEAVE_ERR_MSG;
    Var *varPtr = KivObjLookupVarEx(interp, part1Ptr, part2Ptr, flags, "read",
	    0, 1, &arrayPtr);
    if (varPtr == NULL) {
	return NULL;
    }
    return KivPtrGetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, flags,
	    -1);
}

extern "C" Kiv_Obj *
Kiv_ObjSetVar2(Kiv_Interp *interp, Kiv_Obj *part1Ptr, Kiv_Obj *part2Ptr,
	Kiv_Obj *newValuePtr, int flags)
{
    Var *arrayPtr;

    flags &= SET_FLAGS;
    Var *varPtr = KivObjLookupVarEx(interp, part1Ptr, part2Ptr, flags, "set",
	    1, 1, &arrayPtr);
    if (varPtr == NULL) {
	if (newValuePtr->refCount == 0) {
	    Kiv_IncrRefCount(newValuePtr);
	    Kiv_DecrRefCount(newValuePtr);
	}
	return NULL;
    }
    return KivPtrSetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr,
	    newValuePtr, flags, -1);
}

/* Runs an access with the names as (held) values. */
template <typename Access>
static auto
WithNameObjs(const char *part1, const char *part2, Access access)
{
    Kiv_Obj *part1Ptr = Kiv_NewStringObj(part1, -1);
    Kiv_Obj *part2Ptr = part2 ? Kiv_NewStringObj(part2, -1) : NULL;

    Kiv_IncrRefCount(part1Ptr);
    if (part2Ptr != NULL) {
	Kiv_IncrRefCount(part2Ptr);
    }
    auto result = access(part1Ptr, part2Ptr);
    Kiv_DecrRefCount(part1Ptr);
    if (part2Ptr != NULL) {
	Kiv_DecrRefCount(part2Ptr);
    }
    return result;
}

extern "C" Kiv_Obj *
Kiv_GetVar2Ex(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags)
{
    return WithNameObjs(part1, part2, [&](Kiv_Obj *p1, Kiv_Obj *p2) {
	return Kiv_ObjGetVar2(interp, p1, p2, flags);
    });
}

extern "C" Kiv_Obj *
Kiv_SetVar2Ex(Kiv_Interp *interp, const char *part1, const char *part2,
	Kiv_Obj *newValuePtr, int flags)
{
    return WithNameObjs(part1, part2, [&](Kiv_Obj *p1, Kiv_Obj *p2) {
	return Kiv_ObjSetVar2(interp, p1, p2, newValuePtr, flags);
    });
}

extern "C" const char *
Kiv_GetVar2(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags)
{
    Kiv_Obj *valuePtr = Kiv_GetVar2Ex(interp, part1, part2, flags);

    return valuePtr ? Kiv_GetString(valuePtr) : NULL;
}

extern "C" const char *
Kiv_GetVar(Kiv_Interp *interp, const char *varName, int flags)
{
    return Kiv_GetVar2(interp, varName, NULL, flags);
}

extern "C" const char *
Kiv_SetVar2(Kiv_Interp *interp, const char *part1, const char *part2,
	const char *newValue, int flags)
{
    Kiv_Obj *valuePtr = Kiv_SetVar2Ex(interp, part1, part2,
	    Kiv_NewStringObj(newValue, -1), flags);

    return valuePtr ? Kiv_GetString(valuePtr) : NULL;
}

extern "C" const char *
Kiv_SetVar(Kiv_Interp *interp, const char *varName, const char *newValue,
	int flags)
{
    return Kiv_SetVar2(interp, varName, NULL, newValue, flags);
}

extern "C" int
Kiv_UnsetVar2(Kiv_Interp *interp, const char *part1, const char *part2,
	int flags)
{
    return WithNameObjs(part1, part2, [&](Kiv_Obj *p1, Kiv_Obj *p2) {
	return KivObjUnsetVar2(interp, p1, p2,
		flags & (SCOPE_FLAGS | KIV_LEAVE_ERR_MSG));
    });
}

extern "C" int
Kiv_UnsetVar(Kiv_Interp *interp, const char *varName, int flags)
{
    return Kiv_UnsetVar2(interp, varName, NULL, flags);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetVariableFullName --
 *
 *	Appends a variable's name to a value: qualified by its namespace for
 *	a namespace variable, the key of a frame's local table, or the name
 *	of a compiled local of the current frame.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
Kiv_GetVariableFullName(Kiv_Interp *interp, Kiv_Var variable, Kiv_Obj *objPtr)
{
    Interp *iPtr = (Interp *) interp;
    Var *varPtr = (Var *) variable;

    if (varPtr == NULL) {
	return;
    }
    if (KivIsVarInHash(varPtr)) {
	if (varPtr->flags & VF_DEAD_HASH) {
	    return;
	}
	Namespace *nsPtr = KivGetVarNsPtr(varPtr);
	if (nsPtr != NULL) {
	    Kiv_AppendToObj(objPtr, nsPtr->fullName, -1);
	    if (nsPtr != iPtr->globalNs) {
		Kiv_AppendToObj(objPtr, "::", 2);
	    }
	}
	Kiv_AppendObjToObj(objPtr, VarHashGetKey(varPtr));
	return;
    }
    CallFrame *framePtr = iPtr->varFrame;
    long index = varPtr - framePtr->compiledLocals;
    if (framePtr->compiledLocals != NULL && index >= 0
	    && index < framePtr->numCompiledLocals) {
	Kiv_AppendObjToObj(objPtr, localName(framePtr, index));
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Links between variables: ObjMakeUpvar, KivPtrObjMakeUpvar, Kiv_UpVar2.
 *
 *----------------------------------------------------------------------
 */

static int
UpvarError(Kiv_Interp *interp, Kiv_Obj *messagePtr, const char *code)
{
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", "UPVAR", code, (char *) NULL);
    return KIV_ERROR;
}

int
KivPtrObjMakeUpvar(Kiv_Interp *interp, Var *otherPtr, Kiv_Obj *myNamePtr,
	int myFlags, int index)
{
    Interp *iPtr = (Interp *) interp;
    Var *varPtr;

    if (index >= 0) {
	varPtr = &iPtr->varFrame->compiledLocals[index];
	myNamePtr = localName(iPtr->varFrame, index);
    } else {
	int length;
	const char *myName = Kiv_GetStringFromObj(myNamePtr, &length);
	if (length > 0 && myName[length - 1] == ')'
		&& memchr(myName, '(', (size_t) length) != NULL) {
	    return UpvarError(interp, Kiv_ObjPrintf("bad variable name "
		    "\"%s\": upvar won't create a scalar variable that looks "
		    "like an array element", myName), "LOCAL_ELEMENT");
	}
	const char *errMsg;
	varPtr = KivLookupSimpleVar(interp, myNamePtr, myFlags | AVOID_RESOLVERS,
		1, &errMsg, &index);
	if (varPtr == NULL) {
	    ObjVarErrMsg(interp, myNamePtr, NULL, "create", errMsg, -1);
	    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "VARNAME", myName,
		    (char *) NULL);
	    return KIV_ERROR;
	}
    }
    const char *myName = Kiv_GetString(myNamePtr);
    if (varPtr == otherPtr) {
	return UpvarError(interp, Kiv_NewStringObj(
		"can't upvar from variable to itself", -1), "SELF");
    }
    if (KivIsVarTraced(varPtr)) {
	return UpvarError(interp, Kiv_ObjPrintf("variable \"%s\" has traces: "
		"can't use for upvar", myName), "TRACED");
    }
    if (!KivIsVarUndefined(varPtr)) {
	if (!KivIsVarLink(varPtr)) {
	    return UpvarError(interp, Kiv_ObjPrintf(
		    "variable \"%s\" already exists", myName), "EXISTS");
	}
	Var *linkPtr = varPtr->value.linkPtr;
	if (linkPtr == otherPtr) {
	    return KIV_OK;
	}
	if (KivIsVarInHash(linkPtr)) {
	    VarHashRefCount(linkPtr)--;
	    KivCleanupVar(linkPtr, NULL);
	}
    }
    varPtr->flags = (varPtr->flags & ~VF_ARRAY) | VF_LINK;
    varPtr->value.linkPtr = otherPtr;
    HoldVar(otherPtr);
    return KIV_OK;
}

int
KivPtrMakeUpvar(Kiv_Interp *interp, Var *otherPtr, const char *myName,
	int myFlags, int index)
{
    Kiv_Obj *myNamePtr = NULL;

    if (myName != NULL) {
	myNamePtr = Kiv_NewStringObj(myName, -1);
	Kiv_IncrRefCount(myNamePtr);
    }
    int result = KivPtrObjMakeUpvar(interp, otherPtr, myNamePtr, myFlags,
	    index);
    if (myNamePtr != NULL) {
	Kiv_DecrRefCount(myNamePtr);
    }
    return result;
}

/*
 * Links the local variable myName (or slot index) of the current frame to
 * the variable otherName(otherIndex) as seen from framePtr (the global
 * frame when NULL; namespace-only lookups use the current frame).
 */

static int
ObjMakeUpvar(Kiv_Interp *interp, CallFrame *framePtr, Kiv_Obj *otherP1Ptr,
	const char *otherP2, int otherFlags, Kiv_Obj *myNamePtr, int myFlags,
	int index)
{
    Interp *iPtr = (Interp *) interp;
    CallFrame *varFramePtr = iPtr->varFrame;
    Var *arrayPtr;

    if (framePtr == NULL) {
	framePtr = iPtr->rootFrame;
    }
    if (!(otherFlags & KIV_NAMESPACE_ONLY)) {
	iPtr->varFrame = framePtr;
    }
    Var *otherPtr = KivObjLookupVar(interp, otherP1Ptr, otherP2,
	    otherFlags | KIV_LEAVE_ERR_MSG, "access", 1, 1, &arrayPtr);
    iPtr->varFrame = varFramePtr;
    if (otherPtr == NULL) {
	return KIV_ERROR;
    }

    Var *holderPtr = arrayPtr != NULL ? arrayPtr : otherPtr;
    if (index < 0 && KivGetVarNsPtr(holderPtr) == NULL
	    && ((myFlags & SCOPE_FLAGS)
	    || !(varFramePtr->frameFlags & FRAME_IS_PROC)
	    || strstr(Kiv_GetString(myNamePtr), "::") != NULL)) {
	KivCleanupVar(otherPtr, arrayPtr);
	return UpvarError(interp, Kiv_ObjPrintf("bad variable name \"%s\": "
		"upvar won't create namespace variable that refers to "
		"procedure variable", Kiv_GetString(myNamePtr)), "INVERTED");
    }
    int result = KivPtrObjMakeUpvar(interp, otherPtr, myNamePtr, myFlags,
	    index);
    if (result != KIV_OK) {
	KivCleanupVar(otherPtr, arrayPtr);
    }
    return result;
}

extern "C" int
Kiv_UpVar2(Kiv_Interp *interp, const char *frameName, const char *part1,
	const char *part2, const char *localName, int flags)
{
    CallFrame *framePtr;

    if (KivGetFrame(interp, frameName, &framePtr) == -1) {
	return KIV_ERROR;
    }
    Kiv_Obj *part1Ptr = Kiv_NewStringObj(part1, -1);
    Kiv_Obj *localNamePtr = Kiv_NewStringObj(localName, -1);
    Kiv_IncrRefCount(part1Ptr);
    Kiv_IncrRefCount(localNamePtr);
    int result = ObjMakeUpvar(interp, framePtr, part1Ptr, part2, 0,
	    localNamePtr, flags, -1);
    Kiv_DecrRefCount(part1Ptr);
    Kiv_DecrRefCount(localNamePtr);
    return result;
}

extern "C" int
Kiv_UpVar(Kiv_Interp *interp, const char *frameName, const char *varName,
	const char *localName, int flags)
{
    return Kiv_UpVar2(interp, frameName, varName, NULL, localName, flags);
}

/*
 *----------------------------------------------------------------------
 *
 * The variable commands: set, unset, append, lappend, incr, global,
 * variable, upvar.
 *
 *----------------------------------------------------------------------
 */

int
Kiv_SetObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr;

    if (objc == 2) {
	valuePtr = Kiv_ObjGetVar2(interp, objv[1], NULL, KIV_LEAVE_ERR_MSG);
    } else if (objc == 3) {
	valuePtr = Kiv_ObjSetVar2(interp, objv[1], NULL, objv[2],
		KIV_LEAVE_ERR_MSG);
    } else {
	Kiv_WrongNumArgs(interp, 1, objv, "varName ?newValue?");
	return KIV_ERROR;
    }
    if (valuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}

int
Kiv_UnsetObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    int flags = KIV_LEAVE_ERR_MSG, i = 1;

    if (i < objc && strcmp(Kiv_GetString(objv[i]), "-nocomplain") == 0) {
	flags = 0;
	i++;
	if (i < objc && strcmp(Kiv_GetString(objv[i]), "--") == 0) {
	    i++;
	}
    } else if (i < objc && strcmp(Kiv_GetString(objv[i]), "--") == 0) {
	i++;
    }
    for (; i < objc; i++) {
	if (KivObjUnsetVar2(interp, objv[i], NULL, flags) != KIV_OK
		&& flags != 0) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

int
Kiv_AppendObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Kiv_Obj *valuePtr = NULL;
    Var *arrayPtr;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "varName ?value ...?");
	return KIV_ERROR;
    }
    if (objc == 2) {
	valuePtr = Kiv_ObjGetVar2(interp, objv[1], NULL, KIV_LEAVE_ERR_MSG);
	if (valuePtr == NULL) {
	    return KIV_ERROR;
	}
    } else {
	Var *varPtr = KivObjLookupVarEx(interp, objv[1], NULL,
		KIV_LEAVE_ERR_MSG, "set", 1, 1, &arrayPtr);
	if (varPtr == NULL) {
	    return KIV_ERROR;
	}

	/*
	 * A trace that unsets the variable or makes it an array ends the
	 * loop: the variable is not touched again then.
	 */

	for (int i = 2; i < objc; i++) {
	    valuePtr = KivPtrSetVar(interp, varPtr, arrayPtr, objv[1], NULL,
		    objv[i], KIV_APPEND_VALUE | KIV_LEAVE_ERR_MSG, -1);
	    if (valuePtr == NULL
		    || valuePtr == ((Interp *) interp)->emptyValue) {
		return KIV_ERROR;
	    }
	}
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}

int
Kiv_LappendObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Var *arrayPtr;
    int length;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "varName ?value ...?");
	return KIV_ERROR;
    }
    if (objc == 2) {
	Kiv_Obj *valuePtr = Kiv_ObjGetVar2(interp, objv[1], NULL, 0);
	if (valuePtr == NULL) {
	    valuePtr = Kiv_ObjSetVar2(interp, objv[1], NULL, Kiv_NewObj(),
		    KIV_LEAVE_ERR_MSG);
	    if (valuePtr == NULL) {
		return KIV_ERROR;
	    }
	} else if (Kiv_ListObjLength(interp, valuePtr, &length) != KIV_OK) {
	    return KIV_ERROR;
	}
	Kiv_SetObjResult(interp, valuePtr);
	return KIV_OK;
    }

    Var *varPtr = KivObjLookupVarEx(interp, objv[1], NULL, KIV_LEAVE_ERR_MSG,
	    "set", 1, 1, &arrayPtr);
    if (varPtr == NULL) {
	return KIV_ERROR;
    }
    HoldVar(varPtr);
    Kiv_Obj *listPtr = KivPtrGetVar(interp, varPtr, arrayPtr, objv[1], NULL,
	    KIV_LEAVE_ERR_MSG, -1);
    ReleaseVar(varPtr);
    if (listPtr == NULL) {
	listPtr = Kiv_NewObj();
    } else if (Kiv_IsShared(listPtr)) {
	listPtr = Kiv_DuplicateObj(listPtr);
    }
    int result = Kiv_ListObjLength(interp, listPtr, &length);
    if (result == KIV_OK) {
	result = Kiv_ListObjReplace(interp, listPtr, length, 0, objc - 2,
		objv + 2);
    }
    if (result != KIV_OK) {
	if (listPtr->refCount == 0) {
	    Kiv_IncrRefCount(listPtr);
	    Kiv_DecrRefCount(listPtr);
	}
	if (KivIsVarUndefined(varPtr)) {
	    KivCleanupVar(varPtr, arrayPtr);
	}
	return KIV_ERROR;
    }
    Kiv_Obj *valuePtr = KivPtrSetVar(interp, varPtr, arrayPtr, objv[1], NULL,
	    listPtr, KIV_LEAVE_ERR_MSG, -1);
    if (valuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}

int
Kiv_IncrObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "varName ?increment?");
	return KIV_ERROR;
    }
    Kiv_Obj *incrPtr = objc == 3 ? objv[2] : Kiv_NewIntObj(1);
    Kiv_IncrRefCount(incrPtr);
    Kiv_Obj *valuePtr = KivIncrObjVar2(interp, objv[1], NULL, incrPtr,
	    KIV_LEAVE_ERR_MSG);
    Kiv_DecrRefCount(incrPtr);
    if (valuePtr == NULL) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, valuePtr);
    return KIV_OK;
}

/*
 * The simple name of a qualified variable name: the text after the last
 * run of two or more colons (the whole name without one).
 */

static Kiv_Obj *
TailOfName(Kiv_Obj *namePtr)
{
    const char *name = Kiv_GetString(namePtr);
    const char *tail = name;

    for (const char *p = name; *p != '\0'; p++) {
	if (p[0] == ':' && p[1] == ':') {
	    while (*p == ':') {
		p++;
	    }
	    tail = p;
	    p--;
	}
    }
    return tail == name ? namePtr : Kiv_NewStringObj(tail, -1);
}

/* Links a local named after the tail of namePtr to namePtr as found by
 * the lookup flags. */
static int
LinkToTail(Kiv_Interp *interp, Kiv_Obj *namePtr, int otherFlags)
{
    Kiv_Obj *tailPtr = TailOfName(namePtr);

    Kiv_IncrRefCount(tailPtr);
    int result = ObjMakeUpvar(interp, NULL, namePtr, NULL, otherFlags,
	    tailPtr, 0, -1);
    Kiv_DecrRefCount(tailPtr);
    return result;
}

int
Kiv_GlobalObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (!(((Interp *) interp)->varFrame->frameFlags & FRAME_IS_PROC)) {
	return KIV_OK;
    }
    for (int i = 1; i < objc; i++) {
	if (LinkToTail(interp, objv[i], KIV_GLOBAL_ONLY) != KIV_OK) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

int
Kiv_VariableObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    Var *arrayPtr;

    if (objc < 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "?name value...? name ?value?");
	return KIV_ERROR;
    }
    for (int i = 1; i < objc; i += 2) {
	Kiv_Obj *namePtr = objv[i];
	Var *varPtr = KivObjLookupVarEx(interp, namePtr, NULL,
		KIV_NAMESPACE_ONLY | KIV_LEAVE_ERR_MSG, "define", 1, 0,
		&arrayPtr);
	if (arrayPtr != NULL) {
	    KivCleanupVar(varPtr ? varPtr : arrayPtr, varPtr ? arrayPtr : NULL);
	    ObjVarErrMsg(interp, namePtr, NULL, "define", isArrayElement, -1);
	    Kiv_SetErrorCode(interp, "KIV", "UPVAR", "LOCAL_ELEMENT",
		    (char *) NULL);
	    return KIV_ERROR;
	}
	if (varPtr == NULL) {
	    return KIV_ERROR;
	}
	if (!(varPtr->flags & VF_NAMESPACE_VAR)) {
	    varPtr->flags |= VF_NAMESPACE_VAR;
	    VarHashRefCount(varPtr)++;
	}
	if (i + 1 < objc && KivPtrSetVar(interp, varPtr, arrayPtr, namePtr,
		NULL, objv[i + 1], KIV_NAMESPACE_ONLY | KIV_LEAVE_ERR_MSG, -1)
		== NULL) {
	    return KIV_ERROR;
	}
	if ((iPtr->varFrame->frameFlags & FRAME_IS_PROC)
		&& LinkToTail(interp, namePtr, KIV_NAMESPACE_ONLY) != KIV_OK) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;
}

int
Kiv_UpvarObjCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    CallFrame *framePtr;

    if (objc < 3) {
	goto usage;
    }
    if (objc % 2 == 0) {
	int isLevel = KivObjGetFrame(interp, objv[1], &framePtr);
	if (isLevel == -1) {
	    return KIV_ERROR;
	}
	if (isLevel == 0) {
	    Kiv_SetObjResult(interp, Kiv_ObjPrintf("bad level \"%s\"",
		    Kiv_GetString(objv[1])));
	    Kiv_SetErrorCode(interp, "KIV", "VALUE", "LEVEL", (char *) NULL);
	    return KIV_ERROR;
	}
	objc--;
	objv++;
    } else if (KivObjGetFrame(interp, NULL, &framePtr) == -1) {
	return KIV_ERROR;
    }
    for (int i = 1; i + 1 < objc; i += 2) {
	if (ObjMakeUpvar(interp, framePtr, objv[i], NULL, 0, objv[i + 1], 0,
		-1) != KIV_OK) {
	    return KIV_ERROR;
	}
    }
    return KIV_OK;

  usage:
    Kiv_WrongNumArgs(interp, 1, objv,
	    "?level? otherVar localVar ?otherVar localVar ...?");
    return KIV_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * The `array` subcommands.
 *
 *----------------------------------------------------------------------
 */

/*
 * Looks an array up without creating it, running its array traces
 * first. *varPtrPtr may be NULL (no such variable); *isArrayPtr tells
 * whether it is an array.
 */

static int
LocateArray(Kiv_Interp *interp, Kiv_Obj *namePtr, Var **varPtrPtr,
	bool *isArrayPtr)
{
    Var *arrayPtr;
    Var *varPtr = KivObjLookupVarEx(interp, namePtr, NULL, 0, NULL, 0, 0,
	    &arrayPtr);

    if (varPtr != NULL && (varPtr->flags & VF_TRACED_ARRAY)
	    && (KivIsVarArray(varPtr) || KivIsVarUndefined(varPtr))
	    && KivObjCallVarTraces((Interp *) interp, arrayPtr, varPtr,
	    namePtr, NULL, SCOPE_FLAGS | KIV_TRACE_ARRAY, 1, -1) != KIV_OK) {
	return KIV_ERROR;
    }
    *varPtrPtr = varPtr;
    *isArrayPtr = varPtr != NULL && arrayPtr == NULL && KivIsVarArray(varPtr);
    return KIV_OK;
}

static int
NotArrayError(Kiv_Interp *interp, Kiv_Obj *namePtr)
{
    const char *name = Kiv_GetString(namePtr);

    Kiv_SetObjResult(interp, Kiv_ObjPrintf("\"%s\" isn't an array", name));
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "ARRAY", name, (char *) NULL);
    return KIV_ERROR;
}

static bool
HasGlobChars(const char *pattern)
{
    return strpbrk(pattern, "*[?\\") != NULL;
}

/*
 * Passes each defined element matching a pattern (all with NULL) to visit;
 * a pattern without glob characters is looked up directly.
 */

template <typename Visit>
static void
EachMatchingElement(Var *varPtr, Kiv_Obj *patternPtr, Visit visit)
{
    Kiv_HashSearch search;

    if (patternPtr != NULL && !HasGlobChars(Kiv_GetString(patternPtr))) {
	Var *elPtr = VarHashFindVar(varPtr->value.tablePtr, patternPtr);
	if (elPtr != NULL && !KivIsVarUndefined(elPtr)) {
	    visit(elPtr);
	}
	return;
    }
    const char *pattern = patternPtr ? Kiv_GetString(patternPtr) : NULL;
    for (Var *elPtr = VarHashFirstVar(varPtr->value.tablePtr, &search);
	    elPtr != NULL; elPtr = VarHashNextVar(&search)) {
	if (!KivIsVarUndefined(elPtr) && (pattern == NULL
		|| Kiv_StringMatch(Kiv_GetString(VarHashGetKey(elPtr)),
		pattern))) {
	    visit(elPtr);
	}
    }
}

/* The names of the defined elements matching a pattern, as a list. */
static Kiv_Obj *
ElementNames(Var *varPtr, Kiv_Obj *patternPtr)
{
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);

    EachMatchingElement(varPtr, patternPtr, [listPtr](Var *elPtr) {
	Kiv_ListObjAppendElement(NULL, listPtr, VarHashGetKey(elPtr));
    });
    return listPtr;
}

/*
 * The names and values of the elements matching a pattern, read straight
 * from the element records in one walk: a list of pairs (the names are
 * distinct, so it is the dictionary `array get` returns). NULL when the
 * array or one of those elements has read traces: a trace script must
 * find every name collected before any value is read.
 */

static Kiv_Obj *
UntracedElementPairs(Var *varPtr, Kiv_Obj *patternPtr)
{
    if (varPtr->flags & VF_TRACED_READ) {
	return NULL;
    }
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    bool traced = false;
    EachMatchingElement(varPtr, patternPtr, [listPtr, &traced](Var *elPtr) {
	traced = traced || (elPtr->flags & VF_TRACED_READ);
	if (!traced) {
	    Kiv_ListObjAppendElement(NULL, listPtr, VarHashGetKey(elPtr));
	    Kiv_ListObjAppendElement(NULL, listPtr, elPtr->value.objPtr);
	}
    });
    if (traced) {
	Kiv_IncrRefCount(listPtr);
	Kiv_DecrRefCount(listPtr);
	return NULL;
    }
    return listPtr;
}

static int
ArrayExistsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Var *varPtr;
    bool isArray;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "arrayName");
	return KIV_ERROR;
    }
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != KIV_OK) {
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewBooleanObj(isArray));
    return KIV_OK;
}

static int
ArrayGetCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Var *varPtr;
    bool isArray;
    int result = KIV_OK;

    if (objc != 2 && objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "arrayName ?pattern?");
	return KIV_ERROR;
    }
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != KIV_OK) {
	return KIV_ERROR;
    }
    if (!isArray) {
	return KIV_OK;
    }
    Kiv_Obj *patternPtr = (objc == 3) ? objv[2] : NULL;
    Kiv_Obj *pairsPtr = UntracedElementPairs(varPtr, patternPtr);
    if (pairsPtr != NULL) {
	Kiv_SetObjResult(interp, pairsPtr);
	return KIV_OK;
    }

    /*
     * The names come first, the values are read afterwards (with their
     * traces): an element that vanished meanwhile is skipped, but the
     * command fails if the variable stopped being an array.
     */

    HoldVar(varPtr);
    Kiv_Obj *namesPtr = ElementNames(varPtr, patternPtr);
    Kiv_IncrRefCount(namesPtr);
    Kiv_Obj *dictPtr = Kiv_NewDictObj();
    Kiv_IncrRefCount(dictPtr);
    Kiv_Obj **names;
    int count;
    Kiv_ListObjGetElements(NULL, namesPtr, &count, &names);
    for (int i = 0; i < count; i++) {
	Kiv_Obj *valuePtr = Kiv_ObjGetVar2(interp, objv[1], names[i],
		KIV_LEAVE_ERR_MSG);
	if (valuePtr == NULL) {
	    if (KivIsVarArray(varPtr)) {
		continue;
	    }
	    result = KIV_ERROR;
	    break;
	}
	Kiv_DictObjPut(NULL, dictPtr, names[i], valuePtr);
    }
    ReleaseVar(varPtr);
    KivCleanupVar(varPtr, NULL);
    if (result == KIV_OK) {
	Kiv_SetObjResult(interp, dictPtr);
    }
    Kiv_DecrRefCount(dictPtr);
    Kiv_DecrRefCount(namesPtr);
    return result;
}

static int
ArrayNamesCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    static const char *const modes[] = {"-exact", "-glob", "-regexp", NULL};
    enum { MODE_EXACT, MODE_GLOB, MODE_REGEXP };
    Var *varPtr;
    bool isArray;
    int mode = MODE_GLOB;
    Kiv_HashSearch search;

    if (objc < 2 || objc > 4) {
	Kiv_WrongNumArgs(interp, 1, objv, "arrayName ?mode? ?pattern?");
	return KIV_ERROR;
    }
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != KIV_OK) {
	return KIV_ERROR;
    }
    if (objc == 4 && Kiv_GetIndexFromObj(interp, objv[2], modes, "option", 0,
	    &mode) != KIV_OK) {
	return KIV_ERROR;
    }
    if (!isArray) {
	return KIV_OK;
    }
    Kiv_Obj *patternPtr = objc > 2 ? objv[objc - 1] : NULL;
    if (mode == MODE_GLOB || patternPtr == NULL) {
	Kiv_SetObjResult(interp, ElementNames(varPtr, patternPtr));
	return KIV_OK;
    }
    Kiv_Obj *listPtr = Kiv_NewListObj(0, NULL);
    Kiv_IncrRefCount(listPtr);
    for (Var *elPtr = VarHashFirstVar(varPtr->value.tablePtr, &search);
	    elPtr != NULL; elPtr = VarHashNextVar(&search)) {
	Kiv_Obj *namePtr = VarHashGetKey(elPtr);
	if (KivIsVarUndefined(elPtr)) {
	    continue;
	}
	int matched = 0;
	if (mode == MODE_EXACT) {
	    matched = strcmp(Kiv_GetString(namePtr),
		    Kiv_GetString(patternPtr)) == 0;
	} else {
	    matched = Kiv_RegExpMatchObj(interp, namePtr, patternPtr);
	    if (matched < 0) {
		Kiv_DecrRefCount(listPtr);
		return KIV_ERROR;
	    }
	}
	if (matched) {
	    Kiv_ListObjAppendElement(NULL, listPtr, namePtr);
	}
    }
    Kiv_SetObjResult(interp, listPtr);
    Kiv_DecrRefCount(listPtr);
    return KIV_OK;
}

static int
ArraySizeCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Var *varPtr;
    bool isArray;
    int size = 0;
    Kiv_HashSearch search;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "arrayName");
	return KIV_ERROR;
    }
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != KIV_OK) {
	return KIV_ERROR;
    }
    if (isArray) {
	for (Var *elPtr = VarHashFirstVar(varPtr->value.tablePtr, &search);
		elPtr != NULL; elPtr = VarHashNextVar(&search)) {
	    size += !KivIsVarUndefined(elPtr);
	}
    }
    Kiv_SetObjResult(interp, Kiv_NewIntObj(size));
    return KIV_OK;
}

static int
ArrayStatisticsCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Var *varPtr;
    bool isArray;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "arrayName");
	return KIV_ERROR;
    }
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != KIV_OK) {
	return KIV_ERROR;
    }
    if (!isArray) {
	return NotArrayError(interp, objv[1]);
    }
    char *stats = Kiv_HashStats(varPtr->value.tablePtr);
    if (stats == NULL) {
	Kiv_SetObjResult(interp, Kiv_NewStringObj(
		"error reading array statistics", -1));
	return KIV_ERROR;
    }
    Kiv_SetObjResult(interp, Kiv_NewStringObj(stats, -1));
    Kiv_Free(stats);
    return KIV_OK;
}

static int
ArrayUnsetCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Var *varPtr;
    bool isArray;

    if (objc != 2 && objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "arrayName ?pattern?");
	return KIV_ERROR;
    }
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != KIV_OK) {
	return KIV_ERROR;
    }
    if (!isArray) {
	return KIV_OK;
    }
    if (objc == 2) {
	KivObjUnsetVar2(interp, objv[1], NULL, 0);
	return KIV_OK;
    }

    /*
     * The matching names are collected first and each element is looked
     * up again before it is unset, so that unset traces may change the
     * array freely.
     */

    HoldVar(varPtr);
    Kiv_Obj *namesPtr = ElementNames(varPtr, objv[2]);
    Kiv_IncrRefCount(namesPtr);
    Kiv_Obj **names;
    int count;
    Kiv_ListObjGetElements(NULL, namesPtr, &count, &names);
    for (int i = 0; i < count && KivIsVarArray(varPtr); i++) {
	Var *elPtr = VarHashFindVar(varPtr->value.tablePtr, names[i]);
	if (elPtr != NULL && !KivIsVarUndefined(elPtr)) {
	    KivPtrUnsetVar(interp, elPtr, varPtr, objv[1], names[i], 0, -1);
	}
    }
    Kiv_DecrRefCount(namesPtr);
    ReleaseVar(varPtr);
    KivCleanupVar(varPtr, NULL);
    return KIV_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * KivArraySet --
 *
 *	`array set`: writes each pair of a dictionary or an even-length
 *	list as an element; with nothing to write, makes sure the variable
 *	is an array.
 *
 *----------------------------------------------------------------------
 */

static int
SetElement(Kiv_Interp *interp, Kiv_Obj *arrayNamePtr, Var *varPtr,
	Kiv_Obj *keyPtr, Kiv_Obj *valuePtr)
{
    Var *elPtr = KivLookupArrayElement(interp, arrayNamePtr, keyPtr,
	    KIV_LEAVE_ERR_MSG, "set", 1, 1, varPtr, -1);

    if (elPtr == NULL || KivPtrSetVar(interp, elPtr, varPtr, arrayNamePtr,
	    keyPtr, valuePtr, KIV_LEAVE_ERR_MSG, -1) == NULL) {
	return KIV_ERROR;
    }
    return KIV_OK;
}

static int
SetElements(Kiv_Interp *interp, Kiv_Obj *arrayNamePtr, Var *varPtr,
	Kiv_Obj *elemsPtr)
{
    int result = KIV_OK;

    if (elemsPtr->typePtr == &kivDictType) {
	Kiv_DictSearch search;
	Kiv_Obj *keyPtr, *valuePtr;
	int done;
	if (Kiv_DictObjFirst(interp, elemsPtr, &search, &keyPtr, &valuePtr,
		&done) != KIV_OK) {
	    return KIV_ERROR;
	}
	for (; !done && result == KIV_OK; Kiv_DictObjNext(&search, &keyPtr,
		&valuePtr, &done)) {
	    result = SetElement(interp, arrayNamePtr, varPtr, keyPtr,
		    valuePtr);
	}
	Kiv_DictObjDone(&search);
	return result;
    }
    Kiv_Obj *copyPtr = KivListObjCopy(NULL, elemsPtr);
    Kiv_Obj **elems;
    int count;
    Kiv_IncrRefCount(copyPtr);
    Kiv_ListObjGetElements(NULL, copyPtr, &count, &elems);
    for (int i = 0; i < count && result == KIV_OK; i += 2) {
	result = SetElement(interp, arrayNamePtr, varPtr, elems[i],
		elems[i + 1]);
    }
    Kiv_DecrRefCount(copyPtr);
    return result;
}

int
KivArraySet(Kiv_Interp *interp, Kiv_Obj *arrayNameObj, Kiv_Obj *arrayElemObj)
{
    Var *arrayPtr;
    int count;

    Var *varPtr = KivObjLookupVarEx(interp, arrayNameObj, NULL,
	    KIV_LEAVE_ERR_MSG, "set", 1, 1, &arrayPtr);
    if (varPtr == NULL) {
	return KIV_ERROR;
    }
    if (arrayPtr != NULL) {
	KivCleanupVar(varPtr, arrayPtr);
	ObjVarErrMsg(interp, arrayNameObj, NULL, "set", needArray, -1);
	Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "VARNAME",
		Kiv_GetString(arrayNameObj), (char *) NULL);
	return KIV_ERROR;
    }
    if (arrayElemObj->typePtr != &kivDictType) {
	if (Kiv_ListObjLength(interp, arrayElemObj, &count) != KIV_OK) {
	    KivCleanupVar(varPtr, NULL);
	    return KIV_ERROR;
	}
	if (count & 1) {
	    KivCleanupVar(varPtr, NULL);
	    Kiv_SetObjResult(interp, Kiv_NewStringObj(
		    "list must have an even number of elements", -1));
	    Kiv_SetErrorCode(interp, "KIV", "ARGUMENT", "FORMAT",
		    (char *) NULL);
	    return KIV_ERROR;
	}
    } else if (Kiv_DictObjSize(interp, arrayElemObj, &count) != KIV_OK) {
	return KIV_ERROR;
    }
    if (count > 0) {
	HoldVar(varPtr);
	int result = SetElements(interp, arrayNameObj, varPtr, arrayElemObj);
	ReleaseVar(varPtr);
	KivCleanupVar(varPtr, NULL);
	return result;
    }
    if (KivIsVarUndefined(varPtr)) {
	varPtr->flags |= VF_ARRAY;
	varPtr->value.tablePtr = NewVarHashTable(KivGetVarNsPtr(varPtr));
    } else if (!KivIsVarArray(varPtr)) {
	ObjVarErrMsg(interp, arrayNameObj, NULL, "array set", needArray, -1);
	Kiv_SetErrorCode(interp, "KIV", "WRITE", "ARRAY", (char *) NULL);
	return KIV_ERROR;
    }
    return KIV_OK;
}

static int
ArraySetCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "arrayName list");
	return KIV_ERROR;
    }
    return KivArraySet(interp, objv[1], objv[2]);
}

/*
 * Array searches: `array startsearch`, `anymore`, `nextelement` and
 * `donesearch`.
 */

static int
ArrayStartSearchCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    Interp *iPtr = (Interp *) interp;
    Var *varPtr;
    bool isArray;
    int isNew;

    if (objc != 2) {
	Kiv_WrongNumArgs(interp, 1, objv, "arrayName");
	return KIV_ERROR;
    }
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != KIV_OK) {
	return KIV_ERROR;
    }
    if (!isArray) {
	return NotArrayError(interp, objv[1]);
    }
    ArraySearch *searchPtr = (ArraySearch *) Kiv_Alloc(sizeof(ArraySearch));
    Kiv_HashEntry *hPtr = Kiv_CreateHashEntry(iPtr->varSearches, varPtr,
	    &isNew);
    if (isNew) {
	searchPtr->id = 1;
	searchPtr->nextPtr = NULL;
	varPtr->flags |= VF_SEARCH_ACTIVE;
    } else {
	searchPtr->nextPtr = (ArraySearch *) Kiv_GetHashValue(hPtr);
	searchPtr->id = searchPtr->nextPtr->id + 1;
    }
    searchPtr->varPtr = varPtr;
    searchPtr->nextEntry = Kiv_FirstHashEntry(varPtr->value.tablePtr,
	    &searchPtr->search);
    Kiv_SetHashValue(hPtr, searchPtr);
    Kiv_SetObjResult(interp, Kiv_ObjPrintf("s-%d-%s", searchPtr->id,
	    Kiv_GetString(objv[1])));
    return KIV_OK;
}

static int
SearchError(Kiv_Interp *interp, Kiv_Obj *messagePtr)
{
    Kiv_SetObjResult(interp, messagePtr);
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "ARRAYSEARCH", (char *) NULL);
    return KIV_ERROR;
}

/*
 * Finds the search named by "s-<id>-<name>" on the array, or fails; the
 * previous search of the list goes to *prevPtrPtr (NULL for the head).
 */

static ArraySearch *
ParseSearchId(Kiv_Interp *interp, Var *varPtr, Kiv_Obj *varNamePtr,
	Kiv_Obj *handlePtr, ArraySearch **prevPtrPtr)
{
    Interp *iPtr = (Interp *) interp;
    const char *handle = Kiv_GetString(handlePtr);
    char *end;

    if (strncmp(handle, "s-", 2) != 0 || !isdigit((unsigned char) handle[2])) {
	goto badId;
    }
    {
	long id = strtol(handle + 2, &end, 10);
	if (*end != '-') {
	    goto badId;
	}
	if (strcmp(end + 1, Kiv_GetString(varNamePtr)) != 0) {
	    SearchError(interp, Kiv_ObjPrintf("search identifier \"%s\" "
		    "isn't for variable \"%s\"", handle,
		    Kiv_GetString(varNamePtr)));
	    return NULL;
	}
	Kiv_HashEntry *hPtr = (varPtr->flags & VF_SEARCH_ACTIVE)
		? Kiv_FindHashEntry(iPtr->varSearches, varPtr) : NULL;
	ArraySearch *prevPtr = NULL;
	for (ArraySearch *searchPtr = hPtr ? (ArraySearch *)
		Kiv_GetHashValue(hPtr) : NULL; searchPtr != NULL;
		prevPtr = searchPtr, searchPtr = searchPtr->nextPtr) {
	    if (searchPtr->id == id) {
		*prevPtrPtr = prevPtr;
		return searchPtr;
	    }
	}
	SearchError(interp, Kiv_ObjPrintf("couldn't find search \"%s\"",
		handle));
	return NULL;
    }

  badId:
    SearchError(interp, Kiv_ObjPrintf("illegal search identifier \"%s\"",
	    handle));
    return NULL;
}

enum SearchStep { ANYMORE, NEXTELEMENT, DONESEARCH };

static int
ArraySearchCmd(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	SearchStep which)
{
    Interp *iPtr = (Interp *) interp;
    Var *varPtr;
    bool isArray;
    ArraySearch *prevPtr;

    if (objc != 3) {
	Kiv_WrongNumArgs(interp, 1, objv, "arrayName searchId");
	return KIV_ERROR;
    }
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != KIV_OK) {
	return KIV_ERROR;
    }
    if (!isArray) {
	return NotArrayError(interp, objv[1]);
    }
    ArraySearch *searchPtr = ParseSearchId(interp, varPtr, objv[1], objv[2],
	    &prevPtr);
    if (searchPtr == NULL) {
	return KIV_ERROR;
    }
    if (which == DONESEARCH) {
	Kiv_HashEntry *hPtr = Kiv_FindHashEntry(iPtr->varSearches, varPtr);
	if (prevPtr != NULL) {
	    prevPtr->nextPtr = searchPtr->nextPtr;
	} else if (searchPtr->nextPtr != NULL) {
	    Kiv_SetHashValue(hPtr, searchPtr->nextPtr);
	} else {
	    varPtr->flags &= ~VF_SEARCH_ACTIVE;
	    Kiv_DeleteHashEntry(hPtr);
	}
	Kiv_Free((char *) searchPtr);
	return KIV_OK;
    }

    /* Skip to the next entry whose element is defined. */
    for (;;) {
	Kiv_HashEntry *hPtr = searchPtr->nextEntry;
	if (hPtr == NULL) {
	    hPtr = Kiv_NextHashEntry(&searchPtr->search);
	    if (hPtr == NULL) {
		if (which == ANYMORE) {
		    Kiv_SetObjResult(interp, Kiv_NewBooleanObj(0));
		}
		return KIV_OK;
	    }
	    searchPtr->nextEntry = hPtr;
	}
	Var *elPtr = &VarOfEntry(hPtr)->var;
	if (!KivIsVarUndefined(elPtr)) {
	    if (which == ANYMORE) {
		Kiv_SetObjResult(interp, Kiv_NewBooleanObj(1));
	    } else {
		searchPtr->nextEntry = NULL;
		Kiv_SetObjResult(interp, VarHashGetKey(elPtr));
	    }
	    return KIV_OK;
	}
	searchPtr->nextEntry = NULL;
    }
}

static int
ArrayAnyMoreCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return ArraySearchCmd(interp, objc, objv, ANYMORE);
}

static int
ArrayNextElementCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return ArraySearchCmd(interp, objc, objv, NEXTELEMENT);
}

static int
ArrayDoneSearchCmd(ClientData, Kiv_Interp *interp, int objc,
	Kiv_Obj *const objv[])
{
    return ArraySearchCmd(interp, objc, objv, DONESEARCH);
}

/* The subcommands of the `array` ensemble. */
static const EnsembleImplMap arrayImplMap[] = {
    {"anymore",		ArrayAnyMoreCmd,	KivCompileBasic2ArgCmd, NULL, NULL},
    {"donesearch",	ArrayDoneSearchCmd,	KivCompileBasic2ArgCmd, NULL, NULL},
    {"exists",		ArrayExistsCmd,		KivCompileArrayExistsCmd, NULL, NULL},
    {"get",		ArrayGetCmd,		KivCompileBasic1Or2ArgCmd, NULL, NULL},
    {"names",		ArrayNamesCmd,		KivCompileBasic1To3ArgCmd, NULL, NULL},
    {"nextelement",	ArrayNextElementCmd,	KivCompileBasic2ArgCmd, NULL, NULL},
    {"set",		ArraySetCmd,		KivCompileArraySetCmd, NULL, NULL},
    {"size",		ArraySizeCmd,		KivCompileBasic1ArgCmd, NULL, NULL},
    {"startsearch",	ArrayStartSearchCmd,	KivCompileBasic1ArgCmd, NULL, NULL},
    {"statistics",	ArrayStatisticsCmd,	KivCompileBasic1ArgCmd, NULL, NULL},
    {"unset",		ArrayUnsetCmd,		KivCompileArrayUnsetCmd, NULL, NULL},
    {NULL,		NULL,			NULL, NULL, NULL}
};

/*
 *----------------------------------------------------------------------
 *
 * Links to variables of the host program (Kiv_LinkVar): a global
 * variable whose traces keep it and a native variable in step.
 *
 *----------------------------------------------------------------------
 */

/*
 * LinkRecord --
 *
 *	One link. Legal flags: 0, LINK_READ_ONLY, LINK_BEING_UPDATED, or
 *	both.
 */

#define LINK_READ_ONLY		1
#define LINK_BEING_UPDATED	2

/* Room for the last native value seen, of any link type. */
union LinkValue {
    Kiv_WideInt w;
    double d;
    long l;
};

struct LinkRecord {
    Kiv_Interp *interp;			/* The interpreter of the variable. */
    Kiv_Obj *varName;			/* The global variable's name (held). */
    char *addr;				/* The native variable. */
    int type;				/* KIV_LINK_* without READ_ONLY. */
    LinkValue lastValue;		/* The native value last seen. */
    int flags;				/* LINK_* bits. */
};

static char *LinkTraceProc(ClientData clientData, Kiv_Interp *interp,
	const char *name1, const char *name2, int flags);

#define LINK_TRACES \
    (KIV_GLOBAL_ONLY | KIV_TRACE_READS | KIV_TRACE_WRITES | KIV_TRACE_UNSETS)

static Kiv_Obj *
NewUnsignedObj(Kiv_WideUInt value)
{
    if (value <= (Kiv_WideUInt) INT64_MAX) {
	return Kiv_NewWideIntObj((Kiv_WideInt) value);
    }
    mp_int big;
    if (mp_init_u64(&big, value) != MP_OKAY) {
	Kiv_Panic("initialization failure in linked variable");
    }
    return Kiv_NewBignumObj(&big);
}

/* Bytes of a native variable of a type; 0 for strings and bad types. */
static size_t
NativeSize(int type)
{
    switch (type) {
    case KIV_LINK_INT:
    case KIV_LINK_BOOLEAN:
	return sizeof(int);
    case KIV_LINK_WIDE_INT:
    case KIV_LINK_WIDE_UINT:
	return sizeof(Kiv_WideInt);
    case KIV_LINK_DOUBLE:
	return sizeof(double);
    case KIV_LINK_CHAR:
    case KIV_LINK_UCHAR:
	return sizeof(char);
    case KIV_LINK_SHORT:
    case KIV_LINK_USHORT:
	return sizeof(short);
    case KIV_LINK_UINT:
	return sizeof(unsigned int);
    case KIV_LINK_LONG:
    case KIV_LINK_ULONG:
	return sizeof(long);
    case KIV_LINK_FLOAT:
	return sizeof(float);
    default:
	return 0;
    }
}

/* Remembers the native value as the last one seen. */
static void
SaveNative(LinkRecord *linkPtr)
{
    memcpy(&linkPtr->lastValue, linkPtr->addr, NativeSize(linkPtr->type));
}

/* Whether the native variable changed since it was last seen (strings
 * always count as changed). */
static bool
NativeChanged(LinkRecord *linkPtr)
{
    size_t size = NativeSize(linkPtr->type);

    return size == 0 || memcmp(&linkPtr->lastValue, linkPtr->addr, size) != 0;
}

/* The native variable's value, remembered as the last one seen. */
static Kiv_Obj *
ObjValue(LinkRecord *linkPtr)
{
    char *addr = linkPtr->addr;

    SaveNative(linkPtr);
    switch (linkPtr->type) {
    case KIV_LINK_INT:
	return Kiv_NewIntObj(*(int *) addr);
    case KIV_LINK_WIDE_INT:
	return Kiv_NewWideIntObj(*(Kiv_WideInt *) addr);
    case KIV_LINK_DOUBLE:
	return Kiv_NewDoubleObj(*(double *) addr);
    case KIV_LINK_BOOLEAN:
	return Kiv_NewBooleanObj(*(int *) addr != 0);
    case KIV_LINK_CHAR:
	return Kiv_NewIntObj(*(signed char *) addr);
    case KIV_LINK_UCHAR:
	return Kiv_NewIntObj(*(unsigned char *) addr);
    case KIV_LINK_SHORT:
	return Kiv_NewIntObj(*(short *) addr);
    case KIV_LINK_USHORT:
	return Kiv_NewIntObj(*(unsigned short *) addr);
    case KIV_LINK_UINT:
	return Kiv_NewWideIntObj((Kiv_WideInt) *(unsigned int *) addr);
    case KIV_LINK_LONG:
	return Kiv_NewWideIntObj((Kiv_WideInt) *(long *) addr);
    case KIV_LINK_ULONG:
	return NewUnsignedObj(*(unsigned long *) addr);
    case KIV_LINK_WIDE_UINT:
	return NewUnsignedObj(*(Kiv_WideUInt *) addr);
    case KIV_LINK_FLOAT:
	return Kiv_NewDoubleObj(*(float *) addr);
    case KIV_LINK_STRING: {
	const char *p = *(char **) addr;
	return Kiv_NewStringObj(p ? p : "NULL", -1);
    }
    default:
	return Kiv_NewStringObj("??", 2);
    }
}

/* An integer value in [min, max], as a 64-bit integer. */
static bool
GetRangedInt(Kiv_Obj *valuePtr, Kiv_WideInt min, Kiv_WideInt max,
	Kiv_WideInt *resultPtr)
{
    return Kiv_GetWideIntFromObj(NULL, valuePtr, resultPtr) == KIV_OK
	    && *resultPtr >= min && *resultPtr <= max;
}

static bool
GetUnsignedWide(Kiv_Obj *valuePtr, Kiv_WideUInt *resultPtr)
{
    mp_int big;

    if (Kiv_GetBignumFromObj(NULL, valuePtr, &big) != KIV_OK) {
	return false;
    }
    bool fits = !mp_isneg(&big) && mp_count_bits(&big) <= 64;
    if (fits) {
	*resultPtr = mp_get_mag_u64(&big);
    }
    mp_clear(&big);
    return fits;
}

static void
StoreLinkedString(LinkRecord *linkPtr, Kiv_Obj *valuePtr)
{
    int length;
    const char *value = Kiv_GetStringFromObj(valuePtr, &length);
    char **bufferPtr = (char **) linkPtr->addr;

    *bufferPtr = Kiv_Realloc(*bufferPtr, (unsigned) length + 1);
    memcpy(*bufferPtr, value, (size_t) length + 1);
}

/*
 * Converts a value by the link's type into the native variable; returns
 * NULL or the type's message.
 */

static const char *
StoreLinkValue(LinkRecord *linkPtr, Kiv_Obj *valuePtr)
{
    char *addr = linkPtr->addr;
    Kiv_WideInt w;
    double d;
    int i;

    switch (linkPtr->type) {
    case KIV_LINK_INT:
	if (Kiv_GetIntFromObj(NULL, valuePtr, &i) != KIV_OK) {
	    return "variable must have integer value";
	}
	*(int *) addr = i;
	break;
    case KIV_LINK_WIDE_INT:
	if (Kiv_GetWideIntFromObj(NULL, valuePtr, &w) != KIV_OK) {
	    return "variable must have integer value";
	}
	*(Kiv_WideInt *) addr = w;
	break;
    case KIV_LINK_DOUBLE:
	if (Kiv_GetDoubleFromObj(NULL, valuePtr, &d) != KIV_OK) {
	    return "variable must have real value";
	}
	*(double *) addr = d;
	break;
    case KIV_LINK_BOOLEAN:
	if (Kiv_GetBooleanFromObj(NULL, valuePtr, &i) != KIV_OK) {
	    return "variable must have boolean value";
	}
	*(int *) addr = i;
	break;
    case KIV_LINK_CHAR:
	if (!GetRangedInt(valuePtr, SCHAR_MIN, SCHAR_MAX, &w)) {
	    return "variable must have char value";
	}
	*(char *) addr = (char) w;
	break;
    case KIV_LINK_UCHAR:
	if (!GetRangedInt(valuePtr, 0, UCHAR_MAX, &w)) {
	    return "variable must have unsigned char value";
	}
	*(unsigned char *) addr = (unsigned char) w;
	break;
    case KIV_LINK_SHORT:
	if (!GetRangedInt(valuePtr, SHRT_MIN, SHRT_MAX, &w)) {
	    return "variable must have short value";
	}
	*(short *) addr = (short) w;
	break;
    case KIV_LINK_USHORT:
	if (!GetRangedInt(valuePtr, 0, USHRT_MAX, &w)) {
	    return "variable must have unsigned short value";
	}
	*(unsigned short *) addr = (unsigned short) w;
	break;
    case KIV_LINK_UINT:
	if (!GetRangedInt(valuePtr, 0, UINT_MAX, &w)) {
	    return "variable must have unsigned int value";
	}
	*(unsigned int *) addr = (unsigned int) w;
	break;
    case KIV_LINK_LONG:
	if (Kiv_GetWideIntFromObj(NULL, valuePtr, &w) != KIV_OK) {
	    return "variable must have long value";
	}
	*(long *) addr = (long) w;
	break;
    case KIV_LINK_ULONG:
	if (!GetRangedInt(valuePtr, 0, INT64_MAX, &w)) {
	    return "variable must have unsigned long value";
	}
	*(unsigned long *) addr = (unsigned long) w;
	break;
    case KIV_LINK_WIDE_UINT: {
	Kiv_WideUInt uw;
	if (!GetUnsignedWide(valuePtr, &uw)) {
	    return "variable must have unsigned wide int value";
	}
	*(Kiv_WideUInt *) addr = uw;
	break;
    }
    case KIV_LINK_FLOAT:
	if (Kiv_GetDoubleFromObj(NULL, valuePtr, &d) != KIV_OK
		|| !(fabs(d) <= FLT_MAX)) {
	    return "variable must have float value";
	}
	*(float *) addr = (float) d;
	break;
    case KIV_LINK_STRING:
	StoreLinkedString(linkPtr, valuePtr);
	break;
    default:
	return "internal error: bad linked variable type";
    }
    return NULL;
}

static void
RefreshFromNative(LinkRecord *linkPtr)
{
    Kiv_ObjSetVar2(linkPtr->interp, linkPtr->varName, NULL, ObjValue(linkPtr),
	    KIV_GLOBAL_ONLY);
}

static void
FreeLinkRecord(LinkRecord *linkPtr)
{
    Kiv_DecrRefCount(linkPtr->varName);
    Kiv_Free((char *) linkPtr);
}

static char *
LinkTraceProc(ClientData clientData, Kiv_Interp *interp, const char *,
	const char *, int flags)
{
    LinkRecord *linkPtr = (LinkRecord *) clientData;

    if (flags & KIV_TRACE_UNSETS) {
	if ((flags & KIV_INTERP_DESTROYED) || Kiv_InterpDeleted(interp)) {
	    FreeLinkRecord(linkPtr);
	} else if (flags & KIV_TRACE_DESTROYED) {
	    RefreshFromNative(linkPtr);
	    Kiv_TraceVar2(interp, Kiv_GetString(linkPtr->varName), NULL,
		    LINK_TRACES, LinkTraceProc, linkPtr);
	}
	return NULL;
    }
    if (linkPtr->flags & LINK_BEING_UPDATED) {
	return NULL;
    }
    if (flags & KIV_TRACE_READS) {
	if (NativeChanged(linkPtr)) {
	    RefreshFromNative(linkPtr);
	}
	return NULL;
    }
    if (linkPtr->flags & LINK_READ_ONLY) {
	RefreshFromNative(linkPtr);
	return (char *) "linked variable is read-only";
    }
    Kiv_Obj *valuePtr = Kiv_ObjGetVar2(interp, linkPtr->varName, NULL,
	    KIV_GLOBAL_ONLY);
    if (valuePtr == NULL) {
	return (char *) "internal error: linked variable couldn't be read";
    }
    const char *message = StoreLinkValue(linkPtr, valuePtr);
    if (message != NULL) {
	RefreshFromNative(linkPtr);
	return (char *) message;
    }
    SaveNative(linkPtr);
    return NULL;
}

static LinkRecord *
FindLink(Kiv_Interp *interp, const char *varName)
{
    return (LinkRecord *) Kiv_VarTraceInfo(interp, varName, KIV_GLOBAL_ONLY,
	    LinkTraceProc, NULL);
}

extern "C" int
Kiv_LinkVar(Kiv_Interp *interp, const char *varName, char *addr, int type)
{
    if (FindLink(interp, varName) != NULL) {
	Kiv_SetObjResult(interp, Kiv_ObjPrintf(
		"variable '%s' is already linked", varName));
	return KIV_ERROR;
    }
    LinkRecord *linkPtr = (LinkRecord *) Kiv_Alloc(sizeof(LinkRecord));
    linkPtr->interp = interp;
    linkPtr->varName = Kiv_NewStringObj(varName, -1);
    Kiv_IncrRefCount(linkPtr->varName);
    linkPtr->addr = addr;
    linkPtr->type = type & ~KIV_LINK_READ_ONLY;
    linkPtr->flags = (type & KIV_LINK_READ_ONLY) ? LINK_READ_ONLY : 0;
    if (Kiv_ObjSetVar2(interp, linkPtr->varName, NULL, ObjValue(linkPtr),
	    KIV_GLOBAL_ONLY | KIV_LEAVE_ERR_MSG) == NULL
	    || Kiv_TraceVar2(interp, varName, NULL, LINK_TRACES,
	    LinkTraceProc, linkPtr) != KIV_OK) {
	FreeLinkRecord(linkPtr);
	return KIV_ERROR;
    }
    return KIV_OK;
}

extern "C" void
Kiv_UnlinkVar(Kiv_Interp *interp, const char *varName)
{
    LinkRecord *linkPtr = FindLink(interp, varName);

    if (linkPtr != NULL) {
	Kiv_UntraceVar2(interp, varName, NULL, LINK_TRACES, LinkTraceProc,
		linkPtr);
	FreeLinkRecord(linkPtr);
    }
}

extern "C" void
Kiv_UpdateLinkedVar(Kiv_Interp *interp, const char *varName)
{
    LinkRecord *linkPtr = FindLink(interp, varName);

    if (linkPtr == NULL) {
	return;
    }
    int savedFlag = linkPtr->flags & LINK_BEING_UPDATED;
    linkPtr->flags |= LINK_BEING_UPDATED;
    RefreshFromNative(linkPtr);
    if (FindLink(interp, varName) == linkPtr) {
	linkPtr->flags = (linkPtr->flags & ~LINK_BEING_UPDATED) | savedFlag;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * The global errorInfo and errorCode variables.
 *
 *	Interim: these read and unset traces belong with the result
 *	machinery, which installs them when the global namespace is
 *	created; until then the variable subsystem installs them. A read
 *	while the interpreter's error fields must be copied stores the field
 *	into the variable (or makes an undefined variable empty when the
 *	field is absent); unsetting the variable puts the trace back.
 *
 *----------------------------------------------------------------------
 */

static void TraceErrorVar(Kiv_Interp *interp, bool isCode);

static char *
ErrorVarTrace(ClientData clientData, Kiv_Interp *interp, const char *,
	const char *, int flags)
{
    Interp *iPtr = (Interp *) interp;
    bool isCode = clientData != NULL;
    Kiv_Obj *namePtr = isCode ? iPtr->errorCodeVarName
	    : iPtr->errorInfoVarName;

    if ((flags & KIV_INTERP_DESTROYED) || (iPtr->flags & INTERP_DELETED)) {
	return NULL;
    }
    if (flags & KIV_TRACE_UNSETS) {
	if (flags & KIV_TRACE_DESTROYED) {
	    TraceErrorVar(interp, isCode);
	}
	return NULL;
    }
    if (!(iPtr->flags & ERROR_LEGACY_COPY)) {
	return NULL;
    }
    Kiv_Obj *fieldPtr = isCode ? iPtr->errorCode : iPtr->errorInfo;
    if (fieldPtr != NULL) {
	Kiv_ObjSetVar2(interp, namePtr, NULL, fieldPtr, KIV_GLOBAL_ONLY);
	return NULL;
    }
    Var *arrayPtr;
    Var *varPtr = KivObjLookupVarEx(interp, namePtr, NULL, KIV_GLOBAL_ONLY,
	    NULL, 0, 0, &arrayPtr);
    if (varPtr != NULL && KivIsVarUndefined(varPtr)) {
	Kiv_ObjSetVar2(interp, namePtr, NULL, Kiv_NewObj(), KIV_GLOBAL_ONLY);
    }
    return NULL;
}

static void
TraceErrorVar(Kiv_Interp *interp, bool isCode)
{
    Interp *iPtr = (Interp *) interp;
    Kiv_Obj *namePtr = isCode ? iPtr->errorCodeVarName
	    : iPtr->errorInfoVarName;

    Kiv_TraceVar2(interp, Kiv_GetString(namePtr), NULL,
	    KIV_GLOBAL_ONLY | KIV_TRACE_READS | KIV_TRACE_UNSETS,
	    ErrorVarTrace, isCode ? INT2PTR(1) : NULL);
}

/*
 * Establishes the traces of the global errorInfo and errorCode variables,
 * in a new interpreter and again when its global namespace was emptied.
 */

void
KivTraceErrorVars(Kiv_Interp *interp)
{
    TraceErrorVar(interp, false);
    TraceErrorVar(interp, true);
}

/*
 *----------------------------------------------------------------------
 *
 * KivInitVarProcCmds --
 *
 *	Sets up the variable bookkeeping of a new interpreter (the trace and
 *	search tables, released when it is deleted) and creates the `array`
 *	and `info` ensembles (the other commands of variables, procedures
 *	and frames are rows of the built-in table).
 *
 *----------------------------------------------------------------------
 */

static void
DeleteVarBookkeeping(ClientData, Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;

    Kiv_DeleteHashTable(iPtr->varTraces);
    Kiv_Free((char *) iPtr->varTraces);
    Kiv_DeleteHashTable(iPtr->varSearches);
    Kiv_Free((char *) iPtr->varSearches);
    iPtr->varTraces = iPtr->varSearches = NULL;
}

void
KivInitVarProcCmds(Kiv_Interp *interp)
{
    Interp *iPtr = (Interp *) interp;

    iPtr->varTraces = (Kiv_HashTable *) Kiv_Alloc(sizeof(Kiv_HashTable));
    Kiv_InitHashTable(iPtr->varTraces, KIV_ONE_WORD_KEYS);
    iPtr->varSearches = (Kiv_HashTable *) Kiv_Alloc(sizeof(Kiv_HashTable));
    Kiv_InitHashTable(iPtr->varSearches, KIV_ONE_WORD_KEYS);
    Kiv_CallWhenDeleted(interp, DeleteVarBookkeeping, NULL);
    KivTraceErrorVars(interp);
    KivMakeEnsemble(interp, "array", arrayImplMap);
    KivInitInfoCmd(interp);
}
