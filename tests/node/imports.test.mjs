// The page's modules import each other without a circle: each module only
// uses those below it, so any of them can be loaded (and tested) on its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { repo } from "./tables.mjs";

const ui = path.join(repo, "ui");

// The page's own modules each file imports, static or dynamic, by path under ui/.
function importsOf(file) {
  const text = fs.readFileSync(path.join(ui, file), "utf8").replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, "");
  const found = new Set();
  const re = /\b(?:import|export)\s*(?:\(\s*|[\w$*{}\s,]*?\bfrom\s*)?["']([^"']+)["']/g;
  for (const m of text.matchAll(re)) {
    if (!/^\.\.?\//.test(m[1]) || !m[1].endsWith(".js")) continue;
    found.add(path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1])));
  }
  return [...found];
}

// One import circle of the graph as [a, b, ..., a], or null.
function findCircle(graph) {
  const state = new Map(); // module -> "open" while on the path, "done" after
  const trail = [];
  const visit = (m) => {
    if (state.get(m) === "done") return null;
    if (state.get(m) === "open") return [...trail.slice(trail.indexOf(m)), m];
    state.set(m, "open");
    trail.push(m);
    for (const next of graph.get(m) || []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    trail.pop();
    state.set(m, "done");
    return null;
  };
  for (const m of graph.keys()) {
    const circle = visit(m);
    if (circle) return circle;
  }
  return null;
}

test("the page's modules import each other without a circle", () => {
  const files = ["app.js", ...fs.readdirSync(path.join(ui, "js")).filter((f) => f.endsWith(".js")).map((f) => "js/" + f)];
  const graph = new Map(files.map((f) => [f, importsOf(f)]));
  for (const [f, deps] of graph) for (const d of deps) assert.ok(graph.has(d), `${f} imports ${d}, which is not there`);
  assert.ok(graph.get("app.js").includes("js/view.js"), "the imports were read");
  const circle = findCircle(graph);
  assert.equal(circle, null, circle && `import circle: ${circle.join(" → ")}`);
});

test("the check finds a circle, however long", () => {
  const g = (edges) => new Map(Object.entries(edges));
  assert.equal(findCircle(g({ a: ["b", "c"], b: ["c"], c: [] })), null);
  assert.deepEqual(findCircle(g({ a: ["b"], b: ["c"], c: ["d"], d: ["b"] })), ["b", "c", "d", "b"]);
  assert.deepEqual(findCircle(g({ a: ["a"] })), ["a", "a"]);
});
