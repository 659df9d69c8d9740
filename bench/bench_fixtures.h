// For benchmarks: a page from the benchmark fixtures (KIV_BENCH_FIXTURES in the environment, else
// the folder the build names); a missing one ends the run.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

inline std::string fixture(const std::string& name) {
  const char* dir = std::getenv("KIV_BENCH_FIXTURES");
  const std::string path = std::string(dir != nullptr ? dir : KIV_BENCH_FIXTURES) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "benchmark: cannot read " << path << "\n";
    std::exit(1);
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
