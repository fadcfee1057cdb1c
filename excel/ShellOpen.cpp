#include "ShellOpen.h"

#include <cstdio>

namespace kes {

namespace {

class FinishedRun final : public IOpenRun {
  public:
    explicit FinishedRun(bool opened) : opened_(opened) {}
    State Poll() override { return opened_ ? State::Opened : State::Failed; }

  private:
    bool opened_;
};

bool IsDigit(NChar ch) {
    return ch >= NChar('0') && ch <= NChar('9');
}

// Whether s[at, at + count) are all digits.
bool Digits(NStringView s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!IsDigit(s[i])) return false;
    return true;
}

}  // namespace

std::unique_ptr<IOpenRun> FinishedOpenRun(bool opened) {
    return std::make_unique<FinishedRun>(opened);
}

NString ExportFileName(const LocalTime& when, int n) {
    char buf[64];
    if (n <= 1) {
        std::snprintf(buf, sizeof buf, "Kestrune-%04d%02d%02d-%02d%02d%02d.xlsx", when.Year,
                      when.Month, when.Day, when.Hour, when.Minute, when.Second);
    } else {
        std::snprintf(buf, sizeof buf, "Kestrune-%04d%02d%02d-%02d%02d%02d-%d.xlsx", when.Year,
                      when.Month, when.Day, when.Hour, when.Minute, when.Second, n);
    }
    return NString(buf, buf + std::char_traits<char>::length(buf));
}

bool IsExportFileName(NStringView name) {
    // "Kestrune-" 8 digits "-" 6 digits, then "-" and a count from 2 without leading
    // zeros, then ".xlsx": nothing a user or another program names a file by chance.
    const NStringView head = KES_N("Kestrune-");
    const NStringView tail = KES_N(".xlsx");
    if (name.size() < head.size() + 15 + tail.size()) return false;
    if (name.substr(0, head.size()) != head) return false;
    if (name.substr(name.size() - tail.size()) != tail) return false;
    std::size_t at = head.size();
    if (!Digits(name, at, 8) || name[at + 8] != NChar('-') || !Digits(name, at + 9, 6))
        return false;
    at += 15;
    const std::size_t end = name.size() - tail.size();
    if (at == end) return true;
    if (name[at] != NChar('-')) return false;
    ++at;
    if (at == end || name[at] == NChar('0')) return false;
    if (!Digits(name, at, end - at)) return false;
    // "-1" is never given: the first file of a second has no count.
    return !(end - at == 1 && name[at] == NChar('1'));
}

}  // namespace kes
