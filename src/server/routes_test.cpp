// The print route's own checks before a job: the printer name a web page sends percent-encoded.
#include "server/routes.h"

#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace {

TEST(PrintRoute, BrokenUtf8PrinterNameIsRefusedWithoutPrinting) {
  ServiceFixture f;
  HttpResponse broken = f.send(
      make_request("POST", "/print", "x", {{"x-printer-name-utf8", "%E5%B0"}, {"x-printer-name", "Q"}}));
  EXPECT_EQ(broken.status, 400u);
  EXPECT_NE(broken.body.find("x-printer-name-utf8"), std::string::npos) << broken.body;
  EXPECT_TRUE(f.jobs.empty());

  HttpResponse good =
      f.send(make_request("POST", "/print", "x", {{"x-printer-name-utf8", "%E5%B0%8F%E7%A5%A8%E6%9C%BA"}}));
  EXPECT_EQ(good.status, 200u);
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_EQ(f.jobs[0].printer_name, "小票机");
}

}  // namespace
