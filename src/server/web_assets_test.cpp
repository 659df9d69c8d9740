// What a web page gets from the service: the built-in files, byte for byte.
#include "server/web_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/service_fixture.h"

namespace {

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(KIV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using Fixture = ServiceFixture;

TEST(WebAssets, ServedByteForByteFromTheClientFolder) {
  Fixture f;
  struct Case {
    std::string path, file, type;
  };
  const Case cases[] = {{"/kiv-print.js", "clients/js/kiv-print.js", "text/javascript; charset=utf-8"},
                        {"/demo", "clients/js/demo/demo.html", "text/html; charset=utf-8"}};
  for (const auto& c : cases) {
    std::string file = read_source(c.file);
    ASSERT_FALSE(file.empty()) << c.file;
    HttpResponse response = f.send(make_request("GET", c.path));
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, file) << c.path;
    EXPECT_EQ(header(response, "content-type"), c.type);
    EXPECT_EQ(header(response, "access-control-allow-origin"), "*");  // importable from any origin
    EXPECT_EQ(f.send(make_request("POST", c.path)).status, 405u);
  }
  EXPECT_EQ(f.send(make_request("GET", "/demo/")).status, 404u);
  EXPECT_EQ(f.send(make_request("GET", "/kiv-print.JS")).status, 404u);
}

TEST(WebAssets, NeitherFileNamesAnOutsideAddress) {
  for (const char* file : {"clients/js/kiv-print.js", "clients/js/demo/demo.html"}) {
    std::string text = read_source(file);
    for (std::string_view scheme : {"https:", "//www.", "//cdn"}) EXPECT_EQ(text.find(scheme), std::string::npos) << file;
    for (std::size_t at = text.find("http://"); at != std::string::npos; at = text.find("http://", at + 1))
      EXPECT_EQ(text.substr(at, 17), "http://127.0.0.1:") << file;
  }
}

}  // namespace
