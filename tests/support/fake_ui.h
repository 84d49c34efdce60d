#pragma once
// Test doubles for the screen: a canvas that records drawing commands and a
// Ui that records what the core shows and answers from a script.
#include <deque>
#include <functional>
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
  std::vector<std::string> statuses;  // the status line's texts, in order
  void Show_Status(const std::string& t) override { statuses.push_back(t); }
  std::optional<std::string> Save_File_Dialog() override { return Pop(save_answers); }
  void Process_Messages() override {
    ++processed;
    if (on_events) on_events();
  }
  void Wait_For_Event() override {
    ++processed;
    if (on_events) on_events();
  }

  // ---- Refinement screen ----------------------------------------------------
  // Everything the status panel and the table show, in order: "panel:<caption>",
  // "progress:<text>", "ask:<question>", "ok:<message>", "close", "table",
  // "running:1" / "running:0".
  std::vector<std::string> log;
  std::string panel_text;  // what Label6 would show now
  bool panel_open = false;
  // Answers to Yes/No questions, consumed in order; an empty script answers No.
  std::deque<char> yes_no_answers;
  // Runs inside every prompt's wait and every handling of pending events, as
  // a nested window command would.
  std::function<void()> on_events;
  std::function<void()> on_prompt;
  bool stop = false;  // what Stop_Requested answers
  // Asked at every stop check as well, when set: a stop that comes in the
  // middle of the iterations.
  std::function<bool()> stop_when;

  void Open_Status_Panel(const std::string& caption) override {
    log.push_back("panel:" + caption);
    panel_open = true;
    panel_text = "Program running - Please wait";
    Process_Messages();
  }
  void Show_Progress(const std::string& text) override {
    log.push_back("progress:" + text);
    panel_text = text;
    Process_Messages();
  }
  char Ask_Yes_No(const std::string& question) override {
    log.push_back("ask:" + question);
    panel_text = question;
    if (on_prompt) on_prompt();
    Wait_For_Event();
    if (stop) return 'N';
    if (yes_no_answers.empty()) return 'N';
    const char a = yes_no_answers.front();
    yes_no_answers.pop_front();
    return a;
  }
  void Show_Acknowledgement(const std::string& message) override {
    log.push_back("ok:" + message);
    panel_text = message;
  }
  void Wait_For_Ok() override {
    if (on_prompt) on_prompt();
    Wait_For_Event();
  }
  void Close_Status_Panel() override {
    log.push_back("close");
    panel_open = false;
  }
  void Show_Curve_Table() override { log.push_back("table"); }
  void Set_Refinement_Running(bool running) override {
    log.push_back(running ? "running:1" : "running:0");
    if (running) stop = false;
  }
  bool Stop_Requested() const override { return stop || (stop_when && stop_when()); }

 private:
  static std::optional<std::string> Pop(std::deque<std::optional<std::string>>& q) {
    if (q.empty()) return std::nullopt;
    auto a = q.front();
    q.pop_front();
    return a;
  }
};

}  // namespace tessaly::testing
