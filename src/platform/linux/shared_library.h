// Shared libraries loaded on first use, so that the agent's memory holds a library's pages
// only once a request needs it (the spooler and HTTP clients pull in TLS, Kerberos, D-Bus...).
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <string>

#include "base/error.h"

class SharedLibrary {
 public:
  // Loads the first of `sonames` that the system has, for the rest of the process's life.
  static Result<SharedLibrary> open(std::initializer_list<const char*> sonames) {
    std::string reasons;
    for (const char* soname : sonames) {
      if (void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return SharedLibrary(handle);
      reasons += (reasons.empty() ? "" : "; ") + std::string(dlerror());
    }
    return fail(reasons);
  }

  // Points `slot` (a function pointer) at the library's function `name`; false when missing.
  template <class Pointer>
  bool bind(Pointer& slot, const char* name) const {
    slot = reinterpret_cast<Pointer>(dlsym(handle_, name));
    return slot != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};
