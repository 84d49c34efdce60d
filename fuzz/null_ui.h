#pragma once
// A screen for the fuzz targets: the tests' scripted Ui (kept in step with
// the Ui interface), with a canvas that records nothing, so that the core
// draws at full speed and memory stays that of the input.
#include <string>

#include "core/canvas.h"
#include "support/fake_ui.h"

namespace tessaly::fuzzing {

class Null_Ui : public testing::Fake_Ui {
 public:
  Canvas& Plot_Canvas() override { return canvas_; }

 private:
  Null_Canvas canvas_;
};

}  // namespace tessaly::fuzzing
