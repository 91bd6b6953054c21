// Make Searchable: every PDF through intake, its pages without text read in
// parallel and given an invisible text layer; the languages list and the
// reading of one picture for the page's PDF to Text.
#include "ocr/ocr_tool.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "files/upload.h"
#include "ocr/engine.h"
#include "pdf/check.h"
#include "pdf/pdf_tools.h"
#include "platform/files.h"
#include "platform/languages.h"

namespace pv {

namespace {

constexpr double kMaxPixels = 200'000'000;
constexpr size_t kMaxPicture = 256u << 20;  // a rendered page sent for reading

std::string plural(int n, const char* one, const char* many) { return fmt::format("{} {}", n, n == 1 ? one : many); }

struct OcrOptions {
  std::string languages;
  bool upright = false;
};

Result<OcrOptions> readOcr(const OptionValues& v, ToolInputs&) {
  auto langs = ocr::checkLanguages(v.text("languages"));
  if (!langs) return langs.error();
  return OcrOptions{*langs, v.flag("upright")};
}

Result<Made> runOcr(const Ctx& ctx, const OcrOptions& o, ToolInputs& in, const Progress& progress) {
  auto workOf = [&](size_t i) { return joinPath(in.workDir, fmt::format("s{}.pdf", i)); };
  std::vector<SearchableCount> counts(in.paths.size());
  ocr::Readers readers(o.languages, o.upright);
  SearchableOptions so{ocr::readingWorkers(), o.upright, kMaxPixels};
  PictureReader reader = [&](const Ctx& c, int, const Picture& p) { return readers.read(c, p); };
  // Pages read of pages to read, over every file so far.
  int before = 0, beforeTotal = 0;
  PDFWork work = [&](const Ctx& c, size_t i, PdfDoc doc) -> Status {
    counts[i] = SearchableCount{};
    int mine = 0;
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
  auto notes = eachPDF(ctx, in, work, [&] {
    removeFile(workOf(0));
    before = beforeTotal = 0;
  }, [](int, int) {});
  if (!notes) return notes.error();
  Made m;
  SearchableCount all;
  for (size_t i = 0; i < in.paths.size(); i++) {
    m.files.push_back({workOf(i), baseName(in.names[i]) + " - searchable.pdf"});
    if (i < in.passwords.size() && !in.passwords[i].empty()) m.files.back().opensWith = &in.passwords[i];
    const SearchableCount& c = counts[i];
    all.read += c.read, all.hadText += c.hadText, all.noPicture += c.noPicture, all.turned += c.turned;
    for (const auto& r : c.remarks)
      all.remarks.push_back(in.paths.size() == 1 ? r : fmt::format("{}: {}", quote(in.names[i]), r));
  }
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
  if (auto st = declaredBodyWithin(c, static_cast<int64_t>(kMaxPicture) + (1 << 20)); !st) return st.error();
  std::string image, languages, field;
  bool inImage = false;
  std::optional<Error> failure;
  size_t seen = 0;
  bool read = (*c.body)(
      [&](const httplib::MultipartFormData& part) {
        field = part.name;
        inImage = part.name == "image";
        if (inImage) image.clear();
        return true;
      },
      [&](const char* data, size_t n) {
        seen += n;
        if (seen > kMaxPicture) {
          failure = Error::sizeLimit(static_cast<int64_t>(kMaxPicture));
          return false;
        }
        if (inImage) image.append(data, n);
        else if (field == "languages" && languages.size() < 1000) languages.append(data, n);
        return true;
      });
  if (failure) return *failure;
  if (!read) return Error("multipart: malformed form data");
  if (image.empty()) return Error("send the picture to read as the form field \"image\"");
  auto langs = ocr::checkLanguages(languages);
  if (!langs) return langs.error();
  auto ctx = Context::withTimeout(requestCtx(), limit);
  auto text = ocr::readPictureText(ctx, image, *langs, kMaxPixels);
  if (!text) return text.error();
  return JsonObject{{"text", *text}};
}

}  // namespace

std::string readNote(const SearchableCount& c, std::vector<std::string>& remarks) {
  std::string note = plural(c.read, "page read", "pages read");
  if (c.hadText) remarks.insert(remarks.begin(), plural(c.hadText, "page already had text", "pages already had text"));
  if (c.noPicture)
    remarks.push_back(plural(c.noPicture, "page has no text or picture to read", "pages have no text or picture to read"));
  if (c.turned) remarks.push_back(plural(c.turned, "page turned upright", "pages turned upright"));
  for (const auto& r : c.remarks) remarks.push_back(r);
  return note;
}

Status makeSearchable(const Ctx& ctx, const std::string& in, const std::string& out, const std::string& languages,
                      const Progress& progress, SearchableCount* count) {
  ocr::Readers readers(languages, false);
  SearchableOptions so{ocr::readingWorkers(), false, kMaxPixels};
  PictureReader reader = [&](const Ctx& c, int, const Picture& p) { return readers.read(c, p); };
  return searchablePDF(ctx, in, "", out, nullptr, so, reader, progress, count);
}

const Tool& ocrTool() {
  static const Tool t = makeTool<OcrOptions>("ocr", pdfPassesCheck, Flush::later, readOcr, runOcr);
  return t;
}

std::vector<Route> ocrRoutes(std::chrono::milliseconds limit) {
  return {{"/api/ocr/languages", [](Call&) { return handleLanguages(); }},
          {"/api/ocr/text", [limit](Call& c) { return handleText(c, limit); }}};
}

}  // namespace pv
