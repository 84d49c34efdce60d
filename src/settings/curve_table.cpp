#include "settings/curve_table.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"

namespace tessaly::Curve_Table {
namespace {

// Position and FWHM are shown to the thousandth of a degree, the intensity
// to a tenth of a count.
std::string Angle_Text(Real v, std::string_view separator) { return Fixed_Text(v, 6, 3, separator); }
std::string Intensity_Text(Real v, std::string_view separator) { return Fixed_Text(v, 8, 1, separator); }

// The count processing shows a value only above this bound: zero, negative
// and vanishing values mean "not given yet".
constexpr Real Given_Value_Bound = 1e-10L;

std::string Given_Or_No_Data(Real v, std::string text) {
  return v > Given_Value_Bound ? text : std::string(No_Data);
}

template <class F>
void For_Each_Curve_Array(App_State& s, F&& f) {
  for (Real_Array* a : {&s.Pos_Alpha1, &s.Int_Alpha1, &s.Fwhm_Alpha1, &s.Pos_Alpha2,
                        &s.Int_Alpha2, &s.Fwhm_Alpha2})
    f(*a);
  f(s.Shape_Code);
  f(s.Curve_Status);
}

// The eta array of a state that has none of its own yet (a state sized
// before it existed) follows the other per-curve arrays, new elements at
// the default.
void Size_Eta(App_State& s, std::size_t n) {
  if (s.Eta.size() < n) s.Eta.resize(n, Shapes::Default_Eta);
}

// Rank of a status in the table order: Variable, Fixed Pos., Fixed.
int Order_Rank(Int status) {
  if (status == Status_Fixed_Pos) return 1;
  if (status == Status_Fixed) return 2;
  return 0;
}

// Row i (i >= 1) takes the element of row from[i]; element 0 stays. The
// elements are moved, not copied: a row of Curve_Profile holds a whole
// fitted range.
template <class A>
void Permute(A& a, const std::vector<std::size_t>& from) {
  std::vector<typename A::value_type> old(from.size());
  for (std::size_t i = 1; i < from.size(); ++i) old[i] = std::move(a[i]);
  for (std::size_t i = 1; i < from.size(); ++i) a[i] = std::move(old[from[i]]);
}

}  // namespace

std::optional<Real> Read_Typed_Real(std::string_view text, std::string_view separator) {
  std::string t(Trim(text));
  // A fraction written without its leading zero (".5", "-.5") is a number.
  const std::size_t sign = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (!separator.empty() && t.compare(sign, separator.size(), separator) == 0) t.insert(sign, "0");
  const Number_Read n = Read_Number(t, 0, separator);
  if (n.empty || n.end != t.size() || !std::isfinite(n.value)) return std::nullopt;
  return n.value;
}

std::optional<long long> Read_Typed_Integer(std::string_view text) {
  const std::string_view t = Trim(text);
  const Integer_Read n = Read_Integer(t);
  if (n.empty || n.end != t.size()) return std::nullopt;
  return n.value;
}

void Derive_Position(App_State& s, Int i) {
  try {
    s.Pos_Alpha2[i] = Alpha2_Position(s.Pos_Alpha1[i], s.Lambda_Ratio);
  } catch (const Float_Error& e) {
    throw Float_Error("Contribution #" + std::to_string(i) + ": " + e.what());
  }
}

void Derive_Intensity(App_State& s, Int i) { s.Int_Alpha2[i] = s.Int_Alpha1[i] / 2; }

void Derive_Fwhm(App_State& s, Int i) { s.Fwhm_Alpha2[i] = s.Fwhm_Alpha1[i]; }

Int Shape_Code_Of(Int alpha1_choice, Int alpha2_choice) {
  if (alpha1_choice == Shape_PV || alpha2_choice == Shape_PV) return Shapes::Pseudo_Voigt_Doublet;
  if (alpha1_choice == Shape_L) return alpha2_choice == Shape_L ? 1 : 2;
  return alpha2_choice == Shape_L ? 3 : 4;
}

Int Single_Line_Code_Of(Int alpha1_choice) {
  if (alpha1_choice == Shape_PV) return Shapes::Pseudo_Voigt_Alone;
  return alpha1_choice == Shape_L ? 5 : 6;
}

bool Edit_Eta(App_State& s, Int r, std::string_view typed, std::string_view separator) {
  const std::optional<Real> v = Read_Typed_Real(typed, separator);
  if (!v || !Shapes::Eta_In_Range(*v)) return false;
  Size_Eta(s, static_cast<std::size_t>(r) + 1);
  s.Eta[static_cast<std::size_t>(r)] = *v;
  return true;
}

std::string Eta_Text(const App_State& s, Int r, std::string_view separator) {
  const auto u = static_cast<std::size_t>(r);
  return Fixed_Text(u < s.Eta.size() ? s.Eta[u] : Shapes::Default_Eta, 4, 3, separator);
}

Shape_Choices Choices_Of(Int shape_code) {
  switch (shape_code) {
    case 1: return {Shape_L, Shape_L};
    case 2: return {Shape_L, Shape_G};
    case 3: return {Shape_G, Shape_L};
    case 4: return {Shape_G, Shape_G};
    case 5: return {Shape_L, std::nullopt};
    case 6: return {Shape_G, std::nullopt};
    case Shapes::Pseudo_Voigt_Doublet: return {Shape_PV, Shape_PV};
    case Shapes::Pseudo_Voigt_Alone: return {Shape_PV, std::nullopt};
    default: return {};
  }
}

Row_View Numeric_Row(const App_State& s, Int i, std::string_view separator) {
  return {Angle_Text(s.Pos_Alpha1[i], separator), Intensity_Text(s.Int_Alpha1[i], separator),
          Angle_Text(s.Fwhm_Alpha1[i], separator), Choices_Of(s.Shape_Code[i]), s.Curve_Status[i]};
}

void Set_Count(App_State& s, Int count) {
  s.Nb_Curves = count;
  const std::size_t n = static_cast<std::size_t>(count) + 1;
  For_Each_Curve_Array(s, [n](auto& a) {
    if (a.size() < n) a.resize(n, 0);
  });
  Size_Eta(s, n);
  if (s.Curve_Profile.size() < n) s.Curve_Profile.resize(n);
  for (Int k = 1; k <= count; ++k)
    s.Curve_Profile[k].resize(static_cast<std::size_t>(s.Nb_Points_Range) + 1, 0);
  // A grown table can hold a new Variable row after a Fixed one, and a
  // shrunk one can leave a Fixed curve counted although it is gone; the
  // refinements take curves 1..Nb_Refined_Curves as the refined ones, so
  // both are put right here.
  Reorder_By_Status(s);
}

Counted_Row Count_Row(App_State& s, Int i, std::string_view separator) {
  Counted_Row out;
  try {
    Derive_Position(s, i);
  } catch (const Float_Error& e) {
    out.error = e.what();
  }
  Derive_Intensity(s, i);
  Derive_Fwhm(s, i);
  if (s.Shape_Code[i] == 0) s.Shape_Code[i] = 4;
  out.view = Numeric_Row(s, i, separator);
  out.view.position = Given_Or_No_Data(s.Pos_Alpha1[i], out.view.position);
  out.view.intensity = Given_Or_No_Data(s.Int_Alpha1[i], out.view.intensity);
  out.view.fwhm = Given_Or_No_Data(s.Fwhm_Alpha1[i], out.view.fwhm);
  return out;
}

Edit_Outcome Edit_Value(App_State& s, Column column, Int r, std::string_view typed,
                        std::string_view separator) {
  Real_Array& value = column == Column::Position    ? s.Pos_Alpha1
                      : column == Column::Intensity ? s.Int_Alpha1
                                                    : s.Fwhm_Alpha1;
  Edit_Outcome out;
  const std::optional<Real> v = Read_Typed_Real(typed, separator);
  value[r] = v.value_or(0);
  if (!v) {
    out.text = No_Data;
  } else {
    switch (column) {
      case Column::Position:
        Derive_Position(s, r);
        out.text = Angle_Text(value[r], separator);
        break;
      case Column::Intensity:
        Derive_Intensity(s, r);
        out.text = Intensity_Text(value[r], separator);
        break;
      case Column::Fwhm:
        Derive_Fwhm(s, r);
        out.text = Angle_Text(value[r], separator);
        break;
    }
  }
  if (s.Plot_Ready) {
    s.Hide_Calculated = false;
    const Real others[] = {column == Column::Position ? s.Int_Alpha1[r] : s.Pos_Alpha1[r],
                           column == Column::Fwhm ? s.Int_Alpha1[r] : s.Fwhm_Alpha1[r]};
    out.refresh = others[0] != 0 && others[1] != 0;
  }
  return out;
}

bool Choose_Shape(App_State& s, Int r, bool alpha1_selector, Int alpha1_choice,
                  Int alpha2_choice) {
  s.Shape_Code[r] = alpha1_selector && s.Alpha1_Only ? Single_Line_Code_Of(alpha1_choice)
                                                     : Shape_Code_Of(alpha1_choice, alpha2_choice);
  return s.Pos_Alpha1[r] != 0 && s.Fwhm_Alpha1[r] != 0 && s.Int_Alpha1[r] != 0;
}

void Reorder_By_Status(App_State& s) {
  // from[i] is the row whose curve ends up in row i.
  std::vector<std::size_t> from(static_cast<std::size_t>(s.Nb_Curves) + 1);
  std::iota(from.begin(), from.end(), std::size_t{0});
  std::stable_sort(from.begin() + 1, from.end(), [&](std::size_t a, std::size_t b) {
    return Order_Rank(s.Curve_Status[a]) < Order_Rank(s.Curve_Status[b]);
  });
  For_Each_Curve_Array(s, [&](auto& a) { Permute(a, from); });
  // Eta travels with its curve (a state sized before it existed has none).
  if (s.Eta.size() >= from.size()) Permute(s.Eta, from);
  // The computed profile of a curve moves with it, so that column k of a fit
  // file written before the next recomputation still belongs to curve k.
  if (s.Curve_Profile.size() >= from.size()) Permute(s.Curve_Profile, from);
  Count_Statuses(s);
}

void Count_Statuses(App_State& s) {
  s.Nb_Fixed_Curves = 0;
  s.Nb_Fixed_Pos_Curves = 0;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    if (s.Curve_Status[k] == Status_Fixed) ++s.Nb_Fixed_Curves;
    if (s.Curve_Status[k] == Status_Fixed_Pos) ++s.Nb_Fixed_Pos_Curves;
  }
  s.Nb_Refined_Curves = s.Nb_Curves - s.Nb_Fixed_Curves;
  s.Nb_Variable_Curves = s.Nb_Refined_Curves - s.Nb_Fixed_Pos_Curves;
}

void Change_Status(App_State& s, Int r, Int status) {
  s.Curve_Status[r] = status;
  Reorder_By_Status(s);
}

void Cut_Curve_Arrays(App_State& s, bool alpha2_too) {
  const std::size_t n = static_cast<std::size_t>(s.Nb_Curves) + 1;
  for (Real_Array* a : {&s.Pos_Alpha1, &s.Int_Alpha1, &s.Fwhm_Alpha1}) a->resize(n);
  if (alpha2_too)
    for (Real_Array* a : {&s.Pos_Alpha2, &s.Int_Alpha2, &s.Fwhm_Alpha2}) a->resize(n);
  s.Shape_Code.resize(n);
  s.Curve_Status.resize(n);
  s.Eta.resize(n, Shapes::Default_Eta);
}

bool Remove_Row(App_State& s, Int r) {
  if (s.Nb_Curves <= 1 || r < 1 || r > s.Nb_Curves) return false;
  for (Int i = r; i < s.Nb_Curves; ++i) {
    for (Real_Array* a : {&s.Pos_Alpha1, &s.Int_Alpha1, &s.Fwhm_Alpha1}) (*a)[i] = (*a)[i + 1];
    if (!s.Alpha1_Only)
      for (Real_Array* a : {&s.Pos_Alpha2, &s.Int_Alpha2, &s.Fwhm_Alpha2}) (*a)[i] = (*a)[i + 1];
    s.Shape_Code[i] = s.Shape_Code[i + 1];
    s.Curve_Status[i] = s.Curve_Status[i + 1];
    if (static_cast<std::size_t>(i + 1) < s.Eta.size()) s.Eta[i] = s.Eta[i + 1];
  }
  --s.Nb_Curves;
  return true;
}

}  // namespace tessaly::Curve_Table
