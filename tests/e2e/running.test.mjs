// Running a tool: one run at a time, what stays usable while it runs, the
// progress label, the token, a server that goes away, and the output folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startServer, openPage, chooseTool, dropFiles, popupText, sentForms, useSession } from "./harness.mjs";
import { numberedPdf } from "./pdfgen.mjs";

let srv, browser, dir;
useSession((s) => ({ srv, browser, dir } = s));

const STOPPED = "The converter stopped responding.";

test("one run at a time; while it runs only adding files works", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "merge");
  await dropFiles(page, [{ name: "a.pdf", size: 9 }, { name: "b.pdf", size: 9 }]);
  // Hold the request until the checks below are done; it then goes on to the server.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/api/merge", async (route) => { await held; await route.continue(); });

  await page.click("#goTop");
  await page.waitForFunction(() => document.getElementById("goTopLabel").textContent.startsWith("Converting…"));
  assert.match(await page.textContent("#status"), /^(Uploading|Working)…$/);
  assert.equal(await page.isHidden("#progress"), false);
  // The card's button now cancels; what cannot act looks and announces itself disabled.
  assert.equal(await page.textContent("#goLabel"), "Cancel");
  await page.click("#goTop", { force: true });
  for (const sel of ["#goTop", '#toolnav [data-id="compress"]', "#moreBtn", '#files li:nth-child(1) [data-act="remove"]',
    '#files li:nth-child(1) [data-act="down"]', "#clearBtn"]) {
    assert.equal(await page.isDisabled(sel), true, sel);
  }
  await dropFiles(page, [{ name: "c.pdf", size: 9 }]);
  assert.equal(await page.textContent("#toolTitle"), "Merge PDFs");
  assert.deepEqual(await page.locator("#files .file-name").allTextContents(), ["a.pdf", "b.pdf", "c.pdf"]);

  release();
  const pop = await popupText(page);
  assert.equal(pop.title, "That didn't work");
  assert.equal((await sentForms(page)).length, 1);
  // Idle again: the header button shows the tool's text, the list allows another run.
  assert.equal(await page.textContent("#goTopLabel"), "Merge PDFs");
  assert.equal(await page.isHidden("#progress"), true);
  assert.equal(await page.isEnabled("#goTop"), true);
  await page.context().close();
});

test("without the token every call fails, and the folder field keeps its own text", async () => {
  const page = await openPage(browser, srv, { url: srv.origin + "/" });
  assert.equal(await page.textContent("#outDir"), "Documents\\Pagevane");
  await chooseTool(page, "merge");
  await dropFiles(page, [{ name: "a.pdf", size: 9 }, { name: "b.pdf", size: 9 }]);
  await page.click("#goBtn");
  const pop = await popupText(page);
  assert.deepEqual([pop.title, pop.note, pop.buttons], ["That didn't work", STOPPED, ["OK"]]);
  assert.equal(await page.textContent("#status"), STOPPED);
  await page.context().close();
});

test("the server going away in the middle of a run", async (t) => {
  const own = await startServer();
  try {
    const page = await openPage(browser, own);
    const doc = path.join(dir, "pages.pdf");
    fs.writeFileSync(doc, numberedPdf(40));
    page.on("request", (r) => { if (r.url().includes("/api/job/add") && r.url().includes("page%2003")) own.kill(); });
    await page.click('#options .seg button[data-v="72"]');
    await page.setInputFiles("#picker", doc);
    await page.click("#goBtn");
    const pop = await popupText(page);
    assert.deepEqual([pop.title, pop.note], ["That didn't work", STOPPED]);
    assert.equal(await page.textContent("#status"), STOPPED);
    await page.context().close();
  } finally {
    await own.stop();
  }
});

test("the output folder: shown short, changed with the picker, sent only once chosen", async (t) => {
  // A stand-in for the desktop's folder picker: answers what the test wrote
  // into its answer file, or cancels (status 1) when that file is empty.
  const bin = path.join(dir, "bin");
  fs.mkdirSync(bin);
  const answer = path.join(dir, "answer");
  fs.writeFileSync(answer, "");
  fs.writeFileSync(path.join(bin, "zenity"), `#!/bin/sh\nd=$(cat '${answer}')\n[ -n "$d" ] || exit 1\necho "$d"\n`, { mode: 0o755 });
  const own = await startServer({ env: { PATH: `${bin}:${process.env.PATH}`, XDG_CURRENT_DESKTOP: "" } });
  try {
    const page = await openPage(browser, own);
    const field = async () => [await page.textContent("#outDir"), await page.getAttribute("#outDir", "title")];
    await page.waitForFunction(() => document.getElementById("outDir").title !== "Documents\\Pagevane");
    const parts = own.out.split("/").filter(Boolean);
    assert.deepEqual(await field(), [`…/${parts.slice(-2).join("/")}`, own.out]);

    // Cancelled: the reply comes and the field stays as it was.
    await Promise.all([page.waitForResponse((r) => r.url().includes("/api/choose-folder")), page.click("#changeDir")]);
    assert.deepEqual(await field(), [`…/${parts.slice(-2).join("/")}`, own.out]);

    await chooseTool(page, "merge");
    await dropFiles(page, [{ name: "a.pdf", size: 9 }, { name: "b.pdf", size: 9 }]);
    await page.click("#goBtn");
    await popupText(page);
    await page.keyboard.press("Escape");

    const chosen = path.join(dir, "Chosen Folder");
    fs.mkdirSync(chosen);
    fs.writeFileSync(answer, chosen);
    await page.click("#changeDir");
    await page.waitForFunction((c) => document.getElementById("outDir").title === c, chosen);
    assert.deepEqual(await field(), [`…/${chosen.split("/").slice(-2).join("/")}`, chosen]);
    await page.click("#goBtn");
    await popupText(page);
    const forms = await sentForms(page);
    assert.equal(forms.length, 2);
    assert.equal(forms[0].entries.find(([k]) => k === "outDir"), undefined);
    assert.deepEqual(forms[1].entries.at(-1), ["outDir", chosen]);
    await page.context().close();
  } finally {
    await own.stop();
  }
});
