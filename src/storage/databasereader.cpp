#include "databasereader.h"

#include "databasefiles.h"
#include "filesystem.h"
#include "lendingstore.h"
#include "librarymerge.h"
#include "singleline.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QDir>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

constexpr int NewIdRequest = -1;

enum class FileKind { Media, Persons, Loans };

QString remarkWrongFieldCount(FileKind kind)
{
    return kind == FileKind::Media ? QStringLiteral(" (Zeile enthält nicht 4 Elemente).")
                                   : QStringLiteral(" (Zeile enthält nicht 2 Elemente).");
}

// What is wrong with a line: the problem, and the field at fault.
struct Fault
{
    DamagedLine::Problem problem = DamagedLine::None;
    int field = -1;
};

// Reads one of the three files. Every record line is split at its tabs and
// handed to the record handler of the file's kind.
class FileReader
{
public:
    FileReader(const LendingStore &store, const LoadTarget &target, QIODevice *diagnostics, QSet<int> *idsRead)
        : store(store), target(target), diagnostics(diagnostics), idsRead(idsRead)
    {
    }

    // content is null when the file does not exist.
    bool read(FileKind kind, const QByteArray *content, const QString &fileName, QString *error,
              DamagedLine *damaged);

private:
    // Each returns what is wrong with the line; no problem when nothing is.
    Fault handleMedium(const QByteArrayList &fields);
    Fault handlePerson(const QByteArrayList &fields);
    Fault handleLoan(const QByteArrayList &fields);

    const LendingStore &store;
    const LoadTarget &target;
    QIODevice *diagnostics;
    QSet<int> *idsRead; // from the media and persons files together
};

// The length of the well-formed UTF-8 sequence at p (before end), or 0 when
// none starts there: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
int utf8SequenceAt(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = *p;
    int more;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i <= more; ++i) {
        if (p + i >= end || p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF))
            return 0;
    }
    return more + 1;
}

// Windows-1252 for the bytes 0x80 to 0x9F; the five it leaves undefined
// stand for themselves, as in Latin-1, like all bytes from 0xA0 on.
const ushort Windows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

// UTF-8 as the program writes it. A byte that is not part of a well-formed
// UTF-8 sequence comes from elsewhere (a spreadsheet saving in
// Windows-1252, say, or a line added by hand to a UTF-8 file) and is read as
// Windows-1252, so that no byte is lost and the UTF-8 around it is kept; it
// is saved back as UTF-8. A byte-order mark inside a text is a character of
// the text like any other (one at the start of a file is skipped before the
// lines are read). A carriage return inside the field (one at the line's end is
// gone already) would be written as a blank, like every line break in the
// library's texts; it becomes that blank here, so that the library loaded is
// the one that is saved.
LoadTarget storeTarget(LendingStore &store, bool *refused)
{
    LoadTarget target;
    target.addMedium = [&store, refused](int type, const QString &title, const QString &detail, int id) {
        if (refused && *refused)
            return -1;
        Medium *medium = createMedium(type, title, detail);
        if (!(id == -1 ? store.insertMediumWithNewId(medium) : store.insertMedium(medium, id))) {
            delete medium;
            if (refused && id != -1)
                *refused = true;
            return -1;
        }
        return medium->id();
    };
    target.addPerson = [&store, refused](const QString &name, int id) {
        if (refused && *refused)
            return -1;
        auto *person = new Person(name);
        if (!(id == -1 ? store.insertPersonWithNewId(person) : store.insertPerson(person, id))) {
            delete person;
            if (refused && id != -1)
                *refused = true;
            return -1;
        }
        return person->id();
    };
    target.lendMedium = [&store, refused](int mediumId, int personId) {
        if ((refused && *refused) || !store.hasMedium(mediumId) || !store.hasPerson(personId))
            return;
        store.clearLoan(mediumId);
        store.setLoan(mediumId, personId);
    };
    return target;
}

void handOver(const LibrarySnapshot &library, const LoadTarget &target)
{
    for (auto it = library.media.cbegin(); it != library.media.cend(); ++it)
        target.addMedium(it->type, it->title, it->detail, it.key());
    for (auto it = library.persons.cbegin(); it != library.persons.cend(); ++it)
        target.addPerson(it.value(), it.key());
    for (const auto &loan : library.loans)
        target.lendMedium(loan.first, loan.second);
}

QString textFromField(const QByteArray &field)
{
    const auto *p = reinterpret_cast<const unsigned char *>(field.constData());
    const auto *end = p + field.size();
    QString text;
    text.reserve(field.size());
    while (p < end) {
        const int length = utf8SequenceAt(p, end);
        if (length == 0) {
            const unsigned char byte = *p++;
            text += byte >= 0x80 && byte < 0xA0 ? QChar(Windows1252[byte - 0x80]) : QChar(byte);
            continue;
        }
        static const unsigned char leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        char32_t code = *p & leadBits[length];
        for (int i = 1; i < length; ++i)
            code = (code << 6) | (p[i] & 0x3F);
        p += length;
        if (QChar::requiresSurrogates(code)) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(ushort(code));
        }
    }
    return singleLine(text);
}

namespace {

// The lines of a file, without their line ends. A line ends with a line
// feed (a carriage return before it is dropped too); a file without any line
// feed but with carriage returns, as old Mac programs write, has those as
// its line ends. The last line may end without one.
QByteArrayList linesOf(const QByteArray &content)
{
    const bool lineFeeds = content.contains('\n');
    QByteArrayList lines = content.split(lineFeeds ? '\n' : '\r');
    if (lines.last().isEmpty())
        lines.removeLast(); // after the last line end, or an empty file
    if (lineFeeds) {
        for (QByteArray &line : lines) {
            if (line.endsWith('\r')) // written on Windows
                line.chop(1);
        }
    }
    return lines;
}

bool toId(const QByteArray &field, int *value)
{
    bool ok = false;
    *value = field.toInt(&ok, 10);
    // toInt() reads up to a NUL byte only: "3\0x" would pass as 3.
    return ok && !field.contains('\0');
}

QString remarkOf(FileKind kind, DamagedLine::Problem problem)
{
    switch (problem) {
    case DamagedLine::FieldCount:
        return remarkWrongFieldCount(kind);
    case DamagedLine::NotANumber:
        return QStringLiteral(" (Zeile enthält keine gültige Zahl).");
    case DamagedLine::IdPresent:
        return QStringLiteral(" (ID bereits vorhanden).");
    case DamagedLine::NoNewId:
        return QStringLiteral(" (keine neue ID mehr frei).");
    case DamagedLine::NoMedium:
        return QStringLiteral(" (ID ist kein Medium).");
    case DamagedLine::NoPerson:
        return QStringLiteral(" (ID ist keine Person).");
    case DamagedLine::AlreadyLent:
        return QStringLiteral(" (Medium ist bereits verliehen).");
    case DamagedLine::None:
        break;
    }
    return QString();
}

Fault FileReader::handleMedium(const QByteArrayList &fields)
{
    if (fields.size() != 4)
        return {DamagedLine::FieldCount};
    int id, type;
    if (!toId(fields.at(0), &id))
        return {DamagedLine::NotANumber, 0};
    if (idsRead->contains(id))
        return {DamagedLine::IdPresent, 0};
    idsRead->insert(id);
    // Every code is kept as it is: one other than 0 to 2 is a medium of
    // another kind, and is saved back with its code.
    if (!toId(fields.at(1), &type))
        return {DamagedLine::NotANumber, 1};
    const int stored = target.addMedium(type, textFromField(fields.at(2)), textFromField(fields.at(3)), id);
    if (id == NewIdRequest && stored == NewIdRequest)
        return {DamagedLine::NoNewId, 0};
    return {};
}

Fault FileReader::handlePerson(const QByteArrayList &fields)
{
    if (fields.size() != 2)
        return {DamagedLine::FieldCount};
    int id;
    if (!toId(fields.at(0), &id))
        return {DamagedLine::NotANumber, 0};
    if (idsRead->contains(id))
        return {DamagedLine::IdPresent, 0};
    idsRead->insert(id);
    const int stored = target.addPerson(textFromField(fields.at(1)), id);
    if (id == NewIdRequest && stored == NewIdRequest)
        return {DamagedLine::NoNewId, 0};
    return {};
}

Fault FileReader::handleLoan(const QByteArrayList &fields)
{
    if (fields.size() != 2)
        return {DamagedLine::FieldCount};
    int mediumId, personId;
    if (!toId(fields.at(0), &mediumId))
        return {DamagedLine::NotANumber, 0};
    if (!store.hasMedium(mediumId))
        return {DamagedLine::NoMedium, 0};
    if (!toId(fields.at(1), &personId))
        return {DamagedLine::NotANumber, 1};
    if (!store.hasPerson(personId)) {
        if (diagnostics) {
            diagnostics->write(fields.at(0) + ' ' + QByteArray::number(mediumId) + '\n');
            diagnostics->write(fields.at(1) + ' ' + QByteArray::number(personId) + '\n');
        }
        return {DamagedLine::NoPerson, 1};
    }
    // One medium can be with one person only: a second line would take it
    // from the first borrower without a word.
    if (store.loanTable().contains(mediumId))
        return {DamagedLine::AlreadyLent, 0};
    target.lendMedium(mediumId, personId);
    return {};
}

bool FileReader::read(FileKind kind, const QByteArray *content, const QString &fileName, QString *error,
                      DamagedLine *damaged)
{
    if (!content)
        return true; // nothing stored yet
    const QString prefix = QStringLiteral("Fehler beim Lesen der Datei '%1' in Zeile ").arg(fileName);

    // A byte-order mark, which editors on Windows put at the start of a
    // UTF-8 file, belongs to no line: the header or the first record
    // starts after it.
    static const QByteArray ByteOrderMark = "\xEF\xBB\xBF";
    const QByteArrayList lines =
        linesOf(content->startsWith(ByteOrderMark) ? content->mid(ByteOrderMark.size()) : *content);
    // Line 1 is the header, which names the columns and is not read, unless
    // it starts with a number: then the file was written without its header
    // (by hand, or by a spreadsheet), and the line is a record.
    int first = 1;
    int number;
    if (!lines.isEmpty() && toId(lines.first().split('\t').first(), &number))
        first = 0;
    for (int index = first; index < lines.size(); ++index) {
        const QByteArrayList fields = lines.at(index).split('\t');
        Fault fault;
        switch (kind) {
        case FileKind::Media:
            fault = handleMedium(fields);
            break;
        case FileKind::Persons:
            fault = handlePerson(fields);
            break;
        case FileKind::Loans:
            fault = handleLoan(fields);
            break;
        }
        if (fault.problem != DamagedLine::None) {
            *error = prefix + QString::number(index + 1) + remarkOf(kind, fault.problem);
            if (damaged) {
                damaged->problem = fault.problem;
                damaged->fileName = fileName;
                damaged->number = index + 1;
                damaged->bytes = lines.at(index).left(DamagedLine::MaxBytes);
                damaged->fieldCount = fields.size();
                damaged->field = fault.field;
                damaged->fieldBytes = fault.field >= 0 ? fields.at(fault.field).left(DamagedLine::MaxBytes)
                                                       : QByteArray();
            }
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray fileState(bool exists, const QByteArray &bytes)
{
    return exists ? QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) : QByteArray();
}

bool readDatabase(const QDir &dir, const LendingStore &store, const LoadTarget &target,
                  QIODevice *diagnostics, QString *error, DatabaseFiles::FileStates *states,
                  DamagedLine *damaged)
{
    QSet<int> idsRead;
    FileReader reader(store, target, diagnostics, &idsRead);
    for (const auto &kind : {std::make_pair(FileKind::Media, DatabaseFiles::mediaFileName()),
                             std::make_pair(FileKind::Persons, DatabaseFiles::personsFileName()),
                             std::make_pair(FileKind::Loans, DatabaseFiles::loansFileName())}) {
        // A file is read only once the files before it were read without
        // error.
        bool exists;
        QByteArray content;
        QString reason;
        if (!FileSystem::readFile(dir.filePath(kind.second), &exists, &content, &reason)) {
            *error = QStringLiteral("Die Datei '%1' konnte nicht gelesen werden: %2.").arg(kind.second, reason);
            return false;
        }
        if (states)
            states->insert(kind.second, fileState(exists, content));
        if (!reader.read(kind.first, exists ? &content : nullptr, kind.second, error, damaged))
            return false;
    }
    return true;
}

bool readDatabase(const DatabaseDevices &devices, const LendingStore &store, const LoadTarget &target,
                  QIODevice *diagnostics, QString *error, DamagedLine *damaged)
{
    QSet<int> idsRead;
    FileReader reader(store, target, diagnostics, &idsRead);
    const QByteArray media = devices.media ? devices.media->readAll() : QByteArray();
    const QByteArray persons = devices.persons ? devices.persons->readAll() : QByteArray();
    const QByteArray loans = devices.loans ? devices.loans->readAll() : QByteArray();
    return reader.read(FileKind::Media, devices.media ? &media : nullptr, DatabaseFiles::mediaFileName(), error,
                       damaged)
        && reader.read(FileKind::Persons, devices.persons ? &persons : nullptr, DatabaseFiles::personsFileName(),
                       error, damaged)
        && reader.read(FileKind::Loans, devices.loans ? &loans : nullptr, DatabaseFiles::loansFileName(), error,
                       damaged);
}

QString shownLine(const QByteArray &bytes, int maxChars)
{
    // Enough bytes for maxChars characters of up to four bytes each.
    const int taken = std::min<int>(bytes.size(), maxChars * 4 + 4);
    QByteArray visible;
    visible.reserve(taken + 16);
    for (int i = 0; i < taken; ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        if (byte == '\t')
            visible += "\xE2\x87\xA5"; // ⇥
        else if (byte < 0x20) // the control pictures from U+2400
            visible += QString(QChar(0x2400 + byte)).toUtf8();
        else if (byte == 0x7F)
            visible += "\xE2\x90\xA1"; // ␡
        else
            visible += char(byte);
    }
    QString text = textFromField(visible);
    bool cut = taken < bytes.size();
    if (text.size() > maxChars) {
        int end = maxChars;
        if (text.at(end - 1).isHighSurrogate())
            --end;
        text.truncate(end);
        cut = true;
    }
    if (cut)
        text += QStringLiteral(" …");
    return text;
}

namespace {

QString fieldsText(int count)
{
    return count == 1 ? QStringLiteral("1 Feld") : QStringLiteral("%1 Felder").arg(count);
}

} // namespace

QString DamagedLine::explanation() const
{
    QString text = problemText();
    // A file saved as UTF-16 has a NUL byte beside every ASCII character.
    if (bytes.contains('\0')) {
        text += QStringLiteral(" Die Zeile enthält Null-Zeichen (␀); ist die Datei in einer anderen Kodierung "
                               "gespeichert (etwa UTF-16), speichern Sie sie im Texteditor als UTF-8.");
    }
    return text;
}

QString DamagedLine::problemText() const
{
    const bool media = fileName == DatabaseFiles::mediaFileName();
    const bool persons = fileName == DatabaseFiles::personsFileName();
    const QString field = shownLine(fieldBytes, 40);
    // The columns of the file, by field.
    const QStringList columns = media ? QStringList{QStringLiteral("ID"), QStringLiteral("Typ")}
        : persons                     ? QStringList{QStringLiteral("ID")}
                                      : QStringList{QStringLiteral("Medium"), QStringLiteral("Ausgeliehen an")};
    const QString column = this->field >= 0 && this->field < columns.size() ? columns.at(this->field) : QString();
    switch (problem) {
    case FieldCount: {
        QString text;
        if (bytes.isEmpty())
            text = QStringLiteral("Die Zeile ist leer. ");
        else
            text = QStringLiteral("Die Zeile hat %1. ").arg(fieldsText(fieldCount));
        if (media) {
            text += QStringLiteral("Ein Medium braucht genau 4 Felder, getrennt durch je einen Tabulator (⇥): ID, "
                                   "Typ, Titel und Detail. Das Detail darf leer sein, der Tabulator davor muss aber "
                                   "stehen.");
        } else if (persons) {
            text += QStringLiteral("Eine Person braucht genau 2 Felder, getrennt durch einen Tabulator (⇥): ID und "
                                   "Name.");
        } else {
            text += QStringLiteral("Eine Ausleihe braucht genau 2 Felder, getrennt durch einen Tabulator (⇥): die ID "
                                   "des Mediums und die ID der Person, an die es verliehen ist.");
        }
        if (fieldCount > (media ? 4 : 2))
            text += QStringLiteral(" Ein Tabulator zu viel, etwa in einem Titel oder Namen, teilt die Zeile in "
                                   "ein Feld mehr.");
        return text;
    }
    case NotANumber: {
        QString text = QStringLiteral("Im Feld „%1“ steht „%2“; dort muss eine ganze Zahl stehen, ohne Leerzeichen")
                           .arg(column, field);
        if (media && this->field == 1)
            text += QStringLiteral(": 0 für ein Buch, 1 für eine CD, 2 für eine DVD, 3 für ein anderes Medium.");
        else
            text += QStringLiteral(", zum Beispiel 12.");
        return text;
    }
    case IdPresent:
        return QStringLiteral("Die ID %1 steht schon in einer Zeile davor, in dieser Datei oder in der Datei "
                              "der Medien. Medien und Personen haben zusammen eine Reihe von IDs: jede ID darf nur "
                              "einmal vorkommen.")
            .arg(field);
    case NoNewId:
        return QStringLiteral("Die ID -1 verlangt eine neue ID, es ist aber keine mehr frei.");
    case NoMedium:
        return QStringLiteral("Ein Medium mit der ID %1 gibt es in der Datei %2 nicht.")
            .arg(field, DatabaseFiles::mediaFileName());
    case NoPerson:
        return QStringLiteral("Eine Person mit der ID %1 gibt es in der Datei %2 nicht.")
            .arg(field, DatabaseFiles::personsFileName());
    case AlreadyLent:
        return QStringLiteral("Das Medium mit der ID %1 ist schon in einer Zeile davor verliehen; ein Medium kann "
                              "nur an eine Person verliehen sein.")
            .arg(field);
    case None:
        break;
    }
    return QString();
}
