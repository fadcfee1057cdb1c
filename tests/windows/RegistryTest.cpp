// The settings store in the registry: Software\Kestrune\<key name> under
// HKEY_CURRENT_USER, every row of the read table, and what a write leaves there.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "FileSystem.h"
#include "SettingsStore.h"

namespace kes {
namespace {

// Each test works on a registry key of its own, stores raw values there, and calls
// ReadStoredSettings or WriteStoredSettings with the registry backend. Reads start from the record
// of Before(), which differs in every field from what SetAll stores, so a field that was left
// alone can be told from one that was read. The expected results show the order of a read: folders
// first, then Height, then Width, stopping at the first value of a wrong type. After a write, Raw
// shows the stored type and bytes without going through the reader.
const NString kParent = L"Software\\Kestrune";

class RegistryTest : public ::testing::Test {
  protected:
    RegistryTest() {
        // The process id keeps test processes running at once apart, and the counter keeps the
        // tests within one process apart. No key is made here, because some tests need it to be
        // missing.
        name_ = "KestruneTest-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++counter_);
        path_ = kParent + L"\\" + FromUtf8(name_);
    }
    ~RegistryTest() override {
        // Removes the key with its values. When the test made no key the call just returns an
        // error, which is ignored.
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        // Leaves Software\Kestrune alone when it holds anything else (the real settings).
        RegDeleteKeyW(HKEY_CURRENT_USER, kParent.c_str());
    }

    void MakeKey() {
        HKEY k;
        // Opens the key if it is already there, so SetRaw can call this before each value without
        // losing the earlier ones.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    bool KeyExists() const {
        HKEY k;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }
    // Type, bytes and size are stored as given, without checking that they fit together; the tests
    // of malformed values depend on this.
    void SetRaw(const wchar_t* value, DWORD type, const void* data, DWORD size) {
        MakeKey();
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path_.c_str(), value, type, data, size),
                  ERROR_SUCCESS);
    }
    void SetText(const wchar_t* value, const NString& text, DWORD type = REG_SZ) {
        // The registry counts bytes and the terminating zero is part of the data: "600" takes (3 +
        // 1) * 2 = 8 bytes.
        SetRaw(value, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void SetDWord(const wchar_t* value, DWORD d) { SetRaw(value, REG_DWORD, &d, sizeof d); }
    void SetAll() {
        SetText(L"CopyFrom", L"D:\\from");
        SetText(L"CopyTo", L"E:\\to");
        SetDWord(L"Height", 600);
        SetDWord(L"Width", 800);
    }
    // The type and bytes stored under a value; type REG_NONE when it is missing.
    std::pair<DWORD, std::vector<BYTE>> Raw(const wchar_t* value) const {
        // The first call asks only for the size, the second fetches the data. RRF_NOEXPAND keeps
        // expandable text and its type as stored.
        DWORD type = REG_NONE, size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, path_.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type,
                         nullptr, &size) != ERROR_SUCCESS)
            return {REG_NONE, {}};
        std::vector<BYTE> data(size);
        RegGetValueW(HKEY_CURRENT_USER, path_.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     data.data(), &size);
        // The size asked for beforehand may be larger than what is delivered, so the buffer is cut
        // to the size the second call reports. The byte comparisons need the exact length.
        data.resize(size);
        return {type, data};
    }

    // A record whose every field shows whether the read changed it.
    static StoredSettings Before() { return {L"old-from", L"old-to", 11, 22}; }

    std::string name_;
    NString path_;
    // Shared by all fixture objects, since GoogleTest makes a new one for each test.
    static inline int counter_ = 0;
};

bool Same(const StoredSettings& a, const StoredSettings& b) {
    return a.Source == b.Source && a.Destination == b.Destination && a.Height == b.Height &&
           a.Width == b.Width;
}

TEST_F(RegistryTest, NoKeyLeavesTheRecordUntouchedAndMakesNoKey) {
    StoredSettings dt = Before();
    EXPECT_FALSE(ReadStoredSettings(name_, dt, RegistrySettingsBackend()));
    EXPECT_TRUE(Same(dt, Before()));
    EXPECT_FALSE(KeyExists());
}

TEST_F(RegistryTest, AllFourOfTheRightTypes) {
    SetAll();
    StoredSettings dt = Before();
    EXPECT_TRUE(ReadStoredSettings(name_, dt, RegistrySettingsBackend()));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_TRUE(Same(dt, (StoredSettings{L"D:\\from", L"E:\\to", 600, 800})));
}

TEST_F(RegistryTest, AMissingFolderIsEmptyText) {
    for (const wchar_t* missing : {L"CopyFrom", L"CopyTo"}) {
        // Puts back the value that the previous round deleted.
        SetAll();
        ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, path_.c_str(), missing), ERROR_SUCCESS);
        StoredSettings dt = Before();
        EXPECT_TRUE(ReadStoredSettings(name_, dt, RegistrySettingsBackend()));
        const bool from = std::wstring(missing) == L"CopyFrom";
        // The missing folder must replace "old-from" with empty text, not leave it; the read still
        // succeeds and goes on to the sizes.
        EXPECT_EQ(dt.Source, from ? L"" : L"D:\\from");
        EXPECT_EQ(dt.Destination, from ? L"E:\\to" : L"");
        EXPECT_EQ(dt.Height, 600);
        EXPECT_EQ(dt.Width, 800);
    }
}

TEST_F(RegistryTest, ASizeMissingOrNotADWordGivesTheWindowsDriveForBothFolders) {
    // Serves two cases: stored with size 2 it is a DWORD that is too short, with size 4 it has the
    // right length but the big-endian type.
    const DWORD two = 2;
    const std::uint64_t qword = 600;
    // 0x0258 is 600 in little-endian order, the same four bytes a valid Height has, so only the
    // type can make the read fail.
    const BYTE binary[4] = {0x58, 0x02, 0, 0};
    struct Case {
        const char* what;
        const wchar_t* value;
        DWORD type;  // REG_NONE: the value is deleted
        const void* data;
        DWORD size;
    } cases[] = {
        {"Height missing", L"Height", REG_NONE, nullptr, 0},
        {"Width missing", L"Width", REG_NONE, nullptr, 0},
        {"Height as text", L"Height", REG_SZ, L"600", 8},
        {"Width as expandable text", L"Width", REG_EXPAND_SZ, L"800", 8},
        {"Height as binary", L"Height", REG_BINARY, binary, 4},
        {"Width as QWORD", L"Width", REG_QWORD, &qword, 8},
        {"Height as a DWORD of two bytes", L"Height", REG_DWORD, &two, 2},
        {"Width as big-endian DWORD", L"Width", REG_DWORD_BIG_ENDIAN, &two, 4},
    };
    const NString drive = FallbackFolder();
    for (const Case& c : cases) {
        // Every round starts from four valid values, so the one changed below is the only cause of
        // the failure.
        SetAll();
        if (c.type == REG_NONE)
            ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, path_.c_str(), c.value), ERROR_SUCCESS);
        else
            SetRaw(c.value, c.type, c.data, c.size);
        StoredSettings dt = Before();
        EXPECT_FALSE(ReadStoredSettings(name_, dt, RegistrySettingsBackend())) << c.what;
        EXPECT_EQ(dt.Source, drive) << c.what;
        EXPECT_EQ(dt.Destination, drive) << c.what;
        // A height read before the failing value stays in the record.
        if (std::wstring(c.value) == L"Width") {
            EXPECT_EQ(dt.Height, 600) << c.what;
        }
        // Width keeps 22 in the Height cases too, although a valid 800 is stored: the read stops
        // at the first bad size.
        EXPECT_EQ(dt.Width, 22) << c.what;
    }
}

TEST_F(RegistryTest, AFolderOfAnotherTypeGivesTheWindowsDriveAndKeepsTheSizes) {
    const DWORD number = 5;
    // "C:" with its zero in UTF-16, so the bytes would be valid text and only the type is wrong.
    const BYTE binary[] = {'C', 0, ':', 0, 0, 0};
    // The literal adds a zero of its own after the written one, giving the double zero that ends a
    // multi-string.
    const wchar_t multi[] = L"C:\\a\0C:\\b\0";
    struct Case {
        const char* what;
        const wchar_t* value;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {"CopyFrom as DWORD", L"CopyFrom", REG_DWORD, &number, 4},
        {"CopyTo as binary", L"CopyTo", REG_BINARY, binary, sizeof binary},
        {"CopyTo as multi-string", L"CopyTo", REG_MULTI_SZ, multi, sizeof multi},
    };
    const NString drive = FallbackFolder();
    for (const Case& c : cases) {
        SetAll();
        SetRaw(c.value, c.type, c.data, c.size);
        StoredSettings dt = Before();
        EXPECT_FALSE(ReadStoredSettings(name_, dt, RegistrySettingsBackend())) << c.what;
        EXPECT_EQ(dt.Source, drive) << c.what;
        // Both folders fall back even if only one is bad: with a bad CopyTo, the valid D:\from is
        // not kept.
        EXPECT_EQ(dt.Destination, drive) << c.what;
        // The stored 600 and 800 are not taken over, since a bad folder ends the read before the
        // sizes.
        EXPECT_EQ(dt.Height, 11) << c.what;
        EXPECT_EQ(dt.Width, 22) << c.what;
    }
}

TEST_F(RegistryTest, ExpandableTextIsReadLiterally) {
    SetAll();
    SetText(L"CopyFrom", L"%SystemRoot%\\Temp", REG_EXPAND_SZ);
    StoredSettings dt = Before();
    EXPECT_TRUE(ReadStoredSettings(name_, dt, RegistrySettingsBackend()));
    // The percent signs survive, so a folder stored this way reaches the program unexpanded.
    EXPECT_EQ(dt.Source, L"%SystemRoot%\\Temp");
}

TEST_F(RegistryTest, TextEndsAtItsZeroOrWithItsData) {
    // Eight bytes with no terminating zero: the reader must take the end of the text from the data
    // size.
    const wchar_t noZero[] = {L'C', L':', L'\\', L'x'};
    const wchar_t twoZeros[] = L"C:\\y\0\0";
    const wchar_t inner[] = L"C:\\z\0junk";
    // The size is in bytes. "C:\odd" has 6 characters, 12 bytes, so a size of 13 adds half of a
    // UTF-16 unit, which the read drops.
    struct Case {
        const void* data;
        DWORD size;
        const wchar_t* text;
    } cases[] = {
        {noZero, sizeof noZero, L"C:\\x"},
        {twoZeros, sizeof twoZeros, L"C:\\y"},
        {inner, sizeof inner, L"C:\\z"},
        {L"", 0, L""},
        {L"", 2, L""},
        {L"C:\\odd", 13, L"C:\\odd"},  // a stray byte after the text
    };
    for (const Case& c : cases) {
        SetAll();
        SetRaw(L"CopyTo", REG_SZ, c.data, c.size);
        StoredSettings dt = Before();
        EXPECT_TRUE(ReadStoredSettings(name_, dt, RegistrySettingsBackend())) << ToUtf8(c.text);
        EXPECT_EQ(dt.Destination, c.text);
    }
}

TEST_F(RegistryTest, ADWordIsASigned32BitNumber) {
    SetAll();
    // All 32 bits set reads as -1, and only the top bit set as INT32_MIN. Both are accepted: the
    // read does no range check on sizes.
    SetDWord(L"Height", 0xFFFFFFFFu);
    SetDWord(L"Width", 0x80000000u);
    StoredSettings dt = Before();
    EXPECT_TRUE(ReadStoredSettings(name_, dt, RegistrySettingsBackend()));
    EXPECT_EQ(dt.Height, -1);
    EXPECT_EQ(dt.Width, INT32_MIN);
}

TEST_F(RegistryTest, WriteMakesTheKeyWithTextAndNumbersOfTheRightTypes) {
    const StoredSettings dt{L"C:", L"D:\\データ\\to", -5, 0};
    // No key exists yet, so the write has to create it. A default FileResult stands for success.
    ASSERT_EQ(WriteStoredSettings(name_, dt, RegistrySettingsBackend()), FileResult{});
    ASSERT_TRUE(KeyExists());

    auto [fromType, from] = Raw(L"CopyFrom");
    EXPECT_EQ(fromType, static_cast<DWORD>(REG_SZ));
    // "C:" and its terminating zero, in UTF-16.
    EXPECT_EQ(from, (std::vector<BYTE>{'C', 0, ':', 0, 0, 0}));
    auto [toType, to] = Raw(L"CopyTo");
    EXPECT_EQ(toType, static_cast<DWORD>(REG_SZ));
    // Must hold before the memcmp below, which reads to.size() bytes from both sides.
    ASSERT_EQ(to.size(), (dt.Destination.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::memcmp(to.data(), dt.Destination.c_str(), to.size()), 0);
    auto [heightType, height] = Raw(L"Height");
    EXPECT_EQ(heightType, static_cast<DWORD>(REG_DWORD));
    // -5 is 0xFFFFFFFB in two's complement, stored with the lowest byte first.
    EXPECT_EQ(height, (std::vector<BYTE>{0xFB, 0xFF, 0xFF, 0xFF}));
    auto [widthType, width] = Raw(L"Width");
    EXPECT_EQ(widthType, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(width, (std::vector<BYTE>{0, 0, 0, 0}));

    StoredSettings back = Before();
    EXPECT_TRUE(ReadStoredSettings(name_, back, RegistrySettingsBackend()));
    EXPECT_TRUE(Same(back, dt));
}

TEST_F(RegistryTest, WriteReplacesValuesOfAnotherTypeAndKeepsOthers) {
    SetAll();
    // Height becomes text and CopyFrom expandable text, so the write must change the types as well
    // as the data.
    SetText(L"Height", L"600");
    SetText(L"CopyFrom", L"%TEMP%", REG_EXPAND_SZ);
    SetDWord(L"Other", 7);
    ASSERT_EQ(WriteStoredSettings(name_, StoredSettings{L"F:\\a", L"G:\\b", 480, 640},
                                  RegistrySettingsBackend()),
              FileResult{});
    EXPECT_EQ(Raw(L"Height").first, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(Raw(L"CopyFrom").first, static_cast<DWORD>(REG_SZ));
    // A value the settings do not know survives, so a write must not delete and remake the key.
    EXPECT_EQ(Raw(L"Other").first, static_cast<DWORD>(REG_DWORD));
    StoredSettings back = Before();
    EXPECT_TRUE(ReadStoredSettings(name_, back, RegistrySettingsBackend()));
    EXPECT_TRUE(Same(back, (StoredSettings{L"F:\\a", L"G:\\b", 480, 640})));
}

TEST_F(RegistryTest, EmptyKeyNameIsRefused) {
    StoredSettings dt = Before();
    EXPECT_FALSE(ReadStoredSettings("", dt, RegistrySettingsBackend()));
    EXPECT_TRUE(Same(dt, Before()));
    const FileResult refused = WriteStoredSettings("", dt, RegistrySettingsBackend());
    // A FileResult is true on success; Failure() is asked for only once this has shown there is
    // one.
    ASSERT_FALSE(refused);
    // The path ends in a backslash because the empty name is appended to the parent. The refusal
    // keeps the values from landing in the parent key itself.
    EXPECT_EQ(refused.Failure().Path, L"Software\\Kestrune\\");
    EXPECT_FALSE(refused.Failure().Reason.empty());
}

}  // namespace
}  // namespace kes
