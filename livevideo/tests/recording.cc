/*
 * Loads the recording's test streams, sets up a muxer and feeds it video access units and AAC
 * frames interleaved by time stamp, then destroys the muxer so the file is closed. Video is split
 * into access units and audio is parsed from ADTS, and a track is added only when its stream
 * yielded data. The order of calls is: durations and the configure hook, then track additions,
 * start, extradata and packets. If start fails, no extradata or packets are written.
 */
#include "livevideo/tests/recording.h"

#include <memory>

namespace livevideo_test {

void Record(const Recording& r, const std::string& path,
            const std::function<void(Mp4Muxer&)>& configure) {
  std::vector<Bytes> units;
  if (!r.video.empty()) units = SplitAccessUnits(ReadFile(TestdataPath(r.video)));
  AacStream aac;
  if (!r.audio.empty()) aac = ReadAdts(TestdataPath(r.audio));

  auto muxer = std::make_unique<Mp4Muxer>();
  Mp4Muxer& m = *muxer;
  m.setFragmentDuration(r.fragmentMs);
  m.setChunkDuration(r.chunkMs);
  if (configure) configure(m);
  // The video track is always declared at 192 x 108 with the recording's rotation, whatever the
  // stream holds.
  if (!units.empty()) m.addVideoTrack(192, 108, r.rotation);
  if (!aac.frames.empty()) m.addAudioTrack(aac.sampleRate, aac.channels);
  if (!m.start(path.c_str())) return;
  if (!units.empty()) {
    // The video codec configuration is the SPS and PPS of the first access unit only.
    Bytes config = ParameterSets(units[0]);
    m.setVideoExtradata(config.data(), static_cast<int>(config.size()));
  }
  if (!aac.frames.empty()) m.setAudioExtradata(aac.config.data(), static_cast<int>(aac.config.size()));

  // Interleave by time stamp, as two encoders running side by side deliver.
  size_t v = 0, a = 0;
  int fed = 0;
  while (v < units.size() || a < aac.frames.size()) {
    // A finished stream stamps INT64_MAX so the other one always wins the comparison. For example,
    // audio frame 10 at 44100 Hz with no delay gets 10 * 1024000 / 44100 = 232 ms after integer
    // division.
    int64_t tv = v < units.size() ? r.videoStamp(static_cast<int>(v)) : INT64_MAX;
    int64_t ta = a < aac.frames.size()
                     ? r.audioDelayMs + static_cast<int64_t>(a) * 1024000 / aac.sampleRate
                     : INT64_MAX;
    // On equal stamps video goes first.
    if (tv <= ta) {
      // With separateConfig the SPS and PPS reach the muxer only through the extradata set above,
      // never inside a packet.
      Bytes unit = r.separateConfig ? WithoutParameterSets(units[v]) : units[v];
      m.writeVideoPacket(unit.data(), static_cast<int>(unit.size()), tv);
      ++v;
    } else {
      m.writeAudioPacket(aac.frames[a].data(), static_cast<int>(aac.frames[a].size()), ta);
      ++a;
    }
    // fed counts packets of both tracks in one sequence, so the hook sees 0, 1, 2, ... across
    // video and audio together.
    if (r.afterPacket) r.afterPacket(m, fed);
    ++fed;
  }
  muxer.reset();  // closes the file
}

}  // namespace livevideo_test
