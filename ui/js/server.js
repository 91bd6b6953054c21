// Calls to the local server: every request carries the page's token, and
// any failure becomes an Error with a message fit to show the user.
import { errText } from "./format.js";
import { STOPPED, replyValue } from "./reply.js";
import { state } from "./state.js";

const token = new URLSearchParams(location.search).get("t") || "";

// ---------------------------------------------------------------- server calls

export async function api(path, init = {}) {
  const headers = new Headers(init.headers || {});
  headers.set("X-Token", token);
  let res;
  try {
    res = await fetch(path, { ...init, headers });
  } catch (e) {
    if (init.signal && init.signal.aborted) throw new Cancelled();
    // fetch rejects with a bare TypeError ("Failed to fetch", "Load failed")
    // when the connection drops; our server is the only peer, so say so.
    throw new Error(e instanceof TypeError ? STOPPED : errText(e));
  }
  // A body cut off midway reads as no reply at all.
  const text = await res.text().catch(() => "");
  return replyValue(res.status, res.statusText, text);
}

// A file's bytes from a route, as a Blob; an Error with the server's message otherwise.
export async function apiBlob(path) {
  const res = await fetch(path, { headers: { "X-Token": token } });
  // replyValue throws the server's message for a refusal.
  if (!res.ok) replyValue(res.status, res.statusText, await res.text().catch(() => ""));
  return res.blob();
}

// Raised when the user cancels a run; the page says "Cancelled." rather than
// showing it as a failure.
export class Cancelled extends Error {
  constructor() {
    super("Cancelled.");
    this.name = "Cancelled";
  }
}

// A multipart form sent to a route, like api, but reporting the bytes sent
// (onSent(sent, total), then onSent(total, total) once the body is up) and
// cancellable through signal: aborting closes the connection, which ends the
// conversion on the server and rolls back whatever it had saved.
export function upload(path, form, { onSent = () => {}, signal } = {}) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", path);
    xhr.setRequestHeader("X-Token", token);
    xhr.responseType = "text";
    xhr.upload.onprogress = (e) => { if (e.lengthComputable) onSent(e.loaded, e.total); };
    xhr.upload.onload = () => onSent(1, 1);
    xhr.onerror = () => reject(new Error(STOPPED));
    xhr.onabort = () => reject(new Cancelled());
    xhr.onload = () => {
      try {
        resolve(replyValue(xhr.status, xhr.statusText, xhr.responseText));
      } catch (e) {
        reject(e);
      }
    };
    if (signal) {
      if (signal.aborted) return reject(new Cancelled());
      signal.addEventListener("abort", () => xhr.abort(), { once: true });
    }
    xhr.send(form);
  });
}

// ---------------------------------------------------------------- OCR and progress

// The OCR languages installed here ({ languages: [{ code, name }], folder }),
// asked for once; a failed answer is asked for again next time.
let languages = null;

export function ocrLanguages() {
  if (!languages) {
    languages = api("/api/ocr/languages");
    languages.catch(() => { languages = null; });
  }
  return languages;
}

// The text the server reads from a picture of a page: lines in reading order.
export async function ocrText(image, langs, signal) {
  const form = new FormData();
  form.append("image", image, "page.png");
  form.append("languages", langs);
  const r = await api("/api/ocr/text", { method: "POST", body: form, signal });
  return String(r.text || "");
}

// An id a server run reports its progress under: only this page knows it.
export function progressId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return "run-" + [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// Asks how far the server run with this id got, until the returned function
// is called; onCount(done, total) hears each count once the run counts. The
// run holds its id only once its upload is in: before that, and after it,
// the server knows no such id, which is no failure here.
export function watchProgress(id, onCount) {
  let stopped = false;
  let timer = 0;
  let last = "";
  const look = async () => {
    try {
      const r = await api(`/api/progress?id=${encodeURIComponent(id)}`);
      const now = `${r.done}/${r.total}`;
      if (!stopped && r.total > 0 && now !== last) {
        last = now;
        onCount(r.done, r.total);
      }
    } catch {
      // not counting yet, or done
    }
    if (!stopped) timer = setTimeout(look, 400);
  };
  timer = setTimeout(look, 200);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

// The job this page has open, so that leaving the page can abort it. While
// it is open the page says so every 20 seconds: the server ends a job that
// no call has touched for a few minutes, as one whose page has gone.
let openJob = "";
let alive = 0;
const ALIVE_MS = 20000;

function setOpenJob(job) {
  openJob = job;
  clearInterval(alive);
  alive = 0;
  if (!job) return;
  alive = setInterval(() => {
    api(`/api/job/alive?job=${encodeURIComponent(job)}`, { method: "POST" }).catch(() => {});
  }, ALIVE_MS);
}

export async function startJob(folder, zip) {
  const r = await api("/api/job/start", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ folder, zip: !!zip, outDir: state.outDir }),
  });
  setOpenJob(r.job);
  return r.job;
}

export function addToJob(job, name, blob) {
  return api(`/api/job/add?job=${encodeURIComponent(job)}&name=${encodeURIComponent(name)}`, { method: "POST", body: blob });
}

export async function finishJob(job) {
  const r = await api(`/api/job/finish?job=${encodeURIComponent(job)}`, { method: "POST" });
  if (openJob === job) setOpenJob("");
  return r;
}

export function abortJob(job) {
  if (!job) return;
  if (openJob === job) setOpenJob("");
  api(`/api/job/abort?job=${encodeURIComponent(job)}`, { method: "POST" }).catch(() => {});
}

// A page closed or reloaded in the middle of a run aborts its open job at
// once, so the staged pages go now and not when the job expires. keepalive
// lets the request outlive the page.
export function abortOpenJobOnLeave() {
  window.addEventListener("pagehide", () => {
    if (!openJob) return;
    fetch(`/api/job/abort?job=${encodeURIComponent(openJob)}`, {
      method: "POST",
      headers: { "X-Token": token },
      keepalive: true,
    }).catch(() => {});
    openJob = "";
  });
}
