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
// vertically in the space below the title.
void Radio_Group::Lay_Out_Items() {
  const QList<QAbstractButton*> items = buttons_->buttons();
  if (items.isEmpty()) return;
  const int top = title().isEmpty() ? 4 : fontMetrics().height() + 2;
  const int available = height() - top - 4;
  const int item_height = std::min(available, fontMetrics().height() + 4);
  const int column_width = (width() - 10) / static_cast<int>(items.size());
  for (int i = 0; i < items.size(); ++i)
    buttons_->button(i)->setGeometry(8 + i * column_width, top + (available - item_height) / 2,
                                     column_width - 2, item_height);
}

}  // namespace tessaly
