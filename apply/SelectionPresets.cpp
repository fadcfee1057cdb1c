/*
 * Maps a box index to a preset and sets ticks from each entry's mark in one pass over the list,
 * keeping no state between calls.
 */
#include "SelectionPresets.h"

namespace kes {

std::optional<Preset> PresetOf(int boxIndex) {
    switch (boxIndex) {
        case 0:
            return Preset::All;
        case 1:
            return Preset::New;
        case 2:
            return Preset::Newer;
        default:
            return std::nullopt;
    }
}

bool PresetCovers(Preset preset, EntryMark mark) {
    switch (preset) {
        case Preset::All:
            return true;
        case Preset::New:
            return mark == EntryMark::New;
        case Preset::Newer:
            return mark == EntryMark::Newer;
    }
    // Reached only by a value that is none of the enumerators; it covers no entry.
    return false;
}

void ApplyPreset(TickedList& list, std::optional<Preset> preset) {
    const EntryList& entries = list.Entries();
    for (std::size_t i = 0; i < list.Count(); ++i)
        list.SetChecked(i, preset && PresetCovers(*preset, entries.Mark(i)));
}

}  // namespace kes
