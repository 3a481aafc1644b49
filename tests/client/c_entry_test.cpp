// The C entry stops the calling program with status 1 and a message, never a
// crash, when an argument the mode needs is a null pointer.
#include <gtest/gtest.h>

#include "client/corvane_client.h"
#include "client_files.hpp"

namespace {

TEST(CEntryDeathTest, NullArgumentStopsWithStatusOne) {
  const std::string name = corvane::client::testing::fixture("one_point.dat");
  int n = 0;
  double x[1], y[1], q2[1], data[1], chi2 = 0;
  const double theory[1] = {2.0};
  EXPECT_EXIT(chi2res(2, &n, nullptr, x, y, q2, 615, data, &chi2, name.c_str()), testing::ExitedWithCode(1), "")
      << "theory";
  EXPECT_EXIT(chi2res(0, &n, theory, nullptr, y, q2, 615, data, &chi2, name.c_str()), testing::ExitedWithCode(1),
              "")
      << "x";
  EXPECT_EXIT(chi2res(0, &n, theory, x, y, q2, 615, data, nullptr, name.c_str()), testing::ExitedWithCode(1), "")
      << "chi2";
  EXPECT_EXIT(chi2res(0, &n, theory, x, y, q2, 615, data, &chi2, nullptr), testing::ExitedWithCode(1), "")
      << "file name";
}

}  // namespace
