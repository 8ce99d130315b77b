#include "quickend.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define MEDOTHEK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEDOTHEK_SANITIZED 1
#endif
#endif

bool mayEndRightAfterSaving()
{
#ifdef MEDOTHEK_SANITIZED
    return false;
#else
    // Text the user copied from Medothek stays pasteable after the end only
    // because the teardown hands it to the desktop's clipboard manager.
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return !clipboard->ownsClipboard() && !clipboard->ownsSelection() && !clipboard->ownsFindBuffer();
#endif
}

void endProcessNow(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}
