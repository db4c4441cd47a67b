/*
 * Implements ArchiveClient over one TTelvarServer that is created when first needed. Every call
 * goes through Client(), which builds the client from the fixed connection when one was given, or
 * from the deployment settings otherwise. The two registration calls run through AnswerOf, which
 * turns the client's TEsito record into a TokenAnswer.
 */
#include "remote/ArchiveService.h"

#include "foundation/DeploymentSettings.h"
#include "foundation/uLogger.h"

namespace telvar {

namespace {

// Runs one GET exchange on a record cleared as the callers of the client clear it.
template <typename Exchange> TokenAnswer AnswerOf(TTelvarServer& client, const Exchange& exchange)
{
    // The record starts cleared, so any field the exchange leaves alone holds ClearEsito's value.
    TEsito esito;
    ClearEsito(esito);
    exchange(esito);
    // The client's failure text is read only when the exchange flagged an error; otherwise that
    // field stays empty.
    return TokenAnswer{esito.MsgErr, esito.MsgMsg, esito.MsgErrCode, true,
                       esito.MsgErr ? client.LastFailure() : QString()};
}

} // namespace

ArchiveService::ArchiveService() = default;

ArchiveService::ArchiveService(TTelvarConnection connection) : m_connection(std::move(connection)) {}

ArchiveService::~ArchiveService() = default;

void ArchiveService::CreateArchiveClient()
{
    // Any existing client is replaced. The deployment connection is read here, not at
    // construction.
    m_client = std::make_unique<TTelvarServer>(m_connection ? *m_connection : TTelvarConnection::FromDeployment());
}

void ArchiveService::FreeArchiveClient()
{
    m_client.reset();
}

TTelvarServer& ArchiveService::Client()
{
    if (!m_client)
        CreateArchiveClient();
    return *m_client;
}

bool ArchiveService::DownloadSoftwareList(const QString& localFile)
{
    return Client().GetFileSBBnew_software_list(Deployment().softwareListUrl, localFile);
}

TokenAnswer ArchiveService::GetRegisterUser(const QString& url, const QString& userId, const QString& password,
                                            const QString& otp)
{
    return AnswerOf(Client(), [&](TEsito& esito) { Client().GetRegisterUser(url, userId, password, otp, esito); });
}

TokenAnswer ArchiveService::GetRegisterNewUser(const QString& url, const QString& username, const QString& password,
                                               const QString& email)
{
    return AnswerOf(Client(),
                    [&](TEsito& esito) { Client().GetRegisterNewUser(url, username, password, email, esito); });
}

int ArchiveService::CaricaSuTelvarServer(const TCaricamentoTelvar& upload)
{
    // Without the signer data no request is made: the failure is logged and the connection-error
    // code is returned.
    if (!upload.DatiFirmatarioStream) {
        WriteLogLine(TLogKind::Error, QStringLiteral("TTelvarServer"), QStringLiteral("CaricaSuTelvarServer"),
                     QStringLiteral("Dati del firmatario mancanti, file ") + upload.FileName);
        return kRetCodeErroreConnessione;
    }
    // Starts as the connection-error code, which is what comes back if the client call leaves it
    // unchanged.
    int RetCode = kRetCodeErroreConnessione;
    Client().CaricaSuTelvarServer(upload.URLTelvar, upload.UserId, upload.TockenId, upload.FileName, upload.FileNameSHA,
                                  upload.FullFileNameCoded, *upload.DatiFirmatarioStream, upload.FormattedDateTime,
                                  upload.SHASignedFile, RetCode);
    return RetCode;
}

} // namespace telvar
