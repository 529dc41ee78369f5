// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QIcon>
#include <chrono>
#include <cstdint>
#include <string>

#include "http/HttpOptions.h"
#include "update/UpdateRun.h"
#include "update/WindowOps.h"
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
class CUpdaterDlg : public QDialog, public IUpdateWindow {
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

    // The window operations of the update run.
    void AppendLog(std::string text) override;
    void SetProgressRange(std::int64_t high) override;
    void SetProgressPos(std::int64_t pos) override;
    void EnableCheckButton(bool enable) override;
    void SetExitButtonText(const std::string& text) override;
    int PumpWaitingMessages() override;
    // Notes and hints go to the hint line under the log pane, which holds
    // only the run's own lines.
    void NoteWaiting(const std::string& text) override { ShowHint(text); }
    int IsBusy() const override { return m_bBusy; }
    void SetBusy(int busy) override { m_bBusy = busy; }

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
    QLabel* m_hint = nullptr;  // under the log pane; empty unless there is something to do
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
