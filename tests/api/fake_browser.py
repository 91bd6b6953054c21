#!/usr/bin/python3
"""A stand-in for a headless browser, driven by FAKE_BROWSER_DIR/mode.json.

Every run appends its argument vector to runs.jsonl and copies the page it was
given (found through its file URL) next to it, then acts as the mode says:
  {"pdf": path, "exit": n}          copy a real PDF to --print-to-pdf, exit n
  {"say": text, "exit": n}          print text, write nothing, exit n
  {"sleep": true}                   start a helper, record both pids, sleep
  {"fail_page": "t2.html", ...}     act as "say" for that page, as "pdf" otherwise

Started with --remote-debugging-pipe, it appends its arguments to pipe_runs.jsonl
and, unless the mode has "pipe", refuses the switch (prints a complaint and
exits 1). With {"pipe": true} it speaks the DevTools protocol on descriptors 3
and 4 (NUL-ended JSON texts), copies each page it is sent to or handed, and prints "pdf"
through a stream; "fail_page" then makes it print "say" and exit with "exit"
when asked to print that page, and {"pipe": true, "sleep": true} starts a
helper, records both pids and never answers the print; "delay" is seconds
that each print takes. {"silent": true} takes the switch but never answers.
"""
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import time
import urllib.parse

d = os.environ["FAKE_BROWSER_DIR"]
with open(os.path.join(d, "mode.json")) as f:
    mode = json.load(f)
args = sys.argv[1:]


def serve_pipe():
    """Commands from descriptor 3, answers and events on 4."""
    cmds, out = os.fdopen(3, "rb", buffering=0), os.fdopen(4, "wb", buffering=0)
    send = lambda m: out.write(json.dumps(m).encode() + b"\0")
    buf, n, streams, pages = b"", 0, {}, {}
    # A print's reply goes out a moment late, after the next command if one
    # comes first, as when tabs print side by side: a crash on that command
    # still owes it, and the request's answer to it finds the pipe closed.
    held = None
    while True:
        while b"\0" not in buf:
            if held and not select.select([cmds], [], [], 0.05)[0]:
                send(held)
                held = None
                continue
            chunk = cmds.read(65536)
            if not chunk:
                sys.exit(0)
            buf += chunk
        text, buf = buf.split(b"\0", 1)
        msg = json.loads(text)
        method, params, session = msg["method"], msg.get("params", {}), msg.get("sessionId")
        n += 1
        result = {}
        if method == "Target.createTarget":
            result = {"targetId": f"T{n}"}
        elif method == "Target.attachToTarget":
            result = {"sessionId": f"S{n}"}
        elif method == "Page.navigate":
            page = pages[session] = urllib.parse.unquote(urllib.parse.urlparse(params["url"]).path)
            shutil.copyfile(page, os.path.join(d, os.path.basename(page)))
            result = {"frameId": "F", "loaderId": f"L{n}"}
            if held:
                send(held)
                held = None
            send({"id": msg["id"], "result": result, "sessionId": session})
            send({"method": "Page.lifecycleEvent", "sessionId": session,
                  "params": {"frameId": "F", "loaderId": f"L{n}", "name": "load"}})
            continue
        elif method == "Page.setDocumentContent":
            # A page handed whole is known by the print page that holds the
            # same text, beside the one this tab loaded.
            folder = os.path.dirname(pages[session])
            for name in sorted(os.listdir(folder)):
                if name.endswith(".html"):
                    with open(os.path.join(folder, name), encoding="utf-8") as f:
                        if f.read() == params["html"]:
                            pages[session] = os.path.join(folder, name)
                            shutil.copyfile(pages[session], os.path.join(d, name))
                            break
            else:
                sys.exit("a page handed whole that is no print page")
        elif method == "Page.printToPDF":
            time.sleep(mode.get("delay", 0))
            if mode.get("sleep"):
                helper = subprocess.Popen(["sleep", "120"])
                with open(os.path.join(d, "pids"), "w") as f:
                    f.write(f"{os.getpid()} {helper.pid}")
                time.sleep(120)
            if mode.get("fail_page") == os.path.basename(pages[session]):
                # Dies at once, as a crash does: whatever the other tabs sent
                # after this command stays unanswered, and what they send
                # from now on finds the pipe closed a moment before the end
                # of its replies is seen.
                cmds.close()
                if held:
                    send(held)
                time.sleep(0.2)
                sys.stdout.write(mode.get("say", ""))
                sys.stdout.flush()
                os._exit(mode.get("exit", 0))
            with open(mode["pdf"], "rb") as f:
                streams[f"H{n}"] = f.read()
            result = {"stream": f"H{n}"}
        elif method == "IO.read":
            data = streams[params["handle"]]
            piece, streams[params["handle"]] = data[:params.get("size", 1000)], data[params.get("size", 1000):]
            result = {"base64Encoded": True, "data": base64.b64encode(piece).decode(),
                      "eof": not streams[params["handle"]]}
        reply = {"id": msg["id"], "result": result}
        if session:
            reply["sessionId"] = session
        if held:
            send(held)
            held = None
        if method == "Page.printToPDF":
            held = reply
        else:
            send(reply)


if "--remote-debugging-pipe" in args:
    with open(os.path.join(d, "pipe_runs.jsonl"), "a") as f:
        f.write(json.dumps({"args": args, "tmpdir": os.environ.get("TMPDIR")}) + "\n")
    if mode.get("silent"):
        time.sleep(120)
    if not mode.get("pipe"):
        sys.stderr.write("unknown switch --remote-debugging-pipe\n")
        sys.exit(1)
    serve_pipe()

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
