package com.kovamobile.veilflow;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import javax.crypto.Cipher;
import javax.crypto.CipherInputStream;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * Reads one container whole, in reads of each size, three ways: the Veilflow natives,
 * CipherInputStream (AES/CTR/NoPadding) over a FileInputStream of the same payload,
 * and a plain FileInputStream of the container as the floor. Prints the best of
 * `rounds` runs per way and size, and ours / CipherInputStream.
 *
 *   java -Djava.library.path=<lib> -cp <classes> com.kovamobile.veilflow.VeilflowBench
 *        CONTAINER PAYLOAD_OFFSET KEY_HEX IV_HEX [ROUNDS]
 */
public final class VeilflowBench {
    private VeilflowBench() {}

    static byte[] unhex(String text) {
        byte[] bytes = new byte[text.length() / 2];
        for (int i = 0; i < bytes.length; ++i) bytes[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
        return bytes;
    }

    static long sink;

    static long drain(InputStream in, int size) throws IOException {
        byte[] buffer = new byte[size];
        long total = 0;
        int n;
        while ((n = in.read(buffer, 0, size)) > 0) {
            total += n;
            sink += buffer[0];
        }
        return total;
    }

    static long ours(String container, int size) {
        Veilflow stream = new Veilflow();
        stream.nativeOpen(container);
        if (stream.mDecryptHandle == null) throw new IllegalStateException("no session on " + container);
        byte[] buffer = new byte[size];
        long total = 0;
        int n;
        while ((n = stream.nativeRead(buffer, size, stream.mNativeDrmClient)) > 0) {
            total += n;
            sink += buffer[0];
        }
        stream.nativeClose(stream.mFd, stream.mNativeDrmClient);
        return total;
    }

    static long cipher(String container, long payloadOffset, byte[] key, byte[] iv, int size) throws Exception {
        Cipher cipher = Cipher.getInstance("AES/CTR/NoPadding");
        cipher.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(iv));
        try (FileInputStream file = new FileInputStream(container)) {
            file.getChannel().position(payloadOffset);
            try (CipherInputStream in = new CipherInputStream(file, cipher)) {
                return drain(in, size);
            }
        }
    }

    static long plain(String container, int size) throws IOException {
        try (FileInputStream in = new FileInputStream(container)) {
            return drain(in, size);
        }
    }

    interface Way {
        long read() throws Exception;
    }

    static double bestSeconds(Way way, int rounds, long expected) throws Exception {
        double best = Double.MAX_VALUE;
        for (int round = 0; round < rounds; ++round) {
            long start = System.nanoTime();
            long bytes = way.read();
            double seconds = (System.nanoTime() - start) / 1e9;
            if (bytes < expected) throw new IllegalStateException("read " + bytes + " of " + expected);
            best = Math.min(best, seconds);
        }
        return best;
    }

    public static void main(String[] args) throws Exception {
        String container = args[0];
        long payloadOffset = Long.parseLong(args[1]);
        byte[] key = unhex(args[2]);
        byte[] iv = unhex(args[3]);
        int rounds = args.length > 4 ? Integer.parseInt(args[4]) : 3;
        long length = new java.io.File(container).length() - payloadOffset;
        double mib = length / 1048576.0;
        System.out.printf("container %s: %.0f MiB payload, best of %d%n", container, mib, rounds);
        System.out.printf("%-8s %14s %20s %18s %14s%n", "read", "Veilflow MiB/s", "CipherInputStream", "FileInputStream",
                "time ours/CIS");
        for (int size : new int[] {4 << 10, 64 << 10, 1 << 20}) {
            double ours = bestSeconds(() -> ours(container, size), rounds, length);
            double cis = bestSeconds(() -> cipher(container, payloadOffset, key, iv, size), rounds, length);
            double floor = bestSeconds(() -> plain(container, size), rounds, length);
            System.out.printf("%-8s %14.0f %20.0f %18.0f %14.2f%n", (size >= 1 << 20 ? (size >> 20) + " MiB" : (size >> 10)
                    + " KiB"), mib / ours, mib / cis, mib / floor, ours / cis);
        }
        System.out.println("(sink " + sink + ")");
    }
}
