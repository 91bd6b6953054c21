// Zip packaging: a job's staged files packed into one archive, written front
// to back in one pass, that is either whole on the disk or absent.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace pv {

// One staged file of an output job: where it is staged and its final name.
struct jobFile {
  std::string tmp;
  std::string name;
};

// A streaming zip writer: Deflate level 5, sizes and CRC-32 in a data
// descriptor after each entry's data, so nothing already written is ever
// revisited. ZIP64 records appear only where a size, an offset or the entry
// count needs them.
class ZipWriter {
 public:
  using Sink = std::function<Status(const char* data, size_t n)>;

  // `offset` is the number of bytes already in front of the archive in its
  // file; the archive's offsets count from the start of the file.
  explicit ZipWriter(Sink sink, uint64_t offset = 0);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry; `sizeHint` is the expected uncompressed size, which
  // decides whether the entry needs ZIP64 sizes.
  Status begin(const std::string& name, std::time_t mtime, uint64_t sizeHint);
  Status write(const char* data, size_t n);
  // Ends the current entry (if any), writes the central directory and the end
  // records, and hands everything buffered to the sink.
  Status close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// addToZip: one staged file as one entry named `name`, timed now.
Status addToZip(ZipWriter& w, const std::string& staged, const std::string& name);

// buildZip: a new archive at `archive` (created 0666, cut to 0 if present)
// with one entry per file, in order. On any failure no archive is left.
Status buildZip(const std::string& archive, const std::vector<jobFile>& files);

}  // namespace pv
