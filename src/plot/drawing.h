#pragma once
// A plot kept as its list of drawing commands, so the same drawing can be
// played again onto any surface: the screen's picture, a PNG, an SVG or a
// PDF. Header only: the figure writer loaded by the batch front end uses it
// without the rest of the engine.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/canvas.h"

namespace tessaly {

struct Drawing_Command {
  enum class Kind { Pen, Brush, Fill_Rect, Move_To, Line_To, Rectangle, Flood_Fill, Text };
  Kind kind = Kind::Move_To;
  Int a = 0, b = 0, c = 0, d = 0;  // coordinates, in the order of the Canvas call
  Color color;                     // Pen, Brush, Flood_Fill's border
  std::string text;
  bool bold = false;

  static Drawing_Command Make(Kind kind, Int a = 0, Int b = 0, Int c = 0, Int d = 0, Color color = {},
                              std::string text = {}, bool bold = false) {
    Drawing_Command k;
    k.kind = kind;
    k.a = a, k.b = b, k.c = c, k.d = d;
    k.color = color;
    k.text = std::move(text);
    k.bold = bold;
    return k;
  }
};

class Recorded_Drawing final : public Canvas {
 public:
  Recorded_Drawing() = default;
  Recorded_Drawing(Int width, Int height) : width_(width), height_(height) {}

  Int Width() const { return width_; }
  Int Height() const { return height_; }
  const std::vector<Drawing_Command>& Commands() const { return commands_; }
  void Clear() { commands_.clear(); }

  // Plays every command again, in order, onto `c`.
  void Replay(Canvas& c) const {
    for (const Drawing_Command& k : commands_) {
      switch (k.kind) {
        case Drawing_Command::Kind::Pen: c.Set_Pen_Color(k.color); break;
        case Drawing_Command::Kind::Brush: c.Set_Brush_Color(k.color); break;
        case Drawing_Command::Kind::Fill_Rect: c.Fill_Rect(k.a, k.b, k.c, k.d); break;
        case Drawing_Command::Kind::Move_To: c.Move_To(k.a, k.b); break;
        case Drawing_Command::Kind::Line_To: c.Line_To(k.a, k.b); break;
        case Drawing_Command::Kind::Rectangle: c.Rectangle(k.a, k.b, k.c, k.d); break;
        case Drawing_Command::Kind::Flood_Fill: c.Flood_Fill(k.a, k.b, k.color); break;
        case Drawing_Command::Kind::Text: c.Text_Out(k.a, k.b, k.text, k.bold); break;
      }
    }
  }

  // A fill of the whole picture hides everything drawn before it, which is
  // then forgotten: the list holds one redraw and what was drawn on top.
  void Fill_Rect(Int left, Int top, Int right, Int bottom) override {
    if (left <= 0 && top <= 0 && right >= width_ && bottom >= height_) {
      const Drawing_Command pen = Last(Drawing_Command::Kind::Pen), brush = Last(Drawing_Command::Kind::Brush);
      commands_.clear();
      commands_.push_back(pen);
      commands_.push_back(brush);
    }
    Add(Drawing_Command::Make(Drawing_Command::Kind::Fill_Rect, left, top, right, bottom));
  }
  void Set_Pen_Color(Color c) override { Add(Drawing_Command::Make(Drawing_Command::Kind::Pen, 0, 0, 0, 0, c)); }
  void Set_Brush_Color(Color c) override { Add(Drawing_Command::Make(Drawing_Command::Kind::Brush, 0, 0, 0, 0, c)); }
  void Move_To(Int x, Int y) override { Add(Drawing_Command::Make(Drawing_Command::Kind::Move_To, x, y)); }
  void Line_To(Int x, Int y) override { Add(Drawing_Command::Make(Drawing_Command::Kind::Line_To, x, y)); }
  void Rectangle(Int left, Int top, Int right, Int bottom) override {
    Add(Drawing_Command::Make(Drawing_Command::Kind::Rectangle, left, top, right, bottom));
  }
  void Flood_Fill(Int x, Int y, Color border) override {
    Add(Drawing_Command::Make(Drawing_Command::Kind::Flood_Fill, x, y, 0, 0, border));
  }
  void Text_Out(Int x, Int y, const std::string& text, bool bold) override {
    Add({Drawing_Command::Kind::Text, x, y, 0, 0, {}, text, bold});
  }

  // Drops the commands from `from` on, keeping the pen, brush and pen
  // position they left: for commands known to have changed nothing seen.
  void Drop_From(std::size_t from) {
    if (from >= commands_.size()) return;
    const Drawing_Command pen = Last(Drawing_Command::Kind::Pen), brush = Last(Drawing_Command::Kind::Brush);
    Drawing_Command at = Drawing_Command::Make(Drawing_Command::Kind::Move_To);
    for (const Drawing_Command& k : commands_)
      if (k.kind == Drawing_Command::Kind::Move_To || k.kind == Drawing_Command::Kind::Line_To) at.a = k.a, at.b = k.b;
    commands_.resize(from);
    Add(pen);
    Add(brush);
    Add(at);
  }

 private:
  // A colour or pen move that follows one of its own kind replaces it.
  void Add(Drawing_Command k) {
    if (!commands_.empty() && commands_.back().kind == k.kind &&
        (k.kind == Drawing_Command::Kind::Pen || k.kind == Drawing_Command::Kind::Brush ||
         k.kind == Drawing_Command::Kind::Move_To)) {
      commands_.back() = std::move(k);
      return;
    }
    commands_.push_back(std::move(k));
  }
  Drawing_Command Last(Drawing_Command::Kind kind) const {
    for (auto it = commands_.rbegin(); it != commands_.rend(); ++it)
      if (it->kind == kind) return *it;
    Drawing_Command k = Drawing_Command::Make(kind);
    k.color = kind == Drawing_Command::Kind::Brush ? White : Black;
    return k;
  }

  Int width_ = 1080, height_ = 700;
  std::vector<Drawing_Command> commands_;
};

}  // namespace tessaly
