#include "plot/figure_export.h"

#include <QFontMetrics>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "plot/plot_image.h"

namespace tessaly {

namespace {

QColor To_Qt(Color c) { return QColor(c.r, c.g, c.b); }

// Canvas commands onto any QPainter device, in picture pixels (the painter's
// transform does the scaling). A pixel (x, y) is the unit square from
// (x, y), so lines run through pixel centres. Consecutive lines form one
// path, ended by a colour change, a pen move or any other command: each
// curve of the plot becomes one path. Segments are clipped to a margin
// around the picture, so a curve that runs millions of pixels off it
// stays a path of sane numbers.
class Painter_Canvas final : public Canvas {
 public:
  Painter_Canvas(QPainter& p, int width, int height, const QFont& font)
      : p_(p), clip_(-16, -16, width + 32, height + 32), font_(font) {}
  ~Painter_Canvas() override { Flush(); }

  void Set_Pen_Color(Color c) override {
    if (!(c == pen_)) Flush();
    pen_ = c;
  }
  void Set_Brush_Color(Color c) override { brush_ = c; }
  void Fill_Rect(Int left, Int top, Int right, Int bottom) override {
    Flush();
    const QRectF r = QRectF(QPointF(left, top), QPointF(right, bottom)).normalized() & clip_;
    if (!r.isEmpty()) p_.fillRect(r, To_Qt(brush_));
  }
  void Move_To(Int x, Int y) override {
    Flush();
    at_ = QPointF(x, y);
  }
  void Line_To(Int x, Int y) override {
    QPointF a = at_, b(x, y);
    at_ = b;
    if (!Clip(a, b)) return;
    a += QPointF(0.5, 0.5);
    b += QPointF(0.5, 0.5);
    if (path_.elementCount() == 0 || path_.currentPosition() != a) path_.moveTo(a);
    path_.lineTo(b);
  }
  void Rectangle(Int left, Int top, Int right, Int bottom) override {
    Flush();
    const QRectF r = QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
    if (r.width() < 1 || r.height() < 1 || !r.intersects(clip_)) return;
    p_.fillRect(r, To_Qt(brush_));
    p_.setPen(Pen());
    p_.setBrush(Qt::NoBrush);
    p_.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  // The plot never floods an area: its shapes are filled as they are drawn.
  // A flood needs the pixels of a raster, which a vector surface has not.
  void Flood_Fill(Int, Int, Color) override { Flush(); }
  void Text_Out(Int x, Int y, const std::string& text, bool bold) override {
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

 private:
  QPen Pen() const {
    QPen pen(To_Qt(pen_));
    pen.setWidthF(1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
  }
  void Flush() {
    if (path_.elementCount() == 0) return;
    p_.setPen(Pen());
    p_.setBrush(Qt::NoBrush);
    p_.drawPath(path_);
    path_ = QPainterPath();
  }
  // Liang-Barsky: the part of segment a-b inside clip_, false when none.
  bool Clip(QPointF& a, QPointF& b) const {
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - clip_.left(), clip_.right() - a.x(), a.y() - clip_.top(), clip_.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0) {
        if (q[i] < 0) return false;
        continue;
      }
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

  QPainter& p_;
  QRectF clip_;
  QFont font_;
  Color pen_ = Black, brush_ = White;
  QPointF at_;
  QPainterPath path_;
};

int Figure_Width(const Recorded_Drawing& d) { return Title_Band_Left + d.Width(); }
int Figure_Height(const Recorded_Drawing& d) { return d.Height() + Title_Band_Below; }

// The axis titles in the bands: "Intensity (counts)" turned upright along
// the plot box, "2θ (degrees)" centred under it.
void Draw_Titles(QPainter& p, const Recorded_Drawing& d, const QFont& font) {
  QFont f = font;
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::black);
  const QFontMetricsF m(f);
  const QString x_title = QString::fromUtf8("2\u03b8 (degrees)");
  p.drawText(QPointF(Title_Band_Left + d.Width() / 2.0 - m.horizontalAdvance(x_title) / 2,
                     d.Height() + (Title_Band_Below + m.ascent() - m.descent()) / 2),
             x_title);
  const QString y_title = "Intensity (counts)";
  p.save();
  p.translate(Title_Band_Left / 2.0 + (m.ascent() - m.descent()) / 2, d.Height() / 2.0);
  p.rotate(-90);
  p.drawText(QPointF(-m.horizontalAdvance(y_title) / 2, 0), y_title);
  p.restore();
}

// The whole figure onto a painter whose transform maps figure pixels.
void Paint_Figure(QPainter& p, const Recorded_Drawing& d, const QFont& font) {
  p.fillRect(QRectF(0, 0, Figure_Width(d), Figure_Height(d)), Qt::white);
  Draw_Titles(p, d, font);
  p.save();
  p.translate(Title_Band_Left, 0);
  p.setClipRect(QRectF(0, 0, d.Width(), d.Height()));
  {
    Painter_Canvas canvas(p, d.Width(), d.Height(), font);
    d.Replay(canvas);
  }
  p.restore();
}

double Scale_For(const Recorded_Drawing& d, int dpi) { return Print_Width_Inches * dpi / Figure_Width(d); }

}  // namespace

std::optional<Figure_Format> Figure_Format_Of(std::string_view extension) {
  std::string e(extension);
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (e == "png") return Figure_Format::Png;
  if (e == "svg") return Figure_Format::Svg;
  if (e == "pdf") return Figure_Format::Pdf;
  return std::nullopt;
}

const char* Figure_Extension(Figure_Format f) {
  switch (f) {
    case Figure_Format::Png: return "png";
    case Figure_Format::Svg: return "svg";
    case Figure_Format::Pdf: return "pdf";
  }
  return "";
}

QImage Figure_Image(const Recorded_Drawing& d, const QFont& font, int dpi) {
  if (dpi <= 0) {
    // The screen's own rasteriser on the picture, the titles around it.
    Plot_Image screen(d.Width(), d.Height());
    screen.Set_Font(font);
    d.Replay(screen);
    QImage figure(Figure_Width(d), Figure_Height(d), QImage::Format_RGB32);
    figure.fill(Qt::white);
    QPainter p(&figure);
    Draw_Titles(p, d, font);
    p.drawImage(Title_Band_Left, 0, screen.Image());
    return figure;
  }
  const double k = Scale_For(d, dpi);
  QImage figure(static_cast<int>(std::lround(Figure_Width(d) * k)), static_cast<int>(std::lround(Figure_Height(d) * k)),
                QImage::Format_RGB32);
  const int dots_per_metre = static_cast<int>(std::lround(dpi / 0.0254));
  figure.setDotsPerMeterX(dots_per_metre);
  figure.setDotsPerMeterY(dots_per_metre);
  QPainter p(&figure);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(k, k);
  Paint_Figure(p, d, font);
  return figure;
}

QString Write_Figure(const Recorded_Drawing& d, const QString& path, const Figure_Options& o) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return "Cannot write " + path + ": " + file.errorString();
  bool painted = true;
  switch (o.format) {
    case Figure_Format::Png:
      painted = Figure_Image(d, o.font, o.dpi).save(&file, "PNG");
      break;
    case Figure_Format::Svg: {
      QSvgGenerator svg;
      svg.setOutputDevice(&file);
      svg.setSize(QSize(Figure_Width(d), Figure_Height(d)));
      svg.setViewBox(QRect(0, 0, Figure_Width(d), Figure_Height(d)));
      svg.setTitle("Tessaly plot");
      QPainter p;
      painted = p.begin(&svg);
      if (painted) {
        Paint_Figure(p, d, o.font);
        painted = p.end();
      }
      break;
    }
    case Figure_Format::Pdf: {
      QPdfWriter pdf(&file);
      const double inches_high = Print_Width_Inches * Figure_Height(d) / Figure_Width(d);
      pdf.setPageSize(QPageSize(QSizeF(Print_Width_Inches, inches_high), QPageSize::Inch, "Figure"));
      pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
      pdf.setResolution(1200);
      pdf.setCreator("Tessaly");
      pdf.setTitle("Tessaly plot");
      QPainter p;
      painted = p.begin(&pdf);
      if (painted) {
        const double k = static_cast<double>(pdf.width()) / Figure_Width(d);
        p.scale(k, k);
        Paint_Figure(p, d, o.font);
        painted = p.end();
      }
      break;
    }
  }
  if (!painted) {
    file.cancelWriting();
    return "Cannot write " + path + ": the figure could not be drawn";
  }
  if (!file.commit()) return "Cannot write " + path + ": " + file.errorString();
  return {};
}

}  // namespace tessaly
