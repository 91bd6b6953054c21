// A page's text as lines, from pdf.js text items in the order the page draws
// them. Right-to-left lines (Arabic, Hebrew) are drawn left to right word by
// word; they are put back in reading order, keeping each run of numbers and
// Latin words in its own order, as readers and pdftotext give them.

// Whether an item reads left to right for sure: it holds a Latin letter or a digit.
const strongLtr = (it) => it.dir !== "rtl" && /[A-Za-z0-9\u00C0-\u024F]/.test(it.str);

// The items of one line in reading order.
export function readingOrder(items) {
  const rtl = items.filter((it) => it.dir === "rtl").reduce((n, it) => n + it.str.length, 0);
  // Digits take the line's direction; only letters decide it.
  const ltr = items.filter((it) => it.dir !== "rtl").reduce((n, it) => n + (it.str.match(/[A-Za-z\u00C0-\u024F]/g) || []).length, 0);
  if (!rtl || ltr > rtl) return items;
  // Kinds: L for left-to-right, R otherwise; a neutral (a space, punctuation)
  // between two L items belongs to their run.
  const kind = items.map((it) => (strongLtr(it) ? "L" : it.dir === "rtl" ? "R" : "N"));
  for (let i = 0; i < kind.length; i++) {
    if (kind[i] !== "N") continue;
    let a = i - 1;
    while (a >= 0 && kind[a] === "N") a--;
    let b = i + 1;
    while (b < kind.length && kind[b] === "N") b++;
    kind[i] = a >= 0 && b < kind.length && kind[a] === "L" && kind[b] === "L" ? "L" : "R";
  }
  const units = [];
  for (let i = 0; i < items.length; i++) {
    if (kind[i] === "L" && i > 0 && kind[i - 1] === "L") units[units.length - 1].push(items[i]);
    else units.push([items[i]]);
  }
  return units.reverse().flat();
}

// Lines from pdf.js text items: a jump in y of more than 2 units starts a new
// line, and the end-of-line flag closes one. Lines are joined with CRLF.
export function pageText(items) {
  const lines = [];
  let cur = [];
  let prevY = null;
  const close = () => {
    lines.push(readingOrder(cur).map((it) => it.str).join(""));
    cur = [];
  };
  for (const it of items) {
    if (typeof it.str !== "string") continue;
    const y = Array.isArray(it.transform) ? Math.round(it.transform[5]) : null;
    if (prevY !== null && y !== null && Math.abs(y - prevY) > 2 && cur.some((c) => c.str !== "")) close();
    cur.push(it);
    if (it.hasEOL) close();
    prevY = y;
  }
  if (cur.some((c) => c.str !== "")) close();
  return lines
    .map((l) => l.replace(/\s+$/, ""))
    .join("\r\n")
    .replace(/(?:\r\n){3,}/g, "\r\n\r\n");
}
