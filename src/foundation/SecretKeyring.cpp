/*
 * Runs Qt Keychain read, write and delete jobs for one service name as blocking calls. Each public
 * method first checks that it runs on the application object's thread, then creates a job and
 * hands it to runToCompletion. That function spins a local event loop until the job's finished
 * signal or the time-out. The job's error code becomes Ok, NotFound or Unavailable, and remove
 * counts NotFound as Ok.
 */
#include "foundation/SecretKeyring.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace telvar {

namespace {

KeyringResult unavailable(const QString& why)
{
    // Status is set explicitly, and the reason goes into errorText.
    KeyringResult result;
    result.status = KeyringResult::Status::Unavailable;
    result.errorText = why;
    return result;
}

bool onApplicationThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // False also when no application object exists yet, so calls made before it is created are
    // Unavailable.
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Starts the job and waits for its end or the time-out. The job deletes itself once it finishes,
// also when that is after the time-out: a late answer is dropped, not read into a dead frame.
// readValue runs inside the finish handler, while the job's data is still there.
template <typename Job, typename ReadValue>
KeyringResult runToCompletion(Job* job, std::chrono::milliseconds timeout, ReadValue readValue)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);

    struct Outcome {
        bool finished = false;
        KeyringResult result;
    };
    // Shared with the handler so it outlives whichever of the two ends last. The flag tells a real
    // answer from a time-out, which would otherwise look like the default Unavailable with no
    // message.
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    const QMetaObject::Connection connection =
        QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop, readValue](QKeychain::Job* done) {
            outcome->finished = true;
            switch (done->error()) {
            case QKeychain::NoError:
                outcome->result.status = KeyringResult::Status::Ok;
                outcome->result.value = readValue(done);
                break;
            case QKeychain::EntryNotFound:
                outcome->result.status = KeyringResult::Status::NotFound;
                break;
            default:
                outcome->result.status = KeyringResult::Status::Unavailable;
                outcome->result.errorText = done->errorString();
                break;
            }
            loop.quit();
        });
    // Armed before start() so the time-out also covers a job that hangs while starting; tied to
    // the loop, the timer ends with it when this call returns.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // A job that finishes inside start() has already set the flag, and the loop is then not
    // entered at all.
    job->start();
    // Input stays queued meanwhile: a click must not run another handler in the middle of this call.
    if (!outcome->finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Cut before the loop leaves scope, so a late finished signal cannot reach the handler, which
    // refers to this loop.
    QObject::disconnect(connection);
    // With the 5000 ms default the text reads "the keyring did not answer within 5000 ms".
    if (!outcome->finished)
        return unavailable(QStringLiteral("the keyring did not answer within %1 ms").arg(timeout.count()));
    return outcome->result;
}

QString noValue(QKeychain::Job*)
{
    return {};
}

} // namespace

SecretKeyring::SecretKeyring(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_timeout(timeout)
{
}

KeyringResult SecretKeyring::read(const QString& key) const
{
    if (!onApplicationThread())
        return unavailable(QStringLiteral("no event loop for the keyring on this thread"));
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    return runToCompletion(job, m_timeout, [](QKeychain::Job* done) {
        // The handler receives the job created just above, so the cast back to ReadPasswordJob
        // holds.
        return static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
    });
}

KeyringResult SecretKeyring::write(const QString& key, const QString& secret) const
{
    if (!onApplicationThread())
        return unavailable(QStringLiteral("no event loop for the keyring on this thread"));
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(secret);
    return runToCompletion(job, m_timeout, noValue);
}

KeyringResult SecretKeyring::remove(const QString& key) const
{
    if (!onApplicationThread())
        return unavailable(QStringLiteral("no event loop for the keyring on this thread"));
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    KeyringResult result = runToCompletion(job, m_timeout, noValue);
    // Deleting an entry that is not there already leaves the wanted end state.
    if (result.status == KeyringResult::Status::NotFound)
        result.status = KeyringResult::Status::Ok;
    return result;
}

} // namespace telvar
