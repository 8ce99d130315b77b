#include "repainting.h"

#include <QByteArray>
#include <QtGlobal>

void prepareRepainting()
{
    // Before Qt repaints a widget, it looks at every sibling stacked above it,
    // and above each of its ancestors, to take opaque ones that overlap it out
    // of the region to repaint. The rows of a list are siblings of one
    // another, and showing a page repaints every row and every widget in it,
    // so showing a page of n rows took n * n steps: most of a minute at 20,000
    // media. In Medothek no widget overlaps a sibling (rows stand one below
    // the other in their list's layout, and so does everything else), so the
    // walk never takes anything away; it only costs. Qt reads this variable
    // once, at the first repaint; a value the user set is left alone.
    if (!qEnvironmentVariableIsSet("QT_NO_SUBTRACTOPAQUESIBLINGS"))
        qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", QByteArrayLiteral("1"));
}
