// Initial-values files from anywhere, taken back without a window. The input
// is written as fuzz.KV3 in a private folder that also holds pattern.dat, a
// small valid pattern the seed files name on their first line. Refusals
// (File_Error) and the numerical stops of taking the range (Float_Error,
// Conversion_Error) are answers; a crash, a leak, a sanitizer report or any
// other exception is a fault, as is a refusal that changed the state.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app_state.h"
#include "core/errors.h"
#include "settings/initial_values.h"

namespace {

using namespace tessaly;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "initial_values_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tessaly_fuzz_kv_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  std::ofstream("pattern.dat", std::ios::binary)
      << "21   3.0    0.5000    4778\r\n0\r\nfuzz\r\n20.0000\r\n0.000\r\n0.000\r\n0.000\r\n"
         "10.0   12.0   20.0   60.0   150.0   \r\n300.0   150.0   60.0   20.0   12.0   \r\n"
         "10.0   11.0   14.0   40.0   90.0   \r\n40.0   14.0   11.0   10.0   10.0   \r\n10.0   \r\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out("fuzz.KV3", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  const App_State before = s;
  try {
    Load_Initial_Values_File(s, "fuzz.KV3");
  } catch (const File_Error&) {
    if (s.Nb_Curves != before.Nb_Curves || s.Pattern_Intensity != before.Pattern_Intensity ||
        s.File_Name != before.File_Name || s.Range_Start != before.Range_Start)
      Fault("a refused file changed the state");
  } catch (const Float_Error&) {
  } catch (const Conversion_Error&) {
  }
  return 0;
}
