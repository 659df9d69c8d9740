// The layers and routes end to end in one process, with the printer side faked.
#include "server/service.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/service_fixture.h"

namespace {

using Fixture = ServiceFixture;

TEST(LoopbackAuthority, AcceptsOnlyLoopbackNames) {
  for (std::string_view ok : {"127.0.0.1", "127.0.0.1:13528", "localhost", "LocalHost:80", "[::1]", "[::1]:13528"})
    EXPECT_TRUE(is_loopback_authority(ok)) << ok;
  for (std::string_view bad : {"", "evil.example", "evil.example:13528", "127.0.0.1.evil.example", "127.0.0.2",
                               "localhost.", "[::1]x", "[::2]:1", "127.0.0.1:", "127.0.0.1:abc", "localhost:80:80"})
    EXPECT_FALSE(is_loopback_authority(bad)) << bad;
}

TEST(Service, StatusBodyIsSortedCompactUtf8) {
  Fixture f;
  HttpResponse response = f.send(make_request("GET", "/"));
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, R"j({"msg":"Kiv打印代理运行中","printer":"P","success":true,"version":"0.1.0-beta"})j");
  EXPECT_EQ(header(response, "content-type"), "application/json");
  EXPECT_EQ(header(response, "access-control-allow-origin"), "*");
  EXPECT_EQ(header(response, "vary"), "origin, access-control-request-method, access-control-request-headers");
}

TEST(Service, RoutingLayersAnswerWithoutHandlers) {
  struct Case {
    std::string method, path;
    unsigned status;
    std::string allow;
  };
  const Case cases[] = {
      {"GET", "/nope", 404, "<none>"}, {"GET", "/print", 405, "POST"}, {"POST", "/", 405, "GET,HEAD"},
      {"DELETE", "/printers", 405, "GET,HEAD"}, {"OPTIONS", "/anything", 200, "<none>"},
  };
  Fixture f;
  for (const auto& c : cases) {
    HttpResponse response = f.send(make_request(c.method, c.path));
    EXPECT_EQ(response.status, c.status) << c.method << ' ' << c.path;
    EXPECT_EQ(header(response, "allow"), c.allow);
    EXPECT_EQ(header(response, "access-control-allow-origin"), "*");
    EXPECT_EQ(response.body, "");
  }
}

TEST(Service, PreflightAllowsEverythingAndPrivateNetworkWhenAsked) {
  Fixture f;
  HttpResponse plain = f.send(make_request("OPTIONS", "/print"));
  EXPECT_EQ(header(plain, "access-control-allow-methods"), "*");
  EXPECT_EQ(header(plain, "access-control-allow-headers"), "*");
  EXPECT_EQ(header(plain, "access-control-allow-private-network"), "<none>");
  HttpResponse asked = f.send(make_request("OPTIONS", "/print", "",
                                                   {{"access-control-request-private-network", "true"}}));
  EXPECT_EQ(header(asked, "access-control-allow-private-network"), "true");
}

TEST(Service, ForeignHostIsRefusedBeforeAnyRoute) {
  Fixture f;
  HttpRequest r = make_request("POST", "/print", "<p>x</p>");
  r.authority = "rebound.example:13528";
  HttpResponse response = f.send(r);
  EXPECT_EQ(response.status, 403u);
  EXPECT_TRUE(f.jobs.empty());
}

TEST(Service, ConflictingHostFieldsAreRefused) {
  Fixture f;
  HttpRequest r = make_request("POST", "/print", "<p>x</p>", {{"host", "evil.example"}});
  r.authority = "127.0.0.1:13528";
  EXPECT_EQ(f.send(r).status, 400u);
  r.headers = {{"host", "127.0.0.1:13528"}};
  EXPECT_EQ(f.send(r).status, 200u);
  EXPECT_EQ(f.jobs.size(), 1u);
}

TEST(Service, OversizedBodyGets413OnAnyRoute) {
  Fixture f;
  for (std::string path : {"/", "/print", "/nope"}) {
    HttpRequest r = make_request("POST", path);
    r.body_state = BodyState::too_large;
    HttpResponse response = f.send(r);
    EXPECT_EQ(response.status, 413u);
    EXPECT_EQ(response.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(header(response, "content-type"), "text/plain; charset=utf-8");
  }
}

TEST(Service, PrintersListsNamesInOrder) {
  Fixture f;
  HttpResponse response = f.send(make_request("GET", "/printers"));
  EXPECT_EQ(response.body, R"j({"data":["甲","B"],"success":true})j");
}

TEST(Print, BodyErrorsAreAnsweredWithoutLogOrJob) {
  Fixture f;
  ScopedLogCapture log;
  HttpResponse empty = f.send(make_request("POST", "/print"));
  EXPECT_EQ(empty.status, 400u);
  EXPECT_EQ(empty.body, R"j({"error":"缺少打印内容","success":false})j");
  HttpResponse bad = f.send(make_request("POST", "/print", "ab\xFF"));
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, "Request body didn't contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(f.jobs.empty());
}

TEST(Print, OutcomesMapToEnvelopesAndRecords) {
  Fixture f;
  ScopedLogCapture log;
  HttpResponse ok = f.send(make_request("POST", "/print", " ", {{"x-copies", "+2"}, {"x-printer-name", ""}}));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"j({"msg":"ok (spooler)","success":true})j");
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_EQ(f.jobs[0].html, " ");
  EXPECT_EQ(f.jobs[0].printer_name, "");
  EXPECT_EQ(f.jobs[0].copies, 2u);
  EXPECT_EQ(f.jobs[0].paper_width, 32u);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"收到打印请求 (1 bytes, printer=默认, copies=2)",
                                                     "→ 打印成功: ok (spooler)"}));

  f.outcome = {false, "未检测到打印机"};
  HttpResponse failed = f.send(make_request("POST", "/print", "x"));
  EXPECT_EQ(failed.status, 200u);
  EXPECT_EQ(failed.body, R"j({"error":"未检测到打印机","success":false})j");
  EXPECT_EQ(f.jobs.back().printer_name, "P");

  f.throw_in_job = true;
  HttpResponse crashed = f.send(make_request("POST", "/print", "x"));
  EXPECT_EQ(crashed.status, 500u);
  EXPECT_NE(crashed.body.find("{\"error\":\"内部错误: print job "), std::string::npos);
  EXPECT_NE(crashed.body.find("boom"), std::string::npos);
}

}  // namespace

// The preview runs the real stream builder and never the printer side.
TEST(Preview, AnswersThePictureOrTheFailureOfPrint) {
  Fixture f;
  HttpResponse picture = f.send(make_request("POST", "/preview", "<p>x</p>", {{"x-paper-width", "48"}}));
  EXPECT_EQ(picture.status, 200u);
  EXPECT_EQ(header(picture, "content-type"), "image/png");
  EXPECT_EQ(header(picture, "access-control-expose-headers"), "x-job-id, x-job-state, idempotent-replayed, x-preview-truncated");
  EXPECT_EQ(header(picture, "x-preview-truncated"), "<none>");
  ASSERT_GT(picture.body.size(), 24u);
  EXPECT_EQ(picture.body.substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(picture.body.substr(16, 4), std::string("\0\0\x02\x40", 4));  // 576 dots wide
  EXPECT_TRUE(f.jobs.empty());

  EXPECT_EQ(f.send(make_request("POST", "/preview")).body, f.send(make_request("POST", "/print")).body);
  EXPECT_EQ(f.send(make_request("POST", "/preview", "ab\xFF")).body,
            f.send(make_request("POST", "/print", "ab\xFF")).body);
  HttpResponse too_many = f.send(make_request("POST", "/preview", "<p>x</p>", {{"x-copies", "101"}}));
  EXPECT_EQ(too_many.status, 200u);
  EXPECT_EQ(too_many.body, R"({"error":"打印份数超出上限: 最多 100 份","success":false})");
  EXPECT_EQ(f.send(make_request("GET", "/preview")).status, 405u);
}
