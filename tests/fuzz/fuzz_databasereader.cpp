// Feeds arbitrary bytes as the three database files to the reader and checks
// what must hold for every input: every text field is decoded as its UTF-8
// sequences and, byte by byte, the rest as Windows-1252; the library loads,
// or reading stops with one well-formed message about a line that exists
// (line 1 only where it is a record); a library that loaded
// and is written again reads back as the same library, lent lists in the
// same order, and is written again in the same bytes.
//
// An input is the media file, a NUL byte, the persons file, a NUL byte and
// the loans file. A file whose part is missing (fewer NUL bytes) does not
// exist; an empty part is a file of 0 bytes. The loans file may hold NUL
// bytes of its own.

#include "databasefiles.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "singleline.h"
#include "storeloading.h"

#include <QBuffer>
#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

// One file's bytes, or none for a missing file.
struct Part
{
    bool exists = false;
    QByteArray bytes;
};

struct Parts
{
    Part media, persons, loans;
};

Parts splitInput(const QByteArray &input)
{
    Parts parts;
    parts.media = {true, input};
    const int first = input.indexOf('\0');
    if (first < 0)
        return parts;
    parts.media.bytes = input.left(first);
    parts.persons = {true, input.mid(first + 1)};
    const int second = input.indexOf('\0', first + 1);
    if (second < 0)
        return parts;
    parts.persons.bytes = input.mid(first + 1, second - first - 1);
    parts.loans = {true, input.mid(second + 1)};
    return parts;
}

struct Devices
{
    std::unique_ptr<QBuffer> media, persons, loans;

    explicit Devices(const Parts &parts)
    {
        media = open(parts.media);
        persons = open(parts.persons);
        loans = open(parts.loans);
    }
    DatabaseDevices devices() const { return {media.get(), persons.get(), loans.get()}; }

private:
    static std::unique_ptr<QBuffer> open(const Part &part)
    {
        if (!part.exists)
            return nullptr;
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(part.bytes);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }
};

struct Outcome
{
    bool ok = false;
    QString error;
    QByteArray diagnostics;
};

Outcome load(const Parts &parts, StoreLoader *loader)
{
    const Devices devices(parts);
    QBuffer diagnostics;
    diagnostics.open(QIODevice::WriteOnly);
    Outcome outcome;
    outcome.ok = readDatabase(devices.devices(), loader->store, loader->target(), &diagnostics, &outcome.error);
    outcome.diagnostics = diagnostics.data();
    return outcome;
}

// The number of lines of a file, a last line without line end included. The
// line ends are line feeds, or carriage returns in a file without any line
// feed.
int lineCount(const QByteArray &bytes)
{
    const char end = bytes.contains('\n') ? '\n' : '\r';
    return bytes.count(end) + (bytes.isEmpty() || bytes.endsWith(end) ? 0 : 1);
}

// Line 1 is a header unless its first field is a whole number: then it is
// a record too. A byte-order mark at the start of the file is no part of it.
int firstRecordLine(const QByteArray &file)
{
    const QByteArray bytes = file.startsWith("\xEF\xBB\xBF") ? file.mid(3) : file;
    const char end = bytes.contains('\n') ? '\n' : '\r';
    // QByteArray::left() of a negative length is empty.
    auto upTo = [](const QByteArray &text, char separator) {
        const int at = text.indexOf(separator);
        return at < 0 ? text : text.left(at);
    };
    QByteArray first = upTo(bytes, end);
    if (end == '\n' && first.endsWith('\r'))
        first.chop(1);
    bool number = false;
    upTo(first, '\t').toInt(&number, 10);
    return number ? 1 : 2;
}

// A text read from a field, found in another way than the reader finds it:
// each well-formed UTF-8 sequence, tried at every byte with Qt's own decoder
// and its encoder back, is that character; every other byte is a character
// of Windows-1252 (the five it leaves undefined stand for themselves).
QString referenceText(const QByteArray &field)
{
    static const char16_t windows1252[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString text;
    for (int i = 0; i < field.size();) {
        int taken = 0;
        for (int length = 1; length <= 4 && i + length <= field.size() && taken == 0; ++length) {
            const QByteArray candidate = field.mid(i, length);
            if (candidate == "\xEF\xBB\xBF") { // which fromUtf8 would drop
                text += QChar(0xFEFF);
                taken = length;
                continue;
            }
            const QString decoded = QString::fromUtf8(candidate);
            if (!decoded.isEmpty() && decoded.toUtf8() == candidate
                && (!decoded.contains(QChar(0xFFFD)) || candidate == "\xEF\xBF\xBD")) {
                text += decoded;
                taken = length;
            }
        }
        if (taken == 0) {
            const auto byte = static_cast<unsigned char>(field.at(i));
            text += byte >= 0x80 && byte < 0xA0 ? QChar(windows1252[byte - 0x80]) : QChar(byte);
            taken = 1;
        }
        i += taken;
    }
    return singleLine(text);
}

void checkTexts(const Parts &parts)
{
    for (const Part *part : {&parts.media, &parts.persons}) {
        for (const QByteArray &field : part->bytes.split('\t')) {
            if (textFromField(field) != referenceText(field))
                fail("a text is not decoded as its UTF-8 sequences and Windows-1252 bytes",
                     QString::fromLatin1(field.toHex(' ')));
        }
    }
}

void checkError(const Parts &parts, const StoreLoader &loader, const Outcome &outcome)
{
    static const QRegularExpression form(QStringLiteral(
        "^Fehler beim Lesen der Datei '(medothekMedia|medothekPerson|medothekLend)\\.csv' in Zeile ([0-9]+)"
        " \\([^\\n]+\\)\\.$"));
    const QRegularExpressionMatch match = form.match(outcome.error);
    if (!match.hasMatch())
        fail("a read error without the message's form", outcome.error);

    const QString file = match.captured(1);
    const Part &part = file == QLatin1String("medothekMedia") ? parts.media
        : file == QLatin1String("medothekPerson")             ? parts.persons
                                                              : parts.loans;
    if (!part.exists)
        fail("a read error in a file that does not exist", outcome.error);
    const int line = match.captured(2).toInt();
    if (line < firstRecordLine(part.bytes) || line > lineCount(part.bytes))
        fail("a read error about a line that the file does not have", outcome.error);

    // Reading stops at the error: no later file is read.
    if (file == QLatin1String("medothekMedia") && (loader.personsAdded > 0 || loader.loansHandedOn > 0))
        fail("the persons or loans file was read after an error in the media file", outcome.error);
    if (file == QLatin1String("medothekPerson") && loader.loansHandedOn > 0)
        fail("the loans file was read after an error in the persons file", outcome.error);

    const bool noPerson = outcome.error.endsWith(QLatin1String(" (ID ist keine Person)."));
    if (noPerson != !outcome.diagnostics.isEmpty())
        fail("diagnostic lines without a missing person, or none with one", outcome.error);
    if (noPerson && (outcome.diagnostics.count('\n') < 2 || !outcome.diagnostics.endsWith('\n')))
        fail("diagnostics are not two lines", QString::fromUtf8(outcome.diagnostics));
}

void checkRoundTrip(const StoreLoader &first)
{
    const QByteArray media = mediaFileContent(first.store);
    const QByteArray persons = personsFileContent(first.store);
    const QByteArray loans = loansFileContent(first.store);

    StoreLoader second;
    const Outcome reread = load({{true, media}, {true, persons}, {true, loans}}, &second);
    if (!reread.ok || second.refused)
        fail("a saved library does not load", reread.error);
    const QStringList before = librarySnapshot(first.store);
    const QStringList after = librarySnapshot(second.store);
    if (before != after) {
        fail("a saved library loads as another library",
             QStringLiteral("loaded:\n") + before.join(QLatin1Char('\n')) + QStringLiteral("\nsaved and loaded again:\n")
                 + after.join(QLatin1Char('\n')));
    }
    if (mediaFileContent(second.store) != media || personsFileContent(second.store) != persons
        || loansFileContent(second.store) != loans)
        fail("a saved library is saved again in other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Parts parts = splitInput(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    checkTexts(parts);
    StoreLoader loader;
    const Outcome outcome = load(parts, &loader);
    if (loader.refused)
        return 0; // the program stops with the store's own error at that record
    if (!outcome.ok) {
        checkError(parts, loader, outcome);
        return 0;
    }
    if (!outcome.error.isEmpty() || !outcome.diagnostics.isEmpty())
        fail("a library that loads left an error or diagnostics", outcome.error);
    checkRoundTrip(loader);
    return 0;
}
