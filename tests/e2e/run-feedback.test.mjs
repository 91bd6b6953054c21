// What a run tells and lets the user do: cancel a server tool or a page-side
// one without leaving anything behind, upload progress that moves, a card
// that says what a half-failed run saved, and a page closed mid-run that
// aborts its open job.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openPage, chooseTool, dropFiles, popupText, closePopup, screenshot, useSession } from "./harness.mjs";
import { numberedPdf } from "./pdfgen.mjs";

let srv, browser, dir, fixture;
useSession((s) => ({ srv, browser, dir, fixture } = s));

// Nothing of a run is left: no output, no work or staging folder.
async function nothingLeft(timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (srv.outFiles().length === 0 && (await srv.workFolders()).length === 0) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(srv.outFiles(), []);
  assert.deepEqual(await srv.workFolders(), []);
}

// Waits until the status line reports page `n` or a later one.
function pastPage(page, n) {
  return page.waitForFunction((n) => {
    const m = /: page (\d+) of/.exec(document.getElementById("status").textContent);
    return m && Number(m[1]) >= n;
  }, n);
}

// Slows the page's uploads to `bytesPerSecond`, through the browser's own network emulation.
async function throttle(page, bytesPerSecond) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: bytesPerSecond,
  });
  return cdp;
}

test("cancelling a merge, during the upload and while the server works, leaves nothing", async () => {
  const page = await openPage(browser, srv);
  const big = fixture("big.pdf", numberedPdf(15000));
  await chooseTool(page, "merge");
  await page.setInputFiles("#picker", [big, big, big, big]);

  // While the upload goes on: controls that cannot act say so.
  const cdp = await throttle(page, 4 << 20);
  await page.click("#goBtn");
  await page.waitForFunction(() => document.getElementById("goLabel").textContent === "Cancel");
  for (const sel of ["#goTop", "#moreBtn", "#clearBtn", '#toolnav [data-id="compress"]', '#files [data-act="remove"]']) {
    assert.equal(await page.isDisabled(sel), true, sel);
  }
  await screenshot(page, "run-uploading-1180");
  await page.click("#goBtn");
  await page.waitForFunction(() => document.getElementById("status").textContent === "Cancelled.");
  assert.equal(await page.isHidden("#pop"), true);
  assert.equal(await page.isEnabled("#clearBtn"), true);
  assert.equal(await page.textContent("#goLabel"), "Merge PDFs");
  await nothingLeft();

  // Uploaded whole, then cancelled while the server merges.
  await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await page.click("#goBtn");
  await page.waitForSelector("#progress.working");
  await screenshot(page, "run-working-1180");
  await page.click("#goBtn");
  await page.waitForFunction(() => document.getElementById("status").textContent === "Cancelled.");
  await nothingLeft();
  assert.equal(srv.proc.exitCode, null);
  await page.context().close();
});

test("cancelling PDF to Images stops after the current page and saves nothing", async () => {
  const page = await openPage(browser, srv);
  const doc = fixture("hundred.pdf", numberedPdf(100));
  await page.click('#options .seg button[data-v="72"]');
  await page.setInputFiles("#picker", doc);
  let adds = 0;
  page.on("request", (r) => { if (r.url().includes("/api/job/add")) adds++; });
  await page.click("#goBtn");
  await pastPage(page, 3);
  await page.click("#goBtn");
  await page.waitForFunction(() => document.getElementById("status").textContent === "Cancelled.");
  const sent = adds;
  assert.ok(sent < 100, `${sent} pages were sent`);
  await nothingLeft();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(adds, sent);
  await page.context().close();
});

test("upload progress moves from 5 % and passes 35 % only after the upload ends", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "merge");
  await page.evaluate(() => {
    window.__seen = [];
    const bar = document.getElementById("progress");
    new MutationObserver(() => window.__seen.push([Number(bar.getAttribute("aria-valuenow")), bar.classList.contains("working"), window.__uploaded || 0]))
      .observe(bar, { attributes: true });
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (body) {
      this.upload.addEventListener("load", () => { window.__uploaded = 1; });
      return send.call(this, body);
    };
  });
  await dropFiles(page, [{ name: "a.pdf", size: 3 << 20 }, { name: "b.pdf", size: 3 << 20 }]);
  await throttle(page, 2 << 20);
  await page.click("#goBtn");
  await popupText(page);
  const seen = await page.evaluate(() => window.__seen);
  const during = seen.filter(([, , up]) => !up).map(([v]) => v);
  assert.ok(during.some((v) => v > 5 && v < 35), `progress during the upload: ${during}`);
  assert.ok(during.every((v) => v <= 35), `progress during the upload: ${during}`);
  assert.ok(seen.some(([v, working]) => v === 35 && working), "the bar works after the upload");
  await closePopup(page);
  await page.context().close();
});

test("a run that fails half-way lists what it saved and names the file that failed", async () => {
  for (const [width, height] of [[1180, 780], [600, 780]]) {
    const page = await openPage(browser, srv, { width, height });
    const good = fixture("good.pdf", numberedPdf(2));
    await page.click('#options .seg button[data-v="72"]');
    await page.setInputFiles("#picker", [good, good]);
    await page.waitForFunction(() => document.querySelectorAll("#files .file-size").length === 2);
    // The server refuses the second document's save: the run stops there.
    let starts = 0;
    await page.route("**/api/job/start**", (route) =>
      ++starts === 2
        ? route.fulfill({ status: 400, contentType: "application/json", body: '{"error":"the disk is full"}' })
        : route.continue());
    await page.click("#goBtn");
    const pop = await popupText(page);
    assert.equal(pop.title, "That didn't work");
    assert.match(pop.note, /^the disk is full The files made before "good\.pdf" were saved/);
    await closePopup(page);
    assert.equal(await page.textContent("#resultTitle"), "Partly done");
    assert.match(await page.textContent("#resultNote"), /^2 file\(s\) saved; stopped at "good\.pdf": /);
    const listed = (await page.locator("#resultFiles .rf-name").allTextContents()).sort();
    assert.deepEqual(listed, ["good - page 1.png", "good - page 2.png"]);
    await page.locator("#result").scrollIntoViewIfNeeded();
    await screenshot(page, `partial-result-${width}`);
    for (const f of srv.outFiles()) fs.rmSync(path.join(srv.out, f));
    await page.context().close();
  }
});

test("closing the page in the middle of PDF to Images aborts its open job", async () => {
  const page = await openPage(browser, srv);
  const doc = fixture("long.pdf", numberedPdf(200));
  await page.click('#options .seg button[data-v="72"]');
  await page.setInputFiles("#picker", doc);
  await page.click("#goBtn");
  await pastPage(page, 3);
  await page.reload();
  // The job's staging folder goes at once, not when the job expires.
  await nothingLeft(5000);
  await page.context().close();
});
