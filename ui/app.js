// Pagevane's page: the tool catalogue, the file list and dialogs, the two
// conversions that run here with pdf.js, and the calls to the local server.
// Plain ES module with no dependencies besides the embedded pdf.js, so it runs
// the same in the app window and in any current browser.

// ---------------------------------------------------------------- catalogue

const TOOLS = [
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
    note: "Uses Microsoft Edge (built into Windows) to lay out the text. Save files as UTF-8 for best results.",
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
      { key: "span", label: "Pages per file", type: "number", def: 1, min: 1, max: 999, show: (o) => o.mode === "every" },
      { key: "pages", label: "Pages to keep", type: "text", ph: "e.g. 1-3, 7, 10-12", show: (o) => o.mode === "range" },
    ],
  },
  {
    id: "compress", group: "Optimize", name: "Compress PDF", icon: "compress",
    accept: ".pdf", kind: "pdf", multi: true, go: "Compress",
    desc: "Shrink PDFs by removing duplicate fonts, images and unused data — without touching quality.",
    opts: [],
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
const NAV_TOOLS = ["pdf2img", "img2pdf", "merge", "compress"];

const ROUTES = {
  img2pdf: "/api/images-to-pdf",
  txt2pdf: "/api/text-to-pdf",
  merge: "/api/merge",
  split: "/api/split",
  compress: "/api/compress",
  rotate: "/api/rotate",
};

const KIND_WORDS = { pdf: "PDF files", img: "images", txt: "text files" };

const ICONS = {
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

function icon(key, cls = "ic") {
  return `<svg class="${cls}" viewBox="0 0 24 24" aria-hidden="true">${ICONS[key]}</svg>`;
}

// ---------------------------------------------------------------- state

const $ = (id) => document.getElementById(id);

const token = new URLSearchParams(location.search).get("t") || "";

let tool = TOOLS[0];
let files = [];
let opts = defaults(tool);
let outDir = "";
let lastDir = "";
let busy = false;
let statusIsError = false;

function defaults(t) {
  const o = {};
  for (const opt of t.opts) o[opt.key] = opt.def === undefined ? "" : opt.def;
  return o;
}

// ---------------------------------------------------------------- small helpers

function esc(text) {
  return String(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

// Rounds half up at the given number of decimals without binary surprises
// (1.25 MB must read 1.3 MB, which toFixed gets wrong for some values).
function roundHalfUp(x, decimals) {
  const f = 10 ** decimals;
  return Math.floor(x * f + 0.5 + 1e-9) / f;
}

function fmtSize(bytes) {
  if (bytes >= 1048576) return roundHalfUp(bytes / 1048576, 1).toFixed(1) + " MB";
  return Math.max(1, roundHalfUp(bytes / 1024, 0)) + " KB";
}

function extOf(name) {
  const i = name.lastIndexOf(".");
  return i < 0 ? name : name.slice(i + 1);
}

function stem(name) {
  return name.replace(/\.[^.]+$/, "");
}

function baseOfPath(p) {
  return p.split(/[\\/]/).pop();
}

function errText(e) {
  return (e && e.message) || String(e);
}

// ---------------------------------------------------------------- status and progress

function setStatus(text, isError = false) {
  const el = $("status");
  el.textContent = text || "";
  statusIsError = !!(text && isError);
  el.classList.toggle("err", statusIsError);
}

function setProgress(fraction) {
  const box = $("progress");
  if (fraction == null) {
    box.hidden = true;
    $("goTopLabel").textContent = tool.go;
    return;
  }
  const pct = Math.round(fraction * 100);
  box.hidden = false;
  box.setAttribute("aria-valuenow", String(pct));
  $("bar").style.width = pct + "%";
  if (busy) $("goTopLabel").textContent = `Converting… ${pct}%`;
}

// ---------------------------------------------------------------- tool selection

function selectTool(id) {
  const next = TOOLS.find((t) => t.id === id);
  if (!next) return;
  if (next.kind !== tool.kind) files = [];
  tool = next;
  opts = defaults(tool);

  $("toolGroup").textContent = tool.group;
  $("toolTitle").textContent = tool.name;
  $("toolDesc").textContent = tool.desc;
  $("goTopLabel").textContent = tool.go;
  $("goLabel").textContent = tool.go;
  $("picker").accept = tool.accept;
  $("dropTitle").textContent = "Drop " + KIND_WORDS[tool.kind] + " here";
  $("dropHint").textContent = tool.accept
    .split(",")
    .map((e) => e.replace(/^\./, "").toUpperCase())
    .join(" · ");

  $("result").hidden = true;
  setStatus("");
  renderNav();
  renderOptions();
  renderFiles();
}

function navEntry(t) {
  const cur = t.id === tool.id;
  return `<button type="button" class="nav-item${cur ? " on" : ""}" data-id="${t.id}" title="${esc(t.name)}"${cur ? ' aria-current="page"' : ""}>
    <span class="nav-ic">${icon(t.icon)}</span><span class="lbl">${esc(t.name)}</span></button>`;
}

function renderNav() {
  let html = NAV_TOOLS.map((id) => navEntry(TOOLS.find((t) => t.id === id))).join("");
  if (!NAV_TOOLS.includes(tool.id)) html += `<div class="nav-head">Current tool</div>` + navEntry(tool);
  $("toolnav").innerHTML = html;

  $("toolGrid").innerHTML = TOOLS.map((t) => {
    const cur = t.id === tool.id;
    return `<button type="button" class="tool-card${cur ? " cur" : ""}" data-id="${t.id}"${cur ? ' aria-current="true"' : ""}>
      <span class="tc-ic">${icon(t.icon)}</span>
      <span class="tc-text"><b>${esc(t.name)}</b><span>${esc(t.desc)}</span></span></button>`;
  }).join("");
}

// Smooth scrolling, unless the system asks for reduced motion.
function smooth() {
  return matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth";
}

function scrollToTop() {
  $("main").scrollTo({ top: 0, behavior: smooth() });
}

// ---------------------------------------------------------------- options

function renderOptions() {
  const box = $("options");
  box.textContent = "";
  for (const o of tool.opts) {
    if (o.show && !o.show(opts)) continue;
    const field = document.createElement("div");
    field.className = "field field-" + o.type;
    const fid = "opt-" + o.key;
    if (o.type === "check") {
      field.innerHTML = `<label class="check-row"><input type="checkbox" id="${fid}"><span>${esc(o.label)}</span></label>`;
      const input = field.querySelector("input");
      input.checked = opts[o.key] === true;
      input.addEventListener("change", () => { opts[o.key] = input.checked; });
    } else if (o.type === "seg") {
      field.innerHTML = `<div class="lbl" id="${fid}-l">${esc(o.label)}</div>
        <div class="seg" role="group" aria-labelledby="${fid}-l">${o.choices
          .map(([v, l]) => `<button type="button" data-v="${esc(v)}" aria-pressed="${String(opts[o.key]) === v}"${String(opts[o.key]) === v ? ' class="on"' : ""}>${esc(l)}</button>`)
          .join("")}</div>`;
      field.querySelectorAll("button").forEach((b) =>
        b.addEventListener("click", () => {
          opts[o.key] = b.dataset.v;
          renderOptions();
          // The rebuild replaced the button; keep the keyboard where it was.
          const again = $("options").querySelector(`#${fid}-l + .seg button[data-v="${CSS.escape(b.dataset.v)}"]`);
          if (again) again.focus();
        }),
      );
    } else {
      const isNum = o.type === "number";
      field.innerHTML = `<label class="lbl" for="${fid}">${esc(o.label)}</label>
        <input id="${fid}" class="input" type="${isNum ? "number" : "text"}"${isNum ? ` min="${o.min}" max="${o.max}"` : ""}${o.ph ? ` placeholder="${esc(o.ph)}"` : ""} spellcheck="false" autocomplete="off">`;
      const input = field.querySelector("input");
      input.value = String(opts[o.key]);
      input.addEventListener("input", () => { opts[o.key] = input.value; });
    }
    box.appendChild(field);
  }
  if (tool.note) {
    const p = document.createElement("p");
    p.className = "hint";
    p.textContent = tool.note;
    box.appendChild(p);
  }
}

// ---------------------------------------------------------------- file list

function renderFiles() {
  const list = $("files");
  const n = files.length;
  list.innerHTML = files
    .map((f, i) => {
      const ordered = tool.ordered
        ? `<button type="button" class="row-btn" data-act="up" data-i="${i}" title="Move up" aria-label="Move up"${i === 0 ? " disabled" : ""}>${icon("up")}</button>
           <button type="button" class="row-btn" data-act="down" data-i="${i}" title="Move down" aria-label="Move down"${i === n - 1 ? " disabled" : ""}>${icon("down")}</button>`
        : "";
      return `<li class="file-row">
        <span class="badge badge-${tool.kind}">${esc(extOf(f.name).slice(0, 4).toUpperCase())}</span>
        <span class="file-info"><span class="file-name" title="${esc(f.name)}">${esc(f.name)}</span><span class="file-size">${fmtSize(f.size)}</span></span>
        <span class="row-btns">${ordered}<button type="button" class="row-btn" data-act="remove" data-i="${i}" title="Remove" aria-label="Remove">${icon("cross")}</button></span>
      </li>`;
    })
    .join("");

  const bar = $("filesBar");
  bar.hidden = n === 0;
  if (n) {
    const total = files.reduce((s, f) => s + f.size, 0);
    $("filesCount").textContent = `${n} ${n === 1 ? "file" : "files"} · ${fmtSize(total)}`;
  }

  const min = tool.min || 1;
  const disabled = busy || n < min;
  $("goTop").disabled = disabled;
  $("goBtn").disabled = disabled;

  if (n > 0 && n < min) setStatus(`Add at least ${min} files.`);
  else if (!busy && !statusIsError) setStatus("");
}

function addFiles(list) {
  const accepted = tool.accept.split(",");
  const skipped = [];
  for (const f of list) {
    const ext = "." + extOf(f.name).toLowerCase();
    if (accepted.includes(ext)) files.push(f);
    else skipped.push(f.name);
  }
  $("result").hidden = true;
  renderFiles();
  if (skipped.length) {
    setStatus(`Skipped ${skipped.length} file(s) this tool can't use: ${skipped.slice(0, 3).join(", ")}`, true);
  }
}

function onRowButton(e) {
  const b = e.target.closest("button[data-act]");
  if (!b || busy) return;
  const i = Number(b.dataset.i);
  const act = b.dataset.act;
  if (act === "remove") files.splice(i, 1);
  else if (act === "up" && i > 0) [files[i - 1], files[i]] = [files[i], files[i - 1]];
  else if (act === "down" && i < files.length - 1) [files[i + 1], files[i]] = [files[i], files[i + 1]];
  setStatus("");
  renderFiles();
  // Keep the keyboard on the row that moved (or on the list after a removal).
  const j = act === "up" ? i - 1 : act === "down" ? i + 1 : -1;
  const next = j >= 0 && $("files").querySelector(`button[data-act="${act}"][data-i="${j}"]:not(:disabled)`);
  if (next) next.focus();
  else if (act === "remove") {
    const row = $("files").querySelector(`button[data-act="remove"][data-i="${Math.min(i, files.length - 1)}"]`);
    (row || $("drop")).focus();
  }
}

// ---------------------------------------------------------------- dialogs

const overlayReturn = new Map();

function openOverlay(id, returnTo = document.activeElement) {
  const layer = $(id);
  if (!layer.hidden) return;
  overlayReturn.set(id, returnTo);
  layer.hidden = false;
  $("app").inert = true;
  // One frame with the closed look first, so the fade and rise can run.
  requestAnimationFrame(() => {
    if (!layer.hidden) layer.classList.add("open");
  });
  const first = layer.querySelector(".tool-card.cur, .primary, button");
  if (first) first.focus();
}

function closeOverlay(id) {
  const layer = $(id);
  if (layer.hidden) return;
  layer.classList.remove("open");
  layer.hidden = true;
  if (!document.querySelector(".overlay:not([hidden])")) $("app").inert = false;
  const back = overlayReturn.get(id);
  overlayReturn.delete(id);
  if (back && back.isConnected && typeof back.focus === "function") back.focus({ preventScroll: true });
}

function popup(ok, title, text, buttons, returnTo) {
  $("popIc").className = "pop-ic " + (ok ? "ok" : "bad");
  $("popIc").innerHTML = icon(ok ? "check" : "bang");
  $("popTitle").textContent = title;
  $("popNote").textContent = text;
  const row = $("popActions");
  row.textContent = "";
  for (const b of buttons) {
    const el = document.createElement("button");
    el.type = "button";
    el.className = b.primary ? "primary" : "secondary";
    el.textContent = b.label;
    el.addEventListener("click", () => {
      closeOverlay("pop");
      if (b.action) b.action();
    });
    row.appendChild(el);
  }
  openOverlay("pop", returnTo);
}

// ---------------------------------------------------------------- server calls

// Any reply that is not JSON (an empty body, the guard's plain-text refusal)
// and any request the server never answered mean the same thing to the user.
const STOPPED = "The converter stopped responding.";

async function api(path, init = {}) {
  const headers = new Headers(init.headers || {});
  headers.set("X-Token", token);
  let res;
  try {
    res = await fetch(path, { ...init, headers });
  } catch (e) {
    // fetch rejects with a bare TypeError ("Failed to fetch", "Load failed")
    // when the connection drops; our server is the only peer, so say so.
    throw new Error(e instanceof TypeError ? STOPPED : errText(e));
  }
  let body;
  try {
    body = await res.json();
  } catch {
    body = null;
  }
  if (!body || typeof body !== "object") body = { error: STOPPED };
  if (!res.ok || body.error) throw new Error(body.error || res.statusText || STOPPED);
  return body;
}

async function startJob(folder, zip) {
  const r = await api("/api/job/start", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ folder, zip: !!zip, outDir }),
  });
  return r.job;
}

function addToJob(job, name, blob) {
  return api(`/api/job/add?job=${encodeURIComponent(job)}&name=${encodeURIComponent(name)}`, { method: "POST", body: blob });
}

function finishJob(job) {
  return api(`/api/job/finish?job=${encodeURIComponent(job)}`, { method: "POST" });
}

function abortJob(job) {
  if (!job) return;
  api(`/api/job/abort?job=${encodeURIComponent(job)}`, { method: "POST" }).catch(() => {});
}

// ---------------------------------------------------------------- pdf.js

let pdfjsPromise = null;

// Loaded on first use: the page opens fast and the server tools never pay for it.
function loadPdfjs() {
  if (!pdfjsPromise) {
    pdfjsPromise = import("./vendor/pdf.min.mjs").then((lib) => {
      lib.GlobalWorkerOptions.workerSrc = new URL("vendor/pdf.worker.min.mjs", location.href).href;
      return lib;
    });
    pdfjsPromise.catch(() => { pdfjsPromise = null; });
  }
  return pdfjsPromise;
}

async function openPdf(file) {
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

function parsePages(text, count) {
  const all = () => Array.from({ length: count }, (_, i) => i + 1);
  if (!text || !String(text).trim()) return all();
  const picked = new Set();
  for (const raw of String(text).split(",")) {
    const piece = raw.trim();
    if (!piece) continue;
    const range = /^([0-9]*)\s*-\s*([0-9]*)$/.exec(piece);
    if (range) {
      const from = range[1] ? parseInt(range[1], 10) : 1;
      const to = range[2] ? parseInt(range[2], 10) : count;
      for (let p = Math.max(1, from); p <= Math.min(count, to); p++) picked.add(p);
    } else if (/^[0-9]+$/.test(piece)) {
      const p = parseInt(piece, 10);
      if (p >= 1 && p <= count) picked.add(p);
    } else {
      throw new Error(`Couldn't read the page list "${text}". Try something like 1-3, 5`);
    }
  }
  if (!picked.size) throw new Error("None of those pages exist in this PDF.");
  return [...picked].sort((a, b) => a - b);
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

async function runPdfToImages() {
  const dpi = Number(opts.dpi);
  const want = (Number.isFinite(dpi) && dpi > 0 ? dpi : 150) / 72;
  const jpeg = opts.format === "jpeg";
  const type = jpeg ? "image/jpeg" : "image/png";
  const ext = jpeg ? "jpg" : "png";
  const lib = await loadPdfjs();

  const out = [];
  let dir = "";
  let total = 0;
  let reduced = 0;

  for (let fi = 0; fi < files.length; fi++) {
    const file = files[fi];
    const doc = await openPdf(file);
    let job = "";
    try {
      const pages = parsePages(opts.pages, doc.numPages);
      job = await startJob(stem(file.name) + " - images", opts.zip === true);
      const digits = String(doc.numPages).length;
      for (let k = 0; k < pages.length; k++) {
        const p = pages[k];
        setStatus(`${file.name}: page ${p} of ${doc.numPages}…`);
        setProgress((fi + k / pages.length) / files.length);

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
      }
      setStatus(`${file.name}: saving…`);
      const res = await finishJob(job);
      job = "";
      out.push(...(res.files || []));
      dir = res.dir || dir;
      total += pages.length;
    } catch (e) {
      abortJob(job);
      throw e;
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

async function runPdfToText() {
  const out = [];
  let dir = "";
  let empty = 0;

  for (let fi = 0; fi < files.length; fi++) {
    const file = files[fi];
    const doc = await openPdf(file);
    let job = "";
    try {
      const pieces = [];
      let chars = 0;
      for (let p = 1; p <= doc.numPages; p++) {
        setStatus(`${file.name}: reading page ${p} of ${doc.numPages}…`);
        setProgress((fi + p / doc.numPages) / files.length);
        const page = await doc.getPage(p);
        try {
          const content = await page.getTextContent();
          const text = pageText(content.items);
          chars += text.trim().length;
          pieces.push(opts.breaks === true ? `----- Page ${p} -----\r\n${text}` : text);
        } finally {
          page.cleanup();
        }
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
      throw e;
    } finally {
      await doc.destroy();
    }
  }

  const note = empty
    ? `${empty} file(s) had no text layer — they may be scanned images`
    : `${files.length} text file(s) created`;
  return { files: out, dir, note };
}

// ---------------------------------------------------------------- running tools

async function runServer() {
  const form = new FormData();
  for (const f of files) form.append("files", f, f.name);
  for (const o of tool.opts) form.append(o.key, String(opts[o.key]));
  if (outDir) form.append("outDir", outDir);
  setStatus("Working…");
  setProgress(0.35);
  return api(ROUTES[tool.id], { method: "POST", body: form });
}

async function go() {
  if (busy || !files.length) return;
  const from = document.activeElement;
  busy = true;
  $("goTop").disabled = true;
  $("goBtn").disabled = true;
  $("result").hidden = true;
  setStatus("Starting…");
  setProgress(0.05);
  try {
    const res =
      tool.id === "pdf2img" ? await runPdfToImages() : tool.id === "pdf2txt" ? await runPdfToText() : await runServer();
    setProgress(1);
    showResult(res);
    setStatus("");
    const saved = (res.files || []).length;
    const text = (res.note || `${saved} file(s) created`) + ". Saved in " + shortDir(res.dir || "");
    popup(true, "Conversion complete", text, [
      { label: "Open folder", primary: true, action: openFolder },
      { label: "Show files", action: () => $("result").scrollIntoView({ behavior: smooth(), block: "start" }) },
      { label: "Convert more", action: convertMore },
    ], from);
    $("result").scrollIntoView({ behavior: smooth(), block: "start" });
  } catch (e) {
    const msg = errText(e);
    setStatus(msg, true);
    popup(false, "That didn't work", msg, [{ label: "OK", primary: true }], from);
  } finally {
    busy = false;
    setProgress(null);
    renderFiles();
  }
}

// ---------------------------------------------------------------- results and folders

function showResult(res) {
  lastDir = res.dir || "";
  $("resultNote").textContent = res.note || "";
  const saved = res.files || [];
  let html = saved
    .slice(0, 50)
    .map(
      (p, i) => `<li><span class="rf-name" title="${esc(p)}">${esc(baseOfPath(p))}</span>
        <button type="button" class="small-btn" data-i="${i}">Show</button></li>`,
    )
    .join("");
  if (saved.length > 50) html += `<li class="rf-more">…and ${saved.length - 50} more</li>`;
  const list = $("resultFiles");
  list.innerHTML = html;
  list.onclick = (e) => {
    const b = e.target.closest("button[data-i]");
    if (!b) return;
    const p = saved[Number(b.dataset.i)];
    api(`/api/open?select=1&path=${encodeURIComponent(p)}`).catch(() => {});
  };
  $("result").hidden = false;
}

function openFolder() {
  api(`/api/open?path=${encodeURIComponent(lastDir)}`).catch((e) => setStatus(errText(e), true));
}

function convertMore() {
  files = [];
  $("result").hidden = true;
  setStatus("");
  renderFiles();
  scrollToTop();
  $("drop").focus({ preventScroll: true });
}

// Shown with the path's own separator, so Windows and Linux paths both read naturally.
function dirPieces(p) {
  const sep = p.includes("\\") || !p.includes("/") ? "\\" : "/";
  return { pieces: p.split(/[\\/]+/).filter(Boolean), sep };
}

function showDir(p) {
  const { pieces, sep } = dirPieces(p);
  const shown = pieces.length > 2 ? "…" + sep + pieces.slice(-2).join(sep) : p;
  const el = $("outDir");
  el.textContent = shown;
  el.title = p;
}

function shortDir(p) {
  const { pieces, sep } = dirPieces(p);
  return pieces.length > 2 ? pieces.slice(-2).join(sep) : p;
}

async function changeDir() {
  try {
    const r = await api("/api/choose-folder");
    if (r.dir) {
      outDir = r.dir;
      showDir(outDir);
    }
  } catch (e) {
    setStatus(errText(e), true);
  }
}

// ---------------------------------------------------------------- wiring

function wire() {
  $("toolnav").addEventListener("click", (e) => {
    const b = e.target.closest("button[data-id]");
    if (!b || busy) return;
    selectTool(b.dataset.id);
    scrollToTop();
  });
  $("moreBtn").addEventListener("click", () => {
    if (!busy) openOverlay("allTools");
  });
  $("toolGrid").addEventListener("click", (e) => {
    const b = e.target.closest("button[data-id]");
    if (!b) return;
    closeOverlay("allTools");
    selectTool(b.dataset.id);
    scrollToTop();
  });

  for (const layer of document.querySelectorAll(".overlay")) {
    layer.addEventListener("click", (e) => {
      if (e.target === layer || e.target.closest(".x")) closeOverlay(layer.id);
    });
  }
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    const open = [...document.querySelectorAll(".overlay:not([hidden])")];
    if (!open.length) return;
    e.preventDefault();
    for (const layer of open.reverse()) closeOverlay(layer.id);
  });

  const drop = $("drop");
  const picker = $("picker");
  drop.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      picker.click();
    }
  });
  picker.addEventListener("change", () => {
    addFiles([...picker.files]);
    picker.value = "";
  });
  for (const type of ["dragenter", "dragover"]) {
    drop.addEventListener(type, (e) => {
      e.preventDefault();
      drop.classList.add("over");
    });
  }
  drop.addEventListener("dragleave", (e) => {
    e.preventDefault();
    if (!drop.contains(e.relatedTarget)) drop.classList.remove("over");
  });
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    e.stopPropagation();
    drop.classList.remove("over");
    addFiles([...((e.dataTransfer && e.dataTransfer.files) || [])]);
  });
  // A file dropped anywhere else must never make the window navigate to it.
  window.addEventListener("dragover", (e) => e.preventDefault());
  window.addEventListener("drop", (e) => {
    e.preventDefault();
    addFiles([...((e.dataTransfer && e.dataTransfer.files) || [])]);
  });

  $("files").addEventListener("click", onRowButton);
  $("clearBtn").addEventListener("click", () => {
    if (busy) return;
    files = [];
    setStatus("");
    renderFiles();
    drop.focus({ preventScroll: true });
  });

  $("goTop").addEventListener("click", go);
  $("goBtn").addEventListener("click", go);
  $("openFolder").addEventListener("click", openFolder);
  $("again").addEventListener("click", convertMore);
  $("changeDir").addEventListener("click", changeDir);

  const main = $("main");
  main.addEventListener("scroll", () => $("top").classList.toggle("line", main.scrollTop > 4), { passive: true });
}

wire();
selectTool(TOOLS[0].id);
api("/api/info")
  .then((r) => {
    if (r.outDir) showDir(r.outDir);
  })
  .catch(() => {});
