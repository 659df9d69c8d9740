// Origins parsed by hand: the forms are few, and a URL library would accept far more than
// a browser's Origin header ever carries.
#include "config/site_origin.h"

#include "base/ascii.h"
#include "base/decimal.h"

namespace {

// Reduces a web origin to one comparable spelling and tells whether such a spelling names this
// machine. normalise_origin cuts the text at "://" and at the port's colon, lowers the case,
// checks each piece by its characters and puts the pieces together again. is_loopback_origin
// compares plain text, so it must be given that output, not raw input.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// Lower case is enough, because the host is lowered before valid_host sees it.
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

bool scheme_char(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }

// A registered name or IPv4 address: letters, digits, '-', '.', '_'.
bool name_char(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; }

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // At least one character must stand between the brackets, so "[]" is refused.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!is_hex(c) && c != ':' && c != '.') return false;
    return true;
  }
  for (char c : host)
    if (!name_char(c)) return false;
  return true;
}

}  // namespace

std::optional<std::string> normalise_origin(std::string_view text) {
  if (text == "null") return std::string(text);
  auto mark = text.find("://");
  // Refusing an empty scheme here is what makes scheme.front() below valid.
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string scheme = ascii_lower(text.substr(0, mark));
  if (!is_alpha(scheme.front())) return std::nullopt;
  for (char c : scheme)
    if (!scheme_char(c)) return std::nullopt;
  std::string_view rest = text.substr(mark + 3);
  // The host ends at the port's colon; an IPv6 address keeps its own colons inside brackets.
  std::size_t host_end = rest.starts_with('[') ? rest.find(']') : rest.find(':');
  // Moves past the bracket so that the host includes it. Without a closing bracket the host is all
  // the rest, which valid_host then refuses.
  if (rest.starts_with('[')) host_end = host_end == std::string_view::npos ? host_end : host_end + 1;
  std::string host = ascii_lower(rest.substr(0, host_end));
  if (!valid_host(host)) return std::nullopt;
  std::string result = scheme + "://" + host;
  if (host_end == std::string_view::npos || host_end == rest.size()) return result;
  if (rest[host_end] != ':') return std::nullopt;
  std::string_view port_text = rest.substr(host_end + 1);
  auto port = parse_decimal<std::uint32_t>(port_text);
  // The length limit bounds leading zeros: "0080" passes, "000080" does not.
  if (port_text.size() > 5 || !port || *port > 65535) return std::nullopt;
  // Printing the number again drops leading zeros, so "0080" becomes "80" and is left out for
  // http.
  std::string port_digits = std::to_string(*port);
  if (port_digits != default_port(scheme)) result += ":" + port_digits;
  return result;
}

bool is_loopback_origin(std::string_view normalised) {
  if (!normalised.starts_with("http://") && !normalised.starts_with("https://")) return false;
  std::string_view rest = normalised.substr(normalised.find("://") + 3);
  // Only the end or a port may follow, so "[::1]x" does not count.
  if (rest.starts_with("[::1]")) return rest.size() == 5 || rest[5] == ':';
  std::string_view host = rest.substr(0, rest.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}
