#pragma once
// The plot: frame and scales, observed, calculated and elementary curves.
#include "app/app_state.h"
#include "app/ui.h"
#include "plot/canvas.h"

namespace tessaly::TForm6 {

// Frame, ticks and labels of the plot box; fixes Origin_X, Axis_X_End,
// Scale_X, Max_Y, Min_Y and Scale_Y.
void Trace_Axes(App_State& s, Canvas& c);

// Draws values[1..Nb_Points_Range] over the fitted range with the current pen.
void Trace_Courbe(const App_State& s, Canvas& c, const Real_Array& values);

// Repaints the whole plot from the state onto ui.Plot_Canvas() and sets the
// track bars.
void Affichage_Graphique(App_State& s, Ui& ui);

}  // namespace tessaly::TForm6
