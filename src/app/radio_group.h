#pragma once
// A titled box of radio buttons laid out in columns, like the option groups
// of the settings window. Item_Clicked is emitted for a click by the user
// (mouse or keyboard), also on the item already chosen; choosing an item
// from the program with Set_Item_Index emits nothing, so refilling the
// window never runs a handler.
#include <QGroupBox>
#include <QStringList>

class QAbstractButton;
class QButtonGroup;

namespace tessaly {

class Radio_Group : public QGroupBox {
  Q_OBJECT

 public:
  Radio_Group(const QString& title, const QStringList& items, QWidget* parent);

  int Item_Index() const;
  void Set_Item_Index(int index);
  // The radio button of item `index`.
  QAbstractButton* Item(int index) const;
  // Items in rows of `columns` (0: all on one row, the start), filled row by
  // row: three items in two columns stand as two over one.
  void Set_Columns(int columns);

 signals:
  void Item_Clicked(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Lay_Out_Items();
  // Items first..last - 1 on one row at height y.
  void Lay_Out_Row(int first, int last, int y, int item_height);
  QButtonGroup* buttons_;
  int columns_ = 0;
};

}  // namespace tessaly
