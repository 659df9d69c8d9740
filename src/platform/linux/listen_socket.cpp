// SO_REUSEADDR on Linux binds over TIME_WAIT connections but never beside a live listener;
// close-on-exec keeps sockets out of child programs.
#include "platform/listen_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include "platform/linux/os_error.h"

Result<> prepare_exclusive_listener(std::uintptr_t native_socket) {
  int on = 1;
  if (::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return fail_errno();
  return keep_socket_from_children(native_socket);
}

// Close-on-exec: no program the agent starts keeps the socket.
Result<> keep_socket_from_children(std::uintptr_t native_socket) {
  const int fd = static_cast<int>(native_socket);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return fail_errno();
  return {};
}
