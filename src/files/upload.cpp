// Upload intake. The form is read as a stream: each file part goes straight
// into its staged file in the work folder, so a 1 GiB upload never sits in
// memory, and the user's file name never reaches the disk, only its extension.
#include "files/upload.h"

#include <algorithm>
#include <iterator>

#include <optional>

#include "core/secret.h"
#include "core/text.h"

namespace pv {

namespace {

// Plain field values are kept in memory; more than this is not a form the page sends.
constexpr size_t kFieldMemory = 10u << 20;
// Staged file content is written in pieces of this size.
constexpr size_t kStageBuffer = 256u << 10;

// The last element of a name read as a Windows path (drive and share
// prefixes dropped), the way a browser's file name may come.
std::string lastWindowsElement(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.remove_suffix(1);
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    p.remove_prefix(2);
  } else if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) {
    // \\server\share: both elements belong to the prefix.
    size_t server = p.find_first_of("\\/", 2);
    if (server != std::string_view::npos && server > 2) {
      size_t share = p.find_first_of("\\/", server + 1);
      p = share == std::string_view::npos ? std::string_view() : p.substr(share);
    }
  }
  auto slash = p.find_last_of("\\/");
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  if (p.empty()) return "\\";
  return std::string(p);
}

}  // namespace

std::string displayName(std::string_view filename) {
  if (filename.empty()) return "";
  return lastWindowsElement(filename);
}

std::string baseName(std::string_view name) {
  std::string el = lastWindowsElement(name);
  std::string ext = extOf(name);
  if (!ext.empty() && el.size() >= ext.size() && el.compare(el.size() - ext.size(), ext.size(), ext) == 0)
    el.resize(el.size() - ext.size());
  std::string out = fileNameChars(el);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return "document";
  // Windows opens a device, not a file, for these names whatever extension
  // follows ("CON.png" is the console): a stem of that name gets a mark.
  std::string device = toLower(out.substr(0, out.find('.')));
  while (!device.empty() && device.back() == ' ') device.pop_back();
  static const char* const reserved[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  bool isDevice = std::find(std::begin(reserved), std::end(reserved), device) != std::end(reserved);
  if (device.size() == 4 && (device.rfind("com", 0) == 0 || device.rfind("lpt", 0) == 0) &&
      device[3] >= '0' && device[3] <= '9')
    isDevice = true;
  // COM¹-COM³ and LPT¹-LPT³ too: Windows counts superscript digits as digits.
  if (device.size() == 5 && (device.rfind("com", 0) == 0 || device.rfind("lpt", 0) == 0) &&
      (device.substr(3) == "\u00B9" || device.substr(3) == "\u00B2" || device.substr(3) == "\u00B3"))
    isDevice = true;
  if (isDevice) out.insert(std::min(out.find('.'), out.size()), 1, '_');
  return out;
}

std::string stagedPath(const std::string& workDir, size_t i, std::string_view filename) {
  return joinPath(workDir, fmt::format("{:03d}{}", i, toLower(cleanExt(extOf(filename)))));
}

Status relaxPDFVersion(const std::string& path) {
  auto head = readHead(path, 1024);
  if (!head) return head.error();
  auto at = head->find("%PDF-1.");
  // The minor digit must lie within the bytes read.
  if (at == std::string::npos || at + 7 >= head->size()) return ok;
  char minor = (*head)[at + 7];
  if (minor < '0' || minor > '6') return ok;
  return writeAt(path, static_cast<int64_t>(at + 7), "7");
}

Upload::~Upload() {
  // Plain fields may hold passwords: none outlives its request in memory
  // that is merely freed.
  for (auto& [key, values] : fields)
    for (auto& v : values) wipe(v);
  if (work.path().empty()) return;
  afterReply([path = work.release()] { removeAll(path); });
}

Status Upload::flushed() {
  // Writing back began when each file was closed; by now little is left.
  for (size_t i = 0; i < unflushed; i++) {
    if (auto st = syncFiles({paths[i]}); !st)
      return Error::wrap(fmt::format("couldn't read {}: {}", quote(names[i]), st.error().text()), st.error());
  }
  unflushed = 0;
  return ok;
}

std::string Upload::field(const std::string& key) const {
  auto it = fields.find(key);
  return it == fields.end() || it->second.empty() ? "" : it->second.front();
}

Status saveUploads(Call& c, Upload& up, Flush flush, const std::vector<std::string>& fileFields) {
  if (!c.body || !c.req.is_multipart_form_data())
    return Error("request Content-Type isn't multipart/form-data");
  if (auto st = declaredBodyWithin(c, kUploadLimit); !st) return st.error();
  auto work = makeTempDir("pagevane-");
  if (!work) return work.error();
  up.work.reset(*work);

  Status failure;
  int parts = 0;
  int64_t seen = 0;  // body bytes as far as the reader shows them (content plus part headers)
  size_t fieldBytes = 0;
  std::optional<FileWriter> current;
  std::string currentField;  // the plain field being read, when not a file
  bool inFile = false;
  bool inAttached = false;  // the file being read is one of fileFields'
  std::string currentName;  // the display name of the file being read

  // File content arrives a few KB at a time; it is written in larger pieces.
  std::string pending;
  auto writePending = [&]() -> bool {
    if (pending.empty()) return true;
    Status st = current->write(pending.data(), pending.size());
    pending.clear();
    if (!st) {
      failure = Error::wrap(fmt::format("couldn't read {}: {}", quote(currentName), st.error().text()), st.error());
      return false;
    }
    return true;
  };

  auto closePart = [&]() -> bool {
    if (!inFile) return true;
    inFile = false;
    if (!writePending()) return false;
    // Without a flush now, writing back starts at once (see flushed()).
    Status st = current->finish(flush == Flush::now && !inAttached);
    current.reset();
    if (!st) {
      failure = Error::wrap(fmt::format("couldn't read {}: {}", quote(currentName), st.error().text()), st.error());
      return false;
    }
    if (inAttached) return true;
    if (iequals(extOf(up.paths.back()), ".pdf")) {
      if (auto st = relaxPDFVersion(up.paths.back()); !st) {
        failure = st;
        return false;
      }
    }
    return true;
  };

  bool read = (*c.body)(
      [&](const httplib::MultipartFormData& part) {
        if (!closePart()) return false;
        if (++parts > kMaxParts) {
          failure = Error("multipart: message too large");
          return false;
        }
        seen += 64 + static_cast<int64_t>(part.name.size() + part.filename.size() + part.content_type.size());
        bool attached = std::find(fileFields.begin(), fileFields.end(), part.name) != fileFields.end();
        if ((part.name == "files" && !part.filename.empty()) || attached) {
          std::string staged;
          currentName = displayName(part.filename);
          if (attached) {
            auto& list = up.attached[part.name];
            staged = joinPath(up.workDir(), fmt::format("{}-{:03d}{}", part.name, list.size(),
                                                        toLower(cleanExt(extOf(part.filename)))));
            list.push_back({staged, currentName});
          } else {
            staged = stagedPath(up.workDir(), up.paths.size(), part.filename);
            up.paths.push_back(staged);
            up.names.push_back(currentName);
          }
          inAttached = attached;
          auto w = FileWriter::create(staged);
          if (!w) {
            failure = Error::wrap(fmt::format("couldn't read {}: {}", quote(currentName), w.error().text()), w.error());
            return false;
          }
          current.emplace(std::move(*w));
          inFile = true;
        } else {
          currentField = part.name;
          up.fields[currentField].emplace_back();
        }
        return true;
      },
      [&](const char* data, size_t n) {
        seen += static_cast<int64_t>(n);
        if (seen > kUploadLimit) {
          failure = Error::sizeLimit(kUploadLimit);
          return false;
        }
        if (inFile) {
          pending.append(data, n);
          return pending.size() < kStageBuffer || writePending();
        }
        fieldBytes += n;
        if (fieldBytes > kFieldMemory) {
          failure = Error("multipart: message too large");
          return false;
        }
        up.fields[currentField].back().append(data, n);
        return true;
      });
  if (read && failure.ok()) closePart();
  current.reset();  // an unfinished staged file is deleted
  if (!failure.ok()) return failure;
  if (!read) return Error("multipart: malformed form data");
  if (up.paths.empty()) return Error("no files received");
  if (flush == Flush::later) up.unflushed = up.paths.size();
  return ok;
}

}  // namespace pv
