// The two conversions that run in the page with pdf.js: each page is
// rendered or read here and handed to the server's job routes to be saved.
// A run is { files, opts, cancelled(), stop, status(text), progress(fraction) }:
// what to convert, whether the user has cancelled (and `stop`, the
// AbortSignal that says so at once), and where to report.
import { errText, noPageOf, stem } from "./format.js";
import { quoted, say } from "./messages.js";
import { pageText } from "./textlines.js";
import { pagesBeyond, serverList, serverPages } from "./pagelist.js";
import { LIMITS, loadPdfjs, openPdf } from "./pdfdoc.js";
import { Cancelled, abortJob, addToJob, finishJob, ocrText, startJob } from "./server.js";

// Documents are saved one by one, so a failure may come after some were
// saved: the error carries what was saved and which file failed.
function partly(e, files, dir, file) {
  if (files.length && !e.saved) {
    e.saved = { files: [...files], dir };
    e.failed = file.name;
  }
  return e;
}

// Each document of the run in turn: open it, let work(doc, file, index, job)
// fill a job it starts with job.start(folder, zip), and save that job before
// the next document. A run stops between documents once cancelled, and
// between pages where work calls job.check(); a document that fails or is
// cancelled has its job aborted, so nothing of it is saved. A document that
// cannot be read, or overruns the reader's limits, is left out and the run
// goes on: the result lists it in `skipped` with why. A failure of the
// server's side (saving) stops the run. Cancelling ends the open document's
// reader at once, whatever it is doing.
async function eachDocument(run, work) {
  const files = [];
  const skipped = [];
  let dir = "";
  const serverSide = (p) => p.catch((e) => {
    e.serverSide = true;
    throw e;
  });
  for (let i = 0; i < run.files.length; i++) {
    const file = run.files[i];
    if (run.cancelled()) throw partly(new Cancelled(), files, dir, file);
    let doc;
    try {
      doc = await openPdf(file, run.stop);
    } catch (e) {
      if (run.cancelled()) throw partly(new Cancelled(), files, dir, file);
      skipped.push({ name: file.name, why: errText(e), details: e.details || "" });
      continue;
    }
    const stop = () => doc.end(new Cancelled());
    if (run.stop) run.stop.addEventListener("abort", stop);
    if (run.cancelled()) stop();
    const job = {
      id: "",
      async start(folder, zip) {
        job.id = await serverSide(startJob(folder, zip));
      },
      add: (name, blob) => serverSide(addToJob(job.id, name, blob)),
      check() {
        if (run.cancelled()) throw new Cancelled();
      },
    };
    try {
      await work(doc, file, i, job);
      const res = await serverSide(finishJob(job.id));
      job.id = "";
      files.push(...(res.files || []));
      dir = res.dir || dir;
    } catch (e) {
      abortJob(job.id);
      if (e instanceof Cancelled || e.serverSide || run.cancelled()) throw partly(e, files, dir, file);
      skipped.push({ name: file.name, why: readFailure(e, file), details: e.details || "" });
    } finally {
      if (run.stop) run.stop.removeEventListener("abort", stop);
      doc.destroy();
    }
  }
  if (skipped.length && !files.length) {
    const e = new Error(skipped.map((s) => s.why).join("\n"));
    e.details = skipped.map((s) => s.details).filter(Boolean).join("\n");
    throw e;
  }
  return { files, dir, skipped };
}

// A failure while reading a document's pages, as a sentence naming the file:
// the page's own sentences already do; pdf.js's are details.
function readFailure(e, file) {
  const text = errText(e);
  if (text.includes(file.name)) return text;
  e.details = e.details || text;
  return say(/circular reference|loop detected/i.test(text) ? "brokenPages" : "damaged", file.name);
}

// Every canvas stays within what browsers reliably allocate.
const MAX_SIDE = 14000;
const MAX_PIXELS = 100000000;

export async function runPdfToImages(run) {
  const dpi = Number(run.opts.dpi);
  const want = (Number.isFinite(dpi) && dpi > 0 ? dpi : 150) / 72;
  const jpeg = run.opts.format === "jpeg";
  const type = jpeg ? "image/jpeg" : "image/png";
  const ext = jpeg ? "jpg" : "png";
  let total = 0;
  let reduced = 0;
  const items = serverList(run.opts.pages);
  const left = []; // per file, the pages the list named past its end

  const saved = await eachDocument(run, async (doc, file, fi, job) => {
    const pages = serverPages(items, doc.numPages);
    const n = `${doc.numPages} ${doc.numPages === 1 ? "page" : "pages"}`;
    if (!pages.length) throw new Error(noPageOf(file.name, doc.numPages));
    const past = pagesBeyond(items, doc.numPages);
    if (past) left.push(`${/[,-]/.test(past) ? "pages" : "page"} ${past} left out of ${file.name} (${n})`);
    await job.start(stem(file.name) + " - images", run.opts.zip === true);
    const digits = String(doc.numPages).length;
    for (let k = 0; k < pages.length; k++) {
      const p = pages[k];
      run.status(`${file.name}: page ${p} of ${doc.numPages}…`);
      run.progress((fi + k / pages.length) / run.files.length);

      const page = await doc.getPage(p);
      const base = page.getViewport({ scale: 1 });
      if (!doc.ended) page.cleanup();
      const w = base.width;
      const h = base.height;
      const scale = Math.min(want, MAX_SIDE / w, MAX_SIDE / h, Math.sqrt(MAX_PIXELS / (w * h)));
      if (scale < want - 1e-6) reduced++;
      // The epsilon keeps 612 pt at 300 dpi from flooring to 2549 through rounding noise.
      const width = Math.max(1, Math.floor(w * scale + 1e-6));
      const height = Math.max(1, Math.floor(h * scale + 1e-6));
      // Form fields and other annotations go into the image, as a printout shows them.
      const blob = await doc.draw(p, { scale, width, height, type, quality: 0.92, annotations: true }, LIMITS.page);
      if (!blob || !blob.size) throw new Error(`${quoted(file.name)}: couldn't create an image for page ${p}`);

      const name = `${stem(file.name)} - page ${String(p).padStart(digits, "0")}.${ext}`;
      await job.add(name, blob);
      job.check();
    }
    run.status(`${file.name}: saving…`);
    total += pages.length;
  });

  let note = `${total} image(s) created`;
  if (reduced) note += ` · ${reduced} very large page(s) were rendered at a lower resolution`;
  if (left.length) note += ` · ${left.join("; ")}`;
  return { ...saved, note };
}

// Pictures sent to the server's OCR: 300 dpi reads small print well, and the
// server refuses pictures past its pixel limit.
const OCR_DPI = 300;
const OCR_MAX_PIXELS = 200000000;

// A page drawn as a PNG for the server's OCR, as a viewer shows it (crop
// box, the page's own rotation): about 300 dpi, within what the canvas and
// the server take, and within `most` pixels.
async function pagePicture(doc, page, file, p, most = OCR_MAX_PIXELS) {
  const base = page.getViewport({ scale: 1 });
  const w = base.width;
  const h = base.height;
  const scale = Math.min(OCR_DPI / 72, MAX_SIDE / w, MAX_SIDE / h, Math.sqrt(Math.min(MAX_PIXELS, most) / (w * h)));
  const width = Math.max(1, Math.floor(w * scale + 1e-6));
  const height = Math.max(1, Math.floor(h * scale + 1e-6));
  const blob = await doc.draw(p, { scale, width, height, type: "image/png" }, LIMITS.page);
  if (!blob || !blob.size) throw new Error(`${quoted(file.name)}: couldn't create an image for page ${p}`);
  return blob;
}

// Whether a page paints any picture: a page with neither text nor pictures
// is blank, or drawn with lines only, and is not worth a trip to the OCR.
async function drawsPicture(doc, page, lib) {
  const O = lib.OPS;
  const paints = new Set([O.paintImageXObject, O.paintInlineImageXObject, O.paintImageMaskXObject, O.paintImageXObjectRepeat,
    O.paintInlineImageXObjectGroup, O.paintImageMaskXObjectGroup, O.paintImageMaskXObjectRepeat, O.paintSolidColorImageMask]);
  const list = await doc.within(LIMITS.step, () => page.getOperatorList());
  return list.fnArray.some((fn) => paints.has(fn));
}

export async function runPdfToText(run) {
  let empty = 0;
  let read = 0;
  const ocr = run.opts.ocr === true;
  const langs = String(run.opts.languages || "eng");
  const lib = ocr ? await loadPdfjs() : null;

  const saved = await eachDocument(run, async (doc, file, fi, job) => {
    const pieces = [];
    let chars = 0;
    for (let p = 1; p <= doc.numPages; p++) {
      run.status(`${file.name}: reading page ${p} of ${doc.numPages}…`);
      run.progress((fi + p / doc.numPages) / run.files.length);
      const page = await doc.getPage(p);
      try {
        const content = await doc.within(LIMITS.step, () => page.getTextContent());
        let text = pageText(content.items);
        // A page without text that shows a picture is most likely a scan: OCR reads it.
        if (ocr && !text.trim() && (await drawsPicture(doc, page, lib))) {
          run.status(`${file.name}: reading page ${p} of ${doc.numPages} by OCR…`);
          const picture = await pagePicture(doc, page, file, p);
          job.check();
          // The server's refusal (an unknown language, say) holds for every page: the run stops.
          const lines = await ocrText(picture, langs, run.stop).catch((e) => {
            if (!(e instanceof Cancelled)) e.serverSide = true;
            throw e;
          });
          text = lines.replace(/\r?\n/g, "\r\n").replace(/(?:\r\n)+$/, "");
          read++;
        }
        chars += text.trim().length;
        pieces.push(run.opts.breaks === true ? `----- Page ${p} -----\r\n${text}` : text);
      } finally {
        if (!doc.ended) page.cleanup();
      }
      job.check();
    }
    if (chars === 0) empty++;
    const blob = new Blob(["\uFEFF" + pieces.join("\r\n\r\n")], { type: "text/plain" });
    await job.start("", false);
    await job.add(stem(file.name) + ".txt", blob);
  });

  const remarks = [`${read} ${read === 1 ? "page" : "pages"} read by OCR`];
  if (empty) remarks.push(`${empty} file(s) had no text that could be read`);
  const note = read
    ? `${saved.files.length} text file(s) created · ${remarks.join("; ")}`
    : empty ? `${empty} file(s) had no text layer — they may be scanned images` : `${saved.files.length} text file(s) created`;
  return { ...saved, note };
}

// Make Searchable's pages that the server can't read from the file itself
// (text drawn as outlines, pictures in a format it does not decode) go to
// it as drawings. `plan` lists, per file of the run, the page numbers to
// draw. One page at a time, each held only as a PNG until the upload: 40
// megapixels (a letter page at 300 dpi is 8.4) keep a long plan's memory
// bounded. A page that can't be drawn within the reader's limits is left
// out, and so is every page of a file the reader can't open: the server
// counts those pages unread. Returns [{ name, blob }], the name being
// "<file index>-<page>.png".
const DRAWN_MAX_PIXELS = 40000000;

export async function drawPlanned(run, plan) {
  const total = plan.reduce((n, pages) => n + pages.length, 0);
  const drawn = [];
  let k = 0;
  const stopped = () => {
    if (run.cancelled()) throw new Cancelled();
  };
  for (let fi = 0; fi < plan.length && fi < run.files.length; fi++) {
    const file = run.files[fi];
    let doc = null;
    const stop = () => doc && doc.end(new Cancelled());
    if (run.stop) run.stop.addEventListener("abort", stop);
    try {
      for (const p of plan[fi]) {
        stopped();
        k++;
        run.status(`Drawing page ${k} of ${total}…`);
        run.progress((k - 1) / total);
        // A page past the limits ends the reader with it: the next page gets a new one.
        if (!doc || doc.ended) {
          if (doc) doc.destroy();
          doc = null;
          try {
            doc = await openPdf(file, run.stop);
          } catch {
            stopped();
            k += plan[fi].length - plan[fi].indexOf(p) - 1;
            break;
          }
        }
        try {
          const page = await doc.getPage(p);
          try {
            drawn.push({ name: `${fi}-${p}.png`, blob: await pagePicture(doc, page, file, p, DRAWN_MAX_PIXELS) });
          } finally {
            if (!doc.ended) page.cleanup();
          }
        } catch {
          stopped();
        }
      }
    } finally {
      if (run.stop) run.stop.removeEventListener("abort", stop);
      if (doc) doc.destroy();
    }
  }
  stopped();
  return drawn;
}
