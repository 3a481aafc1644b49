"""numpy doing the client's m x m chi2 method on the table and theory that
bench_client_chi2 kept, timed beside the client's own call through the
corvane package, in one process:

    python bench/client_chi2_numpy.py TABLE THEORY [REPEATS]

The numpy method starts from what the client starts from (the block's 4-byte
values widened to float64, and the theory): sigma = e*d, G = s*(t/sigma),
pulls r = (t - d)/sigma, A = I + G^T G by a matrix product (numpy hands
G.T @ G to BLAS syrk), b = G^T r, Cholesky of A, z = L^-1 b, chi2 = r.r - z.z.
Run it with OPENBLAS_NUM_THREADS=1 (bench/client_chi2.sh does): one BLAS
thread, as the client uses one.
"""
import sys
import time

import numpy as np

import corvane


def interleaved_ms(calls, repeats):
    """Median and fastest milliseconds of each call, the calls taking turns so
    that a change of the machine's load falls on all of them alike."""
    seconds = [[] for _ in calls]
    for _ in range(repeats):
        for call, times in zip(calls, seconds):
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
    return [(1e3 * float(np.median(t)), 1e3 * min(t)) for t in seconds]


def main():
    table_file, theory_file = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 201
    table = corvane.AveragedTable(table_file, 615)
    theory = np.loadtxt(theory_file)
    d, e, s = table.data, table.uncorrelated, table.correlated
    m = table.m

    def numpy_chi2():
        t = theory.astype(np.float32).astype(np.float64)  # the client takes 4-byte floats
        sigma = np.abs(e * d)
        g = s * (t / sigma)[:, None]
        r = (t - d) / sigma
        a = g.T @ g
        a[np.diag_indices(m)] += 1.0
        b = g.T @ r
        lower = np.linalg.cholesky(a)
        z = np.linalg.solve(lower, b)
        return float(r @ r - z @ z)

    client = table.chi2(theory)
    numpy_value = numpy_chi2()
    (numpy_ms, numpy_fastest), (client_ms, client_fastest) = interleaved_ms(
        [numpy_chi2, lambda: table.chi2(theory)], repeats)
    print("n = %d, m = %d, numpy %s; median (fastest) of %d, taking turns" % (table.n, m, np.__version__, repeats))
    print("numpy, same method:         %8.3f (%.3f) ms   chi2 = %.17g" % (numpy_ms, numpy_fastest, numpy_value))
    print("client through the package: %8.3f (%.3f) ms   chi2 = %.17g" % (client_ms, client_fastest, client))
    print("relative difference of the chi2 values: %.2e" % (abs(client - numpy_value) / abs(numpy_value)))
    print("ratio client / numpy: %.2f (fastest %.2f)" % (client_ms / numpy_ms, client_fastest / numpy_fastest))


if __name__ == "__main__":
    main()
