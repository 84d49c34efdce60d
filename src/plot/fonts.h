#pragma once
// The program's typeface. Both windows are laid out in pixels for Tahoma;
// sizes are pixel heights, not points, so the layout does not move with the
// screen's resolution. It lives beside the drawing surfaces because the plot
// picture and the figure writer (of the windows and of tessaly-batch's
// figure module) write their text with it too.
class QFont;

namespace tessaly {

// Registers Tahoma and Tahoma Bold from the files that Debian's fonts-wine
// package installs (fontconfig does not index that folder); bold text keeps
// the widths of Tahoma Bold and is drawn with visibly heavier strokes.
// Returns false when the regular face is missing: the windows then use the
// default sans font. Safe to call more than once.
bool Load_Tahoma_Fonts();

// Tahoma (or the default sans font) at `pixel_size` pixels high.
QFont Tahoma_Font(int pixel_size, bool bold = false);

}  // namespace tessaly
