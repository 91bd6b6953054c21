// The Windows process starter: CreateProcessW with exactly the handles the
// child is given, hidden when asked, in a job object that takes the whole
// tree down with it.
#include "platform/spawn_windows.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pv::platform {

using win::errorText;
using win::widen;

namespace {

Handle nulDevice() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &sa, OPEN_EXISTING, 0, nullptr));
}

// The inherited environment with the overrides, as CreateProcessW wants it:
// sorted without regard to case, each "name=value" ended by a NUL, then a NUL.
std::wstring environmentBlock(const std::map<std::string, std::string>& overrides) {
  std::vector<std::wstring> vars;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (wchar_t* e = block; *e; e += wcslen(e) + 1) {
      std::wstring kv = e;
      size_t eq = kv.find(L'=', 1);  // "=C:=C:\\..." entries start with '='
      std::wstring name = kv.substr(0, eq);
      bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
        return ::CompareStringOrdinal(widen(o.first).c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
      });
      if (!replaced) vars.push_back(std::move(kv));
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : overrides) vars.push_back(widen(k) + L"=" + widen(v));
  std::sort(vars.begin(), vars.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& v : vars) out += v + L'\0';
  out += L'\0';
  return out;
}

// The table the C runtime of a child reads its descriptors from: a count, a
// flag byte per descriptor, then the handles, unaligned. Standard input is
// the NUL device; of the standard ones, the first `stdPipes` after it are pipes.
std::vector<BYTE> crtDescriptorTable(const std::vector<HANDLE>& fds, int stdPipes) {
  constexpr BYTE kOpen = 0x01, kPipe = 0x08, kDevice = 0x40;
  int count = static_cast<int>(fds.size());
  std::vector<BYTE> t(sizeof(int) + fds.size() * (1 + sizeof(HANDLE)));
  std::memcpy(t.data(), &count, sizeof count);
  for (int i = 0; i < count; i++) {
    bool pipe = i >= 3 || (i >= 1 && i <= stdPipes);
    t[sizeof(int) + i] = kOpen | (pipe ? kPipe : kDevice);
    std::memcpy(t.data() + sizeof(int) + fds.size() + i * sizeof(HANDLE), &fds[i], sizeof(HANDLE));
  }
  return t;
}

}  // namespace

Result<Started> start(const std::vector<std::string>& argv, const ProcessOptions& opts, bool capture,
                      bool hidden, bool inJob, const std::vector<HANDLE>& channel) {
  if (argv.empty()) return Error("no program to start");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle nul = nulDevice();
  Handle readEnd, writeEnd;
  if (capture) {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, 0)) return errorf("pipe: {}", errorText(::GetLastError()));
    readEnd.reset(r);
    writeEnd.reset(w);
    ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);  // only the write end goes to the child
  }

  STARTUPINFOEXW six{};
  STARTUPINFOW& si = six.StartupInfo;
  si.cb = sizeof six;
  si.dwFlags = STARTF_USESTDHANDLES;
  if (hidden) {
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  si.hStdInput = nul.h;
  si.hStdOutput = capture ? writeEnd.h : nul.h;
  si.hStdError = capture && opts.mergeStderr ? writeEnd.h : nul.h;
  // Descriptors from 3 on go through the C runtime's inherited table.
  std::vector<BYTE> crtTable;
  if (!channel.empty()) {
    std::vector<HANDLE> fds = {si.hStdInput, si.hStdOutput, si.hStdError};
    fds.insert(fds.end(), channel.begin(), channel.end());
    crtTable = crtDescriptorTable(fds, capture ? (opts.mergeStderr ? 2 : 1) : 0);
    si.cbReserved2 = static_cast<WORD>(crtTable.size());
    si.lpReserved2 = crtTable.data();
  }

  // The child gets these handles and no others. Without the list it would
  // inherit every inheritable handle of the process: the server's sockets,
  // which would then outlive their connections (and the program), and the
  // pipe ends of children other requests are starting at the same moment,
  // whose readers would then see no end of output until this child ends.
  std::vector<HANDLE> inherit;
  auto add = [&](HANDLE h) {
    if (h && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  };
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) add(h);
  for (HANDLE h : channel) add(h);
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<BYTE> listBuf(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize))
    return errorf("couldn't start {}: {}", argv[0], errorText(::GetLastError()));
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~ListEnd() { ::DeleteProcThreadAttributeList(l); }
  } endList{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr))
    return errorf("couldn't start {}: {}", argv[0], errorText(::GetLastError()));
  six.lpAttributeList = list;

  std::wstring cmd = win::commandLine(argv);
  std::wstring env = environmentBlock(opts.env);
  std::wstring dir = widen(opts.workDir);
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (hidden) flags |= CREATE_NO_WINDOW;

  Started s;
  if (inJob) {
    s.job.reset(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing our handle (or our own death) takes the whole tree with it.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (s.job)
      ::SetInformationJobObject(s.job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return errorf("couldn't start {}: {}", argv[0], errorText(::GetLastError()));
  s.process.reset(pi.hProcess);
  // In the job before it runs, so that nothing it starts escapes.
  if (s.job) ::AssignProcessToJobObject(s.job.h, pi.hProcess);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  if (capture) s.output.reset(std::exchange(readEnd.h, nullptr));
  return s;
}

}  // namespace pv::platform
