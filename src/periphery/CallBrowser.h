#pragma once

#include <QString>

namespace telvar::CallBrowser {

// Opens an address (or a local file) with the desktop's default program. No result, no message.
void Open(const QString& sCommand);

} // namespace telvar::CallBrowser
