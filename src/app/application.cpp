#include "application.h"

#include "focusframe.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

void prepareApplication()
{
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Medothek"));
    installFocusFrameStyle();

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    const QString translations = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
    // The interface is German whatever the system's language. Without the
    // translations installed, Qt's texts stay English.
    auto *translator = new QTranslator(qApp);
    if (translator->load(QStringLiteral("qtbase_de"), translations))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
