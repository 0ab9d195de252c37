package com.kova.vimbrel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import java.util.List;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/** The log bridge: what the log object receives, and the life of the reference to it. */
class LogBridgeTest {
    private static final String TAG = "com.kova.vimbrel.native";
    private static final Pattern LINE =
            Pattern.compile("time:\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{3}, message:.*", Pattern.DOTALL);

    @Test
    void linesCarryTagStampAndTheTraceTexts() {
        DigestPhotoPicker p = new DigestPhotoPicker();
        long h = p.createHandleKdp();
        TestLog log = new TestLog();
        assertEquals(0, p.setLogInfoKdp(h, log));
        assertEquals(0, p.initializeKdp(h));
        assertEquals(3, p.setConfigKdp(h, 0x10000114, 0));
        assertEquals(3, p.getConfigKdp(h, 0x10000114));
        assertEquals(0, p.setLogID(h, 42));
        for (TestLog.Line l : log.lines()) {
            assertEquals(TAG, l.tag);
            assertTrue(LINE.matcher(l.text).matches(), l.text);
        }
        List<String> m = log.messages();
        int low = (int) h;
        assertTrue(m.contains("Java_com_kova_vimbrel_DigestPhotoPicker_initialize() starts."), m.toString());
        assertTrue(m.contains("Java_com_kova_vimbrel_DigestPhotoPicker_initialize(): jhandle = " + low), m.toString());
        assertTrue(m.contains("Java_com_kova_vimbrel_DigestPhotoPicker_setConfig() starts."));
        assertTrue(m.contains("Java_com_kova_vimbrel_DigestPhotoPicker_getConfig(): value = 3."));
        assertTrue(m.contains("Java_com_kova_vimbrel_DigestPhotoPicker_setLogID() starts."));
        // The picker's own refusal comes through e, with its operation name filled in.
        boolean refused = false;
        for (TestLog.Line l : log.lines()) {
            refused |= l.level == 'e' && l.text.contains("Invalid params !( value >= KDC_PARAMS_MIN_PHOTO_NUM_PER_EVENT_CLUSTER )");
        }
        assertTrue(refused);
        // Without a log object nothing is sent.
        assertEquals(0, p.resetLogInfoKdp(h));
        log.clear();
        assertEquals(3, p.setConfigKdp(h, 0x10000114, 0));
        assertTrue(log.lines().isEmpty());
        p.disposeHandleKdp(h);
    }

    @Test
    void aThrowingLogObjectDoesNotBreakTheCall() {
        DigestPhotoPicker p = new DigestPhotoPicker();
        long h = p.createHandleKdp();
        TestLog log = new TestLog();
        log.throwOnDebug = true;
        assertEquals(0, p.setLogInfoKdp(h, log));
        assertEquals(0, p.initializeKdp(h));
        assertEquals(0, p.setConfigKdp(h, 0x10000400, 7));
        assertEquals(7, p.getConfigKdp(h, 0x10000400));
        assertFalse(log.lines().isEmpty());
        assertEquals(0, p.uninitializeKdp(h));
        p.disposeHandleKdp(h);
    }

    @Test
    void anObjectWithoutTheMethodsIsIgnored() {
        DigestPhotoPicker p = new DigestPhotoPicker();
        long h = p.createHandleKdp();
        assertEquals(0, p.setLogInfoKdp(h, "not a log"));
        assertEquals(0, p.initializeKdp(h));
        assertEquals(0, p.setConfigKdp(h, 0x10000400, 7));
        p.disposeHandleKdp(h);
    }

    @Test
    void linesFromAnotherJavaThreadArrive() throws Exception {
        DigestPhotoPicker p = new DigestPhotoPicker();
        long h = p.createHandleKdp();
        TestLog log = new TestLog();
        assertEquals(0, p.setLogInfoKdp(h, log));
        Thread t = new Thread(() -> p.setLogID(h, 1), "other");
        t.start();
        t.join();
        assertEquals("other", log.lines().get(0).thread);
        p.disposeHandleKdp(h);
    }

    private static WeakReference<TestLog> setFresh(DigestPhotoPicker p, long h) {
        TestLog log = new TestLog();
        assertEquals(0, p.setLogInfoKdp(h, log));
        return new WeakReference<>(log);
    }

    private static WeakReference<TestLog> setFresh(DigestCreator c, long h) {
        TestLog log = new TestLog();
        assertEquals(0, c.setLogInfoKdc(h, log));
        return new WeakReference<>(log);
    }

    private static boolean collected(WeakReference<?> ref) throws InterruptedException {
        for (int i = 0; i < 50 && ref.get() != null; i++) {
            System.gc();
            Thread.sleep(20);
        }
        return ref.get() == null;
    }

    @Test
    void droppedLogObjectsAreCollected() throws Exception {
        DigestPhotoPicker p = new DigestPhotoPicker();
        long h = p.createHandleKdp();
        WeakReference<TestLog> first = setFresh(p, h);
        WeakReference<TestLog> second = setFresh(p, h); // replaces the first
        assertTrue(collected(first), "log object replaced by a second setLogInfo");
        assertTrue(second.get() != null);
        p.disposeHandleKdp(h);
        assertTrue(collected(second), "log object of a disposed handle");

        DigestCreator c = new DigestCreator();
        long ch = c.createHandleKdc();
        WeakReference<TestLog> third = setFresh(c, ch);
        WeakReference<TestLog> fourth = setFresh(c, ch);
        assertTrue(collected(third), "creator's log object replaced");
        assertEquals(0, c.resetLogInfoKdc(ch));
        assertTrue(collected(fourth), "creator's log object reset");
        c.disposeHandleKdc(ch);

    }
}
