#!/usr/bin/env python3
"""Checks that every object of the program was compiled hardened.

hardening-check judges the linked program by what it finds in it, which for
this program cannot show two of the protections: fortify leaves a __*_chk call
only where a copy's bounds are unknown until run time, and here every such
call is either bounded at compile time or goes into memory of unknown size;
stack clash protection leaves probes only in frames larger than a page or
sized at run time, and there are none. So each distinct compile command of
the program's objects (compile_commands.json) compiles small probes that have
such calls and frames, and their code must show the protection. Control-flow
protection (CET) is read from the real objects' notes: on Debian 12 the
linked program loses the mark because the C library's start files lack it.

Usage: check-hardening.py BUILD_DIR --fortify=yes|no
(no: a sanitizer or unoptimised build, which must not fortify.)
"""

import json
import os
import platform
import re
import shlex
import subprocess
import sys
import tempfile

# Source folders of the program and its libraries (the rest is tests and tools).
PROGRAM_DIRS = ("app", "core", "net", "job", "ui", "res", "cli")
# Each must be among the objects found, so a changed layout cannot leave the
# check with nothing to look at.
TARGETS = ("brevora", "brevora_core", "brevora_net", "brevora_job", "brevora_window",
           "brevora_cli")

# A copy of unknown length into a buffer of known size needs a check at run
# time (__memcpy_chk); the array is not of char, so only
# -fstack-protector-strong (or -all) guards the frame.
COPY_PROBE = r"""
#include <cstddef>
#include <cstring>
void sink(void *);
void copy(const void *from, std::size_t size)
{
    int to[8];
    std::memcpy(to, from, size);
    sink(to);
}
"""
# A frame sized at run time: stack clash protection touches each page.
GROW_PROBE = r"""
#include <alloca.h>
#include <cstddef>
void sink(void *);
void grow(std::size_t size)
{
    sink(alloca(size));
}
"""
# Not a literal and no arguments: -Werror=format-security refuses it.
FORMAT_PROBE = r"""
#include <cstdio>
void say(const char *text)
{
    std::printf(text);
}
"""
PAGE_PROBE = re.compile(r"\bor[lq]?\s+\$0x0,\S*\(%rsp")


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


def program_objects(build):
    """(directory, output, arguments without -o and -c) per program object."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    found = []
    for entry in entries:
        args = shlex.split(entry["command"])
        output = args[args.index("-o") + 1]
        if output.split("/")[0] not in PROGRAM_DIRS:
            continue
        rest = []
        skip = False
        for arg in args:
            if skip:
                skip = False
            elif arg in ("-o", "-c"):
                skip = True
            else:
                rest.append(arg)
        found.append((entry["directory"], output, rest))
    return found


def compile_probe(tmp, directory, args, name, text):
    source = os.path.join(tmp, name + ".cpp")
    with open(source, "w", encoding="utf-8") as f:
        f.write(text)
    obj = os.path.join(tmp, name + ".o")
    done = run(args + ["-c", source, "-o", obj], cwd=directory)
    return done, obj


def check_flags(tmp, directory, args, fortify, x86, what):
    done, obj = compile_probe(tmp, directory, args, "copy", COPY_PROBE)
    if done.returncode != 0:
        fail(f"{what}: the copy probe does not compile:\n{done.stderr}")
    calls = run(["nm", "-u", obj]).stdout
    if ("__memcpy_chk" in calls) != fortify:
        fail(f"{what}: compiled {'without' if fortify else 'with'} fortify "
             f"(_FORTIFY_SOURCE and optimisation):\n{shlex.join(args)}")
    if "__stack_chk_fail" not in calls:
        fail(f"{what}: compiled without -fstack-protector-strong:\n{shlex.join(args)}")

    done, obj = compile_probe(tmp, directory, args, "grow", GROW_PROBE)
    if done.returncode != 0:
        fail(f"{what}: the frame probe does not compile:\n{done.stderr}")
    if x86 and not PAGE_PROBE.search(run(["objdump", "-d", obj]).stdout):
        fail(f"{what}: compiled without -fstack-clash-protection:\n{shlex.join(args)}")

    done, _ = compile_probe(tmp, directory, args, "say", FORMAT_PROBE)
    if done.returncode == 0 or "format-security" not in done.stderr:
        fail(f"{what}: compiled without -Werror=format-security:\n{shlex.join(args)}")


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("--fortify=yes", "--fortify=no"):
        fail("usage: check-hardening.py BUILD_DIR --fortify=yes|no")
    build = sys.argv[1]
    fortify = sys.argv[2] == "--fortify=yes"
    x86 = platform.machine() in ("x86_64", "AMD64")

    objects = program_objects(build)
    for target in TARGETS:
        if not any(f"/CMakeFiles/{target}.dir/" in f"/{output}" for _, output, _ in objects):
            fail(f"no object of {target} in compile_commands.json")

    commands = {}
    for directory, output, args in objects:
        commands.setdefault((directory, tuple(args)), output)
    with tempfile.TemporaryDirectory() as tmp:
        for (directory, args), output in commands.items():
            check_flags(tmp, directory, list(args), fortify, x86, output)

    unmarked = []
    if x86:
        for directory, output, _ in objects:
            path = os.path.join(directory, output)
            if not os.path.exists(path):
                fail(f"{output} is not built")
            notes = run(["readelf", "-n", path]).stdout
            if "x86 feature: IBT, SHSTK" not in notes:
                unmarked.append(output)
    if unmarked:
        fail("without -fcf-protection (no IBT, SHSTK note): " + ", ".join(unmarked))

    print(f"packaging hardening: {len(objects)} objects, {len(commands)} distinct compile "
          f"commands; stack protector strong, {'fortify' if fortify else 'no fortify'}, "
          f"format security" + (", stack clash, CET" if x86 else ""))


if __name__ == "__main__":
    main()
