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

// One part of a signed file as the engine names it (SignatureReport::coveredEntries,
// FileReport::uncoveredContent), for the user: "/" is "l'intero documento", an element's path
// "elemento /Fattura/Allegato[2]", "PATH/text()" "testo dell'elemento PATH", a count of parts left
// unnamed "+6" "altri 6 elementi". In a container (`inContainer`) a name is an entry as stored,
// and a place inside one of its XML signature files follows that file's name:
// "META-INF/signatures.xml, elemento /...".
QString ContentPartText(const std::string& part, bool inContainer);

// What a signature covers, its parts as ContentPartText tells them, separated by ", "; empty when
// the signature names no part (CMS and PDF signatures say it otherwise).
QString CoveredContentText(const engine::verify::SignatureReport& signature);

// "Contenuto non coperto da alcuna firma: " and what the file holds that no signature covers
// (container entries, document elements, as ContentPartText tells them), separated by ", "; empty
// when every part is covered.
QString UncoveredContentText(const engine::verify::FileReport& report);

// What the signature's same-document references were digested over, for a window to show instead
// of the file around it (which may hold unsigned look-alikes): each part after a line that names
// it ("Firma 1 - l'intero documento:"), as UTF-8 text; "contenuto troppo grande per essere
// mostrato" for a part not held whole, and a part that is not text is told by its size. Empty when
// the signature has no such part.
QString SignedContentText(const engine::verify::SignatureReport& signature);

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
