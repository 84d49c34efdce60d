#pragma once
// The plot picture of the main window (Image1). The core draws through the
// Canvas interface onto a cached image (1080 x 700 as designed, the plot's
// part of the window when that is resized); the widget's paint handler only
// copies that image, so a repaint never recomputes the plot. On a screen
// that scales the windows the picture is played again at the screen's
// device pixels, so lines and texts stay sharp.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>
#include <functional>

#include "core/canvas.h"
#include "plot/drawing.h"

namespace tessaly {

// Canvas commands rasterised onto a QImage, with the pixel rules of the
// drawing commands (see plot/canvas.h): lines leave out their end pixel,
// rectangles leave out their right and bottom edges. Coordinates may lie far
// outside the picture; only the visible pixels are touched.
class Plot_Image final : public Canvas {
 public:
  Plot_Image(int width, int height);

  const QImage& Image() const { return image_; }
  // A new, empty picture of width x height pixels (nothing drawn yet).
  void Resize(int width, int height);
  // The commands of the last full redraw and of what was drawn on top of
  // it, to draw the same picture onto an export surface. Runs of commands
  // that changed no pixel (the background editing draws its anchors again
  // after every window event) are left out once they grow long.
  const Recorded_Drawing& Recording() const { return recording_; }
  // Font of the texts; Text_Out writes it normal or bold.
  void Set_Font(const QFont& font) { font_ = font; }
  const QFont& Font() const { return font_; }
  // Called after every drawing command that changed a pixel (the widget
  // schedules a repaint). A command that paints pixels over with the colour
  // they already have asks for none: the background editing redraws its
  // anchors after every window event, and a repaint of an unchanged picture
  // would be one more event that wakes it, for ever.
  void On_Change(std::function<void()> changed) { changed_ = std::move(changed); }

  void Set_Pen_Color(Color c) override {
    pen_ = c;
    recording_.Set_Pen_Color(c);
  }
  void Set_Brush_Color(Color c) override {
    brush_ = c;
    recording_.Set_Brush_Color(c);
  }
  void Fill_Rect(Int left, Int top, Int right, Int bottom) override;
  void Move_To(Int x, Int y) override;
  void Line_To(Int x, Int y) override;
  void Rectangle(Int left, Int top, Int right, Int bottom) override;
  void Flood_Fill(Int x, Int y, Color border) override;
  // Black text on a box of the brush colour, placed by its top-left corner.
  void Text_Out(Int x, Int y, const std::string& text, bool bold) override;

 private:
  // Both return true when a pixel took a new colour.
  bool Plot(long long x, long long y, Color c);
  bool Fill(long long left, long long top, long long right, long long bottom, Color c);
  void Changed(bool changed = true) {
    if (changed) unchanged_from_ = npos;
    else if (unchanged_from_ == npos) unchanged_from_ = recorded_before_;
    if (unchanged_from_ != npos && recording_.Commands().size() - unchanged_from_ > Longest_Unchanged_Run) {
      recording_.Drop_From(unchanged_from_);
      unchanged_from_ = npos;
    }
    if (changed && changed_) changed_();
  }
  void Record() { recorded_before_ = recording_.Commands().size(); }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t Longest_Unchanged_Run = 20000;

  QImage image_;
  QFont font_;
  Color pen_ = Black;
  Color brush_ = White;
  Int pen_x_ = 0, pen_y_ = 0;
  std::function<void()> changed_;
  Recorded_Drawing recording_;
  std::size_t recorded_before_ = 0;
  std::size_t unchanged_from_ = npos;
};

// The widget that shows the picture. Empty (transparent) until the first
// drawing; reports mouse moves and presses in picture pixels.
class Plot_Picture : public QWidget {
  Q_OBJECT

 public:
  // The designed size.
  static constexpr int Width = 1080;
  static constexpr int Height = 700;

  explicit Plot_Picture(QWidget* parent = nullptr);

  Plot_Image& Canvas() { return canvas_; }
  const QImage& Image() const { return canvas_.Image(); }
  // What the widget paints, at the device pixels of its screen: the
  // picture itself at a ratio of 1, else the picture's drawing played
  // again at the ratio.
  QImage Screen_Image(qreal device_pixel_ratio);

 signals:
  void Mouse_Moved(int x, int y);
  void Mouse_Pressed(Qt::MouseButton button, int x, int y);
  // A press with Ctrl held, reported instead of Mouse_Pressed.
  void Ctrl_Pressed(Qt::MouseButton button, int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Plot_Image canvas_;
  QImage sharp_;          // the picture at the device pixels, when they differ
  bool sharp_valid_ = false;
};

}  // namespace tessaly
