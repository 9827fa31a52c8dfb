"""What assistive technology finds of the program in an e2e session: the
accessibility bus read with gdbus, as any AT-SPI client reads it."""

import os
import re
import shutil
import subprocess

from harness import check, wait_for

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

