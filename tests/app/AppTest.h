// What the window tests share: boxes the test answers, a config folder of its own for
// each window, and a look at the progress windows that are still about.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "Dialogs.h"
#include "NativeString.h"
#include "TempTree.h"
#include "pgFmAnimate.h"
#include "pgKestrune.h"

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

// A fresh config folder: XDG_CONFIG_HOME points into it while the object lives.
class ConfigFolder {
public:
    ConfigFolder() : old_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
    }
    ~ConfigFolder() { qputenv("XDG_CONFIG_HOME", old_); }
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
    QByteArray old_;
};

// A JSON string for a native folder (test folders are plain ASCII or UTF-8).
inline std::string JsonText(const NString& path) {
    std::string out = "\"";
    for (char c : DisplayText(path)) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Progress windows still alive and shown.
inline int ShownProgressWindows() {
    int n = 0;
    for (QWidget* w : QApplication::allWidgets())
        if (qobject_cast<TfmAnimate*>(w) && w->isVisible()) ++n;
    return n;
}

inline int LiveProgressWindows(QWidget* owner) {
    return static_cast<int>(owner->findChildren<TfmAnimate*>().size());
}

}  // namespace kes::test
