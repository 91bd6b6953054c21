// PDF to Images through the real page and the real output jobs: sizes per
// quality, formats, page lists, the zip, long documents, white backgrounds,
// CJK glyphs, oversized pages and the failures that stop a run.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { openPage, dropFiles, run, closePopup, imageSize, pixelStats, fixtureFile, popupText, screenshot, useSession } from "./harness.mjs";
import { makePdf, numberedPdf } from "./pdfgen.mjs";

let srv, browser, dir, fixture;
useSession((s) => ({ srv, browser, dir, fixture } = s));

async function setOptions(page, { format, dpi, pages, zip } = {}) {
  if (format) await page.click(`#options .seg button[data-v="${format}"]`);
  if (dpi) await page.click(`#options .seg button[data-v="${dpi}"]`);
  if (pages !== undefined) await page.fill("#opt-pages", pages);
  if (zip) await page.check("#opt-zip");
}

test("each quality and format gives the image size and type it promises", async (t) => {
  const page = await openPage(browser, srv);
  const letter = fixture("letter.pdf", makePdf([{ w: 612, h: 792, text: ["US Letter"] }]));
  const cases = [
    ["png", "72", 612, 792],
    ["jpeg", "150", 1275, 1650],
    ["png", "300", 2550, 3300],
  ];
  for (const [format, dpi, w, h] of cases) {
    await setOptions(page, { format, dpi });
    await page.setInputFiles("#picker", letter);
    const r = await run(page);
    const ext = format === "jpeg" ? "jpg" : "png";
    assert.equal(r.title, "Conversion complete");
    // One image: saved straight into the output folder, without a sub-folder.
    assert.match(r.note, /^1 image\(s\) created\. Saved in /);
    assert.deepEqual(r.listed, [`letter - page 1.${ext}`]);
    const saved = path.join(srv.out, r.listed[0]);
    assert.deepEqual(imageSize(saved), { type: format, width: w, height: h });
    fs.rmSync(saved);
    await page.click("#popActions button:has-text('Convert more')");
    await page.waitForSelector("#pop", { state: "hidden" });
    assert.equal(await page.locator("#files li").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), "drop");
  }
  await page.context().close();
});

test("page lists: which pages come out, and the lists that hold the run back", async (t) => {
  const page = await openPage(browser, srv);
  const ten = fixture("ten.pdf", numberedPdf(10));
  await setOptions(page, { dpi: "72" });
  const cases = [
    ["3,1,3", [1, 3]],
    ["8-", [8, 9, 10]],
    [" 1 - 3 ", [1, 2, 3]],
    ["even, !4", [2, 6, 8, 10]],
    ["l", [10]],
    ["0-2, 11-12", [1, 2], "pages 11-12 left out of ten.pdf (10 pages)"],
  ];
  for (const [list, want, left] of cases) {
    await page.fill("#opt-pages", list);
    await page.setInputFiles("#picker", ten);
    const r = await run(page);
    const names = want.map((p) => `ten - page ${String(p).padStart(2, "0")}.png`);
    assert.deepEqual(r.listed, names, list);
    const head = `${want.length} image(s) created${left ? ` · ${left}` : ""}. Saved in `;
    assert.equal(r.note.slice(0, head.length), head, list);
    await closePopup(page);
    await page.click("#clearBtn");
  }
  // A list that can't be read, or takes no page, says why under the field and
  // the run can't start.
  await page.setInputFiles("#picker", ten);
  await page.waitForFunction(() => /10 pages/.test(document.querySelector("#opt-pages-h").textContent));
  const held = [
    ["12", "That list takes no page of ten.pdf (10 pages)."],
    ["5-2", "5-2 runs backwards; write 2-5"],
    ["1,,2", 'Couldn\'t read the page list "1,,2". Try something like 1-3, 5'],
    ["-", 'Couldn\'t read the page list "-". Try something like 1-3, 5'],
  ];
  for (const [list, why] of held) {
    await page.fill("#opt-pages", list);
    assert.equal(await page.textContent("#opt-pages-h"), why, list);
    assert.deepEqual([await page.isDisabled("#goBtn"), await page.isDisabled("#goTop")], [true, true], list);
  }
  await page.fill("#opt-pages", "2-");
  assert.equal(await page.textContent("#opt-pages-h"), "9 of 10 pages");
  assert.equal(await page.isDisabled("#goBtn"), false);
  await page.fill("#opt-pages", "1-3, 12");
  assert.equal(await page.textContent("#opt-pages-h"), "3 of 10 pages · 12 left out");
  await page.context().close();
});

test("the zip option packs the chosen pages into one archive", async (t) => {
  const page = await openPage(browser, srv);
  const doc = fixture("report.final.pdf", numberedPdf(12));
  await setOptions(page, { dpi: "72", pages: "10-, 3", zip: true });
  await dropFiles(page, [{ name: "report.final.pdf", data: fs.readFileSync(doc) }]);
  const r = await run(page);
  // The archive takes the folder name up to its last dot, as every saved name does.
  assert.deepEqual(r.listed, ["report.zip"]);
  assert.match(r.note, /^4 image\(s\) created\. Saved in /);
  const entries = execFileSync("unzip", ["-Z1", path.join(srv.out, r.listed[0])]).toString().trim().split("\n");
  assert.deepEqual(entries, ["report.final - page 03.png", "report.final - page 10.png", "report.final - page 11.png", "report.final - page 12.png"]);
  await page.context().close();
});

test("a 120-page document lists 50 rows and the rest as a count", async (t) => {
  const page = await openPage(browser, srv);
  const long = fixture("long.pdf", numberedPdf(120, { w: 72, h: 72 }));
  await setOptions(page, { dpi: "72" });
  await page.setInputFiles("#picker", long);
  const r = await run(page);
  assert.equal(r.listed.length, 51);
  assert.equal(r.listed[0], "long - page 001.png");
  assert.equal(r.listed[49], "long - page 050.png");
  assert.equal(r.listed[50], "…and 70 more");
  assert.match(r.note, /^120 image\(s\) created\. Saved in .*long - images$/);
  assert.equal(fs.readdirSync(path.join(srv.out, "long - images")).length, 120);
  await page.context().close();
});

test("pages render on white, CJK text in non-embedded fonts included", async (t) => {
  const page = await openPage(browser, srv);
  // Page 1 paints nothing at all; page 2 is Japanese in a font the file does
  // not carry (it needs the embedded CMaps); page 3 is Helvetica, not embedded.
  const doc = fixture("mixed.pdf", makePdf([{ w: 300, h: 300 }, { w: 400, h: 200, cjk: "日本語" }, { w: 300, h: 200, text: ["Standard font"] }]));
  await setOptions(page, { dpi: "72" });
  await page.setInputFiles("#picker", doc);
  const r = await run(page);
  assert.equal(r.listed.length, 3);
  const [blank, cjk, helv] = r.listed.map((n) => path.join(srv.out, "mixed - images", n));
  const b = await pixelStats(page, blank);
  assert.equal(b.translucent, 0, "no transparent pixels");
  assert.equal(b.white, 300 * 300, "all white");
  const c = await pixelStats(page, cjk);
  assert.ok(c.dark > 500, `Japanese glyphs drawn (${c.dark} dark pixels)`);
  // The glyphs sit where the text was placed: from x=72, around half the height.
  assert.ok(c.box.minX >= 70 && c.box.maxX > 72 + 48 * 2 && c.box.maxY <= 110, JSON.stringify(c.box));
  const h = await pixelStats(page, helv);
  assert.ok(h.dark > 100, "standard font drawn");

  // A real CJK document against poppler's rendering of the same page: our
  // image has ink where poppler's has it.
  await closePopup(page);
  await page.click("#clearBtn");
  await setOptions(page, { dpi: "150" });
  await page.setInputFiles("#picker", fixtureFile("pdf", "vertical.pdf"));
  await page.fill("#opt-pages", "1");
  const v = await run(page);
  const ours = path.join(srv.out, v.listed[0]);
  const ref = path.join(dir, "ref");
  execFileSync("pdftoppm", ["-r", "150", "-png", "-f", "1", "-l", "1", "-singlefile", fixtureFile("pdf", "vertical.pdf"), ref], { stdio: "ignore" });
  const want = await pixelStats(page, ref + ".png");
  assert.ok(want.dark > 0);
  const got = await pixelStats(page, ours, want.box);
  assert.ok(Math.abs(got.width - want.width) <= 1);
  assert.ok(got.darkIn > want.dark * 0.5, `ink inside poppler's text box: ${got.darkIn} of ${want.dark}`);
  await page.context().close();
});

test("a huge page is rendered at a lower scale and counted in the note", async (t) => {
  const page = await openPage(browser, srv);
  const huge = fixture("huge.pdf", makePdf([{ w: 5000, h: 5000 }]));
  await setOptions(page, { format: "jpeg" });
  await page.setInputFiles("#picker", huge);
  const r = await run(page);
  assert.match(r.note, /^1 image\(s\) created · 1 very large page\(s\) were rendered at a lower resolution\. Saved in /);
  assert.deepEqual(imageSize(path.join(srv.out, r.listed[0])), { type: "jpeg", width: 10000, height: 10000 });
  await page.context().close();
});

test("a batch goes on past files it can't read: one question first, or skipped as the run meets them", async () => {
  const page = await openPage(browser, srv);
  await setOptions(page, { dpi: "72" });
  const good = fixture("good.pdf", numberedPdf(2));
  const damaged = fixture("damaged.pdf", "%PDF-1.7\nthis is not a PDF at all\n");
  const empty = fixture("empty.pdf", "");

  // Files the list has already marked: asked about once, then left out.
  await page.setInputFiles("#picker", [good, damaged, empty]);
  await page.waitForFunction(() => document.querySelectorAll("#files .file-warn").length === 2, null, { timeout: 60000 });
  assert.deepEqual(await page.locator("#files .file-warn").allTextContents(), ["The preview can't open this PDF", "Empty file"]);
  let before = srv.outFiles();
  await page.click("#goBtn");
  const ask = await popupText(page);
  assert.equal(ask.title, "Leave out 2 files that can't be read?");
  assert.equal(ask.note, '"damaged.pdf": The preview can\'t open this PDF\n"empty.pdf": Empty file');
  assert.deepEqual(ask.buttons, ["Leave out and run", "Cancel"]);
  await screenshot(page, "leave-out-question-1180");
  await page.click("#popActions button.primary");
  await page.waitForFunction(() => document.querySelector("#popTitle").textContent === "Conversion complete", null, { timeout: 60000 });
  assert.deepEqual(srv.outFiles().filter((f) => !before.includes(f)).sort(), ["good - images/good - page 1.png", "good - images/good - page 2.png"]);
  await closePopup(page);
  await page.click("#clearBtn");

  // A wrong password goes (the server's reader opens some pdf.js cannot);
  // the run meets it, leaves it out and converts the file after it.
  const other = fixture("other.pdf", numberedPdf(1));
  await page.setInputFiles("#picker", [good, fixtureFile("encrypted", "pr6531_1.pdf"), other]);
  await page.waitForSelector("#pw-1");
  await page.fill("#pw-1", "wrong");
  before = srv.outFiles();
  const r = await run(page);
  assert.equal(r.title, "Partly done");
  assert.match(r.note, /^3 image\(s\) created · left out: the password for "pr6531_1\.pdf" is not right\. Saved in /);
  assert.equal(await page.textContent("#resultTitle"), "Partly done");
  assert.deepEqual(r.listed.sort(), ["good - page 1.png", "good - page 2.png", "other - page 1.png"]);
  const added = srv.outFiles().filter((f) => !before.includes(f)).sort();
  assert.equal(added.length, 3, added.join());
  assert.deepEqual(await srv.workFolders(), []);
  await page.locator("#result").scrollIntoViewIfNeeded();
  await screenshot(page, "skipped-card-1180");
  await page.setViewportSize({ width: 600, height: 780 });
  await screenshot(page, "skipped-card-600");
  await closePopup(page);
  await page.context().close();
});
