// Small helpers for the page's text and elements.

export const $ = (id) => document.getElementById(id);

export function esc(text) {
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

export function fmtSize(bytes) {
  if (bytes >= 1048576) return roundHalfUp(bytes / 1048576, 1).toFixed(1) + " MB";
  return Math.max(1, roundHalfUp(bytes / 1024, 0)) + " KB";
}

export function extOf(name) {
  const i = name.lastIndexOf(".");
  return i < 0 ? name : name.slice(i + 1);
}

export function stem(name) {
  return name.replace(/\.[^.]+$/, "");
}

export function baseOfPath(p) {
  return p.split(/[\\/]/).pop();
}

export function errText(e) {
  return (e && e.message) || String(e);
}

// Smooth scrolling, unless the system asks for reduced motion.
export function smooth() {
  return matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth";
}

