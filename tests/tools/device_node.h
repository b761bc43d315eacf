// A character device to give the file tools as OUTPUT. A tool that wrongly
// replaced it would, run as root, turn the machine's /dev/null into a
// file; so root gets a node of its own in the test's directory.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace vorlix::test {

// The device's path, or "" where root may not make one.
inline std::string DeviceNodeIn(const std::string& dir) {
    if (geteuid() != 0) return "/dev/null";
    const std::string node = dir + "/null";
    return mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? node : std::string();
}

}  // namespace vorlix::test
