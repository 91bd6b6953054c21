// Files past the PDF reader's limits: a page whose content inflates to
// gigabytes and an image of 1.6 billion pixels, each only a few KB. The list
// marks them and goes on with the files after them; removing one or
// cancelling its conversion ends its worker at once.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, fixtureFile, screenshot, useSession } from "./harness.mjs";
import { numberedPdf } from "./pdfgen.mjs";

let srv, browser, fixture;
useSession((s) => ({ srv, browser, fixture } = s));

const CONTENT = fixtureFile("inflating", "inflating-content.pdf");
const IMAGE = fixtureFile("inflating", "inflating-image.pdf");
const MARK = "Too large or complex to preview";

const rowTexts = (page) =>
  page.$$eval("#files li", (lis) => lis.map((li) => ({
    warn: li.querySelector(".file-warn")?.textContent || "",
    facts: li.querySelector(".file-size").textContent,
    thumb: !!li.querySelector("img.thumb"),
  })));

// The readers' workers the page has running, by the script they load.
function cores(page) {
  const live = new Set();
  page.on("worker", (w) => {
    if (!w.url().endsWith("/pdfcore.js")) return;
    live.add(w);
    w.on("close", () => live.delete(w));
  });
  return live;
}

test("files past the limits are marked, and the files after them still get their count and picture", async () => {
  const page = await openPage(browser, srv);
  const live = cores(page);
  const good = fixture("good.pdf", numberedPdf(3));
  await page.setInputFiles("#picker", [CONTENT, IMAGE, good]);
  // The content one is marked when its picture overruns the time limit (10 s).
  await page.waitForFunction(() => document.querySelectorAll("#files img.thumb").length === 1, null, { timeout: 60000 });
  const rows = await rowTexts(page);
  assert.deepEqual(rows.map((r) => r.warn), [MARK, MARK, ""]);
  assert.match(rows[2].facts, /· 3 pages$/);
  assert.deepEqual(rows.map((r) => r.thumb), [false, false, true]);
  // Every look's worker has ended.
  for (let i = 0; live.size && i < 50; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(live.size, 0);
  await screenshot(page, "too-complex-row-1180");
  await page.setViewportSize({ width: 600, height: 780 });
  await screenshot(page, "too-complex-row-600");

  // A file removed while it is looked at: its worker ends at once.
  await page.setViewportSize({ width: 1180, height: 780 });
  await page.click("#clearBtn");
  await page.setInputFiles("#picker", [CONTENT]);
  for (let i = 0; !live.size && i < 100; i++) await new Promise((r) => setTimeout(r, 100));
  const [look] = live;
  assert.ok(look, "no reader was started");
  const closed = new Promise((resolve) => look.on("close", resolve));
  await page.click('#files li:nth-child(1) [data-act="remove"]');
  await Promise.race([closed, new Promise((_, reject) => setTimeout(() => reject(new Error("the look's worker still runs")), 2000))]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("cancelling the conversion of a file past the limits ends within two seconds and leaves no job folder", async () => {
  const page = await openPage(browser, srv);
  const live = cores(page);
  await page.click('#options .seg button[data-v="72"]');
  await page.setInputFiles("#picker", [CONTENT]);
  const started = page.waitForResponse((r) => r.url().includes("/api/job/start"));
  await page.click("#goBtn");
  await started;
  // The page is being drawn: its content is inflating in the run's worker.
  await page.waitForFunction(() => /page 1 of 1/.test(document.querySelector("#status").textContent));
  await new Promise((r) => setTimeout(r, 1000));
  const before = srv.outFiles();
  await page.click("#goBtn");
  await page.waitForFunction(() => document.querySelector("#status").textContent === "Cancelled.", null, { timeout: 2000 });
  assert.equal(await page.textContent("#goLabel"), "Convert to images");
  assert.deepEqual(await srv.workFolders(), []);
  assert.deepEqual(srv.outFiles(), before);
  // The run's worker is gone; the list's own look may still be running.
  assert.ok(live.size <= 1, `${live.size} readers still running`);
  await page.context().close();
});
