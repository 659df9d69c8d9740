// Test helper: appends COUNT records to FILE through the agent's shared append, each record
// one line naming TAG and its number.
//   kiv-test-append-log FILE COUNT TAG
#include <cstdlib>
#include <string>

#include "platform/file.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto file = open_append_shared(path_from_utf8(argv[1]));
  if (!file) return 3;
  const long count = std::atol(argv[2]);
  for (long i = 0; i < count; ++i) {
    const std::string line = std::string(argv[3]) + " " + std::to_string(i) + " " + std::string(60, 'x') + "\n";
    if (!file->write(line)) return 4;
  }
  return 0;
}
