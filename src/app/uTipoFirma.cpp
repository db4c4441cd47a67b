/*
 * Maps the signature type codes 0 to 6 to a fixed table of per-type values, and keeps the accepted
 * extension and stamp minimum of the type last applied. TipoFirmaInfo reads codes past the table
 * as entry 0. ApplyTipoFirmaValues copies from that entry into the two globals that
 * AcceptedExtension and MinDimTimbro return. QtDialogFilter turns an entry's "description|pattern"
 * text into a QFileDialog filter, and FormMainCaption builds the window title with the type's tag.
 */
#include "app/uTipoFirma.h"

#include <array>

namespace telvar {

namespace {

// Appends the given number of trailing blanks, e.g. WithBlanks("ab", 3) gives "ab   ".
QString WithBlanks(const char* text, int blanks)
{
    return QString::fromUtf8(text) + QString(blanks, QLatin1Char(' '));
}

// Function-local static, built once on the first call; each entry sits at the index equal to its
// code, which TipoFirmaInfo relies on.
const std::array<TTipoFirmaInfo, 7>& Table()
{
    static const std::array<TTipoFirmaInfo, 7> table = {{
        {0, QString(), QString(), QString(), -1, QStringLiteral("  [Tipo fima non selezionata]   "),
         WithBlanks("Errore: non è stata selezionata nessuna modalità di firma", 51)},
        {1, QStringLiteral("Telvar"), QStringLiteral(".pdf"), QStringLiteral("Firma Telvar Pdf file|*.pdf"), 80,
         QStringLiteral("  [Tipo fima Telvar]   "), QString()},
        {2, QStringLiteral("PAdES"), QStringLiteral(".pdf"), QStringLiteral("Firma PAdES Pdf file|*.pdf"), 10,
         QStringLiteral("  [Tipo fima PAdES]    "), WithBlanks("Selezionata la firma PAdES.", 79)},
        {3, QStringLiteral("CAdES"), QStringLiteral(".*"), QStringLiteral("Firma CAdES qualsiasi file|*.*"), -1,
         QStringLiteral("  [Tipo fima CAdES]    "), WithBlanks("Selezionata la firma CAdES.", 79)},
        {4, QStringLiteral("XAdES"), QStringLiteral(".XML"), QStringLiteral("Firma XAdES Xml file|*.xml"), -1,
         QStringLiteral("  [Tipo fima XAdES]    "), WithBlanks("Selezionata la firma XAdES.", 79)},
        {5, QStringLiteral("ASIC"), QStringLiteral(".*"), QStringLiteral("Firma ASIC qualsiasi file|*.*"), -1,
         QStringLiteral("  [Tipo fima ASIC]     "), WithBlanks("Selezionata la firma ASIC.", 79)},
        // JAdES signs JSON payloads: the dialog offers JSON files, in the style of the other types.
        {6, QStringLiteral("JAdES"), QStringLiteral(".JSON"), QStringLiteral("Firma JAdES Json file|*.json"), -1,
         QStringLiteral("  [Tipo fima JAdES]     "), WithBlanks("Selezionata la firma JAdES.", 79)},
    }};
    return table;
}

// Empty until ApplyTipoFirmaValues first runs.
QString g_acceptedExtension;
// Only types with minDimTimbro >= 0 (Telvar 80, PAdES 10) change it; the others keep the previous
// value, e.g. applying 2 then 3 leaves 10.
int g_minDimTimbro = 97; // until a type is applied

} // namespace

const TTipoFirmaInfo& TipoFirmaInfo(quint8 code)
{
    const auto& table = Table();
    // Codes past the table, e.g. 7 or 255, fall back to the "not selected" entry.
    return code < table.size() ? table[code] : table[0];
}

// E.g. "Firma PAdES Pdf file|*.pdf" gives "Firma PAdES Pdf file (*.pdf)"; text without '|'
// (including the empty filter of code 0) comes back unchanged.
QString QtDialogFilter(const QString& descriptionAndPattern)
{
    const qsizetype bar = descriptionAndPattern.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return descriptionAndPattern;
    return descriptionAndPattern.left(bar) + QStringLiteral(" (") + descriptionAndPattern.mid(bar + 1) +
           QLatin1Char(')');
}

QString AcceptedExtension()
{
    return g_acceptedExtension;
}

int MinDimTimbro()
{
    return g_minDimTimbro;
}

void ApplyTipoFirmaValues(quint8 code)
{
    const TTipoFirmaInfo& info = TipoFirmaInfo(code);
    g_acceptedExtension = info.extension;
    if (info.minDimTimbro >= 0)
        g_minDimTimbro = info.minDimTimbro;
}

QString FormMainCaption(const QString& name, const QString& version, const QString& extra, const QString& suffix,
                        quint8 tipoFirma)
{
    QString caption =
        name + QStringLiteral("  ") + version + QLatin1Char(' ') + suffix + TipoFirmaInfo(tipoFirma).captionTag;
    if (!extra.isEmpty())
        caption += QLatin1Char('[') + extra + QLatin1Char(']');
    return caption;
}

} // namespace telvar
