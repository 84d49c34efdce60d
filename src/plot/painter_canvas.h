#pragma once
// Canvas commands onto any QPainter device, in picture pixels (the painter's
// transform does the scaling): the plot picture drawn at a screen's device
// pixels, where the picture's own raster would be enlarged.
#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include "core/canvas.h"

namespace tessaly {

// A pixel (x, y) is the unit square from (x, y), so lines run through pixel
// centres. Consecutive lines form one path, ended by a colour change, a pen
// move or any other command: each curve of the plot becomes one path.
// Segments are clipped to a margin around the picture, so a curve that runs
// millions of pixels off it stays a path of sane numbers.
class Painter_Canvas final : public Canvas {
 public:
  Painter_Canvas(QPainter& p, int width, int height, const QFont& font);
  ~Painter_Canvas() override;

  void Set_Pen_Color(Color c) override;
  void Set_Brush_Color(Color c) override { brush_ = c; }
  void Fill_Rect(Int left, Int top, Int right, Int bottom) override;
  void Move_To(Int x, Int y) override;
  void Line_To(Int x, Int y) override;
  void Rectangle(Int left, Int top, Int right, Int bottom) override;
  // A flood needs the pixels of a raster, which a painter has not; the
  // plot never floods an area, its shapes are filled as they are drawn.
  void Flood_Fill(Int, Int, Color) override { Flush(); }
  void Text_Out(Int x, Int y, const std::string& text, bool bold) override;

 private:
  QPen Pen() const;
  void Flush();
  // Liang-Barsky: the part of segment a-b inside clip_, false when none.
  bool Clip(QPointF& a, QPointF& b) const;

  QPainter& p_;
  QRectF clip_;
  QFont font_;
  Color pen_ = Black, brush_ = White;
  QPointF at_;
  QPainterPath path_;
};

}  // namespace tessaly
