// axe-core over the page's states at the two window sizes people use: the
// tool list, a tool with files, a run under way, the page picker and the
// result card. Serious and critical findings fail; the rest are printed.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openPage, chooseTool, popupText, closePopup, fixtureFile, repo, useSession } from "./harness.mjs";
import { numberedPdf } from "./pdfgen.mjs";

let srv, browser, fixture;
useSession((s) => ({ srv, browser, fixture } = s));

const axeSource = fs.readFileSync(path.join(repo, "node_modules", "axe-core", "axe.min.js"), "utf8");

async function audit(page, state) {
  // Evaluated, not added as a script tag: the page's own policy refuses inline scripts.
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary.split("\n")[1] || ""}`) }));
  });
  for (const v of found.filter((v) => !["serious", "critical"].includes(v.impact))) console.log(`${state}: ${v.impact} ${v.id}`);
  const bad = found.filter((v) => ["serious", "critical"].includes(v.impact));
  assert.deepEqual(bad, [], `${state}:\n${bad.map((v) => `${v.impact} ${v.id}\n  ${v.nodes.slice(0, 5).join("\n  ")}`).join("\n")}`);
}

for (const [width, height] of [[1180, 780], [600, 780]]) {
  test(`no serious or critical finding at ${width} px`, async () => {
    const page = await openPage(browser, srv, { width, height });
    await audit(page, "start");
    await page.click("#moreBtn");
    await page.waitForSelector("#allTools:not([hidden])");
    await audit(page, "all tools");
    await page.keyboard.press("Escape");

    // A tool with files, one of which the list marks.
    await chooseTool(page, "pdf2img");
    const doc = fixture("doc.pdf", numberedPdf(12));
    await page.setInputFiles("#picker", [doc, fixtureFile("encrypted", "pr6531_1.pdf")]);
    await page.waitForSelector("#files .file-warn");
    await audit(page, "files");

    await page.click("#choosePages");
    await page.waitForSelector("#pickGrid .pg canvas", { timeout: 60000 });
    await audit(page, "picker");
    await page.keyboard.press("Escape");

    // The running state, held at its start by a slow server reply.
    await page.click('#files [data-act="remove"][data-i="1"]');
    await page.route("**/api/job/start**", async (route) => {
      await new Promise((r) => setTimeout(r, 3000));
      route.continue().catch(() => {});
    });
    await page.click("#goBtn");
    await page.waitForSelector("#goBtn.cancel");
    await audit(page, "running");
    // The running state is in view in either layout, and the header tells how far.
    await page.waitForTimeout(400);
    for (const sel of ["#goBtn", "#progress", "#status"]) {
      const r = await page.$eval(sel, (e) => { const b = e.getBoundingClientRect(); return [b.top, b.bottom]; });
      assert.ok(r[0] >= 0 && r[1] <= height, `${sel} in view at ${width}: ${r}`);
    }
    assert.match(await page.$eval("#goTop", (b) => (b.offsetWidth < 100 ? b.querySelector(".go-pct").textContent : b.textContent)), /\d+%/);
    await popupText(page);
    await audit(page, "done popup");
    await closePopup(page);
    await audit(page, "result card");
    await page.context().close();
  });
}
