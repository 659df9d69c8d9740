// A preview request's work: the print job's own stream, drawn instead of sent.
#pragma once

#include <cstdint>
#include <expected>

#include "base/bytes.h"
#include "job/print_job.h"
#include "job/render_failure.h"

struct PreviewPicture {
  Bytes png;
  std::uint32_t width = 0, height = 0;  // dots
  bool truncated = false;               // the paper ran out before the stream did
};

// The stream build_print_stream makes for `job`, drawn 12 dots a character wide; or the
// failure the print job would end with. Blocks while a logo is downloaded.
Expected<PreviewPicture, RenderFailure> run_preview_job(const PrintJob& job, ImageBudget& images);
