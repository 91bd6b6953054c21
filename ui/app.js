// Pagevane's page: wires the catalogue, the file list and dialogs, the two
// conversions that run here with pdf.js, and the calls to the local server.
// Plain ES modules with no dependencies besides the embedded pdf.js and no
// build step, so it runs the same in the app window and in any current browser.
import { TOOLS, fieldText } from "./js/catalogue.js";
import { closeOverlay, openOverlay, popup, whenClosed } from "./js/dialogs.js";
import { $, smooth } from "./js/dom.js";
import { errText, savedIn } from "./js/format.js";
import { say } from "./js/messages.js";
import { passwordOf } from "./js/pdfdoc.js";
import { organiseFileInfo, organiseProblem, organiseUpload, syncOrganise, wireOrganise } from "./js/organise.js";
import { drawPlanned, runPdfToImages, runPdfToText } from "./js/pdftools.js";
import { closePicker, onPickerChange, openPicker, wirePicker } from "./js/picker.js";
import { Cancelled, abortOpenJobOnLeave, api, progressId, upload, watchProgress } from "./js/server.js";
import { state } from "./js/state.js";
import { watchOpened } from "./js/opened.js";
import { infoOf, onFileInfo } from "./js/thumbs.js";
import {
  addFiles, changeDir, clearFiles, convertMore, forgetPasswordOptions, missingPassword, offerFiles, onFilesShown, onRowButton, onRowPasswordInput,
  onRowPasswordKey, openFolder, optionProblem, paintFileInfo, renderFiles, renderOptions, scrollToTop, selectTool,
  setCount, setProgress, setStatus, setWorking, showBusy, showDir, showPageCount, showResult,
} from "./js/view.js";

// ---------------------------------------------------------------- running tools

// The files, in order, with one password per file (sent only when there is one).
function filesForm(files) {
  const form = new FormData();
  for (const f of files) form.append("files", f, f.name);
  const passwords = files.map(passwordOf);
  if (passwords.some(Boolean)) form.append("passwords", JSON.stringify(passwords));
  return form;
}

// Make Searchable: the pages the server can't read from the files it reads
// from the page's drawing of them. Drawing takes the bar from 5 % to 20 %.
async function drawnPages(run) {
  const signal = state.run.controller.signal;
  const plan = await api("/api/ocr/plan", { method: "POST", body: filesForm(run.files), signal });
  // A file the list already found the reader can't open is not tried again:
  // its pages stay unread. One that wants a password is: it may have been typed since.
  const opens = (f) => {
    const info = infoOf(f);
    return !(info && ["empty", "notPdf", "damaged"].includes(info.key));
  };
  // The server takes at most 1000 parts in a form: drawings past what fits
  // with the files and fields are left out (counted unread) rather than
  // having the whole run refused.
  let room = 1000 - run.files.length - state.tool.opts.length - 3;
  const pages = (plan.pages || []).map((p, i) => {
    const take = Array.isArray(p) && opens(run.files[i]) ? p.slice(0, Math.max(0, room)) : [];
    room -= take.length;
    return take;
  });
  if (!pages.some((p) => p.length)) return [];
  return drawPlanned({ ...run, progress: (f) => setProgress(0.05 + 0.15 * f) }, pages);
}

async function runServer(run) {
  let files = run.files;
  const drawn = state.tool.id === "ocr" ? await drawnPages(run) : [];
  // Organise pages sends the files its grid uses and the page program.
  const organise = state.tool.id === "organise" ? organiseUpload() : null;
  if (organise) files = organise.files;
  const form = filesForm(files);
  for (const d of drawn) form.append("drawn", d.blob, d.name);
  // A field the workspace fills goes once, as the workspace has it.
  const filled = organise ? organise.fields : [];
  for (const o of state.tool.opts) if (!filled.some(([k]) => k === o.key)) form.append(o.key, fieldText(state.opts[o.key]));
  for (const [k, v] of filled) form.append(k, v);
  // The server counts the run's steps under this id while it works.
  const id = progressId();
  form.append("progress", id);
  if (state.outDir) form.append("outDir", state.outDir);
  setStatus("Uploading…");
  let unwatch = () => {};
  // The upload moves the bar on to 35 %; after it the server works.
  const from = drawn.length ? 0.2 : 0.05;
  try {
    return await upload(state.tool.route, form, {
      signal: state.run.controller.signal,
      onSent(sent, total) {
        if (sent < total) return setProgress(from + ((0.35 - from) * sent) / total);
        setStatus("Working…");
        setWorking();
        unwatch();
        unwatch = watchProgress(id, (done, all) => {
          if (state.busy && !state.run.cancelled) setCount(done, all);
        });
      },
    });
  } finally {
    unwatch();
  }
}

function cancel() {
  const run = state.run;
  if (!run || run.cancelled) return;
  run.cancelled = true;
  run.controller.abort();
  setStatus("Cancelling…");
  showBusy();
}

async function go() {
  if (state.busy) return cancel();
  if (!state.files.length) return;
  const problem = optionProblem() || organiseProblem();
  if (problem) {
    setStatus(problem.text, true);
    $(problem.field).focus();
    return;
  }
  // Files the list already knows it can't read are left out, after one
  // question, rather than stopping the batch when the run reaches them.
  const unreadable = unreadableFiles();
  let files = state.files;
  if (unreadable.length) {
    const left = state.files.filter((f) => !unreadable.includes(f));
    // Too few would be left to run: say what holds the run back instead.
    if (left.length < (state.tool.min || 1)) {
      const pw = missingPassword();
      const info = infoOf(unreadable[0]);
      setStatus(pw ? pw.text : say(info.key || "damaged", unreadable[0].name), true);
      if (pw) $(pw.field).focus();
      return;
    }
    if (!(await leaveOut(unreadable))) return;
    files = left;
  }
  const from = document.activeElement;
  state.busy = true;
  state.run = { cancelled: false, controller: new AbortController() };
  showBusy();
  $("result").hidden = true;
  setStatus("Starting…");
  setProgress(0.05);
  // In one column the run's card sits low: Cancel, the bar and the status come into view.
  $("status").scrollIntoView({ block: "nearest", behavior: smooth() });
  let after = "";
  // What the page's own conversions need of the run under way.
  const run = {
    files,
    opts: state.opts,
    cancelled: () => state.run.cancelled,
    stop: state.run.controller.signal,
    status: setStatus,
    progress: setProgress,
  };
  try {
    const res =
      state.tool.id === "pdf2img" ? await runPdfToImages(run) : state.tool.id === "pdf2txt" ? await runPdfToText(run) : await runServer(run);
    setProgress(1);
    // A password typed for a run is not kept for the next.
    forgetPasswordOptions();
    renderOptions();
    const skipped = res.skipped || [];
    if (skipped.length) res.note = `${res.note} · left out: ${skipped.map((s) => s.why).join("; ")}`;
    showResult(res, skipped.length ? skipped.map((s) => s.name).join(", ") : "");
    setStatus("");
    const saved = (res.files || []).length;
    const text = (res.note || `${saved} file(s) created`) + ". " + savedIn(res.files, res.dir);
    popup(true, skipped.length ? "Partly done" : "Conversion complete", text, [
      { label: "Open folder", primary: true, action: openFolder },
      { label: "Show files", action: () => $("result").scrollIntoView({ behavior: smooth(), block: "start" }) },
      { label: "Convert more", action: convertMore },
    ], from);
    $("result").scrollIntoView({ behavior: smooth(), block: "start" });
  } catch (e) {
    const msg = errText(e);
    const cancelled = e instanceof Cancelled || state.run.cancelled;
    // Documents finished before the failure stay saved: the card lists them
    // and names the file that failed.
    if (e.saved) {
      const n = e.saved.files.length;
      const why = cancelled ? `cancelled at "${e.failed}".` : `stopped at "${e.failed}": ${msg}`;
      showResult({ ...e.saved, note: `${n} file(s) saved; ${why}` }, e.failed);
    }
    if (cancelled) after = "Cancelled.";
    else {
      setStatus(msg, true);
      const text = e.saved ? `${msg} The files made before "${e.failed}" were saved; the card lists them.` : msg;
      popup(false, "That didn't work", text, [{ label: "OK", primary: true }], from, e.details || "");
    }
  } finally {
    state.busy = false;
    state.run = null;
    setProgress(null);
    renderFiles();
    // Redrawing the list clears a plain status line; this one stays.
    if (after) setStatus(after);
    // The buttons went disabled under the keyboard: it goes back to the run
    // button unless a popup holds it.
    if ($("pop").hidden && (!document.activeElement || document.activeElement === document.body)) {
      $("goBtn").focus({ preventScroll: true });
    }
  }
}

// The files whose row says they can't be read: empty, not PDFs, or locked
// with no password typed; for the tools that run here with pdf.js, also those
// it refused. The server's tools still get a file pdf.js refused: their
// reader repairs some, and a password pdf.js rejects may open there.
function unreadableFiles() {
  const here = !state.tool.route;
  return state.files.filter((f) => {
    const info = infoOf(f);
    if (!info || !info.error) return false;
    if (info.needs === "wrong") return false;
    if (info.needs === "password") return !passwordOf(f);
    return here || info.key === "empty" || info.key === "notPdf";
  });
}

// Asks once whether to run without the files that can't be read; resolves
// true to leave them out.
function leaveOut(bad) {
  const n = bad.length;
  const names = bad.map((f) => `"${f.name}": ${infoOf(f).error}`).join("\n");
  return new Promise((resolve) => {
    let answer = false;
    const buttons = [
      { label: "Leave out and run", primary: true, action: () => { answer = true; } },
      { label: "Cancel" },
    ];
    popup(false, `Leave out ${n === 1 ? "1 file" : `${n} files`} that can't be read?`, names, buttons, $("goBtn"));
    // The buttons act after the layer closes: the answer is read after them.
    whenClosed("pop", () => {
      whenClosed("pop", () => {});
      setTimeout(() => resolve(answer));
    });
  });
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
  $("files").addEventListener("input", onRowPasswordInput);
  $("files").addEventListener("keydown", onRowPasswordKey);
  $("clearBtn").addEventListener("click", () => {
    if (state.busy) return;
    clearFiles();
    setStatus("");
    renderFiles();
    drop.focus({ preventScroll: true });
  });

  $("options").addEventListener("click", (e) => {
    const b = e.target.closest("#choosePages");
    if (b && !state.busy && state.files[0]) openPicker(state.files[0], b);
  });
  wirePicker();
  onPickerChange((text) => {
    state.opts.pages = text;
    const field = $("opt-pages");
    if (field) field.value = text;
    showPageCount();
  });
  whenClosed("pickPages", closePicker);
  onFileInfo((file, info) => {
    paintFileInfo(file, info);
    organiseFileInfo();
  });
  wireOrganise();
  onFilesShown(syncOrganise);
  abortOpenJobOnLeave();

  // The header button only starts a run; the card's button also cancels one.
  $("goTop").addEventListener("click", () => { if (!state.busy) go(); });
  $("goBtn").addEventListener("click", go);
  $("openFolder").addEventListener("click", openFolder);
  $("again").addEventListener("click", convertMore);
  $("changeDir").addEventListener("click", changeDir);

  const main = $("main");
  main.addEventListener("scroll", () => $("top").classList.toggle("line", main.scrollTop > 4), { passive: true });
}

wire();
selectTool(TOOLS[0].id);
watchOpened(offerFiles);
api("/api/info")
  .then((r) => {
    if (r.outDir) showDir(r.outDir);
  })
  .catch(() => {});
