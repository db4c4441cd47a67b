/*
 * Loads the PC/SC client library at run time with dlopen and fills a table of its entry points
 * with dlsym. Each public wrapper passes its arguments to the matching pointer, or answers
 * kSCardUnsupported. Initialize always starts from Shutdown, so a second call closes the earlier
 * library before it opens the next one. The table counts as valid only when ten core entry points
 * resolved; the others may be missing, and then only their own wrappers answer unsupported.
 * Shutdown clears every pointer before the library is closed, and the destructor runs it.
 */
#include "smartcard/uPCSCRaw.h"

#include "foundation/DeploymentSettings.h"

#include <reader.h>

#include <dlfcn.h>

namespace telvar {

// Deleter of FhWinSCard: closes the handle whenever the pointer is reset or the table is
// destroyed.
void TPCSCRaw::LibraryCloser::operator()(void* handle) const
{
    if (handle)
        dlclose(handle);
}

TPCSCRaw::~TPCSCRaw()
{
    Shutdown();
}

// Uses the library name from the deployment settings; the overload below does the work.
bool TPCSCRaw::Initialize()
{
    return Initialize(Deployment().pcscLibraryName);
}

bool TPCSCRaw::Initialize(const QString& libraryName)
{
    // Drops any earlier table and handle first. A failed reopen therefore leaves FValid false and
    // every pointer null, rather than pointing into a library that has just been closed.
    Shutdown();
    // RTLD_NOW resolves the library's own undefined symbols at load, so a broken install fails
    // here. RTLD_LOCAL keeps its symbols out of the global namespace. A failed open returns false
    // with FValid still false.
    FhWinSCard.reset(dlopen(libraryName.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL));
    if (!FhWinSCard)
        return false;
    // Casts the untyped dlsym result to the exact pointer type of the field it fills. An absent
    // symbol gives a null pointer, which the wrappers answer as unsupported.
    auto resolve = [this](auto& field, const char* name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(dlsym(FhWinSCard.get(), name));
    };
    resolve(FSCardBeginTransaction, "SCardBeginTransaction");
    resolve(FSCardCancel, "SCardCancel");
    resolve(FSCardConnect, "SCardConnect");
    resolve(FSCardGetStatusChange, "SCardGetStatusChange");
    resolve(FSCardListReaders, "SCardListReaders");
    resolve(FSCardListCards, "SCardListCards");
    resolve(FSCardListInterfaces, "SCardListInterfaces");
    resolve(FSCardGetProviderId, "SCardGetProviderId");
    resolve(FSCardListReaderGroups, "SCardListReaderGroups");
    resolve(FSCardLocateCards, "SCardLocateCards");
    resolve(FSCardStatus, "SCardStatus");
    resolve(FSCardControl, "SCardControl");
    resolve(FSCardDisconnect, "SCardDisconnect");
    resolve(FSCardEndTransaction, "SCardEndTransaction");
    resolve(FSCardEstablishContext, "SCardEstablishContext");
    resolve(FSCardFreeMemory, "SCardFreeMemory");
    resolve(FSCardGetAttrib, "SCardGetAttrib");
    resolve(FSCardReconnect, "SCardReconnect");
    resolve(FSCardReleaseContext, "SCardReleaseContext");
    resolve(FSCardTransmit, "SCardTransmit");
    resolve(FSCardSetAttrib, "SCardSetAttrib");
    // Only these ten are required. Transactions, cancel, status change, the card, interface and
    // group listings, locate cards, provider id, free memory and set attribute may be absent
    // without making the table invalid.
    FValid = FSCardConnect && FSCardControl && FSCardDisconnect && FSCardEstablishContext && FSCardGetAttrib &&
             FSCardListReaders && FSCardReconnect && FSCardReleaseContext && FSCardTransmit && FSCardStatus;
    return FValid;
}

void TPCSCRaw::Shutdown()
{
    // Marks the table invalid first, so every wrapper answers unsupported from here on, even
    // before the pointers are cleared.
    FValid = false;
    FSCardBeginTransaction = nullptr;
    FSCardCancel = nullptr;
    FSCardConnect = nullptr;
    FSCardControl = nullptr;
    FSCardDisconnect = nullptr;
    FSCardEndTransaction = nullptr;
    FSCardEstablishContext = nullptr;
    FSCardFreeMemory = nullptr;
    FSCardGetAttrib = nullptr;
    FSCardGetProviderId = nullptr;
    FSCardGetStatusChange = nullptr;
    FSCardListReaders = nullptr;
    FSCardListCards = nullptr;
    FSCardListInterfaces = nullptr;
    FSCardListReaderGroups = nullptr;
    FSCardLocateCards = nullptr;
    FSCardReconnect = nullptr;
    FSCardReleaseContext = nullptr;
    FSCardTransmit = nullptr;
    FSCardSetAttrib = nullptr;
    FSCardStatus = nullptr;
    FSCardIsValidContext = nullptr;
    // Closed last, so no pointer into the library survives its unload. Calling Shutdown again only
    // repeats the clearing, since resetting an empty handle does nothing.
    FhWinSCard.reset();
}

// Exposes the pcsc-lite SCARD_CTL_CODE macro from reader.h without the caller including that
// header.
DWORD TPCSCRaw::SCardCTLCode(DWORD Code)
{
    return SCARD_CTL_CODE(Code);
}

// Every wrapper answers "unsupported" unless the table is complete and the entry point exists.
#define TELVAR_PCSC_CALL(field, ...) return (FValid && field) ? field(__VA_ARGS__) : kSCardUnsupported

// Each wrapper below is one macro expansion. For example, SCardBeginTransaction on a valid table
// whose library lacks that symbol returns kSCardUnsupported and calls nothing.
LONG TPCSCRaw::SCardBeginTransaction(SCARDHANDLE hCard) const
{
    TELVAR_PCSC_CALL(FSCardBeginTransaction, hCard);
}

LONG TPCSCRaw::SCardCancel(SCARDCONTEXT hContext) const
{
    TELVAR_PCSC_CALL(FSCardCancel, hContext);
}

LONG TPCSCRaw::SCardConnect(SCARDCONTEXT hContext, const char* szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                            SCARDHANDLE* phCard, DWORD* pdwActiveProtocol) const
{
    TELVAR_PCSC_CALL(FSCardConnect, hContext, szReader, dwShareMode, dwPreferredProtocols, phCard, pdwActiveProtocol);
}

LONG TPCSCRaw::SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, const void* pbSendBuffer, DWORD cbSendLength,
                            void* pbRecvBuffer, DWORD cbRecvLength, DWORD* lpBytesReturned) const
{
    TELVAR_PCSC_CALL(FSCardControl, hCard, dwControlCode, pbSendBuffer, cbSendLength, pbRecvBuffer, cbRecvLength,
                     lpBytesReturned);
}

LONG TPCSCRaw::SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) const
{
    TELVAR_PCSC_CALL(FSCardDisconnect, hCard, dwDisposition);
}

LONG TPCSCRaw::SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) const
{
    TELVAR_PCSC_CALL(FSCardEndTransaction, hCard, dwDisposition);
}

// The two reserved arguments of SCardEstablishContext are always passed as null; callers choose
// only the scope and receive the handle.
LONG TPCSCRaw::SCardEstablishContext(DWORD dwScope, SCARDCONTEXT* phContext) const
{
    TELVAR_PCSC_CALL(FSCardEstablishContext, dwScope, nullptr, nullptr, phContext);
}

LONG TPCSCRaw::SCardFreeMemory(SCARDCONTEXT hContext, const void* pvMem) const
{
    TELVAR_PCSC_CALL(FSCardFreeMemory, hContext, pvMem);
}

LONG TPCSCRaw::SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, BYTE* pbAttr, DWORD* pcbAttrLen) const
{
    TELVAR_PCSC_CALL(FSCardGetAttrib, hCard, dwAttrId, pbAttr, pcbAttrLen);
}

LONG TPCSCRaw::SCardGetProviderId(SCARDCONTEXT hContext, const char* szCard, void* pguidProviderId) const
{
    TELVAR_PCSC_CALL(FSCardGetProviderId, hContext, szCard, pguidProviderId);
}

LONG TPCSCRaw::SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATE* rgReaderStates,
                                    DWORD cReaders) const
{
    TELVAR_PCSC_CALL(FSCardGetStatusChange, hContext, dwTimeout, rgReaderStates, cReaders);
}

LONG TPCSCRaw::SCardListReaders(SCARDCONTEXT hContext, const char* mszGroups, char* mszReaders,
                                DWORD* pcchReaders) const
{
    TELVAR_PCSC_CALL(FSCardListReaders, hContext, mszGroups, mszReaders, pcchReaders);
}

LONG TPCSCRaw::SCardListCards(SCARDCONTEXT hContext, const BYTE* pbAtr, const void* rgquidInterfaces,
                              DWORD cguidInterfaceCount, char* mszCards, DWORD* pcchCards) const
{
    TELVAR_PCSC_CALL(FSCardListCards, hContext, pbAtr, rgquidInterfaces, cguidInterfaceCount, mszCards, pcchCards);
}

LONG TPCSCRaw::SCardListInterfaces(SCARDCONTEXT hContext, const char* szCard, void* pguidInterfaces,
                                   DWORD* pcguidInterfaces) const
{
    TELVAR_PCSC_CALL(FSCardListInterfaces, hContext, szCard, pguidInterfaces, pcguidInterfaces);
}

LONG TPCSCRaw::SCardListReaderGroups(SCARDCONTEXT hContext, char* mszGroups, DWORD* pcchGroups) const
{
    TELVAR_PCSC_CALL(FSCardListReaderGroups, hContext, mszGroups, pcchGroups);
}

LONG TPCSCRaw::SCardLocateCards(SCARDCONTEXT hContext, const char* mszCards, SCARD_READERSTATE* rgReaderStates,
                                DWORD cReaders) const
{
    TELVAR_PCSC_CALL(FSCardLocateCards, hContext, mszCards, rgReaderStates, cReaders);
}

LONG TPCSCRaw::SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols, DWORD dwInitialization,
                              DWORD* pdwActiveProtocol) const
{
    TELVAR_PCSC_CALL(FSCardReconnect, hCard, dwShareMode, dwPreferredProtocols, dwInitialization, pdwActiveProtocol);
}

LONG TPCSCRaw::SCardReleaseContext(SCARDCONTEXT hContext) const
{
    TELVAR_PCSC_CALL(FSCardReleaseContext, hContext);
}

LONG TPCSCRaw::SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, const BYTE* pbSendBuffer,
                             DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, BYTE* pbRecvBuffer,
                             DWORD* pcbRecvLength) const
{
    TELVAR_PCSC_CALL(FSCardTransmit, hCard, pioSendPci, pbSendBuffer, cbSendLength, pioRecvPci, pbRecvBuffer,
                     pcbRecvLength);
}

LONG TPCSCRaw::SCardSetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, const BYTE* pbAttr, DWORD cbAttrLen) const
{
    TELVAR_PCSC_CALL(FSCardSetAttrib, hCard, dwAttrId, pbAttr, cbAttrLen);
}

LONG TPCSCRaw::SCardStatus(SCARDHANDLE hCard, char* mszReaderName, DWORD* pcchReaderLen, DWORD* pdwState,
                           DWORD* pdwProtocol, BYTE* pbAtr, DWORD* pcbAtrLen) const
{
    TELVAR_PCSC_CALL(FSCardStatus, hCard, mszReaderName, pcchReaderLen, pdwState, pdwProtocol, pbAtr, pcbAtrLen);
}

// FSCardIsValidContext is cleared by Shutdown and set nowhere, so this wrapper returns
// kSCardUnsupported on every call.
LONG TPCSCRaw::SCardIsValidContext(SCARDCONTEXT hContext) const
{
    TELVAR_PCSC_CALL(FSCardIsValidContext, hContext);
}

#undef TELVAR_PCSC_CALL

} // namespace telvar
