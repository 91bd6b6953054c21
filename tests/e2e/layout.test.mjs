// The layout at the window sizes people use: measured rules for the wide and
// narrow layouts, and screenshots of every tool for a look by eye (saved into
// the test output folder).
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openPage, chooseTool, dropFiles, run, screenshot, fixtureFile, useSession } from "./harness.mjs";

let srv, browser;
useSession((s) => ({ srv, browser } = s));

const box = (page, sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
const shown = (page, sel) => page.$eval(sel, (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden");

const sample = {
  pdf2img: [fixtureFile("pdf", "tracemonkey.pdf")],
  pdf2txt: [fixtureFile("pdf", "tracemonkey.pdf")],
  img2pdf: [fixtureFile("images", "firefox_logo.png"), fixtureFile("images", "Landscape_6.jpg"), fixtureFile("images", "transparent.webp")],
  txt2pdf: [fixtureFile("text", "utf8_50k.txt")],
  merge: [fixtureFile("pdf", "tracemonkey.pdf"), fixtureFile("pdf", "Paclitaxel.PDF"), fixtureFile("pdf", "walden-excerpt.pdf")],
  split: [fixtureFile("pdf", "centerofwhy-excerpt.pdf")],
  compress: [fixtureFile("pdf", "Acroforms2.pdf")],
  rotate: [fixtureFile("pdf", "Paclitaxel.PDF")],
};

test("wide window: side bar 248 px, right column 330 px, header stays on top", async () => {
  const page = await openPage(browser, srv, { width: 1180, height: 780 });
  assert.equal((await box(page, ".side")).w, 248);
  assert.equal((await box(page, ".col-side")).w, 330);
  assert.equal(await page.$eval("body", (b) => getComputedStyle(b).fontSize), "14px");
  for (const [id, files] of Object.entries(sample)) {
    await chooseTool(page, id);
    await page.setInputFiles("#picker", files);
    await screenshot(page, `tool-${id}-1180`);
  }
  // The header stays put while the work area scrolls, with a line under it.
  await page.setViewportSize({ width: 1180, height: 420 });
  await page.$eval("#main", (m) => m.scrollTo(0, 200));
  await page.waitForFunction(() => document.getElementById("top").classList.contains("line"));
  assert.equal((await box(page, "#top")).y, 0);
  await page.$eval("#main", (m) => m.scrollTo(0, 0));
  await page.waitForFunction(() => !document.getElementById("top").classList.contains("line"));

  await page.setViewportSize({ width: 1180, height: 780 });
  await page.click("#moreBtn");
  await screenshot(page, "dialog-tools-1180");
  await page.keyboard.press("Escape");
  await page.context().close();
});

test("narrow windows: icon-only side bar at 900 px and less, square header button at 620 px and less", async () => {
  for (const width of [880, 600]) {
    const page = await openPage(browser, srv, { width, height: 780 });
    assert.equal((await box(page, ".side")).w, 72, `side bar at ${width}`);
    for (const sel of [".brand-text", "#toolnav .lbl", "#moreBtn .lbl", ".foot"]) assert.equal(await shown(page, sel), false, `${sel} at ${width}`);
    // One column: the options card sits under the drop zone.
    const drop = await box(page, "#drop");
    const card = await box(page, ".opts-card");
    assert.ok(card.y > drop.y + drop.h, `one column at ${width}`);
    assert.ok(Math.abs(card.w - drop.w) < 1);
    const go = await box(page, "#goTop");
    if (width <= 620) {
      assert.deepEqual([go.w, go.h], [56, 56]);
      // The label is out of sight but still names the button.
      assert.equal(await page.locator("#goTop").getAttribute("disabled"), "");
      assert.equal((await page.locator("#goTop").innerText()).trim(), "Convert to images");
    } else {
      assert.equal(await shown(page, "#goTopLabel"), true);
    }
    await chooseTool(page, "merge");
    await page.setInputFiles("#picker", sample.merge);
    await screenshot(page, `tool-merge-${width}`);
    await page.click("#moreBtn");
    const grid = await page.$eval("#toolGrid", (g) => getComputedStyle(g).gridTemplateColumns.split(" ").length);
    assert.equal(grid, 1);
    await screenshot(page, `dialog-tools-${width}`);
    await page.keyboard.press("Escape");
    await page.context().close();
  }
});

test("result card and popup, wide and narrow", async (t) => {
  for (const width of [1180, 600]) {
    const page = await openPage(browser, srv, { width, height: 780 });
    await chooseTool(page, "merge");
    await dropFiles(page, sample.merge.map((f) => ({ name: path.basename(f), data: fs.readFileSync(f) })));
    await run(page);
    await screenshot(page, `popup-${width}`);
    await page.click("#popActions button:has-text('Show files')");
    // The card scrolls into view (at once: the page is opened with reduced motion).
    await page.waitForFunction(() => {
      const r = document.getElementById("result").getBoundingClientRect();
      return r.y >= 0 && r.y < 780;
    }, null, { timeout: 5000 }).catch(() => {});
    await screenshot(page, `result-${width}`);
    const r = await box(page, "#result");
    assert.ok(r.y >= 0 && r.y < 780, "result card scrolled into view");
    await page.context().close();
  }
});
