// The main window: its controls, its session state and its commands. The core does
// the work; this class adapts it to Qt.
#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFuture>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "CheckListModel.h"
#include "DesignLayout.h"
#include "Dialogs.h"
#include "DirListBox.h"
#include "Drives.h"
#include "ExportHost.h"
#include "ExportOpenWatcher.h"
#include "FileSystem.h"
#include "FocusKeeper.h"
#include "FolderEdit.h"
#include "FolderNesting.h"
#include "FolderPicker.h"
#include "FolderText.h"
#include "PlatformSettings.h"
#include "ProgressWindow.h"
#include "RunHost.h"
#include "RunLog.h"
#include "SelectionPresets.h"
#include "SettingsStore.h"
#include "WalkHost.h"
#include "WindowManager.h"
#include "WorkerThread.h"
#include "XlsxWorkbook.h"

using namespace Qt::Literals::StringLiterals;

namespace kes {

namespace {

const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

// Rows the list lays out per turn of the event loop: about half a millisecond of work; a
// million rows are laid out in 62 turns, well within the second between two
// announcements of rows.
constexpr int kLayoutBatch = 16384;

QString Shown(const NString& path) {
    return NativeToQt(path);
}

// A fixed-pitch Japanese font, so the counter headings stand over their counters.
QFont WindowFont() {
    QFont f;
    f.setFamilies({u"ＭＳ ゴシック"_s, u"MS Gothic"_s, u"IPAGothic"_s, u"Noto Sans Mono CJK JP"_s,
                   u"monospace"_s});
    f.setStyleHint(QFont::Monospace);
    f.setPointSize(12);
    return f;
}

QLabel* StaticText(QWidget* parent, const QString& text = QString()) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
    return label;
}

template <class W>
W* Named(W* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

bool FolderExists(const NString& path) {
    return !path.empty() && StatPath(path).Kind == FileKind::Folder;
}

// Presets the picker to `folder`. A folder that can no longer be entered (deleted,
// no permission, a drive without its medium) is told to the user, and the picker
// opens on the nearest parent that can be entered, else on the fallback folder, so
// that a new folder can still be chosen. False when not even that can be entered.
bool PresetPicker(FolderPicker& picker, QWidget* owner, const NString& folder) {
    std::string reason;
    if (!IsBlank(folder)) {
        if (picker.Preset(folder, reason)) return true;
        Dialogs().ShowMessage(owner,
                              CannotEnterText(folder, QString::fromStdString(reason), false));
        for (NString p = ParentFolder(folder); !p.empty(); p = ParentFolder(p)) {
            if (picker.Preset(p, reason)) return true;
        }
    }
    const NString fallback = FallbackFolder();
    if (picker.Preset(fallback, reason)) return true;
    Dialogs().ShowMessage(owner, CannotEnterText(fallback, QString::fromStdString(reason), false));
    return false;
}

// The folder chosen in a picker over `owner`, opened on `current`; nothing when the
// picker could not open or was closed without "決 定".
std::optional<NString> PickFolder(QWidget* owner, const QString& role, const NString& current,
                                  QPointer<FolderPicker>& shown) {
    auto* picker = new FolderPicker(owner);
    shown = picker;
    picker->setWindowTitle(role + u"ドライブ＆フォルダーの選択"_s);
    if (!PresetPicker(*picker, owner, current)) {
        delete picker;
        return std::nullopt;
    }
    const QPointer<FolderPicker> alive = picker;
    const int result = picker->exec();
    if (!alive) return std::nullopt;  // gone with its owner while it was open
    // Closed by the window manager (its close button, Alt+F4), not by "決 定": the user
    // did not choose the folder the list happens to show.
    const bool chosen = result == QDialog::Accepted;
    NString folder = chosen ? picker->Folder() : NString();
    delete picker;
    if (!chosen) return std::nullopt;
    // A drive root is held without its separator ("C:"); the POSIX root stays "/".
    if (folder.size() > 1 && folder.back() == kSep) folder.pop_back();
    return folder;
}

}  // namespace

int GridCharWidth(int pointSize) {
    switch (pointSize) {
        case 8:
        case 9:
            return 6;
        case 10:
            return 7;
        case 11:
        case 12:
            return 8;
        case 13:
            return 9;
        case 14:
        case 15:
            return 10;
        case 16:
            return 11;
        default:
            return 12;
    }
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(u"fmKestrune"_s);
    setWindowTitle(u"Kestrune Ver.1.61"_s);
    setFont(WindowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    setPalette(pal);
    setAutoFillBackground(true);
    layout_ = new DesignLayout(this, QSize(kDesignWidth, kDesignHeight));
    CreateFolderRow();
    CreateCommandRow();
    CreateList();
    CreateCounters();
    SetTabOrder();
    ConnectCommands();
    // The outer size and place of start-up are right from the first frame where the
    // window system tells the frame before the window is shown.
    create();
    if (const std::optional<QMargins> frame = FrameBeforeShow(*this)) {
        frame_ = *frame;
        frameKnown_ = true;
    }
    ApplyMinimumSize();
    resize(std::max(kDesignWidth, minimumWidth()), std::max(kDesignHeight, minimumHeight()));
    normalClient_ = size();
    connect(new FrameWatch(*this), &FrameWatch::Changed, this, [this] { FrameChanged(); });
    LoadSettings();
    PaintCounters();
    PrepareGrid();
    columnTypes_[1] = columnTypes_[2] = columnTypes_[3] = 'L';
    ResetCommands(true);
    presetBox_->setCurrentIndex(0);
}

// One search going on: its walk on a worker thread and what the window takes from it.
struct MainWindow::SearchJob {
    SearchJob(QWidget& window, QWidget* fallback) : Focus(window, fallback) {}
    FocusKeeper Focus;
    WalkHost Feed;
    QTimer Take;
    std::chrono::steady_clock::time_point LastSync;
    std::thread Work;
};

// What the walk came to, or why it broke off.
struct MainWindow::SearchResult {
    WalkOutcome Outcome;
    SearchCounts Counts;
    bool Failed = false;
    QString Failure;
};

// The program never ends while a walk or a run still goes on (the window closed by
// other means than End among them): each is stopped and waited for before anything it
// reports to goes.
MainWindow::~MainWindow() {
    runJob_.reset();
    if (search_) {
        stop_.request_stop();
        search_->Work.join();
    }
}

void MainWindow::CreateFolderRow() {
    sourceLabel_ = Named(StaticText(this, u"コピー元"_s), "STxFmDir");
    layout_->Add(sourceLabel_, {6, 5, 73, 21});
    sourceEdit_ = Named(new FolderEdit(this), "EdFmData");
    layout_->Add(sourceEdit_, {82, 4, 342, 24}, DesignLayout::StretchX);
    sourceButton_ = Named(new QPushButton(u"参 照"_s, this), "BtnFmDir");
    layout_->Add(sourceButton_, {428, 4, 53, 25}, DesignLayout::MoveRight);
    destinationLabel_ = Named(StaticText(this, u"コピー先"_s), "STxToDir");
    layout_->Add(destinationLabel_, {6, 32, 73, 21});
    destinationEdit_ = Named(new FolderEdit(this), "EdToData");
    layout_->Add(destinationEdit_, {82, 31, 342, 24}, DesignLayout::StretchX);
    destinationButton_ = Named(new QPushButton(u"参 照"_s, this), "BtnToDir");
    layout_->Add(destinationButton_, {428, 31, 53, 25}, DesignLayout::MoveRight);
    // A dropped folder is taken only while it could be chosen with the button.
    sourceEdit_->SetDropGate(sourceButton_);
    destinationEdit_->SetDropGate(destinationButton_);
}

void MainWindow::CreateCommandRow() {
    modeGroup_ = Named(new QGroupBox(u"処理区分"_s, this), "RdGCporDl");
    layout_->Add(modeGroup_, {6, 60, 124, 45});
    copyMode_ = Named(new QRadioButton(u"ｺﾋﾟｰ"_s, modeGroup_), "RdGCporDl_0");
    copyMode_->setGeometry(8, 20, 56, 22);
    deleteMode_ = Named(new QRadioButton(u"削除"_s, modeGroup_), "RdGCporDl_1");
    deleteMode_->setGeometry(66, 20, 56, 22);
    copyMode_->setChecked(true);

    searchButton_ = Named(new QPushButton(u"検索"_s, this), "BtnSearch");
    layout_->Add(searchButton_, {135, 70, 49, 25});
    swapButton_ = Named(new QPushButton(u"交換"_s, this), "BtnChange");
    layout_->Add(swapButton_, {190, 70, 49, 25});
    presetBox_ = Named(new QComboBox(this), "CmbSelect");
    layout_->Add(presetBox_, {244, 70, 73, 24});
    presetBox_->setEditable(true);
    presetBox_->addItems({u"全選択"_s, u"新規"_s, u"新しい"_s});
    selectButton_ = Named(new QPushButton(u"選択"_s, this), "BtnSelect");
    layout_->Add(selectButton_, {323, 70, 49, 25});
    executeButton_ = Named(new QPushButton(u"実行"_s, this), "BtnEnter");
    layout_->Add(executeButton_, {378, 70, 49, 25});
    endButton_ = Named(new QPushButton(u"終了"_s, this), "BtnPrgEnd");
    layout_->Add(endButton_, {433, 70, 49, 25});
}

void MainWindow::CreateList() {
    entryList_ = Named(new QListView(this), "CLBCopyFile");
    layout_->Add(entryList_, {6, 112, 478, 396}, DesignLayout::StretchX | DesignLayout::StretchY);
    entryList_->setUniformItemSizes(true);
    // Every batch of new rows makes the view lay out all its rows again (about 30 ns a
    // row: 30 ms at a million). In batches, each turn of the event loop lays out at most
    // kLayoutBatch rows, and the window never stands still for the whole list.
    entryList_->setLayoutMode(QListView::Batched);
    entryList_->setBatchSize(kLayoutBatch);
    // Scrolled by the item, the view copies every row's place to count the rows of a page
    // each time its scroll bar is set, after every layout: 40 ms at a million rows. By the
    // pixel the scroll bar comes from the list's height; the wheel still moves whole rows.
    entryList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    entryList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    entryList_->setSelectionMode(QAbstractItemView::SingleSelection);
    model_ = new CheckListModel(checkList_, this);
    entryList_->setModel(model_);
}

void MainWindow::CreateCounters() {
    counterHeadings_ = Named(
        new QLabel(u"新規　  新しい   古い     同じ　  ﾌｫﾙﾀﾞｰ  処理数"_s, this), "LblRsltCnt");
    layout_->Add(counterHeadings_, {26, 516, 384, 16}, DesignLayout::MoveDown);
    const auto counter = [this](const char* name, int left) {
        QLabel* label = Named(StaticText(this), name);
        layout_->Add(label, {left, 536, 57, 20}, DesignLayout::MoveDown);
        return label;
    };
    newCount_ = counter("STxCntNewFl", 14);
    newerCount_ = counter("STxCntLarge", 82);
    olderCount_ = counter("STxCntSmall", 150);
    equalCount_ = counter("STxCntEqual", 218);
    folderCount_ = counter("STxCntFolder", 290);
    processedCount_ = counter("STxCntResult", 358);
    exportButton_ = Named(new QPushButton(u"Excel"_s, this), "BtnXlsCnv");
    layout_->Add(exportButton_, {424, 524, 53, 25}, DesignLayout::MoveDown);
    exportButton_->setEnabled(false);
}

void MainWindow::SetTabOrder() {
    QWidget* order[] = {sourceEdit_, sourceButton_, destinationEdit_, destinationButton_,
                        copyMode_,   deleteMode_,   searchButton_,    swapButton_,
                        presetBox_,  selectButton_, executeButton_,   endButton_,
                        entryList_,  exportButton_};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    // Enter presses the focused button, as Space does (outside a dialog Qt leaves Enter
    // to buttons that are auto-default).
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(true);
}

void MainWindow::ConnectCommands() {
    connect(sourceEdit_, &FolderEdit::FolderDropped, this,
            [this](const NString& folder) { TakeFolder(FolderRole::Source, folder); });
    connect(destinationEdit_, &FolderEdit::FolderDropped, this,
            [this](const NString& folder) { TakeFolder(FolderRole::Destination, folder); });
    connect(sourceButton_, &QPushButton::clicked, this,
            [this] { onFolderButtonClicked(FolderRole::Source); });
    connect(destinationButton_, &QPushButton::clicked, this,
            [this] { onFolderButtonClicked(FolderRole::Destination); });
    connect(searchButton_, &QPushButton::clicked, this, &MainWindow::onSearchClicked);
    connect(swapButton_, &QPushButton::clicked, this, &MainWindow::onSwapClicked);
    connect(selectButton_, &QPushButton::clicked, this, &MainWindow::onSelectClicked);
    connect(executeButton_, &QPushButton::clicked, this, &MainWindow::onExecuteClicked);
    connect(endButton_, &QPushButton::clicked, this, &MainWindow::onEndClicked);
    connect(exportButton_, &QPushButton::clicked, this, &MainWindow::onExportClicked);
}

void MainWindow::LoadSettings() {
    startStored_ = ReadStoredSettings(kSettingsKey, settings_, PlatformSettings());
    if (startStored_) startOuter_ = QSize(settings_.Width, settings_.Height);
    if (!FolderExists(settings_.Source)) settings_.Source = FallbackFolder();
    if (!FolderExists(settings_.Destination)) settings_.Destination = FallbackFolder();
    sourceEdit_->setText(Shown(settings_.Source));
    destinationEdit_->setText(Shown(settings_.Destination));
    PlaceAtStart();
}

void MainWindow::PaintCounters() {
    const QColor windowColour = QApplication::palette().color(QPalette::Base);
    for (QLabel* counter :
         {newCount_, newerCount_, olderCount_, equalCount_, folderCount_, processedCount_}) {
        QPalette pal = counter->palette();
        pal.setColor(QPalette::Window, windowColour);
        counter->setPalette(pal);
        counter->setAutoFillBackground(true);
    }
}

// The grid's columns are as wide as the window's font makes them, as every control's.
void MainWindow::PrepareGrid() {
    const int w = GridCharWidth(font().pointSize());
    constexpr int kChars[ResultGrid::kCols] = {4, 20, 19, 19};
    for (int c = 0; c < ResultGrid::kCols; ++c) {
        grid_.SetCell(c, 0, kGridHeader[static_cast<std::size_t>(c)]);
        grid_.SetColWidth(c, w * kChars[c] + 4);
    }
}

void MainWindow::SetFolders(const NString& source, const NString& destination) {
    settings_.Source = source;
    settings_.Destination = destination;
    sourceEdit_->setText(Shown(settings_.Source));
    destinationEdit_->setText(Shown(settings_.Destination));
}

int MainWindow::ModeIndex() const {
    return deleteMode_->isChecked() ? 1 : 0;
}

void MainWindow::SetModeIndex(int index) {
    (index == 1 ? deleteMode_ : copyMode_)->setChecked(true);
}

int MainWindow::PresetIndex() const {
    const int index = presetBox_->currentIndex();
    if (index >= 0 && presetBox_->isEditable() &&
        presetBox_->currentText() != presetBox_->itemText(index))
        return -1;
    return index;
}

void MainWindow::ResetCommands(bool searchAllowed) {
    searchButton_->setEnabled(searchAllowed);
    swapButton_->setEnabled(searchAllowed);
    presetBox_->setEnabled(false);
    selectButton_->setEnabled(false);
    executeButton_->setEnabled(false);
}

void MainWindow::LockCommands(bool lock) {
    if (lock == lock_.Locked) return;
    if (lock) {
        lock_ = {true, sourceButton_->isEnabled(), destinationButton_->isEnabled(),
                 modeGroup_->isEnabled(), exportButton_->isEnabled()};
        for (QWidget* w : std::initializer_list<QWidget*>{sourceButton_, destinationButton_,
                                                          modeGroup_, presetBox_, selectButton_,
                                                          executeButton_, exportButton_})
            w->setEnabled(false);
        return;
    }
    sourceButton_->setEnabled(lock_.SourceButton);
    destinationButton_->setEnabled(lock_.DestinationButton);
    modeGroup_->setEnabled(lock_.Mode);
    exportButton_->setEnabled(lock_.ExportButton);
    lock_.Locked = false;
}

void MainWindow::StartProgress(const QString& caption, Clip clip) {
    progress_ = new ProgressWindow(this);
    progress_->Start(this, caption, clip);
}

ProgressWindow* MainWindow::Progress() const {
    return progress_;
}

FolderPicker* MainWindow::Picker() const {
    return picker_;
}

void MainWindow::ReleaseProgress() {
    if (!progress_) return;
    // Out of sight at once, so a message that follows is not shown under it; destroyed
    // when the queue is next handled.
    progress_->hide();
    progress_->Release();
}

void MainWindow::SetRunning(bool running) {
    if (running == run_.Running) return;
    if (running) {
        run_.Search = searchButton_->isEnabled();
        run_.Swap = swapButton_->isEnabled();
        run_.Wanted = {presetBox_->isEnabled(), selectButton_->isEnabled(),
                       executeButton_->isEnabled()};
        LockCommands(true);
        searchButton_->setEnabled(false);
        swapButton_->setEnabled(false);
        run_.Running = true;
        return;
    }
    run_.Running = false;
    LockCommands(false);
    searchButton_->setEnabled(run_.Search);
    swapButton_->setEnabled(run_.Swap);
    presetBox_->setEnabled(run_.Wanted[0]);
    selectButton_->setEnabled(run_.Wanted[1]);
    executeButton_->setEnabled(run_.Wanted[2]);
}

void MainWindow::EnableRunCommand(RunCommand command, bool on) {
    const auto i = static_cast<std::size_t>(command);
    if (run_.Running) {
        run_.Wanted[i] = on;  // takes effect when the run lets go of the commands
        return;
    }
    QWidget* commands[] = {presetBox_, selectButton_, executeButton_};
    commands[i]->setEnabled(on);
}

namespace {

void SetNumber(QLabel* label, std::int32_t n) {
    const QString text = QString::number(n);
    if (label->text() != text) label->setText(text);
}

}  // namespace

void MainWindow::ShowCounts(const SearchCounts& counts) {
    SetNumber(newCount_, counts.NewFiles);
    SetNumber(newerCount_, counts.Newer);
    SetNumber(equalCount_, counts.Equal);
    SetNumber(olderCount_, counts.Older);
    SetNumber(folderCount_, counts.Folders);
    if (!processedCount_->text().isEmpty()) processedCount_->clear();
}

void MainWindow::ShowProcessedCount(const QString& text) {
    processedCount_->setText(text);
}

void MainWindow::onFolderButtonClicked(FolderRole role) {
    const bool source = role == FolderRole::Source;
    if (const std::optional<NString> folder =
            PickFolder(this, source ? u"コピー元"_s : u"コピー先"_s,
                       source ? settings_.Source : settings_.Destination, picker_))
        TakeFolder(role, *folder);
}

void MainWindow::TakeFolder(FolderRole role, const NString& folder) {
    const bool source = role == FolderRole::Source;
    (source ? settings_.Source : settings_.Destination) = folder;
    (source ? sourceEdit_ : destinationEdit_)->setText(Shown(folder));
    if (!IsBlank(settings_.Source) && !IsBlank(settings_.Destination)) ResetCommands(true);
    model_->Reset();
}

void MainWindow::onSearchClicked() {
    if (search_ || RefusedNesting()) return;
    // Made before the commands are locked: it keeps the focus the user had.
    auto job = std::make_unique<SearchJob>(*this, searchButton_);
    StartSearch();
    search_ = std::move(job);
    RunSearch();
}

// Two folders that lie in each other are refused before anything changes: a copy
// would put the tree into itself again on every run.
bool MainWindow::RefusedNesting() {
    const FolderNesting nesting = NestingOf(settings_.Source, settings_.Destination);
    if (nesting == FolderNesting::Apart) return false;
    Dialogs().ShowMessage(this, QString::fromUtf8(NestingMessage(nesting)));
    return true;
}

// Empties the list, the counters and the grid, holds the commands and shows progress.
void MainWindow::StartSearch() {
    model_->Reset();
    for (QLabel* counter : {newCount_, newerCount_, equalCount_, olderCount_, folderCount_})
        counter->clear();
    ClearGrid(grid_);
    ResetCommands(false);
    LockCommands(true);
    StartProgress(u"ファイルの検索処理中！！"_s, Clip::FindFile);
    counts_ = SearchCounts{};
    listCut_ = false;
}

// Starts the walk on a worker thread. The window takes what it lists once a frame and
// finishes the search when the walk has returned; meanwhile only End can stop it.
void MainWindow::RunSearch() {
    SearchJob& job = *search_;
    job.Feed.SetTap(walkTap_);
    job.Take.setTimerType(Qt::PreciseTimer);
    connect(&job.Take, &QTimer::timeout, this, &MainWindow::TakeWalked);
    job.Take.start(WalkHost::kTakeEvery);
    try {
        job.Work = std::thread(
            [this, &job, from = settings_.Source, to = settings_.Destination, limit = listLimit_] {
                // The window's thread goes first when the cores are busy: it only takes
                // what the walk told, and a late frame is what the user sees.
                LowerThisThreadsPriority();
                SearchResult r;
                try {
                    FolderWalk walk(job.Feed, stop_.get_token());
                    walk.SetListLimit(limit);
                    r.Outcome = walk.Search(from, from, to, r.Counts);
                } catch (const std::exception& e) {
                    // The list keeps what was found; the window must come back in any case.
                    r.Failed = true;
                    r.Failure = QString::fromLocal8Bit(e.what());
                } catch (...) {
                    r.Failed = true;
                }
                QMetaObject::invokeMethod(
                    this, [this, r = std::move(r)] { FinishSearch(r); }, Qt::QueuedConnection);
            });
    } catch (const std::system_error& e) {
        // No thread to be had: the search breaks off as a failing walk does.
        SearchResult r;
        r.Failed = true;
        r.Failure = QString::fromLocal8Bit(e.what());
        FinishSearch(r);
    }
}

// The rows listed since the last frame go into the list and the grid; the view is told
// of new rows as often as its layouts allow.
void MainWindow::TakeWalked() {
    SearchJob& job = *search_;
    if (job.Feed.TakeInto(checkList_, grid_, counts_, WalkHost::Take::UnlessBusy,
                          WalkHost::kRowsPerTake))
        ShowCounts(counts_);
    const auto now = std::chrono::steady_clock::now();
    if (now - job.LastSync >= WalkHost::SyncInterval(model_->rowCount())) {
        model_->Sync();
        job.LastSync = now;
    }
}

// The walk has returned. Its messages come as they came when the window waited for
// it: the limit, the folders that could not be opened, then, with the commands back,
// why it broke off. A window closed meanwhile tells nothing more.
void MainWindow::FinishSearch(const SearchResult& result) {
    std::unique_ptr<SearchJob> job = std::move(search_);
    if (job->Work.joinable()) job->Work.join();  // it has only this call left to return from
    job->Take.stop();
    // Everything told: what an earlier take left, then the rest.
    constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
    while (job->Feed.RowsLeft())
        job->Feed.TakeInto(checkList_, grid_, counts_, WalkHost::Take::All, kAll);
    if (job->Feed.TakeInto(checkList_, grid_, counts_, WalkHost::Take::All, kAll))
        ShowCounts(counts_);
    model_->Sync();
    counts_ = result.Counts;
    listCut_ = result.Outcome.CutShort || job->Feed.LimitMet();
    const bool tell = !closedWhileSearching_;
    closedWhileSearching_ = false;
    if (tell && listCut_) Dialogs().ShowMessage(this, QString::fromUtf8(kListLimitMessage));
    if (tell && !result.Failed && !result.Outcome.Unopened.Empty())
        Dialogs().ShowMessage(
            this, QString::fromStdString(UnopenedFoldersMessage(result.Outcome.Unopened)));
    ReleaseProgress();
    ResetCommands(true);
    LockCommands(false);
    if (checkList_.Count() > 0) {
        presetBox_->setEnabled(true);
        selectButton_->setEnabled(true);
        executeButton_->setEnabled(true);
        exportButton_->setEnabled(true);
    }
    job->Focus.Restore();
    if (tell && result.Failed)
        Dialogs().ShowMessage(this, u"検索を中断しました！！\n\n"_s + result.Failure);
}

void MainWindow::onSwapClicked() {
    std::swap(settings_.Source, settings_.Destination);
    sourceEdit_->setText(Shown(settings_.Source));
    destinationEdit_->setText(Shown(settings_.Destination));
    onSearchClicked();
}

void MainWindow::onSelectClicked() {
    ApplyPreset(checkList_, PresetOf(PresetIndex()));
    model_->TicksChanged();
}

// The refusals and the confirmation come first, on the window's thread; the run then goes
// on a worker thread while the window stays live, and FinishRun takes it back.
void MainWindow::onExecuteClicked() {
    if (runJob_) return;
    RunRequest request = TickedRequest(ModeIndex() == 1 ? RunMode::Delete : RunMode::Copy,
                                       {settings_.Source, settings_.Destination}, checkList_);
    // A finished run leaves Execute disabled; the focus then goes to Search, the
    // command that shows what the run did.
    auto focus = std::make_unique<FocusKeeper>(*this, searchButton_);
    RunHost host(*this);
    if (!BeginExecute(host, request)) return;
    runFocus_ = std::move(focus);
    runJob_ = std::make_unique<RunJob>(*this, std::move(request));
    runJob_->Start(runCheckHook_, [this] { FinishRun(); });
}

void MainWindow::FinishRun() {
    const std::unique_ptr<RunJob> job = std::move(runJob_);
    const RunResult& r = job->Result();
    RunHost host(*this);
    if (job->Fault().empty()) {
        EndExecute(host, job->Mode(), r);
    } else {
        // The job gave up on something other than a file: what it did stays done, and
        // the window comes back with the reason.
        RunFailures failures = r.Failures;
        failures.Add({settings_.Source, job->Fault()});
        host.ProgressRelease();
        host.SetRunning(false);
        host.ShowMessage(FailuresMessage(failures));
    }
    job->Log().End(OutcomeWord(job->Fault().empty() ? r.Outcome : RunOutcome::Stopped), r.Count,
                   r.Failures.Total);
    // The record is a help, not the work: a record that cannot be written is told once a
    // session, after the run, and never while End closes the window.
    const std::string trouble = job->Log().TakeTrouble();
    if (!trouble.empty() && !logTroubleTold_ && !endRequested_) {
        logTroubleTold_ = true;
        Dialogs().ShowMessage(
            this, u"実行記録（ログ）を書き込めませんでした。コピーと削除には影響ありません。\n"_s +
                      QString::fromStdString(trouble));
    }
    if (runFocus_) runFocus_->Restore();
    runFocus_.reset();
    emit RunEnded();
    if (endRequested_) close();
}

bool MainWindow::StopRunForEnd() {
    if (!runJob_) return false;
    runJob_->RequestStop();
    return true;
}

void MainWindow::onEndClicked() {
    endRequested_ = true;
    stop_.request_stop();
    // A run stops at its next check; the window closes once it has returned.
    const bool runGoesOn = StopRunForEnd();
    // A maximised window stores its normal size: the next start opens a normal window.
    const QSize outer = NormalOuterSize();
    settings_.Height = outer.height();
    settings_.Width = outer.width();
    // Closing without a word would lose the settings unnoticed; say so, then close
    // all the same, so the program does not stay behind with the stop flag raised.
    if (!WriteStoredSettings(kSettingsKey, settings_, PlatformSettings()))
        Dialogs().ShowMessage(this, u"設定の保存に失敗しました！！"_s);
    if (!runGoesOn) close();
}

void MainWindow::onExportClicked() {
    XlsxWorkbook book;
    ExportHost host(this);
    ExportGrid(grid_, columnTypes_, book, host);
    if (!exportOpens_) exportOpens_ = new ExportOpenWatcher(*this);
    exportOpens_->Add(book.TakePendingOpens());
}

QSize MainWindow::OuterSize() const {
    const QMargins shown = FrameOf(*this);
    const QMargins f = isVisible() && !shown.isNull() ? shown : frame_;
    return size().grownBy(f);
}

QSize MainWindow::NormalOuterSize() const {
    return InNormalState() ? OuterSize() : normalClient_.grownBy(frame_);
}

void MainWindow::SetOuterSize(int width, int height) {
    resize(
        QSize(std::max(width, kMinOuterWidth), std::max(height, kMinOuterHeight)).shrunkBy(frame_));
}

bool MainWindow::InNormalState() const {
    return !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

void MainWindow::ApplyMinimumSize() {
    setMinimumSize(std::max(0, kMinOuterWidth - frame_.left() - frame_.right()),
                   std::max(0, kMinOuterHeight - frame_.top() - frame_.bottom()));
}

// The stored outer size (the designed client size at a first start), centred on the
// whole screen less 28 pixels by the classic formula; then kept on the screen's
// available area, so that a size stored on a larger screen, or a panel along an edge,
// can never put the title bar out of reach.
void MainWindow::PlaceAtStart() {
    QSize outer = startStored_ ? startOuter_ : QSize(kDesignWidth, kDesignHeight).grownBy(frame_);
    outer = outer.expandedTo(QSize(kMinOuterWidth, kMinOuterHeight));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole = screen ? screen->geometry() : QRect();
    const QRect avail = screen ? screen->availableGeometry() : QRect();
    if (avail.isValid())
        outer = outer.boundedTo(avail.size()).expandedTo(minimumSize().grownBy(frame_));
    // Integer division truncates towards zero, also for a window larger than the screen.
    QPoint at(whole.left() + (whole.width() - 28 - outer.width()) / 2,
              whole.top() + (whole.height() - 28 - outer.height()) / 2);
    if (avail.isValid()) {
        at.setX(std::max(avail.left(), std::min(at.x(), avail.right() + 1 - outer.width())));
        at.setY(std::max(avail.top(), std::min(at.y(), avail.bottom() + 1 - outer.height())));
    }
    setGeometry(QRect(at + QPoint(frame_.left(), frame_.top()), outer.shrunkBy(frame_)));
    normalClient_ = size();
    // Made before the window is shown: made again if the real frame turns out otherwise.
    startPending_ = !isVisible();
}

// The window system tells the frame late or changes it (X11: once the window manager
// has framed the window, or a new theme). The minimum outer size follows it; start-up's
// size and place are made again if they were made with another frame.
void MainWindow::FrameChanged() {
    if (!isVisible() || !InNormalState()) return;
    const QMargins shown = FrameOf(*this);
    // Before the window manager has framed the window, Qt reports no frame at all.
    if (shown.isNull()) return;
    const bool changed = !frameKnown_ || shown != frame_;
    frame_ = shown;
    frameKnown_ = true;
    if (changed) {
        ApplyMinimumSize();
        if (startPending_) PlaceAtStart();
    }
    startPending_ = false;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (InNormalState()) normalClient_ = size();
    FrameChanged();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FrameChanged();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FrameChanged();
}

// Closed while a search runs (End or the title bar): the walk is asked to stop, and the
// program ends once it has returned (see the destructor).
void MainWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (!search_ || !event->isAccepted()) return;
    stop_.request_stop();
    closedWhileSearching_ = true;
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) FrameChanged();
}

}  // namespace kes
