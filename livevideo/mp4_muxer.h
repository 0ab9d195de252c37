// Mp4Muxer: writes one H.264 track and one AAC track, handed over packet by packet
// with millisecond time stamps, into an MP4 file.
//
// Video packets are Annex-B access units (start codes), stored as 4-byte
// length-prefixed NAL units; audio packets are raw AAC frames (no ADTS header).
// Media goes to the file as it arrives; the sample tables stay in memory and become
// a `moov` box at close. With a positive fragment duration the recording is cut into
// movie fragments as it goes, so that after every cut the bytes on disk form a
// complete fragmented MP4; at close the file becomes a plain MP4 in both modes.
//
// One muxer is used by one thread at a time. Nothing throws; problems (bad packets,
// write errors, a file about to outgrow the 32-bit box fields) are logged under the
// "castrill" tag and the offending data is dropped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "livevideo/pod_vector.h"

struct Mp4Sample {
  int64_t offset;     // file offset of the sample's first byte
  int64_t timestamp;  // ms; decoding and presentation time
  int32_t size;       // bytes written for the sample
  bool sync;          // key frame (every audio frame is one)
  int32_t duration;   // ms; provisional for the last sample of a track
};

struct Mp4Packet {
  uint8_t* data;  // owned copy
  int32_t size;
  int64_t timestamp;
};

struct Mp4Track {
  int32_t id = 0;
  livevideo::PodVector<Mp4Sample> samples;
  uint32_t fragmentStart = 0;
  livevideo::PodVector<Mp4Packet> queue;
  int64_t pendingDurationOffset = 0;
  int32_t defaultDuration = -1;
  int32_t defaultSize = -1;
  uint32_t defaultFlags = 0xFFFFFFFFu;
};

namespace livevideo {
class BoxWriter;
}
using livevideo::BoxWriter;

class Mp4Muxer {
 public:
  Mp4Muxer();
  ~Mp4Muxer();
  Mp4Muxer(const Mp4Muxer&) = delete;
  Mp4Muxer& operator=(const Mp4Muxer&) = delete;

  bool start(const char* path);
  void setChunkDuration(int ms) { chunkDuration = ms; }
  void setFragmentDuration(int ms) { fragmentDuration = ms; }
  void setGeoLocation(double lat, double lon);
  void setTitle(const char* text);
  void setCreator(const char* text);
  void addVideoTrack(int width, int height, int rotation);
  void addAudioTrack(int sampleRate, int channels);
  void setVideoExtradata(const uint8_t* data, int size);
  void setAudioExtradata(const uint8_t* data, int size);

  void writeVideoPacket(const uint8_t* data, int size, int64_t timestamp);
  void writeAudioPacket(const uint8_t* data, int size, int64_t timestamp);
  bool writeSilencePacket(int64_t timestamp);

  int64_t getFileDuration() const;
  int64_t getCurFileSize() const;
  int64_t getTotalPayloadSize() const;
  int64_t getUnwrittenSize() const;

  // Flushes the queues, closes the first `mdat` and appends the full `moov`. Runs
  // once; the destructor calls it. Packets that arrive afterwards are dropped.
  void finalize();

  // Read access for tests and tools.
  const Mp4Track* videoTrackForTest() const { return videoTrack; }
  const Mp4Track* audioTrackForTest() const { return audioTrack; }
  int64_t timestampOffsetForTest() const { return timestampOffset; }
  bool writeFailedForTest() const { return writeFailed; }
  // Lowers the largest file size the muxer lets a recording reach (normally
  // 2^32 - 1, the reach of the 32-bit box sizes and chunk offsets).
  void setFileSizeLimitForTest(int64_t bytes) { fileSizeLimit = bytes; }

  // Silence cap: a hole in the audio is filled with at most this much silence.
  static constexpr int64_t kMaxSilenceFillMs = 3000;

 private:
  // Packet path.
  void writePacketToTrack(Mp4Track* track, const uint8_t* data, int size, int64_t t);
  void writePacketInternal(Mp4Track* track, const uint8_t* data, int size, int64_t t);
  void flushPacketQueue(Mp4Track* track);
  void flushPacketQueues();
  void checkFragmentation();
  int64_t frameDurationOf(const Mp4Track* track) const;
  bool audioUsable() const;
  bool trackStarted(const Mp4Track* track) const;
  int64_t firstTimestamp(const Mp4Track* track) const;
  void moveVideoStart(int64_t s);

  // File primitives: every write goes through here, so a failed or short write
  // stops all further writing.
  bool writeRaw(const void* data, size_t size);
  bool patchBe32(int64_t offset, uint32_t value);
  bool writeBox(const BoxWriter& box);
  void writeFtyp();
  void writeMdat();
  void finalizeMdat();
  void writeMoov();
  void writeMoof();
  void failWrite(const char* what);

  // Box builders.
  void buildMoov(BoxWriter& w, int64_t fileBase);
  void buildTrak(BoxWriter& w, Mp4Track* track, int64_t fileBase);
  void buildStbl(BoxWriter& w, Mp4Track* track, int64_t fileBase);
  void buildUdta(BoxWriter& w);
  void buildEsds(BoxWriter& w);
  void buildTraf(BoxWriter& w, Mp4Track* track, int64_t fileBase);
  uint32_t trackDuration32(const Mp4Track* track) const;

 public:
  // The fields below follow the muxer's documented state; they are public only so
  // that the front ends and box builders in separate files can reach them.
  FILE* file = nullptr;
  uint32_t creationTime = 0;
  bool hasGeoLocation = false;
  double latitude = 0, longitude = 0;
  char* title = nullptr;
  char* creator = nullptr;
  int32_t chunkDuration = 0;
  int32_t fragmentDuration = 0;
  bool writingFragmentMoov = false;
  int32_t videoWidth = 0, videoHeight = 0, videoRotation = 0;
  int32_t audioSampleRate = 0, audioChannels = 0;
  uint8_t* avcConfig = nullptr;
  int32_t avcConfigSize = 0;
  uint8_t* audioConfig = nullptr;
  int32_t audioConfigSize = 0;
  Mp4Track* audioTrack = nullptr;
  Mp4Track* videoTrack = nullptr;
  int64_t mdatOffset = 0;
  int64_t firstMdatOffset = 0;
  int64_t startTime = 0;
  Mp4Track tracks[2];
  int trackCount = 0;
  int64_t timestampOffset = 0;
  uint32_t fragmentSequence = 0;

 private:
  int64_t fileOffset = 0;  // current end of the output (we only append, patches seek back)
  int64_t fileSizeLimit = 0xFFFFFFFFll;
  bool writeFailed = false;
  bool fileFull = false;
  bool finalized = false;
  uint32_t loggedReasons = 0;  // each kind of dropped input is logged once

 public:
  // Logs `message` the first time `reason` (one bit) occurs on this muxer.
  void logOnce(uint32_t reason, const char* message);
  int64_t reserveForHeaders() const;
};
