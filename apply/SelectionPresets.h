// The selection presets: the items of the preset box and the ticks that Select sets
// with each of them, by each entry's mark.
#pragma once

#include <array>
#include <optional>

#include "EntryList.h"

namespace kes {

enum class Preset { All, New, Newer };

// The items of the preset box, by index: all, new, newer.
inline constexpr std::array<const char*, 3> kPresetItems = {"全選択", "新規", "新しい"};

// The preset of an item of the preset box; nothing for an index that names no item (-1
// while the box shows a text of the user's own).
std::optional<Preset> PresetOf(int boxIndex);

// True when the preset ticks an entry of this mark.
bool PresetCovers(Preset preset, EntryMark mark);

// Select: unticks every entry, then ticks those the preset covers, so a preset replaces
// every earlier tick, those set by hand included. Without a preset nothing stays ticked.
void ApplyPreset(TickedList& list, std::optional<Preset> preset);

}  // namespace kes
