#include "settings/curve_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"

namespace tessaly {
namespace {

using namespace Curve_Table;

// Six curves of room, `n` of them in use, as after the main window's first
// showing, over a fitted range of one point.
App_State Table(Int n) {
  App_State s;
  s.Nb_Points_Range = 1;
  s.Nb_Curves = n;
  s.Size_Curve_Arrays_For_Six();
  return s;
}

// Gives curve k values that tell it apart from every other curve in each of
// the eight arrays and in its computed profile.
void Mark(App_State& s, Int k, Int status) {
  s.Pos_Alpha1[k] = 10 * k;
  s.Int_Alpha1[k] = 100 * k;
  s.Fwhm_Alpha1[k] = 0.1L * k;
  s.Pos_Alpha2[k] = 10 * k + 0.05L;
  s.Int_Alpha2[k] = 50 * k;
  s.Fwhm_Alpha2[k] = 0.1L * k + 0.001L;
  s.Shape_Code[k] = k % 6 + 1;
  s.Curve_Status[k] = status;
  s.Curve_Profile[k] = Real_Array{0, static_cast<Real>(k)};
}

// Every per-curve value of row `row` belongs to the curve marked `k`.
void Expect_Curve_At(const App_State& s, Int row, Int k, Int status) {
  SCOPED_TRACE("row " + std::to_string(row) + " should hold curve " + std::to_string(k));
  EXPECT_EQ(s.Pos_Alpha1[row], 10 * k);
  EXPECT_EQ(s.Int_Alpha1[row], 100 * k);
  EXPECT_EQ(s.Fwhm_Alpha1[row], 0.1L * k);
  EXPECT_EQ(s.Pos_Alpha2[row], 10 * k + 0.05L);
  EXPECT_EQ(s.Int_Alpha2[row], 50 * k);
  EXPECT_EQ(s.Fwhm_Alpha2[row], 0.1L * k + 0.001L);
  EXPECT_EQ(s.Shape_Code[row], k % 6 + 1);
  EXPECT_EQ(s.Curve_Status[row], status);
  EXPECT_EQ(s.Curve_Profile[row], (Real_Array{0, static_cast<Real>(k)}));
}

TEST(CurveTable, TypedNumbers) {
  struct Case {
    const char* text;
    const char* separator;
    std::optional<Real> value;
  } cases[] = {
      {"30", ".", 30},
      {"  30.5 ", ".", 30.5L},
      {".5", ".", 0.5L},
      {"-.5", ".", -0.5L},
      {"+2.", ".", 2},
      {"1.5e2", ".", 150},
      {"12345.678", ".", 12345.678L},
      {"12,5", ",", 12.5L},
      {",25", ",", 0.25L},
      {"12.5", ",", std::nullopt},  // the point is not the separator here
      {"12,5", ".", std::nullopt},
      {"abc", ".", std::nullopt},
      {"30abc", ".", std::nullopt},
      {"", ".", std::nullopt},
      {"No data", ".", std::nullopt},
      {"1e99999", ".", std::nullopt},  // beyond the range of reals
      {"- 3", ".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" with '" + c.separator + "'");
    EXPECT_EQ(Read_Typed_Real(c.text, c.separator), c.value);
  }

  struct Int_Case {
    const char* text;
    std::optional<long long> value;
  } int_cases[] = {{"7", 7}, {" -3 ", -3}, {"+20", 20}, {"7.5", std::nullopt}, {"abc", std::nullopt},
                   {"", std::nullopt}};
  for (const auto& c : int_cases) EXPECT_EQ(Read_Typed_Integer(c.text), c.value) << c.text;
}

TEST(CurveTable, DerivedAlpha2ValuesFollowBraggsLaw) {
  App_State s = Table(3);
  s.Pos_Alpha1[1] = 30;
  s.Int_Alpha1[1] = 12345.678L;
  s.Fwhm_Alpha1[1] = 0.25L;
  Derive_Position(s, 1);
  Derive_Intensity(s, 1);
  Derive_Fwhm(s, 1);
  EXPECT_EQ(Fixed_Text(s.Pos_Alpha2[1], 8, 4), "30.0763");
  // Independent check: sin(theta2) / sin(theta1) is the wavelength ratio.
  // 1e-17 relative: a few ulps of the 64-bit mantissa through sin and asin.
  const Real ratio = std::sin(s.Pos_Alpha2[1] * Half_Deg_To_Rad) / std::sin(30 * Half_Deg_To_Rad);
  EXPECT_NEAR(static_cast<double>((ratio - s.Lambda_Ratio) / s.Lambda_Ratio), 0.0, 1e-17);
  EXPECT_EQ(Fixed_Text(s.Int_Alpha2[1], 10, 3), "6172.839");
  EXPECT_EQ(s.Fwhm_Alpha2[1], 0.25L);

  s.Pos_Alpha1[2] = 0;
  s.Pos_Alpha2[2] = 99;
  Derive_Position(s, 2);
  EXPECT_EQ(s.Pos_Alpha2[2], 0);
}

TEST(CurveTable, PositionWithoutAlpha2LineNamesTheCurve) {
  struct Case {
    Real lambda1, lambda2, pos;
    bool exists;
  } cases[] = {
      {1.540562L, 1.54439L, 171.9L, true},  // Cu: the limit is about 171.93
      {1.540562L, 1.54439L, 171.95L, false},
      {0.7093L, 0.71359L, 167.4L, true},  // Mo: about 167.43
      {0.7093L, 0.71359L, 167.5L, false},
  };
  for (const auto& c : cases) {
    App_State s = Table(3);
    s.Lambda_Ratio = c.lambda2 / c.lambda1;
    s.Pos_Alpha1[2] = c.pos;
    s.Pos_Alpha2[2] = 42;
    if (c.exists) {
      EXPECT_NO_THROW(Derive_Position(s, 2));
      continue;
    }
    try {
      Derive_Position(s, 2);
      ADD_FAILURE() << "no error for " << static_cast<double>(c.pos);
    } catch (const Float_Error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("Contribution #2"), std::string::npos) << what;
      EXPECT_NE(what.find("K-alpha2"), std::string::npos) << what;
    }
    EXPECT_EQ(s.Pos_Alpha2[2], 42);  // the former value stays
  }
}

TEST(CurveTable, ShapeCodesAndSelectorChoices) {
  struct Case {
    Int alpha1, alpha2, code;
  } doublets[] = {{Shape_L, Shape_L, 1}, {Shape_L, Shape_G, 2}, {Shape_G, Shape_L, 3}, {Shape_G, Shape_G, 4}};
  for (const auto& c : doublets) {
    EXPECT_EQ(Shape_Code_Of(c.alpha1, c.alpha2), c.code);
    const Shape_Choices back = Choices_Of(c.code);
    EXPECT_EQ(back.alpha1, c.alpha1);
    EXPECT_EQ(back.alpha2, c.alpha2);
  }
  EXPECT_EQ(Single_Line_Code_Of(Shape_L), 5);
  EXPECT_EQ(Single_Line_Code_Of(Shape_G), 6);
  EXPECT_EQ(Choices_Of(5).alpha1, Shape_L);
  EXPECT_EQ(Choices_Of(6).alpha1, Shape_G);
  for (Int single : {5, 6}) EXPECT_FALSE(Choices_Of(single).alpha2);  // K-alpha2 selector left alone
  for (Int other : {0, 9, -1}) {  // 7 and 8 are the pseudo-Voigt codes
    EXPECT_FALSE(Choices_Of(other).alpha1);
    EXPECT_FALSE(Choices_Of(other).alpha2);
  }
}

TEST(CurveTable, ShapeClickRecodesTheRow) {
  struct Case {
    bool alpha1_only, alpha1_selector;
    Int alpha1, alpha2, code;
  } cases[] = {
      {true, true, Shape_L, Shape_G, 5},  // one line: the partner is not looked at
      {true, true, Shape_G, Shape_L, 6},
      {false, true, Shape_L, Shape_G, 2},
      {false, false, Shape_L, Shape_G, 2},
      {false, false, Shape_G, Shape_L, 3},
      {true, false, Shape_L, Shape_L, 1},  // the K-alpha2 selector always codes a doublet
  };
  for (const auto& c : cases) {
    App_State s = Table(3);
    s.Alpha1_Only = c.alpha1_only;
    EXPECT_FALSE(Choose_Shape(s, 2, c.alpha1_selector, c.alpha1, c.alpha2));  // row 2 is empty
    EXPECT_EQ(s.Shape_Code[2], c.code);
  }
  App_State s = Table(3);
  s.Pos_Alpha1[1] = 30;
  s.Int_Alpha1[1] = 1000;
  EXPECT_FALSE(Choose_Shape(s, 1, true, Shape_G, Shape_G));  // no FWHM yet
  s.Fwhm_Alpha1[1] = 0.3L;
  EXPECT_TRUE(Choose_Shape(s, 1, true, Shape_G, Shape_G));
}

TEST(CurveTable, StatusReorderingIsStableAndCarriesEveryValue) {
  constexpr Int V = Status_Variable, F = Status_Fixed, P = Status_Fixed_Pos;
  struct Case {
    std::vector<Int> statuses;     // of curves 1..n before
    std::vector<Int> order;        // curve found in rows 1..n after
    Int fixed, fixed_pos, refined, variable;
  } cases[] = {
      // A Fixed, B Variable, C Fixed Pos., D Variable -> B, D, C, A.
      {{F, V, P, V}, {2, 4, 3, 1}, 1, 1, 3, 2},
      {{V, V, V}, {1, 2, 3}, 0, 0, 3, 3},
      {{F, F, V}, {3, 1, 2}, 2, 0, 1, 1},
      {{P, F, P, V, F, V}, {4, 6, 1, 3, 2, 5}, 2, 2, 4, 2},
      {{F}, {1}, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Int n = static_cast<Int>(c.statuses.size());
    App_State s = Table(n);
    for (Int k = 1; k <= n; ++k) Mark(s, k, c.statuses[static_cast<std::size_t>(k - 1)]);
    s.Curve_Profile[0] = Real_Array{0, -1};  // the background belongs to no curve
    Reorder_By_Status(s);
    EXPECT_EQ(s.Curve_Profile[0], (Real_Array{0, -1}));
    for (Int row = 1; row <= n; ++row) {
      const Int k = c.order[static_cast<std::size_t>(row - 1)];
      Expect_Curve_At(s, row, k, c.statuses[static_cast<std::size_t>(k - 1)]);
    }
    EXPECT_EQ(s.Nb_Fixed_Curves, c.fixed);
    EXPECT_EQ(s.Nb_Fixed_Pos_Curves, c.fixed_pos);
    EXPECT_EQ(s.Nb_Refined_Curves, c.refined);
    EXPECT_EQ(s.Nb_Variable_Curves, c.variable);
  }
}

TEST(CurveTable, StatusChangeReordersAndHiddenRowsStayPut) {
  App_State s = Table(6);
  for (Int k = 1; k <= 6; ++k) Mark(s, k, Status_Variable);
  s.Nb_Curves = 3;  // rows 4..6 hidden
  Change_Status(s, 1, Status_Fixed);
  Expect_Curve_At(s, 1, 2, Status_Variable);
  Expect_Curve_At(s, 2, 3, Status_Variable);
  Expect_Curve_At(s, 3, 1, Status_Fixed);
  Expect_Curve_At(s, 4, 4, Status_Variable);
  EXPECT_EQ(s.Nb_Refined_Curves, 2);
}

TEST(CurveTable, CountGrowsArraysKeepsHiddenValuesAndRestoresOrder) {
  // Shrinking hides rows without losing them; growing shows them again.
  App_State s = Table(3);
  for (Int k = 1; k <= 3; ++k) Mark(s, k, Status_Variable);
  Set_Count(s, 1);
  EXPECT_EQ(s.Nb_Refined_Curves, 1);  // hidden curves no longer count
  EXPECT_EQ(s.Nb_Variable_Curves, 1);
  Set_Count(s, 3);
  for (Int k = 1; k <= 3; ++k) Expect_Curve_At(s, k, k, Status_Variable);
  EXPECT_EQ(s.Nb_Refined_Curves, 3);

  // After a cut the arrays are grown again with zeros: the rows come back
  // empty, shape unset, Variable.
  Set_Count(s, 1);
  Cut_Curve_Arrays(s, true);
  EXPECT_EQ(s.Pos_Alpha1.size(), 2u);
  Set_Count(s, 4);
  for (const Real_Array* a : {&s.Pos_Alpha1, &s.Int_Alpha1, &s.Fwhm_Alpha1, &s.Pos_Alpha2, &s.Int_Alpha2,
                              &s.Fwhm_Alpha2}) {
    ASSERT_EQ(a->size(), 5u);
    EXPECT_EQ((*a)[4], 0);
  }
  EXPECT_EQ(s.Shape_Code[3], 0);
  EXPECT_EQ(s.Curve_Status[3], Status_Variable);
  EXPECT_GE(s.Curve_Profile.size(), 5u);
}

TEST(CurveTable, CountChangeKeepsTheRefinementOrderAndCounts) {
  // Curve 1 Variable, curve 2 Fixed; growing to four puts the two new
  // Variable rows before the Fixed one.
  App_State s = Table(2);
  Mark(s, 1, Status_Variable);
  Mark(s, 2, Status_Fixed);
  Cut_Curve_Arrays(s, true);
  Set_Count(s, 4);
  Expect_Curve_At(s, 1, 1, Status_Variable);
  EXPECT_EQ(s.Pos_Alpha1[2], 0);
  EXPECT_EQ(s.Pos_Alpha1[3], 0);
  Expect_Curve_At(s, 4, 2, Status_Fixed);
  EXPECT_EQ(s.Nb_Fixed_Curves, 1);
  EXPECT_EQ(s.Nb_Refined_Curves, 3);
  EXPECT_EQ(s.Nb_Variable_Curves, 3);

  // Shrinking to one drops the hidden Fixed curve from the counts.
  Set_Count(s, 1);
  EXPECT_EQ(s.Nb_Fixed_Curves, 0);
  EXPECT_EQ(s.Nb_Refined_Curves, 1);
  EXPECT_EQ(s.Nb_Variable_Curves, 1);
}

TEST(CurveTable, CountedRowShowsGivenValuesOnly) {
  App_State s = Table(3);
  s.Pos_Alpha1[1] = 30;
  s.Int_Alpha1[1] = 12345.678L;
  s.Fwhm_Alpha1[1] = 1e-10L;  // at the bound: not given
  s.Pos_Alpha1[2] = -5;       // negative: not given
  s.Int_Alpha1[2] = 2e-10L;
  s.Shape_Code[2] = 0;
  s.Shape_Code[3] = 5;
  s.Curve_Status[3] = Status_Fixed_Pos;

  const Counted_Row r1 = Count_Row(s, 1, ",");
  EXPECT_FALSE(r1.error);
  EXPECT_EQ(r1.view.position, "30,000");
  EXPECT_EQ(r1.view.intensity, "12345,7");
  EXPECT_EQ(r1.view.fwhm, No_Data);
  EXPECT_EQ(Fixed_Text(s.Pos_Alpha2[1], 8, 4), "30.0763");
  EXPECT_EQ(s.Int_Alpha2[1], 12345.678L / 2);

  const Counted_Row r2 = Count_Row(s, 2, ".");
  EXPECT_EQ(r2.view.position, No_Data);
  EXPECT_EQ(r2.view.intensity, "0.0");  // above the bound, though it shows as zero
  EXPECT_EQ(s.Shape_Code[2], 4);        // unset shape becomes G/G
  EXPECT_EQ(r2.view.shapes.alpha1, Shape_G);
  EXPECT_EQ(r2.view.shapes.alpha2, Shape_G);

  const Counted_Row r3 = Count_Row(s, 3, ".");
  EXPECT_EQ(r3.view.shapes.alpha1, Shape_L);
  EXPECT_FALSE(r3.view.shapes.alpha2);
  EXPECT_EQ(r3.view.status, Status_Fixed_Pos);

  // A position without a K-alpha2 line: the rest of the row is still done.
  s.Pos_Alpha1[3] = 175;
  s.Pos_Alpha2[3] = 7;
  s.Int_Alpha1[3] = 80;
  const Counted_Row bad = Count_Row(s, 3, ".");
  ASSERT_TRUE(bad.error);
  EXPECT_NE(bad.error->find("Contribution #3"), std::string::npos);
  EXPECT_EQ(s.Pos_Alpha2[3], 7);
  EXPECT_EQ(s.Int_Alpha2[3], 40);
  EXPECT_EQ(bad.view.position, "175.000");
}

TEST(CurveTable, NumericRowShowsZerosAsNumbers) {
  App_State s = Table(2);
  s.Shape_Code[2] = 2;
  s.Curve_Status[2] = Status_Fixed;
  const Row_View v = Numeric_Row(s, 2, ".");
  EXPECT_EQ(v.position, "0.000");
  EXPECT_EQ(v.intensity, "0.0");
  EXPECT_EQ(v.fwhm, "0.000");
  EXPECT_EQ(v.shapes.alpha1, Shape_L);
  EXPECT_EQ(v.shapes.alpha2, Shape_G);
  EXPECT_EQ(v.status, Status_Fixed);
}

TEST(CurveTable, ValueEdits) {
  struct Case {
    Column column;
    const char* typed;
    const char* separator;
    const char* text;
    Real alpha1;
    const char* alpha2;  // K-alpha2 value of the column, fixed text 8/4
  } cases[] = {
      {Column::Position, "30", ".", "30.000", 30, "30.0763"},
      {Column::Position, "30,5", ",", "30,500", 30.5L, "30.5776"},
      {Column::Intensity, "12345.678", ".", "12345.7", 12345.678L, "6172.8390"},
      {Column::Fwhm, " .25", ".", "0.250", 0.25L, "0.2500"},
      {Column::Fwhm, "-0.1", ".", "-0.100", -0.1L, "-0.1000"},  // no range check
      // Not a number: 0 and "No data", the K-alpha2 value stays.
      {Column::Position, "abc", ".", "No data", 0, "99.0000"},
      {Column::Intensity, "30.5", ",", "No data", 0, "99.0000"},
      {Column::Fwhm, "", ".", "No data", 0, "99.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    App_State s = Table(3);
    Real_Array& alpha1 = c.column == Column::Position ? s.Pos_Alpha1
                         : c.column == Column::Intensity ? s.Int_Alpha1 : s.Fwhm_Alpha1;
    Real_Array& alpha2 = c.column == Column::Position ? s.Pos_Alpha2
                         : c.column == Column::Intensity ? s.Int_Alpha2 : s.Fwhm_Alpha2;
    alpha1[2] = 7;
    alpha2[2] = 99;
    const Edit_Outcome out = Edit_Value(s, c.column, 2, c.typed, c.separator);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(alpha1[2], c.alpha1);
    EXPECT_EQ(Fixed_Text(alpha2[2], 8, 4), c.alpha2);
    EXPECT_FALSE(out.refresh);  // nothing drawn yet
    EXPECT_TRUE(s.Hide_Calculated);
  }
}

TEST(CurveTable, ValueEditOnDrawnPatternAsksForRedrawOnceTheRowIsComplete) {
  App_State s = Table(3);
  s.Plot_Ready = true;
  EXPECT_FALSE(Edit_Value(s, Column::Position, 1, "30", ".").refresh);
  EXPECT_FALSE(s.Hide_Calculated);  // the calculated pattern shows from the first edit on
  EXPECT_FALSE(Edit_Value(s, Column::Intensity, 1, "1000", ".").refresh);
  EXPECT_TRUE(Edit_Value(s, Column::Fwhm, 1, "0.3", ".").refresh);
  EXPECT_TRUE(Edit_Value(s, Column::Position, 1, "31", ".").refresh);
  EXPECT_TRUE(Edit_Value(s, Column::Intensity, 1, "900", ".").refresh);
  // Clearing a value of a complete row redraws too (the curve disappears).
  EXPECT_TRUE(Edit_Value(s, Column::Intensity, 1, "x", ".").refresh);
  EXPECT_FALSE(Edit_Value(s, Column::Fwhm, 1, "0.2", ".").refresh);  // intensity now 0
}

TEST(CurveTable, PositionEditWithoutAlpha2LineStoresThenStops) {
  App_State s = Table(3);
  s.Plot_Ready = true;
  s.Pos_Alpha2[1] = 5;
  EXPECT_THROW(Edit_Value(s, Column::Position, 1, "175", "."), Float_Error);
  EXPECT_EQ(s.Pos_Alpha1[1], 175);
  EXPECT_EQ(s.Pos_Alpha2[1], 5);
  EXPECT_TRUE(s.Hide_Calculated);  // stopped before the display step
}

TEST(CurveTable, RemovalMovesLaterCurvesUp) {
  for (bool alpha1_only : {false, true}) {
    App_State s = Table(4);
    s.Alpha1_Only = alpha1_only;
    Mark(s, 1, Status_Variable);
    Mark(s, 2, Status_Variable);
    Mark(s, 3, Status_Fixed_Pos);
    Mark(s, 4, Status_Fixed);
    ASSERT_TRUE(Remove_Row(s, 2));
    EXPECT_EQ(s.Nb_Curves, 3);
    Expect_Curve_At(s, 1, 1, Status_Variable);
    for (Int row : {2, 3}) {
      const Int k = row + 1;
      EXPECT_EQ(s.Pos_Alpha1[row], 10 * k);
      EXPECT_EQ(s.Fwhm_Alpha1[row], 0.1L * k);
      EXPECT_EQ(s.Shape_Code[row], k % 6 + 1);
      // With single lines the K-alpha2 values are derived again later.
      EXPECT_EQ(s.Int_Alpha2[row], alpha1_only ? 50 * row : 50 * k);
    }
    EXPECT_EQ(s.Curve_Status[3], Status_Fixed);
  }
  App_State one = Table(1);
  EXPECT_FALSE(Remove_Row(one, 1));
  EXPECT_EQ(one.Nb_Curves, 1);
}

TEST(CurveTable, CutKeepsKAlpha2ArraysWhenAsked) {
  App_State s = Table(2);
  Cut_Curve_Arrays(s, false);
  EXPECT_EQ(s.Pos_Alpha1.size(), 3u);
  EXPECT_EQ(s.Curve_Status.size(), 3u);
  EXPECT_EQ(s.Pos_Alpha2.size(), 7u);
  Cut_Curve_Arrays(s, true);
  EXPECT_EQ(s.Fwhm_Alpha2.size(), 3u);
}

}  // namespace
}  // namespace tessaly
