#pragma once

#include <QString>
#include <QtGlobal>

namespace telvar {

// What the main window derives from a signature type code (TRec_GV::TipoFirma).
struct TTipoFirmaInfo {
    quint8 code = 0;
    QString menuEntry;     // objectName of the "TipoFirma" menu entry; empty for code 0
    QString extension;     // accepted extension of dropped files; empty when none
    QString dialogFilter;  // "description|pattern"; empty when file selection is refused
    int minDimTimbro = -1; // -1 leaves MinDimTimbro unchanged
    QString captionTag;
    QString statusText; // empty: nothing is shown
};

// The entry of a type code; unknown codes read as code 0.
const TTipoFirmaInfo& TipoFirmaInfo(quint8 code);

// The open-dialog filter of a "description|pattern" text in the form QFileDialog takes.
QString QtDialogFilter(const QString& descriptionAndPattern);

// Process-wide values that always belong to the current type; the file list compares
// dropped files with the accepted extension.
QString AcceptedExtension();
int MinDimTimbro();
// Sets the accepted extension and MinDimTimbro of a type code (not the configuration record).
void ApplyTipoFirmaValues(quint8 code);

// The main window caption: name, two blanks, version, one blank, suffix, the caption tag of the
// type and, when extra is not empty, "[extra]".
QString FormMainCaption(const QString& name, const QString& version, const QString& extra, const QString& suffix,
                        quint8 tipoFirma);

} // namespace telvar
