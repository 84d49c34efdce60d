/*
 * Rasterises canvas commands straight into an ARGB image and also appends each command to a
 * Recorded_Drawing. Record marks where a command's entries begin. Changed uses that mark to track
 * a run of commands that altered no pixel, drops such a run once it grows long, and calls changed_
 * only when a pixel really changed. Plot_Picture owns one Plot_Image and paints the image itself
 * at a device ratio of 1. At any other ratio it replays the recording through Painter_Canvas into
 * sharp_, which is cached until the next change.
 */
#include "plot/plot_image.h"

#include "plot/painter_canvas.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tessaly {
namespace {

// qRgb sets alpha to 255, so a transparent pixel of a fresh image never equals a drawn colour, and
// painting it the first time always counts as a change.
QRgb Opaque(Color c) { return qRgb(c.r, c.g, c.b); }

}  // namespace

Plot_Image::Plot_Image(int width, int height)
    : image_(width, height, QImage::Format_ARGB32_Premultiplied), recording_(width, height) {
  image_.fill(Qt::transparent);
}

void Plot_Image::Resize(int width, int height) {
  image_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  image_.fill(Qt::transparent);
  recording_ = Recorded_Drawing(width, height);
  recorded_before_ = 0;
  // The recording was emptied, so no unchanged run is pending; the callback repaints the now empty
  // picture.
  unchanged_from_ = npos;
  if (changed_) changed_();
}

bool Plot_Image::Plot(long long x, long long y, Color c) {
  if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return false;
  QRgb& pixel = reinterpret_cast<QRgb*>(image_.scanLine(static_cast<int>(y)))[x];
  if (pixel == Opaque(c)) return false;
  pixel = Opaque(c);
  return true;
}

bool Plot_Image::Fill(long long left, long long top, long long right, long long bottom, Color c) {
  left = std::max(left, 0LL);
  top = std::max(top, 0LL);
  right = std::min<long long>(right, image_.width());
  bottom = std::min<long long>(bottom, image_.height());
  const QRgb value = Opaque(c);
  bool changed = false;
  for (long long y = top; y < bottom; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image_.scanLine(static_cast<int>(y)));
    // Taking the max keeps end at or after the start, so when clamping leaves right below left the
    // row loop does nothing.
    QRgb* const end = row + std::max(left, right);
    for (QRgb* px = row + left; px < end; ++px) {
      if (*px != value) {
        *px = value;
        changed = true;
      }
    }
  }
  return changed;
}

void Plot_Image::Fill_Rect(Int left, Int top, Int right, Int bottom) {
  recording_.Fill_Rect(left, top, right, bottom);
  // Fill_Rect does not call Record; instead, the index of the command it just recorded gives
  // Changed the same start.
  recorded_before_ = recording_.Commands().size() - 1;
  if (left <= 0 && top <= 0 && right >= image_.width() && bottom >= image_.height())
    unchanged_from_ = npos;  // a full redraw began; the recording starts again
  Changed(Fill(left, top, right, bottom, brush_));
}

void Plot_Image::Move_To(Int x, Int y) {
  recording_.Move_To(x, y);
  pen_x_ = x;
  pen_y_ = y;
}

// Midpoint line: with n = max(|dx|, |dy|) steps along the major axis, step i
// (0 <= i < n, the end pixel left out) lies at major0 + i and, on the minor
// axis, at minor0 + round(i |d_minor| / n), halves up. Each pixel is computed
// on its own, so only the steps whose major coordinate falls inside the
// picture are visited: a curve that runs millions of pixels off the picture
// costs no more than one that stays on it.
void Plot_Image::Line_To(Int x, Int y) {
  Record();
  recording_.Line_To(x, y);
  const long long x0 = pen_x_, y0 = pen_y_;
  pen_x_ = x;
  pen_y_ = y;
  const long long dx = static_cast<long long>(x) - x0, dy = static_cast<long long>(y) - y0;
  const long long n = std::max(std::llabs(dx), std::llabs(dy));
  // A zero-length line draws nothing, because the end pixel is left out, but it still counts
  // toward an unchanged run.
  if (n == 0) return Changed(false);
  const bool x_major = std::llabs(dx) >= std::llabs(dy);
  const long long m = x_major ? std::llabs(dy) : std::llabs(dx);
  const long long major_step = (x_major ? dx : dy) < 0 ? -1 : 1;
  const long long minor_step = (x_major ? dy : dx) < 0 ? -1 : 1;
  const long long major0 = x_major ? x0 : y0, minor0 = x_major ? y0 : x0;
  const long long extent = x_major ? image_.width() : image_.height();

  // first and last limit i to the steps whose major coordinate lies in 0..extent-1. For example,
  // major0 = -5, step +1 and extent 1080 give first = 5 and last = 1084, and last is then capped
  // at n - 1.
  long long first = major_step > 0 ? -major0 : major0 - (extent - 1);
  long long last = major_step > 0 ? extent - 1 - major0 : major0;
  first = std::max(first, 0LL);
  last = std::min(last, n - 1);
  bool changed = false;
  for (long long i = first; i <= last; ++i) {
    // floor((2 i m + n) / 2n) rounds i m / n with halves going up. For dx = 4, dy = 1 the offsets
    // for i = 0..3 are 0, 0, 1, 1. The 128-bit product keeps 2 i m from overflowing.
    const auto offset = static_cast<long long>((static_cast<__int128>(2) * i * m + n) / (static_cast<__int128>(2) * n));
    const long long major = major0 + major_step * i, minor = minor0 + minor_step * offset;
    if (x_major)
      changed |= Plot(major, minor, pen_);
    else
      changed |= Plot(minor, major, pen_);
  }
  Changed(changed);
}

void Plot_Image::Rectangle(Int left, Int top, Int right, Int bottom) {
  Record();
  recording_.Rectangle(left, top, right, bottom);
  long long l = std::min(left, right), r = std::max(left, right);
  long long t = std::min(top, bottom), b = std::max(top, bottom);
  bool changed = false;
  // An empty or inverted rectangle draws nothing. The brush fills the interior, then the pen draws
  // four one-pixel edges; the right and bottom edges sit at r - 1 and b - 1, so r and b themselves
  // stay unpainted.
  if (r > l && b > t) {
    changed |= Fill(l + 1, t + 1, r - 1, b - 1, brush_);
    changed |= Fill(l, t, r, t + 1, pen_);
    changed |= Fill(l, b - 1, r, b, pen_);
    changed |= Fill(l, t, l + 1, b, pen_);
    changed |= Fill(r - 1, t, r, b, pen_);
  }
  Changed(changed);
}

// Four-connected fill of every pixel reachable from (x, y) without crossing
// a pixel of the border colour.
void Plot_Image::Flood_Fill(Int x, Int y, Color border) {
  Record();
  recording_.Flood_Fill(x, y, border);
  const int w = image_.width(), h = image_.height();
  const QRgb stop = Opaque(border);
  auto pixel = [&](int px, int py) -> QRgb& { return reinterpret_cast<QRgb*>(image_.scanLine(py))[px]; };
  // Starting outside the picture or on a border pixel fills nothing.
  if (x < 0 || y < 0 || x >= w || y >= h || pixel(x, y) == stop) return Changed(false);
  const QRgb fill = Opaque(brush_);
  std::vector<bool> seen(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), false);
  std::vector<std::pair<int, int>> pending{{x, y}};
  // A pixel is marked as seen when it is pushed, so each pixel enters the stack at most once.
  seen[static_cast<std::size_t>(y) * w + x] = true;
  bool changed = false;
  while (!pending.empty()) {
    const auto [px, py] = pending.back();
    pending.pop_back();
    // Every pixel that is not a border pixel is overwritten, whatever its colour; only pixels that
    // differed from the fill count as a change.
    changed |= pixel(px, py) != fill;
    pixel(px, py) = fill;
    for (const auto& [nx, ny] : {std::pair{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}}) {
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      const std::size_t k = static_cast<std::size_t>(ny) * w + nx;
      if (seen[k] || pixel(nx, ny) == stop) continue;
      seen[k] = true;
      pending.emplace_back(nx, ny);
    }
  }
  Changed(changed);
}

void Plot_Image::Text_Out(Int x, Int y, const std::string& text, bool bold) {
  // Labels stand at fixed places; anything this far off could not be seen.
  constexpr Int far = 1 << 20;
  Record();
  recording_.Text_Out(x, y, text, bold);
  if (x < -far || x > far || y < -far || y > far) return Changed(false);
  QFont f = font_;
  f.setBold(bold);
  const QString t = QString::fromStdString(text);
  const QFontMetrics metrics(f);
  QPainter p(&image_);
  p.fillRect(QRect(x, y, metrics.horizontalAdvance(t), metrics.height()), QColor(Opaque(brush_)));
  p.setFont(f);
  p.setPen(Qt::black);
  p.drawText(x, y + metrics.ascent(), t);
  // The painter ends before Changed, so the image is complete when the callback repaints.
  p.end();
  // Text always reports a change, even when it is drawn over identical text.
  Changed();
}

Plot_Picture::Plot_Picture(QWidget* parent) : QWidget(parent), canvas_(Width, Height) {
  resize(Width, Height);
  setMouseTracking(true);
  canvas_.On_Change([this] {
    // Any pixel change makes the sharp copy stale; update schedules a paint rather than painting
    // at once.
    sharp_valid_ = false;
    update();
  });
}

QImage Plot_Picture::Screen_Image(qreal ratio) {
  if (ratio == 1) return canvas_.Image();
  if (sharp_valid_ && sharp_.devicePixelRatio() == ratio) return sharp_;
  const QImage& picture = canvas_.Image();
  sharp_ = QImage((QSizeF(picture.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, the painter's coordinates are picture pixels, so Painter_Canvas works
  // unscaled. For example, 1080 x 700 at a ratio of 1.5 gives 1620 x 1050 device pixels.
  sharp_.setDevicePixelRatio(ratio);
  sharp_.fill(Qt::transparent);
  {
    QPainter p(&sharp_);
    Painter_Canvas replay(p, picture.width(), picture.height(), canvas_.Font());
    canvas_.Recording().Replay(replay);
  }
  sharp_valid_ = true;
  return sharp_;
}

void Plot_Picture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, Screen_Image(devicePixelRatioF()));
}

void Plot_Picture::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only a real size change resets the picture; a resize to the image's own size keeps the
  // drawing.
  if (event->size() != canvas_.Image().size()) canvas_.Resize(event->size().width(), event->size().height());
}

void Plot_Picture::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  emit Mouse_Moved(at.x(), at.y());
}

void Plot_Picture::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->modifiers() & Qt::ControlModifier)
    emit Ctrl_Pressed(event->button(), at.x(), at.y());
  else
    emit Mouse_Pressed(event->button(), at.x(), at.y());
}

}  // namespace tessaly
