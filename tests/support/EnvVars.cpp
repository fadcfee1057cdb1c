#include "EnvVars.h"

#include <cstdlib>

namespace kes::test {

namespace {

void Put(const char* name, const char* value) {
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

}  // namespace

void EnvVars::Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Put(name, value);
}

// Put back in reverse order, so a variable set twice ends as it was before the first.
EnvVars::~EnvVars() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        Put(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
}

}  // namespace kes::test
