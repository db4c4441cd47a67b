#pragma once

#include "signing/engine/Result.h"

#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>

namespace telvar::engine {

// A PKCS#11 module loaded with dlopen and initialised once per process: every storage that opens
// the same driver shares it, and it is finalised and unloaded when the last one lets go.
class Pkcs11Module {
public:
    static Result<std::shared_ptr<Pkcs11Module>> Load(const std::string& path);
    ~Pkcs11Module();
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    CK_FUNCTION_LIST* api() const { return m_api; }
    const std::string& path() const { return m_path; }

private:
    Pkcs11Module() = default;

    std::string m_path;
    void* m_handle = nullptr;
    CK_FUNCTION_LIST* m_api = nullptr;
    bool m_finalize = false;
};

// "CKR_PIN_INCORRECT" and the like.
std::string CkrName(CK_RV rv);
// Maps a PKCS#11 return value to an engine error (the CKR value kept in deviceCode).
Error Pkcs11Error(CK_RV rv, const std::string& what);

// Text fields of PKCS#11 structures are blank-padded and not terminated.
std::string Pkcs11Text(const CK_UTF8CHAR* text, std::size_t size);

} // namespace telvar::engine
