#include "app/radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>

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

void Radio_Group::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  Lay_Out_Items();
}

// All items stand on one row, in equal columns across the box, centred
// vertically in the space below the title. When a caption would not fit its
// equal column, each column takes its caption's width and an equal share of
// what is left, so long captions beside short ones stay whole.
void Radio_Group::Lay_Out_Items() {
  const QList<QAbstractButton*> items = buttons_->buttons();
  if (items.isEmpty()) return;
  const int top = title().isEmpty() ? 4 : fontMetrics().height() + 2;
  const int available = height() - top - 4;
  const int item_height = std::min(available, fontMetrics().height() + 4);
  const int count = static_cast<int>(items.size());
  const int column_width = (width() - 10) / count;
  bool equal = true;
  int needed = 0;
  for (int i = 0; i < count; ++i) {
    const int hint = buttons_->button(i)->sizeHint().width();
    needed += hint + 2;
    equal = equal && hint <= column_width - 2;
  }
  const int spare = equal ? 0 : std::max(0, (width() - 10 - needed) / count);
  int x = 8;
  for (int i = 0; i < count; ++i) {
    const int w = equal ? column_width : buttons_->button(i)->sizeHint().width() + 2 + spare;
    buttons_->button(i)->setGeometry(x, top + (available - item_height) / 2, w - 2, item_height);
    x += w;
  }
}

}  // namespace tessaly
