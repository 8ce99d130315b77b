#pragma once

// How the keyboard focus looks, measured from two pictures of one control:
// with the focus and without it. The pixels that differ are the focus
// indicator; it counts as seen (WCAG 2.2, focus appearance) when
// - its pixels differ from the same pixels without the focus by a contrast
//   of at least 3 : 1, over an area at least as large as a frame 2 pixels
//   wide along the control's edge, and
// - it stands out from the pixels around it that the focus leaves as they
//   are (outside the control and within it) by at least 3 : 1 as well, at
//   all but a twentieth of the places where the two meet.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>

namespace FocusLook {

// The contrast ratio of two colours as WCAG defines it (1 to 21).
inline double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

struct Measure
{
    int changed = 0;  // pixels that differ at all
    int strong = 0;   // pixels that differ by at least 3 : 1
    int needed = 0;   // the area of a frame 2 pixels wide along the control
    QRect box;        // around the strong pixels, in the control
    int borders = 0;  // pairs of a strong pixel and an unchanged neighbour
    int clear = 0;    // of those, the pairs that differ by at least 3 : 1
    double lowestChange = 0; // the least contrast of a strong pixel to itself

    bool seen() const { return strong >= needed && borders > 0 && clear >= borders * 95 / 100; }
    QString describe() const
    {
        return QStringLiteral("%1 pixels changed, %2 of them by at least 3:1 (needed %3), within %4x%5 at %6,%7; "
                              "%8 of %9 borders to unchanged pixels at least 3:1")
            .arg(changed)
            .arg(strong)
            .arg(needed)
            .arg(box.width())
            .arg(box.height())
            .arg(box.x())
            .arg(box.y())
            .arg(clear)
            .arg(borders);
    }
};

// Compares the control at rect in focused with the same place in plain
// (both pictures of the same size). A margin of pixels around rect is
// looked at too: an indicator may lie just outside the control.
inline Measure measure(const QImage &plainPicture, const QImage &focusedPicture, const QRect &rect, int margin = 3)
{
    const QImage plain = plainPicture.convertToFormat(QImage::Format_RGB32);
    const QImage focused = focusedPicture.convertToFormat(QImage::Format_RGB32);
    const QRect area = rect.adjusted(-margin, -margin, margin, margin).intersected(plain.rect());
    Measure result;
    // A frame 2 pixels wide along the edge, less a twentieth for the
    // corners that a control draws rounded.
    result.needed = (2 * 2 * (rect.width() + rect.height()) - 16) * 95 / 100;
    result.lowestChange = 21;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (plain.pixel(x, y) == focused.pixel(x, y))
                continue;
            ++result.changed;
            const double change = contrast(plain.pixelColor(x, y), focused.pixelColor(x, y));
            if (change < 3.0)
                continue;
            ++result.strong;
            result.lowestChange = std::min(result.lowestChange, change);
            result.box |= QRect(x - rect.x(), y - rect.y(), 1, 1);
            const QPoint neighbours[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const QPoint &n : neighbours) {
                if (!area.contains(n) || plain.pixel(n) != focused.pixel(n))
                    continue;
                ++result.borders;
                if (contrast(focused.pixelColor(x, y), focused.pixelColor(n)) >= 3.0)
                    ++result.clear;
            }
        }
    }
    return result;
}

} // namespace FocusLook
