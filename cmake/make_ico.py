"""Packs PNG images into one .ico file (PNG entries, read by Windows Vista on).
Usage: make_ico.py out.ico in16.png in32.png ..."""
import struct
import sys

out, pngs = sys.argv[1], sys.argv[2:]
images = []
for p in pngs:
    with open(p, "rb") as f:
        data = f.read()
    w, h = struct.unpack(">II", data[16:24])  # IHDR width and height
    images.append((w, h, data))
header = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries, bodies = b"", b""
for w, h, data in images:
    # 256 is written as 0 in the one-byte size fields.
    entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset + len(bodies))
    bodies += data
with open(out, "wb") as f:
    f.write(header + entries + bodies)
