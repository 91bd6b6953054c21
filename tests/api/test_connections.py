"""Connections that another local program opens and leaves hanging: the
server keeps a bounded number of threads, stays usable for the page, and
gives its memory back when they go."""
import http.client
import json
import os
import resource
import socket
import time

import pytest

from conftest import Server

CAP = 128  # the product's number of connections served at once


def status_value(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def info(srv, timeout=10):
    c = http.client.HTTPConnection(srv.host, srv.port, timeout=timeout)
    try:
        c.request("GET", "/api/info", headers={"X-Token": srv.token})
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()


def closed_by_server(sock, within):
    """True when the server closes the connection within `within` seconds."""
    sock.settimeout(within)
    try:
        while True:
            data = sock.recv(4096)
            if not data:
                return True
    except (socket.timeout, TimeoutError):
        return False
    except ConnectionResetError:
        return True


@pytest.fixture(scope="module", autouse=True)
def enough_descriptors():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, 8192) if hard != resource.RLIM_INFINITY else 8192
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_two_thousand_idle_connections():
    srv = Server(os.environ["PAGEVANE_TESTSERVER"])
    socks = []
    try:
        for _ in range(3):
            assert info(srv)[0] == 200
        time.sleep(1)
        idle_rss = status_value(srv.proc.pid, "VmRSS")
        idle_threads = status_value(srv.proc.pid, "Threads")
        most = 0
        for i in range(2000):
            s = socket.create_connection((srv.host, srv.port))
            if i % 2:
                s.send(b"G")  # half begin a request and stall in its first line
            socks.append(s)
            if i % 100 == 99:
                most = max(most, status_value(srv.proc.pid, "Threads"))
        started = time.monotonic()
        status, body = info(srv)
        took = time.monotonic() - started
        threads = status_value(srv.proc.pid, "Threads")
        print(f"threads idle {idle_threads}, most while connecting {most}, with 2000 open {threads}; "
              f"/api/info answered in {took * 1000:.0f} ms")
        assert status == 200 and "version" in json.loads(body)
        assert max(most, threads) < idle_threads + CAP + 16
        for s in socks:
            s.close()
        socks = []
        deadline = time.monotonic() + 15
        while status_value(srv.proc.pid, "VmRSS") > idle_rss * 1.2 and time.monotonic() < deadline:
            time.sleep(0.5)
        rss = status_value(srv.proc.pid, "VmRSS")
        print(f"RSS idle {idle_rss} KiB, after the connections went {rss} KiB")
        assert rss <= idle_rss * 1.2, (idle_rss, rss)
        assert info(srv)[0] == 200
    finally:
        for s in socks:
            s.close()
        srv.stop()


@pytest.fixture
def small_server():
    s = Server(os.environ["PAGEVANE_TESTSERVER"],
               env={"PAGEVANE_TEST_MAX_CONNECTIONS": "4", "PAGEVANE_TEST_IDLE_LIMIT_MS": "1000"})
    yield s
    s.stop()


def test_silent_and_kept_alive_connections_are_closed_after_the_idle_limit(small_server):
    silent = socket.create_connection((small_server.host, small_server.port))
    assert closed_by_server(silent, 10)
    silent.close()

    c = http.client.HTTPConnection(small_server.host, small_server.port, timeout=10)
    c.request("GET", "/api/info", headers={"X-Token": small_server.token})
    assert c.getresponse().read()
    assert closed_by_server(c.sock, 10)
    c.close()

    # Within the limit the same connection serves a second request.
    c = http.client.HTTPConnection(small_server.host, small_server.port, timeout=10)
    for _ in range(2):
        c.request("GET", "/api/info", headers={"X-Token": small_server.token})
        r = c.getresponse()
        assert r.status == 200 and r.read()
        time.sleep(0.3)
    c.close()


def start_upload(srv):
    """A connection busy in a handler: its headers and a file's first bytes are in, the rest is not."""
    s = socket.create_connection((srv.host, srv.port))
    s.sendall(f"POST /api/test/upload HTTP/1.1\r\nHost: x\r\nX-Token: {srv.token}\r\n"
              "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n--b\r\n"
              'Content-Disposition: form-data; name="files"; filename="a.pdf"\r\n\r\n%PDF-1.4\n'.encode())
    return s


def test_idle_connections_make_room_and_busy_ones_do_not(small_server):
    srv = small_server
    idle = [socket.create_connection((srv.host, srv.port)) for _ in range(4)]
    idle[0].send(b"GET /api/in")  # stalled in its header lines: idle too
    time.sleep(0.3)
    assert info(srv)[0] == 200  # the longest idle gave way
    assert closed_by_server(idle[0], 5)

    busy = [start_upload(srv) for _ in range(4)]
    deadline = time.monotonic() + 20
    while len([n for n in os.listdir(srv.tmp) if n.startswith("pagevane-")]) < 4:
        assert time.monotonic() < deadline
        time.sleep(0.1)
    s = socket.create_connection((srv.host, srv.port))
    s.settimeout(10)
    s.sendall(f"GET /api/info HTTP/1.1\r\nHost: x\r\nX-Token: {srv.token}\r\n\r\n".encode())
    reply = b""
    try:
        while chunk := s.recv(4096):
            reply += chunk
    except ConnectionResetError:
        pass
    s.close()
    head, _, body = reply.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 503"), reply
    assert json.loads(body) == {"error": "too many connections to the converter at once. Please try again"}

    busy[0].close()  # one request ends: room again
    deadline = time.monotonic() + 10
    while True:
        try:
            if info(srv)[0] == 200:
                break
        except (ConnectionError, http.client.HTTPException):
            pass
        assert time.monotonic() < deadline
        time.sleep(0.2)
    for b in busy[1:] + idle:
        b.close()
