#!/usr/bin/env python3
"""Authenticode signatures made by the build, checked with osslsigncode against
the tests' own certificate: the signed program and installer verify, a copy
with one byte changed does not, and an installer built without a certificate
carries no signature.

usage: signing_test.py OSSLSIGNCODE CERTIFICATE WORK_DIR SIGNED_EXE SIGNED_INSTALLER UNSIGNED_INSTALLER
"""
import os
import shutil
import subprocess
import sys
import unittest

ARGS = {}


def verify(path):
    """osslsigncode's exit status and output for one file."""
    run = subprocess.run([ARGS["osslsigncode"], "verify", "-CAfile", ARGS["certificate"], "-in", path],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return run.returncode, run.stdout


class Signing(unittest.TestCase):
    def test_signed_files_verify(self):
        for path in (ARGS["signed_exe"], ARGS["signed_installer"]):
            with self.subTest(path=path):
                code, output = verify(path)
                self.assertEqual(code, 0, output)
                self.assertIn("Signature verification: ok", output)
                self.assertIn("CN=QUORIN Test Signing", output)

    def test_one_changed_byte_fails_verification(self):
        os.makedirs(ARGS["work"], exist_ok=True)
        for path in (ARGS["signed_exe"], ARGS["signed_installer"]):
            with self.subTest(path=path):
                tampered = os.path.join(ARGS["work"], "tampered-" + os.path.basename(path))
                shutil.copyfile(path, tampered)
                with open(tampered, "r+b") as f:
                    # Inside the image, well before the signature at the end.
                    f.seek(os.path.getsize(tampered) // 3)
                    byte = f.read(1)
                    f.seek(-1, os.SEEK_CUR)
                    f.write(bytes([byte[0] ^ 0x01]))
                code, output = verify(tampered)
                self.assertNotEqual(code, 0, output)
                self.assertIn("MISMATCH", output)

    def test_without_a_certificate_nothing_is_signed(self):
        code, output = verify(ARGS["unsigned_installer"])
        self.assertNotEqual(code, 0, output)
        self.assertIn("No signature found", output)


if __name__ == "__main__":
    keys = ["osslsigncode", "certificate", "work", "signed_exe", "signed_installer", "unsigned_installer"]
    if len(sys.argv) != len(keys) + 1:
        sys.exit(__doc__)
    ARGS.update(zip(keys, sys.argv[1:]))
    unittest.main(argv=sys.argv[:1], verbosity=2)
