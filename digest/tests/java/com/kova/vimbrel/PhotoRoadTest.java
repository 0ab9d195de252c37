package com.kova.vimbrel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The photo road driven as the digest app drives it, against the C API's answers. */
class PhotoRoadTest {
    @TempDir
    Path dir;

    @Test
    void fiveThousandPhotosEqualTheCApiEntryForEntry() throws Exception {
        PhotoFixture f = PhotoFixture.make(dir, "synthetic", "5000", "10,500,5000");
        assertEquals(5000, f.photos.size());
        assertEquals(5000, f.answers.get(2).scoreIds.size());
        // The ids use ASCII, CJK and a character outside the BMP: they must come back whole.
        assertTrue(f.photos.get(2).id.codePointAt(0) > 0xFFFF);
        TestLog log = new TestLog();
        f.driveAndCompare(log);
        List<String> messages = log.messages();
        assertTrue(messages.contains("Java_com_kova_vimbrel_DigestPhotoPicker_pickupPhoto() ends."));
        assertTrue(messages.contains("CreateKdpDigestScoreArray(): bSuccess = ture."));
    }

    @Test
    void keysGoThroughAndAreReadBack() {
        DigestPhotoPicker picker = new DigestPhotoPicker();
        long h = picker.createHandleKdp();
        assertEquals(0, picker.initializeKdp(h));
        int[][] table = {
            // key, value to set, result, value read back
            {0x10000113, 5, 0, 5},
            {0x10000113, 6, 3, 5},
            {0x10000114, 0, 3, 3},
            {0x10000114, 5, 0, 5},
            {0x10000400, 0, 0, 0},
            {0x10000400, 1001, 3, 0},
            {0x10000600, 255, 0, 255},
            {0x10000600, 256, 3, 255},
        };
        for (int[] row : table) {
            assertEquals(row[2], picker.setConfigKdp(h, row[0], row[1]), "key " + Integer.toHexString(row[0]));
            assertEquals(row[3], picker.getConfigKdp(h, row[0]), "key " + Integer.toHexString(row[0]));
        }
        // Initialising again starts from the defaults.
        assertEquals(0, picker.initializeKdp(h));
        assertEquals(1, picker.getConfigKdp(h, 0x10000400));
        assertEquals(0, picker.uninitializeKdp(h));
        assertEquals(0, picker.uninitializeKdp(h)); // nothing left to finalise
        picker.disposeHandleKdp(h);
    }

    @Test
    void datesAreTruncatedTowardsZero() throws Exception {
        // Two photos of different bursts; the picked list is sorted by date.
        PhotoFixture f = PhotoFixture.make(dir, "synthetic", "8", "2");
        DigestPhotoPicker picker = new DigestPhotoPicker();
        long h = picker.createHandleKdp();
        assertEquals(0, picker.initializeKdp(h));
        byte[] one = f.photos.get(0).record;
        byte[] other = f.photos.get(4).record;
        // -1500 ms is -1 s, which as a 32-bit count is the latest date; 1999 ms is 1 s.
        assertEquals(0, picker.addPhotoMeta(h, one, one.length, "second", -1500, 640, 480, (short) 0));
        assertEquals(0, picker.addPhotoMeta(h, other, other.length, "first", 1999, 640, 480, (short) 0));
        KdpPickupInfo info = new KdpPickupInfo();
        assertEquals(0, picker.pickupPhoto(h, 2, info));
        assertEquals(2, info.outputPhotoIDListLength);
        assertEquals("first", info.outputPhotoIDList[0].getContentID());
        assertEquals("second", info.outputPhotoIDList[1].getContentID());
        picker.disposeHandleKdp(h); // still initialised: dispose finalises it
    }
}
