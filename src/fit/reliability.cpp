#include "fit/reliability.h"

namespace tessaly::TForm5 {

// Placeholder until the profile model lands.
void Reliab_Fact(App_State&, Ui&) {}

}  // namespace tessaly::TForm5
