// The catalogue as the page reads it: the server's reading of each option's
// field against the case table the server's reader is checked against, and
// the page's number fields against the bounds in the catalogue file.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { REFUSED, TOOLS, boundedNumber, defaults, readOption, shown, textNote } from "../../ui/js/catalogue.js";
import { readTable, repo } from "./tables.mjs";

const file = JSON.parse(fs.readFileSync(path.join(repo, "ui/catalogue.json"), "utf8"));
const option = (tools, tool, key) => tools.find((t) => t.id === tool).opts.find((o) => o.key === key);

test("each option's field reads as the option-case table says", () => {
  const rows = readTable("option-cases.tsv");
  assert.ok(rows.length > 40);
  for (const [tool, key, field, want] of rows) {
    const got = readOption(option(TOOLS, tool, key), field === "<absent>" ? undefined : field);
    assert.equal(got === REFUSED ? "refuse" : String(got), want, `${tool} ${key} ${JSON.stringify(field)}`);
  }
});

test("number fields offer exactly the catalogue's range, and the server takes what they send as it is", () => {
  const numbers = file.tools.flatMap((t) => t.opts.filter((o) => o.type === "number").map((o) => [t.id, o]));
  assert.ok(numbers.length >= 2);
  for (const [tool, number] of numbers) {
    const field = option(TOOLS, tool, number.key);
    const at = `${tool} ${number.key}`;
    assert.deepEqual([field.min, field.max, field.def, !!field.whole], [number.min, number.max, number.def, !!number.whole], at);
    const typed = [number.min, number.max, number.def, number.min - 1, number.max + 1, number.min + 0.5, -1e9, 1e9, "", "x"];
    for (const text of typed.map(String)) {
      const sent = boundedNumber(field, text);
      assert.ok(sent >= number.min && sent <= number.max, `${at}: ${text} gives ${sent}`);
      assert.equal(String(readOption(number, String(sent))), String(sent), `${at}: ${text} gives ${sent}`);
    }
    assert.equal(boundedNumber(field, String(number.min)), number.min, at);
    assert.equal(boundedNumber(field, String(number.max)), number.max, at);
  }
});

test("the page's tools are the file's, in its order, with routes for the server's tools only", () => {
  assert.deepEqual(TOOLS.map((t) => t.id), file.tools.map((t) => t.id));
  for (const t of TOOLS) {
    const pageSide = t.id === "pdf2img" || t.id === "pdf2txt";
    assert.equal(t.route === undefined, pageSide, t.id);
    for (const o of t.opts) {
      if (o.type === "seg") assert.ok(o.choices.some(([v]) => v === o.def), `${t.id} ${o.key}: default among the choices`);
    }
  }
  const split = TOOLS.find((t) => t.id === "split");
  const visible = (opts) => split.opts.filter((o) => shown(o, opts)).map((o) => o.key);
  assert.deepEqual(visible(defaults(split)), ["mode", "span"]);
  assert.deepEqual(visible({ ...defaults(split), mode: "range" }), ["mode", "pages"]);
});

test("Text to PDF names the browsers of the computer the page runs on", () => {
  const windows = { platform: "Win32", userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64)" };
  const linux = { platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64)" };
  const hints = { userAgentData: { platform: "Windows" }, platform: "", userAgent: "" };
  assert.match(textNote(windows), /^Uses Microsoft Edge \(built into Windows\) to lay out/);
  assert.match(textNote(hints), /Microsoft Edge \(built into Windows\)/);
  assert.match(textNote(linux), /^Uses Chromium, Google Chrome or Microsoft Edge, whichever is installed, to lay out/);
  assert.match(textNote(undefined), /Chromium/);
});
