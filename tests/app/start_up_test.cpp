// The program's command line: the options read before any window exists,
// and a file named at start, loaded into the real windows as the two load
// commands load a file chosen in their dialogs.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/auto_size_label.h"
#include "app/main_window.h"
#include "app/radio_group.h"
#include "app/settings_dialog.h"

namespace tessaly {
namespace {

// The real Ui with its error boxes recorded instead of shown.
class Recording_Ui : public Qt_Ui {
 public:
  std::vector<std::string> errors;
  void Error_Box(const std::string& t) override { errors.push_back(t); }
};

const QString Examples = QStringLiteral(TESSALY_EXAMPLES);

Start_Arguments Read(std::vector<std::string> args) {
  args.insert(args.begin(), "tessaly");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return Read_Start_Arguments(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

class Start_Up_Test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<App_State> state_;
  std::unique_ptr<Recording_Ui> ui_;
  std::unique_ptr<Forms> forms_;
  QTemporaryDir folder_;
  QString original_folder_;

 private slots:
  void init() {
    // The worked example copied into a folder of its own, which is also
    // the current folder, so that a relative argument names it.
    QVERIFY(folder_.isValid());
    for (const char* name : {"start.KV4", "doublets.dat"}) {
      QFile::remove(folder_.filePath(name));
      QVERIFY(QFile::copy(Examples + "/" + name, folder_.filePath(name)));
    }
    original_folder_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder_.path()));
    state_ = std::make_unique<App_State>();
    ui_ = std::make_unique<Recording_Ui>();
    forms_ = std::make_unique<Forms>(Create_Forms(*state_, *ui_));
    forms_->Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(forms_->Form1.get()));
  }

  void cleanup() {
    forms_.reset();
    ui_.reset();
    state_.reset();
    QDir::setCurrent(original_folder_);
  }

  void reads_the_command_line_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("version");
    QTest::addColumn<bool>("help");
    QTest::addColumn<QString>("file");  // "<none>" when no file is given
    QTest::addColumn<bool>("refused");
    QTest::newRow("nothing") << QStringList{} << false << false << "<none>" << false;
    QTest::newRow("a file") << QStringList{"a.KV4"} << false << false << "a.KV4" << false;
    QTest::newRow("version") << QStringList{"--version"} << true << false << "<none>" << false;
    QTest::newRow("help") << QStringList{"--help"} << false << true << "<none>" << false;
    QTest::newRow("short help") << QStringList{"-h"} << false << true << "<none>" << false;
    QTest::newRow("a file after --") << QStringList{"--", "--version"} << false << false << "--version" << false;
    QTest::newRow("a lone dash is a file") << QStringList{"-"} << false << false << "-" << false;
    QTest::newRow("unknown option") << QStringList{"--verbose"} << false << false << "<none>" << true;
    QTest::newRow("two files") << QStringList{"a.KV4", "b.dat"} << false << false << "a.KV4" << true;
    // Before Qt takes its own options, --version is still seen among them.
    QTest::newRow("version among Qt's options") << QStringList{"-platform", "offscreen", "--version"} << true
                                                << false << "offscreen" << true;
  }
  void reads_the_command_line() {
    QFETCH(QStringList, args);
    QFETCH(bool, version);
    QFETCH(bool, help);
    QFETCH(QString, file);
    QFETCH(bool, refused);
    std::vector<std::string> a;
    for (const QString& s : args) a.push_back(s.toStdString());
    const Start_Arguments r = Read(a);
    QCOMPARE(r.version, version);
    QCOMPARE(r.help, help);
    if (file != "<none>") {
      QVERIFY(r.file.has_value());
      QCOMPARE(QString::fromStdString(*r.file), file);
    } else {
      QVERIFY(!r.file.has_value());
    }
    QCOMPARE(!r.error.empty(), refused);
  }

  void tells_initial_values_by_their_name_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("initial_values");
    QTest::newRow("KV1") << "/data/s.KV1" << true;
    QTest::newRow("KV6") << "s.KV6" << true;
    QTest::newRow("lower case") << "s.kv4" << true;
    QTest::newRow("KV7: no such count") << "s.KV7" << false;
    QTest::newRow("KV0: no such count") << "s.KV0" << false;
    QTest::newRow("KV without count") << "s.KV" << false;
    QTest::newRow("a pattern") << "s.dat" << false;
    QTest::newRow("the folder's name does not count") << "run.KV4/s.dat" << false;
    QTest::newRow("fit file") << "s.FIT" << false;
  }
  void tells_initial_values_by_their_name() {
    QFETCH(QString, path);
    QFETCH(bool, initial_values);
    QCOMPARE(Is_Initial_Values_Name(path.toStdString()), initial_values);
  }

  // The settings window's count and rows, the main window's file and the
  // pattern's commands, as after "Load previously saved initial values".
  void loads_initial_values_named_at_start() {
    Open_File_Argument(*forms_, "start.KV4");
    QVERIFY(ui_->errors.empty());
    const QString pattern = folder_.filePath("doublets.dat");
    QCOMPARE(QString::fromStdString(state_->File_Name), pattern);
    QCOMPARE(forms_->Form1->Label2->text(), pattern);
    QCOMPARE(state_->Nb_Curves, 4);
    auto* count = forms_->Form3->findChild<Radio_Group*>("RadioGroup1");
    QVERIFY(count);
    QCOMPARE(count->Item_Index(), 3);
    // The first curve as start.KV4 writes it.
    QCOMPARE(state_->Pos_Alpha1[1], Real(37.66L));
    QCOMPARE(state_->Int_Alpha1[1], Real(2200));
    QCOMPARE(forms_->Form3->findChild<QLineEdit*>("Edit3")->text(), QStringLiteral("37.660"));
    QVERIFY(forms_->Form1->Button5->isVisible());  // "Calculate bkg"
  }

  // As after "Load experimental data": the pattern, its limits, its
  // commands; the curve table stays as it was.
  void loads_a_pattern_named_at_start() {
    Open_File_Argument(*forms_, folder_.filePath("doublets.dat").toStdString());
    QVERIFY(ui_->errors.empty());
    QCOMPARE(QString::fromStdString(state_->File_Name), folder_.filePath("doublets.dat"));
    QCOMPARE(state_->Nb_Points_Pattern, 301);
    QCOMPARE(state_->Nb_Curves, 3);
    QVERIFY(forms_->Form1->Button9->isVisible());  // "Save data"
  }

  // One error box, and the windows as they were.
  void a_file_that_cannot_be_loaded_changes_nothing_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing initial values") << "absent.KV3";
    QTest::newRow("missing pattern") << "absent.dat";
  }
  void a_file_that_cannot_be_loaded_changes_nothing() {
    QFETCH(QString, name);
    Open_File_Argument(*forms_, name.toStdString());
    QCOMPARE(ui_->errors.size(), std::size_t(1));
    QVERIFY(state_->File_Name.empty());
    QCOMPARE(forms_->Form1->Label2->text(), QStringLiteral("No file selected"));
    QVERIFY(!forms_->Form1->Button5->isVisible());
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Start_Up_Test)
#include "start_up_test.moc"
