// The ESC/POS stream of one receipt copy (header, logo, lines, QR code, feed and cut), and the
// header that sets the copies of a job apart.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "escpos/logo.h"
#include "escpos/receipt_options.h"

// Never fails; the only side effect is what `logo_loader` does to obtain the logo.
Bytes encode_receipt(std::string_view text, std::string_view qr_url, std::string_view logo_src,
                     std::uint32_t paper_width, const LogoLoader& logo_loader);

// The same with a request's cut, text encoding, drawer pulse (right after ESC @) and marked lines.
Bytes encode_receipt(std::string_view text, std::string_view qr_url, std::string_view logo_src,
                     std::uint32_t paper_width, const LogoLoader& logo_loader, const ReceiptOptions& options);

// ESC p for pin 2 or 5 of the drawer kick connector; nothing for any other pin.
void append_drawer_pulse(Bytes& out, std::uint8_t pin);

// What goes before each copy of a job of several: reset, Chinese mode, `label` centred on a
// line of its own (none when empty), then left alignment again.
// A drawer pin of 2 or 5 puts its pulse right after the reset.
Bytes encode_copy_header(std::string_view label, std::uint8_t drawer_pin = 0);
