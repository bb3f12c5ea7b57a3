import QtQuick
import QtQuick.Controls.Basic
import OrvaleTamrik.Theme
import OrvaleTamrik.Viewer
import OrvaleTamrik.Training

// The viewer toolbar of the stage: cameras, reset view, scene transform, ground grid and the
// camera modes with the automatic path; the scene-transform editor below it while open.
Column {
    id: toolbar
    property TrainingWorkspaceModel stage
    spacing: 8

    component IconButton: Item {
        id: iconButton
        property string symbol
        property bool isOn: false
        property bool usesAccent: true
        property string helpText
        property string accessibleName
        signal clicked()
        width: 32
        height: 32
        Accessible.role: Accessible.Button
        Accessible.name: accessibleName
        Accessible.selected: isOn
        TamrikSymbol {
            anchors.centerIn: parent
            name: iconButton.symbol
            size: 14
            font.weight: Font.DemiBold
            color: iconButton.isOn && iconButton.usesAccent ? TamrikTheme.accent : Qt.rgba(1, 1, 1, 0.82)
        }
        HoverHandler { id: iconHover }
        TapHandler { onTapped: iconButton.clicked() }
        TamrikHoverEffect { cornerRadius: 7 }
        ToolTip.visible: iconHover.hovered
        ToolTip.text: helpText
        ToolTip.delay: 600
    }

    Rectangle {
        objectName: "toolbarCapsule"
        anchors.right: parent.right
        width: capsule.implicitWidth + 10
        height: capsule.implicitHeight + 10
        radius: 9
        color: Qt.rgba(0, 0, 0, 0.58)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.14)
        Row {
            id: capsule
            anchors.centerIn: parent
            spacing: 2
            Item {
                id: camerasToggle
                objectName: "camerasToggle"
                width: Math.max(96, camerasRow.implicitWidth + 20)
                height: 32
                Accessible.role: Accessible.Button
                Accessible.name: "Show training camera positions"
                Accessible.description: toolbar.stage.showsCameraOverlay ? "On" : "Off"
                Rectangle {
                    anchors.fill: parent
                    radius: 7
                    color: toolbar.stage.showsCameraOverlay
                           ? Qt.rgba(TamrikTheme.accent.r, TamrikTheme.accent.g, TamrikTheme.accent.b, 0.78)
                           : Qt.rgba(1, 1, 1, 0.08)
                }
                Row {
                    id: camerasRow
                    anchors.centerIn: parent
                    spacing: 5
                    TamrikSymbol {
                        name: "video"
                        size: TamrikTheme.captionSize + 2
                        color: Qt.rgba(1, 1, 1, toolbar.stage.showsCameraOverlay ? 1 : 0.78)
                        height: parent.height
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: "Cameras"
                        font.family: TamrikTheme.fontFamily
                        font.pixelSize: TamrikTheme.captionSize
                        font.weight: Font.DemiBold
                        color: Qt.rgba(1, 1, 1, toolbar.stage.showsCameraOverlay ? 1 : 0.78)
                    }
                }
                HoverHandler { id: camerasHover }
                TapHandler { onTapped: toolbar.stage.toggleCameraOverlay() }
                TamrikHoverEffect { cornerRadius: 7 }
                ToolTip.visible: camerasHover.hovered
                ToolTip.text: "Show training camera positions"
                ToolTip.delay: 600
            }
            IconButton {
                objectName: "resetViewButton"
                symbol: "arrow.counterclockwise"
                usesAccent: false
                helpText: "Reset View"
                accessibleName: "Reset View"
                onClicked: toolbar.stage.resetSplatView()
            }
            IconButton {
                objectName: "sceneTransformToggle"
                symbol: "move.3d"
                isOn: toolbar.stage.showsSceneTransformEditor
                helpText: isOn ? "Close scene transform" : "Rotate or move the scene"
                accessibleName: "Scene Transform"
                onClicked: toolbar.stage.toggleSceneTransformEditor()
            }
            IconButton {
                objectName: "groundGridToggle"
                symbol: "grid"
                isOn: toolbar.stage.showsGroundGrid
                helpText: isOn ? "Hide ground grid" : "Show ground grid"
                accessibleName: "Ground Grid"
                onClicked: toolbar.stage.toggleGroundGrid()
            }
            Rectangle {
                width: modes.implicitWidth + 6
                height: modes.implicitHeight + 6
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.22)
                Row {
                    id: modes
                    anchors.centerIn: parent
                    spacing: 2
                    Repeater {
                        model: [["orbit", "Orbit"], ["fly", "Fly"], ["walk", "Walk"]]
                        delegate: TrainingPreviewModeButton {
                            objectName: "mode_" + modelData[0]
                            title: modelData[1]
                            isSelected: toolbar.stage.splatControlMode === modelData[0] && !toolbar.stage.isAutoPlaybackActive
                            helpText: "Use " + modelData[1].toLowerCase() + " controls"
                            Accessible.name: modelData[1] + " controls"
                            onClicked: toolbar.stage.selectControlMode(modelData[0])
                        }
                    }
                    TrainingPreviewModeButton {
                        objectName: "mode_auto"
                        title: "Auto"
                        isSelected: toolbar.stage.isAutoPlaybackActive
                        helpText: "Follow the reconstructed camera path"
                        Accessible.name: "Auto camera path"
                        onClicked: toolbar.stage.startAutoCameraPath()
                    }
                }
            }
        }
    }
    SplatSceneTransformEditorView {
        objectName: "sceneTransformEditor"
        anchors.right: parent.right
        visible: toolbar.stage.transformEditor !== null
        editor: toolbar.stage.transformEditor
    }
}
