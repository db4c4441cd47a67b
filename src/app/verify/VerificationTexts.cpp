/*
 * Turns the reports of the verification engine into the Italian texts shown to the user: verdicts,
 * failure reasons, PDF coverage with its later changes, covered and uncovered content, and the
 * decoded signed parts. The per-signature helpers are combined by the file-level ones. FileVerdict
 * folds a file failure and all signature verdicts into one verdict, and FileSummaryText writes the
 * matching sentence, checking the same conditions in the same order. All functions are free and
 * keep no state. A report whose format starts with "ASiC" changes how content names are read,
 * because names of the form "META-INF/….xml:place" are split into the file and a place inside it.
 */
#include "app/verify/VerificationTexts.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace telvar {

using engine::verify::PdfCoverage;
using engine::verify::Reason;
using engine::verify::Verdict;

// Indeterminate, and any value not listed, falls through to "Non verificabile".
QString VerdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Valid:
        return QStringLiteral("Valida");
    case Verdict::Invalid:
        return QStringLiteral("Non valida");
    case Verdict::Indeterminate:
        break;
    }
    return QStringLiteral("Non verificabile");
}

// Reason::None gives an empty text. Only Malformed, SignedAttributeMissing, ChainInvalid and
// UnsupportedAlgorithm append the detail; for example, ChainInvalid with detail "x" gives "La
// catena dei certificati non è valida (x)".
QString ReasonText(Reason reason, const std::string& detail)
{
    QString text;
    bool withDetail = false;
    switch (reason) {
    case Reason::None:
        return {};
    case Reason::Malformed:
        text = QStringLiteral("La firma è danneggiata o non rispetta il suo formato");
        withDetail = true;
        break;
    case Reason::ContentDigestMismatch:
        text = QStringLiteral("Il documento è stato modificato dopo la firma");
        break;
    case Reason::SignatureValueMismatch:
        text = QStringLiteral("Il valore della firma non corrisponde alla chiave del firmatario: la firma o i suoi "
                              "dati firmati sono stati alterati");
        break;
    case Reason::SignedAttributeMissing:
        text = QStringLiteral("Manca un attributo firmato obbligatorio");
        withDetail = true;
        break;
    case Reason::SignerCertificateMismatch:
        text = QStringLiteral("Il certificato allegato non è quello indicato nei dati firmati");
        break;
    case Reason::SignedContentMissing:
        text = QStringLiteral("Il documento firmato non è stato trovato: la firma è separata e il documento deve "
                              "trovarsi accanto ad essa con lo stesso nome, senza l'ultima estensione");
        break;
    case Reason::NoTrustAnchor:
        text = QStringLiteral("Il certificato del firmatario non risale a un'autorità di certificazione attendibile");
        break;
    case Reason::CertificateExpired:
        text = QStringLiteral("Un certificato della catena non era valido alla data della firma (scaduto o non "
                              "ancora valido)");
        break;
    case Reason::ChainInvalid:
        text = QStringLiteral("La catena dei certificati non è valida");
        withDetail = true;
        break;
    case Reason::UnsupportedAlgorithm:
        text = QStringLiteral("La firma usa un algoritmo non supportato o troppo debole");
        withDetail = true;
        break;
    }
    // An empty detail adds nothing, so there are never empty parentheses.
    if (withDetail && !detail.empty())
        text += QStringLiteral(" (") + QString::fromStdString(detail) + QLatin1Char(')');
    return text;
}

QString CountersignatureText(const engine::verify::SignatureReport& signature)
{
    // Empty unless countersigns is set; a value of 2 gives "Controfirma della firma #2".
    if (!signature.countersigns)
        return {};
    return QStringLiteral("Controfirma della firma #%1").arg(*signature.countersigns);
}

QString CoverageText(PdfCoverage coverage)
{
    switch (coverage) {
    case PdfCoverage::NotPdf:
        // NotPdf gives an empty text, so callers can leave the coverage line out for files that
        // are not PDF.
        return {};
    case PdfCoverage::WholeDocument:
        return QStringLiteral("La firma copre l'intero documento");
    case PdfCoverage::LaterSignatures:
        return QStringLiteral("Dopo questa firma sono state aggiunte solo altre firme");
    case PdfCoverage::LaterAnnotations:
        return QStringLiteral("Dopo questa firma sono state aggiunte annotazioni o compilati campi del modulo: la "
                              "firma non copre queste aggiunte");
    case PdfCoverage::LaterOtherChanges:
        return QStringLiteral("Dopo questa firma il documento è stato modificato: la firma copre solo la versione "
                              "precedente alle modifiche");
    }
    return {};
}

QString CoverageText(const engine::verify::SignatureReport& signature)
{
    QString text = CoverageText(signature.coverage);
    QStringList changes;
    for (const engine::verify::PdfChange& change : signature.laterChanges)
        changes << PdfChangeText(change);
    // Changes are listed only when there is a coverage text, so a NotPdf signature gives an empty
    // text even if laterChanges is not empty. For example, LaterAnnotations with one change on
    // page 3 ends with "; modifiche: annotazione sulla pagina 3".
    if (!text.isEmpty() && !changes.isEmpty())
        text += QStringLiteral("; modifiche: ") + changes.join(QStringLiteral(", "));
    return text;
}

QString PdfChangeText(const engine::verify::PdfChange& change)
{
    using Part = engine::verify::PdfChange::Part;
    const QString page = QString::number(change.page);
    // A page of 0 or less means the change is not tied to one page: an annotation on page 3 reads
    // "annotazione sulla pagina 3", and on page 0 reads "annotazione". Parts with no page wording
    // ignore the page.
    const bool onPage = change.page > 0;
    switch (change.part) {
    case Part::PageContent:
        return onPage ? QStringLiteral("contenuto della pagina ") + page
                      : QStringLiteral("contenuto comune alle pagine");
    case Part::Page:
        return onPage ? QStringLiteral("pagina ") + page : QStringLiteral("pagine del documento");
    case Part::PageTree:
        return QStringLiteral("elenco delle pagine");
    case Part::Annotation:
        return onPage ? QStringLiteral("annotazione sulla pagina ") + page : QStringLiteral("annotazione");
    case Part::AnnotationAppearance:
        return onPage ? QStringLiteral("annotazione con aspetto sulla pagina ") + page
                      : QStringLiteral("annotazione con aspetto");
    case Part::AnnotationRemoved:
        return onPage ? QStringLiteral("annotazione rimossa dalla pagina ") + page
                      : QStringLiteral("annotazione rimossa");
    case Part::FormField:
        // The field name is quoted when known, for example "campo del modulo \"A\"".
        return change.field.empty()
                   ? QStringLiteral("campo del modulo")
                   : QStringLiteral("campo del modulo \"") + QString::fromStdString(change.field) + QLatin1Char('"');
    case Part::FormFieldRemoved:
        return QStringLiteral("campo del modulo rimosso");
    case Part::FormSettings:
        return QStringLiteral("impostazioni del modulo");
    case Part::Catalog:
        return QStringLiteral("catalogo del documento");
    case Part::SignatureData:
        return QStringLiteral("dati di una firma precedente");
    }
    return {};
}

namespace {

// A place inside an XML document, as the XML verifier names it.
QString DocumentPlaceText(const std::string& place)
{
    const QString text = QString::fromStdString(place);
    // The bare root path "/" is named as the whole document.
    if (place == "/")
        return QStringLiteral("l'intero documento");
    // A "+" followed only by digits, such as "+12", becomes "altri 12 elementi"; a bare "+" or
    // "+1a" fails this test and falls through to the later rules.
    if (place.size() > 1 && place.front() == '+' &&
        std::all_of(place.begin() + 1, place.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return QStringLiteral("altri %1 elementi").arg(text.mid(1));
    if (place.front() != '/')
        return text; // a detached reference's URI as written
    constexpr std::string_view kText = "/text()";
    // "/a/b/text()" becomes "testo dell'elemento /a/b"; "/text()" alone fails the length test and
    // becomes "elemento /text()".
    if (place.size() > kText.size() && place.ends_with(kText))
        return QStringLiteral("testo dell'elemento ") + text.chopped(static_cast<qsizetype>(kText.size()));
    return QStringLiteral("elemento ") + text;
}

bool IsContainerReport(const std::string& format)
{
    // Only formats named with the ASiC prefix are read as containers; every other report treats
    // its parts as places in a single XML document.
    return format.starts_with("ASiC");
}

} // namespace

QString ContentPartText(const std::string& part, bool inContainer)
{
    // An empty part gives an empty text in both modes.
    if (part.empty())
        return {};
    if (!inContainer)
        return DocumentPlaceText(part);
    // "META-INF/<name>.xml:PLACE": a place inside one of the container's XML signature files,
    // which lie in META-INF itself (an entry in a folder of META-INF is named as stored).
    constexpr std::string_view kMetaInf = "META-INF/";
    // The first ":/" is taken, otherwise the last ":+", so a later ":/" inside the place cannot
    // split the file name.
    std::size_t colon = part.find(":/");
    if (colon == std::string::npos)
        colon = part.rfind(":+");
    // The split applies only when the name starts with META-INF/, has no further "/" before the
    // separator, and the file part ends in ".xml". For example, "META-INF/s.xml:+3" gives
    // "META-INF/s.xml, altri 3 elementi", while "META-INF/sub/s.xml:/a" and "doc.pdf" are returned
    // as written.
    if (part.starts_with(kMetaInf) && colon != std::string::npos && part.find('/', kMetaInf.size()) > colon &&
        std::string_view(part).substr(0, colon).ends_with(".xml"))
        return QString::fromStdString(part.substr(0, colon)) + QStringLiteral(", ") +
               DocumentPlaceText(part.substr(colon + 1));
    return QString::fromStdString(part);
}

QString CoveredContentText(const engine::verify::SignatureReport& signature)
{
    QStringList parts;
    for (const std::string& part : signature.coveredEntries)
        parts << ContentPartText(part, IsContainerReport(signature.format));
    return parts.join(QStringLiteral(", "));
}

QString UncoveredContentText(const engine::verify::FileReport& report)
{
    // Empty when nothing is uncovered, so no heading is shown on its own.
    if (report.uncoveredContent.empty())
        return {};
    QStringList names;
    for (const std::string& name : report.uncoveredContent)
        names << ContentPartText(name, IsContainerReport(report.format));
    return QStringLiteral("Contenuto non coperto da alcuna firma: ") + names.join(QStringLiteral(", "));
}

QString SignedContentText(const engine::verify::SignatureReport& signature)
{
    QString text;
    for (const engine::verify::SignatureReport::SignedPart& part : signature.signedParts) {
        // Parts are separated by a blank line, and each is headed "Firma N - <part>:".
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += QStringLiteral("Firma %1 - ").arg(signature.number) +
                ContentPartText(part.covers, IsContainerReport(signature.format)) + QStringLiteral(":\n");
        // For an incomplete part a notice replaces the content, and decoding is skipped.
        if (!part.complete) {
            text += QStringLiteral("contenuto troppo grande per essere mostrato");
            continue;
        }
        // A fresh decoder for each part keeps one part's decoding error from marking the next
        // part.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8(QByteArrayView(part.content.data(), static_cast<qsizetype>(part.content.size())));
        // Any control byte other than newline, carriage return or tab, and also DEL, makes the
        // part count as binary; so does invalid UTF-8. Either way the text gives only the size,
        // for example "contenuto non testuale di 40 byte…".
        const bool control = std::any_of(part.content.begin(), part.content.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && c != '\n' && c != '\r' && c != '\t') || byte == 0x7f;
        });
        if (utf8.hasError() || control)
            text += QStringLiteral("contenuto non testuale di %1 byte, che non può essere mostrato come testo")
                        .arg(part.content.size());
        else
            text += decoded;
    }
    return text;
}

QString FileFailureText(const engine::Error& failure)
{
    const QString message = QString::fromStdString(failure.message);
    // Io and NotSupported ignore the message. InvalidInput is told apart by phrases in the
    // engine's message. Any other code gets the generic text with the message in parentheses.
    switch (failure.code) {
    case engine::ErrorCode::Io:
        return QStringLiteral("Il file non esiste o non è leggibile");
    case engine::ErrorCode::NotSupported:
        return QStringLiteral("La verifica di questo tipo di file non è disponibile");
    case engine::ErrorCode::InvalidInput:
        if (message.contains(QLatin1String("not a signed file")))
            return QStringLiteral("Il file non è un file firmato in un formato riconosciuto");
        if (message.contains(QLatin1String("no signature found")))
            return QStringLiteral("Il file non contiene firme");
        // If neither phrase matches, the engine message is shown inside the damaged-file text.
        return QStringLiteral("Il file è danneggiato o non rispetta il formato di firma (") + message +
               QLatin1Char(')');
    default:
        break;
    }
    return QStringLiteral("Il file non può essere verificato (") + message + QLatin1Char(')');
}

QString TrustSetupFailureText(const TrustSetupFailure& failure)
{
    // fromDeployment chooses which source of the file is named; failure.bundle follows on its own
    // line, then the engine's message in parentheses.
    const QString where = failure.fromDeployment
                              ? QStringLiteral("Il file delle autorità di certificazione attendibili indicato nelle "
                                               "impostazioni di installazione (Verification/TrustAnchors)")
                              : QStringLiteral("Il file delle autorità di certificazione attendibili indicato");
    return where + QStringLiteral(" non può essere usato:\n") + failure.bundle + QStringLiteral("\n(") +
           QString::fromStdString(failure.error.message) + QStringLiteral(")\nNessun file è stato verificato.");
}

Verdict FileVerdict(const engine::verify::FileReport& report)
{
    // A failure decides the verdict alone and the signatures are not looked at: InvalidInput gives
    // Invalid, and every other code gives Indeterminate.
    if (report.failure)
        return report.failure->code == engine::ErrorCode::InvalidInput ? Verdict::Invalid : Verdict::Indeterminate;
    // What no signature covers may have been added by anyone: the file is not what was signed.
    if (report.signatures.empty() || !report.uncoveredContent.empty())
        return Verdict::Invalid;
    // Any invalid signature returns at once; otherwise Indeterminate outranks Valid, so Valid,
    // Indeterminate, Valid gives Indeterminate.
    Verdict worst = Verdict::Valid;
    for (const auto& signature : report.signatures) {
        if (signature.verdict == Verdict::Invalid)
            return Verdict::Invalid;
        if (signature.verdict == Verdict::Indeterminate)
            worst = Verdict::Indeterminate;
    }
    return worst;
}

namespace {

QString SignaturesSummary(const engine::verify::FileReport& report)
{
    const int total = static_cast<int>(report.signatures.size());
    if (total == 0)
        return QStringLiteral("Il file non contiene firme");
    // With one signature the verdict word is lowercased, for example "Firma non verificabile".
    if (total == 1)
        return QStringLiteral("Firma ") + VerdictText(report.signatures.front().verdict).toLower();
    int valid = 0;
    int invalid = 0;
    int indeterminate = 0;
    for (const auto& signature : report.signatures) {
        switch (signature.verdict) {
        case Verdict::Valid:
            ++valid;
            break;
        case Verdict::Invalid:
            ++invalid;
            break;
        case Verdict::Indeterminate:
            ++indeterminate;
            break;
        }
    }
    // Counts choose singular or plural: two valid and one indeterminate give "3 firme: 2 valide, 1
    // non verificabile".
    if (valid == total)
        return QStringLiteral("%1 firme, tutte valide").arg(total);
    QStringList parts;
    if (valid > 0)
        parts << QStringLiteral("%1 %2").arg(valid).arg(valid == 1 ? QStringLiteral("valida")
                                                                   : QStringLiteral("valide"));
    if (invalid > 0)
        parts << QStringLiteral("%1 %2").arg(invalid).arg(invalid == 1 ? QStringLiteral("non valida")
                                                                       : QStringLiteral("non valide"));
    if (indeterminate > 0)
        parts << QStringLiteral("%1 %2")
                     .arg(indeterminate)
                     .arg(indeterminate == 1 ? QStringLiteral("non verificabile") : QStringLiteral("non verificabili"));
    return QStringLiteral("%1 firme: ").arg(total) + parts.join(QStringLiteral(", "));
}

} // namespace

QString FileSummaryText(const engine::verify::FileReport& report)
{
    // A failure takes precedence here, in the same order as in FileVerdict.
    if (report.failure)
        return FileFailureText(*report.failure);
    const QString summary = SignaturesSummary(report);
    // With no signatures the summary "Il file non contiene firme" stands alone, even if some
    // content is uncovered.
    if (report.uncoveredContent.empty() || report.signatures.empty())
        return summary;
    // When every signature is valid the uncovered content is added with ", ma" as a contrast;
    // otherwise it is added with "; … anche" after the mixed counts.
    const bool allValid = std::all_of(report.signatures.begin(), report.signatures.end(),
                                      [](const auto& s) { return s.verdict == Verdict::Valid; });
    return summary + (allValid ? QStringLiteral(", ma il file contiene elementi non coperti da alcuna firma")
                               : QStringLiteral("; il file contiene anche elementi non coperti da alcuna firma"));
}

QString RevocationNotCheckedText()
{
    return QStringLiteral("Lo stato di revoca dei certificati non è stato controllato: la verifica avviene senza "
                          "collegarsi alla rete");
}

// A fixed text that takes no input, so the caller decides when the trust anchor set is empty
// enough to show it.
QString NoTrustAnchorsText()
{
    return QStringLiteral("Nessuna autorità di certificazione è indicata come attendibile: nessuna firma può "
                          "risultare valida. L'amministratore può indicarle nelle impostazioni di installazione "
                          "(Verification/TrustAnchors)");
}

} // namespace telvar
