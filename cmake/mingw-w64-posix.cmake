# Toolchain for the Windows x86-64 build (the settings both Windows builds share are in
# mingw-w64-common.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
