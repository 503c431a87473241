#!/usr/bin/env python3
"""The layering check (scripts/check-layers) on includes planted one at a
time into copies of the project's files: each must be named and fail the
check, and the same files unplanted must pass it.

  planted_includes_test.py --layers BUILD/rooms/layers.txt
"""
import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# file, the include planted into it, what the check must say of it
CASES = [
    # Quoted includes that climb out of their folder, which the build finds
    # (relative to the file) whatever the target links.
    ("display/history.cpp", '"../tests/support/waiting.h"', "climbs"),
    ("fsound/pulse/pulse_backend.cpp", '"../../display/history.h"', "climbs"),
    ("tests/e2e/program_driver.cpp", '"../support/waiting.h"', "climbs"),
    # Headers of a room the target does not link.
    ("sound/record.cpp", '"display/surface_view.h"', "does not link"),
    ("app/main.cpp", '"fsound/backend.h"', "does not link"),
    ("fsound/core/api.cpp", '"fsound/pulse/pulse_backend.h"', "does not link"),
    # A system header that only another room's links give.
    ("fsound/core/api.cpp", "<pulse/pulseaudio.h>", "does not link"),
    ("display/surface_view.cpp", "<GL/glut.h>", "does not link"),
]


def check(layers, root, path):
    run = subprocess.run([sys.executable, str(ROOT / "scripts/check-layers"), "--layers",
                          str(layers), "--root", str(root), path],
                         capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--layers", type=Path, required=True)
    layers = parser.parse_args().layers
    failures = []
    with tempfile.TemporaryDirectory(prefix="waterfall-layers.") as tmp:
        root = Path(tmp)
        for path, include, said in CASES:
            copy = root / path
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(ROOT / path, copy)
            status, output = check(layers, root, path)
            if status != 0:
                failures.append(f"{path} as it is fails the check:\n{output}")
            lines = copy.read_text().splitlines(keepends=True)
            # After the file's first line (its comment), before its includes.
            copy.write_text(lines[0] + f"#include {include}\n" + "".join(lines[1:]))
            status, output = check(layers, root, path)
            if status == 0 or f"includes {include}" not in output or said not in output:
                failures.append(f"{path} with #include {include}: expected a failure saying "
                                f"'{said}', got status {status}:\n{output}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
