// kestrune-cli list: the walk without a window, the result grid on standard output.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "FolderWalk.h"
#include "SearchCounts.h"

namespace kes::cli {

namespace {

class CliWalkHost final : public IWalkHost {
  public:
    void ShowCounters(const SearchCounts&) override {}
    void ProcessMessages() override {}
    void ShowMessage(const std::string& text) override { WriteLine(stderr, text); }
};

}  // namespace

std::string EscapeName(NStringView name) {
    const std::string text = [&] {
#ifdef _WIN32
        return DisplayText(name);
#else
        return std::string(name);
#endif
    }();
    std::string out;
    out.reserve(text.size());
    static const char* hex = "0123456789abcdef";
    auto escByte = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += kSep == '\\' ? "\\" : "\\\\";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            escByte(c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Keep a valid UTF-8 sequence whole; escape a byte that starts none.
            const std::size_t n = Utf8SequenceLength(text, i);
            if (n == 0) {
                escByte(c);
                ++i;
            } else {
                out.append(text, i, n);
                i += n;
            }
        }
    }
    return out;
}

// --in-flight N (1 to 4096): file system requests the walk keeps in flight, 1 for one at
// a time; taken out before the folder arguments are read. Gives 0 for a wrong N.
int TakeInFlight(Args& args) {
    int n = kDefaultInFlight;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != KES_N("--in-flight")) continue;
        n = 0;
        if (i + 1 < args.size()) {
            const NString& v = args[i + 1];
            for (const auto ch : v)
                n = ch >= KES_N('0') && ch <= KES_N('9') && n <= 4096
                        ? n * 10 + static_cast<int>(ch - KES_N('0'))
                        : 1 << 20;
            if (v.empty() || n > 4096) n = 0;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    return n;
}

int CmdList(const Args& given) {
    Args args = given;
    const int inFlight = TakeInFlight(args);
    if (inFlight < 1) {
        WriteLine(stderr, "kestrune-cli list: --in-flight needs a number from 1 to 4096");
        return 2;
    }
    FolderArgs a;
    if (const int code = ParseFolderArgs(args, false, a); code >= 0) return code;

    CliWalkHost host;
    ResultGrid grid;
    for (int c = 0; c < ResultGrid::kCols; ++c) grid.SetCell(c, 0, kGridHeader[c]);
    TickedList list;
    SearchCounts cnt;
    const bool prgEnd = false;
    bool over = false;
    FolderWalk walk(host, grid, prgEnd, over);
    if (a.NoLimit) walk.SetListLimit(0);  // for comparing whole walks
    walk.SetInFlight(inFlight);
    walk.BuildList(a.From, a.From, a.To, list, cnt);

    std::string out;
    out.reserve(1 << 20);
    auto flush = [&] {
        WriteText(stdout, out);
        out.clear();
    };
    for (int c = 0; c < ResultGrid::kCols; ++c) {
        if (c) out += '\t';
        out += grid.Cells(c, 0);
    }
    out += '\n';
    // Data rows straight from the entries: the same cells as the grid's, with names escaped.
    const EntryList& entries = list.Entries();
    char stamp[19];
    for (std::size_t i = 0; i < entries.Count(); ++i) {
        out += FormatRowNumber(static_cast<int>(i + 1));
        out += '\t';
        out += entries.Mark(i) == EntryMark::New ? kMarkNew : kMarkNewer;
        out += EscapeName(entries.RelPath(i));
        out += '\t';
        out.append(stamp, static_cast<size_t>(entries.SrcStamp(i).Format(stamp)));
        out += '\t';
        out.append(stamp, static_cast<size_t>(entries.DstStamp(i).Format(stamp)));
        out += '\n';
        if (out.size() > (1 << 20) - 4096) flush();
    }
    char tail[160];
    std::snprintf(tail, sizeof tail, "new=%d newer=%d older=%d equal=%d folders=%d\n", cnt.NewFiles,
                  cnt.Newer, cnt.Older, cnt.Equal, cnt.Folders);
    out += tail;
    flush();
    if (std::fflush(stdout) != 0) return 1;
    // Folders that could not be opened were named on standard error; the list lacks them.
    return walk.Unopened().Empty() ? 0 : 1;
}

}  // namespace kes::cli
