// Page lists as the page reads them: the server's grammar against the case
// table the server's own parser is checked against, and PDF to Images' list.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageListText, pagesFor, parsePages, serverList, serverPages } from "../../ui/js/pagelist.js";
import { readTable } from "./tables.mjs";

test("the page-list case table reads the same here as in the server", () => {
  const rows = readTable("page-lists.tsv");
  assert.ok(rows.length > 30);
  const read = (list, count) => {
    try {
      const pages = serverPages(serverList(list), count);
      return pages.length ? pageListText(pages).replace(/ /g, "") : "none";
    } catch {
      return "error";
    }
  };
  for (const [list, five, ten] of rows) {
    assert.deepEqual([read(list, 5), read(list, 10)], [five, ten], JSON.stringify(list));
  }
});

test("PDF to Images reads its own simpler list", () => {
  const cases = [
    ["", 5, [1, 2, 3, 4, 5]],
    ["  ", 3, [1, 2, 3]],
    ["1-3, 5", 10, [1, 2, 3, 5]],
    ["4-", 5, [4, 5]],
    ["-2", 5, [1, 2]],
    ["3 - 4", 5, [3, 4]],
    ["5, 1, 5", 9, [1, 5]],
    ["2, , 3,", 5, [2, 3]],
    ["4-9, 12", 5, [4, 5]],
    ["0, 2", 5, [2]],
    ["6-9", 5, "None of those pages exist in this PDF."],
    ["1;2", 5, 'Couldn\'t read the page list "1;2". Try something like 1-3, 5'],
    ["even", 5, 'Couldn\'t read the page list "even". Try something like 1-3, 5'],
  ];
  for (const [text, count, want] of cases) {
    let got;
    try {
      got = parsePages(text, count);
    } catch (e) {
      got = e.message;
    }
    assert.deepEqual(got, want, JSON.stringify(text));
  }
  // Each tool reads the grammar it runs with.
  assert.deepEqual(pagesFor("pdf2img", "2-", 4), [2, 3, 4]);
  assert.deepEqual(pagesFor("split", "odd, !3", 5), [1, 5]);
});

test("a list written from chosen pages reads back as the same pages in both grammars", () => {
  for (const pages of [[1], [1, 2, 3, 7], [2, 4, 5, 6, 9, 10], [10]]) {
    const text = pageListText(pages);
    assert.deepEqual(parsePages(text, 10), pages, text);
    assert.deepEqual(serverPages(serverList(text), 10), pages, text);
  }
  assert.equal(pageListText([1, 2, 3, 7]), "1-3, 7");
});
