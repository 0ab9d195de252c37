package com.kovamobile.glimmet.lib;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** The Glimmet natives over the real analyser, on synthetic pictures. */
class GlimmetTest {
    private static final int W = 320;
    private static final int H = 240;

    private static Image picture(int order) {
        return new Image(GlimmetFixtures.scene(W, H, W), W, H, W * 4, order);
    }

    private static void assertFrameInside(FrameRect r) {
        assertTrue(r.width > 0 && r.height > 0, "empty frame");
        assertTrue(r.x >= 0 && r.y >= 0, "frame starts outside");
        assertTrue(r.x + r.width <= 1.0001f && r.y + r.height <= 1.0001f, "frame ends outside");
    }

    private static void assertZero(FrameRect r) {
        assertNotNull(r);
        assertEquals(0f, r.x);
        assertEquals(0f, r.y);
        assertEquals(0f, r.width);
        assertEquals(0f, r.height);
    }

    @Test
    void ordersZeroToSixFailWhileSevenEightAndMinusOneReadWords() throws Exception {
        Glimmet g = GlimmetFixtures.newGlimmet();
        CalibParam p = new CalibParam(4, 1.0f, 10.0f);
        byte[] reference = g.nativeAnalyzePhoto(picture(7), 0, null);
        assertNotNull(reference);
        for (int order : new int[] {8, -1, 1000, Integer.MIN_VALUE}) {
            assertArrayEquals(reference, g.nativeAnalyzePhoto(picture(order), 0, null), "order " + order);
            assertFrameInside(g.nativeSearchFraming(picture(order), p));
        }
        for (int order = 0; order <= 6; ++order) {
            assertNull(g.nativeAnalyzePhoto(picture(order), 0, null), "order " + order);
            assertZero(g.nativeSearchFraming(picture(order), p));
        }
        g.nativeRelease();
    }

    @Test
    void bothFramingFormsAgreeAndModesAboveThreeAskForFour() throws Exception {
        Glimmet g = GlimmetFixtures.newGlimmet();
        Image image = picture(7);
        byte[] record = g.nativeAnalyzePhoto(image, -1, null);
        assertNotNull(record);
        ImageMeta meta = new ImageMeta(record, record.length);
        for (float aspect : new float[] {1.0f, 0.5f, 1.5f}) {
            FrameRect fromImage = g.nativeSearchFraming(image, new CalibParam(4, aspect, 10.0f));
            FrameRect fromMeta = g.nativeSearchFraming(meta, new CalibParam(4, aspect, 10.0f));
            assertFrameInside(fromMeta);
            assertEquals(fromMeta.x, fromImage.x);
            assertEquals(fromMeta.y, fromImage.y);
            assertEquals(fromMeta.width, fromImage.width);
            assertEquals(fromMeta.height, fromImage.height);
            for (int mode : new int[] {5, -1, 99}) {
                FrameRect r = g.nativeSearchFraming(meta, new CalibParam(mode, aspect, 10.0f));
                assertEquals(fromMeta.x, r.x, "mode " + mode);
                assertEquals(fromMeta.width, r.width, "mode " + mode);
                assertEquals(fromMeta.height, r.height, "mode " + mode);
            }
        }
        // A record cut short or damaged gives a zero frame, not an exception.
        assertZero(g.nativeSearchFraming(new ImageMeta(record, record.length - 1), new CalibParam(4, 1f, 10f)));
        assertZero(g.nativeSearchFraming(new ImageMeta(record, 0), new CalibParam(4, 1f, 10f)));
        g.nativeFinalize();
    }

    @Test
    void bottomUpAndPaddedRowsGiveTheSameRecord() throws Exception {
        Glimmet g = GlimmetFixtures.newGlimmet();
        byte[] reference = g.nativeAnalyzePhoto(picture(7), 0, null);
        int pitchWords = W + 3;
        int[] padded = GlimmetFixtures.scene(W, H, pitchWords);
        assertArrayEquals(reference, g.nativeAnalyzePhoto(new Image(padded, W, H, pitchWords * 4, 7), 0, null));
        int[] up = GlimmetFixtures.bottomUp(padded, H, pitchWords);
        assertArrayEquals(reference, g.nativeAnalyzePhoto(new Image(up, W, H, -pitchWords * 4, 7), 0, null));
        // The array may end right after the last pixel of the last row, without its padding.
        int fits = (H - 1) * pitchWords + W;
        assertArrayEquals(reference, g.nativeAnalyzePhoto(
                new Image(java.util.Arrays.copyOf(padded, fits), W, H, pitchWords * 4, 7), 0, null));
        assertArrayEquals(reference, g.nativeAnalyzePhoto(
                new Image(java.util.Arrays.copyOf(up, fits), W, H, -pitchWords * 4, 7), 0, null));
        g.nativeRelease();
    }

    @Test
    void exceptionsAndNullResults() throws Exception {
        Glimmet g = GlimmetFixtures.newGlimmet();
        Glimmet none = new Glimmet();
        Image image = picture(7);
        CalibParam p = new CalibParam(4, 1f, 10f);
        ImageMeta meta = new ImageMeta(g.nativeAnalyzePhoto(image, 0, null), 0);
        Object[] oneRect = {new FaceRectForTest(0.1f, 0.1f, 0.3f, 0.3f)};
        final class Case {
            final String name;
            final Class<? extends Throwable> type;
            final String message;
            final Executable call;

            Case(String name, Class<? extends Throwable> type, String message, Executable call) {
                this.name = name;
                this.type = type;
                this.message = message;
                this.call = call;
            }
        }
        String noWrapper = "No GlimmetWrapper available";
        Class<IllegalStateException> state = IllegalStateException.class;
        Class<IllegalArgumentException> argument = IllegalArgumentException.class;
        List<Case> cases = new ArrayList<>();
        cases.add(new Case("config without wrapper", state, noWrapper, () -> none.nativeSetYbrConfigFile("x")));
        cases.add(new Case("analysis without wrapper", state, noWrapper, () -> none.nativeAnalyzePhoto(image, 0, null)));
        cases.add(new Case("image framing without wrapper", state, noWrapper, () -> none.nativeSearchFraming(image, p)));
        cases.add(new Case("meta framing without wrapper", state, noWrapper, () -> none.nativeSearchFraming(meta, p)));
        cases.add(new Case("null path", argument, "Invalid argument : ybrPath is NULL.",
                           () -> g.nativeSetYbrConfigFile(null)));
        cases.add(new Case("null image", state, "No Image available", () -> g.nativeAnalyzePhoto(null, 0, null)));
        cases.add(new Case("null image framing", state, "No Image available",
                           () -> g.nativeSearchFraming((Image) null, p)));
        cases.add(new Case("null meta framing", state, "No Image meta available",
                           () -> g.nativeSearchFraming((ImageMeta) null, p)));
        Image noPixels = new Image(null, W, H, W * 4, 7);
        cases.add(new Case("no pixels", state, "image buffer is not available",
                           () -> g.nativeAnalyzePhoto(noPixels, 0, null)));
        cases.add(new Case("no pixels framing", state, "image buffer is not available",
                           () -> g.nativeSearchFraming(noPixels, p)));
        cases.add(new Case("no meta bytes", state, "imageMeta buffer is not available",
                           () -> g.nativeSearchFraming(new ImageMeta(null, 10), p)));
        String metaSize = "Invalid argument : bufferSize exceeds the meta buffer";
        String geometry = "Invalid argument : image geometry exceeds the pixel buffer";
        String noCalib = "Invalid argument : calibParam is NULL.";
        cases.add(new Case("meta size above the array", argument, metaSize,
                           () -> g.nativeSearchFraming(new ImageMeta(new byte[10], 11), p)));
        cases.add(new Case("negative meta size", argument, metaSize,
                           () -> g.nativeSearchFraming(new ImageMeta(new byte[10], -1), p)));
        cases.add(new Case("null calib param (meta)", argument, noCalib, () -> g.nativeSearchFraming(meta, null)));
        cases.add(new Case("null calib param (image)", argument, noCalib, () -> g.nativeSearchFraming(image, null)));
        cases.add(new Case("more faces than rectangles", argument,
                           "Invalid argument : faceCount exceeds the length of faceRects",
                           () -> g.nativeAnalyzePhoto(image, 2, oneRect)));
        cases.add(new Case("null rectangle", argument, "Invalid argument : faceRects holds a null element",
                           () -> g.nativeAnalyzePhoto(image, 2, new Object[] {oneRect[0], null})));
        cases.add(new Case("rectangle without fields", NoSuchFieldError.class, null,
                           () -> g.nativeAnalyzePhoto(image, 1, new Object[] {"not a rectangle"})));
        int[] small = new int[W * H];
        cases.add(new Case("one word short", argument, geometry,
                           () -> g.nativeAnalyzePhoto(new Image(new int[W * H - 1], W, H, W * 4, 7), 0, null)));
        cases.add(new Case("one word short, bottom-up", argument, geometry,
                           () -> g.nativeAnalyzePhoto(new Image(new int[W * H - 1], W, H, -W * 4, 7), 0, null)));
        cases.add(new Case("framing one word short", argument, geometry,
                           () -> g.nativeSearchFraming(new Image(new int[W * H - 1], W, H, W * 4, 7), p)));
        cases.add(new Case("rows past the array", argument, geometry,
                           () -> g.nativeAnalyzePhoto(new Image(small, W, H + 1, W * 4, 7), 0, null)));
        cases.add(new Case("pitch past the array", argument, geometry,
                           () -> g.nativeAnalyzePhoto(new Image(small, W, H, W * 4 + 4, 7), 0, null)));
        cases.add(new Case("negative pitch past the array", argument, geometry,
                           () -> g.nativeAnalyzePhoto(new Image(small, W, H, -(W * 4 + 4), 7), 0, null)));
        // 2^30 + 1 rows of one word: 2^32 + 4 bytes, which 32 bits would wrap to 4.
        cases.add(new Case("rows past 2^32 bytes", argument, geometry,
                           () -> g.nativeAnalyzePhoto(new Image(small, 1, (1 << 30) + 1, 4, 7), 0, null)));
        cases.add(new Case("huge sides", argument, geometry,
                           () -> g.nativeAnalyzePhoto(new Image(small, 1 << 30, 1 << 30, Integer.MAX_VALUE, 7), 0, null)));
        cases.add(new Case("framing rows past the array", argument, geometry,
                           () -> g.nativeSearchFraming(new Image(small, W + 1, H, W * 4 + 4, 7), p)));
        for (Case c : cases) {
            Throwable t = assertThrows(c.type, c.call, c.name);
            assertEquals(c.type, t.getClass(), c.name);
            if (c.message != null) {
                assertEquals(c.message, t.getMessage(), c.name);
            }
        }
        // Null results without an exception.
        assertNull(g.nativeAnalyzePhoto(new Image(small, 0, H, W * 4, 7), 0, null));
        assertNull(g.nativeAnalyzePhoto(new Image(small, W, H, 0, 7), 0, null));
        assertNull(g.nativeAnalyzePhoto(new Image(small, W - 1, H, W * 4 - 2, 7), 0, null));
        // A null rectangle array with a positive count detects faces.
        assertNotNull(g.nativeAnalyzePhoto(image, 3, null));
        assertNotNull(g.nativeAnalyzePhoto(image, -7, oneRect));
        assertNotNull(g.nativeAnalyzePhoto(image, 1, oneRect));
        g.nativeRelease();
        g.nativeRelease();
        none.nativeFinalize();
    }

    @Test
    void configurationPathsAndPeers() throws Exception {
        Glimmet g = new Glimmet();
        g.nativeSetup();
        g.nativeSetup();  // replaces (and frees) the first peer
        assertNull(g.nativeAnalyzePhoto(picture(7), 0, null), "an empty path cannot be loaded");
        String good = GlimmetFixtures.writeConfig("paths.conf");
        g.nativeSetYbrConfigFile(good);
        assertNotNull(g.nativeAnalyzePhoto(picture(7), 0, null));
        // 1024 characters or more: ignored, the previous path stays.
        g.nativeSetYbrConfigFile("/" + "a".repeat(1023));
        assertNotNull(g.nativeAnalyzePhoto(picture(7), 0, null));
        // 1023 characters: stored (and missing, so the analysis fails).
        g.nativeSetYbrConfigFile("/" + "a".repeat(1022));
        assertNull(g.nativeAnalyzePhoto(picture(7), 0, null));
        g.nativeSetYbrConfigFile(good);
        assertNotNull(g.nativeAnalyzePhoto(picture(7), 0, null));
        g.nativeFinalize();
        assertEquals("No GlimmetWrapper available",
                     assertThrows(IllegalStateException.class, () -> g.nativeAnalyzePhoto(picture(7), 0, null)).getMessage());
        g.nativeRelease();
        g.nativeSetup();
        g.nativeSetYbrConfigFile(good);
        assertNotNull(g.nativeAnalyzePhoto(picture(7), 0, null));
        g.nativeRelease();
    }

    @Test
    void twoThreadsAnalysingAtOnceBothSucceed() throws Exception {
        byte[] reference;
        Glimmet solo = GlimmetFixtures.newGlimmet();
        reference = solo.nativeAnalyzePhoto(picture(7), 0, null);
        solo.nativeRelease();
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try {
            List<Future<Integer>> results = new ArrayList<>();
            for (int t = 0; t < 2; ++t) {
                results.add(pool.submit(() -> {
                    Glimmet g = GlimmetFixtures.newGlimmet();
                    int ok = 0;
                    for (int i = 0; i < 6; ++i) {
                        byte[] record = g.nativeAnalyzePhoto(picture(7), 0, null);
                        if (record != null && java.util.Arrays.equals(record, reference)) {
                            ++ok;
                        }
                        FrameRect r = g.nativeSearchFraming(new ImageMeta(reference, reference.length),
                                                            new CalibParam(4, 1f, 10f));
                        if (r.width > 0) {
                            ++ok;
                        }
                    }
                    g.nativeRelease();
                    return ok;
                }));
            }
            for (Future<Integer> f : results) {
                assertEquals(12, f.get().intValue());
            }
        } finally {
            pool.shutdown();
        }
    }
}
