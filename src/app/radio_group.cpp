#include "app/radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <algorithm>

namespace tessaly {

Radio_Group::Radio_Group(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent), buttons_(new QButtonGroup(this)) {
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    buttons_->addButton(b, i);
  }
  connect(buttons_, &QButtonGroup::idClicked, this, &Radio_Group::Item_Clicked);
}

int Radio_Group::Item_Index() const { return buttons_->checkedId(); }

void Radio_Group::Set_Item_Index(int index) {
  if (QAbstractButton* b = buttons_->button(index)) b->setChecked(true);
}

QAbstractButton* Radio_Group::Item(int index) const { return buttons_->button(index); }

void Radio_Group::Set_Columns(int columns) {
  columns_ = std::max(columns, 0);
  Lay_Out_Items();
}

void Radio_Group::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  Lay_Out_Items();
}

// All items stand on one row, in equal columns across the box, centred
// vertically in the space below the title. When a caption would not fit its
// equal column, each column takes its caption's width and an equal share of
// what is left, so long captions beside short ones stay whole. With columns
// set, the items stand in rows of that many, the rows sharing the height and
// each laid out as the one row is.
void Radio_Group::Lay_Out_Items() {
  const QList<QAbstractButton*> items = buttons_->buttons();
  if (items.isEmpty()) return;
  const int count = static_cast<int>(items.size());
  const int top = title().isEmpty() ? 4 : fontMetrics().height() + 2;
  const int available = height() - top - 4;
  const int per_row = columns_ > 0 ? std::min(columns_, count) : count;
  const int rows = (count + per_row - 1) / per_row;
  const int row_height = available / rows;
  const int item_height = std::min(row_height, fontMetrics().height() + 4);
  for (int row = 0; row < rows; ++row) {
    const int first = row * per_row, last = std::min(first + per_row, count);
    const int y = top + row * row_height + (row_height - item_height) / 2;
    Lay_Out_Row(first, last, y, item_height);
  }
}

void Radio_Group::Lay_Out_Row(int first, int last, int y, int item_height) {
  const int count = last - first;
  const int column_width = (width() - 10) / count;
  bool equal = true;
  int needed = 0;
  for (int i = first; i < last; ++i) {
    const int hint = buttons_->button(i)->sizeHint().width();
    needed += hint + 2;
    equal = equal && hint <= column_width - 2;
  }
  const int spare = equal ? 0 : std::max(0, (width() - 10 - needed) / count);
  int x = 8;
  for (int i = first; i < last; ++i) {
    const int w = equal ? column_width : buttons_->button(i)->sizeHint().width() + 2 + spare;
    buttons_->button(i)->setGeometry(x, y, w - 2, item_height);
    x += w;
  }
}

}  // namespace tessaly
