#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace telvar {

// SHA-256 digests and the AES-256 encryption of documents and signer data sent to the archive
// service. Stateless; every operation is class-level.
//
// Encrypted form: AES-256-CBC with PKCS#7 padding, under the key and a fixed IV, of one 16-byte
// zero block followed by the input. The first 16 output bytes therefore serve as the IV of the
// rest: decrypting output[16..] with IV = output[0..16) gives the input back.
class CryptoOper {
public:
    CryptoOper() = delete;

    // The 32-byte digest; empty on a library failure (logged).
    static QByteArray SHA256(const QByteArray& InBuf);
    // Upper-case hex digest of the file's content; empty when the file does not exist
    // (no log line) or cannot be read (logged).
    static QString SHA256(const QString& NomeFileDaElaborare);
    // Upper-case hex digest of the bytes from the stream's current position to its end;
    // empty on a read or library failure (logged).
    static QString SHA256(QIODevice& InBuf);

    // Encrypts FileNameIn into FileNameOut (replaced when it exists). Key: 32 bytes.
    // Returns false with errorText when the source cannot be opened, the destination cannot be
    // created or the encryption fails; no partial destination is left behind and an existing
    // destination stays as it was.
    static bool Encrypt_AES256FileTelvar(const QString& FileNameIn, const QString& FileNameOut, const QByteArray& Key,
                                         QString* errorText = nullptr);
    // Encrypts the UTF-8 bytes of StrIn and writes the result into StrOut at its current position.
    // Key: 32 bytes. Returns false with errorText on failure; StrOut gets nothing when the
    // encryption itself fails.
    static bool Encrypt_AES256StringTStringTelvar(const QString& StrIn, QIODevice& StrOut, const QByteArray& Key,
                                                  QString* errorText = nullptr);
};

} // namespace telvar
