#include "focusframe.h"

#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QStyleOption>

#include <algorithm>

FocusFrameStyle::FocusFrameStyle() : QProxyStyle(nullptr) {}

void FocusFrameStyle::drawFrame(QPainter *painter, const QRect &rect)
{
    if (rect.width() <= 2 * Width || rect.height() <= 2 * Width)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour());
    // Four bars rather than a drawn rectangle: a pen of 2 pixels would lie
    // half outside rect.
    const int w = Width;
    painter->drawRect(QRect(rect.left(), rect.top(), rect.width(), w));
    painter->drawRect(QRect(rect.left(), rect.bottom() - w + 1, rect.width(), w));
    painter->drawRect(QRect(rect.left(), rect.top() + w, w, rect.height() - 2 * w));
    painter->drawRect(QRect(rect.right() - w + 1, rect.top() + w, w, rect.height() - 2 * w));
    painter->restore();
}

namespace {

bool focused(const QStyleOption *option)
{
    return option && (option->state & QStyle::State_HasFocus);
}

// The option without the focus, for the style below: its own focus marks
// (a tint, a light outline) would only blur the frame. Copied as the class
// it is, which the style below reads it as.
template <typename Option>
Option withoutFocus(const Option &option)
{
    Option copy(option);
    copy.state &= ~QStyle::State_HasFocus;
    return copy;
}

} // namespace

void FocusFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                    const QWidget *widget) const
{
    switch (element) {
    case PE_FrameFocusRect:
        // Buttons, tabs and the items of lists ask for it when they have
        // the focus; the style below would draw it only after a key moved
        // the focus there.
        if (option)
            drawFrame(painter, option->rect);
        return;
    case PE_FrameLineEdit:
        if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option); frame && focused(frame)) {
            const QStyleOptionFrame plain = withoutFocus(*frame);
            QProxyStyle::drawPrimitive(element, &plain, painter, widget);
            drawFrame(painter, option->rect);
            return;
        }
        break;
    case PE_PanelButtonCommand:
    case PE_PanelButtonBevel:
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option); button && focused(button)) {
            // The frame comes with the focus rectangle, over the label.
            const QStyleOptionButton plain = withoutFocus(*button);
            QProxyStyle::drawPrimitive(element, &plain, painter, widget);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusFrameStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                  const QWidget *widget) const
{
    // A list's own keyboard stop: the scroll area draws its frame, which
    // its viewport does not cover, whenever it has the focus itself.
    if (element == CE_ShapedFrame && focused(option) && qobject_cast<const QScrollArea *>(widget)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        drawFrame(painter, option->rect);
        return;
    }
    // The current tab of a tab bar that has the focus: just inside its edge.
    if (element == CE_TabBarTabLabel && focused(option)) {
        if (const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option)) {
            const QStyleOptionTab plain = withoutFocus(*tab);
            QProxyStyle::drawControl(element, &plain, painter, widget);
            drawFrame(painter, option->rect.adjusted(1, 1, -1, -1));
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void FocusFrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                         QPainter *painter, const QWidget *widget) const
{
    if (control == CC_ComboBox && focused(option)) {
        if (const auto *box = qstyleoption_cast<const QStyleOptionComboBox *>(option)) {
            const QStyleOptionComboBox plain = withoutFocus(*box);
            QProxyStyle::drawComplexControl(control, &plain, painter, widget);
            drawFrame(painter, option->rect);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

int FocusFrameStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    // The frame of a scroll area is as wide as the focus frame drawn in it:
    // its viewport covers everything inside.
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    if (metric == PM_DefaultFrameWidth && qobject_cast<const QScrollArea *>(widget))
        return std::max(value, int(Width));
    return value;
}

QRect FocusFrameStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    // On a button the frame lies along its edge, not over its text.
    if (element == SE_PushButtonFocusRect && option)
        return option->rect;
    return QProxyStyle::subElementRect(element, option, widget);
}

void installFocusFrameStyle()
{
    QApplication::setStyle(new FocusFrameStyle);
}
