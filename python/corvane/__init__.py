"""Corvane for Python: the averaged-table client (AveragedTable, chi2res), the
result files of a run as numpy arrays (read_run and the read_* readers), and
the program itself (run, and the `corvane` command)."""
try:
    from importlib.metadata import PackageNotFoundError, version as _version
    __version__ = _version("corvane")
except PackageNotFoundError:  # imported from a source tree without installation
    __version__ = "0+unknown"

from corvane._program import RunError, executable, run
from corvane._records import FormatError
from corvane.client import AveragedTable, ClientError, Tables, chi2res
from corvane.results import (Block, Matrix, PointTable, Printout, ReactionPoints, Run, TableFile, dataframe,
                             read_chi2map, read_covar, read_eigenvalues, read_eigenvectors, read_f2fl,
                             read_f2flcor, read_points, read_printout, read_q2_index, read_reaction_points,
                             read_run, read_table, read_var, read_xf3cor, read_xsec)

__all__ = [
    "__version__", "AveragedTable", "ClientError", "Tables", "chi2res",
    "run", "RunError", "executable", "FormatError",
    "Block", "Matrix", "PointTable", "Printout", "ReactionPoints", "Run", "TableFile", "dataframe",
    "read_chi2map", "read_covar", "read_eigenvalues", "read_eigenvectors", "read_f2fl", "read_f2flcor",
    "read_points", "read_printout", "read_q2_index", "read_reaction_points", "read_run", "read_table",
    "read_var", "read_xf3cor", "read_xsec",
]
