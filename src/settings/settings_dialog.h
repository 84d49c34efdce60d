#pragma once
// The "Calculation settings" window (TForm3): general options and the table
// of elementary curves. Not modal, cannot be closed or resized.
#include <QWidget>

#include "app/app_state.h"
#include "app/ui.h"

namespace tessaly {

class TForm3 : public QWidget {
  Q_OBJECT

 public:
  TForm3(App_State& state, Ui& ui, QWidget* parent = nullptr);

  // Label8 and Label9: limits of the experimental pattern.
  void Show_Pattern_Limits(const QString& start, const QString& end);
  // Edit1 and Edit2: limits of the fitted range.
  void Show_Range_Limits(const QString& start, const QString& end);
  // Row-visibility update of the curve table (TForm4.Affiche_Tableau_Entree_Valeurs).
  void Affiche_Tableau_Entree_Valeurs();

 private:
  App_State& state_;
  Ui& ui_;
};

}  // namespace tessaly
