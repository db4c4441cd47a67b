/*
 * Computes SHA-256 digests of a byte array, a named file or an open device. It also encrypts a
 * file or a string with AES-256-CBC, always emitting one encrypted zero block before the source.
 * The helpers stream in one-megabyte chunks and return a Failure instead of logging. Each public
 * method then writes one exception line under this unit and a routine name, and returns an empty
 * value or false.
 */
#include "foundation/uCryptoOper.h"

#include "foundation/uLogger.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/crypto/SymmetricCrypto.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <array>
#include <cstdint>
#include <span>

namespace telvar {

namespace {

// Unit, routine and exception class names passed to WriteExceptionLine, so each log line names the
// routine that failed.
const QString kUnit = QStringLiteral("uCryptoOper");
const QString kRoutineBytes = QStringLiteral("SHA256 TBytes");
const QString kRoutineStream = QStringLiteral("SHA256 TStream");
const QString kRoutineFile = QStringLiteral("SHA256 FileName");
const QString kRoutineEncrypt = QStringLiteral("Encrypt_AES256Stream");

const QString kCryptoError = QStringLiteral("ECryptoError");
const QString kReadError = QStringLiteral("EReadError");
const QString kWriteError = QStringLiteral("EWriteError");

// 1024 × 1024 bytes read per step, so a source of any size is processed in bounded memory.
constexpr qint64 kChunkSize = 1048576;
constexpr int kKeySize = 32;
constexpr std::size_t kBlockSize = engine::SymmetricCrypto::kBlockSize;

// Any fixed value serves: the leading zero block makes the first output block the IV of the rest.
constexpr std::array<std::uint8_t, kBlockSize> kFixedIv = {0x54, 0x56, 0x53, 0x2D, 0x41, 0x52, 0x43, 0x48,
                                                           0x49, 0x56, 0x45, 0x2D, 0x49, 0x56, 0x30, 0x31};

// A failure carried to the one place that logs it: the class name and the message of the
// exception line.
struct Failure {
    QString className;
    QString message;
};

Failure cryptoFailure(const engine::Error& error)
{
    return {kCryptoError, QString::fromStdString(error.message)};
}

std::span<const std::uint8_t> bytesOf(const char* data, qint64 size)
{
    return {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

// Uppercase hex of the raw digest: a 32-byte SHA-256 digest gives 64 characters.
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
    engine::HashFunction sha256("SHA256");
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    for (;;) {
        // read gives the count copied, 0 at the end and -1 on error; the last chunk may be short,
        // so only its first n bytes are hashed.
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) {
            failure = {kReadError, in.errorString()};
            return false;
        }
        if (n == 0)
            break;
        if (const engine::Status updated = sha256.Update(bytesOf(chunk.constData(), n)); !updated) {
            failure = cryptoFailure(updated.error());
            return false;
        }
    }
    // When the device had no bytes left, the loop ends at once and this is the digest of no data.
    const engine::Result<engine::Bytes> result = sha256.Finish();
    if (!result) {
        failure = cryptoFailure(result.error());
        return false;
    }
    digest = QByteArray(reinterpret_cast<const char*>(result->data()), static_cast<qsizetype>(result->size()));
    return true;
}

// Writes all of data or fails, skipping the call for an empty buffer. data is emptied only after
// success, so the next step starts from an empty buffer and no ciphertext is written twice.
bool writeAll(QIODevice& out, engine::Bytes& data, Failure& failure)
{
    const auto size = static_cast<qint64>(data.size());
    if (size > 0 && out.write(reinterpret_cast<const char*>(data.data()), size) != size) {
        failure = {kWriteError, out.errorString()};
        return false;
    }
    data.clear();
    return true;
}

// The shared core: the zero block and then the source from its current position, streamed in
// chunks through AES-256-CBC into the destination at its current position.
bool encryptStream(QIODevice& in, QIODevice& out, const QByteArray& key, Failure& failure)
{
    // Checked before any output: a 16-byte key gives "AES-256 needs a key of 32 bytes, not 16" and
    // nothing is written.
    if (key.size() != kKeySize) {
        failure = {kCryptoError,
                   QStringLiteral("AES-256 needs a key of %1 bytes, not %2").arg(kKeySize).arg(key.size())};
        return false;
    }
    engine::SymmetricCrypto aes;
    engine::Status status = aes.SetKey(bytesOf(key.constData(), key.size()), kFixedIv);
    // Each step runs only when the one before succeeded, so the first error reached is the one
    // reported.
    if (status)
        status = aes.Begin(true);
    engine::Bytes cipher;
    const std::array<std::uint8_t, kBlockSize> zeroBlock{};
    if (status)
        status = aes.Update(zeroBlock, cipher);
    if (!status) {
        failure = cryptoFailure(status.error());
        return false;
    }
    // The zero block's ciphertext goes out before the source is checked, so a later failure leaves
    // it in the destination; both public callers then discard the destination.
    if (!writeAll(out, cipher, failure))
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
        // Each chunk's ciphertext is written before the next read, so memory holds one chunk and
        // its output.
        if (status = aes.Update(bytesOf(plain.constData(), n), cipher); !status) {
            failure = cryptoFailure(status.error());
            return false;
        }
        if (!writeAll(out, cipher, failure))
            return false;
    }
    if (status = aes.Finish(cipher); !status) {
        failure = cryptoFailure(status.error());
        return false;
    }
    return writeAll(out, cipher, failure);
}

void setError(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

} // namespace

// One call over the whole array; an empty array still gets a digest. On failure the error is
// logged and the result is empty.
QByteArray CryptoOper::SHA256(const QByteArray& InBuf)
{
    const engine::Result<engine::Bytes> digest = engine::Sha256(bytesOf(InBuf.constData(), InBuf.size()));
    if (!digest) {
        const Failure f = cryptoFailure(digest.error());
        WriteExceptionLine(kUnit, kRoutineBytes, f.className, f.message);
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(digest->data()), static_cast<qsizetype>(digest->size()));
}

QString CryptoOper::SHA256(const QString& NomeFileDaElaborare)
{
    // An empty name or a path that does not exist returns an empty string with no log line. An
    // open failure is logged under the file routine, a read failure under the stream routine.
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

// Hashes from the device's current position and leaves it at the end; the caller seeks first for a
// whole-device digest.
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
    // The source is opened before the destination is looked at. Failures to open either file reach
    // only errorText; failures from here on are also logged.
    QFile in(FileNameIn);
    if (!in.open(QIODevice::ReadOnly)) {
        setError(errorText, QStringLiteral("Cannot open file \"%1\". %2").arg(FileNameIn, in.errorString()));
        return false;
    }
    // Replacing the source by its own encryption would destroy it.
    const QString canonicalIn = QFileInfo(FileNameIn).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a new destination never
    // matches; "data.bin" and "./data.bin" in one folder resolve alike and are refused.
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
        // The temporary file is dropped and the existing destination keeps its content.
        out.cancelWriting();
        WriteExceptionLine(kUnit, kRoutineEncrypt, f.className, f.message);
        setError(errorText, f.message);
        return false;
    }
    // commit() renames the finished temporary file over the destination; a failure here also
    // leaves the old destination.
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
    // The text is encrypted as its UTF-8 bytes, read from an in-memory buffer.
    QByteArray source = StrIn.toUtf8();
    QBuffer in(&source);
    in.open(QIODevice::ReadOnly);
    // The whole ciphertext is built in memory first, so a failed encryption writes nothing to
    // StrOut.
    QByteArray encrypted;
    QBuffer out(&encrypted);
    out.open(QIODevice::WriteOnly);
    Failure f;
    if (!encryptStream(in, out, Key, f)) {
        WriteExceptionLine(kUnit, kRoutineEncrypt, f.className, f.message);
        setError(errorText, f.message);
        return false;
    }
    // StrOut must already be open for writing; a write that takes fewer bytes than the ciphertext
    // is reported as a failure.
    if (!StrOut.isOpen() || !StrOut.isWritable() || StrOut.write(encrypted) != encrypted.size()) {
        const QString message = QStringLiteral("Cannot write the encrypted text. %1").arg(StrOut.errorString());
        WriteExceptionLine(kUnit, kRoutineEncrypt, kWriteError, message);
        setError(errorText, message);
        return false;
    }
    return true;
}

} // namespace telvar
