// CUPS through libcups, every request on a connection of our own with bounded waits.
#include "printer/spooler.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/hex.h"
#include "base/log.h"
#include "printer/spooler_deadline.h"
#include "platform/linux/os_error.h"
#include "platform/linux/shared_library.h"

namespace {

// The part of libcups the spooler uses, resolved when first needed.
struct CupsApi {
  decltype(&::cupsDoRequest) cupsDoRequest;
  decltype(&::cupsEncryption) cupsEncryption;
  decltype(&::cupsGetDefault2) cupsGetDefault2;
  decltype(&::cupsGetResponse) cupsGetResponse;
  decltype(&::cupsLastErrorString) cupsLastErrorString;
  decltype(&::cupsSendRequest) cupsSendRequest;
  decltype(&::cupsServer) cupsServer;
  decltype(&::cupsUser) cupsUser;
  decltype(&::cupsWriteRequestData) cupsWriteRequestData;
  decltype(&::httpAssembleURI) httpAssembleURI;
  decltype(&::httpClose) httpClose;
  decltype(&::httpConnect2) httpConnect2;
  decltype(&::httpError) httpError;
  decltype(&::httpGetStatus) httpGetStatus;
  decltype(&::httpSetTimeout) httpSetTimeout;
  decltype(&::httpStatus) httpStatus;
  decltype(&::ippAddInteger) ippAddInteger;
  decltype(&::ippAddString) ippAddString;
  decltype(&::ippAddStrings) ippAddStrings;
  decltype(&::ippDelete) ippDelete;
  decltype(&::ippFindAttribute) ippFindAttribute;
  decltype(&::ippFirstAttribute) ippFirstAttribute;
  decltype(&::ippGetBoolean) ippGetBoolean;
  decltype(&::ippGetCount) ippGetCount;
  decltype(&::ippGetGroupTag) ippGetGroupTag;
  decltype(&::ippGetInteger) ippGetInteger;
  decltype(&::ippGetName) ippGetName;
  decltype(&::ippGetStatusCode) ippGetStatusCode;
  decltype(&::ippGetString) ippGetString;
  decltype(&::ippLength) ippLength;
  decltype(&::ippNewRequest) ippNewRequest;
  decltype(&::ippNextAttribute) ippNextAttribute;
  decltype(&::ippPort) ippPort;
};

Result<CupsApi> load_cups() {
  auto library = SharedLibrary::open({"libcups.so.2"});
  if (!library) return std::unexpected(library.error());
  CupsApi api{};
  bool ok = true;
  ok = library->bind(api.cupsDoRequest, "cupsDoRequest") && ok;
  ok = library->bind(api.cupsEncryption, "cupsEncryption") && ok;
  ok = library->bind(api.cupsGetDefault2, "cupsGetDefault2") && ok;
  ok = library->bind(api.cupsGetResponse, "cupsGetResponse") && ok;
  ok = library->bind(api.cupsLastErrorString, "cupsLastErrorString") && ok;
  ok = library->bind(api.cupsSendRequest, "cupsSendRequest") && ok;
  ok = library->bind(api.cupsServer, "cupsServer") && ok;
  ok = library->bind(api.cupsUser, "cupsUser") && ok;
  ok = library->bind(api.cupsWriteRequestData, "cupsWriteRequestData") && ok;
  ok = library->bind(api.httpAssembleURI, "httpAssembleURI") && ok;
  ok = library->bind(api.httpClose, "httpClose") && ok;
  ok = library->bind(api.httpConnect2, "httpConnect2") && ok;
  ok = library->bind(api.httpError, "httpError") && ok;
  ok = library->bind(api.httpGetStatus, "httpGetStatus") && ok;
  ok = library->bind(api.httpSetTimeout, "httpSetTimeout") && ok;
  ok = library->bind(api.httpStatus, "httpStatus") && ok;
  ok = library->bind(api.ippAddInteger, "ippAddInteger") && ok;
  ok = library->bind(api.ippAddString, "ippAddString") && ok;
  ok = library->bind(api.ippAddStrings, "ippAddStrings") && ok;
  ok = library->bind(api.ippDelete, "ippDelete") && ok;
  ok = library->bind(api.ippFindAttribute, "ippFindAttribute") && ok;
  ok = library->bind(api.ippFirstAttribute, "ippFirstAttribute") && ok;
  ok = library->bind(api.ippGetBoolean, "ippGetBoolean") && ok;
  ok = library->bind(api.ippGetCount, "ippGetCount") && ok;
  ok = library->bind(api.ippGetGroupTag, "ippGetGroupTag") && ok;
  ok = library->bind(api.ippGetInteger, "ippGetInteger") && ok;
  ok = library->bind(api.ippGetName, "ippGetName") && ok;
  ok = library->bind(api.ippGetStatusCode, "ippGetStatusCode") && ok;
  ok = library->bind(api.ippGetString, "ippGetString") && ok;
  ok = library->bind(api.ippLength, "ippLength") && ok;
  ok = library->bind(api.ippNewRequest, "ippNewRequest") && ok;
  ok = library->bind(api.ippNextAttribute, "ippNextAttribute") && ok;
  ok = library->bind(api.ippPort, "ippPort") && ok;
  if (!ok) return fail("libcups.so.2 lacks a function the spooler needs");
  return api;
}

// Loaded once; an error when the system has no usable libcups, said once in the log: without
// it every list is empty and every print fails, which must not read as "no printers" alone.
const Result<CupsApi>& cups_api() {
  static const Result<CupsApi> api = [] {
    auto loaded = load_cups();
    if (!loaded) log_error(log_target::printer, "无法加载 libcups，打印系统不可用: " + loaded.error().description);
    return loaded;
  }();
  return api;
}

// Only after connect() succeeded, which checks that the library is there.
const CupsApi& cups() { return *cups_api(); }

// A missing or hung scheduler must not stall a listing for long. The I/O limits (spooler.h)
// bound each wait, not the whole transfer, so a large document streams as long as the
// scheduler reads.
constexpr auto CONNECT_TIMEOUT = std::chrono::milliseconds(3000);

int give_up(http_t*, void*) { return 0; }

// How long cupsSendRequest waits for the scheduler's "100 Continue" on its own.
constexpr auto CONTINUE_WAIT = std::chrono::milliseconds(1000);

// The failure of a wait the caller's deadline left no time for.
constexpr std::string_view NO_ANSWER_IN_TIME = "no answer from the CUPS server in the time left";

// A connection refused for want of time is a scheduler that did not answer in time, not a
// machine without one.
bool out_of_time() { return SpoolerDeadline::bound(std::chrono::milliseconds(1)).count() == 0; }

struct HttpClose {
  void operator()(http_t* http) const { cups().httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* ipp) const { cups().ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// cupsServer() honours CUPS_SERVER (host[:port] or a socket path) and client.conf. Both waits
// end by the thread's deadline, if one is set.
Result<Connection> connect(std::chrono::milliseconds io_timeout) {
  if (!cups_api()) return fail("libcups cannot be loaded: " + cups_api().error().description);
  // cupsSendRequest (under every request) waits up to a second for "100 Continue" beyond the
  // I/O limit, so a deadline keeps that second in hand, or half the time left when shorter.
  const auto left = SpoolerDeadline::bound(io_timeout + CONTINUE_WAIT);
  io_timeout = std::min(io_timeout, left - std::min(CONTINUE_WAIT, left / 2));
  const auto connect_timeout = SpoolerDeadline::bound(CONNECT_TIMEOUT);
  if (io_timeout.count() <= 0 || connect_timeout.count() == 0) return fail(std::string(NO_ANSWER_IN_TIME));
  const char* server = cups().cupsServer();
  http_t* http = cups().httpConnect2(server, cups().ippPort(), nullptr, AF_UNSPEC, cups().cupsEncryption(), 1,
                              static_cast<int>(connect_timeout.count()), nullptr);
  // errno is not kept reliably through httpConnect2's clean-up, so it is not quoted here.
  if (http == nullptr) return fail(std::string("cannot connect to the CUPS server at ") + server);
  // Without this the default callback retries forever on a scheduler that stops answering.
  cups().httpSetTimeout(http, std::chrono::duration<double>(io_timeout).count(), give_up, nullptr);
  return Connection(http);
}

// libcups keeps its last-error text per thread and leaves it untouched when the scheduler
// never answered, so transport failures are described from this connection alone.
std::string transport_failure(http_t* http, http_status_t status) {
  if (int code = cups().httpError(http); code != 0)
    return "no answer from the CUPS server: " + os_error_text(code);
  if (status >= HTTP_STATUS_MULTIPLE_CHOICES) return cups().httpStatus(status);
  return "no answer from the CUPS server";
}

// Queue names go into the printer-uri percent-encoded, so that no name can bend the URI
// (a "?" or "#" would cut it short); the scheduler decodes them and judges the name itself.
std::string encode_path_segment(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      append_hex_byte(out, c);
    }
  }
  return out;
}

Ipp print_job_request(const std::string& uri, const std::string& document_name) {
  Ipp request(cups().ippNewRequest(IPP_OP_PRINT_JOB));
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cups().cupsUser());
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
               document_name.c_str());
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
               document_name.c_str());
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               CUPS_FORMAT_RAW);
  return request;
}

// The ipp: URI of a queue on the scheduler we talk to; none when the name is too long for one.
std::optional<std::string> printer_uri(const std::string& printer) {
  const std::string path = "/printers/" + encode_path_segment(printer);
  char uri[HTTP_MAX_URI];
  // CUPS queue names have at most 127 bytes; a name too long for the URI names no queue.
  if (cups().httpAssembleURI(HTTP_URI_CODING_NONE, uri, sizeof uri, "ipp", nullptr, "localhost",
                             cups().ippPort(), path.c_str()) < HTTP_URI_STATUS_OK)
    return std::nullopt;
  return std::string(uri);
}

std::string string_value(ipp_attribute_t* attr) {
  const char* text = attr == nullptr ? nullptr : cups().ippGetString(attr, 0, nullptr);
  return text == nullptr ? std::string() : std::string(text);
}

std::vector<std::string> string_values(ipp_attribute_t* attr) {
  std::vector<std::string> values;
  if (attr == nullptr) return values;
  for (int i = 0, n = cups().ippGetCount(attr); i < n; ++i)
    if (const char* text = cups().ippGetString(attr, i, nullptr)) values.emplace_back(text);
  return values;
}

int integer_value(ipp_attribute_t* attr) { return attr == nullptr ? 0 : cups().ippGetInteger(attr, 0); }

// Sends `request` (which it frees) and checks both the transport and the IPP status; the
// scheduler's "not found" is an answer, an empty response.
Result<Ipp> query_or_missing(http_t* http, ipp_t* request) {
  Ipp response(cups().cupsDoRequest(http, request, "/"));
  if (!response) return fail(transport_failure(http, cups().httpGetStatus(http)));
  if (cups().ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND) return Ipp();
  if (cups().ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return fail(cups().cupsLastErrorString());
  return response;
}

void request_attributes(ipp_t* request, const std::vector<const char*>& names) {
  cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(names.size()), nullptr, names.data());
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups().cupsUser());
}

constexpr const char* PRINTER_STATE = "printer-state";
constexpr const char* PRINTER_REASONS = "printer-state-reasons";
constexpr const char* PRINTER_MESSAGE = "printer-state-message";
constexpr const char* PRINTER_ACCEPTING = "printer-is-accepting-jobs";

}  // namespace

void prepare_spooler() { static_cast<void>(cups_api()); }

Result<std::vector<std::string>> spooler_printers_checked(std::chrono::milliseconds answer_wait) {
  // Nobody listening is a machine without a running print system: no printers.
  auto http = connect(answer_wait);
  if (!http && out_of_time()) return std::unexpected(http.error());
  if (!http) return std::vector<std::string>();
  ipp_t* request = cups().ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cups().cupsUser());
  Ipp response(cups().cupsDoRequest(http->get(), request, "/"));  // frees the request
  std::vector<std::string> names;
  // An IPP error (no queues) still comes with a response; none at all is a scheduler that
  // took the connection and then did not answer.
  if (!response) return fail(transport_failure(http->get(), cups().httpGetStatus(http->get())));
  for (ipp_attribute_t* attr = cups().ippFirstAttribute(response.get()); attr != nullptr;
       attr = cups().ippNextAttribute(response.get())) {
    const char* attr_name = cups().ippGetName(attr);
    if (cups().ippGetGroupTag(attr) != IPP_TAG_PRINTER || attr_name == nullptr ||
        std::string_view(attr_name) != "printer-name")
      continue;
    if (const char* value = cups().ippGetString(attr, 0, nullptr)) names.emplace_back(value);
  }
  return names;
}

Result<std::optional<std::string>> spooler_default_printer_checked() {
  auto http = connect(SPOOLER_QUERY_WAIT);
  if (!http && out_of_time()) return std::unexpected(http.error());
  if (!http) return std::optional<std::string>();
  // LPDEST or PRINTER first, then the scheduler's default, all on our bounded connection.
  const char* name = cups().cupsGetDefault2(http->get());
  if (name != nullptr && *name != '\0') return std::optional<std::string>(name);
  // No default, or no answer: only the connection tells them apart.
  if (cups().httpError(http->get()) != 0) return fail(transport_failure(http->get(), cups().httpGetStatus(http->get())));
  return std::optional<std::string>();
}

std::optional<std::string> spooler_default_printer() { return spooler_default_printer_checked().value_or(std::nullopt); }

Expected<std::optional<SpoolerJobId>, SubmitFailure> spooler_submit_raw(const std::string& printer, const Bytes& data,
                                                                        const std::string& document_name) {
  auto refused = [](std::string text) { return std::unexpected(SubmitFailure{SubmitFault::Refused, std::move(text)}); };
  auto http = connect(SPOOLER_JOB_WAIT);
  if (!http && out_of_time()) return std::unexpected(SubmitFailure{SubmitFault::Silent, http.error().description});
  if (!http) return refused(http.error().description);
  // libcups encodes the request line itself; the printer-uri is ours to encode.
  const std::string resource = "/printers/" + printer;
  auto uri = printer_uri(printer);
  if (!uri) return refused("printer name too long for a CUPS queue");
  // An HTTP error is an answer; anything else is a scheduler that took the connection and
  // then said nothing in time (hung, or too busy).
  auto transport = [&http](http_status_t status) {
    const SubmitFault fault = status >= HTTP_STATUS_MULTIPLE_CHOICES ? SubmitFault::Refused : SubmitFault::Silent;
    return std::unexpected(SubmitFailure{fault, transport_failure(http->get(), status)});
  };
  // Print-Job carries the document in the same request, so a transfer that breaks off
  // leaves no half-made job behind in the queue.
  Ipp request = print_job_request(*uri, document_name);
  const std::size_t length = cups().ippLength(request.get()) + data.size();
  http_status_t status = cups().cupsSendRequest(http->get(), request.get(), resource.c_str(), length);
  if (status == HTTP_STATUS_CONTINUE && !data.empty())
    status =
        cups().cupsWriteRequestData(http->get(), reinterpret_cast<const char*>(data.data()), data.size());
  if (status != HTTP_STATUS_CONTINUE) return transport(status);
  Ipp response(cups().cupsGetResponse(http->get(), resource.c_str()));
  if (!response) return transport(cups().httpGetStatus(http->get()));
  // The status message of this very response, e.g. "The printer or class does not exist."
  if (cups().ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return refused(cups().cupsLastErrorString());
  // After an I/O time-out the IPP status can still read as success; only the scheduler's
  // HTTP 200 shows that it took the document.
  if (cups().httpGetStatus(http->get()) != HTTP_STATUS_OK)
    return transport(cups().httpGetStatus(http->get()));
  // RFC 8011 has every Print-Job answer name the job; a server that does not has still
  // queued it, so the job counts as delivered either way.
  int job_id = integer_value(cups().ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER));
  if (job_id <= 0) return std::optional<SpoolerJobId>();
  return std::optional<SpoolerJobId>(static_cast<SpoolerJobId>(job_id));
}

Result<SpoolerJobAttributes> spooler_job_attributes(const std::string& printer, SpoolerJobId job_id) {
  auto http = connect(SPOOLER_QUERY_WAIT);
  if (!http) return std::unexpected(http.error());
  auto uri = printer_uri(printer);
  if (!uri) return fail("printer name too long for a CUPS queue");
  SpoolerJobAttributes out;
  {
    // The scheduler finds the job by its id alone, also after its queue was deleted.
    ipp_t* request = cups().ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
    cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(job_id));
    request_attributes(request,
                       {"job-state", "job-state-reasons", "job-printer-state-message", "job-printer-state-reasons"});
    auto response = query_or_missing(http->get(), request);
    if (!response) return std::unexpected(response.error());
    if (ipp_t* job = response->get()) {
      out.job_state = integer_value(cups().ippFindAttribute(job, "job-state", IPP_TAG_ENUM));
      out.job_reasons = string_values(cups().ippFindAttribute(job, "job-state-reasons", IPP_TAG_KEYWORD));
      out.job_message = string_value(cups().ippFindAttribute(job, "job-printer-state-message", IPP_TAG_TEXT));
      out.job_printer_reasons =
          string_values(cups().ippFindAttribute(job, "job-printer-state-reasons", IPP_TAG_KEYWORD));
    } else {
      out.job_missing = true;
    }
  }
  // The queue's own state says why a job waits (a disabled queue leaves it pending). What
  // was read of the job stands when the queue cannot be asked.
  ipp_t* request = cups().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  request_attributes(request, {PRINTER_STATE, PRINTER_REASONS, PRINTER_MESSAGE});
  auto response = query_or_missing(http->get(), request);
  if (!response) return out;
  ipp_t* queue = response->get();
  if (queue == nullptr) {
    out.printer_gone = true;
    return out;
  }
  out.printer_state = integer_value(cups().ippFindAttribute(queue, PRINTER_STATE, IPP_TAG_ENUM));
  out.printer_reasons = string_values(cups().ippFindAttribute(queue, PRINTER_REASONS, IPP_TAG_KEYWORD));
  out.printer_message = string_value(cups().ippFindAttribute(queue, PRINTER_MESSAGE, IPP_TAG_TEXT));
  return out;
}

Result<std::vector<SpoolerPrinterAttributes>> spooler_printer_attributes() {
  auto http = connect(SPOOLER_QUERY_WAIT);
  // As for the names: nobody listening is a machine without printers.
  if (!http && out_of_time()) return std::unexpected(http.error());
  if (!http) return std::vector<SpoolerPrinterAttributes>();
  ipp_t* request = cups().ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  request_attributes(request, {"printer-name", PRINTER_STATE, PRINTER_REASONS, PRINTER_MESSAGE, PRINTER_ACCEPTING});
  Ipp response(cups().cupsDoRequest(http->get(), request, "/"));
  if (!response) return fail(transport_failure(http->get(), cups().httpGetStatus(http->get())));
  std::vector<SpoolerPrinterAttributes> printers;
  SpoolerPrinterAttributes current;
  auto flush = [&] {
    if (!current.name.empty()) printers.push_back(std::move(current));
    current = SpoolerPrinterAttributes{};
  };
  // Each printer's attributes form one group; a separator (no group tag) ends it.
  for (ipp_attribute_t* attr = cups().ippFirstAttribute(response.get()); attr != nullptr;
       attr = cups().ippNextAttribute(response.get())) {
    const char* name = cups().ippGetName(attr);
    if (cups().ippGetGroupTag(attr) != IPP_TAG_PRINTER || name == nullptr) {
      flush();
      continue;
    }
    std::string_view key(name);
    if (key == "printer-name") current.name = string_value(attr);
    else if (key == PRINTER_STATE) current.state = integer_value(attr);
    else if (key == PRINTER_REASONS) current.reasons = string_values(attr);
    else if (key == PRINTER_MESSAGE) current.message = string_value(attr);
    else if (key == PRINTER_ACCEPTING) current.accepting = cups().ippGetBoolean(attr, 0) != 0;
  }
  flush();
  return printers;
}
