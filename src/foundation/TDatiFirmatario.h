#pragma once

#include <QString>

namespace telvar {

// The signer lines written on the stamp, as typed in the stamp-lines window or taken from the
// certificate; each text already carries its label ("CF: ..."). Shared by the stamp composition
// and the prompt windows, so it lives below both.
struct TDatiFirmatario {
    QString CommonName;
    QString CodiceFiscale;
    QString Title;
    QString Organization;
    QString Country;
    QString DataFirma;
    bool UseDateTimeFormSystem = true;
};

}  // namespace telvar
