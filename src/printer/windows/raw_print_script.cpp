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
    public static extern Int32 StartDocPrinter(IntPtr hPrinter, Int32 level, [In, MarshalAs(UnmanagedType.LPStruct)] DOCINFOW di);
    [DllImport("winspool.Drv", EntryPoint="EndDocPrinter", SetLastError=true)]
    public static extern bool EndDocPrinter(IntPtr hPrinter);
    [DllImport("winspool.Drv", EntryPoint="AbortPrinter", SetLastError=true)]
    public static extern bool AbortPrinter(IntPtr hPrinter);
    [DllImport("winspool.Drv", EntryPoint="StartPagePrinter", SetLastError=true)]
    public static extern bool StartPagePrinter(IntPtr hPrinter);
    [DllImport("winspool.Drv", EntryPoint="EndPagePrinter", SetLastError=true)]
    public static extern bool EndPagePrinter(IntPtr hPrinter);
    [DllImport("winspool.Drv", EntryPoint="WritePrinter", SetLastError=true)]
    public static extern bool WritePrinter(IntPtr hPrinter, IntPtr pBytes, Int32 dwCount, out Int32 dwWritten);
    static int Failed(string call, int status) {
        int code = Marshal.GetLastWin32Error();
        Console.Error.WriteLine(call + ": " + new System.ComponentModel.Win32Exception(code).Message + " (os error " + code + ")");
        return status;
    }
    // 0 printed (the job number on standard output), 1 nothing started, 2 started and
    // aborted, 3 every byte written but the end of the document not confirmed.
    public static int SendRaw(string name, byte[] data) {
        IntPtr hPrinter;
        if (!OpenPrinter(name, out hPrinter, IntPtr.Zero)) return Failed("OpenPrinter", 1);
        DOCINFOW di = new DOCINFOW();
        di.pDocName = "{document_name}";
        di.pDatatype = "RAW";
        Int32 job = StartDocPrinter(hPrinter, 1, di);
        if (job == 0) { int refused = Failed("StartDocPrinter", 1); ClosePrinter(hPrinter); return refused; }
        int status = 0;
        IntPtr pBytes = Marshal.AllocCoTaskMem(Math.Max(data.Length, 1));
        Marshal.Copy(data, 0, pBytes, data.Length);
        if (!StartPagePrinter(hPrinter)) status = Failed("StartPagePrinter", 2);
        int done = 0;
        while (status == 0 && done < data.Length) {
            Int32 written;
            if (!WritePrinter(hPrinter, IntPtr.Add(pBytes, done), data.Length - done, out written)) status = Failed("WritePrinter", 2);
            else if (written <= 0 || written > data.Length - done) { Console.Error.WriteLine("WritePrinter took " + written + " bytes"); status = 2; }
            else done += written;
        }
        Marshal.FreeCoTaskMem(pBytes);
        if (status == 0 && !EndPagePrinter(hPrinter)) status = Failed("EndPagePrinter", 2);
        // Ending a torn document would print its first part, and the fallback the whole
        // receipt after it: an aborted one prints nothing.
        if (status != 0) AbortPrinter(hPrinter);
        else if (!EndDocPrinter(hPrinter)) status = Failed("EndDocPrinter", 3);
        ClosePrinter(hPrinter);
        if (status == 0) Console.Out.WriteLine(job);
        return status;
    }
}
'@
$bytes = [System.IO.File]::ReadAllBytes('{spool_path}')
exit ([RawPrinter]::SendRaw('{printer_name}', $bytes))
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
