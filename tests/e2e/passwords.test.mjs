// Protected PDFs in the page: the password field on a file's row, the
// preview, the picker and the page's own conversions opening the file with
// it, the upload carrying it, and Protect's form and result.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { openPage, chooseTool, closePopup, fixtureFile, run, sentForms, useSession } from "./harness.mjs";
import { numberedPdf } from "./pdfgen.mjs";

let srv, browser, fixture;
useSession((s) => ({ srv, browser, fixture } = s));

const texts = (page, sel) => page.locator(sel).allTextContents();
const focused = (page) => page.evaluate(() => document.activeElement.id);
// Whether qpdf opens a file with the password (empty: with none).
const opens = (file, password = "") => spawnSync("qpdf", [`--password=${password}`, "--check", file]).status !== 2;

test("a password typed on a row opens the file for the preview, the picker, Merge and PDF to Images", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "merge");
  const plain = fixture("plain.pdf", numberedPdf(1));
  await page.setInputFiles("#picker", [fixtureFile("protected", "aes-256.pdf"), plain]);
  await page.waitForSelector("#pw-0");
  assert.deepEqual(await texts(page, "#files .file-warn"), ["Needs a password"]);
  assert.equal(await page.getAttribute("#pw-0", "aria-label"), "Password for aes-256.pdf");
  assert.equal(await page.locator("#pw-1").count(), 0);
  assert.equal(await page.textContent("#lockNote"),
    "The merged file keeps the password and permissions of the first protected file. Unlock PDF removes them.");

  // Without its password the run does not start, and the keyboard goes to the field.
  await page.click("#goBtn");
  assert.equal(await page.textContent("#status"), '"aes-256.pdf" needs a password: type it on its row.');
  assert.equal(await focused(page), "pw-0");
  assert.deepEqual(await page.evaluate(() => window.__forms), []);

  // A wrong one is told on the row; the right one shows the pages.
  await page.keyboard.type("wrong");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("#files .file-warn")?.textContent === "That password doesn't open it");
  assert.equal(await page.getAttribute("#pw-0", "aria-invalid"), "true");
  await page.fill("#pw-0", "user-pw");
  await page.click('#files [data-act="open"]');
  await page.waitForSelector("#files li:nth-child(1) img.thumb");
  assert.match(await page.textContent("#files li:nth-child(1) .file-size"), / · 2 pages$/);
  assert.deepEqual(await texts(page, "#files .file-warn"), []);
  assert.equal(await page.getAttribute("#pw-0", "aria-invalid"), "false");
  // The password is the field's value, never part of the markup.
  assert.ok(!(await page.content()).includes("user-pw"));

  const r = await run(page);
  assert.equal(r.title, "Conversion complete", r.note);
  assert.match(r.note, /^2 files merged · the merged file keeps the protection of "aes-256\.pdf"\. Saved in /);
  assert.match(await page.textContent("#resultNote"), /keeps the protection of "aes-256\.pdf"$/);
  const [form] = await sentForms(page);
  assert.deepEqual(form.entries, [["files", "aes-256.pdf"], ["files", "plain.pdf"], ["passwords", '["user-pw",""]'],
    ["alternate", "false"], ["backsReversed", "true"], ["progress", "<id>"]]);
  const merged = path.join(srv.out, r.listed[0]);
  assert.ok(!opens(merged) && opens(merged, "user-pw"));
  await closePopup(page);

  // The same list in Split: the picker's grid opens the file with its password.
  await chooseTool(page, "split");
  assert.equal(await page.inputValue("#pw-0"), "user-pw");
  await page.click('#options .seg button[data-v="range"]');
  await page.click("#choosePages");
  await page.waitForFunction(() => document.querySelectorAll("#pickGrid .pg").length === 2);
  await page.keyboard.press("Escape");

  // PDF to Images renders its pages in the page.
  await chooseTool(page, "pdf2img");
  const images = await run(page);
  assert.equal(images.title, "Conversion complete", images.note);
  assert.deepEqual(images.listed, ["aes-256 - page 1.png", "aes-256 - page 2.png", "plain - page 1.png"]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("Protect: the password typed twice and the permissions chosen; the result needs it in pdf.js too", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "protect");
  await page.setInputFiles("#picker", fixture("report.pdf", numberedPdf(2)));
  assert.equal(await page.getAttribute("#opt-userPassword", "type"), "password");
  assert.equal(await page.getAttribute("#opt-userPassword", "aria-required"), "true");

  await page.click("#goBtn");
  assert.equal(await page.textContent("#status"), "Type the password to open.");
  assert.equal(await focused(page), "opt-userPassword");
  await page.fill("#opt-userPassword", "Geheim-ü");
  await page.fill("#opt-userPassword-again", "Geheim-u");
  assert.equal(await page.textContent("#opt-userPassword-h"), "The two passwords don't match");
  await page.click("#goBtn");
  assert.equal(await page.textContent("#status"), "The two passwords don't match.");
  assert.equal(await focused(page), "opt-userPassword-again");
  assert.deepEqual(await page.evaluate(() => window.__forms), []);
  await page.fill("#opt-userPassword-again", "Geheim-ü");
  await page.uncheck('#options input[data-v="print"]');

  const r = await run(page);
  assert.equal(r.title, "Conversion complete", r.note);
  assert.match(r.note, /^1 file\(s\) protected with AES-256\. Saved in /);
  const [form] = await sentForms(page);
  assert.deepEqual(form.entries, [["files", "report.pdf"], ["userPassword", "Geheim-ü"], ["ownerPassword", ""],
    ["allow", "copy,modify,annotate,forms,assemble"], ["progress", "<id>"]]);
  // Typed for one run only.
  assert.equal(await page.inputValue("#opt-userPassword"), "");
  assert.equal(await page.inputValue("#opt-userPassword-again"), "");
  await closePopup(page);

  const out = path.join(srv.out, r.listed[0]);
  const shown = execFileSync("qpdf", ["--password=Geheim-ü", "--show-encryption", out]).toString();
  assert.match(shown, /^R = 6$/m);
  assert.match(shown, /^print high resolution: not allowed$/m);
  assert.match(shown, /^extract for any purpose: allowed$/m);
  assert.ok(!opens(out));

  // pdf.js wants the password as well, and PDF to Text reads the file with it.
  await chooseTool(page, "pdf2txt");
  await page.click("#clearBtn");
  await page.setInputFiles("#picker", out);
  await page.waitForSelector("#pw-0");
  assert.deepEqual(await texts(page, "#files .file-warn"), ["Needs a password"]);
  await page.fill("#pw-0", "Geheim-ü");
  await page.press("#pw-0", "Enter");
  await page.waitForFunction(() => / · 2 pages$/.test(document.querySelector("#files .file-size").textContent));
  const text = await run(page);
  assert.equal(text.title, "Conversion complete", text.note);
  const saved = fs.readFileSync(path.join(srv.out, text.listed[0]), "utf8");
  assert.match(saved, /Page 1[\s\S]*Page 2/);
  await page.context().close();
});
