// Reading scanned pages from the page: PDF to Text fills a scanned page's
// place with what the OCR read, and Make Searchable runs with its progress in
// pages read and saves a file whose text pdftotext finds. The scans are
// drawn here: known words on a 300-dpi picture, wrapped in a PDF. Pages the
// server can't read from the file are drawn by the page and read from that.
// Images to PDF makes its pages searchable when asked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { openPage, chooseTool, fixtureFile, run, sentForms, screenshot, useSession } from "./harness.mjs";
import { makePdf } from "./pdfgen.mjs";

let srv, browser, fixture;
useSession((s) => ({ srv, browser, fixture } = s));

const LINES = ["The quick brown fox jumps", "over the lazy dog near the river", "Invoice number 4711 paid in full"];

// A letter page of the lines above as a 300-dpi JPEG, drawn by the browser.
async function scanPage(page, lines = LINES) {
  const b64 = await page.evaluate((lines) => {
    const c = document.createElement("canvas");
    c.width = 2550;
    c.height = 3300;
    const g = c.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = "#000";
    g.font = "70px sans-serif";
    lines.forEach((l, i) => g.fillText(l, 300, 500 + i * 130));
    return c.toDataURL("image/jpeg", 0.9).split(",")[1];
  }, lines);
  return { scan: { jpeg: Buffer.from(b64, "base64"), width: 2550, height: 3300 } };
}

// Every status the run shows, as it shows it, kept in window.__statuses.
function watchStatuses(page) {
  return page.evaluate(() => {
    window.__statuses = [];
    new MutationObserver(() => window.__statuses.push(document.querySelector("#status").textContent))
      .observe(document.querySelector("#status"), { childList: true, characterData: true, subtree: true });
  });
}

const words = (text) => text.toLowerCase().split(/\W+/).filter(Boolean);

function hasAllWords(text) {
  const got = new Set(words(text));
  return words(LINES.join(" ")).filter((w) => !got.has(w));
}

test("PDF to Text reads a scanned page by OCR in its place, between the page breaks", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "pdf2txt");
  assert.equal(await page.isChecked("#opt-ocr"), true);
  await page.waitForSelector("#options .field-langs .set input");
  assert.equal(await page.textContent("#opt-languages"), "English");
  const doc = fixture("mixed.pdf", makePdf([{ text: ["Typed page"] }, await scanPage(page), {}]));
  await page.setInputFiles("#picker", doc);
  const r = await run(page);
  assert.match(r.note, /^1 text file\(s\) created · 1 page read by OCR\. Saved in /);
  const text = fs.readFileSync(path.join(srv.out, r.listed[0]), "utf8");
  const [head, scanned, tail] = text.split(/----- Page \d -----\r\n/).slice(1);
  assert.equal(head, "Typed page\r\n\r\n");
  assert.deepEqual(hasAllWords(scanned), [], scanned);
  assert.doesNotMatch(scanned, /[^\r]\n/, "CR LF line ends");
  // The blank page is not sent to the OCR.
  assert.equal(tail, "");
  const ocr = (await sentForms(page)).filter((f) => f.url === "/api/ocr/text");
  assert.deepEqual(ocr.map((f) => f.entries), [[["image", "page.png"], ["languages", "eng"]]]);
  await page.context().close();
});

test("PDF to Text: cancelling while pages are read saves nothing", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "pdf2txt");
  const scan = await scanPage(page);
  const doc = fixture("long scan.pdf", makePdf(Array.from({ length: 6 }, () => scan)));
  await page.setInputFiles("#picker", doc);
  const before = srv.outFiles();
  await page.click("#goBtn");
  await page.waitForFunction(() => /by OCR/.test(document.querySelector("#status").textContent));
  await page.click("#goBtn");
  await page.waitForFunction(() => document.querySelector("#status").textContent === "Cancelled.");
  assert.deepEqual(srv.outFiles(), before);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("Make Searchable from the page: languages, pages read while it runs, a searchable file", async () => {
  // A second language in the user's folder: the English model under another code.
  const first = await openPage(browser, srv);
  const { folder: langs } = await first.evaluate(async () =>
    (await fetch("/api/ocr/languages", { headers: { "X-Token": new URLSearchParams(location.search).get("t") } })).json());
  await first.context().close();
  assert.ok(fs.statSync(langs).isDirectory(), "the folder the page names is there to be shown");
  fs.copyFileSync("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", path.join(langs, "deu.traineddata"));
  for (const [width, height, name] of [[1180, 780, "ocr-form"], [600, 900, "ocr-form-narrow"]]) {
    const page = await openPage(browser, srv, { width, height });
    await chooseTool(page, "ocr");
    await page.waitForSelector("#options .field-langs .set input");
    await screenshot(page, name);
    await page.context().close();
  }

  const page = await openPage(browser, srv);
  await chooseTool(page, "ocr");
  await page.waitForSelector("#options .field-langs .set input");
  assert.match(await page.textContent("#opt-languages-h"), /\.traineddata file in .*languages/);
  await page.check('#options .field-langs input[data-v="deu"]');
  assert.equal(await page.textContent("#opt-languages"), "English + German");
  // The last language can't be unticked.
  await page.uncheck('#options .field-langs input[data-v="eng"]');
  assert.equal(await page.textContent("#opt-languages"), "German");
  await page.click('#options .field-langs input[data-v="deu"]');
  assert.equal(await page.isChecked('#options .field-langs input[data-v="deu"]'), true);
  assert.match(await page.textContent("#opt-languages-h"), /^Keep one language at least\./);
  await page.check('#options .field-langs input[data-v="eng"]');
  assert.equal(await page.textContent("#opt-languages"), "German + English");
  assert.doesNotMatch(await page.textContent("#opt-languages-h"), /Keep one/);

  const scan = await scanPage(page);
  const doc = fixture("letters.pdf", makePdf([...Array.from({ length: 6 }, () => scan), { text: ["Typed page"] }]));
  await page.setInputFiles("#picker", doc);
  await watchStatuses(page);
  await page.click("#goBtn");
  await page.waitForFunction(() => / of 6 pages read…$/.test(document.querySelector("#status").textContent), null, { timeout: 120000 });
  await screenshot(page, "ocr-running");
  const r = await run(page, { button: null });
  assert.equal(r.title, "Conversion complete", r.note);
  assert.match(r.note, /^6 pages read · 1 page already had text/);
  const statuses = await page.evaluate(() => window.__statuses);
  const counts = statuses.map((s) => /^(\d) of 6 pages read…$/.exec(s)).filter(Boolean).map((m) => Number(m[1]));
  assert.ok(counts.length > 0, statuses.join(" | "));
  assert.deepEqual(counts, [...counts].sort(), "the count only goes up");
  const [form] = (await sentForms(page)).filter((f) => f.url === "/api/ocr");
  assert.deepEqual(form.entries.filter(([k]) => k !== "files"), [["languages", "deu+eng"], ["upright", "false"], ["progress", "<id>"]]);
  const out = path.join(srv.out, r.listed[0]);
  assert.equal(r.listed[0], "letters - searchable.pdf");
  const text = execFileSync("pdftotext", ["-f", "3", "-l", "3", out, "-"], { encoding: "utf8" });
  assert.deepEqual(hasAllWords(text), [], text);
  await page.context().close();
});

test("Images to PDF with Make text searchable: the languages come with the box, the PDF's text is found", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "img2pdf");
  assert.equal(await page.locator("#opt-languages").count(), 0);
  await page.check("#opt-ocr");
  await page.waitForSelector("#options .field-langs .set input");
  assert.equal(await page.evaluate(() => document.activeElement.id), "opt-ocr", "the box keeps the keyboard");
  await page.setInputFiles("#picker", fixtureFile("ocr", "page.png"));
  const r = await run(page);
  assert.equal(r.title, "Conversion complete", r.note);
  const text = execFileSync("pdftotext", [path.join(srv.out, r.listed[0]), "-"], { encoding: "utf8" });
  const got = new Set(words(text));
  assert.deepEqual(["many", "pages", "follow", "here"].filter((w) => !got.has(w)), [], text);
  await page.context().close();
});

// Pages the server can't read from the file (text drawn as shapes, a JBIG2
// picture, shapes under /Rotate 90, 180 and 270 in crop boxes off the origin)
// among a scan, typed text and a blank page; the words each drawn page shows
// and where they stand on it.
const DRAWN = fixtureFile("ocr", "drawn.pdf");
const TRUTH = JSON.parse(fs.readFileSync(fixtureFile("ocr", "truth.json"), "utf8"))["drawn.pdf"];

// [text, [xMin, yMin, xMax, yMax]] of each word pdftotext finds on a page.
function wordBoxes(file, p) {
  const html = execFileSync("pdftotext", ["-bbox", "-f", String(p), "-l", String(p), file, "-"], { encoding: "utf8" });
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
    .map((m) => [m[5], m.slice(1, 5).map(Number)]);
}

test("Make Searchable draws the pages the server can't read itself: their words are found where they show, in a locked file too", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "ocr");
  await page.setInputFiles("#picker", DRAWN);
  await watchStatuses(page);
  const r = await run(page);
  assert.equal(r.title, "Conversion complete", r.note);
  assert.match(r.note, /^6 pages read · 1 page already had text; 1 page has no text or picture to read\./);
  const statuses = await page.evaluate(() => window.__statuses);
  const drawing = statuses.filter((s) => s.startsWith("Drawing"));
  assert.deepEqual([...new Set(drawing)], [1, 2, 3, 4, 5].map((k) => `Drawing page ${k} of 5…`), statuses.join(" | "));
  const forms = await sentForms(page);
  assert.deepEqual(forms.map((f) => f.url), ["/api/ocr/plan", "/api/ocr"]);
  assert.deepEqual(forms[0].entries, [["files", "drawn.pdf"]]);
  assert.deepEqual(forms[1].entries.filter(([k]) => k === "files" || k === "drawn"),
    [["files", "drawn.pdf"], ...[2, 3, 6, 7, 8].map((p) => ["drawn", `0-${p}.png`])]);
  // Every known word is in the result, over the word as the page shows it.
  const out = path.join(srv.out, r.listed[0]);
  for (const { page: p, words: known } of TRUTH) {
    const found = wordBoxes(out, p);
    for (const w of known) {
      const near = found.some(([t, b]) => t === w.text && b.every((v, i) => Math.abs(v - w.box[i]) <= 4));
      assert.ok(near, `page ${p}: ${w.text} ${w.box} not in ${JSON.stringify(found)}`);
    }
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();

  // A locked copy: the plan and the drawing both open it with the password typed on its row.
  const locked = fixture("Locked.pdf", execFileSync("qpdf", ["--encrypt", "sesame", "owner-pw", "256", "--", DRAWN, "-"]));
  const again = await openPage(browser, srv);
  await chooseTool(again, "ocr");
  await again.setInputFiles("#picker", locked);
  await again.fill("#pw-0", "sesame");
  const r2 = await run(again);
  assert.match(r2.note, /^6 pages read · 1 page already had text; 1 page has no text or picture to read\./);
  const [plan, form] = await sentForms(again);
  assert.deepEqual(plan.entries, [["files", "Locked.pdf"], ["passwords", '["sesame"]']]);
  assert.equal(form.entries.filter(([k]) => k === "drawn").length, 5);
  await again.context().close();
});

test("Make Searchable: pages not drawn in time are left out; Cancel while pages are drawn sends no run and saves nothing", async () => {
  const slow = await openPage(browser, srv);
  await chooseTool(slow, "ocr");
  // No page draws within a millisecond: the run goes on without drawings and the server counts those pages unread.
  await slow.evaluate(async () => { (await import("/js/pdfdoc.js")).LIMITS.page = 1; });
  await slow.setInputFiles("#picker", DRAWN);
  await watchStatuses(slow);
  const r = await run(slow);
  assert.equal(r.title, "Conversion complete", r.note);
  assert.match(r.note, /^1 page read · 1 page already had text; 5 pages have no text or picture to read; JBIG2 pictures weren't read \(page 3\)/);
  assert.ok((await slow.evaluate(() => window.__statuses)).includes("Drawing page 5 of 5…"));
  const [, form] = await sentForms(slow);
  assert.deepEqual(form.entries.filter(([k]) => k === "drawn"), []);
  assert.deepEqual(slow.errors, []);
  await slow.context().close();

  const page = await openPage(browser, srv);
  await chooseTool(page, "ocr");
  // Four copies: twenty pages to draw, time enough to cancel.
  const many = fixture("four times.pdf", execFileSync("qpdf", ["--empty", "--pages", DRAWN, DRAWN, DRAWN, DRAWN, "--", "-"]));
  await page.setInputFiles("#picker", many);
  const before = srv.outFiles();
  await page.click("#goBtn");
  await page.waitForFunction(() => /^Drawing page \d+ of 20…$/.test(document.querySelector("#status").textContent), null, { timeout: 60000 });
  assert.equal(await page.isVisible("#progress"), true);
  await screenshot(page, "ocr-drawing");
  await page.click("#goBtn");
  await page.waitForFunction(() => document.querySelector("#status").textContent === "Cancelled.");
  assert.deepEqual((await sentForms(page)).map((f) => f.url), ["/api/ocr/plan"]);
  assert.deepEqual(srv.outFiles(), before);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
