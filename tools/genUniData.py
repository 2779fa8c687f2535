#!/usr/bin/env python3
"""Generate generic/kivUniData.h, the character tables of the library.

The tables answer two questions about each of the 65536 characters: its
general category and its simple case mappings. They are a three-level lookup:

  pageMap[ch >> 5]             offset of the character's 32-entry block in
                               groupMap (blocks with equal contents share one)
  groupMap[offset | (ch & 31)] index of the character's word in groups
  groups[index]                bits 0-4 the category number, bit 5 the title
                               rule, bit 6 "has a lower-case mapping", bit 7
                               "has an upper-case mapping", bits 8 and up the
                               signed case delta

The decoder in kivUtf.cpp computes upper = ch - delta (bit 7), lower =
ch + delta (bit 6) and title = ch - 1 (bits 5 and 7), ch + 1 (bit 5 alone),
ch - delta (bit 7 alone) or ch. Only simple one-to-one mappings are used, and
only within the 16-bit range: a character whose partner lies beyond it has
no mapping. A title form that the word cannot express falls back to the form
the rule gives without bit 5 (this is the case of the Georgian small letters,
whose title form is themselves although they have an upper-case form).

Usage: genUniData.py [UnicodeData.txt [kivUniData.h]]
The defaults are Debian's unicode-data file and the header beside this tree's
generic/ directory. The output depends on the input only, so running the
generator again over the same data reproduces the header byte for byte.
"""

import os
import sys

DEFAULT_INPUT = "/usr/share/unicode/UnicodeData.txt"
DEFAULT_OUTPUT = os.path.normpath(os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "generic",
    "kivUniData.h"))

OFFSET_BITS = 5
NUM_CHARS = 0x10000

# Category numbers: the index of the Unicode general category in this list.
CATEGORIES = [
    "Cn",                                       # 0 unassigned
    "Lu", "Ll", "Lt", "Lm", "Lo",               # 1-5 letters
    "Mn", "Mc", "Me",                           # 6-8 marks
    "Nd", "Nl", "No",                           # 9-11 numbers
    "Zs", "Zl", "Zp",                           # 12-14 separators
    "Cc", "Cf", "Co", "Cs",                     # 15-18 other
    "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po",   # 19-25 punctuation
    "Sm", "Sc", "Sk", "So",                     # 26-29 symbols
]

TITLE_BIT = 0x20
LOWER_BIT = 0x40
UPPER_BIT = 0x80


def read_records(path):
    """Map each code point of the 16-bit range to its UnicodeData fields,
    expanding the First/Last range pairs."""
    records = {}
    first = None
    with open(path, encoding="utf-8") as data:
        for line in data:
            fields = line.rstrip("\n").split(";")
            code = int(fields[0], 16)
            if fields[1].endswith(", First>"):
                first = code
                continue
            if fields[1].endswith(", Last>"):
                for ch in range(first, min(code, NUM_CHARS - 1) + 1):
                    records[ch] = fields
                continue
            if code < NUM_CHARS:
                records[code] = fields
    return records


def mapping(ch, field):
    """The partner named by a mapping field; ch itself when the field is
    empty or the partner lies beyond the 16-bit range."""
    if field == "":
        return ch
    partner = int(field, 16)
    return partner if partner < NUM_CHARS else ch


def group_word(ch, fields):
    """The group word of one character."""
    if fields is None:
        return 0
    upper = mapping(ch, fields[12])
    lower = mapping(ch, fields[13])
    title = mapping(ch, fields[14]) if fields[14] != "" else upper
    flags = CATEGORIES.index(fields[2])
    delta = 0
    if upper != ch:
        flags |= UPPER_BIT
        delta = ch - upper
    if lower != ch:
        if upper != ch and lower - ch != delta:
            sys.exit("U+%04X: upper and lower deltas differ" % ch)
        flags |= LOWER_BIT
        delta = lower - ch
    plain = upper if flags & (UPPER_BIT | LOWER_BIT) == UPPER_BIT else ch
    if title != plain:
        if title == (ch - 1 if flags & UPPER_BIT else ch + 1):
            flags |= TITLE_BIT
    return (delta << 8) | flags


def build_tables(records):
    """Return (pageMap, groupMap, groups). Group 0 is the unassigned
    character; the other groups and the blocks are numbered in order of
    first appearance."""
    groups = [0]
    group_index = {0: 0}
    page_map = []
    group_map = []
    block_offset = {}
    for base in range(0, NUM_CHARS, 1 << OFFSET_BITS):
        block = []
        for ch in range(base, base + (1 << OFFSET_BITS)):
            word = group_word(ch, records.get(ch))
            if word not in group_index:
                group_index[word] = len(groups)
                groups.append(word)
            block.append(group_index[word])
        block = tuple(block)
        if block not in block_offset:
            block_offset[block] = len(group_map)
            group_map.extend(block)
        page_map.append(block_offset[block])
    if len(groups) > 256:
        sys.exit("%d groups do not fit in the byte-wide group map"
                 % len(groups))
    return page_map, group_map, groups


def wrap(values):
    """Array initialiser lines of at most 78 columns."""
    lines = []
    line = "   "
    for text in ("%d," % v for v in values):
        if len(line) + 1 + len(text) > 78:
            lines.append(line)
            line = "   "
        line += " " + text
    lines.append(line)
    lines[-1] = lines[-1].rstrip(",")
    return "\n".join(lines)


HEADER = """\
/*
 * kivUniData.h --
 *
 *	Character tables for case mapping and character classes, generated
 *	by tools/genUniData.py from the Unicode character database
 *	(UnicodeData.txt). Do not edit: change the generator and run it again.
 *	Included by kivUtf.cpp only.
 *
 *	pageMap[ch >> KIV_UNI_OFFSET_BITS] is the offset of the character's
 *	block in groupMap; groupMap[offset | (ch & KIV_UNI_OFFSET_MASK)] is
 *	the index of its word in groups. A group word holds the category
 *	number in bits 0-4, the title rule in bit 5, "has a lower-case
 *	mapping" in bit 6, "has an upper-case mapping" in bit 7 and the signed
 *	case delta in bits 8 and up.
 */

#ifndef KIV_UNI_DATA_H
#define KIV_UNI_DATA_H

#define KIV_UNI_OFFSET_BITS	%d
#define KIV_UNI_OFFSET_MASK	((1 << KIV_UNI_OFFSET_BITS) - 1)

"""


def emit(page_map, group_map, groups):
    parts = [HEADER % OFFSET_BITS]
    parts.append("static const unsigned short pageMap[%d] = {\n%s\n};\n\n"
                 % (len(page_map), wrap(page_map)))
    parts.append("static const unsigned char groupMap[%d] = {\n%s\n};\n\n"
                 % (len(group_map), wrap(group_map)))
    parts.append("static const int groups[%d] = {\n%s\n};\n\n"
                 % (len(groups), wrap(groups)))
    parts.append("#endif /* KIV_UNI_DATA_H */\n")
    return "".join(parts)


def main(argv):
    source = argv[1] if len(argv) > 1 else DEFAULT_INPUT
    target = argv[2] if len(argv) > 2 else DEFAULT_OUTPUT
    page_map, group_map, groups = build_tables(read_records(source))
    with open(target, "w", encoding="ascii", newline="\n") as out:
        out.write(emit(page_map, group_map, groups))
    print("%s: %d pages, %d blocks, %d groups"
          % (target, len(page_map), len(group_map) >> OFFSET_BITS,
             len(groups)))


if __name__ == "__main__":
    main(sys.argv)
