#pragma once

// The end of a run. Once the library is saved, what is left is taking down
// the window with every widget of every row, one by one, and that takes
// seconds with a large library: the files are long written, but the program
// is still running. It may end without that when nothing else depends on the
// rest of the teardown.
//
// It owns nothing and saves nothing: the window's destructor calls
// endProcessNow only after its save (see MainWindow::endProcessAfterSaving),
// and must not call it before, since the process ends with whatever is left
// unwritten.

// True when the process may end right after saving: it holds no clipboard
// content that the teardown would hand over to the desktop, and it is no
// sanitizer build (whose leak check runs at the end of a full teardown).
bool mayEndRightAfterSaving();

// Ends the process at once with status, after flushing the standard streams.
[[noreturn]] void endProcessNow(int status);
