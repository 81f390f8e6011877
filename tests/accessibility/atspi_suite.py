#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What an assistive client receives of the clock, over AT-SPI.

The suite plays a desktop of its own: a session bus, an X server in memory,
the accessibility bus with its registry, and a client that enables
accessibility as a screen reader does, reads the clock's tree (names, roles,
text, descriptions) and listens to its events while the bus link changes.
It starts all of that itself and ends it itself; where any part cannot
start, the suite fails and says which.

Usage: atspi_suite.py PROGRAM
"""

import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
# Every wait has a bound, for a machine under load; none is a pause.
BOUND = 30.0
TIME_SHOWN = re.compile(r"^\d\d:\d\d:\d\d$")
MARKUP = re.compile(r"<\s*/?\s*[A-Za-z][^>]*>")


def read_line(stream, what):
    """One line from a child's pipe, within the bound."""
    ready, _, _ = select.select([stream], [], [], BOUND)
    if not ready:
        raise RuntimeError(what + " said nothing within %d s" % BOUND)
    line = stream.readline().decode().strip()
    if not line:
        raise RuntimeError(what + " ended before it started")
    return line


def start(command, what, **options):
    try:
        return subprocess.Popen(command, start_new_session=True, **options)
    except OSError as error:
        raise RuntimeError("%s cannot start (%s): scripts/install-deps.sh installs it"
                           % (what, error)) from error


def end(process):
    """Ends a child and everything it started, in its own process group."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(BOUND)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


class Desktop:
    """Session bus, X server and accessibility bus, for the suite alone."""

    def __init__(self, directory):
        self.children = []
        self.environment = dict(os.environ)
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_LOGGING_RULES",
                     "XDG_ACTIVATION_TOKEN", "AT_SPI_BUS_ADDRESS"):
            self.environment.pop(name, None)
        self.environment["XDG_RUNTIME_DIR"] = directory
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                          "--address=unix:path=" + os.path.join(directory, "session-bus")],
                         "the session bus (dbus-daemon)", stdout=subprocess.PIPE)
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, "dbus-daemon")
        display = self.spawn(["Xvfb", "-displayfd", "1", "-nolisten", "tcp"],
                             "the X server (Xvfb)", stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        self.environment["DISPLAY"] = ":" + read_line(display.stdout, "Xvfb")
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                   "the accessibility bus (at-spi-bus-launcher)", stderr=subprocess.DEVNULL)
        os.environ.update(self.environment)

    def spawn(self, command, what, **options):
        child = start(command, what, env=self.environment, **options)
        self.children.append(child)
        return child

    def end(self):
        for child in reversed(self.children):
            end(child)


class Client:
    """A screen reader's side: accessibility enabled, events heard."""

    def __init__(self):
        import dbus
        from gi.repository import GLib
        self.context = GLib.MainContext.default()
        session = dbus.SessionBus()
        deadline = time.monotonic() + BOUND
        while not session.name_has_owner("org.a11y.Bus"):
            if time.monotonic() > deadline:
                raise RuntimeError("the accessibility bus never came on the session bus")
            self.context.iteration(False)
            time.sleep(0.05)
        # What a screen reader sets when it starts: toolkits then serve the tree.
        status = session.get_object("org.a11y.Bus", "/org/a11y/bus")
        status.Set("org.a11y.Status", "IsEnabled", dbus.Boolean(True),
                   dbus_interface="org.freedesktop.DBus.Properties")
        import pyatspi
        self.atspi = pyatspi
        self.names = []  # (role, new name) of every name change heard
        pyatspi.Registry.registerEventListener(self.heard,
                                               "object:property-change:accessible-name")

    def heard(self, event):
        try:
            # The event names the object, not its new name: the name is read
            # back, which the settled states, a second and more apart, allow.
            self.names.append((event.source.getRoleName(), event.source.name))
        except Exception:  # the source went while the event travelled
            pass

    def wait_for(self, condition, what):
        deadline = time.monotonic() + BOUND
        while True:
            result = condition()
            if result:
                return result
            if time.monotonic() > deadline:
                raise AssertionError("not within %d s: %s (names heard: %r)"
                                     % (BOUND, what, self.names))
            # Takes what has arrived; the short rest only spares the CPU.
            while self.context.pending():
                self.context.iteration(False)
            time.sleep(0.02)

    def application(self, name):
        desktop = self.atspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                return app
        return None


def tree(accessible):
    yield accessible
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield from tree(child)


class ClockOverAtSpi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.desktop = None
        cls.clock = None
        try:
            cls.desktop = Desktop(cls.directory.name)
            cls.client = Client()
            cls.server = socket.socket()
            cls.server.bind(("127.0.0.1", 0))
            cls.server.listen()
            cls.port = cls.server.getsockname()[1]
            with open(os.path.join(cls.directory.name, "Quelt.ini"), "w") as ini:
                ini.write("<ZLV-BUS> SERVER: 127.0.0.1\n<ZLV-BUS> IPPORT: %d\n"
                          "<ZLV-BUS> MODUS: NEU\n" % cls.port)
            cls.log = open(os.path.join(cls.directory.name, "clock.log"), "w+")
            cls.clock = start([PROGRAM], "the clock", cwd=cls.directory.name,
                              env=cls.desktop.environment, stderr=cls.log)
            cls.app = cls.client.wait_for(lambda: cls.client.application("Velmora"),
                                          "the clock's application on the accessibility bus")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        end(cls.clock)
        if cls.desktop:
            cls.desktop.end()
        cls.directory.cleanup()

    def clock_log(self):
        self.log.seek(0)
        return self.log.read()

    def part(self, role, name=None):
        def found():
            for accessible in tree(self.app):
                if accessible.getRoleName() == role and (
                        name is None or name(accessible.name)):
                    return accessible
            return None
        return self.client.wait_for(found, "a %s in the clock's tree" % role)

    def test_names_roles_text_and_descriptions(self):
        window = self.part("frame", lambda n: n == "Echtzeituhr")
        self.assertEqual(window.name, "Echtzeituhr")
        # The time display speaks the time it shows, and its text is the same.
        display = self.part("label", lambda n: TIME_SHOWN.match(n) is not None)
        text = display.queryText()
        shown = text.getText(0, text.characterCount)
        self.assertTrue(TIME_SHOWN.match(shown), shown)
        self.assertTrue(display.description.startswith("Uhrzeit"), display.description)
        # Read again, the name has followed the display.
        self.client.wait_for(lambda: display.name != shown and TIME_SHOWN.match(display.name),
                             "the time display's name to follow the time")
        status = self.part("status bar")
        self.assertEqual(status.name, "Verbindung zum ZLV-Bus")
        self.assertIn("mode NEU", status.description)
        self.assertIn("\nvelmora ", status.description)  # lines as text
        for accessible in tree(self.app):
            for what in (accessible.name, accessible.description):
                self.assertIsNone(MARKUP.search(what), "markup in %r" % what)

    def test_link_changes_are_announced_once(self):
        connection, _ = self.server.accept()
        self.client.wait_for(lambda: ("label", "ZLV-Bus ok!") in self.client.names,
                             "\"ZLV-Bus ok!\" announced")
        self.server.close()
        connection.close()
        # Down: the close, then the refused attempts, each of which the status
        # line shows as its error and "ZLV-Bus aus!".
        refused = ("label", "ZLV-Bus-Connect-Fehler #10061")
        self.client.wait_for(lambda: refused in self.client.names,
                             "the refused attempts announced")
        # Let the clock try again a few times: a few seconds of its own.
        display = self.part("label", lambda n: TIME_SHOWN.match(n) is not None)
        seen = set()
        self.client.wait_for(lambda: seen.add(display.name) or len(seen) >= 4,
                             "four seconds shown while the link is down")
        again = socket.socket()
        again.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        again.bind(("127.0.0.1", self.port))
        again.listen()
        back, _ = again.accept()
        failed = self.client.wait_for(
            lambda: re.search(r"after (\d+) failed attempts", self.clock_log()),
            "the clock back on the bus")
        self.assertGreaterEqual(int(failed.group(1)), 2, self.clock_log())
        self.client.wait_for(lambda: self.client.names.count(("label", "ZLV-Bus ok!")) == 2,
                             "\"ZLV-Bus ok!\" announced again")
        link = [name for role, name in self.client.names if name.startswith("ZLV-Bus")]
        self.assertEqual(link, ["ZLV-Bus ok!", "ZLV-Bus aus!", "ZLV-Bus-Connect-Fehler #10061",
                                "ZLV-Bus ok!"])
        # The time display changes its name every second, but tells of it
        # once a minute: every change heard is a minute of its own.
        minutes = [name[:5] for role, name in self.client.names if TIME_SHOWN.match(name)]
        self.assertGreaterEqual(len(minutes), 1)
        self.assertEqual(len(minutes), len(set(minutes)), minutes)
        back.close()
        again.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
