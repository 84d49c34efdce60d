/*
 * Fits the thumb of each horizontal slider into its rectangle less End_Margin at both ends, for
 * drawing, part geometry and hit tests alike, and fixes the thumb length at Thumb_Width; vertical
 * sliders and all other controls pass through unchanged.
 */
#include "app/track_bar_style.h"

#include <QApplication>
#include <QStyleOptionSlider>

namespace tessaly {

// The base is a new style of the same kind as the application's current one, found by its name.
Track_Bar_Style::Track_Bar_Style() : QProxyStyle(QApplication::style()->name()) {}

template <class F>
auto Track_Bar_Style::With_Margins(const QStyleOptionComplex* option, F call) const {
  const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
  // A nonzero depth_ means the base style is calling back while a narrowed call runs: narrowing
  // again would take the margins off twice.
  if (!slider || depth_ > 0 || slider->orientation != Qt::Horizontal) return call(option);
  QStyleOptionSlider narrowed = *slider;
  // A slider 200 pixels wide from x = 0 becomes x = 8..191, 184 pixels wide.
  narrowed.rect.adjust(End_Margin, 0, -End_Margin, 0);
  // Raises depth_ for the length of the call and lowers it again on return, even when `call`
  // throws.
  struct Depth {
    int& d;
    explicit Depth(int& d) : d(++d) {}
    ~Depth() { --d; }
  } depth(depth_);
  return call(&narrowed);
}

// Drawing, part rectangles and hit tests all go through the same narrowing, so a click lands on
// the thumb where it is drawn.
void Track_Bar_Style::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
  if (control != CC_Slider) return QProxyStyle::drawComplexControl(control, option, painter, widget);
  With_Margins(option, [&](const QStyleOptionComplex* o) {
    QProxyStyle::drawComplexControl(control, o, painter, widget);
  });
}

QRect Track_Bar_Style::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                      const QWidget* widget) const {
  if (control != CC_Slider) return QProxyStyle::subControlRect(control, option, part, widget);
  return With_Margins(option, [&](const QStyleOptionComplex* o) {
    return QProxyStyle::subControlRect(control, o, part, widget);
  });
}

QStyle::SubControl Track_Bar_Style::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                          const QPoint& point, const QWidget* widget) const {
  if (control != CC_Slider) return QProxyStyle::hitTestComplexControl(control, option, point, widget);
  return With_Margins(option, [&](const QStyleOptionComplex* o) {
    return QProxyStyle::hitTestComplexControl(control, o, point, widget);
  });
}

int Track_Bar_Style::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  if (metric == PM_SliderLength) return Thumb_Width;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

}  // namespace tessaly
