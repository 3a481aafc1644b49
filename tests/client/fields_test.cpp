// Fixed-column fields read as a Fortran formatted READ reads them.
#include "client/fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::client {
namespace {

struct RealCase {
  const char* field;
  int decimals;
  std::optional<float> want;  // empty: the field does not read
};

TEST(Fields, RealsReadAsFortranReadsThem) {
  const RealCase cases[] = {
      {" 0.1234567E+01", 7, 1.234567f},
      {"-0.1234567E-02", 7, -0.001234567f},
      {"  0.9000", 4, 0.9f},
      {" -0.3400", 4, -0.34f},
      {"        ", 4, 0.0f},         // all blank
      {"", 7, 0.0f},                 // past the end of a short record
      {"            12", 7, 1.2e-6f},  // no point: scaled by 10^-d
      {"12345678", 4, 1234.5678f},
      {"  1.5+01", 4, 15.0f},        // exponent without letter
      {"  1.5D2 ", 4, 150.0f},
      {" 1 2 .5e1", 7, 125.0f},      // blanks inside are ignored
      {"  +.5   ", 4, 0.5f},
      {"********", 4, std::nullopt},  // a value that did not fit when written
      {"  1.0e  ", 4, std::nullopt},
      {"  1.0x  ", 4, std::nullopt},
      {"   -    ", 4, std::nullopt},
      {"  nan   ", 4, std::nullopt},
      {"  1.0E99", 4, std::nullopt},  // beyond a 4-byte float
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(std::string("field '") + c.field + "'");
    const std::optional<float> got = readReal(c.field, c.decimals);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_FLOAT_EQ(*got, *c.want);
    }
  }
}

TEST(Fields, IntegersReadAsFortranReadsThem) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"  515", 515}, {"   -3", -3}, {"  +7 ", 7}, {"     ", 0}, {"", 0},
      {" 1 2 ", 12}, {"  AVE", std::nullopt}, {"* ", std::nullopt}, {"  1.0", std::nullopt},
      {"  -  ", std::nullopt},
  };
  for (const auto& [field, want] : cases) {
    SCOPED_TRACE(std::string("field '") + field + "'");
    EXPECT_EQ(readInteger(field), want);
  }
}

TEST(Fields, FieldBeyondTheRecordIsBlank) {
  EXPECT_EQ(fieldAt("    3  515", 5, 5), "  515");
  EXPECT_EQ(fieldAt("    3  5", 5, 5), "  5");
  EXPECT_EQ(fieldAt("    3", 5, 5), "");
}

}  // namespace
}  // namespace corvane::client
