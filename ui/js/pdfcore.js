// The PDF reader's core (parsing, decoding) for one document, in a worker of
// its own: the page ends the worker when the file overruns its time, is
// removed or its run is cancelled, and with it whatever the file had made the
// reader inflate. The reader only warns when it leaves out an image past the
// size limit; that warning is passed on, as the page treats such a file as
// too large instead of drawing it with holes.
const log = console.log.bind(console);
console.log = (...args) => {
  if (/exceeded maximum allowed size/i.test(args.map(String).join(" "))) self.postMessage({ pagevane: "overLimit" });
  log(...args);
};

// Loaded after the hook above; the reader's core takes this worker's
// messages as its own port and ignores the ones it does not address.
await import("../vendor/pdf.worker.min.mjs");
self.postMessage({ pagevane: "ready" });
