// Windows child processes: our own search of PATH, CreateProcessW with CREATE_NO_WINDOW, and
// both output pipes read on threads of their own while the child runs.
#include "platform/process.h"

#include <mutex>
#include <thread>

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
  for (std::wstring dir : split_list(environment_value(L"PATH"), L';')) {
    std::erase(dir, L'"');
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (const auto& candidate : candidate_names(name))
      if (is_file(dir + candidate)) return dir + candidate;
  }
  return fail_os(ERROR_FILE_NOT_FOUND);
}

// Handles marked inheritable for one child are inherited by any child created meanwhile;
// holding this lock across creation keeps each child to its own pipe ends.
std::mutex creation_mutex;

struct StandardHandles {
  HANDLE input, output, error;
};

// Starts the child with exactly `handles` as its standard streams, or with none redirected.
Result<PROCESS_INFORMATION> create_process(const Command& command, const StandardHandles* handles) {
  auto program = find_program(command.program);
  if (!program) return std::unexpected(program.error());
  std::wstring line = to_wide(windows_command_line(command));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (handles != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles->input;
    startup.hStdOutput = handles->output;
    startup.hStdError = handles->error;
  }
  PROCESS_INFORMATION process{};
  std::lock_guard lock(creation_mutex);
  if (handles != nullptr) {
    for (HANDLE h : {handles->input, handles->output, handles->error})
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  const BOOL created = CreateProcessW(program->c_str(), line.data(), nullptr, nullptr,
                                      handles != nullptr, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                      nullptr, nullptr, &startup, &process);
  const DWORD error = GetLastError();
  if (handles != nullptr) {
    for (HANDLE h : {handles->input, handles->output, handles->error})
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  if (!created) return fail_os(error);
  return process;
}

Result<int> wait_exit_code(const PROCESS_INFORMATION& process) {
  ScopedHandle process_handle(process.hProcess);
  ScopedHandle thread_handle(process.hThread);
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) return fail_os();
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) return fail_os();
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

Result<CapturedRun> run_captured(const Command& command) {
  auto out = open_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = open_pipe();
  if (!err) return std::unexpected(err.error());
  // An empty standard input: the null device reads as end-of-file at once.
  ScopedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!input) return fail_os();
  const StandardHandles handles{input.get(), out->write.get(), err->write.get()};
  auto process = create_process(command, &handles);
  // Our copies of the write ends must go, or the reads below never see end-of-file.
  out->write.reset();
  err->write.reset();
  input.reset();
  if (!process) return std::unexpected(process.error());
  CapturedRun run;
  std::thread out_reader([&] { drain(out->read.get(), run.out); });
  std::thread err_reader([&] { drain(err->read.get(), run.err); });
  out_reader.join();
  err_reader.join();
  auto code = wait_exit_code(*process);
  if (!code) return std::unexpected(code.error());
  run.exit_code = *code;
  return run;
}

Result<int> run_and_wait(const Command& command) {
  auto process = create_process(command, nullptr);
  if (!process) return std::unexpected(process.error());
  return wait_exit_code(*process);
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }
