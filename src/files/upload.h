// Upload intake: a conversion's multipart form streamed into a new work folder.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/http.h"
#include "platform/files.h"

namespace pv {

inline constexpr int64_t kUploadLimit = int64_t{1} << 30;  // whole request body
inline constexpr int kMaxParts = 1000;                      // files and plain fields together

// A file part staged in the work folder, and the name it was sent under.
struct StagedFile {
  std::string path;
  std::string name;
};

// What intake hands a handler. The work folder (with everything in it) is
// removed when the Upload goes out of scope, whatever happened.
struct Upload {
  Upload() = default;
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;
  // The work folder goes once the reply was written: deleting staged files
  // takes milliseconds the client need not wait for.
  ~Upload();

  TempDirGuard work;
  std::vector<std::string> paths;  // staged files "%03d<ext>", in form order
  std::vector<std::string> names;  // display names, same order
  std::map<std::string, std::vector<std::string>> fields;  // plain form values
  // Parts of the fields a tool takes as files besides "files" (see
  // saveUploads), by field, in form order.
  std::map<std::string, std::vector<StagedFile>> attached;

  const std::string& workDir() const { return work.path(); }
  // The first value of a plain field, or empty text.
  std::string field(const std::string& key) const;
  // Flushes the staged files to the disk (after saveUploads with
  // Flush::later); the intake error of the first that did not get there.
  Status flushed();

  size_t unflushed = 0;  // staged files, from the first, still to flush
};

// When saveUploads flushes the staged files to the disk: before it returns,
// or later, once the handler has read them (it then calls flushed() before
// it saves any result; writing back has started meanwhile).
enum class Flush { now, later };

// saveUploads: reads the whole form, streaming each "files" part straight to
// its staged file; PDFs get relaxPDFVersion. The parts of `fileFields` are
// staged the same way into `up.attached` ("<field>-%03d<ext>"), never
// flushed: they are read during the request only. `up.work` is set as soon
// as the work folder exists, so a failure still cleans up.
Status saveUploads(Call& c, Upload& up, Flush flush = Flush::now, const std::vector<std::string>& fileFields = {});

// Where the i-th input of a run is staged in its work folder: "%03d<ext>",
// so that the user's file name never reaches the disk.
std::string stagedPath(const std::string& workDir, size_t i, std::string_view filename);

// Raises a declared header version 1.0-1.6 to 1.7 in place (one byte).
Status relaxPDFVersion(const std::string& path);

// A user's file name reduced to a short, safe stem (never empty).
std::string baseName(std::string_view name);

// The display name of an uploaded part: its last path element, without a drive prefix.
std::string displayName(std::string_view filename);

}  // namespace pv
