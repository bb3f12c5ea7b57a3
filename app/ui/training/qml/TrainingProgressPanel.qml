import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import OrvaleTamrik.Theme
import OrvaleTamrik.Shell
import OrvaleTamrik.Training

// The training footer: percentage, progress bar and step counter, then the controls of the
// training's state, the stop confirmation and the authorization popover.
TamrikPanel {
    id: panel
    property TrainingWorkspaceModel stage
    objectName: "trainingProgressPanel"
    padding: 12
    // The stage lets a click on Start through while a drop-up is open.
    readonly property Item startButtonItem: startButton
    // The percentage is the whole run's (its start and the views' loading come before the first
    // step, its end after the last), so it runs ahead of the step counter beside it.
    readonly property string progressHelp: "Of the whole run, loading the views and finishing included"


    RowLayout {
        anchors.fill: parent
        spacing: 12
        // The percentage and, under it, what it counts: it runs ahead of the step counter.
        Column {
            Layout.preferredWidth: Math.max(44, percentCaption.implicitWidth)
            spacing: 1
            Text {
                textFormat: Text.PlainText
                objectName: "percentText"
                text: panel.stage.percentText
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.DemiBold
                color: TrainingColors.primaryText
                Accessible.description: panel.progressHelp
                ToolTipArea { text: panel.progressHelp }
            }
            Text {
                id: percentCaption
                textFormat: Text.PlainText
                objectName: "percentCaption"
                text: "of the run"
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                color: TrainingColors.secondaryText
                ToolTipArea { text: panel.progressHelp }
            }
        }
        TrainingProgressBar {
            objectName: "trainingProgressBar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: panel.stage.progressBarValue
            ToolTipArea { text: panel.progressHelp }
        }
        // The step counter and, while it can be told, the time left at the recent speed.
        ColumnLayout {
            Layout.minimumWidth: 142
            spacing: 1
            Text {
                textFormat: Text.PlainText
                objectName: "stepText"
                Layout.alignment: Qt.AlignRight
                text: panel.stage.stepText
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.Medium
                color: TrainingColors.secondaryText
            }
            Text {
                textFormat: Text.PlainText
                objectName: "trainingTimeRemaining"
                Layout.alignment: Qt.AlignRight
                visible: text !== ""
                text: panel.stage.stepNote !== "" ? panel.stage.stepNote : panel.stage.trainingTimeRemaining
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                color: TrainingColors.secondaryText
            }
        }
        Row {
            objectName: "controlRow"
            spacing: 8
            TrainingFooterDropUpButton {
                objectName: "qualityFooterButton"
                visible: panel.stage.controlRow !== "idle"
                symbol: "slider.horizontal.3"
                title: panel.stage.qualitySummary
                accessibleName: "Quality, " + title
                helpText: panel.stage.isRunning ? "Quality is locked while training is running"
                                                : "Choose the splat size and training budget for the next run"
                isOpen: panel.stage.activeFooterDropUp === "quality"
                locked: panel.stage.isRunning
                onClicked: panel.stage.toggleQualityDropUp()
            }
            TrainingFooterDropUpButton {
                objectName: "powerFooterButton"
                visible: panel.stage.controlRow !== "idle"
                readonly property bool cool: panel.stage.selectedTrainingPowerMode === "cool"
                symbol: cool ? "thermometer.low" : "speedometer"
                title: cool ? "Cool" : "Power"
                accessibleName: "Power, " + title
                helpText: panel.stage.isRunning ? "Power mode is locked until this training run finishes or is reset"
                                                : "Choose the power profile for the next run"
                isOpen: panel.stage.activeFooterDropUp === "power"
                locked: panel.stage.isRunning
                onClicked: panel.stage.togglePowerDropUp()
            }
            TamrikSecondaryButton {
                objectName: "cloudButton"
                visible: panel.stage.controlRow === "start" && panel.stage.cloudRule
                isFilled: true
                width: 96 + 32
                text: "Cloud"
                symbol: "cloud.fill"
                Accessible.name: "Orvale Tamrik Cloud, recommended"
                Accessible.description: "Opens Orvale Tamrik Cloud in your default browser"
                ToolTip.visible: hovered
                ToolTip.text: "Open Orvale Tamrik Cloud in your browser for this large dataset"
                ToolTip.delay: 600
                onClicked: panel.stage.openCloudTrainingPage()
            }
            TamrikSecondaryButton {
                id: stopButton
                objectName: "stopButton"
                visible: panel.stage.controlRow === "running"
                isFilled: true
                width: 96 + 32
                text: panel.stage.isStoppingTraining ? "Stopping" : "Stop"
                symbol: panel.stage.isStoppingTraining ? "hourglass" : "stop.fill"
                enabled: !panel.stage.isStoppingTraining && !panel.stage.isRestartingTraining
                ToolTip.visible: hovered
                ToolTip.text: "End this training session and keep the latest saved export"
                ToolTip.delay: 600
                onClicked: panel.stage.isConfirmingStop = true
            }
            TamrikPrimaryButton {
                objectName: "pauseButton"
                visible: panel.stage.controlRow === "running"
                width: 140 + 32
                text: panel.stage.isTrainingPaused ? "Resume" : "Pause"
                symbol: panel.stage.isTrainingPaused ? "play.fill" : "pause.fill"
                enabled: !panel.stage.isStoppingTraining && !panel.stage.isRestartingTraining
                ToolTip.visible: hovered
                ToolTip.text: panel.stage.isStoppingTraining ? "Waiting for training to stop"
                              : (panel.stage.isTrainingPaused ? "Resume training" : "Pause training")
                ToolTip.delay: 600
                onClicked: panel.stage.requestTogglePause()
            }
            TamrikSecondaryButton {
                objectName: "trainingResetButton"
                visible: panel.stage.controlRow !== "running"
                isFilled: true
                width: 96 + 32
                text: panel.stage.isRestartingTraining ? "Resetting" : "Reset"
                symbol: "arrow.counterclockwise"
                enabled: !panel.stage.isRestartingTraining
                ToolTip.visible: hovered
                ToolTip.text: "Delete local Vrenna training outputs for this project"
                ToolTip.delay: 600
                onClicked: panel.stage.requestRestart()
            }
            TamrikPrimaryButton {
                id: startButton
                objectName: "startButton"
                visible: panel.stage.controlRow === "start"
                width: 140 + 32
                text: panel.stage.startTitle
                symbol: "play.fill"
                ToolTip.visible: hovered
                ToolTip.text: panel.stage.startHelp
                ToolTip.delay: 600
                onClicked: panel.stage.requestStart()
            }
            Item {
                id: promptAnchor
                objectName: "promptAnchor"
                visible: panel.stage.controlRow === "idle" && panel.stage.hasPendingTrainingPrompt
                width: 172
                height: 42
                Accessible.ignored: true
            }
        }
    }

    // The authorization popover: below the start button in the start row, below the invisible
    // anchor in the idle row, nowhere while a run is in progress.
    readonly property Item promptHost: panel.stage.controlRow === "start" ? startButton
                                      : (panel.stage.controlRow === "idle" ? promptAnchor : null)
    ReconstructionTrainingAuthorizationSheet {
        id: popover
        objectName: "authorizationPopover"
        sheetModel: panel.stage.authorizationSheet
        parent: panel.promptHost ? panel.promptHost : panel
        anchors.centerIn: undefined
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // The footer is the stage's lowest row and its hosts sit at its trailing end: the popover
        // opens above its host, aligned to the host's trailing edge, so it stays in the window.
        x: parent ? parent.width - width : 0
        y: -height - 6
        visible: panel.promptHost !== null && panel.stage.hasPendingTrainingPrompt
        onClosed: if (panel.stage.hasPendingTrainingPrompt && panel.promptHost !== null) panel.stage.dismissPendingPrompt()
    }

    TamrikConfirmation {
        id: stopDialog
        objectName: "stopConfirmation"
        title: "Stop Training?"
        message: "This ends the current training session and keeps the latest saved export. It cannot resume this exact session afterward."
        confirmTitle: "Stop Training"
        shown: panel.stage.isConfirmingStop
        onConfirmed: panel.stage.confirmStop()
        onCancelled: panel.stage.isConfirmingStop = false
    }
}
