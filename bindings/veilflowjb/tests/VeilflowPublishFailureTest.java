package com.kovamobile.veilflow;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.Test;

/** nativeOpen after the session opened but the Java DecryptHandle cannot be made. */
class VeilflowPublishFailureTest {
    @Test
    void openUndoesSessionClientAndDescriptorAndLeavesTheFields() throws Exception {
        Random random = new Random(3);
        Fixtures.Packaged content = Fixtures.pack(random, Fixtures.randomBytes(random, 5000), "publish", "image/png");
        Veilflow stream = new Veilflow();
        stream.mNativeDrmClient = 77;
        stream.mFd = 4321;
        List<Object> before = Fixtures.fields(stream);
        long clients = DrmSwitches.liveClients();
        java.util.Set<String> descriptors = Fixtures.openDescriptors();
        for (int i = 0; i < 3; ++i) {
            // The constructor's exception reaches the app; nothing else changes.
            assertThrows(IllegalStateException.class, () -> stream.nativeOpen(content.container.toString()));
            assertEquals(before, Fixtures.fields(stream));
        }
        assertEquals(clients, DrmSwitches.liveClients());
        assertEquals(0, DrmSwitches.openSessions());
        Fixtures.assertNoNewDescriptor(descriptors);
    }
}
