// What the page says about a file it cannot use, from the table the server
// reads too (ui/messages.json): the same sentence in every tool, on either
// side. The technical reason travels apart, as the error's `details`.
import table from "../messages.json" with { type: "json" };

// A name quoted as the server quotes it in messages.
export function quoted(name) {
  return JSON.stringify(String(name));
}

export function say(key, name) {
  const entry = table[key];
  return entry ? entry.say.replace("{file}", quoted(name)) : key;
}

// The short form a file's row shows: the row already names the file.
export function rowSay(key) {
  const entry = table[key];
  return entry ? entry.row : key;
}

// Which sentence fits a file the PDF reader refused: its size, its first
// 1024 bytes as text, and the reader's own message.
export function unusableKey(size, head, why) {
  if (size === 0) return "empty";
  if (!String(head).includes("%PDF-")) return "notPdf";
  if (/circular reference|loop detected/i.test(String(why))) return "brokenPages";
  return "damaged";
}

// An Error with the table's sentence, its key and the technical details.
export function unusable(key, name, details = "") {
  const e = new Error(say(key, name));
  e.key = key;
  e.details = details;
  return e;
}
