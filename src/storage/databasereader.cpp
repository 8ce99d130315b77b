#include "databasereader.h"

#include "databasefiles.h"
#include "lendingstore.h"
#include "singleline.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QSet>

#include <utility>

namespace {

constexpr int NewIdRequest = -1;

enum class FileKind { Media, Persons, Loans };

QString remarkWrongFieldCount(FileKind kind)
{
    return kind == FileKind::Media ? QStringLiteral(" (Zeile enthält nicht 4 Elemente).")
                                   : QStringLiteral(" (Zeile enthält nicht 2 Elemente).");
}

// Reads one of the three files. Every record line is split at its tabs and
// handed to the record handler of the file's kind.
class FileReader
{
public:
    FileReader(const LendingStore &store, const LoadTarget &target, QIODevice *diagnostics, QSet<int> *idsRead)
        : store(store), target(target), diagnostics(diagnostics), idsRead(idsRead)
    {
    }

    // file is null when the file does not exist.
    bool read(FileKind kind, QIODevice *file, const QString &fileName, QString *error);

private:
    // Each returns the remark of the error in the line, or an empty text.
    QString handleMedium(const QByteArrayList &fields);
    QString handlePerson(const QByteArrayList &fields);
    QString handleLoan(const QByteArrayList &fields);

    const LendingStore &store;
    const LoadTarget &target;
    QIODevice *diagnostics;
    QSet<int> *idsRead; // from the media and persons files together
};

// A text field. A carriage return inside it (one at the line's end is gone
// already) would be written as a blank, like every line break in the
// library's texts; it becomes that blank here, so that the library loaded is
// the one that is saved.
QString toText(const QByteArray &field)
{
    return singleLine(QString::fromUtf8(field));
}

bool toId(const QByteArray &field, int *value)
{
    bool ok = false;
    *value = field.toInt(&ok, 10);
    return ok;
}

const QString NotANumber = QStringLiteral(" (Zeile enthält keine gültige Zahl).");
const QString IdPresent = QStringLiteral(" (ID bereits vorhanden).");
const QString NoNewId = QStringLiteral(" (keine neue ID mehr frei).");

QString FileReader::handleMedium(const QByteArrayList &fields)
{
    if (fields.size() != 4)
        return remarkWrongFieldCount(FileKind::Media);
    int id, type;
    if (!toId(fields.at(0), &id))
        return NotANumber;
    if (idsRead->contains(id))
        return IdPresent;
    idsRead->insert(id);
    if (!toId(fields.at(1), &type))
        return NotANumber;
    if (type < MediumType::Book || type > MediumType::DVD)
        type = MediumType::Other;
    const int stored = target.addMedium(type, toText(fields.at(2)), toText(fields.at(3)), id);
    if (id == NewIdRequest && stored == NewIdRequest)
        return NoNewId;
    return QString();
}

QString FileReader::handlePerson(const QByteArrayList &fields)
{
    if (fields.size() != 2)
        return remarkWrongFieldCount(FileKind::Persons);
    int id;
    if (!toId(fields.at(0), &id))
        return NotANumber;
    if (idsRead->contains(id))
        return IdPresent;
    idsRead->insert(id);
    const int stored = target.addPerson(toText(fields.at(1)), id);
    if (id == NewIdRequest && stored == NewIdRequest)
        return NoNewId;
    return QString();
}

QString FileReader::handleLoan(const QByteArrayList &fields)
{
    if (fields.size() != 2)
        return remarkWrongFieldCount(FileKind::Loans);
    int mediumId, personId;
    if (!toId(fields.at(0), &mediumId))
        return NotANumber;
    if (!store.hasMedium(mediumId))
        return QStringLiteral(" (ID ist kein Medium).");
    if (!toId(fields.at(1), &personId))
        return NotANumber;
    if (!store.hasPerson(personId)) {
        if (diagnostics) {
            diagnostics->write(fields.at(0) + ' ' + QByteArray::number(mediumId) + '\n');
            diagnostics->write(fields.at(1) + ' ' + QByteArray::number(personId) + '\n');
        }
        return QStringLiteral(" (ID ist keine Person).");
    }
    target.lendMedium(mediumId, personId);
    return QString();
}

bool FileReader::read(FileKind kind, QIODevice *file, const QString &fileName, QString *error)
{
    if (!file)
        return true; // nothing stored yet
    const QString prefix = QStringLiteral("Fehler beim Lesen der Datei '%1' in Zeile ").arg(fileName);

    file->readLine(); // the header names the columns and is not read
    int lineNumber = 1;
    while (!file->atEnd()) {
        QByteArray line = file->readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r')) // written on Windows
            line.chop(1);
        ++lineNumber;

        const QByteArrayList fields = line.split('\t');
        QString remark;
        switch (kind) {
        case FileKind::Media:
            remark = handleMedium(fields);
            break;
        case FileKind::Persons:
            remark = handlePerson(fields);
            break;
        case FileKind::Loans:
            remark = handleLoan(fields);
            break;
        }
        if (!remark.isEmpty()) {
            *error = prefix + QString::number(lineNumber) + remark;
            return false;
        }
    }
    const auto *onDisk = qobject_cast<const QFileDevice *>(file);
    if (onDisk && onDisk->error() != QFileDevice::NoError) {
        *error = prefix + QString::number(lineNumber + 1) + QStringLiteral(" (%1).").arg(onDisk->errorString());
        return false;
    }
    return true;
}

// Opens one file for reading. False, with *error set, for a file that exists
// but cannot be opened; *device stays null for a missing file.
bool openFile(QFile *file, const QString &fileName, QIODevice **device, QString *error)
{
    *device = nullptr;
    if (!file->exists())
        return true; // nothing stored yet
    if (!file->open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Die Datei '%1' konnte nicht geöffnet werden (%2).")
                     .arg(fileName, file->errorString());
        return false;
    }
    *device = file;
    return true;
}

} // namespace

bool readDatabase(const QDir &dir, const LendingStore &store, const LoadTarget &target,
                  QIODevice *diagnostics, QString *error)
{
    QSet<int> idsRead;
    FileReader reader(store, target, diagnostics, &idsRead);
    for (const auto &kind : {std::make_pair(FileKind::Media, DatabaseFiles::mediaFileName()),
                             std::make_pair(FileKind::Persons, DatabaseFiles::personsFileName()),
                             std::make_pair(FileKind::Loans, DatabaseFiles::loansFileName())}) {
        // A file is opened only once the files before it were read without
        // error.
        QFile file(dir.filePath(kind.second));
        QIODevice *device;
        if (!openFile(&file, kind.second, &device, error) || !reader.read(kind.first, device, kind.second, error))
            return false;
    }
    return true;
}

bool readDatabase(const DatabaseDevices &devices, const LendingStore &store, const LoadTarget &target,
                  QIODevice *diagnostics, QString *error)
{
    QSet<int> idsRead;
    FileReader reader(store, target, diagnostics, &idsRead);
    return reader.read(FileKind::Media, devices.media, DatabaseFiles::mediaFileName(), error)
        && reader.read(FileKind::Persons, devices.persons, DatabaseFiles::personsFileName(), error)
        && reader.read(FileKind::Loans, devices.loans, DatabaseFiles::loansFileName(), error);
}
