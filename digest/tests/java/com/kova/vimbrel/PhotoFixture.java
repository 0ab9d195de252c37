package com.kova.vimbrel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * A photo collection with the C API's answers on it, written by java_photo_fixture, and
 * the app's way of driving DigestPhotoPicker over it.
 */
final class PhotoFixture {
    static final class Photo {
        String id;
        long dateMs;
        int width;
        int height;
        short rating;
        byte[] record;
    }

    static final class Answer {
        int count;
        int result;
        List<String> ids = new ArrayList<>();
        List<Integer> idLengths = new ArrayList<>();
        List<String> scoreIds = new ArrayList<>();
        List<Integer> scoreBits = new ArrayList<>();
    }

    final List<Photo> photos = new ArrayList<>();
    final List<Answer> answers = new ArrayList<>();

    /** Runs the fixture tool with these arguments (after the output directory's place). */
    static PhotoFixture make(Path dir, String mode, String... rest) throws IOException, InterruptedException {
        String tool = System.getenv("DIGEST_JAVA_PHOTO_FIXTURE");
        assertNotNull(tool, "DIGEST_JAVA_PHOTO_FIXTURE names the fixture tool");
        List<String> command = new ArrayList<>(List.of(tool, mode, dir.toString()));
        command.addAll(List.of(rest));
        Process p = new ProcessBuilder(command).inheritIO().start();
        assertEquals(0, p.waitFor(), "fixture tool");
        PhotoFixture f = new PhotoFixture();
        for (String line : Files.readAllLines(dir.resolve("photos.tsv"), StandardCharsets.UTF_8)) {
            String[] c = line.split("\t");
            Photo ph = new Photo();
            ph.id = c[0];
            ph.dateMs = Long.parseLong(c[1]);
            ph.width = Integer.parseInt(c[2]);
            ph.height = Integer.parseInt(c[3]);
            ph.rating = (short) Integer.parseInt(c[4]);
            ph.record = Files.readAllBytes(dir.resolve(c[5]));
            f.photos.add(ph);
        }
        Answer current = null;
        for (String line : Files.readAllLines(dir.resolve("expected.tsv"), StandardCharsets.UTF_8)) {
            String[] c = line.split(" ");
            if (c[0].equals("pick")) {
                current = new Answer();
                current.count = Integer.parseInt(c[1]);
                current.result = Integer.parseInt(c[2]);
                int k = Integer.parseInt(c[3]);
                for (int i = 0; i < k; i++) {
                    current.ids.add(c[4 + 2 * i]);
                    current.idLengths.add(Integer.parseInt(c[5 + 2 * i]));
                }
                f.answers.add(current);
            } else {
                int m = Integer.parseInt(c[2]);
                for (int i = 0; i < m; i++) {
                    current.scoreIds.add(c[3 + 2 * i]);
                    current.scoreBits.add(Integer.parseUnsignedInt(c[4 + 2 * i], 16));
                }
            }
        }
        return f;
    }

    /** Adds every photo, as the app does before each pickup; returns the first failure code or 0. */
    int addAll(DigestPhotoPicker picker, long handle) {
        for (Photo p : photos) {
            int r = picker.addPhotoMeta(handle, p.record, p.record.length, p.id, p.dateMs, p.width, p.height, p.rating);
            if (r != 0) {
                return r;
            }
        }
        return 0;
    }

    /** Asserts that a result object holds exactly the C API's answer. */
    static void assertSame(Answer a, int result, KdpPickupInfo info) {
        String where = "pickup of " + a.count;
        assertEquals(a.result, result, where);
        assertEquals(a.ids.size(), info.outputPhotoIDListLength, where);
        assertEquals(a.scoreIds.size(), info.outputDigestScoreListLength, where);
        if (a.ids.isEmpty()) {
            assertEquals(null, info.outputPhotoIDList, where);
        } else {
            assertEquals(a.ids.size(), info.outputPhotoIDList.length, where);
            for (int i = 0; i < a.ids.size(); i++) {
                assertEquals(a.ids.get(i), info.outputPhotoIDList[i].getContentID(), where + " id " + i);
                assertEquals((int) a.idLengths.get(i), info.outputPhotoIDList[i].getContentIDLength(), where);
            }
        }
        if (a.scoreIds.isEmpty()) {
            assertEquals(null, info.outputDigestScoreList, where);
        } else {
            assertEquals(a.scoreIds.size(), info.outputDigestScoreList.length, where);
            for (int i = 0; i < a.scoreIds.size(); i++) {
                KdpDigestScore s = info.outputDigestScoreList[i];
                assertEquals(a.scoreIds.get(i), s.getKdpContentID().getContentID(), where + " score " + i);
                assertEquals(a.scoreIds.get(i).getBytes(StandardCharsets.UTF_8).length + 1,
                        s.getKdpContentID().getContentIDLength(), where);
                assertEquals((int) a.scoreBits.get(i), Float.floatToRawIntBits(s.getDigestScore()), where + " score " + i);
            }
        }
    }

    /** The app's whole road: create, log object, initialise, seed, per answer add all and pick up, uninitialise, dispose. */
    void driveAndCompare(TestLog log) {
        DigestPhotoPicker picker = new DigestPhotoPicker();
        long h = picker.createHandleKdp();
        assertEquals(0, picker.setLogInfoKdp(h, log));
        assertEquals(0, picker.initializeKdp(h));
        assertEquals(0, picker.setConfigKdp(h, 0x10000600, 7));
        for (Answer a : answers) {
            assertEquals(0, addAll(picker, h));
            KdpPickupInfo info = new KdpPickupInfo();
            int r = picker.pickupPhoto(h, a.count, info);
            assertSame(a, r, info);
        }
        assertEquals(0, picker.uninitializeKdp(h));
        picker.disposeHandleKdp(h);
    }
}
