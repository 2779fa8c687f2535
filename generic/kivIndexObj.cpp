/*
 * kivIndexObj.cpp --
 *
 *	Keyword matching for options and subcommands, with the matched index
 *	cached on the value as an "index" internal form tied to its table,
 *	and the usage messages that commands report for bad argument counts.
 */

#include "kivInt.h"

#include <string>

/*
 * IndexRep --
 *
 *	The "index" internal form: which entry of which table a word matched.
 */

struct IndexRep {
    const void *tablePtr;		/* The table searched. */
    int offset;				/* Its stride in bytes. */
    int index;				/* The entry matched. */
};

static void
FreeIndex(Kiv_Obj *objPtr)
{
    Kiv_Free((char *) objPtr->internalRep.otherValuePtr);
    objPtr->typePtr = NULL;
}

static void
DupIndex(Kiv_Obj *srcPtr, Kiv_Obj *dupPtr)
{
    IndexRep *dupIndexRep = (IndexRep *) Kiv_Alloc(sizeof(IndexRep));

    memcpy(dupIndexRep, srcPtr->internalRep.otherValuePtr, sizeof(IndexRep));
    dupPtr->internalRep.otherValuePtr = dupIndexRep;
    dupPtr->typePtr = srcPtr->typePtr;
}

/* The string form of a matched word is never dropped. */
static const Kiv_ObjType indexType = {
    "index", FreeIndex, DupIndex, NULL, NULL
};

#define STRING_AT(table, offset, index) \
    (*((const char *const *) (((const char *) (table)) + ((offset) * (index)))))

/*
 * Builds the failure message: "bad"/"ambiguous", the name, the word and the
 * list of choices.
 */

static void
IndexError(Kiv_Interp *interp, Kiv_Obj *objPtr, const void *tablePtr,
	int offset, const char *msg, bool ambiguous)
{
    const char *key = Kiv_GetString(objPtr);
    Kiv_Obj *resultPtr = Kiv_NewObj();
    int count = 0;

    for (int i = 0; STRING_AT(tablePtr, offset, i) != NULL; i++) {
	if (*STRING_AT(tablePtr, offset, i) != '\0') {
	    count++;
	}
    }
    Kiv_AppendStringsToObj(resultPtr, ambiguous ? "ambiguous " : "bad ", msg,
	    " \"", key, (char *) NULL);
    if (count == 0) {
	Kiv_AppendToObj(resultPtr, "\": no valid options", -1);
    } else {
	Kiv_AppendToObj(resultPtr, "\": must be ", -1);
	int listed = 0;
	for (int i = 0; STRING_AT(tablePtr, offset, i) != NULL; i++) {
	    const char *entry = STRING_AT(tablePtr, offset, i);
	    if (*entry == '\0') {
		continue;
	    }
	    if (listed > 0) {
		Kiv_AppendToObj(resultPtr, listed + 1 < count ? ", "
			: count > 2 ? ", or " : " or ", -1);
	    }
	    Kiv_AppendToObj(resultPtr, entry, -1);
	    listed++;
	}
    }
    Kiv_SetObjResult(interp, resultPtr);
    Kiv_SetErrorCode(interp, "KIV", "LOOKUP", "INDEX", msg, key,
	    (char *) NULL);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_GetIndexFromObjStruct --
 *
 *	Matches a word against a NULL-terminated table of strings (strided by
 *	offset bytes): an exact match wins, otherwise a unique prefix unless
 *	KIV_EXACT is given. An empty word matches only an empty entry.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Kiv_GetIndexFromObjStruct(Kiv_Interp *interp, Kiv_Obj *objPtr,
	const void *tablePtr, int offset, const char *msg, int flags,
	int *indexPtr)
{
    if (objPtr->typePtr == &indexType) {
	IndexRep *indexRep = (IndexRep *) objPtr->internalRep.otherValuePtr;
	if (indexRep->tablePtr == tablePtr && indexRep->offset == offset) {
	    *indexPtr = indexRep->index;
	    return KIV_OK;
	}
    }

    const char *key = Kiv_GetString(objPtr);
    int index = -1, numAbbrev = 0;
    for (int i = 0; STRING_AT(tablePtr, offset, i) != NULL; i++) {
	const char *entry = STRING_AT(tablePtr, offset, i);
	const char *p1 = key, *p2 = entry;
	while (*p1 != '\0' && *p1 == *p2) {
	    p1++;
	    p2++;
	}
	if (*p1 == '\0') {
	    if (*p2 == '\0') {
		index = i;	/* Exact match. */
		numAbbrev = 0;
		break;
	    }
	    if (*key != '\0') {
		numAbbrev++;
		index = i;
	    }
	}
    }
    if (index < 0 || numAbbrev > 1 || ((flags & KIV_EXACT) && numAbbrev)) {
	if (interp != NULL) {
	    IndexError(interp, objPtr, tablePtr, offset, msg,
		    numAbbrev > 1 && !(flags & KIV_EXACT));
	}
	return KIV_ERROR;
    }

    IndexRep *indexRep;
    if (objPtr->typePtr == &indexType) {
	indexRep = (IndexRep *) objPtr->internalRep.otherValuePtr;
    } else {
	KivFreeIntRep(objPtr);
	indexRep = (IndexRep *) Kiv_Alloc(sizeof(IndexRep));
	objPtr->internalRep.otherValuePtr = indexRep;
	objPtr->typePtr = &indexType;
    }
    indexRep->tablePtr = tablePtr;
    indexRep->offset = offset;
    indexRep->index = index;
    *indexPtr = index;
    return KIV_OK;
}

extern "C" int
Kiv_GetIndexFromObj(Kiv_Interp *interp, Kiv_Obj *objPtr,
	const char *const *tablePtr, const char *msg, int flags, int *indexPtr)
{
    return Kiv_GetIndexFromObjStruct(interp, objPtr, tablePtr,
	    (int) sizeof(char *), msg, flags, indexPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Kiv_WrongNumArgs --
 *
 *	Sets the usage message: the first objc words (as list elements, the
 *	first as is, matched keywords and subcommands in full), then the
 *	message. While an ensemble's target runs, the words the ensemble
 *	inserted are shown as the words it removed from the invocation as
 *	written.
 *
 *	Interim: the alternative-usage flag arrives with the commands that
 *	offer two forms.
 *
 *----------------------------------------------------------------------
 */

/* A usage word's text: a matched keyword or subcommand in full. */
static const char *
UsageWord(Kiv_Obj *wordPtr)
{
    if (wordPtr->typePtr == &indexType) {
	IndexRep *indexRep = (IndexRep *) wordPtr->internalRep.otherValuePtr;
	return STRING_AT(indexRep->tablePtr, indexRep->offset,
		indexRep->index);
    }
    const char *subcommand = KivEnsembleSubcommandName(wordPtr);
    return subcommand ? subcommand : Kiv_GetString(wordPtr);
}

static void
AppendUsageWord(Kiv_Obj *objPtr, Kiv_Obj *wordPtr, bool first)
{
    const char *word = UsageWord(wordPtr);

    if (first) {
	Kiv_AppendToObj(objPtr, word, -1);
	return;
    }
    int flags;
    int length = (int) strlen(word);
    std::string quoted((size_t) Kiv_ScanCountedElement(word, length,
	    &flags), '\0');
    quoted.resize((size_t) Kiv_ConvertCountedElement(word, length,
	    quoted.data(), flags | KIV_DONT_QUOTE_HASH));
    Kiv_AppendToObj(objPtr, quoted.data(), (int) quoted.size());
}

extern "C" void
Kiv_WrongNumArgs(Kiv_Interp *interp, int objc, Kiv_Obj *const objv[],
	const char *message)
{
    const EnsembleRewrite *rewritePtr = &((Interp *) interp)->ensembleRewrite;
    Kiv_Obj *objPtr = Kiv_NewStringObj("wrong # args: should be \"", -1);
    int numRemoved = 0, skip = 0;

    if (rewritePtr->sourceObjs != NULL) {
	numRemoved = rewritePtr->numRemovedObjs;
	skip = rewritePtr->numInsertedObjs < objc
		? rewritePtr->numInsertedObjs : objc;
    }
    int numWords = numRemoved + objc - skip;
    for (int i = 0; i < numWords; i++) {
	AppendUsageWord(objPtr, i < numRemoved ? rewritePtr->sourceObjs[i]
		: objv[skip + i - numRemoved], i == 0);
	if (i + 1 < numWords || message != NULL) {
	    Kiv_AppendToObj(objPtr, " ", 1);
	}
    }
    if (message != NULL) {
	Kiv_AppendToObj(objPtr, message, -1);
    }
    Kiv_AppendToObj(objPtr, "\"", 1);
    Kiv_SetObjResult(interp, objPtr);
    Kiv_SetErrorCode(interp, "KIV", "WRONGARGS", (char *) NULL);
}
