// The print job: the road from a receipt page to one raw spooler job.
#include "server/print_job.h"

#include <algorithm>
#include <optional>

#include "base/log.h"
#include "base/utf8.h"
#include "escpos/encoder.h"
#include "escpos/gbk.h"
#include "reader/receipt_html.h"
#include "printer/discovery.h"
#include "printer/dispatch.h"

namespace {

constexpr std::size_t HEADER_BYTES = 10;      // ESC @, FS &, ESC a 1, ESC a 0
constexpr std::size_t LABEL_LINE_BYTES = 11;  // 【 label 】 in GBK, then LF

void append_copy_header(Bytes& out, std::uint32_t index) {
  append(out, "\x1B\x40\x1C\x26\x1B\x61\x01");
  if (index < COPY_LABELS.size()) {
    append_gbk(out, "【" + std::string(COPY_LABELS[index]) + "】");
    out.push_back(0x0A);
  }
  append(out, std::string_view("\x1B\x61\x00", 3));
}

// A request beyond the limits is refused before any work, with the limit in the text.
std::optional<std::string> limit_error(const PrintJob& job) {
  if (job.copies > MAX_COPIES)
    return "打印份数超出上限: 最多 " + std::to_string(MAX_COPIES) + " 份";
  if (job.paper_width > MAX_PAPER_WIDTH)
    return "纸宽超出上限: 最多 " + std::to_string(MAX_PAPER_WIDTH) + " 字符";
  return std::nullopt;
}

std::string stream_limit_text() {
  return "打印数据超出上限: 最多 " + std::to_string(MAX_STREAM_BYTES / (1024 * 1024)) + " MiB";
}

std::optional<std::string> choose_printer(const PrintJob& job, std::string& printer) {
  printer = job.printer_name;
  if (!printer.empty()) return std::nullopt;
  auto printers = list_printers();
  if (printers.empty()) return std::string("未检测到打印机");
  printer = select_printer(printers);
  return std::nullopt;
}

}  // namespace

std::size_t copies_stream_size(std::size_t one_copy, std::uint32_t copies) {
  if (copies <= 1) return one_copy;
  std::size_t labelled = std::min<std::size_t>(copies, COPY_LABELS.size());
  return copies * (one_copy + HEADER_BYTES) + labelled * LABEL_LINE_BYTES;
}

Bytes assemble_copies(Bytes one_copy, std::uint32_t copies) {
  if (copies <= 1) return one_copy;
  Bytes out;
  out.reserve(copies_stream_size(one_copy.size(), copies));
  for (std::uint32_t i = 0; i < copies; ++i) {
    append_copy_header(out, i);
    append(out, one_copy);
  }
  return out;
}

PrintOutcome run_print_job(const PrintJob& job) {
  if (auto error = limit_error(job)) return {false, *error};
  auto parsed = parse_receipt_html_within(job.html, job.paper_width, MAX_TEXT_BYTES);
  if (!parsed) return {false, stream_limit_text()};
  ParsedReceipt& receipt = *parsed;
  log_info(log_target::server, "解析完成: text=" + std::to_string(count_scalars(receipt.text)) +
                                   "字, qr=" + (receipt.qr_url.empty() ? "无" : "有"));
  Bytes stream = encode_receipt(receipt.text, receipt.qr_url, receipt.logo_src, job.paper_width);
  log_info(log_target::server, "ESC/POS 编码完成: " + std::to_string(stream.size()) + " bytes");
  if (copies_stream_size(stream.size(), job.copies) > MAX_STREAM_BYTES) return {false, stream_limit_text()};
  stream = assemble_copies(std::move(stream), job.copies);
  std::string printer;
  if (auto error = choose_printer(job, printer)) return {false, *error};
  return send_raw_to_printer(printer, stream);
}
