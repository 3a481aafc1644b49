/* A C fit against an averaged table: fit TABLE REACTION prints the number of
   points and the chi2 of the theory 1.5 times the data. */
#include <stdio.h>
#include <stdlib.h>

#include "client/corvane_client.h"

int main(int argc, char** argv) {
  static double x[1000], y[1000], q2[1000], data[1000], theory[1000];
  double chi2 = 0.0;
  int n = 0;
  if (argc != 3) return 2;
  chi2resv(0, 0, &n, NULL, x, y, q2, atoi(argv[2]), data, &chi2, argv[1]);
  for (int i = 0; i < n; ++i) theory[i] = 1.5 * data[i];
  chi2resv(0, 2, &n, theory, x, y, q2, 0, data, &chi2, argv[1]);
  printf("points %d chi2 %.6f\n", n, chi2);
  return 0;
}
