// Seeing and choosing pages before a run: page counts and thumbnails in the
// file list, PDFs the preview cannot open, the "Choose pages" grid and the
// count under a pages field. Also the option fields' bounds and the Text to
// PDF note.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, chooseTool, fixtureFile, screenshot, sentForms, useSession } from "./harness.mjs";
import { numberedPdf } from "./pdfgen.mjs";

let srv, browser, dir, fixture;
useSession((s) => ({ srv, browser, dir, fixture } = s));

const texts = (page, sel) => page.locator(sel).allTextContents();

test("the list shows page counts and thumbnails, and marks PDFs the preview cannot open", async () => {
  const page = await openPage(browser, srv);
  const junk = fixture("junk.pdf", Buffer.from("%PDF-1.4\nnothing here\n"));
  await page.setInputFiles("#picker", [fixtureFile("pdf", "tracemonkey.pdf"), fixtureFile("encrypted", "pr6531_1.pdf"), junk]);
  await page.waitForFunction(() => document.querySelectorAll("#files .file-warn").length === 2, null, { timeout: 60000 });
  await page.waitForSelector("#files li:nth-child(1) img.thumb");
  assert.match(await page.textContent("#files li:nth-child(1) .file-size"), / · 14 pages$/);
  assert.ok(await page.$eval("#files li:nth-child(1) img.thumb", (i) => i.complete && i.naturalWidth > 0));
  assert.deepEqual(await texts(page, "#files .file-warn"), ["Needs a password", "The preview can't open this PDF"]);
  // The server still decides: the run is allowed.
  assert.equal(await page.isEnabled("#goBtn"), true);
  await screenshot(page, "file-list-pdfs-1180");
  await page.setViewportSize({ width: 600, height: 780 });
  await screenshot(page, "file-list-pdfs-600");

  // An image gets its own thumbnail.
  await chooseTool(page, "img2pdf");
  await page.setInputFiles("#picker", fixtureFile("images", "firefox_logo.png"));
  await page.waitForSelector("#files li img.thumb");
  assert.ok(await page.$eval("#files li img.thumb", (i) => i.complete && i.naturalWidth > 0));

  // Each kind keeps its own list while another kind's tool is shown.
  await chooseTool(page, "split");
  assert.deepEqual(await texts(page, "#files .file-name"), ["tracemonkey.pdf", "pr6531_1.pdf", "junk.pdf"]);
  await chooseTool(page, "img2pdf");
  assert.deepEqual(await texts(page, "#files .file-name"), ["firefox_logo.png"]);
  await page.context().close();
});

test("Choose pages writes the list from clicks, and a typed list shows what it takes", async () => {
  for (const [width, height] of [[1180, 780], [600, 780]]) {
    const page = await openPage(browser, srv, { width, height });
    const doc = fixture("ten.pdf", numberedPdf(10, { w: 300, h: 400 }));
    await chooseTool(page, "split");
    await page.click('#options .seg button:has-text("Extract pages")');
    assert.equal(await page.isDisabled("#choosePages"), true);
    await page.setInputFiles("#picker", doc);
    await page.waitForFunction(() => document.getElementById("opt-pages-h").textContent === "All 10 pages");

    await page.click("#choosePages");
    await page.waitForSelector("#pickGrid .pg canvas");
    await page.click('#pickGrid .pg[data-p="1"]');
    await page.click('#pickGrid .pg[data-p="3"]', { modifiers: ["Shift"] });
    await page.click('#pickGrid .pg[data-p="7"]');
    assert.equal(await page.inputValue("#pickList"), "1-3, 7");
    assert.equal(await page.textContent("#pickCount"), "4 of 10 pages");
    assert.deepEqual(await texts(page, "#pickGrid .pg.on .pg-n"), ["1", "2", "3", "7"]);
    await screenshot(page, `picker-${width}`);

    // Typing in the grid's field highlights the pages of the server's grammar.
    await page.fill("#pickList", "even, !4");
    assert.deepEqual(await texts(page, "#pickGrid .pg.on .pg-n"), ["2", "6", "8", "10"]);
    await page.fill("#pickList", "1-3;5");
    assert.equal(await page.textContent("#pickCount"), 'Couldn\'t read the page list "1-3;5". Try something like 1-3, 5');
    await page.fill("#pickList", "2-4");
    await page.click("#pickDone");
    await page.waitForSelector("#pickPages", { state: "hidden" });
    assert.equal(await page.evaluate(() => document.activeElement.id), "choosePages");
    assert.equal(await page.inputValue("#opt-pages"), "2-4");
    assert.equal(await page.textContent("#opt-pages-h"), "3 of 10 pages");

    // Nothing chosen: Done waits for a page. Escape and × leave the field as it was.
    for (const leave of [() => page.keyboard.press("Escape"), () => page.click("#pickPages .x")]) {
      await page.click("#choosePages");
      await page.waitForSelector("#pickGrid .pg");
      assert.equal(await page.isDisabled("#pickDone"), false);
      await page.click("#pickClear");
      assert.deepEqual([await page.isDisabled("#pickDone"), await page.textContent("#pickCount")], [true, "Choose at least one page"]);
      await page.click('#pickGrid .pg[data-p="9"]');
      await leave();
      await page.waitForSelector("#pickPages", { state: "hidden" });
      assert.deepEqual([await page.inputValue("#opt-pages"), await page.textContent("#opt-pages-h")], ["2-4", "3 of 10 pages"]);
    }

    // Under the field: the count, or why the list cannot be read.
    await page.fill("#opt-pages", "5-2");
    assert.equal(await page.textContent("#opt-pages-h"), "5-2 runs backwards; write 2-5");
    await page.fill("#opt-pages", "l-1-");
    assert.equal(await page.textContent("#opt-pages-h"), "2 of 10 pages");
    await page.context().close();
  }
});

test("the picker draws only the pages near the screen", async () => {
  const page = await openPage(browser, srv);
  await page.click('#options .seg button[data-v="72"]');
  await page.setInputFiles("#picker", fixture("many.pdf", numberedPdf(300)));
  await page.waitForSelector("#choosePages:not(:disabled)");
  await page.click("#choosePages");
  await page.waitForSelector("#pickGrid .pg canvas");
  const drawn = () => page.locator("#pickGrid canvas").count();
  assert.ok((await drawn()) < 80, `${await drawn()} pages drawn`);
  await page.$eval("#pickGrid", (g) => { g.scrollTop = g.scrollHeight; });
  await page.waitForSelector('#pickGrid .pg[data-p="300"] canvas');
  assert.ok((await drawn()) < 80, `${await drawn()} pages drawn after scrolling`);
  assert.equal(await page.locator('#pickGrid .pg[data-p="1"] canvas').count(), 0);
  await page.keyboard.press("Escape");
  await page.context().close();
});

test("number fields show the bound they will use, and the request carries it", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "txt2pdf");
  const note = await page.textContent("#options .hint");
  assert.match(note, /Chromium/);
  assert.doesNotMatch(note, /Windows/);
  await page.fill("#opt-fontSize", "40");
  assert.equal(await page.textContent("#opt-fontSize-h"), "6 to 36: 36 will be used");
  assert.equal(await page.getAttribute("#opt-fontSize", "aria-invalid"), "true");
  await screenshot(page, "number-out-of-range-1180");
  await page.press("#opt-fontSize", "Tab");
  assert.equal(await page.inputValue("#opt-fontSize"), "36");
  assert.equal(await page.textContent("#opt-fontSize-h"), "6 to 36");

  await chooseTool(page, "split");
  for (const [typed, used] of [["0", "1"], ["2.5", "2"], ["5000", "999"], ["", "1"]]) {
    await page.fill("#opt-span", typed);
    await page.press("#opt-span", "Tab");
    assert.equal(await page.inputValue("#opt-span"), used, typed);
  }
  await page.fill("#opt-span", "2.5");
  await page.press("#opt-span", "Tab");
  await page.setInputFiles("#picker", fixture("four.pdf", numberedPdf(4)));
  await page.click("#goBtn");
  const form = (await sentForms(page)).at(-1);
  assert.deepEqual(form.entries.find(([k]) => k === "span"), ["span", "2"]);
  await page.context().close();
});
