// The two conversions that run in the page with pdf.js: each page is
// rendered or read here and handed to the server's job routes to be saved.
import { stem } from "./dom.js";
import { parsePages } from "./pagelist.js";
import { Cancelled, abortJob, addToJob, finishJob, startJob } from "./server.js";
import { state } from "./state.js";
import { setProgress, setStatus } from "./view.js";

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

export async function openPdf(file) {
  const lib = await loadPdfjs();
  try {
    const data = new Uint8Array(await file.arrayBuffer());
    return await lib.getDocument({
      data,
      // Without these, text in CJK fonts and in the non-embedded standard fonts
      // silently disappears; both folders are embedded, so nothing leaves the PC.
      cMapUrl: new URL("vendor/cmaps/", location.href).href,
      cMapPacked: true,
      standardFontDataUrl: new URL("vendor/standard_fonts/", location.href).href,
    }).promise;
  } catch (e) {
    if (e && e.name === "PasswordException") throw new Error(`"${file.name}" is password-protected.`);
    throw new Error(`"${file.name}" doesn't look like a valid PDF.`);
  }
}

// A run stops between pages once the user cancelled it; the open job is
// then aborted, so nothing of that document is saved.
function stopIfCancelled() {
  if (state.run && state.run.cancelled) throw new Cancelled();
}

// Documents are saved one by one, so a failure may come after some were
// saved: the error carries what was saved and which file failed.
function partly(e, files, dir, file) {
  if (files.length && !e.saved) {
    e.saved = { files: [...files], dir };
    e.failed = file.name;
  }
  return e;
}

// Every canvas stays within what browsers reliably allocate.
const MAX_SIDE = 14000;
const MAX_PIXELS = 100000000;

function canvasToBlob(canvas, type, quality) {
  return new Promise((resolve) => {
    try {
      canvas.toBlob(resolve, type, quality);
    } catch {
      resolve(null);
    }
  });
}

export async function runPdfToImages() {
  const dpi = Number(state.opts.dpi);
  const want = (Number.isFinite(dpi) && dpi > 0 ? dpi : 150) / 72;
  const jpeg = state.opts.format === "jpeg";
  const type = jpeg ? "image/jpeg" : "image/png";
  const ext = jpeg ? "jpg" : "png";
  const lib = await loadPdfjs();

  const out = [];
  let dir = "";
  let total = 0;
  let reduced = 0;

  for (let fi = 0; fi < state.files.length; fi++) {
    const file = state.files[fi];
    if (state.run && state.run.cancelled) throw partly(new Cancelled(), out, dir, file);
    const doc = await openPdf(file).catch((e) => { throw partly(e, out, dir, file); });
    let job = "";
    try {
      const pages = parsePages(state.opts.pages, doc.numPages);
      job = await startJob(stem(file.name) + " - images", state.opts.zip === true);
      const digits = String(doc.numPages).length;
      for (let k = 0; k < pages.length; k++) {
        const p = pages[k];
        setStatus(`${file.name}: page ${p} of ${doc.numPages}…`);
        setProgress((fi + k / pages.length) / state.files.length);

        const page = await doc.getPage(p);
        let blob;
        try {
          const base = page.getViewport({ scale: 1 });
          const w = base.width;
          const h = base.height;
          const scale = Math.min(want, MAX_SIDE / w, MAX_SIDE / h, Math.sqrt(MAX_PIXELS / (w * h)));
          if (scale < want - 1e-6) reduced++;

          const canvas = document.createElement("canvas");
          // The epsilon keeps 612 pt at 300 dpi from flooring to 2549 through rounding noise.
          canvas.width = Math.max(1, Math.floor(w * scale + 1e-6));
          canvas.height = Math.max(1, Math.floor(h * scale + 1e-6));
          const ctx = canvas.getContext("2d", { alpha: false });
          if (!ctx) throw new Error(`Page ${p} is too large to render.`);
          try {
            ctx.fillStyle = "#fff";
            ctx.fillRect(0, 0, canvas.width, canvas.height);
            await page.render({
              canvasContext: ctx,
              viewport: page.getViewport({ scale }),
              // Draw form fields and other annotations into the image, as a printout shows them.
              annotationMode: lib.AnnotationMode.ENABLE,
            }).promise;
            blob = await canvasToBlob(canvas, type, 0.92);
          } finally {
            canvas.width = 0;
            canvas.height = 0;
          }
        } finally {
          page.cleanup();
        }
        if (!blob || !blob.size) throw new Error(`Couldn't create an image for page ${p}.`);

        const name = `${stem(file.name)} - page ${String(p).padStart(digits, "0")}.${ext}`;
        await addToJob(job, name, blob);
        stopIfCancelled();
      }
      setStatus(`${file.name}: saving…`);
      const res = await finishJob(job);
      job = "";
      out.push(...(res.files || []));
      dir = res.dir || dir;
      total += pages.length;
    } catch (e) {
      abortJob(job);
      throw partly(e, out, dir, file);
    } finally {
      await doc.destroy();
    }
  }

  let note = `${total} image(s) created`;
  if (reduced) note += ` · ${reduced} very large page(s) were rendered at a lower resolution`;
  return { files: out, dir, note };
}

// Lines from pdf.js text items: a jump in y of more than 2 units starts a new
// line, and the end-of-line flag closes one.
function pageText(items) {
  const lines = [];
  let cur = "";
  let prevY = null;
  for (const it of items) {
    if (typeof it.str !== "string") continue;
    const y = Array.isArray(it.transform) ? Math.round(it.transform[5]) : null;
    if (prevY !== null && y !== null && Math.abs(y - prevY) > 2 && cur !== "") {
      lines.push(cur);
      cur = "";
    }
    cur += it.str;
    if (it.hasEOL) {
      lines.push(cur);
      cur = "";
    }
    prevY = y;
  }
  if (cur !== "") lines.push(cur);
  return lines
    .map((l) => l.replace(/\s+$/, ""))
    .join("\r\n")
    .replace(/(?:\r\n){3,}/g, "\r\n\r\n");
}

export async function runPdfToText() {
  const out = [];
  let dir = "";
  let empty = 0;

  for (let fi = 0; fi < state.files.length; fi++) {
    const file = state.files[fi];
    if (state.run && state.run.cancelled) throw partly(new Cancelled(), out, dir, file);
    const doc = await openPdf(file).catch((e) => { throw partly(e, out, dir, file); });
    let job = "";
    try {
      const pieces = [];
      let chars = 0;
      for (let p = 1; p <= doc.numPages; p++) {
        setStatus(`${file.name}: reading page ${p} of ${doc.numPages}…`);
        setProgress((fi + p / doc.numPages) / state.files.length);
        const page = await doc.getPage(p);
        try {
          const content = await page.getTextContent();
          const text = pageText(content.items);
          chars += text.trim().length;
          pieces.push(state.opts.breaks === true ? `----- Page ${p} -----\r\n${text}` : text);
        } finally {
          page.cleanup();
        }
        stopIfCancelled();
      }
      if (chars === 0) empty++;
      const blob = new Blob(["\uFEFF" + pieces.join("\r\n\r\n")], { type: "text/plain" });

      job = await startJob("", false);
      await addToJob(job, stem(file.name) + ".txt", blob);
      const res = await finishJob(job);
      job = "";
      out.push(...(res.files || []));
      dir = res.dir || dir;
    } catch (e) {
      abortJob(job);
      throw partly(e, out, dir, file);
    } finally {
      await doc.destroy();
    }
  }

  const note = empty
    ? `${empty} file(s) had no text layer — they may be scanned images`
    : `${state.files.length} text file(s) created`;
  return { files: out, dir, note };
}

