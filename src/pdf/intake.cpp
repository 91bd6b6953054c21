// PDF intake and repair. Validation walks everything reachable from the
// trailer and streams every decodable stream through a counter, so memory
// stays bounded whatever the data expands to; the time limit is checked on
// every piece of input and output. Repairs always start from the staged file.
#include "pdf/intake.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "core/text.h"
#include "pdf/qpdf_io.h"
#include "platform/files.h"
#include "tool/messages.h"

namespace pv {

namespace {

// Validations of one request that run at the same time, at most.
constexpr size_t kMaxValidators = 4;
// Validated documents stay open for the tools up to this many bytes of input
// files per request; files beyond it are opened again by the tool. A document
// with all its objects loaded takes a few times its file's size.
constexpr int64_t kKeptInputBytes = int64_t{256} << 20;

// Counts decoded bytes and drops them; stops when the context ends.
class CountSink : public Pipeline {
 public:
  explicit CountSink(const Ctx& ctx) : Pipeline("pagevane count", nullptr), ctx_(ctx) {}
  void write(const unsigned char*, size_t len) override {
    pdfio::checkCtx(ctx_);
    bytes += len;
  }
  void finish() override {}
  uint64_t bytes = 0;

 private:
  const Ctx& ctx_;
};

// The last warning qpdf recorded, as the reason of a failed decode.
std::string lastWarning(QPDF& q) {
  auto w = q.getWarnings();
  return w.empty() ? std::string("stream data could not be decoded") : std::string(w.back().what());
}

// Visits every object reachable from the trailer (iteratively: hostile files
// nest deeply), decoding each stream with the lossless filters.
void walk(QPDF& q, const Ctx& ctx) {
  std::set<QPDFObjGen> seen;
  std::vector<QPDFObjectHandle> todo{q.getTrailer()};
  size_t steps = 0;
  while (!todo.empty()) {
    QPDFObjectHandle o = todo.back();
    todo.pop_back();
    if ((++steps & 255) == 0) pdfio::checkCtx(ctx);
    if (o.isIndirect() && !seen.insert(o.getObjGen()).second) continue;
    // Items are taken as copies: qpdf's item iterators look every key up
    // again. Numbers, names and strings in arrays lead nowhere.
    if (o.isArray()) {
      for (auto& item : o.getArrayAsVector())
        if (item.isIndirect() || item.isArray() || item.isDictionary()) todo.push_back(item);
    } else if (o.isDictionary()) {
      for (auto& [key, value] : o.getDictAsMap()) todo.push_back(value);
    } else if (o.isStream()) {
      for (auto& [key, value] : o.getDict().getDictAsMap()) todo.push_back(value);
      CountSink sink(ctx);
      q.getWarnings();
      bool filtered = false;
      // Lossy image data (DCT) is never decoded by any tool, so it is not
      // decoded here either; a broken JPEG is the viewer's business.
      if (!o.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, false, false)) {
        throw std::runtime_error(fmt::format("object {} {}: {}", o.getObjectID(), o.getGeneration(), lastWarning(q)));
      }
    }
  }
}

// qpdf says which failures are locks by its error codes; of the encryption
// it cannot open, only the public-key kind is a lock (qpdf supports the
// standard password handler alone): other unsupported or broken encryption
// dictionaries are damage like any other.
Lock lockOf(const std::exception& e) {
  auto* q = dynamic_cast<const QPDFExc*>(&e);
  if (!q) return Lock::none;
  if (q->getErrorCode() == qpdf_e_password) return Lock::password;
  if (q->getErrorCode() == qpdf_e_unsupported && q->getMessageDetail().find("encryption filter") != std::string::npos)
    return Lock::certificate;
  return Lock::none;
}

}  // namespace

const std::vector<RepairLevel>& repairLevels() {
  static const std::vector<RepairLevel> levels{
      {"embedded attachments", {"/AF"}, {"/EmbeddedFiles", "/JavaScript"}},
      {"attachments, document metadata and accessibility tags",
       {"/AF", "/Metadata", "/StructTreeRoot", "/MarkInfo", "/OpenAction", "/AA", "/PieceInfo"},
       {"/EmbeddedFiles", "/JavaScript"}},
  };
  return levels;
}

const std::string& passwordOf(const std::vector<Secret>& passwords, size_t i) {
  static const std::string none;
  return i < passwords.size() ? passwords[i].text() : none;
}

Status validatePDF(const std::string& path, const Ctx& ctx, const std::string& password,
                   std::shared_ptr<QPDF>* opened, Lock* lock) {
  if (lock) *lock = Lock::none;
  try {
    auto doc = pdfio::openDoc(path, ctx, password);
    QPDF& q = *doc;
    walk(q, ctx);
    // Page content is not parsed as well: qpdf reports every syntax problem
    // in content as a warning, never as a failure, and the content streams
    // were decoded by the walk; parsing would only cost time.
    if (QPDFPageDocumentHelper(q).getAllPages().empty()) return Error("the document has no pages");
    pdfio::checkCtx(ctx);
    if (opened) *opened = std::move(doc);
    return ok;
  } catch (const std::exception& e) {
    Error err = pdfio::fromException(e, ctx);
    if (lock && !(ctx && ctx->done())) *lock = lockOf(e);
    return err;
  }
}

void stripPageEntries(const Ctx& ctx, QPDF& doc, const RepairLevel& level) {
  std::vector<const char*> keys{"/AF"};
  if (level.catalogKeys.size() > 1) keys = {"/AF", "/StructParents", "/PieceInfo", "/Metadata"};
  auto pages = QPDFPageDocumentHelper(doc).getAllPages();
  for (auto& page : pages) {
    pdfio::checkCtx(ctx);
    QPDFObjectHandle d = page.getObjectHandle();
    if (!d.isDictionary()) continue;
    for (const char* k : keys)
      if (d.hasKey(k)) d.removeKey(k);
  }
}

Status stripPDF(const Ctx& ctx, const std::string& src, const std::string& dst, const RepairLevel& level,
                const std::string& password) {
  try {
    auto doc = pdfio::openDoc(src, ctx, password);
    QPDF& q = *doc;
    QPDFObjectHandle root = q.getRoot();
    try {
      QPDFObjectHandle names = root.getKey("/Names");
      if (names.isDictionary()) {
        for (const char* k : level.nameKeys)
          if (names.hasKey(k)) names.removeKey(k);
        if (names.getKeys().empty()) root.removeKey("/Names");
      }
    } catch (const pdfio::Stopped&) {
      throw;
    } catch (const std::exception&) {
      // An unreadable name dictionary is left for the validation to judge.
    }
    for (const char* k : level.catalogKeys)
      if (root.hasKey(k)) root.removeKey(k);
    stripPageEntries(ctx, q, level);
    pdfio::write(q, dst, pdfio::Write::plain, ctx);
    return ok;
  } catch (const std::exception& e) {
    return pdfio::fromException(e, ctx);
  }
}

namespace {

// Why a file that would not open cannot be used, in the words every tool
// uses: empty, not a PDF at all (no header where readers look for one), a
// page tree that loops, or damage; what qpdf said goes in the details.
Error unusable(const std::string& path, const std::string& name, const Error& why) {
  std::string details = shortErr(why);
  std::error_code ec;
  if (std::filesystem::file_size(fsPath(path), ec) == 0 && !ec) return sayError("empty", name);
  std::string head(1024, '\0');
  if (std::FILE* f = openFile(path, "rb")) {
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    if (head.find("%PDF-") == std::string::npos) return sayError("notPdf", name, details);
  }
  if (details.find("Loop detected in /Pages") != std::string::npos) return sayError("brokenPages", name, details);
  return sayError("damaged", name, details);
}

}  // namespace

Result<std::string> preparePDF(const Ctx& ctx, const std::string& path, const std::string& name,
                               const std::string& password, PdfDoc* opened) {
  // A repaired file is a new document: only one that passed as it was is kept.
  Lock lock;
  Status first = validatePDF(path, ctx, password, opened, &lock);
  if (first) return std::string();
  // A lock is no damage: no repair is tried.
  if (lock == Lock::password && password.empty()) return sayError("needsPassword", name);
  if (lock == Lock::password) return sayError("wrongPassword", name);
  if (lock == Lock::certificate)
    return errorf("{} is encrypted for certificate holders (public-key security); Pagevane opens only "
                  "password-protected PDFs",
                  quote(name));
  std::string fixed = path + ".fixed.pdf";
  for (const auto& level : repairLevels()) {
    if (!stripPDF(ctx, path, fixed, level, password)) break;
    if (validatePDF(fixed, ctx, password)) {
      std::error_code ec;
      std::filesystem::rename(fsPath(fixed), fsPath(path), ec);
      if (ec) return errorf("couldn't replace {} with its repaired copy: {}", path, ec.message());
      return fmt::format("{}: {} couldn't be carried over", name, level.label);
    }
    std::error_code ignored;
    std::filesystem::remove(fsPath(fixed), ignored);
  }
  // A stopped run (time limit, cancel) says so, not that the file is bad.
  if (ctx && ctx->done()) return first.error();
  return unusable(path, name, first.error());
}

namespace {

Result<std::vector<std::string>> prepareAll(const Ctx& ctx, const std::vector<std::string>& paths,
                                            const std::vector<std::string>& names,
                                            const std::vector<Secret>& passwords, std::vector<PdfDoc>* docs,
                                            const PdfReady* ready) {
  // Files are validated side by side, each on its own qpdf document; the
  // answer is the same as one by one: the notes in order, or the first
  // failing file's error. Files after a failure are not started.
  const size_t n = paths.size();
  std::vector<std::optional<Result<std::string>>> results(n);
  std::vector<PdfDoc> opened(n);
  std::mutex mu;
  std::condition_variable done;
  std::atomic<size_t> next{0}, firstFailure{n};
  std::atomic<int64_t> budget{kKeptInputBytes};
  const bool keepDocs = docs || ready;
  auto work = [&] {
    for (size_t i; (i = next++) < n && i < firstFailure.load();) {
      Result<std::string> r = Error("validation did not finish");
      // The budget is taken before opening, so the documents kept at once
      // stay within it whichever thread finishes first.
      bool keep = false;
      if (keepDocs) {
        auto size = fileSize(paths[i]);
        int64_t want = size ? *size : kKeptInputBytes + 1;
        keep = budget.fetch_sub(want) >= want;
        if (!keep) budget.fetch_add(want);
      }
      PdfDoc doc;
      try {
        r = preparePDF(ctx, paths[i], i < names.size() ? names[i] : lastElement(paths[i]), passwordOf(passwords, i),
                       keep ? &doc : nullptr);
      } catch (const std::exception& e) {
        r = Error(e.what());
      }
      if (!r) {
        size_t seen = firstFailure.load();
        while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
        }
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        opened[i] = std::move(doc);
        results[i] = std::move(r);
      }
      done.notify_all();
    }
  };
  size_t threads = std::min<size_t>({n, std::max(1u, std::thread::hardware_concurrency()), kMaxValidators});
  std::vector<std::thread> pool;
  // With a consumer, the calling thread takes each file as it comes.
  for (size_t t = ready ? 0 : 1; t < threads; t++) pool.emplace_back(work);
  if (ready) {
    for (size_t i = 0; i < n; i++) {
      std::unique_lock<std::mutex> lock(mu);
      done.wait(lock, [&] { return results[i].has_value(); });
      if (!*results[i]) break;
      PdfDoc doc = std::move(opened[i]);
      lock.unlock();
      (*ready)(i, std::move(doc));
    }
  } else {
    work();
  }
  for (auto& t : pool) t.join();
  std::vector<std::string> notes;
  for (size_t i = 0; i < n; i++) {
    if (!results[i]) break;  // only past a failure
    if (!*results[i]) return results[i]->error();
    if (!(*results[i])->empty()) notes.push_back(**results[i]);
  }
  if (docs) *docs = std::move(opened);
  return notes;
}

}  // namespace

Result<std::vector<std::string>> preparePDFs(const Ctx& ctx, const std::vector<std::string>& paths,
                                             const std::vector<std::string>& names,
                                             const std::vector<Secret>& passwords, std::vector<PdfDoc>* docs) {
  return prepareAll(ctx, paths, names, passwords, docs, nullptr);
}

Result<std::vector<std::string>> preparePDFs(const Ctx& ctx, const std::vector<std::string>& paths,
                                             const std::vector<std::string>& names,
                                             const std::vector<Secret>& passwords, const PdfReady& ready) {
  return prepareAll(ctx, paths, names, passwords, nullptr, &ready);
}

std::string shortErr(const Error& e) {
  constexpr size_t kMax = 160;
  std::string s = e.text();
  size_t sep = s.rfind(": ");
  if (sep != std::string::npos && sep > 0 && s.size() - sep < kMax) s = s.substr(sep + 2);
  if (s.size() <= kMax) return s;
  // Cut on a character boundary, so the message stays valid UTF-8.
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
  return s.substr(0, cut) + "\u2026";
}

}  // namespace pv
