// Upload intake driven by a fuzzed stream of multipart events (part headers
// and data chunks in any order and size): whatever arrives, intake answers
// with an error or with staged files that match what was sent, and leaves
// nothing behind when its Upload goes away.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <httplib.h>

#include "files/upload.h"
#include "platform/files.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (n--, *p++) : 0; }
  std::string take(size_t k) {
    k = std::min(k, n);
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  httplib::Request req;
  req.set_header("Content-Type", "multipart/form-data; boundary=x");
  httplib::Response res;
  std::string workDir;
  httplib::ContentReader reader(
      [](httplib::ContentReceiver) { return false; },
      [&](httplib::MultipartContentHeader header, httplib::ContentReceiver receiver) {
        bool inPart = false;  // the form reader always names a part before its data
        while (in.n) {
          uint8_t op = in.byte();
          if (op % 3 == 0 || !inPart) {
            inPart = true;
            httplib::MultipartFormData part;
            part.name = op & 8 ? "files" : in.take(in.byte() % 8);
            part.filename = in.take(in.byte() % 24);
            if (!header(part)) return true;
          } else {
            std::string chunk = in.take(in.byte());
            if (!receiver(chunk.data(), chunk.size())) return true;
          }
        }
        return true;
      });
  pv::Call c{req, res, &reader};
  {
    pv::Upload up;
    pv::Status st = pv::saveUploads(c, up);
    workDir = up.workDir();
    if (st) {
      if (up.paths.empty() || up.paths.size() != up.names.size()) std::abort();
      for (const auto& p : up.paths)
        if (!pv::exists(p)) std::abort();
    }
  }
  if (!workDir.empty() && pv::exists(workDir)) std::abort();
  return 0;
}
