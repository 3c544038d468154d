#pragma once
// The native Windows main window's class, caption and control identifiers:
// the window itself uses them, and so does its test driver, which finds the
// controls of a running program by them.

// Window class and caption of the main window.
#define MOLVAR_MAIN_CLASS L"TfrmMain"
#define MOLVAR_MAIN_CAPTION L"Программатор MSP430"

// Control identifiers (GetDlgCtrlID), in the declaration order of the form.
enum TControlId {
    idPnlMain = 100,
    idMemPrjInfo,
    idMemInfo,
    idPanel1,
    idLstProjects,
    idPanel2,
    idLabel1,
    idCbxPort,
    idBtnConnect,
    idBtnDisconnect,
    idBtnMassEraze,
    idBtnReset,
    idButton1,
    idBtnProg,
    idCbxInfo,
    idBtnRead,
    idBtnPsw,
    idBtnGo,
    idBtnBreak,
    idBtnVerPatch,
    idBtnOptions,
    idBarProgress,
    idLblElapsed,
    // The status area under the log, the project list's filter.
    idPnlStatus = 150,
    idLblVerdict,
    idLblVerdictDetail,
    idLblCounters,
    idBtnResetCounters,
    idEdtFilter,
};

// Items of the log pane's context menu.
enum TMenuId {
    idMniCopy = 300,
    idMniSelectAll,
    idMniSaveLog,
    idMniClearLog,
};
