// What the page shows: the tool heading and menu, the option fields, the
// file list, the status line and progress bar, and the result card.
import { KIND_WORDS, NAV_TOOLS, TOOLS, defaults, icon } from "./catalogue.js";
import { $, baseOfPath, errText, esc, extOf, fmtSize, smooth } from "./dom.js";
import { api } from "./server.js";
import { state } from "./state.js";

let statusIsError = false;

// ---------------------------------------------------------------- status and progress

export function setStatus(text, isError = false) {
  const el = $("status");
  el.textContent = text || "";
  statusIsError = !!(text && isError);
  el.classList.toggle("err", statusIsError);
}

export function setProgress(fraction) {
  const box = $("progress");
  if (fraction == null) {
    box.hidden = true;
    $("goTopLabel").textContent = state.tool.go;
    return;
  }
  const pct = Math.round(fraction * 100);
  box.hidden = false;
  box.setAttribute("aria-valuenow", String(pct));
  $("bar").style.width = pct + "%";
  if (state.busy) $("goTopLabel").textContent = `Converting… ${pct}%`;
}

// ---------------------------------------------------------------- tool selection

export function selectTool(id) {
  const next = TOOLS.find((t) => t.id === id);
  if (!next) return;
  if (next.kind !== state.tool.kind) state.files = [];
  state.tool = next;
  state.opts = defaults(state.tool);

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
    if (o.show && !o.show(state.opts)) continue;
    const field = document.createElement("div");
    field.className = "field field-" + o.type;
    const fid = "opt-" + o.key;
    if (o.type === "check") {
      field.innerHTML = `<label class="check-row"><input type="checkbox" id="${fid}"><span>${esc(o.label)}</span></label>`;
      const input = field.querySelector("input");
      input.checked = state.opts[o.key] === true;
      input.addEventListener("change", () => { state.opts[o.key] = input.checked; });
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
    } else {
      const isNum = o.type === "number";
      field.innerHTML = `<label class="lbl" for="${fid}">${esc(o.label)}</label>
        <input id="${fid}" class="input" type="${isNum ? "number" : "text"}"${isNum ? ` min="${o.min}" max="${o.max}"` : ""}${o.ph ? ` placeholder="${esc(o.ph)}"` : ""} spellcheck="false" autocomplete="off">`;
      const input = field.querySelector("input");
      input.value = String(state.opts[o.key]);
      input.addEventListener("input", () => { state.opts[o.key] = input.value; });
    }
    box.appendChild(field);
  }
  if (state.tool.note) {
    const p = document.createElement("p");
    p.className = "hint";
    p.textContent = state.tool.note;
    box.appendChild(p);
  }
}

// ---------------------------------------------------------------- file list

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
        <span class="badge badge-${state.tool.kind}">${esc(extOf(f.name).slice(0, 4).toUpperCase())}</span>
        <span class="file-info"><span class="file-name" title="${esc(f.name)}">${esc(f.name)}</span><span class="file-size">${fmtSize(f.size)}</span></span>
        <span class="row-btns">${ordered}<button type="button" class="row-btn" data-act="remove" data-i="${i}" title="Remove" aria-label="Remove">${icon("cross")}</button></span>
      </li>`;
    })
    .join("");

  const bar = $("filesBar");
  bar.hidden = n === 0;
  if (n) {
    const total = state.files.reduce((s, f) => s + f.size, 0);
    $("filesCount").textContent = `${n} ${n === 1 ? "file" : "files"} · ${fmtSize(total)}`;
  }

  const min = state.tool.min || 1;
  const disabled = state.busy || n < min;
  $("goTop").disabled = disabled;
  $("goBtn").disabled = disabled;

  if (n > 0 && n < min) setStatus(`Add at least ${min} files.`);
  else if (!state.busy && !statusIsError) setStatus("");
}

export function addFiles(list) {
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

export function onRowButton(e) {
  const b = e.target.closest("button[data-act]");
  if (!b || state.busy) return;
  const i = Number(b.dataset.i);
  const act = b.dataset.act;
  if (act === "remove") state.files.splice(i, 1);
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

export function showResult(res) {
  state.lastDir = res.dir || "";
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

export function openFolder() {
  api(`/api/open?path=${encodeURIComponent(state.lastDir)}`).catch((e) => setStatus(errText(e), true));
}

export function convertMore() {
  state.files = [];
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

export function showDir(p) {
  const { pieces, sep } = dirPieces(p);
  const shown = pieces.length > 2 ? "…" + sep + pieces.slice(-2).join(sep) : p;
  const el = $("outDir");
  el.textContent = shown;
  el.title = p;
}

export function shortDir(p) {
  const { pieces, sep } = dirPieces(p);
  return pieces.length > 2 ? pieces.slice(-2).join(sep) : p;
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

