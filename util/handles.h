// Small owners for the platform's handles: every path that leaves a scope
// releases what it opened.
#pragma once

#include <windows.h>
#include <msi.h>
#include <tlhelp32.h>

#include <utility>

// Owns one value of T and closes it through Traits when replaced, reset or destroyed; Traits
// decides which values count as empty. Copying is disabled so each handle has exactly one owner.
template <typename T, typename Traits>
class UniqueResource {
public:
    UniqueResource() noexcept : value_(Traits::invalid()) {}
    explicit UniqueResource(T value) noexcept : value_(value) {}
    ~UniqueResource() { reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    // Closes the current value before taking over the other's; self-assignment is skipped so the
    // value is not closed under itself.
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const noexcept { return value_; }
    // Validity follows Traits, so a FindHandle holding null is false too.
    explicit operator bool() const noexcept { return Traits::valid(value_); }

    // For APIs that fill a handle through a pointer; releases the old one first.
    T* put() noexcept {
        reset();
        return &value_;
    }
    // Hands the value to the caller, who must then close it, and leaves this owner empty.
    T release() noexcept { return std::exchange(value_, Traits::invalid()); }
    void reset(T value = Traits::invalid()) noexcept {
        if (Traits::valid(value_)) Traits::close(value_);
        value_ = value;
    }

private:
    T value_;
};

struct KernelHandleTraits {
    static HANDLE invalid() noexcept { return nullptr; }
    // Treats both null and INVALID_HANDLE_VALUE as empty, since different kernel calls report
    // failure with one or the other.
    static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;

struct FindHandleTraits {
    // Starts empty as INVALID_HANDLE_VALUE, the value FindFirstFileA returns on failure, and
    // closes with FindClose rather than CloseHandle.
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::FindClose(h); }
};
using FindHandle = UniqueResource<HANDLE, FindHandleTraits>;

struct RegKeyTraits {
    static HKEY invalid() noexcept { return nullptr; }
    static bool valid(HKEY h) noexcept { return h != nullptr; }
    static void close(HKEY h) noexcept { ::RegCloseKey(h); }
};
using RegKey = UniqueResource<HKEY, RegKeyTraits>;

struct MsiHandleTraits {
    static MSIHANDLE invalid() noexcept { return 0; }
    static bool valid(MSIHANDLE h) noexcept { return h != 0; }
    static void close(MSIHANDLE h) noexcept { ::MsiCloseHandle(h); }
};
using MsiHandle = UniqueResource<MSIHANDLE, MsiHandleTraits>;

struct ModuleTraits {
    static HMODULE invalid() noexcept { return nullptr; }
    static bool valid(HMODULE h) noexcept { return h != nullptr; }
    // Each owned module gives back one FreeLibrary reference.
    static void close(HMODULE h) noexcept { ::FreeLibrary(h); }
};
using Module = UniqueResource<HMODULE, ModuleTraits>;

struct SidTraits {
    static PSID invalid() noexcept { return nullptr; }
    static bool valid(PSID p) noexcept { return p != nullptr; }
    // FreeSid is the release call for SIDs from AllocateAndInitializeSid.
    static void close(PSID p) noexcept { ::FreeSid(p); }
};
using AllocatedSid = UniqueResource<PSID, SidTraits>;

struct LocalMemTraits {
    static HLOCAL invalid() noexcept { return nullptr; }
    static bool valid(HLOCAL p) noexcept { return p != nullptr; }
    // For memory that system calls hand out to be freed with LocalFree.
    static void close(HLOCAL p) noexcept { ::LocalFree(p); }
};
using LocalMem = UniqueResource<HLOCAL, LocalMemTraits>;

#include <winsvc.h>

struct ScHandleTraits {
    static SC_HANDLE invalid() noexcept { return nullptr; }
    static bool valid(SC_HANDLE h) noexcept { return h != nullptr; }
    static void close(SC_HANDLE h) noexcept { ::CloseServiceHandle(h); }
};
using ScHandle = UniqueResource<SC_HANDLE, ScHandleTraits>;
