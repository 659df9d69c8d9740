// POST "/preview": the print request's body and headers, answered with the picture of the
// stream instead of printing it; every failure is answered as "/print" answers it.
#include "base/log.h"
#include "job/preview_job.h"
#include "server/job_admission.h"
#include "server/receipt_headers.h"
#include "server/routes.h"

namespace {

HttpResponse picture_reply(PreviewPicture picture) {
  HttpResponse response;
  response.headers.emplace_back("content-type", "image/png");
  if (picture.truncated) response.headers.emplace_back("x-preview-truncated", "true");
  response.body.assign(reinterpret_cast<const char*>(picture.png.data()), picture.png.size());  // as one block, not byte by byte
  return response;
}

}  // namespace

// GCC 12 inlines the frame allocation of an inner coroutine here and then pairs Asio's own
// frame operator delete (awaitable_frame_base) with the global operator new that Asio's frame
// allocator calls inside; the frame is allocated and freed by one matching pair, so the
// mismatch it reports is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<HttpResponse> handle_preview(ServerContext& context, HttpRequest& request) {
  auto additions = settle_receipt_request(request);
  if (!additions) co_return std::move(additions.error());
  if (auto refused = additions->raw ? refuse_empty_body(request.body) : refuse_job_body(request.body))
    co_return std::move(*refused);
  SiteCheck site = co_await check_receipt_site(*context.sites, request, *additions);
  if (site.refusal) co_return std::move(*site.refusal);

  // A preview is a job like a print: it waits for a slot among the jobs that run at once.
  auto admitted = co_await admit_job(context, request);
  if (!admitted) co_return std::move(admitted.error());
  // No printer is chosen: the printer name plays no part.
  const PrintSettings& chosen = admitted->settings;
  log_info(log_target::server, "收到预览请求 (" + std::to_string(request.body.size()) + " bytes, width=" +
                                   std::to_string(chosen.paper_width) + ", copies=" + std::to_string(chosen.copies) + ")");
  PrintJob job{std::move(request.body), {}, chosen.paper_width, chosen.copies};
  job.options = additions->options;
  job.raw = additions->raw;
  // The body's share of the buffer budget goes back when the job has let go of the body.
  auto work = [&context, job = std::move(job), lease = std::move(request.body_lease), safeguards = context.safeguards] {
    return context.runs->preview(job, safeguards->images);
  };
  JobFault names{"preview job", "→ 预览任务异常: "};
  auto ran = co_await run_job(context, std::move(work), std::move(names));
  if (!ran) co_return std::move(ran.error());
  Expected<PreviewPicture, RenderFailure>& result = *ran;
  if (!result) {
    log_error(log_target::server, "→ 预览失败: " + result.error().text);
    co_return failure(200, result.error().text);
  }
  log_info(log_target::server, "→ 预览完成: " + std::to_string(result->width) + "x" + std::to_string(result->height) +
                                   (result->truncated ? " dots, 已截断" : " dots"));
  co_return picture_reply(std::move(*result));
}
#pragma GCC diagnostic pop
