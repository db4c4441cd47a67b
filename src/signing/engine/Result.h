#pragma once

#include <string>
#include <utility>
#include <variant>

namespace telvar::engine {

// An engine failure: a code of the engine's own (see ErrorCode) and the message of the library
// or device that failed. The Italian texts for the user are chosen by the callers.
enum class ErrorCode {
    Io = 1,             // a file could not be read or written
    InvalidInput,       // malformed or unsupported input (XML, PDF, certificate, ...)
    Crypto,             // an OpenSSL operation failed
    Device,             // the signing device or PKCS#11 module failed
    PinIncorrect,
    PinLocked,
    TokenNotPresent,
    NoCertificate,      // no usable certificate or key on the device
    Cancelled,
    Network,
    NotSupported,
};

struct Error {
    ErrorCode code;
    std::string message;
    unsigned long deviceCode = 0;  // e.g. the PKCS#11 CKR_ value, when there is one
};

// Value-or-error returned across the engine's boundary; no exception leaves the engine.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Error error) : m_state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(m_state); }
    const T& value() const& { return std::get<T>(m_state); }
    T&& value() && { return std::get<T>(std::move(m_state)); }
    const Error& error() const { return std::get<Error>(m_state); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> m_state;
};

struct Ok {};
using Status = Result<Ok>;

}  // namespace telvar::engine
