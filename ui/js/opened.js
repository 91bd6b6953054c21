// Files the program was opened with (the command line, "Open with", a file
// dropped on its icon, a second start): the server keeps them in batches and
// the page takes each batch once, as files of its own. Asking every few
// seconds also tells the server that a page is still open.
import { api, apiBlob } from "./server.js";
import { state } from "./state.js";

const EVERY_MS = 3000;
const TYPES = { pdf: "application/pdf", txt: "text/plain", png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg" };

let after = 0;

async function take(offer) {
  const reply = await api(`/api/opened?after=${after}`);
  // A run in progress keeps its list; the batches wait for the next look.
  if (state.busy || !reply || !Array.isArray(reply.batches)) return;
  for (const batch of reply.batches) {
    const files = [];
    for (const f of batch.files) {
      try {
        const blob = await apiBlob(`/api/opened/file?id=${f.id}`);
        const ext = (f.name.split(".").pop() || "").toLowerCase();
        files.push(new File([blob], f.name, { type: TYPES[ext] || "" }));
      } catch {
        // Gone since it was given: the others still come.
      }
    }
    after = batch.id;
    if (files.length) offer(batch.tool, files);
  }
}

// Calls offer(toolId, files) for each batch, now and as more arrive.
export function watchOpened(offer) {
  const tick = () =>
    take(offer)
      .catch(() => {})
      .finally(() => setTimeout(tick, EVERY_MS));
  tick();
}
