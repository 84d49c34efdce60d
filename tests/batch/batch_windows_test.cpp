// tessaly-batch against the windows themselves: the same initial-values
// file loaded with "Load previously saved initial values", "Save
// calculation results" ticked, "Run" clicked and its "ok" clicked, writes
// the bytes that the batch program writes for it.
#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <deque>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "plot/fonts.h"
#include "app/main_window.h"
#include "app/radio_group.h"
#include "series_files.h"
#include "app/settings_dialog.h"
#include "batch/file_job.h"
#include "batch/options.h"
#include "core/number_text.h"
#include "files/pattern_file.h"
#include "settings/initial_values.h"

namespace tessaly {
namespace {

class Scripted_Ui : public Qt_Ui {
 public:
  std::vector<std::string> messages, errors;
  std::deque<std::optional<std::string>> open_answers;

  void Message_Box(const std::string& t) override { messages.push_back(t); }
  bool Warning_Ok_Cancel(const std::string&) override { return false; }
  void Error_Box(const std::string& t) override { errors.push_back(t); }
  std::optional<std::string> Open_File_Dialog(const std::string& = {}) override {
    if (open_answers.empty()) return std::nullopt;
    auto a = open_answers.front();
    open_answers.pop_front();
    return a;
  }
  std::optional<std::string> save_answer;
  std::optional<std::string> Save_File_Dialog() override { return save_answer; }
};

// A pattern of 18..28 degrees every 0.02 (501 points): three G/G doublets
// on a sloping, curved background with a noise of +-10 counts, written by the
// program's own pattern writer. The background reaches beyond the fitted
// range 20..26, as the windows' "Calculate bkg" sees the whole pattern.
std::string Background_Pattern(const std::string& path) {
  App_State p;
  p.Nb_Points_Pattern = 501;
  p.Pattern_Start = 18;
  p.Pattern_Step = 0.02L;
  p.Pattern_End = 28;
  p.Sample_Name = "with background";
  p.Pattern_Intensity.assign(502, 0);
  unsigned state = 5;
  const std::vector<testing::Peak> peaks{{21.0L, 800, 0.18L}, {23.2L, 1500, 0.22L}, {24.9L, 600, 0.2L}};
  for (int j = 1; j <= 501; ++j) {
    const Real x = 18 + (j - 1) * 0.02L;
    Real y = 400 - 12 * (x - 18) + 0.8L * (x - 23) * (x - 23);
    for (const testing::Peak& k : peaks) y += testing::Doublet(x, k, testing::Cu_Ratio);
    state = state * 1664525u + 1013904223u;
    y += 20 * (static_cast<Real>(state >> 8) / static_cast<Real>(1u << 24) - 0.5L);
    p.Pattern_Intensity[static_cast<std::size_t>(j)] = std::round(y * 10) / 10;
  }
  TForm2::Sauve_Fichier(p, path);
  return path;
}

}  // namespace

class Batch_Windows_Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { Load_Tahoma_Fonts(); }

  void batch_writes_the_bytes_of_a_run_in_the_windows() {
    QLocale::setDefault(QLocale::c());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    const std::string pattern = folder + "/w.dat";
    const std::string kv = folder + "/start.KV5";
    testing::Put_File(pattern, testing::Pattern_Text(20, 0.02L, 301, testing::Five_Peaks(), 15, 41));
    testing::Put_File(kv, testing::Initial_Values_Text(pattern, 20, 26, testing::Starting_Guess(testing::Five_Peaks())));

    // The batch program first, into its own folder.
    QProcess batch;
    batch.start(TESSALY_BATCH_EXE, {"run", QString::fromStdString(kv), "--out-dir", dir.filePath("out")});
    QVERIFY(batch.waitForFinished(60000));
    QCOMPARE(batch.exitCode(), 0);

    // Then the windows, as a user drives them.
    App_State state;
    Scripted_Ui ui;
    Forms forms = Create_Forms(state, ui);
    forms.Form1->show();
    ui.open_answers.push_back(kv);
    QTest::mouseClick(forms.Form3->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QVERIFY(ui.errors.empty());
    auto* save_box = forms.Form3->findChild<QCheckBox*>("CheckBox1");
    QVERIFY(save_box && !save_box->isChecked());
    QTest::mouseClick(save_box, Qt::LeftButton, {}, QPoint(save_box->width() - 8, save_box->height() / 2));
    QVERIFY(state.Save_Calc_Results);
    // Output level "Maxi" (the windows start at "None", the batch at maxi).
    auto* level = forms.Form3->findChild<Radio_Group*>("RadioGroup22");
    QVERIFY(level);
    QTest::mouseClick(level->Item(0), Qt::LeftButton);
    QCOMPARE(state.Output_Level, Output_Maxi);

    bool acknowledged = false;
    QTimer poll;
    poll.setInterval(5);
    int polls = 0;
    connect(&poll, &QTimer::timeout, this, [&] {
      if (++polls > 4000) forms.Form1->close();  // never wait for a person
      if (!acknowledged && forms.Form1->Button4->isVisible()) {
        acknowledged = true;
        QTest::mouseClick(forms.Form1->Button4, Qt::LeftButton);
      }
    });
    poll.start();
    QTest::mouseClick(forms.Form1->Button1, Qt::LeftButton);
    poll.stop();
    QVERIFY(acknowledged);
    QVERIFY(ui.errors.empty());
    QVERIFY(ui.messages.empty());

    for (const char* name : {"w.LST", "w.KV5", "w.FIT"}) {
      const std::string windows = testing::File_Bytes(QFile::encodeName(dir.filePath(name)).toStdString());
      const std::string batch_bytes =
          testing::File_Bytes(QFile::encodeName(dir.filePath(QString("out/") + name)).toStdString());
      QVERIFY2(windows.size() > 100, name);
      QVERIFY2(batch_bytes == windows, name);
    }
  }

  // "Smooth data", then "Calculate bkg" ended by "Subtract bkg", then "Save
  // data", clicked in the windows; the batch's --smooth and --subtract-bkg on
  // the same pattern give the same intensities to the last bit, and its
  // fit file the observed column that follows from them.
  void batch_smooths_and_subtracts_the_background_as_the_windows_do() {
    QLocale::setDefault(QLocale::c());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    const std::string pattern = Background_Pattern(folder + "/bkg.dat");
    const std::string kv = folder + "/bkg.KV3";
    testing::Put_File(kv, testing::Initial_Values_Text(pattern, 20, 26,
                                                       {{21.02L, 700, 0.2L}, {23.18L, 1400, 0.25L}, {24.92L, 500, 0.2L}}));

    App_State state;
    Scripted_Ui ui;
    Forms forms = Create_Forms(state, ui);
    forms.Form1->show();
    forms.Form3->show();
    ui.open_answers.push_back(pattern);
    forms.Form1->Loadexperimentaldata1Click();
    QVERIFY(ui.errors.empty());
    // Smoothing half-width 5, typed into its field.
    auto* width = forms.Form3->findChild<QLineEdit*>("Edit4");
    QVERIFY(width);
    forms.Form3->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(forms.Form3.get()));
    QTest::mouseClick(width, Qt::LeftButton);
    QTest::keyClick(width, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(width, Qt::Key_Delete);
    QTest::keyClicks(width, "5");
    QTest::keyClick(width, Qt::Key_Tab);
    QCOMPARE(state.Smoothing_Window, Int(5));
    QTest::mouseClick(forms.Form1->Button8, Qt::LeftButton);
    QTimer::singleShot(50, this, [&] { QTest::mouseClick(forms.Form1->Button6, Qt::LeftButton); });
    QTimer guard;  // should the editing not end, the test fails instead of hanging
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [&] { state.Stop_Request = true; });
    guard.start(20000);
    QTest::mouseClick(forms.Form1->Button5, Qt::LeftButton);
    QVERIFY(guard.isActive());
    ui.save_answer = folder + "/processed.dat";
    QTest::mouseClick(forms.Form1->Button9, Qt::LeftButton);
    QVERIFY(ui.errors.empty());
    const std::string saved = testing::File_Bytes(*ui.save_answer);
    QVERIFY(saved.size() > 1000);

    // The batch's preparation of the same pattern, as a run takes it.
    batch::Options o;
    o.smooth = 5;
    o.subtract_bkg = true;
    App_State b;
    b.Size_Curve_Arrays_For_Six();
    Load_Initial_Values_File(b, kv);
    const Real_Array raw = b.Pattern_Intensity;
    batch::Preprocess_Pattern(b, o);
    QVERIFY(b.Pattern_Intensity == state.Pattern_Intensity);
    QVERIFY(b.Pattern_Intensity != raw);
    QVERIFY(TForm2::Pattern_Text(b) == saved);

    // The program itself: its fit file's observed column is the prepared
    // pattern over the range 20..26 (points 101..401).
    QProcess batch;
    batch.start(TESSALY_BATCH_EXE, {"model", QString::fromStdString(kv), "--smooth", "5", "--subtract-bkg",
                                    "--fit-file", "--out-dir", dir.filePath("out")});
    QVERIFY(batch.waitForFinished(60000));
    QCOMPARE(batch.exitCode(), 0);
    const std::string fit = testing::File_Bytes(QFile::encodeName(dir.filePath("out/bkg.FIT")).toStdString());
    std::size_t at = 0;
    for (int line = 0; line < 3; ++line) at = fit.find("\r\n", at) + 2;
    int points = 0;
    for (; at < fit.size(); at = fit.find("\r\n", at) + 2, ++points) {
      std::istringstream line(fit.substr(at, fit.find("\r\n", at) - at));
      std::string two_theta, obs;
      line >> two_theta >> obs;
      QCOMPARE(QString::fromStdString(obs),
               QString::fromStdString(std::string(Trim(Fixed_Text(state.Pattern_Intensity[static_cast<std::size_t>(101 + points)], 10, 1)))));
    }
    QCOMPARE(points, 301);
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Batch_Windows_Test)
#include "batch_windows_test.moc"
