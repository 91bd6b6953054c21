// Page lists as typed into a "pages" field. The server tools read them with
// the server's grammar (items left to right, "even", "odd", "l" for the last
// page, "!" or "n" to take pages away); PDF to Images, which runs here, reads
// its simpler list. The picker shows what either would select, so each is
// written once, here, and the server's is checked against the same case table
// as the server's own parser.

// The white space the server drops anywhere in a list.
const SPACE = /[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/g;
const ITEM = /^(?:(\d+)|(\d+)-(\d+)|(\d+)-|-(\d+)|(\d+)-l|(\d+)-l-(\d+)|-l|-l-(\d+)|l|l-(\d+)|l-(\d+)-)$/;

// Far beyond any page count, like the server's saturating reader.
const num = (digits) => Math.min(Number(digits), 1e18);

function serverItem(text) {
  if (text === "even" || text === "odd") return { kind: text };
  let s = text;
  let remove = false;
  if (s[0] === "!" || s[0] === "n") {
    remove = true;
    s = s.slice(1);
  }
  const m = ITEM.exec(s);
  if (!m) return null;
  // Each end: [number, counted back from the last page].
  const at = (n) => [n, false];
  const back = (k) => [k, true];
  let a;
  let b;
  if (m[1] !== undefined) a = b = at(num(m[1]));
  else if (m[2] !== undefined) [a, b] = [at(num(m[2])), at(num(m[3]))];
  else if (m[4] !== undefined) [a, b] = [at(num(m[4])), back(0)];
  else if (m[5] !== undefined) [a, b] = [at(1), at(num(m[5]))];
  else if (m[6] !== undefined) [a, b] = [at(num(m[6])), back(0)];
  else if (m[7] !== undefined) [a, b] = [at(num(m[7])), back(num(m[8]))];
  else if (m[9] !== undefined) [a, b] = [at(1), back(num(m[9]))];
  else if (m[10] !== undefined) a = b = back(num(m[10]));
  else if (m[11] !== undefined) [a, b] = [back(num(m[11])), back(0)];
  else if (s === "-l") [a, b] = [at(1), back(0)];
  else a = b = back(0);
  return { kind: "range", remove, from: a, thru: b };
}

// The server's reading: the list's items, empty for all pages; throws on
// anything that is not a list.
export function serverList(text) {
  const s = String(text || "").replace(SPACE, "");
  if (!s) return [];
  return s.split(",").map((piece) => {
    const it = piece ? serverItem(piece) : null;
    if (!it) throw new Error(`Couldn't read the page list "${text}". Try something like 1-3, 5`);
    return it;
  });
}

// The pages the server selects with those items, ascending.
export function serverPages(items, count) {
  const out = [];
  if (count <= 0) return out;
  if (!items.length) {
    for (let p = 1; p <= count; p++) out.push(p);
    return out;
  }
  const chosen = new Uint8Array(count + 1);
  const decided = new Uint8Array(count + 1);
  for (const it of items) {
    if (it.kind !== "range") {
      for (let p = it.kind === "even" ? 2 : 1; p <= count; p += 2) if (!decided[p]) chosen[p] = 1;
      continue;
    }
    const from = Math.max(it.from[1] ? count - it.from[0] : it.from[0], 1);
    const thru = Math.min(it.thru[1] ? count - it.thru[0] : it.thru[0], count);
    for (let p = from; p <= thru; p++) {
      chosen[p] = it.remove ? 0 : 1;
      decided[p] = 1;
    }
  }
  for (let p = 1; p <= count; p++) if (chosen[p]) out.push(p);
  return out;
}

// PDF to Images' reading: comma-separated pages and ranges, empty pieces and
// pages beyond the document skipped; a list that selects nothing fails.
export function parsePages(text, count) {
  const all = () => Array.from({ length: count }, (_, i) => i + 1);
  if (!text || !String(text).trim()) return all();
  const picked = new Set();
  for (const raw of String(text).split(",")) {
    const piece = raw.trim();
    if (!piece) continue;
    const range = /^([0-9]*)\s*-\s*([0-9]*)$/.exec(piece);
    if (range) {
      const from = range[1] ? parseInt(range[1], 10) : 1;
      const to = range[2] ? parseInt(range[2], 10) : count;
      for (let p = Math.max(1, from); p <= Math.min(count, to); p++) picked.add(p);
    } else if (/^[0-9]+$/.test(piece)) {
      const p = parseInt(piece, 10);
      if (p >= 1 && p <= count) picked.add(p);
    } else {
      throw new Error(`Couldn't read the page list "${text}". Try something like 1-3, 5`);
    }
  }
  if (!picked.size) throw new Error("None of those pages exist in this PDF.");
  return [...picked].sort((a, b) => a - b);
}

// The pages a tool would take from a list: ascending pages, or throws with
// the message to show.
export function pagesFor(toolId, text, count) {
  if (toolId === "pdf2img") return parsePages(text, count);
  return serverPages(serverList(text), count);
}

// Ascending pages written as a list both grammars read alike: "1-3, 7".
export function pageListText(pages) {
  const parts = [];
  for (let i = 0; i < pages.length; ) {
    let j = i;
    while (j + 1 < pages.length && pages[j + 1] === pages[j] + 1) j++;
    parts.push(j > i ? `${pages[i]}-${pages[j]}` : String(pages[i]));
    i = j + 1;
  }
  return parts.join(", ");
}
