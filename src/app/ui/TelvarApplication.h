#pragma once

class QApplication;

namespace telvar {

// The program from its first step to the end of the event loop: start-up checks, windows,
// event loop, shutdown. Returns the process exit code.
int RunTelvarApplication(QApplication& app);

// The start-up checks before any window: start line, data folders, stocked files, native
// libraries. Returns false (after its message) when the program cannot go on.
bool InitializeProgram();

// Loads Qt's Italian translation (the file dialog, standard buttons and the rest of Qt's own
// texts) from Qt's translations folder. False, and logged, when it is not installed: Qt's texts
// then stay in English.
bool InstallQtItalianTranslation();

} // namespace telvar
