// "Choose pages": a grid of the first PDF's pages. Clicking pages writes the
// tool's page list; typing a list shows which pages it takes. Only the pages
// near the screen hold a picture (lazycells.js).
import { closeOverlay, openOverlay } from "./dialogs.js";
import { $ } from "./dom.js";
import { countText } from "./format.js";
import { lazyCells, releaseIn } from "./lazycells.js";
import { pageListText, pagesFor } from "./pagelist.js";
import { openPdf, renderPage } from "./pdfdoc.js";
import { state } from "./state.js";

const CELL_W = 96;

let doc = null;
let count = 0;
let chosen = new Set();
let anchor = 0;
let pictures = null; // lazyCells of the grid
let onChange = () => {};
let opening = 0;
// The field as it was when the picker opened: Escape and × put it back;
// only Done keeps what was chosen.
let before = "";
let done = false;

// The list in the pages field changed (typed, or written by the grid).
export function onPickerChange(fn) {
  onChange = fn;
}

export async function openPicker(file, returnTo) {
  const grid = $("pickGrid");
  grid.textContent = "";
  $("pickFile").textContent = file.name;
  $("pickList").value = String(state.opts.pages || "");
  before = $("pickList").value;
  done = false;
  $("pickDone").disabled = true;
  $("pickCount").textContent = "Opening…";
  openOverlay("pickPages", returnTo);
  const mine = ++opening;
  let d;
  try {
    d = await openPdf(file);
    if (mine !== opening || $("pickPages").hidden) {
      d.destroy();
      return;
    }
    doc = d;
  } catch (e) {
    $("pickCount").textContent = e.message;
    return;
  }
  count = doc.numPages;
  // Every cell takes the first page's shape until its own picture arrives.
  const first = await doc.getPage(1);
  const vp = first.getViewport({ scale: 1 });
  first.cleanup();
  if (mine !== opening) return;
  const ratio = vp.height / vp.width;
  grid.style.setProperty("--cell-h", Math.round(CELL_W * ratio) + "px");
  const cells = [];
  for (let p = 1; p <= count; p++) {
    // One Tab stop for the grid: arrow keys move among the pages.
    cells.push(`<button type="button" class="pg" data-p="${p}" tabindex="${p === 1 ? 0 : -1}" aria-pressed="false" aria-label="Page ${p}"><span class="pg-img"></span><span class="pg-n">${p}</span></button>`);
  }
  grid.innerHTML = cells.join("");
  pictures = lazyCells({
    root: grid,
    draw: (cell) => renderPage(d, Number(cell.dataset.p), CELL_W),
    put: (cell, canvas) => cell.querySelector(".pg-img").appendChild(canvas),
  });
  for (const cell of grid.children) pictures.watch(cell);
  fromText($("pickList").value);
  // The dialog opens on the current page: the first chosen, else page 1;
  // unless the list is being typed in already.
  const cur = grid.children[(chosen.size ? Math.min(...chosen) : 1) - 1];
  for (const c of grid.querySelectorAll('.pg[tabindex="0"]')) c.tabIndex = -1;
  cur.tabIndex = 0;
  if (document.activeElement !== $("pickList")) cur.focus({ preventScroll: false });
}

export function closePicker() {
  opening++;
  if (!done && $("pickList").value !== before) onChange(before);
  if (pictures) pictures.stop();
  pictures = null;
  const grid = $("pickGrid");
  releaseIn(grid);
  grid.textContent = "";
  if (doc) doc.destroy();
  doc = null;
  count = 0;
}

// The pages a list takes, shown in the grid and counted.
function fromText(text) {
  let error = "";
  try {
    chosen = text.trim() ? new Set(pagesFor(text, count)) : new Set();
  } catch (e) {
    chosen = new Set();
    error = e.message;
  }
  paint(error);
}

function paint(error = "") {
  for (const cell of $("pickGrid").children) {
    const on = chosen.has(Number(cell.dataset.p));
    cell.classList.toggle("on", on);
    cell.setAttribute("aria-pressed", String(on));
  }
  const el = $("pickCount");
  el.classList.toggle("err", !!error);
  // Nothing chosen is no list to run: Done waits for a page.
  $("pickDone").disabled = !chosen.size;
  el.textContent = error || (chosen.size ? countText($("pickList").value, chosen.size, count) : "Choose at least one page");
}

function write() {
  const text = pageListText([...chosen].sort((a, b) => a - b));
  $("pickList").value = text;
  paint();
  onChange(text);
}

// How many cells a row of the grid holds as it is laid out now.
function perRow(grid) {
  const cells = grid.children;
  let n = 0;
  while (n < cells.length && cells[n].offsetTop === cells[0].offsetTop) n++;
  return Math.max(1, n);
}

// Arrow keys, Home and End move the focus among the pages; with Shift they
// choose every page from the anchor to the one reached, as Shift-click does.
function onGridKey(e) {
  const grid = $("pickGrid");
  const cell = e.target.closest(".pg");
  if (!cell || !count) return;
  const p = Number(cell.dataset.p);
  const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -perRow(grid), ArrowDown: perRow(grid) }[e.key];
  let q = step !== undefined ? p + step : e.key === "Home" ? 1 : e.key === "End" ? count : 0;
  if (!q) return;
  e.preventDefault();
  q = Math.min(count, Math.max(1, q));
  const next = grid.children[q - 1];
  cell.tabIndex = -1;
  next.tabIndex = 0;
  next.focus();
  if (e.shiftKey) {
    if (!anchor) anchor = p;
    for (let r = Math.min(anchor, q); r <= Math.max(anchor, q); r++) chosen.add(r);
    write();
  }
}

export function wirePicker() {
  $("pickGrid").addEventListener("keydown", onGridKey);
  $("pickGrid").addEventListener("click", (e) => {
    const cell = e.target.closest(".pg");
    if (!cell) return;
    const p = Number(cell.dataset.p);
    for (const c of $("pickGrid").querySelectorAll('.pg[tabindex="0"]')) c.tabIndex = -1;
    cell.tabIndex = 0;
    if (e.shiftKey && anchor) {
      // The range takes the state the anchor page has now.
      const on = chosen.has(anchor);
      for (let q = Math.min(anchor, p); q <= Math.max(anchor, p); q++) on ? chosen.add(q) : chosen.delete(q);
    } else if (chosen.has(p)) {
      chosen.delete(p);
    } else {
      chosen.add(p);
    }
    anchor = p;
    write();
  });
  $("pickList").addEventListener("input", () => {
    anchor = 0;
    fromText($("pickList").value);
    onChange($("pickList").value);
  });
  $("pickClear").addEventListener("click", () => {
    chosen.clear();
    anchor = 0;
    write();
  });
  $("pickDone").addEventListener("click", () => {
    done = true;
    closeOverlay("pickPages");
  });
}
