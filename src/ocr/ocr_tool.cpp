// Make Searchable: every PDF through intake, its pages without text read in
// parallel and given an invisible text layer; the languages list and the
// reading of one picture for the page's PDF to Text.
#include "ocr/ocr_tool.h"

#include <algorithm>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "files/upload.h"
#include "ocr/engine.h"
#include "pdf/check.h"
#include "pdf/pdf_tools.h"
#include "platform/files.h"
#include "platform/languages.h"
#include "tool/api.h"

namespace pv {

namespace {

// One limit for the pictures here: a drawing's header check and its decoding, the options given to
// searchablePDF, and the picture posted to /api/ocr/text. 10,000 by 20,000 pixels is exactly at
// it.
constexpr double kMaxPixels = 200'000'000;
// 268,435,456 bytes; handleText holds the data of all form parts together to it.
constexpr size_t kMaxPicture = 256u << 20;  // a rendered page sent for reading

std::string plural(int n, const char* one, const char* many) { return fmt::format("{} {}", n, n == 1 ? one : many); }

// The page draws pages the file can't give to read, and sends each as a
// part of this field named "<file>-<page>.png" (or .jpg): the file's index
// in the form from 0, the page's number from 1.
constexpr const char* kDrawn = "drawn";

struct OcrOptions {
  std::string languages;
  bool upright = false;
  // As long as ToolInputs::paths, since a file without drawings gets an empty map; the map's key
  // is the page number from 1.
  std::vector<std::map<int, Drawing>> drawn;  // per file, by page
};

// "<file>-<page>" of a drawing's name, or nothing.
std::optional<std::pair<size_t, int>> drawnPage(const std::string& name) {
  std::string ext = toLower(extOf(name));
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") return std::nullopt;
  std::string stem = name.substr(0, name.size() - ext.size());
  size_t dash = stem.find('-');
  auto number = [](const std::string& t) -> std::optional<int> {
    // Nine digits at most keep std::stoi within int, so it can't throw; the digit test also
    // refuses signs and spaces, which stoi would take. "007" is 7.
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoi(t);
  };
  // Must come before the cuts below: npos + 1 wraps to 0, so "12.png" would give 12 both as the
  // file and as the page.
  if (dash == std::string::npos) return std::nullopt;
  auto file = number(stem.substr(0, dash)), page = number(stem.substr(dash + 1));
  if (!file || !page) return std::nullopt;
  // Page 0 gets through here; readDrawings refuses it with a message of its own.
  return std::pair<size_t, int>{static_cast<size_t>(*file), *page};
}

// Each drawing checked from its name and header before any reading starts;
// it is decoded when its page's turn comes.
Result<std::vector<std::map<int, Drawing>>> readDrawings(const ToolInputs& in) {
  std::vector<std::map<int, Drawing>> drawn(in.paths.size());
  auto it = in.attached.find(kDrawn);
  if (it == in.attached.end()) return drawn;
  for (const StagedFile& f : it->second) {
    std::string what = fmt::format("the drawing {}", quote(f.name));
    auto at = drawnPage(f.name);
    if (!at) return errorf("{} isn't named as a page: \"<file>-<page>.png\"", what);
    auto [file, page] = *at;
    // Tested before the first use of drawn[file], which checks no bounds: with two files sent, 0
    // and 1 pass and 2 is refused.
    if (file >= in.paths.size())
      return errorf("{} is of file {}, but {} sent (counted from 0)", what, file,
                    plural(static_cast<int>(in.paths.size()), "file was", "files were"));
    if (page < 1) return errorf("{} is of page {}, but pages count from 1", what, page);
    // Compared as numbers, so "0-1.png" and "0-01.jpg" collide as page 1 of file 0.
    if (drawn[file].count(page))
      return errorf("{} is a second drawing of page {} of {}", what, page, quote(in.names[file]));
    auto head = readHead(f.path, 1 << 20);
    if (!head) return head.error();
    if (auto st = ocr::checkPictureHeader(*head, what, kMaxPixels); !st) {
      // A JPEG may keep its size past a long header: only a whole file fails.
      auto size = fileSize(f.path);
      // The error stands when the head was the whole file or the size is unknown. A longer file,
      // say 3 MiB, goes on: decodeGrey applies the same pixel limit to all of its bytes later.
      if (!size || *size <= static_cast<int64_t>(head->size())) return st.error();
    }
    std::string path = f.path;
    // Holds its own copies of the path and the label, as it runs after this loop is over. The file
    // must still be at that path then; each call reads it anew.
    drawn[file][page] = Drawing{f.name, [path, what]() -> Result<Picture> {
                                  auto bytes = readFile(path);
                                  if (!bytes) return bytes.error();
                                  return ocr::decodeGrey(*bytes, what, kMaxPixels);
                                }};
  }
  return drawn;
}

// Languages come first, so a bad list is refused before any drawing is opened.
Result<OcrOptions> readOcr(const OptionValues& v, ToolInputs& in) {
  auto langs = ocr::checkLanguages(v.text("languages"));
  if (!langs) return langs.error();
  auto drawn = readDrawings(in);
  if (!drawn) return drawn.error();
  return OcrOptions{*langs, v.flag("upright"), std::move(*drawn)};
}

// Each file is read by `work`, which writes s<i>.pdf to the work directory and fills counts[i].
// Only when eachPDF is through are the results named, the counts summed and the remarks put in
// order, so a failure returns no partial result.
Result<Made> runOcr(const Ctx& ctx, const OcrOptions& o, ToolInputs& in, const Progress& progress) {
  auto workOf = [&](size_t i) { return joinPath(in.workDir, fmt::format("s{}.pdf", i)); };
  std::vector<SearchableCount> counts(in.paths.size());
  ocr::Readers readers(o.languages, o.upright);
  SearchableOptions so{ocr::readingWorkers(), o.upright, kMaxPixels, {}};
  PictureReader reader = [&](const Ctx& c, int, const Picture& p) { return readers.read(c, p); };
  // Pages read of pages to read, over every file so far.
  int before = 0, beforeTotal = 0;
  PDFWork work = [&](const Ctx& c, size_t i, PdfDoc doc) -> Status {
    counts[i] = SearchableCount{};
    // `so` is shared by all files and its drawings are replaced for each, so files must be worked
    // one at a time. They are copied, not moved, which leaves them in place should the file be
    // worked again.
    so.drawn = i < o.drawn.size() ? o.drawn[i] : std::map<int, Drawing>{};
    int mine = 0;
    // After a first file with 3 of 3 pages read, a second one at 2 of 5 is reported as 5 of 8. The
    // total grows as files are opened.
    auto pages = [&](int done, int total) {
      mine = total;
      progress(before + done, beforeTotal + total);
    };
    if (auto st = searchablePDF(c, in.paths[i], in.password(i), workOf(i), std::move(doc), so, reader, pages,
                                &counts[i]);
        !st)
      return Error::wrap(fmt::format("couldn't make {} searchable: {}", quote(in.names[i]), st.error().text()),
                         st.error());
    before += counts[i].read;
    beforeTotal += mine;
    return ok;
  };
  // The first callback undoes what work on file 0 left behind: its output and the running totals
  // (counts[0] is reset by `work` itself). The empty one is there because progress is reported
  // page by page from inside `work`.
  auto notes = eachPDF(ctx, in, work, [&] {
    removeFile(workOf(0));
    before = beforeTotal = 0;
  }, [](int, int) {});
  if (!notes) return notes.error();
  Made m;
  SearchableCount all;
  for (size_t i = 0; i < in.paths.size(); i++) {
    m.files.push_back({workOf(i), baseName(in.names[i]) + " - searchable.pdf"});
    // A pointer into in.passwords, not a copy: that vector must stay alive and unchanged for as
    // long as the result is used.
    if (i < in.passwords.size() && !in.passwords[i].empty()) m.files.back().opensWith = &in.passwords[i];
    const SearchableCount& c = counts[i];
    all.read += c.read, all.hadText += c.hadText, all.noPicture += c.noPicture, all.turned += c.turned;
    for (const auto& r : c.remarks)
      all.remarks.push_back(in.paths.size() == 1 ? r : fmt::format("{}: {}", quote(in.names[i]), r));
  }
  // The intake's notes go in first because readNote adds around them: pages that already had text
  // before them, the rest behind. Signature remarks are added last, in a loop of their own.
  m.remarks = *notes;
  m.note = readNote(all, m.remarks);
  for (size_t i = 0; i < in.paths.size(); i++)
    if (counts[i].signedDoc)
      m.remarks.push_back(fmt::format("{} was signed: its signature no longer holds", quote(in.names[i])));
  return m;
}

Result<Reply> handleLanguages() {
  nlohmann::json langs = nlohmann::json::array();
  for (const auto& l : ocr::installedLanguages()) langs.push_back({{"code", l.code}, {"name", l.name}});
  // The page offers to show the folder: it is there to be shown, even before a language was added.
  std::string folder = platform::userLanguageFolder();
  (void)makeDirs(folder);
  nlohmann::json j = {{"languages", langs},
                      {"folder", folder},
                      {"orientation", ocr::orientationInstalled()}};
  return JsonText{j.dump()};
}

// The picture and the languages, read from the form into memory.
Result<Reply> handleText(Call& c, std::chrono::milliseconds limit) {
  if (!c.body) return Error("send the picture to read as the form field \"image\"");
  // The extra 1 MiB leaves room for the boundaries, part headers and other fields around a picture
  // of the full size.
  if (auto st = declaredBodyWithin(c, static_cast<int64_t>(kMaxPicture) + (1 << 20)); !st) return st.error();
  std::string image, languages, field;
  bool inImage = false;
  std::optional<Error> failure;
  size_t seen = 0;
  bool read = (*c.body)(
      [&](const httplib::MultipartFormData& part) {
        // The data callback below gets bytes without their part, and may be called many times for
        // one part, so the current field is remembered here.
        field = part.name;
        inImage = part.name == "image";
        // A second "image" part replaces the first instead of being joined to it.
        if (inImage) image.clear();
        return true;
      },
      [&](const char* data, size_t n) {
        seen += n;
        // Counted before anything is appended, so the image never grows past the limit. Data of
        // other fields counts too, though it is dropped.
        if (seen > kMaxPicture) {
          failure = Error::sizeLimit(static_cast<int64_t>(kMaxPicture));
          return false;
        }
        if (inImage) image.append(data, n);
        else if (field == "languages" && languages.size() < 1000) languages.append(data, n);
        return true;
      });
  // Looked at before `read`: stopping at the size limit also ends the read, and would otherwise be
  // reported as malformed form data.
  if (failure) return *failure;
  if (!read) return Error("multipart: malformed form data");
  if (image.empty()) return Error("send the picture to read as the form field \"image\"");
  auto langs = ocr::checkLanguages(languages);
  if (!langs) return langs.error();
  // The limit starts here, after the upload, so a slow upload takes nothing from the reading time.
  auto ctx = Context::withTimeout(requestCtx(), limit);
  auto text = ocr::readPictureText(ctx, image, *langs, kMaxPixels);
  if (!text) return text.error();
  return JsonObject{{"text", *text}};
}

// The pages of each file the page is to draw: the same form as Make
// Searchable's, through the same intake.
Result<Reply> handlePlan(Call& c, std::chrono::milliseconds limit) {
  Upload up;
  ToolInputs in;
  if (auto st = readToolForm(c, ocrTool(), up, in); !st) return st.error();
  auto ctx = Context::withTimeout(requestCtx(), limit);
  std::vector<std::vector<int>> pages(in.paths.size());
  PDFWork work = [&](const Ctx& c, size_t i, PdfDoc doc) -> Status {
    auto wanted = pagesToDraw(c, in.paths[i], in.password(i), std::move(doc));
    if (!wanted) return Error::wrap(fmt::format("couldn't read {}: {}", quote(in.names[i]), wanted.error().text()),
                                    wanted.error());
    pages[i] = std::move(*wanted);
    return ok;
  };
  auto notes = eachPDF(ctx, in, work, [&] { pages[0].clear(); }, [](int, int) {});
  if (!notes) return notes.error();
  // Lists stand in the order of the files, with an empty one where nothing is to be drawn:
  // [[2,5],[]] for two files.
  return JsonText{nlohmann::json{{"pages", pages}}.dump()};
}

}  // namespace

// Returns the count of pages read, even "0 pages read"; the other counts become remarks only when
// above zero. The caller's own remarks stay, behind the one on pages that already had text.
std::string readNote(const SearchableCount& c, std::vector<std::string>& remarks) {
  std::string note = plural(c.read, "page read", "pages read");
  if (c.hadText) remarks.insert(remarks.begin(), plural(c.hadText, "page already had text", "pages already had text"));
  if (c.noPicture)
    remarks.push_back(plural(c.noPicture, "page has no text or picture to read", "pages have no text or picture to read"));
  if (c.turned) remarks.push_back(plural(c.turned, "page turned upright", "pages turned upright"));
  for (const auto& r : c.remarks) remarks.push_back(r);
  return note;
}

// Runs the same pass as the tool on one file, without turning pages, a password, drawings or an
// already opened document. `readers` is held by reference in `reader`, so both live until
// searchablePDF returns.
Status makeSearchable(const Ctx& ctx, const std::string& in, const std::string& out, const std::string& languages,
                      const Progress& progress, SearchableCount* count) {
  ocr::Readers readers(languages, false);
  SearchableOptions so{ocr::readingWorkers(), false, kMaxPixels, {}};
  PictureReader reader = [&](const Ctx& c, int, const Picture& p) { return readers.read(c, p); };
  return searchablePDF(ctx, in, "", out, nullptr, so, reader, progress, count);
}

const Tool& ocrTool() {
  static const Tool t = [] {
    Tool t = makeTool<OcrOptions>("ocr", pdfPassesCheck, Flush::later, readOcr, runOcr);
    // The same name readDrawings looks up in ToolInputs::attached.
    t.fileFields = {kDrawn};
    return t;
  }();
  return t;
}

// The handlers outlive this call, so each keeps its own copy of the limit.
std::vector<Route> ocrRoutes(std::chrono::milliseconds limit) {
  return {{"/api/ocr/languages", [](Call&) { return handleLanguages(); }},
          {"/api/ocr/text", [limit](Call& c) { return handleText(c, limit); }},
          {"/api/ocr/plan", [limit](Call& c) { return handlePlan(c, limit); }}};
}

}  // namespace pv
