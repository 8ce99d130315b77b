#include "databasewriter.h"

#include "databasefiles.h"
#include "lendingstore.h"
#include "singleline.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>

#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Brings what was written to file onto the disk, so that a full or failing
// disk shows here, before any old file is replaced.
bool syncToDisk(QSaveFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// A text field; a tab or line break in it would split the record, so it is
// written as a blank.
void appendField(QByteArray *line, const QString &text)
{
    line->append('\t');
    line->append(singleLine(text).toUtf8());
}

} // namespace

QByteArray loansFileContent(const LendingStore &store)
{
    QByteArray content = DatabaseFiles::loansHeader();
    const QHash<int, int> loans = store.loanTable();
    for (auto it = loans.cbegin(); it != loans.cend(); ++it) {
        content += QByteArray::number(it.key());
        content += '\t';
        content += QByteArray::number(it.value());
        content += '\n';
    }
    return content;
}

QByteArray mediaFileContent(const LendingStore &store)
{
    QByteArray content = DatabaseFiles::mediaHeader();
    const QMap<int, Medium *> media = store.allMediaMap();
    for (const Medium *medium : media) {
        content += QByteArray::number(medium->id());
        content += '\t';
        content += QByteArray::number(medium->type());
        appendField(&content, medium->title());
        appendField(&content, mediumDetail(*medium));
        content += '\n';
    }
    return content;
}

QByteArray personsFileContent(const LendingStore &store)
{
    QByteArray content = DatabaseFiles::personsHeader();
    const QMap<int, Person *> persons = store.allPersonsMap();
    for (const Person *person : persons) {
        content += QByteArray::number(person->id());
        appendField(&content, person->name());
        content += '\n';
    }
    return content;
}

SaveResult writeDatabase(const QDir &dir, const LendingStore &store)
{
    const struct
    {
        QString name;
        QByteArray content;
    } files[] = {
        {DatabaseFiles::loansFileName(), loansFileContent(store)},
        {DatabaseFiles::mediaFileName(), mediaFileContent(store)},
        {DatabaseFiles::personsFileName(), personsFileContent(store)},
    };

    SaveResult result;
    auto fail = [&result](const QString &name, const QString &reason) {
        result.ok = false;
        result.fileName = name;
        result.reason = reason;
        return result;
    };

    // Until commit() the old files stay untouched; a QSaveFile that is
    // destroyed uncommitted removes its temporary file. All three are on the
    // disk before the first one replaces its old file, so that what is left
    // to go wrong is the renaming alone.
    std::vector<std::unique_ptr<QSaveFile>> written;
    for (const auto &file : files) {
        auto out = std::make_unique<QSaveFile>(dir.filePath(file.name));
        if (!out->open(QIODevice::WriteOnly))
            return fail(file.name, out->errorString());
        if (out->write(file.content) != file.content.size())
            return fail(file.name, out->errorString());
        if (!syncToDisk(*out)) {
            const QString reason = out->error() != QFileDevice::NoError ? out->errorString()
                                                                         : qt_error_string();
            return fail(file.name, reason);
        }
        written.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (!written[i]->commit())
            return fail(files[i].name, written[i]->errorString());
    }
    return result;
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
