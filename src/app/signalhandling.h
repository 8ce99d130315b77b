#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the application's event loop when the process gets SIGTERM (a logout
// or a shutdown), SIGINT (Ctrl+C in the terminal) or SIGHUP (the terminal was
// closed), just as closing the main window does, so that the program ends the
// normal way and the library is saved.
//
// The signal handler itself only writes the signal's number into a socket;
// the event loop reads it from there and ends, so nothing but a write runs in
// the handler. A modal dialog open at that moment is left with its cancel
// result; a signal that comes while the program is still loading is taken up
// as soon as the event loop runs. Without a POSIX system nothing is done.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; false when that failed (the signals then keep
    // their default action). Only one object may exist at a time.
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

private slots:
    void signalReceived();

private:
    QSocketNotifier *m_notifier = nullptr;
};
