// The sentences about unusable files: one table for the server and the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { replyValue } from "../../ui/js/reply.js";
import { say, unusableKey } from "../../ui/js/messages.js";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const table = JSON.parse(fs.readFileSync(path.join(repo, "ui/messages.json"), "utf8"));

test("a refused file is named for what it is, the reader's words aside", () => {
  const cases = [
    [0, "", "Invalid PDF structure.", "empty"],
    [14, "just some text", "Invalid PDF structure.", "notPdf"],
    [900, "\xff\xd8\xff\xe0 JFIF", "Invalid PDF structure.", "notPdf"],
    [900, "junk first %PDF-1.4 ...", "Invalid PDF structure.", "damaged"],
    [900, "%PDF-1.7", "Pages tree contains circular reference.", "brokenPages"],
  ];
  for (const [size, head, why, key] of cases) assert.equal(unusableKey(size, head, why), key, head);
  assert.equal(say("notPdf", 'a "b".pdf'), '"a \\"b\\".pdf" isn\'t a PDF');
});

test("every key the code says is in the table, with both of its forms", () => {
  for (const [key, entry] of Object.entries(table)) {
    assert.ok(entry.say.includes("{file}") && entry.row, key);
  }
  const used = new Set();
  const scan = (dir, re) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) scan(p, re);
      else if (/\.(js|cpp)$/.test(e.name)) for (const m of fs.readFileSync(p, "utf8").matchAll(re)) used.add(m[1]);
    }
  };
  scan(path.join(repo, "ui"), /\b(?:say|rowSay|unusable)\("(\w+)"/g);
  scan(path.join(repo, "src"), /\bsay(?:Error)?\("(\w+)"/g);
  assert.ok(used.size >= 5, [...used].join());
  for (const key of used) assert.ok(table[key], `"${key}" is not in ui/messages.json`);
});

test("an error reply's details travel with its sentence", () => {
  const body = JSON.stringify({ error: '"a.pdf" isn\'t a PDF', details: "can't find PDF header" });
  assert.throws(() => replyValue(400, "Bad Request", body), (e) => e.message === '"a.pdf" isn\'t a PDF' && e.details === "can't find PDF header");
});
