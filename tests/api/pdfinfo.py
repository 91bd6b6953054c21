"""Reads results back with the qpdf program (tests only)."""
import json
import subprocess


def info(path, password=None):
    """qpdf's JSON of a file; `password` opens one that needs it."""
    opens = [f"--password={password}"] if password else []
    out = subprocess.run(["qpdf", *opens, "--json", "--json-key=pages", "--json-key=outlines", "--json-key=qpdf", path],
                         capture_output=True, text=True)
    assert out.returncode in (0, 3), out.stderr
    return json.loads(out.stdout)


def npages(path, password=None):
    return len(info(path, password)["pages"])


def page_objects(path, password=None):
    j = info(path, password)
    objs = j.get("qpdf", [None, {}])[1]
    return [objs["obj:" + p["object"]]["value"] for p in j["pages"]]


def widths(path, password=None):
    return [int(float(p["/MediaBox"][2])) for p in page_objects(path, password)]


def rotations(path):
    return [int(p.get("/Rotate", 0)) for p in page_objects(path)]


def outline(path):
    """[(title, page from 1, [kids...])]"""
    def walk(items):
        return [(o["title"], o["destpageposfrom1"], walk(o["kids"])) for o in items]
    return walk(info(path)["outlines"])


def catalog(path):
    j = json.loads(subprocess.run(["qpdf", "--json", "--json-key=qpdf", path], capture_output=True, text=True).stdout)
    objs = j["qpdf"][1]
    trailer = objs["trailer"]["value"]
    return objs["obj:" + trailer["/Root"]]["value"], objs
