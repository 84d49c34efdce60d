// Pattern files of any format through the one door: the first byte of the
// input picks the file's extension (which steers the formats that carry no
// mark of their own), the rest is the file. Every scan choice and the
// resampling are taken, the pattern is taken into a state and its fitted
// range cut out. Refusals (File_Error) are answers; anything else is a fault:
// a crash or hang in the library or here, a sanitizer report, an exception of
// another kind, or a pattern that breaks the invariants every reader keeps.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/errors.h"
#include "files/fitted_range.h"
#include "files/instrument_file.h"

namespace {

using namespace tessaly;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "instrument_file_fuzz: %s\n", what);
  std::abort();
}

const char* const Extensions[] = {"xy",  "dat", "csv", "txt", "uxd", "raw", "xrdml", "rd",  "udf", "cpi",
                                  "rit", "dbw", "tsv", "chi", "xdd", "spc", "mca",   "",    "gsa"};

// The last scan and every resampling, so that both paths run.
struct Take_Everything : Pattern_Choices {
  Int Choose_Block(const std::string&, const std::vector<std::string>& scans) override {
    return static_cast<Int>(scans.size());
  }
  bool Resample(const std::string&, Real) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  constexpr std::size_t kinds = sizeof Extensions / sizeof Extensions[0];
  const std::string ext = Extensions[data[0] % kinds];
  const std::string path = ext.empty() ? "fuzz" : "fuzz." + ext;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  Take_Everything choices;
  Pattern_Record r;
  try {
    r = Read_Pattern_Bytes(path, bytes, choices);
  } catch (const File_Error&) {
    return 0;
  }
  if (r.nb_points < 1 || r.intensity.size() != static_cast<std::size_t>(r.nb_points) + 1)
    Fault("the intensities do not match the count");
  if (!r.format.empty() && (r.nb_points < 2 || !(r.step > 0))) Fault("a foreign pattern without a rising step");
  if (!std::isfinite(r.start) || !std::isfinite(r.step)) Fault("a header value is not finite");
  for (const Real v : r.intensity)
    if (!std::isfinite(v)) Fault("an intensity is not finite");

  App_State s;
  s.Size_Curve_Arrays_For_Six();
  Take_Pattern(s, std::move(r));
  try {
    TForm2::Stocke_Domaine(s);
  } catch (const Error&) {
  }
  return 0;
}
