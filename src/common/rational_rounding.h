#pragma once
// round(a / b) on the exact quotient of two integers, halves to the even
// neighbour, so template geometry never depends on floating-point error.
#include "common/numeric.h"

namespace pixmerel::num {

// b must not be 0.
constexpr long long div_round_half_even(long long a, long long b) {
  if (b < 0) {
    a = -a;
    b = -b;
  }
  const long long q = floor_div(a, b);
  const long long r2 = 2 * (a - q * b);  // twice the remainder, in [0, 2b)
  if (r2 > b) return q + 1;
  if (r2 < b) return q;
  return (q % 2 == 0) ? q : q + 1;
}

}  // namespace pixmerel::num
