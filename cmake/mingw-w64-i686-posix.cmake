# Toolchain for the Windows x86 (32-bit) build, for tills that run 32-bit Windows 7 (the settings
# both Windows builds share are in mingw-w64-common.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KIV_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
