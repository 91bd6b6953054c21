// pdf.js, loaded on first use, and what every part of the page does with it:
// opening a chosen PDF and drawing one of its pages.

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
