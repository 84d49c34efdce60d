#pragma once
// A screen that shows nothing, for the fuzz targets: the core draws and
// reports into it at full speed.
#include <optional>
#include <string>

#include "core/canvas.h"
#include "core/ui.h"

namespace tessaly::fuzzing {

class Null_Canvas : public Canvas {
 public:
  void Set_Pen_Color(Color) override {}
  void Set_Brush_Color(Color) override {}
  void Fill_Rect(Int, Int, Int, Int) override {}
  void Move_To(Int, Int) override {}
  void Line_To(Int, Int) override {}
  void Rectangle(Int, Int, Int, Int) override {}
  void Flood_Fill(Int, Int, Color) override {}
  void Text_Out(Int, Int, const std::string&, bool) override {}
};

class Null_Ui : public Ui {
 public:
  void Show_Fit_Quality(const std::string&) override {}
  Canvas& Plot_Canvas() override { return canvas_; }
  void Set_Track_Bars(Int, Int) override {}
  void Bring_Plot_To_Front() override {}
  void Message_Box(const std::string&) override {}
  bool Warning_Ok_Cancel(const std::string&) override { return true; }
  void Error_Box(const std::string&) override {}
  std::optional<std::string> Open_File_Dialog() override { return std::nullopt; }
  std::optional<std::string> Save_File_Dialog() override { return std::nullopt; }
  void Process_Messages() override {}
  void Wait_For_Event() override {}

 private:
  Null_Canvas canvas_;
};

}  // namespace tessaly::fuzzing
