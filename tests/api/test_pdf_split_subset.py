"""Split parts carry subsets of their embedded fonts: parts stay small and
every page renders exactly as the same page of the original."""
import hashlib
import os
import re
import subprocess

import pytest

from conftest import fixture_file, server  # noqa: F401


def render(pdf, page):
    p = subprocess.run(["pdftoppm", "-r", "45", "-f", str(page), "-l", str(page), pdf],
                       capture_output=True, check=True)
    assert p.stdout
    return hashlib.sha1(p.stdout).hexdigest()


def embedded_fonts(pdf):
    out = subprocess.run(["pdffonts", pdf], capture_output=True, text=True, check=True).stdout
    return [line for line in out.splitlines()[2:] if " yes " in line]


def first_page(name):
    m = re.search(r"page[s]? (\d+)", name)
    return int(m.group(1))


# The book's 774 KB TrueType font on every page (whole, the parts would be
# 475 KB and 523 KB), CID TrueType fonts (Identity-H), and simple TrueType
# fonts with WinAnsi.
@pytest.mark.parametrize("name,fields,most", [
    ("walden-excerpt.pdf", {"mode": "range", "pages": "6-8"}, 120_000),
    ("walden-excerpt.pdf", {"span": "10"}, 300_000),
    ("ArabicCIDTrueType.pdf", {"span": "1"}, None),
    ("centerofwhy-excerpt.pdf", {"span": "2"}, None),
])
def test_parts_render_like_the_original(server, name, fields, most):
    src = fixture_file("pdf", name)
    r = server.upload("/api/split", [(name, src)], fields)
    assert r.status == 200, r.body
    for part in r.json()["files"]:
        if most is not None:
            assert os.path.getsize(part) < most, part
        assert embedded_fonts(part), part
        first = first_page(os.path.basename(part))
        n = int(subprocess.run(["qpdf", "--show-npages", part], capture_output=True, text=True).stdout)
        for k in range(1, n + 1):
            assert render(part, k) == render(src, first + k - 1), f"{part} page {k}"
