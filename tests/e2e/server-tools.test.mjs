// The six server tools run from the page on real files: the popup tells what
// the server answered, the result card lists what was saved, and the files are
// really in the output folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openPage, chooseTool, dropFiles, run, closePopup, pdfPages, fixtureFile, useSession } from "./harness.mjs";

let srv, browser;
useSession((s) => ({ srv, browser } = s));

const shortDir = (p) => {
  const pieces = p.split(/[\\/]+/).filter(Boolean);
  return pieces.length > 2 ? pieces.slice(-2).join(p.includes("\\") ? "\\" : "/") : p;
};

const sizeText = (b) => (b >= 1048576 ? `${(b / 1048576).toFixed(1)} MB` : `${Math.max(1, Math.round(b / 1024))} KB`);

// [tool, route, files, options to set, check of the saved files, by drop?]
const cases = [
  ["merge", "/api/merge", [fixtureFile("pdf", "Paclitaxel.PDF"), fixtureFile("pdf", "tracemonkey.pdf")], async () => {},
    (files) => assert.deepEqual(files.map(pdfPages), [20]), true],
  ["split", "/api/split", [fixtureFile("pdf", "tracemonkey.pdf")], async (page) => page.fill("#opt-span", "5"),
    (files) => assert.deepEqual(files.map(pdfPages).sort(), [4, 5, 5])],
  ["split", "/api/split", [fixtureFile("pdf", "tracemonkey.pdf")], async (page) => {
    await page.click('#options .seg button[data-v="range"]');
    await page.fill("#opt-pages", "1-3, 7");
  }, (files) => assert.deepEqual(files.map((f) => [path.basename(f), pdfPages(f)]), [["tracemonkey - pages 1-3_7.pdf", 4]])],
  ["compress", "/api/compress", [fixtureFile("pdf", "Acroforms2.pdf")], async () => {},
    (files) => assert.deepEqual(files.map(pdfPages), [3])],
  ["compress", "/api/compress", [fixtureFile("pdf", "centerofwhy-excerpt.pdf")],
    async (page) => page.click('#options .seg button[data-v="150"]'),
    (files) => assert.deepEqual(files.map(pdfPages), [5]), true],
  ["rotate", "/api/rotate", [fixtureFile("pdf", "Paclitaxel.PDF")], async (page) => {
    await page.click('#options .seg button[data-v="180"]');
    await page.fill("#opt-pages", "2");
  }, (files) => assert.deepEqual(files.map(pdfPages), [6]), true],
  ["img2pdf", "/api/images-to-pdf", [fixtureFile("images", "firefox_logo.png"), fixtureFile("images", "Landscape_6.jpg")],
    async (page) => page.click('#options .seg button[data-v="A4"]'),
    (files) => assert.deepEqual(files.map((f) => [path.basename(f), pdfPages(f)]), [["firefox_logo + 1 more.pdf", 2]]), true],
  ["txt2pdf", "/api/text-to-pdf", [fixtureFile("text", "cjk_zh_ja_ko.txt")], async (page) => {
    await page.click('#options .seg button[data-v="Serif"]');
    await page.fill("#opt-fontSize", "14");
  }, (files) => assert.deepEqual(files.map((f) => [path.basename(f), pdfPages(f) >= 1]), [["cjk_zh_ja_ko.pdf", true]])],
];

for (const [id, route, files, setOptions, check, byDrop] of cases) {
  test(`${id} from the page (${route}${byDrop ? ", files dropped" : ""})`, async (t) => {
    const page = await openPage(browser, srv);
    await chooseTool(page, id);
    await setOptions(page);
    if (byDrop) await dropFiles(page, files.map((f) => ({ name: path.basename(f), data: fs.readFileSync(f) })));
    else await page.setInputFiles("#picker", files);
    const before = srv.outFiles();
    const reply = page.waitForResponse((r) => r.url().endsWith(route));
    const r = await run(page, { button: "#goTop", timeout: 300000 });
    const res = await (await reply).json();
    assert.equal(r.title, "Conversion complete", r.note);
    assert.equal(r.note, `${res.note || `${res.files.length} file(s) created`}. Saved in ${shortDir(res.dir)}`);
    assert.deepEqual(r.listed, res.files.map((f) => path.basename(f)));
    assert.equal(await page.textContent("#resultNote"), res.note || "");
    const added = srv.outFiles().filter((f) => !before.includes(f)).map((f) => path.join(srv.out, f));
    assert.deepEqual(added.sort(), [...res.files].sort());
    check(res.files);
    if (route === "/api/compress") {
      // Each file's size before and after, in the reply and on the card.
      assert.deepEqual(res.sizes, files.map((f, i) => [fs.statSync(f).size, fs.statSync(res.files[i]).size]));
      assert.deepEqual(r.sizes, res.sizes.map(([a, b]) => `${sizeText(a)} → ${sizeText(b)}`));
    } else {
      assert.deepEqual(r.sizes, []);
    }
    assert.deepEqual(await srv.workFolders(), []);
    await closePopup(page);
    await page.context().close();
  });
}

test("server errors reach the user unchanged: a damaged PDF for compress", async (t) => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "compress");
  await dropFiles(page, [{ name: "broken.pdf", data: "%PDF-1.4\nnothing here\n" }]);
  const reply = page.waitForResponse((r) => r.url().endsWith("/api/compress"));
  const r = await run(page);
  const res = await (await reply).json();
  assert.ok(res.error);
  assert.deepEqual([r.title, r.note], ["That didn't work", res.error]);
  assert.equal(await page.textContent("#status"), res.error);
  assert.equal(await page.locator("#files li").count(), 1);
  await page.context().close();
});
