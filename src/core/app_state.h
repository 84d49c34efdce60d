#pragma once
// The application state: every variable that the parts of the program share.
// There is one instance for the running program (State()); tests build their
// own App_State and hand it to the routines they exercise.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/shapes.h"
#include "core/types.h"

namespace tessaly {

// pi/360: turns a 2-theta value in degrees into theta in radians.
// Computed from the extended-precision pi, never from a double literal.
inline constexpr Real Pi = 3.14159265358979323846264338327950288L;
inline constexpr Real Half_Deg_To_Rad = Pi / 360.0L;

// Start-up wavelengths (Cu K-alpha1, K-alpha2), angstrom.
inline constexpr Real Cu_Lambda_Alpha1 = 1.540562L;
inline constexpr Real Cu_Lambda_Alpha2 = 1.54439L;

// Number of elementary curves the per-curve arrays have room for.
inline constexpr Int Max_Curves = 6;

// Most terms of the background series refined with the curves.
inline constexpr Int Max_Bkg_Terms = 6;

// Curve status codes.
inline constexpr Int Status_Variable = 0;
inline constexpr Int Status_Fixed = 1;
inline constexpr Int Status_Fixed_Pos = 2;

// Least-squares methods: plain Gauss-Newton steps, or steps damped by
// Levenberg-Marquardt's factor.
inline constexpr Int Method_Gauss_Newton = 0;
inline constexpr Int Method_Levenberg_Marquardt = 1;

// Weights of the least-squares refinements: every point alike, or counting
// statistics, w = 1 / max(Obs, 1) (the variance of a count is the count).
inline constexpr Int Weighting_None = 0;
inline constexpr Int Weighting_Counts = 1;

// Listing detail codes.
inline constexpr Int Output_Maxi = 1;
inline constexpr Int Output_Mini = 2;
inline constexpr Int Output_None = 3;

struct App_State {
  // Loaded pattern.
  std::string File_Name;    // path of the current pattern file
  std::string Sample_Name;  // third line of the pattern file, 8-bit bytes as read
  Int Nb_Points_Pattern = 0;
  Real Pattern_Start = 0;
  Real Pattern_Step = 0;
  Real Pattern_End = 0;
  Real_Array Pattern_Intensity;  // 1..Nb_Points_Pattern
  // How a foreign file was taken ("scan 2 of 3, resampled to step 0.02"),
  // shown after the path; empty for the program's own pattern file.
  std::string Pattern_Note;
  // The anode the pattern file names ("Cu", "Co", "Fe", "Mo", "Cr"), or empty.
  std::string Pattern_Anode;
  // Patterns loaded so far: a work that keeps data of one pattern (the
  // anchors of a background editing) sees that another one has come, even
  // when it has the same points, start and step.
  Int Pattern_Loads = 0;

  // Fitted range (region of interest).
  Real Range_Start = 0;
  Real Range_End = 0;
  Int Nb_Points_Range = 0;
  Real_Array Obs_Range;                   // 1..Nb_Points_Range
  Real_Array Calc_Range;                  // 1..Nb_Points_Range
  std::vector<Real_Array> Curve_Profile;  // [0] background, [k] curve k

  // Radiation.
  Real Lambda_Alpha1 = Cu_Lambda_Alpha1;
  Real Lambda_Alpha2 = Cu_Lambda_Alpha2;
  Real Lambda_Ratio = Cu_Lambda_Alpha2 / Cu_Lambda_Alpha1;
  bool Alpha1_Only = false;

  // Elementary curves, indexed 1..Nb_Curves.
  Int Nb_Curves = 3;
  Real_Array Pos_Alpha1, Int_Alpha1, Fwhm_Alpha1;
  Real_Array Pos_Alpha2, Int_Alpha2, Fwhm_Alpha2;
  Int_Array Shape_Code;    // 1 L/L, 2 L/G, 3 G/L, 4 G/G, 5 L alone, 6 G alone, 7 pV/pV, 8 pV alone
  Int_Array Curve_Status;  // Status_Variable, Status_Fixed, Status_Fixed_Pos
  // Lorentzian fraction eta (0..1) of a pseudo-Voigt curve (codes 7 and 8),
  // shared by its two lines, refined or kept with the curve's status. Not
  // read for the other codes. New elements hold Shapes::Default_Eta.
  Real_Array Eta;
  Int Nb_Fixed_Curves = 0;
  Int Nb_Fixed_Pos_Curves = 0;
  Int Nb_Refined_Curves = 0;
  Int Nb_Variable_Curves = 0;
  Int Nb_Filled_Curves = 0;

  // A background refined with the curves: the Chebyshev series
  //   B(2theta) = sum of c_k T_k(u), k = 0 .. Bkg_Terms - 1,
  //   u = 2 (2theta - Range_Start) / (Range_End - Range_Start) - 1,
  // so u runs from -1 to 1 over the fitted range. Its coefficients are
  // linear parameters refined after the curves' ones (or kept). Bkg_Terms
  // 0 is no background, the designed model: nothing below reads the
  // coefficients then. With terms, the model adds B to Calc_Range and
  // writes it into Curve_Profile[0].
  Int Bkg_Terms = 0;         // 0 .. Max_Bkg_Terms
  bool Bkg_Refined = true;   // refined with the curves (true) or kept
  Real_Array Bkg_Coefficient;  // c_k at index k, k = 0 .. Bkg_Terms - 1 (from 0, as the series)
  // The fitted range the coefficients were set for: when the range is no
  // longer this one, the display evaluation fits the series again to the
  // data below the curves (see fit/background_model.h).
  Real Bkg_Range_Start = 0, Bkg_Range_End = 0;
  // The anchors of the last background editing that ended without a
  // subtraction ("Escape bkg"): pattern point (1..Nb_Points_Pattern) and
  // intensity, in point order. A background series then starts from the
  // curve through them; Bkg_Anchors_Load is the Pattern_Loads they belong
  // to (anchors of an earlier pattern are not used).
  std::vector<std::pair<Int, Real>> Bkg_Anchors;
  Int Bkg_Anchors_Load = -1;

  // Results of the profile model.
  Real_Array Curve_Area;        // 1..Nb_Curves
  Real Total_Area = 0;
  Real_Array Rel_Contribution;  // 1..Nb_Curves, percent
  Real Fit_Quality = 0;         // percent

  // Options.
  Int Max_Iter_Lsq = 100;
  Int Lsq_Method = Method_Gauss_Newton;
  Int Weighting = Weighting_None;
  Int Max_Iter_Simplex = 10000;
  Int Output_Level = Output_None;
  Int Smoothing_Window = 4;
  bool Simulated_Pattern = false;
  bool Save_Calc_Results = false;
  // Whether a least-squares run that ends normally keeps the normal matrix at
  // its final values in its report, for the standard uncertainties of a
  // results table. A front end that builds no table of the run (a plain
  // batch run) clears it and saves that last accumulation.
  bool Keep_Normal_Matrix = true;

  // The Gaussian factors exp(e) of each curve's lines ([k][0] K-alpha1,
  // [k][1] K-alpha2) at every range point, as the last evaluation of the
  // model computed them, with the line and the range they belong to: the
  // least-squares step that follows, at the same parameters, reads them
  // instead of computing them a second time. Kept for ranges of at most
  // Gaussian_Factors::Max_Points points.
  struct Gaussian_Factors {
    static constexpr Int Max_Points = 20000;
    bool valid = false;
    bool ln2_form = false;
    Real centre = 0, w2 = 0, range_start = 0, step = 0;
    Int points = 0;
    Int first = 1, last = 0;  // the line's run of points above the cut-off
    Real_Array values;  // [j], j = 1..points
  };
  std::array<std::array<Gaussian_Factors, 2>, Max_Curves + 1> Gaussian_Cache;

  // Plot geometry, pixels of the plot picture: 1080 x 700 as designed, the
  // size of the plot's part of the main window when it is resized.
  Int Picture_Width = 1080;
  Int Picture_Height = 700;
  Int Plot_Left = 59;
  Int Plot_Top = 19;
  Int Plot_Right = 1059;
  Int Plot_Bottom = 669;
  Real Origin_X = 0;
  Real Axis_X_End = 0;
  Real Scale_X = 0;
  Real Scale_Y = 0;
  Real Min_Y = 0;
  Real Max_Y = 0;

  // Display and interaction flags.
  bool Plot_Ready = false;
  bool Hide_Calculated = true;
  // The strip of Obs - Calc below the pattern (View > "Difference curve").
  bool Show_Difference = false;
  bool Bkg_Edit_Mode = false;
  bool Bkg_Subtract = false;
  bool Stop_Request = false;
  bool Left_Click_Pending = false;
  bool Right_Click_Pending = false;
  Int Click_X = 0;
  Int Click_Y = 0;
  char16_t User_Answer = u'N';  // 'Y', 'N', or 'Z' while a question waits

  // Output.
  std::string Output_Name;
  std::string Out_Line;
  // Folder that receives the listing and the results files instead of the
  // pattern's own folder; empty (the windows) means beside the pattern.
  std::string Output_Folder;

  // Gives the nine per-curve arrays and the outer array of Curve_Profile
  // room for six curves, and makes curves 1..Nb_Curves G/G and Variable.
  // Done when the main window is first shown.
  void Size_Curve_Arrays_For_Six();
};

// Whether the model goes beyond Gaussian and Lorentzian curves: a
// pseudo-Voigt curve among curves 1..Nb_Curves, or a background series.
// Only then do the initial-values file and the listing carry the profile
// block and lines.
bool Has_Profiles(const App_State& s);

// The one application state of the running program.
App_State& State();

// Bragg's law for the second wavelength: the K-alpha2 2-theta (degrees) of a
// reflection whose K-alpha1 line lies at pos_alpha1 (degrees 2-theta).
// Throws Float_Error when the reflection has no K-alpha2 line (the sine
// would exceed 1: above about 171.93 degrees with copper).
Real Alpha2_Position(Real pos_alpha1, Real lambda_ratio);

}  // namespace tessaly
