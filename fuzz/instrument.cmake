# The fuzz build's compiler settings: clang with libFuzzer, and every module the fuzz targets
# link instrumented for coverage and AddressSanitizer, built from the same headers as the agent.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KIV_FUZZ needs clang (libFuzzer); scripts/fuzz.sh sets it")
endif()

# libstdc++ 12 offers std::expected only when __cpp_concepts says 202002L. Clang 16 to 18
# implement what the header needs (conditionally trivial special members) but still say
# 201907L, so the macro is raised for them; a clang that cannot compile it stops here.
include(CheckCXXSourceCompiles)
set(KIV_EXPECTED_PROBE "#include <expected>
#include <string>
std::expected<int, std::string> f(int x) { if (x) return x; return std::unexpected(std::string(\"e\")); }
int main(int argc, char**) { return f(argc).value_or(0); }")
set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
check_cxx_source_compiles("${KIV_EXPECTED_PROBE}" KIV_CLANG_HAS_EXPECTED)
if(NOT KIV_CLANG_HAS_EXPECTED)
  set(CMAKE_REQUIRED_FLAGS "-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L")
  check_cxx_source_compiles("${KIV_EXPECTED_PROBE}" KIV_CLANG_EXPECTED_WITH_CONCEPTS)
  if(NOT KIV_CLANG_EXPECTED_WITH_CONCEPTS)
    message(FATAL_ERROR "this clang cannot compile libstdc++'s <expected>; clang 16 or later can")
  endif()
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()
unset(CMAKE_REQUIRED_FLAGS)

add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
add_link_options(-fsanitize=address)
