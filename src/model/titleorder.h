#pragma once

#include <QString>
#include <QStringView>

// The alphabetical order of titles and names, as a German reader expects it
// in a list, whatever the user's locale: letters are compared by their base
// letter, so that Ä, Ö and Ü count as A, O and U and an accented letter as
// the letter without its accent ("Élan" with "Elan"); ß counts as ss, Æ as
// AE, Œ as OE, Ø as O, Đ as D and Ł as L; upper and lower case are the same.
// A run of digits counts as one number and compares by its value with a
// number at the same place in the other text ("Band 9" before "Band 10",
// "Band 7" and "Band 007" alike); a number comes after blanks and
// punctuation below '0' and before letters. Everything else (blanks,
// punctuation, other scripts) compares by its UTF-16 code units after case
// folding, so that Greek and Cyrillic go by their alphabets and a letter of
// theirs with an accent by its base letter as well (Й and Ї keep their own
// places, as letters of their own). Texts that differ only in case, accents
// or leading zeros compare equal.
//
// Nothing is kept per text: each comparison folds the two texts as it reads
// them, and most comparisons end within the first few letters.
//
// It owns no state. It orders the rows on screen and the jump by typing
// (RowList, ListKeyboard); the store, the files and the merge order by ID and
// do not use it.
namespace TitleOrder {

// Less than 0, 0 or greater than 0 as a orders before, with or after b.
int compare(QStringView a, QStringView b);

inline bool less(QStringView a, QStringView b)
{
    return compare(a, b) < 0;
}

// A text whose code units, compared one by one, order as text does under
// compare: for sorting many texts at once, where folding each text once
// costs less than folding it in every comparison. (Numbers of more than
// 65,535 digits all compare as of that length.)
QString sortKey(QStringView text);

// Whether text starts with start under the same rules, as typed to find a
// title: "ar", "är" and "Är" all start "Ärger", "strass" starts "Straße".
// Numbers inside start must equal the number at the same place in text; a
// number at the very end of start is the start of one in text ("Band 1"
// starts "Band 12", but not "Band 2").
bool startsWith(QStringView text, QStringView start);

} // namespace TitleOrder
