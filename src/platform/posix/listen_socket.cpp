// SO_REUSEADDR on Linux binds over TIME_WAIT connections but never beside a live listener.
#include "platform/listen_socket.h"

#include <sys/socket.h>

#include "platform/posix/os_error.h"

Result<> prepare_exclusive_listener(std::uintptr_t native_socket) {
  int on = 1;
  if (::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return fail_errno();
  return {};
}
