#pragma once
// A textbook Levenberg-Marquardt fit of the program's curves, in double
// precision, as a general fitting program does it: the stand-in peer that
// the speed benchmark times against and whose minimum the tests compare.
//
// The model is the program's: per curve a K-alpha1 line of height h and
// FWHM F at c, Gaussian h exp(-4 ln2 (x - c)^2 / F^2) or Lorentzian
// h / (1 + 4 (x - c)^2 / F^2), and for the doublet codes 1..4 a K-alpha2
// line of height h/2 and the same FWHM where Bragg's law puts the second
// wavelength (shape codes as the curve table: 1 L/L, 2 L/G, 3 G/L, 4 G/G,
// 5 L alone, 6 G alone). The parameters are (c, h, F) of each curve.
//
// The method is Marquardt's (1963), as Numerical Recipes and the general
// programs give it: analytic derivatives of every line at every point,
// alpha = J^T J and beta = J^T r summed over all points (lower triangle,
// mirrored), the damped system (alpha + lambda diag(alpha)) delta = beta
// solved by Gauss-Jordan elimination with partial pivoting, lambda from
// 1e-3, divided by 10 after a step that lowers the sum of squares (the
// derivatives are then taken anew) and multiplied by 10 otherwise. It stops,
// as fityk does with its defaults, when the sum has fallen by less than
// 1e-4 of itself on two accepted steps in a row (another relative fall may
// be given), when lambda passes 1e15, or after 1000 evaluations of the sum. Nothing is tuned to this model: no
// cut-off of line tails, no reuse between the lines of a doublet.
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace tessaly::testing {

struct Peer_Problem {
  std::vector<double> x, y;   // the fitted points and their observed values
  double lambda_ratio = 0;    // K-alpha2 / K-alpha1 wavelength
  std::vector<int> codes;     // shape code of each curve
};

struct Peer_Fit {
  std::vector<double> parameters;  // c, h, F of each curve
  double sum_of_squares = 0;
  int accepted_steps = 0;
  int evaluations = 0;  // sums of squares computed (the start's included)
  bool converged = false;  // ended by the small changes, not by lambda or the limit
};

namespace peer {

constexpr double Pi = 3.14159265358979323846;
constexpr double Ln2 = 0.69314718055994530942;

inline bool Gaussian_First(int code) { return code == 3 || code == 4 || code == 6; }
inline bool Gaussian_Second(int code) { return code == 2 || code == 4; }
inline bool Has_Second(int code) { return code >= 1 && code <= 4; }

// The K-alpha2 position of a K-alpha1 line at c (degrees 2-theta) and its
// slope dc2/dc.
inline double Second_Position(double c, double ratio) {
  return 2 * std::asin(ratio * std::sin(c * Pi / 360)) * 180 / Pi;
}
inline double Second_Slope(double c, double ratio) {
  const double t = c * Pi / 360, rs = ratio * std::sin(t);
  return ratio * std::cos(t) / std::sqrt(1 - rs * rs);
}

// One line's value at x and its derivatives by c, h and F.
struct Line_Slopes {
  double value, by_c, by_h, by_f;
};
inline Line_Slopes Line(bool gaussian, double x, double c, double h, double f) {
  const double d = x - c, u = 4 * d * d / (f * f);
  Line_Slopes s;
  const double shape = gaussian ? std::exp(-Ln2 * u) : 1 / (1 + u);
  s.value = h * shape;
  s.by_h = shape;
  // d u / d c = -8 d / F^2, d u / d F = -2 u / F; the shape falls with u at
  // the rate ln2 (Gaussian) or 1 / (1 + u) (Lorentzian) of itself.
  const double fall = gaussian ? Ln2 * s.value : s.value * shape;
  s.by_c = fall * 8 * d / (f * f);
  s.by_f = fall * 2 * u / f;
  return s;
}

// The K-alpha2 position and its slope of every curve at the parameters a,
// computed once per evaluation, as a fitting program computes a function's
// derived parameters before it walks the points.
struct Second_Lines {
  std::vector<double> position, slope;
};
inline Second_Lines Second_Lines_Of(const Peer_Problem& p, const std::vector<double>& a) {
  Second_Lines s;
  for (std::size_t k = 0; k < p.codes.size(); ++k) {
    const bool has = Has_Second(p.codes[k]);
    s.position.push_back(has ? Second_Position(a[3 * k], p.lambda_ratio) : 0.0);
    s.slope.push_back(has ? Second_Slope(a[3 * k], p.lambda_ratio) : 0.0);
  }
  return s;
}

// The model at point x and, when `row` is given, its derivatives by every
// parameter into row[0..3 m - 1].
inline double Model_At(const Peer_Problem& p, const std::vector<double>& a, const Second_Lines& second_lines,
                       double x, double* row) {
  double sum = 0;
  for (std::size_t k = 0; k < p.codes.size(); ++k) {
    const int code = p.codes[k];
    const double c = a[3 * k], h = a[3 * k + 1], f = a[3 * k + 2];
    const Line_Slopes first = Line(Gaussian_First(code), x, c, h, f);
    sum += first.value;
    double by_c = first.by_c, by_h = first.by_h, by_f = first.by_f;
    if (Has_Second(code)) {
      const Line_Slopes second = Line(Gaussian_Second(code), x, second_lines.position[k], h / 2, f);
      sum += second.value;
      by_c += second.by_c * second_lines.slope[k];
      by_h += second.by_h / 2;
      by_f += second.by_f;
    }
    if (row) {
      row[3 * k] = by_c;
      row[3 * k + 1] = by_h;
      row[3 * k + 2] = by_f;
    }
  }
  return sum;
}

inline double Sum_Of_Squares(const Peer_Problem& p, const std::vector<double>& a) {
  const Second_Lines second = Second_Lines_Of(p, a);
  double s = 0;
  for (std::size_t j = 0; j < p.x.size(); ++j) {
    const double r = p.y[j] - Model_At(p, a, second, p.x[j], nullptr);
    s += r * r;
  }
  return s;
}

// alpha (n x n, row-major) and beta at a; returns the sum of squares there.
inline double Normal_Equations(const Peer_Problem& p, const std::vector<double>& a, std::vector<double>& alpha,
                               std::vector<double>& beta, std::vector<double>& row) {
  const std::size_t n = a.size();
  const Second_Lines second = Second_Lines_Of(p, a);
  alpha.assign(n * n, 0.0);
  beta.assign(n, 0.0);
  double s = 0;
  for (std::size_t j = 0; j < p.x.size(); ++j) {
    const double r = p.y[j] - Model_At(p, a, second, p.x[j], row.data());
    s += r * r;
    for (std::size_t i = 0; i < n; ++i) {
      beta[i] += r * row[i];
      for (std::size_t k = 0; k <= i; ++k) alpha[i * n + k] += row[i] * row[k];
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = i + 1; k < n; ++k) alpha[i * n + k] = alpha[k * n + i];
  return s;
}

// Solves m x = b in place (b becomes x) by Gauss-Jordan elimination with
// partial pivoting; false when a pivot is 0.
inline bool Gauss_Jordan(std::vector<double>& m, std::vector<double>& b) {
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t piv = k;
    for (std::size_t r = k + 1; r < n; ++r)
      if (std::fabs(m[r * n + k]) > std::fabs(m[piv * n + k])) piv = r;
    if (m[piv * n + k] == 0) return false;
    if (piv != k) {
      for (std::size_t c = 0; c < n; ++c) std::swap(m[k * n + c], m[piv * n + c]);
      std::swap(b[k], b[piv]);
    }
    const double inv = 1 / m[k * n + k];
    for (std::size_t c = k; c < n; ++c) m[k * n + c] *= inv;
    b[k] *= inv;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == k) continue;
      const double f = m[r * n + k];
      if (f == 0) continue;
      for (std::size_t c = k; c < n; ++c) m[r * n + c] -= f * m[k * n + c];
      b[r] -= f * b[k];
    }
  }
  return true;
}

}  // namespace peer

// fityk's default stop: a relative fall of the sum below 1e-4 on two steps
// in a row.
inline constexpr double Usual_Stop = 1e-4;

// `stop` replaces the relative fall that ends the fit (Usual_Stop unless
// given).
inline Peer_Fit Textbook_Fit(const Peer_Problem& p, std::vector<double> a, double stop = Usual_Stop) {
  constexpr double Lambda_Start = 1e-3, Lambda_Factor = 10, Max_Lambda = 1e15;
  constexpr int Max_Evaluations = 1000;
  const std::size_t n = a.size();
  std::vector<double> alpha, beta, row(n), damped(n * n), delta(n), trial(n);
  Peer_Fit fit;
  double lambda = Lambda_Start;
  double sum = peer::Normal_Equations(p, a, alpha, beta, row);
  fit.evaluations = 1;
  int small_changes = 0;
  while (fit.evaluations < Max_Evaluations) {
    damped = alpha;
    for (std::size_t i = 0; i < n; ++i) damped[i * n + i] *= 1 + lambda;
    delta = beta;
    const bool solved = peer::Gauss_Jordan(damped, delta);
    double trial_sum = HUGE_VAL;
    if (solved) {
      for (std::size_t i = 0; i < n; ++i) trial[i] = a[i] + delta[i];
      trial_sum = peer::Sum_Of_Squares(p, trial);
      ++fit.evaluations;
    }
    if (trial_sum < sum) {
      const double change = (sum - trial_sum) / sum;
      a = trial;
      sum = trial_sum;
      ++fit.accepted_steps;
      if (change < stop || sum == 0) {
        if (++small_changes >= 2 || sum == 0) {
          fit.converged = true;
          break;
        }
      } else {
        small_changes = 0;
      }
      peer::Normal_Equations(p, a, alpha, beta, row);
      lambda /= Lambda_Factor;
    } else {
      if (lambda > Max_Lambda) break;
      lambda *= Lambda_Factor;
    }
  }
  fit.parameters = std::move(a);
  fit.sum_of_squares = sum;
  return fit;
}

}  // namespace tessaly::testing
