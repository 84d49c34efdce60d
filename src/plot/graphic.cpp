#include "plot/graphic.h"

namespace tessaly::TForm6 {

// Placeholders until the plot lands.
void Trace_Axes(App_State&, Canvas&) {}
void Trace_Courbe(const App_State&, Canvas&, const Real_Array&) {}
void Affichage_Graphique(App_State&, Ui&) {}

}  // namespace tessaly::TForm6
