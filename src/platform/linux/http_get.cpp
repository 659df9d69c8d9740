// The logo download on Linux: libcurl, with the proxy taken from the environment.
#include "platform/http_get.h"

#include <memory>

// Calls go through the pointers below, not through curl's checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/environment.h"
#include "platform/linux/shared_library.h"

namespace {

// The part of libcurl the download uses, resolved when the first logo is fetched. The GnuTLS
// build comes first: it shares its TLS library with libcups.
struct CurlApi {
  decltype(&::curl_easy_cleanup) curl_easy_cleanup;
  decltype(&::curl_easy_getinfo) curl_easy_getinfo;
  decltype(&::curl_easy_init) curl_easy_init;
  decltype(&::curl_easy_perform) curl_easy_perform;
  decltype(&::curl_easy_setopt) curl_easy_setopt;
  decltype(&::curl_easy_strerror) curl_easy_strerror;
  decltype(&::curl_global_init) curl_global_init;
};

Result<CurlApi> load_curl() {
  auto library = SharedLibrary::open({"libcurl-gnutls.so.4", "libcurl.so.4"});
  if (!library) return std::unexpected(library.error());
  CurlApi api{};
  bool ok = true;
  ok = library->bind(api.curl_easy_cleanup, "curl_easy_cleanup") && ok;
  ok = library->bind(api.curl_easy_getinfo, "curl_easy_getinfo") && ok;
  ok = library->bind(api.curl_easy_init, "curl_easy_init") && ok;
  ok = library->bind(api.curl_easy_perform, "curl_easy_perform") && ok;
  ok = library->bind(api.curl_easy_setopt, "curl_easy_setopt") && ok;
  ok = library->bind(api.curl_easy_strerror, "curl_easy_strerror") && ok;
  ok = library->bind(api.curl_global_init, "curl_global_init") && ok;
  if (!ok) return fail("libcurl lacks a function the download needs");
  // curl_global_init is not thread-safe on every curl build; here it runs once, under the
  // guard of the static that holds the result.
  if (api.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("curl_global_init failed");
  return api;
}

const Result<CurlApi>& curl_api() {
  static const Result<CurlApi> api = load_curl();
  return api;
}

// Only after http_get checked that the library is there.
const CurlApi& lib() { return *curl_api(); }

using Clock = std::chrono::steady_clock;

struct Transfer {
  const HttpGetLimits& limits;
  CURL* curl;
  Clock::time_point started = Clock::now();
  Clock::time_point responded{};  // the end of the first final response head
  bool has_response = false;
  bool too_large = false;
  bool timed_out = false;
  std::string body;
};

// Lower case first, as curl and most tools do; curl itself skips HTTP_PROXY (a CGI
// program sees it as a request header), which our agent is not, so we read it ourselves.
std::string proxy_for(const std::string& url) {
  const bool https = url.starts_with("https://");
  auto v = https ? environment_setting({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                 : environment_setting({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  return v.value_or("");
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const bool blank_line = n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n');
  long status = 0;
  lib().curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Interim (1xx) heads do not count as the response; the first final one does.
  if (blank_line && status >= 200 && !t->has_response) {
    t->has_response = true;
    t->responded = Clock::now();
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->limits.max_body_bytes) {
    t->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  t->timed_out = t->has_response ? now - t->responded > t->limits.body_timeout
                                 : now - t->started > t->limits.response_timeout;
  return t->timed_out ? 1 : 0;
}

void set_options(CURL* curl, const std::string& url, Transfer& t) {
  lib().curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib().curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib().curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib().curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  lib().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // many print jobs download at once
  // An empty proxy turns curl's own environment lookup off, so that ours alone decides.
  lib().curl_easy_setopt(curl, CURLOPT_PROXY, proxy_for(url).c_str());
  if (auto no_proxy = environment_setting({"no_proxy", "NO_PROXY"})) {
    lib().curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy->c_str());  // curl keeps its own copy
  }
  lib().curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  lib().curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  lib().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  lib().curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  lib().curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib().curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib().curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // A backstop in case the progress callback is not reached while connecting.
  const auto whole = std::chrono::milliseconds(t.limits.response_timeout + t.limits.body_timeout);
  lib().curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
}

}  // namespace

Result<std::string> http_get(const std::string& url, const HttpGetLimits& limits) {
  if (!curl_api()) return fail("libcurl cannot be loaded: " + curl_api().error().description);
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib().curl_easy_init(), lib().curl_easy_cleanup);
  if (!curl) return fail("curl_easy_init failed");
  Transfer t{limits, curl.get(), Clock::now(), {}, false, false, false, {}};
  set_options(curl.get(), url, t);
  const CURLcode code = lib().curl_easy_perform(curl.get());
  if (t.too_large) return fail("body over " + std::to_string(limits.max_body_bytes) + " bytes");
  if (t.timed_out) return fail(t.has_response ? "body timed out" : "no response in time");
  if (code != CURLE_OK) return fail(lib().curl_easy_strerror(code));
  return std::move(t.body);
}
