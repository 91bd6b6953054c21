// Keyboard use and the dialogs: the drop zone as a keyboard stop, focus moving
// into a dialog and back, Escape, the backdrop and the cross buttons.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, chooseTool, dropFiles, fixtureFile, useSession } from "./harness.mjs";

let srv, browser;
useSession((s) => ({ srv, browser } = s));

const focused = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.className);

test("Enter and Space on the drop zone open the file dialog; picked files join the list", async () => {
  const page = await openPage(browser, srv);
  // Switch on the interception of file dialogs before the first key press:
  // otherwise a real dialog may open and block every later one.
  page.on("filechooser", () => {});
  await page.evaluate(() => 0);
  for (const key of ["Enter", " "]) {
    await page.focus("#drop");
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press(key === " " ? "Space" : key)]);
    assert.equal(chooser.isMultiple(), true);
    await chooser.setFiles(fixtureFile("pdf", "Paclitaxel.PDF"));
  }
  // The same file twice: the input is emptied after each pick, so both count.
  assert.equal(await page.locator("#files li").count(), 2);
  // Space did not scroll the main area.
  assert.equal(await page.$eval("#main", (m) => m.scrollTop), 0);
  await page.context().close();
});

test("dialogs: focus moves in and back, Escape, backdrop and cross close them", async () => {
  const page = await openPage(browser, srv);
  const shut = (id) => page.waitForSelector(`#${id}`, { state: "hidden" });

  assert.equal(await page.getAttribute("#allTools .dialog", "role"), "dialog");
  assert.equal(await page.getAttribute("#allTools .dialog", "aria-modal"), "true");
  assert.equal(await page.getAttribute("#allTools .dialog", "aria-labelledby"), "allToolsTitle");
  assert.equal(await page.getAttribute("#pop .dialog", "role"), "alertdialog");
  assert.equal(await page.getAttribute("#pop .dialog", "aria-describedby"), "popNote");
  assert.equal(await page.getAttribute("#pop .x", "aria-label"), "Close");
  for (const id of ["allTools", "pop"]) assert.equal(await page.getAttribute(`#${id} .x`, "title"), "Close");
  assert.equal(await page.getAttribute("#status", "role"), "status");

  // Opened by keyboard: focus on the current tool, behind it the page is inert.
  await page.focus("#moreBtn");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#allTools:not([hidden])");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), "pdf2img");
  assert.equal(await page.$eval("#app", (a) => a.inert), true);
  // Tab goes round the dialog (and through the browser's own controls at its
  // end), never to the page behind it, however many tools there are.
  let inDialog = 0;
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press("Tab");
    const where = await page.evaluate(() => (document.activeElement.closest("#allTools") ? "dialog" : document.getElementById("app").contains(document.activeElement) ? "page" : "none"));
    assert.notEqual(where, "page");
    if (where === "dialog") inDialog++;
  }
  assert.ok(inDialog >= 25);
  if (!(await page.evaluate(() => !!document.activeElement.closest("#allTools")))) await page.keyboard.press("Tab");
  await page.keyboard.press("Escape");
  await shut("allTools");
  assert.equal(await focused(page), "moreBtn");
  assert.equal(await page.$eval("#app", (a) => a.inert), false);

  await page.click("#moreBtn");
  await page.mouse.click(5, 5); // the backdrop
  await shut("allTools");
  await page.click("#moreBtn");
  await page.click("#allTools .x");
  await shut("allTools");

  // A card picked by keyboard selects its tool.
  await page.click("#moreBtn");
  await page.focus('#toolGrid [data-id="rotate"]');
  await page.keyboard.press("Enter");
  await shut("allTools");
  assert.equal(await page.textContent("#toolTitle"), "Rotate PDF");

  // The failure popup: its button only closes it, and focus returns to the button that ran the tool.
  await dropFiles(page, [{ name: "bad.pdf", data: "not a pdf" }]);
  await page.focus("#goBtn");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#pop:not([hidden])");
  assert.deepEqual(await page.locator("#popActions button").allTextContents(), ["OK"]);
  assert.equal(await page.$eval("#popActions button", (b) => b.className), "primary");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "OK");
  await page.click("#popActions button");
  await shut("pop");
  assert.equal(await focused(page), "goBtn");
  await page.context().close();
});

test("a seg choice made by keyboard keeps the focus on the chosen button", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "split");
  await page.focus('#options .seg button:has-text("Extract pages")');
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Extract pages");
  assert.equal(await page.getAttribute('#options .seg button:has-text("Extract pages")', "aria-pressed"), "true");
  await page.context().close();
});

test("the file list is one Tab stop: arrow keys, Home and End move among its rows and buttons", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "merge");
  await dropFiles(page, ["a.pdf", "b.pdf", "c.pdf"].map((name) => ({ name, size: 9 })));
  const stops = () => page.$$eval("#files button, #files input", (els) => els.filter((e) => e.tabIndex === 0).map((e) => e.dataset.act + e.dataset.i));
  const at = () => page.evaluate(() => document.activeElement.dataset.act + document.activeElement.dataset.i);
  // The first row's first button that can act (its "Move up" cannot).
  assert.deepEqual(await stops(), ["down0"]);
  await page.focus("#files [tabindex='0']");
  // Up and Down keep to the same button, passing rows where it can't act;
  // Left and Right go along a row; Home and End to the first and last row.
  const walk = [["ArrowRight", "remove0"], ["ArrowDown", "remove1"], ["End", "remove2"], ["Home", "remove0"], ["ArrowLeft", "down0"],
    ["ArrowDown", "down1"], ["ArrowLeft", "up1"], ["ArrowUp", "down0"], ["ArrowDown", "up1"], ["ArrowDown", "up2"], ["ArrowDown", "up2"], ["ArrowLeft", "up2"]];
  for (const [key, want] of walk) {
    await page.keyboard.press(key);
    assert.equal(await at(), want, key);
    assert.deepEqual(await stops(), [want]);
  }
  // One Tab leaves the list; Shift+Tab comes back to the button last used.
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => !!document.activeElement.closest("#files")), false);
  await page.keyboard.press("Shift+Tab");
  assert.equal(await at(), "up2");
  // Moving a row keeps the keyboard on it, and still one stop.
  await page.keyboard.press("Enter");
  assert.deepEqual(await page.locator("#files .file-name").allTextContents(), ["a.pdf", "c.pdf", "b.pdf"]);
  assert.equal(await at(), "up1");
  assert.deepEqual(await stops(), ["up1"]);
  await page.context().close();
});
