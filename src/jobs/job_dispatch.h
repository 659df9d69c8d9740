// A print job's stream on its way out: the printer the job names or the one chosen, then the
// raw send. Above both the job and the printers, so that neither knows the other.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "job/image_budget.h"
#include "job/print_job.h"
#include "printer/print_outcome.h"

// Where a job's stream goes: the installed printers, the choice among them when the job names
// none, and the raw send. Tests hand in fakes, so that none of their jobs reaches a spooler.
struct PrinterSide {
  std::function<Result<std::vector<std::string>>()> list_printers;
  std::function<std::string(const std::vector<std::string>&)> choose;
  std::function<PrintOutcome(const std::string& printer_name, const Bytes& stream)> send;
};

// This machine's printers and spooler.
PrinterSide system_printer_side();

// Blocks: may download a logo and waits for the spooler. A page that makes no stream ends
// the job with its failure's text.
PrintOutcome run_print_job(const PrintJob& job, ImageBudget& images,
                           const PrinterSide& printers = system_printer_side());
