// The read and write sequence of the store over a recording backend: what the
// registry backend and the window's JSON file backend both rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "SettingsStore.h"

namespace kes {
namespace {

// Keeps the values in a map and logs every call on the backend and its keys in one list, so a test
// can check the exact sequence. The values belong to the backend and can be inspected after the
// key is gone.
class FakeBackend final : public ISettingsBackend {
  public:
    std::map<std::string, SettingValue> values;
    bool keyExists = true;
    bool canCreate = true;
    std::string failWriteOf;  // the value whose write fails
    bool failFlush = false;
    std::vector<std::string> log;

    // The call is logged before the outcome is decided, so a refused open shows up too. A null
    // result stands for a key that is absent and was not, or could not be, created.
    std::unique_ptr<ISettingsKey> OpenKey(std::string_view keyName, bool create) override {
        log.push_back(std::string(create ? "create " : "open ") + std::string(keyName));
        if (!keyExists && !(create && canCreate)) return nullptr;
        return std::make_unique<Key>(*this);
    }

  private:
    // Holds only a reference, so the backend must outlive every key it hands out.
    class Key final : public ISettingsKey {
      public:
        explicit Key(FakeBackend& b) : b_(b) {}
        SettingValue Read(std::string_view name) const override {
            b_.log.push_back("read " + std::string(name));
            auto it = b_.values.find(std::string(name));
            // A missing name yields a default SettingValue. Using find keeps a read from adding an
            // entry, which operator[] would do.
            return it == b_.values.end() ? SettingValue{} : it->second;
        }
        bool WriteString(std::string_view name, NStringView text) override {
            return Write(name, SettingValue{SettingType::String, NString(text), 0});
        }
        bool WriteDWord(std::string_view name, std::int32_t value) override {
            return Write(name, SettingValue{SettingType::DWord, {}, value});
        }
        bool Flush() override {
            b_.log.push_back("flush");
            return !b_.failFlush;
        }

      private:
        // Logged before the failure check, so a failing write is the last entry in the log while
        // its value is not stored.
        bool Write(std::string_view name, SettingValue v) {
            b_.log.push_back("write " + std::string(name));
            if (name == b_.failWriteOf) return false;
            b_.values[std::string(name)] = std::move(v);
            return true;
        }
        FakeBackend& b_;
    };
};

SettingValue Str(const char* s) {
    return {SettingType::String, NString(s, s + std::strlen(s)), 0};
}
SettingValue Dw(std::int32_t v) {
    return {SettingType::DWord, {}, v};
}

// Height is text here, so reading ends there and Width is never asked for. The folders had already
// been read as a and b, yet the caller gets the fallback for both, and the sizes keep 7 and 8.
TEST(SettingsLogic, ReadsInOrderAndStopsAtTheFirstError) {
    FakeBackend b;
    b.values = {
        {"CopyFrom", Str("a")}, {"CopyTo", Str("b")}, {"Height", Str("1")}, {"Width", Dw(2)}};
    StoredSettings dt{KES_N("x"), KES_N("y"), 7, 8};
    EXPECT_FALSE(ReadStoredSettings("K", dt, b));
    EXPECT_EQ(b.log,
              (std::vector<std::string>{"open K", "read CopyFrom", "read CopyTo", "read Height"}));
    EXPECT_EQ(dt.Source, FallbackFolder());
    EXPECT_EQ(dt.Destination, FallbackFolder());
    EXPECT_EQ(dt.Height, 7);
    EXPECT_EQ(dt.Width, 8);
}

// A folder value of a foreign type is an error, unlike a missing one. The error comes at CopyTo,
// so Height stays at its default 0 although 1 is stored.
TEST(SettingsLogic, OtherTypeOfFolderValueIsAnError) {
    FakeBackend b;
    b.values = {{"CopyFrom", Str("a")},
                {"CopyTo", SettingValue{SettingType::Other, {}, 0}},
                {"Height", Dw(1)},
                {"Width", Dw(2)}};
    StoredSettings dt;
    EXPECT_FALSE(ReadStoredSettings("K", dt, b));
    EXPECT_EQ(dt.Source, FallbackFolder());
    EXPECT_EQ(dt.Height, 0);
}

// The log must say open, not create, and hold no reads. With no key the caller's folders stay as
// they were and do not become the fallback.
TEST(SettingsLogic, MissingKeyIsNotCreatedByReading) {
    FakeBackend b;
    b.keyExists = false;
    StoredSettings dt{KES_N("x"), KES_N("y"), 7, 8};
    EXPECT_FALSE(ReadStoredSettings("K", dt, b));
    EXPECT_EQ(b.log, std::vector<std::string>{"open K"});
    EXPECT_EQ(dt.Source, KES_N("x"));
}

// Height starts as text and must end as the number 3. The log holds no read, so the old type is
// replaced without being looked at.
TEST(SettingsLogic, WritesTheFourValuesInOrderThenFlushes) {
    FakeBackend b;
    b.values = {{"Height", Str("tall")}};
    EXPECT_TRUE(WriteStoredSettings("K", StoredSettings{KES_N("a"), KES_N("b"), 3, 4}, b));
    EXPECT_EQ(b.log, (std::vector<std::string>{"create K", "write CopyFrom", "write CopyTo",
                                               "write Height", "write Width", "flush"}));
    EXPECT_EQ(b.values["Height"].Type, SettingType::DWord);
    EXPECT_EQ(b.values["Height"].Number, 3);
}

// Writing stops at CopyTo with neither sizes nor flush attempted. CopyFrom was already stored by
// then, as nothing is rolled back.
TEST(SettingsLogic, AFailingWriteStopsTheLaterOnesAndIsReported) {
    FakeBackend b;
    b.failWriteOf = "CopyTo";
    EXPECT_FALSE(WriteStoredSettings("K", StoredSettings{KES_N("a"), KES_N("b"), 3, 4}, b));
    EXPECT_EQ(b.log, (std::vector<std::string>{"create K", "write CopyFrom", "write CopyTo"}));
    // count is used because operator[] would itself create the entry.
    EXPECT_EQ(b.values.count("Height"), 0u);
}

// Two separate failures: in the first no key is handed out, in the second all four writes succeed
// and only the flush fails. Both must reach the caller as false.
TEST(SettingsLogic, AKeyThatCannotBeMadeOrFlushedIsReported) {
    FakeBackend noKey;
    noKey.keyExists = false;
    noKey.canCreate = false;
    EXPECT_FALSE(WriteStoredSettings("K", StoredSettings{}, noKey));
    FakeBackend noFlush;
    noFlush.failFlush = true;
    EXPECT_FALSE(WriteStoredSettings("K", StoredSettings{}, noFlush));
}

}  // namespace
}  // namespace kes
