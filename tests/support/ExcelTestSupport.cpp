#include "ExcelTestSupport.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace kes::test {

namespace {

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t ch : s) {
        if (ch < 0x80) {
            out.push_back(static_cast<char>(ch));
        } else {
            out += "\\u" + std::to_string(static_cast<unsigned>(ch));
        }
    }
    return out;
}

class RecordingRange final : public ISheetRange {
  public:
    RecordingRange(std::vector<std::string>& log) : log_(log) {}
    void SetFontName(const std::string& name) override { log_.push_back("Font.Name " + name); }
    void SetColumnWidth(std::int32_t width) override {
        if (width > 255) throw WorkbookError("width refused");
        log_.push_back("ColumnWidth " + std::to_string(width));
    }
    void SetValue(ValueBlock block) override { log_.push_back("Value " + BlockText(block)); }

  private:
    std::vector<std::string>& log_;
};

}  // namespace

std::string ValueText(const CellValue& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return '"' + x + '"';
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                return "i:" + std::to_string(x);
            } else {
                return "c:" + std::to_string(x.Units);
            }
        },
        v);
}

std::string BlockText(const ValueBlock& b) {
    std::string out;
    for (int r = 0; r < b.Rows(); ++r) {
        if (r) out += ';';
        for (int c = 0; c < b.Cols(); ++c) {
            if (c) out += ',';
            out += ValueText(b.At(r, c));
        }
    }
    return out;
}

std::unique_ptr<ISheetRange> RecordingWorkbook::Range(const std::u16string& first,
                                                      const std::u16string& last) {
    log.push_back("Range " + Utf8(first) + ":" + Utf8(last));
    return std::make_unique<RecordingRange>(log);
}

void AddEntry(EntryList& list, EntryMark mark, const std::string& slashed, FileStamp src,
              FileStamp dst) {
    NString rel = FromUtf8(slashed);
    std::replace(rel.begin(), rel.end(), NChar('/'), kSep);
    const std::size_t cut = rel.rfind(kSep);
    const std::size_t nameAt = cut == NString::npos ? 0 : cut + 1;
    list.Add(mark, NStringView(rel).substr(0, nameAt), NStringView(rel).substr(nameAt), src, dst);
}

ResultGrid SearchGrid(const std::shared_ptr<EntryList>& entries) {
    ResultGrid grid;
    for (int c = 0; c < 4; ++c) grid.SetCell(c, 0, kGridHeader[static_cast<std::size_t>(c)]);
    for (std::size_t i = 0; i < entries->Count(); ++i) grid.AppendListedRow(entries, i);
    return grid;
}

ColumnTypes TextColumns() {
    ColumnTypes t{};
    t[1] = t[2] = t[3] = 'L';
    return t;
}

}  // namespace kes::test
