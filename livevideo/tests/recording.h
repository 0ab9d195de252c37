// Feeds the test streams to a muxer the way the live-video app does: video access
// units stamped at 30 frames per second, AAC frames at their sample clock.
#pragma once

#include <functional>
#include <string>

#include "livevideo/mp4_muxer.h"
#include "livevideo/tests/test_streams.h"

namespace livevideo_test {

struct Recording {
  std::string video = "video_baseline.h264";  // empty: no video track
  std::string audio = "audio_44100_2.aac";     // empty: no audio track
  bool separateConfig = false;  // SPS/PPS only as codec configuration, not in the packets
  int fragmentMs = 0;
  int chunkMs = 0;
  int rotation = 0;
  int64_t audioDelayMs = 0;  // audio clock starts this much after the first frame
  // Time stamp of video frame i in ms.
  std::function<int64_t(int)> videoStamp = [](int i) { return int64_t{33} * i; };
  // Called after every packet (index of the packet in feeding order).
  std::function<void(Mp4Muxer&, int)> afterPacket;
};

// Muxes the recording into `path` and closes it; returns the muxer's sample count.
void Record(const Recording& r, const std::string& path,
            const std::function<void(Mp4Muxer&)>& configure = nullptr);


}  // namespace livevideo_test
