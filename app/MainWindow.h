// The main window: its controls, the shared globals of the program and the command
// handlers. The core does the work; this class adapts it to Qt.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <array>
#include <vector>

#include "FolderWalk.h"
#include "SearchCounts.h"
#include "EntryList.h"
#include "StoredSettings.h"
#include "ResultGrid.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;
class QRadioButton;
class QComboBox;
class QListView;

namespace kes {
class CheckListModel;
}

// Globals of the main window's unit.
extern kes::StoredSettings CopyFileDt;
extern kes::SearchCounts SearchCnt;
extern bool PrgEndFlag;
extern bool OverFlag;
extern std::array<char, 257> XlsColType;

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Controls, in tab order (LblRsltCnt between the grid and the counters).
    QLabel* STxFmDir = nullptr;
    QLineEdit* EdFmData = nullptr;
    QPushButton* BtnFmDir = nullptr;
    QLabel* STxToDir = nullptr;
    QLineEdit* EdToData = nullptr;
    QPushButton* BtnToDir = nullptr;
    QGroupBox* RdGCporDl = nullptr;
    QPushButton* BtnSearch = nullptr;
    QPushButton* BtnChange = nullptr;
    QComboBox* CmbSelect = nullptr;
    QPushButton* BtnSelect = nullptr;
    QPushButton* BtnEnter = nullptr;
    QPushButton* BtnPrgEnd = nullptr;
    QListView* CLBCopyFile = nullptr;
    kes::ResultGrid StGCopyFile;  // the hidden result grid is core data
    QLabel* LblRsltCnt = nullptr;
    QLabel* STxCntNewFl = nullptr;
    QLabel* STxCntLarge = nullptr;
    QLabel* STxCntSmall = nullptr;
    QLabel* STxCntEqual = nullptr;
    QLabel* STxCntFolder = nullptr;
    QLabel* STxCntResult = nullptr;
    QPushButton* BtnXlsCnv = nullptr;

    // The entries and ticks behind CLBCopyFile, and the model that shows them.
    kes::TickedList& CheckList() { return checkList_; }
    kes::CheckListModel* ListModel() const { return model_; }

    // The mode of RdGCporDl: 0 copy, 1 delete.
    int ModeIndex() const;
    void SetModeIndex(int index);

    void FormCreate();
    void SearchDirClick(QPushButton* sender);
    // Takes `folder` as the source (BtnFmDir) or destination (BtnToDir) folder, as a
    // choice in the picker does: stored, shown, the commands reset, the list emptied.
    void TakeFolder(QPushButton* which, const kes::NString& folder);
    void BtnChangeClick();
    void BtnSearchClick();
    void BtnSelectClick();
    void BtnEnterClick();
    void BtnPrgEndClick();
    void BtnXlsCnvClick();
    void BtnEnableSet(bool Flag);
    void BuildList(const kes::NString& OrgPath, const kes::NString& FmPath,
                   const kes::NString& ToPath, kes::TickedList& CkListBox, kes::SearchCounts& CompCnt);

    // While a search or a run goes on, nothing may change the list, the folders or the
    // mode under it: locking disables the folder buttons, the mode group, the preset
    // box, Select, Execute and Excel (End stays). Unlocking gives the folder buttons,
    // the mode group and Excel back the state they had; the preset box, Select and
    // Execute are left to the command that ends.
    void LockCommands(bool lock);

    // The listed files after which the walk enters no further folder (0: none). Only
    // benchmarks change it, to compare whole walks.
    void SetListLimit(int limit) { listLimit_ = limit; }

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

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    enum Anchor : unsigned {
        AnchorRight = 1,
        AnchorBottom = 2,
        AnchorStretchX = 4,
        AnchorStretchY = 8
    };
    struct Placed {
        QWidget* Control;
        QRect Design;
        unsigned Anchors;
    };
    void CreateControls();
    template <class W>
    W* Place(W* control, const char* name, QRect design, unsigned anchors = 0);
    void ApplyAnchors();
    void FrameChanged();
    void ApplyMinimumSize();
    void PlaceAtStart();
    bool InNormalState() const;

    kes::TickedList checkList_;
    kes::CheckListModel* model_ = nullptr;
    QRadioButton* modeCopy_ = nullptr;
    QRadioButton* modeDelete_ = nullptr;
    std::vector<Placed> placed_;
    int listLimit_ = kes::kListLimit;

    struct LockState {
        bool Locked = false;
        bool FmDir = true, ToDir = true, Mode = true, XlsCnv = false;
    } lock_;

    // The frame of the window in its normal state. Asked of the window system before the
    // first show; where it could not tell, start-up's size and place are applied again
    // once the real frame is known.
    QMargins frame_;
    bool frameKnown_ = false;
    QSize startOuter_;  // the stored outer size, when startStored_
    bool startStored_ = false;
    bool startPending_ = false;
    QSize normalClient_;  // the client size when last seen in the normal state

    // The openers of exported files still running, whose late failures are shown.
    class XlsOpenWatcher;
    XlsOpenWatcher* xlsOpens_ = nullptr;
};

extern MainWindow* fmKestrune;

// Pixels per character of a grid's font, by its size in points.
int GridCharWidth(int pointSize);

// The key the settings are stored under.
inline constexpr const char* kSettingsKey = "Kestrune";
