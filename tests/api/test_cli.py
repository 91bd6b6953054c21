"""The command line of the real program: each tool on fixtures against the
same request through the API, its exit statuses, its messages and its
--json reply."""
import json
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from conftest import WINE, fixture_file, from_windows, server, to_windows  # noqa: F401
from pdfinfo import npages, rotations, widths

BIN = os.environ["PAGEVANE_BIN"]
TRACE = fixture_file("pdf", "tracemonkey.pdf")
WALDEN = fixture_file("pdf", "walden-excerpt.pdf")
PHOTO = fixture_file("images", "Landscape_6.jpg")
LOGO = fixture_file("images", "firefox_logo.png")


@pytest.fixture
def tmp():
    d = tempfile.mkdtemp(prefix="pvcli-")
    yield d
    shutil.rmtree(d, ignore_errors=True)


def run(args, out_dir, cwd=None, stdin=b"", binary=BIN):
    """Runs the program with args; gives (status, stdout lines, stderr)."""
    env = dict(os.environ)
    env.pop("PAGEVANE_SERVE_ONLY", None)
    env["PAGEVANE_OUT_DIR"] = to_windows(out_dir)
    command = [binary] + [to_windows(a) for a in args]
    if WINE:
        command = [WINE] + command
    p = subprocess.run(command, capture_output=True, env=env, cwd=cwd, timeout=600, input=stdin)
    lines = [from_windows(line) for line in p.stdout.decode().splitlines()]
    return p.returncode, lines, p.stderr.decode()


def listing(folder):
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        found += [os.path.relpath(os.path.join(dirpath, n), folder) for n in dirnames + filenames]
    return sorted(found)


def content(path):
    return (npages(path), rotations(path), widths(path))


# (tool, options as the command line takes them, the API's fields, inputs)
CASES = [
    ("merge", [], {}, [TRACE, WALDEN]),
    ("split", ["--span", "5"], {"span": "5"}, [TRACE]),
    ("split", ["--mode=range", "--pages", "1-3,7"], {"mode": "range", "pages": "1-3,7"}, [TRACE]),
    ("rotate", ["--degrees", "180", "--pages", "2"], {"degrees": "180", "pages": "2"}, [WALDEN]),
    ("compress", ["--images", "150"], {"images": "150"}, [TRACE]),
    ("images-to-pdf", ["--page-size", "A4"], {"pageSize": "A4"}, [PHOTO, LOGO]),
]


@pytest.mark.parametrize("tool,options,fields,inputs", CASES, ids=[" ".join([c[0]] + c[1]) for c in CASES])
def test_tool_matches_the_api(server, tmp, tool, options, fields, inputs):
    before = [open(p, "rb").read() for p in inputs]
    status, lines, err = run([tool] + options + inputs, os.path.join(tmp, "out"))
    assert status == 0, err
    assert err == ""  # no bar when standard error is not a terminal
    reply = server.upload("/api/" + tool, [(os.path.basename(p), p) for p in inputs], fields)
    assert reply.status == 200, reply.body
    api = reply.json()["files"]
    assert [os.path.basename(p) for p in lines] == [os.path.basename(p) for p in api]
    assert [content(p) for p in lines] == [content(p) for p in api]
    assert all(p.startswith(os.path.join(tmp, "out")) for p in lines)
    assert [open(p, "rb").read() for p in inputs] == before  # the user's files untouched


def test_json_gives_the_api_reply_into_the_named_folder(server, tmp):
    target = os.path.join(tmp, "made", "here")
    status, lines, err = run(["merge", "--json", TRACE, WALDEN, "-o", target], os.path.join(tmp, "out"))
    assert status == 0, err
    reply = json.loads("\n".join(lines))
    reply = from_windows(reply)
    api = server.upload("/api/merge", [("tracemonkey.pdf", TRACE), ("walden-excerpt.pdf", WALDEN)]).json()
    assert sorted(reply) == sorted(api)
    assert reply["dir"] == target
    # The module's server may have saved this merge before, under a numbered name.
    name = re.sub(r" \(\d+\)(?=\.pdf$)", "", os.path.basename(api["files"][0]))
    assert reply["files"] == [os.path.join(target, name)] and listing(target) == [name]
    # Never overwriting: a second run takes the next free name.
    status, lines, err = run(["merge", TRACE, WALDEN, "-o", target], os.path.join(tmp, "out"))
    assert status == 0, err
    stem, ext = os.path.splitext(name)
    assert lines == [os.path.join(target, f"{stem} (2){ext}")]


def test_passwords_come_from_standard_input_never_the_command_line(tmp):
    out = os.path.join(tmp, "out")
    status, lines, err = run(["protect", "--user-password=hunter2", TRACE], out)
    assert status == 2 and "never from the command line" in err and listing(out) == []
    status, lines, err = run(["protect", "--user-password", TRACE], out, stdin=b"hunter2\n")
    assert status == 0, err
    locked = lines[0]
    # Without its password the protected result cannot be unlocked; with it, it can.
    status, _, err = run(["unlock", locked], out)
    assert status == 1 and "password" in err, err
    status, lines, err = run(["unlock", "--password", locked], out, stdin=b"hunter2\r\n")
    assert status == 0, err
    assert npages(lines[0]) == npages(TRACE)


@pytest.mark.skipif(not WINE, reason="the console twin is the Windows program's")
def test_the_console_twin_merges(tmp):
    twin = os.path.join(os.path.dirname(BIN), "pagevane-cli.exe")
    status, lines, err = run(["merge", TRACE, WALDEN], os.path.join(tmp, "out"), binary=twin)
    assert status == 0, err
    assert len(lines) == 1 and npages(lines[0]) == npages(TRACE) + npages(WALDEN)


def refusals(tmp):
    garbage = os.path.join(tmp, "garbage.pdf")
    with open(garbage, "wb") as f:
        f.write(b"not a PDF at all\n" * 20)
    blocker = os.path.join(tmp, "a-file")
    open(blocker, "w").close()
    return [
        # (arguments, exit status, a piece of the message)
        (["merge", "--colour", "red", TRACE], 2, 'unknown option "--colour" for merge'),
        (["merge", "--json", "-x", TRACE], 2, 'unknown option "-x"'),
        (["split", "--span"], 2, '"--span" needs a value'),
        (["merge"], 2, "no files received"),
        (["merge", TRACE], 2, "add at least two PDFs to merge"),
        (["split", "--mode", "range", TRACE], 2, "enter the pages to extract"),
        (["compress", "--images", "50", TRACE], 2, 'unknown image setting "50": use keep, 150, 100 or 72'),
        (["merge", TRACE, os.path.join(tmp, "missing.pdf")], 2, "couldn't read"),
        (["merge", TRACE, tmp], 2, "it is a folder"),
        (["merge", TRACE, WALDEN, "-o", os.path.join(blocker, "sub")], 2, "couldn't save to"),
        (["merge", TRACE, garbage], 1, "garbage.pdf"),
    ]


def test_refusals_and_failures_write_nothing(tmp):
    out = os.path.join(tmp, "out")
    for args, want, message in refusals(tmp):
        status, lines, err = run(args, out)
        assert (status, lines) == (want, []), (args, err)
        assert err.startswith("pagevane: ") and message in err, (args, err)
        assert err.count("\n") == 1, err  # one sentence, no trace
        assert listing(out) == [], args


def test_failure_with_json_gives_the_error_reply(tmp):
    status, lines, err = run(["compress", "--json", "--images", "50", TRACE], os.path.join(tmp, "out"))
    assert status == 2
    assert json.loads("\n".join(lines)) == {"error": err[len("pagevane: "):].strip()}


def test_help_lists_tools_and_options_from_the_catalogue(tmp):
    status, lines, err = run(["--help"], tmp)
    assert status == 0, err
    text = "\n".join(lines)
    for tool in ["merge", "split", "compress", "rotate", "images-to-pdf", "text-to-pdf"]:
        assert "\n  " + tool + " " in text
    status, lines, err = run(["split", "--help"], tmp)
    assert status == 0, err
    text = "\n".join(lines)
    assert "--mode VALUE" in text and "every (Every N pages), range (Extract pages)" in text
    assert "--span NUMBER" in text and "from 1 to 999; default 1" in text
    assert "--pages PAGES" in text
    status, lines, err = run(["images-to-pdf", "-h"], tmp)
    assert "--page-size VALUE" in "\n".join(lines)
    assert listing(tmp) == []


def test_a_file_named_like_a_tool_starts_the_program(tmp):
    """Not a command: the program starts as it does with no arguments."""
    env = dict(os.environ, PAGEVANE_SERVE_ONLY="1", PAGEVANE_OUT_DIR=to_windows(os.path.join(tmp, "out")))
    command = ([WINE] if WINE else []) + [BIN, "./merge"]
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, cwd=tmp)
    try:
        assert p.stdout.readline().decode().startswith("http://127.0.0.1:")
    finally:
        p.kill()
        p.wait()
        p.stdout.close()
