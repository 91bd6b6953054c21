// mutool run mutool_pages.js split|rotate IN OUT
// The peer's version of split into single pages and rotate all pages.
var mode = scriptArgs[0], input = scriptArgs[1], out = scriptArgs[2];
var src = new PDFDocument(input);
var n = src.countPages();
if (mode == "split") {
  for (var i = 0; i < n; i++) {
    var dst = new PDFDocument();
    dst.graftPage(-1, src, i);
    dst.save(out + "/p" + (i + 1) + ".pdf", "compress,garbage");
  }
} else {
  for (var i = 0; i < n; i++) {
    var page = src.findPage(i);
    var r = page.get("Rotate");
    page.put("Rotate", ((r ? r.valueOf() : 0) + 90) % 360);
  }
  src.save(out, "compress");
}
