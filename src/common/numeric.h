#pragma once
// Numeric rules used across the file formats and the recognition steps:
// round(x) sends halves to the even neighbour, int(x) truncates toward zero,
// a // b rounds the quotient down.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pixmerel::num {

// Round half to even, as an integer. NaN gives 0; values beyond the range saturate.
long long round_half_even(double x);
// Round half to even, kept as a real (for coordinates that stay real).
double round_half_even_real(double x);
// Truncation toward zero, saturating; NaN gives 0.
long long trunc_to_int(double x);

// Division rounded down (Python's //); b must not be 0.
constexpr long long floor_div(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
// The matching remainder, with the sign of b (Python's %).
constexpr long long floor_mod(long long a, long long b) { return a - floor_div(a, b) * b; }
double floor_div_real(double a, double b);

template <typename T>
constexpr T clamp_value(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Median of the values (mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);
// Percentile q in [0, 100] with linear interpolation between closest ranks
// (numpy's default); 0 for none.
double percentile(std::vector<double> values, double q);
double mean(const std::vector<double>& values);

}  // namespace pixmerel::num
