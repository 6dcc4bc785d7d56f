// TCP ports chosen when a test runs, for tests that hand ports to msiexec:
// nothing on the machine may be assumed to leave a fixed port free.
#pragma once

#include <string>
#include <vector>

namespace kdrtest {

// `count` different TCP ports that the system hands out for 127.0.0.1 and
// that no TCP row uses once they are given back, as text; none when there
// are not that many.
std::vector<std::string> FreeTcpPorts(size_t count);

// A TCP port of [first, last] that no TCP row uses and that can be bound on
// 127.0.0.1, other than those in `avoid`, as text; "" when there is none.
std::string FreeTcpPortIn(unsigned first, unsigned last, const std::vector<std::string>& avoid = {});

}  // namespace kdrtest
