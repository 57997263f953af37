#!/usr/bin/python3
"""Asks an X window to close, politely, as a window manager's close box does.

    x11_close.py WINDOW      (WINDOW in decimal or 0x hex; DISPLAY from the environment)

xdotool can only kill or unmap; this sends the WM_PROTOCOLS / WM_DELETE_WINDOW
client message itself. The module also offers the few other Xlib calls the
window tests need: reading a property, setting an atom-list property, and a
plain window that covers part of the screen.
"""
import ctypes
import ctypes.util
import sys

_xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xlib.XInternAtom.restype = Atom
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XGetAtomName.restype = ctypes.c_void_p
_xlib.XGetAtomName.argtypes = [ctypes.c_void_p, Atom]
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xlib.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_xlib.XChangeProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_xlib.XDefaultRootWindow.restype = Window
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XCreateSimpleWindow.restype = Window
_xlib.XCreateSimpleWindow.argtypes = [
    ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
    ctypes.c_ulong, ctypes.c_ulong]
_xlib.XMapWindow.argtypes = [ctypes.c_void_p, Window]
_xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, Window]

CLIENT_MESSAGE = 33
PROP_MODE_REPLACE = 0
XA_ATOM = 4


class _ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class _ClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", _ClientMessageData)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessageEvent), ("pad", ctypes.c_long * 24)]


class Display:
    """One connection to an X server: the one named, else the one in DISPLAY."""

    def __init__(self, name=None):
        self.handle = _xlib.XOpenDisplay(name.encode() if name else None)
        if not self.handle:
            raise OSError("cannot open the X display")

    def close(self):
        if self.handle:
            _xlib.XCloseDisplay(self.handle)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def atom(self, name):
        return _xlib.XInternAtom(self.handle, name.encode(), 0)

    def atom_name(self, atom):
        pointer = _xlib.XGetAtomName(self.handle, atom)
        if not pointer:
            return None
        name = ctypes.string_at(pointer).decode()
        _xlib.XFree(pointer)
        return name

    def send_close(self, window):
        event = _Event()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = self.atom("WM_PROTOCOLS")
        event.client.format = 32
        event.client.data.l[0] = self.atom("WM_DELETE_WINDOW")
        event.client.data.l[1] = 0  # CurrentTime
        if not _xlib.XSendEvent(self.handle, window, 0, 0, ctypes.byref(event)):
            raise OSError("XSendEvent failed")
        _xlib.XSync(self.handle, 0)

    def property(self, window, name):
        """(type name, format, value): bytes for format 8, a list of ints for 16 and 32; None if unset."""
        actual_type = Atom()
        actual_format = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _xlib.XGetWindowProperty(self.handle, window, self.atom(name), 0, 0x7FFFFFFF, 0, 0,
                                          ctypes.byref(actual_type), ctypes.byref(actual_format),
                                          ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or actual_type.value == 0:
            if data.value:
                _xlib.XFree(data)
            return None
        n = count.value
        if actual_format.value == 8:
            value = ctypes.string_at(data.value, n)
        elif actual_format.value == 16:
            value = list((ctypes.c_short * n).from_address(data.value))
        else:  # format 32 comes as C longs
            value = [v & 0xFFFFFFFF for v in (ctypes.c_long * n).from_address(data.value)]
        _xlib.XFree(data)
        return self.atom_name(actual_type.value), actual_format.value, value

    def set_atoms(self, window, name, atom_names):
        values = (ctypes.c_long * len(atom_names))(*[self.atom(a) for a in atom_names])
        _xlib.XChangeProperty(self.handle, window, self.atom(name), XA_ATOM, 32, PROP_MODE_REPLACE,
                              values, len(atom_names))
        _xlib.XSync(self.handle, 0)

    def cover(self, x, y, width, height, pixel=0xFFFFFF):
        """Maps a plain window of one colour on top; returns its id."""
        window = _xlib.XCreateSimpleWindow(self.handle, _xlib.XDefaultRootWindow(self.handle), x, y, width,
                                           height, 0, 0, pixel)
        _xlib.XMapWindow(self.handle, window)
        _xlib.XSync(self.handle, 0)
        return window

    def destroy(self, window):
        _xlib.XDestroyWindow(self.handle, window)
        _xlib.XSync(self.handle, 0)


def main(argv):
    if len(argv) != 2:
        print("usage: x11_close.py WINDOW", file=sys.stderr)
        return 2
    with Display() as display:
        display.send_close(int(argv[1], 0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
