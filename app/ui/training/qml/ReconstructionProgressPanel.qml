import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// The reconstruct step's one-row status bar: what the run is doing, how long it runs or took with
// an estimate of the time left, the progress with its percentage, and Stop and Start.
Item {
    id: bar
    objectName: "reconstructionProgressPanel"
    readonly property ReconstructionProgressPanelModel model: panelModel
    signal startReconstruction()
    signal stop()
    implicitHeight: 44 + 20

    ReconstructionProgressPanelModel {
        id: panelModel
        active: bar.visible
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: TrainingColors.panelSurface
        border.width: 1
        border.color: TrainingColors.panelBorder
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 14
        // 190 points, wider when the elapsed time and its estimate need it (a long run's
        // "Elapsed 12m 45s · Less than a minute left"), so neither line is cut.
        Column {
            id: textColumn
            Layout.preferredWidth: Math.max(190, stageTitle.implicitWidth, timeText.implicitWidth)
            Layout.alignment: Qt.AlignVCenter
            spacing: 3
            Text {
                id: stageTitle
                textFormat: Text.PlainText
                objectName: "reconstructionStageTitle"
                width: textColumn.width
                text: panelModel.stageTitle
                elide: Text.ElideRight
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.Bold
                color: TrainingColors.primaryText
            }
            Text {
                id: timeText
                textFormat: Text.PlainText
                objectName: "reconstructionTimeText"
                visible: text.length > 0
                width: textColumn.width
                text: panelModel.timeText
                elide: Text.ElideRight
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                color: TrainingColors.secondaryText
            }
        }
        RowLayout {
            visible: panelModel.showsProgress
            Layout.fillWidth: true
            spacing: 10
            TrainingProgressBar {
                id: progressBar
                objectName: "reconstructionProgressBar"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: panelModel.displayedFraction
                Behavior on value { NumberAnimation { duration: TrainingColors.duration(450); easing.type: Easing.OutCubic } }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "reconstructionPercent"
                Layout.preferredWidth: 36
                horizontalAlignment: Text.AlignRight
                text: panelModel.percentText
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                color: TrainingColors.secondaryText
            }
        }
        Item { visible: !panelModel.showsProgress; Layout.fillWidth: true }
        TamrikSecondaryButton {
            objectName: "reconstructionStopButton"
            visible: panelModel.isRunning
            text: panelModel.isStopping ? "Stopping" : "Stop"
            symbol: "stop.fill"
            enabled: !panelModel.isStopping
            ToolTip.visible: hovered
            ToolTip.text: "Stop reconstruction"
            ToolTip.delay: 600
            onClicked: bar.stop()
        }
        TamrikPrimaryButton {
            objectName: "reconstructionStartButton"
            visible: panelModel.canStartReconstruction
            text: panelModel.startTitle
            symbol: "play.fill"
            ToolTip.visible: hovered
            ToolTip.text: "Run reconstruction for this project"
            ToolTip.delay: 600
            onClicked: bar.startReconstruction()
        }
    }
}
