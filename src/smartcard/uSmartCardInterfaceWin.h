#pragma once

// Card detection: is exactly one reader attached, which card (ATR) is in it, and which PKCS#11
// driver serves that card according to the ATR table of the data folder.

#include "smartcard/uPCSC.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace telvar {

struct TRec_SmartCard {
    bool SC_TrovatoLettore = false; // exactly one reader was found
    bool SC_TrovataSC = false;      // a card was found in it and its ATR was read
    bool SC_TrovatoDriver = false;  // the driver library file exists
    bool SC_UnknowATR = false;      // the ATR is not in the ATR table
    QString SC_CardReader;
    QString SC_ATR;          // uppercase hex, or one of the "Card state = ..." texts
    QString SC_DriverPKCS11; // full path of the driver library

    bool operator==(const TRec_SmartCard&) const = default;
};

// The last detection result of the process, filled at start-up and by the device window.
extern TRec_SmartCard Rec_SmartCard;

bool IsRecSmartCardEmpty(const TRec_SmartCard& rec);
bool SameRecSmartCard(const TRec_SmartCard& a, const TRec_SmartCard& b);
void ResetRecSmartCard(TRec_SmartCard& rec);
// Reader and card found, and the driver either unknown or known and present.
bool SCAcquireAllData(const TRec_SmartCard& rec);

// The lines of "ATR.txt" in a folder (file name in any case); empty when there is none.
QStringList LoadATRTable(const QString& folder);
// Teaches the ATR table of `folder` a card: appends "atr;driverFileName" to the existing table file,
// replacing the file as one step (a failure leaves the old table whole). False when there is no table
// file, when the ATR is not hexadecimal or the name holds a separator or a path, or when the write
// failed.
bool AppendATRLine(const QString& folder, const QString& atr, const QString& driverFileName);
// The driver name of the first table line whose pattern matches the ATR ("__" matches any byte,
// case does not matter); empty when none does.
QString LookupATR(const QStringList& table, const QString& atr);

struct TPKCS11DriverLocation {
    QString path;
    bool found = false;
};
// Where a driver named by the table lives: an absolute name as is, otherwise the first folder that
// holds it, where "name.dll" also matches "libname.so" and "name.so". A driver found nowhere gets
// the first folder's path and found false.
TPKCS11DriverLocation LocatePKCS11Driver(const QString& driverName, const QStringList& folders);

class TSmartCardInterface {
public:
    // Called at each pause of a detection, between two looks at the reader; false ends the pause.
    // The PC/SC layer reports readers and cards on the thread that created it, so a caller with an
    // event loop lets its events run here; without one the detection only waits.
    using TWaitHook = std::function<bool()>;

    // Reads the ATR table of GlobalIniDir, starts the PC/SC layer and runs the first detection into
    // target (the process-wide record unless a test passes its own).
    explicit TSmartCardInterface(const QString& GlobalIniDir, TRec_SmartCard& target = Rec_SmartCard,
                                 TWaitHook whileWaiting = {});
    ~TSmartCardInterface();
    TSmartCardInterface(const TSmartCardInterface&) = delete;
    TSmartCardInterface& operator=(const TSmartCardInterface&) = delete;

    // Stops the PC/SC layer; from inside one of its handlers it is freed once the handler returned.
    void PCSCFree();
    // How an owner ends the interface, from anywhere: inside a PC/SC handler (a detection pausing
    // while the window closes) the object is deleted once the outermost handler returned.
    static void Release(std::unique_ptr<TSmartCardInterface> smartCard);
    void SetDisableUpdate() { DisableUpdate = true; }
    void SetEnableUpdate() { DisableUpdate = false; }
    bool GetDisableUpdate() const { return DisableUpdate; }

    bool CheckPresenceSmartCardNew(TRec_SmartCard& rec);
    void UpdateRecSmartCard(const QString& readerName, TRec_SmartCard& rec);
    void FindPKCS11Driver(const QString& atr, TRec_SmartCard& rec) const;
    QString LookupATR(const QString& atr) const;
    void AggiornaRec_SmartCard(TRec_SmartCard& rec) const;

    const TRec_SmartCard& WorkingRecord() const { return Rec_SmartCardWK; }
    const QStringList& ReaderNames() const { return ListaLettori; }

private:
    void ConfiguraPCSC();
    void SyncListaLettori();
    void Pause() const;

    QStringList ListaLettori;
    std::unique_ptr<TPCSC> FPCSC;
    QStringList DriverNotiSL;
    quint8 SCTipoErr = 0;
    TRec_SmartCard Rec_SmartCardWK;
    bool DisableUpdate = false;
    bool m_released = false; // PCSCFree was called: no detection goes on, none starts again
    TWaitHook m_whileWaiting;
};

} // namespace telvar
