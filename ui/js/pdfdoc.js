// pdf.js, loaded on first use, and what every part of the page does with it:
// opening a chosen PDF (with the password typed for it) and drawing one of
// its pages.

import { say, unusable, unusableKey } from "./messages.js";

let pdfjsPromise = null;

// Loaded on first use: the page opens fast and the server tools never pay for it.
export function loadPdfjs() {
  if (!pdfjsPromise) {
    pdfjsPromise = import("../vendor/pdf.min.mjs").then((lib) => {
      lib.GlobalWorkerOptions.workerSrc = new URL("vendor/pdf.worker.min.mjs", location.href).href;
      return lib;
    });
    pdfjsPromise.catch(() => { pdfjsPromise = null; });
  }
  return pdfjsPromise;
}

// The password typed for each chosen file, held while the file is in the
// list and handed to pdf.js and, with the upload, to the server; never shown
// or stored anywhere else.
const passwords = new WeakMap();

export function passwordOf(file) {
  return passwords.get(file) || "";
}

export function setPassword(file, password) {
  if (password) passwords.set(file, password);
  else passwords.delete(file);
}

// A PDF that needs a password: `needs` is "password" when none was given,
// "wrong" when the one given does not open it.
export class PasswordNeeded extends Error {
  constructor(file, wrong) {
    super(wrong ? say("wrongPassword", file.name) : say("needsPassword", file.name));
    this.name = "PasswordNeeded";
    this.needs = wrong ? "wrong" : "password";
    this.key = wrong ? "wrongPassword" : "needsPassword";
  }
}

export async function openPdf(file) {
  const lib = await loadPdfjs();
  const password = passwordOf(file);
  try {
    const data = new Uint8Array(await file.arrayBuffer());
    return await lib.getDocument({
      data,
      password,
      // Without these, text in CJK fonts and in the non-embedded standard fonts
      // silently disappears; both folders are embedded, so nothing leaves the PC.
      cMapUrl: new URL("vendor/cmaps/", location.href).href,
      cMapPacked: true,
      standardFontDataUrl: new URL("vendor/standard_fonts/", location.href).href,
    }).promise;
  } catch (e) {
    if (e && e.name === "PasswordException") throw new PasswordNeeded(file, e.code === lib.PasswordResponses.INCORRECT_PASSWORD);
    const why = (e && e.message) || String(e);
    const head = await file.slice(0, 1024).text().catch(() => "");
    throw unusable(unusableKey(file.size, head, why), file.name, why);
  }
}

// A page of an open document drawn on a canvas `width` CSS pixels wide.
export async function renderPage(doc, n, width) {
  const page = await doc.getPage(n);
  try {
    const base = page.getViewport({ scale: 1 });
    const scale = (width * Math.min(2, window.devicePixelRatio || 1)) / base.width;
    const vp = page.getViewport({ scale });
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.floor(vp.width));
    canvas.height = Math.max(1, Math.floor(vp.height));
    const ctx = canvas.getContext("2d", { alpha: false });
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({ canvasContext: ctx, viewport: vp }).promise;
    return canvas;
  } finally {
    page.cleanup();
  }
}
