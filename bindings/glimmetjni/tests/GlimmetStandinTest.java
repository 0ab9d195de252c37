package com.kovamobile.glimmet.lib;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import org.junit.jupiter.api.Test;

/**
 * The binding over the test-only libglimmet that answers with what it was given:
 * large records arrive whole, and the orders, face counts, rectangles and modes
 * reach the analyser as the binding promises.
 */
class GlimmetStandinTest {
    private static ByteBuffer words(byte[] record) {
        return ByteBuffer.wrap(record).order(ByteOrder.nativeOrder());
    }

    @Test
    void largeRecordArrivesWhole() throws Exception {
        Glimmet g = GlimmetFixtures.newGlimmet();
        Image image = new Image(new int[64 * 48], 64, 48, 256, 7);
        byte[] record = g.nativeAnalyzePhoto(image, 0, null);
        assertNotNull(record);
        assertEquals(16385, record.length);
        for (int i = 52; i < record.length; ++i) {
            assertEquals((byte) (i & 0xFF), record[i], "byte " + i);
        }
        g.nativeRelease();
    }

    /** A start that fails skips the work: the stand-in would have answered it. */
    @Test
    void failedStartGivesNullOrAZeroFrame() {
        Glimmet g = new Glimmet();
        g.nativeSetup();  // no configuration path: the stand-in refuses to start
        Image image = new Image(new int[64 * 48], 64, 48, 256, 7);
        CalibParam param = new CalibParam(1, 1.25f, 7.5f);
        assertNull(g.nativeAnalyzePhoto(image, 0, null));
        for (FrameRect r : new FrameRect[] {g.nativeSearchFraming(image, param),
                                            g.nativeSearchFraming(new ImageMeta(new byte[100], 60), param)}) {
            assertEquals(0f, r.x);
            assertEquals(0f, r.y);
            assertEquals(0f, r.width);
            assertEquals(0f, r.height);
        }
        g.nativeRelease();
    }

    @Test
    void ordersCountsRectanglesAndModesAsHandedOver() throws Exception {
        Glimmet g = GlimmetFixtures.newGlimmet();
        int[][] orders = {{7, 7}, {8, 7}, {-1, 7}, {1000, 7}, {0, 0}, {3, 3}, {6, 6}};
        for (int[] o : orders) {
            byte[] record = g.nativeAnalyzePhoto(new Image(new int[64 * 48], 64, 48, 256, o[0]), 0, null);
            ByteBuffer b = words(record);
            assertEquals(o[1], b.getInt(0), "order " + o[0]);
            assertEquals(64, b.getInt(4));
            assertEquals(48, b.getInt(8));
            assertEquals(256, b.getInt(12));
        }
        // Bottom-up rows: the analyser is handed the top row, the last in the array.
        Image image = new Image(new int[64 * 48], 64, 48, 256, 7);
        Object[] rects = {new FaceRectForTest(0.25f, 0.5f, 0.125f, 1.5f), new FaceRectForTest(0.75f, 0.0625f, 0.5f, 0.25f)};
        int[][] counts = {{-1, -1}, {-9, -1}, {0, 0}, {2, 2}, {1, 1}};
        for (int[] c : counts) {
            ByteBuffer b = words(g.nativeAnalyzePhoto(image, c[0], rects));
            assertEquals(c[1], b.getInt(16), "count " + c[0]);
            if (c[1] > 0) {
                assertEquals(0.25f, b.getFloat(20));
                assertEquals(0.5f, b.getFloat(24));
                assertEquals(0.125f, b.getFloat(28));
                assertEquals(1.5f, b.getFloat(32));
                // the last rectangle handed over, every field in its place
                float[] last = c[1] == 2 ? new float[] {0.75f, 0.0625f, 0.5f, 0.25f}
                                         : new float[] {0.25f, 0.5f, 0.125f, 1.5f};
                for (int k = 0; k < 4; ++k) {
                    assertEquals(last[k], b.getFloat(36 + 4 * k), "count " + c[0] + " last field " + k);
                }
            }
        }
        assertEquals(-1, words(g.nativeAnalyzePhoto(image, 3, null)).getInt(16));
        int[][] modes = {{4, 4}, {5, 4}, {-1, 4}, {0, 0}, {3, 3}};
        ImageMeta meta = new ImageMeta(new byte[100], 60);
        for (int[] m : modes) {
            FrameRect fromMeta = g.nativeSearchFraming(meta, new CalibParam(m[0], 1.25f, 7.5f));
            assertEquals(m[1], (int) fromMeta.x, "mode " + m[0]);
            assertEquals(1.25f, fromMeta.y);
            assertEquals(7.5f, fromMeta.width);
            assertEquals(60f, fromMeta.height);
            FrameRect fromImage = g.nativeSearchFraming(image, new CalibParam(m[0], 1.25f, 7.5f));
            assertEquals(m[1], (int) fromImage.x, "mode " + m[0]);
            assertEquals(16385f, fromImage.height);
        }
        g.nativeRelease();
    }
}
