// Muxer core: tracks, the packet write path with its queues, sample timing,
// the H.264 parameter sets and the size queries.

#include "livevideo/mp4_muxer.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "livevideo/box_writer.h"
#include "livevideo/log_tag.h"
#include "livevideo/nal_units.h"
#include "platform/alloc.h"

namespace {

// A provisional duration for a new video sample until the next packet gives the real gap. It also
// sets the frame allowance in the queue span check.
constexpr int32_t kVideoFrameMs = 33;
// Seconds between 1904-01-01 (the MP4 epoch) and 1970-01-01.
constexpr int64_t kMp4EpochOffset = 2082844800;
// Largest sample duration a sample record holds (a signed 31-bit value).
constexpr int64_t kMaxDuration = (int64_t{1} << 30) - 1;

// The copy is owned and later released with platform::Free. Null text or a failed allocation gives
// null, which leaves the item out of udta.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(platform::Malloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

Mp4Muxer::Mp4Muxer() {
  // Creation time is in seconds since the MP4 epoch and is written into mvhd, tkhd and mdhd.
  int64_t now = static_cast<int64_t>(std::time(nullptr)) + kMp4EpochOffset;
  if (now < 0) now = 0;
  if (now > 0xFFFFFFFFll) now = 0xFFFFFFFFll;  // the header fields hold 32 bits
  creationTime = static_cast<uint32_t>(now);
}

Mp4Muxer::~Mp4Muxer() {
  // A file still open is finalized here so its moov gets written. A close failure is logged only
  // if no earlier failure was.
  if (file != nullptr) {
    finalize();
    if (std::fclose(file) != 0 && !writeFailed) failWrite("close");
    file = nullptr;
  }
  platform::Free(avcConfig);
  platform::Free(audioConfig);
  platform::Free(title);
  platform::Free(creator);
  for (Mp4Track& track : tracks) {
    for (size_t i = 0; i < track.queue.size(); ++i) platform::Free(track.queue[i].data);
    track.queue.clear();
  }
}

void Mp4Muxer::logOnce(uint32_t reason, const char* message) {
  // Each reason is one bit, so each message is logged at most once per muxer.
  if ((loggedReasons & reason) != 0) return;
  loggedReasons |= reason;
  CASTRILL_LOGW("%s", message);
}

// Refuses a second start while a file is open. firstMdatOffset lets checkFragmentation recognise
// the first cut, and lets finalize size the first mdat.
bool Mp4Muxer::start(const char* path) {
  if (path == nullptr || file != nullptr) return false;
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    CASTRILL_LOGW("cannot create the output file");
    return false;
  }
  file = f;
  fileOffset = 0;
  writeFailed = false;
  writeFtyp();
  writeMdat();
  firstMdatOffset = mdatOffset;
  return true;
}

void Mp4Muxer::setGeoLocation(double lat, double lon) {
  // Only stored here: the item is written into udta when a moov is built.
  latitude = lat;
  longitude = lon;
  hasGeoLocation = true;
}

void Mp4Muxer::setTitle(const char* text) {
  platform::Free(title);
  // Replaces any earlier text, and null clears it.
  title = copyText(text);
}

void Mp4Muxer::setCreator(const char* text) {
  platform::Free(creator);
  creator = copyText(text);
}

void Mp4Muxer::addVideoTrack(int width, int height, int rotation) {
  // At most two tracks, one of each kind. Ids follow the order the tracks are added.
  if (videoTrack != nullptr || trackCount == 2) {
    logOnce(1u << 0, "a second video track is ignored");
    return;
  }
  videoWidth = width;
  videoHeight = height;
  videoRotation = rotation;
  Mp4Track* track = &tracks[trackCount];
  track->id = trackCount + 1;
  ++trackCount;
  videoTrack = track;
}

void Mp4Muxer::addAudioTrack(int sampleRate, int channels) {
  if (audioTrack != nullptr || trackCount == 2) {
    logOnce(1u << 1, "a second audio track is ignored");
    return;
  }
  audioSampleRate = sampleRate;
  audioChannels = channels;
  Mp4Track* track = &tracks[trackCount];
  track->id = trackCount + 1;
  ++trackCount;
  audioTrack = track;
  // The track is kept anyway, and frameDurationOf gives it 0 as the provisional duration.
  if (!audioUsable()) {
    CASTRILL_LOGW("audio sample rate %d is unusable; audio packets will be dropped",
                  sampleRate);
  }
}

bool Mp4Muxer::audioUsable() const {
  // One AAC frame lasts 1024000 / rate ms; a rate outside 1..1024000 gives no usable
  // frame duration.
  return audioSampleRate > 0 && audioSampleRate <= 1024000;
}

void Mp4Muxer::setVideoExtradata(const uint8_t* data, int size) {
  int spsStart = 0, spsLength = 0, ppsStart = 0, ppsLength = 0;
  if (data != nullptr && size > 0) {
    // When several units of type 7 or 8 appear, the last one of each wins.
    livevideo::forEachNalUnit(data, size, [&](const livevideo::NalUnit& nal) {
      if (nal.type == 7) {
        spsStart = nal.start;
        spsLength = nal.length;
      } else if (nal.type == 8) {
        ppsStart = nal.start;
        ppsLength = nal.length;
      }
    });
  }
  if (spsLength == 0 || ppsLength == 0) {
    std::printf("Did not find SPS (%d) or PPS (%d) in extradata\n", spsLength, ppsLength);
    return;
  }
  // SPS bytes 1 to 3 are copied into the record, so at least 4 bytes are needed.
  if (spsLength < 4) {
    std::printf("SPS too short (%d)\n", spsLength);
    return;
  }
  if (spsLength > 0xFFFF || ppsLength > 0xFFFF) {
    CASTRILL_LOGW("parameter set too long for the AVC configuration record");
    return;
  }
  // Six header bytes, plus a 2-byte SPS length, a 1-byte PPS count and a 2-byte PPS length, make
  // the 11. Byte 4's low bits ask for 4-byte NAL lengths, which matches the prefixes that
  // writePacketInternal writes. On any early return the previous record stays in place.
  int total = spsLength + ppsLength + 11;
  uint8_t* record = static_cast<uint8_t*>(platform::Malloc(total));
  if (record == nullptr) {
    CASTRILL_LOGE("no memory for the AVC configuration record");
    return;
  }
  const uint8_t* sps = data + spsStart;
  const uint8_t* pps = data + ppsStart;
  record[0] = 1;
  record[1] = sps[1];
  record[2] = sps[2];
  record[3] = sps[3];
  record[4] = 0xFF;
  record[5] = 0xE1;
  record[6] = static_cast<uint8_t>(spsLength >> 8);
  record[7] = static_cast<uint8_t>(spsLength);
  std::memcpy(record + 8, sps, spsLength);
  record[8 + spsLength] = 1;
  record[9 + spsLength] = static_cast<uint8_t>(ppsLength >> 8);
  record[10 + spsLength] = static_cast<uint8_t>(ppsLength);
  std::memcpy(record + 11 + spsLength, pps, ppsLength);
  platform::Free(avcConfig);
  avcConfig = record;
  avcConfigSize = total;
}

void Mp4Muxer::setAudioExtradata(const uint8_t* data, int size) {
  // Size 0 with any data clears the configuration.
  if (size < 0 || (size > 0 && data == nullptr)) return;
  if (size > 0xFFFF) {
    CASTRILL_LOGW("audio configuration of %d bytes ignored", size);
    return;
  }
  uint8_t* copy = nullptr;
  if (size > 0) {
    copy = static_cast<uint8_t*>(platform::Malloc(size));
    if (copy == nullptr) {
      CASTRILL_LOGE("no memory for the audio configuration");
      return;
    }
    std::memcpy(copy, data, size);
  }
  platform::Free(audioConfig);
  audioConfig = copy;
  audioConfigSize = size;
}

int64_t Mp4Muxer::frameDurationOf(const Mp4Track* track) const {
  // 44100 Hz gives 23 ms after integer division, and 48000 Hz gives 21 ms.
  if (track == audioTrack) return audioUsable() ? 1024000 / audioSampleRate : 0;
  return kVideoFrameMs;
}

bool Mp4Muxer::trackStarted(const Mp4Track* track) const {
  return track != nullptr && (!track->samples.empty() || !track->queue.empty());
}

// Only valid when trackStarted is true, since otherwise queue[0] does not exist.
int64_t Mp4Muxer::firstTimestamp(const Mp4Track* track) const {
  if (!track->samples.empty()) return track->samples[0].timestamp;
  return track->queue[0].timestamp;
}

void Mp4Muxer::writePacketToTrack(Mp4Track* track, const uint8_t* data, int size, int64_t t) {
  if (track == nullptr) return;
  if (file == nullptr || finalized) {
    logOnce(1u << 2, "packet dropped: the muxer has no open file");
    return;
  }
  // With no chunking, each packet is written as it arrives.
  if (chunkDuration <= 0) {
    writePacketInternal(track, data, size, t);
    checkFragmentation();
    return;
  }
  int64_t frame = frameDurationOf(track);
  // The queue is flushed before it would span more than chunkDuration. With chunkDuration 500, a
  // queue starting at 0 and a video packet at 480, 33 + 480 > 500, so this packet starts a new
  // queue. A flush writes a track's queued samples back to back, which makes them one chunk.
  if (!track->queue.empty() && chunkDuration < frame + t - track->queue[0].timestamp) {
    flushPacketQueue(track);
    checkFragmentation();
  }
  // The queue owns a copy of the bytes, freed once the packet is written or dropped.
  Mp4Packet packet{nullptr, size, t};
  if (size > 0) {
    packet.data = static_cast<uint8_t*>(platform::Malloc(size));
    if (packet.data == nullptr) {
      CASTRILL_LOGE("no memory to queue a packet of %d bytes; dropped", size);
      return;
    }
    std::memcpy(packet.data, data, size);
  }
  if (!track->queue.push_back(packet)) {
    platform::Free(packet.data);
    CASTRILL_LOGE("no memory to queue a packet; dropped");
  }
}

int64_t Mp4Muxer::reserveForHeaders() const {
  // Room kept free for the boxes still to come (a fragment's moov or moof and the
  // final moov): fixed boxes, the text items, the codec configurations and at most
  // 64 bytes of tables per sample.
  int64_t samples = 0;
  for (int i = 0; i < trackCount; ++i) samples += static_cast<int64_t>(tracks[i].samples.size());
  // With no codec configurations and 100 samples: 2 × 213016 + 64 × 101 = 432496 bytes.
  return 2 * (16384 + 3 * 65544 + int64_t{avcConfigSize} + audioConfigSize) + 64 * (samples + 1);
}

void Mp4Muxer::writePacketInternal(Mp4Track* track, const uint8_t* data, int size, int64_t t) {
  if (writeFailed || fileFull || file == nullptr) return;
  if (size < 0) size = 0;
  bool isVideo = track == videoTrack;

  // Bytes the sample will take in the file.
  int64_t payload = 0;
  bool sync = !isVideo;
  if (isVideo) {
    if (size > 5) {
      livevideo::forEachNalUnit(data, size, [&](const livevideo::NalUnit& nal) {
        payload += 4 + int64_t{nal.length};
        if (nal.type == 5) sync = true;
      });
    }
  } else {
    payload = size;
  }
  // Packets stop, with a log line, before an offset would pass what the 32-bit box
  // sizes and chunk offsets can hold: past it the file would point at wrong bytes.
  if (fileOffset + payload + reserveForHeaders() > fileSizeLimit) {
    // fileFull is never cleared, so every later packet is dropped as well.
    fileFull = true;
    CASTRILL_LOGW("file size limit reached at %" PRId64 " bytes; further packets are dropped",
                  fileOffset);
    return;
  }
  // Room is reserved before any byte is written, so the sample can still be recorded after its
  // bytes are in the file.
  if (!track->samples.reserveOne()) {
    CASTRILL_LOGE("no memory for a sample record; packet dropped");
    return;
  }

  int64_t pos = fileOffset;
  if (isVideo) {
    if (size > 5) {
      bool ok = true;
      livevideo::forEachNalUnit(data, size, [&](const livevideo::NalUnit& nal) {
        if (!ok) return;
        uint8_t prefix[4] = {static_cast<uint8_t>(nal.length >> 24),
                             static_cast<uint8_t>(nal.length >> 16),
                             static_cast<uint8_t>(nal.length >> 8),
                             static_cast<uint8_t>(nal.length)};
        ok = writeRaw(prefix, 4) && writeRaw(data + nal.start, nal.length);
      });
      // When a write fails, no sample is recorded, and writeFailed stops later writes.
      if (!ok) return;
    }
  } else if (size > 0 && !writeRaw(data, size)) {
    return;
  }

  // The new sample gets a provisional duration. The previous sample's duration becomes the gap to
  // this packet.
  int32_t defaultDuration = static_cast<int32_t>(frameDurationOf(track));
  size_t n = track->samples.size();
  int64_t ts = t;
  if (n > 0) {
    Mp4Sample& last = track->samples[n - 1];
    // When the previous sample is already in a fragment box and no offset is pending to patch it,
    // its duration is fixed. The new sample is then placed at its end instead of at t: a last
    // sample at 1000 lasting 33 puts this one at 1033.
    bool editable = !(track->fragmentStart == n && track->pendingDurationOffset == 0);
    if (!editable) {
      ts = last.timestamp + last.duration;
    } else {
      // Clamped: a duration that does not fit its 32-bit field would wrap into a
      // wrong (even negative) sample length.
      int64_t gap = t - last.timestamp;
      if (gap > kMaxDuration) gap = kMaxDuration;
      if (gap < -kMaxDuration) gap = -kMaxDuration;
      last.duration = static_cast<int32_t>(gap);
      // Timestamps that go backwards get duration 1 and a shifted start: last 1000 and t 990 give
      // ts 1001.
      if (last.duration < 0) {
        last.duration = 1;
        ts = last.timestamp + 1;
      }
      if (n >= 2) {
        int32_t previous = track->samples[n - 2].duration;
        // Jitter within 4 ms copies the previous duration and shifts ts to match, so stts runs
        // stay long. A previous duration of 33 and a gap of 35 give 33.
        if (std::abs(last.duration - previous) <= 4) {
          last.duration = previous;
          ts = last.timestamp + previous;
        }
      }
    }
  }
  track->samples.push_back(
      Mp4Sample{pos, ts, static_cast<int32_t>(payload), sync, defaultDuration});
}

void Mp4Muxer::flushPacketQueue(Mp4Track* track) {
  for (size_t i = 0; i < track->queue.size(); ++i) {
    Mp4Packet& packet = track->queue[i];
    writePacketInternal(track, packet.data, packet.size, packet.timestamp);
    // Each copy is freed whether or not its write succeeded.
    platform::Free(packet.data);
    packet.data = nullptr;
  }
  track->queue.clear();
}

void Mp4Muxer::flushPacketQueues() {
  for (int i = 0; i < trackCount; ++i) flushPacketQueue(&tracks[i]);
}

int64_t Mp4Muxer::getFileDuration() const {
  int64_t longest = 0;
  for (int i = 0; i < trackCount; ++i) {
    const Mp4Track& track = tracks[i];
    if (track.samples.empty()) continue;
    int64_t d = track.samples.back().timestamp + track.samples.back().duration -
                track.samples[0].timestamp;
    if (d > longest) longest = d;
  }
  return longest;
}

// fileOffset is the number of bytes appended so far, and it is 0 when no file is open.
int64_t Mp4Muxer::getCurFileSize() const { return file != nullptr ? fileOffset : 0; }

int64_t Mp4Muxer::getTotalPayloadSize() const {
  int64_t total = 0;
  for (int i = 0; i < trackCount; ++i) {
    // Video sizes here include the 4-byte length prefixes. The queued sizes counted below are raw
    // packet sizes.
    for (size_t j = 0; j < tracks[i].samples.size(); ++j) total += tracks[i].samples[j].size;
  }
  return total;
}

int64_t Mp4Muxer::getUnwrittenSize() const {
  int64_t total = 0;
  for (int i = 0; i < trackCount; ++i) {
    for (size_t j = 0; j < tracks[i].queue.size(); ++j) total += tracks[i].queue[j].size;
  }
  return total;
}

void Mp4Muxer::finalize() {
  // Once only: a second moov would be appended and the first mdat stretched over it.
  if (file == nullptr || finalized) return;
  finalized = true;
  flushPacketQueues();
  // The first mdat is resized to reach the current end of the file. A moov covering every sample
  // is then appended.
  mdatOffset = firstMdatOffset;
  finalizeMdat();
  writeMoov();
  if (!writeFailed && std::fflush(file) != 0) failWrite("flush");
}

// ---- file primitives ----

void Mp4Muxer::failWrite(const char* what) {
  if (!writeFailed) {
    CASTRILL_LOGE("%s failed at offset %" PRId64 "; the recording stops here", what, fileOffset);
  }
  // Sticky: from here on raw writes, patches and moov building all stop.
  writeFailed = true;
}

bool Mp4Muxer::writeRaw(const void* data, size_t size) {
  if (writeFailed || file == nullptr) return false;
  if (size == 0) return true;
  if (std::fwrite(data, 1, size, file) != size) {
    failWrite("write");
    return false;
  }
  // Advances only after a complete write, so fileOffset stays at the end of the file.
  fileOffset += static_cast<int64_t>(size);
  return true;
}

bool Mp4Muxer::patchBe32(int64_t offset, uint32_t value) {
  if (writeFailed || file == nullptr) return false;
  uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    failWrite("seek");
    return false;
  }
  if (std::fwrite(b, 1, 4, file) != 4) {
    failWrite("write");
    return false;
  }
  // Seeking back to fileOffset makes the next append land at the end of the file.
  if (fseeko(file, static_cast<off_t>(fileOffset), SEEK_SET) != 0) {
    failWrite("seek");
    return false;
  }
  return true;
}

bool Mp4Muxer::writeBox(const BoxWriter& box) {
  // A box whose building ran out of memory stops the recording rather than writing a partial box.
  if (!box.ok()) {
    CASTRILL_LOGE("no memory to build a header box");
    failWrite("header");
    return false;
  }
  return writeRaw(box.data(), box.size());
}
