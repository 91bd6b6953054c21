#!/usr/bin/python3
"""A stand-in for a headless browser, driven by FAKE_BROWSER_DIR/mode.json.

Every run appends its argument vector to runs.jsonl and copies the page it was
given (found through its file URL) next to it, then acts as the mode says:
  {"pdf": path, "exit": n}          copy a real PDF to --print-to-pdf, exit n
  {"say": text, "exit": n}          print text, write nothing, exit n
  {"sleep": true}                   start a helper, record both pids, sleep
  {"fail_page": "t2.html", ...}     act as "say" for that page, as "pdf" otherwise
"""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

d = os.environ["FAKE_BROWSER_DIR"]
with open(os.path.join(d, "mode.json")) as f:
    mode = json.load(f)
args = sys.argv[1:]
page = urllib.parse.unquote(urllib.parse.urlparse(args[-1]).path)
with open(os.path.join(d, "runs.jsonl"), "a") as f:
    f.write(json.dumps({"args": args, "page": page, "tmpdir": os.environ.get("TMPDIR")}) + "\n")
with open(page, encoding="utf-8") as src, open(os.path.join(d, os.path.basename(page)), "w", encoding="utf-8") as dst:
    dst.write(src.read())
out = next(a.split("=", 1)[1] for a in args if a.startswith("--print-to-pdf="))

if mode.get("sleep"):
    helper = subprocess.Popen(["sleep", "120"])
    with open(os.path.join(d, "pids"), "w") as f:
        f.write(f"{os.getpid()} {helper.pid}")
    time.sleep(120)
if "fail_page" not in mode or os.path.basename(page) == mode["fail_page"]:
    if "say" in mode:
        sys.stdout.write(mode["say"])
        sys.exit(mode.get("exit", 0))
shutil.copyfile(mode["pdf"], out)
sys.exit(mode.get("exit", 0))
