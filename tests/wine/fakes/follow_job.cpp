// Test program for the wine tests: sends its second argument's text as one raw job to the
// printer named first, then follows the job with the agent's own state query (GetJobW and
// GetPrinterW through printer/windows/) until it is final or 20 s have passed. Prints
// "<spooler job id> <state> <reasons, comma-separated>" and exits 0, or 1 with the error.
#include <windows.h>
#include <winspool.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "printer/job_state.h"

namespace {

std::wstring wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

int fail(const char* what) {
  std::printf("%s failed: %lu\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::wstring name = wide(argv[1]);
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return fail("OpenPrinterW");
  DOC_INFO_1W doc{const_cast<wchar_t*>(L"KivReceipt"), nullptr, const_cast<wchar_t*>(L"RAW")};
  const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&doc));
  if (job == 0) return fail("StartDocPrinterW");
  DWORD written = 0;
  std::string data = argv[2];
  if (!WritePrinter(printer, data.data(), static_cast<DWORD>(data.size()), &written)) return fail("WritePrinter");
  if (!EndDocPrinter(printer)) return fail("EndDocPrinter");
  ClosePrinter(printer);

  JobStatus status{JobState::Pending, {}, {}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!is_final(status.state) && std::chrono::steady_clock::now() < deadline) {
    // As on the agent's threads, the last error is one an earlier call left: the spooler's
    // size queries leave ERROR_INSUFFICIENT_BUFFER, which must not be read as the job's.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    auto asked = query_job_status(argv[1], job, status);
    if (!asked) {
      std::printf("query failed: %s\n", asked.error().description.c_str());
      return 1;
    }
    status = std::move(*asked);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string reasons;
  for (const auto& reason : status.reasons) reasons += (reasons.empty() ? "" : ",") + reason;
  std::printf("%lu %s %s\n", job, std::string(job_state_keyword(status.state)).c_str(), reasons.c_str());
  return 0;
}
