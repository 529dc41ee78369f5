// SPDX-License-Identifier: MIT
#include "ui/UpdaterDlg.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStringDecoder>
#include <QTextCursor>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "platform/WorkingFolder.h"
#include "ui/DialogTemplate.h"
#include "ui/DialogUnits.h"
#include "ui/EventPump.h"
#include "ui/HandlerGuard.h"
#include "ui/ProgressBar.h"
#include "update/LogLines.h"
#include "update/UpdateRun.h"

// Resources of a static library are registered by hand; the macro must be
// used outside any namespace.
static void InitUiResources() {
    Q_INIT_RESOURCE(ui);
}

namespace {

namespace tpl = updater_template;

// The icon theme's icon named like the desktop entry, so the window shows
// what its launcher shows; the bundled one where the theme has none.
QIcon LoadMainIcon() {
    QIcon bundled;
    for (const int size : {256, 128, 64, 48, 32, 16})
        bundled.addFile(QStringLiteral(":/IDR_MAINFRAME/%1.png").arg(size), QSize(size, size));
    const QString themeName = QGuiApplication::desktopFileName();
    return themeName.isEmpty() ? bundled : QIcon::fromTheme(themeName, bundled);
}

// A line that is not valid UTF-8, such as a file name in Latin-1 bytes, is
// shown byte for byte as Latin-1, so it reads as the user wrote it rather
// than with replacement characters.
QString LogLineText(const std::string& text) {
    const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return decoded;
}

constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                         Qt::WindowCloseButtonHint;

}  // namespace

CUpdaterDlg::CUpdaterDlg(QWidget* parent) : QDialog(parent, kWindowFlags) {
    InitUiResources();
    setObjectName(QStringLiteral("IDD_UPDATER_DIALOG"));
    setWindowTitle(QString::fromUtf8(tpl::kCaption));
    m_hIcon = LoadMainIcon();
    // The desktop's font, whatever its size: the layout is in dialog units
    // of it.
    CreateControls();
}

CUpdaterDlg::~CUpdaterDlg() = default;

void CUpdaterDlg::CreateControls() {
    const DialogBaseUnits units = BaseUnitsOf(font());
    // The template's size is the first size and the smallest.
    m_templateSize = MapDialogSize(units, tpl::kClientWidth, tpl::kClientHeight);
    setMinimumSize(m_templateSize);
    resize(m_templateSize);

    // Created in template order.
    m_staticText = new QLabel(QString::fromUtf8(tpl::kInstruction), this);
    m_staticText->setObjectName(QStringLiteral("IDC_STATIC"));
    m_staticText->setWordWrap(true);
    m_staticText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_staticText->setFocusPolicy(Qt::NoFocus);

    // Neither button is a default one, not even while it holds the focus.
    m_btnCheck = new QPushButton(QString::fromUtf8(tpl::kCheckText), this);
    m_btnCheck->setObjectName(QStringLiteral("IDC_CHECK_UPDATES"));
    m_btnCheck->setAutoDefault(false);
    m_btnCheck->setDefault(false);

    m_btnExit = new QPushButton(QString::fromUtf8(tpl::kExitText), this);
    m_btnExit->setObjectName(QStringLiteral("IDC_EXIT"));
    m_btnExit->setAutoDefault(false);
    m_btnExit->setDefault(false);

    m_progress = new CProgressBar(this);
    m_progress->setObjectName(QStringLiteral("IDC_PROGRESS"));
    m_progress->setOrientation(Qt::Horizontal);
    // The percentage only while a download runs: an idle bar reading "0%"
    // says something that is not so.
    m_progress->setTextVisible(false);
    m_progress->setFocusPolicy(Qt::NoFocus);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);

    // Read-only, yet the caret moves with the keys, so a line wider than the
    // pane comes into view sideways although there is no horizontal bar.
    m_editLog = new QPlainTextEdit(this);
    m_editLog->setObjectName(QStringLiteral("IDC_LOG"));
    m_editLog->setReadOnly(true);
    m_editLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_editLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_editLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editLog->setTabChangesFocus(true);
    m_editLog->setUndoRedoEnabled(false);
    m_editLog->setFocusPolicy(Qt::StrongFocus);

    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hint->setFocusPolicy(Qt::NoFocus);

    m_btnChooseFolder = new QPushButton(QStringLiteral("Choose Folder…"), this);
    m_btnChooseFolder->setObjectName(QStringLiteral("chooseFolder"));
    m_btnChooseFolder->setAutoDefault(false);
    m_btnChooseFolder->setDefault(false);
    m_btnChooseFolder->hide();
    m_chooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Folder of norvane.ini"));
    };

    // Names for screen readers; neither control has a label of its own.
    m_editLog->setAccessibleName(QStringLiteral("Log"));
    m_progress->setAccessibleName(QStringLiteral("Progress"));

    // The log pane lies between the buttons and the bar but comes last.
    setTabOrder(m_btnCheck, m_btnExit);
    setTabOrder(m_btnExit, m_editLog);

    connect(m_btnCheck, &QPushButton::clicked, this, [this] { OnCheckForUpdates(); });
    connect(m_btnExit, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { OnExit(); }); });
    connect(m_btnChooseFolder, &QPushButton::clicked, this,
            [this] { RunHandler(this, [this] { OnChooseFolder(); }); });

    LayOutControls();
    RestoreSize();
}

void CUpdaterDlg::LayOutControls() {
    const DialogBaseUnits units = BaseUnitsOf(font());
    const int extraWidth = std::max(0, width() - m_templateSize.width());
    const int extraHeight = std::max(0, height() - m_templateSize.height());
    m_staticText->setGeometry(MapDialogRect(units, tpl::kInstructionRect).adjusted(0, 0, extraWidth, 0));
    // The buttons stay centred above the log pane.
    m_btnCheck->setGeometry(MapDialogRect(units, tpl::kCheckRect).translated(extraWidth / 2, 0));
    m_btnExit->setGeometry(MapDialogRect(units, tpl::kExitRect).translated(extraWidth / 2, 0));
    m_editLog->setGeometry(MapDialogRect(units, tpl::kLogRect).adjusted(0, 0, extraWidth, extraHeight));
    const QRect hint =
        MapDialogRect(units, tpl::kHintRect).translated(0, extraHeight).adjusted(0, 0, extraWidth, 0);
    m_hint->setGeometry(hint);
    // The button takes the line's right end; the text its left part.
    const int buttonWidth = m_btnChooseFolder->sizeHint().width();
    m_btnChooseFolder->setGeometry(hint.right() + 1 - buttonWidth, hint.top(), buttonWidth, hint.height());
    if (m_btnChooseFolder->isVisible())
        m_hint->setGeometry(hint.adjusted(0, 0, -buttonWidth, 0));
    m_progress->setGeometry(
        MapDialogRect(units, tpl::kProgressRect).translated(0, extraHeight).adjusted(0, 0, extraWidth, 0));
}

void CUpdaterDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOutControls();
}

void CUpdaterDlg::RestoreSize() {
    const QSettings settings(QString::fromUtf8(kSettingsOrganisation),
                             QString::fromUtf8(kSettingsApplication));
    const QSize kept = settings.value(QString::fromUtf8(kSizeKey)).toSize();
    // Never smaller than the template, whatever font the size was kept with.
    if (kept.isValid())
        resize(kept.expandedTo(m_templateSize));
}

void CUpdaterDlg::KeepSize() {
    QSettings settings(QString::fromUtf8(kSettingsOrganisation), QString::fromUtf8(kSettingsApplication));
    settings.setValue(QString::fromUtf8(kSizeKey), size());
}

void CUpdaterDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_bInitialised) {
        m_bInitialised = true;
        RunHandler(this, [this] { OnInitDialog(); });
    }
}

void CUpdaterDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    CenterInWorkArea();
    m_btnCheck->setFocus(Qt::OtherFocusReason);
}

void CUpdaterDlg::CenterInWorkArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = this->size();
    int x = area.x() + (area.width() - size.width()) / 2;
    int y = area.y() + (area.height() - size.height()) / 2;
    // Moved back inside where it would stick out; the top-left edge wins.
    x = std::max(area.left(), std::min(x, area.x() + area.width() - size.width()));
    y = std::max(area.top(), std::min(y, area.y() + area.height() - size.height()));
    setGeometry(QRect(QPoint(x, y), size));
}

void CUpdaterDlg::AppendLog(std::string text) {
    text += '\n';
    // The caret goes to the end first, so a user's selection is dropped
    // and the text lands at the end whatever the user did meanwhile.
    QTextCursor cursor = m_editLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(LogLineText(text));
    m_editLog->setTextCursor(cursor);
    m_editLog->ensureCursorVisible();
    m_editLog->horizontalScrollBar()->setValue(0);
    PaintNow(m_editLog);
}

void CUpdaterDlg::SetProgressRange(std::int64_t high) {
    m_progressHigh = std::max<std::int64_t>(high, 0);
    m_progressShift = 0;
    while ((m_progressHigh >> m_progressShift) > INT_MAX)
        ++m_progressShift;
    // A range of 0..0 would turn the bar into an endless busy animation that
    // outlives the download; a length that is not known shows an empty bar.
    m_progress->setRange(0, std::max(static_cast<int>(m_progressHigh >> m_progressShift), 1));
    ShowProgress();
    PaintNow(m_progress);
}

void CUpdaterDlg::SetProgressPos(std::int64_t pos) {
    m_progressPos = pos;
    ShowProgress();
}

void CUpdaterDlg::ShowProgress() {
    const std::int64_t pos = std::clamp<std::int64_t>(m_progressPos, 0, m_progressHigh);
    m_progress->StepTo(static_cast<int>(pos >> m_progressShift));
}

void CUpdaterDlg::EnableCheckButton(bool enable) {
    // Disabling the focused button would pass the focus on to "Abort", where
    // Enter or Space aborts the run; the log pane takes neither. The button
    // gets the focus back when the run ends.
    if (!enable)
        m_editLog->setFocus(Qt::OtherFocusReason);
    m_btnCheck->setEnabled(enable);
    if (enable)
        m_btnCheck->setFocus(Qt::OtherFocusReason);
    PaintNow(m_btnCheck);
    PaintNow(m_btnExit);
}

void CUpdaterDlg::SetExitButtonText(const std::string& text) {
    m_btnExit->setText(QString::fromUtf8(text));
    PaintNow(m_btnExit);
}

int CUpdaterDlg::PumpWaitingMessages() {
    // A full pass of the event loop costs more than a piece of a fast
    // download takes to arrive. Every change of the window is painted as it
    // happens, so a pass at most every kPumpInterval still handles waiting
    // input within that time, and the pumps in between cost a clock reading.
    if (std::chrono::steady_clock::now() - m_lastFullPump < kPumpInterval)
        return QuitRequestPending() ? 0 : 1;
    const int result = ::PumpWaitingMessages();
    m_lastFullPump = std::chrono::steady_clock::now();
    return result;
}

void CUpdaterDlg::PaintNow(QWidget* widget) {
    // Paints without handling any input; a hidden window paints nothing.
    if (widget->isVisible())
        widget->repaint();
}

void CUpdaterDlg::OnCheckForUpdates() {
    m_bInRun = true;
    m_lastOutcome = RunOutcome::Failed;
    ShowHint({});
    RunHandler(this, [this] { m_lastOutcome = ::OnCheckForUpdates(m_list, *this, m_httpOptions); });
    m_bInRun = false;
    // A run left by a failure that escaped it leaves the buttons as they were.
    if (m_busyShown)
        OnRunEvent(RunEvent(RunEventKind::finished));
    if (m_lastOutcome == RunOutcome::NotLoaded)
        ExplainMissingList();
    // A dialog ended at a pump inside the run (Cancel, OK) has already told
    // its loop to stop; the loop does so now that the run has returned.
    if (TakeQuitRequest())
        done(kResultExit);
}

void CUpdaterDlg::OnRunEvent(const RunEvent& event) {
    if (std::string line; LogLineOf(event, line))
        AppendLog(std::move(line));
    switch (event.kind) {
    case RunEventKind::waiting:
    case RunEventKind::started:
        if (!m_busyShown) {
            m_busyShown = true;
            EnableCheckButton(false);
            SetExitButtonText("Abort");
            m_bBusy = 1;
        }
        break;
    case RunEventKind::downloadStarted:
        m_progress->setTextVisible(true);
        SetProgressRange(event.total);
        break;
    case RunEventKind::progress:
        SetProgressPos(event.pos);
        break;
    case RunEventKind::replaced:
        SetProgressPos(0);
        m_progress->setTextVisible(false);
        break;
    case RunEventKind::failed:
        m_hintFresh = true;
        break;
    case RunEventKind::hint:
        AddHint(event.text);
        break;
    case RunEventKind::finished:
        m_progress->setTextVisible(false);
        if (m_busyShown) {
            m_busyShown = false;
            EnableCheckButton(true);
            SetExitButtonText("Exit");
            m_bBusy = 0;
        }
        break;
    default:
        break;
    }
}

void CUpdaterDlg::AddHint(std::string_view text) {
    std::string shown = m_hintFresh ? std::string() : m_hint->text().toStdString();
    if (!shown.empty())
        shown.append(shown.ends_with('.') ? " " : ". ");
    shown.append(text);
    ShowHint(shown);
    m_hintFresh = false;
}

void CUpdaterDlg::ExplainMissingList() {
    // Started from the desktop menu the window runs in the home folder: the
    // hint says where the list was looked for, and the button lets the user
    // go where it is.
    std::error_code error;
    m_btnChooseFolder->setVisible(std::filesystem::status(CUpdateList::kFileName, error).type() ==
                                  std::filesystem::file_type::not_found);
    LayOutControls();
}

void CUpdaterDlg::ShowHint(const std::string& text) {
    if (text.empty() && m_btnChooseFolder->isVisible()) {
        m_btnChooseFolder->hide();
        LayOutControls();
    }
    // A long folder name runs past the edge; the tooltip holds it whole.
    m_hint->setText(LogLineText(text));
    m_hint->setToolTip(m_hint->text());
    m_hintFresh = true;
    PaintNow(m_hint);
}

void CUpdaterDlg::OnChooseFolder() {
    const QString folder = m_chooseFolder();
    if (folder.isEmpty())
        return;
    const std::string name = folder.toStdString();
    if (const std::string refusal = EnterWorkingFolder(name); !refusal.empty()) {
        ShowHint(refusal);
        return;
    }
    // The list in memory was another folder's.
    m_list.m_items.clear();
    QSettings settings(QString::fromUtf8(kSettingsOrganisation), QString::fromUtf8(kSettingsApplication));
    settings.setValue(QString::fromUtf8(kFolderKey), folder);
    ShowHint(std::string(CUpdateList::kFileName) + " is now looked for in " + WorkingFolderName());
}

bool CUpdaterDlg::EnterRememberedFolder() {
    const QSettings settings(QString::fromUtf8(kSettingsOrganisation),
                             QString::fromUtf8(kSettingsApplication));
    const QString folder = settings.value(QString::fromUtf8(kFolderKey)).toString();
    return !folder.isEmpty() && EnterWorkingFolder(folder.toStdString()).empty();
}

void CUpdaterDlg::OnExit() {
    if (m_bBusy) {
        m_bBusy = 0;  // the abort request: the run sees it right after its pump
        return;
    }
    if (m_bInRun) {
        PostQuitRequest();  // honoured once the run has returned
        return;
    }
    done(kResultExit);
}

void CUpdaterDlg::OnStopRequest() {
    reject();
}

void CUpdaterDlg::accept() {
    // Enter in the log pane during a run would otherwise hide the window
    // while the run goes on unseen.
    if (m_bInRun)
        return;
    done(kResultOk);
}

void CUpdaterDlg::reject() {
    // During a download a hidden window would go on fetching with no way
    // back to it: Abort first, as the button does.
    if (m_bBusy)
        OnExit();
    done(kResultCancel);
}

void CUpdaterDlg::done(int result) {
    KeepSize();
    QDialog::done(result);
}

void CUpdaterDlg::OnHelp() {
    emit helpRequested();
}

void CUpdaterDlg::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (event->key() == Qt::Key_F1 &&
        !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        RunHandler(this, [this] { OnHelp(); });
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Enter presses the button that holds the focus; anywhere else it is
        // the OK command, as in a dialog that has no default button.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
