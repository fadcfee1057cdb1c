// The selection presets: the items of the preset box and the ticks that Select sets
// with each of them, over the four operations of the check list it needs.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kes {

// What Select needs of the window.
class IPresetHost {
  public:
    virtual ~IPresetHost() = default;
    virtual std::size_t EntryCount() const = 0;
    // The entry text, mark first (UTF-8).
    virtual std::string EntryText(std::size_t i) const = 0;
    virtual void SetEntryChecked(std::size_t i, bool on) = 0;
    // The chosen item of the preset box; -1 when none is chosen.
    virtual int PresetIndex() const = 0;
};

// The items of the preset box, by index: all, new, newer.
inline constexpr std::array<const char*, 3> kPresetItems = {"全選択", "新規", "新しい"};

// True when the preset of this index ticks an entry with this text. Only the mark, the
// first character, decides; an index that names no item ticks nothing.
bool PresetCovers(int index, std::string_view entryText);

// Select: unticks every entry, then ticks those the chosen preset covers, so a preset
// replaces every earlier tick, those set by hand included.
void ApplyPreset(IPresetHost& host);

}  // namespace kes
