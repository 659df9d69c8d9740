// Entry point of kiv-print-agent. It takes no arguments but one: --trust=ORIGIN,... adds sites
// to the sites file (for installers) and ends; anything else is ignored, as it always was.
#include "main/startup.h"
#include "main/trust_command.h"
#include "platform/program_entry.h"

int program_main(std::vector<std::string> args) {
  if (args.size() == 1 && args[0].starts_with(TRUST_OPTION))
    return run_trust_command(std::string_view(args[0]).substr(TRUST_OPTION.size()));
  return run_agent();
}
