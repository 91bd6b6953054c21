// What the page shows: the tool heading and menu, the option fields, the
// file list, the status line and progress bar, and the result card.
import { KIND_WORDS, NAV_TOOLS, TOOLS, boundedNumber, defaults, icon, shown } from "./catalogue.js";
import { $, smooth } from "./dom.js";
import { baseOfPath, countText, dirShown, errText, esc, extOf, fmtSize, noPageOf } from "./format.js";
import { pagesBeyond, serverList, serverPages } from "./pagelist.js";
import { api, ocrLanguages } from "./server.js";
import { state } from "./state.js";
import { rowKeys } from "./rowkeys.js";
import { passwordOf, setPassword } from "./pdfdoc.js";
import { forget, infoOf, lookAgain, lookAt } from "./thumbs.js";

let statusIsError = false;
let filesShown = () => {};

// Called after every redraw of the file list (a tool change redraws it too).
export function onFilesShown(fn) {
  filesShown = fn;
}

// ---------------------------------------------------------------- status and progress

export function setStatus(text, isError = false) {
  const el = $("status");
  el.textContent = text || "";
  statusIsError = !!(text && isError);
  el.classList.toggle("err", statusIsError);
}

export function setProgress(fraction) {
  const box = $("progress");
  box.classList.remove("working");
  box.removeAttribute("aria-valuetext");
  if (fraction == null) {
    box.hidden = true;
    $("goTopLabel").textContent = state.tool.go;
    $("goTopPct").textContent = "";
    return;
  }
  const pct = Math.round(fraction * 100);
  box.hidden = false;
  box.setAttribute("aria-valuenow", String(pct));
  $("bar").style.width = pct + "%";
  if (state.busy) $("goTopLabel").textContent = `Converting… ${pct}%`;
  if (state.busy) $("goTopPct").textContent = `${pct}%`;
}

// The server has the files and works on them: it tells nothing until it is
// done, so the bar shows that it works rather than a number that stands still.
export function setWorking() {
  setProgress(0.35);
  const box = $("progress");
  box.classList.add("working");
  box.setAttribute("aria-valuetext", "Working");
  $("goTopLabel").textContent = "Converting…";
}

// The server counts its steps: the bar goes on from where the upload left
// it. OCR counts pages; other tools count their own steps (files, mostly).
export function setCount(done, total) {
  setProgress(0.35 + (0.65 * Math.min(done, total)) / total);
  setStatus(state.tool.id === "ocr" ? `${done} of ${total} pages read…` : `Working… ${done} of ${total}`);
}

// ---------------------------------------------------------------- tool selection

export function selectTool(id) {
  const next = TOOLS.find((t) => t.id === id);
  if (!next) return;
  // Each kind of file keeps its own list, so going back and forth between
  // tools never loses what was chosen.
  state.lists[state.tool.kind] = state.files;
  state.files = state.lists[next.kind] || [];
  state.tool = next;
  state.opts = defaults(state.tool);
  confirmations.clear();

  $("toolGroup").textContent = state.tool.group;
  $("toolTitle").textContent = state.tool.name;
  $("toolDesc").textContent = state.tool.desc;
  $("goTopLabel").textContent = state.tool.go;
  $("goLabel").textContent = state.tool.go;
  $("picker").accept = state.tool.accept;
  $("dropTitle").textContent = "Drop " + KIND_WORDS[state.tool.kind] + " here";
  $("dropHint").textContent = state.tool.accept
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
  const cur = t.id === state.tool.id;
  return `<button type="button" class="nav-item${cur ? " on" : ""}" data-id="${t.id}" title="${esc(t.name)}"${cur ? ' aria-current="page"' : ""}>
    <span class="nav-ic">${icon(t.icon)}</span><span class="lbl">${esc(t.name)}</span></button>`;
}

export function renderNav() {
  let html = NAV_TOOLS.map((id) => navEntry(TOOLS.find((t) => t.id === id))).join("");
  if (!NAV_TOOLS.includes(state.tool.id)) html += `<div class="nav-head">Current tool</div>` + navEntry(state.tool);
  $("toolnav").innerHTML = html;

  $("toolGrid").innerHTML = TOOLS.map((t) => {
    const cur = t.id === state.tool.id;
    return `<button type="button" class="tool-card${cur ? " cur" : ""}" data-id="${t.id}"${cur ? ' aria-current="true"' : ""}>
      <span class="tc-ic">${icon(t.icon)}</span>
      <span class="tc-text"><b>${esc(t.name)}</b><span>${esc(t.desc)}</span></span></button>`;
  }).join("");
}
export function scrollToTop() {
  $("main").scrollTo({ top: 0, behavior: smooth() });
}

// ---------------------------------------------------------------- options

export function renderOptions() {
  const box = $("options");
  box.textContent = "";
  for (const o of state.tool.opts) {
    // The page program is made in the Organise workspace, never typed.
    if (!shown(o, state.opts) || o.key === "program") continue;
    const field = document.createElement("div");
    field.className = "field field-" + o.type;
    const fid = "opt-" + o.key;
    if (o.type === "check") {
      field.innerHTML = `<label class="check-row"><input type="checkbox" id="${fid}"><span>${esc(o.label)}</span></label>`;
      const input = field.querySelector("input");
      input.checked = state.opts[o.key] === true;
      input.addEventListener("change", () => {
        state.opts[o.key] = input.checked;
        // Fields shown only with this box ticked come and go with it.
        if (state.tool.opts.some((other) => other.show && o.key in other.show)) {
          renderOptions();
          $(fid).focus();
        }
      });
    } else if (o.type === "seg") {
      field.innerHTML = `<div class="lbl" id="${fid}-l">${esc(o.label)}</div>
        <div class="seg" role="group" aria-labelledby="${fid}-l">${o.choices
          .map(([v, l]) => `<button type="button" data-v="${esc(v)}" aria-pressed="${String(state.opts[o.key]) === v}"${String(state.opts[o.key]) === v ? ' class="on"' : ""}>${esc(l)}</button>`)
          .join("")}</div>`;
      field.querySelectorAll("button").forEach((b) =>
        b.addEventListener("click", () => {
          state.opts[o.key] = b.dataset.v;
          renderOptions();
          // The rebuild replaced the button; keep the keyboard where it was.
          const again = $("options").querySelector(`#${fid}-l + .seg button[data-v="${CSS.escape(b.dataset.v)}"]`);
          if (again) again.focus();
        }),
      );
    } else if (o.type === "set") {
      const on = state.opts[o.key];
      field.innerHTML = `<div class="lbl" id="${fid}-l">${esc(o.label)}</div>
        <div class="set" role="group" aria-labelledby="${fid}-l">${o.choices
          .map(([v, l]) => `<label class="check-row"><input type="checkbox" data-v="${esc(v)}"${on.includes(v) ? " checked" : ""}><span>${esc(l)}</span></label>`)
          .join("")}</div>`;
      field.querySelectorAll("input").forEach((input) =>
        input.addEventListener("change", () => {
          // Kept in the catalogue's order, as the server reads the field.
          const picked = [...field.querySelectorAll("input:checked")].map((i) => i.dataset.v);
          state.opts[o.key] = o.choices.map(([v]) => v).filter((v) => picked.includes(v));
        }),
      );
    } else if (o.type === "password") {
      passwordOption(field, o, fid);
    } else if (o.type === "langs") {
      langsOption(field, o, fid);
    } else if (o.type === "number") {
      field.innerHTML = `<label class="lbl" for="${fid}">${esc(o.label)}</label>
        <input id="${fid}" class="input" type="number" min="${o.min}" max="${o.max}"${o.whole ? ' step="1"' : ""} spellcheck="false" autocomplete="off" aria-describedby="${fid}-h">
        <div class="field-hint" id="${fid}-h" aria-live="polite"></div>`;
      const input = field.querySelector("input");
      input.value = String(state.opts[o.key]);
      const hint = field.querySelector(".field-hint");
      hint.textContent = rangeText(o);
      input.addEventListener("input", () => {
        state.opts[o.key] = input.value;
        const v = boundedNumber(o, input.value);
        const off = input.value !== "" && String(v) !== input.value.trim();
        input.setAttribute("aria-invalid", String(off));
        field.classList.toggle("off", off);
        hint.textContent = off ? `${rangeText(o)}: ${v} will be used` : rangeText(o);
      });
      // Leaving the field puts in it the number that will be used.
      input.addEventListener("change", () => {
        const v = boundedNumber(o, input.value);
        input.value = String(v);
        state.opts[o.key] = v;
        input.setAttribute("aria-invalid", "false");
        field.classList.remove("off");
        hint.textContent = rangeText(o);
      });
    } else {
      const pages = o.key === "pages";
      field.innerHTML = `<label class="lbl" for="${fid}">${esc(o.label)}</label>
        <div class="field-row"><input id="${fid}" class="input" type="text"${o.ph ? ` placeholder="${esc(o.ph)}"` : ""} spellcheck="false" autocomplete="off"${pages ? ` aria-describedby="${fid}-h"` : ""}>${
          pages ? `<button type="button" class="small-btn pick-btn" id="choosePages" aria-haspopup="dialog">Choose pages</button>` : ""}</div>${
          pages ? `<div class="field-hint" id="${fid}-h" aria-live="polite"></div>` : ""}`;
      const input = field.querySelector("input");
      input.value = String(state.opts[o.key]);
      input.addEventListener("input", () => {
        state.opts[o.key] = input.value;
        if (pages) showPageCount();
      });
    }
    box.appendChild(field);
  }
  if (state.tool.note) {
    const p = document.createElement("p");
    p.className = "hint";
    p.textContent = state.tool.note;
    box.appendChild(p);
  }
  showPageCount();
}

// A password option: typed hidden, once or (with "confirm") twice; the hint
// says while the two differ. Nothing of it is kept but in state.opts, which
// forgets it when the tool changes or a run is done.
function passwordOption(field, o, fid) {
  const again = o.confirm
    ? `<label class="lbl lbl-again" for="${fid}-again">${esc(o.confirm)}</label>
       <input id="${fid}-again" class="input" type="password" spellcheck="false" autocomplete="new-password" aria-describedby="${fid}-h">`
    : "";
  field.innerHTML = `<label class="lbl" for="${fid}">${esc(o.label)}</label>
    <input id="${fid}" class="input" type="password" spellcheck="false" autocomplete="new-password"${o.required ? ' aria-required="true"' : ""} aria-describedby="${fid}-h">
    ${again}<div class="field-hint" id="${fid}-h" aria-live="polite"></div>`;
  const [first, second] = field.querySelectorAll("input");
  const hint = field.querySelector(".field-hint");
  first.value = state.opts[o.key];
  if (second) second.value = confirmations.get(o.key) || "";
  const show = () => {
    const off = !!second && second.value !== "" && second.value !== first.value;
    hint.classList.toggle("err", off);
    if (second) second.setAttribute("aria-invalid", String(off));
    hint.textContent = off ? "The two passwords don't match" : o.hint || "";
  };
  first.addEventListener("input", () => { state.opts[o.key] = first.value; show(); });
  if (second) second.addEventListener("input", () => { confirmations.set(o.key, second.value); show(); });
  show();
}

// The OCR languages: one box for each installed language, several at once,
// in the order they were ticked (the first leads where the engine must
// choose); the line above them names the choice ("English + German"), and the
// hint names the folder where a language is added. The list comes from the
// server once; until then, or if it can't be had, the choice shows as codes.
function langsOption(field, o, fid) {
  field.innerHTML = `<div class="lbl" id="${fid}-l">${esc(o.label)}</div>
    <div class="langs-now" id="${fid}" aria-live="polite"></div>
    <div class="set" role="group" aria-labelledby="${fid}-l"></div>
    <div class="field-hint" id="${fid}-h"></div>`;
  const now = field.querySelector(".langs-now");
  const boxes = field.querySelector(".set");
  const hint = field.querySelector(".field-hint");
  const picked = () => String(state.opts[o.key] || "").split("+").filter(Boolean);
  let names = {};
  const showNow = () => { now.textContent = picked().map((c) => names[c] || c).join(" + "); };
  showNow();
  ocrLanguages().then((r) => {
    if (!field.isConnected) return;
    const list = r.languages || [];
    names = Object.fromEntries(list.map((l) => [l.code, l.name]));
    // A language chosen before, but no longer installed, stays visible so it can be unticked.
    const codes = [...list.map((l) => l.code), ...picked().filter((c) => !(c in names))];
    boxes.innerHTML = codes
      .map((c) => `<label class="check-row"><input type="checkbox" data-v="${esc(c)}"${picked().includes(c) ? " checked" : ""}><span>${esc(names[c] || c)}</span></label>`)
      .join("");
    showNow();
    hint.innerHTML = r.folder
      ? `To add a language, put its <code>.traineddata</code> file in <span class="langs-folder">${esc(r.folder)}</span>
         <button type="button" class="small-btn" id="${fid}-folder">Show folder</button>`
      : "";
    const show = hint.querySelector("button");
    if (show) show.addEventListener("click", () => api(`/api/open?path=${encodeURIComponent(r.folder)}`).catch((e) => setStatus(errText(e), true)));
    boxes.addEventListener("change", (e) => {
      const input = e.target;
      const code = input.dataset.v;
      const codes = picked().filter((c) => c !== code);
      // Reading needs one language at least: the last one stays.
      if (!input.checked && !codes.length) {
        input.checked = true;
        hint.querySelector(".langs-last")?.remove();
        hint.insertAdjacentHTML("afterbegin", `<span class="langs-last">Keep one language at least. </span>`);
        return;
      }
      state.opts[o.key] = (input.checked ? [...codes, code] : codes).join("+");
      hint.querySelector(".langs-last")?.remove();
      showNow();
    });
  }, (e) => {
    if (field.isConnected) hint.textContent = `Couldn't list the installed languages: ${errText(e)}`;
  });
}

// What was typed into the second field of each password option.
const confirmations = new Map();

// Why the options as they stand cannot be sent, with the field to go to; null
// when they can.
export function optionProblem() {
  for (const o of state.tool.opts) {
    if (o.type !== "password") continue;
    const fid = "opt-" + o.key;
    if (o.required && !state.opts[o.key]) return { text: `Type the ${o.label.toLowerCase()}.`, field: fid };
    if (o.confirm && confirmations.get(o.key) !== state.opts[o.key]) return { text: "The two passwords don't match.", field: fid + "-again" };
  }
  return null;
}

// Password options are forgotten as soon as they have been used.
export function forgetPasswordOptions() {
  confirmations.clear();
  for (const o of state.tool.opts) if (o.type === "password") state.opts[o.key] = "";
}

function rangeText(o) {
  return `${o.min} to ${o.max}`;
}

// "N of M pages" under the pages field, for the first PDF of the list. A
// list that can't be read, or takes no page of that PDF, holds the run back
// (state.pagesWhy) and says why.
export function showPageCount() {
  const hint = $("opt-pages-h");
  const btn = $("choosePages");
  state.pagesWhy = "";
  if (!hint) return holdRun();
  const first = state.files[0];
  const info = first && infoOf(first);
  const count = info && info.pages;
  if (btn) btn.disabled = state.busy || !first || !!(info && info.error);
  hint.classList.remove("err");
  const text = String(state.opts.pages || "");
  let items;
  try {
    items = serverList(text);
  } catch (e) {
    state.pagesWhy = e.message;
  }
  if (state.pagesWhy || !count) {
    hint.textContent = state.pagesWhy;
    hint.classList.toggle("err", !!state.pagesWhy);
    return holdRun();
  }
  const n = items.length ? serverPages(items, count).length : count;
  const of = state.files.length > 1 ? ` of ${first.name}` : "";
  const past = pagesBeyond(items, count);
  if (!n) state.pagesWhy = noPageOf(first.name, count);
  hint.textContent = state.pagesWhy || countText(text, n, count) + of + (past ? ` · ${past} left out` : "");
  hint.classList.toggle("err", !!state.pagesWhy);
  holdRun();
}

function holdRun() {
  if (state.busy) return;
  const min = state.tool.min || 1;
  const off = state.files.length < min || !!state.pagesWhy;
  $("goTop").disabled = off;
  $("goBtn").disabled = off;
}

// ---------------------------------------------------------------- file list

function fileFacts(f) {
  const info = infoOf(f);
  let facts = fmtSize(f.size);
  if (info && info.pages) facts += ` · ${info.pages} ${info.pages === 1 ? "page" : "pages"}`;
  return facts;
}

function lead(f) {
  const info = infoOf(f);
  const badge = `<span class="badge badge-${state.tool.kind}">${esc(extOf(f.name).slice(0, 4).toUpperCase())}</span>`;
  if (!info || !info.thumb) return `<span class="lead">${badge}</span>`;
  return `<span class="lead has-thumb"><img class="thumb" src="${info.thumb}" alt="">${badge}</span>`;
}

function warning(f, i) {
  const info = infoOf(f);
  return info && info.error
    ? `<span class="file-warn" id="warn-${i}">${icon("bang", "ic warn-ic")}${esc(info.error)}</span>`
    : "";
}

// A PDF that needs a password (or was given one) gets a field for it on its
// row; Enter or "Open" tries it in the preview, and it goes with the upload.
function needsPasswordField(f) {
  const info = infoOf(f);
  return !!((info && info.needs) || passwordOf(f));
}

function passwordRow(f, i) {
  if (!needsPasswordField(f)) return "";
  return `<span class="pw-row"><input type="password" class="input pw-input" id="pw-${i}" data-i="${i}" placeholder="Password"
    spellcheck="false" autocomplete="off" aria-label="Password for ${esc(f.name)}" aria-describedby="warn-${i}">
    <button type="button" class="small-btn" data-act="open" data-i="${i}" aria-label="Open ${esc(f.name)} with this password">Open</button></span>`;
}

// The field's value is set, never written into the markup.
function fillPasswordRow(row, f) {
  const input = row.querySelector(".pw-input");
  if (!input) return;
  if (input.value !== passwordOf(f)) input.value = passwordOf(f);
  const info = infoOf(f);
  input.setAttribute("aria-invalid", String(!!(info && info.needs === "wrong")));
}

// The rule for results of protected files, shown while the list holds one.
function showLockNote() {
  const note = $("lockNote");
  const locked = state.files.some((f) => passwordOf(f) || (infoOf(f) && infoOf(f).locked));
  note.textContent = state.tool.locked || "";
  note.hidden = !(locked && state.tool.locked);
}

// A file was looked at: its row (every row of that file) shows what was found.
export function paintFileInfo(file) {
  const rows = $("files").children;
  state.files.forEach((f, i) => {
    if (f !== file || !rows[i]) return;
    const row = rows[i];
    row.querySelector(".lead").outerHTML = lead(f);
    row.querySelector(".file-size").textContent = fileFacts(f);
    const old = row.querySelector(".file-warn");
    if (old) old.remove();
    const pw = row.querySelector(".pw-row");
    // A field the user is typing in stays as it is.
    if (pw && !needsPasswordField(f)) pw.remove();
    if (pw) pw.insertAdjacentHTML("beforebegin", warning(f, i));
    else row.querySelector(".file-info").insertAdjacentHTML("beforeend", warning(f, i) + passwordRow(f, i));
    fillPasswordRow(row, f);
  });
  if (file === state.files[0]) showPageCount();
  showLockNote();
  settleFileKeys();
}

let fileKeys = null;

// The file list is one Tab stop (rowkeys.js); its one control that takes Tab
// follows every redraw.
function settleFileKeys() {
  if (!fileKeys) fileKeys = rowKeys($("files"));
  fileKeys.settle();
}

export function renderFiles() {
  const list = $("files");
  const n = state.files.length;
  list.innerHTML = state.files
    .map((f, i) => {
      const ordered = state.tool.ordered
        ? `<button type="button" class="row-btn" data-act="up" data-i="${i}" title="Move up" aria-label="Move up"${i === 0 ? " disabled" : ""}>${icon("up")}</button>
           <button type="button" class="row-btn" data-act="down" data-i="${i}" title="Move down" aria-label="Move down"${i === n - 1 ? " disabled" : ""}>${icon("down")}</button>`
        : "";
      return `<li class="file-row">
        ${lead(f)}
        <span class="file-info"><span class="file-name" title="${esc(f.name)}">${esc(f.name)}</span><span class="file-size">${fileFacts(f)}</span>${warning(f, i)}${passwordRow(f, i)}</span>
        <span class="row-btns">${ordered}<button type="button" class="row-btn" data-act="remove" data-i="${i}" title="Remove" aria-label="Remove">${icon("cross")}</button></span>
      </li>`;
    })
    .join("");
  state.files.forEach((f, i) => fillPasswordRow(list.children[i], f));
  showLockNote();

  const bar = $("filesBar");
  bar.hidden = n === 0;
  if (n) {
    const total = state.files.reduce((s, f) => s + f.size, 0);
    $("filesCount").textContent = `${n} ${n === 1 ? "file" : "files"} · ${fmtSize(total)}`;
  }

  for (const f of state.files) lookAt(f);
  showPageCount();
  showBusy();

  const min = state.tool.min || 1;

  if (n > 0 && n < min) setStatus(`Add at least ${min} files.`);
  else if (!state.busy && !statusIsError) setStatus("");
  filesShown();
}

// While a run goes on, what cannot act looks and announces itself disabled;
// the card's action button becomes "Cancel".
export function showBusy() {
  const busy = state.busy;
  const min = state.tool.min || 1;
  $("goTop").disabled = busy || state.files.length < min || !!state.pagesWhy;
  $("goBtn").disabled = busy ? !!(state.run && state.run.cancelled) : state.files.length < min || !!state.pagesWhy;
  $("goBtn").classList.toggle("cancel", busy);
  $("goTop").classList.toggle("busy", busy);
  $("goLabel").textContent = busy ? "Cancel" : state.tool.go;
  for (const b of document.querySelectorAll("#toolnav button, #moreBtn, #clearBtn, #files .row-btn, #files .pw-row button, #choosePages, #orgBar button")) {
    if (busy) {
      if (!b.disabled) b.dataset.busyOff = "1";
      b.disabled = true;
    } else if (b.dataset.busyOff) {
      delete b.dataset.busyOff;
      b.disabled = false;
    }
  }
  for (const el of document.querySelectorAll("#options input, #options .seg button, #files .pw-input")) el.disabled = busy;
  settleFileKeys();
}

export function addFiles(list) {
  // A drop without files (pages dragged out of the Organise grid) adds nothing.
  if (!list.length) return;
  const accepted = state.tool.accept.split(",");
  const skipped = [];
  for (const f of list) {
    const ext = "." + extOf(f.name).toLowerCase();
    if (accepted.includes(ext)) state.files.push(f);
    else skipped.push(f.name);
  }
  $("result").hidden = true;
  renderFiles();
  if (skipped.length) {
    setStatus(`Skipped ${skipped.length} file(s) this tool can't use: ${skipped.slice(0, 3).join(", ")}`, true);
  }
}

// Files the program was opened with: given to `toolId` when named, else each
// to the list of its kind, the first file's kind shown (the tool on screen
// kept when it takes them).
export function offerFiles(toolId, files) {
  const kindOf = (f) => {
    const ext = "." + extOf(f.name).toLowerCase();
    const t = TOOLS.find((x) => x.accept.split(",").includes(ext));
    return t && t.kind;
  };
  let target = TOOLS.find((t) => t.id === toolId);
  if (!target) {
    const kind = files.map(kindOf).find(Boolean);
    target = !kind || state.tool.kind === kind ? state.tool : TOOLS.find((t) => t.kind === kind);
  }
  const here = toolId ? files : files.filter((f) => !kindOf(f) || kindOf(f) === target.kind);
  for (const f of files) if (!here.includes(f)) state.lists[kindOf(f)].push(f);
  if (state.tool !== target) selectTool(target.id);
  addFiles(here);
}

export function onRowButton(e) {
  const b = e.target.closest("button[data-act]");
  if (!b || state.busy) return;
  const i = Number(b.dataset.i);
  const act = b.dataset.act;
  if (act === "open") return tryPassword(i);
  if (act === "remove") {
    const [gone] = state.files.splice(i, 1);
    if (!state.files.includes(gone)) {
      forget(gone);
      setPassword(gone, "");
    }
  }
  else if (act === "up" && i > 0) [state.files[i - 1], state.files[i]] = [state.files[i], state.files[i - 1]];
  else if (act === "down" && i < state.files.length - 1) [state.files[i + 1], state.files[i]] = [state.files[i], state.files[i + 1]];
  setStatus("");
  renderFiles();
  // Keep the keyboard on the row that moved (or on the list after a removal).
  const j = act === "up" ? i - 1 : act === "down" ? i + 1 : -1;
  const next = j >= 0 && $("files").querySelector(`button[data-act="${act}"][data-i="${j}"]:not(:disabled)`);
  if (next) next.focus();
  else if (act === "remove") {
    const row = $("files").querySelector(`button[data-act="remove"][data-i="${Math.min(i, state.files.length - 1)}"]`);
    (row || $("drop")).focus();
  }
}
// ---------------------------------------------------------------- results and folders

// "12.4 MB → 3.1 MB" for a file whose sizes before and after the reply gives.
function sizeText(sizes, i) {
  const s = sizes && sizes[i];
  return s ? `<span class="rf-size">${fmtSize(s[0])} → ${fmtSize(s[1])}</span>` : "";
}

export function showResult(res, failed = "") {
  state.lastDir = res.dir || "";
  $("result").classList.toggle("partial", !!failed);
  $("resultTitle").textContent = failed ? "Partly done" : "Done!";
  $("resultNote").textContent = res.note || "";
  const saved = res.files || [];
  let html = saved
    .slice(0, 50)
    .map(
      (p, i) => `<li><span class="rf-name" title="${esc(p)}">${esc(baseOfPath(p))}</span>${sizeText(res.sizes, i)}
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

export function openFolder() {
  api(`/api/open?path=${encodeURIComponent(state.lastDir)}`).catch((e) => setStatus(errText(e), true));
}

export function clearFiles() {
  for (const f of state.files) {
    forget(f);
    setPassword(f, "");
  }
  state.files = [];
}

// What is typed into a row's password field is the file's password at once
// (it goes with the next run); the preview tries it on Enter or "Open".
export function onRowPasswordInput(e) {
  const input = e.target.closest(".pw-input");
  if (!input) return;
  setPassword(state.files[Number(input.dataset.i)], input.value);
}

export function onRowPasswordKey(e) {
  const input = e.target.closest(".pw-input");
  if (!input || e.key !== "Enter" || state.busy) return;
  e.preventDefault();
  tryPassword(Number(input.dataset.i));
}

function tryPassword(i) {
  const f = state.files[i];
  if (f) lookAgain(f);
}

// A file that pdf.js says needs a password, and has none typed, holds the
// run back: the server would refuse it too. (A password pdf.js rejects still
// goes: the server's library reads some that pdf.js cannot.)
export function missingPassword() {
  const i = state.files.findIndex((f) => infoOf(f) && infoOf(f).needs === "password" && !passwordOf(f));
  return i < 0 ? null : { text: `"${state.files[i].name}" needs a password: type it on its row.`, field: `pw-${i}` };
}

export function convertMore() {
  clearFiles();
  $("result").hidden = true;
  setStatus("");
  renderFiles();
  scrollToTop();
  $("drop").focus({ preventScroll: true });
}

export function showDir(p) {
  const el = $("outDir");
  el.textContent = dirShown(p);
  el.title = p;
}

export async function changeDir() {
  try {
    const r = await api("/api/choose-folder");
    if (r.dir) {
      state.outDir = r.dir;
      showDir(state.outDir);
    }
  } catch (e) {
    setStatus(errText(e), true);
  }
}

