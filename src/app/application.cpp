#include "app/application.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QStatusBar>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QGroupBox>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/auto_size_label.h"
#include "plot/fonts.h"
#include "app/main_window.h"
#include "plot/plot_image.h"
#include "app/settings_dialog.h"

namespace tessaly {
namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

std::optional<std::string> Chosen_Path(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return QFile::encodeName(path).toStdString();
}

}  // namespace

TForm1& Qt_Ui::Main_Window() const {
  Q_ASSERT(main_);
  return *main_;
}

std::string Qt_Ui::Decimal_Separator() const { return QLocale().decimalPoint().toStdString(); }

void Qt_Ui::Show_Fit_Quality(const std::string& text) { Main_Window().Label3->setText(Text(text)); }

// Paths are bytes as the file system holds them, shown decoded as Qt decodes
// file names.
void Qt_Ui::Show_File_Name(const std::string& path) {
  Main_Window().Label2->setText(QFile::decodeName(QByteArray::fromStdString(path)));
}

Canvas& Qt_Ui::Plot_Canvas() { return Main_Window().Image1->Canvas(); }

void Qt_Ui::Set_Track_Bars(Int lower, Int upper) {
  Main_Window().TrackBar1->setValue(lower);
  Main_Window().TrackBar2->setValue(upper);
}

void Qt_Ui::Bring_Plot_To_Front() {
  TForm1& w = Main_Window();
  w.Image1->show();
  w.Image1->raise();
  // The status panel of the refinements stands over the middle of the plot
  // and is shown only while one runs: it stays readable above the picture.
  w.GroupBox1->raise();
}

void Qt_Ui::Show_Pattern_Commands() {
  TForm1& w = Main_Window();
  for (QPushButton* b : {w.Button5, w.Button6, w.Button7, w.Button8, w.Button9}) b->show();
}

void Qt_Ui::Hide_Background_Buttons() {
  TForm1& w = Main_Window();
  for (QPushButton* b : {w.Button5, w.Button6, w.Button7, w.Button8}) b->hide();
}

void Qt_Ui::Message_Box(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, Application_Title, Text(text), QMessageBox::Ok, main_);
  box.exec();
}

bool Qt_Ui::Warning_Ok_Cancel(const std::string& text) {
  QMessageBox box(QMessageBox::Warning, "Warning", Text(text), QMessageBox::Ok | QMessageBox::Cancel, main_);
  return box.exec() == QMessageBox::Ok;
}

void Qt_Ui::Error_Box(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, Application_Title, Text(text), QMessageBox::Ok, main_);
  box.exec();
}

// No default extension: the name is taken as typed. Without a filter every
// file is listed. The program asks its own question before overwriting.
std::optional<std::string> Qt_Ui::Open_File_Dialog(const std::string& filter) {
  return Chosen_Path(QFileDialog::getOpenFileName(main_, "Open", QString(), Text(filter)));
}

std::optional<std::string> Qt_Ui::Save_File_Dialog() {
  return Chosen_Path(QFileDialog::getSaveFileName(main_, "Save As", QString(), QString(), nullptr,
                                                  QFileDialog::DontConfirmOverwrite));
}

std::optional<Int> Qt_Ui::Choose_Item(const std::string& title, const std::string& label,
                                       const std::vector<std::string>& items) {
  QStringList list;
  for (const std::string& i : items) list << Text(i);
  bool ok = false;
  const QString chosen = QInputDialog::getItem(main_, Text(title), Text(label), list, 0, false, &ok);
  if (!ok) return std::nullopt;
  const qsizetype index = list.indexOf(chosen);
  if (index < 0) return std::nullopt;
  return static_cast<Int>(index);
}

// The status line stands below the client area.
void Qt_Ui::Show_Status(const std::string& text) { Main_Window().statusBar()->showMessage(Text(text)); }

void Qt_Ui::Process_Messages() { QCoreApplication::processEvents(); }

void Qt_Ui::Wait_For_Event() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void Qt_Ui::Open_Status_Panel(const std::string& caption) { Main_Window().Open_Status_Panel(Text(caption)); }

void Qt_Ui::Show_Progress(const std::string& text) { Main_Window().Show_Progress(Text(text)); }

char Qt_Ui::Ask_Yes_No(const std::string& question) { return Main_Window().Ask_Yes_No(Text(question)); }

void Qt_Ui::Show_Acknowledgement(const std::string& message) { Main_Window().Show_Acknowledgement(Text(message)); }

void Qt_Ui::Wait_For_Ok() { Main_Window().Wait_For_Ok(); }

void Qt_Ui::Close_Status_Panel() { Main_Window().Close_Status_Panel(); }

void Qt_Ui::Show_Curve_Table() {
  if (TForm3* form3 = Main_Window().Settings_Window()) form3->Refill_Rows();
}

void Qt_Ui::Set_Refinement_Running(bool running) { Main_Window().Set_Refinement_Running(running); }

bool Qt_Ui::Stop_Requested() const { return Main_Window().Stop_Requested(); }

Forms::Forms() = default;
Forms::Forms(Forms&&) noexcept = default;
Forms::~Forms() = default;

Forms Create_Forms(App_State& state, Qt_Ui& ui) {
  Forms f;
  f.Form1 = std::make_unique<TForm1>(state, ui);
  ui.Attach(f.Form1.get());
  // A tool window of the main window; destroyed first (the members go in
  // reverse order), so the main window never deletes it itself.
  f.Form3 = std::make_unique<TForm3>(state, ui, f.Form1.get());
  f.Form1->Set_Settings_Window(f.Form3.get());
  // The settings window refuses to close; the end of the main window ends
  // the event loop directly rather than through a quit request that would
  // ask every window to close first.
  f.Form3->setAttribute(Qt::WA_QuitOnClose, false);
  TForm3* form3 = f.Form3.get();
  QObject::connect(f.Form1.get(), &TForm1::Closed, form3, [form3] {
    form3->hide();
    QCoreApplication::exit(0);
  });
  return f;
}

Start_Arguments Read_Start_Arguments(int argc, char** argv) {
  Start_Arguments a;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && arg == "--version") {
      a.version = true;
    } else if (!options_ended && (arg == "--help" || arg == "-h")) {
      a.help = true;
    } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (a.error.empty()) a.error = "unknown option " + std::string(arg);
    } else if (a.file) {
      if (a.error.empty()) a.error = "one file at most: " + *a.file + " and " + std::string(arg) + " given";
    } else {
      a.file = std::string(arg);
    }
  }
  return a;
}

std::string Usage_Text() {
  return R"(Usage: tessaly [FILE]
       tessaly --version
       tessaly --help

Opens the Tessaly windows: the main window and "Calculation settings".

FILE, when given, is loaded at start. An initial-values file (a name ending
in .KV1 to .KV6) is loaded as "Load previously saved initial values" loads
it, with the pattern it names; any other file is loaded as a pattern, as
File > "Load experimental data" does.

Options:
  --version  print the version and exit
  --help     print this text and exit
Qt's own options (-platform, -style, ...) are taken as well.

Example: the worked example, its initial values with their pattern
  tessaly examples/start.KV4
)";
}

bool Is_Initial_Values_Name(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.size() < 4) return false;
  const std::string_view end = std::string_view(name).substr(name.size() - 4);
  return end[0] == '.' && (end[1] == 'K' || end[1] == 'k') && (end[2] == 'V' || end[2] == 'v') &&
         end[3] >= '1' && end[3] <= '6';
}

// The file dialogs give whole paths; so does a file argument, made whole
// against the folder the program was started in, so that "Now working on:"
// and the files written beside the pattern read the same either way.
void Open_File_Argument(Forms& forms, const std::string& path) {
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(path, ec);
  const std::string p = ec ? path : whole.lexically_normal().string();
  if (Is_Initial_Values_Name(p))
    forms.Form3->Load_Initial_Values(p);
  else
    forms.Form1->Load_Experimental_Data(p);
}

int Run_Program(int argc, char** argv) {
  App_State& state = State();  // start-up values, before any window exists
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  const Start_Arguments arguments = Read_Start_Arguments(argc, argv);
  if (!arguments.error.empty()) {
    std::fprintf(stderr, "tessaly: %s\nTry 'tessaly --help'.\n", arguments.error.c_str());
    return 2;
  }
  Load_Tahoma_Fonts();
  QApplication::setFont(Tahoma_Font(11));
  Qt_Ui ui;
  Forms forms = Create_Forms(state, ui);
  forms.Form1->show();
  // Once the windows stand, so that an error box has them behind it.
  if (arguments.file)
    QTimer::singleShot(0, forms.Form1.get(), [&forms, file = *arguments.file] { Open_File_Argument(forms, file); });
  return QApplication::exec();
}

}  // namespace tessaly
