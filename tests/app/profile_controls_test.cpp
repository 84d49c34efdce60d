// The line-shape and background controls of the "Calculation settings"
// window driven as a user drives them: the pseudo-Voigt choice beside G and
// L, the Lorentzian fraction eta typed into its field, the number of
// background terms and whether they are refined.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/radio_group.h"
#include "app/refresh.h"
#include "app/settings_dialog.h"
#include "core/number_text.h"
#include "files/pattern_file.h"
#include "plot/graphic.h"
#include "support/fake_ui.h"
#include "support/settings_window.h"
#include "support/pseudo_voigt_reference.h"

using namespace tessaly;
using tessaly::testing::Draw_Command;
using tessaly::testing::Fake_Ui;

namespace {

// The window over its own state, shown and active.
struct Window : tessaly::testing::Settings_Window {
  using Settings_Window::Settings_Window;

  QLineEdit* Eta(int r) const { return Edit(r + 21); }
  QLabel* Eta_Label(int r) const { return Find<QLabel>(QStringLiteral("Label%1").arg(r + 20)); }
  Radio_Group* Terms() const { return Group(26); }
  Radio_Group* Bkg_Status() const { return Group(27); }
};

constexpr int PV = Curve_Table::Shape_PV;

// Every visible control of the window clear of every other one: `w` against
// all of them.
void Verify_Clear_Of_Others(const TForm3& form, const QWidget* w) {
  for (QWidget* other : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (other == w || !other->isVisible() || !w->isVisible()) continue;
    QVERIFY2(!other->geometry().intersects(w->geometry()),
             qPrintable(w->objectName() + " overlaps " + other->objectName()));
  }
}

// Every item of a group inside the group's box, its caption whole.
void Verify_Items_Whole(const Radio_Group* g, int count) {
  for (int i = 0; i < count; ++i) {
    const QAbstractButton* b = g->Item(i);
    QVERIFY2(g->rect().contains(b->geometry()), qPrintable(g->objectName() + " " + b->text()));
    QVERIFY2(b->width() >= b->sizeHint().width() && b->height() >= b->fontMetrics().height(),
             qPrintable(g->objectName() + " " + b->text() +
                        QString(" %1x%2 < %3").arg(b->width()).arg(b->height()).arg(b->sizeHint().width())));
    for (int k = 0; k < i; ++k)
      QVERIFY2(!g->Item(k)->geometry().intersects(b->geometry()), qPrintable(g->objectName() + " " + b->text()));
  }
}

}  // namespace

class Profile_Controls_Test : public QObject {
  Q_OBJECT

 private slots:
  void init() { QLocale::setDefault(QLocale::c()); }
  void cleanup() { QLocale::setDefault(QLocale::c()); }

  // The new controls take free space only: with six rows, every one of them
  // pseudo-Voigt (eta fields shown) or not, nothing overlaps, every caption
  // is whole, and the designed controls keep their places.
  void newControlsTakeFreeSpaceOnly() {
    Window w;
    w.Click(w.Group(1), 5);
    for (int all_pv = 0; all_pv < 2; ++all_pv) {
      for (int r = 1; r <= 6; ++r) w.Click(w.Shape1(r), all_pv ? PV : 0);
      for (int r = 1; r <= 6; ++r) {
        QCOMPARE(w.Eta(r)->isVisible(), all_pv == 1);
        QCOMPARE(w.Shape2(r)->isVisible(), all_pv == 0);
        for (QWidget* c : std::initializer_list<QWidget*>{w.Eta(r), w.Eta_Label(r)})
          Verify_Clear_Of_Others(*w.form, c);
        QCOMPARE(w.Shape1(r)->geometry(), QRect(344, 304 + 40 * (r - 1), 81, 41));
        QCOMPARE(w.Shape2(r)->geometry(), QRect(440, 304 + 40 * (r - 1), 81, 41));
        QCOMPARE(w.Eta(r)->geometry(), QRect(456, 320 + 40 * (r - 1), 65, 24));
        Verify_Items_Whole(w.Shape1(r), 3);
      }
      Verify_Clear_Of_Others(*w.form, w.Terms());
      Verify_Clear_Of_Others(*w.form, w.Bkg_Status());
    }
    Verify_Items_Whole(w.Terms(), 7);
    Verify_Items_Whole(w.Bkg_Status(), 2);
    // Inside the designed window.
    for (QWidget* c : std::initializer_list<QWidget*>{w.Terms(), w.Bkg_Status()})
      QVERIFY(QRect(QPoint(0, 0), TForm3::Fixed_Size).contains(c->geometry()));
    QCOMPARE(w.Shape1(1)->Item(PV)->text(), QString("pV"));
    QCOMPARE(w.Terms()->title(), QString("Background terms"));
    QCOMPARE(w.Bkg_Status()->title(), QString("Background coefficients"));
  }

  // Start: no pseudo-Voigt curve and no background, as designed.
  void startStateIsTheDesignedModel() {
    Window w;
    for (int r = 1; r <= 3; ++r) {
      QCOMPARE(w.Shape1(r)->Item_Index(), 0);
      QVERIFY(!w.Eta(r)->isVisible());
      QVERIFY(w.Shape2(r)->isVisible());
    }
    QCOMPARE(w.Terms()->Item_Index(), 0);
    QCOMPARE(w.Bkg_Status()->Item_Index(), 0);
    QCOMPARE(w.s.Bkg_Terms, 0);
    QVERIFY(w.s.Bkg_Refined);
  }

  // pV on the K-alpha1 selector: 8 alone, 7 with both lines; the K-alpha2
  // selector gives way to eta, and comes back with its former choice when
  // the curve is G or L again.
  void pseudoVoigtChoice_data() {
    QTest::addColumn<int>("monochromatism");  // item of RadioGroup3
    QTest::addColumn<int>("alpha2");          // choice before pV (-1: none)
    QTest::addColumn<int>("back");            // the K-alpha1 choice after pV
    QTest::addColumn<int>("pv_code");
    QTest::addColumn<int>("back_code");
    QTest::newRow("Alpha 1, back to G") << 0 << -1 << 0 << 8 << 6;
    QTest::newRow("Alpha 1, back to L") << 0 << -1 << 1 << 8 << 5;
    QTest::newRow("Alpha 1+2, L/G then pV, back to G") << 1 << 0 << 0 << 7 << 4;
    QTest::newRow("Alpha 1+2, G/L then pV, back to L") << 1 << 1 << 1 << 7 << 1;
  }
  void pseudoVoigtChoice() {
    QFETCH(int, monochromatism);
    QFETCH(int, alpha2);
    QFETCH(int, back);
    QFETCH(int, pv_code);
    QFETCH(int, back_code);
    Window w;
    w.Click(w.Group(3), monochromatism);
    if (alpha2 >= 0) w.Click(w.Shape2(2), alpha2);
    w.Click(w.Shape1(2), PV);
    QCOMPARE(w.s.Shape_Code[2], pv_code);
    QVERIFY(!w.Shape2(2)->isVisible());
    QVERIFY(w.Eta(2)->isVisible());
    QVERIFY(w.Eta_Label(2)->isVisible());
    QCOMPARE(w.Eta_Label(2)->text(), QString::fromUtf8("\u03B7"));
    QCOMPARE(w.Eta(2)->text(), QString("0.500"));
    // The other rows keep their shapes and selectors.
    QCOMPARE(w.s.Shape_Code[1], 4);
    QCOMPARE(w.Shape2(1)->isVisible(), monochromatism == 1);
    QVERIFY(!w.Eta(1)->isVisible());

    w.Click(w.Shape1(2), back);
    QCOMPARE(w.s.Shape_Code[2], back_code);
    QVERIFY(!w.Eta(2)->isVisible());
    QCOMPARE(w.Shape2(2)->isVisible(), monochromatism == 1);
    if (alpha2 >= 0) QCOMPARE(w.Shape2(2)->Item_Index(), alpha2);

    // The monochromatism recodes nothing: a pV curve stays one, with its eta.
    w.Click(w.Shape1(2), PV);
    w.Click(w.Group(3), 1 - monochromatism);
    QCOMPARE(w.s.Shape_Code[2], pv_code);
    QVERIFY(w.Eta(2)->isVisible());
    QVERIFY(!w.Shape2(2)->isVisible());
  }

  // Typed fractions from 0 to 1 are taken (in the locale's separator);
  // anything else is refused with a message, the fraction kept and shown.
  void etaEdits_data() {
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<double>("eta");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a quarter") << "." << "0.25" << true << 0.25 << "0.250";
    QTest::newRow("Lorentzian") << "." << "1" << true << 1.0 << "1.000";
    QTest::newRow("Gaussian") << "." << "0" << true << 0.0 << "0.000";
    QTest::newRow("rounded shown") << "." << "0.33333" << true << 0.33333 << "0.333";
    QTest::newRow("comma locale") << "," << "0,75" << true << 0.75 << "0,750";
    QTest::newRow("above 1") << "." << "1.5" << false << 0.5 << "0.500";
    QTest::newRow("below 0") << "." << "-0.1" << false << 0.5 << "0.500";
    QTest::newRow("letters") << "." << "abc" << false << 0.5 << "0.500";
    QTest::newRow("empty") << "." << "" << false << 0.5 << "0.500";
    QTest::newRow("point in comma locale") << "," << "0.75" << false << 0.5 << "0,500";
  }
  void etaEdits() {
    QFETCH(QString, separator);
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(double, eta);
    QFETCH(QString, shown);
    const std::string sep = separator.toStdString();
    Window w(sep.c_str());
    w.Click(w.Shape1(1), PV);
    w.Type(w.Eta(1), typed);
    // Typed text and the state's value agree to the digits the text gives.
    QVERIFY2(std::fabs(static_cast<double>(w.s.Eta[1]) - eta) < 1e-15, qPrintable(QString::number(double(w.s.Eta[1]))));
    QCOMPARE(w.Eta(1)->text(), shown);
    QCOMPARE(w.ui.errors.size(), std::size_t(taken ? 0 : 1));
    if (!taken) QVERIFY(QString::fromStdString(w.ui.errors[0]).contains("from 0 (Gaussian) to 1 (Lorentzian)"));
  }

  // On a drawn pattern, a typed eta recomputes the curve: its profile is the
  // textbook pseudo-Voigt doublet of that eta, and the plot is drawn again.
  void etaEditRecomputesTheCurve() {
    Window w;
    w.Load_Pattern();
    w.Click(w.Group(1), 0);  // one curve
    w.Click(w.Shape1(1), PV);
    w.Fill_Row(1, "30", "1000", "0.4");
    const auto drawn_before = w.ui.canvas.commands.size();
    w.Type(w.Eta(1), "0.8");
    QVERIFY(w.ui.canvas.commands.size() > drawn_before);
    QVERIFY(!w.s.Hide_Calculated);
    const testing::Pv_Line line{30, 1000, 0.4L, 0.8L};
    Real worst = 0;
    for (Int j = 1; j <= w.s.Nb_Points_Range; ++j) {
      const Real x = w.s.Range_Start + (j - 1) * w.s.Pattern_Step;
      worst = std::max(worst, std::fabs(w.s.Curve_Profile[1][j] - testing::Pv_Doublet_At(x, line, w.s.Lambda_Ratio)));
    }
    // Counts of 1000: the 80-bit model and the textbook form agree far below
    // a thousandth of a count (the grid's angles are rounded alike).
    QVERIFY2(worst < 1e-6L, qPrintable(QString::number(double(worst))));
  }

  // Eta travels with its curve when a status change reorders the table, and
  // the eta field follows the pV curve to its new row.
  void etaTravelsWithItsCurve() {
    Window w;
    w.Load_Pattern();
    w.Click(w.Group(1), 1);  // two curves
    w.Click(w.Shape1(1), PV);
    w.Fill_Row(1, "30", "1000", "0.4");
    w.Type(w.Eta(1), "0.2");
    w.Fill_Row(2, "40", "500", "0.3");
    w.Click(w.Status(1), 1);  // Fixed: the pV curve moves to row 2
    QCOMPARE(w.s.Shape_Code[2], 7);
    QVERIFY(w.s.Eta[2] == 0.2L);
    QCOMPARE(w.s.Shape_Code[1], 4);
    QVERIFY(w.Eta(2)->isVisible());
    QCOMPARE(w.Eta(2)->text(), QString("0.200"));
    QVERIFY(!w.Eta(1)->isVisible());
    QVERIFY(w.Shape2(1)->isVisible());
    QCOMPARE(w.Shape1(2)->Item_Index(), PV);
    QCOMPARE(w.Shape1(1)->Item_Index(), 0);
  }

  // Background terms: a click starts the series on the range, draws it and
  // the curves standing on it; 0 takes it away; Variable/Fixed is stored.
  void backgroundTermsOnALoadedPattern() {
    Window w;
    w.Load_Pattern();
    w.ui.canvas.commands.clear();
    w.Click(w.Terms(), 3);
    QCOMPARE(w.s.Bkg_Terms, 3);
    QCOMPARE(w.s.Bkg_Coefficient.size(), std::size_t(3));
    QVERIFY(!w.s.Hide_Calculated);
    QVERIFY(w.Lines_Drawn_In(TForm6::Refined_Background_Color) > 0);
    // The plot's background line is the model's row 0, point by point.
    std::vector<std::pair<Int, Int>> expected;
    for (Int j = 2; j <= w.s.Nb_Points_Range; ++j)
      expected.emplace_back(TForm6::Two_Theta_To_Column(w.s, w.s.Range_Start + (j - 1) * w.s.Pattern_Step),
                            std::min(TForm6::Intensity_To_Row(w.s, w.s.Curve_Profile[0][j]), w.s.Plot_Bottom));
    std::vector<std::pair<Int, Int>> drawn;
    for (const auto& cmd : w.ui.canvas.Of_Kind(Draw_Command::Line))
      if (cmd.color == TForm6::Refined_Background_Color) drawn.emplace_back(cmd.x1, cmd.y1);
    QVERIFY(drawn == expected);
    // The series is the engine's Chebyshev sum: c0 + c1 u + c2 (2u^2 - 1).
    const Real u = 0, mid = w.s.Curve_Profile[0][(w.s.Nb_Points_Range + 1) / 2];
    QVERIFY(std::fabs(mid - (w.s.Bkg_Coefficient[0] + w.s.Bkg_Coefficient[1] * u +
                             w.s.Bkg_Coefficient[2] * (2 * u * u - 1))) < 1e-9L * std::fabs(mid) + 1e-9L);

    w.Click(w.Bkg_Status(), 1);
    QVERIFY(!w.s.Bkg_Refined);
    w.Click(w.Bkg_Status(), 0);
    QVERIFY(w.s.Bkg_Refined);

    w.ui.canvas.commands.clear();
    w.Click(w.Terms(), 0);
    QCOMPARE(w.s.Bkg_Terms, 0);
    QVERIFY(w.ui.canvas.commands.size() > 0);
    QCOMPARE(w.Lines_Drawn_In(TForm6::Refined_Background_Color), 0);
    QVERIFY(w.ui.errors.empty());
  }

  // A curve stands on the background: its blue line is its profile plus the
  // background row at every point.
  void curvesStandOnTheBackground() {
    Window w;
    w.Load_Pattern();
    w.Click(w.Group(1), 0);
    w.Fill_Row(1, "30", "1000", "0.4");
    w.Click(w.Terms(), 2);
    w.ui.canvas.commands.clear();
    Refresh_Curves(w.s, w.ui);
    std::vector<std::pair<Int, Int>> expected;
    for (Int j = 2; j <= w.s.Nb_Points_Range; ++j)
      expected.emplace_back(
          TForm6::Two_Theta_To_Column(w.s, w.s.Range_Start + (j - 1) * w.s.Pattern_Step),
          std::min(TForm6::Intensity_To_Row(w.s, w.s.Curve_Profile[1][j] + w.s.Curve_Profile[0][j]), w.s.Plot_Bottom));
    std::vector<std::pair<Int, Int>> drawn;
    for (const auto& cmd : w.ui.canvas.Of_Kind(Draw_Command::Line))
      if (cmd.color == Blue) drawn.emplace_back(cmd.x1, cmd.y1);
    QVERIFY(drawn == expected);
    // The calculated pattern holds curve and background.
    const Int j = 7;
    QVERIFY(w.s.Calc_Range[j] == w.s.Curve_Profile[1][j] + w.s.Curve_Profile[0][j]);
  }

  // Chosen before any pattern: the choice is kept, and the first range's
  // computation fits the series to its data.
  void backgroundTermsBeforeAnyPattern() {
    Window w;
    w.Click(w.Terms(), 2);
    QCOMPARE(w.s.Bkg_Terms, 2);
    QVERIFY(w.ui.errors.empty());
    w.Load_Pattern();
    QCOMPARE(w.s.Bkg_Terms, 2);
    QCOMPARE(w.s.Bkg_Coefficient.size(), std::size_t(2));
    QVERIFY(std::isfinite(w.s.Bkg_Coefficient[0]) && w.s.Bkg_Coefficient[0] != 0);
    QVERIFY(w.s.Bkg_Range_Start == w.s.Range_Start);
    QVERIFY(w.s.Bkg_Range_End == w.s.Range_End);
  }

  // "Load previously saved initial values" with a pseudo-Voigt doublet and a
  // kept background of three terms: the table shows pV and eta on that row,
  // the background groups the file's choice, and the plot its background.
  void loadedInitialValuesShowProfilesAndBackground() {
    Window w;
    QTemporaryDir dir;
    const QString path = dir.filePath("two.KV2");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray text = QByteArray(tessaly::testing::Settings_Window::Two_Peaks_Pattern) +
                            "\r\n 2.50000000000000E+0001\r\n 6.00000000000000E+0001\r\n2\r\n"
                            " 3.00000000000000E+0001\r\n 1.00000000000000E+0003\r\n 4.00000000000000E-0001\r\nG\r\nL\r\n0\r\n"
                            " 4.00000000000000E+0001\r\n 5.00000000000000E+0002\r\n 3.00000000000000E-0001\r\nP\r\nP\r\n0\r\n"
                            "Reliability factor: 50.000 %\r\n"
                            "Begin profiles\r\n"
                            "Eta of curve 2:  3.75000000000000E-0001\r\n"
                            "Background terms: 3\r\n"
                            "Background refined: 0\r\n"
                            "Background coefficient 0:  1.00000000000000E+0001\r\n"
                            "Background coefficient 1:  2.00000000000000E+0000\r\n"
                            "Background coefficient 2: -1.00000000000000E+0000\r\n"
                            "End profiles\r\n";
    QCOMPARE(f.write(text), text.size());
    f.close();
    w.ui.open_answers.push_back(path.toStdString());
    QTest::mouseClick(w.Find<QPushButton>("Button2"), Qt::LeftButton);
    QVERIFY2(w.ui.errors.empty(), w.ui.errors.empty() ? "" : w.ui.errors.front().c_str());
    QCOMPARE(w.s.Shape_Code[1], 3);
    QCOMPARE(w.s.Shape_Code[2], 7);
    QVERIFY(w.Shape2(1)->isVisible());
    QVERIFY(!w.Eta(1)->isVisible());
    QVERIFY(!w.Shape2(2)->isVisible());
    QVERIFY(w.Eta(2)->isVisible());
    QCOMPARE(w.Eta(2)->text(), QString("0.375"));
    QCOMPARE(w.Shape1(2)->Item_Index(), PV);
    QCOMPARE(w.Terms()->Item_Index(), 3);
    QCOMPARE(w.Bkg_Status()->Item_Index(), 1);
    // The file's coefficients are kept on its range: 10 + 2 u - (2 u^2 - 1)
    // at the range's middle (u = 0) is 11.
    QVERIFY(w.s.Bkg_Coefficient == (Real_Array{10, 2, -1}));
    QVERIFY(w.Lines_Drawn_In(TForm6::Refined_Background_Color) > 0);
    const Int middle = (w.s.Nb_Points_Range + 1) / 2;
    QVERIFY(std::fabs(w.s.Range_Start + (middle - 1) * w.s.Pattern_Step - 42.5L) < 1e-9L);
    QVERIFY(std::fabs(w.s.Curve_Profile[0][middle] - 11) < 1e-12L);
  }

  // A run makes them unavailable with the other data controls.
  void newControlsAreDataControls() {
    Window w;
    const std::vector<QWidget*> data = w.form->Data_Controls();
    const auto has = [&](QWidget* c) { return std::find(data.begin(), data.end(), c) != data.end(); };
    QVERIFY(has(w.Terms()));
    QVERIFY(has(w.Bkg_Status()));
    for (int r = 1; r <= 6; ++r) QVERIFY(has(w.Eta(r)));
    QVERIFY(has(w.Shape1(1)));
  }

  // The program showing a state (a loaded file) runs no handler: the
  // background groups show the state's choice without starting a series.
  void showingTheStateRunsNoHandler() {
    Window w;
    w.s.Bkg_Terms = 4;
    w.s.Bkg_Refined = false;
    w.s.Bkg_Coefficient = {1, 2, 3, 4};
    w.form->Show_Background_Choice();
    QCOMPARE(w.Terms()->Item_Index(), 4);
    QCOMPARE(w.Bkg_Status()->Item_Index(), 1);
    QVERIFY(w.s.Bkg_Coefficient == (Real_Array{1, 2, 3, 4}));
    w.s.Shape_Code[3] = 7;
    w.s.Eta[3] = 0.125L;
    w.form->Refill_Rows();
    QVERIFY(w.Eta(3)->isVisible());
    QCOMPARE(w.Eta(3)->text(), QString("0.125"));
    QCOMPARE(w.Shape1(3)->Item_Index(), PV);
  }
};

QTEST_MAIN(Profile_Controls_Test)
#include "profile_controls_test.moc"
