// Figures and tables out of the main window, driven as a user drives it:
// the plot exported as PNG, SVG and PDF (the PNG at screen size against the
// screen's own pixels, the SVG's paths, the PDF rendered by pdftoppm), the
// difference strip from the View menu, the results table on the clipboard
// and in a CSV file.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/export_commands.h"
#include "app/main_window.h"
#include "app/refresh.h"
#include "app/settings_dialog.h"
#include "files/pattern_file.h"
#include "fit/refinement_patterns.h"
#include "fit/results_table.h"
#include "plot/difference.h"
#include "plot/figure_export.h"
#include "plot/plot_image.h"
#include "support/window_fixture.h"

namespace tessaly {
namespace {

// The ink of a figure: the darkness of its non-white pixels summed, so a
// line smoothed over two pixels by one rasteriser weighs what the same
// line drawn sharper by another does.
double Ink(const QImage& image) {
  double n = 0;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) n += (3 * 255 - qRed(row[x]) - qGreen(row[x]) - qBlue(row[x])) / 765.0;
  }
  return n;
}

// The <path> elements of an SVG by their stroke colour, which Qt's
// generator writes on the enclosing <g>.
std::map<QString, int> Paths_By_Stroke(const QByteArray& svg, bool* well_formed) {
  std::map<QString, int> paths;
  QXmlStreamReader xml(svg);
  std::vector<QString> strokes{QString()};
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const QString s = xml.attributes().value("stroke").toString();
      strokes.push_back(s.isEmpty() ? strokes.back() : s);
      if (xml.name() == QLatin1String("path") && xml.attributes().value("fill") != QLatin1String("none") &&
          strokes.back() == "none")
        continue;
      if (xml.name() == QLatin1String("path")) ++paths[strokes.back()];
    } else if (xml.isEndElement()) {
      strokes.pop_back();
    }
  }
  *well_formed = !xml.hasError();
  return paths;
}

}  // namespace

class Export_Test : public testing::Window_Fixture {
  Q_OBJECT

 private:
  std::deque<std::optional<std::string>> save_answers_;
  std::vector<std::string> dialog_filters_;

  Export_Commands& Exports() { return *Form1().Exports; }

  // Two doublets over 28..36 degrees, loaded through the menu, their curves
  // typed a little off.
  void Load_Two_Curves() {
    const App_State pattern = testing::Synthetic_Pattern(
        28, 0.02L, 401, {{4, 30.0L, 1000, 0.3L}, {1, 33.0L, 600, 0.25L}}, 0.02L, 40);
    Load_File_From_Menu(Write_Pattern(pattern, "quartz.dat"));
    state_->Pattern_Intensity = pattern.Pattern_Intensity;
    Refresh_Sequence(*state_, *ui_);
    Form3().Select_Curve_Count(2);
    testing::Type_Curve(*state_, 1, 4, 30.05L, 900, 0.28L);
    testing::Type_Curve(*state_, 2, 1, 33.02L, 560, 0.27L);
    state_->Output_Level = Output_None;
    state_->Hide_Calculated = false;
    Form3().Refill_Rows();
    Refresh_Curves(*state_, *ui_);
  }

  // "Run", with "ok" clicked when the refinement asks.
  void Run_To_The_End() {
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
      if (Form1().Button4->isVisible()) QTest::mouseClick(Form1().Button4, Qt::LeftButton);
    });
    poll.start();
    QTest::mouseClick(Form1().Button1, Qt::LeftButton);
    poll.stop();
  }

  // A shortcut typed in the main window, which the user brings to the front.
  void Shortcut(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    // The offscreen platform leaves a closed menu as the active window.
    QApplication::setActiveWindow(&Form1());
    QVERIFY(QTest::qWaitForWindowActive(&Form1()));
    QTest::keyClick(&Form1(), key, modifiers);
  }

  QImage Screen_Picture() { return Form1().Image1->Image().convertToFormat(QImage::Format_RGB32); }

 private slots:
  void initTestCase() { Load_Fonts(); }

  void init() {
    warning_default_ = true;
    Open_Windows();
    // The shortcuts act in the main window, as when the user works there.
    Form1().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Form1()));
    Exports().Set_Save_Dialog([this](const std::string&, const std::string& filters) {
      dialog_filters_.push_back(filters);
      if (save_answers_.empty()) return std::optional<std::string>();
      auto a = save_answers_.front();
      save_answers_.pop_front();
      return a;
    });
  }

  void cleanup() {
    Close_Windows();
    save_answers_.clear();
    dialog_filters_.clear();
  }

  void menus_hold_the_new_commands_and_keep_the_designed_ones() {
    auto* file = Form1().findChild<QMenu*>("File1");
    QVERIFY(file);
    QCOMPARE(file->actions().at(0), Form1().Loadexperimentaldata1);
    QCOMPARE(file->actions().at(1), Form1().Quit1);
    QCOMPARE(Exports().Export_Plot_Action->shortcut(), QKeySequence("Ctrl+E"));
    QCOMPARE(Exports().Copy_Results_Action->shortcut(), QKeySequence("Ctrl+Shift+C"));
    QCOMPARE(Exports().Difference_Action->shortcut(), QKeySequence("Ctrl+D"));
    QCOMPARE(Exports().Copy_Results_Action->text(), QString("Copy results"));
    QCOMPARE(Exports().Export_Results_Action->text(), QString("Export results..."));
    QVERIFY(!Exports().Difference_Action->isChecked());
    QVERIFY(!state_->Show_Difference);
    // Nothing drawn yet: nothing to export, said in a box; no dialog.
    Exports().Export_Plot();
    QCOMPARE(ui_->messages.size(), std::size_t{1});
    QVERIFY(dialog_filters_.empty());
  }

  // The PNG at the screen's own size holds the screen's picture pixel for
  // pixel (the titles stand in bands beside it); at 300 dpi it is 6.5
  // inches wide.
  void png_at_screen_size_is_the_screen_picture() {
    Load_Two_Curves();
    for (bool difference : {false, true}) {
      if (difference) Shortcut(Qt::Key_D, Qt::ControlModifier);
      QCOMPARE(state_->Show_Difference, difference);
      Figure_Options o;
      o.dpi = 0;
      o.font = Tahoma_Font(11);
      QVERIFY(Write_Figure(Form1().Image1->Canvas().Recording(), Path("screen.png"), o).isEmpty());
      QImage png(Path("screen.png"));
      QCOMPARE(png.size(), QSize(1080 + Title_Band_Left, 700 + Title_Band_Below));
      const QImage picture = png.copy(Title_Band_Left, 0, 1080, 700).convertToFormat(QImage::Format_RGB32);
      QVERIFY(picture == Screen_Picture());
    }
    save_answers_.push_back(Path("plot.png").toStdString());
    Shortcut(Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(dialog_filters_.back(), std::string("PNG image (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)"));
    const QImage print(Path("plot.png"));
    QCOMPARE(print.width(), 1950);
    QCOMPARE(print.height(), static_cast<int>(std::lround(1950.0 * 730 / 1104)));
    QCOMPARE(print.dotsPerMeterX(), static_cast<int>(std::lround(300 / 0.0254)));
    QVERIFY(ui_->errors.empty());
  }

  // One path per drawn curve: the calculated pattern (red), each curve
  // (blue), the difference (green); texts stay texts.
  void svg_holds_one_path_per_curve() {
    Load_Two_Curves();
    Exports().Show_Difference(true);
    save_answers_.push_back(Path("plot.svg").toStdString());
    Choose("File1", Exports().Export_Plot_Action);
    QFile f(Path("plot.svg"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray svg = f.readAll();
    bool well_formed = false;
    const auto paths = Paths_By_Stroke(svg, &well_formed);
    QVERIFY(well_formed);
    QCOMPARE(paths.count("#ff0000") ? paths.at("#ff0000") : 0, 1);
    QCOMPARE(paths.count("#0000ff") ? paths.at("#0000ff") : 0, 2);
    QCOMPARE(paths.count("#008000") ? paths.at("#008000") : 0, 1);
    QVERIFY(svg.contains(">Intensity (counts)<"));
    QVERIFY(svg.contains(">Obs - Calc<"));
  }

  // pdftoppm renders the PDF; its ink matches the PNG's at the same
  // resolution within 5 % (antialiasing, font hinting and poppler's
  // one-pixel least line width differ between the two rasterisers, the
  // drawing does not; at 300 dpi a line is 1.8 pixels wide, so the least
  // width does not come into play).
  void pdf_renders_like_the_png() {
    Load_Two_Curves();
    Figure_Options o;
    o.font = Tahoma_Font(11);
    o.dpi = 300;
    QVERIFY(Write_Figure(Form1().Image1->Canvas().Recording(), Path("plot300.png"), o).isEmpty());
    if (qEnvironmentVariableIsSet("TESSALY_KEEP_FIGURES")) QFile::copy(Path("plot300.png"), "/tmp/x/plot300.png");
    save_answers_.push_back(Path("plot.pdf").toStdString());
    Exports().Export_Plot();
    QVERIFY(ui_->errors.empty());
    QProcess render;
    render.start("pdftoppm", {"-r", "300", "-png", "-singlefile", Path("plot.pdf"), Path("rendered")});
    QVERIFY2(render.waitForFinished(20000) && render.exitCode() == 0, render.readAllStandardError().constData());
    const QImage pdf(Path("rendered.png"));
    if (qEnvironmentVariableIsSet("TESSALY_KEEP_FIGURES")) QFile::copy(Path("rendered.png"), "/tmp/x/rendered.png");
    const QImage png(Path("plot300.png"));
    QVERIFY(!pdf.isNull());
    QVERIFY(std::abs(pdf.width() - png.width()) <= 1 && std::abs(pdf.height() - png.height()) <= 1);
    const double a = Ink(pdf), b = Ink(png);
    QVERIFY(b > 5000);
    QVERIFY2(std::abs(a - b) / b < 0.05, qPrintable(QString("pdf %1 png %2").arg(a).arg(b)));
  }

  // The picture keeps the commands of its last full redraw and of what was
  // drawn on top; anchors drawn again and again over themselves (the
  // background editing after every window event) do not make it grow, and
  // the replay gives the same pixels.
  void the_recording_replays_the_picture_and_stays_bounded() {
    Plot_Image image(1080, 700);
    image.Set_Font(Tahoma_Font(11));
    image.Set_Brush_Color(Red);
    image.Fill_Rect(0, 0, 1080, 700);  // hidden below
    image.Set_Brush_Color(White);
    image.Fill_Rect(0, 0, 1080, 700);
    image.Set_Pen_Color(Black);
    image.Move_To(10, 10);
    image.Line_To(500, 300);
    image.Text_Out(40, 40, "Intensity", true);
    std::size_t after_first = 0;
    for (int pass = 0; pass < 5000; ++pass) {
      image.Set_Pen_Color(Red);
      image.Set_Brush_Color(Red);
      for (int a = 0; a < 10; ++a) image.Rectangle(100 + 20 * a, 100, 106 + 20 * a, 106);
      image.Set_Brush_Color(White);
      if (pass == 0) after_first = image.Recording().Commands().size();
    }
    QVERIFY(image.Recording().Commands().size() < after_first + 20000);
    QCOMPARE(image.Recording().Commands().front().kind, Drawing_Command::Kind::Pen);
    Plot_Image replay(1080, 700);
    replay.Set_Font(Tahoma_Font(11));
    image.Recording().Replay(replay);
    QVERIFY(replay.Image() == image.Image());
  }

  // A folder that cannot hold the file (here a plain file stands where the
  // folder should be): one error box naming the file; the plot and the
  // folder stay as they were.
  void a_failed_write_names_the_file_and_changes_nothing() {
    Load_Two_Curves();
    QFile existing(Path("keep"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    const QImage before = Screen_Picture();
    const QStringList files = QDir(dir_->path()).entryList(QDir::Files);
    save_answers_.push_back(Path("keep/plot.png").toStdString());
    Exports().Export_Plot();
    QCOMPARE(ui_->errors.size(), std::size_t{1});
    QVERIFY(ui_->errors[0].find(Path("keep/plot.png").toStdString()) != std::string::npos);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), files);
    QVERIFY(Screen_Picture() == before);
  }

  // After "Run": the clipboard holds the engine's table of this state with
  // the uncertainties; once a curve is edited they are gone. The CSV file
  // holds the same table.
  void copy_and_export_results() {
    Load_Two_Curves();
    Run_To_The_End();
    QVERIFY(ui_->errors.empty());
    Shortcut(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    const Results_Table table = Make_Results_Table(*state_);
    QVERIFY(copied.startsWith("Curve\tPosition"));
    QVERIFY(table.curves.size() == 2);
    const QStringList rows = copied.split('\n');
    const QStringList first = rows.at(1).split('\t');
    QCOMPARE(first.size(), 14);
    QCOMPARE(first.at(1).toStdString(), Exact_Text(state_->Pos_Alpha1[1]));
    QVERIFY(!first.at(11).isEmpty());  // u(Position) after a converged run

    save_answers_.push_back(Path("results.csv").toStdString());
    Choose("File1", Exports().Export_Results_Action);
    QFile f(Path("results.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString csv = QString::fromUtf8(f.readAll());
    QVERIFY(csv.contains("\r\n"));
    csv.replace("\r\n", "\n").replace(',', '\t');
    // Same cells; the CSV quotes none of this table's texts.
    QCOMPARE(csv.replace("(nm; K = 1 with the integral breadth)", ""),
             QString(copied).replace("(nm; K = 1 with the integral breadth)", ""));

    state_->Int_Alpha1[1] += 1;  // an edit of the table
    Exports().Copy_Results();
    const QStringList edited = QGuiApplication::clipboard()->text().split('\n').at(1).split('\t');
    QVERIFY(edited.at(11).isEmpty());
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Export_Test)
#include "export_test.moc"
