/*
 * Draws canvas commands with a QPainter in picture pixels. Consecutive Line_To segments collect in
 * path_, and Flush strokes them together. Every other drawing command calls Flush first, as do a
 * pen colour change, Move_To and the destructor, so the output keeps the order of the commands.
 * Before a segment joins the path, it is clipped to clip_, which is the picture grown by 16 pixels
 * on each side.
 */
#include "plot/painter_canvas.h"

#include <QFontMetricsF>
#include <algorithm>

namespace tessaly {

namespace {

QColor To_Qt(Color c) { return QColor(c.r, c.g, c.b); }

}  // namespace

Painter_Canvas::Painter_Canvas(QPainter& p, int width, int height, const QFont& font)
    : p_(p), clip_(-16, -16, width + 32, height + 32), font_(font) {}

Painter_Canvas::~Painter_Canvas() { Flush(); }

void Painter_Canvas::Set_Pen_Color(Color c) {
  // Only a different colour ends the path, so a curve drawn in one colour stays one path.
  if (!(c == pen_)) Flush();
  pen_ = c;
}

void Painter_Canvas::Fill_Rect(Int left, Int top, Int right, Int bottom) {
  Flush();
  const QRectF r = QRectF(QPointF(left, top), QPointF(right, bottom)).normalized() & clip_;
  if (!r.isEmpty()) p_.fillRect(r, To_Qt(brush_));
}

void Painter_Canvas::Move_To(Int x, Int y) {
  Flush();
  at_ = QPointF(x, y);
}

void Painter_Canvas::Line_To(Int x, Int y) {
  QPointF a = at_, b(x, y);
  // The pen moves to the true end even when the whole segment is clipped away, so the next segment
  // starts from the right place.
  at_ = b;
  if (!Clip(a, b)) return;
  a += QPointF(0.5, 0.5);
  b += QPointF(0.5, 0.5);
  // A new subpath starts only when the path is empty or clipping moved the start away from the
  // path's current end.
  if (path_.elementCount() == 0 || path_.currentPosition() != a) path_.moveTo(a);
  path_.lineTo(b);
}

void Painter_Canvas::Rectangle(Int left, Int top, Int right, Int bottom) {
  Flush();
  const QRectF r = QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
  if (r.width() < 1 || r.height() < 1 || !r.intersects(clip_)) return;
  p_.fillRect(r, To_Qt(brush_));
  p_.setPen(Pen());
  p_.setBrush(Qt::NoBrush);
  // The outline is inset by half a pixel so that the one-pixel pen stays inside r.
  p_.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

void Painter_Canvas::Text_Out(Int x, Int y, const std::string& text, bool bold) {
  Flush();
  if (!clip_.contains(QPointF(x, y))) return;
  QFont f = font_;
  f.setBold(bold);
  const QString t = QString::fromStdString(text);
  const QFontMetricsF metrics(f);
  p_.fillRect(QRectF(x, y, metrics.horizontalAdvance(t), metrics.height()), To_Qt(brush_));
  p_.setFont(f);
  p_.setPen(Qt::black);
  p_.drawText(QPointF(x, y + metrics.ascent()), t);
}

QPen Painter_Canvas::Pen() const {
  QPen pen(To_Qt(pen_));
  pen.setWidthF(1);
  // Flat caps keep a stroke from reaching past its end points.
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

void Painter_Canvas::Flush() {
  if (path_.elementCount() == 0) return;
  p_.setPen(Pen());
  p_.setBrush(Qt::NoBrush);
  p_.drawPath(path_);
  path_ = QPainterPath();
}

bool Painter_Canvas::Clip(QPointF& a, QPointF& b) const {
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x() - clip_.left(), clip_.right() - a.x(), a.y() - clip_.top(), clip_.bottom() - a.y()};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    // Example: with a = (-100, 0), b = (100, 0) and clip_.left() = -16, this gives p = -200, q =
    // -84 and r = 0.42, so the start moves to x = -16.
    const double r = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, r);
    else t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  const QPointF start(a.x() + t0 * dx, a.y() + t0 * dy), end(a.x() + t1 * dx, a.y() + t1 * dy);
  a = start;
  b = end;
  return true;
}

}  // namespace tessaly
