// "Save" in the main window and "Load previously saved initial values" in
// the settings window, driven by clicks on the real windows; the file
// dialog and the boxes answer from a script.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auto_size_label.h"
#include "app/main_window.h"
#include "fit/reliability.h"
#include "plot/plot_image.h"
#include "app/radio_group.h"
#include "app/settings_dialog.h"
#include "support/window_fixture.h"

namespace tessaly {
namespace {

QByteArray File_Bytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

bool Write_File(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

int Count_Pixels(const QImage& image, QColor color) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == color) ++n;
  return n;
}

}  // namespace

class Results_Files_Test : public testing::Window_Fixture {
  Q_OBJECT

 private:
  QString pattern_;  // copy of eleven_points.dat: 11 points, 20.25 to 25.25 degrees

  QString Field(const char* name) { return Form3().findChild<QLineEdit*>(name)->text(); }
  QString Label(const char* name) { return Form3().findChild<QLabel*>(name)->text(); }
  Radio_Group* Group(int n) { return Form3().findChild<Radio_Group*>(QString("RadioGroup%1").arg(n)); }
  std::string Std(const QString& s) { return QFile::encodeName(s).toStdString(); }

  void Load_Pattern() { Load_File(Std(pattern_)); }
  void Click_Load_Button(const QString& kv) {
    ui_->open_answers.push_back(Std(kv));
    QTest::mouseClick(Form3().findChild<QPushButton*>("Button2"), Qt::LeftButton);
  }

  // Everything on screen and in the state that a refused load must leave.
  struct Screen {
    QString label2, label3, label8, edit1, edit3, edit10, edit16;
    int count = 0, shape = 0, status = 0;
    bool row3_visible = false;
    std::string file_name;
    Int nb_curves = 0, nb_points_range = 0;
    Real range_start = 0, pos1 = 0;
    QImage plot;
    friend bool operator==(const Screen&, const Screen&) = default;
  };
  Screen Take_Screen() {
    return {Form1().Label2->text(), Form1().Label3->text(), Label("Label8"), Field("Edit1"), Field("Edit3"),
            Field("Edit10"), Field("Edit16"), Group(1)->Item_Index(), Group(4)->Item_Index(),
            Group(16)->Item_Index(), Form3().findChild<QLineEdit*>("Edit6")->isVisible(), state_->File_Name,
            state_->Nb_Curves, state_->Nb_Points_Range, state_->Range_Start, state_->Pos_Alpha1[1],
            Form1().Image1->Image().copy()};
  }

 private slots:
  void initTestCase() { Load_Fonts(); }

  void init() {
    Open_Windows();
    pattern_ = Path("quartz.run1.dat");
    QVERIFY(QFile::copy(QString(TESSALY_TEST_DATA) + "/eleven_points.dat", pattern_));
  }

  void cleanup() { Close_Windows(); }

  // "Save" writes <base>.KV3 and <base>.FIT beside the pattern (the base
  // ends at the first "." of the file name), both carrying the fit quality
  // as shown.
  void save_writes_both_files_with_the_fit_quality_shown() {
    Load_Pattern();
    QVERIFY(ui_->errors.empty());
    const QString shown = Form1().Label3->text();
    QVERIFY(shown.endsWith('%'));
    QTest::mouseClick(Form1().Button11, Qt::LeftButton);
    QVERIFY(ui_->errors.empty());

    const QByteArray kv = File_Bytes(dir_->filePath("quartz.KV3"));
    QVERIFY(kv.startsWith(QFile::encodeName(pattern_) + "\r\n"));
    QVERIFY(kv.endsWith("\r\nReliability factor: " + shown.toUtf8() + "\r\n"));
    QCOMPARE(kv.count("\r\n"), 4 + 3 * 6 + 1);  // three G/G curves, six lines each

    const QList<QByteArray> fit = File_Bytes(dir_->filePath("quartz.FIT")).split('\n');
    QCOMPARE(fit.size(), 3 + 11 + 1);  // header, one line per point, nothing after the last CR LF
    QCOMPARE(fit[1], QByteArray("3  elementary curves fitted\r"));
    QCOMPARE(fit[2], "Reliability factor: " + shown.toUtf8() + "\r");
    QVERIFY(fit[3].startsWith("20.250   500.0   "));
  }

  // Under a comma-decimal locale the read-out shows "99,919%", but files use
  // the point: the reliability lines hold "99.919%".
  void save_writes_the_point_under_a_comma_locale() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Load_Pattern();
    const QString shown = Form1().Label3->text();
    QVERIFY2(shown.contains(','), qPrintable(shown));
    QTest::mouseClick(Form1().Button11, Qt::LeftButton);
    QVERIFY(ui_->errors.empty());
    const QByteArray expected = "Reliability factor: " + QString(shown).replace(',', '.').toUtf8() + "\r\n";
    QVERIFY(File_Bytes(dir_->filePath("quartz.KV3")).endsWith(expected));
    QVERIFY(File_Bytes(dir_->filePath("quartz.FIT")).contains("\r\n" + expected));
  }

  // When the fit file cannot be written after the initial-values file was,
  // the error says which was written and which was not.
  void a_failed_fit_file_says_what_was_written() {
    Load_Pattern();
    QVERIFY(QDir(dir_->path()).mkdir("quartz.FIT"));
    QTest::mouseClick(Form1().Button11, Qt::LeftButton);
    QCOMPARE(ui_->errors.size(), std::size_t{1});
    const std::string& e = ui_->errors[0];
    QVERIFY2(e.find(Std(dir_->filePath("quartz.KV3")) + " was written") != std::string::npos, e.c_str());
    QVERIFY2(e.find("quartz.FIT was not") != std::string::npos, e.c_str());
    QVERIFY(QFile::exists(dir_->filePath("quartz.KV3")));
  }

  // A pattern with values beyond its count loads them as before, and a
  // message box says so.
  void surplus_values_are_said_in_a_message_box() {
    QByteArray bytes = File_Bytes(pattern_);
    QVERIFY(Write_File(pattern_, bytes + "1.0   2.0\r\n"));
    Load_Pattern();
    QVERIFY(ui_->errors.empty());
    QCOMPARE(state_->Nb_Points_Pattern, 11);
    QCOMPARE(ui_->messages.size(), std::size_t{1});
    QVERIFY2(ui_->messages[0].find("holds more than the 11 values") != std::string::npos, ui_->messages[0].c_str());
  }

  // A file written under "Alpha 1" loaded under "Alpha 1+2": the selector
  // switches to the file's monochromatism, with a message, and the rows
  // show its shapes.
  void loading_a_file_of_the_other_layout_switches_the_monochromatism() {
    QCOMPARE(Group(3)->Item_Index(), state_->Alpha1_Only ? 0 : 1);
    const bool before = state_->Alpha1_Only;
    const std::string rows = before ? "21\r\n100\r\n0.5\r\nL\r\nG\r\n0\r\n" : "21\r\n100\r\n0.5\r\nL\r\n0\r\n";
    const QString kv = dir_->filePath("other.KV1");
    QVERIFY(Write_File(kv, QByteArray::fromStdString(Std(pattern_) + "\r\n20.5\r\n25\r\n1\r\n" + rows +
                                                      "Reliability factor: 1 %\r\n")));
    Click_Load_Button(kv);
    QVERIFY(ui_->errors.empty());
    QCOMPARE(state_->Alpha1_Only, !before);
    QCOMPARE(Group(3)->Item_Index(), state_->Alpha1_Only ? 0 : 1);
    QCOMPARE(ui_->messages.size(), std::size_t{1});
    QVERIFY2(ui_->messages[0].find("\"Monochromatism\" is now") != std::string::npos, ui_->messages[0].c_str());
    QCOMPARE(Form3().findChild<Radio_Group*>("RadioGroup5")->isVisible(), !state_->Alpha1_Only);
  }

  void save_without_pattern_or_over_a_folder_shows_one_error() {
    QTest::mouseClick(Form1().Button11, Qt::LeftButton);
    QCOMPARE(ui_->errors.size(), std::size_t{1});
    QVERIFY(!QFile::exists(".KV3"));

    Load_Pattern();
    ui_->errors.clear();
    QVERIFY(QDir(dir_->path()).mkdir("quartz.KV3"));
    QTest::mouseClick(Form1().Button11, Qt::LeftButton);
    QCOMPARE(ui_->errors.size(), std::size_t{1});
    QVERIFY(!QFile::exists(dir_->filePath("quartz.FIT")));  // the first failure stops "Save"
  }

  // The load button asks with the ".KV*" filter first, then shows the file,
  // the limits (6/3) on the pattern's angles, the count, the rows, the fit
  // quality and the plot with the calculated pattern in red.
  void load_button_fills_the_dialog_and_the_plot() {
    const QString kv = dir_->filePath("quartz.KV2");
    QVERIFY(Write_File(kv, QFile::encodeName(pattern_) +
                               "\r\n 2.10000000000000E+0001\r\n 2.40000000000000E+0001\r\n2\r\n"
                               " 2.22500000000000E+0001\r\n 1.00000000000000E+0003\r\n 5.00000000000000E-0001\r\nL\r\nG\r\n0\r\n"
                               " 2.37500000000000E+0001\r\n 5.00000000000000E+0002\r\n 4.00000000000000E-0001\r\nG\r\nG\r\n1\r\n"
                               "Reliability factor: 12.345%\r\n"));
    QVERIFY(Form1().Button5->isHidden());
    Click_Load_Button(kv);
    QVERIFY2(ui_->errors.empty(), ui_->errors.empty() ? "" : ui_->errors.front().c_str());
    QCOMPARE(ui_->open_filters.back(), TForm3::Initial_Values_Filter().toStdString());

    QCOMPARE(Form1().Label2->text(), pattern_);
    // The pattern came with the values: its background can be removed.
    for (QPushButton* b : {Form1().Button5, Form1().Button6, Form1().Button7, Form1().Button8, Form1().Button9})
      QVERIFY(!b->isHidden());
    QCOMPARE(Label("Label8"), QString("20.250"));
    QCOMPARE(Label("Label9"), QString("25.250"));
    // The saved limits lie halfway between the pattern's points (20.25 by
    // 0.5): the range takes points 3 to 9, and the limits their angles.
    QCOMPARE(Field("Edit1"), QString("21.250"));
    QCOMPARE(Field("Edit2"), QString("24.250"));
    QCOMPARE(Group(1)->Item_Index(), 1);
    QVERIFY(Form3().findChild<QLineEdit*>("Edit5")->isVisible());
    QVERIFY(!Form3().findChild<QLineEdit*>("Edit6")->isVisible());
    QCOMPARE(Field("Edit3"), QString("22.250"));
    QCOMPARE(Field("Edit10"), QString("1000.0"));
    QCOMPARE(Field("Edit16"), QString("0.500"));
    QCOMPARE(Field("Edit5"), QString("23.750"));
    QCOMPARE(Field("Edit11"), QString("500.0"));
    QCOMPARE(Field("Edit17"), QString("0.400"));
    QCOMPARE(Group(4)->Item_Index(), 1);   // L
    QCOMPARE(Group(5)->Item_Index(), 0);   // G
    QCOMPARE(Group(16)->Item_Index(), 0);  // Variable
    QCOMPARE(Group(17)->Item_Index(), 1);  // Fixed
    QCOMPARE(state_->Shape_Code[1], 2);
    QCOMPARE(state_->Nb_Fixed_Curves, 1);
    QCOMPARE(state_->Nb_Points_Range, 7);

    QVERIFY(Form1().Label3->text().endsWith('%'));
    QVERIFY(!state_->Hide_Calculated);
    QVERIFY(state_->Plot_Ready);
    QVERIFY(Count_Pixels(Form1().Image1->Image(), Qt::red) > 20);
    QVERIFY(Count_Pixels(Form1().Image1->Image(), Qt::blue) > 20);
  }

  // Saved, the program started again, loaded back, saved again: the same
  // initial-values file, the fit file too (same curves, same fit quality).
  void save_then_load_in_a_new_session_gives_the_same_files() {
    Load_Pattern();
    Form3().Select_Curve_Count(2);
    state_->Pos_Alpha1[1] = 22.25L, state_->Int_Alpha1[1] = 1000, state_->Fwhm_Alpha1[1] = 0.5L;
    state_->Pos_Alpha1[2] = 23.75L, state_->Int_Alpha1[2] = 500, state_->Fwhm_Alpha1[2] = 0.4L;
    state_->Shape_Code[2] = 3;
    TForm5::Reliab_Fact(*state_, *ui_);
    QTest::mouseClick(Form1().Button11, Qt::LeftButton);
    const QByteArray kv = File_Bytes(dir_->filePath("quartz.KV2"));
    const QByteArray fit = File_Bytes(dir_->filePath("quartz.FIT"));
    QVERIFY(!kv.isEmpty() && !fit.isEmpty());

    // A new session: fresh state and windows, three curves again.
    Start_Session();
    QVERIFY(QFile::remove(dir_->filePath("quartz.FIT")));
    Click_Load_Button(dir_->filePath("quartz.KV2"));
    QVERIFY(ui_->errors.empty());
    QVERIFY(QFile::remove(dir_->filePath("quartz.KV2")));
    QTest::mouseClick(Form1().Button11, Qt::LeftButton);
    QCOMPARE(File_Bytes(dir_->filePath("quartz.KV2")), kv);
    QCOMPARE(File_Bytes(dir_->filePath("quartz.FIT")), fit);
  }

  // A refused file shows one error box and leaves both windows and the
  // state as they were.
  void failed_load_leaves_the_windows_unchanged_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("count 7") << QByteArray("@\r\n21\r\n24\r\n7\r\n22\r\n100\r\n0.1\r\nG\r\nG\r\n0\r\n");
    QTest::newRow("missing pattern") << QByteArray("/no/such/pattern.dat\r\n21\r\n24\r\n1\r\n");
    QTest::newRow("binary junk") << QByteArray("\x01\x02\xff\x00\x7f\r\n\xfe", 9);
    QTest::newRow("empty") << QByteArray();
  }
  void failed_load_leaves_the_windows_unchanged() {
    QFETCH(QByteArray, content);
    Load_Pattern();
    Form3().findChild<QLineEdit*>("Edit3")->setText("21.5");
    state_->Pos_Alpha1[1] = 21.5L;
    const Screen before = Take_Screen();
    const QString kv = dir_->filePath("bad.KV1");
    QVERIFY(Write_File(kv, content.replace("@", QFile::encodeName(pattern_))));
    ui_->errors.clear();
    Click_Load_Button(kv);
    QCOMPARE(ui_->errors.size(), std::size_t{1});
    QVERIFY(ui_->errors.front().find(Std(kv)) != std::string::npos);
    QVERIFY(Take_Screen() == before);
  }

  void cancelled_dialog_changes_nothing() {
    Load_Pattern();
    const Screen before = Take_Screen();
    QTest::mouseClick(Form3().findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QCOMPARE(ui_->open_filters.size(), std::size_t{2});
    QVERIFY(ui_->errors.empty());
    QVERIFY(Take_Screen() == before);
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Results_Files_Test)
#include "results_files_test.moc"
