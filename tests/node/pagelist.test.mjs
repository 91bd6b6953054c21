// Page lists as the page reads them: the server's grammar, for every tool,
// against the case table the server's own parser is checked against.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageListText, pagesBeyond, pagesFor, serverList, serverPages } from "../../ui/js/pagelist.js";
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

test("a backwards range is told how to write it; pages past the end are named", () => {
  for (const [text, message] of [["5-2", "5-2 runs backwards; write 2-5"], ["1, !09-007", "09-007 runs backwards; write 007-09"]])
    assert.throws(() => serverList(text), { message }, text);
  const beyond = (text, count) => pagesBeyond(serverList(text), count);
  assert.equal(beyond("1-3, 7", 2), "3, 7");
  assert.equal(beyond("1-3, 7, 3-9, !8", 5), "6-9");
  assert.equal(beyond("4-, l-7, -20, even, 99", 10), "11-20, 99");
  assert.equal(beyond("1-3, 7", 10), "");
  assert.deepEqual(pagesFor("odd, !3", 5), [1, 5]);
});

test("a list written from chosen pages reads back as the same pages", () => {
  for (const pages of [[1], [1, 2, 3, 7], [2, 4, 5, 6, 9, 10], [10]]) {
    const text = pageListText(pages);
    assert.deepEqual(serverPages(serverList(text), 10), pages, text);
  }
  assert.equal(pageListText([1, 2, 3, 7]), "1-3, 7");
});
