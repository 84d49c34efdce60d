// tessaly-batch against the windows themselves: the same initial-values
// file loaded with "Load previously saved initial values", "Save
// calculation results" ticked, "Run" clicked and its "ok" clicked, writes
// the bytes that the batch program writes for it.
#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/fonts.h"
#include "app/main_window.h"
#include "app/radio_group.h"
#include "series_files.h"
#include "app/settings_dialog.h"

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
  std::optional<std::string> Save_File_Dialog() override { return std::nullopt; }
};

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
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Batch_Windows_Test)
#include "batch_windows_test.moc"
