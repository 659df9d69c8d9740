// The drawer, cut, encoding and raw-body requests through the whole service, with the printer faked.
#include "server/receipt_headers.h"

#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace {

using namespace std::string_literals;

TEST(ReceiptRequest, HeadersReachTheJobAndTheirAbsenceChangesNothing) {
  ServiceFixture f;
  ASSERT_EQ(f.send(make_request("POST", "/print", "<p>x</p>", {{"content-type", "text/html"}})).status, 200u);
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_FALSE(f.jobs[0].raw);
  EXPECT_EQ(f.jobs[0].options.drawer_pin, 0u);
  EXPECT_EQ(f.jobs[0].options.cut, PaperCut::partial);
  EXPECT_EQ(f.jobs[0].options.encoding, TextEncoding::gbk);

  ASSERT_EQ(f.send(make_request("POST", "/print", "<p>x</p>",
                                {{"x-cash-drawer", "5"}, {"x-cut", "FULL"}, {"x-text-encoding", "gb18030"}}))
                .status,
            200u);
  EXPECT_EQ(f.jobs[1].options.drawer_pin, 5u);
  EXPECT_EQ(f.jobs[1].options.cut, PaperCut::full);
  EXPECT_EQ(f.jobs[1].options.encoding, TextEncoding::gb18030);
  // A loopback page may open the drawer.
  EXPECT_EQ(f.send(make_request("POST", "/print", "x", {{"x-cash-drawer", "2"}, {"origin", "http://localhost:8080"}}))
                .status,
            200u);
}

TEST(ReceiptRequest, RawBodyGoesToTheJobAsItIs) {
  ServiceFixture f;
  const std::string body = "\x1B\x40\xFF\x00\x1D\x56\x00"s;
  HttpResponse ok = f.send(make_request("POST", "/print", body,
                                        {{"content-type", "application/octet-stream"}, {"x-copies", "3"}}));
  EXPECT_EQ(ok.status, 200u) << ok.body;
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_TRUE(f.jobs[0].raw);
  EXPECT_EQ(f.jobs[0].html, body);
  EXPECT_EQ(f.jobs[0].copies, 3u);
  HttpResponse empty = f.send(make_request("POST", "/print", "", {{"content-type", "application/octet-stream"}}));
  EXPECT_EQ(empty.status, 400u);
  EXPECT_EQ(empty.body, R"j({"error":"缺少打印内容","success":false})j");
  // The preview draws it.
  HttpResponse picture = f.send(make_request("POST", "/preview", "\x1B\x40hi\n"s,
                                             {{"content-type", "application/octet-stream; x=1"}}));
  EXPECT_EQ(header(picture, "content-type"), "image/png");
}

TEST(ReceiptRequest, UnusableValuesAndRawWithPageHeadersGet400) {
  const HeaderList raw = {{"content-type", "application/octet-stream"}};
  const struct {
    HeaderList headers;
    std::string error;
  } cases[] = {
      {{{"x-cash-drawer", "3"}}, "x-cash-drawer 无效: 应为 2 或 5"},
      {{{"x-cash-drawer", ""}}, "x-cash-drawer 无效: 应为 2 或 5"},
      {{{"x-cut", "half"}}, "x-cut 无效: 应为 partial、full 或 none"},
      {{{"x-text-encoding", "utf-8"}}, "x-text-encoding 无效: 应为 gbk 或 gb18030"},
      {{raw[0], {"x-paper-width", "48"}}, "原始数据不接受请求头 x-paper-width"},
      {{raw[0], {"x-cash-drawer", "2"}}, "原始数据不接受请求头 x-cash-drawer"},
      {{raw[0], {"x-cut", "none"}}, "原始数据不接受请求头 x-cut"},
      {{raw[0], {"x-text-encoding", "gbk"}}, "原始数据不接受请求头 x-text-encoding"},
  };
  for (const auto& c : cases) {
    ServiceFixture f;
    for (const char* path : {"/print", "/preview"}) {
      HttpResponse answer = f.send(make_request("POST", path, "<p>x</p>", c.headers));
      EXPECT_EQ(answer.status, 400u) << c.error;
      EXPECT_EQ(answer.body, R"({"error":")" + c.error + R"(","success":false})");
    }
    EXPECT_TRUE(f.jobs.empty());
  }
}

TEST(ReceiptRequest, AnUntrustedSiteCannotOpenTheDrawerOrSendRawCommands) {
  // Nobody at the till to ask: a site in neither list is refused what needs trust.
  auto refused = [](std::string_view what) {
    return R"({"error":"网站 https://shop.example 未获准)" + std::string(what) + R"(，可在 sites.toml 中允许","success":false})";
  };
  const HeaderList web = {{"origin", "https://shop.example"}};
  ServiceFixture f;
  struct Case {
    const char* path;
    HeaderList headers;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"/print", {web[0], {"content-type", "application/octet-stream"}}, "x", refused("发送打印机指令")},
      {"/print", {web[0], {"x-cash-drawer", "2"}}, "x", refused("打开钱箱")},
      {"/drawer", web, "", refused("打开钱箱")},
  };
  for (const Case& c : cases) {
    HttpResponse answer = f.send(make_request("POST", c.path, c.body, c.headers));
    EXPECT_EQ(answer.status, 403u) << c.path;
    EXPECT_EQ(answer.body, c.error);
  }
  EXPECT_EQ(f.send(make_request("POST", "/drawer", "", {{"origin", "null"}})).status, 403u);
  EXPECT_TRUE(f.jobs.empty());
  // The page itself may still print.
  EXPECT_EQ(f.send(make_request("POST", "/print", "<p>x</p>", web)).status, 200u);
}

// A web page cannot get round the refusal by reprinting a job a till made: it does not even
// see the till's jobs.
TEST(ReceiptRequest, AWebPageCannotReprintARawOrDrawerJob) {
  ServiceFixture f;
  const HeaderList web = {{"origin", "https://shop.example"}};
  const std::string raw_id =
      header(f.send(make_request("POST", "/print", "\x1B\x40"s, {{"content-type", "application/octet-stream"}})), "x-job-id");
  const std::string drawer_id = header(f.send(make_request("POST", "/drawer")), "x-job-id");
  for (const std::string& id : {raw_id, drawer_id}) {
    EXPECT_EQ(f.send(make_request("POST", "/jobs/" + id + "/reprint", "", web)).status, 404u) << id;
    EXPECT_EQ(f.send(make_request("POST", "/jobs/" + id + "/reprint")).status, 200u) << id;
  }
  EXPECT_EQ(f.sent.size(), 2u);
}

TEST(Drawer, SendsThePulseAloneAsARecordedRawJob) {
  ServiceFixture f;
  HttpResponse ok = f.send(make_request("POST", "/drawer", "", {{"x-printer-name", "B"}}));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"j({"msg":"ok (spooler)","success":true})j");
  EXPECT_NE(header(ok, "x-job-id"), "<none>");
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_TRUE(f.jobs[0].raw);
  EXPECT_EQ(f.jobs[0].html, "\x1B\x70\x00\x19\xFA"s);
  EXPECT_EQ(f.jobs[0].printer_name, "B");
  f.send(make_request("POST", "/drawer", "", {{"x-cash-drawer", "5"}}));
  EXPECT_EQ(f.jobs.back().html, "\x1B\x70\x01\x19\xFA"s);
  EXPECT_EQ(f.send(make_request("POST", "/drawer", "", {{"x-cash-drawer", "7"}})).status, 400u);
  EXPECT_EQ(f.send(make_request("POST", "/drawer", "x")).status, 400u);
  EXPECT_EQ(f.send(make_request("GET", "/drawer")).status, 405u);
  EXPECT_EQ(f.jobs.size(), 2u);
}

}  // namespace
