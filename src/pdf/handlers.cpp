// The four server-side PDF tools: stage the uploads, prepare every PDF, run
// the tool into the work folder, publish under the user's names, reply once.
// A failure, or an exception, after something was published rolls all of it
// back: the publisher keeps nothing unless the handler commits it.
#include "pdf/handlers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "files/output.h"
#include "files/upload.h"
#include "http/conversion.h"
#include "pdf/check.h"
#include "pdf/image_shrink.h"
#include "pdf/intake.h"
#include "pdf/pages.h"
#include "pdf/tools.h"

namespace pv {

namespace {

// A signed decimal integer; anything else counts as 0, and values beyond the
// 64-bit range as the nearest limit.
int64_t readInt(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  // Either sign is consumed here, but only a minus sets neg, so "+5" reads as 5.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // Empty text and a lone sign both end here as 0.
  if (i == s.size()) return 0;
  int64_t v = 0;
  bool saturated = false;
  for (; i < s.size(); i++) {
    // This test stays ahead of the saturation skip, so a stray character after too many digits
    // still makes the whole text count as 0.
    if (s[i] < '0' || s[i] > '9') return 0;
    int d = s[i] - '0';
    if (saturated) continue;
    // The comparison is turned round so that v * 10 + d is never computed when it would overflow.
    // With v at 922337203685477580, a next digit 7 still fits and gives exactly the maximum, while
    // 8 makes the right side 922337203685477579 and saturates.
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) saturated = true;
    else v = v * 10 + d;
  }
  // The text -9223372036854775808 also lands here, as its digits exceed the positive maximum, and
  // the limit returned is its exact value.
  if (saturated) return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return neg ? -v : v;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  // Without this exit, text of whitespace alone would call substr with npos and throw.
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Joins the notes of intake to the tool's own: "2 files merged" with notes a and b becomes "2
// files merged · a; b". Without notes the text is unchanged, with no dangling separator.
std::string withNotes(std::string note, const std::vector<std::string>& notes) {
  if (notes.empty()) return note;
  note += " \u00b7 ";
  for (size_t i = 0; i < notes.size(); i++) note += (i ? "; " : "") + notes[i];
  return note;
}

// "1-3, 7" -> "1-3_7"
std::string pageLabel(const std::string& pages) {
  std::string out;
  for (char ch : trim(pages)) {
    if (ch == ' ') continue;
    out += ch == ',' ? '_' : ch;
  }
  return out;
}

// "000_3-4.pdf" -> "3-4"
std::string spanLabel(std::string name) {
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) name.resize(name.size() - 4);
  // Only what follows the last underscore is kept; a name without one comes back whole, less its
  // .pdf ending.
  size_t us = name.rfind('_');
  return us == std::string::npos ? name : name.substr(us + 1);
}

std::vector<std::string> pdfsIn(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fsPath(folder), ec)) {
    std::string name = pathText(e.path().filename());
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) found.push_back(pathText(e.path()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The saving as the user reads it: 12.5 % shows 12, 13.5 % shows 14.
// `images` (the images resampled, and at what limit) joins the percentage.
std::string sizeNote(int64_t before, int64_t after, const std::string& images = {}) {
  std::string note = human(before) + " \u2192 " + human(after);
  if (before > 0 && after < before) {
    // In the default rounding mode nearbyint takes a half to the even neighbour: 2000 bytes cut to
    // 1750 save 12.5 and show 12. The test above keeps a zero size out of the division.
    double pct = std::nearbyint(100.0 * static_cast<double>(before - after) / static_cast<double>(before));
    note += fmt::format(" ({:.0f}% smaller{})", pct, images.empty() ? "" : "; " + images);
  } else {
    note += " (already well optimized)";
  }
  return note;
}

// Intake for the tools that take files one by one. A request with one file
// gets a head start: its tool runs on a reading of its own while the file is
// validated, the two sharing the machine's cores. The tool's outcome stands
// (in `early`) when the file passed as it is; otherwise the tool is stopped,
// its output discarded by `discard`, and intake takes its usual course.
Result<std::vector<std::string>> prepareWithHeadStart(const Ctx& ctx, const Upload& up, std::vector<pdfDoc>& docs,
                                                      const std::function<Status(const Ctx&)>& tool,
                                                      const std::function<void()>& discard,
                                                      std::optional<Status>& early) {
  // hardware_concurrency may return 0 when the number of cores is unknown; that, too, takes the
  // ordinary course below.
  if (tool && up.paths.size() == 1 && std::thread::hardware_concurrency() > 1) {
    // The tool gets a context of its own so that it can be cancelled alone: ctx is still needed
    // for preparePDFs after a failed validation.
    auto mine = Context::withTimeout(ctx, std::chrono::hours(24));
    Status outcome = ok;
    // The thread writes outcome and this function reads it only after the join, so no lock is
    // needed.
    std::thread run([&] { outcome = tool(mine); });
    Status valid = validatePDF(up.paths[0], ctx);
    if (!valid) mine->cancel();
    // The join is needed on both paths: the thread uses locals of this function by reference, and
    // destroying a thread that is still joinable ends the process.
    run.join();
    if (valid) {
      // A failure of the tool is kept as well, so the caller reports it instead of running the
      // tool again. docs stays empty on this path, and there are no intake notes.
      early = outcome;
      return std::vector<std::string>{};
    }
    // Stopped before a repair may replace the file it reads.
    discard();
  }
  return preparePDFs(ctx, up.paths, up.names, &docs);
}

// A list that selects nothing is the user's mistake, told as such rather than
// as a failure of the tool.
Error selectsNoPage(const std::string& pages, const std::string& name, int count) {
  return errorf("page list {} selects no page of {} ({} page{})", quote(pages), quote(name), count,
                count == 1 ? "" : "s");
}

// Moves the document out, so each index is to be asked for once. After a head start docs is empty
// and the result is null.
pdfDoc docAt(std::vector<pdfDoc>& docs, size_t i) { return i < docs.size() ? std::move(docs[i]) : nullptr; }

}  // namespace

// Merges all uploads into one PDF. Intake hands each prepared document to the merger through a
// callback, finish writes the result to the work folder, and the publisher then places it under a
// name taken from the first upload. Each failure replies and returns at once, so exactly one reply
// is sent.
void handleMerge(Call& c) {
  Upload up;
  if (auto st = saveUploads(c, up, Flush::later); !st) return jsonErr(c, st.error());
  if (up.paths.size() < 2) return jsonErr(c, Error("add at least two PDFs to merge"));
  ConvCtx cc(c);
  const Ctx& ctx = cc.ctx();
  // Each file joins the merge as soon as it and those before it passed.
  PDFMerger merger(ctx);
  auto notes = preparePDFs(ctx, up.paths, up.names,
                           [&](size_t i, pdfDoc doc) { merger.add(up.paths[i], baseName(up.names[i]), std::move(doc)); });
  if (!notes) return jsonErr(c, notes.error());
  // Saving was told to flush later, so the outcome is asked for here, before anything is
  // published.
  if (auto st = up.flushed(); !st) return jsonErr(c, st.error());
  std::string merged = joinPath(up.workDir(), "merged.pdf");
  if (auto st = merger.finish(merged); !st) return jsonErr(c, Error::wrap("merge failed: " + st.error().text(), st.error()));
  std::string dir = targetDir(up);
  auto dest = uniquePath(dir, baseName(up.names[0]) + " - merged.pdf");
  if (!dest) return jsonErr(c, dest.error());
  publisher pub(pdfPassesCheck);
  if (auto st = pub.add(merged, *dest); !st) return jsonErr(c, st.error());
  if (auto st = pub.commit(); !st) return jsonErr(c, st.error());
  jsonOut(c, result{pub.files, dir, withNotes(fmt::format("{} files merged", up.paths.size()), *notes)});
}

// Works in two ways. Mode "range" extracts the listed pages of each upload into one file; any
// other mode cuts each upload into parts of span pages, published in a sub-folder per upload. The
// first upload may already be done by the head start, in which case the loop uses that outcome
// instead of calling the tool.
void handleSplit(Call& c) {
  Upload up;
  if (auto st = saveUploads(c, up, Flush::later); !st) return jsonErr(c, st.error());
  bool range = up.field("mode") == "range";
  std::string pages = trim(up.field("pages"));
  pageSel sel;
  // A bad list is refused before any upload is examined.
  if (range) {
    if (pages.empty()) return jsonErr(c, Error("enter the pages to extract, e.g. 1-3,5"));
    auto parsed = pageSelection(pages);
    if (!parsed) return jsonErr(c, errorf("couldn't read page list {}", quote(pages)));
    sel = *parsed;
  }
  ConvCtx cc(c);
  const Ctx& ctx = cc.ctx();
  // A slot at 0 or above marks the special failure that gets its own message; -1 means it did not
  // occur.
  std::vector<int> noneOf(up.paths.size(), -1);  // page counts of files the list selects nothing of
  // A missing, unreadable, zero or negative span becomes 1, a part for each page.
  int64_t span = std::max<int64_t>(readInt(up.field("span")), 1);
  // The head start, its discard and the main loop all find the output through this one function,
  // so they agree on the path: x0.pdf is a file for a range, split0 a folder of parts otherwise.
  auto workOf = [&](size_t i) { return joinPath(up.workDir(), range ? fmt::format("x{}.pdf", i) : fmt::format("split{}", i)); };
  std::set<std::string> checked;  // parts that passed the PDF check where they were made
  std::function<Status(const Ctx&)> headStart;
  if (!range) {
    // Runs on the second thread. It touches only what belongs to upload 0 and checked, which the
    // request's thread leaves alone until the join.
    headStart = [&](const Ctx& tc) -> Status {
      if (auto st = makeDirs(workOf(0)); !st) return st;
      return splitPDF(tc, up.paths[0], workOf(0), span, nullptr, &checked);
    };
  } else {
    headStart = [&](const Ctx& tc) -> Status {
      return extractPages(tc, up.paths[0], workOf(0), sel, nullptr, &noneOf[0]);
    };
  }
  std::vector<pdfDoc> docs;
  std::optional<Status> early;
  // Takes back all that the stopped run may have left. Old parts would otherwise be published with
  // the new ones, and an old page count would turn a later, different failure into the message
  // about an empty selection.
  auto notes = prepareWithHeadStart(ctx, up, docs, headStart, [&] {
    removeAll(workOf(0));
    checked.clear();
    noneOf[0] = -1;
  }, early);
  if (!notes) return jsonErr(c, notes.error());
  if (auto st = up.flushed(); !st) return jsonErr(c, st.error());
  std::string dir = targetDir(up);
  publisher pub(pdfPassesCheck);
  for (size_t i = 0; i < up.paths.size(); i++) {
    const std::string& name = up.names[i];
    std::string base = baseName(name);
    bool done = i == 0 && early;
    if (range) {
      std::string work = workOf(i);
      if (auto st = done ? *early : extractPages(ctx, up.paths[i], work, sel, docAt(docs, i), &noneOf[i]); !st) {
        // Tested before the general message, since the tool fails in both cases and only the page
        // count tells them apart.
        if (noneOf[i] >= 0) return jsonErr(c, selectsNoPage(pages, name, noneOf[i]));
        return jsonErr(c, Error::wrap(fmt::format("extract from {} failed: {}", quote(name), st.error().text()), st.error()));
      }
      // For report.pdf and the list "1-3, 7" this gives "report - pages 1-3_7.pdf".
      auto dest = uniquePath(dir, fmt::format("{} - pages {}.pdf", base, pageLabel(up.field("pages"))));
      if (!dest) return jsonErr(c, dest.error());
      if (auto st = pub.add(work, *dest); !st) return jsonErr(c, st.error());
      continue;
    }
    std::string folder = workOf(i);
    // The head start has already made the folder of a finished split.
    if (!done) {
      if (auto st = makeDirs(folder); !st) return jsonErr(c, st.error());
    }
    if (auto st = done ? *early : splitPDF(ctx, up.paths[i], folder, span, docAt(docs, i), &checked); !st)
      return jsonErr(c, Error::wrap(fmt::format("split of {} failed: {}", quote(name), st.error().text()), st.error()));
    auto parts = pdfsIn(folder);
    if (parts.empty()) return jsonErr(c, errorf("split of {} produced no files", quote(name)));
    auto sub = uniquePath(dir, base + " - split");
    if (!sub) return jsonErr(c, sub.error());
    // Made through the publisher, so the folder is rolled back with the files; its path is read
    // back from pub.dirs for the reply.
    if (auto st = pub.mkdir(*sub); !st) return jsonErr(c, st.error());
    for (const auto& part : parts) {
      auto dest = uniquePath(*sub, fmt::format("{} - page {}.pdf", base, spanLabel(lastElement(part))));
      if (!dest) return jsonErr(c, dest.error());
      // The last argument tells the publisher whether this part already passed the check. The
      // lookup is by path, so the listed path must be spelled just as splitPDF recorded it.
      if (auto st = pub.add(part, *dest, checked.count(part) > 0); !st) return jsonErr(c, st.error());
    }
  }
  if (auto st = pub.commit(); !st) return jsonErr(c, st.error());
  // One split file's parts are in its sub-folder, under the name it got.
  std::string replyDir = !range && up.paths.size() == 1 ? pub.dirs[0] : dir;
  jsonOut(c, result{pub.files, replyDir, withNotes(fmt::format("{} file(s) created", pub.files.size()), *notes)});
}

// Compresses each upload by itself and publishes whichever is smaller, the result or the upload.
// Sizes are summed over all files for the note and also listed per file for the reply.
void handleCompress(Call& c) {
  Upload up;
  if (auto st = saveUploads(c, up, Flush::later); !st) return jsonErr(c, st.error());
  std::string images = trim(up.field("images"));
  auto limit = imageLimit(images);
  if (!limit) return jsonErr(c, errorf("unknown image setting {}: use keep, 150, 100 or 72", quote(images)));
  // One set of options per file, because the tool reports through it how many images it changed.
  std::vector<ImageOptions> shrink(up.paths.size(), ImageOptions{*limit});
  ConvCtx cc(c);
  const Ctx& ctx = cc.ctx();
  auto workOf = [&](size_t i) { return joinPath(up.workDir(), fmt::format("c{}.pdf", i)); };
  std::vector<pdfDoc> docs;
  std::optional<Status> early;
  auto notes = prepareWithHeadStart(
      ctx, up, docs, [&](const Ctx& tc) -> Status { return optimizePDF(tc, up.paths[0], workOf(0), nullptr, &shrink[0]); },
      [&] { removeFile(workOf(0)); }, early);
  if (!notes) return jsonErr(c, notes.error());
  if (auto st = up.flushed(); !st) return jsonErr(c, st.error());
  std::string dir = targetDir(up);
  publisher pub(pdfPassesCheck);
  int64_t before = 0, after = 0;
  int changed = 0;
  std::vector<std::array<int64_t, 2>> sizes;
  for (size_t i = 0; i < up.paths.size(); i++) {
    std::string work = workOf(i);
    if (auto st = i == 0 && early ? *early : optimizePDF(ctx, up.paths[i], work, docAt(docs, i), &shrink[i]); !st) {
      return jsonErr(c, Error::wrap(fmt::format("compressing {} failed: {}", quote(up.names[i]), st.error().text()), st.error()));
    }
    auto oldSize = fileSize(up.paths[i]);
    auto newSize = fileSize(work);
    int64_t o = oldSize ? *oldSize : 0, n = newSize ? *newSize : 0;
    // On a tie the upload wins, so the published file is never a rewrite that saved nothing.
    const std::string& chosen = n < o ? work : up.paths[i];
    auto dest = uniquePath(dir, baseName(up.names[i]) + " - compressed.pdf");
    Status st = dest ? pub.add(chosen, *dest) : Status(dest.error());
    if (!st) return jsonErr(c, st.error());
    before += o;
    // Counts the size of the file actually chosen: an upload of 900 bytes that came out at 1000
    // adds 900, so the total never exceeds before.
    after += std::min(n, o);
    // Images resampled in a result that was not used must not appear in the note.
    if (n < o) changed += shrink[i].changed;
    sizes.push_back({o, std::min(n, o)});
  }
  std::string share;
  // Three images at a limit of 150 give "3 images at 150 ppi", which sizeNote puts after the
  // percentage. With no image changed the text stays empty and is left out.
  if (changed > 0) share = fmt::format("{} image{} at {} ppi", changed, changed == 1 ? "" : "s", *limit);
  if (auto st = pub.commit(); !st) return jsonErr(c, st.error());
  jsonOut(c, result{pub.files, dir, withNotes(sizeNote(before, after, share), *notes), sizes});
}

// Rotates the listed pages of each upload by one angle, following the same course as the other
// tools: fields are read first, then intake with a possible head start, then one output per
// upload, committed together.
void handleRotate(Call& c) {
  Upload up;
  if (auto st = saveUploads(c, up, Flush::later); !st) return jsonErr(c, st.error());
  int64_t degrees = readInt(up.field("degrees"));
  // A missing or unreadable angle arrives as 0 and becomes 90, as does one like 45. Negative
  // multiples stand: -90 % 90 is 0, so -90 is passed on as it is.
  if (degrees == 0 || degrees % 90 != 0) degrees = 90;
  pageSel sel;
  std::string pages = trim(up.field("pages"));
  // Unlike a range split, an empty list is accepted here, and sel then goes to the tool as
  // constructed.
  if (!pages.empty()) {
    auto parsed = pageSelection(pages);
    if (!parsed) return jsonErr(c, errorf("couldn't read page list {}", quote(pages)));
    sel = *parsed;
  }
  ConvCtx cc(c);
  const Ctx& ctx = cc.ctx();
  auto workOf = [&](size_t i) { return joinPath(up.workDir(), fmt::format("r{}.pdf", i)); };
  std::vector<int> noneOf(up.paths.size(), -1);  // page counts of files the list selects nothing of
  std::vector<pdfDoc> docs;
  std::optional<Status> early;
  auto notes = prepareWithHeadStart(
      ctx, up, docs,
      [&](const Ctx& tc) -> Status { return rotatePDF(tc, up.paths[0], workOf(0), degrees, sel, nullptr, &noneOf[0]); },
      [&] {
        removeFile(workOf(0));
        // Reset so that the second run's failure is judged by its own page count.
        noneOf[0] = -1;
      },
      early);
  if (!notes) return jsonErr(c, notes.error());
  if (auto st = up.flushed(); !st) return jsonErr(c, st.error());
  std::string dir = targetDir(up);
  publisher pub(pdfPassesCheck);
  for (size_t i = 0; i < up.paths.size(); i++) {
    std::string work = workOf(i);
    if (auto st = i == 0 && early ? *early : rotatePDF(ctx, up.paths[i], work, degrees, sel, docAt(docs, i), &noneOf[i]); !st) {
      if (noneOf[i] >= 0) return jsonErr(c, selectsNoPage(pages, up.names[i], noneOf[i]));
      return jsonErr(c, Error::wrap(fmt::format("rotating {} failed: {}", quote(up.names[i]), st.error().text()), st.error()));
    }
    auto dest = uniquePath(dir, baseName(up.names[i]) + " - rotated.pdf");
    // Folds a failed name and a failed publication into one status, so a single test below covers
    // both.
    Status st = dest ? pub.add(work, *dest) : Status(dest.error());
    if (!st) return jsonErr(c, st.error());
  }
  if (auto st = pub.commit(); !st) return jsonErr(c, st.error());
  jsonOut(c, result{pub.files, dir, withNotes(fmt::format("rotated {}\u00b0", degrees), *notes)});
}

}  // namespace pv
