// "Organise pages": every page of the chosen PDFs in one grid, to choose,
// move, turn, duplicate, delete and add blank pages to, with undo and redo;
// saving sends the files and the page program to the server. The grid is one
// keyboard stop (a list box whose options are the pages); pictures are drawn
// only near the screen (lazycells.js), so a long document stays light.
import { $ } from "./dom.js";
import { lazyCells } from "./lazycells.js";
import { Plan, blankSizeLike, clickChoice, keyTarget, movedText, pageWord, rangeOf } from "./organiseplan.js";
import { openPdf, renderPage } from "./pdfdoc.js";
import { state } from "./state.js";
import { infoOf } from "./thumbs.js";

// The box each page's picture is fitted into, in CSS pixels.
const BOX_W = 104;
const BOX_H = 128;

const plan = new Plan();
const listed = new Set(); // files whose pages are in the plan
const docs = new Map(); // file -> Promise of its pdf.js document
const sizes = new Map(); // file -> Map(page -> [width, height] as shown, in points)
const cells = new Map(); // item id -> cell
let byId = new Map(); // item id -> item, as the plan stands
let chosen = new Set();
let anchor = null;
let active = null;
let dragging = null; // ids being dragged
let dropGap = -1;
let pictures = null;
let shownBefore = false;

const grid = () => $("orgGrid");

// ---------------------------------------------------------------- documents

function docOf(file) {
  if (!docs.has(file)) {
    const p = openPdf(file);
    p.catch(() => docs.delete(file));
    docs.set(file, p);
  }
  return docs.get(file);
}

function closeDoc(file) {
  const p = docs.get(file);
  docs.delete(file);
  if (p) p.then((d) => d.destroy(), () => {});
}

async function shownSize(file, n) {
  const known = sizes.get(file);
  if (known && known.has(n)) return known.get(n);
  const doc = await docOf(file);
  const page = await doc.getPage(n);
  const vp = page.getViewport({ scale: 1 });
  const size = [vp.width, vp.height];
  if (!sizes.has(file)) sizes.set(file, new Map());
  sizes.get(file).set(n, size);
  return size;
}

function knownSize(it) {
  if (it.blank) return it.blank;
  const s = sizes.get(it.src);
  return (s && (s.get(it.page) || s.get(1))) || [612, 792];
}

// ---------------------------------------------------------------- cells

// Under each page: where it comes from, with its file's name once there are two.
function srcText(it) {
  if (it.blank) return "Blank page";
  return listed.size > 1 ? `${it.src.name}, p. ${it.page}` : `p. ${it.page}`;
}

const TURNED = { 90: ", turned right", 180: ", upside down", 270: ", turned left" };

function labelOf(it) {
  if (it.blank) return "Blank page";
  return `${it.src.name} page ${it.page}${TURNED[it.turn] || ""}`;
}

function makeCell(it) {
  const cell = document.createElement("div");
  cell.className = "pg";
  cell.id = "org-" + it.id;
  cell.dataset.id = String(it.id);
  cell.setAttribute("role", "option");
  cell.draggable = true;
  cell.innerHTML = `<span class="pg-img"><span class="pg-sheet"></span></span><span class="pg-n"></span><span class="pg-src"></span>`;
  cells.set(it.id, cell);
  if (!it.blank) pictures.watch(cell);
  return cell;
}

// The sheet is sized as the page shows before its turn, then turned, so a
// turn never needs the page drawn again.
function fit(cell, it) {
  const [w, h] = knownSize(it);
  const turned = !it.blank && it.turn % 180;
  const [tw, th] = turned ? [h, w] : [w, h];
  const s = Math.min(BOX_W / tw, BOX_H / th);
  const sheet = cell.querySelector(".pg-sheet");
  sheet.style.width = Math.round(w * s) + "px";
  sheet.style.height = Math.round(h * s) + "px";
  sheet.style.transform = it.blank || !it.turn ? "" : `rotate(${it.turn}deg)`;
}

// Items never change, so a cell that shows the same item only needs its
// place number; a long grid is redrawn after each edit without touching the
// other cells.
function fill(cell, it, pos) {
  if (cell.shownPos !== pos) {
    cell.querySelector(".pg-n").textContent = String(pos);
    cell.shownPos = pos;
  }
  // Names join the page numbers once there are two files.
  const many = listed.size > 1;
  if (cell.shownItem === it && cell.shownMany === many) return;
  cell.shownItem = it;
  cell.shownMany = many;
  const src = cell.querySelector(".pg-src");
  const text = srcText(it);
  src.textContent = text;
  src.title = text;
  cell.classList.toggle("blank", !!it.blank);
  cell.setAttribute("aria-label", labelOf(it));
  fit(cell, it);
}

async function drawCell(cell) {
  const it = byId.get(Number(cell.dataset.id));
  if (!it || it.blank) return null;
  const doc = await docOf(it.src);
  const [w, h] = await shownSize(it.src, it.page);
  // Drawn with its longer side as long as the box's, whatever turn it gets.
  return renderPage(doc, it.page, (Math.max(BOX_W, BOX_H) * w) / Math.max(w, h));
}

function putPicture(cell, canvas) {
  cell.querySelector(".pg-sheet").appendChild(canvas);
  const it = byId.get(Number(cell.dataset.id));
  if (it) fit(cell, it);
}

// Puts the grid in the plan's order, keeping the cells (and their pictures)
// of pages that stay.
function paint() {
  const g = grid();
  byId = new Map(plan.items.map((it) => [it.id, it]));
  for (const [id, cell] of cells) {
    if (byId.has(id)) continue;
    pictures.forget(cell);
    cells.delete(id);
    cell.remove();
  }
  // Cells already in place stay where they are: moving one page moves one cell.
  let at = g.firstElementChild;
  plan.items.forEach((it, i) => {
    const cell = cells.get(it.id) || makeCell(it);
    if (cell === at) at = at.nextElementSibling;
    else g.insertBefore(cell, at);
    fill(cell, it, i + 1);
  });
  chosen = new Set([...chosen].filter((id) => byId.has(id)));
  if (anchor != null && !byId.has(anchor)) anchor = null;
  if (active != null && !byId.has(active)) active = null;
  paintChoice();
}

function paintChoice() {
  const g = grid();
  for (const [id, cell] of cells) {
    const on = chosen.has(id);
    if (cell.shownOn !== on) {
      cell.shownOn = on;
      cell.classList.toggle("on", on);
      cell.setAttribute("aria-selected", String(on));
    }
    if (cell.classList.contains("cur") !== (id === active)) cell.classList.toggle("cur", id === active);
  }
  if (active != null) g.setAttribute("aria-activedescendant", "org-" + active);
  else g.removeAttribute("aria-activedescendant");
  const n = plan.items.length;
  $("orgCount").textContent = pageWord(n) + (chosen.size ? ` · ${chosen.size} chosen` : "");
  $("orgEmpty").hidden = n > 0 || !listed.size;
  const some = targets().length > 0;
  const busy = state.busy;
  $("orgUndo").disabled = busy || !plan.canUndo;
  $("orgRedo").disabled = busy || !plan.canRedo;
  for (const id of ["orgLeft", "orgRight", "orgDup", "orgDel", "orgBefore", "orgAfter"]) $(id).disabled = busy || !some;
}

// ---------------------------------------------------------------- choosing

const order = () => plan.items.map((it) => it.id);

// What the actions work on: the chosen pages, or the page the keyboard is on.
function targets() {
  if (chosen.size) return plan.inOrder(chosen);
  return active != null && byId.has(active) ? [active] : [];
}

function setActive(id, scroll = true) {
  active = id;
  const cell = cells.get(id);
  if (scroll && cell) cell.scrollIntoView({ block: "nearest" });
}

function columns() {
  return getComputedStyle(grid()).gridTemplateColumns.split(" ").filter(Boolean).length || 1;
}

let sayTimer = 0;
function say(text) {
  const live = $("orgLive");
  live.textContent = "";
  clearTimeout(sayTimer);
  // A fresh text node each time, so the same words are announced again.
  sayTimer = setTimeout(() => { live.textContent = text; }, 30);
}

// ---------------------------------------------------------------- actions

function done(text, { focus = active } = {}) {
  paint();
  if (focus != null && byId.has(focus)) setActive(focus);
  paintChoice();
  say(text);
}

function move(ids, how) {
  const what = how(ids);
  if (!what) return;
  paint();
  if (active != null) setActive(active);
  const set = new Set(ids);
  const positions = plan.items.flatMap((it, i) => (set.has(it.id) ? [i + 1] : []));
  paintChoice();
  say(movedText(positions, plan.items.length));
}

function moveKey(key) {
  const ids = targets();
  if (!ids.length) return;
  if (!chosen.size) chosen = new Set(ids);
  const cols = columns();
  const by = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -cols, ArrowDown: cols }[key];
  if (by !== undefined) move(ids, (m) => plan.moveBy(m, by));
  else if (key === "Home") move(ids, (m) => plan.place(m, 0));
  else if (key === "End") move(ids, (m) => plan.place(m, plan.items.length));
}

function remove() {
  const ids = targets();
  if (!ids.length) return;
  const at = plan.indexOf(ids[0]);
  plan.remove(ids);
  chosen.clear();
  anchor = null;
  const next = plan.items[Math.min(at, plan.items.length - 1)];
  active = next ? next.id : null;
  done(`${pageWord(ids.length)} deleted; ${pageWord(plan.items.length)} left.`);
}

function duplicate() {
  const ids = targets();
  if (!ids.length) return;
  const copies = plan.duplicate(ids);
  chosen = new Set(copies);
  anchor = copies[0];
  active = copies[copies.length - 1];
  done(`${pageWord(ids.length)} duplicated.`);
}

function turn(by) {
  const ids = targets();
  if (!ids.length) return;
  plan.turn(ids, by);
  done(`${pageWord(ids.length)} turned ${by > 0 ? "right" : "left"}.`);
}

async function blank(after) {
  const ids = targets();
  if (!ids.length) return;
  const next = after ? ids[ids.length - 1] : ids[0];
  const it = byId.get(next);
  let size;
  try {
    size = blankSizeLike(it, it.blank ? null : await shownSize(it.src, it.page));
  } catch {
    size = blankSizeLike(it, knownSize(it));
  }
  // The page may have gone while its size was read.
  if (!byId.has(next) || state.busy) return;
  const id = plan.blank(next, after, size);
  chosen = new Set([id]);
  anchor = id;
  active = id;
  done(`Blank page inserted at position ${plan.indexOf(id) + 1}.`);
}

function undo() {
  const what = plan.undo();
  if (what) done(`Undone: ${what}.`);
}

function redo() {
  const what = plan.redo();
  if (what) done(`Redone: ${what}.`);
}

// ---------------------------------------------------------------- keyboard and mouse

function onGridKey(e) {
  const ctrl = e.ctrlKey || e.metaKey;
  const ids = order();
  if (!ids.length || e.altKey) return;
  let i = ids.indexOf(active);
  if (i < 0) i = Math.max(0, ids.indexOf(plan.inOrder(chosen)[0]));
  if (ctrl && !e.shiftKey && ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"].includes(e.key)) {
    e.preventDefault();
    if (active == null) setActive(ids[i]);
    return moveKey(e.key);
  }
  const j = keyTarget(e.key, i, ids.length, columns());
  if (j >= 0 && !ctrl) {
    e.preventDefault();
    if (e.shiftKey) {
      if (anchor == null || !byId.has(anchor)) anchor = ids[i];
      chosen = new Set(rangeOf(ids, anchor, ids[j]));
    }
    setActive(ids[j]);
    return paintChoice();
  }
  if (e.key === " ") {
    e.preventDefault();
    if (active == null) setActive(ids[i]);
    if (e.shiftKey && anchor != null && byId.has(anchor)) chosen = new Set([...chosen, ...rangeOf(ids, anchor, active)]);
    else {
      if (chosen.has(active)) chosen.delete(active);
      else chosen.add(active);
      anchor = active;
    }
    return paintChoice();
  }
  if (ctrl && e.key.toLowerCase() === "a") {
    e.preventDefault();
    chosen = new Set(ids);
    return paintChoice();
  }
  if (e.key === "Escape" && chosen.size) {
    e.preventDefault();
    chosen.clear();
    return paintChoice();
  }
  if (e.key === "Delete" || e.key === "Backspace") {
    e.preventDefault();
    remove();
  }
}

// Undo, redo and duplicate work from anywhere in the workspace.
function onKey(e) {
  if (state.busy) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const k = e.key.toLowerCase();
  if (ctrl && !e.altKey && (k === "z" || k === "y" || k === "d")) {
    e.preventDefault();
    if (k === "d") duplicate();
    else if (k === "y" || e.shiftKey) redo();
    else undo();
    return;
  }
  if (e.target === grid()) {
    // The page the keyboard is on is outlined once keys are in use.
    grid().classList.add("kb");
    onGridKey(e);
  }
}

function onGridClick(e) {
  if (state.busy) return;
  const cell = e.target.closest(".pg");
  if (!cell) {
    if (!e.shiftKey && !e.ctrlKey && !e.metaKey && chosen.size) {
      chosen.clear();
      paintChoice();
    }
    return;
  }
  const id = Number(cell.dataset.id);
  ({ chosen, anchor } = clickChoice(order(), chosen, anchor, id, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
  setActive(id, false);
  paintChoice();
}

// The gap a drag points at: before or after the page under the pointer.
function gapAt(e) {
  const cell = e.target.closest && e.target.closest("#orgGrid .pg");
  if (!cell) return dropGap >= 0 ? dropGap : plan.items.length;
  const r = cell.getBoundingClientRect();
  const i = plan.indexOf(Number(cell.dataset.id));
  return e.clientX > r.left + r.width / 2 ? i + 1 : i;
}

function showGap(gap) {
  if (gap === dropGap) return;
  for (const c of grid().querySelectorAll(".gap-before, .gap-after")) c.classList.remove("gap-before", "gap-after");
  dropGap = gap;
  if (gap < 0 || !plan.items.length) return;
  if (gap < plan.items.length) cells.get(plan.items[gap].id).classList.add("gap-before");
  else cells.get(plan.items[plan.items.length - 1].id).classList.add("gap-after");
}

function endDrag() {
  dragging = null;
  showGap(-1);
  grid().classList.remove("dragging");
}

function wireDrag(g) {
  g.addEventListener("dragstart", (e) => {
    const cell = e.target.closest && e.target.closest(".pg");
    if (!cell || state.busy) return e.preventDefault();
    const id = Number(cell.dataset.id);
    if (!chosen.has(id)) {
      chosen = new Set([id]);
      anchor = id;
    }
    active = id;
    dragging = plan.inOrder(chosen);
    e.dataTransfer.effectAllowed = "move";
    e.dataTransfer.setData("text/plain", pageWord(dragging.length));
    g.classList.add("dragging");
    paintChoice();
  });
  g.addEventListener("dragover", (e) => {
    // Files dragged in from outside go on to the page's own drop handling.
    if (!dragging) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    showGap(gapAt(e));
  });
  g.addEventListener("drop", (e) => {
    if (!dragging) return;
    e.preventDefault();
    e.stopPropagation();
    const ids = dragging;
    const gap = gapAt(e);
    endDrag();
    move(ids, (m) => plan.placeAtGap(m, gap));
  });
  g.addEventListener("dragend", endDrag);
}

// ---------------------------------------------------------------- the page's hooks

export function wireOrganise() {
  const g = grid();
  pictures = lazyCells({ root: $("main"), draw: drawCell, put: putPicture, margin: "400px 0px" });
  $("organise").addEventListener("keydown", onKey);
  g.addEventListener("click", onGridClick);
  g.addEventListener("pointerdown", () => g.classList.remove("kb"));
  g.addEventListener("focus", () => {
    if (active == null && plan.items.length) {
      setActive(plan.inOrder(chosen)[0] || plan.items[0].id, false);
      paintChoice();
    }
  });
  wireDrag(g);
  const act = { orgUndo: undo, orgRedo: redo, orgLeft: () => turn(-90), orgRight: () => turn(90), orgDup: duplicate, orgDel: remove,
    orgBefore: () => blank(false), orgAfter: () => blank(true) };
  for (const [id, fn] of Object.entries(act)) $(id).addEventListener("click", () => { if (!state.busy) fn(); });
  // The bar stays in view under the header while the pages scroll.
  new ResizeObserver(() => $("main").style.setProperty("--top-h", $("top").offsetHeight + "px")).observe($("top"));
}

// The file list or the tool changed: the workspace shows the listed files'
// pages.
export function syncOrganise() {
  const on = state.tool.id === "organise";
  $("organise").hidden = !on || !state.files.length;
  $("app").classList.toggle("org-files", on && state.files.length > 0);
  if (!on) {
    // Out of sight: the documents go, and come back when needed.
    if (shownBefore) for (const f of [...docs.keys()]) if (!pending.has(f)) closeDoc(f);
    shownBefore = false;
    return;
  }
  shownBefore = true;
  for (const f of [...listed]) {
    if (state.files.includes(f)) continue;
    plan.dropSource(f);
    listed.delete(f);
    sizes.delete(f);
    closeDoc(f);
  }
  if (!state.files.length) {
    plan.clear();
    chosen.clear();
    anchor = active = null;
  }
  for (const f of state.files) join(f);
  paint();
}

// A file's pages join the grid as soon as the workspace has opened it,
// in the list's order. A file the preview could not open waits for its
// password (the preview looks again when one is typed).
let joining = Promise.resolve();
const pending = new Set();

function join(file) {
  const info = infoOf(file);
  if (listed.has(file) || pending.has(file) || (info && info.error)) return;
  pending.add(file);
  const opened = docOf(file);
  joining = joining.then(async () => {
    try {
      const doc = await opened;
      if (!state.files.includes(file)) return closeDoc(file);
      if (listed.has(file)) return;
      plan.addSource(file, doc.numPages);
      listed.add(file);
      if (state.tool.id === "organise") paint();
    } catch {
      // The file list tells why it cannot be opened.
    } finally {
      pending.delete(file);
    }
  });
}

export function organiseFileInfo() {
  if (state.tool.id === "organise") syncOrganise();
}

// Why the workspace cannot be saved as it stands, with the element to go to.
export function organiseProblem() {
  if (state.tool.id !== "organise" || plan.items.length) return null;
  return { text: "There are no pages to save.", field: "orgGrid" };
}

// What the upload carries: the files that have pages in the grid, in the
// list's order, and the page program that refers to them by that order.
export function organiseUpload() {
  const used = new Set(plan.items.filter((it) => !it.blank).map((it) => it.src));
  const files = state.files.filter((f, i) => used.has(f) && state.files.indexOf(f) === i);
  return { files, fields: [["program", JSON.stringify(plan.program((f) => files.indexOf(f)))]] };
}
