// The tools the page offers: what each accepts, its options and their
// defaults, and the icons drawn for them.

// The page runs in a browser on the same computer as the converter, so the
// browser's own platform says which browsers Text to PDF can use there.
function textNote() {
  const platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || navigator.userAgent;
  const browsers = /^win/i.test(platform) || /Windows/.test(navigator.userAgent)
    ? "Microsoft Edge (built into Windows)"
    : "Chromium, Google Chrome or Microsoft Edge, whichever is installed,";
  return `Uses ${browsers} to lay out the text. Save files as UTF-8 for best results.`;
}

export const TOOLS = [
  {
    id: "pdf2img", group: "Convert from PDF", name: "PDF to Images", icon: "img",
    accept: ".pdf", kind: "pdf", multi: true, go: "Convert to images",
    desc: "Turn every page into a crisp PNG or JPG image.",
    opts: [
      { key: "format", label: "Image format", type: "seg", choices: [["png", "PNG"], ["jpeg", "JPG"]], def: "png" },
      { key: "dpi", label: "Quality", type: "seg", choices: [["72", "Screen"], ["150", "Standard"], ["300", "Print"]], def: "150" },
      { key: "pages", label: "Pages", type: "text", ph: "All pages — or e.g. 1-3, 5" },
      { key: "zip", label: "Pack images into a single .zip", type: "check", def: false },
    ],
  },
  {
    id: "pdf2txt", group: "Convert from PDF", name: "PDF to Text", icon: "txt",
    accept: ".pdf", kind: "pdf", multi: true, go: "Extract text",
    desc: "Pull all readable text out of a PDF into a .txt file.",
    note: "Scanned PDFs (photos of paper) contain no text layer and will come out empty.",
    opts: [{ key: "breaks", label: "Mark page breaks in the text", type: "check", def: true }],
  },
  {
    id: "img2pdf", group: "Convert to PDF", name: "Images to PDF", icon: "topdf",
    accept: ".jpg,.jpeg,.png,.gif,.bmp,.tif,.tiff,.webp", kind: "img", multi: true, ordered: true, go: "Create PDF",
    desc: "Combine JPG, PNG and other images into one PDF, in the order you choose.",
    opts: [
      { key: "pageSize", label: "Page size", type: "seg", choices: [["fit", "Fit image"], ["A4", "A4"], ["Letter", "Letter"]], def: "fit" },
    ],
  },
  {
    id: "txt2pdf", group: "Convert to PDF", name: "Text to PDF", icon: "write",
    accept: ".txt,.md,.csv,.log", kind: "txt", multi: true, go: "Create PDF",
    desc: "Turn plain-text files into clean, printable A4 PDFs in any language, including Hebrew, Arabic, Chinese and Japanese.",
    note: textNote(),
    opts: [
      { key: "font", label: "Font", type: "seg", choices: [["Sans", "Sans"], ["Serif", "Serif"], ["Mono", "Mono"]], def: "Sans" },
      { key: "fontSize", label: "Font size", type: "number", def: 11, min: 6, max: 36 },
    ],
  },
  {
    id: "merge", group: "Organize", name: "Merge PDFs", icon: "merge",
    accept: ".pdf", kind: "pdf", multi: true, min: 2, ordered: true, go: "Merge PDFs",
    desc: "Join several PDFs into one document. Use the arrows to set the order.",
    opts: [],
  },
  {
    id: "split", group: "Organize", name: "Split PDF", icon: "split",
    accept: ".pdf", kind: "pdf", multi: true, go: "Split PDF",
    desc: "Break a PDF into smaller files, or pull out just the pages you need.",
    opts: [
      { key: "mode", label: "Mode", type: "seg", choices: [["every", "Every N pages"], ["range", "Extract pages"]], def: "every" },
      { key: "span", label: "Pages per file", type: "number", def: 1, min: 1, max: 999, whole: true, show: (o) => o.mode === "every" },
      { key: "pages", label: "Pages to keep", type: "text", ph: "e.g. 1-3, 7, 10-12", show: (o) => o.mode === "range" },
    ],
  },
  {
    id: "compress", group: "Optimize", name: "Compress PDF", icon: "compress",
    accept: ".pdf", kind: "pdf", multi: true, go: "Compress",
    desc: "Shrink PDFs by removing duplicate fonts, images and unused data — without touching quality.",
    opts: [
      {
        key: "images", label: "Images", type: "seg", def: "keep",
        choices: [["keep", "Keep all detail"], ["150", "Good for screen and print (150 ppi)"], ["100", "Smallest (100 ppi)"]],
      },
    ],
  },
  {
    id: "rotate", group: "Optimize", name: "Rotate PDF", icon: "rotate",
    accept: ".pdf", kind: "pdf", multi: true, go: "Rotate",
    desc: "Fix sideways or upside-down pages and save them that way.",
    opts: [
      { key: "degrees", label: "Rotate", type: "seg", choices: [["90", "90° right"], ["180", "180°"], ["270", "90° left"]], def: "90" },
      { key: "pages", label: "Pages", type: "text", ph: "All pages — or e.g. 2, 4-6" },
    ],
  },
];

// The side menu always lists these; any other current tool is added below them.
export const NAV_TOOLS = ["pdf2img", "img2pdf", "merge", "compress"];

export const ROUTES = {
  img2pdf: "/api/images-to-pdf",
  txt2pdf: "/api/text-to-pdf",
  merge: "/api/merge",
  split: "/api/split",
  compress: "/api/compress",
  rotate: "/api/rotate",
};

export const KIND_WORDS = { pdf: "PDF files", img: "images", txt: "text files" };

export const ICONS = {
  img: '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="9" cy="9.5" r="1.8"/><path d="M3 17l5-5 4 4 3-3 6 6"/>',
  txt: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/><path d="M9 12h6M9 15h6M9 18h4"/>',
  topdf: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/><path d="M12 18v-7M9 14l3-3 3 3"/>',
  write: '<path d="M5 7V4h14v3"/><path d="M12 4v16"/><path d="M9 20h6"/>',
  merge: '<circle cx="4.5" cy="6" r="1.3"/><circle cx="4.5" cy="12" r="1.3"/><circle cx="4.5" cy="18" r="1.3"/><path d="M9 6h11M9 12h11M9 18h11"/>',
  split: '<path d="M12 21v-8"/><path d="M12 13L6 5M12 13l6-8"/><path d="M5 10V4h6M19 10V4h-6"/>',
  compress: '<path d="M4 20l6-6M10 14H5M10 14v5"/><path d="M20 4l-6 6M14 10h5M14 10V5"/>',
  rotate: '<path d="M20 12a8 8 0 1 1-2.6-5.9"/><path d="M20 4v5h-5"/>',
  up: '<path d="M6 15l6-6 6 6"/>',
  down: '<path d="M6 9l6 6 6-6"/>',
  cross: '<path d="M6 6l12 12M18 6L6 18"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
  bang: '<path d="M12 6v8"/><path d="M12 18.5v.01"/>',
};

export function icon(key, cls = "ic") {
  return `<svg class="${cls}" viewBox="0 0 24 24" aria-hidden="true">${ICONS[key]}</svg>`;
}

export function defaults(t) {
  const o = {};
  for (const opt of t.opts) o[opt.key] = opt.def === undefined ? "" : opt.def;
  return o;
}

