// Tesseract behind a small face: language data served from several folders
// through its file-reader hook, engines shared by every request and kept
// loaded, cancellation through its monitor, words with their boxes in
// reading order.
#include "ocr/engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "core/text.h"
#include "platform/files.h"
#include "platform/languages.h"

namespace pv::ocr {

namespace {

// Turns PNG or JPEG bytes into a grey picture and a picture into words with boxes, and lists or
// checks the languages available for that. Readers::read borrows engines through Lent, which takes
// them from the shared Engines pool and gives them back when it goes out of scope. The pool loads
// a new engine when no idle one has the same language string. checkLanguages and the engines' file
// hook readData both find language files through dataFile, so a language is checked and loaded by
// the same search. The pool's busy count and idle list are shared between threads under its mutex.
constexpr const char* kSuffix = ".traineddata";

// A code as a file name may carry it: nothing that leaves the folder.
bool plainCode(const std::string& code) {
  if (code.empty() || code.size() > 40) return false;
  // The explicit ASCII ranges don't depend on the locale. Dots and slashes are refused, so
  // "../eng" can't be joined to a folder.
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The file for `code` in the first folder that has it, or empty text.
std::string dataFile(const std::string& code) {
  if (!plainCode(code)) return {};
  for (const auto& folder : platform::languageFolders()) {
    std::string path = joinPath(folder, code + kSuffix);
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder count as "not here", so the
    // search goes on to the next one instead of throwing.
    if (std::filesystem::is_regular_file(fsPath(path), ec)) return path;
  }
  return {};
}

// Tesseract asks for "<datapath>/<code>.traineddata": the name is looked up
// in every folder, so that "eng+deu" may combine folders.
bool readData(const char* filename, std::vector<char>* data) {
  std::string name = filename ? filename : "";
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // The length test refuses a bare ".traineddata", which would leave an empty code.
  // "eng.traineddata" has 15 characters, 12 of them the suffix, which leaves "eng".
  if (name.size() <= std::string(kSuffix).size() || !name.ends_with(kSuffix)) return false;
  std::string path = dataFile(name.substr(0, name.size() - std::string(kSuffix).size()));
  if (path.empty()) return false;
  std::ifstream f(fsPath(path), std::ios::binary);
  if (!f) return false;
  data->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // An empty file is reported as a failed read, so the engine's loading fails rather than going on
  // with no data.
  return !data->empty();
}

// Built once, on the first call. A code that isn't in the table still works as a language;
// installedLanguages then shows the code itself as its name.
const std::map<std::string, std::string>& knownNames() {
  static const std::map<std::string, std::string> names = {
      {"afr", "Afrikaans"}, {"ara", "Arabic"},     {"bul", "Bulgarian"}, {"cat", "Catalan"},
      {"ces", "Czech"},     {"chi_sim", "Chinese (Simplified)"},        {"chi_tra", "Chinese (Traditional)"},
      {"dan", "Danish"},    {"deu", "German"},     {"ell", "Greek"},     {"eng", "English"},
      {"est", "Estonian"},  {"fin", "Finnish"},    {"fra", "French"},    {"heb", "Hebrew"},
      {"hin", "Hindi"},     {"hrv", "Croatian"},   {"hun", "Hungarian"}, {"ind", "Indonesian"},
      {"isl", "Icelandic"}, {"ita", "Italian"},    {"jpn", "Japanese"},  {"kor", "Korean"},
      {"lat", "Latin"},     {"lav", "Latvian"},    {"lit", "Lithuanian"}, {"nld", "Dutch"},
      {"nor", "Norwegian"}, {"pol", "Polish"},     {"por", "Portuguese"}, {"ron", "Romanian"},
      {"rus", "Russian"},   {"slk", "Slovak"},     {"slv", "Slovenian"}, {"spa", "Spanish"},
      {"srp", "Serbian"},   {"swe", "Swedish"},    {"tha", "Thai"},      {"tur", "Turkish"},
      {"ukr", "Ukrainian"}, {"vie", "Vietnamese"}, {"cym", "Welsh"},     {"gle", "Irish"}};
  return names;
}

std::string folderForUser() {
  std::string f = platform::userLanguageFolder();
  return f.empty() ? std::string("the languages folder") : quote(f);
}

// Tesseract calls this during Recognize with the pointer stored in cancel_this, and true stops the
// reading. The word count it also passes isn't needed.
bool cancelled(void* ctx, int) { return static_cast<const Context*>(ctx)->done(); }

// The first language folder that exists, as Tesseract's data path: the
// reader hook serves every file, but Tesseract wants a path to start from.
std::string dataPath() {
  auto folders = platform::languageFolders();
  for (const auto& f : folders) {
    std::error_code ec;
    if (std::filesystem::is_directory(fsPath(f), ec)) return f;
  }
  // A path that doesn't exist will do here, since readData drops the folder part of the name and
  // searches the language folders itself.
  return folders.empty() ? std::string(".") : folders.back();
}

// Returns the picture after `turn` quarter turns clockwise (0 to 3) and sets w and h to the new
// size; an odd turn swaps them. A picture 3 wide and 2 high with turn 1 becomes 2 wide and 3 high,
// and its top left pixel (0, 0) lands at a = 1, b = 0, the top right.
std::vector<uint8_t> turned(const Picture& p, int turn, int& w, int& h) {
  w = turn % 2 ? p.height : p.width;
  h = turn % 2 ? p.width : p.height;
  std::vector<uint8_t> out(p.grey.size());
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++) {
      int a = x, b = y;  // where (x, y) lands after `turn` quarter turns clockwise
      if (turn == 1) a = p.height - 1 - y, b = x;
      if (turn == 2) a = p.width - 1 - x, b = p.height - 1 - y;
      if (turn == 3) a = y, b = p.width - 1 - x;
      out[static_cast<size_t>(b) * w + a] = p.grey[static_cast<size_t>(y) * p.width + x];
    }
  return out;
}

// Must run while the engine still holds its result, so before Lent's destructor clears it. Both
// the iterator and each text belong to the caller, hence the unique_ptrs.
std::vector<PictureWord> wordsOf(tesseract::TessBaseAPI& api) {
  std::vector<PictureWord> words;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return words;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text) continue;
    std::string t = text.get();
    // In a do-while, continue jumps to the condition, so a skipped word still moves the iterator
    // on.
    if (t.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    int l, top, r, b;
    if (!it->BoundingBox(tesseract::RIL_WORD, &l, &top, &r, &b)) continue;
    words.push_back({t, double(l), double(top), double(r), double(b),
                     it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD)});
  } while (it->Next(tesseract::RIL_WORD));
  // The last word closes its line whatever the iterator said, so code that collects words up to
  // lineEnd gets the final line too.
  if (!words.empty()) words.back().lineEnd = true;
  return words;
}

}  // namespace

std::vector<Language> installedLanguages() {
  std::map<std::string, Language> found;
  for (const auto& folder : platform::languageFolders()) {
    std::error_code ec;
    // With ec, a folder that can't be opened gives an empty range and is passed over.
    for (const auto& e : std::filesystem::directory_iterator(fsPath(folder), ec)) {
      std::string name = pathText(e.path().filename());
      if (!name.ends_with(kSuffix)) continue;
      std::string code = name.substr(0, name.size() - std::string(kSuffix).size());
      // The first folder that has a code wins, in the same folder order dataFile uses, and a
      // language present in two folders is listed once.
      if (!plainCode(code) || code == "osd" || found.count(code)) continue;
      auto known = knownNames().find(code);
      found[code] = {code, known == knownNames().end() ? code : known->second};
    }
  }
  std::vector<Language> out;
  for (auto& [code, lang] : found) out.push_back(lang);
  std::sort(out.begin(), out.end(), [](const Language& a, const Language& b) {
    // When exactly one of the two is "eng", it goes first; otherwise the names decide. Comparing
    // "eng" with itself gives false, as std::sort requires.
    if ((a.code == "eng") != (b.code == "eng")) return a.code == "eng";
    return a.name < b.name;
  });
  return out;
}

bool orientationInstalled() { return !dataFile("osd").empty(); }

// Returns the field in a tidy form: spaces and tabs gone, repeated codes dropped, order kept. "eng
// + deu+eng" becomes "eng+deu". An empty field becomes "eng", which must still be installed to
// pass.
Result<std::string> checkLanguages(const std::string& field) {
  std::string wanted;
  for (char c : field)
    if (c != ' ' && c != '\t') wanted += c;
  if (wanted.empty()) wanted = "eng";
  std::vector<std::string> seen;
  size_t at = 0;
  for (;;) {
    size_t plus = wanted.find('+', at);
    // A stray plus gives an empty code and so an error: in "eng+" the second round starts at the
    // end of the text, where substr returns "".
    std::string code = wanted.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
    if (code.empty() || !plainCode(code) || code == "osd") return errorf("{} is no language", quote(code));
    if (dataFile(code).empty())
      return errorf("the language {} isn't installed: add {}{} to {}", quote(code), code, kSuffix, folderForUser());
    if (std::find(seen.begin(), seen.end(), code) == seen.end()) seen.push_back(code);
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  std::string out;
  for (const auto& c : seen) out += (out.empty() ? "" : "+") + c;
  return out;
}

int readingWorkers() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown. 0 gives 1 worker, 8 gives 8 and
  // 64 gives 16.
  return static_cast<int>(std::clamp(n == 0 ? 1u : n, 1u, 16u));
}

namespace {

// An engine with `languages` loaded ("osd" for the orientation model).
struct Engine {
  tesseract::TessBaseAPI api;
  std::string languages;
  // Set by giveBack; dropStale measures the idle time from it.
  std::chrono::steady_clock::time_point used;
};

// Loading a language takes about a second and tens of megabytes, and each
// engine keeps a core busy: engines are lent out, at most one per core at
// once in the whole program, and kept for a while when given back.
class Engines {
 public:
  static Engines& shared() {
    static Engines* engines = new Engines;  // never destroyed: no engine is torn down at exit
    return *engines;
  }

  // Waits for a place, then hands out an idle engine or loads one. Each success must be matched by
  // one giveBack, or the place stays taken; Lent sees to that.
  Result<std::unique_ptr<Engine>> take(const Ctx& ctx, const std::string& languages) {
    std::unique_ptr<Engine> e;
    std::vector<std::unique_ptr<Engine>> stale;
    {
      std::unique_lock lock(m_);
      while (busy_ >= readingWorkers()) {
        if (auto st = ctx->err(); !st) return st.error();
        // The wait is cut into 100 ms steps because nothing here signals free_ when ctx ends; the
        // loop has to look at ctx itself.
        free_.wait_for(lock, std::chrono::milliseconds(100));
      }
      // The place is claimed before the lock is released, so the slow loading below runs without
      // blocking other threads and still counts towards the limit.
      busy_++;
      stale = dropStale();
      // The language strings must match exactly: an engine loaded with "eng+deu" isn't reused for
      // "deu+eng".
      auto it = std::find_if(idle_.begin(), idle_.end(), [&](const auto& i) { return i->languages == languages; });
      if (it != idle_.end()) {
        e = std::move(*it);
        idle_.erase(it);
        return e;
      }
    }
    e = std::make_unique<Engine>();
    e->languages = languages;
    bool osd = languages == "osd";
    // A data size of 0 tells Tesseract that the first argument is a path, not model data in
    // memory. The files themselves then come through readData.
    if (e->api.Init(dataPath().c_str(), 0, languages.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, nullptr, nullptr,
                    false, readData) != 0) {
      // No engine goes back, but the place claimed above must be freed, or each failed load would
      // lower the limit for good.
      giveBack(nullptr);
      if (osd) return Error("couldn't load the orientation model");
      return errorf("couldn't load the language data {}", quote(languages));
    }
    // Set once per engine. It stays right on reuse because engines are matched by language string,
    // and "osd" is one of its own.
    e->api.SetPageSegMode(osd ? tesseract::PSM_OSD_ONLY : tesseract::PSM_AUTO);
    return e;
  }

  // Frees the engine's place; the engine, if any, waits for its next use.
  void giveBack(std::unique_ptr<Engine> e) {
    std::vector<std::unique_ptr<Engine>> gone;
    {
      std::lock_guard lock(m_);
      busy_--;
      if (e) {
        e->used = std::chrono::steady_clock::now();
        idle_.push_back(std::move(e));
      }
      gone = dropStale();
      // Engines for different languages can pile up: with 4 workers, 4 idle engines and a fifth
      // returned, the front one, unused the longest, is dropped.
      while (idle_.size() > static_cast<size_t>(readingWorkers())) {
        gone.push_back(std::move(idle_.front()));
        idle_.erase(idle_.begin());
      }
    }
    // One place was freed, so waking one waiter is enough.
    free_.notify_one();
  }

 private:
  // Engines unused for a while, taken out to be freed outside the lock.
  std::vector<std::unique_ptr<Engine>> dropStale() {
    std::vector<std::unique_ptr<Engine>> gone;
    auto now = std::chrono::steady_clock::now();
    for (auto it = idle_.begin(); it != idle_.end();)
      if (now - (*it)->used > kKept) {
        gone.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    return gone;
  }

  // Checked only when an engine is taken or given back. There is no timer, so idle engines stay
  // loaded while nothing is read.
  static constexpr auto kKept = std::chrono::minutes(2);
  std::mutex m_;
  std::condition_variable free_;
  // Places in use, by engines on loan and by those still loading.
  int busy_ = 0;
  std::vector<std::unique_ptr<Engine>> idle_;  // oldest first
};

// An engine on loan for one picture.
class Lent {
 public:
  static Result<Lent> take(const Ctx& ctx, const std::string& languages) {
    auto e = Engines::shared().take(ctx, languages);
    if (!e) return e.error();
    return Lent(std::move(*e));
  }
  Lent(Lent&&) = default;
  ~Lent() {
    // A moved-from Lent holds null and gives nothing back, so each loan is returned once. Clear
    // drops the picture and its results but keeps the languages loaded.
    if (e_) {
      e_->api.Clear();
      Engines::shared().giveBack(std::move(e_));
    }
  }
  tesseract::TessBaseAPI& api() { return e_->api; }

 private:
  explicit Lent(std::unique_ptr<Engine> e) : e_(std::move(e)) {}
  std::unique_ptr<Engine> e_;
};

}  // namespace

Readers::Readers(std::string languages, bool upright) : languages_(std::move(languages)), upright_(upright) {
  static std::once_flag once;
  // Many threads may build Readers; the first one runs this and the others wait until it is done,
  // so the settings are in place before any of them can read.
  std::call_once(once, [] {
    platform::oneThreadPerEngine();
    // Leptonica reports on stderr what Tesseract only tries (its debug
    // fonts, formats left out of a build); our errors say what matters.
    setMsgSeverity(L_SEVERITY_NONE);
  });
}

// picture.grey must hold width × height bytes, row after row without padding. The boxes of the
// words refer to the picture after out.turn has been applied, not to the one passed in.
Result<PictureText> Readers::read(const Ctx& ctx, const Picture& picture) const {
  PictureText out;
  int w = picture.width, h = picture.height;
  const uint8_t* pixels = picture.grey.data();
  std::vector<uint8_t> upright;
  // Without the orientation model the picture is read as it stands, with no error.
  if (upright_ && orientationInstalled()) {
    auto osd = Lent::take(ctx, "osd");
    if (!osd) return osd.error();
    osd->api().SetImage(pixels, w, h, 1, w);
    // Has to follow SetImage, which sets up the image this resolution belongs to.
    osd->api().SetSourceResolution(picture.dpi > 0 ? picture.dpi : 300);
    int degrees = 0;
    float confidence = 0, scriptConfidence = 0;
    const char* script = nullptr;
    // Tesseract gives the rotation the picture shows (clockwise); turning it
    // back the other way stands the text upright. A weak guess leaves it be.
    if (osd->api().DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence) && confidence >= 1.0)
      out.turn = ((360 - degrees) / 90) % 4;
    if (out.turn) {
      upright = turned(picture, out.turn, w, h);
      pixels = upright.data();
    }
  }
  // The orientation engine has gone back to the pool at the end of the block above. Holding it
  // while waiting for a second one could block forever, for instance with a single worker.
  auto e = Lent::take(ctx, languages_);
  if (!e) return e.error();
  e->api().SetImage(pixels, w, h, 1, w);
  e->api().SetSourceResolution(picture.dpi > 0 ? picture.dpi : 300);
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = cancelled;
  monitor.cancel_this = const_cast<Context*>(ctx.get());
  int rc = e->api().Recognize(&monitor);
  // Asked before rc, so a cancelled reading returns the context's own error and never a partial
  // list of words.
  if (auto st = ctx->err(); !st) return st.error();
  if (rc != 0) return Error("the picture couldn't be read");
  out.words = wordsOf(e->api());
  return out;
}

Status checkPictureHeader(const std::string& bytes, const std::string& what, double maxPixels) {
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = 0;
  // The length is tested first, so the format probe never gets fewer than 12 bytes.
  if (bytes.size() < 12 || findFileFormatBuffer(data, &format) != 0 || (format != IFF_PNG && format != IFF_JFIF_JPEG))
    return errorf("{} isn't a PNG or JPEG", what);
  l_int32 w = 0, h = 0, bps = 0, spp = 0;
  if (pixReadHeaderMem(data, bytes.size(), nullptr, &w, &h, &bps, &spp, nullptr) != 0 || w <= 0 || h <= 0)
    return errorf("{} is damaged", what);
  // Multiplied as double because the product can pass the int range: 50000 × 50000 is 2.5 billion.
  if (static_cast<double>(w) * h > maxPixels)
    return errorf("{} is {}×{} pixels, which is too large. The limit is {:.0f} megapixels", what, w, h,
                  maxPixels / 1e6);
  return ok;
}

// The header check comes first, so a picture past maxPixels is refused before memory is spent on
// decoding it.
Result<Picture> decodeGrey(const std::string& bytes, const std::string& what, double maxPixels) {
  if (auto st = checkPictureHeader(bytes, what, maxPixels); !st) return st.error();
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  Pix* pix = pixReadMem(data, bytes.size());
  if (!pix) return errorf("{} is damaged", what);
  Pix* grey = pixConvertTo8(pix, 0);
  // pix and grey each hold their own reference, so releasing pix leaves grey valid.
  pixDestroy(&pix);
  if (!grey) return errorf("{} is damaged", what);
  Picture p;
  p.width = pixGetWidth(grey);
  p.height = pixGetHeight(grey);
  l_int32 xres = 0, yres = 0;
  pixGetResolution(grey, &xres, &yres);
  // A file that gives no resolution reports 0, and this or any value below 70 is replaced by 300;
  // 72 is kept.
  p.dpi = xres >= 70 ? xres : 300;
  p.grey.resize(static_cast<size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; y++) {
    // Leptonica pads each row to whole 32-bit words, so a row of 5 pixels takes 8 bytes there and
    // 5 in p.grey. GET_DATA_BYTE also takes care of the byte order within a word.
    l_uint32* line = pixGetData(grey) + static_cast<size_t>(y) * pixGetWpl(grey);
    for (int x = 0; x < p.width; x++) p.grey[static_cast<size_t>(y) * p.width + x] = GET_DATA_BYTE(line, x);
  }
  pixDestroy(&grey);
  return p;
}

// languages goes to the engine unchecked, so pass what checkLanguages returned. The picture isn't
// turned upright first.
Result<std::string> readPictureText(const Ctx& ctx, const std::string& bytes, const std::string& languages,
                                    double maxPixels) {
  auto p = decodeGrey(bytes, "the picture to read", maxPixels);
  if (!p) return p.error();
  auto text = Readers(languages, false).read(ctx, *p);
  if (!text) return text.error();
  std::string out, line;
  for (const auto& w : text->words) {
    // Words are joined by single spaces until lineEnd: "Hello" and "world", the second ending the
    // line, give "Hello world\n". A picture without words gives empty text, not an error.
    line += (line.empty() ? "" : " ") + w.text;
    if (w.lineEnd) {
      out += line + "\n";
      line.clear();
    }
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

}  // namespace pv::ocr
