#pragma once
// Starting a program that outlives the caller: a session of its own, no wait for it, and
// no zombie left behind (it is started by a short-lived intermediate child).

#include <string>
#include <vector>

namespace tessolde {

// Starts argv[0] (a path; PATH is not searched) with argv, or with execFd >= 0 the
// executable open on that descriptor (argv[0] is then only the name the program sees), in
// the present environment. Returns once the program runs; EElException naming it and the
// system's reason when it cannot be started.
void StartDetached(const std::vector<std::string>& argv, int execFd = -1);

}  // namespace tessolde
