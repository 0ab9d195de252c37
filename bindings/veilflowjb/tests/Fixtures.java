package com.kovamobile.veilflow;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Random;
import java.util.stream.Stream;

/**
 * Test fixtures: a fresh store and work folder (named by the test's environment),
 * containers made by the packaging tool, and small helpers.
 */
final class Fixtures {
    static final Path STORE = Paths.get(System.getenv("DRM_STANDIN_STORE"));
    static final Path WORK = Paths.get(System.getenv("VEILFLOW_TEST_WORK"));
    static final String TOOL = System.getenv("VEILFLOW_DRM_PACKAGE");

    static {
        try {
            for (Path folder : new Path[] {STORE, WORK}) {
                if (Files.exists(folder)) {
                    try (Stream<Path> paths = Files.walk(folder)) {
                        paths.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
                    }
                }
                Files.createDirectories(folder);
            }
        } catch (IOException e) {
            throw new ExceptionInInitializerError(e);
        }
    }

    private Fixtures() {}

    /** A container the tool made, with what it was made from. */
    static final class Packaged {
        Path container;
        Path plain;
        String contentId;
        String mimeType;
        byte[] key;
        byte[] iv;
        long payloadOffset;
    }

    static byte[] randomBytes(Random random, int size) {
        byte[] bytes = new byte[size];
        random.nextBytes(bytes);
        return bytes;
    }

    static String hex(byte[] bytes) {
        StringBuilder text = new StringBuilder();
        for (byte b : bytes) text.append(String.format("%02x", b & 0xff));
        return text.toString();
    }

    /** Runs a command; its output, after checking that it succeeded. */
    static String run(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, process.waitFor(), String.join(" ", command) + "\n" + output);
        return output;
    }

    static Path writeKeyFile(byte[] key) throws IOException {
        Path file = Files.createTempFile(WORK, "key", ".hex");
        Files.writeString(file, hex(key) + "\n");
        return file;
    }

    /**
     * Packages `input` (plain, or a payload under this key and IV when `encrypted`) as
     * content `id` with the given grants ("action:count").
     */
    static Packaged pack(Path input, boolean encrypted, String id, String mimeType, byte[] key, byte[] iv,
            String... grants) throws IOException, InterruptedException {
        Packaged packaged = new Packaged();
        packaged.container = WORK.resolve(id + ".kpcf");
        packaged.plain = input;
        packaged.contentId = id;
        packaged.mimeType = mimeType;
        packaged.key = key;
        packaged.iv = iv;
        List<String> command = new ArrayList<>(Arrays.asList(TOOL, "--id", id, "--mime", mimeType,
                "--key-file", writeKeyFile(key).toString(), "--iv", hex(iv)));
        for (String grant : grants) {
            command.add("--grant");
            command.add(grant);
        }
        command.add(input.toString());
        if (encrypted) command.add("--encrypted");
        command.add(packaged.container.toString());
        packaged.payloadOffset = payloadOffsetOf(run(command.toArray(new String[0])));
        return packaged;
    }

    static Packaged pack(Random random, byte[] plain, String id, String mimeType, String... grants)
            throws IOException, InterruptedException {
        Path file = WORK.resolve(id + ".plain");
        Files.write(file, plain);
        return pack(file, false, id, mimeType, randomBytes(random, 16), randomBytes(random, 16), grants);
    }

    static long payloadOffsetOf(String toolOutput) {
        for (String word : toolOutput.trim().split("\\s+")) {
            if (word.startsWith("payload_offset=")) return Long.parseLong(word.substring(15));
        }
        throw new AssertionError("no payload offset in: " + toolOutput);
    }

    /**
     * Open descriptors of this process. The VM closes some of its own descriptors late
     * (a finished child's pipes, on collection), so a check that nothing leaked asks
     * that no descriptor is open now that was not open before.
     */
    static java.util.Set<String> openDescriptors() {
        String[] names = new File("/proc/self/fd").list();
        assertTrue(names != null);
        return new java.util.TreeSet<>(Arrays.asList(names));
    }

    static void assertNoNewDescriptor(java.util.Set<String> before) {
        java.util.Set<String> now = openDescriptors();
        now.removeAll(before);
        now.removeIf(fd -> ownedByTheVm(fd));
        assertEquals(java.util.Set.of(), now, "descriptors left open");
    }

    /**
     * True for a descriptor the VM opens on its own while a test runs (a class archive
     * or library it maps late, a child's pipe, a socket, a device): the stream and the
     * DRM client open only files (contents, rights, keys), never these.
     */
    static boolean ownedByTheVm(String fd) {
        String target;
        try {
            target = Files.readSymbolicLink(Paths.get("/proc/self/fd/" + fd)).toString();
        } catch (IOException | UnsupportedOperationException e) {
            return true;  // closed meanwhile
        }
        return target.startsWith("pipe:") || target.startsWith("socket:") || target.startsWith("anon_inode:")
                || target.startsWith("/dev/") || target.startsWith("/proc/") || target.startsWith("/sys/")
                || target.endsWith(".jar") || target.endsWith(".jsa") || target.endsWith(".so")
                || target.contains(".so.") || target.endsWith(".class");
    }

    static boolean descriptorOpen(int fd) {
        return Files.exists(Paths.get("/proc/self/fd/" + fd), java.nio.file.LinkOption.NOFOLLOW_LINKS);
    }

    /** The stream's three fields, for comparing before and after a call. */
    static List<Object> fields(Veilflow stream) {
        return Arrays.asList(stream.mDecryptHandle, stream.mNativeDrmClient, stream.mFd);
    }

    /** Reads the whole stream in random-sized reads. */
    static byte[] readAll(Veilflow stream, Random random, int maxRead) {
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        byte[] buffer = new byte[maxRead];
        for (;;) {
            int size = 1 + random.nextInt(maxRead);
            int n = stream.nativeRead(buffer, size, stream.mNativeDrmClient);
            if (n == -1) break;
            assertTrue(n > 0 && n <= size, "read " + n + " of " + size);
            out.write(buffer, 0, n);
        }
        return out.toByteArray();
    }

    static void close(Veilflow stream) {
        stream.nativeClose(stream.mFd, stream.mNativeDrmClient);
    }
}
