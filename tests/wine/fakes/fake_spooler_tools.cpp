// Test stand-in for powershell.exe and wmic.exe (the same program under either name), put first
// on PATH by the wine tests. It records its arguments, answers the printer listing and the
// default query from the environment, and carries out the raw-print script itself through
// winspool, which wine hands to CUPS. Like the programs on a Chinese Windows it writes to its
// pipes in code page 936, unless a PowerShell command first sets [Console]::OutputEncoding to
// UTF-8: then it writes UTF-8 after a byte-order mark, as some hosts do.
//   KIV_FAKE_PRINTERS  names separated by "|"      KIV_FAKE_DEFAULT  the default's name
//   KIV_FAKE_FAIL      names of the tools that fail ("powershell", "wmic", "powershell wmic")
//   KIV_FAKE_HANG      what never ends ("list", "default", "script"): the fake starts a copy
//                      of itself that hangs too (as Add-Type starts the C# compiler), then waits
//   KIV_FAKE_LOG       file recording the calls
//   KIV_FAKE_TORN      set: the script's WritePrinter fails after half of the job
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// What a command asked for: UTF-8 once it set the output encoding, else the console's code page.
bool utf8_output = false;
bool mark_written[2] = {false, false};

// Writes UTF-8 `text` in the encoding the command asked for.
void put(DWORD stream, const std::string& text) {
  std::string bytes;
  if (utf8_output) {
    bool& marked = mark_written[stream == STD_ERROR_HANDLE];
    if (!marked) bytes = "\xEF\xBB\xBF";
    marked = true;
    bytes += text;
  } else {
    const std::wstring w = wide(text);
    const int n = WideCharToMultiByte(936, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    bytes.assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(936, 0, w.data(), static_cast<int>(w.size()), bytes.data(), n, nullptr, nullptr);
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

bool listed(const std::wstring& list, const std::wstring& word) {
  return (L" " + list + L" ").find(L" " + word + L" ") != std::wstring::npos;
}

// Never returns: a copy of this program that hangs as well and holds our output pipes (as
// the C# compiler Add-Type starts would), then a wait without end.
[[noreturn]] void hang(const std::wstring& self) {
  SetEnvironmentVariableW(L"KIV_FAKE_ROLE", L"grandchild");
  std::wstring line = L"\"" + self + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (;;) Sleep(INFINITE);
}

// Each call: its program name and arguments, each ended by NUL, then RS and LF.
void record(const std::wstring& program, int argc, wchar_t** argv) {
  const std::wstring log = env(L"KIV_FAKE_LOG");
  if (log.empty()) return;
  std::string entry = utf8(program) + '\0';
  for (int i = 1; i < argc; ++i) entry += utf8(argv[i]) + '\0';
  entry += "\x1e\n";
  HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
  CloseHandle(file);
}

void print_names(const std::wstring& list, const char* line_end) {
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(L'|', start);
    if (end == std::wstring::npos) end = list.size();
    put(STD_OUTPUT_HANDLE, utf8(list.substr(start, end - start)) + line_end);
    start = end + 1;
  }
}

bool is_quote(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

// The single-quoted literal that follows `marker` in `script`, its doubled quotes undone.
std::optional<std::wstring> literal_after(const std::wstring& script, const std::wstring& marker) {
  std::size_t at = script.find(marker);
  if (at == std::wstring::npos) return std::nullopt;
  std::wstring value;
  for (std::size_t i = at + marker.size(); i < script.size(); ++i) {
    if (!is_quote(script[i])) {
      value += script[i];
    } else if (i + 1 < script.size() && is_quote(script[i + 1])) {
      value += script[i++];
    } else {
      return value;
    }
  }
  return std::nullopt;
}

int fail_with(const std::string& text) {
  put(STD_ERROR_HANDLE, text + "\r\n");
  return 1;
}

// As the script's Failed(): the call, the system's text of its error and the code.
int fail_with(const std::string& call, int status) {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = text != nullptr ? text : L"";
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) message.pop_back();
  fail_with(call + ": " + utf8(message) + " (os error " + std::to_string(code) + ")");
  return status;
}

// What the script's C# class does: one RAW document through the spooler, every call checked,
// a torn document aborted. Exit status 0 printed (the job number on standard output), 1 nothing
// started, 2 started and aborted, 3 written but EndDocPrinter failed. KIV_FAKE_TORN makes
// WritePrinter fail after half of the bytes, which wine's never does.
int send_raw(const std::wstring& spool_path, const std::wstring& printer) {
  std::ifstream in(spool_path.c_str(), std::ios::binary);
  if (!in) return fail_with("cannot read the spool file");
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HANDLE handle = nullptr;
  if (!OpenPrinterW(const_cast<wchar_t*>(printer.c_str()), &handle, nullptr))
    return fail_with("无法打开打印机 “" + utf8(printer) + "”: " + std::to_string(GetLastError()));
  DOC_INFO_1W doc{const_cast<wchar_t*>(L"KivReceipt"), nullptr, const_cast<wchar_t*>(L"RAW")};
  const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<BYTE*>(&doc));
  if (job == 0) {
    const int status = fail_with("StartDocPrinter", 1);
    ClosePrinter(handle);
    return status;
  }
  int status = 0;
  if (!StartPagePrinter(handle)) status = fail_with("StartPagePrinter", 2);
  const bool torn = !env(L"KIV_FAKE_TORN").empty();
  const DWORD wanted = static_cast<DWORD>(torn ? data.size() / 2 : data.size());
  DWORD written = 0;
  if (status == 0 && !WritePrinter(handle, const_cast<char*>(data.data()), wanted, &written))
    status = fail_with("WritePrinter", 2);
  if (status == 0 && (torn || written != data.size())) {
    fail_with("WritePrinter took " + std::to_string(written) + " of " + std::to_string(data.size()) + " bytes");
    status = 2;
  }
  if (status == 0 && !EndPagePrinter(handle)) status = fail_with("EndPagePrinter", 2);
  if (status != 0) AbortPrinter(handle);
  else if (!EndDocPrinter(handle)) status = fail_with("EndDocPrinter", 3);
  ClosePrinter(handle);
  if (status == 0) put(STD_OUTPUT_HANDLE, std::to_string(job) + "\r\n");
  return status;
}

const std::wstring UTF8_OUTPUT = L"[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false";
const std::wstring LIST = L"Get-Printer | Select-Object -ExpandProperty Name";
const std::wstring DEFAULT =
    L"Get-CimInstance -ClassName Win32_Printer -Filter 'Default=TRUE' | Select-Object -ExpandProperty Name";

// `command` is `pipeline` alone, or after the request for UTF-8 output (which it then obeys).
bool is_query(const std::wstring& command, const std::wstring& pipeline) {
  if (command == pipeline) return true;
  if (command != UTF8_OUTPUT + L"; " + pipeline) return false;
  utf8_output = true;
  return true;
}

int powershell(const std::vector<std::wstring>& args, const std::wstring& self) {
  const std::wstring script = args.empty() ? L"" : args.back();
  const std::wstring hangs = env(L"KIV_FAKE_HANG");
  if (is_query(script, LIST)) {
    if (listed(hangs, L"list")) hang(self);
    print_names(env(L"KIV_FAKE_PRINTERS"), "\r\n");
    return 0;
  }
  if (is_query(script, DEFAULT)) {
    if (listed(hangs, L"default")) hang(self);
    print_names(env(L"KIV_FAKE_DEFAULT"), "\r\n");
    return 0;
  }
  // The script asks for UTF-8 in its first line, after a line feed.
  utf8_output = script.rfind(L"\n" + UTF8_OUTPUT + L"\n", 0) == 0;
  const auto path = literal_after(script, L"ReadAllBytes('");
  const auto printer = literal_after(script, L"SendRaw('");
  // Only a script that passes SendRaw's status on as its own, as the agent reads it.
  if (path && printer && script.find(L"exit ([RawPrinter]::SendRaw('") != std::wstring::npos) {
    if (listed(hangs, L"script")) hang(self);
    return send_raw(*path, *printer);
  }
  return fail_with("fake powershell: unexpected command");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (env(L"KIV_FAKE_ROLE") == L"grandchild") {
    for (;;) Sleep(INFINITE);
  }
  std::wstring program = self;
  program = program.substr(program.find_last_of(L"\\/") + 1);
  record(program, argc, argv);
  CharLowerW(program.data());
  const std::wstring tool = program.substr(0, program.find(L'.'));
  if (listed(env(L"KIV_FAKE_FAIL"), tool)) return fail_with("fake failure");
  if (tool == L"wmic") {
    // wmic's layout: a header, names padded with blanks, lines ended by CR CR LF; always in
    // the console's code page.
    put(STD_OUTPUT_HANDLE, "Name        \r\r\n");
    print_names(env(L"KIV_FAKE_PRINTERS"), "    \r\r\n");
    return 0;
  }
  return powershell(std::vector<std::wstring>(argv + 1, argv + argc), self);
}
