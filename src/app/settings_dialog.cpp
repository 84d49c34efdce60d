#include "app/settings_dialog.h"

#include "plot/fonts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QApplication>
#include <QWheelEvent>
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <limits>

#include "core/command.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "app/refresh.h"
#include "files/fitted_range.h"
#include "fit/background_model.h"
#include "fit/reliability.h"
#include "plot/graphic.h"
#include "propose/propose.h"
#include "settings/initial_values.h"
#include "settings/general_options.h"
#include "app/radio_group.h"

namespace tessaly {
namespace {

const QString No_Data_Text = QString::fromUtf8(Curve_Table::No_Data.data(),
                                               static_cast<qsizetype>(Curve_Table::No_Data.size()));

QFont Tahoma(int pixels, bool bold) {
  Load_Tahoma_Fonts();
  return Tahoma_Font(pixels, bold);
}

QString To_Q(const std::string& s) { return QString::fromStdString(s); }

// A label that takes the size of its text.
QLabel* Place_Label(QWidget* parent, const QString& name, const QString& text, int x, int y, const QFont& font) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFont(font);
  l->move(x, y);
  l->adjustSize();
  return l;
}

// A titled group of radio items in the options' bold font.
Radio_Group* Place_Group(QWidget* parent, const char* name, const QString& title, const QStringList& items,
                         QRect place) {
  auto* g = new Radio_Group(title, items, parent);
  g->setObjectName(name);
  g->setFont(Tahoma(13, true));
  g->setGeometry(place);
  return g;
}

// Shows a text in a field as the program's own: the field counts as
// unchanged by the user until the next keystroke.
void Set_Field(QLineEdit* field, const QString& text) {
  field->setText(text);
  field->setModified(false);
}

// Takes a typed value when the focus leaves a field the user has changed:
// Tab, a click elsewhere in the window, or a switch to another window.
// Passing through a field without typing leaves its value alone, so a value
// shown rounded (a refined position shown as 30.012) is never replaced by
// its rounded text. A context menu does not count as leaving.
class Focus_Out_Commit : public QObject {
 public:
  Focus_Out_Commit(QLineEdit* field, std::function<void()> commit)
      : QObject(field), field_(field), commit_(std::move(commit)) {
    field->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == field_ && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason && field_->isModified()) {
      field_->setModified(false);
      commit_();
    }
    return false;
  }

 private:
  QLineEdit* field_;
  std::function<void()> commit_;
};

}  // namespace

TForm3::TForm3(App_State& state, Ui& ui, QWidget* parent)
    : QWidget(parent, (parent ? Qt::Tool : Qt::Dialog) | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                          Qt::WindowMinimizeButtonHint),
      state_(state),
      ui_(ui) {
  setObjectName("Form3");
  setWindowTitle("Calculation settings");
  setFont(Tahoma(11, false));
  setFixedSize(Fixed_Size);
  Build_Options();
  Build_Curve_Table();
  Build_Background_Choice();
  Affiche_Tableau_Entree_Valeurs();
  v_scroll_ = new QScrollBar(Qt::Vertical, this);
  v_scroll_->setObjectName("Settings_Vertical_Scroll");
  h_scroll_ = new QScrollBar(Qt::Horizontal, this);
  h_scroll_->setObjectName("Settings_Horizontal_Scroll");
  for (QScrollBar* bar : {v_scroll_, h_scroll_}) {
    bar->hide();
    connect(bar, &QScrollBar::valueChanged, this, [this] { Scroll_To({h_scroll_->value(), v_scroll_->value()}); });
  }
  // Tab into a control out of view scrolls it into view.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now != this && isAncestorOf(now)) Show_Control(now);
  });
}

// A field that still has the focus loses it while the window is taken
// apart; what was typed there is not taken then.
TForm3::~TForm3() {
  for (QLineEdit* field : findChildren<QLineEdit*>()) field->setModified(false);
}

QString TForm3::Initial_Values_Filter() {
  return QStringLiteral("Fichiers KVn (*.KV*);;Tous Fichiers (*.*)");
}

void TForm3::closeEvent(QCloseEvent* event) { event->ignore(); }

void TForm3::Button2Click() {
  const std::optional<std::string> path = ui_.Open_File_Dialog(Initial_Values_Filter().toStdString());
  if (path) Load_Initial_Values(*path);
}

void TForm3::Load_Initial_Values(const std::string& path) {
  Asking_Choices choices(ui_);
  TForm2::Load_Warnings warnings;
  if (!Run_Command(ui_, [&] { warnings = Load_Initial_Values_File(state_, path, choices); })) return;
  Run([this] { Show_Loaded_Initial_Values(); });
  // What the load changed beyond the file's own values (the monochromatism,
  // crossed limits) or left out, over the loaded table and plot.
  for (const std::string& w : warnings) ui_.Message_Box(w);
}

// The count is shown without running the count processing: the load has
// done it already. Then the fit quality, and the plot with the calculated
// pattern and the curves.
void TForm3::Show_Loaded_Initial_Values() {
  ui_.Show_File_Name(Shown_File_Name(state_));
  // The load took the anode the pattern file names, when it has its
  // wavelengths; the status line names the anode and the radiation in force.
  if (!state_.Pattern_Anode.empty()) {
    Show_Radiation(General_Options::Radiation_Index(state_));
    ui_.Show_Status(General_Options::Anode_Text(state_));
  }
  // The pattern came with the initial values: its commands are offered as
  // after "Load experimental data", so that its background can be removed.
  ui_.Show_Pattern_Commands();
  const std::string sep = Separator();
  const auto text = [&](Real v) { return To_Q(Fixed_Text(v, 6, 3, sep)); };
  Show_Pattern_Limits(text(state_.Pattern_Start), text(state_.Pattern_End));
  Show_Range_Limits(text(state_.Range_Start), text(state_.Range_End));
  // The file is read in its own layout: the monochromatism shown follows it.
  RadioGroup3_->Set_Item_Index(state_.Alpha1_Only ? 0 : 1);
  RadioGroup1_->Set_Item_Index(state_.Nb_Curves - 1);
  Show_Background_Choice();
  Affiche_Tableau_Entree_Valeurs();
  Refill_Rows();
  TForm5::Reliab_Fact(state_, ui_);
  state_.Hide_Calculated = false;
  TForm6::Affichage_Graphique(state_, ui_);
}

void TForm3::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  constexpr Qt::WindowStates enlarged = Qt::WindowMaximized | Qt::WindowFullScreen;
  if (event->type() == QEvent::WindowStateChange && (windowState() & enlarged))
    setWindowState(windowState() & ~enlarged);
}

void TForm3::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->size() != fitted_) resize(fitted_);
}

void TForm3::Fit_Size(QSize size) {
  fitted_ = size.boundedTo(Fixed_Size).expandedTo(Least_Size.boundedTo(Fixed_Size));
  setFixedSize(fitted_);
  Update_Scroll_Bars();
}

void TForm3::Update_Scroll_Bars() {
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  bool vertical = fitted_.height() < Fixed_Size.height();
  bool horizontal = fitted_.width() < Fixed_Size.width();
  // A bar takes room from the other direction.
  vertical = vertical || (horizontal && fitted_.height() - bar < Fixed_Size.height());
  horizontal = horizontal || (vertical && fitted_.width() - bar < Fixed_Size.width());
  const int view_w = fitted_.width() - (vertical ? bar : 0), view_h = fitted_.height() - (horizontal ? bar : 0);
  v_scroll_->setVisible(vertical);
  h_scroll_->setVisible(horizontal);
  v_scroll_->setGeometry(view_w, 0, bar, view_h);
  h_scroll_->setGeometry(0, view_h, view_w, bar);
  v_scroll_->setRange(0, vertical ? Fixed_Size.height() - view_h : 0);
  h_scroll_->setRange(0, horizontal ? Fixed_Size.width() - view_w : 0);
  v_scroll_->setPageStep(view_h);
  h_scroll_->setPageStep(view_w);
  v_scroll_->setSingleStep(20);
  h_scroll_->setSingleStep(20);
  v_scroll_->raise();
  h_scroll_->raise();
  Scroll_To({h_scroll_->value(), v_scroll_->value()});
}

// Every control moves with the content; the bars stay at the edges.
void TForm3::Scroll_To(QPoint offset) {
  const QPoint delta = scrolled_ - offset;
  if (delta.isNull()) return;
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != v_scroll_ && w != h_scroll_ && w->isWindow() == false) w->move(w->pos() + delta);
  scrolled_ = offset;
}

void TForm3::Show_Control(QWidget* w) {
  if (!v_scroll_->isVisible() && !h_scroll_->isVisible()) return;
  const QRect r(w->mapTo(this, QPoint(0, 0)), w->size());
  const int view_w = h_scroll_->isVisible() ? h_scroll_->width() : width();
  const int view_h = v_scroll_->isVisible() ? v_scroll_->height() : height();
  if (r.top() < 0) v_scroll_->setValue(v_scroll_->value() + r.top() - 4);
  else if (r.bottom() >= view_h) v_scroll_->setValue(v_scroll_->value() + r.bottom() - view_h + 5);
  if (r.left() < 0) h_scroll_->setValue(h_scroll_->value() + r.left() - 4);
  else if (r.right() >= view_w) h_scroll_->setValue(h_scroll_->value() + r.right() - view_w + 5);
}

void TForm3::wheelEvent(QWheelEvent* event) {
  QScrollBar* bar = v_scroll_->isVisible() ? v_scroll_ : h_scroll_->isVisible() ? h_scroll_ : nullptr;
  if (!bar) return QWidget::wheelEvent(event);
  QCoreApplication::sendEvent(bar, event);
}

std::string TForm3::Separator() const { return ui_.Decimal_Separator(); }

template <class F>
void TForm3::Run(F handler) {
  Run_Command(ui_, handler);
}

template <class F>
void TForm3::On_Focus_Out(QLineEdit* field, F handler) {
  new Focus_Out_Commit(field, [this, handler] { Run(handler); });
}

// ---- Layout -------------------------------------------------------------------

void TForm3::Build_Options() {
  const auto label = [this](const char* name, const QString& text, int x, int y, const QFont& font) {
    return Place_Label(this, name, text, x, y, font);
  };
  const auto field = [this](const char* name, int x, int y, int w) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setFont(Tahoma(13, false));
    e->setGeometry(x, y, w, 24);
    return e;
  };
  const auto group = [this](const char* name, const QString& title, const QStringList& items, QRect place) {
    return Place_Group(this, name, title, items, place);
  };
  const QFont label_font = Tahoma(11, true);

  label("Label1", "Angular Range", 112, 8, Tahoma(14, true));
  label("Label4", "Lower limit exper. pattern", 8, 40, label_font);
  Label8_ = label("Label8", "No experimental data", 168, 40, label_font);
  label("Label5", "Lower limit fitted range", 8, 64, label_font);
  Edit1_ = field("Edit1", 168, 64, 65);
  label("Label6", "Upper limit exper. pattern", 8, 88, label_font);
  Label9_ = label("Label9", "No experimental data", 168, 88, label_font);
  label("Label7", "Upper limit fitted range", 8, 112, label_font);
  Edit2_ = field("Edit2", 168, 112, 65);
  Set_Field(Edit1_, No_Data_Text);
  Set_Field(Edit2_, No_Data_Text);

  RadioGroup1_ = group("RadioGroup1", "Number of elementary curves", {"1", "2", "3", "4", "5", "6"},
                       {336, 8, 257, 89});
  QStringList radiations;
  Int radiation = 0;
  for (std::size_t i = 0; i < General_Options::Radiations.size(); ++i) {
    const auto& r = General_Options::Radiations[i];
    radiations << QString::fromUtf8(r.name.data(), static_cast<qsizetype>(r.name.size()));
    if (r.lambda_alpha1 == state_.Lambda_Alpha1) radiation = static_cast<Int>(i);
  }
  RadioGroup2_ = group("RadioGroup2", "Radiation", radiations, {601, 8, 280, 89});
  RadioGroup22_ = group("RadioGroup22", "Output level", {"Maxi", "Mini", "None"}, {337, 104, 256, 65});
  RadioGroup3_ = group("RadioGroup3", "Monochromatism", {"Alpha 1", "Alpha 1+2"}, {601, 104, 249, 65});

  CheckBox1_ = new QCheckBox("Save calculation results", this);
  CheckBox1_->setObjectName("CheckBox1");
  CheckBox1_->setFont(Tahoma(13, true));
  CheckBox1_->setLayoutDirection(Qt::RightToLeft);  // box at the right of the caption
  CheckBox1_->setGeometry(336, 176, 185, 17);

  RadioGroup23_ = group("RadioGroup23", "Simulated pattern", {"Yes", "No"}, {601, 176, 249, 65});
  // The least-squares method, in the free space under the range limits.
  RadioGroup24_ = group("RadioGroup24", "Method", {"Gauss-Newton", "Levenberg-Marquardt"}, {8, 140, 322, 56});
  // The weights of the least squares, in the free space under the
  // smoothing window, clear of the curve table's headings.
  RadioGroup25_ = group("RadioGroup25", "Weighting", {"None", "Counting statistics"}, {336, 226, 259, 54});

  Button2_ = new QPushButton("Load previously saved initial values", this);
  Button2_->setObjectName("Button2");
  Button2_->setFont(Tahoma(13, true));
  Button2_->setGeometry(8, 200, 300, 33);

  label("Label20", QStringLiteral("Smoothing window (\u00B1n points)"), 344, 206, label_font);
  Edit4_ = field("Edit4", 520, 200, 33);
  Edit4_->setAlignment(Qt::AlignRight);

  // Start states: those of the application state.
  RadioGroup1_->Set_Item_Index(state_.Nb_Curves - 1);
  RadioGroup2_->Set_Item_Index(radiation);
  RadioGroup22_->Set_Item_Index(state_.Output_Level - 1);
  RadioGroup3_->Set_Item_Index(state_.Alpha1_Only ? 0 : 1);
  RadioGroup23_->Set_Item_Index(state_.Simulated_Pattern ? 0 : 1);
  RadioGroup24_->Set_Item_Index(state_.Lsq_Method == Method_Levenberg_Marquardt ? 1 : 0);
  RadioGroup25_->Set_Item_Index(state_.Weighting == Weighting_Counts ? 1 : 0);
  CheckBox1_->setChecked(state_.Save_Calc_Results);
  Set_Field(Edit4_, QString::number(state_.Smoothing_Window));

  connect(Button2_, &QPushButton::clicked, this, &TForm3::Button2Click);

  // Below "Load previously saved initial values", in free space.
  Button_Propose_ = new QPushButton("Propose curves", this);
  Button_Propose_->setObjectName("Button_Propose");
  Button_Propose_->setFont(Tahoma(13, true));
  Button_Propose_->setGeometry(8, 240, 150, 33);
  Button_Propose_->setToolTip("Fill the table with curves read from the peaks of the fitted range (Ctrl+G)");
  Button2_->setToolTip("Read an initial-values file (.KV1 to .KV6) with the pattern it names");
  connect(Button_Propose_, &QPushButton::clicked, this, [this] { Run([this] { Propose_Curves(); }); });
  On_Focus_Out(Edit1_, [this] { Edition_Limite_Inf(); });
  On_Focus_Out(Edit2_, [this] { Edition_Limite_Sup(); });
  On_Focus_Out(Edit4_, [this] { Define_Smoothing_Window(); });
  connect(RadioGroup1_, &Radio_Group::Item_Clicked, this, [this] { Run([this] { Definition_Nombre_Courbes(); }); });
  connect(RadioGroup2_, &Radio_Group::Item_Clicked, this, [this] { Run([this] { Definition_Radiation(); }); });
  connect(RadioGroup3_, &Radio_Group::Item_Clicked, this, [this] { Run([this] { Definition_Mono(); }); });
  connect(RadioGroup22_, &Radio_Group::Item_Clicked, this, [this] { Run([this] { Niveau_Sortie(); }); });
  connect(RadioGroup23_, &Radio_Group::Item_Clicked, this, [this] { Run([this] { Definition_Simulation(); }); });
  connect(RadioGroup24_, &Radio_Group::Item_Clicked, this, [this] { Run([this] { Definition_Methode(); }); });
  connect(RadioGroup25_, &Radio_Group::Item_Clicked, this, [this] { Run([this] { Definition_Weighting(); }); });
  connect(CheckBox1_, &QCheckBox::clicked, this, [this] { Run([this] { CheckBox1Click(); }); });
}

void TForm3::Build_Curve_Table() {
  const QFont heading_font = Tahoma(13, true);
  const auto heading = [&](const char* name, const char* text, int x, int y) {
    return Place_Label(this, name, text, x, y, heading_font);
  };
  heading("Label14", "Position", 119, 291);
  heading("Label15", "Intensity", 187, 291);
  heading("Label16", "FWHM", 269, 291);
  heading("Label17", "Shape Alpha1", 341, 283);
  Label18_ = heading("Label18", "Shape Alpha2", 437, 283);
  heading("Label19", "Fixed contribution", 613, 291);

  // Controls of row r are named after the numbering the other parts of the
  // program use: row 1 takes Edit3 and Button1 because Edit4 and Button2
  // belong to the options above.
  static constexpr std::array<int, 7> label_number{0, 2, 3, 10, 11, 12, 13};
  for (Int r = 1; r <= Max_Curves; ++r) {
    Row& row = rows_[r];
    const int dy = 40 * (r - 1);
    const auto name = [](const char* prefix, int n) { return QString(prefix) + QString::number(n); };

    row.label = Place_Label(this, name("Label", label_number[r]), QStringLiteral("Contribution #%1").arg(r), 5,
                            323 + dy, heading_font);

    const auto field = [&](int number, int x) {
      auto* e = new QLineEdit(No_Data_Text, this);
      e->setObjectName(name("Edit", number));
      e->setFont(Tahoma(13, false));
      e->setAlignment(Qt::AlignRight);
      e->setGeometry(x, 320 + dy, 65, 24);
      return e;
    };
    row.position = field(r == 1 ? 3 : r + 3, 112);
    row.intensity = field(r + 9, 184);
    row.fwhm = field(r + 15, 256);

    const auto group = [&](int number, const QStringList& items, int x, int w) {
      auto* g = new Radio_Group(QString(), items, this);
      g->setObjectName(name("RadioGroup", number));
      g->setFont(heading_font);
      g->setGeometry(x, 304 + dy, w, 41);
      g->Set_Item_Index(0);
      return g;
    };
    // The K-alpha1 selector chooses the curve's line shape: G and L on the
    // designed row, the pseudo-Voigt mixture of the two below them. A
    // pseudo-Voigt curve has one profile for both lines, so its K-alpha2
    // selector gives way to the Lorentzian fraction eta.
    row.shape_alpha1 = group(2 * r + 2, {"G", "L", "pV"}, 344, 81);
    row.shape_alpha1->Set_Columns(2);
    row.shape_alpha1->Item(Curve_Table::Shape_PV)->setToolTip(
        QStringLiteral("Pseudo-Voigt lines: \u03B7 L + (1 \u2212 \u03B7) G at the curve's FWHM, one \u03B7 for both lines"));
    row.shape_alpha2 = group(2 * r + 3, {"G", "L"}, 440, 81);
    row.eta_label = Place_Label(this, name("Label", 20 + r), QStringLiteral("\u03B7"), 443, 323 + dy, heading_font);
    row.eta = field(21 + r, 456);
    row.eta->setToolTip(QStringLiteral("Lorentzian fraction \u03B7 of this pseudo-Voigt curve, 0 (Gaussian) to 1 "
                                       "(Lorentzian); refined or kept with the curve's status"));
    row.eta_label->hide();
    row.eta->hide();
    row.status = group(r + 15, {"Variable", "Fixed", "Fixed Pos."}, 534, 273);

    row.remove = new QPushButton("Remove", this);
    row.remove->setObjectName(name("Button", r == 1 ? 1 : r + 1));
    row.remove->setFont(heading_font);
    row.remove->setGeometry(816, 312 + dy, 81, 33);
    row.remove->setToolTip("Remove this curve from the table");

    using Curve_Table::Column;
    On_Focus_Out(row.position, [this, r] { Edition_Valeur(Column::Position, r); });
    On_Focus_Out(row.intensity, [this, r] { Edition_Valeur(Column::Intensity, r); });
    On_Focus_Out(row.fwhm, [this, r] { Edition_Valeur(Column::Fwhm, r); });
    On_Focus_Out(row.eta, [this, r] { Edition_Eta(r); });
    connect(row.shape_alpha1, &Radio_Group::Item_Clicked, this, [this, r] { Run([this, r] { Shape_Alpha1(r); }); });
    connect(row.shape_alpha2, &Radio_Group::Item_Clicked, this, [this, r] { Run([this, r] { Shape_Alpha2(r); }); });
    connect(row.status, &Radio_Group::Item_Clicked, this, [this, r] { Run([this, r] { Statut_Cbe(r); }); });
    connect(row.remove, &QPushButton::clicked, this, [this, r] { Run([this, r] { Remove_Curve(r); }); });
  }
}

// The background series refined with the curves, in the free strip below
// the sixth row of the curve table: its number of Chebyshev terms (0, the
// start, is no series) and whether its coefficients are refined.
void TForm3::Build_Background_Choice() {
  const auto group = [this](const char* name, const QString& title, const QStringList& items, QRect place) {
    return Place_Group(this, name, title, items, place);
  };
  RadioGroup26_ =
      group("RadioGroup26", "Background terms", {"0", "1", "2", "3", "4", "5", "6"}, {8, 550, 330, 46});
  RadioGroup26_->setToolTip(
      "A background refined with the curves: a Chebyshev series of this many terms over the fitted range "
      "(0: none)");
  RadioGroup27_ = group("RadioGroup27", "Background coefficients", {"Variable", "Fixed"}, {344, 550, 250, 46});
  RadioGroup27_->setToolTip("Refine the background's coefficients with the curves, or keep them");
  Show_Background_Choice();
  connect(RadioGroup26_, &Radio_Group::Item_Clicked, this, [this] { Run([this] { Definition_Bkg_Terms(); }); });
  connect(RadioGroup27_, &Radio_Group::Item_Clicked, this, [this] { Run([this] { Definition_Bkg_Status(); }); });
}

// ---- What other parts show here -------------------------------------------------

void TForm3::Show_Pattern_Limits(const QString& start, const QString& end) {
  Label8_->setText(start);
  Label8_->adjustSize();
  Label9_->setText(end);
  Label9_->adjustSize();
}

void TForm3::Show_Range_Limits(const QString& start, const QString& end) {
  Set_Field(Edit1_, start);
  Set_Field(Edit2_, end);
}

void TForm3::Affiche_Tableau_Entree_Valeurs() {
  Label18_->setVisible(!state_.Alpha1_Only);
  for (Int r = 1; r <= Max_Curves; ++r) {
    const Row& row = rows_[r];
    const bool shown = r <= state_.Nb_Curves;
    for (QWidget* w : std::initializer_list<QWidget*>{row.label, row.position, row.intensity, row.fwhm,
                                                      row.shape_alpha1, row.status, row.remove})
      w->setVisible(shown);
    Show_Profile_Column(r);  // the K-alpha2 selector or the eta field
  }
}

void TForm3::Show_Profile_Column(Int r) {
  const Row& row = rows_[r];
  const auto u = static_cast<std::size_t>(r);
  const bool shown = !row.position->isHidden();
  const bool pv = u < state_.Shape_Code.size() && Shapes::Pseudo_Voigt(state_.Shape_Code[u]);
  row.shape_alpha2->setVisible(shown && !state_.Alpha1_Only && !pv);
  row.eta_label->setVisible(shown && pv);
  row.eta->setVisible(shown && pv);
  if (pv) Set_Field(row.eta, To_Q(Curve_Table::Eta_Text(state_, r, Separator())));
}

// ---- General options -------------------------------------------------------------

// A typed limit is brought inside the pattern and the other limit; the
// range is cut again and the plot follows once both limits are given and a
// pattern is loaded (before that there is no range to cut).
void TForm3::Edit_Limit(QLineEdit* field, QLineEdit* other, bool lower) {
  const QString typed = field->text();
  if (typed == No_Data_Text) return;
  const std::optional<Real> v = Curve_Table::Read_Typed_Real(typed.toStdString(), Separator());
  Real& limit = lower ? state_.Range_Start : state_.Range_End;
  if (!v) {
    // The limit keeps its value and the field shows it again.
    Set_Field(field, To_Q(Fixed_Text(limit, 6, 3, Separator())));
    throw Conversion_Error("'" + typed.toStdString() + "' is not a valid floating point value");
  }
  limit = lower ? General_Options::Clamp_Lower_Limit(state_, *v) : General_Options::Clamp_Upper_Limit(state_, *v);
  Set_Field(field, To_Q(Fixed_Text(limit, 6, 3, Separator())));
  if (other->text() == No_Data_Text || state_.Nb_Points_Pattern == 0) return;
  // The extraction puts both limits on the angles of the points it cuts
  // out; a field whose limit moved shows where it stands now.
  const Real start = state_.Range_Start, end = state_.Range_End;
  TForm2::Stocke_Domaine(state_);
  if (state_.Range_Start != start) Set_Field(Edit1_, To_Q(Fixed_Text(state_.Range_Start, 6, 3, Separator())));
  if (state_.Range_End != end) Set_Field(Edit2_, To_Q(Fixed_Text(state_.Range_End, 6, 3, Separator())));
  Refresh_Curves(state_, ui_);
}

void TForm3::Edition_Limite_Inf() { Edit_Limit(Edit1_, Edit2_, true); }

void TForm3::Edition_Limite_Sup() { Edit_Limit(Edit2_, Edit1_, false); }

void TForm3::Define_Smoothing_Window() {
  const QString typed = Edit4_->text();
  const std::optional<long long> n = Curve_Table::Read_Typed_Integer(typed.toStdString());
  if (!n) {
    Set_Field(Edit4_, QString::number(state_.Smoothing_Window));
    throw Conversion_Error("'" + typed.toStdString() + "' is not a valid integer value");
  }
  state_.Smoothing_Window = General_Options::Clamp_Smoothing_Window(*n);
  Set_Field(Edit4_, QString::number(state_.Smoothing_Window));
}

void TForm3::Show_Radiation(Int index) { RadioGroup2_->Set_Item_Index(index); }

void TForm3::Definition_Radiation() { General_Options::Set_Radiation(state_, RadioGroup2_->Item_Index()); }

void TForm3::Definition_Mono() {
  state_.Alpha1_Only = RadioGroup3_->Item_Index() == 0;
  Affiche_Tableau_Entree_Valeurs();
}

// Read by the next "Run"; a run under way keeps the method it started with.
void TForm3::Definition_Methode() {
  state_.Lsq_Method = RadioGroup24_->Item_Index() == 1 ? Method_Levenberg_Marquardt : Method_Gauss_Newton;
}

// Read by every least-squares step, so unavailable while a run goes on
// (one of the data controls).
void TForm3::Definition_Weighting() {
  state_.Weighting = RadioGroup25_->Item_Index() == 1 ? Weighting_Counts : Weighting_None;
}

void TForm3::Niveau_Sortie() { state_.Output_Level = RadioGroup22_->Item_Index() + 1; }

// A simulated pattern carries no noise to smooth away.
void TForm3::Definition_Simulation() {
  state_.Simulated_Pattern = RadioGroup23_->Item_Index() == 0;
  if (state_.Simulated_Pattern) {
    state_.Smoothing_Window = 0;
    Set_Field(Edit4_, QStringLiteral("0"));
  }
}

void TForm3::CheckBox1Click() { state_.Save_Calc_Results = CheckBox1_->isChecked(); }

// ---- Curve table ---------------------------------------------------------------------

void TForm3::Show_Row(Int r, const Curve_Table::Row_View& view) {
  const Row& row = rows_[r];
  Set_Field(row.position, To_Q(view.position));
  Set_Field(row.intensity, To_Q(view.intensity));
  Set_Field(row.fwhm, To_Q(view.fwhm));
  if (view.shapes.alpha1) row.shape_alpha1->Set_Item_Index(*view.shapes.alpha1);
  if (view.shapes.alpha2) row.shape_alpha2->Set_Item_Index(*view.shapes.alpha2);
  row.status->Set_Item_Index(view.status);
  Show_Profile_Column(r);
}

std::vector<QWidget*> TForm3::Data_Controls() const {
  std::vector<QWidget*> controls{Edit1_, Edit2_, RadioGroup1_, RadioGroup2_, RadioGroup3_, RadioGroup25_, Button2_,
                                 Button_Propose_};
  for (Int r = 1; r <= Max_Curves; ++r) {
    const Row& row = rows_[r];
    for (QWidget* w : std::initializer_list<QWidget*>{row.position, row.intensity, row.fwhm, row.shape_alpha1,
                                                      row.shape_alpha2, row.eta, row.status, row.remove})
      controls.push_back(w);
  }
  controls.push_back(RadioGroup26_);
  controls.push_back(RadioGroup27_);
  return controls;
}

void TForm3::Refill_Rows() {
  for (Int r = 1; r <= state_.Nb_Curves; ++r) Show_Row(r, Curve_Table::Numeric_Row(state_, r, Separator()));
}

std::optional<std::string> TForm3::Fill_Table_For_Count(Int count) {
  Curve_Table::Set_Count(state_, count);
  std::optional<std::string> failure;
  for (Int r = 1; r <= count; ++r) {
    Curve_Table::Counted_Row row = Curve_Table::Count_Row(state_, r, Separator());
    Show_Row(r, row.view);
    if (row.error && !failure) failure = row.error;
  }
  Affiche_Tableau_Entree_Valeurs();
  return failure;
}

// Without a loaded pattern there is no fitted range: the fit quality and the
// plot have nothing to show, and the table alone is the result.
void TForm3::Finish_Count(const std::optional<std::string>& failure) {
  if (failure) throw Float_Error(*failure);
  if (state_.Nb_Points_Range > 0) Refresh_Curves(state_, ui_);
  ui_.Process_Messages();
}

void TForm3::Definition_Nombre_Courbes() {
  Finish_Count(Fill_Table_For_Count(RadioGroup1_->Item_Index() + 1));
}

void TForm3::Select_Curve_Count(Int n) {
  if (RadioGroup1_->Item_Index() == n - 1) return;
  RadioGroup1_->Set_Item_Index(n - 1);
  Definition_Nombre_Courbes();
}

void TForm3::Edition_Valeur(Curve_Table::Column column, Int r) {
  const Row& row = rows_[r];
  QLineEdit* field = column == Curve_Table::Column::Position    ? row.position
                     : column == Curve_Table::Column::Intensity ? row.intensity
                                                                : row.fwhm;
  const Curve_Table::Edit_Outcome out =
      Curve_Table::Edit_Value(state_, column, r, field->text().toStdString(), Separator());
  Set_Field(field, To_Q(out.text));
  if (out.refresh) Refresh_Curves(state_, ui_);
}

void TForm3::Shape_Choice(Int r, bool alpha1_selector) {
  const Row& row = rows_[r];
  const bool complete = Curve_Table::Choose_Shape(state_, r, alpha1_selector, row.shape_alpha1->Item_Index(),
                                                  row.shape_alpha2->Item_Index());
  Show_Profile_Column(r);
  if (complete && state_.Nb_Points_Range > 0) Refresh_Curves(state_, ui_);
}

void TForm3::Shape_Alpha1(Int r) { Shape_Choice(r, true); }

// A typed Lorentzian fraction: a number from 0 to 1 is taken; anything else
// is refused with a message, the field showing the fraction kept. The fit
// quality and the plot follow as after a value edit.
void TForm3::Edition_Eta(Int r) {
  QLineEdit* field = rows_[r].eta;
  const QString typed = field->text();
  const bool taken = Curve_Table::Edit_Eta(state_, r, typed.toStdString(), Separator());
  Set_Field(field, To_Q(Curve_Table::Eta_Text(state_, r, Separator())));
  if (!taken)
    throw Conversion_Error("'" + typed.toStdString() +
                           "' is not a Lorentzian fraction: eta is a number from 0 (Gaussian) to 1 (Lorentzian)");
  if (!state_.Plot_Ready) return;
  state_.Hide_Calculated = false;
  if (state_.Pos_Alpha1[r] != 0 && state_.Int_Alpha1[r] != 0 && state_.Fwhm_Alpha1[r] != 0)
    Refresh_Curves(state_, ui_);
}

void TForm3::Show_Background_Choice() {
  RadioGroup26_->Set_Item_Index(std::clamp<Int>(state_.Bkg_Terms, 0, Max_Bkg_Terms));
  RadioGroup27_->Set_Item_Index(state_.Bkg_Refined ? 0 : 1);
}

// A series of the chosen terms starts from the "Calculate bkg" anchors or
// the lower hull of the fitted range, and the plot shows it with the
// calculated pattern. Before a pattern is loaded there is no range to start
// from: the series starts at 0 on no range, so that the first computation on
// a range fits it to the data below the curves.
void TForm3::Definition_Bkg_Terms() {
  const Int terms = RadioGroup26_->Item_Index();
  if (state_.Nb_Points_Range < 1) {
    state_.Bkg_Terms = terms;
    state_.Bkg_Coefficient.assign(static_cast<std::size_t>(terms), 0);
    state_.Bkg_Range_Start = state_.Bkg_Range_End = std::numeric_limits<Real>::quiet_NaN();
    return;
  }
  Start_Background(state_, terms);
  if (!state_.Plot_Ready) return;
  state_.Hide_Calculated = false;
  Refresh_Curves(state_, ui_);
}

void TForm3::Definition_Bkg_Status() { state_.Bkg_Refined = RadioGroup27_->Item_Index() == 0; }

void TForm3::Shape_Alpha2(Int r) { Shape_Choice(r, false); }

// The sum of the curves does not depend on their order: the fit quality and
// the plot stay as they are.
void TForm3::Statut_Cbe(Int r) {
  Curve_Table::Change_Status(state_, r, rows_[r].status->Item_Index());
  Refill_Rows();
  ui_.Process_Messages();
  Curve_Table::Cut_Curve_Arrays(state_, true);
}

void TForm3::Remove_Curve(Int r) {
  if (!Curve_Table::Remove_Row(state_, r)) return;
  RadioGroup1_->Set_Item_Index(state_.Nb_Curves - 1);
  const std::optional<std::string> failure = Fill_Table_For_Count(state_.Nb_Curves);
  Curve_Table::Cut_Curve_Arrays(state_, !state_.Alpha1_Only);
  Affiche_Tableau_Entree_Valeurs();
  Refill_Rows();
  Curve_Table::Count_Statuses(state_);
  Finish_Count(failure);
}

void TForm3::Propose_Curves() {
  if (state_.Nb_Points_Range < 1) {
    ui_.Message_Box("Load a pattern first: the curves are read from its fitted range.");
    return;
  }
  const Int asked = RadioGroup1_->Item_Index() + 1;
  const Propose::Proposal p = Propose::Propose_Curves(state_, asked);
  if (p.curves.empty()) {
    ui_.Message_Box(p.message);
    return;
  }
  Propose::Fill_Table(state_, p.curves);
  Show_Changed_Curves();
}

void TForm3::Show_Changed_Curves() {
  state_.Hide_Calculated = false;
  RadioGroup1_->Set_Item_Index(state_.Nb_Curves - 1);
  Finish_Count(Fill_Table_For_Count(state_.Nb_Curves));
}

}  // namespace tessaly
