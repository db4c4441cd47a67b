/*
 * Wraps the PC/SC smart-card API, reached through a TPCSCRaw function table, in readers that
 * connect, transmit APDUs, send control codes and poll card state, plus a watcher thread that
 * notices reader-list changes. The watcher runs on its own thread and hands each pass to the GUI
 * thread with a blocking queued call. There TPCSC refreshes its reader list and has each reader
 * check its card. State changes are not delivered at once: they are queued in a TPCSCEventList and
 * reach the public handlers only when the owner calls TPCSC::ProcessEvent, which drops an event
 * when a later one of the same kind for the same reader is queued. PCSCCallbackScope marks code
 * running inside these callbacks, so releases asked for there run only after the outermost
 * callback returns.
 */
#include "smartcard/uPCSC.h"

#include "foundation/uLogger.h"

#include <reader.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("uPCSC");

constexpr LONG kInvalidValue = static_cast<LONG>(0x80100004); // SCARD_E_INVALID_PARAMETER
constexpr LONG kInternalError = static_cast<LONG>(0x80100001);
// The receive buffer of a transmission; pcsc-lite refuses anything above its extended APDU size.
constexpr DWORD kTransmitBuffer = std::min<DWORD>(66000, MAX_BUFFER_SIZE_EXTENDED);
constexpr DWORD kControlBuffer = 264;
constexpr DWORD kAttributeLimit = 256;
constexpr DWORD kDriverVersionControl = 2049;
constexpr DWORD kAttrVendorName = 0x10100;
constexpr DWORD kAttrVendorIfdVersion = 0x10102;
constexpr DWORD kAttrVendorIfdSerial = 0x10103;
constexpr DWORD kAttrFriendlyName = 0x7FFF0003;
constexpr char kPnPReader[] = "\\\\?PnP?\\Notification";

// Reader attributes come back as C strings in a fixed buffer: the text is cut at the first NUL, or
// taken whole if there is none, and trimmed.
QString AttributeText(const QByteArray& raw)
{
    const int end = raw.indexOf('\0');
    return QString::fromUtf8(end < 0 ? raw : raw.left(end)).trimmed();
}

void LogHandlerFailure(const QString& routine, const std::exception* e)
{
    // Without a std::exception the logged type reads as unknown and the message is empty.
    WriteExceptionLine(kUnit, routine, e ? QStringLiteral("std::exception") : QStringLiteral("unknown"),
                       e ? QString::fromLocal8Bit(e->what()) : QString());
}

// Runs a user handler so that nothing it throws escapes into the event loop or the watcher.
template <typename F> void Guarded(const QString& routine, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        LogHandlerFailure(routine, &e);
    } catch (...) {
        LogHandlerFailure(routine, nullptr);
    }
}

} // namespace

// Upper-case hex without separators, e.g. bytes 3B 8F give "3B8F".
QString PCSCBytesToHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex()).toUpper();
}

QString PCSCBytesToSpacedHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ')).toUpper();
}

// Keeps only hex digits, so spaces and other separators vanish, and pads an odd count with a
// leading zero: "3b 8f 1" gives digits "3B8F1", padded to "03B8F1", which become the bytes 03 B8
// F1.
QByteArray PCSCHexToBytes(const QString& text)
{
    QByteArray digits;
    for (const QChar c : text.toUpper()) {
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))
            digits.append(static_cast<char>(c.unicode()));
    }
    if (digits.size() % 2)
        digits.prepend('0');
    return QByteArray::fromHex(digits);
}

// Tells which return codes mean the service or the handle is gone, so callers reopen their context
// instead of treating the failure as a card problem.
bool PCSCServiceLost(LONG rc)
{
    switch (rc) {
    case 6:   // invalid handle (Windows form)
    case 109: // broken pipe (Windows form)
    case SCARD_E_INVALID_HANDLE:
    case SCARD_E_NO_SERVICE:
    case SCARD_E_SERVICE_STOPPED:
    case SCARD_F_COMM_ERROR:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------

LONG TPCSCContext::Establish()
{
    // Any previous context is released first, so calling this again reopens rather than leaks.
    // System scope is tried first and user scope if that is refused; on failure the object stays
    // closed with handle 0.
    Release();
    SCARDCONTEXT handle = 0;
    LONG rc = m_raw->SCardEstablishContext(SCARD_SCOPE_SYSTEM, &handle);
    if (rc != SCARD_S_SUCCESS)
        rc = m_raw->SCardEstablishContext(SCARD_SCOPE_USER, &handle);
    if (rc == SCARD_S_SUCCESS) {
        m_handle = handle;
        m_open = true;
    }
    return rc;
}

void TPCSCContext::Release()
{
    if (m_open)
        m_raw->SCardReleaseContext(m_handle);
    m_open = false;
    m_handle = 0;
}

// ---------------------------------------------------------------------------------------------

TPCSCReader::TPCSCReader(const QString& AReaderName, std::shared_ptr<const TPCSCRaw> PCSCRaw)
    : FPCSCRaw(std::move(PCSCRaw)), FReaderName(AReaderName), FPCSCDeviceContext(FPCSCRaw), FDisplayName(AReaderName)
{
    // Each reader has its own context. A failure here is not reported; CheckCardState reopens the
    // context when it sees the service lost.
    FPCSCDeviceContext.Establish();
}

TPCSCReader::~TPCSCReader()
{
    if (FCardHandle != kNoCardHandle)
        FPCSCRaw->SCardDisconnect(FCardHandle, SCARD_LEAVE_CARD);
}

LONG TPCSCReader::Connect(DWORD ShareMode)
{
    // A second Connect returns success at once and keeps the first share mode and protocol.
    if (FCardHandle != kNoCardHandle)
        return SCARD_S_SUCCESS;
    const bool direct = ShareMode == SCARD_SHARE_DIRECT;
    // Direct mode talks to the reader without needing a card, so no protocol is requested;
    // otherwise the service chooses T=0 or T=1.
    const DWORD preferred = direct ? 0 : (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
    SCARDHANDLE handle = 0;
    DWORD active = 0;
    const QByteArray name = FReaderName.toUtf8();
    const LONG rc =
        FPCSCRaw->SCardConnect(FPCSCDeviceContext.Handle(), name.constData(), ShareMode, preferred, &handle, &active);
    if (rc != SCARD_S_SUCCESS) {
        FCardHandle = kNoCardHandle;
        return rc;
    }
    FCardHandle = handle;
    FDirectMode = direct;
    // Direct mode counts as raw even though no protocol was negotiated. An unrecognised answer
    // leaves prNC, which Transmit and ResetCard refuse.
    if (direct || active == SCARD_PROTOCOL_RAW)
        FProtocolType = prRaw;
    else if (active == SCARD_PROTOCOL_T0)
        FProtocolType = prT0;
    else if (active == SCARD_PROTOCOL_T1)
        FProtocolType = prT1;
    else
        FProtocolType = prNC;
    return rc;
}

LONG TPCSCReader::Disconnect(DWORD Disposition)
{
    if (FCardHandle == kNoCardHandle)
        return SCARD_S_SUCCESS;
    const LONG rc = FPCSCRaw->SCardDisconnect(FCardHandle, Disposition);
    // Handle and protocol are cleared even when the disconnect fails, so the next Connect starts
    // from scratch.
    FProtocolType = prNC;
    FCardHandle = kNoCardHandle;
    return rc;
}

LONG TPCSCReader::ResetCard(bool WarmReset)
{
    DWORD protocol = 0;
    // The card is reconnected with the protocol it already has. With none known (not connected, or
    // prNC) the call returns the invalid-parameter code before touching the service.
    switch (FProtocolType) {
    case prT0:
        protocol = SCARD_PROTOCOL_T0;
        break;
    case prT1:
        protocol = SCARD_PROTOCOL_T1;
        break;
    case prRaw:
        protocol = SCARD_PROTOCOL_RAW;
        break;
    default:
        return kInvalidValue;
    }
    DWORD active = 0;
    // Always reconnects in shared mode. A warm reset resets the card; otherwise the card is
    // powered down and up again.
    const LONG rc = FPCSCRaw->SCardReconnect(FCardHandle, SCARD_SHARE_SHARED, protocol,
                                             WarmReset ? SCARD_RESET_CARD : SCARD_UNPOWER_CARD, &active);
    if (rc == SCARD_S_SUCCESS) {
        if (active == SCARD_PROTOCOL_T0)
            FProtocolType = prT0;
        else if (active == SCARD_PROTOCOL_T1)
            FProtocolType = prT1;
        else if (active == SCARD_PROTOCOL_RAW)
            FProtocolType = prRaw;
        else
            FProtocolType = prNC;
    }
    return rc;
}

LONG TPCSCReader::BeginTransaction()
{
    return FPCSCRaw->SCardBeginTransaction(FCardHandle);
}

LONG TPCSCReader::EndTransaction()
{
    return FPCSCRaw->SCardEndTransaction(FCardHandle, SCARD_LEAVE_CARD);
}

LONG TPCSCReader::Transmit(const QByteArray& DataIn, QByteArray& DataOut)
{
    DataOut.clear();
    SCARD_IO_REQUEST header{};
    // Only T=0 and T=1 carry APDUs. A raw or unconnected reader gets the invalid-parameter code
    // and an empty answer.
    if (FProtocolType == prT0)
        header = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
    else if (FProtocolType == prT1)
        header = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
    else
        return kInvalidValue;
    // The service writes at most length bytes and sets length to the count it returned, and that
    // count trims the answer.
    QByteArray answer(static_cast<qsizetype>(kTransmitBuffer), '\0');
    DWORD length = kTransmitBuffer;
    const LONG rc = FPCSCRaw->SCardTransmit(FCardHandle, &header, reinterpret_cast<const BYTE*>(DataIn.constData()),
                                            static_cast<DWORD>(DataIn.size()), nullptr,
                                            reinterpret_cast<BYTE*>(answer.data()), &length);
    if (rc == SCARD_S_SUCCESS)
        DataOut = answer.left(static_cast<qsizetype>(length));
    return rc;
}

LONG TPCSCReader::TransmitSW(const QByteArray& DataIn, QByteArray& DataOut, quint16& SW12)
{
    QByteArray answer;
    const LONG rc = Transmit(DataIn, answer);
    DataOut.clear();
    SW12 = 0;
    // The last two bytes are the status word, high byte first: an answer 6F 10 90 00 gives SW12
    // 0x9000 and DataOut 6F 10. With fewer than two bytes SW12 is 0 and DataOut is empty. Either
    // way, the return code of the transmission is passed on.
    if (answer.size() >= 2) {
        SW12 = static_cast<quint16>((static_cast<quint8>(answer.at(answer.size() - 2)) << 8) |
                                    static_cast<quint8>(answer.at(answer.size() - 1)));
        DataOut = answer.left(answer.size() - 2);
    }
    return rc;
}

LONG TPCSCReader::TransmitAsString(const QString& DataIn, QByteArray& DataOut)
{
    return Transmit(PCSCHexToBytes(DataIn), DataOut);
}

LONG TPCSCReader::TransmitAsStringSW(const QString& DataIn, QByteArray& DataOut, quint16& SW12)
{
    return TransmitSW(PCSCHexToBytes(DataIn), DataOut, SW12);
}

LONG TPCSCReader::IOCTL(DWORD IOCtlCode, const QByteArray& DataIn, QByteArray& DataOut)
{
    DataOut.clear();
    // The returned count is clamped to the buffer size before the answer is cut, so a larger
    // report never reads past the buffer.
    QByteArray answer(static_cast<qsizetype>(kControlBuffer), '\0');
    DWORD returned = 0;
    const LONG rc = FPCSCRaw->SCardControl(FCardHandle, TPCSCRaw::SCardCTLCode(IOCtlCode), DataIn.constData(),
                                           static_cast<DWORD>(DataIn.size()), answer.data(), kControlBuffer, &returned);
    if (rc == SCARD_S_SUCCESS)
        DataOut = answer.left(static_cast<qsizetype>(std::min(returned, kControlBuffer)));
    return rc;
}

LONG TPCSCReader::IOCTLString(DWORD IOCtlCode, const QString& DataIn, QByteArray& DataOut)
{
    return IOCTL(IOCtlCode, PCSCHexToBytes(DataIn), DataOut);
}

QByteArray TPCSCReader::ReadAttribute(DWORD attrId) const
{
    QByteArray value(static_cast<qsizetype>(kAttributeLimit), '\0');
    DWORD length = kAttributeLimit;
    // Any failure gives an empty array, which AttributeText turns into an empty string.
    if (FPCSCRaw->SCardGetAttrib(FCardHandle, attrId, reinterpret_cast<BYTE*>(value.data()), &length) !=
        SCARD_S_SUCCESS)
        return {};
    return value.left(static_cast<qsizetype>(std::min(length, kAttributeLimit)));
}

void TPCSCReader::ReadDetails()
{
    // Direct mode works with no card in the reader. Without a connection nothing is read, and the
    // display name stays the reader name.
    if (Connect(SCARD_SHARE_DIRECT) != SCARD_S_SUCCESS)
        return;
    FVendorName = AttributeText(ReadAttribute(kAttrVendorName));
    const QString friendly = AttributeText(ReadAttribute(kAttrFriendlyName));
    // The friendly name replaces the display name only when the reader reports one.
    if (!friendly.isEmpty())
        FDisplayName = friendly;
    unsigned char version[12] = {};
    DWORD returned = 0;
    // If fewer than eight bytes come back, the driver and IFD numbers keep their previous values.
    if (FPCSCRaw->SCardControl(FCardHandle, TPCSCRaw::SCardCTLCode(kDriverVersionControl), nullptr, 0, version,
                               sizeof version, &returned) == SCARD_S_SUCCESS &&
        returned >= 8) {
        FDrvMajor = version[4];
        FDrvMinor = version[5];
        FIFDMajor = version[6];
        FIFDMinor = version[7];
    }
    // When the vendor IFD version attribute is present, it overrides the IFD numbers taken from
    // the control answer.
    const QByteArray ifd = ReadAttribute(kAttrVendorIfdVersion);
    if (ifd.size() >= 4) {
        quint32 v = 0;
        for (int i = 3; i >= 0; --i) // little-endian DWORD
            v = (v << 8) | static_cast<quint8>(ifd.at(i));
        FVendorIFDVersion = v;
        // Each part is two decimal digits stored in nibbles. Bytes 00 00 12 01 give v 0x01120000,
        // so major is 10*0+1 = 1 and minor is 10*1+2 = 12.
        FIFDMajor = static_cast<int>(10 * ((v >> 28) & 0xF) + ((v >> 24) & 0xF));
        FIFDMinor = static_cast<int>(10 * ((v >> 20) & 0xF) + ((v >> 16) & 0xF));
    }
    FSerial = AttributeText(ReadAttribute(kAttrVendorIfdSerial));
    // The direct connection is dropped so that ordinary connections can use the reader later.
    Disconnect(SCARD_LEAVE_CARD);
}

void TPCSCReader::CheckCardState()
{
    const QByteArray name = FReaderName.toUtf8();
    SCARD_READERSTATE state{};
    state.szReader = name.constData();
    // With an unaware current state the service answers with the present state at once; the 1 ms
    // timeout keeps each poll from blocking.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rc = FPCSCRaw->SCardGetStatusChange(FPCSCDeviceContext.Handle(), 1, &state, 1);
    if (rc != SCARD_S_SUCCESS) {
        // A restarted service invalidates this reader's context; reopen it for the next poll.
        if (PCSCServiceLost(rc)) {
            FCardHandle = kNoCardHandle;
            FProtocolType = prNC;
            FPCSCDeviceContext.Establish();
        }
        return;
    }
    const DWORD ev = state.dwEventState;
    const DWORD atrLength = std::min<DWORD>(state.cbAtr, sizeof state.rgbAtr);
    TCardState newState = FCardState;
    QByteArray newAtr;
    // The checks run in order, so a present card held exclusively counts as exclusive even if it
    // is also in use. An unavailable reader keeps whatever state it had.
    if (ev & SCARD_STATE_UNAVAILABLE) {
        newState = FCardState;
    } else if (!(ev & SCARD_STATE_PRESENT)) {
        if (ev & SCARD_STATE_EMPTY)
            newState = csNoCard;
        else
            newState = atrLength == 0 ? csBadCard : csUnknown;
    } else if (ev & SCARD_STATE_EXCLUSIVE) {
        newState = csExclusive;
    } else if (ev & SCARD_STATE_INUSE) {
        newState = csShared;
    } else if (ev & SCARD_STATE_MUTE) {
        newState = csBadCard;
    } else {
        newState = csAvailable;
        newAtr = QByteArray(reinterpret_cast<const char*>(state.rgbAtr), static_cast<qsizetype>(atrLength));
    }
    // Only a change goes further, so a card that stays put raises no callback on each poll.
    if (newState == FCardState)
        return;
    FCardState = newState;
    // Exclusive or shared use by others records the new state but keeps the ATR and validity flag,
    // and raises no callback.
    if (newState == csExclusive || newState == csShared)
        return;
    FATR.clear();
    FValidCard = false;
    // When the card is gone or mute, its handle is closed with power removed.
    if (newState == csNoCard || newState == csBadCard)
        Disconnect(SCARD_UNPOWER_CARD);
    if (newState == csAvailable) {
        FATR = newAtr;
        FValidCard = true;
    }
    if (OnCardStateChanged)
        OnCardStateChanged(this);
}

// ---------------------------------------------------------------------------------------------

void TPCSCEventList::CardInsertedAsync(TPCSC*, const QString& ReaderName, const QByteArray& ATR)
{
    // Each of these Async methods only appends to the queue; delivery waits until ProcessEvent
    // runs on the owner's thread.
    FEventList.push_back(std::make_unique<TPCSCCardInsertEvent>(ReaderName, ATR));
}

void TPCSCEventList::CardRemovedAsync(TPCSC*, const QString& ReaderName)
{
    FEventList.push_back(std::make_unique<TPCSCCardRemoveEvent>(ReaderName));
}

void TPCSCEventList::CardErrorAsync(TPCSC*, const QString& ReaderName)
{
    FEventList.push_back(std::make_unique<TPCSCCardErrorEvent>(ReaderName));
}

void TPCSCEventList::ReaderFoundAsync(TPCSC*, const QString& ReaderName)
{
    FEventList.push_back(std::make_unique<TPCSCReaderFoundEvent>(ReaderName));
}

void TPCSCEventList::ReaderRemovedAsync(TPCSC*, const QString& ReaderName)
{
    FEventList.push_back(std::make_unique<TPCSCReaderRemovedEvent>(ReaderName));
}

bool TPCSCEventList::HasLaterDuplicate(const TPCSCEvent& event)
{
    // Searches only the events still queued behind the one just taken from the front.
    for (auto it = FEventList.begin(); it != FEventList.end(); ++it) {
        if (!*it) {
            FEventList.erase(it);
            return false;
        }
        if ((*it)->FEventType == event.FEventType && (*it)->FReaderName == event.FReaderName)
            return true;
    }
    return false;
}

void TPCSCEventList::ProcessEvent(TPCSC* Sender)
{
    if (FEventList.empty())
        return;
    // The oldest event is removed before dispatch, so a handler that queues more events or calls
    // back in finds a consistent list.
    std::unique_ptr<TPCSCEvent> event = std::move(FEventList.front());
    FEventList.pop_front();
    if (!event)
        return;
    // An event of the same kind for the same reader queued later makes this one dropped. For
    // example, a queue of insert A, remove A, insert A delivers only remove A and the second
    // insert A.
    const bool superseded = HasLaterDuplicate(*event);
    auto deliver = [&] {
        switch (event->FEventType) {
        case evCardInsert:
            if (FOnCardInsert)
                FOnCardInsert(Sender, event->FReaderName, event->FATR);
            break;
        case evCardRemove:
            if (FOnCardRemove)
                FOnCardRemove(Sender, event->FReaderName);
            break;
        case evCardError:
            if (FOnCardError)
                FOnCardError(Sender, event->FReaderName);
            break;
        case evReaderFound:
            if (FOnReaderFound)
                FOnReaderFound(Sender, event->FReaderName);
            break;
        case evReaderRemoved:
            if (FOnReaderRemoved)
                FOnReaderRemoved(Sender, event->FReaderName);
            break;
        case evNone:
            break;
        }
    };
    // Removals bypass the re-entrancy guard, so a removal reached while another handler is running
    // is still delivered.
    if (event->FEventType == evCardRemove) {
        if (!superseded)
            Guarded(QStringLiteral("ProcessEvent"), deliver);
        return;
    }
    // Any other event reached while a handler is running, meaning ProcessEvent was called from
    // inside a handler, is dropped rather than requeued.
    if (superseded || FProcessingEvent)
        return;
    FProcessingEvent = true;
    // Guarded catches everything, so the flag is always cleared afterwards.
    Guarded(QStringLiteral("ProcessEvent"), deliver);
    FProcessingEvent = false;
}

void TPCSCEventList::ProcessAllEvents(TPCSC* Sender)
{
    // Events that handlers queue meanwhile are processed in the same loop.
    while (!FEventList.empty())
        ProcessEvent(Sender);
}

// ---------------------------------------------------------------------------------------------

namespace {

// GUI thread only.
int g_callbackDepth = 0;
// Releases deferred while a callback scope is open; like the depth counter, this is used only on
// the GUI thread.
std::vector<std::function<void()>>& DeferredReleases()
{
    static std::vector<std::function<void()>> releases;
    return releases;
}

} // namespace

PCSCCallbackScope::PCSCCallbackScope()
{
    // Scopes nest, and only the end of the outermost one runs the deferred releases.
    ++g_callbackDepth;
}

PCSCCallbackScope::~PCSCCallbackScope()
{
    if (--g_callbackDepth > 0)
        return;
    // A release may ask for more: run until none is left.
    while (!DeferredReleases().empty()) {
        // The list is moved out and cleared, so a release queued by a running release lands in a
        // fresh list that the next pass of the loop picks up.
        auto releases = std::move(DeferredReleases());
        DeferredReleases().clear();
        for (auto& release : releases)
            Guarded(QStringLiteral("PCSCCallbackScope"), release);
    }
}

bool PCSCCallbackScope::Active()
{
    return g_callbackDepth > 0;
}

void ReleaseOutsidePCSCCallbacks(std::function<void()> release)
{
    // An empty function is ignored. Inside a callback the release waits until the outermost scope
    // ends; elsewhere it runs immediately.
    if (!release)
        return;
    if (PCSCCallbackScope::Active())
        DeferredReleases().push_back(std::move(release));
    else
        release();
}

// Both the object and the watcher thread hold this through shared_ptr, so a detached watcher can
// still read it after the object is gone.
struct TReaderListThread::Shared {
    explicit Shared(std::shared_ptr<const TPCSCRaw> raw) : FPCSCRaw(raw), FPCSCDeviceContext(std::move(raw)) {}
    std::shared_ptr<const TPCSCRaw> FPCSCRaw;
    TPCSCContext FPCSCDeviceContext; // used by the watcher only, once started
    // Touched on the GUI thread only.
    THandler FOnReaderListChanged;
    THandler FOnTimer;
    // Set when stopping; queued hand-overs check it and then do nothing.
    bool FDetached = false;
    // Shared between the two threads.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool finished = false;
    std::thread thread;
};

TReaderListThread::TReaderListThread(std::shared_ptr<const TPCSCRaw> PCSCRaw)
    : m_shared(std::make_shared<Shared>(std::move(PCSCRaw)))
{
    // Opened on the creating thread; from Start on, only the watcher uses it.
    m_shared->FPCSCDeviceContext.Establish();
}

TReaderListThread::~TReaderListThread()
{
    // Calling this again is harmless: the thread is already joined or detached, so it returns
    // true.
    StopAndWait(1000);
}

void TReaderListThread::SetOnReaderListChanged(THandler handler)
{
    m_shared->FOnReaderListChanged = std::move(handler);
}

void TReaderListThread::SetOnTimer(THandler handler)
{
    m_shared->FOnTimer = std::move(handler);
}

void TReaderListThread::Start()
{
    // A stopped watcher is never restarted, and a running one is not started twice.
    if (m_shared->thread.joinable() || m_shared->stop)
        return;
    // The lambda keeps its own copy of the shared_ptr, which keeps the state alive for the
    // thread's whole life.
    m_shared->thread = std::thread([shared = m_shared] { Execute(shared); });
}

bool TReaderListThread::StopAndWait(int timeoutMs)
{
    Shared& s = *m_shared;
    // Handlers are cleared before the stop flag is set, so no hand-over delivered after this point
    // can call into the owner.
    s.FDetached = true;
    s.FOnReaderListChanged = nullptr;
    s.FOnTimer = nullptr;
    {
        std::lock_guard lock(s.mutex);
        s.stop = true;
    }
    s.wake.notify_all();
    if (!s.thread.joinable())
        return true;
    // The watcher may be waiting for a hand-over to the GUI thread, which is this one: deliver
    // those (they find the handlers detached and return at once) while waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    for (;;) {
        // Delivering the queued meta-calls frees a watcher blocked in a BlockingQueuedConnection;
        // without this, the wait below would last until the timeout.
        if (QCoreApplication::instance())
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        std::unique_lock lock(s.mutex);
        // Waits in 5 ms slices so queued calls keep being delivered between checks.
        if (s.wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return s.finished; })) {
            done = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    // A finished thread is joined; one still running is detached, and the call returns false.
    if (done)
        s.thread.join();
    else
        s.thread.detach(); // it keeps its own state alive and exits at its next check
    return done;
}

void TReaderListThread::Execute(const std::shared_ptr<Shared>& shared)
{
    Shared& s = *shared;
    auto stopping = [&] {
        std::lock_guard lock(s.mutex);
        return s.stop;
    };
    // Runs the chosen handler on the application object's thread and blocks the watcher until it
    // returns, so the watcher never runs ahead of the GUI. Nothing is posted once stopping has
    // begun or when there is no application object.
    auto handOver = [&](THandler Shared::*which) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || stopping())
            return;
        QMetaObject::invokeMethod(
            app,
            [shared, which] {
                // Checked on the GUI thread at delivery time, because the owner may have stopped
                // after the call was posted.
                if (shared->FDetached || !(shared.get()->*which))
                    return;
                // The scope defers any release the handler asks for until the handler has
                // returned.
                PCSCCallbackScope scope;
                Guarded(QStringLiteral("TReaderListThread.Execute"), [&] { (shared.get()->*which)(); });
            },
            Qt::BlockingQueuedConnection);
    };

    SCARD_READERSTATE pnp{};
    pnp.szReader = kPnPReader;
    // The service compares against this current state; after each success it is replaced by the
    // reported state.
    pnp.dwCurrentState = 0;
    // pcsc-lite reports a Plug-and-Play change only while a call waits for it, never to a 0 ms
    // query; so each pass also compares the reader names with those of the last report.
    std::optional<QByteArray> lastNames;
    bool serviceLost = false;
    while (!stopping()) {
        const bool open = s.FPCSCDeviceContext.IsOpen();
        // A closed context skips the query and is treated as a lost service.
        const LONG rc =
            open ? s.FPCSCRaw->SCardGetStatusChange(s.FPCSCDeviceContext.Handle(), 0, &pnp, 1) : SCARD_E_NO_SERVICE;
        // A cancelled call ends the watcher.
        if (rc == SCARD_E_CANCELLED)
            break;
        bool changed = false;
        if (rc == SCARD_S_SUCCESS) {
            pnp.dwCurrentState = pnp.dwEventState;
            changed = true;
        }
        LONG listRc = SCARD_E_NO_SERVICE;
        QByteArray names;
        if (open) {
            // Lists readers with two calls: first the size, then the names into a buffer of that
            // size.
            DWORD size = 0;
            listRc = s.FPCSCRaw->SCardListReaders(s.FPCSCDeviceContext.Handle(), nullptr, nullptr, &size);
            if (listRc == SCARD_S_SUCCESS && size > 0) {
                names.resize(static_cast<qsizetype>(size));
                listRc = s.FPCSCRaw->SCardListReaders(s.FPCSCDeviceContext.Handle(), nullptr, names.data(), &size);
            }
        }
        // A loss is reported once. The context is reopened on every pass until that succeeds, and
        // the remembered names are forgotten, so the first list from the new service counts as a
        // change.
        if ((PCSCServiceLost(rc) || PCSCServiceLost(listRc)) && s.FPCSCRaw->Valid()) {
            // The service stopped or restarted: let the owner drop its readers once, and reopen our
            // context so that a later pass reports the readers of the new service.
            if (!serviceLost) {
                serviceLost = true;
                changed = true;
            }
            lastNames.reset();
            if (s.FPCSCDeviceContext.Establish() == SCARD_S_SUCCESS) {
                serviceLost = false;
                pnp.dwCurrentState = 0;
            }
        } else if (listRc == SCARD_S_SUCCESS || listRc == SCARD_E_NO_READERS_AVAILABLE) {
            // No readers counts as an empty list and is compared like any other. Other list errors
            // leave the remembered names untouched.
            if (listRc != SCARD_S_SUCCESS)
                names.clear();
            // The first successful list always counts as a change.
            if (!lastNames || *lastNames != names) {
                lastNames = names;
                changed = true;
            }
        }
        if (changed)
            handOver(&Shared::FOnReaderListChanged);
        // The timer hand-over runs on every pass, roughly every 100 ms plus the time spent in
        // handlers; in TPCSC it polls the cards.
        if (!stopping())
            handOver(&Shared::FOnTimer);
        std::unique_lock lock(s.mutex);
        // Sleeps up to 100 ms but wakes at once when stop is set.
        s.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return s.stop; });
    }
    // The watcher closes its own context. finished is set under the lock so that StopAndWait sees
    // it.
    s.FPCSCDeviceContext.Release();
    {
        std::lock_guard lock(s.mutex);
        s.finished = true;
    }
    s.wake.notify_all();
}

// ---------------------------------------------------------------------------------------------

TPCSC::TPCSC()
{
    Init(QString());
}

TPCSC::TPCSC(const QString& libraryName)
{
    Init(libraryName);
}

void TPCSC::Init(const QString& libraryName)
{
    // The function table is shared with every reader and with the watcher, so it outlives
    // whichever of them stops last.
    FPCSCRaw = std::make_shared<TPCSCRaw>();
    FPCSCDeviceContext = std::make_unique<TPCSCContext>(FPCSCRaw);
    const bool loaded = libraryName.isEmpty() ? FPCSCRaw->Initialize() : FPCSCRaw->Initialize(libraryName);
    const LONG rc = loaded ? FPCSCDeviceContext->Establish() : kInternalError;
    // FValid requires both the library and a context. The watcher and event queue are set up even
    // when it is false.
    FValid = rc == SCARD_S_SUCCESS;

    FReaderListThread = std::make_unique<TReaderListThread>(FPCSCRaw);
    FReaderListThread->SetOnReaderListChanged([this] { UpdateReaderList(); });
    FReaderListThread->SetOnTimer([this] { PollCards(); });

    FPCSCEventList = std::make_unique<TPCSCEventList>();
    // These bridges run when ProcessEvent delivers a queued event; each one forwards to the
    // matching public handler only when that handler is set.
    FPCSCEventList->FOnCardInsert = [](TPCSC* s, const QString& reader, const QString& atr) {
        if (s->OnCardInserted)
            s->OnCardInserted(s, reader, PCSCHexToBytes(atr));
    };
    FPCSCEventList->FOnCardRemove = [](TPCSC* s, const QString& reader) {
        if (s->OnCardRemoved)
            s->OnCardRemoved(s, reader);
    };
    FPCSCEventList->FOnCardError = [](TPCSC* s, const QString& reader) {
        if (s->OnCardError)
            s->OnCardError(s, reader);
    };
    FPCSCEventList->FOnReaderFound = [](TPCSC* s, const QString& reader) {
        if (s->OnReaderFound)
            s->OnReaderFound(s, reader);
    };
    FPCSCEventList->FOnReaderRemoved = [](TPCSC* s, const QString& reader) {
        if (s->OnReaderRemoved)
            s->OnReaderRemoved(s, reader);
    };
    TPCSCEventList* queue = FPCSCEventList.get();
    // The Async entry points only queue events; UpdateReaderList and CardStateChanged call them.
    FOnReaderFoundAsync = [queue](TPCSC* s, const QString& r) { queue->ReaderFoundAsync(s, r); };
    FOnReaderRemovedAsync = [queue](TPCSC* s, const QString& r) { queue->ReaderRemovedAsync(s, r); };
    FOnCardInsertedAsync = [queue](TPCSC* s, const QString& r, const QByteArray& atr) {
        queue->CardInsertedAsync(s, r, atr);
    };
    FOnCardRemovedAsync = [queue](TPCSC* s, const QString& r) { queue->CardRemovedAsync(s, r); };
    FOnCardErrorAsync = [queue](TPCSC* s, const QString& r) { queue->CardErrorAsync(s, r); };
}

TPCSC::~TPCSC()
{
    // The watcher stops first, so no hand-over can reach UpdateReaderList or PollCards while the
    // readers and queue below are torn down.
    FReaderListThread->StopAndWait(1000);
    FReaderList.clear();
    FPCSCEventList.reset();
    // Cancels any blocking call on the owner's context before releasing it.
    if (FPCSCDeviceContext->IsOpen())
        FPCSCRaw->SCardCancel(FPCSCDeviceContext->Handle());
    FPCSCDeviceContext->Release();
    FReaderListThread.reset();
    // The function table closes when its last user (a watcher that overran its stop) lets go.
    FPCSCRaw.reset();
}

void TPCSC::Start()
{
    FReaderListThread->Start();
}

void TPCSC::ProcessEvent()
{
    // First, so that a release it defers runs only after the last use of this object.
    PCSCCallbackScope scope;
    FPCSCEventList->ProcessEvent(this);
}

TPCSCReader* TPCSC::GetPCSCReader(const QString& ReaderName) const
{
    for (const auto& reader : FReaderList) {
        if (reader->ReaderName() == ReaderName)
            return reader.get();
    }
    return nullptr;
}

QStringList TPCSC::ReaderList() const
{
    QStringList names;
    for (const auto& reader : FReaderList)
        names.append(reader->ReaderName());
    return names;
}

QStringList TPCSC::CurrentReaderNames()
{
    // A list that keeps changing between the two requests is retried a few times, not forever.
    constexpr int kMaxRestarts = 8;
    int sizeFailures = 0;
    for (int restart = 0; restart < kMaxRestarts; ++restart) {
        DWORD size = 0;
        LONG rc = FPCSCRaw->SCardListReaders(FPCSCDeviceContext->Handle(), nullptr, nullptr, &size);
        if (rc != SCARD_S_SUCCESS) {
            // Two failed size queries end the attempt. After the first failure, a lost service
            // gets its context reopened.
            if (++sizeFailures >= 2)
                return {};
            if (PCSCServiceLost(rc))
                FPCSCDeviceContext->Establish();
            continue;
        }
        // Zero size means there is no list at all.
        if (size == 0)
            return {};
        std::vector<char> buffer(size, '\0');
        rc = FPCSCRaw->SCardListReaders(FPCSCDeviceContext->Handle(), nullptr, buffer.data(), &size);
        // If the second call fails, for instance because the list grew between the calls, the
        // attempt restarts with a fresh size; these restarts count against kMaxRestarts.
        if (rc != SCARD_S_SUCCESS)
            continue;
        // The list must fit the buffer and end with two NULs.
        if (size < 2 || size > buffer.size() || buffer[size - 1] != '\0' || buffer[size - 2] != '\0')
            return {};
        QStringList names;
        const char* p = buffer.data();
        const char* end = buffer.data() + size;
        // Walks the NUL-separated names: "R1\0R2\0\0" with size 7 gives R1 and R2, and the empty
        // name before the end is skipped.
        while (p < end) {
            const size_t len = strnlen(p, static_cast<size_t>(end - p));
            if (len > 0)
                names.append(QString::fromUtf8(p, static_cast<qsizetype>(len)));
            p += len + 1;
        }
        return names;
    }
    return {};
}

void TPCSC::UpdateReaderList()
{
    // The public handler runs before the list is updated, so it still sees the old readers.
    if (OnReaderListChanged)
        OnReaderListChanged(this);
    const QStringList names = CurrentReaderNames();
    // Goes backwards so that erasing an entry leaves the indices still to be visited unchanged.
    // Each vanished reader queues a removal event.
    for (auto i = static_cast<qsizetype>(FReaderList.size()) - 1; i >= 0; --i) {
        const QString name = FReaderList[static_cast<size_t>(i)]->ReaderName();
        if (names.contains(name))
            continue;
        FOnReaderRemovedAsync(this, name);
        FReaderList.erase(FReaderList.begin() + i);
    }
    for (const QString& name : names) {
        if (GetPCSCReader(name))
            continue;
        // New readers share the function table and report state changes through CardStateChanged.
        auto reader = std::make_unique<TPCSCReader>(name, FPCSCRaw);
        reader->OnCardStateChanged = [this](TPCSCReader* r) { CardStateChanged(r); };
        TPCSCReader* added = reader.get();
        FReaderList.push_back(std::move(reader));
        // ReadDetails opens a direct connection, so with GetReaderDetails set, each new reader is
        // read before its found event is queued.
        if (GetReaderDetails)
            added->ReadDetails();
        FOnReaderFoundAsync(this, name);
    }
}

void TPCSC::PollCards()
{
    // CheckCardState may reach CardStateChanged, which only queues events, so the list does not
    // change during the loop.
    for (size_t i = 0; i < FReaderList.size(); ++i)
        FReaderList[i]->CheckCardState();
}

void TPCSC::CardStateChanged(TPCSCReader* reader)
{
    const QString name = reader->ReaderName();
    const TCardState state = reader->CardState();
    const QByteArray atr = reader->ATR();
    // The public handler sees every change. csAvailable, csNoCard and csBadCard also queue an
    // insert, remove or error event; any other state queues nothing.
    if (OnCardStateChanged)
        OnCardStateChanged(this, name);
    switch (state) {
    case csAvailable:
        FOnCardInsertedAsync(this, name, atr);
        break;
    case csNoCard:
        FOnCardRemovedAsync(this, name);
        break;
    case csBadCard:
        FOnCardErrorAsync(this, name);
        break;
    default:
        break;
    }
}

} // namespace telvar
