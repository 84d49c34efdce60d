#include "app/main_window.h"

#include <QAction>
#include <QKeyEvent>
#include <optional>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QResizeEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "app/auto_size_label.h"
#include "app/export_commands.h"
#include "core/command.h"
#include "core/errors.h"
#include "plot/fonts.h"
#include "core/number_text.h"
#include "app/refresh.h"
#include "app/track_bar_style.h"
#include "app/window_placement.h"
#include "files/fitted_range.h"
#include "files/instrument_file.h"
#include "files/pattern_file.h"
#include "files/results_file.h"
#include "plot/background.h"
#include "plot/difference.h"
#include "plot/graphic.h"
#include "smoothing/data_smoothing.h"
#include "fit/refinement.h"
#include "plot/plot_image.h"
#include "propose/propose.h"
#include "app/settings_dialog.h"
#include "settings/general_options.h"

namespace tessaly {
namespace {

// Question asked before "Save data" replaces an existing file (a line feed,
// then a carriage return, between the two sentences).
constexpr char Overwrite_Question[] = "File Exists.\n\rok to overwrite?";

// The colour of an available control's text; a greyed-out control keeps the
// style's grey, so that it visibly cannot be used.
void Set_Text_Color(QWidget* w, QPalette::ColorRole role, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Active, role, color);
  p.setColor(QPalette::Inactive, role, color);
  w->setPalette(p);
}

QString Path_Text(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// The client area: designed at 1272 x 754, it follows the window when the
// user resizes or maximises it, and lays its controls out again then.
class Client_Area final : public QWidget {
 public:
  Client_Area(QWidget* parent, std::function<void(QSize)> laid_out)
      : QWidget(parent), laid_out_(std::move(laid_out)) {}
  QSize sizeHint() const override { return {TForm1::Client_Width, TForm1::Client_Height}; }
  QSize minimumSizeHint() const override { return {TForm1::Least_Client_Width, TForm1::Least_Client_Height}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    laid_out_(event->size());
  }

 private:
  std::function<void(QSize)> laid_out_;
};

// The command keys of the menus work from the settings window too, where
// a text field would take Ctrl+E (end of line) and Ctrl+D (delete) for
// itself under the X11 key bindings: the field lets these keys pass.
class Command_Keys final : public QObject {
 public:
  Command_Keys(QObject* parent, std::vector<QAction*> actions) : QObject(parent), actions_(std::move(actions)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence typed(key->keyCombination());
    for (QAction* a : actions_) {
      if (a && a->isEnabled() && a->shortcut() == typed) {
        event->ignore();
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<QAction*> actions_;
};

// Tops of the command buttons in the designed client area, and their heights.
struct Button_Place {
  int top, height;
};
constexpr std::array<Button_Place, 9> Designed_Buttons{
    {{48, 50}, {168, 50}, {232, 50}, {296, 50}, {360, 50}, {432, 50}, {536, 50}, {640, 50}, {704, 26}}};

}  // namespace

TForm1::TForm1(App_State& state, Ui& ui, QWidget* parent) : QMainWindow(parent, Qt::Window), state_(state), ui_(ui) {
  setObjectName("Form1");
  setWindowTitle("Tessaly - Beta Version 1.0.0.2 for Win32");
  setFont(Tahoma_Font(11));

  Client = new Client_Area(this, [this](QSize size) { Layout_Client(size); });
  Client->setObjectName("Client");
  setCentralWidget(Client);
  // The status line stands below the client area from the start, so that a
  // first message moves nothing.
  statusBar()->setObjectName("StatusBar");

  Build_Menu();
  // Picture first: the controls created after it stack above it, as the
  // status panel over the middle of the plot must.
  Image1 = new Plot_Picture(Client);
  Image1->setObjectName("Image1");
  Image1->move(120, 0);
  Image1->Canvas().Set_Font(Tahoma_Font(11));
  Exports = new Export_Commands(state_, ui_, *Image1, *menuBar(), *menuBar()->findChild<QMenu*>("File1"), this);
  Build_Buttons();
  Build_Sliders_And_Labels();
  Build_Status_Panel();
  Set_Focus_Order();
  Connect_Preprocessing();

  Build_Shortcuts();
  resize(sizeHint());
  qApp->installEventFilter(this);
}

TForm1::~TForm1() = default;

void TForm1::Build_Menu() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  Loadexperimentaldata1 = file->addAction("&Load experimental data");
  Loadexperimentaldata1->setObjectName("Loadexperimentaldata1");
  Loadexperimentaldata1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  Loadexperimentaldata1->setShortcutContext(Qt::ApplicationShortcut);
  Quit1 = file->addAction("&Quit");
  Quit1->setObjectName("Quit1");
  Quit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  Quit1->setShortcutContext(Qt::ApplicationShortcut);
  connect(Loadexperimentaldata1, &QAction::triggered, this, &TForm1::Loadexperimentaldata1Click);
  connect(Quit1, &QAction::triggered, this, &TForm1::Quit1Click);

  QMenu* curves = menuBar()->addMenu("&Curves");
  curves->setObjectName("Curves1");
  Propose_Curves1 = curves->addAction("&Propose curves");
  Propose_Curves1->setObjectName("Propose_Curves1");
  Propose_Curves1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  Propose_Curves1->setShortcutContext(Qt::ApplicationShortcut);
  connect(Propose_Curves1, &QAction::triggered, this, &TForm1::Propose_Curves);
}

void TForm1::Build_Buttons() {
  auto button = [this](const char* name, const char* caption, int top, int height, int font_pixels, bool visible) {
    auto* b = new QPushButton(caption, Client);
    b->setObjectName(name);
    b->setGeometry(2, top, 100, height);
    b->setFont(Tahoma_Font(font_pixels, true));
    Set_Text_Color(b, QPalette::ButtonText, Qt::red);
    b->setAutoDefault(false);
    b->setVisible(visible);
    return b;
  };
  Button1 = button("Button1", "Run", 48, 50, 19, true);
  Button8 = button("Button8", "Smooth data", 168, 50, 13, false);
  Button5 = button("Button5", "Calculate bkg", 232, 50, 13, false);
  Button6 = button("Button6", "Subtract bkg", 296, 50, 13, false);
  Button7 = button("Button7", "Escape bkg", 360, 50, 13, false);
  Button9 = button("Button9", "Save data", 432, 50, 13, false);
  Button11 = button("Button11", "Save", 536, 50, 19, true);
  Button10 = button("Button10", "Reset zoom", 640, 50, 13, true);
  Button12 = button("Button12", "Define R.o.I.", 704, 26, 13, true);
  Button1->setToolTip("Refine the curves of the table from their starting values (F5)");
  Button8->setToolTip("Smooth the whole pattern with the window of \"Calculation settings\"");
  Button5->setToolTip("Propose a background under the pattern; left click adds an anchor, right click removes one");
  Button6->setToolTip("Subtract the background shown and end its editing");
  Button7->setToolTip("End the background editing without subtracting");
  Button9->setToolTip("Write the pattern as it now stands to a file of your choice");
  Button11->setToolTip("Write the initial-values file and the fit file beside the pattern (Ctrl+S)");
  Button10->setToolTip("Show the whole pattern: the fitted range becomes all of it");
  Button12->setToolTip("Fit the range between the two sliders and zoom onto it");
  connect(Button9, &QPushButton::clicked, this, &TForm1::Save_Processed_Data);
  connect(Button11, &QPushButton::clicked, this, &TForm1::Save_Results);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Start_Calculation);
}

void TForm1::Build_Sliders_And_Labels() {
  auto slider = [this](const char* name, int top) {
    auto* s = new QSlider(Qt::Horizontal, Client);
    s->setObjectName(name);
    s->setGeometry(172, top, 1013, 20);
    s->setRange(0, 1000);
    s->setSingleStep(1);
    s->setPageStep(2);
    s->setTickPosition(QSlider::NoTicks);
    s->setValue(0);
    // A thumb that keeps clear of the caption to the slider's left.
    auto* style = new Track_Bar_Style;
    style->setParent(s);
    s->setStyle(style);
    return s;
  };
  TrackBar1 = slider("TrackBar1", 700);
  TrackBar2 = slider("TrackBar2", 715);

  // Captions are bold black, values red; both take the size of their text.
  auto label = [this](const char* name, const char* text, int left, int top, int width, bool value) {
    auto* l = new Auto_Size_Label(Client);
    l->setObjectName(name);
    l->setGeometry(left, top, width, 13);
    l->setFont(Tahoma_Font(11, !value));
    if (value) Set_Text_Color(l, QPalette::WindowText, Qt::red);
    l->setText(text);
    return l;
  };
  Label10 = label("Label10", "Lower limit", 112, 701, 62, false);
  Label11 = label("Label11", "Upper limit", 112, 717, 62, false);
  Label1 = label("Label1", "Now working on:", 2, 741, 91, false);
  Label2 = label("Label2", "No file selected", 98, 741, 73, true);
  Label7 = label("Label7", "X cursor:", 495, 741, 49, false);
  Label5 = label("Label5", "No file selected", 551, 741, 73, true);
  Label9 = label("Label9", "Y cursor:", 647, 741, 49, false);
  Label8 = label("Label8", "No file selected", 703, 741, 73, true);
  Label4 = label("Label4", "Fit quality:", 1128, 741, 59, false);
  Label3 = label("Label3", "No file selected", 1192, 741, 73, true);
}

void TForm1::Build_Status_Panel() {
  GroupBox1 = new QGroupBox("Calculation status for user", Client);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(300, 248, 550, 81);
  GroupBox1->setFont(Tahoma_Font(13, true));
  // Highlight background, text in the window-frame colour (black).
  QPalette p = GroupBox1->palette();
  p.setColor(QPalette::Window, p.color(QPalette::Highlight));
  p.setColor(QPalette::WindowText, Qt::black);
  GroupBox1->setPalette(p);
  GroupBox1->setAutoFillBackground(true);

  Label6 = new QLabel("Waiting for calculation to start", GroupBox1);
  Label6->setObjectName("Label6");
  Label6->setGeometry(8, 17, 537, 16);
  Label6->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  auto button = [this](const char* name, const char* caption, int left, int width) {
    auto* b = new QPushButton(caption, GroupBox1);
    b->setObjectName(name);
    b->setGeometry(left, 44, width, 25);
    b->setAutoDefault(false);
    return b;
  };
  Button2 = button("Button2", "Yes", 203, 75);
  Button3 = button("Button3", "No", 291, 75);
  Button4 = button("Button4", "ok", 200, 169);
  Button2->setToolTip("Yes: go on as the question proposes");
  Button3->setToolTip("No: stop here");
  Button4->setToolTip("Acknowledge the message");
  Button4->hide();
  GroupBox1->hide();
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);

  // Escape asks a refinement to stop while it computes, whichever window
  // has the focus. While the panel asks a question or shows a result it
  // means nothing: a key meant to dismiss a message must not throw the
  // results away.
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape_->setContext(Qt::ApplicationShortcut);
  escape_->setEnabled(false);
  connect(escape_, &QShortcut::activated, this, [this] {
    if (!Button2->isVisible() && !Button3->isVisible() && !Button4->isVisible()) escape_pressed_ = true;
  });
}

// F5 runs and Ctrl+S saves from either window, as a click on the button
// would (nothing while the button is greyed out or hidden).
void TForm1::Build_Shortcuts() {
  auto key = [this](const char* name, QKeySequence keys, QPushButton* button) {
    auto* a = new QAction(this);
    a->setObjectName(name);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::ApplicationShortcut);
    addAction(a);
    connect(a, &QAction::triggered, this, [button] {
      if (button->isVisible() && button->isEnabled()) button->click();
    });
    return a;
  };
  Run_Key = key("Run_Key", QKeySequence(Qt::Key_F5), Button1);
  Save_Key = key("Save_Key", QKeySequence(Qt::CTRL | Qt::Key_S), Button11);
}

void TForm1::Set_Settings_Window(TForm3* form3) {
  form3_ = form3;
  if (!form3_) return;
  std::vector<QAction*> commands{Loadexperimentaldata1, Quit1, Propose_Curves1, Run_Key, Save_Key};
  for (QAction* a : {Exports->Export_Plot_Action, Exports->Export_Results_Action, Exports->Copy_Results_Action,
                     Exports->Difference_Action})
    commands.push_back(a);
  auto* keys = new Command_Keys(form3_, commands);
  for (QWidget* w : form3_->findChildren<QWidget*>()) w->installEventFilter(keys);
}

// Tab order: Run, the status panel, the two sliders, then the
// pre-processing buttons, "Reset zoom", "Save" and "Define R.o.I.".
void TForm1::Set_Focus_Order() {
  QWidget* const order[] = {Button1, Button2, Button3,  Button4,  TrackBar1, TrackBar2, Button5,
                            Button6, Button7, Button8,  Button9,  Button10,  Button11,  Button12};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  Image1->setFocusPolicy(Qt::NoFocus);
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  FormShow();
}

void TForm1::FormShow() {
  if (form3_) {
    // A tool window of this one: window managers keep it above this window
    // at every moment (after a file dialog too) and minimise it with it.
    if (!form3_->isVisible()) form3_->show();
    form3_->raise();
    // This window is mapped only after this handler; raise the settings
    // window again once it is, or a manager would stack it below.
    QTimer::singleShot(0, form3_, [form3 = form3_] { form3->raise(); });
  }
  Place_Windows();
  // A window manager frames the windows some time after they are mapped:
  // for the first two seconds, the places are taken again whenever a frame
  // has become known or changed (the user has not moved them yet).
  auto* framing = new QTimer(this);
  framing->setInterval(100);
  connect(framing, &QTimer::timeout, this, [this, framing, ticks = 0]() mutable {
    Place_Windows(true);
    if (++ticks >= 20) framing->deleteLater();
  });
  framing->start();
  state_.Size_Curve_Arrays_For_Six();
  if (form3_) Run_Command(ui_, [this] { form3_->Affiche_Tableau_Entree_Valeurs(); });
}

// Window managers keep a tool window above the window it belongs to, but
// some (openbox) stack the main window over it again when a modal dialog
// of the main window closes, or when the main window is clicked: each time
// the main window becomes active, the settings window is raised over it.
bool TForm1::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Move) Raise_Settings_Window();
  return handled;
}

// A click anywhere in this window (which such a manager answers by raising
// it) raises the settings window too.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this)
    Raise_Settings_Window();
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::Raise_Settings_Window() {
  if (form3_ && form3_->isVisible() && !form3_->isMinimized()) form3_->raise();
}

namespace {

// Widths of a window's frame (title bar, borders) around its client area;
// zero until a window manager has framed it.
QMargins Frame_Of(const QWidget* w) {
  const QRect frame = w->frameGeometry(), client = w->geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

QSize Grown(QSize s, const QMargins& m) { return s + QSize(m.left() + m.right(), m.top() + m.bottom()); }

}  // namespace

void TForm1::Place_Windows(bool only_if_framed_anew) {
  const QMargins frame = Frame_Of(this);
  const QMargins settings_frame_now = form3_ ? Frame_Of(form3_) : QMargins();
  if (only_if_framed_anew && frame == placed_frame_ && settings_frame_now == placed_settings_frame_) return;
  placed_frame_ = frame;
  placed_settings_frame_ = settings_frame_now;
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  Placement_Input in;
  in.available = screen->availableGeometry();
  const QSize chrome = sizeHint() - QSize(Client_Width, Client_Height);  // menu bar and status line
  in.main_frame = Grown(sizeHint(), frame);
  in.main_least = Grown(QSize(Least_Client_Width, Least_Client_Height) + chrome, frame);
  const QMargins settings_frame = settings_frame_now != QMargins() ? settings_frame_now : frame;
  in.settings_frame = Grown(TForm3::Fixed_Size, settings_frame);
  in.settings_least = Grown(TForm3::Least_Size, settings_frame);
  in.main_top_band = frame.top() + menuBar()->sizeHint().height();
  in.main_left_band = frame.left() + 120;
  const Window_Places places = tessaly::Place_Windows(in);
  if (isMaximized() || isFullScreen()) return;
  resize(places.main.size() - Grown(QSize(0, 0), frame));
  move(places.main.topLeft());
  if (form3_) {
    form3_->Fit_Size(places.settings.size() - Grown(QSize(0, 0), settings_frame));
    form3_->move(places.settings.topLeft());
  }
}

// Places of the controls in a client area of `size`. At the designed size
// every control stands at its designed place. Wider or taller, the plot
// takes the room (its sliders follow its width, the read-outs its lower
// edge, "Fit quality:" its right edge); the command buttons stay. Shorter,
// the command buttons close up so that "Define R.o.I." stays beside the
// sliders.
void TForm1::Layout_Client(QSize size) {
  const int width = std::max(size.width(), Least_Client_Width);
  const int height = std::max(size.height(), Least_Client_Height);
  const int picture_w = width - (Client_Width - Plot_Picture::Width);
  const int picture_h = height - (Client_Height - Plot_Picture::Height);
  const int dx = width - Client_Width, dy_plot = picture_h - Plot_Picture::Height;

  Image1->setGeometry(120, 0, picture_w, picture_h);
  TrackBar1->setGeometry(172, picture_h, picture_w - (Plot_Picture::Width - 1013), 20);
  TrackBar2->setGeometry(172, picture_h + 15, picture_w - (Plot_Picture::Width - 1013), 20);
  Label10->move(112, picture_h + 1);
  Label11->move(112, picture_h + 17);
  const int row = picture_h + 41;
  // The cursor read-outs close up towards the file name when narrower.
  const int cursor_dx = std::min(0, dx / 2);
  Label1->move(2, row);
  Label2->move(98, row);
  Label7->move(495 + cursor_dx, row);
  Label5->move(551 + cursor_dx, row);
  Label9->move(647 + cursor_dx, row);
  Label8->move(703 + cursor_dx, row);
  Label4->move(1128 + dx, row);
  Label3->move(1192 + dx, row);
  GroupBox1->move(std::max(120, 300 + (picture_w - Plot_Picture::Width) / 2), std::max(0, 248 + dy_plot / 2));

  QPushButton* const buttons[] = {Button1, Button8, Button5, Button6, Button7, Button9, Button11, Button10, Button12};
  const double squeeze = picture_h >= Plot_Picture::Height ? 1.0 : (picture_h + 4.0) / 704.0;
  std::array<int, 9> tops{};
  for (std::size_t i = 0; i < tops.size(); ++i)
    tops[i] = static_cast<int>(std::lround(Designed_Buttons[i].top * squeeze));
  for (std::size_t i = 0; i < tops.size(); ++i) {
    int h = Designed_Buttons[i].height;
    if (i + 1 < tops.size()) h = std::min(h, tops[i + 1] - tops[i] - 2);
    buttons[i]->setGeometry(2, tops[i], 100, h);
  }

  // The plot follows its picture: new scales, drawn again.
  TForm6::Set_Picture_Size(state_, picture_w, picture_h);
  if (state_.Plot_Ready) {
    try {
      TForm6::Affichage_Graphique(state_, ui_);
    } catch (const Error&) {
      // The plot could not be drawn before either (its error was shown
      // then); the picture stays empty until the next command draws it.
    }
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A background edit waiting for clicks must end too, or its loop would
  // keep the process alive after the window has gone; so must a refinement,
  // which ends at its next look at the window events.
  state_.Stop_Request = true;
  QMainWindow::closeEvent(event);
  if (event->isAccepted()) {
    closing_ = true;
    emit Closed();
  }
}

void TForm1::Show_Current_File() { Label2->setText(Path_Text(Shown_File_Name(state_))); }

void TForm1::Loadexperimentaldata1Click() {
  const std::optional<std::string> path = ui_.Open_File_Dialog(Pattern_File_Filter());
  if (path) Load_Experimental_Data(*path);
}

void TForm1::Load_Experimental_Data(const std::string& path) {
  // The reader takes the whole file or nothing: on failure (or a question
  // answered Cancel) the previous pattern, file name and screen stay as
  // they were.
  Asking_Choices choices(ui_);
  std::vector<std::string> warnings;
  if (!Run_Command(ui_, [&] { warnings = Load_Pattern(state_, path, choices); })) return;
  Show_Current_File();
  Take_Anode();
  Run_Command(ui_, [this] {
    const std::string sep = ui_.Decimal_Separator();
    auto text = [&](Real v) { return QString::fromStdString(Fixed_Text(v, 3, 3, sep)); };
    if (form3_) form3_->Show_Pattern_Limits(text(state_.Pattern_Start), text(state_.Pattern_End));
    // A range kept from the previous pattern is put on this one's angles by
    // the extraction: the fields show it after that.
    TForm2::Stocke_Domaine(state_);
    if (form3_) form3_->Show_Range_Limits(text(state_.Range_Start), text(state_.Range_End));
    Refresh_Curves(state_, ui_);
  });
  // The pattern is loaded even when its display failed: the commands that
  // work on it are offered either way.
  ui_.Show_Pattern_Commands();
  // What the file held beyond its declared count, over the loaded pattern.
  for (const std::string& w : warnings) ui_.Message_Box(w);
}

// An instrument file that names the anode of its tube (Cu, Co, Fe, Mo, Cr)
// sets the radiation; any other anode, or none, leaves the choice as it
// was. The status line names the anode and the radiation in force.
void TForm1::Take_Anode() {
  if (state_.Pattern_Anode.empty()) return;
  General_Options::Take_Pattern_Anode(state_);
  if (form3_) form3_->Show_Radiation(General_Options::Radiation_Index(state_));
  ui_.Show_Status(General_Options::Anode_Text(state_));
}

void TForm1::Save_Processed_Data() {
  std::optional<std::string> path;
  for (;;) {
    path = ui_.Save_File_Dialog();
    if (!path) return;
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) break;
    if (ui_.Warning_Ok_Cancel(Overwrite_Question)) break;
  }
  if (!Run_Command(ui_, [&] { TForm2::Sauve_Fichier(state_, *path); })) return;
  state_.File_Name = *path;
  state_.Pattern_Note.clear();
  state_.Pattern_Anode.clear();
  Show_Current_File();
  Button9->hide();
}

// The reliability line of both files is the fit-quality text as shown,
// with the point for separator whatever the locale: files always use the
// point. The initial-values file is written first; if it fails, the fit file
// is not attempted. Each file is replaced whole or left as it was, and a
// failure says which files were written and which were not.
void TForm1::Save_Results() {
  std::string reliability = Label3->text().toStdString();
  const std::string sep = ui_.Decimal_Separator();
  if (sep != "." && std::isfinite(state_.Fit_Quality)) {
    try {
      if (reliability == Fixed_Text(state_.Fit_Quality, 7, 3, sep) + "%")
        reliability = Fixed_Text(state_.Fit_Quality, 7, 3) + "%";
    } catch (const Float_Error&) {
    }
  }
  Run_Command(ui_, [&] {
    Write_Initial_Values_File(state_, reliability);
    const std::string kv = state_.Output_Name;
    try {
      Write_Fit_File(state_, reliability);
    } catch (const Error& e) {
      throw File_Error(std::string(e.what()) + "\n\nThe initial-values file " + kv +
                       " was written; the fit file " + Output_File_Name(state_, ".FIT") + " was not.");
    }
  });
}

void TForm1::Quit1Click() {
  state_.Stop_Request = true;
  close();
}

// ---- Pre-processing: region of interest, zoom, read-out, smoothing, background.

void TForm1::Connect_Preprocessing() {
  connect(Button12, &QPushButton::clicked, this, &TForm1::Modify_Limits_And_Zoom);
  connect(Button10, &QPushButton::clicked, this, &TForm1::Zoom_Reset);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Lance_Smoothing);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Lance_Calcul_Bkg);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Soustraction_Background);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Cancel_Bkg_Calc);
  connect(Image1, &Plot_Picture::Mouse_Moved, this, &TForm1::Position_Curseur);
  connect(Image1, &Plot_Picture::Mouse_Pressed, this, &TForm1::Edition_Bkg);
  connect(Image1, &Plot_Picture::Ctrl_Pressed, this, &TForm1::Ctrl_Click);
}

void TForm1::Show_Range_Limits(int precision, int decimals) {
  if (!form3_) return;
  const std::string sep = ui_.Decimal_Separator();
  form3_->Show_Range_Limits(QString::fromStdString(Fixed_Text(state_.Range_Start, precision, decimals, sep)),
                            QString::fromStdString(Fixed_Text(state_.Range_End, precision, decimals, sep)));
}

void TForm1::Modify_Limits_And_Zoom() {
  Run_Command(ui_, [this] {
    App_State& s = state_;
    // Each slider designates a 2-theta on a 0.1-degree grid from the origin
    // of the axis: r tenths, r = round(position x axis span / 100).
    auto angle = [&s](int position) {
      return s.Origin_X + Integer_Round(position * (s.Axis_X_End - s.Origin_X) / 100) / 10.0L;
    };
    const Real a = angle(TrackBar1->value());
    const Real b = angle(TrackBar2->value());
    // Crossed sliders are put in order, limits beyond the pattern come
    // back to its ends.
    auto clamped = [&s](Real start, Real end) {
      return std::pair{std::max(start, s.Pattern_Start), std::min(end, s.Pattern_End)};
    };
    auto [start, end] = clamped(s.Range_Start, s.Range_End);
    if (a != b) {
      // Two limits beyond the same end of the pattern would cross there:
      // the sliders then designate no part of it, and the range stays, as
      // for two sliders at the same place.
      const auto [low, high] = clamped(std::min(a, b), std::max(a, b));
      if (low <= high) {
        start = low;
        end = high;
      }
    }
    // A range kept from before that lies wholly beyond the pattern: the
    // whole pattern.
    if (start > end) {
      start = s.Pattern_Start;
      end = s.Pattern_End;
    }
    s.Range_Start = start;
    s.Range_End = end;
    // The sliders' 0.1-degree grid seldom meets the pattern's angles: the
    // fields show the limits as the extraction puts them, on the points it
    // cuts out.
    Show_Range_Limits(6, 3);
    TForm2::Stocke_Domaine(s);
    Show_Range_Limits(6, 3);
    Refresh_Curves(s, ui_);
  });
}

void TForm1::Zoom_Reset() {
  Run_Command(ui_, [this] {
    state_.Range_Start = state_.Pattern_Start;
    state_.Range_End = state_.Pattern_End;
    Show_Range_Limits(3, 3);
    Refresh_Sequence(state_, ui_);
  });
}

void TForm1::Position_Curseur(int x, int y) {
  const App_State& s = state_;
  if (!s.Plot_Ready) return;
  if (x < s.Plot_Left || x > s.Plot_Right || y < s.Plot_Top || y > s.Plot_Bottom) return;
  Run_Command(ui_, [&] {
    const std::string sep = ui_.Decimal_Separator();
    const Real two_theta = TForm6::Column_To_Two_Theta(s, x);
    const Real intensity = TForm6::Row_To_Intensity(s, y);
    Label5->setText(QString::fromStdString(Fixed_Text(two_theta, 6, 3, sep)));
    Label8->setText(QString::fromStdString(Fixed_Text(intensity, 8, 1, sep)));
  });
}

void TForm1::Lance_Smoothing() {
  Run_Command(ui_, [this] {
    state_.Range_Start = state_.Pattern_Start;
    state_.Range_End = state_.Pattern_End;
    Show_Range_Limits(3, 3);
    Refresh_Sequence(state_, ui_);
    TForm6::Data_Smoothing(state_);
    Refresh_Sequence(state_, ui_);
  });
}

void TForm1::Lance_Calcul_Bkg() {
  App_State& s = state_;
  if (s.Bkg_Edit_Mode) return;
  if (s.Nb_Points_Pattern < 2) {
    ui_.Message_Box("A background needs a pattern of at least two points.");
    return;
  }
  s.Hide_Calculated = true;
  s.Bkg_Edit_Mode = true;
  s.Left_Click_Pending = s.Right_Click_Pending = false;
  s.Range_Start = s.Pattern_Start;
  s.Range_End = s.Pattern_End;
  Run_Command(ui_, [this] {
    Show_Range_Limits(3, 3);
    TForm6::Calcul_Edition_Bkg(state_, ui_, [this] { Refresh_Sequence(state_, ui_); });
  });
  // Also after an error, so that a later "Calculate bkg" works again.
  s.Bkg_Edit_Mode = false;
}

void TForm1::Edition_Bkg(Qt::MouseButton button, int x, int y) {
  App_State& s = state_;
  if (!s.Bkg_Edit_Mode) return;
  s.Click_X = x;
  s.Click_Y = y;
  if (x < s.Plot_Left || x > s.Plot_Right || y < s.Plot_Top || y > s.Plot_Bottom) return;
  if (button == Qt::LeftButton) s.Left_Click_Pending = true;
  if (button == Qt::RightButton) s.Right_Click_Pending = true;
}

void TForm1::Propose_Curves() {
  if (running_ || state_.Bkg_Edit_Mode || !form3_) return;
  Run_Command(ui_, [this] { form3_->Propose_Curves(); });
}

void TForm1::Ctrl_Click(Qt::MouseButton button, int x, int y) {
  App_State& s = state_;
  if (running_ || s.Bkg_Edit_Mode || !form3_ || !s.Plot_Ready || s.Nb_Points_Range < 1) return;
  if (x < s.Plot_Left || x > s.Plot_Right || y < s.Plot_Top || y > s.Plot_Bottom) return;
  const Real two_theta = TForm6::Column_To_Two_Theta(s, x);
  Run_Command(ui_, [&] {
    if (button == Qt::LeftButton) {
      // Where "Propose curves" would see no peak, none is added: the status
      // line says why.
      std::string refusal;
      const std::optional<Propose::Proposed_Curve> c = Propose::Measure_At(s, two_theta, &refusal);
      if (!c) {
        ui_.Show_Status(refusal);
        return;
      }
      if (!Propose::Add_Curve(s, *c)) {
        ui_.Message_Box("There are six curves already.");
        return;
      }
    } else if (button == Qt::RightButton) {
      if (!Propose::Remove_Nearest(s, two_theta)) return;
    } else {
      return;
    }
    form3_->Show_Changed_Curves();
  });
}

void TForm1::Soustraction_Background() {
  if (!state_.Bkg_Edit_Mode) return;
  state_.Bkg_Subtract = true;
  state_.Stop_Request = true;
}

void TForm1::Cancel_Bkg_Calc() {
  if (state_.Bkg_Edit_Mode) {
    state_.Bkg_Subtract = false;
    state_.Stop_Request = true;
  }
  ui_.Process_Messages();
  for (QPushButton* b : {Button5, Button6, Button7, Button8, Button9}) b->hide();
  Run_Command(ui_, [this] { Refresh_Sequence(state_, ui_); });
}

// ---- Run and the status panel -------------------------------------------------

void TForm1::Start_Calculation() {
  if (running_) return;
  if (!Curve_Table_Complete(state_)) {
    ui_.Message_Box("Please fill initial data table completely");
    return;
  }
  Run_Command(ui_, [this] { Exports->Refinement_Ended(TForm5::Calcul(state_, ui_)); });
}

void TForm1::Button2Click() {
  state_.User_Answer = u'Y';
  Button2->hide();
  Button3->hide();
}

void TForm1::Button3Click() {
  state_.User_Answer = u'N';
  Button2->hide();
  Button3->hide();
}

void TForm1::Button4Click() {
  Button4->hide();
  state_.User_Answer = u'Y';
}

template <class Done>
void TForm1::Wait_Until(Done done) {
  // Each pass handles what is pending and then sleeps until the next window
  // event: no polling, no CPU while the user reads the question.
  while (!done() && !Stop_Requested()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TForm1::Open_Status_Panel(const QString& caption) {
  GroupBox1->setTitle(caption);
  Label6->setText("Program running - Please wait");
  Button2->hide();
  Button3->hide();
  Button4->hide();
  GroupBox1->show();
  GroupBox1->raise();
  QCoreApplication::processEvents();
  progress_clock_.start();
}

// The text changes every iteration; the windows are let repaint and react
// at most every 50 ms. A pass of the events costs about as much as a
// fifth of a 5,000-point iteration (the repaint of the panel and the fit
// quality), and nobody reads twenty texts a second.
void TForm1::Show_Progress(const QString& text) {
  Label6->setText(text);
  constexpr qint64 Event_Interval_Ms = 50;
  if (!progress_clock_.isValid() || progress_clock_.elapsed() >= Event_Interval_Ms) {
    QCoreApplication::processEvents();
    progress_clock_.start();
  }
}

char TForm1::Ask_Yes_No(const QString& question) {
  Label6->setText(question);
  Button2->show();
  Button3->show();
  // Only a click during this wait answers: an earlier "ok" or "Yes" has
  // left 'Y' or 'N', which 'Z' replaces.
  state_.User_Answer = u'Z';
  Wait_Until([this] { return state_.User_Answer == u'Y' || state_.User_Answer == u'N'; });
  if (Stop_Requested()) return 'N';
  return static_cast<char>(state_.User_Answer);
}

void TForm1::Show_Acknowledgement(const QString& message) {
  Label6->setText(message);
  state_.User_Answer = u'N';
  Button4->show();
}

void TForm1::Wait_For_Ok() {
  Wait_Until([this] { return state_.User_Answer == u'Y'; });
  state_.User_Answer = u'N';
}

void TForm1::Close_Status_Panel() { GroupBox1->hide(); }

void TForm1::Set_Refinement_Running(bool running) {
  if (running == running_) return;
  running_ = running;
  if (running) {
    escape_pressed_ = false;
    std::vector<QObject*> controls{Button1, Loadexperimentaldata1, Button5, Button6, Button7, Button8,
                                   Button9, Button10, Button11, Button12};
    if (form3_)
      for (QWidget* w : form3_->Data_Controls()) controls.push_back(w);
    disabled_.clear();
    for (QObject* c : controls) {
      if (auto* w = qobject_cast<QWidget*>(c)) {
        disabled_.emplace_back(c, w->isEnabled());
        w->setEnabled(false);
      } else if (auto* a = qobject_cast<QAction*>(c)) {
        disabled_.emplace_back(c, a->isEnabled());
        a->setEnabled(false);
      }
    }
    escape_->setEnabled(true);
  } else {
    escape_->setEnabled(false);
    for (auto& [c, was_enabled] : disabled_) {
      if (!c) continue;
      if (auto* w = qobject_cast<QWidget*>(c.data())) w->setEnabled(was_enabled);
      if (auto* a = qobject_cast<QAction*>(c.data())) a->setEnabled(was_enabled);
    }
    disabled_.clear();
  }
}

}  // namespace tessaly
