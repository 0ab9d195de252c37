package com.plovane.castrill;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class NativeUtilsTest {
    static final String PICTURE = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    static final int W = 1920, H = 1080;

    @TempDir
    Path dir;

    /** The picture through ffmpeg: a raw frame of the given pixel format and filter. */
    byte[] ffmpeg(String filter, String pixFmt) throws Exception {
        Path out = dir.resolve("frame_" + pixFmt + ".raw");
        String result = Mp4MuxerTest.run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", PICTURE, "-vf", filter,
                                         "-pix_fmt", pixFmt, "-f", "rawvideo", out.toString());
        assertEquals("", result);
        return Files.readAllBytes(out);
    }

    static ByteBuffer direct(byte[] bytes) {
        ByteBuffer b = ByteBuffer.allocateDirect(bytes.length);
        b.put(bytes);
        b.position(0);
        return b;
    }

    /** Mean absolute difference per channel between our pixels and ffmpeg's rgb24. */
    static double meanDifference(int[] argb, byte[] rgb) {
        long sum = 0;
        for (int i = 0; i < argb.length; i++) {
            int p = argb[i];
            sum += Math.abs(((p >> 16) & 255) - (rgb[3 * i] & 255));
            sum += Math.abs(((p >> 8) & 255) - (rgb[3 * i + 1] & 255));
            sum += Math.abs((p & 255) - (rgb[3 * i + 2] & 255));
        }
        return sum / (3.0 * argb.length);
    }

    /** Writes the picture for a person to look at (suffix _neon when the vector kernels ran). */
    static void writePng(int[] argb, int w, int h, String name) throws Exception {
        if ("neon".equals(System.getenv("PLATFORM_CPU_FORCE"))) name = name.replace(".png", "_neon.png");
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        image.setRGB(0, 0, w, h, argb, 0, w);
        ImageIO.write(image, "png", new File(name));
    }

    @Test
    void cropsAndScalesAFullHdFrameIntoEachEncoderLayout() throws Exception {
        byte[] nv21 = ffmpeg("scale=" + W + ":" + H, "nv21");
        assertEquals(W * H * 3 / 2, nv21.length);
        // 4:3 output from a 16:9 frame: the middle 1440 columns, halved in both directions
        // would be 720 x 540; 640 x 480 takes the general path.
        final int ow = 640, oh = 480;
        byte[] expectedRgb = ffmpeg("scale=" + W + ":" + H + ",crop=1440:1080:240:0,scale=" + ow + ":" + oh
                                    + ":flags=neighbor", "rgb24");
        int[] formats = {19, 21, 0x7F000100, 0x5F000001, 0x7F420888};
        byte[][] planes = new byte[formats.length][];
        for (int f = 0; f < formats.length; f++) {
            ByteBuffer out = ByteBuffer.allocateDirect(ow * oh * 3 / 2 + 100);
            out.position(100);
            NativeUtils.copyScaleFrame(direct(nv21), W, H, 0x3231564E, ow, oh, ow, oh, 0, out, formats[f]);
            assertEquals(100 + ow * oh * 3 / 2, out.position());
            planes[f] = new byte[ow * oh * 3 / 2];
            out.position(100);
            out.get(planes[f]);
        }
        // Every layout holds the same luma; the chroma is the same samples rearranged.
        byte[] vuPairs = planes[3];
        int c = ow * oh;
        int q = c / 4;
        for (int f = 0; f < formats.length; f++) {
            assertArrayEquals(Arrays.copyOf(vuPairs, c), Arrays.copyOf(planes[f], c));
        }
        for (int i = 0; i < q; i++) {
            byte v = vuPairs[c + 2 * i], u = vuPairs[c + 2 * i + 1];
            assertEquals(u, planes[0][c + i], "planar U");
            assertEquals(v, planes[0][c + q + i], "planar V");
            assertEquals(u, planes[1][c + 2 * i], "NV12 U");
            assertEquals(v, planes[1][c + 2 * i + 1], "NV12 V");
            assertEquals(u, planes[2][c + 2 * i]);
            assertEquals(u, planes[4][c + i], "other formats are planar");
        }
        // The (V, U) layout is an NV21 frame: convert it and compare with ffmpeg's crop.
        int[] argb = new int[ow * oh];
        NativeUtils.convertYuvToRgb(direct(vuPairs), 0, ow, oh, argb);
        writePng(argb, ow, oh, "castrill_nv21_crop_640x480.png");
        double difference = meanDifference(argb, expectedRgb);
        assertTrue(difference < 4.0, "mean difference " + difference);
        // A crop off centre would differ a lot: the left-aligned crop as a control.
        byte[] leftRgb = ffmpeg("scale=" + W + ":" + H + ",crop=1440:1080:0:0,scale=" + ow + ":" + oh
                                + ":flags=neighbor", "rgb24");
        assertTrue(meanDifference(argb, leftRgb) > 3 * difference);
    }

    @Test
    void convertsAYv12FrameWithAlignedStridesToColours() throws Exception {
        // 641 x 480 YV12: Y stride 656, chroma stride 336 (16-aligned, wider than the picture).
        final int w = 641, h = 480, ys = 656, cs = 336;
        byte[] i420 = ffmpeg("scale=" + w + ":" + h, "yuv420p");
        byte[] yv12 = new byte[ys * h + 2 * cs * (h / 2)];
        for (int y = 0; y < h; y++) System.arraycopy(i420, y * w, yv12, y * ys, w);
        int cw = (w + 1) / 2;
        for (int y = 0; y < h / 2; y++) {
            System.arraycopy(i420, w * h + cw * (h / 2) + y * cw, yv12, ys * h + y * cs, cw);        // V
            System.arraycopy(i420, w * h + y * cw, yv12, ys * h + cs * (h / 2) + y * cs, cw);        // U
        }
        int[] argb = new int[w * h];
        NativeUtils.convertYuvToRgb(ByteBuffer.wrap(yv12), NativeUtils.FOURCC_YV12, w, h, argb);
        writePng(argb, w, h, "castrill_yv12_641x480.png");
        byte[] rgb = ffmpeg("scale=" + w + ":" + h, "rgb24");
        double difference = meanDifference(argb, rgb);
        assertTrue(difference < 4.0, "mean difference " + difference);
    }

    /** Runs the call and returns what it threw, which must be exactly java.lang.Exception. */
    static Exception plainException(org.junit.jupiter.api.function.Executable call) {
        Exception e = assertThrows(Exception.class, call);
        assertEquals(Exception.class, e.getClass(), "class of " + e);
        return e;
    }

    @Test
    void bufferSizesAtTheirBounds() {
        // Input: 641 x 480 YV12 needs 656 x 480 + 2 x 336 x 240 bytes, NV21 641 x 480 + 2 x 321 x 240.
        final int yv12 = 656 * 480 + 2 * 336 * 240, nv21 = 641 * 480 + 2 * 321 * 240;
        final int[] formats = {21, 19};
        // Output 320 x 240 with stride 320, slice height 240 and alignment 2048: the aligned
        // luma (38 x 2048) and two chroma planes of 160 x 120, the planar one aligned once.
        final int[] needed = {38 * 2048 + 2 * 160 * 120, 38 * 2048 + 10 * 2048 + 160 * 120};
        for (int[] in : new int[][] {{NativeUtils.FOURCC_YV12, yv12}, {0x3231564E, nv21}}) {
            for (int f = 0; f < formats.length; f++) {
                final int format = formats[f];
                for (int delta : new int[] {-1, 0}) {
                    ByteBuffer input = ByteBuffer.allocateDirect(in[1] + 5);
                    input.position(5);
                    ByteBuffer output = ByteBuffer.allocate(needed[f] + 3);
                    output.position(3);
                    ByteBuffer shortInput = ByteBuffer.allocateDirect(in[1] + delta);
                    ByteBuffer shortOutput = ByteBuffer.allocate(needed[f] + delta);
                    if (delta < 0) {
                        Exception e = plainException(() -> NativeUtils.copyScaleFrame(
                                shortInput, 641, 480, in[0], 320, 240, 320, 240, 2048, output, format));
                        assertEquals("Input buffer too small", e.getMessage());
                        e = plainException(() -> NativeUtils.copyScaleFrame(
                                input, 641, 480, in[0], 320, 240, 320, 240, 2048, shortOutput, format));
                        assertEquals("Output buffer too small", e.getMessage());
                        assertEquals(5, input.position());
                        assertEquals(0, shortOutput.position());
                        assertEquals(3, output.position());
                        e = plainException(() -> NativeUtils.convertYuvToRgb(shortInput, in[0], 641, 480,
                                                                              new int[641 * 480]));
                        assertEquals("Input buffer too small", e.getMessage());
                    } else {
                        NativeUtils.copyScaleFrame(shortInput, 641, 480, in[0], 320, 240, 320, 240, 2048, shortOutput,
                                                   format);
                        assertEquals(0, shortInput.position(), "the input position stays");
                        assertEquals(needed[f], shortOutput.position());
                        NativeUtils.convertYuvToRgb(shortInput, in[0], 641, 480, new int[641 * 480]);
                        assertEquals(0, shortInput.position());
                    }
                }
            }
        }
        // The colour array holds width x height pixels or is refused.
        ByteBuffer frame = ByteBuffer.allocateDirect(nv21);
        Exception e = plainException(() -> NativeUtils.convertYuvToRgb(frame, 0, 641, 480, new int[641 * 480 - 1]));
        assertEquals("Output buffer too small", e.getMessage());
    }

    @Test
    void framesPassThroughTheNativesWithEveryArgumentInItsPlace() {
        // NV21 4 x 2 at position 7 of its buffer: Y 1..8, one chroma row of (V, U) pairs.
        byte[] nv21 = {1, 2, 3, 4, 5, 6, 7, 8, 40, 50, 41, 51};
        ByteBuffer input = ByteBuffer.allocate(7 + nv21.length);
        input.position(7);
        input.put(nv21);
        input.position(7);
        // Same size out: a copy into rows of stride 6, slice height 4; chroma (U, V) pairs for
        // format 21 after the 6 x 4 luma, one row of stride 2 x 3.
        ByteBuffer output = ByteBuffer.allocate(2 + 36);
        output.position(2);
        NativeUtils.copyScaleFrame(input, 4, 2, 0x3231564E, 4, 2, 6, 4, 0, output, 21);
        assertEquals(7, input.position());
        assertEquals(38, output.position());
        byte[] expected = new byte[38];
        System.arraycopy(new byte[] {1, 2, 3, 4}, 0, expected, 2, 4);
        System.arraycopy(new byte[] {5, 6, 7, 8}, 0, expected, 8, 4);
        System.arraycopy(new byte[] {50, 40, 51, 41}, 0, expected, 2 + 24, 4);
        assertArrayEquals(expected, output.array());

        // One colour in each layout: Y 82, U 105, V 120 is B 30, G 92, R 64 in both the
        // portable and the vector arithmetic.
        final int colour = 0xFF405C1E;
        int[] argb = new int[4];
        NativeUtils.convertYuvToRgb(ByteBuffer.wrap(new byte[] {82, 82, 82, 82, 120, 105}), 0, 2, 2, argb);
        assertArrayEquals(new int[] {colour, colour, colour, colour}, argb);
        byte[] yv12 = new byte[16 * 2 + 2 * 16];  // strides 16 and 16: Y, then V, then U
        yv12[0] = yv12[1] = yv12[16] = yv12[17] = 82;
        yv12[32] = 120;
        yv12[48] = 105;
        argb = new int[4];
        NativeUtils.convertYuvToRgb(ByteBuffer.wrap(yv12), NativeUtils.FOURCC_YV12, 2, 2, argb);
        assertArrayEquals(new int[] {colour, colour, colour, colour}, argb);
    }

    @Test
    void tooSmallOrUnusableBuffersThrowAndLeavePositions() {
        ByteBuffer input = ByteBuffer.allocateDirect(640 * 480 + 2 * 320 * 240 - 1);
        ByteBuffer output = ByteBuffer.allocateDirect(320 * 240 * 3 / 2);
        Exception e = plainException(() -> NativeUtils.copyScaleFrame(
                input, 640, 480, NativeUtils.FOURCC_YV12, 320, 240, 320, 240, 0, output, 19));
        assertEquals("Input buffer too small", e.getMessage());
        assertEquals(0, input.position());
        assertEquals(0, output.position());

        ByteBuffer enough = ByteBuffer.allocateDirect(640 * 480 * 3 / 2);
        e = plainException(() -> NativeUtils.copyScaleFrame(
                enough, 640, 480, 0, 320, 240, 320, 240, 2048, output, 21));
        assertEquals("Output buffer too small", e.getMessage());
        assertEquals(0, output.position());
        ByteBuffer aligned = ByteBuffer.allocate(38 * 2048 + 2 * 160 * 120);
        NativeUtils.copyScaleFrame(enough, 640, 480, 0, 320, 240, 320, 240, 2048, aligned, 21);
        assertEquals(38 * 2048 + 2 * 160 * 120, aligned.position());

        // Sizes that are not positive, and strides or slices too small for the picture.
        int[][] bad = {{0, 480, 320, 240, 320, 240}, {640, -2, 320, 240, 320, 240}, {640, 480, 0, 240, 320, 240},
                       {640, 480, 320, -240, 320, 240}, {640, 480, 320, 240, 100, 240}, {640, 480, 320, 240, 320, 1}};
        for (int k = 0; k < bad.length; k++) {
            int[] s = bad[k];
            e = plainException(() -> NativeUtils.copyScaleFrame(
                    enough, s[0], s[1], 0, s[2], s[3], s[4], s[5], 0, aligned, 19));
            assertEquals(k < 2 ? "Input buffer too small" : "Output buffer too small", e.getMessage());
        }
        e = plainException(() -> NativeUtils.copyScaleFrame(
                ByteBuffer.allocate(64).asReadOnlyBuffer(), 4, 4, 0, 4, 4, 4, 4, 0, aligned, 19));
        assertEquals("Input buffer too small", e.getMessage());
        e = plainException(() -> NativeUtils.copyScaleFrame(
                enough, 4, 4, 0, 4, 4, 4, 4, 0, ByteBuffer.allocate(64).asReadOnlyBuffer(), 19));
        assertEquals("Output buffer too small", e.getMessage());
        NullPointerException n = assertThrows(NullPointerException.class, () -> NativeUtils.copyScaleFrame(
                null, 4, 4, 0, 4, 4, 4, 4, 0, aligned, 19));
        assertEquals("Buffer is null", n.getMessage());
        n = assertThrows(NullPointerException.class, () -> NativeUtils.copyScaleFrame(
                enough, 4, 4, 0, 4, 4, 4, 4, 0, null, 19));
        assertEquals("Buffer is null", n.getMessage());
        n = assertThrows(NullPointerException.class, () -> NativeUtils.convertYuvToRgb(enough, 0, 4, 4, null));
        assertEquals("Buffer is null", n.getMessage());

        // The colour array must hold width x height pixels.
        e = plainException(() -> NativeUtils.convertYuvToRgb(enough, 0, 640, 480, new int[640 * 480 - 1]));
        assertEquals("Output buffer too small", e.getMessage());
        e = plainException(() -> NativeUtils.convertYuvToRgb(enough, 0, 641, 480, new int[641 * 480]));
        assertEquals("Input buffer too small", e.getMessage());
        e = plainException(() -> NativeUtils.convertYuvToRgb(enough, 0, -1, 480, new int[10]));
        assertEquals("Input buffer too small", e.getMessage());
    }

    @Test
    void processorProperties() {
        String arch = System.getProperty("os.arch");
        String forced = System.getenv("PLATFORM_CPU_FORCE");
        if ("neon".equals(forced)) {
            assertTrue(NativeUtils.hasNeon());
            assertTrue(NativeUtils.hasArmv7());
        } else if (!arch.startsWith("arm")) {
            assertFalse(NativeUtils.hasNeon());
            assertFalse(NativeUtils.hasArmv7());
        }
        assertEquals(Runtime.getRuntime().availableProcessors() > 0, NativeUtils.getCpuCount() > 0);
    }
}
