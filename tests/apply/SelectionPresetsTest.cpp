// Select with each preset over a list of new and newer entries, hand ticks included.
#include <gtest/gtest.h>

#include "RecordingHost.h"

namespace kes::test {

namespace {

// "N" adds a new entry, "O" a newer one; ticks given as '1'/'0' per entry.
void Fill(RecordingHost& h, const std::string& marks, const std::string& ticks) {
    h.List.Clear();
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const NString name = FromUtf8("f" + std::to_string(i));
        h.List.Add(marks[i] == 'N' ? EntryMark::New : EntryMark::Newer, KES_N(""), name,
                   FileStamp::FromLocal(1000),
                   marks[i] == 'N' ? FileStamp() : FileStamp::FromLocal(0));
        h.List.SetChecked(i, ticks[i] == '1');
    }
}

std::string Ticks(const RecordingHost& h) {
    std::string s;
    for (std::size_t i = 0; i < h.List.Count(); ++i) s += h.List.Checked(i) ? '1' : '0';
    return s;
}

struct PresetCase {
    const char* what;
    int index;
    const char* marks;
    const char* before;
    const char* after;
};

class PresetTable : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetTable, TicksExactlyWhatThePresetCovers) {
    const PresetCase& c = GetParam();
    RecordingHost h;
    Fill(h, c.marks, c.before);
    h.Preset = c.index;
    ApplyPreset(h);
    EXPECT_EQ(Ticks(h), c.after) << c.what;
    // A second press gives the same ticks.
    ApplyPreset(h);
    EXPECT_EQ(Ticks(h), c.after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Presets, PresetTable,
    ::testing::Values(
        PresetCase{"all ticks every entry", 0, "NONO", "0000", "1111"},
        PresetCase{"new ticks the new ones", 1, "NONO", "0000", "1010"},
        PresetCase{"newer ticks the newer ones", 2, "NONO", "0000", "0101"},
        PresetCase{"new over newer entries only ticks none", 1, "OOO", "000", "000"},
        PresetCase{"newer over new entries only ticks none", 2, "NNN", "000", "000"},
        PresetCase{"no item chosen unticks all", -1, "NONO", "1111", "0000"},
        PresetCase{"an index beyond the items unticks all", 3, "NO", "11", "00"},
        PresetCase{"hand ticks outside the preset are removed", 1, "NONO", "0101", "1010"},
        PresetCase{"hand unticks inside the preset are ticked", 0, "NONO", "1010", "1111"},
        PresetCase{"an empty list stays empty", 0, "", "", ""}));

TEST(Presets, TheItemsOfThePresetBox) {
    EXPECT_STREQ(kPresetItems[0], "全選択");
    EXPECT_STREQ(kPresetItems[1], "新規");
    EXPECT_STREQ(kPresetItems[2], "新しい");
}

TEST(Presets, OnlyTheFirstCharacterDecides) {
    EXPECT_TRUE(PresetCovers(1, "◎x"));
    EXPECT_TRUE(PresetCovers(1, "◎ ○ a"));
    EXPECT_FALSE(PresetCovers(1, "○ ◎"));
    EXPECT_TRUE(PresetCovers(2, "○ ◎"));
    EXPECT_FALSE(PresetCovers(2, ""));
    EXPECT_TRUE(PresetCovers(0, ""));
    // A character that merely shares the mark's first bytes is not the mark.
    EXPECT_FALSE(PresetCovers(1, "\xE2\x97\x8F a"));
}

}  // namespace

}  // namespace kes::test
