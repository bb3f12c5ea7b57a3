/*
 * Listens to FFmpeg's process-wide log, notes that a decoder reported an error or concealment,
 * with the packet concerned where known, and passes each message on to the default callback.
 */
#include "app/media/decoder_error_log.h"

#include <string_view>

namespace ot {

DecoderErrorLog::DecoderErrorLog() { av_log_set_callback(&DecoderErrorLog::heard); }

bool DecoderErrorLog::tellsConcealment(const char* format) {
  return format != nullptr && std::string_view(format).starts_with("concealing ");
}

void DecoderErrorLog::heard(void* context, int level, const char* format, va_list arguments) {
  // Lower levels are more severe in FFmpeg. Concealment is reported below error level, so it is
  // recognised by its format text.
  if (context != nullptr && (level <= AV_LOG_ERROR || (level <= AV_LOG_INFO && tellsConcealment(format)))) {
    const AVClass* type = *static_cast<const AVClass* const*>(context);
    const AVClassCategory category =
        type == nullptr ? AV_CLASS_CATEGORY_NA : type->get_category ? type->get_category(context) : type->category;
    if (category == AV_CLASS_CATEGORY_DECODER) {
      // Only a codec context has this opaque field; for other classes 0 stands for no packet.
      const auto packet = type == avcodec_get_class()
                              ? reinterpret_cast<std::uintptr_t>(static_cast<const AVCodecContext*>(context)->opaque)
                              : 0;
      DecoderErrorLog& log = shared();
      std::lock_guard lock(log.mutex_);
      log.any_ = true;
      if (packet != 0 && log.packets_.size() < 4096) log.packets_.push_back(packet);
    }
  }
  av_log_default_callback(context, level, format, arguments);
}

}  // namespace ot
