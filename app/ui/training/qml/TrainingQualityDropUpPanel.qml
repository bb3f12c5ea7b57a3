import QtQuick
import OrvaleTamrik.Training

// The quality drop-up: the three presets, the boost switch and the custom choice.
TrainingDropUpPanel {
    id: panel
    property TrainingWorkspaceModel stage
    objectName: "qualityDropUp"
    Repeater {
        model: [["auto", "Normal", "1M", "wand.and.sparkles"], ["high", "High", "1.5M", "sparkles"],
                ["max", "Max", "2M", "dial.high"]]
        delegate: TrainingQualityDropUpRow {
            objectName: "qualityRow_" + modelData[0]
            title: modelData[1]
            detail: modelData[2] + " splats"
            systemImage: modelData[3]
            isSelected: !panel.stage.usesAdvancedSettings && panel.stage.selectedTrainingQuality === modelData[0]
            onClicked: panel.stage.selectQualityPreset(modelData[0])
        }
    }
    Item { width: parent.width; height: 7; Rectangle { anchors.centerIn: parent; width: parent.width; height: 1; color: TrainingColors.panelBorder } }
    TrainingFeatureToggleDropUpRow {
        objectName: "boostRow"
        title: "Boost"
        systemImage: "wand.and.sparkles"
        accessibilityLabelText: "Quality boost"
        isEnabled: panel.stage.usesQualityBoost
        onToggled: (on) => panel.stage.usesQualityBoost = on
    }
    Item { width: parent.width; height: 7; Rectangle { anchors.centerIn: parent; width: parent.width; height: 1; color: TrainingColors.panelBorder } }
    TrainingQualityDropUpRow {
        objectName: "qualityRow_custom"
        title: "Custom"
        detail: "Splats and steps"
        systemImage: "slider.horizontal.3"
        isSelected: panel.stage.usesAdvancedSettings
        onClicked: panel.stage.selectCustomQuality()
    }
}
