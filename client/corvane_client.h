/* The averaged-table client's C entry, callable from C, C++ and (through the
   ISO_C_BINDING module in corvane_client.f90) from Fortran. */
#ifndef CORVANE_CLIENT_H
#define CORVANE_CLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* mode 0: load the block of `reaction` from the table file `file_name` (a
           NUL-terminated name that identifies the table in later calls) and
           return its points;
   mode 1: return the points of the table loaded under `file_name`;
   mode 2: return in *chi2 the chi2 of `theory` (n values) against that table.
   Modes 0 and 1 set *n and write n values into x, y, q2 and data, which must
   hold them (chi2resn below learns n first and checks the sizes); mode 2
   leaves n, x, y, q2 and data alone, and modes 0 and 1 do not read theory
   (either may then be NULL). *chi2 is set to 0 on every call except
   by a successful mode 2.
   Every load prints its reading lines on standard output ("m n last-source"
   per block read, then "m bla"). On any failure the message lines go to
   standard output and the process exits with status 1. */
void chi2res(int mode, int* n, const double* theory, double* x, double* y, double* q2,
             int reaction, double* data, double* chi2, const char* file_name);

/* chi2res with a verbosity first: 0 prints nothing but failure messages,
   1 (or more) prints the reading lines as chi2res does. Both entries share
   the same tables. */
void chi2resv(int verbosity, int mode, int* n, const double* theory, double* x, double* y,
              double* q2, int reaction, double* data, double* chi2, const char* file_name);

/* chi2resv with the capacity of the caller's arrays after n: the number of
   values that x, y, q2 and data hold (modes 0 and 1) or that theory holds
   (mode 2). A table of more points than that stops the caller with a
   message, before any array is written or read. In modes 0 and 1 a
   negative capacity only sets *n (a size query: x, y, q2 and data are not
   touched and may be NULL), so that the caller can allocate n values and
   fetch the points with mode 1. */
void chi2resn(int verbosity, int mode, int* n, int capacity, const double* theory, double* x,
              double* y, double* q2, int reaction, double* data, double* chi2, const char* file_name);

#ifdef __cplusplus
}
#endif

#endif
