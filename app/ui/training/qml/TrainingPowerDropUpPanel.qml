import QtQuick
import OrvaleTamrik.Training

// The power drop-up: full performance or lower heat.
TrainingDropUpPanel {
    id: panel
    property TrainingWorkspaceModel stage
    objectName: "powerDropUp"
    Repeater {
        model: [["power", "Power", "Full performance", "speedometer"], ["cool", "Cool", "Lower heat", "thermometer.low"]]
        delegate: TrainingQualityDropUpRow {
            objectName: "powerRow_" + modelData[0]
            title: modelData[1]
            detail: modelData[2]
            systemImage: modelData[3]
            isSelected: panel.stage.selectedTrainingPowerMode === modelData[0]
            onClicked: panel.stage.selectPowerMode(modelData[0])
        }
    }
}
