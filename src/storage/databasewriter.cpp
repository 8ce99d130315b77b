#include "databasewriter.h"

#include "databasefiles.h"
#include "databasereader.h"
#include "filereplacement.h"
#include "filesystem.h"
#include "lendingstore.h"
#include "singleline.h"

#include <QDateTime>
#include <QDir>

namespace {

// A text field; a tab or line break in it would split the record, so it is
// written as a blank.
void appendField(QByteArray *line, const QString &text)
{
    line->append('\t');
    line->append(singleLine(text).toUtf8());
}

} // namespace

QVector<LibraryValues::Medium> mediumValues(const LendingStore &store)
{
    QVector<LibraryValues::Medium> values;
    const QMap<int, Medium *> media = store.allMediaMap();
    values.reserve(media.size());
    for (const Medium *medium : media)
        values.append({medium->id(), medium->type(), medium->title(), mediumDetail(*medium)});
    return values;
}

QVector<LibraryValues::Person> personValues(const LendingStore &store)
{
    QVector<LibraryValues::Person> values;
    const QMap<int, Person *> persons = store.allPersonsMap();
    values.reserve(persons.size());
    for (const Person *person : persons)
        values.append({person->id(), person->name()});
    return values;
}

LibraryValues libraryValues(const LendingStore &store)
{
    return {mediumValues(store), personValues(store), store.loansByBorrower()};
}

QByteArray loansFileContent(const LibraryValues &library)
{
    QByteArray content = DatabaseFiles::loansHeader();
    // By borrower and in the order of each borrower's lent list, so that an
    // unchanged library is saved in the same bytes and the lent lists come
    // back in their order.
    for (const auto &loan : library.loans) {
        content += QByteArray::number(loan.first);
        content += '\t';
        content += QByteArray::number(loan.second);
        content += '\n';
    }
    return content;
}

QByteArray mediaFileContent(const LibraryValues &library)
{
    QByteArray content = DatabaseFiles::mediaHeader();
    for (const LibraryValues::Medium &medium : library.media) {
        content += QByteArray::number(medium.id);
        content += '\t';
        content += QByteArray::number(medium.type);
        appendField(&content, medium.title);
        appendField(&content, medium.detail);
        content += '\n';
    }
    return content;
}

QByteArray personsFileContent(const LibraryValues &library)
{
    QByteArray content = DatabaseFiles::personsHeader();
    for (const LibraryValues::Person &person : library.persons) {
        content += QByteArray::number(person.id);
        appendField(&content, person.name);
        content += '\n';
    }
    return content;
}

QByteArray loansFileContent(const LendingStore &store)
{
    return loansFileContent(LibraryValues{{}, {}, store.loansByBorrower()});
}

QByteArray mediaFileContent(const LendingStore &store)
{
    return mediaFileContent(LibraryValues{mediumValues(store), {}, {}});
}

QByteArray personsFileContent(const LendingStore &store)
{
    return personsFileContent(LibraryValues{{}, personValues(store), {}});
}

namespace {

// The names of the files in dir that are not what states says they were
// when read. On a file that cannot be read, *failure says why.
QStringList changedFiles(const QDir &dir, const DatabaseFiles::FileStates &states, SaveResult *failure)
{
    QStringList changed;
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        bool exists;
        QByteArray bytes;
        QString reason;
        if (!FileSystem::readFile(dir.filePath(it.key()), &exists, &bytes, &reason)) {
            failure->ok = false;
            failure->fileName = it.key();
            failure->reason = reason;
            return changed;
        }
        if (fileState(exists, bytes) != it.value())
            changed.append(it.key());
    }
    return changed;
}

} // namespace

SaveResult writeDatabase(const QDir &dir, const LendingStore &store, const DatabaseFiles::FileStates *whenRead,
                         const std::function<void()> &beforeReplacing)
{
    SaveResult result;
    FileReplacement replacement(dir, DatabaseFiles::fileNames());
    auto fail = [&result, &replacement]() {
        result.ok = false;
        result.fileName = replacement.failedFile();
        result.reason = replacement.reason();
        result.leftForNextStart = replacement.leftForNextStart();
        return result;
    };

    // The same order as DatabaseFiles::fileNames().
    const QVector<QByteArray> contents{loansFileContent(store), mediaFileContent(store), personsFileContent(store)};
    if (!replacement.prepare(contents))
        return fail();
    // As late as possible before the old files are replaced: a file that
    // another program changed since it was read keeps that program's change.
    if (whenRead) {
        result.changedByOthers = changedFiles(dir, *whenRead, &result);
        if (!result.ok || !result.changedByOthers.isEmpty()) {
            replacement.cancel();
            result.ok = false;
            return result;
        }
        for (int i = 0; beforeReplacing && i < contents.size(); ++i) {
            if (fileState(true, contents.at(i)) != whenRead->value(DatabaseFiles::fileNames().at(i))) {
                beforeReplacing();
                break;
            }
        }
    }
    if (!replacement.commit())
        return fail();
    return result;
}

bool completeInterruptedSave(const QDir &dir, QString *error)
{
    QString fileName, reason;
    if (FileReplacement::recover(dir, DatabaseFiles::fileNames(), &fileName, &reason))
        return true;
    *error = QStringLiteral("Ein unterbrochenes Speichern im Ordner %1 konnte nicht abgeschlossen werden.\n"
                            "Datei: %2\nGrund: %3\n"
                            "Die Dateien wurden nicht gelesen. Beim nächsten Start wird es erneut versucht.")
                 .arg(QDir::toNativeSeparators(dir.absolutePath()), fileName, reason);
    return false;
}

QString writeRescueCopy(const QString &rescueRoot, const LendingStore &store, QString *reason)
{
    const QString folderName =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QDir folder(rescueRoot + QLatin1Char('/') + folderName);
    if (!folder.mkpath(QStringLiteral("."))) {
        *reason = QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.")
                      .arg(QDir::toNativeSeparators(folder.path()));
        return QString();
    }
    const SaveResult result = writeDatabase(folder, store);
    if (!result.ok) {
        *reason = result.fileName + QStringLiteral(": ") + result.reason;
        return QString();
    }
    return folder.absolutePath();
}
