#pragma once
// The background editing: the anchors and the background curve drawn over
// the plot, anchors added and removed with the mouse, the subtraction at the
// end. Every number (the anchors, their lift, the curve, the subtraction)
// comes from background/.
#include <functional>
#include <vector>

#include "background/anchors.h"
#include "core/app_state.h"
#include "core/ui.h"

namespace tessaly::TForm6 {

// Click handling of the editing, on the click at Click_X, Click_Y (pixels
// of the picture, read through the scales of the last redraw). Both return
// true when the click reached the plot's clickable 2-theta range (the pattern
// limits rounded to whole degrees), which asks for a full redraw.
// Left: adds an anchor at the clicked point and intensity, unless the point
// lies outside the pattern or already carries an anchor.
// Right: removes the anchor nearest to the clicked point (an exact tie goes
// right), never the first or the last one nor one off the plotted axis.
bool Left_Click(const App_State& s, std::vector<background::Bkg_Anchor>& anchors);
bool Right_Click(const App_State& s, std::vector<background::Bkg_Anchor>& anchors);

// Background editing over the whole pattern (the caller has made the fitted
// range the pattern): proposes the hull anchors, then, pass after pass,
// draws them as red squares with the red background curve over the plot and
// blocks on Ui::Wait_For_Event until a window event arrives; handles a
// pending left click before a pending right one. Stop_Request ends it;
// Bkg_Subtract then subtracts the background (negatives become 0). At the end
// the background buttons are hidden, the calculated pattern is shown again
// and the plot refreshed. A pattern replaced during the editing gets new
// anchors; one of fewer than two points ends the editing.
// `refresh` is the program's refresh sequence (range extraction, fit
// quality, redraw): the editing runs it whenever the whole plot must be drawn
// again, and once at the end.
void Calcul_Edition_Bkg(App_State& s, Ui& ui, const std::function<void()>& refresh);

}  // namespace tessaly::TForm6
