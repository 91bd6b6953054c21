// Lines of PDF to Text in reading order, right-to-left lines included.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageText } from "../../ui/js/textlines.js";

// Items as pdf.js gives them: drawn left to right on one line at y.
const line = (y, ...words) => words.map(([str, dir = "ltr"]) => ({ str, dir, transform: [1, 0, 0, 1, 0, y], hasEOL: false }));

test("right-to-left lines read from the right; numbers and Latin words keep their order", () => {
  const cases = [
    ["plain left to right", line(700, ["Hello"], [" "], ["world"]), "Hello world"],
    ["Arabic words drawn left to right", line(700, ["ج"], [" ", "ltr"], ["ب", "rtl"], [" "], ["أ", "rtl"]).map((it) => ({ ...it, dir: it.str.trim() ? "rtl" : "ltr" })), "أ ب ج"],
    ["a number inside", line(700, ["ب", "rtl"], [" "], ["2024"], [" "], ["أ", "rtl"]), "أ 2024 ب"],
    ["two Latin words inside", line(700, ["الولايات", "rtl"], [" "], ["New"], [" "], ["York"], [" "], ["مدينة", "rtl"]), "مدينة New York الولايات"],
    ["a mostly Latin line stays", line(700, ["Total"], [" "], ["ب", "rtl"]), "Total ب"],
  ];
  for (const [what, items, text] of cases) assert.equal(pageText(items), text, what);
  // Lines keep their own direction each.
  assert.equal(pageText([...line(700, ["ب", "rtl"], [" "], ["أ", "rtl"]), ...line(680, ["one"], [" "], ["two"])]), "أ ب\r\ntwo".replace("two", "one two"));
});
