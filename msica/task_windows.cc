// The scheduled task as the key actions see it, through Task Scheduler's
// COM interface: OstrelayKeySources tells the immediate steps which key
// sources there are (a key file, KEY_FILE, the task's own -key), and
// OstrelayMoveTaskKey takes a 0.1.0 task's -key VALUE off its command line
// into the key file and registers the task again as it was otherwise.
// clang-format off
#include <windows.h>
#include <oleauto.h>
#include <taskschd.h>
// clang-format on

#include <optional>
#include <string>

#include "keyfile/keyfile.h"
#include "msica/actions.h"
#include "msica/folder.h"
#include "msica/session.h"
#include "msica/sites.h"
#include "msica/task_key.h"
#include "platform/platform.h"

namespace ostrelay::msica {
namespace {

constexpr const wchar_t* kTaskName = L"ostrelay";

// An interface pointer, released at the end.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// A BSTR, wiped and freed at the end: the task's arguments hold the key.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& text) : b_(::SysAllocStringLen(text.data(), text.size())) {}
  ~Bstr() {
    if (b_ == nullptr) return;
    ::SecureZeroMemory(b_, ::SysStringByteLen(b_));
    ::SysFreeString(b_);
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() { return &b_; }
  BSTR get() const { return b_; }
  std::string Text() const {
    return b_ == nullptr ? std::string() : Narrow(std::wstring_view(b_, ::SysStringLen(b_)));
  }

 private:
  BSTR b_ = nullptr;
};

// COM for this thread, given back when this call made it.
class Apartment {
 public:
  Apartment() : hr_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~Apartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  HRESULT hr_;
};

Error ComError(const std::string& what, HRESULT hr) {
  return Error{what + ": " + SystemText(static_cast<DWORD>(hr))};
}

// The registered task, its XML with the -key taken off, and the key.
struct Task {
  Com<ITaskFolder> folder;
  TaskXmlKey taken;
};

enum class Found { kNoTask, kNoKey, kKey };

// The task's file as Task Scheduler stores it (System32\Tasks\ostrelay,
// UTF-16 with a byte-order mark), as UTF-8; empty when it cannot be read.
// Read only when the XML that Task Scheduler gives has no Exec action, which
// the task ostrelay always has: Wine's Task Scheduler gives its XML without
// the actions.
std::string StoredTaskXml() {
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  Result<platform::Buffer> bytes =
      platform::ReadFile(Narrow(std::wstring(system, n) + L"\\Tasks\\" + kTaskName));
  if (!bytes.ok()) return {};
  const std::string_view view = bytes->view();
  if (view.size() >= 2 && view.substr(0, 2) == "\xFF\xFE") {
    std::wstring wide((view.size() - 2) / 2, L'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(view[2 + 2 * i]) |
                                     static_cast<unsigned char>(view[3 + 2 * i]) << 8);
    }
    std::string text = Narrow(wide);
    Wipe(wide);
    return text;
  }
  return std::string(view.starts_with("\xEF\xBB\xBF") ? view.substr(3) : view);
}

// Finds the task and a -key among its Exec actions' arguments, in the XML
// that Task Scheduler gives for it.
Result<Found> FindKey(Task& task) {
  Com<ITaskService> service;
  HRESULT hr = ::CoCreateInstance(__uuidof(TaskScheduler), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(ITaskService), reinterpret_cast<void**>(service.out()));
  if (FAILED(hr)) return ComError("cannot reach Task Scheduler", hr);
  VARIANT none;
  ::VariantInit(&none);
  if (hr = service->Connect(none, none, none, none); FAILED(hr)) {
    return ComError("cannot connect to Task Scheduler", hr);
  }
  const Bstr root(L"\\"), name(kTaskName);
  if (hr = service->GetFolder(root.get(), task.folder.out()); FAILED(hr)) {
    return ComError("cannot open Task Scheduler's root folder", hr);
  }
  Com<IRegisteredTask> registered;
  hr = task.folder->GetTask(name.get(), registered.out());
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
      hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    return Found::kNoTask;
  }
  if (FAILED(hr)) return ComError("cannot read the task ostrelay", hr);
  Bstr xml;
  if (hr = registered->get_Xml(xml.out()); FAILED(hr)) {
    return ComError("cannot read the task ostrelay", hr);
  }
  std::string text = xml.Text();
  if (text.find("<Exec>") == std::string::npos) text = StoredTaskXml();
  std::optional<TaskXmlKey> taken = TakeKeyFromTaskXml(text);
  Wipe(text);
  if (!taken) return Found::kNoKey;
  task.taken = std::move(*taken);
  return Found::kKey;
}

// What the principal in the XML names: its account (empty for a group
// principal) and its logon type.
TASK_LOGON_TYPE LogonType(const std::string& xml) {
  const std::optional<std::string> type = ElementText(xml, "LogonType");
  if (!type) return ElementText(xml, "GroupId") ? TASK_LOGON_GROUP : TASK_LOGON_SERVICE_ACCOUNT;
  if (*type == "Password") return TASK_LOGON_PASSWORD;
  if (*type == "S4U") return TASK_LOGON_S4U;
  if (*type == "InteractiveToken") return TASK_LOGON_INTERACTIVE_TOKEN;
  if (*type == "InteractiveTokenOrPassword") return TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD;
  return TASK_LOGON_SERVICE_ACCOUNT;
}

// The task registered again from its own XML with only the arguments
// changed: the same triggers, principal, settings and other actions.
Status RegisterWithoutKey(Task& task) {
  const Bstr xml(Wide(task.taken.xml)), name(kTaskName);
  const Bstr user(Wide(ElementText(task.taken.xml, "UserId").value_or("")));
  VARIANT none, account;
  ::VariantInit(&none);
  ::VariantInit(&account);
  if (::SysStringLen(user.get()) > 0) {
    account.vt = VT_BSTR;
    account.bstrVal = user.get();  // still owned by user
  }
  Com<IRegisteredTask> registered;
  const HRESULT hr =
      task.folder->RegisterTask(name.get(), xml.get(), TASK_CREATE_OR_UPDATE, account, none,
                                LogonType(task.taken.xml), none, registered.out());
  if (FAILED(hr)) return ComError("cannot register the task ostrelay again", hr);
  return {};
}

UINT KeySources(MSIHANDLE session) {
  const Apartment apartment;
  if (Result<std::wstring> key = DataFile(platform::kKeyFileName);
      key.ok() && Exists(key.value())) {
    SetProperty(session, L"OSTRELAY_KEY_FILE_FOUND", "1");
  }
  if (const std::string key_file = GetProperty(session, L"KEY_FILE"); !key_file.empty()) {
    SetProperty(session, L"OSTRELAY_KEY_FILE_PATH",
                SitesPath(key_file, GetProperty(session, L"OriginalDatabase"),
                          GetProperty(session, L"SourceDir")));
  }
  Task task;
  Result<Found> found = FindKey(task);
  Wipe(task.taken.key);
  if (!found.ok()) {
    LogLine(session, found.error().text);
  } else if (found.value() == Found::kNoKey) {
    LogLine(session, "the task ostrelay carries no -key");
  } else if (found.value() == Found::kKey) {
    SetProperty(session, L"OSTRELAY_TASK_HAS_KEY", "1");
    LogLine(session, "the task ostrelay carries the API key on its command line (-key)");
  }
  return ERROR_SUCCESS;
}

UINT MoveTaskKey(MSIHANDLE session) {
  std::string account = GetProperty(session, L"CustomActionData");
  const Apartment apartment;
  Task task;
  Result<Found> found = FindKey(task);
  if (!found.ok() || found.value() != Found::kKey) {
    Wipe(task.taken.key);
    LogLine(session, found.ok() ? "the task ostrelay carries no -key: nothing to move"
                                : found.error().text + ": the API key was not moved");
    return ERROR_SUCCESS;
  }
  Result<std::wstring> file = DataFile(platform::kKeyFileName);
  Result<std::wstring> aside = DataFile(kKeyAsideName);
  if (!file.ok() || !aside.ok()) {
    Wipe(task.taken.key);
    return Fail(session, (file.ok() ? aside : file).error().text);
  }
  const std::string path = Narrow(file.value());
  if (Exists(file.value())) {
    LogLine(session, KeptLine(path, "the task's -key"));
  } else {
    // The account that runs the task reads the file.
    const std::string runs_as = ElementText(task.taken.xml, "UserId").value_or("");
    if (!runs_as.empty() && AccountSid(runs_as).ok()) account = runs_as;
    if (account.empty()) account = std::string(kDefaultAccount);
    Status written = MarkNoEarlierFile(aside.value());
    if (written.ok()) written = keyfile::WriteKeyFile(path, task.taken.key, account);
    Wipe(task.taken.key);
    if (!written.ok()) return Fail(session, written.error().text);
    LogLine(session, "moved the API key from the task's command line into " + path +
                         ", readable by " + account);
  }
  Wipe(task.taken.key);
  if (Status s = RegisterWithoutKey(task); !s.ok()) {
    // The task keeps delivering with -key, which ostrelay prefers.
    LogLine(session, s.error().text + "; it keeps -key on its command line until it is " +
                         "registered again without it");
    return ERROR_SUCCESS;
  }
  LogLine(session, "registered the task ostrelay again without -key: its other arguments, " +
                       std::string("schedule, account and settings are as they were"));
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace ostrelay::msica

extern "C" UINT __stdcall OstrelayKeySources(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::KeySources);
}
extern "C" UINT __stdcall OstrelayMoveTaskKey(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::MoveTaskKey);
}
