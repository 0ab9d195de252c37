package com.kovamobile.veilflow;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.RandomAccessFile;
import java.math.BigInteger;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;
import org.junit.jupiter.api.Test;

/**
 * Real files and a real cipher: containers of a picture Debian ships, a sox WAV and an
 * ffmpeg MP4 read back as the plain files, and every payload is what the openssl
 * command makes of the plain bytes with the same key and IV.
 */
class VeilflowOracleTest {
    static final Path PICTURE = Path.of("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");

    static byte[] opensslCtr(Path in, byte[] key, byte[] iv, String name) throws Exception {
        Path out = Fixtures.WORK.resolve(name + ".openssl");
        Fixtures.run("openssl", "enc", "-aes-128-ctr", "-K", Fixtures.hex(key), "-iv", Fixtures.hex(iv),
                "-in", in.toString(), "-out", out.toString());
        return Files.readAllBytes(out);
    }

    static byte[] payloadOf(Fixtures.Packaged packaged) throws Exception {
        byte[] container = Files.readAllBytes(packaged.container);
        return Arrays.copyOfRange(container, (int) packaged.payloadOffset, container.length);
    }

    @Test
    void mediaFilesReadBackWholeAndPayloadsAreOpensslCtr() throws Exception {
        Path wav = Fixtures.WORK.resolve("tone.wav");
        Fixtures.run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.toString(), "synth", "2.5",
                "sine", "440", "sine", "660");
        Path mp4 = Fixtures.WORK.resolve("clip.mp4");
        Fixtures.run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25",
                "-f", "lavfi", "-i", "sine=frequency=1000:duration=2", "-c:v", "mpeg4", "-c:a", "aac",
                "-shortest", mp4.toString());
        Object[][] media = {
            {PICTURE, "image/png"}, {wav, "audio/x-wav"}, {mp4, "video/mp4"},
        };
        Random random = new Random(2026);
        for (Object[] item : media) {
            Path plainFile = (Path) item[0];
            String mime = (String) item[1];
            String id = "media-" + plainFile.getFileName().toString().replace('.', '-');
            byte[] key = Fixtures.randomBytes(random, 16);
            byte[] iv = Fixtures.randomBytes(random, 16);
            Fixtures.Packaged packaged = Fixtures.pack(plainFile, false, id, mime, key, iv, "1:5");
            byte[] plain = Files.readAllBytes(plainFile);
            assertTrue(plain.length > 50_000, plainFile + " is too small to say much");

            assertArrayEquals(opensslCtr(plainFile, key, iv, id), payloadOf(packaged), id);

            Veilflow stream = new Veilflow();
            stream.nativeOpen(packaged.container.toString());
            assertEquals(mime, stream.mDecryptHandle.mMimeType);
            assertEquals(plain.length, stream.nativeAvailible(stream.mNativeDrmClient));
            assertArrayEquals(plain, Fixtures.readAll(stream, random, 40_000), id);
            assertEquals(0, stream.nativeConsume(stream.mNativeDrmClient, 1));
            Fixtures.close(stream);

            // The openssl payload behind our header reads back as the plain file.
            Path encrypted = Fixtures.WORK.resolve(id + ".openssl");
            Fixtures.Packaged wrapped = Fixtures.pack(encrypted, true, id + "-wrapped", mime, key, iv, "1:1");
            assertArrayEquals(Files.readAllBytes(encrypted), payloadOf(wrapped));
            Veilflow again = new Veilflow();
            again.nativeOpen(wrapped.container.toString());
            assertArrayEquals(plain, Fixtures.readAll(again, random, 70_000), id + " wrapped");
            Fixtures.close(again);
        }
    }

    /** IV + block index, as a 128-bit counter that wraps. */
    static byte[] counterAt(byte[] iv, long position) {
        BigInteger counter = new BigInteger(1, iv).add(BigInteger.valueOf(position / 16))
                .mod(BigInteger.ONE.shiftLeft(128));
        byte[] raw = counter.toByteArray();
        byte[] out = new byte[16];
        int copy = Math.min(16, raw.length);
        System.arraycopy(raw, raw.length - copy, out, 16 - copy, copy);
        return out;
    }

    @Test
    void positionsPastFourGibibytesInASparseContainer() throws Exception {
        Random random = new Random(4);
        byte[] key = Fixtures.randomBytes(random, 16);
        byte[] iv = new byte[16];
        Arrays.fill(iv, (byte) 0xff);  // the counter wraps through zero on the way
        long length = (5L << 30) + 4096;
        Path keyFile = Fixtures.writeKeyFile(key);
        Path container = Fixtures.WORK.resolve("sparse.kpcf");
        String output = Fixtures.run(Fixtures.TOOL, "--id", "sparse", "--mime", "video/mp4", "--key-file",
                keyFile.toString(), "--iv", Fixtures.hex(iv), "--grant", "1:1", "--sparse-length",
                Long.toString(length), container.toString());
        long payloadOffset = Fixtures.payloadOffsetOf(output);

        // A region openssl encrypted at its own counter, written into the hole.
        long where = (4L << 30) + 3 * 4096;
        byte[] region = Fixtures.randomBytes(random, 100_000);
        Path regionFile = Fixtures.WORK.resolve("region.plain");
        Files.write(regionFile, region);
        byte[] encrypted = opensslCtr(regionFile, key, counterAt(iv, where), "region");
        try (RandomAccessFile file = new RandomAccessFile(container.toFile(), "rw")) {
            assertEquals(payloadOffset + length, file.length());
            file.seek(payloadOffset + where);
            file.write(encrypted);
        }

        Veilflow stream = new Veilflow();
        stream.nativeOpen(container.toString());
        long client = stream.mNativeDrmClient;
        assertEquals(length, stream.nativeAvailible(client));
        assertEquals(length, stream.nativeSeek(0, 2, client));
        assertEquals(where - 5, stream.nativeSeek(where - 5, 0, client));
        assertEquals(5, stream.nativeSkip(5, client));
        assertEquals(length - where, stream.nativeAvailible(client));
        byte[] read = new byte[region.length];
        int done = 0;
        while (done < read.length) {
            byte[] chunk = new byte[1 + random.nextInt(30_000)];
            int n = stream.nativeRead(chunk, Math.min(chunk.length, read.length - done), client);
            assertTrue(n > 0);
            System.arraycopy(chunk, 0, read, done, n);
            done += n;
        }
        assertArrayEquals(region, read);
        assertEquals(where + region.length, stream.nativeSeek(0, 1, client));
        long jump = (1L << 32) + 7;
        assertEquals(-jump, stream.nativeSkip(-jump, client));
        assertEquals(where + region.length - jump, stream.nativeSeek(0, 1, client));
        assertEquals(length - 1, stream.nativeSeek(-1, 2, client));
        assertEquals(1, stream.nativeRead(new byte[10], 10, client));
        Fixtures.close(stream);
        Files.delete(container);
    }
}
