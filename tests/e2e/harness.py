"""Shared harness for the end-to-end tests: a private Xvfb, the stand-in
service, the program, and helpers that act on them the way a user would
(xdotool input, the X clipboard through xclip, screenshots through import).

Everything started here dies with the session: on a normal exit, on an
exception, on SIGTERM/SIGINT, and (through PR_SET_PDEATHSIG) even when the
runner itself is killed.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import traceback
import urllib.parse
import urllib.request

# Bound for anything the program or the X server should do promptly. Generous,
# because a loaded machine (ctest -j) may be slow; a pass never waits for it.
WAIT = 20.0
POLL = 0.05

OUTER_W, OUTER_H = 570, 330
CLIENT_X, CLIENT_Y = 8, 31  # client area inside the frame
SCREEN_W, SCREEN_H = 1024, 768
MAIN_TITLE = "Brevora v1.0"

# The harness's own requests to the stand-in carry this agent, so they can be
# told apart from the program's.
HARNESS_UA = "brevora-e2e-harness"

TOOLS = ("Xvfb", "xdotool", "xclip", "xwininfo", "xprop", "import", "convert",
         "compare", "identify", "zbarimg", "pgrep")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=WAIT):
    """Polls probe() until it returns something true; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {timeout:.0f} s waiting for {what}")
        time.sleep(POLL)


def log(message):
    print(f"[e2e] {message}", flush=True)


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_runner():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def _raise_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


def percent_decode(value):
    # Exactly %XX, nothing else: '+' is a plus, not a space.
    return urllib.parse.unquote_to_bytes(value).decode("utf-8", errors="backslashreplace")


def raw_query(target):
    """A request target's query items as sent: {name: [value, ...]}."""
    values = {}
    for item in target.partition("?")[2].split("&"):
        name, _, value = item.partition("=")
        values.setdefault(name, []).append(value)
    return values


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR",
          f"not a PNG: {data[:16]!r}")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


class Request:
    def __init__(self, line):
        match = re.fullmatch(r"(\S+) (\S+) UA=(.*)", line)
        check(match, f"unexpected stand-in log line: {line!r}")
        self.method, self.target, self.agent = match.groups()
        self.path = self.target.partition("?")[0]
        self.raw_query = raw_query(self.target)
        self.query = {name: [percent_decode(v) for v in values]
                      for name, values in self.raw_query.items()}

    def __repr__(self):
        return f"{self.method} {self.target} UA={self.agent}"


class Session:
    """One X server and one stand-in; programs started in it as needed."""

    def __init__(self, app, standin, name, standin_args=(), session_bus=True):
        self.app_path = app
        self.standin_path = standin
        self.name = name
        self.standin_args = list(standin_args)
        # Without one, the program meets a session that has no bus at all.
        self.session_bus = session_bus
        self.children = []  # (what, Popen), stopped in reverse order
        self.app = None
        self.main_window = None
        self.shots = 0

    # ---- life cycle -------------------------------------------------------

    def __enter__(self):
        signal.signal(signal.SIGTERM, _raise_on_signal)
        signal.signal(signal.SIGINT, _raise_on_signal)
        missing = [tool for tool in TOOLS if not shutil.which(tool)]
        check(not missing, "missing tools: " + " ".join(missing) +
              " (scripts/deps.sh --test installs them)")
        self.dir = tempfile.mkdtemp(prefix=f"brevora-e2e-{self.name}-")
        try:
            self._start_xserver()
            self._make_environment()
            if self.session_bus:
                self._start_session_bus()
            self._start_standin()
        except BaseException:
            self._stop_all()
            raise
        return self

    def __exit__(self, kind, value, _traceback):
        # Nothing of the test's may land in the user's home.
        wrote_home = (kind is None and self.session_bus and not self.home_dbus_before and
                      os.path.exists(self.home_dbus))
        if wrote_home:
            log(f"the test wrote {self.home_dbus}: a session bus was autolaunched")
        failed = kind is not None or wrote_home
        if failed:
            self._diagnose()
        self._stop_all()
        if failed:
            log(f"kept {self.dir} for inspection")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        if wrote_home:
            raise AssertionError(f"{self.home_dbus} written")
        return False

    def _spawn(self, what, argv, **kwargs):
        process = subprocess.Popen(argv, preexec_fn=_die_with_runner, **kwargs)
        self.children.append((what, process))
        return process

    def _start_xserver(self):
        # -displayfd lets the server pick a free display itself, race-free
        # against other servers started at the same time.
        read_end, write_end = os.pipe()
        try:
            with open(self.path("xvfb.err"), "wb") as err:
                self.xvfb = self._spawn(
                    "Xvfb",
                    ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=err)
            os.close(write_end)
            write_end = -1
            text = b""
            deadline = time.monotonic() + WAIT
            while not text.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                check(remaining > 0 and self.xvfb.poll() is None,
                      "Xvfb did not report a display: " + self.read("xvfb.err"))
                ready, _, _ = select.select([read_end], [], [], remaining)
                if ready:
                    chunk = os.read(read_end, 64)
                    check(chunk, "Xvfb closed -displayfd early: " + self.read("xvfb.err"))
                    text += chunk
            self.display = ":" + text.decode().strip()
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)

    def _make_environment(self):
        env = dict(os.environ)
        # Whatever the caller's session is, the program sees only our server,
        # no desktop, no session bus and no browser of the user's.
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY",
                     "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                     "XDG_SESSION_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                     "DEFAULT_BROWSER", "BROWSER", "SNAP", "FLATPAK_ID",
                     "BREVORA_SHORTENER_URL", "BREVORA_QR_URL", "BREVORA_EXTRA_CA_CERTS"):
            env.pop(name, None)
        env["DISPLAY"] = self.display
        runtime = self.path("runtime")
        os.mkdir(runtime, 0o700)
        env["XDG_RUNTIME_DIR"] = runtime
        self.bin_dir = self.path("bin")
        os.mkdir(self.bin_dir)
        env["PATH"] = self.bin_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        self.env = env

    def _start_session_bus(self):
        """A session bus of the test's own: with none, D-Bus (dbus-x11)
        would autolaunch one on our X server and write under ~/.dbus."""
        check(shutil.which("dbus-daemon"), "missing dbus-daemon (scripts/deps.sh --test installs it)")
        self.home_dbus = os.path.join(os.path.expanduser("~"), ".dbus")
        self.home_dbus_before = os.path.exists(self.home_dbus)
        with open(self.path("dbus.address"), "wb") as out, open(self.path("dbus.err"), "wb") as err:
            self._spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address"],
                        stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = wait_for(
            "the session bus", lambda: self.read("dbus.address").strip())

    def _start_standin(self):
        argv = [self.standin_path, "--exit-after", "600", "--ca-out", self.path("ca.pem")]
        # A file, not a pipe: nothing has to keep draining it.
        with open(self.path("standin.log"), "wb") as out, \
                open(self.path("standin.err"), "wb") as err:
            self.standin = self._spawn("stand-in", argv + self.standin_args,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       env=self.env)

        def header():
            check(self.standin.poll() is None,
                  "stand-in exited: " + self.read("standin.err"))
            lines = self.read("standin.log").splitlines()
            return lines[:3] if len(lines) >= 3 else None

        for line in wait_for("the stand-in's addresses", header):
            name, _, value = line.partition("=")
            check(name.startswith("BREVORA_") and value, f"unexpected stand-in line {line!r}")
            self.env[name] = value
        self.ca = self.env["BREVORA_EXTRA_CA_CERTS"]
        self.shortener = self.env["BREVORA_SHORTENER_URL"]
        self.qr_base = self.env["BREVORA_QR_URL"]

    def _stop(self, what, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                log(f"{what} ignored SIGTERM; killing it")
                process.kill()
                process.wait(5)

    def _stop_all(self):
        while self.children:
            what, process = self.children.pop()
            self._stop(what, process)

    def _diagnose(self):
        try:
            if getattr(self, "display", None):
                self.shot(window="root", name="failure")
                log(f"windows: {self.visible_windows()}")
            log("stand-in log:\n" + self.read("standin.log")[-4000:])
            for name in ("app.err", "standin.err", "xvfb.err"):
                text = self.read(name).strip()
                if text:
                    log(f"{name}:\n{text[-4000:]}")
        except Exception as error:  # diagnostics must not hide the failure
            log(f"(diagnostics incomplete: {error})")

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        try:
            with open(self.path(name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # ---- the program ------------------------------------------------------

    def app_command(self, *arguments):
        """The program's command line; a session that runs it otherwise
        (under Wine) says how, and where."""
        return [self.app_path, *arguments], None

    def start_app(self, *arguments):
        """Starts the program; returns its main window once it is shown."""
        check(self.app is None or self.app.poll() is not None, "the program is running already")
        argv, cwd = self.app_command(*arguments)
        with open(self.path("app.out"), "ab") as out, open(self.path("app.err"), "ab") as err:
            self.app = self._spawn("program", argv, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err, env=self.env)
        self.main_window = self.wait_window(MAIN_TITLE)
        return self.main_window

    def wait_app_exit(self):
        def ended():
            return self.app.poll() is not None
        wait_for("the program to exit", ended)
        return self.app.returncode

    def assert_running(self):
        check(self.app.poll() is None, f"the program exited with {self.app.returncode}")

    # ---- X: windows, input, clipboard, screenshots -------------------------

    def run(self, argv, timeout=WAIT, check_rc=True, data=None):
        result = subprocess.run(argv, env=self.env, input=data, capture_output=True,
                                timeout=timeout)
        if check_rc and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({result.returncode}): "
                          f"{result.stderr.decode(errors='replace').strip()}")
        return result

    def xdotool(self, *args):
        return self.run(["xdotool", *map(str, args)]).stdout.decode().strip()

    def windows_named(self, title):
        """Visible windows whose title is exactly title."""
        result = self.run(["xdotool", "search", "--onlyvisible", "--name",
                           "^" + re.escape(title) + "$"], check_rc=False)
        found = []
        for wid in result.stdout.decode().split():
            name = self.run(["xdotool", "getwindowname", wid], check_rc=False)
            if name.returncode == 0 and name.stdout.decode().rstrip("\n") == title:
                found.append(wid)
        return found

    def visible_windows(self):
        result = self.run(["xdotool", "search", "--onlyvisible", "--name", ""], check_rc=False)
        names = []
        for wid in result.stdout.decode().split():
            name = self.run(["xdotool", "getwindowname", wid], check_rc=False)
            names.append((wid, name.stdout.decode().rstrip("\n")))
        return names

    def wait_window(self, title):
        """Waits for exactly one visible window titled title; returns its id."""
        def probe():
            if self.app is not None:
                self.assert_running()
            found = self.windows_named(title)
            check(len(found) <= 1, f"{len(found)} windows titled {title!r}")
            return found[0] if found else None
        return wait_for(f"a window titled {title!r}", probe)

    def wait_no_window(self, title):
        wait_for(f"no window titled {title!r}", lambda: not self.windows_named(title))

    def assert_no_window(self, title):
        found = self.windows_named(title)
        check(not found, f"unexpected window titled {title!r}")

    def focus(self, wid):
        # No window manager: nothing gives a window the keyboard but us.
        self.xdotool("windowfocus", "--sync", wid)

    def key(self, *keys, window=None):
        self.focus(window or self.main_window)
        self.xdotool("key", *keys)

    def type_text(self, text, window=None):
        self.focus(window or self.main_window)
        self.xdotool("type", "--delay", "5", text)

    def click(self, x, y, window=None):
        """Left click at (x, y) relative to the window's top-left corner."""
        self.xdotool("mousemove", "--sync", "--window", window or self.main_window, x, y,
                     "click", "1")

    def click_client(self, x, y):
        self.click(CLIENT_X + x, CLIENT_Y + y)

    def park_pointer(self):
        # Away from the window: no hover effects or tooltips on screenshots.
        self.xdotool("mousemove", "--sync", SCREEN_W - 1, SCREEN_H - 1)

    def pick_from_menu(self, x, y, row):
        """Right click at (x, y) in the main window, then a left click on the
        menu that opens, at `row` (0 top, 1 bottom) of its height."""
        before = self.visible_windows()
        self.xdotool("mousemove", "--sync", "--window", self.main_window, x, y, "click", "3")
        menu = wait_for("the menu", lambda: [
            wid for wid, name in self.visible_windows() if (wid, name) not in before])
        check(len(menu) == 1, f"new windows besides the menu: {menu}")
        geometry = self.xdotool("getwindowgeometry", "--shell", menu[0])
        size = dict(line.split("=") for line in geometry.splitlines())
        self.click(int(size["WIDTH"]) // 2, int(int(size["HEIGHT"]) * row), window=menu[0])

    def close_dialog(self, title):
        """Waits for the dialog titled title and closes it with Return."""
        wid = self.wait_window(title)
        self.key("Return", window=wid)
        self.wait_no_window(title)
        self.assert_running()

    def set_clipboard(self, text):
        # -quiet keeps xclip in the foreground, so it is ours to stop; it
        # serves the text until someone else takes the selection.
        owner = self._spawn("xclip", ["xclip", "-quiet", "-selection", "clipboard", "-in"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=self.env)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()
        wait_for("xclip to own the clipboard", lambda: self.clipboard() == text.encode())

    def clipboard(self, target=None):
        """The clipboard's content as bytes, or None when nobody offers it."""
        argv = ["xclip", "-out", "-selection", "clipboard"]
        if target:
            argv += ["-target", target]
        result = self.run(argv, check_rc=False)
        return result.stdout if result.returncode == 0 else None

    def wait_clipboard_text(self, expected):
        wanted = expected.encode("utf-8")
        seen = []

        def probe():
            seen[:] = [self.clipboard()]
            return seen[0] == wanted
        try:
            wait_for(f"the clipboard to hold {expected!r}", probe)
        except Failure:
            raise Failure(f"clipboard holds {seen[0]!r}, not {expected!r}") from None

    def field_text(self):
        """What the focused field holds, read the user's way: select all, copy.
        The field must not be empty (an empty selection copies nothing)."""
        marker = f"<nothing copied {time.monotonic_ns()}>".encode()
        self.set_clipboard(marker.decode())
        self.key("ctrl+a", "ctrl+c")

        def copied():
            held = self.clipboard()
            return held if held not in (None, marker) else None
        return wait_for("the field's text on the clipboard", copied).decode("utf-8")

    def paste_into_field(self, text):
        """Replaces the focused field's text with text through the clipboard."""
        self.set_clipboard(text)
        self.key("ctrl+a", "ctrl+v")
        check(self.field_text() == text, "the pasted text did not land in the field whole")

    def shot(self, window=None, name=None):
        self.shots += 1
        target = self.path(f"{name or 'shot'}-{self.shots}.png")
        self.run(["import", "-silent", "-window", str(window or self.main_window), target])
        return target

    def decode_qr(self, image):
        result = self.run(["zbarimg", "--raw", "-q", image], check_rc=False)
        # 4: no code found
        check(result.returncode in (0, 4), f"zbarimg failed on {image}: {result.returncode}")
        return result.stdout.decode("utf-8").splitlines()

    def crop(self, image, x, y, width, height):
        target = image[:-4] + f"-crop{x}x{y}.png"
        self.run(["convert", image, "-crop", f"{width}x{height}+{x}+{y}", "+repage", target])
        return target

    def differing_pixels(self, a, b):
        result = self.run(["compare", "-metric", "AE", a, b, "null:"], check_rc=False)
        check(result.returncode in (0, 1), f"compare {a} {b}: "
              f"{result.stderr.decode(errors='replace')}")
        return int(float(result.stderr.decode().split()[0]))

    def image_size(self, image):
        out = self.run(["identify", "-format", "%w %h", image]).stdout.decode()
        width, height = out.split()
        return int(width), int(height)

    # ---- the stand-in -----------------------------------------------------

    def requests(self):
        """The program's requests so far, in order of arrival."""
        lines = self.read("standin.log").splitlines()[3:]
        parsed = [Request(line) for line in lines if line.strip()]
        return [r for r in parsed if r.agent != HARNESS_UA]

    def wait_requests(self, count):
        def probe():
            have = self.requests()
            check(len(have) <= count, f"expected {count} requests, got {have}")
            return len(have) == count and have
        return wait_for(f"{count} request(s) at the stand-in", probe)

    def fetch(self, url):
        """GETs url from the stand-in; the harness's own request, not the program's."""
        context = ssl.create_default_context(cafile=self.ca)
        request = urllib.request.Request(url, headers={"User-Agent": HARNESS_UA})
        with urllib.request.urlopen(request, context=context, timeout=WAIT) as answer:
            return answer.read()

    def short_link_for(self, address):
        # The stand-in gives the same address the same link every time.
        query = urllib.parse.quote(address, safe="")
        return self.fetch(f"{self.shortener}/--?url={query}").decode("utf-8")

    def silent_service(self):
        """The base address of a service that takes connections and never
        says a word: the system completes each TCP handshake, and the TLS
        handshake the program starts there waits for good."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        self.silent = getattr(self, "silent", []) + [listener]
        return f"https://127.0.0.1:{listener.getsockname()[1]}"

    def qr_picture_for(self, link):
        query = urllib.parse.quote(link, safe="")
        return self.fetch(f"{self.qr_base}/qr/?clean=1&text={query}")


def run_scenarios(scenarios, argv=None, add_arguments=None):
    """Command line: e2e.py --app A --standin S [...] SCENARIO...; another
    runner gives its own arguments in place of --app and the build's
    settings (add_arguments(parser))."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--standin", required=True)
    if add_arguments:
        add_arguments(parser)
    else:
        parser.add_argument("--app", required=True)
        # The build's settings; empty: the about page beside the program.
        parser.add_argument("--maker-site", default="")
        parser.add_argument("--donation-id", default="")
    parser.add_argument("scenario", nargs="+", choices=sorted(scenarios) + ["all"])
    options = parser.parse_args(argv)
    names = sorted(scenarios) if "all" in options.scenario else options.scenario
    failed = []
    for name in names:
        started = time.monotonic()
        try:
            scenarios[name](options)
        except Failure as error:
            failed.append(name)
            log(f"FAIL {name}: {error}")
            continue
        except Exception:  # a tool that hung or broke: still a failure, with its trace
            failed.append(name)
            log(f"FAIL {name}:\n{traceback.format_exc()}")
            continue
        log(f"ok   {name} ({time.monotonic() - started:.1f} s)")
    return 1 if failed else 0
