import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Viewer
import OrvaleTamrik.Training

// The training stage of a project: the preview area (quality inspector, running review or idle
// preview, chosen by the model) with the viewer toolbar, controls hint and status badge over it,
// the training footer below, and the open drop-up or custom-values drawer above both. The host
// sets the model's inputs and applies its bindings and actions.
Item {
    id: stage
    objectName: "trainingWorkspaceView"
    readonly property TrainingWorkspaceModel model: workspaceModel

    TrainingWorkspaceModel {
        id: workspaceModel
        reduceMotion: TamrikTheme.reduceMotion
    }
    Component.onCompleted: workspaceModel.appear()
    Component.onDestruction: workspaceModel.disappear()

    Column {
        anchors.fill: parent
        spacing: 12
        Item {
            id: previewArea
            objectName: "trainingPreviewArea"
            width: parent.width
            height: Math.max(420, parent.height - panel.height - 12)
            Item {
                id: previewClip
                anchors.fill: parent
                clip: true
                Loader {
                    objectName: "previewLoader"
                    anchors.fill: parent
                    sourceComponent: workspaceModel.previewChoice === "inspector" ? inspectorComponent
                                   : workspaceModel.previewChoice === "review" ? reviewComponent : idleComponent
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.12)
            }
            TrainingSplatViewerToolbar {
                objectName: "splatViewerToolbar"
                visible: workspaceModel.showsToolbar
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 10
                stage: workspaceModel
            }
            SplatViewerControlsHintView {
                objectName: "controlsHint"
                visible: workspaceModel.showsControlsHint
                anchors.bottom: parent.bottom
                anchors.right: parent.right
                anchors.margins: 10
                anchors.bottomMargin: 10 + (workspaceModel.previewChoice === "inspector" ? 88 : 0)
                maximumWidth: Math.max(200, previewArea.width - 20)
                title: workspaceModel.controlsHintTitle
                symbol: workspaceModel.controlsHintSymbol
                controls: workspaceModel.controlsHint
                accessibilityLabel: workspaceModel.controlsHintAccessibilityLabel
            }
            SplatExportStatusBadge {
                objectName: "transformBadge"
                visible: workspaceModel.transformError.length > 0 || workspaceModel.transformMessage.length > 0
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.margins: 10
                message: workspaceModel.transformError.length > 0 ? workspaceModel.transformError : workspaceModel.transformMessage
                isError: workspaceModel.transformError.length > 0
            }
        }
        TrainingProgressPanel {
            id: panel
            width: parent.width
            stage: workspaceModel
        }
    }

    Component {
        id: inspectorComponent
        TrainingQualityInspectorView { objectName: "qualityInspector"; stage: workspaceModel }
    }
    Component {
        id: reviewComponent
        RunningTrainingImageReviewView { objectName: "runningReview"; stage: workspaceModel }
    }
    Component {
        id: idleComponent
        VrennaTrainingPreviewView { objectName: "idlePreview" }
    }

    // While a drop-up is open a click elsewhere only closes it, except on Start: a person who
    // picked a preset and presses Start means to start, so that press closes the drop-up and
    // goes on to the button.
    MouseArea {
        id: dropUpDismissLayer
        objectName: "dropUpDismissLayer"
        anchors.fill: parent
        z: 29
        visible: workspaceModel.activeFooterDropUp.length > 0
        onPressed: (mouse) => {
            const start = panel.startButtonItem
            if (!start || !start.visible || !start.enabled) return
            if (!start.contains(start.mapFromItem(dropUpDismissLayer, mouse.x, mouse.y))) return
            mouse.accepted = false
            workspaceModel.dismissFooterDropUp()
        }
        onClicked: workspaceModel.dismissFooterDropUp()
    }
    TrainingFooterDropUpChrome {
        id: chrome
        objectName: "dropUpChrome"
        z: 30
        readonly property bool open: workspaceModel.activeFooterDropUp.length > 0
        anchors.right: parent.right
        anchors.rightMargin: workspaceModel.dropUpTrailingPadding
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 56
        width: 184
        height: workspaceModel.activeFooterDropUp === "power" ? powerPanel.height : qualityPanel.height
        opacity: open ? 1 : 0
        scale: open ? 1 : 0.98
        transformOrigin: Item.Bottom
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: TrainingColors.duration(140); easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: TrainingColors.duration(140); easing.type: Easing.OutCubic } }
        TrainingQualityDropUpPanel {
            id: qualityPanel
            visible: workspaceModel.activeFooterDropUp !== "power"
            stage: workspaceModel
        }
        TrainingPowerDropUpPanel {
            id: powerPanel
            visible: workspaceModel.activeFooterDropUp === "power"
            stage: workspaceModel
        }
    }
    // Escape closes the open drop-up, or the drawer, as a click beside it does: neither takes the
    // keyboard's focus, so the window's shortcut is what hears the key.
    Shortcut {
        sequence: "Escape"
        enabled: workspaceModel.activeFooterDropUp.length > 0 || workspaceModel.showsDrawer
        onActivated: {
            if (workspaceModel.activeFooterDropUp.length > 0) workspaceModel.dismissFooterDropUp()
            else workspaceModel.setShowsAdvancedOptions(false)
        }
    }
    // While the drawer shows, a click anywhere else only closes it.
    MouseArea {
        objectName: "drawerDismissLayer"
        anchors.fill: parent
        z: 19
        visible: workspaceModel.showsDrawer
        onClicked: workspaceModel.setShowsAdvancedOptions(false)
    }
    TrainingAdvancedSettingsDrawer {
        objectName: "advancedDrawer"
        z: 20
        stage: workspaceModel
        width: 520
        height: implicitHeight
        anchors.right: parent.right
        anchors.rightMargin: workspaceModel.drawerTrailingPadding
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 72
        opacity: workspaceModel.showsDrawer ? 1 : 0
        scale: workspaceModel.showsDrawer ? 1 : 0.98
        transformOrigin: Item.BottomRight
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: TrainingColors.duration(160); easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: TrainingColors.duration(160); easing.type: Easing.OutCubic } }
    }
}
