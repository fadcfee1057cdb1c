// Environment variables a test sets or clears, put back as they were when the object
// goes (POSIX only).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kes::test {

class EnvVars {
  public:
    EnvVars() = default;
    EnvVars(const char* name, const std::string& value) { Set(name, value.c_str()); }
    ~EnvVars();
    EnvVars(const EnvVars&) = delete;
    EnvVars& operator=(const EnvVars&) = delete;

    // Sets name to value, or clears it when value is null.
    void Set(const char* name, const char* value);

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kes::test
