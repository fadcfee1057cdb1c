#include "SelectionPresets.h"

#include "EntryList.h"

namespace kes {

namespace {

// The mark is the first character: one UTF-8 sequence, so compare it whole.
bool StartsWithMark(std::string_view text, std::string_view markAndBlank) {
    const std::string_view mark = markAndBlank.substr(0, markAndBlank.size() - 1);
    return text.substr(0, mark.size()) == mark;
}

}  // namespace

bool PresetCovers(int index, std::string_view entryText) {
    switch (index) {
        case 0:
            return true;
        case 1:
            return StartsWithMark(entryText, kMarkNew);
        case 2:
            return StartsWithMark(entryText, kMarkNewer);
        default:
            return false;
    }
}

void ApplyPreset(IPresetHost& host) {
    const std::size_t n = host.EntryCount();
    for (std::size_t i = 0; i < n; ++i) host.SetEntryChecked(i, false);
    const int index = host.PresetIndex();
    for (std::size_t i = 0; i < n; ++i) {
        if (PresetCovers(index, host.EntryText(i))) host.SetEntryChecked(i, true);
    }
}

}  // namespace kes
