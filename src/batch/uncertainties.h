#pragma once
// The uncertainties, integral breadth and Scherrer size live in the engine
// (fit/uncertainties.h), where the windows' results table reaches them too;
// the batch keeps its own names for them.
#include "fit/uncertainties.h"

namespace tessaly::batch {

using tessaly::Curve_Uncertainty;
using tessaly::Integral_Breadth;
using tessaly::Invert_Matrix;
using tessaly::Scherrer_Size_Nm;
using tessaly::Standard_Uncertainties;

}  // namespace tessaly::batch
