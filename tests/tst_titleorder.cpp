// The alphabetical order of titles and names, and the start of a title as
// typed to find it.

#include "titleorder.h"

#include <QLocale>
#include <QtTest>

#include <algorithm>
#include <random>

// Two tests take their cases from tables of written examples, and consistentOrder() makes its own
// from random pieces. The order is checked in its three forms, compare(), less() and sortKey(),
// which must agree with one another.
class TestTitleOrder : public QObject
{
    Q_OBJECT

private slots:
    void pairs_data();
    void pairs();
    void consistentOrder();
    void starts_data();
    void starts();
};

namespace {

// Reduces a comparison result to -1, 0 or 1, since only its sign counts. For 5 this is 1 - 0, for
// -3 it is 0 - 1.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

void TestTitleOrder::pairs_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // -1: a before b, 0: equal, 1: a after b

    // Umlauts count as their letters, not as letters after z, nor as ae.
    QTest::newRow("umlaut before z") << "Ärger im Büro" << "Zauberberg" << -1;
    QTest::newRow("umlaut name before z") << "Ähre im Feld" << "Zoë am Weiher" << -1;
    QTest::newRow("umlaut as its letter") << "Ärger" << "arger" << 0;
    // As "abte" it stands before "adler", because b comes before d. Read as "aebte" it would stand
    // after it, because e follows d.
    QTest::newRow("umlaut as its letter, not as ae") << "Äbte" << "Adler" << -1;
    QTest::newRow("small o umlaut") << "Öl" << "Ol" << 0;
    QTest::newRow("u umlaut between") << "Tür" << "Tusche" << -1;
    // Here the umlaut is an A followed by a combining mark. It must equal the single character, as
    // both forms look the same to the reader.
    QTest::newRow("umlaut of two code points") << QString::fromUtf8("A\u0308rger") << "Ärger" << 0;
    // ß counts as ss.
    QTest::newRow("sharp s as ss") << "Straße" << "Strasse" << 0;
    QTest::newRow("sharp s before t") << "Fuß" << "Fust" << -1;
    // With ß as "ss" the fourth letters are s and r, so "mass" comes after "masr".
    QTest::newRow("sharp s after sr") << "Maß" << "Masr" << 1;
    QTest::newRow("capital sharp s") << "GROẞ" << "groß" << 0;
    // Accents count as their letters; some letters as the letters they
    // are written with.
    QTest::newRow("acute") << "Élan" << "Elan" << 0;
    QTest::newRow("grave before plain") << "Crème" << "Cremes" << -1;
    QTest::newRow("cedilla") << "Ça va" << "Cb" << -1;
    QTest::newRow("tilde") << "Ñandú" << "nandu" << 0;
    QTest::newRow("o slash as o") << "Øre" << "Ost" << -1;
    QTest::newRow("ae ligature") << "Æsop" << "Aesop" << 0;
    QTest::newRow("l stroke") << "Łódź" << "lodz" << 0;
    // Case is ignored.
    QTest::newRow("case") << "ZEBRA" << "zebra" << 0;
    // By bare character codes the capital B would come before the small a.
    QTest::newRow("small before capital by letter") << "apfel" << "Birne" << -1;
    // Numbers by value.
    QTest::newRow("9 before 10") << "Band 9" << "Band 10" << -1;
    // As text 381 would come first, because 8 is less than 9. The whole run of digits is compared
    // as one number.
    QTest::newRow("39 before 381") << "Atlas Brücke 39" << "Atlas Brücke 381" << -1;
    QTest::newRow("leading zeros") << "Band 007" << "Band 7" << 0;
    QTest::newRow("number before what follows it") << "Band 2a" << "Band 10" << -1;
    QTest::newRow("first number decides") << "Teil 2 Band 10" << "Teil 10 Band 2" << -1;
    QTest::newRow("only digits") << "1984" << "2001" << -1;
    QTest::newRow("only digits by value") << "9" << "10" << -1;
    // The second number has 21 digits and fits no 64-bit integer, so the order cannot rest on a
    // conversion to one.
    QTest::newRow("longer than 64 bits") << "12345678901234567890" << "123456789012345678901" << -1;
    QTest::newRow("longer than 64 bits, same length")
        << "98765432109876543210" << "98765432109876543211" << -1;
    QTest::newRow("digits before letters") << "99 Luftballons" << "Abba" << -1;
    // The Arabic-Indic nine counts by its value, so 9 stands before 10 here and equals the plain 9
    // in the next row.
    QTest::newRow("other digits by value") << "Band ٩" << "Band 10" << -1;
    QTest::newRow("other digits equal") << "Band ٩" << "Band 9" << 0;
    QTest::newRow("without number first") << "Band" << "Band 1" << -1;
    // Blanks and the empty title.
    QTest::newRow("blank before digits") << "Band 1" << "Band1" << -1;
    // Leading blanks are not trimmed: the blank itself is compared and comes before any letter.
    QTest::newRow("blank before letters") << " Zebra" << "Aal" << -1;
    // When one text is the start of the other, the shorter comes first, so two blanks follow one.
    QTest::newRow("only blanks") << "  " << " " << 1;
    QTest::newRow("only blanks before letters") << "   " << "a" << -1;
    QTest::newRow("empty first") << "" << " " << -1;
    QTest::newRow("empty before digits") << "" << "0" << -1;
    QTest::newRow("both empty") << "" << "" << 0;
    // Other scripts: by their alphabets, accents and case ignored.
    QTest::newRow("Greek accent and case") << "Άλφα" << "αλφα" << 0;
    QTest::newRow("Greek final sigma") << "λόγος" << "ΛΟΓΟΣ" << 0;
    QTest::newRow("Greek alphabet") << "Ωμέγα" << "Βήτα" << 1;
    QTest::newRow("Latin before Greek") << "Zebra" << "Άλφα" << -1;
    QTest::newRow("Cyrillic yo as ye") << "Ёлка" << "елка" << 0;
    QTest::newRow("Cyrillic alphabet") << "Алексей" << "Борис" << -1;
    // The breve of й is not dropped like an accent. Read as "иод" the word would come before
    // "иона", since д precedes н, and the result would be -1.
    QTest::newRow("Cyrillic short i a letter of its own") << "Йод" << "Иона" << 1;
    QTest::newRow("CJK by code point") << "東京" << "大阪" << 1;
    QTest::newRow("CJK equal") << "東京" << "東京" << 0;
    // The first syllables decide: 한 is U+D55C and 하 is U+D558, so the first word comes later.
    QTest::newRow("Hangul syllables kept") << "한국" << "하나" << 1;
    QTest::newRow("beyond the BMP") << "𠀀" << "東" << 1;
}

// Every pair in both directions, whatever the locale.
void TestTitleOrder::pairs()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // Copies the current default locale. The default holds for the whole process, so it is put
    // back after the loop.
    const QLocale before;
    // Swedish sorts ä and ö after z, and Turkish has its own upper and lower case of i. An order
    // that consulted the locale would differ between these.
    for (const char *name : {"C", "de_DE", "sv_SE", "tr_TR", "ja_JP"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        QCOMPARE(sign(TitleOrder::compare(a, b)), order);
        QCOMPARE(sign(TitleOrder::compare(b, a)), -order);
        // Equal texts must give false in both directions, as std::sort requires of its comparison.
        QCOMPARE(TitleOrder::less(a, b), order < 0);
        // Plain QString::compare() goes by character codes, so a stored key can be sorted without
        // knowing the rules for titles.
        QCOMPARE(sign(QString::compare(TitleOrder::sortKey(a), TitleOrder::sortKey(b))), order);
    }
    QLocale::setDefault(before);
}

// Random texts sorted by the order stand in an order every pair of them
// agrees with, and a text compares equal to itself: a comparison that broke
// transitivity or symmetry would leave pairs out of order. Their sort keys
// compare as they do.
void TestTitleOrder::consistentOrder()
{
    // Chosen so that different pieces often fold to the same text or join into new units: "s" and
    // "s" equal "ß", and "00" before "9" makes a number of value 9.
    const QStringList pieces{"a", "A", "ä", "Ä", "o", "ö", "s", "ß", "ss", "e", "é", "E\u0301", "0",
                             "00", "1", "9", "10", "٣", " ", "-", "z", "Ω", "я", "東"};
    // The standard fixes the sequence of this generator for a given seed, so the texts are the
    // same on each run and platform.
    std::mt19937 random(1007);
    for (int round = 0; round < 50; ++round) {
        std::vector<QString> texts;
        for (int i = 0; i < 60; ++i) {
            QString text;
            // From 0 to 5 pieces, so empty texts occur as well.
            const int length = int(random() % 6);
            for (int j = 0; j < length; ++j)
                text += pieces.at(int(random() % unsigned(pieces.size())));
            texts.push_back(text);
        }
        std::sort(texts.begin(), texts.end(), [](const QString &a, const QString &b) { return TitleOrder::less(a, b); });
        for (std::size_t i = 0; i < texts.size(); ++i) {
            QCOMPARE(TitleOrder::compare(texts[i], texts[i]), 0);
            // Later texts are compared too, not just the neighbour: a break in transitivity can
            // leave neighbours in order while distant texts contradict it. With 60 texts this
            // makes 1770 pairs a round.
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                if (TitleOrder::compare(texts[i], texts[j]) > 0 || TitleOrder::compare(texts[j], texts[i]) < 0)
                    QFAIL(qPrintable(QStringLiteral("\"%1\" stands before \"%2\"").arg(texts[i], texts[j])));
                // The folded keys order the texts alike.
                if (sign(QString::compare(TitleOrder::sortKey(texts[i]), TitleOrder::sortKey(texts[j])))
                    != sign(TitleOrder::compare(texts[i], texts[j])))
                    QFAIL(qPrintable(QStringLiteral("the keys of \"%1\" and \"%2\" differ").arg(texts[i], texts[j])));
            }
        }
    }
}

void TestTitleOrder::starts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("starts");

    QTest::newRow("letter for umlaut") << "Ärger im Büro" << "ar" << true;
    QTest::newRow("umlaut") << "Ärger im Büro" << "är" << true;
    QTest::newRow("capital umlaut") << "Ärger im Büro" << "Är" << true;
    QTest::newRow("umlaut for letter") << "Arm" << "är" << true;
    QTest::newRow("not as ae") << "Ärger im Büro" << "ae" << false;
    // The typed text ends in the middle of the ß, after the first s of "ss", and still has to
    // match.
    QTest::newRow("into the sharp s") << "Straße" << "stras" << true;
    QTest::newRow("ss for sharp s") << "Straße" << "strass" << true;
    QTest::newRow("sharp s for ss") << "Strasse" << "Straß" << true;
    QTest::newRow("sharp s, other letter") << "Straße" << "strasz" << false;
    QTest::newRow("accent") << "Élan" << "el" << true;
    // While typing, the last number may be unfinished, so 1 finds 12. The reverse, 12 typed for 1,
    // does not match.
    QTest::newRow("start of a number") << "Band 12" << "Band 1" << true;
    QTest::newRow("not the start of a number") << "Band 2" << "Band 1" << false;
    QTest::newRow("longer number typed") << "Band 1 Teil" << "Band 12" << false;
    // The blank after 12 ends the typed number, so it is matched as a whole, with the leading zero
    // of the title ignored.
    QTest::newRow("whole number inside") << "Band 012 Teil" << "band 12 t" << true;
    QTest::newRow("only digits") << "1984" << "19" << true;
    QTest::newRow("only digits, other") << "1984" << "2" << false;
    QTest::newRow("only blanks") << "   " << "  " << true;
    QTest::newRow("blank is no letter") << "Ab" << "a " << false;
    QTest::newRow("empty start") << "Abc" << "" << true;
    QTest::newRow("empty text") << "" << "a" << false;
    QTest::newRow("longer than the text") << "Ab" << "abc" << false;
    QTest::newRow("Greek") << "λόγος" << "ΛΟ" << true;
    QTest::newRow("Cyrillic") << "Ёлка" << "ел" << true;
    QTest::newRow("CJK") << "東京" << "東" << true;
    // The character does occur in the title, but in second place, and only the start counts.
    QTest::newRow("CJK, other") << "東京" << "京" << false;
}

void TestTitleOrder::starts()
{
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(bool, starts);
    QCOMPARE(TitleOrder::startsWith(text, start), starts);
}

QTEST_GUILESS_MAIN(TestTitleOrder)
#include "tst_titleorder.moc"
