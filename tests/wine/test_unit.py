"""Every unit-test exe of the Windows build, run under wine: the portable tests and the win32
layer's own."""
import glob
import os
import unittest

from winenv import BIN_DIR, REPO, WineEnv


class UnitTestsUnderWine(unittest.TestCase):
    def test_every_unit_test_exe_passes(self):
        exes = sorted(glob.glob(os.path.join(BIN_DIR, "*_tests.exe")))
        self.assertTrue(exes, "no unit-test exe in %s" % BIN_DIR)
        with WineEnv() as env:
            # Processes start in parallel; wine serves them from one wineserver.
            runs = [(exe, env.popen([exe, "--gtest_brief=1"], cwd=REPO, stdout=-1, stderr=-2))
                    for exe in exes]
            for exe, proc in runs:
                out, _ = proc.communicate(timeout=600)
                with self.subTest(os.path.basename(exe)):
                    self.assertEqual(proc.returncode, 0, out.decode("utf-8", "replace")[-6000:])


if __name__ == "__main__":
    unittest.main()
