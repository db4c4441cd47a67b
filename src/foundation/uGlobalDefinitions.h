#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace telvar {

// Signature type codes held in TRec_GV::TipoFirma.
namespace TipoFirmaCode {
inline constexpr quint8 Nessuna = 0;
inline constexpr quint8 Telvar = 1;
inline constexpr quint8 PAdES = 2;
inline constexpr quint8 CAdES = 3;
inline constexpr quint8 XAdES = 4;
inline constexpr quint8 ASiC = 5;
inline constexpr quint8 JAdES = 6;
} // namespace TipoFirmaCode

// Signing device codes held in TRec_GV::TipoSSCD.
namespace TipoSSCDCode {
inline constexpr quint8 Nessuno = 0;
inline constexpr quint8 SmartCard = 1;
inline constexpr quint8 FirmaRemota = 2;
inline constexpr quint8 FirmaAutomatica = 3;
} // namespace TipoSSCDCode

// Every setting of the program. One instance (GV) lives for the whole process; windows read and
// change its fields and then ask the configuration store to save. At process start every field is
// zero, false or empty. The comment after a field gives its INI key when it differs from the name.
struct TRec_GV {
    qint32 IniVer = 0;         // format version of the file; 1 is current
    bool LoadedConfig = false; // not stored: true once a file has been loaded
    quint8 TipoFirma = 0;      // TipoFirmaCode
    quint8 TipoSSCD = 0;       // TipoSSCDCode

    bool SC_Verificata = false;
    QString SC_ATR; // hexadecimal ATR of the configured card
    QString SC_DriverPKCS11;
    QString SC_Slot;
    qint32 SC_SlotNum = 0; // not stored
    QString SC_Cert;
    qint32 SC_CertNum = 0;
    QString ATRFileVersion;
    float SignatureSec = 0.0f; // "SC_SignatureSec"

    bool FR_Verificata = false;
    QString FR_Server;
    QString FR_Dominio;
    QString FR_OPTAuth; // "OPTAuth"
    QString FR_UserName;
    qint32 FR_PoviderIndex = 0;

    bool FA_Verificata = false;
    QString FA_Server; // not stored
    QString FA_Dominio;
    QString FA_OPTAuth;
    QString FA_Delegato;
    QString FA_User;
    QString FA_Password; // not stored: memory only

    quint8 PadesVisibileSignature = 0;
    bool PadesSetPosition = false;
    qint32 PadesPositionX = 0;
    qint32 PadesPositionY = 0;
    bool PadesSetDimension = false;
    qint32 PadesDimensioneFoglio = 0;
    qint32 PadesDimensionX = 0;
    qint32 PadesDimensionY = 0;
    quint8 PadesSetPagePos = 0;
    qint32 PadesPagePos = 0; // zero-based since format version 1
    qint32 PadesPosQRCode = 0;
    qint32 PosizionamentoQRCode = 0;
    QString PadesPagePosMode;
    QString PadesPDFWorkDir;
    bool PadesMultifirma = false; // "PadesMultiCopieFile"
    bool PadesAllertMultifirma = false;

    bool GetDataFromCert = false;   // "GatDataFromCertificate"
    bool GetDataFromImmage = false; // "GatDataFromImmage"
    bool GetDataFromForm = false;   // "GatDataFromForm"
    QString CommonName;
    QString CodiceFiscale;
    QString Title;
    QString Organization;
    QString Country;     // "Stato"
    QDateTime DataFirma; // not stored
    bool UseDateTimeFormSystem = false;
    QString Disclaimer;

    QString UserId;
    bool UseOTP = false;  // "OTP"
    QString TokenId;      // "TockenId"
    qint32 LinguaInt = 0; // "Language"
    QString NomeServerTelvar;
    QString InfoURL;  // "INFO" in section "URL"
    QString CheckIni; // "CheckINI"
};

// The process-wide settings record.
extern TRec_GV GV;

} // namespace telvar
