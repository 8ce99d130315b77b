#pragma once

#include <QString>

// The highlighted item of a combo box's pop-up list. The window's style
// sheet gives every widget its cream background, and Qt then highlights the
// item in that same cream while it draws its text in the highlight's white:
// the item can't be read. This rule, set on a combo box or on a dialog that
// holds one, highlights the item in the window's dark shade with white text,
// a contrast of about 5 : 1.
//
// Only the rules. The type choice and the borrower dialog, which have no
// sheet of their own, take them as theirs; no widget that has one gets them.
namespace PopupLook {
inline const QString ReadableHighlight =
    QStringLiteral("QComboBox { selection-background-color: #6F7167; selection-color: #FFFFFF; }");
// The same for a combo box whose pop-up list draws its items as a list
// rather than as a menu. A list draws its text a little less bright, so the
// shade is a little darker: still a contrast of about 5 : 1.
inline const QString ReadableListHighlight = QStringLiteral(
    " QComboBox QAbstractItemView { selection-background-color: #5E6058; selection-color: #FFFFFF; }");
} // namespace PopupLook
