// Quoting by the rules CommandLineToArgvW applies when it splits a command line.
#include "platform/windows_command_line.h"

std::string quote_windows_argument(std::string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(arg.size() + 2);
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n+1 backslashes before a quote read back as n backslashes and a literal quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      // Backslashes not followed by a quote are taken literally.
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote they must be doubled, or the last one would escape it.
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

std::string windows_command_line(const Command& command) {
  // The program name is read by simpler rules (no backslash escapes): quotes only group.
  std::string line = command.program.find_first_of(" \t") == std::string::npos
                         ? command.program
                         : "\"" + command.program + "\"";
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const bool verbatim = command.last_arg_verbatim && i + 1 == command.args.size();
    line += ' ';
    line += verbatim ? command.args[i] : quote_windows_argument(command.args[i]);
  }
  return line;
}
