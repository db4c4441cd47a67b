#pragma once

// The trace log as the program has written it so far.

#include "DataFolder.h"
#include "TestTools.h"
#include "uLogger.h"

namespace telvar::test {

inline QByteArray LogFileContent()
{
    FlushLog();
    return ReadAll(DataFilePath(LogFileName(0)));
}

} // namespace telvar::test
