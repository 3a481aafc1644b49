// A C++ fit against an averaged table: fit TABLE REACTION prints the number
// of points and the chi2 of the theory 1.5 times the data.
#include <cstdio>
#include <string>
#include <vector>

#include "client/client.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const corvane::client::AveragedTable table(argv[1], std::stoi(argv[2]));
  std::vector<double> theory = table.data();
  for (double& t : theory) t *= 1.5;
  std::printf("points %d chi2 %.6f\n", table.points(), table.chi2(theory));
  return 0;
}
