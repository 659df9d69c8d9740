// The spooler script: C# over winspool.Drv's wide entry points, compiled by Add-Type on every
// run, after asking for UTF-8 output so that its messages survive any console code page.
#include "printer/windows/raw_print_script.h"

#include <array>
#include <utility>

#include "printer/dispatch_texts.h"

const std::string_view RAW_PRINT_SCRIPT = R"PS1(
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
Add-Type -TypeDefinition @'
using System;
using System.IO;
using System.Runtime.InteropServices;
public class RawPrinter {
    [StructLayout(LayoutKind.Sequential, CharSet=CharSet.Unicode)]
    public class DOCINFOW {
        [MarshalAs(UnmanagedType.LPWStr)] public string pDocName;
        [MarshalAs(UnmanagedType.LPWStr)] public string pOutputFile;
        [MarshalAs(UnmanagedType.LPWStr)] public string pDatatype;
    }
    [DllImport("winspool.Drv", EntryPoint="OpenPrinterW", SetLastError=true, CharSet=CharSet.Unicode)]
    public static extern bool OpenPrinter(string szPrinter, out IntPtr hPrinter, IntPtr pd);
    [DllImport("winspool.Drv", EntryPoint="ClosePrinter", SetLastError=true)]
    public static extern bool ClosePrinter(IntPtr hPrinter);
    [DllImport("winspool.Drv", EntryPoint="StartDocPrinterW", SetLastError=true, CharSet=CharSet.Unicode)]
    public static extern bool StartDocPrinter(IntPtr hPrinter, Int32 level, [In, MarshalAs(UnmanagedType.LPStruct)] DOCINFOW di);
    [DllImport("winspool.Drv", EntryPoint="EndDocPrinter", SetLastError=true)]
    public static extern bool EndDocPrinter(IntPtr hPrinter);
    [DllImport("winspool.Drv", EntryPoint="StartPagePrinter", SetLastError=true)]
    public static extern bool StartPagePrinter(IntPtr hPrinter);
    [DllImport("winspool.Drv", EntryPoint="EndPagePrinter", SetLastError=true)]
    public static extern bool EndPagePrinter(IntPtr hPrinter);
    [DllImport("winspool.Drv", EntryPoint="WritePrinter", SetLastError=true)]
    public static extern bool WritePrinter(IntPtr hPrinter, IntPtr pBytes, Int32 dwCount, out Int32 dwWritten);
    public static bool SendRaw(string name, byte[] data) {
        IntPtr hPrinter;
        if (!OpenPrinter(name, out hPrinter, IntPtr.Zero)) return false;
        DOCINFOW di = new DOCINFOW();
        di.pDocName = "{document_name}";
        di.pDatatype = "RAW";
        if (!StartDocPrinter(hPrinter, 1, di)) { ClosePrinter(hPrinter); return false; }
        StartPagePrinter(hPrinter);
        IntPtr pBytes = Marshal.AllocCoTaskMem(data.Length);
        Marshal.Copy(data, 0, pBytes, data.Length);
        Int32 written;
        bool ok = WritePrinter(hPrinter, pBytes, data.Length, out written) && written == data.Length;
        Marshal.FreeCoTaskMem(pBytes);
        EndPagePrinter(hPrinter);
        EndDocPrinter(hPrinter);
        ClosePrinter(hPrinter);
        return ok;
    }
}
'@
$bytes = [System.IO.File]::ReadAllBytes('{spool_path}')
if ([RawPrinter]::SendRaw('{printer_name}', $bytes)) { exit 0 } else { exit 1 }
)PS1";

std::string double_single_quotes(std::string_view text) {
  static constexpr std::array<std::string_view, 5> QUOTES = {
      "'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};  // ' ‘ ’ ‚ ‛
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool doubled = false;
    for (auto quote : QUOTES) {
      if (text.substr(i, quote.size()) == quote) {
        out.append(quote).append(quote);
        i += quote.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) out += text[i++];
  }
  return out;
}

std::string build_raw_print_script(std::string_view spool_path, std::string_view printer_name) {
  // Every marker is located in the template, never in the result, so a path or a name that
  // happens to contain a marker's text is inserted as it stands.
  const std::array<std::pair<std::string_view, std::string>, 3> fills = {{
      {DOCUMENT_NAME_MARK, std::string(DOCUMENT_NAME)},
      {SPOOL_PATH_MARK, double_single_quotes(spool_path)},
      {PRINTER_NAME_MARK, double_single_quotes(printer_name)},
  }};
  std::string script;
  std::size_t from = 0;
  for (const auto& [mark, value] : fills) {
    const std::size_t at = RAW_PRINT_SCRIPT.find(mark, from);
    script += RAW_PRINT_SCRIPT.substr(from, at - from);
    script += value;
    from = at + mark.size();
  }
  script += RAW_PRINT_SCRIPT.substr(from);
  return script;
}
