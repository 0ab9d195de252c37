package com.kova.vimbrel;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;
import java.util.Set;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Thousands of mutated analysis records through the natives: every call answers with
 * a documented code and the process lives on (the record parser itself is fuzzed
 * under the sanitizers).
 */
class StressTest {
    @TempDir
    Path dir;

    /** One mutation of a record: flipped bytes, a cut, a grown copy or a stomped length field. */
    static byte[] mutate(byte[] record, Random rnd) {
        byte[] b;
        switch (rnd.nextInt(4)) {
            case 0:
                b = record.clone();
                for (int k = 1 + rnd.nextInt(8); k > 0; k--) {
                    b[rnd.nextInt(b.length)] ^= (byte) (1 + rnd.nextInt(255));
                }
                return b;
            case 1:
                return Arrays.copyOf(record, rnd.nextInt(record.length));
            case 2:
                b = Arrays.copyOf(record, record.length + 1 + rnd.nextInt(64));
                for (int i = record.length; i < b.length; i++) {
                    b[i] = (byte) rnd.nextInt(256);
                }
                return b;
            default:
                b = record.clone();
                int at = rnd.nextInt(Math.max(1, b.length - 4)) & ~3;
                int v = rnd.nextBoolean() ? 0xFFFFFFFF : rnd.nextInt();
                for (int i = 0; i < 4 && at + i < b.length; i++) {
                    b[at + i] = (byte) (v >>> (24 - 8 * i));
                }
                return b;
        }
    }

    @Test
    void mutatedRecordsGiveDocumentedCodes() throws Exception {
        PhotoFixture f = PhotoFixture.make(dir, "synthetic", "40", "5");
        Random rnd = new Random(20261215L);
        DigestPhotoPicker p = new DigestPhotoPicker();
        long h = p.createHandleKdp();
        assertTrue(p.initializeKdp(h) == 0);
        Set<Integer> intake = Set.of(0, 3, 12);
        Set<Integer> pickup = Set.of(0, 1, 12, 16);
        int accepted = 0;
        for (int i = 0; i < 4000; i++) {
            PhotoFixture.Photo ph = f.photos.get(rnd.nextInt(f.photos.size()));
            byte[] m = mutate(ph.record, rnd);
            // The size may also claim less than the array holds.
            int size = rnd.nextInt(8) == 0 ? rnd.nextInt(m.length + 1) : m.length;
            int r = p.addPhotoMeta(h, m, size, ph.id + "_" + i, ph.dateMs + i * 1000L, ph.width, ph.height, ph.rating);
            assertTrue(intake.contains(r), "intake code " + r);
            accepted += r == 0 ? 1 : 0;
            if (i % 200 == 199) {
                KdpPickupInfo info = new KdpPickupInfo();
                int q = p.pickupPhoto(h, 1 + rnd.nextInt(30), info);
                assertTrue(pickup.contains(q), "pickup code " + q);
            }
        }
        assertTrue(accepted > 0);
        assertTrue(p.uninitializeKdp(h) == 0);
        p.disposeHandleKdp(h);
    }
}
