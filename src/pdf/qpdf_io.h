// The one doorway to qpdf for the PDF tools: opening and writing documents
// under a time limit, and qpdf's exceptions turned into error values.
// Internal to src/pdf: nothing outside this folder includes qpdf headers.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <qpdf/QPDF.hh>

#include "core/context.h"
#include "core/error.h"

namespace pv::pdfio {

// Thrown from inside qpdf (input reads, output writes, stream pipelines) to
// stop it when the time limit ran out or the request was cancelled.
struct Stopped : std::exception {
  const char* what() const noexcept override { return "stopped"; }
};

// Throws Stopped when the context has ended.
void checkCtx(const Ctx& ctx);

// A document opened leniently (qpdf's recovery on, warnings kept quiet),
// reading through an input that stops when ctx ends, as a shared document
// that closeInput can later cut off its file. `password` opens a file that
// needs one (user or owner password); a password that is not plain ASCII is
// also tried in the encodings that files with older encryption use. A file
// that needs a password it was not given fails with qpdf's password error.
std::shared_ptr<QPDF> openDoc(const std::string& path, const Ctx& ctx, const std::string& password = {});

// Lets go of the file that openDoc gave `doc`, at once: qpdf also hands the
// input to every document that copied streams from `doc`, and those may be
// freed much later, while an open or mapped file cannot be deleted on Windows.
// Neither `doc` nor those documents may read from it afterwards. A document
// that openDoc did not make only drops its own reference.
void closeInput(const std::shared_ptr<QPDF>& doc);

// How a document is written.
enum class Write {
  plain,     // qpdf's defaults: uncompressed streams get compressed, nothing else decoded
  preserved, // plus object streams where the source had them (qpdf's own default)
  packed,    // plus object streams and a cross-reference stream
  optimized, // packed, and Flate data decoded and recompressed at the highest level
  untouched  // like preserved, but no stream is decoded or compressed: every stream's data as it was
};

// What a protected file lets its user do without the owner password.
struct Permissions {
  bool print = true, copy = true, modify = true, annotate = true, forms = true, assemble = true;
};

// How a written file is protected.
struct Protection {
  enum class Kind {
    asRead,  // as the document was read: a protected file stays so (qpdf's default)
    like,    // the passwords and permissions of another open document, `like`
    none,    // no encryption and no restrictions
    aes256   // new AES-256 encryption (revision 6) with `user`, `owner` and `allow`
  };
  Kind kind = Kind::asRead;
  QPDF* like = nullptr;
  const std::string* user = nullptr;
  const std::string* owner = nullptr;
  Permissions allow;
};

// Writes the whole document into a new file through FileWriter; on failure
// (or when ctx ends) no file is left behind.
// `minVersion` ("1.7", empty for none) keeps features of copied pages legal.
// `sync` false leaves the file unflushed, for a later syncFiles over many.
void write(QPDF& q, const std::string& path, Write mode, const Ctx& ctx, const std::string& minVersion = {},
           int extensionLevel = 0, bool sync = true, const Protection& protection = {});

// Drops the last reference to `held` on a background thread. Freeing a large
// document takes a good part of a second: it is no reason to keep a reply waiting.
void releaseLater(std::shared_ptr<void> held);
// Returns once everything handed to releaseLater is freed: a process must not
// end while a document is being destroyed, as the library's own statics go too.
void waitForReleases();

// The error for an exception caught around qpdf work: the context's own error
// once it has ended (qpdf's recovery may have turned our stop into another
// exception), else the exception's text.
Error fromException(const std::exception& e, const Ctx& ctx);

// A page list that selects nothing would give an unchanged copy or an empty
// file, both of which would pass for a result: the tool fails instead, and
// `noneOf` (if given) receives the document's page count for the reply.
[[noreturn]] inline void noPageSelected(int count, int* noneOf) {
  if (noneOf) *noneOf = count;
  throw std::runtime_error(fmt::format("the page list selects none of the {} pages", count));
}

// Runs qpdf work and turns whatever it throws into an error value.
template <typename F>
Status guarded(const Ctx& ctx, F&& work) {
  try {
    work();
    checkCtx(ctx);
    return ok;
  } catch (const std::exception& e) {
    return fromException(e, ctx);
  }
}

}  // namespace pv::pdfio
