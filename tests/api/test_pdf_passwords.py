"""Protected PDFs through every PDF tool: the password sent for each file
opens it, a result keeps its file's protection, Unlock takes it off, Protect
puts a new one on, and no password is ever seen again."""
import json
import os
import subprocess
import threading
import uuid

import pytest

from conftest import Server, fixture_file, server  # noqa: F401
from pdfgen import make_pdf, make_png
from pdfinfo import widths

ROUTES = ["/api/merge", "/api/split", "/api/compress", "/api/rotate", "/api/unlock", "/api/protect"]
PROTECT = {"userPassword": "new-pw", "ownerPassword": "new-owner"}

# Each way a file can be locked, the password that opens it ("" where it
# opens without one). All are the same two pages, showing P1 and P2.
KINDS = [
    ("rc4-40.pdf", "user-pw"),
    ("rc4-128.pdf", "user-pw"),
    ("aes-128.pdf", "user-pw"),
    ("aes-256.pdf", "user-pw"),
    ("aes-256.pdf", "owner-pw"),
    ("restrictions-only.pdf", ""),
    ("nonascii-aes-256.pdf", "pässwörd-密码"),
    ("nonascii-aes-128.pdf", "Grüße-€"),
]


def locked(name):
    return fixture_file("protected", name)


def qpdf(*args):
    return subprocess.run(["qpdf", *args], capture_output=True)


def encryption(path, password=""):
    """qpdf's account of a file's encryption, from "R =" on (None when not
    encrypted); fails when the password does not open it."""
    out = qpdf(f"--password={password}", "--show-encryption", path)
    assert out.returncode in (0, 3), out.stderr
    text = out.stdout.decode(errors="replace")
    if "File is not encrypted" in text:
        return None
    # Which password matched, and the user password qpdf recovers, depend on
    # the password given, not on the file.
    return [line for line in text.splitlines() if not line.startswith(("Supplied password", "User password"))]


def needs_password(path):
    return b"invalid password" in qpdf("--check", path).stderr


def shows(path, password=""):
    """The page content of a file, decrypted and decompressed."""
    out = qpdf(f"--password={password}", "--decrypt", "--qdf", "--object-streams=disable", path, "-")
    assert out.returncode in (0, 3), out.stderr
    return out.stdout


def run(server, route, files, passwords, fields=None):
    f = dict(fields or {})
    if route == "/api/split":
        f.setdefault("mode", "every")
    if route == "/api/protect":
        f = {**PROTECT, **f}
    return server.upload(route, files, {**f, "passwords": json.dumps(passwords)})


@pytest.mark.parametrize("name,password", KINDS)
def test_each_tool_opens_each_kind_and_keeps_its_protection(server, name, password):
    src = locked(name)
    was = encryption(src, password)
    plain = make_pdf(1, width=200)
    for route in ROUTES:
        # Merge and Compress take the file second (the merge keeps the first
        # protected file's protection, whatever stands before it); the others
        # take it alone, which starts the work while the file is validated.
        two = route in ("/api/merge", "/api/compress")
        files = [("plain.pdf", plain), (name, src)] if two else [(name, src)]
        r = run(server, route, files, ["", password] if two else [password])
        assert r.status == 200, (route, r.body)
        j = r.json()
        outs = [f for f in j["files"] if route == "/api/merge" or not os.path.basename(f).startswith("plain")]
        opens_with = "new-pw" if route == "/api/protect" else "" if route == "/api/unlock" else password
        for out in outs:
            assert b"(P1) Tj" in shows(out, opens_with) or b"(P2) Tj" in shows(out, opens_with), (route, out)
            if route == "/api/unlock":
                assert encryption(out) is None and not needs_password(out), route
            elif route == "/api/protect":
                assert encryption(out, "new-pw")[0] == "R = 6" and needs_password(out)
            else:
                assert encryption(out, password) == was, route
                assert needs_password(out) == needs_password(src), route
        if route == "/api/merge":
            assert widths(outs[0], opens_with) == [200, 300, 300]
            assert j["note"] == f'2 files merged \u00b7 the merged file keeps the protection of "{name}"'
        elif route in ("/api/compress", "/api/rotate"):
            assert j["note"].endswith(f' \u00b7 the result of "{name}" keeps its protection'), j["note"]
        elif route == "/api/split":
            assert len(outs) == 2 and j["note"].endswith(f'the files split from "{name}" keep its protection')

    if not password:
        return
    for route in ROUTES:
        for given, message in [("", f'"{name}" needs a password'),
                               ("nope", f'the password for "{name}" is not right')]:
            before = server.out_files()
            r = run(server, route, [("plain.pdf", plain), (name, src)], ["", given])
            assert (r.status, r.json()["error"]) == (400, message), (route, given)
            assert server.out_files() == before


def test_merge_of_protected_files_keeps_the_first_ones(server):
    files = [("b.pdf", locked("aes-128.pdf")), ("a.pdf", locked("aes-256.pdf"))]
    r = run(server, "/api/merge", files, ["user-pw", "owner-pw"])
    assert r.status == 200, r.body
    assert r.json()["note"] == ('2 files merged \u00b7 the merged file keeps the protection of "b.pdf", '
                                'the first protected file')
    out = r.json()["files"][0]
    assert encryption(out, "user-pw") == encryption(locked("aes-128.pdf"), "user-pw")
    assert widths(out, "user-pw") == [300] * 4


def test_unlock_removes_restrictions_and_says_when_there_were_none(server):
    r = run(server, "/api/unlock", [("limits.pdf", locked("restrictions-only.pdf")), ("plain.pdf", make_pdf(1))],
            [])
    assert r.status == 200, r.body
    assert r.json()["note"] == '2 file(s) unlocked \u00b7 "plain.pdf" had no password or restrictions'
    assert [os.path.basename(f) for f in r.json()["files"]] == ["limits - unlocked.pdf", "plain - unlocked.pdf"]
    assert all(encryption(f) is None for f in r.json()["files"])


PERMISSIONS = ["print high resolution", "extract for any purpose", "modify other", "modify annotations",
               "modify forms", "modify document assembly"]


@pytest.mark.parametrize("allow,allowed", [
    (None, PERMISSIONS),
    ("", []),
    ("copy, print", ["print high resolution", "extract for any purpose"]),
    ("assemble,forms,annotate", ["modify annotations", "modify forms", "modify document assembly"]),
])
def test_protect_sets_the_password_and_the_permissions(server, allow, allowed):
    fields = {"userPassword": "Пароль-ü", "ownerPassword": "boss"}
    if allow is not None:
        fields["allow"] = allow
    r = server.upload("/api/protect", [("Report.pdf", make_pdf(2))], fields)
    assert r.status == 200, r.body
    assert r.json()["note"] == "1 file(s) protected with AES-256"
    out = r.json()["files"][0]
    assert os.path.basename(out).startswith("Report - protected")
    assert needs_password(out)
    shown = qpdf("--password=Пароль-ü", "--show-encryption", out).stdout.decode()
    assert "R = 6" in shown and "Supplied password is user password" in shown
    for p in PERMISSIONS:
        assert f"{p}: {'allowed' if p in allowed else 'not allowed'}" in shown, (p, shown)
    assert "Supplied password is owner password" in qpdf("--password=boss", "--show-encryption", out).stdout.decode()


def test_protect_without_an_owner_password_makes_one_up(server):
    r = server.upload("/api/protect", [("a.pdf", make_pdf(1))], {"userPassword": "only-me", "allow": "print"})
    assert r.status == 200, r.body
    out = r.json()["files"][0]
    # Neither empty nor the user password lifts the restrictions.
    assert "Supplied password is user password" in qpdf("--password=only-me", "--show-encryption", out).stdout.decode()
    assert needs_password(out)


@pytest.mark.parametrize("fields,message", [
    ({}, "enter the password that will open the files"),
    ({"userPassword": ""}, "enter the password that will open the files"),
    ({"userPassword": "a\0b"}, "a password can't contain a NUL character"),
    ({"userPassword": "x", "allow": "print,fly"},
     'unknown permission "fly": use print, copy, modify, annotate, forms or assemble'),
])
def test_protect_refusals(server, fields, message):
    before = server.out_files()
    r = server.upload("/api/protect", [("a.pdf", make_pdf(1))], fields)
    assert (r.status, r.json()["error"]) == (400, message)
    assert server.out_files() == before


CERTIFICATE = '"certificate.pdf" is encrypted for certificate holders (public-key security); ' \
              'Pagevane opens only password-protected PDFs'
DAMAGED = '"damaged-encryption.pdf" is damaged or uses features Pagevane can\'t process'


@pytest.mark.parametrize("route", ROUTES)
def test_certificate_and_damaged_encryption_are_clear_errors(server, route):
    for name, message in [("certificate.pdf", CERTIFICATE), ("damaged-encryption.pdf", DAMAGED)]:
        for files, passwords in [([("plain.pdf", make_pdf(1)), (name, locked(name))], ["", "anything"]),
                                 ([(name, locked(name))], [])][:1 if route == "/api/merge" else 2]:
            before = server.out_files()
            r = run(server, route, files, passwords)
            assert (r.status, r.json()["error"]) == (400, message), (route, r.body)
            assert server.out_files() == before
    assert server.alive()


@pytest.mark.parametrize("field,message", [
    ("user-pw", "couldn't read the passwords: send a JSON array of strings, one for each file in order"),
    ('{"a.pdf": "user-pw"}', "couldn't read the passwords: send a JSON array of strings, one for each file in order"),
    ('["user-pw", 7]', "couldn't read the passwords: send a JSON array of strings, one for each file in order"),
    ('["user-pw", "", ""]', "3 passwords were sent for 2 files"),
])
def test_a_malformed_passwords_field_is_refused(server, field, message):
    files = [("a.pdf", locked("aes-256.pdf")), ("b.pdf", make_pdf(1))]
    r = server.upload("/api/rotate", files, {"passwords": field})
    assert (r.status, r.json()["error"]) == (400, message)


class Watch(threading.Thread):
    """Looks through every file and folder name under `root`, and every
    file's bytes, over and over until stopped: work folders come and go
    within a request."""

    def __init__(self, root, needles):
        super().__init__(daemon=True)
        self.root, self.needles, self.found, self.rounds = root, needles, set(), 0
        self.stopping = threading.Event()

    def look(self):
        for dirpath, dirnames, filenames in os.walk(self.root):
            for n in dirnames + filenames:
                path = os.path.join(dirpath, n)
                try:
                    data = path.encode()
                    if n in filenames:
                        with open(path, "rb") as f:
                            data += f.read()
                except OSError:
                    continue  # gone meanwhile
                self.found.update(k for k in self.needles if k in data)

    def run(self):
        while not self.stopping.is_set():
            self.look()
            self.rounds += 1

    def stop(self):
        self.stopping.set()
        self.join()
        self.look()


def test_passwords_are_seen_nowhere(tmp_path):
    marker = "pw" + uuid.uuid4().hex
    user, owner, wrong = marker + "-user-é", marker + "-owner", marker + "-wrong"
    src = tmp_path / "m.pdf"
    (tmp_path / "base.pdf").write_bytes(make_pdf(2))
    assert qpdf("--encrypt", user, owner, "256", "--", str(tmp_path / "base.pdf"), str(src)).returncode == 0
    needles = [s.encode() for s in (marker, user, owner, wrong)]
    s = Server(os.environ["PAGEVANE_TESTSERVER"])
    watch = Watch(s.root, needles)
    watch.start()
    replies = []
    try:
        files = [("m.pdf", str(src)), ("n.pdf", str(src))]
        for route in ROUTES:
            for passwords in ([user, owner], [wrong, user], ["", ""], [user, marker], "[" + marker):
                fields = {"passwords": passwords if isinstance(passwords, str) else json.dumps(passwords),
                          "userPassword": marker + "-new", "ownerPassword": marker + "-new-owner"}
                if route == "/api/split":
                    fields.update(mode="range", pages="1")
                replies.append(s.upload(route, files, fields))
        replies.append(s.upload("/api/images-to-pdf", [("a.png", make_png())], {"passwords": json.dumps([user])}))
        assert [r.status for r in replies] == ([200, 400, 400, 400, 400] * len(ROUTES)) + [200]
    finally:
        watch.stop()
        s.proc.kill()
        s.proc.wait()
        output = s.proc.stdout.read() + s.proc.stderr.read()
        s.stop()
    assert watch.rounds > 0
    assert watch.found == set(), "a password was written under the server's folders"
    for r in replies:
        assert not any(k in r.body for k in needles), r.body
    assert not any(k in output for k in needles)
