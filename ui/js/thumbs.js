// What the file list shows of each file before anything runs: a PDF's page
// count, whether pdf.js can open it (and with the password typed for it),
// whether it is protected, and a small picture of its first page; an image's
// own small picture. Files are looked at one at a time, in the background,
// and each is looked at once, or again when its password changes. A file
// that overruns the reader's limits is marked too large or complex, and
// removing the file being looked at ends the look at once.
import { rowSay } from "./messages.js";
import { openPdf, renderPage } from "./pdfdoc.js";

// file -> { pages, error, thumb, needs, locked } once known: `needs` is
// "password" or "wrong" while its password is missing or does not open it,
// `locked` is true for any encrypted PDF (one with restrictions only too).
const known = new WeakMap();
const waiting = [];
let working = false;
let onInfo = () => {};
// The file being looked at and its open document, so that removing it can end the look.
let current = { file: null, doc: null };

// Thumbnails are drawn this many CSS pixels wide (times the screen's density).
const THUMB_W = 42;

export function onFileInfo(fn) {
  onInfo = fn;
}

export function infoOf(file) {
  return known.get(file);
}

// Queues a look at the file unless it was looked at already.
export function lookAt(file) {
  if (known.has(file) || waiting.includes(file)) return;
  waiting.push(file);
  if (!working) next();
}

async function next() {
  working = true;
  while (waiting.length) {
    const file = waiting.shift();
    current = { file, doc: null };
    let info;
    try {
      info = await look(file);
    } catch (e) {
      info = { error: (e && e.message) || String(e) };
    }
    const gone = current.file !== file;
    current = { file: null, doc: null };
    if (gone) continue;
    known.set(file, info);
    onInfo(file, info);
  }
  working = false;
}

function isPdf(file) {
  return /\.pdf$/i.test(file.name) || !/\./.test(file.name);
}

async function look(file) {
  if (isPdf(file)) return lookAtPdf(file);
  if (/\.(txt|md|csv|log)$/i.test(file.name)) return {};
  return { thumb: await imageThumb(file) };
}

async function lookAtPdf(file) {
  // The reasons openPdf gives name the file; the list row already does.
  const refused = (e) => {
    if (e.needs) return { error: rowSay(e.key), key: e.key, needs: e.needs, locked: true };
    return { error: rowSay(e.key || "damaged"), key: e.key || "damaged", details: e.details };
  };
  let doc;
  try {
    doc = await openPdf(file);
  } catch (e) {
    return refused(e);
  }
  if (current.file !== file) {
    doc.destroy();
    return {};
  }
  current.doc = doc;
  // The drawing worker starts while the document's pages are checked.
  doc.startDrawer().catch(() => {});
  try {
    const meta = await doc.getMetadata().catch(() => null);
    const locked = !!(meta && meta.info && meta.info.EncryptFilterName);
    // The count comes from the tree's top; reaching the last page walks it,
    // so a tree that loops or lost its pages shows here, as the tools would.
    const broken = await doc.getPage(doc.numPages).then(() => "", (e) => (e && e.message) || String(e));
    if (doc.ended) return refused(doc.ended);
    if (broken) return { error: rowSay("brokenPages"), key: "brokenPages", details: broken, locked };
    const thumb = await renderPage(doc, 1, THUMB_W).then(toUrl).catch(() => "");
    // A first page past the limits has no picture and marks the file.
    if (doc.ended) return { ...refused(doc.ended), locked };
    return { pages: doc.numPages, thumb, locked };
  } finally {
    doc.destroy();
  }
}

function toUrl(canvas) {
  return new Promise((resolve) => {
    canvas.toBlob((b) => {
      canvas.width = 0;
      canvas.height = 0;
      resolve(b ? URL.createObjectURL(b) : "");
    }, "image/png");
  });
}

// Images the browser cannot decode (TIFF, for one) simply get no picture.
async function imageThumb(file) {
  try {
    const bmp = await createImageBitmap(file);
    const side = THUMB_W * Math.min(2, window.devicePixelRatio || 1);
    const scale = Math.min(1, side / Math.max(bmp.width, bmp.height));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(bmp.width * scale));
    canvas.height = Math.max(1, Math.round(bmp.height * scale));
    canvas.getContext("2d").drawImage(bmp, 0, 0, canvas.width, canvas.height);
    bmp.close();
    return await toUrl(canvas);
  } catch {
    return "";
  }
}

// A file leaves the list for good: its picture goes too, and a look at it
// under way ends.
export function forget(file) {
  const i = waiting.indexOf(file);
  if (i >= 0) waiting.splice(i, 1);
  if (current.file === file) {
    const { doc } = current;
    current = { file: null, doc: null };
    if (doc) doc.destroy();
  }
  const info = known.get(file);
  if (info && info.thumb) URL.revokeObjectURL(info.thumb);
  known.delete(file);
}

// Looks at a file again, with the password now typed for it.
export function lookAgain(file) {
  forget(file);
  lookAt(file);
}
