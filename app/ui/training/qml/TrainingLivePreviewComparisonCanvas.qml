import QtQuick
import OrvaleTamrik.Training

// The engine's latest preview wiped against the selected training camera's photo. Nothing here
// matches the preview to the camera: the engine renders the chosen view once it is asked to.
TrainingComparisonFrame {
    id: canvas
    property var previewImage
    renderLayer: TrainingLivePreviewFrame { image: canvas.previewImage }
}
