#!/usr/bin/env python3
"""Output jobs through the HTTP API, side by side with `zip -5`.

Renders page images (pdftoppm, ~150-250 KB each) of the fixture PDFs, or of
PAGEVANE_CORPUS's book and the JPEG standard's PDF (see inputs.py), adds them one by one to a zip
job of the real server over one keep-alive connection, the way the page does,
and finishes it. Then packs the same files with `zip -5`.
Prints adds per second, the zip throughput of both (wall time, with the
archive flushed to the disk as the server does, and CPU time) with their
ratio, and the server's peak RSS. On a shared machine the CPU ratio is the
steadier figure.

    python3 bench/jobs_zip.py [--files 500] [--rounds 2] [--binary build/release/pagevane]
"""
import argparse
import glob
import http.client
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import inputs  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def render_pages(folder, count):
    """count page images: some 40-50 rendered pages, repeated under distinct names."""
    src = os.path.join(folder, "src")
    os.makedirs(src)
    if inputs.OUTSIDE:
        pdfs = [("WaldenFull.pdf", 1, 25), ("itu-t81.pdf", 30, 25)]
    else:
        pdfs = [("walden-excerpt.pdf", 1, 20), ("tracemonkey.pdf", 1, 14), ("centerofwhy-excerpt.pdf", 1, 5)]
    for pdf, first, n in pdfs:
        subprocess.run(["pdftoppm", "-png", "-r", "90", "-f", str(first), "-l", str(first + n - 1),
                        os.path.join(inputs.folder("pdf"), pdf), os.path.join(src, pdf[:4])], check=True)
    pages = sorted(glob.glob(os.path.join(src, "*.png")))
    files = os.path.join(folder, "pages")
    os.makedirs(files)
    out = []
    for i in range(count):
        dst = os.path.join(files, "doc - page %d.png" % (i + 1))
        shutil.copyfile(pages[i % len(pages)], dst)
        out.append(dst)
    return out


def proc_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Api:
    def __init__(self, url):
        hostport = url[len("http://"):].split("/")[0]
        self.token = url.split("?t=")[1]
        host, port = hostport.split(":")
        self.conn = http.client.HTTPConnection(host, int(port), timeout=600)

    def post(self, path, body=b""):
        self.conn.request("POST", path, body=body, headers={"X-Token": self.token})
        r = self.conn.getresponse()
        data = json.loads(r.read())
        if r.status != 200:
            sys.exit("%s: %s" % (path, data))
        return data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=500)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--binary", default=os.path.join(HERE, "../build/release/pagevane"))
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="pvbench-")
    try:
        files = render_pages(root, args.files)
        total = sum(os.path.getsize(f) for f in files)
        out_dir, tmp = os.path.join(root, "out"), os.path.join(root, "tmp")
        os.makedirs(tmp)
        env = dict(os.environ, PAGEVANE_SERVE_ONLY="1", PAGEVANE_OUT_DIR=out_dir, TMPDIR=tmp)
        server = subprocess.Popen([args.binary], stdout=subprocess.PIPE, env=env)
        try:
            api = Api(server.stdout.readline().decode().strip())
            print("%d files, %.1f MB in all (%.0f KB each on average)" % (len(files), total / 1e6, total / len(files) / 1e3))
            best = {}
            for rnd in range(args.rounds):
                job = api.post("/api/job/start", json.dumps({"folder": "doc - images", "zip": True}).encode())["job"]
                t0 = time.perf_counter()
                for f in files:
                    with open(f, "rb") as fh:
                        data = fh.read()
                    q = urllib.parse.urlencode({"job": job, "name": os.path.basename(f)})
                    api.post("/api/job/add?" + q, data)
                adds = time.perf_counter() - t0
                cpu0 = proc_cpu(server.pid)
                t0 = time.perf_counter()
                result = api.post("/api/job/finish?job=" + job)
                ours = (time.perf_counter() - t0, proc_cpu(server.pid) - cpu0)
                archive = result["files"][0]
                ours_size = os.path.getsize(archive)
                os.remove(archive)

                ref = os.path.join(root, "ref.zip")
                c0 = resource.getrusage(resource.RUSAGE_CHILDREN)
                t0 = time.perf_counter()
                subprocess.run(["zip", "-q", "-5", "-X", "-j", ref] + files, check=True)
                c1 = resource.getrusage(resource.RUSAGE_CHILDREN)
                zip_only = time.perf_counter() - t0
                # The server's archive is on the disk when finish answers; make
                # zip's so too, for a like-for-like wall time.
                fd = os.open(ref, os.O_RDONLY)
                os.fsync(fd)
                os.close(fd)
                wall = time.perf_counter() - t0
                theirs = (wall, (c1.ru_utime - c0.ru_utime) + (c1.ru_stime - c0.ru_stime))
                ref_size = os.path.getsize(ref)
                os.remove(ref)

                print("round %d: adds %.0f/s (%.1f MB/s); finish %.2f s wall %.2f s CPU (%.1f MB/s), "
                      "zip -5 %.2f s wall (%.2f s with fsync) %.2f s CPU (%.1f MB/s); archive %.1f MB vs %.1f MB"
                      % (rnd + 1, len(files) / adds, total / adds / 1e6, ours[0], ours[1], total / ours[0] / 1e6,
                         zip_only, theirs[0], theirs[1], total / theirs[0] / 1e6, ours_size / 1e6, ref_size / 1e6))
                for k, v in [("adds", adds), ("ours_wall", ours[0]), ("ours_cpu", ours[1]),
                             ("zip_wall", theirs[0]), ("zip_cpu", theirs[1])]:
                    best[k] = min(best.get(k, v), v)
            print("best: %.0f adds/s; zip throughput %.1f MB/s vs zip -5 (with fsync) %.1f MB/s: ratio %.2f (wall), %.2f (CPU); "
                  "server peak RSS %.1f MiB"
                  % (len(files) / best["adds"], total / best["ours_wall"] / 1e6, total / best["zip_wall"] / 1e6,
                     best["zip_wall"] / best["ours_wall"], best["zip_cpu"] / max(best["ours_cpu"], 1e-9),
                     peak_rss_mib(server.pid)))
            print("(ratio > 1: the server's zip is faster than zip -5)")
        finally:
            server.kill()
            server.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
