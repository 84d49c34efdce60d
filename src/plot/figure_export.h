#pragma once
// A figure for print (plot/figure_layout.h) written as a PNG image, an SVG
// drawing or a PDF page of the figure's physical size. Vectors stay vectors
// and texts stay texts in DejaVu Sans.
#include <QImage>
#include <QString>
#include <optional>
#include <string_view>

#include "plot/figure_layout.h"

namespace tessaly {

enum class Figure_Format { Png, Svg, Pdf };

// "png", "svg", "pdf" (any case, with or without the dot).
std::optional<Figure_Format> Figure_Format_Of(std::string_view extension);
const char* Figure_Extension(Figure_Format f);

// PNG figures: 300 dots per inch unless asked otherwise.
inline constexpr int Default_Figure_Dpi = 300;

// Makes DejaVu Sans known to Qt from its installed file when the font
// configuration does not list it. False when it cannot be found.
bool Load_Figure_Font();

// The figure as an image at `dpi` dots per inch (the PNG's content).
QImage Figure_Image(const Figure::Layout& l, int dpi);

// Writes the figure to `path`, whole or not at all (through a temporary
// file beside it). Returns an empty string, or the reason it failed, which
// names the file.
QString Write_Figure(const Figure::Layout& l, const QString& path, Figure_Format format, int dpi);

}  // namespace tessaly
