// The number formatting against printf, which it stands in for.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "report_text.h"

namespace {

std::string printf_decimal(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

std::string printf_share(double share) {
  char text[400];
  std::snprintf(text, sizeof text, "%6.2f", share);
  return text;
}

std::string share_text(double share) {
  std::string out;
  append_share(out, share);
  return out;
}

TEST(ReportText, DecimalsAsPrintf) {
  const int64_t most = std::numeric_limits<int64_t>::max();
  const int64_t least = std::numeric_limits<int64_t>::min();
  std::vector<int64_t> values = {0, 1, -1, 9, 10, 99, 100, 101, 999, 1000, 4294967295, 4294967296,
                                 -4294967296, most, least, least + 1, 1000000000000};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<int64_t>(rng()) >> (rng() % 64));
  for (int64_t value : values) {
    char digits[decimal_room];
    EXPECT_EQ(std::string(digits, format_decimal(digits, value)), printf_decimal(value)) << value;
  }
}

// Shares as the summaries form them, part / whole * 100, for every part of every whole up to
// 1000 and for random large counts; also values that lie on or next to a half hundredth, where
// the double's exact value decides the rounding.
TEST(ReportText, SharesAsPrintf) {
  for (int32_t whole = 1; whole <= 1000; ++whole) {
    for (int32_t part = 0; part <= whole; ++part) {
      double share = static_cast<double>(part) / whole * 100;
      ASSERT_EQ(share_text(share), printf_share(share)) << part << " of " << whole;
    }
  }
  std::mt19937 rng(4);
  for (int i = 0; i < 100000; ++i) {
    int32_t whole = 1 + static_cast<int32_t>(rng() % std::numeric_limits<int32_t>::max());
    int32_t part = static_cast<int32_t>(rng() % (static_cast<uint32_t>(whole) + 1));
    double share = static_cast<double>(part) / whole * 100;
    ASSERT_EQ(share_text(share), printf_share(share)) << part << " of " << whole;
  }
  for (double share : {0.005, 0.015, 0.125, 12.345, 99.995, 99.994999999999, 100.0, 0.0, -0.0,
                       250.0, 1e6, 1e7 + 0.005, -12.5, 1e300}) {
    for (double nearby : {std::nextafter(share, -INFINITY), share, std::nextafter(share, INFINITY)})
      EXPECT_EQ(share_text(nearby), printf_share(nearby)) << nearby;
  }
}

}  // namespace
