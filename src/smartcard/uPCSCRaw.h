/*
 * Declares the run-time function table: one owned library handle, one pointer per PC/SC entry
 * point, and a const wrapper for each with the library's own argument list. Initialize fills the
 * table, and Valid reports whether the core entry points were found. The wrappers may be called in
 * any state and answer kSCardUnsupported while nothing is loaded. Copying is deleted because the
 * table owns the handle it closes.
 */
#pragma once

// Function table over the PC/SC client library (pcsc-lite), opened at run time so that the program
// starts, and reports the missing service, on a machine without it.

#include <winscard.h>

#include <QString>

#include <memory>

namespace telvar {

// The service's answer when the table cannot reach an entry point.
constexpr LONG kSCardUnsupported = static_cast<LONG>(0x80100022);

// Contexts, readers and the watcher hold it as shared_ptr<const TPCSCRaw>, which gives them only
// the const wrappers, not Initialize or Shutdown.
class TPCSCRaw {
public:
    TPCSCRaw() = default;
    ~TPCSCRaw();
    // Not copyable: two copies would close the same library handle.
    TPCSCRaw(const TPCSCRaw&) = delete;
    TPCSCRaw& operator=(const TPCSCRaw&) = delete;

    // Opens the library named by the deployment settings and resolves the entry points.
    bool Initialize();
    // Returns false when the library cannot be opened or any of the ten core entry points is
    // missing. A second call replaces the earlier library.
    bool Initialize(const QString& libraryName);
    // Clears the table and closes the library. It may be repeated: a second call finds nothing
    // left to close.
    void Shutdown();
    bool Valid() const { return FValid; }

    // Reader control code for SCardControl (pcsc-lite's form of the control code).
    static DWORD SCardCTLCode(DWORD Code);

    // Each wrapper returns kSCardUnsupported while the table is invalid or its entry point is
    // null; otherwise it returns the library's own answer.
    LONG SCardBeginTransaction(SCARDHANDLE hCard) const;
    LONG SCardCancel(SCARDCONTEXT hContext) const;
    LONG SCardConnect(SCARDCONTEXT hContext, const char* szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                      SCARDHANDLE* phCard, DWORD* pdwActiveProtocol) const;
    LONG SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, const void* pbSendBuffer, DWORD cbSendLength,
                      void* pbRecvBuffer, DWORD cbRecvLength, DWORD* lpBytesReturned) const;
    LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) const;
    LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) const;
    // Narrower than the library call: the two reserved arguments are filled in as null.
    LONG SCardEstablishContext(DWORD dwScope, SCARDCONTEXT* phContext) const;
    LONG SCardFreeMemory(SCARDCONTEXT hContext, const void* pvMem) const;
    LONG SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, BYTE* pbAttr, DWORD* pcbAttrLen) const;
    LONG SCardGetProviderId(SCARDCONTEXT hContext, const char* szCard, void* pguidProviderId) const;
    LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATE* rgReaderStates,
                              DWORD cReaders) const;
    LONG SCardListReaders(SCARDCONTEXT hContext, const char* mszGroups, char* mszReaders, DWORD* pcchReaders) const;
    LONG SCardListCards(SCARDCONTEXT hContext, const BYTE* pbAtr, const void* rgquidInterfaces,
                        DWORD cguidInterfaceCount, char* mszCards, DWORD* pcchCards) const;
    LONG SCardListInterfaces(SCARDCONTEXT hContext, const char* szCard, void* pguidInterfaces,
                             DWORD* pcguidInterfaces) const;
    LONG SCardListReaderGroups(SCARDCONTEXT hContext, char* mszGroups, DWORD* pcchGroups) const;
    LONG SCardLocateCards(SCARDCONTEXT hContext, const char* mszCards, SCARD_READERSTATE* rgReaderStates,
                          DWORD cReaders) const;
    LONG SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols, DWORD dwInitialization,
                        DWORD* pdwActiveProtocol) const;
    LONG SCardReleaseContext(SCARDCONTEXT hContext) const;
    LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, const BYTE* pbSendBuffer,
                       DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, BYTE* pbRecvBuffer,
                       DWORD* pcbRecvLength) const;
    LONG SCardSetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, const BYTE* pbAttr, DWORD cbAttrLen) const;
    LONG SCardStatus(SCARDHANDLE hCard, char* mszReaderName, DWORD* pcchReaderLen, DWORD* pdwState, DWORD* pdwProtocol,
                     BYTE* pbAtr, DWORD* pcbAtrLen) const;
    LONG SCardIsValidContext(SCARDCONTEXT hContext) const;

private:
    // Deleter for FhWinSCard; it is a named type so the unique_ptr can carry it.
    struct LibraryCloser {
        void operator()(void* handle) const;
    };

    // Entry points pcsc-lite no longer exports keep the Windows form of their arguments.
    using PSCardGetProviderId = LONG (*)(SCARDCONTEXT, const char*, void*);
    using PSCardListCards = LONG (*)(SCARDCONTEXT, const BYTE*, const void*, DWORD, char*, DWORD*);
    using PSCardListInterfaces = LONG (*)(SCARDCONTEXT, const char*, void*, DWORD*);
    using PSCardLocateCards = LONG (*)(SCARDCONTEXT, const char*, SCARD_READERSTATE*, DWORD);

    // True only after an Initialize that resolved every core entry point; Shutdown clears it
    // first.
    bool FValid = false;
    // The library handle from dlopen; it is empty before Initialize and after Shutdown.
    std::unique_ptr<void, LibraryCloser> FhWinSCard;
    // Typed with decltype of the winscard.h declarations, so a signature change in that header
    // changes the field and the cast in Initialize together.
    decltype(&::SCardBeginTransaction) FSCardBeginTransaction = nullptr;
    decltype(&::SCardCancel) FSCardCancel = nullptr;
    decltype(&::SCardConnect) FSCardConnect = nullptr;
    decltype(&::SCardControl) FSCardControl = nullptr;
    decltype(&::SCardDisconnect) FSCardDisconnect = nullptr;
    decltype(&::SCardEndTransaction) FSCardEndTransaction = nullptr;
    decltype(&::SCardEstablishContext) FSCardEstablishContext = nullptr;
    decltype(&::SCardFreeMemory) FSCardFreeMemory = nullptr;
    decltype(&::SCardGetAttrib) FSCardGetAttrib = nullptr;
    // One of the four fields typed by the Windows-form aliases above rather than by decltype.
    PSCardGetProviderId FSCardGetProviderId = nullptr;
    decltype(&::SCardGetStatusChange) FSCardGetStatusChange = nullptr;
    decltype(&::SCardListReaders) FSCardListReaders = nullptr;
    PSCardListCards FSCardListCards = nullptr;
    PSCardListInterfaces FSCardListInterfaces = nullptr;
    decltype(&::SCardListReaderGroups) FSCardListReaderGroups = nullptr;
    PSCardLocateCards FSCardLocateCards = nullptr;
    decltype(&::SCardReconnect) FSCardReconnect = nullptr;
    decltype(&::SCardReleaseContext) FSCardReleaseContext = nullptr;
    decltype(&::SCardTransmit) FSCardTransmit = nullptr;
    decltype(&::SCardSetAttrib) FSCardSetAttrib = nullptr;
    decltype(&::SCardStatus) FSCardStatus = nullptr;
    // Never resolved: a context is checked by using it.
    decltype(&::SCardIsValidContext) FSCardIsValidContext = nullptr;
};

} // namespace telvar
