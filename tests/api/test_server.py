"""Start-up, the guard, the static route, replies and upload intake, against the real binary."""
import json
import os
import re
import socket
import subprocess
import time

import pytest

from conftest import Server, multipart, to_windows

GIB = 1 << 30


def test_startup_token_and_url():
    a = Server(os.environ["PAGEVANE_BIN"])
    b = Server(os.environ["PAGEVANE_BIN"])
    try:
        for s in (a, b):
            assert re.fullmatch(r"http://127\.0\.0\.1:\d+/\?t=[0-9a-f]{32}", s.url)
        assert a.token != b.token
        assert os.path.isdir(a.out_dir)  # created at start
    finally:
        a.stop()
        b.stop()


@pytest.mark.parametrize("value,expect_default", [
    pytest.param("", True, marks=pytest.mark.linux_only),  # HOME's Documents; test_windows has the Known Folder
    ("rel/out", False),
])
def test_out_dir_variable(tmp_path, value, expect_default):
    env = {"PAGEVANE_OUT_DIR": value, "HOME": str(tmp_path), "XDG_CONFIG_HOME": str(tmp_path / "cfg")}
    s = Server(os.environ["PAGEVANE_BIN"], env=env)
    try:
        out = s.get("/api/info").json()["outDir"]
        if expect_default:
            assert out == str(tmp_path / "Documents" / "Pagevane")
        else:
            assert out == "rel/out"  # used unchanged
    finally:
        s.stop()


def test_guard(server):
    cases = [
        ({}, 403),
        ({"X-Token": server.token.upper()}, 403),
        ({"X-Token": server.token[:-1]}, 403),
        ({"x-token": server.token}, 200),
    ]
    for headers, status in cases:
        r = server.get("/api/info", headers=headers, token=False)
        assert r.status == status, headers
        if status == 403:
            assert r.body == b"forbidden\n"
            assert r.header("Content-Type") == "text/plain; charset=utf-8"
    # The token in the query alone does not count.
    assert server.get("/api/info?t=" + server.token, token=False).status == 403


def test_info(server):
    r = server.get("/api/info")
    assert r.status == 200
    assert r.header("Content-Type") == "application/json"
    assert r.body == json.dumps({"outDir": to_windows(server.out_dir), "version": "1.0.3"}, separators=(",", ":")).encode() + b"\n"


def test_static_route(server):
    r = server.get("/", token=False)
    assert r.status == 200 and r.header("Cache-Control") == "no-store"
    assert r.header("Content-Type") == "text/html; charset=utf-8"
    r = server.get("/vendor/pdf.min.mjs", token=False)
    assert r.status == 200 and r.header("Content-Type") == "text/javascript"
    assert r.header("Cache-Control") == "no-store"
    # The page's own modules load from a sub-folder; module scripts need a JavaScript type.
    for path in ["/app.js", "/js/catalogue.js", "/js/view.js"]:
        r = server.get(path, token=False)
        assert r.status == 200 and r.header("Content-Type") == "text/javascript; charset=utf-8", path
    for path in ["/api/info/", "/api/nothing", "/no-such-file.js"]:
        r = server.get(path)
        assert r.status == 404 and r.body == b"404 page not found\n", path
        assert r.header("Cache-Control") is None
        assert r.header("Content-Type") == "text/plain; charset=utf-8"


def test_unclean_paths_redirect(server):
    for path, target in [("//api/info", "/api/info"), ("/a/../api/info?x=1", "/api/info?x=1"), ("/./", "/")]:
        r = server.get(path)
        assert r.status == 301, path
        assert r.header("Location") == target


def test_unexpected_failure_answers_and_server_goes_on(server):
    r = server.get("/api/test/throw")
    assert r.status == 400
    assert r.json() == {"error": "unexpected error: boom from a test route"}
    assert server.alive()


def test_an_exception_after_saving_leaves_nothing(server):
    for query in ("", "?sub=1"):
        r = server.get("/api/test/throw-after-adds" + query)
        assert r.status == 400 and r.json()["error"].startswith("unexpected error: "), r.body
        assert server.out_files() == [], query
    assert server.work_folders() == []


def raw(server, request):
    """Sends bytes as they are and reads until the server closes the connection."""
    s = socket.create_connection((server.host, server.port))
    s.sendall(request)
    s.settimeout(10)
    got = b""
    while chunk := s.recv(65536):
        got += chunk
    s.close()
    return got


def status_of(reply):
    return int(reply.split(b" ", 2)[1])


def test_early_reply_does_not_desync_the_connection(server):
    # A guarded reply sent before the body was read closes the connection, so
    # the unread body is never parsed as the next request.
    body = b"GET /api/info HTTP/1.1\r\nHost: x\r\n\r\n"  # looks like a request, is a body
    got = raw(server, b"POST /api/info HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    assert got.startswith(b"HTTP/1.1 403")
    assert got.count(b"HTTP/1.1") == 1


def test_requests_sent_together_on_one_connection_are_each_answered(server):
    # The connection reads ahead: the second request arrives with the first
    # and must be served from what was read, not waited for on the socket.
    get = b"GET /api/info HTTP/1.1\r\nHost: x\r\nX-Token: %s\r\n\r\n" % server.token.encode()
    last = b"GET /api/info HTTP/1.1\r\nHost: x\r\nX-Token: %s\r\nConnection: close\r\n\r\n" % server.token.encode()
    got = raw(server, get + get + last)
    assert got.count(b"HTTP/1.1 200") == 3, got[:300]
    assert got.count(b'"outDir"') == 3


def test_intake_staging_names_and_fields(server):
    files = [(f"f{i}.txt", b"x") for i in range(10)] + [("Photo.JPG", b"jpeg"), ("notes", b"n"), ("C:\\dir\\Report.PDF", b"%PDF-1.4\n%rest"),
                                                     ("x." + "A" * 300, b"long"), ("scan.png:stream", b"ads")]
    r = server.upload("/api/test/upload", files, [("outDir", "/nowhere"), ("pages", "1-3")])
    assert r.status == 200, r.body
    j = r.json()
    staged = j["staged"].split("\n")
    assert staged[10] == "010.jpg" and staged[11] == "011" and staged[12] == "012.pdf"
    # Extensions are cleaned and cut as job names' are.
    assert staged[13] == "013." + "a" * 15 and staged[14] == "014.png_stream"
    names = j["names"].split("\n")
    assert names[10] == "Photo.JPG" and names[12] == "Report.PDF"
    assert j["heads"].split("\n")[12] == "%PDF-1.7|14"  # version raised in place, length kept
    assert j["fields"].split("\n") == ["outDir=" + to_windows("/nowhere"), "pages=1-3"]
    assert server.work_folders() == []  # removed once the reply was written
    assert not os.path.exists(j["workDir"])


BAD_FORMS = [
    ("not multipart", b"plain", "text/plain", "request Content-Type isn't multipart/form-data"),
    ("malformed", b"--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a\"\r\n\r\nabc", "multipart/form-data; boundary=b", "multipart: malformed form data"),
    ("no file name", *multipart([], [("files", "just a field")]), "no files received"),
    ("no files", *multipart([], [("outDir", "x")]), "no files received"),
    ("too many parts", *multipart([("a.txt", b"x")] * 1001), "multipart: message too large"),
]


@pytest.mark.parametrize("label,body,ctype,message", BAD_FORMS, ids=[c[0] for c in BAD_FORMS])
def test_bad_forms(server, label, body, ctype, message):
    r = server.post("/api/test/upload", body=body, headers={"Content-Type": ctype})
    assert r.status == 400
    assert r.json()["error"] == message
    assert server.work_folders() == []
    assert server.alive()


def send_upload(server, declared, payload_len, chunk=1 << 20):
    """A multipart body of `payload_len` file bytes sent with Content-Length `declared`."""
    boundary = "pvbig"
    head = f'--{boundary}\r\nContent-Disposition: form-data; name="files"; filename="big.bin"\r\n\r\n'.encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    size = payload_len + len(head) + len(tail) if declared is None else declared
    c = server.conn()
    c.putrequest("POST", "/api/test/upload")
    c.putheader("X-Token", server.token)
    c.putheader("Content-Type", f"multipart/form-data; boundary={boundary}")
    c.putheader("Content-Length", str(size))
    c.endheaders()
    block = b"\0" * chunk
    try:
        c.send(head)
        left = payload_len
        while left > 0:
            n = min(left, chunk)
            c.send(block[:n])
            left -= n
        c.send(tail)
    except (BrokenPipeError, ConnectionResetError):
        pass
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, body


def test_body_of_exactly_the_limit_passes_and_one_more_fails(fresh_server):
    overhead = len(b'--pvbig\r\nContent-Disposition: form-data; name="files"; filename="big.bin"\r\n\r\n') + len(b"\r\n--pvbig--\r\n")
    status, body = send_upload(fresh_server, None, GIB - overhead)
    assert status == 200, body
    assert json.loads(body)["heads"].endswith(f"|{GIB - overhead}")
    status, body = send_upload(fresh_server, GIB + 1, GIB + 1 - overhead)
    assert status == 400
    assert json.loads(body)["error"] == "these files are too large to convert in one go (limit 1.0 GB). Try fewer or smaller files"
    assert fresh_server.work_folders() == []
    assert fresh_server.alive()


def test_header_lines_have_a_total_time_limit():
    # Header lines trickled slower than the limit allows: the connection is
    # closed although every single read was quick. The product's limit is 30 s;
    # this server's is 3 s.
    srv = Server(os.environ["PAGEVANE_TESTSERVER"], env={"PAGEVANE_TEST_HEADER_LIMIT_MS": "3000"})
    try:
        s = socket.create_connection((srv.host, srv.port))
        s.sendall(b"GET /api/info HTTP/1.1\r\n")
        start = time.monotonic()
        closed = False
        while time.monotonic() - start < 20:
            try:
                s.sendall(b"X-Slow: 1\r\n")
            except (BrokenPipeError, ConnectionResetError):
                closed = True
                break
            time.sleep(0.4)
        s.close()
        assert closed
        assert 2.5 <= time.monotonic() - start <= 12
        assert srv.alive()
    finally:
        srv.stop()


def test_static_route_stays_inside_the_page(server):
    # Raw request targets, sent as they are: none may reach a file outside the
    # embedded page, whatever the encoding.
    for target in ["/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
                   "/vendor/..%2f..%2f..%2fetc/passwd", "/index.html%00.png", "/%00", "/" + "a" * 6000]:
        got = raw(server, f"GET {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        assert status_of(got) in (301, 400, 404, 414), (target, got[:200])
        assert b"root:" not in got
    assert server.alive()


API_ROUTES = ["/api/info", "/api/merge", "/api/split", "/api/images-to-pdf", "/api/text-to-pdf",
              "/api/compress", "/api/rotate", "/api/job/start", "/api/job/add", "/api/job/finish",
              "/api/job/abort", "/api/open", "/api/choose-folder"]


def test_guard_on_every_route(server):
    bad = [None, "", "wrong", server.token.upper(), server.token[:16], server.token + "0"]
    for route in API_ROUTES:
        for method in ("GET", "POST"):
            for token in bad:
                headers = {} if token is None else {"X-Token": token}
                r = server.request(method, route + "?t=" + server.token, headers=headers, token=False)
                assert r.status == 403 and r.body == b"forbidden\n", (route, method, token)
    assert server.work_folders() == []


def test_guard_takes_the_first_of_two_headers(server):
    def send(first, second):
        return status_of(raw(server, f"GET /api/info HTTP/1.1\r\nHost: x\r\nX-Token: {first}\r\nX-Token: {second}\r\nConnection: close\r\n\r\n".encode()))
    assert send("wrong", server.token) == 403
    assert send(server.token, "wrong") == 200


def test_hostile_job_names_stay_in_their_folder(server, tmp_path):
    import json as _json
    import urllib.parse
    out = tmp_path / "jobs"
    out.mkdir()
    names = ["../../escape.png", "..\\..\\escape.png", "C:\\evil.png", "a:b.png", "page.png:stream",
             "CON.png", "nul.txt", "/etc/passwd.txt", "ok.png"]
    r = server.post("/api/job/start", body=_json.dumps({"folder": "x - images", "outDir": str(out)}).encode())
    job = r.json()["job"]
    for n in names:
        r = server.post("/api/job/add?" + urllib.parse.urlencode({"job": job, "name": n}), body=b"data")
        assert r.status == 200, (n, r.body)
    r = server.post(f"/api/job/finish?job={job}")
    assert r.status == 200, r.body
    saved = r.json()["files"]
    assert len(saved) == len(names)
    for p in saved:
        assert os.path.dirname(p) == str(out / "x - images"), p
        base = os.path.basename(p)
        assert ":" not in base and "\\" not in base
        assert base.split(".")[0].rstrip(" ").lower() not in ("con", "nul")
    assert sorted(os.listdir(out)) == ["x - images"]
