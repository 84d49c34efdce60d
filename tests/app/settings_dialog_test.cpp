// The "Calculation settings" window driven as a user drives it: clicks on
// radio buttons and buttons, typing into fields and moving the focus away.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QWindow>
#include <QtTest>
#include <memory>

#include "core/number_text.h"
#include "app/refresh.h"
#include "files/pattern_file.h"
#include "app/radio_group.h"
#include "app/settings_dialog.h"
#include "support/fake_ui.h"
#include "support/settings_window.h"

using namespace tessaly;
using tessaly::testing::Draw_Command;
using tessaly::testing::Fake_Ui;

namespace {

// The window over its own state, shown and active, as the main window's
// first showing leaves it.
struct Window : tessaly::testing::Settings_Window {
  using Settings_Window::Settings_Window;

  QPushButton* Remove(int r) const {
    return Find<QPushButton>(QStringLiteral("Button%1").arg(r == 1 ? 1 : r + 1));
  }
  void Choose_Count(int n) const { Click(Group(1), n - 1); }
  bool Row_Shown(int r) const { return Position(r)->isVisible(); }
};

QString Text(Real v, int p, int d) { return QString::fromStdString(Fixed_Text(v, p, d)); }

}  // namespace

class Settings_Dialog_Test : public QObject {
  Q_OBJECT

 private slots:
  void init() { QLocale::setDefault(QLocale::c()); }
  void cleanup() { QLocale::setDefault(QLocale::c()); }

  void controlsStandAtTheirPlaces_data();
  void controlsStandAtTheirPlaces();
  void startStateAndWindowRules();
  void methodChoiceStartsAtGaussNewtonAndTakesNoDesignedPlace();
  void weightingStartsAtNoneAndTakesNoDesignedPlace();
  void resizesFromOutsideAreUndone();
  void countChanges_data();
  void countChanges();
  void valueEdits_data();
  void valueEdits();
  void valueEditOnDrawnPatternShowsCalculatedCurves();
  void statusChangeReordersTheTable();
  void removeRow_data();
  void removeRow();
  void withoutPatternTableOperationsStaySilent();
  void shapeCodes_data();
  void shapeCodes();
  void positionWithoutAlpha2Line();
  void limits_data();
  void limits();
  void limitTextsThatAreNotNumbers();
  void limitsBeforeAnyPattern();
  void smoothingWindow_data();
  void smoothingWindow();
  void simulatedPatternAndOtherOptions();
  void radiation_data();
  void radiation();
  void commaLocale();
  void focusPassingThroughKeepsValues();
  void closingWithAFieldBeingTypedTakesNothing();
  void selectorsSetByTheProgramRunNoHandler();
};

// ---- Layout -------------------------------------------------------------------------

void Settings_Dialog_Test::controlsStandAtTheirPlaces_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("place");
  const struct {
    const char* name;
    QRect place;
  } rows[] = {
      {"Edit1", {168, 64, 65, 24}},          {"Edit2", {168, 112, 65, 24}},
      {"RadioGroup1", {336, 8, 257, 89}},    {"RadioGroup2", {601, 8, 280, 89}},
      {"RadioGroup22", {337, 104, 256, 65}}, {"RadioGroup3", {601, 104, 249, 65}},
      {"CheckBox1", {336, 176, 185, 17}},    {"RadioGroup23", {601, 176, 249, 65}},
      {"Button2", {8, 200, 300, 33}},        {"Edit4", {520, 200, 33, 24}},
      // Row 1 and row 6 of the curve table.
      {"Edit3", {112, 320, 65, 24}},         {"Edit10", {184, 320, 65, 24}},
      {"Edit16", {256, 320, 65, 24}},        {"RadioGroup4", {344, 304, 81, 41}},
      {"RadioGroup5", {440, 304, 81, 41}},   {"RadioGroup16", {534, 304, 273, 41}},
      {"Button1", {816, 312, 81, 33}},       {"Edit9", {112, 520, 65, 24}},
      {"Edit15", {184, 520, 65, 24}},        {"Edit21", {256, 520, 65, 24}},
      {"RadioGroup14", {344, 504, 81, 41}},  {"RadioGroup15", {440, 504, 81, 41}},
      {"RadioGroup21", {534, 504, 273, 41}}, {"Button7", {816, 512, 81, 33}},
  };
  for (const auto& r : rows) QTest::newRow(r.name) << QString(r.name) << r.place;
  // Labels are placed by their top-left corner and take the size of their text.
  const struct {
    const char* name;
    QPoint at;
  } labels[] = {{"Label1", {112, 8}},    {"Label8", {168, 40}},   {"Label20", {344, 206}},
                {"Label2", {5, 323}},    {"Label13", {5, 523}},   {"Label18", {437, 283}},
                {"Label19", {613, 291}}, {"Label14", {119, 291}}};
  for (const auto& l : labels) {
    const QRect r(l.at, QSize());
    QTest::newRow(l.name) << QString(l.name) << r;
  }
}

void Settings_Dialog_Test::controlsStandAtTheirPlaces() {
  QFETCH(QString, name);
  QFETCH(QRect, place);
  Window w;
  QWidget* c = w.Find<QWidget>(name);
  QCOMPARE(c->parentWidget(), w.form.get());
  if (place.isEmpty())
    QCOMPARE(c->pos(), place.topLeft());
  else
    QCOMPARE(c->geometry(), place);
}

// The least-squares method: "Gauss-Newton" at start, clicks store the choice,
// and the group stands clear of every designed control with both captions
// whole.
void Settings_Dialog_Test::methodChoiceStartsAtGaussNewtonAndTakesNoDesignedPlace() {
  Window w;
  Radio_Group* method = w.Group(24);
  QCOMPARE(method->title(), QString("Method"));
  QCOMPARE(method->Item(0)->text(), QString("Gauss-Newton"));
  QCOMPARE(method->Item(1)->text(), QString("Levenberg-Marquardt"));
  QCOMPARE(method->Item_Index(), 0);
  QCOMPARE(w.s.Lsq_Method, Method_Gauss_Newton);
  w.Click(method, 1);
  QCOMPARE(w.s.Lsq_Method, Method_Levenberg_Marquardt);
  w.Click(method, 0);
  QCOMPARE(w.s.Lsq_Method, Method_Gauss_Newton);

  for (QWidget* other : w.form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (other == method || !other->isVisible()) continue;
    QVERIFY2(!other->geometry().intersects(method->geometry()), qPrintable(other->objectName()));
  }
  for (int i = 0; i < 2; ++i) {
    QAbstractButton* b = method->Item(i);
    QVERIFY(method->rect().contains(b->geometry()));
    QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text() + QString(" %1 < %2").arg(b->width()).arg(b->sizeHint().width())));
  }
}

// The weighting: "None" at start, clicks store the choice, the group stands
// clear of every other control (the curve table's headings and the rows of
// six curves included) with both captions whole, and it is one of the
// controls a run makes unavailable (every least-squares step reads it).
void Settings_Dialog_Test::weightingStartsAtNoneAndTakesNoDesignedPlace() {
  Window w;
  Radio_Group* weighting = w.Group(25);
  QCOMPARE(weighting->title(), QString("Weighting"));
  QCOMPARE(weighting->Item(0)->text(), QString("None"));
  QCOMPARE(weighting->Item(1)->text(), QString("Counting statistics"));
  QCOMPARE(weighting->Item_Index(), 0);
  QCOMPARE(w.s.Weighting, Weighting_None);
  w.Click(weighting, 1);
  QCOMPARE(w.s.Weighting, Weighting_Counts);
  w.Click(weighting, 0);
  QCOMPARE(w.s.Weighting, Weighting_None);

  w.Click(w.Group(1), 5);  // six curves: every row shown
  for (QWidget* other : w.form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (other == weighting || !other->isVisible()) continue;
    QVERIFY2(!other->geometry().intersects(weighting->geometry()), qPrintable(other->objectName()));
  }
  for (int i = 0; i < 2; ++i) {
    QAbstractButton* b = weighting->Item(i);
    QVERIFY(weighting->rect().contains(b->geometry()));
    QVERIFY2(b->width() >= b->sizeHint().width(),
             qPrintable(b->text() + QString(" %1 < %2").arg(b->width()).arg(b->sizeHint().width())));
  }
  const std::vector<QWidget*> data = w.form->Data_Controls();
  QVERIFY(std::find(data.begin(), data.end(), weighting) != data.end());
}

// A window manager, or `xdotool windowsize`, resizes the native window
// without asking the widget: Qt only hears of it afterwards. The window must
// put itself back, or the curve table is cut off.
void Settings_Dialog_Test::resizesFromOutsideAreUndone() {
  Window w;
  TForm3& f = *w.form;
  QWindow* native = f.windowHandle();
  QVERIFY(native);
  for (const QSize asked : {QSize(500, 300), QSize(1400, 900), QSize(920, 300)}) {
    native->resize(asked);
    QCoreApplication::processEvents();
    QCOMPARE(f.size(), QSize(920, 600));
    QCOMPARE(native->size(), QSize(920, 600));
  }
  f.showMaximized();
  QCoreApplication::processEvents();
  QCOMPARE(f.size(), QSize(920, 600));
  QVERIFY(!(f.windowState() & Qt::WindowMaximized));
  QVERIFY(f.isVisible());
}

void Settings_Dialog_Test::startStateAndWindowRules() {
  Window w;
  TForm3& f = *w.form;
  QCOMPARE(f.windowTitle(), QString("Calculation settings"));
  QVERIFY(!f.isModal());
  QCOMPARE(f.size(), QSize(920, 600));
  QCOMPARE(f.minimumSize(), f.maximumSize());  // no resizing
  QVERIFY(!f.close());  // closing is refused
  QVERIFY(f.isVisible());

  // Every control of the design is there, under its name.
  for (int i = 1; i <= 21; ++i) w.Edit(i);
  for (int i = 1; i <= 23; ++i) w.Group(i);
  for (int i = 1; i <= 7; ++i) w.Find<QPushButton>(QStringLiteral("Button%1").arg(i));
  for (int i = 1; i <= 20; ++i) w.Find<QLabel>(QStringLiteral("Label%1").arg(i));
  w.Find<QCheckBox>("CheckBox1");

  QCOMPARE(w.Find<QLabel>("Label8")->text(), QString("No experimental data"));
  QCOMPARE(w.Find<QLabel>("Label9")->text(), QString("No experimental data"));
  QCOMPARE(w.Edit(1)->text(), QString("No data"));
  QCOMPARE(w.Edit(2)->text(), QString("No data"));
  QCOMPARE(w.Edit(4)->text(), QString("4"));
  QCOMPARE(w.Find<QPushButton>("Button2")->text(), QString("Load previously saved initial values"));
  QCOMPARE(w.Find<QLabel>("Label18")->text(), QString("Shape Alpha2"));
  QCOMPARE(w.Find<QLabel>("Label13")->text(), QString("Contribution #6"));
  QCOMPARE(w.Group(1)->Item_Index(), 2);   // "3"
  QCOMPARE(w.Group(2)->Item_Index(), 0);   // "Cu"
  QCOMPARE(w.Group(22)->Item_Index(), 2);  // "None"
  QCOMPARE(w.Group(3)->Item_Index(), 1);   // "Alpha 1+2"
  QCOMPARE(w.Group(23)->Item_Index(), 1);  // "No"
  QVERIFY(!w.Find<QCheckBox>("CheckBox1")->isChecked());
  QCOMPARE(w.Group(2)->Item(3)->text(), QString("Mo"));
  QCOMPARE(w.Group(16)->Item(2)->text(), QString("Fixed Pos."));

  // Three rows, each "No data", G/G, Variable; the other three hidden.
  for (int r = 1; r <= 6; ++r) {
    QCOMPARE(w.Row_Shown(r), r <= 3);
    QCOMPARE(w.Status(r)->isVisible(), r <= 3);
    QCOMPARE(w.Remove(r)->isVisible(), r <= 3);
    QCOMPARE(w.Remove(r)->text(), QString("Remove"));
    for (QLineEdit* e : {w.Position(r), w.Intensity(r), w.Fwhm(r)}) {
      QCOMPARE(e->text(), QString("No data"));
      QVERIFY(e->alignment() & Qt::AlignRight);
    }
    QCOMPARE(w.Shape1(r)->Item_Index(), 0);
    QCOMPARE(w.Shape2(r)->Item_Index(), 0);
    QCOMPARE(w.Status(r)->Item_Index(), 0);
  }
}

// ---- Count processing -------------------------------------------------------------

void Settings_Dialog_Test::countChanges_data() {
  QTest::addColumn<int>("status_click");  // on row 1 while one curve is chosen; -1: none
  QTest::addColumn<QStringList>("positions");  // rows 1..3 after choosing 3 again
  QTest::addColumn<int>("refined");
  QTest::newRow("no status change") << -1 << QStringList{"20.000", "30.000", "40.000"} << 3;
  // The status change cuts the hidden rows away: they come back empty.
  QTest::newRow("Variable clicked again") << 0 << QStringList{"20.000", "No data", "No data"} << 3;
  // A Fixed curve stands after the two new Variable rows.
  QTest::newRow("Fixed") << 1 << QStringList{"No data", "No data", "20.000"} << 2;
}

void Settings_Dialog_Test::countChanges() {
  QFETCH(int, status_click);
  QFETCH(QStringList, positions);
  QFETCH(int, refined);
  Window w;
  w.Load_Pattern();
  w.Fill_Row(1, "20", "100", "0.2");
  w.Type(w.Position(2), "30");
  w.Click(w.Shape1(2), 1);  // L/G
  w.Type(w.Position(3), "40");
  const int errors_before = static_cast<int>(w.ui.errors.size());

  w.Choose_Count(6);
  QCOMPARE(w.s.Nb_Curves, 6);
  for (int r = 1; r <= 6; ++r) QVERIFY(w.Row_Shown(r));
  for (int r = 4; r <= 6; ++r) {
    QCOMPARE(w.Position(r)->text(), QString("No data"));
    QCOMPARE(w.Intensity(r)->text(), QString("No data"));
    QCOMPARE(w.Fwhm(r)->text(), QString("No data"));
    QCOMPARE(w.Shape1(r)->Item_Index(), 0);
    QCOMPARE(w.Shape2(r)->Item_Index(), 0);
    QCOMPARE(w.Status(r)->Item_Index(), 0);
    QCOMPARE(w.s.Shape_Code[r], 4);
  }
  QCOMPARE(w.s.Nb_Variable_Curves, 6);

  w.Choose_Count(1);
  for (int r = 2; r <= 6; ++r) QVERIFY(!w.Row_Shown(r));
  QCOMPARE(w.s.Nb_Refined_Curves, 1);
  if (status_click >= 0) w.Click(w.Status(1), status_click);

  w.Choose_Count(3);
  for (int r = 1; r <= 3; ++r) {
    QVERIFY(w.Row_Shown(r));
    QCOMPARE(w.Position(r)->text(), positions[r - 1]);
  }
  QVERIFY(!w.Row_Shown(4));
  if (status_click < 0) {
    QCOMPARE(w.s.Pos_Alpha1[2], Real(30));
    QCOMPARE(w.s.Shape_Code[2], 2);  // the shape came back too
    QCOMPARE(w.Shape1(2)->Item_Index(), 1);
  } else {
    QCOMPARE(w.s.Pos_Alpha1[2] + w.s.Pos_Alpha1[3] + w.s.Pos_Alpha1[1], Real(20));
  }
  // What the refinement will read agrees with the rows shown.
  QCOMPARE(w.s.Nb_Refined_Curves, refined);
  QCOMPARE(w.s.Nb_Fixed_Curves, 3 - refined);
  for (int r = 1; r <= 3; ++r) QCOMPARE(w.Status(r)->Item_Index(), w.s.Curve_Status[r]);
  QCOMPARE(static_cast<int>(w.ui.errors.size()), errors_before);
}

// ---- Value edits ------------------------------------------------------------------

void Settings_Dialog_Test::valueEdits_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("column");  // 0 position, 1 intensity, 2 FWHM
  QTest::addColumn<QString>("before");  // typed first; empty: nothing
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QString>("alpha1");  // stored K-alpha1 value, fixed text 10/4
  QTest::addColumn<QString>("alpha2");  // K-alpha2 value of the column, fixed text 10/4
  QTest::newRow("position 30") << 1 << 0 << "" << "30" << "30.000" << "30.0000" << "30.0763";
  QTest::newRow("intensity 12345.678") << 2 << 1 << "" << "12345.678" << "12345.7" << "12345.6780" << "6172.8390";
  QTest::newRow("fwhm .25") << 3 << 2 << "" << ".25" << "0.250" << "0.2500" << "0.2500";
  // Not a number: 0 and "No data"; the K-alpha2 position of 25 stays.
  QTest::newRow("abc over 25") << 2 << 0 << "25" << "abc" << "No data" << "0.0000" << "25.0631";
  QTest::newRow("empty intensity") << 1 << 1 << "80" << "" << "No data" << "0.0000" << "40.0000";
}

void Settings_Dialog_Test::valueEdits() {
  QFETCH(int, row);
  QFETCH(int, column);
  QFETCH(QString, before);
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  QFETCH(QString, alpha1);
  QFETCH(QString, alpha2);
  Window w;
  QLineEdit* field = column == 0 ? w.Position(row) : column == 1 ? w.Intensity(row) : w.Fwhm(row);
  if (!before.isEmpty()) w.Type(field, before);
  w.Type(field, typed);
  QCOMPARE(field->text(), shown);
  const Real a1 = (column == 0 ? w.s.Pos_Alpha1 : column == 1 ? w.s.Int_Alpha1 : w.s.Fwhm_Alpha1)[row];
  const Real a2 = (column == 0 ? w.s.Pos_Alpha2 : column == 1 ? w.s.Int_Alpha2 : w.s.Fwhm_Alpha2)[row];
  QCOMPARE(Text(a1, 10, 4), alpha1);
  QCOMPARE(Text(a2, 10, 4), alpha2);
  QVERIFY(w.ui.errors.empty());
  QVERIFY(w.s.Hide_Calculated);  // nothing is drawn yet
}

void Settings_Dialog_Test::valueEditOnDrawnPatternShowsCalculatedCurves() {
  Window w;
  w.Load_Pattern();
  QVERIFY(w.s.Plot_Ready);
  QVERIFY(w.s.Hide_Calculated);
  const std::size_t qualities = w.ui.fit_quality_texts.size();
  w.Type(w.Position(1), "30");
  w.Type(w.Intensity(1), "1000");
  QVERIFY(!w.s.Hide_Calculated);
  QCOMPARE(w.ui.fit_quality_texts.size(), qualities);  // the row is not complete yet
  w.ui.canvas.commands.clear();
  w.Type(w.Fwhm(1), "0.3");
  QCOMPARE(w.ui.fit_quality_texts.size(), qualities + 1);
  QCOMPARE(w.Lines_Drawn_In(Red) > 0, true);   // calculated pattern
  QCOMPARE(w.Lines_Drawn_In(Blue) > 0, true);  // elementary curve
  // Before the row was complete every curve was empty and the fit quality 0.
  QVERIFY(w.s.Fit_Quality > 0);
  QVERIFY(w.ui.errors.empty());
}

// ---- Status, removal ------------------------------------------------------------

void Settings_Dialog_Test::statusChangeReordersTheTable() {
  Window w;
  w.Choose_Count(4);
  // Curves A, B, C, D at 20, 30, 40, 50 degrees; A is L/L.
  const char* pos[] = {"20", "30", "40", "50"};
  const char* intensity[] = {"100", "200", "300", "400"};
  for (int r = 1; r <= 4; ++r) w.Fill_Row(r, pos[r - 1], intensity[r - 1], "0.1");
  w.Click(w.Shape1(1), 1);
  w.Click(w.Shape2(1), 1);

  w.Click(w.Status(1), 1);  // A Fixed: B, C, D, A
  w.Click(w.Status(2), 2);  // C Fixed Pos.: B, D, C, A
  w.Click(w.Status(1), 0);  // B Variable again: nothing moves

  const QString order[] = {"30.000", "50.000", "40.000", "20.000"};
  const int statuses[] = {0, 0, 2, 1};
  for (int r = 1; r <= 4; ++r) {
    QCOMPARE(w.Position(r)->text(), order[r - 1]);
    QCOMPARE(w.Status(r)->Item_Index(), statuses[r - 1]);
    QCOMPARE(w.s.Curve_Status[r], statuses[r - 1]);
  }
  QCOMPARE(w.Intensity(4)->text(), QString("100.0"));
  QCOMPARE(w.s.Int_Alpha2[4], Real(50));
  QCOMPARE(w.s.Pos_Alpha2[4], Alpha2_Position(20, w.s.Lambda_Ratio));
  QCOMPARE(w.s.Shape_Code[4], 1);
  QCOMPARE(w.Shape1(4)->Item_Index(), 1);
  QCOMPARE(w.Shape2(4)->Item_Index(), 1);
  QCOMPARE(w.Shape1(1)->Item_Index(), 0);
  QCOMPARE(w.s.Nb_Fixed_Curves, 1);
  QCOMPARE(w.s.Nb_Fixed_Pos_Curves, 1);
  QCOMPARE(w.s.Nb_Refined_Curves, 3);
  QCOMPARE(w.s.Nb_Variable_Curves, 2);
  QCOMPARE(w.s.Pos_Alpha1.size(), std::size_t(5));  // hidden rows cut away
}

void Settings_Dialog_Test::removeRow_data() {
  QTest::addColumn<bool>("loaded");
  QTest::newRow("pattern loaded") << true;
  QTest::newRow("no pattern") << false;
}

void Settings_Dialog_Test::removeRow() {
  QFETCH(bool, loaded);
  Window w;
  if (loaded) w.Load_Pattern();
  w.Choose_Count(4);
  const char* pos[] = {"20", "30", "40", "50"};
  for (int r = 1; r <= 4; ++r) w.Fill_Row(r, pos[r - 1], "100", "0.1");
  w.Click(w.Shape1(3), 1);  // row 3 L/G
  w.Click(w.Status(4), 2);  // row 4 Fixed Pos. (already last)
  const std::size_t qualities = w.ui.fit_quality_texts.size();

  QTest::mouseClick(w.Remove(2), Qt::LeftButton);
  QCOMPARE(w.s.Nb_Curves, 3);
  QCOMPARE(w.Group(1)->Item_Index(), 2);  // "3"
  QVERIFY(!w.Row_Shown(4));
  QCOMPARE(w.Position(2)->text(), QString("40.000"));
  QCOMPARE(w.Position(3)->text(), QString("50.000"));
  QCOMPARE(w.Shape1(2)->Item_Index(), 1);
  QCOMPARE(w.s.Shape_Code[2], 2);
  QCOMPARE(w.Status(3)->Item_Index(), 2);
  QCOMPARE(w.s.Nb_Fixed_Pos_Curves, 1);
  QCOMPARE(w.s.Nb_Refined_Curves, 3);
  QCOMPARE(w.s.Nb_Variable_Curves, 2);
  QCOMPARE(w.s.Pos_Alpha2[2], Alpha2_Position(40, w.s.Lambda_Ratio));
  QVERIFY(w.ui.errors.empty());
  // With a pattern the fit quality of the three curves left is shown.
  QCOMPARE(w.ui.fit_quality_texts.size(), qualities + (loaded ? 1 : 0));

  // The only curve left cannot be removed.
  QTest::mouseClick(w.Remove(1), Qt::LeftButton);
  QTest::mouseClick(w.Remove(1), Qt::LeftButton);
  QTest::mouseClick(w.Remove(1), Qt::LeftButton);
  QCOMPARE(w.s.Nb_Curves, 1);
  QVERIFY(w.Row_Shown(1));
  QCOMPARE(w.Position(1)->text(), QString("50.000"));
}

void Settings_Dialog_Test::withoutPatternTableOperationsStaySilent() {
  Window w;
  w.Choose_Count(6);
  for (int r = 1; r <= 6; ++r) QVERIFY(w.Row_Shown(r));
  w.Fill_Row(1, "30", "1000", "0.3");
  w.Click(w.Shape1(1), 1);
  QCOMPARE(w.s.Shape_Code[1], 2);
  w.Choose_Count(2);
  QVERIFY(!w.Row_Shown(3));
  QVERIFY(w.ui.errors.empty());
  QVERIFY(w.ui.fit_quality_texts.empty());
  QVERIFY(w.ui.canvas.commands.empty());
}

void Settings_Dialog_Test::shapeCodes_data() {
  QTest::addColumn<int>("monochromatism");  // 0 "Alpha 1", 1 "Alpha 1+2"
  QTest::addColumn<int>("alpha1");          // clicked in the K-alpha1 selector
  QTest::addColumn<int>("alpha2");          // then in the K-alpha2 selector; -1: no click
  QTest::addColumn<int>("code");
  QTest::newRow("Alpha 1, L") << 0 << 1 << -1 << 5;
  QTest::newRow("Alpha 1, G") << 0 << 0 << -1 << 6;
  QTest::newRow("Alpha 1+2, L then G") << 1 << 1 << 0 << 2;
  QTest::newRow("Alpha 1+2, L then L") << 1 << 1 << 1 << 1;
  QTest::newRow("Alpha 1+2, G then L") << 1 << 0 << 1 << 3;
}

void Settings_Dialog_Test::shapeCodes() {
  QFETCH(int, monochromatism);
  QFETCH(int, alpha1);
  QFETCH(int, alpha2);
  QFETCH(int, code);
  Window w;
  w.Click(w.Group(3), monochromatism);
  QCOMPARE(w.s.Alpha1_Only, monochromatism == 0);
  QCOMPARE(w.Find<QLabel>("Label18")->isVisible(), monochromatism == 1);
  for (int r = 1; r <= 6; ++r) QCOMPARE(w.Shape2(r)->isVisible(), monochromatism == 1 && r <= 3);
  w.Click(w.Shape1(2), alpha1);
  if (alpha2 >= 0) w.Click(w.Shape2(2), alpha2);
  QCOMPARE(w.s.Shape_Code[2], code);

  // Changing the monochromatism shows or hides, and recodes nothing.
  w.Click(w.Group(3), 1 - monochromatism);
  QCOMPARE(w.s.Shape_Code[2], code);
  QCOMPARE(w.Shape2(2)->isVisible(), monochromatism == 0);
}

void Settings_Dialog_Test::positionWithoutAlpha2Line() {
  Window w;
  w.Load_Pattern();
  w.Type(w.Position(1), "175");
  QCOMPARE(w.ui.errors.size(), std::size_t(1));
  const QString error = QString::fromStdString(w.ui.errors[0]);
  QVERIFY2(error.contains("K-alpha2") && error.contains("Contribution #1"), qPrintable(error));
  QCOMPARE(w.s.Pos_Alpha1[1], Real(175));
  QCOMPARE(w.Position(1)->text(), QString("175"));

  // A position that Cu allows and Mo does not: the count processing still
  // fills and shows the rows asked for, then reports the one that fails.
  w.Type(w.Position(1), "170");
  QCOMPARE(w.ui.errors.size(), std::size_t(1));
  w.Click(w.Group(2), 3);  // Mo
  const std::size_t qualities = w.ui.fit_quality_texts.size();
  w.Choose_Count(4);
  QCOMPARE(w.ui.errors.size(), std::size_t(2));
  QVERIFY(QString::fromStdString(w.ui.errors[1]).contains("Contribution #1"));
  QVERIFY(w.Row_Shown(4));
  QCOMPARE(w.Position(4)->text(), QString("No data"));
  QCOMPARE(w.Position(1)->text(), QString("170.000"));
  QCOMPARE(w.ui.fit_quality_texts.size(), qualities);  // skipped
}

// ---- Limits and options -----------------------------------------------------------

void Settings_Dialog_Test::limits_data() {
  QTest::addColumn<int>("field");  // 1 lower, 2 upper
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<int>("points");  // of the fitted range afterwards
  // Pattern 10..80, upper limit 50, lower limit 10 beforehand.
  QTest::newRow("lower 5") << 1 << "5" << "10.000" << 801;
  QTest::newRow("lower 60") << 1 << "60" << "50.000" << 1;
  QTest::newRow("lower 25.5") << 1 << "25.5" << "25.500" << 491;
  QTest::newRow("upper 99") << 2 << "99" << "80.000" << 1401;
  QTest::newRow("upper 5") << 2 << "5" << "10.000" << 1;
  // Limits between the pattern's points (step 0.05) are put on the angles of
  // the points the range cuts out: 25.52 lies 310.4 steps after 10, so the
  // range starts at point 311, 25.500; 49.97 gives 800 points from 10, so
  // the range ends at 49.950.
  QTest::newRow("lower 25.52") << 1 << "25.52" << "25.500" << 491;
  QTest::newRow("upper 49.97") << 2 << "49.97" << "49.950" << 800;
}

void Settings_Dialog_Test::limits() {
  QFETCH(int, field);
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  QFETCH(int, points);
  Window w;
  w.Load_Pattern();
  w.Type(w.Edit(2), "50");
  QCOMPARE(w.Edit(2)->text(), QString("50.000"));
  QCOMPARE(w.s.Nb_Points_Range, 801);
  const std::size_t redraws = w.ui.fit_quality_texts.size();
  w.Type(w.Edit(field), typed);
  QCOMPARE(w.Edit(field)->text(), shown);
  QCOMPARE(Text(field == 1 ? w.s.Range_Start : w.s.Range_End, 6, 3), shown);
  QCOMPARE(w.s.Nb_Points_Range, points);
  QCOMPARE(w.ui.fit_quality_texts.size(), redraws + 1);
  // A range of one point has an axis without width, which the plot refuses;
  // every wider range is drawn.
  if (points > 1) QVERIFY2(w.ui.errors.empty(), w.ui.errors.empty() ? "" : w.ui.errors[0].c_str());
}

void Settings_Dialog_Test::limitTextsThatAreNotNumbers() {
  Window w;
  w.Load_Pattern();
  w.Type(w.Edit(1), "abc");
  QCOMPARE(w.ui.errors.size(), std::size_t(1));
  QVERIFY(QString::fromStdString(w.ui.errors[0]).contains("'abc'"));
  QCOMPARE(w.Edit(1)->text(), QString("10.000"));
  QCOMPARE(w.s.Range_Start, Real(10));
}

void Settings_Dialog_Test::limitsBeforeAnyPattern() {
  Window w;
  // Passing through "No data" stores nothing.
  QTest::mouseClick(w.Edit(1), Qt::LeftButton);
  QTest::keyClick(w.Edit(1), Qt::Key_Tab);
  QCOMPARE(w.Edit(1)->text(), QString("No data"));
  // A number is clamped to the empty pattern 0..0; nothing to recompute.
  w.Type(w.Edit(1), "42");
  QCOMPARE(w.Edit(1)->text(), QString("0.000"));
  w.Type(w.Edit(2), "7");
  QCOMPARE(w.Edit(2)->text(), QString("0.000"));
  QCOMPARE(w.s.Range_End, Real(0));
  QVERIFY(w.ui.errors.empty());
  QVERIFY(w.ui.fit_quality_texts.empty());
}

void Settings_Dialog_Test::smoothingWindow_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<int>("stored");
  QTest::addColumn<bool>("error");
  QTest::newRow("-3") << "-3" << "0" << 0 << false;
  QTest::newRow("20") << "20" << "12" << 12 << false;
  QTest::newRow("7") << "7" << "7" << 7 << false;
  QTest::newRow("abc") << "abc" << "4" << 4 << true;
  QTest::newRow("7.5") << "7.5" << "4" << 4 << true;
}

void Settings_Dialog_Test::smoothingWindow() {
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  QFETCH(int, stored);
  QFETCH(bool, error);
  Window w;
  w.Type(w.Edit(4), typed);
  QCOMPARE(w.Edit(4)->text(), shown);
  QCOMPARE(w.s.Smoothing_Window, stored);
  QCOMPARE(w.ui.errors.size(), std::size_t(error ? 1 : 0));
}

void Settings_Dialog_Test::simulatedPatternAndOtherOptions() {
  Window w;
  w.Type(w.Edit(4), "7");
  w.Click(w.Group(23), 0);  // "Yes"
  QVERIFY(w.s.Simulated_Pattern);
  QCOMPARE(w.s.Smoothing_Window, 0);
  QCOMPARE(w.Edit(4)->text(), QString("0"));
  w.Click(w.Group(23), 1);  // "No" leaves the window at 0
  QVERIFY(!w.s.Simulated_Pattern);
  QCOMPARE(w.s.Smoothing_Window, 0);
  QCOMPARE(w.Edit(4)->text(), QString("0"));

  w.Click(w.Group(22), 0);
  QCOMPARE(w.s.Output_Level, Output_Maxi);
  w.Click(w.Group(22), 1);
  QCOMPARE(w.s.Output_Level, Output_Mini);

  QCheckBox* box = w.Find<QCheckBox>("CheckBox1");
  QTest::mouseClick(box, Qt::LeftButton);
  QVERIFY(w.s.Save_Calc_Results);
  QTest::mouseClick(box, Qt::LeftButton);
  QVERIFY(!w.s.Save_Calc_Results);
}

void Settings_Dialog_Test::radiation_data() {
  QTest::addColumn<int>("item");
  QTest::addColumn<QString>("lambda1");
  QTest::addColumn<QString>("lambda2");
  QTest::addColumn<QString>("ratio");  // fixed text 8/7
  QTest::newRow("Co") << 1 << "1.788965" << "1.79285" << "1.0021716";
  QTest::newRow("Mo") << 3 << "0.7093" << "0.71359" << "1.0060482";
  QTest::newRow("Cr") << 4 << "2.2897" << "2.293606" << "1.0017059";
}

void Settings_Dialog_Test::radiation() {
  QFETCH(int, item);
  QFETCH(QString, lambda1);
  QFETCH(QString, lambda2);
  QFETCH(QString, ratio);
  Window w;
  w.Type(w.Position(1), "30");
  const Real alpha2_before = w.s.Pos_Alpha2[1];
  w.Click(w.Group(2), item);
  QCOMPARE(Text(w.s.Lambda_Alpha1, 7, 6).remove(QRegularExpression("0+$")), lambda1);
  QCOMPARE(Text(w.s.Lambda_Alpha2, 7, 6).remove(QRegularExpression("0+$")), lambda2);
  QCOMPARE(Text(w.s.Lambda_Ratio, 8, 7), ratio);
  QCOMPARE(w.s.Pos_Alpha2[1], alpha2_before);  // derived again only by the next edit
  w.Type(w.Position(1), "30");
  QCOMPARE(w.s.Pos_Alpha2[1], Alpha2_Position(30, w.s.Lambda_Ratio));
}

// ---- Locale and focus ------------------------------------------------------------------

void Settings_Dialog_Test::commaLocale() {
  QLocale::setDefault(QLocale(QLocale::German));
  Window w(",");
  w.Load_Pattern();
  QCOMPARE(w.Edit(1)->text(), QString("10,000"));
  w.Type(w.Edit(1), "12,25");
  QCOMPARE(w.Edit(1)->text(), QString("12,250"));
  QCOMPARE(w.s.Range_Start, Real(12.25L));

  w.Type(w.Position(1), "30,5");
  QCOMPARE(w.Position(1)->text(), QString("30,500"));
  QCOMPARE(w.s.Pos_Alpha1[1], Real(30.5L));
  // Typing, then leaving by a click on another control.
  QTest::mouseClick(w.Intensity(1), Qt::LeftButton);
  QTest::keyClick(w.Intensity(1), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(w.Intensity(1), "12345,678");
  w.Click(w.Shape1(1), 1);
  QCOMPARE(w.Intensity(1)->text(), QString("12345,7"));
  QCOMPARE(Text(w.s.Int_Alpha2[1], 10, 3), QString("6172.839"));
  // The point is not this locale's separator.
  w.Type(w.Fwhm(1), "0.3");
  QCOMPARE(w.Fwhm(1)->text(), QString("No data"));
  QCOMPARE(w.s.Fwhm_Alpha1[1], Real(0));
  w.Type(w.Fwhm(1), "0,3");
  QCOMPARE(w.Fwhm(1)->text(), QString("0,300"));
  // The status change refills with the same separator.
  w.Click(w.Status(2), 0);
  QCOMPARE(w.Position(2)->text(), QString("0,000"));
  QVERIFY(w.ui.errors.empty());
}

void Settings_Dialog_Test::focusPassingThroughKeepsValues() {
  Window w;
  w.Type(w.Position(1), "30");
  // A refined value shown rounded must not become its rounded text when
  // the focus merely passes through its field.
  w.s.Pos_Alpha1[1] = 30.0123456L;
  w.form->Refill_Rows();
  QCOMPARE(w.Position(1)->text(), QString("30.012"));
  QTest::mouseClick(w.Position(1), Qt::LeftButton);
  QTest::keyClick(w.Position(1), Qt::Key_Tab);
  QCOMPARE(w.s.Pos_Alpha1[1], Real(30.0123456L));
  // Typing the same text counts as an edit.
  w.Type(w.Position(1), "30.012");
  QCOMPARE(w.s.Pos_Alpha1[1], Real(30.012L));
}

void Settings_Dialog_Test::closingWithAFieldBeingTypedTakesNothing() {
  Window w;
  QTest::mouseClick(w.Position(1), Qt::LeftButton);
  QTest::keyClick(w.Position(1), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(w.Position(1), "31");
  w.form.reset();  // the field loses its focus while the window goes
  QCOMPARE(w.s.Pos_Alpha1[1], Real(0));
  QVERIFY(w.ui.errors.empty());
}

void Settings_Dialog_Test::selectorsSetByTheProgramRunNoHandler() {
  Window w;
  Curve_Table::Row_View view{"20.000", "100.0", "0.100", {Curve_Table::Shape_L, Curve_Table::Shape_L},
                             Status_Fixed};
  w.form->Show_Row(1, view);
  QCOMPARE(w.Status(1)->Item_Index(), 1);
  QCOMPARE(w.s.Curve_Status[1], Status_Variable);
  QCOMPARE(w.s.Shape_Code[1], 4);
  QCOMPARE(w.s.Nb_Fixed_Curves, 0);

  const int processed = w.ui.processed;
  w.form->Select_Curve_Count(3);  // already chosen: no count processing
  QCOMPARE(w.ui.processed, processed);
  w.form->Select_Curve_Count(5);
  QCOMPARE(w.ui.processed, processed + 1);
  QCOMPARE(w.Group(1)->Item_Index(), 4);
  QVERIFY(w.Row_Shown(5));
}

QTEST_MAIN(Settings_Dialog_Test)
#include "settings_dialog_test.moc"
