"""A request's results appear together or not at all, even when the server is
killed in the middle (SIGKILL, as a crash or a power cut would end it): after a
restart the output folder holds each request's whole result or nothing of it.
"""
import os
import random
import signal
import socket
import time

import pytest

from conftest import Server, multipart
from jobapi import tree as listing
from pdfgen import make_pdf

rng = random.Random(16)

BOOK = make_pdf(249, images=[rng.randbytes(64 * 64) for _ in range(249)])
FIVE = [(f"f{i}.pdf", make_pdf(40, images=[rng.randbytes(64 * 128) for _ in range(40)])) for i in range(5)]

CASES = {
    "split": ("/api/split", [("book.pdf", BOOK)], {"mode": "every", "span": "1"}),
    "compress": ("/api/compress", FIVE, {}),
}


def start(state):
    return Server(os.environ["PAGEVANE_TESTSERVER"], env={"XDG_STATE_HOME": state})


def send(srv, route, files, fields):
    body, ctype = multipart(files, fields)
    s = socket.create_connection((srv.host, srv.port))
    s.sendall(f"POST {route} HTTP/1.1\r\nHost: x\r\nX-Token: {srv.token}\r\nContent-Type: {ctype}\r\n"
              f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
    return s


@pytest.mark.parametrize("case", sorted(CASES))
def test_killed_mid_request_leaves_all_or_nothing(tmp_path, case):
    route, files, fields = CASES[case]
    state = str(tmp_path / "state")
    # A run to its end gives the whole result and how long a request takes.
    whole_dir = str(tmp_path / "whole")
    os.mkdir(whole_dir)
    srv = start(state)
    began = time.monotonic()
    r = srv.upload(route, files, dict(fields, outDir=whole_dir))
    took = time.monotonic() - began
    srv.stop()
    assert r.status == 200, r.body
    whole = listing(whole_dir)

    for round_ in range(8):
        out = str(tmp_path / f"r{round_}")
        os.mkdir(out)
        srv = start(state)
        s = send(srv, route, files, dict(fields, outDir=out))
        if round_ % 2 == 0:
            time.sleep(rng.uniform(0, took))
        else:
            # The moment the first result shows, in the middle of the publish.
            deadline = time.monotonic() + 3 * took + 5
            while not os.listdir(out) and time.monotonic() < deadline:
                pass
            time.sleep(rng.uniform(0, 0.003))
        srv.proc.send_signal(signal.SIGKILL)
        srv.proc.wait()
        said = srv.proc.stderr.read().decode(errors="replace")[-2000:]
        s.close()
        srv.stop()
        # The next start puts things right before it serves.
        start(state).stop()
        journals = os.path.join(state, "Pagevane", "journals")
        left = sorted(os.listdir(journals)) if os.path.isdir(journals) else []
        got = listing(out)
        assert got in ([], whole), (round_, got[:5], len(got), left, said)
        assert left == [], (round_, left, said)
