/*
 * Loads the figure writer as a shared library at run time and keeps its write entry point in a
 * file-level pointer, which Write_Figure_File needs before it will write. The library is looked
 * for beside the executable found through /proc/self/exe, then under TESSALY_FIGURE_DIR relative
 * to that folder.
 */
#include "batch/figure_writer.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace tessaly::batch {

namespace {

using Init = int (*)();
using Write = int (*)(const Figure::Layout*, const char*, const char*, int, char*, std::size_t);

// Set only once the library has loaded, both entry points have resolved and init has returned 0,
// so a later load returns at once.
Write writer = nullptr;

}  // namespace

std::string Load_Figure_Writer() {
  if (writer) return {};
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "cannot find the program's own folder: " + ec.message();
  // Beside the executable in the build tree, in the library folder once
  // installed.
  std::string module = (self.parent_path() / "libtessaly_figure.so").string();
  if (!std::filesystem::exists(module))
    module = (self.parent_path() / TESSALY_FIGURE_DIR / "libtessaly_figure.so").lexically_normal().string();
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return "cannot load the figure writer " + module + ": " + (why ? why : "unknown error");
  }
  const auto init = reinterpret_cast<Init>(dlsym(handle, "tessaly_figure_init"));
  const auto write = reinterpret_cast<Write>(dlsym(handle, "tessaly_figure_write"));
  if (!init || !write) return "the figure writer " + module + " lacks its entry points";
  if (init() != 0) return "the figure writer could not start";
  writer = write;
  return {};
}

std::string Write_Figure_File(const Figure::Layout& l, const std::string& path, const std::string& format,
                              int dpi) {
  if (!writer) return "the figure writer is not loaded";
  // Zeroed so that the writer may fill it with its reason; it is returned as the failure text when
  // the call does not return 0.
  char error[1024] = {};
  if (writer(&l, path.c_str(), format.c_str(), dpi, error, sizeof error) == 0) return {};
  return error;
}

}  // namespace tessaly::batch
