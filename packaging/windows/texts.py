#!/usr/bin/env python3
"""Writes the zip's texts as Notepad reads them, into the staged folder:
README.txt, LICENSE.txt, about.html, the libraries' copyright files and every
licence text they name (licenses\\), and SOURCES.txt, which says where the
source of each shipped part is to be had.

    texts.py STAGE VERSION PREFIX ABOUT_HTML

Notepad before Windows 10 1903 takes a file without a byte order mark for
the ANSI code page ("â€”" for "—"), and older ones a bare LF for no line
break at all: so UTF-8 with a BOM (plain ASCII stays plain) and CRLF.

Debian's copyright files point to /usr/share/common-licenses/NAME for the
long licences; those are shipped as licenses\\NAME.txt and the pointers say
so. Versions come from the toolchain's stamp (Qt and libcurl, built from
those sources) and from dpkg for the files copied from Debian's packages.
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
COMMON = "/usr/share/common-licenses"
BOM = b"\xef\xbb\xbf"

# licenses\NAME.txt: the copyright file of each shipped part.
COPYRIGHTS = {
    "Qt": "/usr/share/doc/libqt6core6/copyright",
    "Qt-translations": "/usr/share/doc/qt6-translations-l10n/copyright",
    "curl": "/usr/share/doc/libcurl4/copyright",
    "zlib": "/usr/share/doc/libz-mingw-w64/copyright",
    "GCC-runtime": "/usr/share/doc/gcc-mingw-w64-base/copyright",
    "mingw-w64": "/usr/share/doc/mingw-w64-common/copyright",
}

# Where the files copied from Debian's own packages came from (the toolchain
# script copies the runtime from these folders).
COPIED = [
    ("zlib1.dll", "/usr/x86_64-w64-mingw32/lib/zlib1.dll"),
    ("libstdc++-6.dll", "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll"),
    ("libgcc_s_seh-1.dll", "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll"),
    ("libwinpthread-1.dll", "/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll"),
    ("translations\\qtbase_ru.qm", "/usr/share/qt6/translations/qtbase_ru.qm"),
]


def notepad(data):
    """The bytes as Notepad reads them: CRLF line ends, and a BOM unless
    the text is plain ASCII."""
    if data.startswith(BOM):
        data = data[len(BOM):]
    data.decode("utf-8")  # anything else is not text to ship
    data = re.sub(rb"\r?\n|\r", b"\r\n", data)
    return data if data.isascii() else BOM + data


def fault(name, data):
    """Why the bytes would not read right in Notepad, or None."""
    body = data[len(BOM):] if data.startswith(BOM) else data
    try:
        body.decode("utf-8")
    except UnicodeDecodeError as e:
        return f"{name}: not UTF-8 ({e})"
    if not data.startswith(BOM) and not body.isascii():
        return f"{name}: not ASCII and without a byte order mark"
    if re.search(rb"(?<!\r)\n|\r(?!\n)", body):
        return f"{name}: a line end other than CRLF"
    return None


def is_text(data):
    """Text, as far as a packer can tell: no NUL byte anywhere."""
    return b"\0" not in data


def licence_names(text):
    """The common-licenses names a copyright file points to."""
    return sorted(set(re.findall(COMMON + r"/([A-Za-z0-9+_-]+(?:\.[0-9]+)*)", text)))


def shipped_name(name):
    # GPL, LGPL and GFDL are links to the newest version: name that one.
    return os.path.basename(os.path.realpath(os.path.join(COMMON, name)))


def write(path, text_or_bytes):
    data = text_or_bytes.encode() if isinstance(text_or_bytes, str) else text_or_bytes
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(notepad(data))


def dpkg_source(path):
    """(source package, version) of the installed package that owns path."""
    owner = subprocess.run(["dpkg-query", "-S", path], check=True, capture_output=True,
                           text=True).stdout.split(":")[0].strip()
    return tuple(subprocess.run(["dpkg-query", "-W", "-f=${source:Package} ${source:Version}",
                                 owner], check=True, capture_output=True,
                                text=True).stdout.split())


def same_file(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def stamp_versions(prefix):
    with open(os.path.join(prefix, "brevora-toolchain.stamp"), encoding="utf-8") as f:
        return dict(line.split(None, 1) for line in f.read().splitlines() if " " in line)


def sources_text(version, prefix):
    stamp = stamp_versions(prefix)
    rows = [("qt6-base", stamp["qt6-base"].strip(),
             "Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms\\qwindows.dll, "
             "styles\\qwindowsvistastyle.dll"),
            ("curl", stamp["curl"].strip(), "libcurl.dll")]
    for shipped, path in COPIED:
        copy = os.path.join(prefix, "bin", shipped)
        if shipped.endswith(".dll") and not same_file(copy, path):
            sys.exit(f"texts.py: {copy} is not {path}: which package is it from?")
        package, package_version = dpkg_source(path)
        for row in rows:
            if row[0] == package and row[1] == package_version:
                rows[rows.index(row)] = (package, package_version, row[2] + ", " + shipped)
                break
        else:
            rows.append((package, package_version, shipped))
    with open(os.path.join(HERE, "SOURCES.txt"), encoding="utf-8") as f:
        template = f.read()
    table = "\n".join(f"  {package} {package_version}\n      {files}"
                      for package, package_version, files in rows)
    return (template.replace("@VERSION@", version).replace("@PACKAGES@", table)
            .replace("@COMMIT@", commit()))


def commit():
    """The commit the source archive holds, as far as git knows it."""
    result = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True,
                            text=True)
    if result.returncode != 0:
        return "сведений о коммите нет: собрано не из git"
    dirty = subprocess.run(["git", "-C", SOURCE, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    return f"коммит {result.stdout.strip()}" + (" с незафиксированными изменениями"
                                                   if dirty else "")


def main(stage, version, prefix, about):
    with open(os.path.join(HERE, "README.txt"), encoding="utf-8-sig") as f:
        write(os.path.join(stage, "README.txt"), f.read().replace("@VERSION@", version))
    with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
        write(os.path.join(stage, "LICENSE.txt"), f.read())
    with open(about, "rb") as f:
        write(os.path.join(stage, "about.html"), f.read())
    write(os.path.join(stage, "SOURCES.txt"), sources_text(version, prefix))

    named = set()
    for name, path in COPYRIGHTS.items():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for licence in licence_names(text):
            named.add(shipped_name(licence))
            text = re.sub(re.escape(COMMON + "/" + licence) + r"(?![A-Za-z0-9+_.-]*[A-Za-z0-9])",
                          "licenses\\\\" + shipped_name(licence) + ".txt", text)
        write(os.path.join(stage, "licenses", name + ".txt"), text)
    # LGPL-3 builds on GPL-3 and says so in its text, not by a pointer.
    named |= {"LGPL-3", "GPL-3"}
    for licence in sorted(named):
        with open(os.path.join(COMMON, licence), "rb") as f:
            write(os.path.join(stage, "licenses", licence + ".txt"), f.read())

    faults = []
    for folder, _, files in os.walk(stage):
        for file in files:
            with open(os.path.join(folder, file), "rb") as f:
                data = f.read()
            if is_text(data):
                faults.append(fault(os.path.relpath(os.path.join(folder, file), stage), data))
    faults = [f for f in faults if f]
    if faults:
        sys.exit("texts.py: " + "; ".join(faults))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: texts.py STAGE VERSION PREFIX ABOUT_HTML")
    main(*sys.argv[1:])
