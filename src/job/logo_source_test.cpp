// Where the logo comes from: data URLs, downloads (direct and through a proxy), files,
// and the paths that are refused before any file call.
#include "job/logo_source.h"


#include <gtest/gtest.h>

#include "support/test_files.h"
#include "platform/environment.h"
#include "support/scoped_environment.h"
#include "support/test_http_server.h"

namespace {

// Feeds load_logo_bytes data URLs, HTTP addresses and file paths, and compares the bytes or the
// empty result that comes back. A source taken neither as a data URL nor as an address ends up as
// a file path, so several refusals here are just files that do not exist. Downloads talk to a
// TestHttpServer owned by the test, and the proxy tests change the process environment through
// ProxyEnvironment.
const std::string PNG_BASE64 = to_base64(read_fixture("pattern.png"));

TEST(LoadLogoBytes, DecodesABase64DataUrl) {
  EXPECT_EQ(load_logo_bytes("data:image/png;base64," + PNG_BASE64), read_fixture("pattern.png"));
  // The media type is not looked at.
  EXPECT_EQ(load_logo_bytes("data:text/plain;base64,TWFu"), (Bytes{'M', 'a', 'n'}));
}

TEST(LoadLogoBytes, BadBase64FallsThroughToAFileThatDoesNotExist) {
  // TWE lacks its padding (TWE= would decode to "Ma"), and the next source has a space inside the
  // payload.
  EXPECT_FALSE(load_logo_bytes("data:image/png;base64,TWE").has_value());
  EXPECT_FALSE(load_logo_bytes("data:image/png;base64,TW E=").has_value());
}

TEST(LoadLogoBytes, WithoutBase64MarkerTheSourceIsAFilePath) {
  ScratchDir dir;
  const auto file = dir.write("logo;png,plain", Bytes{1, 2, 3});
  EXPECT_EQ(load_logo_bytes(file.string()), (Bytes{1, 2, 3}));
  EXPECT_FALSE(load_logo_bytes("data:image/png," + PNG_BASE64).has_value());
}

TEST(LoadLogoBytes, ReadsRegularFilesOnlyAndWithinTheCap) {
  ScratchDir dir;
  EXPECT_EQ(load_logo_bytes(image_fixture("pattern.gif").string()), read_fixture("pattern.gif"));
  EXPECT_FALSE(load_logo_bytes(dir.path().string()).has_value());
  EXPECT_FALSE(load_logo_bytes((dir.path() / "missing.png").string()).has_value());
  // An endless device: a size check alone would not stop the read, so the file's type has to be
  // looked at.
  EXPECT_FALSE(load_logo_bytes("/dev/zero").has_value());
  const auto big = dir.write("big.png", {});
  // resize_file sets the length without writing the data; one byte past the cap is refused,
  // exactly the cap is read.
  std::filesystem::resize_file(big, MAX_LOGO_SOURCE_BYTES + 1);
  EXPECT_FALSE(load_logo_bytes(big.string()).has_value());
  std::filesystem::resize_file(big, MAX_LOGO_SOURCE_BYTES);
  EXPECT_EQ(load_logo_bytes(big.string())->size(), MAX_LOGO_SOURCE_BYTES);
}

TEST(LoadLogoBytes, DownloadsHttpAddresses) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::ok("png bytes"); });
  EXPECT_EQ(load_logo_bytes(server.url("/logo.png")), (Bytes{'p', 'n', 'g', ' ', 'b', 'y', 't', 'e', 's'}));
  // With a space in front it is not an address but a (missing) file.
  EXPECT_FALSE(load_logo_bytes(" " + server.url("/logo.png")).has_value());
  // The scheme is matched in lower case, so this too is a missing file.
  EXPECT_FALSE(load_logo_bytes("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/").has_value());
  // One request for three loads shows that the other two never reached the network.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Sets one environment variable for a test's lifetime and clears the others curl reads.
class ProxyEnvironment {
 public:
  ProxyEnvironment(const char* name, const std::string& value) {
    // Clearing comes first, or it would wipe the variable set on the next line.
    saved_.clear();
    set_environment_variable(name, value);
  }

 private:
  ScopedEnvironment saved_{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
};

TEST(LoadLogoBytes, GoesThroughTheProxyOfTheEnvironment) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    TestHttpServer proxy([](const std::string&) { return TestHttpServer::ok("via proxy"); });
    ProxyEnvironment env(name, "http://127.0.0.1:" + std::to_string(proxy.port()));
    // Names under .invalid never resolve, so these bytes can only have come through the proxy.
    EXPECT_EQ(load_logo_bytes("http://logo.invalid/shop.png"),
              (Bytes{'v', 'i', 'a', ' ', 'p', 'r', 'o', 'x', 'y'}))
        << name;
    ASSERT_EQ(proxy.requests().size(), 1u) << name;
    // Wine's WinHTTP spells out the default port; both forms name the same resource.
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET http://logo.invalid/shop.png HTTP/1.1\r\n") ||
                proxy.requests()[0].starts_with("GET http://logo.invalid:80/shop.png HTTP/1.1\r\n"))
        << name;
  }
}

TEST(LoadLogoBytes, NoProxyBypassesTheProxy) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::ok("direct"); });
  ProxyEnvironment env("HTTP_PROXY", "http://127.0.0.1:1");
  // Must follow env, whose constructor clears NO_PROXY; a download sent to the proxy on port 1
  // would not return the server's bytes.
  set_environment_variable("NO_PROXY", "127.0.0.1");
  EXPECT_EQ(load_logo_bytes(server.url("/")), (Bytes{'d', 'i', 'r', 'e', 'c', 't'}));
}

TEST(IsNetworkOrDevicePath, RefusesWhatWindowsWouldNotOpenAsAFile) {
  const char* refused[] = {
      "\\\\server\\share\\logo.png", "//server/share/logo.png", "\\/server/share",
      "\\\\?\\C:\\logo.png", "\\\\.\\COM1", "\\?" "?\\C:\\logo.png",
      "NUL", "nul", "con.png", "Prn.tar.gz", "AUX", "COM1", "com9.bmp", "LPT1", "lpt9",
      "C:\\logos\\nul.png", "logos/CON", "C:NUL", "./aux.txt", "COM\xC2\xB9", "nul .png", "CONIN$"};
  for (const char* p : refused) EXPECT_TRUE(is_network_or_device_path(p)) << p;
  // Near misses: port numbers outside 1 to 9, a name that merely begins like a device, and a
  // single leading backslash.
  const char* allowed[] = {"logo.png", "C:\\logos\\logo.png", "/srv/logo.png", "console.png",
                           "COM0", "COM10", "LPT", "nul_logo.png", "auxiliary/logo.png", "\\logo.png"};
  for (const char* p : allowed) EXPECT_FALSE(is_network_or_device_path(p)) << p;
}

TEST(LoadLogoBytes, RefusesDeviceNamesBeforeTouchingTheFile) {
  ScratchDir dir;
  // The file holds a real picture, so on Linux, where the name is ordinary, an empty result can
  // only come from the name check.
  const auto existing = dir.write("nul.png", read_fixture("pattern.png"));
  EXPECT_FALSE(load_logo_bytes(existing.string()).has_value());
  EXPECT_FALSE(load_logo_bytes("//" + dir.path().string() + "/nul.png").has_value());
}

}  // namespace
