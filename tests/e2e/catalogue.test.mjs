// The tool catalogue, tool switching, the options panel and the file list.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, chooseTool, dropFiles, sentForms, useSession } from "./harness.mjs";

let srv, browser;
useSession((s) => ({ srv, browser } = s));

const texts = async (page, sel) => (await page.locator(sel).allTextContents()).map((t) => t.trim());

test("the page as served, before its script runs", async () => {
  const html = await (await fetch(srv.origin + "/")).text();
  assert.match(html, /<html lang="en">/);
  assert.match(html, /<title>Pagevane<\/title>/);
  for (const s of ['id="toolGroup" class="group">Convert<', ">PDF to Images</h1>", ">Drop PDF files here<", 'id="dropHint" class="drop-hint">PDF<', ">Documents\\Pagevane<"]) {
    assert.ok(html.includes(s), s);
  }
  assert.match(html, /id="goTop"[^>]*disabled/);
  assert.match(html, /id="goBtn"[^>]*disabled/);
  assert.equal((html.match(/>Convert<\/span>/g) || []).length, 2);
});

const catalogue = [
  { id: "pdf2img", group: "Convert from PDF", name: "PDF to Images", go: "Convert to images", drop: "Drop PDF files here", hint: "PDF",
    labels: ["Image format", "Quality", "Pages", "Pack images into a single .zip"], segs: ["PNG", "JPG", "Screen", "Standard", "Print"] },
  { id: "pdf2txt", group: "Convert from PDF", name: "PDF to Text", go: "Extract text", drop: "Drop PDF files here", hint: "PDF",
    labels: ["Mark page breaks in the text", "Read scanned pages (OCR)", "Languages", "English"],
    note: "Scanned pages (photos of paper) have no text of their own: with OCR on, each is read from its picture, which takes a few seconds a page." },
  { id: "img2pdf", group: "Convert to PDF", name: "Images to PDF", go: "Create PDF", drop: "Drop images here",
    hint: "JPG · JPEG · PNG · GIF · BMP · TIF · TIFF · WEBP · HEIC · HEIF · AVIF", labels: ["Page size", "Make text searchable"], segs: ["Fit image", "A4", "Letter"],
    note: "JPGs go in as they are, and PNG, GIF, BMP, TIFF and lossless WebP pictures without loss. "
      + "HEIC, AVIF and lossy WebP photos (and JPEG-compressed TIFF pages) are re-encoded as high-quality JPG. "
      + "“Fit image” sizes each page by the resolution the file states, or 96 dpi where it states none. "
      + "Animated GIF, WebP and AVIF files give their first frame only; an AVIF animation without a still picture is refused. "
      + "A file that is cut short is refused, even when only its last rows are missing." },
  { id: "txt2pdf", group: "Convert to PDF", name: "Text to PDF", go: "Create PDF", drop: "Drop text files here", hint: "TXT · MD · CSV · LOG",
    labels: ["Font", "Font size"], segs: ["Sans", "Serif", "Mono"],
    note: "Uses Chromium, Google Chrome or Microsoft Edge, whichever is installed, to lay out the text. Save files as UTF-8 for best results." },
  // The page program is made in the workspace: no field for it.
  { id: "organise", group: "Organize", name: "Organize Pages", go: "Save PDF", drop: "Drop PDF files here", hint: "PDF", labels: [] },
  { id: "merge", group: "Organize", name: "Merge PDFs", go: "Merge PDFs", drop: "Drop PDF files here", hint: "PDF",
    labels: ["Combine a one-sided scan"] },
  { id: "split", group: "Organize", name: "Split PDF", go: "Split PDF", drop: "Drop PDF files here", hint: "PDF",
    labels: ["Mode", "Pages per file"], segs: ["Every N pages", "Extract pages", "At bookmarks", "By size"] },
  { id: "compress", group: "Optimize", name: "Compress PDF", go: "Compress", drop: "Drop PDF files here", hint: "PDF",
    labels: ["Images"], segs: ["Keep all detail", "Good for screen and print (150 ppi)", "Smallest (100 ppi)"] },
  { id: "rotate", group: "Optimize", name: "Rotate PDF", go: "Rotate", drop: "Drop PDF files here", hint: "PDF",
    labels: ["Rotate", "Pages"], segs: ["90° right", "180°", "90° left"] },
  { id: "ocr", group: "Optimize", name: "Make Searchable", go: "Make searchable", drop: "Drop PDF files here", hint: "PDF",
    labels: ["Languages", "English", "Turn pages upright"] },
  { id: "unlock", group: "Security", name: "Unlock PDF", go: "Unlock", drop: "Drop PDF files here", hint: "PDF", labels: [] },
  { id: "protect", group: "Security", name: "Protect PDF", go: "Protect", drop: "Drop PDF files here", hint: "PDF",
    labels: ["Password to open", "Type the password again", "Owner password (optional)", "Readers may", "Print",
      "Copy text and images", "Edit", "Add comments", "Fill in forms", "Insert, remove and rotate pages"] },
];

test("every tool shows its texts, options and drop-zone wording", async () => {
  const page = await openPage(browser, srv);
  assert.deepEqual(await texts(page, "#toolGrid b"), catalogue.map((t) => t.name));
  for (const t of catalogue) {
    await chooseTool(page, t.id);
    assert.equal(await page.textContent("#toolGroup"), t.group);
    assert.equal(await page.textContent("#toolTitle"), t.name);
    assert.equal(await page.textContent("#goTopLabel"), t.go);
    assert.equal(await page.textContent("#goLabel"), t.go);
    assert.equal(await page.textContent("#dropTitle"), t.drop);
    assert.equal(await page.textContent("#dropHint"), t.hint);
    // The installed languages come from the server after the form is drawn.
    await page.waitForFunction(() => [...document.querySelectorAll("#options .field-langs")].every((f) => f.querySelector(".set input")));
    const labels = await texts(page, "#options .lbl, #options .check-row span");
    assert.deepEqual(labels, t.labels, t.id);
    if (t.segs) assert.deepEqual(await texts(page, "#options .seg button"), t.segs, t.id);
    assert.equal(await page.$eval("#options", (o) => o.querySelector(".hint")?.textContent), t.note, t.id);
    assert.equal(await page.getAttribute("#picker", "accept"), (await page.textContent("#dropHint")).split(" · ").map((e) => "." + e.toLowerCase()).join(","));
  }
  // Defaults as the controls show them.
  await chooseTool(page, "txt2pdf");
  assert.equal(await page.inputValue("#opt-fontSize"), "11");
  assert.equal(await page.getAttribute("#opt-fontSize", "min"), "6");
  assert.equal(await page.getAttribute("#opt-fontSize", "max"), "36");
  await chooseTool(page, "pdf2txt");
  assert.equal(await page.isChecked("#opt-breaks"), true);
  await chooseTool(page, "pdf2img");
  assert.equal(await page.isChecked("#opt-zip"), false);
  assert.equal(await page.getAttribute("#opt-pages", "placeholder"), "All pages — or e.g. 1-3, 5");
  assert.deepEqual(await texts(page, "#options .seg button.on"), ["PNG", "Standard"]);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.outside, []);
  await page.context().close();
});

test("side menu: four fixed tools, plus the current one when it is not among them", async () => {
  const page = await openPage(browser, srv);
  const nav = () => texts(page, "#toolnav .nav-item, #toolnav .nav-head");
  const fixed = ["PDF to Images", "Images to PDF", "Merge PDFs", "Compress PDF"];
  assert.deepEqual(await nav(), fixed);
  assert.equal(await page.getAttribute("#moreBtn", "aria-haspopup"), "dialog");
  assert.equal(await page.getAttribute("#toolnav", "aria-label"), "Tools");
  await chooseTool(page, "txt2pdf");
  assert.deepEqual(await nav(), [...fixed, "Current tool", "Text to PDF"]);
  assert.deepEqual(await texts(page, "#toolnav .nav-item.on"), ["Text to PDF"]);
  assert.equal(await page.textContent("#toolGrid .tool-card.cur b"), "Text to PDF");
  await page.click('#toolnav [data-id="merge"]');
  assert.deepEqual(await nav(), fixed);
  assert.deepEqual(await texts(page, "#toolnav .nav-item.on"), ["Merge PDFs"]);
  await page.context().close();
});

test("switching tools keeps each kind's list, shows only the current kind's, and resets options", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "merge");
  await dropFiles(page, [{ name: "a.pdf", size: 10 }, { name: "b.pdf", size: 10 }]);
  await chooseTool(page, "split");
  await page.click('#options .seg button:has-text("Extract pages")');
  await chooseTool(page, "rotate");
  await chooseTool(page, "split");
  assert.deepEqual(await texts(page, "#files .file-name"), ["a.pdf", "b.pdf"]);
  assert.equal(await page.textContent("#options .seg button.on"), "Every N pages");

  await chooseTool(page, "img2pdf");
  assert.equal(await page.locator("#files li").count(), 0);
  assert.equal(await page.isHidden("#filesBar"), true);
  await dropFiles(page, [{ name: "x.png", size: 10 }]);
  await chooseTool(page, "txt2pdf");
  assert.equal(await page.locator("#files li").count(), 0);
  // Back on a PDF tool, the PDFs chosen before are there again.
  await chooseTool(page, "merge");
  assert.deepEqual(await texts(page, "#files .file-name"), ["a.pdf", "b.pdf"]);
  await page.context().close();
});

test("adding files: refusals, badges, sizes and the list bar", async () => {
  const page = await openPage(browser, srv);
  const status = () => page.textContent("#status");
  const statusIsError = () => page.$eval("#status", (e) => e.classList.contains("err"));

  await dropFiles(page, [{ name: "report.PDF", size: 10 }, { name: "photo.png", size: 10 }, { name: "notes.txt", size: 10 }]);
  assert.deepEqual(await texts(page, "#files .file-name"), ["report.PDF"]);
  assert.equal(await status(), "Skipped 2 file(s) this tool can't use: photo.png, notes.txt");
  assert.equal(await statusIsError(), true);

  // The refusal stays while more files arrive, until a row button clears it.
  await dropFiles(page, [{ name: "pdf", size: 0 }]);
  assert.equal(await status(), "Skipped 2 file(s) this tool can't use: photo.png, notes.txt");
  await page.click('#files li:nth-child(2) [data-act="remove"]');
  assert.equal(await status(), "");
  assert.equal(await statusIsError(), false);

  const five = ["1.doc", "2.doc", "3.doc", "4.doc", "5.doc"].map((name) => ({ name, size: 1 }));
  await dropFiles(page, five, "body");
  assert.equal(await status(), "Skipped 5 file(s) this tool can't use: 1.doc, 2.doc, 3.doc");
  await page.click("#clearBtn");
  assert.equal(await status(), "");

  // fmtSize, the badge text and the list bar, file by file.
  const sizes = [
    ["pdf", 0, "0 B", "PDF"],
    ["a.pdf", 1536, "2 KB", "PDF"],
    ["b.pdf", 1048575, "1.0 MB", "PDF"],
    ["c.pdf", 1048576, "1.0 MB", "PDF"],
    ["d.pdf", 1310720, "1.3 MB", "PDF"],
  ];
  await dropFiles(page, sizes.map(([name, size]) => ({ name, size })));
  assert.deepEqual(await texts(page, "#files .file-size"), sizes.map((s) => s[2]));
  assert.deepEqual(await texts(page, "#files .badge"), sizes.map((s) => s[3]));
  assert.equal(await page.textContent("#filesCount"), "5 files · 3.3 MB");
  await page.click("#clearBtn");
  await dropFiles(page, [{ name: "one.pdf", size: 12 * 1024 }]);
  assert.equal(await page.textContent("#filesCount"), "1 file · 12 KB");
  assert.equal(await page.isEnabled("#goBtn"), true);

  // Markup in a name is shown as text; long extensions are cut to four letters.
  await chooseTool(page, "img2pdf");
  await dropFiles(page, [{ name: '<img src=x onerror=alert(1)>".webp', size: 1 }, { name: "scan.tiff", size: 1 }]);
  assert.deepEqual(await texts(page, "#files .file-name"), ['<img src=x onerror=alert(1)>".webp', "scan.tiff"]);
  assert.equal(await page.locator("#files img").count(), 0);
  assert.deepEqual(await texts(page, "#files .badge"), ["WEBP", "TIFF"]);

  const colour = (sel) => page.$eval(sel, (e) => getComputedStyle(e).backgroundColor);
  assert.equal(await colour("#files .badge"), "rgb(44, 123, 229)");
  await chooseTool(page, "txt2pdf");
  await dropFiles(page, [{ name: "a.log", size: 1 }]);
  assert.equal(await colour("#files .badge"), "rgb(91, 95, 107)");
  await chooseTool(page, "merge");
  await dropFiles(page, [{ name: "a.pdf", size: 1 }]);
  assert.equal(await colour("#files .badge"), "rgb(200, 36, 31)");
  await page.context().close();
});

test("merge needs two files and keeps the order the user sets", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "merge");
  await dropFiles(page, [{ name: "first.pdf", size: 5 }]);
  assert.equal(await page.isDisabled("#goBtn"), true);
  assert.equal(await page.isDisabled("#goTop"), true);
  assert.equal(await page.textContent("#status"), "Add at least 2 files.");
  assert.equal(await page.$eval("#status", (e) => e.classList.contains("err")), false);
  await dropFiles(page, [{ name: "second.pdf", size: 5 }, { name: "third.pdf", size: 5 }]);
  assert.equal(await page.textContent("#status"), "");
  assert.equal(await page.isEnabled("#goBtn"), true);

  const rows = page.locator("#files li");
  assert.equal(await rows.nth(0).locator('[data-act="up"]').isDisabled(), true);
  assert.equal(await rows.nth(2).locator('[data-act="down"]').isDisabled(), true);
  await rows.nth(2).locator('[data-act="up"]').click();
  await rows.nth(0).locator('[data-act="down"]').click();
  const order = ["third.pdf", "first.pdf", "second.pdf"];
  assert.deepEqual(await texts(page, "#files .file-name"), order);

  // The form carries the files in list order (whatever the server then makes of them).
  await page.click("#goBtn");
  const [form] = await sentForms(page);
  assert.equal(form.url, "/api/merge");
  assert.deepEqual(form.entries, [...order.map((n) => ["files", n]), ["alternate", "false"], ["backsReversed", "true"], ["progress", "<id>"]]);
  await page.context().close();
});

test("split options: the mode shows one field, and the hidden one is still sent", async () => {
  const page = await openPage(browser, srv);
  await chooseTool(page, "split");
  await page.fill("#opt-span", "3");
  await page.click('#options .seg button:has-text("Extract pages")');
  assert.equal(await page.locator("#opt-span").count(), 0);
  assert.equal(await page.getAttribute("#opt-pages", "placeholder"), "e.g. 1-3, 7, 10-12");
  await page.fill("#opt-pages", "2-4");
  await dropFiles(page, [{ name: "a.pdf", size: 5 }]);
  await page.click("#goTop");
  const [form] = await sentForms(page);
  assert.deepEqual(form.entries, [["files", "a.pdf"], ["mode", "range"], ["span", "3"], ["pages", "2-4"], ["level", "1"], ["maxMB", "10"], ["progress", "<id>"]]);
  await page.context().close();
});
