// "Choose pages": a grid of the first PDF's pages. Clicking pages writes the
// tool's page list; typing a list shows which pages it takes. Only the pages
// on screen hold a picture: cells scrolled far away give theirs back, so a
// document of a thousand pages costs what one screen of them costs.
import { closeOverlay, openOverlay } from "./dialogs.js";
import { $ } from "./dom.js";
import { countText } from "./format.js";
import { pageListText, pagesFor } from "./pagelist.js";
import { openPdf, renderPage } from "./pdfdoc.js";
import { state } from "./state.js";

const CELL_W = 96;

let doc = null;
let count = 0;
let chosen = new Set();
let anchor = 0;
let seen = null; // IntersectionObserver of the cells
let queue = [];
let drawing = false;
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
  try {
    const d = await openPdf(file);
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
  const ratio = vp.height / vp.width;
  grid.style.setProperty("--cell-h", Math.round(CELL_W * ratio) + "px");
  const cells = [];
  for (let p = 1; p <= count; p++) {
    cells.push(`<button type="button" class="pg" data-p="${p}" aria-pressed="false" aria-label="Page ${p}"><span class="pg-img"></span><span class="pg-n">${p}</span></button>`);
  }
  grid.innerHTML = cells.join("");
  seen = new IntersectionObserver(onSeen, { root: grid, rootMargin: "300px 0px" });
  for (const cell of grid.children) seen.observe(cell);
  fromText($("pickList").value);
}

export function closePicker() {
  opening++;
  if (!done && $("pickList").value !== before) onChange(before);
  if (seen) seen.disconnect();
  seen = null;
  queue = [];
  const grid = $("pickGrid");
  for (const c of grid.querySelectorAll("canvas")) release(c);
  grid.textContent = "";
  if (doc) doc.destroy();
  doc = null;
  count = 0;
}

function release(canvas) {
  canvas.width = 0;
  canvas.height = 0;
  canvas.remove();
}

function onSeen(entries) {
  for (const e of entries) {
    const cell = e.target;
    if (e.isIntersecting) {
      if (!cell.querySelector("canvas") && !queue.includes(cell)) queue.push(cell);
    } else {
      queue = queue.filter((c) => c !== cell);
      const c = cell.querySelector("canvas");
      if (c) release(c);
    }
  }
  if (!drawing) drawNext();
}

async function drawNext() {
  drawing = true;
  const mine = opening;
  while (queue.length && doc && mine === opening) {
    const cell = queue.shift();
    try {
      const canvas = await renderPage(doc, Number(cell.dataset.p), CELL_W);
      if (mine !== opening || !cell.isConnected || cell.querySelector("canvas")) {
        release(canvas);
        continue;
      }
      cell.querySelector(".pg-img").appendChild(canvas);
    } catch {
      // A page that will not draw keeps its blank cell and its number.
    }
  }
  drawing = false;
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

export function wirePicker() {
  $("pickGrid").addEventListener("click", (e) => {
    const cell = e.target.closest(".pg");
    if (!cell) return;
    const p = Number(cell.dataset.p);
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
