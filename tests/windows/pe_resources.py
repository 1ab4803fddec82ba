#!/usr/bin/env python3
"""Reads the resources back from a built Windows executable and compares them
with their sources: the icon group 32512 with every image of the icon file,
the version resource and the application manifest. Also checks what a copied
executable needs: x86-64, the expected subsystem, no MinGW DLL to import.

usage: pe_resources.py EXE ICON MANIFEST VERSION PRODUCT COMPANY SUBSYSTEM
"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

ARGS = {}

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
SUBSYSTEMS = {"gui": 2, "console": 3}
# DLLs of the MinGW-w64 runtime that a static link leaves out.
MINGW_DLLS = {"libgcc_s_seh-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll", "zlib1.dll"}


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Resources:
    """Resource type -> {id -> bytes}, one language per name expected."""

    def __init__(self, pe):
        self.pe = pe
        self.types = {}
        for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            names = {}
            for name in entry.directory.entries:
                langs = name.directory.entries
                assert len(langs) == 1, f"resource {entry.id}/{name.id} in {len(langs)} languages"
                rva, size = langs[0].data.struct.OffsetToData, langs[0].data.struct.Size
                names[name.id if name.id is not None else str(name.name)] = pe.get_data(rva, size)
            self.types[entry.id] = names


def ico_entries(data):
    """The ICO directory: (width, height, colours, reserved, planes, bits, size) and the image bytes."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1)
    out = []
    for i in range(count):
        w, h, colours, res, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        out.append(((w, h, colours, res, planes, bits, size), data[offset:offset + size]))
    return out


class PeResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(ARGS["exe"])
        cls.res = Resources(cls.pe)

    def test_only_our_resource_types(self):
        # A second manifest or icon from the toolchain would shadow ours.
        self.assertEqual(sorted(self.res.types), sorted([RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST]))

    def test_icon_group_holds_every_image_of_the_icon_file_byte_for_byte(self):
        groups = self.res.types[RT_GROUP_ICON]
        self.assertEqual(list(groups), [32512])
        group = groups[32512]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind), (0, 1))
        expected = ico_entries(read(ARGS["icon"]))
        self.assertEqual(count, len(expected))
        self.assertEqual(count, 6)
        self.assertEqual(len(group), 6 + 14 * count)
        icons = self.res.types[RT_ICON]
        self.assertEqual(len(icons), count)
        for i, (fields, image) in enumerate(expected):
            with self.subTest(image=i):
                *entry, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
                self.assertEqual(tuple(entry), fields)
                self.assertEqual(icons[icon_id], image)

    def test_version_resource(self):
        major, minor, patch = (int(p) for p in ARGS["version"].split("."))
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        ms, ls = (major << 16) | minor, patch << 16
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (ms, ls))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (ms, ls))
        self.assertEqual(fixed.FileType, 1)  # VFT_APP
        strings = {}
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    self.assertEqual(table.LangID, b"040904b0")
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
            elif info.Key == b"VarFileInfo":
                self.assertEqual(info.Var[0].entry, {b"Translation": "0x0409 0x04b0"})
        self.assertEqual(strings, {
            "CompanyName": ARGS["company"],
            "FileDescription": ARGS["product"],
            "FileVersion": ARGS["version"],
            "ProductName": ARGS["product"],
            "ProductVersion": ARGS["version"],
        })

    def test_manifest_is_the_source_file_and_declares_only_common_controls_6(self):
        manifests = self.res.types[RT_MANIFEST]
        self.assertEqual(list(manifests), [1])  # CREATEPROCESS_MANIFEST_RESOURCE_ID
        self.assertEqual(manifests[1], read(ARGS["manifest"]))
        ns = "{urn:schemas-microsoft-com:asm.v1}"
        root = ET.fromstring(manifests[1])
        self.assertEqual(root.tag, ns + "assembly")
        self.assertEqual([child.tag for child in root], [ns + "dependency"])
        identities = root.findall(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
        self.assertEqual(len(identities), 1)
        self.assertEqual(identities[0].attrib, {
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"})

    def test_runs_on_x64_with_no_mingw_runtime_dll(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, SUBSYSTEMS[ARGS["subsystem"]])
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertEqual(imported & MINGW_DLLS, set())


if __name__ == "__main__":
    keys = ["exe", "icon", "manifest", "version", "product", "company", "subsystem"]
    if len(sys.argv) != len(keys) + 1:
        sys.exit(__doc__)
    ARGS.update(zip(keys, sys.argv[1:]))
    unittest.main(argv=sys.argv[:1], verbosity=2)
