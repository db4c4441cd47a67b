#include "signing/engine/verify/FormatVerifiers.h"

namespace telvar::engine::verify {

void VerifyCmsFile(FileReport& report, const TrustAnchors&, const VerifyOptions&)
{
    report.failure = Error{ErrorCode::NotSupported, "verification of this format is not available yet"};
}

std::vector<SignatureReport> VerifyDetachedCms(std::span<const std::uint8_t>, const ContentReader&, const TrustAnchors&,
                                               const std::string& format, const std::string& location, int firstNumber)
{
    SignatureReport report;
    report.number = firstNumber;
    report.format = format;
    report.location = location;
    report.verdict = Verdict::Indeterminate;
    report.reason = Reason::UnsupportedAlgorithm;
    report.detail = "verification of CMS signatures is not available yet";
    return {report};
}

} // namespace telvar::engine::verify
