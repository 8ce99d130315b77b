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
// as soon as an event loop runs, a start-up message's or the main one. Once
// it was taken up, endRequested() is true: no further start-up message is
// shown, and the entry function does not show the main window but destroys
// it at once, which saves the library (see takeEndRequest). Without a POSIX
// system nothing is done.
//
// QuitOnSignals owns, while it lives, the handlers of the three signals (the
// default action comes back when it goes), the socket pair and its notifier;
// the start-up state behind endRequested() lives on the GUI thread. It saves
// nothing and touches no window or file itself: it only ends the event loop,
// and the window's destructor does the rest as after a close.
//
// Whether a signal was taken up while the program starts, before the
// entry function called takeEndRequest().
bool endRequested();
// Ends the start: returns whether a signal was taken up during it. A signal
// that comes later ends the event loop as before, and a message of the end
// (a failed save) is shown as at any other end.
bool takeEndRequest();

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
