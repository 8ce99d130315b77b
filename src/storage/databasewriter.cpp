/*
 * Turns the store's loans, media and persons into the bytes of three tab-separated files and puts
 * those into a folder as one replacement. The store is first reduced to plain values, and one set
 * of formatters works on these, so the overloads taking a store and those taking values give the
 * same bytes. Saving and the rescue copy share replaceFiles(), which prepares the new files,
 * compares the old ones with what was read if asked to, and then commits. Before a folder's files
 * are read, completeInterruptedSave() must have returned true for it.
 */
#include "databasewriter.h"

#include "databasefiles.h"
#include "databasereader.h"
#include "filereplacement.h"
#include "filesystem.h"
#include "lendingstore.h"
#include "singleline.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// A text field; a tab or line break in it would split the record, so it is
// written as a blank.
void appendField(QByteArray *line, const QString &text)
{
    // The tab goes before the text, so a record ends without one: ID 7 with the name Ada becomes
    // "7\tAda\n". An empty text still gets its tab, which keeps the number of fields constant.
    line->append('\t');
    line->append(singleLine(text).toUtf8());
}

} // namespace

QVector<LibraryValues::Medium> mediumValues(const LendingStore &store)
{
    QVector<LibraryValues::Medium> values;
    const QMap<int, Medium *> media = store.allMediaMap();
    values.reserve(media.size());
    // QMap iterates by ascending key, which gives the records their order in the file. The detail
    // is worked out here, while the Medium object is at hand; the values keep no pointer to it.
    for (const Medium *medium : media)
        values.append({medium->id(), medium->typeCode(), medium->title(), mediumDetail(*medium)});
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

// The medium comes first: medium 12 lent to person 3 gives "12\t3\n".
void appendLoanLine(QByteArray *content, int mediumId, int personId)
{
    *content += QByteArray::number(mediumId);
    *content += '\t';
    *content += QByteArray::number(personId);
    *content += '\n';
}

void appendMediumLine(QByteArray *content, const LibraryValues::Medium &medium)
{
    *content += QByteArray::number(medium.id);
    *content += '\t';
    *content += QByteArray::number(medium.type);
    appendField(content, medium.title);
    appendField(content, medium.detail);
    *content += '\n';
}

void appendPersonLine(QByteArray *content, const LibraryValues::Person &person)
{
    *content += QByteArray::number(person.id);
    appendField(content, person.name);
    *content += '\n';
}

QByteArray loansFileContent(const LibraryValues &library)
{
    // The content starts with the header, so a library without loans still gives a file with that
    // header and no records.
    QByteArray content = DatabaseFiles::loansHeader();
    // By borrower and in the order of each borrower's lent list, so that an
    // unchanged library is saved in the same bytes and the lent lists come
    // back in their order.
    for (const auto &loan : library.loans)
        appendLoanLine(&content, loan.first, loan.second);
    return content;
}

QByteArray mediaFileContent(const LibraryValues &library)
{
    QByteArray content = DatabaseFiles::mediaHeader();
    for (const LibraryValues::Medium &medium : library.media)
        appendMediumLine(&content, medium);
    return content;
}

QByteArray personsFileContent(const LibraryValues &library)
{
    QByteArray content = DatabaseFiles::personsHeader();
    for (const LibraryValues::Person &person : library.persons)
        appendPersonLine(&content, person);
    return content;
}

QByteArray loansFileContent(const LendingStore &store)
{
    // The loans formatter reads nothing but the loans, so the media and persons can stay empty;
    // the braces follow the member order media, persons, loans.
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

QByteArray libraryState(const LendingStore &store)
{
    // Each content is preceded by its size, which marks where it ends. Without that, "ab" followed
    // by "c" would hash like "a" followed by "bc"; with it the input is "2\nab1\nc" or
    // "1\na2\nbc". The result is the raw 32 bytes, not hex text.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &content : {loansFileContent(store), mediaFileContent(store), personsFileContent(store)}) {
        hash.addData(QByteArray::number(content.size()) + '\n');
        hash.addData(content);
    }
    return hash.result();
}

namespace {

// Without whenRead there is neither a comparison with earlier states nor a call of
// beforeReplacing.
SaveResult replaceFiles(const QDir &dir, const LendingStore &store, const DatabaseFiles::FileStates *whenRead,
                        const std::function<void()> &beforeReplacing = {},
                        const FileSystem::Permissions &model = FileSystem::Permissions())
{
    SaveResult result;
    const QStringList names = DatabaseFiles::fileNames();
    FileReplacement replacement(dir, names);
    // The model counts only when no existing file supplies permissions; a file that is already
    // there keeps its own.
    replacement.setPermissions(model);
    // Called only after prepare() or commit() has returned false, since it reads what they
    // recorded. It leaves changedByOthers empty, which tells such a failure from a stop because of
    // another program's change.
    auto fail = [&result, &replacement]() {
        result.ok = false;
        result.fileName = replacement.failedFile();
        result.reason = replacement.reason();
        result.leftForNextStart = replacement.leftForNextStart();
        result.replacedAny = replacement.replacedAny();
        result.refusedFolder = replacement.refusedFolder();
        result.readOnlyFileSystem = replacement.refusedByFileSystem();
        return result;
    };

    // The same order as DatabaseFiles::fileNames().
    const QVector<QByteArray> contents{loansFileContent(store), mediaFileContent(store), personsFileContent(store)};
    // Contents and names are paired by index, so a different order would put the loans under
    // another file's name. Up to commit() the library's own files stay as they are.
    if (!replacement.prepare(contents))
        return fail();
    // As late as possible before the old files are replaced: a file that
    // another program changed since it was read keeps that program's change.
    // The kept old files are what a failure would put back.
    if (whenRead) {
        // The loop goes on after the first difference, so that the result names each changed file.
        // A file without a recorded state is not compared.
        for (int i = 0; i < names.size(); ++i) {
            if (whenRead->contains(names.at(i)) && whenRead->value(names.at(i)) != replacement.keptState(i))
                result.changedByOthers.append(names.at(i));
        }
        if (!result.changedByOthers.isEmpty()) {
            // Removes the new files and the kept old ones. No system call failed, so fileName and
            // reason stay empty.
            replacement.cancel();
            result.ok = false;
            return result;
        }
        // Compares the state the new bytes will have with the state that was read. The first
        // difference is enough: if the loans differ, the callback runs once and the other two are
        // not looked at. If all are equal it is not called, but the commit still follows.
        for (int i = 0; beforeReplacing && i < contents.size(); ++i) {
            if (fileState(true, contents.at(i)) != whenRead->value(names.at(i))) {
                beforeReplacing();
                break;
            }
        }
    }
    if (!replacement.commit())
        return fail();
    // Leftovers do not turn the save into a failure: commit() returns true once the new files are
    // in place and on the disk.
    result.leftBehind = replacement.leftBehind();
    return result;
}

} // namespace

SaveResult writeDatabase(const QDir &dir, const LendingStore &store, const DatabaseFiles::FileStates *whenRead,
                         const std::function<void()> &beforeReplacing)
{
    const FileSystem::CallScope scope("save");
    return replaceFiles(dir, store, whenRead, beforeReplacing);
}

bool completeInterruptedSave(const QDir &dir, QString *error)
{
    const FileSystem::CallScope scope("start");
    QString fileNames, reason;
    bool refused = false;
    // Also true when there was nothing to complete.
    if (FileReplacement::recover(dir, DatabaseFiles::fileNames(), &fileNames, &reason, &refused))
        return true;
    // Each message below is filled by a single arg() call with several texts; with chained calls,
    // a "%2" within a folder's name would be taken for a place marker.
    const QString folder = QDir::toNativeSeparators(dir.absolutePath());
    // A refusal comes before recover() changes anything, so the message can say that nothing was
    // touched. In the other case some files may have been moved already; the next attempt accepts
    // those as done and goes on with the rest.
    if (refused) {
        *error = QStringLiteral("Im Ordner %1 liegen Reste eines Speicherns, die Medothek nicht sicher "
                                "zuordnen kann.\nDateien: %2\nGrund: %3.\n"
                                "Es wurde nichts gelesen, geändert oder gelöscht.\n\n"
                                "Löschen Sie keine dieser Dateien: Jede kann die einzige Fassung eines Teils Ihrer "
                                "Bibliothek sein. Um die Bibliothek so zu öffnen, wie sie in %4 steht, verschieben Sie "
                                "die Dateien dieses Ordners, deren Namen mit \".medothek\" beginnen, in einen anderen "
                                "Ordner, während Medothek geschlossen ist; dort bleiben sie erhalten.")
                     .arg(folder, fileNames, reason,
                          DatabaseFiles::fileNames().join(QStringLiteral(", ")));
        return false;
    }
    *error = QStringLiteral("Ein unterbrochenes Speichern im Ordner %1 konnte nicht abgeschlossen werden.\n"
                            "Datei: %2\nGrund: %3\n"
                            "Die Dateien wurden nicht gelesen. Beim nächsten Start wird es erneut versucht.")
                 .arg(folder, fileNames, reason);
    return false;
}

QString newRescueFolderPath(const QString &rescueRoot)
{
    // The time is written without colons, which Windows does not allow in file names.
    const QString base = QDir::cleanPath(rescueRoot + QLatin1Char('/')
                                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    QString folder = base;
    // If the plain name and "-2" are taken, the result ends in "-3". Nothing is created here.
    for (int number = 2; QFileInfo::exists(folder); ++number)
        folder = base + QLatin1Char('-') + QString::number(number);
    return folder;
}

FileSystem::Permissions libraryPermissions(const QDir &dir)
{
    QStringList paths;
    for (const QString &name : DatabaseFiles::fileNames())
        paths << dir.absoluteFilePath(name);
    FileSystem::Permissions model;
    QString ignored;
    // On failure a fresh, unknown value is returned instead of whatever model may hold by then.
    if (!FileSystem::permissionsOf(paths, &model, &ignored))
        return FileSystem::Permissions();
    return model;
}

QString writeRescueCopy(const QString &rescueRoot, const LendingStore &store, QString *reason,
                        const FileSystem::Permissions &model)
{
    const FileSystem::CallScope scope("rescue");
    const QString folder = newRescueFolderPath(rescueRoot);
    QStringList made;
    if (!FileSystem::makeFolders(folder, &made, reason)) {
        *reason = QStringLiteral("Der Ordner %1 konnte nicht angelegt werden: %2")
                      .arg(QDir::toNativeSeparators(folder), *reason);
        return QString();
    }
    // A new folder has no earlier state to compare with, hence the null pointer. With no files
    // there yet, all three take the permissions of model.
    const SaveResult result = replaceFiles(QDir(folder), store, nullptr, {}, model);
    if (!result.ok) {
        *reason = result.fileName + QStringLiteral(": ") + result.reason;
        return QString();
    }
    // The folder's own entry, and those of the folders made for it, must
    // reach the disk too, or the copy may be gone after a power loss.
    QStringList parents{QFileInfo(folder).absolutePath()};
    // A folder's entry lies in its parent, so the parents are synced. If both "rescue" and the
    // dated folder in it were made, these are "rescue" and the folder above it, each listed once.
    for (const QString &each : qAsConst(made)) {
        const QString parent = QFileInfo(each).absolutePath();
        if (!parents.contains(parent))
            parents.append(parent);
    }
    for (const QString &parent : qAsConst(parents)) {
        // A failure here returns an empty path although the three files are already written: the
        // copy counts only once its folder entries are on the disk.
        if (!FileSystem::syncFolder(parent, reason)) {
            *reason = QDir::toNativeSeparators(parent) + QStringLiteral(": ") + *reason;
            return QString();
        }
    }
    return folder;
}
