// Pagevane's page: wires the catalogue, the file list and dialogs, the two
// conversions that run here with pdf.js, and the calls to the local server.
// Plain ES modules with no dependencies besides the embedded pdf.js and no
// build step, so it runs the same in the app window and in any current browser.
import { ROUTES, TOOLS } from "./js/catalogue.js";
import { closeOverlay, openOverlay, popup } from "./js/dialogs.js";
import { $, errText, smooth } from "./js/dom.js";
import { runPdfToImages, runPdfToText } from "./js/pdftools.js";
import { api } from "./js/server.js";
import { state } from "./js/state.js";
import {
  addFiles, changeDir, convertMore, onRowButton, openFolder, renderFiles, scrollToTop,
  selectTool, setProgress, setStatus, shortDir, showDir, showResult,
} from "./js/view.js";

// ---------------------------------------------------------------- running tools

async function runServer() {
  const form = new FormData();
  for (const f of state.files) form.append("files", f, f.name);
  for (const o of state.tool.opts) form.append(o.key, String(state.opts[o.key]));
  if (state.outDir) form.append("outDir", state.outDir);
  setStatus("Working…");
  setProgress(0.35);
  return api(ROUTES[state.tool.id], { method: "POST", body: form });
}

async function go() {
  if (state.busy || !state.files.length) return;
  const from = document.activeElement;
  state.busy = true;
  $("goTop").disabled = true;
  $("goBtn").disabled = true;
  $("result").hidden = true;
  setStatus("Starting…");
  setProgress(0.05);
  try {
    const res =
      state.tool.id === "pdf2img" ? await runPdfToImages() : state.tool.id === "pdf2txt" ? await runPdfToText() : await runServer();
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
    state.busy = false;
    setProgress(null);
    renderFiles();
  }
}
// ---------------------------------------------------------------- wiring

function wire() {
  $("toolnav").addEventListener("click", (e) => {
    const b = e.target.closest("button[data-id]");
    if (!b || state.busy) return;
    selectTool(b.dataset.id);
    scrollToTop();
  });
  $("moreBtn").addEventListener("click", () => {
    if (!state.busy) openOverlay("allTools");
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
    if (state.busy) return;
    state.files = [];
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
