#pragma once
// Test doubles for the screen: a canvas that records drawing commands and a
// Ui that records what the core shows and answers from a script.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/ui.h"
#include "core/canvas.h"

namespace tessaly::testing {

struct Draw_Command {
  enum Kind { Pen, Brush, Fill, Move, Line, Rect, Flood, Text } kind;
  Int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Color color{};
  std::string text;
  bool bold = false;
};

class Recording_Canvas : public Canvas {
 public:
  std::vector<Draw_Command> commands;
  Color pen = Black, brush = White;

  void Set_Pen_Color(Color c) override { pen = c; commands.push_back({Draw_Command::Pen, 0, 0, 0, 0, c, {}, false}); }
  void Set_Brush_Color(Color c) override { brush = c; commands.push_back({Draw_Command::Brush, 0, 0, 0, 0, c, {}, false}); }
  void Fill_Rect(Int l, Int t, Int r, Int b) override { commands.push_back({Draw_Command::Fill, l, t, r, b, brush, {}, false}); }
  void Move_To(Int x, Int y) override { commands.push_back({Draw_Command::Move, x, y, 0, 0, pen, {}, false}); }
  void Line_To(Int x, Int y) override { commands.push_back({Draw_Command::Line, x, y, 0, 0, pen, {}, false}); }
  void Rectangle(Int l, Int t, Int r, Int b) override { commands.push_back({Draw_Command::Rect, l, t, r, b, pen, {}, false}); }
  void Flood_Fill(Int x, Int y, Color border) override { commands.push_back({Draw_Command::Flood, x, y, 0, 0, border, {}, false}); }
  void Text_Out(Int x, Int y, const std::string& t, bool bold) override { commands.push_back({Draw_Command::Text, x, y, 0, 0, pen, t, bold}); }

  std::vector<Draw_Command> Of_Kind(Draw_Command::Kind k) const {
    std::vector<Draw_Command> out;
    for (const auto& c : commands)
      if (c.kind == k) out.push_back(c);
    return out;
  }
};

class Fake_Ui : public Ui {
 public:
  std::string separator = ".";
  std::vector<std::string> fit_quality_texts;
  std::vector<std::string> messages, warnings, errors;
  Int track_lower = -1, track_upper = -1;
  int plot_brought_to_front = 0;
  int processed = 0;
  int background_buttons_hidden = 0;
  Recording_Canvas canvas;
  // Scripted answers, consumed in order; an empty script answers Cancel / OK.
  std::deque<bool> warning_answers;
  std::deque<std::optional<std::string>> open_answers, save_answers;
  std::vector<std::string> open_filters, file_names;

  std::string Decimal_Separator() const override { return separator; }
  void Show_Fit_Quality(const std::string& t) override { fit_quality_texts.push_back(t); }
  Canvas& Plot_Canvas() override { return canvas; }
  void Set_Track_Bars(Int lower, Int upper) override { track_lower = lower; track_upper = upper; }
  void Bring_Plot_To_Front() override { ++plot_brought_to_front; }
  void Hide_Background_Buttons() override { ++background_buttons_hidden; }
  void Message_Box(const std::string& t) override { messages.push_back(t); }
  bool Warning_Ok_Cancel(const std::string& t) override {
    warnings.push_back(t);
    if (warning_answers.empty()) return false;
    const bool a = warning_answers.front();
    warning_answers.pop_front();
    return a;
  }
  void Error_Box(const std::string& t) override { errors.push_back(t); }
  std::optional<std::string> Open_File_Dialog(const std::string& filter = {}) override {
    open_filters.push_back(filter);
    return Pop(open_answers);
  }
  void Show_File_Name(const std::string& path) override { file_names.push_back(path); }
  std::optional<std::string> Save_File_Dialog() override { return Pop(save_answers); }
  void Process_Messages() override { ++processed; }
  void Wait_For_Event() override { ++processed; }

 private:
  static std::optional<std::string> Pop(std::deque<std::optional<std::string>>& q) {
    if (q.empty()) return std::nullopt;
    auto a = q.front();
    q.pop_front();
    return a;
  }
};

}  // namespace tessaly::testing
