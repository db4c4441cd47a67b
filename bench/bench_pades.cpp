// Time and peak memory of PAdES signing: the stamp composed per file, the incremental update and
// the CMS, with an in-memory RSA-2048 key standing in for the device (one "login" per batch).
//
//   bench_pades [--dir FOLDER] [--largest 1m|100m|1g] [--batch N]
//
// Cases: a batch of N (default 100) one-megabyte PDFs with a visible Telvar stamp (QR code
// included), and single files of 100 MB and 1 GB. Each case runs in a child process so that it has
// its own peak resident size. Inputs are real files (no sparse files) in a temporary folder under
// FOLDER (default TMPDIR or /tmp), removed at the end; the 1 GB case needs about 2 GB of space.

#include "BenchInput.h"
#include "foundation/DataFolder.h"
#include "signing/stamp/StampPlacement.h"
#include "signing/stamp/uCostruisciEvidenzaGraficaFirma.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace telvar;

namespace {

using bench::MB;
using bench::WritePdf;

// An in-memory key with a self-signed certificate: the signing path without a token.
class SoftwareDevice final : public engine::SignatureDevice {
public:
    // Generates an RSA-2048 key and a self-signed X.509 v3 certificate with serial 1 and subject
    // and issuer CN=Bench, valid from now for one year. Its DER bytes are kept in m_cert.
    SoftwareDevice()
    {
        m_key.reset(EVP_RSA_gen(2048));
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        // The version field counts from zero, so 2 encodes v3.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
        // 3600 * 24 * 365 seconds after now, which is one year.
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1, -1,
                                   0);
        // Using the subject as the issuer, together with signing by its own key below, makes the
        // certificate self-signed.
        X509_set_issuer_name(cert.get(), name);
        X509_set_pubkey(cert.get(), m_key.get());
        X509_sign(cert.get(), m_key.get(), EVP_sha256());
        // Given a null buffer, i2d_X509 allocates the DER bytes. They are copied into m_cert and
        // then released with OPENSSL_free.
        unsigned char* der = nullptr;
        const int len = i2d_X509(cert.get(), &der);
        m_cert.assign(der, der + len);
        OPENSSL_free(der);
    }
    const engine::Bytes& certificate() const override { return m_cert; }
    engine::SignatureEncoding signatureEncoding() const override { return engine::SignatureEncoding::RsaPkcs1; }
    // The digest algorithm argument is not used: padding is always PKCS#1 v1.5 with SHA-256. The
    // first EVP_PKEY_sign, with a null output, only reports the length (256 bytes for this key).
    // The second call fills the buffer, and resize keeps only the bytes actually written. Any
    // failing step becomes a Crypto error.
    engine::Result<engine::Bytes> signDigest(engine::DigestAlgorithm, std::span<const std::uint8_t> digest) override
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        std::size_t len = 0;
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
            EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1)
            return engine::Error{engine::ErrorCode::Crypto, "sign"};
        engine::Bytes sig(len);
        if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1)
            return engine::Error{engine::ErrorCode::Crypto, "sign"};
        sig.resize(len);
        return sig;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, EVP_PKEY_free};
    engine::Bytes m_cert;
};

// peakKb is ru_maxrss from wait4, which Linux reports in kilobytes. seconds is not filled here;
// the caller reads it from the child's output.
struct Outcome {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
};

// Runs `work` in a child process with its own Qt application and data folder.
Outcome RunCase(const fs::path& work, const std::function<bool(SoftwareDevice&)>& job)
{
    // The child prepares its own environment, runs `job`, prints its time and leaves through
    // _exit, so it never returns into the parent's code. The parent blocks in wait4, whose
    // resource usage covers only this child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
        fs::create_directories(work / "runtime");
        // owner_all gives mode 0700, which Qt expects for XDG_RUNTIME_DIR.
        fs::permissions(work / "runtime", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
        int argc = 1;
        char name[] = "bench_pades";
        char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        // The data folder must exist before the plain grey 617x282 seal is saved into it through
        // DataFilePath.
        EnsureDataFolder();
        QImage seal(617, 282, QImage::Format_RGB32);
        seal.fill(QColor(230, 230, 230));
        seal.save(DataFilePath(QStringLiteral("TelvarSeal.png")));
        SoftwareDevice device;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = job(device);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The '@' prefix lets the parent find the time in the pipe. The fflush is needed because
        // _exit does not flush stdio buffers.
        std::printf("@%f\n", seconds);
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Outcome o;
    // A crash, a signal, or a job that returns false all give ok == false.
    o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    o.peakKb = usage.ru_maxrss;
    return o;
}

// Builds the QR data for the input, composes the stamp picture into `stamp`, then signs with the
// stamp on page 1 at (300, 40), 250 wide. Returns false at the first step that fails, and prints
// any signing error to stderr.
bool SignOne(SoftwareDevice& device, TStampComposer& composer, const fs::path& input, const fs::path& output,
             const fs::path& stamp)
{
    auto qr = CostrisciDatiPerQR_Code(QString::fromStdString(input.string()));
    if (!qr)
        return false;
    TContestoTimbro context;
    context.certificato.Subject = QStringLiteral("BENCH");
    try {
        // An EStampError becomes false, so a file whose stamp cannot be composed ends the batch
        // with a failed exit status.
        composer.CostruisciEvidenzaGrafica(false, 1, qr->testoQR, DatiDaCertificato, 0, 0,
                                           QString::fromStdString(stamp.string()), context);
    } catch (const EStampError&) {
        return false;
    }
    TStatoPosizionamento placement;
    placement.Pagina = 1;
    placement.X = 300;
    placement.Y = 40;
    placement.Larghezza = 250;
    auto done = FirmaPdf(QString::fromStdString(input.string()), QString::fromStdString(output.string()), true,
                         placement, QString::fromStdString(stamp.string()), QDateTime::currentDateTime(), device);
    if (!done)
        std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return done.ok();
}

// The column widths match the header printed in main. Peak memory is converted from kilobytes to
// MB by dividing by 1024.
void PrintRow(const char* name, double mb, const Outcome& o, double seconds)
{
    if (!o.ok) {
        std::printf("%-40s %10.1f  FAILED\n", name, mb);
        return;
    }
    std::printf("%-40s %10.1f %10.3f %12.1f\n", name, mb, seconds, double(o.peakKb) / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::uint64_t largest = 1024 * MB;
    int batch = 100;
    // Options are read in pairs, so a trailing option without a value is ignored. Any --largest
    // value other than 1m or 100m means 1 GB. A --batch that is below 1 or not a number becomes 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--dir")
            base = value;
        else if (arg == "--largest")
            largest = value == "1m" ? MB : value == "100m" ? 100 * MB : 1024 * MB;
        else if (arg == "--batch")
            batch = std::max(1, std::atoi(value.c_str()));
    }
    // The process id in the folder name keeps concurrent runs from sharing inputs.
    const fs::path work = base / ("bench_pades." + std::to_string(::getpid()));
    fs::create_directories(work);

    std::printf("%-40s %10s %10s %12s\n", "case", "MB", "seconds", "peak MB");
    // The child prints its own time on a line starting with '@'; keep stdout of the parent clean by
    // reading it back through a pipe.
    auto timed = [&](const std::function<bool(SoftwareDevice&)>& job, double* seconds) {
        // While the child is forked, descriptor 1 points at the pipe's write end, so the child's
        // '@' line lands in the pipe and not on the terminal. The fflush first empties the
        // parent's buffer so its pending text is not copied into the child.
        int fds[2];
        if (::pipe(fds) != 0)
            return Outcome{};
        std::fflush(stdout);
        const int saved = ::dup(1);
        ::dup2(fds[1], 1);
        const Outcome o = RunCase(work, job);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(fds[1]);
        char buffer[256] = {};
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
        ::close(fds[0]);
        *seconds = n > 1 && buffer[0] == '@' ? std::atof(buffer + 1) : 0;
        return o;
    };

    std::vector<fs::path> inputs;
    for (int i = 0; i < batch; ++i) {
        inputs.push_back(work / ("batch" + std::to_string(i) + ".pdf"));
        WritePdf(inputs.back(), MB);
    }
    double seconds = 0;
    Outcome o = timed(
        [&](SoftwareDevice& device) {
            TStampComposer composer; // one per batch, as the program's batch has
            for (const fs::path& in : inputs) {
                fs::path out = in;
                // The same extension replacement is repeated in the cleanup loop below; the two
                // must change together.
                out.replace_extension("_Signed.pdf");
                if (!SignOne(device, composer, in, out, work / "PAdESEvidence.jpg"))
                    return false;
            }
            return true;
        },
        &seconds);
    // Each input is about 1 MB, so the size column equals the batch count.
    PrintRow(("batch of " + std::to_string(batch) + " x 1 MB, visible stamp").c_str(), double(batch), o, seconds);
    for (const fs::path& in : inputs) {
        fs::remove(in);
        fs::path out = in;
        fs::remove(out.replace_extension("_Signed.pdf"));
    }

    // The sizes come in increasing order, so break stops at the first one above --largest. With 1m
    // both are skipped; with 100m only the 100 MB case runs.
    for (std::uint64_t size : {100 * MB, 1024 * MB}) {
        if (size > largest)
            break;
        const fs::path in = work / "large.pdf";
        const fs::path out = work / "large_Signed.pdf";
        WritePdf(in, size);
        o = timed(
            [&](SoftwareDevice& device) {
                TStampComposer composer;
                return SignOne(device, composer, in, out, work / "PAdESEvidence.jpg");
            },
            &seconds);
        PrintRow(("single file, " + std::to_string(size / MB) + " MB").c_str(), double(size) / MB, o, seconds);
        fs::remove(in);
        fs::remove(out);
    }
    // Also removes the data and runtime folders and the stamp picture that the children left in
    // `work`.
    fs::remove_all(work);
    return 0;
}
