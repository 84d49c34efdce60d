#pragma once
// Where the two windows open on a screen: the main window at the top-left
// corner of the screen's free area, at its designed size when that fits and
// fitted to the area otherwise; the settings window beside it when both fit
// side by side, else over the right part of the plot, below the main
// window's menu bar and clear of its command buttons, its content scrolling
// when the area is smaller than the designed window. Rectangles are window
// frames (title bars included) in the screen's coordinates.
#include <QRect>
#include <QSize>

namespace tessaly {

struct Placement_Input {
  QRect available;       // the screen's area for windows (without panels and docks)
  QSize main_frame;      // the main window at its designed size, frame included
  QSize main_least;      // the smallest main window that keeps every control usable
  QSize settings_frame;  // the settings window at its designed size, frame included
  QSize settings_least;  // the smallest settings window worth opening
  int main_top_band = 0;   // main frame's top to the lower edge of its menu bar
  int main_left_band = 0;  // main frame's left to the right of its command buttons
};

struct Window_Places {
  QRect main;
  QRect settings;
  bool side_by_side = false;
};

Window_Places Place_Windows(const Placement_Input& in);

}  // namespace tessaly
