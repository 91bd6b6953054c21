#!/usr/bin/env python3
"""One naming rule for the sources under src/: files snake_case; types
UpperCamelCase; functions lowerCamelCase; constants kUpperCamelCase. The
API's record names (job, jobFile, result, publisher) keep their documented
form, and names we mirror from other makers' interfaces keep theirs."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SRC = os.path.join(ROOT, "src")

# Named as the API documents them.
RECORDS = {"job", "jobFile", "result", "publisher"}
# `return ok;`: success reads as a word, as std::nullopt does.
WORDS = {"ok"}
# Files that mirror another maker's interface, names and all.
FOREIGN_FILES = {"platform/webview2.h"}
# Methods that override another maker's interface.
FOREIGN_METHODS = {"QueryInterface", "AddRef", "Release", "Invoke", "GetTypeInfoCount", "GetTypeInfo",
                   "GetIDsOfNames"}

FILE = re.compile(r"^[a-z0-9]+(_[a-z0-9]+)*\.(cpp|h)$")
UPPER = re.compile(r"^[A-Z][A-Za-z0-9]*$")
LOWER = re.compile(r"^[a-z][A-Za-z0-9]*$")
CONST = re.compile(r"^k[A-Z][A-Za-z0-9]*$")

TYPE_DEF = re.compile(r"^\s*(?:template\s*<[^>]*>\s*)?(?:struct|class|enum class|enum)\s+(\w+)\s*(?:final\s*)?(?:[:{]|$)")
ALIAS = re.compile(r"^\s*using\s+(\w+)\s*=")
# A function defined at the start of a line: a return type, then the name.
FUNC_DEF = re.compile(r"^(?:static\s+|inline\s+|constexpr\s+|\[\[\w+\]\]\s+)*[\w:<>,*& ]*?[\w>*&]\s+[*&]?((?:\w+::)*~?\w+)\s*\([^;]*$")
CONST_DEF = re.compile(r"^\s*(?:inline\s+)?constexpr\s+[\w:<>, ]+?\s+(\w+)\s*[{=]")


def check(path, rel):
    bad = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for n, line in enumerate(lines, 1):
        code = line.split("//", 1)[0]
        for regex, kind in ((TYPE_DEF, "type"), (ALIAS, "type")):
            m = regex.match(code)
            if m and not (UPPER.match(m.group(1)) or m.group(1) in RECORDS):
                bad.append(f"src/{rel}:{n}: type {m.group(1)} is not UpperCamelCase")
        m = CONST_DEF.match(code)
        if m and m.group(1) not in WORDS and not (CONST.match(m.group(1)) or LOWER.match(m.group(1)) and "(" in code):
            bad.append(f"src/{rel}:{n}: constant {m.group(1)} is not kUpperCamelCase")
        m = FUNC_DEF.match(code)
        if m and not code.startswith((" ", "\t", "#", "return", "else", "case", "using", "namespace")):
            parts = m.group(1).split("::")
            name = parts[-1]
            if name.startswith("~") or (len(parts) > 1 and parts[-2] == name) or name.startswith("operator"):
                continue
            if name in FOREIGN_METHODS or name == "main" or name.startswith(("TEST", "LLVM")):
                continue
            if not LOWER.match(name):
                bad.append(f"src/{rel}:{n}: function {m.group(1)} is not lowerCamelCase")
    return bad


def main():
    bad = []
    for dirpath, _, files in os.walk(SRC):
        for name in sorted(files):
            rel = os.path.relpath(os.path.join(dirpath, name), SRC).replace(os.sep, "/")
            if not FILE.match(name):
                bad.append(f"src/{rel}: file name is not snake_case")
            if rel in FOREIGN_FILES or not name.endswith((".cpp", ".h")):
                continue
            bad += check(os.path.join(dirpath, name), rel)
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
