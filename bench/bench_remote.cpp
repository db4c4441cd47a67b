// A remote batch against the same batch with a SoftHSM token: 100 files of 1 MB signed as CAdES,
// once with the key on a token, once through the ARSS client over loopback HTTPS to the local test
// server (one listCert, one opensession, a signhash per file, one closesession), side by side.
//
//   bench_remote [--dir FOLDER] [--files N]
//
// Prints both times, their ratio (goal: remote at most 1.5 x the token) and the TLS handshakes the
// server saw for the remote batch (goal: one per client object). Exits 1 when a goal is missed.

#include "BenchInput.h"
#include "BenchServer.h"
#include "remote/client/uInterfaceArubaServer.h"
#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/ExternalSignatureDevice.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace telvar;
using namespace telvar::engine;

namespace {

using telvar::bench::MB;
using telvar::bench::WriteInput;

// libcurl write callback. It appends size*count bytes to the std::string given as WRITEDATA and
// returns that count, since any other count makes curl end the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The server's control interface is plain HTTP on loopback.
std::string HttpText(const std::string& url, bool post)
{
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (post)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

// Signs every file with a fresh CAdESSigner into file + suffix and stops at the first error,
// setting ok to false. The returned time covers the loop up to that point.
double SignAll(SignatureDevice& device, const std::vector<fs::path>& files, const std::string& suffix, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = true;
    for (const auto& file : files) {
        CAdESSigner signer;
        signer.InputFile = file;
        signer.OutputFile = file.string() + suffix;
        if (auto status = signer.Sign(device); !status) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), status.error().message.c_str());
            ok = false;
            break;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    int fileCount = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--dir")
            base = argv[i + 1];
        else if (option == "--files")
            fileCount = std::atoi(argv[i + 1]);
    }
    // mkdtemp replaces the XXXXXX in `pattern` in place, so afterwards `pattern` names the unique
    // folder it created.
    std::string pattern = (base / "remote-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    // Every exit after the folder exists goes through `fail`, which removes the folder and returns
    // status 1.
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        fs::remove_all(work);
        return 1;
    };

    // The SoftHSM token is built under work/hsm. SOFTHSM2_CONF must point at its configuration
    // before any PKCS#11 module is opened.
    const std::string provision = std::string(TELVAR_PROVISION_SCRIPT) + " " + (work / "hsm").string() + " >/dev/null";
    if (std::system(provision.c_str()) != 0)
        return fail("token provisioning failed");
    ::setenv("SOFTHSM2_CONF", (work / "hsm" / "softhsm2-FIRMA.conf").c_str(), 1);

    // `server` lives until main returns, so the test server keeps running until /stats has been
    // read.
    telvar::bench::BenchServer server(TELVAR_ARSS_SERVER, work / "arss", work / "arss.log");
    if (!server.ok())
        return fail("the ARSS test server did not get ready");
    const nlohmann::json& ready = server.ready();

    const fs::path batch = work / "batch";
    fs::create_directories(batch);
    std::vector<fs::path> files;
    // A size of MB + i also seeds each file differently, so no two inputs share their content.
    for (int i = 0; i < fileCount; ++i) {
        files.push_back(batch / ("documento-" + std::to_string(i) + ".bin"));
        WriteInput(files.back(), MB + static_cast<std::uint64_t>(i));
    }

    // Token batch: log in once, sign every file.
    double tokenSeconds = 0;
    bool tokenOk = false;
    {
        CertificateStorage storage;
        // Signing happens only if the module opens and the login succeeds. Otherwise tokenOk stays
        // false and tokenSeconds stays 0.
        if (storage.Open(std::string("pkcs11:///") + TELVAR_SOFTHSM_MODULE + "?slot=0") &&
            storage.Login(1, "12345678", true)) {
            const auto index = storage.FirstSigningCertificate();
            // Without a signing certificate, `device` holds an Error and SignAll is skipped.
            auto device = index ? storage.CreateSignatureDevice(*index) : Error{ErrorCode::NoCertificate, "none"};
            if (device)
                tokenSeconds = SignAll(**device, files, ".token.p7m", tokenOk);
        }
        storage.Close();
    }

    // Remote batch: the whole exchange of a batch, timed from the certificate request to the close.
    double remoteSeconds = 0;
    bool remoteOk = false;
    long clientConnections = 0;
    {
        // Credentials come from the first remote user in ready.json: domain, user, password and
        // the first OTP.
        const auto& users = ready["users"];
        const auto& remoteUser = users["remote"][0];
        TArubaConnection connection;
        connection.providerUrl = QString::fromStdString(ready["provider_url"].get<std::string>());
        connection.relayUrl = QString::fromStdString(ready["relay_url"].get<std::string>());
        connection.caBundle = QString::fromStdString(ready["ca_file"].get<std::string>());
        UserAuth auth;
        auth.typeHSM = QStringLiteral("COSIGN");
        auth.typeOtpAuth = QString::fromStdString(remoteUser["domain"].get<std::string>());
        auth.user = QString::fromStdString(remoteUser["user"].get<std::string>());
        auth.userPWD = QString::fromStdString(remoteUser["password"].get<std::string>());
        auth.otpPwd = QString::fromStdString(remoteUser["otps"][0].get<std::string>());

        // Timing starts before the client is built, so the first TLS handshake counts toward
        // remoteSeconds.
        const auto begin = std::chrono::steady_clock::now();
        TArubaServer client(connection);
        CertificateStorage storage;
        UserCert cert;
        cert.Cert = &storage;
        client.GetUserCertificate(auth, cert);
        // A session is opened only if the certificate request reported "OK". A session string
        // containing "KO-" counts as failure.
        const QString session = cert.ErrMsg == QLatin1String("OK") ? client.OpenSession(auth) : QString();
        if (!session.isEmpty() && !session.contains(QLatin1String("KO-"))) {
            // Each digest arrives hex-encoded in request.data. It is decoded, signed remotely
            // through SignHash and returned as upper-case hex. An empty signature becomes a Device
            // error, which stops SignAll.
            auto handler = [&](const ExternalSignRequest& request) -> Result<std::string> {
                QByteArray signature;
                client.SignHash(auth, cert, session, QByteArray::fromHex(QByteArray::fromStdString(request.data)),
                                signature);
                if (signature.isEmpty())
                    return Error{ErrorCode::Device, "no signature"};
                return signature.toHex().toUpper().toStdString();
            };
            // Certificates()[0] is the certificate that GetUserCertificate placed in `storage`.
            ExternalSignatureDevice device(storage.Certificates()[0].Der, SignatureEncoding::RsaPkcs1, handler);
            SignAll(device, files, ".remote.p7m", remoteOk);
            // The session is closed even after a signing failure, and remoteOk requires both the
            // signing and the close to succeed.
            remoteOk = client.CloseSession(auth, session) && remoteOk;
        }
        remoteSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // The count is read while `client` is still in scope. It is compared with the server's
        // handshake count.
        clientConnections = client.ConnectionsOpened();
    }
    // Read after both batches. A body that is not JSON gives -1 handshakes and zero violations.
    const auto stats =
        nlohmann::json::parse(HttpText(ready["control_url"].get<std::string>() + "/stats", false), nullptr, false);
    const int handshakes = stats.is_discarded() ? -1 : stats.value("handshakes", -1);
    const std::size_t violations = stats.is_discarded() ? 0 : stats["violations"].size();

    // The ratio is 0 when the token batch never ran. For example, 20 s on the token and 27 s
    // remote give 1.35, which meets the goal.
    const double ratio = tokenSeconds > 0 ? remoteSeconds / tokenSeconds : 0;
    std::printf("%-40s %10s\n", "case", "seconds");
    std::printf("%-40s %10.2f%s\n", ("CAdES, " + std::to_string(fileCount) + " x 1 MB, SoftHSM token").c_str(),
                tokenSeconds, tokenOk ? "" : "  FAILED");
    std::printf("%-40s %10.2f%s\n", ("CAdES, " + std::to_string(fileCount) + " x 1 MB, remote (loopback)").c_str(),
                remoteSeconds, remoteOk ? "" : "  FAILED");
    std::printf("remote / token: %.2f (goal <= 1.5)\n", ratio);
    std::printf("TLS handshakes seen by the server: %d, connections opened by the client: %ld (goal: 1)\n", handshakes,
                clientConnections);
    std::printf("request-shape violations: %zu\n", violations);
    fs::remove_all(work);
    // Any miss gives exit status 1; for example, unreadable stats (-1 handshakes) fail the
    // handshake goal.
    const bool met = tokenOk && remoteOk && ratio <= 1.5 && handshakes == 1 && violations == 0;
    return met ? 0 : 1;
}
