// The PDF reader's core (parsing, decoding) for one document, in a worker of
// its own: the page ends the worker when the file overruns its time, is
// removed or its run is cancelled, and with it whatever the file had made the
// reader inflate. Pages are drawn elsewhere (pdfdraw.js); this core answers
// the page's questions about the document: its pages, sizes and text.
await import("../vendor/pdf.worker.min.mjs");
self.postMessage({ pagevane: "ready" });
