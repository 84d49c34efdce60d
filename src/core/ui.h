#pragma once
// What the computing core needs from the screen. The main window implements
// it; tests implement it with scripted answers, so the core runs headless.
#include <optional>
#include <string>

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

  // Lets every pending window event run, then returns.
  virtual void Process_Messages() = 0;
  // Blocks until at least one window event has been handled (never spins).
  virtual void Wait_For_Event() = 0;
};

}  // namespace tessaly
