#pragma once
// The drawing commands the plot is made of. The core issues them; the main
// window paints them onto its 1080 x 700 picture, tests record them.
#include <cstdint>
#include <string>

#include "core/types.h"

namespace tessaly {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(Color, Color) = default;
};

inline constexpr Color Black{0, 0, 0};
inline constexpr Color White{255, 255, 255};
inline constexpr Color Red{255, 0, 0};
inline constexpr Color Blue{0, 0, 255};

// Coordinates are pixels of the picture, (0,0) at its top-left corner. They
// may lie far outside it, up to the limits of Int: a calculated curve many
// times taller than the observed pattern runs off the top, and its lines
// must still be drawn as far as they cross the picture.
// Line_To draws from the pen position to (x, y), the end pixel excluded, and
// moves the pen there. Fill_Rect covers left <= x < right, top <= y < bottom.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void Set_Pen_Color(Color c) = 0;
  virtual void Set_Brush_Color(Color c) = 0;
  virtual void Fill_Rect(Int left, Int top, Int right, Int bottom) = 0;
  virtual void Move_To(Int x, Int y) = 0;
  virtual void Line_To(Int x, Int y) = 0;
  // Outline in the pen colour, inside filled with the brush colour.
  virtual void Rectangle(Int left, Int top, Int right, Int bottom) = 0;
  // Fills with the brush colour the area around (x, y) bounded by `border`.
  virtual void Flood_Fill(Int x, Int y, Color border) = 0;
  // Text placed by its top-left corner, in the picture's font.
  virtual void Text_Out(Int x, Int y, const std::string& text, bool bold) = 0;
  // Whether anything drawn here is kept: false lets a redraw leave out the
  // lines of the curves, whose only product is pixels.
  virtual bool Keeps_Drawing() const { return true; }
};

// A canvas that draws nothing: for front ends without a screen, where the
// engine's redraws only keep the plot's scales up to date.
class Null_Canvas final : public Canvas {
 public:
  void Set_Pen_Color(Color) override {}
  void Set_Brush_Color(Color) override {}
  void Fill_Rect(Int, Int, Int, Int) override {}
  void Move_To(Int, Int) override {}
  void Line_To(Int, Int) override {}
  void Rectangle(Int, Int, Int, Int) override {}
  void Flood_Fill(Int, Int, Color) override {}
  void Text_Out(Int, Int, const std::string&, bool) override {}
  bool Keeps_Drawing() const override { return false; }
};

}  // namespace tessaly
