#pragma once
// Look of the two range sliders: a 12-pixel thumb that travels over the
// slider less a margin at each end, as a Windows track bar's does. The
// captions "Lower limit" and "Upper limit" end just past the sliders' left
// edge; without the margin the thumb at position 0 would cover their last
// letter.
#include <QProxyStyle>

namespace tessaly {

class Track_Bar_Style : public QProxyStyle {
 public:
  static constexpr int Thumb_Width = 12;
  // Pixels kept free at each end of the slider.
  static constexpr int End_Margin = 8;

  // Draws as the application's style does otherwise.
  Track_Bar_Style();

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget = nullptr) const override;
  SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& point,
                                   const QWidget* widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;

 private:
  // Runs `call` with the slider's rectangle narrowed by the end margins. The
  // base style asks this style again for the parts of the same slider while
  // it draws; those calls already carry the narrowed rectangle.
  template <class F>
  auto With_Margins(const QStyleOptionComplex* option, F call) const;

  mutable int depth_ = 0;
};

}  // namespace tessaly
