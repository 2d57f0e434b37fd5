#!/usr/bin/python3
"""Korvane's desktop application end to end: the real binary in a real X server, driven from
outside through the accessibility tree (AT-SPI), the way a person with a screen reader uses it.

usage: /usr/bin/python3 app_e2e.py KORVANE_BINARY OUTPUT_FOLDER KORVANE_CLI

The first launch on a fresh KORVANE_HOME walks the three onboarding pages to the menu, opens the
tutorial and comes back, opens the settings and turns usage data off, then closes the window. The
second launch on the same KORVANE_HOME answers the feedback prompt with "Not Now" and must show
the menu with usage data still off. The third opens a 4 s clip given on the command line: in
the trim step the end handle, focused, takes Shift+Left twice from the keyboard, and "Choose"
exports the first 2 s (ffprobe counts its pictures) and converts them; in the preview, the left
button held on the Live Photo plays its movie from the start and letting go brings the still
back (screen grabs before, during and after); the overlay shows, "Save" confirms, and the korvane
command and exiftool find the saved pair sharing one content identifier, whose movie shows only
the kept 2 s. Back on the menu, the photos card, three photos of flat colours picked in an order
of our own, "Done", the progress, the preview (held as well) and "Save" give a second pair, whose
movie shows the colours in the picked order. Each screen reached is saved as a PNG in
OUTPUT_FOLDER; a failure says what was expected, prints the application's accessibility tree,
saves failure.png and exits 1.

Run it with Debian's /usr/bin/python3: pyatspi (python3-pyatspi) lives in its dist-packages only.

How the accessibility bus is set up, and why (Debian 12: Qt 6.4, at-spi2-core 2.46):
- Qt's AT-SPI bridge never starts the accessibility bus itself: it watches the session bus for
  the name org.a11y.Bus, asks that service for the bus address (GetAddress) and connects there.
  So the test runs its own session dbus-daemon and starts at-spi-bus-launcher on it BEFORE the
  application; --launch-immediately makes the launcher start the accessibility bus's own
  dbus-daemon at once (its socket is $XDG_RUNTIME_DIR/at-spi/bus_<display>, hence a private
  XDG_RUNTIME_DIR per run).
- Even with the bus there, Qt registers only when org.a11y.Status.IsEnabled (what a desktop sets
  through the gsettings key toolkit-accessibility when a screen reader runs) or
  ScreenReaderEnabled is true, or QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set: without either the
  application never shows up in the desktop. Setting IsEnabled on org.a11y.Bus works as well,
  but the environment variable touches nothing outside the application, so IsEnabled is left
  alone and no gsettings schema is needed.
- at-spi2-registryd (org.a11y.atspi.Registry: the desktop and its list of applications) needs no
  manual start: the accessibility bus starts it by D-Bus activation on first use (Qt embedding
  its tree, or our getDesktop). It runs in the launcher's process group, which is how it is
  stopped: every program here starts in a process group of its own and the whole group goes.
- pyatspi finds the bus the same way (session bus, then org.a11y.Bus.GetAddress), so this process
  takes DISPLAY and DBUS_SESSION_BUS_ADDRESS before importing it.
There is no window manager under Xvfb: to close the window, the test sends the WM_DELETE_WINDOW
message a window manager sends when the user clicks the close button (through libX11, as no X
tool that can send it is installed); when a sheet closes, it gives the keyboard focus back to
the main window, as a window manager would. Keys and the pointer are real input events, made by
the X server's XTEST extension (libXtst), the way xdotool makes them.
"""

import ctypes
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import zlib
from pathlib import Path

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, Gio, GLib
except (ImportError, ValueError) as missing:
    sys.exit(f"app_e2e: {missing}: run this with Debian's /usr/bin/python3 and python3-pyatspi installed")

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 900
OVERALL_TIMEOUT = 300.0  # seconds for the whole run, every wait included
CONVERSION_TIMEOUT = 180.0  # a conversion and a save, also under the sanitizers
STEP_TIMEOUT = 20.0  # one screen appearing, one state changing, one program starting
QUIT_TIMEOUT = 15.0  # the application ending once its window is closed
POLL_INTERVAL = 0.05
SETTLE_TIMEOUT = 3.0  # screenshots wait this long at most for transitions to finish

LOGS = ("xvfb.log", "dbus-session.log", "a11y-bus.log", "korvane-first-launch.log",
        "korvane-second-launch.log", "korvane-third-launch.log")
SCREENSHOTS = ("onboarding-1.png", "onboarding-2.png", "onboarding-3.png", "menu.png", "tutorial.png",
               "settings.png", "feedback-prompt.png", "settings-after-restart.png", "trim.png", "trim-2s.png",
               "preview.png", "preview-held-before.png", "preview-held-during.png", "preview-held-after.png",
               "preview-overlay.png", "success.png", "photos-picker.png", "photos-progress.png",
               "photos-preview.png", "photos-held-before.png", "photos-held-during.png", "photos-held-after.png",
               "photos-success.png", "failure.png")
ONBOARDING_PAGES = (("Welcome to Korvane", "Continue"), ("Bring your moments to life", "Continue"),
                    ("Live Wallpapers", "Start"))
CLIP_RATE = 30  # frames a second of the generated clip
# The clip's middle is a box whose colour tells the time: a colour for each half second of the 2 s
# the test keeps, and another for the 2 s it cuts away. Around it the clip's own colours turn by a
# quarter a second, so any two moments of it look clearly apart.
KEPT_COLOURS = {"red": (255, 0, 0), "green": (0, 128, 0), "blue": (0, 0, 255), "yellow": (255, 255, 0)}
CUT_COLOUR = {"magenta": (255, 0, 255)}
CLIP_FILTER = f"testsrc=s=320x240:r={CLIP_RATE}:d=4,hue=H=t*PI/2," + ",".join(
    "drawbox=x=100:y=70:w=120:h=100:t=fill:color=0x{:02X}{:02X}{:02X}:enable='gte(t,{})*lt(t,{})'".format(
        *colour, start, end)
    for colour, start, end in ((KEPT_COLOURS["red"], 0, 0.5), (KEPT_COLOURS["green"], 0.5, 1),
                               (KEPT_COLOURS["blue"], 1, 1.5), (KEPT_COLOURS["yellow"], 1.5, 2),
                               (CUT_COLOUR["magenta"], 2, 4)))
# The photos for the photos flow: flat colours, picked in an order that is not the folder's (by name).
PHOTOS = {"a-red.png": (208, 48, 48), "b-green.png": (48, 160, 64), "c-blue.png": (48, 80, 208)}
PICK_ORDER = ("c-blue.png", "a-red.png", "b-green.png")
PROGRESS_TEXTS = ("Loading photos", "Joining images", "Creating Live Photo")
PLAYING_CHANGE = 0.2  # the share of the Live Photo that changes when the movie replaces the still
COLOUR_TOLERANCE = 40  # per channel, between a colour made and the same colour as a movie or the screen shows it
MENU_CARDS = ("From a video", "From photos", "Wallpaper Tutorial")
FEEDBACK_PROMPT = "Enjoying Korvane?"
USAGE_SWITCH = "Share anonymous usage data"
USAGE_PREFERENCE = b"SEND_USAGE_DATA"

# Inherited settings that would point the programs at the caller's desktop or change what they do.
DROPPED_VARIABLES = {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                     "XAUTHORITY", "NO_AT_BRIDGE", "QT_ACCESSIBILITY", "QT_QPA_PLATFORM",
                     "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "SESSION_MANAGER", "XDG_CONFIG_HOME",
                     "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CURRENT_DESKTOP",
                     "XDG_SESSION_TYPE"}


class Failure(Exception):
    """What the test expected and did not see."""


class Ambiguous(Exception):
    """More than one node matched where one was meant: read again, as it can be a screen passing by."""


class Budget:
    """The time left for the whole run: every wait takes from it."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def limit(self, seconds):
        remaining = self.end - time.monotonic()
        if remaining <= 0:
            raise Failure(f"the run used up its {OVERALL_TIMEOUT:.0f} s")
        return min(seconds, remaining)


BUDGET = Budget(OVERALL_TIMEOUT)
STARTED = time.monotonic()


def progress(step):
    print(f"[{time.monotonic() - STARTED:5.1f} s] {step}", flush=True)


pyatspi = None  # imported once the session bus and the display exist (see the top of the file)


def wait_until(what, probe, timeout=STEP_TIMEOUT, observed=None):
    """Polls probe() until it returns something true and returns that; a Failure naming `what`,
    and what observed() then reports, when the time runs out. Reads that fail while the tree
    changes under us are retried."""
    limit = BUDGET.limit(timeout)
    deadline = time.monotonic() + limit
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Failure:
            raise
        except (GLib.Error, NotImplementedError, Ambiguous) as error:
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last read failed: {last_error})" if last_error else ""
            if observed:
                try:
                    detail += f"; saw {observed()}"
                except Exception as error:  # the message must come out whatever the tree does
                    detail += f"; could not read what was there: {error}"
            raise Failure(f"waited {limit:.0f} s for {what}{detail}")
        time.sleep(POLL_INTERVAL)


# --- Programs ----------------------------------------------------------------------------------


class Programs:
    """Every program the test starts, each in a process group of its own so that what it starts in
    turn (the accessibility bus's daemon, the registry) is stopped with it."""

    def __init__(self, log_folder):
        self.log_folder = log_folder
        self.running = []

    def start(self, name, argv, env, pass_fds=()):
        log = open(self.log_folder / f"{name}.log", "wb")
        try:
            process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, pass_fds=pass_fds, start_new_session=True)
        except OSError as error:
            raise Failure(f"could not start {argv[0]}: {error}") from error
        finally:
            log.close()
        process.name = name
        self.running.append(process)
        return process

    def log_tail(self, process, lines=20):
        try:
            text = (self.log_folder / f"{process.name}.log").read_text(errors="replace")
        except OSError:
            return ""
        return "\n".join(text.splitlines()[-lines:])

    def stop(self, process):
        if process.poll() is None:
            signal_group(process, signal.SIGTERM)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        signal_group(process, signal.SIGKILL)  # the group outlives its leader when helpers stay behind
        process.wait()
        if process in self.running:
            self.running.remove(process)

    def stop_all(self):
        for process in reversed(list(self.running)):
            self.stop(process)


def signal_group(process, number):
    try:
        os.killpg(process.pid, number)
    except ProcessLookupError:
        pass


def read_line_from(fd, what, process, programs):
    """The first line a starting program writes to the pipe fd: it says it is ready."""
    data = b""
    deadline = time.monotonic() + BUDGET.limit(STEP_TIMEOUT)
    try:
        while not data.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(0.0, remaining))
            chunk = os.read(fd, 256) if ready else b""
            if not chunk:
                raise Failure(f"{what} did not start (exit status {process.poll()}):\n"
                              f"{programs.log_tail(process)}")
            data += chunk
    finally:
        os.close(fd)
    return data.decode().strip()


def start_x_server(programs, env):
    # -displayfd: Xvfb takes the first free display number itself and writes it once it accepts
    # clients, so parallel runs never race for a number and nothing waits on a guess.
    # -noreset: at-spi-bus-launcher connects only to put AT_SPI_BUS on the root window and leaves;
    # an X server that resets when its last client leaves would wipe that property and drop
    # whoever connects during the reset (seen as the application's "could not connect to display").
    read_end, write_end = os.pipe()
    xvfb = programs.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0",
                                   f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp"],
                          env, pass_fds=(write_end,))
    os.close(write_end)
    number = read_line_from(read_end, "Xvfb", xvfb, programs)
    if not number.isdigit():
        raise Failure(f"Xvfb reported the display {number!r}")
    return ":" + number


def start_session_bus(programs, env):
    read_end, write_end = os.pipe()
    daemon = programs.start("dbus-session", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                             f"--print-address={write_end}"], env, pass_fds=(write_end,))
    os.close(write_end)
    return read_line_from(read_end, "the D-Bus session bus", daemon, programs)


def session_bus_has(address, name):
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    try:
        reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                                     Gio.DBusCallFlags.NONE, 2000, None)
        return reply.unpack()[0]
    finally:
        connection.close_sync(None)


def start_accessibility_bus(programs, env, session_address):
    launcher = programs.start("a11y-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env)

    def registered():
        if launcher.poll() is not None:
            raise Failure(f"at-spi-bus-launcher ended with {launcher.returncode}:\n"
                          f"{programs.log_tail(launcher)}")
        return session_bus_has(session_address, "org.a11y.Bus")

    wait_until("at-spi-bus-launcher to own org.a11y.Bus on the session bus", registered)


# --- The accessibility tree --------------------------------------------------------------------


def states_of(node):
    state = node.getState()
    return {name for name, value in (("showing", pyatspi.STATE_SHOWING), ("enabled", pyatspi.STATE_SENSITIVE),
                                     ("checked", pyatspi.STATE_CHECKED), ("focused", pyatspi.STATE_FOCUSED))
            if state.contains(value)}


def is_showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def children(node):
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield child


def showing_nodes(root):
    """root and everything under it on screen; a hidden node hides its whole subtree."""
    if not is_showing(root):
        return
    yield root
    for child in children(root):
        yield from showing_nodes(child)


def action_names(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(index) for index in range(action.nActions)]


def is_control(node):
    """Something a user can operate: Qt gives every focusable widget a SetFocus action, which alone
    does not make a screen, a panel or a selectable label a control."""
    return any(name != "SetFocus" for name in action_names(node))


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def describe(node):
    try:
        text = f"[{node.getRoleName()}] {node.name!r} {{{', '.join(sorted(states_of(node)))}}}"
        actions = action_names(node)
        if actions:
            text += f" actions={actions}"
        try:
            text += " at {},{} {}x{}".format(*extents(node))
        except NotImplementedError:
            pass
        return text
    except (GLib.Error, NotImplementedError) as error:
        return f"(unreadable: {error})"


def tree_text(node, depth=0, limit=400):
    lines = ["  " * depth + describe(node)]
    if depth < 30:
        try:
            for child in children(node):
                if len(lines) >= limit:
                    lines.append("  " * (depth + 1) + "...")
                    break
                lines.extend(tree_text(child, depth + 1, limit - len(lines)))
        except GLib.Error as error:
            lines.append("  " * (depth + 1) + f"(children unreadable: {error})")
    return lines


def only(nodes, what):
    """The single node among nodes; None while there is none yet."""
    nodes = list(nodes)
    if len(nodes) > 1:
        matches = "; ".join(describe(node) for node in nodes)
        raise Ambiguous(f"{len(nodes)} nodes on screen match {what}: {matches}")
    return nodes[0] if nodes else None


class Application:
    """One running Korvane as its accessibility tree shows it."""

    def __init__(self, process, programs):
        self.process = process
        self.programs = programs
        self.root = None

    def check_running(self):
        if self.process.poll() is not None:
            raise Failure(f"Korvane ended with status {self.process.returncode}:\n"
                          f"{self.programs.log_tail(self.process)}")

    def find_in_desktop(self):
        def listed():
            self.check_running()
            desktop = pyatspi.Registry.getDesktop(0)
            for app in children(desktop):
                if app.name == "Korvane" and app.get_process_id() == self.process.pid:
                    return app
            return None

        self.root = wait_until(f"an application named Korvane (pid {self.process.pid}) in the desktop",
                               listed)
        # The test reads the truth from the application every time, never a cached value that a
        # missed change event would leave stale.
        self.root.set_cache_mask(Atspi.Cache.NONE)

    def window(self):
        self.check_running()
        return only((w for w in children(self.root) if is_showing(w)), "a top-level window")

    def on_screen(self, predicate):
        window = self.window()
        return [node for node in showing_nodes(window) if predicate(node)] if window else []

    def windows_area(self):
        """The rectangle around every window on screen (the main window and a sheet over it), kept inside the screen."""
        self.check_running()
        boxes = [extents(w) for w in children(self.root) if is_showing(w)]
        if not boxes:
            return 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT
        left, top = max(0, min(x for x, _, _, _ in boxes)), max(0, min(y for _, y, _, _ in boxes))
        right = min(SCREEN_WIDTH, max(x + width for x, _, width, _ in boxes))
        bottom = min(SCREEN_HEIGHT, max(y + height for _, y, _, height in boxes))
        return left, top, right - left, bottom - top

    def control(self, name):
        """The one control on screen (something with an action) named `name`."""
        return only(self.on_screen(lambda n: n.name == name and is_control(n)), f"a control named {name!r}")

    def control_names(self):
        return [node.name for node in self.on_screen(is_control)]

    def label_texts(self):
        return [node.name for node in self.on_screen(lambda n: n.getRole() == pyatspi.ROLE_LABEL)]

    def bar_title(self):
        bar = only(self.on_screen(lambda n: n.name == "Navigation bar"), "the navigation bar")
        if bar is None:
            return None
        title = only((n for n in showing_nodes(bar) if n.getRole() == pyatspi.ROLE_LABEL), "the bar's title")
        return title.name if title else None

    def dump(self):
        if self.root is None:
            return "(Korvane never appeared in the accessibility desktop)"
        return "\n".join(tree_text(self.root))


def wait_for_control(app, name, roles=None):
    def shown():
        node = app.control(name)
        if node is not None and roles and node.getRole() not in roles:
            raise Failure(f"{name!r} is a {node.getRoleName()}, expected one of "
                          + ", ".join(Atspi.role_get_name(role) for role in roles))
        return node

    return wait_until(f"a control named {name!r} on screen", shown,
                      observed=lambda: f"the controls {app.control_names()}")


PRESS_ACTIONS = ("Press", "press", "click", "Toggle", "toggle")


def press(app, name):
    """Presses the control as a screen reader does: through its accessible action."""
    node = wait_for_control(app, name)
    wait_until(f"{name!r} to be enabled", lambda: "enabled" in states_of(node),
               observed=lambda: describe(node))
    names = action_names(node)
    index = next((names.index(n) for n in PRESS_ACTIONS if n in names), 0)
    if not node.queryAction().doAction(index):
        raise Failure(f"the action {names[index]!r} of {name!r} was refused")


def wait_for_bar_title(app, title):
    return wait_until(f"the navigation bar's title {title!r}", lambda: app.bar_title() == title,
                      observed=lambda: f"the title {app.bar_title()!r}")


def wait_for_label(app, what, matches):
    return wait_until(what, lambda: any(matches(text) for text in app.label_texts()),
                      observed=lambda: f"the labels {app.label_texts()}")


def switch_is_on(app):
    node = wait_for_control(app, USAGE_SWITCH, (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON))
    return "checked" in states_of(node)


def inside(inner, outer):
    """Whether the rectangle `inner` (x, y, width, height) lies wholly in `outer`: seen, not scrolled or cut off."""
    x, y, width, height = inner
    left, top, outer_width, outer_height = outer
    return left <= x and top <= y and x + width <= left + outer_width and y + height <= top + outer_height


def colour_runs(colours, palette):
    """The names of `palette` the colours match, one per run of equal names; colours matching none
    (a picture between two, a scaled edge) are passed over."""
    runs = []
    for colour in colours:
        name = next((name for name, made in palette.items()
                     if all(abs(a - b) <= COLOUR_TOLERANCE for a, b in zip(colour, made))), None)
        if name is not None and (not runs or runs[-1] != name):
            runs.append(name)
    return runs


def centre_colours(movie):
    """The mean colour of the 8x8 pixels in the middle of each picture of a movie, in order."""
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-vf", "crop=8:8,scale=1:1", "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60)
    if decoded.returncode != 0 or not decoded.stdout:
        raise Failure(f"ffmpeg cannot decode {movie}: {decoded.stderr.decode(errors='replace')}")
    return [tuple(decoded.stdout[i:i + 3]) for i in range(0, len(decoded.stdout) - 2, 3)]


def presented_frames(movie):
    """The frame numbers (at CLIP_RATE) of the pictures a movie presents, in order, as ffprobe decodes them."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                            "-of", "csv=p=0", str(movie)], capture_output=True, timeout=60)
    if probe.returncode != 0:
        raise Failure(f"ffprobe cannot read {movie}: {probe.stderr.decode(errors='replace')}")
    return [round(float(line.strip().rstrip(",")) * CLIP_RATE) for line in probe.stdout.decode().split()
            if line.strip().rstrip(",")]


def compact(frames):
    """A list of frame numbers as ranges: [0, 1, 2, 5] as '0-2, 5'."""
    runs = []
    for frame in frames:
        if runs and frame == runs[-1][1] + 1:
            runs[-1][1] = frame
        else:
            runs.append([frame, frame])
    return ", ".join(f"{first}-{last}" if first != last else f"{first}" for first, last in runs) or "none"


def movie_seconds(movie):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                            str(movie)], capture_output=True, timeout=60)
    try:
        return float(probe.stdout)
    except ValueError as error:
        raise Failure(f"ffprobe cannot read the length of {movie}: {probe.stderr.decode(errors='replace')}") from error


# --- Screenshots and the window ----------------------------------------------------------------


def grab(display, area, path):
    x, y, width, height = area
    command = ["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
               f"{width}x{height}", "-i", f"{display}+{x},{y}", "-frames:v", "1", str(path)]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    if result.returncode != 0:
        raise Failure(f"ffmpeg could not grab the screen: {result.stderr.decode(errors='replace').strip()}")


def window_area(app):
    """The window's rectangle from its accessible extents, kept inside the screen."""
    window = app.window()
    if window is None:
        return 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT
    x, y, width, height = extents(window)
    x, y = max(0, x), max(0, y)
    width, height = min(width, SCREEN_WIDTH - x), min(height, SCREEN_HEIGHT - y)
    if width <= 0 or height <= 0:
        raise Failure(f"the window lies off the screen: {describe(window)}")
    return x, y, width, height


def screenshot(display, app, folder, name):
    """Saves the window once two grabs in a row agree, so a transition that is still running does
    not end up in the picture; a screen that keeps moving (a movie) is saved as last grabbed."""
    area = window_area(app)
    path = folder / name
    scratch = folder / f".{name}.grab.png"
    previous = None
    deadline = time.monotonic() + BUDGET.limit(SETTLE_TIMEOUT)
    while True:
        grab(display, area, scratch)
        current = scratch.read_bytes()
        if current == previous or time.monotonic() >= deadline:
            break
        previous = current
    scratch.replace(path)


class Picture:
    """An area of the screen as grabbed: rows of RGB bytes, comparable pixel by pixel and savable as PNG."""

    # A pixel counts as changed when a channel moved by more than this: scaling and dithering move
    # a few steps, a different picture moves far more.
    CHANNEL_TOLERANCE = 24
    SAMPLE_STEP = 6  # every sixth pixel of every sixth row: thousands of samples, compared in a few milliseconds

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def grab(cls, display, area):
        x, y, width, height = area
        command = ["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", f"{width}x{height}",
                   "-i", f"{display}+{x},{y}", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        if result.returncode != 0 or len(result.stdout) != width * height * 3:
            raise Failure(f"ffmpeg could not grab {area}: {result.stderr.decode(errors='replace').strip()}")
        return cls(width, height, result.stdout)

    def centre(self):
        offset = ((self.height // 2) * self.width + self.width // 2) * 3
        return tuple(self.rgb[offset:offset + 3])

    def changed_fraction(self, other):
        """The share of sampled pixels that differ visibly from the same pixels of `other`."""
        stride = self.width * 3
        changed = sampled = 0
        for row in range(0, self.height, self.SAMPLE_STEP):
            mine = self.rgb[row * stride:(row + 1) * stride]
            theirs = other.rgb[row * stride:(row + 1) * stride]
            columns = range(0, stride, 3 * self.SAMPLE_STEP)
            sampled += len(columns)
            if mine == theirs:
                continue
            changed += sum(1 for i in columns if max(abs(mine[i] - theirs[i]), abs(mine[i + 1] - theirs[i + 1]),
                                                     abs(mine[i + 2] - theirs[i + 2])) > self.CHANNEL_TOLERANCE)
        return changed / max(1, sampled)

    def save(self, path):
        stride = self.width * 3
        rows = b"".join(b"\0" + self.rgb[row * stride:(row + 1) * stride] for row in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)  # 8-bit RGB
        path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6))
                         + chunk(b"IEND", b""))


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]  # XEvent is 24 longs


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("window_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class X11:
    """Just enough of libX11 to do a window manager's part: find a client's window and ask it to close."""

    CLIENT_MESSAGE = 33
    REVERT_TO_PARENT = 2
    CURRENT_TIME = 0
    IS_VIEWABLE = 2
    XA_CARDINAL = 6

    def __init__(self):
        lib = ctypes.CDLL("libX11.so.6")
        p, ul, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
        lib.XOpenDisplay.restype, lib.XOpenDisplay.argtypes = p, [ctypes.c_char_p]
        lib.XCloseDisplay.argtypes = [p]
        lib.XDefaultRootWindow.restype, lib.XDefaultRootWindow.argtypes = ul, [p]
        lib.XInternAtom.restype, lib.XInternAtom.argtypes = ul, [p, ctypes.c_char_p, i]
        lib.XQueryTree.argtypes = [p, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                                   ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ctypes.c_uint)]
        lib.XGetWindowAttributes.argtypes = [p, ul, ctypes.POINTER(XWindowAttributes)]
        lib.XGetWindowProperty.argtypes = [p, ul, ul, ctypes.c_long, ctypes.c_long, i, ul, ctypes.POINTER(ul),
                                           ctypes.POINTER(i), ctypes.POINTER(ul), ctypes.POINTER(ul),
                                           ctypes.POINTER(p)]
        lib.XSendEvent.argtypes = [p, ul, i, ctypes.c_long, ctypes.POINTER(XEvent)]
        lib.XFlush.argtypes = [p]
        lib.XFree.argtypes = [p]
        lib.XSetInputFocus.argtypes = [p, ul, i, ul]
        self.lib = lib

    def _pid_of(self, display, window):
        lib = self.lib
        kind, size, count = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong()
        after, data = ctypes.c_ulong(), ctypes.c_void_p()
        atom = lib.XInternAtom(display, b"_NET_WM_PID", 0)
        lib.XGetWindowProperty(display, window, atom, 0, 1, 0, self.XA_CARDINAL, ctypes.byref(kind),
                               ctypes.byref(size), ctypes.byref(count), ctypes.byref(after),
                               ctypes.byref(data))
        if not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if count.value else None
        lib.XFree(data)
        return pid

    def _top_level_windows(self, display):
        lib = self.lib
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        windows, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not lib.XQueryTree(display, lib.XDefaultRootWindow(display), ctypes.byref(root),
                              ctypes.byref(parent), ctypes.byref(windows), ctypes.byref(count)):
            return []
        found = [windows[index] for index in range(count.value)]
        if windows:
            lib.XFree(windows)
        return found

    def _mapped_windows_of(self, display, pid):
        """The mapped top-level windows of process pid, bottom to top."""
        lib = self.lib
        found = []
        for window in self._top_level_windows(display):
            attributes = XWindowAttributes()
            lib.XGetWindowAttributes(display, window, ctypes.byref(attributes))
            if (attributes.map_state == self.IS_VIEWABLE and not attributes.override_redirect
                    and self._pid_of(display, window) == pid):
                found.append(window)
        return found

    def focus_top_window_of(self, display_name, pid):
        """Gives the keyboard focus to the topmost window of process pid, as a window manager does
        when a window on top closes; without one, the focus falls back to the root and the
        application sees none of its windows active."""
        lib = self.lib
        display = lib.XOpenDisplay(display_name.encode())
        if not display:
            raise Failure(f"could not open the X display {display_name}")
        try:
            windows = self._mapped_windows_of(display, pid)
            if not windows:
                raise Failure(f"Korvane (pid {pid}) has no mapped window to focus")
            lib.XSetInputFocus(display, windows[-1], self.REVERT_TO_PARENT, self.CURRENT_TIME)
            lib.XFlush(display)
        finally:
            lib.XCloseDisplay(display)

    def close_windows_of(self, display_name, pid):
        """Sends WM_DELETE_WINDOW to every mapped window of process pid; how many got it."""
        lib = self.lib
        display = lib.XOpenDisplay(display_name.encode())
        if not display:
            raise Failure(f"could not open the X display {display_name}")
        try:
            closed = 0
            for window in self._top_level_windows(display):
                attributes = XWindowAttributes()
                lib.XGetWindowAttributes(display, window, ctypes.byref(attributes))
                if (attributes.map_state != self.IS_VIEWABLE or attributes.override_redirect
                        or self._pid_of(display, window) != pid):
                    continue
                event = XEvent()
                event.xclient.type = self.CLIENT_MESSAGE
                event.xclient.window = window
                event.xclient.message_type = lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
                event.xclient.format = 32
                event.xclient.data[0] = lib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
                lib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
                closed += 1
            lib.XFlush(display)
            return closed
        finally:
            lib.XCloseDisplay(display)


class ScreenRecorder:
    """An area of the screen recorded frame by frame in a thread of its own: what the Live Photo
    shows while held lasts under a second, too short for an ffmpeg started per grab to follow.
    Keeps the colour at the area's middle in every frame, the first frame that differs clearly from
    `reference`, and the latest frame with its number."""

    FRAME_RATE = 30

    def __init__(self, display, area, reference):
        x, y, self.width, self.height = area
        self.reference = reference
        self.middles, self.first_changed, self.latest, self.count = [], None, None, 0
        self.lock = threading.Lock()
        self.process = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(self.FRAME_RATE),
             "-video_size", f"{self.width}x{self.height}", "-i", f"{display}+{x},{y}", "-f", "rawvideo",
             "-pix_fmt", "rgb24", "-"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        size = self.width * self.height * 3
        while True:
            data = self.process.stdout.read(size)
            if len(data) < size:
                return
            picture = Picture(self.width, self.height, data)
            changed = self.first_changed is None and picture.changed_fraction(self.reference) > PLAYING_CHANGE
            with self.lock:
                self.middles.append(picture.centre())
                self.latest, self.count = picture, self.count + 1
                if changed:
                    self.first_changed = picture

    def frames(self):
        """How many frames so far, and the latest."""
        with self.lock:
            return self.count, self.latest

    def __enter__(self):
        wait_until("ffmpeg to record the screen", lambda: self.count or self.process.poll() is not None)
        if not self.count:
            raise Failure(f"ffmpeg could not record the screen (exit status {self.process.returncode})")
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.reader.join(timeout=10)
        self.process.stdout.close()


class XTest:
    """Real keyboard and pointer input: the XTEST extension has the X server make the events as a
    device would, so they reach the application through its window and focus like a user's."""

    def __init__(self, display_name):
        x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
        p, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
        x11.XOpenDisplay.restype, x11.XOpenDisplay.argtypes = p, [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [p]
        x11.XSync.argtypes = [p, i]
        x11.XStringToKeysym.restype, x11.XStringToKeysym.argtypes = ul, [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype, x11.XKeysymToKeycode.argtypes = ctypes.c_ubyte, [p, ul]
        xtst.XTestQueryExtension.argtypes = [p] + [ctypes.POINTER(i)] * 4
        xtst.XTestFakeKeyEvent.argtypes = [p, ui, i, ul]
        xtst.XTestFakeButtonEvent.argtypes = [p, ui, i, ul]
        xtst.XTestFakeMotionEvent.argtypes = [p, i, i, i, ul]
        self.x11, self.xtst = x11, xtst
        self.display = x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise Failure(f"could not open the X display {display_name}")
        numbers = [i() for _ in range(4)]
        if not xtst.XTestQueryExtension(self.display, *map(ctypes.byref, numbers)):
            x11.XCloseDisplay(self.display)
            raise Failure(f"the X server {display_name} has no XTEST extension")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.x11.XCloseDisplay(self.display)

    def _keycode(self, name):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        if not code:
            raise Failure(f"the X server's keyboard has no key {name!r}")
        return code

    def _sync(self):
        self.x11.XSync(self.display, 0)

    def type_key(self, name, modifiers=()):
        """Presses and lets go of the key `name` while holding the `modifiers` (key names, e.g. Shift_L)."""
        held = [self._keycode(modifier) for modifier in modifiers]
        key = self._keycode(name)
        for code in held:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, key, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, key, 0, 0)
        for code in reversed(held):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self._sync()

    def move_pointer(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self._sync()

    def left_button(self, down):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1 if down else 0, 0)
        self._sync()


# --- The run -----------------------------------------------------------------------------------


class Run:
    def __init__(self, binary, output):
        self.binary = binary
        self.output = output
        self.scratch = Path(tempfile.mkdtemp(prefix="korvane-e2e-"))
        self.programs = Programs(output)
        self.display = None
        self.environment = None
        self.app = None
        self.home = self.scratch / "korvane-home"
        self.user_home = self.scratch / "user-home"
        self.pictures = self.scratch / "pictures"
        self.saved = set()  # the local identifiers of the pairs in the photo library

    def prepare_environment(self):
        runtime = self.scratch / "runtime"
        for folder in (runtime, self.home, self.user_home, self.pictures):
            folder.mkdir(mode=0o700)
        env = {key: value for key, value in os.environ.items()
               if key not in DROPPED_VARIABLES and not key.startswith("KORVANE_")}
        # HOME points away from the caller's: whatever is not rooted in KORVANE_HOME lands there.
        env.update(HOME=str(self.user_home), XDG_RUNTIME_DIR=str(runtime), LANG=env.get("LANG", "C.UTF-8"))
        self.environment = env

    def start_desktop(self):
        self.display = start_x_server(self.programs, self.environment)
        self.environment["DISPLAY"] = self.display
        address = start_session_bus(self.programs, self.environment)
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = address
        start_accessibility_bus(self.programs, self.environment, address)
        progress(f"X server {self.display}, session bus and accessibility bus up")
        os.environ.update(self.environment)  # pyatspi reads the session bus and display from here
        global pyatspi
        try:
            import pyatspi as imported
        except ImportError as error:
            raise Failure(f"pyatspi cannot be imported ({error}): run this with Debian's /usr/bin/python3 "
                          "and python3-pyatspi installed") from error
        pyatspi = imported

    def launch(self, name, files=()):
        env = dict(self.environment, KORVANE_HOME=str(self.home), KORVANE_PICTURES=str(self.pictures),
                   QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        process = self.programs.start(name, [str(self.binary), *map(str, files)], env)
        self.app = Application(process, self.programs)
        self.app.find_in_desktop()
        progress(f"Korvane (pid {process.pid}) is in the accessibility desktop")
        return self.app

    def shoot(self, name):
        screenshot(self.display, self.app, self.output, name)
        progress(f"saved {name}")

    def quit(self):
        """Closes the window as a user would and expects the application to end cleanly."""
        process = self.app.process
        if X11().close_windows_of(self.display, process.pid) == 0:
            raise Failure(f"Korvane (pid {process.pid}) has no mapped window to close")
        try:
            status = process.wait(timeout=BUDGET.limit(QUIT_TIMEOUT))
        except subprocess.TimeoutExpired as expired:
            raise Failure(f"Korvane was still running {QUIT_TIMEOUT:.0f} s after its window was closed"
                          ) from expired
        if status != 0:
            raise Failure(f"Korvane ended with status {status} when its window was closed:\n"
                          f"{self.programs.log_tail(process)}")
        progress("Korvane quit when its window was closed")
        self.programs.stop(process)  # anything it left in its group

    # The user's path through the screens.

    def walk_onboarding(self):
        app = self.app
        for number, (title, button) in enumerate(ONBOARDING_PAGES, start=1):
            wait_for_label(app, f"onboarding page {number} titled {title!r}", lambda text: text == title)
            wait_for_control(app, button, (pyatspi.ROLE_PUSH_BUTTON,))
            self.shoot(f"onboarding-{number}.png")
            press(app, button)

    def expect_menu(self):
        app = self.app
        wait_for_bar_title(app, "Korvane")
        for card in MENU_CARDS:
            wait_for_control(app, card, (pyatspi.ROLE_PUSH_BUTTON,))
        wait_for_control(app, "Settings", (pyatspi.ROLE_PUSH_BUTTON,))
        title = app.window().name
        if title != "Korvane":
            raise Failure(f"the window is titled {title!r}, expected 'Korvane'")

    def visit_tutorial(self):
        app = self.app
        press(app, "Wallpaper Tutorial")
        wait_for_bar_title(app, "Wallpaper Tutorial")
        wait_for_label(app, "the tutorial text naming 'Use as Wallpaper'",
                       lambda text: "Use as Wallpaper" in text)
        self.shoot("tutorial.png")
        press(app, "Back")
        self.expect_menu()

    def open_settings(self):
        press(self.app, "Settings")
        wait_for_bar_title(self.app, "Settings")

    def expect_switch(self, on):
        state = "on" if on else "off"
        wait_until(f"{USAGE_SWITCH!r} to be {state}", lambda: switch_is_on(self.app) == on,
                   observed=lambda: f"it {'on' if switch_is_on(self.app) else 'off'}")

    def expect_no_onboarding(self):
        seen = [text for text in self.app.label_texts() if text in {title for title, _ in ONBOARDING_PAGES}]
        if seen or self.app.control("Continue") or self.app.control("Start"):
            raise Failure(f"the onboarding showed again on the second launch ({seen})")

    def expect_usage_choice_under_home(self):
        def holding_choice(folder):
            return [p for p in folder.rglob("*") if p.is_file() and USAGE_PREFERENCE in p.read_bytes()]

        if not holding_choice(self.home):
            raise Failure(f"no file under KORVANE_HOME holds {USAGE_PREFERENCE.decode()}")
        stray = holding_choice(self.user_home)
        if stray:
            raise Failure(f"the usage data choice was stored outside KORVANE_HOME: {stray}")

    def first_launch(self):
        self.launch("korvane-first-launch")
        self.walk_onboarding()
        self.expect_menu()
        self.shoot("menu.png")
        self.visit_tutorial()
        self.open_settings()
        self.expect_switch(on=True)  # a fresh install shares usage data until the user says no
        self.shoot("settings.png")
        press(self.app, USAGE_SWITCH)
        self.expect_switch(on=False)
        self.quit()
        self.expect_usage_choice_under_home()

    def close_feedback_prompt(self):
        """The menu's first appearance in the second launch asks, once, whether the user enjoys
        Korvane; the prompt is a window of its own over the main one. "Not Now" closes it unanswered."""
        app = self.app

        def prompts():
            app.check_running()
            return [w for w in children(app.root) if is_showing(w) and w.name == FEEDBACK_PROMPT]

        prompt = wait_until(f"the feedback prompt {FEEDBACK_PROMPT!r}", lambda: (prompts() or [None])[0])
        later = only([n for n in showing_nodes(prompt) if n.name == "Not Now" and is_control(n)],
                     "the prompt's 'Not Now'")
        if later is None:
            raise Failure("the feedback prompt has no 'Not Now' control")
        grab(self.display, extents(prompt), self.output / "feedback-prompt.png")
        progress("saved feedback-prompt.png")
        names = action_names(later)
        later.queryAction().doAction(next((names.index(n) for n in PRESS_ACTIONS if n in names), 0))
        wait_until("the feedback prompt to close", lambda: not prompts())

    def second_launch(self):
        self.launch("korvane-second-launch")
        self.close_feedback_prompt()
        self.expect_menu()
        self.expect_no_onboarding()
        self.open_settings()
        self.expect_switch(on=False)
        self.shoot("settings-after-restart.png")
        self.quit()

    def top_level_with(self, control_name, timeout=STEP_TIMEOUT):
        """The one window on screen (main window or sheet) holding a control named `control_name`."""
        app = self.app

        def holding():
            app.check_running()
            windows = [w for w in children(app.root) if is_showing(w)
                       and any(n.name == control_name and is_control(n) for n in showing_nodes(w))]
            return windows[0] if len(windows) == 1 else None

        return wait_until(f"a window with {control_name!r}", holding, timeout=timeout,
                          observed=lambda: f"the windows {[w.name for w in children(app.root) if is_showing(w)]}")

    def top_level_named(self, name):
        app = self.app
        return wait_until(f"the window {name!r}",
                          lambda: only([w for w in children(app.root) if is_showing(w) and w.name == name], repr(name)),
                          observed=lambda: f"the windows {[w.name for w in children(app.root) if is_showing(w)]}")

    def press_in(self, window, name):
        node = only([n for n in showing_nodes(window) if n.name == name and is_control(n)], f"{name!r}")
        wait_until(f"{name!r} to be enabled", lambda: "enabled" in states_of(node), observed=lambda: describe(node))
        names = action_names(node)
        if not node.queryAction().doAction(next((names.index(n) for n in PRESS_ACTIONS if n in names), 0)):
            raise Failure(f"pressing {name!r} was refused")

    def node_in(self, window, name, what=None):
        """The one node on screen in `window` named `name`, waited for."""
        return wait_until(what or f"{name!r} on screen",
                          lambda: only([n for n in showing_nodes(window) if n.name == name], f"{name!r}"))

    def focus(self, node, name):
        node.queryComponent().grabFocus()
        wait_until(f"{name} to take the focus", lambda: "focused" in states_of(node), observed=lambda: describe(node))

    def third_launch(self):
        """"Open with Korvane" with a 4 s clip: trimmed to 2 s, converted, previewed, saved; then back on
        the menu, three photos from the pictures folder make a second Live Photo."""
        clip = self.scratch / "clip.mp4"
        # With B-frames, as phones record: the cut copies a reference picture from after the chosen
        # end, which the edit list must keep off screen.
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", CLIP_FILTER, "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", str(clip)], check=True, timeout=60)
        for name, colour in PHOTOS.items():
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "color=c=0x{:02x}{:02x}{:02x}:s=400x300".format(*colour), "-frames:v", "1",
                            str(self.pictures / name)], check=True, timeout=60)
        self.launch("korvane-third-launch", [clip])
        self.trim_convert_and_save_clip()
        press(self.app, "Back")
        self.expect_menu()
        self.join_convert_and_save_photos()
        self.quit()

    def trim_convert_and_save_clip(self):
        """The trim step's end handle, focused, takes Shift+Left twice (a second each): the first 2 s
        of the clip are exported, converted and shown; pressing and holding plays the movie; the
        overlay shows; "Save" puts one pair into the photo library."""
        trim = self.top_level_with("Choose")
        grab(self.display, extents(trim), self.output / "trim.png")
        progress("saved trim.png")
        self.trim_to_two_seconds(trim)
        grab(self.display, extents(trim), self.output / "trim-2s.png")
        progress("saved trim-2s.png")
        self.press_in(trim, "Choose")
        wait_until("the preview's title 'Result'", lambda: self.app.bar_title() == "Result", timeout=CONVERSION_TIMEOUT,
                   observed=lambda: f"the title {self.app.bar_title()!r}")
        self.expect_trimmed_export()
        self.shoot("preview.png")
        self.press_and_hold_live_photo("preview", KEPT_COLOURS, "red")
        press(self.app, "Show overlay")
        self.shoot("preview-overlay.png")
        self.save_and_confirm("success.png")
        self.expect_movie_colours(self.expect_one_more_pair(), KEPT_COLOURS, list(KEPT_COLOURS))

    def trim_to_two_seconds(self, trim):
        length = self.node_in(trim, "Selected length")
        wait_until("the trim step to show the whole clip '4.0 s selected'", lambda: length.description == "4.0 s selected",
                   observed=lambda: repr(length.description))
        start = self.node_in(trim, "Start of selection")
        end = self.node_in(trim, "End of selection")
        self.focus(end, "the end handle")
        with XTest(self.display) as keyboard:
            for _ in range(2):
                keyboard.type_key("Left", modifiers=("Shift_L",))
        wait_until("the trim step to show '2.0 s selected'", lambda: length.description == "2.0 s selected",
                   observed=lambda: repr(length.description))
        handles = (start.description, end.description)
        if handles != ("0.0 s", "2.0 s"):
            raise Failure(f"the handles stand at {handles}, expected ('0.0 s', '2.0 s')")
        progress("trimmed to 2.0 s with Shift+Left twice on the end handle")

    def expect_trimmed_export(self):
        """"Choose" exported the kept part, without re-encoding, to a file of its own in the working
        folder: every picture of the clip's first 2 s and nothing of the rest."""
        exports = list(self.home.rglob("Trimmed-*"))
        if len(exports) != 1:
            raise Failure(f"expected one trimmed export under KORVANE_HOME, found {exports}")
        shown = presented_frames(exports[0])
        kept = list(range(2 * CLIP_RATE))
        if shown != kept:
            raise Failure(f"the trimmed export {exports[0].name} shows the clip's frames {compact(shown)}, "
                          f"expected {compact(kept)}")
        progress(f"the trimmed export shows the clip's frames {compact(shown)}")

    def live_photo_area(self):
        view = wait_until("the 'Live Photo' view on screen",
                          lambda: only(self.app.on_screen(lambda n: n.name == "Live Photo"), "'Live Photo'"))
        x, y, width, height = extents(view)
        if width <= 0 or height <= 0:
            raise Failure(f"the Live Photo view has no area: {describe(view)}")
        return view, (x, y, width, height)

    def settled_picture(self, area, what):
        """The area once two grabs in a row agree: the still decoded and every transition over."""
        previous = [None]

        def settled():
            current = Picture.grab(self.display, area)
            agreed = previous[0] is not None and current.changed_fraction(previous[0]) == 0
            previous[0] = current
            return current if agreed else None

        return wait_until(what, settled)

    def press_and_hold_live_photo(self, prefix, palette, first):
        """Holds the left button down on the Live Photo's centre with real pointer events: the view
        must change from the still to the movie, which starts on its first picture (the colour
        named `first` of `palette` at its middle), and letting go must bring back the still, pixel
        for pixel."""
        view, area = self.live_photo_area()
        # A press also focuses the view, which frames the photo: focused first, the still looks the
        # same before and after.
        X11().focus_top_window_of(self.display, self.app.process.pid)
        self.focus(view, "the Live Photo view")
        before = self.settled_picture(area, "the Live Photo's still to settle")
        before.save(self.output / f"{prefix}-held-before.png")
        x, y, width, height = area
        with ScreenRecorder(self.display, area, before) as recording, XTest(self.display) as pointer:
            pointer.move_pointer(x + width // 2, y + height // 2)
            pointer.left_button(down=True)
            try:
                during = wait_until("the Live Photo to play while held", lambda: recording.first_changed)
            finally:
                pointer.left_button(down=False)
            released_at = recording.frames()[0]

            def still_again():
                count, latest = recording.frames()
                return latest if count > released_at and latest.rgb == before.rgb else None

            after = wait_until("the still to come back after letting go", still_again)
        during.save(self.output / f"{prefix}-held-during.png")
        after.save(self.output / f"{prefix}-held-after.png")
        seen = colour_runs(recording.middles, palette)
        still = colour_runs([before.centre()], palette)
        played = seen[1:] if seen[:1] == still else seen
        if not played or played[0] != first:
            raise Failure(f"the middle of the Live Photo went {seen} while held (the still {still}); the movie "
                          f"should start on {first!r}")
        progress(f"pressed and held the Live Photo: {during.changed_fraction(before):.0%} of it changed, its "
                 f"middle went {seen}, and the still came back")

    def expect_movie_colours(self, movie, palette, expected):
        """The saved movie's middle shows the colours `expected` (names in `palette`) in this order, and no other."""
        shown = colour_runs(centre_colours(movie), {**palette, **CUT_COLOUR})
        if shown != expected:
            raise Failure(f"the saved movie {movie.name} shows {shown} in its middle, expected {expected}")
        progress(f"the saved movie ({movie_seconds(movie):.2f} s) shows {shown} in its middle")

    def save_and_confirm(self, shot):
        press(self.app, "Save")
        success = self.top_level_with("OK", timeout=CONVERSION_TIMEOUT)
        if success.name != "Success":
            raise Failure(f"saving showed {success.name!r}, expected 'Success'")
        grab(self.display, self.app.windows_area(), self.output / shot)
        progress(f"saved {shot}")
        self.press_in(success, "OK")
        wait_until("the alert to close", lambda: self.app.bar_title() == "Result")

    def join_convert_and_save_photos(self):
        """The photos card: three photos picked in an order of our own, "Done", the progress, the
        preview (pressed and held: its movie starts on the first picked photo), "Save"."""
        press(self.app, "From photos")
        picker = self.top_level_named("Choose Photos")
        for place, name in enumerate(PICK_ORDER, start=1):
            tile = self.node_in(picker, name, f"the photo {name} in the picker")
            if not inside(extents(tile), extents(picker)):
                raise Failure(f"the photo {describe(tile)} lies outside the picker {describe(picker)}")
            self.press_in(picker, name)
            wanted = f"Selected, number {place}"
            wait_until(f"{name} to be {wanted!r}", lambda: tile.description == wanted,
                       observed=lambda: repr(tile.description))
        grab(self.display, extents(picker), self.output / "photos-picker.png")
        progress("saved photos-picker.png")
        self.press_in(picker, "Done")
        self.wait_through_photo_progress()
        self.shoot("photos-preview.png")
        self.press_and_hold_live_photo("photos", PHOTOS, PICK_ORDER[0])
        self.save_and_confirm("photos-success.png")
        self.expect_movie_colours(self.expect_one_more_pair(), PHOTOS, list(PICK_ORDER))

    def wait_through_photo_progress(self):
        """Until the preview shows; the first progress overlay seen on the way is saved."""
        seen = []

        def at_preview():
            if self.app.bar_title() == "Result":
                return True
            window = self.app.window()
            shown = [n.name for n in showing_nodes(window) if n.name in PROGRESS_TEXTS] if window else []
            if shown and not seen:
                grab(self.display, window_area(self.app), self.output / "photos-progress.png")
            seen.extend(name for name in shown if name not in seen)
            return False

        wait_until("the preview's title 'Result' after the photos", at_preview, timeout=CONVERSION_TIMEOUT,
                   observed=lambda: f"the title {self.app.bar_title()!r}")
        progress(f"the photos reached the preview; on the way: {seen or 'no progress seen'}")

    def expect_one_more_pair(self):
        """The korvane command lists one pair more than before; exiftool finds the library's content
        identifier in both its still and its movie. The movie's path."""
        listed = subprocess.run([str(self.cli), "library", "list", "--json"], capture_output=True, timeout=60,
                                env=dict(self.environment, KORVANE_HOME=str(self.home)))
        if listed.returncode != 0:
            raise Failure(f"korvane library list failed: {listed.stderr.decode(errors='replace')}")
        library = json.loads(listed.stdout)
        new = [asset for asset in library["assets"] if asset["localIdentifier"] not in self.saved]
        if len(new) != 1 or len(library["assets"]) != len(self.saved) + 1:
            raise Failure(f"the library holds {len(library['assets'])} assets, expected {len(self.saved) + 1} "
                          f"with one new: {library}")
        asset = new[0]
        self.saved.add(asset["localIdentifier"])
        files = {resource["type"]: Path(library["folder"]) / resource["file"] for resource in asset["resources"]}
        if set(files) != {"photo", "paired video"}:
            raise Failure(f"the saved asset's resources are {sorted(files)}, expected a photo and a paired video")
        tags = subprocess.run(["exiftool", "-j", "-ContentIdentifier", "-MediaGroupUUID", *map(str, files.values())],
                              capture_output=True, timeout=60)
        found = {entry.get("ContentIdentifier") or entry.get("MediaGroupUUID") for entry in json.loads(tags.stdout)}
        if found != {asset["contentIdentifier"]}:
            raise Failure(f"the saved pair's identifiers {found} differ from the library's {asset['contentIdentifier']}")
        progress(f"the library holds {len(self.saved)} pair(s); the new one shares {asset['contentIdentifier']}")
        return files["paired video"]

    def report(self, message):
        print(f"app_e2e FAILED: {message}", flush=True)
        for process in self.programs.running:
            if process.poll() is not None and process is not getattr(self.app, "process", None):
                print(f"({process.name} had ended with status {process.returncode}:\n"
                      f"{self.programs.log_tail(process)})", flush=True)
        if self.app is not None:
            try:
                tree = self.app.dump()
            except Exception as error:  # the report must come out whatever the tree does
                tree = f"(the tree could not be read: {error})"
            print(f"\nThe accessibility tree of Korvane (pid {self.app.process.pid}):\n{tree}", flush=True)
            (self.output / "failure-tree.txt").write_text(tree + "\n")
            print(f"\nKorvane's output (last lines):\n{self.programs.log_tail(self.app.process)}", flush=True)
        if self.display:
            try:
                grab(self.display, (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT), self.output / "failure.png")
                print(f"\nThe screen: {self.output / 'failure.png'}", flush=True)
            except Exception as error:
                print(f"\n(no failure.png: {error})", flush=True)

    def close(self):
        self.programs.stop_all()
        shutil.rmtree(self.scratch, ignore_errors=True)


def main(argv):
    if len(argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    binary, output, cli = Path(argv[1]).resolve(), Path(argv[2]).resolve(), Path(argv[3]).resolve()
    if not os.access(binary, os.X_OK):
        print(f"app_e2e: {binary} is not an executable", file=sys.stderr)
        return 2
    output.mkdir(parents=True, exist_ok=True)
    for stale in SCREENSHOTS + LOGS + ("failure-tree.txt",):
        (output / stale).unlink(missing_ok=True)
    # ctest's timeout and Ctrl-C end the run through the same clean-up as a failure.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    run = Run(binary, output)
    run.cli = cli
    try:
        run.prepare_environment()
        run.start_desktop()
        run.first_launch()
        run.second_launch()
        run.third_launch()
    except (Failure, Ambiguous) as failure:
        run.report(str(failure))
        return 1
    except Exception:
        run.report("unexpected error:\n" + traceback.format_exc())
        return 1
    finally:
        run.close()
    print(f"app_e2e passed in {time.monotonic() - STARTED:.1f} s; screenshots in {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
