// The print job: the road from a receipt page to the stream a printer gets.
#include "job/print_job.h"

#include <algorithm>
#include <optional>

#include "base/log.h"
#include "base/utf8.h"
#include "escpos/encoder.h"
#include "job/logo_source.h"
#include "platform/process_resources.h"
#include "reader/receipt_html.h"

namespace {

std::string_view copy_label(std::uint32_t index) { return index < COPY_LABELS.size() ? COPY_LABELS[index] : ""; }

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

// A body this large leaves the heap high after the job; give the memory back.
constexpr std::size_t LARGE_JOB_BYTES = 1024 * 1024;

}  // namespace

std::size_t copies_stream_size(std::size_t one_copy, std::uint32_t copies, std::uint8_t drawer_pin) {
  if (copies <= 1) return one_copy;
  std::size_t total = encode_copy_header({}, drawer_pin).size() - encode_copy_header({}).size();
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(copies, COPY_LABELS.size()); ++i)
    total += encode_copy_header(copy_label(i)).size() + one_copy;
  if (copies > COPY_LABELS.size())
    total += (copies - COPY_LABELS.size()) * (encode_copy_header({}).size() + one_copy);
  return total;
}

Bytes assemble_copies(Bytes one_copy, std::uint32_t copies, std::uint8_t drawer_pin) {
  if (copies <= 1) return one_copy;
  Bytes out;
  out.reserve(copies_stream_size(one_copy.size(), copies, drawer_pin));
  for (std::uint32_t i = 0; i < copies; ++i) {
    append(out, encode_copy_header(copy_label(i), i == 0 ? drawer_pin : 0));
    append(out, one_copy);
  }
  return out;
}

namespace {

// The printer's own bytes, repeated per copy with nothing between them.
Expected<Bytes, RenderFailure> raw_stream(const PrintJob& job) {
  if (job.copies > MAX_COPIES) return std::unexpected(RenderFailure{*limit_error(job)});
  const std::uint32_t copies = std::max(job.copies, 1u);
  if (job.html.size() * copies > MAX_STREAM_BYTES) return std::unexpected(RenderFailure{stream_limit_text()});
  Bytes stream;
  stream.reserve(job.html.size() * copies);
  for (std::uint32_t i = 0; i < copies; ++i) append(stream, job.html);
  log_info(log_target::server, "原始数据: " + std::to_string(stream.size()) + " bytes");
  return stream;
}

}  // namespace

Expected<Bytes, RenderFailure> build_print_stream(const PrintJob& job, ImageBudget& images) {
  if (job.raw) return raw_stream(job);
  if (auto error = limit_error(job)) return std::unexpected(RenderFailure{*error});
  bool large = job.html.size() >= LARGE_JOB_BYTES;
  Bytes stream;
  {
    auto parsed = parse_receipt_html_within(job.html, job.paper_width, MAX_TEXT_BYTES);
    if (!parsed) return std::unexpected(RenderFailure{stream_limit_text()});
    ParsedReceipt& receipt = *parsed;
    log_info(log_target::server, "解析完成: text=" + std::to_string(count_scalars(receipt.text)) +
                                     "字, qr=" + (receipt.qr_url.empty() ? "无" : "有"));
    // A logo's decode waits for its share of the memory that all jobs' decodes have together.
    DecodeShareScope decoding(images.gate());
    ReceiptOptions options = job.options;
    options.marked_lines = receipt.marked_lines;
    // With several copies the pulse goes into the first copy's header, once.
    if (job.copies > 1) options.drawer_pin = 0;
    stream = encode_receipt(receipt.text, receipt.qr_url, receipt.logo_src, job.paper_width,
                            LogoLoader{load_logo_bytes}, options);
    large = large || decoding.taken() > 0;
    if (decoding.refused()) {
      if (large) release_free_memory();
      return std::unexpected(RenderFailure{std::string(IMAGE_BUDGET_TEXT)});
    }
  }
  if (large) release_free_memory();
  log_info(log_target::server, "ESC/POS 编码完成: " + std::to_string(stream.size()) + " bytes");
  const std::uint8_t pulse_pin = job.copies > 1 ? job.options.drawer_pin : 0;
  if (copies_stream_size(stream.size(), job.copies, pulse_pin) > MAX_STREAM_BYTES)
    return std::unexpected(RenderFailure{stream_limit_text()});
  return assemble_copies(std::move(stream), job.copies, pulse_pin);
}
