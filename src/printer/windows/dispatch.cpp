// The Windows delivery steps with their fallbacks and WARN records: the spooler in process,
// then the script, the share and cmd's copy.
#include "printer/windows/dispatch.h"

#include <atomic>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "printer/dispatch_texts.h"
#include "printer/windows/output_names.h"
#include "printer/windows/raw_print_script.h"

namespace {

constexpr std::string_view SHARE_PREFIX = "\\\\localhost\\";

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

Result<> send_via_spooler(const std::string& printer_name, const Bytes& data,
                          const std::string& spool_path, const CommandRunner& runner,
                          const FileOps& files) {
  if (auto written = files.write_file(spool_path, data); !written) {
    // A failed write can leave part of the job behind.
    files.remove_file(spool_path);
    return written;
  }
  const Command command{"powershell",
                        {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                         build_raw_print_script(spool_path, printer_name)},
                        false,
                        runner.limits.dispatch};
  auto run = runner.run_captured(command);
  files.remove_file(spool_path);
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0)
    return fail(std::string(SPOOLER_SCRIPT_FAILED) + to_valid_utf8(command_output_text(run->err, runner.console_to_utf8)));
  return {};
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
  auto exit_code = runner.run_and_wait(Command{"cmd", {"/C", text}, true, runner.limits.dispatch});
  files.remove_file(copy_path);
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
  if (spooled) return succeeded(OK_SPOOLER);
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
    log_warn(log_target::printer, std::string(DIRECT_PRINT_FAILED) + job.error().description);
  }
  return send_raw_via_commands(printer_name, data, runner, files);
}
