// Runs a piece of a test in a forked child, so that it may drop privileges or lower
// limits there without touching the test process (POSIX only).
#pragma once

#include <functional>
#include <string>

namespace kes::test {

// The descriptor the child writes its answer to: a child that closes descriptors keeps
// this one open.
inline constexpr int kChildAnswerFd = 4000;

// Gives what fn returned in the child, followed by "[killed by signal N]" or "[exit N]"
// when the child did not end normally.
std::string InChild(const std::function<std::string()>& fn);

}  // namespace kes::test
