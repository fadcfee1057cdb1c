// The main window: its controls, the shared globals of the program and the command
// handlers. The core does the work; this class adapts it to Qt.
#pragma once

#include <QWidget>
#include <array>

#include "EntryList.h"
#include "Fnc_CopyFile.h"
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
extern kes::TCopyFileDt CopyFileDt;
extern kes::TCompCnt SearchCnt;
extern bool PrgEndFlag;
extern bool OverFlag;
extern std::array<char, 257> XlsColType;

class TfmKestrune : public QWidget {
    Q_OBJECT
public:
    explicit TfmKestrune(QWidget* parent = nullptr);
    ~TfmKestrune() override;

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
    kes::TResultGrid StGCopyFile;  // the hidden result grid is core data
    QLabel* LblRsltCnt = nullptr;
    QLabel* STxCntNewFl = nullptr;
    QLabel* STxCntLarge = nullptr;
    QLabel* STxCntSmall = nullptr;
    QLabel* STxCntEqual = nullptr;
    QLabel* STxCntFolder = nullptr;
    QLabel* STxCntResult = nullptr;
    QPushButton* BtnXlsCnv = nullptr;

    // The entries and ticks behind CLBCopyFile, and the model that shows them.
    kes::TCheckList& CheckList() { return checkList_; }
    kes::CheckListModel* ListModel() const { return model_; }

    // The mode of RdGCporDl: 0 copy, 1 delete.
    int ModeIndex() const;
    void SetModeIndex(int index);

    void FormCreate();
    void SearchDirClick(QPushButton* sender);
    void BtnChangeClick();
    void BtnSearchClick();
    void BtnSelectClick();
    void BtnEnterClick();
    void BtnPrgEndClick();
    void BtnXlsCnvClick();
    void BtnEnableSet(bool Flag);
    void BuildList(const kes::NString& OrgPath, const kes::NString& FmPath,
                   const kes::NString& ToPath, kes::TCheckList& CkListBox,
                   kes::TCompCnt& CompCnt);

private:
    kes::TCheckList checkList_;
    kes::CheckListModel* model_ = nullptr;
    QRadioButton* modeCopy_ = nullptr;
    QRadioButton* modeDelete_ = nullptr;
};

extern TfmKestrune* fmKestrune;

// Pixels per character of a grid's font, by its size in points.
int GridCharWidth(int pointSize);
