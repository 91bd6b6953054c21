// The tools the page offers, as the catalogue the server checks requests
// against describes them (what each accepts, its options, their bounds and
// defaults), and what only the page needs: icons, the side menu, the words
// for each kind of file and the note that depends on this computer.
import data from "../catalogue.json" with { type: "json" };

// The page runs in a browser on the same computer as the converter, so the
// browser's own platform says which browsers Text to PDF can use there.
export function textNote(nav) {
  const ua = (nav && nav.userAgent) || "";
  const platform = (nav && ((nav.userAgentData && nav.userAgentData.platform) || nav.platform)) || ua;
  const browsers = /^win/i.test(platform) || /Windows/.test(ua)
    ? "Microsoft Edge (built into Windows)"
    : "Chromium, Google Chrome or Microsoft Edge, whichever is installed,";
  return `Uses ${browsers} to lay out the text. Save files as UTF-8 for best results.`;
}

export const TOOLS = data.tools.map((t) => (t.id === "txt2pdf" ? { ...t, note: textNote(globalThis.navigator) } : t));

// The side menu always lists these; any other current tool is added below them.
export const NAV_TOOLS = ["pdf2img", "img2pdf", "merge", "compress"];

export const KIND_WORDS = { pdf: "PDF files", img: "images", txt: "text files" };

export const ICONS = {
  img: '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="9" cy="9.5" r="1.8"/><path d="M3 17l5-5 4 4 3-3 6 6"/>',
  txt: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/><path d="M9 12h6M9 15h6M9 18h4"/>',
  topdf: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/><path d="M12 18v-7M9 14l3-3 3 3"/>',
  write: '<path d="M5 7V4h14v3"/><path d="M12 4v16"/><path d="M9 20h6"/>',
  organise: '<rect x="4" y="4" width="6.5" height="8" rx="1.2"/><rect x="13.5" y="4" width="6.5" height="8" rx="1.2"/><rect x="4" y="15" width="6.5" height="5" rx="1.2"/><path d="M13.5 17.5h6.5M17.5 15l2.5 2.5-2.5 2.5"/>',
  merge: '<circle cx="4.5" cy="6" r="1.3"/><circle cx="4.5" cy="12" r="1.3"/><circle cx="4.5" cy="18" r="1.3"/><path d="M9 6h11M9 12h11M9 18h11"/>',
  split: '<path d="M12 21v-8"/><path d="M12 13L6 5M12 13l6-8"/><path d="M5 10V4h6M19 10V4h-6"/>',
  compress: '<path d="M4 20l6-6M10 14H5M10 14v5"/><path d="M20 4l-6 6M14 10h5M14 10V5"/>',
  rotate: '<path d="M20 12a8 8 0 1 1-2.6-5.9"/><path d="M20 4v5h-5"/>',
  lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/><path d="M12 15v2"/>',
  unlock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 7.7-1.5"/><path d="M12 15v2"/>',
  up: '<path d="M6 15l6-6 6 6"/>',
  down: '<path d="M6 9l6 6 6-6"/>',
  cross: '<path d="M6 6l12 12M18 6L6 18"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
  bang: '<path d="M12 6v8"/><path d="M12 18.5v.01"/>',
};

export function icon(key, cls = "ic") {
  return `<svg class="${cls}" viewBox="0 0 24 24" aria-hidden="true">${ICONS[key]}</svg>`;
}

export function defaults(t) {
  const o = {};
  for (const opt of t.opts) o[opt.key] = opt.def === undefined ? "" : Array.isArray(opt.def) ? [...opt.def] : opt.def;
  return o;
}

// An option's value as its form field carries it: a set as its values
// joined by commas (none is an empty field, which differs from no field).
export function fieldText(value) {
  return Array.isArray(value) ? value.join(",") : String(value);
}

// Whether an option's field is shown with the options as they are now: its
// "show" names the values other options must have.
export function shown(opt, opts) {
  return !opt.show || Object.entries(opt.show).every(([key, value]) => opts[key] === value);
}

// The number a number field's text stands for within the field's bounds:
// out of range gives the nearer bound, a whole-number field drops the
// fraction, and text that is no number gives the default. The field only
// ever sends such a number, so the server reads it as it is.
export function boundedNumber(o, text) {
  let v = String(text).trim() === "" ? NaN : Number(text);
  if (!Number.isFinite(v)) return o.def;
  if (o.whole) v = Math.trunc(v);
  return Math.min(o.max, Math.max(o.min, v));
}

// ---------------------------------------------------------------- the server's reading

// What readOption gives for a field the server refuses the request for.
export const REFUSED = Symbol("refused");

const INT64_MAX = 2n ** 63n - 1n;
const INT64_MIN = -(2n ** 63n);

// A signed decimal integer, saturating at the 64-bit limits; null if the text
// is anything else.
function readInteger(text) {
  if (!/^[+-]?[0-9]+$/.test(text)) return null;
  const v = BigInt(text);
  return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : v;
}

// A decimal number as C++'s from_chars reads one (also "inf", "infinity" and
// "nan" in any case) after an optional "+"; null if the text is anything else,
// or lies beyond a double either way. Not-a-number counts as no number.
function readDecimal(text) {
  const s = text.startsWith("+") ? text.slice(1) : text;
  if (/^-?inf(inity)?$/i.test(s)) return s.startsWith("-") ? -Infinity : Infinity;
  const m = /^-?([0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/.exec(s);
  if (!m) return null;
  const v = Number(s);
  if (!Number.isFinite(v) || (v === 0 && /[1-9]/.test(m[1]))) return null;
  return v;
}

// A rule's answer for a field it does not take as it is: the default, or a
// refusal of the whole request.
const fallback = (rule, def) => (rule === "refuse" ? REFUSED : def);

// The server trims ASCII white space only.
const trimmed = (text) => text.replace(/^[ \t\r\n\v\f]+|[ \t\r\n\v\f]+$/g, "");

function readNumber(opt, raw) {
  const rule = opt.read || {};
  const whole = !!opt.whole;
  const def = whole ? BigInt(opt.def) : opt.def;
  // A field not sent reads as an empty one: no number.
  const text = raw === undefined ? "" : raw;
  const v = whole ? readInteger(text) : readDecimal(text);
  if (v === null) return fallback(rule.bad, def);
  // "min" and "max" clamp to the bound crossed, "keep" takes the number as it is.
  const beyond = (how, limit) =>
    how === "keep" ? v : how === "min" || how === "max" ? (whole ? BigInt(limit) : limit) : fallback(how, def);
  if (v < opt.min) return beyond(rule.below, opt.min);
  if (v > opt.max) return beyond(rule.above, opt.max);
  return v;
}

// A choice is its value with the white space around it dropped; a whole
// choice ("as": "int") is the text as it is.
function readChoice(opt, raw) {
  const rule = opt.read || {};
  if (rule.as === "int") {
    const def = BigInt(opt.def);
    if (raw === undefined) return def;
    const v = readInteger(raw);
    if (v === 0n) return fallback(rule.zero, def);
    if (v === null || v % BigInt(rule.step || 1) !== 0n) return fallback(rule.bad, def);
    return v;
  }
  const s = raw === undefined ? "" : trimmed(raw);
  if (s === "") return opt.def;
  const allowed = [...opt.choices.map(([value]) => value), ...(rule.also || [])];
  return allowed.includes(s) ? s : fallback(rule.other, opt.def);
}

// A set is its values, in the catalogue's order whatever the field's, from a
// comma-separated list whose items lose the white space around them; an
// unknown value refuses the request.
function readSet(opt, raw) {
  const values = opt.choices.map(([value]) => value);
  if (raw === undefined) return opt.def.join(",");
  const items = raw.split(",").map(trimmed).filter((s) => s !== "");
  if (items.some((s) => !values.includes(s))) return REFUSED;
  return values.filter((v) => items.includes(v)).join(",");
}

// How the server reads an option's form field (raw: the text sent, undefined
// when the field is not sent), by the option's "read" rules: whole numbers and
// whole choices as BigInt (the server's reader saturates at 64 bits), other
// numbers as numbers, choices as their value, a check as true for "true", "1"
// or "on"; REFUSED when the server refuses the request. An empty choice is
// the default, even where other text is refused.
export function readOption(opt, raw) {
  switch (opt.type) {
    case "number":
      return readNumber(opt, raw);
    case "seg":
      return readChoice(opt, raw);
    case "set":
      return readSet(opt, raw);
    case "check": {
      const v = raw === undefined ? String(opt.def) : trimmed(raw);
      return v === "true" || v === "1" || v === "on";
    }
    default:
      return raw === undefined ? "" : raw;
  }
}
