import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// The custom-values drawer: the switch that makes custom values apply, and the maximum splats
// and training steps, each with a slider and a number field.
Item {
    id: drawer
    property TrainingWorkspaceModel stage
    objectName: "advancedDrawer"
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 10
        color: TrainingColors.panelSurface
        border.width: 1
        border.color: TrainingColors.panelBorder
        layer.enabled: true
        layer.effect: DropShadow {
            radius: 12
            samples: 25
            verticalOffset: 6
            color: TamrikTheme.dark ? Qt.rgba(0, 0, 0, 0.32) : Qt.rgba(0, 0, 0, 0.10)
            transparentBorder: true
        }
    }

    component ValuePart: ColumnLayout {
        id: part
        property string title
        property string valueText
        property real from
        property real to
        property real stepSize
        property real value
        property string placeholder
        property real fieldWidth
        signal slid(real value)
        signal committed(string text)
        spacing: 6
        RowLayout {
            Text { textFormat: Text.PlainText; text: part.title; font.family: TamrikTheme.fontFamily; font.pixelSize: TamrikTheme.captionSize; color: TrainingColors.primaryText }
            Item { Layout.fillWidth: true }
            Text { textFormat: Text.PlainText; text: part.valueText; font.family: TamrikTheme.fontFamily; font.pixelSize: TamrikTheme.captionSize; color: TrainingColors.secondaryText }
        }
        RowLayout {
            spacing: 10
            enabled: drawer.stage.usesAdvancedSettings
            opacity: enabled ? 1 : 0.45
            TamrikSlider {
                objectName: part.placeholder + "Slider"
                Layout.fillWidth: true
                from: part.from
                to: part.to
                value: part.value
                onMoved: part.slid(value)
            }
            TextField {
                objectName: part.placeholder + "Field"
                Layout.preferredWidth: part.fieldWidth
                placeholderText: part.placeholder
                text: drawer.stage.formatFieldValue(part.value)
                onEditingFinished: {
                    part.committed(text)
                    text = Qt.binding(function() { return drawer.stage.formatFieldValue(part.value) })
                }
            }
        }
    }

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 10
        RowLayout {
            spacing: 12
            ColumnLayout {
                spacing: 2
                Text { textFormat: Text.PlainText; text: "Custom values"; font.family: TamrikTheme.fontFamily; font.pixelSize: TamrikTheme.captionSize; font.weight: Font.DemiBold; color: TrainingColors.primaryText }
                Text {
                    textFormat: Text.PlainText
                    objectName: "drawerSubtitle"
                    text: drawer.stage.usesAdvancedSettings ? "Editing max splats and steps" : "Using selected preset"
                    font.family: TamrikTheme.fontFamily
                    font.pixelSize: TamrikTheme.captionSize
                    color: TrainingColors.secondaryText
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            TamrikSwitch {
                objectName: "customValuesSwitch"
                checked: drawer.stage.usesAdvancedSettings
                Accessible.name: "Use custom training values"
                onToggled: drawer.stage.usesAdvancedSettings = checked
            }
        }
        ValuePart {
            Layout.fillWidth: true
            title: "Max splats"
            valueText: drawer.stage.splatCountText
            from: 250000
            to: 4000000
            stepSize: 50000
            value: drawer.stage.advancedMaxSplatCount
            placeholder: "Splats"
            fieldWidth: 98
            onSlid: (v) => drawer.stage.setSplatSliderValue(v)
            onCommitted: (t) => drawer.stage.commitSplatField(t)
        }
        ValuePart {
            Layout.fillWidth: true
            title: "Training steps"
            valueText: drawer.stage.stepCountText
            from: 5000
            to: 70000
            stepSize: 1000
            value: drawer.stage.advancedTrainingIterations
            placeholder: "Steps"
            fieldWidth: 82
            onSlid: (v) => drawer.stage.setStepSliderValue(v)
            onCommitted: (t) => drawer.stage.commitStepField(t)
        }
    }
}
