/*
 * Turns a computed figure layout into a PNG image, a PDF page or SVG text. Paint scales a QPainter
 * so that the layout's point coordinates land in device units. Painter_Surface then carries out
 * Figure::Draw's fill, line, circle, text and clip calls on that painter. Figure_Image paints onto
 * a white image sized from the dpi. Write_Figure either encodes that image, draws the same calls
 * onto a PDF page, or writes Figure::Svg_Text. It writes through a QSaveFile, so the target file
 * changes only when drawing succeeded.
 */
#include "plot/figure_export.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>
#include <cctype>
#include <cmath>
#include <string>

namespace tessaly {

namespace {

// Load_Figure_Font registers this installed file only when Qt's font families lack
// Figure::Font_Family.
constexpr char Dejavu_File[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

QColor To_Qt(Color c) { return QColor(c.r, c.g, c.b); }

// The figure onto a painter whose transform maps points onto its device.
class Painter_Surface final : public Figure::Surface {
 public:
  explicit Painter_Surface(QPainter& p) : p_(p) {}

  void Fill(const Figure::Box& b, Color c) override {
    p_.fillRect(QRectF(b.left, b.top, b.Width(), b.Height()), To_Qt(c));
  }
  void Polyline(const std::vector<Figure::Point>& points, const Figure::Stroke& s) override {
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(points.size()));
    for (const Figure::Point& pt : points) line << QPointF(pt.x, pt.y);
    p_.setPen(Pen(s));
    p_.setBrush(Qt::NoBrush);
    p_.drawPolyline(line);
  }
  // All markers go into one path, so a single drawPath strokes every circle with one pen; each
  // radius is half the diameter.
  void Circles(const std::vector<Figure::Point>& centres, double diameter, const Figure::Stroke& s) override {
    QPainterPath path;
    for (const Figure::Point& c : centres) path.addEllipse(QPointF(c.x, c.y), diameter / 2, diameter / 2);
    p_.setPen(Pen(s));
    p_.setBrush(Qt::NoBrush);
    p_.drawPath(path);
  }
  void Draw_Text(const Figure::Text& t) override {
    // Qt turns a point size into pixels at the device's resolution; the
    // painter then scales points onto the device, so the size is asked
    // in points of a 72-dpi device.
    QFont f(QString::fromLatin1(Figure::Font_Family));
    // For example, a device reporting 1200 dpi asks for 0.48 pt when t.size is 8. Qt draws that as
    // 8 logical units, and the painter's scale then turns them into 8 points on the page.
    f.setPointSizeF(t.size * 72.0 / p_.device()->logicalDpiY());
    // Without hinting or kerning, drawn advances follow the plain font widths that
    // Figure::Text_Width measures, so anchors agree with the layout's text boxes.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    const QString text = QString::fromStdString(t.text);
    const QFontMetricsF m(f, p_.device());
    const double w = m.horizontalAdvance(text);
    // The anchor offset along the baseline: End shifts left by the full width, Middle by half.
    const double start = t.anchor == Figure::Anchor::Start ? 0 : t.anchor == Figure::Anchor::Middle ? -w / 2 : -w;
    // save and restore keep this text's font, pen, translation and rotation from reaching later
    // calls.
    p_.save();
    p_.setFont(f);
    p_.setPen(Qt::black);
    p_.translate(t.at.x, t.at.y);
    // The rotation follows the translation, so the text turns about its anchor and reads upwards.
    if (t.upright) p_.rotate(-90);
    p_.drawText(QPointF(start, 0), text);
    p_.restore();
  }
  // A new box replaces any earlier clip instead of intersecting with it; nullopt turns clipping
  // off.
  void Clip(const std::optional<Figure::Box>& b) override {
    if (b)
      p_.setClipRect(QRectF(b->left, b->top, b->Width(), b->Height()));
    else
      p_.setClipping(false);
  }

 private:
  static QPen Pen(const Figure::Stroke& s) {
    QPen pen(To_Qt(s.color));
    pen.setWidthF(s.width);
    // Flat caps end each line exactly at its points, so dash lengths are not stretched by caps.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    const std::vector<double> dashes = Figure::Dash_Pattern(s.dash);
    if (!dashes.empty()) {
      // Qt counts dashes in pen widths.
      QList<qreal> pattern;
      // For example, the Dashed pattern {4, 2} at a width of 0.5 becomes {8, 4} pen widths.
      for (double d : dashes) pattern << d / s.width;
      pen.setDashPattern(pattern);
    }
    return pen;
  }

  QPainter& p_;
};

void Paint(QPainter& p, const Figure::Layout& l, double device_units_per_point) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // The scale comes before any drawing, so every Figure coordinate in points is multiplied into
  // device units.
  p.scale(device_units_per_point, device_units_per_point);
  Painter_Surface surface(p);
  Figure::Draw(l, surface);
}

}  // namespace

std::optional<Figure_Format> Figure_Format_Of(std::string_view extension) {
  std::string e(extension);
  // Only one leading dot is removed, so ".PNG" gives Png, while "..png" and "" give nullopt.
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

bool Load_Figure_Font() {
  // The static is initialised once, so a failure to find the font is remembered and never retried.
  static const bool loaded = [] {
    if (QFontDatabase::families().contains(QString::fromLatin1(Figure::Font_Family))) return true;
    return QFontDatabase::addApplicationFont(QString::fromLatin1(Dejavu_File)) >= 0;
  }();
  return loaded;
}

QImage Figure_Image(const Figure::Layout& l, int dpi) {
  Load_Figure_Font();
  // The image size is the layout's size in points times dpi / Points_Per_Inch, rounded.
  const double k = dpi / Figure::Points_Per_Inch;
  QImage figure(static_cast<int>(std::lround(l.width * k)), static_cast<int>(std::lround(l.height * k)),
                QImage::Format_RGB32);
  // The dpi is stored as dots per metre, for example 300 dpi gives 11811, so the PNG carries its
  // physical size.
  const int dots_per_metre = static_cast<int>(std::lround(dpi / 0.0254));
  figure.setDotsPerMeterX(dots_per_metre);
  figure.setDotsPerMeterY(dots_per_metre);
  // The RGB32 buffer starts unset, so it is filled white before painting.
  figure.fill(Qt::white);
  QPainter p(&figure);
  Paint(p, l, k);
  return figure;
}

QString Write_Figure(const Figure::Layout& l, const QString& path, Figure_Format format, int dpi) {
  Load_Figure_Font();
  QSaveFile file(path);
  // If the file cannot be opened, the path is returned with Qt's reason, and no temporary file is
  // kept.
  if (!file.open(QIODevice::WriteOnly)) return "Cannot write " + path + ": " + file.errorString();
  bool painted = true;
  switch (format) {
    case Figure_Format::Png:
      painted = Figure_Image(l, dpi).save(&file, "PNG");
      break;
    case Figure_Format::Svg: {
      const std::string svg = Figure::Svg_Text(l);
      // The write counts only if every byte of the SVG text was written.
      painted = file.write(svg.data(), static_cast<qint64>(svg.size())) == static_cast<qint64>(svg.size());
      break;
    }
    case Figure_Format::Pdf: {
      // Points as the page's units at a fine resolution; vectors and texts
      // keep every digit the layout gives them.
      constexpr int Pdf_Resolution = 1200;
      QPdfWriter pdf(&file);
      // An exact page in points with zero margins makes the page match the layout, with the
      // painter's origin at its corner.
      pdf.setPageSize(QPageSize(QSizeF(l.width, l.height), QPageSize::Point, "Figure", QPageSize::ExactMatch));
      pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
      pdf.setResolution(Pdf_Resolution);
      pdf.setCreator("Tessaly");
      pdf.setTitle("Tessaly plot");
      QPainter p;
      painted = p.begin(&pdf);
      if (painted) {
        Paint(p, l, Pdf_Resolution / Figure::Points_Per_Inch);
        // end() reports whether the PDF was finished; a false result also cancels the file.
        painted = p.end();
      }
      break;
    }
  }
  if (!painted) {
    // Cancelling drops the temporary file, so any existing file at path stays as it was.
    file.cancelWriting();
    return "Cannot write " + path + ": the figure could not be drawn";
  }
  // commit replaces the target only now, after all content is written.
  if (!file.commit()) return "Cannot write " + path + ": " + file.errorString();
  return {};
}

}  // namespace tessaly
