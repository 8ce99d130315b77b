#pragma once

#include <QColor>
#include <QProxyStyle>

// Draws the keyboard focus as a frame that can be seen: 2 pixels wide, in a
// dark navy, along the edge of the control that has the focus (a button, a
// text field, the type choice, a list's own keyboard stop), around the
// current tab and around the current item of a list. It is drawn whenever
// the control has the focus, also after the mouse was used: Qt's own styles
// draw the focus only after a key moved it, and the Fusion style then only
// as a faint tint on a button that has a background of its own.
//
// It lies under the widgets' style sheets (Qt draws a widget through its
// sheet, and the sheet leaves its frame and focus to the style below), so
// that every widget keeps the sheet it has: a sheet that sets only a
// background does not draw a focus.
//
// It owns the drawing of the focus, and beyond it only widens a scroll
// area's frame to the frame's width and lays a button's focus along its
// edge. It sets no style sheet, no palette and no font, and knows no widget
// of the program by name.
//
// The frame, a dark navy (#08244F), has a contrast of 14 : 1 against the
// window's cream (#F9F7EC), 11 : 1 against the buttons' green grey
// (#DEE2CF), and more than 3 : 1 against the grey of a scroll bar (#767676)
// beside it and against the colours the same pixels have without the focus.
class FocusFrameStyle : public QProxyStyle
{
public:
    // Lies over the style Qt would take by itself.
    FocusFrameStyle();

    static QColor colour() { return QColor(0x08, 0x24, 0x4F); }
    static constexpr int Width = 2;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget = nullptr) const override;

    // Draws the frame along the inner edge of rect.
    static void drawFrame(QPainter *painter, const QRect &rect);
};

// Puts the focus frame under every widget of the application, once the
// application object exists.
void installFocusFrameStyle();
