// The main window: the folders, the commands, the list and the counters over the
// core's walk, run and export, and the state of one session of the program.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <stop_token>

#include "ClipPlayer.h"
#include "CopyRun.h"
#include "EntryList.h"
#include "ExecuteSteps.h"
#include "FolderWalk.h"
#include "ResultGrid.h"
#include "SearchCounts.h"
#include "SpreadsheetExport.h"
#include "StoredSettings.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QRadioButton;

namespace kes {

class CheckListModel;
class DesignLayout;
class ExportOpenWatcher;
class FocusKeeper;
class FolderEdit;
class FolderPicker;
class ProgressWindow;
class RunJob;

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    // The two folders of a session.
    enum class FolderRole { Source, Destination };
    Q_ENUM(FolderRole)

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The entries and ticks behind the list, and the model that shows them.
    TickedList& CheckList() { return checkList_; }
    CheckListModel* ListModel() const { return model_; }
    // The result grid behind the list: what the export writes.
    ResultGrid& Grid() { return grid_; }
    const ResultGrid& Grid() const { return grid_; }

    // The folders and the window size of this session, as End stores them.
    const StoredSettings& Settings() const { return settings_; }
    // Takes both folders as the session's, shown in the folder boxes; nothing else.
    void SetFolders(const NString& source, const NString& destination);
    // What the last search counted.
    const SearchCounts& Counts() const { return counts_; }
    // End was chosen: a search or a run going on stops at its next step.
    bool EndRequested() const { return endRequested_; }
    // A search runs: its walk is on a worker thread, the commands are locked.
    bool Searching() const { return search_ != nullptr; }
    // Called on the walk's thread with the counters after every folder the walk counts,
    // once they are there for the window: tests act at a known step of a walk with it.
    using WalkTap = std::function<void(const SearchCounts&)>;
    void SetWalkTap(WalkTap tap) { walkTap_ = std::move(tap); }
    // The last search stopped entering folders at the listing limit.
    bool ListCut() const { return listCut_; }
    // The cell types of the export, by column.
    const ColumnTypes& ExportColumnTypes() const { return columnTypes_; }

    // The mode: 0 copy, 1 delete.
    int ModeIndex() const;
    void SetModeIndex(int index);
    // The preset chosen in the box; -1 while it shows a text of the user's own.
    int PresetIndex() const;

    // Takes `folder` as the source or destination folder, as a choice in the picker
    // does: stored, shown, the commands reset, the list emptied.
    void TakeFolder(FolderRole role, const NString& folder);
    // Search and Swap as `searchAllowed` says; the preset box, Select and Execute
    // disabled until a search lists something.
    void ResetCommands(bool searchAllowed);

    // While a search or a run goes on, nothing may change the list, the folders or the
    // mode under it: locking disables the folder buttons, the mode group, the preset
    // box, Select, Execute and Excel (End stays). Unlocking gives the folder buttons,
    // the mode group and Excel back the state they had; the preset box, Select and
    // Execute are left to the command that ends.
    void LockCommands(bool lock);
    bool CommandsLocked() const { return lock_.Locked; }

    // The run's hold on the window: while it runs, Search and Swap are disabled too,
    // and what the run asks of the preset box, Select and Execute is kept for its end.
    void SetRunning(bool running);
    // The progress window of the search or run going on: shown over the window by
    // StartProgress, out of sight at once and destroyed with the next pump by
    // ReleaseProgress. Progress() and Picker() are null when none is open.
    void StartProgress(const QString& caption, Clip clip);
    void ReleaseProgress();
    ProgressWindow* Progress() const;
    FolderPicker* Picker() const;
    void EnableRunCommand(RunCommand command, bool on);
    // The counters of a search, and the processed count of a run.
    void ShowCounts(const SearchCounts& counts);
    void ShowProcessedCount(const QString& text);

    // The listed files after which the walk enters no further folder (0: none). Only
    // benchmarks change it, to compare whole walks.
    void SetListLimit(int limit) { listLimit_ = limit; }
    // Called at each check of a run's stop token, on the thread that checks (tests).
    void SetRunCheckHook(RunCheckHook hook) { runCheckHook_ = std::move(hook); }
    // True from the start of a run's job until the window has taken its end.
    bool RunGoesOn() const { return runJob_ != nullptr; }

    // The outer size (frame and caption included) and the minimum that applies to it.
    QSize OuterSize() const;
    void SetOuterSize(int width, int height);
    // The outer size the window has when it is neither maximised nor full-screen: what
    // End stores, so that the next start opens a normal window of that size.
    QSize NormalOuterSize() const;
    static constexpr int kMinOuterWidth = 498;
    static constexpr int kMinOuterHeight = 400;
    static constexpr int kDesignWidth = 490;  // the client area as designed
    static constexpr int kDesignHeight = 566;

  signals:
    // A run of Execute has ended and the window has taken its end (messages included).
    void RunEnded();

  public slots:
    void onFolderButtonClicked(MainWindow::FolderRole role);
    void onSearchClicked();
    void onSwapClicked();
    void onSelectClicked();
    void onExecuteClicked();
    void onEndClicked();
    void onExportClicked();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateFolderRow();
    void CreateCommandRow();
    void CreateList();
    void CreateCounters();
    void SetTabOrder();
    void ConnectCommands();
    void LoadSettings();
    void PaintCounters();
    void PrepareGrid();
    struct SearchJob;
    struct SearchResult;
    void StartSearch();
    bool RefusedNesting();
    void RunSearch();
    void TakeWalked();
    void FinishSearch(const SearchResult& result);
    void FinishRun();
    // End during a run: asks it to stop; false when no run goes on.
    bool StopRunForEnd();
    void FrameChanged();
    void ApplyMinimumSize();
    void PlaceAtStart();
    bool InNormalState() const;

    DesignLayout* layout_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    FolderEdit* sourceEdit_ = nullptr;
    QPushButton* sourceButton_ = nullptr;
    QLabel* destinationLabel_ = nullptr;
    FolderEdit* destinationEdit_ = nullptr;
    QPushButton* destinationButton_ = nullptr;
    QGroupBox* modeGroup_ = nullptr;
    QRadioButton* copyMode_ = nullptr;
    QRadioButton* deleteMode_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* swapButton_ = nullptr;
    QComboBox* presetBox_ = nullptr;
    QPushButton* selectButton_ = nullptr;
    QPushButton* executeButton_ = nullptr;
    QPushButton* endButton_ = nullptr;
    QListView* entryList_ = nullptr;
    QLabel* counterHeadings_ = nullptr;
    QLabel* newCount_ = nullptr;
    QLabel* newerCount_ = nullptr;
    QLabel* olderCount_ = nullptr;
    QLabel* equalCount_ = nullptr;
    QLabel* folderCount_ = nullptr;
    QLabel* processedCount_ = nullptr;
    QPushButton* exportButton_ = nullptr;

    TickedList checkList_;
    CheckListModel* model_ = nullptr;
    ResultGrid grid_;
    StoredSettings settings_;
    SearchCounts counts_;
    bool endRequested_ = false;
    // End or a closing window: a search going on stops at its next check.
    std::stop_source stop_;
    std::unique_ptr<SearchJob> search_;  // while a search runs
    bool closedWhileSearching_ = false;
    WalkTap walkTap_;
    bool logTroubleTold_ = false;  // a run record that could not be written, told once
    bool listCut_ = false;
    ColumnTypes columnTypes_{};
    int listLimit_ = kListLimit;

    struct LockState {
        bool Locked = false;
        bool SourceButton = true, DestinationButton = true, Mode = true, ExportButton = false;
    } lock_;
    // What the run found and wants back when it lets go of the window.
    struct RunState {
        bool Running = false;
        bool Search = false, Swap = false;
        std::array<bool, 3> Wanted{};  // the preset box, Select, Execute
    } run_;

    // The frame of the window in its normal state. Asked of the window system before the
    // first show; where it could not tell, start-up's size and place are applied again
    // once the real frame is known.
    QMargins frame_;
    bool frameKnown_ = false;
    QSize startOuter_;  // the stored outer size, when startStored_
    bool startStored_ = false;
    bool startPending_ = false;
    QSize normalClient_;  // the client size when last seen in the normal state

    ExportOpenWatcher* exportOpens_ = nullptr;
    QPointer<ProgressWindow> progress_;
    QPointer<FolderPicker> picker_;

    RunCheckHook runCheckHook_;
    std::unique_ptr<FocusKeeper> runFocus_;
    std::unique_ptr<RunJob> runJob_;  // last: stopped and waited for first
};

// Pixels per character of a grid's font, by its size in points.
int GridCharWidth(int pointSize);

// The key the settings are stored under.
inline constexpr const char* kSettingsKey = "Kestrune";

}  // namespace kes
