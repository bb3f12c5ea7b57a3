/*
 * Collects what FFmpeg's decoders log as damage, packet by packet. The first call of shared()
 * installs heard() as the process's log callback; it sorts each line by its wording, notes
 * decoders' lines under the mutex and passes every line on to FFmpeg's default output. take()
 * hands the notes over and empties them.
 */
#include "app/media/video/decoder_error_log.h"

#include <algorithm>
#include <string_view>

namespace ot {

DecoderErrorLog::DecoderErrorLog() { av_log_set_callback(&DecoderErrorLog::heard); }

// These tests see the format string before its arguments are filled in, so they match FFmpeg's
// literal wording.
bool DecoderErrorLog::tellsConcealment(const char* format) {
  return format != nullptr && std::string_view(format).starts_with("concealing ");
}

bool DecoderErrorLog::tellsNumberGap(const char* format) {
  return format != nullptr && std::string_view(format).starts_with("Frame num gap");
}

bool DecoderErrorLog::tellsOwnDataOnly(const char* format) {
  if (format == nullptr) return false;
  const std::string_view text(format);
  return tellsConcealment(format) || text.starts_with("error while decoding MB") || text.starts_with("Error at MB") ||
         text.starts_with("ac-tex damaged") || text.starts_with("illegal MB_type") ||
         text.starts_with("slice end not reached") || text.find("marker bit missing in 3. esc") != std::string_view::npos ||
         text.starts_with("|level| overflow in 3. esc") ||
         text.find("cbpy damaged") != std::string_view::npos || text.find("cbpc damaged") != std::string_view::npos ||
         text.starts_with("Reference %d >= %d");  // a macroblock's reference index read from garbage
}

void DecoderErrorLog::heard(void* context, int level, const char* format, va_list arguments) {
  // Lower levels are graver: errors pass whatever they say, quieter lines only by their wording.
  if (context != nullptr && (level <= AV_LOG_ERROR || (level <= AV_LOG_INFO && tellsConcealment(format)) ||
                             (level <= AV_LOG_DEBUG && tellsNumberGap(format)))) {
    const AVClass* type = *static_cast<const AVClass* const*>(context);
    const AVClassCategory category =
        type == nullptr ? AV_CLASS_CATEGORY_NA : type->get_category ? type->get_category(context) : type->category;
    if (category == AV_CLASS_CATEGORY_DECODER) {
      // Only a codec context's `opaque` holds the packet's number. A line from any other decoder
      // context gets 0, which sets any_ but lists no packet.
      const auto packet = type == avcodec_get_class()
                              ? reinterpret_cast<std::uintptr_t>(static_cast<const AVCodecContext*>(context)->opaque)
                              : 0;
      DecoderErrorLog& log = shared();
      std::lock_guard lock(log.mutex_);
      log.any_ = true;
      const bool own = tellsOwnDataOnly(format);
      const auto known = std::find_if(log.packets_.begin(), log.packets_.end(),
                                      [packet](const Logged& logged) { return logged.packet == packet; });
      if (known != log.packets_.end()) {
        // One error of another kind settles it: true, then false, stays false whatever follows.
        known->ownDataOnly = known->ownDataOnly && own;
      } else if (packet != 0 && log.packets_.size() < 4096) {
        log.packets_.push_back({packet, own});
      }
    }
  }
  av_log_default_callback(context, level, format, arguments);
}

}  // namespace ot
