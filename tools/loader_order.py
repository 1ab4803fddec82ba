#!/usr/bin/env python3
"""Which of the engine's libraries a program should name first, and in what order.

As a program starts, the dynamic loader binds every symbol that every library
refers to (the engine's libraries are linked to be bound at load) by searching
the loaded libraries in turn: the program first, then what it names in the order
it names them, then what those name, breadth first. A search that ends far down
that list costs a step for each library before it, and some of the engine's
dependencies refer to tens of thousands of symbols (many of them their own):
naming those libraries first shortens the searches without changing what any
of them finds.

This reads the engine library's dependency tree (as `ldd` resolves it), counts
for each library how many of the tree's symbol references it answers, and
prints, most answered first and separated by ";", the libraries that answer at
least --least of them and define no symbol that another library of the tree
also defines. A library is also left out when naming it first, which brings
forward what it names, would change which library first defines any such
shared symbol: the order may change how soon a search ends, never what it
finds.
"""
import argparse
import struct
import subprocess
import sys

SHT_RELA, SHT_DYNSYM, SHT_DYNAMIC = 4, 11, 6
DT_NEEDED = 1
SHN_ABS = 0xFFF1  # where a version's own name stands as a symbol
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STV_DEFAULT, STV_PROTECTED = 0, 3


class Elf:
    """What an ELF64 little-endian file defines, refers to and names, from its dynamic sections."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            raise ValueError(f"{path}: not a 64-bit little-endian ELF file")
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
        sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
        self.defined = set()
        self.references = []
        self.needed = []
        dynsym = next((i for i, s in enumerate(sections) if s[1] == SHT_DYNSYM), None)
        if dynsym is None:
            return

        def string(table, offset):
            """The NUL-ended string at `offset` of the string table section `table`."""
            start = sections[table][4] + offset
            return data[start:data.index(b"\0", start)].decode()

        _, _, _, _, sym_offset, sym_size, strtab, _, _, _ = sections[dynsym]
        names = []
        for at in range(sym_offset, sym_offset + sym_size, 24):
            name, info, other, shndx = struct.unpack_from("<IBBH", data, at)
            text = string(strtab, name)
            names.append(text)
            if shndx not in (0, SHN_ABS) and text and info >> 4 in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE) \
                    and other & 3 in (STV_DEFAULT, STV_PROTECTED):
                self.defined.add(text)
        for s in sections:
            if s[1] == SHT_DYNAMIC:
                for at in range(s[4], s[4] + s[5], 16):
                    tag, value = struct.unpack_from("<qQ", data, at)
                    if tag == DT_NEEDED:
                        self.needed.append(string(s[6], value))
            if s[1] == SHT_RELA and s[6] == dynsym:
                for at in range(s[4], s[4] + s[5], 24):
                    info, = struct.unpack_from("<Q", data, at + 8)
                    if info >> 32:
                        self.references.append(names[info >> 32])


def dependency_tree(library):
    """The library's dependencies as `ldd` resolves them: path by needed name."""
    out = subprocess.run(["ldd", library], check=True, capture_output=True, text=True).stdout
    paths = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>" and parts[2].startswith("/"):
            paths[parts[0]] = parts[2]
    return paths


def load_order(first, elves, paths):
    """The loader's breadth-first order from the libraries named `first`, as paths."""
    order, seen = [], set()
    queue = list(first)
    while queue:
        path = queue.pop(0)
        if path in seen:
            continue
        seen.add(path)
        order.append(path)
        queue.extend(paths[name] for name in elves[path].needed if name in paths)
    return order


def first_definers(order, elves, shared):
    found = {}
    for path in order:
        for name in elves[path].defined & shared:
            found.setdefault(name, path)
    return found


def order(library, least):
    paths = dependency_tree(library)
    elves = {path: Elf(path) for path in [library, *paths.values()]}
    base = load_order([library], elves, paths)
    definers = {}
    for path in base:
        for name in elves[path].defined:
            definers[name] = definers.get(name, 0) + 1
    shared = {name for name, count in definers.items() if count > 1}
    answering = first_definers(base, elves, set(definers))
    answered = dict.fromkeys(base, 0)
    for path in base:
        for name in elves[path].references:
            if name in answering:
                answered[answering[name]] += 1
    expected = {name: path for name, path in answering.items() if name in shared}
    chosen = []
    for path in sorted(base, key=lambda p: -answered[p]):
        if answered[path] < least:
            break
        if elves[path].defined & shared:
            continue
        trial = load_order([*chosen, path, library], elves, paths)
        if first_definers(trial, elves, shared) == expected:
            chosen.append(path)
    return [(path, answered[path]) for path in chosen]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library", help="the engine library the program links")
    parser.add_argument("--least", type=int, default=1000, help="fewest answered references worth naming")
    parser.add_argument("--counts", action="store_true", help="print each library's count on a line of its own")
    args = parser.parse_args()
    result = order(args.library, args.least)
    if args.counts:
        for path, count in result:
            print(count, path)
    else:
        sys.stdout.write(";".join(path for path, _ in result))


if __name__ == "__main__":
    main()
