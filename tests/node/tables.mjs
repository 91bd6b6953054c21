// The case tables the page's tests share with the server's (tests/fixtures/*.tsv):
// rows after the header, comment lines left out; in a cell, \t, \n and \\
// stand for a tab, a new line and a backslash.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

const unescape = (cell) => cell.replace(/\\(.)/g, (_, c) => (c === "t" ? "\t" : c === "n" ? "\n" : c));

export function readTable(name) {
  return fs.readFileSync(path.join(repo, "tests/fixtures", name), "utf8")
    .split("\n").filter((l) => l && !l.startsWith("#")).slice(1)
    .map((l) => l.split("\t").map(unescape));
}
