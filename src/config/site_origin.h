// A web page's origin as the agent compares it: the scheme and host in lower case, the
// scheme's default port left out, so that one site written two ways is one site.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// `text` ("https://POS.example.com:443") in its one comparable form ("https://pos.example.com");
// "null" stays "null". Nothing when `text` is no origin: a path, a user name, a bad port or
// host, characters outside visible ASCII.
std::optional<std::string> normalise_origin(std::string_view text);

// A normalised origin whose host is this machine's loopback: 127.0.0.1, localhost or [::1].
bool is_loopback_origin(std::string_view normalised);
