#!/usr/bin/env python3
"""The Windows build as a user meets it, under Wine in Xvfb: the zip unpacked,
its programs on the command line and its window, against the stand-in over
HTTPS through Windows' own TLS (Schannel).

    tests/windows/wine.py --zip build-windows/brevora-…-windows-x86_64.zip \
        --standin build/brevora-standin --template build-windows/wine \
        [--shot FILE] SCENARIO...

Wine's Schannel matches certificates by host name only, so the stand-in is
reached as localhost. Each run has its own Wine prefix, copied from a
template made once (wine-template.sh).
"""

import fcntl
import os
import pty
import re
import shutil
import subprocess
import sys
import socket
import struct
import termios
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import (CLIENT_X, CLIENT_Y, MAIN_TITLE, OUTER_H, OUTER_W,  # noqa: E402
                     Session, check, log, png_size, run_scenarios, wait_for)
import pe  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
WINE = "/usr/lib/wine/wine64"  # /usr/bin/wine would ask for 32-bit Wine
WINESERVER = "/usr/lib/wine/wineserver"

# Cyrillic, '&', '#', '+' and a literal "%41": all must reach the service as
# given, through Windows' wide command line.
ADDRESS = "https://example.com/путь?a=1&b=два&c=1+1&d=%41#frag-фрагмент"
PICTURE = (425, 65)  # client-area top-left of the QR picture (ui/mainwindow.ui)


class WineSession(Session):
    """A Session whose program is the unpacked Windows build under Wine."""

    def __init__(self, options, name):
        super().__init__(None, options.standin, name)
        self.options = options

    def __enter__(self):
        super().__enter__()
        try:
            self._make_prefix()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, traceback):
        if getattr(self, "prefix", None):
            subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True, timeout=60)
        return super().__exit__(kind, value, traceback)

    def _make_prefix(self):
        # Wine must see the display before its first command: one started
        # without it keeps a display-less desktop, and later programs hang.
        for name in ("WINEPREFIX", "WINEARCH", "WINEPATH", "WINELOADER"):
            self.env.pop(name, None)
        self.env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        template = os.path.abspath(self.options.template)
        subprocess.run([os.path.join(HERE, "wine-template.sh"), template], env=self.env,
                       check=True, timeout=300)
        self.prefix = self.path("prefix")
        subprocess.run(["cp", "-a", template, self.prefix], check=True)
        self.env["WINEPREFIX"] = self.prefix

        self.app_dir = self.path("app")
        with zipfile.ZipFile(self.options.zip) as archive:
            archive.extractall(self.app_dir)
        (top,) = os.listdir(self.app_dir)
        self.app_dir = os.path.join(self.app_dir, top)

        # The stand-in by name, its authority as a Windows path.
        for name in ("BREVORA_SHORTENER_URL", "BREVORA_QR_URL"):
            self.env[name] = self.env[name].replace("://127.0.0.1:", "://localhost:")
        self.env["BREVORA_EXTRA_CA_CERTS"] = self.windows_path(self.ca)

    def windows_path(self, path):
        result = self.run([WINE, "winepath", "-w", path])
        return result.stdout.decode().strip()

    def command(self, program, *arguments, env=None, data=None):
        """Runs a program of the zip to its end; returns the CompletedProcess."""
        return subprocess.run([WINE, os.path.join(self.app_dir, program), *arguments],
                              cwd=self.app_dir, env=env or self.env, input=data,
                              capture_output=True, timeout=120)

    def app_command(self, *arguments):
        return [WINE, os.path.join(self.app_dir, "brevora.exe"), *arguments], self.app_dir


def closed_port():
    """A loopback port nothing listens on (just given back by the system)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def text(result, stream="stdout"):
    return getattr(result, stream).decode("utf-8", errors="replace")


def scenario_zip(o):
    """The zip holds what a Windows user needs to run it, and no more."""
    with zipfile.ZipFile(o.zip) as archive:
        names = {name.split("/", 1)[1] for name in archive.namelist() if "/" in name}
    top = os.path.basename(o.zip)[:-len(".zip")]
    check(top.startswith("brevora-") and top.endswith("-windows-x86_64"), f"zip named {top}")
    needed = {"brevora.exe", "brevora.com", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
              "libcurl.dll", "zlib1.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
              "libwinpthread-1.dll", "platforms/qwindows.dll", "LICENSE.txt", "README.txt",
              "about.html", "translations/qtbase_ru.qm"}
    check(needed <= names, f"missing from the zip: {sorted(needed - names)}")
    unexpected = [n for n in names if n.endswith(".dll") and ("Network" in n or "Test" in n)]
    check(not unexpected, f"the program does not need {unexpected}")
    # The icon Explorer shows is the program's own icons, as they are now.
    sys.path.insert(0, os.path.join(SOURCE, "packaging", "windows"))
    make_ico = __import__("make-ico")
    with open(os.path.join(SOURCE, "packaging", "windows", "brevora.ico"), "rb") as f:
        check(f.read() == make_ico.ico(), "brevora.ico is older than the PNG icons: "
              "run packaging/windows/make-ico.py packaging/windows/brevora.ico")
    with zipfile.ZipFile(o.zip) as archive:
        files = {name.split("/", 1)[1]: archive.read(name) for name in archive.namelist()
                 if not name.endswith("/")}
    for program in ("brevora.exe", "brevora.com"):
        check(b"\x89PNG" in files[program], f"{program} lacks its icon")
        check(b"<longPathAware" in files[program] and
              b">UTF-8</activeCodePage>" in files[program] and
              b"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a" in files[program],
              f"{program} lacks its manifest (long paths, UTF-8, Windows 10)")
        # What Properties and Task Manager show: Russian, read back as
        # Windows reads it (UTF-16), in the block the translation names.
        strings, translations = pe.Image(files[program]).version_strings()
        check(translations == [(0x419, 1200)], f"{program}: translations {translations}")
        shown = {key: value for (block, key), value in strings.items() if block == "041904B0"}
        check(shown.get("FileDescription") == "Brevora — короткие ссылки и их QR-коды" and
              shown.get("CompanyName") == "Разработчики Brevora" and
              shown.get("LegalCopyright") == "© 2026 разработчики Brevora, лицензия MIT" and
              shown.get("ProductName") == "Brevora", f"{program}: version strings {strings}")

    # Fully stripped, and still what Windows loads: relocations and address
    # space randomisation kept.
    for name, data in files.items():
        if not name.endswith((".exe", ".com", ".dll")):
            continue
        image = pe.Image(data)
        check(image.symbols == 0 and not any(section.startswith(".debug")
                                             for section in image.sections),
              f"{name} is not stripped: {image.symbols} symbols, sections {list(image.sections)}")
        check(".reloc" in image.sections and image.dll_characteristics & pe.DYNAMIC_BASE,
              f"{name} lost its relocations: {list(image.sections)}")
    log(f"unpacked: {sum(len(data) for data in files.values())} bytes")

    # Every text as Notepad reads it: UTF-8 with a byte order mark (or plain
    # ASCII), and CRLF line ends only.
    texts = {name: data for name, data in files.items() if b"\0" not in data}
    check({"README.txt", "LICENSE.txt", "SOURCES.txt", "about.html", "licenses/Qt.txt"} <=
          set(texts), f"texts: {sorted(texts)}")
    for name, data in texts.items():
        body = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
        check(data.startswith(b"\xef\xbb\xbf") or body.isascii(),
              f"{name}: neither ASCII nor with a byte order mark")
        body.decode("utf-8")
        check(not re.search(rb"(?<!\r)\n|\r(?!\n)", body), f"{name}: a line end other than CRLF")
    # Every licence a shipped text names is shipped, and nothing still
    # points into a Debian system.
    text = "\n".join(data.decode("utf-8-sig") for data in texts.values())
    check("common-licenses" not in text, "a text points to /usr/share/common-licenses")
    named = set(re.findall(r"licenses\\([A-Za-z0-9.+_-]+?\.txt)", text))
    shipped = {name.split("/", 1)[1] for name in files if name.startswith("licenses/")}
    copyrights = {"Qt.txt", "Qt-translations.txt", "curl.txt", "zlib.txt", "GCC-runtime.txt",
                  "mingw-w64.txt"}
    check(copyrights <= shipped, f"copyright files missing: {sorted(copyrights - shipped)}")
    check(named <= shipped and {"GPL-2.txt", "LGPL-3.txt", "GPL-3.txt"} <= named,
          f"licences named but not shipped: {sorted(named - shipped)}")
    # Where each shipped library's source is, with Debian's exact version.
    sources = texts["SOURCES.txt"].decode("utf-8-sig")
    for package in ("qt6-base", "curl", "libz-mingw-w64", "gcc-mingw-w64", "mingw-w64",
                    "qt6-translations"):
        check(re.search(rf"^  {re.escape(package)} [0-9][^ \r]*\r$", sources, re.M),
              f"SOURCES.txt names no version of {package}")
    for name in files:
        if name.endswith((".dll", ".qm")):
            check(os.path.basename(name) in sources, f"SOURCES.txt does not name {name}")
    source_archive = re.search(r"brevora-[0-9.]+-source\.tar\.gz", sources)
    check(source_archive and os.path.exists(os.path.join(os.path.dirname(o.zip),
                                                         source_archive.group(0))),
          "the source archive SOURCES.txt names is not beside the zip")

    # The about page speaks to Windows users.
    about = texts["about.html"].decode("utf-8-sig")
    check("<code>brevora.com</code>" in about and "<code>LICENSE.txt</code>" in about and
          "дистрибутив" not in about and "<code>LICENSE</code>" not in about,
          "about.html still speaks of Linux")


def scenario_cli(o):
    """brevora.exe and brevora.com on the command line: links, exit statuses,
    the PNG, standard input and usage errors."""
    with WineSession(o, "wine-cli") as s:
        link = s.short_link_for(ADDRESS)
        for program in ("brevora.exe", "brevora.com"):
            result = s.command(program, "--print", ADDRESS)
            check(result.returncode == 0 and text(result) == link + "\n",
                  f"{program} --print: {result.returncode}, {result.stdout!r}, "
                  f"{text(result, 'stderr')!r}")

        # Standard input with Windows line ends; the PNG through binary
        # standard output (a text-mode stream would add CRs).
        second = "https://example.org/второй"
        result = s.command("brevora.exe", "--print", "-",
                           data=(ADDRESS + "\r\n" + second + "\r\n").encode())
        check(result.returncode == 0 and
              text(result) == link + "\n" + s.short_link_for(second) + "\n",
              f"--print -: {result.returncode}, {result.stdout!r}, {text(result, 'stderr')!r}")
        result = s.command("brevora.exe", "--print", ADDRESS, "--qr", "-")
        check(result.returncode == 0 and result.stdout.startswith(b"\x89PNG\r\n\x1a\n"),
              f"--qr -: {result.returncode}, {result.stdout[:16]!r}, {text(result, 'stderr')!r}")
        piped = s.path("piped.png")
        with open(piped, "wb") as f:
            f.write(result.stdout)
        check(s.decode_qr(piped) == [link], f"--qr - decodes to {s.decode_qr(piped)}")

        # --qr FILE, given as Windows names it.
        saved = s.path("saved.png")
        result = s.command("brevora.exe", "--print", ADDRESS, "--qr", s.windows_path(saved))
        check(result.returncode == 0 and text(result) == link + "\n",
              f"--qr FILE: {result.returncode}, {text(result, 'stderr')!r}")
        check(png_size(open(saved, "rb").read()) and s.decode_qr(saved) == [link],
              f"the saved PNG decodes to {s.decode_qr(saved)}")
        # Written again: the file is replaced whole.
        other = "https://example.org/другой"
        result = s.command("brevora.exe", "--print", other, "--qr", s.windows_path(saved))
        check(result.returncode == 0 and s.decode_qr(saved) == [s.short_link_for(other)],
              f"--qr over a file: {result.returncode}, {text(result, 'stderr')!r}")
        # A folder is not a file to replace.
        folder = s.path("folder")
        os.mkdir(folder)
        result = s.command("brevora.exe", "--print", ADDRESS, "--qr", s.windows_path(folder))
        check(result.returncode == 1 and "папка" in text(result, "stderr"),
              f"--qr FOLDER: {result.returncode}, {text(result, 'stderr')!r}")

        # Nothing listens: status 1 and a reason in Russian.
        # (Windows notices a refused connection only when asked; this once hung.)
        env = dict(s.env, BREVORA_SHORTENER_URL=f"https://localhost:{closed_port()}")
        result = s.command("brevora.exe", "--print", ADDRESS, env=env)
        check(result.returncode == 1 and "подключиться к серверу" in text(result, "stderr") and
              not result.stdout, f"refused: {result.returncode}, {text(result, 'stderr')!r}")

        for arguments in (["--bogus"], ["--print"], ["--print", ADDRESS, "x", "--qr", "a.png"],
                          ["--qr"]):
            result = s.command("brevora.exe", *arguments)
            check(result.returncode == 2 and "brevora --help" in text(result, "stderr"),
                  f"{arguments}: {result.returncode}, {text(result, 'stderr')!r}")
        result = s.command("brevora.exe", "--version")
        check(result.returncode == 0 and text(result).startswith("brevora "),
              f"--version: {result.returncode}, {result.stdout!r}")


def scenario_window(o):
    """The window at its fixed size; Enter shortens, the QR picture appears and
    reads back as the link; a second copy opens cascaded from the first; the
    window closes cleanly."""
    with WineSession(o, "wine-window") as s:
        wid = s.start_app()
        size = s.image_size(s.shot())
        check(size == (OUTER_W, OUTER_H), f"window is {size[0]}x{size[1]}")

        address = "https://example.com/a?b=1&c=2#d"
        s.type_text(address)
        s.key("Return")
        link = s.short_link_for(address)
        s.wait_requests(2)

        def shown():
            shot = s.shot()
            width, height = 160, 160
            crop = s.crop(shot, CLIENT_X + PICTURE[0], CLIENT_Y + PICTURE[1], width, height)
            return s.decode_qr(crop) == [link] and shot
        shot = wait_for("the QR picture in the window", shown)
        if o.shot:
            shutil.copyfile(shot, o.shot)
            log(f"screenshot: {o.shot}")
        check(s.image_size(shot) == (OUTER_W, OUTER_H), "the window changed its size")

        # A second copy opens a step down and to the right, not on top.
        def place(window):
            shell = dict(line.split("=", 1) for line in
                         s.xdotool("getwindowgeometry", "--shell", window).splitlines())
            return int(shell["X"]), int(shell["Y"])
        argv, cwd = s.app_command()
        with open(s.path("second.err"), "ab") as err:
            second = subprocess.Popen(argv, cwd=cwd, env=s.env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=err)
        try:
            both = wait_for("a second window", lambda: len(s.windows_named(MAIN_TITLE)) == 2
                            and s.windows_named(MAIN_TITLE))
            other = next(w for w in both if w != wid)
            first_at, second_at = place(wid), place(other)
            check(second_at == (first_at[0] + 30, first_at[1] + 30),
                  f"the second copy at {second_at}, the first at {first_at}")
            s.key("alt+F4", window=other)
            check(second.wait(timeout=60) == 0, "closing the second copy failed")
        finally:
            if second.poll() is None:
                second.kill()
                second.wait(timeout=60)

        s.key("alt+F4", window=wid)
        status = s.wait_app_exit()
        check(status == 0, f"closing: exit status {status}")
        s.wait_no_window(MAIN_TITLE)
        check(not s.read("app.err").strip(), f"stderr: {s.read('app.err')}")


def scenario_save(o):
    """The picture saved through Windows' own file dialog, .png added to a
    name typed without it, and the registry untouched: Qt's dialog would
    keep its history there, under a key every Qt program shares, and
    Brevora keeps no settings."""
    with WineSession(o, "wine-save") as s:
        s.start_app()
        address = "https://example.org/saved-on-windows"
        s.type_text(address)
        s.key("Return")
        s.wait_requests(2)
        link = s.short_link_for(address)
        key = r"HKCU\Software\QtProject"

        def registry():
            result = s.run([WINE, "reg", "query", key, "/s"], check_rc=False)
            return result.returncode, result.stdout.decode(errors="replace")

        def save_as(path, typed=None, replaces=False):
            grab = (CLIENT_X + PICTURE[0] + 20, CLIENT_Y + PICTURE[1] + 20)
            s.pick_from_menu(*grab, 0.75)
            dialog = s.wait_window("Сохранить картинку")
            # A Windows edit box knows no Ctrl+A.
            s.key("End", "shift+Home", window=dialog)
            s.type_text(s.windows_path(typed or path), window=dialog)
            s.key("Return", window=dialog)
            if replaces:
                # The question about replacing names the file with its
                # extension; yes is its default.
                (question,) = wait_for("the question about replacing", lambda: [
                    w for w in s.windows_named("Сохранить картинку") if w != dialog])
                s.key("Return", window=question)
            s.wait_no_window("Сохранить картинку")
            # Until the program has replaced it, an older file is no PNG.
            wait_for(f"{path} to be written",
                     lambda: os.path.exists(path) and
                     open(path, "rb").read(8) == b"\x89PNG\r\n\x1a\n" and
                     s.decode_qr(path) == [link])

        wait_for("the QR picture in the window", lambda: s.decode_qr(s.crop(
            s.shot(), CLIENT_X + PICTURE[0], CLIENT_Y + PICTURE[1], 160, 160)) == [link])
        check(registry()[0] != 0, f"{key} exists before any dialog: {registry()[1]}")
        save_as(s.path("first.png"))
        check(registry()[0] != 0, f"the dialog left {key}: {registry()[1]}")

        # Another Qt program's history stays as it was.
        s.run([WINE, "reg", "add", key + r"\FileDialog", "/v", "lastVisited", "/d",
               "file:///C:/elsewhere", "/f"])
        found = registry()
        save_as(s.path("second.png"))
        check(registry() == found, f"the dialog changed {key}: {registry()[1]}")
        # A name typed without an extension gets .png, as in any Windows
        # program, and the dialog asks before that file is replaced.
        save_as(s.path("third.png"), typed=s.path("third"))
        with open(s.path("fourth.png"), "wb") as f:
            f.write(b"an older picture")
        save_as(s.path("fourth.png"), typed=s.path("fourth"), replaces=True)
        check(sorted(n for n in os.listdir(s.dir) if n.endswith(".png") and
                     not n.startswith(("shot", "failure"))) ==
              ["first.png", "fourth.png", "second.png", "third.png"],
              "files written besides the pictures")
        check(not os.path.exists(s.path("third")) and not os.path.exists(s.path("fourth")),
              "a file written without the extension")
        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "closing failed")
        # The folder Qt's settings were sent to goes with the program.
        users = os.path.join(s.prefix, "drive_c", "users")
        left = [os.path.join(folder, name) for folder, names, _ in os.walk(users)
                for name in names if name.startswith("brevora-")]
        check(not left, f"left behind: {left}")


def scenario_error_box(o):
    """A failure shows the error box, titled after brevora.exe, and the window
    goes on."""
    with WineSession(o, "wine-error-box") as s:
        s.env["BREVORA_SHORTENER_URL"] = f"https://localhost:{closed_port()}"
        s.start_app()
        s.type_text("https://example.com/")
        s.key("Return")
        box = s.wait_window("Brevora")
        s.key("Return", window=box)
        s.wait_no_window("Brevora")
        s.assert_running()
        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "closing failed")


def scenario_console(o):
    """Text crossing the console's edges as a Russian Windows user meets it:
    an address echoed through a pipe under code page 866 or 1251 reaches the
    service as typed; a message sent to a file reads right in that code page,
    while a link stays UTF-8; a stream that fails gives the system's reason in
    Russian."""
    with WineSession(o, "wine-console") as s:
        address = "https://example.org/путь"
        link = s.short_link_for(address)
        # cmd runs in the program's folder, on a terminal of its own: Wine
        # gives a console (and so chcp) only to a program on a terminal.
        # Names go without quotes, which Wine's command line would escape
        # where cmd does not unescape them.
        for page, codec in ((866, "cp866"), (1251, "cp1251")):
            script = (f"chcp {page} >nul & echo {address}| brevora.com --print - > out-{page}.txt"
                      f" & brevora.com --bogus 2> err-{page}.txt")
            terminal, console = pty.openpty()
            try:
                result = subprocess.run([WINE, "cmd", "/c", script], cwd=s.app_dir, env=s.env,
                                        stdin=console, stdout=console, stderr=console,
                                        timeout=120)
            finally:
                os.close(console)
                os.close(terminal)
            printed = open(os.path.join(s.app_dir, f"out-{page}.txt"), "rb").read()
            check(printed == (link + "\n").encode(),
                  f"chcp {page}, echo | --print -: {result.returncode}, {printed!r}, "
                  f"{[str(r) for r in s.requests()]}")
            message = open(os.path.join(s.app_dir, f"err-{page}.txt"), "rb").read()
            check(message.decode(codec, "replace") ==
                  "brevora: неизвестный параметр --bogus\nПодробнее: brevora --help\n",
                  f"chcp {page}, a message to a file: {message!r}")

        # A failing standard stream: its own reason, in Russian.
        with open("/dev/full", "wb") as full:
            result = subprocess.run([WINE, os.path.join(s.app_dir, "brevora.com"), "--print",
                                     address], cwd=s.app_dir, env=s.env, stdout=full,
                                    stderr=subprocess.PIPE, timeout=120)
        check(result.returncode == 1 and "нет места на диске" in text(result, "stderr"),
              f"stdout on a full disk: {result.returncode}, {text(result, 'stderr')!r}")
        reader, writer = os.pipe()
        os.close(reader)
        result = subprocess.run([WINE, os.path.join(s.app_dir, "brevora.com"), "--print",
                                 address], cwd=s.app_dir, env=s.env, stdout=writer,
                                stderr=subprocess.PIPE, timeout=120)
        os.close(writer)
        check(result.returncode == 1 and
              "читающая сторона канала закрыта" in text(result, "stderr"),
              f"stdout a pipe with no reader: {result.returncode}, {text(result, 'stderr')!r}")
        result = subprocess.run([WINE, os.path.join(s.app_dir, "brevora.com"), "--print",
                                 address], cwd=s.app_dir, env=s.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120,
                                preexec_fn=lambda: os.close(1))
        check(result.returncode == 1 and "поток закрыт" in text(result, "stderr"),
              f"stdout closed: {result.returncode}, {text(result, 'stderr')!r}")


def on_console(s, columns, *arguments):
    """brevora.com run by cmd on a terminal of the given width, which Wine's
    console takes for its own, with its messages to a file in UTF-8 (chcp
    65001): the status, what reached the terminal, the messages."""
    terminal, console = pty.openpty()
    fcntl.ioctl(console, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    script = f"chcp 65001 >nul & brevora.com {' '.join(arguments)} 2> err-{columns}.txt"
    try:
        process = subprocess.Popen([WINE, "cmd", "/c", script], cwd=s.app_dir, env=s.env,
                                   stdin=console, stdout=console, stderr=console)
        os.close(console)
        shown = b""
        while True:  # drained as it comes, so the console never waits
            try:
                chunk = os.read(terminal, 4096)
            except OSError:  # the last writer closed the terminal
                break
            if not chunk:
                break
            shown += chunk
        status = process.wait(timeout=120)
    finally:
        os.close(terminal)
    with open(os.path.join(s.app_dir, f"err-{columns}.txt"), "rb") as messages:
        error = messages.read()
    return status, shown.decode("utf-8", "replace"), error.decode("utf-8", "replace")


def scenario_console_width(o):
    """--qr - draws the code in a console wide enough for it, and in a narrow
    one draws nothing and says how many columns it needs, as Windows' console
    gives its width (GetConsoleScreenBufferInfo), not COLUMNS."""
    with WineSession(o, "wine-console-width") as s:
        address = "https://example.org/width"
        link = s.short_link_for(address)
        s.env["COLUMNS"] = "200"  # a shell's variable, not the console's width
        status, shown, error = on_console(s, 100, "--print", "--qr", "-", address)
        check(status == 0 and "█" in shown and error == link + "\n",
              f"a wide console: {status}, {shown!r}, {error!r}")
        # The console moves on the moment a line's last column is written,
        # so a line may fill 19 of 20.
        status, shown, error = on_console(s, 20, "--print", "--qr", "-", address)
        check(status == 1 and "█" not in shown and
              re.fullmatch(re.escape(link) + r"\n" + re.escape(address) +
                           r": QR-код не помещается в терминале: ему нужна ширина в \d+ "
                           r"столб\w+, а в строке терминала 19 столбцов; .*\.\n", error),
              f"a narrow console: {status}, {shown!r}, {error!r}")


def scenario_broken_install(o):
    """The window's platform plugin deleted from the unpacked zip: a Russian
    box titled "Brevora" says what to do, not Qt's English one, and the
    program ends with status 1, the same words on standard error."""
    with WineSession(o, "wine-broken-install") as s:
        os.remove(os.path.join(s.app_dir, "platforms", "qwindows.dll"))
        argv, cwd = s.app_command()
        with open(s.path("app.err"), "wb") as err:
            program = subprocess.Popen(argv, cwd=cwd, env=s.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err)
        try:
            box = wait_for("the box titled Brevora", lambda: s.windows_named("Brevora"))
            s.key("Return", window=box[0])
            check(program.wait(timeout=60) == 1, f"exit status {program.returncode}")
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(timeout=60)
        said = s.read("app.err")
        check("не загружается файл" in said and "platforms\\qwindows.dll" in said and
              "brevora.com --print" in said, f"stderr: {said!r}")


def prefix_state(s):
    """The prefix's files, and its registry keys with their values, once
    Wine has written them out."""
    subprocess.run([WINESERVER, "-w"], env=s.env, timeout=120, check=True)
    drive = os.path.join(s.prefix, "drive_c")
    files = {os.path.relpath(os.path.join(folder, name), drive)
             for folder, folders, names in os.walk(drive) for name in folders + names}
    keys = {}
    for hive in ("user.reg", "system.reg"):
        values = None
        with open(os.path.join(s.prefix, hive), encoding="utf-8", errors="replace") as f:
            for line in f:
                key = re.match(r"^\[(.*)\](?: \d+)?$", line.rstrip("\n"))
                if key:
                    values = keys.setdefault(f"{hive}:{key.group(1)}", [])
                elif values is not None and line.strip() and not line.startswith(("#", ";")):
                    values.append(line.strip())
    return files, keys


def uninstall_entries(keys):
    """The programs list's entries for Brevora: {key: DisplayVersion}."""
    entries = {}
    for key, values in keys.items():
        if re.search(r"\\Uninstall\\\\[^\\]+$", key) and '"DisplayName"="Brevora"' in values:
            version = [v for v in values if v.startswith('"DisplayVersion"=')]
            entries[key] = version[0].split("=", 1)[1].strip('"') if version else None
    return entries


def scenario_msi(o):
    """The installer under Wine: a per-user install into
    %LOCALAPPDATA%\\Programs\\Brevora with a Start menu shortcut and an entry in
    the programs list; the installed program runs; the same version built
    again stays one product, a newer version replaces it and an older one is
    refused; uninstalling leaves nothing behind."""
    msi = o.zip[:-len(".zip")] + ".msi"
    version = re.search(r"brevora-([0-9.]+)-windows", os.path.basename(o.zip)).group(1)
    with WineSession(o, "wine-msi") as s:
        # The shortcut stays in the prefix, not mirrored into this machine's menus.
        s.env["WINEDLLOVERRIDES"] += ";winemenubuilder.exe=d"
        # Windows' certificate stores and caches are made on the first
        # HTTPS request: before the count, so they do not count as left.
        result = s.command("brevora.com", "--print", ADDRESS)
        check(result.returncode == 0, f"the zip's brevora.com: {result.returncode}, "
              f"{text(result, 'stderr')!r}")
        before_files, before_keys = prefix_state(s)
        (user,) = [u for u in os.listdir(os.path.join(s.prefix, "drive_c", "users"))
                   if u != "Public"]
        profile = os.path.join("users", user, "AppData")
        installed = os.path.join(s.prefix, "drive_c", profile, "Local", "Programs", "Brevora")
        shortcut = os.path.join(s.prefix, "drive_c", profile, "Roaming", "Microsoft", "Windows",
                                "Start Menu", "Programs", "Brevora.lnk")

        def msiexec(*arguments):
            return subprocess.run([WINE, "msiexec", *arguments, "/qn"], env=s.env,
                                  capture_output=True, timeout=300).returncode

        def installed_version(expected):
            files, keys = prefix_state(s)
            entries = uninstall_entries(keys)
            check(list(entries.values()) == [expected],
                  f"the programs list holds {entries}, not Brevora {expected}")
            # Registered for this user, not for the machine (S-1-5-18).
            products = [k for k in keys if re.search(
                r"\\Installer\\\\UserData\\\\[^\\]+\\\\Products\\\\[0-9A-F]{32}", k)]
            check(products and not any("S-1-5-18" in k for k in products),
                  f"installed for the machine: {products}")
            with zipfile.ZipFile(o.zip) as archive:
                wanted = {n.split("/", 1)[1] for n in archive.namelist()
                          if "/" in n and not n.endswith("/")}
            got = {os.path.relpath(os.path.join(folder, name), installed)
                   for folder, _, names in os.walk(installed) for name in names}
            check(got == wanted, f"installed files differ from the zip: {sorted(got ^ wanted)}")
            with open(shortcut, "rb") as f:
                check("brevora.exe".encode("utf-16-le") in f.read().lower(),
                      "the Start menu shortcut does not start brevora.exe")

        def runs():
            link = s.short_link_for(ADDRESS)
            result = subprocess.run([WINE, os.path.join(installed, "brevora.com"), "--print",
                                     ADDRESS], cwd=s.dir, env=s.env, capture_output=True,
                                    timeout=120)
            check(result.returncode == 0 and text(result) == link + "\n",
                  f"the installed brevora.com: {result.returncode}, {result.stdout!r}, "
                  f"{text(result, 'stderr')!r}")

        status = msiexec("/i", s.windows_path(msi))
        check(status == 0, f"msiexec /i: status {status}")
        installed_version(version)
        runs()

        def build(build_version, name):
            path = s.path(name)
            subprocess.run([sys.executable, os.path.join(SOURCE, "packaging", "windows",
                                                         "msi.py"),
                            s.app_dir, build_version, path], check=True, capture_output=True,
                           timeout=300)
            return path

        # The same version built again is the same product, not a second
        # entry beside it.
        status = msiexec("/i", s.windows_path(build(version, "again.msi")))
        check(status == 0, f"msiexec /i of {version} built again: status {status}")
        installed_version(version)

        # One version up, from the same files: it replaces the installed one.
        numbers = version.split(".")
        newer = ".".join(numbers[:-1] + [str(int(numbers[-1]) + 1)])
        newer_msi = build(newer, "newer.msi")
        status = msiexec("/i", s.windows_path(newer_msi))
        check(status == 0, f"msiexec /i of {newer}: status {status}")
        installed_version(newer)
        runs()
        status = msiexec("/i", s.windows_path(msi))
        check(status != 0, f"{version} went over {newer}")
        installed_version(newer)

        status = msiexec("/x", s.windows_path(newer_msi))
        check(status == 0, f"msiexec /x: status {status}")
        after_files, after_keys = prefix_state(s)
        # Windows Installer's own folders and keys may stay, empty, as they
        # are on any Windows.
        left = {f for f in after_files - before_files
                if not (os.path.basename(f) == "Installer" and
                        not os.listdir(os.path.join(s.prefix, "drive_c", f)))}
        check(not left, f"left behind: {sorted(left)}")
        check(not before_files - after_files, f"removed: {sorted(before_files - after_files)}")
        keys = {k for k in set(after_keys) - set(before_keys)
                if "Installer" not in k or after_keys[k]}
        check(not keys, f"registry keys left behind: {sorted(keys)}")
        mentions = [f"{k}: {v}" for k, values in after_keys.items() for v in values
                    if "brevora" in v.lower() and v not in before_keys.get(k, [])]
        check(not mentions, f"the registry still names Brevora: {mentions}")


def serve(s, certificate):
    """Another stand-in, serving the test PKI's certificate (and its key)
    by that name; returns its address as localhost."""
    pem = os.path.join(s.options.pki, certificate)
    name = f"{certificate}-{len(s.children)}"
    log_file = s.path(f"standin-{name}.log")
    with open(log_file, "wb") as out, open(s.path(f"standin-{name}.err"), "wb") as err:
        s._spawn(f"stand-in {name}", [s.standin_path, "--exit-after", "300",
                                      "--cert", pem + ".crt", "--key", pem + ".key"],
                 stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=s.env)

    def address():
        for line in open(log_file, encoding="utf-8").read().splitlines():
            if line.startswith("BREVORA_SHORTENER_URL="):
                return line.partition("=")[2].replace("://127.0.0.1:", "://localhost:")
        return None
    return wait_for(f"the stand-in serving {certificate}", address)


def scenario_certificates(o):
    """A refused certificate is named for what is wrong with it, from
    Windows' own check of the chain, never from Schannel's English words."""
    with WineSession(o, "wine-certificates") as s:
        authority = s.windows_path(os.path.join(o.pki, "authority.crt"))
        missing = s.windows_path(s.path("no-such-authority.pem"))
        broken = s.path("broken-authority.pem")
        with open(broken, "w") as f:
            f.write("not a certificate at all\n")
        broken = s.windows_path(broken)
        untrusted = "Сертификату сервера нельзя доверять"
        cases = [
            # (name, served, the authorities given, what the user reads).
            # Always a CA file: without one Wine's Schannel checks nothing.
            ("an unknown authority's", "untrusted-authority", authority, untrusted),
            ("self-signed", "self-signed", authority, untrusted),
            ("the CA file missing", "server", missing, untrusted),
            ("the CA file no PEM", "server", broken, untrusted),
            ("expired", "expired", authority, "Сертификат сервера просрочен"),
            ("another name's", "wrong-host", authority, "выдан для другого имени"),
        ]
        for name, served, authorities, words in cases:
            env = dict(s.env, BREVORA_SHORTENER_URL=serve(s, served),
                       BREVORA_EXTRA_CA_CERTS=authorities)
            result = s.command("brevora.com", "--print", ADDRESS, env=env)
            stderr = text(result, "stderr")
            check(result.returncode == 1 and words in stderr and not result.stdout,
                  f"{name}: {result.returncode}, {stderr!r}")
        # The same authority's good certificate passes: the refusals above
        # are the certificates', not the set-up's.
        env = dict(s.env, BREVORA_SHORTENER_URL=serve(s, "server"),
                   BREVORA_EXTRA_CA_CERTS=authority)
        result = s.command("brevora.com", "--print", ADDRESS, env=env)
        check(result.returncode == 0 and result.stdout.startswith(b"http"),
              f"the good certificate: {result.returncode}, {text(result, 'stderr')!r}")


def scenario_qt_words(o):
    """Qt's own words in the window are Russian: the input field's menu, with
    the zip's translations/qtbase_ru.qm, is wider than the same menu with the
    file taken away ("Повторить действие" against "Redo")."""
    def menu_width(s):
        before = s.visible_windows()
        s.xdotool("mousemove", "--sync", "--window", s.main_window, CLIENT_X + 208,
                  CLIENT_Y + 42, "click", "3")
        menu = wait_for("the field's menu", lambda: [
            wid for wid, name in s.visible_windows() if (wid, name) not in before])
        shell = dict(line.split("=", 1) for line in
                     s.xdotool("getwindowgeometry", "--shell", menu[0]).splitlines())
        s.key("Escape")
        return int(shell["WIDTH"])

    with WineSession(o, "wine-qt-words") as s:
        widths = []
        for translated in (True, False):
            if not translated:
                os.remove(os.path.join(s.app_dir, "translations", "qtbase_ru.qm"))
            wid = s.start_app()
            widths.append(menu_width(s))
            s.key("alt+F4", window=wid)
            check(s.wait_app_exit() == 0, "closing failed")
        log(f"the field's menu: {widths[0]} px in Russian, {widths[1]} px in English")
        check(widths[0] > widths[1] * 1.3,
              f"the field's menu is {widths[0]} px with Qt's Russian words and {widths[1]} px "
              "without them")


def scenario_pages(o):
    """The cup opens about.html without a fragment (Windows' shell drops one
    from a file address), or the error box says why it could not: never
    nothing. Wine's browser is a recorder here, so nothing opens on the
    machine running the test."""
    with WineSession(o, "wine-pages") as s:
        record = s.path("opened.txt")
        browser = s.path("browser.sh")
        with open(browser, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{record}'\n")
        os.chmod(browser, 0o755)
        subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers",
                        "/t", "REG_SZ", "/d", browser, "/f"], env=s.env, check=True,
                       capture_output=True, timeout=120)
        wid = s.start_app()
        s.click(CLIENT_X + 429, CLIENT_Y + 262)  # the cup

        def outcome():
            if os.path.exists(record) and open(record).read().strip():
                return "opened"
            return "box" if s.windows_named("Brevora") else None
        got = wait_for("the page opened, or the reason why not", outcome)
        if got == "opened":
            opened = open(record).read().strip()
            check(opened.endswith("/about.html"), f"the cup opened {opened!r}")
        else:
            # Wine 8's shell finds no program for the page from a program's
            # ShellExecute here (a bad EXE format for winebrowser).
            s.key("Return", window=s.windows_named("Brevora")[0])
            s.wait_no_window("Brevora")
        log(f"the cup: {got}")
        s.key("alt+F4", window=wid)
        check(s.wait_app_exit() == 0, "closing failed")


SCENARIOS = {"zip": scenario_zip, "cli": scenario_cli, "window": scenario_window,
             "save": scenario_save, "error-box": scenario_error_box, "msi": scenario_msi,
             "console": scenario_console, "console-width": scenario_console_width,
             "broken-install": scenario_broken_install,
             "certificates": scenario_certificates, "qt-words": scenario_qt_words,
             "pages": scenario_pages}


def wine_arguments(parser):
    parser.add_argument("--zip", required=True)
    parser.add_argument("--template", required=True, help="the template Wine prefix "
                        "(made by wine-template.sh when missing)")
    parser.add_argument("--shot", help="where to keep the window's screenshot")
    parser.add_argument("--pki", help="the test certificates (tests/pkihost's folder)")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, add_arguments=wine_arguments))
