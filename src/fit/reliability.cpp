#include "fit/reliability.h"

#include <array>

#include "core/number_text.h"
#include "fit/background_model.h"
#include "fit/curve_lines.h"

namespace tessaly::TForm5 {

using namespace curve_lines;

// The display evaluation: the same curves as the model evaluation, computed
// from the FWHM the user typed. A width or an intensity below 0.0001
// (negative ones included) gives an empty curve, so a half-typed curve table
// draws flat lines instead of spikes.
void Reliab_Fact(App_State& s, Ui& ui) {
  Require_Model_Arrays(s);
  Require_Background(s);
  const Int nb_curves = s.Nb_Curves;
  const Real gaussian_factor = Two_Sqrt_Ln_2();
  constexpr Real Smallest = 0.0001L;

  enum class Plan { Keep, Empty, Evaluate };
  std::array<Plan, Max_Curves + 1> plan{};
  const Grid grid = Make_Grid(s);
  Curve_Set curves;
  Curve_Flags evaluate{};
  for (Int k = 1; k <= nb_curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    const Int code = s.Shape_Code[u];
    const Real f = s.Fwhm_Alpha1[u], i = s.Int_Alpha1[u];
    if (f < Smallest || i < Smallest) {
      plan[u] = Plan::Empty;
    } else if (Valid_Shape(code)) {
      // Squared working width straight from the FWHM.
      const Real w2 = Gaussian_Alpha1(code) ? f * f / gaussian_factor / gaussian_factor : f * f / 4;
      curves[u] = Prepare(code, s.Pos_Alpha1[u], i, w2, Curve_Eta(s, k), s.Lambda_Ratio, grid);
      evaluate[u] = true;
      plan[u] = Plan::Evaluate;
    } else {
      plan[u] = Plan::Keep;
    }
  }

  for (Int k = 1; k <= nb_curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    if (plan[u] == Plan::Empty)
      for (Int j = 1; j <= s.Nb_Points_Range; ++j) s.Curve_Profile[u][static_cast<std::size_t>(j)] = 0;
  }
  Curve_Sums sums;
  Real calc_sum = 0;
  Evaluate(curves, evaluate, s, sums, calc_sum);  // Calc_Range: the sum of the evaluated curves
  // A background set for another range follows the range: fitted again to
  // what the curves leave of the data. Then it stands below the curves.
  Follow_Range(s);
  Add_Background(s, calc_sum);

  s.Fit_Quality = Fit_Ratio(s, calc_sum) * 100;
  ui.Show_Fit_Quality(Fixed_Text(s.Fit_Quality, 7, 3, ui.Decimal_Separator()) + "%");
}

}  // namespace tessaly::TForm5
