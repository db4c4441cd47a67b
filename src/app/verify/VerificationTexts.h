#pragma once

// The Italian words of a verification, shared by the verification window and the command line.
// The engine reports codes and library messages; the user reads these.

#include "app/verify/VerifySignedFiles.h"
#include "signing/engine/verify/SignatureReport.h"

#include <QString>

namespace telvar {

// "Valida", "Non valida", "Non verificabile".
QString VerdictText(engine::verify::Verdict verdict);

// Why a signature is not valid, one sentence without a final stop; the library's detail follows in
// parentheses where it tells the user something (the missing attribute, the chain's fault). Empty
// for Reason::None.
QString ReasonText(engine::verify::Reason reason, const std::string& detail = {});

// "Controfirma della firma #1" for a countersignature, which signs the value of that signature
// rather than the document; empty for any other signature.
QString CountersignatureText(const engine::verify::SignatureReport& signature);

// What a PDF signature covers; empty for a signature that is not in a PDF.
QString CoverageText(engine::verify::PdfCoverage coverage);

// The same, followed by the parts of the PDF changed after the signature when they are known:
// "...; modifiche: contenuto della pagina 1, catalogo del documento".
QString CoverageText(const engine::verify::SignatureReport& signature);

// One part of a PDF changed after a signature: "contenuto della pagina 1".
QString PdfChangeText(const engine::verify::PdfChange& change);

// "Contenuto non coperto da alcuna firma: " and what the file holds that no signature covers
// (container entries, document elements), separated by ", "; empty when every part is covered.
QString UncoveredContentText(const engine::verify::FileReport& report);

// Why a file gave no signature to report (unreadable, damaged, not a signed file, a format that
// cannot be verified).
QString FileFailureText(const engine::Error& failure);

// A trust bundle that could not be loaded, naming it and what is wrong with it.
QString TrustSetupFailureText(const TrustSetupFailure& failure);

// The one outcome of a file: invalid when it is damaged, a signature is invalid or it holds content
// that no signature covers; indeterminate when it cannot be verified or a signature is
// indeterminate; valid when every signature is and they cover all of it.
engine::verify::Verdict FileVerdict(const engine::verify::FileReport& report);

// One line about a file for a list: "2 firme, tutte valide", "2 firme: 1 valida, 1 non valida", the
// failure; a file holding content that no signature covers says so.
QString FileSummaryText(const engine::verify::FileReport& report);

// Said of every signature: verification never goes to the network.
QString RevocationNotCheckedText();

// Said when no authority is trusted: every chain is then unverifiable.
QString NoTrustAnchorsText();

} // namespace telvar
