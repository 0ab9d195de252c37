package com.kovamobile.tessellum.xqrlib;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Drives XqrEditor as the camera app does, on a file path and on a direct buffer. */
class XqrEditorTest {
    private static final String RELEASED = "This object is already released.";
    private static final int CODEC = 0x4D503441;

    @TempDir
    Path dir;

    private static Path testdata(String name) {
        return Paths.get(System.getProperty("project.testdata"), "stillfile", name);
    }

    private Path still(String name) throws IOException {
        Path p = dir.resolve(name);
        Files.copy(testdata("photo_free.jpg"), p);
        return p;
    }

    private static byte[] recording(XqrEditor x, int handle) {
        int size = x.nativeGetSoundDataSize(handle);
        byte[] buffer = new byte[size];
        int n = x.nativeGetSoundData(handle, buffer);
        return Arrays.copyOf(buffer, n);
    }

    /** The road on a path; returns the handle after close for the closed-handle checks. */
    private int road(XqrEditor x, int handle, byte[] sound, Path second) {
        assertNotEquals(0, handle);
        assertFalse(x.nativeIsXqrFile(handle));
        assertEquals(0, x.nativeGetSoundDataSize(handle));
        assertTrue(x.nativeAddSoundData(handle, CODEC, 2500, -1, 0, 2, 0, sound));
        assertTrue(x.nativeIsXqrFile(handle));
        assertEquals(sound.length + 28, x.nativeGetSoundDataSize(handle));
        assertEquals(CODEC, x.nativeGetSoundCodec(handle));
        XqrEditor.SoundMetaData meta = new XqrEditor.SoundMetaData();
        meta.mDuration = 77;
        assertTrue(x.nativeGetSoundMetadata(handle, meta));
        assertEquals(2500, meta.mDuration);
        assertEquals(-1, meta.mPreDuration);
        assertEquals(0, meta.mShutterSoundStatus);
        assertEquals(2, meta.mMicrophoneCount);
        assertEquals(0, meta.mMicrophoneType);
        assertArrayEquals(sound, recording(x, handle));
        // A second recording is not taken: the first stays, and the call answers false.
        assertFalse(x.nativeAddSoundData(handle, 9, 1, 1, 1, 1, 1, new byte[] {1, 2, 3}));
        assertArrayEquals(sound, recording(x, handle));
        assertEquals(CODEC, x.nativeGetSoundCodec(handle));

        assertTrue(x.nativeSucceedSoundDataTo(handle, second.toString()));
        int other = x.nativeOpenWithFile(second.toString());
        assertNotEquals(handle, other);
        assertTrue(x.nativeIsXqrFile(other));
        assertArrayEquals(sound, recording(x, other));
        assertEquals(CODEC, x.nativeGetSoundCodec(other));
        x.nativeClose(other);

        assertTrue(x.nativeDeleteSoundData(handle));
        assertFalse(x.nativeIsXqrFile(handle));
        assertEquals(0, x.nativeGetSoundDataSize(handle));
        assertFalse(x.nativeDeleteSoundData(handle));
        x.nativeClose(handle);
        return handle;
    }

    private static void assertReleased(org.junit.jupiter.api.function.Executable call) {
        IllegalStateException e = assertThrows(IllegalStateException.class, call);
        assertEquals(RELEASED, e.getMessage());
    }

    private static <T extends Throwable> void assertThrowsWith(Class<T> kind, String message,
            org.junit.jupiter.api.function.Executable call) {
        assertEquals(message, assertThrows(kind, call).getMessage());
    }

    @Test
    void wholeRoadOnAFile() throws IOException {
        XqrEditor x = new XqrEditor();
        Path first = still("DSC_0001.JPG");
        Path second = still("DSC_0002.JPG");
        long before = Files.size(first);
        byte[] sound = Files.readAllBytes(testdata("sound.wav"));
        int closed = road(x, x.nativeOpenWithFile(first.toString()), sound, second);
        assertEquals(before + sound.length + 28, Files.size(first));  // delete keeps the length
        assertEquals(before + sound.length + 28, Files.size(second));

        for (int handle : new int[] {0, 987654, closed}) {
            assertReleased(() -> x.nativeIsXqrFile(handle));
            assertReleased(() -> x.nativeGetSoundDataSize(handle));
            assertReleased(() -> x.nativeGetSoundCodec(handle));
            assertReleased(() -> x.nativeGetSoundMetadata(handle, new XqrEditor.SoundMetaData()));
            assertReleased(() -> x.nativeGetSoundData(handle, new byte[16]));
            assertReleased(() -> x.nativeAddSoundData(handle, 1, 1, 1, 1, 1, 1, new byte[1]));
            assertReleased(() -> x.nativeSucceedSoundDataTo(handle, second.toString()));
            assertReleased(() -> x.nativeDeleteSoundData(handle));
            assertReleased(() -> x.nativeClose(handle));
        }
    }

    @Test
    void wholeRoadOnADirectBuffer() throws IOException {
        XqrEditor x = new XqrEditor();
        byte[] jpeg = Files.readAllBytes(testdata("photo_free.jpg"));
        byte[] sound = Files.readAllBytes(testdata("sound.m4a"));
        ByteBuffer buffer = ByteBuffer.allocateDirect(jpeg.length + sound.length + 28);
        buffer.put(jpeg);
        buffer.flip();
        int handle = x.nativeOpenWithBuffer(buffer);
        int closed = road(x, handle, sound, still("DSC_0003.JPG"));
        assertEquals(jpeg.length + sound.length + 28, buffer.limit());
        byte[] now = new byte[jpeg.length];
        buffer.position(0);
        buffer.get(now);
        // Outside the free area the photo's bytes are the same.
        assertArrayEquals(Arrays.copyOfRange(jpeg, 0, 440), Arrays.copyOfRange(now, 0, 440));
        assertArrayEquals(Arrays.copyOfRange(jpeg, 440 + 4098, jpeg.length),
                Arrays.copyOfRange(now, 440 + 4098, jpeg.length));
        assertReleased(() -> x.nativeIsXqrFile(closed));
    }

    @Test
    void secondAddAnswersFalseAndLeavesTheBytesUnchangedOnBothRoads() throws IOException {
        XqrEditor x = new XqrEditor();
        byte[] sound = Files.readAllBytes(testdata("sound.wav"));
        byte[] other = Files.readAllBytes(testdata("sound.m4a"));

        Path p = still("DSC_0008.JPG");
        int h = x.nativeOpenWithFile(p.toString());
        assertTrue(x.nativeAddSoundData(h, CODEC, 1, 1, 1, 1, 1, sound));
        byte[] withSound = Files.readAllBytes(p);
        assertFalse(x.nativeAddSoundData(h, 9, 2, 2, 2, 2, 2, other));
        assertArrayEquals(withSound, Files.readAllBytes(p));
        assertArrayEquals(sound, recording(x, h));
        x.nativeClose(h);

        // The buffer has room for the second recording too: only the sound already held
        // refuses it.
        byte[] jpeg = Files.readAllBytes(testdata("photo_free.jpg"));
        ByteBuffer buffer = ByteBuffer.allocateDirect(jpeg.length + sound.length + other.length + 56);
        buffer.put(jpeg);
        buffer.flip();
        h = x.nativeOpenWithBuffer(buffer);
        assertTrue(x.nativeAddSoundData(h, CODEC, 1, 1, 1, 1, 1, sound));
        int limit = buffer.limit();
        byte[] held = new byte[buffer.capacity()];
        buffer.position(0).limit(buffer.capacity());
        buffer.get(held);
        buffer.position(0).limit(limit);
        assertFalse(x.nativeAddSoundData(h, 9, 2, 2, 2, 2, 2, other));
        assertEquals(limit, buffer.limit());
        byte[] now = new byte[buffer.capacity()];
        buffer.position(0).limit(buffer.capacity());
        buffer.get(now);
        buffer.position(0).limit(limit);
        assertArrayEquals(held, now);
        assertArrayEquals(sound, recording(x, h));
        x.nativeClose(h);
    }

    @Test
    void bufferWithoutRoomKeepsThePhoto() throws IOException {
        XqrEditor x = new XqrEditor();
        byte[] jpeg = Files.readAllBytes(testdata("photo_free.jpg"));
        ByteBuffer buffer = ByteBuffer.allocateDirect(jpeg.length + 10);
        buffer.put(jpeg);
        buffer.flip();
        int handle = x.nativeOpenWithBuffer(buffer);
        assertFalse(x.nativeAddSoundData(handle, 1, 1, 1, 1, 1, 1, new byte[100]));
        assertFalse(x.nativeIsXqrFile(handle));
        assertEquals(jpeg.length, buffer.limit());
        byte[] now = new byte[jpeg.length];
        buffer.position(0);
        buffer.get(now);
        assertArrayEquals(jpeg, now);
        x.nativeClose(handle);
    }

    @Test
    void misuseGivesExceptionsOrFailuresNeverOverruns() throws IOException {
        XqrEditor x = new XqrEditor();
        assertThrowsWith(NullPointerException.class, "path", () -> x.nativeOpenWithFile(null));
        assertThrowsWith(NullPointerException.class, "buffer", () -> x.nativeOpenWithBuffer(null));
        assertThrowsWith(IllegalArgumentException.class, "buffer is not a direct ByteBuffer",
                () -> x.nativeOpenWithBuffer(ByteBuffer.allocate(100)));

        Path p = still("DSC_0004.JPG");
        int handle = x.nativeOpenWithFile(p.toString());
        byte[] sound = Files.readAllBytes(testdata("sound.wav"));
        assertThrowsWith(NullPointerException.class, "sound", () -> x.nativeAddSoundData(handle, 1, 1, 1, 1, 1, 1, null));
        assertTrue(x.nativeAddSoundData(handle, 1, -1, -1, -1, -1, -1, sound));
        XqrEditor.SoundMetaData meta = new XqrEditor.SoundMetaData();
        assertTrue(x.nativeGetSoundMetadata(handle, meta));
        assertEquals(-1, meta.mDuration);
        assertEquals(-1, meta.mMicrophoneType);
        assertThrowsWith(NullPointerException.class, "metadata", () -> x.nativeGetSoundMetadata(handle, null));
        assertThrowsWith(NullPointerException.class, "buffer", () -> x.nativeGetSoundData(handle, null));
        byte[] tooShort = new byte[sound.length + 27];
        Arrays.fill(tooShort, (byte) 5);
        assertEquals(0, x.nativeGetSoundData(handle, tooShort));
        for (byte b : tooShort) {
            assertEquals(5, b);
        }
        assertThrowsWith(NullPointerException.class, "destinationPath", () -> x.nativeSucceedSoundDataTo(handle, null));
        assertFalse(x.nativeSucceedSoundDataTo(handle, dir.resolve("missing.jpg").toString()));
        x.nativeClose(handle);

        // A JPEG without the free area takes no sound and stays as it was.
        Path plain = dir.resolve("DSC_0005.JPG");
        Files.copy(testdata("photo.jpg"), plain);
        byte[] before = Files.readAllBytes(plain);
        int h2 = x.nativeOpenWithFile(plain.toString());
        assertFalse(x.nativeAddSoundData(h2, 1, 1, 1, 1, 1, 1, sound));
        assertArrayEquals(before, Files.readAllBytes(plain));
        x.nativeClose(h2);
    }

    @Test
    void insertedFreeAreaTakesASoundOnAFile() throws IOException {
        XqrEditor x = new XqrEditor();
        Path p = dir.resolve("DSC_0006.JPG");
        Files.copy(testdata("photo.jpg"), p);
        byte[] sound = Files.readAllBytes(testdata("sound.wav"));
        int h = x.nativeOpenWithFile(p.toString());
        assertFalse(x.nativeAddSoundData(h, CODEC, 1, 1, 1, 1, 1, sound));
        x.nativeClose(h);

        XqrEditor.nativeInsertAppThreeMarkerToFile(p.toString());
        assertArrayEquals(Files.readAllBytes(testdata("photo_free.jpg")), Files.readAllBytes(p));
        // A second insertion finds the free area and changes nothing.
        XqrEditor.nativeInsertAppThreeMarkerToFile(p.toString());
        assertArrayEquals(Files.readAllBytes(testdata("photo_free.jpg")), Files.readAllBytes(p));

        h = x.nativeOpenWithFile(p.toString());
        // Each argument reaches its own field; a negative codec is kept as its 32 bits.
        assertTrue(x.nativeAddSoundData(h, -2, 11, 12, 13, 14, 15, sound));
        assertArrayEquals(sound, recording(x, h));
        assertEquals(-2, x.nativeGetSoundCodec(h));
        XqrEditor.SoundMetaData meta = new XqrEditor.SoundMetaData();
        assertTrue(x.nativeGetSoundMetadata(h, meta));
        assertEquals(11, meta.mDuration);
        assertEquals(12, meta.mPreDuration);
        assertEquals(13, meta.mShutterSoundStatus);
        assertEquals(14, meta.mMicrophoneCount);
        assertEquals(15, meta.mMicrophoneType);
        x.nativeClose(h);

        // Sound present: the insertion is refused and the file kept.
        byte[] withSound = Files.readAllBytes(p);
        XqrEditor.nativeInsertAppThreeMarkerToFile(p.toString());
        assertArrayEquals(withSound, Files.readAllBytes(p));
        // A missing file is only logged.
        XqrEditor.nativeInsertAppThreeMarkerToFile(dir.resolve("missing.JPG").toString());
        assertThrowsWith(NullPointerException.class, "path", () -> XqrEditor.nativeInsertAppThreeMarkerToFile(null));
        assertThrowsWith(NullPointerException.class, "buffer", () -> XqrEditor.nativeInsertAppThreeMarkerToBuffer(null));
        assertThrowsWith(IllegalArgumentException.class, "buffer is not a direct ByteBuffer",
                () -> XqrEditor.nativeInsertAppThreeMarkerToBuffer(ByteBuffer.allocate(100)));
    }

    @Test
    void insertedFreeAreaInADirectBuffer() throws IOException {
        XqrEditor x = new XqrEditor();
        byte[] jpeg = Files.readAllBytes(testdata("photo.jpg"));
        byte[] expected = Files.readAllBytes(testdata("photo_free.jpg"));
        byte[] sound = Files.readAllBytes(testdata("sound.m4a"));
        for (int spare : new int[] {4097, 4098 + sound.length + 28}) {
            ByteBuffer buffer = ByteBuffer.allocateDirect(jpeg.length + spare);
            buffer.put(jpeg);
            buffer.flip();
            XqrEditor.nativeInsertAppThreeMarkerToBuffer(buffer);
            byte[] now = new byte[buffer.limit()];
            buffer.position(0);
            buffer.get(now);
            if (spare < 4098) {
                // Without room the photo stays as it was.
                assertArrayEquals(jpeg, now);
                continue;
            }
            assertArrayEquals(expected, now);
            buffer.position(0);
            int h = x.nativeOpenWithBuffer(buffer);
            assertTrue(x.nativeAddSoundData(h, CODEC, 1, 1, 1, 1, 1, sound));
            assertArrayEquals(sound, recording(x, h));
            x.nativeClose(h);
        }
    }

    private static byte[] segment(int marker, byte[] payload) {
        byte[] s = new byte[payload.length + 4];
        s[0] = (byte) 0xFF;
        s[1] = (byte) marker;
        s[2] = (byte) ((payload.length + 2) >> 8);
        s[3] = (byte) (payload.length + 2);
        System.arraycopy(payload, 0, s, 4, payload.length);
        return s;
    }

    @Test
    void scanSegmentAheadOfTheTablesGetsTheFreeAreaOnBothRoads() throws IOException {
        // SOI, a JFIF APP0, a scan segment of length 20 whose bytes read like an APP1 of
        // 0xFFF0 bytes, then the tables, frame, scan and EOI of a small baseline picture.
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(new byte[] {(byte) 0xFF, (byte) 0xD8});
        out.write(segment(0xE0, new byte[] {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
        byte[] scan = new byte[18];
        scan[0] = (byte) 0xFF;
        scan[1] = (byte) 0xE1;
        scan[2] = (byte) 0xFF;
        scan[3] = (byte) 0xF0;
        out.write(segment(0xDA, scan));
        byte[] dqt = new byte[65];
        Arrays.fill(dqt, (byte) 1);
        dqt[0] = 0;
        out.write(segment(0xDB, dqt));
        out.write(segment(0xC0, new byte[] {8, 0, 48, 0, 64, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}));
        out.write(segment(0xDA, new byte[] {1, 1, 0, 0, 63, 0}));
        out.write(new byte[] {0x12, (byte) 0xFF, 0, 0x34, (byte) 0xFF, (byte) 0xD9});
        byte[] jpeg = out.toByteArray();
        // The free area goes right behind the APP0 (byte 20).
        byte[] area = Arrays.copyOfRange(Files.readAllBytes(testdata("photo_free.jpg")), 440, 440 + 4098);
        byte[] expected = new byte[jpeg.length + 4098];
        System.arraycopy(jpeg, 0, expected, 0, 20);
        System.arraycopy(area, 0, expected, 20, 4098);
        System.arraycopy(jpeg, 20, expected, 20 + 4098, jpeg.length - 20);

        Path p = dir.resolve("DSC_0007.JPG");
        Files.write(p, jpeg);
        XqrEditor.nativeInsertAppThreeMarkerToFile(p.toString());
        assertArrayEquals(expected, Files.readAllBytes(p));

        XqrEditor x = new XqrEditor();
        byte[] sound = Files.readAllBytes(testdata("sound.wav"));
        for (int capacity : new int[] {jpeg.length + 4098, 65536}) {
            ByteBuffer buffer = ByteBuffer.allocateDirect(capacity);
            buffer.put(jpeg);
            buffer.flip();
            buffer.position(capacity == 65536 ? 37 : 0);
            XqrEditor.nativeInsertAppThreeMarkerToBuffer(buffer);
            assertEquals(expected.length, buffer.limit());
            byte[] now = new byte[buffer.limit()];
            buffer.position(0);
            buffer.get(now);
            assertArrayEquals(expected, now);
            if (capacity < expected.length + sound.length + 28) {
                continue;
            }
            int h = x.nativeOpenWithBuffer(buffer);
            assertTrue(x.nativeAddSoundData(h, CODEC, 1, 1, 1, 1, 1, sound));
            assertArrayEquals(sound, recording(x, h));
            x.nativeClose(h);
        }
    }
}
