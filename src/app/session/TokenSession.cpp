/*
 * Opens a PKCS#11 token for signing in three stages (slot choice, PIN login and certificate
 * choice), all driven through the storage's Open, ListStores and string-keyed Config calls.
 * OpenTokenSession tracks the running stage in a local step that ChooseSlot also advances, and its
 * fail lambda copies that step out and wipes the PIN on every error path. The storage is left open
 * on success and on failure; closing it is the caller's task.
 */
#include "app/session/TokenSession.h"

#include "foundation/WipeSecret.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <algorithm>
#include <vector>

namespace telvar {

namespace {

using engine::Error;
using engine::ErrorCode;

// Exact subject match over the certificates the storage lists after the last slot selection.
bool HoldsCertificate(const engine::CertificateStorage& storage, const std::string& subject)
{
    const auto& certificates = storage.Certificates();
    return std::any_of(certificates.begin(), certificates.end(),
                       [&](const engine::Certificate& c) { return c.Subject == subject; });
}

// The slot whose token shows the saved certificate among its public objects, trying the saved slot
// first. Listing needs no PIN; a slot that cannot be read is passed over.
std::optional<std::size_t> SlotHoldingSavedCertificate(engine::CertificateStorage& storage,
                                                       const TokenSessionRequest& request)
{
    // Saved-description slots go to the front and the rest keep their order: with tokens in slots
    // 0, 1 and 2 and slot 2 matching, the order tried is 2, 0, 1.
    std::vector<std::size_t> candidates;
    for (std::size_t slot = 0; slot < storage.SlotCount(); ++slot) {
        const std::string index = "[" + std::to_string(slot) + "]";
        auto present = storage.Config("PKCS11SlotTokenPresent" + index);
        // Only the exact text TRUE counts as a present token.
        if (!present || *present != "TRUE")
            continue;
        auto description = storage.Config("PKCS11SlotDescription" + index);
        const bool saved = description && *description == request.savedSlotDescription;
        candidates.insert(saved ? candidates.begin() : candidates.end(), slot);
    }
    for (const std::size_t slot : candidates) {
        // The certificate check runs only after the slot is selected; a slot whose selection fails
        // is skipped.
        if (storage.Config("PKCS11Slot=" + std::to_string(slot)) &&
            HoldsCertificate(storage, request.savedCertificateSubject))
            return slot;
    }
    return std::nullopt;
}

// The slot to log in to: the asked one when it holds a token, else the one holding the saved
// certificate, else the first that holds a token.
engine::Result<std::size_t> ChooseSlot(engine::CertificateStorage& storage, const TokenSessionRequest& request,
                                       TokenSessionStep& step)
{
    // Driver and listing failures leave step at OpenDriver.
    step = TokenSessionStep::OpenDriver;
    if (auto opened = storage.Open("pkcs11:///" + request.driver + "?slot=-1"); !opened)
        return opened.error();
    if (auto stores = storage.ListStores(); !stores)
        return stores.error();
    // An explicit slot skips the saved-certificate search; an out-of-range index and an empty slot
    // both fail at FindToken.
    if (request.slot) {
        const std::size_t slot = *request.slot;
        step = TokenSessionStep::FindToken;
        if (slot >= storage.SlotCount())
            return Error{ErrorCode::TokenNotPresent, "the module has " + std::to_string(storage.SlotCount()) +
                                                         " slot(s); there is no slot " + std::to_string(slot)};
        auto present = storage.Config("PKCS11SlotTokenPresent[" + std::to_string(slot) + "]");
        if (!present || *present != "TRUE")
            return Error{ErrorCode::TokenNotPresent, "slot " + std::to_string(slot) + " holds no token"};
        return slot;
    }
    // A saved subject that no token shows falls through to the first slot with a token.
    if (!request.savedCertificateSubject.empty())
        if (auto saved = SlotHoldingSavedCertificate(storage, request))
            return *saved;
    // The outer error is a driver failure and stays at OpenDriver; an empty inner value means no
    // token and is reported at FindToken.
    auto first = storage.FirstSlotWithToken();
    if (!first)
        return first.error();
    step = TokenSessionStep::FindToken;
    if (!first->has_value())
        return Error{ErrorCode::TokenNotPresent, "no slot of the module holds an initialised token"};
    return **first;
}

engine::Result<std::size_t> ChooseCertificate(const engine::CertificateStorage& storage,
                                              const TokenSessionRequest& request)
{
    const auto& certificates = storage.Certificates();
    // An explicit index needs only a private key; the nonRepudiation usage is not checked on this
    // path.
    if (request.certificate) {
        const std::size_t index = *request.certificate;
        if (index >= certificates.size())
            return Error{ErrorCode::NoCertificate, "the token has " + std::to_string(certificates.size()) +
                                                       " certificate(s); there is no certificate " +
                                                       std::to_string(index)};
        if (!certificates[index].PrivateKeyExists)
            return Error{ErrorCode::NoCertificate,
                         "certificate " + std::to_string(index) + " has no private key on the token"};
        return index;
    }
    // A card often carries an authentication and a signing certificate of the same holder: among
    // those with the saved subject, the signing one.
    if (!request.savedCertificateSubject.empty()) {
        // If no certificate matches, the default below applies, so a changed card still yields a
        // signing certificate.
        for (std::size_t i = 0; i < certificates.size(); ++i)
            if (certificates[i].Subject == request.savedCertificateSubject &&
                engine::IsSigningCertificate(certificates[i]))
                return i;
    }
    if (const std::optional<std::size_t> chosen = storage.FirstSigningCertificate())
        return *chosen;
    return Error{ErrorCode::NoCertificate,
                 "the token has no certificate with a private key and the nonRepudiation usage"};
}

// Maps the token's reported PIN state; a missing key or any other text gives NotReported.
PinTries ReadPinTries(engine::CertificateStorage& storage, std::size_t slot)
{
    const auto state = storage.Config("PKCS11SlotUserPinState[" + std::to_string(slot) + "]");
    if (!state)
        return PinTries::NotReported;
    if (*state == "LOCKED")
        return PinTries::Locked;
    if (*state == "FINAL_TRY")
        return PinTries::FinalTry;
    if (*state == "COUNT_LOW")
        return PinTries::CountLow;
    return PinTries::NotReported;
}

} // namespace

engine::Result<std::size_t> OpenTokenSession(engine::CertificateStorage& storage, const TokenSessionRequest& request,
                                             std::string& pin, TokenSessionStep* failedStep, PinTries* pinTries)
{
    // Reset first, so the caller reads NotReported on every path except a refused PIN.
    if (pinTries)
        *pinTries = PinTries::NotReported;
    TokenSessionStep step = TokenSessionStep::OpenDriver;
    // Captures step by reference, so it reports the stage at the moment of failure; failedStep is
    // written only on failure.
    auto fail = [&](engine::Error error) -> engine::Result<std::size_t> {
        WipeSecret(pin);
        if (failedStep)
            *failedStep = step;
        return error;
    };

    const auto slot = ChooseSlot(storage, request, step);
    if (!slot)
        return fail(slot.error());

    step = TokenSessionStep::Login;
    // Slot selection and login run in one lambda, so the wipe below follows either outcome.
    engine::Status login = [&]() -> engine::Status {
        if (auto selected = storage.Config("PKCS11Slot=" + std::to_string(*slot)); !selected)
            return selected.error();
        return storage.Login(1, pin, true);
    }();
    WipeSecret(pin);
    if (!login) {
        const ErrorCode code = login.error().code;
        // Tries are read only for a refused or locked PIN, and only from the slot just used for
        // the login.
        if (pinTries && (code == ErrorCode::PinIncorrect || code == ErrorCode::PinLocked))
            *pinTries = ReadPinTries(storage, *slot);
        return fail(login.error());
    }

    // A failure from here on is reported as ChooseCertificate; fail wipes the PIN once more.
    step = TokenSessionStep::ChooseCertificate;
    auto certificate = ChooseCertificate(storage, request);
    if (!certificate)
        return fail(certificate.error());
    // On success the storage stays open and logged in to the chosen slot.
    return certificate;
}

} // namespace telvar
