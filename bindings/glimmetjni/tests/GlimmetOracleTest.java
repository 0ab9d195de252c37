package com.kovamobile.glimmet.lib;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/**
 * The gallery app's road on real photos: scikit-image's astronaut and coffee and
 * matplotlib's Grace Hopper, with face detection, without faces and with OpenCV's
 * face boxes; every record is decoded by the independent Python GLMT reader.
 */
class GlimmetOracleTest {
    private static final String[] PHOTOS = {"astronaut", "coffee", "grace_hopper"};
    private static final Pattern BOX = Pattern.compile("^kfm face(\\d+) .*box=(\\d+),(\\d+),(\\d+),(\\d+)");
    private static final Pattern PAIR = Pattern.compile("^pair (\\d+) (\\d+) (\\d+)$");
    private static final Pattern KFM_SIZE = Pattern.compile("^kfm version=\\d+ headerSize=\\d+ width=(\\d+) height=(\\d+) ");
    private static final Pattern CA = Pattern.compile("^ca \\p{XDigit}+ \\d+ \\d+ (\\d+) (\\d+)$");

    /** Face boxes in pixels and their detection-score bits, from the Python reader. */
    static final class Decoded {
        final List<int[]> boxes = new ArrayList<>();
        final List<Long> scoreBits = new ArrayList<>();
        int photoWidth = -1;
        int photoHeight = -1;
        int analysedWidth = -1;
        int analysedHeight = -1;
    }

    private static Decoded decode(byte[] record, String name) throws IOException, InterruptedException {
        Path file = GlimmetFixtures.work().resolve(name + ".glmt");
        Files.write(file, record);
        Process p = new ProcessBuilder("/usr/bin/python3", System.getenv("GLIMMET_GLMT_READER"), "describe",
                                       file.toString()).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), "the reader refused " + name + ":\n" + out);
        Decoded d = new Decoded();
        for (String line : out.split("\n")) {
            Matcher m = BOX.matcher(line);
            if (m.find()) {
                d.boxes.add(new int[] {Integer.parseInt(m.group(2)), Integer.parseInt(m.group(3)),
                                       Integer.parseInt(m.group(4)), Integer.parseInt(m.group(5))});
            }
            Matcher size = KFM_SIZE.matcher(line);
            if (size.find()) {
                d.photoWidth = Integer.parseInt(size.group(1));
                d.photoHeight = Integer.parseInt(size.group(2));
            }
            Matcher ca = CA.matcher(line);
            if (ca.find()) {
                d.analysedWidth = Integer.parseInt(ca.group(1));
                d.analysedHeight = Integer.parseInt(ca.group(2));
            }
            Matcher q = PAIR.matcher(line);
            if (q.find()) {
                d.scoreBits.add(Long.parseLong(q.group(2)));
            }
        }
        assertEquals(d.boxes.size(), d.scoreBits.size(), name);
        return d;
    }

    private static double iou(int[] a, float[] b) {
        double x0 = Math.max(a[0], b[0]), y0 = Math.max(a[1], b[1]);
        double x1 = Math.min(a[0] + a[2], b[0] + b[2]), y1 = Math.min(a[1] + a[3], b[1] + b[3]);
        double inter = Math.max(0, x1 - x0) * Math.max(0, y1 - y0);
        return inter / ((double) a[2] * a[3] + (double) b[2] * b[3] - inter);
    }

    @Test
    void galleryRoadOnRealPhotos() throws Exception {
        Glimmet g = GlimmetFixtures.newGlimmet();
        boolean trained = "1".equals(System.getenv("GLIMMET_FACE_TABLES_TRAINED"));
        for (String name : PHOTOS) {
            Image image = GlimmetFixtures.photo(name);
            float w = image.getWidth(), h = image.getHeight();
            List<float[]> cv = GlimmetFixtures.faces(name);

            byte[] none = g.nativeAnalyzePhoto(image, 0, null);
            assertNotNull(none, name);
            assertEquals(0, decode(none, name + "_none").boxes.size(), name);

            byte[] detected = g.nativeAnalyzePhoto(image, -1, null);
            assertNotNull(detected, name);
            Decoded found = decode(detected, name + "_detected");
            if (trained && name.equals("astronaut")) {
                // The compiled-in dictionaries find the astronaut's face where OpenCV does.
                float[] box = cv.get(0);
                float[] pixels = {box[0] * w, box[1] * h, box[2] * w, box[3] * h};
                double best = 0;
                for (int[] b : found.boxes) {
                    best = Math.max(best, iou(b, pixels));
                }
                assertTrue(best >= 0.5, "astronaut face IoU " + best);
            }

            // Caller rectangles: each record is an engine face within a quarter of a
            // caller's box, or the caller's box itself.
            Object[] rects = new Object[cv.size()];
            for (int i = 0; i < rects.length; ++i) {
                float[] b = cv.get(i);
                rects[i] = new FaceRectForTest(b[0], b[1], b[2], b[3]);
            }
            byte[] given = g.nativeAnalyzePhoto(image, rects.length, rects);
            assertNotNull(given, name);
            Decoded d = decode(given, name + "_given");
            assertEquals(cv.size(), d.boxes.size(), name);
            for (int i = 0; i < d.boxes.size(); ++i) {
                int[] b = d.boxes.get(i);
                boolean ok = false;
                for (float[] c : cv) {
                    float cx = c[0] * w, cy = c[1] * h, cw = c[2] * w, ch = c[3] * h;
                    if (d.scoreBits.get(i) == 0) {
                        ok |= b[0] == (int) cx && b[1] == (int) cy && b[2] == (int) cw && b[3] == (int) ch;
                    } else {
                        ok |= Math.abs(b[0] - cx) <= cw / 4 + 1 && Math.abs(b[1] - cy) <= ch / 4 + 1
                              && Math.abs(b[2] - cw) <= cw / 4 + 1 && Math.abs(b[3] - ch) <= ch / 4 + 1;
                    }
                }
                assertTrue(ok, name + " record " + i);
            }

            // Both framing forms give the same rectangle, inside the photo.
            CalibParam p = new CalibParam(4, 1.0f, 10.0f);
            FrameRect fromMeta = g.nativeSearchFraming(new ImageMeta(detected, detected.length), p);
            FrameRect fromImage = g.nativeSearchFraming(image, p);
            assertTrue(fromMeta.width > 0 && fromMeta.height > 0, name);
            assertTrue(fromMeta.x >= 0 && fromMeta.y >= 0 && fromMeta.x + fromMeta.width <= 1.0001f
                       && fromMeta.y + fromMeta.height <= 1.0001f, name);
            assertEquals(fromMeta.x, fromImage.x, name);
            assertEquals(fromMeta.y, fromImage.y, name);
            assertEquals(fromMeta.width, fromImage.width, name);
            assertEquals(fromMeta.height, fromImage.height, name);
        }
        g.nativeRelease();
    }

    /**
     * A 48-megapixel photo (the astronaut enlarged to 6928 x 6928 words) is analysed:
     * the record decodes, holds the photo's size and an analysed image of about
     * 307,200 pixels, and its framing lies inside the photo.
     */
    @Test
    void fortyEightMegapixelPhoto() throws Exception {
        Glimmet g = GlimmetFixtures.newGlimmet();
        Image small = GlimmetFixtures.photo("astronaut");
        int sw = small.getWidth(), sh = small.getHeight();
        int[] from = small.getBufInt32();
        int side = 6928;
        int[] pixels = new int[side * side];
        for (int y = 0; y < side; ++y) {
            int row = (int) ((long) y * sh / side) * sw;
            for (int x = 0; x < side; ++x) {
                pixels[y * side + x] = from[row + (int) ((long) x * sw / side)];
            }
        }
        Image image = new Image(pixels, side, side, side * 4, 7);
        byte[] record = g.nativeAnalyzePhoto(image, -1, null);
        assertNotNull(record);
        Decoded d = decode(record, "astronaut_48mp");
        assertEquals(side, d.photoWidth);
        assertEquals(side, d.photoHeight);
        assertEquals(554, d.analysedWidth);
        assertEquals(554, d.analysedHeight);
        if ("1".equals(System.getenv("GLIMMET_FACE_TABLES_TRAINED"))) {
            float[] box = GlimmetFixtures.faces("astronaut").get(0);
            float[] expected = {box[0] * side, box[1] * side, box[2] * side, box[3] * side};
            double best = 0;
            for (int[] b : d.boxes) {
                best = Math.max(best, iou(b, expected));
            }
            assertTrue(best >= 0.5, "astronaut face IoU " + best);
        }
        FrameRect r = g.nativeSearchFraming(new ImageMeta(record, record.length), new CalibParam(4, 1.0f, 10.0f));
        assertTrue(r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 && r.x + r.width <= 1.0001f
                   && r.y + r.height <= 1.0001f);
        g.nativeRelease();
    }
}
