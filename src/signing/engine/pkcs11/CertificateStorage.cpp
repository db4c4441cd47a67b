/*
 * Presents a PKCS#11 driver as a store of certificates. Open loads the module and reads the slot
 * list. Selecting a slot opens a read-only session and loads the token's X.509 certificates. Login
 * reopens that session with the access asked for and reloads the certificates together with their
 * key details. CreateSignatureDevice hands the shared session to a signing device. Calls share
 * m_module, m_slots (indexed by the numbers Config and SelectSlot take), m_session and
 * m_certificates, in which token certificates stand ahead of those imported as bytes. Errors pass
 * through Report where they arise, and callers return already-reported errors unchanged.
 */
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <charconv>
#include <optional>

namespace telvar::engine {

namespace {

// True when a private key of the token asks for the PIN again at every signature. A module that
// cannot answer the search is assumed to have one.
bool HasAlwaysAuthenticateKey(CK_FUNCTION_LIST* api, CK_SESSION_HANDLE session)
{
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ALWAYS_AUTHENTICATE, &yes, sizeof yes}};
    // If the search cannot even start, the answer is true, so the PIN is kept rather than lost.
    if (api->C_FindObjectsInit(session, search, 2) != CKR_OK)
        return true;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    // One match is enough, so only one handle is asked for. A failed C_FindObjects also counts as
    // a match.
    const bool any = api->C_FindObjects(session, &key, 1, &found) != CKR_OK || found > 0;
    // Once Init has succeeded, Final must follow so that the session can start another search.
    api->C_FindObjectsFinal(session);
    return any;
}

// The driver path follows this prefix, and any query follows a '?'.
constexpr std::string_view kScheme = "pkcs11:///";

// The number inside "Name[n]" or after "Name=".
std::optional<long> ParseIndex(std::string_view text)
{
    long value = 0;
    // The whole text must be a number. "3" gives 3 and "-1" gives -1, while "", " 3" and "3x" give
    // nothing.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<long> Indexed(std::string_view setting, std::string_view name)
{
    // The setting needs at least the name, '[', one character and ']'. "PKCS11SlotDescription[2]"
    // passes "2" on and gives 2, while "Name[]" is too short.
    if (setting.size() < name.size() + 3 || setting.substr(0, name.size()) != name || setting[name.size()] != '[' ||
        setting.back() != ']')
        return std::nullopt;
    return ParseIndex(setting.substr(name.size() + 1, setting.size() - name.size() - 2));
}

Result<Bytes> ReadAttribute(CK_FUNCTION_LIST* api, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                            CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    // Two calls: the first, with a null buffer, learns the length, and the second fills a buffer
    // of that size.
    CK_RV rv = api->C_GetAttributeValue(session, object, &attribute, 1);
    // An absent or sensitive attribute reads as empty bytes rather than an error. An empty CKA_ID
    // later means no key search is made.
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE)
        return Bytes{};
    if (rv != CKR_OK)
        return Pkcs11Error(rv, "C_GetAttributeValue");
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return Bytes{};
    Bytes value(attribute.ulValueLen);
    attribute.pValue = value.data();
    rv = api->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK)
        return Pkcs11Error(rv, "C_GetAttributeValue");
    // The size is trimmed to the length reported by the second call.
    value.resize(attribute.ulValueLen);
    return value;
}

} // namespace

CertificateStorage::CertificateStorage() = default;

CertificateStorage::~CertificateStorage()
{
    Close();
}

Error CertificateStorage::Report(Error error)
{
    if (m_onError) {
        try {
            // The driver's CKR value is passed when the error carries one; otherwise the engine's
            // own code is passed.
            m_onError(error.deviceCode != 0 ? error.deviceCode : static_cast<unsigned long>(error.code), error.message);
        } catch (...) {
            // A handler's failure must not turn into the storage's.
        }
    }
    return error;
}

Status CertificateStorage::Open(const std::string& uri)
{
    // Closing first means reopening drops the previous module, session, slots and certificates.
    Close();
    if (uri.compare(0, kScheme.size(), kScheme) != 0)
        return Report(Error{ErrorCode::InvalidInput, "not a pkcs11:/// storage address: " + uri});
    std::string rest = uri.substr(kScheme.size());
    long slot = -1;
    // Only a query that begins with "slot=" is read. Any query is still cut from the driver path.
    // "?slot=-1" gives -1, which selects nothing.
    if (const auto q = rest.find('?'); q != std::string::npos) {
        const std::string query = rest.substr(q + 1);
        rest.resize(q);
        if (query.rfind("slot=", 0) == 0) {
            auto parsed = ParseIndex(std::string_view(query).substr(5));
            if (!parsed)
                return Report(Error{ErrorCode::InvalidInput, "bad slot in " + uri});
            slot = *parsed;
        }
    }
    auto module = Pkcs11Module::Load(rest);
    if (!module)
        return Report(module.error());
    m_module = std::move(module.value());
    auto slots = ReadSlots();
    // If the slot list cannot be read, the module is released and m_opened stays false.
    if (!slots) {
        m_module.reset();
        return Report(slots.error());
    }
    m_slots = std::move(slots.value());
    // Opened is set before the slot is chosen. A failed selection therefore leaves the storage
    // open, with its slots known but no session.
    m_opened = true;
    if (slot >= 0) {
        if (auto selected = SelectSlot(static_cast<std::size_t>(slot)); !selected)
            return selected;
    }
    return Ok{};
}

Result<std::vector<CK_SLOT_ID>> CertificateStorage::ReadSlots()
{
    CK_FUNCTION_LIST* api = m_module->api();
    CK_ULONG count = 0;
    // CK_FALSE lists every slot, with or without a token. The count from the first call sizes the
    // vector.
    if (CK_RV rv = api->C_GetSlotList(CK_FALSE, nullptr, &count); rv != CKR_OK)
        return Pkcs11Error(rv, "C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(count);
    if (count > 0) {
        if (CK_RV rv = api->C_GetSlotList(CK_FALSE, slots.data(), &count); rv != CKR_OK)
            return Pkcs11Error(rv, "C_GetSlotList");
    }
    // The second call can lower the count, and the vector is trimmed to match.
    slots.resize(count);
    return slots;
}

Result<std::string> CertificateStorage::ListStores()
{
    if (!m_module)
        return Report(Error{ErrorCode::Device, "the storage is not open"});
    auto slots = ReadSlots();
    if (!slots)
        return Report(slots.error());
    // Replacing m_slots means the indexes used by Config afterwards refer to this new list.
    m_slots = std::move(slots.value());
    std::string lines;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        auto description = Config("PKCS11SlotDescription[" + std::to_string(i) + "]");
        if (!description)
            return description.error();
        lines += description.value() + "\n";
    }
    return lines;
}

Result<std::optional<std::size_t>> CertificateStorage::FirstSlotWithToken()
{
    // Works over m_slots as last read. It gives an empty optional when no slot qualifies, and an
    // error only when a query fails.
    for (std::size_t n = 0; n < m_slots.size(); ++n) {
        auto present = Config("PKCS11SlotTokenPresent[" + std::to_string(n) + "]");
        if (!present)
            return present.error();
        if (*present == "TRUE")
            return std::optional<std::size_t>(n);
    }
    return std::optional<std::size_t>();
}

bool IsSigningCertificate(const Certificate& certificate)
{
    return certificate.PrivateKeyExists && (certificate.KeyUsage & KeyUsageNonRepudiation) != 0;
}

std::optional<std::size_t> CertificateStorage::FirstSigningCertificate() const
{
    for (std::size_t i = 0; i < m_certificates.size(); ++i) {
        if (IsSigningCertificate(m_certificates[i]))
            return i;
    }
    return std::nullopt;
}

Result<std::string> CertificateStorage::Config(const std::string& setting)
{
    if (!m_module)
        return Report(Error{ErrorCode::Device, "the storage is not open"});
    CK_FUNCTION_LIST* api = m_module->api();
    // Negative or out-of-range indexes map to no slot.
    auto slotAt = [this](long index) -> std::optional<CK_SLOT_ID> {
        if (index < 0 || static_cast<std::size_t>(index) >= m_slots.size())
            return std::nullopt;
        return m_slots[static_cast<std::size_t>(index)];
    };

    if (auto n = Indexed(setting, "PKCS11SlotTokenPresent")) {
        auto slot = slotAt(*n);
        // Here, unlike the other settings, an unknown index answers "FALSE" instead of an error.
        if (!slot)
            return std::string("FALSE");
        CK_SLOT_INFO info{};
        if (CK_RV rv = api->C_GetSlotInfo(*slot, &info); rv != CKR_OK)
            return Report(Pkcs11Error(rv, "C_GetSlotInfo"));
        if ((info.flags & CKF_TOKEN_PRESENT) == 0)
            return std::string("FALSE");
        // A blank token (never initialised) cannot hold a signing key: it does not count.
        CK_TOKEN_INFO token{};
        const CK_RV rv = api->C_GetTokenInfo(*slot, &token);
        // If the token info cannot be read, the answer is also "FALSE".
        return std::string(rv == CKR_OK && (token.flags & CKF_TOKEN_INITIALIZED) != 0 ? "TRUE" : "FALSE");
    }
    if (auto n = Indexed(setting, "PKCS11SlotDescription")) {
        auto slot = slotAt(*n);
        if (!slot)
            return Report(Error{ErrorCode::InvalidInput, "no slot " + std::to_string(*n)});
        CK_SLOT_INFO info{};
        if (CK_RV rv = api->C_GetSlotInfo(*slot, &info); rv != CKR_OK)
            return Report(Pkcs11Error(rv, "C_GetSlotInfo"));
        return Pkcs11Text(info.slotDescription, sizeof info.slotDescription);
    }
    if (auto n = Indexed(setting, "PKCS11SlotUserPinState")) {
        auto slot = slotAt(*n);
        if (!slot)
            return Report(Error{ErrorCode::InvalidInput, "no slot " + std::to_string(*n)});
        CK_TOKEN_INFO token{};
        if (CK_RV rv = api->C_GetTokenInfo(*slot, &token); rv != CKR_OK)
            return Report(Pkcs11Error(rv, "C_GetTokenInfo"));
        // The flags are tested from most to least severe, so a locked token answers "LOCKED" even
        // when the count-low flag is also set.
        if ((token.flags & CKF_USER_PIN_LOCKED) != 0)
            return std::string("LOCKED");
        if ((token.flags & CKF_USER_PIN_FINAL_TRY) != 0)
            return std::string("FINAL_TRY");
        if ((token.flags & CKF_USER_PIN_COUNT_LOW) != 0)
            return std::string("COUNT_LOW");
        return std::string("OK");
    }
    if (auto n = Indexed(setting, "PKCS11SlotTokenLabel")) {
        auto slot = slotAt(*n);
        if (!slot)
            return Report(Error{ErrorCode::InvalidInput, "no slot " + std::to_string(*n)});
        CK_TOKEN_INFO token{};
        if (CK_RV rv = api->C_GetTokenInfo(*slot, &token); rv != CKR_OK)
            return Report(Pkcs11Error(rv, "C_GetTokenInfo"));
        return Pkcs11Text(token.label, sizeof token.label);
    }
    if (setting.rfind("PKCS11Slot=", 0) == 0) {
        // "PKCS11Slot=2" selects index 2. A negative index is refused here, whereas Open accepts
        // slot=-1.
        auto n = ParseIndex(std::string_view(setting).substr(11));
        if (!n || *n < 0)
            return Report(Error{ErrorCode::InvalidInput, "bad slot setting " + setting});
        if (auto selected = SelectSlot(static_cast<std::size_t>(*n)); !selected)
            return selected.error();
        return std::string();
    }
    return Report(Error{ErrorCode::NotSupported, "unknown storage setting " + setting});
}

Status CertificateStorage::SelectSlot(std::size_t index)
{
    // The old session and the whole certificate list, imported ones included, are dropped before
    // the index is checked. A bad index therefore leaves no slot selected.
    CloseSession();
    m_certificates.clear();
    if (index >= m_slots.size())
        return Report(Error{ErrorCode::TokenNotPresent, "no slot " + std::to_string(index)});
    m_session = std::make_shared<TokenSession>();
    // The session holds its own reference to the module.
    m_session->module = m_module;
    m_session->slot = m_slots[index];
    // The session starts read-only; Login reopens it with the access the caller asks for.
    if (auto opened = OpenSession(true); !opened) {
        m_session.reset();
        return opened;
    }
    if (auto loaded = ReloadCertificates(); !loaded) {
        // If the certificates cannot be loaded, the session is closed and the slot deselected.
        CloseSession();
        return loaded;
    }
    return Ok{};
}

Status CertificateStorage::OpenSession(bool readOnly)
{
    // Every session gets CKF_SERIAL_SESSION; the read-write flag is added only when readOnly is
    // false. m_session must already be set.
    CK_FLAGS flags = CKF_SERIAL_SESSION | (readOnly ? 0 : CKF_RW_SESSION);
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    if (CK_RV rv = m_session->api()->C_OpenSession(m_session->slot, flags, nullptr, nullptr, &handle); rv != CKR_OK)
        return Report(Pkcs11Error(rv, "C_OpenSession"));
    m_session->handle = handle;
    return Ok{};
}

void CertificateStorage::EndSession()
{
    if (m_session->handle != CK_INVALID_HANDLE) {
        // Logout comes before the session is closed, and only if a login was recorded.
        if (m_session->loggedIn)
            m_session->api()->C_Logout(m_session->handle);
        m_session->api()->C_CloseSession(m_session->handle);
    }
    m_session->handle = CK_INVALID_HANDLE;
    m_session->loggedIn = false;
    // The PIN is wiped every time a session ends, whether or not a handle was open.
    m_session->pin.Wipe();
}

void CertificateStorage::CloseSession()
{
    if (!m_session)
        return;
    EndSession();
    m_session.reset();
}

Status CertificateStorage::Login(int sessionType, const std::string& pin, bool readOnly)
{
    if (!m_module)
        return Report(Error{ErrorCode::Device, "the storage is not open"});
    if (!m_session)
        return Report(Error{ErrorCode::TokenNotPresent, "no slot selected"});
    if (sessionType != static_cast<int>(CKU_USER))
        return Report(Error{ErrorCode::NotSupported, "only the user session type (1) is supported"});
    // EndSession clears the login state and the PIN. If reopening then fails, the slot stays
    // selected with no open handle.
    CK_FUNCTION_LIST* api = m_session->api();
    // The session is opened again with the access asked for.
    EndSession();
    if (auto opened = OpenSession(readOnly); !opened)
        return opened;

    CK_TOKEN_INFO token{};
    const bool tokenInfo = api->C_GetTokenInfo(m_session->slot, &token) == CKR_OK;
    // The protected path is used only when the token has one and the PIN is empty; a non-empty PIN
    // is sent as usual. In the check below, a maximum length of 8 refuses a 9-character PIN. The
    // check is skipped when the limit is unknown or zero.
    const bool pinPad = tokenInfo && (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0 && pin.empty();
    // A PIN the token cannot take is refused here: sent, it would only cost one of the few tries.
    if (!pinPad && tokenInfo && token.ulMaxPinLen != CK_UNAVAILABLE_INFORMATION && token.ulMaxPinLen > 0 &&
        pin.size() > token.ulMaxPinLen)
        return Report(Error{ErrorCode::PinIncorrect, "the PIN is longer than the token accepts (at most " +
                                                         std::to_string(token.ulMaxPinLen) +
                                                         " characters); it was not sent to the token"});
    const CK_RV rv = api->C_Login(m_session->handle, CKU_USER,
                                  pinPad ? nullptr : reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                                  pinPad ? 0 : pin.size());
    // A token that already counts the user as logged in is treated as a successful login.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
        return Report(Pkcs11Error(rv, "C_Login"));
    m_session->loggedIn = true;
    // The PIN is kept only for keys that ask for it again at every signature.
    if (HasAlwaysAuthenticateKey(api, m_session->handle))
        m_session->pin.Set(pin);
    // The reload runs after login so that the key lookups for PrivateKeyExists and
    // PrivateKeyExtractable are made again in the logged-in session.
    return ReloadCertificates();
}

Status CertificateStorage::Logout()
{
    // With no session or no open handle, there is nothing to log out of.
    if (!m_session || m_session->handle == CK_INVALID_HANDLE)
        return Ok{};
    if (m_session->loggedIn) {
        const CK_RV rv = m_session->api()->C_Logout(m_session->handle);
        // The local state is cleared even if C_Logout fails.
        m_session->loggedIn = false;
        m_session->pin.Wipe();
        // A token that says the user was not logged in is not treated as an error.
        if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN)
            return Report(Pkcs11Error(rv, "C_Logout"));
    }
    // Reloading makes the key details match the logged-out session.
    return ReloadCertificates();
}

Status CertificateStorage::ReloadCertificates()
{
    // Keeps certificates imported from bytes; those of the token are read again.
    std::erase_if(m_certificates, [](const Certificate& c) { return c.Origin == OriginToken; });
    // Without an open session, only the imported certificates remain.
    if (!m_session || m_session->handle == CK_INVALID_HANDLE)
        return Ok{};
    CK_FUNCTION_LIST* api = m_session->api();
    const CK_SESSION_HANDLE session = m_session->handle;

    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    CK_ATTRIBUTE query[] = {
        {CKA_CLASS, &certClass, sizeof certClass},
        {CKA_CERTIFICATE_TYPE, &certType, sizeof certType},
    };
    if (CK_RV rv = api->C_FindObjectsInit(session, query, 2); rv != CKR_OK)
        return Report(Pkcs11Error(rv, "C_FindObjectsInit"));
    std::vector<CK_OBJECT_HANDLE> objects;
    for (;;) {
        CK_OBJECT_HANDLE batch[32];
        CK_ULONG count = 0;
        // Handles are fetched 32 at a time until a call returns none.
        const CK_RV rv = api->C_FindObjects(session, batch, 32, &count);
        if (rv != CKR_OK) {
            // Final is called before returning, so the session is not left in the middle of a
            // search.
            api->C_FindObjectsFinal(session);
            return Report(Pkcs11Error(rv, "C_FindObjects"));
        }
        if (count == 0)
            break;
        objects.insert(objects.end(), batch, batch + count);
    }
    api->C_FindObjectsFinal(session);

    std::vector<Certificate> found;
    for (const CK_OBJECT_HANDLE object : objects) {
        auto value = ReadAttribute(api, session, object, CKA_VALUE);
        // A failed attribute read aborts the whole reload. The token certificates were already
        // erased, so only imported ones are left.
        if (!value)
            return Report(value.error());
        auto described = DescribeCertificate(value.value());
        if (!described)
            continue; // a certificate object the token holds but we cannot read is skipped
        Certificate cert = std::move(described.value());
        cert.Origin = OriginToken;
        auto id = ReadAttribute(api, session, object, CKA_ID);
        if (!id)
            return Report(id.error());
        cert.Pkcs11Id = std::move(id.value());
        auto label = ReadAttribute(api, session, object, CKA_LABEL);
        if (!label)
            return Report(label.error());
        cert.FriendlyName.assign(label->begin(), label->end());

        // Without a CKA_ID no key is looked up, and PrivateKeyExists keeps the value
        // DescribeCertificate gave.
        if (!cert.Pkcs11Id.empty()) {
            auto key = FindPrivateKey(*m_session, cert.Pkcs11Id);
            if (!key)
                return Report(key.error());
            if (key.value() != CK_INVALID_HANDLE) {
                cert.PrivateKeyExists = true;
                CK_BBOOL extractable = CK_FALSE;
                CK_ATTRIBUTE attribute{CKA_EXTRACTABLE, &extractable, sizeof extractable};
                // If CKA_EXTRACTABLE cannot be read, PrivateKeyExtractable keeps its earlier
                // value.
                if (api->C_GetAttributeValue(session, key.value(), &attribute, 1) == CKR_OK)
                    cert.PrivateKeyExtractable = extractable == CK_TRUE;
            }
        }
        found.push_back(std::move(cert));
    }
    // Token certificates go in front of any imported ones.
    m_certificates.insert(m_certificates.begin(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
    return Ok{};
}

Status CertificateStorage::ImportFromStream(std::span<const std::uint8_t> data)
{
    auto certificates = ReadCertificates(data);
    if (!certificates)
        return Report(certificates.error());
    for (const Bytes& der : certificates.value()) {
        auto described = DescribeCertificate(der);
        // One unreadable certificate stops the import, but the ones already appended stay in the
        // list.
        if (!described)
            return Report(described.error());
        described->Origin = OriginStream;
        m_certificates.push_back(std::move(described.value()));
    }
    // An import alone marks the storage as open, even with no driver loaded.
    m_opened = true;
    return Ok{};
}

void CertificateStorage::Clear()
{
    // Token certificates are removed too, until the next reload. The session is kept.
    m_certificates.clear();
}

void CertificateStorage::Close()
{
    // The session is closed before the module is released, since closing it calls into the module.
    CloseSession();
    m_certificates.clear();
    m_slots.clear();
    m_module.reset();
    m_opened = false;
}

Result<std::unique_ptr<SignatureDevice>> CertificateStorage::CreateSignatureDevice(std::size_t index)
{
    if (index >= m_certificates.size())
        return Report(Error{ErrorCode::NoCertificate, "no certificate at index " + std::to_string(index)});
    const Certificate& certificate = m_certificates[index];
    // Only certificates read from the token can sign. This function does not check the login
    // state.
    if (certificate.Origin != OriginToken)
        return Report(Error{ErrorCode::NoCertificate, "the certificate has no private key in this storage"});
    auto device = TokenSignatureDevice::Create(m_session, certificate);
    if (!device)
        return Report(device.error());
    return std::unique_ptr<SignatureDevice>(std::move(device.value()));
}

} // namespace telvar::engine
