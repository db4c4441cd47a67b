#include "uCryptoOper.h"

#include "uLogger.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("uCryptoOper");
const QString kRoutineBytes = QStringLiteral("SHA256 TBytes");
const QString kRoutineStream = QStringLiteral("SHA256 TStream");
const QString kRoutineFile = QStringLiteral("SHA256 FileName");
const QString kRoutineEncrypt = QStringLiteral("Encrypt_AES256Stream");

const QString kCryptoError = QStringLiteral("ECryptoError");
const QString kReadError = QStringLiteral("EReadError");
const QString kWriteError = QStringLiteral("EWriteError");

constexpr qint64 kChunkSize = 1048576;
constexpr int kKeySize = 32;
constexpr int kBlockSize = 16;

// Any fixed value serves: the leading zero block makes the first output block the IV of the rest.
constexpr std::array<unsigned char, kBlockSize> kFixedIv = {0x54, 0x56, 0x53, 0x2D, 0x41, 0x52, 0x43, 0x48,
                                                            0x49, 0x56, 0x45, 0x2D, 0x49, 0x56, 0x30, 0x31};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A failure carried to the one place that logs it: the class name and the message of the
// exception line.
struct Failure {
    QString className;
    QString message;
};

Failure opensslFailure(const char* what)
{
    QString message = QString::fromLatin1(what);
    // The queue holds the library's reasons, oldest first; the last one is the most specific.
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (last != 0) {
        char buf[256];
        ERR_error_string_n(last, buf, sizeof buf);
        message += QStringLiteral(": ") + QString::fromLatin1(buf);
    }
    return {kCryptoError, message};
}

QString toHex(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex().toUpper());
}

// Hashes the device from its current position to its end.
bool digestDevice(QIODevice& in, QByteArray& digest, Failure& failure)
{
    if (!in.isOpen() || !in.isReadable()) {
        failure = {kReadError, QStringLiteral("stream not open for reading")};
        return false;
    }
    ERR_clear_error();
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        failure = opensslFailure("SHA-256 initialisation failed");
        return false;
    }
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) {
            failure = {kReadError, in.errorString()};
            return false;
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), chunk.constData(), static_cast<size_t>(n)) != 1) {
            failure = opensslFailure("SHA-256 update failed");
            return false;
        }
    }
    digest.resize(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &len) != 1) {
        failure = opensslFailure("SHA-256 finalisation failed");
        digest.clear();
        return false;
    }
    digest.resize(static_cast<qsizetype>(len));
    return true;
}

bool writeAll(QIODevice& out, const unsigned char* data, int len, Failure& failure)
{
    if (len > 0 && out.write(reinterpret_cast<const char*>(data), len) != len) {
        failure = {kWriteError, out.errorString()};
        return false;
    }
    return true;
}

// The shared core: the zero block and then the source from its current position, streamed in
// chunks through AES-256-CBC into the destination at its current position.
bool encryptStream(QIODevice& in, QIODevice& out, const QByteArray& key, Failure& failure)
{
    if (key.size() != kKeySize) {
        failure = {kCryptoError,
                   QStringLiteral("AES-256 needs a key of %1 bytes, not %2").arg(kKeySize).arg(key.size())};
        return false;
    }
    ERR_clear_error();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key.constData()), kFixedIv.data()) != 1) {
        failure = opensslFailure("AES-256-CBC initialisation failed");
        return false;
    }

    QByteArray cipher(kChunkSize + kBlockSize, Qt::Uninitialized);
    auto* cipherData = reinterpret_cast<unsigned char*>(cipher.data());
    int produced = 0;

    const std::array<unsigned char, kBlockSize> zeroBlock{};
    if (EVP_EncryptUpdate(ctx.get(), cipherData, &produced, zeroBlock.data(), kBlockSize) != 1) {
        failure = opensslFailure("AES-256-CBC encryption failed");
        return false;
    }
    if (!writeAll(out, cipherData, produced, failure))
        return false;

    if (!in.isOpen() || !in.isReadable()) {
        failure = {kReadError, QStringLiteral("source not open for reading")};
        return false;
    }
    QByteArray plain(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(plain.data(), plain.size());
        if (n < 0) {
            failure = {kReadError, in.errorString()};
            return false;
        }
        if (n == 0)
            break;
        if (EVP_EncryptUpdate(ctx.get(), cipherData, &produced,
                              reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<int>(n)) != 1) {
            failure = opensslFailure("AES-256-CBC encryption failed");
            return false;
        }
        if (!writeAll(out, cipherData, produced, failure))
            return false;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), cipherData, &produced) != 1) {
        failure = opensslFailure("AES-256-CBC finalisation failed");
        return false;
    }
    return writeAll(out, cipherData, produced, failure);
}

void setError(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

} // namespace

QByteArray CryptoOper::SHA256(const QByteArray& InBuf)
{
    ERR_clear_error();
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int len = 0;
    if (EVP_Digest(InBuf.constData(), static_cast<size_t>(InBuf.size()),
                   reinterpret_cast<unsigned char*>(digest.data()), &len, EVP_sha256(), nullptr) != 1) {
        const Failure f = opensslFailure("SHA-256 failed");
        WriteExceptionLine(kUnit, kRoutineBytes, f.className, f.message);
        return {};
    }
    digest.resize(static_cast<qsizetype>(len));
    return digest;
}

QString CryptoOper::SHA256(const QString& NomeFileDaElaborare)
{
    if (NomeFileDaElaborare.isEmpty() || !QFileInfo::exists(NomeFileDaElaborare))
        return {};
    QFile file(NomeFileDaElaborare);
    if (!file.open(QIODevice::ReadOnly)) {
        WriteExceptionLine(kUnit, kRoutineFile, kReadError,
                           QStringLiteral("Cannot open file \"%1\". %2").arg(NomeFileDaElaborare, file.errorString()));
        return {};
    }
    QByteArray digest;
    Failure f;
    if (!digestDevice(file, digest, f)) {
        WriteExceptionLine(kUnit, kRoutineStream, f.className, f.message);
        return {};
    }
    return toHex(digest);
}

QString CryptoOper::SHA256(QIODevice& InBuf)
{
    QByteArray digest;
    Failure f;
    if (!digestDevice(InBuf, digest, f)) {
        WriteExceptionLine(kUnit, kRoutineStream, f.className, f.message);
        return {};
    }
    return toHex(digest);
}

bool CryptoOper::Encrypt_AES256FileTelvar(const QString& FileNameIn, const QString& FileNameOut, const QByteArray& Key,
                                          QString* errorText)
{
    QFile in(FileNameIn);
    if (!in.open(QIODevice::ReadOnly)) {
        setError(errorText, QStringLiteral("Cannot open file \"%1\". %2").arg(FileNameIn, in.errorString()));
        return false;
    }
    // Replacing the source by its own encryption would destroy it.
    const QString canonicalIn = QFileInfo(FileNameIn).canonicalFilePath();
    if (!canonicalIn.isEmpty() && canonicalIn == QFileInfo(FileNameOut).canonicalFilePath()) {
        setError(errorText, QStringLiteral("Cannot create file \"%1\". It is the source file").arg(FileNameOut));
        return false;
    }
    // Written beside the destination and renamed over it only when complete.
    QSaveFile out(FileNameOut);
    if (!out.open(QIODevice::WriteOnly)) {
        setError(errorText, QStringLiteral("Cannot create file \"%1\". %2").arg(FileNameOut, out.errorString()));
        return false;
    }
    Failure f;
    if (!encryptStream(in, out, Key, f)) {
        out.cancelWriting();
        WriteExceptionLine(kUnit, kRoutineEncrypt, f.className, f.message);
        setError(errorText, f.message);
        return false;
    }
    if (!out.commit()) {
        const QString message = QStringLiteral("Cannot write file \"%1\". %2").arg(FileNameOut, out.errorString());
        WriteExceptionLine(kUnit, kRoutineEncrypt, kWriteError, message);
        setError(errorText, message);
        return false;
    }
    return true;
}

bool CryptoOper::Encrypt_AES256StringTStringTelvar(const QString& StrIn, QIODevice& StrOut, const QByteArray& Key,
                                                   QString* errorText)
{
    QByteArray source = StrIn.toUtf8();
    QBuffer in(&source);
    in.open(QIODevice::ReadOnly);
    QByteArray encrypted;
    QBuffer out(&encrypted);
    out.open(QIODevice::WriteOnly);
    Failure f;
    if (!encryptStream(in, out, Key, f)) {
        WriteExceptionLine(kUnit, kRoutineEncrypt, f.className, f.message);
        setError(errorText, f.message);
        return false;
    }
    if (!StrOut.isOpen() || !StrOut.isWritable() || StrOut.write(encrypted) != encrypted.size()) {
        const QString message = QStringLiteral("Cannot write the encrypted text. %1").arg(StrOut.errorString());
        WriteExceptionLine(kUnit, kRoutineEncrypt, kWriteError, message);
        setError(errorText, message);
        return false;
    }
    return true;
}

} // namespace telvar
