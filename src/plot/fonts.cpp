#include "plot/fonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace tessaly {
namespace {

constexpr char Regular_File[] = "/usr/share/wine/fonts/tahoma.ttf";
constexpr char Bold_File[] = "/usr/share/wine/fonts/tahomabd.ttf";

// Family name of the loaded Tahoma, empty when the files are missing.
QString& Loaded_Family() {
  static QString family;
  return family;
}

quint32 Big_Endian(const QByteArray& d, qsizetype at, int bytes) {
  quint32 v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uchar>(d[at + i]);
  return v;
}

void Put_Big_Endian_16(QByteArray& d, qsizetype at, quint32 v) {
  d[at] = static_cast<char>((v >> 8) & 0xFF);
  d[at + 1] = static_cast<char>(v & 0xFF);
}

// The bold Tahoma of fonts-wine has the advance widths of Tahoma Bold, on
// which both windows are laid out, but the stroke weight of the regular
// face: bold captions look regular, only wider. Qt thickens the strokes of a
// face itself (synthetic bold) when bold is asked of a face that is not
// marked bold, so the face is registered as a semi-bold one (OS/2 weight
// class 600, bold bits of OS/2 fsSelection and head macStyle cleared): a bold
// request then picks it as the nearest weight and emboldens its outlines,
// keeping its advances, while a regular request still gets the regular face.
// Gives back the bytes unchanged when the tables are not where a TrueType
// file keeps them.
QByteArray Marked_Semi_Bold(QByteArray d) {
  if (d.size() < 12) return d;
  const quint32 tables = Big_Endian(d, 4, 2);
  if (d.size() < 12 + 16 * static_cast<qsizetype>(tables)) return d;
  for (quint32 i = 0; i < tables; ++i) {
    const qsizetype record = 12 + 16 * static_cast<qsizetype>(i);
    const QByteArray tag = d.mid(record, 4);
    const qsizetype at = Big_Endian(d, record + 8, 4);
    if (tag == "OS/2" && at + 64 <= d.size()) {
      Put_Big_Endian_16(d, at + 4, 600);                              // usWeightClass
      Put_Big_Endian_16(d, at + 62, Big_Endian(d, at + 62, 2) & ~0x20u);  // fsSelection: not BOLD
    } else if (tag == "head" && at + 46 <= d.size()) {
      Put_Big_Endian_16(d, at + 44, Big_Endian(d, at + 44, 2) & ~0x1u);   // macStyle: not bold
    }
  }
  return d;
}

}  // namespace

bool Load_Tahoma_Fonts() {
  QString& family = Loaded_Family();
  if (!family.isEmpty()) return true;
  const int regular = QFontDatabase::addApplicationFont(QString::fromLatin1(Regular_File));
  if (regular < 0) return false;
  const QStringList families = QFontDatabase::applicationFontFamilies(regular);
  if (families.isEmpty()) return false;
  family = families.front();
  QFile bold(QString::fromLatin1(Bold_File));
  if (bold.open(QIODevice::ReadOnly)) QFontDatabase::addApplicationFontFromData(Marked_Semi_Bold(bold.readAll()));
  return true;
}

QFont Tahoma_Font(int pixel_size, bool bold) {
  const QString& family = Loaded_Family();
  QFont f = family.isEmpty() ? QGuiApplication::font() : QFont(family);
  f.setPixelSize(pixel_size);
  f.setBold(bold);
  return f;
}

}  // namespace tessaly
