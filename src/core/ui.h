#pragma once
// What the computing core needs from the screen. The main window implements
// it; tests implement it with scripted answers, so the core runs headless.
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"

namespace tessaly {

class Canvas;

class Ui {
 public:
  virtual ~Ui() = default;

  // Decimal separator of the user's locale, for texts shown on screen.
  virtual std::string Decimal_Separator() const { return "."; }

  // Main window read-outs.
  virtual void Show_Fit_Quality(const std::string& text) = 0;  // Label3
  // The current pattern file after "Now working on:" (Label2).
  virtual void Show_File_Name(const std::string& /*path*/) {}

  // The plot picture and what goes with a redraw.
  virtual Canvas& Plot_Canvas() = 0;
  virtual void Set_Track_Bars(Int lower, Int upper) = 0;
  virtual void Bring_Plot_To_Front() = 0;

  // The end of a background editing hides "Calculate bkg", "Subtract bkg",
  // "Escape bkg" and "Smooth data" ("Save data" stays, for the processed
  // pattern). A screen without these buttons ignores it.
  virtual void Hide_Background_Buttons() {}
  // A pattern has been loaded (from its file or with saved initial values):
  // "Smooth data", the three background buttons and "Save data" are offered.
  virtual void Show_Pattern_Commands() {}

  // Message boxes. Message_Box is the plain box with OK, captioned with the
  // application title; Warning_Ok_Cancel answers true for OK; Error_Box shows
  // the error that stopped a command.
  virtual void Message_Box(const std::string& text) = 0;
  virtual bool Warning_Ok_Cancel(const std::string& text) = 0;
  virtual void Error_Box(const std::string& text) = 0;

  // File dialogs; nullopt when the user cancels. An open dialog lists every
  // file unless given a filter in Qt's form ("Name (*.KV*);;All (*.*)"),
  // whose first entry is then chosen.
  virtual std::optional<std::string> Open_File_Dialog(const std::string& filter = {}) = 0;
  virtual std::optional<std::string> Save_File_Dialog() = 0;

  // A list to choose one item from, the first one chosen at first: its
  // index, or nullopt when the user cancels. A screen that cannot ask takes
  // the first.
  virtual std::optional<Int> Choose_Item(const std::string& title, const std::string& label,
                                         const std::vector<std::string>& items) {
    (void)title, (void)label;
    if (items.empty()) return std::nullopt;
    return 0;
  }
  // A short message in the main window's status line ("Radiation set to
  // Co, the anode the file names"). A screen without one ignores it.
  virtual void Show_Status(const std::string& text) { (void)text; }

  // Lets every pending window event run, then returns.
  virtual void Process_Messages() = 0;
  // Blocks until at least one window event has been handled (never spins).
  virtual void Wait_For_Event() = 0;

  // ---- What a refinement shows while it runs ----------------------------
  // The defaults suit a front end without a screen: nothing is shown, every
  // question is answered "No" and every acknowledgement is taken at once.

  // Status panel: opened with the method's title as caption and "Program
  // running - Please wait" as text, no answer button shown, then the pending
  // events handled once so that it appears.
  virtual void Open_Status_Panel(const std::string& caption) { (void)caption; }
  // Progress: the panel's text, then the pending events handled once.
  virtual void Show_Progress(const std::string& text) { (void)text; }
  // Shows the question with "Yes" and "No" and waits, blocking on window
  // events, until one of them is clicked: 'Y' or 'N'. Returns 'N' at once
  // when a stop is asked (Stop_Requested) before or during the wait. The
  // caller sets User_Answer back to 'N' afterwards.
  virtual char Ask_Yes_No(const std::string& question) { (void)question; return 'N'; }
  // Shows the message with "ok". Wait_For_Ok waits, blocking on window
  // events, until "ok" is clicked or a stop is asked. A caller that writes to
  // its listing between showing and waiting calls both; Acknowledge does
  // both in a row.
  virtual void Show_Acknowledgement(const std::string& message) { (void)message; }
  virtual void Wait_For_Ok() {}
  void Acknowledge(const std::string& message) {
    Show_Acknowledgement(message);
    Wait_For_Ok();
  }
  // Hides the panel.
  virtual void Close_Status_Panel() {}

  // The settings window shows the curve table again from the state: values
  // of rows 1..Nb_Curves as numbers, shape selectors and statuses.
  virtual void Show_Curve_Table() {}

  // While a refinement runs (its prompts included) every command that would
  // change what it uses, or write it while it holds working widths, is
  // unavailable; false makes them available again as they were.
  virtual void Set_Refinement_Running(bool running) { (void)running; }

  // True once the user has asked a running refinement to stop: the main
  // window closing (the program then ends) or the Escape key. The
  // refinement looks at it after every handling of events and ends with its
  // cleanup. Set_Refinement_Running(true) clears an earlier Escape.
  virtual bool Stop_Requested() const { return false; }
};

}  // namespace tessaly
