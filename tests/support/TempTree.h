// Real folder trees in a temporary folder for the tests: made fresh, removed after.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "Path.h"
#include "SystemError.h"

namespace kes {

// How a test shows a file result when an expectation on it fails.
inline void PrintTo(const FileResult& r, std::ostream* os) {
    if (r)
        *os << "success";
    else
        *os << DisplayText(r.Failure().Path) << ": " << r.Failure().Reason;
}

}  // namespace kes

namespace kes::test {

// Last-write times (UTC seconds) for the files a test compares: one older, one newer.
inline constexpr std::int64_t kOld = 1'600'000'000;
inline constexpr std::int64_t kNew = 1'700'000'000;

class TempTree {
  public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const NString& Root() const { return root_; }
    // Root joined with a relative path written with '/' (turned into the native separator).
    NString Path(const std::string& rel) const;

    // Writes a file (making its folders) and sets its last-write time (UTC seconds).
    void File(const std::string& rel, const std::string& content, std::int64_t mtime);
    void Dir(const std::string& rel);
    void SetMtime(const std::string& rel, std::int64_t mtime, std::int32_t nsec = 0);
    std::string Read(const std::string& rel) const;
    bool Exists(const std::string& rel) const;

  private:
    NString root_;
};

// Writes a file at a native path (folders must exist) with the given last-write time.
void WriteFileAt(const NString& path, const std::string& content, std::int64_t mtime);
std::string ReadFileAt(const NString& path);
void SetMtimeAt(const NString& path, std::int64_t mtime, std::int32_t nsec = 0);
// Whether the folder's listing gives the name a before b (native names): the order a
// walk meets them in.
bool ListedBefore(const NString& folder, NStringView a, NStringView b);

}  // namespace kes::test
