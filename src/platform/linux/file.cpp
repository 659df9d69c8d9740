// POSIX file access: O_APPEND writes, fstat-checked capped reads.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/os_error.h"

// The native encoding of POSIX paths is bytes; a UTF-8 text is taken as it is.
std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

struct AppendFile::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

Result<std::size_t> AppendFile::append_record(std::string_view data) {
  // O_APPEND places each write at the end atomically, also against other processes.
  const ssize_t n = ::write(handle_->fd, data.data(), data.size());
  if (n < 0) return fail_errno();
  const auto written = static_cast<std::size_t>(n);
  if (written == data.size()) return written;
  // The write left this descriptor's offset at the end of what it wrote, wherever other
  // appenders had put the file's end before it: the record began `n` bytes before that.
  const off_t end = ::lseek(handle_->fd, 0, SEEK_CUR);
  if (end < n || ::ftruncate(handle_->fd, end - n) != 0) return written;
  return fail(short_write_text(written, data.size()));
}

bool AppendFile::is_named_by(const std::filesystem::path& path) const {
  struct stat held{}, named{};
  if (::fstat(handle_->fd, &held) != 0 || held.st_nlink == 0) return false;
  if (::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Result<> AppendFile::sync() {
  if (::fdatasync(handle_->fd) != 0) return fail_errno();
  return {};
}

Result<AppendFile> open_append_shared(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail_errno();
  auto handle = std::make_unique<AppendFile::Handle>();
  handle->fd = fd;
  return AppendFile(std::move(handle));
}

namespace {
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps a FIFO from holding the open; fstat then refuses it.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return fail_errno();
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return fail_errno();
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return fail("file too large");
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  while (true) {
    ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    // The file may grow between fstat and the reads.
    if (data.size() + static_cast<size_t>(n) > max_bytes) return fail("file too large");
    data.append(chunk, static_cast<size_t>(n));
  }
  return data;
}

Result<> write_whole_file(const std::filesystem::path& path, std::string_view data) {
  Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (file.fd < 0) return fail_errno();
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(file.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    done += static_cast<size_t>(n);
  }
  if (::close(file.fd) != 0) {
    file.fd = -1;
    return fail_errno();
  }
  file.fd = -1;
  return {};
}

namespace {

Result<> write_synced(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail_errno();
  return {};
}

}  // namespace

Result<> replace_file_atomically(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd file{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (file.fd < 0) return fail_errno();
  // mkstemp makes the file 0600; the settings file has always been 0644.
  ::fchmod(file.fd, 0644);
  auto written = write_synced(file.fd, data);
  const int closed = ::close(file.fd);
  const int close_error = errno;
  file.fd = -1;
  if (written && closed != 0) written = fail_errno(close_error);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail_errno();
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The rename lives in the folder's entries: without this a power cut may undo it.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

void remove_file_quietly(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

void use_binary_standard_streams() {}  // POSIX streams are bytes already
