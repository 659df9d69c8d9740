# The Windows build's settings: static linking against the prefix of cross-built libraries
# (scripts/windows-deps.sh), header-only libraries through its folder of links, and targets
# for the packages that have no Windows CMake files of their own.
if(NOT KIV_WIN_PREFIX)
  message(FATAL_ERROR "KIV_WIN_PREFIX must name the prefix built by scripts/windows-deps.sh")
endif()

include_directories(SYSTEM ${KIV_WIN_PREFIX}/header-only)
# Windows 7 SP1 is the oldest Windows both builds run on: the headers then declare nothing newer
# (tools/check_imports.py checks what the exes import).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN NGHTTP2_STATICLIB)
# No DLL beside the exe but the system's: libstdc++, libgcc and winpthread go in whole.
add_link_options(-static)

# nlohmann-json ships its CMake package for the host only; it is one header folder.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)

find_package(ZLIB REQUIRED)
# Static libtiff and tinyexr carry zlib's symbols unresolved.
set(KIV_IMAGE_EXTRA_LIBS ZLIB::ZLIB)

# The tests' fixtures are read by Unix path: wine maps the root to drive Z:.
set(KIV_BENCH OFF CACHE BOOL "" FORCE)

# GCC 12 reports a false -Wrestrict inside libstdc++'s string concatenation at -O2 on this
# target (GCC bug 105329); it names no fault of ours.
add_compile_options(-Wno-restrict)
# Likewise -Wstringop-overflow on vector inserts of small constant lists (GCC bug 106199).
add_compile_options(-Wno-stringop-overflow)
