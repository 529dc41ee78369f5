// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QIcon>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "failure/UpdateLog.h"
#include "http/HttpOptions.h"
#include "update/RunEvents.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class CProgressBar;

// The main window: the instruction, "Check for Updates", "Exit", the log
// pane and the progress bar, laid out from IDD_UPDATER_DIALOG. It owns the
// update list and runs one update each time "Check for Updates" is pressed.
class CUpdaterDlg : public QDialog, public RunFrontEnd, public IUpdateLog {
    Q_OBJECT

public:
    // Results of the modal call.
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;
    static constexpr int kResultExit = -1;

    explicit CUpdaterDlg(QWidget* parent = nullptr);
    ~CUpdaterDlg() override;

    // Session settings for the runs of this window; tests shorten the time-outs.
    void SetHttpSessionOptions(const HttpSessionOptions& options) { m_httpOptions = options; }
    // How the latest run ended; NotLoaded before the first one. A run left
    // by a failure the handler caught counts as Failed.
    RunOutcome LastRunOutcome() const { return m_lastOutcome; }

    // The run's events, mapped onto the window operations below: log lines
    // from the catalogue into the pane, hints into the line under it.
    void OnRunEvent(const RunEvent& event) override;
    void Pump() override { PumpWaitingMessages(); }
    // OnExit clears the busy flag: that is the request to stop.
    bool StopRequested() const override { return m_bBusy == 0; }

    // The window operations.
    void AppendLog(std::string text) override;
    void SetProgressRange(std::int64_t high);
    void SetProgressPos(std::int64_t pos);
    void EnableCheckButton(bool enable);
    void SetExitButtonText(const std::string& text);
    int PumpWaitingMessages();
    int IsBusy() const { return m_bBusy; }
    void SetBusy(int busy) { m_bBusy = busy; }

    // What "Choose Folder…" asks for a folder with: a folder dialog unless a
    // test gives its own; an empty name is a choice cancelled.
    void SetFolderChooser(std::function<QString()> chooser) { m_chooseFolder = std::move(chooser); }
    // Changes into the folder chosen last with "Choose Folder…", if any, as
    // -C does; for a start that names no folder. False when none was kept or
    // it cannot be entered.
    static bool EnterRememberedFolder();

    // The OK command (1), which does nothing during a run, and the Cancel
    // command (2): Escape, the close box and Alt+F4 come here. During a run
    // Cancel is what Abort followed by the close box does: the window hides
    // at once, the run stops after the piece in hand and the dialog ends once
    // it has returned. Idle, either ends the dialog at once.
    void accept() override;
    void reject() override;
    // Keeps the window's size for the next start, then ends the dialog.
    void done(int result) override;

    // A request to end the program from outside the window (SIGTERM, SIGHUP):
    // the Cancel command.
    void OnStopRequest();

    // Where the window's size is kept: organisation and application name of
    // the settings, and the key.
    static constexpr const char* kSettingsOrganisation = "norvane";
    static constexpr const char* kSettingsApplication = "norvane";
    static constexpr const char* kSizeKey = "window/size";
    static constexpr const char* kFolderKey = "window/folder";

signals:
    // F1 without Shift, Ctrl or Alt: the application's help command.
    void helpRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    // Places the controls at their template rects, the room beyond the
    // template's size going to the log pane.
    void LayOutControls();
    void RestoreSize();
    void KeepSize();
    void OnInitDialog();
    void OnCheckForUpdates();
    void OnExit();
    // After a load that found no norvane.ini: where it was looked for, and
    // where to read how to write one.
    void ExplainMissingList();
    void ShowHint(const std::string& text);
    // A hint of the failure just shown: the first replaces the line, later
    // ones are added to it.
    void AddHint(std::string_view text);
    void OnChooseFolder();
    void OnHelp();
    void CenterInWorkArea();
    void ShowProgress();
    static void PaintNow(QWidget* widget);

    QPushButton* m_btnCheck = nullptr;
    QPlainTextEdit* m_editLog = nullptr;
    QPushButton* m_btnExit = nullptr;
    CProgressBar* m_progress = nullptr;
    QIcon m_hIcon;
    QSize m_templateSize;
    int m_bBusy = 0;
    CUpdateList m_list{*this};

    QLabel* m_staticText = nullptr;
    QLabel* m_hint = nullptr;                  // under the log pane; empty unless there is something to do
    QPushButton* m_btnChooseFolder = nullptr;  // at the hint line's end while no list was found
    std::function<QString()> m_chooseFolder;
    bool m_hintFresh = true;   // the next hint replaces the line
    bool m_busyShown = false;  // the buttons show a run
    bool m_bInitialised = false;
    bool m_bInRun = false;
    HttpSessionOptions m_httpOptions;
    RunOutcome m_lastOutcome = RunOutcome::NotLoaded;
    // The run counts bytes in 64 bits; the bar holds 32, so both bounds are
    // shifted right until the high bound fits.
    std::int64_t m_progressHigh = 100;
    std::int64_t m_progressPos = 0;
    int m_progressShift = 0;

    // The longest a waiting event waits for a pump during a run.
    static constexpr std::chrono::milliseconds kPumpInterval{10};
    std::chrono::steady_clock::time_point m_lastFullPump;
};
