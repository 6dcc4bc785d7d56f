// Records the Sleep calls this thread makes while the recorder exists: the
// library's waits are counted, not timed. Works by pointing this program's
// import of kernel32's Sleep at a recorder (the library's code is linked
// into the test program, so its calls go through that import).
//
//   kdrtest::SleepRecorder sleeps(kdrtest::SleepRecorder::kSkip);
//   ASSERT_TRUE(sleeps.hooked());
//   ... EXPECT_EQ(sleeps.calls(), std::vector<DWORD>(3, 1000));
//
// kSleep still sleeps each call; kSkip returns at once, so that a wait of
// 50 x 1 s costs nothing (other threads always sleep for real).
#pragma once

#include <windows.h>

#include <cstring>
#include <vector>

namespace kdrtest {

class SleepRecorder {
public:
    enum Mode { kSleep, kSkip };

    explicit SleepRecorder(Mode mode = kSleep) : mode_(mode) {
        slot_ = FindImport("KERNEL32.dll", "Sleep");
        if (slot_ == nullptr) return;
        real_ = reinterpret_cast<SleepFn>(*slot_);
        thread_ = ::GetCurrentThreadId();
        active_ = this;
        Patch(reinterpret_cast<void*>(&Recorded));
    }
    ~SleepRecorder() {
        if (slot_ == nullptr) return;
        Patch(reinterpret_cast<void*>(real_));
        active_ = nullptr;
    }
    SleepRecorder(const SleepRecorder&) = delete;
    SleepRecorder& operator=(const SleepRecorder&) = delete;

    bool hooked() const { return slot_ != nullptr; }
    const std::vector<DWORD>& calls() const { return calls_; }

private:
    using SleepFn = void(WINAPI*)(DWORD);

    static void WINAPI Recorded(DWORD ms) {
        SleepRecorder* self = active_;
        if (self != nullptr && ::GetCurrentThreadId() == self->thread_) {
            self->calls_.push_back(ms);
            if (self->mode_ == kSkip) return;
        }
        real_(ms);
    }

    static void** FindImport(const char* dll, const char* function) {
        auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleA(nullptr));
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); import->Name;
             ++import) {
            if (_stricmp(reinterpret_cast<char*>(base + import->Name), dll) != 0) continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) == 0)
                    return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
        return nullptr;
    }

    void Patch(void* target) {
        DWORD old = 0;
        ::VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &old);
        *slot_ = target;
        ::VirtualProtect(slot_, sizeof(void*), old, &old);
    }

    static inline SleepRecorder* active_ = nullptr;
    static inline SleepFn real_ = nullptr;
    Mode mode_;
    void** slot_ = nullptr;
    DWORD thread_ = 0;
    std::vector<DWORD> calls_;
};

}  // namespace kdrtest
