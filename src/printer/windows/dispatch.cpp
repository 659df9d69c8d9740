// The Windows delivery steps with their fallbacks and WARN records: the spooler in process,
// then the script, the share and cmd's copy.
#include "printer/windows/dispatch.h"

#include <atomic>
#include <mutex>
#include <set>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/log.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "printer/dispatch_texts.h"
#include "printer/windows/output_names.h"
#include "printer/windows/raw_print_script.h"

namespace {

constexpr std::string_view SHARE_PREFIX = "\\\\localhost\\";
constexpr std::string_view COPY_TIMED_OUT = "copy /b 超时: ";

std::atomic<unsigned long long> dispatch_counter{0};

// The numbers of the dispatches under way, whose files the agent's end may have to delete.
std::mutex live_mutex;
std::set<unsigned long long> live_dispatches;

struct LiveDispatch {
  unsigned long long number = dispatch_counter++;
  LiveDispatch() {
    std::lock_guard lock(live_mutex);
    live_dispatches.insert(number);
  }
  ~LiveDispatch() {
    std::lock_guard lock(live_mutex);
    live_dispatches.erase(number);
  }
  LiveDispatch(const LiveDispatch&) = delete;
  LiveDispatch& operator=(const LiveDispatch&) = delete;
};

// The script's exit statuses (raw_print_script.h); any other is PowerShell's own failure, with
// nothing sent.
constexpr int SCRIPT_UNCONFIRMED = 3;

// The job number the script prints on success; none when its output holds no number.
std::optional<SpoolerJobId> printed_job_id(const CapturedRun& run, const CommandRunner& runner) {
  std::string text = command_output_text(run.out, runner.console_to_utf8);
  while (!text.empty() && is_ascii_space(text.back())) text.pop_back();
  std::size_t start = text.find_last_of("\r\n");
  start = start == std::string::npos ? 0 : start + 1;
  auto id = parse_decimal<SpoolerJobId>(std::string_view(text).substr(start));
  if (id && *id == 0) return std::nullopt;
  return id;
}

// A child's message on one line: its line breaks (CR LF from Windows programs) inside a log
// record or an answer would read as further records.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  while (!out.empty() && is_ascii_space(out.back())) out.pop_back();
  return out;
}

Expected<std::optional<SpoolerJobId>, SubmitFailure> send_via_spooler(const std::string& printer_name,
                                                                     const Bytes& data,
                                                                     const std::string& spool_path,
                                                                     const CommandRunner& runner,
                                                                     const FileOps& files) {
  auto refused = [](std::string text) { return std::unexpected(SubmitFailure{SubmitFault::Refused, std::move(text)}); };
  if (auto written = files.write_file(spool_path, data); !written) {
    // A failed write can leave part of the job behind.
    files.remove_file(spool_path);
    return refused(written.error().description);
  }
  const Command command{"powershell",
                        {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                         build_raw_print_script(spool_path, printer_name)},
                        false,
                        runner.limits.dispatch};
  auto run = runner.run_captured(command);
  files.remove_file(spool_path);
  // A script ended by its time limit may be anywhere in the document, but it never reached
  // EndDocPrinter's answer: the spooler drops a document whose writer is gone.
  if (!run) return refused(run.error().description);
  if (run->exit_code == 0) return printed_job_id(*run, runner);
  std::string reason =
      std::string(SPOOLER_SCRIPT_FAILED) + one_line(to_valid_utf8(command_output_text(run->err, runner.console_to_utf8)));
  if (run->exit_code == SCRIPT_UNCONFIRMED) return std::unexpected(SubmitFailure{SubmitFault::Unconfirmed, reason});
  return refused(std::move(reason));
}

// The end of the chain for a document the spooler may hold: nothing is sent again.
PrintOutcome unconfirmed(std::string_view step, const SubmitFailure& failure) {
  log_warn(log_target::printer, std::string(step) + failure.description);
  return {false, unconfirmed_text(failure.description), std::nullopt, true};
}

Result<> send_via_share(const std::string& printer_name, const Bytes& data, const FileOps& files) {
  return files.write_file(std::string(SHARE_PREFIX) + printer_name, data);
}

bool send_via_copy(const std::string& printer_name, const Bytes& data, const std::string& copy_path,
                   const CommandRunner& runner, const FileOps& files) {
  if (!files.write_file(copy_path, data)) {
    files.remove_file(copy_path);
    return false;
  }
  // cmd reads the quotes of this text itself, so it goes after /C unquoted.
  const std::string text = "copy /b \"" + copy_path + "\" \"" + std::string(SHARE_PREFIX) +
                           printer_name + "\" >nul 2>&1";
  const Command command{"cmd", {"/C", text}, true, runner.limits.dispatch};
  auto exit_code = runner.run_and_wait(command);
  files.remove_file(copy_path);
  // The step fails without a word, except when its time limit ended it: a hung copy is news.
  if (!exit_code && exit_code.error().description == time_limit_text(command))
    log_warn(log_target::printer, std::string(COPY_TIMED_OUT) + exit_code.error().description);
  return exit_code && *exit_code == 0;
}

PrintOutcome succeeded(std::string_view text) { return {true, std::string(text)}; }

}  // namespace

bool is_share_safe_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '\\' || c == '/' || c == ':' || c == '"' || c == '%') return false;
  }
  return true;
}

DispatchFiles dispatch_file_names(unsigned long process_id, unsigned long long number) {
  const std::string id = std::to_string(process_id) + "_" + std::to_string(number) + ".bin";
  return {"kiv_rcpt_spool_" + id, "kiv_rcpt_" + id};
}

PrintOutcome send_raw_via_commands(const std::string& printer_name, const Bytes& data,
                                   const CommandRunner& runner, const FileOps& files) {
  const LiveDispatch live;
  const DispatchFiles names = dispatch_file_names(current_process_id(), live.number);
  auto spooled =
      send_via_spooler(printer_name, data, files.temp_path(names.spool_file), runner, files);
  if (spooled) return {true, std::string(OK_SPOOLER), *spooled};
  if (spooled.error().fault == SubmitFault::Unconfirmed) return unconfirmed(SPOOLER_FAILED, spooled.error());
  log_warn(log_target::printer, std::string(SPOOLER_FAILED) + spooled.error().description);
  if (is_share_safe_name(printer_name)) {
    auto shared = send_via_share(printer_name, data, files);
    if (shared) return succeeded(OK_SHARED_PRINTER);
    log_warn(log_target::printer, std::string(SHARE_WRITE_FAILED) + shared.error().description);
    if (send_via_copy(printer_name, data, files.temp_path(names.copy_file), runner, files))
      return succeeded(OK_COPY);
  }
  return {false, printer_unreachable_text(printer_name)};
}

void remove_dispatch_files_of(unsigned long process_id, const FileOps& files) {
  std::lock_guard lock(live_mutex);
  for (unsigned long long number : live_dispatches) {
    const DispatchFiles names = dispatch_file_names(process_id, number);
    files.remove_file(files.temp_path(names.spool_file));
    files.remove_file(files.temp_path(names.copy_file));
  }
}

PrintOutcome send_raw_in_order(const std::string& printer_name, const Bytes& data, const SpoolerCalls* spooler,
                               const CommandRunner& runner, const FileOps& files) {
  if (spooler != nullptr) {
    auto job = spooler->submit_raw(printer_name, data);
    if (job) return {true, std::string(OK_SPOOLER), *job};
    if (job.error().fault == SubmitFault::Unconfirmed) return unconfirmed(DIRECT_PRINT_FAILED, job.error());
    log_warn(log_target::printer, std::string(DIRECT_PRINT_FAILED) + job.error().description);
  }
  return send_raw_via_commands(printer_name, data, runner, files);
}
