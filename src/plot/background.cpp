#include "plot/background.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "background/anchors.h"
#include "background/interpolation.h"
#include "background/subtraction.h"
#include "core/canvas.h"
#include "core/number_text.h"
#include "plot/graphic.h"

namespace tessaly::TForm6 {

namespace {

// Half the side of an anchor's square, pixels.
constexpr Int Anchor_Half_Side = 2;

std::size_t At(Int i) { return static_cast<std::size_t>(i); }

// The clickable 2-theta range: the pattern limits rounded to whole degrees.
struct Clickable {
  Real low, high;
  bool Holds(Real t) const { return t >= low && t <= high; }
};

Clickable Clickable_Range(const App_State& s) {
  return {std::round(s.Pattern_Start), std::round(s.Pattern_End)};
}

void Draw_Editing(App_State& s, Ui& ui, const std::vector<background::Bkg_Anchor>& anchors, const Real_Array& bkg) {
  Canvas& c = ui.Plot_Canvas();
  c.Set_Pen_Color(Red);
  c.Set_Brush_Color(Red);
  for (const background::Bkg_Anchor& a : anchors) {
    const Int x = Pixel_Round(s.Plot_Left +
                              ((a.index - 1) * s.Pattern_Step + s.Pattern_Start - s.Origin_X) * s.Scale_X);
    const Int y = Pixel_Round(s.Plot_Bottom - a.intensity * s.Scale_Y);
    c.Rectangle(x - Anchor_Half_Side, y - Anchor_Half_Side, x + Anchor_Half_Side, y + Anchor_Half_Side);
  }
  c.Set_Brush_Color(White);
  // The background over the fitted range, which the editing made the whole
  // pattern but a limit change in the meantime may have narrowed.
  if (s.Curve_Profile.empty()) return;
  Real_Array& profile = s.Curve_Profile[0];
  const Real offset = std::round((s.Range_Start - s.Pattern_Start) / s.Pattern_Step);
  const Int held = static_cast<Int>(bkg.size()) - 1;
  const Int points = std::min<Int>(s.Nb_Points_Range, static_cast<Int>(profile.size()) - 1);
  for (Int i = 1; i <= points; ++i) {
    const Real k = offset + i;
    profile[At(i)] = (k >= 1 && k <= held) ? bkg[static_cast<std::size_t>(k)] : 0;
  }
  c.Set_Pen_Color(Red);
  Trace_Courbe(s, c, profile);
}

// The pattern the anchors were found on: its geometry, and which load
// brought it (a pattern of the same geometry loaded again is another one).
struct Geometry {
  Int n;
  Real start, step;
  Int load;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

Geometry Geometry_Of(const App_State& s) {
  return {s.Nb_Points_Pattern, s.Pattern_Start, s.Pattern_Step, s.Pattern_Loads};
}

bool Usable(const App_State& s) {
  return s.Nb_Points_Pattern >= 2 && s.Pattern_Intensity.size() > At(s.Nb_Points_Pattern);
}

}  // namespace

bool Left_Click(const App_State& s, std::vector<background::Bkg_Anchor>& anchors) {
  const Real theta = Column_To_Two_Theta(s, s.Click_X);
  if (!Clickable_Range(s).Holds(theta)) return false;
  const Real point = std::round((theta - s.Pattern_Start) / s.Pattern_Step + 1);
  const Real v = Row_To_Intensity(s, s.Click_Y);
  if (!(point >= 1 && point <= s.Nb_Points_Pattern)) return true;
  const Int p = static_cast<Int>(point);
  const auto at = std::lower_bound(anchors.begin(), anchors.end(), p,
                                   [](const background::Bkg_Anchor& a, Int i) { return a.index < i; });
  if (at != anchors.end() && at->index == p) return true;
  anchors.insert(at, {p, v});
  return true;
}

bool Right_Click(const App_State& s, std::vector<background::Bkg_Anchor>& anchors) {
  const Clickable range = Clickable_Range(s);
  const Real theta = Column_To_Two_Theta(s, s.Click_X);
  if (!range.Holds(theta)) return false;
  if (anchors.empty()) return true;
  const Real r = (theta - s.Pattern_Start) / s.Pattern_Step + 1;
  std::size_t k = 0;
  while (k < anchors.size() && !(anchors[k].index > r)) ++k;
  if (k == anchors.size()) k = anchors.size() - 1;
  if (k == 0) return true;
  const std::size_t candidate =
      std::fabs(anchors[k - 1].index - r) < std::fabs(anchors[k].index - r) ? k - 1 : k;
  if (candidate == 0 || candidate + 1 == anchors.size()) return true;
  const Real at = (anchors[candidate].index - 1) * s.Pattern_Step + s.Pattern_Start;
  if (!range.Holds(Column_To_Two_Theta(s, Two_Theta_To_Column(s, at)))) return true;
  if (at < s.Origin_X || at > s.Axis_X_End) return true;
  anchors.erase(anchors.begin() + static_cast<std::ptrdiff_t>(candidate));
  return true;
}

void Calcul_Edition_Bkg(App_State& s, Ui& ui, const std::function<void()>& refresh) {
  Geometry geometry = Geometry_Of(s);
  bool usable = Usable(s);
  std::vector<background::Bkg_Anchor> anchors;
  if (usable) anchors = background::Initial_Anchors(s);
  Real_Array bkg;
  s.Stop_Request = false;
  s.Bkg_Subtract = false;
  bool full_redraw = true;
  bool anchors_changed = true;

  while (usable) {
    // A pattern loaded during the editing: its own hull, from the start.
    if (Geometry_Of(s) != geometry) {
      geometry = Geometry_Of(s);
      usable = Usable(s);
      if (!usable) break;
      anchors = background::Initial_Anchors(s);
      full_redraw = anchors_changed = true;
    }
    if (anchors_changed) {
      background::Interpolate_Background(anchors, geometry.n, bkg);
      anchors_changed = false;
    }
    if (full_redraw) {
      refresh();
      full_redraw = false;
    }
    Draw_Editing(s, ui, anchors, bkg);

    // Sleep until something happens, unless something is already waiting.
    if (s.Stop_Request || s.Left_Click_Pending || s.Right_Click_Pending)
      ui.Process_Messages();
    else
      ui.Wait_For_Event();
    if (s.Stop_Request) break;
    ui.Process_Messages();
    if (s.Left_Click_Pending) {
      s.Left_Click_Pending = false;
      if (Left_Click(s, anchors)) full_redraw = anchors_changed = true;
    } else if (s.Right_Click_Pending) {
      s.Right_Click_Pending = false;
      if (Right_Click(s, anchors)) full_redraw = anchors_changed = true;
    }
  }

  if (s.Bkg_Subtract && usable && Geometry_Of(s) == geometry && Usable(s)) {
    if (anchors_changed) background::Interpolate_Background(anchors, geometry.n, bkg);
    background::Subtract_Background(s, bkg);
  }
  // An editing left without subtraction keeps its anchors for the start of
  // a background series refined with the curves; a subtracted background
  // is gone from the pattern, and its anchors with it.
  s.Bkg_Anchors.clear();
  if (!s.Bkg_Subtract && usable && Geometry_Of(s) == geometry && Usable(s)) {
    for (const background::Bkg_Anchor& a : anchors) s.Bkg_Anchors.emplace_back(a.index, a.intensity);
    s.Bkg_Anchors_Load = s.Pattern_Loads;
  }
  ui.Hide_Background_Buttons();
  s.Hide_Calculated = false;
  refresh();
}

}  // namespace tessaly::TForm6
