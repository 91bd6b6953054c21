#!/usr/bin/env python3
"""docs/architecture.md stays true: every name it quotes in backticks still
exists (a path as a file, an identifier somewhere in the sources), and its
floors table says what cmake/floors.cmake, by which the build links and the
includes are checked, says."""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOC = os.path.join(ROOT, "docs", "architecture.md")
SOURCES = ["src", "ui", "cmake", "tests", "fuzz", "bench", "scripts", "packaging"]
KEEP = (".cpp", ".h", ".js", ".mjs", ".json", ".cmake", ".py", ".txt", ".tsv", ".html", ".css", ".nsi", ".rc")


def corpus():
    words = set()
    for top in SOURCES + ["CMakeLists.txt", "CMakePresets.json"]:
        path = os.path.join(ROOT, top)
        paths = [path] if os.path.isfile(path) else [
            os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs if f.endswith(KEEP) or "." not in f]
        for p in paths:
            try:
                with open(p, encoding="utf-8", errors="replace") as f:
                    words.update(re.findall(r"\w+", f.read()))
            except OSError:
                pass
    return words


def is_path(name):
    return "/" in name or re.search(r"\.(cpp|h|cmake|md|json|tsv|js|mjs|py)$", name)


def all_files():
    found = []
    for d, dirs, fs in os.walk(ROOT):
        dirs[:] = [x for x in dirs if x not in ("node_modules", "build", ".git")]
        found += [os.path.relpath(os.path.join(d, f), ROOT).replace(os.sep, "/") for f in fs]
    return found


def path_exists(name, files):
    name = name.rstrip("/")
    if name.startswith("build/"):  # made by the build
        return True
    pattern = re.escape(name).replace(r"<os>", "(linux|windows)").replace(r"\*", "[^/]*")
    pattern = re.sub(r"\\<\w+\\>", r"[^/]+", pattern)
    if os.path.isdir(os.path.join(ROOT, name)) or os.path.isdir(os.path.join(ROOT, "src", name)):
        return True
    # A name is found where it stands, under src/, or, without a folder, anywhere.
    regex = re.compile(r"(^|src/|.*/)" + pattern + "$") if "/" not in name else re.compile(r"(src/)?" + pattern + "$")
    return any(regex.match(f) for f in files)


def main():
    with open(DOC, encoding="utf-8") as f:
        text = f.read()
    words = corpus()
    files = all_files()
    bad = []
    for name in sorted(set(re.findall(r"`([^`\n]+)`", text))):
        if name.startswith(("/api/", "http", "pagevane-", ".", "-")) or name.startswith('"'):
            continue
        if is_path(name) and " " not in name and "(" not in name:
            if not path_exists(name, files):
                bad.append(f"architecture.md names `{name}`, which is no file")
            continue
        for ident in re.findall(r"[A-Za-z_]\w{2,}", name):
            if ident not in words:
                bad.append(f"architecture.md names `{name}`: `{ident}` is nowhere in the sources")

    floors = {}
    with open(os.path.join(ROOT, "cmake", "floors.cmake"), encoding="utf-8") as f:
        for m in re.finditer(r"set\(floor_below_(\w+)\s*([^)]*)\)", f.read()):
            floors[m.group(1)] = set(m.group(2).replace('"', "").split())
    table = {}
    for m in re.finditer(r"^\|[^|]*\|\s*`src/(\w+)/`\s*\|[^|]*\|\s*([^|]*)\|\s*$", text, re.M):
        table[m.group(1)] = set() if m.group(2).strip() == "nothing" else {w.strip() for w in m.group(2).split(",")}
    if table != floors:
        for floor in sorted(set(table) | set(floors)):
            if table.get(floor) != floors.get(floor):
                bad.append(f"floor {floor}: the page says {sorted(table.get(floor, []))}, "
                           f"cmake/floors.cmake says {sorted(floors.get(floor, []))}")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
