#pragma once
// The dense kernels of the supernodal LDL^T (ldlt.cpp), on columns held
// one after another at a fixed stride. Each is built for wider vector
// units too and picked when the program loads; whichever runs, every
// entry is formed by the same products and differences in the same
// order as the plain loop described, so the factor's bits do not depend
// on the processor.

// Four columns' sums, as the factorisation forms them: column c's entry q
// is start less the products x_k[q] a[c][k] over k < count (x_k = x + k
// stride), four columns after four, each four's products summed in pairs,
// ((x_0 a_0 + x_1 a_1) + (x_2 a_2 + x_3 a_3)), then the last count % 4 one
// at a time.
//
// The update of `columns` (1 to 4) columns c from start 0, each added to
// target[c][at[q]] for c <= q < len. `ahead` asks for x's rows ahead of
// the sums (the first pass over a panel that is out of the nearer caches).
void ldlt_add_update(int columns, const double* x, long stride, const double* const* a, int count,
                     int len, double* const* target, const int* at, bool ahead);

// The same sums from start y[c][q], left in y[c][q], for c <= q < len.
void ldlt_subtract_columns(int columns, double* const* y, const double* x, long stride,
                           const double* const* a, int count, int len);

// y[q] = ((y[q] - x_0[q] a[0]) - x_1[q] a[1]) - ... over the count columns,
// for q < len: each entry by one column after the other.
void ldlt_subtract_in_turn(double* y, const double* x, long stride, const double* a, int count,
                           int len);

// y[q] / divisor for q < len, in place.
void ldlt_divide(double* y, int len, double divisor);
