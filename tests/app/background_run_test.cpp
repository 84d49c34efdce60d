// A pseudo-Voigt doublet on a curved background decomposed from the windows
// as a user does it: the pattern loaded by "Load experimental data", pV chosen and the
// curve typed in the settings window, three background terms clicked, "Run"
// clicked and its "ok" answered. The refined values are those of an
// independent textbook fit, and the plot's pixels show the background where
// it lies and the difference strip as Obs - (curves + background).
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/export_commands.h"
#include "app/main_window.h"
#include "app/radio_group.h"
#include "app/refresh.h"
#include "app/settings_dialog.h"
#include "core/number_text.h"
#include "fit/refinement_patterns.h"
#include "plot/difference.h"
#include "plot/graphic.h"
#include "plot/plot_image.h"
#include "support/pseudo_voigt_reference.h"
#include "support/window_fixture.h"

namespace tessaly {
namespace {

// The pattern: 28..32 degrees in steps of 0.02 (201 points), one pV doublet
// on a curved Chebyshev background, with a repeatable ripple of 0.5 % for
// the counting noise.
constexpr Real Start = 28, Step = 0.02L;
constexpr Int Points = 201;
const testing::Pv_Model Truth{{{30.0L, 1000, 0.3L, 0.6L}}, {150, 40, -12}};
constexpr Real Ripple = 0.005L;

App_State Pattern() {
  App_State s = testing::Synthetic_Pattern(Start, Step, Points, {}, 0);
  for (Int j = 1; j <= Points; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real x = Start + static_cast<Real>(j - 1) * Step;
    Real y = testing::Pv_Model_At(Truth, x, s.Range_Start, s.Range_End, s.Lambda_Ratio);
    y += Ripple * std::sin(1.7L * j) * std::cos(0.31L * j) * (y + 1);
    s.Obs_Range[u] = s.Pattern_Intensity[u] = y;
  }
  return s;
}

bool Near_Colour(const QImage& image, int x, int row, int reach, Color c) {
  for (int y = row - reach; y <= row + reach; ++y)
    if (y >= 0 && y < image.height() && image.pixelColor(x, y) == QColor(c.r, c.g, c.b)) return true;
  return false;
}

}  // namespace

class Background_Run_Test : public testing::Window_Fixture {
  Q_OBJECT

 private:
  Radio_Group* Group(int n) { return Form3().findChild<Radio_Group*>(QStringLiteral("RadioGroup%1").arg(n)); }
  QLineEdit* Field(int n) { return Form3().findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(n)); }

  void Click(Radio_Group* g, int item) {
    QVERIFY(g && g->Item(item)->isVisible());
    QTest::mouseClick(g->Item(item), Qt::LeftButton, Qt::NoModifier, QPoint(6, g->Item(item)->height() / 2));
  }
  void Type(QLineEdit* field, const QString& text) {
    QVERIFY(field && field->isVisible());
    QApplication::setActiveWindow(&Form3());
    QVERIFY(QTest::qWaitForWindowActive(&Form3()));
    QTest::mouseClick(field, Qt::LeftButton);
    QVERIFY(field->hasFocus());
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Tab);
  }

  // Clicks "Run" and answers every "ok"; any Yes/No question fails the test.
  void Click_Run_Answering_Ok() {
    QTimer poll;
    poll.setInterval(5);
    int polls = 0;
    bool asked_yes_no = false, timed_out = false;
    connect(&poll, &QTimer::timeout, this, [&] {
      if (++polls > 4000 && !timed_out) {
        timed_out = true;
        Form1().close();
        return;
      }
      if (Form1().Button2->isVisible()) {
        asked_yes_no = true;
        QTest::mouseClick(Form1().Button3, Qt::LeftButton);
      } else if (Form1().Button4->isVisible()) {
        QTest::mouseClick(Form1().Button4, Qt::LeftButton);
      }
    });
    poll.start();
    QTest::mouseClick(Form1().Button1, Qt::LeftButton);
    poll.stop();
    QVERIFY(!timed_out);
    QVERIFY(!asked_yes_no);
  }

 private slots:
  void initTestCase() { Load_Fonts(); }
  void init() { Open_Windows(); }
  void cleanup() { Close_Windows(); }

  void run_refines_pv_and_background_and_the_plot_shows_them() {
    const App_State pattern = Pattern();
    Load_File(Write_Pattern(pattern, "pv.dat"));
    QCOMPARE(state_->Nb_Points_Range, Points);
    // The file holds intensities to 0.1; the exact values come back.
    state_->Pattern_Intensity = pattern.Pattern_Intensity;
    Refresh_Sequence(*state_, *ui_);

    // One pV curve from rough starts, three background terms.
    Click(Group(1), 0);
    Click(Group(4), Curve_Table::Shape_PV);
    Type(Field(3), "30.04");
    Type(Field(10), "850");
    Type(Field(16), "0.26");
    Type(Field(22), "0.4");
    Click(Group(26), 3);
    QCOMPARE(state_->Shape_Code[1], Shapes::Pseudo_Voigt_Doublet);
    QVERIFY2(std::fabs(state_->Pos_Alpha1[1] - 30.04L) < 1e-12L && std::fabs(state_->Fwhm_Alpha1[1] - 0.26L) < 1e-15L, qPrintable(QString("%1 %2 %3 %4").arg(double(state_->Pos_Alpha1[1])).arg(double(state_->Fwhm_Alpha1[1])).arg(Field(3)->text()).arg(Field(16)->text())));
    QVERIFY2(std::fabs(state_->Eta[1] - 0.4L) < 1e-15L, qPrintable(QString("%1 %2 %3 %4").arg(double(state_->Eta[1])).arg(Field(22)->text()).arg(ui_->errors.size()).arg(Field(22)->isVisible())));
    QCOMPARE(state_->Bkg_Terms, 3);

    Click_Run_Answering_Ok();
    QVERIFY2(ui_->errors.empty(), ui_->errors.empty() ? "" : ui_->errors.front().c_str());

    // The independent textbook fit of the same data, from the truth.
    testing::Pv_Data d;
    d.start = state_->Range_Start;
    d.end = state_->Range_End;
    d.ratio = state_->Lambda_Ratio;
    for (Int j = 1; j <= Points; ++j) {
      d.x.push_back(Start + static_cast<Real>(j - 1) * Step);
      d.y.push_back(state_->Obs_Range[static_cast<std::size_t>(j)]);
    }
    const testing::Pv_Model ref = testing::Pv_Reference_Fit(d, Truth);
    const testing::Pv_Line& r = ref.lines[0];
    // Both minimise the same unweighted sum; the program stops when its
    // increments are small, so its minimum is the reference's to far better
    // than the parameters' own spread (a 0.5 % ripple on 1000 counts moves
    // the position by about 1e-4 degree).
    QVERIFY2(std::fabs(state_->Pos_Alpha1[1] - r.position) < 1e-6L, qPrintable(QString::number(double(state_->Pos_Alpha1[1]))));
    QVERIFY(std::fabs(state_->Int_Alpha1[1] / r.height - 1) < 1e-6L);
    QVERIFY(std::fabs(state_->Fwhm_Alpha1[1] / r.fwhm - 1) < 1e-6L);
    QVERIFY2(std::fabs(state_->Eta[1] - r.eta) < 1e-6L, qPrintable(QString::number(double(state_->Eta[1]))));
    for (std::size_t k = 0; k < 3; ++k)
      QVERIFY2(std::fabs(state_->Bkg_Coefficient[k] - ref.background[k]) < 1e-4L,
               qPrintable(QString::number(double(state_->Bkg_Coefficient[k]))));
    // The table shows the refined eta.
    QCOMPARE(Field(22)->text(), QString::fromStdString(Fixed_Text(state_->Eta[1], 4, 3)));

    // The plot: the background line where the reference puts it, away from
    // the peak (where the curve stands clear above it).
    const QImage& image = Form1().Image1->Image();
    int checked = 0;
    for (const Real x : {28.2L, 28.6L, 29.0L, 31.0L, 31.4L, 31.8L}) {
      const Int column = TForm6::Two_Theta_To_Column(*state_, x);
      const Int row = TForm6::Intensity_To_Row(*state_, testing::Pv_Background_At(x, ref.background, d.start, d.end));
      QVERIFY2(Near_Colour(image, column, row, 1, TForm6::Refined_Background_Color),
               qPrintable(QString("no background at %1 deg, row %2").arg(double(x)).arg(row)));
      ++checked;
    }
    QCOMPARE(checked, 6);

    // The difference strip: Obs - (curve + background) at the reference's
    // minimum is the ripple, a few counts; the strip's scale says so, and
    // its curve runs through the reference's residuals.
    Form1().Exports->Difference_Action->trigger();
    QVERIFY(state_->Show_Difference);
    const Real_Array values = TForm6::Difference_Values(*state_);
    const TForm6::Difference_Strip g = TForm6::Difference_Geometry(*state_, values);
    Real largest = 0;
    std::vector<Real> residual(Points + 1, 0);
    for (Int j = 1; j <= Points; ++j) {
      residual[j] = d.y[j - 1] - testing::Pv_Model_At(ref, d.x[j - 1], d.start, d.end, d.ratio);
      largest = std::max(largest, std::fabs(residual[j]));
    }
    // The ripple is at most 0.5 % of the counts: under 7 counts at the peak.
    QVERIFY2(largest < 7, qPrintable(QString::number(double(largest))));
    QVERIFY(std::fabs(g.half_span / largest - 1) < 1e-3L);
    const QImage& strip = Form1().Image1->Image();
    for (Int j = 11; j < Points; j += 19) {  // a line leaves out its end pixel: not the last point
      const Int column = TForm6::Two_Theta_To_Column(*state_, d.x[j - 1]);
      const Int row = Pixel_Round(static_cast<Real>(g.zero_row) - residual[j] * g.scale);
      QVERIFY2(Near_Colour(strip, column, row, 1, TForm6::Difference_Color),
               qPrintable(QString("difference at point %1 not at row %2").arg(j).arg(row)));
    }
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Background_Run_Test)
#include "background_run_test.moc"
