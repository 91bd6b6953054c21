// What the two benchmarks of long page grids share (the "Choose pages" grid
// and the Organise pages workspace): the 1,000-page document, the page's JS
// heap after a forced collection, waiting for a full screen of pictures, and
// scrolling through every page a screen at a time.
import fs from "node:fs";
import path from "node:path";

// The document named on the command line, or 1,000 Letter pages with a few
// lines of text each, written into scratch.
export async function longDocument(root, scratch, named) {
  if (named) return named;
  const { makePdf } = await import(path.join(root, "tests", "e2e", "pdfgen.mjs"));
  const doc = path.join(scratch, "thousand.pdf");
  const lines = (i) => [`Page ${i + 1}`, "The quick brown fox jumps over the lazy dog.", "0123456789 ABCDEFGHIJ"];
  fs.writeFileSync(doc, makePdf(Array.from({ length: 1000 }, (_, i) => ({ w: 612, h: 792, text: lines(i) }))));
  return doc;
}

export async function heapMeter(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  return async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "JSHeapUsedSize").value;
  };
}

// Resolves once every cell of the grid that shows in the scroller has its picture.
export function screenFull(page, cells, scroller) {
  return page.waitForFunction(([cells, scroller]) => {
    const box = document.querySelector(scroller).getBoundingClientRect();
    const inView = [...document.querySelectorAll(cells)].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    });
    return inView.length > 0 && inView.every((c) => c.querySelector("canvas"));
  }, [cells, scroller], { timeout: 120000 });
}

// Scrolls to the end, a screen at a time, letting each screen draw.
export async function scrollThrough(page, scroller) {
  for (;;) {
    const done = await page.$eval(scroller, (g) => {
      g.scrollTop += g.clientHeight;
      return g.scrollTop + g.clientHeight >= g.scrollHeight - 1;
    });
    await page.waitForTimeout(60);
    if (done) break;
  }
}

export const mb = (n) => (n / 1048576).toFixed(1) + " MB";
export const now = () => Number(process.hrtime.bigint()) / 1e6;
