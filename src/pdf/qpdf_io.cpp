// Opening and writing documents with qpdf under a time limit. qpdf has no
// cancellation API; throwing from its input source, its output pipeline or its
// progress reporter stops it cleanly, and the caller reports the context's error.
#include "pdf/qpdf_io.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "core/secret.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pv::pdfio {

namespace {

// Process-wide qpdf state, set up once before any request can run: the
// highest Flate level for every stream qpdf compresses, and qpdf's crypto
// provider (made on first use, which otherwise may be on two writers' threads
// at once).
const bool kFlateLevelSet = [] {
  Pl_Flate::setCompressionLevel(9);
  (void)QPDFCryptoProvider::getImpl();
  return true;
}();

// Reads a file and stops qpdf when the context ends. qpdf reads through
// `read` in small pieces, so the check is thinned out to every 64th call.
class CtxInput : public InputSource {
 public:
  CtxInput(std::shared_ptr<InputSource> in, Ctx ctx)
      : in_(std::move(in)), name_(in_->getName()), ctx_(std::move(ctx)) {}
  qpdf_offset_t findAndSkipNextEOL() override {
    tick();
    auto r = in()->findAndSkipNextEOL();
    last_offset = in_->getLastOffset();
    return r;
  }
  const std::string& getName() const override { return name_; }
  qpdf_offset_t tell() override { return in()->tell(); }
  void seek(qpdf_offset_t offset, int whence) override { in()->seek(offset, whence); }
  void rewind() override { in()->rewind(); }
  size_t read(char* buffer, size_t length) override {
    tick();
    size_t n = in()->read(buffer, length);
    last_offset = in_->getLastOffset();
    return n;
  }
  void unreadCh(char ch) override { in()->unreadCh(ch); }
  void close() { in_.reset(); }

 private:
  InputSource* in() {
    if (!in_) throw std::logic_error(name_ + ": read after the file was closed");
    return in_.get();
  }
  void tick() {
    if ((++calls_ & 63) == 0) checkCtx(ctx_);
  }
  std::shared_ptr<InputSource> in_;
  std::string name_;
  Ctx ctx_;
  unsigned calls_ = 0;
};

// qpdf's output into a FileWriter, checking the context on every write.
// qpdf writes token by token; the pieces are gathered into large writes.
class FileOut : public Pipeline {
 public:
  FileOut(FileWriter& fw, Ctx ctx) : Pipeline("pagevane file", nullptr), fw_(fw), ctx_(std::move(ctx)) {
    buf_.reserve(kBuffer);
  }
  void write(const unsigned char* data, size_t len) override {
    // qpdf writes token by token: the time limit is looked at now and then.
    if ((++writes_ & 1023) == 0) checkCtx(ctx_);
    if (buf_.size() + len > kBuffer) flush();
    if (len >= kBuffer) put(reinterpret_cast<const char*>(data), len);
    else buf_.append(reinterpret_cast<const char*>(data), len);
  }
  // qpdf finishes its output pipeline after every stream; what is gathered
  // goes out when full or when write() below is done.
  void finish() override {}
  void flush() {
    checkCtx(ctx_);
    put(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  static constexpr size_t kBuffer = 256 * 1024;
  void put(const char* data, size_t len) {
    if (len == 0) return;
    if (auto st = fw_.write(data, len); !st) throw std::runtime_error(st.error().text());
  }
  FileWriter& fw_;
  Ctx ctx_;
  std::string buf_;
  size_t writes_ = 0;
};

// qpdf's reader over a mapped file.
struct Mapping {
  explicit Mapping(MappedFile m)
      : file(std::move(m)), bytes(const_cast<unsigned char*>(file.data()), file.size()) {}
  MappedFile file;
  Buffer bytes;  // does not own them
};
class MappedInput : private Mapping, public BufferInputSource {
 public:
  MappedInput(const std::string& name, MappedFile m) : Mapping(std::move(m)), BufferInputSource(name, &bytes) {}
};

class CtxProgress : public QPDFWriter::ProgressReporter {
 public:
  explicit CtxProgress(Ctx ctx) : ctx_(std::move(ctx)) {}
  void reportProgress(int) override { checkCtx(ctx_); }

 private:
  Ctx ctx_;
};

}  // namespace

void checkCtx(const Ctx& ctx) {
  if (ctx && ctx->done()) throw Stopped();
}

namespace {

std::shared_ptr<CtxInput> openInput(QPDF& q, const std::string& path, const Ctx& ctx, const std::string& password) {
  (void)kFlateLevelSet;
  checkCtx(ctx);
  q.setSuppressWarnings(true);
  q.setAttemptRecovery(true);
  std::shared_ptr<InputSource> file;
  if (auto mapped = MappedFile::open(path)) file = std::make_shared<MappedInput>(path, std::move(*mapped));
  else file = std::make_shared<FileInputSource>(path.c_str());
  auto input = std::make_shared<CtxInput>(file, ctx);
  q.processInputSource(input, password.empty() ? nullptr : password.c_str());
  return input;
}

// The byte forms a typed password may take in a file. Revisions 5 and 6 take
// UTF-8 (what the page sends); the older ones take PDFDocEncoding, and some
// writers used Windows-1252 instead.
std::vector<Secret> passwordForms(const std::string& password) {
  std::vector<Secret> forms;
  forms.emplace_back(std::string(password));
  bool ascii = std::all_of(password.begin(), password.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return forms;
  auto add = [&](bool (*convert)(std::string const&, std::string&, char)) {
    std::string other;
    bool whole = convert(password, other, '?');
    bool known = std::any_of(forms.begin(), forms.end(), [&](const Secret& s) { return s.text() == other; });
    if (whole && !known) forms.emplace_back(std::move(other));
    wipe(other);
  };
  add(QUtil::utf8_to_pdf_doc);
  add(QUtil::utf8_to_win_ansi);
  return forms;
}

// Frees the document and keeps a handle on its input, for closeInput.
struct WithInput {
  std::shared_ptr<CtxInput> input;
  void operator()(QPDF* q) const { delete q; }
};

}  // namespace

std::shared_ptr<QPDF> openDoc(const std::string& path, const Ctx& ctx, const std::string& password) {
  // A qpdf document that failed to open cannot try again: each form gets a new one.
  std::vector<Secret> forms = passwordForms(password);
  for (size_t i = 0;; i++) {
    std::shared_ptr<QPDF> doc(new QPDF, WithInput{});
    try {
      std::get_deleter<WithInput>(doc)->input = openInput(*doc, path, ctx, forms[i].text());
      return doc;
    } catch (const QPDFExc& e) {
      if (e.getErrorCode() != qpdf_e_password || i + 1 == forms.size()) throw;
    }
  }
}

void closeInput(const std::shared_ptr<QPDF>& doc) {
  if (!doc) return;
  doc->closeInputSource();
  if (auto* held = std::get_deleter<WithInput>(doc); held && held->input) held->input->close();
}

void write(QPDF& q, const std::string& path, Write mode, const Ctx& ctx, const std::string& minVersion,
           int extensionLevel, bool sync, const Protection& protection) {
  checkCtx(ctx);
  auto fw = FileWriter::create(path);
  if (!fw) throw std::runtime_error(fw.error().text());
  FileOut out(*fw, ctx);
  QPDFWriter w(q);
  w.setOutputPipeline(&out);
  w.registerProgressReporter(std::make_shared<CtxProgress>(ctx));
  if (!minVersion.empty()) w.setMinimumPDFVersion(minVersion, extensionLevel);
  if (mode == Write::preserved || mode == Write::untouched) w.setObjectStreamMode(qpdf_o_preserve);
  if (mode == Write::untouched) {
    w.setCompressStreams(false);
    w.setDecodeLevel(qpdf_dl_none);
  }
  if (mode == Write::packed || mode == Write::optimized) w.setObjectStreamMode(qpdf_o_generate);
  if (mode == Write::optimized) {
    w.setCompressStreams(true);
    w.setDecodeLevel(qpdf_dl_generalized);
    w.setRecompressFlate(true);
  }
  switch (protection.kind) {
    case Protection::Kind::asRead:
      // qpdf keeps a file's encryption by default, but drops it without a
      // word once a decode level is set (Write::optimized): asked for
      // explicitly, it is kept in every mode.
      if (q.isEncrypted()) w.copyEncryptionParameters(q);
      break;
    case Protection::Kind::like: w.copyEncryptionParameters(*protection.like); break;
    case Protection::Kind::none: w.setPreserveEncryption(false); break;
    case Protection::Kind::aes256: {
      const Permissions& a = protection.allow;
      // Extraction for accessibility stays allowed: PDF 2.0 readers ignore
      // the bit, and screen readers must not be locked out.
      w.setR6EncryptionParameters(protection.user->c_str(), protection.owner->c_str(), true, a.copy, a.assemble,
                                  a.annotate, a.forms, a.modify, a.print ? qpdf_r3p_full : qpdf_r3p_none, true);
      break;
    }
  }
  w.write();
  out.flush();
  if (auto st = fw->finish(sync); !st) throw std::runtime_error(st.error().text());
}

namespace {

struct ReleaseQueue {
  std::mutex mu;
  std::condition_variable more, idle;
  std::deque<std::shared_ptr<void>> items;
  bool freeing = false;
};

// One thread for the life of the process; it and its queue are never
// destroyed, so nothing waits for them at exit unless asked to.
std::atomic<ReleaseQueue*> startedQueue{nullptr};

ReleaseQueue& releaseQueue() {
  static ReleaseQueue* q = [] {
    auto* fresh = new ReleaseQueue;
    std::thread([fresh] {
      bool freed = false;
      for (;;) {
        std::shared_ptr<void> item;
        {
          std::unique_lock<std::mutex> lock(fresh->mu);
          fresh->freeing = false;
          if (fresh->items.empty()) fresh->idle.notify_all();
          auto ready = [&] { return !fresh->items.empty(); };
          // Once idle for a moment after freeing, memory freed here for
          // threads that have ended since goes back to the system too.
          if (!freed) {
            fresh->more.wait(lock, ready);
          } else if (!fresh->more.wait_for(lock, std::chrono::seconds(1), ready)) {
            lock.unlock();
            platform::releaseFreeMemory();
            freed = false;
            continue;
          }
          item = std::move(fresh->items.front());
          fresh->items.pop_front();
          fresh->freeing = true;
        }
        item.reset();
        platform::releaseFreeMemory();
        freed = true;
      }
    }).detach();
    startedQueue = fresh;
    return fresh;
  }();
  return *q;
}

}  // namespace

void releaseLater(std::shared_ptr<void> held) {
  if (!held) return;
  auto& q = releaseQueue();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    q.items.push_back(std::move(held));
  }
  q.more.notify_one();
}

void waitForReleases() {
  // No thread is started just to be waited for: a process ending with an
  // idle extra thread upsets Wine.
  ReleaseQueue* q = startedQueue.load();
  if (!q) return;
  std::unique_lock<std::mutex> lock(q->mu);
  q->idle.wait(lock, [&] { return q->items.empty() && !q->freeing; });
}

Error fromException(const std::exception& e, const Ctx& ctx) {
  if (ctx) {
    if (auto ce = ctx->err(); !ce) return ce.error();
  }
  return Error(e.what());
}

}  // namespace pv::pdfio
