// Drawing a document's pages, in a worker of its own: all of pdf.js runs
// here (its core in this thread) and draws on an OffscreenCanvas, so a page
// that takes long or holds much never stalls the page or fills its memory;
// the page ends this worker, and with it the drawing, when a limit is
// passed, the file is removed or its run is cancelled. Without a document
// here, SVG filters are not available: soft masks and transfer functions
// draw without them.
const send = self.postMessage.bind(self);

// The reader only warns when it leaves out an image past the size limit.
const log = console.log.bind(console);
console.log = (...args) => {
  if (/exceeded maximum allowed size/i.test(args.map(String).join(" "))) send({ pagevane: "overLimit", why: "an image is larger than the limit" });
  log(...args);
};

// The core's module registers this worker as its port on loading; it only
// answers messages addressed to it, and the page ignores its greeting.
const { WorkerMessageHandler } = await import("../vendor/pdf.worker.min.mjs");
globalThis.pdfjsWorker = { WorkerMessageHandler };
const lib = await import("../vendor/pdf.min.mjs");

class CanvasFactory {
  create(width, height) {
    const canvas = new OffscreenCanvas(width, height);
    return { canvas, context: canvas.getContext("2d", { willReadFrequently: true }) };
  }
  reset(cc, width, height) {
    cc.canvas.width = width;
    cc.canvas.height = height;
  }
  destroy(cc) {
    cc.canvas.width = 0;
    cc.canvas.height = 0;
    cc.canvas = null;
    cc.context = null;
  }
}

class NoFilters {
  addFilter() { return "none"; }
  addHCMFilter() { return "none"; }
  addAlphaFilter() { return "none"; }
  addLuminosityFilter() { return "none"; }
  addHighlightHCMFilter() { return "none"; }
  destroy() {}
}

let opened = null;

async function open({ data, password, limits }) {
  opened = lib.getDocument({
    data,
    password,
    cMapUrl: new URL("../vendor/cmaps/", import.meta.url).href,
    cMapPacked: true,
    standardFontDataUrl: new URL("../vendor/standard_fonts/", import.meta.url).href,
    useWorkerFetch: true,
    // Fonts load into this worker's own font set, which its canvases draw with.
    ownerDocument: { fonts: self.fonts },
    isEvalSupported: false,
    isOffscreenCanvasSupported: true,
    maxImageSize: limits.maxImageSize,
    canvasMaxAreaInBytes: limits.canvasMaxAreaInBytes,
    CanvasFactory,
    FilterFactory: NoFilters,
  }).promise;
  await opened;
  return {};
}

// Page n at `scale` on a width x height canvas on white; a Blob of `type`
// when one is asked for, else an ImageBitmap.
async function draw({ n, scale, width, height, type, quality, annotations }) {
  const doc = await opened;
  const page = await doc.getPage(n);
  const canvas = new OffscreenCanvas(width, height);
  try {
    const ctx = canvas.getContext("2d", { alpha: false });
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, width, height);
    await page.render({
      canvasContext: ctx,
      viewport: page.getViewport({ scale }),
      annotationMode: annotations ? lib.AnnotationMode.ENABLE : lib.AnnotationMode.ENABLE_FORMS,
    }).promise;
    if (type) return { blob: await canvas.convertToBlob({ type, quality }) };
    const bitmap = canvas.transferToImageBitmap();
    return { bitmap, transfer: [bitmap] };
  } finally {
    page.cleanup();
  }
}

self.addEventListener("message", async (e) => {
  const m = e.data;
  if (!m || !m.pagevane || !m.id) return;
  try {
    const { transfer = [], ...answer } = m.pagevane === "open" ? await open(m) : await draw(m);
    send({ pagevane: "answer", id: m.id, ...answer }, transfer);
  } catch (err) {
    send({ pagevane: "answer", id: m.id, error: (err && err.message) || String(err) });
  }
});
send({ pagevane: "ready" });
