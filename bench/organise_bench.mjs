#!/usr/bin/env node
// The Organise pages workspace on a long document, through the real page
// (Chromium driven by Playwright, the release binary in serve-only mode): the
// time from adding the file to its first thumbnails and to a full first
// screen, and the page's JS heap (after a forced collection) after the first
// screen and after scrolling through every page. The heap after the scroll
// should stay within 1.5 times the first screen's: only the pages near the
// screen hold a picture.
//
//   bench/organise_bench.mjs [path/to/pagevane] [document.pdf]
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
const { startServer, launch, openPage, chooseTool } = await import(path.join(root, "tests", "e2e", "harness.mjs"));
const { heapMeter, longDocument, mb, now, screenFull, scrollThrough } = await import(path.join(here, "grid_bench.mjs"));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "pvbench-"));
const doc = await longDocument(root, scratch, process.argv[3]);

const srv = await startServer();
const browser = await launch();
try {
  const page = await openPage(browser, srv, { width: 1180, height: 780 });
  const heap = await heapMeter(page);
  const canvases = () => page.locator("#orgGrid canvas").count();
  await chooseTool(page, "organise");

  const t0 = now();
  await page.setInputFiles("#picker", doc);
  await page.waitForSelector("#orgGrid .pg canvas", { timeout: 120000 });
  const first = now() - t0;
  const count = await page.locator("#orgGrid .pg").count();
  // The first screen is full once every page in view has its picture.
  await screenFull(page, "#orgGrid .pg", "#main");
  const screen = now() - t0;
  const heapFirst = await heap();
  const drawnFirst = await canvases();

  const t1 = now();
  await scrollThrough(page, "#main");
  await page.waitForSelector("#orgGrid .pg:last-child canvas", { timeout: 120000 });
  const scrollSecs = (now() - t1) / 1000;
  const heapEnd = await heap();
  const drawnEnd = await canvases();

  // An edit on the long grid: the last page moved to the front, and undone.
  const t2 = now();
  await page.click("#orgGrid .pg:last-child");
  await page.keyboard.press("Control+Home");
  await page.waitForFunction(() => document.querySelector("#orgGrid .pg .pg-src").textContent === "p. 1000");
  const moveMs = now() - t2;

  console.log(`document:                   ${path.basename(doc)} (${count} pages)`);
  console.log(`first thumbnails:           ${first.toFixed(0)} ms`);
  console.log(`first screen drawn:         ${screen.toFixed(0)} ms`);
  console.log(`scroll through all pages:   ${scrollSecs.toFixed(1)} s`);
  console.log(`JS heap after first screen: ${mb(heapFirst)} (${drawnFirst} pages drawn)`);
  console.log(`JS heap after all pages:    ${mb(heapEnd)} (${drawnEnd} pages drawn)`);
  console.log(`heap ratio (target <= 1.5): ${(heapEnd / heapFirst).toFixed(2)}`);
  console.log(`last page moved to front:   ${moveMs.toFixed(0)} ms`);
  await page.context().close();
} finally {
  await browser.close();
  await srv.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
