// kestrune-cli list: the walk without a window, the result grid on standard output.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BuildList.h"
#include "Commands.h"

namespace kes::cli {

namespace {

class CliWalkHost final : public IWalkHost {
public:
    void ShowCounters(const TCompCnt&) override {}
    void ProcessMessages() override {}
    void ShowMessage(const std::string& text) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
    }
};

void Put(std::string& out, const std::string& s) { out += s; }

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
            out += "\\\\";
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

int CmdList(int argc, char** argv) {
    // --no-limit walks the whole tree past the listing limit, for comparing whole walks.
    bool noLimit = false;
    std::vector<const char*> folders;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-limit") == 0)
            noLimit = true;
        else
            folders.push_back(argv[i]);
    }
    if (folders.size() != 2) {
        std::fputs("usage: kestrune-cli list FROM TO [--no-limit]\n", stderr);
        return 2;
    }
    const NString from = FromUtf8(folders[0]);
    const NString to = FromUtf8(folders[1]);

    CliWalkHost host;
    TResultGrid grid;
    for (int c = 0; c < TResultGrid::kCols; ++c) grid.SetCell(c, 0, kGridHeader[c]);
    TCheckList list;
    TCompCnt cnt;
    const bool prgEnd = false;
    bool over = false;
    TFolderWalk walk(host, grid, prgEnd, over);
    if (noLimit) walk.SetListLimit(0);
    walk.BuildList(from, from, to, list, cnt);

    std::string out;
    out.reserve(1 << 20);
    auto flush = [&] {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    };
    for (int c = 0; c < TResultGrid::kCols; ++c) {
        if (c) out += '\t';
        Put(out, grid.Cells(c, 0));
    }
    out += '\n';
    // Data rows straight from the entries: the same cells as the grid's, with names escaped.
    const TEntryList& entries = list.Entries();
    char stamp[19];
    for (std::size_t i = 0; i < entries.Count(); ++i) {
        out += FormatRowNumber(static_cast<int>(i + 1));
        out += '\t';
        out += entries.Mark(i) == TMark::New ? kMarkNew : kMarkNewer;
        out += EscapeName(entries.RelPath(i));
        out += '\t';
        out.append(stamp, static_cast<size_t>(entries.SrcStamp(i).Format(stamp)));
        out += '\t';
        out.append(stamp, static_cast<size_t>(entries.DstStamp(i).Format(stamp)));
        out += '\n';
        if (out.size() > (1 << 20) - 4096) flush();
    }
    char tail[160];
    std::snprintf(tail, sizeof tail, "new=%d newer=%d older=%d equal=%d folders=%d\n", cnt.NewFl,
                  cnt.Large, cnt.Small, cnt.Equal, cnt.Folder);
    out += tail;
    flush();
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace kes::cli
