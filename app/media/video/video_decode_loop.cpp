#include "app/media/video/video_decode_loop.h"

#include <string_view>
#include <utility>

#include "app/media/video/decoder_error_log.h"
#include "app/media/video/video_random_access.h"

namespace ot {

void VideoDecodeLoop::openDecoderAfresh(std::optional<int> threads) {
  std::unique_ptr<AVCodecContext, CodecCloser> fresh(avcodec_alloc_context3(decoder->codec));
  const bool opened = fresh && avcodec_parameters_to_context(fresh.get(), source.videoStream()->codecpar) >= 0 && [&] {
    fresh->thread_count = threads.value_or(decoderThreads);
    fresh->max_pixels = decoder->max_pixels;
    fresh->pkt_timebase = decoder->pkt_timebase;
    fresh->err_recognition = decoder->err_recognition;
    return avcodec_open2(fresh.get(), decoder->codec, nullptr) >= 0;
  }();
  // Where it cannot be opened again, the old one decodes on, flushed.
  if (!opened) {
    avcodec_flush_buffers(decoder.get());
    return;
  }
  decoder = std::move(fresh);
  // What the old one's threads logged as they ended is the bad data's.
  bool any = false;
  DecoderErrorLog::shared().take(any);
}

void VideoDecodeLoop::resetDecoding(bool atStreamStart, bool afterBadData) {
  if (std::exchange(decodedBadData, false)) {
    openDecoderAfresh();
  } else {
    avcodec_flush_buffers(decoder.get());
  }
  verdict.restart(atStreamStart, afterBadData);
  if (!afterBadData) badPacketsFrom.reset();
  badStretchFrom.reset();
  havePrevious = haveCurrent = drained = flushing = decoderEnded = badDataAhead = false;
  held.clear();
  stamps.forget();
  passedOverFrom.reset();
  leadingBefore.reset();
  awaitingKeyframe = true;
  av_frame_unref(previous.get());
  av_frame_unref(current.get());
}

void VideoDecodeLoop::timeUntimedFrame() {
  // A program or transport stream stamps a frame's presentation time in the packet it begins in,
  // when it stamps one: the decoder's guess for an unstamped one is another packet's decode time.
  const std::string_view container = source.containerName();
  if (incoming->pts == AV_NOPTS_VALUE && (container == "mpeg" || container == "mpegts"))
    incoming->best_effort_timestamp = AV_NOPTS_VALUE;
  if (const std::int64_t at = ptsOf(incoming.get()); at != AV_NOPTS_VALUE) {
    // The frames held before it that came untimed (a program stream stamps only the frames that
    // begin a pack, and a seek lands on a keyframe in the middle of one) are the frames shown
    // one after the other up to it.
    std::int64_t earlier = at;
    for (auto it = held.rbegin(); it != held.rend() && ptsOf(it->get()) == AV_NOPTS_VALUE; ++it)
      (*it)->best_effort_timestamp = earlier -= clock.frameTicks();
    return;
  }
  const AVFrame* before = !held.empty() ? held.back().get() : haveCurrent ? current.get() : nullptr;
  if (before != nullptr && ptsOf(before) != AV_NOPTS_VALUE) {
    incoming->best_effort_timestamp = ptsOf(before) + clock.frameTicks();
    return;
  }
  // The decoder started over at the file's last keyframe and gives it as it is drained, with no
  // frame before it to follow: an AVI's decoder guesses a frame's time as the decode time of the
  // packet it comes out at, and this one comes out after the last packet sent.
  if (flushing && lastSentPts != AV_NOPTS_VALUE) incoming->best_effort_timestamp = lastSentPts + clock.frameTicks();
}

void VideoDecodeLoop::untimeHeldFrameOf(std::uint64_t number) {
  const auto copy = std::ranges::find_if(held, [number](const auto& frame) { return frame->reordered_opaque == static_cast<std::int64_t>(number); });
  if (copy == held.end()) return;
  (*copy)->pts = AV_NOPTS_VALUE;
  for (auto it = copy; it != held.end(); ++it) {
    if ((*it)->pts != AV_NOPTS_VALUE) continue;
    const AVFrame* before = it != held.begin() ? std::prev(it)->get() : haveCurrent ? current.get() : nullptr;
    const std::int64_t from = before != nullptr ? ptsOf(before) : AV_NOPTS_VALUE;
    (*it)->best_effort_timestamp = from != AV_NOPTS_VALUE ? from + clock.frameTicks() : AV_NOPTS_VALUE;
  }
}

bool VideoDecodeLoop::decodeNext(const CancellationToken& token) {
  AVStream* const stream = source.videoStream();
  AVPacket* const packet = source.packetRead();
  if (drained) return false;
  for (;;) {
    // A frame is decoded once its verdict is known: the frames decoded before it that it may be
    // predicted from have come out (see VideoDamageTracker::awaitsEarlierPackets), or will not
    // (the decoder is at its end, or in a stretch of bad data).
    // An untimed frame waits for the next timed one to tell its time (see timeUntimedFrame).
    const bool untimed = !held.empty() && ptsOf(held.front().get()) == AV_NOPTS_VALUE;
    if (!held.empty() && (decoderEnded || verdict.inBadStretch() || held.size() > kMostHeldFrames ||
                          (!untimed && !damage.awaitsEarlierPackets(ptsOf(held.front().get()))))) {
      std::swap(previous, current);
      havePrevious = haveCurrent;
      av_frame_unref(current.get());
      av_frame_move_ref(current.get(), held.front().get());
      held.pop_front();
      haveCurrent = true;
      return true;
    }
    if (decoderEnded) {
      // Every frame from before a stretch the demuxer could not read, or before lost packets,
      // is out: decoding goes on past it.
      if (source.takeStoppedInside()) {
        decoderEnded = false;
        if (goOnPastUnreadable(token)) continue;
        drained = true;
        return false;
      }
      if (passingOver) {
        const auto [from, to] = *passingOver;
        passingOver.reset();
        passOver(from, to);
        continue;
      }
      if (std::exchange(badDataAhead, false)) {
        if (skipPastBadData(token)) continue;
        return false;
      }
      drained = true;
      return false;
    }
    int rc = avcodec_receive_frame(decoder.get(), incoming.get());
    verdict.noteLoggedErrors(packetNumber);
    if (rc == 0) {
      verdict.notePictureCameOut();
      badPacketsFrom.reset();
      if (stamps.isCopy(static_cast<std::uint64_t>(std::max<std::int64_t>(incoming->reordered_opaque, 0))))
        incoming->pts = incoming->best_effort_timestamp = AV_NOPTS_VALUE;
      timeUntimedFrame();
      const auto ownPacket = static_cast<std::uint64_t>(std::max<std::int64_t>(incoming->reordered_opaque, 0));
      damage.noteFrame(ptsOf(incoming.get()), ownPacket);
      if (isMarked(incoming.get()))
        damage.noteDamagedFrame(ptsOf(incoming.get()), isMarkedForOwnDataOnly(incoming.get()), ownPacket);
      if (incoming->interlaced_frame != 0) interlaced = true;
      held.emplace_back(av_frame_alloc());
      if (!held.back()) fail("there is not enough memory for the frame");
      av_frame_move_ref(held.back().get(), incoming.get());
      continue;
    }
    if (rc == AVERROR_EOF) {
      decoderEnded = true;
      continue;
    }
    if (rc != AVERROR(EAGAIN)) {
      // A packet the decoder could not make a picture of costs its frames (and those decoded
      // from them, up to the next keyframe), never the rest of the file.
      if (!isDecodeError(rc)) fail(averrorText(rc));
      damage.noteError();
      verdict.noteNoPictureYet();
      continue;
    }
    token.throwIfCancelled();
    if (flushing) {
      // EAGAIN after the flush packet would loop forever; treat it as the end.
      decoderEnded = true;
      continue;
    }
    if (verdict.inBadStretch()) {
      // The decoder holds the frames decoded before the stretch that are shown after them (a
      // P-frame held back for the B-frames ahead of it), which no picture of the stretch pushes
      // out: they come out first, then decoding moves past the stretch.
      badDataAhead = true;
      badStretchFrom = badPacketsFrom;
      flushing = true;
      avcodec_send_packet(decoder.get(), nullptr);
      continue;
    }
    if (resumeHeld) {
      av_packet_move_ref(packet, resumePacket.get());
      resumeHeld = false;
    } else if (!source.readVideoPacket(awaitingKeyframe, passedOverFrom)) {
      // What is decoded so far is all there is.
      verdict.noteLostPacketsRunToTheEnd();
      flushing = true;
      avcodec_send_packet(decoder.get(), nullptr);
      continue;
    }
    if (endsAtBadDataToTheEnd()) continue;
    if (!goOnAfterLostPackets()) {
      av_packet_unref(packet);
      continue;
    }
    if (awaitingKeyframe && passedOverFrom) verdict.notePassedOver(*passedOverFrom, ptsOf(packet));
    const bool startingOver = std::exchange(awaitingKeyframe, false);
    // A packet the file ends inside holds part of a picture at most: its frame is lost with
    // the rest of the data, no frame of the file. One the demuxer found broken elsewhere is
    // damaged.
    if (!transportStreamFlags && source.containerName() == "mpegts")
      transportStreamFlags.emplace(source.filePath(), stream->id);
    const bool flagged = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    const bool broken = transportStreamFlags ? transportStreamFlags->damaged(packet->pos, packet->size, flagged) : flagged;
    if (broken && avio_feof(source.container()->pb)) {
      av_packet_unref(packet);
      continue;
    }
    const bool keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    const bool cleanStart = keyframe && startsDecodingWhole(stream->codecpar, packet);
    if (cleanStart && startOverAtCleanPoint()) continue;
    if (isLeadingPictureOfCleanStart(startingOver && cleanStart)) {
      av_packet_unref(packet);
      continue;
    }
    lastSentPts = ptsOf(packet);
    if (lastSentPts != AV_NOPTS_VALUE) badPacketsFrom = std::min(badPacketsFrom.value_or(lastSentPts), lastSentPts);
    // An AVI's packets are given their decode times for presentation times: they are timed by
    // their frames (see VideoDamageTracker::setTimedByFrames).
    damage.notePacket(++packetNumber, lastSentPts, keyframe, cleanStart,
                      packet->pts != AV_NOPTS_VALUE && packet->size > kMostPlaceholderBytes &&
                          source.containerName() != "avi",
                      mayBeReferenced(stream->codecpar, packet));
    if (broken) damage.noteDamagedPacket(packetNumber);
    if (stamps.notePacket(packetNumber, packet->pts, packet->dts, packet->pos)) untimeHeldFrameOf(packetNumber - 1);
    decoder->opaque = reinterpret_cast<void*>(static_cast<std::uintptr_t>(packetNumber));
    // The decoder hands this on to the frame made of the packet, however it reorders them: a
    // frame names its own packet where the container stores no time to find it by (AVI).
    decoder->reordered_opaque = static_cast<std::int64_t>(packetNumber);
    rc = avcodec_send_packet(decoder.get(), packet);
    verdict.noteLoggedErrors(packetNumber);
    verdict.noteNoPictureYet();  // until a frame comes out
    // Damaged packets are skipped like a player does; the next keyframe recovers. A decoder that
    // decodes several packets at once (on frame threads, or its library's own: AV1's) fails a
    // send for a packet sent a few before, whose frame never came out.
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      if (!isDecodeError(rc)) {
        av_packet_unref(packet);
        fail(averrorText(rc));
      }
      if (decodesSeveralPacketsAtOnce()) {
        damage.noteError();
      } else {
        damage.noteDamagedPacket(packetNumber);
      }
    }
    av_packet_unref(packet);
  }
}

bool VideoDecodeLoop::decodesSeveralPacketsAtOnce() const {
  if (decoder->thread_count == 1) return false;
  return (decoder->active_thread_type & FF_THREAD_FRAME) != 0 ||
         (decoder->codec->capabilities & AV_CODEC_CAP_OTHER_THREADS) != 0;
}

int VideoDecodeLoop::framesHeldBack() {
  for (int frames = 0; frames < kFramesToLearnReordering && decodeNext({}); ++frames) {
  }
  return std::clamp(std::max(source.videoStream()->codecpar->video_delay, decoder->has_b_frames), 0, kMostFramesHeldBack);
}

}  // namespace ot
