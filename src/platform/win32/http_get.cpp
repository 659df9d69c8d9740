// The logo download on Windows: WinHTTP, through the proxy of the environment's variables or
// else of the user's Internet Settings.
#include "platform/http_get.h"

#include <memory>
#include <optional>

#include "base/ascii.h"
#include "base/decimal.h"
#include "platform/environment.h"
#include "platform/win32/win32.h"
// After <windows.h>, which it needs.
#include <winhttp.h>

namespace {

using Clock = std::chrono::steady_clock;

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

std::string winhttp_error_text(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
    return os_error_text(code, GetModuleHandleW(L"winhttp.dll"));
  return os_error_text(code);
}

std::unexpected<Error> fail_winhttp(DWORD code = GetLastError()) { return fail(winhttp_error_text(code)); }

// NO_PROXY: "*", or host names and domain suffixes separated by commas.
bool bypassed_by_env(const std::wstring& host) {
  const std::wstring list = ascii_lower(to_wide(environment_setting({"no_proxy", "NO_PROXY"}).value_or("")));
  const std::wstring h = ascii_lower(host);
  for (std::wstring entry : split_list(list, L',')) {
    std::erase(entry, L' ');
    if (entry.starts_with(L".")) entry.erase(0, 1);
    if (entry.empty()) continue;
    if (entry == L"*" || h == entry || (h.size() > entry.size() && h.ends_with(L"." + entry))) return true;
  }
  return false;
}

// The proxy WinHTTP is to use: the environment's, else Internet Settings' ("ProxyServer"
// with "ProxyOverride" as its bypass list), else none.
struct Proxy {
  std::wstring server, bypass;
};

std::optional<Proxy> choose_proxy(bool https, const std::wstring& host) {
  // Lower case first, as curl and most tools do.
  auto from_environment = https ? environment_setting({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                : environment_setting({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  if (from_environment) {
    std::wstring server = to_wide(*from_environment);
    if (bypassed_by_env(host)) return std::nullopt;
    // WinHTTP takes host:port; the scheme of an http:// proxy address is implied.
    if (auto at = server.find(L"://"); at != std::wstring::npos) server.erase(0, at + 3);
    while (!server.empty() && server.back() == L'/') server.pop_back();
    return Proxy{server, L""};
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return std::nullopt;
  std::optional<Proxy> proxy;
  if (ie.lpszProxy != nullptr && *ie.lpszProxy != L'\0')
    proxy = Proxy{ie.lpszProxy, ie.lpszProxyBypass != nullptr ? ie.lpszProxyBypass : L""};
  for (LPWSTR text : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass})
    if (text != nullptr) GlobalFree(text);
  return proxy;
}

DWORD remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 1 ? static_cast<DWORD>(left) : 1;
}

// WinHTTP bounds each of its waits, not a whole phase: every call gets the time left of its
// phase, so that the phase ends by its deadline.
void bound_next_waits(HINTERNET request, Clock::time_point deadline) {
  const int ms = static_cast<int>(remaining_ms(deadline));
  WinHttpSetTimeouts(request, ms, ms, ms, ms);
  // Wine bounds the wait for the head only by this option.
  DWORD value = static_cast<DWORD>(ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
}

bool is_timeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

struct Target {
  bool https = false;
  std::wstring host, path;
  INTERNET_PORT port = 0;
};

Result<Target> crack(const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return fail("only http and https addresses");
  std::wstring wide = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return fail_winhttp();
  Target target;
  target.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  target.port = parts.nPort;
  return target;
}

Result<Internet> open_session(const Target& target) {
  const auto proxy = choose_proxy(target.https, target.host);
  HINTERNET session =
      proxy ? WinHttpOpen(L"kiv-print-agent", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->server.c_str(),
                          proxy->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy->bypass.c_str(), 0)
            : WinHttpOpen(L"kiv-print-agent", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return fail_winhttp();
  // WinHTTP itself follows redirects to http and https only; like the Linux client, in both
  // directions and at most ten times.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD redirects = 10;
  WinHttpSetOption(session, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  return Internet(session);
}

std::optional<unsigned long long> content_length(HINTERNET request) {
  wchar_t buffer[32];
  DWORD size = sizeof buffer;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return parse_decimal<unsigned long long>(to_utf8(buffer));
}

Result<std::string> read_body(HINTERNET request, const HttpGetLimits& limits) {
  const auto deadline = Clock::now() + limits.body_timeout;
  const auto promised = content_length(request);
  std::string body;
  char chunk[65536];
  while (true) {
    bound_next_waits(request, deadline);
    DWORD n = 0;
    if (!WinHttpReadData(request, chunk, sizeof chunk, &n)) {
      const DWORD code = GetLastError();
      return fail(is_timeout(code) ? "body timed out" : winhttp_error_text(code));
    }
    if (Clock::now() > deadline) return fail("body timed out");
    if (n == 0) break;
    if (body.size() + n > limits.max_body_bytes)
      return fail("body over " + std::to_string(limits.max_body_bytes) + " bytes");
    body.append(chunk, n);
  }
  // WinHTTP reports a connection closed early as a plain end.
  if (promised && body.size() < *promised) return fail("the body ended early");
  return body;
}

}  // namespace

Result<std::string> http_get(const std::string& url, const HttpGetLimits& limits) {
  const auto head_deadline = Clock::now() + limits.response_timeout;
  auto target = crack(url);
  if (!target) return std::unexpected(target.error());
  auto session = open_session(*target);
  if (!session) return std::unexpected(session.error());
  Internet connection(WinHttpConnect(session->get(), target->host.c_str(), target->port, 0));
  if (!connection) return fail_winhttp();
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", target->path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      target->https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail_winhttp();
  bound_next_waits(request.get(), head_deadline);
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    const DWORD code = GetLastError();
    return fail(is_timeout(code) ? "no response in time" : winhttp_error_text(code));
  }
  bound_next_waits(request.get(), head_deadline);
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    const DWORD code = GetLastError();
    return fail(is_timeout(code) ? "no response in time" : winhttp_error_text(code));
  }
  if (Clock::now() > head_deadline) return fail("no response in time");
  return read_body(request.get(), limits);
}
