// The request's choices beyond the page: a raw body, a drawer pulse, the cut and the text
// encoding; and the guard that keeps web pages from the drawer and from raw commands.
#pragma once

#include <expected>
#include <optional>

#include "escpos/receipt_options.h"
#include "http/http_message.h"

struct ReceiptRequest {
  ReceiptOptions options;
  bool raw = false;  // Content-Type application/octet-stream: the body is the printer's bytes
};

// "x-cash-drawer" (2 or 5), "x-cut" (partial, full, none), "x-text-encoding" (gbk, gb18030)
// and the raw body; a value outside these, or a raw body with one of them or with
// "x-paper-width", gets 400. A raw body or a drawer pulse from a web page's origin gets 403.
// A request that uses none of them gets the defaults and never an error.
std::expected<ReceiptRequest, HttpResponse> settle_receipt_request(const HttpRequest& request);

// The drawer pulse of "/drawer": "x-cash-drawer" or pin 2; 403 and 400 as above.
std::expected<std::uint8_t, HttpResponse> settle_drawer_request(const HttpRequest& request);

// Content-Type application/octet-stream, parameters aside.
bool is_raw_body(const HttpRequest& request);

// True when the request carries an Origin that is not a loopback one (a web page's).
bool from_web_page(const HttpRequest& request);

// The 403 answer to such a request, naming its origin.
HttpResponse refused_for_web_page(const HttpRequest& request);
