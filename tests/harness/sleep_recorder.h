// The waits of an action that takes its sleep as a call (the service layer's
// start and stop, the SQL Express readiness wait), recorded instead of timed.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

namespace kdrtest {

// `real` also sleeps, for services that need the time to change state.
class SleepRecorder {
public:
    explicit SleepRecorder(bool real) : real_(real) {}
    std::function<void(DWORD)> call() {
        return [this](DWORD ms) {
            calls_.push_back(ms);
            if (real_) ::Sleep(ms);
        };
    }
    const std::vector<DWORD>& calls() const { return calls_; }

private:
    bool real_;
    std::vector<DWORD> calls_;
};

}  // namespace kdrtest
