#pragma once
// Root passes every permission check, so a folder without write permission refuses nothing to a
// test run as root. In a child process (it cannot be undone), this gives that power up, for the
// process and for any program it then starts: permissions then hold for it as for its owner.

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace permissions {

// True when permissions now hold for this process (always, for a user that is not root).
inline bool giveUpOverride() {
    if (::geteuid() != 0) return true;
    const int powers[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    // A program started as root gets back what its bounding set still holds.
    for (const int p : powers)
        if (::prctl(PR_CAPBSET_DROP, p, 0, 0, 0) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int p : powers) {
        const unsigned bit = 1u << (p % 32);
        data[p / 32].effective &= ~bit;
        data[p / 32].permitted &= ~bit;
        data[p / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace permissions
