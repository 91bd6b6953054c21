#!/usr/bin/env node
// The "Choose pages" grid on a long document, through the real page (Chromium
// driven by Playwright, the release binary in serve-only mode): the time from
// opening the grid to its first thumbnails and to a full first screen, and the
// page's JS heap (after a forced collection) after the first screen and after
// scrolling through every page. The heap after the scroll should stay within
// 1.5 times the first screen's: only the cells near the screen hold a picture.
//
//   bench/picker_bench.mjs [path/to/pagevane] [document.pdf]
//
// Defaults: build/release/pagevane and a generated 1,000-page document of
// Letter pages with a few lines of text each (written to a scratch folder).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);
const bin = process.argv[2] || path.join(root, "build", "release", "pagevane");
process.env.PAGEVANE_TESTSERVER = path.resolve(bin);
const { startServer, launch, openPage } = await import(path.join(root, "tests", "e2e", "harness.mjs"));
const { heapMeter, longDocument, mb, now, screenFull, scrollThrough } = await import(path.join(here, "grid_bench.mjs"));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "pvbench-"));
const doc = await longDocument(root, scratch, process.argv[3]);

const srv = await startServer();
const browser = await launch();
try {
  const page = await openPage(browser, srv, { width: 1180, height: 780 });
  const heap = await heapMeter(page);
  const canvases = () => page.locator("#pickGrid canvas").count();

  await page.setInputFiles("#picker", doc);
  await page.waitForSelector("#choosePages:not(:disabled)", { timeout: 120000 });
  const count = await page.textContent("#opt-pages-h");

  const t0 = now();
  await page.click("#choosePages");
  await page.waitForSelector("#pickGrid .pg canvas", { timeout: 120000 });
  const first = now() - t0;
  // The first screen is full once every cell in view has its picture.
  await screenFull(page, "#pickGrid .pg", "#pickGrid");
  const screen = now() - t0;
  const heapFirst = await heap();
  const drawnFirst = await canvases();

  const t1 = now();
  await scrollThrough(page, "#pickGrid");
  const last = await page.$eval("#pickGrid", (g) => g.lastElementChild.dataset.p);
  await page.waitForSelector(`#pickGrid .pg[data-p="${last}"] canvas`, { timeout: 120000 });
  const scrollSecs = (now() - t1) / 1000;
  const heapEnd = await heap();
  const drawnEnd = await canvases();

  console.log(`document:                   ${path.basename(doc)} (${count})`);
  console.log(`first thumbnails:           ${first.toFixed(0)} ms`);
  console.log(`first screen drawn:         ${screen.toFixed(0)} ms`);
  console.log(`scroll through all pages:   ${scrollSecs.toFixed(1)} s`);
  console.log(`JS heap after first screen: ${mb(heapFirst)} (${drawnFirst} pages drawn)`);
  console.log(`JS heap after all pages:    ${mb(heapEnd)} (${drawnEnd} pages drawn)`);
  console.log(`heap ratio (target <= 1.5): ${(heapEnd / heapFirst).toFixed(2)}`);
  await page.context().close();
} finally {
  await browser.close();
  await srv.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
