#pragma once
// Figures from the batch front end. The writer is a separate module
// (libtessaly_figure.so, beside the executable) that brings Qt with it; it is
// loaded the first time a figure is asked for, never by a plain run, whose
// start-up therefore stays free of the windowing libraries.
#include <string>

#include "plot/figure_layout.h"

namespace tessaly::batch {

// Loads the writer and starts it; call from the main thread before the
// jobs start. Returns an empty string, or why it cannot be loaded.
std::string Load_Figure_Writer();

// Writes the figure `l` to `path` as "png", "svg" or "pdf" (dpi for a PNG).
// Returns an empty string, or the reason, naming the file. Safe from any
// thread once Load_Figure_Writer succeeded.
std::string Write_Figure_File(const Figure::Layout& l, const std::string& path, const std::string& format,
                              int dpi);

}  // namespace tessaly::batch
