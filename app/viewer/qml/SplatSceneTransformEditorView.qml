import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Viewer

// The floating panel in which the user turns and moves the trained scene. Every change previews
// at once through its editor model; "Save" stores it, "Cancel" and the close button drop it.
Rectangle {
    id: panel
    property SplatSceneTransformEditorModel editor
    readonly property var axisNames: ["X", "Y", "Z"]

    width: 360
    implicitHeight: column.implicitHeight + 24
    radius: 9
    color: Qt.rgba(0, 0, 0, 0.78)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.16)
    antialiasing: true

    component PanelText: Text {
        textFormat: Text.PlainText
        color: "white"
        font.family: TamrikTheme.fontFamily
        font.pixelSize: TamrikTheme.bodySize
    }
    component PanelButton: Button {
        id: button
        property string symbol
        property bool prominent: false
        flat: !prominent
        font.family: TamrikTheme.fontFamily
        font.pixelSize: TamrikTheme.bodySize
        contentItem: Row {
            spacing: 4
            TamrikSymbol {
                visible: button.symbol.length > 0
                name: button.symbol
                size: TamrikTheme.bodySize + 2
                color: button.prominent ? "white" : Qt.rgba(1, 1, 1, button.enabled ? 0.92 : 0.4)
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                textFormat: Text.PlainText
                text: button.text
                font: button.font
                color: Qt.rgba(1, 1, 1, button.enabled ? 0.92 : 0.4)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        background: Rectangle {
            implicitHeight: 26
            radius: 6
            color: button.prominent ? (button.enabled ? TamrikTheme.accent : Qt.rgba(1, 1, 1, 0.12))
                                    : (button.down ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.08))
            border.width: button.prominent ? 0 : 1
            border.color: Qt.rgba(1, 1, 1, 0.14)
        }
        ToolTip.visible: hovered && ToolTip.text.length > 0
        ToolTip.delay: 600
    }

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            TamrikSymbol {
                name: "move.3d"
                size: TamrikTheme.bodySize + 3
                color: "white"
            }
            PanelText {
                text: "Scene Transform"
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            PanelButton {
                objectName: "closeButton"
                symbol: "xmark"
                flat: true
                Accessible.name: "Cancel"
                ToolTip.text: "Close without saving"
                background: Item {}
                onClicked: panel.editor.cancel()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.14) }

        PanelText {
            text: "Rotation"
            font.pixelSize: TamrikTheme.calloutSize
            font.bold: true
        }
        Repeater {
            model: 3
            RowLayout {
                required property int index
                Layout.fillWidth: true
                spacing: 8
                PanelText { text: panel.axisNames[index]; Layout.preferredWidth: 14 }
                SplatTransformRotationSlider {
                    objectName: "rotationSlider" + panel.axisNames[index]
                    Layout.fillWidth: true
                    editor: panel.editor
                    axis: index
                    axisName: panel.axisNames[index]
                }
                PanelText {
                    Layout.preferredWidth: 42
                    horizontalAlignment: Text.AlignRight
                    text: panel.editor ? (panel.editor.rotationX, panel.editor.rotationY, panel.editor.rotationZ,
                                          panel.editor.formattedRotation(index)) : ""
                    Accessible.name: panel.axisNames[index] + " rotation degrees"
                }
            }
        }

        PanelText {
            text: "Translation"
            font.pixelSize: TamrikTheme.calloutSize
            font.bold: true
        }
        RowLayout {
            spacing: 8
            Repeater {
                model: 3
                RowLayout {
                    required property int index
                    spacing: 4
                    PanelText { text: panel.axisNames[index] }
                    TextField {
                        id: field
                        objectName: "translationField" + panel.axisNames[index]
                        Layout.preferredWidth: 76
                        placeholderText: panel.axisNames[index]
                        color: "white"
                        font.family: TamrikTheme.fontFamily
                        font.pixelSize: TamrikTheme.bodySize
                        Accessible.name: panel.axisNames[index] + " translation"
                        background: Rectangle {
                            radius: 5
                            color: Qt.rgba(1, 1, 1, 0.08)
                            border.width: 1
                            border.color: field.activeFocus ? TamrikTheme.accent : Qt.rgba(1, 1, 1, 0.2)
                        }
                        function refresh() {
                            if (panel.editor) text = panel.editor.formattedTranslation(index)
                        }
                        Component.onCompleted: refresh()
                        onEditingFinished: {
                            panel.editor.commitTranslation(index, text)
                            refresh()
                        }
                        Connections {
                            target: panel.editor
                            function onTransformChanged() {
                                if (!field.activeFocus) field.refresh()
                            }
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.14) }

        RowLayout {
            Layout.fillWidth: true
            PanelButton {
                objectName: "resetButton"
                text: "Reset"
                symbol: "arrow.uturn.backward"
                ToolTip.text: "Restore the original scene rotation and position"
                onClicked: panel.editor.reset()
            }
            Item { Layout.fillWidth: true }
            PanelButton {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: panel.editor.cancel()
            }
            PanelButton {
                objectName: "saveButton"
                text: "Save"
                prominent: true
                enabled: panel.editor ? panel.editor.canSave : false
                onClicked: panel.editor.save()
            }
        }
    }
}
