#include <QGuiApplication>
#include <cstdio>

#include "app/application.h"

int main(int argc, char** argv) {
  // --version and --help answer before any window exists, so they work
  // without a screen too.
  const tessaly::Start_Arguments arguments = tessaly::Read_Start_Arguments(argc, argv);
  if (arguments.version) {
    std::fputs("tessaly " TESSALY_VERSION "\n", stdout);
    return 0;
  }
  if (arguments.help) {
    std::fputs(tessaly::Usage_Text().c_str(), stdout);
    return 0;
  }
  // The menu entry the windows belong to, for the desktop's task bar and dock.
  QGuiApplication::setDesktopFileName(TESSALY_DESKTOP_ID);
  return tessaly::Run_Program(argc, argv);
}
