// The spooler script's text and the quote doubling of its two literals.
#include "printer/windows/raw_print_script.h"

#include <gtest/gtest.h>

namespace {

std::string before_job_lines(const std::string& script) {
  return script.substr(0, script.find("$bytes = "));
}

TEST(RawPrintScript, NameWithQuotesEntersBothLiteralsDoubled) {
  const std::string script = build_raw_print_script(
      "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\kiv_rcpt_spool_42_0.bin", "Bob's ‘POS’ ‚58‛ “A”");
  const std::string tail =
      "'@\n"
      "$bytes = [System.IO.File]::ReadAllBytes('C:\\Users\\O''Brien\\AppData\\Local\\Temp\\kiv_rcpt_spool_42_0.bin')\n"
      "exit ([RawPrinter]::SendRaw('Bob''s ‘‘POS’’ ‚‚58‛‛ “A”', $bytes))\n";
  ASSERT_GE(script.size(), tail.size());
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
  EXPECT_EQ(script.rfind("\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
                         "Add-Type -TypeDefinition @'\nusing System;\n",
                         0),
            0u);
  // The C# part does not depend on the job.
  EXPECT_EQ(before_job_lines(script), before_job_lines(build_raw_print_script("x", "y")));
}

// Names beyond the ANSI code page reach the spooler only through the wide entry points, every
// call after StartDocPrinter is checked, a torn document is aborted, and the job carries the
// agent's document name.
TEST(RawPrintScript, WideEntryPointsAndTheWholeWriteCounted) {
  const std::string script = build_raw_print_script("x", "小票机");
  for (const char* needed :
       {"EntryPoint=\"OpenPrinterW\", SetLastError=true, CharSet=CharSet.Unicode)]",
        "EntryPoint=\"StartDocPrinterW\", SetLastError=true, CharSet=CharSet.Unicode)]",
        "[StructLayout(LayoutKind.Sequential, CharSet=CharSet.Unicode)]",
        "[MarshalAs(UnmanagedType.LPWStr)] public string pDocName;",
        "[MarshalAs(UnmanagedType.LPWStr)] public string pOutputFile;",
        "[MarshalAs(UnmanagedType.LPWStr)] public string pDatatype;",
        "if (!StartPagePrinter(hPrinter)) status = Failed(\"StartPagePrinter\", 2);",
        "WritePrinter(hPrinter, IntPtr.Add(pBytes, done), data.Length - done, out written)",
        "if (status == 0 && !EndPagePrinter(hPrinter)) status = Failed(\"EndPagePrinter\", 2);",
        "if (status != 0) AbortPrinter(hPrinter);",
        "else if (!EndDocPrinter(hPrinter)) status = Failed(\"EndDocPrinter\", 3);",
        "if (status == 0) Console.Out.WriteLine(job);",
        "SendRaw('小票机', $bytes)", "di.pDocName = \"KivReceipt\";"})
    EXPECT_NE(script.find(needed), std::string::npos) << needed;
  for (const char* gone : {"Ansi", "LPStr)", "OpenPrinterA", "StartDocPrinterA", "{document_name}"})
    EXPECT_EQ(script.find(gone), std::string::npos) << gone;
}

TEST(RawPrintScript, MarkerTextInsideAValueIsNotReplacedAgain) {
  const std::string script = build_raw_print_script("C:\\{printer_name}\\f.bin", "{spool_path}");
  EXPECT_NE(script.find("ReadAllBytes('C:\\{printer_name}\\f.bin')"), std::string::npos);
  EXPECT_NE(script.find("SendRaw('{spool_path}', $bytes)"), std::string::npos);
}

TEST(RawPrintScript, OnlySingleQuoteCharactersAreDoubled) {
  const std::pair<std::string, std::string> cases[] = {
      {"'", "''"},       {"‘", "‘‘"},       {"’", "’’"},        {"‚", "‚‚"},
      {"‛", "‛‛"},       {"a'b'", "a''b''"}, {"“‟\"`$", "“‟\"`$"}, {"收银台", "收银台"},
      {"", ""},
  };
  for (const auto& [text, doubled] : cases) EXPECT_EQ(double_single_quotes(text), doubled) << text;
}

}  // namespace
