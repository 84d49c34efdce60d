/*
 * Registers the Tahoma font files once per process and makes fonts of that family, falling back to
 * the application font when the files are missing. Both functions share the family name held in
 * Loaded_Family, so Load_Tahoma_Fonts must run first for Tahoma_Font to give Tahoma.
 */
#include "app/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace tessaly {
namespace {

// Family name of the loaded Tahoma, empty when the files are missing.
QString& Loaded_Family() {
  static QString family;
  return family;
}

}  // namespace

bool Load_Tahoma_Fonts() {
  QString& family = Loaded_Family();
  // After a successful load, later calls return at once and do not add the files again.
  if (!family.isEmpty()) return true;
  for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    if (id < 0) continue;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // The family comes from the first file that loads; the second file only adds its faces.
    if (family.isEmpty() && !families.isEmpty()) family = families.front();
  }
  return !family.isEmpty();
}

QFont Tahoma_Font(int pixel_size, bool bold) {
  const QString& family = Loaded_Family();
  QFont f = family.isEmpty() ? QGuiApplication::font() : QFont(family);
  f.setPixelSize(pixel_size);
  f.setBold(bold);
  return f;
}

}  // namespace tessaly
