/*
 * Builds the "Calculation settings" window as its own top-level window named Form3, keeping
 * references to the shared state and interface, which must outlive it.
 */
#include "settings/settings_dialog.h"

namespace tessaly {

TForm3::TForm3(App_State& state, Ui& ui, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), ui_(ui) {
  setObjectName("Form3");
  setWindowTitle("Calculation settings");
}

void TForm3::Show_Pattern_Limits(const QString&, const QString&) {}
void TForm3::Show_Range_Limits(const QString&, const QString&) {}
void TForm3::Affiche_Tableau_Entree_Valeurs() {}

}  // namespace tessaly
