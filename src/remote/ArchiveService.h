#pragma once

#include "app/uShellServices.h"
#include "remote/client/uInterfaceTelvarServer.h"

#include <memory>
#include <optional>

namespace telvar {

// The archive client over the one TTelvarServer of the process: the start-up token request and
// software list, the account registration, and the upload of each Telvar document. Used by the
// window program and by telvarsign-cli alike.
class ArchiveService final : public ArchiveClient {
public:
    // The connection of the deployment settings, read when the client is created.
    ArchiveService();
    // A fixed connection (the command line's CA file, tests).
    explicit ArchiveService(TTelvarConnection connection);
    ~ArchiveService() override;
    ArchiveService(const ArchiveService&) = delete;
    ArchiveService& operator=(const ArchiveService&) = delete;

    void CreateArchiveClient() override;
    void FreeArchiveClient() override;
    // The deployment's software-list address into localFile.
    bool DownloadSoftwareList(const QString& localFile) override;
    TokenAnswer GetRegisterUser(const QString& url, const QString& userId, const QString& password,
                                const QString& otp) override;
    TokenAnswer GetRegisterNewUser(const QString& url, const QString& username, const QString& password,
                                   const QString& email) override;
    int CaricaSuTelvarServer(const TCaricamentoTelvar& upload) override;

private:
    // The client, created on first use when nobody created it yet.
    TTelvarServer& Client();

    std::optional<TTelvarConnection> m_connection;
    std::unique_ptr<TTelvarServer> m_client;
};

} // namespace telvar
