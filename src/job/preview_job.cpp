// The preview job: one code path to the stream with the print job, then the drawing.
#include "job/preview_job.h"

#include "preview/png.h"
#include "preview/preview.h"

Expected<PreviewPicture, RenderFailure> run_preview_job(const PrintJob& job, ImageBudget& images) {
  Expected<Bytes, RenderFailure> stream = build_print_stream(job, images);
  if (!stream) return std::unexpected(stream.error());
  const Drawing drawing = draw_stream(*stream, PreviewOptions{.dots = print_dots_for_width(job.paper_width)});
  return PreviewPicture{encode_png(drawing.paper), drawing.paper.width(), drawing.paper.height(),
                        drawing.paper.truncated()};
}
