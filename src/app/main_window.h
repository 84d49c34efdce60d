#pragma once
// The main window (TForm1): the plot, the command buttons, the range
// sliders, the read-outs and the status panel of the refinements. Its client
// area is designed at 1272 x 754 pixels, where every control stands at its
// designed pixel place; the user may resize and maximise the window, and
// the plot takes the room.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/ui.h"

class QAction;
class QGroupBox;
class QLabel;
class QPushButton;
class QShortcut;
class QSlider;

namespace tessaly {

class Auto_Size_Label;
class Export_Commands;
class Plot_Picture;
class TForm3;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int Client_Width = 1272;
  static constexpr int Client_Height = 754;
  // The smallest client area: every control whole and usable.
  static constexpr int Least_Client_Width = 720;
  static constexpr int Least_Client_Height = 440;

  TForm1(App_State& state, Ui& ui, QWidget* parent = nullptr);
  ~TForm1() override;

  // The "Calculation settings" window, created after this one (a tool
  // window of this one); the command keys work there too.
  void Set_Settings_Window(TForm3* form3);
  TForm3* Settings_Window() const { return form3_; }

  // Menu "File", "Load experimental data": reads the chosen pattern file,
  // shows its limits, refreshes the plot and offers the pre-processing
  // buttons. A file that cannot be read changes nothing.
  void Loadexperimentaldata1Click();
  // The same for a file named in advance (the program's file argument).
  void Load_Experimental_Data(const std::string& path);
  // "Save data": writes the pattern as it now stands to a file chosen by the
  // user (asking before overwriting one), which becomes the current file.
  void Save_Processed_Data();
  // "Save": writes the initial-values file and the fit file beside the
  // pattern, both with the fit quality shown; errors in one box.
  void Save_Results();
  // Menu "File", "Quit": stops a waiting background edit, closes the window.
  void Quit1Click();

  // Pre-processing: region of interest, zoom, cursor read-out, smoothing and
  // background editing.
  // "Define R.o.I.": the fitted range from the two sliders, on a 0.1-degree
  // grid counted from the axis origin, crossed sliders swapped, clamped to
  // the pattern; then the refresh, which zooms the plot onto it.
  void Modify_Limits_And_Zoom();
  // "Reset zoom": the fitted range becomes the whole pattern.
  void Zoom_Reset();
  // Mouse move over the plot picture (x, y in picture pixels): the 2-theta
  // and intensity under the pointer, inside the plot box only.
  void Position_Curseur(int x, int y);
  // "Smooth data": whole pattern as range, refresh, smoothing, refresh.
  void Lance_Smoothing();
  // "Calculate bkg": the background editing over the whole pattern; returns
  // when "Subtract bkg", "Escape bkg" or "Quit" has ended it.
  void Lance_Calcul_Bkg();
  // Mouse button on the plot picture: a click for the background editing.
  void Edition_Bkg(Qt::MouseButton button, int x, int y);
  // "Subtract bkg": ends the editing with the subtraction.
  void Soustraction_Background();
  // "Escape bkg": ends the editing without subtraction; in any case puts
  // the pre-processing buttons and "Save data" away and redraws.
  void Cancel_Bkg_Calc();
  // "Propose curves" (Ctrl+G, from either window): the settings window's
  // command. Ctrl + left click on the plot: a curve measured there is
  // added (while fewer than six exist); Ctrl + right click: the curve whose
  // position is nearest is removed.
  void Propose_Curves();
  void Ctrl_Click(Qt::MouseButton button, int x, int y);
  // "Run": refuses an incomplete curve table with a message, otherwise runs
  // the refinement and returns when it has ended.
  void Start_Calculation();
  // The answer buttons of the status panel.
  void Button2Click();  // Yes
  void Button3Click();  // No
  void Button4Click();  // ok

  // The status panel, as the refinements use it through the Ui.
  void Open_Status_Panel(const QString& caption);
  void Show_Progress(const QString& text);
  char Ask_Yes_No(const QString& question);
  void Show_Acknowledgement(const QString& message);
  void Wait_For_Ok();
  void Close_Status_Panel();
  // Greys out, for the length of a run, every command that would change
  // what the run uses (here and in the settings window), and restores each
  // one as it was afterwards.
  void Set_Refinement_Running(bool running);
  bool Refinement_Running() const { return running_; }
  // The main window is closing, or Escape was pressed during a run.
  bool Stop_Requested() const { return closing_ || escape_pressed_; }

  // The client area; every control below is placed in its coordinates.
  QWidget* Client = nullptr;

  QAction* Loadexperimentaldata1 = nullptr;
  QAction* Quit1 = nullptr;
  QAction* Propose_Curves1 = nullptr;
  QAction* Run_Key = nullptr;   // F5: "Run"
  QAction* Save_Key = nullptr;  // Ctrl+S: "Save"

  Plot_Picture* Image1 = nullptr;
  // Export plot, Export results, Copy results, Difference curve.
  Export_Commands* Exports = nullptr;
  QPushButton* Button1 = nullptr;   // Run
  QPushButton* Button5 = nullptr;   // Calculate bkg
  QPushButton* Button6 = nullptr;   // Subtract bkg
  QPushButton* Button7 = nullptr;   // Escape bkg
  QPushButton* Button8 = nullptr;   // Smooth data
  QPushButton* Button9 = nullptr;   // Save data
  QPushButton* Button10 = nullptr;  // Reset zoom
  QPushButton* Button11 = nullptr;  // Save
  QPushButton* Button12 = nullptr;  // Define R.o.I.
  QSlider* TrackBar1 = nullptr;     // lower limit, 0..1000
  QSlider* TrackBar2 = nullptr;     // upper limit, 0..1000

  Auto_Size_Label* Label1 = nullptr;   // "Now working on:"
  Auto_Size_Label* Label2 = nullptr;   // current file
  Auto_Size_Label* Label3 = nullptr;   // fit quality
  Auto_Size_Label* Label4 = nullptr;   // "Fit quality:"
  Auto_Size_Label* Label5 = nullptr;   // cursor 2-theta
  Auto_Size_Label* Label7 = nullptr;   // "X cursor:"
  Auto_Size_Label* Label8 = nullptr;   // cursor intensity
  Auto_Size_Label* Label9 = nullptr;   // "Y cursor:"
  Auto_Size_Label* Label10 = nullptr;  // "Lower limit"
  Auto_Size_Label* Label11 = nullptr;  // "Upper limit"

  // Status panel of the refinements.
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label6 = nullptr;
  QPushButton* Button2 = nullptr;  // Yes
  QPushButton* Button3 = nullptr;  // No
  QPushButton* Button4 = nullptr;  // ok

 signals:
  // The window has closed: the application ends.
  void Closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build_Menu();
  void Build_Buttons();
  void Build_Sliders_And_Labels();
  void Build_Status_Panel();
  void Build_Shortcuts();
  // The controls of a client area of `size` (see main_window.cpp).
  void Layout_Client(QSize size);
  // Both windows placed on the screen (window_placement.h); with
  // only_if_framed_anew, only when a window manager has framed a window
  // since the last placement.
  void Place_Windows(bool only_if_framed_anew = false);
  void Set_Focus_Order();
  void Connect_Preprocessing();
  // Shows the fitted-range limits in the settings window with p / d.
  void Show_Range_Limits(int precision, int decimals);
  // First showing: both windows placed on the screen, room for six curves,
  // the rows of the curve table.
  void FormShow();
  void Show_Current_File();
  // The settings window over this one again (see main_window.cpp).
  void Raise_Settings_Window();
  void Take_Anode();

  // Blocks on window events until `done` holds or a stop is asked.
  template <class Done>
  void Wait_Until(Done done);

  App_State& state_;
  Ui& ui_;
  TForm3* form3_ = nullptr;
  bool shown_ = false;
  QMargins placed_frame_, placed_settings_frame_;

  bool running_ = false;
  bool closing_ = false;
  bool escape_pressed_ = false;
  QShortcut* escape_ = nullptr;
  QElapsedTimer progress_clock_;  // since the events were last handled by a progress step
  // The controls greyed out by the run under way, with their former state.
  std::vector<std::pair<QPointer<QObject>, bool>> disabled_;
};

}  // namespace tessaly
