// Organise pages through the real page and server: two PDFs in one grid,
// pages moved, deleted, turned, a blank page inserted, undo and redo, then
// saved; the saved file's pages must be the grid's, in its order. Once with
// the mouse, once with the keyboard alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { chooseTool, closePopup, openPage, run, screenshot, useSession } from "./harness.mjs";
import { makePdf } from "./pdfgen.mjs";

let srv, browser, fixture;
useSession((s) => ({ srv, browser, fixture } = s));

// "a.pdf": four Letter pages reading A1…A4; "b.pdf": three landscape A4
// pages reading B1…B3.
function twoFiles() {
  const pages = (tag, n, w, h) => Array.from({ length: n }, (_, i) => ({ w, h, text: [`${tag}${i + 1}`] }));
  return [fixture("a.pdf", makePdf(pages("A", 4, 612, 792))), fixture("b.pdf", makePdf(pages("B", 3, 842, 595)))];
}

// The grid as its cells name the pages: "b.pdf page 3, turned right", "Blank page".
const gridLabels = (page) => page.$$eval("#orgGrid .pg", (cs) => cs.map((c) => c.getAttribute("aria-label")));

// Each saved page as [its text, its size as shown, its rotation]: "" for a blank page.
function savedPages(file) {
  const info = execFileSync("pdfinfo", ["-f", "1", "-l", "99", file]).toString();
  const count = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  return Array.from({ length: count }, (_, i) => {
    const n = i + 1;
    const text = execFileSync("pdftotext", ["-f", String(n), "-l", String(n), file, "-"]).toString().trim();
    const size = new RegExp(`^Page\\s+${n} size:\\s+([\\d.]+) x ([\\d.]+)`, "m").exec(info).slice(1).map((v) => Math.round(Number(v)));
    const rot = Number(new RegExp(`^Page\\s+${n} rot:\\s+(\\d+)`, "m").exec(info)[1]);
    return [text, size.join("x"), rot];
  });
}

// What a grid label says the saved page must be.
function expected(label) {
  if (label === "Blank page") return "";
  const m = /^([ab])\.pdf page (\d+)/.exec(label);
  return m[1].toUpperCase() + m[2];
}

async function openTwo(page) {
  await chooseTool(page, "organise");
  await page.setInputFiles("#picker", twoFiles());
  await page.waitForFunction(() => document.querySelectorAll("#orgGrid .pg").length === 7, null, { timeout: 60000 });
  // Pictures arriving while a drag is under way move the cells under the mouse.
  await page.waitForFunction(() => [...document.querySelectorAll("#orgGrid .pg")].every((c) => c.querySelector("canvas")),
    null, { timeout: 60000 });
  assert.deepEqual((await gridLabels(page)).map(expected), ["A1", "A2", "A3", "A4", "B1", "B2", "B3"]);
}

async function saveAndCheck(page, labels, want, pressSave) {
  assert.deepEqual(labels.map(expected), want.map(([text]) => text));
  const before = new Set(srv.outFiles());
  const res = await pressSave();
  assert.equal(res.title, "Conversion complete", res.note);
  const saved = srv.outFiles().filter((f) => !before.has(f));
  assert.equal(saved.length, 1);
  const file = path.join(srv.out, saved[0]);
  assert.match(path.basename(file), /^a - organised( \(\d+\))?\.pdf$/);
  assert.deepEqual(savedPages(file), want);
  await closePopup(page);
}

test("with the mouse: drag, delete, turn, a blank page, undo and redo, then save", async () => {
  const page = await openPage(browser, srv, { width: 1180, height: 780 });
  await openTwo(page);
  const cell = (n) => `#orgGrid .pg:nth-child(${n})`;

  // B3 dragged onto the left half of the first page goes first.
  await page.dragAndDrop(cell(7), cell(1), { targetPosition: { x: 8, y: 60 } });
  assert.deepEqual((await gridLabels(page)).map(expected), ["B3", "A1", "A2", "A3", "A4", "B1", "B2"]);

  // Two chosen pages (click, Ctrl-click) dragged together to the end.
  await page.click(cell(2));
  await page.click(cell(4), { modifiers: ["Control"] });
  assert.equal(await page.textContent("#orgCount"), "7 pages · 2 chosen");
  await page.dragAndDrop(cell(4), cell(7), { targetPosition: { x: 110, y: 60 } });
  assert.deepEqual((await gridLabels(page)).map(expected), ["B3", "A2", "A4", "B1", "B2", "A1", "A3"]);

  // Shift-click chooses a range; Delete takes it out.
  await page.click(cell(3));
  await page.click(cell(4), { modifiers: ["Shift"] });
  await page.click("#orgDel");
  assert.deepEqual((await gridLabels(page)).map(expected), ["B3", "A2", "B2", "A1", "A3"]);

  // B3 turned right stands upright: the blank page after it takes its shape.
  await page.click(cell(1));
  await page.click("#orgRight");
  await page.click("#orgAfter");
  assert.deepEqual(await gridLabels(page), ["b.pdf page 3, turned right", "Blank page", "a.pdf page 2", "b.pdf page 2", "a.pdf page 1", "a.pdf page 3"]);
  await page.click(cell(5));
  await page.click("#orgLeft");
  await page.click("#orgDup");
  await screenshot(page, "organise-1180");

  // Undo walks back over the copy, the turn and the blank page; redo brings the blank page back.
  for (let i = 0; i < 3; i++) await page.click("#orgUndo");
  assert.deepEqual((await gridLabels(page)).map(expected), ["B3", "A2", "B2", "A1", "A3"]);
  await page.click("#orgRedo");
  const labels = await gridLabels(page);
  assert.deepEqual(labels, ["b.pdf page 3, turned right", "Blank page", "a.pdf page 2", "b.pdf page 2", "a.pdf page 1", "a.pdf page 3"]);

  await saveAndCheck(page, labels, [
    ["B3", "842x595", 90],
    ["", "595x842", 0],
    ["A2", "612x792", 0],
    ["B2", "842x595", 0],
    ["A1", "612x792", 0],
    ["A3", "612x792", 0],
  ], () => run(page));

  const form = (await page.evaluate(() => window.__forms)).at(-1);
  assert.deepEqual(form.entries.filter(([k]) => k === "files").map(([, v]) => v), ["a.pdf", "b.pdf"]);
  assert.deepEqual(JSON.parse(form.entries.find(([k]) => k === "program")[1]), [
    { file: 1, page: 3, turn: 90 }, { blank: [595, 842] }, { file: 0, page: 2, turn: 0 },
    { file: 1, page: 2, turn: 0 }, { file: 0, page: 1, turn: 0 }, { file: 0, page: 3, turn: 0 },
  ]);

  await page.setViewportSize({ width: 600, height: 780 });
  await page.$eval("#main", (m) => m.scrollTo(0, document.getElementById("organise").offsetTop - 60));
  await screenshot(page, "organise-600");
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.outside, []);
  await page.context().close();
});

test("with the keyboard alone: the grid is one stop; choose, move, delete, turn, blank, undo, redo, save", async () => {
  const page = await openPage(browser, srv, { width: 1180, height: 780 });
  await openTwo(page);
  const focusedId = () => page.evaluate(() => document.activeElement.id);
  const key = (k) => page.keyboard.press(k);
  const live = async (text) => {
    await page.waitForFunction((t) => document.getElementById("orgLive").textContent === t, text);
  };
  // Tab (or Shift+Tab) until the element is reached; a stop passed twice fails.
  async function tabTo(id, back = false) {
    for (let i = 0; i < 40; i++) {
      if ((await focusedId()) === id) return;
      await key(back ? "Shift+Tab" : "Tab");
    }
    assert.fail(`no keyboard way to #${id}`);
  }
  // A toolbar button, pressed from the grid, and back to the grid.
  async function button(id) {
    await tabTo(id, true);
    await key("Enter");
    await tabTo("orgGrid");
  }

  await page.focus("#drop");
  await tabTo("orgGrid");
  // One stop: Tab leaves the grid at once.
  await key("Tab");
  assert.notEqual(await focusedId(), "orgGrid");
  await tabTo("orgGrid", true);
  const cur = () => page.$eval("#orgGrid", (g) => document.getElementById(g.getAttribute("aria-activedescendant")).getAttribute("aria-label"));
  assert.equal(await cur(), "a.pdf page 1");

  // End, then Ctrl+Home: B3 goes first, and the move is announced.
  await key("End");
  assert.equal(await cur(), "b.pdf page 3");
  await key("Control+Home");
  await live("Page moved to position 1 of 7.");
  assert.deepEqual((await gridLabels(page)).map(expected), ["B3", "A1", "A2", "A3", "A4", "B1", "B2"]);

  // Shift+arrows choose a range; Ctrl+Right moves it one place.
  await key("ArrowRight");
  await key("Shift+ArrowRight");
  assert.equal(await page.textContent("#orgCount"), "7 pages · 2 chosen");
  await key("Control+ArrowRight");
  await live("2 pages moved to positions 3 to 4 of 7.");
  assert.deepEqual((await gridLabels(page)).map(expected), ["B3", "A3", "A1", "A2", "A4", "B1", "B2"]);

  // Escape lets go of the choice; Space chooses single pages; Delete deletes them.
  await key("Escape");
  await key("ArrowRight");
  await key("Space");
  await key("ArrowRight");
  await key("ArrowRight");
  await key("Space");
  assert.deepEqual(await page.$$eval("#orgGrid .pg[aria-selected=true]", (cs) => cs.map((c) => c.getAttribute("aria-label"))), ["a.pdf page 4", "b.pdf page 2"]);
  await key("Delete");
  await live("2 pages deleted; 5 pages left.");
  assert.deepEqual((await gridLabels(page)).map(expected), ["B3", "A3", "A1", "A2", "B1"]);

  // Ctrl+A chooses every page; Escape none.
  await key("Control+a");
  assert.equal(await page.textContent("#orgCount"), "5 pages · 5 chosen");
  await key("Escape");

  // B3 turned right, a blank page after it, then undo and redo.
  await key("Home");
  await button("orgRight");
  await button("orgAfter");
  await live("Blank page inserted at position 2.");
  await key("Control+z");
  await live("Undone: insert a blank page.");
  assert.deepEqual(await gridLabels(page), ["b.pdf page 3, turned right", "a.pdf page 3", "a.pdf page 1", "a.pdf page 2", "b.pdf page 1"]);
  await key("Control+y");
  await live("Redone: insert a blank page.");
  const labels = await gridLabels(page);

  await saveAndCheck(page, labels, [
    ["B3", "842x595", 90],
    ["", "595x842", 0],
    ["A3", "612x792", 0],
    ["A1", "612x792", 0],
    ["A2", "612x792", 0],
    ["B1", "842x595", 0],
  ], async () => {
    await tabTo("goBtn", true);
    await key("Enter");
    return run(page, { button: null });
  });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
