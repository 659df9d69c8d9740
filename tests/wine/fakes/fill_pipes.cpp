// Test helper: writes OUT bytes of 'o' to standard output and ERR bytes of 'e' to standard
// error, alternating in small pieces so that both pipes fill together, then exits with CODE.
//   kiv-test-fill-pipes OUT ERR CODE
#include <windows.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::size_t left[2] = {std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10)};
  const HANDLE handles[2] = {GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
  const std::string pieces[2] = {std::string(4096, 'o'), std::string(4096, 'e')};
  while (left[0] > 0 || left[1] > 0) {
    for (int i = 0; i < 2; ++i) {
      const DWORD n = static_cast<DWORD>(left[i] < 4096 ? left[i] : 4096);
      DWORD written = 0;
      if (n > 0 && !WriteFile(handles[i], pieces[i].data(), n, &written, nullptr)) return 3;
      left[i] -= written;
    }
  }
  return std::atoi(argv[3]);
}
