#pragma once
// Figures and tables out of the main window: File > "Export plot..." and
// "Export results...", Edit > "Copy results", View > "Difference curve".
#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/ui.h"
#include "fit/refinement.h"

class QAction;
class QMenuBar;
class QMenu;

namespace tessaly {

class Plot_Picture;

class Export_Commands : public QObject {
  Q_OBJECT

 public:
  // Adds the commands to `file` (after its designed entries) and to new
  // "Edit" and "View" menus of `bar`.
  Export_Commands(App_State& state, Ui& ui, Plot_Picture& picture, QMenuBar& bar, QMenu& file, QObject* parent);

  // Every refinement's report, so the results table can give the standard
  // uncertainties while the curves are still the ones it left.
  void Refinement_Ended(const Refinement_Report& report);

  // The save dialog: a title and Qt filters ("PNG image (*.png);;..."),
  // the chosen path with the chosen filter's extension when it has none; it
  // asks before overwriting a file. Tests replace it with a script.
  using Save_Dialog = std::function<std::optional<std::string>(const std::string& title, const std::string& filters)>;
  void Set_Save_Dialog(Save_Dialog dialog) { dialog_ = std::move(dialog); }
  // The moment a results table is taken, as its Date column gives it; the
  // system clock unless a test sets another.
  void Set_Clock(std::function<std::string()> clock) { clock_ = std::move(clock); }

  // The commands, as the menu entries run them.
  void Export_Plot();
  void Export_Results();
  void Copy_Results();
  void Show_Difference(bool shown);

  QAction* Export_Plot_Action = nullptr;
  QAction* Export_Results_Action = nullptr;
  QAction* Copy_Results_Action = nullptr;
  QAction* Difference_Action = nullptr;

 private:
  // The uncertainties' refinement when the curves, the range and the data
  // are still what it left; otherwise none.
  const Refinement_Report* Current_Report() const;

  App_State& s_;
  Ui& ui_;
  Plot_Picture& picture_;
  std::string Now_Text() const;

  Save_Dialog dialog_;
  std::function<std::string()> clock_;
  std::optional<Refinement_Report> report_;
  App_State reported_;  // the state the report belongs to (curves and data)
};

}  // namespace tessaly
