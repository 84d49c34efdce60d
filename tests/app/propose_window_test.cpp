// "Propose curves" and the Ctrl clicks on the plot, driven through the real
// windows: the shortcut from either window, the button of the settings
// window, a curve added and removed by Ctrl + click, ordinary clicks left
// alone, and a pattern without peaks.
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "files/pattern_file.h"
#include "plot/graphic.h"
#include "plot/plot_image.h"
#include "support/window_fixture.h"

namespace tessaly {
namespace {

// The worked example: four doublets (true K-alpha1 positions and FWHMs).
struct Truth {
  double position, fwhm;
};
const std::vector<Truth> Worked_Example = {{37.65, 0.14}, {38.42, 0.18}, {38.70, 0.24}, {40.30, 0.30}};

}  // namespace

class Propose_Window_Test : public testing::Window_Fixture {
  Q_OBJECT

 private:
  void Load(const std::string& path) {
    Load_File(path);
    QVERIFY(ui_->errors.empty());
  }
  void Load_Example() { Load(std::string(TESSALY_TEST_DATA) + "/../../../examples/doublets.dat"); }

  // The plot pixel of 2-theta x, halfway up the plot.
  QPoint At(Real x) { return {TForm6::Two_Theta_To_Column(*state_, x), 300}; }

  void Ctrl_Click(Qt::MouseButton button, QPoint at) {
    QTest::mouseClick(Form1().Image1, button, Qt::ControlModifier, at);
  }

 private slots:
  void initTestCase() { Load_Fonts(); }

  void init() {
    Open_Windows();
    Form3().show();
  }

  void cleanup() { Close_Windows(); }

  // Ctrl+G in the settings window, with the start-up count 3: the three
  // largest peaks by area; the fourth choice then the button: all four.
  void shortcut_and_button_fill_the_table() {
    Load_Example();
    QVERIFY(Form1().findChild<QAction*>("Propose_Curves1"));
    QApplication::setActiveWindow(&Form3());
    QTest::keyClick(&Form3(), Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(state_->Nb_Curves, 3);
    QVERIFY(ui_->messages.empty());
    // True doublet areas: about 540, 1600, 610 and 570 (curves 1 and 4
    // within a few percent of each other): curves 2 and 3 stay, with one
    // of 1 and 4; each proposed curve lies on a distinct true one.
    std::vector<int> matched;
    for (int i = 1; i <= 3; ++i)
      for (int t = 0; t < 4; ++t)
        if (std::fabs(static_cast<double>(state_->Pos_Alpha1[i]) - Worked_Example[t].position) <
            Worked_Example[t].fwhm / 4)
          matched.push_back(t);
    QCOMPARE(matched.size(), std::size_t{3});
    QVERIFY(matched[0] < matched[1] && matched[1] < matched[2]);
    QVERIFY(std::count(matched.begin(), matched.end(), 1) == 1 && std::count(matched.begin(), matched.end(), 2) == 1);

    Form3().Select_Curve_Count(4);
    QCOMPARE(Edit("Edit7"), QString("No data"));
    QTest::mouseClick(Form3().Propose_Button(), Qt::LeftButton);
    QCOMPARE(state_->Nb_Curves, 4);
    for (int i = 1; i <= 4; ++i) {
      QVERIFY(std::fabs(static_cast<double>(state_->Pos_Alpha1[i]) - Worked_Example[i - 1].position) <
              Worked_Example[i - 1].fwhm / 4);
      QCOMPARE(state_->Shape_Code[i], 4);
      QCOMPARE(state_->Curve_Status[i], Status_Variable);
    }
    // The row shows the stored value the usual way (precision 6, 3 decimals).
    QCOMPARE(Edit("Edit7"), QString::number(static_cast<double>(state_->Pos_Alpha1[4]), 'f', 3));
    // The usual refresh: the fit quality of the proposed curves, shown.
    QVERIFY(!state_->Hide_Calculated);
    QVERIFY(state_->Fit_Quality > 50);
  }

  // Ctrl + left click on the fourth peak adds it to three curves; Ctrl +
  // right click next to the second removes that one; a plain click changes
  // nothing outside the background editing.
  void ctrl_clicks_add_and_remove_curves() {
    Load_Example();
    Form3().Select_Curve_Count(3);
    Form3().Propose_Curves();
    QCOMPARE(state_->Nb_Curves, 3);
    QTest::mouseClick(Form1().Image1, Qt::LeftButton, {}, At(40.30L));
    QCOMPARE(state_->Nb_Curves, 3);

    Ctrl_Click(Qt::LeftButton, At(40.30L));
    QCOMPARE(state_->Nb_Curves, 4);
    QCOMPARE(Edit("Edit7"), QString::number(static_cast<double>(state_->Pos_Alpha1[4]), 'f', 3));
    QVERIFY(std::fabs(static_cast<double>(state_->Pos_Alpha1[4]) - 40.30) < 0.30 / 4);

    const Real second = state_->Pos_Alpha1[2];
    Ctrl_Click(Qt::RightButton, At(second + 0.02L));
    QCOMPARE(state_->Nb_Curves, 3);
    for (int i = 1; i <= 3; ++i) QVERIFY(state_->Pos_Alpha1[i] != second);
    QCOMPARE(Form3().findChild<QLineEdit*>("Edit7")->isVisible(), false);
    QVERIFY(ui_->errors.empty());
  }

  // Ctrl + left click on flat ground and in the valley between two peaks
  // adds nothing: the status line says why, no box interrupts.
  void ctrl_click_where_no_peak_stands_adds_nothing() {
    Load_Example();
    Form3().Select_Curve_Count(2);
    Form3().Propose_Curves();
    QCOMPARE(state_->Nb_Curves, 2);
    for (const Real x : {41.50L, 39.50L, 36.40L}) {
      Ctrl_Click(Qt::LeftButton, At(x));
      QCOMPARE(state_->Nb_Curves, 2);
      const QString status = Form1().statusBar()->currentMessage();
      QVERIFY2(status.startsWith("No curve added: "), qPrintable(status));
    }
    QVERIFY(ui_->messages.empty());
    // On a peak the click still adds its curve.
    Ctrl_Click(Qt::LeftButton, At(40.30L));
    QCOMPARE(state_->Nb_Curves, 3);
  }

  // Counting noise alone: nothing proposed, the user told why, the table
  // as it was.
  void flat_pattern_proposes_nothing_and_says_so() {
    App_State file;
    file.Nb_Points_Pattern = 501;
    file.Pattern_Start = 20;
    file.Pattern_Step = 0.02L;
    file.Pattern_End = 30;
    file.Sample_Name = "flat";
    file.Pattern_Intensity.assign(1, 0);
    for (int i = 0; i < 501; ++i)
      file.Pattern_Intensity.push_back(200 + std::round(14 * std::sin(1.7 * i) * std::cos(0.31 * i)));
    Load(Write_Pattern(file, "flat.dat"));
    const Int before = state_->Nb_Curves;
    Form1().Propose_Curves();
    QCOMPARE(ui_->messages.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(ui_->messages[0]), QString("No peak stands above the noise in the fitted range."));
    QCOMPARE(state_->Nb_Curves, before);
    QCOMPARE(Edit("Edit3"), QString("No data"));
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Propose_Window_Test)
#include "propose_window_test.moc"
