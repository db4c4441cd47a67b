/*
 * Implements the "sign" command of the command line: parsing into SignOptions, the help text, and
 * three ways of signing. RunSign opens a PKCS#11 token session and RunSignRemote a remote or
 * automatic service session; both pass it to SignFiles, which signs each file in the chosen format
 * (or all files into one ASiC container) and writes one OK or FAIL line per file. RunSignTelvar
 * instead drives the program's PAdES batch with prompts and an observer that answer and record for
 * the command line. Secrets are wiped once handed on, and a failure before signing fails every
 * file with one reason.
 */
#include "cli/CliSign.h"

#include "app/UserPrompts.h"
#include "app/filelist/BatchRows.h"
#include "app/filelist/BatchRunner.h"
#include "app/filelist/uBatchFirma.h"
#include "app/filelist/uFileList.h"
#include "app/session/SigningDevices.h"
#include "app/session/SigningSession.h"
#include "app/session/TokenSession.h"
#include "app/session/uFirmaCommonCode.h"
#include "app/uShellServices.h"
#include "app/uStartup.h"
#include "cli/OutputLine.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/WipeSecret.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "remote/ArchiveService.h"
#include "remote/uFirmaRemotaAruba.h"
#include "signing/batch/uFirmaASIC.h"
#include "signing/batch/uFirmaCAdES.h"
#include "signing/batch/uFirmaJAdES.h"
#include "signing/batch/uFirmaPAdES.h"
#include "signing/batch/uFirmaXAdES.h"
#include "signing/engine/pdf/PdfFacts.h"
#include "signing/engine/pkcs11/CertificateStorage.h"
#include "signing/stamp/PdfSignature.h"
#include "signing/stamp/StampPlacement.h"
#include "signing/stamp/uCostruisciEvidenzaGraficaFirma.h"

#include <QDateTime>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace telvar::cli {

namespace {

using engine::Error;
using engine::ErrorCode;

// Accepts a decimal integer from 0; text that does not parse, overflows int or is negative gives
// nullopt, which the parser turns into a usage error.
std::optional<int> ParseIndex(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// PIN and token errors get a plain prefix before the engine's message, e.g. "wrong PIN (...)";
// every other code passes its message unchanged.
std::string Reason(const Error& error)
{
    switch (error.code) {
    case ErrorCode::PinIncorrect:
        return "wrong PIN (" + error.message + ")";
    case ErrorCode::PinLocked:
        return "the PIN is locked (" + error.message + ")";
    case ErrorCode::TokenNotPresent:
        return "no token (" + error.message + ")";
    default:
        return error.message;
    }
}

// toStdString yields UTF-8, the encoding of every message and output name written by this file.
std::string Text(const QString& text)
{
    return text.toStdString();
}

// The device session of a run: the storage with the signing certificate (logged in for a token),
// the device that signs, and for a remote device the service's session, closed with it.
using Session = SigningSession;

// The token is opened inside the session's storage with the optional slot and certificate indexes;
// OpenTokenSession uses the PIN and returns the index of the certificate chosen, which then serves
// both as the session's certificate and as the key of the signing device.
engine::Result<std::unique_ptr<Session>> OpenSession(const SignOptions& options, std::string& pin)
{
    auto session = std::make_unique<Session>();
    TokenSessionRequest request;
    request.driver = Text(options.module);
    if (options.slot)
        request.slot = static_cast<std::size_t>(*options.slot);
    if (options.cert)
        request.certificate = static_cast<std::size_t>(*options.cert);
    auto chosen = OpenTokenSession(session->Storage(), request, pin);
    if (!chosen)
        return chosen.error();
    session->ImpostaCertificato(static_cast<int>(*chosen));
    engine::CertificateStorage& storage = session->Storage();
    const std::size_t key = *chosen;
    // The factory holds the storage by reference and the key by value; the storage is reached
    // through the session, which the unique_ptr keeps at one address while it is returned.
    session->ImpostaDispositivo([&storage, key] { return storage.CreateSignatureDevice(key); });
    // A device that could not be created fails the whole session with the session's own error.
    if (!session->Dispositivo())
        return session->ErroreDispositivo();
    return session;
}

#ifndef TELVAR_CLI_LEAN // the remote devices and the visible stamp run in telvarsign-cli-full

// Answers the remote activation's questions from the command line and standard input; a message
// the flow shows becomes the reason of the failure.
class CliRemotePrompts final : public UserPrompts {
public:
    // Holds the caller's secrets by reference, so they must outlive the prompts; OpenRemoteSession
    // keeps both in one scope.
    CliRemotePrompts(const QString& user, RemoteSecrets& secrets) : m_user(user), m_secrets(secrets) {}

    const QString& LastMessage() const { return m_lastMessage; }

    // Keeps only the latest message, with CRLF joined to a space so it fits one FAIL line, and
    // always answers Ok since nobody can choose.
    int MessageDlg(const QString& message, TMsgDlgType, TMsgDlgButtons) override
    {
        m_lastMessage = message;
        m_lastMessage.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        return mrOk;
    }
    std::optional<QString> AskPin() override { return std::nullopt; }
    // Hands the password over once and wipes the caller's copy straight away.
    std::optional<QString> AskPassword(const QString&, const QString&) override
    {
        QString password = QString::fromStdString(m_secrets.password);
        WipeSecret(m_secrets.password);
        return password;
    }
    std::optional<PasswordAndOtp> AskPasswordAndOtp() override { return std::nullopt; }
    // The user comes from the command line, password and OTP from standard input; both secrets are
    // wiped once copied into the credentials.
    std::optional<RemoteCredentials> AskRemoteCredentials(const QString&, const QString&) override
    {
        RemoteCredentials credentials{m_user, QString::fromStdString(m_secrets.password),
                                      QString::fromStdString(m_secrets.otp)};
        WipeSecret(m_secrets.password);
        WipeSecret(m_secrets.otp);
        return credentials;
    }
    std::optional<TDatiFirmatario> AskSignerLines(const QString&) override { return std::nullopt; }

private:
    QString m_user;
    RemoteSecrets& m_secrets;
    QString m_lastMessage;
};

// The flow takes the part of a configured name before its at-sign; a name given without one is
// meant whole.
QString NameForFlow(const QString& name)
{
    // "user" becomes "user@", so the flow's cut before the at-sign keeps the whole name;
    // "user@domain" is left for the flow to cut.
    return name.contains(QLatin1Char('@')) ? name : name + QLatin1Char('@');
}

// Overrides the process-wide deployment settings for this run: the service address for a remote
// device, the relay for an automatic one, and the given CA file in place of the extra bundle.
// SetDeployment must precede Open, which reads them.
engine::Result<std::unique_ptr<Session>> OpenRemoteSession(const SignOptions& options, RemoteSecrets& secrets)
{
    DeploymentSettings deployment = Deployment();
    if (options.device == Device::Remote)
        deployment.arssProviderUrl = options.serviceUrl;
    else
        deployment.arssRelayUrl = options.relayUrl;
    if (!options.caFile.isEmpty())
        deployment.extraCaBundle = options.caFile;
    SetDeployment(deployment);
    // Remote fills user and domain; automatic fills user and delegate, both passed through
    // NameForFlow.
    DeviceSettings settings;
    if (options.device == Device::Remote) {
        settings.FR_UserName = options.user;
        settings.FR_Dominio = options.domain;
    } else {
        settings.FA_User = NameForFlow(options.user);
        settings.FA_Delegato = NameForFlow(options.delegate);
    }

    // The remote devices must be registered before SigningDeviceFor can find them by code.
    RegisterRemoteSigningDevices();
    const quint8 code = options.device == Device::Remote ? TipoSSCDCode::FirmaRemota : TipoSSCDCode::FirmaAutomatica;
    CliRemotePrompts prompts(options.user, secrets);
    AperturaSessione opened = SigningDeviceFor(code)->Open(prompts, settings);
    // Wiped again after Open, covering a flow that never asked for them.
    WipeSecret(secrets.password);
    WipeSecret(secrets.otp);
    // Without a session the last message the flow showed becomes the reason; with none shown a
    // generic reason is used.
    if (!opened.sessione)
        return Error{ErrorCode::Device, prompts.LastMessage().isEmpty()
                                            ? std::string("the remote signature was not activated")
                                            : Text(prompts.LastMessage())};
    if (!opened.sessione->Dispositivo())
        return opened.sessione->ErroreDispositivo();
    return std::move(opened.sessione);
}

// The visible stamp of a run: the program's PAdES seal with the certificate's data and the
// configured disclaimer, composed for each file (it carries the signing date) into an anonymous
// in-memory file. Nothing of it has a name on disk, so no way of ending the run, a SIGKILL
// included, can leave it behind.
class RunStamp {
public:
    // Not copyable because it owns the file descriptor, which the destructor closes once.
    RunStamp() = default;
    RunStamp(const RunStamp&) = delete;
    RunStamp& operator=(const RunStamp&) = delete;
    ~RunStamp()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Order matters: the data folders and the configuration are loaded first because GV supplies
    // the disclaimer and the stamp positions used later; the memory file is created before the
    // certificate check, and the destructor closes it on every path.
    engine::Status Prepare(Session& session)
    {
        if (EnsureDataFolders() != IniDirResult::Ok)
            return Error{ErrorCode::Io, "cannot create the data folder " + Text(DataFolder())};
        StockResourceFiles(DataFolder());
        LoadConfiguration(GV);
        // MFD_CLOEXEC keeps the descriptor out of any program this process starts.
        m_fd = ::memfd_create("telvarsign-stamp", MFD_CLOEXEC);
        if (m_fd < 0)
            return Error{ErrorCode::Io, std::string("cannot create the stamp's picture: ") + std::strerror(errno)};
        // A negative index means the session has no certificate whose data could fill the stamp.
        if (session.IndiceCertificato() < 0)
            return Error{ErrorCode::NoCertificate, "cannot read the signing certificate's data"};
        m_context.certificato = DatiCertificatoTimbro(session.DatiCert());
        m_context.disclaimer = GV.Disclaimer;
        return engine::Ok{};
    }

    // Each call rewrites the same memory file for the given input, so the stamp shows this file's
    // signing date; the returned path stays valid while the RunStamp lives. A composer failure
    // becomes an InvalidInput error instead of escaping as an exception.
    engine::Result<QString> Compose(const QString& input)
    {
        const QString stampFile = StampFile();
        m_context.inputFile = input;
        try {
            m_composer.CostruisciEvidenzaGrafica(false, TipoFirmaCode::PAdES, QString(), DatiDaCertificato,
                                                 GV.PosizionamentoQRCode, GV.PadesPosQRCode, stampFile, m_context);
        } catch (const EStampError& e) {
            return Error{ErrorCode::InvalidInput, std::string("cannot compose the stamp: ") + e.what()};
        }
        return stampFile;
    }

private:
    // The in-memory file by a path that the composer writes and the PDF writer reads like any other.
    QString StampFile() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

    // -1 until Prepare succeeds; the destructor closes only a valid descriptor.
    int m_fd = -1;
    TContestoTimbro m_context;
    TStampComposer m_composer;
};

// A visible PAdES signature at the configured position (as the program's batch places it) or in
// the given rectangle.
engine::Status SignPadesVisible(const SignOptions& options, engine::SignatureDevice& device, RunStamp& stamp,
                                const QString& input, const std::string& output)
{
    // The page facts are read first so that a page number and a rectangle can be checked before
    // anything is composed or written.
    auto facts = engine::pdf::ReadPdfFacts(Text(input));
    if (!facts)
        return facts.error();
    if (facts->pageCount() < 1)
        return Error{ErrorCode::InvalidInput, "the document has no page"};
    TStatoPosizionamento placement;
    bool givenHeight = false;
    // Configured mode requires a positive width and resolves the configured page against the page
    // count; givenHeight stays false, so the height follows the stamp picture.
    if (options.stamp == StampMode::Configured) {
        if (GV.PadesDimensionX <= 0)
            return Error{ErrorCode::InvalidInput, "no stamp width is configured (PadesDimensionX)"};
        PosizioneConfigurata(placement, *facts, PaginaConfigurata(GV.PadesPagePos, facts->pageCount()),
                             PosizioneTimbroConfigurata(BatchSettings::From(GV)));
    } else {
        const StampRect& r = options.stampRect;
        // Pages count from 1 (ParseStampRect already refuses 0), so page 3 of a 2-page document is
        // rejected here and page 2 reads pages[1].
        if (r.page > facts->pageCount())
            return Error{ErrorCode::InvalidInput, "there is no page " + std::to_string(r.page) + ": the document has " +
                                                      std::to_string(facts->pageCount()) + " page(s)"};
        const auto& page = facts->pages[static_cast<std::size_t>(r.page - 1)];
        // Checked against the page as displayed: on a 595 x 842 point page, x 400 with width 200
        // ends at 600 and is rejected.
        if (r.x + r.width > page.displayedWidth() || r.y + r.height > page.displayedHeight())
            return Error{ErrorCode::InvalidInput, "the stamp does not fit on page " + std::to_string(r.page) + " (" +
                                                      std::to_string(page.displayedWidth()) + " x " +
                                                      std::to_string(page.displayedHeight()) + " points)"};
        placement.Pagina = r.page;
        placement.X = r.x;
        placement.Y = r.y;
        placement.Larghezza = r.width;
        placement.Altezza = r.height;
        // Tells the PDF writer to use the given height rather than one derived from the picture.
        givenHeight = true;
    }
    // Composed only after the placement passed its checks, so a bad rectangle never writes a
    // stamp.
    auto stampFile = stamp.Compose(input);
    if (!stampFile)
        return stampFile.error();
    auto signedPdf = FirmaPdf(input, QString::fromStdString(output), true, placement, *stampFile,
                              QDateTime::currentDateTime(), device, givenHeight);
    if (!signedPdf)
        return signedPdf.error();
    return engine::Ok{};
}

#endif // TELVAR_CLI_LEAN

// Expects exactly five non-negative integers; "1:36:36:200:60" is page 1 at (36, 36), 200 by 60
// points. Page 0, zero width or height, a missing field and "1:2:3:4:x" all give nullopt.
std::optional<StampRect> ParseStampRect(const QString& text)
{
    const QStringList parts = text.split(':');
    if (parts.size() != 5)
        return std::nullopt;
    int values[5] = {};
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok || values[i] < 0)
            return std::nullopt;
    }
    const StampRect rect{values[0], values[1], values[2], values[3], values[4]};
    if (rect.page < 1 || rect.width < 1 || rect.height < 1)
        return std::nullopt;
    return rect;
}

// The callers read an empty name as no free name left beside the input.
std::string OutputName(const QString& input, const char* formatKey)
{
    return Text(GeneraNomeFileFirmato(input, QString::fromLatin1(formatKey)));
}

// Only the four per-file formats are signed here; ASiC is handled as one container in SignFiles
// and Telvar by RunSignTelvar, so both fall through to NotSupported.
engine::Status SignOne(Format format, engine::SignatureDevice& device, const QString& input, const std::string& output)
{
    const QString out = QString::fromStdString(output);
    switch (format) {
    case Format::CAdES:
        return SignCAdESFile(device, input, out);
    case Format::XAdES:
        return SignXAdESFile(device, input, out);
    case Format::JAdES:
        return SignJAdESFile(device, input, out);
    case Format::PAdES: {
        // Without --visible or --stamp: an invisible signature, its widget on the first page.
        auto signedPdf = SignPdfOnPage(input, out, 1, std::nullopt, QDateTime::currentDateTime(), device);
        if (!signedPdf)
            return signedPdf.error();
        return engine::Ok{};
    }
    case Format::ASiC:
    case Format::Telvar:
        break;
    }
    return Error{ErrorCode::NotSupported, "not a per-file format"};
}

// The key chooses the naming of the signed copy; ASiC and Telvar return an empty key since they
// never name outputs through here.
const char* FormatKey(Format format)
{
    switch (format) {
    case Format::CAdES:
        return "CAdES";
    case Format::XAdES:
        return "XAdES";
    case Format::JAdES:
        return "JAdES";
    case Format::PAdES:
        return "PAdES";
    case Format::ASiC:
    case Format::Telvar:
        break;
    }
    return "";
}

// An option given for another device than the chosen one; empty when all fit.
QString MisplacedDeviceOption(const SignOptions& o)
{
    const bool token = o.device == Device::Token;
    const bool remote = o.device == Device::Remote;
    const bool automatic = o.device == Device::Automatic;
    if (!token && (!o.module.isEmpty() || o.slot || o.cert || o.pinFromStdin))
        return QStringLiteral("--module, --slot, --cert and --pin-stdin apply to --device token only");
    if (!remote && (!o.serviceUrl.isEmpty() || !o.domain.isEmpty()))
        return QStringLiteral("--service and --domain apply to --device remote only");
    if (!automatic && (!o.relayUrl.isEmpty() || !o.delegate.isEmpty()))
        return QStringLiteral("--relay and --delegate apply to --device automatic only");
    if (token && !o.user.isEmpty())
        return QStringLiteral("--user applies to --device remote and automatic only");
    return {};
}

} // namespace

// Parses "sign" and its options into SignOptions; the usage lambda returns a copy of parsed marked
// as a usage error with its message. The loop reads the options, then the checks after it enforce
// the rules that involve more than one option.
ParsedArguments ParseArguments(const QStringList& arguments)
{
    ParsedArguments parsed;
    auto usage = [&](const QString& error) {
        parsed.kind = ParsedArguments::Kind::Usage;
        parsed.error = error;
        return parsed;
    };
    if (arguments.isEmpty())
        return usage("no command given");
    // After "--" every argument is a file name, "-h" included.
    const QStringList beforeFiles =
        arguments.mid(0, arguments.indexOf("--") < 0 ? arguments.size() : arguments.indexOf("--"));
    // Help wins over every other error, including an unknown command.
    if (beforeFiles.contains("--help") || beforeFiles.contains("-h") || arguments.first() == "help") {
        parsed.kind = ParsedArguments::Kind::Help;
        return parsed;
    }
    if (arguments.first() != "sign")
        return usage("unknown command '" + arguments.first() + "'");

    SignOptions& options = parsed.options;
    bool formatGiven = false;
    bool onlyFiles = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // Anything not starting with "--" is a file, wherever it stands; after "--" everything is.
        if (onlyFiles || !arg.startsWith("--")) {
            options.files << arg;
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        if (arg == "--pin-stdin") {
            options.pinFromStdin = true;
            continue;
        }
        if (arg == "--visible") {
            if (options.stamp == StampMode::Given)
                return usage("--visible and --stamp exclude each other");
            options.stamp = StampMode::Configured;
            continue;
        }
        // Any other option starting with "--pin", "--pin=1234" included, is refused before a value
        // could be split off it.
        if (arg.startsWith("--pin"))
            return usage("the PIN is read only from standard input (--pin-stdin)");
        // Options with a value: "--name value" or "--name=value".
        QString name = arg;
        QString value;
        // "--name=value" splits at the first '='; otherwise the next argument is taken as the
        // value even when it starts with "--", so "--user --domain" sets the user to "--domain".
        if (const qsizetype eq = arg.indexOf('='); eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
        } else {
            if (i + 1 >= arguments.size())
                return usage(arg + " needs a value");
            value = arguments[++i];
        }
        // Format and device names are matched case-insensitively; the value is echoed as typed in
        // the error.
        if (name == "--format") {
            const QString f = value.toLower();
            if (f == "cades")
                options.format = Format::CAdES;
            else if (f == "xades")
                options.format = Format::XAdES;
            else if (f == "jades")
                options.format = Format::JAdES;
            else if (f == "asic")
                options.format = Format::ASiC;
            else if (f == "pades")
                options.format = Format::PAdES;
            else if (f == "telvar")
                options.format = Format::Telvar;
            else
                return usage("unknown format '" + value + "' (cades, xades, jades, asic, pades, telvar)");
            formatGiven = true;
        } else if (name == "--device") {
            const QString d = value.toLower();
            if (d == "token")
                options.device = Device::Token;
            else if (d == "remote")
                options.device = Device::Remote;
            else if (d == "automatic")
                options.device = Device::Automatic;
            else
                return usage("unknown device '" + value + "' (token, remote, automatic)");
        } else if (name == "--service") {
            options.serviceUrl = value;
        } else if (name == "--relay") {
            options.relayUrl = value;
        } else if (name == "--user") {
            options.user = value;
        } else if (name == "--domain") {
            options.domain = value;
        } else if (name == "--delegate") {
            options.delegate = value;
        } else if (name == "--ca-file") {
            options.caFile = value;
        } else if (name == "--archive") {
            options.archiveUrl = value;
        } else if (name == "--archive-user") {
            options.archiveUser = value;
        } else if (name == "--module") {
            options.module = value;
        } else if (name == "--slot") {
            options.slot = ParseIndex(value);
            if (!options.slot)
                return usage("--slot needs a number from 0");
        } else if (name == "--stamp") {
            // The exclusion of --visible and --stamp is checked in both orders, whichever comes
            // second is refused.
            if (options.stamp == StampMode::Configured)
                return usage("--visible and --stamp exclude each other");
            const auto rect = ParseStampRect(value);
            if (!rect)
                return usage("--stamp needs PAGE:X:Y:W:H (whole points; page from 1, width and height above 0)");
            options.stamp = StampMode::Given;
            options.stampRect = *rect;
        } else if (name == "--cert") {
            options.cert = ParseIndex(value);
            if (!options.cert)
                return usage("--cert needs a number from 0");
        } else {
            return usage("unknown option " + name);
        }
    }
    if (!formatGiven)
        return usage("--format is required");
    // A stamp mode other than Invisible exists only for PAdES.
    if (options.stamp != StampMode::Invisible && options.format != Format::PAdES)
        return usage("--visible and --stamp apply to --format pades only");
    if (const QString wrong = MisplacedDeviceOption(options); !wrong.isEmpty())
        return usage(wrong);
    const bool telvar = options.format == Format::Telvar;
    if (!telvar && (!options.archiveUrl.isEmpty() || !options.archiveUser.isEmpty()))
        return usage("--archive and --archive-user apply to --format telvar only");
    // Telvar signs only with a token, needs both archive options, an https archive address, and
    // takes neither slot nor certificate index.
    if (telvar) {
        if (options.device != Device::Token)
            return usage("--format telvar signs with a token (--device token)");
        if (options.archiveUrl.isEmpty() || options.archiveUser.isEmpty())
            return usage("--format telvar needs --archive and --archive-user");
        if (!options.archiveUrl.startsWith(QLatin1String("https://")))
            return usage("--archive needs an https address");
        if (options.slot || options.cert)
            return usage("--slot and --cert do not apply to --format telvar (the first token and its first "
                         "qualified certificate sign, as in the program)");
    }
    if (options.device == Device::Token) {
        if (options.module.isEmpty())
            return usage("--module is required");
        // Telvar is exempt from the --pin-stdin flag: its PIN is read from standard input anyway.
        if (!options.pinFromStdin && !telvar)
            return usage("--pin-stdin is required: the PIN is read only from standard input");
    } else if (options.device == Device::Remote) {
        if (options.serviceUrl.isEmpty() || options.user.isEmpty() || options.domain.isEmpty())
            return usage("--device remote needs --service, --user and --domain");
    } else if (options.relayUrl.isEmpty() || options.user.isEmpty() || options.delegate.isEmpty()) {
        return usage("--device automatic needs --relay, --user and --delegate");
    }
    // A CA file matters only where HTTPS is used: the remote devices and the Telvar archive.
    if (!options.caFile.isEmpty() && options.device == Device::Token && !telvar)
        return usage("--ca-file applies to --device remote and automatic and to --format telvar only");
    // Checked last, so a wrong option is reported before a missing file.
    if (options.files.isEmpty())
        return usage("no file to sign");
    parsed.kind = ParsedArguments::Kind::Sign;
    return parsed;
}

QString HelpText()
{
    return QStringLiteral(
        "Usage: telvarsign-cli sign --format cades|xades|jades|asic|pades --module <PKCS#11 module>\n"
        "                           [--slot <n>] [--cert <index>] [--visible | --stamp PAGE:X:Y:W:H]\n"
        "                           --pin-stdin [--] <file>...\n"
        "       telvarsign-cli sign --format ... --device remote --service <URL> --user <name>\n"
        "                           --domain <domain> [--ca-file <PEM>] [--visible | --stamp ...] [--] <file>...\n"
        "       telvarsign-cli sign --format ... --device automatic --relay <URL> --user <name>\n"
        "                           --delegate <name> [--ca-file <PEM>] [--visible | --stamp ...] [--] <file>...\n"
        "       telvarsign-cli sign --format telvar --archive <URL> --archive-user <code>\n"
        "                           --module <PKCS#11 module> [--ca-file <PEM>] [--] <file>...\n"
        "       telvarsign-cli verify [--ca-file <PEM>] [--extract <folder>] [--] <file>...\n"
        "                           (see telvarsign-cli verify --help)\n"
        "       telvarsign-cli --help\n"
        "\n"
        "Signs each file with the key of a PKCS#11 token (the default device), or with the remote\n"
        "signature service. Secrets are read from standard input, never from the arguments:\n"
        "  token      the PIN on the first line\n"
        "  telvar     the PIN on the first line, the archive's access token on the second\n"
        "  remote     the password on the first line, the one-time password (OTP) on the second\n"
        "  automatic  the delegate's password on the first line\n"
        "The whole call is one signing session: one OTP serves every file.\n"
        "\n"
        "  --format    cades  CAdES baseline B, content enclosed: <name>_Signed.<ext>.p7m\n"
        "              xades  XAdES baseline B, enveloped (XML files only): <name>_Signed.<ext>\n"
        "              jades  JAdES baseline B, compact serialisation: <name>_Signed.<ext>\n"
        "              asic   one container for all the files: ASiC-S (<name>.asics) for one file,\n"
        "                     ASiC-E (<name>_Signed.asice) for several, named after the last file\n"
        "              pades  PAdES baseline B (PDF files only): <name>_Signed.pdf; invisible unless\n"
        "                     --visible or --stamp is given\n"
        "              telvar PAdES with the stamp and its QR code at the position configured in the\n"
        "                     program's settings (PDF files only): <name>_Signed.pdf, encrypted and\n"
        "                     uploaded to the archive; OK only when the archive accepted it, and a\n"
        "                     file whose upload failed keeps no signed copy\n"
        "  --module    path of the token's PKCS#11 module\n"
        "  --slot      slot index in the module's slot list (default: the first slot with an\n"
        "              initialised token)\n"
        "  --cert      certificate index on the token (default: the first certificate with a\n"
        "              private key and the nonRepudiation key usage)\n"
        "  --visible   pades: a visible stamp at the position configured in the program's settings\n"
        "              (page, X, Y and width; the height follows the stamp picture)\n"
        "  --stamp     pades: a visible stamp in the rectangle PAGE:X:Y:W:H, in points from the\n"
        "              lower-left corner of the page as shown, page counted from 1\n"
        "              The stamp shows the PAdES seal with the certificate's data (name, tax code,\n"
        "              title, organisation, country) and the signing date.\n"
        "  --pin-stdin read the PIN from standard input (required for the token)\n"
        "  --device    token (default), remote or automatic\n"
        "  --service   remote: the signature service's endpoint address (https, path included)\n"
        "  --domain    remote: the user's domain at the service\n"
        "  --relay     automatic: the relay's endpoint address (https, path included)\n"
        "  --user      remote and automatic: the certificate owner's user name (automatic: a name\n"
        "              with an at-sign is cut before it)\n"
        "  --delegate  automatic: the delegate's user name (cut before an at-sign likewise)\n"
        "  --archive   telvar: the archive service's base address (https)\n"
        "  --archive-user telvar: the account's user code at the archive\n"
        "  --ca-file   remote, automatic and telvar: a PEM file of authorities to trust for HTTPS\n"
        "              besides the system's (in place of the installation's extra bundle)\n"
        "\n"
        "Outputs are written beside the inputs; an existing file is never replaced (a number is\n"
        "added to the name instead). One line per file on standard output:\n"
        "  OK <input> -> <output>\n"
        "  FAIL <input>: <reason>\n"
        "where control characters and backslashes in names and reasons are written as C escapes\n"
        "(\\n, \\t, \\xHH, \\\\). Outputs get the read and write permissions of their input. After \"--\"\n"
        "every argument is a file name, even one that starts with \"-\".\n"
        "Exit status: 0 when every file was signed, 1 when any file failed, 2 on wrong usage.\n");
}

namespace {

// Writes the same reason for every file asked for, then returns the failed exit status.
int FailAll(const SignOptions& options, const std::string& reason, std::ostream& out)
{
    for (const QString& file : options.files)
        out << "FAIL " << OneLine(file) << ": " << OneLine(reason) << '\n';
    out.flush();
    return kExitFailed;
}

// Declared here so that RunSign and RunSignRemote can call it before its definition.
int SignFiles(const SignOptions& options, Session& session, std::ostream& out);

} // namespace

// The PIN is wiped right after the open, whether or not it succeeded.
int RunSign(const SignOptions& options, std::string& pin, std::ostream& out)
{
    auto session = OpenSession(options, pin);
    WipeSecret(pin);
    if (!session)
        return FailAll(options, Reason(session.error()), out);
    return SignFiles(options, **session, out);
}

#ifndef TELVAR_CLI_LEAN
// Secrets are wiped inside OpenRemoteSession, on success and failure alike.
int RunSignRemote(const SignOptions& options, RemoteSecrets& secrets, std::ostream& out)
{
    auto session = OpenRemoteSession(options, secrets);
    if (!session)
        return FailAll(options, Reason(session.error()), out);
    return SignFiles(options, **session, out);
}
#endif

#ifndef TELVAR_CLI_LEAN // the Telvar batch (PAdES, stamp, archive) runs in telvarsign-cli-full
namespace {

// What a Telvar run reports, kept for its output lines: the messages the batch showed while a row
// was in hand (the first one says why an upload failed). Messages before the first file (the
// token's activation) are kept apart.
class CliBatchObserver final : public BatchObserver {
public:
    // One message list per row, so Messages must be asked with an index below the row count.
    explicit CliBatchObserver(int rows) : m_messages(static_cast<std::size_t>(rows)) {}

    const QStringList& Messages(int row) const { return m_messages.at(static_cast<std::size_t>(row)); }
    const QStringList& GeneralMessages() const { return m_general; }

    // Notes land in the general list until the first RigaIniziata, then in the row in hand; CRLF
    // is joined to a space for one-line output.
    void Note(const QString& message)
    {
        QString line = message;
        line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        (m_current < 0 ? m_general : m_messages[static_cast<std::size_t>(m_current)]) << line;
    }

    void RigaIniziata(int riga) override { m_current = riga; }

private:
    std::vector<QStringList> m_messages;
    QStringList m_general;
    int m_current = -1;
};

// The questions of a Telvar run: the PIN from standard input, once; every message is noted for
// the row in hand, and a question is answered No (or Cancel), so nothing is done unasked.
class CliBatchPrompts final : public UserPrompts {
public:
    CliBatchPrompts(CliBatchObserver& host, std::string& pin) : m_host(host), m_pin(pin) {}
    // Restores the prompts in place before Install, so the batch's prompts are active only while
    // this object lives.
    ~CliBatchPrompts() override { SetPrompts(m_previous); }

    void Install() { m_previous = SetPrompts(this); }

    // No is preferred, then Cancel, else Ok: a Yes/No question gets No, a Cancel/Ok one Cancel.
    int MessageDlg(const QString& message, TMsgDlgType, TMsgDlgButtons buttons) override
    {
        m_host.Note(message);
        if (buttons & Buttons(TMsgDlgBtn::No))
            return mrNo;
        if (buttons & Buttons(TMsgDlgBtn::Cancel))
            return mrCancel;
        return mrOk;
    }
    // The first ask gets the PIN and wipes it; a later ask finds it empty and cancels.
    std::optional<QString> AskPin() override
    {
        if (m_pin.empty())
            return std::nullopt; // asked again: the PIN given was refused
        QString pin = QString::fromStdString(m_pin);
        WipeSecret(m_pin);
        return pin;
    }
    std::optional<QString> AskPassword(const QString&, const QString&) override { return std::nullopt; }
    std::optional<PasswordAndOtp> AskPasswordAndOtp() override { return std::nullopt; }
    std::optional<RemoteCredentials> AskRemoteCredentials(const QString&, const QString&) override
    {
        return std::nullopt;
    }
    std::optional<TDatiFirmatario> AskSignerLines(const QString&) override { return std::nullopt; }

private:
    CliBatchObserver& m_host;
    std::string& m_pin;
    UserPrompts* m_previous = nullptr;
};

} // namespace

int RunSignTelvar(const SignOptions& options, TelvarSecrets& secrets, std::ostream& out)
{
    // Wipes the PIN, the archive token and its copy in GV; called on the early failure and after
    // the batch.
    auto wipe = [&] {
        WipeSecret(secrets.pin);
        WipeSecret(secrets.token);
        WipeSecret(GV.TokenId);
    };
    // Data folders and configuration come first since the settings below overwrite parts of GV
    // loaded here.
    if (EnsureDataFolders() != IniDirResult::Ok) {
        wipe();
        return FailAll(options, "cannot create the data folder " + Text(DataFolder()), out);
    }
    StockResourceFiles(DataFolder());
    LoadConfiguration(GV);
    // This run's settings, in memory only (the configuration file is not written): the token and
    // the account given, and the stamp where the settings place it, with the certificate's data,
    // as there is no window to place it or to type its lines.
    GV.TipoSSCD = TipoSSCDCode::SmartCard;
    // The token module and the archive account come from the options; the archive token is copied
    // into GV and its stdin copy wiped at once.
    GV.SC_DriverPKCS11 = options.module;
    GV.NomeServerTelvar = options.archiveUrl;
    GV.UserId = options.archiveUser;
    GV.TokenId = QString::fromStdString(secrets.token);
    WipeSecret(secrets.token);
    GV.PadesVisibileSignature = 2;
    // The stamp takes its lines from the certificate only, as no window can provide them.
    GV.GetDataFromCert = true;
    GV.GetDataFromForm = false;
    GV.GetDataFromImmage = false;

    // The connection starts from the deployment and takes the CA file if one was given.
    TTelvarConnection connection = TTelvarConnection::FromDeployment();
    if (!options.caFile.isEmpty())
        connection.caBundle = options.caFile;
    ArchiveService archive(std::move(connection));
    // The archive service is installed for the batch and the previous services restored after it.
    const ShellServices previousServices = SetServices({.archive = &archive});
    // One row per file in the order given; the observer holds one message list per row.
    BatchRows rows(options.files);
    CliBatchObserver host(rows.Count());
    {
        // The prompts live in this block only, so they are uninstalled when the batch ends and
        // before the services are restored.
        CliBatchPrompts prompts(host, secrets.pin);
        prompts.Install();
        const BatchRequest request{options.files, TipoFirmaCode::Telvar, TipoSSCDCode::SmartCard,
                                   BatchSettings::From(GV)};
        // Each batch run signs through DoFirmaPAdES.
        BatchRunner(rows).Run(request, host, [](BatchRun& batch) { DoFirmaPAdES(batch); });
    }
    SetServices(previousServices);
    // Wiped after the batch, so the PIN is not kept in memory while the output is written.
    wipe();

    int exitCode = kExitOk;
    for (int i = 0; i < rows.Count(); ++i) {
        const TRec_File& file = rows.File(i);
        // Only a row in the signed state counts as OK; every other state fails the exit status.
        if (rows.StatoRiga(i) == BatchRows::Stato::Firmato) {
            out << "OK " << OneLine(file.NomeFilePdf) << " -> " << OneLine(file.NomeFilePdfSigned) << '\n';
            continue;
        }
        exitCode = kExitFailed;
        // The reason is the row's own, else the first message noted for the row, else the last
        // message before any row, else "not signed".
        QString reason = !rows.Motivo(i).isEmpty()           ? rows.Motivo(i)
                         : !host.Messages(i).isEmpty()       ? host.Messages(i).first()
                         : !host.GeneralMessages().isEmpty() ? host.GeneralMessages().last()
                                                             : QStringLiteral("not signed");
        out << "FAIL " << OneLine(file.NomeFilePdf) << ": " << OneLine(reason) << '\n';
    }
    out.flush();
    return exitCode;
}
#endif // TELVAR_CLI_LEAN

namespace {

int SignFiles(const SignOptions& options, Session& session, std::ostream& out)
{
    auto failAll = [&](const std::string& reason) { return FailAll(options, reason, out); };
    // The device is taken once and shared by every file of the run.
    engine::SignatureDevice& device = *session.Dispositivo();
#ifndef TELVAR_CLI_LEAN
    // The stamp is prepared once per run and only for a visible signature; a failure fails every
    // file.
    RunStamp stamp;
    if (options.stamp != StampMode::Invisible)
        if (auto ready = stamp.Prepare(session); !ready)
            return failAll(Reason(ready.error()));
#endif

    // ASiC signs all files into one container named after the last file, ASiC-S for a single file
    // and ASiC-E for several; the files share one outcome, so every one is OK or the whole run
    // fails.
    if (options.format == Format::ASiC) {
        const QString& last = options.files.last();
        const std::string output = OutputName(last, options.files.size() == 1 ? "ASICS" : "ASICE");
        if (output.empty())
            return failAll("no output name is free beside " + Text(last));
        if (auto status = SignASiCContainer(device, options.files, QString::fromStdString(output)); !status)
            return failAll(Reason(status.error()));
        for (const QString& file : options.files)
            out << "OK " << OneLine(file) << " -> " << OneLine(output) << '\n';
        out.flush();
        return kExitOk;
    }

    // A failing file does not stop the others; the exit status turns failed and stays so.
    int exitCode = kExitOk;
    for (const QString& file : options.files) {
        const std::string output = OutputName(file, FormatKey(options.format));
#ifndef TELVAR_CLI_LEAN
        // No free name fails this file alone; a visible stamp signs through SignPadesVisible,
        // otherwise SignOne chooses by format.
        engine::Status status =
            output.empty() ? engine::Status(Error{ErrorCode::Io, "no output name is free beside " + Text(file)})
            : options.stamp != StampMode::Invisible ? SignPadesVisible(options, device, stamp, file, output)
                                                    : SignOne(options.format, device, file, output);
#else
        engine::Status status =
            output.empty() ? engine::Status(Error{ErrorCode::Io, "no output name is free beside " + Text(file)})
                           : SignOne(options.format, device, file, output);
#endif
        if (status)
            out << "OK " << OneLine(file) << " -> " << OneLine(output) << '\n';
        else {
            out << "FAIL " << OneLine(file) << ": " << OneLine(Reason(status.error())) << '\n';
            exitCode = kExitFailed;
        }
        // Flushed after every line, so a reader of standard output sees each file as it ends.
        out.flush();
    }
    return exitCode;
}

} // namespace
} // namespace telvar::cli
