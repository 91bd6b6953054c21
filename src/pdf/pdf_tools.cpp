// Merge, Split, Compress, Rotate, Unlock and Protect as tools: each reads its
// options, runs over the prepared inputs (opened with their passwords) in the
// work folder and names what it made; the runner saves it all or nothing.
#include "pdf/pdf_tools.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <qpdf/QPDFObjectHandle.hh>

#include "core/text.h"
#include "files/upload.h"
#include "pdf/check.h"
#include "pdf/image_shrink.h"
#include "pdf/organise.h"
#include "pdf/pages.h"
#include "pdf/tools.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pv {

namespace {

// Blank text returns early, so the length below is worked out only when a last visible character
// exists.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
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
  // Without an underscore the whole name, less its ".pdf", is the label.
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) name.resize(name.size() - 4);
  size_t us = name.rfind('_');
  return us == std::string::npos ? name : name.substr(us + 1);
}

// Each number of a span label zero-padded to `width` digits, so that the
// parts of a long file sort in page order: "7-8" -> "007-008".
std::string paddedLabel(const std::string& label, size_t width) {
  std::string out, digits;
  // Writes out the digits gathered so far. The comparison comes before the subtraction because the
  // sizes are unsigned; a number already wider than `width` stays whole.
  auto flush = [&] {
    if (!digits.empty()) out += std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
    digits.clear();
  };
  for (char ch : label) {
    if (ch >= '0' && ch <= '9') {
      digits += ch;
      continue;
    }
    flush();
    out += ch;
  }
  // A label normally ends in a digit, so its last number is still waiting here.
  flush();
  return out;
}

// With the error code passed in, a folder that can't be opened reads as empty rather than
// throwing; runSplit turns an empty list into an error. Directory order is unspecified, hence the
// sort.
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
  // The first test also guards the division. Without a saving, `images` is left out of the note:
  // 1000 to 870 bytes gives 13%, 1000 to 1000 gives the other text.
  if (before > 0 && after < before) {
    double pct = std::nearbyint(100.0 * static_cast<double>(before - after) / static_cast<double>(before));
    note += fmt::format(" ({:.0f}% smaller{})", pct, images.empty() ? "" : "; " + images);
  } else {
    note += " (already well optimized)";
  }
  return note;
}

// A list that selects nothing is the user's mistake, told as such rather than
// as a failure of the tool.
Error selectsNoPage(const std::string& pages, const std::string& name, int count) {
  return errorf("page list {} selects no page of {} ({} page{})", quote(pages), quote(name), count,
                count == 1 ? "" : "s");
}

// Expects trimmed text. An empty list selects all pages, so a caller that needs an explicit list
// must refuse the empty one itself, as readSplit does.
Result<PageSel> readPageList(const std::string& pages) {
  if (pages.empty()) return PageSel{};
  // The test below looks for words from parseItem's message. Rewording that message without
  // changing the test would turn the advice into the general "couldn't read" error.
  auto parsed = pageSelection(pages);
  // A backwards range is told as such; any other slip as an unreadable list.
  if (!parsed && parsed.error().text().find("runs backwards") != std::string::npos) return parsed.error();
  if (!parsed) return errorf("couldn't read page list {}", quote(pages));
  return *parsed;
}

// The pages a list named past a file's end, as a remark; empty when none.
std::string leftOut(const PageSel& sel, const std::string& name, int count) {
  std::string past = sel.beyond(count);
  if (past.empty()) return {};
  // The plural is read off the text: "12" is one page, while "11-12" and "11, 14" hold a dash or a
  // comma.
  return fmt::format("page{} {} left out of {} ({} page{})", past.find_first_of(",-") == std::string::npos ? "" : "s",
                     past, quote(name), count, count == 1 ? "" : "s");
}

// The password that opens what was made from input i, for the PDF check:
// results keep their input's protection.
const Secret* opener(const ToolInputs& in, size_t i) {
  // The pointer leads into in.passwords, so it holds only as long as that list stays alive and
  // isn't resized. Null stands for no password given.
  return i < in.passwords.size() && !in.passwords[i].empty() ? &in.passwords[i] : nullptr;
}

// Results keep the protection of the file they were made from, and the card
// says so: a remark for each protected input, `what` naming its results.
Status protectionRemarks(const Ctx& ctx, const ToolInputs& in, const char* what, std::vector<std::string>& remarks) {
  for (size_t i = 0; i < in.paths.size(); i++) {
    // Asks the inputs, not the results, so it can run after the work is done; a failure here still
    // fails the whole run.
    auto locked = isEncrypted(ctx, in.paths[i], in.password(i));
    if (!locked) return locked.error();
    // `what` is checked only at run time: it needs one "{}" for the name, and a second one would
    // make fmt throw.
    if (*locked) remarks.push_back(fmt::format(fmt::runtime(what), quote(in.names[i])));
  }
  return ok;
}

// ---- Merge

struct MergeOptions {
  bool alternate = false;  // a one-sided scan: fronts, then backs
  bool backsReversed = true;
};

// The scan check comes first, so a single file with `alternate` set is told about fronts and
// backs. It also lets runAlternate use inputs 0 and 1 without a test of its own.
Result<MergeOptions> readMerge(const OptionValues& v, ToolInputs& in) {
  MergeOptions o{v.flag("alternate"), v.flag("backsReversed")};
  if (o.alternate && in.paths.size() != 2)
    return Error("combining a one-sided scan takes two PDFs: the fronts, then the backs");
  if (in.paths.size() < 2) return Error("add at least two PDFs to merge");
  return o;
}

// The inputs of a page program, with their validated documents.
Result<std::vector<ProgramInput>> programInputs(const Ctx& ctx, ToolInputs& in, std::vector<std::string>& notes,
                                                const Progress& progress) {
  // Each ProgramInput keeps the address of its password inside `in`, so `in` must outlive the
  // returned list. Notes are handed out only once preparation and flushing have both succeeded.
  std::vector<PdfDoc> docs;
  auto prepared = preparePDFs(ctx, in.paths, in.names, in.passwords, &docs);
  if (!prepared) return prepared.error();
  if (auto st = in.flushed(); !st) return st.error();
  notes = *prepared;
  std::vector<ProgramInput> inputs;
  for (size_t i = 0; i < in.paths.size(); i++)
    inputs.push_back({in.paths[i], &in.password(i), baseName(in.names[i]), in.names[i],
                      i < docs.size() ? std::move(docs[i]) : nullptr});
  // First of two steps; the callers report the second once organisePDF has written the file.
  progress(1, 2);
  return inputs;
}

// Turns the scan into a page program and runs it through organisePDF, as runOrganise does with a
// typed one. The page counts must be known first, as the program is built from them.
Result<Made> runAlternate(const Ctx& ctx, const MergeOptions& o, ToolInputs& in, const Progress& progress) {
  std::vector<std::string> notes;
  auto inputs = programInputs(ctx, in, notes, progress);
  if (!inputs) return inputs.error();
  auto counts = pageCounts(ctx, *inputs);
  if (!counts) return counts.error();
  // A refusal from here is passed on as it is; only a failure of the writing below gets the "merge
  // failed" prefix.
  auto program = alternateProgram((*counts)[0], (*counts)[1], o.backsReversed, in.names[0], in.names[1]);
  if (!program) return program.error();
  std::string merged = joinPath(in.workDir, "merged.pdf");
  Organised info;
  if (auto st = organisePDF(ctx, *inputs, *program, merged, true, &info); !st)
    return Error::wrap("merge failed: " + st.error().text(), st.error());
  progress(2, 2);
  Made m;
  m.files.push_back({merged, baseName(in.names[0]) + " - merged.pdf"});
  m.note = fmt::format("{} fronts and {} backs combined into {} pages", (*counts)[0], (*counts)[1], info.pages);
  m.remarks = notes;
  // The index of the input whose protection the result took on, negative for none. It picks both
  // the password that opens the result and the name in the remark.
  if (info.protectedLike >= 0) {
    m.files[0].opensWith = opener(in, info.protectedLike);
    m.remarks.push_back(fmt::format("the merged file keeps the protection of {}{}", quote(in.names[info.protectedLike]),
                                    info.protectedOthers ? ", the first protected file" : ""));
  }
  return m;
}

Result<Made> runMerge(const Ctx& ctx, const MergeOptions& o, ToolInputs& in, const Progress& progress) {
  if (o.alternate) return runAlternate(ctx, o, in, progress);
  // Each file joins the merge as soon as it and those before it passed.
  PDFMerger merger(ctx);
  int total = static_cast<int>(in.paths.size());
  // The callback gives each document to the merger as it passes, in step with the progress count.
  // If a later input fails, finish is never reached and no merged file is named.
  auto notes = preparePDFs(ctx, in.paths, in.names, in.passwords, [&](size_t i, PdfDoc doc) {
    merger.add(in.paths[i], in.password(i), baseName(in.names[i]), std::move(doc));
    progress(static_cast<int>(i) + 1, total);
  });
  if (!notes) return notes.error();
  // Asked before finish, so a failed flush of the inputs ends the run before the merged file is
  // completed.
  if (auto st = in.flushed(); !st) return st.error();
  std::string merged = joinPath(in.workDir, "merged.pdf");
  if (auto st = merger.finish(merged); !st) return Error::wrap("merge failed: " + st.error().text(), st.error());
  Made m;
  m.files.push_back({merged, baseName(in.names[0]) + " - merged.pdf"});
  m.note = fmt::format("{} files merged", in.paths.size());
  m.remarks = *notes;
  int others = 0;
  // `others` is filled by the same call that returns the index, so it may be read only after it. A
  // negative index leaves the result without a password or remark.
  if (int like = merger.protectedLike(&others); like >= 0) {
    m.files[0].opensWith = opener(in, like);
    m.remarks.push_back(fmt::format("the merged file keeps the protection of {}{}", quote(in.names[like]),
                                    others ? ", the first protected file" : ""));
  }
  return m;
}

// ---- Organise

struct OrganiseOptions {
  std::vector<PageStep> program;
};

// The program is parsed against the number of inputs, which is why an empty list is refused first;
// runOrganise also names its result after input 0.
Result<OrganiseOptions> readOrganise(const OptionValues& v, ToolInputs& in) {
  if (in.paths.empty()) return Error("add a PDF to organise");
  auto program = readPageProgram(v.text("program"), in.paths.size());
  if (!program) return program.error();
  return OrganiseOptions{std::move(*program)};
}

Result<Made> runOrganise(const Ctx& ctx, const OrganiseOptions& o, ToolInputs& in, const Progress& progress) {
  std::vector<std::string> notes;
  auto inputs = programInputs(ctx, in, notes, progress);
  if (!inputs) return inputs.error();
  std::string out = joinPath(in.workDir, "organised.pdf");
  Organised info;
  if (auto st = organisePDF(ctx, *inputs, o.program, out, false, &info); !st) {
    // A refused program carries a message that stands alone; other failures are wrapped with what
    // was being done.
    if (info.refused) return st.error();
    return Error::wrap("organising failed: " + st.error().text(), st.error());
  }
  progress(2, 2);
  Made m;
  m.files.push_back({out, baseName(in.names[0]) + " - organised.pdf"});
  m.note = fmt::format("{} page{} saved", info.pages, info.pages == 1 ? "" : "s");
  m.remarks = notes;
  if (info.protectedLike >= 0) {
    m.files[0].opensWith = opener(in, info.protectedLike);
    m.remarks.push_back(fmt::format("the organised file keeps the protection of {}{}",
                                    quote(in.names[info.protectedLike]),
                                    info.protectedOthers ? ", the first protected file" : ""));
  }
  return m;
}

// ---- Split

struct SplitOptions {
  // At most one of `range`, `atBookmarks` and `bySize` is set, as all three come from one mode
  // text. With none set, the file is cut every `span` pages.
  bool range = false;
  std::string pages;  // as typed, for the results' names
  PageSel sel;
  int64_t span = 1;
  bool atBookmarks = false;
  int64_t level = 1;
  bool bySize = false;
  // In millions of bytes, not 1024 squared: 10 is a limit of 10,000,000 bytes.
  double maxMB = 10;
};

// A mode other than "range", "bookmarks" or "size" falls through to splitting by `span`. The page
// list is parsed only for "range", so leftover text in that field can't fail the other modes.
Result<SplitOptions> readSplit(const OptionValues& v, ToolInputs&) {
  SplitOptions o;
  o.range = v.text("mode") == "range";
  o.atBookmarks = v.text("mode") == "bookmarks";
  o.bySize = v.text("mode") == "size";
  o.span = v.whole("span");
  o.level = v.whole("level");
  o.maxMB = v.number("maxMB");
  o.pages = v.text("pages");
  // A bad list is refused before any upload is examined.
  if (o.range) {
    // An empty list would mean all pages to readPageList, so extraction refuses it here. o.pages
    // keeps the untrimmed text, and its users trim it again.
    std::string pages = trim(o.pages);
    if (pages.empty()) return Error("enter the pages to extract, e.g. 1-3,5");
    auto sel = readPageList(pages);
    if (!sel) return sel.error();
    o.sel = *sel;
  }
  return o;
}

// A bookmark's title as a file name: one line, not too long, safe on every OS.
std::string titleName(const std::string& title) {
  std::string line;
  for (char ch : title) {
    // The cast matters: where char is signed, the bytes of a non-ASCII character are negative and
    // would pass for control characters. Runs shrink to one space and leading ones vanish:
    // "\tPart\r\n 1" becomes "Part 1".
    bool space = ch == ' ' || (static_cast<unsigned char>(ch) < 0x20);
    if (space && (line.empty() || line.back() == ' ')) continue;
    line += space ? ' ' : ch;
  }
  constexpr size_t kMaxTitle = 120;
  if (line.size() > kMaxTitle) {
    // Steps back while the first byte cut off is a UTF-8 continuation byte, so no character is
    // halved. One that fills bytes 119 to 121 moves the cut from 120 to 119.
    size_t cut = kMaxTitle;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) cut--;
    line.resize(cut);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // An empty name tells runSplitParts to name the part after its pages instead.
  if (line.empty()) return {};
  return baseName(line + ".pdf");
}

// The general format drops trailing zeros: 10 gives "10 MB" and 2.5 gives "2.5 MB".
std::string mbText(double mb) { return fmt::format("{:g} MB", mb); }

// Split at bookmarks or by size: parts cut by what each document holds.
Result<Made> runSplitParts(const Ctx& ctx, const SplitOptions& o, ToolInputs& in, const Progress& progress) {
  // A folder per input, by index, keeps the parts of two inputs with the same name apart.
  auto workOf = [&](size_t i) { return joinPath(in.workDir, fmt::format("split{}", i)); };
  // Sized up front because the work fills its own slot by index, possibly from another thread.
  std::vector<std::vector<SplitPart>> partsOf(in.paths.size());
  std::vector<char> noMarks(in.paths.size(), 0);
  // Rounded down to whole bytes, so the limit is never above what was asked: 2.5 becomes
  // 2,500,000.
  auto maxBytes = static_cast<int64_t>(std::floor(o.maxMB * 1e6));
  // eachPDF may run this on a file still being validated, with a null `doc`, and run it again
  // after a discard. Whatever it leaves behind for input 0 must therefore be undone by the discard
  // function below.
  PDFWork work = [&](const Ctx& c, size_t i, PdfDoc doc) -> Status {
    const std::string& name = in.names[i];
    if (auto st = makeDirs(workOf(i)); !st) return st;
    bool none = false;
    Status st = o.atBookmarks
                    ? splitAtBookmarks(c, in.paths[i], in.password(i), workOf(i), o.level, std::move(doc), partsOf[i], &none)
                    : splitBySize(c, in.paths[i], in.password(i), workOf(i), maxBytes, std::move(doc), partsOf[i]);
    if (!st) return Error::wrap(fmt::format("split of {} failed: {}", quote(name), st.error().text()), st.error());
    // Having no bookmarks isn't a failure of the split, so it comes back beside a good status and
    // is told without the "split of" prefix.
    if (none)
      return o.level > 1 ? errorf("{} has no bookmarks at level {}", quote(name), o.level)
                         : errorf("{} has no bookmarks to split at", quote(name));
    return ok;
  };
  // The discard function needs to clear input 0 only, as eachPDF starts work early for a single
  // input. Parts left in the list would be named twice after the second run.
  auto notes = eachPDF(ctx, in, work, [&] {
    removeAll(workOf(0));
    partsOf[0].clear();
  }, progress);
  if (!notes) return notes.error();

  Made m;
  m.remarks = *notes;
  for (size_t i = 0; i < in.paths.size(); i++) {
    std::string base = baseName(in.names[i]);
    // The index this input's folder is about to get; each file entry below points to its folder by
    // it.
    int folder = static_cast<int>(m.folders.size());
    m.folders.push_back(base + " - split");
    auto& parts = partsOf[i];
    // The last part's end gives the widest number: a file ending at page 120 pads to 3 digits, so
    // "7-8" becomes "007-008". back() may not be called on an empty list.
    size_t width = parts.empty() ? 1 : std::to_string(parts.back().thru).size();
    for (auto& part : parts) {
      std::string span = part.from == part.thru ? std::to_string(part.from)
                                                : fmt::format("{}-{}", part.from, part.thru);
      std::string name;
      if (o.atBookmarks) {
        // Passing the title through a qpdf string decodes PDF text, be it PDFDocEncoding or marked
        // UTF-16, into UTF-8 before it is cut as a file name.
        name = titleName(QPDFObjectHandle::newString(part.title).getUTF8Value());
        if (name.empty()) name = fmt::format("{} - page{} {}", base, part.from == part.thru ? "" : "s", span);
      } else {
        name = fmt::format("{} - page {}", base, paddedLabel(span, width));
        // The limit can't be kept for such a part, so it is saved all the same and the user is
        // told why: 12,345,678 bytes over a 10 MB limit reads as "12.3 MB".
        if (part.bytes > maxBytes)
          m.remarks.push_back(fmt::format("page {} of {} is {:.1f} MB on its own, over {}: it is a file by itself",
                                          part.from, quote(in.names[i]), static_cast<double>(part.bytes) / 1e6,
                                          mbText(o.maxMB)));
      }
      m.files.push_back({part.path, name + ".pdf", folder, part.checked, opener(in, i)});
    }
  }
  m.note = fmt::format("{} file(s) created", m.files.size());
  if (auto st = protectionRemarks(ctx, in, "the files split from {} keep its protection", m.remarks); !st)
    return st.error();
  // A single input has made exactly one folder, so its index is 0.
  if (in.paths.size() == 1) m.replyFolder = 0;
  return m;
}

// Extraction writes one file per input and splitting by `span` a folder of them; both share the
// work function and the naming loop below.
Result<Made> runSplit(const Ctx& ctx, const SplitOptions& o, ToolInputs& in, const Progress& progress) {
  if (o.atBookmarks || o.bySize) return runSplitParts(ctx, o, in, progress);
  auto workOf = [&](size_t i) {
    return joinPath(in.workDir, o.range ? fmt::format("x{}.pdf", i) : fmt::format("split{}", i));
  };
  std::vector<int> noneOf(in.paths.size(), -1);  // page counts of files the list selects nothing of
  std::vector<int> countOf(in.paths.size(), 0);  // every file's page count
  std::set<std::string> checked;                 // parts that passed the PDF check where they were made
  std::string pages = trim(o.pages);
  PDFWork work = [&](const Ctx& c, size_t i, PdfDoc doc) -> Status {
    const std::string& name = in.names[i];
    if (o.range) {
      // noneOf[i] stays -1 unless the list selected nothing, when it holds the page count. Testing
      // for 0 or more tells that slip apart from a true failure.
      if (auto st = extractPages(c, in.paths[i], in.password(i), workOf(i), o.sel, std::move(doc), &noneOf[i],
                                 &countOf[i]);
          !st) {
        if (noneOf[i] >= 0) return selectsNoPage(pages, name, noneOf[i]);
        return Error::wrap(fmt::format("extract from {} failed: {}", quote(name), st.error().text()), st.error());
      }
      return ok;
    }
    if (auto st = makeDirs(workOf(i)); !st) return st;
    if (auto st = splitPDF(c, in.paths[i], in.password(i), workOf(i), o.span, std::move(doc), &checked); !st)
      return Error::wrap(fmt::format("split of {} failed: {}", quote(name), st.error().text()), st.error());
    return ok;
  };
  // Undoes an early run on input 0. A page count left in noneOf would make a later failure read as
  // an empty selection, and a path left in `checked` would vouch for a part since rewritten.
  auto notes = eachPDF(ctx, in, work, [&] {
    removeAll(workOf(0));
    checked.clear();
    noneOf[0] = -1;
  }, progress);
  if (!notes) return notes.error();

  Made m;
  std::vector<std::string> past;
  for (size_t i = 0; i < in.paths.size(); i++) {
    std::string base = baseName(in.names[i]);
    if (o.range) {
      // A list that ran past the end names the file after the pages it holds.
      std::string out = leftOut(o.sel, in.names[i], countOf[i]);
      // The typed list names the file only if all of it exists. With 10 pages, "1-3, 12" gives the
      // label "1-3", while "1-3, 7" stays as "1-3_7".
      std::string label = out.empty() ? pageLabel(o.pages) : pageLabel(pageListText(o.sel.pages(countOf[i])));
      if (!out.empty()) past.push_back(out);
      m.files.push_back({workOf(i), fmt::format("{} - pages {}.pdf", base, label)});
      m.files.back().opensWith = opener(in, i);
      continue;
    }
    // splitPDF doesn't hand back a list of its parts, so they are read from the folder, and their
    // page spans from their names.
    auto parts = pdfsIn(workOf(i));
    if (parts.empty()) return errorf("split of {} produced no files", quote(in.names[i]));
    int folder = static_cast<int>(m.folders.size());
    m.folders.push_back(base + " - split");
    // The widest number is the last page's, in the last part's label.
    size_t width = 0;
    for (const auto& part : parts) {
      // Only the number after the dash counts, being the larger: "97-120" is 3 digits wide, as is
      // "120".
      std::string label = spanLabel(lastElement(part));
      size_t dash = label.find('-');
      width = std::max(width, dash == std::string::npos ? label.size() : label.size() - dash - 1);
    }
    std::vector<std::pair<std::string, std::string>> named;  // padded label, part
    for (const auto& part : parts) named.push_back({paddedLabel(spanLabel(lastElement(part)), width), part});
    // With numbers of equal width, text order is page order: "009-010" comes before "011-012",
    // where "11-12" would come before "9-10".
    std::sort(named.begin(), named.end());
    // `checked` is matched by path text, so a part counts as checked only if splitPDF recorded it
    // spelled as pdfsIn returns it.
    for (const auto& [label, part] : named)
      m.files.push_back({part, fmt::format("{} - page {}.pdf", base, label), folder, checked.count(part) > 0,
                         opener(in, i)});
  }
  m.note = fmt::format("{} file(s) created", m.files.size());
  m.remarks = *notes;
  // Remarks on pages left out follow the notes from the preparation and come before those on
  // protection.
  m.remarks.insert(m.remarks.end(), past.begin(), past.end());
  const char* kept = o.range ? "the result of {} keeps its protection" : "the files split from {} keep its protection";
  if (auto st = protectionRemarks(ctx, in, kept, m.remarks); !st) return st.error();
  // One split file's parts are in its sub-folder, under the name it got.
  if (!o.range && in.paths.size() == 1) m.replyFolder = 0;
  return m;
}

// ---- Compress

struct CompressOptions {
  int limit = 0;  // ppi above which images are resampled; 0 keeps them
};

Result<CompressOptions> readCompress(const OptionValues& v, ToolInputs&) {
  // Tests whether a limit was found, not its value: 0 is a valid limit that keeps the images.
  auto limit = imageLimit(v.text("images"));
  if (!limit) return errorf("unknown image setting {}: use keep, 150, 100 or 72", quote(v.text("images")));
  return CompressOptions{*limit};
}

Result<Made> runCompress(const Ctx& ctx, const CompressOptions& o, ToolInputs& in, const Progress& progress) {
  auto workOf = [&](size_t i) { return joinPath(in.workDir, fmt::format("c{}.pdf", i)); };
  // One set of options per input, as optimizePDF gets a pointer to it and the number of images
  // changed is read from it afterwards.
  std::vector<ImageOptions> shrink(in.paths.size(), ImageOptions{o.limit});
  PDFWork work = [&](const Ctx& c, size_t i, PdfDoc doc) -> Status {
    if (auto st = optimizePDF(c, in.paths[i], in.password(i), workOf(i), std::move(doc), &shrink[i]); !st)
      return Error::wrap(fmt::format("compressing {} failed: {}", quote(in.names[i]), st.error().text()), st.error());
    return ok;
  };
  auto notes = eachPDF(ctx, in, work, [&] { removeFile(workOf(0)); }, progress);
  if (!notes) return notes.error();

  Made m;
  int64_t before = 0, after = 0;
  int changed = 0;
  for (size_t i = 0; i < in.paths.size(); i++) {
    auto oldSize = fileSize(in.paths[i]);
    auto newSize = fileSize(workOf(i));
    int64_t was = oldSize ? *oldSize : 0, now = newSize ? *newSize : 0;
    // A file that would not get smaller is saved as it came.
    m.files.push_back({now < was ? workOf(i) : in.paths[i], baseName(in.names[i]) + " - compressed.pdf"});
    m.files.back().opensWith = opener(in, i);
    before += was;
    // Counts what is really saved: a file that went from 500 to 520 bytes is delivered as it came,
    // and adds 500 to both sums.
    after += std::min(now, was);
    // Images resampled in a result that isn't used don't count, since the user gets the original.
    if (now < was) changed += shrink[i].changed;
    m.sizes.push_back({was, std::min(now, was)});
  }
  std::string share;
  if (changed > 0) share = fmt::format("{} image{} at {} ppi", changed, changed == 1 ? "" : "s", o.limit);
  m.note = sizeNote(before, after, share);
  m.remarks = *notes;
  if (auto st = protectionRemarks(ctx, in, "the result of {} keeps its protection", m.remarks); !st) return st.error();
  return m;
}

// ---- Rotate

struct RotateOptions {
  int64_t degrees = 90;
  std::string pages;
  PageSel sel;
};

Result<RotateOptions> readRotate(const OptionValues& v, ToolInputs&) {
  RotateOptions o;
  o.degrees = v.whole("degrees");
  // Stored trimmed, unlike in SplitOptions, so the messages and the note can use it directly. A
  // blank list is accepted here and turns all pages.
  o.pages = trim(v.text("pages"));
  auto sel = readPageList(o.pages);
  if (!sel) return sel.error();
  o.sel = *sel;
  return o;
}

Result<Made> runRotate(const Ctx& ctx, const RotateOptions& o, ToolInputs& in, const Progress& progress) {
  auto workOf = [&](size_t i) { return joinPath(in.workDir, fmt::format("r{}.pdf", i)); };
  std::vector<int> noneOf(in.paths.size(), -1);  // page counts of files the list selects nothing of
  std::vector<int> countOf(in.paths.size(), 0);  // every file's page count
  PDFWork work = [&](const Ctx& c, size_t i, PdfDoc doc) -> Status {
    if (auto st = rotatePDF(c, in.paths[i], in.password(i), workOf(i), o.degrees, o.sel, std::move(doc), &noneOf[i],
                            &countOf[i]);
        !st) {
      // As in runSplit, a count of 0 or more means the list matched nothing in this file, which is
      // told as the user's slip.
      if (noneOf[i] >= 0) return selectsNoPage(o.pages, in.names[i], noneOf[i]);
      return Error::wrap(fmt::format("rotating {} failed: {}", quote(in.names[i]), st.error().text()), st.error());
    }
    return ok;
  };
  // Removes what an early run on input 0 wrote and resets its mark, so that the second run's
  // failure, if any, is judged on its own.
  auto notes = eachPDF(ctx, in, work, [&] {
    removeFile(workOf(0));
    noneOf[0] = -1;
  }, progress);
  if (!notes) return notes.error();
  Made m;
  for (size_t i = 0; i < in.paths.size(); i++) {
    m.files.push_back({workOf(i), baseName(in.names[i]) + " - rotated.pdf"});
    m.files.back().opensWith = opener(in, i);
  }
  m.note = fmt::format("rotated {}\u00b0", o.degrees);
  // The pages turned: those of the one file, or the list as it reads for all.
  if (!o.sel.all()) {
    // With one file the real pages can be named: "8-12" on 10 pages reads "rotated pages 8-10".
    // Several files may differ in length, so the list stands as typed.
    std::string turned = in.paths.size() == 1 ? pageListText(o.sel.pages(countOf[0])) : o.pages;
    m.note = fmt::format("rotated page{} {} by {}\u00b0", turned.find_first_of(",-") == std::string::npos ? "" : "s",
                         turned, o.degrees);
  }
  m.remarks = *notes;
  for (size_t i = 0; i < in.paths.size(); i++)
    if (auto out = leftOut(o.sel, in.names[i], countOf[i]); !out.empty()) m.remarks.push_back(out);
  if (auto st = protectionRemarks(ctx, in, "the result of {} keeps its protection", m.remarks); !st) return st.error();
  return m;
}

// ---- Unlock

struct UnlockOptions {};

Result<UnlockOptions> readUnlock(const OptionValues&, ToolInputs&) { return UnlockOptions{}; }

// The results carry no protection, so unlike the other tools this one sets no opening password and
// adds no protection remarks.
Result<Made> runUnlock(const Ctx& ctx, const UnlockOptions&, ToolInputs& in, const Progress& progress) {
  auto workOf = [&](size_t i) { return joinPath(in.workDir, fmt::format("u{}.pdf", i)); };
  std::vector<char> had(in.paths.size(), 1);  // whether there was anything to remove
  PDFWork work = [&](const Ctx& c, size_t i, PdfDoc doc) -> Status {
    // A local bool because unlockPDF takes a bool pointer, which an element of `had` can't supply.
    // It is stored only on success.
    bool was = true;
    if (auto st = unlockPDF(c, in.paths[i], in.password(i), workOf(i), std::move(doc), &was); !st)
      return Error::wrap(fmt::format("unlocking {} failed: {}", quote(in.names[i]), st.error().text()), st.error());
    had[i] = was;
    return ok;
  };
  auto notes = eachPDF(ctx, in, work, [&] { removeFile(workOf(0)); }, progress);
  if (!notes) return notes.error();
  Made m;
  for (size_t i = 0; i < in.paths.size(); i++)
    m.files.push_back({workOf(i), baseName(in.names[i]) + " - unlocked.pdf"});
  m.note = fmt::format("{} file(s) unlocked", in.paths.size());
  m.remarks = *notes;
  for (size_t i = 0; i < in.paths.size(); i++)
    if (!had[i]) m.remarks.push_back(fmt::format("{} had no password or restrictions", quote(in.names[i])));
  return m;
}

// ---- Protect

struct ProtectOptions {
  pdfio::Permissions allow;
};

// Both passwords come from the secrets of `in`, not from the option values, and stay there; only
// the permissions are kept in the result. An empty owner password is allowed, as runProtect makes
// one.
Result<ProtectOptions> readProtect(const OptionValues& v, ToolInputs& in) {
  const std::string& user = in.secret("userPassword");
  const std::string& owner = in.secret("ownerPassword");
  if (user.empty()) return Error("enter the password that will open the files");
  // qpdf takes passwords as C strings: one with a NUL in it would quietly
  // become the part before it.
  if (user.find('\0') != std::string::npos || owner.find('\0') != std::string::npos)
    return Error("a password can't contain a NUL character");
  ProtectOptions o;
  // Commas on both sides make each search match a whole word: "print,copy" becomes ",print,copy,".
  // A space after a comma would hide the word behind it.
  std::string allowed = "," + v.text("allow") + ",";
  auto has = [&](const char* word) { return allowed.find(fmt::format(",{},", word)) != std::string::npos; };
  // Filled by position, so the order here must follow the fields of pdfio::Permissions; a swap
  // would compile and grant the wrong right.
  o.allow = {has("print"), has("copy"), has("modify"), has("annotate"), has("forms"), has("assemble")};
  return o;
}

Result<Made> runProtect(const Ctx& ctx, const ProtectOptions& o, ToolInputs& in, const Progress& progress) {
  auto workOf = [&](size_t i) { return joinPath(in.workDir, fmt::format("p{}.pdf", i)); };
  // Without an owner password of the user's, nobody is meant to lift the
  // restrictions: one is made up and forgotten.
  Secret owner(std::string(in.secret("ownerPassword")));
  // Made once, before the loop over the files, so all files of one run share the same owner
  // password.
  if (owner.empty()) {
    auto made = platform::randomHex(16);
    if (!made) return made.error();
    owner = Secret(std::move(*made));
  }
  // Holds addresses, not copies: `owner` must have its final value by now and must live until
  // eachPDF returns.
  NewProtection p{&in.secret("userPassword"), &owner.text(), o.allow};
  PDFWork work = [&](const Ctx& c, size_t i, PdfDoc doc) -> Status {
    if (auto st = protectPDF(c, in.paths[i], in.password(i), workOf(i), p, std::move(doc)); !st)
      return Error::wrap(fmt::format("protecting {} failed: {}", quote(in.names[i]), st.error().text()), st.error());
    return ok;
  };
  auto notes = eachPDF(ctx, in, work, [&] { removeFile(workOf(0)); }, progress);
  if (!notes) return notes.error();
  // In the entries below, -1 stands where a split result has its folder index, as these files
  // belong to no folder; the `true` after it marks them as checked.
  Made m;
  // protectPDF read each back with its new password: that was its check.
  for (size_t i = 0; i < in.paths.size(); i++)
    m.files.push_back({workOf(i), baseName(in.names[i]) + " - protected.pdf", -1, true});
  m.note = fmt::format("{} file(s) protected with AES-256", in.paths.size());
  m.remarks = *notes;
  return m;
}

}  // namespace

// Runs `work` over each input and returns the notes from the preparation. A single input is worked
// on while it is being validated, which saves the wait when it is valid. If it isn't, that work is
// cancelled and discarded, and the file takes the ordinary path with the rest: prepare everything,
// then work through the inputs in order, stopping at the first failure. `work` must therefore bear
// being run twice on input 0, and `discard` must undo the first run.
Result<std::vector<std::string>> eachPDF(const Ctx& ctx, const ToolInputs& in, const PDFWork& work,
                                         const std::function<void()>& discard, const Progress& progress) {
  int total = static_cast<int>(in.paths.size());
  // hardware_concurrency may return 0 when the number is unknown; that too takes the ordinary
  // path.
  if (in.paths.size() == 1 && std::thread::hardware_concurrency() > 1) {
    // A context of its own, so that cancelling the early work leaves `ctx` usable for the second
    // pass.
    auto mine = Context::withTimeout(ctx, std::chrono::hours(24));
    // Written by the other thread and read only after the join, which is what makes it need no
    // lock.
    Status outcome = ok;
    std::thread run([&] { outcome = work(mine, 0, nullptr); });
    Status valid = validatePDF(in.paths[0], ctx, in.password(0));
    if (!valid) mine->cancel();
    // Needed on both paths: the outcome isn't complete before it, and the thread uses locals of
    // this function by reference.
    run.join();
    // For a valid file the outcome of the work is final: an error is returned, not tried again.
    // The notes are empty because no preparation took place.
    if (valid) {
      if (!outcome) return outcome.error();
      if (auto st = in.flushed(); !st) return st.error();
      progress(1, 1);
      return std::vector<std::string>{};
    }
    // Stopped before a repair may replace the file it reads.
    discard();
  }
  // Documents opened during preparation are moved into the work to spare a second opening; an
  // input without one gets null.
  std::vector<PdfDoc> docs;
  auto notes = preparePDFs(ctx, in.paths, in.names, in.passwords, &docs);
  if (!notes) return notes.error();
  if (auto st = in.flushed(); !st) return st.error();
  for (size_t i = 0; i < in.paths.size(); i++) {
    if (auto st = work(ctx, i, i < docs.size() ? std::move(docs[i]) : nullptr); !st) return st.error();
    progress(static_cast<int>(i) + 1, total);
  }
  return notes;
}

// Built on the first call and kept for the life of the program, so the reference stays valid, and
// C++ makes that first call thread-safe. The option type ties the pair together: what readMerge
// returns is what runMerge receives. The tools below follow the same pattern.
const Tool& mergeTool() {
  static const Tool t = makeTool<MergeOptions>("merge", pdfPassesCheck, Flush::later, readMerge, runMerge);
  return t;
}
const Tool& organiseTool() {
  static const Tool t =
      makeTool<OrganiseOptions>("organise", pdfPassesCheck, Flush::later, readOrganise, runOrganise);
  return t;
}
const Tool& splitTool() {
  static const Tool t = makeTool<SplitOptions>("split", pdfPassesCheck, Flush::later, readSplit, runSplit);
  return t;
}
const Tool& compressTool() {
  static const Tool t = makeTool<CompressOptions>("compress", pdfPassesCheck, Flush::later, readCompress, runCompress);
  return t;
}
const Tool& rotateTool() {
  static const Tool t = makeTool<RotateOptions>("rotate", pdfPassesCheck, Flush::later, readRotate, runRotate);
  return t;
}
const Tool& unlockTool() {
  static const Tool t = makeTool<UnlockOptions>("unlock", pdfPassesCheck, Flush::later, readUnlock, runUnlock);
  return t;
}
const Tool& protectTool() {
  static const Tool t = makeTool<ProtectOptions>("protect", pdfPassesCheck, Flush::later, readProtect, runProtect);
  return t;
}

}  // namespace pv
