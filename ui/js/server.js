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
