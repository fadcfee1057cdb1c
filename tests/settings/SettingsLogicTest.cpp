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

// An in-memory backend with switches for each failure the tests need. Every call is appended to
// `log` before its outcome is decided, so a test can check the order of calls, failed ones
// included. Tests fill `values` directly and look there afterwards for what was stored.
class FakeBackend final : public ISettingsBackend {
  public:
    std::map<std::string, SettingValue> values;
    bool keyExists = true;
    bool canCreate = true;
    std::string failWriteOf;  // the value whose write fails
    bool failFlush = false;
    std::vector<std::string> log;

    // There are three outcomes: a null key with no failure when the key is absent and was only
    // opened, a null key with a failure when it had to be created and could not be, and otherwise
    // a working key. Creating doesn't set `keyExists`, so a later plain open would still find
    // nothing.
    OpenedKey OpenKey(std::string_view keyName, bool create) override {
        log.push_back(std::string(create ? "create " : "open ") + std::string(keyName));
        if (!keyExists && !create) return {};
        if (!keyExists && !canCreate) return {nullptr, Failure("key", "cannot be made")};
        return {std::make_unique<Key>(*this), {}};
    }
    // Public and static so that a test can build the exact failure it expects. The range
    // constructor converts one char at a time, which suits plain ASCII names whatever character
    // type NString has.
    static FileFailure Failure(const char* what, const char* why) {
        return {NString(what, what + std::strlen(what)), why};
    }

  private:
    // Keeps no values of its own: reads and writes go straight to the backend it refers to, so the
    // backend must outlive the key.
    class Key final : public ISettingsKey {
      public:
        explicit Key(FakeBackend& b) : b_(b) {}
        SettingValue Read(std::string_view name) const override {
            b_.log.push_back("read " + std::string(name));
            // Looks up with find, as operator[] would add an empty entry for a missing name. A
            // missing value comes back as a default SettingValue, not as a failure.
            auto it = b_.values.find(std::string(name));
            return it == b_.values.end() ? SettingValue{} : it->second;
        }
        FileResult WriteString(std::string_view name, NStringView text) override {
            return Write(name, SettingValue{SettingType::String, NString(text), 0});
        }
        FileResult WriteDWord(std::string_view name, std::int32_t value) override {
            return Write(name, SettingValue{SettingType::DWord, {}, value});
        }
        FileResult Flush() override {
            b_.log.push_back("flush");
            if (b_.failFlush) return Failure("key", "flush failed");
            return {};
        }

      private:
        // Both typed writes end here. The attempt is logged first, so a refused write shows in the
        // log while `values` keeps its earlier content.
        FileResult Write(std::string_view name, SettingValue v) {
            b_.log.push_back("write " + std::string(name));
            if (name == b_.failWriteOf) return Failure(b_.failWriteOf.c_str(), "write failed");
            b_.values[std::string(name)] = std::move(v);
            return {};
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

// Height is stored as text where a number is expected, so reading ends there and Width is never
// asked for. Both folders fall back although they were read without error, while the sizes keep
// the caller's 7 and 8.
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

// The bad type is in CopyTo, yet Source falls back too, and the valid Height of 1 is not taken
// over.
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

// An absent key leaves the caller's settings untouched: Source stays "x" instead of becoming the
// fallback folder, unlike after a value that cannot be used.
TEST(SettingsLogic, MissingKeyIsNotCreatedByReading) {
    FakeBackend b;
    b.keyExists = false;
    StoredSettings dt{KES_N("x"), KES_N("y"), 7, 8};
    EXPECT_FALSE(ReadStoredSettings("K", dt, b));
    EXPECT_EQ(b.log, std::vector<std::string>{"open K"});
    EXPECT_EQ(dt.Source, KES_N("x"));
}

TEST(SettingsLogic, WritesTheFourValuesInOrderThenFlushes) {
    FakeBackend b;
    // Height starts as text, to show that writing replaces the type along with the value.
    b.values = {{"Height", Str("tall")}};
    EXPECT_EQ(WriteStoredSettings("K", StoredSettings{KES_N("a"), KES_N("b"), 3, 4}, b),
              FileResult{});
    EXPECT_EQ(b.log, (std::vector<std::string>{"create K", "write CopyFrom", "write CopyTo",
                                               "write Height", "write Width", "flush"}));
    EXPECT_EQ(b.values["Height"].Type, SettingType::DWord);
    EXPECT_EQ(b.values["Height"].Number, 3);
}

// The log ends at the refused write: neither the sizes nor the flush follow, and the failure
// returned is the backend's own.
TEST(SettingsLogic, AFailingWriteStopsTheLaterOnesAndIsReported) {
    FakeBackend b;
    b.failWriteOf = "CopyTo";
    EXPECT_EQ(WriteStoredSettings("K", StoredSettings{KES_N("a"), KES_N("b"), 3, 4}, b),
              FileResult(FakeBackend::Failure("CopyTo", "write failed")));
    EXPECT_EQ(b.log, (std::vector<std::string>{"create K", "write CopyFrom", "write CopyTo"}));
    EXPECT_EQ(b.values.count("Height"), 0u);
}

TEST(SettingsLogic, AKeyThatCannotBeMadeOrFlushedIsReported) {
    FakeBackend noKey;
    noKey.keyExists = false;
    noKey.canCreate = false;
    EXPECT_EQ(WriteStoredSettings("K", StoredSettings{}, noKey),
              FileResult(FakeBackend::Failure("key", "cannot be made")));
    // Here the writes themselves succeed, so the failure can only come from the flush.
    FakeBackend noFlush;
    noFlush.failFlush = true;
    EXPECT_EQ(WriteStoredSettings("K", StoredSettings{}, noFlush),
              FileResult(FakeBackend::Failure("key", "flush failed")));
}

}  // namespace
}  // namespace kes
