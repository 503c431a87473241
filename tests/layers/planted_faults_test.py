#!/usr/bin/env python3
"""The layering check (scripts/check-layers) on includes and calls planted
one at a time into copies of the project's files: each must be named and
fail the check, and the same files unplanted must pass it. A planted call is
compiled as the build compiles its file (BUILD/compile_commands.json), and
its object checked in place of the build's.

  planted_faults_test.py --build BUILD
"""
import argparse
import json
import shlex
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
    # Two files of one target that would include each other.
    ("app/swap_control.cpp", '"app/window.h"', "a circle of 2 files"),
]

# file, a call planted at its end (with the declaration it needs), what the
# check must say of it
CALLS = [
    # Up into a view from the frame every view presents through.
    ("display/frame.cpp", "void draw_surface();\nvoid planted_call() { draw_surface(); }",
     "calls draw_surface(), defined in display/surface_view.cpp (display_surface), "
     "which display_frame does not link"),
    # From the live view into the redisplay that draws it again.
    ("display/live_view.cpp", "void redisplay();\nvoid planted_call() { redisplay(); }",
     "which display_live does not link"),
    # Back from a part of the window into the window, within its own target.
    ("app/swap_control.cpp",
     "void create_window(int*, char**);\n"
     "void planted_call() { create_window(nullptr, nullptr); }",
     "a circle of 2 files: app/swap_control, app/window"),
]


def check(layers, root, path, *extra):
    run = subprocess.run([sys.executable, str(ROOT / "scripts/check-layers"), "--layers",
                          str(layers), "--root", str(root), "--calls", *extra, path],
                         capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def compile_copy(build, path, copy, obj):
    """Compiles `copy` of `path` into `obj` as the build compiles `path`."""
    commands = json.loads((build / "compile_commands.json").read_text())
    source = str(ROOT / path)
    entry = next(e for e in commands if e["file"] == source)
    words = shlex.split(entry["command"])
    out = words.index("-o")
    words[out + 1] = str(obj)
    words = [str(copy) if w == source else w for w in words]
    run = subprocess.run(words, cwd=entry["directory"], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    build = parser.parse_args().build
    layers = build / "rooms/layers.txt"
    failures = []
    with tempfile.TemporaryDirectory(prefix="waterfall-layers.") as tmp:
        root = Path(tmp) / "root"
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
            if status == 0 or include[1:-1] not in output or said not in output:
                failures.append(f"{path} with #include {include}: expected a failure saying "
                                f"'{said}', got status {status}:\n{output}")
            shutil.copyfile(ROOT / path, copy)
        for path, call, said in CALLS:
            copy = root / path
            copy.parent.mkdir(parents=True, exist_ok=True)
            copy.write_text((ROOT / path).read_text() + "\n" + call + "\n")
            obj = Path(tmp) / (Path(path).name + ".o")
            status, output = compile_copy(build, path, copy, obj)
            if status != 0:
                failures.append(f"{path} with the planted call does not compile:\n{output}")
                continue
            status, output = check(layers, root, path, "--object", f"{path}={obj}")
            if status == 0 or said not in output:
                failures.append(f"{path} with {call!r}: expected a failure saying "
                                f"'{said}', got status {status}:\n{output}")
            copy.unlink()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
