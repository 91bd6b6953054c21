// The page program of "Organise pages": the pages in their new order, each a
// page of a chosen file (with the quarter turns added to it) or a blank page,
// and every edit as a step that can be undone and redone. Plain data and
// functions, so the page and Node's tests use the very same code.
//
// An item is { id, src, page, turn } (src: whatever stands for its file) or
// { id, blank: [width, height] } in points. Items never change: an edit makes
// new ones, and a page keeps its id through moves and turns.

export const pageWord = (n) => `${n} ${n === 1 ? "page" : "pages"}`;

// Steps kept for undo: enough for any session, bounded for a long one.
const HISTORY = 500;

export class Plan {
  constructor() {
    this.items = [];
    this.past = []; // [{ items, what }], the states before each step
    this.future = [];
    this.lastId = 0;
  }

  newId() {
    return ++this.lastId;
  }

  get canUndo() {
    return this.past.length > 0;
  }

  get canRedo() {
    return this.future.length > 0;
  }

  indexOf(id) {
    return this.items.findIndex((it) => it.id === id);
  }

  // The chosen ids in the order their pages stand now.
  inOrder(ids) {
    const set = new Set(ids);
    return this.items.filter((it) => set.has(it.id)).map((it) => it.id);
  }

  step(items, what) {
    this.past.push({ items: this.items, what });
    if (this.past.length > HISTORY) this.past.shift();
    this.future = [];
    this.items = items;
    return what;
  }

  // A file's pages join at the end. Adding and removing files is not an edit:
  // every state, past and future, gains or loses the file's pages, so undo
  // only ever takes back what was done to the pages.
  addSource(src, count) {
    const add = () => Array.from({ length: count }, (_, i) => ({ id: this.newId(), src, page: i + 1, turn: 0 }));
    const pages = add();
    this.items = [...this.items, ...pages];
    for (const s of [...this.past, ...this.future]) s.items = [...s.items, ...pages];
    return pages.map((it) => it.id);
  }

  dropSource(src) {
    const keep = (items) => items.filter((it) => it.blank || it.src !== src);
    this.items = keep(this.items);
    for (const s of [...this.past, ...this.future]) s.items = keep(s.items);
  }

  clear() {
    this.items = [];
    this.past = [];
    this.future = [];
  }

  // The chosen pages, in their order, put together at `start` (an index in
  // the result); the others keep their order around them. Null when nothing
  // moves.
  place(ids, start) {
    const set = new Set(ids);
    const moving = this.items.filter((it) => set.has(it.id));
    if (!moving.length) return null;
    const rest = this.items.filter((it) => !set.has(it.id));
    const at = Math.max(0, Math.min(rest.length, start));
    const next = [...rest.slice(0, at), ...moving, ...rest.slice(at)];
    if (next.every((it, i) => it === this.items[i])) return null;
    return this.step(next, `move ${pageWord(moving.length)}`);
  }

  // A drop in the gap before the item at `gap` (the end when gap is the count).
  placeAtGap(ids, gap) {
    const set = new Set(ids);
    return this.place(ids, this.items.slice(0, gap).filter((it) => !set.has(it.id)).length);
  }

  // The keyboard's move: the chosen pages, together, `by` places on from
  // where the first of them stands.
  moveBy(ids, by) {
    const order = this.inOrder(ids);
    if (!order.length) return null;
    return this.place(ids, this.indexOf(order[0]) + by);
  }

  remove(ids) {
    const set = new Set(ids);
    const next = this.items.filter((it) => !set.has(it.id));
    if (next.length === this.items.length) return null;
    return this.step(next, `delete ${pageWord(this.items.length - next.length)}`);
  }

  // Each chosen page gets its copy right after it; returns the copies' ids.
  duplicate(ids) {
    const set = new Set(ids);
    const copies = [];
    const next = [];
    for (const it of this.items) {
      next.push(it);
      if (!set.has(it.id)) continue;
      const copy = { ...it, id: this.newId() };
      if (it.blank) copy.blank = [...it.blank];
      next.push(copy);
      copies.push(copy.id);
    }
    if (!copies.length) return null;
    this.step(next, `duplicate ${pageWord(copies.length)}`);
    return copies;
  }

  // Turns clockwise by `by` degrees (a multiple of 90). A blank page has no
  // turn of its own: a quarter turn swaps its width and height.
  turn(ids, by) {
    const set = new Set(ids);
    const quarter = ((by / 90) % 4 + 4) % 4;
    let n = 0;
    const next = this.items.map((it) => {
      if (!set.has(it.id)) return it;
      n++;
      if (it.blank) return quarter % 2 ? { ...it, blank: [it.blank[1], it.blank[0]] } : it;
      return { ...it, turn: (it.turn + quarter * 90) % 360 };
    });
    if (!n) return null;
    return this.step(next, `turn ${pageWord(n)} ${by > 0 ? "right" : "left"}`);
  }

  // A blank page of `size` [width, height] just before or after the page
  // `nextTo`; returns its id.
  blank(nextTo, after, size) {
    const i = this.indexOf(nextTo);
    if (i < 0) return null;
    const item = { id: this.newId(), blank: [...size] };
    const at = after ? i + 1 : i;
    this.step([...this.items.slice(0, at), item, ...this.items.slice(at)], `insert a blank page`);
    return item.id;
  }

  // Each returns what the step did, or null when there is none.
  undo() {
    const s = this.past.pop();
    if (!s) return null;
    this.future.push({ items: this.items, what: s.what });
    this.items = s.items;
    return s.what;
  }

  redo() {
    const s = this.future.pop();
    if (!s) return null;
    this.past.push({ items: this.items, what: s.what });
    this.items = s.items;
    return s.what;
  }

  // The server's page program; fileIndex(src) is the upload index of a file.
  program(fileIndex) {
    return this.items.map((it) =>
      it.blank ? { blank: it.blank.map(points) } : { file: fileIndex(it.src), page: it.page, turn: it.turn });
  }
}

// Sizes go to the server in points, to a hundredth.
const points = (v) => Math.round(v * 100) / 100;

// The size a blank page takes from its neighbour: the page as it shows,
// its own rotation and the turns given here included.
export function blankSizeLike(item, shownSize) {
  if (item.blank) return [...item.blank];
  const [w, h] = shownSize;
  return item.turn % 180 ? [h, w] : [w, h];
}

// Choosing with the mouse: a click chooses only that page, Ctrl (or Cmd) adds
// or takes it away, Shift chooses the range from the anchor (added to the
// choice with Ctrl). `order` is every id in the grid's order.
export function clickChoice(order, chosen, anchor, id, { shift = false, ctrl = false } = {}) {
  if (shift && anchor != null && order.includes(anchor)) {
    const range = rangeOf(order, anchor, id);
    return { chosen: new Set(ctrl ? [...chosen, ...range] : range), anchor };
  }
  if (ctrl) {
    const next = new Set(chosen);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return { chosen: next, anchor: id };
  }
  return { chosen: new Set([id]), anchor: id };
}

// The ids from a to b, either way round, inclusive.
export function rangeOf(order, a, b) {
  const i = order.indexOf(a);
  const j = order.indexOf(b);
  if (i < 0 || j < 0) return [];
  return order.slice(Math.min(i, j), Math.max(i, j) + 1);
}

// Where the keyboard goes from index `i` in a grid of `count` cells in rows
// of `cols`; -1 for a key that does not move it.
export function keyTarget(key, i, count, cols) {
  if (!count) return -1;
  const last = count - 1;
  const clamp = (j) => Math.max(0, Math.min(last, j));
  switch (key) {
    case "ArrowLeft": return clamp(i - 1);
    case "ArrowRight": return clamp(i + 1);
    case "ArrowUp": return i - cols >= 0 ? i - cols : i;
    case "ArrowDown": return i + cols <= last ? i + cols : i;
    case "Home": return 0;
    case "End": return last;
    case "PageUp": return clamp(i - cols * 4);
    case "PageDown": return clamp(i + cols * 4);
    default: return -1;
  }
}

// What the live region says after pages moved: the new position of one
// page, or the positions a group of them now fills.
export function movedText(positions, count) {
  if (positions.length === 1) return `Page moved to position ${positions[0]} of ${count}.`;
  const first = positions[0];
  const last = positions[positions.length - 1];
  const together = last - first + 1 === positions.length;
  return together
    ? `${pageWord(positions.length)} moved to positions ${first} to ${last} of ${count}.`
    : `${pageWord(positions.length)} moved.`;
}
