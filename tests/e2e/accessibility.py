"""What assistive technology finds of the program in an e2e session: the
accessibility bus read with gdbus, as any AT-SPI client reads it, and Orca,
Debian's screen reader, whose speech is read from its debug log.

Orca runs without a speech synthesiser: it logs every utterance all the same
("SPEECH OUTPUT: '...'"), which is what a user would hear. Its own words (role
and state names) come in the session's locale; the tests look only at the
program's words, and compare Orca's readings with each other.
"""

import json
import os
import re
import shutil
import subprocess
import time

from harness import WAIT, check, log, wait_for

ATSPI_ROOT = "/org/a11y/atspi/accessible/root"
BUS_REF = re.compile(r"\('([^']+)', (?:objectpath )?'([^']+)'\)")
# AT-SPI roles and states (atspi-constants.h).
ROLE_FRAME, ROLE_IMAGE, ROLE_LABEL, ROLE_TEXT, ROLE_LINK = 23, 27, 29, 61, 88
STATE_BUSY = 3


class AtSpi:
    """The session's accessibility bus, started on its own session bus."""

    LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

    def __init__(self, s):
        check(shutil.which("gdbus"), "missing gdbus (scripts/deps.sh --test installs it)")
        check(os.access(self.LAUNCHER, os.X_OK), "missing at-spi2-core's bus launcher")
        self.s = s
        s._spawn("at-spi bus", [self.LAUNCHER, "--launch-immediately"],
                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, env=s.env)

        def address():
            result = s.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                            "--object-path", "/org/a11y/bus", "--method",
                            "org.a11y.Bus.GetAddress"], check_rc=False)
            found = re.match(r"\('(.+)',\)", result.stdout.decode().strip())
            return result.returncode == 0 and found and found.group(1)
        self.address = wait_for("the accessibility bus", address)

    def call(self, bus, path, method, *args):
        return self.s.run(["gdbus", "call", "--address", self.address, "--dest", bus,
                           "--object-path", path, "--method", method, *args]
                          ).stdout.decode("utf-8").strip()

    def children(self, bus, path):
        return BUS_REF.findall(self.call(bus, path, "org.a11y.atspi.Accessible.GetChildren"))

    def node(self, bus, path):
        """(role, name) of an object."""
        role = int(re.search(r"(\d+),\)$", self.call(bus, path,
                                                     "org.a11y.atspi.Accessible.GetRole"))
                   .group(1))
        name = self.call(bus, path, "org.freedesktop.DBus.Properties.Get",
                         "org.a11y.atspi.Accessible", "Name")
        name = re.match(r"\(<'(.*)'>,\)$", name, re.S)
        return role, name.group(1) if name else ""

    def actions(self, bus, path):
        return re.findall(r"\('([^']*)', '[^']*', '[^']*'\)",
                          self.call(bus, path, "org.a11y.atspi.Action.GetActions"))

    def states(self, bus, path):
        """The set of state numbers of an object."""
        # "([uint32 1107296256, 0],)": two words of 32 bits
        words = [int(w) for w in re.findall(r"(?:uint32 )?(\d+)[,\]]", self.call(
            bus, path, "org.a11y.atspi.Accessible.GetState"))]
        return {32 * i + bit for i, word in enumerate(words) for bit in range(32)
                if word >> bit & 1}

    def program(self):
        """The program's application object, once it is on the bus."""
        def find():
            apps = self.children("org.a11y.atspi.Registry", ATSPI_ROOT)
            return next((ref for ref in apps if self.node(*ref)[1] == "brevora"), None)
        return wait_for("the program on the accessibility bus", find)

    def objects(self, root):
        """{name: (role, ref)}, breadth first: the window comes before its
        title bar of the same name."""
        found = {}
        pending = [root]
        while pending:
            ref = pending.pop(0)
            role, name = self.node(*ref)
            found.setdefault(name, (role, ref))
            pending.extend(self.children(*ref))
        return found


class Orca:
    """Orca on the session's accessibility bus, with its own settings: no
    speech synthesiser, no braille, no sounds, and its debug log written a
    line at a time (orca-customizations.py, Orca's own hook)."""

    def __init__(self, s):
        check(shutil.which("orca"), "missing orca (scripts/deps.sh --test installs it)")
        self.s = s
        prefs = s.path("orca")
        os.mkdir(prefs)
        general = {"speechServerFactory": "", "enableBraille": False, "enableSound": False,
                   "enableTutorialMessages": False,
                   "profile": ["Default", "default"],
                   "startingProfile": ["Default", "default"]}
        with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
            json.dump({"general": general, "profiles": {"default": dict(general)},
                       "pronunciations": {}, "keybindings": {}}, f)
        with open(os.path.join(prefs, "orca-customizations.py"), "w") as f:
            f.write("import orca.debug as debug\n"
                    "if debug.debugFile:\n"
                    "    debug.debugFile.reconfigure(line_buffering=True)\n")
        env = dict(s.env, HOME=s.path("orca-home"), GSETTINGS_BACKEND="memory")
        os.mkdir(env["HOME"])
        self.log = s.path("orca.log")
        with open(s.path("orca.out"), "wb") as out:
            self.process = s._spawn("orca", ["orca", "-u", prefs, "--debug-file", self.log],
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, env=env)

        def ready():
            check(self.process.poll() is None,
                  "orca exited (only one may run per user): " + s.read("orca.out"))
            return self.spoken()
        wait_for("Orca's first words", ready, timeout=60)

    def _records(self):
        """[(seconds on the log's clock, "speech" or "key", text)]: what Orca
        said, and the keys it saw pressed (by their X names, which no locale
        changes)."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        records = []
        pending_key = None
        for line in lines:
            stamp = re.match(r"(\d+):(\d+):([\d.]+) - ", line)
            if stamp:
                now = int(stamp.group(1)) * 3600 + int(stamp.group(2)) * 60 + float(stamp.group(3))
                if pending_key is not None:
                    # The key's block has no clock of its own; the next line's is it.
                    records.append((now, "key", pending_key))
                    pending_key = None
                said = re.match(r"SPEECH OUTPUT: '(.*?)'", line[stamp.end():])
                if said:
                    records.append((now, "speech", said.group(1)))
                continue
            key = re.match(r"vvvvv PROCESS ATSPI_KEY_PRESSED_EVENT: '(.*)' \(", line)
            if key:
                pending_key = key.group(1)
        return records

    def spoken(self):
        """Every utterance so far, in order."""
        return [text for _, kind, text in self._records() if kind == "speech"]

    def mark(self):
        return len(self.spoken())

    def since(self, mark):
        return self.spoken()[mark:]

    def wait_heard(self, words, since, timeout=WAIT):
        """Waits until an utterance after `since` holds `words`; returns it."""
        def heard():
            return next((line for line in self.since(since) if words in line), None)
        try:
            return wait_for(f"Orca to say {words!r}", heard, timeout)
        except Exception:
            log("Orca said:\n  " + "\n  ".join(self.since(since)))
            raise

    def settle(self, quiet=0.5):
        """Waits until Orca has worked through what it was told: its log
        still for `quiet` seconds. Orca drops a notification that comes while
        it is far behind (a flood, in its words), as fast typing leaves it."""
        def size():
            try:
                return os.path.getsize(self.log)
            except FileNotFoundError:
                return 0
        last = [size(), time.monotonic()]

        def still():
            now = size()
            if now != last[0]:
                last[:] = [now, time.monotonic()]
            return time.monotonic() - last[1] >= quiet
        wait_for("Orca to catch up", still)

    def delay(self, key, words):
        """Seconds, on Orca's clock, from the last press of `key` to the first
        utterance after it that holds `words`."""
        records = self._records()
        pressed = max(i for i, (_, kind, text) in enumerate(records)
                      if kind == "key" and text == key)
        said = next(t for t, kind, text in records[pressed:] if kind == "speech" and words in text)
        return said - records[pressed][0]
