// Writing RFC 3339 UTC time stamps without the C library's locale-bound formatting.
#include "base/utc_time.h"

namespace {

void append_padded(std::string& out, long long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string format_utc_time(std::chrono::system_clock::time_point time, int fraction_digits) {
  using namespace std::chrono;
  const auto nanos = floor<nanoseconds>(time);
  const auto day = floor<days>(nanos);
  const year_month_day date{day};
  const hh_mm_ss clock{nanos - day};
  long long fraction = clock.subseconds().count();
  for (int d = 9; d > fraction_digits; --d) fraction /= 10;
  std::string out;
  out.reserve(21 + fraction_digits);
  append_padded(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_padded(out, clock.hours().count(), 2);
  out += ':';
  append_padded(out, clock.minutes().count(), 2);
  out += ':';
  append_padded(out, clock.seconds().count(), 2);
  out += '.';
  append_padded(out, fraction, fraction_digits);
  out += 'Z';
  return out;
}
