#pragma once
// Start-up of the program and the screen side of the core (the Qt Ui).
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/ui.h"

class QWidget;

namespace tessaly {

class TForm1;
class TForm3;

// The application title: captions the plain message boxes and the error box.
inline constexpr char Application_Title[] = "Tes_saly - Win 32 bits version";

// What the core asks of the screen, answered by the main window and Qt's
// standard boxes and dialogs. The boxes and dialogs are virtual so that a
// test can answer them from a script instead of a person.
class Qt_Ui : public Ui {
 public:
  // The main window whose read-outs, plot and sliders this Ui drives; also
  // the parent of the boxes and dialogs.
  void Attach(TForm1* main_window) { main_ = main_window; }

  std::string Decimal_Separator() const override;
  void Show_Fit_Quality(const std::string& text) override;
  void Show_File_Name(const std::string& path) override;
  Canvas& Plot_Canvas() override;
  void Set_Track_Bars(Int lower, Int upper) override;
  void Bring_Plot_To_Front() override;
  void Hide_Background_Buttons() override;
  void Show_Pattern_Commands() override;
  void Message_Box(const std::string& text) override;
  bool Warning_Ok_Cancel(const std::string& text) override;
  void Error_Box(const std::string& text) override;
  std::optional<std::string> Open_File_Dialog(const std::string& filter = {}) override;
  std::optional<std::string> Save_File_Dialog() override;
  std::optional<Int> Choose_Item(const std::string& title, const std::string& label,
                                 const std::vector<std::string>& items) override;
  void Show_Status(const std::string& text) override;
  void Process_Messages() override;
  void Wait_For_Event() override;
  void Open_Status_Panel(const std::string& caption) override;
  void Show_Progress(const std::string& text) override;
  char Ask_Yes_No(const std::string& question) override;
  void Show_Acknowledgement(const std::string& message) override;
  void Wait_For_Ok() override;
  void Close_Status_Panel() override;
  void Show_Curve_Table() override;
  void Set_Refinement_Running(bool running) override;
  bool Stop_Requested() const override;

 protected:
  TForm1& Main_Window() const;

 private:
  TForm1* main_ = nullptr;
};

// The two windows, main window first. Closing the main window ends the
// application, whatever the settings window does.
struct Forms {
  Forms();
  Forms(Forms&&) noexcept;
  ~Forms();
  std::unique_ptr<TForm1> Form1;
  std::unique_ptr<TForm3> Form3;
};

// Creates Form1, then Form3, and ties them to `ui` and to each other. They
// are not shown yet: showing Form1 places and shows Form3.
Forms Create_Forms(App_State& state, Qt_Ui& ui);

// The command line, once Qt has taken its own options (-platform, -style,
// ...): `tessaly [--] [FILE]`, `tessaly --version`, `tessaly --help`.
struct Start_Arguments {
  bool version = false;
  bool help = false;
  std::optional<std::string> file;  // as given, relative to the current folder
  std::string error;                // not empty: the line is refused, and why
};
Start_Arguments Read_Start_Arguments(int argc, char** argv);

// The text of --help.
std::string Usage_Text();

// True when the file name ends in ".KV1" to ".KV6", in any case: the names
// of initial-values files.
bool Is_Initial_Values_Name(const std::string& path);

// Loads a file named at start: an initial-values file as "Load previously
// saved initial values" does with the file chosen, any other file as a
// pattern, as "Load experimental data" does. A file that cannot be taken
// shows the same error box and changes nothing.
void Open_File_Argument(Forms& forms, const std::string& path);

// The program: start-up values, fonts, the windows, the file argument, the
// event loop. A refused command line ends it with status 2.
int Run_Program(int argc, char** argv);

}  // namespace tessaly
