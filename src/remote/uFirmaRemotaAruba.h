#pragma once

#include "remote/client/uInterfaceArubaServer.h"

#include <QByteArray>
#include <QString>

namespace telvar {

struct TRec_GV;

namespace engine {
class CertificateStorage;
}

// The ARSS connection of this installation: the provider and relay endpoints and the extra CA
// bundle of the deployment settings. An address given without a path gets the service path.
TArubaConnection ConnessioneArss();

// The value to sign as the signing library hands it (hexadecimal, either case; a last odd digit
// is ignored) and the signature as it expects it back (upper-case hexadecimal).
QByteArray HexToBytes(const QString& Data);
QString BytesToHex(const QByteArray& bytes);

// The remote (TipoSSCD 2) and automatic (3) signature: activation at the start of a batch,
// the signing handlers the engine calls for each signature, the session close at the end of the
// batch, and the credential checks of the device window. The flow state (identity, certificate
// answer, session identifier and the client of the batch) is one for the whole process; GUI thread
// only. The user is asked only through UserPrompts.
class FRARUBA {
public:
    // Empties every field of an identity (wiping its secrets).
    static void InitAutenticazione(UserAuth& Auenticazione);

    // Credentials window in "Firma" mode, listCert and opensession with the provider. On success the
    // storage holds the signing certificate and DatiFirmatarioStr the signer description.
    static bool AttivaFirmaRemotaARUBA(engine::CertificateStorage& Fcertstorage, QString& DatiFirmatarioStr);
    // Delegate password window and listCert at the relay, for the owner FA_User and the delegate
    // FA_Delegato of ConfTemp (each cut at its first at-sign). No session is opened.
    static bool AttivaFirmaAutomaticaARUBA(TRec_GV& ConfTemp, engine::CertificateStorage& Fcertstorage,
                                           QString& DatiFirmatarioStr);

    // Signs the hexadecimal value Data with the current identity and certificate; SignedData
    // receives the signature in upper-case hexadecimal, or the empty text on any failure.
    static void EseguiFirmaRemota(const QString& Data, QString& SignedData);
    static void EseguiFirmaAutomatica(const QString& Data, QString& SignedData);

    // The end of a batch: closesession when a remote session was opened by its activation, then the
    // client is let go and the secrets of the identity are wiped. Automatic batches send nothing.
    // True when there was nothing to close or the provider answered "OK".
    static bool ChiudiSessione();

    // The device window's checks. Remote: credentials window in "Verifica" mode and listCert; on
    // success the shared certificate data are filled and FR_UserName takes the typed name.
    static bool GetCertificateARUBA(const QString& UtenteConf, const QString& DominioConf);
    // Automatic: listCert at the relay with FA_User, FA_Delegato and FA_Password of ConfTemp (no window).
    static bool GetCetificateAutomaticoARUBA(TRec_GV& ConfTemp);

    // The flow state, for the device window and tests.
    static const QString& SessioneCorrente();
    static const UserCert& CertificatoCorrente();
    // The signer description of the last automatic verification.
    static const QString& DescrizioneVerifica();
    // Connections the client of the current (or last) batch opened.
    static long ConnessioniBatch();
    // Empties the flow state (program end, tests).
    static void Reset();
};

// Puts the remote (2) and automatic (3) kinds in the signing-device table, in place of the
// "not available" ones. Called once at start-up by the program and the CLI.
void RegisterRemoteSigningDevices();

} // namespace telvar
