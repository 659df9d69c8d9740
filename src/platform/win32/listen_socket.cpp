// Windows: SO_EXCLUSIVEADDRUSE. TIME_WAIT connections do not block the bind there, and no
// other program may bind the port beside us (SO_REUSEADDR would let one take it over).
// Sockets are made inheritable by Winsock; ours are turned back.
#include "platform/listen_socket.h"

#include <winsock2.h>

#include "platform/win32/win32.h"

Result<> prepare_exclusive_listener(std::uintptr_t native_socket) {
  BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return fail_os(static_cast<DWORD>(::WSAGetLastError()));
  return keep_socket_from_children(native_socket);
}

Result<> keep_socket_from_children(std::uintptr_t native_socket) {
  if (!SetHandleInformation(reinterpret_cast<HANDLE>(native_socket), HANDLE_FLAG_INHERIT, 0)) return fail_os();
  return {};
}
