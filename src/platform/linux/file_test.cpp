// POSIX appends on a full disk, played by a file-size limit: a record that does not fit whole
// is taken out again, so the file holds whole lines only.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// While it lives, files of this process may not grow past `bytes`, and passing the limit fails
// the write (EFBIG) instead of ending the process with SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

class PosixAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("kiv_append_record_" + std::to_string(current_process_id()) + ".log");
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }
  std::string contents() const { return read_regular_file(path_, 1 << 16).value(); }
  fs::path path_;
};

TEST_F(PosixAppend, ARecordThatDoesNotFitWholeIsTakenOutAgain) {
  const std::string earlier = "earlier line\n";
  write_whole_file(path_, earlier).value();
  AppendFile file = open_append_shared(path_).value();
  {
    FileSizeLimit limit(earlier.size() + 10);
    // Ten bytes fit: the write is short, and the torn start must go again.
    auto torn = file.append_record("a record of more than ten bytes\n");
    ASSERT_FALSE(torn.has_value());
    EXPECT_EQ(torn.error().description, short_write_text(10, 32));
    EXPECT_EQ(contents(), earlier);
    // The room is still there for records that fit.
    EXPECT_EQ(file.append_record("fits\n").value(), 5u);
    EXPECT_EQ(file.append_record("full\n").value(), 5u);
    // At the limit the write itself fails.
    EXPECT_FALSE(file.append_record("x\n").has_value());
    EXPECT_FALSE(file.write("x\n").has_value());
  }
  EXPECT_EQ(file.append_record("after\n").value(), 6u);
  EXPECT_EQ(contents(), earlier + "fits\nfull\nafter\n");
}

TEST_F(PosixAppend, RecordsOfAnotherAppenderBeforeTheTornOneStay) {
  AppendFile mine = open_append_shared(path_).value();
  AppendFile other = open_append_shared(path_).value();
  ASSERT_TRUE(mine.write("mine 1\n"));
  // The other appender moves the end; the cut must start from where this record began.
  ASSERT_TRUE(other.write("other 1\n"));
  {
    FileSizeLimit limit(7 + 8 + 4);
    EXPECT_FALSE(mine.append_record("mine 2, too long\n").has_value());
  }
  EXPECT_EQ(contents(), "mine 1\nother 1\n");
}

TEST_F(PosixAppend, AReplacementThatDoesNotFitLeavesTheOldFileWhole) {
  const std::string old_text = "printer_name = \"kept\"\n";
  replace_file_atomically(path_, old_text).value();
  {
    FileSizeLimit limit(8);
    EXPECT_FALSE(replace_file_atomically(path_, std::string(64, 'x')).has_value());
  }
  EXPECT_EQ(contents(), old_text);
  // Nothing of the failed attempt stays beside it.
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(path_.parent_path()))
    if (entry.path().filename().string().find(path_.filename().string()) != std::string::npos) ++beside;
  EXPECT_EQ(beside, 1u);
  replace_file_atomically(path_, "new\n").value();
  EXPECT_EQ(contents(), "new\n");
}

}  // namespace
