"""A private X display for window tests: Xvfb with its screen mapped to a file,
so a screenshot needs no extra tools, and a WM_DELETE_WINDOW sender (what a
window manager's close button sends) through libX11."""
import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib


class Display:
    def __init__(self, width=1600, height=1000):
        self.dir = tempfile.mkdtemp(prefix="pvx-")
        rfd, wfd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", f"{width}x{height}x24",
             "-fbdir", self.dir, "-nolisten", "tcp"],
            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        with os.fdopen(rfd) as r:
            self.name = ":" + r.readline().strip()
        assert self.name != ":", "Xvfb did not start"
        self.width, self.height = width, height

    def env(self):
        return {"DISPLAY": self.name}

    def run(self, *argv):
        e = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(argv, env=e, capture_output=True, text=True, timeout=60)

    def windows(self, name):
        """Ids of the visible windows whose title contains name."""
        r = self.run("xdotool", "search", "--onlyvisible", "--name", name)
        return [int(x) for x in r.stdout.split()]

    def wait_window(self, name, timeout=60):
        until = time.time() + timeout
        while time.time() < until:
            ids = self.windows(name)
            if ids:
                return ids
            time.sleep(0.2)
        return []

    def geometry(self, wid):
        out = self.run("xwininfo", "-id", str(wid)).stdout
        g = {}
        for line in out.splitlines():
            k, _, v = line.strip().partition(":")
            g[k] = v.strip()
        return (int(g["Absolute upper-left X"]), int(g["Absolute upper-left Y"]),
                int(g["Width"]), int(g["Height"]))

    def prop(self, wid, *names):
        return self.run("xprop", "-id", str(wid), *names).stdout

    def close_window(self, wid):
        """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x.XOpenDisplay(self.name.encode())
        assert d, "cannot open the display"
        protocols = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        # XClientMessageEvent on x86-64: type, serial, send_event, display,
        # window, message_type, format, then five longs of data.
        ev = struct.pack("=i4xQi4xQQQi4x5q", 33, 0, 1, 0, wid, protocols, 32, delete, 0, 0, 0, 0)
        buf = ctypes.create_string_buffer(ev, 192)
        x.XSendEvent(d, wid, 0, 0, buf)
        x.XFlush(d)
        x.XCloseDisplay(d)

    def screenshot(self):
        """The screen as (width, height, rows of RGB bytes)."""
        with open(os.path.join(self.dir, "Xvfb_screen0"), "rb") as f:
            data = f.read()
        h = struct.unpack(">25I", data[:100])
        header_size, width, height = h[0], h[4], h[5]
        bpp, stride, ncolors = h[11], h[12], h[19]
        assert bpp == 32, bpp
        off = header_size + ncolors * 12
        rows = []
        for y in range(height):
            row = data[off + y * stride: off + y * stride + width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
            rows.append(bytes(rgb))
        return width, height, rows

    def save_png(self, path, box=None):
        width, height, rows = self.screenshot()
        if box:
            x, y, w, h = box
            rows = [r[x * 3:(x + w) * 3] for r in rows[y:y + h]]
            width, height = w, h
        raw = b"".join(b"\0" + r for r in rows)

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
