"""Make Searchable, the reading routes and Images to PDF's text layer through
the real server, over the scans of tests/fixtures/ocr (make_ocr_fixtures.py):
the words come back as text, lie over the words of the picture, and the
page's own streams stay as they were."""
import base64
import json
import os
import re
import struct
import subprocess
import tempfile
import uuid
import zlib
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import WINE, Server, fixture_file, server  # noqa: F401

with open(fixture_file("ocr", "truth.json")) as f:
    TRUTH = json.load(f)


def ocr(server, name, fields=None):
    return server.upload("/api/ocr", [(name, fixture_file("ocr", name))], fields or {})


def text_of(path, page=None):
    args = ["pdftotext", "-layout"] + (["-f", str(page), "-l", str(page)] if page else []) + [path, "-"]
    return subprocess.run(args, capture_output=True, check=True).stdout.decode()


def bbox_words(path, page):
    """(text, [xMin, yMin, xMax, yMax]) of each word pdftotext finds on a page."""
    html = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), path, "-"],
                          capture_output=True, check=True).stdout.decode()
    return [(m.group(5), [float(m.group(i)) for i in range(1, 5)])
            for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>',
                                 html)]


def raw_streams(path):
    """Each page's content streams and images as their raw (still encoded) bytes."""
    j = json.loads(subprocess.run(["qpdf", "--json=2", "--json-stream-data=inline", "--decode-level=none", path],
                                  capture_output=True, check=True).stdout)
    objs = j["qpdf"][1]

    def data(ref):
        return base64.b64decode(objs["obj:" + ref]["stream"]["data"])
    return [([data(c) for c in p["contents"]], [data(i["object"]) for i in p["images"]]) for p in j["pages"]]


# name, the note, the pages read (the words on them are checked)
CASES = [
    ("clean.pdf", "1 page read"),
    ("skewed.pdf", "1 page read"),
    ("fax.pdf", "1 page read"),
    ("sideways.pdf", "1 page read"),
    ("scaled.pdf", "1 page read"),
    ("collage.pdf", "1 page read"),
    ("withtext.pdf", "1 page read \u00b7 1 page already had text"),
]


def check_words(out, name, lost=0):
    """The known words of a fixture are in the result's text, each over its box where the truth has one."""
    for page in TRUTH[name]:
        found = text_of(out, page["page"]).lower()
        missing = [w["text"] for w in page["words"] if w["text"].lower() not in found]
        assert len(missing) <= lost, (page["page"], missing, found)
        boxes = bbox_words(out, page["page"])
        for w in page["words"]:
            if "box" not in w:
                continue
            near = [b for t, b in boxes if t == w["text"] and all(abs(a - e) <= 4 for a, e in zip(b, w["box"]))]
            assert near, (page["page"], w, [b for t, b in boxes if t == w["text"]])


def check_untouched(src, out, typed=()):
    """The pages' own content and pictures, byte for byte, the layer after them; typed pages not touched at all."""
    before, after = raw_streams(src), raw_streams(out)
    assert len(before) == len(after)
    for (contents, images), (contents2, images2) in zip(before, after):
        assert images2 == images
        joined = b"\x00".join(contents)
        assert joined in b"\x00".join(contents2)
    for page in typed:
        assert after[page - 1][0] == before[page - 1][0]


@pytest.mark.parametrize("name,note", CASES)
def test_scans_become_searchable_where_their_words_are(server, name, note):
    r = ocr(server, name)
    assert r.status == 200, r.body
    reply = r.json()
    assert reply["note"] == note
    out = reply["files"][0]
    assert os.path.basename(out) == name[:-4] + " - searchable.pdf"
    # The skewed, noisy JPEG may lose a word; clean pictures none.
    check_words(out, name, lost=1 if name == "skewed.pdf" else 0)
    check_untouched(fixture_file("ocr", name), out, typed=(1,) if name == "withtext.pdf" else ())


def test_plan_lists_the_pages_the_file_cant_give(server, tmp_path):
    # drawn.pdf: a scan, text drawn as shapes, a JBIG2 picture, typed text, a blank page, shapes under
    # /Rotate 90, 180 and 270.
    files = [(n, fixture_file("ocr", n)) for n in ("drawn.pdf", "clean.pdf", "withtext.pdf", "collage.pdf")]
    r = server.upload("/api/ocr/plan", files)
    assert r.status == 200, r.body
    assert r.json() == {"pages": [[2, 3, 6, 7, 8], [], [], []]}
    # The same intake as Make Searchable: a locked file needs its password.
    locked = tmp_path / "Locked.pdf"
    subprocess.run(["qpdf", "--encrypt", "sesame", "owner-pw", "256", "--", fixture_file("ocr", "drawn.pdf"),
                    str(locked)], check=True)
    r = server.upload("/api/ocr/plan", [("Locked.pdf", str(locked))])
    assert r.status == 400, r.body
    assert '"Locked.pdf"' in r.json()["error"]
    r = server.upload("/api/ocr/plan", [("Locked.pdf", str(locked))], {"passwords": json.dumps(["sesame"])})
    assert r.status == 200, r.body
    assert r.json() == {"pages": [[2, 3, 6, 7, 8]]}


def drawing(path, page, folder):
    """A page as a viewer shows it (crop box, /Rotate), drawn by a real renderer at 300 dpi."""
    out = os.path.join(str(folder), f"page{page}")
    subprocess.run(["pdftoppm", "-r", "300", "-png", "-cropbox", "-singlefile", "-f", str(page), "-l", str(page), path, out],
                   check=True)
    return out + ".png"


DRAWN = fixture_file("ocr", "drawn.pdf")


# pages drawn, the note
@pytest.mark.parametrize("pages,note", [
    ((), "1 page read \u00b7 1 page already had text; 5 pages have no text or picture to read; "
         "JBIG2 pictures weren't read (page 3)"),
    # The typed page's drawing is ignored.
    ((2, 3, 4, 6, 7, 8), "6 pages read \u00b7 1 page already had text; 1 page has no text or picture to read"),
])
def test_drawn_pages_are_read_where_they_show(server, tmp_path, pages, note):
    # Drawings may come before and after the file.
    parts = [("drawn", f"0-{p}.png", drawing(DRAWN, p, tmp_path)) for p in pages]
    r = server.upload("/api/ocr", parts[:1] + [("drawn.pdf", DRAWN)] + parts[1:])
    assert r.status == 200, r.body
    assert r.json()["note"] == note
    out = r.json()["files"][0]
    check_untouched(DRAWN, out, typed=(4,))
    if pages:
        check_words(out, "drawn.pdf")
    else:
        assert text_of(out, 2).strip() == ""


def png_header(width, height):
    """A PNG that is only its header: enough to know its size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) + chunk(b"IEND", b"")


@pytest.mark.parametrize("name,data,error", [
    ("0-2.png", b"not a picture at all", 'the drawing "0-2.png" isn\'t a PNG or JPEG'),
    ("0-2.png", png_header(20000, 20000), 'the drawing "0-2.png" is 20000\u00d720000 pixels, which is too large. '
                                          'The limit is 200 megapixels'),
    ("0-9.png", "page.png", 'the drawing "0-9.png" is of page 9, but the file has 8 pages'),
    ("1-2.png", "page.png", 'the drawing "1-2.png" is of file 1, but 1 file was sent'),
    ("page.png", "page.png", 'the drawing "page.png" isn\'t named as a page'),
])
def test_bad_drawings_save_nothing(server, name, data, error):
    before = server.out_files()
    if data == "page.png":
        data = fixture_file("ocr", "page.png")
    r = server.upload("/api/ocr", [("drawn.pdf", DRAWN), ("drawn", name, data)])
    assert r.status == 400, r.body
    assert error in r.json()["error"]
    assert server.out_files() == before


def test_signed_input_is_read_and_warned_of(server, tmp_path):
    src = fixture_file("ocr", "clean.pdf")
    signed = tmp_path / "Signed.pdf"
    with open(src, "rb") as f:
        data = f.read()
    # The catalog says the file carries signatures.
    raw = tmp_path / "raw.pdf"
    raw.write_bytes(data.replace(b"/Type /Catalog", b"/Type /Catalog /AcroForm << /Fields [] /SigFlags 3 >>"))
    subprocess.run(["qpdf", str(raw), str(signed)], check=False)
    r = server.upload("/api/ocr", [("Signed.pdf", str(signed))])
    assert r.status == 200, r.body
    assert r.json()["note"] == '1 page read \u00b7 "Signed.pdf" was signed: its signature no longer holds'


def test_upright_turns_a_sideways_scan(server, tmp_path):
    # The sideways picture drawn without /Rotate: its text stands on its side.
    src = open(fixture_file("ocr", "sideways.pdf"), "rb").read().replace(b"/Rotate 90", b"          ")
    path = tmp_path / "Lying.pdf"
    path.write_bytes(src)
    r = server.upload("/api/ocr", [("Lying.pdf", str(path))], {"upright": "1"})
    assert r.status == 200, r.body
    assert r.json()["note"] == "1 page read \u00b7 1 page turned upright"
    out = r.json()["files"][0]
    info = subprocess.run(["pdfinfo", out], capture_output=True, check=True).stdout.decode()
    assert re.search(r"Page rot:\s+90", info), info
    assert "Kind regards from Lisbon".lower() in text_of(out).lower()


@pytest.mark.parametrize("name,fields,error", [
    ("clean.pdf", {"languages": "xyz"}, 'the language "xyz" isn\'t installed'),
    ("clean.pdf", {"languages": "eng+../eng"}, 'is no language'),
    ("damaged.pdf", {}, '"damaged.pdf" is damaged'),
    ("huge.pdf", {}, 'couldn\'t make "huge.pdf" searchable: the picture on page 1 is 20000\u00d720000 pixels, '
                     'which is too large to read. The limit is 200 megapixels'),
])
def test_bad_input_saves_nothing(server, name, fields, error):
    before = server.out_files()
    r = ocr(server, name, fields)
    assert r.status == 400, r.body
    assert error in r.json()["error"]
    assert server.out_files() == before


def test_languages_are_listed(server):
    r = server.get("/api/ocr/languages")
    assert r.status == 200, r.body
    j = r.json()
    assert {"code": "eng", "name": "English"} in j["languages"]
    assert all(lang["code"] != "osd" for lang in j["languages"])
    assert j["orientation"] is True
    assert j["folder"].replace("\\", "/").endswith("/languages")


def test_a_language_added_to_the_users_folder_is_used(server):
    folder = server.get("/api/ocr/languages").json()["folder"]
    if WINE and re.match(r"[A-Za-z]:\\", folder):
        # The user's folder under Wine is on the prefix's drive C:.
        prefix = os.environ.get("PAGEVANE_WINE_PREFIX") or os.path.join(os.path.dirname(os.environ["PAGEVANE_BIN"]), "wine")
        folder = os.path.join(prefix, "drive_c", folder[3:].replace("\\", "/"))
    os.makedirs(folder, exist_ok=True)
    shipped = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"
    if not os.path.exists(shipped):
        pytest.skip("no Debian language data to copy")
    mine = os.path.join(folder, "mine.traineddata")
    with open(shipped, "rb") as f, open(mine, "wb") as g:
        g.write(f.read())
    try:
        assert {"code": "mine", "name": "mine"} in server.get("/api/ocr/languages").json()["languages"]
        r = ocr(server, "clean.pdf", {"languages": "mine+eng"})
        assert r.status == 200, r.body
        assert "harbour" in text_of(r.json()["files"][0]).lower()
    finally:
        os.remove(mine)


def post_picture(server, data, languages=None):
    boundary = "pv" + uuid.uuid4().hex
    body = b""
    if languages is not None:
        body += (f'--{boundary}\r\nContent-Disposition: form-data; name="languages"\r\n\r\n{languages}\r\n').encode()
    body += (f'--{boundary}\r\nContent-Disposition: form-data; name="image"; filename="page.png"\r\n'
             f'Content-Type: image/png\r\n\r\n').encode() + data + f"\r\n--{boundary}--\r\n".encode()
    return server.post("/api/ocr/text", body=body, headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})


def test_text_of_a_rendered_page(server):
    with open(fixture_file("ocr", "page.png"), "rb") as f:
        png = f.read()
    r = post_picture(server, png)
    assert r.status == 200, r.body
    assert r.json()["text"] == "Many pages follow here\n"
    for data, langs, error in [(b"not a picture", None, "isn't a PNG or JPEG"),
                               (png[:200], None, "damaged"),
                               (png, "xyz", 'the language "xyz" isn\'t installed')]:
        r = post_picture(server, data, langs)
        assert r.status == 400, r.body
        assert error in r.json()["error"]


def test_images_to_pdf_can_make_the_text_searchable(server):
    r = server.upload("/api/images-to-pdf", [("page.png", fixture_file("ocr", "page.png"))], {"ocr": "1"})
    assert r.status == 200, r.body
    assert r.json()["note"] == "1 image(s) \u2192 1 PDF \u00b7 1 page read"
    assert "many pages follow here" in text_of(r.json()["files"][0]).lower()
    r = server.upload("/api/images-to-pdf", [("page.png", fixture_file("ocr", "page.png"))])
    assert text_of(r.json()["files"][0]).strip() == ""


def test_protected_scan_opens_with_its_password_and_keeps_it(server, tmp_path):
    locked = tmp_path / "Locked.pdf"
    subprocess.run(["qpdf", "--encrypt", "sesame", "owner-pw", "256", "--", fixture_file("ocr", "clean.pdf"),
                    str(locked)], check=True)
    r = server.upload("/api/ocr", [("Locked.pdf", str(locked))])
    assert r.status == 400, r.body
    r = server.upload("/api/ocr", [("Locked.pdf", str(locked))], {"passwords": json.dumps(["sesame"])})
    assert r.status == 200, r.body
    out = r.json()["files"][0]
    assert subprocess.run(["qpdf", "--requires-password", out]).returncode == 0
    text = subprocess.run(["pdftotext", "-upw", "sesame", out, "-"], capture_output=True, check=True).stdout.decode()
    assert "Harbour" in text


def test_time_limit_stops_the_reading_and_saves_nothing(tmp_path):
    many = tmp_path / "Many.pdf"
    clean = fixture_file("ocr", "clean.pdf")
    # Far more pages than any machine reads within the limit: an idle machine read
    # 12 of these in under 1.5 s, even under Wine.
    subprocess.run(["qpdf", "--empty", "--pages"] + [clean] * 300 + ["--", str(many)], check=True)
    s = Server(os.environ["PAGEVANE_TESTSERVER"], env={"PAGEVANE_TEST_CONV_LIMIT_MS": "1000"})
    try:
        r = s.upload("/api/ocr", [("Many.pdf", str(many))])
        assert r.status == 400, r.body
        assert "the conversion took too long and was stopped" in r.json()["error"]
        assert s.out_files() == []
        assert s.work_folders() == []
        assert s.alive()
    finally:
        s.stop()


def test_requests_at_once_share_the_engines_and_each_gets_its_own_words(server):
    # More readers than cores, in two kinds of request: each waits for an
    # engine and gets the words of its own picture.
    png = open(fixture_file("ocr", "page.png"), "rb").read()
    jobs = [lambda: ("clean.pdf", ocr(server, "clean.pdf")),
            lambda: ("fax.pdf", ocr(server, "fax.pdf")),
            lambda: ("sideways.pdf", ocr(server, "sideways.pdf"))] + \
           [lambda: ("page.png", post_picture(server, png))] * 3
    with ThreadPoolExecutor(len(jobs)) as pool:
        replies = list(pool.map(lambda job: job(), jobs))
    for name, r in replies:
        assert r.status == 200, (name, r.body)
        if name == "page.png":
            assert r.json()["text"] == "Many pages follow here\n"
            continue
        found = text_of(r.json()["files"][0]).lower()
        assert all(w["text"].lower() in found for p in TRUTH[name] for w in p["words"]), (name, found)


def test_a_jpeg_with_empty_decode_parameters_is_read(server, tmp_path):
    # Some producers give a JPEG "/DecodeParms [<< >>]", which qpdf won't decode.
    data = open(fixture_file("ocr", "skewed.pdf"), "rb").read()
    odd = tmp_path / "Odd.pdf"
    (tmp_path / "raw.pdf").write_bytes(data.replace(b"/Filter /DCTDecode ", b"/Filter [/DCTDecode] /DecodeParms [<< >>]"))
    subprocess.run(["qpdf", str(tmp_path / "raw.pdf"), str(odd)], check=False)
    r = server.upload("/api/ocr", [("Odd.pdf", str(odd))])
    assert r.status == 200, r.body
    assert "quarterly report" in text_of(r.json()["files"][0]).lower()
