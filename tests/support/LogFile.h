#pragma once

// The trace log as the program has written it so far.

#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/uLogger.h"

namespace telvar::test {

inline QByteArray LogFileContent()
{
    FlushLog();
    return ReadAll(DataFilePath(LogFileName(0)));
}

} // namespace telvar::test
