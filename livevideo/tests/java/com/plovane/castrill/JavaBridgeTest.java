package com.plovane.castrill;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ReadOnlyBufferException;
import org.junit.jupiter.api.Test;

class JavaBridgeTest {
    @Test
    void directBufferLocksFromItsPositionAndAdvances() {
        ByteBuffer b = ByteBuffer.allocateDirect(100);
        b.position(10);
        b.put(10, (byte) 42);
        int[] seen = new int[2];
        BridgeProbe.lockUnlock(b, -1, 40, seen);
        assertEquals(90, seen[0]);
        assertEquals(42, seen[1]);
        assertEquals(50, b.position());
    }

    @Test
    void heapBufferCountsFromItsArrayOffsetAndKeepsOrDiscardsChanges() {
        byte[] backing = new byte[64];
        backing[20] = 5;
        ByteBuffer whole = ByteBuffer.wrap(backing);
        whole.position(16);
        ByteBuffer slice = whole.slice(); // arrayOffset 16
        slice.position(4);                // element 20 of the array
        int[] seen = new int[2];
        BridgeProbe.lockUnlock(slice, 9, -1, seen);
        assertEquals(44, seen[0]);
        assertEquals(5, seen[1]);
        assertEquals(5, backing[20], "released with -1: changes discarded");
        assertEquals(4, slice.position());
        BridgeProbe.lockUnlock(slice, 9, 0, seen);
        assertEquals(9, backing[20], "released with 0: changes kept");
        assertEquals(0, backing[19]);
        assertEquals(4, slice.position());
    }

    @Test
    void readOnlyHeapBufferReportsMinusOneWithTheVmExceptionPending() {
        ByteBuffer ro = ByteBuffer.allocate(16).asReadOnlyBuffer();
        int[] seen = {7, 7};
        assertThrows(ReadOnlyBufferException.class, () -> BridgeProbe.lockUnlock(ro, -1, -1, seen));
    }

    @Test
    void writeToBufferRefusesTooManyBytes() {
        ByteBuffer b = ByteBuffer.allocate(50);
        ArrayIndexOutOfBoundsException e = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> BridgeProbe.writeToBuffer(b, new byte[100]));
        assertEquals("Output buffer too small", e.getMessage());
        assertEquals(0, b.position());
        BridgeProbe.writeToBuffer(b, new byte[] {1, 2, 3});
        assertEquals(3, b.position());
    }

    @Test
    void writeBufferGrowSizesNewBuffersToHoldOldAndNewBytes() {
        ByteBuffer fresh = BridgeProbe.writeBufferGrow(null, new byte[10], 64, 50);
        assertEquals(64, fresh.capacity());
        assertEquals(10, fresh.position());

        ByteBuffer old = ByteBuffer.allocate(120);
        for (int i = 0; i < 100; i++) old.put((byte) i);
        byte[] add = new byte[30];
        add[0] = (byte) 200;
        ByteBuffer grown = BridgeProbe.writeBufferGrow(old, add, 16, 50);
        assertEquals(145, grown.capacity());
        assertEquals(130, grown.position());
        assertEquals(99, grown.get(99));
        assertEquals((byte) 200, grown.get(100));

        // A requested capacity too small for the old bytes still gets room for all.
        ByteBuffer small = ByteBuffer.allocate(40);
        small.put(new byte[35]);
        ByteBuffer atLeast = BridgeProbe.writeBufferGrow(small, new byte[10], 20, 0);
        assertEquals(45, atLeast.position());
        assertTrue(atLeast.capacity() >= 45);
    }

    @Test
    void smallHelpers() {
        assertArrayEquals(new byte[] {7, 8, 9}, BridgeProbe.newByteArray());
        NullPointerException e = assertThrows(NullPointerException.class, BridgeProbe::checkNull);
        assertEquals("Private pointer is null", e.getMessage());
        assertThrows(NullPointerException.class, () -> BridgeProbe.debugPrint(null));
        BridgeProbe.debugPrint("bridge says hello");
    }
}
