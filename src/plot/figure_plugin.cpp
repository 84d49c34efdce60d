// The figure writer of tessaly-batch, built as a module of its own and
// loaded only when figures are asked for, so a plain batch run starts
// without the windowing libraries. No display is used: Qt runs on its
// offscreen platform. Plain C entry points keep the loading simple.
#include <QGuiApplication>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "plot/figure_export.h"
#include "plot/figure_layout.h"

namespace {

std::mutex writer_mutex;

void Copy_Text(const QString& text, char* out, std::size_t size) {
  if (!out || size == 0) return;
  const QByteArray bytes = text.toUtf8();
  const std::size_t n = std::min(size - 1, static_cast<std::size_t>(bytes.size()));
  std::memcpy(out, bytes.constData(), n);
  out[n] = '\0';
}

// Qt's own notes (such as a missing runtime folder) are no diagnostics of
// the batch; only its errors reach stderr.
void Quiet_Messages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "tessaly-batch: %s\n", qPrintable(text));
}

}  // namespace

extern "C" {

// Starts Qt without a display; called once, from the main thread, before
// any figure is written. Returns 0.
__attribute__((visibility("default"))) int tessaly_figure_init() {
  if (QGuiApplication::instance()) return 0;
  qInstallMessageHandler(Quiet_Messages);
  static int argc = 3;
  static char name[] = "tessaly-batch", option[] = "-platform", platform[] = "offscreen";
  static char* argv[] = {name, option, platform, nullptr};
  new QGuiApplication(argc, argv);  // lives as long as the process
  tessaly::Load_Figure_Font();
  return 0;
}

// Writes the laid-out figure: format "png", "svg" or "pdf", dpi for a PNG.
// Returns 0, or 1 with the reason (naming the file) in `error`. Figures are
// written one at a time, whatever thread asks.
__attribute__((visibility("default"))) int tessaly_figure_write(const tessaly::Figure::Layout* layout,
                                                                 const char* path, const char* format, int dpi,
                                                                 char* error, std::size_t error_size) {
  std::lock_guard lock(writer_mutex);
  const auto f = tessaly::Figure_Format_Of(format);
  if (!f) {
    Copy_Text(QString("unknown figure format ") + format, error, error_size);
    return 1;
  }
  const QString failure = tessaly::Write_Figure(*layout, QString::fromUtf8(path), *f, dpi);
  if (failure.isEmpty()) return 0;
  Copy_Text(failure, error, error_size);
  return 1;
}

}  // extern "C"
