package com.kova.wqj.app.tamsin;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.DataInputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class ImageDetectFacesTest {
    private static final String DATA = System.getProperty("project.testdata") + "/compactface/";

    @BeforeAll
    static void load() {
        System.loadLibrary("visagen_jni");
    }

    private static final class Grey {
        int width;
        int height;
        byte[] pixels;
    }

    private static Grey readPgm(String name) throws IOException {
        try (DataInputStream in = new DataInputStream(new FileInputStream(DATA + name))) {
            String[] header = new String[4];
            for (int i = 0; i < 4; ++i) {
                StringBuilder token = new StringBuilder();
                int c;
                while ((c = in.read()) != -1 && !Character.isWhitespace(c)) {
                    token.append((char) c);
                }
                header[i] = token.toString();
            }
            Grey g = new Grey();
            g.width = Integer.parseInt(header[1]);
            g.height = Integer.parseInt(header[2]);
            g.pixels = new byte[g.width * g.height];
            in.readFully(g.pixels);
            return g;
        }
    }

    private static float[] detect(Grey g, float threshold, int mode) {
        long record = ImageRecordForTest.create(g.pixels, g.width, g.height);
        try {
            return new Image().detectFaces(record, threshold, mode);
        } finally {
            ImageRecordForTest.free(record);
        }
    }

    private static double iou(float[] a, int ai, double[] b) {
        double x0 = Math.max(a[ai], b[0]);
        double y0 = Math.max(a[ai + 1], b[1]);
        double x1 = Math.min(a[ai] + a[ai + 2], b[0] + b[2]);
        double y1 = Math.min(a[ai + 1] + a[ai + 3], b[1] + b[3]);
        double inter = Math.max(0, x1 - x0) * Math.max(0, y1 - y0);
        return inter / (a[ai + 2] * a[ai + 3] + b[2] * b[3] - inter);
    }

    @Test
    void findsTheFaceOfAPortraitWhereTheReferenceDetectorsDo() throws IOException {
        Grey portrait = readPgm("grace_hopper_256x300.pgm");
        List<double[]> references = new ArrayList<>();
        for (String line : Files.readAllLines(Paths.get(DATA + "grace_hopper_256x300.faces"))) {
            if (line.startsWith("#") || line.isBlank()) {
                continue;
            }
            String[] f = line.trim().split("\\s+");
            references.add(new double[] {
                Double.parseDouble(f[1]), Double.parseDouble(f[2]),
                Double.parseDouble(f[3]), Double.parseDouble(f[4])});
        }
        // Threshold 0.5: faces scoring above the median of the held-out faces.
        float[] faces = detect(portrait, 0.5f, 0);
        assertNotNull(faces);
        assertTrue(faces.length >= 4 && faces.length % 4 == 0, "a face expected");
        // The first rectangle (the highest score) is the face the reference detectors find.
        double best = 0;
        for (double[] r : references) {
            best = Math.max(best, iou(faces, 0, r));
        }
        assertTrue(best >= 0.5, "overlap with the reference boxes: " + best);
        // The second call finds the dictionary relocated and behaves as the first.
        assertArrayEquals(faces, detect(portrait, 0.5f, 0));
    }

    /**
     * Every result record of the library becomes x and width times the image's width, y
     * and height times its height, in single precision and in the library's order; the
     * portrait is taller than wide and the landscapes wider than tall, so a side taken
     * for the other shows. Two astronauts side by side hold more than 16 faces at
     * threshold 0: the first 16 records come back.
     */
    @Test
    void boxesAreTheLibraryFractionsTimesTheirOwnSide() throws IOException {
        Grey portrait = readPgm("grace_hopper_256x300.pgm");
        Grey landscape = readPgm("astronaut_640x480.pgm");
        Grey pair = new Grey();
        pair.width = 2 * landscape.width;
        pair.height = landscape.height;
        pair.pixels = new byte[pair.width * pair.height];
        for (int y = 0; y < pair.height; ++y) {
            for (int copy = 0; copy < 2; ++copy) {
                System.arraycopy(landscape.pixels, y * landscape.width, pair.pixels,
                                 y * pair.width + copy * landscape.width, landscape.width);
            }
        }
        assertEquals(4 * 16, detect(pair, 0.0f, 0).length);
        assertTrue(detect(portrait, 0.5f, 0).length > 0, "a face in the portrait");
        for (Grey g : new Grey[] {portrait, landscape, pair}) {
            for (float threshold : new float[] {0.0f, 0.5f, 1.0f}) {
                for (int mode = 0; mode <= 2; ++mode) {
                    assertBoxesOfTheLibrary(g, threshold, mode);
                }
            }
        }
        // The threshold reaches the library unchanged: at each face's own score (in
        // percent) and just above it, faces come and go alike.
        for (Grey g : new Grey[] {portrait, landscape}) {
            long record = ImageRecordForTest.create(g.pixels, g.width, g.height);
            float[] raw = ImageRecordForTest.detectRaw(record, 0.0f, 0);
            ImageRecordForTest.free(record);
            for (int i = 0; i < raw.length / 8; ++i) {
                float score = raw[8 * i + 7] / 100.0f;
                assertBoxesOfTheLibrary(g, score, 0);
                assertBoxesOfTheLibrary(g, Math.min(1.0f, score + 0.005f), 0);
            }
        }
    }

    private static void assertBoxesOfTheLibrary(Grey g, float threshold, int mode) {
        String name = g.width + "x" + g.height + " threshold " + threshold + " mode " + mode;
        long record = ImageRecordForTest.create(g.pixels, g.width, g.height);
        try {
            float[] raw = ImageRecordForTest.detectRaw(record, threshold, mode);
            float[] boxes = new Image().detectFaces(record, threshold, mode);
            assertNotNull(raw, name);
            assertEquals(raw.length / 2, boxes.length, name);
            for (int i = 0; i < boxes.length / 4; ++i) {
                assertEquals((float) g.width * raw[8 * i], boxes[4 * i], name + " x " + i);
                assertEquals((float) g.height * raw[8 * i + 1], boxes[4 * i + 1], name + " y " + i);
                assertEquals((float) g.width * raw[8 * i + 2], boxes[4 * i + 2], name + " width " + i);
                assertEquals((float) g.height * raw[8 * i + 3], boxes[4 * i + 3], name + " height " + i);
            }
        } finally {
            ImageRecordForTest.free(record);
        }
    }

    @Test
    void noFaceGivesAnEmptyArray() throws IOException {
        float[] faces = detect(readPgm("coins_192x152.pgm"), 0.5f, 0);
        assertNotNull(faces);
        assertEquals(0, faces.length);
        Grey flat = new Grey();
        flat.width = 64;
        flat.height = 48;
        flat.pixels = new byte[64 * 48];
        assertEquals(0, detect(flat, 0.0f, 2).length);
    }

    @Test
    void badThresholdOrModeGivesAnEmptyArray() throws IOException {
        Grey portrait = readPgm("grace_hopper_256x300.pgm");
        assertEquals(0, detect(portrait, 1.5f, 0).length);
        assertEquals(0, detect(portrait, Math.nextUp(1.0f), 1).length);
        assertEquals(0, detect(portrait, Math.nextDown(0.0f), 1).length);
        assertEquals(0, detect(portrait, Float.NaN, 0).length);
        assertEquals(0, detect(portrait, 0.0f, 3).length);
        assertEquals(0, detect(portrait, 0.0f, -1).length);
    }

    @Test
    void badRecordsAreRefusedWithoutTouchingMemory() {
        Image image = new Image();
        assertEquals(0, image.detectFaces(0L, 0.0f, 0).length);
        long noPixels = ImageRecordForTest.create(null, 64, 48);
        long zeroWidth = ImageRecordForTest.create(new byte[16], 0, 48);
        long overflow = ImageRecordForTest.create(new byte[16], 65536, 65536);
        try {
            assertEquals(0, image.detectFaces(noPixels, 0.0f, 0).length);
            assertEquals(0, image.detectFaces(zeroWidth, 0.0f, 0).length);
            assertEquals(0, image.detectFaces(overflow, 0.0f, 0).length);
        } finally {
            ImageRecordForTest.free(noPixels);
            ImageRecordForTest.free(zeroWidth);
            ImageRecordForTest.free(overflow);
        }
    }
}
