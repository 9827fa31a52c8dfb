#!/usr/bin/env python3
"""Smoke test of the program as a native Wayland client under weston: the
window comes up in its own frame at its fixed size, Enter runs a command
against the stand-in, dragging the title bar moves the window through the
compositor, and the title bar's close button ends the program.

    packaging/tests/wayland.py --app build/brevora --standin build/brevora-standin

How input gets in: weston's headless backend has no input devices, and
Debian does not ship weston's test plugin, which is what injects input there.
So weston runs on its X11 backend inside the private Xvfb of the end-to-end
harness, and xdotool types and clicks into weston's output window; weston
passes the events on to the focused Wayland client, as it would from a real
keyboard and mouse. The program itself has no X display (DISPLAY is unset and
QT_QPA_PLATFORM=wayland, which has no fall-back), so everything it shows goes
through weston. The window is found on screenshots of weston's output: the
shell paints a background colour that the window never uses, and the window
is the one area of other pixels wider and taller than the pointer.
"""

import os
import shutil
import socket
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, os.pardir, "tests", "e2e"))

from harness import (CLIENT_X, CLIENT_Y, MAIN_TITLE, OUTER_H, OUTER_W, Failure,  # noqa: E402
                     Session, check, log, run_scenarios, wait_for)

OUTPUT_W, OUTPUT_H = 800, 600  # weston's output, inside the 1024 x 768 Xvfb
BACKGROUND = "#FF00FF"
BORDER, TITLE_H = CLIENT_X, CLIENT_Y  # the skin's frame and title bar
CLOSE_BUTTON = (OUTER_W - 8 - 15, 15)  # as in e2e.py
CAPTION = (250, 15)  # on the title bar, clear of the icon and the buttons
POINTER_SIZE = 48  # weston's pointer picture, hot spot included, fits in this

WESTON_INI = f"""\
[core]
idle-time=0

[shell]
background-color=0xff{BACKGROUND[1:]}
panel-position=none
locking=false
animation=none
startup-animation=none
close-animation=none
focus-animation=none

# An empty path: no on-screen keyboard popping up over text fields.
[input-method]
path=
"""

# ASCII only: for other characters xdotool changes the X keymap on the fly,
# which weston's X11 backend does not follow.
ADDRESS = "https://example.org/wayland?a=1&b=2"


def frame_strips():
    """The skin's frame as (x, y, width, height) strips of the outer window."""
    return [(0, 0, OUTER_W, TITLE_H),
            (0, TITLE_H, BORDER, OUTER_H - TITLE_H),
            (OUTER_W - BORDER, TITLE_H, BORDER, OUTER_H - TITLE_H),
            (BORDER, OUTER_H - BORDER, OUTER_W - 2 * BORDER, BORDER)]


class Weston:
    """weston on its X11 backend in the session's Xvfb, with its own socket
    in the session's private XDG_RUNTIME_DIR."""

    def __init__(self, session):
        self.s = session
        check(shutil.which("weston"), "weston not found (scripts/deps.sh --test installs it)")
        with open(session.path("weston.ini"), "w") as f:
            f.write(WESTON_INI)
        self.socket_name = "wayland-brevora"
        self.socket_path = os.path.join(session.env["XDG_RUNTIME_DIR"], self.socket_name)
        with open(session.path("weston.out"), "wb") as out:
            self.process = session._spawn(
                "weston",
                ["weston", "--backend=x11-backend.so", "--use-pixman",
                 f"--width={OUTPUT_W}", f"--height={OUTPUT_H}",
                 f"--socket={self.socket_name}", "--config=" + session.path("weston.ini"),
                 "--log=" + session.path("weston.log")],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                env=session.env)
        wait_for("weston's socket", self._accepting)
        self.window = wait_for("weston's output window", self._output_window)
        # Without a window manager X gives the keyboard to whatever window is
        # under the pointer, and weston takes the keyboard from its client
        # when its window loses it; the pointer leaves the window on purpose
        # (see pointer_to), so the keyboard is given to weston for good.
        session.focus(self.window)

    def _alive(self):
        check(self.process.poll() is None,
              f"weston exited ({self.process.returncode}): " + self.s.read("weston.log")[-3000:])

    def _accepting(self):
        self._alive()
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(self.socket_path)
            return True
        except OSError:
            return False
        finally:
            probe.close()

    def _output_window(self):
        self._alive()
        found = self.s.run(["xdotool", "search", "--onlyvisible", "--class",
                            "^Weston Compositor$"], check_rc=False).stdout.split()
        check(len(found) <= 1, f"{len(found)} weston output windows")
        return found[0].decode() if found else None

    def client_env(self):
        env = dict(self.s.env)
        env.pop("DISPLAY")
        env["QT_QPA_PLATFORM"] = "wayland"
        env["WAYLAND_DISPLAY"] = self.socket_name
        return env

    # ---- looking at the output and acting on it ----------------------------

    def shot(self, name="weston"):
        return self.s.shot(window=self.window, name=name)

    def find_window(self, image):
        """(left, top, width, height) of the area that is not background, in
        output coordinates; None when there is none. Columns and rows count
        only with more such pixels than the pointer picture has, so the
        pointer beside the window does not widen it."""
        mask = self.s.run(["convert", image, "-fill", "black", "-opaque", BACKGROUND,
                           "-fill", "white", "+opaque", "black", "-colorspace", "gray",
                           "-depth", "8", "gray:-"]).stdout
        check(len(mask) == OUTPUT_W * OUTPUT_H, f"screenshot of {len(mask)} pixels")
        columns = [x for x in range(OUTPUT_W)
                   if OUTPUT_H - mask[x::OUTPUT_W].count(0) > POINTER_SIZE]
        rows = [y for y in range(OUTPUT_H)
                if OUTPUT_W - mask[y * OUTPUT_W:(y + 1) * OUTPUT_W].count(0) > POINTER_SIZE]
        if not columns or not rows:
            return None
        return (columns[0], rows[0], columns[-1] - columns[0] + 1, rows[-1] - rows[0] + 1)

    def wait_window_at(self, what, wanted):
        """Waits until the window's area satisfies wanted(area); returns the
        area and the screenshot it was seen on."""
        seen = []

        def probe():
            self.s.assert_running()
            image = self.shot()
            seen[:] = [self.find_window(image)]
            return seen[0] and wanted(seen[0]) and (seen[0], image)
        try:
            return wait_for(what, probe)
        except Failure:
            raise Failure(f"gave up waiting for {what}; last seen: {seen[0] if seen else None}"
                          " (left, top, width, height)") from None

    def pointer_to(self, x, y):
        """Puts weston's pointer at (x, y) of the output. The X11 backend
        moves it by the difference between X motion events, so it drifts
        from the X pointer wherever it was held at the output's edge; only
        entering the window places it absolutely. So the X pointer leaves the
        window and comes back in at (x, y)."""
        self.s.xdotool("mousemove", "--sync", OUTPUT_W + 50, OUTPUT_H + 50)
        self.s.xdotool("mousemove", "--sync", "--window", self.window, x, y)
        self.pointer = (x, y)

    def drag_to(self, x, y):
        # With a button held weston ignores entering, so no round trip
        # outside here; moves inside the output keep the two pointers level.
        # (xdotool's --sync waits for a motion, so never to where it is.)
        if (x, y) != self.pointer:
            self.s.xdotool("mousemove", "--sync", "--window", self.window, x, y)
            self.pointer = (x, y)

    def park_pointer(self, area):
        """Moves the pointer to a corner of the output where neither the
        pointer picture nor hover effects touch the window."""
        left, top, width, height = area
        x = 0 if left > POINTER_SIZE else OUTPUT_W - 1
        y = 0 if top > POINTER_SIZE else OUTPUT_H - 1
        check(x == 0 or left + width < OUTPUT_W - POINTER_SIZE, f"no room for the pointer: {area}")
        check(y == 0 or top + height < OUTPUT_H - POINTER_SIZE, f"no room for the pointer: {area}")
        self.pointer_to(x, y)


def scenario_wayland(o):
    with Session(o.app, o.standin, "wayland") as s:
        # What the frame must look like: the same build on X11 in this Xvfb,
        # active, with keys reaching it.
        s.start_app()
        s.type_text("x")
        check(s.field_text() == "x", "the X11 window did not take keys")
        reference = s.shot(name="x11")
        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "the X11 window did not close cleanly")
        s.wait_no_window(MAIN_TITLE)

        w = Weston(s)
        # The pointer rests on the background before the window comes.
        w.pointer_to(OUTPUT_W - 1, OUTPUT_H - 1)
        with open(s.path("app.out"), "ab") as out, open(s.path("app.err"), "ab") as err:
            s.app = s._spawn("program", [s.app_path], stdin=subprocess.DEVNULL,
                             stdout=out, stderr=err, env=w.client_env())

        # Its own frame at its fixed size: 570 x 330 with nothing around it
        # (no decoration by Qt or weston), the frame pixel for pixel as on X11.
        area, _ = w.wait_window_at("a 570 x 330 window", lambda a: a[2:] == (OUTER_W, OUTER_H))
        w.park_pointer(area)
        left, top = area[:2]
        differing = []

        def frame_matches():
            image = w.shot()
            found = w.find_window(image)
            check(found == area, f"the window moved or changed size: {found}")
            differing[:] = [sum(s.differing_pixels(s.crop(image, left + x, top + y, wd, ht),
                                                   s.crop(reference, x, y, wd, ht))
                                for x, y, wd, ht in frame_strips())]
            return differing[0] == 0
        try:
            wait_for("the frame to look as on X11", frame_matches)
        except Failure:
            raise Failure(f"{differing[0]} frame pixels differ from the X11 window's") from None

        # Keys go to the address field; Enter shortens it and the QR code shows.
        s.xdotool("type", "--delay", "5", ADDRESS)
        s.xdotool("key", "Return")
        shortening, qr = s.wait_requests(2)
        check(shortening.path == "/--" and shortening.query.get("url") == [ADDRESS],
              f"first request: {shortening}")
        link = s.short_link_for(ADDRESS)
        check(qr.path == "/qr/" and qr.query.get("text") == [link], f"second request: {qr}")
        wait_for("the QR code on screen", lambda: s.decode_qr(w.shot()) == [link])

        # A drag on the title bar moves the window, which on Wayland only the
        # compositor can do. Motion before weston has started the move leaves
        # the window where it is, so the pointer jiggles by a pixel until the
        # window follows; a move by the program itself would never show.
        press = (left + CAPTION[0], top + CAPTION[1])
        delta = (40 if left < (OUTPUT_W - OUTER_W) // 2 else -40,
                 30 if top < (OUTPUT_H - OUTER_H) // 2 else -30)
        target = (press[0] + delta[0], press[1] + delta[1])
        w.pointer_to(*press)
        s.xdotool("mousedown", "1")
        jiggle = [0]

        def following():
            jiggle[0] ^= 1
            w.drag_to(target[0] + jiggle[0], target[1])
            found = w.find_window(w.shot())
            # The screenshot may still show the step before this one.
            return found and found[:2] in ((left + delta[0], top + delta[1]),
                                           (left + delta[0] + 1, top + delta[1]))
        try:
            wait_for("the window to follow the pointer", following)
            w.drag_to(*target)
        finally:
            s.xdotool("mouseup", "1")
        moved = (left + delta[0], top + delta[1], OUTER_W, OUTER_H)
        w.wait_window_at(f"the window at {moved[:2]}", lambda a: a == moved)

        # The title bar's close button ends the program.
        w.pointer_to(moved[0] + CLOSE_BUTTON[0], moved[1] + CLOSE_BUTTON[1])
        s.xdotool("click", "1")
        status = s.wait_app_exit()
        check(status == 0, f"close button: exit status {status}")


if __name__ == "__main__":
    try:
        sys.exit(run_scenarios({"wayland": scenario_wayland}))
    except Failure as error:
        log(f"FAIL: {error}")
        sys.exit(1)
