// The page's words for sizes, folders and counts, and how a server reply
// becomes a value or the message the user sees.
import { test } from "node:test";
import assert from "node:assert/strict";
import { baseOfPath, countText, dirShown, esc, extOf, fmtSize, savedIn, shortDir, stem } from "../../ui/js/format.js";
import { STOPPED, replyValue } from "../../ui/js/reply.js";
import { readTable } from "./tables.mjs";

test("sizes read as the server writes them", () => {
  for (const [bytes, text] of readTable("size-cases.tsv")) assert.equal(fmtSize(Number(bytes)), text, bytes);
});

test("folders read with their own separator, shortened to their last two names", () => {
  const cases = [
    ["C:\\Users\\ann\\Documents\\Pagevane", "Documents\\Pagevane", "…\\Documents\\Pagevane"],
    ["/home/ann/Documents/Pagevane", "Documents/Pagevane", "…/Documents/Pagevane"],
    ["/home/ann/", "/home/ann/", "/home/ann/"],
    ["C:\\out", "C:\\out", "C:\\out"],
    ["Pagevane", "Pagevane", "Pagevane"],
    ["\\\\server\\share\\scans\\2024", "scans\\2024", "…\\scans\\2024"],
  ];
  for (const [p, short, shown] of cases) assert.deepEqual([shortDir(p), dirShown(p)], [short, shown], p);
  assert.equal(baseOfPath("C:\\out\\a b.pdf"), "a b.pdf");
  assert.equal(baseOfPath("/out/x/a.png"), "a.png");
});

test("names, counts and markup", () => {
  assert.deepEqual([extOf("a.tar.gz"), extOf("README"), stem("a.tar.gz"), stem("README")], ["gz", "README", "a.tar", "README"]);
  assert.equal(countText("", 3, 1), "1 page");
  assert.equal(countText("  ", 0, 12), "All 12 pages");
  assert.equal(countText("2-4", 3, 10), "3 of 10 pages");
  assert.equal(countText("1", 1, 1), "1 of 1 page");
  assert.equal(esc(`<a href="x">&</a>`), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
});

test("a reply is its JSON object, or the server's message, or that the converter stopped", () => {
  const cases = [
    [200, "OK", '{"files":["a.pdf"],"dir":"/out"}', { files: ["a.pdf"], dir: "/out" }],
    [200, "OK", '{"error":"\\"a.pdf\\" is damaged"}', new Error('"a.pdf" is damaged')],
    [400, "Bad Request", '{"error":"no files"}', new Error("no files")],
    [500, "Internal Server Error", "{}", new Error("Internal Server Error")],
    [502, "", "{}", new Error(STOPPED)],
    [403, "Forbidden", "forbidden", new Error(STOPPED)],
    [200, "OK", "", new Error(STOPPED)],
    [200, "OK", "null", new Error(STOPPED)],
    [200, "OK", "42", new Error(STOPPED)],
    [200, "OK", '{"files":', new Error(STOPPED)],
    [0, "", "", new Error(STOPPED)],
  ];
  for (const [status, statusText, text, want] of cases) {
    let got;
    try {
      got = replyValue(status, statusText, text);
    } catch (e) {
      got = e;
    }
    assert.deepEqual(got, want, `${status} ${text}`);
  }
});

test("the popup names the folder, or how many folders and where", () => {
  assert.equal(savedIn(["/home/a/Pagevane/x - images/x - page 1.png"], "/home/a/Pagevane/x - images"), "Saved in Pagevane/x - images");
  assert.equal(savedIn([], "/home/a/Pagevane"), "Saved in a/Pagevane");
  const three = ["A", "B", "C"].map((n) => `C:\\Users\\a\\Pagevane\\${n} - split\\${n} - page 1.pdf`);
  assert.equal(savedIn(three, "C:\\Users\\a\\Pagevane"), "Saved in 3 folders in Pagevane");
  assert.equal(savedIn(["/x/one/a.png", "/y/two/b.png"], "/x"), "Saved in /x/one, /y/two");
});
