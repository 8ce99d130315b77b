#include "titleorder.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <array>

namespace {

// What a character counts as: up to two folded characters, or none (a
// combining mark, which belongs to the letter before it).
struct Folded
{
    char16_t first = 0;
    char16_t second = 0;
    quint8 count = 0;
};

bool isMark(uint c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// Letters of the Cyrillic alphabets that look like another letter with a
// mark but are letters of their own: Й, й, Ї, ї.
bool keepsItsMark(uint c)
{
    return c == 0x0419 || c == 0x0439 || c == 0x0407 || c == 0x0457;
}

Folded foldSlowly(char16_t unit)
{
    uint c = unit;
    if (isMark(c))
        return {};
    // The letter without its marks: a canonical decomposition into a base
    // character followed by marks only, taken as often as there is one
    // (ǖ is ü with a macron, ü is u with a diaeresis). A decomposition into
    // other characters (a Hangul syllable into its letters) is left alone.
    while (!keepsItsMark(c) && QChar::decompositionTag(c) == QChar::Canonical) {
        const QString parts = QChar::decomposition(c);
        if (parts.isEmpty() || parts.at(0).isSurrogate())
            break;
        bool restAreMarks = true;
        for (int i = 1; i < parts.size(); ++i)
            restAreMarks = restAreMarks && isMark(parts.at(i).unicode());
        if (!restAreMarks)
            break;
        c = parts.at(0).unicode();
    }
    c = QChar::toCaseFolded(c);
    switch (c) {
    case 0x00DF: // ß (ẞ folds to it)
        return {u's', u's', 2};
    case 0x00E6: // æ
        return {u'a', u'e', 2};
    case 0x0153: // œ
        return {u'o', u'e', 2};
    case 0x00F8: // ø
        return {u'o', 0, 1};
    case 0x0111: // đ
        return {u'd', 0, 1};
    case 0x0142: // ł
        return {u'l', 0, 1};
    default:
        return {char16_t(c), 0, 1};
    }
}

// The characters of the Latin, Greek and Cyrillic blocks and their
// extensions, folded once.
constexpr char16_t TableEnd = 0x2000;

const std::array<Folded, TableEnd> &foldTable()
{
    static const std::array<Folded, TableEnd> table = [] {
        std::array<Folded, TableEnd> folded{};
        for (uint c = 0; c < TableEnd; ++c)
            folded[c] = foldSlowly(char16_t(c));
        return folded;
    }();
    return table;
}

Folded fold(char16_t c)
{
    if (c < TableEnd)
        return foldTable()[c];
    if (QChar::isSurrogate(c))
        return {c, 0, 1};
    return foldSlowly(c);
}

bool isDigit(char16_t c)
{
    return c < 0x80 ? (c >= u'0' && c <= u'9') : QChar::isDigit(c);
}

int digitValue(char16_t c)
{
    return c < 0x80 ? c - u'0' : QChar::digitValue(uint(c));
}

// One step of a folded text: a folded character, or a number (its digits).
struct Symbol
{
    enum Kind { End, Char, Number } kind = End;
    char16_t code = 0;
    const QChar *digits = nullptr;
    const QChar *digitsEnd = nullptr;
};

// Reads a text as folded characters and numbers.
class Reader
{
public:
    explicit Reader(QStringView text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    bool atEnd() const { return m_pending == 0 && m_at == m_end; }

    Symbol next()
    {
        if (m_pending != 0) {
            const char16_t code = m_pending;
            m_pending = 0;
            return {Symbol::Char, code};
        }
        while (m_at != m_end) {
            char16_t c = m_at->unicode();
            if (c < 0x80) {
                if (c >= u'0' && c <= u'9')
                    return number();
                ++m_at;
                if (c >= u'A' && c <= u'Z')
                    c = char16_t(c + (u'a' - u'A'));
                return {Symbol::Char, c};
            }
            if (isDigit(c))
                return number();
            ++m_at;
            const Folded folded = fold(c);
            if (folded.count == 0)
                continue;
            if (folded.count == 2)
                m_pending = folded.second;
            return {Symbol::Char, folded.first};
        }
        return {};
    }

private:
    Symbol number()
    {
        Symbol symbol{Symbol::Number, 0, m_at};
        while (m_at != m_end && isDigit(m_at->unicode()))
            ++m_at;
        symbol.digitsEnd = m_at;
        return symbol;
    }

    const QChar *m_at;
    const QChar *m_end;
    char16_t m_pending = 0;
};

const QChar *skipZeros(const QChar *at, const QChar *end)
{
    while (at != end && digitValue(at->unicode()) == 0)
        ++at;
    return at;
}

int compareNumbers(const Symbol &a, const Symbol &b)
{
    const QChar *x = skipZeros(a.digits, a.digitsEnd);
    const QChar *y = skipZeros(b.digits, b.digitsEnd);
    const auto xLength = a.digitsEnd - x;
    const auto yLength = b.digitsEnd - y;
    if (xLength != yLength)
        return xLength < yLength ? -1 : 1;
    for (; x != a.digitsEnd; ++x, ++y) {
        const int difference = digitValue(x->unicode()) - digitValue(y->unicode());
        if (difference != 0)
            return difference;
    }
    return 0;
}

// A number stands where its first digit would: after blanks and most
// punctuation, before letters.
char16_t rankOf(const Symbol &symbol)
{
    return symbol.kind == Symbol::Number ? u'0' : symbol.code;
}

} // namespace

int TitleOrder::compare(QStringView a, QStringView b)
{
    // Equal characters at the start fold alike; a digit may begin a number
    // that goes on differently.
    qsizetype same = 0;
    const qsizetype shorter = std::min(a.size(), b.size());
    while (same < shorter && a[same] == b[same] && !isDigit(a[same].unicode()))
        ++same;
    Reader x(a.mid(same));
    Reader y(b.mid(same));
    for (;;) {
        const Symbol s = x.next();
        const Symbol t = y.next();
        if (s.kind == Symbol::End || t.kind == Symbol::End)
            return int(s.kind != Symbol::End) - int(t.kind != Symbol::End);
        if (s.kind == Symbol::Number && t.kind == Symbol::Number) {
            if (const int order = compareNumbers(s, t))
                return order;
            continue;
        }
        // No folded character is a digit, so a number and a character
        // never rank alike.
        const char16_t r = rankOf(s);
        const char16_t q = rankOf(t);
        if (r != q)
            return r < q ? -1 : 1;
    }
}

QString TitleOrder::sortKey(QStringView text)
{
    QString key;
    key.reserve(text.size() + 4);
    Reader reader(text);
    for (Symbol symbol = reader.next(); symbol.kind != Symbol::End; symbol = reader.next()) {
        if (symbol.kind == Symbol::Char) {
            key += QChar(symbol.code);
            continue;
        }
        // A number: where its first digit would stand, its length, its digits.
        const QChar *digits = skipZeros(symbol.digits, symbol.digitsEnd);
        key += QLatin1Char('0');
        key += QChar(char16_t(std::min<qsizetype>(symbol.digitsEnd - digits, 0xFFFF)));
        for (; digits != symbol.digitsEnd; ++digits)
            key += QChar(char16_t(u'0' + digitValue(digits->unicode())));
    }
    return key;
}

bool TitleOrder::startsWith(QStringView text, QStringView start)
{
    Reader x(text);
    Reader y(start);
    for (;;) {
        const Symbol t = y.next();
        if (t.kind == Symbol::End)
            return true;
        const Symbol s = x.next();
        if (s.kind != t.kind)
            return false;
        if (t.kind == Symbol::Char) {
            if (s.code != t.code)
                return false;
        } else if (!y.atEnd()) {
            if (compareNumbers(s, t) != 0)
                return false;
        } else {
            // The digits typed so far begin the number, as written.
            if (s.digitsEnd - s.digits < t.digitsEnd - t.digits)
                return false;
            for (const QChar *d = t.digits, *e = s.digits; d != t.digitsEnd; ++d, ++e) {
                if (digitValue(d->unicode()) != digitValue(e->unicode()))
                    return false;
            }
            return true;
        }
    }
}
