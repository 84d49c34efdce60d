/*
 * Adds File "Export plot..." and "Export results...", Edit "Copy results" and View "Difference
 * curve" to the main window's menus and runs them against the shared App_State. Each command does
 * its work inside Run_Command, and a false result from it ends the command there. A results table
 * uses the last refinement's report only while Same_Results_Input finds the curves, range,
 * wavelengths and background unchanged since Refinement_Ended took its snapshot; otherwise the
 * table gets none. The save dialog and the clock are held as functions, so tests can replace them
 * with scripts.
 */
#include "app/export_commands.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>

#include "core/command.h"
#include "files/safe_write.h"
#include "fit/results_table.h"
#include "plot/difference.h"
#include "plot/figure_export.h"
#include "plot/graphic.h"
#include "plot/plot_image.h"

namespace tessaly {

namespace {

constexpr char Plot_Filters[] = "PNG image (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)";
constexpr char Table_Filters[] = "CSV table (*.csv)";

// Qt's own save dialog; it asks before overwriting. A name typed without
// an extension takes the chosen filter's.
std::optional<std::string> Qt_Save_Dialog(QWidget* parent, const std::string& title, const std::string& filters) {
  QString chosen_filter;
  QString path = QFileDialog::getSaveFileName(parent, QString::fromStdString(title), QString(),
                                              QString::fromStdString(filters), &chosen_filter);
  if (path.isEmpty()) return std::nullopt;
  // The extension is cut from the filter between "*" and ")": with "SVG drawing (*.svg)" chosen, a
  // typed "fig" becomes "fig.svg". A name that already has a suffix keeps it, even if it differs
  // from the filter.
  const int star = chosen_filter.indexOf("*.");
  if (QFileInfo(path).suffix().isEmpty() && star >= 0)
    path += chosen_filter.mid(star + 1, chosen_filter.indexOf(')', star) - star - 1);
  return path.toStdString();
}

// The curves, the range and the data a results table is computed from.
bool Same_Results_Input(const App_State& a, const App_State& b) {
  // Any differing count, range, step or wavelength makes the stored report stale at once, before
  // the curves are compared.
  if (a.Nb_Curves != b.Nb_Curves || a.Obs_Range != b.Obs_Range || a.Range_Start != b.Range_Start ||
      a.Pattern_Step != b.Pattern_Step || a.Lambda_Alpha1 != b.Lambda_Alpha1 || a.Lambda_Ratio != b.Lambda_Ratio)
    return false;
  // Curves are indexed from 1 to Nb_Curves; both states have the same count here, checked above.
  for (Int k = 1; k <= a.Nb_Curves; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (a.Pos_Alpha1[i] != b.Pos_Alpha1[i] || a.Int_Alpha1[i] != b.Int_Alpha1[i] ||
        a.Fwhm_Alpha1[i] != b.Fwhm_Alpha1[i] || a.Shape_Code[i] != b.Shape_Code[i] ||
        a.Curve_Status[i] != b.Curve_Status[i])
      return false;
    // Eta counts only for curves whose shape code is pseudo-Voigt; for other shapes a changed Eta
    // keeps the report current.
    if (Shapes::Pseudo_Voigt(a.Shape_Code[i]) && a.Eta[i] != b.Eta[i]) return false;
  }
  // Background coefficients are compared only when there are background terms.
  return a.Bkg_Terms == b.Bkg_Terms && a.Bkg_Refined == b.Bkg_Refined &&
         (a.Bkg_Terms <= 0 || a.Bkg_Coefficient == b.Bkg_Coefficient);
}

}  // namespace

Export_Commands::Export_Commands(App_State& state, Ui& ui, Plot_Picture& picture, QMenuBar& bar, QMenu& file,
                                 QObject* parent)
    : QObject(parent), s_(state), ui_(ui), picture_(picture) {
  setObjectName("Export_Commands");
  QWidget* window = bar.window();
  // The dialog is parented to the window that holds the menu bar.
  dialog_ = [window](const std::string& title, const std::string& filters) {
    return Qt_Save_Dialog(window, title, filters);
  };
  file.addSeparator();
  Export_Plot_Action = file.addAction("E&xport plot...");
  Export_Plot_Action->setObjectName("Export_Plot");
  Export_Plot_Action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  Export_Results_Action = file.addAction("Export &results...");
  Export_Results_Action->setObjectName("Export_Results");

  QMenu* edit = bar.addMenu("&Edit");
  edit->setObjectName("Edit1");
  Copy_Results_Action = edit->addAction("&Copy results");
  Copy_Results_Action->setObjectName("Copy_Results");
  Copy_Results_Action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));

  QMenu* view = bar.addMenu("&View");
  view->setObjectName("View1");
  Difference_Action = view->addAction("&Difference curve");
  Difference_Action->setObjectName("Difference_Curve");
  Difference_Action->setCheckable(true);
  Difference_Action->setChecked(false);
  Difference_Action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));

  // From either window: the settings window is a window of its own.
  for (QAction* a : {Export_Plot_Action, Export_Results_Action, Copy_Results_Action, Difference_Action})
    a->setShortcutContext(Qt::ApplicationShortcut);

  connect(Export_Plot_Action, &QAction::triggered, this, &Export_Commands::Export_Plot);
  connect(Export_Results_Action, &QAction::triggered, this, &Export_Commands::Export_Results);
  connect(Copy_Results_Action, &QAction::triggered, this, &Export_Commands::Copy_Results);
  connect(Difference_Action, &QAction::toggled, this, &Export_Commands::Show_Difference);
}

void Export_Commands::Refinement_Ended(const Refinement_Report& report) {
  report_ = report;
  // A full copy of the state, the reference that Current_Report compares against later.
  reported_ = s_;
}

const Refinement_Report* Export_Commands::Current_Report() const {
  return report_ && Same_Results_Input(s_, reported_) ? &*report_ : nullptr;
}

void Export_Commands::Export_Plot() {
  if (!s_.Plot_Ready) {
    ui_.Message_Box("There is no plot to export: load a pattern first.");
    return;
  }
  const auto path = dialog_("Export plot", Plot_Filters);
  if (!path) return;
  const auto dot = path->rfind('.');
  // The format is judged by the text from the last dot, e.g. ".pdf" for "plot.pdf". A name with no
  // dot passes an empty suffix.
  const auto format = Figure_Format_Of(dot == std::string::npos ? std::string_view() : std::string_view(*path).substr(dot));
  if (!format) {
    ui_.Error_Box("Cannot write " + *path + ": the name must end in .png, .svg or .pdf");
    return;
  }
  // The print layout of what the plot shows, at the figure's default size.
  Figure::Request request;
  request.difference = s_.Show_Difference;
  std::optional<Figure::Layout> layout;
  // If building the layout fails, Run_Command has dealt with the error and nothing is written.
  if (!Run_Command(ui_, [&] { layout = Figure::Make_Layout(s_, request); })) return;
  // Write_Figure signals failure with a non-empty message instead of throwing.
  const QString failure = Write_Figure(*layout, QString::fromStdString(*path), *format, Default_Figure_Dpi);
  if (!failure.isEmpty()) ui_.Error_Box(failure.toStdString());
}

// When a table is taken: local time with its offset from UTC, to the
// second ("2025-03-14T09:26:53+01:00"), as spreadsheets and pandas read it.
std::string Export_Commands::Now_Text() const {
  if (clock_) return clock_();
  const QDateTime now = QDateTime::currentDateTime();
  return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

void Export_Commands::Export_Results() {
  std::optional<Results_Table> table;
  // The table is built before the dialog opens, so a failure shows before any path is asked for.
  if (!Run_Command(ui_, [&] { table = Make_Results_Table(s_, Current_Report()); })) return;
  // The date is taken together with the table, not when the dialog closes.
  const std::string date = Now_Text();
  const auto path = dialog_("Export results", Table_Filters);
  if (!path) return;
  // The CSV always uses the point as decimal separator and is written through
  // Write_File_Atomically.
  Run_Command(ui_, [&] { Write_File_Atomically(*path, Results_Text(*table, Table_Format::Csv, ".", date)); });
}

void Export_Commands::Copy_Results() {
  Run_Command(ui_, [&] {
    const Results_Table table = Make_Results_Table(s_, Current_Report());
    // The clipboard copy is tab-separated and uses the Ui's decimal separator, unlike the CSV
    // file.
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(Results_Text(table, Table_Format::Tsv, ui_.Decimal_Separator(), Now_Text())));
  });
}

void Export_Commands::Show_Difference(bool shown) {
  // The flag is stored even with no data; the redraw happens only when the range holds points.
  TForm6::Set_Difference_Shown(s_, shown);
  if (s_.Nb_Points_Range > 0) Run_Command(ui_, [this] { TForm6::Affichage_Graphique(s_, ui_); });
}

}  // namespace tessaly
