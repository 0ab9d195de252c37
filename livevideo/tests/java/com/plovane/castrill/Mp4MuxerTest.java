package com.plovane.castrill;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ReadOnlyBufferException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class Mp4MuxerTest {
    @TempDir
    Path dir;

    static Path testdata(String name) {
        return Path.of(System.getProperty("project.testdata"), "livevideo", name);
    }

    /** Access units of an Annex-B stream, split at its access-unit delimiters (type 9). */
    static List<byte[]> accessUnits(byte[] s) {
        List<Integer> starts = new ArrayList<>();
        for (int i = 0; i + 4 < s.length; i++) {
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1F) == 9) {
                starts.add(i);
            }
        }
        List<byte[]> units = new ArrayList<>();
        for (int k = 0; k < starts.size(); k++) {
            int end = k + 1 < starts.size() ? starts.get(k + 1) : s.length;
            units.add(Arrays.copyOfRange(s, starts.get(k), end));
        }
        return units;
    }

    /** Raw AAC frames of an ADTS stream; element 0 is the AudioSpecificConfig. */
    static List<byte[]> adts(byte[] s, int[] rateAndChannels) {
        final int[] rates = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
        List<byte[]> out = new ArrayList<>();
        int p = 0;
        while (p + 7 <= s.length) {
            int profile = (s[p + 2] & 0xFF) >> 6;
            int rateIndex = ((s[p + 2] & 0xFF) >> 2) & 0xF;
            int channels = ((s[p + 2] & 1) << 2) | ((s[p + 3] & 0xFF) >> 6);
            int length = ((s[p + 3] & 3) << 11) | ((s[p + 4] & 0xFF) << 3) | ((s[p + 5] & 0xFF) >> 5);
            int header = (s[p + 1] & 1) == 0 ? 9 : 7;
            if (out.isEmpty()) {
                int objectType = profile + 1;
                out.add(new byte[] {(byte) ((objectType << 3) | (rateIndex >> 1)),
                                    (byte) (((rateIndex & 1) << 7) | (channels << 3))});
                rateAndChannels[0] = rates[rateIndex];
                rateAndChannels[1] = channels;
            }
            out.add(Arrays.copyOfRange(s, p + header, p + length));
            p += length;
        }
        return out;
    }

    static String run(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (InputStream in = process.getInputStream()) {
            in.transferTo(out);
        }
        process.waitFor();
        return out.toString(StandardCharsets.UTF_8);
    }

    static List<String> frameHashes(Path file, String stream) throws Exception {
        String out = run("ffmpeg", "-nostdin", "-v", "error", "-noautorotate", "-i", file.toString(), "-map", "0:" + stream + ":0",
                         "-f", "framemd5", "-");
        List<String> hashes = new ArrayList<>();
        for (String line : out.split("\n")) {
            if (line.isEmpty() || line.startsWith("#")) continue;
            hashes.add(line.substring(line.lastIndexOf(',') + 1).trim());
        }
        return hashes;
    }

    static List<String> topLevelBoxes(Path file) throws Exception {
        List<String> types = new ArrayList<>();
        for (String line : run("ffprobe", "-v", "trace", file.toString()).split("\n")) {
            int at = line.indexOf("type:'");
            if (at >= 0 && line.contains("parent:'root'")) types.add(line.substring(at + 6, at + 10));
        }
        return types;
    }

    /** Alternates direct buffers and heap buffers that sit at an offset in their array. */
    static ByteBuffer buffer(byte[] bytes, boolean direct) {
        if (direct) {
            ByteBuffer b = ByteBuffer.allocateDirect(bytes.length + 3);
            b.position(3);
            b.put(bytes);
            b.position(3);
            return b;
        }
        byte[] backing = new byte[bytes.length + 8];
        System.arraycopy(bytes, 0, backing, 5, bytes.length);
        ByteBuffer whole = ByteBuffer.wrap(backing);
        whole.position(3);
        ByteBuffer slice = whole.slice(); // arrayOffset 3
        slice.position(2);
        slice.limit(2 + bytes.length);
        return slice;
    }

    static byte[] parameterSets(byte[] unit) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        List<Integer> codes = new ArrayList<>();
        for (int i = 0; i + 3 < unit.length; i++) {
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) codes.add(i + 3);
        }
        for (int k = 0; k < codes.size(); k++) {
            int start = codes.get(k);
            int end = k + 1 < codes.size() ? codes.get(k + 1) - 3 : unit.length;
            while (end > start && unit[end - 1] == 0) end--;
            int type = unit[start] & 0x1F;
            if (type == 7 || type == 8) {
                out.writeBytes(new byte[] {0, 0, 0, 1});
                out.write(unit, start, end - start);
            }
        }
        return out.toByteArray();
    }

    Path record(int fragmentMs) throws Exception {
        List<byte[]> units = accessUnits(Files.readAllBytes(testdata("video_main.h264")));
        int[] rc = new int[2];
        List<byte[]> aac = adts(Files.readAllBytes(testdata("audio_48000_2.aac")), rc);
        Path out = dir.resolve("rec" + fragmentMs + ".mp4");
        Mp4Muxer m = new Mp4Muxer();
        m.init();
        m.setFragmentDuration(fragmentMs);
        m.setChunkDuration(300);
        m.setTitle("Java walk");
        m.setCreator("castrill junit");
        m.setGeoLocation(12.5, -45.25);
        m.addVideoTrack(192, 108, 90);
        m.addAudioTrack(rc[0], rc[1]);
        assertTrue(m.start(out.toString()));
        m.setVideoExtradata(buffer(parameterSets(units.get(0)), true));
        m.setAudioExtradata(buffer(aac.get(0), false));
        int v = 0, a = 1;
        while (v < units.size() || a < aac.size()) {
            long tv = v < units.size() ? 33L * v : Long.MAX_VALUE;
            long ta = a < aac.size() ? (a - 1) * 1024000L / rc[0] : Long.MAX_VALUE;
            if (tv <= ta) {
                m.writeVideoPacket(buffer(units.get(v), v % 2 == 0), tv);
                v++;
            } else {
                m.writeAudioPacket(buffer(aac.get(a), a % 2 == 1), ta);
                a++;
            }
        }
        assertTrue(m.getFileDuration() > 1500, "duration " + m.getFileDuration());
        assertTrue(m.getTotalPayloadSize() > 0);
        assertTrue(m.getCurFileSize() > m.getTotalPayloadSize());
        m.close();
        m.close(); // a second close does nothing
        return out;
    }

    @Test
    void plainAndFragmentedRecordingsDecodeToTheSourceFrames() throws Exception {
        List<String> video = frameHashes(testdata("video_main.h264"), "v");
        List<String> audio = frameHashes(testdata("audio_48000_2.aac"), "a");
        for (int fragmentMs : new int[] {0, 500}) {
            Path out = record(fragmentMs);
            assertEquals(List.of("ftyp", "free", "mdat", "moov"), topLevelBoxes(out));
            assertEquals(video, frameHashes(out, "v"));
            assertEquals(audio, frameHashes(out, "a"));
            assertEquals("", run("ffmpeg", "-nostdin", "-v", "error", "-err_detect", "explode", "-i", out.toString(),
                                 "-fps_mode", "passthrough", "-enc_time_base", "-1", "-f", "null", "-"));
            String tags = run("ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1",
                              out.toString());
            assertTrue(tags.contains("TAG:title=Java walk"), tags);
            assertTrue(tags.contains("TAG:encoder=castrill junit"), tags);
            assertTrue(tags.contains("TAG:location=+12.5000-045.2500/"), tags);
            String streams = run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", out.toString());
            assertTrue(streams.contains("rotation=-90"), streams);
        }
    }

    /** Runs the call and checks that it threw exactly a NullPointerException with the message. */
    static void nullPointer(String message, org.junit.jupiter.api.function.Executable call) {
        NullPointerException e = assertThrows(NullPointerException.class, call);
        assertEquals(NullPointerException.class, e.getClass());
        assertEquals(message, e.getMessage());
    }

    @Test
    void missingPeerAndNullArgumentsThrow() throws Exception {
        Mp4Muxer m = new Mp4Muxer();
        ByteBuffer b = ByteBuffer.allocateDirect(8);
        // Every native but init and close checks the peer first.
        List<org.junit.jupiter.api.function.Executable> calls = List.of(
                () -> m.start("x.mp4"), () -> m.addVideoTrack(64, 64, 0), () -> m.addAudioTrack(44100, 2),
                () -> m.setVideoExtradata(b), () -> m.setAudioExtradata(b), () -> m.writeVideoPacket(b, 0),
                () -> m.writeAudioPacket(b, 0), () -> m.setTitle("t"), () -> m.setCreator("c"),
                () -> m.setGeoLocation(1, 2), () -> m.setFragmentDuration(500), () -> m.setChunkDuration(300),
                m::getFileDuration, m::getUnwrittenSize, m::getTotalPayloadSize, m::getCurFileSize);
        for (org.junit.jupiter.api.function.Executable call : calls) nullPointer("Private pointer is null", call);
        m.close();  // no peer: nothing happens
        m.init();
        nullPointer("String is null", () -> m.start(null));
        nullPointer("String is null", () -> m.setTitle(null));
        nullPointer("String is null", () -> m.setCreator(null));
        nullPointer("Buffer is null", () -> m.writeAudioPacket(null, 0));
        nullPointer("Buffer is null", () -> m.writeVideoPacket(null, 0));
        nullPointer("Buffer is null", () -> m.setVideoExtradata(null));
        nullPointer("Buffer is null", () -> m.setAudioExtradata(null));
        assertFalse(m.start(dir.resolve("missing/x.mp4").toString()));
        assertEquals(0, m.getCurFileSize());
        m.close();
        nullPointer("Private pointer is null", m::getFileDuration);
        m.close();
    }

    /** Types of the top-level boxes in the bytes of a file, up to a box of size 0. */
    static List<String> boxTypes(byte[] f) {
        List<String> types = new ArrayList<>();
        for (int p = 0; p + 8 <= f.length;) {
            long size = ByteBuffer.wrap(f, p, 4).getInt() & 0xFFFFFFFFL;
            types.add(new String(f, p + 4, 4, StandardCharsets.ISO_8859_1));
            if (size < 8) break;
            p += (int) size;
        }
        return types;
    }

    @Test
    void chunkAndFragmentDurationsReachTheirOwnSettings() throws Exception {
        List<byte[]> units = accessUnits(Files.readAllBytes(testdata("video_main.h264")));
        // Five frames 33 ms apart span 165 ms: a 300 ms chunk holds them all back.
        Mp4Muxer chunked = new Mp4Muxer();
        chunked.init();
        chunked.setChunkDuration(300);
        chunked.addVideoTrack(192, 108, 0);
        assertTrue(chunked.start(dir.resolve("chunked.mp4").toString()));
        long queued = 0;
        for (int i = 0; i < 5; i++) {
            chunked.writeVideoPacket(ByteBuffer.wrap(units.get(i)), 33L * i);
            queued += units.get(i).length;
        }
        assertEquals(queued, chunked.getUnwrittenSize());
        assertEquals(0, chunked.getTotalPayloadSize());
        chunked.close();
        // A 100 ms fragment is cut after the fourth frame: the file then holds a moov.
        Path path = dir.resolve("fragmented.mp4");
        Mp4Muxer fragmented = new Mp4Muxer();
        fragmented.init();
        fragmented.setFragmentDuration(100);
        fragmented.addVideoTrack(192, 108, 0);
        assertTrue(fragmented.start(path.toString()));
        for (int i = 0; i < 5; i++) fragmented.writeVideoPacket(ByteBuffer.wrap(units.get(i)), 33L * i);
        assertEquals(0, fragmented.getUnwrittenSize());
        assertEquals(List.of("ftyp", "free", "mdat", "moov"), boxTypes(Files.readAllBytes(path)).subList(0, 4));
        assertEquals(165, fragmented.getFileDuration());
        fragmented.close();
    }

    @Test
    void badBuffersAndPacketsAreRefusedWithoutHarm() throws Exception {
        Mp4Muxer m = new Mp4Muxer();
        m.init();
        m.addVideoTrack(64, 64, 0);
        m.addAudioTrack(44100, 1);
        // Before start: dropped.
        m.writeAudioPacket(ByteBuffer.wrap(new byte[] {1, 2, 3}), 0);
        assertTrue(m.start(dir.resolve("bad.mp4").toString()));
        ByteBuffer readOnly = ByteBuffer.wrap(new byte[] {0, 0, 0, 1, 0x65, 1, 2, 3}).asReadOnlyBuffer();
        assertThrows(ReadOnlyBufferException.class, () -> m.writeVideoPacket(readOnly, 0));
        m.writeVideoPacket(ByteBuffer.allocateDirect(0), 0);
        m.writeVideoPacket(ByteBuffer.wrap("garbage, not H.264".getBytes(StandardCharsets.US_ASCII)), 0);
        m.writeAudioPacket(ByteBuffer.allocate(0), 0);
        m.setVideoExtradata(ByteBuffer.wrap(new byte[] {9, 9, 9}));
        assertEquals(0, m.getTotalPayloadSize());

        // A direct buffer at position 4 with limit 104 hands over exactly those 100 bytes.
        ByteBuffer frame = ByteBuffer.allocateDirect(200);
        frame.position(4);
        frame.limit(104);
        m.writeAudioPacket(frame, 0);
        assertEquals(100, m.getTotalPayloadSize());
        assertEquals(4, frame.position());
        assertEquals(104, frame.limit());
        m.close();
    }

    @Test
    void initOnARecordingObjectFinishesTheOldFile() throws Exception {
        Path first = dir.resolve("first.mp4");
        Mp4Muxer m = new Mp4Muxer();
        m.init();
        m.addAudioTrack(44100, 1);
        assertTrue(m.start(first.toString()));
        int[] rc = new int[2];
        List<byte[]> aac = adts(Files.readAllBytes(testdata("audio_44100_1.aac")), rc);
        m.setAudioExtradata(ByteBuffer.wrap(aac.get(0)));
        for (int i = 1; i < 20; i++) m.writeAudioPacket(ByteBuffer.wrap(aac.get(i)), (i - 1) * 1024000L / 44100);
        m.init();
        assertEquals(0, m.getCurFileSize());
        assertEquals(List.of("ftyp", "free", "mdat", "moov"), topLevelBoxes(first));
        assertEquals(19, frameHashes(first, "a").size());
        m.close();
    }
}
