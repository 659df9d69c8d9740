// One print request's work up to the printer: read the page, encode it, repeat it per copy.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "escpos/receipt_options.h"
#include "job/image_budget.h"
#include "job/render_failure.h"

struct PrintJob {
  std::string html;
  std::string printer_name;  // empty: choose automatically
  std::uint32_t paper_width = 32;
  std::uint32_t copies = 1;  // 0 and 1 both give one copy
  // Told the printer and the whole stream just before they go out, so that the job can be
  // recorded (and its stream kept for a reprint) whether or not the dispatch succeeds.
  std::function<void(const std::string& printer, std::shared_ptr<const Bytes> stream)> on_dispatch = {};
  // The cut, the text encoding and a drawer pulse (once per job, whatever the copies).
  ReceiptOptions options = {};
  // `html` holds the printer's own bytes: sent as they are, once per copy, never read.
  bool raw = false;
};

inline constexpr std::array<std::string_view, 5> COPY_LABELS = {"第一联", "第二联", "第三联", "第四联",
                                                                 "第五联"};

// Limits that keep one job's memory and printing time reasonable.
inline constexpr std::uint32_t MAX_COPIES = 100;
inline constexpr std::uint32_t MAX_PAPER_WIDTH = 1000;
inline constexpr std::size_t MAX_STREAM_BYTES = 64 * 1024 * 1024;
// A text past this size cannot make a stream within MAX_STREAM_BYTES: only separators and
// row padding grow a page, and three UTF-8 bytes become no fewer than two GBK bytes.
inline constexpr std::size_t MAX_TEXT_BYTES = MAX_STREAM_BYTES / 2 * 3;

// Size of the stream `assemble_copies` builds.
std::size_t copies_stream_size(std::size_t one_copy, std::uint32_t copies, std::uint8_t drawer_pin = 0);

// The stream for `copies` copies: unchanged for 0 or 1, else a labelled header before each copy;
// a drawer pin of 2 or 5 puts its one pulse into the first header.
Bytes assemble_copies(Bytes one_copy, std::uint32_t copies, std::uint8_t drawer_pin = 0);

// The job up to the printer: read, encode, repeat per copy. The whole stream the printer
// would get, or the failure the job ends with. Blocks while a logo is downloaded, and while
// its decode waits for a share of `images`.
Expected<Bytes, RenderFailure> build_print_stream(const PrintJob& job, ImageBudget& images);
