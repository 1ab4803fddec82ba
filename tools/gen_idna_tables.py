#!/usr/bin/env python3
"""Writes the Unicode tables of the IDNA code (src/base/url/idna_*.cpp) as C++.

Reads only data that Debian packages install: the Unicode Character Database of
`unicode-data` and the UTS #46 mapping table that `python3-idna` ships as
idna/uts46data.py. That module is loaded from the path given on the command
line, never through `import idna`, so whatever idna a Python environment has
installed cannot slip into the build. Standard library only.

Usage: gen_idna_tables.py --unicode-dir DIR --uts46data FILE --output FILE.cpp
"""

import argparse
import importlib.util
import os
import re
import sys

# Status codes as the C++ side's `Status` enumerator values (idna_tables.h).
VALID, MAPPED, IGNORED, DEVIATION, DISALLOWED = range(5)

# Bidi_Class values the bidi rule tells apart (RFC 5893 section 2); every other
# class is `other`. Order follows `BidiClass` in idna_tables.h.
BIDI_NAMES = ["L", "R", "AL", "AN", "EN", "ES", "CS", "ET", "ON", "BN", "NSM"]
BIDI_OTHER = len(BIDI_NAMES)
BIDI_LONG = {
    "Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL",
    "Arabic_Number": "AN", "European_Number": "EN", "European_Separator": "ES",
    "Common_Separator": "CS", "European_Terminator": "ET", "Other_Neutral": "ON",
    "Boundary_Neutral": "BN", "Nonspacing_Mark": "NSM",
}

# Joining_Type values the ZERO WIDTH NON-JOINER rule reads (RFC 5892 A.1);
# order follows `JoiningType` in idna_tables.h (U, the default, is 0).
JOINING_NAMES = ["U", "L", "R", "D", "T", "C"]

MAX_CODE_POINT = 0x10FFFF


def fail(message):
    sys.stderr.write("gen_idna_tables.py: " + message + "\n")
    sys.exit(1)


def data_lines(path):
    """Yields the fields of each data line of a UCD file, comments removed."""
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    if ".." in text:
        first, last = text.split("..")
        return int(first, 16), int(last, 16)
    value = int(text, 16)
    return value, value


def unicode_version(unicode_dir):
    with open(os.path.join(unicode_dir, "ReadMe.txt"), encoding="utf-8") as handle:
        match = re.search(r"for Version (\d+\.\d+\.\d+) of the Unicode Standard", handle.read())
    if not match:
        fail("cannot tell the Unicode version of " + unicode_dir)
    return match.group(1)


def load_uts46(path):
    spec = importlib.util.spec_from_file_location("debian_uts46data", path)
    if spec is None or spec.loader is None:
        fail("cannot load " + path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.__version__, module.uts46data


def mapping_table(uts46data):
    """Expands the module's (start, status[, mapping]) rows, each holding up to
    the next one's start, into a status per code point and a dict of mappings.

    The module still carries UTS #46's old disallowed_STD3_valid/_mapped
    statuses ("3"); the current table folds them into valid and mapped and
    leaves UseSTD3ASCIIRules to a check of ASCII code points, which the C++
    side makes, so they are folded here the same way."""
    status = [DISALLOWED] * (MAX_CODE_POINT + 1)
    mappings = {}
    rows = list(uts46data)
    if not rows or rows[0][0] != 0:
        fail("the UTS #46 table does not start at U+0000")
    for index, row in enumerate(rows):
        first, code = row[0], row[1]
        last = rows[index + 1][0] - 1 if index + 1 < len(rows) else MAX_CODE_POINT
        mapping = row[2] if len(row) > 2 else None
        if code == "V":
            value = VALID
        elif code == "M":
            value = MAPPED
        elif code == "I":
            value = IGNORED
        elif code == "D":
            value = DEVIATION
        elif code == "X":
            value = DISALLOWED
        elif code == "3":
            value = MAPPED if mapping is not None else VALID
        else:
            fail("unknown UTS #46 status %r at U+%04X" % (code, first))
        if value == MAPPED:
            if mapping is None:
                fail("mapped row without a mapping at U+%04X" % first)
            for cp in range(first, last + 1):
                mappings[cp] = mapping
        status[first:last + 1] = [value] * (last - first + 1)
    return status, mappings


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def property_set(path, name):
    found = set()
    for fields in data_lines(path):
        if fields[1] == name:
            first, last = code_range(fields[0])
            found.update(range(first, last + 1))
    return found


def nfkc_casefold(unicode_dir):
    """{code point: NFKC_Casefold string} for the code points it changes."""
    folded = {}
    for fields in data_lines(os.path.join(unicode_dir, "DerivedNormalizationProps.txt")):
        if fields[1] == "NFKC_CF":
            first, last = code_range(fields[0])
            text = "".join(chr(int(part, 16)) for part in fields[2].split()) if len(fields) > 2 else ""
            for cp in range(first, last + 1):
                folded[cp] = text
    return folded


def update_to_ucd(status, mappings, uts46_version, unicode_dir):
    """Brings a mapping table older than the Unicode Character Database up to
    it, by the way UTS #46 derives its table
    (https://www.unicode.org/reports/tr46/#IDNA_Mapping_Table):

    - a code point that the table's Unicode version did not have yet is mapped
      to its NFKC_Casefold where that changes it (ignored where it folds to
      nothing, disallowed where the folding is not valid); otherwise it is
      valid, unless it is a control, format, surrogate, private-use or
      separator code point, default ignorable, white space or a noncharacter;
    - a code point that the old table kept disallowed although NFKC_Casefold
      maps it to valid code points, none of them a full stop, is mapped: UTS #46
      dropped those IDNA2003 leftovers (Georgian capitals, U+04C0, ...) in
      Unicode 15.1;
    - likewise a default ignorable code point that the old table kept
      disallowed and that NFKC_Casefold removes is ignored (Hangul fillers,
      U+180E, ...), but for bidi controls, which could reorder how a name
      reads, and tag characters, which carry meaning in emoji tag sequences:
      UTS #46 keeps those disallowed;
    - a capital whose lowercase (UnicodeData.txt) is a deviation character
      maps to that lowercase rather than to its case folding, since
      Nontransitional Processing keeps deviation characters: UTS #46 maps
      U+1E9E to U+00DF, not "ss", since Unicode 15.1.

    Returns how many code points each rule changed."""
    ages = {}
    for fields in data_lines(os.path.join(unicode_dir, "DerivedAge.txt")):
        first, last = code_range(fields[0])
        for cp in range(first, last + 1):
            ages[cp] = fields[1]
    table_version = version_key(uts46_version)[:2]
    new = sorted(cp for cp, age in ages.items() if version_key(age) > table_version)
    folded = nfkc_casefold(unicode_dir)
    categories = {cp: category for cp, category, _ in unicode_data(unicode_dir)}
    prop_list = os.path.join(unicode_dir, "PropList.txt")
    never_valid = (property_set(os.path.join(unicode_dir, "DerivedCoreProperties.txt"), "Default_Ignorable_Code_Point")
                   | property_set(prop_list, "White_Space") | property_set(prop_list, "Noncharacter_Code_Point"))

    def is_valid_text(text):
        return all(status[ord(c)] in (VALID, DEVIATION) for c in text)

    bidi_controls = property_set(prop_list, "Bidi_Control")
    tags = set()
    for fields in data_lines(os.path.join(unicode_dir, "Blocks.txt")):
        if fields[1] == "Tags":
            first, last = code_range(fields[0])
            tags.update(range(first, last + 1))
    default_ignorable = property_set(os.path.join(unicode_dir, "DerivedCoreProperties.txt"),
                                     "Default_Ignorable_Code_Point")

    changed = {"new valid": 0, "new mapped": 0, "new ignored": 0, "old mapped": 0, "old ignored": 0,
               "deviation lowercase": 0}
    # Code points that fold to themselves first: a new mapping may point at a
    # new letter.
    for cp in new:
        if cp in folded or cp not in categories:
            continue
        if cp in never_valid or categories[cp][0] in "CZ":
            continue
        status[cp] = VALID
        changed["new valid"] += 1
    for cp in new:
        if cp not in folded or cp not in categories:
            continue
        if folded[cp] == "":
            status[cp] = IGNORED
            changed["new ignored"] += 1
        elif is_valid_text(folded[cp]):
            status[cp] = MAPPED
            mappings[cp] = folded[cp]
            changed["new mapped"] += 1
    for cp, text in folded.items():
        if cp in ages and status[cp] == DISALLOWED and text and "." not in text and is_valid_text(text):
            status[cp] = MAPPED
            mappings[cp] = text
            changed["old mapped"] += 1
        elif (cp in ages and status[cp] == DISALLOWED and text == "" and cp in default_ignorable
              and cp not in bidi_controls and cp not in tags):
            status[cp] = IGNORED
            changed["old ignored"] += 1
    for cp, lowercase in simple_lowercase(unicode_dir).items():
        if status[cp] == MAPPED and status[lowercase] == DEVIATION and mappings[cp] != chr(lowercase):
            mappings[cp] = chr(lowercase)
            changed["deviation lowercase"] += 1
    return changed


def simple_lowercase(unicode_dir):
    lowercase = {}
    for fields in data_lines(os.path.join(unicode_dir, "UnicodeData.txt")):
        if fields[13]:
            lowercase[int(fields[0], 16)] = int(fields[13], 16)
    return lowercase


def mapping_rows(status, mappings):
    """Rows (first, status, mapping), each holding up to the next row's first."""
    rows = []
    for cp in range(MAX_CODE_POINT + 1):
        value = status[cp]
        if value == MAPPED:
            rows.append((cp, value, mappings[cp]))
        elif not rows or rows[-1][1] != value:
            rows.append((cp, value, None))
    return rows


def combining_classes(unicode_dir):
    ranges = []
    for fields in data_lines(os.path.join(unicode_dir, "extracted", "DerivedCombiningClass.txt")):
        first, last = code_range(fields[0])
        ccc = int(fields[1])
        if ccc:
            ranges.append((first, last, ccc))
    return merge_ranges(sorted(ranges))


def merge_ranges(ranges):
    merged = []
    for first, last, value in ranges:
        if merged and merged[-1][2] == value and merged[-1][1] + 1 == first:
            merged[-1] = (merged[-1][0], last, value)
        else:
            merged.append((first, last, value))
    return merged


def unicode_data(unicode_dir):
    """Yields (code point, general category, decomposition field), expanding
    the First/Last range pairs of UnicodeData.txt."""
    pending = None
    for fields in data_lines(os.path.join(unicode_dir, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        name, category, decomposition = fields[1], fields[2], fields[5]
        if name.endswith(", First>"):
            pending = cp
            continue
        if name.endswith(", Last>"):
            for each in range(pending, cp + 1):
                yield each, category, decomposition
            pending = None
            continue
        yield cp, category, decomposition


def canonical_decompositions(unicode_dir):
    """Returns {code point: full canonical decomposition} (Hangul syllables
    excluded: they decompose by arithmetic)."""
    single = {}
    for cp, _, decomposition in unicode_data(unicode_dir):
        if decomposition and not decomposition.startswith("<"):
            single[cp] = [int(part, 16) for part in decomposition.split()]

    def expand(cp):
        if cp not in single:
            return [cp]
        out = []
        for part in single[cp]:
            out.extend(expand(part))
        return out

    return {cp: expand(cp) for cp in single}, single


def composition_exclusions(unicode_dir):
    excluded = set()
    for fields in data_lines(os.path.join(unicode_dir, "DerivedNormalizationProps.txt")):
        if fields[1] == "Full_Composition_Exclusion":
            first, last = code_range(fields[0])
            excluded.update(range(first, last + 1))
    return excluded


def primary_compositions(single, excluded):
    pairs = []
    for cp, parts in single.items():
        if len(parts) == 2 and cp not in excluded:
            pairs.append((parts[0], parts[1], cp))
    return sorted(pairs)


def mark_ranges(unicode_dir):
    ranges = []
    for cp, category, _ in unicode_data(unicode_dir):
        if category in ("Mn", "Mc", "Me"):
            ranges.append((cp, cp, 1))
    return [(first, last) for first, last, _ in merge_ranges(ranges)]


def bidi_classes(unicode_dir):
    path = os.path.join(unicode_dir, "extracted", "DerivedBidiClass.txt")
    values = [BIDI_NAMES.index("L")] * (MAX_CODE_POINT + 1)
    missing = re.compile(r"#\s*@missing:\s*([0-9A-F.]+)\s*;\s*(\w+)")
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            match = missing.match(line)
            if match:
                first, last = code_range(match.group(1))
                short = BIDI_LONG.get(match.group(2))
                value = BIDI_NAMES.index(short) if short else BIDI_OTHER
                values[first:last + 1] = [value] * (last - first + 1)
    for fields in data_lines(path):
        first, last = code_range(fields[0])
        name = fields[1]
        value = BIDI_NAMES.index(name) if name in BIDI_NAMES else BIDI_OTHER
        values[first:last + 1] = [value] * (last - first + 1)
    return runs(values, default=None)


def joining_types(unicode_dir):
    values = [0] * (MAX_CODE_POINT + 1)
    for fields in data_lines(os.path.join(unicode_dir, "extracted", "DerivedJoiningType.txt")):
        first, last = code_range(fields[0])
        value = JOINING_NAMES.index(fields[1])
        values[first:last + 1] = [value] * (last - first + 1)
    return runs(values, default=0)


def runs(values, default):
    """Run-length ranges (first, last, value); runs of `default` are left out."""
    out = []
    start = 0
    for cp in range(1, len(values) + 1):
        if cp == len(values) or values[cp] != values[start]:
            if values[start] != default:
                out.append((start, cp - 1, values[start]))
            start = cp
    return out


def cpp_array(name, element_type, rows, per_line):
    lines = ["const %s %s[] = {" % (element_type, name)]
    for i in range(0, len(rows), per_line):
        lines.append("    " + " ".join(rows[i:i + per_line]))
    lines.append("};")
    lines.append("const std::size_t %sCount = std::size(%s);" % (name, name))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unicode-dir", required=True)
    parser.add_argument("--uts46data", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    ucd_version = unicode_version(args.unicode_dir)
    uts46_version, uts46data = load_uts46(args.uts46data)

    status, mappings = mapping_table(uts46data)
    changed = {}
    if version_key(uts46_version) < version_key(ucd_version):
        changed = update_to_ucd(status, mappings, uts46_version, args.unicode_dir)
    mapping = mapping_rows(status, mappings)
    pool = []
    pool_index = {}
    mapping_rows_cpp = []
    for first, status, target in mapping:
        offset, length = 0, 0
        if target is not None:
            key = tuple(ord(c) for c in target)
            if len(key) > 255:
                fail("mapping of U+%04X is too long" % first)
            if key not in pool_index:
                pool_index[key] = len(pool)
                pool.extend(key)
            offset, length = pool_index[key], len(key)
        mapping_rows_cpp.append("{0x%X, %d, %d, %d}," % (first, status, length, offset))
    if len(pool) >= 1 << 16:
        fail("mapping pool too large for 16-bit offsets")

    full, single = canonical_decompositions(args.unicode_dir)
    decomposition_pool = []
    decomposition_rows = []
    for cp in sorted(full):
        decomposition_rows.append("{0x%X, %d, %d}," % (cp, len(decomposition_pool), len(full[cp])))
        decomposition_pool.extend(full[cp])
    compositions = primary_compositions(single, composition_exclusions(args.unicode_dir))

    out = [
        "// Generated by tools/gen_idna_tables.py from Debian's unicode-data (Unicode %s)" % ucd_version,
        "// and python3-idna's UTS #46 mapping table (Unicode %s). Do not edit." % uts46_version,
        '#include "base/url/idna_tables.h"',
        "",
        "#include <iterator>",
        "",
        "namespace quorin::idna::tables {",
        "",
        'const char kUnicodeVersion[] = "%s";' % ucd_version,
        'const char kMappingVersion[] = "%s";' % uts46_version,
        "// Brought up to Unicode %s: %s" % (ucd_version, ", ".join(
            "%s %d" % (rule, count) for rule, count in changed.items()) or "nothing to do"),
        "",
        cpp_array("kMappingRanges", "MappingRange", mapping_rows_cpp, 4),
        cpp_array("kMappingPool", "char32_t", ["0x%X," % c for c in pool], 12),
        cpp_array("kCombiningClasses", "CombiningClassRange",
                  ["{0x%X, 0x%X, %d}," % r for r in combining_classes(args.unicode_dir)], 4),
        cpp_array("kDecompositions", "Decomposition", decomposition_rows, 4),
        cpp_array("kDecompositionPool", "char32_t", ["0x%X," % c for c in decomposition_pool], 12),
        cpp_array("kCompositions", "Composition", ["{0x%X, 0x%X, 0x%X}," % c for c in compositions], 4),
        cpp_array("kMarks", "CodePointRange", ["{0x%X, 0x%X}," % r for r in mark_ranges(args.unicode_dir)], 6),
        cpp_array("kBidiClasses", "BidiRange",
                  ["{0x%X, 0x%X, %d}," % r for r in bidi_classes(args.unicode_dir)], 4),
        cpp_array("kJoiningTypes", "JoiningRange",
                  ["{0x%X, 0x%X, %d}," % r for r in joining_types(args.unicode_dir)], 4),
        "",
        "}  // namespace quorin::idna::tables",
        "",
    ]
    text = "\n".join(out)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    # Written through a temporary file so an interrupted run never leaves a
    # half table that a later build would take as up to date.
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
