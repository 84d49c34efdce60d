// Figures and tables out of the main window, driven as a user drives it:
// the plot exported as a figure for print in PNG, SVG and PDF (its size, a
// greyscale print, the SVG's size and fonts, the PDF's texts read back by
// poppler and its rendering), the results table on the clipboard and in a
// CSV file.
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
#include "plot/figure_layout.h"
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
    QCOMPARE(Exports().Copy_Results_Action->text(), QString("&Copy results"));
    QCOMPARE(Exports().Export_Results_Action->text(), QString("Export &results..."));
    QVERIFY(!Exports().Difference_Action->isChecked());
    QVERIFY(!state_->Show_Difference);
    // Nothing drawn yet: nothing to export, said in a box; no dialog.
    Exports().Export_Plot();
    QCOMPARE(ui_->messages.size(), std::size_t{1});
    QVERIFY(dialog_filters_.empty());
  }

  // "Export plot..." writes the print layout of what the plot shows: a PNG
  // of 6.5 x 4.3 inches at 300 dpi, not the screen's picture.
  void png_is_a_figure_for_print() {
    Load_Two_Curves();
    save_answers_.push_back(Path("plot.png").toStdString());
    Shortcut(Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(dialog_filters_.back(), std::string("PNG image (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)"));
    const QImage print(Path("plot.png"));
    QCOMPARE(print.size(), QSize(1950, 1290));
    QCOMPARE(print.dotsPerMeterX(), static_cast<int>(std::lround(300 / 0.0254)));
    QVERIFY(ui_->errors.empty());
  }

  // The legend's key in a greyscale print: the observed markers are rings
  // (dark ring, light middle), the calculated line is darker than every
  // curve by at least 40 of 255 grey levels and thicker; each differs from
  // the observed black.
  void a_greyscale_print_tells_the_series_apart() {
    Load_Two_Curves();
    const Figure::Layout l = Figure::Make_Layout(*state_, {});
    const double k = 300 / 72.0;
    const QImage grey = Figure_Image(l, 300).convertToFormat(QImage::Format_Grayscale8);
    auto level = [&](double x, double y) { return qGray(grey.pixel(static_cast<int>(x * k), static_cast<int>(y * k))); };
    // Dark pixels in the column through the sample's middle, near its line.
    auto thickness = [&](const Figure::Legend_Entry& e) {
      const int x = static_cast<int>((e.sample_start.x + e.sample_end.x) / 2 * k);
      int n = 0;
      for (int y = static_cast<int>((e.sample_start.y - 4) * k); y <= static_cast<int>((e.sample_start.y + 4) * k); ++y)
        n += qGray(grey.pixel(x, y)) < 235;
      return n;
    };
    std::map<std::string, int> levels, widths;
    for (const Figure::Legend_Entry& e : l.legend) {
      const double mid = (e.sample_start.x + e.sample_end.x) / 2;
      levels[e.name] = e.markers ? level(mid + Figure::Marker_Diameter_Points / 2, e.sample_start.y)
                                 : level(mid, e.sample_start.y);
      widths[e.name] = thickness(e);
    }
    const Figure::Legend_Entry& observed = l.legend.front();
    QCOMPARE(observed.name, std::string("Observed"));
    QVERIFY(level((observed.sample_start.x + observed.sample_end.x) / 2, observed.sample_start.y) > 200);
    QVERIFY(levels["Observed"] < 60);
    for (const char* curve : {"Curve 1", "Curve 2"}) {
      QVERIFY2(levels[curve] - levels["Calculated"] >= 40,
               qPrintable(QString("%1 %2 vs calculated %3").arg(curve).arg(levels[curve]).arg(levels["Calculated"])));
      QVERIFY(widths["Calculated"] > widths[curve]);
    }
    QVERIFY(levels["Calculated"] - levels["Observed"] >= 40);
  }

  // The SVG is the figure's physical size in inches, well formed, its texts
  // in DejaVu Sans with a generic family behind it; one line per series.
  void svg_has_the_figures_physical_size() {
    Load_Two_Curves();
    Exports().Show_Difference(true);
    save_answers_.push_back(Path("plot.svg").toStdString());
    Choose("File1", Exports().Export_Plot_Action);
    QFile f(Path("plot.svg"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray svg = f.readAll();
    QXmlStreamReader xml(svg);
    QString width, height, fonts;
    std::map<QString, int> lines;
    while (!xml.atEnd()) {
      xml.readNext();
      if (!xml.isStartElement()) continue;
      if (xml.name() == QLatin1String("svg")) {
        width = xml.attributes().value("width").toString();
        height = xml.attributes().value("height").toString();
      }
      if (xml.attributes().hasAttribute("font-family")) fonts = xml.attributes().value("font-family").toString();
      if (xml.name() == QLatin1String("polyline") && xml.attributes().value("points").count(' ') > 10)
        ++lines[xml.attributes().value("stroke").toString()];
    }
    QVERIFY(!xml.hasError());
    QCOMPARE(width, QString("6.500in"));
    QCOMPARE(height, QString("4.300in"));
    QCOMPARE(fonts, QString("'DejaVu Sans', sans-serif"));
    QCOMPARE(lines["#0072b2"], 1);  // calculated
    QCOMPARE(lines["#56b4e9"], 1);  // curve 1
    QCOMPARE(lines["#cc79a7"], 1);  // curve 2
    QCOMPARE(lines["#009e73"], 1);  // Obs - Calc
    QVERIFY(svg.contains(">Intensity (counts)<"));
  }

  // Read back from the PDF (poppler): every text 8 pt or more, the legend's
  // entries, the tick labels of the layout, each axis title once; rendered,
  // its ink is the PNG's within 5 % (two rasterisers, one drawing).
  void pdf_texts_read_back() {
    Load_Two_Curves();
    Exports().Show_Difference(true);
    save_answers_.push_back(Path("plot.pdf").toStdString());
    Exports().Export_Plot();
    QVERIFY(ui_->errors.empty());
    QProcess xml_out;
    xml_out.start("pdftohtml", {"-xml", "-i", "-stdout", "-zoom", "1", Path("plot.pdf")});
    QVERIFY(xml_out.waitForFinished(20000) && xml_out.exitCode() == 0);
    QXmlStreamReader xml(xml_out.readAllStandardOutput());
    QStringList texts;
    std::vector<int> sizes;
    while (!xml.atEnd()) {
      xml.readNext();
      if (!xml.isStartElement()) continue;
      if (xml.name() == QLatin1String("fontspec")) sizes.push_back(xml.attributes().value("size").toInt());
      if (xml.name() == QLatin1String("text")) texts << xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    QVERIFY(!sizes.empty());
    for (int size : sizes) QVERIFY2(size >= 8, qPrintable(QString::number(size)));
    for (const char* entry : {"Observed", "Calculated", "Curve 1", "Curve 2"}) QVERIFY2(texts.contains(entry), entry);
    QVERIFY(texts.contains(QString::fromUtf8("Obs \u2212 Calc")));
    Figure::Request r;
    r.difference = true;
    const Figure::Layout l = Figure::Make_Layout(*state_, r);
    for (const auto* axis : {&l.x, &l.main.y})
      for (const std::string& label : axis->labels) QVERIFY2(texts.contains(QString::fromStdString(label)), label.c_str());
    const QString all = texts.join("");
    QCOMPARE(all.count(QString::fromUtf8("2\u03b8 (\u00b0)")), 1);
    QCOMPARE(all.count("Intensity (counts)"), 1);

    QProcess render;
    render.start("pdftoppm", {"-r", "300", "-png", "-singlefile", Path("plot.pdf"), Path("rendered")});
    QVERIFY2(render.waitForFinished(20000) && render.exitCode() == 0, render.readAllStandardError().constData());
    const QImage pdf(Path("rendered.png"));
    const QImage png = Figure_Image(l, 300);
    // A PDF page is a whole number of points: 4.3 inches (309.6 pt) become
    // 310 pt, 1.7 pixels more at 300 dpi.
    QVERIFY(std::abs(pdf.width() - png.width()) <= 1 && std::abs(pdf.height() - png.height()) <= 3);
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
  // the uncertainties, one row per curve, the pattern, range, radiation,
  // method, date and statistics on each; once a curve is edited they are
  // gone. The CSV file holds the same one table, which Python's csv module
  // and numpy.genfromtxt read as one table.
  void copy_and_export_results() {
    Load_Two_Curves();
    Run_To_The_End();
    QVERIFY(ui_->errors.empty());
    Exports().Set_Clock([] { return std::string("2025-03-14T09:26:53+01:00"); });
    Shortcut(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    const Results_Table table = Make_Results_Table(*state_);
    QVERIFY(copied.startsWith("Pattern\tRange start (deg 2-theta)\t"));
    QVERIFY(table.curves.size() == 2);
    const QStringList rows = copied.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);  // the header, two curves
    const QStringList header = rows.at(0).split('\t');
    const QStringList first = rows.at(1).split('\t');
    QCOMPARE(first.size(), header.size());
    QCOMPARE(rows.at(2).split('\t').size(), header.size());
    QCOMPARE(first.at(header.indexOf("Pattern")), Path("quartz.dat"));
    QCOMPARE(first.at(header.indexOf("Radiation")), QString("Cu"));
    QCOMPARE(first.at(header.indexOf("Method")), QString("Gauss-Newton"));
    QCOMPARE(first.at(header.indexOf("Date")), QString("2025-03-14T09:26:53+01:00"));
    QCOMPARE(first.at(header.indexOf("Curve")), QString("1"));
    QCOMPARE(first.at(header.indexOf("Position (deg 2-theta)")).toStdString(), Table_Number(state_->Pos_Alpha1[1]));
    QVERIFY(!first.at(header.indexOf("u(Position) (deg 2-theta)")).isEmpty());  // after a converged run
    QCOMPARE(first.at(header.indexOf("N")), QString("401"));

    save_answers_.push_back(Path("results.csv").toStdString());
    Choose("File1", Exports().Export_Results_Action);
    QFile f(Path("results.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString csv = QString::fromUtf8(f.readAll());
    f.close();
    QVERIFY(csv.contains("\r\n"));
    QString as_tsv = csv;
    as_tsv.replace("\r\n", "\n").replace(',', '\t');
    // Same cells; the CSV quotes none of this table's texts.
    QCOMPARE(as_tsv, copied);

    // Read as the scientists' tools read it.
    const char* script = R"(
import csv, sys
import numpy
path = sys.argv[1]
with open(path, newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
widths = sorted(set(len(r) for r in rows))
t = numpy.atleast_1d(numpy.genfromtxt(path, delimiter=',', names=True, dtype=None, encoding='utf-8'))
position = t.dtype.names[8]
print(len(rows), widths, len(t), len(t.dtype.names), t.dtype[position].kind, repr(float(t[position][0])))
)";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, Path("results.csv")});
    QVERIFY(python.waitForFinished(60000));
    const QString said = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    const QString errors = QString::fromUtf8(python.readAllStandardError());
    QVERIFY2(!errors.contains("No module named"), "python3-numpy is missing: bash scripts/install-deps.sh");
    QVERIFY2(python.exitCode() == 0, qPrintable(errors));
    QCOMPARE(said, QString("3 [%1] 2 %1 f %2").arg(header.size()).arg(QString::fromStdString(
                                                                          Table_Number(state_->Pos_Alpha1[1]))));

    state_->Int_Alpha1[1] += 1;  // an edit of the table
    Exports().Copy_Results();
    const QStringList edited = QGuiApplication::clipboard()->text().split('\n').at(1).split('\t');
    QVERIFY(edited.at(header.indexOf("u(Position) (deg 2-theta)")).isEmpty());
    QVERIFY(edited.at(header.indexOf("Method")).isEmpty());
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Export_Test)
#include "export_test.moc"
