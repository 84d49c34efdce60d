#pragma once
// The "Calculation settings" window (TForm3): general options and the table
// of elementary curves. Not modal, cannot be closed; a tool window of the
// main window, always in front of it. Its size is the designed 920 x 600,
// or less where the screen is smaller (Fit_Size), its content then
// scrolling; the user cannot resize it.
//
// Every handler writes the application state through the routines of
// settings/general_options.h and settings/curve_table.h and then shows the
// result; a typed number is taken when the focus leaves its field. The public
// handlers throw tessaly::Error, so that an operation calling them (the
// loading of initial values) stops where they fail; the window's own events
// run them through Run_Command.
#include <QWidget>
#include <array>
#include <vector>

#include "core/app_state.h"
#include "core/ui.h"
#include "settings/curve_table.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace tessaly {

class Radio_Group;

class TForm3 : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize Fixed_Size{920, 600};
  static constexpr QSize Least_Size{320, 200};

  // With a parent (the main window) it is a tool window of it.
  TForm3(App_State& state, Ui& ui, QWidget* parent = nullptr);

  // The window's size, at most the designed one (and at least Least_Size):
  // scroll bars appear for what it cannot show.
  void Fit_Size(QSize size);
  // Where the content stands, scrolled by (0, 0) when it is whole.
  QPoint Scrolled() const { return scrolled_; }
  ~TForm3() override;

  // Label8 and Label9: limits of the experimental pattern.
  void Show_Pattern_Limits(const QString& start, const QString& end);
  // Shows the radiation the state holds after a pattern file named its
  // anode (index into the radiations), without running the selector's handler.
  void Show_Radiation(Int index);
  // Edit1 and Edit2: limits of the fitted range.
  void Show_Range_Limits(const QString& start, const QString& end);
  // Row-visibility update of the curve table (TForm4.Affiche_Tableau_Entree_Valeurs):
  // rows 1..Nb_Curves shown, the K-alpha2 shape selectors and their heading
  // only with doublets, the other rows hidden. Values and texts stay.
  void Affiche_Tableau_Entree_Valeurs();

  // Count processing for the count chosen in RadioGroup1.
  void Definition_Nombre_Courbes();
  // Shows count n (1..6) in RadioGroup1; when that changes the choice, runs
  // the count processing.
  void Select_Curve_Count(Int n);
  // Recodes row r's shape from what its two selectors show.
  void Shape_Alpha1(Int r);
  void Shape_Alpha2(Int r);
  // Shows `view` in row r (a selector whose choice is not given stays).
  void Show_Row(Int r, const Curve_Table::Row_View& view);
  // Rows 1..Nb_Curves from the arrays, every value as a number.
  void Refill_Rows();
  // "Background terms" and its Variable/Fixed choice from the state, without
  // running their handlers.
  void Show_Background_Choice();

  // The controls that change what a refinement uses: the range limits, the
  // curve count, radiation, monochromatism, the weighting, "Load previously
  // saved initial values", the background series and every control of the
  // curve table (the etas included). The main window greys
  // them out while a refinement runs.
  std::vector<QWidget*> Data_Controls() const;

  // File filter of the dialog that opens an initial-values file: ".KV" files
  // first, all files second.
  static QString Initial_Values_Filter();

  // "Load previously saved initial values" (Button2): asks for an
  // initial-values file, takes it with its pattern (all or nothing: a
  // refusal shows one error box and changes nothing), then shows the file,
  // the limits, the count and the rows, the fit quality and the plot with
  // the calculated pattern.
  void Button2Click();
  // The same for a file named in advance (the program's file argument).
  void Load_Initial_Values(const std::string& path);
  // The screen after a successful load: everything the load changed.
  void Show_Loaded_Initial_Values();

  // "Propose curves": fills the table with the curves read from the fitted
  // range, as many as RadioGroup1 asks (fewer when fewer peaks stand out),
  // then the usual table refresh; a message when none does.
  void Propose_Curves();
  // The table, the count and the plot after the curves changed as a whole
  // (a proposal, a curve added or removed on the plot).
  void Show_Changed_Curves();
  QPushButton* Propose_Button() const { return Button_Propose_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // FormCanResize: the fixed size is a hint that window managers honour; a
  // resize or maximise that reaches the window anyway (a manager that
  // ignores the hint, `xdotool windowsize`) is undone.
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  struct Row {
    QLabel* label = nullptr;
    QLineEdit* position = nullptr;
    QLineEdit* intensity = nullptr;
    QLineEdit* fwhm = nullptr;
    Radio_Group* shape_alpha1 = nullptr;
    Radio_Group* shape_alpha2 = nullptr;
    Radio_Group* status = nullptr;
    QPushButton* remove = nullptr;
    // The Lorentzian fraction of a pseudo-Voigt curve, where the K-alpha2
    // selector stands for the other shapes (both lines of a pseudo-Voigt
    // curve share the one profile).
    QLabel* eta_label = nullptr;
    QLineEdit* eta = nullptr;
  };

  void Build_Options();
  void Build_Curve_Table();
  void Build_Background_Choice();
  // Scroll bars where the window is smaller than its content; the content
  // moved to `offset` (every control but the bars).
  void Update_Scroll_Bars();
  void Scroll_To(QPoint offset);
  // Scrolls so that `w`, a control of this window, is in view.
  void Show_Control(QWidget* w);

  // Handlers of the general options.
  void Edition_Limite_Inf();
  void Edition_Limite_Sup();
  void Define_Smoothing_Window();
  void Definition_Radiation();
  void Definition_Mono();
  void Niveau_Sortie();
  void Definition_Methode();
  void Definition_Weighting();
  void Definition_Simulation();
  void CheckBox1Click();
  void Definition_Bkg_Terms();
  void Definition_Bkg_Status();

  // Handlers of the curve table.
  void Edition_Valeur(Curve_Table::Column column, Int r);
  void Shape_Choice(Int r, bool alpha1_selector);
  void Edition_Eta(Int r);
  // Row r's K-alpha2 selector, or its eta field for a pseudo-Voigt curve,
  // as far as the row itself is shown.
  void Show_Profile_Column(Int r);
  void Statut_Cbe(Int r);
  void Remove_Curve(Int r);

  // The count processing up to the row visibility; gives back the first
  // K-alpha2 derivation that failed.
  std::optional<std::string> Fill_Table_For_Count(Int count);
  // Its end: the failure, or the fit quality and the redraw once a pattern
  // is loaded, then the pending window events.
  void Finish_Count(const std::optional<std::string>& failure);

  // A limit edit of the fitted range (lower or upper).
  void Edit_Limit(QLineEdit* field, QLineEdit* other, bool lower);

  std::string Separator() const;
  // Runs `handler` when the focus leaves `field` after the user changed it.
  template <class F>
  void On_Focus_Out(QLineEdit* field, F handler);
  // Runs a handler of the window; an error stops it and is shown.
  template <class F>
  void Run(F handler);

  App_State& state_;
  Ui& ui_;

  QLabel* Label8_ = nullptr;
  QLabel* Label9_ = nullptr;
  QLabel* Label18_ = nullptr;
  QLineEdit* Edit1_ = nullptr;
  QLineEdit* Edit2_ = nullptr;
  QLineEdit* Edit4_ = nullptr;
  Radio_Group* RadioGroup1_ = nullptr;
  Radio_Group* RadioGroup2_ = nullptr;
  Radio_Group* RadioGroup3_ = nullptr;
  Radio_Group* RadioGroup22_ = nullptr;
  Radio_Group* RadioGroup23_ = nullptr;
  Radio_Group* RadioGroup24_ = nullptr;
  Radio_Group* RadioGroup25_ = nullptr;
  Radio_Group* RadioGroup26_ = nullptr;  // "Background terms" 0..6
  Radio_Group* RadioGroup27_ = nullptr;  // background Variable / Fixed
  QCheckBox* CheckBox1_ = nullptr;
  QPushButton* Button2_ = nullptr;
  QPushButton* Button_Propose_ = nullptr;
  std::array<Row, Max_Curves + 1> rows_{};  // rows_[1..6]
  QSize fitted_ = Fixed_Size;
  QScrollBar* v_scroll_ = nullptr;
  QScrollBar* h_scroll_ = nullptr;
  QPoint scrolled_;
};

}  // namespace tessaly
