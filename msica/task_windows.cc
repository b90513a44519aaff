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
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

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

// The registered task and its first Exec action that carries -key.
struct Task {
  Com<ITaskFolder> folder;
  Com<ITaskDefinition> definition;
  Com<IExecAction> exec;
  TaskKey key;
};

// Finds the task and a -key among its actions' arguments: false when there
// is no task or no -key.
Result<bool> FindKey(Task& task) {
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
    return false;
  }
  if (FAILED(hr)) return ComError("cannot read the task ostrelay", hr);
  Com<IActionCollection> actions;
  LONG count = 0;
  if (FAILED(hr = registered->get_Definition(task.definition.out())) ||
      FAILED(hr = task.definition->get_Actions(actions.out())) ||
      FAILED(hr = actions->get_Count(&count))) {
    return ComError("cannot read the task ostrelay's actions", hr);
  }
  for (LONG i = 1; i <= count; ++i) {
    Com<IAction> action;
    if (FAILED(actions->get_Item(i, action.out()))) continue;
    if (FAILED(action->QueryInterface(__uuidof(IExecAction),
                                      reinterpret_cast<void**>(task.exec.out())))) {
      continue;
    }
    Bstr arguments;
    if (FAILED(task.exec->get_Arguments(arguments.out()))) continue;
    std::string text = arguments.Text();
    std::optional<TaskKey> key = TakeKeyArgument(text);
    Wipe(text);
    if (key) {
      task.key = std::move(*key);
      return true;
    }
    task.exec.reset();
  }
  return false;
}

// The account that the task runs as, as its principal names it; empty
// when it cannot be read.
std::string TaskAccount(const Task& task) {
  Com<IPrincipal> principal;
  Bstr user;
  if (FAILED(task.definition->get_Principal(principal.out())) ||
      FAILED(principal->get_UserId(user.out()))) {
    return {};
  }
  return user.Text();
}

// The definition registered again with the arguments without -key: the
// same trigger, principal, settings and other actions.
Status RegisterWithoutKey(Task& task) {
  const Bstr arguments(Widen(task.key.arguments)), name(kTaskName);
  HRESULT hr = task.exec->put_Arguments(arguments.get());
  if (FAILED(hr)) return ComError("cannot change the task's arguments", hr);
  Com<IPrincipal> principal;
  TASK_LOGON_TYPE logon = TASK_LOGON_SERVICE_ACCOUNT;
  Bstr user;
  if (SUCCEEDED(task.definition->get_Principal(principal.out()))) {
    principal->get_LogonType(&logon);
    principal->get_UserId(user.out());
  }
  VARIANT none, account;
  ::VariantInit(&none);
  ::VariantInit(&account);
  if (user.get() != nullptr && ::SysStringLen(user.get()) > 0) {
    account.vt = VT_BSTR;
    account.bstrVal = user.get();  // still owned by user
  }
  Com<IRegisteredTask> registered;
  hr = task.folder->RegisterTaskDefinition(name.get(), task.definition.get(), TASK_CREATE_OR_UPDATE,
                                           account, none, logon, none, registered.out());
  if (FAILED(hr)) return ComError("cannot register the task ostrelay again", hr);
  return {};
}

UINT KeySources(MSIHANDLE session) {
  const Apartment apartment;
  if (Result<std::wstring> key = DataFile(L"api-key"); key.ok() && Exists(key.value())) {
    SetProperty(session, L"OSTRELAY_KEY_FILE_FOUND", "1");
  }
  if (const std::string key_file = GetProperty(session, L"KEY_FILE"); !key_file.empty()) {
    SetProperty(session, L"OSTRELAY_KEY_FILE_PATH",
                SitesPath(key_file, GetProperty(session, L"OriginalDatabase"),
                          GetProperty(session, L"SourceDir")));
  }
  Task task;
  Result<bool> found = FindKey(task);
  Wipe(task.key.key);
  if (!found.ok()) {
    LogLine(session, found.error().text);
  } else if (found.value()) {
    SetProperty(session, L"OSTRELAY_TASK_HAS_KEY", "1");
    LogLine(session, "the task ostrelay carries the API key on its command line (-key)");
  }
  return ERROR_SUCCESS;
}

UINT MoveTaskKey(MSIHANDLE session) {
  std::string account = GetProperty(session, L"CustomActionData");
  const Apartment apartment;
  Task task;
  Result<bool> found = FindKey(task);
  if (!found.ok() || !found.value()) {
    Wipe(task.key.key);
    LogLine(session, found.ok() ? "the task ostrelay carries no -key: nothing to move"
                                : found.error().text + ": the API key was not moved");
    return ERROR_SUCCESS;
  }
  Result<std::wstring> file = DataFile(L"api-key");
  Result<std::wstring> aside = DataFile(L"api-key.rollback");
  if (!file.ok() || !aside.ok()) {
    Wipe(task.key.key);
    return Fail(session, (file.ok() ? aside : file).error().text);
  }
  const std::string path = Narrow(file.value());
  if (Exists(file.value())) {
    LogLine(session, KeptLine(path, "the task's -key"));
  } else {
    // The account that runs the task reads the file.
    const std::string runs_as = TaskAccount(task);
    if (!runs_as.empty() && AccountSid(runs_as).ok()) account = runs_as;
    if (account.empty()) account = std::string(kDefaultAccount);
    const HANDLE marker = ::CreateFileW(aside->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
    Status written = keyfile::WriteKeyFile(path, task.key.key, account);
    Wipe(task.key.key);
    if (!written.ok()) return Fail(session, written.error().text);
    LogLine(session, "moved the API key from the task's command line into " + path +
                         ", readable by " + account);
  }
  Wipe(task.key.key);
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
