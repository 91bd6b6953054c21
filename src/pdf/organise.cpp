// Organise: the page program read and checked, then carried out over the
// shared page copying. Every page is copied before any is placed, so that
// links reach pages placed after them; repeats get pages of their own.
#include "pdf/organise.h"

#include <cmath>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include "core/text.h"
#include "pdf/page_copy.h"
#include "pdf/qpdf_io.h"
#include "pdf/tools.h"

namespace pv {

namespace {

using Json = nlohmann::json;
using pdfcopy::Builder;
using pdfcopy::Source;
using QOH = QPDFObjectHandle;

// What a PDF page may measure, in points (a user unit of 1).
constexpr double kMinSide = 3, kMaxSide = 14400;

// Renders a JSON value for an error message. Up to 40 bytes appear whole; a longer dump is cut and
// ends in an ellipsis. If a three-byte character fills bytes 39 to 41, `cut` steps back from 40 to
// 39 and the whole character goes.
std::string shown(const Json& v) {
  std::string s = v.dump();
  if (s.size() <= 40) return s;
  // Cut on a character's boundary: the reply must stay UTF-8.
  size_t cut = 40;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
  return s.substr(0, cut) + "\u2026";
}

// Turns one item into a step or an error. `k` counts from 0, the message from 1. An item with
// "blank" is a blank page whatever other keys it has, and its step keeps `file` at -1, which is
// what `blank()` tests.
Result<PageStep> readStep(const Json& item, size_t k, size_t files) {
  std::string at = fmt::format("item {} of the page program", k + 1);
  if (!item.is_object()) return errorf("{} is neither a page nor a blank page: {}", at, shown(item));
  PageStep step;
  if (item.contains("blank")) {
    const Json& size = item.at("blank");
    // The order matters: the elements are indexed only once the value is known to be an array of
    // two.
    bool numbers = size.is_array() && size.size() == 2 && size[0].is_number() && size[1].is_number();
    if (numbers) {
      step.width = size[0].get<double>();
      step.height = size[1].get<double>();
    }
    auto fits = [](double v) { return std::isfinite(v) && v >= kMinSide && v <= kMaxSide; };
    if (!numbers || !fits(step.width) || !fits(step.height))
      return errorf("{} asks for a blank page of unknown size {}: give [width, height] in points, each from {} to {}",
                    at, shown(size), kMinSide, kMaxSide);
    return step;
  }
  // A missing key becomes a null value, which fails the integer test below and so gets the same
  // message as a wrong type. 1.0 is refused too, being a floating-point number in JSON terms.
  const Json& file = item.contains("file") ? item.at("file") : Json();
  const Json& page = item.contains("page") ? item.at("page") : Json();
  if (!file.is_number_integer() || !page.is_number_integer())
    return errorf("{} needs a file and a page as whole numbers: {}", at, shown(item));
  int64_t f = file.get<int64_t>();
  if (f < 0 || static_cast<uint64_t>(f) >= files)
    return errorf("{} names file {}, but {} file{} uploaded (counted from 0)", at, f, files,
                  files == 1 ? " was" : "s were");
  step.file = static_cast<int>(f);
  step.page = page.get<int64_t>();
  // Only the lower bound can be checked here; the upper one needs the open document and is checked
  // in organisePDF.
  if (step.page < 1) return errorf("{} names page {}: pages are counted from 1", at, step.page);
  if (item.contains("turn")) {
    const Json& turn = item.at("turn");
    // A turn that is no whole number becomes -1, which the list below refuses along with real
    // negatives such as -90. Without the key the turn stays 0.
    int64_t t = turn.is_number_integer() ? turn.get<int64_t>() : -1;
    if (t != 0 && t != 90 && t != 180 && t != 270)
      return errorf("{} turns its page by {}: use 0, 90, 180 or 270", at, shown(turn));
    step.turn = static_cast<int>(t);
  }
  return step;
}

const std::string& passwordFor(const ProgramInput& in) {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string none;
  return in.password ? *in.password : none;
}

// The first step of each input's pages, by position in the result.
std::map<int, size_t> firstOfEach(const std::vector<PageStep>& program) {
  // Ordered by input number, not by appearance, and emplace keeps the earliest step: files 2, 0, 2
  // give {0: 1, 2: 0}.
  std::map<int, size_t> first;
  for (size_t k = 0; k < program.size(); k++)
    if (!program[k].blank()) first.emplace(program[k].file, k);
  return first;
}

// Page labels follow their pages: runs of consecutive pages of a labelled
// input keep their labels; blank pages and pages of unlabelled inputs are
// numbered by their place. Nothing is written when no input has labels.
void setPageLabels(QPDF& dest, std::vector<std::unique_ptr<Source>>& sources, const std::vector<PageStep>& program) {
  // Indexed by input. Inputs that were not opened stay empty, which is harmless because no step
  // names them.
  std::vector<std::optional<QPDFPageLabelDocumentHelper>> labels(sources.size());
  bool any = false;
  for (size_t i = 0; i < sources.size(); i++) {
    if (!sources[i]) continue;
    labels[i].emplace(sources[i]->q());
    any = any || labels[i]->hasPageLabels();
  }
  if (!any) return;
  std::vector<QOH> nums;
  bool counting = false;  // the last entry numbers pages by their place
  for (size_t k = 0; k < program.size();) {
    const PageStep& s = program[k];
    size_t end = k + 1;
    // The blank test comes first, since a blank step's `file` of -1 can't be an index.
    if (s.blank() || !labels[s.file]->hasPageLabels()) {
      // Advanced before the entry is written, so `k` is now the page's place counted from 1: a
      // blank page at index 2 gives key 2 and /St 3.
      k = end;
      // An entry in a number tree holds until the next one, so further plain pages in a row need
      // none.
      if (counting) continue;
      counting = true;
      QOH plain = QOH::newDictionary();
      plain.replaceKey("/S", QOH::newName("/D"));
      plain.replaceKey("/St", QOH::newInteger(static_cast<long long>(k)));
      nums.push_back(QOH::newInteger(static_cast<long long>(k) - 1));
      nums.push_back(plain);
      continue;
    }
    counting = false;
    // A run ends at another input, a blank page or a jump in page numbers: pages 4, 5, 6, 2 make a
    // run of three and a run of one.
    while (end < program.size() && program[end].file == s.file &&
           program[end].page == program[end - 1].page + 1)
      end++;
    // The range is counted from 0 with both ends included: pages 4 to 6 placed at index 2 pass 3,
    // 5 and 2. The entries are appended, and as `k` only grows, the keys stay in the ascending
    // order a number tree needs.
    labels[s.file]->getLabelsForPageRange(s.page - 1, program[end - 1].page - 1, static_cast<long long>(k), nums);
    k = end;
  }
  QOH tree = QOH::newDictionary();
  tree.replaceKey("/Nums", QOH::newArray(nums));
  dest.getRoot().replaceKey("/PageLabels", dest.makeIndirectObject(tree));
}

}  // namespace

Result<std::vector<PageStep>> readPageProgram(const std::string& text, size_t files) {
  // With exceptions off, malformed text yields a discarded value. Blank text is malformed too,
  // hence the separate test for it below.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return Error("the page program is empty: add a page");
    return Error("couldn't read the page program: it must be a JSON array of pages");
  }
  if (j.empty()) return Error("the page program is empty: add a page");
  std::vector<PageStep> steps;
  for (size_t k = 0; k < j.size(); k++) {
    auto step = readStep(j[k], k, files);
    if (!step) return step.error();
    steps.push_back(*step);
  }
  return steps;
}

Result<std::vector<PageStep>> alternateProgram(int fronts, int backs, bool backsReversed,
                                               const std::string& frontName, const std::string& backName) {
  if (std::abs(fronts - backs) > 1)
    return errorf("{} has {} page{} and {} has {}: a one-sided scan needs as many backs as fronts, or one fewer",
                  quote(frontName), fronts, fronts == 1 ? "" : "s", quote(backName), backs);
  std::vector<PageStep> program;
  // Fronts are input 0 and backs input 1. Three fronts and two reversed backs give front 1, back
  // 2, front 2, back 1, front 3; the side that runs out is skipped.
  for (int k = 0; k < std::max(fronts, backs); k++) {
    if (k < fronts) program.push_back({0, k + 1});
    if (k < backs) program.push_back({1, backsReversed ? backs - k : k + 1});
  }
  return program;
}

Result<std::vector<int>> pageCounts(const Ctx& ctx, std::vector<ProgramInput>& inputs) {
  std::vector<int> counts;
  auto st = pdfio::guarded(ctx, [&] {
    for (auto& in : inputs) {
      // The opened document stays in the input, so a later organisePDF on the same inputs takes it
      // over instead of opening the path again.
      if (!in.doc) in.doc = pdfio::openDoc(in.path, ctx, passwordFor(in));
      counts.push_back(static_cast<int>(in.doc->getAllPages().size()));
    }
  });
  if (!st) return st.error();
  return counts;
}

// Expects a checked program: `file` indexes `inputs` without a bounds test. Documents of the
// inputs used are moved out of `inputs`, so a caller can't count on them afterwards.
Status organisePDF(const Ctx& ctx, std::vector<ProgramInput>& inputs, const std::vector<PageStep>& program,
                   const std::string& out, bool titled, Organised* made) {
  // The guarded lambda returns no value, so a refusal leaves it through this variable, which is
  // looked at before `st`.
  std::optional<Error> refused;
  Status st = pdfio::guarded(ctx, [&] {
    // Inputs the program takes no page from are not opened.
    std::vector<std::unique_ptr<Source>> sources(inputs.size());
    for (const PageStep& s : program) {
      if (s.blank() || sources[s.file]) continue;
      auto& src = sources[s.file] = std::make_unique<Source>();
      src->open(inputs[s.file].path, passwordFor(inputs[s.file]), ctx, std::move(inputs[s.file].doc));
    }
    // All page numbers are checked before the first copy, so the indices passed to copyPage below
    // are within range.
    for (size_t k = 0; k < program.size(); k++) {
      const PageStep& s = program[k];
      if (s.blank()) continue;
      auto count = static_cast<int64_t>(sources[s.file]->pages.size());
      if (s.page > count) {
        refused = errorf("item {} of the page program names page {} of {}, which has {} page{}", k + 1, s.page,
                         quote(inputs[s.file].name), count, count == 1 ? "" : "s");
        return;
      }
    }
    // Declared after `sources`, so it is destroyed first: it holds pointers to them, and stream
    // data is still read from them in the write.
    Builder b(ctx);
    Organised info;
    // Goes by input number, as the builder keeps the first protected source it is given. If inputs
    // 1 and 3 are protected and used, `protectedLike` is 1 and `protectedOthers` is 1.
    for (size_t i = 0; i < sources.size(); i++) {
      if (!sources[i] || !b.protectLike(*sources[i])) continue;
      if (info.protectedLike < 0) info.protectedLike = static_cast<int>(i);
      else info.protectedOthers++;
    }
    // Each page is copied once; the later places of a page get duplicates,
    // made once the first copy's forms and links are right.
    std::vector<QOH> placed(program.size());
    std::vector<size_t> repeats;
    std::map<QPDFObjGen, size_t> firstPlace;
    for (size_t k = 0; k < program.size(); k++) {
      const PageStep& s = program[k];
      if (s.blank()) {
        placed[k] = b.blankPage(s.width, s.height);
        continue;
      }
      QOH copy = b.copyPage(*sources[s.file], static_cast<int>(s.page - 1));
      // copyPage hands back the existing copy for a page it has seen, so a known object number
      // marks a repeat. Its slot in `placed` stays unset until the duplicates are made.
      if (firstPlace.emplace(copy.getObjGen(), k).second) placed[k] = copy;
      else repeats.push_back(k);
    }
    // Runs after all copying because a link whose target page is not yet in the builder's map
    // would be dropped.
    for (auto& src : sources)
      if (src) b.fixCopies(*src);
    for (size_t k : repeats) {
      const PageStep& s = program[k];
      placed[k] = b.duplicate(b.copyOf(*sources[s.file], static_cast<int>(s.page - 1)));
    }
    for (size_t k = 0; k < program.size(); k++) {
      const PageStep& s = program[k];
      // Turning waits until the duplicates exist, as a duplicate takes over the /Rotate of the
      // copy it is made from. For a page placed with turn 90 and again with 0, turning earlier
      // would rotate both.
      if (s.turn) {
        QOH r = placed[k].getKey("/Rotate");
        placed[k].replaceKey("/Rotate", QOH::newInteger(rotationAfter(r.isInteger() ? r.getIntValue() : 0, s.turn)));
      }
      b.placePage(placed[k]);
    }

    // The first input's bookmarks stay at the top; another input's go under
    // a bookmark titled after it (every input's, for `titled`).
    auto first = firstOfEach(program);
    std::vector<Builder::Item> top;
    // "First" here means the lowest input number used, even if the program starts with another
    // input. With a single input `titled` has no effect, and an all-blank program leaves `top`
    // empty, so no outline is written.
    for (auto& [file, k] : first) {
      auto items = b.outlineOf(*sources[file]);
      if (first.size() == 1 || (!titled && file == first.begin()->first)) {
        for (auto& it : items) top.push_back(std::move(it));
        continue;
      }
      // Added even when the input has no bookmarks of its own. It leads to the earliest place of a
      // page from that input; the nulls after /XYZ leave the viewer's position and zoom as they
      // are.
      Builder::Item item;
      item.title = QOH::newUnicodeString(inputs[file].title);
      item.dest = QOH::newArray({placed[k], QOH::newName("/XYZ"), QOH::newNull(), QOH::newNull(), QOH::newNull()});
      item.kids = std::move(items);
      top.push_back(std::move(item));
    }
    b.setOutline(top);
    for (auto& src : sources)
      if (src) b.keepNamedDests(*src);
    // Called once, after the names of all sources are gathered, because it writes the whole tree
    // in one go.
    b.setNamedDests();
    setPageLabels(b.doc(), sources, program);
    b.write(out, pdfio::Write::packed);
    info.pages = static_cast<int>(program.size());
    // Filled in after the write, so a failure on the way leaves the caller's counts untouched; a
    // refusal sets just the flag.
    if (made) *made = info;
  });
  if (refused) {
    if (made) made->refused = true;
    return *refused;
  }
  return st;
}

}  // namespace pv
