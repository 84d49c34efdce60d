// The windows on the screens scientists have: run once per screen of Qt's
// offscreen platform (a 1920 x 1200 screen that holds the designed windows,
// a 1366 x 768 laptop, 1920 x 1080 at 150 %, 3840 x 2160 at 200 %, a
// 2560 x 1440 screen that holds both windows side by side). Whatever the
// screen: every control within it, the settings window clear of the menu
// bar and the command buttons, its content reachable, the plot growing with
// the window and read exactly, the plot drawn at the screen's device pixels,
// the command keys working from both windows.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QFile>
#include <QWindow>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/auto_size_label.h"
#include "app/export_commands.h"
#include "plot/fonts.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "core/number_text.h"
#include "plot/drawing.h"
#include "plot/graphic.h"
#include "plot/plot_image.h"

namespace tessaly {
namespace {

class Scripted_Ui : public Qt_Ui {
 public:
  std::vector<std::string> messages, errors;
  int open_dialogs = 0;
  void Message_Box(const std::string& t) override { messages.push_back(t); }
  bool Warning_Ok_Cancel(const std::string&) override { return false; }
  void Error_Box(const std::string& t) override { errors.push_back(t); }
  std::optional<std::string> Open_File_Dialog(const std::string& = {}) override {
    ++open_dialogs;
    return std::nullopt;
  }
  std::optional<std::string> Save_File_Dialog() override { return std::nullopt; }
};

// The core's drawing of a state onto a recording, as the screen gets it.
class Recording_Ui : public Ui {
 public:
  Recorded_Drawing drawing;
  void Show_Fit_Quality(const std::string&) override {}
  Canvas& Plot_Canvas() override { return drawing; }
  void Set_Track_Bars(Int, Int) override {}
  void Bring_Plot_To_Front() override {}
  void Message_Box(const std::string&) override {}
  bool Warning_Ok_Cancel(const std::string&) override { return false; }
  void Error_Box(const std::string&) override {}
  std::optional<std::string> Open_File_Dialog(const std::string& = {}) override { return std::nullopt; }
  std::optional<std::string> Save_File_Dialog() override { return std::nullopt; }
  void Process_Messages() override {}
  void Wait_For_Event() override {}
};

const std::string Pattern = std::string(TESSALY_TEST_DATA) + "/ten_to_eighty.dat";

QRect Global_Rect(const QWidget* w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }

bool Same_Commands(const Recorded_Drawing& a, const Recorded_Drawing& b) {
  if (a.Commands().size() != b.Commands().size()) return false;
  for (std::size_t i = 0; i < a.Commands().size(); ++i) {
    const Drawing_Command &x = a.Commands()[i], &y = b.Commands()[i];
    if (x.kind != y.kind || x.a != y.a || x.b != y.b || x.c != y.c || x.d != y.d || !(x.color == y.color) ||
        x.text != y.text || x.bold != y.bold)
      return false;
  }
  return true;
}

}  // namespace

class Screens_Test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<App_State> state_;
  std::unique_ptr<Scripted_Ui> ui_;
  std::unique_ptr<Forms> forms_;
  QTemporaryDir folder_;

  TForm1& Form1() { return *forms_->Form1; }
  TForm3& Form3() { return *forms_->Form3; }
  QRect Available() { return Form1().screen()->availableGeometry(); }
  // The screen holds the main window at its designed size.
  bool Holds_Designed_Size() {
    const QSize frame = Form1().frameGeometry().size() - Form1().Client->size() +
                        QSize(TForm1::Client_Width, TForm1::Client_Height);
    return Available().width() >= frame.width() && Available().height() >= frame.height();
  }
  // The pattern, copied where "Save" may write beside it.
  void Load() {
    QFile::remove(folder_.filePath("ten_to_eighty.dat"));
    QVERIFY(QFile::copy(QString::fromStdString(Pattern), folder_.filePath("ten_to_eighty.dat")));
    Form1().Load_Experimental_Data(folder_.filePath("ten_to_eighty.dat").toStdString());
    QVERIFY(ui_->errors.empty());
    QVERIFY(state_->Plot_Ready);
  }

 private slots:
  void initTestCase() { Load_Tahoma_Fonts(); }

  void init() {
    QLocale::setDefault(QLocale::c());
    state_ = std::make_unique<App_State>();
    ui_ = std::make_unique<Scripted_Ui>();
    forms_ = std::make_unique<Forms>(Create_Forms(*state_, *ui_));
    Form1().show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form1()));
    QCoreApplication::processEvents();
  }

  void cleanup() {
    forms_.reset();
    ui_.reset();
    state_.reset();
  }

  // Both frames, their title bars, every control of the main window and
  // its status line lie on the screen; the settings window covers neither
  // the menu bar nor a command button; beside the main window when both fit.
  void windows_open_within_the_screen() {
    const QRect screen = Available();
    QVERIFY2(screen.contains(Form1().frameGeometry()), qPrintable(QString("main %1,%2 %3x%4")
                                                                       .arg(Form1().frameGeometry().x())
                                                                       .arg(Form1().frameGeometry().y())
                                                                       .arg(Form1().frameGeometry().width())
                                                                       .arg(Form1().frameGeometry().height())));
    QVERIFY(screen.contains(Form3().frameGeometry()));
    Form1().Button5->show();  // every command button, as after a load
    Form1().Button9->show();
    for (QWidget* w : Form1().findChildren<QWidget*>()) {
      if (!w->isVisible() || w->window() != &Form1() || w == static_cast<QWidget*>(Form1().GroupBox1)) continue;
      QVERIFY2(screen.contains(Global_Rect(w)), qPrintable(w->objectName() + " off the screen"));
    }
    QVERIFY(Form1().statusBar()->isVisible());
    QVERIFY(screen.contains(Global_Rect(Form1().statusBar())));

    const QRect settings = Form3().frameGeometry();
    QVERIFY(!settings.intersects(Global_Rect(Form1().menuBar())));
    for (QPushButton* b : {Form1().Button1, Form1().Button8, Form1().Button5, Form1().Button6, Form1().Button7,
                           Form1().Button9, Form1().Button11, Form1().Button10, Form1().Button12})
      QVERIFY2(!settings.intersects(Global_Rect(b)), qPrintable(b->objectName() + " hidden by the settings"));

    if (Holds_Designed_Size()) {
      QCOMPARE(Form1().Client->size(), QSize(TForm1::Client_Width, TForm1::Client_Height));
      QCOMPARE(Form1().Image1->size(), QSize(1080, 700));
    } else {
      QVERIFY(Form1().Client->width() < TForm1::Client_Width || Form1().Client->height() < TForm1::Client_Height);
    }
    const QSize both = Form1().frameGeometry().size() + QSize(Form3().frameGeometry().width(), 0);
    if (screen.width() >= both.width() && Form3().size() == TForm3::Fixed_Size)
      QVERIFY(settings.left() > Form1().frameGeometry().right());
  }

  // Every control of the settings window can be brought into view: by the
  // focus (Tab) or the scroll bars, which span the whole content.
  void settings_content_is_reachable() {
    const QSize view = Form3().size();
    auto* v = Form3().findChild<QScrollBar*>("Settings_Vertical_Scroll");
    auto* h = Form3().findChild<QScrollBar*>("Settings_Horizontal_Scroll");
    QVERIFY(v && h);
    const int shown_h = view.height() - (h->isVisible() ? h->height() : 0);
    const int shown_w = view.width() - (v->isVisible() ? v->width() : 0);
    QCOMPARE(shown_h + (v->isVisible() ? v->maximum() : 0), TForm3::Fixed_Size.height());
    QCOMPARE(shown_w + (h->isVisible() ? h->maximum() : 0), TForm3::Fixed_Size.width());
    QApplication::setActiveWindow(&Form3());
    for (QWidget* w : Form3().findChildren<QWidget*>()) {
      if (!w->isVisible() || !(w->focusPolicy() & Qt::TabFocus) || qobject_cast<QScrollBar*>(w)) continue;
      w->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      const QRect at(w->mapTo(&Form3(), QPoint(0, 0)), w->size());
      QVERIFY2(QRect(0, 0, shown_w, shown_h).contains(at), qPrintable(w->objectName() + " out of view"));
    }
  }

  // The plot follows the window: its picture, box and scales; the axis
  // reaches the new right edge, the read-out at that column is the axis
  // end; the command buttons keep their places.
  void the_plot_grows_and_shrinks_with_the_window() {
    Load();
    const QSize picture = Form1().Image1->size();
    const QRect run = Form1().Button1->geometry();
    const QSize step = Holds_Designed_Size() ? QSize(160, 90) : QSize(-120, -60);
    Form1().resize(Form1().size() + step);
    QCoreApplication::processEvents();
    QCOMPARE(Form1().Image1->size(), picture + step);
    QCOMPARE(state_->Picture_Width, picture.width() + step.width());
    QCOMPARE(state_->Plot_Right, state_->Picture_Width - 21);
    QCOMPARE(state_->Plot_Bottom, state_->Picture_Height - 31);
    if (step.height() > 0) QCOMPARE(Form1().Button1->geometry(), run);
    // The frame's bottom edge runs to the new right edge of the box.
    const auto& commands = Form1().Image1->Canvas().Recording().Commands();
    bool edge = false;
    for (const Drawing_Command& k : commands)
      edge |= k.kind == Drawing_Command::Kind::Line_To && k.a == state_->Plot_Right && k.b == state_->Plot_Bottom;
    QVERIFY(edge);
    // The settings window, over the right part of the plot on smaller
    // screens, put aside for the pointer.
    Form3().hide();
    QTest::mouseMove(Form1().Image1, QPoint(state_->Plot_Right, state_->Plot_Top));
    QCoreApplication::processEvents();
    QCOMPARE(Form1().Label5->text(), QString::fromStdString(Fixed_Text(state_->Axis_X_End, 6, 3)));
    QCOMPARE(Form1().Label8->text(), QString::fromStdString(Fixed_Text(state_->Max_Y, 8, 1)));
    // The sliders span the box as at the designed size.
    QCOMPARE(Form1().TrackBar1->width(), Form1().Image1->width() - 67);
  }

  // At the designed size the screen's drawing is the designed one, command
  // for command, also after the window was resized and brought back.
  void drawing_commands_at_the_designed_size_are_the_designed_ones() {
    if (!Holds_Designed_Size()) QSKIP("this screen cannot hold the designed size");
    Load();
    App_State designed = *state_;
    designed.Picture_Width = 1080;
    designed.Picture_Height = 700;
    designed.Plot_Right = 1059;
    designed.Plot_Bottom = 669;
    Recording_Ui reference;
    TForm6::Affichage_Graphique(designed, reference);
    QVERIFY(Same_Commands(Form1().Image1->Canvas().Recording(), reference.drawing));
    const QSize before = Form1().size();
    Form1().resize(before + QSize(100, 50));
    QCoreApplication::processEvents();
    QVERIFY(!Same_Commands(Form1().Image1->Canvas().Recording(), reference.drawing));
    Form1().resize(before);
    QCoreApplication::processEvents();
    QVERIFY(Same_Commands(Form1().Image1->Canvas().Recording(), reference.drawing));
  }

  // On a scaled screen the picture is drawn at the device pixels: twice
  // (or 1.5 times) as many pixels, not an enlargement of the small picture;
  // lines keep one picture pixel's width, whole device pixels at 200 %.
  void a_scaled_screen_gets_the_plot_at_its_device_pixels() {
    const qreal ratio = Form1().Image1->devicePixelRatioF();
    if (ratio == 1) QSKIP("this screen is not scaled");
    Load();
    const QImage sharp = Form1().Image1->Screen_Image(ratio);
    const QImage small = Form1().Image1->Image();
    QCOMPARE(sharp.size(), (QSizeF(small.size()) * ratio).toSize());
    const QImage enlarged = small.scaled(sharp.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                .convertToFormat(sharp.format());
    QVERIFY(sharp != enlarged);
    if (ratio == 2) {
      // The vertical axis at picture column 59, between two of its ticks.
      const int row = static_cast<int>((state_->Plot_Bottom - 30) * ratio);
      QCOMPARE(QColor(sharp.pixel(118, row)).lightness(), 0);
      QCOMPARE(QColor(sharp.pixel(119, row)).lightness(), 0);
      QCOMPARE(QColor(sharp.pixel(117, row)), QColor(Qt::white));
      QCOMPARE(QColor(sharp.pixel(120, row)), QColor(Qt::white));
    }
    const QPixmap shown = Form1().Image1->grab();
    QCOMPARE(shown.devicePixelRatio(), ratio);
  }

  // The settings window is a tool window of the main window, which window
  // managers keep in front of it; a file dialog leaves it so.
  void the_settings_window_is_a_tool_window_of_the_main_window() {
    QCOMPARE(Form3().windowType(), Qt::Tool);
    QCOMPARE(Form3().parentWidget(), &Form1());
    QVERIFY(Form3().windowHandle());
    QCOMPARE(Form3().windowHandle()->transientParent(), Form1().windowHandle());
    {
      QFileDialog dialog(&Form1(), "Open");
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      dialog.reject();
    }
    QCoreApplication::processEvents();
    QVERIFY(Form3().isVisible());
    QCOMPARE(Form3().windowHandle()->transientParent(), Form1().windowHandle());
  }

  // Ctrl+E, Ctrl+D, Ctrl+Shift+C and Ctrl+G from either window, also with
  // the typing cursor in a field of the settings window; F5, Ctrl+S and
  // Ctrl+O likewise.
  void command_keys_work_from_either_window_data() {
    QTest::addColumn<bool>("from_settings");
    QTest::newRow("main window") << false;
    QTest::newRow("settings window, in a field") << true;
  }
  void command_keys_work_from_either_window() {
    QFETCH(bool, from_settings);
    Load();
    Export_Commands& e = *Form1().Exports;
    e.Set_Save_Dialog([](const std::string&, const std::string&) { return std::optional<std::string>(); });
    QWidget* target = &Form1();
    if (from_settings) {
      auto* field = Form3().findChild<QLineEdit*>("Edit3");
      QVERIFY(field);
      QApplication::setActiveWindow(&Form3());
      QVERIFY(QTest::qWaitForWindowActive(&Form3()));
      field->setFocus();
      target = field;
    } else {
      QApplication::setActiveWindow(&Form1());
      QVERIFY(QTest::qWaitForWindowActive(&Form1()));
    }
    struct Key {
      QAction* action;
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
    } const keys[] = {
        {e.Export_Plot_Action, Qt::Key_E, Qt::ControlModifier},
        {e.Copy_Results_Action, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier},
        {Form1().Run_Key, Qt::Key_F5, Qt::NoModifier},  // the table is empty: a message, no run
        {Form1().Save_Key, Qt::Key_S, Qt::ControlModifier},
        {Form1().Loadexperimentaldata1, Qt::Key_O, Qt::ControlModifier},
        {Form1().Propose_Curves1, Qt::Key_G, Qt::ControlModifier},
    };
    for (const Key& k : keys) {
      QSignalSpy spy(k.action, &QAction::triggered);
      QTest::keyClick(target, k.key, k.modifiers);
      QCOMPARE(spy.count(), 1);
    }
    QVERIFY(QFile::exists(folder_.filePath("ten_to_eighty.KV3")));  // Ctrl+S saved
    QCOMPARE(ui_->open_dialogs, 1);                                  // Ctrl+O asked for a file
    // Ctrl+D (delete under the X11 key bindings) leaves a field alone.
    auto* field = qobject_cast<QLineEdit*>(target);
    if (field) field->setCursorPosition(0);
    const QString text = field ? field->text() : QString();
    QTest::keyClick(target, Qt::Key_D, Qt::ControlModifier);
    QVERIFY(state_->Show_Difference);
    QTest::keyClick(target, Qt::Key_D, Qt::ControlModifier);
    QVERIFY(!state_->Show_Difference);
    if (field) QCOMPARE(field->text(), text);
  }

  // Menus with mnemonics, their shortcuts, a tooltip on every command
  // button that names its shortcut where it has one.
  void menus_have_mnemonics_and_buttons_say_what_they_do() {
    for (QAction* menu : Form1().menuBar()->actions()) {
      QVERIFY2(menu->text().contains('&'), qPrintable(menu->text()));
      for (QAction* a : menu->menu()->actions())
        if (!a->isSeparator()) QVERIFY2(a->text().contains('&'), qPrintable(a->text()));
    }
    QCOMPARE(Form1().Loadexperimentaldata1->shortcut(), QKeySequence("Ctrl+O"));
    QCOMPARE(Form1().Quit1->shortcut(), QKeySequence("Ctrl+Q"));
    QCOMPARE(Form1().Run_Key->shortcut(), QKeySequence("F5"));
    QCOMPARE(Form1().Save_Key->shortcut(), QKeySequence("Ctrl+S"));
    for (QPushButton* b : Form1().Client->findChildren<QPushButton*>())
      QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->objectName()));
    for (QPushButton* b : Form3().findChildren<QPushButton*>())
      QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->objectName()));
    QVERIFY(Form1().Button1->toolTip().contains("F5"));
    QVERIFY(Form1().Button11->toolTip().contains("Ctrl+S"));
    QVERIFY(Form3().Propose_Button()->toolTip().contains("Ctrl+G"));
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Screens_Test)
#include "screens_test.moc"
