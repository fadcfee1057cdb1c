/*
 * Builds the input of the export's tests and reads the written files back through other programs.
 * Entries and grids are made in memory, while files are read by Python or LibreOffice run as
 * children with RunProgram. The Python scripts print plain lines, which are split and turned into
 * a Sheet or into rows. Cell values travel as JSON, so a test can compare them with what Json()
 * gives for the text it expects. The readers are left out on Windows, as the child runner is POSIX
 * only.
 */
#include "ExcelTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#ifndef _WIN32
#include "ChildProgram.h"
#endif

namespace kes::test {

// Splits after the last separator, so the folder part keeps its trailing one: "a/b/c.txt" becomes
// "a/b/" and "c.txt". A path without a separator gets an empty folder part.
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
    // Value-initialised, so the columns not set below hold zero.
    ColumnTypes t{};
    t[1] = t[2] = t[3] = 'L';
    return t;
}

std::string SheetCellName(int col, int row) {
    const std::u16string n = CellName(col, row);
    // Narrowing each character loses nothing, as cell names are ASCII letters and digits.
    return std::string(n.begin(), n.end());
}

// Escapes only quotes, backslashes and control characters. UTF-8 bytes pass through unchanged,
// matching ensure_ascii=False.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // control characters below; the unsigned copy prevents that.
        const auto b = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (b < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", b);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + '"';
}

#ifndef _WIN32

namespace {

// Prints one tab-separated record per line, its kind first. json.dumps escapes tabs and line
// breaks inside a value, so they cannot split a record. The closing "end" line shows that the
// script got through the whole sheet.
const char* const kSheetReader = R"PY(
import json, re, sys, openpyxl
def text(v):
    # What a spreadsheet shows: "_xHHHH_" in a stored text is the character of that code.
    if isinstance(v, str):
        return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), v)
    return v
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
print("sheets\t%d" % len(wb.worksheets))
print("title\t%s" % ws.title)
print("dims\t%d\t%d" % (ws.max_row, ws.max_column))
for row in ws.iter_rows():
    for c in row:
        print("cell\t%s\t%s\t%s\t%s\t%s" % (c.coordinate, json.dumps(text(c.value), ensure_ascii=False),
                                            c.data_type, c.font.name, c.number_format))
for letter, dim in ws.column_dimensions.items():
    print("width\t%s\t%r\t%d" % (letter, dim.width, 1 if dim.hidden else 0))
print("end")
)PY";

// Opening with newline="" leaves line breaks inside quoted fields to the csv module. Each row is
// printed as one JSON line, even when a cell holds a line break.
const char* const kCsvRows = R"PY(
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.reader(f):
        print(json.dumps(row, ensure_ascii=False))
)PY";

// Keeps empty fields, so "a", two tabs and "b" give three. There is at least one field even for an
// empty line, which is why ReadSheet may look at f[0] unchecked.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::size_t pos = 0, tab;
    while ((tab = line.find('\t', pos)) != std::string::npos) {
        f.push_back(line.substr(pos, tab - pos));
        pos = tab + 1;
    }
    f.push_back(line.substr(pos));
    return f;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// If the script fails, the result is an empty Sheet with `read` false, so check `read` before
// trusting empty cells. The encoding variable makes Python print UTF-8 whatever the locale.
Sheet ReadSheet(const std::string& python, const NString& file) {
    Sheet s;
    const ProgramResult r =
        RunProgram({python, "-c", kSheetReader, file}, {"PYTHONIOENCODING=utf-8"});
    if (r.Status != 0) return s;
    for (const std::string& line : Lines(r.Out)) {
        const auto f = Fields(line);
        // A record counts only with the exact number of fields its script line prints; others are
        // skipped.
        if (f[0] == "sheets" && f.size() == 2) s.sheets = std::stoi(f[1]);
        if (f[0] == "title" && f.size() == 2) s.title = f[1];
        if (f[0] == "dims" && f.size() == 3) {
            s.maxRow = std::stoi(f[1]);
            s.maxCol = std::stoi(f[2]);
        }
        if (f[0] == "cell" && f.size() == 6) s.cells[f[1]] = {f[2], f[3], f[4], f[5]};
        if (f[0] == "width" && f.size() == 4) {
            s.widths[f[1]] = std::stod(f[2]);
            if (f[3] == "1") s.hidden.insert(f[1]);
        }
        if (f[0] == "end") s.read = true;
    }
    return s;
}

std::vector<std::string> LibreOfficeRows(const std::string& soffice, const std::string& python,
                                         const NString& file, const NString& work) {
    const ProgramResult conv =
        RunProgram({soffice, "-env:UserInstallation=file://" + work + "/profile", "--headless",
                    "--norestore", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1",
                    "--outdir", work + "/csv", file});
    // The converted file takes the source's name with only its last extension replaced: "a.b.xls"
    // becomes "a.b.csv". Its existence is checked besides the exit status, so a run that wrote
    // nothing counts as failed.
    const NString csv = work + "/csv/" + std::filesystem::path(file).stem().string() + ".csv";
    if (conv.Status != 0 || !std::filesystem::exists(csv)) return {};
    const ProgramResult rows =
        RunProgram({python, "-c", kCsvRows, csv}, {"PYTHONIOENCODING=utf-8"});
    if (rows.Status != 0) return {};
    return Lines(rows.Out);
}

#endif

}  // namespace kes::test
