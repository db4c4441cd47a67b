#pragma once

// The PC/SC layer: readers and their cards, a watcher thread that notices reader changes, and a
// queue of deferred card and reader events. Everything but the watcher's own loop runs on the GUI
// thread; the watcher hands its work over and waits for it.

#include "smartcard/uPCSCRaw.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace telvar {

enum TCardState { csUnknown, csExclusive, csShared, csAvailable, csBadCard, csNoCard };
enum TPcscProtocol { prNC, prT0, prT1, prRaw, prDirect };
enum TEventType { evNone, evCardInsert, evCardRemove, evCardError, evReaderFound, evReaderRemoved };

// "3B8F80": two uppercase digits per byte, no separator.
QString PCSCBytesToHex(const QByteArray& bytes);
// "3B 8F 80": the form an insert event carries.
QString PCSCBytesToSpacedHex(const QByteArray& bytes);
// Uppercases, drops every non-hex character, pads an odd count with a leading "0".
QByteArray PCSCHexToBytes(const QString& text);

// PC/SC handlers run on the GUI thread and may pump events (a detection that pauses), so a window
// closed meanwhile can ask to shut the layer down from inside one of them. A scope marks a running
// handler; releases asked for inside one wait until the outermost has returned, so nothing that a
// running handler still uses is freed under it.
class PCSCCallbackScope {
public:
    PCSCCallbackScope();
    ~PCSCCallbackScope();
    PCSCCallbackScope(const PCSCCallbackScope&) = delete;
    PCSCCallbackScope& operator=(const PCSCCallbackScope&) = delete;
    static bool Active();
};
// Runs `release` now outside any PC/SC handler, else once the outermost one returned (in the order asked).
void ReleaseOutsidePCSCCallbacks(std::function<void()> release);

// A PC/SC context released when the owner goes away.
class TPCSCContext {
public:
    explicit TPCSCContext(std::shared_ptr<const TPCSCRaw> raw) : m_raw(std::move(raw)) {}
    ~TPCSCContext() { Release(); }
    TPCSCContext(const TPCSCContext&) = delete;
    TPCSCContext& operator=(const TPCSCContext&) = delete;

    // System scope first, then user scope. Releases a context held before.
    LONG Establish();
    void Release();
    bool IsOpen() const { return m_open; }
    SCARDCONTEXT Handle() const { return m_handle; }

private:
    std::shared_ptr<const TPCSCRaw> m_raw;
    SCARDCONTEXT m_handle = 0;
    bool m_open = false;
};

// True for the answers that mean the context no longer reaches a running service.
bool PCSCServiceLost(LONG rc);

class TPCSCReader {
public:
    using TCardStateChangedEvent = std::function<void(TPCSCReader*)>;
    static constexpr SCARDHANDLE kNoCardHandle = -1;

    TPCSCReader(const QString& AReaderName, std::shared_ptr<const TPCSCRaw> PCSCRaw);
    ~TPCSCReader();
    TPCSCReader(const TPCSCReader&) = delete;
    TPCSCReader& operator=(const TPCSCReader&) = delete;

    LONG Connect(DWORD ShareMode);
    LONG Disconnect(DWORD Disposition);
    LONG ResetCard(bool WarmReset);
    LONG BeginTransaction();
    LONG EndTransaction();
    LONG Transmit(const QByteArray& DataIn, QByteArray& DataOut);
    LONG TransmitSW(const QByteArray& DataIn, QByteArray& DataOut, quint16& SW12);
    LONG TransmitAsString(const QString& DataIn, QByteArray& DataOut);
    LONG TransmitAsStringSW(const QString& DataIn, QByteArray& DataOut, quint16& SW12);
    LONG IOCTL(DWORD IOCtlCode, const QByteArray& DataIn, QByteArray& DataOut);
    LONG IOCTLString(DWORD IOCtlCode, const QString& DataIn, QByteArray& DataOut);
    void CheckCardState();

    // Reads vendor, friendly name, versions and serial through a direct connection.
    void ReadDetails();

    const QString& ReaderName() const { return FReaderName; }
    TCardState CardState() const { return FCardState; }
    const QByteArray& ATR() const { return FATR; }
    QString ATRasString() const { return PCSCBytesToHex(FATR); }
    TPcscProtocol Protocol() const { return FProtocolType; }
    SCARDHANDLE CardHandle() const { return FCardHandle; }
    bool ValidCard() const { return FValidCard; }
    const QString& VendorName() const { return FVendorName; }
    const QString& DisplayName() const { return FDisplayName; }
    const QString& Serial() const { return FSerial; }
    int DrvMajor() const { return FDrvMajor; }
    int DrvMinor() const { return FDrvMinor; }
    int FirmwareMajor() const { return FIFDMajor; }
    int FirmwareMinor() const { return FIFDMinor; }
    TCardStateChangedEvent OnCardStateChanged;

private:
    QByteArray ReadAttribute(DWORD attrId) const;

    std::shared_ptr<const TPCSCRaw> FPCSCRaw;
    QString FReaderName;
    TCardState FCardState = csUnknown;
    SCARDHANDLE FCardHandle = kNoCardHandle;
    TPcscProtocol FProtocolType = prNC;
    TPCSCContext FPCSCDeviceContext;
    QString FVendorName;
    QString FDisplayName;
    quint32 FVendorIFDVersion = 0;
    int FIFDMajor = 0;
    int FIFDMinor = 0;
    int FDrvMajor = 0;
    int FDrvMinor = 0;
    QString FSerial;
    bool FValidCard = false;
    QByteArray FATR;
    bool FDirectMode = false;
};

struct TPCSCEvent {
    TPCSCEvent(TEventType type, QString readerName, QString atr = {})
        : FEventType(type), FReaderName(std::move(readerName)), FATR(std::move(atr))
    {
    }
    virtual ~TPCSCEvent() = default;
    TEventType FEventType;
    QString FReaderName;
    QString FATR;
};
struct TPCSCCardInsertEvent : TPCSCEvent {
    TPCSCCardInsertEvent(QString reader, const QByteArray& atr)
        : TPCSCEvent(evCardInsert, std::move(reader), PCSCBytesToSpacedHex(atr))
    {
    }
};
struct TPCSCCardRemoveEvent : TPCSCEvent {
    explicit TPCSCCardRemoveEvent(QString reader) : TPCSCEvent(evCardRemove, std::move(reader)) {}
};
struct TPCSCCardErrorEvent : TPCSCEvent {
    explicit TPCSCCardErrorEvent(QString reader) : TPCSCEvent(evCardError, std::move(reader)) {}
};
struct TPCSCReaderFoundEvent : TPCSCEvent {
    explicit TPCSCReaderFoundEvent(QString reader) : TPCSCEvent(evReaderFound, std::move(reader)) {}
};
struct TPCSCReaderRemovedEvent : TPCSCEvent {
    explicit TPCSCReaderRemovedEvent(QString reader) : TPCSCEvent(evReaderRemoved, std::move(reader)) {}
};

class TPCSC;

class TPCSCEventList {
public:
    using TReaderEvent = std::function<void(TPCSC*, const QString&)>;
    using TCardInsertEvent = std::function<void(TPCSC*, const QString&, const QString&)>;

    void CardInsertedAsync(TPCSC* Sender, const QString& ReaderName, const QByteArray& ATR);
    void CardRemovedAsync(TPCSC* Sender, const QString& ReaderName);
    void CardErrorAsync(TPCSC* Sender, const QString& ReaderName);
    void ReaderFoundAsync(TPCSC* Sender, const QString& ReaderName);
    void ReaderRemovedAsync(TPCSC* Sender, const QString& ReaderName);
    void ProcessEvent(TPCSC* Sender);
    void ProcessAllEvents(TPCSC* Sender);
    int Count() const { return static_cast<int>(FEventList.size()); }

    TCardInsertEvent FOnCardInsert;
    TReaderEvent FOnCardRemove;
    TReaderEvent FOnCardError;
    TReaderEvent FOnReaderFound;
    TReaderEvent FOnReaderRemoved;

private:
    bool HasLaterDuplicate(const TPCSCEvent& event);

    std::list<std::unique_ptr<TPCSCEvent>> FEventList;
    bool FProcessingEvent = false;
};

// The watcher: polls the Plug-and-Play pseudo-reader on its own context every 100 ms and runs its
// two handlers on the GUI thread, waiting for each. Its state outlives the object when the thread
// does not stop in time, so a late pass never reaches the freed owner.
class TReaderListThread {
public:
    using THandler = std::function<void()>;

    explicit TReaderListThread(std::shared_ptr<const TPCSCRaw> PCSCRaw);
    ~TReaderListThread();
    TReaderListThread(const TReaderListThread&) = delete;
    TReaderListThread& operator=(const TReaderListThread&) = delete;

    void SetOnReaderListChanged(THandler handler);
    void SetOnTimer(THandler handler);
    void Start();
    // Detaches the handlers, asks the loop to stop and waits up to timeoutMs; true when it ended.
    bool StopAndWait(int timeoutMs);

private:
    struct Shared;
    static void Execute(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
};

// The manager. Create, use and destroy it on the GUI thread; from inside one of its own handlers,
// destroy it through ReleaseOutsidePCSCCallbacks.
class TPCSC {
public:
    using TReaderEvent = std::function<void(TPCSC*, const QString&)>;
    using TCardInsertedEvent = std::function<void(TPCSC*, const QString&, const QByteArray&)>;
    using TNotifyEvent = std::function<void(TPCSC*)>;

    TPCSC();
    // Over a library other than the deployment's (tests).
    explicit TPCSC(const QString& libraryName);
    ~TPCSC();
    TPCSC(const TPCSC&) = delete;
    TPCSC& operator=(const TPCSC&) = delete;

    void Start();
    void ProcessEvent();
    TPCSCReader* GetPCSCReader(const QString& ReaderName) const;

    bool Valid() const { return FValid; }
    QStringList ReaderList() const;
    int PendingEvents() const { return FPCSCEventList->Count(); }
    bool MCardSupport = true;
    bool GetReaderDetails = true;

    TReaderEvent OnReaderFound;
    TReaderEvent OnReaderRemoved;
    TReaderEvent OnCardStateChanged;
    TCardInsertedEvent OnCardInserted;
    TReaderEvent OnCardRemoved;
    TReaderEvent OnCardError;
    TNotifyEvent OnReaderListChanged;

private:
    void Init(const QString& libraryName);
    void UpdateReaderList();
    QStringList CurrentReaderNames();
    void PollCards();
    void CardStateChanged(TPCSCReader* reader);

    std::function<void(TPCSC*, const QString&)> FOnReaderFoundAsync;
    std::function<void(TPCSC*, const QString&)> FOnReaderRemovedAsync;
    std::function<void(TPCSC*, const QString&, const QByteArray&)> FOnCardInsertedAsync;
    std::function<void(TPCSC*, const QString&)> FOnCardRemovedAsync;
    std::function<void(TPCSC*, const QString&)> FOnCardErrorAsync;

    bool FValid = false;
    std::shared_ptr<TPCSCRaw> FPCSCRaw;
    std::vector<std::unique_ptr<TPCSCReader>> FReaderList;
    std::unique_ptr<TPCSCContext> FPCSCDeviceContext;
    std::unique_ptr<TReaderListThread> FReaderListThread;
    std::unique_ptr<TPCSCEventList> FPCSCEventList;
};

} // namespace telvar
