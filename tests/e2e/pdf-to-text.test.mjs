// PDF to Text through the real page and the real output jobs: the saved
// file's exact bytes, page markers, scans without a text layer, CJK text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { openPage, chooseTool, run, closePopup, fixtureFile, useSession } from "./harness.mjs";
import { makePdf } from "./pdfgen.mjs";

let srv, browser, dir, fixture;
useSession((s) => ({ srv, browser, dir, fixture } = s));

async function fresh() {
  const page = await openPage(browser, srv);
  await chooseTool(page, "pdf2txt");
  return page;
}

const saved = (r) => fs.readFileSync(path.join(srv.out, r.listed[0]), "utf8");

test("the text file: byte-order mark, CR LF, page markers on and off", async (t) => {
  const page = await fresh();
  const doc = fixture("notes.v2.pdf", makePdf([{ text: ["First line", "Second line"] }, { text: ["Page two"] }, {}]));
  const cases = [
    [true, "\uFEFF----- Page 1 -----\r\nFirst line\r\nSecond line\r\n\r\n----- Page 2 -----\r\nPage two\r\n\r\n----- Page 3 -----\r\n"],
    [false, "\uFEFFFirst line\r\nSecond line\r\n\r\nPage two\r\n\r\n"],
  ];
  for (const [breaks, want] of cases) {
    if (!breaks) await page.uncheck("#opt-breaks");
    await page.setInputFiles("#picker", doc);
    const r = await run(page);
    assert.match(r.note, /^1 text file\(s\) created\. Saved in /);
    assert.equal(r.listed[0].replace(/ \(\d+\)/, ""), "notes.v2.txt");
    assert.equal(saved(r), want, `breaks ${breaks}`);
    await closePopup(page);
    await page.click("#clearBtn");
  }
  await page.context().close();
});

test("with OCR off, a scanned PDF saves only the markers and is reported as having no text layer", async (t) => {
  const page = await fresh();
  await page.uncheck("#opt-ocr");
  assert.equal(await page.locator("#opt-languages").count(), 0, "no languages without OCR");
  const scan = fixture("scan.pdf", makePdf([{ image: true }, { image: true }]));
  const text = fixture("text.pdf", makePdf([{ text: ["Words"] }]));
  await page.setInputFiles("#picker", [scan, text]);
  const r = await run(page);
  assert.match(r.note, /^1 file\(s\) had no text layer — they may be scanned images\. Saved in /);
  assert.deepEqual(r.listed, ["scan.txt", "text.txt"]);
  assert.equal(saved(r), "\uFEFF----- Page 1 -----\r\n\r\n\r\n----- Page 2 -----\r\n");
  await page.context().close();
});

test("Japanese text comes out, from a non-embedded font and from a real document", async (t) => {
  const page = await fresh();
  await page.uncheck("#opt-breaks");
  const jp = fixture("jp.pdf", makePdf([{ cjk: "日本語のテキスト" }]));
  await page.setInputFiles("#picker", [jp, fixtureFile("pdf", "vertical.pdf"), fixtureFile("pdf", "tracemonkey.pdf")]);
  const r = await run(page);
  assert.deepEqual(r.listed, ["jp.txt", "vertical.txt", "tracemonkey.txt"]);
  const [a, b, c] = r.listed.map((n) => fs.readFileSync(path.join(srv.out, n), "utf8"));
  assert.equal(a, "\uFEFF日本語のテキスト");
  assert.match(b, /[\u3040-\u30ff\u4e00-\u9fff]{3}/, "kana or kanji in the vertical document");
  assert.ok(c.includes("Trace-based Just-in-Time Type Specialization"), "English text of the paper");
  assert.doesNotMatch(c, /[^\r]\n/, "every line ends in CR LF");
  assert.doesNotMatch(c, /(\r\n){3}/, "at most one empty line in a row");
  await page.context().close();
});

test("right-to-left lines come out in reading order, as pdftotext gives them", async () => {
  const page = await fresh();
  await page.uncheck("#opt-breaks");
  const file = fixtureFile("pdf", "ArabicCIDTrueType.pdf");
  await page.setInputFiles("#picker", file);
  const r = await run(page);
  // The two readers map a few ligature glyphs to different letters, so words
  // are matched by their letters after compatibility normalisation.
  const words = (text) => text.normalize("NFKC").replace(/[\u200e\u200f\u202a-\u202e\ufeff]/g, "").split(/\s+/).filter(Boolean);
  const ours = words(saved(r));
  const theirs = words(execFileSync("pdftotext", ["-enc", "UTF-8", file, "-"], { encoding: "utf8" }));
  assert.equal(ours.length, theirs.length, `${ours.join(" ")}\n${theirs.join(" ")}`);
  const alike = (a, b) => [...a].filter((ch) => b.includes(ch)).length >= Math.min(a.length, b.length) * 0.6;
  const apart = ours.filter((w, i) => !alike(w, theirs[i]));
  assert.deepEqual(apart, [], `${ours.join(" ")}\n${theirs.join(" ")}`);
  await page.context().close();
});
