#!/usr/bin/python3
"""Text to PDF: 1, 10 and 50 text files of 50 KB in one request through the
HTTP API, against the same browser run directly from the command line on
equivalent print pages, one file after another, in one run.

  bench/textpdf_bench.py [path/to/pagevane] [rounds] [counts, e.g. 1,10,50]

For every count it prints both sides' time for the whole batch and the ratio
(ours / bare browser); then how much longer our batches take than our single
file (targets: 10 files at most 1.5 times, 50 at most 3 times one file).
Rounds alternate the two sides so that a change of machine load hits both.
"""
import html
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import uuid
import http.client

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "pagevane")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 1
COUNTS = [int(n) for n in (sys.argv[3] if len(sys.argv) > 3 else "1,10,50").split(",")]
sys.path.insert(0, HERE)
import inputs  # noqa: E402

TEXT = os.path.join(inputs.folder("text"), "utf8_50k.txt")
SANS = ('"Segoe UI", Arial, "Noto Sans", "Microsoft YaHei UI", "Yu Gothic UI", "Malgun Gothic", '
        '"Nirmala UI", sans-serif')


def page(title, text):
    esc = lambda s: html.escape(s, quote=True).replace("&#x27;", "&#39;").replace("&quot;", "&#34;")
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    return ('<!doctype html><html><head><meta charset="utf-8"><title>' + esc(title) + "</title><style>\n"
            "@page{size:A4;margin:20mm}\nhtml,body{margin:0;background:#fff;color:#000}\n"
            "body{font-family:" + SANS + ";font-size:11.0pt;line-height:1.45}\n"
            ".t{white-space:pre-wrap;overflow-wrap:anywhere;unicode-bidi:plaintext;text-align:start;tab-size:4}\n"
            '</style></head><body><div class="t">' + esc(text) + "</div></body></html>")


def bare(browser, data, work, files):
    """The browser alone: the same switches, one profile for the batch."""
    text = data.decode("utf-8")
    for i in range(files):
        with open(os.path.join(work, f"t{i}.html"), "w", encoding="utf-8") as f:
            f.write(page(f"doc{i}", text))
    extra = ["--no-sandbox"] if os.geteuid() == 0 else []
    start = time.monotonic()
    for i in range(files):
        subprocess.run([browser, "--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                        "--disable-extensions", "--disable-sync", "--disable-background-networking",
                        "--disable-component-update", "--user-data-dir=" + os.path.join(work, "profile"),
                        "--no-pdf-header-footer", "--print-to-pdf-no-header",
                        "--print-to-pdf=" + os.path.join(work, f"t{i}.pdf")] + extra +
                       ["file://" + urllib.parse.quote(os.path.join(work, f"t{i}.html"))],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       env=dict(os.environ, TMPDIR=work))
    return time.monotonic() - start


def ours(url, token, data, files):
    boundary = "bench" + uuid.uuid4().hex
    parts = [f'--{boundary}\r\nContent-Disposition: form-data; name="files"; filename="doc{i}.txt"\r\n\r\n'.encode()
             + data + b"\r\n" for i in range(files)]
    body = b"".join(parts) + f"--{boundary}--\r\n".encode()
    host, port = url[len("http://"):].split("/")[0].split(":")
    c = http.client.HTTPConnection(host, int(port), timeout=900)
    start = time.monotonic()
    c.request("POST", "/api/text-to-pdf", body=body,
              headers={"X-Token": token, "Content-Type": f"multipart/form-data; boundary={boundary}"})
    r = c.getresponse()
    reply = r.read()
    elapsed = time.monotonic() - start
    assert r.status == 200, reply
    return elapsed


def main():
    browser = shutil.which("chromium") or shutil.which("google-chrome") or sys.exit("no browser")
    with open(TEXT, "rb") as f:
        data = f.read()
    root = tempfile.mkdtemp(prefix="pvbench-")
    out = os.path.join(root, "out")
    proc = subprocess.Popen([BIN], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, PAGEVANE_SERVE_ONLY="1", PAGEVANE_OUT_DIR=out, TMPDIR=root))
    try:
        url = proc.stdout.readline().decode().strip()
        token = url.split("?t=")[1]
        ours_t = {n: [] for n in COUNTS}
        bare_t = {n: [] for n in COUNTS}
        for r in range(ROUNDS):
            for n in COUNTS:
                work = tempfile.mkdtemp(prefix="bare-", dir=root)
                bare_t[n].append(bare(browser, data, work, n))
                shutil.rmtree(work)
                ours_t[n].append(ours(url, token, data, n))
                shutil.rmtree(out)
                print(f"round {r + 1}, {n} file(s): pagevane {ours_t[n][-1]:.2f} s, "
                      f"bare browser {bare_t[n][-1]:.2f} s", flush=True)
        kb = len(data) // 1024
        o = {n: statistics.median(ours_t[n]) for n in COUNTS}
        for n in COUNTS:
            b = statistics.median(bare_t[n])
            print(f"text to PDF, {n} x {kb} KB in one request, median of {ROUNDS} round(s): "
                  f"pagevane {o[n]:.2f} s, bare browser one by one {b:.2f} s, ratio {o[n] / b:.3f}")
        if 1 in o:
            for n in COUNTS:
                if n != 1:
                    print(f"pagevane, {n} files against 1 file: {o[n] / o[1]:.2f} times as long")
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
