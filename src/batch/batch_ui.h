#pragma once
// The screen of the batch front end: a canvas that draws nothing and a Ui
// that answers every question from the command-line options at once, keeps
// what the engine shows and never waits for a person.
#include <string>
#include <vector>

#include "batch/options.h"
#include "core/canvas.h"
#include "core/ui.h"

namespace tessaly::batch {

// The Python module's screen derives from it to look for Ctrl+C.
class Batch_Ui : public Ui {
 public:
  explicit Batch_Ui(Simplex_Answer simplex) : simplex_(simplex) {}

  // The fit-quality text shown last ("97.512%"), as the windows' read-out
  // would hold it; "Save" writes it into the fit file.
  const std::string& Fit_Quality_Text() const { return fit_quality_text_; }
  // Messages and errors the engine showed, in order, for the diagnostics.
  const std::vector<std::string>& Notes() const { return notes_; }

  void Show_Fit_Quality(const std::string& text) override { fit_quality_text_ = text; }
  Canvas& Plot_Canvas() override { return target_ ? *target_ : canvas_; }
  // Draws the plot into `c` (a figure) instead of nowhere; nullptr undoes it.
  void Set_Plot_Canvas(Canvas* c) { target_ = c; }
  void Set_Track_Bars(Int, Int) override {}
  void Bring_Plot_To_Front() override {}
  void Message_Box(const std::string& text) override { notes_.push_back(text); }
  // Nothing the batch runs asks to overwrite; Cancel keeps every file.
  bool Warning_Ok_Cancel(const std::string& text) override {
    notes_.push_back(text);
    return false;
  }
  void Error_Box(const std::string& text) override { notes_.push_back(text); }
  std::optional<std::string> Open_File_Dialog(const std::string&) override { return std::nullopt; }
  std::optional<std::string> Save_File_Dialog() override { return std::nullopt; }
  void Process_Messages() override {}
  // There are no window events: a wait would never end.
  void Wait_For_Event() override;

  // The refinement's prompts, answered at once: the simplex question by
  // --simplex, every "ok" taken as clicked. The status panel, the curve
  // table and the greying of commands have nothing to show.
  char Ask_Yes_No(const std::string&) override { return simplex_ == Simplex_Answer::Auto ? 'Y' : 'N'; }
  void Show_Acknowledgement(const std::string&) override {}
  void Wait_For_Ok() override {}

 private:
  Simplex_Answer simplex_;
  Null_Canvas canvas_;
  Canvas* target_ = nullptr;
  std::string fit_quality_text_ = "No file selected";
  std::vector<std::string> notes_;
};

}  // namespace tessaly::batch
