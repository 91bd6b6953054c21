#!/usr/bin/env node
// PDF to Images through the real page (Chromium driven by Playwright, the
// release binary in serve-only mode) against `pdftoppm -r 150 -png` of the
// same pages, in one run. Prints pages per second of each side, their ratio,
// and the page's JS heap (after a forced collection) after page 10 and page 100.
//
//   bench/pdf2img_bench.mjs [path/to/pagevane] [document.pdf] [pages]
//
// Defaults: build/release/pagevane, 120 pages of a 186-page document: the
// itu-t81.pdf of the collection PAGEVANE_CORPUS names (see inputs.py), else a
// generated one of text pages, every tenth a full-page picture.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);
const bin = process.argv[2] || path.join(root, "build", "release", "pagevane");
process.env.PAGEVANE_TESTSERVER = path.resolve(bin);
const { startServer, launch, openPage } = await import(path.join(root, "tests", "e2e", "harness.mjs"));
const { makePdf } = await import(path.join(root, "tests", "e2e", "pdfgen.mjs"));
const pages = Number(process.argv[4] || 120);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "pvbench-"));
function defaultDoc() {
  const outside = process.env.PAGEVANE_CORPUS;
  if (outside) return path.join(outside, "ok", "itu-t81.pdf");
  const words = ["coding", "sample", "table", "block", "huffman", "marker", "scan", "frame", "quantization", "the", "of"];
  const text = (p, k) => Array.from({ length: 12 }, (_, j) => words[(p * 7 + k * 5 + j * 3) % words.length]).join(" ");
  const doc = makePdf(Array.from({ length: 186 }, (_, p) => ({
    text: [`Page ${p + 1}`, ...Array.from({ length: 40 }, (_, k) => text(p, k))],
    image: p % 10 === 9,
  })));
  const file = path.join(scratch, "document.pdf");
  fs.writeFileSync(file, doc);
  return file;
}
const doc = process.argv[3] || defaultDoc();

const mb = (n) => (n / 1048576).toFixed(1) + " MB";

// pdftoppm on the same pages, into a scratch folder.
const refDir = fs.mkdtempSync(path.join(scratch, "ref-"));
let t0 = process.hrtime.bigint();
execFileSync("pdftoppm", ["-r", "150", "-png", "-f", "1", "-l", String(pages), doc, path.join(refDir, "p")]);
const refSecs = Number(process.hrtime.bigint() - t0) / 1e9;
fs.rmSync(refDir, { recursive: true, force: true });

const srv = await startServer();
const browser = await launch();
try {
  const page = await openPage(browser, srv, { reducedMotion: "reduce" });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "JSHeapUsedSize").value;
  };
  const samples = {};
  let added = 0;
  const pending = [];
  page.on("requestfinished", (r) => {
    if (!r.url().includes("/api/job/add")) return;
    added++;
    if (added === 10 || added === 100) pending.push(heap().then((h) => (samples[added === 10 ? 10 : 100] ??= h)));
  });

  await page.click('#options .seg button[data-v="png"]');
  await page.click('#options .seg button[data-v="150"]');
  await page.fill("#opt-pages", `1-${pages}`);
  await page.setInputFiles("#picker", doc);
  t0 = process.hrtime.bigint();
  await page.click("#goBtn");
  await page.waitForSelector("#pop:not([hidden])", { timeout: 3600000 });
  const ourSecs = Number(process.hrtime.bigint() - t0) / 1e9;
  const title = await page.textContent("#popTitle");
  if (title !== "Conversion complete") throw new Error(`${title}: ${await page.textContent("#popNote")}`);
  await Promise.all(pending);

  const ours = pages / ourSecs;
  const ref = pages / refSecs;
  console.log(`document: ${path.basename(doc)}, ${pages} pages at 150 dpi PNG`);
  console.log(`pdftoppm: ${refSecs.toFixed(1)} s, ${ref.toFixed(2)} pages/s`);
  console.log(`page:     ${ourSecs.toFixed(1)} s, ${ours.toFixed(2)} pages/s (render, encode, send, publish)`);
  console.log(`ratio (page / pdftoppm): ${(ours / ref).toFixed(2)}`);
  if (samples[10] && samples[100]) {
    console.log(`JS heap after page 10: ${mb(samples[10])}, after page 100: ${mb(samples[100])}, ratio ${(samples[100] / samples[10]).toFixed(2)}`);
  }
} finally {
  await browser.close();
  await srv.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
