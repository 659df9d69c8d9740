// GetJobW and GetPrinterW at level 2, on a printer handle opened only to read.
#include "platform/windows_spooler_status.h"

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

// The two-call pattern of the spooler's Get functions: ask the size, then fill. The error is
// the system's code, so that a caller can tell "no such job" from a failure.
template <class Get>
std::expected<std::vector<BYTE>, DWORD> fetch(Get get) {
  DWORD needed = 0;
  if (!get(nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return std::unexpected(GetLastError());
  if (needed == 0) return std::unexpected(DWORD{ERROR_INVALID_DATA});
  std::vector<BYTE> buffer(needed);
  if (!get(buffer.data(), needed, &needed)) return std::unexpected(GetLastError());
  return buffer;
}

}  // namespace

Result<WindowsJobBits> windows_job_bits(const std::string& printer, std::uint32_t job_id) {
  auto handle = open_for_reading(printer);
  if (!handle) return std::unexpected(handle.error());
  auto info = fetch([&](BYTE* buffer, DWORD size, DWORD* needed) {
    return GetJobW(handle->get(), job_id, 2, buffer, size, needed);
  });
  // The spooler forgets a job once it has left the queue: Windows then says "invalid
  // parameter"; wine, which forgets it at EndDocPrinter, says "invalid handle" of the handle
  // it has just opened (wine 8, measured).
  if (!info && (info.error() == ERROR_INVALID_PARAMETER || info.error() == ERROR_INVALID_HANDLE))
    return WindowsJobBits{};
  if (!info) return fail_os(info.error());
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
  if (!info) return fail_os(info.error());
  const auto* details = reinterpret_cast<const PRINTER_INFO_2W*>(info->data());
  return WindowsPrinterBits{details->Status, details->Attributes};
}
