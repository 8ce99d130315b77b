#include "rowlist.h"

#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {

bool lessCaseInsensitive(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

} // namespace

int RowList::countBelow(const QString &key) const
{
    return int(std::lower_bound(m_keys.begin(), m_keys.end(), key, lessCaseInsensitive)
               - m_keys.begin());
}

void RowList::insert(QWidget *row, const QString &key)
{
    const int position = countBelow(key);
    m_keys.insert(m_keys.begin() + position, key);
    // The spacer is the last item and the position is at most the number of
    // rows, so the spacer stays last.
    m_layout->insertWidget(position, row);
    placeInTabOrder(row, position);
}

namespace {

QWidget *lastFocusable(QWidget *row)
{
    QLayout *layout = row->layout();
    for (int i = layout ? layout->count() - 1 : -1; i >= 0; --i) {
        QWidget *widget = layout->itemAt(i)->widget();
        if (widget && widget->focusPolicy() != Qt::NoFocus)
            return widget;
    }
    return nullptr;
}

} // namespace

void RowList::placeInTabOrder(QWidget *row, int position) const
{
    // A new widget joins the Tab order at the end of the window; its row's
    // buttons belong after the buttons of the row above it.
    QWidget *previous = m_focusAnchor;
    for (int above = position - 1; above >= 0; --above) {
        if (QWidget *focusable = lastFocusable(m_layout->itemAt(above)->widget())) {
            previous = focusable;
            break;
        }
    }
    QLayout *layout = row->layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        QWidget *widget = layout->itemAt(i)->widget();
        if (!widget || widget->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void RowList::take(QWidget *row, const QString &key)
{
    // Rows with an equal key stand together; only they need a look.
    int position = -1;
    const auto range = std::equal_range(m_keys.begin(), m_keys.end(), key, lessCaseInsensitive);
    for (auto it = range.first; it != range.second; ++it) {
        const int candidate = int(it - m_keys.begin());
        if (m_layout->itemAt(candidate)->widget() == row) {
            position = candidate;
            break;
        }
    }
    if (position < 0) // not under this key: keep keys and rows in step all the same
        position = m_layout->indexOf(row);
    if (position >= 0 && position < int(m_keys.size())) {
        delete m_layout->takeAt(position);
        m_keys.erase(m_keys.begin() + position);
    }
    removeName(row);
    const QList<QWidget *> children = row->findChildren<QWidget *>();
    for (QWidget *child : children)
        removeName(child);
}

void RowList::addName(QWidget *widget)
{
    m_names.insert(widget->objectName(), widget);
}

void RowList::removeName(QWidget *widget)
{
    const auto it = m_names.constFind(widget->objectName());
    if (it != m_names.cend() && it.value() == widget)
        m_names.erase(it);
}

int rowIdOf(const QObject *button)
{
    return button->parent()->objectName().toInt(nullptr, 10);
}
