"""Every file under tests/fixtures is listed in its SOURCES.tsv with where it
came from and under which licence, and every listed file is there."""
import csv
import os

from conftest import FIXTURES


def test_every_fixture_has_an_origin_and_a_licence():
    with open(os.path.join(FIXTURES, "SOURCES.tsv"), newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    present = sorted(os.path.relpath(os.path.join(d, n), FIXTURES)
                     for d, _, names in os.walk(FIXTURES) for n in names if n != "SOURCES.tsv")
    assert sorted(r["path"] for r in rows) == present
    assert [r["path"] for r in rows if not (r["origin"].strip() and r["licence"].strip())] == []
