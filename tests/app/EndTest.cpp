// End: the flag, the four settings stored, the window closed; a failing store is told
// and the window still closes; closing any other way stores nothing.
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "AppTest.h"
#include "CheckListModel.h"
#include "FolderText.h"
#include "PlatformSettings.h"

#ifdef _WIN32
#include <sddl.h>

#include <cstring>
#endif

using namespace Qt::Literals::StringLiterals;
using namespace kes::test;
using kes::MainWindow;

#ifdef _WIN32
namespace {

// The four values as they stand in the settings key.
std::vector<std::pair<DWORD, std::vector<BYTE>>> Values(const ConfigFolder& config) {
    std::vector<std::pair<DWORD, std::vector<BYTE>>> out;
    for (const wchar_t* name : {L"CopyFrom", L"CopyTo", L"Height", L"Width"})
        out.push_back(config.Raw(name));
    return out;
}

// The settings key made with a security descriptor that lets everyone read it and
// no one write it, given write access back before it is removed.
class ReadOnlyKey {
  public:
    ReadOnlyKey() {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, ConfigFolder::kKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        made_ = SetDacl(key, L"D:P(A;;KR;;;WD)");
        RegCloseKey(key);
        // The store asks for reading and writing: that must be refused now.
        HKEY probe = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, ConfigFolder::kKey, 0, KEY_READ | KEY_WRITE, &probe) ==
            ERROR_SUCCESS) {
            RegCloseKey(probe);
            made_ = false;
        }
    }
    ~ReadOnlyKey() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, ConfigFolder::kKey, 0, WRITE_DAC, &key) ==
            ERROR_SUCCESS) {
            SetDacl(key, L"D:P(A;;KA;;;WD)");
            RegCloseKey(key);
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, ConfigFolder::kKey);
    }
    ReadOnlyKey(const ReadOnlyKey&) = delete;
    ReadOnlyKey& operator=(const ReadOnlyKey&) = delete;
    bool Made() const { return made_; }

  private:
    static bool SetDacl(HKEY key, const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                                  nullptr))
            return false;
        const bool ok = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
        LocalFree(sd);
        return ok;
    }
    bool made_ = false;
};

}  // namespace
#endif

class EndTest : public QObject {
    Q_OBJECT
  private slots:
    void endStoresTheFourValuesAndCloses() {
        WindowGround g{"a", "b"};
        {
            MainWindow w;
            QVERIFY(ShowSized(w, 610, 480));
            w.SetFolders(g.tree.Path("a"), g.tree.Path("b"));
            const QSize outer = w.OuterSize();
            QTest::mouseClick(Control<QPushButton>(w, "BtnPrgEnd"), Qt::LeftButton);
            QVERIFY(w.EndRequested());
            QVERIFY(!w.isVisible());
            QVERIFY(g.dialogs.messages.isEmpty());

            kes::StoredSettings stored;
            QVERIFY(kes::ReadStoredSettings("Kestrune", stored, kes::PlatformSettings()));
            QCOMPARE(stored.Source, g.tree.Path("a"));
            QCOMPARE(stored.Destination, g.tree.Path("b"));
            QCOMPARE(stored.Height, outer.height());
            QCOMPARE(stored.Width, outer.width());
        }
        // The next start shows what End stored.
        MainWindow next;
        QCOMPARE(Control<QLineEdit>(next, "EdFmData")->text(), kes::NativeToQt(g.tree.Path("a")));
        QCOMPARE(Control<QLineEdit>(next, "EdToData")->text(), kes::NativeToQt(g.tree.Path("b")));
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QCOMPARE(next.OuterSize(), QSize(610, 480) + (next.frameGeometry().size() - next.size()));
    }

#ifdef _WIN32
    // What End leaves in the registry, read back raw: the folders as REG_SZ with their
    // terminating zero, the sizes as REG_DWORD; values of another type stored before
    // are replaced, and values End does not know are kept.
    void endWritesTheRegistryValuesWithTheirTypes() {
        WindowGround g{"コピー元", "b"};
        g.config.StoreText(L"Height", L"600");       // mistyped by hand
        g.config.StoreDWord(L"CopyTo", 7);           // mistyped by hand
        g.config.StoreText(L"Other", L"untouched");  // not ours to remove
        MainWindow w;
        QVERIFY(ShowSized(w, 600, 450));
        w.SetFolders(g.tree.Path("コピー元"), g.tree.Path("b"));
        const QSize outer = w.OuterSize();
        QTest::mouseClick(Control<QPushButton>(w, "BtnPrgEnd"), Qt::LeftButton);
        QVERIFY(g.dialogs.messages.isEmpty());

        const auto text = [&](const wchar_t* name, const kes::NString& want) {
            const auto [type, data] = g.config.Raw(name);
            QCOMPARE(type, DWORD(REG_SZ));
            const kes::NString z = want + L'\0';
            QCOMPARE(data.size(), z.size() * sizeof(wchar_t));
            QVERIFY(std::memcmp(data.data(), z.data(), data.size()) == 0);
        };
        const auto number = [&](const wchar_t* name, int want) {
            const auto [type, data] = g.config.Raw(name);
            QCOMPARE(type, DWORD(REG_DWORD));
            QCOMPARE(data.size(), sizeof(DWORD));
            DWORD d = 0;
            std::memcpy(&d, data.data(), sizeof d);
            QCOMPARE(int(d), want);
        };
        text(L"CopyFrom", g.tree.Path("コピー元"));
        text(L"CopyTo", g.tree.Path("b"));
        number(L"Height", outer.height());
        number(L"Width", outer.width());
        text(L"Other", L"untouched");
    }
#endif

    void endWhileMaximisedStoresTheNormalSize() {
        ConfigFolder config;
        FakeDialogs dialogs;
        MainWindow w;
        QVERIFY(ShowSized(w, 530, 470));
        const QSize normal = w.OuterSize();
        w.showMaximized();
        QTRY_VERIFY(w.isMaximized());
        QTRY_VERIFY(w.OuterSize() != normal);
        w.onEndClicked();
        kes::StoredSettings stored;
        QVERIFY(kes::ReadStoredSettings("Kestrune", stored, kes::PlatformSettings()));
        QCOMPARE(QSize(stored.Width, stored.Height), normal);
        // The next start opens a normal window of that size.
        MainWindow next;
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QVERIFY(!next.isMaximized());
        QCOMPARE(next.OuterSize(), normal);
    }

    void aFailingStoreIsToldAndTheWindowStillCloses() {
        ConfigFolder config;
#ifdef _WIN32
        // A key the user may read but not write: the store cannot open it for writing.
        ReadOnlyKey blocker;
        QVERIFY(blocker.Made());
#else
        // A file where the store's folder has to be: nothing can be written.
        QFile blocker(config.Path() + u"/Kestrune"_s);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
#endif
        FakeDialogs dialogs;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool visibleDuringMessage = false;
        dialogs.onMessage = [&](const QString&) { visibleDuringMessage = w.isVisible(); };
        QTest::mouseClick(Control<QPushButton>(w, "BtnPrgEnd"), Qt::LeftButton);
        QCOMPARE(dialogs.messages, QStringList{u"設定の保存に失敗しました！！"_s});
        QCOMPARE(dialogs.parents.value(0), &w);
        QVERIFY(visibleDuringMessage);
        QVERIFY(!w.isVisible());
        QVERIFY(w.EndRequested());
    }

    void closingOtherwiseStoresNothing() {
        ConfigFolder config;
        FakeDialogs dialogs;
        {
            MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.SetFolders(KES_N("/"), w.Settings().Destination);
            w.close();
            QVERIFY(!w.isVisible());
            QVERIFY(!w.EndRequested());
            QVERIFY(!config.HasKeyFile());
        }
#ifdef _WIN32
        config.StoreAll(kes::FallbackFolder(), kes::FallbackFolder(), 500, 600);
        const auto stored = Values(config);
#else
        config.Store(R"({"CopyFrom": "/", "CopyTo": "/", "Height": 500, "Width": 600})");
        QFile before(config.KeyFile());
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray stored = before.readAll();
        before.close();
#endif
        {
            MainWindow w;
            QVERIFY(ShowSized(w, 700, 700));
            w.SetFolders(w.Settings().Source, KES_N("/tmp"));
            w.close();
        }
#ifdef _WIN32
        QVERIFY(Values(config) == stored);
#else
        QFile after(config.KeyFile());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), stored);
#endif
        QVERIFY(dialogs.messages.isEmpty());
    }

    // The session is the window's own: End on one window stops nothing in another, and
    // the folders of one are not the other's.
    void eachWindowHasItsOwnSession() {
        WindowGround g{"a", "b"};
        MainWindow one;
        MainWindow two;
        one.SetFolders(g.tree.Path("a"), g.tree.Path("b"));
        QCOMPARE(two.Settings().Source, kes::FallbackFolder());
        one.onEndClicked();
        QVERIFY(one.EndRequested());
        QVERIFY(!two.EndRequested());
        kes::StoredSettings stored;
        QVERIFY(kes::ReadStoredSettings("Kestrune", stored, kes::PlatformSettings()));
        QCOMPARE(stored.Source, g.tree.Path("a"));
        QVERIFY(g.dialogs.messages.isEmpty());
    }

    // Closed by the title bar while a search runs: the walk enters no further folder,
    // nothing is stored, nothing more is told.
    void closingDuringASearchStopsTheWalkAndStoresNothing() {
        WindowGround g{"dst"};
        for (int i = 0; i < 6; ++i) g.tree.File("src/s" + std::to_string(i) + "/f", "f", 1);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.SetFolders(g.tree.Path("src"), g.tree.Path("dst"));
        w.SetWalkTap([&](const kes::SearchCounts& c) {
            if (c.Folders == 1)
                QMetaObject::invokeMethod(
                    &w, [&] { w.close(); }, Qt::BlockingQueuedConnection);
        });
        QVERIFY(Searched(w));
        QVERIFY(!w.isVisible());
        QVERIFY(!w.EndRequested());
        QCOMPARE(w.ListModel()->rowCount(), 1);
        QCOMPARE(w.Counts().Folders, 2);
        QCOMPARE(LiveProgressWindows(&w), 0);
        QVERIFY(!g.config.HasKeyFile());
        QVERIFY(g.dialogs.messages.isEmpty());
    }

    // As the program runs: End during a search closes the window and ends the event
    // loop at once, while the walk is still held; the window goes (the program ends)
    // only after the walk has returned.
    void endDuringASearchEndsTheProgramOnlyAfterTheWalk() {
        WindowGround g{"dst"};
        for (int i = 0; i < 6; ++i) g.tree.File("src/s" + std::to_string(i) + "/f", "f", 1);
        auto w = std::make_unique<MainWindow>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->SetFolders(g.tree.Path("src"), g.tree.Path("dst"));
        std::promise<void> loopEnded;
        std::shared_future<void> go = loopEnded.get_future().share();
        bool released = false;
        auto release = [&] {
            if (!std::exchange(released, true)) loopEnded.set_value();
        };
        const std::unique_ptr<void, std::function<void(void*)>> atEnd(&released,
                                                                      [&](void*) { release(); });
        std::atomic<bool> rootCounted{false};
        MainWindow* window = w.get();
        w->SetWalkTap([&, window](const kes::SearchCounts& c) {
            if (c.Folders == 1) {
                QMetaObject::invokeMethod(
                    window, [window] { window->onEndClicked(); }, Qt::BlockingQueuedConnection);
                go.wait();
            } else if (c.Folders == 2) {
                rootCounted = true;  // the walk's last step: nothing more was entered
            }
        });
        QTimer::singleShot(0, window, [window] { window->onSearchClicked(); });
        QTimer never;  // a loop that End did not end
        never.setSingleShot(true);
        connect(&never, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        never.start(60000);
        QCOMPARE(QApplication::exec(), 0);
        const bool walkingWhenTheLoopEnded = window->Searching() && !rootCounted;
        release();
        w.reset();  // the program's end
        QVERIFY(walkingWhenTheLoopEnded);
        QVERIFY(rootCounted);
        QVERIFY(g.dialogs.messages.isEmpty());
        kes::StoredSettings stored;
        QVERIFY(kes::ReadStoredSettings("Kestrune", stored, kes::PlatformSettings()));
        QCOMPARE(stored.Source, g.tree.Path("src"));
    }
};

QTEST_MAIN(EndTest)
#include "EndTest.moc"
