// pdf.js, loaded on first use, and what every part of the page does with it:
// opening a chosen PDF (with the password typed for it) and drawing one of
// its pages. Each open document has the reader's core in a worker of its own
// (pdfcore.js) and draws its pages in another (pdfdraw.js), and everything
// asked of it has a time limit: a file that overruns one, or holds an image
// past the size limit, is ended with its workers and called too large or
// complex to preview; removing the file or cancelling its run ends it the
// same way, at once.

import { say, unusable, unusableKey } from "./messages.js";

let pdfjsPromise = null;

// Loaded on first use: the page opens fast and the server tools never pay for it.
export function loadPdfjs() {
  if (!pdfjsPromise) {
    pdfjsPromise = import("../vendor/pdf.min.mjs");
    pdfjsPromise.catch(() => { pdfjsPromise = null; });
  }
  return pdfjsPromise;
}

// Time limits, in milliseconds: opening a file, a step that reads one page's
// structure (its size, its text), drawing a small picture, and drawing a page
// at full size for an image.
export const LIMITS = { open: 20000, step: 20000, picture: 10000, page: 60000 };

// What the reader may allocate for one file: a decoded image of at most 2^26
// pixels (256 MB as RGBA) and working canvases of at most 256 MB.
const MAX_IMAGE_PIXELS = 2 ** 26;
const MAX_CANVAS_BYTES = 2 ** 28;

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

export function tooComplex(file, details) {
  return unusable("tooComplex", file.name, details);
}

// A worker running `script`, once it says it is ready.
function startWorker(script) {
  return new Promise((resolve, reject) => {
    const core = new Worker(new URL(script, import.meta.url), { type: "module" });
    const fail = (e) => {
      clearTimeout(timer);
      core.terminate();
      reject(new Error((e && e.message) || "the PDF reader did not start"));
    };
    const timer = setTimeout(fail, LIMITS.open);
    core.addEventListener("error", fail, { once: true });
    core.addEventListener("message", function ready(e) {
      if (!e.data || e.data.pagevane !== "ready") return;
      clearTimeout(timer);
      core.removeEventListener("message", ready);
      core.removeEventListener("error", fail);
      resolve(core);
    });
  });
}

// An open PDF: pdf.js's document (`pdf`) behind the limits above.
class OpenPdf {
  constructor(file, core) {
    this.file = file;
    this.core = core;
    this.worker = null;
    this.pdf = null;
    this.ended = null; // the reason, once ended
    this.pending = new Set(); // reject() of every call still waiting
    this.drawer = null; // the drawing worker's start, once asked for
    this.asked = new Map(); // id -> resolve of the drawing worker's answers
    this.lastId = 0;
  }

  get numPages() {
    return this.pdf.numPages;
  }

  // work()'s result, unless the document ends first: by overrunning `ms`, by
  // an image past the limits, or by end().
  within(ms, work) {
    if (this.ended) return Promise.reject(this.ended);
    return new Promise((resolve, reject) => {
      this.pending.add(reject);
      const timer = setTimeout(() => this.end(tooComplex(this.file, `no answer within ${ms / 1000} s`)), ms);
      Promise.resolve()
        .then(work)
        .then(resolve, reject)
        .finally(() => {
          clearTimeout(timer);
          this.pending.delete(reject);
        });
    });
  }

  getPage(n, ms = LIMITS.step) {
    return this.within(ms, () => this.pdf.getPage(n));
  }

  getMetadata() {
    return this.within(LIMITS.step, () => this.pdf.getMetadata());
  }

  // A question to the drawing worker, started (and given the document) on first use.
  ask(msg, transfer = []) {
    return new Promise((resolve, reject) => {
      const id = ++this.lastId;
      this.asked.set(id, (a) => (a.error ? reject(new Error(a.error)) : resolve(a)));
      this.drawWorker.postMessage({ ...msg, id }, transfer);
    });
  }

  startDrawer() {
    if (!this.drawer) {
      this.drawer = (async () => {
        const w = await startWorker("./pdfdraw.js");
        if (this.ended) {
          w.terminate();
          throw this.ended;
        }
        this.drawWorker = w;
        w.addEventListener("message", (e) => {
          const a = e.data;
          if (!a) return;
          if (a.pagevane === "overLimit") this.end(tooComplex(this.file, a.why));
          if (a.pagevane === "answer" && this.asked.has(a.id)) {
            this.asked.get(a.id)(a);
            this.asked.delete(a.id);
          }
        });
        const data = new Uint8Array(await this.file.arrayBuffer());
        await this.ask({ pagevane: "open", data, password: passwordOf(this.file), limits: { maxImageSize: MAX_IMAGE_PIXELS, canvasMaxAreaInBytes: MAX_CANVAS_BYTES } }, [data.buffer]);
      })();
    }
    return this.drawer;
  }

  // Page n drawn at `scale` on a width x height canvas, within `ms`: an
  // ImageBitmap, or a Blob of `type` (with `quality`) when one is asked for.
  // `annotations` draws form fields and other annotations as a printout shows them.
  // Starting the drawing worker counts as opening the file, not as drawing.
  async draw(n, { scale, width, height, type = "", quality = 0.92, annotations = false }, ms) {
    await this.within(LIMITS.open, () => this.startDrawer());
    const a = await this.within(ms, () => this.ask({ pagevane: "draw", n, scale, width, height, type, quality, annotations }));
    return a.blob || a.bitmap;
  }

  // Ends the document now, whatever its worker is doing: every waiting call
  // rejects with `reason`.
  end(reason) {
    if (this.ended) return;
    this.ended = reason;
    this.core.terminate();
    if (this.drawWorker) this.drawWorker.terminate();
    this.asked.clear();
    for (const reject of this.pending) reject(reason);
    this.pending.clear();
    if (this.worker) this.worker.destroy();
    // The reader's own clean-up; its worker is gone, so nothing waits on it.
    if (this.pdf) this.pdf.destroy().catch(() => {});
  }

  destroy() {
    this.end(new Error("closed"));
  }
}

// `stop`, an AbortSignal, ends the opening with `stop.reason`.
export async function openPdf(file, stop = null) {
  const lib = await loadPdfjs();
  const core = await startWorker("./pdfcore.js");
  const doc = new OpenPdf(file, core);
  const onStop = () => doc.end(stop.reason);
  if (stop) {
    if (stop.aborted) onStop();
    else stop.addEventListener("abort", onStop);
  }
  core.addEventListener("message", (e) => {
    if (e.data && e.data.pagevane === "overLimit") doc.end(tooComplex(file, e.data.why));
  });
  try {
    doc.worker = new lib.PDFWorker({ port: core });
    const data = new Uint8Array(await file.arrayBuffer());
    const task = lib.getDocument({
      data,
      password: passwordOf(file),
      worker: doc.worker,
      // Without these, text in CJK fonts and in the non-embedded standard fonts
      // silently disappears; both folders are embedded, so nothing leaves the PC.
      cMapUrl: new URL("vendor/cmaps/", location.href).href,
      cMapPacked: true,
      standardFontDataUrl: new URL("vendor/standard_fonts/", location.href).href,
      maxImageSize: MAX_IMAGE_PIXELS,
      canvasMaxAreaInBytes: MAX_CANVAS_BYTES,
      isEvalSupported: false,
    });
    doc.pdf = await doc.within(LIMITS.open, () => task.promise);
    return doc;
  } catch (e) {
    const ended = doc.ended;
    doc.destroy();
    if (ended) throw ended;
    if (e && e.name === "PasswordException") throw new PasswordNeeded(file, e.code === lib.PasswordResponses.INCORRECT_PASSWORD);
    const why = (e && e.message) || String(e);
    const head = await file.slice(0, 1024).text().catch(() => "");
    throw unusable(unusableKey(file.size, head, why), file.name, why);
  } finally {
    if (stop) stop.removeEventListener("abort", onStop);
  }
}

// A page of an open document drawn on a canvas `width` CSS pixels wide.
export async function renderPage(doc, n, width, ms = LIMITS.picture) {
  const page = await doc.getPage(n);
  const base = page.getViewport({ scale: 1 });
  const scale = (width * Math.min(2, window.devicePixelRatio || 1)) / base.width;
  const vp = page.getViewport({ scale });
  const w = Math.max(1, Math.floor(vp.width));
  const h = Math.max(1, Math.floor(vp.height));
  const bitmap = await doc.draw(n, { scale, width: w, height: h }, ms);
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  canvas.getContext("2d").drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas;
}
