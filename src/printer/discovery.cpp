// The automatic choice of a printer; listing and the default come from the back-end of this
// build (printer/cups/ or printer/windows/).
#include "printer/discovery.h"

#include "printer/selection.h"

std::string select_printer(const std::vector<std::string>& printers) {
  return choose_printer(printers, [] { return query_default_printer(); });
}
