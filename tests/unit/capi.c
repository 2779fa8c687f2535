/*
 * The public header must compile as plain C and a C program must link and
 * run against the shared library.
 */

#include "kiv.h"

#include <stdio.h>
#include <string.h>

/* The do/while wrapper makes the macro a single statement. A failed check returns 1 from the
   enclosing function, so in main it becomes the exit status and skips the cleanup that follows. */
#define CHECK(cond) \
    do { if (!(cond)) { fprintf(stderr, "failed: %s\n", #cond); return 1; } } while (0)

int
main(int argc, char **argv)
{
    Kiv_Obj *objPtr;
    Kiv_DString ds;
    Kiv_HashTable table;
    Kiv_HashEntry *entryPtr;
    Kiv_Parse parse;
    int isNew, length;

    (void) argc;
    Kiv_FindExecutable(argv[0]);

    objPtr = Kiv_NewStringObj("hello", -1);
    /* Takes main's own reference, which the Kiv_DecrRefCount below gives back. */
    Kiv_IncrRefCount(objPtr);
    Kiv_AppendToObj(objPtr, " world", -1);
    CHECK(strcmp(Kiv_GetStringFromObj(objPtr, &length), "hello world") == 0);
    CHECK(length == 11);
    Kiv_DecrRefCount(objPtr);

    Kiv_DStringInit(&ds);
    Kiv_DStringAppend(&ds, "abc", -1);
    CHECK(Kiv_DStringLength(&ds) == 3);
    Kiv_DStringFree(&ds);

    Kiv_InitHashTable(&table, KIV_STRING_KEYS);
    entryPtr = Kiv_CreateHashEntry(&table, "key", &isNew);
    CHECK(isNew == 1);
    /* The table's address is just a handy pointer that the lookup below can recognise. */
    Kiv_SetHashValue(entryPtr, (ClientData) &table);
    CHECK(Kiv_GetHashValue(Kiv_FindHashEntry(&table, "key")) == &table);
    Kiv_DeleteHashTable(&table);

    /* Parses with no interpreter. Braces group their contents, so the words are set, a and {b c},
       which makes three. */
    CHECK(Kiv_ParseCommand(NULL, "set a {b c}", -1, 0, &parse) == KIV_OK);
    CHECK(parse.wordCount == 3);
    Kiv_FreeParse(&parse);
    return 0;
}
