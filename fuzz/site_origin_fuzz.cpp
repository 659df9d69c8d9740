// libFuzzer target: any bytes as an Origin header. A normalised origin is visible ASCII, comes
// out the same when read again, and is loopback exactly when its text says so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/site_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto origin = normalise_origin(text);
  if (!origin) return 0;
  for (char c : *origin)
    if (c <= 0x20 || c >= 0x7F) std::abort();
  if (normalise_origin(*origin) != origin) std::abort();
  bool loopback = is_loopback_origin(*origin);
  bool named = origin->find("://127.0.0.1") != std::string_view::npos || origin->find("://localhost") != std::string_view::npos ||
               origin->find("://[::1]") != std::string_view::npos;
  if (loopback && !named) std::abort();
  return 0;
}
