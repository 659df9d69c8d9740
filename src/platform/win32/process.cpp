// Windows child processes: our own search of PATH, CreateProcessW with CREATE_NO_WINDOW, each
// child in a job of its own with a handle list of its pipes alone, both output pipes read on
// threads of their own while the child runs, and an optional time limit.
#include "platform/process.h"

#include <mutex>
#include <optional>
#include <vector>
#include <thread>

#include "platform/environment.h"
#include "platform/win32/win32.h"
#include "platform/windows_command_line.h"

namespace {

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `name` itself when it has an extension, else with .exe and .com. Batch files are left out on
// purpose: cmd would parse their arguments again, by rules of its own.
std::vector<std::wstring> candidate_names(const std::wstring& name) {
  const auto last_part = name.find_last_of(L"\\/");
  const auto dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos && (last_part == std::wstring::npos || dot > last_part)) return {name};
  return {name + L".exe", name + L".com"};
}

// CreateProcessW's own search looks in the exe's folder and the current folder before PATH;
// ours takes PATH alone, in order, so only the system's configuration decides.
Result<std::wstring> find_program(const std::string& program) {
  const std::wstring name = to_wide(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    for (const auto& candidate : candidate_names(name))
      if (is_file(candidate)) return candidate;
    return fail_os(ERROR_FILE_NOT_FOUND);
  }
  for (std::wstring dir : split_list(to_wide(environment_variable("PATH").value_or("")), L';')) {
    std::erase(dir, L'"');
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (const auto& candidate : candidate_names(name))
      if (is_file(dir + candidate)) return dir + candidate;
  }
  return fail_os(ERROR_FILE_NOT_FOUND);
}

// Handles marked inheritable for one child would go to any other child created meanwhile
// that inherits without a handle list; holding this lock across creation keeps each child
// to its own pipe ends.
std::mutex creation_mutex;

struct StandardHandles {
  HANDLE input, output, error;
};

// The attribute list that names the only handles a child may inherit: without it every
// inheritable handle of ours goes along, sockets among them, and a child that outlives the
// agent keeps its port and its connections open.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  Result<LPPROC_THREAD_ATTRIBUTE_LIST> make() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail_os();
    list_ = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return fail_os();
    return list;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job that ends every process in it when its last handle closes, the agent's own end
// included: Add-Type starts the C# compiler, and a hung script must not leave it running.
Result<ScopedHandle> kill_on_close_job() {
  ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail_os();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail_os();
  return job;
}

// A child and the job that holds it and its descendants.
struct Child {
  ScopedHandle process, thread, job;
};

// The children being waited for, so that the agent's end can end them; their handles stay
// open while they are listed.
std::mutex running_mutex;
std::vector<Child*> running_children;
bool children_refused = false;

class Listed {
 public:
  explicit Listed(Child& child) : child_(child) {
    std::lock_guard lock(running_mutex);
    running_children.push_back(&child_);
  }
  ~Listed() {
    std::lock_guard lock(running_mutex);
    std::erase(running_children, &child_);
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

 private:
  Child& child_;
};

void end_child(Child& child) {
  if (child.job)
    TerminateJobObject(child.job.get(), 1);
  else
    TerminateProcess(child.process.get(), 1);
}

// Starts the child suspended inside its job, with exactly `handles` as its standard streams
// (or none redirected), then lets it run.
Result<Child> create_process(const Command& command, const StandardHandles* handles) {
  auto program = find_program(command.program);
  if (!program) return std::unexpected(program.error());
  auto job = kill_on_close_job();
  if (!job) return std::unexpected(job.error());
  std::wstring line = to_wide(windows_command_line(command));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  std::vector<HANDLE> inherited;
  if (handles != nullptr) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles->input;
    startup.StartupInfo.hStdOutput = handles->output;
    startup.StartupInfo.hStdError = handles->error;
    inherited = {handles->input, handles->output, handles->error};
  }
  InheritList inherit(inherited);
  if (!inherited.empty()) {
    auto list = inherit.make();
    if (!list) return std::unexpected(list.error());
    startup.lpAttributeList = *list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION process{};
  std::lock_guard lock(creation_mutex);
  {
    std::lock_guard running(running_mutex);
    if (children_refused) return fail("the agent is ending");
  }
  for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  const BOOL created = CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, !inherited.empty(),
                                      flags, nullptr, nullptr, &startup.StartupInfo, &process);
  const DWORD error = GetLastError();
  for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  if (!created) return fail_os(error);
  Child child{ScopedHandle(process.hProcess), ScopedHandle(process.hThread), std::move(*job)};
  // Outside a job only the child itself can be ended on time, not what it starts.
  if (!AssignProcessToJobObject(child.job.get(), child.process.get())) child.job.reset();
  ResumeThread(child.thread.get());
  return child;
}

// Waits for the child within its limit; on expiry ends it with everything it started.
RunResult<int> wait_exit_code(Child& child, const Command& command) {
  std::optional<Listed> listed;
  if (command.time_limit.count() > 0) {
    listed.emplace(child);
    std::lock_guard running(running_mutex);
    if (children_refused) end_child(child);  // started just as the agent began to end
  }
  const DWORD limit = command.time_limit.count() > 0 ? static_cast<DWORD>(command.time_limit.count()) : INFINITE;
  const DWORD waited = WaitForSingleObject(child.process.get(), limit);
  if (waited != WAIT_OBJECT_0) {
    const DWORD error = GetLastError();
    end_child(child);
    WaitForSingleObject(child.process.get(), INFINITE);
    child.job.reset();
    if (waited == WAIT_TIMEOUT) return std::unexpected(RunFailure::time_limit_reached());
    return fail_os(error);
  }
  // What the child left running would hold the output pipes open for ever.
  child.job.reset();
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.get(), &code)) return fail_os();
  return static_cast<int>(code);
}

struct Pipe {
  ScopedHandle read, write;
};

Result<Pipe> open_pipe() {
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return fail_os();
  return Pipe{ScopedHandle(read), ScopedHandle(write)};
}

// Reads until the child and every copy of the write end are gone.
void drain(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
}

}  // namespace

RunResult<CapturedRun> run_captured(const Command& command) {
  auto out = open_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = open_pipe();
  if (!err) return std::unexpected(err.error());
  // An empty standard input: the null device reads as end-of-file at once.
  ScopedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!input) return fail_os();
  const StandardHandles handles{input.get(), out->write.get(), err->write.get()};
  auto child = create_process(command, &handles);
  // Our copies of the write ends must go, or the reads below never see end-of-file.
  out->write.reset();
  err->write.reset();
  input.reset();
  if (!child) return std::unexpected(child.error());
  CapturedRun run;
  std::thread out_reader([&] { drain(out->read.get(), run.out); });
  std::thread err_reader([&] { drain(err->read.get(), run.err); });
  auto code = wait_exit_code(*child, command);
  out_reader.join();
  err_reader.join();
  if (!code) return std::unexpected(code.error());
  run.exit_code = *code;
  return run;
}

RunResult<int> run_and_wait(const Command& command) {
  auto child = create_process(command, nullptr);
  if (!child) return std::unexpected(child.error());
  return wait_exit_code(*child, command);
}

void end_child_processes() {
  std::lock_guard lock(running_mutex);
  children_refused = true;
  for (Child* child : running_children) end_child(*child);
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }
