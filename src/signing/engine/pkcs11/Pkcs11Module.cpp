/*
 * Loads PKCS#11 driver libraries, keeps one loaded and initialised instance per library file for
 * the whole process, and turns the drivers' return values and text fields into engine values. Load
 * looks in a registry of weak references under a mutex, so a second caller for the same file gets
 * the live instance. A driver is only opened and initialised again after every holder has let go
 * of it; the destructor then finalises it (only if this instance did the initialising) and unloads
 * it. CkrName and Pkcs11Error build readable errors from CK_RV codes, and Pkcs11Text trims the
 * fixed-width text PKCS#11 structures carry.
 */
#include "signing/engine/pkcs11/Pkcs11Module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

namespace telvar::engine {

namespace {

// Held for both the lookup and the insertion in Load, so two threads loading the same file cannot
// both open and initialise it.
std::mutex g_modulesMutex;
std::map<std::string, std::weak_ptr<Pkcs11Module>>& Modules()
{
    // A function-local static is built on first use, whatever order other statics start in; it
    // holds weak references only, so it never keeps a module loaded by itself.
    static std::map<std::string, std::weak_ptr<Pkcs11Module>> modules;
    return modules;
}

} // namespace

Result<std::shared_ptr<Pkcs11Module>> Pkcs11Module::Load(const std::string& path)
{
    if (path.empty())
        return Error{ErrorCode::Device, "no PKCS#11 driver given"};
    // One entry per library file, however it is named (links, "..").
    std::string key = path;
    // Only a path with a slash is canonicalised; a bare file name is left to dlopen's library
    // search. If canonicalisation fails, the path as given is the key.
    if (path.find('/') != std::string::npos) {
        std::error_code ec;
        const auto canonical = std::filesystem::weakly_canonical(path, ec);
        if (!ec)
            key = canonical.string();
    }
    std::lock_guard lock(g_modulesMutex);
    // Entries whose module was already destroyed are dropped first, so the map does not grow with
    // every load-and-release cycle.
    std::erase_if(Modules(), [](const auto& entry) { return entry.second.expired(); });
    if (auto it = Modules().find(key); it != Modules().end()) {
        // If the last holder let go since the sweep, lock yields null; a new instance is then
        // loaded and stored over the entry.
        if (auto existing = it->second.lock())
            return existing;
    }

    // Built before dlopen so that every early return below hands the partial module to its
    // destructor, which closes the library; m_finalize is still false then, so C_Finalize is not
    // called for a driver this instance did not initialise.
    std::shared_ptr<Pkcs11Module> module(new Pkcs11Module);
    module->m_path = path;
    // RTLD_NOW resolves every symbol now, so a driver with an unresolved symbol fails here and not
    // at its first call; RTLD_LOCAL keeps its symbols from serving other libraries.
    module->m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->m_handle == nullptr) {
        const char* why = ::dlerror();
        return Error{ErrorCode::Device, "cannot load PKCS#11 driver " + path + ": " + (why ? why : "unknown error")};
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module->m_handle, "C_GetFunctionList"));
    if (getList == nullptr)
        return Error{ErrorCode::Device, path + " is not a PKCS#11 driver (no C_GetFunctionList)"};
    // A driver that reports success but leaves the list null is refused like a failing call.
    if (CK_RV rv = getList(&module->m_api); rv != CKR_OK || module->m_api == nullptr)
        return Pkcs11Error(rv, "C_GetFunctionList");

    CK_C_INITIALIZE_ARGS args{};
    // CKF_OS_LOCKING_OK lets the driver use the operating system's locking, since the one shared
    // instance may be called from several threads.
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = module->m_api->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return Pkcs11Error(rv, "C_Initialize");
    // Someone else in the process initialised it (another library): leave finalising to them.
    module->m_finalize = rv == CKR_OK;
    // Stored only once C_Initialize has succeeded or found the library already initialised, so a
    // failed load leaves no entry and the next Load tries again.
    Modules()[key] = module;
    return module;
}

Pkcs11Module::~Pkcs11Module()
{
    // The function table lives inside the library, so C_Finalize must run before dlclose.
    if (m_api != nullptr && m_finalize)
        m_api->C_Finalize(nullptr);
    if (m_handle != nullptr)
        ::dlclose(m_handle);
}

std::string CkrName(CK_RV rv)
{
    switch (rv) {
// Each use expands to a case that returns the constant's own spelling, e.g. CKR_PIN_LOCKED gives
// "CKR_PIN_LOCKED".
#define TELVAR_CKR(name)                                                                                               \
    case name:                                                                                                         \
        return #name;
        TELVAR_CKR(CKR_OK)
        TELVAR_CKR(CKR_CANCEL)
        TELVAR_CKR(CKR_HOST_MEMORY)
        TELVAR_CKR(CKR_SLOT_ID_INVALID)
        TELVAR_CKR(CKR_GENERAL_ERROR)
        TELVAR_CKR(CKR_FUNCTION_FAILED)
        TELVAR_CKR(CKR_ARGUMENTS_BAD)
        TELVAR_CKR(CKR_ATTRIBUTE_TYPE_INVALID)
        TELVAR_CKR(CKR_DATA_INVALID)
        TELVAR_CKR(CKR_DATA_LEN_RANGE)
        TELVAR_CKR(CKR_DEVICE_ERROR)
        TELVAR_CKR(CKR_DEVICE_MEMORY)
        TELVAR_CKR(CKR_DEVICE_REMOVED)
        TELVAR_CKR(CKR_FUNCTION_CANCELED)
        TELVAR_CKR(CKR_FUNCTION_NOT_SUPPORTED)
        TELVAR_CKR(CKR_KEY_HANDLE_INVALID)
        TELVAR_CKR(CKR_KEY_TYPE_INCONSISTENT)
        TELVAR_CKR(CKR_KEY_FUNCTION_NOT_PERMITTED)
        TELVAR_CKR(CKR_MECHANISM_INVALID)
        TELVAR_CKR(CKR_OBJECT_HANDLE_INVALID)
        TELVAR_CKR(CKR_OPERATION_ACTIVE)
        TELVAR_CKR(CKR_OPERATION_NOT_INITIALIZED)
        TELVAR_CKR(CKR_PIN_INCORRECT)
        TELVAR_CKR(CKR_PIN_INVALID)
        TELVAR_CKR(CKR_PIN_LEN_RANGE)
        TELVAR_CKR(CKR_PIN_EXPIRED)
        TELVAR_CKR(CKR_PIN_LOCKED)
        TELVAR_CKR(CKR_SESSION_CLOSED)
        TELVAR_CKR(CKR_SESSION_HANDLE_INVALID)
        TELVAR_CKR(CKR_SESSION_READ_ONLY)
        TELVAR_CKR(CKR_TOKEN_NOT_PRESENT)
        TELVAR_CKR(CKR_TOKEN_NOT_RECOGNIZED)
        TELVAR_CKR(CKR_USER_ALREADY_LOGGED_IN)
        TELVAR_CKR(CKR_USER_NOT_LOGGED_IN)
        TELVAR_CKR(CKR_USER_PIN_NOT_INITIALIZED)
        TELVAR_CKR(CKR_USER_TYPE_INVALID)
        TELVAR_CKR(CKR_BUFFER_TOO_SMALL)
        TELVAR_CKR(CKR_CRYPTOKI_NOT_INITIALIZED)
        TELVAR_CKR(CKR_CRYPTOKI_ALREADY_INITIALIZED)
#undef TELVAR_CKR
    default: {
        char buffer[32];
        // Codes not listed come out in hex, e.g. 0x1234 gives "CKR 0x1234"; 32 bytes hold the
        // prefix and the hex digits of any unsigned long.
        std::snprintf(buffer, sizeof buffer, "CKR 0x%lX", static_cast<unsigned long>(rv));
        return buffer;
    }
    }
}

Error Pkcs11Error(CK_RV rv, const std::string& what)
{
    // Codes outside the groups below stay Device errors. The message names the call and the code,
    // e.g. "C_Login failed: CKR_PIN_INCORRECT", and the raw code is kept as the third field.
    ErrorCode code = ErrorCode::Device;
    switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
        code = ErrorCode::PinIncorrect;
        break;
    case CKR_PIN_LOCKED:
    case CKR_PIN_EXPIRED:
        code = ErrorCode::PinLocked;
        break;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
        code = ErrorCode::TokenNotPresent;
        break;
    case CKR_FUNCTION_CANCELED:
    case CKR_CANCEL:
        code = ErrorCode::Cancelled;
        break;
    default:
        break;
    }
    return Error{code, what + " failed: " + CkrName(rv), static_cast<unsigned long>(rv)};
}

std::string Pkcs11Text(const CK_UTF8CHAR* text, std::size_t size)
{
    std::string value(reinterpret_cast<const char*>(text), size);
    // Trailing blanks and NULs are stripped, inner ones kept: "Card A" padded with spaces to 32
    // bytes gives "Card A", and an all-blank field gives an empty string.
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
        value.pop_back();
    return value;
}

} // namespace telvar::engine
