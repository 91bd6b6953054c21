// How a reply of the local server becomes a value or an error, for every call
// the page makes, whatever carried it.

// Any reply that is not JSON (an empty body, the guard's plain-text refusal)
// and any request the server never answered mean the same thing to the user.
export const STOPPED = "The converter stopped responding.";

// The reply's JSON object, or throws an Error with the message to show: the
// server's own when it gave one.
export function replyValue(status, statusText, text) {
  let body = null;
  try {
    body = JSON.parse(text);
  } catch {
    body = null;
  }
  if (!body || typeof body !== "object") body = { error: STOPPED };
  const ok = status >= 200 && status < 300;
  if (!ok || body.error) {
    const e = new Error(body.error || statusText || STOPPED);
    if (body.details) e.details = String(body.details);
    throw e;
  }
  return body;
}
