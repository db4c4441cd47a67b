#include "signing/engine/verify/FormatVerifiers.h"

namespace telvar::engine::verify {

void VerifyPdfFile(FileReport& report, const TrustAnchors&, const VerifyOptions&)
{
    report.failure = Error{ErrorCode::NotSupported, "verification of this format is not available yet"};
}

} // namespace telvar::engine::verify
