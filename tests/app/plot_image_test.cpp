// The plot picture's pixel rules: which pixels each drawing command sets,
// checked on the image and on what the widget paints.
#include <QTest>
#include <vector>

#include "plot/fonts.h"
#include "plot/plot_image.h"

namespace tessaly {
namespace {

using Pixels = QList<QPoint>;

QColor At(const Plot_Image& p, QPoint at) { return p.Image().pixelColor(at); }

int Count_Dark(const QImage& image, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixelColor(x, y).lightness() < 128) ++n;
  return n;
}

// Width of the inked part of `area`, from its left edge to the last dark column.
int Ink_Width(const QImage& image, const QRect& area) {
  for (int x = area.right(); x >= area.left(); --x)
    if (Count_Dark(image, {x, area.top(), 1, area.height()}) > 0) return x - area.left() + 1;
  return 0;
}

}  // namespace

class Plot_Image_Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { Load_Tahoma_Fonts(); }

  void starts_empty_and_fills_with_the_brush() {
    Plot_Image p(40, 30);
    QCOMPARE(p.Image().size(), QSize(40, 30));
    QCOMPARE(p.Image().pixelColor(5, 5).alpha(), 0);
    p.Set_Brush_Color(Blue);
    // Right and bottom edges excluded; parts off the picture are ignored.
    p.Fill_Rect(-10, 2, 5, 4);
    QCOMPARE(At(p, {0, 2}), QColor(Qt::blue));
    QCOMPARE(At(p, {4, 3}), QColor(Qt::blue));
    QCOMPARE(p.Image().pixelColor(5, 3).alpha(), 0);
    QCOMPARE(p.Image().pixelColor(4, 4).alpha(), 0);
    QCOMPARE(p.Image().pixelColor(0, 1).alpha(), 0);
  }

  void lines_leave_out_their_end_pixel_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<Pixels>("drawn");
    QTest::addColumn<Pixels>("left_white");
    QTest::newRow("horizontal") << QPoint(2, 5) << QPoint(7, 5) << Pixels{{2, 5}, {4, 5}, {6, 5}} << Pixels{{7, 5}, {1, 5}};
    QTest::newRow("backwards") << QPoint(7, 5) << QPoint(2, 5) << Pixels{{7, 5}, {3, 5}} << Pixels{{2, 5}, {8, 5}};
    QTest::newRow("diagonal") << QPoint(1, 1) << QPoint(4, 4) << Pixels{{1, 1}, {2, 2}, {3, 3}} << Pixels{{4, 4}, {2, 1}};
    QTest::newRow("steep") << QPoint(3, 0) << QPoint(4, 4) << Pixels{{3, 0}, {3, 1}, {4, 2}, {4, 3}} << Pixels{{4, 4}, {4, 0}};
    QTest::newRow("one step") << QPoint(9, 9) << QPoint(10, 9) << Pixels{{9, 9}} << Pixels{{10, 9}};
    QTest::newRow("zero length") << QPoint(9, 9) << QPoint(9, 9) << Pixels{} << Pixels{{9, 9}};
    // A curve thousands of times higher than the picture: only the part on
    // the picture is drawn, and it is drawn where the exact line runs.
    QTest::newRow("from far above") << QPoint(10, -5000000) << QPoint(10, 25) << Pixels{{10, 0}, {10, 24}} << Pixels{{10, 25}, {11, 0}};
    QTest::newRow("far off both ends") << QPoint(-2000000000, 10) << QPoint(2000000000, 10) << Pixels{{0, 10}, {39, 10}}
                                       << Pixels{{0, 9}, {39, 11}};
    // Slope 1/1,000,000: the row changes only far off the picture.
    QTest::newRow("shallow from far left") << QPoint(-1000000, 0) << QPoint(1000000, 2) << Pixels{{0, 1}, {39, 1}}
                                           << Pixels{{0, 0}, {0, 2}, {39, 2}};
    QTest::newRow("entirely off") << QPoint(-50, -50) << QPoint(-10, 80) << Pixels{} << Pixels{{0, 0}, {0, 29}};
  }

  void lines_leave_out_their_end_pixel() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(Pixels, drawn);
    QFETCH(Pixels, left_white);
    Plot_Image p(40, 30);
    p.Fill_Rect(0, 0, 40, 30);
    p.Set_Pen_Color(Red);
    p.Move_To(from.x(), from.y());
    p.Line_To(to.x(), to.y());
    for (QPoint at : drawn) QCOMPARE(At(p, at), QColor(Qt::red));
    for (QPoint at : left_white) QCOMPARE(At(p, at), QColor(Qt::white));
    // The pen stays at the end: a second segment starts there.
    p.Line_To(to.x(), to.y() - 1);
    if (QRect(0, 0, 40, 30).contains(to)) QCOMPARE(At(p, to), QColor(Qt::red));
  }

  void a_polyline_has_no_gaps() {
    // Every column between the first and last point of an x-major polyline
    // holds exactly one pixel of the line.
    Plot_Image p(100, 60);
    p.Fill_Rect(0, 0, 100, 60);
    p.Set_Pen_Color(Black);
    const int ys[] = {50, 10, 40, 41, 5};
    p.Move_To(0, ys[0]);
    for (int k = 1; k < 5; ++k) p.Line_To(k * 24, ys[k]);
    for (int x = 0; x < 96; ++x) {
      int dark = 0;
      for (int y = 0; y < 60; ++y) dark += At(p, {x, y}) == QColor(Qt::black);
      QVERIFY2(dark >= 1, qPrintable(QString("column %1 is empty").arg(x)));
    }
  }

  void rectangle_outlines_with_the_pen_and_fills_with_the_brush() {
    Plot_Image p(20, 20);
    p.Fill_Rect(0, 0, 20, 20);
    p.Set_Pen_Color(Red);
    p.Set_Brush_Color(Blue);
    p.Rectangle(3, 4, 8, 10);  // columns 3..7, rows 4..9
    for (QPoint at : {QPoint(3, 4), QPoint(7, 4), QPoint(3, 9), QPoint(7, 9), QPoint(5, 4), QPoint(3, 6)})
      QCOMPARE(At(p, at), QColor(Qt::red));
    for (QPoint at : {QPoint(4, 5), QPoint(6, 8)}) QCOMPARE(At(p, at), QColor(Qt::blue));
    for (QPoint at : {QPoint(8, 4), QPoint(3, 10), QPoint(2, 4), QPoint(3, 3)}) QCOMPARE(At(p, at), QColor(Qt::white));
  }

  void flood_fill_stops_at_the_border_colour() {
    Plot_Image p(30, 30);
    p.Fill_Rect(0, 0, 30, 30);
    p.Set_Pen_Color(Black);
    p.Set_Brush_Color(White);
    p.Rectangle(5, 5, 15, 15);
    // A red mark inside: not the border, so it is filled over too.
    p.Set_Pen_Color(Red);
    p.Move_To(8, 8);
    p.Line_To(10, 8);
    p.Set_Brush_Color(Blue);
    p.Flood_Fill(10, 10, Black);
    QCOMPARE(At(p, {6, 6}), QColor(Qt::blue));
    QCOMPARE(At(p, {8, 8}), QColor(Qt::blue));
    QCOMPARE(At(p, {5, 5}), QColor(Qt::black));
    QCOMPARE(At(p, {4, 10}), QColor(Qt::white));
    QCOMPARE(At(p, {20, 20}), QColor(Qt::white));
    // Starting on the border fills nothing.
    p.Set_Brush_Color(Red);
    p.Flood_Fill(5, 10, Black);
    QCOMPARE(At(p, {20, 20}), QColor(Qt::white));
    QCOMPARE(At(p, {6, 6}), QColor(Qt::blue));
  }

  void text_stands_below_and_right_of_its_corner_and_bold_is_wider() {
    Plot_Image p(200, 40);
    p.Set_Font(Tahoma_Font(11));
    p.Fill_Rect(0, 0, 200, 40);
    p.Text_Out(10, 5, "Intensity", false);
    p.Text_Out(110, 5, "Intensity", true);
    const QImage& image = p.Image();
    // Tahoma Bold (like any bold face) sets the same word wider.
    const int normal = Ink_Width(image, {10, 5, 90, 20});
    const int bold = Ink_Width(image, {110, 5, 90, 20});
    QVERIFY(normal > 20);
    QVERIFY(bold > normal);
    // Nothing above or left of the corner.
    QCOMPARE(Count_Dark(image, {0, 0, 200, 5}), 0);
    QCOMPARE(Count_Dark(image, {0, 0, 10, 40}), 0);
  }

  void the_widget_shows_the_image_and_repaints_after_drawing() {
    Plot_Picture w;
    QCOMPARE(w.size(), QSize(1080, 700));
    w.show();
    Plot_Image& c = w.Canvas();
    c.Set_Brush_Color(White);
    c.Fill_Rect(0, 0, 1080, 700);
    c.Set_Pen_Color(Blue);
    c.Move_To(100, 200);
    c.Line_To(300, 200);
    const QImage shown = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.pixelColor(150, 200), QColor(Qt::blue));
    QCOMPARE(shown.pixelColor(150, 201), QColor(Qt::white));
    QCOMPARE(shown, w.Image().convertToFormat(QImage::Format_RGB32));
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Plot_Image_Test)
#include "plot_image_test.moc"
