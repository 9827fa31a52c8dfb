#!/usr/bin/env python3
"""End-to-end tests of the built program, the way a user meets it: a real X
server (Xvfb), real input (xdotool), the real clipboard (xclip), screenshots
(import, zbarimg) and the stand-in service over HTTPS on 127.0.0.1.

    tests/e2e/e2e.py --app build/brevora --standin build/brevora-standin SCENARIO...

SCENARIO is one of the names below, or "all". CTest runs one per test
(label e2e). A failing run keeps its files (logs, screenshots) and says where.
"""

import os
import re
import shutil
import sys
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accessibility import (ROLE_FRAME, ROLE_IMAGE, ROLE_LABEL, ROLE_LINK,  # noqa: E402
                           ROLE_TEXT, STATE_BUSY, AtSpi, Orca)
from harness import (CLIENT_X, CLIENT_Y, MAIN_TITLE, OUTER_H, OUTER_W, SCREEN_H,  # noqa: E402
                     SCREEN_W, Failure, Session, check, log, png_size, run_scenarios,
                     wait_for)

USER_AGENT = re.compile(
    r"Mozilla/5\.0 \(Windows NT 10\.0; Win64; x64\) AppleWebKit/537\.36 \(KHTML, like Gecko\) "
    r"Chrome/48\.0\.(0|[1-9][0-9]*)\.82 Safari/537\.36 Edge/14\.(0|-?[1-9][0-9]*)")

ERROR_TITLE = "Brevora"  # from the executable's name

# Client-area points (see ui/mainwindow.ui).
ADDRESS_FIELD = (8 + 200, 33 + 9)
SHORTEN_BUTTON = (422 + 62, 32 + 12)
COPY_BUTTON = (8 + 311 - 9, 82 + 9)  # inside the short-link field's right edge
PICTURE = (425, 65)  # top-left of the QR picture
COFFEE = (409 + 20, 242 + 20)
MAKER_LINK = (462 + 40, 271 + 8)  # the label runs past the client edge; stay inside
SERVICE_LINK = (332 + 100, 8 + 8)

# Cyrillic, '&', '#', '+', a literal "%41" and a space: all must reach the
# service as typed, then padded to a few hundred characters.
LONG_ADDRESS = "https://example.com/путь?a=1&b=два&c=1+1&d=%41&e=a b#frag-фрагмент"
LONG_ADDRESS += "-" + "x" * (300 - len(LONG_ADDRESS) - 1)


def is_shortening(request):
    return request.method == "GET" and request.path == "/--"


def is_qr(request):
    return request.method == "GET" and request.path == "/qr/"


# Only unreserved characters go bare; a bare '+', '&' or '#' would be read
# differently by the real service.
ENCODED = re.compile(r"([A-Za-z0-9._~-]|%[0-9A-Fa-f]{2})*")


def check_encoded(request, name):
    for value in request.raw_query[name]:
        check(ENCODED.fullmatch(value), f"{name} is not fully percent-encoded: {value!r}")


def check_shortening(request, address):
    check(is_shortening(request), f"not a shortening request: {request}")
    check(list(request.query) == ["url"], f"unexpected parameters: {request.target}")
    check(request.query["url"] == [address],
          f"the service got url={request.query['url']!r}, not {address!r}")
    check_encoded(request, "url")
    check(USER_AGENT.fullmatch(request.agent), f"odd User-Agent: {request.agent!r}")


def check_qr_request(request, link, agent):
    check(is_qr(request), f"not a QR request: {request}")
    check(list(request.query) == ["clean", "text"], f"unexpected parameters: {request.target}")
    check(request.query["clean"] == ["1"], f"clean={request.query['clean']}")
    check(request.query["text"] == [link],
          f"QR asked for {request.query['text']!r}, not {link!r}")
    check_encoded(request, "text")
    check(request.agent == agent, f"the QR request's User-Agent {request.agent!r} "
          f"differs from the shortening request's {agent!r}")


def copy_short_link(s, expected):
    """The copy button in the short-link field copies it and says so."""
    s.click_client(*COPY_BUTTON)
    s.close_dialog("Informationen")
    # The program keeps the selection after the dialog is gone.
    s.wait_clipboard_text(expected)


def shown_codes(s):
    s.park_pointer()
    return s.decode_qr(s.shot())


def shorten_to_picture(s, address):
    """Pastes the address, presses Enter and waits for its QR picture; returns
    the short link."""
    s.paste_into_field(address)
    s.key("Return")
    s.wait_requests(2)
    link = s.short_link_for(address)
    wait_for("the QR picture on screen", lambda: shown_codes(s) == [link])
    return link


# ---------------------------------------------------------------------------


def scenario_start(o):
    """The window appears with its caption, size and place, fixed in size and
    without a window manager's frame, and typing goes to the address field."""
    with Session(o.app, o.standin, "start") as s:
        wid = s.start_app()
        info = s.run(["xwininfo", "-id", wid]).stdout.decode()
        geometry = {key: int(value) for key, value in
                    re.findall(r"^\s*(Width|Height|Absolute upper-left [XY]):\s+(-?\d+)",
                               info, re.M)}
        check((geometry["Width"], geometry["Height"]) == (OUTER_W, OUTER_H),
              f"window is {geometry['Width']}x{geometry['Height']}")
        # Centred on the screen.
        for axis, screen, outer in (("X", SCREEN_W, OUTER_W), ("Y", SCREEN_H, OUTER_H)):
            offset = geometry[f"Absolute upper-left {axis}"]
            check(abs(offset - (screen - outer) // 2) <= 1, f"window {axis} at {offset}")

        hints = s.run(["xprop", "-id", wid, "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS"]).stdout.decode()
        size = f"{OUTER_W} by {OUTER_H}"
        check(f"minimum size: {size}" in hints and f"maximum size: {size}" in hints,
              f"window is resizable: {hints}")
        motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)", hints)
        check(motif, f"no _MOTIF_WM_HINTS: {hints}")
        flags, _functions, decorations = (int(v, 0) for v in motif.group(1).split(", ")[:3])
        check(flags & 2 and decorations == 0, f"a window manager would frame it: {hints}")

        # Keys reach the address field without a click: Enter shortens exactly
        # what was typed.
        typed = "https://example.org/abc"
        s.type_text(typed)
        check(s.field_text() == typed, "typed text did not land in a field")
        s.key("Return")
        check_shortening(s.wait_requests(2)[0], typed)
        s.assert_no_window(ERROR_TITLE)


def scenario_empty_input(o):
    """Nothing to shorten: a warning, whether by Enter or the button, and no
    request; afterwards the window works as before."""
    with Session(o.app, o.standin, "empty-input") as s:
        s.start_app()
        s.key("Return")
        s.close_dialog("Warnung")
        s.click_client(*SHORTEN_BUTTON)
        s.close_dialog("Warnung")

        # The first request the service sees must be this one.
        address = "https://example.org/after-the-warnings"
        s.paste_into_field(address)
        s.key("Return")
        first, second = s.wait_requests(2)
        check_shortening(first, address)
        check(is_qr(second), f"second request: {second}")
        s.assert_no_window(ERROR_TITLE)


def scenario_shorten(o):
    """A long address with reserved and Cyrillic characters, end to end:
    the request, the QR picture and both copy actions."""
    with Session(o.app, o.standin, "shorten") as s:
        s.start_app()
        s.paste_into_field(LONG_ADDRESS)
        s.key("Return")
        shortening, qr = s.wait_requests(2)
        check_shortening(shortening, LONG_ADDRESS)
        link = s.short_link_for(LONG_ADDRESS)
        check_qr_request(qr, link, shortening.agent)

        picture = s.qr_picture_for(link)
        with open(s.path("qr.png"), "wb") as f:
            f.write(picture)
        width, height = png_size(picture)

        # Shown at its natural size at its place: pixel for pixel.
        wait_for("the QR picture on screen", lambda: shown_codes(s) == [link])
        shot = s.shot()
        left, top = CLIENT_X + PICTURE[0], CLIENT_Y + PICTURE[1]
        differing = s.differing_pixels(s.crop(shot, left, top, width, height), s.path("qr.png"))
        check(differing == 0, f"{differing} pixels of the picture at ({left}, {top}) "
              f"differ from the service's {width}x{height} picture")

        copy_short_link(s, link)

        s.click_client(PICTURE[0] + width // 2, PICTURE[1] + height // 2)
        s.close_dialog("Informationen")
        copied = wait_for("a PNG on the clipboard", lambda: s.clipboard("image/png"))
        with open(s.path("clipboard.png"), "wb") as f:
            f.write(copied)
        check(s.image_size(s.path("clipboard.png")) == (width, height),
              f"copied picture is {s.image_size(s.path('clipboard.png'))}, "
              f"not {width}x{height}")
        differing = s.differing_pixels(s.path("clipboard.png"), s.path("qr.png"))
        check(differing == 0, f"copied picture differs in {differing} pixels")

        check(len(s.requests()) == 2, f"unexpected requests: {s.requests()[2:]}")
        s.assert_no_window(ERROR_TITLE)


def scenario_shorten_error(o):
    """The service refuses: an error box each time, and the window keeps
    taking commands."""
    with Session(o.app, o.standin, "shorten-error", ["--fail-shorten", "404"]) as s:
        s.start_app()
        address = "https://example.org/refused"
        s.paste_into_field(address)
        s.key("Return")
        s.close_dialog(ERROR_TITLE)
        (first,) = s.wait_requests(1)
        check_shortening(first, address)

        # Again, by the button this time: the window still reacts.
        s.click_client(*SHORTEN_BUTTON)
        s.close_dialog(ERROR_TITLE)
        _, second = s.wait_requests(2)
        check_shortening(second, address)
        check(shown_codes(s) == [], "a QR code is shown although nothing was shortened")


def scenario_qr_error(o):
    """The QR service refuses: an error box, but the short link is there and
    copyable, and the next command gets its own link."""
    with Session(o.app, o.standin, "qr-error", ["--fail-qr", "404"]) as s:
        s.start_app()
        first_address = "https://example.org/first"
        s.paste_into_field(first_address)
        s.key("Return")
        s.close_dialog(ERROR_TITLE)
        shortening, qr = s.wait_requests(2)
        first_link = s.short_link_for(first_address)
        check_shortening(shortening, first_address)
        check_qr_request(qr, first_link, shortening.agent)
        copy_short_link(s, first_link)
        check(shown_codes(s) == [], "a QR code is shown although the service refused it")

        # Copying left the keyboard in the short-link field; a user clicks
        # back into the address field first.
        second_address = "https://example.org/second"
        s.click_client(*ADDRESS_FIELD)
        s.paste_into_field(second_address)
        s.click_client(*SHORTEN_BUTTON)
        s.close_dialog(ERROR_TITLE)
        _, _, shortening, qr = s.wait_requests(4)
        second_link = s.short_link_for(second_address)
        check(second_link != first_link, "the stand-in gave two addresses one link")
        check_shortening(shortening, second_address)
        check_qr_request(qr, second_link, shortening.agent)
        copy_short_link(s, second_link)


def record_openings(s, log):
    """An xdg-open of the session's own that writes each address it is given
    to `log`, a line each, instead of starting a browser; returns its path."""
    opener = os.path.join(s.bin_dir, "xdg-open")
    with open(opener, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{log}'\n")
    os.chmod(opener, 0o755)
    return opener


def about_page(o):
    """The about page beside the program, as the program opens it."""
    about = "file://" + urllib.parse.quote(
        os.path.join(os.path.dirname(os.path.abspath(o.app)), "about.html"))
    check(os.path.isfile(urllib.parse.unquote(about[len("file://"):])),
          f"no about page beside the program: {about}")
    return about


def site_address(o):
    """What "Перейти на сайт" opens: the build's setting, or the about page."""
    return o.maker_site or about_page(o)


def scenario_links(o):
    """The coffee cup and both link labels each open their address once:
    the build's settings, or else the about page beside the program and its
    support section."""
    about = about_page(o)
    if o.donation_id:
        donation = ("https://www.paypal.com/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=" +
                    urllib.parse.quote(o.donation_id, safe="-._~"))
    else:
        donation = about + "#support"
    site = o.maker_site or about
    with Session(o.app, o.standin, "links") as s:
        opened_log = s.path("opened.log")
        opener = record_openings(s, opened_log)

        def opened():
            return s.read("opened.log").splitlines()

        s.start_app()
        expected = []
        for point, address in ((COFFEE, donation), (MAKER_LINK, site),
                               (SERVICE_LINK, "https://clck.ru/")):
            s.click_client(*point)
            expected.append(address)
            wait_for(f"{address} to be opened", lambda: len(opened()) >= len(expected))
            check(opened() == expected, f"opened {opened()}, expected {expected}")

        # A round trip through the program's event loop, then until every
        # opener it started has finished: a second opener would show now.
        s.type_text("x")
        check(s.field_text() == "x", "the window stopped taking keys")
        wait_for("the openers to finish",
                 lambda: s.run(["pgrep", "-f", opener], check_rc=False).returncode == 1)
        check(opened() == expected, f"opened {opened()}, expected {expected}")
        check(s.requests() == [], f"links sent requests: {s.requests()}")

        # A copy of the program without its page beside it: what would lead
        # to the page says so in the error box, and the program carries on.
        if o.maker_site and o.donation_id:
            return
        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "the program did not end cleanly")
        os.mkdir(s.path("lone"))
        s.app_path = shutil.copy(o.app, s.path("lone"))
        s.start_app()
        for point, setting, address in ((COFFEE, o.donation_id, donation),
                                        (MAKER_LINK, o.maker_site, site)):
            s.click_client(*point)
            if setting:  # the build's setting needs no page
                expected.append(address)
                wait_for(f"{address} to be opened", lambda: len(opened()) >= len(expected))
            else:
                s.close_dialog(ERROR_TITLE)
        s.type_text("y")
        check(s.field_text() == "y", "the window stopped taking keys")
        s.assert_running()
        wait_for("the openers to finish",
                 lambda: s.run(["pgrep", "-f", opener], check_rc=False).returncode == 1)
        check(opened() == expected, f"without the page: opened {opened()}, expected {expected}")


def scenario_open_with(o):
    """`brevora URL`, as a browser or file manager's "Open with" runs it: the
    window opens with the address and shortens it at once."""
    with Session(o.app, o.standin, "open-with") as s:
        s.start_app(LONG_ADDRESS)
        shortening, qr = s.wait_requests(2)
        check_shortening(shortening, LONG_ADDRESS)
        link = s.short_link_for(LONG_ADDRESS)
        check_qr_request(qr, link, shortening.agent)
        wait_for("the QR picture on screen", lambda: shown_codes(s) == [link])
        s.click_client(*ADDRESS_FIELD)
        check(s.field_text() == LONG_ADDRESS, "the address is not in the input field")
        copy_short_link(s, link)
        s.assert_no_window(ERROR_TITLE)


def scenario_open_with_a_path(o):
    """A file manager hands over a path: it never reaches the service. The
    window says why in its error box, and an address without its scheme,
    typed, gets a warning; then a web address is shortened as ever."""
    with Session(o.app, o.standin, "open-with-a-path") as s:
        path = s.path("page.html")
        with open(path, "w", encoding="utf-8") as page:
            page.write("<p>private</p>")
        s.start_app(path)
        s.close_dialog(ERROR_TITLE)
        s.paste_into_field("example.org/no-scheme")
        s.key("Return")
        s.close_dialog("Warnung")
        check(s.requests() == [], f"sent: {s.requests()}")

        address = "https://example.org/after-the-path"
        s.paste_into_field(address)
        s.key("Return")
        first, _ = s.wait_requests(2)
        check_shortening(first, address)
        s.assert_no_window(ERROR_TITLE)


def check_link_request(request, link, agent):
    """The check of --verify: a GET of the short link itself, as the same browser."""
    check(request.method == "GET" and link.endswith(request.path),
          f"not a GET of the short link {link}: {request}")
    check(request.agent == agent, "the check went out under another identity")


def scenario_verify(o):
    """`brevora --verify URL`: the short link is asked where it leads beside
    the QR request, and the link and picture appear once it leads to the
    address."""
    with Session(o.app, o.standin, "verify") as s:
        s.start_app("--verify", LONG_ADDRESS)
        shortening, *rest = s.wait_requests(3)
        check_shortening(shortening, LONG_ADDRESS)
        link = s.short_link_for(LONG_ADDRESS)
        (qr,) = [r for r in rest if is_qr(r)]
        (asked,) = [r for r in rest if not is_qr(r)]
        check_qr_request(qr, link, shortening.agent)
        check_link_request(asked, link, shortening.agent)
        wait_for("the QR picture on screen", lambda: shown_codes(s) == [link])
        check(green_in(s, s.shot(), VERIFIED_MARK), "no tick beside the verified link")
        copy_short_link(s, link)
        s.assert_no_window(ERROR_TITLE)


def scenario_verify_elsewhere(o):
    """`brevora --verify URL` with a link that leads elsewhere: the error
    box, and neither the link nor its picture."""
    with Session(o.app, o.standin, "verify-elsewhere",
                 ["--short-link-answer", "elsewhere"]) as s:
        s.start_app("--verify", LONG_ADDRESS)
        s.close_dialog(ERROR_TITLE)
        shortening, *rest = s.wait_requests(3)
        link = s.short_link_for(LONG_ADDRESS)
        (asked,) = [r for r in rest if not is_qr(r)]
        check_link_request(asked, link, shortening.agent)
        check(shown_codes(s) == [], "a QR code is shown for a link that leads elsewhere")
        check(not green_in(s, s.shot(), VERIFIED_MARK), "a tick beside no verified link")


def scenario_picture_ways(o):
    """The QR picture saved through the real file dialog where it suggests,
    its history kept only in a private folder gone at exit, and dragged: the
    drag copies nothing, and letting it go over the input field puts nothing
    there."""
    with Session(o.app, o.standin, "picture-ways") as s:
        # A home of the test's own: the dialog starts in its Pictures folder,
        # and nothing but the saved picture may appear in it.
        home = s.path("home")
        os.makedirs(os.path.join(home, "Pictures"))
        s.env["HOME"] = home
        s.env.pop("XDG_CONFIG_HOME", None)
        # A temporary folder of the test's own, to see what lands there.
        temporary = s.path("tmp")
        os.makedirs(temporary)
        s.env["TMPDIR"] = temporary
        s.start_app()
        address = "https://example.org/picture-ways"
        link = shorten_to_picture(s, address)
        with open(s.path("qr.png"), "wb") as f:
            f.write(s.qr_picture_for(link))

        # Right click, the menu's lower entry, and the dialog's suggestion.
        grab = (CLIENT_X + PICTURE[0] + 20, CLIENT_Y + PICTURE[1] + 20)
        s.pick_from_menu(*grab, 0.75)
        dialog = s.wait_window("Сохранить картинку")
        s.key("Return", window=dialog)
        s.wait_no_window("Сохранить картинку")
        saved = os.path.join(home, "Pictures", "qr-" + link.rsplit("/", 1)[-1] + ".png")
        wait_for(f"{saved} to be written", lambda: os.path.exists(saved))
        check(s.decode_qr(saved) == [link], f"{saved} does not hold the link's code")
        written = sorted(os.path.relpath(os.path.join(folder, name), home)
                         for folder, _, names in os.walk(home) for name in names)
        check(written == [os.path.relpath(saved, home)],
              f"files written besides the picture: {written}")
        differing = s.differing_pixels(saved, s.path("qr.png"))
        check(differing == 0, f"the saved picture differs in {differing} pixels")
        s.assert_no_window(ERROR_TITLE)
        # The dialog's history went where the program sent Qt's settings.
        (private,) = os.listdir(temporary)
        private = os.path.join(temporary, private)
        check(os.stat(private).st_mode & 0o077 == 0, f"{private} is open to others")
        check(os.path.exists(os.path.join(private, "QtProject.conf")),
              f"no QtProject.conf in {private}: {os.listdir(private)}")

        def drag(to):
            s.xdotool("mousemove", "--sync", "--window", s.main_window, *grab, "mousedown", "1")
            for step in range(1, 11):
                x = grab[0] + (to[0] - grab[0]) * step // 10
                y = grab[1] + (to[1] - grab[1]) * step // 10
                s.xdotool("mousemove", "--sync", "--window", s.main_window, x, y)
            s.xdotool("mouseup", "1")
            # A round trip through the program's event loop before looking
            # (elsewhere: xdotool's --sync waits long for a move of nothing).
            s.click_client(ADDRESS_FIELD[0] + 20, ADDRESS_FIELD[1])
            check(s.field_text() == address, "the dragged picture changed the input field")
            s.assert_no_window("Informationen")

        # Let go on the picture itself: a drag, not a click that copies.
        drag((grab[0] + 30, grab[1] + 30))
        # Let go on the input field: the link is not dropped into it.
        drag((CLIENT_X + ADDRESS_FIELD[0], CLIENT_Y + ADDRESS_FIELD[1]))
        check(len(s.requests()) == 2, f"unexpected requests: {s.requests()[2:]}")

        # A click is still a copy.
        s.click_client(*grab)
        s.close_dialog("Informationen")
        wait_for("a PNG on the clipboard", lambda: s.clipboard("image/png"))

        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "closing failed")
        check(not os.listdir(temporary), f"left behind: {os.listdir(temporary)}")


def scenario_keyboard(o):
    """The whole job with real keys: type, Enter, Tab to the QR picture and
    Ctrl+C copies it, Shift+F10 opens its menu, Tab on to the site link and
    Enter opens it; the focus is framed where it is."""
    with Session(o.app, o.standin, "keyboard") as s:
        opened_log = s.path("opened.log")
        record_openings(s, opened_log)
        s.start_app()
        s.park_pointer()
        s.type_text("https://example.com/keys")
        s.key("Return")
        link = s.short_link_for("https://example.com/keys")
        s.wait_requests(2)
        wait_for("the QR picture on screen", lambda: shown_codes(s) == [link])
        before = s.shot()

        # Input, button, short link, copy button, picture.
        s.key("Tab", "Tab", "Tab", "Tab")
        framed = s.shot()
        left, top = CLIENT_X + PICTURE[0], CLIENT_Y + PICTURE[1]
        check(s.differing_pixels(s.crop(before, left, top, 105, 105),
                                 s.crop(framed, left, top, 105, 105)) > 100,
              "no focus frame on the picture")
        s.key("ctrl+c")
        s.close_dialog("Informationen")
        copied = wait_for("a PNG on the clipboard", lambda: s.clipboard("image/png"))
        with open(s.path("clipboard.png"), "wb") as f:
            f.write(copied)
        check(s.decode_qr(s.path("clipboard.png")) == [link], "the copy is not the link's code")

        s.key("shift+F10")
        wait_for("the picture's menu", lambda: len(s.visible_windows()) > 2)
        s.key("Escape", window=s.visible_windows()[-1][0])
        s.key("Tab", "Tab", "Return")  # the cup, then the site link
        wait_for("the site to be opened", lambda: s.read("opened.log").strip())
        check(s.read("opened.log").splitlines() == [site_address(o)],
              f"opened {s.read('opened.log').splitlines()}, expected {[site_address(o)]}")
        check(len(s.requests()) == 2, f"unexpected requests: {s.requests()[2:]}")
        s.assert_no_window(ERROR_TITLE)


def scenario_screen_reader(o):
    """What a screen reader finds over AT-SPI, on a bus of the test's own: the
    window is a frame, the picture an image (the logo until a code comes)
    with press and menu actions, the glowing line a label, the fields text,
    the cup and both links are links, and pressing the site link through
    AT-SPI opens its page."""
    with Session(o.app, o.standin, "screen-reader") as s:
        bus = AtSpi(s)
        opened_log = s.path("opened.log")
        record_openings(s, opened_log)
        s.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        s.start_app()
        found = bus.objects(bus.program())
        expected = {MAIN_TITLE: ROLE_FRAME, "Логотип Brevora": ROLE_IMAGE,
                    "Ссылка": ROLE_TEXT, "Сокращенная ссылка": ROLE_TEXT,
                    GLOW_LINE: ROLE_LABEL,
                    "Угостить автора чашечкой кофе": ROLE_LINK,
                    "Перейти на сайт": ROLE_LINK,
                    "Программа использует сервис Яндекс": ROLE_LINK}
        for name, role in expected.items():
            check(name in found and found[name][0] == role,
                  f"{name!r}: role {found.get(name, (None,))[0]}, expected {role}")
        picture_actions = bus.actions(*found["Логотип Brevora"][1])
        check("Press" in picture_actions and "ShowMenu" in picture_actions,
              f"the picture's actions: {picture_actions}")

        site = found["Перейти на сайт"][1]
        press = bus.actions(*site).index("Press")
        bus.call(*site, "org.a11y.atspi.Action.DoAction", str(press))
        wait_for("the site to be opened", lambda: s.read("opened.log").strip())
        check(s.read("opened.log").splitlines() == [site_address(o)],
              f"opened {s.read('opened.log').splitlines()}, expected {[site_address(o)]}")
        check(s.requests() == [], f"the screen reader's press sent requests: {s.requests()}")


GLOW_LINE = "Вам понравился програма? Вы можете угостить автора чашечкой кофе :-) =>"


def scenario_orca(o):
    """The whole job with Debian's screen reader, by keyboard only: the link
    is heard as it arrives while the focus stays in the address field, the
    picture with it; every control is heard once and whole as Tab passes it;
    the copy notice, the picture's menu, a long wait and its cancel, an error
    box, and a link verified with --verify are heard."""
    address = "https://example.com/orca/s0001"
    # Keys reach the program only once Orca has seen them, so nothing here
    # goes through the clipboard, which would race them: text is typed, and
    # read back from what Orca says.
    with Session(o.app, o.standin, "orca") as s:
        bus = AtSpi(s)
        orca = Orca(s)
        record_openings(s, s.path("opened.log"))
        s.start_app()
        s.park_pointer()
        link = s.short_link_for(address)

        # The link, heard within 2 s of Enter, the picture said with it.
        s.type_text(address)
        orca.settle()
        mark = orca.mark()
        s.key("Return")
        heard = orca.wait_heard("Короткая ссылка: ", mark)
        check(heard.endswith(f"Короткая ссылка: {link}. QR-код готов."),
              f"heard {heard!r} for the link {link}")
        delay = orca.delay("Return", "Короткая ссылка: ")
        check(delay <= 2.0, f"the link was heard {delay:.1f} s after Enter")
        wait_for("the QR picture on screen", lambda: shown_codes(s) == [link])
        # The focus never left the address field: what is typed lands there.
        s.type_text("/next")
        orca.settle()

        # Tab through everything and back to the field: each control heard,
        # every reading of the link and the address whole.
        mark = orca.mark()
        for _ in range(8):  # the eight stops, round to the field
            s.key("Tab")
            before = len(orca.spoken())
            wait_for("Orca to speak after Tab", lambda: len(orca.spoken()) > before)
        orca.settle()
        said = orca.since(mark)
        for words in ("Сократить URL", "Сокращенная ссылка", "Копировать ссылку", "QR-код",
                      "Угостить автора чашечкой кофе", "Перейти на сайт",
                      "Программа использует сервис Яндекс", "https://clck.ru/", "Ссылка"):
            check(any(words in line for line in said), f"Tab never said {words!r}: {said}")
        if not o.donation_id:
            check(any("страница о программе, раздел «Поддержать проект»" in line
                      for line in said), f"the cup does not say where it leads: {said}")
        check(not any("file:" in line for line in said), f"a file address was read: {said}")
        hints = [line for line in said if "нажать на кнопку чтобы скопировать" in line]
        check(len(hints) == 1, f"the copy hint was heard {len(hints)} times: {said}")
        for shown, whole in ((link.rsplit("/", 1)[0] + "/", link),
                             ("https://example.com/orca/", address + "/next")):
            readings = [line for line in said if shown in line]
            check(readings and all(whole in line for line in readings),
                  f"{whole} was not read whole: {readings}")

        # The copy notice; then the picture's menu, heard as it opens.
        s.key("Tab", "Tab", "Tab")  # the button, the short link, the copy button
        mark = orca.mark()
        s.key("Return")
        orca.wait_heard("Ссылка скопирована в буфер обмена", mark)
        s.close_dialog("Informationen")
        s.key("Tab")  # the picture
        mark = orca.mark()
        s.key("shift+F10")
        orca.wait_heard("Копировать картинку", mark)
        s.key("Escape", window=s.visible_windows()[-1][0])
        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "the program did not end cleanly")

        # A long wait: heard, the window busy, the address read-only to the
        # reader too (its where-am-I reading differs from the one after);
        # Escape ends it and says so.
        s.env["BREVORA_SHORTENER_URL"] = s.silent_service()
        s.start_app()
        s.type_text(address)
        orca.settle()
        mark = orca.mark()
        s.key("Return")
        orca.wait_heard("Ждём ответа сервиса сокращения ссылок", mark, timeout=10)
        window = bus.objects(bus.program())[MAIN_TITLE][1]
        check(STATE_BUSY in bus.states(*window), "the window is not busy during the command")
        mark = orca.mark()
        s.key("KP_Enter")  # Orca's where am I

        def reading(since):
            orca.wait_heard(address, since)
            orca.settle()
            return orca.since(since)
        busy_reading = reading(mark)
        mark = orca.mark()
        s.key("Escape")
        orca.wait_heard("Команда отменена", mark)
        check(STATE_BUSY not in bus.states(*window), "the window is busy after the cancel")
        mark = orca.mark()
        s.key("KP_Enter")
        rest_reading = reading(mark)
        check(busy_reading != rest_reading and any("Ссылка" in line for line in busy_reading),
              f"the same reading during the command and after: {busy_reading}")
        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "the program did not end cleanly")

        # An error box, heard with its text; the picture, still the logo,
        # is named as such.
        s.env["BREVORA_SHORTENER_URL"] = "https://127.0.0.1:1"
        s.start_app()
        s.type_text(address)
        orca.settle()
        mark = orca.mark()
        s.key("Return")
        orca.wait_heard("Не удалось подключиться к серверу", mark)
        s.close_dialog(ERROR_TITLE)
        mark = orca.mark()
        s.key("Tab", "Tab", "Tab", "Tab")
        orca.wait_heard("Логотип Brevora", mark)
        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "the program did not end cleanly")

        # --verify: the link is heard once it is verified.
        s.env["BREVORA_SHORTENER_URL"] = s.shortener
        mark = orca.mark()
        s.start_app("--verify", address)
        heard = orca.wait_heard("Короткая ссылка: ", mark)
        check(heard.endswith(f"Короткая ссылка: {link}. Ссылка проверена: ведёт на ваш адрес. "
                             "QR-код готов."), f"heard {heard!r}")
        s.assert_no_window(ERROR_TITLE)


# The tick beside a verified link (client coordinates), and the status line.
VERIFIED_MARK = (323, 83, 17, 17)
STATUS_LINE = (8, 224, 393, 16)


def green_in(s, shot, area):
    """Whether a clearly green pixel is in `area` of a window screenshot."""
    x, y, width, height = area
    crop = s.crop(shot, CLIENT_X + x, CLIENT_Y + y, width, height)
    pixels = s.run(["convert", crop, "-depth", "8", "txt:-"]).stdout.decode()
    for r, g, b in re.findall(r"\((\d+),(\d+),(\d+)", pixels):
        if int(g) > 120 and int(g) > int(r) + 50 and int(g) > int(b) + 40:
            return True
    return False


def scenario_long_wait(o):
    """A service that never answers: after a few seconds the status line
    under the text says whose answer is awaited, counting; Escape ends the
    wait, the line says so, the address stays and the button looks as at
    rest; the next command runs whole."""
    with Session(o.app, o.standin, "long-wait") as s:
        s.env["BREVORA_SHORTENER_URL"] = s.silent_service()
        s.start_app()
        s.park_pointer()
        address = "https://example.org/long-wait"
        s.paste_into_field(address)
        rest = s.shot(name="rest")
        s.key("Return")
        line = (CLIENT_X + STATUS_LINE[0], CLIENT_Y + STATUS_LINE[1]) + STATUS_LINE[2:]

        def status_changed(since):
            return s.differing_pixels(s.crop(since, *line), s.crop(s.shot(), *line)) > 50
        check(not status_changed(rest), "the wait was shown at once")
        wait_for("the waiting sign", lambda: status_changed(rest), timeout=10)
        waiting = s.shot(name="waiting")
        # The seconds count.
        wait_for("the seconds to count",
                 lambda: s.differing_pixels(s.crop(waiting, *line), s.crop(s.shot(), *line)) > 0,
                 timeout=5)
        s.key("Escape")
        wait_for("the line to say the wait ended", lambda: status_changed(waiting))
        cancelled = s.shot(name="cancelled")
        button = (CLIENT_X + 422, CLIENT_Y + 32, 124, 25)
        check(s.differing_pixels(s.crop(rest, *button), s.crop(cancelled, *button)) == 0,
              "the button does not look as it did before the command")
        check(s.field_text() == address, "the address changed")
        s.assert_no_window(ERROR_TITLE)
        check(s.requests() == [], f"requests reached the stand-in: {s.requests()}")


def scenario_line_break(o):
    """A line break pasted inside an address: the warning, no request, and
    the break selected in the field where it stands."""
    with Session(o.app, o.standin, "line-break") as s:
        s.start_app()
        s.set_clipboard("https://example.org/a\nb")
        s.key("ctrl+a", "ctrl+v")
        s.key("Return")
        s.close_dialog("Warnung")
        # The selection is the break itself: copying it copies only that.
        s.set_clipboard("<nothing copied>")
        s.key("ctrl+c")
        wait_for("the selection on the clipboard", lambda: s.clipboard() == b"\n")
        check(s.requests() == [], f"the address was sent: {s.requests()}")


def scenario_no_session_bus(o):
    """A session with no D-Bus session bus, dbus-x11 installed: the program
    starts no bus of its own (nothing written under the home folder, which
    is where dbus-launch would record one) and works without one."""
    with Session(o.app, o.standin, "no-session-bus", session_bus=False) as s:
        check(shutil.which("dbus-launch"),
              "missing dbus-launch (dbus-x11; scripts/deps.sh --test installs it)")
        home = s.path("home")
        os.mkdir(home)
        s.env["HOME"] = home
        check("DBUS_SESSION_BUS_ADDRESS" not in s.env, "the session has a bus")
        s.start_app()
        shorten_to_picture(s, "https://example.org/no-bus")
        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "the program did not end cleanly")
        written = [os.path.relpath(os.path.join(folder, name), home)
                   for folder, names, files in os.walk(home) for name in names + files]
        check(written == [], f"written in the home folder: {written}")
        check(not s.read("app.err").strip(), f"the program complained: {s.read('app.err')}")


def scenario_close(o):
    """Both ways to close the window end the program with status 0."""
    with Session(o.app, o.standin, "close") as s:
        s.start_app()
        s.click(OUTER_W - 8 - 15, 15)  # the title bar's close button
        status = s.wait_app_exit()
        check(status == 0, f"close button: exit status {status}")
        s.wait_no_window(MAIN_TITLE)

        s.start_app()
        s.key("alt+F4")
        status = s.wait_app_exit()
        check(status == 0, f"Alt+F4: exit status {status}")
        s.wait_no_window(MAIN_TITLE)


DARK_DESKTOP = {"QT_QPA_PLATFORMTHEME": "gtk3", "GTK_THEME": "Adwaita:dark"}
# The caret blinks after the address (End); that stretch of the empty field
# is blanked on every screenshot compared (client coordinates, inclusive).
CARET = (174, 34, 198, 51)


def scenario_dark_desktop(o):
    """Under a dark desktop theme the window looks exactly as under the
    default one: pixel for pixel, at rest and with a link under the pointer,
    with text in both fields and the QR picture shown. The desktop's own
    dialogs follow the desktop, which shows the dark theme was in effect."""
    address = "https://example.org/dark-desktop"

    def looks(s, name):
        s.start_app()
        s.key("Return")
        box = s.wait_window("Warnung")
        shots = {"warning": s.shot(box, f"{name}-warning")}
        s.key("Return", window=box)
        s.wait_no_window("Warnung")
        s.paste_into_field(address)
        s.key("Return")
        link = s.short_link_for(address)
        wait_for("the QR picture on screen", lambda: shown_codes(s) == [link])
        s.key("End")
        s.park_pointer()
        shots["rest"] = s.shot(name=f"{name}-rest")
        s.xdotool("mousemove", "--sync", "--window", s.main_window,
                  CLIENT_X + SERVICE_LINK[0], CLIENT_Y + SERVICE_LINK[1])
        shots["hover"] = s.shot(name=f"{name}-hover")
        # The picture's menu, a window of its own but the skin's.
        before = s.visible_windows()
        s.xdotool("mousemove", "--sync", "--window", s.main_window,
                  CLIENT_X + PICTURE[0] + 20, CLIENT_Y + PICTURE[1] + 20, "click", "3")
        menu = wait_for("the picture's menu", lambda: [
            wid for wid, _ in s.visible_windows() if (wid, _) not in before])
        s.park_pointer()
        shots["menu"] = s.shot(menu[0], f"{name}-menu")
        s.key("Escape", window=menu[0])
        wait_for("the menu to close", lambda: not [
            wid for wid, _ in s.visible_windows() if (wid, _) not in before])
        # The short-link field's hint, resting over its left end.
        s.xdotool("mousemove", "--sync", "--window", s.main_window,
                  CLIENT_X + 8 + 40, CLIENT_Y + 82 + 9)
        tip = wait_for("the field's hint", lambda: [
            wid for wid, _ in s.visible_windows() if (wid, _) not in before])
        shots["hint"] = s.shot(tip[0], f"{name}-hint")
        s.park_pointer()
        wait_for("the hint to go", lambda: not [
            wid for wid, _ in s.visible_windows() if (wid, _) not in before])
        left, top, right, bottom = (CLIENT_X + CARET[0], CLIENT_Y + CARET[1],
                                    CLIENT_X + CARET[2], CLIENT_Y + CARET[3])
        for key in ("rest", "hover"):
            s.run(["convert", shots[key], "-fill", "magenta", "-draw",
                   f"rectangle {left},{top} {right},{bottom}", shots[key]])
        s.key("alt+F4")
        check(s.wait_app_exit() == 0, "the program did not end cleanly")
        return shots

    with Session(o.app, o.standin, "dark-desktop") as s:
        for name in DARK_DESKTOP:
            s.env.pop(name, None)
        plain = looks(s, "default")
        s.env.update(DARK_DESKTOP)
        dark = looks(s, "dark")
        check(s.differing_pixels(plain["rest"], plain["hover"]) > 0,
              "the pointer over the link changed nothing")
        for key in ("rest", "hover", "menu", "hint"):
            differing = s.differing_pixels(plain[key], dark[key])
            check(differing == 0, f"{differing} pixels of the window ({key}) differ under "
                  f"the dark theme: compare {plain[key]} with {dark[key]}")
        check(s.differing_pixels(plain["warning"], dark["warning"]) > 0,
              "the dark theme had no effect on the desktop's own dialog")


SCENARIOS = {
    "start": scenario_start,
    "empty-input": scenario_empty_input,
    "shorten": scenario_shorten,
    "shorten-error": scenario_shorten_error,
    "qr-error": scenario_qr_error,
    "links": scenario_links,
    "open-with": scenario_open_with,
    "open-with-a-path": scenario_open_with_a_path,
    "verify": scenario_verify,
    "verify-elsewhere": scenario_verify_elsewhere,
    "picture-ways": scenario_picture_ways,
    "keyboard": scenario_keyboard,
    "screen-reader": scenario_screen_reader,
    "orca": scenario_orca,
    "long-wait": scenario_long_wait,
    "line-break": scenario_line_break,
    "no-session-bus": scenario_no_session_bus,
    "close": scenario_close,
    "dark-desktop": scenario_dark_desktop,
}

if __name__ == "__main__":
    try:
        sys.exit(run_scenarios(SCENARIOS))
    except Failure as error:
        log(f"FAIL: {error}")
        sys.exit(1)
