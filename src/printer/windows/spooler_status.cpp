// GetJobW and GetPrinterW at level 2, on a printer handle opened only to read.
#include "printer/windows/spooler_status.h"

#include <windows.h>
#include <winspool.h>

#include <expected>
#include <memory>
#include <vector>

#include "platform/win32/win32.h"

namespace {

struct PrinterClose {
  void operator()(HANDLE handle) const { ClosePrinter(handle); }
};
using PrinterHandle = std::unique_ptr<void, PrinterClose>;

Result<PrinterHandle> open_for_reading(const std::string& printer) {
  std::wstring name = to_wide(printer);
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, &defaults)) return fail_os();
  return PrinterHandle(handle);
}

// What a Get call that failed without saying why leaves: wine's GetJobW does so for a job it
// no longer holds.
constexpr DWORD NO_CODE = ERROR_SUCCESS;

// The thread's last error is cleared first, since a call that fails without a code leaves the
// one of an earlier call (the ERROR_INSUFFICIENT_BUFFER of a size query, measured), which
// would then be read as its own.
template <class Get>
bool call(Get get, BYTE* buffer, DWORD size, DWORD* needed) {
  SetLastError(NO_CODE);
  return get(buffer, size, needed);
}

// The two-call pattern of the spooler's Get functions: ask the size, then fill. The error is
// the system's code, or NO_CODE, so that a caller can tell "no such job" from a failure.
template <class Get>
std::expected<std::vector<BYTE>, DWORD> fetch(Get get) {
  DWORD needed = 0;
  if (!call(get, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return std::unexpected(GetLastError());
  if (needed == 0) return std::unexpected(DWORD{ERROR_INVALID_DATA});
  std::vector<BYTE> buffer(needed);
  if (!call(get, buffer.data(), needed, &needed)) return std::unexpected(GetLastError());
  return buffer;
}

// The system's text of a failure; one without a code would read "the operation completed".
std::unexpected<Error> fail_spooler(DWORD code) { return fail_os(code == NO_CODE ? DWORD{ERROR_INVALID_DATA} : code); }

}  // namespace

Result<WindowsJobBits> windows_job_bits(const std::string& printer, std::uint32_t job_id) {
  auto handle = open_for_reading(printer);
  if (!handle) return std::unexpected(handle.error());
  auto info = fetch([&](BYTE* buffer, DWORD size, DWORD* needed) {
    return GetJobW(handle->get(), job_id, 2, buffer, size, needed);
  });
  // The spooler forgets a job once it has left the queue: Windows then says "invalid
  // parameter"; wine, which forgets it at EndDocPrinter, fails without a code (wine 8,
  // measured). "Invalid handle" of the handle just opened is a real failure.
  if (!info && (info.error() == ERROR_INVALID_PARAMETER || info.error() == NO_CODE))
    return WindowsJobBits{};
  if (!info) return fail_spooler(info.error());
  const auto* job = reinterpret_cast<const JOB_INFO_2W*>(info->data());
  WindowsJobBits bits{true, job->Status, {}};
  if (job->pStatus != nullptr) bits.status_text = to_utf8(job->pStatus);
  return bits;
}

Result<WindowsPrinterBits> windows_printer_bits(const std::string& printer) {
  auto handle = open_for_reading(printer);
  if (!handle) return std::unexpected(handle.error());
  auto info = fetch([&](BYTE* buffer, DWORD size, DWORD* needed) {
    return GetPrinterW(handle->get(), 2, buffer, size, needed);
  });
  if (!info) return fail_spooler(info.error());
  const auto* details = reinterpret_cast<const PRINTER_INFO_2W*>(info->data());
  return WindowsPrinterBits{details->Status, details->Attributes};
}
