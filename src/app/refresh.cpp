/*
 * Chains the refresh steps in a fixed order: the range is extracted first, so the fit quality and
 * the redraw both work on the new range.
 */
#include "app/refresh.h"

#include "files/fitted_range.h"
#include "fit/reliability.h"
#include "plot/graphic.h"

namespace tessaly {

void Refresh_Sequence(App_State& s, Ui& ui) {
  TForm2::Stocke_Domaine(s);
  Refresh_Curves(s, ui);
}

void Refresh_Curves(App_State& s, Ui& ui) {
  TForm5::Reliab_Fact(s, ui);
  TForm6::Affichage_Graphique(s, ui);
}

}  // namespace tessaly
