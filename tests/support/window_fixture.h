#pragma once
// The fixture of the window tests: a temporary folder, a fresh state, the
// program's Ui with every box and dialog answered from a script, and the two
// windows built over them as the program builds them at start. A test class
// derives from Window_Fixture, calls Open_Windows() in its init() and
// Close_Windows() in its cleanup().
#include <QAction>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "plot/fonts.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "core/app_state.h"
#include "files/pattern_file.h"

namespace tessaly::testing {

// The program's Ui with the boxes, file dialogs and lists answered from a
// script and what they were shown kept in order.
class Scripted_Ui : public Qt_Ui {
 public:
  std::vector<std::string> messages, warnings, errors, open_filters;
  std::vector<std::vector<std::string>> item_lists;
  // Answers consumed in order. An empty script cancels a file dialog or a
  // list and answers an OK/Cancel box with `warning_default`.
  std::deque<bool> warning_answers;
  bool warning_default = false;
  std::deque<std::optional<Int>> item_answers;
  std::deque<std::optional<std::string>> open_answers, save_answers;
  int open_dialogs = 0, save_dialogs = 0;
  int waits = 0;  // blocking waits for a window event

  void Message_Box(const std::string& t) override { messages.push_back(t); }
  bool Warning_Ok_Cancel(const std::string& t) override {
    warnings.push_back(t);
    if (warning_answers.empty()) return warning_default;
    const bool a = warning_answers.front();
    warning_answers.pop_front();
    return a;
  }
  void Error_Box(const std::string& t) override { errors.push_back(t); }
  std::optional<std::string> Open_File_Dialog(const std::string& filter = {}) override {
    ++open_dialogs;
    open_filters.push_back(filter);
    return Pop(open_answers);
  }
  std::optional<std::string> Save_File_Dialog() override {
    ++save_dialogs;
    return Pop(save_answers);
  }
  std::optional<Int> Choose_Item(const std::string&, const std::string&, const std::vector<std::string>& items) override {
    item_lists.push_back(items);
    if (item_answers.empty()) return std::nullopt;
    const auto a = item_answers.front();
    item_answers.pop_front();
    return a;
  }
  void Wait_For_Event() override {
    ++waits;
    Qt_Ui::Wait_For_Event();
  }

 private:
  template <class T>
  static std::optional<T> Pop(std::deque<std::optional<T>>& q) {
    if (q.empty()) return std::nullopt;
    auto a = q.front();
    q.pop_front();
    return a;
  }
};

class Window_Fixture : public QObject {
 protected:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<App_State> state_;
  std::unique_ptr<Scripted_Ui> ui_;
  std::unique_ptr<Forms> forms_;
  // What every new session's Ui answers an OK/Cancel box left unscripted.
  bool warning_default_ = false;

  // The program's typeface, registered once per test program (initTestCase).
  static void Load_Fonts() { Load_Tahoma_Fonts(); }

  // A new temporary folder and a new session in the C locale: state, Ui and
  // windows, the main window shown (which shows the settings window).
  void Open_Windows() {
    original_locale_ = QLocale();
    QLocale::setDefault(QLocale::c());
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    Start_Session();
  }

  // A new session of the program over the same folder: fresh state, Ui and
  // windows, as after a restart.
  void Start_Session() {
    forms_.reset();
    state_ = std::make_unique<App_State>();
    ui_ = std::make_unique<Scripted_Ui>();
    ui_->warning_default = warning_default_;
    forms_ = std::make_unique<Forms>(Create_Forms(*state_, *ui_));
    Form1().show();
  }

  // The windows closed, the folder removed, the locale of before.
  void Close_Windows() {
    forms_.reset();
    ui_.reset();
    state_.reset();
    dir_.reset();
    QLocale::setDefault(original_locale_);
  }

  TForm1& Form1() { return *forms_->Form1; }
  TForm3& Form3() { return *forms_->Form3; }
  QString Path(const char* name) const { return dir_->filePath(name); }
  // The text of a line edit of the settings window, or "<no NAME>".
  QString Edit(const char* name) {
    auto* e = Form3().findChild<QLineEdit*>(name);
    return e ? e->text() : QString("<no %1>").arg(name);
  }

  // A command of the main window's menu `menu` chosen with the mouse.
  void Choose(const char* menu, QAction* command) {
    QMenuBar* bar = Form1().menuBar();
    auto* m = Form1().findChild<QMenu*>(menu);
    QVERIFY(m);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(m->menuAction()).center());
    QVERIFY(m->isVisible());
    QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(command).center());
    m->close();
  }

  // The pattern of `pattern` written as a pattern file `name` in the folder;
  // its path.
  std::string Write_Pattern(const App_State& pattern, const char* name) {
    const std::string path = Path(name).toStdString();
    TForm2::Sauve_Fichier(pattern, path);
    return path;
  }

  // "Load experimental data" with the open dialog answering `path`: by the
  // command's handler, or with the mouse through the File menu.
  void Load_File(const std::string& path) {
    ui_->open_answers.push_back(path);
    Form1().Loadexperimentaldata1Click();
  }
  void Load_File_From_Menu(const std::string& path) {
    ui_->open_answers.push_back(path);
    Choose("File1", Form1().Loadexperimentaldata1);
  }

 private:
  QLocale original_locale_;
};

}  // namespace tessaly::testing
