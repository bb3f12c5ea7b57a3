import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Shell
import OrvaleTamrik.Viewer

// The preview step of a project: its trained splat in the viewer, with the toolbar (reset, scene
// transform, ground grid, camera modes, automatic tour), the scene transform editor below it,
// the controls hint, the status badge, and the export and upload sheets.
Item {
    id: root
    // Inputs of the project workspace.
    // Typed, so the compiled binding below hands the object on: Qt 6.4's compiled `??` on a
    // `var` that holds an object always gives null.
    property QtObject accountController: null
    // The application's user defaults (where the last export's folder is kept between runs);
    // none: kept while the application runs.
    property var userDefaults: undefined
    property string projectPath
    property string checkpointPath
    property string exportRequestID
    property string uploadRequestID
    // Passed by the project workspace; the viewer workspace does not use it.
    property int trainingStep: 0
    property bool reduceMotion: TamrikTheme.reduceMotion
    readonly property alias model: workspace
    readonly property alias preview: preview

    SplatViewWorkspaceModel {
        id: workspace
        projectPath: root.projectPath
        checkpointPath: root.checkpointPath
        exportRequestID: root.exportRequestID
        uploadRequestID: root.uploadRequestID
        reduceMotion: root.reduceMotion
        accountController: root.accountController
        onSavePanelRequested: (title, message, prompt, nameFilters, folder, suggestedFile) => {
            // The dialog has no message field: the message goes into its title.
            saveDialog.title = title + " \u2014 " + message
            saveDialog.acceptLabel = prompt
            saveDialog.nameFilters = nameFilters
            saveDialog.showFolder(folder)
            saveDialog.selectedFile = suggestedFile
            saveDialog.open()
        }
    }
    Binding {
        target: workspace
        property: "userDefaults"
        value: root.userDefaults
        when: root.userDefaults !== undefined
    }
    Component.onCompleted: workspace.appear()
    Component.onDestruction: workspace.disappear()

    TamrikSavePanel {
        id: saveDialog
        objectName: "exportSaveDialog"
        onAccepted: workspace.finishSavePanel(selectedFile)
        onRejected: workspace.finishSavePanel("")
    }

    GaussianSplatPreviewView {
        id: preview
        anchors.fill: parent
        projectPath: root.projectPath
        checkpointPath: root.checkpointPath
        controlMode: workspace.cameraMode
        showsCameraOverlay: false
        showsGroundGrid: workspace.showsGroundGrid
        showsTransformAxes: workspace.showsSceneTransformEditor
        prefersReducedMotion: root.reduceMotion
        autoPlaybackActive: workspace.autoPlaybackActive
        sceneTransformPreviewController: workspace.sceneTransformPreviewController
        resetToken: workspace.resetToken
        onAutoPlaybackStopped: workspace.autoPlaybackStopped()
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 10
        spacing: 8

        Rectangle {
            id: toolbar
            objectName: "toolbar"
            Layout.alignment: Qt.AlignRight
            implicitWidth: toolbarInner.implicitWidth + 10
            implicitHeight: toolbarInner.implicitHeight + 10
            radius: 9
            color: Qt.rgba(0, 0, 0, 0.62)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.14)
            antialiasing: true
            Rectangle {
                id: toolbarInner
                anchors.centerIn: parent
                implicitWidth: toolbarRow.implicitWidth + 6
                implicitHeight: toolbarRow.implicitHeight + 6
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.08)
                antialiasing: true
                Row {
                    id: toolbarRow
                    anchors.centerIn: parent
                    spacing: 2
                    SplatToolbarIconButton {
                        objectName: "resetViewButton"
                        text: "Reset View"
                        symbol: "arrow.counterclockwise"
                        tooltip: "Reset View"
                        onClicked: workspace.resetView()
                    }
                    SplatToolbarIconButton {
                        objectName: "sceneTransformButton"
                        text: "Scene Transform"
                        symbol: "move.3d"
                        tooltip: workspace.sceneTransformTooltip
                        isOn: workspace.showsSceneTransformEditor
                        tintsWhenOn: true
                        onClicked: workspace.toggleSceneTransformEditor()
                    }
                    SplatToolbarIconButton {
                        objectName: "groundGridButton"
                        text: "Ground Grid"
                        symbol: "grid"
                        tooltip: workspace.groundGridTooltip
                        isOn: workspace.showsGroundGrid
                        tintsWhenOn: true
                        onClicked: workspace.toggleGroundGrid()
                    }
                    Rectangle {
                        width: 1
                        height: 20
                        anchors.verticalCenter: parent.verticalCenter
                        color: Qt.rgba(1, 1, 1, 0.18)
                    }
                    Repeater {
                        model: [["orbit", "Orbit"], ["fly", "Fly"], ["walk", "Walk"]]
                        SplatToolbarModeButton {
                            required property var modelData
                            objectName: "modeButton_" + modelData[0]
                            text: modelData[1]
                            tooltip: modelData[1] + " navigation"
                            isSelected: workspace.cameraMode === modelData[0] && !workspace.autoPlaybackActive
                            onClicked: workspace.selectCameraMode(modelData[0])
                        }
                    }
                    SplatToolbarModeButton {
                        objectName: "autoButton"
                        text: "Auto"
                        tooltip: "Follow the reconstructed camera path"
                        isSelected: workspace.autoPlaybackActive
                        onClicked: workspace.startCameraPathPlayback()
                    }
                }
            }
        }

        SplatSceneTransformEditorView {
            objectName: "sceneTransformEditor"
            Layout.alignment: Qt.AlignRight
            visible: workspace.editor !== null
            editor: workspace.editor
        }
    }

    SplatViewerControlsHintView {
        objectName: "controlsHint"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        maximumWidth: Math.max(200, root.width - 20 - (badge.visible ? badge.width + 10 : 0))
        visible: !workspace.autoPlaybackActive
        title: workspace.controlsHintTitle
        symbol: workspace.controlsHintSymbol
        controls: workspace.controlsHint
        accessibilityLabel: workspace.controlsHintAccessibilityLabel
    }

    SplatExportStatusBadge {
        id: badge
        objectName: "statusBadge"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 10
        visible: workspace.overlayStatusMessage.length > 0
        message: workspace.overlayStatusMessage
        isError: workspace.overlayStatusIsError
        detail: workspace.overlayStatusDetail
        onDismissed: workspace.dismissOverlayStatus()
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 8
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
        antialiasing: true
    }

    SplatExportSheetView {
        workspace: workspace
    }
    // Asked once, whichever panel chose the file: the panels themselves do not ask.
    TamrikConfirmation {
        objectName: "replaceConfirmation"
        shown: workspace.isAskingToReplace
        title: workspace.replaceQuestionTitle
        message: workspace.replaceQuestionMessage
        unbrokenNames: workspace.replaceQuestionNames
        confirmTitle: "Replace"
        onConfirmed: workspace.confirmReplace()
        onCancelled: workspace.declineReplace()
    }
    SplatUploadSheetView {
        workspace: workspace
    }
}
