#!/usr/bin/env python3
"""The JPEGs and PNGs of tests/fixtures (or of PAGEVANE_CORPUS, see inputs.py)
into one PDF through the real server, against img2pdf on the same files.

img2pdf runs in this process (its library call, no interpreter start-up counted); the server's time
includes the upload over HTTP, the checks and the publishing. CPU times are shown too, being
steadier than wall times on a shared machine. Each side runs several times and the
median is kept. Prints both times and sizes and their ratios. Run after a build:
    bench/images_to_pdf.py [build/release]
"""
import glob
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "api"))
from conftest import Server, multipart  # noqa: E402

import img2pdf  # noqa: E402  (Debian package img2pdf)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inputs  # noqa: E402

RUNS = 7


def cpu_seconds(pid):
    """User plus system time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    folder = inputs.folder("images")
    paths = sorted(glob.glob(os.path.join(folder, "*.jpg")) + glob.glob(os.path.join(folder, "*.png")))
    # img2pdf refuses 16-bit images with alpha: both sides get only what both accept.
    accepted = []
    for p in paths:
        try:
            img2pdf.convert(p, rotation=img2pdf.Rotation.ifvalid)
            accepted.append(p)
        except Exception as e:  # noqa: BLE001
            print(f"left out (img2pdf refuses it): {os.path.basename(p)}: {e}")
    data = [(os.path.basename(p), open(p, "rb").read()) for p in accepted]
    body, ctype = multipart(data)
    work = tempfile.mkdtemp(prefix="pvbench-")

    # The two sides take turns, so that both meet the same load on a shared machine.
    srv = Server(os.path.join(build, "tests", "pagevane_testserver"))
    peer_times, peer_size, our_times, our_size = [], 0, [], 0
    peer_cpu, our_cpu = [], []
    try:
        for i in range(RUNS):
            out = os.path.join(work, f"img2pdf-{i}.pdf")
            t, c = time.monotonic(), time.process_time()
            pdf = img2pdf.convert(accepted, rotation=img2pdf.Rotation.ifvalid)
            with open(out, "wb") as f:
                f.write(pdf)
            peer_times.append(time.monotonic() - t)
            peer_cpu.append(time.process_time() - c)
            peer_size = os.path.getsize(out)

            t, c = time.monotonic(), cpu_seconds(srv.proc.pid)
            r = srv.post("/api/images-to-pdf", body=body, headers={"Content-Type": ctype})
            our_times.append(time.monotonic() - t)
            our_cpu.append(cpu_seconds(srv.proc.pid) - c)
            assert r.status == 200, r.body
            out = r.json()["files"][0]
            our_size = os.path.getsize(out)
            os.unlink(out)
    finally:
        srv.stop()
        shutil.rmtree(work, ignore_errors=True)

    ours, peer = statistics.median(our_times), statistics.median(peer_times)
    print(f"{len(accepted)} images, {sum(len(d) for _, d in data)} bytes in")
    ours_cpu, peers_cpu = statistics.median(our_cpu), statistics.median(peer_cpu)
    print(f"pagevane: {ours * 1000:.1f} ms ({ours_cpu * 1000:.0f} ms CPU), {our_size} bytes")
    print(f"img2pdf:  {peer * 1000:.1f} ms ({peers_cpu * 1000:.0f} ms CPU), {peer_size} bytes")
    print(f"time ratio (pagevane / img2pdf): {ours / peer:.3f}   target <= 1")
    print(f"size ratio (pagevane / img2pdf): {our_size / peer_size:.4f}   target <= 1.01")


if __name__ == "__main__":
    main()
