// Calls to the local server: every request carries the page's token, and
// any failure becomes an Error with a message fit to show the user.
import { errText } from "./dom.js";
import { state } from "./state.js";

const token = new URLSearchParams(location.search).get("t") || "";

// ---------------------------------------------------------------- server calls

// Any reply that is not JSON (an empty body, the guard's plain-text refusal)
// and any request the server never answered mean the same thing to the user.
const STOPPED = "The converter stopped responding.";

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

export async function startJob(folder, zip) {
  const r = await api("/api/job/start", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ folder, zip: !!zip, outDir: state.outDir }),
  });
  return r.job;
}

export function addToJob(job, name, blob) {
  return api(`/api/job/add?job=${encodeURIComponent(job)}&name=${encodeURIComponent(name)}`, { method: "POST", body: blob });
}

export function finishJob(job) {
  return api(`/api/job/finish?job=${encodeURIComponent(job)}`, { method: "POST" });
}

export function abortJob(job) {
  if (!job) return;
  api(`/api/job/abort?job=${encodeURIComponent(job)}`, { method: "POST" }).catch(() => {});
}

