// "Run" driven as a user drives it: a pattern loaded through the menu, the
// curve table filled, the real button clicked; the prompts of the status
// panel are answered by clicks on its buttons while the refinement waits.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auto_size_label.h"
#include "app/main_window.h"
#include "app/refresh.h"
#include "files/pattern_file.h"
#include "fit/refinement_patterns.h"
#include "app/settings_dialog.h"
#include "core/number_text.h"
#include "support/window_fixture.h"

namespace tessaly {
namespace {

QStringList Files_In(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

QByteArray File_Bytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Everything of the state a running refinement works on.
struct Run_Data {
  Real_Array pos, height, width, obs, calc;
  Int nb_curves = 0, fixed = 0, fixed_pos = 0, points = 0;
  Real range_start = 0, range_end = 0;
  std::string file_name;
  friend bool operator==(const Run_Data&, const Run_Data&) = default;
};
Run_Data Take(const App_State& s) {
  return {s.Pos_Alpha1,      s.Int_Alpha1,          s.Fwhm_Alpha1,     s.Obs_Range,   s.Calc_Range, s.Nb_Curves,
          s.Nb_Fixed_Curves, s.Nb_Fixed_Pos_Curves, s.Nb_Points_Range, s.Range_Start, s.Range_End,  s.File_Name};
}

}  // namespace

class Run_Test : public testing::Window_Fixture {
  Q_OBJECT

 private:
  void Choose_Menu_Command(QAction* command) { Choose("File1", command); }

  // Writes the synthetic pattern to quartz.dat, loads it through the menu,
  // then puts `curves` into the table as the user would have typed them.
  void Load(const App_State& pattern, const std::vector<testing::True_Curve>& curves, int output_level = Output_Maxi) {
    Load_File_From_Menu(Write_Pattern(pattern, "quartz.dat"));
    QCOMPARE(state_->Nb_Points_Range, pattern.Nb_Points_Range);
    // The file holds intensities to 0.1; the exact values come back as a
    // smoothing would bring them, so that the runs are those of the core
    // tests.
    state_->Pattern_Intensity = pattern.Pattern_Intensity;
    Refresh_Sequence(*state_, *ui_);
    Form3().Select_Curve_Count(static_cast<Int>(curves.size()));
    for (std::size_t i = 0; i < curves.size(); ++i) {
      const auto& c = curves[i];
      testing::Type_Curve(*state_, static_cast<Int>(i + 1), c.code, c.position, c.height, c.fwhm);
    }
    state_->Output_Level = output_level;
    state_->Hide_Calculated = false;
    Form3().Refill_Rows();
    Refresh_Curves(*state_, *ui_);
  }

  // Clicks "Run"; while the refinement runs, `step` is called every few
  // milliseconds from inside its waits, where it plays the user.
  // A run that waits longer than 20 s for an answer the test never gives
  // is ended by closing the window, and the test fails.
  void Click_Run(const std::function<void()>& step) {
    QTimer poll;
    poll.setInterval(5);
    int polls = 0;
    bool timed_out = false;
    connect(&poll, &QTimer::timeout, this, [&] {
      if (++polls > 4000 && !timed_out) {
        timed_out = true;
        Form1().close();
        return;
      }
      step();
    });
    poll.start();
    QTest::mouseClick(Form1().Button1, Qt::LeftButton);
    poll.stop();
    QVERIFY2(!timed_out, "the refinement waited for an answer the test did not give");
  }

  QLineEdit* Field(const char* name) { return Form3().findChild<QLineEdit*>(name); }

 private slots:
  void initTestCase() { Load_Fonts(); }

  void init() {
    warning_default_ = true;
    Open_Windows();
  }

  void cleanup() { Close_Windows(); }

  void run_refuses_an_incomplete_table() {
    // Start-up: three curves, all values 0.
    QTest::mouseClick(Form1().Button1, Qt::LeftButton);
    QCOMPARE(ui_->messages, std::vector<std::string>{"Please fill initial data table completely"});
    QVERIFY(!Form1().GroupBox1->isVisible());
    QVERIFY(Form1().Button1->isEnabled());
  }

  // The converging run: "Maximum precision" waits for a click on "ok";
  // while it waits, every data-changing command is greyed out and trying
  // them changes nothing.
  void run_converges_and_a_click_on_ok_ends_it() {
    const App_State pattern = testing::Synthetic_Pattern(28, 0.02L, 301, {{4, 30.0L, 1000, 0.3L}});
    Load(pattern, {{4, 30.1L, 800, 0.25L}});
    const int dialogs_before = ui_->open_dialogs;

    bool asked = false;
    Run_Data at_prompt, after_attempts;
    QStringList files_at_prompt, files_after_attempts;
    Click_Run([&] {
      if (asked || !Form1().Button4->isVisible()) return;
      asked = true;
      QCOMPARE(Form1().GroupBox1->title(), QString("Least Squares Method"));
      QCOMPARE(Form1().Label6->text(), QString("Maximum precision"));
      QVERIFY(!Form1().Button2->isVisible());
      QVERIFY(state_->User_Answer == u'N');
      // Greyed out: the commands and the settings that feed the run.
      for (QWidget* w : std::initializer_list<QWidget*>{Form1().Button1, Form1().Button5, Form1().Button8,
                                                        Form1().Button9, Form1().Button10, Form1().Button11,
                                                        Form1().Button12})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
      // ... and they look it: no red caption on a greyed-out button.
      for (QPushButton* b : {Form1().Button1, Form1().Button11}) {
        const QImage look = b->grab().toImage();
        int red = 0;
        for (int y = 0; y < look.height(); ++y)
          for (int x = 0; x < look.width(); ++x) {
            const QColor c = look.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++red;
          }
        QVERIFY2(red == 0, qPrintable(b->objectName()));
      }
      QVERIFY(!Form1().Loadexperimentaldata1->isEnabled());
      QVERIFY(Form1().Quit1->isEnabled());
      for (QWidget* w : Form3().Data_Controls()) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));

      // A user tries: "Run" again, "Save data", "Load experimental data",
      // typing a position into the table.
      at_prompt = Take(*state_);
      files_at_prompt = Files_In(dir_->path());
      ui_->save_answers.push_back(Path("copy.dat").toStdString());
      QTest::mouseClick(Form1().Button1, Qt::LeftButton);
      QTest::mouseClick(Form1().Button9, Qt::LeftButton);
      Choose_Menu_Command(Form1().Loadexperimentaldata1);
      QTest::mouseClick(Field("Edit3"), Qt::LeftButton);
      QTest::keyClicks(Field("Edit3"), "12");
      QTest::keyClick(Field("Edit3"), Qt::Key_Tab);
      after_attempts = Take(*state_);
      files_after_attempts = Files_In(dir_->path());

      QTest::mouseClick(Form1().Button4, Qt::LeftButton);
    });

    QVERIFY(asked);
    QVERIFY(at_prompt == after_attempts);
    QCOMPARE(files_after_attempts, files_at_prompt);
    QCOMPARE(ui_->open_dialogs, dialogs_before);
    QCOMPARE(ui_->save_dialogs, 0);
    QVERIFY(ui_->errors.empty());

    // The end: panel hidden, refined values in the table, fit quality,
    // every control back, the listing beside the pattern.
    QVERIFY(!Form1().GroupBox1->isVisible());
    QCOMPARE(Field("Edit3")->text(), QString("30.000"));
    QCOMPARE(Field("Edit10")->text(), QString("1000.0"));
    QCOMPARE(Field("Edit16")->text(), QString("0.300"));
    QCOMPARE(Form1().Label3->text(), QString("99.997%"));
    QVERIFY(Form1().Button1->isEnabled());
    QVERIFY(Form1().Loadexperimentaldata1->isEnabled());
    for (QWidget* w : Form3().Data_Controls()) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(state_->User_Answer == u'N');
    QVERIFY(File_Bytes(Path("quartz.LST")).contains("Maximum precision - Iterations performed: 5\r\n"));
  }

  // A divergence answered "Yes" by a click goes on with the simplex, whose
  // "Maximum precision" is acknowledged by a click on "ok"; the panel then
  // says that least squares polished its end, and waits for "ok" again. The
  // table shows the polished values.
  void yes_after_a_divergence_runs_the_simplex() {
    const App_State pattern =
        testing::Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.3L, 600, 0.3L}});
    Load(pattern, {{1, 29.9L, 1000, 0.3L}, {1, 30.4L, 300, 0.3L}});
    std::vector<QString> seen;
    Click_Run([&] {
      if (Form1().Button2->isVisible()) {
        seen.push_back(Form1().GroupBox1->title() + ": " + Form1().Label6->text());
        QTest::mouseClick(Form1().Button2, Qt::LeftButton);
      } else if (Form1().Button4->isVisible()) {
        seen.push_back(Form1().GroupBox1->title() + ": " + Form1().Label6->text());
        QTest::mouseClick(Form1().Button4, Qt::LeftButton);
      }
    });
    QCOMPARE(seen, (std::vector<QString>{
                       "Least Squares Method: Divergence - Program halted / Non linear simplex (Y)/N ?",
                       "Non Linear Simplex Method: Maximum precision",
                       "Non Linear Simplex Method: Polished by least squares"}));
    QVERIFY(!Form1().GroupBox1->isVisible());
    QVERIFY(Form1().Button1->isEnabled());
    QVERIFY(File_Bytes(Path("quartz.LST")).contains("Non linear simplex method\r\n"));
    QVERIFY(File_Bytes(Path("quartz.LST")).contains("\r\nPolished by least squares - Iterations performed: "));
    QCOMPARE(Field("Edit3")->text(), QString("30.000"));
    QCOMPARE(Field("Edit5")->text(), QString("30.300"));
    QVERIFY(ui_->errors.empty());
  }

  // An input/output error: one error box, and everything the run took
  // given back. The listing cannot be created (a folder has its name), or
  // the initial-values file cannot be written at the normal end (a folder
  // has its name too) after the table already shows the refined values.
  void an_error_shows_one_box_and_cleans_up() {
    const App_State pattern = testing::Synthetic_Pattern(28, 0.02L, 301, {{4, 30.0L, 1000, 0.3L}});
    Load(pattern, {{4, 30.1L, 800, 0.25L}});
    const QString fit_before = Form1().Label3->text();
    QVERIFY(QDir(dir_->path()).mkdir("quartz.LST"));
    Click_Run([] {});
    QCOMPARE(ui_->errors.size(), std::size_t{1});
    QVERIFY(!Form1().GroupBox1->isVisible());
    QVERIFY(Form1().Button1->isEnabled());
    for (QWidget* w : Form3().Data_Controls()) QVERIFY(w->isEnabled());
    QVERIFY(state_->Fwhm_Alpha1[1] == 0.25L);
    QCOMPARE(Field("Edit16")->text(), QString("0.250"));
    QCOMPARE(Form1().Label3->text(), fit_before);
    QVERIFY(state_->User_Answer == u'N');

    state_->Output_Level = Output_None;
    state_->Save_Calc_Results = true;
    QVERIFY(QDir(dir_->path()).mkdir("quartz.KV1"));
    Click_Run([&] {
      if (Form1().Button4->isVisible()) QTest::mouseClick(Form1().Button4, Qt::LeftButton);
    });
    QCOMPARE(ui_->errors.size(), std::size_t{2});
    QVERIFY(!Form1().GroupBox1->isVisible());
    QVERIFY(Form1().Button1->isEnabled());
    for (QWidget* w : Form3().Data_Controls()) QVERIFY(w->isEnabled());
    // The table shows the refined values: the state keeps them, as FWHMs.
    QCOMPARE(Field("Edit16")->text(), QString("0.300"));
    QVERIFY(std::fabs(state_->Fwhm_Alpha1[1] - 0.3L) < 0.001L);
    QVERIFY(state_->Fwhm_Alpha2[1] == state_->Fwhm_Alpha1[1]);
    QVERIFY(state_->User_Answer == u'N');
  }

  // Escape while the simplex computes stops it after the evaluation under
  // way and keeps the lowest point it evaluated: the table, the fit quality
  // and the status line show it; only the listing is written, and it says
  // so. 48,001 points make the simplex take well over the 100 ms after which
  // it lets the windows react, even on a fast machine. Escape while a prompt
  // waits means nothing.
  void escape_stops_the_simplex() {
    const App_State pattern =
        testing::Synthetic_Pattern(28, 0.000125L, 48001, {{1, 30.0L, 1000, 0.3L}, {1, 30.3L, 600, 0.3L}});
    Load(pattern, {{1, 29.9L, 1000, 0.3L}, {1, 30.4L, 300, 0.3L}});
    state_->Save_Calc_Results = true;
    QCOMPARE(Files_In(dir_->path()), QStringList{"quartz.dat"});
    bool escaped = false, asked = false;
    Click_Run([&] {
      if (Form1().Button2->isVisible()) {
        asked = true;
        QTest::keyClick(&Form1(), Qt::Key_Escape);  // ignored: a question waits
        QTest::mouseClick(Form1().Button2, Qt::LeftButton);
      } else if (!escaped && Form1().GroupBox1->title() == "Non Linear Simplex Method") {
        escaped = true;
        QTest::keyClick(&Form1(), Qt::Key_Escape);
      }
    });
    QVERIFY(asked);
    QVERIFY(escaped);
    QVERIFY(!Form1().GroupBox1->isVisible());
    QVERIFY(Form1().Button1->isEnabled());
    QCOMPARE(Files_In(dir_->path()), (QStringList{"quartz.LST", "quartz.dat"}));
    const QByteArray listing = File_Bytes(Path("quartz.LST"));
    const QByteArray marker = "Non linear simplex method\r\n\r\nStopped by the user after iteration ";
    QVERIFY2(listing.contains(marker), listing.constData());
    QVERIFY(listing.endsWith("\r\n"));
    const QByteArray after = listing.mid(listing.indexOf(marker) + marker.size());
    const int stopped_at = after.left(after.indexOf('\r')).toInt();
    // Escape may be taken as soon as the panel shows, before a first
    // evaluation: the start values stay then.
    QVERIFY(stopped_at >= 0);
    const QString status = Form1().statusBar()->currentMessage();
    if (stopped_at == 0) {
      QVERIFY(state_->Pos_Alpha1[2] == 30.4L);
      QCOMPARE(status, QString("Stopped after iteration 0: the start values are kept."));
    } else {
      QCOMPARE(status, QString("Stopped after iteration %1: its values are kept.").arg(stopped_at));
      QVERIFY(after.contains(QByteArray("Iterations performed: ") + QByteArray::number(stopped_at) + "\r\n"));
    }
    // The table, the fit quality and the state hold the same values, FWHMs.
    QCOMPARE(Field("Edit5")->text(), QString::fromStdString(Fixed_Text(state_->Pos_Alpha1[2], 6, 3)));
    QCOMPARE(Field("Edit17")->text(), QString::fromStdString(Fixed_Text(state_->Fwhm_Alpha1[2], 6, 3)));
    QVERIFY(state_->Fwhm_Alpha2[2] == state_->Fwhm_Alpha1[2]);
    QCOMPARE(Form1().Label3->text(), QString::fromStdString(Fixed_Text(state_->Fit_Quality, 7, 3) + "%"));
    QVERIFY(ui_->errors.empty());
  }

  // Closing the main window while a question waits ends the wait and the
  // run; the window is gone and the listing complete.
  void closing_the_window_during_a_prompt_ends_the_run() {
    const App_State pattern =
        testing::Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.3L, 600, 0.3L}});
    Load(pattern, {{1, 29.9L, 1000, 0.3L}, {1, 30.4L, 300, 0.3L}});
    bool closed = false;
    Click_Run([&] {
      if (!closed && Form1().Button2->isVisible()) {
        closed = true;
        Form1().close();
      }
    });
    QVERIFY(closed);
    QVERIFY(!Form1().isVisible());
    QVERIFY(state_->Fwhm_Alpha1[1] == 0.3L);
    QVERIFY(File_Bytes(Path("quartz.LST")).endsWith("Divergence - Program halted\r\n\r\nStopped by the user after iteration 6\r\n"));
    QVERIFY(state_->User_Answer == u'N');
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Run_Test)
#include "run_test.moc"
