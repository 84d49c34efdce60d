#pragma once
// A label that takes the size of its text, so a long path or value is never
// clipped at the width it had at start-up.
#include <QLabel>
#include <algorithm>

namespace tessaly {

class Auto_Size_Label : public QLabel {
 public:
  using QLabel::QLabel;

  // QLabel::setText is not virtual: the windows hold these labels by this
  // type, so every text they show goes through here and refits the label.
  void setText(const QString& text) {
    QLabel::setText(text);
    Fit_Text();
  }

  // Keeps the top-left corner; width and height follow the text, never
  // below the height the label was placed with.
  void Fit_Text() {
    const QSize hint = sizeHint();
    resize(hint.width(), std::max(hint.height(), height()));
  }
};

}  // namespace tessaly
