#pragma once
// The table of elementary curves without its window: what each edit of the
// table does to the per-curve arrays, and the texts and choices a row shows.
// The "Calculation settings" window is a thin layer over these routines.
//
// Rows are curves 1..Nb_Curves. The refinements rely on the table order
// Variable, Fixed Pos., Fixed and on the four status counts; every routine
// here that changes the statuses or the number of curves re-establishes both.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace tessaly::Curve_Table {

// Text of a field that holds no value.
inline constexpr std::string_view No_Data = "No data";

// Radio indexes of a shape selector: Gaussian, Lorentzian, pseudo-Voigt.
inline constexpr Int Shape_G = 0;
inline constexpr Int Shape_L = 1;
inline constexpr Int Shape_PV = 2;

// The three typed columns of a row.
enum class Column { Position, Intensity, Fwhm };

// A number typed by the user: the whole text, blanks around it allowed, must
// be one decimal number written with `separator` (".5" and "-,5" included).
// nullopt for anything else, and for a number beyond the range of reals.
std::optional<Real> Read_Typed_Real(std::string_view text, std::string_view separator);
// The same for a whole number (sign and digits); far-out values saturate.
std::optional<long long> Read_Typed_Integer(std::string_view text);

// The derivation of the K-alpha2 values of curve i from its K-alpha1 values.
// Position: Bragg's law for the second wavelength. Throws Float_Error naming
// the curve when no K-alpha2 line exists (above about 171.93 degrees with
// copper); the K-alpha2 position then keeps its former value.
void Derive_Position(App_State& s, Int i);
// Intensity: half of the K-alpha1 intensity. FWHM: the same as K-alpha1.
void Derive_Intensity(App_State& s, Int i);
void Derive_Fwhm(App_State& s, Int i);

// Shape code of a row from its two selectors (index Shape_G, Shape_L or
// Shape_PV): 1 L/L, 2 L/G, 3 G/L, 4 G/G; with a K-alpha1 line alone, 5 L
// and 6 G. A pseudo-Voigt choice on either selector makes the curve
// pseudo-Voigt, 7 (one eta for both lines of a reflection), or 8 alone.
Int Shape_Code_Of(Int alpha1_choice, Int alpha2_choice);
Int Single_Line_Code_Of(Int alpha1_choice);

// The Lorentzian fraction of curve r as typed: a number from 0 to 1
// (written with `separator`) is stored and true returned; anything else
// leaves Eta[r] as it was and gives false.
bool Edit_Eta(App_State& s, Int r, std::string_view typed, std::string_view separator);
// Eta of curve r as the table shows it, 0.000 to 1.000 (precision 4, 3 decimals).
std::string Eta_Text(const App_State& s, Int r, std::string_view separator);

// What the two shape selectors of a row show for a shape code; nullopt
// leaves a selector as it is (the K-alpha2 selector of codes 5 and 6, both
// selectors of a code outside 1..6).
struct Shape_Choices {
  std::optional<Int> alpha1, alpha2;
};
Shape_Choices Choices_Of(Int shape_code);

// Everything a row shows.
struct Row_View {
  std::string position, intensity, fwhm;
  Shape_Choices shapes;
  Int status = Status_Variable;
};

// A row as the status change and the removal refill it: the three K-alpha1
// values always as numbers (0 shows as 0.000 and 0.0).
Row_View Numeric_Row(const App_State& s, Int i, std::string_view separator);

// ---- Count processing -------------------------------------------------------

// Sets Nb_Curves to `count` (1..6) and gives every per-curve array and the
// outer array of Curve_Profile room for it (new elements zero, new etas
// Shapes::Default_Eta), and each
// curve row of Curve_Profile Nb_Points_Range + 1 elements. Then restores
// the order Variable, Fixed Pos., Fixed and the four counts over the new set
// of curves: rows that come back after a shrink keep their statuses, new
// rows are Variable, hidden rows no longer count.
void Set_Count(App_State& s, Int count);

// One row of the count processing: derives the K-alpha2 values, turns an
// unset shape code into 4, and gives what the row shows (values of 1e-10 or
// less as "No data"). A position without a K-alpha2 line leaves that one
// K-alpha2 position unchanged and comes back in `error`; the rest of the
// row is done.
struct Counted_Row {
  Row_View view;
  std::optional<std::string> error;
};
Counted_Row Count_Row(App_State& s, Int i, std::string_view separator);

// ---- Value edits -------------------------------------------------------------

// Stores a typed K-alpha1 value of curve r. Text that is not a number stores
// 0 and shows "No data" (the K-alpha2 value of that column is kept);
// otherwise the column's K-alpha2 value is derived and the field shows the
// stored value (position and FWHM 6/3, intensity 8/1). On a drawn pattern
// the calculated pattern is no longer hidden, and `refresh` asks for the fit
// quality and the redraw when the row's two other values are non-zero.
// A position without a K-alpha2 line throws (see Derive_Position) after the
// value has been stored.
struct Edit_Outcome {
  std::string text;
  bool refresh = false;
};
Edit_Outcome Edit_Value(App_State& s, Column column, Int r, std::string_view typed,
                        std::string_view separator);

// ---- Shapes ----------------------------------------------------------------

// Recodes curve r after a click on one of its shape selectors, given what
// both selectors show. With a K-alpha1 line alone, the K-alpha1 selector
// alone decides. True when the row is complete (position, intensity and
// FWHM non-zero), so the fit quality and the plot must follow.
bool Choose_Shape(App_State& s, Int r, bool alpha1_selector, Int alpha1_choice,
                  Int alpha2_choice);

// ---- Statuses and order -----------------------------------------------------

// Stable reordering of curves 1..Nb_Curves into Variable, Fixed Pos., Fixed,
// each curve carrying its nine values (eta included) and its computed
// profile; then the four counts.
void Reorder_By_Status(App_State& s);
// Nb_Fixed_Curves, Nb_Fixed_Pos_Curves, Nb_Refined_Curves and
// Nb_Variable_Curves over curves 1..Nb_Curves.
void Count_Statuses(App_State& s);
// Stores status `status` for curve r, then reorders and recounts.
void Change_Status(App_State& s, Int r, Int status);

// Cuts the per-curve arrays to Nb_Curves + 1 elements, discarding the values
// of hidden rows; the three K-alpha2 arrays only when `alpha2_too`.
void Cut_Curve_Arrays(App_State& s, bool alpha2_too);

// Removal of curve r: the curves after it move up one row, carrying their
// values and eta (the K-alpha2 values only with doublets, since the count
// processing derives them again), and Nb_Curves decreases. Refused (false)
// when r is the only curve or not a curve.
bool Remove_Row(App_State& s, Int r);

}  // namespace tessaly::Curve_Table
