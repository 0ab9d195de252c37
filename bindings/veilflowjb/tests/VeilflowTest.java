package com.kovamobile.veilflow;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.FileInputStream;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.function.ToLongFunction;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** The Veilflow natives driven as an app drives them, over the DRM client stand-in. */
class VeilflowTest {
    static final int GRANTED = 0;
    static final int EXHAUSTED = 1;
    static final int UNKNOWN_ACTION = 2;

    static Fixtures.Packaged content;
    static byte[] plain;

    @BeforeAll
    static void packageContent() throws Exception {
        Random random = new Random(33);
        plain = Fixtures.randomBytes(random, 200_003);
        content = Fixtures.pack(random, plain, "stream-1", "application/x-test", "1:1000000");
    }

    long clientsBefore;

    @BeforeEach
    void countClients() {
        DrmSwitches.reset();
        clientsBefore = DrmSwitches.liveClients();
    }

    @AfterEach
    void noClientLeft() {
        DrmSwitches.reset();
        assertEquals(clientsBefore, DrmSwitches.liveClients());
    }

    static Veilflow open(Fixtures.Packaged packaged) {
        Veilflow stream = new Veilflow();
        stream.nativeOpen(packaged.container.toString());
        assertNotNull(stream.mDecryptHandle, "no session on " + packaged.container);
        return stream;
    }

    @Test
    void openFillsTheFieldsFromTheSession() {
        java.util.Set<String> descriptors = Fixtures.openDescriptors();
        Veilflow stream = open(content);
        DecryptHandle handle = stream.mDecryptHandle;
        assertTrue(handle.mDecryptId > 0);
        assertEquals(1, handle.mDecryptApiType);
        assertEquals(0, handle.mStatus);
        assertEquals("application/x-test", handle.mMimeType);
        assertNotEquals(0L, stream.mNativeDrmClient);
        assertTrue(Fixtures.descriptorOpen(stream.mFd));
        assertEquals(clientsBefore + 1, DrmSwitches.liveClients());
        assertEquals(0, stream.nativeClose(stream.mFd, stream.mNativeDrmClient));
        Fixtures.assertNoNewDescriptor(descriptors);
    }

    /** Seeded sequences of seek, skip, available and read answer as RandomAccessFile on the plain file. */
    @Test
    void callSequencesAnswerAsRandomAccessFile() throws Exception {
        long length = plain.length;
        for (int seed = 1; seed <= 8; ++seed) {
            Random random = new Random(seed);
            Veilflow stream = open(content);
            long client = stream.mNativeDrmClient;
            try (RandomAccessFile file = new RandomAccessFile(content.plain.toFile(), "r")) {
                for (int step = 0; step < 300; ++step) {
                    long position = file.getFilePointer();
                    String where = "seed " + seed + " step " + step + " at " + position;
                    switch (random.nextInt(4)) {
                        case 0: {
                            int whence = random.nextInt(3);
                            long base = whence == 0 ? 0 : whence == 1 ? position : length;
                            long offset = (long) (random.nextDouble() * 1.3 * length) - base
                                    - (random.nextInt(8) == 0 ? length / 4 : 0);
                            long target = base + offset;
                            long got = stream.nativeSeek(offset, whence, client);
                            if (target < 0) {
                                assertEquals(-1, got, where);
                            } else {
                                file.seek(target);
                                assertEquals(file.getFilePointer(), got, where);
                            }
                            break;
                        }
                        case 1: {
                            long n = random.nextInt(5) == 0 ? 0 : random.nextInt(60_000) - 20_000;
                            long got = stream.nativeSkip(n, client);
                            if (position + n < 0) {
                                assertEquals(-1, got, where);
                            } else {
                                file.seek(position + n);
                                assertEquals(n, got, where);
                            }
                            break;
                        }
                        case 2:
                            assertEquals(file.length() - file.getFilePointer(), stream.nativeAvailible(client), where);
                            break;
                        default: {
                            int size = random.nextInt(70_000);
                            byte[] ours = new byte[size + 3];
                            byte[] theirs = new byte[size + 3];
                            Arrays.fill(ours, (byte) 0x5a);
                            Arrays.fill(theirs, (byte) 0x5a);
                            int got = stream.nativeRead(ours, size, client);
                            int expected = size == 0 ? 0 : file.read(theirs, 0, size);
                            assertEquals(expected, got, where + " reading " + size);
                            assertArrayEquals(theirs, ours, where);
                            break;
                        }
                    }
                    assertEquals(file.getFilePointer(), stream.nativeSeek(0, 1, client), where);
                }
            }
            Fixtures.close(stream);
        }
    }

    @Test
    void edgeCasesOfTheReads() {
        Veilflow stream = open(content);
        long client = stream.mNativeDrmClient;
        byte[] buffer = new byte[100];

        // Size 0 answers 0 without asking the client: the armed read failure stays armed.
        DrmSwitches.failNthRead(0);
        assertEquals(0, stream.nativeRead(buffer, 0, client));
        assertEquals(-1, stream.nativeRead(buffer, 10, client));
        assertEquals(0, stream.nativeSeek(0, 1, client));

        assertEquals(-1, stream.nativeRead(null, 10, client));
        assertEquals(-1, stream.nativeRead(buffer, -1, client));
        assertEquals(-1, stream.nativeRead(buffer, Integer.MIN_VALUE, client));
        assertEquals(0, stream.nativeSeek(0, 1, client));

        // Size 1 reads one byte and leaves the rest of the array.
        Arrays.fill(buffer, (byte) 0x33);
        assertEquals(1, stream.nativeRead(buffer, 1, client));
        assertEquals(plain[0], buffer[0]);
        assertEquals(0x33, buffer[1]);
        assertEquals(0, stream.nativeSeek(0, 0, client));

        // A short read changes only the bytes it read.
        DrmSwitches.setShortReads(7);
        Arrays.fill(buffer, (byte) 0x33);
        assertEquals(7, stream.nativeRead(buffer, 100, client));
        assertArrayEquals(Arrays.copyOf(plain, 7), Arrays.copyOf(buffer, 7));
        for (int i = 7; i < buffer.length; ++i) assertEquals(0x33, buffer[i], "byte " + i);
        DrmSwitches.setShortReads(0);

        // Skip 0 stays put; available at the end is 0 and stays at the end.
        assertEquals(0, stream.nativeSkip(0, client));
        assertEquals(7, stream.nativeSeek(0, 1, client));
        assertEquals(plain.length, stream.nativeSeek(0, 2, client));
        assertEquals(0, stream.nativeAvailible(client));
        assertEquals(plain.length, stream.nativeSeek(0, 1, client));
        assertEquals(-1, stream.nativeRead(buffer, 10, client));

        // A buffer shorter than the bytes read: the platform raises after the read.
        assertEquals(10, stream.nativeSeek(10, 0, client));
        assertThrows(ArrayIndexOutOfBoundsException.class, () -> stream.nativeRead(new byte[4], 8, client));
        assertEquals(18, stream.nativeSeek(0, 1, client));
        Fixtures.close(stream);
    }

    @Test
    void clientZeroAndNoSessionGiveMinusOne() {
        Veilflow stream = open(content);
        byte[] buffer = new byte[10];
        List<ToLongFunction<Long>> calls = Arrays.asList(
                c -> stream.nativeSeek(0, 0, c),
                c -> stream.nativeSkip(1, c),
                c -> stream.nativeAvailible(c),
                c -> stream.nativeRead(buffer, 10, c),
                c -> stream.nativeConsume(c, 1));
        for (ToLongFunction<Long> call : calls) assertEquals(-1, call.applyAsLong(0L));
        // Without a DecryptHandle nothing reaches the client either.
        DecryptHandle handle = stream.mDecryptHandle;
        stream.mDecryptHandle = null;
        for (ToLongFunction<Long> call : calls) assertEquals(-1, call.applyAsLong(stream.mNativeDrmClient));
        // Every call names its session by the Java handle's decrypt id: another id
        // reaches no session (the client's own status for that, 4, comes back from
        // consuming unchanged), and the right one again reaches it.
        stream.mDecryptHandle = handle;
        handle.mDecryptId += 1 << 16;
        for (ToLongFunction<Long> call : calls.subList(0, 4)) {
            assertEquals(-1, call.applyAsLong(stream.mNativeDrmClient));
        }
        assertEquals(4, stream.nativeConsume(stream.mNativeDrmClient, 1));
        handle.mDecryptId -= 1 << 16;
        assertEquals(0, stream.nativeSeek(0, 1, stream.mNativeDrmClient));
        Fixtures.close(stream);
    }

    @Test
    void failedOpensLeaveTheFields() throws Exception {
        Veilflow stream = open(content);
        List<Object> before = Fixtures.fields(stream);
        java.util.Set<String> descriptors = Fixtures.openDescriptors();
        Path foreign = Fixtures.WORK.resolve("foreign.bin");
        Files.write(foreign, "not a container at all".getBytes(StandardCharsets.US_ASCII));
        String[] paths = {null, Fixtures.WORK.resolve("missing.kpcf").toString(), foreign.toString(),
                Fixtures.WORK.toString()};
        for (String path : paths) {
            stream.nativeOpen(path);
            assertEquals(before, Fixtures.fields(stream), String.valueOf(path));
        }
        // The client cannot be created, or its session record cannot be.
        for (long nth = 0; nth < 2; ++nth) {
            DrmSwitches.failNthAllocation(nth);
            stream.nativeOpen(content.container.toString());
            assertEquals(before, Fixtures.fields(stream), "allocation " + nth);
            DrmSwitches.failNthAllocation(-1);
        }
        Fixtures.assertNoNewDescriptor(descriptors);
        assertEquals(clientsBefore + 1, DrmSwitches.liveClients());
        assertEquals(1, DrmSwitches.openSessions());
        Fixtures.close(stream);

        Veilflow fresh = new Veilflow();
        fresh.nativeOpen(Fixtures.WORK.resolve("missing.kpcf").toString());
        assertEquals(Arrays.asList(null, 0L, -1), Fixtures.fields(fresh));
    }

    /** Injected client failures give -1 and move nothing but what the client moved. */
    @Test
    void injectedFailuresGiveMinusOne() {
        Veilflow stream = open(content);
        long client = stream.mNativeDrmClient;
        byte[] buffer = new byte[64];
        class Case {
            final String name;
            final Runnable arm;
            final ToLongFunction<Veilflow> call;
            final long positionAfter;

            Case(String name, Runnable arm, ToLongFunction<Veilflow> call, long positionAfter) {
                this.name = name;
                this.arm = arm;
                this.call = call;
                this.positionAfter = positionAfter;
            }
        }
        long end = plain.length;
        Case[] cases = {
            new Case("seek", () -> DrmSwitches.failNthLseek(0), s -> s.nativeSeek(5, 0, client), 100),
            new Case("skip: current position", () -> DrmSwitches.failNthLseek(0), s -> s.nativeSkip(5, client), 100),
            new Case("skip: move", () -> DrmSwitches.failNthLseek(1), s -> s.nativeSkip(5, client), 100),
            new Case("skip: before the start", () -> {}, s -> s.nativeSkip(-101, client), 100),
            new Case("available: current position", () -> DrmSwitches.failNthLseek(0),
                    s -> s.nativeAvailible(client), 100),
            new Case("available: end", () -> DrmSwitches.failNthLseek(1), s -> s.nativeAvailible(client), 100),
            // The way back failed, so the position stays at the end.
            new Case("available: back", () -> DrmSwitches.failNthLseek(2), s -> s.nativeAvailible(client), end),
            new Case("read", () -> DrmSwitches.failNthRead(0), s -> s.nativeRead(buffer, 64, client), 100),
        };
        for (Case c : cases) {
            assertEquals(100, stream.nativeSeek(100, 0, client), c.name);
            c.arm.run();
            assertEquals(-1, c.call.applyAsLong(stream), c.name);
            DrmSwitches.reset();
            assertEquals(c.positionAfter, stream.nativeSeek(0, 1, client), c.name);
        }
        Fixtures.close(stream);
    }

    @Test
    void closeForgetsWhatItClosedSoASecondCloseIsHarmless() throws Exception {
        java.util.Set<String> descriptors = Fixtures.openDescriptors();
        Veilflow stream = open(content);
        DecryptHandle handle = stream.mDecryptHandle;
        int fd = stream.mFd;
        assertEquals(0, stream.nativeClose(stream.mFd, stream.mNativeDrmClient));
        assertSame(handle, stream.mDecryptHandle);
        assertEquals(0L, stream.mNativeDrmClient);
        assertEquals(-1, stream.mFd);
        assertEquals(clientsBefore, DrmSwitches.liveClients());
        assertEquals(0, DrmSwitches.openSessions());
        assertFalse(Fixtures.descriptorOpen(fd));
        Fixtures.assertNoNewDescriptor(descriptors);

        // Another file now holds the descriptor number; the second close leaves it alone.
        try (FileInputStream other = new FileInputStream(content.plain.toFile())) {
            assertEquals(-1, stream.nativeClose(stream.mFd, stream.mNativeDrmClient));
            assertEquals(clientsBefore, DrmSwitches.liveClients());
            assertEquals(plain[0] & 0xff, other.read());
        }
    }

    @Test
    void closeWithClientZeroStillClosesTheDescriptor() {
        Veilflow stream = open(content);
        int fd = stream.mFd;
        long client = stream.mNativeDrmClient;
        assertEquals(0, stream.nativeClose(fd, 0));
        assertFalse(Fixtures.descriptorOpen(fd));
        assertEquals(-1, stream.mFd);
        assertEquals(client, stream.mNativeDrmClient);
        // The session does not use the caller's descriptor: it still reads.
        byte[] buffer = new byte[5];
        assertEquals(5, stream.nativeRead(buffer, 5, client));
        assertArrayEquals(Arrays.copyOf(plain, 5), buffer);
        assertEquals(-1, stream.nativeClose(-1, client));
        assertEquals(0L, stream.mNativeDrmClient);
        assertEquals(0, DrmSwitches.openSessions());
    }

    @Test
    void secondOpenReplacesTheFields() {
        Veilflow stream = open(content);
        List<Object> first = Fixtures.fields(stream);
        stream.nativeOpen(content.container.toString());
        List<Object> second = Fixtures.fields(stream);
        for (int i = 0; i < 3; ++i) assertNotEquals(first.get(i), second.get(i));
        assertEquals(clientsBefore + 2, DrmSwitches.liveClients());
        // The app still holds the first values and closes them; the stand-in's client
        // ends its own session when deleted.
        stream.nativeClose((Integer) first.get(2), (Long) first.get(1));
        assertEquals(second, Fixtures.fields(stream));
        assertEquals(1, DrmSwitches.openSessions());
        Fixtures.close(stream);
    }

    @Test
    void repeatedCyclesLeaveNoDescriptorAndNoClient() {
        Random random = new Random(7);
        java.util.Set<String> descriptors = Fixtures.openDescriptors();
        for (int cycle = 0; cycle < 40; ++cycle) {
            Veilflow stream = open(content);
            byte[] buffer = new byte[4096];
            assertEquals(4096, stream.nativeRead(buffer, 4096, stream.mNativeDrmClient));
            stream.nativeSkip(random.nextInt(100_000), stream.mNativeDrmClient);
            assertEquals(0, stream.nativeClose(stream.mFd, stream.mNativeDrmClient));
        }
        Fixtures.assertNoNewDescriptor(descriptors);
        assertEquals(clientsBefore, DrmSwitches.liveClients());
        assertEquals(0, DrmSwitches.openSessions());
    }

    @Test
    void streamsOnSeveralThreadsReadTheirOwnBytes() throws Exception {
        List<Thread> threads = new ArrayList<>();
        List<Throwable> failures = java.util.Collections.synchronizedList(new ArrayList<>());
        for (int t = 0; t < 4; ++t) {
            final int seed = t;
            threads.add(new Thread(() -> {
                try {
                    for (int round = 0; round < 3; ++round) {
                        Veilflow stream = open(content);
                        assertArrayEquals(plain, Fixtures.readAll(stream, new Random(seed), 30_000));
                        Fixtures.close(stream);
                    }
                } catch (Throwable e) {
                    failures.add(e);
                }
            }));
        }
        for (Thread thread : threads) thread.start();
        for (Thread thread : threads) thread.join();
        assertEquals(List.of(), failures);
    }

    @Test
    void rightsAreCountedUntilNoneRemainAndHoldInANewProcess() throws Exception {
        Random random = new Random(5);
        Fixtures.Packaged rights = Fixtures.pack(random, Fixtures.randomBytes(random, 100), "rights-1", "audio/x-wav",
                "1:3", "2:0", "3:2");
        Veilflow stream = open(rights);
        long client = stream.mNativeDrmClient;
        int[][] steps = {{1, GRANTED}, {1, GRANTED}, {1, GRANTED}, {1, EXHAUSTED}, {2, EXHAUSTED},
            {7, UNKNOWN_ACTION}, {3, GRANTED}};
        for (int[] step : steps) assertEquals(step[1], stream.nativeConsume(client, step[0]), "action " + step[0]);

        // Another process sees the spent grants and spends the last use of action 3.
        Path classes = Path.of(RightsProbe.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        String java = ProcessHandle.current().info().command().orElse("java");
        String output = Fixtures.run(java, "-Xcheck:jni", "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", classes.toString(), "com.kovamobile.veilflow.RightsProbe", rights.container.toString(),
                "1", "3", "3");
        assertTrue(output.contains("statuses 1 0 1"), output);
        assertEquals(EXHAUSTED, stream.nativeConsume(client, 3));
        Fixtures.close(stream);

        // A new session on the spent content says so; the record lists every use in order.
        Veilflow again = open(rights);
        assertEquals(1, again.mDecryptHandle.mStatus);
        Fixtures.close(again);
        Path record = Fixtures.STORE.resolve(Fixtures.hex("rights-1".getBytes(StandardCharsets.US_ASCII)) + ".uses");
        List<String> actions = new ArrayList<>();
        List<String> pids = new ArrayList<>();
        for (String line : Files.readAllLines(record)) {
            String[] words = line.split(" ");
            assertEquals("use", words[0]);
            actions.add(words[1]);
            pids.add(words[3]);
        }
        assertEquals(Arrays.asList("action=1", "action=1", "action=1", "action=3", "action=3"), actions);
        String self = "pid=" + ProcessHandle.current().pid();
        assertEquals(self, pids.get(0));
        assertNotEquals(self, pids.get(4));
    }

    @Test
    void openFailsWhenTheKeyInTheStoreIsNotTheContainersKey() throws Exception {
        Random random = new Random(11);
        Fixtures.Packaged first = Fixtures.pack(random, Fixtures.randomBytes(random, 1000), "rekeyed", "image/png");
        Path kept = Fixtures.WORK.resolve("rekeyed-first.kpcf");
        Files.move(first.container, kept);
        // The same content id packaged again under another key replaces the stored key.
        Fixtures.pack(random, Fixtures.randomBytes(random, 1000), "rekeyed", "image/png");
        Veilflow stream = new Veilflow();
        stream.mFd = 12345;
        List<Object> before = Fixtures.fields(stream);
        stream.nativeOpen(kept.toString());
        assertEquals(before, Fixtures.fields(stream));
        assertNull(stream.mDecryptHandle);
    }
}
