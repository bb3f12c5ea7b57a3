#pragma once
// The media records as Qt values, so a host model can hand its snapshot, sources and selection to
// the media views through plain QML property bindings without copying them into JavaScript.
#include <QMetaType>
#include <QVariant>
#include <optional>
#include <vector>

#include "app/media/capture/capture_media.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/projects/capture_source.h"

namespace ot {

using CaptureSourceList = std::vector<CaptureSource>;

// The item a QVariant holds; nothing for an empty, null or other value.
std::optional<CapturePreviewItem> previewItemFromVariant(const QVariant& value);
// A QVariant holding the item, or a null QVariant for nothing.
QVariant variantFromPreviewItem(const std::optional<CapturePreviewItem>& item);

}  // namespace ot

Q_DECLARE_METATYPE(ot::CapturePreviewItem)
Q_DECLARE_METATYPE(ot::CaptureMediaSnapshot)
Q_DECLARE_METATYPE(ot::CaptureSourceList)
Q_DECLARE_METATYPE(ot::VideoFrameExtractionProgress)
