// The request's choices beyond the page: a raw body, a drawer pulse, the cut and the text
// encoding; and which site check they call for.
#pragma once

#include <expected>
#include <optional>

#include "escpos/receipt_options.h"
#include "base/asio.h"
#include "http/http_message.h"
#include "server/site_trust.h"

struct ReceiptRequest {
  ReceiptOptions options;
  bool raw = false;  // Content-Type application/octet-stream: the body is the printer's bytes
};

// "x-cash-drawer" (2 or 5), "x-cut" (partial, full, none), "x-text-encoding" (gbk, gb18030)
// and the raw body; a value outside these, or a raw body with one of them or with
// "x-paper-width", gets 400.
// A request that uses none of them gets the defaults and never an error.
std::expected<ReceiptRequest, HttpResponse> settle_receipt_request(const HttpRequest& request);

// The drawer pulse of "/drawer": "x-cash-drawer" or pin 2; 400 as above.
std::expected<std::uint8_t, HttpResponse> settle_drawer_request(const HttpRequest& request);

// Content-Type application/octet-stream, parameters aside.
bool is_raw_body(const HttpRequest& request);

// The site check a receipt request needs: the printer commands of a raw body, else the drawer
// pulse, else the receipt. One check is enough: a site trusted with commands or the drawer is
// in the allow list, which lets it print too.
asio::awaitable<SiteCheck> check_receipt_site(SiteTrust& sites, const HttpRequest& request,
                                              const ReceiptRequest& receipt);
