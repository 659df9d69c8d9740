// Windows file access: FILE_APPEND_DATA with full sharing and a named mutex per log file,
// capped reads of regular files, whole-file writes.
#include "platform/file.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

#include "platform/win32/win32.h"

struct AppendFile::Handle {
  ScopedHandle file;
  // Shared by every process appending to the same file: wine loses and mangles lines when two
  // processes append at once; real Windows appends atomically and the mutex costs little.
  ScopedHandle mutex;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

namespace {

// Writes `data` in chunks until all of it is written or the system stops; how much got there.
// A failure after some bytes is a short write, as a POSIX write() reports it.
Result<std::size_t> write_chunks(HANDLE file, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    const BOOL ok = WriteFile(file, data.data() + done, chunk, &written, nullptr);
    // A failing write may still have written a part (wine reports a full disk so).
    done += written;
    if (!ok) {
      if (done > 0) break;
      return fail_os();
    }
    if (written == 0) break;
  }
  return done;
}

// Cuts `file` back to `size` bytes. Its own handle may only append; SetEndOfFile needs write
// access, which a second handle to the same file (not to its name, which may be another's by
// now) has.
bool cut_back(HANDLE file, LARGE_INTEGER size) {
  ScopedHandle writer(ReOpenFile(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
  return writer && SetFilePointerEx(writer.get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(writer.get());
}

Result<> write_all(HANDLE file, std::string_view data) {
  auto written = write_chunks(file, data);
  if (!written) return std::unexpected(written.error());
  if (*written != data.size()) return fail("short write");
  return {};
}

// One mutex name per file, whatever the spelling of its path: the final path, folded to
// upper case as the file system compares names, hashed (a name may not hold backslashes).
std::wstring mutex_name_for(HANDLE file, const std::filesystem::path& path) {
  wchar_t buffer[32768];
  DWORD n = GetFinalPathNameByHandleW(file, buffer, 32768, FILE_NAME_NORMALIZED);
  std::wstring name = n > 0 && n < 32768 ? std::wstring(buffer, n) : path.wstring();
  CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  unsigned long long hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : name) hash = (hash ^ static_cast<unsigned>(c)) * 1099511628211ull;
  return L"Local\\kiv-append-" + std::to_wstring(hash);
}

class MutexLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {
    // An abandoned mutex (a copy that died mid-write) is ours all the same.
    if (mutex_ != nullptr) WaitForSingleObject(mutex_, INFINITE);
  }
  ~MutexLock() {
    if (mutex_ != nullptr) ReleaseMutex(mutex_);
  }

 private:
  HANDLE mutex_;
};

}  // namespace

Result<std::size_t> AppendFile::append_record(std::string_view data) {
  MutexLock lock(handle_->mutex.get());
  HANDLE file = handle_->file.get();
  // While the mutex is held no appender of ours moves the file's end: the record begins there.
  LARGE_INTEGER start{};
  const bool start_known = GetFileSizeEx(file, &start) != 0;
  auto written = write_chunks(file, data);
  if (!written || *written == data.size()) return written;
  if (!start_known || !cut_back(file, start)) return *written;
  return fail(short_write_text(*written, data.size()));
}

namespace {

// The volume and file index that name a file, whatever path reached it.
bool file_identity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(file, &info) != 0;
}

}  // namespace

bool AppendFile::is_named_by(const std::filesystem::path& path) const {
  BY_HANDLE_FILE_INFORMATION held{}, named{};
  if (!file_identity(handle_->file.get(), held) || held.nNumberOfLinks == 0) return false;
  FILE_STANDARD_INFO standard{};
  // A file deleted while others hold it open lingers, pending deletion, under its old name.
  if (GetFileInformationByHandleEx(handle_->file.get(), FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending)
    return false;
  ScopedHandle other(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!other || !file_identity(other.get(), named)) return false;
  return held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

Result<> AppendFile::sync() {
  if (!FlushFileBuffers(handle_->file.get())) return fail_os();
  return {};
}

Result<AppendFile> open_append_shared(const std::filesystem::path& path) {
  // Reading its attributes lets the sink notice a log deleted or replaced under it.
  ScopedHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail_os();
  auto handle = std::make_unique<AppendFile::Handle>();
  // Without the mutex appends still work, only unguarded against another process.
  handle->mutex.reset(CreateMutexW(nullptr, FALSE, mutex_name_for(file.get(), path).c_str()));
  handle->file = std::move(file);
  return AppendFile(std::move(handle));
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail_os();
  // Pipes, consoles and devices are no files to read a logo from.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail("not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return fail_os();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail("not a regular file");
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return fail("file too large");
  std::string data;
  data.reserve(static_cast<std::size_t>(size));
  char chunk[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return fail_os();
    if (n == 0) break;
    // The file may grow between the size check and the reads.
    if (data.size() + n > max_bytes) return fail("file too large");
    data.append(chunk, n);
  }
  return data;
}

Result<> write_whole_file(const std::filesystem::path& path, std::string_view data) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail_os();
  if (auto written = write_all(file.get(), data); !written) return written;
  // Closing is where a network share may report that the data did not arrive.
  if (!CloseHandle(file.release())) return fail_os();
  return {};
}

Result<> replace_file_atomically(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path temporary = path;
  temporary += L".new-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetCurrentThreadId());
  Result<> done;
  {
    ScopedHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail_os();
    done = write_all(file.get(), data);
    if (done && !FlushFileBuffers(file.get())) done = fail_os();
    if (!CloseHandle(file.release()) && done) done = fail_os();
  }
  // WRITE_THROUGH returns only once the rename is on the disk.
  if (done && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    done = fail_os();
  if (!done) DeleteFileW(temporary.c_str());
  return done;
}

void remove_file_quietly(const std::filesystem::path& path) noexcept { DeleteFileW(path.c_str()); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(to_wide(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return to_utf8(path.native()); }

void use_binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}
