#include "background/interpolation.h"

#include <algorithm>
#include <cstddef>

namespace tessaly::background {

namespace {

std::size_t At(Int i) { return static_cast<std::size_t>(i); }

}  // namespace

void Interpolate_Background(const std::vector<Bkg_Anchor>& anchors, Int n, Real_Array& bkg) {
  bkg.assign(At(std::max<Int>(n, 0)) + 1, 0);
  const std::size_t count = anchors.size();
  if (count == 0) return;
  auto put = [&](Int i, Real v) {
    if (i >= 1 && i <= n) bkg[At(i)] = v;
  };
  if (count == 1) {
    put(anchors[0].index, anchors[0].intensity);
    return;
  }
  {
    const Bkg_Anchor& a = anchors[0];
    const Bkg_Anchor& b = anchors[1];
    const Real slope = (b.intensity - a.intensity) / static_cast<Real>(b.index - a.index);
    for (Int i = a.index; i <= b.index; ++i) put(i, a.intensity + (i - a.index) * slope);
  }
  for (std::size_t k = 1; k + 1 < count; ++k) {
    const Bkg_Anchor& before = anchors[k - 1];
    const Bkg_Anchor& a = anchors[k];
    const Bkg_Anchor& b = anchors[k + 1];
    const Real h = static_cast<Real>(b.index - a.index);
    const Real m0 = (a.intensity - before.intensity) / static_cast<Real>(a.index - before.index);
    const Real m1 = (b.intensity - a.intensity) / h;
    // Cubic Hermite form on t = (i - xa) / h in [0, 1].
    for (Int i = a.index + 1; i <= b.index; ++i) {
      const Real t = (i - a.index) / h;
      const Real t2 = t * t, t3 = t2 * t;
      const Real v = (2 * t3 - 3 * t2 + 1) * a.intensity + (t3 - 2 * t2 + t) * h * m0 +
                     (-2 * t3 + 3 * t2) * b.intensity + (t3 - t2) * h * m1;
      put(i, std::max<Real>(v, 0));
    }
  }
}

}  // namespace tessaly::background
