// For tests: the whole service in one process, answering requests on a private io_context,
// with the printer side faked and every job it was given remembered.
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/service.h"
#include "support/fake_back_ends.h"

struct ServiceFixture {
  asio::io_context io;
  std::vector<PrintJob> jobs;
  PrintOutcome outcome{true, "ok (spooler)"};
  bool throw_in_job = false;
  // The spooler's side: each reprint sent, and the answers job_status gives in turn (the
  // last one repeated); none given means pending.
  std::vector<std::pair<std::string, Bytes>> sent;
  std::vector<JobStatus> job_answers;
  std::size_t job_questions = 0;
  std::vector<PrinterStatus> printers{{"甲", "idle", {}, "", true}, {"B", "stopped", {"media-empty-error"}, "缺纸", false}};
  std::shared_ptr<FakeBackEnds> back_ends = std::make_shared<FakeBackEnds>();
  ServerContext context{std::make_shared<SharedConfig>(AppConfig{"P", 13528, 32, false}),
                        std::make_shared<BlockingPool>(4), std::make_shared<Safeguards>(), back_ends, back_ends};

  ServiceFixture() {
    back_ends->on_list = [] { return std::vector<std::string>{"甲", "B"}; };
    back_ends->on_print = [this](const PrintJob& job) {
      if (throw_in_job) throw std::runtime_error("boom");
      jobs.push_back(job);
      // As the real pipeline does: the stream (here the body) goes out.
      if (job.on_dispatch) {
        auto stream = std::make_shared<const Bytes>(job.html.begin(), job.html.end());
        job.on_dispatch(job.printer_name, std::move(stream));
      }
      return outcome;
    };
    back_ends->on_send = [this](const std::string& printer, const Bytes& stream) {
      sent.emplace_back(printer, stream);
      return outcome;
    };
    back_ends->on_job_status = [this](const std::string&, std::uint32_t, const JobStatus&) -> Result<JobStatus> {
      std::size_t asked = job_questions++;
      if (job_answers.empty()) return JobStatus{JobState::Pending, {}, {}};
      return job_answers[std::min(asked, job_answers.size() - 1)];
    };
    back_ends->on_statuses = [this] { return printers; };
  }

  // Runs `respond` to the end; a request without an authority comes from 127.0.0.1:13528.
  HttpResponse send(HttpRequest request) {
    if (request.authority.empty()) request.authority = "127.0.0.1:13528";
    HttpResponse response;
    // What escapes the service reaches the test, rather than passing for an empty 200.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { response = co_await respond(context, request); },
                   [](std::exception_ptr fault) {
                     if (fault) std::rethrow_exception(fault);
                   });
    io.restart();
    io.run();
    return response;
  }
};

inline HttpRequest make_request(std::string method, std::string path, std::string body = "",
                                HeaderList headers = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The value of the response header `name`, or "<none>".
inline std::string header(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "<none>";
}
