# What the two Windows toolchains share: Debian's mingw-w64 compilers of KIV_MINGW_TRIPLE with the
# posix thread model (std::thread and std::mutex need it), searching only its sysroot and our prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KIV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KIV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KIV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KIV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${KIV_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# The cross-built dependencies: KIV_WIN_PREFIX from the command line or the environment.
if(NOT KIV_WIN_PREFIX AND DEFINED ENV{KIV_WIN_PREFIX})
  set(KIV_WIN_PREFIX $ENV{KIV_WIN_PREFIX})
endif()
# try_compile reads this file again in projects of its own; they must see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIV_WIN_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${KIV_MINGW_TRIPLE} ${KIV_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must see the prefix's .pc files and never the host's.
if(KIV_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${KIV_WIN_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Test programs run under wine (ctest, try_run).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
