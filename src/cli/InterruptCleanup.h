#pragma once

#include <string>

namespace telvar::cli {

// What a run leaves behind when it is interrupted (Ctrl-C, SIGTERM, SIGHUP): files and folders named
// here are removed by the signal handler, which then ends the process as the signal would have.
// Outputs need no entry: they are unnamed until complete. The handler does only what is safe inside
// a signal handler (unlink and rmdir of names prepared beforehand).
void InstallInterruptCleanup();
// Registers a file (removed first) or a folder (removed after the files, when empty).
void RemoveOnInterrupt(const std::string& path, bool folder);
// Forgets a registration once the run removed the path itself.
void ForgetOnInterrupt(const std::string& path);

} // namespace telvar::cli
