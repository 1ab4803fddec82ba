#!/usr/bin/env python3
"""tools/loader_order.py on a small tree of libraries built for the test.

The engine stand-in names, in this order: dup (refers to thousands of its own
symbols and defines `clash`), first (defines `clash` too), heavier and heavy
(each refers to thousands of its own symbols), pull (as many, but it names
shadow, which defines `clash` as well and would then come before dup) and
light (a few). Only heavier and heavy may be named first. Naming dup first
changes nothing in the engine's own order, but a program names libraries of
its own ahead of the engine's, which may put first's `clash` before it; naming
pull first would put shadow's before dup's.
"""
import os
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import loader_order  # noqa: E402


def own_references(prefix, count):
    """C source of `count` functions and a table that refers to each of them."""
    functions = "".join(f"void {prefix}{i}(void) {{}}\n" for i in range(count))
    table = ", ".join(f"{prefix}{i}" for i in range(count))
    return f"{functions}void (*{prefix}table[])(void) = {{{table}}};\n"


class LoaderOrder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.root = cls.dir.name
        cls.build("shadow", "int clash = 2;\n")
        cls.build("first", "int clash = 1;\n")
        cls.build("heavier", own_references("r", 3000))
        cls.build("heavy", own_references("h", 2000))
        cls.build("dup", own_references("d", 1500) + "int clash = 3;\n")
        cls.build("pull", own_references("p", 1200), needs=["shadow"])
        cls.build("light", own_references("l", 10))
        cls.engine = cls.build("engine", "int engine_entry(void) { return 0; }\n",
                               needs=["dup", "first", "heavier", "heavy", "pull", "light"])

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @classmethod
    def build(cls, name, source, needs=()):
        c_file = os.path.join(cls.root, name + ".c")
        with open(c_file, "w") as f:
            f.write(source)
        library = os.path.join(cls.root, f"lib{name}.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", library, c_file, "-Wl,--no-as-needed",
                        f"-L{cls.root}", "-Wl,-rpath,$ORIGIN", *[f"-l{n}" for n in needs]], check=True)
        return library

    def names(self, least):
        return [os.path.basename(path) for path, _ in loader_order.order(self.engine, least)]

    def test_names_the_busiest_libraries_whose_place_changes_no_binding(self):
        self.assertEqual(self.names(1000), ["libheavier.so", "libheavy.so"])

    def test_a_library_answering_fewer_than_the_least_stays_in_place(self):
        self.assertEqual(self.names(2500), ["libheavier.so"])
        self.assertIn("liblight.so", self.names(5))

    def test_the_command_prints_paths_separated_by_semicolons(self):
        out = subprocess.run([sys.executable, os.path.join(TOOLS, "loader_order.py"), self.engine],
                             check=True, capture_output=True, text=True).stdout
        self.assertEqual(out, ";".join(os.path.join(self.root, n) for n in ["libheavier.so", "libheavy.so"]))


if __name__ == "__main__":
    unittest.main()
