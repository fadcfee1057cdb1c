#include "MainWindow.h"
#include "SearchCounts.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "CheckListModel.h"
#include "Dialogs.h"
#include "FocusKeeper.h"
#include "FolderEdit.h"
#include "FolderText.h"
#include "FileSystem.h"
#include "Pump.h"
#include "PlatformSettings.h"
#include "WalkHost.h"
#include "WindowManager.h"
#include "ProgressWindow.h"

using namespace Qt::Literals::StringLiterals;

kes::StoredSettings CopyFileDt;
kes::SearchCounts SearchCnt;
bool PrgEndFlag = false;
bool OverFlag = false;
std::array<char, 257> XlsColType{};
MainWindow* fmKestrune = nullptr;

namespace {

const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

// Rows the list lays out per turn of the event loop: about 2 ms of work; a million rows
// are laid out in 16 turns, well within the second between two announcements of rows.
constexpr int kLayoutBatch = 65536;

QString Shown(const kes::NString& path) {
    return kes::NativeToQt(path);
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

bool FolderExists(const kes::NString& path) {
    return !path.empty() && kes::StatPath(path).Kind == kes::FileKind::Folder;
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
    fmKestrune = this;
    setObjectName(u"fmKestrune"_s);
    setWindowTitle(u"Kestrune Ver.1.61"_s);
    setFont(WindowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    setPalette(pal);
    setAutoFillBackground(true);
    CreateControls();
    // The outer size and place of start-up are right from the first frame where the
    // window system tells the frame before the window is shown.
    create();
    if (const std::optional<QMargins> frame = kes::FrameBeforeShow(*this)) {
        frame_ = *frame;
        frameKnown_ = true;
    }
    ApplyMinimumSize();
    resize(std::max(kDesignWidth, minimumWidth()), std::max(kDesignHeight, minimumHeight()));
    normalClient_ = size();
    connect(new kes::FrameWatch(*this), &kes::FrameWatch::Changed, this,
            [this] { FrameChanged(); });
    FormCreate();
}

MainWindow::~MainWindow() {
    if (fmKestrune == this) fmKestrune = nullptr;
}

template <class W>
W* MainWindow::Place(W* control, const char* name, QRect design, unsigned anchors) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(design);
    placed_.push_back({control, design, anchors});
    return control;
}

void MainWindow::CreateControls() {
    STxFmDir = Place(StaticText(this, u"コピー元"_s), "STxFmDir", {6, 5, 73, 21});
    auto* fmEdit = new kes::FolderEdit(this);
    EdFmData = Place(fmEdit, "EdFmData", {82, 4, 342, 24}, AnchorStretchX);
    BtnFmDir = Place(new QPushButton(u"参 照"_s, this), "BtnFmDir", {428, 4, 53, 25}, AnchorRight);
    STxToDir = Place(StaticText(this, u"コピー先"_s), "STxToDir", {6, 32, 73, 21});
    auto* toEdit = new kes::FolderEdit(this);
    EdToData = Place(toEdit, "EdToData", {82, 31, 342, 24}, AnchorStretchX);
    BtnToDir = Place(new QPushButton(u"参 照"_s, this), "BtnToDir", {428, 31, 53, 25}, AnchorRight);

    RdGCporDl = Place(new QGroupBox(u"処理区分"_s, this), "RdGCporDl", {6, 60, 124, 45});
    modeCopy_ = new QRadioButton(u"ｺﾋﾟｰ"_s, RdGCporDl);
    modeCopy_->setObjectName(u"RdGCporDl_0"_s);
    modeCopy_->setGeometry(8, 20, 56, 22);
    modeDelete_ = new QRadioButton(u"削除"_s, RdGCporDl);
    modeDelete_->setObjectName(u"RdGCporDl_1"_s);
    modeDelete_->setGeometry(66, 20, 56, 22);
    modeCopy_->setChecked(true);

    BtnSearch = Place(new QPushButton(u"検索"_s, this), "BtnSearch", {135, 70, 49, 25});
    BtnChange = Place(new QPushButton(u"交換"_s, this), "BtnChange", {190, 70, 49, 25});
    CmbSelect = Place(new QComboBox(this), "CmbSelect", {244, 70, 73, 24});
    CmbSelect->setEditable(true);
    CmbSelect->addItems({u"全選択"_s, u"新規"_s, u"新しい"_s});
    BtnSelect = Place(new QPushButton(u"選択"_s, this), "BtnSelect", {323, 70, 49, 25});
    BtnEnter = Place(new QPushButton(u"実行"_s, this), "BtnEnter", {378, 70, 49, 25});
    BtnPrgEnd = Place(new QPushButton(u"終了"_s, this), "BtnPrgEnd", {433, 70, 49, 25});

    CLBCopyFile = Place(new QListView(this), "CLBCopyFile", {6, 112, 478, 396},
                        AnchorStretchX | AnchorStretchY);
    CLBCopyFile->setUniformItemSizes(true);
    // Every batch of new rows makes the view lay out all its rows again (about 30 ns a
    // row: 30 ms at a million). In batches, each turn of the event loop lays out at most
    // kLayoutBatch rows, and the window never stands still for the whole list.
    CLBCopyFile->setLayoutMode(QListView::Batched);
    CLBCopyFile->setBatchSize(kLayoutBatch);
    CLBCopyFile->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CLBCopyFile->setSelectionMode(QAbstractItemView::SingleSelection);
    model_ = new kes::CheckListModel(checkList_, this);
    CLBCopyFile->setModel(model_);

    LblRsltCnt = Place(new QLabel(u"新規　  新しい   古い     同じ　  ﾌｫﾙﾀﾞｰ  処理数"_s, this),
                       "LblRsltCnt", {26, 516, 384, 16}, AnchorBottom);
    STxCntNewFl = Place(StaticText(this), "STxCntNewFl", {14, 536, 57, 20}, AnchorBottom);
    STxCntLarge = Place(StaticText(this), "STxCntLarge", {82, 536, 57, 20}, AnchorBottom);
    STxCntSmall = Place(StaticText(this), "STxCntSmall", {150, 536, 57, 20}, AnchorBottom);
    STxCntEqual = Place(StaticText(this), "STxCntEqual", {218, 536, 57, 20}, AnchorBottom);
    STxCntFolder = Place(StaticText(this), "STxCntFolder", {290, 536, 57, 20}, AnchorBottom);
    STxCntResult = Place(StaticText(this), "STxCntResult", {358, 536, 57, 20}, AnchorBottom);
    BtnXlsCnv =
        Place(new QPushButton(u"Excel"_s, this), "BtnXlsCnv", {424, 524, 53, 25}, AnchorBottom);
    BtnXlsCnv->setEnabled(false);

    QWidget* order[] = {EdFmData,    BtnFmDir,  EdToData,    BtnToDir,  modeCopy_,
                        modeDelete_, BtnSearch, BtnChange,   CmbSelect, BtnSelect,
                        BtnEnter,    BtnPrgEnd, CLBCopyFile, BtnXlsCnv};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    // Enter presses the focused button, as Space does (outside a dialog Qt leaves Enter
    // to buttons that are auto-default).
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(true);

    fmEdit->SetDropGate(BtnFmDir);
    toEdit->SetDropGate(BtnToDir);
    connect(fmEdit, &kes::FolderEdit::FolderDropped, this,
            [this](const kes::NString& folder) { TakeFolder(BtnFmDir, folder); });
    connect(toEdit, &kes::FolderEdit::FolderDropped, this,
            [this](const kes::NString& folder) { TakeFolder(BtnToDir, folder); });
    connect(BtnFmDir, &QPushButton::clicked, this, [this] { SearchDirClick(BtnFmDir); });
    connect(BtnToDir, &QPushButton::clicked, this, [this] { SearchDirClick(BtnToDir); });
    connect(BtnSearch, &QPushButton::clicked, this, [this] { BtnSearchClick(); });
    connect(BtnChange, &QPushButton::clicked, this, [this] { BtnChangeClick(); });
    connect(BtnSelect, &QPushButton::clicked, this, [this] { BtnSelectClick(); });
    connect(BtnEnter, &QPushButton::clicked, this, [this] { BtnEnterClick(); });
    connect(BtnPrgEnd, &QPushButton::clicked, this, [this] { BtnPrgEndClick(); });
    connect(BtnXlsCnv, &QPushButton::clicked, this, [this] { BtnXlsCnvClick(); });
}

int MainWindow::ModeIndex() const {
    return modeDelete_->isChecked() ? 1 : 0;
}

void MainWindow::SetModeIndex(int index) {
    (index == 1 ? modeDelete_ : modeCopy_)->setChecked(true);
}

void MainWindow::FormCreate() {
    startStored_ = kes::ReadStoredSettings(kSettingsKey, CopyFileDt, kes::PlatformSettings());
    if (startStored_) startOuter_ = QSize(CopyFileDt.Width, CopyFileDt.Height);
    if (!FolderExists(CopyFileDt.Source)) CopyFileDt.Source = kes::FallbackFolder();
    if (!FolderExists(CopyFileDt.Destination)) CopyFileDt.Destination = kes::FallbackFolder();
    EdFmData->setText(Shown(CopyFileDt.Source));
    EdToData->setText(Shown(CopyFileDt.Destination));
    PlaceAtStart();

    const QColor windowColour = QApplication::palette().color(QPalette::Base);
    for (QLabel* counter :
         {STxCntNewFl, STxCntLarge, STxCntSmall, STxCntEqual, STxCntFolder, STxCntResult}) {
        QPalette pal = counter->palette();
        pal.setColor(QPalette::Window, windowColour);
        counter->setPalette(pal);
        counter->setAutoFillBackground(true);
    }

    // The hidden grid uses the window's font, as every control does.
    const int w = GridCharWidth(font().pointSize());
    constexpr int kChars[kes::ResultGrid::kCols] = {4, 20, 19, 19};
    for (int c = 0; c < kes::ResultGrid::kCols; ++c) {
        StGCopyFile.SetCell(c, 0, kes::kGridHeader[static_cast<std::size_t>(c)]);
        StGCopyFile.SetColWidth(c, w * kChars[c] + 4);
    }

    XlsColType[1] = XlsColType[2] = XlsColType[3] = 'L';
    BtnEnableSet(true);
    CmbSelect->setCurrentIndex(0);
    PrgEndFlag = false;
}

void MainWindow::BtnEnableSet(bool Flag) {
    BtnSearch->setEnabled(Flag);
    BtnChange->setEnabled(Flag);
    CmbSelect->setEnabled(false);
    BtnSelect->setEnabled(false);
    BtnEnter->setEnabled(false);
}

void MainWindow::LockCommands(bool lock) {
    if (lock == lock_.Locked) return;
    if (lock) {
        lock_ = {true, BtnFmDir->isEnabled(), BtnToDir->isEnabled(), RdGCporDl->isEnabled(),
                 BtnXlsCnv->isEnabled()};
        for (QWidget* w : std::initializer_list<QWidget*>{BtnFmDir, BtnToDir, RdGCporDl, CmbSelect,
                                                          BtnSelect, BtnEnter, BtnXlsCnv})
            w->setEnabled(false);
        return;
    }
    BtnFmDir->setEnabled(lock_.FmDir);
    BtnToDir->setEnabled(lock_.ToDir);
    RdGCporDl->setEnabled(lock_.Mode);
    BtnXlsCnv->setEnabled(lock_.XlsCnv);
    lock_.Locked = false;
}

void MainWindow::BtnSearchClick() {
    kes::FocusKeeper focus(*this, BtnSearch);
    model_->Reset();
    for (QLabel* counter : {STxCntNewFl, STxCntLarge, STxCntEqual, STxCntSmall, STxCntFolder})
        counter->clear();
    kes::StGridClear(StGCopyFile);
    BtnEnableSet(false);
    LockCommands(true);

    fmAnimate = new ProgressWindow(this);
    fmAnimate->Start(this, u"ファイルの検索処理中！！"_s, kes::Clip::FindFile);

    SearchCnt = kes::SearchCounts{};
    OverFlag = false;

    const kes::NString from = CopyFileDt.Source;
    const kes::NString to = CopyFileDt.Destination;
    QString failure;
    try {
        BuildList(from, from, to, checkList_, SearchCnt);
    } catch (const std::exception& e) {
        // The list keeps what was found; the window must come back in any case.
        model_->Sync();
        failure = QString::fromLocal8Bit(e.what());
    }

    if (fmAnimate) fmAnimate->Release();
    kes::ProcessMessages();

    BtnEnableSet(true);
    LockCommands(false);
    if (checkList_.Count() > 0) {
        CmbSelect->setEnabled(true);
        BtnSelect->setEnabled(true);
        BtnEnter->setEnabled(true);
        BtnXlsCnv->setEnabled(true);
    }
    focus.Restore();
    if (!failure.isEmpty())
        kes::Dialogs().ShowMessage(this, u"検索を中断しました！！\n\n"_s + failure);
}

void MainWindow::BtnChangeClick() {
    std::swap(CopyFileDt.Source, CopyFileDt.Destination);
    EdFmData->setText(Shown(CopyFileDt.Source));
    EdToData->setText(Shown(CopyFileDt.Destination));
    BtnSearchClick();
}

void MainWindow::BuildList(const kes::NString& OrgPath, const kes::NString& FmPath,
                            const kes::NString& ToPath, kes::TickedList& CkListBox,
                            kes::SearchCounts& CompCnt) {
    kes::WalkHost host(*this);
    kes::FolderWalk walk(host, StGCopyFile, PrgEndFlag, OverFlag);
    walk.SetListLimit(listLimit_);
    walk.SetPumpInterval(kes::WalkHost::kPumpEvery);
    walk.BuildList(OrgPath, FmPath, ToPath, CkListBox, CompCnt);
    model_->Sync();
}

void MainWindow::BtnPrgEndClick() {
    PrgEndFlag = true;
    // A maximised window stores its normal size: the next start opens a normal window.
    const QSize outer = NormalOuterSize();
    CopyFileDt.Height = outer.height();
    CopyFileDt.Width = outer.width();
    // Closing without a word would lose the settings unnoticed; say so, then close
    // all the same, so the program does not stay behind with the stop flag raised.
    if (!kes::WriteStoredSettings(kSettingsKey, CopyFileDt, kes::PlatformSettings()))
        kes::Dialogs().ShowMessage(this, u"設定の保存に失敗しました！！"_s);
    close();
}

QSize MainWindow::OuterSize() const {
    const QMargins shown = kes::FrameOf(*this);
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

void MainWindow::ApplyAnchors() {
    const int dw = width() - kDesignWidth;
    const int dh = height() - kDesignHeight;
    for (const Placed& p : placed_) {
        QRect r = p.Design;
        if (p.Anchors & AnchorRight) r.translate(dw, 0);
        if (p.Anchors & AnchorBottom) r.translate(0, dh);
        if (p.Anchors & AnchorStretchX) r.setWidth(r.width() + dw);
        if (p.Anchors & AnchorStretchY) r.setHeight(r.height() + dh);
        p.Control->setGeometry(r);
    }
}

// The window system tells the frame late or changes it (X11: once the window manager
// has framed the window, or a new theme). The minimum outer size follows it; start-up's
// size and place are made again if they were made with another frame.
void MainWindow::FrameChanged() {
    if (!isVisible() || !InNormalState()) return;
    const QMargins shown = kes::FrameOf(*this);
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
    ApplyAnchors();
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

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) FrameChanged();
}
