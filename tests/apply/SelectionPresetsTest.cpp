// Select with each preset over a list of new and newer entries, hand ticks included:
// each entry ticked by its mark.
#include <gtest/gtest.h>

#include "SelectionPresets.h"

namespace kes::test {

namespace {

// "N" adds a new entry, "O" a newer one; ticks given as '1'/'0' per entry. Names, when
// given, are taken in turn; otherwise each is "f" and its number.
void Fill(TickedList& list, const std::string& marks, const std::string& ticks,
          const std::vector<std::string>& names = {}) {
    list.Clear();
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const NString name = FromUtf8(names.empty() ? "f" + std::to_string(i) : names[i]);
        list.Add(marks[i] == 'N' ? EntryMark::New : EntryMark::Newer, KES_N(""), name,
                 FileStamp::FromLocal(1000),
                 marks[i] == 'N' ? FileStamp() : FileStamp::FromLocal(0));
        list.SetChecked(i, ticks[i] == '1');
    }
}

std::string Ticks(const TickedList& list) {
    std::string s;
    for (std::size_t i = 0; i < list.Count(); ++i) s += list.Checked(i) ? '1' : '0';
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
    TickedList list;
    Fill(list, c.marks, c.before);
    ApplyPreset(list, PresetOf(c.index));
    EXPECT_EQ(Ticks(list), c.after) << c.what;
    // A second press gives the same ticks.
    ApplyPreset(list, PresetOf(c.index));
    EXPECT_EQ(Ticks(list), c.after) << c.what;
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

TEST(Presets, TheBoxsItemsNameThePresets) {
    EXPECT_EQ(PresetOf(0), Preset::All);
    EXPECT_EQ(PresetOf(1), Preset::New);
    EXPECT_EQ(PresetOf(2), Preset::Newer);
    EXPECT_EQ(PresetOf(-1), std::nullopt);
    EXPECT_EQ(PresetOf(3), std::nullopt);
}

TEST(Presets, TheMarkDecidesNotTheNamesFirstCharacters) {
    EXPECT_TRUE(PresetCovers(Preset::New, EntryMark::New));
    EXPECT_FALSE(PresetCovers(Preset::New, EntryMark::Newer));
    EXPECT_TRUE(PresetCovers(Preset::Newer, EntryMark::Newer));
    EXPECT_FALSE(PresetCovers(Preset::Newer, EntryMark::New));
    EXPECT_TRUE(PresetCovers(Preset::All, EntryMark::New));
    EXPECT_TRUE(PresetCovers(Preset::All, EntryMark::Newer));
    // Names that begin with the other mark, its blank, or a look-alike of a mark.
    TickedList list;
    Fill(list, "NONO", "0000", {"○ newer-looking", "◎ new-looking", "◎", "\xE2\x97\x8F a"});
    ASSERT_EQ(list.Text(0).rfind("◎ ○ ", 0), 0u);
    ApplyPreset(list, Preset::New);
    EXPECT_EQ(Ticks(list), "1010");
    ApplyPreset(list, Preset::Newer);
    EXPECT_EQ(Ticks(list), "0101");
}

}  // namespace

}  // namespace kes::test
