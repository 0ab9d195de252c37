// Every byte the muxer writes outside the media payload: ftyp, free/mdat headers,
// the moov box with its tracks and sample tables, and the fragment boxes (mvex, moof).
// Boxes are built in memory (BoxWriter) and appended to the file in one write.
#include "livevideo/box_writer.h"
#include "livevideo/log_tag.h"
#include "livevideo/mp4_muxer.h"

#include <cstdio>
#include <cstring>

namespace {

// Used as the default flags for audio in tfhd, and as the per-sample or first-sample flags in trun
// for samples marked sync.
constexpr uint32_t kSyncFlags = 0x02000000;     // depends on no other sample
constexpr uint32_t kNonSyncFlags = 0x01010000;  // depends on others, not a sync sample

// Saturates a 64-bit value into an unsigned 32-bit box field instead of wrapping: -5 gives 0, and
// 5000000000 gives 0xFFFFFFFF rather than 705032704.
uint32_t clamp32(int64_t v) {
  if (v < 0) return 0;
  if (v > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// Writes the nine matrix words as c, s, 0, -s, c, 0, 0, 0, 0x40000000, with c and s in 16.16 fixed
// point. For rotation 90, q is 1, so the words are 0, 0x10000, 0, 0xFFFF0000, 0. A rotation that
// is not a multiple of 90 is truncated first, so 100 acts as 90.
void writeMatrix(BoxWriter& w, int rotation) {
  int q = (rotation / 90) & 3;  // -90 becomes 270
  static const int kCos[4] = {1, 0, -1, 0};
  static const int kSin[4] = {0, 1, 0, -1};
  int32_t c = kCos[q] * 0x10000, s = kSin[q] * 0x10000;
  w.writeBe32(static_cast<uint32_t>(c));
  w.writeBe32(static_cast<uint32_t>(s));
  w.writeBe32(0);
  w.writeBe32(static_cast<uint32_t>(-s));
  w.writeBe32(static_cast<uint32_t>(c));
  w.writeBe32(0);
  w.writeBe32(0);
  w.writeBe32(0);
  w.writeBe32(0x40000000);
}

// Chunks are runs of samples that follow each other directly in the file.
template <class Visit>
void forEachChunk(const Mp4Track& track, size_t first, Visit visit) {
  // Calls visit(start, count) for each run from index first on. For offsets 0 (size 10), 10 (size
  // 5) and 40 (size 3), the runs are (0,2) and (2,1).
  size_t n = track.samples.size();
  size_t start = first;
  for (size_t i = first; i < n; ++i) {
    if (i > start) {
      const Mp4Sample& prev = track.samples[i - 1];
      if (track.samples[i].offset != prev.offset + prev.size) {
        visit(start, i - start);
        start = i;
      }
    }
  }
  // The last run is only reported after the loop. When first is at or past the end, visit is never
  // called.
  if (n > start) visit(start, n - start);
}

// MPEG-4 descriptor: tag, then the length in one byte when it fits in seven bits,
// else in as many 7-bit groups (high bit = more follows) as it needs.
int descriptorLengthBytes(uint32_t length) {
  // 127 needs one byte. 200 needs two, because one 7-bit shift leaves 1, which is below 0x80.
  int bytes = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++bytes;
  }
  return bytes;
}

void writeDescriptorHeader(BoxWriter& w, uint32_t tag, uint32_t length) {
  w.writeByte(tag);
  int bytes = descriptorLengthBytes(length);
  // Writes the groups most significant first, with the high bit set on all but the last. Length
  // 200 gives the tag, then 0x81, then 0x48.
  for (int i = bytes - 1; i >= 0; --i) {
    uint32_t group = (length >> (7 * i)) & 0x7F;
    w.writeByte(i > 0 ? (group | 0x80) : group);
  }
}

// Each item is a box of the given type holding a 16-bit text length, a 16-bit language code and
// the text without a terminator.
void writeTextItem(BoxWriter& w, const char* type, const char* text, size_t length) {
  if (length > 0xFFFF) length = 0xFFFF;  // the length field holds 16 bits
  w.startAtom(type);
  w.writeBe16(static_cast<uint32_t>(length));
  w.writeBe16(0x15C7);  // "eng"
  w.writeBytes(text, length);
  w.endAtom();
}

}  // namespace

// The major brand is isom with minor version 0, and the compatible brands are isom and 3gp4.
void Mp4Muxer::writeFtyp() {
  BoxWriter w;
  w.startAtom("ftyp");
  w.writeTag("isom");
  w.writeBe32(0);
  w.writeTag("isom");
  w.writeTag("3gp4");
  w.endAtom();
  writeBox(w);
}

// An empty free box comes first, then an mdat header whose size stays zero until finalizeMdat
// patches it.
void Mp4Muxer::writeMdat() {
  BoxWriter w;
  w.startAtom("free");
  w.endAtom();
  writeBox(w);
  // This is taken after the free box is written, so mdatOffset points at the mdat size field
  // itself.
  mdatOffset = fileOffset;
  BoxWriter m;
  m.writeBe32(0);
  m.writeTag("mdat");
  writeBox(m);
}

// The size counts from the mdat header to the current end of the file, 8 header bytes included. It
// is only right while fileOffset sits at the end of that mdat's payload.
void Mp4Muxer::finalizeMdat() { patchBe32(mdatOffset, clamp32(fileOffset - mdatOffset)); }

// Duration in milliseconds from the first sample's start to the last sample's end. Timestamps 100
// and 133, with a last duration of 33, give 66.
uint32_t Mp4Muxer::trackDuration32(const Mp4Track* track) const {
  if (track->samples.empty()) return 0;
  const Mp4Sample& last = track->samples.back();
  return clamp32(last.timestamp + last.duration - track->samples[0].timestamp);
}

void Mp4Muxer::writeMoov() {
  if (file == nullptr || writeFailed) return;
  bool any = false;
  int64_t earliest = 0;
  // startTime becomes the earliest first timestamp among tracks that have samples. buildTrak reads
  // it for edit lists, so it must be set before buildMoov. With no samples at all it keeps its old
  // value.
  for (int i = 0; i < trackCount; ++i) {
    if (tracks[i].samples.empty()) continue;
    int64_t first = tracks[i].samples[0].timestamp;
    if (!any || first < earliest) earliest = first;
    any = true;
  }
  if (any) startTime = earliest;
  BoxWriter w;
  // The box is appended at fileOffset, so passing that as the base makes the duration offsets
  // recorded in stts absolute file positions.
  buildMoov(w, fileOffset);
  writeBox(w);
}

void Mp4Muxer::buildMoov(BoxWriter& w, int64_t fileBase) {
  w.startAtom("moov");

  w.startAtom("mvhd");
  w.writeBe32(0);
  w.writeBe32(creationTime);
  w.writeBe32(creationTime);
  // Timescale 1000: every duration in the file is in milliseconds, matching the sample timestamps.
  w.writeBe32(1000);
  w.writeBe32(clamp32(getFileDuration()));
  w.writeBe32(0x00010000);
  w.writeBe16(0x0100);
  w.writeZeros(2 + 8);
  writeMatrix(w, 0);
  w.writeZeros(24);
  // Track ids run from 1 to trackCount, so the next free id is trackCount + 1.
  w.writeBe32(static_cast<uint32_t>(trackCount + 1));
  w.endAtom();

  if (hasGeoLocation || title != nullptr || creator != nullptr) buildUdta(w);
  for (int i = 0; i < trackCount; ++i) buildTrak(w, &tracks[i], fileBase);

  // Set only around the first fragment cut. Each trex names the track and sample description 1,
  // and leaves the defaults at zero because every tfhd carries its own.
  if (writingFragmentMoov) {
    w.startAtom("mvex");
    for (int i = 0; i < trackCount; ++i) {
      w.startAtom("trex");
      w.writeBe32(0);
      w.writeBe32(static_cast<uint32_t>(tracks[i].id));
      w.writeBe32(1);
      w.writeBe32(0);
      w.writeBe32(0);
      w.writeBe32(0);
      w.endAtom();
    }
    w.endAtom();
  }
  w.endAtom();
}

void Mp4Muxer::buildUdta(BoxWriter& w) {
  w.startAtom("udta");
  if (hasGeoLocation) {
    char text[100];
    // Latitude 37.5 and longitude -122.25 give "+37.5000-122.2500/". The zero padding keeps the
    // widths fixed, so 5.1 becomes "+05.1000".
    int n = std::snprintf(text, sizeof text, "%+08.4f%+09.4f/", latitude, longitude);
    // snprintf returns the length it wanted to write, so n is clamped to the buffer. This keeps
    // writeTextItem from reading past text.
    if (n < 0) n = 0;
    if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
    writeTextItem(w, "\xA9xyz", text, static_cast<size_t>(n));
  }
  if (title != nullptr) writeTextItem(w, "\xA9nam", title, std::strlen(title));
  if (creator != nullptr) writeTextItem(w, "\xA9too", creator, std::strlen(creator));
  w.endAtom();
}

void Mp4Muxer::buildTrak(BoxWriter& w, Mp4Track* track, int64_t fileBase) {
  bool isAudio = track == audioTrack;
  bool isVideo = track == videoTrack;
  uint32_t duration = trackDuration32(track);
  w.startAtom("trak");

  // A track that starts after the earliest track gets a two-entry edit list. The first entry is an
  // empty edit, with media time 0xFFFFFFFF, lasting the delay. The second plays the media from 0
  // for the track's duration. For video at 1000 and audio at 1200, the audio track gets a 200 ms
  // empty edit.
  if (!track->samples.empty() && track->samples[0].timestamp > startTime) {
    w.startAtom("edts");
    w.startAtom("elst");
    w.writeBe32(0);
    w.writeBe32(2);
    w.writeBe32(clamp32(track->samples[0].timestamp - startTime));
    w.writeBe32(0xFFFFFFFFu);
    w.writeBe16(1);
    w.writeBe16(0);
    w.writeBe32(duration);
    w.writeBe32(0);
    w.writeBe16(1);
    w.writeBe16(0);
    w.endAtom();
    w.endAtom();
  }

  w.startAtom("tkhd");
  // Flags 7 mark the track enabled, in the movie and in the preview.
  w.writeBe32(7);
  w.writeBe32(creationTime);
  w.writeBe32(creationTime);
  w.writeBe32(static_cast<uint32_t>(track->id));
  w.writeBe32(0);
  w.writeBe32(duration);
  w.writeZeros(8);
  w.writeBe16(0);
  w.writeBe16(0);
  // Volume 1.0 in 8.8 fixed point for audio and 0 for video. Width and height below are 16.16
  // values, and zero for audio.
  w.writeBe16(isAudio ? 0x0100 : 0);
  w.writeBe16(0);
  writeMatrix(w, isVideo ? videoRotation : 0);
  w.writeBe32(isAudio ? 0 : static_cast<uint32_t>(videoWidth) << 16);
  w.writeBe32(isAudio ? 0 : static_cast<uint32_t>(videoHeight) << 16);
  w.endAtom();

  w.startAtom("mdia");
  w.startAtom("mdhd");
  w.writeBe32(0);
  w.writeBe32(creationTime);
  w.writeBe32(creationTime);
  w.writeBe32(1000);
  w.writeBe32(duration);
  w.writeBe16(0);
  w.writeBe16(0);
  w.endAtom();

  w.startAtom("hdlr");
  w.writeBe32(0);
  w.writeBe32(0);
  w.writeTag(isAudio ? "soun" : "vide");
  w.writeZeros(12);
  const char* name = isAudio ? "SoundHandler" : "VideoHandler";
  // strlen + 1 writes the handler name with its terminating zero.
  w.writeBytes(name, std::strlen(name) + 1);
  w.endAtom();

  w.startAtom("minf");
  if (isVideo) {
    w.startAtom("vmhd");
    w.writeBe32(1);
    w.writeZeros(8);
    w.endAtom();
  } else {
    w.startAtom("smhd");
    w.writeBe32(0);
    w.writeZeros(4);
    w.endAtom();
  }
  w.startAtom("dinf");
  w.startAtom("dref");
  w.writeBe32(0);
  w.writeBe32(1);
  // The single data reference has flag 1, meaning the media is in this same file.
  w.startAtom("url ");
  w.writeBe32(1);
  w.endAtom();
  w.endAtom();
  w.endAtom();
  buildStbl(w, track, fileBase);
  w.endAtom();  // minf
  w.endAtom();  // mdia
  w.endAtom();  // trak
}

void Mp4Muxer::buildEsds(BoxWriter& w) {
  uint32_t L = static_cast<uint32_t>(audioConfigSize);
  // Lengths are computed from the inside out, because each descriptor header's size depends on its
  // content length. For L=2: dsi is 4, the decoder config length is 17, the decoder config is 19,
  // and the ES length is 25. The 13 covers the bytes written from 0x40 up to the second 96000. The
  // two 3s in esLength cover the ES id and flag, and the trailing three-byte descriptor.
  uint32_t dsi = 1 + descriptorLengthBytes(L) + L;
  uint32_t decoderConfigLength = 13 + dsi;
  uint32_t decoderConfig = 1 + descriptorLengthBytes(decoderConfigLength) + decoderConfigLength;
  uint32_t esLength = 3 + decoderConfig + 3;
  w.startAtom("esds");
  w.writeBe32(0);
  writeDescriptorHeader(w, 0x03, esLength);
  w.writeBe16(static_cast<uint32_t>(audioTrack->id));
  w.writeByte(0);
  writeDescriptorHeader(w, 0x04, decoderConfigLength);
  w.writeByte(0x40);
  w.writeByte(0x15);
  w.writeBe24(768);
  w.writeBe32(96000);
  w.writeBe32(96000);
  writeDescriptorHeader(w, 0x05, L);
  if (L > 0) w.writeBytes(audioConfig, L);
  writeDescriptorHeader(w, 0x06, 1);
  w.writeByte(2);
  w.endAtom();
}

void Mp4Muxer::buildStbl(BoxWriter& w, Mp4Track* track, int64_t fileBase) {
  bool isAudio = track == audioTrack;
  bool isVideo = track == videoTrack;
  const size_t n = track->samples.size();
  w.startAtom("stbl");

  w.startAtom("stsd");
  w.writeBe32(0);
  w.writeBe32(1);
  if (isAudio) {
    w.startAtom("mp4a");
    w.writeZeros(6);
    w.writeBe16(1);
    w.writeZeros(8);
    w.writeBe16(static_cast<uint32_t>(audioChannels));
    w.writeBe16(16);
    w.writeBe16(0);
    w.writeBe16(0);
    // 16.16 fixed point: rates above 65535 Hz do not fit and are clamped.
    uint32_t rate = audioSampleRate < 0 ? 0 : audioSampleRate > 0xFFFF ? 0xFFFF : audioSampleRate;
    w.writeBe32(rate << 16);
    buildEsds(w);
    w.endAtom();
  } else {
    w.startAtom("avc1");
    w.writeZeros(6);
    w.writeBe16(1);
    w.writeZeros(4);
    w.writeZeros(12);
    // Width and height keep only their low 16 bits here. The two 0x00480000 words are 72 dpi in
    // 16.16 fixed point.
    w.writeBe16(static_cast<uint32_t>(videoWidth) & 0xFFFF);
    w.writeBe16(static_cast<uint32_t>(videoHeight) & 0xFFFF);
    w.writeBe32(0x00480000);
    w.writeBe32(0x00480000);
    w.writeBe32(0);
    w.writeBe16(1);
    w.writeZeros(32);
    w.writeBe16(0x0018);
    w.writeBe16(0xFFFF);
    w.startAtom("avcC");
    // Holds the record from setVideoExtradata unchanged, and stays empty if none was built.
    if (avcConfigSize > 0) w.writeBytes(avcConfig, avcConfigSize);
    w.endAtom();
    w.endAtom();
  }
  w.endAtom();  // stsd

  // stts: runs of equal durations; the first fragment's moov gives the last sample an
  // entry of its own whose duration is rewritten at the next cut.
  w.startAtom("stts");
  w.writeBe32(0);
  // The entry count is written as a placeholder and patched once the runs are counted.
  size_t countAt = w.size();
  w.writeBe32(0);
  uint32_t entries = 0;
  // With durations 33, 33, 33, 34 in the fragment moov, runEnd is 3. That gives the entry (3,33)
  // and then a separate (1,34) whose duration offset is recorded.
  size_t runEnd = writingFragmentMoov && n > 0 ? n - 1 : n;
  for (size_t i = 0; i < runEnd;) {
    size_t j = i + 1;
    while (j < runEnd && track->samples[j].duration == track->samples[i].duration) ++j;
    w.writeBe32(static_cast<uint32_t>(j - i));
    w.writeBe32(static_cast<uint32_t>(track->samples[i].duration));
    ++entries;
    i = j;
  }
  if (writingFragmentMoov && n > 0) {
    w.writeBe32(1);
    // The position inside w plus fileBase is an absolute file position. This holds only because
    // the box is appended exactly at fileBase.
    track->pendingDurationOffset = fileBase + static_cast<int64_t>(w.size());
    w.writeBe32(static_cast<uint32_t>(track->samples[n - 1].duration));
    ++entries;
  }
  w.patchBe32(countAt, entries);
  w.endAtom();

  // Only video gets stss, with 1-based indexes. Audio samples are all recorded as sync.
  if (isVideo) {
    w.startAtom("stss");
    w.writeBe32(0);
    countAt = w.size();
    w.writeBe32(0);
    entries = 0;
    for (size_t i = 0; i < n; ++i) {
      if (track->samples[i].sync) {
        w.writeBe32(static_cast<uint32_t>(i + 1));
        ++entries;
      }
    }
    w.patchBe32(countAt, entries);
    w.endAtom();
  }

  w.startAtom("stsz");
  w.writeBe32(0);
  // A default size of 0 means every sample's size follows.
  w.writeBe32(0);
  w.writeBe32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) w.writeBe32(static_cast<uint32_t>(track->samples[i].size));
  w.endAtom();

  w.startAtom("stsc");
  w.writeBe32(0);
  countAt = w.size();
  w.writeBe32(0);
  entries = 0;
  size_t previousCount = 0;
  uint32_t chunkNumber = 0;
  forEachChunk(*track, 0, [&](size_t, size_t count) {
    ++chunkNumber;
    // An entry is written only where the samples-per-chunk count changes. Chunk counts 3, 3, 2, 2,
    // 3 give (1,3), (3,2), (5,3).
    if (chunkNumber == 1 || count != previousCount) {
      w.writeBe32(chunkNumber);
      w.writeBe32(static_cast<uint32_t>(count));
      w.writeBe32(1);
      ++entries;
    }
    previousCount = count;
  });
  w.patchBe32(countAt, entries);
  w.endAtom();

  w.startAtom("stco");
  w.writeBe32(0);
  // chunkNumber from the stsc pass is the chunk count, because both passes walk the same runs.
  // Offsets are written as 32-bit values.
  w.writeBe32(chunkNumber);
  forEachChunk(*track, 0, [&](size_t first, size_t) {
    w.writeBe32(static_cast<uint32_t>(track->samples[first].offset));
  });
  w.endAtom();

  w.endAtom();  // stbl
}

// ---- fragments ----

void Mp4Muxer::checkFragmentation() {
  if (fragmentDuration <= 0 || trackCount == 0 || file == nullptr || writeFailed) return;
  bool due = false;
  for (int i = 0; i < trackCount; ++i) {
    const Mp4Track& track = tracks[i];
    size_t n = track.samples.size();
    if (track.fragmentStart >= n) continue;
    const Mp4Sample& last = track.samples[n - 1];
    // A cut is due once any track's samples since fragmentStart span more than fragmentDuration.
    // With a limit of 2000, a first timestamp of 0 and a last sample at 1980 lasting 33, the span
    // is 2013, so a cut is due.
    int64_t span = last.timestamp + last.duration - track.samples[track.fragmentStart].timestamp;
    if (fragmentDuration < span) due = true;
  }
  if (!due) return;

  // Queued packets are written first so they land in the mdat being closed. finalizeMdat then
  // sizes that mdat.
  flushPacketQueues();
  finalizeMdat();
  // While the first mdat is still open, the cut writes a moov with mvex. Every later cut writes a
  // moof.
  if (mdatOffset == firstMdatOffset) {
    writingFragmentMoov = true;
    writeMoov();
    writingFragmentMoov = false;
  } else {
    for (int i = 0; i < trackCount; ++i) {
      Mp4Track& track = tracks[i];
      // samples[fragmentStart-1] is the previous fragment's last sample. Its real duration became
      // known when the next packet arrived, so the value recorded in the file is overwritten. A
      // track with no recorded offset is skipped.
      if (track.pendingDurationOffset > 0 && track.fragmentStart > 0) {
        patchBe32(track.pendingDurationOffset,
                  static_cast<uint32_t>(track.samples[track.fragmentStart - 1].duration));
      }
      track.pendingDurationOffset = 0;
    }
    writeMoof();
  }
  // The next span check and the next moof start from the samples that follow.
  for (int i = 0; i < trackCount; ++i) {
    tracks[i].fragmentStart = static_cast<uint32_t>(tracks[i].samples.size());
  }
  if (!writeFailed && std::fflush(file) != 0) failWrite("flush");
  // Opens a fresh free and mdat pair for the next fragment's payload.
  writeMdat();
}

void Mp4Muxer::writeMoof() {
  if (writeFailed) return;
  BoxWriter w;
  // Taken before building, so the duration offsets recorded in buildTraf are absolute positions.
  int64_t fileBase = fileOffset;
  w.startAtom("moof");
  w.startAtom("mfhd");
  w.writeBe32(0);
  ++fragmentSequence;
  w.writeBe32(fragmentSequence);
  w.endAtom();
  for (int i = 0; i < trackCount; ++i) {
    // A track with no samples since the last cut gets no traf.
    if (tracks[i].fragmentStart < tracks[i].samples.size()) buildTraf(w, &tracks[i], fileBase);
  }
  w.endAtom();
  writeBox(w);
}

void Mp4Muxer::buildTraf(BoxWriter& w, Mp4Track* track, int64_t fileBase) {
  bool isVideo = track == videoTrack;
  const Mp4Sample& first = track->samples[track->fragmentStart];
  track->defaultDuration = first.duration;
  track->defaultSize = first.size;
  // Video defaults to non-sync, so only sync samples need explicit flags. Audio defaults to sync.
  track->defaultFlags = isVideo ? kNonSyncFlags : kSyncFlags;

  w.startAtom("traf");
  w.startAtom("tfhd");
  // The flags 0x39 announce a base data offset, a default duration, a default size and default
  // flags. The base is the mdat header, so trun offsets are relative to it.
  w.writeBe32(0x000039);
  w.writeBe32(static_cast<uint32_t>(track->id));
  w.writeBe64(static_cast<uint64_t>(mdatOffset));
  w.writeBe32(static_cast<uint32_t>(track->defaultDuration));
  w.writeBe32(static_cast<uint32_t>(track->defaultSize));
  w.writeBe32(track->defaultFlags);
  w.endAtom();

  // Each run of adjacent samples becomes one trun that always carries a data offset and per-sample
  // durations.
  forEachChunk(*track, track->fragmentStart, [&](size_t start, size_t count) {
    uint32_t flags = 0x000101;
    for (size_t i = start; i < start + count; ++i) {
      const Mp4Sample& s = track->samples[i];
      if (s.size != track->defaultSize) flags |= 0x000200;
      if (isVideo && i > start && s.sync) flags |= 0x000400;
    }
    if ((flags & 0x000400) == 0) flags |= 0x000004;
    w.startAtom("trun");
    w.writeBe32(flags);
    w.writeBe32(static_cast<uint32_t>(count));
    w.writeBe32(static_cast<uint32_t>(track->samples[start].offset - mdatOffset));
    if (flags & 0x000004) w.writeBe32(track->samples[start].sync ? kSyncFlags : kNonSyncFlags);
    for (size_t i = start; i < start + count; ++i) {
      const Mp4Sample& s = track->samples[i];
      // Overwritten for every sample, so it ends at the duration field of the fragment's last
      // sample. The next cut patches it there.
      track->pendingDurationOffset = fileBase + static_cast<int64_t>(w.size());
      w.writeBe32(static_cast<uint32_t>(s.duration));
      if (flags & 0x000200) w.writeBe32(static_cast<uint32_t>(s.size));
      if (flags & 0x000400) w.writeBe32(s.sync ? kSyncFlags : kNonSyncFlags);
    }
    w.endAtom();
  });
  w.endAtom();
}
