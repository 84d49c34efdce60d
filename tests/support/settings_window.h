#pragma once
// The "Calculation settings" window over its own state, shown and active as
// the main window's first showing leaves it, with the hands a window test
// needs: finding its controls by their names, typing into a field and
// leaving it with Tab, clicking the round indicator of a radio item.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QtTest>
#include <memory>
#include <string>

#include "app/radio_group.h"
#include "app/refresh.h"
#include "app/settings_dialog.h"
#include "core/number_text.h"
#include "files/pattern_file.h"
#include "support/fake_ui.h"

namespace tessaly::testing {

struct Settings_Window {
  App_State s;
  Fake_Ui ui;
  std::unique_ptr<TForm3> form;

  explicit Settings_Window(const char* separator = ".") {
    ui.separator = separator;
    s.Size_Curve_Arrays_For_Six();
    form = std::make_unique<TForm3>(s, ui);
    form->show();
    QApplication::setActiveWindow(form.get());
    if (!QTest::qWaitForWindowActive(form.get())) qFatal("the settings window did not become active");
  }

  // A 10..80 degree pattern in steps of 0.05 (1401 points) with two peaks.
  static constexpr const char* Two_Peaks_Pattern = TESSALY_TEST_DATA "/ten_to_eighty.dat";

  // "Load experimental data" as the main window does it.
  void Load_Pattern(const char* path = Two_Peaks_Pattern) {
    TForm2::Charge_Fichier(s, path);
    const std::string sep = ui.separator;
    form->Show_Pattern_Limits(QString::fromStdString(Fixed_Text(s.Pattern_Start, 3, 3, sep)),
                              QString::fromStdString(Fixed_Text(s.Pattern_End, 3, 3, sep)));
    form->Show_Range_Limits(QString::fromStdString(Fixed_Text(s.Range_Start, 3, 3, sep)),
                            QString::fromStdString(Fixed_Text(s.Range_End, 3, 3, sep)));
    Refresh_Sequence(s, ui);
  }

  template <class W>
  W* Find(const QString& name) const {
    W* w = form->findChild<W*>(name);
    if (!w) qFatal("no control %s", qPrintable(name));
    return w;
  }
  QLineEdit* Edit(int n) const { return Find<QLineEdit>(QStringLiteral("Edit%1").arg(n)); }
  Radio_Group* Group(int n) const { return Find<Radio_Group>(QStringLiteral("RadioGroup%1").arg(n)); }

  // Row r's fields, by the table's numbering.
  QLineEdit* Position(int r) const { return Edit(r == 1 ? 3 : r + 3); }
  QLineEdit* Intensity(int r) const { return Edit(r + 9); }
  QLineEdit* Fwhm(int r) const { return Edit(r + 15); }
  Radio_Group* Shape1(int r) const { return Group(2 * r + 2); }
  Radio_Group* Shape2(int r) const { return Group(2 * r + 3); }
  Radio_Group* Status(int r) const { return Group(r + 15); }

  // Click into the field, replace its text, press Tab.
  void Type(QLineEdit* field, const QString& text) const {
    QVERIFY(field->isVisible());
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Tab);
    QVERIFY(!field->hasFocus());
  }

  // A click on the round indicator of an item.
  void Click(Radio_Group* group, int item) const {
    QAbstractButton* b = group->Item(item);
    QVERIFY(b->isVisible());
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(6, b->height() / 2));
  }

  void Fill_Row(int r, const QString& pos, const QString& intensity, const QString& fwhm) const {
    Type(Position(r), pos);
    Type(Intensity(r), intensity);
    Type(Fwhm(r), fwhm);
  }

  int Lines_Drawn_In(Color c) const {
    int n = 0;
    for (const auto& cmd : ui.canvas.Of_Kind(Draw_Command::Line)) n += cmd.color == c;
    return n;
  }
};

}  // namespace tessaly::testing
