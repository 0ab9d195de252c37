package com.kovamobile.glimmet.lib;

import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/** Photos, configuration files and synthetic pictures for the Glimmet tests. */
final class GlimmetFixtures {
    private GlimmetFixtures() {
    }

    static Path work() throws IOException {
        Path dir = Paths.get(System.getenv("GLIMMET_TEST_WORK"));
        Files.createDirectories(dir);
        return dir;
    }

    /** A ybr.conf that keeps the analyser quiet; returns its path. */
    static String writeConfig(String name) throws IOException {
        Path path = work().resolve(name);
        Files.writeString(path, "{Glimmet}\n[Log]\nUsePrintf=\"false\"\n");
        return path.toString();
    }

    /** A started analyser object with its configuration. */
    static Glimmet newGlimmet() throws IOException {
        Glimmet g = new Glimmet();
        g.nativeSetup();
        g.nativeSetYbrConfigFile(writeConfig("ybr.conf"));
        return g;
    }

    /** A photo written by tools/glimmet/make_test_photos.py, as order-7 words. */
    static Image photo(String name) throws IOException {
        Path path = Paths.get(System.getenv("GLIMMET_TEST_PHOTOS"), name + ".argb");
        try (InputStream in = Files.newInputStream(path);
             DataInputStream data = new DataInputStream(new java.io.BufferedInputStream(in))) {
            int w = data.readInt();
            int h = data.readInt();
            int[] pixels = new int[w * h];
            for (int i = 0; i < pixels.length; ++i) {
                pixels[i] = data.readInt();
            }
            return new Image(pixels, w, h, w * 4, 7);
        }
    }

    /** OpenCV's faces of a photo, fractions x, y, width, height, largest first. */
    static List<float[]> faces(String name) throws IOException {
        List<float[]> boxes = new ArrayList<>();
        for (String line : Files.readAllLines(Paths.get(System.getenv("GLIMMET_TEST_PHOTOS"), name + ".faces"))) {
            String[] f = line.trim().split(" ");
            boxes.add(new float[] {Float.parseFloat(f[0]), Float.parseFloat(f[1]), Float.parseFloat(f[2]),
                                   Float.parseFloat(f[3])});
        }
        return boxes;
    }

    /** A smooth colourful picture of w x h ARGB words, rows pitchWords apart. */
    static int[] scene(int w, int h, int pitchWords) {
        int[] pixels = new int[pitchWords * h];
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int r = 60 + x * 150 / w + (x * 7 + y * 13) % 11;
                int g = 40 + y * 170 / h;
                int b = 200 - x * 90 / w - y * 60 / h;
                pixels[y * pitchWords + x] = 0xFF000000 | (r << 16) | (g << 8) | b;
            }
        }
        return pixels;
    }

    /** The same picture stored bottom-up (the last row of the array is the top row). */
    static int[] bottomUp(int[] pixels, int h, int pitchWords) {
        int[] out = new int[pixels.length];
        for (int y = 0; y < h; ++y) {
            System.arraycopy(pixels, y * pitchWords, out, (h - 1 - y) * pitchWords, pitchWords);
        }
        return out;
    }
}
