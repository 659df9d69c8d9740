// The Windows spooler in the agent's own process: EnumPrintersW, GetDefaultPrinterW and one
// RAW document through OpenPrinterW .. WritePrinter, with no child process and no script.
#include "printer/spooler.h"

// clang-format off: winspool.h needs <windows.h> first.
#include "platform/win32/win32.h"
#include <winspool.h>
// clang-format on

#include <algorithm>
#include <cwchar>

namespace {

// Closes the printer whatever path the job takes.
class PrinterHandle {
 public:
  explicit PrinterHandle(HANDLE h) : h_(h) {}
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  ~PrinterHandle() { ClosePrinter(h_); }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// WritePrinter may take fewer bytes than offered; the rest goes in further calls. A call that
// fails or takes nothing ends the job as failed, since the spooler would never take the rest.
Result<> write_all(HANDLE printer, const Bytes& data) {
  // Bounded pieces keep each call's count well inside a DWORD whatever the job's size.
  constexpr std::size_t PIECE = std::size_t{1} << 20;
  for (std::size_t done = 0; done < data.size();) {
    const DWORD offered = static_cast<DWORD>(std::min(PIECE, data.size() - done));
    DWORD taken = 0;
    if (!WritePrinter(printer, const_cast<std::uint8_t*>(data.data() + done), offered, &taken))
      return fail_os();
    if (taken == 0 || taken > offered)
      return fail("WritePrinter took " + std::to_string(taken) + " of " + std::to_string(offered) +
                  " bytes");
    done += taken;
  }
  return {};
}

std::unexpected<SubmitFailure> refused(const Error& error) {
  return std::unexpected(SubmitFailure{SubmitFault::Refused, error.description});
}

// One RAW page with the whole job on the open printer. Up to the last byte a failure aborts
// the document: ending it would hand the part already written to the printer, and the
// fallback would then print the whole receipt after it. Once every byte is in, only
// EndDocPrinter is left; if it fails the spooler may hold the job all the same.
Expected<SpoolerJobId, SubmitFailure> print_document(HANDLE printer, const Bytes& data,
                                                      const std::string& document_name) {
  std::wstring document = to_wide(document_name);
  wchar_t datatype[] = L"RAW";
  DOC_INFO_1W info{document.data(), nullptr, datatype};
  const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&info));
  if (job == 0) return refused(fail_os().error());
  Result<> written = StartPagePrinter(printer) ? write_all(printer, data) : fail_os();
  if (written && !EndPagePrinter(printer)) written = fail_os();
  if (!written) {
    AbortPrinter(printer);
    return refused(written.error());
  }
  if (!EndDocPrinter(printer)) return std::unexpected(SubmitFailure{SubmitFault::Unconfirmed, fail_os().error().description});
  return static_cast<SpoolerJobId>(job);
}

}  // namespace

// winspool is linked in: nothing to load.
void prepare_spooler() {}

// EnumPrintersW has no time-out to set: the wait is the spooler's own.
Result<std::vector<std::string>> spooler_printers_checked(std::chrono::milliseconds) {
  constexpr DWORD FLAGS = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0, returned = 0;
  std::vector<BYTE> buffer;
  // A printer added between the size query and the listing makes the buffer short again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (EnumPrintersW(FLAGS, nullptr, 4, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                      &returned)) {
      const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
      std::vector<std::string> names;
      for (DWORD i = 0; i < returned; ++i)
        if (info[i].pPrinterName != nullptr) names.push_back(to_utf8(info[i].pPrinterName));
      return names;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return fail_os();
    buffer.resize(needed);
  }
  return fail_os(ERROR_INSUFFICIENT_BUFFER);
}

std::optional<std::string> spooler_default_printer() {
  DWORD size = 0;
  GetDefaultPrinterW(nullptr, &size);
  if (size == 0) return std::nullopt;  // no default (ERROR_FILE_NOT_FOUND) or no spooler
  std::wstring name(size, L'\0');
  if (!GetDefaultPrinterW(name.data(), &size)) return std::nullopt;
  name.resize(std::wcslen(name.c_str()));
  if (name.empty()) return std::nullopt;
  return to_utf8(name);
}

// GetDefaultPrinterW tells no failure apart from no default.
Result<std::optional<std::string>> spooler_default_printer_checked() { return spooler_default_printer(); }

Expected<std::optional<SpoolerJobId>, SubmitFailure> spooler_submit_raw(const std::string& printer, const Bytes& data,
                                                                        const std::string& document_name) {
  std::wstring name = to_wide(printer);
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) return refused(fail_os().error());
  PrinterHandle open(handle);
  auto job = print_document(open.get(), data, document_name);
  if (!job) return std::unexpected(job.error());
  return std::optional<SpoolerJobId>(*job);
}
