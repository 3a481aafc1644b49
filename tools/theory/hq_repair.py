"""Finds and repairs the interpolation glitches of a remainder grid.

A node is an outlier when it misses the cubic prediction of its neighbours
along both lattice axes by more than a tolerance measured on the local size of
the table (values below 1e-3 of the table's largest are rounding noise and
never flagged). The outliers and their direct neighbours are replaced by
linear interpolation from the nearest good nodes along the axis on which the
flagged run is shorter; this repeats until no outlier remains."""
import numpy as np


def _cubic_miss(T, axis):
    A = np.moveaxis(T, axis, 0)
    miss = np.zeros_like(A)
    pred = (-A[:-4] + 4 * A[1:-3] + 4 * A[3:-1] - A[4:]) / 6
    miss[2:-2] = np.abs(A[2:-2] - pred)
    return np.moveaxis(miss, 0, axis)


def _local_scale(T):
    pad = np.pad(np.abs(T), 2, mode="edge")
    windows = np.lib.stride_tricks.sliding_window_view(pad, (5, 5))
    return np.maximum(np.median(windows, axis=(2, 3)), 1e-3 * np.abs(T).max())


def find_outliers(T, tolerance):
    limit = tolerance * _local_scale(T)
    return (_cubic_miss(T, 0) > limit) & (_cubic_miss(T, 1) > limit)


def _grow(mask):
    grown = mask.copy()
    grown[1:, :] |= mask[:-1, :]
    grown[:-1, :] |= mask[1:, :]
    grown[:, 1:] |= mask[:, :-1]
    grown[:, :-1] |= mask[:, 1:]
    return grown


def _run_length(line, k):
    lo = hi = k
    while lo > 0 and line[lo - 1]:
        lo -= 1
    while hi < len(line) - 1 and line[hi + 1]:
        hi += 1
    return hi - lo + 1


def _fill(line_values, line_mask, k):
    good = np.flatnonzero(~line_mask)
    return np.interp(k, good, line_values[good])


def repair(T, tolerance=1.0, rounds=8):
    """T[j, i]: xi node j, eta node i. Returns the repaired grid and the list of
    repaired nodes (j, i, old value, new value)."""
    original = T.copy()
    T = T.copy()
    mask = np.zeros(T.shape, bool)
    for _ in range(rounds):
        new = find_outliers(T, tolerance) & ~mask
        if not new.any():
            break
        mask = _grow(mask | new)
        T = original.copy()
        for j, i in zip(*np.nonzero(mask)):
            if _run_length(mask[:, i], j) <= _run_length(mask[j, :], i):
                T[j, i] = _fill(original[:, i], mask[:, i], j)
            else:
                T[j, i] = _fill(original[j, :], mask[j, :], i)
    repaired = [(int(j), int(i), original[j, i], T[j, i]) for j, i in zip(*np.nonzero(mask))]
    return T, repaired
