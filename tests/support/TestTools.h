#pragma once

// Running the independent tools that tests check outputs with (openssl, xmlsec1, pdfsig, node, ...)
// and small file helpers, shared by every test.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace telvar::test {

struct ToolResult {
    int exitCode = -1; // -1 when the program did not start, timed out or crashed
    QByteArray output; // standard output
    QByteArray errors; // standard error, or why the program did not run

    QString out() const { return QString::fromUtf8(output); }
    QString err() const { return QString::fromUtf8(errors); }
    QString text() const { return QString::fromUtf8(output + errors); }
    QString describe() const
    {
        return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(exitCode).arg(out(), err());
    }
};

struct ToolOptions {
    QByteArray input{}; // written to standard input, which is then closed
    QString workDir{};
    int timeoutMs = 300000;
};

inline ToolResult RunTool(const QString& program, const QStringList& arguments, const ToolOptions& options = {})
{
    QProcess process;
    if (!options.workDir.isEmpty())
        process.setWorkingDirectory(options.workDir);
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted(options.timeoutMs)) {
        result.errors = (program + QStringLiteral(": ") + process.errorString()).toUtf8();
        return result;
    }
    process.write(options.input);
    process.closeWriteChannel();
    if (!process.waitForFinished(options.timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.errors = (program + QStringLiteral(": timed out")).toUtf8();
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// openssl cms -verify of a DER CAdES signature; `content` for a detached one. On success the signed
// content goes to `contentOut`.
inline ToolResult VerifyCms(const QString& signature, const QString& caPem, const QString& content = {},
                            const QString& contentOut = QStringLiteral("/dev/null"))
{
    QStringList args{"cms",     "-verify", "-inform",  "DER", "-in",    signature, "-binary",
                     "-CAfile", caPem,     "-purpose", "any", "-cades", "-out",    contentOut};
    if (!content.isEmpty())
        args << "-content" << content;
    return RunTool(QStringLiteral("openssl"), args);
}

// telvarsign-cli (TELVAR_CLI of the CLI tests) in workDir with `input` on its standard input.
inline ToolResult RunCli(const QStringList& arguments, const QByteArray& input, const QString& workDir)
{
    ToolOptions options;
    options.input = input;
    options.workDir = workDir;
    options.timeoutMs = 120000;
    return RunTool(qEnvironmentVariable("TELVAR_CLI"), arguments, options);
}

inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Files in `dir` (hidden ones too), for checking that nothing was left behind.
inline QStringList FolderEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace telvar::test
