// The page's words for sizes, names, folders and counts: plain functions of
// their arguments, shared by the page's modules and tested without a browser.

export function esc(text) {
  return String(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

// Sizes read as the server writes them (tests/fixtures/size-cases.tsv):
// "794 B", "12 KB", "1.3 MB", "5.0 GB"; halves round up, a size that rounds
// to 1024 of a unit is read in the next. Whole numbers throughout, so no
// binary fraction tips a half the wrong way.
export function fmtSize(bytes) {
  const n = Math.max(0, Math.floor(bytes));
  if (n < 1024) return `${n} B`;
  const kb = Math.floor((2 * n + 1024) / 2048);
  if (kb < 1024) return `${kb} KB`;
  const tenths = (unit) => Math.floor((20 * n + unit) / (2 * unit));
  const mb = tenths(2 ** 20);
  if (mb < 10240) return `${Math.floor(mb / 10)}.${mb % 10} MB`;
  const gb = tenths(2 ** 30);
  return `${Math.floor(gb / 10)}.${gb % 10} GB`;
}

export function extOf(name) {
  const i = name.lastIndexOf(".");
  return i < 0 ? name : name.slice(i + 1);
}

export function stem(name) {
  return name.replace(/\.[^.]+$/, "");
}

export function baseOfPath(p) {
  return p.split(/[\\/]/).pop();
}

export function errText(e) {
  return (e && e.message) || String(e);
}

// "N of M pages" under a pages field; an empty list takes them all.
export function countText(text, n, total) {
  if (!String(text || "").trim()) return total === 1 ? "1 page" : `All ${total} pages`;
  return `${n} of ${total} ${total === 1 ? "page" : "pages"}`;
}

// Why a page list holds a run back: it takes no page of the named file.
export function noPageOf(name, count) {
  return `That list takes no page of ${name} (${count} ${count === 1 ? "page" : "pages"}).`;
}

// A folder's last two names, with the path's own separator, so Windows and
// Linux paths both read naturally; a shorter path as it is.
function dirPieces(p) {
  const sep = p.includes("\\") || !p.includes("/") ? "\\" : "/";
  return { pieces: p.split(/[\\/]+/).filter(Boolean), sep };
}

export function shortDir(p) {
  const { pieces, sep } = dirPieces(p);
  return pieces.length > 2 ? pieces.slice(-2).join(sep) : p;
}

// The same with "…" in front where names were left out, as the "Save to" line shows it.
// Where a run's files went: their folder, or, when they went to several,
// how many and where those are ("3 folders in Pagevane"), so no folder goes
// unnamed.
export function savedIn(files, dir) {
  const parent = (p) => p.replace(/[\\/]+[^\\/]*$/, "");
  const folders = [...new Set((files || []).map(parent))];
  if (folders.length <= 1) return "Saved in " + shortDir(folders[0] || dir || "");
  const above = [...new Set(folders.map(parent))];
  if (above.length === 1) return `Saved in ${folders.length} folders in ${baseOfPath(above[0])}`;
  return "Saved in " + folders.map(shortDir).join(", ");
}

export function dirShown(p) {
  const { pieces, sep } = dirPieces(p);
  return pieces.length > 2 ? "…" + sep + pieces.slice(-2).join(sep) : p;
}
