// The settings store on real JSON files in a temporary config folder.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "FileSystem.h"
#include "SettingsJson.h"
#include "SettingsStore.h"
#include "TempTree.h"

namespace kes {
namespace {

// XDG_CONFIG_HOME and HOME pointed into a temporary folder for the time of one test.
class SettingsFileTest : public ::testing::Test {
protected:
    // Both variables are saved before they are overwritten, since TearDown can only put back what
    // Save found. The config path is only named here, not made, so each test begins with no key
    // file.
    void SetUp() override {
        Save("XDG_CONFIG_HOME", oldXdg_);
        Save("HOME", oldHome_);
        tree_.Dir("home");
        ::setenv("XDG_CONFIG_HOME", tree_.Path("config").c_str(), 1);
        ::setenv("HOME", tree_.Path("home").c_str(), 1);
    }
    // The environment belongs to the whole process, so without this step later tests would inherit
    // paths into this test's folder. tree_ is a member and still exists while this runs.
    void TearDown() override {
        Restore("XDG_CONFIG_HOME", oldXdg_);
        Restore("HOME", oldHome_);
    }

    std::string KeyFile() const { return tree_.Path("config/Kestrune/Kestrune.json"); }
    void StoreFile(const std::string& text) { tree_.File("config/Kestrune/Kestrune.json", text, 0); }
    std::string StoredFile() const { return test::ReadFileAt(KeyFile()); }

    // None of these values occurs as an expected result in kReadCases, so a field the reader left
    // alone can be told from one it filled. Each call builds a new object, which lets a test
    // compare against Start() after its own copy has changed.
    static StoredSettings Start() { return StoredSettings{"/start/from", "/start/to", 111, 222}; }

    test::TempTree tree_;

private:
    // An unset variable leaves the slot without a value, which Restore tells apart from one set to
    // empty text. The text is copied because a later setenv may invalidate the pointer from
    // getenv.
    static void Save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) ::setenv(name, slot->c_str(), 1);
        else ::unsetenv(name);
    }
    std::optional<std::string> oldXdg_, oldHome_;
};

// Rows must name these constants themselves: expectFolder compares the pointer, not the text, so a
// literal spelled the same way need not match.
constexpr const char* kFallback = "<fallback>";
constexpr const char* kUnchanged = "<unchanged>";

// One file text with the outcome expected from reading it over Start(). Since -999 marks a size
// that stays as it was, no row can use it as a real size.
struct ReadCase {
    const char* what;
    const char* file;  // nullptr: no file at all
    bool result;
    const char* fm;    // a folder, kFallback or kUnchanged
    const char* to;
    int height;        // -999: unchanged
    int width;
};

// The rows show three outcomes. A good file fills all fields, and a missing folder name reads as
// empty text. A file that parses but holds a bad value sets both folders to the fallback and keeps
// sizes read before the error: without Width, Height is already 600 while the width stays 222. A
// missing or unparsable file changes nothing. Sizes up to 4294967295 wrap to signed, so 4294967295
// - 4294967296 gives -1, while 4294967296 itself is refused.
const ReadCase kReadCases[] = {
    {"no key", nullptr, false, kUnchanged, kUnchanged, -999, -999},
    {"all four", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600, "Width": 500})", true, "/a",
     "/b", 600, 500},
    {"CopyFrom missing", R"({"CopyTo": "/b", "Height": 600, "Width": 500})", true, "", "/b", 600,
     500},
    {"CopyTo missing", R"({"CopyFrom": "/a", "Height": 600, "Width": 500})", true, "/a", "", 600,
     500},
    {"Width missing: height read, folders lost", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600})",
     false, kFallback, kFallback, 600, -999},
    {"Height missing", R"({"CopyFrom": "/a", "CopyTo": "/b", "Width": 500})", false, kFallback,
     kFallback, -999, -999},
    {"Height stored as text", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": "600", "Width": 500})",
     false, kFallback, kFallback, -999, -999},
    {"Width with a fraction", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600, "Width": 500.5})",
     false, kFallback, kFallback, 600, -999},
    {"Width beyond 32 bits", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600, "Width": 4294967296})",
     false, kFallback, kFallback, 600, -999},
    {"CopyFrom a number", R"({"CopyFrom": 5, "CopyTo": "/b", "Height": 600, "Width": 500})", false,
     kFallback, kFallback, -999, -999},
    {"CopyTo null", R"({"CopyFrom": "/a", "CopyTo": null, "Height": 600, "Width": 500})", false,
     kFallback, kFallback, -999, -999},
    {"zero and negative sizes", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 0, "Width": -40})",
     true, "/a", "/b", 0, -40},
    {"DWORD above 2^31 reads signed", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 4294967295, "Width": 2147483648})",
     true, "/a", "/b", -1, -2147483647 - 1},
    {"escapes and Japanese", "{\"CopyFrom\": \"/\\u30e6\\u30fc\\u30b6/\\\"q\\\"\", \"CopyTo\": \"/\xe3\x83\xa6/\\ud83d\\ude00\", \"Height\": 1, \"Width\": 2}",
     true, "/\xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6/\"q\"", "/\xe3\x83\xa6/\xf0\x9f\x98\x80", 1, 2},
    {"a name given twice: the last counts", R"({"CopyFrom": "/a", "CopyFrom": "/z", "CopyTo": "/b", "Height": 1, "Width": 2})",
     true, "/z", "/b", 1, 2},
    {"other members are ignored", R"({"x": [1, {"y": true}], "CopyFrom": "/a", "CopyTo": "/b", "Height": 1, "Width": 2, "z": -1.5e3})",
     true, "/a", "/b", 1, 2},
    {"truncated file", R"({"CopyFrom": "/a", "CopyTo": "/b", "Heig)", false, kUnchanged, kUnchanged,
     -999, -999},
    {"empty file", "", false, kUnchanged, kUnchanged, -999, -999},
    {"top level an array", R"([{"CopyFrom": "/a", "CopyTo": "/b", "Height": 1, "Width": 2}])", false,
     kUnchanged, kUnchanged, -999, -999},
    {"trailing garbage", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 1, "Width": 2} x)", false,
     kUnchanged, kUnchanged, -999, -999},
    {"trailing comma", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 1, "Width": 2,})", false,
     kUnchanged, kUnchanged, -999, -999},
    {"raw control character in a string", "{\"CopyFrom\": \"/a\nb\", \"CopyTo\": \"/b\", \"Height\": 1, \"Width\": 2}",
     false, kUnchanged, kUnchanged, -999, -999},
    {"leading zero", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 01, "Width": 2})", false,
     kUnchanged, kUnchanged, -999, -999},
    {"deep nesting is refused", nullptr, false, kUnchanged, kUnchanged, -999, -999},
};

TEST_F(SettingsFileTest, ReadTable) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        // Clearing the folder keeps a row from reading the file of the row before it, which
        // matters most for the rows that store none.
        std::filesystem::remove_all(tree_.Path("config"));
        if (c.file) StoreFile(c.file);
        // This file is built at run time, so its row is found by its text and has nullptr in the
        // table. The two strings must stay equal: under another name the row would run with no
        // file at all, and its expected values would be met just the same.
        if (std::string(c.what) == "deep nesting is refused")
            StoreFile("{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}");

        StoredSettings dt = Start();
        EXPECT_EQ(RegReadCopyFileDt("Kestrune", dt), c.result);
        // FallbackFolder() is asked inside the test, while HOME points into the temporary folder.
        // The marker checks come first because a marker's text is not a folder to compare with.
        auto expectFolder = [&](const char* want, const NString& got, const NString& start) {
            if (want == kFallback) {
                EXPECT_EQ(got, FallbackFolder());
            } else if (want == kUnchanged) {
                EXPECT_EQ(got, start);
            } else {
                EXPECT_EQ(got, want);
            }
        };
        expectFolder(c.fm, dt.Source, Start().Source);
        expectFolder(c.to, dt.Destination, Start().Destination);
        EXPECT_EQ(dt.Height, c.height == -999 ? Start().Height : c.height);
        EXPECT_EQ(dt.Width, c.width == -999 ? Start().Width : c.width);
    }
}

// ReadTable only compares with FallbackFolder(), whatever that returns. This test pins the folder
// itself to HOME, using a file without Width to force the fallback.
TEST_F(SettingsFileTest, FallbackIsTheHomeFolder) {
    StoreFile(R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600})");
    StoredSettings dt = Start();
    EXPECT_FALSE(RegReadCopyFileDt("Kestrune", dt));
    EXPECT_EQ(dt.Source, tree_.Path("home"));
    EXPECT_EQ(dt.Destination, tree_.Path("home"));
}

TEST_F(SettingsFileTest, WriteThenReadBack) {
    // Every byte but NUL, so names that are not UTF-8 are covered too.
    std::string odd = "/odd-";
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end. The run includes the quote, the backslash and the control characters, which JSON
    // requires to be escaped.
    for (int b = 1; b < 256; ++b) odd.push_back(static_cast<char>(b));
    // The last three bytes of the lat1 name, ED B2 80, would encode the lone surrogate U+DC80, the
    // same code that stands for a raw byte 80 when escaped. They must come back as three bytes,
    // not as one. The sizes in that row are the two ends of the 32-bit range.
    const StoredSettings cases[] = {
        {"/home/u/src", "/mnt/dst", 566, 490},
        {"/", "/tmp/\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf", -1, 0},
        {odd, "/lat1-\xe9t\xe9-\xff\xfe-\xed\xb2\x80", 2147483647, -2147483647 - 1},
        {"", "", 0, 0},
    };
    for (const StoredSettings& want : cases) {
        SCOPED_TRACE(want.Destination);
        // All cases share one key file, so a failed write has to end the test here; otherwise the
        // read below would see the previous case.
        ASSERT_TRUE(RegWriteCopyFileDt("Kestrune", want));
        StoredSettings got;
        ASSERT_TRUE(RegReadCopyFileDt("Kestrune", got));
        EXPECT_EQ(got.Source, want.Source);
        EXPECT_EQ(got.Destination, want.Destination);
        EXPECT_EQ(got.Height, want.Height);
        EXPECT_EQ(got.Width, want.Width);
        std::vector<json::Member> members;
        // Reading back alone would not notice a mistake that writer and reader share, so the
        // stored text also goes through the JSON parser.
        EXPECT_TRUE(json::ParseObject(StoredFile(), members)) << "the file is valid JSON";
    }
}

TEST_F(SettingsFileTest, BytesThatAreNotUtf8AreWrittenAsSurrogateEscapes) {
    ASSERT_TRUE(RegWriteCopyFileDt("Kestrune", {"/a\xff", "/\xc3\xa9", 1, 2}));
    const std::string text = StoredFile();
    // The raw literal keeps the backslash, so this looks for the six characters of the escape in
    // the file and not for a decoded character.
    EXPECT_NE(text.find(R"("CopyFrom": "/a\udcff")"), std::string::npos) << text;
    EXPECT_NE(text.find("\"CopyTo\": \"/\xc3\xa9\""), std::string::npos) << text;
}

// The whole text is compared, which fixes the member order, the two-space indent, the final
// newline and the sizes as numbers without quotes.
TEST_F(SettingsFileTest, WriteStoresTextAndIntegersInOrder) {
    ASSERT_TRUE(RegWriteCopyFileDt("Kestrune", {"/a", "/b", 566, 490}));
    EXPECT_EQ(StoredFile(),
              "{\n  \"CopyFrom\": \"/a\",\n  \"CopyTo\": \"/b\",\n  \"Height\": 566,\n"
              "  \"Width\": 490\n}\n");
}

// Two of the old members have types the reader would refuse, so the read succeeds only if the
// write replaced both. The note is searched for as text, so its inner spacing has to survive as
// well.
TEST_F(SettingsFileTest, WriteReplacesAMistypedSizeAndKeepsOtherMembers) {
    StoreFile(R"({"Height": "tall", "note": {"by": "hand"}, "CopyTo": 7})");
    ASSERT_TRUE(RegWriteCopyFileDt("Kestrune", {"/a", "/b", 10, 20}));
    StoredSettings got;
    EXPECT_TRUE(RegReadCopyFileDt("Kestrune", got));
    EXPECT_EQ(got.Height, 10);
    EXPECT_EQ(got.Destination, "/b");
    EXPECT_NE(StoredFile().find(R"("note": {"by": "hand"})"), std::string::npos);
}

// The old text breaks off inside a name, so there are no members to carry over. The write must
// still succeed and leave a file that reads.
TEST_F(SettingsFileTest, WriteOverAFileThatDoesNotParseGivesAGoodFile) {
    StoreFile("{\"CopyFrom\": \"/a\", \"Cop");
    ASSERT_TRUE(RegWriteCopyFileDt("Kestrune", {"/x", "/y", 3, 4}));
    StoredSettings got;
    EXPECT_TRUE(RegReadCopyFileDt("Kestrune", got));
    EXPECT_EQ(got.Source, "/x");
}

// Four levels are missing here, from deep down to Kestrune. Changing the variable again is
// harmless to TearDown, which restores the value saved before the test.
TEST_F(SettingsFileTest, WriteMakesTheMissingFolders) {
    ::setenv("XDG_CONFIG_HOME", tree_.Path("deep/er/config").c_str(), 1);
    ASSERT_TRUE(RegWriteCopyFileDt("Kestrune", {"/a", "/b", 1, 2}));
    EXPECT_TRUE(tree_.Exists("deep/er/config/Kestrune/Kestrune.json"));
}

TEST_F(SettingsFileTest, WithoutXdgConfigHomeTheFileIsUnderDotConfig) {
    ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(RegWriteCopyFileDt("Kestrune", {"/a", "/b", 1, 2}));
    EXPECT_TRUE(tree_.Exists("home/.config/Kestrune/Kestrune.json"));
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    // A relative XDG_CONFIG_HOME counts as unset, so this read must find the file just written
    // under home/.config. Had the relative path been used, there would be no file and the read
    // would fail.
    StoredSettings got;
    EXPECT_TRUE(RegReadCopyFileDt("Kestrune", got));
    EXPECT_EQ(got.Source, "/a");
}

// Permissions do not stop root, so the folder is made unwritable by putting a file or
// a folder where the store needs the other.
TEST_F(SettingsFileTest, UnwritableFolderFailsTheWriteAndLeavesNothingBehind) {
    // Counts files left with .tmp- in their names. Passing an error_code makes a folder that
    // cannot be opened count as empty instead of throwing.
    const auto leftovers = [&] {
        int n = 0;
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(tree_.Path("config"), ec)) {
            if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
        }
        return n;
    };
    {
        SCOPED_TRACE("the config folder is a file");
        tree_.File("config", "not a folder", 0);
        EXPECT_FALSE(RegWriteCopyFileDt("Kestrune", {"/a", "/b", 1, 2}));
        // The plain file has to go before the next block can make a folder of the same name.
        std::filesystem::remove(tree_.Path("config"));
    }
    {
        SCOPED_TRACE("the key file's name is taken by a folder");
        // Here the parent folder exists and only the final name is blocked, so a failure can come
        // after a temporary file was made. That is why leftovers() is checked in this block.
        tree_.Dir("config/Kestrune/Kestrune.json");
        EXPECT_FALSE(RegWriteCopyFileDt("Kestrune", {"/a", "/b", 1, 2}));
        EXPECT_EQ(leftovers(), 0);
        StoredSettings dt = Start();
        EXPECT_FALSE(RegReadCopyFileDt("Kestrune", dt));
        EXPECT_EQ(dt.Source, Start().Source);
    }
}

// Each of these names would give no file of its own or lead into another folder. Reading refuses
// them too and leaves the caller's settings untouched.
TEST_F(SettingsFileTest, KeyNamesThatAreNoFileNameAreRefused) {
    for (const char* name : {"", ".", "..", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(RegWriteCopyFileDt(name, {"/a", "/b", 1, 2}));
        StoredSettings dt = Start();
        EXPECT_FALSE(RegReadCopyFileDt(name, dt));
        EXPECT_EQ(dt.Source, Start().Source);
    }
}

// The key name gives the file name and the folder stays Kestrune, so writing Two must not disturb
// One, and no Kestrune.json appears.
TEST_F(SettingsFileTest, KeysAreSeparateFiles) {
    ASSERT_TRUE(RegWriteCopyFileDt("One", {"/1", "/1", 1, 1}));
    ASSERT_TRUE(RegWriteCopyFileDt("Two", {"/2", "/2", 2, 2}));
    StoredSettings got;
    EXPECT_TRUE(RegReadCopyFileDt("One", got));
    EXPECT_EQ(got.Source, "/1");
    EXPECT_FALSE(tree_.Exists("config/Kestrune/Kestrune.json"));
}

}  // namespace
}  // namespace kes

#endif
