// Files the program was opened with reach the page's list: each to the tools
// of its kind, or to the tool a start named; files handed over later too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chooseTool, fixtureFile, openPage, useSession } from "./harness.mjs";

let srv, browser;
useSession((s) => ({ srv, browser } = s));

async function handOver(tool, files) {
  const r = await fetch(`${srv.origin}/api/hand-over`, {
    method: "POST",
    headers: { "X-Token": srv.token, "Content-Type": "application/json" },
    body: JSON.stringify({ tool, files }),
  });
  assert.equal(r.status, 200, await r.text());
}

const names = (page) => page.locator("#files .file-name").allTextContents();

test("opened files go to the tools of their kind, and a named tool is chosen", async () => {
  await handOver("", [fixtureFile("pdf", "tracemonkey.pdf"), fixtureFile("images", "firefox_logo.png"),
    fixtureFile("pdf", "walden-excerpt.pdf")]);
  const page = await openPage(browser, srv);
  await page.waitForFunction(() => document.querySelectorAll("#files .file-name").length === 2, null, { timeout: 20000 });
  assert.deepEqual(await names(page), ["tracemonkey.pdf", "walden-excerpt.pdf"]);
  await chooseTool(page, "img2pdf");
  assert.deepEqual(await names(page), ["firefox_logo.png"]);

  // Handed over while the page is open: the named tool comes up with the files added.
  await handOver("merge", [fixtureFile("pdf", "walden-excerpt.pdf")]);
  await page.waitForFunction(() => document.getElementById("toolTitle").textContent === "Merge PDFs", null, { timeout: 20000 });
  await page.waitForFunction(() => document.querySelectorAll("#files .file-name").length === 3, null, { timeout: 20000 });
  assert.deepEqual(await names(page), ["tracemonkey.pdf", "walden-excerpt.pdf", "walden-excerpt.pdf"]);
  assert.deepEqual(page.errors, []);
});
