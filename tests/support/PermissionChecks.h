#pragma once

// Runs code with the file permission checks in force even when the test runs as root (as CI does).
// The capabilities that bypass them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) are taken out
// of both the effective and the permitted set of a thread made for the purpose: access(2) grants root
// its permitted set, so dropping the effective bits alone is not enough, and a permitted bit once
// dropped cannot be had back, hence the separate thread. For another user the code simply runs there.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace telvar::test {

// Runs `work` on a thread where root's permission bypass is gone. False when it could not be taken
// away (the caller should fail rather than pass for the wrong reason); `work` did not run then.
inline bool WithPermissionChecks(const std::function<void()>& work)
{
    bool dropped = false;
    std::thread thread([&] {
        if (::geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
            if (::syscall(SYS_capget, &header, data) != 0)
                return;
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
                data[CAP_TO_INDEX(cap)].permitted &= ~CAP_TO_MASK(cap);
                data[CAP_TO_INDEX(cap)].inheritable &= ~CAP_TO_MASK(cap);
            }
            if (::syscall(SYS_capset, &header, data) != 0)
                return;
        }
        dropped = true;
        work();
    });
    thread.join();
    return dropped;
}

} // namespace telvar::test
