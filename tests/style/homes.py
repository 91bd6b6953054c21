#!/usr/bin/env python3
"""Checks that each header's code sits in the file of its name: every symbol
an object file of src/ exports belongs to something its own header (src/x/y.h
for y.cpp, y_linux.cpp, y_windows.cpp or y_fallback.cpp; y_linux.h for
y_linux.cpp too) declares. Code in
the wrong file hides which floor a call goes to; helpers belong in an
anonymous namespace or are static.

Usage: homes.py SOURCE_DIR OBJECT_FILE...  (each may be a ;-separated list)
"""
import os
import re
import subprocess
import sys

# What the compiler makes of a declaration rather than the code of one.
MADE = ("vtable for ", "VTT for ", "construction vtable", "typeinfo for ", "typeinfo name for ",
        "guard variable for ", "TLS init function for ", "TLS wrapper function for ",
        "non-virtual thunk to ", "virtual thunk to ")


def split_top(name, sep="::"):
    """Splits a demangled name at `sep` outside <>, () and [] (operator< aside)."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(name):
        ch = name[i]
        if ch in "<([":
            depth += 1
        elif ch in ">)]":
            depth -= 1
        elif depth == 0 and name.startswith(sep, i):
            parts.append(name[start:i])
            i += len(sep)
            start = i
            continue
        i += 1
    parts.append(name[start:])
    return parts


def bare(component):
    """A name's component without its template arguments or parameters."""
    for stop in "<([":
        at = component.find(stop)
        if at > 0 and not component.startswith("operator"):
            component = component[:at]
    return component


def namespaces(src):
    names = set()
    for root, _, files in os.walk(src):
        for f in files:
            if f.endswith((".h", ".cpp")):
                with open(os.path.join(root, f), encoding="utf-8") as fh:
                    for m in re.finditer(r"^\s*namespace\s+([\w:]+)\s*\{", fh.read(), re.M):
                        names.update(m.group(1).split("::"))
    return names


def main():
    source_dir = sys.argv[1]
    objects = [o for arg in sys.argv[2:] for o in arg.split(";") if o]
    src = os.path.join(source_dir, "src")
    spaces = namespaces(src)
    bad = []
    owned = {}  # object file -> (source, its headers' text)
    for obj in objects:
        m = re.search(r"/(src/.+\.cpp)\.o(bj)?$", obj.replace("\\", "/"))
        if not m:
            continue  # generated sources (the embedded page)
        cpp = m.group(1)
        own = cpp[:-len(".cpp")]
        stem = re.sub(r"_(linux|windows|fallback)$", "", own)
        text = ""
        for header in dict.fromkeys([own + ".h", stem + ".h"]):
            if os.path.exists(os.path.join(source_dir, header)):
                with open(os.path.join(source_dir, header), encoding="utf-8") as fh:
                    text += fh.read()
        owned[obj] = (cpp, stem + ".h", text)
    out = subprocess.run(["nm", "-A", "-C", "--defined-only", "-g", *owned], check=True,
                         capture_output=True, text=True).stdout
    symbols = 0
    for line in out.splitlines():
        m = re.match(r"(.*?):[0-9a-fA-F]* (\w) (.*)$", line)
        if not m or m.group(1) not in owned or m.group(2) not in "TDBR":
            continue  # weak: inline functions, templates, vtables made where used
        obj, name = m.group(1), m.group(3)
        cpp, header, text = owned[obj]
        symbols += 1
        if name.startswith(MADE) or "{lambda" in name or name in ("main", "WinMain"):
            continue
        parts = [bare(p) for p in split_top(name)]
        parts = [p for p in parts if p not in spaces and p != "(anonymous namespace)"]
        owner = parts[0] if parts else name
        word = re.escape(owner) if owner.startswith("operator") else r"\b" + re.escape(owner) + r"\b"
        if not text or not re.search(word, text):
            bad.append(f"{cpp}: {name.split('(')[0]} is not declared in {header}")
    checked = len(owned)
    if bad:
        print("code outside the file of its header's name:\n  " + "\n  ".join(sorted(set(bad))))
        return 1
    if not symbols:
        print("no exported symbol found: is nm's output what this check reads?")
        return 1
    print(f"the {symbols} exported symbols of {checked} object files belong to their own headers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
