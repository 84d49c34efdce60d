#include "app/window_placement.h"

#include <algorithm>

namespace tessaly {

Window_Places Place_Windows(const Placement_Input& in) {
  const QRect& a = in.available;
  Window_Places w;
  const QSize main_size(std::max(std::min(in.main_frame.width(), a.width()), in.main_least.width()),
                        std::max(std::min(in.main_frame.height(), a.height()), in.main_least.height()));
  w.main = QRect(a.topLeft(), main_size);

  QSize settings = in.settings_frame.boundedTo(a.size());
  if (a.width() >= w.main.width() + settings.width()) {
    w.side_by_side = true;
    w.settings = QRect(QPoint(w.main.right() + 1, a.top()), settings);
    return w;
  }
  // Over the right part of the plot: right-aligned with the screen, below
  // the menu bar, left of it the command buttons stay free (narrower
  // content scrolls) while the screen leaves the least width for it.
  const int buttons_end = w.main.left() + in.main_left_band;
  int left = a.right() + 1 - settings.width();
  if (left < buttons_end) {
    const int width_left = a.right() + 1 - buttons_end;
    settings.setWidth(std::max(width_left, std::min(in.settings_least.width(), settings.width())));
    left = std::max(a.left(), a.right() + 1 - settings.width());
  }
  int top = w.main.top() + in.main_top_band;
  int height = std::min(settings.height(), a.bottom() + 1 - top);
  if (height < in.settings_least.height()) {
    height = std::min(in.settings_least.height(), a.height());
    top = a.bottom() + 1 - height;
  }
  w.settings = QRect(left, top, settings.width(), height);
  return w;
}

}  // namespace tessaly
