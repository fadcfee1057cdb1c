// The steps of Execute around the run's job, as a window takes them: the refusals and
// the delete confirmation before the job starts, the commands and messages after it.
#pragma once

#include <optional>
#include <string>

#include "CopyRun.h"

namespace kes {

enum class RunCommand { PresetChoice, Select, Execute };
enum class RunClip { CopyFiles, DeleteFile };

inline constexpr const char* kMsgNoCopySelected = "コピーするファイルが選択されていません！！";
inline constexpr const char* kMsgNoDeleteSelected = "削除するファイルが選択されていません！！";
inline constexpr const char* kMsgDeleteConfirm = "選択したファイルを削除しますか？？";
inline constexpr const char* kCaptionCopy = "Ｃｏｐｙ処理中";
inline constexpr const char* kCaptionDelete = "Ｄｅｌｅｔｅ処理中";
inline constexpr const char* kMsgCopySourceMissing = "コピー元ファイル情報の取得に失敗しました！！";
inline constexpr const char* kMsgDeleteSourceMissing = "削除ファイル情報の取得に失敗しました";

// The message of a mode for a run with nothing ticked, and for one that met a ticked
// file gone from the source.
const char* NothingTickedMessage(RunMode mode);
const char* SourceMissingMessage(RunMode mode);

// What Execute needs of the window on its own thread, before and after the job; the job
// itself never sees it.
class IExecuteWindow {
  public:
    virtual ~IExecuteWindow() = default;
    // A modal message with an OK button (UTF-8, LF lines).
    virtual void ShowMessage(const std::string& text) = 0;
    // A modal warning with Yes and No; true only for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    // True while a run goes on: the window keeps every command that could change the
    // list, the two folders, the mode or the progress window under it from being used.
    // Controls enabled or disabled meanwhile take that state when the run ends.
    virtual void SetRunning(bool running) = 0;
    // A new progress window owned by the main window, started with a caption and a clip;
    // and its release.
    virtual void ProgressStart(const std::string& caption, RunClip clip) = 0;
    virtual void ProgressRelease() = 0;
    virtual void EnableCommand(RunCommand command, bool on) = 0;
    virtual void SetMode(RunMode mode) = 0;
};

// Before the job: refuses a request with nothing ticked, asks before a deletion, then
// holds the window's commands and starts the progress window. Nothing when refused.
[[nodiscard]] bool BeginExecute(IExecuteWindow& window, const RunRequest& request);

// After the job: the progress window released and the closing steps taken as the
// outcome says, the commands given back, then the failures in one message. A run
// stopped by End takes no closing step: the window goes with the program.
void EndExecute(IExecuteWindow& window, RunMode mode, const RunResult& result);

}  // namespace kes
