#!/usr/bin/env python3
"""1 GiB multipart upload through the real server against `cp` of the same bytes on the same disk.

Prints both throughputs, their ratio and the server's peak RSS. Run after a build:
    bench/upload.py [build/release]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "api"))
from conftest import Server  # noqa: E402

SIZE = 1 << 30


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    work = tempfile.mkdtemp(prefix="pvbench-", dir=os.environ.get("TMPDIR", "/tmp"))
    src = os.path.join(work, "big.bin")
    overhead = len(b'--pvbench\r\nContent-Disposition: form-data; name="files"; filename="big.bin"\r\n\r\n') + len(b"\r\n--pvbench--\r\n")
    with open(src, "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(SIZE >> 20):
            f.write(block)
        f.truncate(SIZE - overhead)
    os.sync()

    t = time.monotonic()
    subprocess.run(["cp", src, os.path.join(work, "copy.bin")], check=True)
    subprocess.run(["sync"], check=True)
    cp_s = time.monotonic() - t
    os.unlink(os.path.join(work, "copy.bin"))

    srv = Server(os.path.join(build, "tests", "pagevane_testserver"), env={"TMPDIR": work})
    try:
        idle = peak_rss_kib(srv.proc.pid)
        boundary = "pvbench"
        head = f'--{boundary}\r\nContent-Disposition: form-data; name="files"; filename="big.bin"\r\n\r\n'.encode()
        tail = f"\r\n--{boundary}--\r\n".encode()
        c = srv.conn()
        t = time.monotonic()
        c.putrequest("POST", "/api/test/upload")
        c.putheader("X-Token", srv.token)
        c.putheader("Content-Type", f"multipart/form-data; boundary={boundary}")
        # The whole body, boundaries included, must stay within the 1 GiB limit.
        c.putheader("Content-Length", str(SIZE))
        c.endheaders()
        try:
            c.send(head)
            with open(src, "rb") as f:
                while True:
                    chunk = f.read(1 << 20)
                    if not chunk:
                        break
                    c.send(chunk)
            c.send(tail)
        except BrokenPipeError:
            pass
        r = c.getresponse()
        body = r.read()
        up_s = time.monotonic() - t
        assert r.status == 200, body
        peak = peak_rss_kib(srv.proc.pid)
    finally:
        srv.stop()
        shutil.rmtree(work, ignore_errors=True)

    mb = SIZE / (1 << 20)
    print(f"cp:     {cp_s:6.2f} s  {mb / cp_s:7.1f} MiB/s")
    print(f"upload: {up_s:6.2f} s  {mb / up_s:7.1f} MiB/s  (staged and fsynced in the work folder)")
    print(f"throughput ratio upload/cp: {cp_s / up_s:.2f}  (target >= 0.50)")
    print(f"server peak RSS: {peak / 1024:.1f} MiB (idle {idle / 1024:.1f} MiB; target < 64 MiB)")


if __name__ == "__main__":
    main()
