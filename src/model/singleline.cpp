/*
 * Replaces single UTF-16 units in one pass over its own copy, so the length stays the same.
 */
#include "singleline.h"

QString singleLine(QString text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            text[i] = QLatin1Char(' ');
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Without this skip the low half would next look unpaired and be replaced.
            ++i; // a whole character outside the basic plane
        } else if (c.isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}
