// The page program of Organise pages: each edit, undo and redo, files coming
// and going, the program the server gets, and choosing pages by mouse and key.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Plan, blankSizeLike, clickChoice, keyTarget, movedText } from "../../ui/js/organiseplan.js";

// A plan of files "a" (n pages) and "b" (m pages); pages are written "a1",
// "b2", blanks "[w×h]", turned pages "a1@90".
function planOf(a, b = 0) {
  const plan = new Plan();
  plan.addSource("a", a);
  if (b) plan.addSource("b", b);
  return plan;
}
const show = (plan) => plan.items.map((it) => (it.blank ? `[${it.blank.join("×")}]` : `${it.src}${it.page}${it.turn ? "@" + it.turn : ""}`)).join(" ");
const ids = (plan, ...names) => names.map((n) => plan.items.find((it) => show({ items: [it] }) === n).id);

test("each edit gives the pages it should, and undo and redo walk every step", () => {
  const plan = planOf(3, 2);
  const steps = [
    [(p) => p.placeAtGap(ids(p, "b1"), 0), "b1 a1 a2 a3 b2", "move 1 page"],
    [(p) => p.placeAtGap(ids(p, "a1", "a3"), 5), "b1 a2 b2 a1 a3", "move 2 pages"],
    [(p) => p.moveBy(ids(p, "b2"), -2), "b2 b1 a2 a1 a3", "move 1 page"],
    [(p) => p.remove(ids(p, "a2", "b1")), "b2 a1 a3", "delete 2 pages"],
    [(p) => p.duplicate(ids(p, "a1", "a3")) && "dup", "b2 a1 a1 a3 a3", "duplicate 2 pages"],
    [(p) => p.turn(ids(p, "b2"), 90), "b2@90 a1 a1 a3 a3", "turn 1 page right"],
    [(p) => p.turn(ids(p, "b2@90"), -90) && p.turn(ids(p, "b2"), -90), "b2@270 a1 a1 a3 a3", "turn 1 page left"],
    [(p) => p.blank(ids(p, "b2@270")[0], true, [100, 200]), "b2@270 [100×200] a1 a1 a3 a3", "insert a blank page"],
    [(p) => p.turn(ids(p, "[100×200]"), 90), "b2@270 [200×100] a1 a1 a3 a3", "turn 1 page right"],
  ];
  const seen = [show(plan)];
  for (const [edit, want, what] of steps) {
    assert.ok(edit(plan), what);
    assert.equal(show(plan), want, what);
    assert.equal(plan.past.at(-1).what, what);
    seen.push(want);
  }
  // Two turns make two steps: every step is undone on its own.
  const states = [...seen.slice(0, 7), "b2 a1 a1 a3 a3", ...seen.slice(7)];
  for (let i = states.length - 2; i >= 0; i--) {
    assert.ok(plan.undo());
    assert.equal(show(plan), states[i]);
  }
  assert.equal(plan.undo(), null);
  for (let i = 1; i < states.length; i++) {
    assert.ok(plan.redo());
    assert.equal(show(plan), states[i]);
  }
  assert.equal(plan.redo(), null);
  // A new edit after undo drops what could have been redone.
  plan.undo();
  plan.remove(ids(plan, "b2@270"));
  assert.equal(plan.canRedo, false);
});

test("edits that change nothing are no steps", () => {
  const plan = planOf(3);
  for (const edit of [
    (p) => p.placeAtGap(ids(p, "a2"), 1),
    (p) => p.placeAtGap(ids(p, "a2"), 2),
    (p) => p.moveBy(ids(p, "a1"), -1),
    (p) => p.moveBy(ids(p, "a3"), 5),
    (p) => p.place(ids(p, "a1", "a2", "a3"), 0),
    (p) => p.remove([999]),
    (p) => p.duplicate([]),
    (p) => p.turn([], 90),
    (p) => p.blank(999, false, [1, 1]),
  ]) assert.equal(edit(plan), null, edit.toString());
  assert.equal(plan.canUndo, false);
  assert.equal(show(plan), "a1 a2 a3");
});

test("a move gathers the chosen pages, in their order, at the drop", () => {
  const cases = [
    // chosen, gap, result
    [["a1", "a3"], 0, "a1 a3 a2 a4 a5"],
    [["a1", "a3"], 4, "a2 a4 a1 a3 a5"],
    [["a5", "a2"], 3, "a1 a3 a2 a5 a4"],
    [["a2", "a4"], 5, "a1 a3 a5 a2 a4"],
    [["a4"], 1, "a1 a4 a2 a3 a5"],
  ];
  for (const [chosen, gap, want] of cases) {
    const plan = planOf(5);
    plan.placeAtGap(ids(plan, ...chosen), gap);
    assert.equal(show(plan), want, `${chosen} at ${gap}`);
  }
  // The keyboard's move keeps a group together and stops at the ends.
  const plan = planOf(5);
  plan.moveBy(ids(plan, "a2", "a4"), 1);
  assert.equal(show(plan), "a1 a3 a2 a4 a5");
  plan.moveBy(ids(plan, "a2", "a4"), 10);
  assert.equal(show(plan), "a1 a3 a5 a2 a4");
  assert.equal(movedText([4, 5], 5), "2 pages moved to positions 4 to 5 of 5.");
  assert.equal(movedText([1], 5), "Page moved to position 1 of 5.");
});

test("files that join or leave change every state, not the history", () => {
  const plan = planOf(2);
  plan.remove(ids(plan, "a1"));
  plan.addSource("b", 1);
  assert.equal(show(plan), "a2 b1");
  plan.undo();
  assert.equal(show(plan), "a1 a2 b1");
  plan.redo();
  plan.duplicate(ids(plan, "b1"));
  plan.blank(ids(plan, "a2")[0], false, [10, 20]);
  plan.dropSource("b");
  assert.equal(show(plan), "[10×20] a2");
  plan.undo();
  plan.undo();
  assert.equal(show(plan), "a2");
  plan.undo();
  assert.equal(show(plan), "a1 a2");
});

test("the program names files by upload index, pages from 1, turns, and blanks in points", () => {
  const plan = planOf(2, 1);
  plan.turn(ids(plan, "a2"), -90);
  plan.turn(ids(plan, "a2@270"), 180);
  plan.blank(ids(plan, "b1")[0], false, [595.2756, 841.8898]);
  plan.placeAtGap(ids(plan, "a1"), 5);
  assert.deepEqual(plan.program((src) => ({ a: 0, b: 1 })[src]), [
    { file: 0, page: 2, turn: 90 },
    { blank: [595.28, 841.89] },
    { file: 1, page: 1, turn: 0 },
    { file: 0, page: 1, turn: 0 },
  ]);
});

test("a blank page takes its neighbour's size as the page shows", () => {
  assert.deepEqual(blankSizeLike({ page: 1, turn: 0 }, [612, 792]), [612, 792]);
  assert.deepEqual(blankSizeLike({ page: 1, turn: 90 }, [612, 792]), [792, 612]);
  assert.deepEqual(blankSizeLike({ page: 1, turn: 180 }, [612, 792]), [612, 792]);
  // A page whose own rotation shows it landscape comes in shown size already.
  assert.deepEqual(blankSizeLike({ page: 1, turn: 270 }, [842, 595]), [595, 842]);
  assert.deepEqual(blankSizeLike({ blank: [100, 50] }, null), [100, 50]);
});

test("clicks and keys choose pages as on a desktop", () => {
  const order = [1, 2, 3, 4, 5, 6];
  const click = (chosen, anchor, id, mods) => {
    const r = clickChoice(order, new Set(chosen), anchor, id, mods);
    return [[...r.chosen].sort(), r.anchor];
  };
  assert.deepEqual(click([1, 2], 1, 4), [[4], 4]);
  assert.deepEqual(click([1], 1, 4, { shift: true }), [[1, 2, 3, 4], 1]);
  assert.deepEqual(click([1, 2, 3, 4], 4, 2, { shift: true }), [[2, 3, 4], 4]);
  assert.deepEqual(click([6], 6, 2, { ctrl: true }), [[2, 6], 2]);
  assert.deepEqual(click([2, 6], 2, 2, { ctrl: true }), [[6], 2]);
  assert.deepEqual(click([6], 6, 2, { ctrl: true, shift: true }), [[2, 3, 4, 5, 6], 6]);
  assert.deepEqual(click([], null, 3, { shift: true }), [[3], 3]);

  // 10 cells in rows of 4.
  const key = (k, i) => keyTarget(k, i, 10, 4);
  assert.deepEqual(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageDown", "x"].map((k) => key(k, 5)), [4, 6, 1, 9, 0, 9, 9, -1]);
  assert.deepEqual([key("ArrowLeft", 0), key("ArrowUp", 2), key("ArrowDown", 7), key("ArrowRight", 9)], [0, 2, 7, 9]);
  assert.equal(keyTarget("ArrowDown", 0, 0, 4), -1);
});
