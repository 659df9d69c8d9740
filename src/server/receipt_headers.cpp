// Reading the drawer, cut and encoding headers: unlike the older headers, a value that cannot
// be used is refused, since guessing would open a drawer or cut where none was meant.
#include "server/receipt_headers.h"

#include <string>

#include "base/ascii.h"
#include "server/replies.h"
#include "server/service.h"

namespace {

constexpr std::string_view RAW_WITH_HEADER = "原始数据不接受请求头 ";

std::expected<std::uint8_t, HttpResponse> drawer_pin(std::string_view value) {
  if (value == "2") return 2;
  if (value == "5") return 5;
  return std::unexpected(failure(400, "x-cash-drawer 无效: 应为 2 或 5"));
}

std::expected<PaperCut, HttpResponse> paper_cut(std::string_view value) {
  if (ascii_iequals(value, "partial")) return PaperCut::partial;
  if (ascii_iequals(value, "full")) return PaperCut::full;
  if (ascii_iequals(value, "none")) return PaperCut::none;
  return std::unexpected(failure(400, "x-cut 无效: 应为 partial、full 或 none"));
}

std::expected<TextEncoding, HttpResponse> text_encoding(std::string_view value) {
  if (ascii_iequals(value, "gbk")) return TextEncoding::gbk;
  if (ascii_iequals(value, "gb18030")) return TextEncoding::gb18030;
  return std::unexpected(failure(400, "x-text-encoding 无效: 应为 gbk 或 gb18030"));
}

}  // namespace

bool is_raw_body(const HttpRequest& request) {
  const auto type = request.header("content-type");
  if (!type) return false;
  std::string_view media = type->substr(0, type->find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return ascii_iequals(media, "application/octet-stream");
}

asio::awaitable<SiteCheck> check_receipt_site(SiteTrust& sites, const HttpRequest& request,
                                              const ReceiptRequest& receipt) {
  const SiteAction action = receipt.raw                     ? SiteAction::raw
                            : receipt.options.drawer_pin != 0 ? SiteAction::drawer
                                                              : SiteAction::print;
  co_return co_await sites.check(request, action);
}

std::expected<ReceiptRequest, HttpResponse> settle_receipt_request(const HttpRequest& request) {
  ReceiptRequest settled;
  settled.raw = is_raw_body(request);
  const auto drawer = request.header("x-cash-drawer");
  if (settled.raw) {
    for (std::string_view name : {"x-paper-width", "x-cash-drawer", "x-cut", "x-text-encoding"})
      if (request.header(name)) return std::unexpected(failure(400, std::string(RAW_WITH_HEADER) + std::string(name)));
    return settled;
  }
  if (drawer) {
    auto pin = drawer_pin(*drawer);
    if (!pin) return std::unexpected(std::move(pin.error()));
    settled.options.drawer_pin = *pin;
  }
  if (const auto cut = request.header("x-cut")) {
    auto chosen = paper_cut(*cut);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    settled.options.cut = *chosen;
  }
  if (const auto encoding = request.header("x-text-encoding")) {
    auto chosen = text_encoding(*encoding);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    settled.options.encoding = *chosen;
  }
  return settled;
}

std::expected<std::uint8_t, HttpResponse> settle_drawer_request(const HttpRequest& request) {
  const auto drawer = request.header("x-cash-drawer");
  return drawer ? drawer_pin(*drawer) : std::uint8_t{2};
}
