#!/usr/bin/python3
"""Text to PDF: ten 50 KB text files through the HTTP API against the same
browser run directly on equivalent print pages, in one run.

  bench/textpdf_bench.py [path/to/pagevane] [rounds]

Prints the time per file of each side and the ratio (ours / bare browser).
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
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
sys.path.insert(0, HERE)
import inputs  # noqa: E402

TEXT = os.path.join(inputs.folder("text"), "utf8_50k.txt")
FILES = 10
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


def bare(browser, data, work):
    """The browser alone: the same switches, one profile for the batch."""
    text = data.decode("utf-8")
    for i in range(FILES):
        with open(os.path.join(work, f"t{i}.html"), "w", encoding="utf-8") as f:
            f.write(page(f"doc{i}", text))
    extra = ["--no-sandbox"] if os.geteuid() == 0 else []
    start = time.monotonic()
    for i in range(FILES):
        subprocess.run([browser, "--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                        "--disable-extensions", "--disable-sync", "--disable-background-networking",
                        "--disable-component-update", "--user-data-dir=" + os.path.join(work, "profile"),
                        "--no-pdf-header-footer", "--print-to-pdf-no-header",
                        "--print-to-pdf=" + os.path.join(work, f"t{i}.pdf")] + extra +
                       ["file://" + urllib.parse.quote(os.path.join(work, f"t{i}.html"))],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       env=dict(os.environ, TMPDIR=work))
    return (time.monotonic() - start) / FILES


def ours(url, token, data):
    boundary = "bench" + uuid.uuid4().hex
    parts = [f'--{boundary}\r\nContent-Disposition: form-data; name="files"; filename="doc{i}.txt"\r\n\r\n'.encode()
             + data + b"\r\n" for i in range(FILES)]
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
    return elapsed / FILES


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
        ours_t, bare_t = [], []
        for r in range(ROUNDS):
            work = tempfile.mkdtemp(prefix="bare-", dir=root)
            bare_t.append(bare(browser, data, work))
            shutil.rmtree(work)
            ours_t.append(ours(url, token, data))
            shutil.rmtree(out)
            print(f"round {r + 1}: pagevane {ours_t[-1]:.3f} s/file, bare browser {bare_t[-1]:.3f} s/file",
                  flush=True)
        o, b = statistics.median(ours_t), statistics.median(bare_t)
        print(f"text to PDF, {FILES} x {len(data) // 1024} KB, median of {ROUNDS} rounds: "
              f"pagevane {o:.3f} s/file, bare browser {b:.3f} s/file, ratio {o / b:.3f}")
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
