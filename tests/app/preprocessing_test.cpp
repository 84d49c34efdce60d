// The pre-processing commands of the main window driven through real
// widgets: slider positions and "Define R.o.I.", "Reset zoom", the cursor
// read-out under mouse moves, "Smooth data", and a background editing with
// mouse clicks on the plot, ended by "Subtract bkg", "Escape bkg" or "Quit".
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/auto_size_label.h"
#include "app/main_window.h"
#include "files/pattern_file.h"
#include "plot/plot_image.h"
#include "app/settings_dialog.h"
#include "smoothing/data_smoothing.h"
#include "support/window_fixture.h"

namespace tessaly {
namespace {

// A pattern of n points from `start` every `step` degrees.
struct Pattern {
  Real start, step;
  std::vector<Real> values;
};

int Red_Pixels(const QImage& image, QRect area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixel(x, y) == qRgb(255, 0, 0)) ++count;
  return count;
}

const QRect Plot_Box(59, 19, 1001, 651);

}  // namespace

class Preprocessing_Test : public testing::Window_Fixture {
  Q_OBJECT

 private:
  // Writes the pattern to a file and loads it with the menu command's handler.
  void Load(const Pattern& p, bool displayable = true) {
    App_State file;
    file.Nb_Points_Pattern = static_cast<Int>(p.values.size());
    file.Pattern_Start = p.start;
    file.Pattern_Step = p.step;
    file.Pattern_End = p.start + (file.Nb_Points_Pattern - 1) * p.step;
    file.Sample_Name = "test";
    file.Pattern_Intensity.assign(1, 0);
    file.Pattern_Intensity.insert(file.Pattern_Intensity.end(), p.values.begin(), p.values.end());
    Load_File(Write_Pattern(file, "pattern.dat"));
    if (displayable) QVERIFY(ui_->errors.empty());
  }

  // 10.37 .. 79.99 degrees every 0.01, intensities 100 .. 1300.
  static Pattern Wide_Pattern() {
    Pattern p{10.37L, 0.01L, {}};
    for (int i = 0; i < 6963; ++i) p.values.push_back(100 + (i * 37) % 1201);
    return p;
  }

  // 10 .. 30 degrees every 0.1 on a flat base of 100 counts with one peak.
  static Pattern Peak_Pattern() {
    Pattern p{10, 0.1L, {}};
    for (int i = 1; i <= 201; ++i) {
      const double x = (i - 101) / 4.0;
      p.values.push_back(std::round(100 + 2000 * std::exp(-x * x)));
    }
    return p;
  }

  // A mouse move over the plot picture, as the window system delivers it.
  void Move_Mouse(QPoint at) {
    QMouseEvent e(QEvent::MouseMove, QPointF(at), Form1().Image1->mapToGlobal(QPointF(at)), Qt::NoButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Form1().Image1, &e);
  }

  void Click(QPushButton* b) {
    QVERIFY(b->isVisible());
    QTest::mouseClick(b, Qt::LeftButton);
  }

 private slots:
  void initTestCase() { Load_Fonts(); }
  void init() { Open_Windows(); }
  void cleanup() { Close_Windows(); }

  void define_roi_from_the_sliders_data() {
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("track1");
    QTest::addColumn<int>("track2");
    // Axis 10..80: a position x gives 10 + round(x 70 / 100) / 10 degrees.
    QTest::newRow("ends, clamped to the pattern") << 0 << 1000 << "10.370" << "79.990" << 5 << 1000;
    QTest::newRow("inside") << 333 << 500 << "33.300" << "45.000" << 25 << 1000;
    QTest::newRow("crossed sliders swap") << 500 << 333 << "33.300" << "45.000" << 25 << 1000;
    QTest::newRow("same place keeps the range") << 400 << 400 << "10.370" << "79.990" << 5 << 1000;
  }

  void define_roi_from_the_sliders() {
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(int, track1);
    QFETCH(int, track2);
    Load(Wide_Pattern());
    QCOMPARE(Form1().TrackBar1->value(), 5);
    QCOMPARE(Form1().TrackBar2->value(), 1000);
    Form1().TrackBar1->setValue(lower);
    Form1().TrackBar2->setValue(upper);
    Click(Form1().Button12);
    QCOMPARE(Edit("Edit1"), start);
    QCOMPARE(Edit("Edit2"), end);
    QCOMPARE(QString::number(static_cast<double>(state_->Range_Start), 'f', 3), start);
    QCOMPARE(QString::number(static_cast<double>(state_->Range_End), 'f', 3), end);
    // The redraw zoomed onto the range and put the sliders at its limits.
    QCOMPARE(Form1().TrackBar1->value(), track1);
    QCOMPARE(Form1().TrackBar2->value(), track2);
    QVERIFY(ui_->errors.empty());
  }

  // With the range 10.6 .. 20.0 the axis runs from 10 to 20; sliders at 0
  // and 10 designate 10.0 and 10.1, both before the pattern's first point at
  // 10.37. They designate no part of the pattern: the range stays, ordered
  // and inside it.
  void define_roi_never_leaves_the_limits_crossed() {
    Load(Wide_Pattern());
    Form1().TrackBar1->setValue(9);    // 10 + round(6.3) / 10
    Form1().TrackBar2->setValue(143);  // 10 + round(100.1) / 10
    Click(Form1().Button12);
    QCOMPARE(Edit("Edit1"), QString("10.600"));
    QCOMPARE(Edit("Edit2"), QString("20.000"));
    QCOMPARE(state_->Axis_X_End, Real(20));
    Form1().TrackBar1->setValue(0);
    Form1().TrackBar2->setValue(10);
    Click(Form1().Button12);
    QCOMPARE(Edit("Edit1"), QString("10.600"));
    QCOMPARE(Edit("Edit2"), QString("20.000"));
    QCOMPARE(state_->Range_Start, Real(10.6L));
    QCOMPARE(state_->Range_End, Real(20));
    QVERIFY(ui_->errors.empty());
  }

  // The sliders' 0.1-degree grid meets an instrument's step of 0.013 degree
  // between its points: the limits end on the angles of the first and last
  // points cut out, and the fields show them. The range then refines on the
  // angles the intensities were measured at.
  void define_roi_puts_the_limits_on_the_pattern_angles() {
    Pattern p{10.37L, 0.013L, {}};
    for (int i = 0; i < 5001; ++i) p.values.push_back(100 + (i * 37) % 1201);
    Load(p);
    // Axis 10..76: positions 350 and 502 designate 33.1 and 43.1 degrees.
    Form1().TrackBar1->setValue(350);
    Form1().TrackBar2->setValue(502);
    Click(Form1().Button12);
    // 33.1 lies 1748.46 steps after 10.37 and 43.1 2517.69 steps: the range
    // runs from point 1749 at 10.37 + 1748 x 0.013 = 33.094 to point 2519
    // at 10.37 + 2518 x 0.013 = 43.104.
    const Real first = 10.37L + 1748 * 0.013L;
    const Real last = 10.37L + 2518 * 0.013L;
    QCOMPARE(state_->Nb_Points_Range, 771);
    // The file holds the start and step with four decimals, as written.
    QVERIFY(std::fabs(state_->Range_Start - first) < 1e-12L);
    QVERIFY(std::fabs(state_->Range_End - last) < 1e-12L);
    QCOMPARE(Edit("Edit1"), QString("33.094"));
    QCOMPARE(Edit("Edit2"), QString("43.104"));
    QCOMPARE(state_->Obs_Range[1], state_->Pattern_Intensity[1749]);
    QVERIFY(ui_->errors.empty());
  }

  void reset_zoom_takes_the_whole_pattern_with_three_digits() {
    Load(Wide_Pattern());
    Form1().TrackBar1->setValue(333);
    Form1().TrackBar2->setValue(500);
    Click(Form1().Button12);
    QCOMPARE(state_->Origin_X, Real(33));
    Click(Form1().Button10);
    QCOMPARE(state_->Range_Start, state_->Pattern_Start);
    QCOMPARE(state_->Range_End, state_->Pattern_End);
    QCOMPARE(Edit("Edit1"), QString("10.400"));
    QCOMPARE(Edit("Edit2"), QString("80.000"));
    QCOMPARE(state_->Origin_X, Real(10));
    QCOMPARE(state_->Axis_X_End, Real(80));
    QCOMPARE(Form1().TrackBar1->value(), 5);
    QCOMPARE(Form1().TrackBar2->value(), 1000);
  }

  void cursor_read_out_follows_the_mouse_over_the_plot_box() {
    QCOMPARE(Form1().Label5->text(), QString("No file selected"));
    Load(Wide_Pattern());
    // Axis 10..80 over 1000 pixels, intensities 0..1300 over 650 rows.
    Move_Mouse(QPoint(559, 344));
    QCOMPARE(Form1().Label5->text(), QString("45.000"));
    QCOMPARE(Form1().Label8->text(), QString("650.0"));
    Move_Mouse(QPoint(1059, 19));  // the corner counts as inside
    QCOMPARE(Form1().Label5->text(), QString("80.000"));
    QCOMPARE(Form1().Label8->text(), QString("1300.0"));
    Move_Mouse(QPoint(30, 400));  // margin: values kept
    QCOMPARE(Form1().Label5->text(), QString("80.000"));
    Move_Mouse(QPoint(600, 680));
    QCOMPARE(Form1().Label8->text(), QString("1300.0"));
  }

  void smooth_data_smooths_the_whole_pattern_again_and_again() {
    Pattern p = Wide_Pattern();
    Load(p);
    state_->Smoothing_Window = 5;
    Form1().TrackBar1->setValue(333);
    Form1().TrackBar2->setValue(500);
    Click(Form1().Button12);
    Real_Array expected = state_->Pattern_Intensity;
    TForm6::Smooth_In_Place(expected, state_->Nb_Points_Pattern, 5);
    Click(Form1().Button8);
    QCOMPARE(state_->Range_Start, state_->Pattern_Start);
    QCOMPARE(state_->Range_End, state_->Pattern_End);
    QCOMPARE(Edit("Edit1"), QString("10.400"));
    QVERIFY(state_->Pattern_Intensity == expected);
    QVERIFY(state_->Obs_Range == expected);  // refreshed after the smoothing
    TForm6::Smooth_In_Place(expected, state_->Nb_Points_Pattern, 5);
    Click(Form1().Button8);
    QVERIFY(state_->Pattern_Intensity == expected);
    QVERIFY(ui_->errors.empty());
  }

  // Anchors proposed, a left click adds one under the peak, "Subtract bkg"
  // ends the editing: the base falls to 0 and the plot loses every red pixel.
  void background_edit_ending_in_subtract() {
    Load(Peak_Pattern());
    const Real_Array original = state_->Pattern_Intensity;
    int red_during = 0, red_after_click = 0, waits_seen = 0, polls = 0;
    // Axis 10..30 (50 px per degree); point i at column 59 + 5 (i - 1).
    const QPoint on_peak(59 + 5 * 100, 400);
    QTimer::singleShot(50, this, [&] {
      ++waits_seen;
      red_during = Red_Pixels(Form1().Image1->Image(), Plot_Box);
      QTest::mouseClick(Form1().Image1, Qt::LeftButton, {}, on_peak);
    });
    // Then, once the editing has taken the click and drawn its square (on a
    // loaded machine that may take more than one pass of the timer), the
    // subtraction.
    std::function<void()> after_click = [&] {
      const QImage& image = Form1().Image1->Image();
      red_after_click = Red_Pixels(image, QRect(on_peak - QPoint(2, 2), QSize(4, 4)));
      if (red_after_click < 16 && ++polls < 200) {
        QTimer::singleShot(25, this, after_click);
        return;
      }
      ++waits_seen;
      QTest::mouseClick(Form1().Button6, Qt::LeftButton);
    };
    QTimer::singleShot(150, this, after_click);
    QTimer guard;  // should the editing not end, the test fails instead of hanging
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [this] { state_->Stop_Request = true; });
    guard.start(20000);
    Click(Form1().Button5);
    QVERIFY(guard.isActive());
    QCOMPARE(waits_seen, 2);
    // The editing slept between events: a pass per event (two clicks and
    // the repaints they cause), not thousands of passes over 150 ms.
    QVERIFY2(ui_->waits > 0 && ui_->waits < 60, qPrintable(QString::number(ui_->waits)));
    QVERIFY(red_during > 100);              // squares and curve
    QCOMPARE(red_after_click, 16);          // the new 4 x 4 square under the click
    QVERIFY(!state_->Bkg_Edit_Mode);

    // The base (100 + 5 background) went to 0, the peak lost at least 105.
    QCOMPARE(state_->Pattern_Intensity[1], Real(0));
    QCOMPARE(state_->Pattern_Intensity[201], Real(0));
    QVERIFY(state_->Pattern_Intensity[101] < original[101] - 105);
    QVERIFY(state_->Pattern_Intensity[101] > 0);
    // Buttons: the background ones and "Smooth data" hidden, "Save data" kept.
    for (QPushButton* b : {Form1().Button5, Form1().Button6, Form1().Button7, Form1().Button8})
      QVERIFY(!b->isVisible());
    QVERIFY(Form1().Button9->isVisible());
    // The final redraw: no anchors, no background curve, the observed
    // pattern in black along the bottom edge at the base.
    const QImage& image = Form1().Image1->Image();
    QCOMPARE(Red_Pixels(image, Plot_Box), 0);
    QCOMPARE(image.pixel(59 + 5 * 20, 669), qRgb(0, 0, 0));
    QVERIFY(ui_->errors.empty());
  }

  // A pattern with the same points, start and step as the edited one,
  // loaded during the editing, gets anchors of its own: "Subtract bkg" then
  // takes its own base (300 counts, anchors at 300 + sqrt(300) / 2) away,
  // not the first pattern's (anchors at 105).
  void a_pattern_loaded_during_the_editing_gets_its_own_anchors() {
    Load(Peak_Pattern());
    Pattern tripled = Peak_Pattern();
    for (Real& v : tripled.values) v *= 3;
    QTimer::singleShot(50, this, [&] { Load(tripled); });
    QTimer::singleShot(300, this, [&] { QTest::mouseClick(Form1().Button6, Qt::LeftButton); });
    QTimer guard;  // should the editing not end, the test fails instead of hanging
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [this] { state_->Stop_Request = true; });
    guard.start(20000);
    Click(Form1().Button5);
    QVERIFY(guard.isActive());
    QCOMPARE(state_->Pattern_Intensity[1], Real(0));
    QCOMPARE(state_->Pattern_Intensity[201], Real(0));
    QVERIFY(state_->Pattern_Intensity[101] > 5000);  // the peak, 6300 counts, lost its base only
    QVERIFY(ui_->errors.empty());
  }

  void escape_during_the_editing_leaves_the_pattern_and_hides_the_buttons() {
    Load(Peak_Pattern());
    const Real_Array original = state_->Pattern_Intensity;
    QTimer::singleShot(50, this, [&] {
      QTest::mouseClick(Form1().Image1, Qt::RightButton, {}, QPoint(59 + 5 * 50, 600));
      QTest::mouseClick(Form1().Button5, Qt::LeftButton);  // a second "Calculate bkg" does nothing
      QTest::mouseClick(Form1().Button7, Qt::LeftButton);
    });
    Click(Form1().Button5);
    QVERIFY(state_->Pattern_Intensity == original);
    for (QPushButton* b : {Form1().Button5, Form1().Button6, Form1().Button7, Form1().Button8, Form1().Button9})
      QVERIFY(!b->isVisible());
    QVERIFY(!state_->Hide_Calculated);
  }

  void escape_outside_the_editing_puts_the_preprocessing_away() {
    Load(Peak_Pattern());
    const Real_Array original = state_->Pattern_Intensity;
    Click(Form1().Button6);  // "Subtract bkg" outside the editing: nothing
    QVERIFY(state_->Pattern_Intensity == original);
    Click(Form1().Button7);
    for (QPushButton* b : {Form1().Button5, Form1().Button6, Form1().Button7, Form1().Button8, Form1().Button9})
      QVERIFY(!b->isVisible());
    QVERIFY(state_->Pattern_Intensity == original);
  }

  void calculate_bkg_needs_two_points() {
    Load(Pattern{20, 0.1L, {500}}, false);  // one point spans no degree: not drawn
    Form1().Button5->show();
    ui_->errors.clear();
    Click(Form1().Button5);
    QCOMPARE(ui_->messages.size(), std::size_t{1});
    QVERIFY(!state_->Bkg_Edit_Mode);
  }

  void quit_during_the_editing_ends_it_and_the_program() {
    Load(Peak_Pattern());
    const Real_Array original = state_->Pattern_Intensity;
    QTimer::singleShot(0, this, [&] { QTest::mouseClick(Form1().Button5, Qt::LeftButton); });
    QTimer::singleShot(100, this, [&] { Form1().Quit1Click(); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!Form1().isVisible());
    QVERIFY(!state_->Bkg_Edit_Mode);
    QVERIFY(state_->Pattern_Intensity == original);
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Preprocessing_Test)
#include "preprocessing_test.moc"
