// Feeds arbitrary bytes as the three database files to the reader and checks
// what must hold for every input: the library loads, or reading stops with
// one well-formed message about a line that exists; a library that loaded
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
    if (line < 2 || line > lineCount(part.bytes))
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
