// The decoding loop going on past damage: past what the demuxer could not read, past packets it
// passed over without a word, and past a stretch of bad data found by seeking ahead.
#include "app/media/video/video_decode_loop.h"

#include "app/media/video/decoder_error_log.h"
#include "app/media/video/video_random_access.h"

namespace ot {

bool VideoDecodeLoop::goOnPastUnreadable(const CancellationToken& token) {
  const std::string_view container = source.containerName();
  if (!(container == "mpegts" || container == "mpeg")) return skipPastBadData(token, true);
  if (!source.readOnPastUnreadable()) return skipPastBadData(token, true);
  // The decoder, drained, takes packets again; the packet after the stretch tells the stretch
  // (see goOnAfterLostPackets).
  avcodec_flush_buffers(decoder.get());
  flushing = drained = false;
  return true;
}

void VideoDecodeLoop::forgetReadPosition() {
  verdict.forgetReadPosition();
  av_packet_unref(resumePacket.get());
  resumeHeld = false;
  passingOver.reset();
}

bool VideoDecodeLoop::goOnAfterLostPackets() {
  AVPacket* const packet = source.packetRead();
  const int heldBack = framesSaidHeldBack();
  if (!verdict.followsLostPackets(packet, clock.frameTicks(), heldBack)) return true;
  if ((packet->flags & AV_PKT_FLAG_KEY) == 0 || ptsOf(packet) == AV_NOPTS_VALUE) return false;
  passingOver = verdict.takeLostStretchUpTo(ptsOf(packet));
  av_packet_move_ref(resumePacket.get(), packet);
  resumeHeld = true;
  flushing = true;
  avcodec_send_packet(decoder.get(), nullptr);
  return false;
}

void VideoDecodeLoop::passOver(std::int64_t from, std::int64_t to) {
  verdict.noteSkippedOver(from, to);
  resetDecoding(false, true);
}

std::optional<std::int64_t> VideoDecodeLoop::decodableKeyframeAt(std::int64_t timestamp, const CancellationToken& token) {
  AVPacket* const packet = source.packetRead();
  if (!seekStream(timestamp, 0)) return std::nullopt;
  // Each look starts from a decoder that holds nothing of the bad data looked through before,
  // on one thread: it decodes a few packets, and a decoder's threads cost more to start and to
  // hand each packet to than those take.
  openDecoderAfresh(1);
  decoder->opaque = nullptr;
  decoder->reordered_opaque = 0;
  bool any = false;
  DecoderErrorLog::shared().take(any);
  std::optional<std::int64_t> keyframe;
  bool cleanStart = false;
  for (int packets = 0; packets < kProbePackets; ++packets) {
    token.throwIfCancelled();
    if (!source.readVideoPacket(!keyframe, passedOverFrom)) return std::nullopt;
    if (!keyframe) {
      keyframe = ptsOf(packet);
      cleanStart = startsDecodingWhole(source.videoStream()->codecpar, packet);
    } else if (cleanStart && ptsOf(packet) < *keyframe) {
      // A leading picture of a clean start (an HEVC CRA picture's, shown before it) is predicted
      // from before it: decoding resumed there drops it (see isLeadingPictureOfCleanStart), so
      // its data, lost with the stretch before the clean point, tells nothing of whether decoding
      // can start there.
      av_packet_unref(packet);
      continue;
    }
    const bool broken = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    const int sent = avcodec_send_packet(decoder.get(), packet);
    av_packet_unref(packet);
    if (broken || (sent < 0 && sent != AVERROR(EAGAIN))) return std::nullopt;
    for (;;) {
      const int rc = avcodec_receive_frame(decoder.get(), incoming.get());
      DecoderErrorLog::shared().take(any);
      if (any) return std::nullopt;
      if (rc == AVERROR(EAGAIN)) break;
      if (rc < 0) return std::nullopt;
      const bool whole = !isMarked(incoming.get()) && ptsOf(incoming.get()) >= *keyframe;
      av_frame_unref(incoming.get());
      if (whole) return keyframe;
    }
  }
  return std::nullopt;
}

bool VideoDecodeLoop::endsAtBadDataToTheEnd() {
  AVPacket* const packet = source.packetRead();
  if (ptsOf(packet) == AV_NOPTS_VALUE || !inBadDataToTheEnd(ptsOf(packet))) return false;
  av_packet_unref(packet);
  verdict.noteBadDataSkipped(*badToTheEndFrom, std::nullopt);
  flushing = true;
  avcodec_send_packet(decoder.get(), nullptr);
  return true;
}

bool VideoDecodeLoop::skipPastBadData(const CancellationToken& token, bool pastUnreadable) {
  decodedBadData = true;
  const std::optional<std::int64_t> runFrom = std::exchange(badStretchFrom, std::nullopt);
  const std::int64_t from = lastSentPts != AV_NOPTS_VALUE ? lastSentPts : clock.startTicks();
  const std::int64_t second = clock.secondTicks();
  const double until = std::isfinite(clock.lengthSeconds()) ? clock.lengthSeconds() + 1.0 : 1.0e9;
  const std::int64_t end = clock.ticksOf(until);
  std::int64_t bad = from;
  std::optional<std::int64_t> goodAt;
  std::optional<std::int64_t> keyframe;
  // Past what the demuxer could not read, a keyframe at or before the last packet read is no
  // way on: decoding from it comes back to the same bytes (an ASF demuxer's seek past its last
  // packets that parse lands on their last keyframe), and looks past them again, without end.
  // Past packets the decoder refused it may be: its word of damage comes a few packets late.
  const auto keyframeAfterFrom = [&](std::int64_t at) {
    const auto found = decodableKeyframeAt(at, token);
    return found && (!pastUnreadable || *found > from) ? found : std::nullopt;
  };
  for (std::int64_t step = second; !keyframe && from + step <= end + step / 2; step *= 2) {
    const std::int64_t at = std::min(from + step, end);
    // What lies in bad data found to run to the end was looked at: nothing there decodes.
    if (inBadDataToTheEnd(at)) break;
    keyframe = keyframeAfterFrom(at);
    if (keyframe) {
      goodAt = at;
    } else {
      bad = at;
    }
    if (at == end) break;
  }
  const std::int64_t frameTicks = std::max<std::int64_t>(clock.ticksOf(clock.frameSeconds()) - clock.startTicks(), 1);
  for (int narrowing = 0; goodAt && *goodAt - bad > frameTicks && narrowing < 24; ++narrowing) {
    const std::int64_t middle = bad + (*goodAt - bad) / 2;
    if (const auto earlier = keyframeAfterFrom(middle)) {
      goodAt = middle;
      keyframe = earlier;
    } else {
      bad = middle;
    }
  }
  verdict.noteBadDataSkipped(from, keyframe);
  if (!keyframe) {
    // After a run of packets that gave no picture, every time from the first of them on is
    // damaged: none of them gave one, and nothing after them decodes. (Past what a demuxer could
    // not read, whose packets before gave their pictures, the look tells nothing of a time.)
    if (runFrom) badToTheEndFrom = std::min(badToTheEndFrom.value_or(*runFrom), *runFrom);
    drained = true;
    return false;
  }
  // Back where the look that found the keyframe landed: a demuxer that seeks by decode times (an
  // MP4's index) and is asked for the keyframe's presentation time, later than its decode time
  // where frames are reordered, lands on the keyframe after it.
  if (!seekStream(*goodAt, 0)) {
    drained = true;
    return false;
  }
  resetDecoding(false, true);
  // The keyframe decoding resumes at gave a whole picture when it was looked at: the count of
  // packets that give none starts again from it.
  verdict.notePictureCameOut();
  badPacketsFrom.reset();
  return true;
}

}  // namespace ot
