// The packet front ends: both tracks start at the same instant, the audio track's
// time follows its frame count (1024 samples per AAC frame), holes in the audio are
// filled with silent frames, and a drifting audio clock moves a common offset that
// applies to every later packet of both tracks.
#include <cinttypes>

#include "livevideo/log_tag.h"
#include "livevideo/mp4_muxer.h"
#include "livevideo/nal_units.h"

namespace {

// Silent raw AAC-LC frames (no header), one and two channels.
const uint8_t kSilenceMono[6] = {0x01, 0x40, 0x22, 0x80, 0xA3, 0x07};
const uint8_t kSilenceStereo[8] = {0x21, 0x11, 0x45, 0x00, 0x14, 0x50, 0x01, 0x47};

// Audio drifting further than this from its frame-count slot moves the common offset.
constexpr int64_t kAudioSlack = 40;

}  // namespace

bool Mp4Muxer::writeSilencePacket(int64_t t) {
  if (audioTrack == nullptr || !audioUsable()) return false;
  if (audioChannels == 1) {
    writePacketToTrack(audioTrack, kSilenceMono, sizeof kSilenceMono, t);
    return true;
  }
  if (audioChannels == 2) {
    writePacketToTrack(audioTrack, kSilenceStereo, sizeof kSilenceStereo, t);
    return true;
  }
  return false;
}

void Mp4Muxer::writeVideoPacket(const uint8_t* data, int size, int64_t t) {
  if (videoTrack == nullptr) {
    logOnce(1u << 3, "video packet dropped: no video track");
    return;
  }
  // An access unit must open with a start code; anything else would be cut into
  // meaningless NAL units.
  if (!livevideo::beginsWithStartCode(data, size)) {
    CASTRILL_LOGW("video packet of %d bytes without a start code skipped", size);
    return;
  }
  int64_t ts = t + timestampOffset;
  if (trackStarted(audioTrack) && !trackStarted(videoTrack)) ts = firstTimestamp(audioTrack);
  writePacketToTrack(videoTrack, data, size, ts);
}

void Mp4Muxer::moveVideoStart(int64_t s) {
  Mp4Track* v = videoTrack;
  size_t n = v->samples.size();
  if (n == 0) {
    if (!v->queue.empty()) v->queue[0].timestamp = s;
    return;
  }
  // Samples that a fragment already describes stay where they are.
  if (v->fragmentStart > 0) return;
  v->samples[0].timestamp = s;
  if (n < 2) return;
  if (s < v->samples[1].timestamp) {
    v->samples[0].duration = static_cast<int32_t>(v->samples[1].timestamp - s);
    return;
  }
  for (size_t j = 0; j + 1 < n; ++j) {
    v->samples[j].duration = 1;
    v->samples[j + 1].timestamp = v->samples[j].timestamp + 1;
    if (j + 2 >= n) break;  // the last sample keeps its duration
    if (v->samples[j + 1].timestamp < v->samples[j + 2].timestamp) {
      v->samples[j + 1].duration =
          static_cast<int32_t>(v->samples[j + 2].timestamp - v->samples[j + 1].timestamp);
      break;
    }
  }
}

void Mp4Muxer::writeAudioPacket(const uint8_t* data, int size, int64_t t) {
  if (audioTrack == nullptr) {
    logOnce(1u << 4, "audio packet dropped: no audio track");
    return;
  }
  if (!audioUsable()) {
    logOnce(1u << 5, "audio packet dropped: the audio sample rate is unusable");
    return;
  }
  if (data == nullptr || size <= 0) {
    logOnce(1u << 6, "empty audio packet dropped");
    return;
  }
  const int64_t F = 1024000 / audioSampleRate;
  const int64_t maxSilentFrames = kMaxSilenceFillMs / F;
  int64_t ts = t + timestampOffset;

  if (!trackStarted(audioTrack)) {
    if (trackStarted(videoTrack)) {
      int64_t V = firstTimestamp(videoTrack);
      int64_t n = (ts - V) / F;
      int64_t s = ts;
      if (n > maxSilentFrames) {
        // Audio that starts this late is not padded: it keeps its own start and the
        // file gives it an empty edit instead.
        CASTRILL_LOGW("audio starts %" PRId64 " ms after video; not padded with silence",
                      ts - V);
      } else {
        if (n > 0) {
          int64_t written = 0;
          for (int64_t k = n; k >= 1; --k) {
            if (!writeSilencePacket(ts - k * F)) break;
            ++written;
          }
          if (written > 0) s = ts - n * F;
        }
        moveVideoStart(s);
      }
    }
  } else {
    int64_t N = static_cast<int64_t>(audioTrack->samples.size() + audioTrack->queue.size());
    int64_t A = firstTimestamp(audioTrack);
    int64_t E = A + N * 1024000 / audioSampleRate;
    int64_t filled = 0;
    while (F + E + F / 3 < ts && filled < maxSilentFrames) {
      if (!writeSilencePacket(E)) break;
      ++filled;
      ++N;
      E = A + N * 1024000 / audioSampleRate;
    }
    if (ts > E + kAudioSlack || ts < E - kAudioSlack) {
      timestampOffset += E - ts;
      ts = E;
    }
  }
  writePacketToTrack(audioTrack, data, size, ts);
}
