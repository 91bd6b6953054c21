// What the file list shows of each file before anything runs: a PDF's page
// count, whether pdf.js can open it (and with the password typed for it),
// whether it is protected, and a small picture of its first page; an image's
// own small picture. Files are looked at one at a time, in the background,
// and each is looked at once, or again when its password changes.
import { rowSay } from "./messages.js";
import { openPdf, renderPage } from "./pdfdoc.js";

// file -> { pages, error, thumb, needs, locked } once known: `needs` is
// "password" or "wrong" while its password is missing or does not open it,
// `locked` is true for any encrypted PDF (one with restrictions only too).
const known = new WeakMap();
const waiting = [];
let working = false;
let onInfo = () => {};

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
    let info;
    try {
      info = await look(file);
    } catch (e) {
      info = { error: (e && e.message) || String(e) };
    }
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
  let doc;
  try {
    doc = await openPdf(file);
  } catch (e) {
    // The reasons openPdf gives name the file; the list row already does.
    if (e.needs) return { error: rowSay(e.key), key: e.key, needs: e.needs, locked: true };
    return { error: rowSay(e.key || "damaged"), key: e.key || "damaged", details: e.details };
  }
  try {
    const meta = await doc.getMetadata().catch(() => null);
    const locked = !!(meta && meta.info && meta.info.EncryptFilterName);
    // The count comes from the tree's top; reaching the last page walks it,
    // so a tree that loops or lost its pages shows here, as the tools would.
    const broken = await doc.getPage(doc.numPages).then(() => "", (e) => (e && e.message) || String(e));
    if (broken) return { error: rowSay("brokenPages"), key: "brokenPages", details: broken, locked };
    const thumb = await renderPage(doc, 1, THUMB_W).then(toUrl).catch(() => "");
    return { pages: doc.numPages, thumb, locked };
  } finally {
    await doc.destroy();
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

// A file leaves the list for good: its picture goes too.
export function forget(file) {
  const info = known.get(file);
  if (info && info.thumb) URL.revokeObjectURL(info.thumb);
  known.delete(file);
}

// Looks at a file again, with the password now typed for it.
export function lookAgain(file) {
  forget(file);
  lookAt(file);
}
