// The main window driven as a user drives it: real widgets on the offscreen
// platform, menu and button clicks, Tab presses, pixels of the window. Every
// box and file dialog is answered from a script, so no test waits for a
// person.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/auto_size_label.h"
#include "plot/fonts.h"
#include "app/main_window.h"
#include "plot/plot_image.h"
#include "app/settings_dialog.h"

namespace tessaly {
namespace {

// The real Ui of the program with the boxes and dialogs answered from a
// script and recorded. An empty script answers Cancel.
class Scripted_Ui : public Qt_Ui {
 public:
  std::vector<std::string> messages, warnings, errors;
  std::deque<bool> warning_answers;
  std::deque<std::optional<std::string>> open_answers, save_answers;
  int open_dialogs = 0, save_dialogs = 0;
  std::vector<std::string> open_filters;

  void Message_Box(const std::string& t) override { messages.push_back(t); }
  bool Warning_Ok_Cancel(const std::string& t) override {
    warnings.push_back(t);
    return Pop(warning_answers).value_or(false);
  }
  void Error_Box(const std::string& t) override { errors.push_back(t); }
  std::optional<std::string> Open_File_Dialog(const std::string& filter = {}) override {
    ++open_dialogs;
    open_filters.push_back(filter);
    return Pop(open_answers).value_or(std::nullopt);
  }
  std::optional<std::string> Save_File_Dialog() override {
    ++save_dialogs;
    return Pop(save_answers).value_or(std::nullopt);
  }

 private:
  template <class T>
  static std::optional<T> Pop(std::deque<T>& q) {
    if (q.empty()) return std::nullopt;
    T a = std::move(q.front());
    q.pop_front();
    return a;
  }
};

const std::string Fixture = std::string(TESSALY_TEST_DATA) + "/eleven_points.dat";

bool Write_File(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray File_Bytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace

class Main_Window_Test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<App_State> state_;
  std::unique_ptr<Scripted_Ui> ui_;
  std::unique_ptr<Forms> forms_;
  QLocale original_locale_;

  TForm1& Form1() { return *forms_->Form1; }
  TForm3& Form3() { return *forms_->Form3; }

  // Opens the "File" menu with a click on the menu bar, then clicks `command`.
  void Choose_Menu_Command(QAction* command) {
    QMenuBar* bar = Form1().menuBar();
    auto* file = Form1().findChild<QMenu*>("File1");
    QVERIFY(file);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
    QVERIFY(file->isVisible());
    QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(command).center());
  }

  void Load_Fixture() {
    ui_->open_answers.push_back(Fixture);
    Choose_Menu_Command(Form1().Loadexperimentaldata1);
  }

  // Text of a label or field of the settings window, or a marker that fails
  // every comparison when the control does not exist.
  QString Form3_Text(const char* name) {
    if (auto* l = Form3().findChild<QLabel*>(name)) return l->text();
    if (auto* e = Form3().findChild<QLineEdit*>(name)) return e->text();
    return QString("<no control %1>").arg(name);
  }

  // What the window shows, as pixels.
  QImage Client_Pixels() { return Form1().Client->grab().toImage(); }

  std::vector<QString> Visible_Buttons() {
    std::vector<QString> names;
    for (QPushButton* b : {Form1().Button1, Form1().Button5, Form1().Button6, Form1().Button7, Form1().Button8,
                           Form1().Button9, Form1().Button10, Form1().Button11, Form1().Button12})
      if (b->isVisible()) names.push_back(b->objectName());
    return names;
  }

  // Everything a failed command must leave as it was.
  struct Snapshot {
    QString label2, pattern_start_text, range_start_text;
    std::vector<QString> buttons;
    std::string file_name;
    Int nb_points = 0;
    Real pattern_start = 0, range_start = 0, range_end = 0;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  Snapshot Take_Snapshot() {
    return {Form1().Label2->text(),
            Form3_Text("Label8"),
            Form3_Text("Edit1"),
            Visible_Buttons(),
            state_->File_Name,
            state_->Nb_Points_Pattern,
            state_->Pattern_Start,
            state_->Range_Start,
            state_->Range_End};
  }

 private slots:
  void initTestCase() {
    original_locale_ = QLocale();
    Load_Tahoma_Fonts();
  }

  void init() {
    QLocale::setDefault(QLocale::c());
    state_ = std::make_unique<App_State>();
    ui_ = std::make_unique<Scripted_Ui>();
    forms_ = std::make_unique<Forms>(Create_Forms(*state_, *ui_));
    Form1().show();
  }

  void cleanup() {
    forms_.reset();
    ui_.reset();
    state_.reset();
    QLocale::setDefault(original_locale_);
  }

  void start_up_shows_both_windows_and_prepares_three_curves() {
    QCOMPARE(Form1().windowTitle(), QString("Tessaly - Beta Version 1.0.0.2 for Win32"));
    QCOMPARE(Form1().Client->size(), QSize(1272, 754));
    QCOMPARE(Form1().pos(), QPoint(0, 0));
    QVERIFY(Form1().isVisible());
    // The settings window opens over the right part of the plot, below the
    // menu bar and clear of the command buttons (the test screen, 1920
    // pixels wide, cannot hold both windows side by side).
    QVERIFY(Form3().isVisible());
    const QRect settings = Form3().frameGeometry();
    const QRect menu(Form1().menuBar()->mapToGlobal(QPoint(0, 0)), Form1().menuBar()->size());
    QVERIFY(!settings.intersects(menu));
    QVERIFY(settings.left() > Form1().Button1->mapToGlobal(QPoint(Form1().Button1->width(), 0)).x());
    QVERIFY(settings.right() < 1920);
    QVERIFY(Form1().windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    // Room for six curves; the three start-up curves are G/G and Variable.
    for (const auto* a : {&state_->Pos_Alpha1, &state_->Int_Alpha1, &state_->Fwhm_Alpha1, &state_->Pos_Alpha2,
                          &state_->Int_Alpha2, &state_->Fwhm_Alpha2})
      QCOMPARE(a->size(), std::size_t{7});
    QCOMPARE(state_->Shape_Code.size(), std::size_t{7});
    QCOMPARE(state_->Curve_Status.size(), std::size_t{7});
    QCOMPARE(state_->Curve_Profile.size(), std::size_t{7});
    for (Int k = 1; k <= 3; ++k) {
      QCOMPARE(state_->Shape_Code[static_cast<std::size_t>(k)], 4);
      QCOMPARE(state_->Curve_Status[static_cast<std::size_t>(k)], Status_Variable);
    }
    QCOMPARE(state_->Shape_Code[4], 0);
    QVERIFY(ui_->errors.empty());
  }

  // A window manager keeps a window above the one it is transient for; the
  // settings window must not disappear behind the main window.
  void the_settings_window_stays_above_the_main_window() {
    QVERIFY(Form3().isVisible());
    QVERIFY(Form3().windowHandle());
    QCOMPARE(Form3().windowHandle()->transientParent(), Form1().windowHandle());
  }

  // The window resizes and maximises; the plot takes the room, the command
  // buttons keep their places, and back at the designed size every control
  // stands where it stood.
  void resize_and_maximise_let_the_plot_grow() {
    const QSize before = Form1().size();
    Form1().resize(before + QSize(300, 200));
    QCoreApplication::processEvents();
    QCOMPARE(Form1().size(), before + QSize(300, 200));
    QCOMPARE(Form1().Client->size(), QSize(1572, 954));
    QCOMPARE(Form1().Image1->size(), QSize(1380, 900));
    QCOMPARE(Form1().Button12->geometry(), QRect(2, 704, 100, 26));
    QCOMPARE(Form1().Label3->pos(), QPoint(1492, 941));
    Form1().showMaximized();
    QCoreApplication::processEvents();
    QVERIFY(Form1().isMaximized());
    Form1().showNormal();
    Form1().resize(before);
    QCoreApplication::processEvents();
    QCOMPARE(Form1().Client->size(), QSize(1272, 754));
    QCOMPARE(Form1().Image1->geometry(), QRect(120, 0, 1080, 700));
    QCOMPARE(Form1().TrackBar1->geometry(), QRect(172, 700, 1013, 20));
    QCOMPARE(Form1().Label3->pos(), QPoint(1192, 741));
  }

  void controls_at_start_up_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("visible");
    // Buttons: caption, place, red bold font.
    QTest::newRow("Run") << "Button1" << "Run" << QRect(2, 48, 100, 50) << 19 << true << true << true;
    QTest::newRow("Smooth data") << "Button8" << "Smooth data" << QRect(2, 168, 100, 50) << 13 << true << true << false;
    QTest::newRow("Calculate bkg") << "Button5" << "Calculate bkg" << QRect(2, 232, 100, 50) << 13 << true << true << false;
    QTest::newRow("Subtract bkg") << "Button6" << "Subtract bkg" << QRect(2, 296, 100, 50) << 13 << true << true << false;
    QTest::newRow("Escape bkg") << "Button7" << "Escape bkg" << QRect(2, 360, 100, 50) << 13 << true << true << false;
    QTest::newRow("Save data") << "Button9" << "Save data" << QRect(2, 432, 100, 50) << 13 << true << true << false;
    QTest::newRow("Save") << "Button11" << "Save" << QRect(2, 536, 100, 50) << 19 << true << true << true;
    QTest::newRow("Reset zoom") << "Button10" << "Reset zoom" << QRect(2, 640, 100, 50) << 13 << true << true << true;
    QTest::newRow("Define R.o.I.") << "Button12" << "Define R.o.I." << QRect(2, 704, 100, 26) << 13 << true << true << true;
    // Labels: the place of the top-left corner and the start-up height; the
    // width follows the text (checked separately).
    QTest::newRow("Lower limit") << "Label10" << "Lower limit" << QRect(112, 701, 62, 13) << 11 << true << false << true;
    QTest::newRow("Upper limit") << "Label11" << "Upper limit" << QRect(112, 717, 62, 13) << 11 << true << false << true;
    QTest::newRow("Now working on:") << "Label1" << "Now working on:" << QRect(2, 741, 91, 13) << 11 << true << false << true;
    QTest::newRow("file") << "Label2" << "No file selected" << QRect(98, 741, 73, 13) << 11 << false << true << true;
    QTest::newRow("X cursor:") << "Label7" << "X cursor:" << QRect(495, 741, 49, 13) << 11 << true << false << true;
    QTest::newRow("x value") << "Label5" << "No file selected" << QRect(551, 741, 73, 13) << 11 << false << true << true;
    QTest::newRow("Y cursor:") << "Label9" << "Y cursor:" << QRect(647, 741, 49, 13) << 11 << true << false << true;
    QTest::newRow("y value") << "Label8" << "No file selected" << QRect(703, 741, 73, 13) << 11 << false << true << true;
    QTest::newRow("Fit quality:") << "Label4" << "Fit quality:" << QRect(1128, 741, 59, 13) << 11 << true << false << true;
    QTest::newRow("fit value") << "Label3" << "No file selected" << QRect(1192, 741, 73, 13) << 11 << false << true << true;
  }

  void controls_at_start_up() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, place);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(bool, red);
    QFETCH(bool, visible);

    auto* w = Form1().Client->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->isVisible(), visible);
    QCOMPARE(w->font().pixelSize(), pixels);
    QCOMPARE(w->font().bold(), bold);
    if (Load_Tahoma_Fonts()) QCOMPARE(QFontInfo(w->font()).family(), QString("Tahoma"));
    const QColor black(Qt::black);
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      QCOMPARE(b->text(), text);
      QCOMPARE(b->geometry(), place);
      QCOMPARE(b->palette().color(QPalette::ButtonText), red ? QColor(Qt::red) : black);
    } else {
      auto* l = qobject_cast<QLabel*>(w);
      QVERIFY(l);
      QCOMPARE(l->text(), text);
      QCOMPARE(l->pos(), place.topLeft());
      QCOMPARE(l->height(), place.height());
      QVERIFY(l->width() >= QFontMetrics(l->font()).horizontalAdvance(text));
      QCOMPARE(l->palette().color(QPalette::WindowText), red ? QColor(Qt::red) : black);
    }
  }

  void picture_sliders_and_status_panel_at_start_up() {
    TForm1& f = Form1();
    QCOMPARE(f.Image1->geometry(), QRect(120, 0, 1080, 700));
    QVERIFY(f.Image1->isVisible());
    QCOMPARE(f.Image1->Image().size(), QSize(1080, 700));
    for (QSlider* s : {f.TrackBar1, f.TrackBar2}) {
      QCOMPARE(s->orientation(), Qt::Horizontal);
      QCOMPARE(s->minimum(), 0);
      QCOMPARE(s->maximum(), 1000);
      QCOMPARE(s->value(), 0);
      QCOMPARE(s->tickPosition(), QSlider::NoTicks);
      QVERIFY(s->isVisible());
    }
    QCOMPARE(f.TrackBar1->geometry(), QRect(172, 700, 1013, 20));
    QCOMPARE(f.TrackBar2->geometry(), QRect(172, 715, 1013, 20));

    QCOMPARE(f.GroupBox1->title(), QString("Calculation status for user"));
    QCOMPARE(f.GroupBox1->geometry(), QRect(300, 248, 550, 81));
    QCOMPARE(f.GroupBox1->font().pixelSize(), 13);
    QVERIFY(f.GroupBox1->font().bold());
    QVERIFY(f.GroupBox1->isHidden());
    QCOMPARE(f.Label6->text(), QString("Waiting for calculation to start"));
    QCOMPARE(f.Label6->geometry(), QRect(8, 17, 537, 16));
    QVERIFY(f.Label6->alignment().testFlag(Qt::AlignHCenter));
    QCOMPARE(f.Button2->text(), QString("Yes"));
    QCOMPARE(f.Button2->geometry(), QRect(203, 44, 75, 25));
    QCOMPARE(f.Button3->text(), QString("No"));
    QCOMPARE(f.Button3->geometry(), QRect(291, 44, 75, 25));
    QCOMPARE(f.Button4->text(), QString("ok"));
    QCOMPARE(f.Button4->geometry(), QRect(200, 44, 169, 25));
    QVERIFY(f.Button4->font().bold());
    QVERIFY(!f.Button2->isHidden());
    QVERIFY(!f.Button3->isHidden());
    QVERIFY(f.Button4->isHidden());
  }

  // At position 0 a slider's thumb stands at the left end of its track,
  // next to the caption "Lower limit" / "Upper limit" that ends just past the
  // slider's left edge. Moving the thumb from one end to the other must leave
  // every pixel of the caption as it was, with both controls in place.
  void slider_thumbs_leave_their_captions_readable_data() {
    QTest::addColumn<QString>("slider");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Lower limit") << "TrackBar1" << "Label10";
    QTest::newRow("Upper limit") << "TrackBar2" << "Label11";
  }

  void slider_thumbs_leave_their_captions_readable() {
    QFETCH(QString, slider);
    QFETCH(QString, caption);
    auto* s = Form1().Client->findChild<QSlider*>(slider);
    auto* l = Form1().Client->findChild<QLabel*>(caption);
    QVERIFY(s && l);
    const QRect slider_place = s->geometry();
    const QRect caption_place = l->geometry();
    // The caption reaches into the slider, so a thumb drawn at the very
    // left of the slider would cover its last letter.
    QVERIFY(caption_place.right() >= slider_place.left());

    const auto pixels = [&](int value) {
      s->setValue(value);
      return Client_Pixels().copy(caption_place);
    };
    const QImage at_end = pixels(1000);
    const QImage at_start = pixels(0);
    QCOMPARE(at_start, at_end);
    // The thumb does move and is drawn: the slider's own pixels differ.
    s->setValue(1000);
    const QImage track_at_end = Client_Pixels().copy(slider_place);
    s->setValue(0);
    QVERIFY(Client_Pixels().copy(slider_place) != track_at_end);
    QCOMPARE(s->geometry(), slider_place);
    QCOMPARE(l->geometry(), caption_place);
  }

  // Bold captions must look bold: at the same pixel size, bold text lays down
  // clearly more ink than regular text, and keeps the widths of Tahoma Bold on
  // which the captions are placed ("Lower limit" in bold 11 px is 62 pixels
  // wide, its place in the window; "Fit quality:" 59).
  void bold_text_is_visibly_bold() {
    if (!Load_Tahoma_Fonts()) QSKIP("Tahoma from fonts-wine is not installed");
    const auto ink = [](const QFont& font, const QString& text) {
      QImage img(200, 40, QImage::Format_RGB32);
      img.fill(Qt::white);
      QPainter p(&img);
      p.setFont(font);
      p.setPen(Qt::black);
      p.drawText(4, 28, text);
      p.end();
      qint64 sum = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) sum += 255 - qGray(img.pixel(x, y));
      return sum;
    };
    for (int pixels : {11, 13, 19}) {
      const QString text = "Lower limit";
      const qint64 regular = ink(Tahoma_Font(pixels, false), text);
      const qint64 bold = ink(Tahoma_Font(pixels, true), text);
      // Strokes of a real bold face are about half again as heavy; the
      // wider spacing alone adds almost nothing.
      QVERIFY2(bold > regular * 5 / 4, qPrintable(QString("%1 px: bold %2, regular %3").arg(pixels).arg(bold).arg(regular)));
    }
    QCOMPARE(QFontMetrics(Tahoma_Font(11, true)).horizontalAdvance("Lower limit"), 62);
    QCOMPARE(QFontMetrics(Tahoma_Font(11, true)).horizontalAdvance("Fit quality:"), 59);
    QCOMPARE(QFontInfo(Tahoma_Font(11, false)).family(), QString("Tahoma"));
    QVERIFY(!QFontInfo(Tahoma_Font(11, false)).bold());
  }

  void tab_moves_through_the_visible_controls_in_order_data() {
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("panel_asking");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("start-up") << false << false
                              << QStringList{"Button1", "TrackBar1", "TrackBar2", "Button10", "Button11", "Button12"};
    QTest::newRow("pattern loaded")
        << true << false
        << QStringList{"Button1", "TrackBar1", "TrackBar2", "Button5",  "Button6", "Button7",
                       "Button8", "Button9",   "Button10",  "Button11", "Button12"};
    QTest::newRow("status panel asking")
        << false << true
        << QStringList{"Button1", "Button2", "Button3", "TrackBar1", "TrackBar2", "Button10", "Button11", "Button12"};
  }

  void tab_moves_through_the_visible_controls_in_order() {
    QFETCH(bool, loaded);
    QFETCH(bool, panel_asking);
    QFETCH(QStringList, order);
    if (loaded) Load_Fixture();
    if (panel_asking) Form1().GroupBox1->show();

    Form1().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Form1()));
    Form1().Button1->setFocus(Qt::OtherFocusReason);
    QStringList seen;
    for (int i = 0; i <= order.size(); ++i) {
      QWidget* focus = QApplication::focusWidget();
      QVERIFY(focus);
      seen << focus->objectName();
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    // One full round, back to "Run".
    QCOMPARE(seen, order + QStringList{"Button1"});
  }

  void loading_a_pattern_shows_it_everywhere_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // 20.25 and 25.25 shown with 3 significant digits and 3 decimals.
    QTest::newRow("point") << QLocale::c() << "20.300" << "25.300";
    QTest::newRow("comma") << QLocale(QLocale::German, QLocale::Germany) << "20,300" << "25,300";
  }

  void loading_a_pattern_shows_it_everywhere() {
    QFETCH(QLocale, locale);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QLocale::setDefault(locale);

    Load_Fixture();

    QCOMPARE(ui_->open_dialogs, 1);
    QCOMPARE(ui_->errors, std::vector<std::string>{});
    QCOMPARE(state_->File_Name, Fixture);
    QCOMPARE(state_->Nb_Points_Pattern, 11);
    QCOMPARE(state_->Range_Start, 20.25L);
    QCOMPARE(state_->Range_End, 25.25L);
    QCOMPARE(state_->Nb_Points_Range, 11);

    // The path in full: the value label grows with it.
    const QString path = QString::fromStdString(Fixture);
    QCOMPARE(Form1().Label2->text(), path);
    QVERIFY(Form1().Label2->width() >= QFontMetrics(Form1().Label2->font()).horizontalAdvance(path));

    QCOMPARE(Form3_Text("Label8"), start);
    QCOMPARE(Form3_Text("Label9"), end);
    QCOMPARE(Form3_Text("Edit1"), start);
    QCOMPARE(Form3_Text("Edit2"), end);

    QCOMPARE(Visible_Buttons(), (std::vector<QString>{"Button1", "Button5", "Button6", "Button7", "Button8", "Button9",
                                                      "Button10", "Button11", "Button12"}));

    // The axis runs from 20 to 26 degrees: 1000 px / 6 degrees. The
    // intensities span 0..1000: 650 px / 1000. The first point (20.25, 500)
    // lies at column 59 + 0.25 * 1000 / 6 = 100.67 -> 101 and row
    // 669 - 500 * 0.65 = 344 of the picture, which stands at x = 120.
    const QImage pixels = Client_Pixels();
    QCOMPARE(pixels.pixelColor(120 + 101, 344), QColor(Qt::black));
    // Under the peak, well inside the box, the picture is white.
    QCOMPARE(pixels.pixelColor(120 + 500, 600), QColor(Qt::white));
    // Sliders at the range limits in thousandths of the axis:
    // 1000 * 0.25 / 6 = 41.67 -> 42 and 1000 * 5.25 / 6 = 875.
    QCOMPARE(Form1().TrackBar1->value(), 42);
    QCOMPARE(Form1().TrackBar2->value(), 875);
    QVERIFY(state_->Plot_Ready);
  }

  void fit_quality_text_goes_to_its_growing_label() {
    const QString text = "99.123456789012345678%";
    ui_->Show_Fit_Quality(text.toStdString());
    QCOMPARE(Form1().Label3->text(), text);
    QCOMPARE(Form1().Label3->pos(), QPoint(1192, 741));
    QVERIFY(Form1().Label3->width() >= QFontMetrics(Form1().Label3->font()).horizontalAdvance(text));
  }

  void the_status_panel_stays_above_the_redrawn_plot() {
    Load_Fixture();
    TForm1& f = Form1();
    f.GroupBox1->show();
    ui_->Bring_Plot_To_Front();
    QVERIFY(f.Image1->isVisible());
    // A point of the panel clear of its caption, text and buttons shows the
    // panel, not the plot.
    const QImage pixels = Client_Pixels();
    QCOMPARE(pixels.pixelColor(320, 300), f.GroupBox1->grab().toImage().pixelColor(320 - 300, 300 - 248));
    QVERIFY(pixels.pixelColor(320, 300) != QColor(Qt::white));
    // And the plot is shown once the panel closes.
    f.GroupBox1->hide();
    QCOMPARE(Client_Pixels().pixelColor(320, 300), QColor(Qt::white));
  }

  void a_load_that_fails_changes_nothing_data() {
    QTest::addColumn<bool>("pattern_before");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("error_boxes");
    QTest::newRow("missing file, nothing loaded") << false << "no_such_file.dat" << 1;
    QTest::newRow("missing file over a pattern") << true << "no_such_file.dat" << 1;
    QTest::newRow("no points over a pattern") << true << "no_points.dat" << 1;
    QTest::newRow("a folder over a pattern") << true << "" << 1;
    QTest::newRow("dialog cancelled") << true << QString() << 0;
  }

  void a_load_that_fails_changes_nothing() {
    QFETCH(bool, pattern_before);
    QFETCH(QString, file);
    QFETCH(int, error_boxes);
    if (pattern_before) Load_Fixture();
    ui_->errors.clear();
    const Snapshot before = Take_Snapshot();
    const QImage pixels_before = Client_Pixels();

    if (file.isNull())
      ui_->open_answers.push_back(std::nullopt);
    else
      ui_->open_answers.push_back(std::string(TESSALY_TEST_DATA) + "/" + file.toStdString());
    Choose_Menu_Command(Form1().Loadexperimentaldata1);

    QCOMPARE(ui_->errors.size(), std::size_t(error_boxes));
    QVERIFY(Take_Snapshot() == before);
    QCOMPARE(Client_Pixels(), pixels_before);
  }

  void a_pattern_of_a_million_points_is_loaded_and_shown() {
    // A million points, below the ten million a pattern file may hold: the
    // fitted range (all of it) is cut out and drawn, without an error box
    // (the whole numbers of the extraction used to stop at 999,999), and the
    // pattern's commands are offered.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("million.dat");
    const QByteArray header = "1000000   3.0    0.0001    4778\r\n0\r\nlarge\r\n10.0000\r\n0.000\r\n0.000\r\n0.000\r\n";
    QVERIFY(Write_File(path, header + QByteArray("1 2 3 4 5\r\n").repeated(200000)));

    ui_->open_answers.push_back(path.toStdString());
    Choose_Menu_Command(Form1().Loadexperimentaldata1);

    QCOMPARE(ui_->errors.size(), std::size_t{0});
    QCOMPARE(state_->Nb_Points_Pattern, 1000000);
    QCOMPARE(state_->Nb_Points_Range, 1000000);
    QCOMPARE(state_->Obs_Range[1000000], Real(5));
    QVERIFY(state_->Plot_Ready);
    QCOMPARE(Form1().Label2->text(), path);
    QCOMPARE(Form3_Text("Label9"), QString("110.000"));
    QCOMPARE(Visible_Buttons(), (std::vector<QString>{"Button1", "Button5", "Button6", "Button7", "Button8", "Button9",
                                                      "Button10", "Button11", "Button12"}));
  }

  void save_data_asks_before_overwriting_data() {
    QTest::addColumn<QStringList>("dialog_answers");  // file names in the folder; "" cancels
    QTest::addColumn<QList<bool>>("warning_answers");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<bool>("written");
    QTest::newRow("new file: no question") << QStringList{"new.dat"} << QList<bool>{} << 1 << 0 << true;
    QTest::newRow("Cancel, then OK") << QStringList{"old.dat", "old.dat"} << QList<bool>{false, true} << 2 << 2 << true;
    QTest::newRow("Cancel, then another name")
        << QStringList{"old.dat", "new.dat"} << QList<bool>{false} << 2 << 1 << true;
    QTest::newRow("Cancel, then dialog cancelled") << QStringList{"old.dat", ""} << QList<bool>{false} << 2 << 1 << false;
    QTest::newRow("dialog cancelled") << QStringList{""} << QList<bool>{} << 1 << 0 << false;
  }

  void save_data_asks_before_overwriting() {
    QFETCH(QStringList, dialog_answers);
    QFETCH(QList<bool>, warning_answers);
    QFETCH(int, dialogs);
    QFETCH(int, warnings);
    QFETCH(bool, written);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old_path = dir.filePath("old.dat");
    QVERIFY(Write_File(old_path, "previous content\r\n"));
    Load_Fixture();
    for (const QString& name : dialog_answers)
      ui_->save_answers.push_back(name.isEmpty() ? std::nullopt
                                                 : std::optional<std::string>(dir.filePath(name).toStdString()));
    for (bool b : warning_answers) ui_->warning_answers.push_back(b);
    const QString label_before = Form1().Label2->text();

    QTest::mouseClick(Form1().Button9, Qt::LeftButton);

    QCOMPARE(ui_->save_dialogs, dialogs);
    QCOMPARE(ui_->warnings, std::vector<std::string>(std::size_t(warnings), "File Exists.\n\rok to overwrite?"));
    QCOMPARE(ui_->errors, std::vector<std::string>{});
    if (written) {
      const QString target = dir.filePath(dialog_answers.back());
      // The fixture is itself in the written layout: saving the unchanged
      // pattern gives it back byte for byte.
      QCOMPARE(File_Bytes(target), File_Bytes(QString::fromStdString(Fixture)));
      QCOMPARE(state_->File_Name, target.toStdString());
      QCOMPARE(Form1().Label2->text(), target);
      QVERIFY(Form1().Button9->isHidden());
    } else {
      QCOMPARE(File_Bytes(old_path), QByteArray("previous content\r\n"));
      QVERIFY(!QFile::exists(dir.filePath("new.dat")));
      QCOMPARE(state_->File_Name, Fixture);
      QCOMPARE(Form1().Label2->text(), label_before);
      QVERIFY(Form1().Button9->isVisible());
    }
    if (dialog_answers.contains("old.dat") && !(written && dialog_answers.back() == "old.dat"))
      QCOMPARE(File_Bytes(old_path), QByteArray("previous content\r\n"));
  }

  void save_data_that_cannot_be_written_changes_nothing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Load_Fixture();
    const Snapshot before = Take_Snapshot();
    ui_->save_answers.push_back(dir.filePath("no_such_folder/out.dat").toStdString());

    QTest::mouseClick(Form1().Button9, Qt::LeftButton);

    QCOMPARE(ui_->errors.size(), std::size_t{1});
    QVERIFY(Take_Snapshot() == before);
    QVERIFY(!QFile::exists(dir.filePath("no_such_folder/out.dat")));
  }

  void quit_ends_the_application_data() {
    QTest::addColumn<bool>("through_menu");
    QTest::newRow("File, Quit") << true;
    QTest::newRow("window closed") << false;
  }

  void quit_ends_the_application() {
    QFETCH(bool, through_menu);
    QTimer::singleShot(0, &Form1(), [&] {
      if (through_menu)
        Choose_Menu_Command(Form1().Quit1);
      else
        Form1().close();
    });
    // Guard only: should the loop survive, the test fails instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(60000);

    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!Form1().isVisible());
    QVERIFY(!Form3().isVisible());
    QVERIFY(state_->Stop_Request);
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Main_Window_Test)
#include "main_window_test.moc"
