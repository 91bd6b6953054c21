// Page lists as typed into a "pages" field, read with the server's grammar
// (items left to right, "even", "odd", "l" for the last page, "!" or "n" to
// take pages away) by every tool, PDF to Images included. Written once, here,
// and checked against the same case table as the server's own parser.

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
  else if (m[2] !== undefined) {
    [a, b] = [at(num(m[2])), at(num(m[3]))];
    if (a[0] > b[0]) throw new Error(`${m[2]}-${m[3]} runs backwards; write ${m[3]}-${m[2]}`);
  }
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

// The pages named past the end of a document of `count` pages, as "3, 7-9"
// (empty when none): only ranges counted from the first page reach there.
export function pagesBeyond(items, count) {
  const spans = items
    .filter((it) => it.kind === "range" && !it.remove && !it.from[1] && !it.thru[1])
    .map((it) => [Math.max(it.from[0], count + 1), it.thru[0]])
    .filter(([from, thru]) => from <= thru)
    .sort((x, y) => x[0] - y[0]);
  const parts = [];
  for (let i = 0; i < spans.length; ) {
    let [from, thru] = spans[i];
    while (++i < spans.length && spans[i][0] <= thru + 1) thru = Math.max(thru, spans[i][1]);
    parts.push(from === thru ? String(from) : `${from}-${thru}`);
  }
  return parts.join(", ");
}

// The pages a list takes from a document of `count` pages, ascending; throws
// with the message to show when the list can't be read.
export function pagesFor(text, count) {
  return serverPages(serverList(text), count);
}

// Ascending pages written as a list: "1-3, 7".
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
