#pragma once
// The plot as a figure file: the drawing commands of the screen played onto
// a PNG image, an SVG drawing or a PDF page, with axis titles added in bands
// beside the picture (left: intensity in counts; below: 2-theta in degrees).
// The picture itself is drawn by the same commands as on screen; vectors
// stay vectors (each curve one path) and texts stay texts.
#include <QFont>
#include <QImage>
#include <QString>
#include <optional>
#include <string_view>

#include "plot/drawing.h"

namespace tessaly {

enum class Figure_Format { Png, Svg, Pdf };

// "png", "svg", "pdf" (any case, with or without the dot).
std::optional<Figure_Format> Figure_Format_Of(std::string_view extension);
const char* Figure_Extension(Figure_Format f);

// The figure is the picture plus a band of Title_Band_Left pixels at its
// left and Title_Band_Below under it. A PNG at 0 dpi is drawn at the
// screen's own size, pixel for pixel as the screen draws it; at N dpi the
// figure is Print_Width_Inches wide (a page-wide figure in a journal), so
// 300 dpi gives 1950 pixels across.
inline constexpr int Title_Band_Left = 24;
inline constexpr int Title_Band_Below = 30;
inline constexpr double Print_Width_Inches = 6.5;
inline constexpr int Default_Figure_Dpi = 300;

struct Figure_Options {
  Figure_Format format = Figure_Format::Png;
  int dpi = Default_Figure_Dpi;  // PNG only; 0: the screen's own size
  QFont font;                    // the picture's font, as on screen
};

// The figure as an image (the PNG's content).
QImage Figure_Image(const Recorded_Drawing& d, const QFont& font, int dpi);

// Writes the figure to `path`, whole or not at all (through a temporary
// file beside it). Returns an empty string, or the reason it failed, which
// names the file.
QString Write_Figure(const Recorded_Drawing& d, const QString& path, const Figure_Options& o);

}  // namespace tessaly
