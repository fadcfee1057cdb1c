// What the window tests share: boxes the test answers, a config folder of its own for
// each window, a tree to search, and a look at the commands and progress windows.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "Dialogs.h"
#include "MainWindow.h"
#include "NativeString.h"
#include "ProgressWindow.h"
#include "TempTree.h"

#ifndef _WIN32
#include "EnvVars.h"
#endif

namespace kes::test {

// Records every box; a message can run a step of the test while it is "shown".
class FakeDialogs final : public IDialogs {
  public:
    FakeDialogs() { SetDialogs(this); }
    ~FakeDialogs() override { SetDialogs(nullptr); }
    FakeDialogs(const FakeDialogs&) = delete;
    FakeDialogs& operator=(const FakeDialogs&) = delete;

    void ShowMessage(QWidget* parent, const QString& text) override {
        messages.push_back(text);
        parents.push_back(parent);
        if (onMessage) onMessage(text);
    }
    bool ConfirmWarning(QWidget*, const QString& text) override {
        warnings.push_back(text);
        return answer;
    }

    QStringList messages;
    QList<QWidget*> parents;
    QStringList warnings;
    bool answer = false;
    std::function<void(const QString&)> onMessage;
};

#ifdef _WIN32
// A fresh settings key: HKEY_CURRENT_USER\Software\Kestrune\Kestrune is removed while
// the object lives, and the values that stood there before are put back afterwards.
class ConfigFolder {
  public:
    static constexpr const wchar_t* kKey = L"Software\\Kestrune\\Kestrune";

    ConfigFolder() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            had_ = true;
            for (DWORD i = 0;; ++i) {
                wchar_t name[256];
                DWORD nameLen = 256, type = 0, size = 0;
                if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, nullptr, &size) !=
                    ERROR_SUCCESS)
                    break;
                Saved v{name, type, std::vector<BYTE>(size)};
                nameLen = 256;
                RegEnumValueW(key, i, name, &nameLen, nullptr, &type, v.data.data(), &size);
                v.data.resize(size);
                saved_.push_back(std::move(v));
            }
            RegCloseKey(key);
        }
        Remove();
    }
    ~ConfigFolder() {
        Remove();
        if (!had_) return;
        for (const Saved& v : saved_)
            RegSetKeyValueW(HKEY_CURRENT_USER, kKey, v.name.c_str(), v.type, v.data.data(),
                            static_cast<DWORD>(v.data.size()));
    }
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

    // Whether the settings key exists (the settings file of other systems).
    bool HasKeyFile() const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // Stores a value of any type as it would be found at start-up.
    void StoreRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) const {
        const LONG r = RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, type, data, size);
        if (r != ERROR_SUCCESS) qFatal("RegSetKeyValueW failed: %ld", r);
    }
    void StoreText(const wchar_t* name, const NString& text, DWORD type = REG_SZ) const {
        StoreRaw(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void StoreDWord(const wchar_t* name, DWORD value) const {
        StoreRaw(name, REG_DWORD, &value, sizeof value);
    }
    // The four values of a session, of the types End writes.
    void StoreAll(const NString& from, const NString& to, int height, int width) const {
        StoreText(L"CopyFrom", from);
        StoreText(L"CopyTo", to);
        StoreDWord(L"Height", static_cast<DWORD>(height));
        StoreDWord(L"Width", static_cast<DWORD>(width));
    }
    // The type and bytes of a stored value; REG_NONE when it is missing.
    std::pair<DWORD, std::vector<BYTE>> Raw(const wchar_t* name) const {
        DWORD type = REG_NONE, size = 0;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return {REG_NONE, {}};
        std::vector<BYTE> data;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            data.resize(size);
            if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
                type = REG_NONE;
            data.resize(size);
        } else {
            type = REG_NONE;
        }
        RegCloseKey(key);
        return {type, data};
    }

  private:
    struct Saved {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    static void Remove() { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }
    std::vector<Saved> saved_;
    bool had_ = false;
};
#else
// A fresh config folder: XDG_CONFIG_HOME points into it while the object lives.
class ConfigFolder {
  public:
    ConfigFolder() { env_.Set("XDG_CONFIG_HOME", dir_.path().toLocal8Bit().constData()); }
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

    QString Path() const { return dir_.path(); }
    QString KeyFile() const { return dir_.path() + QStringLiteral("/Kestrune/Kestrune.json"); }
    // Stores a settings file as it would be found at start-up.
    void Store(const std::string& json) const {
        QDir().mkpath(dir_.path() + QStringLiteral("/Kestrune"));
        QFile f(KeyFile());
        if (f.open(QIODevice::WriteOnly)) f.write(json.data(), static_cast<qint64>(json.size()));
    }
    bool HasKeyFile() const { return QFile::exists(KeyFile()); }

  private:
    QTemporaryDir dir_;
    EnvVars env_;
};
#endif

// A JSON string for a native folder (test folders are plain ASCII or UTF-8).
inline std::string JsonText(const NString& path) {
    std::string out = "\"";
    for (char c : DisplayText(path)) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// A control of `window` by its control name; the test stops when there is none.
template <class W = QWidget>
W* Control(const QWidget& window, const char* name) {
    W* found = window.findChild<W*>(QString::fromLatin1(name));
    if (!found) qFatal("no control named %s", name);
    return found;
}

// What a window stands on in a test: a fresh config folder, boxes the test answers and
// a temporary tree holding the folders named.
struct WindowGround {
    ConfigFolder config;
    FakeDialogs dialogs;
    TempTree tree;

    explicit WindowGround(std::initializer_list<const char*> folders = {}) {
        for (const char* f : folders) tree.Dir(f);
    }
};

// Whether each command of the window can be used, in one value to compare.
struct Commands {
    bool search, change, preset, select, enter, excel, fmDir, toDir, mode, end, list;
    bool operator==(const Commands&) const = default;
};

inline Commands CommandsOf(const MainWindow& w) {
    return {Control<QPushButton>(w, "BtnSearch")->isEnabled(),
            Control<QPushButton>(w, "BtnChange")->isEnabled(),
            Control<QComboBox>(w, "CmbSelect")->isEnabled(),
            Control<QPushButton>(w, "BtnSelect")->isEnabled(),
            Control<QPushButton>(w, "BtnEnter")->isEnabled(),
            Control<QPushButton>(w, "BtnXlsCnv")->isEnabled(),
            Control<QPushButton>(w, "BtnFmDir")->isEnabled(),
            Control<QPushButton>(w, "BtnToDir")->isEnabled(),
            Control<QGroupBox>(w, "RdGCporDl")->isEnabled(),
            Control<QPushButton>(w, "BtnPrgEnd")->isEnabled(),
            Control<QListView>(w, "CLBCopyFile")->isEnabled()};
}

// Every cell of the window's result grid, row by row.
inline std::vector<std::string> GridCells(const MainWindow& w) {
    std::vector<std::string> out;
    for (int r = 0; r < w.Grid().RowCount(); ++r)
        for (int c = 0; c < w.Grid().ColCount(); ++c) out.push_back(w.Grid().Cells(c, r));
    return out;
}

// The timer that hands a finished export to the program that opens it.
inline QTimer* ExportOpenTimer(const MainWindow& w) {
    return w.findChild<QTimer*>(QStringLiteral("XlsOpenTimer"));
}

// Shows the window, waits until it is on screen, then gives it the size asked; false
// when it never came on screen.
[[nodiscard]] inline bool ShowSized(QWidget& w, int width, int height) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return false;
    w.resize(width, height);
    return true;
}

// Clicks Execute and, when that started a run, waits until the window has taken its
// end; false when it never came.
[[nodiscard]] inline bool ExecuteAndWait(MainWindow& w) {
    QSignalSpy ended(&w, &MainWindow::RunEnded);
    QTest::mouseClick(Control<QPushButton>(w, "BtnEnter"), Qt::LeftButton);
    return !w.RunGoesOn() || ended.count() > 0 || ended.wait(600'000);
}

// Progress windows still alive and shown.
inline int ShownProgressWindows() {
    int n = 0;
    for (QWidget* w : QApplication::allWidgets())
        if (qobject_cast<ProgressWindow*>(w) && w->isVisible()) ++n;
    return n;
}

inline int LiveProgressWindows(QWidget* owner) {
    return static_cast<int>(owner->findChildren<ProgressWindow*>().size());
}

// The window's search runs its walk on a worker thread: waits, turning the event loop,
// until the search has come back and what it released is deleted; false if it never
// came back.
[[nodiscard]] inline bool SearchDone(MainWindow& w) {
    return QTest::qWaitFor([&] { return !w.Searching(); }, 120000);
}

// Search or Swap as a click runs it, waited for to its end.
[[nodiscard]] inline bool Searched(MainWindow& w) {
    w.onSearchClicked();
    return SearchDone(w);
}
[[nodiscard]] inline bool Swapped(MainWindow& w) {
    w.onSwapClicked();
    return SearchDone(w);
}

}  // namespace kes::test

namespace QTest {
template <>
inline char* toString(const kes::test::Commands& c) {
    return qstrdup(QStringLiteral("search=%1 change=%2 preset=%3 select=%4 enter=%5 excel=%6 "
                                  "fmDir=%7 toDir=%8 mode=%9 end=%10 list=%11")
                       .arg(c.search)
                       .arg(c.change)
                       .arg(c.preset)
                       .arg(c.select)
                       .arg(c.enter)
                       .arg(c.excel)
                       .arg(c.fmDir)
                       .arg(c.toDir)
                       .arg(c.mode)
                       .arg(c.end)
                       .arg(c.list)
                       .toUtf8()
                       .constData());
}
}  // namespace QTest
