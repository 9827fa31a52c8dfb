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

import os
import shutil
import subprocess
import sys
import socket
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import (CLIENT_X, CLIENT_Y, MAIN_TITLE, OUTER_H, OUTER_W,  # noqa: E402
                     Session, check, log, png_size, run_scenarios, wait_for)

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
        for program in ("brevora.exe", "brevora.com"):
            data = archive.read(f"{top}/{program}")
            check("ProductName".encode("utf-16-le") in data and
                  b"\x89PNG" in data, f"{program} lacks its icon or version")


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
    reads back as the link, and the window closes cleanly."""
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

        s.key("alt+F4", window=wid)
        status = s.wait_app_exit()
        check(status == 0, f"closing: exit status {status}")
        s.wait_no_window(MAIN_TITLE)
        check(not s.read("app.err").strip(), f"stderr: {s.read('app.err')}")


def scenario_save(o):
    """The picture saved through Windows' own file dialog, twice, and the
    registry untouched: Qt's dialog would keep its history there, under a key
    every Qt program shares, and Brevora keeps no settings."""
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

        def save_as(path):
            grab = (CLIENT_X + PICTURE[0] + 20, CLIENT_Y + PICTURE[1] + 20)
            s.pick_from_menu(*grab, 0.75)
            dialog = s.wait_window("Сохранить картинку")
            # A Windows edit box knows no Ctrl+A.
            s.key("End", "shift+Home", window=dialog)
            s.type_text(s.windows_path(path), window=dialog)
            s.key("Return", window=dialog)
            s.wait_no_window("Сохранить картинку")
            wait_for(f"{path} to be written", lambda: os.path.exists(path))
            check(s.decode_qr(path) == [link], f"{path} does not hold the link's code")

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
        check(sorted(n for n in os.listdir(s.dir) if n.endswith(".png") and
                     not n.startswith(("shot", "failure"))) == ["first.png", "second.png"],
              "files written besides the pictures")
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


SCENARIOS = {"zip": scenario_zip, "cli": scenario_cli, "window": scenario_window,
             "save": scenario_save, "error-box": scenario_error_box,
             "certificates": scenario_certificates}

def wine_arguments(parser):
    parser.add_argument("--zip", required=True)
    parser.add_argument("--template", required=True, help="the template Wine prefix "
                        "(made by wine-template.sh when missing)")
    parser.add_argument("--shot", help="where to keep the window's screenshot")
    parser.add_argument("--pki", help="the test certificates (tests/pkihost's folder)")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, add_arguments=wine_arguments))
