// The modal layers (all tools, the result popup): focus goes in when one
// opens and back where it came from when it closes.
import { icon } from "./catalogue.js";
import { $ } from "./dom.js";

const overlayReturn = new Map();
const closers = new Map();

// Runs fn whenever the layer closes, however it was closed.
export function whenClosed(id, fn) {
  closers.set(id, fn);
}

export function openOverlay(id, returnTo = document.activeElement) {
  const layer = $(id);
  if (!layer.hidden) return;
  overlayReturn.set(id, returnTo);
  layer.hidden = false;
  $("app").inert = true;
  // One frame with the closed look first, so the fade and rise can run.
  requestAnimationFrame(() => {
    if (!layer.hidden) layer.classList.add("open");
  });
  // On the current item: the tool on screen, else the main action; the
  // close button only when there is nothing else.
  const first = [".tool-card.cur", ".primary:not(:disabled)", "button:not(:disabled)"].map((s) => layer.querySelector(s)).find(Boolean);
  if (first) first.focus();
}

export function closeOverlay(id) {
  const layer = $(id);
  if (layer.hidden) return;
  layer.classList.remove("open");
  layer.hidden = true;
  if (closers.has(id)) closers.get(id)();
  if (!document.querySelector(".overlay:not([hidden])")) $("app").inert = false;
  const back = overlayReturn.get(id);
  overlayReturn.delete(id);
  if (back && back.isConnected && typeof back.focus === "function") back.focus({ preventScroll: true });
}

// `details`, when given, is the technical reason, shown under the sentence.
export function popup(ok, title, text, buttons, returnTo, details = "") {
  $("popIc").className = "pop-ic " + (ok ? "ok" : "bad");
  $("popIc").innerHTML = icon(ok ? "check" : "bang");
  $("popTitle").textContent = title;
  $("popNote").textContent = text;
  $("popDetails").textContent = details ? `Details: ${details}` : "";
  $("popDetails").hidden = !details;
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

