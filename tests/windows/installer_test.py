#!/usr/bin/env python3
"""The installer in the build's Wine prefix, silently, as the update hand-off
runs it: an older version installed, the current one installed over it in
place, then removed by its uninstaller. Neither installer starts the
application. Settings come from the environment (tests/windows/CMakeLists.txt).
"""
import filecmp
import json
import os
import shutil
import subprocess
import unittest

from wine_registry import reg_values

ENV = os.environ
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + ENV.get("QUORIN_IDENTIFIER", "")
SCHEME = ENV.get("QUORIN_URL_SCHEME", "quorin")
SCHEME_KEY = "HKCU\\Software\\Classes\\" + SCHEME


def wine(*args, extra_env=None, check=True):
    env = dict(os.environ, **(extra_env or {}))
    run = subprocess.run([ENV["QUORIN_WINE_RUN"], *args], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace")
    if check and run.returncode != 0:
        raise AssertionError(f"{args} exited with {run.returncode}: {run.stdout}")
    return run


def settle():
    # The uninstaller copies itself to the temporary folder and runs from
    # there, so its caller returns at once; this waits for every process of
    # the prefix to end.
    subprocess.run([ENV["QUORIN_WINESERVER"], "-w"], check=True)


def user_folders():
    """%LOCALAPPDATA% and %APPDATA% of the prefix's user, as Unix paths."""
    windows = wine("cmd.exe", "/c", "echo", "%LOCALAPPDATA%;%APPDATA%").stdout.strip().split(";")
    return wine("winepath.exe", "-u", *windows).stdout.splitlines()


def registry_values():
    """The uninstall entry's values, or None when the key is absent."""
    run = wine("reg.exe", "query", UNINSTALL_KEY, check=False)
    if run.returncode != 0:
        return None
    values = {}
    for line in run.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def key_values(key):
    """Every value of `key` (name -> data), or None when the key is absent."""
    run = wine("reg.exe", "query", key, check=False)
    if run.returncode != 0:
        return None
    return reg_values(run.stdout)


class SilentInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        name = ENV["QUORIN_PRODUCT_NAME"]
        local_app_data, app_data = user_folders()
        cls.install_dir = os.path.join(local_app_data, "Programs", name)
        cls.shortcut = os.path.join(app_data, "Microsoft", "Windows", "Start Menu", "Programs", name + ".lnk")
        cls.work = ENV["QUORIN_WORK_DIR"]
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.record = os.path.join(cls.work, "app-starts.jsonl")
        # What an earlier, interrupted run may have left.
        shutil.rmtree(cls.install_dir, ignore_errors=True)
        if os.path.exists(cls.shortcut):
            os.remove(cls.shortcut)
        wine("reg.exe", "delete", UNINSTALL_KEY, "/f", check=False)
        wine("reg.exe", "delete", SCHEME_KEY, "/f", check=False)

    def install(self, installer):
        # Were the installer to start the application (either program records
        # each start), the record file would show it. The installer itself
        # returns when it has finished.
        wine(installer, "/S", extra_env={"QUORIN_STANDIN_RECORD": "Z:" + self.record})

    def assert_installed(self, app, version):
        exe = os.path.join(self.install_dir, "quorin-desktop.exe")
        self.assertTrue(filecmp.cmp(exe, app, shallow=False), "installed program differs from the built one")
        self.assertTrue(os.path.isfile(os.path.join(self.install_dir, "uninstall.exe")))
        loader = ENV.get("QUORIN_LOADER")
        if loader:
            self.assertTrue(filecmp.cmp(os.path.join(self.install_dir, "WebView2Loader.dll"), loader, shallow=False))
        self.assertTrue(os.path.isfile(self.shortcut))
        windows_dir = wine("winepath.exe", "-w", self.install_dir).stdout.strip()
        self.assertEqual(registry_values(), {
            "DisplayName": ENV["QUORIN_PRODUCT_NAME"],
            "DisplayVersion": version,
            "Publisher": ENV["QUORIN_COMPANY_NAME"],
            "DisplayIcon": windows_dir + "\\quorin-desktop.exe,0",
            "InstallLocation": windows_dir,
            "UninstallString": f'"{windows_dir}\\uninstall.exe"',
            "QuietUninstallString": f'"{windows_dir}\\uninstall.exe" /S',
            "NoModify": "0x1",
            "NoRepair": "0x1",
        })
        # The app's links open the installed executable, for this user.
        exe_path = windows_dir + "\\quorin-desktop.exe"
        self.assertEqual(key_values(SCHEME_KEY), {"(Default)": "URL:" + ENV["QUORIN_PRODUCT_NAME"], "URL Protocol": ""})
        self.assertEqual(key_values(SCHEME_KEY + "\\DefaultIcon"), {"(Default)": exe_path + ",0"})
        self.assertEqual(key_values(SCHEME_KEY + "\\shell\\open\\command"), {"(Default)": f'"{exe_path}" "%1"'})
        self.assertFalse(os.path.exists(self.record), "the installer started the application")

    def test_install_upgrade_in_place_and_uninstall(self):
        self.install(ENV["QUORIN_PREVIOUS_INSTALLER"])
        self.assert_installed(ENV["QUORIN_PREVIOUS_APP"], "0.0.1")

        self.install(ENV["QUORIN_CURRENT_INSTALLER"])
        self.assert_installed(ENV["QUORIN_CURRENT_APP"], ENV["QUORIN_VERSION"])
        self.assertEqual(sorted(os.listdir(self.install_dir)),
                         sorted(["quorin-desktop.exe", "uninstall.exe"] +
                                (["WebView2Loader.dll"] if ENV.get("QUORIN_LOADER") else [])))

        # The uninstaller the signed installer wrote is signed too.
        verify = subprocess.run([ENV["QUORIN_OSSLSIGNCODE"], "verify", "-CAfile", ENV["QUORIN_TEST_CERTIFICATE"],
                                 "-in", os.path.join(self.install_dir, "uninstall.exe")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout)

        # The system's own handler for the scheme starts the installed program
        # with the link. Wine 8 does not merge HKCU\Software\Classes into
        # HKEY_CLASSES_ROOT as Windows does, so the keys the installer wrote are
        # copied there, as they are, for this step.
        wine("reg.exe", "copy", SCHEME_KEY, "HKCR\\" + SCHEME, "/s", "/f")
        link = f"{SCHEME}://open/inbox/7?code=a%2Fb&state=x#top"
        try:
            wine("start", "/wait", link, extra_env={"QUORIN_STANDIN_RECORD": "Z:" + self.record})
        finally:
            wine("reg.exe", "delete", "HKCR\\" + SCHEME, "/f", check=False)
        with open(self.record) as f:
            self.assertEqual([json.loads(line) for line in f], [[link]])
        os.remove(self.record)

        wine(os.path.join(self.install_dir, "uninstall.exe"), "/S", extra_env={"QUORIN_STANDIN_RECORD": "Z:" + self.record})
        settle()
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertIsNone(registry_values())
        self.assertIsNone(key_values(SCHEME_KEY))
        self.assertFalse(os.path.exists(self.record), "the uninstaller started the application")


if __name__ == "__main__":
    unittest.main(verbosity=2)
