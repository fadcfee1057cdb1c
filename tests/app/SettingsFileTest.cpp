// The settings files of the window's JSON store on real files in a temporary config
// folder: reading, writing, names that are not UTF-8, kills and refused writes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <optional>
#include <string>

#include "EnvVars.h"
#include "FileSystem.h"
#include "JsonSettingsBackend.h"
#include "TempTree.h"

using namespace Qt::StringLiterals;
using kes::NString;
using kes::StoredSettings;

namespace {

// Checks how StoredSettings travel to and from a JSON file on disk, through one backend that all
// tests share. It finds its file through XDG_CONFIG_HOME and HOME at the time of the call, so init
// points both into a temporary folder and single tests redirect them midway. Most tests put text
// in the file and read it, or write and inspect the bytes; the others make writes fail. Two tests
// start this program again as a child process, one to lose root's rights and one to be killed
// while writing.
kes::JsonSettingsBackend backend;

bool Read(const char* key, StoredSettings& settings) {
    return kes::ReadStoredSettings(key, settings, backend);
}
// Reduces the result to yes or no. A test that cares why a write failed calls WriteStoredSettings
// itself and looks at Failure().
bool Write(const char* key, const StoredSettings& settings) {
    return static_cast<bool>(kes::WriteStoredSettings(key, settings, backend));
}

// Values that no row of the table stores, so a field that Read left alone can be told from one it
// filled in.
StoredSettings Start() {
    return StoredSettings{"/start/from", "/start/to", 111, 222};
}

// A folder of a read table row: a path, or what became of it.
const std::string kFallback = "<fallback>";
// The folder columns use these words where no fixed path can stand. The stored folders in the
// table are empty or begin with a slash, so neither word can be mistaken for one.
const std::string kUnchanged = "<unchanged>";
constexpr int kSame = -999;  // a size left unchanged

// Keeps a variable that is not set apart from one that is set but empty; a std::string cannot be
// built from the null pointer getenv returns for the former.
std::optional<std::string> Env(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

// The files in a folder, subfolders included, that are not `keep`: what a failed or
// killed write left behind.
QStringList Leftovers(const NString& folder, const NString& keep) {
    QStringList out;
    // With the error code a missing folder gives an iterator already at its end, and so an empty
    // list, where the plain constructor would throw.
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.path().native() != keep && !e.is_directory())
            out << QString::fromStdString(e.path().native());
    return out;
}

}  // namespace

class SettingsFileTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void readTable_data();
    void readTable();
    void fallbackIsTheHomeFolder();
    void writeThenReadBack_data();
    void writeThenReadBack();
    void bytesThatAreNotUtf8AreWrittenAsSurrogateEscapes();
    void writeStoresTextAndIntegersInOrder();
    void theFileIsTheUsersOnly();
    void writeReplacesAMistypedSizeAndKeepsOtherMembers();
    void writeOverAFileThatDoesNotParseGivesAGoodFile();
    void writeMakesTheMissingFolders();
    void withoutXdgConfigHomeTheFileIsUnderDotConfig();
    void unwritableFolderFailsTheWriteAndLeavesNothingBehind();
    void unwritableFolderAsNobody();
    void keyNamesThatAreNoFileNameAreRefused();
    void keysAreSeparateFiles();
    void aKilledWriteLeavesTheOldFileOrTheNew();
    void writeForever();

  private:
    // The file behind the key "Kestrune" as long as XDG_CONFIG_HOME is what init set. Tests that
    // change the variable spell out their own path.
    NString KeyFile() const { return tree_->Path("config/Kestrune/Kestrune.json"); }
    void StoreFile(const std::string& text) {
        tree_->File("config/Kestrune/Kestrune.json", text, 0);
    }
    std::string StoredFile() const { return kes::test::ReadFileAt(KeyFile()); }

    // Optional, because in the child that writes until it is killed both stay empty. The variables
    // point into the tree, so env_ is set up after it and released before it.
    std::optional<kes::test::TempTree> tree_;
    std::optional<kes::test::EnvVars> env_;
};

// XDG_CONFIG_HOME and HOME point into a temporary folder for the time of one test.
void SettingsFileTest::init() {
    // That child must write into its parent's folder. A tree and variables of its own would make
    // it write elsewhere, and the kill test would watch a file nobody touches.
    if (!qEnvironmentVariableIsEmpty("KES_WRITE_FOREVER")) return;  // the killed writer
    tree_.emplace();
    // Only home is created. The config folder is left out on purpose, so a first write has to make
    // it.
    tree_->Dir("home");
    env_.emplace();
    env_->Set("XDG_CONFIG_HOME", tree_->Path("config").c_str());
    env_->Set("HOME", tree_->Path("home").c_str());
}

void SettingsFileTest::cleanup() {
    env_.reset();
    tree_.reset();
}

void SettingsFileTest::readTable_data() {
    QTest::addColumn<bool>("hasFile");
    QTest::addColumn<std::string>("file");
    QTest::addColumn<bool>("result");
    QTest::addColumn<std::string>("from");
    QTest::addColumn<std::string>("to");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("width");
    auto row = [](const char* what, const std::string& file, bool result, const std::string& from,
                  const std::string& to, int height, int width) {
        QTest::newRow(what) << true << file << result << from << to << height << width;
    };
    // The one row without a file, which is why it does not go through the helper. Nothing is read
    // and the caller's values remain.
    QTest::newRow("no key") << false << std::string() << false << kUnchanged << kUnchanged << kSame
                            << kSame;
    row("all four", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600, "Width": 500})", true,
        "/a", "/b", 600, 500);
    // A folder that is missing is read as empty text and the read still succeeds, unlike a folder
    // of the wrong type further down.
    row("CopyFrom missing", R"({"CopyTo": "/b", "Height": 600, "Width": 500})", true, "", "/b", 600,
        500);
    row("CopyTo missing", R"({"CopyFrom": "/a", "Height": 600, "Width": 500})", true, "/a", "", 600,
        500);
    // Sizes are taken over one after the other, height first. When one fails the read stops there:
    // the height is already 600, the width keeps its old value and both folders become the
    // fallback.
    row("Width missing: height read, folders lost",
        R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600})", false, kFallback, kFallback, 600,
        kSame);
    // Fails at the height, so the width is not taken over either, although 500 would be valid.
    row("Height missing", R"({"CopyFrom": "/a", "CopyTo": "/b", "Width": 500})", false, kFallback,
        kFallback, kSame, kSame);
    row("Height stored as text",
        R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": "600", "Width": 500})", false, kFallback,
        kFallback, kSame, kSame);
    row("Width with a fraction",
        R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600, "Width": 500.5})", false, kFallback,
        kFallback, 600, kSame);
    // 4294967296 is 2 to the power of 32, one more than the largest value accepted. It is refused
    // and not cut down to 0.
    row("Width beyond 32 bits",
        R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600, "Width": 4294967296})", false,
        kFallback, kFallback, 600, kSame);
    // Both sizes are valid here and still stay unchanged, which shows that the folders are checked
    // before the sizes.
    row("CopyFrom a number", R"({"CopyFrom": 5, "CopyTo": "/b", "Height": 600, "Width": 500})",
        false, kFallback, kFallback, kSame, kSame);
    row("CopyTo null", R"({"CopyFrom": "/a", "CopyTo": null, "Height": 600, "Width": 500})", false,
        kFallback, kFallback, kSame, kSame);
    row("zero and negative sizes",
        R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 0, "Width": -40})", true, "/a", "/b", 0,
        -40);
    // Unsigned 32-bit values keep their bits and are read as signed: 4294967295 becomes -1 and
    // 2147483648 becomes the smallest int. That is written as a subtraction because 2147483648
    // itself does not fit an int.
    row("DWORD above 2^31 reads signed",
        R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 4294967295, "Width": 2147483648})", true,
        "/a", "/b", -1, -2147483647 - 1);
    // The two escapes d83d and de00 form one surrogate pair and must come out as a single
    // character of four UTF-8 bytes, not as two halves.
    row("escapes and Japanese",
        "{\"CopyFrom\": \"/\\u30e6\\u30fc\\u30b6/\\\"q\\\"\", \"CopyTo\": "
        "\"/\xe3\x83\xa6/\\ud83d\\ude00\", \"Height\": 1, \"Width\": 2}",
        true, "/\xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6/\"q\"", "/\xe3\x83\xa6/\xf0\x9f\x98\x80", 1,
        2);
    // Escapes from dc80 to dcff stand for single raw bytes, so dcff gives FF and dc80 gives 80. A
    // lone d800 stands for no byte and turns into the replacement character, EF BF BD.
    row("escaped bytes and a lone surrogate we did not write",
        R"({"CopyFrom": "/a\udcff\udc80", "CopyTo": "/b\ud800x", "Height": 1, "Width": 2})", true,
        "/a\xff\x80", "/b\xef\xbf\xbdx", 1, 2);
    row("bytes that are not UTF-8, as a hand-edited file has them",
        "{\"CopyFrom\": \"/a\xff\xfe\", \"CopyTo\": \"/\xe9t\xe9\", \"Height\": 1, \"Width\": 2}",
        true, "/a\xff\xfe", "/\xe9t\xe9", 1, 2);
    row("a byte order mark",
        "\xef\xbb\xbf{\"CopyFrom\": \"/a\", \"CopyTo\": \"/b\", \"Height\": 1, \"Width\": 2}", true,
        "/a", "/b", 1, 2);
    row("a name given twice: the last counts",
        R"({"CopyFrom": "/a", "CopyFrom": "/z", "CopyTo": "/b", "Height": 1, "Width": 2})", true,
        "/z", "/b", 1, 2);
    row("other members are ignored",
        R"({"x": [1, {"y": true}], "CopyFrom": "/a", "CopyTo": "/b", "Height": 1, "Width": 2, "z": -1.5e3})",
        true, "/a", "/b", 1, 2);
    // From here on the text as a whole is not acceptable JSON. Such a file counts like no file:
    // the caller's values stay and no fallback is set, in contrast to a file that parses but has a
    // bad member.
    row("truncated file", R"({"CopyFrom": "/a", "CopyTo": "/b", "Heig)", false, kUnchanged,
        kUnchanged, kSame, kSame);
    row("empty file", "", false, kUnchanged, kUnchanged, kSame, kSame);
    row("top level an array", R"([{"CopyFrom": "/a", "CopyTo": "/b", "Height": 1, "Width": 2}])",
        false, kUnchanged, kUnchanged, kSame, kSame);
    row("trailing garbage", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 1, "Width": 2} x)",
        false, kUnchanged, kUnchanged, kSame, kSame);
    row("trailing comma", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 1, "Width": 2,})", false,
        kUnchanged, kUnchanged, kSame, kSame);
    // The C++ escape puts a real line feed into the JSON string, where the standard demands an
    // escaped one.
    row("raw control character in a string",
        "{\"CopyFrom\": \"/a\nb\", \"CopyTo\": \"/b\", \"Height\": 1, \"Width\": 2}", false,
        kUnchanged, kUnchanged, kSame, kSame);
    row("a byte that is not UTF-8 outside a string",
        "{\"CopyFrom\": \"/a\", \xff \"CopyTo\": \"/b\", \"Height\": 1, \"Width\": 2}", false,
        kUnchanged, kUnchanged, kSame, kSame);
    row("a byte that is not UTF-8 after a backslash",
        "{\"CopyFrom\": \"/a\\\xff\", \"CopyTo\": \"/b\", \"Height\": 1, \"Width\": 2}", false,
        kUnchanged, kUnchanged, kSame, kSame);
    row("leading zero", R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 01, "Width": 2})", false,
        kUnchanged, kUnchanged, kSame, kSame);
    // The brackets match, so the syntax is fine and only a limit on depth can refuse this. If it
    // were parsed, the missing sizes would give the fallback folders and not the unchanged ones
    // expected here.
    row("deep nesting is refused",
        "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}", false, kUnchanged,
        kUnchanged, kSame, kSame);
}

void SettingsFileTest::readTable() {
    QFETCH(bool, hasFile);
    QFETCH(std::string, file);
    QFETCH(bool, result);
    QFETCH(std::string, from);
    QFETCH(std::string, to);
    QFETCH(int, height);
    QFETCH(int, width);
    if (hasFile) StoreFile(file);

    StoredSettings got = Start();
    QCOMPARE(Read("Kestrune", got), result);
    // Turns the marker words into real paths at run time, since the fallback depends on the HOME
    // that init has just set.
    auto expected = [](const std::string& want, const NString& start) {
        if (want == kFallback) return kes::FallbackFolder();
        if (want == kUnchanged) return start;
        return want;
    };
    QCOMPARE(got.Source, expected(from, Start().Source));
    QCOMPARE(got.Destination, expected(to, Start().Destination));
    QCOMPARE(got.Height, height == kSame ? Start().Height : height);
    QCOMPARE(got.Width, width == kSame ? Start().Width : width);
}

// The table compares with whatever FallbackFolder returns; here the result is held against the
// actual path. The missing width forces the fallback.
void SettingsFileTest::fallbackIsTheHomeFolder() {
    StoreFile(R"({"CopyFrom": "/a", "CopyTo": "/b", "Height": 600})");
    StoredSettings got = Start();
    QVERIFY(!Read("Kestrune", got));
    QCOMPARE(got.Source, tree_->Path("home"));
    QCOMPARE(got.Destination, tree_->Path("home"));
}

void SettingsFileTest::writeThenReadBack_data() {
    QTest::addColumn<std::string>("from");
    QTest::addColumn<std::string>("to");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("width");
    // Every byte but NUL, so names that are not UTF-8 are covered too.
    std::string odd = "/odd-";
    // Starts at 1, as a path cannot contain NUL. The 255 bytes include the quote, the backslash
    // and the control characters, which JSON needs escaped.
    for (int b = 1; b < 256; ++b) odd.push_back(static_cast<char>(b));
    QTest::newRow("plain") << std::string("/home/u/src") << std::string("/mnt/dst") << 566 << 490;
    QTest::newRow("Japanese") << std::string("/")
                              << std::string("/tmp/\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf") << -1
                              << 0;
    // The last three bytes, ED B2 80, are the UTF-8 pattern of the surrogate dc80, which the file
    // uses for the single byte 80. They must come back as three bytes and not as that one. The
    // sizes are the two ends of the int range.
    QTest::newRow("every byte, Latin-1, an encoded surrogate")
        << odd << std::string("/lat1-\xe9t\xe9-\xff\xfe-\xed\xb2\x80") << 2147483647
        << -2147483647 - 1;
    QTest::newRow("empty") << std::string() << std::string() << 0 << 0;
}

void SettingsFileTest::writeThenReadBack() {
    QFETCH(std::string, from);
    QFETCH(std::string, to);
    QFETCH(int, height);
    QFETCH(int, width);
    QVERIFY(Write("Kestrune", {from, to, height, width}));
    StoredSettings got;
    QVERIFY(Read("Kestrune", got));
    QCOMPARE(got.Source, from);
    QCOMPARE(got.Destination, to);
    QCOMPARE(got.Height, height);
    QCOMPARE(got.Width, width);
    // Reading back would also succeed if writer and reader shared a mistake, so Qt's parser has to
    // accept the text as well.
    QJsonParseError error;
    QJsonDocument::fromJson(QByteArray::fromStdString(StoredFile()), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);  // the file is valid JSON
}

void SettingsFileTest::bytesThatAreNotUtf8AreWrittenAsSurrogateEscapes() {
    // The byte FF is no UTF-8, so it is written as dc00 plus ff, the escape dcff. C3 A9 is a valid
    // character and goes into the file unescaped.
    QVERIFY(Write("Kestrune", {"/a\xff", "/\xc3\xa9", 1, 2}));
    const std::string text = StoredFile();
    QVERIFY2(text.find(R"("CopyFrom": "/a\udcff")") != std::string::npos, text.c_str());
    QVERIFY2(text.find("\"CopyTo\": \"/\xc3\xa9\"") != std::string::npos, text.c_str());
}

void SettingsFileTest::writeStoresTextAndIntegersInOrder() {
    QVERIFY(Write("Kestrune", {"/a", "/b", 566, 490}));
    // Compares byte for byte, including the indentation of two spaces and the line feed at the
    // end, so any change of layout shows here.
    QCOMPARE(StoredFile(), std::string("{\n  \"CopyFrom\": \"/a\",\n  \"CopyTo\": \"/b\",\n"
                                       "  \"Height\": 566,\n  \"Width\": 490\n}\n"));
}

// The folders a user works on are nobody else's business, also where the umask says
// otherwise and the file was readable before.
void SettingsFileTest::theFileIsTheUsersOnly() {
    StoreFile("{}");
    QCOMPARE(::chmod(KeyFile().c_str(), 0644), 0);
    // With a umask of 0 nothing is masked, so 0600 can only come from the store itself. The umask
    // applies to the whole process and is put back before the first check that could leave the
    // function.
    const mode_t old = ::umask(0);
    const bool written = Write("Kestrune", {"/a", "/b", 1, 2});
    ::umask(old);
    QVERIFY(written);
    struct stat st {};
    QCOMPARE(::stat(KeyFile().c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t{0600});
}

void SettingsFileTest::writeReplacesAMistypedSizeAndKeepsOtherMembers() {
    // Height and CopyTo have the wrong type and must be replaced; note is unknown to the program
    // and must survive, nested object and all.
    StoreFile(R"({"Height": "tall", "note": {"by": "hand"}, "CopyTo": 7})");
    QVERIFY(Write("Kestrune", {"/a", "/b", 10, 20}));
    StoredSettings got;
    QVERIFY(Read("Kestrune", got));
    QCOMPARE(got.Height, 10);
    QCOMPARE(got.Destination, std::string("/b"));
    const QJsonObject members =
        QJsonDocument::fromJson(QByteArray::fromStdString(StoredFile())).object();
    QCOMPARE(members.value(u"note"_s).toObject(), (QJsonObject{{u"by"_s, u"hand"_s}}));
}

void SettingsFileTest::writeOverAFileThatDoesNotParseGivesAGoodFile() {
    // Nothing can be kept from a text that does not parse, so the write starts afresh instead of
    // failing.
    StoreFile("{\"CopyFrom\": \"/a\", \"Cop");
    QVERIFY(Write("Kestrune", {"/x", "/y", 3, 4}));
    StoredSettings got;
    QVERIFY(Read("Kestrune", got));
    QCOMPARE(got.Source, std::string("/x"));
}

void SettingsFileTest::writeMakesTheMissingFolders() {
    ::setenv("XDG_CONFIG_HOME", tree_->Path("deep/er/config").c_str(), 1);
    // None of the folders deep, er, config and the Kestrune folder in it exist yet; one write has
    // to create the whole chain.
    QVERIFY(Write("Kestrune", {"/a", "/b", 1, 2}));
    QVERIFY(tree_->Exists("deep/er/config/Kestrune/Kestrune.json"));
}

void SettingsFileTest::withoutXdgConfigHomeTheFileIsUnderDotConfig() {
    ::unsetenv("XDG_CONFIG_HOME");
    QVERIFY(Write("Kestrune", {"/a", "/b", 1, 2}));
    QVERIFY(tree_->Exists("home/.config/Kestrune/Kestrune.json"));
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    // XDG_CONFIG_HOME counts only as an absolute path. The relative one is passed over, so this
    // read finds the file just written under .config in the home folder.
    StoredSettings got;
    QVERIFY(Read("Kestrune", got));
    QCOMPARE(got.Source, std::string("/a"));
}

// Permissions do not stop root, so here the folder is made unwritable by putting a file
// or a folder where the store needs the other; the next test is the same as nobody.
void SettingsFileTest::unwritableFolderFailsTheWriteAndLeavesNothingBehind() {
    // Each failure names what could not be made or written, with the reason.
    tree_->File("config", "not a folder", 0);
    const kes::FileResult noFolder =
        kes::WriteStoredSettings("Kestrune", {"/a", "/b", 1, 2}, backend);
    QVERIFY(!noFolder);
    QCOMPARE(noFolder.Failure().Path, tree_->Path("config/Kestrune"));
    QVERIFY(!noFolder.Failure().Reason.empty());
    std::filesystem::remove(tree_->Path("config"));

    // Now a folder has the name of the settings file, so the store reaches its own folder but
    // cannot put the file in place.
    tree_->Dir("config/Kestrune/Kestrune.json");
    const kes::FileResult noFile =
        kes::WriteStoredSettings("Kestrune", {"/a", "/b", 1, 2}, backend);
    QVERIFY(!noFile);
    QCOMPARE(noFile.Failure().Path, tree_->Path("config/Kestrune/Kestrune.json"));
    QVERIFY(!noFile.Failure().Reason.empty());
    // A temporary file given up on the way would be listed here. The folder with the file's name
    // is not, as directories are skipped.
    QCOMPARE(Leftovers(tree_->Path("config"), KeyFile()), QStringList());
    StoredSettings got = Start();
    QVERIFY(!Read("Kestrune", got));
    QCOMPARE(got.Source, Start().Source);
}

// A folder the user may read but not write: the write fails and the old file stays as it
// was, whole and alone. Root may write anywhere, so as root the test runs itself again as
// "nobody".
void SettingsFileTest::unwritableFolderAsNobody() {
    if (::geteuid() == 0) {
        // Writable for everybody, because the child makes its trees in there as nobody.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QCOMPARE(::chmod(QFile::encodeName(home.path()).constData(), 0777), 0);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TMPDIR"_s, home.path());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(u"setpriv"_s,
                    {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                     QCoreApplication::applicationFilePath(), u"unwritableFolderAsNobody"_s});
        // Without the tool the case cannot be tested as root, so it is reported as skipped and not
        // as failed.
        if (!child.waitForStarted()) QSKIP("setpriv is not available");
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out.constData());
        // A child that skipped the test would also exit with 0. The PASS line and the totals show
        // that it really ran.
        QVERIFY2(out.contains("PASS   : SettingsFileTest::unwritableFolderAsNobody()") &&
                     out.contains(" 0 failed, 0 skipped"),
                 out.constData());
        return;
    }
    const std::string before = R"({"CopyFrom": "/old", "CopyTo": "/b", "Height": 1, "Width": 2})";
    StoreFile(before);
    const NString folder = tree_->Path("config/Kestrune");
    // 0555 allows entering and listing but not creating, renaming or deleting entries. The file
    // itself keeps its permissions; only the folder stands in the way.
    QCOMPARE(::chmod(folder.c_str(), 0555), 0);
    const bool written = Write("Kestrune", {"/new", "/b", 1, 2});
    // Collected before the checks, and the folder is made writable again in between, so a failing
    // check does not leave behind a tree that cannot be removed.
    const QStringList left = Leftovers(tree_->Path("config"), KeyFile());
    ::chmod(folder.c_str(), 0755);
    QVERIFY(!written);
    QCOMPARE(left, QStringList());
    QCOMPARE(StoredFile(), before);
    StoredSettings got;
    QVERIFY(Read("Kestrune", got));
    QCOMPARE(got.Source, std::string("/old"));

    // No config folder yet, and none may be made.
    ::setenv("XDG_CONFIG_HOME", tree_->Path("locked/config").c_str(), 1);
    // An existing parent without write permission: the store must give up at the first folder it
    // would have to create and leave nothing in there.
    tree_->Dir("locked");
    QCOMPARE(::chmod(tree_->Path("locked").c_str(), 0555), 0);
    QVERIFY(!Write("Kestrune", {"/new", "/b", 1, 2}));
    ::chmod(tree_->Path("locked").c_str(), 0755);
    QVERIFY(!tree_->Exists("locked/config"));
}

void SettingsFileTest::keyNamesThatAreNoFileNameAreRefused() {
    // An empty name, the two folder links and a name with a separator cannot name a single file in
    // the store's folder. Reading refuses them like writing does and leaves the caller's values
    // alone.
    for (const char* name : {"", ".", "..", "a/b"}) {
        QVERIFY2(!Write(name, {"/a", "/b", 1, 2}), name);
        StoredSettings got = Start();
        QVERIFY2(!Read(name, got), name);
        QCOMPARE(got.Source, Start().Source);
    }
}

void SettingsFileTest::keysAreSeparateFiles() {
    QVERIFY(Write("One", {"/1", "/1", 1, 1}));
    QVERIFY(Write("Two", {"/2", "/2", 2, 2}));
    StoredSettings got;
    QVERIFY(Read("One", got));
    QCOMPARE(got.Source, std::string("/1"));
    // Neither write may touch the file of the program's usual key.
    QVERIFY(!tree_->Exists("config/Kestrune/Kestrune.json"));
}

// A writer killed at any point of a write leaves a file that reads whole, as the one
// or the other of the two records it writes in turn; never a torn one.
void SettingsFileTest::aKilledWriteLeavesTheOldFileOrTheNew() {
    // Long folders make a write take longer, and the different lengths and letters make a mixture
    // of the two records recognisable. writeForever builds the same two, so both places must stay
    // alike.
    const StoredSettings one{"/one/" + std::string(20000, 'a'), "/1", 100, 200};
    const StoredSettings two{"/two/" + std::string(30000, 'b'), "/2", 300, 400};
    // Written before the first kill, so there is a complete file from the beginning and a failed
    // read cannot be put down to a missing one.
    QVERIFY(Write("Kestrune", one));
    for (int round = 1; round <= 12; ++round) {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Serves twice: its presence tells the child to write, and its value tells it where.
        env.insert(u"KES_WRITE_FOREVER"_s, QString::fromStdString(tree_->Path("config")));
        writer.setProcessEnvironment(env);
        // Its own report goes elsewhere: its standard output tells finished writes only.
        writer.start(QCoreApplication::applicationFilePath(),
                     {u"writeForever"_s, u"-o"_s, u"/dev/null,txt"_s});
        QVERIFY(writer.waitForStarted());
        // Killed after a different number of finished writes each round, somewhere in
        // the middle of a later one.
        QByteArray written;
        // Each finished write sends one w, and several may arrive in one read, so they are counted
        // over everything received. The loop also ends when the child dies or is silent for a
        // minute, which the next check then reports.
        while (written.count('w') < round && writer.waitForReadyRead(60000))
            written += writer.readAllStandardOutput();
        QVERIFY2(written.count('w') >= round, writer.readAllStandardError().constData());
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(60000));
        // Ended by the signal. A normal exit would mean that the child had stopped by itself and
        // no write was interrupted.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        StoredSettings got;
        QVERIFY(Read("Kestrune", got));
        // Folder and height must come from the same record; a file that mixed the two would match
        // neither.
        const bool isOne = got.Source == one.Source && got.Height == one.Height;
        const bool isTwo = got.Source == two.Source && got.Height == two.Height;
        QVERIFY2(isOne || isTwo, qPrintable(QString::number(round)));
    }
}

// The writer that the test above kills; skipped when run on its own.
void SettingsFileTest::writeForever() {
    const auto config = Env("KES_WRITE_FOREVER");
    // In an ordinary run of all tests the variable is not set and the endless loop must not start.
    if (!config || config->empty()) QSKIP("run by the kill test");
    ::setenv("XDG_CONFIG_HOME", config->c_str(), 1);
    const StoredSettings one{"/one/" + std::string(20000, 'a'), "/1", 100, 200};
    const StoredSettings two{"/two/" + std::string(30000, 'b'), "/2", 300, 400};
    // Has no end condition: it runs until the process is killed, a write fails or the parent no
    // longer takes the signal. Starting at 0 it writes two first, then one, so each write changes
    // the content.
    for (int i = 0;; ++i) {
        QVERIFY(Write("Kestrune", i % 2 ? one : two));
        // Sent only after the write is complete, so the parent never counts one that is still
        // under way. The direct system call avoids a buffer that would hold the letter back.
        if (::write(STDOUT_FILENO, "w", 1) != 1) return;
    }
}

// The main function made here takes test names from the command line, which is how the two child
// processes are told to run a single test.
QTEST_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
