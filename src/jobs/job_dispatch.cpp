// The print job's dispatch: its stream, its printer, one raw spooler job.
#include "jobs/job_dispatch.h"

#include <expected>
#include <memory>

#include "printer/discovery.h"
#include "printer/selection.h"
#include "printer/dispatch.h"
#include "printer/dispatch_texts.h"

namespace {

// The printer the request names, else the one chosen from those installed.
Result<std::string> printer_for_job(const PrintJob& job, const PrinterSide& side) {
  if (!job.printer_name.empty()) return job.printer_name;
  auto printers = side.list_printers();
  if (!printers) return fail(spooler_silent_text(printers.error().description));
  if (printers->empty()) return fail("未检测到打印机");
  return side.choose(*printers);
}

}  // namespace

PrinterSide system_printer_side() {
  return {list_printers_for_job, select_printer, send_raw_to_printer};
}

PrintOutcome run_print_job(const PrintJob& job, ImageBudget& images, const PrinterSide& printers) {
  Expected<Bytes, RenderFailure> stream = build_print_stream(job, images);
  if (!stream) return {false, std::move(stream.error().text)};
  const Result<std::string> printer = printer_for_job(job, printers);
  if (!printer) return {false, printer.error().description};
  auto shared = std::make_shared<const Bytes>(std::move(*stream));
  if (job.on_dispatch) job.on_dispatch(*printer, shared);
  return printers.send(*printer, *shared);
}
