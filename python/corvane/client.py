"""The averaged-table client: one reaction's block of an averaged table file
(output/tab.dat written with IOUT = 300, or f2.dat / fl.dat) and the chi2 of a
theory against it with the full covariance of the average."""
import os

import numpy as np

from corvane import _client
from corvane._client import ClientError


def _theory(theory):
    """A theory as the extension takes it: a one-dimensional contiguous float64
    array converted from any real array-like (any dtype or stride)."""
    values = np.asarray(theory)
    if values.dtype.kind not in "iuf":
        raise ClientError("The theory must hold real numbers; it has dtype %s" % values.dtype)
    if values.ndim != 1:
        raise ClientError("The theory must be a one-dimensional array; it has shape %s" % (values.shape,))
    return np.ascontiguousarray(values, dtype=np.float64)


def _readonly(array):
    array.flags.writeable = False
    return array


class AveragedTable:
    """The block of `reaction` in the table file `path`, loaded once.

    A file without the reaction gives a table of 0 points, whose chi2 is 0.
    `echo=True` prints the reading lines ("m n last-source" per block read).
    Arrays are float64 and read-only; per point in table order: x, y, q2,
    data, uncorrelated (relative error), correlated (relative errors, n x m).
    """

    def __init__(self, path, reaction, echo=False):
        self.path = os.fspath(path)
        self._table = _client.AveragedTable(self.path, int(reaction), echo)
        self.n, self.m, self.reaction = self._table.n, self._table.m, self._table.reaction
        self.x = _readonly(self._table.x)
        self.y = _readonly(self._table.y)
        self.q2 = _readonly(self._table.q2)
        self.data = _readonly(self._table.data)
        self.uncorrelated = _readonly(self._table.uncorrelated)
        self.correlated = _readonly(self._table.correlated)

    def __repr__(self):
        return "AveragedTable(%r, %d): %d points, %d sources" % (self.path, self.reaction, self.n, self.m)

    def chi2(self, theory):
        """chi2 of the theory (n values) through the m x m system."""
        return self._table.chi2(_theory(theory))

    def chi2_dense(self, theory):
        """The same chi2 by the dense (n + m)^2 procedure."""
        return self._table.chi2_dense(_theory(theory))

    def inverse_covariance(self, theory):
        """Inverse covariance W (n x n) for the theory."""
        return self._table.inverse_covariance(_theory(theory))


class Tables:
    """Named tables of the chi2res call (any number of file names)."""

    def __init__(self):
        self._tables = _client.Tables()

    def chi2res(self, mode, theory=(), reaction=0, file_name=""):
        """(n, x, y, q2, data, chi2) as the C entry fills them: mode 0 loads the
        block of `reaction` and returns the points, 1 returns them, 2 the chi2."""
        return self._tables.chi2res(int(mode), _theory(theory), int(reaction), os.fspath(file_name))


def chi2res(mode, theory=(), reaction=0, file_name=""):
    """chi2res with the module's named tables; returns (n, x, y, q2, data, chi2)."""
    return _client.chi2res(int(mode), _theory(theory), int(reaction), os.fspath(file_name))
