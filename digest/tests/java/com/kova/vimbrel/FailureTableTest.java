package com.kova.vimbrel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.util.function.IntSupplier;
import org.junit.jupiter.api.Test;

/** The codes the natives give for bad calls, as a table. */
class FailureTableTest {
    private static void check(Object[][] table) {
        for (Object[] row : table) {
            assertEquals((int) (Integer) row[1], ((IntSupplier) row[2]).getAsInt(), (String) row[0]);
        }
    }

    @Test
    void photoPickerFailures() {
        DigestPhotoPicker p = new DigestPhotoPicker();
        long h = p.createHandleKdp();
        byte[] bytes = new byte[16];
        TestLog log = new TestLog();
        KdpPickupInfo info = new KdpPickupInfo();
        check(new Object[][] {
            {"initialize 0", 2, (IntSupplier) () -> p.initializeKdp(0)},
            {"uninitialize 0", 2, (IntSupplier) () -> p.uninitializeKdp(0)},
            {"setConfig 0", 2, (IntSupplier) () -> p.setConfigKdp(0, 0x10000600, 1)},
            {"getConfig 0", -1, (IntSupplier) () -> p.getConfigKdp(0, 0x10000600)},
            {"setLogInfo 0", 9, (IntSupplier) () -> p.setLogInfoKdp(0, log)},
            {"resetLogInfo 0", 9, (IntSupplier) () -> p.resetLogInfoKdp(0)},
            {"setLogID 0", 2, (IntSupplier) () -> p.setLogID(0, 5)},
            {"addPhotoMeta 0", 2, (IntSupplier) () -> p.addPhotoMeta(0, bytes, 16, "a", 0, 1, 1, (short) 0)},
            {"pickupPhoto 0", 2, (IntSupplier) () -> p.pickupPhoto(0, 1, info)},
            {"setLogInfo null", 3, (IntSupplier) () -> p.setLogInfoKdp(h, null)},
            {"pickupPhoto null", 3, (IntSupplier) () -> p.pickupPhoto(h, 1, null)},
            {"addPhotoMeta null array", 2, (IntSupplier) () -> p.addPhotoMeta(h, null, 16, "a", 0, 1, 1, (short) 0)},
            {"addPhotoMeta size -1", 3, (IntSupplier) () -> p.addPhotoMeta(h, bytes, -1, "a", 0, 1, 1, (short) 0)},
            {"addPhotoMeta size 17", 3, (IntSupplier) () -> p.addPhotoMeta(h, bytes, 17, "a", 0, 1, 1, (short) 0)},
            {"addPhotoMeta before initialize", 9, (IntSupplier) () -> p.addPhotoMeta(h, bytes, 16, "a", 0, 1, 1, (short) 0)},
            {"getConfig before initialize", -1, (IntSupplier) () -> p.getConfigKdp(h, 0x10000600)},
            {"setConfig before initialize", 9, (IntSupplier) () -> p.setConfigKdp(h, 0x10000600, 1)},
            {"pickupPhoto before initialize", 9, (IntSupplier) () -> p.pickupPhoto(h, 1, info)},
            {"initialize", 0, (IntSupplier) () -> p.initializeKdp(h)},
            {"getConfig of a creator key", -1, (IntSupplier) () -> p.getConfigKdp(h, 0)},
            {"setConfig out of range", 3, (IntSupplier) () -> p.setConfigKdp(h, 0x10000114, 6)},
            {"addPhotoMeta not a record", 12, (IntSupplier) () -> p.addPhotoMeta(h, bytes, 16, "a", -1500, 1, 1, (short) 0)},
            {"addPhotoMeta empty", 3, (IntSupplier) () -> p.addPhotoMeta(h, bytes, 0, "a", 1999, 1, 1, (short) 0)},
            {"pickupPhoto of nothing", 16, (IntSupplier) () -> p.pickupPhoto(h, 1, info)},
            {"resetLogInfo without one", 0, (IntSupplier) () -> p.resetLogInfoKdp(h)},
            {"setLogID", 0, (IntSupplier) () -> p.setLogID(h, 5)},
        });
        // A failed pickup still leaves the object describing this call: empty lists.
        assertEquals(0, info.outputPhotoIDListLength);
        assertEquals(0, info.outputDigestScoreListLength);
        assertEquals(null, info.outputPhotoIDList);
        p.disposeHandleKdp(h);
        p.disposeHandleKdp(0); // ignored
    }

    @Test
    void digestCreatorFailures() {
        DigestCreator c = new DigestCreator();
        long h = c.createHandleKdc();
        byte[] bytes = new byte[16];
        TestLog log = new TestLog();
        kdcOutputXML out = new kdcOutputXML();
        out.storyboardBytes = 5;
        out.pStoryboardXML = "stale";
        check(new Object[][] {
            {"initialize 0", 2, (IntSupplier) () -> c.initializeKdc(0)},
            {"uninitialize 0", 2, (IntSupplier) () -> c.uninitializeKdc(0)},
            {"setConfig 0", 2, (IntSupplier) () -> c.setConfigKdc(0, 0, 1000)},
            {"getConfig 0", -1, (IntSupplier) () -> c.getConfigKdc(0, 0)},
            {"setLogInfo 0", 9, (IntSupplier) () -> c.setLogInfoKdc(0, log)},
            {"resetLogInfo 0", 9, (IntSupplier) () -> c.resetLogInfoKdc(0)},
            {"setLogID 0", 2, (IntSupplier) () -> c.setLogID(0, 5)},
            {"addVideoMeta 0", 2, (IntSupplier) () -> c.addVideoMeta(0, "/nonexistent", "v", 0)},
            {"addVideoMetaFromMemory 0", 2, (IntSupplier) () -> c.addVideoMetaFromMemory(0, bytes, 16, "v", 0)},
            {"createDigest 0", 2, (IntSupplier) () -> c.createDigest(0, out)},
            {"setLogInfo null", 3, (IntSupplier) () -> c.setLogInfoKdc(h, null)},
            {"createDigest null", 3, (IntSupplier) () -> c.createDigest(h, null)},
            {"addVideoMetaFromMemory null array", 2, (IntSupplier) () -> c.addVideoMetaFromMemory(h, null, 16, "v", 0)},
            {"addVideoMetaFromMemory size -1", 3, (IntSupplier) () -> c.addVideoMetaFromMemory(h, bytes, -1, "v", 0)},
            {"addVideoMetaFromMemory size 17", 3, (IntSupplier) () -> c.addVideoMetaFromMemory(h, bytes, 17, "v", 0)},
            {"getConfig before initialize", -1, (IntSupplier) () -> c.getConfigKdc(h, 0)},
            {"setConfig before initialize", 9, (IntSupplier) () -> c.setConfigKdc(h, 0, 1000)},
            {"createDigest before initialize", 9, (IntSupplier) () -> c.createDigest(h, out)},
            {"initialize", 0, (IntSupplier) () -> c.initializeKdc(h)},
            {"getConfig default duration", 120000, (IntSupplier) () -> c.getConfigKdc(h, 0)},
            {"setConfig below range", 3, (IntSupplier) () -> c.setConfigKdc(h, 0, 999)},
            {"setConfig unknown key", 3, (IntSupplier) () -> c.setConfigKdc(h, 2, 0)},
            {"getConfig write-only key", -1, (IntSupplier) () -> c.getConfigKdc(h, 0x10000600)},
            {"getConfig unknown key", -1, (IntSupplier) () -> c.getConfigKdc(h, 2)},
            {"setLogID", 0, (IntSupplier) () -> c.setLogID(h, 5)},
        });
        // A file that cannot be opened or read is refused.
        assertNotEquals(0, c.addVideoMeta(h, "/nonexistent/x.kvmf", "v", -1500));
        // The failed digest before initialise left this call's empty texts.
        assertEquals(0, out.storyboardBytes);
        assertEquals(null, out.pStoryboardXML);
        assertEquals(0, out.digestScoreBytes);
        assertEquals(null, out.pDigestScoreXML);
        assertEquals(0, c.uninitializeKdc(h));
        c.disposeHandleKdc(h);
        c.disposeHandleKdc(0); // ignored
    }
}
