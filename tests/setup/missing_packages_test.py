#!/usr/bin/env python3
"""What scripts/run and scripts/test do for a user who is not root when
Debian packages are missing (scripts/common.sh): through a sudo that
installs, they go on; where there is no sudo, or it refuses or has no
terminal to ask for a password on, they fail and print the one apt-get line
to run as root, with every package the command needs (its roles' and, for
the whole suite, the audio servers'), then the command to run again.

The user, sudo and apt-get are stand-ins on a PATH of the test's own, and
the package list one of its own: nothing is installed.

  missing_packages_test.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# A list with one package of each role that no machine has, and one that
# every machine has.
PACKAGES = """\
waterfall-test-build     build
bash                     build
waterfall-test-package   package
waterfall-test-test      test
waterfall-test-suite     suite
waterfall-test-bench     bench
waterfall-test-server    pulseaudio  server
"""
FAST = "waterfall-test-build waterfall-test-test"
ALL = ("waterfall-test-build waterfall-test-package waterfall-test-test waterfall-test-suite "
       "waterfall-test-server")

# What each sudo stand-in does, None for no sudo at all.
REFUSES = 'echo "tester is not in the sudoers file." >&2; exit 1'
NO_TERMINAL = 'echo "sudo: a terminal is required to read the password" >&2; exit 1'
INSTALLS = 'echo "$*" >>"$SUDO_LOG"'

NO_SUDO_SAYS = "there is no sudo here to install them"
SUDO_FAILED_SAYS = "could not be installed through sudo"

# what, sudo, the command's arguments, its set-up call, what it must say
# first (None: that it succeeds), the packages of the apt-get line
CASES = [
    ("no sudo, --fast", None, ["--fast"], "ensure_test_packages fast", NO_SUDO_SAYS, FAST),
    ("no sudo, the whole suite", None, ["--shards", "2"], "ensure_test_packages all",
     NO_SUDO_SAYS, ALL),
    ("not in sudoers", REFUSES, ["--fast"], "ensure_test_packages fast", SUDO_FAILED_SAYS,
     FAST),
    ("sudo without a terminal", NO_TERMINAL, ["--shards", "2"], "ensure_test_packages all",
     SUDO_FAILED_SAYS, ALL),
    ("sudo installs", INSTALLS, ["--fast"], "ensure_test_packages fast", None, FAST),
]


def stand_ins(folder, sudo):
    """A PATH of the tools common.sh uses, a user who is not root, and the
    given sudo."""
    folder.mkdir()
    for tool in ("bash", "dpkg-query", "grep", "tr", "basename", "dirname"):
        (folder / tool).symlink_to(shutil.which(tool))
    scripts = {"id": 'if [ "$1" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi'}
    if sudo is not None:
        scripts["sudo"] = sudo
    for name, body in scripts.items():
        (folder / name).write_text("#!/bin/sh\n" + body + "\n")
        (folder / name).chmod(0o755)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="waterfall-setup.") as tmp:
        tmp = Path(tmp)
        (tmp / "scripts").mkdir()
        shutil.copyfile(ROOT / "scripts/common.sh", tmp / "scripts/common.sh")
        (tmp / "scripts/packages").write_text(PACKAGES)
        for i, (what, sudo, arguments, call, says, packages) in enumerate(CASES):
            bin_folder = tmp / f"bin{i}"
            stand_ins(bin_folder, sudo)
            sudo_log = tmp / f"sudo{i}.log"
            run = subprocess.run(
                ["/bin/bash", "-c", 'source "$COMMON" && ' + call, "scripts/test", *arguments],
                env={"PATH": str(bin_folder), "COMMON": str(tmp / "scripts/common.sh"),
                     "SUDO_LOG": str(sudo_log), "HOME": str(tmp)},
                capture_output=True, text=True, stdin=subprocess.DEVNULL)
            said = run.stdout + run.stderr
            line = "apt-get install -y --no-install-recommends " + packages
            if says is None:
                asked = sudo_log.read_text() if sudo_log.exists() else ""
                if run.returncode != 0 or asked != (
                        "apt-get update -qq\nDEBIAN_FRONTEND=noninteractive " + line + "\n"):
                    failures.append(f"{what}: status {run.returncode}, sudo asked for\n{asked}"
                                    f"said:\n{said}")
                continue
            expected = [
                "scripts/test: ",
                says,
                "Install them as root",
                "  apt-get update && " + line + "\n",
                "then run scripts/test " + " ".join(arguments) + " again: nothing else it "
                "does needs root.",
            ]
            missing = [text for text in expected if text not in run.stderr]
            if run.returncode == 0 or missing:
                failures.append(f"{what}: status {run.returncode}, lacking {missing}; said:\n"
                                f"{said}")
    for failure in failures:
        print(failure)
    print(f"{len(CASES) - len(failures)} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
